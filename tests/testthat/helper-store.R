# The token store's references: the R code that the store's native paths
# replaced, kept literal, and helpers that give a corpus or a vector in its
# plain form.  test-store.R holds the native paths to them.

store_info <- function(v) .Call(corvane:::C__store_info, v)
store_recode <- function(v) .Call(corvane:::C__store_recode, v)

# A plain copy of a character vector (c() makes one whatever its kind).
plain_strings <- function(v) c(v, character())

# The corpus with every tier (and the tiers it keeps as read) a plain
# character vector, as a corpus saved before the store came would hold them.
plain_corpus <- function(x) {
  tiers <- lapply(corvane:::corpus_tiers(x), plain_strings)
  x[[1]] <- tiers
  p <- attr(x, "pristine")
  if (is.list(p)) {
    p$tiers <- tiers
    attr(x, "pristine") <- p
  }
  rt <- attr(x, "records")
  rt$source <- lapply(rt$source, function(s) if (is.character(s)) plain_strings(s) else s)
  attr(x, "records") <- rt
  attr(x, "corpus.key") <- corvane:::corpus_key()
  x
}

# Whether every tier of a corpus is the store's, and how many strings its
# dictionaries have made.
coded_tiers <- function(x) vapply(corvane:::corpus_tiers(x), function(v) isTRUE(store_info(v)$intact), NA)
strings_made <- function(x) vapply(corvane:::corpus_tiers(x), function(v) store_info(v)$made, 0L)

# ---- the search's tables as R built them ---------------------------------------

ref_tier_codes <- function(x) {
  u <- unique(x)
  vals <- corvane:::nfc(u)
  vals[is.na(vals)] <- ""
  list(code = match(x, u), values = vals)
}

ref_containment <- function(a, b, nk, nj) {
  if (anyNA(a) || anyNA(b)) {
    m <- which(!is.na(a) & !is.na(b))
    a <- a[m]
    b <- b[m]
  }
  n <- length(b)
  if (n > 1L) {
    d <- which(c(TRUE, b[-1L] != b[-n]))
    a <- a[d]
    b <- b[d]
  }
  all_u <- length(b) == nj && (!length(b) || (b[1] == 1L && b[length(b)] == length(b) && !is.unsorted(b, strictly = TRUE)))
  list(t = a, u = b, off = c(0L, cumsum(tabulate(a, nk))), all_u = all_u)
}

ref_unit_sequences <- function(pr, nk, par = NULL) {
  P <- length(pr$u)
  tokens <- rep(-1L, 2L * P + nk)
  at <- 2L * seq_len(P) + pr$t - 1L
  tokens[at] <- pr$u
  if (P > 1L) {
    same <- pr$t[-1L] == pr$t[-P]
    inner <- if (is.null(par)) same else {
      p <- par[pr$u]
      same & !is.na(p[-1L]) & !is.na(p[-P]) & p[-1L] == p[-P]
    }
    tokens[at[-P][inner] + 1L] <- -2L
  }
  list(tokens = tokens, offsets = 2L * pr$off + 0:nk, longest = max(0L, diff(pr$off)))
}

ref_sequence_codes <- function(tokens, code) {
  at <- tokens > 0L
  tokens[at] <- code[tokens[at]]
  tokens
}

ref_code_index <- function(code, n) {
  count <- tabulate(code, n)
  list(units = order(code, method = "radix"), count = count, start = c(0L, cumsum(count))[seq_along(count)])
}

ref_marks <- function(x, n, by = NULL) {
  v <- logical(n)
  keep <- !is.na(x) & (if (is.null(by)) TRUE else !is.na(by))
  v[x[keep]] <- TRUE
  v
}

# Which distinct entries of a tier equal `arg`, and which a regular
# expression matches, as the search found them before the store.
ref_equal <- function(x, arg) {
  cd <- ref_tier_codes(x)
  (cd$values == corvane:::nfc(arg))[cd$code]
}

# c() of corpora's tiers and set_annotation()'s assignment as R did them.
ref_concat <- function(parts, counts) {
  unlist(lapply(seq_along(parts), function(p) {
    v <- parts[[p]]
    n <- counts[p]
    if (is.null(v)) rep(NA_character_, n) else v[seq_len(n)]
  }), use.names = FALSE)
}

ref_assign <- function(v, pos, value) {
  v[pos] <- value
  v
}

# Random strings of a small alphabet with accents typed both ways, Latin-1
# and byte-marked strings among them, NA and "" too.
random_strings <- function(n, seed) {
  set.seed(seed)
  pieces <- c("a", "b", "ka", "-mi", "=", "\u00e9", "e\u0301", "\u0254\u0303", "\u1ebf", "e\u0302\u0301", " ", "\u2126")
  out <- vapply(seq_len(n), function(i) paste(sample(pieces, sample(0:3, 1), TRUE), collapse = ""), "")
  out[sample(n, max(1L, n %/% 10))] <- NA
  latin <- sample(n, max(1L, n %/% 15))
  out[latin] <- "caf\u00e9"
  out[latin] <- iconv(out[latin], "UTF-8", "latin1")
  b <- sample(n, 1)
  out[b] <- "raw\u00e9"
  Encoding(out[b]) <- "bytes"
  out
}

# The bytes write_toolbox() writes for a corpus.
write_toolbox_bytes <- function(x) {
  f <- tempfile(fileext = ".txt")
  on.exit(unlink(f))
  write_toolbox(x, f)
  readBin(f, "raw", file.size(f))
}
