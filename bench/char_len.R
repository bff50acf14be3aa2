# char_len against nchar() and stringi::stri_length() on 10^6 strings of
# three kinds.  Run after `make install`: Rscript bench/char_len.R
suppressPackageStartupMessages({
  library(corvane)
  library(bench)
})
has_stringi <- requireNamespace("stringi", quietly = TRUE)
set.seed(20261222)
n <- 1e6

words <- function(n, letters_pool, len = 3:9) {
  k <- sample(len, n, replace = TRUE)
  pool <- sample(letters_pool, sum(k), replace = TRUE)
  vapply(split(pool, rep(seq_len(n), k)), paste, "", collapse = "", USE.NAMES = FALSE)
}
kinds <- list(
  ascii = words(n, letters),
  latin = words(n, c(letters, "\u00e4", "\u00e9", "\u00f1", "\u00f8", "\u0107", "\u017e")),
  combining = words(n, c(letters, "e\u0301", "a\u0300", "o\u0308", "z\u030c", "n\u0303"))
)
# Words of one to five syllables whose vowels are all precomposed Latin
# letters ("t\u00e1k\u00f6"): every string has a two-byte letter in every
# syllable, and words repeat as they do in a text.
syllables <- function(n, onsets, vowels, len = 1:5) {
  k <- sample(len, n, replace = TRUE)
  syl <- paste0(sample(onsets, sum(k), replace = TRUE), sample(vowels, sum(k), replace = TRUE))
  vapply(split(syl, rep(seq_len(n), k)), paste, "", collapse = "", USE.NAMES = FALSE)
}
vowels <- c("\u00e1", "\u00e9", "\u00ed", "\u00f3", "\u00fa", "\u00e0", "\u00e8", "\u00e4", "\u00f6", "\u00fc",
            "\u00e2", "\u00ea", "\u00f4", "\u0101", "\u0113")
lexicon <- unique(syllables(20000, c("", "k", "t", "m", "n", "s", "l", "r", "p", "ch", "ng"), vowels))
kinds$syllables <- sample(lexicon, n, replace = TRUE)
kinds <- lapply(kinds, enc2utf8)

char_len <- function(x, skip, bytes) .Call(corvane:::C_char_len, x, skip, bytes)

rows <- list()
for (kind in names(kinds)) {
  x <- kinds[[kind]]
  # Measures that agree: code points with marks counted = nchar(chars) =
  # stri_length; bytes with marks counted = nchar(bytes).
  stopifnot(identical(char_len(x, FALSE, FALSE), nchar(x, type = "chars")))
  stopifnot(identical(char_len(x, FALSE, TRUE), nchar(x, type = "bytes")))
  if (has_stringi) stopifnot(identical(char_len(x, FALSE, FALSE), stringi::stri_length(x)))
  exprs <- list(
    char_len_chars = quote(char_len(x, FALSE, FALSE)),
    char_len_skip = quote(char_len(x, TRUE, FALSE)),
    nchar_chars = quote(nchar(x, type = "chars")),
    nchar_bytes = quote(nchar(x, type = "bytes"))
  )
  if (has_stringi) exprs$stri_length <- quote(stringi::stri_length(x))
  m <- bench::mark(exprs = exprs, check = FALSE, iterations = 15, filter_gc = FALSE)
  med <- as.numeric(m$median)
  names(med) <- names(exprs)
  rows[[kind]] <- data.frame(
    kind = kind,
    char_len_ms = 1000 * med[["char_len_chars"]],
    char_len_skip_ms = 1000 * med[["char_len_skip"]],
    nchar_chars_ms = 1000 * med[["nchar_chars"]],
    stri_length_ms = if (has_stringi) 1000 * med[["stri_length"]] else NA,
    speedup_vs_nchar = med[["nchar_chars"]] / med[["char_len_chars"]],
    ratio_to_stri = if (has_stringi) med[["char_len_chars"]] / med[["stri_length"]] else NA
  )
}
res <- do.call(rbind, rows)
rownames(res) <- NULL
cat(sprintf("char_len on %g strings per kind, %d cores, %s\n", n, parallel::detectCores(), format(Sys.Date())))
print(res, digits = 3)
cat("targets: speedup_vs_nchar >= 2, ratio_to_stri <= 1.5\n")
