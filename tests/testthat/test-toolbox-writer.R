# write_toolbox(): the bundled example and the real files round trip, the
# file read given back byte for byte, edited records laid out afresh and
# every other record as it was, text marker lines, records recovered by
# spans, corpora of every reader written and read back with the same
# analysis, what a Toolbox line cannot hold, values and titles that cannot
# be written, and its bad-input table.  (Edits in place: test-edit.R.)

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

test_that("the text-marker lines after records are found at once as one by one, and texts open where they change", {
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge"))
  rec <- function(id) paste0("\\ref ", id, "\r\n\\tx a b\r\n\\mb a b\r\n\\ge x y\r\n")
  bytes <- charToRaw(paste0("\\_sh v3.0\n\\id one\n\n", rec("r1"), "\r\n  \\id  two  words \r\n\\idx not a title\r\n\\id\r\n",
                            rec("r2"), "\\id three\r\\id four\r\n\r", rec("r3"), "lines in no record\n\\id f\u00fcnf \n",
                            rec("r4"), "\\id six\n  \\id seven\n", rec("r5"), "\\id"))
  path <- withr::local_tempfile(fileext = ".txt")
  writeBin(bytes, path)
  x <- suppressWarnings(read_toolbox(path, fmt))
  w <- corvane:::toolbox_writer(x, 80L, "write_toolbox()")
  rs <- seq_len(w$n)
  one_by_one <- vapply(rs, function(r) corvane:::text_after(w, r, NA_character_), "")
  expect_identical(corvane:::texts_after(w, rs), one_by_one)
  expect_identical(one_by_one, c("", "four", "f\u00fcnf", "seven", ""))
  out <- withr::local_tempfile(fileext = ".txt")
  write_toolbox(x, out)
  expect_identical(readBin(out, "raw", 1e4), bytes)
  # records in another order: a text-marker line wherever the text in force
  # is not the record's, none where it is
  write_toolbox(x[c(3, 4, 1, 2, 5)], out, overwrite = TRUE)
  got <- strsplit(rawToChar(readBin(out, "raw", 1e4)), "\r\n|\r|\n")[[1]]
  # (r3 opens "four", after which "fünf" ... "seven" are in force; r1
  # opens "one", r2's own text "" is in force then; r5 opens "seven")
  expect_identical(grep("^ *\\\\id[ ]|^ *\\\\id$", got, value = TRUE),
                   c("\\id one", "\\id four", "\\id f\u00fcnf ", "\\id six", "  \\id seven", "\\id one", "  \\id  two  words ", "\\id",
                     "\\id three", "\\id four", "\\id seven", "\\id"))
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

# A corpus as another reader makes it (no bytes of a file; aligned by the
# tool that wrote it): records of words, morphemes and glosses given as
# lists of words, each a list of morphemes c(form, gloss, hn).
foreign_corpus <- function(records, ft = NULL) {
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "hn", "ft"), levels = c(0, 2, 3, 3, 3, 1))
  tiers <- list(ref = names(records), tx = character(), mb = character(), ge = character(), hn = character(),
                ft = if (is.null(ft)) rep(NA_character_, length(records)) else ft)
  tok <- list(record = integer(), tx = integer(), mb = integer())
  for (r in seq_along(records)) {
    for (wd in records[[r]]) {
      tiers$tx <- c(tiers$tx, wd$word)
      m <- wd$morphemes
      if (!length(m)) {
        tok <- Map(c, tok, list(r, length(tiers$tx), NA_integer_))
        next
      }
      for (one in m) {
        tiers$mb <- c(tiers$mb, one[1])
        tiers$ge <- c(tiers$ge, one[2])
        tiers$hn <- c(tiers$hn, one[3])
        tok <- Map(c, tok, list(r, length(tiers$tx), length(tiers$mb)))
      }
    }
  }
  tok <- lapply(tok, as.integer)
  corvane:::new_corpus(tiers, tok, fmt, corvane:::new_records(length(records), alignment = "flex", text = "a text"))
}
wd <- function(word, ...) list(word = word, morphemes = list(...))
mo <- function(form, gloss = NA_character_, hn = NA_character_) c(form, gloss, hn)

n_records_of <- function(x) length(x$tiers[[1]])

