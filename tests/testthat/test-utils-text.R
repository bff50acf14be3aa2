# write_aligned_strings and _format_seq: tables of cases, the errors, the
# bad-input tables, and differential checks of the linear builders against
# the literal quadratic algorithms (tests/native/test_utils.cpp); strings
# pasted by group (_concat_by) and normalisation to NFC (_nfc) against
# their references, with their bad-input tables.

aligned <- function(lines, skip = TRUE, bytes = FALSE) call_entry("write_aligned_strings", lines, skip, bytes)

format_seq <- function(x, max) call_entry("_format_seq", x, max)

test_that("write_aligned_strings lines entries up at a common column", {
  # lines, skip_invisibles, use_bytes, expected
  cases <- list(
    list(list(c("a", "bb", "c"), c("xyz", "d", "")), TRUE, FALSE, c("a   bb c", "xyz d")),
    # an absent line catches up where it is present again
    list(list(c("a", "", "x"), c("bbbbbb", "c", "y")), TRUE, FALSE, c("a        x", "bbbbbb c y")),
    # a position where no line is present changes nothing
    list(list(c("a", "", "b"), c("cc", "", "d")), TRUE, FALSE, c("a  b", "cc d")),
    # an empty first entry: the line starts with spaces
    list(list(c("", "x"), c("abc", "y")), TRUE, FALSE, c("    x", "abc y")),
    # a combining mark takes no column when skipped: one space more
    list(list(c("e\u0301", "x"), c("abc", "y")), TRUE, FALSE, c("e\u0301   x", "abc y")),
    list(list(c("e\u0301", "x"), c("abc", "y")), FALSE, FALSE, c("e\u0301  x", "abc y")),
    # byte widths: the two-byte letter is one column wider, so one space less
    list(list(c("\u00e4", "x"), c("abc", "y")), TRUE, TRUE, c("\u00e4  x", "abc y")),
    list(list(c("\u00e4", "x"), c("abc", "y")), FALSE, FALSE, c("\u00e4   x", "abc y")),
    # the flags as stored: NA skip is off, NA use_bytes is on
    list(list(c("e\u0301", "x"), c("abcd", "y")), NA, FALSE, c("e\u0301   x", "abcd y")),
    list(list(c("\u00e4", "x"), c("abcd", "y")), FALSE, NA, c("\u00e4   x", "abcd y")),
    # NA is present and written as its letters
    list(list(c(NA, "x"), c("abc", NA)), TRUE, FALSE, c("NA  x", "abc NA")),
    # one position: entries come back unchanged; entries beyond the first line's length are ignored
    list(list("a b", "", "\u00e4"), TRUE, FALSE, c("a b", "", "\u00e4")),
    list(list(c("a", "b"), c("c", "d", "e")), TRUE, FALSE, c("a b", "c d")),
    # no positions at all: every line is empty
    list(list(character(), "abc"), TRUE, FALSE, c("", ""))
  )
  for (cs in cases) {
    res <- aligned(cs[[1]], cs[[2]], cs[[3]])
    expect_identical(bytes_of(res), bytes_of(cs[[4]]), label = deparse(cs[[1]]))
    expect_null(attributes(res))
  }
  # composed strings carry no encoding mark
  expect_identical(Encoding(aligned(list(c("\u00e4", "b")))), "unknown")
})

test_that("write_aligned_strings raises measure errors where a whole-line re-measure does", {
  decode_error <- function(...) paste0("utf8proc raised an error while scanning the string ",
                                       rawToChar(as.raw(c(...))), " (error code -3)\n")
  # a fault in the first entry is found at position 1, with the text from the faulty byte on
  expect_identical(error_of(aligned(list(c(raw_string(0x61, 0xff, 0x62), "x")))), decode_error(0xff, 0x62))
  # a line absent at a position is still measured there
  expect_identical(error_of(aligned(list(c("a", "x"), c(raw_string(0xc3), "")))), decode_error(0xc3))
  # a fault in a middle entry is found at the next position
  expect_identical(error_of(aligned(list(c("a", raw_string(0x62, 0xfe, 0x63), "d"), c("long", "y", "w")))),
                   decode_error(0xfe, 0x63))
  # lines are measured in order at each position: line 2's first entry fails before line 1's second
  expect_identical(error_of(aligned(list(c("a", "\u0378", "b"), c(raw_string(0xff), "x", "y")))),
                   decode_error(0xff))
  expect_identical(error_of(aligned(list(c("a", "\u0378", "b"), c("x", "y", "z")))),
                   "utf8proc: unknown character code 378\n")
  # entries of the last position, and everything with one position, are never measured
  expect_identical(bytes_of(aligned(list(c("a", raw_string(0xff)), c("b", "\u0378")))),
                   list(as.raw(c(0x61, 0x20, 0xff)), c(charToRaw("b "), charToRaw("\u0378"))))
  expect_identical(bytes_of(aligned(list(raw_string(0xff)))), list(as.raw(0xff)))
})

