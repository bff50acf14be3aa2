# read_textgrid() on generated TextGrids of about 10^6 intervals (utterances
# over words over phones, a gloss tier beside the words, pauses between the
# utterances, a point tier; words drawn from a vocabulary of tens of
# thousands by Zipf's law), in the long and the short layout: throughput
# in MB/s, peak memory against the file size, and, side by side on a file
# of 10^5 intervals (the peers take minutes on the large one), the R
# packages users have: rPraat's tg.read() and act's import_textgrid(),
# installed from CRAN into a temporary library (readtextgrid needs
# R >= 4.3 and is left out where R is older).
#   Rscript bench/textgrid.R
suppressPackageStartupMessages(library(corvane))
here <- if (length(a <- grep("^--file=", commandArgs(FALSE), value = TRUE))) dirname(sub("^--file=", "", a[1])) else "bench"
source(file.path(here, "helpers", "common.R"))

# A TextGrid of about `n` intervals: utterances over words over phones, a
# gloss tier with the words' boundaries, pauses between utterances, a point
# tier; a vocabulary of tens of thousands of words drawn by Zipf's law.
gen_textgrid <- function(path, n = 1e6, seed = 1, short = FALSE) {
  set.seed(seed)
  syl <- c("ka", "lo", "mi", "sa", "pa", "nu", "te", "ri", "wa", "do", "ge", "bi", "tu", "ne", "ho", "ja", "ʃa", "ŋo")
  nv <- 60000
  len <- sample(2:4, nv, TRUE)
  vocab_syl <- lapply(len, function(k) sample(syl, k, TRUE))
  vocab <- vapply(vocab_syl, paste, "", collapse = "")
  keep <- !duplicated(vocab)
  vocab <- vocab[keep]; vocab_syl <- vocab_syl[keep]
  glosses <- paste0(sample(c("see", "go", "fish", "woman", "house", "eat", "give", "moon"), length(vocab), TRUE), "-",
                    sample(c("PST", "PL", "1SG", "NEG"), length(vocab), TRUE), ".", seq_along(vocab))
  n_utt <- max(1L, round(n / 33))
  nw <- sample(3:8, n_utt, TRUE)
  W <- sum(nw)
  wi <- sample(length(vocab), W, TRUE, prob = 1 / seq_along(vocab))
  # slots: each utterance's words, then a pause
  utt_of <- rep(seq_len(n_utt), nw)
  wdur <- runif(W, 0.15, 0.5)
  pdur <- runif(n_utt, 0.2, 0.8)
  last <- cumsum(nw)
  dur <- numeric(W + n_utt)
  is_pause <- logical(W + n_utt)
  slot_of_word <- seq_len(W) + utt_of - 1L
  pause_slot <- last + seq_len(n_utt)
  dur[slot_of_word] <- wdur
  dur[pause_slot] <- pdur
  is_pause[pause_slot] <- TRUE
  b <- round(c(0, cumsum(dur)), 6)
  xmax <- b[length(b)]
  ws <- b[slot_of_word]; we <- b[slot_of_word + 1L]
  # utterances: from the first word's start to the last word's end
  us <- ws[c(1L, last[-n_utt] + 1L)]; ue <- we[last]
  ps <- b[pause_slot]; pe <- b[pause_slot + 1L]
  iv <- function(starts, ends, texts) {
    o <- order(starts)
    list(s = starts[o], e = ends[o], t = texts[o])
  }
  utt_text <- vapply(split(vocab[wi], utt_of), paste, "", collapse = " ")
  utt <- iv(c(us, ps), c(ue, pe), c(utt_text, rep("", n_utt)))
  words <- iv(c(ws, ps), c(we, pe), c(vocab[wi], rep("", n_utt)))
  gloss <- iv(c(ws, ps), c(we, pe), c(glosses[wi], rep("", n_utt)))
  # phones: each word's syllables, its time divided evenly
  k <- len[keep][wi]
  ph_word <- rep(seq_len(W), k)
  ph_i <- sequence(k)
  ph_s <- round(ws[ph_word] + (we[ph_word] - ws[ph_word]) * (ph_i - 1) / k[ph_word], 6)
  ph_e <- round(ws[ph_word] + (we[ph_word] - ws[ph_word]) * ph_i / k[ph_word], 6)
  ph_e[ph_i == k[ph_word]] <- we[ph_word[ph_i == k[ph_word]]]
  ph_s[ph_i == 1L] <- ws[ph_word[ph_i == 1L]]
  ph_t <- unlist(vocab_syl[wi], use.names = FALSE)
  phones <- iv(c(ph_s, ps), c(ph_e, pe), c(ph_t, rep("", n_utt)))
  tiers <- list(utterance = utt, words = words, gloss = gloss, phones = phones)
  pts <- sort(runif(n_utt, 0, xmax))
  num <- function(x) formatC(x, digits = 15, format = "g")
  q <- function(x) paste0('"', gsub('"', '""', x, fixed = TRUE), '"')
  con <- file(path, "wb")
  on.exit(close(con))
  put <- function(x) writeLines(x, con, useBytes = TRUE)
  if (short) {
    put(c('File type = "ooTextFile"', 'Object class = "TextGrid"', '', "0", num(xmax), "<exists>", as.character(length(tiers) + 1L)))
    for (nm in names(tiers)) {
      t <- tiers[[nm]]
      put(c('"IntervalTier"', q(nm), "0", num(xmax), as.character(length(t$s))))
      put(c(rbind(num(t$s), num(t$e), q(t$t))))
    }
    put(c('"TextTier"', q("tones"), "0", num(xmax), as.character(length(pts))))
    put(c(rbind(num(pts), q(rep("H*", length(pts))))))
  } else {
    put(c('File type = "ooTextFile"', 'Object class = "TextGrid"', '', "xmin = 0 ", paste0("xmax = ", num(xmax), " "), "tiers? <exists> ",
          paste0("size = ", length(tiers) + 1L, " "), "item []: "))
    for (i in seq_along(tiers)) {
      t <- tiers[[i]]
      put(c(sprintf("    item [%d]:", i), '        class = "IntervalTier" ', sprintf('        name = %s ', q(names(tiers)[i])),
            "        xmin = 0 ", sprintf("        xmax = %s ", num(xmax)), sprintf("        intervals: size = %d ", length(t$s))))
      put(c(rbind(sprintf("        intervals [%d]:", seq_along(t$s)), paste0("            xmin = ", num(t$s), " "),
                  paste0("            xmax = ", num(t$e), " "), paste0("            text = ", q(t$t), " "))))
    }
    put(c(sprintf("    item [%d]:", length(tiers) + 1L), '        class = "TextTier" ', '        name = "tones" ', "        xmin = 0 ",
          sprintf("        xmax = %s ", num(xmax)), sprintf("        points: size = %d ", length(pts))))
    put(c(rbind(sprintf("        points [%d]:", seq_along(pts)), paste0("            number = ", num(pts), " "),
                paste0('            mark = "H*" '))))
  }
  invisible(c(intervals = sum(vapply(tiers, function(t) length(t$s), 0L)), points = length(pts)))
}

