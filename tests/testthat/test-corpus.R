# The corpus as data: the bundled example's layout, its print and format,
# unit tables, records picked out and put together again, texts above
# records, combining corpora and joining many in one step; the bad-input
# tables of the corpus methods (selection, tables, printing, combining,
# parse_log).

texts_format <- function() toolbox_format(c("ref", "tx", "mb", "ge", "ft"), types = c(mb = "force", ge = "count"))

# imports that leave tiers out on purpose, without the warnings saying so
quiet <- function(expr) suppressWarnings(expr, classes = "corvane_warning")

texts_corpus <- function() read_toolbox(fixture("three-texts.txt"), texts_format())

# Toolbox lines of `R` generated records: words made of a stem and suffixes,
# a text opened every few records, some records that fail (a surplus
# morpheme) and some without glosses.
generated_lines <- function(R, seed) {
  set.seed(seed)
  stems <- c("ama", "dolo", "kelo", "sapa", "t\u00e4ri", "ne\u0301nu")
  affixes <- c("ni", "mi", "ka", "ne")
  out <- c("\\_sh v3.0  400  Text", "")
  for (r in seq_len(R)) {
    if (r %% 5L == 2L) out <- c(out, sprintf("\\id story %d", r %/% 5L + 1L), "")
    kind <- sample(c("ok", "ok", "ok", "ok", "fail", "bare"), 1L)
    out <- c(out, sprintf("\\ref g.%03d", r))
    if (kind != "bare") {
      words <- lapply(seq_len(sample(1:4, 1L)), function(w) c(sample(stems, 1L), sample(affixes, sample(0:2, 1L))))
      tx <- vapply(words, paste, "", collapse = "-")
      mb <- unlist(lapply(words, function(m) c(m[1], paste0("-", m[-1]))))
      ge <- toupper(mb)
      if (kind == "fail") {
        mb <- c(mb, "extra")
        ge <- c(ge, "X")
      }
      out <- c(out, paste("\\tx", paste(tx, collapse = " ")), paste("\\mb", paste(mb, collapse = " ")),
               paste("\\ge", paste(ge, collapse = " ")))
    }
    out <- c(out, sprintf("\\ft record %d", r), "")
  }
  out
}

generated_corpus <- function(R = 40L, seed = 1L) {
  read_toolbox(generated_lines(R, seed), texts_format())
}