test_that("write_aligned_strings refuses input outside its contract", {
  cases <- list(
    list(list(list(), TRUE, TRUE), "'lines' must hold at least one line"),
    list(list("a", TRUE, TRUE), "'lines' must be a list, not character"),
    list(list(NULL, TRUE, TRUE), "'lines' must be a list, not NULL"),
    list(list(list(1), TRUE, TRUE), "element 1 of 'lines' must be a character vector, not double"),
    list(list(list("a", NULL), TRUE, TRUE), "element 2 of 'lines' must be a character vector, not NULL"),
    list(list(list(c("a", "b"), "c"), TRUE, TRUE), "element 2 of 'lines' holds 1 entries, fewer than the 2 of element 1"),
    list(list(list("a"), logical(), TRUE), "'skip_invisibles' must have at least one element"),
    list(list(list("a"), TRUE, integer()), "'use_bytes' must have at least one element"),
    list(list(list("a"), "yes", TRUE), "'skip_invisibles' must be a logical or integer vector, not character")
  )
  for (cs in cases) {
    expect_identical(error_of(do.call(aligned, cs[[1]])), paste0("write_aligned_strings(): ", cs[[2]]))
  }
})

test_that("write_aligned_strings agrees with the literal algorithm on generated lines", {
  set.seed(20261222)
  pool <- c("", "", "a", "bb", "xyz", NA, "e\u0301", "\u00e4", "\u0915\u0903", "o\u20dd", "\u200b",
            "\U0001F600", "ab cd", "\u00e4\u0301x")
  bad <- c(raw_string(0xff), raw_string(0x61, 0xc3), "\u0378")
  run <- function(f, lines, flags) tryCatch(bytes_of(f(lines, flags[1], flags[2])), error = conditionMessage)
  inputs <- lapply(1:300, function(k) {
    nlines <- sample(1:4, 1)
    npos <- sample(1:8, 1)
    lapply(seq_len(nlines), function(i) {
      x <- sample(pool, npos + if (i > 1) sample(0:1, 1) else 0, replace = TRUE)
      if (k %% 5 == 0 && runif(1) < 0.3) x[sample(length(x), 1)] <- sample(bad, 1)
      x
    })
  })
  literal <- function(lines, skip, bytes) native("utils_literal_aligned", lines, skip, bytes)
  for (flags in list(c(TRUE, FALSE), c(FALSE, FALSE), c(TRUE, TRUE), c(FALSE, TRUE))) {
    want <- lapply(inputs, run, f = literal, flags = flags)
    got <- lapply(inputs, run, f = aligned, flags = flags)
    expect_identical(got, want, label = paste("flags", deparse(flags)))
    expect_true(any(vapply(want, is.character, NA)))  # some inputs do fail
  }
  # long lines, beyond one pool block
  long <- list(rep(c("wa", "\u00e4\u00e4\u00e4", ""), 3000), rep(c("x", "", "e\u0301e\u0301"), 3000))
  expect_identical(aligned(long), native("utils_literal_aligned", long, TRUE, FALSE))
})

