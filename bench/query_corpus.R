# query_corpus against base-R expressions that answer the same query, in one
# run, on a seeded corpus of about 10^6 morphemes (400,000 words, 50,000
# records) and on one ten times that size:
#   - a two-word pattern over the words of each record, against grepl(perl =
#     TRUE) over the records' word lines pasted as text (pasting not timed)
#     and against a vectorised neighbour comparison written for that query;
#   - a predicate on words, against which(tier == value);
#   - CONTAINS @mb{...}, against the %in% expression over the token table.
# The corpus's tables are built by a first query before timing (they are
# kept between calls; the build is timed on its own). Results are checked to
# agree. Run from the package root after `make install`:
#   Rscript bench/query_corpus.R
options(width = 200)
suppressPackageStartupMessages({
  library(corvane)
  library(bench)
})

# A corpus shaped like an import: words drawn from a lexicon of 6,000 word
# types by a Zipf law, each type a root and 0 to 3 suffixes, 8 words a
# record on average.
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
  structure(list(tiers = tiers, tok.table = tok), format.descriptor = fmt,
            parse.log = rep("ok(settings: skip_invisibles=0, use_bytes=0)", records),
            source.header = character(), class = "language.corpus")
}

# The most frequent word followed by the second most frequent one.
pattern_words <- function(x) names(sort(table(x$tiers$tx), decreasing = TRUE))[c(3, 7)]

run <- function(records, seed) {
  x <- make_corpus(records, seed)
  tiers <- x$tiers
  tok <- x$tok.table
  pw <- pattern_words(x)
  q_pattern <- sprintf("@ref{CONTAINS [@tx{$tx == '%s'} @tx{$tx == '%s'}]}", pw[1], pw[2])
  q_pred <- sprintf("@tx{$tx == '%s'}", pw[1])
  q_contains <- "@tx{CONTAINS @mb{$ge == '-NEG'}}"
  built <- system.time(query_corpus(x, q_pattern))[["elapsed"]]
  for (q in c(q_pred, q_contains)) query_corpus(x, q)

  word_rec <- tok$record[!duplicated(tok$tx)]
  lines <- vapply(split(tiers$tx, word_rec), paste, "", collapse = " ")
  re <- sprintf("(?:^| )%s %s(?: |$)", pw[1], pw[2])
  neighbours <- function() {
    a <- tiers$tx == pw[1]
    b <- tiers$tx == pw[2]
    n <- length(a)
    unique(word_rec[which(a[-n] & b[-1] & word_rec[-n] == word_rec[-1])])
  }
  m1 <- bench::mark(
    query_corpus = query_corpus(x, q_pattern)$record,
    grepl = which(grepl(re, lines, perl = TRUE)),
    neighbours = neighbours(),
    min_iterations = 20, check = TRUE, filter_gc = FALSE)
  m2 <- bench::mark(
    query_corpus = query_corpus(x, q_pred)$unit,
    which = which(tiers$tx == pw[1]),
    min_iterations = 20, check = TRUE, filter_gc = FALSE)
  m3 <- bench::mark(
    query_corpus = query_corpus(x, q_contains)$unit,
    in_table = unique(tok$tx[tok$mb %in% which(tiers$ge == "-NEG")]),
    min_iterations = 20, check = TRUE, filter_gc = FALSE)
  med <- function(m, i) as.numeric(m$median[i])
  list(records = records, words = length(tiers$tx), morphemes = length(tiers$mb), built = built,
       hits = length(query_corpus(x, q_pattern)$record),
       pattern = med(m1, 1), grepl = med(m1, 2), neighbours = med(m1, 3),
       pred = med(m2, 1), which = med(m2, 2), contains = med(m3, 1), in_table = med(m3, 2))
}

ms <- function(s) sprintf("%.2f ms", 1000 * s)
small <- run(50000L, 20261222)
big <- run(500000L, 20261223)

cat(sprintf("corpus: %d records, %d words, %d morphemes; tables built by the first query in %.2f s\n",
            small$records, small$words, small$morphemes, small$built))
cat(sprintf("pattern query (%d hits): %s; grepl %s (%.1fx); neighbours %s (%.1fx)\n", small$hits, ms(small$pattern),
            ms(small$grepl), small$grepl / small$pattern, ms(small$neighbours), small$neighbours / small$pattern))
cat(sprintf("predicate: %s; which() %s (query / which = %.2f)\n", ms(small$pred), ms(small$which), small$pred / small$which))
cat(sprintf("CONTAINS @mb: %s; %%in%% %s (query / %%in%% = %.2f)\n", ms(small$contains), ms(small$in_table),
            small$contains / small$in_table))
cat(sprintf("ten times the corpus (%d morphemes, tables built in %.2f s): pattern %s (%.1fx), predicate %s (%.1fx), CONTAINS %s (%.1fx)\n",
            big$morphemes, big$built, ms(big$pattern), big$pattern / small$pattern, ms(big$pred), big$pred / small$pred,
            ms(big$contains), big$contains / small$contains))
cat(sprintf("  at ten times: grepl / query %.1f, neighbours / query %.1f, query / which %.2f, query / %%in%% %.2f\n",
            big$grepl / big$pattern, big$neighbours / big$pattern, big$pred / big$which, big$contains / big$in_table))
