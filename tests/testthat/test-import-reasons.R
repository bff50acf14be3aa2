# The importer's own reasons for failed records, continuation lines joined
# by the importer, and each record tokenized once: the reasons (worded by
# parse_log()) against the step-by-step reference in R (helper-explain.R)
# on generated records that wrap onto continuation lines; the native join
# against the join the R layer did before (kept here as the reference);
# the tokenizer that measures every way at once against the literal one,
# and the import that measures a record's chains anew for each try against
# the one that tokenizes the record again; and the buffer entry's new forms
# of input in a bad-input table.

# Inside a record, a non-blank line without a marker continues the field of
# the nearest marked line above it: its text joins that line after one
# blank, and the line itself is left empty (the R layer's join before the
# importer did it, the reference of the native join).
join_reference <- function(lines, fmt) {
  scan <- .Call(corvane:::C__read_lines, lines, fmt[[1]], NULL)
  cont <- scan$continued
  anchor <- scan$anchor
  if (!length(cont)) return(lines)
  text <- sub("[ \t]+$", "", sub("^[ \t]+", "", lines[cont], perl = TRUE), perl = TRUE)
  joined <- vapply(split(text, anchor), paste, "", collapse = " ")
  at <- as.integer(names(joined))
  lines[at] <- paste(sub(" +$", "", lines[at], perl = TRUE), joined)
  lines[cont] <- ""
  lines
}

# Generated records: words of one to three morphemes with glosses laid out
# in columns (some with combining marks, some measured in bytes), fields
# wrapped onto continuation lines (indented by blanks or tabs, after blank
# lines), and in most records a mutation: a gloss moved a column, a token
# added or taken away, a word split off its affix.
reason_records <- function(n, seed) {
  set.seed(seed)
  words <- list("ama", "dolo", c("kelo", "-mi"), "sapa", c("ma-", "tolo"), c("buri", "-ne"), "t\u00e9nu",
                c("s\u00f3ra", "=ka"), c("ne\u0301", "-si"))
  gloss <- c("mother", "sleep", "see", "-PST", "fish", "NEG-", "know", "go", "-3SG", "child", "run", "=FOC", "sun", "-PL")
  names(gloss) <- unlist(words)
  one <- function(i) {
    w <- words[sample(length(words), sample(1:6, 1), replace = TRUE)]
    m <- unlist(w)
    tx <- unlist(lapply(w, function(x) c(paste(sub("^-|-$", "", x), collapse = ""), rep("", length(x) - 1L))))
    skip <- sample(c(TRUE, FALSE), 1)
    block <- write_aligned_strings(list(c("\\tx", tx), c("\\mb", m), c("\\ge", unname(gloss[m]))), skip, FALSE)
    block <- sub(" +$", "", block)
    what <- sample(c("none", "shift", "add", "drop", "split"), 1, prob = c(0.3, 0.2, 0.2, 0.15, 0.15))
    if (what == "shift") block[3] <- sub("^(\\\\ge [^ ]+) ", "\\1  ", block[3])
    if (what == "add") block[3] <- paste(block[3], "EXTRA")
    if (what == "drop" && length(m) > 1L) block[3] <- sub(" +[^ ]+$", "", block[3])
    if (what == "split") block[2] <- sub("(-[a-z]+)", " \\1", block[2])
    # a field wrapped: its last tokens on a continuation line
    if (runif(1) < 0.4) {
      k <- sample(2:3, 1)
      parts <- regmatches(block[k], regexec("^(.*\\S) +(\\S+)$", block[k]))[[1]]
      if (length(parts) == 3L) {
        block <- append(block, paste0(sample(c("", " ", "\t", "  \t"), 1), parts[3]), after = k)
        block[k] <- parts[2]
        if (runif(1) < 0.3) block <- append(block, "", after = k)
      }
    }
    c(sprintf("\\ref r%03d", i), block, if (runif(1) < 0.2) c("\\ft a free", "   translation"), "")
  }
  unlist(lapply(seq_len(n), one))
}

