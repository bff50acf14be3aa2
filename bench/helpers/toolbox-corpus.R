# Seeded generated Toolbox records for the import benchmarks: tiers \ref
# \tx \mb \ge \ps \ft, words of a stem and suffixes laid out in columns, some
# stems with combining marks, records laid out by code points with marks
# skipped (the second settings pair) or by bytes (the third), some wrapped
# onto a second group of lines.  `broken` is the share of records whose text
# line is shifted by one blank after its first word, so that no pair aligns
# them.  Used by bench/read_toolbox.R.

measure <- function(x, skip, bytes) .Call(corvane:::C_char_len, x, skip, bytes)

# A lexicon of words made of a stem and suffixes, each morpheme with a gloss
# and a part of speech; every word laid out as one aligned block per tier.
make_lexicon <- function(n_words = 3000L, marked_share = 0.02) {
  syll <- function(k) {
    paste0(sample(c("k", "t", "m", "n", "s", "r", "b", "d", "p", "l", "ch", "ng"), k, TRUE),
           sample(c("a", "e", "i", "o", "u", "aa", "ei"), k, TRUE), collapse = "")
  }
  suffixes <- paste0("-", c("ne", "ka", "lo", "si", "ta", "mu", "ri", "pe"))
  suffix_gloss <- c("-PST", "-LOC", "-TOP", "-PL", "-ERG", "-GEN", "-3SG", "-NEG")
  stems <- vapply(sample(1:3, n_words, TRUE), syll, "")
  marked <- runif(n_words) < marked_share
  # a combining acute or tilde after the stem's first vowel
  stems[marked] <- sub("([aeiou])", paste0("\\1", "\u0301"), stems[marked])
  stems[marked][c(TRUE, FALSE)] <- sub("\u0301", "\u0303\u0301", stems[marked][c(TRUE, FALSE)], fixed = TRUE)
  stem_gloss <- replicate(n_words, paste(sample(letters, sample(2:6, 1), TRUE), collapse = ""))
  stem_pos <- sample(c("n", "v", "adj", "adv", "pro"), n_words, TRUE)
  lex <- vector("list", n_words)
  for (i in seq_len(n_words)) {
    k <- sample(0:2, 1, prob = c(0.45, 0.4, 0.15))
    s <- sample(length(suffixes), k)
    lex[[i]] <- list(morphs = c(stems[i], suffixes[s]), glosses = c(stem_gloss[i], suffix_gloss[s]),
                     pos = c(stem_pos[i], rep("-sfx", k)))
  }
  list(entries = lex, marked = marked)
}

# The four tier blocks of a word, padded under measure (skip, bytes).
word_blocks <- function(e, skip, bytes) {
  m <- function(x) measure(x, skip, bytes)
  pad <- function(x, w) paste0(x, strrep(" ", w - m(x)))
  word <- paste0(e$morphs, collapse = "")
  w <- pmax(m(e$morphs), m(e$glosses), m(e$pos)) + 1L
  W <- max(m(word) + 1L, sum(w))
  c(tx = pad(word, W), mb = pad(paste0(pad(e$morphs, w), collapse = ""), W),
    ge = pad(paste0(pad(e$glosses, w), collapse = ""), W), ps = pad(paste0(pad(e$pos, w), collapse = ""), W))
}

# n records; a share `broken` of them (all with TRUE) have every text line
# shifted by one blank after its first word, so that they line up under no
# pair.
make_corpus <- function(n, seed = 20261222L, broken = FALSE) {
  set.seed(seed)
  lex <- make_lexicon()
  by_bytes <- t(vapply(lex$entries, word_blocks, character(4), skip = FALSE, bytes = TRUE))
  by_marks <- t(vapply(lex$entries, word_blocks, character(4), skip = TRUE, bytes = FALSE))
  english <- c("the", "man", "went", "to", "his", "house", "and", "saw", "a", "dog", "in", "river", "they",
               "said", "that", "it", "was", "far", "away", "from", "village", "when", "we", "came", "back")
  sizes <- sample(5:11, n, TRUE)
  word_idx <- sample(length(lex$entries), sum(sizes), TRUE)
  rec_of <- rep(seq_len(n), sizes)
  # most files are aligned by bytes; some records by code points, marks skipped
  by_cp <- runif(n) < 0.5
  wrapped <- runif(n) < 0.1
  groups <- split(word_idx, rec_of)
  out <- vector("list", n)
  broken_rec <- if (isTRUE(broken)) rep(TRUE, n) else if (is.numeric(broken)) runif(n) < broken else rep(FALSE, n)
  for (r in seq_len(n)) {
    idx <- groups[[r]]
    blocks <- if (by_cp[r]) by_marks else by_bytes
    parts <- if (wrapped[r]) split(idx, seq_along(idx) > length(idx) %/% 2) else list(idx)
    body <- character()
    for (g in parts) {
      tiers <- vapply(c("tx", "mb", "ge", "ps"), function(t) sub(" +$", "", paste0(blocks[g, t], collapse = "")), "")
      if (broken_rec[r]) tiers[["tx"]] <- sub(" ", "  ", tiers[["tx"]], fixed = TRUE)
      body <- c(body, paste0("\\", names(tiers), " ", tiers))
    }
    ft <- paste(sample(english, sample(6:14, 1), TRUE), collapse = " ")
    out[[r]] <- c(sprintf("\\ref rec_%06d", r), body, paste0("\\ft ", ft), "")
  }
  enc2utf8(unlist(out, use.names = FALSE))
}

