# parse() and parse_query(): query texts to syntax trees, the exact errors
# and printed diagnostics for failing queries, the print of the tree, the
# node constructors, negation normal form and interning natively, the
# per-parse shortcuts against the plain constructors, and the bad-input
# table of parse.

run_parse <- function(q) call_entry("parse", q)

test_that("parse builds the syntax tree and both tables", {
  p1 <- pred(1); p2 <- pred(2); p3 <- pred(3); p4 <- pred(4)
  cases <- list(
    list("@w", parsed(1, list(ref("w")))),
    list("@w{$gloss == 'x'}", parsed(1, list(ref("w", p1)), list(ann("gloss", "==", "x")))),
    list("@w{NOT $a == 'x' OR $b =~ 'y' AND $c !~ 'z'}",
         parsed(1, list(ref("w", OR(NOT(p1), AND(p2, p3)))),
                list(ann("a", "==", "x"), ann("b", "=~", "y"), ann("c", "!~", "z")))),
    # precedence and grouping
    list("@w{NOT $a == '1' AND $b == '2' OR $c == '3' AND $d != '4'}",
         parsed(1, list(ref("w", OR(AND(NOT(p1), p2), AND(p3, p4)))),
                list(ann("a", "==", "1"), ann("b", "==", "2"), ann("c", "==", "3"), ann("d", "!=", "4")))),
    list("@w{$a == '1' OR $b == '2' OR $c == '3'}",
         parsed(1, list(ref("w", OR(OR(p1, p2), p3))), list(ann("a", "==", "1"), ann("b", "==", "2"), ann("c", "==", "3")))),
    list("@w{$a == '1' AND $b == '2' AND $c == '3'}",
         parsed(1, list(ref("w", AND(AND(p1, p2), p3))), list(ann("a", "==", "1"), ann("b", "==", "2"), ann("c", "==", "3")))),
    list("@w{$a == '1' AND (($b == '2' OR $c == '3'))}",
         parsed(1, list(ref("w", AND(p1, OR(p2, p3)))), list(ann("a", "==", "1"), ann("b", "==", "2"), ann("c", "==", "3")))),
    # negation normal form
    list("@w{NOT (CONTAINS @m OR CONTAINS @n)}",
         parsed(3, list(ref("m"), ref("n"), ref("w", AND(NOT(has_obj(1)), NOT(has_obj(2))))))),
    list("@w{NOT NOT $a == '1'}", parsed(1, list(ref("w", p1)), list(ann("a", "==", "1")))),
    list("@w{NOT NOT NOT $a == '1'}", parsed(1, list(ref("w", NOT(p1))), list(ann("a", "==", "1")))),
    list("@w{NOT ($a == '1' AND ($b == '2' OR NOT $c == '3'))}",
         parsed(1, list(ref("w", OR(NOT(p1), AND(NOT(p2), p3)))),
                list(ann("a", "==", "1"), ann("b", "==", "2"), ann("c", "==", "3")))),
    # interning: equal references, patterns and predicates share an index
    list("@w{CONTAINS @m AND CONTAINS @m}", parsed(2, list(ref("m"), ref("w", AND(has_obj(1), has_obj(1)))))),
    list("@a{CONTAINS @b{CONTAINS @a}}", parsed(3, list(ref("a"), ref("b", has_obj(1)), ref("a", has_obj(2))))),
    list("@w{CONTAINS [@a] OR CONTAINS [@a]}",
         parsed(3, list(ref("a"), pat(tm(1)), ref("w", OR(has_topo(2), has_topo(2)))))),
    list("@w{$a == 'x' OR $a == \"x\" OR $a == 'y' OR $a != 'x'}",
         parsed(1, list(ref("w", OR(OR(OR(p1, p1), p2), p3))),
                list(ann("a", "==", "x"), ann("a", "==", "y"), ann("a", "!=", "x")))),
    list("@w{CONTAINS @m{NOT ($a == '1' OR $b == '2')} AND CONTAINS @m{NOT $a == '1' AND NOT $b == '2'}}",
         parsed(2, list(ref("m", AND(NOT(p1), NOT(p2))), ref("w", AND(has_obj(1), has_obj(1)))),
                list(ann("a", "==", "1"), ann("b", "==", "2")))),
    list("@w{CONTAINS [@m{$a == '1'} !@m{$a == '1'} @n]}",
         parsed(4, list(ref("m", p1), ref("n"), pat(tm(1), tm_inv(1), tm(2)), ref("w", has_topo(3))),
                list(ann("a", "==", "1")))),
    # patterns and repeat ranges
    list("@w{CONTAINS [@a * ANY 2:3 # !@b 2:* @c 3 @d]}",
         parsed(6, list(ref("a"), ref("b"), ref("c"), ref("d"),
                        pat(tm(1), tm_rep(tm(-1), 0, NA), tm_rep(tm(-2), 2, 3), tm_inv(2),
                            tm_rep(tm(3), 2, NA), tm_rep(tm(4), 3, 3)),
                        ref("w", has_topo(5))))),
    list("@w{CONTAINS [2 3 @a 0:0 # 5:2 ANY 007:*ANY 1.5 # 2147483647 #]}",
         parsed(3, list(ref("a"),
                        pat(tm_rep(tm_rep(tm(1), 3, 3), 2, 2), tm_rep(tm(-2), 0, NA), tm_rep(tm(-1), 5, 2),
                            tm_rep(tm(-1), 7, NA), tm_rep(tm(-2), 1, 1), tm_rep(tm(-2), 2147483647, 2147483647)),
                        ref("w", has_topo(2))))),
    # keywords in any letter case
    list("@w{contains @m aNd Not $a == 'x' or CONTAINS [any]}",
         parsed(3, list(ref("m"), pat(tm(-1)), ref("w", OR(AND(has_obj(1), NOT(p1)), has_topo(2)))),
                list(ann("a", "==", "x")))),
    # string operands as written, whitespace of every kind between tokens
    list(r"(@w{$a == 'it\'s' OR $b == "a\\"b" OR $c == '' OR $d == 'say "hi"'})",
         parsed(1, list(ref("w", OR(OR(OR(p1, p2), p3), p4))),
                list(ann("a", "==", r"(it\'s)"), ann("b", "==", r"(a\\"b)"), ann("c", "==", ""), ann("d", "==", r"(say "hi")")))),
    list("@w{$a == 'p\\'q\\'} \n", parsed(1, list(ref("w", p1)), list(ann("a", "==", "p\\'q\\")))),
    list("\t@w {\n$a\t==\n'\u00e9' }\n", parsed(1, list(ref("w", p1)), list(ann("a", "==", "\u00e9")))),
    # identifiers that look like keywords are levels; only the first query counts
    list("@andx{CONTAINS @and.x OR CONTAINS @contain OR CONTAINS @or_}",
         parsed(4, list(ref("and.x"), ref("contain"), ref("or_"), ref("andx", OR(OR(has_obj(1), has_obj(2)), has_obj(3)))))),
    list(c("@w", "@v"), parsed(1, list(ref("w"))))
  )
  for (cs in cases) {
    expect_identical(run_parse(cs[[1]]), cs[[2]], label = encodeString(cs[[1]][1]))
  }
})

test_that("nodes carry the class first, then their attributes, and nothing else", {
  res <- run_parse("@w{$a == 'x' AND CONTAINS [2:3 @m]}")
  expect_null(attributes(res))
  expect_identical(names(attributes(res[[2]][[3]])), c("class", "level"))
  expect_identical(names(attributes(res[[3]][[1]])), c("class", "var", "op", "arg1"))
  expect_identical(names(attributes(res[[2]][[2]])), "class")
  expect_identical(names(attributes(res[[2]][[2]][[1]])), c("class", "range"))
  expect_identical(names(attributes(res[[1]])), "class")
})

test_that("nesting up to the parser's stack depth parses", {
  deep <- function(n) paste0("@w{", strrep("(", n), "$a == 'x'", strrep(")", n), "}")
  expect_identical(run_parse(deep(92)), parsed(1, list(ref("w", pred(1))), list(ann("a", "==", "x"))))
  nots <- function(n) paste0("@w{", strrep("NOT ", n), "$a == 'x'}")
  expect_identical(run_parse(nots(92))[[2]], list(ref("w", pred(1))))
  expect_identical(run_parse(nots(91))[[2]], list(ref("w", NOT(pred(1)))))
  contains <- paste0("@w{", strrep("CONTAINS @m{", 23), "$a == 'x'", strrep("}", 24))
  expect_length(run_parse(contains)[[2]], 24)
})

test_that("failing queries raise the exact error and print the exact diagnostic", {
  unexpected <- function(ch) paste0("ERROR: unexpected character '", ch, "'\n")
  eol <- "End of line reached before the token could be completed!\n"
  deep <- paste0("@w{", strrep("(", 93), "$a == 'x'", strrep(")", 93), "}")
  nots <- paste0("@w{", strrep("NOT ", 93), "$a == 'x'}")
  tail <- paste0("@w{", strrep("(", 97), "@v")
  var <- function(x) sprintf("Variables are not supported in this version (variable %s referenced)\n", x)
  # query, error message, printed on the error console, printed on standard output
  cases <- list(
    list("@w{}", syntax_msg("@w{", "}", "")),
    list("{", syntax_msg("", "{", "")),
    list("@w @v", syntax_msg("@w ", "@", "v")),
    list("", syntax_msg("", "", "")),
    list("   ", syntax_msg("", "   ", "")),
    list("@w{", syntax_msg("@w", "{", "")),
    list("@w{ ", syntax_msg("@w{", " ", "")),
    list("@w{$a == 'x'", syntax_msg("@w{$a == ", "'x'", "")),
    list("@w{$a == 'x'} junk", syntax_msg("@w{$a == 'x'} ", "junk", "")),
    list("@w{CONTAINS []}", syntax_msg("@w{CONTAINS [", "]", "}")),
    list("@w{$a == 'x' AND}", syntax_msg("@w{$a == 'x' AND", "}", "")),
    list("@w{CONTAINS [3:@a]}", syntax_msg("@w{CONTAINS [3:", "@", "a]}")),
    list("@w{$a == x}", syntax_msg("@w{$a == ", "x", "}")),
    list("@w{CONTAINS @m @n}", syntax_msg("@w{CONTAINS @m ", "@", "n}")),
    list("1.2.3", syntax_msg("", "1.2", ".3")),
    # a token that does not fit on the parser's stack: the nesting, at that
    # token (one past the depths that parse above)
    list(deep, depth_msg(93, paste0("@w{", strrep("(", 93), "$a == "), "'x'", paste0(strrep(")", 93), "}"))),
    list(nots, depth_msg(93, paste0("@w{", strrep("NOT ", 93), "$a == "), "'x'", "}")),
    list(tail, depth_msg(97, paste0("@w{", strrep("(", 96)), "(", "@v")),
    list(paste0("@w{", strrep("CONTAINS @m{", 24), "$a == 'x'", strrep("}", 25)),
         depth_msg(24, paste0("@w{", strrep("CONTAINS @m{", 24)), "$", paste0("a == 'x'", strrep("}", 25)))),
    # variables, before any syntax error in the next token
    list("x", var("x")),
    list("x y", var("x")),
    list("@w{CONTAINS x}", var("x")),
    list("@w{CONTAINS [@a !v2]}", var("v2")),
    list("@w{CONTAINS [y", var("y")),
    list(NA_character_, var("NA")),
    # lexical errors
    list("@w{$a = 'x'}", lexical_msg("@w{$a = 'x'}"), unexpected("=")),
    list("x =", lexical_msg("x ="), unexpected("=")),
    list("@w{$a == 'x}", lexical_msg("@w{$a == 'x}"), "", eol),
    list("@w{$a == 'x\\'}", lexical_msg("@w{$a == 'x\\'}"), "", eol),
    list("@w{$a == 'x\n'}", lexical_msg("@w{$a == 'x\n'}"), unexpected("'")),
    list("@w{$a == \"x\n\"}", lexical_msg("@w{$a == \"x\n\"}"), unexpected("\"")),
    list("@_w", lexical_msg("@_w"), unexpected("_")),
    list("@w{$a == 'x'} %", lexical_msg("@w{$a == 'x'} %"), unexpected("%")),
    list("@w\r", lexical_msg("@w\r"), unexpected("\r")),
    list("@w{CONTAINS [1.2.3 @a]}", lexical_msg("@w{CONTAINS [1.2.3 @a]}"), unexpected(".")),
    list("@w{CONTAINS [1. @a]}", lexical_msg("@w{CONTAINS [1. @a]}"), unexpected(".")),
    # repeat counts beyond a 32-bit integer
    list("@w{CONTAINS [2147483648 @a]}", "Repeat count 2147483648 is too large (at most 2147483647)\n"),
    list("@w{CONTAINS [1:99999999999.5 @a]}", "Repeat count 99999999999.5 is too large (at most 2147483647)\n")
  )
  for (cs in cases) {
    lbl <- encodeString(cs[[1]])
    got <- parse_printed(cs[[1]])
    expect_identical(got$error, cs[[2]], label = lbl)
    expect_identical(got$stderr, charToRaw(if (length(cs) >= 3) cs[[3]] else ""), label = paste(lbl, "stderr"))
    expect_identical(got$stdout, charToRaw(if (length(cs) >= 4) cs[[4]] else ""), label = paste(lbl, "stdout"))
  }
  # the unexpected byte is printed as it is, also above 0x7f
  got <- parse_printed("@w\u00e9")
  expect_identical(got$error, lexical_msg("@w\u00e9"))
  expect_identical(got$stderr, c(charToRaw("ERROR: unexpected character '"), as.raw(0xc3), charToRaw("'\n")))
})

test_that("parse refuses an argument that is not a non-empty character vector", {
  cases <- list(
    list(1, "parse(): 'query' must be a character vector, not double"),
    list(NULL, "parse(): 'query' must be a character vector, not NULL"),
    list(list("@w"), "parse(): 'query' must be a character vector, not list"),
    list(character(), "parse(): 'query' must have at least one element")
  )
  for (cs in cases) expect_identical(error_of(run_parse(cs[[1]])), cs[[2]])
})

test_that("a condition nested too deep for the C stack is an R error, not a crash", {
  # R's default protect stack stops such depths earlier; a larger one lets
  # the negation normal form and identical() reach the C stack's limit.
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "library(corvane)",
    "preds <- function(n) paste(rep(\"$a == 'x'\", n), collapse = ' AND ')",
    "for (q in c(paste0('@w{', preds(240000), '}'),",
    "            paste0('@w{CONTAINS @m{', preds(150000), '} OR CONTAINS @m{', preds(150000), '}}')))",
    "  cat(tryCatch({ .Call(corvane:::C_parse, q); 'parsed' }, error = function(e) conditionMessage(e)), '\\n')"
  ), script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--max-ppsize=500000", shQuote(script)),
                                  stdout = TRUE, stderr = TRUE,
                                  env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep)))))
  expect_null(attr(out, "status"))
  expect_length(out, 2)
  expect_match(out, "^(parsed|C stack usage +[0-9]+ is too close to the limit) *$")
})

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

