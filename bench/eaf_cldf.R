# read_eaf() on the shared ELAN file grown to about 50 MB of annotations
# (its top-level annotations repeated with fresh ids and slots), peak memory
# against the file size; read_cldf() on the shared ExampleTable grown to
# about 20 MB, against read.csv() plus splitting the lists in R on the same
# file (the baseline a user would write), in one run.
#   Rscript bench/eaf_cldf.R            (CORVANE_CORPORA: the shared corpora)
suppressPackageStartupMessages(library(corvane))
here <- if (length(a <- grep("^--file=", commandArgs(FALSE), value = TRUE))) dirname(sub("^--file=", "", a[1])) else "bench"
source(file.path(here, "helpers", "common.R"))
source(file.path(here, "helpers", "grown-xml.R"))
corpora <- shared_corpora()
eaf <- file.path(corpora, "eaf", "kuke-chiste.eaf")
cldf <- file.path(corpora, "cldf", "lapollaqiang")
stopifnot(file.exists(eaf), dir.exists(cldf))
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
