# set_annotation(): entries set at the units a query finds, what reaches
# the file written back, and its bad-input table.

test_that("set_annotation sets entries found by a query and write_toolbox lays out just those records", {
  path <- demo_path()
  x <- read_toolbox(path, demo_format())
  hits <- query_corpus(x, '@mb{$ge == "-PST"}')
  y <- set_annotation(x, hits, "ge", "-PAST")
  expect_identical(sum(y$tiers$ge == "-PAST"), 3L)
  expect_identical(y$tiers$ge[y$tiers$ge != "-PAST"], x$tiers$ge[x$tiers$ge != "-PST"])
  expect_identical(which(corvane:::edited_records(y)), c(1L, 3L, 4L))
  out <- tempfile(fileext = ".txt")
  write_toolbox(y, out, overwrite = TRUE)
  by_record <- function(f) {
    l <- readLines(f, encoding = "UTF-8")
    split(l, cumsum(startsWith(l, "\\ref ")))
  }
  before <- by_record(path)
  after <- by_record(out)
  same <- mapply(identical, before, after)
  expect_identical(unname(which(!same)), c(2L, 4L, 5L))  # the header comes first
  expect_false(any(grepl("-PST", unlist(after), fixed = TRUE)))
  again <- read_toolbox(out, demo_format())
  expect_identical(again$tiers, y$tiers)
  expect_identical(parse_log(again)$status, parse_log(x)$status)
  # rows of a unit table of a coarser level set every token under them, counted
  words <- as.data.frame(x, level = "tx")
  expect_message(z <- set_annotation(x, words[words$tx == "kelo-mi", ], "ps", "X"),
                 "set 4 \\\\ps entries under 2 units of \\\\tx", class = "corvane_message_set")
  expect_identical(sum(z$tiers$ps == "X"), 4L)
  # per-record tiers by rows of the record table; blanks are fine there
  recs <- as.data.frame(x, level = "record")
  w <- set_annotation(x, recs[2, ], "ft", "It was the child who came, running.")
  expect_identical(w$tiers$ft[2], "It was the child who came, running.")
  write_toolbox(w, out, overwrite = TRUE)
  expect_identical(read_toolbox(out, demo_format())$tiers$ft, w$tiers$ft)
})

cases_set_annotation <- hardening_table("set_annotation", .setup = share_setup,
  hcase("valid", set_annotation(demo, hits, "tx", "kelo-mi")$tiers$tx[2], value = "kelo-mi"),
  share_bad_corpus(quote(set_annotation(demo, hits, "tx", "x")), "set_annotation\\(\\)"),
  hcase("at a list", set_annotation(demo, list(1), "ge", "x"), error = "^set_annotation\\(\\): 'at' must be rows of a unit table"),
  hcase("at NULL", set_annotation(demo, NULL, "ge", "x"), error = "^set_annotation\\(\\): 'at' must be rows of a unit table"),
  hcase("unit NA", set_annotation(demo, { h <- hits; h$unit <- NA_integer_; h }, "tx", "x"),
        error = "^set_annotation\\(\\): 'at' must hold whole unit numbers"),
  hcase("unit beyond", set_annotation(demo, { h <- hits; h$unit <- 999L; h }, "tx", "x"),
        error = "^set_annotation\\(\\): 'at' names unit 999"),
  hcase("unit text", set_annotation(demo, { h <- hits; h$unit <- "2"; h }, "tx", "x"),
        error = "^set_annotation\\(\\): 'at' must hold whole unit numbers"),
  hcase("hits of an unknown level", set_annotation(demo, { h <- hits; h$level <- "zz"; h }, "tx", "x"),
        error = "^set_annotation\\(\\): 'at' holds hits of level 'zz'"),
  hcase("tier unknown", set_annotation(demo, hits, "zz", "x"), error = "^set_annotation\\(\\): 'tier' names tier 'zz'"),
  hcase("tier NA", set_annotation(demo, hits, NA_character_, "x"), error = "^set_annotation\\(\\): 'tier' must be a single string"),
  hcase("tier coarser", set_annotation(demo, as.data.frame(demo, level = "mb")[1, ], "tx", "x"), error = "^set_annotation\\(\\): tier 'tx' lies on a coarser level"),
  hcase("value a number", set_annotation(demo, hits, "tx", 1), error = "^set_annotation\\(\\): 'value' must be a character vector"),
  hcase("value empty", set_annotation(demo, hits, "tx", character()), error = "^set_annotation\\(\\): 'value' is empty"),
  hcase("value too long", set_annotation(demo, hits, "tx", c("a", "b")), error = "^set_annotation\\(\\): 'value' has 2 entries for 1"),
  hcase("value with a blank", set_annotation(demo, hits, "tx", "a b"),
        error = "^set_annotation\\(\\): the value 'a b' for tier 'tx' of record 'demo.001' holds a blank inside a token"),
  hcase("value empty token", set_annotation(demo, hits, "tx", ""), error = "holds an empty token"),
  hcase("value NA token", set_annotation(demo, hits, "tx", NA_character_), error = "the value NA for tier 'tx' of record 'demo.001' holds an empty token"),
  hcase("value a tab", set_annotation(demo, hits, "tx", "a\tb"), error = "holds a blank inside a token"),
  hcase("value a line break", set_annotation(demo, as.data.frame(demo, level = "record")[1, ], "ft", "a\nb"), error = "holds a line break"),
  hcase("value a marker", set_annotation(demo, as.data.frame(demo, level = "record")[1, ], "ft", "\\ref 9"), error = "holds a leading backslash"),
  hcase("failed record", set_annotation(demo, as.data.frame(demo, level = "record")[5, ], "ft", "x"),
        error = "^set_annotation\\(\\): record 'demo.005' is not aligned \\(failure\\)")
)

test_that("set_annotation() survives bad input", {
  check_hardening_table(cases_set_annotation)
})
