# read_textgrid(): both text layouts and every encoding, the hierarchy from
# time, what is refused (with line, column, tier and item), the shared
# files counted by a walk of their own, the functions downstream, and the
# bad-input tables of the parser and the R function.

# TextGrid fixtures written here: tiers as lists of intervals or points,
# laid out in the long or the short layout, with any line ending,
# encoding and byte-order mark.
textgrid_setup <- quote({
  iv <- function(name, b, text) list(name = name, start = b[-length(b)], end = b[-1L], text = text)
  pt <- function(name, time, mark) list(name = name, time = time, mark = mark)
  tg_q <- function(s) paste0('"', gsub('"', '""', s, fixed = TRUE), '"')
  tg_lines <- function(tiers, short = FALSE, xmin = 0, xmax = NULL) {
    if (is.null(xmax)) xmax <- max(unlist(lapply(tiers, function(t) c(t$end, t$time))), 0)
    n <- as.character
    if (short) {
      out <- c('File type = "ooTextFile"', 'Object class = "TextGrid"', "", n(xmin), n(xmax), "<exists>", n(length(tiers)))
      for (t in tiers) {
        if (is.null(t$time)) {
          out <- c(out, '"IntervalTier"', tg_q(t$name), n(xmin), n(xmax), n(length(t$text)), c(rbind(n(t$start), n(t$end), tg_q(t$text))))
        } else {
          out <- c(out, '"TextTier"', tg_q(t$name), n(xmin), n(xmax), n(length(t$mark)), c(rbind(n(t$time), tg_q(t$mark))))
        }
      }
      return(out)
    }
    out <- c('File type = "ooTextFile"', 'Object class = "TextGrid"', "", paste0("xmin = ", n(xmin), " "), paste0("xmax = ", n(xmax), " "),
             "tiers? <exists> ", sprintf("size = %d ", length(tiers)), "item []: ")
    for (k in seq_along(tiers)) {
      t <- tiers[[k]]
      out <- c(out, sprintf("    item [%d]:", k))
      if (is.null(t$time)) {
        out <- c(out, '        class = "IntervalTier" ', paste0("        name = ", tg_q(t$name), " "), paste0("        xmin = ", n(xmin), " "),
                 paste0("        xmax = ", n(xmax), " "), sprintf("        intervals: size = %d ", length(t$text)),
                 c(rbind(sprintf("        intervals [%d]:", seq_along(t$text)), paste0("            xmin = ", n(t$start), " "),
                         paste0("            xmax = ", n(t$end), " "), paste0("            text = ", tg_q(t$text), " "))))
      } else {
        out <- c(out, '        class = "TextTier" ', paste0("        name = ", tg_q(t$name), " "), paste0("        xmin = ", n(xmin), " "),
                 paste0("        xmax = ", n(xmax), " "), sprintf("        points: size = %d ", length(t$mark)),
                 c(rbind(sprintf("        points [%d]:", seq_along(t$mark)), paste0("            number = ", n(t$time), " "),
                         paste0("            mark = ", tg_q(t$mark), " "))))
      }
    }
    out
  }
  tg_bytes <- function(lines, eol = "\n", enc = "UTF-8", bom = FALSE) {
    s <- enc2utf8(paste0(paste(lines, collapse = eol), eol))
    b <- if (enc == "UTF-8") charToRaw(s) else iconv(s, "UTF-8", enc, toRaw = TRUE)[[1]]
    mark <- switch(enc, "UTF-8" = as.raw(c(0xef, 0xbb, 0xbf)), "UTF-16LE" = as.raw(c(0xff, 0xfe)), "UTF-16BE" = as.raw(c(0xfe, 0xff)))
    if (bom) c(mark, b) else b
  }
  # named by their content, so that a case run twice reads the same file
  tg_file <- function(x, ...) {
    b <- if (is.raw(x)) x else tg_bytes(x, ...)
    p <- tempfile(fileext = ".TextGrid")
    writeBin(b, p)
    named <- file.path(tempdir(), paste0("tg-", unname(tools::md5sum(p)), ".TextGrid"))
    file.rename(p, named)
    named
  }
  a_fifo <- function(ext) {
    p <- file.path(tempdir(), paste0("fifo", ext))
    if (!file.exists(p)) system2("mkfifo", p)
    p
  }
  demo_tg <- system.file("extdata", "demo.TextGrid", package = "corvane")
  demo_tg_bytes <- readBin(demo_tg, "raw", file.size(demo_tg))
  # the demo's tiers, to vary
  demo_tiers <- list(
    iv("utterance", c(0, 0.3, 2.1, 2.5, 4, 4.5), c("", "Nadu kelomi sapa", "", "Mana kelomi", "")),
    iv("words", c(0, 0.3, 0.8, 1.5, 2.1, 2.5, 3.1, 4, 4.5), c("", "Nadu", "kelomi", "sapa", "", "Mana", "kelomi", "")),
    iv("morphemes", c(0, 0.3, 0.8, 1.2, 1.5, 2.1, 2.5, 3.1, 3.6, 4, 4.5), c("", "nadu", "kelo", "-mi", "sapa", "", "mana", "kelo", "-mi", "")),
    iv("gloss", c(0, 0.3, 0.8, 1.2, 1.5, 2.1, 2.5, 3.1, 3.6, 4, 4.5), c("", "woman", "see", "PST", "fish", "", "moon", "rise", "PST", "")),
    iv("translation", c(0, 0.3, 2.1, 2.5, 4, 4.5), c("", "The woman saw a fish.", "", "The moon rose.", "")),
    pt("tones", c(0.55, 2.8), c("H*", "L*")))
  # the short layout of a grid with one tier, as lines to vary
  one_tier <- c('File type = "ooTextFile"', 'Object class = "TextGrid"', "", "0", "1", "<exists>", "1", '"IntervalTier"', '"a"', "0", "1", "2",
                "0", "0.5", '"x"', "0.5", "1", '"y"')
  tg_raw <- function(lines) charToRaw(enc2utf8(paste0(paste(lines, collapse = "\n"), "\n")))
})
eval(textgrid_setup)

