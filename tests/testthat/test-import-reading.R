# read_toolbox() and toolbox_format() in R: format descriptors and the
# mistakes made in them, lines and files, encodings and containers, the
# warnings about what an import leaves out, what the import keeps of the
# user's file, a story of our own and the real Toolbox files, and the
# bad-input table of the text marker.

test_that("toolbox_format() builds the descriptor from readable arguments", {
  f <- toolbox_format()
  expect_s3_class(f, "toolbox_format")
  expect_named(f, c("markers", "levels", "types", "level_count", "joiners", "text_marker"))
  expect_identical(f$markers, c("ref", "tx", "mb", "ge", "ps", "ft", "nt"))
  expect_identical(f$levels, c(0L, 2L, 3L, 3L, 3L, 1L, 1L))
  expect_identical(f$types, c(1L, 2L, 2L, 2L, 2L, 1L, 1L))
  expect_identical(f$level_count, 3L)
  expect_identical(f$joiners[[3]], c("-", "="))
  expect_identical(f$joiners[[1]], character())

  g <- toolbox_format(c("\\id", "t", "m", "g", "f"), levels = c(0, 2, 3, 3, 1),
                      types = c(m = "force", g = 3), joiners = list(m = "-"))
  expect_identical(g$markers, c("id", "t", "m", "g", "f"))
  expect_identical(g$types, c(1L, 2L, 5L, 3L, 1L))
  expect_identical(g$joiners, list(character(), character(), "-", character(), character()))
  # named levels only change the markers they name; unknown-level markers must be given
  expect_identical(toolbox_format(c("ref", "tx", "xy"), levels = c(xy = 2))$levels, c(0L, 2L, 2L))
  # a level count below the highest level leaves the tiers above it out
  expect_identical(toolbox_format(c("ref", "tx", "mb"), level_count = 2)$level_count, 2L)
  expect_output(print(g), "\\\\m +3 +force +master +-")
})

test_that("toolbox_format() explains mistakes in a linguist's words", {
  cases <- list(
    list(quote(toolbox_format(c("ref", "tx", "tx"))), "marker 'tx' is given twice"),
    list(quote(toolbox_format(c("ref", "tx", "mb"), levels = c(0, 2, 4))), "level 3 has no tier: every level from 2 to 4 needs a master tier"),
    list(quote(toolbox_format(c("ref", "tx"), levels = c(2, 2))), "record marker 'ref' must be on level 0 or 1"),
    list(quote(toolbox_format(c("ref", "tx", "xy"))), "give the level of marker 'xy'"),
    list(quote(toolbox_format(types = c(mb = "aligned"))), "unknown tier type 'aligned' for marker 'mb'"),
    list(quote(toolbox_format(types = c(zz = "free"))), "'types' names 'zz', which is not among the markers"),
    list(quote(toolbox_format(levels = 1:3)), "'levels' must have one value per marker \\(7\\)"),
    list(quote(toolbox_format(types = c(ge = "free"))), "marker 'ge' is free text but lies on interlinear level 3"),
    list(quote(toolbox_format(joiners = "--")), "joiner '--' of marker 'tx' must be a single ASCII character"),
    list(quote(toolbox_format(joiners = list(mb = "\u2013"))), "must be a single ASCII character"),
    list(quote(toolbox_format(c("ref", "t x"), levels = c(0, 2))), "marker 't x' is empty or holds a blank"),
    list(quote(toolbox_format(c("ref", "record"), levels = c(0, 2))), "'record' cannot be a marker")
  )
  for (case in cases) {
    msg <- error_of(eval(case[[1]]))
    expect_match(msg, "^toolbox_format\\(\\): ", label = deparse(case[[1]]))
    expect_match(msg, case[[2]], label = deparse(case[[1]]))
  }
  # a plain list is checked by position with the same rules
  bad <- list("ref", 0L, 1L, 2L, list(character()))
  expect_match(error_of(read_toolbox("\\ref 1", bad)), "^read_toolbox\\(\\): level 2 has no tier")
})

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