reason_formats <- function() {
  m <- c("ref", "tx", "mb", "ge", "ft")
  list(toolbox_format(m), toolbox_format(m, types = c(mb = "force")), toolbox_format(m, types = c(ge = "count")),
       toolbox_format(m, types = c(tx = "column", mb = "force", ge = "count")))
}

test_that("the importer's reasons are worded as the step-by-step reference explains each failed record", {
  lines <- reason_records(240, 3)
  for (fmt in reason_formats()) {
    for (strict in c(FALSE, TRUE)) {
      x <- suppressWarnings(read_toolbox(lines, fmt, strict = strict))
      log <- parse_log(x)
      failed <- log$status == "failure"
      label <- sprintf("%s, strict %s", paste(fmt$types, collapse = "/"), strict)
      expect_true(any(failed) && any(!failed), label = label)
      expect_identical(log$problem, log_problems_reference(x, log$status, log$skip_invisibles, log$use_bytes, log$line,
                                                           log$message), label = label)
      expect_true(all(grepl("^line [0-9]+, column [0-9]+: \\\\(tx|mb|ge) '", log$problem[failed])), label = label)
    }
  }
})

test_that("every reason names a token at its line and byte, inside its record", {
  lines <- reason_records(160, 5)
  fmt <- reason_formats()[[2]]
  x <- suppressWarnings(read_toolbox(lines, fmt, strict = TRUE))
  log <- parse_log(x, problems = FALSE)
  todo <- which(log$status == "failure")
  why <- corvane:::failure_reasons(attr(x, "records")$source, todo, log$line[todo], attr(x, "format.descriptor"))
  expect_identical(nrow(why), length(todo))
  ends <- c(log$line[-1] - 1L, length(lines))[todo]
  known <- why$code > 0L
  expect_true(mean(known) > 0.9)
  expect_true(all(why$line[known] >= log$line[todo][known] & why$line[known] <= ends[known]))
  at <- vapply(which(known), function(i) {
    b <- charToRaw(lines[why$line[i]])
    rawToChar(b[why$byte[i] - 1L + seq_len(nchar(why$text[i], "bytes"))])
  }, "")
  expect_identical(enc2utf8(at), enc2utf8(why$text[known]))
  # the columns count from 1 in the record's measure: the text before the token measures one less
  cols <- vapply(which(known), function(i) {
    before <- rawToChar(charToRaw(lines[why$line[i]])[seq_len(why$byte[i] - 1L)])
    Encoding(before) <- "UTF-8"
    char_len(before, TRUE, TRUE) + 1L
  }, 0L)
  expect_identical(cols, why$column[known])
})

test_that("explain_failure() puts its caret under the token the reason names, on a continuation line too", {
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge"))
  lines <- c("\\ref a", "\\tx ama  dolo", "\\mb ama  dolo", "\\ge mother", "     sleep", "")
  x <- read_toolbox(lines, fmt)
  p <- parse_log(x)$problem
  expect_match(p, "^line 5, column 6: \\\\ge 'sleep'")
  out <- utils::capture.output(shown <- explain_failure(x, "a"))
  caret <- shown[which(startsWith(shown, "5 | ")) + 1L]
  expect_identical(regexpr("\\^", caret)[[1]] - 1L, nchar("5 |      ") + 0L)
  expect_identical(shown[length(shown)], p)
})

test_that("the importer joins continuation lines as the R layer joined them", {
  base <- reason_records(200, 7)
  # a marker-only line continued, a record token continued, a free text
  # continued, tabs around a continuation, a text line before any record
  extra <- c("a header line", "\\ref", "more of its id", "\\tx", "  ama dolo", "\\mb ama dolo", "\t\\ge X   Y  \t",
             "\\ge mother sleep", "\\ft one", "two  ", "", "\\zz unknown", "   carried on", "\\tx a\tb", "\tc")
  lines <- c(extra, base)
  for (fmt in reason_formats()[1:2]) {
    for (last in c(FALSE, TRUE)) {
      joined <- .Call(corvane:::C__read_toolbox_buffer, lines, fmt, FALSE, last, 2L, FALSE)
      reference <- .Call(corvane:::C__read_toolbox_buffer, join_reference(lines, fmt), fmt, FALSE, last, 0L, FALSE)
      expect_identical(joined[1:4], reference[1:4])
      # the lines of the records that did not settle kept as given
      starts <- .Call(corvane:::C__read_lines, lines, fmt[[1]], NULL)$records
      ends <- c(starts[-1] - 1L, length(lines))
      held <- lapply(seq_along(starts), function(r) if (!startsWith(joined[[3]][r], "ok(")) lines[starts[r]:ends[r]])
      expect_identical(joined[[5]], held)
    }
  }
})

