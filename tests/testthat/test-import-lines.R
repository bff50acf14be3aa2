# The line reader: _read_lines and the forms that keep a file's lines as
# bytes (_read_lines_buffer, _read_lines_external), the lines read back from
# a buffer (_buffer_lines), line offsets, and the import of lines kept in a
# buffer (_read_toolbox_buffer).  Lines split, checked and classified as
# readLines() and the importer would, continuation lines, the shared files
# line by line, and the bad-input table of each entry point.

read_lines_native <- function(x, markers = "ref", size = NULL) .Call(corvane:::C__read_lines, x, markers, size)

test_that("the line reader splits, checks and classifies lines as readLines() and the importer would", {
  bytes <- charToRaw(paste0("\xef\xbb\xbf", "\\ref a\r\n  \\tx b c \r\n\t \nwrapped text\rx\\y\n\\nt \\ref\n\\ref", "\x1a"))
  r <- read_lines_native(bytes, c("ref", "tx"))
  expect_identical(r$lines, c("\\ref a", "  \\tx b c ", "\t ", "wrapped text", "x\\y", "\\nt \\ref", "\\ref"))
  expect_identical(Encoding(r$lines[1]), "unknown")  # ASCII
  expect_identical(r$tier, c(1L, 2L, -1L, -2L, -2L, 0L, 1L))
  expect_identical(r$marker, c("ref", "tx", "nt"))
  expect_identical(r$total, c(2L, 1L, 1L))
  expect_identical(r$first, c(1L, 0L, 1L))  # a blank line starts a new block
  expect_identical(r$records, c(1L, 7L))
  expect_identical(r$continued, 4:5)
  expect_identical(r$anchor, c(2L, 2L))
  expect_null(r$binary)
  # a file read by the reader itself gives the same as its bytes
  f <- tempfile()
  writeBin(bytes, f)
  expect_identical(read_lines_native(f, c("ref", "tx"), file.size(f)), read_lines_native(bytes, c("ref", "tx")))
  expect_match(error_of(read_lines_native(tempfile(), "ref", 10)), "cannot open the file")
  # read chunk by chunk, a file gives what its bytes give, wherever a chunk
  # ends: inside a line, a UTF-8 sequence, a CR LF pair or a byte-order mark
  set.seed(7)
  pieces <- c("\\ref a", "\\tx b c", "wrapped", "", " ", "caf\xc3\xa9", "caf\xe9", "\r", "\n", "\r\n", "\x1a", "\\")
  for (it in 1:150) {
    b <- as.raw(unlist(lapply(sample(pieces, sample(0:10, 1), TRUE), function(p) as.integer(charToRaw(p)))))
    if (it %% 5 == 0) b <- c(as.raw(c(0xef, 0xbb, 0xbf)), b)
    if (it %% 7 == 0) b <- c(b, as.raw(0x1a))
    writeBin(if (is.null(b)) raw() else b, f)
    want <- read_lines_native(if (is.null(b)) raw() else b, c("ref", "tx"))
    for (chunk in c(1, 2, 3, 7)) {
      expect_identical(read_lines_native(f, c("ref", "tx"), c(file.size(f), chunk)), want,
                       label = sprintf("bytes %s, chunk %d", paste(b, collapse = " "), chunk))
    }
  }
  # UTF-8 marks, invalid lines, and what is not text
  r <- read_lines_native(charToRaw("\\ref caf\xc3\xa9\n\\tx caf\xe9\n\\tx \xed\xa0\x80 \xf4\x90\x80\x80 \xc0\xaf"))
  expect_identical(Encoding(r$lines), c("UTF-8", "unknown", "unknown"))
  expect_identical(r$invalid, 2:3)
  for (case in list(list(charToRaw("\\ref a\n\\tx b\001c"), c(2L, 6L, 1L)),
                    list(c(charToRaw("\\ref a"), as.raw(0), charToRaw("b")), c(1L, 7L, 0L)),
                    list(charToRaw("\033[0m"), c(1L, 1L, 27L)))) {
    r <- read_lines_native(case[[1]])
    expect_identical(r$binary, case[[2]], label = rawToChar(case[[1]][case[[1]] != as.raw(0)]))
    expect_null(r$lines)
  }
  # lines given as strings are checked and classified, not split
  r <- read_lines_native(c("\\ref a", NA, "b\nc"), "ref")
  expect_null(r$lines)
  expect_identical(r$tier, c(1L, -1L, -2L))
  expect_identical(read_lines_native(raw())$tier, integer())
  expect_match(error_of(read_lines_native(1:3)), "'input' must be a raw vector")
  expect_match(error_of(read_lines_native(c("a", "b"), "ref", 3)), "'input' must be one file path")
})

test_that("the line reader gives readLines()'s lines and invalid lines on the real files", {
  for (f in real_toolbox_files()) {
    r <- read_lines_native(readBin(f, "raw", file.size(f)))
    l <- readLines(f, warn = FALSE)
    expect_identical(unname(enc2native(r$lines)), enc2native(l), label = basename(f))
    expect_identical(r$invalid, which(!validUTF8(l)), label = basename(f))
  }
})

# Reads `path` as a file and as its lines given as strings and expects the
# same corpus of both.
same_corpus <- function(path, format, ...) {
  from_file <- suppressMessages(read_toolbox(path, format, ...))
  lines <- readLines(path, encoding = "UTF-8", warn = FALSE)
  from_lines <- suppressMessages(read_toolbox(lines, format, ...))
  attr(from_lines, "records")$file <- attr(from_file, "records")$file
  # the bytes kept for writing back are the file's, or the lines' with LF
  for (a in c("source.bytes", "source.header.bytes")) attr(from_file, a) <- attr(from_lines, a) <- NULL
  for (k in c("from", "to", "own")) attr(from_file, "records")[[k]] <- attr(from_lines, "records")[[k]] <- NA_integer_
  attr(from_file, "corpus.key") <- attr(from_lines, "corpus.key")
  expect_identical(from_file, from_lines, label = basename(path))
}

