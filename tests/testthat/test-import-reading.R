# Reading Toolbox files: the native line reader, continuation lines,
# encodings and containers, the warnings about what an import leaves out,
# and the explanation of failed records.

reading <- function(...) testthat::test_path("fixtures", "reading", ...)
read_lines_native <- function(x, markers = "ref", size = NULL) .Call(corvane:::C__read_lines, x, markers, size)

# The classes of the corvane warnings an expression raises, and its value.
warnings_of <- function(expr) {
  classes <- character()
  messages <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    if (inherits(w, "corvane_warning")) classes <<- c(classes, class(w)[1])
    messages <<- c(messages, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(classes = classes, messages = messages, value = value)
}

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
  # the same lines as readLines() on real files, and the same invalid lines
  for (f in real_toolbox_files()) {
    r <- read_lines_native(readBin(f, "raw", file.size(f)))
    l <- readLines(f, warn = FALSE)
    expect_identical(unname(enc2native(r$lines)), enc2native(l), label = basename(f))
    expect_identical(r$invalid, which(!validUTF8(l)), label = basename(f))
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
  same_corpus <- function(path, format, ...) {
    from_file <- suppressMessages(read_toolbox(path, format, ...))
    lines <- readLines(path, encoding = "UTF-8", warn = FALSE)
    from_lines <- suppressMessages(read_toolbox(lines, format, ...))
    names(attr(from_lines, "parse.log")) <- names(attr(from_file, "parse.log"))
    # the bytes kept for writing back are the file's, or the lines' with LF
    for (a in c("source.bytes", "record.from", "record.to", "record.own", "source.header.bytes")) {
      attr(from_file, a) <- attr(from_lines, a) <- NULL
    }
    expect_identical(from_file, from_lines, label = basename(path))
  }
  same_corpus(reading("wrapped.txt"), fmt)
  latin <- tempfile(fileext = ".txt")
  writeBin(charToRaw("\\_sh v3\n\n\\ref 1\n\\tx caf\xe9 b\n\\mb caf\xe9 b\n\\ge x\n\n\\ref 2\n\\tx a  b\n\\mb a b\n\\ge y z\nmore\n"), latin)
  lfmt <- toolbox_format(c("ref", "tx", "mb", "ge"), types = c(ge = "tokens"))
  same_corpus(latin, lfmt, latin1 = TRUE)
  same_corpus(latin, lfmt, latin1 = TRUE, align = "spans")
  expect_identical(parse_log(read_toolbox(latin, lfmt, latin1 = TRUE))$status, c("ok", "failure"))
  for (f in real_toolbox_files()) {
    suppressWarnings(same_corpus(f, toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft")), latin1 = TRUE))
  }
  # a file of several chunks, which the import lets go of as it passes
  # them: failing records, Latin-1 lines and wrapped lines all over it
  big <- tempfile(fileext = ".txt")
  block <- c("\\ref r", "\\tx caf\xe9 b", "\\mb caf\xe9 b", "\\ge x y", "", "\\ref s", "\\tx a  b", "\\mb a b",
             "\\ge y", "z", "")
  writeBin(charToRaw(paste(rep(paste(block, collapse = "\n"), 25000), collapse = "\n")), big)
  expect_gt(file.size(big), 1.5 * 2^20)
  same_corpus(big, lfmt, latin1 = TRUE)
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
  kept <- c(unlist(x$tiers), unlist(strsplit(unlist(attr(x, "record.source")), " +")),
            unlist(strsplit(x$tiers$ft[!is.na(x$tiers$ft)], " ")), unlist(strsplit(x$tiers$id[!is.na(x$tiers$id)], " ")))
  kept <- iconv(kept, "UTF-8", "UTF-8", sub = "?")
  words <- words[nzchar(words) & !grepl("?", words, fixed = TRUE)]  # the line read as Latin-1
  expect_identical(setdiff(words, kept), character())
})

test_that("UTF-16, gzip, bzip2 and xz files are read; binary files are refused by line and byte", {
  fmt <- toolbox_format(c("ref", "tx", "ft"))
  for (f in c("utf16le.txt", "utf16be.txt")) {
    expect_message(x <- read_toolbox(reading(f), fmt), "as UTF-16 \\((little|big)-endian", label = f)
    expect_identical(x$tiers$tx, c("t\u00e9", "ama"), label = f)
    expect_identical(x$tiers$ft, "tea, mother", label = f)
  }
  wf <- toolbox_format(c("ref", "tx", "mb", "ge", "ft"), types = c(ge = "tokens"))
  plain <- read_toolbox(reading("wrapped.txt"), wf)
  expect_identical(unclass(read_toolbox(reading("wrapped.txt.gz"), wf))[1:2], unclass(plain)[1:2])
  for (type in c("bzip2", "xz")) {
    f <- tempfile(fileext = ".txt")
    con <- if (type == "bzip2") bzfile(f, "wb") else xzfile(f, "wb")
    writeLines(readLines(reading("wrapped.txt")), con)
    close(con)
    expect_identical(unclass(read_toolbox(f, wf))[1:2], unclass(plain)[1:2], label = type)
  }
  bin <- tempfile()
  writeBin(c(charToRaw("\\ref 1\n\\tx a"), as.raw(c(0, 0, 7)), charToRaw("\n")), bin)
  expect_error(read_toolbox(bin, fmt), class = "corvane_error_not_text")
  expect_match(error_of(read_toolbox(bin, fmt)), "is not text: line 2 holds the byte 0x00 \\(NUL\\) at byte 6")
  expect_match(error_of(read_toolbox(c("\\ref 1", "\\tx a\033b"), fmt)), "line 2 holds the byte 0x1B \\(a control character\\) at byte 6")
  # Latin-1 text that is not UTF-8 still gets the Latin-1 advice, naming the byte
  expect_match(error_of(read_toolbox(c("\\ref 1", "\\tx caf\xe9"), fmt)),
               "not valid UTF-8 at line 2; the first bad byte is 0xE9, at character 8 of line 2; .*latin1 = TRUE")
})

test_that("an import warns once about each kind of thing it left out or could not find", {
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge"))
  good <- c("\\ref 1", "\\tx ama  dolo", "\\mb ama  dolo", "\\ge mother sleep")
  empty <- tempfile()
  file.create(empty)
  prose <- tempfile()
  writeLines(c("Dear colleague,", "here are the texts."), prose)
  cases <- list(
    list("typo'd record marker", good, toolbox_format(c("rf", "tx", "mb", "ge")), "corvane_warning_no_records",
         "no line begins with the record marker \\\\rf: 0 records; .*records seem to start at \\\\ref"),
    list("typo'd tier", good, toolbox_format(c("ref", "tx", "mb", "gl")),
         c("corvane_warning_unknown_marker", "corvane_warning_unused_marker"), "\\\\gl \\(did you mean \\\\ge\\?\\) never occurs"),
    list("unlisted markers", c(good, "\\nt a note", "\\xy x", "\\nt another"), fmt, "corvane_warning_unknown_marker",
         "markers \\\\nt \\(2\\), \\\\xy \\(1\\) occur in records but are not in the format"),
    list("tier above the level count", good, toolbox_format(c("ref", "tx", "mb", "ge"), level_count = 2),
         "corvane_warning_empty_tier", "tiers \\\\mb \\(level 3, above the level count 2\\), \\\\ge .* missing from every record"),
    list("empty file", empty, fmt, "corvane_warning_no_records", "is empty: 0 records"),
    list("not Toolbox text", prose, fmt, "corvane_warning_no_records", "no line begins with a backslash marker")
  )
  for (case in cases) {
    w <- warnings_of(read_toolbox(case[[2]], case[[3]]))
    expect_identical(w$classes, case[[4]], label = case[[1]])
    expect_s3_class(w$value, "language.corpus")
    expect_match(paste(w$messages, collapse = "\n"), case[[5]], label = case[[1]])
  }
  expect_identical(warnings_of(read_toolbox(good, fmt))$classes, character())
  # several files: one warning for all of them, counting together
  two <- warnings_of(read_toolbox(c(demo_path(), demo_path()), toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft")),
                                  progress = FALSE))
  expect_identical(two$classes, "corvane_warning_unknown_marker")
  expect_match(two$messages, "the 2 files: marker \\\\nt \\(6\\)")
})

test_that("parse_log() names the first token that does not line up, by file line and column", {
  x <- demo_corpus()
  log <- parse_log(x)
  expect_identical(is.na(log$problem), log$status != "failure")
  expect_identical(log$problem[5], paste("line 43, column 21: \\mb 'mi' (columns 21-22) has no \\tx word to pair with:",
                                         "force alignment pairs the \\mb words (tokens not bound by a joiner) with the 3 \\tx words by order"))
  # the library's own message stays as it was
  expect_identical(log$message[5], "\terror: no proper alignment between tiers tx, mb! Re-check the record!\n")
  # without problems, the rest of the log is the same
  quick <- parse_log(x, problems = FALSE)
  expect_true(all(is.na(quick$problem)))
  expect_identical(quick[names(quick) != "problem"], log[names(log) != "problem"])
  expect_identical(length(subset(x, grepl("force alignment", problem))), 1L)

  fmt <- toolbox_format(c("ref", "tx", "mb", "ge"))
  cases <- list(
    list(c("\\ref 1", "\\tx ab cd", "\\mb ab cd", "\\ge A B"), fmt,
         "line 4, column 7: \\ge 'B' (column 7) does not start in the column of a \\mb token: it starts between \\mb 'ab' (columns 5-6 of line 3) and \\mb 'cd' (columns 8-9 of line 3)"),
    list(c("\\ref 1", "\\tx ab cd", "\\mb ab cd", "\\ge A      B"), fmt,
         "line 4, column 12: \\ge 'B' (column 12) comes after the last \\mb token, \\mb 'cd' (columns 8-9 of line 3)"),
    list(c("\\ref 1", "\\tx ab", "\\ge A"), fmt,
         "line 3, column 5: \\ge 'A' (column 5) stands in a record without its master tier \\mb; add the \\mb line or check the markers"),
    list(c("\\ref 1", "\\tx ab cd", "\\mb ab cd", "\\ge A"), toolbox_format(c("ref", "tx", "mb", "ge"), types = c(ge = "count")),
         "line 3, column 8: \\mb 'cd' (columns 8-9) has no \\ge token: \\ge has 1 tokens, \\mb 2"),
    list(c("\\ref 1", "\\tx x abcd", "\\mb x  bcd"), fmt,
         "line 3, column 8: \\mb 'bcd' (columns 8-10) starts inside \\tx 'abcd' (columns 7-10 of line 2)"),
    list(c("\\ref 1", "\\tx ab cd", "\\mb abc d"), fmt,
         "line 3, column 9: \\mb 'd' (column 9) starts inside \\tx 'cd' (columns 8-9 of line 2)"),
    # a continuation line counts from its own first column
    list(c("\\ref 1", "\\tx ab", "cde", "\\mb ab  d"), fmt,
         "line 4, column 9: \\mb 'd' (column 9) starts inside \\tx 'cde' (columns 1-3 of line 3)")
  )
  for (case in cases) {
    p <- parse_log(suppressWarnings(read_toolbox(case[[1]], case[[2]])))$problem
    expect_identical(p, case[[3]], label = paste(case[[1]], collapse = " | "))
  }
  # combined corpora keep the source of their failed records
  expect_identical(parse_log(c(x, x))$problem, rep(log$problem, 2))
})

test_that("explain_failure() shows the record's lines with a marker under the first mismatch", {
  x <- demo_corpus()
  out <- capture.output(res <- explain_failure(x, "demo.005"))
  expect_identical(out, res)
  expect_identical(out[1], "record 5 (demo.005), demo-text.txt line 41: failure")
  at <- which(startsWith(out, "43 | "))
  expect_identical(regexpr("^", out[at + 1L], fixed = TRUE)[[1]], regexpr(" mi$", out[at])[[1]] + 1L)
  expect_match(out[at + 1L], "\\^\\^$")
  expect_identical(out[length(out)], parse_log(x)$problem[5])
  expect_identical(capture.output(explain_failure(x, 5L)), out)
  expect_match(capture.output(explain_failure(x, 1))[2], "nothing failed")
  expect_error(explain_failure(x, 7), class = "corvane_error_argument")
  expect_error(explain_failure(x, "nope"), "no record has the id 'nope'")
})