# The file's texts by tier, read by a walk of this test's own: labels and
# indices removed, then the values in order.
walk_textgrid <- function(path) {
  b <- readBin(path, "raw", file.size(path))
  s <- if (length(b) >= 2 && b[1] == as.raw(0xff) && b[2] == as.raw(0xfe)) iconv(list(b[-(1:2)]), "UTF-16LE", "UTF-8") else
    if (length(b) >= 2 && b[1] == as.raw(0xfe) && b[2] == as.raw(0xff)) iconv(list(b[-(1:2)]), "UTF-16BE", "UTF-8") else rawToChar(b)
  Encoding(s) <- "UTF-8"
  s <- sub("^\ufeff", "", s)
  s <- gsub("\\[[0-9 ]*\\]", " ", s, perl = TRUE)
  v <- regmatches(s, gregexpr('"(?:[^"]|"")*"|<exists>|<absent>|[-+]?[0-9.]+(?:[eE][-+]?[0-9]+)?', s, perl = TRUE))[[1]]
  str <- function(x) gsub('""', '"', substr(x, 2L, nchar(x) - 1L), fixed = TRUE)
  at <- 5L  # the file type, class, xmin, xmax, flag
  n_tiers <- as.integer(v[at + 1L])
  at <- at + 1L
  out <- list()
  for (k in seq_len(n_tiers)) {
    class <- str(v[at + 1L])
    name <- str(v[at + 2L])
    n <- as.integer(v[at + 5L])
    at <- at + 5L
    width <- if (class == "IntervalTier") 3L else 2L
    idx <- at + seq_len(n * width)
    vals <- matrix(v[idx], nrow = width)
    at <- at + n * width
    out[[k]] <- list(name = name, class = class, text = str(vals[width, ]), start = as.numeric(vals[1, ]))
  }
  out
}

test_that("a TextGrid becomes a corpus: utterances as records, words, morphemes, glosses, a translation, points", {
  x <- read_textgrid(demo_tg)
  expect_identical(names(x$tiers), c("ref", "translation", "utterance", "words", "morphemes", "gloss"))
  expect_identical(attr(x, "tier.ids"), c(translation = "translation", utterance = "utterance", words = "words",
                                          morphemes = "morphemes", gloss = "gloss"))
  expect_identical(x$tiers$ref, c("demo.1", "demo.2"))
  expect_identical(x$tiers$words, c("Nadu", "kelomi", "sapa", "Mana", "kelomi"))
  expect_identical(x$tiers$morphemes, c("nadu", "kelo", "-mi", "sapa", "mana", "kelo", "-mi"))
  expect_identical(x$tiers$gloss, c("woman", "see", "PST", "fish", "moon", "rise", "PST"))
  expect_identical(x$tiers$translation, c("The woman saw a fish.", "The moon rose."))
  expect_identical(x$tok.table$words, c(1L, 2L, 2L, 3L, 4L, 5L, 5L))
  expect_identical(x$tok.table$morphemes, 1:7)
  log <- parse_log(x)
  expect_identical(log$status, c("ok", "ok"))
  expect_identical(log$alignment, c("textgrid", "textgrid"))
  expect_identical(log$line, c(20L, 28L))
  expect_equal(log$start, c(0.3, 2.5))
  expect_equal(log$end, c(2.1, 4))
  expect_identical(log$tier, c("utterance", "utterance"))
  uc <- attr(x, "unit.columns")
  expect_identical(names(uc), c("words", "morphemes"))
  expect_equal(uc$words$start, c(0.3, 0.8, 1.5, 2.5, 3.1))
  expect_equal(uc$morphemes$end, c(0.8, 1.2, 1.5, 2.1, 3.1, 3.6, 4))
  expect_identical(attr(x, "points"), data.frame(tier = c("tones", "tones"), time = c(0.55, 2.8), mark = c("H*", "L*"), record = 1:2))
  # the pauses all lie between the utterances
  expect_identical(log$pauses, c(0L, 0L))
  expect_identical(attr(x, "format.descriptor")$roles,
                   c(translation = "translation", words = "words", morphemes = "morphemes", glosses = "gloss"))
  expect_identical(attr(x, "format.descriptor")$source, c(format = "textgrid", layout = "long", encoding = "UTF-8"))
  expect_identical(nrow(as.data.frame(query_corpus(x, '@morphemes{$gloss == "PST"}'))), 2L)
})

