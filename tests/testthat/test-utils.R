# The R wrappers of the corpus utilities and the character measure, what
# they add to the entry points and that they hand the right arguments on;
# _fast_combine_corpus (the corpus layout, tier and column rules) and its
# bad-input table; and atomic writing: a write that fails never destroys
# the file it was to replace.

test_that("the wrappers give the entry points' results for R-shaped input", {
  cases <- list(
    list(quote(char_len(c(a = "e\u0301", b = "ab"))), c(a = 1L, b = 2L)),
    list(quote(char_len("e\u0301", skip_invisibles = FALSE, use_bytes = TRUE)), 3L),
    list(quote(char_len(`Encoding<-`("caf\xe9", "latin1"))), 4L),
    list(quote(char_len(`Encoding<-`("caf\xe9", "latin1"), use_bytes = TRUE)), 5L),
    list(quote(write_aligned_strings(list(c(`Encoding<-`("caf\xe9", "latin1"), "b"), c("x", "y")), use_bytes = TRUE)),
         c("caf\u00e9 b", "x     y")),
    list(quote(write_aligned_strings(list(tx = c("a", "bb", "c"), ge = c("xyz", "d", "")))),
         c(tx = "a   bb c", ge = "xyz d")),
    list(quote(format_seq(c(1, 2, 3, 5, 7, 8))), "1-3, 5, 7-8"),
    list(quote(format_seq(c(1, 2, 3, 5, 7, 8), max_length = 10)), "(... 6 elements ...)"),
    list(quote(fastsplit(c(10, 10, 11, 12, 12), c(1, 1, 1, 2, 2), 1:2)), list(c(10L, 11L), 12L)),
    list(quote(fastsplit(5:6, c(1L, 1L), 1:2)), list(5:6, integer())),
    # wanted keys above the largest key: an empty group where the search ends, then NULL
    list(quote(fastsplit(5:6, c(1L, 3L), 1:5)), list(5L, integer(), 6L, integer(), integer())),
    list(quote(fastsplit(5:6, c(1L, 3L), c(1L, 4L, 5L))), list(5L, integer(), integer())),
    list(quote(fastsplit(integer(), integer(), 2L)), list(integer())),
    list(quote(fast_unique(c(5, NA, 5, 6, 6, 5))), c(5L, 6L, 5L))
  )
  for (case in cases) {
    expect_identical(balanced(eval(case[[1]])), case[[2]], label = deparse(case[[1]]))
  }
  expect_silent(fast_unique(1:3))
  expect_output(fast_unique(c(1L, 1L, 2L), verbose = TRUE), "found 2 unique")
})

test_that("invalid bytes reach the measure's error instead of being rewritten", {
  bad <- rawToChar(as.raw(c(0x61, 0xff)))
  expect_match(error_of(char_len(bad)), "'x' element 1 is not valid UTF-8 at byte 2 (0xff)", fixed = TRUE)
})

test_that("the wrappers reject input outside the entry points' contracts", {
  cases <- list(
    list(quote(char_len(1:3)), "^char_len\\(\\): 'x' must be a character vector, not integer"),
    list(quote(char_len("a", skip_invisibles = NA)), "'skip_invisibles' must be TRUE or FALSE"),
    list(quote(write_aligned_strings(list())), "'lines' must be a non-empty list"),
    list(quote(write_aligned_strings(list(c("a", "b"), "c"))), "line 2 of 'lines' has 1 entries, fewer than the 2 of the first line"),
    list(quote(write_aligned_strings(list("a", 1))), "line 2 of 'lines' must be a character vector, not numeric"),
    list(quote(format_seq(1.5)), "'x' must hold whole numbers"),
    list(quote(format_seq(1:3, max_length = NA)), "'max_length' must not hold NA"),
    list(quote(format_seq("1")), "'x' must be an integer vector, not character"),
    list(quote(fastsplit(1:3, 1:2, 1L)), "'values' \\(3\\) and 'keys' \\(2\\) must be equally long"),
    list(quote(fastsplit(1:3, c(2L, 1L, 3L), 1L)), "^fastsplit\\(\\): 'keys' must be ascending, but key 2 \\(1\\) is smaller than key 1 \\(2\\)"),
    list(quote(fastsplit(1:3, c(1L, NA, 3L), 1L)), "^fastsplit\\(\\): 'keys' must be ascending, with NA keys only before or after the others"),
    list(quote(fastsplit(1:3, 1:3, c(3L, 1L))), "'wanted' must be in ascending order"),
    list(quote(fastsplit(1:3, 1:3, NA)), "'wanted' must not hold NA"),
    list(quote(fast_unique(list(1))), "'x' must be an integer vector, not list")
  )
  for (case in cases) expect_match(error_of(eval(case[[1]])), case[[2]], label = deparse(case[[1]]))
})

