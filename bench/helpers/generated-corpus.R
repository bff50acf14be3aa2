# A seeded corpus shaped like an import, built in R, for the benchmarks of
# queries and concordances: words drawn from a lexicon of 6,000 word types
# by a Zipf law, each type a root and 0 to 3 suffixes, 8 words a record on
# average, a text every 500 records.

make_corpus <- function(records, seed) {
  set.seed(seed)
  roots <- unique(replicate(4000, paste(sample(c("ka", "lo", "mi", "sa", "pa", "te", "nu", "so", "ra", "i", "la",
                                                   "ma", "to", "du", "ne", "bu", "ri", "a", "ru"), sample(2:3, 1), TRUE),
                                        collapse = "")))
  suffixes <- c("-mi", "-ne", "-ka", "=lo", "-ta", "-si", "-ru", "-pe")
  sgloss <- c("-PST", "-3SG", "-PL", "=FOC", "-LOC", "-NEG", "-ERG", "-DAT")
  types <- 6000L
  lex_root <- sample(length(roots), types, TRUE)
  lex_n <- sample(0:3, types, TRUE, prob = c(0.25, 0.35, 0.25, 0.15))
  lex_mb <- lapply(seq_len(types), function(i) c(roots[lex_root[i]], sample(suffixes, lex_n[i], TRUE)))
  lex_tx <- vapply(lex_mb, paste, "", collapse = "")
  lex_ge <- lapply(lex_mb, function(m) c(paste0("g", match(m[1], roots)), sgloss[match(m[-1], suffixes)]))
  lex_ps <- lapply(lex_mb, function(m) c(sample(c("n", "v", "adj"), 1), rep("sfx", length(m) - 1L)))
  per <- pmax(1L, rpois(records, 8))
  W <- sum(per)
  w <- sample(types, W, TRUE, prob = 1 / seq_len(types))
  n_m <- lengths(lex_mb)[w]
  rec_w <- rep(seq_len(records), per)
  mb <- unlist(lex_mb[w], use.names = FALSE)
  M <- length(mb)
  tiers <- list(ref = sprintf("r%06d", seq_len(records)), tx = lex_tx[w], mb = mb,
                ge = unlist(lex_ge[w], use.names = FALSE), ps = unlist(lex_ps[w], use.names = FALSE),
                ft = rep(NA_character_, records))
  tiers <- lapply(tiers, function(x) { Encoding(x) <- "UTF-8"; x })
  tok <- list(record = rep(rec_w, n_m), tx = rep(seq_len(W), n_m), mb = seq_len(M))
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft"), types = c(mb = "force"))
  # tiers as an import gives them: the token store's codes (R/corpus.R),
  # one record table, and a key of its own under which the search keeps its
  # tables
  tiers <- lapply(tiers, function(x) .Call(corvane:::C__store_recode, x))
  records <- corvane:::new_records(records, status = "ok", alignment = "exact", skip_invisibles = 0L, use_bytes = 0L,
                                   text = sprintf("text%03d", (seq_len(records) - 1L) %/% 500L + 1L))
  corvane:::new_corpus(tiers, tok, fmt, records)
}


# Two frequent words (the third and the seventh most frequent), for a
# two-word phrase.
pattern_words <- function(x) names(sort(table(x$tiers$tx), decreasing = TRUE))[c(3, 7)]