test_that("invalid UTF-8 is reported with its line numbers, and latin1 = TRUE reads it", {
  path <- fixture("latin1-mix.txt")
  fmt <- toolbox_format(c("ref", "tx", "ge", "ft"), levels = c(0, 2, 2, 1))
  msg <- error_of(read_toolbox(path, fmt))
  expect_match(msg, "^read_toolbox\\(\\): '.*latin1-mix.txt' is not valid UTF-8 at lines 3 and 5; .*latin1 = TRUE")
  expect_message(x <- read_toolbox(path, fmt, latin1 = TRUE), "read 2 bytes that are not UTF-8 as Latin-1, on lines 3 and 5 of .*", class = "corvane_message_latin1")
  expect_identical(x$tiers$tx, c("caf\u00e9", "noir", "th\u00e9", "vert"))
  expect_identical(x$tiers$ft, c("un caf\u00e9 noir (Latin-1)", "un th\u00e9 vert (UTF-8)"))
  expect_identical(parse_log(x)$status, c("ok", "ok"))

  # many bad lines: the first few, then a count
  bad <- c("\\ref 1", rep("\\tx caf\xe9", 8))
  expect_match(error_of(read_toolbox(bad, fmt)), "the lines given are not valid UTF-8 at lines 2, 3, 4, 5, 6 and 3 more")
})

test_that("lines marked Latin-1 among native ones are read in a locale that is not UTF-8", {
  old <- Sys.getlocale("LC_CTYPE")
  skip_if(is.na(suppressWarnings(Sys.setlocale("LC_CTYPE", "C"))) || l10n_info()[["UTF-8"]], "no C locale to switch to")
  on.exit(Sys.setlocale("LC_CTYPE", old), add = TRUE)
  lines <- c("\\ref 1", "\\tx caf\xe9 noir", "\\ge coff black", "\\ref 2", "\\tx vert", "\\ge green")
  Encoding(lines[2]) <- "latin1"
  x <- read_toolbox(lines, toolbox_format(c("ref", "tx", "ge"), levels = c(0, 2, 2)))
  expect_identical(x$tiers$tx, c("caf\u00e9", "noir", "vert"))
  expect_identical(parse_log(x)$status, c("ok", "ok"))
})

test_that("read_toolbox() takes lines, checks its arguments and names the faulty line", {
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge"))
  lines <- c("\ufeff\\ref 1", "\\tx ama    dolo", "\\mb ama    dolo", "\\ge mother sleep")
  x <- read_toolbox(lines, fmt)
  expect_identical(x$tiers$ref, "1")
  expect_identical(x$tiers$ge, c("mother", "sleep"))
  expect_identical(parse_log(x)$line, 1L)
  expect_identical(parse_log(x)$file, NA_character_)
  # strict mode fails a record whose lower level leaves a gap
  gap <- c("\\ref 1", "\\tx a b", "\\mb a")
  wm <- toolbox_format(c("ref", "tx", "mb"))
  expect_identical(parse_log(read_toolbox(gap, wm))$status, "ok")
  expect_match(parse_log(read_toolbox(gap, wm, strict = TRUE))$problem, "^line 2, column 7: \\\\tx 'b' \\(column 7\\) has no \\\\mb token")
  expect_identical(parse_log(read_toolbox(gap, wm, strict = TRUE))$status, "failure")
  # only the last way of measuring is tried
  y <- read_toolbox(demo_path(), demo_format(), last_setting_only = TRUE)
  expect_true(all(parse_log(y)$skip_invisibles[1:5] & parse_log(y)$use_bytes[1:5]))
  # no record: every tier empty, the whole text a header
  expect_warning(z <- read_toolbox(c("\\_sh v3.0", "\\tx no record here"), fmt), class = "corvane_warning_no_records")
  expect_identical(lengths(z$tiers), setNames(rep(0L, 4), fmt$markers))
  expect_identical(attr(z, "source.header"), c("\\_sh v3.0", "\\tx no record here"))
  expect_identical(nrow(parse_log(z)), 0L)

  cases <- list(
    list(quote(read_toolbox(tempfile("none"), fmt)), "cannot find the Toolbox file '.*none"),
    list(quote(read_toolbox(1:3, fmt)), "'x' must be file paths or the lines of a Toolbox file, not integer"),
    list(quote(read_toolbox(lines, fmt, strict = NA)), "'strict' must be TRUE or FALSE"),
    list(quote(read_toolbox(lines, fmt, latin1 = "yes")), "'latin1' must be TRUE or FALSE"),
    list(quote(read_toolbox(lines, list(1, 2))), "the format must be made by toolbox_format()"),
    list(quote(read_toolbox(c("\\ref 1", "\\tx a\u0378b"), fmt)), "holds the character U\\+0378, .* at line 2$")
  )
  for (case in cases) expect_match(error_of(eval(case[[1]])), case[[2]], label = deparse(case[[1]]))
})

