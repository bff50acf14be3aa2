# The character measure (char_len, and _char_len_marked, the wrapper's reading
# of marked strings) with their bad-input tables, and the arena pool and
# growable vector rules (native checks).

measure <- function(x, skip, bytes) call_entry("char_len", x, skip, bytes)

test_that("char_len measures code points or bytes, marks counted or skipped", {
  # text, then results for the pairs (skip, bytes) = (T,F) (F,F) (T,T) (F,T)
  cases <- list(
    list("", c(0, 0, 0, 0)),
    list("abc", c(3, 3, 3, 3)),
    list("e\u0301", c(1, 2, 1, 3)),            # combining acute, Mn
    list("\u00e4", c(1, 1, 2, 2)),             # precomposed
    list("\u0915\u0903", c(1, 2, 3, 6)),       # Mc
    list("o\u20dd", c(1, 2, 1, 4)),            # Me
    list("\u200b", c(1, 1, 3, 3)),             # zero width space always counts
    list("a\u00adb", c(3, 3, 4, 4)),           # soft hyphen always counts
    list("\U0001F600", c(1, 1, 4, 4)),
    list(NA_character_, c(2, 2, 2, 2)),        # the two letters R stores
    list("z\u030c\u0107 x", c(4, 5, 5, 7))
  )
  pairs <- list(c(TRUE, FALSE), c(FALSE, FALSE), c(TRUE, TRUE), c(FALSE, TRUE))
  for (cs in cases) {
    for (k in seq_along(pairs)) {
      expect_identical(measure(cs[[1]], pairs[[k]][1], pairs[[k]][2]), as.integer(cs[[2]][k]),
                       label = sprintf("char_len(%s, %s, %s)", encodeString(cs[[1]]), pairs[[k]][1], pairs[[k]][2]))
    }
  }
  x <- c("e\u0301", "abc", NA, "")
  expect_identical(measure(x, TRUE, FALSE), c(1L, 3L, 2L, 0L))
  expect_identical(measure(character(), TRUE, TRUE), integer())
  expect_null(attributes(measure(c(a = "x"), FALSE, FALSE)))
})

test_that("char_len reads the flags as stored: lowest bit, non-zero", {
  x <- "e\u0301"
  expect_identical(measure(x, NA, FALSE), 2L)   # NA skip: off
  expect_identical(measure(x, FALSE, NA), 3L)   # NA use_bytes: on
  expect_identical(measure(x, 2L, 0L), 2L)      # even: skip off
  expect_identical(measure(x, 3L, 5L), 1L)
  expect_identical(measure(x, c(TRUE, FALSE), c(FALSE, TRUE)), 1L)  # first element only
})

test_that("char_len stops on invalid UTF-8 and unassigned code points", {
  bad <- function(...) { s <- rawToChar(as.raw(c(...))); Encoding(s) <- "bytes"; s }
  expect_identical(charToRaw(error_of(measure(bad(0x61, 0xff, 0x62), TRUE, FALSE))),
    c(charToRaw("utf8proc raised an error while scanning the string "), as.raw(c(0xff, 0x62)),
      charToRaw(" (error code -3)\n")))
  expect_match(error_of(measure(bad(0x61, 0x62, 0xc3), FALSE, FALSE)),
    "^utf8proc raised an error while scanning the string .* \\(error code -3\\)\n$")
  expect_identical(error_of(measure("a\u0378", FALSE, FALSE)), "utf8proc: unknown character code 378\n")
  expect_identical(error_of(measure(c("ok", "\U000E0080"), TRUE, TRUE)), "utf8proc: unknown character code E0080\n")
})

test_that("char_len agrees with the literal measure on generated text", {
  # ASCII, two-byte letters and marks (the word-wise path, with sequences
  # across word boundaries and in short tails), longer code points, a
  # two-byte code point without properties, and invalid bytes.
  set.seed(23)
  good <- c("a", "k", " ", "\u00e4", "\u00e9", "\u0107", "\u0301", "\u0303", "\u07ff", "\u0915", "\u0903",
            "\u20dd", "\u200b", "\U0001F600")
  bad <- list(as.raw(0xff), as.raw(0x80), as.raw(c(0xc0, 0x80)), as.raw(0xc3), as.raw(c(0xe2, 0x82)),
              charToRaw("\u0378"))
  strings <- vapply(1:3000, function(i) {
    p <- sample(good, sample(0:30, 1), replace = TRUE, prob = c(rep(4, 6), rep(2, 3), rep(1, 5)))
    b <- c(raw(), unlist(lapply(p, charToRaw)))
    if (i %% 10 == 0) {
      at <- sample(0:length(b), 1)
      b <- c(b[seq_len(at)], bad[[sample(length(bad), 1)]], b[seq_len(length(b) - at) + at])
    }
    s <- rawToChar(b)
    Encoding(s) <- if (i %% 10 == 0) "bytes" else "UTF-8"
    s
  }, "")
  literal <- function(x, skip, bytes) native("native_literal_char_len", x, skip, bytes)
  valid <- seq_along(strings) %% 10 != 0
  for (pair in list(c(TRUE, FALSE), c(FALSE, FALSE), c(TRUE, TRUE), c(FALSE, TRUE))) {
    expect_identical(measure(strings[valid], pair[1], pair[2]), literal(strings[valid], pair[1], pair[2]))
    for (s in strings[!valid]) {
      got <- tryCatch(measure(s, pair[1], pair[2]), error = conditionMessage)
      want <- tryCatch(literal(s, pair[1], pair[2]), error = conditionMessage)
      expect_identical(got, want, label = paste(charToRaw(s), collapse = " "))
    }
  }
})

