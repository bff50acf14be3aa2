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
  # said in the user's terms, not R's "problem writing to connection"
  expect_error(write_toolbox(x, path, overwrite = TRUE),
               "^write_toolbox\\(\\): cannot write the file '.*text.txt': the disk is full \\(the file system of '.*' has .* left; the file needs .* more\\); the file is unchanged$",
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
  # (the demo's records that did not align are left out with a warning)
  suppressWarnings(write_cldf(x, d, language = "demo1234"))
  expect_error(suppressWarnings(write_cldf(x, d, language = "demo1234")), "already exist: give overwrite = TRUE to replace them",
               class = "corvane_error_exists")
})

# Rewriting a file keeps what it is: a link stays a link to the file
# written, the mode (and owner, where the process may give it) stays, a
# file with other hard links becomes a file of its own; special files are
# refused.
test_that("rewriting a file writes through its links and keeps its mode and owner", {
  skip_on_os("windows")
  x <- read_toolbox(demo_path(), demo_format())
  x$tiers$ge[2] <- "SEE"
  dir <- withr::local_tempdir()
  target <- file.path(dir, "texts.txt")
  file.copy(demo_path(), target)
  Sys.chmod(target, "600", use_umask = FALSE)
  link <- file.path(dir, "link.txt")
  file.symlink("texts.txt", link)
  write_toolbox(x, link, overwrite = TRUE)
  expect_identical(Sys.readlink(link), "texts.txt")
  expect_identical(read_toolbox(target, demo_format())$tiers$ge[2], "SEE")
  expect_identical(format(file.info(target)$mode), "600")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), c("link.txt", "texts.txt"))
  # a link to a file not there yet makes it, through a chain of links
  file.symlink("link.txt", file.path(dir, "link2.txt"))
  file.symlink("new.txt", file.path(dir, "dangling.txt"))
  write_toolbox(x, file.path(dir, "dangling.txt"))
  expect_identical(Sys.readlink(file.path(dir, "dangling.txt")), "new.txt")
  expect_true(file.exists(file.path(dir, "new.txt")))
  y <- x
  y$tiers$ge[2] <- "SAW"
  write_toolbox(y, file.path(dir, "link2.txt"), overwrite = TRUE)
  expect_identical(read_toolbox(target, demo_format())$tiers$ge[2], "SAW")
  file.symlink("loop-b.txt", file.path(dir, "loop-a.txt"))
  file.symlink("loop-a.txt", file.path(dir, "loop-b.txt"))
  expect_error(write_toolbox(x, file.path(dir, "loop-a.txt"), overwrite = TRUE), "its symbolic links lead round in a loop",
               class = "corvane_error_write")
  # a hard link keeps the old content: the name written gets the new
  hard <- file.path(dir, "hard.txt")
  file.link(target, hard)
  write_toolbox(x, target, overwrite = TRUE)
  expect_identical(read_toolbox(hard, demo_format())$tiers$ge[2], "SAW")
  expect_identical(read_toolbox(target, demo_format())$tiers$ge[2], "SEE")
  # the owner and group, where the process may give them
  skip_if_not(identical(unname(Sys.info()[["effective_user"]]), "root"), "giving a file another owner needs root")
  system2("chown", c("65534:65534", shQuote(target)))
  write_toolbox(y, target, overwrite = TRUE)
  info <- file.info(target, extra_cols = TRUE)
  expect_identical(c(info$uid, info$gid), c(65534L, 65534L))
  expect_identical(format(info$mode), "600")
})

