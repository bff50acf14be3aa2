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

# what the reader reports on an input of no lines
no_lines <- list(lines = NULL, tier = integer(), invalid = integer(), marker = character(), total = integer(),
                 in_records = integer(), first = integer(), binary = NULL, records = integer(),
                 continued = integer(), anchor = integer())

# The same reader keeping the lines as one buffer of bytes: the same inputs,
# and where the reader splits them, the same classification and the same
# lines (read back through _buffer_lines) as _read_lines gives.
cases_read_lines_buffer <- hardening_table("_read_lines_buffer",
  .setup = bquote({
    .(cases_read_lines$setup)
    rlb <- function(x, markers = c("ref", "tx"), size = NULL) ep("_read_lines_buffer", x, markers, size)
    tb_big_file <- tempfile()
    writeBin(raw_of(strrep(paste0("\\ref r\r\n\\tx ", strrep("a b ", 5e4), "\r\n"), 6)), tb_big_file)
    tb_nul_file <- tempfile()
    writeBin(c(charToRaw("\\ref r1\n\\tx a"), as.raw(0), charToRaw(" b\n")), tb_nul_file)
    # TRUE when the buffer's result is _read_lines's, its lines included
    same_as_lines <- function(x, markers = c("ref", "tx"), size = NULL) {
      b <- rlb(x, markers, size)
      l <- rl(x, markers, size)
      lines <- if (is.null(b$binary)) ep("_buffer_lines", list(b$buffer, b$starts, integer(), character()),
                                         seq_along(l$lines))
      identical(names(b), c(names(l), "buffer", "starts")) && identical(b[2:11], l[2:11]) &&
        identical(lines, l$lines) && is.null(b$buffer) == !is.null(b$binary)
    }
  }),
  hcase("valid bytes", same_as_lines(tb_bytes), value = TRUE),
  hcase("valid file", same_as_lines(tb_file, size = file.size(tb_file)), value = TRUE),
  hcase("long line in small chunks", same_as_lines(tb_long, size = c(file.size(tb_long), 3)), value = TRUE),
  sweep_args("_read_lines_buffer", alist(tb_bytes, c("ref", "tx"), NULL), positions = 1:2),
  sweep_args("_read_lines_buffer", alist(tb_file, c("ref", "tx"), 10)),
  hcase("lines as strings", rlb(c("\\ref r1", "\\tx a")), error = "'input' must be a raw vector .* or, with 'size', a file path"),
  hcase("size smaller than the file", rlb(tb_file, size = 3), ok = TRUE),
  hcase("size 0", rlb(tb_file, size = 0), ok = TRUE),
  hcase("chunk size 0", rlb(tb_file, size = c(10, 0)), error = "_read_lines_buffer\\(\\): the chunk size"),
  hcase("size NA", rlb(tb_file, size = NA), error = "_read_lines_buffer\\(\\): 'size' must be"),
  hcase("missing file", rlb(file.path(tempdir(), "no such file"), size = 10), error = "_read_lines_buffer\\(\\): cannot open"),
  hcase("a directory", rlb(tempdir(), size = 10)),
  # the chunks hold the lines and their NULs, nothing else
  hcase("no bytes", rlb(raw()), value = c(no_lines, list(buffer = list(), starts = 0L))),
  hcase("only a byte-order mark", rlb(as.raw(c(0xef, 0xbb, 0xbf))), value = c(no_lines, list(buffer = list(), starts = 0L))),
  hcase("only an end-of-file byte", rlb(as.raw(0x1a)), value = c(no_lines, list(buffer = list(), starts = 0L))),
  hcase("CR LF endings", rlb(charToRaw("a\r\nb\r\n"), character())[c("buffer", "starts")],
        value = list(buffer = list(as.raw(c(0x61, 0, 0x62, 0))), starts = c(0L, 2L, 4L))),
  hcase("one empty line", rlb(charToRaw("\n"), character())[c("buffer", "starts")], value = list(buffer = list(as.raw(0)), starts = 0:1)),
  # chunks of whole lines of about a megabyte; a longer line has one of its own
  hcase("lines in several chunks", local({
    x <- raw_of(strrep(paste0(strrep("ab ", 3e4), "\n"), 40))
    b <- rlb(x)
    c(same = same_as_lines(x), chunks = length(b$buffer) > 1, bytes = sum(lengths(b$buffer)) == b$starts[length(b$starts)])
  }), value = c(same = TRUE, chunks = TRUE, bytes = TRUE)),
  hcase("a line longer than a chunk between short ones", same_as_lines(raw_of("\\ref a\n", strrep("x", 2^21), "\n\\tx b\n")),
        value = TRUE),
  hcase("lines in several chunks from a file in small chunks", same_as_lines(tb_big_file, size = c(file.size(tb_big_file), 4099)),
        value = TRUE),
  hcase("only line ends", same_as_lines(raw_of("\r\n\r\r\n\n\r")), value = TRUE),
  hcase("half a byte-order mark", same_as_lines(as.raw(c(0xef, 0xbb))), value = TRUE),
  hcase("a lone backslash", same_as_lines(raw_of("\\")), value = TRUE),
  hcase("NUL first", rlb(as.raw(0)), value = c(list(lines = NULL, tier = NULL, invalid = NULL, marker = NULL, total = NULL,
                                                   in_records = NULL, first = NULL, binary = c(1L, 1L, 0L),
                                                   records = NULL, continued = NULL, anchor = NULL),
                                              list(buffer = NULL, starts = NULL))),
  hcase("NUL last", same_as_lines(c(tb_bytes, as.raw(0))), value = TRUE),
  hcase("NUL in a file read in small chunks", same_as_lines(tb_nul_file, size = c(file.size(tb_nul_file), 2)), value = TRUE),
  hcase("no markers", same_as_lines(tb_bytes, character()), value = TRUE),
  hcase("NA and empty markers", same_as_lines(tb_bytes, c(NA, "", "ref")), value = TRUE),
  hcase("truncated sequences at the end", same_as_lines(as.raw(c(0x5c, 0x74, 0xf0, 0x9f, 0x98))), value = TRUE),
  hcase("lead bytes only", same_as_lines(as.raw(rep(c(0xc3, 0xe2, 0xf0, 0xff, 0x80), 20))), value = TRUE),
  hcase("sequences cut by line ends", same_as_lines(as.raw(c(0xe2, 0x0a, 0x82, 0x0d, 0xac, 0x0a, 0xc3, 0x0d, 0x0a, 0xa9))),
        value = TRUE),
  hcase("surrogates and overlong forms", same_as_lines(as.raw(c(0xed, 0xa0, 0x80, 0x0a, 0xc0, 0xaf, 0x0a, 0xe0, 0x80, 0xaf, 0x0a,
                                                              0xf4, 0x90, 0x80, 0x80, 0x0a, 0xf8, 0x88, 0x80, 0x80, 0x80))),
        value = TRUE),
  hcase("a byte-order mark, then lines", same_as_lines(c(as.raw(c(0xef, 0xbb, 0xbf)), tb_bytes)), value = TRUE),
  hcase("an end-of-file byte after the lines", same_as_lines(c(tb_bytes, as.raw(0x1a))), value = TRUE),
  hcase("many distinct markers", same_as_lines(raw_of(paste0("\\m", 1:3000, " x\n", collapse = ""))), value = TRUE),
  hcase("continuation lines past the first growth step", same_as_lines(raw_of("\\ref r\n", strrep("a\n\\tx b\nc\n", 200))),
        value = TRUE),
  hcase("long line", same_as_lines(raw_of("\\ref ", strrep("a", 1e6))), value = TRUE, heavy = TRUE),
  hcase("many lines", same_as_lines(raw_of(strrep("\\ref r\n\\tx a\n\n", 1e5))), value = TRUE, heavy = TRUE),
  hcase("many empty lines", rlb(raw_of(strrep("\n", 1e6))), ok = TRUE, heavy = TRUE)
)