# Each record's words (by default each ok record's), and its morphemes
# with their glosses by word, as text; `fill` the character written for
# what a line cannot hold (blanks inside tokens become it; a gloss or \hn
# missing where a record's first morpheme is and a morpheme missing under
# its first word read back as it).
analysis_of <- function(x, fill = NULL, records = which(parse_log(x)$status == "ok")) {
  roles <- corvane:::corpus_roles(x)
  tok <- x$tok.table
  mw <- match(roles[["morphemes"]], names(tok))
  ww <- match(roles[["words"]], names(tok))
  fix <- function(v) if (is.null(fill)) v else ifelse(is.na(v), v, gsub(" ", fill, ifelse(nzchar(v), v, fill), fixed = TRUE))
  words <- fix(x$tiers[[roles[["words"]]]])
  morphemes <- fix(x$tiers[[roles[["morphemes"]]]])
  glosses <- if (is.na(roles[["glosses"]])) rep(NA_character_, length(morphemes)) else fix(x$tiers[[roles[["glosses"]]]])
  vapply(records, function(r) {
    rows <- which(tok[[1]] == r)
    w <- tok[[ww]][rows]
    m <- tok[[mw]][rows]
    g <- glosses[m]
    # what stands in for a gloss missing at a record's first morpheme
    if (!is.null(fill) && length(m) && !is.na(m[1]) && is.na(g[1]) && any(!is.na(g))) g[1] <- fill
    word_text <- paste(words[unique(w[!is.na(w)])], collapse = " ")
    keep <- !is.na(m)
    paste(word_text, paste(w[keep], morphemes[m[keep]], g[keep], sep = ":", collapse = " "), sep = " | ")
  }, "")
}

test_that("a corpus of every reader, written as Toolbox and read back, has the same analysis in every record that was ok", {
  skip_under_valgrind()
  readers <- list(
    flex = function(f) read_flextext(real_corpus("flextext", f)),
    eaf = function(f) read_eaf(real_corpus("eaf", f)),
    cldf = function(f) read_cldf(real_corpus("cldf", f)))
  ns <- asNamespace("corvane")
  if (exists("read_textgrid", ns)) readers$textgrid <- function(f) get("read_textgrid", ns)(real_corpus("textgrid", f))
  if (exists("read_exb", ns)) readers$exb <- function(f) get("read_exb", ns)(real_corpus("exb", f))
  files <- list(flex = c("apalai.flextext", "secar-las-semillas-de-cacao.flextext", "tuwari-emeld.xml", "vatlongos-emeld.xml"),
                eaf = c("kuke-chiste.eaf", "desano-esquilo.eaf"), cldf = "lapollaqiang",
                textgrid = list.files(real_corpus("textgrid")), exb = list.files(real_corpus("exb")))
  for (kind in names(readers)) {
    for (f in files[[kind]]) {
      x <- suppressWarnings(readers[[kind]](f))
      out <- tempfile(fileext = ".txt")
      suppressWarnings(suppressMessages(write_toolbox(x, out, blanks = "_")))
      again <- quiet_read(out, attr(x, "format.descriptor"))
      log <- parse_log(x)
      back <- parse_log(again)
      expect_identical(n_records_of(again), n_records_of(x), label = f)
      # ok records read back ok; those without any unit (a transcript's
      # record of nothing but a comment) as records that are not glossed
      bare <- !seq_along(log$status) %in% x$tok.table[[1]]
      expect_identical(back$status[log$status == "ok"], ifelse(bare, "not glossed", "ok")[log$status == "ok"], label = f)
      # the same words, morphemes and glosses, but for what `blanks` stood in for
      placeheld <- function(a) gsub(" [0-9]+:_:[^ ]*", "", a)
      ok <- which(log$status == "ok")
      expect_identical(placeheld(analysis_of(again, records = ok)), placeheld(analysis_of(x, fill = "_")), label = f)
    }
  }
})

