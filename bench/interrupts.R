# What looking for user interrupts costs, and what compact inputs cost.
#
# 1. The hot paths with their interrupt countdowns against the same sources
#    built without them (-DCORVANE_NO_INTERRUPT_CHECKS), both built as the
#    test suite builds its native library, run in turn; results must agree.
#    Target: under 1% slower.
# 2. R heap allocated by format_seq() and fastsplit() on compact sequences
#    (1:n), against what expanding them would take (4 bytes an element).
# Run from the package root after `make install`: Rscript bench/interrupts.R
options(width = 200)
suppressPackageStartupMessages({
  library(corvane)
  library(bench)
})

root <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  roots <- c(if (length(f)) file.path(dirname(f[1]), ".."), getwd())
  ok <- file.exists(file.path(roots, "src", "foundation", "loops.h"))
  if (!any(ok)) stop("run bench/interrupts.R from the package source tree")
  normalizePath(roots[ok][1])
})
source(file.path(root, "tests", "testthat", "helper-native.R"))
source(file.path(root, "bench", "helpers", "toolbox-text.R"))

build <- function(defines) {
  built <- build_native_library(root, jobs = 8L, defines = defines)
  if (is.null(built$path)) stop(paste(c("library did not build:", tail(built$log, 20)), collapse = "\n"))
  dll <- dyn.load(built$path)
  function(name, ...) .Call(getNativeSymbolInfo(name, dll), ...)
}
checked <- build(character())
plain <- build("-DCORVANE_NO_INTERRUPT_CHECKS")

set.seed(20261222)
lines <- toolbox_text(1.2e6)
fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft", "id"), types = c(mb = "column"))
n_seq <- 1e6
seqs <- lapply(seq_len(n_seq), function(i) sample.int(5000L, 20L, TRUE))
states <- list(list(list(1L, 2L)), list(list(0L, 3L)), list(list(2L, 4L)), list(list(integer(), integer())))
sets <- list(sort(sample.int(5000L, 500L)), sort(sample.int(5000L, 800L)))
query <- paste0("@w{", paste(sprintf("$g == 'a%d' AND NOT $m =~ 'x%d'", 1:15000, 1:15000), collapse = " OR "), "}")
ints <- cumsum(sample(c(1L, 1L, 1L, 2L, -40L), 2e7, TRUE))
keys <- sort(sample.int(2e5L, 2e7, TRUE))
words <- sample(c("kitap", "\u00e9t\u00e9", "e\u0301te\u0301", "dolo-ni"), 2e6, TRUE)

cases <- list(
  read_toolbox = function(f) f("read_toolbox", lines, fmt, NULL, FALSE, FALSE)[[3]],
  match_nfa = function(f) f("match_nfa", seqs, states, 1L, 4L, sets, FALSE, TRUE),
  parse = function(f) length(f("parse", query)[[2]]),
  format_seq = function(f) f("_format_seq", ints, -1L),
  fast_unique = function(f) utils::capture.output(f("_fast_unique", ints)),
  fastsplit = function(f) lengths(f("_fastsplit", ints, keys, seq(1L, 2e5L, by = 7L))),
  char_len = function(f) f("char_len", words, TRUE, FALSE)
)
# The two builds run in turn, alternating which goes first, so that the
# machine's changing load falls on both alike; medians of `rounds` runs each.
rounds <- 31L
rows <- lapply(names(cases), function(name) {
  run <- cases[[name]]
  stopifnot(identical(run(checked), run(plain)))
  t <- matrix(NA_real_, rounds, 2L)
  for (k in seq_len(rounds)) {
    order <- if (k %% 2L) 1:2 else 2:1
    for (j in order) {
      f <- list(checked, plain)[[j]]
      t0 <- bench::hires_time()
      run(f)
      t[k, j] <- bench::hires_time() - t0
    }
  }
  med <- apply(t, 2L, stats::median) * 1000
  data.frame(path = name, with_checks_ms = round(med[1], 1), without_ms = round(med[2], 1),
             ratio = round(med[1] / med[2], 3), ratio_of_minima = round(min(t[, 1]) / min(t[, 2]), 3))
})
cat(sprintf("Interrupt countdowns (median and minimum of %d alternating runs):\n", rounds))
print(do.call(rbind, rows), row.names = FALSE)

compact <- list(
  `format_seq(1:1e9, 5L)` = function() format_seq(1:1e9, 5L),
  `format_seq(1:1e8, -1L)` = function() format_seq(1:1e8, -1L),
  `fastsplit(1:1e8, 1:1e8, c(7, 99999999))` = function() fastsplit(1:1e8, 1:1e8, c(7L, 99999999L))
)
expanded <- c(4 * 1e9, 4 * 1e8, 8 * 1e8)
mem <- lapply(seq_along(compact), function(i) {
  m <- bench::mark(compact[[i]](), iterations = 3, check = FALSE, filter_gc = FALSE)
  data.frame(call = names(compact)[i], median_ms = round(as.numeric(m$median) * 1000, 1),
             r_heap = format(m$mem_alloc), expanding_would_take = format(bench::as_bench_bytes(expanded[i])))
})
cat("\nCompact inputs (R heap allocated during the call):\n")
print(do.call(rbind, mem), row.names = FALSE)