test_that("the main job's script imports and prints the bundled example", {
  root <- source_root()
  skip_if(is.null(root), "needs the source tree")
  demo_corpus()
  out <- capture.output(source(file.path(root, "tools", "demo.R"), local = new.env()))
  expect_true(any(grepl("[1] \\ref demo.001", out, fixed = TRUE)))
})

test_that("real Toolbox files with stray Latin-1 bytes are reported and read", {
  path <- real_corpus("ginukh-pear.txt")
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft", "rf", "rt", "nt", "dt", "id", "graid"),
                        levels = c(graid = 1))
  expect_match(error_of(read_toolbox(path, fmt)), "not valid UTF-8 at lines 155, 577, 1530 and 1917;")
  expect_message(x <- read_toolbox(path, fmt, latin1 = TRUE), "as Latin-1")
  expect_identical(summary(x)$records, 295L)
  texts <- unlist(x$tiers)
  expect_true(all(validUTF8(texts[!is.na(texts)])))
  expect_output(print(x, n = 1), "\\[1\\] \\\\ref Pear_Madi.001")
})

test_that("the R layer and the entry point refuse formats at the same number of tiers", {
  n <- corvane:::max_tiers
  at <- function(k) tb_format(c("ref", paste0("t", seq_len(k - 1L))), c(0, rep(1, k - 1L)), c(0, rep(1, k - 1L)), 1)
  entry <- function(k) tryCatch({ .Call(corvane:::C_read_toolbox, "\\ref 1", at(k), NULL, FALSE, FALSE); "ok" },
                                error = conditionMessage)
  expect_identical(entry(n), "ok")
  expect_match(entry(n + 1L), sprintf("more than the %d tiers one import can read", n), fixed = TRUE)
})

# What the import and the Toolbox writer keep of the user's file: stray
# bytes read one by one, text-marker lines inside records, records written
# back byte for byte, and edits that reach the file and nothing else.

test_that("a stray byte is read as Latin-1 alone, and a Latin-1 line throughout as before", {
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge"), types = c(mb = "tokens", ge = "tokens"))
  mb <- paste0("\\mb h\xc9\xb5 p", "\xca", "p\xca\x8c\xca\xa6hi")
  lines <- c("\\ref 1", "\\tx h\u0275 p\u00cap\u028c\u02a6hi", mb, "\\ge caf\xe9 noir")
  f <- tempfile(fileext = ".txt")
  writeBin(unlist(lapply(lines, function(l) c(charToRaw(l), as.raw(10L)))), f)
  for (x in list(f, lines)) {
    expect_message(corpus <- read_toolbox(x, fmt, latin1 = TRUE),
                   "read 2 bytes that are not UTF-8 as Latin-1, on lines 3 and 4 of .*; the rest of those lines is read as UTF-8",
                   class = "corvane_message_latin1")
    expect_identical(corpus$tiers$mb, c("h\u0275", "p\u00cap\u028c\u02a6hi"))
    expect_identical(corpus$tiers$ge, c("caf\u00e9", "noir"))
  }
  # a line of Latin-1 text throughout reads as a whole-line conversion would
  latin <- "\\ft \xe0 la fa\xe7on de l'\xe9t\xe9 \xab na\xefve \xbb"
  expect_identical(as.vector(corvane:::latin1_bytes(latin)), iconv(latin, "latin1", "UTF-8"))
  expect_identical(attr(corvane:::latin1_bytes(latin), "bytes"), 7L)
})