test_that("a query of ten thousand OR terms prints, one line per term", {
  n <- 10000L
  q <- parse_query(paste0("@w{", paste(sprintf("$g == 'a%d'", seq_len(n)), collapse = " OR "), "}"))
  lines <- format(q)
  expect_length(lines, n + 2L)
  expect_identical(lines[c(1:3, n + 2L)], c("@w", "  OR", "    $g == 'a1'", sprintf("    $g == 'a%d'", n)))
  expect_output(print(q), "\\$g == 'a10000'")
  # a chain flattens only over the same operator, in order
  expect_identical(format(parse_query("@w{$a == '1' OR ($b == '2' OR $c == '3') AND $d == '4' OR $e == '5'}")),
                   c("@w", "  OR", "    $a == '1'", "    AND", "      OR", "        $b == '2'", "        $c == '3'",
                     "      $d == '4'", "    $e == '5'"))
})

test_that("a query too large for R's stacks says so", {
  q <- paste0("@w{", paste(rep("$g == 'a'", 1e5), collapse = " OR "), "}")
  expect_error(parse_query(q), "^parse_query\\(\\): the query is too large for the rewriting of its conditions",
               class = "corvane_error_query")
})

# The node constructors, negation normal form and interning, natively: the
# protect entries each call consumes and leaves, and object identity.

