# read_eaf() on the shared ELAN file grown to about 50 MB of annotations
# (its top-level annotations repeated with fresh ids and slots), peak memory
# against the file size; read_cldf() on the shared ExampleTable grown to
# about 20 MB, against read.csv() plus splitting the lists in R on the same
# file (the baseline a user would write), in one run.
#   Rscript bench/eaf_cldf.R            (CORVANE_CORPORA: the shared corpora)
suppressPackageStartupMessages(library(corvane))
corpora <- Sys.getenv("CORVANE_CORPORA", file.path("..", "shared", "corpora"))
eaf <- file.path(corpora, "eaf", "kuke-chiste.eaf")
cldf <- file.path(corpora, "cldf", "lapollaqiang")
stopifnot(file.exists(eaf), dir.exists(cldf))
mb <- function(p) file.size(p) / 1e6

# The ELAN file with every tier's annotations repeated `times` times, ids
# and slot ids made unique per copy, slot times shifted past the end.
grow_eaf <- function(path, target_mb) {
  s <- readChar(path, file.size(path), useBytes = TRUE)
  Encoding(s) <- "bytes"
  times <- ceiling(target_mb * 1e6 / nchar(s, "bytes"))
  head_end <- regexpr("<TIME_ORDER>", s, useBytes = TRUE)
  slots <- regmatches(s, regexpr("(?s)<TIME_ORDER>.*?</TIME_ORDER>", s, perl = TRUE, useBytes = TRUE))
  tail_start <- regexpr("(?s)<LINGUISTIC_TYPE ", s, perl = TRUE, useBytes = TRUE)
  tiers <- regmatches(s, gregexpr("(?s)<TIER [^>]*>.*?</TIER>", s, perl = TRUE, useBytes = TRUE))[[1]]
  last <- max(as.numeric(regmatches(slots, gregexpr('(?<=TIME_VALUE=")[0-9]+', slots, perl = TRUE))[[1]]))
  copy <- function(x, k) {
    x <- gsub('(ANNOTATION_ID|ANNOTATION_REF|PREVIOUS_ANNOTATION)="', sprintf('\\1="c%d_', k), x, useBytes = TRUE)
    gsub('(TIME_SLOT_ID|TIME_SLOT_REF1|TIME_SLOT_REF2)="', sprintf('\\1="c%d_', k), x, useBytes = TRUE)
  }
  shift <- function(x, k) {
    m <- gregexpr('(?<=TIME_VALUE=")[0-9]+', x, perl = TRUE)
    regmatches(x, m) <- lapply(regmatches(x, m), function(v) as.character(as.numeric(v) + k * (last + 1000)))
    x
  }
  all_slots <- paste0("<TIME_ORDER>", paste(vapply(seq_len(times), function(k) shift(copy(sub("(?s)^<TIME_ORDER>(.*)</TIME_ORDER>$", "\\1", slots, perl = TRUE), k), k), ""), collapse = ""), "</TIME_ORDER>")
  body <- vapply(tiers, function(t) {
    open <- sub("(?s)>.*$", ">", t, perl = TRUE)
    inner <- sub("(?s)^<TIER [^>]*>(.*)</TIER>$", "\\1", t, perl = TRUE)
    paste0(open, paste(vapply(seq_len(times), function(k) copy(inner, k), ""), collapse = ""), "</TIER>")
  }, "")
  out <- tempfile(fileext = ".eaf")
  writeBin(charToRaw(paste0(substr(s, 1L, head_end - 1L), all_slots, paste(body, collapse = "\n"), substr(s, tail_start, nchar(s, "bytes")))), out)
  out
}

# The CLDF dataset with its example rows repeated, ids made unique.
grow_cldf <- function(dir, target_mb) {
  out <- tempfile("cldf-big-")
  dir.create(out)
  for (f in list.files(dir)) file.copy(file.path(dir, f), out)
  lines <- readLines(file.path(dir, "examples.csv"), encoding = "UTF-8")
  rows <- lines[-1]
  times <- ceiling(target_mb * 1e6 / sum(nchar(rows, "bytes") + 1))
  big <- unlist(lapply(seq_len(times), function(k) sub("^([^,]*),", sprintf("\\1_%d,", k), rows)))
  writeLines(c(lines[1], big), file.path(out, "examples.csv"), useBytes = TRUE)
  out
}

peak <- function(expr_text) {
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(sprintf(
    "suppressPackageStartupMessages(library(corvane)); invisible(gc(reset = TRUE)); x <- %s; cat(sum(gc()[, 6]))", expr_text))),
    stdout = TRUE)
  as.numeric(out[length(out)])
}

big_eaf <- grow_eaf(eaf, 50)
big_cldf <- grow_cldf(cldf, 20)
csv <- file.path(big_cldf, "examples.csv")

m <- bench::mark(read_eaf = length(read_eaf(big_eaf)), iterations = 3, check = FALSE, memory = FALSE)
t_eaf <- as.numeric(m$median)
base <- peak("NULL")
eaf_peak <- peak(sprintf("read_eaf(%s)", deparse(big_eaf))) - base

baseline <- function() {
  e <- utils::read.csv(csv, colClasses = "character", encoding = "UTF-8")
  w <- strsplit(e$Analyzed_Word, "\\t", fixed = TRUE)
  g <- strsplit(e$Gloss, "\\t", fixed = TRUE)
  m <- strsplit(gsub("(?<=[^-=])(?=[-=])", "\001", unlist(w), perl = TRUE), "\001", fixed = TRUE)
  k <- strsplit(gsub("(?<=[^-=])(?=[-=])", "\001", unlist(g), perl = TRUE), "\001", fixed = TRUE)
  length(m) + length(k)
}
m2 <- bench::mark(read_cldf = length(suppressWarnings(read_cldf(big_cldf))), read.csv_and_split = baseline(),
                  iterations = 3, check = FALSE, memory = FALSE)
t_c <- as.numeric(m2$median)
res <- data.frame(what = c("read_eaf, kuke-chiste grown", "read_cldf, lapollaqiang grown", "read.csv + strsplit, same file"),
                  mb = round(c(mb(big_eaf), mb(csv), mb(csv)), 1), seconds = round(c(t_eaf, t_c), 3),
                  mb_per_s = round(c(mb(big_eaf) / t_eaf, mb(csv) / t_c), 1),
                  peak_x_file = c(round(eaf_peak / mb(big_eaf), 2), NA, NA))
print(res, row.names = FALSE)
cat(sprintf("read_cldf / (read.csv + split): %.2f\n", t_c[1] / t_c[2]))
