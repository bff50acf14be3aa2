# write_aligned_strings and _format_seq: tables of cases, the errors, the
# bad-input tables, and differential checks of the linear builders against
# the literal quadratic algorithms (tests/native/test_utils.cpp).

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