test_that("a text-marker line ends the record before it, and the lines under it are the text's", {
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ft"))
  lines <- c("\\id Text A", "\\ref a.1", "\\tx ama", "\\mb ama", "\\ge mother", "\\ft mother",
             "\\id Text B", "\\tx dolo", "\\mb dolo", "\\ge sleep", "\\ft sleeps", "",
             "\\id Text C", "", "\\ref c.1", "\\tx ama", "\\mb ama", "\\ge mother", "\\ft again")
  expect_warning(x <- read_toolbox(lines, fmt),
                 "lines 8-11 of the lines given lie under text 'Text B' but in no record: they have no \\\\ref line",
                 class = "corvane_warning_outside_records")
  expect_identical(x$tiers$ft, c("mother", "again"))
  expect_identical(attr(x, "records")$text, c("Text A", "Text C"))
  s <- summary(x)$texts
  expect_identical(s$text, c("Text A", "Text C", "Text B"))
  expect_identical(s$records, c(1L, 1L, 0L))
  expect_identical(s$outside, c(0L, 0L, 4L))
  expect_true(any(grepl("Text B: 0 records, ok 0, not glossed 0, failed 0, 4 lines in no record",
                        capture.output(print(summary(x))), fixed = TRUE)))
  # written back in place, and read back the same
  out <- tempfile(fileext = ".txt")
  write_toolbox(x, out)
  expect_identical(readLines(out), lines)
  # a failed record's own lines end at the text marker too
  bad <- replace(lines, 5, "\\ge mother  x  y")
  y <- suppressWarnings(read_toolbox(bad, fmt))
  expect_identical(parse_log(y)$status, c("failure", "ok"))
  expect_identical(corvane:::source_lines(y)[[1]], bad[2:6])
})

test_that("words after a record's free translation are reported as a missing record marker", {
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ft"))
  lines <- c("\\ref DP.005", "\\tx ama", "\\mb ama", "\\ge mother", "\\ft mother", "\\ft DP.006",
             "\\tx dolo", "\\mb dolo", "\\ge sleep", "\\ft sleeps")
  expect_warning(read_toolbox(lines, fmt),
                 "1 record goes on with words after its per-record lines: the record at line 1 of the lines given \\(\\\\tx at line 7\\)",
                 class = "corvane_warning_repeated_tier")
  # a translation wrapped onto two lines after all groups is no such sign
  expect_no_warning(read_toolbox(c(lines[1:5], "\\ft and more"), fmt))
  expect_no_warning(read_toolbox(demo_path(), demo_format()))
})

test_that("the unused-marker hint prefers the marker the unused one begins with", {
  lines <- c("\\ref 1", "\\t ama", "\\m ama", "\\g mother", "\\f mother")
  suppressWarnings(expect_warning(read_toolbox(lines, toolbox_format(c("ref", "t", "m", "g", "ft"))),
                                  "\\\\ft \\(did you mean \\\\f\\?\\)", class = "corvane_warning_unused_marker"))
})