test_that("_format_seq writes runs as ranges and elides what is too long", {
  v <- c(1L, 2L, 3L, 5L, 7L, 8L)
  cases <- list(
    list(v, 100L, "1-3, 5, 7-8"),
    list(v, 11L, "1-3, 5, 7-8"),            # exactly as long as the maximum
    list(v, 10L, "(... 6 elements ...)"),
    list(integer(), 0L, ""),
    list(4L, 1L, "4"),
    list(4L, 0L, "(... 1 elements ...)"),
    list(c(3L, 2L, 1L), 100L, "3, 2, 1"),   # descending values are never a run
    list(c(2L, 2L), 100L, "2, 2"),
    list(c(-1L, 0L, 1L), 100L, "-1-1"),
    list(c(5L, 6L, NA), 100L, "5-6, -2147483648"),
    list(c(NA, -2147483647L), 100L, "-2147483648--2147483647"),  # NA takes part as its stored value
    list(c(2147483647L, NA), 100L, "2147483647, -2147483648"),   # the largest int has no successor
    list(v, -1L, "1-3, 5, 7-8"),            # the maximum is read as unsigned
    list(v, NA_integer_, "1-3, 5, 7-8"),
    list(1:10, 3L, "(... 10 elements ...)"),
    list(c(1L, 2L, 3L, 5L, 7L, 8L), c(10L, 100L), "(... 6 elements ...)")  # first element only
  )
  for (cs in cases) {
    res <- format_seq(cs[[1]], cs[[2]])
    expect_identical(res, cs[[3]], label = paste(deparse(cs[[1]]), cs[[2]][1]))
    expect_null(attributes(res))
  }
})

test_that("_format_seq refuses input outside its contract", {
  cases <- list(
    list(list(c(1, 2), 10L), "'x' must be an integer vector, not double"),
    list(list(NULL, 10L), "'x' must be an integer vector, not NULL"),
    list(list(1:3, 10), "'max_length' must be an integer vector, not double"),
    list(list(1:3, TRUE), "'max_length' must be an integer vector, not logical"),
    list(list(1:3, integer()), "'max_length' must have at least one element")
  )
  for (cs in cases) {
    expect_identical(error_of(do.call(format_seq, cs[[1]])), paste0("_format_seq(): ", cs[[2]]))
  }
})

test_that("_format_seq agrees with the literal algorithm on generated vectors", {
  set.seed(61222)
  inputs <- lapply(1:400, function(k) {
    n <- sample(0:40, 1)
    steps <- sample(c(1L, 1L, 1L, 0L, 2L, -1L, -5L), n, replace = TRUE)
    x <- as.integer(cumsum(c(sample(-20:20, 1), steps))[seq_len(n)])
    if (n > 0 && runif(1) < 0.2) x[sample(n, 1)] <- sample(c(NA, -2147483647L, 2147483647L), 1)
    list(x, sample(c(-1L, 0L, 1L, 5L, 20L, 60L, 200L, NA), 1))
  })
  got <- lapply(inputs, function(a) format_seq(a[[1]], a[[2]]))
  want <- lapply(inputs, function(a) native("utils_literal_format_seq", a[[1]], a[[2]]))
  expect_identical(got, want)
  long <- as.integer(cumsum(sample(c(1L, 1L, 3L), 20000, replace = TRUE)))
  expect_identical(format_seq(long, -1L), native("utils_literal_format_seq", long, -1L))
  expect_identical(format_seq(long, 30000L), native("utils_literal_format_seq", long, 30000L))
})

