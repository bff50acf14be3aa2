# The R interface of the Toolbox import: format descriptors, reading files,
# the corpus object, its print and parse log, and combining corpora.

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

test_that("the bundled example imports into a corpus laid out as documented", {
  x <- demo_corpus()
  expect_s3_class(x, "language.corpus")
  expect_named(x, c("tiers", "tok.table"))
  expect_identical(names(attributes(x)), c("names", "format.descriptor", "parse.log", "source.header", "record.source", "text",
                                           "corpus.key", "class", "source.header.bytes", "source.bytes", "record.from", "record.to", "record.own",
                                           "record.edited", "pristine"))
  expect_named(x$tiers, demo_format()$markers)
  expect_named(x$tok.table, c("record", "tx", "mb"))
  expect_true(all(vapply(x$tok.table, is.integer, NA)))
  expect_identical(x$tiers$ref, sprintf("demo.%03d", 1:6))
  expect_identical(attr(x, "source.header")[c(1, 4)],
                   c("\\_sh v3.0  400  Text", "\\id demo-text  A short made-up story for trying out corvane"))
  # rows of record 1: word 1 over morpheme 1, word 2 over morphemes 2 and 3, word 3 over 4
  r1 <- x$tok.table$record == 1L
  expect_identical(x$tok.table$tx[r1], c(1L, 2L, 2L, 3L))
  expect_identical(x$tok.table$mb[r1], 1:4)
  expect_identical(x$tiers$ge[x$tok.table$mb[r1]], c("woman", "see", "-PST", "fish"))
  # the failing and the unglossed record keep one all-NA row and their free texts
  for (r in 5:6) {
    expect_identical(sum(x$tok.table$record == r), 1L)
    expect_true(is.na(x$tok.table$tx[x$tok.table$record == r]))
  }
  expect_identical(x$tiers$ft[6], "(The story ends here.)")
  expect_identical(Encoding(x$tiers$tx[4]), "UTF-8")

  log <- parse_log(x)
  expect_named(log, c("record", "status", "alignment", "skip_invisibles", "use_bytes", "message", "problem", "id", "text", "file", "line"))
  expect_identical(rownames(log), as.character(1:6))
  expect_identical(log$status, c("ok", "ok", "ok", "ok", "failure", "not glossed"))
  expect_identical(log$skip_invisibles, c(FALSE, TRUE, FALSE, FALSE, TRUE, NA))
  expect_identical(log$use_bytes, c(FALSE, FALSE, FALSE, TRUE, TRUE, NA))
  expect_identical(log$message[5], "\terror: no proper alignment between tiers tx, mb! Re-check the record!\n")
  expect_identical(log$line, c(6L, 13L, 21L, 33L, 41L, 49L))
  expect_identical(log$file, rep(demo_path(), 6))

  s <- summary(x)
  expect_identical(unclass(s)[c("records", "ok", "not_glossed", "failed")],
                   list(records = 6L, ok = 4L, not_glossed = 1L, failed = 1L))
  expect_identical(unname(s$by_settings), c(2L, 1L, 1L, 0L))
})