test_that("a tab inside a token is kept with a warning, and words-only records are counted", {
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge"))
  lines <- c("\\ref 1", "\\tx mina\t\t dolo", "\\mb mina\t\t dolo", "\\ge eye\t\t  sleep",
             "\\ref 2", "\\tx ama", "\\ref 3", "\\tx ama", "\\mb ama", "\\ge mother")
  expect_warning(x <- read_toolbox(lines, fmt),
                 "lines 2, 3 and 4 of the lines given hold a tab inside a token: a tab does not separate tokens",
                 class = "corvane_warning_tab")
  expect_identical(x$tiers$tx[1:2], c("mina\t\t", "dolo"))
  s <- summary(x)
  expect_identical(c(s$ok, s$words_only), c(3L, 1L))
  expect_true("  of the records ok, 1 has words but no \\mb tokens" %in% capture.output(print(s)))
})

# Realistic input: a story of our own with wrapped groups, joiners and
# combining marks, and (when present) the real Toolbox files beside the
# source tree.

story_format <- function() {
  j <- c("-", "=")
  tb_format(c("ref", "tx", "mb", "ge", "ps", "ft", "id"), c(0, 2, 3, 3, 3, 1, 1), c(0, 0, 0, 2, 3, 1, 1), 3,
            list(character(), j, j, j, j, character(), character()))
}

test_that("a story with wrapped groups, joiners and combining marks imports as written", {
  path <- test_path("fixtures", "import", "story.txt")
  lines <- readLines(path, encoding = "UTF-8")
  res <- tb(lines, story_format())
  # story_002 lines up only when its tone marks take no room
  expect_identical(res[[3]], c(ok_text(0, 0), ok_text(1, 0), " not glossed!\n",
    failure_text("\terror: tier ge does not match the alignment of the master tier mb!\n")))
  kh <- "k\u02b0"
  expect_identical(res[[1]], list(
    paste0("story_00", 1:4),
    c(paste0(kh, "a-ne"), "t\u0268=lo", "se\u0303\u0301", "mo\u02d0r-ka", "p\u02b0i"),
    c(paste0(kh, "a"), "-ne", "t\u0268", "=lo", "se", "moor", "-ka", "p\u02b0i"),
    c("go", "-PST", "3SG", "=TOP", "see", "home", "-LOC", "there"),
    c("v", "-sfx", "pro", "=enc", "v", "n", "-case", "adv"),
    c("He went, as for him.", "(He) saw (it) at the house over there.", "An unglossed line.", "The misaligned one."),
    c(NA, "second_part", NA, NA)))
  expect_identical(tb_rows(res), rbind(c(1L, 1L, 1L), c(1L, 1L, 2L), c(1L, 2L, 3L), c(1L, 2L, 4L),
                                        c(2L, 3L, 5L), c(2L, 4L, 6L), c(2L, 4L, 7L), c(2L, 5L, 8L),
                                        c(3L, NA, NA), c(4L, NA, NA)))
  # Bound to byte columns, story_001 (aligned by code points) breaks up;
  # story_002 still lines up, its marks skipped.
  only3 <- tb(lines, story_format(), last = TRUE)
  expect_identical(only3[[3]][1:3], c(failure_text("\terror: tier ge does not match the alignment of the master tier mb!\n"),
                                      ok_text(1, 1), " not glossed!\n"))
})

corpus_formats <- function() {
  f <- function(per_record, interlinear, dep_types, joiners = "-") {
    markers <- c("ref", interlinear, per_record)
    n <- length(interlinear)
    levels <- c(0, 2, rep(3, n - 1), rep(1, length(per_record)))
    types <- c(0, 0, 0, dep_types, rep(1, length(per_record)))
    j <- c(list(character()), rep(list(joiners), n), rep(list(character()), length(per_record)))
    tb_format(markers, levels, types, 3, j)
  }
  list(
    "khaling-texts.txt" = f(c("ft", "id"), c("tx", "mb", "ge", "ps"), c(2, 2)),
    "ginukh-pear.txt" = f(c("ft", "rf", "rt", "nt", "dt", "id", "sen"), c("tx", "mb", "ge", "ps"), c(2, 2)),
    "rotokas.txt" = f(c("f", "fe", "id", "au"), c("t", "m", "g", "p"), c(2, 2)),
    "khasi-test.txt" = f("id", c("tx", "mb", "ph", "ge", "ps"), c(2, 2, 2), c("-", "=")),
    "pemon.txt" = f(c("otx", "ft", "id"), c("tx", "mb", "ge", "ps"), c(2, 2)),
    "bjm-excerpt.txt" = f(c("ELANBegin", "ELANEnd", "ELANParticipant", "ft", "nt", "id"), c("tx", "mb", "ge"), 2)
  )
}

