# set_annotation(): entries set at the units a query finds, what reaches
# the file written back (an edited record keeps its own lines: only the
# line groups that hold an edited token change, within them only what the
# new widths force), and its bad-input table.

edits_fixture <- function() testthat::test_path("fixtures", "edits", "groups.txt")
edits_format <- function() toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft"))
read_quietly <- function(...) suppressWarnings(suppressMessages(read_toolbox(...)))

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

test_that("an edited record keeps its lines: only the edited groups change, and in them only what the new widths force", {
  path <- edits_fixture()
  x <- read_quietly(path, edits_format())
  u <- as.data.frame(x, level = "mb")
  y <- set_annotation(x, u[u$ge %in% "sleep", ], "ge", "sleep.deeply")   # wider: the columns after it move
  y <- set_annotation(y, u[u$ge %in% "come", ], "ge", "go")              # narrower: nothing moves
  y <- set_annotation(y, u[u$mb %in% "buri", ], "ge", "go")              # a gloss where there was none
  y <- set_annotation(y, u[u$ge %in% "rise" & u$record == 3, ], "ge", "rose.up")  # a record aligned by bytes
  y <- set_annotation(y, as.data.frame(x, level = "record")[1:2, ], "ft", c("All of it.", "The moon came up."))
  out <- tempfile(fileext = ".txt")
  write_toolbox(y, out)
  before <- readLines(path, encoding = "UTF-8")
  after <- readLines(out, encoding = "UTF-8")
  # the two \ft lines of s.001 became one; every other line is as it was
  want <- before[-21]
  changed <- c(8, 12:14, 18, 20, 26, 30:31)
  want[changed] <- c("\\ge big  run  -FOC go",
                     "\\mb ama    dolo         -ni", "\\ge mother sleep.deeply -PST", "\\ps n      v            -tns",
                     "\\ge fish go   -3SG", "\\ft All of it.", "\\ft The moon came up.",
                     "\\mb \u014ba\u014bi t\u00e4ri   -mi", "\\ge moon   rose.up -PST")
  expect_identical(after, want)
  # the group's word line did not need to move, the unlisted \cm line stays
  expect_identical(after[c(6, 10, 11)], before[c(6, 10, 11)])
  again <- read_quietly(out, edits_format())
  expect_identical(again$tiers, y$tiers)
  expect_identical(again$tok.table, y$tok.table)
  expect_identical(parse_log(again)$use_bytes, parse_log(x)$use_bytes)
  # edits survive a selection of records and being combined
  out2 <- tempfile(fileext = ".txt")
  write_toolbox(c(y[1], x[2:3]), out2)
  expect_identical(readLines(out2, encoding = "UTF-8")[-(1:4)][1:15], after[5:19])
})

test_that("an edited group that no longer fits is widened, and wrapped again only when width is given", {
  path <- edits_fixture()
  x <- read_quietly(path, edits_format())
  u <- as.data.frame(x, level = "mb")
  long <- paste(rep("run", 24), collapse = ".")
  y <- set_annotation(x, u[u$ge %in% "run", ], "ge", long)
  out <- tempfile(fileext = ".txt")
  write_toolbox(y, out)
  before <- readLines(path, encoding = "UTF-8")
  after <- readLines(out, encoding = "UTF-8")
  expect_identical(length(after), length(before))
  # the first group: its gloss pushes the columns after it, the last word's too
  expect_identical(which(after != before), 6:9)
  expect_gt(max(nchar(after)), 80L)
  # with width given, the record is laid out afresh at that width: its
  # groups change, its unlisted line is kept, the other records stay
  write_toolbox(y, out, width = 60, overwrite = TRUE)
  wrapped <- readLines(out, encoding = "UTF-8")
  expect_false(identical(wrapped[5:20], before[5:20]))
  expect_true("\\cm a note in no tier of the format" %in% wrapped)
  expect_identical(utils::tail(wrapped, 12), utils::tail(before, 12))
  again <- read_quietly(out, edits_format())
  expect_identical(again$tiers, y$tiers)
  expect_identical(again$tok.table, y$tok.table)
})

