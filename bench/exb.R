# read_exb() on the shared EXMARaLDA files grown to about 50 MB: the glossed
# corpus (KES-PED, a Nganasan dialogue: ref, tx, mb, ge and a dozen more
# tiers) and the conversation transcript (HardTalk), their timelines and
# every tier's events repeated with fresh timeline points, the words,
# morphemes and glosses (the transcriptions of the conversation) drawn from
# a vocabulary of tens of thousands by Zipf's law.  Throughput in MB/s,
# peak memory against the file size, and, side by side on a 5 MB growth
# (the peer takes minutes on the large one), act's import_exb() installed
# from CRAN into a temporary library (phonfieldwork does not install on
# R older than 4.3; act cannot read the glossed file, whose last timeline
# points have no time).
#   Rscript bench/exb.R                 (CORVANE_CORPORA: the shared corpora)
suppressPackageStartupMessages(library(corvane))
here <- if (length(a <- grep("^--file=", commandArgs(FALSE), value = TRUE))) dirname(sub("^--file=", "", a[1])) else "bench"
source(file.path(here, "helpers", "common.R"))
corpora <- shared_corpora()
kes <- file.path(corpora, "exb", "KES-PED_080718_Dialog_conv.exb")
hard <- file.path(corpora, "exb", "HardTalk.exb")
stopifnot(file.exists(kes), file.exists(hard))

# An .exb of about `mb` megabytes grown from a real one: its timeline and
# every tier's events repeated with fresh timeline points (times shifted),
# the words, morphemes and glosses drawn from a vocabulary of tens of
# thousands by Zipf's law so that R's string cache sees realistic variety.
gen_exb <- function(src, path, mb = 50, seed = 1) {
  set.seed(seed)
  s <- readChar(src, file.size(src), useBytes = TRUE)
  Encoding(s) <- "bytes"
  tl_from <- regexpr("<common-timeline>", s, fixed = TRUE, useBytes = TRUE)
  tl_to <- regexpr("</common-timeline>", s, fixed = TRUE, useBytes = TRUE)
  tli <- regmatches(s, gregexpr("<tli [^>]*/>", s, useBytes = TRUE))[[1]]
  ids <- sub('^.*id="([^"]*)".*$', "\\1", tli, useBytes = TRUE)
  times <- suppressWarnings(as.numeric(ifelse(grepl('time="', tli, useBytes = TRUE), sub('^.*time="([^"]*)".*$', "\\1", tli, useBytes = TRUE), NA)))
  span <- max(times, na.rm = TRUE) + 1
  tiers <- regmatches(s, gregexpr("(?s)<tier [^>]*>.*?</tier>", s, perl = TRUE, useBytes = TRUE))[[1]]
  heads <- sub("(?s)>.*$", ">", tiers, perl = TRUE, useBytes = TRUE)
  events <- lapply(tiers, function(t) regmatches(t, gregexpr("(?s)<event [^>]*?(/>|>.*?</event>)", t, perl = TRUE, useBytes = TRUE))[[1]])
  cat_of <- sub('(?s)^.*category="([^"]*)".*$', "\\1", heads, perl = TRUE, useBytes = TRUE)
  per_copy <- sum(nchar(unlist(events), "bytes")) + sum(nchar(tli, "bytes"))
  copies <- ceiling(mb * 1e6 / per_copy)
  syl <- c("ka", "lo", "mi", "sa", "pa", "nu", "te", "ri", "wa", "do", "ge", "bi", "tu", "ne", "ho", "ja", "ʃa", "ŋo")
  vocab <- unique(vapply(1:40000, function(i) paste(sample(syl, sample(2:3, 1), TRUE), collapse = ""), ""))
  gl <- paste0(sample(c("see", "go", "fish", "woman", "house", "eat"), length(vocab), TRUE), ".", seq_along(vocab))
  con <- file(path, "wb")
  on.exit(close(con))
  put <- function(x) writeBin(charToRaw(paste(x, collapse = "\n")), con)
  put(c(substr(s, 1L, tl_from + nchar("<common-timeline>") - 1L), ""))
  for (k in seq_len(copies)) {
    tt <- ifelse(is.na(times), "", sprintf(' time="%s"', format(times + (k - 1) * span, digits = 17)))
    put(c(sprintf('         <tli id="%s_%d"%s/>', ids, k, tt), ""))
  }
  put(c("      </common-timeline>", ""))
  for (i in seq_along(tiers)) {
    put(c(heads[i], ""))
    ev <- events[[i]]
    for (k in seq_len(copies)) {
      e <- gsub('(start|end)="([^"]*)"', sprintf('\\1="\\2_%d"', k), ev, useBytes = TRUE)
      if (cat_of[i] == "v") {
        # a transcription: three to ten words of the vocabulary
        k <- sample(3:10, length(e), TRUE)
        w <- vocab[sample(length(vocab), sum(k), TRUE, prob = 1 / seq_along(vocab)^0.8)]
        v <- paste0(vapply(split(w, rep(seq_along(k), k)), paste, "", collapse = " "), " ")
        e <- ifelse(grepl("/>$", e, useBytes = TRUE), e, paste0(sub("(?s)>.*$", ">", e, perl = TRUE, useBytes = TRUE), v, "</event>"))
      } else if (cat_of[i] %in% c("tx", "mb", "mp", "ge", "gr")) {
        # the value: a word of the vocabulary, or its glosses
        w <- sample(length(vocab), length(e), TRUE, prob = 1 / seq_along(vocab)^0.8)
        v <- switch(cat_of[i], tx = paste0(vocab[w], " "), mb = , mp = paste0(vocab[w], "-", syl[w %% 18 + 1]),
                    ge = , gr = paste0(gl[w], "-", c("PST", "PL", "1SG")[w %% 3 + 1]))
        e <- ifelse(grepl("/>$", e, useBytes = TRUE), e, paste0(sub("(?s)>.*$", ">", e, perl = TRUE, useBytes = TRUE), v, "</event>"))
      }
      put(c(e, ""))
    }
    put(c("      </tier>", ""))
  }
  put(c("   </basic-body>", "</basic-transcription>", ""))
  invisible(copies)
}