test_that("the real Toolbox files import record by record", {
  formats <- corpus_formats()
  # records, ok, not glossed, failed; khaling's one stray byte stops the
  # entry point (read_toolbox() reads it with latin1 = TRUE)
  want <- list("ginukh-pear.txt" = c(295L, 254L, 0L, 41L), "rotokas.txt" = c(698L, 304L, 0L, 394L),
               "khasi-test.txt" = c(1L, 1L, 0L, 0L), "pemon.txt" = c(2L, 2L, 0L, 0L), "bjm-excerpt.txt" = c(49L, 49L, 0L, 0L))
  for (file in names(formats)) {
    lines <- readLines(real_corpus(file), encoding = "UTF-8", warn = FALSE)
    res <- tryCatch(tb(lines, formats[[file]]), error = function(e) e)
    if (file == "khaling-texts.txt") {
      expect_match(conditionMessage(res), "^utf8proc raised an error while scanning the string", label = file)
      next
    }
    log <- res[[3]]
    n <- c(length(log), sum(startsWith(log, "ok(")), sum(log == " not glossed!\n"), sum(startsWith(log, "failure(")))
    expect_identical(n, want[[file]], label = file)
    expect_identical(length(res[[2]]) %% 3L, 0L)
    expect_identical(length(res[[1]][[1]]), length(log))
  }
})

cases_text_marker <- hardening_table("toolbox_format_text_marker", .setup = corpus_setup,
  hcase("default", toolbox_format()$text_marker, value = "id"),
  hcase("given", toolbox_format(text_marker = "\\txt")$text_marker, value = "txt"),
  sweep_call(quote(toolbox_format(text_marker = "txt")), "text_marker", "toolbox_format()"),
  hcase("default when id is a tier", toolbox_format(c("ref", "id", "tx"), levels = c(0, 1, 2))$text_marker, value = NA_character_),
  hcase("none", vapply(list(NA, FALSE, NA_character_), function(tm) toolbox_format(text_marker = tm)$text_marker, ""),
        value = rep(NA_character_, 3)),
  hcase("a tier", toolbox_format(text_marker = "ft"),
        error = "^toolbox_format\\(\\): marker 'ft' cannot be both a tier and the text marker"),
  hcase("the record marker", toolbox_format(text_marker = "\\ref"), error = "^toolbox_format\\(\\): marker 'ref' cannot be both"),
  hcase("empty", toolbox_format(text_marker = ""), error = "^toolbox_format\\(\\): text marker '' is empty or holds a blank"),
  hcase("a backslash alone", toolbox_format(text_marker = "\\"), error = "^toolbox_format\\(\\): text marker '' is empty"),
  hcase("with a blank", toolbox_format(text_marker = "t x"), error = "^toolbox_format\\(\\): text marker 't x' is empty or holds a blank"),
  hcase("two markers", toolbox_format(text_marker = c("id", "txt")),
        error = "^toolbox_format\\(\\): 'text_marker' must be a single marker, or NA for none$"),
  hcase("a list holding NA", toolbox_format(text_marker = list(NA)),
        error = "^toolbox_format\\(\\): 'text_marker' must be a single marker, or NA for none$"),
  hcase("texts read", attr(read_toolbox(text_lines, toolbox_format(c("ref", "ft"), text_marker = "txt")), "records")$text,
        value = c("first", "second", "second")),
  hcase("texts turned off", attr(suppressWarnings(read_toolbox(text_lines, toolbox_format(c("ref", "ft"), text_marker = NA))), "records")$text,
        value = rep(NA_character_, 3)),
  hcase("a text marker the file lacks", attr(suppressWarnings(read_toolbox(text_lines, toolbox_format(c("ref", "ft"), text_marker = "id"))), "records")$text,
        value = rep(NA_character_, 3))
)

