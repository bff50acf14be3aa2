# _fast_combine_corpus: the corpus layout, tier and column rules, and the
# bad-input table.

combine <- function(...) call_entry("_fast_combine_corpus", ...)

corpus <- function(tiers, table, ...) {
  structure(list(tiers = tiers, tok.table = table), format.descriptor = "fd", parse.log = "log",
            source.header = "hdr", class = "language.corpus", ...)
}

ca <- corpus(list(word = c("a1", "a2", "a3"), gloss = c("A1", "A2"), word = c("dup", "dup"), nul = NULL),
             structure(list(id = c(1L, NA, 3L), ref = 7:8), extra = "dropped"))
cb <- corpus(list(morph = c("m1", "m2", "m3"), word = c("b1", "b2")),
             list(ref = c(1L, NA), id = c(10L, NA, -5L), other = 0L))

test_that("_fast_combine_corpus joins tiers and shifted columns into a corpus object", {
  res <- combine(ca, cb, c("word", "gloss", "morph", "none", "word", "nul"), c("id", "ref"), c(100L, 0L),
                 c(2L, 2L, 1L, 2L, 0L, 1L), "ignored", c(2L, 1L, 2L, 0L, 1L, 2L), list(fd = 1), "plog", NULL)
  expected <- list(
    tiers = list(word = c("a1", "a2", "b1", "b2"),   # A's count cuts the tier; first occurrence wins
                 gloss = c("A1", "A2", NA),          # only A has it
                 morph = c(NA, "m1", "m2"),          # only B has it
                 none = c(NA_character_, NA),        # neither has it
                 word = "b1",                        # a count of 0 for A
                 nul = rep(NA_character_, 3)),       # a NULL element is no tier
    tok.table = list(id = c(1L, NA, 3L, 110L, NA, 95L),  # A never shifted, B's NA stays
                     ref = c(7L, 8L, 1L, NA)))       # offset 0 copies B
  attr(expected, "format.descriptor") <- list(fd = 1)
  attr(expected, "parse.log") <- "plog"
  class(expected) <- "language.corpus"
  expect_identical(res, expected)
  expect_identical(names(attributes(res)), c("names", "format.descriptor", "parse.log", "class"))
  expect_identical(names(attributes(res$tiers)), "names")
  expect_identical(names(attributes(res$tok.table)), "names")
  # all three attributes, in order
  res <- combine(ca, cb, character(), character(), integer(), integer(), NULL, integer(), 1, 2, 3)
  expect_identical(names(attributes(res)), c("names", "format.descriptor", "parse.log", "source.header", "class"))
  expect_identical(unclass(res)[1:2], list(tiers = setNames(list(), character()),
                                          tok.table = setNames(list(), character())))
})

test_that("_fast_combine_corpus finds tiers by the identity of their names", {
  utf8 <- enc2utf8("\u00e4")
  latin1 <- iconv(utf8, "UTF-8", "latin1")
  a <- corpus(setNames(list(c("x", "y")), utf8), list())
  res <- combine(a, a, c(utf8, latin1), character(), integer(), c(1L, 1L), NULL, c(1L, 1L), NULL, NULL, NULL)
  expect_identical(unname(res$tiers), list(c("x", "x"), c(NA_character_, NA_character_)))
})

test_that("_fast_combine_corpus refuses input outside its contract", {
  ok <- list(ca, cb, c("word", "gloss"), "id", 1L, c(1L, 1L), NULL, c(1L, 0L), NULL, NULL, NULL)
  # argument positions: 1 a, 2 b, 3 tier names, 4 column names, 5 offsets, 6 counts A, 8 counts B
  cb_big <- corpus(list(), list(id = c(3948L, 1L)))
  cases <- list(
    list(list(`1` = 1), "'a' must be a corpus object (a list), not double"),
    list(list(`2` = list(list())), "'b' must hold its tiers and tok.table as elements 1 and 2, but has 1 element(s)"),
    list(list(`1` = list("x", list())), "the tiers of 'a' (element 1) must be a list, not character"),
    list(list(`2` = list(list(), 1:3)), "the tok.table of 'b' (element 2) must be a list, not integer"),
    list(list(`1` = list(list("x"), list())), "the tiers of 'a' (element 1) carry no names"),
    list(list(`2` = list(list(), list(1L))), "the tok.table of 'b' (element 2) carry no names"),
    list(list(`3` = 1:2), "'tier_names' must be a character vector, not integer"),
    list(list(`4` = NULL), "'column_names' must be a character vector, not NULL"),
    list(list(`5` = 1), "'column_offsets' must be an integer vector, not double"),
    list(list(`5` = integer()), "'column_offsets' must hold one offset per column name (1), not 0"),
    list(list(`5` = NA_integer_), "'column_offsets' is NA for column \"id\""),
    list(list(`6` = 1L), "'counts_a' must hold one count per tier name (2), not 1"),
    list(list(`8` = c(1, 0)), "'counts_b' must be an integer vector, not double"),
    list(list(`6` = c(1L, NA)), "'counts_a' is NA for tier \"gloss\""),
    list(list(`8` = c(-1L, 0L)), "'counts_b' is negative (-1) for tier \"word\""),
    list(list(`6` = c(4L, 1L)), "'counts_a' asks for 4 entries of tier \"word\", but 'a' holds only 3"),
    list(list(`3` = "morph", `6` = 0L, `8` = 4L), "'counts_b' asks for 4 entries of tier \"morph\", but 'b' holds only 3"),
    list(list(`1` = corpus(list(word = 1:3), list(id = 1L))), "tier \"word\" of 'a' must be a character vector, not integer"),
    list(list(`4` = "other"), "column \"other\" is missing from the tok.table of 'a'"),
    list(list(`4` = c("id", "gloss"), `5` = c(0L, 0L)), "column \"gloss\" is missing from the tok.table of 'a'"),
    list(list(`2` = corpus(list(), list(id = c(1, 2)))), "column \"id\" of 'b' must be an integer vector, not double"),
    list(list(`2` = cb_big, `5` = 2147483600L),
         "shifting column \"id\" of 'b' by 2147483600 overflows a 32-bit integer (value 3948 at index 1)"),
    list(list(`2` = corpus(list(), list(id = c(5L, -2147483647L))), `5` = -1L),
         "shifting column \"id\" of 'b' by -1 overflows a 32-bit integer (value -2147483647 at index 2)")
  )
  for (cs in cases) {
    args <- ok
    for (pos in names(cs[[1]])) args[as.integer(pos)] <- list(cs[[1]][[pos]])
    expect_identical(error_of(do.call(combine, args)), paste0("_fast_combine_corpus(): ", cs[[2]]), label = cs[[2]])
  }
  expect_identical(do.call(combine, ok)$tiers, list(word = c("a1", "b1"), gloss = "A1"))
})