cases_write_aligned_strings <- hardening_table("write_aligned_strings",
  .setup = quote({
    al_lines <- list(c("a", "bb", "c"), c("xyz", "d", ""))
    w <- function(lines = al_lines, skip = TRUE, bytes = FALSE) ep("write_aligned_strings", lines, skip, bytes)
  }),
  hcase("valid lines", w(), value = c("a   bb c", "xyz d")),
  sweep_args("write_aligned_strings", alist(al_lines, TRUE, FALSE)),
  hcase("no lines", w(list()), error = "write_aligned_strings"),
  hcase("lines of no positions", w(list(character(), character())),
        value = c("", "")),
  hcase("a line shorter than the first", w(list(c("a", "b", "c"), "x")), error = "write_aligned_strings"),
  hcase("a line longer than the first", w(list("a", c("x", "y", "z"))),
        value = c("a", "x")),
  hcase("a line not character", w(list(c("a", "b"), 1:2)), error = "write_aligned_strings"),
  hcase("a line NULL", w(list(c("a", "b"), NULL)), error = "write_aligned_strings"),
  hcase("a line a list", w(list(c("a", "b"), list("a", "b"))), error = "write_aligned_strings"),
  hcase("NA entries", w(list(c(NA, "b", NA), c("x", NA, "y"))),
        value = c("NA b  NA", "x  NA y")),
  hcase("every entry empty", w(list(c("", "", ""), c("", "", ""))), value = c("", "")),
  hcase("invalid UTF-8 entry", w(list(c("a", bytes(0xff), "c"), c("b", "c", "d"))), error = "error code -3"),
  hcase("invalid UTF-8 in the last position (never measured)", w(list(c("a", bytes(0xff)), c("b", "c"))),
        value = c("a \xff", "b c")),
  hcase("truncated UTF-8", w(list(c(bytes(0x61, 0xe2, 0x82), "x"), c("b", "c"))), error = "error code -3"),
  hcase("unassigned code point", w(list(c("\u0378", "x"), c("b", "c"))), error = "unknown character code 378"),
  hcase("combining marks only", w(list(c("\u0301\u0301", "x"), c("b", "c")), skip = TRUE),
        value = c("\u0301\u0301  x", "b c")),
  hcase("flags NA", w(skip = NA, bytes = NA),
        value = c("a   bb c", "xyz d")),
  hcase("long entries", identical(w(list(c(long_string(1e6), "x"), c("y", long_string(1e6, "\u00e4")))),
                                  c(paste(long_string(1e6), "x"), paste0("y", strrep(" ", 1e6), long_string(1e6, "\u00e4")))),
        value = TRUE, heavy = TRUE),
  hcase("many positions", identical(w(list(rep("ab", 5000), rep(c("x", ""), 2500))),
                                    c(paste(rep("ab", 5000), collapse = " "), sub(" +$", "", paste(rep(c("x ", "  "), 2500), collapse = " ")))),
        value = TRUE, heavy = TRUE),
  hcase("many lines", identical(w(rep(list(c("a", "bb", "ccc")), 1e5)), rep("a bb ccc", 1e5)), value = TRUE, heavy = TRUE),
  hcase("entry longer than a pool block", identical(w(list(c("a", long_string(2e4), "b"), c("x", "", "y"))),
                                                    c(paste("a", long_string(2e4), "b"), paste0("x ", strrep(" ", 2e4), " y"))),
        value = TRUE),
  hcase("wide padding", identical(w(list(c(long_string(1e5), "a", "b"), c("", "x", "y"))),
                                  c(paste(long_string(1e5), "a", "b"), paste0(strrep(" ", 1e5), " x y"))), value = TRUE, heavy = TRUE)
)

cases_write_aligned_strings_marked <- hardening_table("_write_aligned_strings_marked",
  .setup = quote({
    al_lines <- list(c("a", "bb", "c"), c("xyz", "d", ""))
    wm <- function(lines = al_lines, skip = TRUE, bytes = FALSE) ep("_write_aligned_strings_marked", lines, skip, bytes)
  }),
  hcase("valid lines", wm(), value = c("a   bb c", "xyz d")),
  sweep_args("_write_aligned_strings_marked", alist(al_lines, TRUE, FALSE)),
  hcase("latin1 entries written as UTF-8", wm(list(iconv(c("\u00e9t\u00e9", "a", "\u00ff"), "UTF-8", "latin1"),
                                                   c("x", "y", "z"))),
        value = c("\u00e9t\u00e9 a \u00ff", "x   y z")),
  hcase("invalid UTF-8 entry", wm(list(c("a", bytes(0xff), "c"), c("b", "c", "d"))), error = "error code -3"),
  hcase("a line not character", wm(list(c("a", "b"), 1:2)), error = "write_aligned_strings"),
  hcase("long latin1 entry", identical(wm(list(c(iconv(long_string(1e5, "\u00e4"), "UTF-8", "latin1"), "x"), c("y", "z"))),
                                       c(paste(long_string(1e5, "\u00e4"), "x"), paste0("y", strrep(" ", 1e5), "z"))),
        value = TRUE, heavy = TRUE)
)