test_that("toolbox_format()'s text marker survives bad arguments", {
  check_hardening_table(cases_text_marker)
})

test_that("read_toolbox() takes paths or lines as the caller says", {
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge"))
  l <- c("\\ref 1", "\\tx ama    dolo", "\\mb ama    dolo", "\\ge mother sleep")
  f <- withr::local_tempfile(lines = l)
  expect_length(read_toolbox(l, fmt), 1L)
  expect_length(read_toolbox(I(l), fmt), 1L)
  expect_length(read_toolbox(f, fmt), 1L)
  expect_length(read_toolbox(f, fmt, lines = FALSE), 1L)
  # a path given as lines is not Toolbox text
  expect_warning(read_toolbox(f, fmt, lines = TRUE), class = "corvane_warning_no_records")
  # a Windows network path is a path, and a missing one says so
  expect_error(read_toolbox("\\\\server\\share\\texts.txt", fmt), "cannot find the Toolbox file", class = "corvane_error_file")
  expect_error(read_toolbox(l, fmt, lines = NA), "'lines' must be TRUE or FALSE", class = "corvane_error_argument")
})

# What a path is, and a regular file's bytes, as the readers' check and
# read_toolbox() get them: nothing but a regular file is opened (a named
# pipe would block, a device never end), a file of /proc whose size says 0
# is read to its end.
files_setup <- quote({
  fifo_at <- function(name) {
    p <- file.path(tempdir(), name)
    if (!file.exists(p)) system2("mkfifo", p)
    p
  }
  link_at <- function(target, name) {
    p <- file.path(tempdir(), name)
    if (is.na(Sys.readlink(p))) file.symlink(target, p)  # NA: nothing there, not even a link
    p
  }
  tb_path <- system.file("extdata", "demo-text.txt", package = "corvane")
  tb_bytes <- readBin(tb_path, "raw", file.size(tb_path))
  empty_file <- file.path(tempdir(), "files-empty")
  file.create(empty_file)
  rfile <- function(path, limit = NULL) ep("_read_file", path, limit)
})
unix_only <- if (.Platform$OS.type == "windows" || !nzchar(Sys.which("mkfifo"))) "no FIFOs or /dev here"
no_proc_files <- if (!file.exists("/proc/self/smaps")) "no /proc here"

cases_file_kinds <- hardening_table("_file_kind", .setup = files_setup,
  hcase("a FIFO and devices", ep("_file_kind", c(fifo_at("kinds-fifo"), "/dev/null", "/dev/zero")), value = c(4L, 3L, 3L),
        skip = unix_only),
  hcase("links", ep("_file_kind", c(link_at(tb_path, "kinds-link"), link_at(fifo_at("kinds-fifo"), "kinds-fifo-link"),
                                   link_at(file.path(tempdir(), "nowhere"), "kinds-dangling"))),
        value = c(1L, 4L, 0L), skip = unix_only),
  hcase("no paths", ep("_file_kind", character()), value = integer()),
  hcase("an empty path", ep("_file_kind", ""), value = 0L)
)