# A set of files (a CLDF dataset) is swapped in for its folder in one
# rename where the folder is the set's own; otherwise file by file.
test_that("a set of files replaces its own folder in one step, and other folders file by file", {
  skip_on_os("windows")
  x <- read_toolbox(demo_path(), toolbox_format(types = c(mb = "force")))
  base <- withr::local_tempdir()
  # a system that cannot swap two folders in one step writes file by file
  probe <- file.path(base, c("a", "b"))
  for (p in probe) dir.create(p)
  skip_if_not(is.null(.Call(corvane:::C__exchange_paths, probe[1], probe[2])), "this system cannot swap two folders in one rename")
  unlink(probe, recursive = TRUE)
  dir <- file.path(base, "cldf")
  suppressWarnings(write_cldf(x, dir, language = "demo1234"))
  Sys.chmod(dir, "750", use_umask = FALSE)
  inode <- function(p) system2("stat", c("-c", "%i", shQuote(p)), stdout = TRUE)
  before <- inode(dir)
  y <- x
  y$tiers$ft[1] <- "changed"
  suppressWarnings(write_cldf(y, dir, language = "demo1234", overwrite = TRUE))
  expect_false(identical(inode(dir), before))
  expect_identical(format(file.info(dir)$mode), "750")
  expect_identical(list.files(base, all.files = TRUE, no.. = TRUE), "cldf")
  expect_match(paste(readLines(file.path(dir, "examples.csv"), encoding = "UTF-8"), collapse = "\n"), "changed")
  # a folder that holds more than the set: written file by file, the other
  # file kept, the folder the same
  writeLines("mine", file.path(dir, "README"))
  before <- inode(dir)
  suppressWarnings(write_cldf(x, dir, language = "demo1234", overwrite = TRUE))
  expect_identical(inode(dir), before)
  expect_identical(readLines(file.path(dir, "README")), "mine")
  # the working directory is never swapped away under the session
  unlink(file.path(dir, "README"))
  withr::with_dir(dir, suppressWarnings(write_cldf(y, ".", language = "demo1234", overwrite = TRUE)))
  expect_identical(inode(dir), before)
  # the pages of a view in a folder of their own
  pages <- file.path(base, "view")
  dir.create(pages)
  suppressWarnings(view_corpus(x, file = file.path(pages, "v.html"), open = FALSE, per_page = 2))
  before <- inode(pages)
  suppressWarnings(view_corpus(y, file = file.path(pages, "v.html"), open = FALSE, per_page = 2, overwrite = TRUE))
  expect_false(identical(inode(pages), before))
  expect_identical(sort(list.files(base, all.files = TRUE, no.. = TRUE)), c("cldf", "view"))
  expect_true(length(list.files(pages)) > 1L)
})

cases_file_facts <- hardening_table("_file_facts",
  hcase("a regular file", ep("_file_facts", system.file("DESCRIPTION", package = "corvane"))$kind, value = "regular"),
  hcase("a directory", ep("_file_facts", tempdir())$kind, value = "directory"),
  hcase("a missing path", ep("_file_facts", file.path(tempdir(), "no-such-file"))$kind, value = "missing"),
  hcase("a character device", ep("_file_facts", "/dev/null")$kind, value = "character device", skip = if (.Platform$OS.type == "windows") "no /dev/null"),
  hcase("free room on a file system", is.numeric(ep("_file_facts", tempdir())$free), value = TRUE),
  hcase("NA", ep("_file_facts", NA_character_), error = "_file_facts\\(\\): 'path' must be one path"),
  hcase("empty", ep("_file_facts", ""), error = "_file_facts\\(\\): 'path' must not be empty"),
  hcase("two paths", ep("_file_facts", c("a", "b")), error = "_file_facts\\(\\): 'path' must be one path"),
  hcase("a very long path", ep("_file_facts", strrep("a/", 5000))$kind, value = "missing"),
  sweep_args("_file_facts", alist(tempdir()))
)

cases_copy_file_owner <- hardening_table("_copy_file_owner",
  .setup = quote({
    a <- tempfile()
    b <- tempfile()
    writeLines("a", a)
    writeLines("b", b)
    Sys.chmod(a, "640", use_umask = FALSE)
  }),
  hcase("mode and owner given", { ep("_copy_file_owner", a, b); format(file.info(b)$mode) }, value = "640"),
  hcase("from a missing file", ep("_copy_file_owner", file.path(tempdir(), "none"), b), value = c(mode = FALSE, owner = FALSE)),
  hcase("to a missing file", ep("_copy_file_owner", a, file.path(tempdir(), "none")), value = c(mode = FALSE, owner = FALSE)),
  hcase("NA", ep("_copy_file_owner", NA_character_, b), error = "_copy_file_owner\\(\\): 'from' must be one path"),
  sweep_args("_copy_file_owner", alist(a, b))
)