test_that("the bundled example imports into a corpus laid out as documented", {
  x <- demo_corpus()
  expect_s3_class(x, "language.corpus")
  expect_named(x, c("tiers", "tok.table"))
  expect_identical(names(attributes(x)), c("names", "format.descriptor", "records", "source.header", "class", "corpus.key",
                                           "pristine", "source.header.bytes", "source.bytes"))
  expect_named(attr(x, "records"), c("file", "line", "status", "alignment", "skip_invisibles", "use_bytes", "message", "text",
                                     "from", "to", "own", "edited", "spans_refused", "source"))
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

test_that("a record of many tokens prints its first screens and counts the rest", {
  n <- 5000L
  w <- paste0("w", seq_len(n))
  lines <- c("\\ref 1", paste("\\tx", paste(w, collapse = " ")), paste("\\mb", paste(w, collapse = " ")), "\\ft free")
  x <- read_toolbox(lines, toolbox_format(c("ref", "tx", "mb", "ft"), types = c(mb = "force")))
  out <- utils::capture.output(print(x, width = 40L))
  blocks <- grep("^    \\\\tx ", out, value = TRUE)
  expect_length(blocks, 12L)
  shown <- sum(lengths(strsplit(sub("^    \\\\tx +", "", blocks), " +")))
  expect_identical(grep("more tokens", out, value = TRUE), sprintf("    ... %d more tokens of \\tx not shown", n - shown))
  expect_true(all(nchar(out[startsWith(out, "    \\")]) <= 40L))
  expect_identical(tail(out, 1L), "    \\ft free")
  # a record that fits prints whole
  short <- utils::capture.output(print(x[1], width = 1e6))
  expect_false(any(grepl("not shown", short)))
})

test_that("unit tables of the bundled example hold every column of a record", {
  x <- demo_corpus()
  mb <- as.data.frame(x, level = "mb")
  expect_s3_class(mb, "data.frame")
  expect_named(mb, c("record", "id", "text", "file", "line", "unit", "mb", "ge", "ps", "tx_unit", "tx"))
  text <- "demo-text  A short made-up story for trying out corvane"
  expect_identical(as.list(mb[mb$record == 1L, ]), list(
    record = rep(1L, 4), id = rep("demo.001", 4), text = rep(text, 4), file = rep(demo_path(), 4),
    line = rep(6L, 4), unit = 1:4, mb = c("nadu", "kelo", "-mi", "sapa"), ge = c("woman", "see", "-PST", "fish"),
    ps = c("n", "v", "-tns", "n"), tx_unit = c(1L, 2L, 2L, 3L), tx = c("Nadu", "kelo-mi", "kelo-mi", "sapa.")))
  # only aligned records have units; every morpheme once, in order
  expect_identical(mb$unit, seq_along(x$tiers$mb))
  expect_identical(unique(mb$record), 1:4)

  tx <- as.data.frame(x, level = "tx")
  expect_named(tx, c("record", "id", "text", "file", "line", "unit", "tx"))
  expect_identical(tx$tx[tx$record == 3L], c("Ma-tolo", "nadu", "kelo-mi", "aru", "sapa", "buri-ne."))

  rec <- as.data.frame(x, level = "record")
  expect_named(rec, c("record", "id", "text", "file", "line", "status", "ft", "nt"))
  expect_identical(as.list(rec[5, ]), list(record = 5L, id = "demo.005", text = text, file = demo_path(), line = 41L,
                                           status = "failure", ft = "The woman saw the fish.",
                                           nt = "the suffix lacks its hyphen in \\mb"))
  # every way of naming a level gives the same table
  for (level in list("ge", "m", 3L, NULL)) expect_identical(as.data.frame(x, level = level), mb, label = deparse(level))
  for (level in list("ref", "record", "ft", "r", 1)) expect_identical(as.data.frame(x, level = level), rec, label = deparse(level))
  expect_error(as.data.frame(x, level = "gloss"), class = "corvane_error_level")
  expect_match(error_of(as.data.frame(x, level = "gloss")), "^as.data.frame\\(\\): the corpus has no level 'gloss'; its levels are 'record', 'ref', 'tx', 'mb', 'r', 'w', 'm' \\(or any tier's marker\\)$")
  expect_error(as.data.frame(x, level = 4), class = "corvane_error_level")
})

test_that("a unit table is the merge() of the token table with the tiers", {
  for (seed in 1:3) {
    x <- generated_corpus(60L, seed)
    u <- as.data.frame(x, level = "mb")
    tok <- as.data.frame(x$tok.table)
    tok <- tok[!is.na(tok$mb) & !duplicated(tok$mb), ]
    m <- merge(tok, data.frame(mb = seq_along(x$tiers$mb), mb_text = x$tiers$mb, ge = x$tiers$ge), by = "mb")
    m <- merge(m, data.frame(tx = seq_along(x$tiers$tx), tx_text = x$tiers$tx), by = "tx", all.x = TRUE)
    m <- merge(m, data.frame(record = seq_along(x$tiers$ref), id = x$tiers$ref, text = attr(x, "records")$text), by = "record")
    m <- m[order(m$mb), ]
    expect_identical(u$unit, m$mb)
    expect_identical(u[c("record", "id", "text", "mb", "ge", "tx_unit", "tx")],
                     structure(list(record = m$record, id = m$id, text = m$text, mb = m$mb_text, ge = m$ge,
                                    tx_unit = m$tx, tx = m$tx_text), class = "data.frame",
                               row.names = seq_len(nrow(m))))
  }
})

test_that("records picked out and joined again give back the same corpus", {
  x <- generated_corpus(40L, 7L)
  R <- length(x)
  expect_identical(R, 40L)
  status <- parse_log(x)$status
  expect_true(all(c("ok", "failure", "not glossed") %in% status))
  expect_identical(x[seq_len(R)], x)
  expect_identical(c(x[1:3], x[4:6]), x[1:6])
  set.seed(3)
  for (k in 1:5) {
    pick <- sample(R, 12L)
    a <- pick[1:5]
    b <- pick[6:12]
    expect_identical(c(x[a], x[b]), x[c(a, b)])
    expect_identical(c(x[a], x[b], x[-c(a, b)]), x[c(a, b, setdiff(seq_len(R), c(a, b)))])
  }
  expect_identical(c(x[integer()], x), x)
  # a selection holds the same records: the same tables but for the numbering
  sel <- c(9L, 2L, 30L)
  y <- x[sel]
  expect_identical(length(y), 3L)
  strip <- function(t) {
    t <- t[setdiff(names(t), c("record", "unit", "tx_unit"))]
    rownames(t) <- NULL
    t
  }
  for (level in c("mb", "tx", "record")) {
    all <- as.data.frame(x, level = level)
    want <- all[unlist(lapply(sel, function(r) which(all$record == r))), ]
    got <- as.data.frame(y, level = level)
    expect_identical(strip(got), strip(want), label = level)
    expect_identical(got$record, match(want$record, sel))
  }
  expect_identical(as.data.frame(y, level = "mb")$unit, seq_along(y$tiers$mb))
  log <- parse_log(x)[sel, -1]
  rownames(log) <- NULL
  expect_identical(parse_log(y)[-1], log)
  # ids, logical vectors and negative numbers pick the same records
  expect_identical(x[x$tiers$ref[sel]], y)
  expect_identical(x[factor(x$tiers$ref[sel])], y)
  expect_identical(x[seq_len(R) %in% c(2L, 9L)], x[c(2L, 9L)])
  expect_identical(x[-(1:35)], x[36:40])
  expect_identical(x[c(0, 4)], x[4])
  # a few records for print() are found without going through the others
  for (few in list(sel, 1L, R, c(5L, 5L, 1L), integer())) {
    expect_identical(corvane:::select_records(x, few, "f", few = TRUE), x[few])
  }
  # the header stays with the first record
  expect_identical(attr(x[2:3], "source.header"), character())
  expect_identical(attr(x[c(3, 1)], "source.header"), attr(x, "source.header"))
})

test_that("records are counted, listed and chosen by status", {
  x <- demo_corpus()
  expect_identical(length(x), 6L)
  expect_identical(head(x, 2), x[1:2])
  expect_identical(head(x, -4), x[1:2])
  expect_identical(tail(x, 2), x[5:6])
  expect_identical(tail(x, -5), x[6])
  expect_identical(head(x, 100), x)
  expect_identical(subset(x, status == "failure"), x[5])
  expect_identical(subset(x, status != "ok" | line < 10), x[c(1, 5, 6)])
  expect_identical(subset(x, id %in% c("demo.004", "demo.002")), x[c(2, 4)])

  r <- x[["demo.003"]]
  expect_identical(r[c("record", "id", "line", "status", "message")],
                   list(record = 3L, id = "demo.003", line = 21L, status = "ok", message = NA_character_))
  expect_identical(r$tiers$tx, c("Ma-tolo", "nadu", "kelo-mi", "aru", "sapa", "buri-ne."))
  expect_identical(r$tiers$ft, "The woman did not know where the fish had gone.")
  expect_identical(r$tok.table$tx, c(1L, 1L, 2L, 3L, 3L, 4L, 5L, 6L, 6L))
  expect_identical(x[[5]]$status, "failure")
  expect_identical(x[[5]]$tiers$ge, character())
  expect_output(str(x), "language.corpus> of 6 records")

  cases <- list(
    list(quote(x[7]), "^x\\[i\\]: record 7 does not exist: the corpus has 6 records$"),
    list(quote(x[c("demo.001", "demo.9")]), "^x\\[i\\]: no record has the id 'demo.9'; ids run from 'demo.001' to 'demo.006'$"),
    list(quote(x[c(-1, 2)]), "mixes positive and negative"),
    list(quote(x[c(TRUE, NA)]), "'i' must not hold NA"),
    list(quote(x[c(TRUE, FALSE)]), "one value per record \\(6\\), not 2"),
    list(quote(x[list(1)]), "must be record numbers, record ids or a logical vector, not list"),
    list(quote(x[1, 2]), "indexed by records alone"),
    list(quote(x[[1:2]]), "one record number or one record id"),
    list(quote(print(x, records = "nope")), "^print\\(\\): no record has the id 'nope'")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), class = "corvane_error_index")
    expect_match(error_of(eval(case[[1]])), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("print() shows the records asked for under their own numbers", {
  x <- demo_corpus()
  out <- capture.output(print(x, records = c("demo.004", "demo.002")))
  starts <- grep("^\\[", out, value = TRUE)
  expect_identical(starts, c("[4] \\ref demo.004", "[2] \\ref demo.002"))
  expect_false(any(grepl("more record", out)))
  all <- capture.output(print(x, n = 6))
  five <- capture.output(print(x, records = 5))
  at <- which(five == "[5] \\ref demo.005")
  expect_identical(five[at:length(five)], all[which(all == "[5] \\ref demo.005") + seq_len(length(five) - at + 1L) - 1L])
})

test_that("records belong to the text of the last text marker line before them", {
  x <- texts_corpus()
  texts <- c(NA, "first", "first", "second story", "third", "third")
  expect_identical(attr(x, "records")$text, texts)
  expect_identical(parse_log(x)$text, texts)
  expect_identical(as.data.frame(x, level = "mb")$text, rep(texts[c(1, 2, 3, 6)], c(1, 3, 1, 2)))
  s <- summary(x)$texts
  expect_identical(s, data.frame(text = unique(texts), records = c(1L, 2L, 1L, 2L), ok = c(1L, 2L, 0L, 1L), spans = integer(4),
                                 not_glossed = c(0L, 0L, 0L, 1L), failed = c(0L, 0L, 1L, 0L), outside = integer(4)))
  expect_output(print(x, n = 0), "texts: 3\n  \\(before the first text\\): 1 record, ok 1")
  # the text marker line stays out of the records; as a tier it lands in
  # the record before it
  expect_false(any(unlist(x$tiers) %in% texts[-1]))
  as_tier <- read_toolbox(fixture("three-texts.txt"), toolbox_format(c("ref", "tx", "mb", "ge", "ft", "id"),
                                                                     types = c(mb = "force", ge = "count")))
  expect_identical(as_tier$tiers$id[1], "first")
  expect_true(all(is.na(attr(as_tier, "records")$text)))
  # texts start afresh in every file
  two <- read_toolbox(c(fixture("three-texts.txt"), fixture("three-texts.txt")), texts_format(), progress = FALSE)
  expect_identical(attr(two, "records")$text, c(texts, texts))
  # another marker, or none; lines given in R
  lines <- c("\\txt A", "\\ref 1", "\\ft one", "\\id not a text", "\\ref 2", "\\ft two")
  expect_identical(attr(quiet(read_toolbox(lines, toolbox_format(c("ref", "ft"), text_marker = "txt"))), "records")$text, c("A", "A"))
  expect_identical(attr(quiet(read_toolbox(lines, toolbox_format(c("ref", "ft"), text_marker = NA))), "records")$text, c(NA_character_, NA))
  expect_identical(attr(read_toolbox(lines, toolbox_format(c("ref", "ft"))), "records")$text, c(NA, "not a text"))
  expect_identical(toolbox_format(c("ref", "tx", "id"))$text_marker, NA_character_)
  expect_identical(toolbox_format(text_marker = "\\txt")$text_marker, "txt")
  expect_error(toolbox_format(c("ref", "tx", "id"), text_marker = "id"), "cannot be both a tier and the text marker",
               class = "corvane_error_format")
  expect_error(toolbox_format(text_marker = "a b"), "holds a blank", class = "corvane_error_format")
  expect_error(toolbox_format(text_marker = 1), "a single marker", class = "corvane_error_format")
})

test_that("joining many corpora in one step gives what joining two at a time gives", {
  parts <- list(generated_corpus(12L, 1L), generated_corpus(1L, 2L), generated_corpus(9L, 3L))
  # a part with a tier of its own, one without some tiers, one without texts
  parts[[4]] <- quiet(read_toolbox(generated_lines(5L, 4L),
                                   toolbox_format(c("ref", "tx", "mb", "ge", "ft", "nt"), types = c(mb = "force", ge = "count"))))
  parts[[5]] <- quiet(read_toolbox(generated_lines(6L, 5L), toolbox_format(c("ref", "tx", "mb"), types = c(mb = "force"))))
  parts[[6]] <- parts[[1]][integer()]
  parts[[7]] <- parts[[3]]
  attr(parts[[7]], "records")$text <- NA_character_
  pairwise <- Reduce(combine_corpus, parts)
  once <- do.call(c, parts)
  expect_identical(once, pairwise)
  expect_identical(names(attributes(once)), names(attributes(pairwise)))
  expect_identical(attr(once, "records")$text[sum(vapply(parts[1:6], length, 0L)) + 1L], NA_character_)
  expect_identical(c(parts[[1]]), parts[[1]])
  # without interlinear levels the token table is the record column alone
  flat <- read_toolbox(c("\\ref a", "\\ft x", "\\ref b"), toolbox_format(c("ref", "ft")))
  expect_identical(c(flat, flat, flat), Reduce(combine_corpus, list(flat, flat, flat)))
  expect_identical(c(flat, flat, flat)$tok.table$record, 1:6)
  # paths read and joined in one step
  paths <- vapply(1:3, function(i) {
    p <- tempfile(fileext = ".txt")
    writeLines(generated_lines(8L, 10L + i), p)
    p
  }, "")
  on.exit(unlink(paths))
  expect_identical(read_toolbox(paths, texts_format(), progress = FALSE),
                   Reduce(combine_corpus, lapply(paths, read_toolbox, texts_format())))
  expect_error(c(parts[[1]], demo_corpus()[integer()], quiet(read_toolbox(demo_path(), toolbox_format(c("ref", "tx", "ft"))))),
               "^c\\(\\): the first corpus and the third corpus have different interlinear levels", class = "corvane_error_combine")
})

test_that("a corpus whose parts do not fit together is refused, not misread", {
  x <- demo_corpus()
  tamper <- function(f) {
    y <- unclass(x)
    y <- f(y)
    attributes(y) <- attributes(x)
    y
  }
  cases <- list(
    list(function(y) { y$tok.table$mb <- rev(y$tok.table$mb); y }, "positions in column 'mb' of its token table must ascend"),
    list(function(y) { y$tok.table$record[3] <- 9L; y }, "record column must number records 1 to 6"),
    list(function(y) { y$tok.table$tx <- as.numeric(y$tok.table$tx); y }, "integer columns"),
    list(function(y) { y$tiers$ge <- y$tiers$ge[-1]; y }, "tier 'ge' has 20 entries where 21 are expected"),
    list(function(y) { y$tok.table$mb[5] <- 4L; y }, "tokens of column 'mb' of its token table must lie record by record"),
    list(function(y) { y$tiers$mb <- c(y$tiers$mb, "x"); y },
         "tokens of column 'mb' of its token table must lie record by record|tier 'ge' has 21 entries where 22 are expected")
  )
  # a corpus saved by an earlier version, whose log texts are written
  # otherwise than the importer writes them, is still read
  y <- as_earlier_corpus(x)
  attr(y, "parse.log")[c(1, 5)] <- c("ok(settings: skip_invisibles=2, use_bytes=0)",
                                     "failure(settings: skip_invisibles=0, use_bytes=7)\n\tbroken\n")
  log <- parse_log(y)
  expect_identical(log[c(1, 5), c("status", "skip_invisibles", "use_bytes", "message")],
                   data.frame(status = c("ok", "failure"), skip_invisibles = c(TRUE, FALSE), use_bytes = c(FALSE, TRUE),
                              message = c(NA, "\tbroken\n"), row.names = c(1L, 5L)))
  expect_identical(unname(summary(y)$by_settings), c(1L, 2L, 1L, 0L))
  for (case in cases) {
    y <- tamper(case[[1]])
    for (call in list(quote(y[1]), quote(as.data.frame(y, level = "mb")), quote(print(y, n = 6)), quote(y[[2]]))) {
      expect_error(eval(call), case[[2]], class = "corvane_error_corpus", label = deparse(call))
    }
  }
})

test_that("combining corpora shifts record numbers and token positions", {
  x <- demo_corpus()
  xx <- balanced(c(x, x))
  expect_s3_class(xx, "language.corpus")
  expect_identical(names(attributes(xx)), c("names", "format.descriptor", "source.header", "class", "records", "source.bytes",
                                            "source.header.bytes", "pristine", "corpus.key"))
  expect_identical(attr(xx, "records")$source, rep(attr(x, "records")$source, 2))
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

all_ids <- sprintf("demo.%03d", 1:6)

cases_corpus_index <- hardening_table("corpus_index", .setup = corpus_setup,
  hcase("length", c(length(demo), length(empty), length(flat), length(twice)), value = c(6L, 0L, 2L, 12L)),
  hcase("by number", ids(demo[2:3]), value = all_ids[2:3]),
  sweep_call(quote(demo[2:3]), 2, "x[i]"),
  hcase("no index", ids(demo[]), value = all_ids),
  hcase("zero", ids(demo[0]), value = character()),
  hcase("zero among numbers", ids(demo[c(0, 2, 0)]), value = all_ids[2]),
  hcase("number twice", ids(demo[c(2, 2, 1)]), value = all_ids[c(2, 2, 1)]),
  hcase("negative", ids(demo[-1]), value = all_ids[-1]),
  hcase("negative twice", ids(demo[c(-1, -1, -3)]), value = all_ids[-c(1, 3)]),
  hcase("negative beyond the records", ids(demo[-7]), value = all_ids),
  hcase("negative -INT_MAX", ids(demo[-.Machine$integer.max]), value = all_ids),
  hcase("every record left out", ids(demo[-(1:6)]), value = character()),
  hcase("zero and negative", ids(demo[c(0, -2)]), value = all_ids[-2]),
  hcase("mixed signs", demo[c(-1, 2)], error = "^x\\[i\\]: 'i' mixes positive and negative record numbers$"),
  hcase("fraction", demo[1.5], error = "^x\\[i\\]: 'i' must hold whole numbers within the integer range; element 1 is 1.5$"),
  hcase("negative fraction", demo[c(-1, -0.5)], error = "^x\\[i\\]: 'i' must hold whole numbers"),
  hcase("past the last record", demo[c(1, 7)], error = "^x\\[i\\]: record 7 does not exist: the corpus has 6 records$"),
  hcase("INT_MAX", demo[.Machine$integer.max], error = "^x\\[i\\]: record 2147483647 does not exist"),
  hcase("1e10", demo[1e10], error = "^x\\[i\\]: 'i' must hold whole numbers within the integer range"),
  hcase("-Inf", demo[-Inf], error = "^x\\[i\\]: 'i' must hold whole numbers within the integer range"),
  hcase("NaN", demo[c(1, NaN)], error = "^x\\[i\\]: 'i' must not hold NA$"),
  hcase("by id", ids(demo[c("demo.004", "demo.002")]), value = all_ids[c(4, 2)]),
  hcase("id twice", ids(demo[c("demo.002", "demo.001", "demo.002")]), value = all_ids[c(2, 1, 2)]),
  hcase("id of two records", ids(twice["demo.003"]), value = all_ids[c(3, 3)]),
  hcase("id of two records, asked twice", identical(twice[c("demo.002", "demo.001", "demo.002")], twice[c(2, 8, 1, 7, 2, 8)]),
        value = TRUE),
  hcase("id as a factor", ids(demo[factor(c("demo.005", "demo.001"))]), value = all_ids[c(5, 1)]),
  hcase("id in Latin-1", ids(demo[iconv("demo.001", "UTF-8", "latin1")]), value = all_ids[1]),
  hcase("unknown id", demo[c("demo.001", "zz", "yy")], error = "^x\\[i\\]: no record has the id 'zz', 'yy'; ids run from 'demo.001' to 'demo.006'$"),
  hcase("empty id", demo[""], error = "^x\\[i\\]: no record has the id ''"),
  hcase("id invalid UTF-8", demo[bytes(0x64, 0xff)], error = "^x\\[i\\]: no record has the id 'd\\\\xff'"),
  hcase("id NA", demo[c("demo.001", NA)], error = "^x\\[i\\]: 'i' must not hold NA$"),
  hcase("logical", ids(demo[c(TRUE, FALSE, TRUE, FALSE, FALSE, FALSE)]), value = all_ids[c(1, 3)]),
  hcase("logical TRUE", ids(demo[TRUE]), value = all_ids),
  hcase("logical FALSE", ids(demo[FALSE]), value = character()),
  hcase("logical too short", demo[c(TRUE, FALSE)], error = "^x\\[i\\]: a logical 'i' must have one value per record \\(6\\), not 2$"),
  hcase("logical empty", demo[logical()], error = "^x\\[i\\]: a logical 'i' must have one value per record \\(6\\), not 0$"),
  hcase("logical NA", demo[c(TRUE, NA, TRUE, TRUE, TRUE, TRUE)], error = "^x\\[i\\]: 'i' must not hold NA$"),
  hcase("no numbers", ids(demo[integer()]), value = character()),
  hcase("no ids", ids(demo[character()]), value = character()),
  hcase("a second index", demo[1, 2], error = "^x\\[i\\]: a corpus is indexed by records alone"),
  hcase("an index by name", demo[i = 1, drop = FALSE], error = "^x\\[i\\]: a corpus is indexed by records alone"),
  hcase("hits as an index", demo[data.frame(record = 1L)], error = "^x\\[i\\]: 'i' must be record numbers, record ids or a logical vector, not data.frame$"),
  hcase("empty corpus, record 1", empty[1], error = "^x\\[i\\]: record 1 does not exist: the corpus has 0 records$"),
  hcase("empty corpus, negative", length(empty[-1]), value = 0L),
  hcase("empty corpus, TRUE", length(empty[TRUE]), value = 0L),
  hcase("empty corpus, id", empty["a"], error = "^x\\[i\\]: no record has the id 'a'; ids run nowhere"),
  hcase("records without tokens", unclass(no_tokens[2:1])[[2]], value = list(record = 1:2, tx = c(NA_integer_, NA), mb = c(NA_integer_, NA))),
  hcase("no interlinear levels", ids(flat[c(2, 1, 2)]), value = c("b", "a", "b")),
  hcase("many records", length(demo[rep(1:6, 2e4)]), value = 120000L, heavy = TRUE)
)

cases_corpus_record <- hardening_table("corpus_record", .setup = corpus_setup,
  hcase("by number", demo[[3]]$id, value = "demo.003"),
  hcase("by id", demo[["demo.004"]]$record, value = 4L),
  sweep_call(quote(demo[[3]]), 2, "x[[i]]"),
  hcase("zero", demo[[0]], error = "^x\\[\\[i\\]\\]: record 0 does not exist: record numbers run from 1 to 6$"),
  hcase("negative", demo[[-1]], error = "^x\\[\\[i\\]\\]: record -1 does not exist"),
  hcase("past the last record", demo[[7]], error = "^x\\[\\[i\\]\\]: record 7 does not exist: the corpus has 6 records$"),
  hcase("fraction", demo[[2.5]], error = "^x\\[\\[i\\]\\]: 'i' must hold whole numbers"),
  hcase("INT_MAX", demo[[.Machine$integer.max]], error = "^x\\[\\[i\\]\\]: record 2147483647 does not exist"),
  hcase("2^31", demo[[2^31]], error = "^x\\[\\[i\\]\\]: 'i' must hold whole numbers within the integer range"),
  hcase("TRUE", demo[[TRUE]], error = "^x\\[\\[i\\]\\]: 'i' must be one record number or one record id$"),
  hcase("NA", demo[[NA]], error = "^x\\[\\[i\\]\\]: 'i' must not hold NA$"),
  hcase("two numbers", demo[[1:2]], error = "^x\\[\\[i\\]\\]: 'i' must be one record number or one record id$"),
  hcase("no index", demo[[]], error = "^x\\[\\[i\\]\\]: 'i' must be one record number or one record id$"),
  hcase("unknown id", demo[["zz"]], error = "^x\\[\\[i\\]\\]: no record has the id 'zz'"),
  hcase("id of two records", twice[["demo.001"]], error = "^x\\[\\[i\\]\\]: 2 records have the id 'demo.001'; take one by number$"),
  hcase("a second index", demo[[1, 1]], error = "^x\\[\\[i\\]\\]: a corpus is indexed by records alone"),
  hcase("empty corpus", empty[[1]], error = "^x\\[\\[i\\]\\]: record 1 does not exist: the corpus has 0 records$"),
  hcase("record without tokens", demo[[6]]$tok.table, value = list(record = 1L, tx = NA_integer_, mb = NA_integer_)),
  hcase("no interlinear levels", flat[["b"]]$tiers, value = list(ref = "b", ft = "two"))
)

cases_corpus_head_tail <- hardening_table("corpus_head_tail", .setup = corpus_setup,
  hcase("head", ids(head(demo, 2)), value = all_ids[1:2]),
  hcase("tail", ids(tail(demo, 2)), value = all_ids[5:6]),
  sweep_call(quote(head(demo, 2)), 2, "head()"),
  sweep_call(quote(tail(demo, 2)), 2, "tail()"),
  hcase("head 0", ids(head(demo, 0)), value = character()),
  hcase("tail 0", ids(tail(demo, 0)), value = character()),
  hcase("head negative", ids(head(demo, -4)), value = all_ids[1:2]),
  hcase("tail negative", ids(tail(demo, -4)), value = all_ids[5:6]),
  hcase("head more than the records", ids(head(demo, .Machine$integer.max)), value = all_ids),
  hcase("tail more than the records", ids(tail(demo, .Machine$integer.max)), value = all_ids),
  hcase("head -INT_MAX", ids(head(demo, -.Machine$integer.max)), value = character()),
  hcase("tail -INT_MAX", ids(tail(demo, -.Machine$integer.max)), value = character()),
  hcase("head fraction", head(demo, 2.5), error = "^head\\(\\): 'n' must hold whole numbers"),
  hcase("tail two numbers", tail(demo, c(1, 2)), error = "^tail\\(\\): 'n' must be a single number$"),
  hcase("head of the empty corpus", length(head(empty, 3)), value = 0L),
  hcase("tail of the empty corpus", length(tail(empty, -1)), value = 0L)
)

cases_corpus_subset <- hardening_table("corpus_subset", .setup = corpus_setup,
  hcase("by status", ids(subset(demo, status == "failure")), value = all_ids[5]),
  hcase("by a value of the caller", ids(subset(demo, id %in% wanted)), value = all_ids[c(2, 6)]),
  sweep_call(quote(subset(demo, status == "ok")), 2, "subset()"),
  hcase("no condition", ids(subset(demo)), value = all_ids),
  hcase("TRUE for every record", ids(subset(demo, TRUE)), value = all_ids),
  hcase("NA counts as FALSE", ids(subset(demo, ifelse(record %% 2 == 0, NA, TRUE))), value = all_ids[c(1, 3, 5)]),
  hcase("NA for every record", ids(subset(demo, status == NA)), value = character()),
  hcase("condition too short", subset(demo, c(TRUE, FALSE)),
        error = "^subset\\(\\): the condition must give TRUE or FALSE for each of the 6 records$"),
  hcase("condition numeric", subset(demo, record), error = "^subset\\(\\): the condition must give TRUE or FALSE"),
  hcase("condition text", subset(demo, status), error = "^subset\\(\\): the condition must give TRUE or FALSE"),
  hcase("unknown column", subset(demo, state == "ok"),
        error = "^subset\\(\\): the condition state == \"ok\" fails: object 'state' not found; it can use the columns 'record', 'status'"),
  hcase("condition that fails", subset(demo, stop("no")), error = "^subset\\(\\): the condition stop\\(\"no\"\\) fails: no;"),
  hcase("empty corpus", length(subset(empty, status == "ok")), value = 0L),
  hcase("empty corpus, TRUE", length(subset(empty, TRUE)), value = 0L),
  hcase("no interlinear levels", ids(subset(flat, line > 1)), value = "b")
)

cases_corpus_print <- hardening_table("corpus_print", .setup = corpus_setup,
  hcase("first records", shown(demo, n = 2), value = c("[1] \\ref demo.001", "[2] \\ref demo.002")),
  hcase("records by id", shown(demo, records = c("demo.004", "demo.002")), value = c("[4] \\ref demo.004", "[2] \\ref demo.002")),
  sweep_call(quote(shown(demo, records = 2)), "records", "print()"),
  sweep_call(quote(shown(demo, n = 2)), "n", "print()"),
  sweep_call(quote(shown(demo, width = 60)), "width", "print()"),
  hcase("record twice", shown(demo, records = c(3, 3)), value = c("[3] \\ref demo.003", "[3] \\ref demo.003")),
  hcase("records left out", shown(demo, records = -(1:4)), value = c("[5] \\ref demo.005", "[6] \\ref demo.006")),
  hcase("record 0", shown(demo, records = 0), value = character()),
  hcase("no records", shown(demo, records = character()), value = character()),
  hcase("logical", shown(demo, records = c(FALSE, FALSE, FALSE, FALSE, FALSE, TRUE)), value = "[6] \\ref demo.006"),
  hcase("past the last record", shown(demo, records = 9), error = "^print\\(\\): record 9 does not exist: the corpus has 6 records$"),
  hcase("unknown id", shown(demo, records = "zz"), error = "^print\\(\\): no record has the id 'zz'"),
  hcase("records NA", shown(demo, records = NA_character_), error = "^print\\(\\): 'records' must not hold NA$"),
  hcase("records mixed signs", shown(demo, records = c(1, -2)), error = "^print\\(\\): 'records' mixes positive and negative"),
  hcase("id of two records", shown(twice, records = "demo.006"), value = c("[6] \\ref demo.006", "[12] \\ref demo.006")),
  hcase("n negative", shown(demo, n = -1), value = character()),
  hcase("n more than the records", length(shown(demo, n = .Machine$integer.max)), value = 6L),
  hcase("n two numbers", shown(demo, n = 1:2), error = "^print\\(\\): 'n' must be a single number$"),
  hcase("n empty", shown(demo, n = integer()), error = "^print\\(\\): 'n' must be a single number$"),
  hcase("width empty", shown(demo, width = integer()), error = "^print\\(\\): 'width' must be a single number$"),
  hcase("width INT_MAX", length(shown(demo, n = 6, width = .Machine$integer.max)), value = 6L),
  hcase("width 1", length(shown(demo, n = 6, width = 1)), value = 6L),
  hcase("width 0", length(shown(demo, n = 6, width = 0)), value = 6L),
  hcase("width negative", length(shown(demo, n = 6, width = -5)), value = 6L),
  hcase("empty corpus", shown(empty), value = character()),
  hcase("empty corpus, record 1", shown(empty, records = 1), error = "^print\\(\\): record 1 does not exist"),
  hcase("records without tokens", shown(no_tokens, n = 2), value = c("[1] \\ref demo.005", "[2] \\ref demo.006")),
  hcase("no interlinear levels", shown(flat, records = "b"), value = "[2] \\ref b"),
  # format() takes the same arguments and names itself
  hcase("format, records by id", grep("^\\[", format(demo, records = c("demo.004", "demo.002")), value = TRUE),
        value = c("[4] \\ref demo.004", "[2] \\ref demo.002")),
  hcase("format, n two numbers", format(demo, n = 1:2), error = "^format\\(\\): 'n' must be a single number$"),
  hcase("format, unknown id", format(demo, records = "zz"), error = "^format\\(\\): no record has the id 'zz'"),
  hcase("format, empty corpus", format(empty)[1], value = "<language.corpus> 0 records; tiers \\ref \\tx \\mb \\ge \\ps \\ft \\nt"),
  hcase("format of a summary", format(summary(demo))[1], value = "<language.corpus> 6 records; tiers \\ref \\tx \\mb \\ge \\ps \\ft \\nt"),
  hcase("format of a format", format(toolbox_format())[1], value = "<toolbox_format> 7 tiers, 3 levels")
)

# The columns of the demo corpus's tables and their classes.
unit_classes <- function(cols, integers) {
  lapply(stats::setNames(nm = cols), function(col) if (col %in% integers) "integer" else "character")
}

cases_corpus_units <- hardening_table("corpus_units", .setup = corpus_setup,
  hcase("finest level", dim(as.data.frame(demo)), value = c(21L, 11L)),
  hcase("levels by name, number and tier", vapply(list("record", "ref", "ft", 0, 1, "tx", 2L, "w", "\\mb", "ge", 3, "m"),
                                                  function(l) nrow(as.data.frame(demo, level = l)), 0L),
        value = c(6L, 6L, 6L, 6L, 6L, 15L, 15L, 15L, 21L, 21L, 21L, 21L)),
  sweep_call(quote(as.data.frame(demo, level = "mb")), "level", "as.data.frame()"),
  sweep_call(quote(as.data.frame(demo, level = "mb")), "level", "as.data.frame()"),
  hcase("level 4", as.data.frame(demo, level = 4), error = "^as.data.frame\\(\\): the corpus has no level 4: its levels are 1 \\(records\\) to 3$"),
  hcase("level -1", as.data.frame(demo, level = -1), error = "^as.data.frame\\(\\): the corpus has no level -1"),
  hcase("level 2.5", as.data.frame(demo, level = 2.5), error = "^as.data.frame\\(\\): the corpus has no level 2.5"),
  hcase("level INT_MAX", as.data.frame(demo, level = .Machine$integer.max), error = "^as.data.frame\\(\\): the corpus has no level 2147483647"),
  hcase("level Inf", as.data.frame(demo, level = Inf), error = "^as.data.frame\\(\\): the corpus has no level Inf"),
  hcase("level NaN", as.data.frame(demo, level = NaN), error = "^as.data.frame\\(\\): 'level' must be one level name, tier marker or level number$"),
  hcase("two levels", as.data.frame(demo, level = c("mb", "tx")), error = "^as.data.frame\\(\\): 'level' must be one level name, tier marker or level number$"),
  hcase("unknown level", as.data.frame(demo, level = "gl"),
        error = "^as.data.frame\\(\\): the corpus has no level 'gl'; its levels are 'record', 'ref', 'tx', 'mb', 'r', 'w', 'm' \\(or any tier's marker\\)$"),
  hcase("empty level name", as.data.frame(demo, level = ""), error = "^as.data.frame\\(\\): the corpus has no level ''"),
  hcase("the text marker is no level", as.data.frame(demo, level = "id"), error = "^as.data.frame\\(\\): the corpus has no level 'id'"),
  hcase("level as a factor", as.data.frame(demo, level = factor("mb")), error = "^as.data.frame\\(\\): 'level' must be one level name"),
  hcase("unused arguments", identical(as.data.frame(demo, row.names = 1:3, optional = NA, level = "tx"), as.data.frame(demo, level = "tx")),
        value = TRUE),
  hcase("empty corpus, morphemes", lapply(as.data.frame(empty, level = "mb"), class),
        value = unit_classes(c("record", "id", "text", "file", "line", "unit", "mb", "ge", "ps", "tx_unit", "tx"),
                             c("record", "line", "unit", "tx_unit"))),
  hcase("empty corpus, records", lapply(as.data.frame(empty, level = "record"), class),
        value = unit_classes(c("record", "id", "text", "file", "line", "status", "ft", "nt"), c("record", "line"))),
  hcase("records without tokens", c(nrow(as.data.frame(no_tokens, level = "mb")), nrow(as.data.frame(no_tokens, level = "tx")), nrow(as.data.frame(no_tokens, level = 1))),
        value = c(0L, 0L, 2L)),
  hcase("no interlinear levels", as.data.frame(flat)$ft, value = c("one", "two")),
  hcase("no interlinear levels, level 2", as.data.frame(flat, level = 2), error = "^as.data.frame\\(\\): the corpus has no level 2: its levels are 1 \\(records\\) to 1$"),
  hcase("no interlinear levels, unknown tier", as.data.frame(flat, level = "tx"), error = "^as.data.frame\\(\\): the corpus has no level 'tx'")
)

cases_corpus_combine <- hardening_table("corpus_combine", .setup = corpus_setup,
  hcase("two corpora", ids(combine_corpus(demo[2], demo[1])), value = all_ids[2:1]),
  hcase("other levels", combine_corpus(demo, flat),
        error = "^combine_corpus\\(\\): 'x' and 'y' have different interlinear levels"),
  sweep_call(quote(combine_corpus(demo, demo)), 1:2, "combine_corpus()", error = "^combine_corpus\\(\\): '[xy]' must be a corpus from read_toolbox\\(\\)$"),
  sweep_call(quote(c(demo, demo)), 2, "c()", bad = generic_bad[names(generic_bad) != "symbol"]),
  # R's dispatch of c() evaluates a symbol among the arguments once more
  hcase("c() with a symbol", c(demo, as.name("x")), error = "^object 'x' not found$"),
  hcase("y missing", combine_corpus(demo), error = "^combine_corpus\\(\\): give the two corpora to join, 'x' and 'y'$"),
  hcase("three corpora", combine_corpus(demo, demo, demo), error = "unused argument"),
  hcase("with an empty corpus", c(identical(combine_corpus(demo, empty), demo), identical(combine_corpus(empty, demo), demo),
                                  identical(c(empty, demo, empty), demo)), value = rep(TRUE, 3)),
  hcase("empty corpora", length(c(empty, empty)), value = 0L),
  hcase("c() of one", identical(c(demo), demo), value = TRUE),
  hcase("c() with NULL", identical(c(demo, NULL), demo), value = TRUE),
  hcase("c() with a list", c(demo, unclass(demo)), error = "^c\\(\\): the second corpus must be a corpus from read_toolbox\\(\\)$"),
  hcase("c() with a named argument", c(demo, demo, recursive = TRUE),
        error = "^c\\(\\): argument 'recursive' must be a corpus from read_toolbox\\(\\)$"),
  hcase("c() other levels", c(demo, demo, flat), error = "^c\\(\\): the first corpus and the third corpus have different interlinear levels"),
  hcase("c() of many", length(do.call(c, rep(list(demo), 40))), value = 240L),
  hcase("records without tokens", unclass(c(no_tokens, demo[1]))[[2]]$mb, value = c(NA, NA, 1:4))
)

cases_parse_log <- hardening_table("parse_log", .setup = corpus_setup,
  hcase("one row per record", nrow(parse_log(demo)), value = 6L),
  sweep_call(quote(parse_log(demo)), 1, "parse_log()"),
  sweep_call(quote(parse_log(demo, problems = FALSE)), "problems", "parse_log()"),
  hcase("problems NA", parse_log(demo, problems = NA), error = "^parse_log\\(\\): 'problems' must be TRUE or FALSE"),
  hcase("problems twice", parse_log(demo, problems = c(TRUE, FALSE)), error = "^parse_log\\(\\): 'problems' must be TRUE or FALSE"),
  hcase("a list for the corpus", parse_log(unclass(demo)), error = "^parse_log\\(\\): 'corpus'"),
  hcase("no records", nrow(parse_log(empty)), value = 0L),
  hcase("no interlinear levels", parse_log(flat)$status, value = c("not glossed", "not glossed")),
  hcase("problems left out", all(is.na(parse_log(demo, problems = FALSE)$problem)), value = TRUE),
  hcase("the failure named", sum(!is.na(parse_log(demo)$problem)), value = 1L),
  hcase("ids repeated", parse_log(twice)$record, value = 1:12)
)

test_that("the corpus methods survive bad arguments", {
  for (tab in list(cases_corpus_index, cases_corpus_record, cases_corpus_head_tail, cases_corpus_subset,
                   cases_corpus_print, cases_corpus_units, cases_corpus_combine, cases_parse_log)) {
    check_hardening_table(tab)
  }
})

test_that("a corpus saved by an earlier version loads and works as read today", {
  flex <- read_flextext(system.file("extdata", "demo-flex.flextext", package = "corvane"))
  elan <- read_eaf(system.file("extdata", "demo-elan.eaf", package = "corvane"))
  for (x in list(demo_corpus(), flex, elan)) {
    # (the earlier version kept no media references)
    rt <- attr(x, "records")
    rt$media <- NULL
    attr(x, "records") <- rt
    attr(x, "media") <- NULL
    f <- withr::local_tempfile(fileext = ".rds")
    saveRDS(as_earlier_corpus(x), f)
    old <- readRDS(f)
    expect_null(attr(old, "records"))
    expect_identical(parse_log(old), parse_log(x))
    expect_identical(summary(old), summary(x))
    for (lv in c("record", names(x$tok.table)[-1])) expect_identical(as.data.frame(old, level = lv), as.data.frame(x, level = lv))
    q <- paste0("@", names(x$tok.table)[2])
    expect_identical(query_corpus(old, q)$unit, query_corpus(x, q)$unit)
    expect_identical(length(c(old, x)), 2L * length(x))
  }
  # one that is neither is refused with what to do
  odd <- demo_corpus()
  attr(odd, "records") <- NULL
  expect_error(length(odd), "has no record table: .* read its file again", class = "corvane_error_corpus")
})