test_that("tokenizing once and measuring every way gives the literal tokenizer's tokens under each pair", {
  set.seed(9)
  pieces <- c("a", "bb", "-s", "pre-", "=ka", "\u00e4", "e\u0301", "\u0301", "n\u0303a", "\u4e2d", "\U0001F600", "\t", "x-y")
  for (i in seq_len(300)) {
    k <- sample(1:8, 1)
    content <- paste0(paste0(strrep(" ", sample(0:2, k, TRUE)), vapply(seq_len(k), function(j) {
      paste(sample(pieces, sample(1:3, 1), TRUE), collapse = "")
    }, "")), collapse = " ")
    content <- sub("^ +", "", content)
    got <- native("reasons_tokens_every_way", enc2utf8(content), c("-", "="))
    for (p in 1:4) {
      expect_identical(got[[p]][[1]], got[[p]][[3]], label = sprintf("%s, pair %d", content, p - 1L))
      expect_identical(got[[p]][[2]], got[[p]][[3]], label = sprintf("%s, measured anew, pair %d", content, p - 1L))
    }
  }
})

test_that("measuring a record's chains anew for each try imports as tokenizing it again", {
  lines <- reason_records(300, 11)
  fmts <- lapply(reason_formats(), function(f) unclass(f)[1:5])
  for (fmt in fmts) {
    joined <- join_reference(lines, fmt)
    for (strict in c(FALSE, TRUE)) {
      again <- native("reasons_import_retokenized", joined, fmt, strict, FALSE)
      expect_identical(native("reasons_import_every_try", joined, fmt, strict, FALSE), again)
      expect_identical(.Call(corvane:::C_read_toolbox, joined, fmt, NULL, strict, FALSE), again)
    }
  }
})

cases_read_toolbox_buffer_modes <- hardening_table("_read_toolbox_buffer",
  .setup = quote({
    rm_fmt <- list(c("ref", "tx", "mb", "ge"), c(0L, 2L, 3L, 3L), c(0L, 0L, 0L, 2L), 3L,
                   list(character(), character(), "-", "-"))
    rm_lines <- c("\\ref r1", "\\tx a b", "\\mb a b", "\\ge A", "   B", "\\ref r2", "\\tx a", "\\mb a  b", "\\ge A B",
                  "\\ref r3", "\\ge X")
    rmode <- function(lines = rm_lines, mode = 6L, format = rm_fmt, strict = TRUE, last = FALSE)
      ep("_read_toolbox_buffer", lines, format, strict, last, mode, FALSE)
  }),
  hcase("lines, joined, with reasons", length(rmode()), value = 6L),
  hcase("reasons of the failed records", rmode()[[6]]$code, value = c(2L, 1L)),
  hcase("spans, joined, with reasons", length(rmode(mode = 7L)), value = 6L),
  hcase("no lines", rmode(lines = character())[[6]]$record, value = integer()),
  hcase("NA line", rmode(lines = c("\\ref r", NA, "  cont")), ok = TRUE),
  hcase("lines not UTF-8", rmode(lines = c("\\ref r", paste0("\\tx a ", bytes(0xff)))), error = "error code -3"),
  hcase("continuation not UTF-8", rmode(lines = c("\\ref r", "\\tx a", paste0("  b", bytes(0xc3)))), error = "error code -3"),
  hcase("long continued field", rmode(lines = c("\\ref r", "\\tx a", rep(" b c", 2e4), "\\mb a", rep(" b  c", 2e4))),
        ok = TRUE, heavy = TRUE),
  hcase("many continuations of a marker-only line", rmode(lines = c("\\ref r", "\\tx", rep("a", 5000))), ok = TRUE),
  sweep_args("_read_toolbox_buffer", alist(rm_lines, rm_fmt, TRUE, FALSE, 6L, FALSE), positions = c(1L, 5L))
)