test_that("char_len refuses arguments outside its contract", {
  cases <- list(
    list(list(1, TRUE, TRUE), "'x' must be a character vector, not double"),
    list(list(NULL, TRUE, TRUE), "'x' must be a character vector, not NULL"),
    list(list(list("a"), TRUE, TRUE), "'x' must be a character vector, not list"),
    list(list("a", logical(), TRUE), "'skip_invisibles' must have at least one element"),
    list(list("a", TRUE, integer()), "'use_bytes' must have at least one element"),
    list(list("a", "yes", TRUE), "'skip_invisibles' must be a logical or integer vector, not character"),
    list(list("a", TRUE, 1.5), "'use_bytes' must be a logical or integer vector, not double"),
    list(list("a", TRUE, NULL), "'use_bytes' must be a logical or integer vector, not NULL")
  )
  for (cs in cases) {
    expect_identical(error_of(do.call(measure, cs[[1]])), paste0("char_len(): ", cs[[2]]))
  }
})

test_that("the arena pool hands out 8-byte steps first fit from the head", {
  obs <- native("native_pool_rules")
  expect_identical(obs[["capacity"]], 16384L)
  expect_identical(obs[c("first_1", "second_9", "cursor_after")], c(first_1 = 0L, second_9 = 8L, cursor_after = 24L))
  expect_identical(obs[c("size0_at_cursor", "size0_cursor")], c(size0_at_cursor = 24L, size0_cursor = 24L))
  expect_identical(obs[c("exact_fit", "exact_blocks", "after_exact_blocks", "after_exact_in_second")],
                   c(exact_fit = 0L, exact_blocks = 1L, after_exact_blocks = 2L, after_exact_in_second = 1L))
  expect_identical(obs[c("tail_in_first", "tail_blocks")], c(tail_in_first = 16376L, tail_blocks = 2L))
  expect_identical(obs[c("reset_zero", "reset_blocks", "reset_first")], c(reset_zero = 1L, reset_blocks = 2L, reset_first = 0L))
  # oversize requests get a block of their own rounded size; small ones keep first fit
  expect_identical(obs[c("big_blocks", "big_capacity", "big_at_start", "small_after_big", "big2_blocks", "big2_third")],
                   c(big_blocks = 2L, big_capacity = 40008L, big_at_start = 1L, small_after_big = 104L,
                     big2_blocks = 3L, big2_third = 1L))
  expect_identical(obs[c("fmt_ok", "fmt_cursor", "empty_ok", "empty_cursor", "num_ok", "long_len")],
                   c(fmt_ok = 1L, fmt_cursor = 8L, empty_ok = 1L, empty_cursor = 16L, num_ok = 1L, long_len = 30000L))
})

test_that("growable vectors grow, keep their contents and clip to length", {
  res <- native("native_dyn_strings", 1025L)
  expect_identical(res[[1]], 2048L)
  expect_identical(res[[2]], paste0("s", 1:1025))
  expect_identical(native("native_dyn_strings", 5000L)[[2]], paste0("s", 1:5000))
  # fresh length 1024, full: one more element, 2 x 1024 + 1 more, 5000 more
  expect_identical(native("native_dyn_growth", 1L, 13L), c(2048L, 1L))
  expect_identical(native("native_dyn_growth", 2049L, 13L), c(4096L, 1L))
  expect_identical(native("native_dyn_growth", 5000L, 16L), c(6144L, 1L))
  expect_identical(native("native_dyn_clip", 13L, 0L), integer())
  expect_identical(native("native_dyn_clip", 16L, 0L), character())
  expect_identical(native("native_dyn_clip", 19L, 0L), list())
  expect_identical(native("native_dyn_clip", 14L, 0L), double())
  expect_identical(error_of(native("native_dyn_clip", 14L, 3L)), "Unsupported type!")
})