cases_exchange_paths <- hardening_table("_exchange_paths",
  .setup = quote({
    da <- tempfile()
    db <- tempfile()
    dir.create(da)
    dir.create(db)
    writeLines("a", file.path(da, "f"))
  }),
  hcase("two folders swapped, or not supported", {
    # (run twice, the swap takes the file back)
    r <- ep("_exchange_paths", da, db)
    if (is.null(r)) xor(file.exists(file.path(da, "f")), file.exists(file.path(db, "f"))) else r == "not supported"
  }, value = TRUE),
  hcase("a missing path", is.character(ep("_exchange_paths", da, file.path(tempdir(), "none"))), value = TRUE),
  hcase("NA", ep("_exchange_paths", da, NA_character_), error = "_exchange_paths\\(\\): 'b' must be one path"),
  sweep_args("_exchange_paths", alist(da, db))
)

cases_write_parts <- hardening_table("_write_parts",
  .setup = quote({
    src <- as.raw(1:10)
    wp <- function(parts, source = src) {
      f <- tempfile()
      on.exit(unlink(f))
      got <- ep("_write_parts", f, parts, source)
      if (is.character(got)) got else list(size = got, bytes = readBin(f, "raw", 100))
    }
  }),
  hcase("one raw vector", wp(as.raw(1:3), NULL), value = list(size = 3, bytes = as.raw(1:3))),
  hcase("parts and ranges in order", wp(list(as.raw(0xff), c(2, 4), c(9L, 10L), raw(), c(1, 1))),
        value = list(size = 7, bytes = as.raw(c(0xff, 2:4, 9:10, 1)))),
  hcase("an empty range and an empty list", list(wp(list(c(4, 3))), wp(list())),
        value = list(list(size = 0, bytes = raw()), list(size = 0, bytes = raw()))),
  hcase("a range past the source", wp(list(raw(), c(5, 11))), error = "^_write_parts\\(\\): part 2 of 'parts' is neither a raw vector nor a range"),
  hcase("a range before it", wp(list(c(0, 2))), error = "part 1 of 'parts' is neither"),
  hcase("a range backwards", wp(list(c(5, 2))), error = "part 1 of 'parts' is neither"),
  hcase("NA, a fraction, three numbers, a string", lapply(list(c(NA, 2L), c(1.5, 2), c(1, 2, 3), "a"), function(p) tryCatch(wp(list(p)), error = function(e) "refused")),
        value = rep(list("refused"), 4)),
  hcase("a range without a source", wp(list(c(1, 2)), NULL), error = "part 1 of 'parts' is neither"),
  hcase("a source that is not raw", wp(list(c(1, 2)), "abc"), error = "^_write_parts\\(\\): 'source' must be a raw vector or NULL"),
  hcase("a path that exists is refused, left as it was", {
    f <- tempfile()
    writeLines("old", f)
    on.exit(unlink(f))
    c(ep("_write_parts", f, as.raw(1), NULL), readLines(f))
  }, value = c("File exists", "old")),
  hcase("a folder that is not there", ep("_write_parts", file.path(tempdir(), "none", "f"), as.raw(1), NULL), value = "No such file or directory"),
  hcase("many small parts and long ranges, gathered", {
    big <- as.raw(sample(0:255, 9e6, TRUE))
    parts <- c(lapply(1:30000, function(i) as.raw(i %% 256)), list(c(1, 9e6), c(3, 5e6)))
    f <- tempfile()
    on.exit(unlink(f))
    got <- ep("_write_parts", f, parts, big)
    identical(readBin(f, "raw", 2e7), c(as.raw((1:30000) %% 256), big, big[3:5e6])) && got == 30000 + 9e6 + 5e6 - 2
  }, value = TRUE, heavy = TRUE),
  hcase("a time limit stops a long write, the file closed", {
    big <- as.raw(rep(1:255, length.out = 2^20))
    f <- tempfile()
    on.exit(unlink(f))
    fds <- length(list.files("/proc/self/fd"))
    e <- tryCatch({
      setTimeLimit(elapsed = 0.2, transient = TRUE)
      ep("_write_parts", f, rep(list(c(1, 2^20)), 4000), big)
      "finished"
    }, error = conditionMessage)
    setTimeLimit()
    c(e, length(list.files("/proc/self/fd")) == fds)
  }, value = c("reached elapsed time limit", "TRUE"), heavy = TRUE, skip = if (!dir.exists("/proc/self/fd")) "no /proc"),
  sweep_args("_write_parts", alist(tempfile(), list(as.raw(1:3), c(2, 3)), as.raw(1:5)), positions = 2:3)
)