test_that("a file kept as bytes reads and imports as its lines kept as strings do", {
  buffer_native <- function(x, markers = c("ref", "tx"), size = NULL) .Call(corvane:::C__read_lines_buffer, x, markers, size)
  lines_of <- function(b, at = integer(), text = character(), which = seq_len(length(b$starts) - 1L)) {
    .Call(corvane:::C__buffer_lines, list(b$buffer, b$starts, at, text), which)
  }
  set.seed(11)
  pieces <- c("\\ref a", "\\tx b c", "wrapped", "", " ", "caf\xc3\xa9", "caf\xe9", "\r", "\n", "\r\n", "\x1a", "\\", "\001")
  f <- tempfile()
  for (it in 1:120) {
    b <- as.raw(unlist(lapply(sample(pieces, sample(0:10, 1), TRUE), function(p) as.integer(charToRaw(p)))))
    if (is.null(b)) b <- raw()
    if (it %% 5 == 0) b <- c(as.raw(c(0xef, 0xbb, 0xbf)), b)
    want <- read_lines_native(b, c("ref", "tx"))
    got <- buffer_native(b)
    label <- paste(b, collapse = " ")
    same <- setdiff(names(want), "lines")
    expect_identical(got[same], want[same], label = label)
    if (is.null(want$binary)) expect_identical(lines_of(got), want$lines, label = label)
    writeBin(b, f)
    expect_identical(buffer_native(f, size = c(file.size(f), 3)), got, label = label)
  }
  # replaced lines come back in place of the buffer's
  b <- buffer_native(charToRaw("\\ref 1\n\\tx a\n\\tx caf\xe9\n"))
  expect_identical(lines_of(b, c(1L, 3L), c("\\ref x", "\\tx caf\u00e9"), c(3, 2, 1)), c("\\tx caf\u00e9", "\\tx a", "\\ref x"))
  expect_identical(Encoding(lines_of(b)), c("unknown", "unknown", "unknown"))
  expect_match(error_of(lines_of(b, which = 4)), "'which' element 1 is not a line number from 1 to 3")
  # whole imports: files (plain, gzip, with continuation lines, Latin-1
  # lines, failing records) against their lines given as strings
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ft"), types = c(ge = "tokens"))
  same_corpus(reading("wrapped.txt"), fmt)
  latin <- tempfile(fileext = ".txt")
  writeBin(charToRaw("\\_sh v3\n\n\\ref 1\n\\tx caf\xe9 b\n\\mb caf\xe9 b\n\\ge x\n\n\\ref 2\n\\tx a  b\n\\mb a b\n\\ge y z\nmore\n"), latin)
  lfmt <- toolbox_format(c("ref", "tx", "mb", "ge"), types = c(ge = "tokens"))
  same_corpus(latin, lfmt, latin1 = TRUE)
  same_corpus(latin, lfmt, latin1 = TRUE, align = "spans")
  expect_identical(parse_log(read_toolbox(latin, lfmt, latin1 = TRUE))$status, c("ok", "failure"))
  # a file of several chunks, which the import lets go of as it passes
  # them: failing records, Latin-1 lines and wrapped lines all over it
  big <- tempfile(fileext = ".txt")
  block <- c("\\ref r", "\\tx caf\xe9 b", "\\mb caf\xe9 b", "\\ge x y", "", "\\ref s", "\\tx a  b", "\\mb a b",
             "\\ge y", "z", "")
  writeBin(charToRaw(paste(rep(paste(block, collapse = "\n"), 25000), collapse = "\n")), big)
  expect_gt(file.size(big), 1.5 * 2^20)
  same_corpus(big, lfmt, latin1 = TRUE)
})