cases_char_len <- hardening_table("char_len",
  sweep_args("char_len", alist("abc", TRUE, FALSE)),
  hcase("empty vector", ep("char_len", character(), NA, NA), value = integer()),
  hcase("NA element", ep("char_len", c(NA, "a"), TRUE, TRUE), value = c(2L, 1L)),
  hcase("flags NA as integer", ep("char_len", "e\u0301", NA_integer_, NA_integer_), value = 3L),
  hcase("long ASCII string", ep("char_len", long_string(5e6), TRUE, FALSE), value = 5000000L, heavy = TRUE),
  hcase("long string of marks", ep("char_len", long_string(1e5, "e\u0301"), TRUE, TRUE), value = 100000L, heavy = TRUE),
  hcase("many strings", ep("char_len", rep(c("a", "\u00e4", ""), 1e5), FALSE, TRUE),
        value = rep(c(1L, 2L, 0L), 1e5), heavy = TRUE),
  hcase("lone continuation byte", ep("char_len", bytes(0x80), TRUE, TRUE), error = "error code -3"),
  hcase("truncated 3-byte sequence", ep("char_len", bytes(0xe2, 0x82), TRUE, TRUE), error = "error code -3"),
  hcase("truncated 4-byte sequence at the end", ep("char_len", bytes(0x61, 0xf0, 0x9f, 0x98), FALSE, TRUE),
        error = "error code -3"),
  hcase("overlong encoding", ep("char_len", bytes(0xc0, 0xaf), TRUE, TRUE), error = "error code -3"),
  hcase("surrogate", ep("char_len", bytes(0xed, 0xa0, 0x80), TRUE, TRUE), error = "error code -3"),
  hcase("beyond U+10FFFF", ep("char_len", bytes(0xf4, 0x90, 0x80, 0x80), TRUE, TRUE), error = "error code -3"),
  hcase("0xFE and 0xFF", ep("char_len", bytes(0xfe, 0xff), TRUE, TRUE), error = "error code -3"),
  hcase("latin1-marked bytes", ep("char_len", iconv("\u00e4x", "UTF-8", "latin1"), TRUE, TRUE),
        error = "error code -3"),
  hcase("invalid after many valid strings", ep("char_len", c(rep("ok", 1e4), bytes(0xff)), TRUE, TRUE),
        error = "error code -3", heavy = TRUE),
  hcase("unassigned code point", ep("char_len", "\U000E0080", FALSE, FALSE), error = "unknown character code E0080"),
  hcase("private use", ep("char_len", "\uE000", FALSE, FALSE)),
  hcase("noncharacter U+FFFF", ep("char_len", "\uFFFF", FALSE, FALSE)),
  hcase("x with attributes", ep("char_len", structure(c(a = "x"), class = "foo"), TRUE, TRUE), value = 1L),
  hcase("long flag vectors", ep("char_len", "e\u0301", rep(TRUE, 1e6), c(FALSE, NA)), value = 1L, heavy = TRUE)
)

test_that("char_len survives bad input", {
  check_hardening_table(cases_char_len)
})

# The wrapper's reading of R strings: Latin-1 marks read as Latin-1, every
# other string as UTF-8 bytes, with the same errors.
cases_char_len_marked <- hardening_table("_char_len_marked",
  sweep_args("_char_len_marked", alist("abc", TRUE, FALSE)),
  hcase("latin1-marked bytes", ep("_char_len_marked", iconv(c("\u00e4x", "caf\u00e9"), "UTF-8", "latin1"), TRUE, TRUE),
        value = c(3L, 5L)),
  hcase("latin1 beside UTF-8 and marks", ep("_char_len_marked", c(iconv("\u00ff\u0080", "UTF-8", "latin1"),
                                                                 "e\u0301", NA), TRUE, FALSE), value = c(2L, 1L, 2L)),
  hcase("bytes-marked invalid UTF-8", ep("_char_len_marked", bytes(0x61, 0xff), TRUE, TRUE), error = "error code -3"),
  hcase("unassigned code point", ep("_char_len_marked", "\u0378", FALSE, FALSE), error = "unknown character code 378"),
  hcase("many latin1 strings", ep("_char_len_marked", rep(iconv("\u00e9t\u00e9", "UTF-8", "latin1"), 1e5), FALSE, TRUE),
        value = rep(5L, 1e5), heavy = TRUE)
)

test_that("_char_len_marked survives bad input", {
  check_hardening_table(cases_char_len_marked)
})
