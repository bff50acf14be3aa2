# read_toolbox(path) on a 100 MB corpus against a C++ floor that reads the
# file and counts each line's tokens, on two corpora grown from
# khaling-texts.txt: 150 plain copies (a few thousand distinct tier
# strings), and 150 copies with a realistic vocabulary (the letters after
# each marker permuted per copy, bench/helpers/realistic-corpus.R: about a
# million distinct tier strings).  Both import exactly as the original's
# records do (checked).  The floor is compiled here with R CMD SHLIB from
# bench/helpers/floor.c.  Medians of 3, in one run.
# Run after `make install`: Rscript bench/realistic.R [copies]
suppressPackageStartupMessages({
  library(corvane)
  library(bench)
})
args <- commandArgs(trailingOnly = TRUE)
copies <- if (length(args)) as.integer(args[1]) else 150L
here <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(f[1]) else "bench"
})
source(file.path(here, "helpers", "realistic-corpus.R"))
corpora <- Sys.getenv("CORVANE_CORPORA", file.path(here, "..", "..", "shared", "corpora"))
khaling <- file.path(corpora, "khaling-texts.txt")
if (!file.exists(khaling)) stop("bench/realistic.R needs khaling-texts.txt (set CORVANE_CORPORA)")

work <- tempfile("corvane-floor-")
dir.create(work)
invisible(file.copy(file.path(here, "helpers", "floor.c"), work))
old <- setwd(work)
stopifnot(system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "floor.c"), stdout = FALSE, stderr = FALSE) == 0L)
setwd(old)
floor_dll <- dyn.load(file.path(work, paste0("floor", .Platform$dynlib.ext)))
floor_tokens <- function(path) .Call(getNativeSymbolInfo("floor_tokens", floor_dll), path)

fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft"))
read <- function(path) suppressMessages(suppressWarnings(read_toolbox(path, fmt, latin1 = TRUE)))
one <- read(khaling)
cat(sprintf("machine: %d cores, %s; %s\n", parallel::detectCores(), R.version.string, format(Sys.time(), "%Y-%m-%d %H:%M")))

plain <- file.path(work, "copies.txt")
writeBin(rep(readBin(khaling, "raw", file.size(khaling)), copies), plain)
vocab <- file.path(work, "realistic.txt")
realistic_corpus(khaling, vocab, copies)
rows <- list()
for (path in c(copies = plain, realistic = vocab)) {
  x <- read(path)
  # every record aligns as the original's do
  stopifnot(identical(parse_log(x, problems = FALSE)$status, rep(parse_log(one, problems = FALSE)$status, copies)))
  distinct <- length(unique(unlist(x$tiers[c("tx", "mb", "ge", "ps")], use.names = FALSE)))
  rm(x)
  invisible(gc())
  m <- bench::mark(read_toolbox = read(path), floor = floor_tokens(path), iterations = 3, check = FALSE,
                   filter_gc = FALSE, memory = FALSE)
  t <- as.numeric(m$median)
  rows[[length(rows) + 1L]] <- data.frame(corpus = basename(path), mb = round(file.size(path) / 2^20, 1),
                                          distinct_tier_strings = distinct, read_toolbox_s = round(t[1], 2),
                                          floor_s = round(t[2], 3), ratio = round(t[1] / t[2], 1))
}
print(do.call(rbind, rows), row.names = FALSE)
cat("target: read_toolbox(path) <= 6x the floor on the realistic corpus\n")
unlink(work, recursive = TRUE)