test_that("the real files kept as bytes read and import as their lines kept as strings do", {
  for (f in real_toolbox_files()) {
    suppressWarnings(same_corpus(f, toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft")), latin1 = TRUE))
  }
})

test_that("continuation lines join the field above them; line numbers stay the file's", {
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ft"), types = c(ge = "tokens"))
  x <- read_toolbox(reading("wrapped.txt"), fmt)
  expect_identical(x$tiers$ft, c("The mother slept and the child played.", "Only words."))
  # a text tier without dependents keeps its wrapped words
  expect_identical(x$tiers$tx, c("ama", "dolo-ne", "kelo", "mi", "sapa", "ama", "dolo-ne"))
  # a glossed tier's wrapped glosses stand under their morphemes
  expect_identical(x$tiers$mb, c("ama", "dolo", "-ne"))
  expect_identical(x$tiers$ge, c("mother", "sleep", "-PST"))
  log <- parse_log(x)
  expect_identical(log$status, c("ok", "ok"))
  expect_identical(log$line, c(3L, 12L))
  expect_identical(attr(x, "source.header"), c("\\_sh v3.0  400  Text", ""))
  # lines before the first record are not joined to anything
  y <- read_toolbox(c("\\_sh v3", "header text", "\\ref 1", "\\ft a", " b"), toolbox_format(c("ref", "ft")))
  expect_identical(attr(y, "source.header"), c("\\_sh v3", "header text"))
  expect_identical(y$tiers$ft, "a b")
  # a line continuing a marker the format does not list goes with it
  z <- suppressWarnings(read_toolbox(c("\\ref 1", "\\nt a note", "on two lines", "\\ft b"), toolbox_format(c("ref", "ft"))))
  expect_identical(z$tiers$ft, "b")
})

test_that("every non-blank line of every record reaches the corpus on the shared files", {
  path <- real_corpus("khaling-texts.txt")
  fmt <- toolbox_format(c("ref", "id", "tx", "mb", "ge", "ps", "ft"), levels = c(id = 1))
  # \\id read as a tier of the record it is in: four records then go on
  # with words after it
  expect_warning(x <- suppressMessages(read_toolbox(path, fmt, latin1 = TRUE)),
                 "^read_toolbox\\(\\): 4 records go on with words after their per-record lines: the record at line 248 ",
                 class = "corvane_warning_repeated_tier")
  r <- match("fish_010", x$tiers$ref)
  rows <- x$tok.table$tx[x$tok.table$record == r]
  expect_identical(x$tiers$tx[rows[length(rows)]], "mɛnunʌ")
  # every token of every line inside a record is in the corpus, as a
  # token or, for a record that failed, in its kept source lines
  lines <- suppressWarnings(readLines(path, encoding = "UTF-8", warn = FALSE))
  lines <- iconv(lines, "UTF-8", "UTF-8", sub = "?")
  starts <- which(startsWith(lines, "\\ref "))
  inside <- seq(starts[1], length(lines))
  words <- unlist(strsplit(sub("^\\\\[^ ]* *", "", lines[inside][nzchar(trimws(lines[inside]))]), " +"))
  kept <- c(unlist(x$tiers), unlist(strsplit(unlist(attr(x, "records")$source), " +")),
            unlist(strsplit(x$tiers$ft[!is.na(x$tiers$ft)], " ")), unlist(strsplit(x$tiers$id[!is.na(x$tiers$id)], " ")))
  kept <- iconv(kept, "UTF-8", "UTF-8", sub = "?")
  words <- words[nzchar(words) & !grepl("?", words, fixed = TRUE)]  # the line read as Latin-1
  expect_identical(setdiff(words, kept), character())
})

test_that("line offsets agree with the plain reference on every kind of line break", {
  set.seed(11)
  pieces <- c("a", "bc", "\u00e9", "\n", "\r\n", "\r", "\n\n", "\r\r\n", "")
  for (i in 1:200) {
    bytes <- charToRaw(paste(sample(pieces, sample(0:40, 1), replace = TRUE), collapse = ""))
    n <- sample(0:45, 1)
    which <- c(sample(1:50, 10, replace = TRUE), NA)
    expect_identical(.Call(corvane:::C__line_offsets, bytes, which, n), line_offsets_reference(bytes, which, n))
  }
  bytes <- readBin(demo_path(), "raw", file.size(demo_path()))
  n <- length(readLines(demo_path()))
  expect_identical(.Call(corvane:::C__line_offsets, bytes, seq_len(n + 2L), n),
                   line_offsets_reference(bytes, seq_len(n + 2L), n))
})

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
  hcase("valid bytes", rl(tb_bytes),
        value = list(lines = c("\\_sh v3.0", "", "\\ref r1", "\\tx a b", "wrapped", "\\ref r2", "\\tx c",
          "\\nt d"), tier = c(0L, -1L, 1L, 2L, -2L, 1L, 2L, 0L), invalid = integer(0),
          marker = c("_sh", "ref", "tx", "nt"), total = c(1L, 2L, 2L, 1L), in_records = c(0L, 2L, 2L,
          1L), first = c(1L, 1L, 0L, 0L), binary = NULL, records = c(3L, 6L), continued = 5L,
          anchor = 4L)),
  hcase("valid lines", rl(c("\\ref r1", "\\tx a", "more")),
        value = list(lines = NULL, tier = c(1L, 2L, -2L), invalid = integer(0), marker = c("ref", "tx"),
          total = c(1L, 1L), in_records = c(1L, 1L), first = 1:0, binary = NULL, records = 1L,
          continued = 3L, anchor = 2L)),
  hcase("valid file", rl(tb_file, size = file.size(tb_file)),
        value = list(lines = c("\\ref r1", "\\tx a"), tier = 1:2, invalid = integer(0), marker = c("ref",
          "tx"), total = c(1L, 1L), in_records = c(1L, 1L), first = 1:0, binary = NULL, records = 1L,
          continued = integer(0), anchor = integer(0))),
  sweep_args("_read_lines", alist(tb_bytes, c("ref", "tx"), NULL), positions = 1:2),
  sweep_args("_read_lines", alist(tb_file, c("ref", "tx"), 10)),
  hcase("size larger than the file", rl(tb_file, size = 1e6),
        value = list(lines = c("\\ref r1", "\\tx a"), tier = 1:2, invalid = integer(0), marker = c("ref",
          "tx"), total = c(1L, 1L), in_records = c(1L, 1L), first = 1:0, binary = NULL, records = 1L,
          continued = integer(0), anchor = integer(0))),
  hcase("size smaller than the file", rl(tb_file, size = 3),
        value = list(lines = c("\\ref r1", "\\tx a"), tier = 1:2, invalid = integer(0), marker = c("ref",
          "tx"), total = c(1L, 1L), in_records = c(1L, 1L), first = 1:0, binary = NULL, records = 1L,
          continued = integer(0), anchor = integer(0))),
  hcase("size 0", rl(tb_file, size = 0),
        value = list(lines = c("\\ref r1", "\\tx a"), tier = 1:2, invalid = integer(0), marker = c("ref",
          "tx"), total = c(1L, 1L), in_records = c(1L, 1L), first = 1:0, binary = NULL, records = 1L,
          continued = integer(0), anchor = integer(0))),
  hcase("chunks of one byte", rl(tb_file, size = c(file.size(tb_file), 1)),
        value = list(lines = c("\\ref r1", "\\tx a"), tier = 1:2, invalid = integer(0), marker = c("ref",
          "tx"), total = c(1L, 1L), in_records = c(1L, 1L), first = 1:0, binary = NULL, records = 1L,
          continued = integer(0), anchor = integer(0))),
  hcase("chunk size 0", rl(tb_file, size = c(10, 0)), error = "chunk size"),
  hcase("chunk size NA", rl(tb_file, size = c(10, NA)), error = "chunk size"),
  hcase("long line in small chunks", identical(rl(tb_long, size = c(file.size(tb_long), 3)),
                                              rl(readBin(tb_long, "raw", file.size(tb_long)))), value = TRUE),
  hcase("size NA", rl(tb_file, size = NA), error = "'size' must be"),
  hcase("size huge", rl(tb_file, size = 1e300), error = "'size' must be"),
  hcase("missing file", rl(file.path(tempdir(), "no such file"), size = 10), error = "cannot open the file"),
  hcase("a directory", rl(tempdir(), size = 10)),
  hcase("no bytes", rl(raw()),
        value = list(lines = character(0), tier = integer(0), invalid = integer(0), marker = character(0),
          total = integer(0), in_records = integer(0), first = integer(0), binary = NULL,
          records = integer(0), continued = integer(0), anchor = integer(0))),
  hcase("no lines", rl(character()),
        value = list(lines = NULL, tier = integer(0), invalid = integer(0), marker = character(0),
          total = integer(0), in_records = integer(0), first = integer(0), binary = NULL,
          records = integer(0), continued = integer(0), anchor = integer(0))),
  hcase("no markers", rl(tb_bytes, character()),
        value = list(lines = c("\\_sh v3.0", "", "\\ref r1", "\\tx a b", "wrapped", "\\ref r2", "\\tx c",
          "\\nt d"), tier = c(0L, -1L, 0L, 0L, -2L, 0L, 0L, 0L), invalid = integer(0),
          marker = c("_sh", "ref", "tx", "nt"), total = c(1L, 2L, 2L, 1L), in_records = c(0L, 0L, 0L,
          0L), first = c(1L, 1L, 0L, 0L), binary = NULL, records = integer(0), continued = integer(0),
          anchor = integer(0))),
  hcase("NA and empty markers", rl(tb_bytes, c(NA, "", "ref")),
        value = list(lines = c("\\_sh v3.0", "", "\\ref r1", "\\tx a b", "wrapped", "\\ref r2", "\\tx c",
          "\\nt d"), tier = c(0L, -1L, 3L, 0L, -2L, 3L, 0L, 0L), invalid = integer(0),
          marker = c("_sh", "ref", "tx", "nt"), total = c(1L, 2L, 2L, 1L), in_records = c(0L, 0L, 0L,
          0L), first = c(1L, 1L, 0L, 0L), binary = NULL, records = integer(0), continued = integer(0),
          anchor = integer(0))),
  hcase("NA lines", rl(c(NA, "\\ref", NA)),
        value = list(lines = NULL, tier = c(-1L, 1L, -1L), invalid = integer(0), marker = "ref", total = 1L,
          in_records = 1L, first = 1L, binary = NULL, records = 2L, continued = integer(0),
          anchor = integer(0))),
  hcase("only a byte-order mark", rl(as.raw(c(0xef, 0xbb, 0xbf))),
        value = list(lines = character(0), tier = integer(0), invalid = integer(0), marker = character(0),
          total = integer(0), in_records = integer(0), first = integer(0), binary = NULL,
          records = integer(0), continued = integer(0), anchor = integer(0))),
  hcase("half a byte-order mark", rl(as.raw(c(0xef, 0xbb))),
        value = list(lines = "\xef\xbb", tier = -2L, invalid = 1L, marker = character(0), total = integer(0),
          in_records = integer(0), first = integer(0), binary = NULL, records = integer(0),
          continued = integer(0), anchor = integer(0))),
  hcase("only an end-of-file byte", rl(as.raw(0x1a)),
        value = list(lines = character(0), tier = integer(0), invalid = integer(0), marker = character(0),
          total = integer(0), in_records = integer(0), first = integer(0), binary = NULL,
          records = integer(0), continued = integer(0), anchor = integer(0))),
  hcase("only line ends", rl(raw_of("\r\n\r\r\n\n\r")),
        value = list(lines = c("", "", "", "", ""), tier = c(-1L, -1L, -1L, -1L, -1L), invalid = integer(0),
          marker = character(0), total = integer(0), in_records = integer(0), first = integer(0),
          binary = NULL, records = integer(0), continued = integer(0), anchor = integer(0))),
  hcase("a lone backslash", rl(raw_of("\\")),
        value = list(lines = "\\", tier = 0L, invalid = integer(0), marker = "", total = 1L, in_records = 0L,
          first = 1L, binary = NULL, records = integer(0), continued = integer(0), anchor = integer(0))),
  hcase("backslash before the end", rl(raw_of("\\ref\n\\")),
        value = list(lines = c("\\ref", "\\"), tier = 1:0, invalid = integer(0), marker = c("ref", ""),
          total = c(1L, 1L), in_records = c(1L, 1L), first = 1:0, binary = NULL, records = 1L,
          continued = integer(0), anchor = integer(0))),
  hcase("NUL first", rl(as.raw(0)), value = list(lines = NULL, tier = NULL, invalid = NULL, marker = NULL, total = NULL,
                                                 in_records = NULL, first = NULL, binary = c(1L, 1L, 0L),
                                                 records = NULL, continued = NULL, anchor = NULL)),
  hcase("NUL last", rl(c(tb_bytes, as.raw(0))),
        value = list(lines = NULL, tier = NULL, invalid = NULL, marker = NULL, total = NULL, in_records = NULL,
          first = NULL, binary = c(8L, 6L, 0L), records = NULL, continued = NULL, anchor = NULL)),
  hcase("control byte in a string", rl(c("\\ref r", bytes(0x5c, 0x74, 0x78, 0x20, 0x01))),
        value = list(lines = NULL, tier = NULL, invalid = NULL, marker = NULL, total = NULL, in_records = NULL,
          first = NULL, binary = c(2L, 5L, 1L), records = NULL, continued = NULL, anchor = NULL)),
  hcase("truncated sequences at the end", rl(as.raw(c(0x5c, 0x74, 0xf0, 0x9f, 0x98))),
        value = list(lines = "\\t\xf0\x9f\x98", tier = 0L, invalid = 1L, marker = "t\xf0\x9f\x98", total = 1L,
          in_records = 0L, first = 1L, binary = NULL, records = integer(0), continued = integer(0),
          anchor = integer(0))),
  hcase("lead bytes only", rl(as.raw(rep(c(0xc3, 0xe2, 0xf0, 0xff, 0x80), 20))),
        value = list(lines = "\xc3\xe2\xf0\xff\x80\xc3\xe2\xf0\xff\x80\xc3\xe2\xf0\xff\x80\xc3\xe2\xf0\xff\x80\xc3\xe2\xf0\xff\x80\xc3\xe2\xf0\xff\x80\xc3\xe2\xf0\xff\x80\xc3\xe2\xf0\xff\x80\xc3\xe2\xf0\xff\x80\xc3\xe2\xf0\xff\x80\xc3\xe2\xf0\xff\x80\xc3\xe2\xf0\xff\x80\xc3\xe2\xf0\xff\x80\xc3\xe2\xf0\xff\x80\xc3\xe2\xf0\xff\x80\xc3\xe2\xf0\xff\x80\xc3\xe2\xf0\xff\x80\xc3\xe2\xf0\xff\x80\xc3\xe2\xf0\xff\x80\xc3\xe2\xf0\xff\x80",
          tier = -2L, invalid = 1L, marker = character(0), total = integer(0), in_records = integer(0),
              first = integer(0), binary = NULL, records = integer(0), continued = integer(0),
          anchor = integer(0))),
  hcase("sequences cut by line ends", rl(as.raw(c(0xe2, 0x0a, 0x82, 0x0d, 0xac, 0x0a, 0xc3, 0x0d, 0x0a, 0xa9))),
        value = list(lines = c("\xe2", "\x82", "\xac", "\xc3", "\xa9"), tier = c(-2L, -2L, -2L, -2L, -2L),
          invalid = 1:5, marker = character(0), total = integer(0), in_records = integer(0),
          first = integer(0), binary = NULL, records = integer(0), continued = integer(0),
          anchor = integer(0))),
  hcase("surrogates and overlong forms", rl(as.raw(c(0xed, 0xa0, 0x80, 0x0a, 0xc0, 0xaf, 0x0a, 0xe0, 0x80, 0xaf, 0x0a,
                                                   0xf4, 0x90, 0x80, 0x80, 0x0a, 0xf8, 0x88, 0x80, 0x80, 0x80))),
        value = list(lines = c("\xed\xa0\x80", "\xc0\xaf", "\xe0\x80\xaf", "\xf4\x90\x80\x80",
          "\xf8\x88\x80\x80\x80"), tier = c(-2L, -2L, -2L, -2L, -2L), invalid = 1:5,
          marker = character(0), total = integer(0), in_records = integer(0), first = integer(0),
          binary = NULL, records = integer(0), continued = integer(0), anchor = integer(0))),
  hcase("invalid marker bytes", rl(as.raw(c(0x5c, 0xff, 0xfe, 0x20, 0x61, 0x0a, 0x5c, 0xc3))),
        value = list(lines = c("\\\xff\xfe a", "\\\xc3"), tier = c(0L, 0L), invalid = 1:2,
          marker = c("\xff\xfe", "\xc3"), total = c(1L, 1L), in_records = c(0L, 0L), first = 1:0,
          binary = NULL, records = integer(0), continued = integer(0), anchor = integer(0))),
  hcase("bytes-marked strings", rl(c(bytes(0x5c, 0x72, 0x65, 0x66), bytes(0xff))),
        value = list(lines = NULL, tier = c(1L, -2L), invalid = 2L, marker = "ref", total = 1L,
          in_records = 1L, first = 1L, binary = NULL, records = 1L, continued = 2L, anchor = 1L)),
  hcase("markers with attributes", rl(tb_bytes, structure(c(a = "ref"), class = "foo")),
        value = list(lines = c("\\_sh v3.0", "", "\\ref r1", "\\tx a b", "wrapped", "\\ref r2", "\\tx c",
          "\\nt d"), tier = c(0L, -1L, 1L, 0L, -2L, 1L, 0L, 0L), invalid = integer(0),
          marker = c("_sh", "ref", "tx", "nt"), total = c(1L, 2L, 2L, 1L), in_records = c(0L, 2L, 2L,
          1L), first = c(1L, 1L, 0L, 0L), binary = NULL, records = c(3L, 6L), continued = 5L,
          anchor = 4L)),
  # the marker table grows past its first sizes
  hcase("many distinct markers", local({
    r <- rl(raw_of(paste0("\\m", 1:3000, " x\n", collapse = "")))
    identical(r[c("lines", "tier", "marker", "total", "first", "records")],
              list(lines = paste0("\\m", 1:3000, " x"), tier = integer(3000), marker = paste0("m", 1:3000),
                   total = rep(1L, 3000), first = c(1L, integer(2999)), records = integer()))
  }), value = TRUE),
  hcase("many distinct markers as lines", local({
    r <- rl(paste0("\\m", 1:3000))
    is.null(r$lines) && identical(r[c("tier", "marker", "total", "in_records")],
                                  list(tier = integer(3000), marker = paste0("m", 1:3000), total = rep(1L, 3000),
                                       in_records = integer(3000)))
  }), value = TRUE),
  hcase("past the first growth step of the table", rl(raw_of(paste0("\\m", 1:40, "\n", collapse = "")))[c("lines", "marker", "total")],
        value = list(lines = paste0("\\m", 1:40), marker = paste0("m", 1:40), total = rep(1L, 40))),
  hcase("long line", identical(rl(raw_of("\\ref ", strrep("a", 1e6)))[c("lines", "tier", "records")],
                              list(lines = paste0("\\ref ", strrep("a", 1e6)), tier = 1L, records = 1L)), value = TRUE, heavy = TRUE),
  hcase("many lines", identical(rl(raw_of(strrep("\\ref r\n\\tx a\n\n", 1e5)))[c("lines", "tier", "total", "records")],
                               list(lines = rep(c("\\ref r", "\\tx a", ""), 1e5), tier = rep(c(1L, 2L, -1L), 1e5),
                                    total = c(1e5L, 1e5L), records = seq(1L, by = 3L, length.out = 1e5))),
        value = TRUE, heavy = TRUE),
  hcase("many continuation lines", identical(rl(raw_of("\\ref r\n", strrep("more\n", 2e5)))[c("tier", "continued", "anchor")],
                                            list(tier = c(1L, rep(-2L, 2e5)), continued = 2:200001, anchor = rep(1L, 2e5))),
        value = TRUE, heavy = TRUE),
  hcase("continuation lines past the first growth step", local({
    r <- rl(raw_of("\\ref r\n", strrep("a\n\\tx b\nc\n", 200)))
    tx <- seq(3L, by = 3L, length.out = 200)
    identical(r[c("tier", "continued", "anchor")],
              list(tier = c(1L, -2L, rep(c(2L, -2L, -2L), 200)[-600]), continued = sort(c(2L, tx[-200] + 2L, tx + 1L)),
                   anchor = c(1L, rep(tx, each = 2)[-400])))
  }), value = TRUE),
  hcase("many markers on many lines", identical(rl(raw_of(paste0("\\m", 1:1e5, collapse = "\n")))$marker, paste0("m", 1:1e5)),
        value = TRUE, heavy = TRUE)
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
  hcase("compact sequence", identical(ep("_table_columns", 1:300000, 3L),
                                     list(seq(1L, 299998L, by = 3L), seq(2L, 299999L, by = 3L), seq(3L, 300000L, by = 3L))),
        value = TRUE)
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
  hcase("size smaller than the file", rlb(tb_file, size = 3),
        value = list(lines = NULL, tier = 1:2, invalid = integer(0), marker = c("ref", "tx"), total = c(1L,
          1L), in_records = c(1L, 1L), first = 1:0, binary = NULL, records = 1L,
          continued = integer(0), anchor = integer(0), buffer = list(as.raw(c(0x5c, 0x72, 0x65, 0x66,
          0x20, 0x72, 0x31, 0x00, 0x5c, 0x74, 0x78, 0x20, 0x61, 0x00))), starts = c(0L, 8L, 14L))),
  hcase("size 0", rlb(tb_file, size = 0),
        value = list(lines = NULL, tier = 1:2, invalid = integer(0), marker = c("ref", "tx"), total = c(1L,
          1L), in_records = c(1L, 1L), first = 1:0, binary = NULL, records = 1L,
          continued = integer(0), anchor = integer(0), buffer = list(as.raw(c(0x5c, 0x72, 0x65, 0x66,
          0x20, 0x72, 0x31, 0x00, 0x5c, 0x74, 0x78, 0x20, 0x61, 0x00))), starts = c(0L, 8L, 14L))),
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
  hcase("many empty lines", identical(rlb(raw_of(strrep("\n", 1e6)))[c("tier", "marker", "buffer", "starts")],
                                     list(tier = rep(-1L, 1e6), marker = character(), buffer = list(raw(1e6)), starts = 0:1e6)),
        value = TRUE, heavy = TRUE)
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
  hcase("which as compact sequence", bl(which = 4:1),
        value = c("\\ge A B", "\\mb a b", "\\tx a b", "\\ref r1")),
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
  hcase("a long line", identical(bl(src_of(strrep("ab ", 1e5)), 1L), strrep("ab ", 1e5)), value = TRUE),
  hcase("many lines", identical(bl(list(raw(1e6), 0:1e6, integer(), character()), seq_len(1e6)), character(1e6)),
        value = TRUE, heavy = TRUE)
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

# The import of lines kept in one buffer of bytes: the same arguments as
# read_toolbox, the buffer source's checks, and lines whose bytes go on past
# a NUL (the line ends there; nothing after it is read).  Where it imports,
# the result is read_toolbox's on the same lines with the table as columns.
cases_read_toolbox_buffer <- hardening_table("_read_toolbox_buffer",
  .setup = bquote({
    .(toolbox_setup)
    .(line_source_setup)
    tb_src <- src_of(tb_lines)
    rb <- function(source = tb_src, format = tb_format, strict = FALSE, last = FALSE, spans = FALSE, release = FALSE)
      ep("_read_toolbox_buffer", source, format, strict, last, spans, release)
    # TRUE when the import of `source` is that of `lines` given as strings,
    # the table as columns, and with the lines of each record that did not
    # settle ok as the buffer holds them (`held`, by default `lines`).
    # With `release`, the import of a fresh copy of the source that lets go
    # of its chunks gives the same and leaves in the copy every chunk's size
    # (when there are records; the span fallback keeps them all).
    same_import <- function(source, lines, format = tb_format, strict = FALSE, last = FALSE, spans = FALSE,
                            held = lines, release = FALSE) {
      fresh <- unserialize(serialize(source, NULL))
      b <- rb(source, format, strict, last, spans)
      s <- ep(if (spans) "_read_toolbox_spans" else "read_toolbox", lines, format, NULL, strict, last)
      s[[2]] <- ep("_table_columns", s[[2]], format[[4]])
      starts <- which(grepl("^ *\\\\", lines, useBytes = TRUE) &
                      sub("^ *\\\\([^ ]*).*$", "\\1", lines, useBytes = TRUE) == format[[1]][1])
      ends <- c(starts[-1] - 1L, length(lines))
      s[[5]] <- lapply(seq_along(starts), function(r) if (!startsWith(s[[3]][r], "ok(")) held[starts[r]:ends[r]])
      if (!release) return(identical(b, s))
      sizes <- if (is.list(fresh[[1]])) lengths(fresh[[1]])
      again <- rb(fresh, format, strict, last, spans, release = TRUE)
      let_go <- is.list(fresh[[1]]) && !spans && length(s[[3]]) > 0
      identical(b, s) && identical(again, b) &&
        (if (let_go) identical(fresh[[1]], as.list(sizes)) else is.raw(fresh[[1]]) || identical(lengths(fresh[[1]]), sizes))
    }
    # each line followed by its NUL, then `junk` and another NUL
    src_junk <- function(lines, junk) {
      b <- lapply(seq_along(lines), function(i) c(charToRaw(lines[i]), nul, charToRaw(junk[(i - 1) %% length(junk) + 1]), nul))
      list(as.raw(unlist(b)), c(0L, cumsum(lengths(b))), integer(), character())
    }
    # a line given as raw pieces joined by NULs, whole lines as strings
    src_raw <- function(...) {
      b <- lapply(list(...), function(l) c(if (is.raw(l)) l else charToRaw(l), nul))
      list(as.raw(unlist(b)), c(0L, cumsum(lengths(b))), integer(), character())
    }
    misaligned <- c("\\ref r1", "\\tx the  dogs     ran", "\\mb the  dog -s   ran", "\\ge DET  dog of -PL  run",
                    "\\ref r2", "\\tx a b", "\\mb a b", "\\ge A B")
  }),
  hcase("valid import", same_import(tb_src, tb_lines), value = TRUE),
  hcase("strict, last setting only", same_import(tb_src, tb_lines, strict = TRUE, last = TRUE), value = TRUE),
  hcase("with the span fallback", same_import(src_of(misaligned), misaligned, spans = TRUE), value = TRUE),
  hcase("misaligned, without it", same_import(src_of(misaligned), misaligned), value = TRUE),
  sweep_args("_read_toolbox_buffer", alist(tb_src, tb_format, FALSE, FALSE, FALSE, FALSE)),
  line_source_cases(function(src) bquote(rb(.(src)))),
  # descriptor
  hcase("descriptor of four", rb(format = tb_format[1:4]), error = "_read_toolbox_buffer\\(\\): 'format'"),
  hcase("markers double", rb(format = fmt(`1` = 1:5 + 0.5)), error = "_read_toolbox_buffer"),
  hcase("levels short", rb(format = fmt(`2` = c(0L, 2L, 3L))), error = "_read_toolbox_buffer"),
  hcase("level count 0", rb(format = fmt(`4` = 0L)), error = "_read_toolbox_buffer\\(\\): the level count"),
  hcase("level count INT_MAX", rb(format = fmt(`4` = .Machine$integer.max)), error = "_read_toolbox_buffer"),
  hcase("joiner not character", rb(format = fmt(`5` = list(NULL, 1L, "-", "-", NULL))), error = "_read_toolbox_buffer"),
  hcase("level count 1", same_import(tb_src, tb_lines, format = fmt(`4` = 1L)), value = TRUE),
  hcase("level count 2, level 3 tiers unused", same_import(tb_src, tb_lines, format = fmt(`4` = 2L)), value = TRUE),
  hcase("levels above L and negative", same_import(tb_src, tb_lines, format = fmt(`2` = c(0L, 2L, 3L, -5L, .Machine$integer.max))),
        value = TRUE),
  hcase("every tier free text", same_import(tb_src, tb_lines, format = fmt(`3` = rep(1L, 5))), value = TRUE),
  hcase("every tier force-aligned", same_import(tb_src, tb_lines, format = fmt(`3` = rep(5L, 5))), value = TRUE),
  hcase("50 levels", same_import(src_of(c("\\ref x", paste0("\\t", 1:50, " a b"))), c("\\ref x", paste0("\\t", 1:50, " a b")),
                                 format = many_levels(50)), value = TRUE),
  # lines
  hcase("no lines", same_import(list(raw(), 0L, integer(), character()), character()), value = TRUE),
  hcase("no lines, a buffer of bytes", same_import(list(charToRaw("\\ref r"), 0L, integer(), character()), character()),
        value = TRUE),
  hcase("empty lines only", same_import(list(raw(3), 0:3, integer(), character()), c("", "", "")), value = TRUE),
  hcase("no record marker", same_import(src_of(c("\\tx a b", "\\mb a b")), c("\\tx a b", "\\mb a b")), value = TRUE),
  hcase("record marker only", same_import(src_of(rep("\\ref", 3)), rep("\\ref", 3)), value = TRUE),
  hcase("backslash alone", same_import(src_of(c("\\", "\\ref", "\\", "\\tx")), c("\\", "\\ref", "\\", "\\tx")), value = TRUE),
  hcase("blank lines and tabs", same_import(src_of(c("\\ref r", "   ", "\t\\tx a", " \\tx  a   b  ")),
                                            c("\\ref r", "   ", "\t\\tx a", " \\tx  a   b  ")), value = TRUE),
  hcase("replaced lines", same_import(src_of(tb_lines, c(3L, 9L), c("\\ref rX", "\\tx two three")),
                                      replace(tb_lines, c(3, 9), c("\\ref rX", "\\tx two three")), held = tb_lines), value = TRUE),
  hcase("every line replaced", same_import(list(raw(9), 0:9, 1:9, tb_lines), tb_lines, held = rep("", 9)), value = TRUE),
  hcase("the first and the last line replaced", same_import(src_of(tb_lines, c(1L, 9L), c("\\ref r0", "")),
                                                            c("\\ref r0", tb_lines[2:8], ""), held = tb_lines), value = TRUE),
  hcase("replaced by invalid UTF-8", rb(src_of(tb_lines, 4L, bytes(0x5c, 0x74, 0x78, 0x20, 0xff))), error = "error code -3"),
  hcase("invalid UTF-8 content", rb(src_raw("\\ref r", as.raw(c(0x5c, 0x74, 0x78, 0x20, 0x61, 0x20, 0xff)))),
        error = "error code -3"),
  hcase("truncated UTF-8 before the NUL", rb(src_raw("\\ref r", as.raw(c(0x5c, 0x6d, 0x62, 0x20, 0x61, 0xc3)))),
        error = "error code -3"),
  hcase("invalid UTF-8 outside records", same_import(src_raw(as.raw(0xff), as.raw(c(0x5c, 0x7a, 0x7a, 0x20, 0xff)), "\\ref r"),
                                                     c(bytes(0xff), bytes(0x5c, 0x7a, 0x7a, 0x20, 0xff), "\\ref r")),
        value = TRUE),
  # NULs inside lines: each line is its bytes up to the first one
  hcase("junk after every line's NUL", same_import(src_junk(tb_lines, c("\\ge X Y Z", " more words", "\\ref bogus", "")), tb_lines),
        value = TRUE),
  hcase("NUL after a marker", same_import(src_raw("\\ref r", c(charToRaw("\\tx"), nul, charToRaw(" a b")), "\\mb a"),
                                          c("\\ref r", "\\tx", "\\mb a")), value = TRUE),
  hcase("NUL after a backslash", same_import(src_raw(c(charToRaw("\\"), nul, charToRaw("ref r")), "\\ref r", "\\tx a"),
                                             c("\\", "\\ref r", "\\tx a")), value = TRUE),
  hcase("NUL after blanks", same_import(src_raw("\\ref r", c(charToRaw("   "), nul, charToRaw("\\tx a"))), c("\\ref r", "   ")),
        value = TRUE),
  hcase("NUL after trailing blanks", same_import(src_raw("\\ref r", c(charToRaw("\\tx a b   "), nul, charToRaw("c d"))),
                                                 c("\\ref r", "\\tx a b   ")), value = TRUE),
  hcase("NUL inside a multibyte character", rb(src_raw("\\ref r", as.raw(c(0x5c, 0x74, 0x78, 0x20, 0xc3, 0, 0xa9)))),
        error = "error code -3"),
  hcase("a line that is NULs", same_import(src_raw("\\ref r", raw(5), "\\tx a"), c("\\ref r", "", "\\tx a")), value = TRUE),
  hcase("bytes after the last line", same_import(with_el(tb_src, 1, c(tb_src[[1]], charToRaw("\\ge X Y"))), tb_lines), value = TRUE),
  hcase("records past the first growth step",
        same_import(src_of(rep(c("\\ref r", "\\tx a b", "\\mb a -b", "\\ge A -B"), 260)),
                    rep(c("\\ref r", "\\tx a b", "\\mb a -b", "\\ge A -B"), 260), strict = TRUE), value = TRUE),
  hcase("long line of many tokens", same_import(src_of(c("\\ref r", paste0("\\tx ", strrep("ab ", 1e5)), paste0("\\mb ", strrep("ab ", 1e5)),
                                                         paste0("\\ge ", strrep("AB ", 1e5)))),
                                                c("\\ref r", paste0("\\tx ", strrep("ab ", 1e5)), paste0("\\mb ", strrep("ab ", 1e5)),
                                                  paste0("\\ge ", strrep("AB ", 1e5)))), value = TRUE, heavy = TRUE),
  hcase("many records", same_import(src_of(rep(c("\\ref r", "\\tx a b", "\\mb a -b", "\\ge A -B"), 2e4)),
                                    rep(c("\\ref r", "\\tx a b", "\\mb a -b", "\\ge A -B"), 2e4)), value = TRUE, heavy = TRUE),
  hcase("many empty records, strict", rb(list(raw(1e5), 0:1e5, integer(), character()), strict = TRUE),
        value = list(rep(list(character()), 5), rep(list(integer()), 3), character(), character(), list()), heavy = TRUE),
  # chunks, and an import that lets go of them as it passes them
  hcase("chunks of one line", same_import(src_chunks(tb_lines), tb_lines, release = TRUE), value = TRUE),
  hcase("chunks of three lines, strict", same_import(src_chunks(misaligned, 3L), misaligned, strict = TRUE, release = TRUE),
        value = TRUE),
  hcase("chunks, with the span fallback", same_import(src_chunks(misaligned, 2L), misaligned, spans = TRUE, release = TRUE),
        value = TRUE),
  hcase("chunks and replaced lines", same_import(src_chunks(misaligned, 2L, c(2L, 4L), c("\\tx the dogs ran", "\\ge A")),
                                                 replace(misaligned, c(2, 4), c("\\tx the dogs ran", "\\ge A")),
                                                 held = misaligned, release = TRUE), value = TRUE),
  hcase("chunks, a header, records in one chunk", same_import(src_chunks(c("\\_sh v3", "", tb_lines), 20L), c("\\_sh v3", "", tb_lines),
                                                              release = TRUE), value = TRUE),
  hcase("chunks, no records", same_import(src_chunks(c("\\tx a", "\\mb b")), c("\\tx a", "\\mb b"), release = TRUE), value = TRUE),
  hcase("chunks, empty ones between", same_import(with_el(tb_src, 1, list(raw(), tb_src[[1]][1:30], raw(), tb_src[[1]][-(1:30)], raw())),
                                                  tb_lines, release = TRUE), value = TRUE),
  hcase("one raw vector, release asked", same_import(tb_src, tb_lines, release = TRUE), value = TRUE),
  hcase("a chunk let go of", rb(with_el(tb_src, 1, list(30L, tb_src[[1]][-(1:30)]))),
        error = "chunk 1 of 'source' element 1 \\(buffer\\) must be a raw vector, not integer"),
  hcase("records past the first growth step, in chunks, let go of",
        same_import(src_chunks(rep(c("\\ref r", "\\tx a b", "\\mb a -b", "\\ge A -B", "\\ref s", "\\tx a"), 200), 7L),
                    rep(c("\\ref r", "\\tx a b", "\\mb a -b", "\\ge A -B", "\\ref s", "\\tx a"), 200), release = TRUE),
        value = TRUE),
  # chunks big enough to be freed by the first collection after they are let
  # go of, and a collection at every allocation: a chunk read after it was
  # let go of is a read of freed memory (the sanitizers and valgrind see it)
  hcase("chunks let go of, freed at once", local({
    lines <- rep(c("\\ref r", paste("\\tx", strrep("ab ", 60)), paste("\\mb", strrep("ab ", 60)), paste("\\ge", strrep("AB ", 60)),
                   "\\ref s", "\\tx a b", "\\mb a", "\\ge A"), 8)
    gctorture(TRUE)
    got <- rb(src_chunks(lines, 4L), release = TRUE)
    gctorture(FALSE)
    identical(got, rb(src_chunks(lines, 4L)))
  }), value = TRUE, heavy = TRUE),
  hcase("release NA, 1.5, 2^40, integer", identical(list(rb(src_chunks(tb_lines), release = NA), rb(src_chunks(tb_lines), release = 1.5),
                                                         rb(src_chunks(tb_lines), release = 2^40), rb(src_chunks(tb_lines), release = -7L)),
                                                    rep(list(rb(src_chunks(tb_lines))), 4)),
        value = TRUE),
  hcase("strict NA, last NA, spans NA", rb(strict = NA, last = NA, spans = NA),
        value = list(list(c("r1", "r2"), c("the", "dogs", "ran", "one"), c("the", "dog", "-s", "ran"), c("DET",
          "dog", "-PL", "run"), c("The dogs ran.", NA)), list(c(1L, 1L, 1L, 1L, 2L), c(1L, 2L, 2L, 3L,
          4L), c(1L, 2L, 3L, 4L, NA)), c("ok(settings: skip_invisibles=1, use_bytes=1)",
          "ok(settings: skip_invisibles=1, use_bytes=1)"), c("", ""), list(NULL, NULL))),
  hcase("spans 1.5, taken as 1", same_import(src_of(misaligned), misaligned, spans = 1.5), value = TRUE),
  hcase("spans 2^40", rb(spans = 2^40),
        value = list(list(c("r1", "r2"), c("the", "dogs", "ran", "one"), c("the", "dog", "-s", "ran"), c("DET",
          "dog", "-PL", "run"), c("The dogs ran.", NA)), list(c(1L, 1L, 1L, 1L, 2L), c(1L, 2L, 2L, 3L,
          4L), c(1L, 2L, 3L, 4L, NA)), c("ok(settings: skip_invisibles=0, use_bytes=0)",
          "ok(settings: skip_invisibles=0, use_bytes=0)"), c("", ""), list(NULL, NULL))),
  hcase("spans integer", rb(spans = -7L),
        value = list(list(c("r1", "r2"), c("the", "dogs", "ran", "one"), c("the", "dog", "-s", "ran"), c("DET",
          "dog", "-PL", "run"), c("The dogs ran.", NA)), list(c(1L, 1L, 1L, 1L, 2L), c(1L, 2L, 2L, 3L,
          4L), c(1L, 2L, 3L, 4L, NA)), c("ok(settings: skip_invisibles=0, use_bytes=0)",
          "ok(settings: skip_invisibles=0, use_bytes=0)"), c("", ""), list(NULL, NULL)))
)

test_that("_read_toolbox_buffer survives bad input", {
  check_hardening_table(cases_read_toolbox_buffer)
})
