# Bad input for char_len: every case gives an R error or a defined value,
# never a crash, and leaves the protect stack balanced.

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