test_that("the long and short layouts, UTF-8 with or without a mark, UTF-16 both ways and every line ending give one corpus", {
  want <- read_textgrid(demo_tg)
  same <- function(y, info) {
    expect_identical(y$tiers, want$tiers, info = info)
    expect_identical(y$tok.table, want$tok.table, info = info)
    expect_identical(attr(y, "unit.columns"), attr(want, "unit.columns"), info = info)
    expect_identical(attr(y, "points"), attr(want, "points"), info = info)
  }
  cases <- expand.grid(short = c(FALSE, TRUE), eol = c("\n", "\r\n", "\r"), enc = c("UTF-8", "UTF-16LE", "UTF-16BE"),
                       bom = c(FALSE, TRUE), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    info <- paste(cs$short, encodeString(cs$eol), cs$enc, cs$bom)
    # the demo under a name of its own, so that the ids are the same
    dir <- tempfile("tg-")
    dir.create(dir)
    f <- file.path(dir, "demo.TextGrid")
    writeBin(tg_bytes(tg_lines(demo_tiers, short = cs$short, xmax = 4.5), eol = cs$eol, enc = cs$enc, bom = cs$bom), f)
    y <- read_textgrid(f)
    same(y, info)
    src <- attr(y, "format.descriptor")$source
    expect_identical(src[["layout"]], if (cs$short) "short" else "long", info = info)
    expect_identical(src[["encoding"]], if (cs$enc == "UTF-8") if (cs$bom) "UTF-8-BOM" else "UTF-8" else cs$enc, info = info)
    if (!cs$short && cs$eol == "\r\n") expect_identical(parse_log(y)$line, c(20L, 28L), info = info)
  }
  # quotes inside texts, numbers as other tools write them, labels as other
  # tools lay them out, a comment
  lines <- c('File type = "ooTextFile"', 'Object class = "TextGrid"', "", "xmin = -0", "xmax = 1e+00", "tiers? <exists>", "size = 1",
             "item []:", "  item[1]:", '    class = "IntervalTier"', '    name = "say ""hi"""', "    xmin = 0.0", "    xmax = 1",
             "    intervals: size = 2  ! two of them", "    intervals [1]", "      xmin = -0", "      xmax = 1e-05", '      text = "a ""b"" c"',
             "    intervals [2]", "      xmin = .00001", "      xmax = +1.0E0", '      text = "line one', 'line two"')
  y <- read_textgrid(tg_file(lines))
  # (one tier of utterances: its texts are the records', its words split)
  expect_identical(attr(y, "tier.ids"), c(say__hi_ = 'say "hi"', words = 'say "hi"'))
  expect_identical(y$tiers$say__hi_, c('a "b" c', "line one\nline two"))
  expect_identical(y$tiers$words, c("a", '"b"', "c", "line", "one", "line", "two"))
  expect_identical(c(parse_log(y)$start, parse_log(y)$end), c(0, 1e-05, 1e-05, 1))
})

