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
  e <- tryCatch(parse_query("x"), error = identity)
  expect_s3_class(e, "corvane_error_query")
  expect_match(conditionMessage(e), "Variables are not supported in this version (variable x referenced)", fixed = TRUE)
})

test_that("a query that does not parse gives one error: where, the line marked, what could stand there", {
  # query, line, column, what went wrong, some of the tokens expected there
  cases <- list(
    list("@w{}", 1, 4, "unexpected '}'", c("'$'", "CONTAINS", "NOT", "'('")),
    list("@w{", 1, 4, "the query ends where more is needed", c("'$'", "CONTAINS")),
    list("@w{ ", 1, 5, "the query ends where more is needed", "'$'"),
    list("", 1, 1, "the query is empty", "'@'"),
    list("   ", 1, 4, "the query is empty", "'@'"),
    list("@w @v", 1, 4, "unexpected '@'", c("'{'", "the end of the query")),
    list("@w{$a == 'x'", 1, 13, "the query ends where more is needed", c("AND", "OR", "'}'")),
    list("@w{CONTAINS [@m ]]}", 1, 18, "unexpected ']'", c("AND", "'}'")),
    list("@w{CONTAINS [2:x @m]}", 1, 16, "unexpected name 'x'", c("a number", "'*'")),
    # lexical errors: the lexer's own character, found by its rules
    list("@w{$a = 'x'}", 1, 7, "unexpected '='; compare with ==", "'=='"),
    list("@w{$a == 'x \\' y}", 1, 10, "the string opened here with ' is not closed", "a quoted string"),
    list("@w{$a == 'x' AND\n $b == %}", 2, 8, "unexpected character '%'", "a quoted string"),
    list("@w{$a == 'x\ny'}", 1, 10, "runs into a line break", character()),
    list("@w{$\u00e9 == 'x'}", 1, 5, "unexpected character '\u00e9'", "a name")
  )
  for (cs in cases) {
    out <- NULL
    console <- capture.output(type = "message", out <- capture.output(e <- tryCatch(parse_query(cs[[1]]), error = identity)))
    lab <- sprintf("query %s", encodeString(cs[[1]], quote = "'"))
    expect_identical(c(out, console), character(), label = lab)  # nothing printed
    expect_s3_class(e, "corvane_error_query")
    expect_identical(c(e$line, e$column), as.integer(c(cs[[2]], cs[[3]])), label = lab)
    msg <- conditionMessage(e)
    expect_match(msg, sprintf("^parse_query\\(\\): syntax error in the query at %s",
                              if (grepl("\n", cs[[1]])) sprintf("line %d, column %d", cs[[2]], cs[[3]]) else sprintf("column %d", cs[[3]])),
                 label = lab)
    expect_match(msg, cs[[4]], fixed = TRUE, label = lab)
    for (x in cs[[5]]) expect_true(x %in% e$expected, label = paste(lab, "expects", x))
    # the offending line, with the caret under the column
    line <- strsplit(cs[[1]], "\n")[[1]][cs[[2]]]
    if (is.na(line)) line <- ""
    expect_match(msg, paste0("\n  ", line, "\n  ", strrep(" ", cs[[3]] - 1L), "^"), fixed = TRUE, label = lab)
    expect_true(is.character(e$library_message) && nzchar(e$library_message), label = lab)
  }
  # the parser's and the lexer's own words stay in the condition
  e <- tryCatch(parse_query("@w{$a = 'x'}"), error = identity)
  expect_match(e$library_message, "^Unexpected end of string")
  expect_identical(e$console, "ERROR: unexpected character '='")
  expect_match(tryCatch(parse_query("@w{}"), error = identity)$library_message,
               "Syntax error in: \n        @w{\n HERE-> }", fixed = TRUE)
})