test_that("_read_lines_buffer survives bad input", {
  check_hardening_table(cases_read_lines_buffer)
})

# The reader with its chunks outside R's heap: the same classification and
# lines as the reader with raw chunks; an import that lets go of them frees
# them, after which reading them is refused, never a read of freed memory.
cases_read_lines_external <- hardening_table("_read_lines_external",
  .setup = bquote({
    .(cases_read_lines_buffer$setup)
    rle_ <- function(x, markers = c("ref", "tx"), size = NULL) ep("_read_lines_external", x, markers, size)
    tb_format <- list(c("ref", "tx", "mb", "ge"), c(0L, 2L, 3L, 3L), c(0L, 0L, 0L, 2L), 3L,
                      list(character(), character(), "-", "-"))
    # TRUE when the external chunks give what the raw chunks give: the
    # classification, every line, and the import (released or not)
    same_as_buffer <- function(x, markers = c("ref", "tx"), size = NULL) {
      e <- rle_(x, markers, size)
      b <- rlb(x, markers, size)
      if (!is.null(b$binary)) return(identical(e[1:11], b[1:11]) && is.null(e$buffer))
      n <- length(b$starts) - 1L
      se <- list(e$buffer, e$starts, integer(), character())
      sb <- list(b$buffer, b$starts, integer(), character())
      same <- identical(e[-12], b[-12]) && typeof(e$buffer) == "externalptr" &&
        identical(ep("_buffer_lines", se, seq_len(n)), ep("_buffer_lines", sb, seq_len(n)))
      kept <- ep("_read_toolbox_buffer", se, tb_format, FALSE, FALSE, FALSE, FALSE)
      freed <- ep("_read_toolbox_buffer", se, tb_format, FALSE, FALSE, FALSE, TRUE)
      same && identical(kept, ep("_read_toolbox_buffer", sb, tb_format, FALSE, FALSE, FALSE, FALSE)) && identical(freed, kept)
    }
    tb_one <- raw_of("\\ref r\n\\tx a b\n\\mb a b\n\\ge A B\n")
    tb_records <- raw_of(strrep("\\ref r\n\\tx a b\n\\mb a b\n\\ge A B\n\\ref s\n\\tx a  b\n\\mb a b\n\\ge x\n", 3e4))
  }),
  hcase("valid bytes", same_as_buffer(tb_bytes), value = TRUE),
  hcase("valid file", same_as_buffer(tb_file, size = file.size(tb_file)), value = TRUE),
  hcase("one record", same_as_buffer(tb_one), value = TRUE),
  hcase("records in several chunks", same_as_buffer(tb_records), value = TRUE, heavy = TRUE),
  hcase("a file in small chunks", same_as_buffer(tb_big_file, size = c(file.size(tb_big_file), 4099)), value = TRUE, heavy = TRUE),
  hcase("a line longer than a chunk", same_as_buffer(raw_of("\\ref a\n", strrep("x", 2^21), "\n\\tx b\n")), value = TRUE, heavy = TRUE),
  hcase("NUL last", same_as_buffer(c(tb_bytes, as.raw(0))), value = TRUE),
  hcase("broken UTF-8", same_as_buffer(as.raw(c(0xe2, 0x0a, 0x82, 0x0d, 0xac, 0x0a, 0xc3, 0x0d, 0x0a, 0xa9))), value = TRUE),
  hcase("no bytes", same_as_buffer(raw()), value = TRUE),
  sweep_args("_read_lines_external", alist(tb_bytes, c("ref", "tx"), NULL), positions = 1:2),
  sweep_args("_read_lines_external", alist(tb_file, c("ref", "tx"), 10)),
  hcase("lines as strings", rle_(c("\\ref r1", "\\tx a")), error = "_read_lines_external\\(\\): 'input' must be a raw vector"),
  hcase("chunk size 0", rle_(tb_file, size = c(10, 0)), error = "_read_lines_external\\(\\): the chunk size"),
  hcase("missing file", rle_(file.path(tempdir(), "no such file"), size = 10), error = "_read_lines_external\\(\\): cannot open"),
  # after an import that let go of the chunks (all of them, the last one
  # too, once the last record is passed)
  hcase("lines of freed chunks", local({
    e <- rle_(tb_one)
    se <- list(e$buffer, e$starts, integer(), character())
    ep("_read_toolbox_buffer", se, tb_format, FALSE, FALSE, FALSE, TRUE)
    ep("_buffer_lines", se, 1L)
  }), error = "_buffer_lines\\(\\): line 1 is no longer kept"),
  hcase("importing freed chunks", local({
    e <- rle_(tb_one)
    se <- list(e$buffer, e$starts, integer(), character())
    ep("_read_toolbox_buffer", se, tb_format, FALSE, FALSE, FALSE, TRUE)
    ep("_read_toolbox_buffer", se, tb_format, FALSE, FALSE, FALSE, FALSE)
  }), error = "_read_toolbox_buffer\\(\\): chunk 1 of 'source' element 1 \\(buffer\\) was let go of"),
  hcase("another external pointer", ep("_buffer_lines", list(getNativeSymbolInfo("char_len", "corvane")$address, 0:1, integer(), character()), 1L),
        error = "_buffer_lines\\(\\): 'source' element 1 \\(buffer\\) is an external pointer that holds no lines"),
  hcase("many lines", same_as_buffer(raw_of(strrep("\\ref r\n\\tx a\n\n", 1e5))), value = TRUE, heavy = TRUE)
)

