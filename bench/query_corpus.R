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

here <- if (length(a <- grep("^--file=", commandArgs(FALSE), value = TRUE))) dirname(sub("^--file=", "", a[1])) else "bench"
source(file.path(here, "helpers", "generated-corpus.R"))


run <- function(records, seed) {
  x <- make_corpus(records, seed)
  # the baselines read plain character vectors (the fastest R gives them)
  tiers <- lapply(x$tiers, function(v) c(v, character()))
  tok <- x$tok.table
  pw <- pattern_words(x)
  q_pattern <- sprintf("@ref{CONTAINS [@tx{$tx == '%s'} @tx{$tx == '%s'}]}", pw[1], pw[2])
  q_regex <- sprintf("@ref{CONTAINS [@tx{$tx =~ '^%s$'} @tx{$tx =~ '^%s$'}]}", pw[1], pw[2])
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
  neighbours_re <- function() {
    a <- grepl(sprintf("^%s$", pw[1]), tiers$tx, perl = TRUE)
    b <- grepl(sprintf("^%s$", pw[2]), tiers$tx, perl = TRUE)
    n <- length(a)
    unique(word_rec[which(a[-n] & b[-1] & word_rec[-n] == word_rec[-1])])
  }
  for (q in c(q_regex)) query_corpus(x, q)
  m1 <- bench::mark(
    query_corpus = unique(query_corpus(x, q_pattern)$record),
    grepl = which(grepl(re, lines, perl = TRUE)),
    neighbours = neighbours(),
    min_iterations = 20, check = TRUE, filter_gc = FALSE)
  m4 <- bench::mark(
    query_corpus = unique(query_corpus(x, q_regex)$record),
    grepl = which(grepl(re, lines, perl = TRUE)),
    neighbours = neighbours_re(),
    min_iterations = 20, check = TRUE, filter_gc = FALSE)
  # the fixed cost of a call: the smallest query on this corpus
  m5 <- bench::mark(query_corpus(x, "@ref{$ft == 'none'}"), min_iterations = 50, check = FALSE, filter_gc = FALSE)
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
       hits = length(unique(query_corpus(x, q_pattern)$record)),
       pattern = med(m1, 1), grepl = med(m1, 2), neighbours = med(m1, 3),
       regex = med(m4, 1), grepl_re = med(m4, 2), neighbours_re = med(m4, 3), fixed = med(m5, 1),
       pred = med(m2, 1), which = med(m2, 2), contains = med(m3, 1), in_table = med(m3, 2))
}

ms <- function(s) sprintf("%.2f ms", 1000 * s)
small <- run(50000L, 20261222)
big <- run(500000L, 20261223)

cat(sprintf("corpus: %d records, %d words, %d morphemes; tables built by the first query in %.2f s\n",
            small$records, small$words, small$morphemes, small$built))
cat(sprintf("pattern query (%d hits): %s; grepl %s (%.1fx); neighbours %s (%.1fx)\n", small$hits, ms(small$pattern),
            ms(small$grepl), small$grepl / small$pattern, ms(small$neighbours), small$neighbours / small$pattern))
cat(sprintf("pattern with =~ predicates: %s; grepl %s (%.1fx); neighbours by grepl %s (%.1fx); against the faster %.1fx (target >= 4)\n",
            ms(small$regex), ms(small$grepl_re), small$grepl_re / small$regex, ms(small$neighbours_re),
            small$neighbours_re / small$regex, min(small$grepl_re, small$neighbours_re) / small$regex))
cat(sprintf("pattern with ==: against the faster of grepl and neighbours %.1fx (target >= 4)\n",
            min(small$grepl, small$neighbours) / small$pattern))
cat(sprintf("fixed cost of a call (a record predicate that finds nothing): %s (target < 0.5 ms)\n", ms(small$fixed)))
cat(sprintf("predicate: %s; which() %s (query / which = %.2f)\n", ms(small$pred), ms(small$which), small$pred / small$which))
cat(sprintf("CONTAINS @mb: %s; %%in%% %s (query / %%in%% = %.2f)\n", ms(small$contains), ms(small$in_table),
            small$contains / small$in_table))
cat(sprintf("ten times the corpus (%d morphemes, tables built in %.2f s): pattern %s (%.1fx), predicate %s (%.1fx), CONTAINS %s (%.1fx)\n",
            big$morphemes, big$built, ms(big$pattern), big$pattern / small$pattern, ms(big$pred), big$pred / small$pred,
            ms(big$contains), big$contains / small$contains))
cat(sprintf("  at ten times: grepl / query %.1f, neighbours / query %.1f, query / which %.2f, query / %%in%% %.2f\n",
            big$grepl / big$pattern, big$neighbours / big$pattern, big$pred / big$which, big$contains / big$in_table))