big <- tempfile(fileext = ".TextGrid")
big_short <- tempfile(fileext = ".TextGrid")
mid <- tempfile(fileext = ".TextGrid")
counts <- gen_textgrid(big, 1e6)
gen_textgrid(big_short, 1e6, short = TRUE)
gen_textgrid(mid, 1e5)

have <- peer_library(c("rPraat", "readtextgrid", "act"))

base_mb <- peak("NULL")
rows <- list()
for (f in c(long = big, short = big_short)) {
  m <- bench::mark(corvane = length(read_textgrid(f)), iterations = 3, check = FALSE, memory = FALSE)
  t_c <- as.numeric(m$median)
  gc_mb <- peak(sprintf("read_textgrid(%s)", deparse(f))) - base_mb
  rows[[length(rows) + 1L]] <- data.frame(file = if (f == big) "10^6 intervals, long" else "10^6 intervals, short", mb = round(mb(f), 1),
                                          seconds = round(t_c, 3), mb_per_s = round(mb(f) / t_c, 1), peak_x_file = round(gc_mb / mb(f), 2))
}
print(do.call(rbind, rows), row.names = FALSE)
cat(sprintf("intervals %d, points %d\n", counts[["intervals"]], counts[["points"]]))

# the peers on 10^5 intervals, in the same run; the intervals they return
# checked against corvane's
x <- read_textgrid(mid)
# the intervals and points it keeps: records, words, glosses, phones, pauses, points
n_corvane <- length(x) + length(x$tiers$words) + sum(!is.na(x$tiers$gloss)) + length(x$tiers$phones) + nrow(attr(x, "pauses")) +
  nrow(attr(x, "points"))
exprs <- list(corvane = quote(length(read_textgrid(mid))))
if (have("rPraat")) exprs$rPraat <- quote(length(rPraat::tg.read(mid)))
if (have("readtextgrid")) exprs$readtextgrid <- quote(nrow(readtextgrid::read_textgrid(mid)))
if (have("act")) exprs$act <- quote(nrow(act::import_textgrid(mid)@annotations))
times <- vapply(exprs, function(e) as.numeric(system.time(eval(e))["elapsed"]), 0)
res <- data.frame(reader = names(times), seconds = round(times, 3), x_corvane = round(times / times[["corvane"]], 1))
print(res, row.names = FALSE)
if (have("rPraat")) {
  a <- rPraat::tg.read(mid)
  stopifnot(sum(vapply(a, function(t) length(t$label), 0L)) == n_corvane)
}
cat(sprintf("%.1f MB with 10^5 intervals\n", mb(mid)))
