# parse(): query texts to syntax trees, and the exact errors and printed
# diagnostics for failing queries.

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