test_that("deMorgan_transform pushes negations to the leaves, keeping the leaves themselves", {
  p <- pred(1); q <- pred(2); r <- pred(3); o <- has_obj(4)
  cases <- list(
    list(NOT(NOT(p)), p),
    list(NOT(NOT(NOT(p))), NOT(p)),
    list(NOT(OR(p, q)), AND(NOT(p), NOT(q))),
    list(NOT(AND(p, OR(q, NOT(r)))), OR(NOT(p), AND(NOT(q), r))),
    list(OR(p, q), OR(p, q)),
    list(AND(NOT(NOT(p)), NOT(OR(q, o))), AND(p, AND(NOT(q), NOT(o)))),
    list(p, p),
    list(NULL, NULL),
    list(structure(list(NULL), class = "node.NOT"), NULL)
  )
  for (cs in cases) {
    res <- native("parser_demorgan", cs[[1]])
    expect_identical(res[[1]], cs[[2]], label = deparse1(cs[[1]]))
    expect_true(all(res[[2]]), label = paste(deparse1(cs[[1]]), names(res[[2]])[!res[[2]]]))
  }
})

test_that("install_node interns by identical(), keeping first indices", {
  a <- ann("a", "==", "x")
  a_reordered <- structure(list(), op = "==", class = "node.PREDICATE.ANNOTATION", arg1 = "x", var = "a")
  nodes <- list(a, ann("b", "==", "x"), a, a_reordered, ref("w"), ref("w", pred(1)), ref("w"), ann("a", "!=", "x"))
  res <- native("parser_install", nodes)
  expect_identical(res[[1]], c(1L, 2L, 1L, 1L, 3L, 4L, 3L, 5L))
  expect_identical(res[[2]], list(a, ann("b", "==", "x"), ref("w"), ref("w", pred(1)), ann("a", "!=", "x")))
  expect_true(all(res[[3]]))
  expect_identical(native("parser_install", list(ref("v")))[1:2], list(1L, list(ref("v"))))
})