test_that("what a Toolbox line cannot hold is refused by name, or written with 'blanks' and read back", {
  x <- foreign_corpus(list(
    r1 = list(wd("ama", mo("ama", "mother")), wd("dolo-ni", mo("dolo", "sleep deeply"), mo("-ni", "-PST"))),
    r2 = list(wd("sapa", mo("sapa", "fish", "2"))),
    r3 = list(wd("kepa", mo("kepa", "big")), wd("uusi", mo("uusi", "new", "1"))),
    r4 = list(wd("\u00ab"), wd("t\u00e4ri", mo("t\u00e4ri", "rise")), wd("e\u0301te\u0301", mo("e\u0301te\u0301", "summer")))),
    ft = c("The mother slept.", NA, "A new big one. ", NA))
  out <- tempfile(fileext = ".txt")
  expect_error(write_toolbox(x, out), "record 'r1' holds the \\\\ge entry 'sleep deeply' with a blank", class = "corvane_error_annotation")
  expect_error(write_toolbox(x[2:4], out), "record 'r3' holds no \\\\hn entry for the \\\\mb unit 'kepa' but later ones", class = "corvane_error_annotation")
  expect_error(write_toolbox(x[4], out), "record 'r4' holds no \\\\mb unit under its first \\\\tx unit", class = "corvane_error_annotation")
  expect_false(file.exists(out))
  # records that need nothing of it are written without it, in aligned columns
  write_toolbox(x[2], out)
  expect_identical(readLines(out), c("\\id a text", "", "\\ref r2", "\\tx sapa", "\\mb sapa", "\\ge fish", "\\hn 2", ""))
  expect_message(expect_warning(write_toolbox(x, out, blanks = "_", overwrite = TRUE),
                                "1 per-record value written without the blanks at its ends", class = "corvane_warning_not_written"),
                 "1 token holding blanks \\(or empty\\) and 3 gaps a Toolbox line cannot begin with written with '_'", class = "corvane_message_blanks")
  again <- read_toolbox(out, attr(x, "format.descriptor"))
  expect_identical(parse_log(again)$status, rep("ok", 4))
  expect_identical(again$tiers$ge, c("mother", "sleep_deeply", "-PST", "fish", "big", "new", "_", "rise", "summer"))
  expect_identical(again$tiers$hn, c(NA, NA, NA, "2", "_", "1", NA, NA, NA))
  expect_identical(again$tiers$mb[7], "_")
  expect_identical(again$tiers$tx, x$tiers$tx)
  expect_identical(again$tiers$ft, c("The mother slept.", NA, "A new big one.", NA))
  # a two-byte letter and combining marks: columns in code points, marks
  # taking none (as an editor shows them), read back as laid out
  lines <- readLines(out, encoding = "UTF-8")
  expect_identical(lines[match("\\ref r4", lines) + 1:3],
                   c("\\tx \u00ab t\u00e4ri e\u0301te\u0301", "\\mb _ t\u00e4ri e\u0301te\u0301", "\\ge _ rise summer"))
})

test_that("words of nothing but line breaks are left out with a warning, values with line breaks refused", {
  x <- foreign_corpus(list(r1 = list(wd("ama", mo("ama", "mother")), wd("\n"), wd("sapa", mo("sapa", "fish")))))
  out <- tempfile(fileext = ".txt")
  expect_warning(write_toolbox(x, out), "1 word of nothing but blanks or line breaks, without morphemes, left out", class = "corvane_warning_not_written")
  again <- quiet_read(out, attr(x, "format.descriptor"))
  expect_identical(again$tiers$tx, c("ama", "sapa"))
  expect_identical(again$tiers$ge, c("mother", "fish"))
  y <- x
  y$tiers$ge[2] <- "fi\nsh"
  expect_error(suppressWarnings(write_toolbox(y, out, overwrite = TRUE)), "record 'r1' holds a line break in its \\\\ge entry 'fi'",
               class = "corvane_error_annotation")
  y <- x
  y$tiers$ft <- "one\r\n\\ref r9"
  expect_error(suppressWarnings(write_toolbox(y, out, overwrite = TRUE)), "record 'r1' holds a line break in its \\\\ft entry 'one'",
               class = "corvane_error_annotation")
  y$tiers$ft <- "one \033[2J"
  expect_error(suppressWarnings(write_toolbox(y, out, overwrite = TRUE)), "record 'r1' holds the control character U\\+001B in its \\\\ft entry",
               class = "corvane_error_annotation")
})