test_that("_read_toolbox_buffer survives bad input in its forms with lines and modes", {
  check_hardening_table(cases_read_toolbox_buffer_modes)
})

test_that("the line reader's offsets give where lines begin in the bytes, as a search of the bytes finds it", {
  set.seed(13)
  pieces <- c("\\ref a", "\\tx b c", "wrapped", "", " ", "caf\xc3\xa9", "\r", "\n", "\n", "\n", "\r\n", "\x1a")
  for (it in 1:200) {
    b <- as.raw(unlist(lapply(sample(pieces, sample(0:12, 1), TRUE), function(p) as.integer(charToRaw(p)))))
    if (is.null(b)) b <- raw()
    if (it %% 4 == 0) b <- c(as.raw(c(0xef, 0xbb, 0xbf)), b)
    scan <- .Call(corvane:::C__read_lines_buffer, b, c("ref", "tx"), NULL)
    if (!is.null(scan$binary)) next
    n <- length(scan$starts) - 1L
    lines <- corvane:::line_buffer(scan)
    which <- c(seq_len(n), n + 1L, NA)
    label <- paste(b, collapse = " ")
    expect_identical(corvane:::line_offsets(b, which, n, lines), line_offsets_reference(b, which, n), label = label)
    # read off the offsets only where every line ending is one byte
    one <- !any(grepl("\r\n", rawToChar(b[b != as.raw(0)]), fixed = TRUE, useBytes = TRUE)) &&
      !(length(b) && b[length(b)] == as.raw(0x1a))
    if (n > 0) expect_identical(!is.null(attr(scan, "file_offset")), one, label = label)
  }
})

test_that("a record spans leave alone is logged as exact alignment logs it, dump and columns", {
  # records laid out by code points (most of them) and failing records with
  # letters of two bytes and combining marks: spans measure them with
  # another pair than their last exact try
  lines <- join_reference(reason_records(400, 17), unclass(reason_formats()[[1]]))
  for (fmt in lapply(reason_formats()[c(1, 3)], function(f) unclass(f)[1:5])) {
    exact <- .Call(corvane:::C_read_toolbox, lines, fmt, NULL, FALSE, FALSE)
    spans <- .Call(corvane:::C__read_toolbox_spans, lines, fmt, NULL, FALSE, FALSE)
    left <- which(startsWith(spans[[3]], "failure"))
    expect_true(length(left) > 5L)
    expect_identical(unname(spans[[3]][left]), exact[[3]][left])
  }
  # the sweep fails under both pairs it is tried with, the last (bytes)
  # passing the tier checks; spans measure it by code points, as the ASCII
  # records settled, and refuse the gloss with a joiner: the log keeps the
  # dump with the columns in bytes
  fmt <- list(c("ref", "tx", "mb", "ge"), c(0L, 2L, 3L, 3L), c(0L, 0L, 0L, 2L), 3L, list(character(), character(), "-", "-"))
  ok <- function(i) c(paste0("\\ref a", i), "\\tx one two", "\\mb one two", "\\ge ONE TWO")
  bad <- c("\\ref bad", "\\tx t\u00e9  b", "\\mb t\u00e9 x", "\\ge T   -X")
  lines <- c(unlist(lapply(1:3, ok)), bad)
  exact <- .Call(corvane:::C_read_toolbox, lines, fmt, NULL, FALSE, FALSE)
  spans <- .Call(corvane:::C__read_toolbox_spans, lines, fmt, NULL, FALSE, FALSE)
  expect_match(exact[[3]][4], "mb:  t\u00e9\\(15:0\\)  x\\(15:4\\)")
  expect_false(is.na(attr(spans[[3]], "spans.refused")[4]))
  expect_identical(unname(spans[[3]][4]), exact[[3]][4])
})