test_that("corvane.so exports the query language's C interface and nothing internal", {
  syms <- exported_symbols()
  wanted <- c("parse", "scan", "ParseAlloc", "Parse", "ParseFree", "_alloc_proc", "_free_proc",
              paste0("constructNode_", c("and", "or", "not", "EVAL_PREDICATE", "EVAL_CONTAINS_OBJECT",
                                         "EVAL_CONTAINS_TOPO", "REFERENCE_OBJ", "REFERENCE_VAR",
                                         "PREDICATE_ANNOTATION", "TOPO_PATTERN", "TOPO_MATCH", "TOPO_MATCH_ANY",
                                         "TOPO_MATCH_BR", "TOPO_MATCH_INV", "DECL_QUERY", "DECL_EXPORTS",
                                         "DECL_BINDINGS")),
              "makeNode_TOPO_MATCH_REPEAT")
  expect_identical(setdiff(wanted, syms), character())
  expect_false(any(grepl("deMorgan|install_node|run_parse|NodeKit", syms)))
})

# parse() builds its nodes with per-parse shortcuts (shared class vectors,
# symbols installed once); the plain exported constructors are the
# reference.  Both must give identical trees, and identical errors, on
# generated queries.

gen_query <- function() {
  levels <- c("w", "m", "s")
  vars <- c("gloss", "pos", "tx")
  ops <- c("==", "!=", "=~", "!~")
  strs <- c("'PL'", "\"PL\"", "'N'", "''", "'a\\'b'")
  pick <- function(x) x[sample.int(length(x), 1)]
  ref <- function(d) {
    if (d > 2 || runif(1) < 0.5) paste("@", pick(levels)) else paste("@", pick(levels), "{", cond(d + 1), "}")
  }
  elem <- function(d) {
    switch(sample.int(8, 1),
      ref(d), paste("!", ref(d)), "ANY", "#",
      paste(sample(0:3, 1), elem(d + 1)),
      paste(sample(0:3, 1), ":", sample(0:4, 1), elem(d + 1)),
      paste(sample(0:3, 1), ": *", elem(d + 1)),
      paste("*", elem(d + 1)))
  }
  cond <- function(d) {
    k <- if (d > 3) sample.int(3, 1) else sample.int(7, 1)
    switch(k,
      paste("$", pick(vars), pick(ops), pick(strs)),
      paste("CONTAINS", ref(d)),
      paste("CONTAINS [", paste(replicate(sample.int(3, 1), elem(d)), collapse = " "), "]"),
      paste("NOT", cond(d + 1)),
      paste("(", cond(d + 1), ")"),
      paste(cond(d + 1), "AND", cond(d + 1)),
      paste(cond(d + 1), "OR", cond(d + 1)))
  }
  paste("@", pick(levels), "{", cond(0), "}")
}

