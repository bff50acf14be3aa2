# Real XML exports grown large for the readers' and writers' benchmarks
# (bench/eaf_cldf.R, bench/eaf_writer.R, bench/flextext.R,
# bench/flextext_write.R); each returns the path of a new temporary file.

# A document grown by repeating the part between the first start tag of
# `unit` and the last end tag of it, to about `mb` MB.
grow_xml <- function(path, unit, mb) {
  s <- readChar(path, file.size(path), useBytes = TRUE)
  Encoding(s) <- "bytes"
  from <- regexpr(sprintf("<%s[ >]", unit), s, useBytes = TRUE)
  ends <- gregexpr(sprintf("</%s>", unit), s, useBytes = TRUE)[[1]]
  to <- ends[length(ends)] + nchar(sprintf("</%s>", unit), "bytes") - 1L
  body <- substr(s, from, to)
  times <- ceiling(mb * 1e6 / nchar(body, "bytes"))
  out <- tempfile(fileext = paste0(".", tools::file_ext(path)))
  writeBin(charToRaw(paste0(substr(s, 1L, from - 1L), strrep(body, times), substr(s, to + 1L, nchar(s, "bytes")))), out)
  out
}

# The ELAN file with every tier's annotations repeated to about `target_mb`
# MB, ids and slot ids made unique per copy, slot times shifted past the
# end; with `suffixes`, the values of copy k > 1 end in a suffix of copy k
# (so that the corpus holds about as many distinct strings as a real one of
# that size).
grow_eaf <- function(path, target_mb, suffixes = FALSE) {
  s <- readChar(path, file.size(path), useBytes = TRUE)
  Encoding(s) <- "bytes"
  times <- ceiling(target_mb * 1e6 / nchar(s, "bytes"))
  head_end <- regexpr("<TIME_ORDER>", s, useBytes = TRUE)
  slots <- regmatches(s, regexpr("(?s)<TIME_ORDER>.*?</TIME_ORDER>", s, perl = TRUE, useBytes = TRUE))
  tail_start <- regexpr("(?s)<LINGUISTIC_TYPE ", s, perl = TRUE, useBytes = TRUE)
  tiers <- regmatches(s, gregexpr("(?s)<TIER [^>]*>.*?</TIER>", s, perl = TRUE, useBytes = TRUE))[[1]]
  last <- max(as.numeric(regmatches(slots, gregexpr('(?<=TIME_VALUE=")[0-9]+', slots, perl = TRUE))[[1]]))
  syllables <- c("ka", "ti", "mu", "ne", "so", "ra", "pi", "lo", "we", "gu")
  suffix <- function(k) if (k == 1L) "" else paste(syllables[c(k %% 10L + 1L, (k %/% 10L) %% 10L + 1L)], collapse = "")
  copy <- function(x, k) {
    x <- gsub('(ANNOTATION_ID|ANNOTATION_REF|PREVIOUS_ANNOTATION)="', sprintf('\\1="c%d_', k), x, useBytes = TRUE)
    x <- gsub('(TIME_SLOT_ID|TIME_SLOT_REF1|TIME_SLOT_REF2)="', sprintf('\\1="c%d_', k), x, useBytes = TRUE)
    if (!suffixes) return(x)
    gsub("([^>])</ANNOTATION_VALUE>", sprintf("\\1%s</ANNOTATION_VALUE>", suffix(k)), x, useBytes = TRUE)
  }
  shift <- function(x, k) {
    m <- gregexpr('(?<=TIME_VALUE=")[0-9]+', x, perl = TRUE)
    regmatches(x, m) <- lapply(regmatches(x, m), function(v) as.character(as.numeric(v) + k * (last + 1000)))
    x
  }
  inner_slots <- sub("(?s)^<TIME_ORDER>(.*)</TIME_ORDER>$", "\\1", slots, perl = TRUE)
  all_slots <- paste0("<TIME_ORDER>", paste(vapply(seq_len(times), function(k) shift(copy(inner_slots, k), k), ""), collapse = ""), "</TIME_ORDER>")
  body <- vapply(tiers, function(t) {
    open <- sub("(?s)>.*$", ">", t, perl = TRUE)
    inner <- sub("(?s)^<TIER [^>]*>(.*)</TIER>$", "\\1", t, perl = TRUE)
    paste0(open, paste(vapply(seq_len(times), function(k) copy(inner, k), ""), collapse = ""), "</TIER>")
  }, "")
  out <- tempfile(fileext = ".eaf")
  writeBin(charToRaw(paste0(substr(s, 1L, head_end - 1L), all_slots, paste(body, collapse = "\n"), substr(s, tail_start, nchar(s, "bytes")))), out)
  out
}