# What every writer gets from write_files(), case by case: targets that
# are not regular files, links, modes, sets swapped in for their folder.
cases_write_files <- hardening_table("write_files",
  .setup = quote({
    wf <- function(path, ..., bytes = charToRaw("new\n")) corvane:::write_files(list(bytes), path, "w()", overwrite = TRUE, ...)
    # the same paths each time: a case runs again under gctorture
    d <- file.path(tempdir(), "write-files-cases")
    dir.create(d, showWarnings = FALSE)
    old <- file.path(d, "old.txt")
    writeLines("old", old)
  }),
  hcase("a new file", { wf(file.path(d, "new.txt")); readLines(file.path(d, "new.txt")) }, value = "new"),
  hcase("a FIFO", {
    f <- file.path(d, "fifo")
    if (!file.exists(f) && system2("mkfifo", f) != 0L) stop("it is a FIFO (mkfifo failed)")
    wf(f)
  }, error = "^w\\(\\): cannot write the file '.*fifo': it is a FIFO \\(named pipe\\), not a regular file"),
  hcase("a character device", wf("/dev/null"), error = "it is a character device, not a regular file",
        skip = if (.Platform$OS.type == "windows") "no /dev/null"),
  hcase("a directory", wf(d), error = "it is a directory"),
  hcase("a missing directory", wf(file.path(d, "none", "x.txt")), error = "its directory does not exist"),
  hcase("no name", wf(""), error = "cannot write a file without a name"),
  hcase("a symbolic link, written through", {
    if (!identical(Sys.readlink(file.path(d, "link")), "old.txt")) file.symlink("old.txt", file.path(d, "link"))
    wf(file.path(d, "link"))
    c(Sys.readlink(file.path(d, "link")), readLines(old))
  }, value = c("old.txt", "new"), skip = if (.Platform$OS.type == "windows") "no symbolic links"),
  hcase("a private file stays private", {
    f <- file.path(d, "private.txt")
    writeLines("secret", f)
    Sys.chmod(f, "600", use_umask = FALSE)
    wf(f)
    format(file.info(f)$mode)
  }, value = "600", skip = if (.Platform$OS.type == "windows") "no modes"),
  hcase("a set into a folder of its own", {
    s <- file.path(d, "set")
    dir.create(s, showWarnings = FALSE)
    corvane:::write_files(list(charToRaw("a"), charToRaw("b")), file.path(s, c("a", "b")), "w()", overwrite = TRUE, folder = s)
    corvane:::write_files(list(charToRaw("A"), charToRaw("B")), file.path(s, c("a", "b")), "w()", overwrite = TRUE, folder = s)
    c(readLines(file.path(s, "a"), warn = FALSE), readLines(file.path(s, "b"), warn = FALSE),
      any(startsWith(list.files(d, all.files = TRUE), ".set-")))
  }, value = c("A", "B", "FALSE")),
  hcase("a set into a folder with other files: they stay", {
    s <- file.path(d, "shared")
    dir.create(s, showWarnings = FALSE)
    writeLines("mine", file.path(s, "README"))
    corvane:::write_files(list(charToRaw("a")), file.path(s, "a"), "w()", overwrite = TRUE, folder = s)
    sort(list.files(s), method = "radix")
  }, value = c("README", "a")),
  hcase("a set one of whose files cannot be written leaves the folder as it was", {
    s <- file.path(d, "kept")
    dir.create(s, showWarnings = FALSE)
    writeLines("x", file.path(s, "a"))
    dir.create(file.path(s, "b"), showWarnings = FALSE)
    r <- tryCatch(corvane:::write_files(list(charToRaw("a"), charToRaw("b")), file.path(s, c("a", "b")), "w()", overwrite = TRUE,
                                        folder = s), error = conditionMessage)
    c(readLines(file.path(s, "a")), grepl("it is a directory", r))
  }, value = c("x", "TRUE"))
)

test_that("write_files() survives bad input", {
  skip_on_os("windows")
  check_hardening_table(cases_write_files)
})

test_that("the writer's file-system helpers survive bad input", {
  check_hardening_table(cases_file_facts)
  check_hardening_table(cases_copy_file_owner)
  check_hardening_table(cases_exchange_paths)
  check_hardening_table(cases_write_parts)
})