outcome <- function(f) tryCatch(f(), error = function(e) conditionMessage(e))

test_that("the shortcuts build the same trees as the plain constructors", {
  set.seed(20261222)
  for (i in 1:300) {
    q <- gen_query()
    # every other query loses one token, for the error paths
    if (i %% 2 == 0) {
      tok <- strsplit(q, " ", fixed = TRUE)[[1]]
      q <- paste(tok[-sample.int(length(tok), 1)], collapse = " ")
    }
    fast <- outcome(function() call_entry("parse", q))
    plain <- outcome(function() native("parser_parse_plain", q))
    expect_identical(fast, plain, label = q)
  }
})

test_that("interning in large tables gives the same indices as the plain scan", {
  set.seed(7)
  vars <- c("gloss", "pos", "tx")
  ops <- c("==", "!=", "=~", "!~")
  strs <- c("'PL'", "\"PL\"", "'N'", "''", "'\u00e9'", "\"\u00e9\"", "'a\\'b'")
  term <- function() {
    p <- paste0("$", sample(vars, 1), " ", sample(ops, 1), " ", sample(strs, 1))
    switch(sample.int(4, 1), p, paste0("CONTAINS @", sample(c("m", "n"), 1), "{", p, "}"),
           paste0("CONTAINS [@m{", p, "} ", sample(c("ANY", "#", "2 @n"), 1), "]"), paste("NOT", p))
  }
  for (i in 1:40) {
    q <- paste0("@w{", paste(replicate(sample(10:80, 1), term()), collapse = sample(c(" AND ", " OR "), 1)), "}")
    fast <- call_entry("parse", q)
    expect_identical(fast, native("parser_parse_plain", q), label = q)
  }
  expect_gt(length(fast[[3]]), 8)
})

test_that("long patterns and tables built in chunks equal the plain growth", {
  # more elements and entries than one chunk holds, nested patterns among
  # them, and repeats that interning must find
  set.seed(11)
  elem <- function(i) {
    switch(sample.int(4, 1),
      sprintf("@w{$g == 'v%d'}", i),
      sprintf("@w{CONTAINS [@m{$g == 'm%d'} ANY @m{$g == 'm%d'}]}", i, i %% 7),
      sprintf("@w{$g == 'v%d'}", i %% 50),
      "ANY")
  }
  q <- paste0("@s{CONTAINS [", paste(vapply(seq_len(2500), elem, ""), collapse = " "), "]}")
  fast <- call_entry("parse", q)
  expect_identical(fast, native("parser_parse_plain", q))
  expect_gt(length(fast[[2]]), 1024)
  expect_gt(length(fast[[3]]), 1024)
})

