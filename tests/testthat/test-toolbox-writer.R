# write_toolbox(): the bundled example and the real files round trip, the
# file read given back byte for byte, edited records laid out afresh and
# every other record as it was, text marker lines, records recovered by
# spans, values that cannot be written, and its bad-input table.

faithful <- function(...) testthat::test_path("fixtures", "faithful", ...)

file_bytes_of <- function(path) readBin(path, "raw", file.size(path))

quiet_read <- function(...) suppressWarnings(suppressMessages(read_toolbox(...)))

test_that("write_toolbox round trips the bundled example and keeps failed records byte for byte", {
  corpus <- demo_corpus()
  # without the records' bytes, every record is laid out afresh
  attr(corpus, "source.bytes") <- NULL
  out <- tempfile(fileext = ".txt")
  write_toolbox(corpus, out, width = 40)
  expect_golden(readLines(out, encoding = "UTF-8"), "demo-toolbox.txt")
  again <- read_toolbox(out, demo_format())
  expect_identical(unname(unclass(again)[1:2]), unname(unclass(corpus)[1:2]))
  expect_identical(parse_log(again)$status, parse_log(corpus)$status)
  # the wrapped record became two groups of lines, each within the width
  written <- readLines(out, encoding = "UTF-8")
  expect_identical(sum(startsWith(written, "\\tx Ma-tolo") | startsWith(written, "\\tx buri-ne.")), 2L)
  inter <- grepl("^\\\\(tx|mb|ge|ps) ", written)
  expect_true(all(char_len(written[inter]) <= 40L))
  # the records that failed or are not glossed, as they were in the file
  file_lines <- readLines(demo_path(), encoding = "UTF-8")
  raw <- corvane:::source_lines(corpus)
  for (r in 5:6) {
    at <- match(raw[[r]][1], written)
    expect_identical(written[at:(at + length(raw[[r]]) - 1L)], raw[[r]])
    at <- match(raw[[r]][1], file_lines)
    expect_identical(file_lines[at:(at + length(raw[[r]]) - 1L)], raw[[r]])
  }
})

test_that("write_toolbox writes each text's marker line once and failed records with their own lines", {
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ft"))
  lines <- c("\\_sh v3.0", "\\id first", "\\ref a", "\\tx one two", "\\mb one two", "\\ft a text",
             "  running on", "", "\\ref b", "\\tx one  two", "\\mb one", "unmarked line", "\\ge x    y z", "",
             "\\id second", "", "\\ref c", "\\tx tri", "\\ref d", "\\tx four", "\\mb four", "\\ge IV", "")
  corpus <- read_toolbox(lines, fmt)
  expect_identical(parse_log(corpus)$status, c("ok", "failure", "ok", "ok"))
  out <- tempfile(fileext = ".txt")
  write_toolbox(corpus, out, overwrite = TRUE)
  written <- readLines(out)
  expect_identical(sum(startsWith(written, "\\id")), 2L)
  expect_identical(written[match("\\ref b", written) + 0:7], lines[9:16])
  again <- read_toolbox(out, fmt)
  for (a in c("record.source", "text")) expect_identical(attr(again, a), attr(corpus, a), label = a)
  expect_identical(unname(unclass(again)[1:2]), unname(unclass(corpus)[1:2]))
  # the second text opens at a record written anew as well
  corpus2 <- corpus[c(1, 3, 4)]
  write_toolbox(corpus2, out, overwrite = TRUE)
  expect_identical(grep("^\\\\id", readLines(out), value = TRUE), c("\\id first", "\\id second"))
  # without its lines, a failed record keeps its per-record tiers, with a warning
  attr(corpus, "records")$source <- vector("list", length(corpus))
  attr(corpus, "source.bytes") <- NULL
  expect_warning(write_toolbox(corpus, out, overwrite = TRUE), "does not hold the lines of record 'b'", class = "corvane_warning_lost_lines")
})

toolbox_corpus_formats <- function() {
  tiers <- function(inter, per_record, joiners = "-") {
    toolbox_format(c("ref", inter, per_record), levels = c(0, 2, rep(3, length(inter) - 1L), rep(1, length(per_record))),
                   joiners = joiners)
  }
  list("khaling-texts.txt" = tiers(c("tx", "mb", "ge", "ps"), c("ft", "id")),
       "ginukh-pear.txt" = tiers(c("tx", "mb", "ge", "ps"), c("ft", "rf", "rt", "nt", "dt", "id", "sen")),
       "rotokas.txt" = tiers(c("t", "m", "g", "p"), c("f", "fe", "id", "au")),
       "khasi-test.txt" = tiers(c("tx", "mb", "ph", "ge", "ps"), "id", c("-", "=")),
       "pemon.txt" = tiers(c("tx", "mb", "ge", "ps"), c("otx", "ft", "id")),
       "bjm-excerpt.txt" = tiers(c("tx", "mb", "ge"), c("ELANBegin", "ELANEnd", "ELANParticipant", "ft", "nt", "id")))
}

test_that("write_toolbox round trips the real Toolbox files", {
  formats <- toolbox_corpus_formats()
  for (f in names(formats)) {
    read <- function(path) suppressWarnings(suppressMessages(read_toolbox(path, formats[[f]], latin1 = TRUE)))
    corpus <- read(real_corpus(f))
    out <- tempfile(fileext = ".txt")
    write_toolbox(corpus, out)
    again <- read(out)
    log <- parse_log(corpus)
    expect_identical(parse_log(again)$status, log$status, label = f)
    expect_identical(unname(unclass(again)[1:2]), unname(unclass(corpus)[1:2]), label = f)
    expect_identical(attr(again, "records")$source, attr(corpus, "records")$source, label = f)
  }
})