cases_format_seq <- hardening_table("_format_seq",
  .setup = quote(f <- function(x, max = 100L) ep("_format_seq", x, max)),
  hcase("valid sequence", f(c(1L, 2L, 3L, 7L, 9L, 10L)), value = "1-3, 7, 9-10"),
  sweep_args("_format_seq", alist(1:3, 100L)),
  hcase("empty vector", f(integer()), value = ""),
  hcase("NA values", f(c(NA, 1L, NA, NA, 2L))),
  hcase("run up to INT_MAX", f(.Machine$integer.max - 2:0)),
  hcase("INT_MAX then NA", f(c(.Machine$integer.max, NA))),
  hcase("extremes", f(c(-.Machine$integer.max, .Machine$integer.max, -.Machine$integer.max + 1L))),
  hcase("maximum 0", f(1:3, 0L)),
  hcase("maximum NA", f(1:3, NA_integer_)),
  hcase("maximum negative", f(1:3, -1L)),
  hcase("maximum INT_MAX", f(1:3, .Machine$integer.max)),
  hcase("maximum empty", f(1:3, integer()), error = "_format_seq"),
  hcase("values double", f(c(1, 2)), error = "_format_seq"),
  hcase("text longer than a pool block", identical(f(seq(1L, 1e4L, by = 2L), .Machine$integer.max),
                                                   paste(seq(1L, 1e4L, by = 2L), collapse = ", ")), value = TRUE),
  hcase("long vector, huge maximum", identical(f(seq(1L, 2e6L, by = 2L), .Machine$integer.max),
                                               paste(seq(1L, 2e6L, by = 2L), collapse = ", ")), value = TRUE, heavy = TRUE),
  hcase("long vector, small maximum", f(seq(1L, 2e6L, by = 2L), 20L), value = "(... 1000000 elements ...)", heavy = TRUE),
  hcase("long run", f(seq_len(1e7)), value = "1-10000000", heavy = TRUE)
)

test_that("write_aligned_strings survives bad input", {
  check_hardening_table(cases_write_aligned_strings)
  check_hardening_table(cases_write_aligned_strings_marked)
})

test_that("_format_seq survives bad input", {
  check_hardening_table(cases_format_seq)
})

test_that("strings pasted by group natively are those pasted one position at a time", {
  set.seed(5)
  x <- c(sample(c("a", "bc", "", "\u00e9\u0301", "\U0001F600 z", NA), 3000, TRUE), iconv("caf\u00e9", "UTF-8", "latin1"))
  for (n in c(1L, 7L, 500L, 5000L)) {
    g <- sample(n, length(x), TRUE)
    expect_identical(corvane:::concat_by(x, g, n), concat_by_reference(x, g, n), label = sprintf("%d groups", n))
    expect_identical(corvane:::concat_by(x, g, n, "\t"), vapply(split(x, factor(g, seq_len(n))), paste, "", collapse = "\t",
                                                                USE.NAMES = FALSE), label = sprintf("%d groups, a separator", n))
  }
  expect_identical(corvane:::concat_by(character(), integer(), 3L), c("", "", ""))
  expect_identical(corvane:::concat_by(c("x", "y"), c(2L, 2L), 2L), c("", "xy"))
})