cases_parse <- hardening_table("parse",
  .setup = quote({
    q <- function(text) ep("parse", text)
    nest <- function(n, open, close, inner) paste0(strrep(open, n), inner, strrep(close, n))
  }),
  # (a character value is a query, whose errors are the query's own)
  sweep_args("parse", alist("@w"), bad = generic_bad[!names(generic_bad) %in% c('"a"', "NA_character_")]),
  # valid queries: every rule, every constructor
  hcase("object reference", q("@w"),
        value = list(structure(1L, class = "node.DECL.QUERY"), list(structure(list(NULL),
          class = "node.REFERENCE.OBJ", level = "w")), NULL, NULL)),
  hcase("variable reference", q("w"), error = TRUE),
  hcase("annotation ==", q('@w{$gloss == "PL"}'),
        value = list(structure(1L, class = "node.DECL.QUERY"), list(structure(list(structure(1L,
          class = "node.EVAL.PREDICATE")), class = "node.REFERENCE.OBJ", level = "w")),
          list(structure(list(), class = "node.PREDICATE.ANNOTATION", var = "gloss", op = "==",
          arg1 = "PL")), NULL)),
  hcase("!= and =~ under AND", q('@w{$a != "x" AND $b =~ "^y"}'),
        value = list(structure(1L, class = "node.DECL.QUERY"), list(structure(list(structure(list(structure(1L,
          class = "node.EVAL.PREDICATE"), structure(2L, class = "node.EVAL.PREDICATE")),
          class = "node.AND")), class = "node.REFERENCE.OBJ", level = "w")), list(structure(list(),
          class = "node.PREDICATE.ANNOTATION", var = "a", op = "!=", arg1 = "x"), structure(list(),
          class = "node.PREDICATE.ANNOTATION", var = "b", op = "=~", arg1 = "^y")), NULL)),
  hcase("!~ and NOT under OR", q('@w{$a !~ "x" OR NOT $b == "y"}'),
        value = list(structure(1L, class = "node.DECL.QUERY"), list(structure(list(structure(list(structure(1L,
          class = "node.EVAL.PREDICATE"), structure(list(structure(2L, class = "node.EVAL.PREDICATE")),
          class = "node.NOT")), class = "node.OR")), class = "node.REFERENCE.OBJ", level = "w")),
          list(structure(list(), class = "node.PREDICATE.ANNOTATION", var = "a", op = "!~",
          arg1 = "x"), structure(list(), class = "node.PREDICATE.ANNOTATION", var = "b", op = "==",
          arg1 = "y")), NULL)),
  hcase("brackets", q('@w{($a == "x")}'),
        value = list(structure(1L, class = "node.DECL.QUERY"), list(structure(list(structure(1L,
          class = "node.EVAL.PREDICATE")), class = "node.REFERENCE.OBJ", level = "w")),
          list(structure(list(), class = "node.PREDICATE.ANNOTATION", var = "a", op = "==",
          arg1 = "x")), NULL)),
  hcase("negations pushed down", q('@w{NOT ($a == "x" AND NOT ($b == "y" OR NOT NOT $c == "z"))}'),
        value = list(structure(1L, class = "node.DECL.QUERY"),
          list(structure(list(structure(list(structure(list(structure(1L,
          class = "node.EVAL.PREDICATE")), class = "node.NOT"), structure(list(structure(2L,
          class = "node.EVAL.PREDICATE"), structure(3L, class = "node.EVAL.PREDICATE")),
          class = "node.OR")), class = "node.OR")), class = "node.REFERENCE.OBJ", level = "w")),
          list(structure(list(), class = "node.PREDICATE.ANNOTATION", var = "a", op = "==",
          arg1 = "x"), structure(list(), class = "node.PREDICATE.ANNOTATION", var = "b", op = "==",
          arg1 = "y"),     structure(list(), class = "node.PREDICATE.ANNOTATION", var = "c", op = "==",
          arg1 = "z")), NULL)),
  hcase("contains an object", q("@w{CONTAINS @m}"),
        value = list(structure(2L, class = "node.DECL.QUERY"), list(structure(list(NULL),
          class = "node.REFERENCE.OBJ", level = "m"), structure(list(structure(1L,
          class = "node.EVAL.CONTAINS.OBJECT")), class = "node.REFERENCE.OBJ", level = "w")), NULL,
          NULL)),
  hcase("contains a variable", q("@w{CONTAINS m}"), error = TRUE),
  hcase("nested conditions", q('@s{CONTAINS @w{CONTAINS @m{$g == "PL"}} AND $t == "q"}'),
        value = list(structure(3L, class = "node.DECL.QUERY"), list(structure(list(structure(1L,
          class = "node.EVAL.PREDICATE")), class = "node.REFERENCE.OBJ", level = "m"),
          structure(list(structure(1L, class = "node.EVAL.CONTAINS.OBJECT")),
          class = "node.REFERENCE.OBJ", level = "w"), structure(list(structure(list(structure(2L,
          class = "node.EVAL.CONTAINS.OBJECT"), structure(2L, class = "node.EVAL.PREDICATE")),
          class = "node.AND")), class = "node.REFERENCE.OBJ", level = "s")), list(structure(list(),
          class = "node.PREDICATE.ANNOTATION", var = "g", op = "==", arg1 = "PL"),
              structure(list(), class = "node.PREDICATE.ANNOTATION", var = "t", op = "==",
          arg1 = "q")), NULL)),
  hcase("pattern of every element", q('@w{CONTAINS [@m ANY # !@x !@y{$a == "b"} 2:3 @m 1:* ANY 2 # * @m 0:0 ANY]}'),
        value = list(structure(5L, class = "node.DECL.QUERY"), list(structure(list(NULL),
          class = "node.REFERENCE.OBJ", level = "m"), structure(list(NULL),
          class = "node.REFERENCE.OBJ", level = "x"), structure(list(structure(1L,
          class = "node.EVAL.PREDICATE")), class = "node.REFERENCE.OBJ", level = "y"),
          structure(list(structure(1L, class = "node.TOPO.MATCH"), structure(-1L,
          class = "node.TOPO.MATCH"), structure(-2L, class = "node.TOPO.MATCH"), structure(2L,
          class = "node.TOPO.MATCH.INV"), structure(3L, class = "node.TOPO.MATCH.INV"),
              structure(list(structure(1L, class = "node.TOPO.MATCH")),
          class = "node.TOPO.MATCH.REPEAT", range = 2:3), structure(list(structure(-1L,
          class = "node.TOPO.MATCH")), class = "node.TOPO.MATCH.REPEAT", range = c(1L, NA)),
          structure(list(structure(-2L, class = "node.TOPO.MATCH")), class = "node.TOPO.MATCH.REPEAT",
          range = c(2L, 2L)), structure(list(structure(1L, class = "node.TOPO.MATCH")),
          class = "node.TOPO.MATCH.REPEAT", range = c(0L, NA)), structure(list(structure(-1L,
          class = "node.TOPO.MATCH")), class = "node.TOPO.MATCH.REPEAT", range = c(0L,     NA))),
          class = "node.TOPO.PATTERN"), structure(list(structure(4L,
          class = "node.EVAL.CONTAINS.TOPO")), class = "node.REFERENCE.OBJ", level = "w")),
          list(structure(list(), class = "node.PREDICATE.ANNOTATION", var = "a", op = "==",
          arg1 = "b")), NULL)),
  hcase("same annotation twice", q('@w{$a == "x" AND $a == "x" OR CONTAINS [@m @m]}'),
        value = list(structure(3L, class = "node.DECL.QUERY"), list(structure(list(NULL),
          class = "node.REFERENCE.OBJ", level = "m"), structure(list(structure(1L,
          class = "node.TOPO.MATCH"), structure(1L, class = "node.TOPO.MATCH")),
          class = "node.TOPO.PATTERN"), structure(list(structure(list(structure(list(structure(1L,
          class = "node.EVAL.PREDICATE"), structure(1L, class = "node.EVAL.PREDICATE")),
          class = "node.AND"), structure(2L, class = "node.EVAL.CONTAINS.TOPO")), class = "node.OR")),
          class = "node.REFERENCE.OBJ", level = "w")),     list(structure(list(),
          class = "node.PREDICATE.ANNOTATION", var = "a", op = "==", arg1 = "x")), NULL)),
  hcase("escapes and blanks", q(' \t@w {  $a== "q\\"uo\\\\te"\n}  '),
        value = list(structure(1L, class = "node.DECL.QUERY"), list(structure(list(structure(1L,
          class = "node.EVAL.PREDICATE")), class = "node.REFERENCE.OBJ", level = "w")),
          list(structure(list(), class = "node.PREDICATE.ANNOTATION", var = "a", op = "==",
          arg1 = "q\\\"uo\\\\te")), NULL)),
  hcase("NA query reads as text", q(NA_character_), error = "variable NA"),
  hcase("further elements ignored", q(c("@w", "@@@", NA)),
        value = list(structure(1L, class = "node.DECL.QUERY"), list(structure(list(NULL),
          class = "node.REFERENCE.OBJ", level = "w")), NULL, NULL)),
  hcase("UTF-8 identifier and string", q('@w\u00e4{$g == "\u00e4\u0301"}')),
  # lexical and syntax errors
  hcase("empty query", q(""), error = TRUE),
  hcase("blanks only", q("   "), error = TRUE),
  hcase("at sign alone", q("@"), error = TRUE),
  hcase("open brace at the end", q("@w{"), error = TRUE),
  hcase("missing string", q("@w{$a == }"), error = TRUE),
  hcase("unterminated string", q('@w{$a == "x}'), error = TRUE),
  hcase("string ending in a backslash", q('@w{$a == "x\\'), error = TRUE),
  hcase("lone operator characters", q("@w{$a = \"x\"}"), error = TRUE),
  hcase("unknown character", q("@w%"), error = TRUE),
  hcase("control characters", q("@w\001\002{\033}"), error = TRUE),
  hcase("invalid UTF-8", q(bytes(0x40, 0x77, 0xff, 0xfe)), error = TRUE),
  hcase("invalid UTF-8 in a string", q(paste0('@w{$a == "', bytes(0xc3), '"}'))),
  hcase("trailing tokens", q("@w @w"), error = TRUE),
  hcase("closing brace first", q("}@w{"), error = TRUE),
  hcase("empty pattern", q("@w{CONTAINS []}"), error = TRUE),
  hcase("unclosed pattern", q("@w{CONTAINS [ANY"), error = TRUE),
  hcase("repeat without element", q("@w{CONTAINS [2:3]}"), error = TRUE),
  hcase("repeat count too large", q("@w{CONTAINS [99999999999:3 ANY]}"), error = TRUE),
  hcase("repeat maximum too large", q("@w{CONTAINS [2:4294967297 ANY]}"), error = TRUE),
  hcase("repeat count INT_MAX", q("@w{CONTAINS [2147483647:* ANY]}")),
  hcase("number with many leading zeros", q(paste0("@w{CONTAINS [", strrep("0", 1e4), "2 ANY]}"))),
  hcase("keyword prefixes", q("@w{CONTAIN @x}"), error = TRUE),
  hcase("AND at the end", q('@w{$a == "x" AND}'), error = TRUE),
  hcase("NOT alone", q("@w{NOT}"), error = TRUE),
  # nesting and size
  hcase("brackets 40 deep", q(paste0("@w{", nest(40, "(", ")", '$a == "x"'), "}"))),
  hcase("brackets 1000 deep", q(paste0("@w{", nest(1000, "(", ")", '$a == "x"'), "}")), error = TRUE),
  hcase("1e5 open brackets", q(paste0("@w{", strrep("(", 1e5))), error = TRUE),
  hcase("NOT 1e5 times", q(paste0("@w{", strrep("NOT ", 1e5), '$a == "x"}'))),
  hcase("contains 200 deep", q(paste0(strrep("@w{CONTAINS ", 200), "@m", strrep("}", 200)))),
  hcase("long identifier", identical(q(paste0("@", long_string(1e6))),
                                     list(structure(1L, class = "node.DECL.QUERY"),
                                          list(structure(list(NULL), class = "node.REFERENCE.OBJ", level = long_string(1e6))), NULL, NULL)),
        value = TRUE, heavy = TRUE),
  hcase("long string literal", identical(q(paste0('@w{$a == "', long_string(1e6), '"}')),
                                         list(structure(1L, class = "node.DECL.QUERY"),
                                              list(structure(list(structure(1L, class = "node.EVAL.PREDICATE")), class = "node.REFERENCE.OBJ",
                                                             level = "w")),
                                              list(structure(list(), class = "node.PREDICATE.ANNOTATION", var = "a", op = "==",
                                                             arg1 = long_string(1e6))), NULL)),
        value = TRUE, heavy = TRUE),
  hcase("long unterminated string", q(paste0('@w{$a == "', long_string(1e6))), error = TRUE, heavy = TRUE),
  hcase("syntax error after a long prefix", q(paste0("@w{", strrep('$a == "x" AND ', 1e4), "}")), error = TRUE,
        heavy = TRUE),
  hcase("long pattern", identical(q(paste0("@w{CONTAINS [", strrep("ANY # @m ", 2000), "]}")),
                                  list(structure(3L, class = "node.DECL.QUERY"),
                                       list(structure(list(NULL), class = "node.REFERENCE.OBJ", level = "m"),
                                            structure(lapply(rep(c(-1L, -2L, 1L), 2000), structure, class = "node.TOPO.MATCH"),
                                                      class = "node.TOPO.PATTERN"),
                                            structure(list(structure(2L, class = "node.EVAL.CONTAINS.TOPO")), class = "node.REFERENCE.OBJ",
                                                      level = "w")), NULL, NULL)),
        value = TRUE, heavy = TRUE),
  hcase("many distinct annotations", local({
    p <- q(paste0("@w{", paste0("$a == \"", 1:2000, "\"", collapse = " OR "), "}"))
    # a left-deep chain of OR over the predicates 1 to 2000, one annotation each
    chain <- structure(1L, class = "node.EVAL.PREDICATE")
    for (i in 2:2000) chain <- structure(list(chain, structure(i, class = "node.EVAL.PREDICATE")), class = "node.OR")
    identical(p, list(structure(1L, class = "node.DECL.QUERY"),
                      list(structure(list(chain), class = "node.REFERENCE.OBJ", level = "w")),
                      lapply(as.character(1:2000), function(v)
                        structure(list(), class = "node.PREDICATE.ANNOTATION", var = "a", op = "==", arg1 = v)), NULL))
  }), value = TRUE, heavy = TRUE),
  hcase("many distinct objects", local({
    p <- q(paste0("@w{", paste0("CONTAINS @m", 1:2000, collapse = " AND "), "}"))
    # the objects m1 to m2000, then w with a left-deep chain of AND over them
    chain <- structure(1L, class = "node.EVAL.CONTAINS.OBJECT")
    for (i in 2:2000) chain <- structure(list(chain, structure(i, class = "node.EVAL.CONTAINS.OBJECT")), class = "node.AND")
    identical(p, list(structure(2001L, class = "node.DECL.QUERY"),
                      c(lapply(paste0("m", 1:2000), function(l) structure(list(NULL), class = "node.REFERENCE.OBJ", level = l)),
                        list(structure(list(chain), class = "node.REFERENCE.OBJ", level = "w"))), NULL, NULL))
  }), value = TRUE, heavy = TRUE)
)

test_that("parse survives bad input", {
  check_hardening_table(cases_parse)
})