test_that("the hierarchy comes from time: associations coincide, subdivisions nest, records come from utterances or top", {
  # words over phones, no utterances: one record; pauses are not tokens
  f <- tg_file(tg_lines(list(iv("phone", c(0, 0.1, 0.2, 0.3, 0.5, 0.6, 0.7, 0.8), c("", "m", "a", "r", "", "b", "")),
                             iv("word", c(0, 0.1, 0.3, 0.5, 0.6, 0.7, 0.8), c("", "ma", "r", "", "b", "")),
                             pt("pitch", c(0.15, 0.65), c("120", "90")))))
  x <- read_textgrid(f)
  expect_identical(names(x$tok.table), c("record", "word", "phone"))
  expect_identical(length(x), 1L)
  expect_identical(x$tiers$word, c("ma", "r", "b"))
  expect_identical(x$tok.table$phone, 1:4)
  expect_identical(x$tok.table$word, c(1L, 1L, 2L, 3L))
  expect_identical(parse_log(x)$tier, NA_character_)
  expect_equal(c(parse_log(x)$start, parse_log(x)$end), c(0, 0.8))
  expect_identical(attr(x, "points")$record, c(1L, 1L))
  expect_identical(parse_log(x)$pauses, 6L)

  # `top` makes the intervals of a tier the records; `words` chooses among
  # two subdivisions of one level, the other kept per record
  tiers <- list(iv("utt", c(0, 1, 2), c("a b", "c")), iv("w", c(0, 0.5, 1, 2), c("a", "b", "c")),
                iv("syl", c(0, 0.25, 0.5, 1, 2), c("a1", "a2", "b1", "c1")), iv("note", c(0, 0.2, 0.5, 1.5, 2), c("x", "", "y", "")))
  f <- tg_file(tg_lines(tiers))
  expect_warning(x <- read_textgrid(f), "tier 'note' fits no hierarchy", class = "corvane_warning_textgrid_tier")
  expect_identical(names(x$tok.table), c("record", "w", "syl"))
  expect_identical(x$tiers$utt, c("a b", "c"))
  # (an interval over two records lies with the one it overlaps most, the first of two alike)
  expect_identical(x$tiers$note, c("x y", NA))
  expect_warning(x <- read_textgrid(f, top = "w"), "tiers 'utt', 'note' fit no hierarchy")
  expect_identical(length(x), 3L)
  expect_identical(names(x$tok.table), c("record", "syl"))
  expect_identical(x$tiers$w, c("a", "b", "c"))
  expect_identical(x$tiers$utt, c("a b", NA, "c"))
  expect_error(read_textgrid(f, top = "syl", words = "w"), "the intervals of tier 'w' \\('words'\\) do not each lie within one of tier 'syl'",
               class = "corvane_error_tier")
  expect_warning(x <- read_textgrid(f, words = "syl"), "tiers 'w', 'note'")
  expect_identical(names(x$tok.table), c("record", "syl"))
  expect_identical(x$tiers$w, c("a b", "c"))

  # two speakers: the records of both, by start, their tiers shared by place
  tiers <- list(iv("A", c(0, 1, 2, 3), c("a b", "", "e f")), iv("A words", c(0, 0.5, 1, 2, 2.5, 3), c("a", "b", "", "e", "f")),
                iv("B", c(0, 1, 2, 3), c("", "c d", "")), iv("B words", c(0, 1, 1.5, 2, 3), c("", "c", "d", "")))
  x <- read_textgrid(tg_file(tg_lines(tiers)))
  expect_identical(parse_log(x)$tier, c("A", "B", "A"))
  expect_identical(x$tiers$A_words, c("a", "b", "c", "d", "e", "f"))
  expect_identical(attr(x, "tier.ids")[c("A", "A_words")], c(A = "A, B", A_words = "A words, B words"))

  # a gloss tier with fewer intervals than the words lies on them;
  # boundaries within 0.1 ms are the same
  tiers <- list(iv("words", c(0, 1, 2, 3), c("a", "b", "c")), iv("gloss", c(0, 1.00005, 2, 3), c("A", "", "C")))
  x <- read_textgrid(tg_file(tg_lines(tiers)))
  expect_identical(x$tiers$gloss, c("A", NA, "C"))
  expect_identical(attr(x, "format.descriptor")$roles, c(words = "words", glosses = "gloss"))

  # one tier of utterances and nothing else: records, their words split at blanks
  x <- read_textgrid(tg_file(tg_lines(list(iv("utt", c(0, 1, 1.5, 3), c("the north wind", "", "and the sun"))))))
  expect_identical(x$tiers$words, c("the", "north", "wind", "and", "the", "sun"))
  expect_identical(x$tok.table$record, c(1L, 1L, 1L, 2L, 2L, 2L))
  expect_identical(x$tiers$utt, c("the north wind", "and the sun"))
})