test_that("print() shows the counts and aligned interlinear records", {
  x <- demo_corpus()
  out <- capture.output(print(x, n = 6))
  expect_match(out[2], "ok: 4 \\(code points: 2; code points, combining marks skipped: 1; bytes: 1\\), not glossed: 1, failed: 1")
  # the record with combining marks and the byte-aligned one line up on screen
  line_of <- function(starts) vapply(starts, function(st) grep(st, out, fixed = TRUE, value = TRUE)[1], "")
  same_columns <- function(lines, tokens) {
    cols <- vapply(seq_along(lines), function(i) vapply(tokens[[i]], column_of, 0L, line = lines[[i]]), integer(length(tokens[[1]])))
    expect_true(all(cols == cols[, 1]), label = paste(lines, collapse = " | "))
  }
  same_columns(line_of(c("\\tx Te\u0301nu", "\\mb te\u0301nu", "\\ge child")),
               list(c("so\u0301ra=ka", "ila\u0301."), c("so\u0301ra", "ila\u0301"), c("run", "come")))
  same_columns(line_of(c("\\tx \u014ba", "\\mb \u014ba", "\\ge moon")),
               list(c("t\u00e4ri-mi", "aru."), c("t\u00e4ri", "aru"), c("rise", "where")))
  expect_true(any(grepl("failed (record at line 41 of demo-text.txt): no proper alignment between tiers tx, mb", out, fixed = TRUE)))
  expect_true(any(grepl("\\ft (The story ends here.)", out, fixed = TRUE)))
  # a narrow screen wraps a record between words
  wrapped <- capture.output(print(x, n = 3, width = 30))
  inter <- wrapped[grepl("^    \\\\(tx|mb|ge|ps) ", wrapped)]
  expect_true(all(char_len(inter) <= 30L))
  tx3 <- inter[startsWith(inter, "    \\tx")][-(1:2)]
  expect_gt(length(tx3), 1L)
  expect_match(paste(tx3, collapse = " "), "Ma-tolo.*buri-ne\\.")
  expect_false(any(startsWith(capture.output(print(x, n = 0)), "[")))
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

test_that("combining corpora shifts record numbers and token positions", {
  x <- demo_corpus()
  xx <- balanced(c(x, x))
  expect_s3_class(xx, "language.corpus")
  expect_identical(names(attributes(xx)), c("names", "format.descriptor", "parse.log", "source.header", "class", "record.source", "text",
                                            "record.from", "record.to", "record.own", "record.edited", "source.bytes",
                                            "source.header.bytes", "corpus.key", "pristine"))
  expect_identical(attr(xx, "record.source"), rep(attr(x, "record.source"), 2))
  n <- length(x$tok.table$record)
  expect_identical(xx$tok.table$record, c(x$tok.table$record, x$tok.table$record + 6L))
  expect_identical(xx$tok.table$tx, c(x$tok.table$tx, x$tok.table$tx + 15L))
  expect_identical(xx$tok.table$mb, c(x$tok.table$mb, x$tok.table$mb + 21L))
  expect_identical(xx$tiers, Map(c, x$tiers, x$tiers))
  # every row still points at the same texts
  second <- seq_len(n) + n
  expect_identical(xx$tiers$ge[xx$tok.table$mb[second]], x$tiers$ge[x$tok.table$mb])
  log <- parse_log(xx)
  expect_identical(log$record, 1:12)
  expect_identical(log$line, rep(parse_log(x)$line, 2))
  expect_identical(attr(xx, "source.header"), rep(attr(x, "source.header"), 2))
  expect_identical(summary(xx)$failed, 2L)
  # several paths are read and combined in order
  expect_identical(read_toolbox(c(demo_path(), demo_path()), demo_format(), progress = FALSE), xx)

  # a tier only one corpus has is filled with NA for the other's entries
  y <- suppressWarnings(read_toolbox(demo_path(), toolbox_format(c("ref", "tx", "mb", "ge"), types = c(mb = "force"))))
  yx <- combine_corpus(y, x)
  expect_named(yx$tiers, c("ref", "tx", "mb", "ge", "ps", "ft", "nt"))
  expect_identical(yx$tiers$ps, c(rep(NA, 21), x$tiers$ps))
  expect_identical(yx$tiers$ft, c(rep(NA, 6), x$tiers$ft))
  expect_identical(attr(yx, "format.descriptor")$markers, names(yx$tiers))
  expect_output(print(yx, n = 0), "12 records")

  words <- suppressWarnings(read_toolbox(demo_path(), toolbox_format(c("ref", "tx", "ft"))))
  expect_match(error_of(combine_corpus(x, words)), "^combine_corpus\\(\\): 'x' and 'y' have different interlinear levels")
  expect_match(error_of(c(x, list(1))), "^c\\(\\): the second corpus must be a corpus from read_toolbox\\(\\)")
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

test_that("format() gives the lines print() shows, for corpora, their summaries, hits and formats", {
  x <- demo_corpus()
  hits <- query_corpus(x, '@mb{$ge == "-PST"}')
  for (obj in list(x, summary(x), hits, demo_format(), toolbox_format(text_marker = "txt"))) {
    expect_identical(capture.output(print(obj)), format(obj), label = class(obj)[1])
  }
  expect_identical(capture.output(print(x, n = 1, width = 30)), format(x, n = 1, width = 30))
  expect_identical(capture.output(print(hits, n = 1)), format(hits, n = 1))
  expect_match(error_of(format(x, n = "all")), "^format\\(\\): ")
})