test_that("_read_lines_external survives bad input", {
  check_hardening_table(cases_read_lines_external)
})

# The lines of a buffer source as strings: the source's checks, line
# numbers of every kind, lines with a NUL before their end (the text up to
# it, nothing past the line).
cases_buffer_lines <- hardening_table("_buffer_lines",
  .setup = bquote({
    .(line_source_setup)
    bl <- function(source = src_ok, which = 1:4) ep("_buffer_lines", source, which)
    # lines with NULs inside: "\\ref r1" then junk, an empty line, NULs only
    src_nuls <- list(c(charToRaw("\\ref r1"), nul, charToRaw("junk"), nul, nul, nul, nul, charToRaw("\\tx a"), nul),
                     c(0L, 13L, 14L, 16L, 22L), integer(), character())
    from_reader <- ep("_read_lines_buffer", charToRaw("\\ref r1\r\n\\tx caf\xc3\xa9\r\n\\tx caf\xe9"), "ref", NULL)
    from_reader <- list(from_reader$buffer, from_reader$starts, integer(), character())
  }),
  hcase("valid lines", bl(), value = c("\\ref r1", "\\tx a b", "\\mb a b", "\\ge A B")),
  sweep_args("_buffer_lines", alist(src_ok, 1:4)),
  line_source_cases(function(src) bquote(bl(.(src), all_lines(.(src))))),
  hcase("lines with NULs inside", bl(src_nuls, 1:4), value = c("\\ref r1", "", "", "\\tx a")),
  hcase("a line that is one NUL", bl(list(nul, 0:1, integer(), character()), 1), value = ""),
  hcase("the reader's lines", bl(from_reader, 3:1), value = c(rawToChar(as.raw(c(0x5c, 0x74, 0x78, 0x20, 0x63, 0x61, 0x66, 0xe9))),
                                                              "\\tx caf\u00e9", "\\ref r1")),
  hcase("encodings of the reader's lines", Encoding(bl(from_reader, 1:3)), value = c("unknown", "UTF-8", "unknown")),
  hcase("replaced lines", bl(src_of(c("a", "b", "c", "d"), c(2L, 4L), c("B", "\u00e9")), 4:1), value = c("\u00e9", "c", "B", "a")),
  hcase("replaced lines keep their marks", Encoding(bl(src_of(c("a", "b"), 1:2, c(iconv("\u00e9", "UTF-8", "latin1"),
                                                                              bytes(0xff))), 1:2)),
        value = c("latin1", "bytes")),
  hcase("no lines wanted", bl(which = integer()), value = character()),
  hcase("no lines wanted of no lines", bl(list(raw(), 0L, integer(), character()), integer()), value = character()),
  hcase("a line of no lines", bl(list(raw(), 0L, integer(), character()), 1L), error = "'which' element 1 is not a line number from 1 to 0"),
  hcase("lines repeated", bl(which = c(4, 4, 1, 4)), value = c("\\ge A B", "\\ge A B", "\\ref r1", "\\ge A B")),
  hcase("which as compact sequence", bl(which = 4:1), ok = TRUE),
  hcase("which 0", bl(which = 0L), error = "'which' element 1 is not a line number from 1 to 4"),
  hcase("which past the last line", bl(which = c(1L, 5L)), error = "'which' element 2 is not a line number"),
  hcase("which NA", bl(which = c(1L, NA)), error = "'which' element 2 is not a line number"),
  hcase("which NA_real_", bl(which = NA_real_), error = "'which' element 1"),
  hcase("which NaN", bl(which = NaN), error = "'which' element 1"),
  hcase("which Inf", bl(which = Inf), error = "'which' element 1"),
  hcase("which -Inf", bl(which = -Inf), error = "'which' element 1"),
  hcase("which 1.5", bl(which = 1.5), error = "'which' element 1"),
  hcase("which 2^31", bl(which = 2^31), error = "'which' element 1"),
  hcase("which -1e300", bl(which = -1e300), error = "'which' element 1"),
  hcase("which negative", bl(which = -1L), error = "'which' element 1"),
  hcase("which character", bl(which = "1"), error = "'which' must be line numbers"),
  hcase("which logical", bl(which = TRUE), error = "'which' must be line numbers"),
  hcase("which with names", bl(which = c(a = 2L)), value = "\\tx a b"),
  # only the lines asked for are checked
  hcase("a line without its NUL not asked for", bl(with_el(src_ok, 1, replace(src_ok[[1]], 16, as.raw(0x20))), c(1L, 3L, 4L)),
        value = c("\\ref r1", "\\mb a b", "\\ge A B")),
  hcase("a start NA not asked for", bl(with_el(src_ok, 2, replace(src_ok[[2]], 3, NA)), c(1L, 4L)), value = c("\\ref r1", "\\ge A B")),
  hcase("a line after a start NA", bl(with_el(src_ok, 2, replace(src_ok[[2]], 3, NA)), 3L), error = "line 3 of 'source' ends at"),
  hcase("a start past the buffer asked for", bl(with_el(src_ok, 2, replace(src_ok[[2]], 3, 1000L)), 3L), error = "line 3 of 'source'"),
  hcase("lines of several chunks", bl(src_chunks(c("a", "", "b", "c d"), 3L), 4:1), value = c("c d", "b", "", "a")),
  # an import that lets go of the chunks it has passed leaves their sizes
  hcase("lines beside a chunk let go of", bl(with_el(src_ok, 1, list(8L, src_ok[[1]][-(1:8)])), 2:4),
        value = c("\\tx a b", "\\mb a b", "\\ge A B")),
  hcase("a line of a chunk let go of", bl(with_el(src_ok, 1, list(8L, src_ok[[1]][-(1:8)])), 2:1),
        error = "line 1 is no longer kept"),
  hcase("a replaced line of a chunk let go of", bl(with_el(src_of(c("\\ref r1", "\\tx a"), 1L, "\\ref x"), 1, list(8L, c(charToRaw("\\tx a"), nul))), 1:2),
        value = c("\\ref x", "\\tx a")),
  hcase("chunks let go of, of size 0", bl(with_el(src_ok, 1, list(0L, src_ok[[1]], 0L)), 1L), value = "\\ref r1"),
  hcase("chunks let go of, past 2^31 bytes", bl(with_el(src_ok, 1, list(src_ok[[1]], .Machine$integer.max)), 1L),
        error = "'source' holds more than 2147483647 bytes"),
  hcase("a long line", bl(src_of(strrep("ab ", 1e5)), 1L), ok = TRUE),
  hcase("many lines", bl(list(raw(1e6), 0:1e6, integer(), character()), seq_len(1e6)), ok = TRUE, heavy = TRUE)
)