cases_concat_by <- hardening_table("_concat_by",
  .setup = quote(cb <- function(x = c("a", "b", "c"), g = c(2L, 1L, 2L), n = 2L, sep = "") ep("_concat_by", x, g, n, sep)),
  hcase("valid groups", cb(), value = c("b", "ac")),
  hcase("with a separator", cb(sep = ", "), value = c("b", "a, c")),
  sweep_args("_concat_by", alist(c("a", "b"), 1:2, 2L, "-")),
  hcase("no strings, groups left empty", cb(character(), integer(), 3L), value = c("", "", "")),
  hcase("no groups", cb(character(), integer(), 0L), value = character()),
  hcase("group 0", cb(g = c(0L, 1L, 1L)), error = "'group' must hold group numbers from 1 to 2; element 1 is 0"),
  hcase("group past n", cb(g = c(1L, 3L, 1L)), error = "element 2 is 3"),
  hcase("group NA", cb(g = c(1L, NA, 1L)), error = "'group' must hold group numbers"),
  hcase("groups shorter than x", cb(g = 1L), error = "'group' must be an integer vector as long as 'x'"),
  hcase("n NA, negative", list(cb(n = NA_integer_), cb(n = -1L)), error = "'n' must be one count of groups"),
  hcase("sep NA, two, none", list(cb(sep = NA_character_), cb(sep = c("a", "b")), cb(sep = character())), error = "'sep' must be one string"),
  hcase("NA strings, Latin-1, bytes", lapply(cb(c(NA, "\xe9", "z"), c(1L, 1L, 2L), sep = "\xe9"), charToRaw),
        value = list(as.raw(c(0x4e, 0x41, 0xe9, 0xe9)), as.raw(0x7a))),
  hcase("a group past 2^31 bytes", cb(rep(strrep("x", 2^30), 2), c(1L, 1L), 1L, "y"),
        error = "the text of group 1 would be longer than 2147483647 bytes", heavy = TRUE),
  hcase("many groups", length(cb(rep("ab", 1e6), rep(1:1e5, 10), 100000L, " ")), value = 100000L, heavy = TRUE)
)

test_that("_concat_by survives bad input", {
  check_hardening_table(cases_concat_by)
})

test_that("normalisation to NFC agrees with stringi's, and long runs of marks take linear time", {
  skip_if_not_installed("stringi")
  nf <- function(x) .Call(corvane:::C__nfc, x)
  set.seed(5)
  # letters, precomposed letters, marks of several classes, Hangul jamo and
  # syllables, composition exclusions and singletons
  ch <- c("a", "e", "o", "A", "\u00e9", "\u00c5", "\u0301", "\u0323", "\u0302", "\u0308", "\u0327", "\u031b",
          "\u1100", "\u1161", "\u11a8", "\uac00", "\u0344", "\u0958", "\u2126", "\u00c7", "\u0e48", "\u05b7")
  s <- vapply(1:5000, function(i) paste(sample(ch, sample(1:40, 1), TRUE), collapse = ""), "")
  expect_identical(nf(s), stringi::stri_trans_nfc(s))
  long <- paste0("a", strrep("\u0301\u0323", 5e4), "b", strrep("\u0308\u0327\u031b", 2e4))
  expect_identical(nf(long), stringi::stri_trans_nfc(long))
})

cases_nfc <- hardening_table("_nfc",
  .setup = quote(nf <- function(x) ep("_nfc", x)),
  hcase("valid strings", nf(c("e\u0301", "\u00e9", "a", NA)), value = c("\u00e9", "\u00e9", "a", NA)),
  sweep_args("_nfc", alist(c("a", "b"))),
  hcase("empty vector", nf(character()), value = character()),
  hcase("empty string", nf(""), value = ""),
  hcase("invalid UTF-8 kept as it is", identical(nf(bytes(0x61, 0xff)), bytes(0x61, 0xff)), value = TRUE),
  hcase("truncated UTF-8 kept as it is", identical(nf(bytes(0x61, 0xe2, 0x82)), bytes(0x61, 0xe2, 0x82)), value = TRUE),
  hcase("Latin-1 marked string", nf(iconv("caf\u00e9", "UTF-8", "latin1")),
        value = "caf\u00e9"),
  # the marks in canonical order (dot below before acute); a with its first
  # dot below composes, the acutes find no composition with it
  hcase("many combining marks", identical(nf(paste0("a", strrep("\u0301\u0323", 5e4))),
                                          paste0("\u1ea1", strrep("\u0323", 49999), strrep("\u0301", 5e4))), value = TRUE),
  hcase("a decomposition that grows", nf("\ufb2c\u0344\u1d160"),
        value = "\u05e9\u05bc\u05c1\u0308\u0301\u1d160"),
  hcase("long string", identical(nf(long_string(1e6, "e\u0301")), strrep("\u00e9", 1e6)), value = TRUE, heavy = TRUE),
  hcase("many strings", identical(nf(rep(c("te\u0301", "x", NA), 1e5)), rep(c("t\u00e9", "x", NA), 1e5)), value = TRUE, heavy = TRUE)
)

test_that("_nfc survives bad input", {
  check_hardening_table(cases_nfc)
})
