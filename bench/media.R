# Clips of records cut from a long recording: write_clips() on 1,000
# records (1 to 5 s each, seeded, spread over the recording) of a 1 GB
# WAV (16-bit stereo, 48 kHz: 93 minutes), against the same byte ranges
# copied by R itself (seek(), readBin(), writeBin(), a header written
# before each), which is what a script without corvane does; the clips'
# samples are checked equal.  Then 20 clips cut from a recording of
# 100 MB and from the 1 GB one: the time follows the clips, not the
# recording.  Target: the 1,000 clips in <= 2 s.  Last, view_corpus() of
# 10^4 records with a player each against the same records without
# recordings (target: within 1.1x), and, where Chromium is installed, the
# time until the page's load event in headless Chromium for both (a page
# of all 10^4 records).  The recordings are written into TMPDIR and
# removed afterwards.
#   Rscript bench/media.R      (from the source root, after make install)
suppressPackageStartupMessages({
  library(corvane)
  library(bench)
})
set.seed(43)
work <- tempfile("bench-media-")
dir.create(work)
on.exit(unlink(work, recursive = TRUE), add = TRUE)

rate <- 48000L
channels <- 2L
align <- 2L * channels
le <- function(v, size) as.raw(vapply(seq_len(size) - 1L, function(k) (as.numeric(v) %/% 256^k) %% 256, 0))
# A WAV file of `bytes` bytes of samples (noise, so no page holds zeros).
write_recording <- function(path, bytes) {
  bytes <- bytes - bytes %% align
  con <- file(path, "wb")
  writeBin(c(charToRaw("RIFF"), le(36 + bytes, 4), charToRaw("WAVEfmt "), le(16, 4), le(1, 2), le(channels, 2),
             le(rate, 4), le(rate * align, 4), le(align, 2), le(16, 2), charToRaw("data"), le(bytes, 4)), con)
  block <- as.raw(sample.int(256L, 2^24, replace = TRUE) - 1L)
  left <- bytes
  while (left > 0) {
    n <- min(left, length(block))
    writeBin(block[seq_len(n)], con)
    left <- left - n
  }
  close(con)
  bytes / align / rate
}

# A Toolbox text of records whose \aud fields name the recording.
timed_text <- function(path, wav, start, end) {
  lines <- character(4 * length(start))
  i <- seq_along(start)
  lines[4 * i - 3] <- sprintf("\\ref r%05d", i)
  lines[4 * i - 2] <- sprintf("\\aud %s %.3f %.3f", wav, start, end)
  lines[4 * i - 1] <- "\\tx ama dolo"
  lines[4 * i] <- "\\ft mother sleeps"
  writeLines(lines, path)
  read_toolbox(path, toolbox_format(c("ref", "aud", "tx", "ft"), levels = c(0, 1, 2, 1)))
}

# R alone: each record's byte range copied with seek() and readBin(),
# after a header (the baseline a script without corvane would be).
r_clips <- function(wav, start, end, out) {
  con <- file(wav, "rb")
  on.exit(close(con))
  for (i in seq_along(start)) {
    # whole samples: 48 per millisecond
    first <- floor(start[i] * rate + 1e-6)
    n <- ceiling(end[i] * rate - 1e-6) - first
    seek(con, 44 + first * align)
    samples <- readBin(con, "raw", n * align)
    writeBin(c(charToRaw("RIFF"), le(36 + length(samples), 4), charToRaw("WAVEfmt "), le(16, 4), le(1, 2), le(channels, 2),
               le(rate, 4), le(rate * align, 4), le(align, 2), le(16, 2), charToRaw("data"), le(length(samples), 4), samples),
             file.path(out, sprintf("r%05d.wav", i)))
  }
}

big <- file.path(work, "session.wav")
t_write <- system.time(duration <- write_recording(big, 2^30))[["elapsed"]]
cat(sprintf("recording: %.0f MB, %.1f min (written in %.1f s)\n", file.size(big) / 2^20, duration / 60, t_write))
n <- 1000L
# times of whole milliseconds, as ELAN writes them
start <- round(sort(runif(n, 0, duration - 5)), 3)
end <- round(start + runif(n, 1, 5), 3)
x <- timed_text(file.path(work, "text.txt"), "session.wav", start, end)
out_c <- file.path(work, "corvane")
out_r <- file.path(work, "r")
dir.create(out_c)
dir.create(out_r)
clip_mb <- sum((round(end * rate) - round(start * rate)) * align) / 2^20

res <- bench::mark(
  write_clips = write_clips(x, out_c, overwrite = TRUE),
  r_readBin = r_clips(big, start, end, out_r),
  iterations = 5, check = FALSE, memory = FALSE, filter_gc = FALSE)
same <- all(vapply(sprintf("r%05d.wav", seq_len(n)), function(f) {
  a <- readBin(file.path(out_c, f), "raw", 1e8)
  b <- readBin(file.path(out_r, f), "raw", 1e8)
  identical(a[-(1:44)], b[-(1:44)])
}, NA))
med <- as.numeric(res$median)
cat(sprintf("1,000 clips (%.0f MB of samples): write_clips %.2f s, R readBin/writeBin %.2f s (%.2fx); samples equal: %s; target <= 2 s: %s\n",
            clip_mb, med[1], med[2], med[2] / med[1], same, if (med[1] <= 2) "met" else "NOT MET"))