test_that("_buffer_lines survives bad input", {
  check_hardening_table(cases_buffer_lines)
})

# _line_offsets: where lines begin in a file's bytes, against the plain
# reference of the test helpers (grepRaw over the line breaks)
cases_line_offsets <- hardening_table("_line_offsets",
  .setup = quote({
    lo_bytes <- charToRaw("a\nbc\r\nd\re\n")
    lo <- function(bytes = lo_bytes, which = 1:6, n = 5L) ep("_line_offsets", bytes, which, n)
  }),
  hcase("LF, CRLF and a lone CR", lo(), value = c(1L, 3L, 7L, 9L, 11L, 11L)),
  sweep_args("_line_offsets", alist(lo_bytes, 1:3, 5L)),
  hcase("NA and lines past n_lines", lo(which = c(NA, 2L, 9L), n = 2L), value = c(11L, 3L, 11L)),
  hcase("no bytes", lo(raw(), 1:2, 1L), value = c(1L, 1L)),
  hcase("no lines asked for", lo(which = integer()), value = integer()),
  hcase("line 0", lo(which = 0L), error = "'which' must hold line numbers from 1, not 0"),
  hcase("negative count", lo(n = -1L), error = "'n_lines' must be one count of lines"),
  hcase("INT_MAX asked for", lo(which = .Machine$integer.max, n = 5L), value = 11L),
  hcase("a CR at the very end", lo(charToRaw("a\r"), 1:2, 2L), value = c(1L, 3L)),
  hcase("many lines", length(lo(as.raw(rep(10L, 1e6)), seq_len(1e6), 1000000L)), value = 1000000L, heavy = TRUE)
)

test_that("_line_offsets survives bad input", {
  check_hardening_table(cases_line_offsets)
})

cases_check_interrupt <- hardening_table("_check_interrupt",
  hcase("an interrupt point with nothing pending", ep("_check_interrupt"), value = NULL),
  hcase("an argument too many", .Call(corvane:::C__check_interrupt, 1L), error = "")
)

test_that("_check_interrupt survives bad input", {
  check_hardening_table(cases_check_interrupt)
})