test_that("what the parser cannot read is a classed error naming the file, line, column, tier and item", {
  bad <- function(lines) tg_file(charToRaw(enc2utf8(paste0(paste(lines, collapse = "\n"), "\n"))))
  with <- function(at, v) { l <- one_tier; l[at] <- v; l }
  cases <- list(
    list(c(charToRaw("ooBinaryFile"), as.raw(c(8, 0x54))), 1L, 1L, "binary format", NA, NA),
    list(charToRaw('"Praat chronological TextGrid text file"\n0 1\n'), 1L, 1L, "chronological layout", NA, NA),
    list(charToRaw("\\ref 1\n\\tx a\n"), 1L, 1L, "'\\\\' where only labels and values can be", NA, NA),
    list(with(2, 'Object class = "Sound"'), 2L, 16L, 'holds a "Sound", not a "TextGrid"', NA, NA),
    list(one_tier[1:16], 17L, 1L, "ends where the end \\(xmax\\) of interval 2 of 2 of tier 1 \\('a'\\) should follow: it is truncated", 1L, 2L),
    list(c(one_tier[1:17], '"y'), 18L, 1L, "ends inside the text that begins here: it is truncated \\(tier 1 \\('a'\\), interval 2\\)", 1L, 2L),
    list(with(16, "0.4"), 16L, 1L, "tier 1 \\('a'\\), interval 2 starts \\(0.4\\) before interval 1 ends \\(0.5\\): the intervals overlap", 1L, 2L),
    list(with(c(13, 14, 16, 17), c("0.5", "1", "0", "0.5")), 16L, 1L, "interval 2 starts \\(0\\) before interval 1 \\(0.5\\): the intervals are out of order", 1L, 2L),
    list(with(14, "-1"), 14L, 1L, "tier 1 \\('a'\\), interval 1 ends \\(-1\\) before it starts \\(0\\)", 1L, 1L),
    list(with(14, "0.5x"), 14L, 1L, "'0.5x' is not a number \\(tier 1 \\('a'\\), interval 1\\)", 1L, 1L),
    list(with(14, "1e999"), 14L, 1L, "the number 1e999 is out of range", 1L, 1L),
    list(with(12, "1.5"), 12L, 1L, "the number of intervals of tier 1 \\('a'\\) must be a whole number from 0 up, not 1.5", 1L, NA),
    list(with(8, '"Tier"'), 8L, 1L, 'tier 1 has the class "Tier"', 1L, NA),
    list(with(15, '"x\001"'), 15L, 3L, "a control character \\(U\\+0001\\) in a text", 1L, 1L),
    list(c(charToRaw(paste0(paste(one_tier[1:14], collapse = "\n"), '\n"x')), as.raw(0xe9), charToRaw('"\n')), 15L, 3L, "bytes that are not UTF-8", 1L, 1L),
    list(c(one_tier, "0"), 19L, 1L, "a number where the file should end", NA, NA),
    list(with(6, "<maybe>"), 6L, 1L, "a '<' that does not begin <exists> or <absent>", NA, NA),
    list(c(as.raw(c(0xff, 0xfe)), iconv('File type = "ooTextFile"\n"', "UTF-8", "UTF-16LE", toRaw = TRUE)[[1]], as.raw(0x41)), 2L, 2L,
         "ends inside a UTF-16 character", NA, NA),
    list(c(as.raw(c(0xfe, 0xff)), as.raw(c(0xdc, 0x00, 0, 0x41))), 1L, 1L, "invalid UTF-16: a low surrogate", NA, NA)
  )
  for (cs in cases) {
    f <- if (is.raw(cs[[1]])) tg_file(cs[[1]]) else bad(cs[[1]])
    e <- expect_error(read_textgrid(f), class = "corvane_error_textgrid")
    info <- cs[[4]]
    expect_s3_class(e, "corvane_error_file")
    expect_match(conditionMessage(e), sprintf("^read_textgrid\\(\\): '%s' line %d, column %d: ", f, cs[[2]], cs[[3]]), info = info)
    expect_match(conditionMessage(e), cs[[4]], info = info)
    expect_identical(c(e$file, e$line, e$column), c(f, cs[[2]], cs[[3]]), info = info)
    expect_identical(c(e$tier, e$item), as.integer(c(cs[[5]], cs[[6]])), info = info)
  }
  expect_error(read_textgrid(tg_file(raw())), "^read_textgrid\\(\\): '.*': the file is empty$", class = "corvane_error_textgrid")
  expect_error(read_textgrid(tg_file(tg_raw(one_tier[1:6]))), "line 7, column 1: the file ends where the number of tiers should follow")
  empty <- tg_file(tg_raw(c(one_tier[1:5], "<absent>")))
  expect_error(read_textgrid(empty), "the TextGrid has no tiers", class = "corvane_error_textgrid")
})

test_that("top and words name interval tiers of the file", {
  expect_error(read_textgrid(demo_tg, top = "nope"), "has no tier 'nope' \\(given as 'top'\\); its tiers are 'utterance' \\(intervals\\)",
               class = "corvane_error_tier")
  expect_error(read_textgrid(demo_tg, words = "tones"), "tier 'tones' of '.*' is a point tier; 'words' must name an interval tier",
               class = "corvane_error_tier")
  expect_error(read_textgrid(demo_tg, top = "words", words = "words"), "'top' and 'words' name the same tier", class = "corvane_error_argument")
  twice <- tg_file(tg_lines(list(iv("a", c(0, 1), "x"), iv("a", c(0, 1), "y"))))
  expect_error(read_textgrid(twice, top = "a"), "has 2 tiers named 'a'", class = "corvane_error_tier")
  x <- read_textgrid(twice)
  expect_identical(attr(x, "tier.ids"), c(a = "a", a_2 = "a"))
  expect_error(read_textgrid(demo_tg, top = c("a", "b")), "'top' must be NULL or the name of one tier", class = "corvane_error_argument")
  expect_error(read_textgrid(file.path(tempdir(), "none.TextGrid")), "cannot find the TextGrid file", class = "corvane_error_file")
  # several files give one corpus, the tables joined
  both <- read_textgrid(c(demo_tg, demo_tg))
  expect_identical(length(both), 4L)
  expect_identical(attr(both, "points")$record, 1:4)
  expect_identical(nrow(attr(both, "unit.columns")$morphemes), 14L)
})

test_that("every non-empty interval and every point of the shared TextGrids reaches the corpus", {
  files <- c("AVO-maea-basic.TextGrid", "bobby_phones_elan.TextGrid", "mary.TextGrid", "the_north_wind_and_the_sun.utf8.TextGrid")
  for (name in files) {
    f <- real_corpus("textgrid", name)
    x <- read_textgrid(f)
    ids <- attr(x, "tier.ids")
    empty <- 0L
    for (t in walk_textgrid(f)) {
      if (t$class == "TextTier") {
        p <- attr(x, "points")
        expect_identical(p$mark[p$tier == t$name], t$text, info = paste(name, t$name))
        expect_false(anyNA(p$record[p$tier == t$name]), info = paste(name, t$name))
        next
      }
      got <- x$tiers[[names(ids)[ids == t$name]]]
      filled <- t$text[grepl("[^[:space:]]", t$text)]
      expect_identical(sort(got[!is.na(got)]), sort(filled), info = paste(name, t$name))
      empty <- empty + length(t$text) - length(filled)
    }
    # one record: every pause lies in it
    expect_identical(parse_log(x)$pauses, empty, info = name)
  }
  avo <- read_textgrid(real_corpus("textgrid", "AVO-maea-basic.TextGrid"))
  expect_identical(names(avo$tiers), c("ref", "Samoan", "Gloss"))
  expect_identical(avo$tiers$Gloss[1:3], c("PRES", "Sione", "PAST"))
  mary <- read_textgrid(real_corpus("textgrid", "mary.TextGrid"))
  expect_identical(attr(mary, "format.descriptor")$source[["layout"]], "short")
  expect_identical(names(mary$tok.table), c("record", "word", "phone"))
  expect_identical(as.data.frame(mary, level = "phone")$word[1:4], c("mary", "mary", "mary", "mary"))
  bobby <- read_textgrid(real_corpus("textgrid", "bobby_phones_elan.TextGrid"))
  expect_equal(attr(bobby, "unit.columns")$phone$start[1], 0.06469123242311078)
})