# The same 20 clips from a recording of 100 MB and from the 1 GB one.
small <- file.path(work, "short.wav")
short <- write_recording(small, 100 * 2^20)
s20 <- sort(runif(20, 0, short - 5))
e20 <- s20 + runif(20, 1, 5)
x_small <- timed_text(file.path(work, "short.txt"), "short.wav", s20, e20)
x_big <- timed_text(file.path(work, "long.txt"), "session.wav", s20, e20)
out_s <- file.path(work, "s")
out_b <- file.path(work, "b")
dir.create(out_s)
dir.create(out_b)
res2 <- bench::mark(
  from_100MB = write_clips(x_small, out_s, overwrite = TRUE),
  from_1GB = write_clips(x_big, out_b, overwrite = TRUE),
  iterations = 20, check = FALSE, memory = FALSE, filter_gc = FALSE)
med2 <- as.numeric(res2$median)
cat(sprintf("20 clips: from 100 MB %.1f ms, from 1 GB %.1f ms (ratio %.2f)\n", 1000 * med2[1], 1000 * med2[2], med2[2] / med2[1]))

# view_corpus() of 10^4 records with players and without recordings: records
# of two words and a translation, and glossed records of eight words with
# their morphemes and glosses.
n_view <- 10000L
vs <- round(sort(runif(n_view, 0, short - 5)), 3)
view_pair <- function(kind) {
  words <- if (kind == "glossed") paste(rep(c("kelo", "dolo", "nadu", "sapa"), 2), collapse = " ") else "ama dolo"
  glosses <- if (kind == "glossed") paste(rep(c("fish", "walk", "PST3", "tree"), 2), collapse = " ") else NULL
  i <- seq_len(n_view)
  per <- if (is.null(glosses)) 4L else 6L
  lines <- character(per * n_view)
  lines[per * i - per + 1L] <- sprintf("\\ref r%05d", i)
  lines[per * i - per + 2L] <- sprintf("\\aud short.wav %.3f %.3f", vs, vs + 2)
  lines[per * i - per + 3L] <- paste("\\tx", words)
  if (!is.null(glosses)) {
    lines[per * i - 2L] <- paste("\\mb", words)
    lines[per * i - 1L] <- paste("\\ge", glosses)
  }
  lines[per * i] <- "\\ft mother sleeps"
  markers <- c("ref", "aud", "tx", if (!is.null(glosses)) c("mb", "ge"), "ft")
  levels <- c(0, 1, 2, if (!is.null(glosses)) c(3, 3), 1)
  writeLines(lines, file.path(work, "view-media.txt"))
  writeLines(sub("^\\\\aud ", "\\\\nt ", lines), file.path(work, "view-plain.txt"))
  list(media = read_toolbox(file.path(work, "view-media.txt"), toolbox_format(markers, levels = levels)),
       plain = read_toolbox(file.path(work, "view-plain.txt"), toolbox_format(replace(markers, 2L, "nt"), levels = levels)))
}
for (kind in c("short", "glossed")) {
  p <- view_pair(kind)
  res3 <- bench::mark(
    with_media = view_corpus(p$media, file = file.path(work, "with.html"), open = FALSE, overwrite = TRUE),
    without = view_corpus(p$plain, file = file.path(work, "without.html"), open = FALSE, overwrite = TRUE),
    iterations = 10, check = FALSE, memory = FALSE, filter_gc = FALSE)
  med3 <- as.numeric(res3$median)
  # one digest of all the pages with players, to compare the HTML across versions
  pages <- list.files(work, "^with(-[0-9]+)?[.]html$", full.names = TRUE)
  sums <- file.path(work, "sums.txt")
  writeLines(unname(tools::md5sum(pages[order(nchar(pages), pages)])), sums)
  digest <- unname(tools::md5sum(sums))
  cat(sprintf("view_corpus() of 10^4 %s records: with players %.0f ms, without recordings %.0f ms (%.2fx; target <= 1.1x: %s; pages' md5 %s)\n",
              kind, 1000 * med3[1], 1000 * med3[2], med3[1] / med3[2], if (med3[1] / med3[2] <= 1.1) "met" else "NOT MET", digest))
}
x_media <- p$media
x_plain <- p$plain

chromium <- Sys.which(c("chromium", "chromium-browser"))
chromium <- chromium[nzchar(chromium)][1]
if (!is.na(chromium)) {
  # ms from navigation to the load event, read by a probe in a copy of the page
  opened <- function(page) {
    html <- readLines(page, encoding = "UTF-8", warn = FALSE)
    probe <- paste0("<script>window.addEventListener('load', function () { setTimeout(function () { var p = document.createElement('pre'); ",
                    "p.id = 'probe'; p.textContent = Math.round(performance.now()); document.body.appendChild(p); }, 0); });</script></body>")
    copy <- tempfile("probe-", tmpdir = work, fileext = ".html")
    writeLines(sub("</body>", probe, html, fixed = TRUE), copy)
    profile <- tempfile("profile-", tmpdir = work)
    dom <- system2(chromium, c("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                               paste0("--user-data-dir=", profile), if (identical(unname(Sys.info()[["effective_user"]]), "root")) "--no-sandbox",
                               "--dump-dom", paste0("file://", normalizePath(copy))), stdout = TRUE, stderr = FALSE)
    as.numeric(sub(".*<pre id=\"probe\">([0-9]+)</pre>.*", "\\1", paste(dom, collapse = "")))
  }
  view_corpus(x_media, file = file.path(work, "one-with.html"), open = FALSE, per_page = n_view, overwrite = TRUE)
  view_corpus(x_plain, file = file.path(work, "one-without.html"), open = FALSE, per_page = n_view, overwrite = TRUE)
  t_with <- stats::median(vapply(1:3, function(i) opened(file.path(work, "one-with.html")), 0))
  t_without <- stats::median(vapply(1:3, function(i) opened(file.path(work, "one-without.html")), 0))
  cat(sprintf("Chromium, one page of 10^4 records, to the load event: with players %.0f ms, without %.0f ms (%.2fx)\n",
              t_with, t_without, t_with / t_without))
}