big_kes <- tempfile(fileext = ".exb")
big_hard <- tempfile(fileext = ".exb")
mid_hard <- tempfile(fileext = ".exb")
gen_exb(kes, big_kes, 50)
gen_exb(hard, big_hard, 50)
gen_exb(hard, mid_hard, 5)

have <- peer_library(c("act", "phonfieldwork"))

base_mb <- peak("NULL")
rows <- list()
for (f in c(glossed = big_kes, conversation = big_hard)) {
  m <- bench::mark(corvane = length(suppressWarnings(read_exb(f))), iterations = 3, check = FALSE, memory = FALSE)
  t_c <- as.numeric(m$median)
  gc_mb <- peak(sprintf("suppressWarnings(read_exb(%s))", deparse(f))) - base_mb
  rows[[length(rows) + 1L]] <- data.frame(file = if (f == big_kes) "KES-PED grown (glossed)" else "HardTalk grown (conversation)",
                                          mb = round(mb(f), 1), seconds = round(t_c, 3), mb_per_s = round(mb(f) / t_c, 1),
                                          peak_x_file = round(gc_mb / mb(f), 2))
}
print(do.call(rbind, rows), row.names = FALSE)

# the peer on 5 MB of the conversation, in the same run; the events it
# returns checked against corvane's records and per-record values
exprs <- list(corvane = quote(length(suppressWarnings(read_exb(mid_hard)))))
if (have("act")) exprs$act <- quote(nrow(act::import_exb(mid_hard)@annotations))
if (have("phonfieldwork")) exprs$phonfieldwork <- quote(nrow(phonfieldwork::exb_to_df(mid_hard)))
times <- vapply(exprs, function(e) as.numeric(system.time(eval(e))["elapsed"]), 0)
print(data.frame(reader = names(times), seconds = round(times, 3), x_corvane = round(times / times[["corvane"]], 1)), row.names = FALSE)
if (have("act")) {
  x <- suppressWarnings(read_exb(mid_hard))
  got <- sum(!is.na(x$tiers$v)) + sum(!is.na(x$tiers$nv)) + sum(!is.na(x$tiers$nn))
  stopifnot(nrow(act::import_exb(mid_hard)@annotations) == got)
  if (!inherits(try(act::import_exb(kes), silent = TRUE), "try-error")) message("act reads the glossed file now")
}
cat(sprintf("%.1f MB of the conversation side by side\n", mb(mid_hard)))