# The literal relation of two tiers' intervals, the reference of the
# native one: the last interval that starts by the child's start (within
# eps), if it holds the child (and, for same, coincides with it).
hold_in_reference <- function(cs, ce, ps, pe, eps, same = FALSE) {
  vapply(seq_along(cs), function(i) {
    if (is.na(cs[i]) || is.na(ce[i])) return(NA_integer_)
    k <- sum(ps <= cs[i] + eps)
    if (k == 0L || cs[i] < ps[k] - eps || ce[i] > pe[k] + eps) return(NA_integer_)
    if (same && (abs(cs[i] - ps[k]) > eps || abs(ce[i] - pe[k]) > eps)) return(NA_integer_)
    k
  }, 0L)
}

test_that("which interval holds another is found as the literal search finds it", {
  set.seed(41)
  for (trial in 1:200) {
    m <- sample(0:30, 1)
    b <- sort(round(runif(m + 1, 0, 10), sample(0:3, 1)))
    ps <- b[-length(b)]
    pe <- b[-1]
    n <- sample(0:40, 1)
    cs <- round(runif(n, -1, 11), sample(0:3, 1))
    ce <- cs + round(runif(n, 0, 2), sample(0:3, 1))
    if (n && trial %% 3 == 0) cs <- sort(cs)
    if (n && trial %% 7 == 0) cs[sample(n, 1)] <- NA
    if (m && n && trial %% 5 == 0) {
      k <- sample(m, min(n, m))
      cs[seq_along(k)] <- ps[k]
      ce[seq_along(k)] <- pe[k]
    }
    eps <- sample(c(0, 1e-4, 0.05), 1)
    for (same in c(FALSE, TRUE)) {
      expect_identical(corvane:::hold_in(cs, ce, ps, pe, eps, same), hold_in_reference(cs, ce, ps, pe, eps, same),
                       info = paste(trial, same))
    }
  }
})

test_that("every function downstream works on a TextGrid corpus", {
  x <- read_textgrid(demo_tg)
  expect_output(print(x), "\\\\words +Nadu +kelomi +sapa")
  expect_match(format(summary(x)), "ok: 2", all = FALSE)
  for (lv in c("record", "words", "morphemes")) expect_gt(nrow(as.data.frame(x, level = lv)), 0L)
  hits <- query_corpus(x, '@morphemes{$gloss == "PST"}')
  expect_identical(nrow(concordance(hits)), 2L)
  expect_match(gloss_example(hits, format = "text")[1], "kelo-\\[mi\\]")
  expect_match(paste(gloss_example(x, 1, format = "latex"), collapse = "\n"), "woman see-\\\\textsc\\{pst\\} fish")
  expect_match(paste(gloss_example(x, 1, format = "markdown"), collapse = "\n"), "Nadu")
  expect_match(paste(gloss_example(x, 1, format = "html"), collapse = "\n"), "Nadu")
  dir <- tempfile("cldf-")
  write_cldf(x, dir, language = "demo1234")
  back <- read_cldf(dir)
  expect_identical(back$tiers$mb, x$tiers$morphemes)
  expect_identical(back$tiers$ft, x$tiers$translation)
  out <- tempfile(fileext = ".txt")
  write_toolbox(x, out)
  fmt <- attr(x, "format.descriptor")
  y <- read_toolbox(out, toolbox_format(fmt$markers, levels = fmt$levels))
  expect_identical(unique(parse_log(y)$status), "ok")
  for (t in c("words", "morphemes", "gloss", "translation")) expect_identical(y$tiers[[t]], x$tiers[[t]], info = t)
  page <- view_corpus(x, file = tempfile(fileext = ".html"), open = FALSE)
  expect_match(paste(readLines(page[1], warn = FALSE), collapse = ""), "kelomi")
  expect_identical(length(x[2]), 1L)
  expect_identical(length(c(x, x)), 4L)
  expect_output(print(explain_failure(x, 1)), "nothing failed")
})

test_that("the summary names records read from TextGrids", {
  expect_match(format(summary(read_textgrid(demo_tg))), "read from TextGrid: 2", all = FALSE)
})

