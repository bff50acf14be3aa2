# Bad input for the file reader _read_lines: arguments of every type, bytes
# that are not text, broken UTF-8 at every place, odd line endings, many
# distinct markers, huge lines.  Every case gives an R error or a result,
# never a crash, and leaves the protect stack balanced.

cases_read_lines <- hardening_table("_read_lines",
  .setup = quote({
    rl <- function(x, markers = c("ref", "tx"), size = NULL) ep("_read_lines", x, markers, size)
    tb_file <- tempfile()
    writeBin(charToRaw("\\ref r1\n\\tx a\r\n"), tb_file)
    tb_long <- tempfile()
    writeBin(charToRaw(paste0("\\ref r1\r", strrep("ab \xc3\xa9 ", 300), "\r\n\\tx")), tb_long)
    raw_of <- function(...) charToRaw(paste0(...))
    tb_bytes <- raw_of("\\_sh v3.0\n\n\\ref r1\n\\tx a b\nwrapped\n\\ref r2\r\n\\tx c\r\\nt d")
  }),
  hcase("valid bytes", rl(tb_bytes), ok = TRUE),
  hcase("valid lines", rl(c("\\ref r1", "\\tx a", "more")), ok = TRUE),
  hcase("valid file", rl(tb_file, size = file.size(tb_file)), ok = TRUE),
  sweep_args("_read_lines", alist(tb_bytes, c("ref", "tx"), NULL), positions = 1:2),
  sweep_args("_read_lines", alist(tb_file, c("ref", "tx"), 10)),
  hcase("size larger than the file", rl(tb_file, size = 1e6), ok = TRUE),
  hcase("size smaller than the file", rl(tb_file, size = 3), ok = TRUE),
  hcase("size 0", rl(tb_file, size = 0), ok = TRUE),
  hcase("chunks of one byte", rl(tb_file, size = c(file.size(tb_file), 1)), ok = TRUE),
  hcase("chunk size 0", rl(tb_file, size = c(10, 0)), error = "chunk size"),
  hcase("chunk size NA", rl(tb_file, size = c(10, NA)), error = "chunk size"),
  hcase("long line in small chunks", rl(tb_long, size = c(file.size(tb_long), 3)), ok = TRUE),
  hcase("size NA", rl(tb_file, size = NA), error = "'size' must be"),
  hcase("size huge", rl(tb_file, size = 1e300), error = "'size' must be"),
  hcase("missing file", rl(file.path(tempdir(), "no such file"), size = 10), error = "cannot open the file"),
  hcase("a directory", rl(tempdir(), size = 10)),
  hcase("no bytes", rl(raw()), ok = TRUE),
  hcase("no lines", rl(character()), ok = TRUE),
  hcase("no markers", rl(tb_bytes, character()), ok = TRUE),
  hcase("NA and empty markers", rl(tb_bytes, c(NA, "", "ref")), ok = TRUE),
  hcase("NA lines", rl(c(NA, "\\ref", NA)), ok = TRUE),
  hcase("only a byte-order mark", rl(as.raw(c(0xef, 0xbb, 0xbf))), ok = TRUE),
  hcase("half a byte-order mark", rl(as.raw(c(0xef, 0xbb))), ok = TRUE),
  hcase("only an end-of-file byte", rl(as.raw(0x1a)), ok = TRUE),
  hcase("only line ends", rl(raw_of("\r\n\r\r\n\n\r")), ok = TRUE),
  hcase("a lone backslash", rl(raw_of("\\")), ok = TRUE),
  hcase("backslash before the end", rl(raw_of("\\ref\n\\")), ok = TRUE),
  hcase("NUL first", rl(as.raw(0)), value = list(lines = NULL, tier = NULL, invalid = NULL, marker = NULL, total = NULL,
                                                 in_records = NULL, first = NULL, binary = c(1L, 1L, 0L),
                                                 records = NULL, continued = NULL, anchor = NULL)),
  hcase("NUL last", rl(c(tb_bytes, as.raw(0))), ok = TRUE),
  hcase("control byte in a string", rl(c("\\ref r", bytes(0x5c, 0x74, 0x78, 0x20, 0x01))), ok = TRUE),
  hcase("truncated sequences at the end", rl(as.raw(c(0x5c, 0x74, 0xf0, 0x9f, 0x98))), ok = TRUE),
  hcase("lead bytes only", rl(as.raw(rep(c(0xc3, 0xe2, 0xf0, 0xff, 0x80), 20))), ok = TRUE),
  hcase("sequences cut by line ends", rl(as.raw(c(0xe2, 0x0a, 0x82, 0x0d, 0xac, 0x0a, 0xc3, 0x0d, 0x0a, 0xa9))), ok = TRUE),
  hcase("surrogates and overlong forms", rl(as.raw(c(0xed, 0xa0, 0x80, 0x0a, 0xc0, 0xaf, 0x0a, 0xe0, 0x80, 0xaf, 0x0a,
                                                   0xf4, 0x90, 0x80, 0x80, 0x0a, 0xf8, 0x88, 0x80, 0x80, 0x80))), ok = TRUE),
  hcase("invalid marker bytes", rl(as.raw(c(0x5c, 0xff, 0xfe, 0x20, 0x61, 0x0a, 0x5c, 0xc3))), ok = TRUE),
  hcase("bytes-marked strings", rl(c(bytes(0x5c, 0x72, 0x65, 0x66), bytes(0xff))), ok = TRUE),
  hcase("markers with attributes", rl(tb_bytes, structure(c(a = "ref"), class = "foo")), ok = TRUE),
  # the marker table grows past its first sizes
  hcase("many distinct markers", rl(raw_of(paste0("\\m", 1:3000, " x\n", collapse = ""))), ok = TRUE),
  hcase("many distinct markers as lines", rl(paste0("\\m", 1:3000)), ok = TRUE),
  hcase("past the first growth step of the table", rl(raw_of(paste0("\\m", 1:40, "\n", collapse = ""))), ok = TRUE),
  hcase("long line", rl(raw_of("\\ref ", strrep("a", 1e6))), ok = TRUE, heavy = TRUE),
  hcase("many lines", rl(raw_of(strrep("\\ref r\n\\tx a\n\n", 1e5))), ok = TRUE, heavy = TRUE),
  hcase("many continuation lines", rl(raw_of("\\ref r\n", strrep("more\n", 2e5))), ok = TRUE, heavy = TRUE),
  hcase("continuation lines past the first growth step", rl(raw_of("\\ref r\n", strrep("a\n\\tx b\nc\n", 200))), ok = TRUE),
  hcase("many markers on many lines", rl(raw_of(paste0("\\m", 1:1e5, collapse = "\n"))), ok = TRUE, heavy = TRUE)
)

test_that("_read_lines survives bad input", {
  check_hardening_table(cases_read_lines)
})

cases_table_columns <- hardening_table("_table_columns",
  hcase("valid table", ep("_table_columns", 1:6, 3L), value = list(c(1L, 4L), c(2L, 5L), c(3L, 6L))),
  hcase("one level", ep("_table_columns", 1:3, 1L), value = list(1:3)),
  hcase("empty table", ep("_table_columns", integer(), 2L), value = list(integer(), integer())),
  hcase("NA entries", ep("_table_columns", c(1L, NA, 2L, NA), 2L), value = list(1:2, c(NA_integer_, NA_integer_))),
  sweep_args("_table_columns", alist(1:6, 3L)),
  hcase("length not a multiple", ep("_table_columns", 1:5, 3L), error = "not a multiple of 3"),
  hcase("level count 0", ep("_table_columns", 1:6, 0L), error = "1 or more"),
  hcase("compact sequence", ep("_table_columns", 1:300000, 3L), ok = TRUE)
)

test_that("_table_columns survives bad input", {
  check_hardening_table(cases_table_columns)
})