# Reads a file (`case`: the arguments of read_toolbox()) in both alignment
# modes and expects write_toolbox() to give back its bytes.
expect_written_back <- function(case) {
  for (align in c("exact", "spans")) {
    x <- do.call(quiet_read, c(case, align = align))
    out <- tempfile(fileext = ".txt")
    write_toolbox(x, out)
    expect_identical(file_bytes_of(out), file_bytes_of(case[[1]]), label = paste(basename(case[[1]]), align))
  }
}

test_that("write_toolbox gives back the file it read byte for byte, exact and spans", {
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ft"))
  cases <- list(list(faithful("mixed.txt"), fmt, latin1 = TRUE), list(demo_path(), demo_format()))
  for (case in cases) expect_written_back(case)
  # the fixture's lines outside the format and \_ lines are in the corpus's bytes
  x <- quiet_read(faithful("mixed.txt"), fmt, latin1 = TRUE, align = "spans")
  expect_identical(parse_log(x)$alignment, c("exact", "exact", "spans"))
  kept <- corvane:::record_bytes(x)
  expect_match(rawToChar(corvane:::bytes_of(kept, 1)), "\\nt a note", fixed = TRUE)
  expect_identical(attr(x, "records")$own, kept$size)
  # a selection of records is written with their bytes, the text opened
  out <- tempfile(fileext = ".txt")
  write_toolbox(x[2:3], out)
  expect_identical(file_bytes_of(out)[1:17], charToRaw("\\id story one\r\n\r\n"))
  expect_identical(utils::tail(file_bytes_of(out), 20), utils::tail(file_bytes_of(faithful("mixed.txt")), 20))
})

test_that("write_toolbox gives back the real Toolbox files byte for byte, exact and spans", {
  for (f in real_toolbox_files()) expect_written_back(list(f, toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft")), latin1 = TRUE))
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

test_that("a record recovered by spans is written as read, and refused when edited into a form that cannot read back", {
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ft"))
  lines <- c("\\ref a", "\\tx kepa       uusi", "\\mb kepa       uusi", "\\ge big brother sleep", "\\ft x", "",
             "\\ref b", "\\tx kelomi  sapa", "\\mb kelo  -mi sapa", "\\ge see  -PST fish")
  x <- read_toolbox(lines, fmt, align = "spans")
  expect_identical(parse_log(x)$alignment, c("spans", "spans"))
  expect_identical(x$tiers$ge, c("big brother", "sleep", "see", "-PST", "fish"))
  out <- tempfile(fileext = ".txt")
  write_toolbox(x, out, overwrite = TRUE)
  expect_identical(readLines(out), lines)
  y <- x
  y$tiers$ft[1] <- "edited"
  expect_error(write_toolbox(y, out, overwrite = TRUE), "record 'a' holds the \\\\ge entry 'big brother', several tokens joined",
               class = "corvane_error_annotation")
  expect_identical(readLines(out), lines)
  # the record whose glosses are single tokens is laid out afresh and reads back the same
  y <- x
  y$tiers$ft[2] <- "edited"
  write_toolbox(y, out, overwrite = TRUE)
  again <- read_toolbox(out, fmt)
  expect_identical(again$tiers$ge, c("see", "-PST", "fish"))
  expect_identical(parse_log(again)$status, c("failure", "ok"))
})

test_that("a tier value with a line break is refused, not written as another record", {
  x <- read_toolbox(demo_path(), demo_format())
  x$tiers$ft[1] <- "first\n\\ref injected"
  out <- tempfile(fileext = ".txt")
  expect_error(write_toolbox(x, out), "record 'demo.001' holds a line break", class = "corvane_error_annotation")
  expect_false(file.exists(out))
})

cases_write_toolbox <- hardening_table("write_toolbox", .setup = share_setup,
  hcase("valid", file.exists(write_toolbox(demo, tempfile())), value = TRUE),
  share_bad_corpus(quote(write_toolbox(demo, tempfile())), "write_toolbox\\(\\)"),
  hcase("file NA", write_toolbox(demo, NA_character_), error = "^write_toolbox\\(\\): 'file' must be a single string"),
  hcase("file in a missing directory", write_toolbox(demo, unwritable),
        error = "^write_toolbox\\(\\): cannot write the file"),
  hcase("width 0", write_toolbox(demo, tempfile(), width = 0), error = "^write_toolbox\\(\\): 'width' must be one whole number, 1 or more"),
  hcase("width NA", write_toolbox(demo, tempfile(), width = NA), error = "^write_toolbox\\(\\): 'width' must not hold NA"),
  hcase("width text", write_toolbox(demo, tempfile(), width = "80"), error = "^write_toolbox\\(\\): 'width' must be an integer vector"),
  hcase("width 1 still writes", file.exists(write_toolbox(demo, tempfile(), width = 1)), value = TRUE),
  hcase("no format descriptor", write_toolbox(no_format, tempfile()), error = "^write_toolbox\\(\\): .corpus. was changed by hand and cannot be used: its attribute \"format.descriptor\" is missing")
)

test_that("write_toolbox() survives bad input", {
  check_hardening_table(cases_write_toolbox)
})