test_that("a title with a line break cannot inject a record, nor can a header line", {
  x <- foreign_corpus(list(r1 = list(wd("ama", mo("ama", "mother"))), r2 = list(wd("sapa", mo("sapa", "fish"))),
                           r3 = list(wd("kepa", mo("kepa", "big")))))
  attr(x, "records")$text <- c("The fish\n\\ref FROMTITLE", "The fish\n\\ref FROMTITLE", "other")
  out <- tempfile(fileext = ".txt")
  expect_warning(write_toolbox(x, out), "1 text title held line breaks or control characters", class = "corvane_warning_not_written")
  again <- quiet_read(out, attr(x, "format.descriptor"))
  expect_identical(again$tiers$ref, c("r1", "r2", "r3"))
  expect_identical(attr(again, "records")$text, c("The fish \\ref FROMTITLE", "The fish \\ref FROMTITLE", "other"))
  # a header line that reads as a record marker line
  attr(x, "records")$text <- NA_character_
  attr(x, "source.header") <- c("\\_sh v3.0", "\\ref INJECTED")
  expect_error(write_toolbox(x, out, overwrite = TRUE), "the corpus's header holds the line '\\\\ref INJECTED', which would read back as a record",
               class = "corvane_error_corpus")
  attr(x, "source.header") <- "\\_sh v3.0\n\\ref INJECTED"
  expect_error(write_toolbox(x, out, overwrite = TRUE), "which would read back as a record", class = "corvane_error_corpus")
})

test_that("a record laid out in its own measure that would read otherwise is laid out in code points", {
  # a record aligned by bytes (\u00e4 takes two columns): laid out so, its
  # lines would align in code points too, the first way the importer
  # tries, and pair the word gloss with another word
  fmt <- toolbox_format(c("ref", "tx", "wg"), levels = c(0, 2, 2))
  x <- read_toolbox(c("\\ref b1", "\\tx \u00e4\u00e4 a b", "\\wg x    y"), fmt)
  attr(x, "source.bytes") <- NULL
  x$tiers$wg <- c("x", "y", NA)
  attr(x, "records")$use_bytes <- 1L
  out <- tempfile(fileext = ".txt")
  write_toolbox(x, out)
  expect_identical(readLines(out, encoding = "UTF-8"), c("\\ref b1", "\\tx \u00e4\u00e4 a b", "\\wg x  y", ""))
  again <- read_toolbox(out, fmt)
  expect_identical(again$tiers$wg, c("x", "y", NA))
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
  hcase("no format descriptor", write_toolbox(no_format, tempfile()), error = "^write_toolbox\\(\\): .corpus. was changed by hand and cannot be used: its attribute \"format.descriptor\" is missing"),
  hcase("file a FIFO", {
    f <- file.path(tempdir(), "a-fifo")
    if (!file.exists(f) && system2("mkfifo", f) != 0L) stop("it is a FIFO (mkfifo failed)")
    write_toolbox(demo, f, overwrite = TRUE)
  }, error = "^write_toolbox\\(\\): cannot write the file '.*': it is a FIFO \\(named pipe\\), not a regular file"),
  hcase("file a character device", write_toolbox(demo, "/dev/null"),
        error = "^write_toolbox\\(\\): cannot write the file '/dev/null': it is a character device, not a regular file"),
  hcase("a title with a line break reads back as its records", {
    x <- demo
    attr(x, "records")$text <- "The fish\n\\ref FROMTITLE"
    f <- tempfile()
    suppressWarnings(write_toolbox(x, f))
    length(read_toolbox(f, attr(x, "format.descriptor"))$tiers$ref)
  }, value = 6L),
  hcase("a value with a control character", { x <- demo; x$tiers$ft[1] <- "a\001b"; write_toolbox(x, tempfile()) },
        error = "^write_toolbox\\(\\): record 'demo.001' holds the control character U\\+0001"),
  hcase("a value not UTF-8", { x <- demo; x$tiers$ge[1] <- "a\xffb"; write_toolbox(x, tempfile()) },
        error = "^write_toolbox\\(\\): record 'demo.001' .*holds bytes that are not UTF-8 text"),
  hcase("blanks a control character", write_toolbox(demo, tempfile(), blanks = "\001"), error = "^write_toolbox\\(\\): 'blanks' must be NULL or one character")
)

test_that("write_toolbox() survives bad input", {
  check_hardening_table(cases_write_toolbox)
})