test_that("compact sequences are read in place, never expanded", {
  # (identical() and c() expand them, so each result is compared after the
  # check)
  compact <- function(x) any(grepl("(compact)", utils::capture.output(.Internal(inspect(x))), fixed = TRUE))
  big <- 1:1000000000
  res <- list(format_seq(big, 5L), format_seq(1:100000000, -1L))
  keys <- 1:3000000
  res <- c(res, list(fastsplit(keys, keys, c(7L, 2999999L)), fast_unique(keys)))
  expect_true(compact(big))
  expect_true(compact(keys))
  expect_identical(res, list("(... 1000000000 elements ...)", "1-100000000", list(7L, 2999999L), 1:3000000))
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

cases_fast_combine_corpus <- hardening_table("_fast_combine_corpus",
  .setup = quote({
    corpus <- function(tiers, tok) {
      structure(list(tiers = tiers, tok.table = tok), format.descriptor = "f", parse.log = "p",
                source.header = "h", class = "language.corpus")
    }
    ca <- corpus(list(tx = c("a", "b"), ge = "x"), list(id = 1:2, pos = c(1L, NA)))
    cb <- corpus(list(tx = "c", ge = c("y", "z")), list(id = 1L, pos = 2L))
    cc <- function(a = ca, b = cb, tiers = c("tx", "ge"), cols = c("id", "pos"), off = c(2L, 0L),
                   na = c(2L, 1L), nb = c(1L, 2L))
      ep("_fast_combine_corpus", a, b, tiers, cols, off, na, NULL, nb, "fd", "log", "hdr")
    swap <- function(x, i, value) { x[[i]] <- value; x }
  }),
  hcase("valid combination", cc(),
        value = structure(list(tiers = list(tx = c("a", "b", "c"), ge = c("x", "y", "z")),
          tok.table = list(id = 1:3, pos = c(1L, NA, 2L))), format.descriptor = "fd",
          parse.log = "log", source.header = "hdr", class = "language.corpus")),
  sweep_args("_fast_combine_corpus", alist(ca, cb, c("tx", "ge"), c("id", "pos"), c(2L, 0L), c(2L, 1L), NULL,
                                           c(1L, 2L), "fd", "log", "hdr"), accept = c(7L, 9L, 10L, 11L)),
  hcase("no tiers, no columns", cc(tiers = character(), cols = character(), off = integer(), na = integer(),
                                   nb = integer()),
        value = structure(list(tiers = structure(list(), names = character(0)), tok.table = structure(list(),
          names = character(0))), format.descriptor = "fd", parse.log = "log", source.header = "hdr",
          class = "language.corpus")),
  hcase("count beyond the tier", cc(na = c(3L, 1L)), error = "_fast_combine_corpus"),
  hcase("count INT_MAX", cc(nb = c(1L, .Machine$integer.max)), error = "_fast_combine_corpus"),
  hcase("count negative", cc(na = c(-1L, 1L)), error = "_fast_combine_corpus"),
  hcase("count NA", cc(nb = c(NA, 2L)), error = "_fast_combine_corpus"),
  hcase("counts short", cc(na = 2L), error = "_fast_combine_corpus"),
  hcase("counts long", cc(nb = c(1L, 2L, 3L))),
  hcase("counts 0", cc(na = c(0L, 0L), nb = c(0L, 0L)),
        value = structure(list(tiers = list(tx = character(0), ge = character(0)), tok.table = list(id = 1:3,
          pos = c(1L, NA, 2L))), format.descriptor = "fd", parse.log = "log", source.header = "hdr",
          class = "language.corpus")),
  hcase("offsets short", cc(off = 1L), error = "_fast_combine_corpus"),
  hcase("offset NA", cc(off = c(NA, 0L)), error = "_fast_combine_corpus"),
  hcase("offset overflows", cc(off = c(.Machine$integer.max, 0L)), error = "_fast_combine_corpus"),
  hcase("offset underflows", cc(b = swap(cb, 2, list(id = -2L, pos = 2L)), off = c(-.Machine$integer.max, 0L)),
        error = "_fast_combine_corpus"),
  hcase("offset on an NA value", cc(b = swap(cb, 2, list(id = 1L, pos = NA_integer_)), off = c(0L, .Machine$integer.max)),
        value = structure(list(tiers = list(tx = c("a", "b", "c"), ge = c("x", "y", "z")),
          tok.table = list(id = c(1L, 2L, 1L), pos = c(1L, NA, NA))), format.descriptor = "fd",
          parse.log = "log", source.header = "hdr", class = "language.corpus")),
  hcase("unknown tier gives NA entries", cc(tiers = c("tx", "nope")),
        value = structure(list(tiers = list(tx = c("a", "b", "c"), nope = c(NA_character_, NA_character_,
          NA_character_)), tok.table = list(id = 1:3, pos = c(1L, NA, 2L))), format.descriptor = "fd",
          parse.log = "log", source.header = "hdr", class = "language.corpus")),
  hcase("NA tier name", cc(tiers = c("tx", NA)),
        value = structure(list(tiers = structure(list(c("a", "b", "c"), c(NA_character_, NA_character_,
          NA_character_)), names = c("tx", NA)), tok.table = list(id = 1:3, pos = c(1L, NA, 2L))),
          format.descriptor = "fd", parse.log = "log", source.header = "hdr", class = "language.corpus")),
  hcase("unknown column", cc(cols = c("id", "nope")), error = "_fast_combine_corpus"),
  hcase("duplicate names", cc(tiers = c("tx", "tx"), cols = c("id", "id"), na = c(1L, 1L), nb = c(1L, 1L)),
        value = structure(list(tiers = list(tx = c("a", "c"), tx = c("a", "c")), tok.table = list(id = 1:3,
          id = c(1L, 2L, 1L))), format.descriptor = "fd", parse.log = "log", source.header = "hdr",
          class = "language.corpus")),
  hcase("corpus a of one element", cc(a = unclass(ca)[1]), error = "_fast_combine_corpus"),
  hcase("corpus a not a list", cc(a = "corpus"), error = "_fast_combine_corpus"),
  hcase("tiers without names", cc(a = swap(ca, 1, unname(ca$tiers))), error = "_fast_combine_corpus"),
  hcase("tiers not a list", cc(b = swap(cb, 1, c(tx = "c"))), error = "_fast_combine_corpus"),
  hcase("tier not character", cc(b = swap(cb, 1, list(tx = 1L, ge = c("y", "z")))), error = "_fast_combine_corpus"),
  hcase("tier with NA entries", cc(a = swap(ca, 1, list(tx = c(NA_character_, NA), ge = NA_character_))),
        value = structure(list(tiers = list(tx = c(NA, NA, "c"), ge = c(NA, "y", "z")),
          tok.table = list(id = 1:3, pos = c(1L, NA, 2L))), format.descriptor = "fd",
          parse.log = "log", source.header = "hdr", class = "language.corpus")),
  hcase("column not integer", cc(b = swap(cb, 2, list(id = 1, pos = 2L))), error = "_fast_combine_corpus"),
  hcase("column shorter than others", cc(b = swap(cb, 2, list(id = integer(), pos = 2L)))),
  hcase("tok.table NULL", cc(a = swap(ca, 2, NULL)), error = "_fast_combine_corpus"),
  hcase("names in another encoding", cc(tiers = enc2native(iconv(c("tx", "ge"), "UTF-8", "latin1")))),
  hcase("large corpora", identical(cc(a = corpus(list(tx = rep("a", 1e6), ge = "x"), list(id = seq_len(1e6), pos = 1L)),
                                     b = corpus(list(tx = rep("b", 1e6), ge = c("y", "z")), list(id = seq_len(1e6), pos = 2L)),
                                     na = c(1e6L, 1L), nb = c(1e6L, 2L), off = c(1e6L, 0L)),
                                  structure(list(tiers = list(tx = rep(c("a", "b"), each = 1e6), ge = c("x", "y", "z")),
                                                 tok.table = list(id = seq_len(2e6), pos = 1:2)),
                                            format.descriptor = "fd", parse.log = "log", source.header = "hdr", class = "language.corpus")),
        value = TRUE, heavy = TRUE)
)

test_that("_fast_combine_corpus survives bad input", {
  check_hardening_table(cases_fast_combine_corpus)
})

# A write that fails never destroys the file it was to replace: each case
# runs in a child process (a killed process, a full disk, a connection that
# fails half way) and the original's bytes are compared after it.

failing_write_setup <- function() {
  dir <- tempfile("writes-")
  dir.create(dir)
  path <- file.path(dir, "text.txt")
  one <- readLines(demo_path(), encoding = "UTF-8")
  # about 300 KB: a few hundred copies of the bundled example's records
  body <- one[which(startsWith(one, "\\ref"))[1]:length(one)]
  lines <- c(one[1:4], unlist(lapply(seq_len(300), function(i) sub("^\\\\ref demo", sprintf("\\\\ref d%03d", i), body))))
  writeBin(charToRaw(paste0(paste(lines, collapse = "\n"), "\n")), path)
  list(dir = dir, path = path, bytes = readBin(path, "raw", file.size(path)))
}

# Runs `expr` (a function of the path) in a child process and returns its
# error message, or "killed" when the child died.
in_child <- function(f, path, prelude = NULL) {
  tryCatch(callr::r(function(f, path, prelude) {
    suppressPackageStartupMessages(library(corvane))
    if (!is.null(prelude)) prelude()
    tryCatch({ f(path); "no error" }, error = function(e) paste(class(e)[1], conditionMessage(e)))
  }, list(f, path, prelude)), error = function(e) "killed")
}

test_that("a writer that fails half way leaves the file it was to replace as it was", {
  skip_if_not_installed("callr")
  s <- failing_write_setup()
  on.exit(unlink(s$dir, recursive = TRUE))
  fmt <- toolbox_format(types = c(mb = "force"))
  edit_and_write <- function(path) {
    x <- suppressWarnings(read_toolbox(path, toolbox_format(types = c(mb = "force"))))
    x$tiers$ge[2] <- "SEE"
    write_toolbox(x, path, overwrite = TRUE)
  }
  # the connection fails after 1,000 bytes
  half_way <- function() {
    ns <- asNamespace("corvane")
    unlockBinding("write_raw_file", ns)
    assign("write_raw_file", function(bytes, path) {
      # parts, and ranges of the bytes as read, as the writer hands them on
      if (is.list(bytes)) bytes <- unlist(lapply(bytes, function(p) if (is.raw(p)) p else attr(bytes, "source")[p[1]:p[2]]))
      con <- file(path, open = "wb")
      writeBin(bytes[seq_len(min(1000L, length(bytes)))], con)
      close(con)
      "error writing to connection"
    }, envir = ns)
  }
  got <- in_child(edit_and_write, s$path, half_way)
  expect_match(got, "^corvane_error_write write_toolbox\\(\\): cannot write the file '.*text.txt': error writing to connection; the file is unchanged$")
  expect_identical(readBin(s$path, "raw", file.size(s$path)), s$bytes)
  expect_identical(list.files(s$dir, all.files = TRUE, no.. = TRUE), "text.txt")
  # the process killed by a file size limit while it writes
  skip_if(!nzchar(Sys.which("prlimit")), "prlimit (util-linux) is not installed")
  limited <- function() system2("prlimit", c("--pid", Sys.getpid(), "--fsize=100000:100000"))
  got <- in_child(edit_and_write, s$path, limited)
  expect_true(got == "killed" || grepl("^corvane_error_write write_toolbox\\(\\): cannot write the file", got), label = got)
  expect_identical(readBin(s$path, "raw", file.size(s$path)), s$bytes)
  # CLDF: files already there are refused without overwrite = TRUE, and a
  # failed set leaves every file as it was
  x <- read_toolbox(demo_path(), fmt)
  cldf <- file.path(s$dir, "cldf")
  suppressWarnings(write_cldf(x, cldf, "demo1234", overwrite = TRUE))
  before <- lapply(list.files(cldf, full.names = TRUE), function(f) readBin(f, "raw", file.size(f)))
  expect_error(suppressWarnings(write_cldf(x, cldf, "demo1234")), "examples.csv', .*languages.csv', .*Generic-metadata.json' already exist: give overwrite = TRUE",
               class = "corvane_error_exists")
  third_fails <- function() {
    ns <- asNamespace("corvane")
    real <- get("write_raw_file", ns)
    unlockBinding("write_raw_file", ns)
    assign("write_raw_file", function(bytes, path) if (grepl("metadata", path)) "No space left on device" else real(bytes, path), envir = ns)
  }
  got <- in_child(function(dir) {
    x <- read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"), toolbox_format(types = c(mb = "force")))
    x$tiers$ft[1] <- "changed"
    suppressWarnings(write_cldf(x, dir, "demo1234", overwrite = TRUE))
  }, cldf, third_fails)
  expect_match(got, "cannot write the file '.*Generic-metadata.json': No space left on device; the file is unchanged")
  expect_identical(lapply(list.files(cldf, full.names = TRUE), function(f) readBin(f, "raw", file.size(f))), before)
  expect_identical(length(list.files(cldf, all.files = TRUE, no.. = TRUE)), 4L)
})

test_that("a full disk leaves the file as it was", {
  s <- failing_write_setup()
  on.exit(unlink(s$dir, recursive = TRUE))
  small <- file.path(s$dir, "small")
  dir.create(small)
  mounted <- identical(unname(Sys.info()[["effective_user"]]), "root") &&
    identical(suppressWarnings(system2("mount", c("-t", "tmpfs", "-o", "size=400k", "tmpfs", small), stdout = FALSE, stderr = FALSE)), 0L)
  skip_if_not(mounted, "needs a small file system of its own (root may mount one)")
  on.exit(system2("umount", small), add = TRUE, after = FALSE)
  path <- file.path(small, "text.txt")
  file.copy(s$path, path)
  x <- suppressWarnings(read_toolbox(path, toolbox_format(types = c(mb = "force"))))
  x$tiers$ge[2] <- "SEE"
  expect_error(write_toolbox(x, path, overwrite = TRUE), "^write_toolbox\\(\\): cannot write the file '.*text.txt': .*; the file is unchanged$",
               class = "corvane_error_write")
  expect_identical(readBin(path, "raw", file.size(path)), s$bytes)
  expect_identical(list.files(small, all.files = TRUE, no.. = TRUE), "text.txt")
})

test_that("every writer refuses an existing file unless told to replace it, with one message", {
  x <- read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"), toolbox_format(types = c(mb = "force")))
  f <- withr::local_tempfile(fileext = ".txt")
  writeLines("old", f)
  expect_error(write_toolbox(x, f), "already exists: give overwrite = TRUE to replace it", class = "corvane_error_exists")
  expect_identical(readLines(f), "old")
  write_toolbox(x, f, overwrite = TRUE)
  h <- withr::local_tempfile(fileext = ".html")
  writeLines("old", h)
  expect_error(view_corpus(x, file = h, open = FALSE), "already exists: give overwrite = TRUE", class = "corvane_error_exists")
  view_corpus(x, file = h, open = FALSE, overwrite = TRUE)
  d <- withr::local_tempdir()
  write_cldf(x, d, language = "demo1234")
  expect_error(write_cldf(x, d, language = "demo1234"), "already exist: give overwrite = TRUE to replace them", class = "corvane_error_exists")
})