test_that("many gloss edits of a real text change the lines of their groups and nothing else", {
  skip_under_valgrind()
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft", "id"), levels = c(0, 2, 3, 3, 3, 1, 1))
  path <- real_corpus("khaling-texts.txt")
  x <- read_quietly(path, fmt, latin1 = TRUE)
  u <- as.data.frame(x, level = "mb")
  u <- u[u$record %in% which(parse_log(x)$status == "ok") & !is.na(u$ge), ]
  set.seed(3)
  pick <- u[sort(sample(nrow(u), 150)), ]
  new <- paste0(toupper(gsub(" ", ".", pick$ge)), c("", ".X", ".LONGER.GLOSS"))
  y <- x
  for (i in seq_len(nrow(pick))) y <- set_annotation(y, pick[i, ], "ge", new[i])
  out <- tempfile(fileext = ".txt")
  write_toolbox(y, out)
  before <- readLines(path, encoding = "bytes", warn = FALSE)
  after <- readLines(out, encoding = "bytes", warn = FALSE)
  expect_identical(length(after), length(before))
  # each line's record and group: the group is the line's ordinal among
  # its record's lines of the same marker
  groups <- function(l) {
    rec <- cumsum(startsWith(l, "\\ref "))
    marker <- sub(" .*$", "", l)
    key <- paste(rec, marker)
    paste(rec, stats::ave(seq_along(l), key, FUN = seq_along))
  }
  g <- groups(before)
  expect_identical(g, groups(after))
  changed <- which(before != after)
  inter <- grepl("^\\\\(tx|mb|ge|ps) ", before)
  expect_true(all(inter[changed]))
  # the groups whose gloss line changed are the groups that changed, and
  # the gloss lines that changed are those of records with an edit
  edited_groups <- unique(g[changed[startsWith(before[changed], "\\ge ")]])
  expect_setequal(unique(g[changed]), edited_groups)
  expect_setequal(unique(cumsum(startsWith(before, "\\ref "))[changed]), unique(pick$record))
  expect_lte(length(edited_groups), nrow(pick))
  again <- read_quietly(out, fmt, latin1 = TRUE)
  expect_identical(again$tiers, y$tiers)
  expect_identical(again$tok.table, y$tok.table)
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
        error = "^set_annotation\\(\\): record 'demo.005' is not aligned \\(failure\\)"),
  hcase("value bytes that are not UTF-8", set_annotation(demo, hits, "tx", `Encoding<-`("a\xe9b", "bytes")),
        error = "the value 'a\\\\xe9b' for tier 'tx' of record 'demo.001' holds bytes that are not valid UTF-8 text"),
  hcase("value native bytes that are not UTF-8", set_annotation(demo, hits, "tx", "a\xffb"),
        error = "holds bytes that are not valid UTF-8 text"),
  hcase("value Latin-1, translated", set_annotation(demo, hits, "tx", `Encoding<-`("caf\xe9", "latin1"))$tiers$tx[2],
        value = "caf\u00e9"),
  hcase("value bytes that are UTF-8, taken as text", set_annotation(demo, hits, "tx", `Encoding<-`("caf\xc3\xa9", "bytes"))$tiers$tx[2],
        value = "caf\u00e9"),
  hcase("value an escape character", set_annotation(demo, as.data.frame(demo, level = "record")[1, ], "ft", "a\033]0;title\007b"),
        error = "holds the control character U\\+001B"),
  hcase("value a C1 control", set_annotation(demo, hits, "tx", "a\u009bb"), error = "holds the control character U\\+009B"),
  hcase("value DEL", set_annotation(demo, hits, "tx", "a\177b"), error = "holds the control character U\\+007F"),
  hcase("value a tab in a per-record tier", set_annotation(demo, as.data.frame(demo, level = "record")[1, ], "ft", "a\tb")$tiers$ft[1],
        value = "a\tb")
)

test_that("set_annotation() survives bad input", {
  check_hardening_table(cases_set_annotation)
})
