# The R wrapper of the query parser and the print of its syntax tree.

test_that("parse_query() returns the tree and prints it readably", {
  q <- balanced(parse_query("@tx{CONTAINS @mb{$ge == 'PL'} AND NOT $tx =~ '^a'}"))
  expect_s3_class(q, "corvane_query")
  expect_named(q, c("root", "objects", "annotations"))
  expect_s3_class(q$root, "node.DECL.QUERY")
  expect_identical(vapply(q$objects, attr, "", "level"), c("mb", "tx"))
  expect_identical(attr(q, "query"), "@tx{CONTAINS @mb{$ge == 'PL'} AND NOT $tx =~ '^a'}")
  expect_identical(format(q), c("@tx", "  AND", "    CONTAINS", "      @mb", "        $ge == 'PL'",
                                "    NOT", "      $tx =~ '^a'"))
  expect_output(print(q), "^<corvane_query> @tx\\{CONTAINS")

  p <- parse_query("@w{CONTAINS [@a * ANY 2:3 # !@b 2:* @c]}")
  expect_identical(format(p), c("@w", "  CONTAINS", "    pattern", "      @a", "      repeat 0 to any", "        ANY",
                                "      repeat 2 to 3", "        #", "      !@b", "      repeat 2 to any", "        @c"))
  # negations are pushed to the leaves
  expect_identical(format(parse_query("@w{NOT (CONTAINS @m OR $g == 'x')}")),
                   c("@w", "  AND", "    NOT", "      CONTAINS", "        @m", "    NOT", "      $g == 'x'"))
})

test_that("parse_query() checks its argument and passes the parser's errors on", {
  for (bad in list(c("@a", "@b"), NA_character_, 1, character())) {
    expect_match(error_of(parse_query(bad)), "^parse_query\\(\\): 'query' must be a single string")
  }
  msg <- error_of(parse_query("@w{}"))
  expect_match(msg, "Syntax error in: \n        @w{\n HERE-> }", fixed = TRUE)
  expect_match(error_of(parse_query("x")), "Variables are not supported in this version (variable x referenced)", fixed = TRUE)
})
