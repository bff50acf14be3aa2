# query_corpus() against the plain reference evaluator (helper-search.R) on
# generated corpora and generated queries: every node class, repeats,
# negation, #, nested CONTAINS, missing annotations and both spellings of
# accented letters.

test_that("query_corpus() answers generated queries as the reference evaluator does", {
  skip_if_not_installed("stringi")
  n_failed <- 0L
  for (s in 1:25) {
    x <- gen_corpus(s)
    n_failed <- n_failed + sum(parse_log(x)$status == "failure")
    for (j in 1:12) {
      q <- gen_query(s * 100L + j)
      expect_identical(unique(query_corpus(x, q)$unit), ref_query(x, q), label = sprintf("corpus %d, query %s", s, q))
    }
  }
  expect_gt(n_failed, 0L)  # records that failed took part in the corpora
})
