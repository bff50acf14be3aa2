# The corpus as data: unit tables, records picked out and put together
# again, texts above records, and joining many corpora in one step.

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
    m <- merge(m, data.frame(record = seq_along(x$tiers$ref), id = x$tiers$ref, text = attr(x, "text")), by = "record")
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
  expect_identical(attr(x, "text"), texts)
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
  expect_true(all(is.na(attr(as_tier, "text"))))
  # texts start afresh in every file
  two <- read_toolbox(c(fixture("three-texts.txt"), fixture("three-texts.txt")), texts_format(), progress = FALSE)
  expect_identical(attr(two, "text"), c(texts, texts))
  # another marker, or none; lines given in R
  lines <- c("\\txt A", "\\ref 1", "\\ft one", "\\id not a text", "\\ref 2", "\\ft two")
  expect_identical(attr(quiet(read_toolbox(lines, toolbox_format(c("ref", "ft"), text_marker = "txt"))), "text"), c("A", "A"))
  expect_identical(attr(quiet(read_toolbox(lines, toolbox_format(c("ref", "ft"), text_marker = NA))), "text"), c(NA_character_, NA))
  expect_identical(attr(read_toolbox(lines, toolbox_format(c("ref", "ft"))), "text"), c(NA, "not a text"))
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
  attr(parts[[7]], "text") <- NULL
  pairwise <- Reduce(combine_corpus, parts)
  once <- do.call(c, parts)
  expect_identical(once, pairwise)
  expect_identical(names(attributes(once)), names(attributes(pairwise)))
  expect_identical(attr(once, "text")[sum(vapply(parts[1:6], length, 0L)) + 1L], NA_character_)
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
  # log texts written otherwise than the importer writes them are still read
  y <- x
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