test_that("the summary counts the pauses", {
  expect_match(format(summary(read_textgrid(tg_file(tg_lines(list(iv("w", c(0, 1, 2, 3), c("a", "", "b")))))))), "pauses: 1", all = FALSE)
})

test_that("selecting and combining records keep the units' times and the points", {
  x <- read_textgrid(demo_tg)
  y <- x[2]
  expect_identical(attr(y, "unit.columns")$words, data.frame(start = c(2.5, 3.1), end = c(3.1, 4)))
  both <- c(x, x)
  expect_identical(attr(both, "points")$record, 1:4)
  expect_identical(nrow(attr(both, "unit.columns")$morphemes), 14L)
  expect_identical(parse_log(both)$start, rep(c(0.3, 2.5), 2))
})

test_that("selecting records keeps the points with their records", {
  y <- read_textgrid(demo_tg)[2]
  expect_identical(attr(y, "points"), data.frame(tier = "tones", time = 2.8, mark = "L*", record = 1L))
})

test_that("the view shows the points of a TextGrid with their records", {
  page <- view_corpus(read_textgrid(demo_tg), file = tempfile(fileext = ".html"), open = FALSE)
  expect_match(paste(readLines(page[1], warn = FALSE), collapse = ""), "L\\*")
})

cases_read_textgrid <- hardening_table("_read_textgrid", .setup = textgrid_setup,
  hcase("valid bytes", length(ep("_read_textgrid", demo_tg_bytes)$item_text), value = 40L),
  hcase("valid file", ep("_read_textgrid", demo_tg)$tier_name, value = c("utterance", "words", "morphemes", "gloss", "translation", "tones")),
  sweep_args("_read_textgrid", alist(demo_tg_bytes)),
  hcase("two paths", ep("_read_textgrid", c(demo_tg, demo_tg)), error = "raw vector or one file path"),
  hcase("missing file", ep("_read_textgrid", file.path(tempdir(), "no such file")), error = "^_read_textgrid\\(\\): cannot open the file"),
  hcase("a directory", ep("_read_textgrid", tempdir()), error = "not a regular file"),
  hcase("a FIFO", ep("_read_textgrid", a_fifo(".TextGrid")), error = "not a regular file"),
  hcase("/dev/zero", ep("_read_textgrid", "/dev/zero"), error = "not a regular file"),
  hcase("no bytes", ep("_read_textgrid", raw()), error = "^_read_textgrid\\(\\): the file is empty$"),
  hcase("a byte-order mark only", ep("_read_textgrid", as.raw(c(0xef, 0xbb, 0xbf))), error = "line 1, column 1: the file is not a TextGrid"),
  hcase("UTF-16 marks only", ep("_read_textgrid", as.raw(c(0xff, 0xfe))), error = "line 1, column 1: the file is not a TextGrid"),
  hcase("NUL bytes", ep("_read_textgrid", as.raw(c(0x22, 0x61, 0x00, 0x22))), error = "control character \\(U\\+0000\\)"),
  hcase("UTF-16 without a mark", ep("_read_textgrid", as.raw(c(0x22, 0x00, 0x22))), error = "line 1, column 2: the file ends inside a UTF-16 character"),
  hcase("truncated everywhere", {
    for (n in seq(1, length(demo_tg_bytes), by = 7)) try(ep("_read_textgrid", demo_tg_bytes[1:n]), silent = TRUE)
    TRUE
  }, value = TRUE),
  hcase("truncated in UTF-16 everywhere", {
    b <- tg_bytes(tg_lines(demo_tiers, short = TRUE), enc = "UTF-16BE", bom = TRUE)
    for (n in seq(1, length(b), by = 5)) try(ep("_read_textgrid", b[1:n]), silent = TRUE)
    TRUE
  }, value = TRUE),
  hcase("every byte flipped", {
    b <- tg_raw(one_tier)
    for (i in seq_along(b)) for (v in c(0x00, 0x22, 0x0a, 0x3c, 0x2d, 0xff)) {
      bb <- b
      bb[i] <- as.raw(v)
      try(ep("_read_textgrid", bb), silent = TRUE)
    }
    TRUE
  }, value = TRUE),
  hcase("a huge count, no items", ep("_read_textgrid", tg_raw(c(one_tier[1:11], "2147483647"))), error = "it is truncated"),
  hcase("a count past the int range", ep("_read_textgrid", tg_raw(c(one_tier[1:11], "2147483648"))), error = "must be a whole number"),
  hcase("a huge tier count", ep("_read_textgrid", tg_raw(c(one_tier[1:6], "1e9"))), error = "it is truncated"),
  hcase("a long number", ep("_read_textgrid", tg_raw(c(one_tier[1:3], strrep("1", 200)))), error = "a number longer than 78 characters"),
  hcase("numbers exact", ep("_read_textgrid", tg_raw(c(one_tier[1:12], "0.1", "0.30000000000000004", '"x"', "0.30000000000000004",
                                                        "1.7976931348623157e308", '"y"')))$item_xmax,
        value = c(0.1 + 0.2, .Machine$double.xmax)),
  hcase("a long text", nchar(ep("_read_textgrid", tg_raw(c(one_tier[1:14], paste0('"', strrep("ab ", 1e6), '"'), one_tier[16:18])))$item_text[1]),
        value = 3e6L, heavy = TRUE),
  hcase("many intervals", length(ep("_read_textgrid", tg_raw(c(one_tier[1:11], "100000",
                                                                 paste(seq(0, 99999) / 1e5, seq(1, 1e5) / 1e5, '"a"')))) $item_tier),
        value = 100000L, heavy = TRUE),
  hcase("a text across the read chunks", {
    t <- strrep("\u00e9", 600000)
    nchar(ep("_read_textgrid", tg_raw(c(one_tier[1:14], paste0('"', t, '"'), one_tier[16:18])))$item_text[1])
  }, value = 600000L, heavy = TRUE),
  hcase("UTF-16 across the read chunks", {
    f <- tg_file(tg_lines(list(iv("a", c(0, 1), strrep("\U0001F600", 300000)))), enc = "UTF-16LE", bom = TRUE)
    nchar(ep("_read_textgrid", f)$item_text[1])
  }, value = 300000L, heavy = TRUE),
  hcase("a point tier out of order is kept as it is", ep("_read_textgrid", tg_raw(c(one_tier[1:7], '"TextTier"', '"p"', "0", "1", "2", "0.7",
                                                                                    '"b"', "0.2", '"a"')))$item_text,
        value = c("b", "a")),
  hcase("brackets without an end", ep("_read_textgrid", tg_raw(c(one_tier[1:7], "item [1"))), error = "a '\\[' that no '\\]' closes"),
  hcase("a comment with a control", ep("_read_textgrid", c(tg_raw(one_tier[1:3]), charToRaw("! a\001b\n"))), error = "control character")
)

