# Objects changed by hand and odd arguments give classed errors that name
# the part, never an internal error or a silent wrong answer.

test_that("edited hits, a parse log with NA, a token table as a data frame are refused by name", {
  x <- demo_corpus()
  h <- query_corpus(x, "@tx{$tx == 'sapa.'}")
  cases <- list(
    list(within(h, unit <- 999L), "hit 1 names unit 999, outside its level's 15 units"),
    list(within(h, record <- 2L), "hit 1 names unit 3, which does not lie in its record 2"),
    list(within(h, level <- "zz"), "hit 1 names level 'zz'"),
    list(within(h, record <- NA_integer_), "hit 1 names record NA"),
    list(within(h, unit <- 3), "columns 'record' and 'unit' must be integer")
  )
  for (cs in cases) {
    hh <- cs[[1]]
    attributes(hh) <- c(attributes(hh)[c("names", "row.names", "class")], attributes(h)[c("query", "corpus", "summary")])
    expect_error(concordance(hh), cs[[2]], fixed = TRUE, class = "corvane_error_corpus")
  }
  y <- x
  attr(y, "parse.log")[2] <- NA
  expect_error(query_corpus(y, "@tx"), "its attribute \"parse.log\" holds NA (record 2)", fixed = TRUE, class = "corvane_error_corpus")
  z <- x
  z$tok.table <- as.data.frame(z$tok.table)
  for (f in list(function(v) print(v), function(v) v[1], function(v) head(v))) {
    expect_error(f(z), "its token table (element 2) must be a list of integer columns, not a data frame", fixed = TRUE,
                 class = "corvane_error_corpus")
  }
})

test_that("formats, queries and lines that are not what they must be are refused by name", {
  expect_error(toolbox_format(levels = new.env()), "'levels' must be a vector", class = "corvane_error_format")
  expect_error(toolbox_format(types = list(mb = sum)), "type", class = "corvane_error")
  bad <- "@tx{$tx == 'caf\xe9'}"
  expect_error(parse_query(bad), "'query' is not valid UTF-8 text", class = "corvane_error_query")
  expect_error(query_corpus(demo_corpus(), bad), "'query' is not valid UTF-8 text", class = "corvane_error_query")
  expect_error(read_toolbox(c("\\ref 1", "a\001b")), "the lines given are not text", class = "corvane_error_not_text")
})

test_that("vectors longer than the interface holds are refused before anything as long is made", {
  big <- 1:3e9  # a compact sequence: 24 GB once written out
  msg <- "has 3000000000 elements, more than the 2147483647 an integer vector of the interface holds"
  expect_error(format_seq(big), paste("^format_seq\\(\\): 'x'", msg), class = "corvane_error_argument")
  expect_error(fast_unique(big), paste("^fast_unique\\(\\): 'x'", msg), class = "corvane_error_argument")
  expect_error(fastsplit(big, big, 1L), paste("^fastsplit\\(\\): 'values'", msg), class = "corvane_error_argument")
  expect_error(match_nfa(list(big), list(list(list(1L, 1L))), 1L, 1L, list(1L)), "'sequences\\[\\[1\\]\\]' has 3000000000 elements",
               class = "corvane_error_argument")
})
