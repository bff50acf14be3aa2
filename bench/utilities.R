# Benchmark of the corpus utilities: _fast_unique against rle(), _fastsplit
# against split(), and the growth of write_aligned_strings and _format_seq
# with the size of their text (ten times the text should cost at most about
# ten times the time).  Seeded input; results are checked where they should
# agree.  Run after `make install`: Rscript bench/utilities.R
suppressPackageStartupMessages({
  library(corvane)
  library(bench)
})
set.seed(20261222)
call <- function(name, ...) .Call(getNativeSymbolInfo(name, "corvane"), ...)
quiet <- function(expr) { sink(nullfile()); on.exit(sink()); expr }
secs <- function(m) as.numeric(m$median)
cat(sprintf("machine: %d cores, %s\n", parallel::detectCores(), R.version.string))

## _fast_unique on 1e7 integers: long runs (4, 1 % NA) and short runs
## (mean length 3, one value in 30 NA)
n <- 1e7L
rle_values <- function(x) rle(x[!is.na(x)])$values
long <- rep(sample(c(1:50, NA), n / 4, replace = TRUE), each = 4)
long[sample(n, n / 100)] <- NA
short <- rep(sample(1:50, n, replace = TRUE), rpois(n, 2) + 1L)[seq_len(n)]
short[sample(n, n / 30)] <- NA
for (case in c("long", "short")) {
  x <- get(case)
  stopifnot(identical(quiet(call("_fast_unique", x)), rle_values(x)))
  m <- quiet(bench::mark(
    fast_unique = call("_fast_unique", x),
    rle = rle_values(x),
    check = FALSE, min_iterations = 5, filter_gc = FALSE))
  t_fu <- secs(m)
  cat(sprintf("_fast_unique, 1e7 integers, %s runs (mean %.2f): %.1f ms (%.2f ns per element); rle: %.1f ms; rle / corvane = %.1f\n",
              case, n / length(rle(x)$values), 1e3 * t_fu[1], 1e9 * t_fu[1] / n, 1e3 * t_fu[2], t_fu[2] / t_fu[1]))
}
rm(long, short, x)

## _fastsplit on 1e7 values with sorted keys
keys <- sort(sample(1:100000, n, replace = TRUE))
values <- sample(c(1:20, NA), n, replace = TRUE)
wanted <- sort(unique(keys))
got <- call("_fastsplit", values, keys, wanted)
check <- sample(length(wanted), 200)
ref <- split(values, keys)[as.character(wanted[check])]
stopifnot(identical(got[check], unname(lapply(ref, rle_values))))
m <- bench::mark(
  fastsplit = call("_fastsplit", values, keys, wanted),
  split = split(values, keys),
  check = FALSE, min_iterations = 5, filter_gc = FALSE)
t_fs <- secs(m)
cat(sprintf("_fastsplit, 1e7 values, %d keys: %.1f ms; split: %.1f ms; split / corvane = %.1f\n",
            length(wanted), 1e3 * t_fs[1], 1e3 * t_fs[2], t_fs[2] / t_fs[1]))

## growth of write_aligned_strings: three lines of 1e4, 1e5 and 1e6 entries
## (at 1e3 entries a call takes 0.1 ms, and its fixed costs weigh)
pool <- c("", "a", "wa", "kiri", "\u00e4\u00e4", "e\u0301", "ngat", "")
lines_of <- function(k) lapply(1:3, function(i) sample(pool, k, replace = TRUE))
sizes <- c(1e4, 1e5, 1e6)
inputs <- lapply(sizes, lines_of)
m <- bench::mark(exprs = lapply(inputs, function(l) bquote(call("write_aligned_strings", .(l), TRUE, FALSE))),
                 check = FALSE, min_iterations = 5, filter_gc = FALSE)
t_al <- secs(m)
bytes <- vapply(inputs, function(l) sum(nchar(call("write_aligned_strings", l, TRUE, FALSE), "bytes")), 0)
cat("write_aligned_strings, 3 lines:\n")
for (i in seq_along(sizes)) {
  cat(sprintf("  %6.0e entries per line, %9.0f bytes out: %8.2f ms%s\n", sizes[i], bytes[i], 1e3 * t_al[i],
              if (i > 1) sprintf("  (x%.1f for x10 entries)", t_al[i] / t_al[i - 1]) else ""))
}

## growth of _format_seq: 1e4, 1e5 and 1e6 values, maximum -1 (never elides)
seq_of <- function(k) as.integer(cumsum(sample(c(1L, 1L, 1L, 2L, 7L), k, replace = TRUE)))
sizes <- c(1e4, 1e5, 1e6)
inputs <- lapply(sizes, seq_of)
m <- bench::mark(exprs = lapply(inputs, function(v) bquote(call("_format_seq", .(v), -1L))),
                 check = FALSE, min_iterations = 5, filter_gc = FALSE)
t_fq <- secs(m)
cat("_format_seq, maximum -1:\n")
for (i in seq_along(sizes)) {
  cat(sprintf("  %6.0e values, %9.0f bytes out: %8.2f ms%s\n", sizes[i],
              nchar(call("_format_seq", inputs[[i]], -1L), "bytes"), 1e3 * t_fq[i],
              if (i > 1) sprintf("  (x%.1f for x10 values)", t_fq[i] / t_fq[i - 1]) else ""))
}
