# The R wrappers against the entry points they wrap, on the inputs of the
# other benchmarks: what a user pays for the checks and conversions of the R
# layer on top of the native work.  Each row runs the wrapper and its entry
# point in turns in one run and checks that both give the same result.
# Run after `make install`: Rscript bench/wrappers.R
options(width = 200)
suppressPackageStartupMessages({
  library(corvane)
  library(bench)
})
set.seed(20261222)
ns <- asNamespace("corvane")
entry <- function(name) getNativeSymbolInfo(name, "corvane")
quiet <- function(expr) { sink(nullfile()); on.exit(sink()); expr }

rows <- list()
# The wrapper and its entry point take turns, each timed after a garbage
# collection, so that a collection set off by earlier garbage (these heaps
# hold millions of objects) falls on neither; medians over the turns.
compare <- function(case, wrapper, native, iterations = 11) {
  env <- parent.frame()
  # The result of the wrapper and of the entry point must agree.
  a <- quiet(eval(wrapper, env))
  b <- quiet(eval(native, env))
  if (!identical(unname(a), unname(b))) stop(sprintf("%s: the wrapper and its entry point differ", case))
  t <- matrix(NA_real_, iterations, 2)
  for (k in seq_len(iterations)) {
    for (j in 1:2) {
      invisible(gc())
      expr <- if (j == 1) wrapper else native
      m <- quiet(bench::mark(exprs = list(expr), env = env, iterations = 1, check = FALSE, filter_gc = FALSE,
                             memory = FALSE))
      t[k, j] <- as.numeric(m$median)
    }
  }
  t <- apply(t, 2, stats::median)
  rows[[length(rows) + 1L]] <<- data.frame(case = case, wrapper_ms = round(1e3 * t[1], 2),
                                           entry_ms = round(1e3 * t[2], 2), ratio = round(t[1] / t[2], 3))
  print(rows[[length(rows)]], row.names = FALSE)
}

## match_nfa: 10^6 sequences of 20 tokens, a 3-state pattern
n_seq <- as.numeric(Sys.getenv("WRAPPER_BENCH_SEQUENCES", "1e6"))
vocab <- 50000L
m <- matrix(sample.int(vocab, n_seq * 20, TRUE), 20)
seqs <- lapply(seq_len(n_seq), function(i) m[, i])
rm(m)
set1 <- sort(sample.int(vocab, 5000L))
set2 <- sort(sample.int(vocab, 200L))
states <- list(list(list(1L, 2L)), list(list(-2L, 3L)), list(list(integer(), integer())))
sets <- list(set1, set2)
for (fs in c(TRUE, FALSE)) {
  compare(sprintf("match_nfa, from_start = %s", fs),
          bquote(match_nfa(seqs, states, 1L, 3L, sets, from_start = .(fs), to_end = FALSE)),
          bquote(.Call(entry("match_nfa"), seqs, states, 1L, 3L, sets, .(fs), FALSE)))
}
rm(seqs)

## fastsplit: 10^7 values, 10^5 sorted keys, all wanted
n <- 1e7L
keys <- sort(sample(1:100000, n, replace = TRUE))
values <- sample(c(1:20, NA), n, replace = TRUE)
wanted <- sort(unique(keys))
compare("fastsplit, 1e7 values", quote(fastsplit(values, keys, wanted)),
        quote(.Call(entry("_fastsplit"), values, keys, wanted)))
rm(keys, values, wanted)

## fast_unique: 10^7 integers, runs of 4 (1 % NA) and runs of mean 3 (1 in 30 NA)
x <- rep(sample(c(1:50, NA), n / 4, replace = TRUE), each = 4)
x[sample(n, n / 100)] <- NA
compare("fast_unique, runs of 4", quote(fast_unique(x)), quote(.Call(entry("_fast_unique"), x)))
x <- rep(sample(1:50, n, replace = TRUE), rpois(n, 2) + 1L)[seq_len(n)]
x[sample(n, n / 30)] <- NA
compare("fast_unique, short runs", quote(fast_unique(x)), quote(.Call(entry("_fast_unique"), x)))
rm(x)

## format_seq: 10^6 values, never elided, and the default maximum
v <- as.integer(cumsum(sample(c(1L, 1L, 1L, 2L, 7L), 1e6, replace = TRUE)))
compare("format_seq, 1e6 values", quote(format_seq(v, -1L)), quote(.Call(entry("_format_seq"), v, -1L)))
compare("format_seq, maximum 60", quote(format_seq(v)), quote(.Call(entry("_format_seq"), v, 60L)))

## char_len: 10^6 strings of 3 to 9 letters per kind
words <- function(n, pool, len = 3:9) {
  k <- sample(len, n, replace = TRUE)
  p <- sample(pool, sum(k), replace = TRUE)
  vapply(split(p, rep(seq_len(n), k)), paste, "", collapse = "", USE.NAMES = FALSE)
}
kinds <- list(
  ascii = words(1e6, letters),
  latin = words(1e6, c(letters, "\u00e4", "\u00e9", "\u00f1", "\u00f8", "\u0107", "\u017e")),
  combining = words(1e6, c(letters, "e\u0301", "a\u0300", "o\u0308", "z\u030c", "n\u0303"))
)
for (kind in names(kinds)) {
  s <- enc2utf8(kinds[[kind]])
  compare(sprintf("char_len, %s", kind), quote(char_len(s)), quote(.Call(entry("char_len"), s, TRUE, FALSE)),
          iterations = 15)
}
rm(kinds, s)

## write_aligned_strings: 3 lines of 10^5 entries
pool <- c("", "a", "wa", "kiri", "\u00e4\u00e4", "e\u0301", "ngat", "")
lines <- lapply(1:3, function(i) c("\\tx", sample(pool, 1e5, replace = TRUE)))
compare("write_aligned_strings, 3 x 1e5", quote(write_aligned_strings(lines)),
        quote(.Call(entry("write_aligned_strings"), lines, TRUE, FALSE)))

res <- do.call(rbind, rows)
cat(sprintf("\nR wrappers against their entry points, %s, %d cores, %s\n", format(Sys.Date()),
            parallel::detectCores(), R.version.string))
print(res, row.names = FALSE)
cat("target: ratio <= 1.2 on every row\n")