cases_read_file <- hardening_table("_read_file", .setup = files_setup,
  hcase("a file", identical(rfile(tb_path), tb_bytes), value = TRUE),
  hcase("a limit", identical(rfile(tb_path, 5), tb_bytes[1:5]), value = TRUE),
  hcase("a limit of 0", rfile(tb_path, 0L), value = raw()),
  hcase("a limit past the end", identical(rfile(tb_path, 1e15), tb_bytes), value = TRUE),
  hcase("an empty file", rfile(empty_file), value = raw()),
  hcase("a link to a file", identical(rfile(link_at(tb_path, "read-link")), tb_bytes), value = TRUE, skip = unix_only),
  hcase("missing", rfile(file.path(tempdir(), "none")), error = "^_read_file\\(\\): cannot read '.*none': it is not there$"),
  hcase("a folder", rfile(tempdir()), error = "^_read_file\\(\\): cannot read '.*': it is a folder, not a regular file$"),
  hcase("a FIFO", rfile(fifo_at("read-fifo")), error = "it is a named pipe \\(FIFO\\), not a regular file$", skip = unix_only),
  hcase("a link to a FIFO", rfile(link_at(fifo_at("read-fifo"), "read-fifo-link")), error = "it is a named pipe", skip = unix_only),
  hcase("/dev/zero", rfile("/dev/zero"), error = "^_read_file\\(\\): cannot read '/dev/zero': it is a device, not a regular file$", skip = unix_only),
  hcase("/dev/urandom with a limit", rfile("/dev/urandom", 10), error = "it is a device", skip = unix_only),
  # its size says 0; it holds more than the first allocation of 64 KB
  hcase("a file of /proc", { b <- rfile("/proc/self/smaps"); length(b) > 65536 && b[length(b)] == as.raw(10) }, value = TRUE, skip = no_proc_files),
  hcase("a file of /proc with a limit", length(rfile("/proc/self/smaps", 100)), value = 100L, skip = no_proc_files),
  hcase("limit NA", rfile(tb_path, NA_real_), error = "^_read_file\\(\\): 'limit' must be NULL or one number of bytes$"),
  hcase("limit -1", rfile(tb_path, -1), error = "'limit' must be NULL"),
  hcase("limit two numbers", rfile(tb_path, c(1, 2)), error = "'limit' must be NULL"),
  hcase("two paths", rfile(c(tb_path, tb_path)), error = "^_read_file\\(\\): 'path' must be one file path$"),
  sweep_args("_read_file", alist(tb_path, NULL))
)

cases_read_toolbox_files <- hardening_table("read_toolbox", .setup = files_setup,
  hcase("a FIFO", read_toolbox(fifo_at("toolbox-fifo")),
        error = "^read_toolbox\\(\\): '.*toolbox-fifo' is a named pipe \\(FIFO\\), not a regular file: only regular files are read",
        skip = unix_only),
  hcase("/dev/zero", read_toolbox("/dev/zero"), error = "^read_toolbox\\(\\): '/dev/zero' is a device, not a regular file", skip = unix_only),
  hcase("/dev/urandom", read_toolbox("/dev/urandom"), error = "is a device", skip = unix_only),
  hcase("a folder", read_toolbox(tempdir()), error = "^read_toolbox\\(\\): '.*' is a folder, not a file: give the paths of the Toolbox files in it"),
  hcase("a file and a FIFO", read_toolbox(c(tb_path, fifo_at("toolbox-fifo"))), error = "is a named pipe", skip = unix_only),
  hcase("missing", read_toolbox(file.path(tempdir(), "none.txt")),
        error = "cannot find the Toolbox file '.*none.txt' \\(give the lines of a file with lines = TRUE or I\\(\\)\\)$"),
  hcase("a file of /proc", suppressWarnings(length(read_toolbox("/proc/self/status"))), value = 0L, skip = no_proc_files),
  hcase("an empty file", suppressWarnings(length(read_toolbox(empty_file))), value = 0L),
  hcase("a file", length(read_toolbox(tb_path)), value = 6L)
)

test_that("paths are checked and files read as regular files only", {
  for (tab in list(cases_file_kinds, cases_read_file, cases_read_toolbox_files)) check_hardening_table(tab)
})
