# What the import and the Toolbox writer keep of the user's file: stray
# bytes read one by one, text-marker lines inside records, records written
# back byte for byte, and edits that reach the file and nothing else.

faithful <- function(...) testthat::test_path("fixtures", "faithful", ...)
file_bytes_of <- function(path) readBin(path, "raw", file.size(path))
quiet_read <- function(...) suppressWarnings(suppressMessages(read_toolbox(...)))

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
  expect_identical(attr(x, "text"), c("Text A", "Text C"))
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

test_that("write_toolbox gives back the file it read byte for byte, exact and spans", {
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ft"))
  cases <- list(list(faithful("mixed.txt"), fmt, latin1 = TRUE), list(demo_path(), demo_format()))
  for (f in real_toolbox_files()) cases[[length(cases) + 1L]] <- list(f, toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft")), latin1 = TRUE)
  for (case in cases) {
    for (align in c("exact", "spans")) {
      x <- do.call(quiet_read, c(case, align = align))
      out <- tempfile(fileext = ".txt")
      write_toolbox(x, out)
      expect_identical(file_bytes_of(out), file_bytes_of(case[[1]]), label = paste(basename(case[[1]]), align))
    }
  }
  # the fixture's lines outside the format and \_ lines are in the corpus's bytes
  x <- quiet_read(faithful("mixed.txt"), fmt, latin1 = TRUE, align = "spans")
  expect_identical(parse_log(x)$alignment, c("exact", "exact", "spans"))
  kept <- corvane:::record_bytes(x)
  expect_match(rawToChar(corvane:::bytes_of(kept, 1)), "\\nt a note", fixed = TRUE)
  expect_identical(attr(x, "record.own"), kept$size)
  # a selection of records is written with their bytes, the text opened
  out <- tempfile(fileext = ".txt")
  write_toolbox(x[2:3], out)
  expect_identical(file_bytes_of(out)[1:17], charToRaw("\\id story one\r\n\r\n"))
  expect_identical(utils::tail(file_bytes_of(out), 20), utils::tail(file_bytes_of(faithful("mixed.txt")), 20))
})

test_that("an edited record is laid out afresh, every other record stays as it was", {
  path <- demo_path()
  x <- read_toolbox(path, demo_format())
  x$tiers$ge[2] <- "SEE"
  out <- tempfile(fileext = ".txt")
  write_toolbox(x, out)
  before <- readLines(path, encoding = "UTF-8")
  after <- readLines(out, encoding = "UTF-8")
  changed <- which(before != after)
  expect_identical(length(before), length(after))
  expect_identical(after[changed], "\\ge woman SEE  -PST fish")
  again <- read_toolbox(out, demo_format())
  expect_identical(again$tiers$ge, x$tiers$ge)
  expect_identical(unname(unclass(again)[1:2]), unname(unclass(x)[1:2]))
  # edits survive selecting and combining; the tiers as edited are the new reference
  expect_identical(corvane:::edited_records(x[c(2, 1)]), c(FALSE, TRUE))
  both <- c(x, read_toolbox(path, demo_format()))
  expect_identical(which(corvane:::edited_records(both)), 1L)
  sub <- x[1:3]
  sub$tiers$ft[3] <- "changed"
  expect_identical(corvane:::edited_records(sub), c(TRUE, FALSE, TRUE))
  # a change the records cannot be told apart by lays out every record
  y <- read_toolbox(path, demo_format())
  y$tok.table$record <- rev(y$tok.table$record)
  expect_true(all(corvane:::edited_records(y)))
})

test_that("the unused-marker hint prefers the marker the unused one begins with", {
  lines <- c("\\ref 1", "\\t ama", "\\m ama", "\\g mother", "\\f mother")
  suppressWarnings(expect_warning(read_toolbox(lines, toolbox_format(c("ref", "t", "m", "g", "ft"))),
                                  "\\\\ft \\(did you mean \\\\f\\?\\)", class = "corvane_warning_unused_marker"))
})

test_that("set_annotation sets entries found by a query and write_toolbox lays out just those records", {
  path <- demo_path()
  x <- read_toolbox(path, demo_format())
  hits <- query_corpus(x, '@mb{$ge == "-PST"}')
  y <- set_annotation(x, hits, "ge", "-PAST")
  expect_identical(sum(y$tiers$ge == "-PAST"), 3L)
  expect_identical(y$tiers$ge[y$tiers$ge != "-PAST"], x$tiers$ge[x$tiers$ge != "-PST"])
  expect_identical(which(corvane:::edited_records(y)), c(1L, 3L, 4L))
  out <- tempfile(fileext = ".txt")
  write_toolbox(y, out)
  by_record <- function(f) {
    l <- readLines(f, encoding = "UTF-8")
    split(l, cumsum(startsWith(l, "\\ref ")))
  }
  before <- by_record(path)
  after <- by_record(out)
  same <- mapply(identical, before, after)
  expect_identical(unname(which(!same)), c(2L, 4L, 5L))  # the header comes first
  expect_false(any(grepl("-PST", unlist(after), fixed = TRUE)))
  again <- read_toolbox(out, demo_format())
  expect_identical(again$tiers, y$tiers)
  expect_identical(parse_log(again)$status, parse_log(x)$status)
  # rows of a unit table of a coarser level set every token under them, counted
  words <- as.data.frame(x, level = "tx")
  expect_message(z <- set_annotation(x, words[words$tx == "kelo-mi", ], "ps", "X"),
                 "set 4 \\\\ps entries under 2 units of \\\\tx", class = "corvane_message_set")
  expect_identical(sum(z$tiers$ps == "X"), 4L)
  # per-record tiers by rows of the record table; blanks are fine there
  recs <- as.data.frame(x, level = "record")
  w <- set_annotation(x, recs[2, ], "ft", "It was the child who came, running.")
  expect_identical(w$tiers$ft[2], "It was the child who came, running.")
  write_toolbox(w, out)
  expect_identical(read_toolbox(out, demo_format())$tiers$ft, w$tiers$ft)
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

test_that("a record recovered by spans is written as read, and refused when edited into a form that cannot read back", {
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ft"))
  lines <- c("\\ref a", "\\tx kepa       uusi", "\\mb kepa       uusi", "\\ge big brother sleep", "\\ft x", "",
             "\\ref b", "\\tx kelomi  sapa", "\\mb kelo  -mi sapa", "\\ge see  -PST fish")
  x <- read_toolbox(lines, fmt, align = "spans")
  expect_identical(parse_log(x)$alignment, c("spans", "spans"))
  expect_identical(x$tiers$ge, c("big brother", "sleep", "see", "-PST", "fish"))
  out <- tempfile(fileext = ".txt")
  write_toolbox(x, out)
  expect_identical(readLines(out), lines)
  y <- x
  y$tiers$ft[1] <- "edited"
  expect_error(write_toolbox(y, out), "record 'a' holds the \\\\ge entry 'big brother', several tokens joined",
               class = "corvane_error_annotation")
  expect_identical(readLines(out), lines)
  # the record whose glosses are single tokens is laid out afresh and reads back the same
  y <- x
  y$tiers$ft[2] <- "edited"
  write_toolbox(y, out)
  again <- read_toolbox(out, fmt)
  expect_identical(again$tiers$ge, c("see", "-PST", "fish"))
  expect_identical(parse_log(again)$status, c("failure", "ok"))
})