cases_read_textgrid_function <- hardening_table("read_textgrid", .setup = textgrid_setup,
  hcase("valid", length(read_textgrid(demo_tg)), value = 2L),
  sweep_call(quote(read_textgrid(demo_tg)), 1, "read_textgrid()"),
  sweep_call(quote(read_textgrid(demo_tg, top = "utterance")), 2, "read_textgrid()"),
  sweep_call(quote(read_textgrid(demo_tg, words = "words")), 3, "read_textgrid()"),
  hcase("a FIFO", read_textgrid(a_fifo(".TextGrid")), error = "^read_textgrid\\(\\): '.*' is a named pipe \\(FIFO\\), not a regular file"),
  hcase("only points", names(read_textgrid(tg_file(tg_lines(list(pt("p", 0.5, "x")))))$tiers), value = "ref"),
  hcase("only empty intervals", read_textgrid(tg_file(tg_lines(list(iv("a", c(0, 1, 2), c("", " "))))))$tiers$a, value = NA_character_),
  hcase("zero-length intervals", read_textgrid(tg_file(tg_lines(list(iv("a", c(0, 0, 1), c("x", "y"))))))$tiers$a, value = c("x", "y")),
  hcase("many tiers", length(read_textgrid(tg_file(tg_lines(lapply(1:300, function(i) iv(paste0("t", i), c(0, i), "x")))))$tiers), ok = TRUE),
  hcase("a tier name of control-free odd characters", names(read_textgrid(tg_file(tg_lines(list(iv("1 \u00e9$", c(0, 1), "x")))))$tiers),
        value = c("ref", "x1___"))
)

cases_hold_in <- hardening_table("_hold_in",
  hcase("valid", ep("_hold_in", c(0.1, 1.5, 3), c(0.2, 2, 4), c(0, 1), c(1, 2), 0, FALSE), value = c(1L, 2L, NA)),
  sweep_args("_hold_in", alist(c(0.1, 1.5), c(0.2, 2), c(0, 1), c(1, 2), 1e-4, TRUE)),
  hcase("lengths differ", ep("_hold_in", c(0, 1), 1, 0, 1, 0, FALSE), error = "'cs' and 'ce' must have the same length"),
  hcase("unsorted parents", ep("_hold_in", 0, 1, c(1, 0), c(2, 1), 0, FALSE), error = "'ps' must be sorted"),
  hcase("NA parents", ep("_hold_in", 0, 1, NA_real_, 1, 0, FALSE), error = "'ps' must be sorted and without NA"),
  hcase("infinite eps", ep("_hold_in", 0, 1, 0, 1, Inf, FALSE), error = "'eps' must be one finite number"),
  hcase("NaN and infinite children", ep("_hold_in", c(NaN, -Inf, Inf, 0), c(1, 0, Inf, Inf), c(-Inf, 0), c(0, Inf), 0, FALSE),
        value = c(NA, 1L, 2L, 2L)),
  hcase("no parents", ep("_hold_in", c(0, 1), c(1, 2), double(), double(), 0, FALSE), value = c(NA_integer_, NA_integer_)),
  hcase("many", length(ep("_hold_in", seq(0, 1, length.out = 1e6), seq(0, 1, length.out = 1e6), c(0, 0.5), c(0.5, 1), 0, FALSE)),
        value = 1000000L, heavy = TRUE)
)

test_that("the TextGrid parser and read_textgrid() survive bad input", {
  for (tab in list(cases_read_textgrid, cases_read_textgrid_function, cases_hold_in)) check_hardening_table(tab)
})
