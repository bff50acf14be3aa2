# read_eaf(): the package's small ELAN file, fixtures of the layouts the
# reader must keep whole (speakers, associations with subdivisions below,
# glosses that subdivide morphemes, exports from FLEx, stray slots, bad
# times), the shared files counted by a walk of their own, bad input (the
# bad-input tables of _read_eaf and read_eaf()), and the functions
# downstream; write_eaf(): byte-identical round trips, edits, new tiers,
# new files from other formats, refusals.

demo_eaf <- function() system.file("extdata", "demo-elan.eaf", package = "corvane")

eaf_doc <- function(tiers, slots = '<TIME_SLOT TIME_SLOT_ID="ts1" TIME_VALUE="0"/><TIME_SLOT TIME_SLOT_ID="ts2" TIME_VALUE="1000"/>',
                    types = c('<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="u" TIME_ALIGNABLE="true"/>',
                              '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="w" CONSTRAINTS="Symbolic_Subdivision" TIME_ALIGNABLE="false"/>',
                              '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="a" CONSTRAINTS="Symbolic_Association" TIME_ALIGNABLE="false"/>'),
                    header = '<HEADER TIME_UNITS="milliseconds"/>') {
  path <- tempfile(fileext = ".eaf")
  writeLines(c('<?xml version="1.0" encoding="UTF-8"?>', '<ANNOTATION_DOCUMENT FORMAT="3.0" VERSION="3.0">',
               header, paste0("<TIME_ORDER>", paste(slots, collapse = ""), "</TIME_ORDER>"), tiers, types,
               "</ANNOTATION_DOCUMENT>"), path, useBytes = TRUE)
  path
}

aligned <- function(id, v, ts1 = "ts1", ts2 = "ts2") {
  sprintf('<ANNOTATION><ALIGNABLE_ANNOTATION ANNOTATION_ID="%s" TIME_SLOT_REF1="%s" TIME_SLOT_REF2="%s"><ANNOTATION_VALUE>%s</ANNOTATION_VALUE></ALIGNABLE_ANNOTATION></ANNOTATION>', id, ts1, ts2, v)
}

refann <- function(id, ref, v, prev = NULL) {
  sprintf('<ANNOTATION><REF_ANNOTATION ANNOTATION_ID="%s" ANNOTATION_REF="%s"%s><ANNOTATION_VALUE>%s</ANNOTATION_VALUE></REF_ANNOTATION></ANNOTATION>',
          id, ref, if (is.null(prev)) "" else sprintf(' PREVIOUS_ANNOTATION="%s"', prev), v)
}

tier <- function(id, type, parent = NULL, ..., who = NULL) {
  paste0(sprintf('<TIER TIER_ID="%s" LINGUISTIC_TYPE_REF="%s"%s%s>', id, type, if (is.null(parent)) "" else sprintf(' PARENT_REF="%s"', parent),
                 if (is.null(who)) "" else sprintf(' PARTICIPANT="%s"', who)),
         paste0(c(...), collapse = ""), "</TIER>")
}

slot <- function(id, v = NULL) sprintf('<TIME_SLOT TIME_SLOT_ID="%s"%s/>', id, if (is.null(v)) "" else sprintf(' TIME_VALUE="%s"', v))
ltype <- function(id, constraint = NULL, alignable = is.null(constraint) || constraint %in% c("Time_Subdivision", "Included_In")) {
  sprintf('<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="%s"%s TIME_ALIGNABLE="%s"/>', id,
          if (is.null(constraint)) "" else sprintf(' CONSTRAINTS="%s"', constraint), if (alignable) "true" else "false")
}

# The warnings of `expr` by class, its value kept.
with_warnings <- function(expr) {
  got <- list()
  value <- withCallingHandlers(expr, warning = function(w) {
    got[[length(got) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = got)
}

test_that("an ELAN file becomes a corpus: its hierarchy as levels, its order, its times", {
  x <- read_eaf(demo_eaf())
  # the translation before the top tier's own text, so that it is the
  # record level's first tier
  # two speakers' utterance tiers: their texts one tier, named for the type
  expect_identical(names(x$tiers), c("ref", "free", "utterance", "words", "morphs", "gloss"))
  expect_identical(attr(x, "tier.ids"), c(free = "free, free-B", utterance = "utt, utt-B", words = "words, words-B",
                                          morphs = "morphs, morphs-B", gloss = "gloss, gloss-B"))
  # ordered by start, on the file's own timeline (the media's time origin
  # is media_of()'s to apply)
  log <- parse_log(x)
  expect_identical(log$participant, c("Ana", "Ben", "Ana"))
  expect_identical(log$tier, c("utt", "utt-B", "utt"))
  expect_equal(log$start, c(0, 2300, 4100) / 1000)
  expect_equal(log$end, c(2150, 4030, 6000) / 1000)
  expect_identical(unique(log$alignment), "elan")
  expect_identical(attr(x, "media"), data.frame(url = "file:///demo.wav", relative_url = NA_character_, mime_type = "audio/x-wav",
                                                time_origin = 0.5, file = demo_eaf(), stringsAsFactors = FALSE))
  expect_identical(log$media, rep(1L, 3))
  expect_equal(media_of(x)$start, log$start + 0.5)
  expect_identical(attr(x, "annotations"), c(file = 31L, read = 31L))
  expect_match(format(summary(x)), "^annotations in the file: 31, read: 31$", all = FALSE)
  expect_identical(attr(c(x, x), "annotations"), c(file = 62L, read = 62L))
  expect_identical(attr(x, "format.descriptor")$roles, c(translation = "free", words = "words", glosses = "gloss", morphemes = "morphs"))
  # words through time slots without values, morphs through their chains
  expect_identical(x$tiers$words, c("Nadu", "kelomi", "sapa", "Ténu", "wa", "", "Mana", "kelomi"))
  expect_identical(x$tiers$morphs, c("nadu", "kelo", "-mi", "sapa", "tenu", "wa", "mana", "kelo", "-mi"))
  # a morph without a gloss: NA at its place; an empty word: an empty token
  expect_identical(x$tiers$gloss, c("woman", "see", "PST", "fish", "child", NA, "moon", "rise", "PST"))
  expect_identical(x$tok.table$morphs[x$tok.table$words == 6L], NA_integer_)
  expect_identical(nrow(as.data.frame(query_corpus(x, '@m{$gloss == "PST"}'))), 2L)
  expect_identical(nrow(as.data.frame(query_corpus(x, '@w{$words == "kelomi"}'))), 2L)
  expect_match(format(summary(x)), "aligned in ELAN: 3", all = FALSE)
  rec <- as.data.frame(x, level = "record")
  expect_identical(rec$participant, log$participant)
})

test_that("subdivision chains and PREVIOUS_ANNOTATION give the order, not the file's", {
  f <- eaf_doc(c(tier("u", "u", NULL, aligned("a1", "whole")),
                 tier("w", "w", "u", refann("w3", "a1", "three", "w2"), refann("w1", "a1", "one"), refann("w2", "a1", "two", "w1")),
                 tier("g", "a", "w", refann("g2", "w2", "TWO"), refann("g1", "w1", "ONE"))))
  x <- read_eaf(f)
  expect_identical(x$tiers$w, c("one", "two", "three"))
  expect_identical(x$tiers$g, c("ONE", "TWO", NA))
  # a time subdivision whose inner slots have no time
  slots <- paste0('<TIME_SLOT TIME_SLOT_ID="ts1" TIME_VALUE="0"/><TIME_SLOT TIME_SLOT_ID="ts2" TIME_VALUE="900"/>',
                  '<TIME_SLOT TIME_SLOT_ID="ts3"/><TIME_SLOT TIME_SLOT_ID="ts4"/>')
  types <- c('<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="u" TIME_ALIGNABLE="true"/>',
             '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t" CONSTRAINTS="Time_Subdivision" TIME_ALIGNABLE="true"/>')
  f <- eaf_doc(c(tier("u", "u", NULL, aligned("a1", "x")),
                 tier("t", "t", "u", aligned("c", "third", "ts4", "ts2"), aligned("a", "first", "ts1", "ts3"), aligned("b", "second", "ts3", "ts4"))),
               slots = slots, types = types)
  expect_identical(read_eaf(f)$tiers$t, c("first", "second", "third"))
})

test_that("a subdivision under an association keeps its annotations, under the record the association belongs to", {
  # transcription -> orthographic line (association) -> morphs -> glosses
  f <- eaf_doc(c(tier("tx", "u", NULL, aligned("a1", "kelomi sapa")),
                 tier("ortho", "a", "tx", refann("o1", "a1", "kelo-mi sapa")),
                 tier("morph", "w", "ortho", refann("m1", "o1", "kelo"), refann("m2", "o1", "-mi", "m1"), refann("m3", "o1", "sapa", "m2")),
                 tier("gloss", "a", "morph", refann("g1", "m1", "see"), refann("g2", "m2", "PST"), refann("g3", "m3", "fish"))))
  x <- read_eaf(f)
  expect_identical(x$tiers$morph, c("kelo", "-mi", "sapa"))
  expect_identical(x$tiers$gloss, c("see", "PST", "fish"))
  expect_identical(summary(x)$tokens, c(morph = 3L))
  expect_identical(attr(x, "annotations"), c(file = 8L, read = 8L))
  expect_identical(as.character(gloss_example(x, format = "text")), "(a1) kelo -mi sapa\n     see  PST fish\n")
})

test_that("every speaker's tier of the main type gives records; other top-level types are named in one warning", {
  f <- eaf_doc(c(tier("utt-A", "u", NULL, aligned("a1", "ama dolo", "ts1", "ts2"), aligned("a2", "sapa", "ts5", "ts6"), who = "Ana"),
                 tier("words-A", "w", "utt-A", refann("w1", "a1", "ama"), refann("w2", "a1", "dolo", "w1"), refann("w3", "a2", "sapa")),
                 tier("utt-B", "u", NULL, aligned("b1", "kelo", "ts3", "ts4"), who = "Ben"),
                 tier("gesture", "g", NULL, aligned("x1", "nod", "ts1", "ts2"), aligned("x2", "point", "ts3", "ts4"))),
               slots = c(slot("ts1", 0), slot("ts2", 500), slot("ts3", 600), slot("ts4", 900), slot("ts5", 1000), slot("ts6", 1500)),
               types = c(ltype("u"), ltype("g"), ltype("w", "Symbolic_Subdivision")))
  got <- with_warnings(read_eaf(f))
  x <- got$value
  expect_length(got$warnings, 1L)
  w <- got$warnings[[1]]
  expect_s3_class(w, "corvane_warning_not_read")
  expect_match(conditionMessage(w), "2 annotations were not read: tier 'gesture' of '[^']+', not under the top-level tiers read: 2 \\(x1, x2\\); give 'top'")
  log <- parse_log(x)
  expect_identical(log$id, c("a1", "b1", "a2"))
  expect_identical(log$tier, c("utt-A", "utt-B", "utt-A"))
  expect_identical(log$participant, c("Ana", "Ben", "Ana"))
  expect_identical(x$tiers$u, c("ama dolo", "kelo", "sapa"))
  expect_identical(attr(x, "tier.ids")[["u"]], "utt-A, utt-B")
  expect_identical(as.data.frame(x, level = "words_A")$record, c(1L, 1L, 3L))
  expect_identical(attr(x, "annotations"), c(file = 8L, read = 6L))
  expect_match(format(summary(x)), "annotations in the file: 8, read: 6", all = FALSE)
  # asked for, the gestures are the records
  expect_identical(suppressWarnings(read_eaf(f, top = "gesture"))$tiers$gesture, c("nod", "point"))
})

test_that("a gloss tier that subdivides the morphemes gives one gloss per morpheme, its parts joined by '.'", {
  morphs <- tier("m", "w", "words", refann("m1", "w1", "ven"), refann("m2", "w1", "-ga", "m1"), refann("m3", "w2", "sapa"))
  words <- tier("words", "w", "tx", refann("w1", "a1", "venga"), refann("w2", "a1", "sapa", "w1"))
  glosses <- tier("gls", "w", "m", refann("g1", "m1", "come"), refann("g2", "m2", "OPT"), refann("g3", "m2", "1SG", "g2"),
                  refann("g4", "m3", "fish"))
  f <- eaf_doc(c(tier("tx", "u", NULL, aligned("a1", "venga sapa")), words, morphs, glosses,
                 tier("ft", "a", "tx", refann("t1", "a1", "may I come, fish"))))
  x <- read_eaf(f)
  expect_identical(x$tiers$gls, c("come", "OPT.1SG", "fish"))
  expect_identical(names(x$tok.table), c("record", "words", "m"))
  expect_identical(attr(x, "annotations"), c(file = 11L, read = 11L))
  ex <- gloss_example(x, format = "text")
  expect_match(ex, "ven-ga       sapa\n\\s+come-OPT.1SG fish\n", fixed = FALSE)
  # another level below the finest is a level of its own, which the
  # sharing functions refuse to lay out against the morphemes
  phones <- tier("ph", "w", "m", refann("p1", "m1", "v"), refann("p2", "m1", "en", "p1"))
  y <- read_eaf(eaf_doc(c(tier("tx", "u", NULL, aligned("a1", "venga sapa")), words, morphs, phones)))
  expect_identical(names(y$tok.table), c("record", "words", "m", "ph"))
  expect_error(gloss_example(y, tiers = gloss_tiers(words = "words", morphemes = "m", glosses = "ph")),
               "lie on different levels", class = "corvane_error_tier")
})

test_that("values are trimmed, line breaks and tabs in them made blanks; control characters are refused", {
  f <- eaf_doc(c(tier("tx", "u", NULL, aligned("a1", "  sũyã.rõ &#10; ama\tdolo  ")),
                 tier("ft", "a", "tx", refann("t1", "a1", "first line&#13;&#10;second line "))))
  x <- read_eaf(f)
  expect_identical(x$tiers$tx, "s\u0169y\u00e3.r\u00f5 ama dolo")
  expect_identical(x$tiers$ft, "first line second line")
  f <- eaf_doc(tier("tx", "u", NULL, aligned("a1", "ama\u0081")))
  expect_error(read_eaf(f), "line [0-9]+, column [0-9]+: the ANNOTATION_VALUE holds the control character U\\+0081", class = "corvane_error_xml")
})

test_that("a file exported from FLEx: phrases are the records, the translation is the fullest, the gloss line is the gloss", {
  slots <- c(slot("p0", 0), slot("p9", 3000), slot("s1", 0), slot("s2", 1000), slot("s3", 2000), slot("s4", 3000), slot("w1"))
  types <- c(ltype("paragraph"), ltype("phrase", "Included_In"), ltype("word", "Time_Subdivision"),
             ltype("morph", "Symbolic_Subdivision"), ltype("phrase-item", "Symbolic_Association"),
             ltype("morph-item", "Symbolic_Association"))
  f <- eaf_doc(c(tier("--", "paragraph", NULL, aligned("P1", "", "p0", "p9")),
                 tier("-", "phrase", "--", aligned("ph1", "1", "s1", "s2"), aligned("ph2", "2", "s2", "s3"), aligned("ph3", "3", "s3", "s4")),
                 tier("English", "phrase-item", "-", refann("e2", "ph2", "the fish")),
                 tier("Espanol", "phrase-item", "-", refann("s1x", "ph1", "la madre"), refann("s2x", "ph2", "el pez"), refann("s3x", "ph3", "duerme")),
                 tier("A", "word", "-", aligned("wa", "ama", "s1", "s2"), aligned("wb", "sapa", "s2", "s3"), aligned("wc", "dolo", "s3", "w1"),
                      aligned("wd", "mi", "w1", "s4")),
                 tier("Morph", "morph", "A", refann("ma", "wa", "ama"), refann("mb", "wb", "sapa"), refann("mc", "wc", "dolo"), refann("md", "wd", "mi")),
                 tier("Underlying form", "morph-item", "Morph", refann("u1", "ma", "ama"), refann("u2", "mb", "sapa")),
                 tier("Gloss", "morph-item", "Morph", refann("g1", "ma", "mother"), refann("g2", "mb", "fish"), refann("g3", "mc", "sleep"))),
               slots = slots, types = types)
  x <- read_eaf(f)
  expect_identical(x$tiers$ref, c("ph1", "ph2", "ph3"))
  expect_identical(x$tiers$x__, rep("", 3))
  expect_identical(attr(x, "format.descriptor")$roles[c("translation", "words", "glosses", "morphemes")],
                   c(translation = "Espanol", words = "A", glosses = "Gloss", morphemes = "Morph"))
  ex <- gloss_example(x, records = 1:3, format = "text")
  expect_match(ex[1], "ama\n.*mother\n.*la madre")
  expect_match(ex[3], "dolo  mi\n.*sleep \u2026\n.*duerme")
  # a paragraph without phrases is a record of its own
  g <- eaf_doc(c(tier("--", "paragraph", NULL, aligned("P1", "whole", "p0", "p9"), aligned("P2", "alone", "s4", "w1")),
                 tier("-", "phrase", "--", aligned("ph1", "1", "s1", "s2")),
                 tier("A", "word", "-", aligned("wa", "ama", "s1", "s2"))),
               slots = slots, types = types)
  y <- read_eaf(g)
  expect_identical(y$tiers$ref, c("ph1", "P2"))
  expect_identical(y$tiers$x__, c("whole", "alone"))
  expect_identical(attr(y, "annotations"), c(file = 4L, read = 4L))
})

test_that("the default example shows the words of a four-level file and the text of a file without words", {
  f <- eaf_doc(c(tier("tx", "u", NULL, aligned("a1", "venga")), tier("words", "w", "tx", refann("w1", "a1", "venga")),
                 tier("m", "w", "words", refann("m1", "w1", "ven"), refann("m2", "w1", "-ga", "m1")),
                 tier("gl", "a", "m", refann("g1", "m1", "come"), refann("g2", "m2", "OPT")),
                 tier("ph", "w", "m", refann("p1", "m1", "v"), refann("p2", "m1", "en", "p1"))))
  x <- read_eaf(f)
  expect_identical(length(x$tok.table), 4L)
  expect_identical(as.character(gloss_example(x, format = "text")), "(a1) venga\n     ven-ga\n     come-OPT\n")
  # a transcription and its translation alone
  f <- eaf_doc(c(tier("tx", "u", NULL, aligned("a1", "ama  dolo sapa")), tier("ft", "a", "tx", refann("t1", "a1", "mother sleeps"))))
  x <- read_eaf(f)
  expect_identical(as.character(gloss_example(x, format = "text")), "(a1) ama dolo sapa\n     \u2018mother sleeps\u2019\n")
  page <- view_corpus(x, file = tempfile(fileext = ".html"), open = FALSE)
  expect_match(paste(readLines(page, encoding = "UTF-8"), collapse = "\n"), "dolo")
  dir <- tempfile("cldf-")
  write_cldf(x, dir, language = "demo1234")
  ex <- utils::read.csv(file.path(dir, "examples.csv"), colClasses = "character")
  expect_identical(ex$Analyzed_Word, "ama\tdolo\tsapa")
  expect_identical(ex$Translated_Text, "mother sleeps")
})

test_that("a word whose time slot lies in another record moves no sibling, and what cannot be placed is named", {
  # word w2 of record a1 starts at a slot of record a2; a2's own words
  # start there too
  slots <- c(slot("ts1", 0), slot("ts2", 1000), slot("ts3", 2000), slot("ts4", 3000), slot("i1"), slot("i2"), slot("i3"))
  types <- c(ltype("u"), ltype("t", "Time_Subdivision"))
  f <- eaf_doc(c(tier("u", "u", NULL, aligned("a1", "one", "ts1", "ts2"), aligned("a2", "two", "ts3", "ts4")),
                 tier("w", "t", "u", aligned("w1", "A", "ts1", "i1"), aligned("w2", "B", "ts3", "i2"), aligned("w3", "C", "i2", "ts2"),
                      aligned("v1", "D", "ts3", "i3"), aligned("v2", "E", "i3", "ts4"))),
               slots = slots, types = types)
  x <- read_eaf(f)
  expect_identical(as.data.frame(x, level = "w")$record, c(1L, 1L, 1L, 2L, 2L))
  expect_identical(x$tiers$w, c("A", "B", "C", "D", "E"))
  # a chain from one record's first slot to another's last: each word at a
  # record's slot is that record's; one between, that both claim, is named
  f <- eaf_doc(c(tier("u", "u", NULL, aligned("a1", "one", "ts1", "ts2"), aligned("a2", "two", "ts3", "ts4")),
                 tier("w", "t", "u", aligned("w1", "A", "ts1", "i1"), aligned("w2", "B", "i1", "i2"), aligned("w3", "C", "i2", "ts4"))),
               slots = slots, types = types)
  got <- with_warnings(read_eaf(f))
  expect_identical(got$value$tiers$w, c("A", "C"))
  expect_identical(as.data.frame(got$value, level = "w")$record, 1:2)
  expect_match(conditionMessage(got$warnings[[1]]), "tier 'w' of '[^']+', claimed by the time slots of two parent annotations: 1 \\(w2\\)")
})

test_that("times that are not whole milliseconds, other time units and repeated ids are warned of or refused", {
  u <- tier("u", "u", NULL, aligned("a1", "x", "ts1", "ts2"), aligned("a2", "y", "ts3", "ts4"))
  got <- with_warnings(read_eaf(eaf_doc(u, slots = c(slot("ts1", 0), slot("ts2", "abc"), slot("ts3", "2150.5"), slot("ts4", "1e400")))))
  expect_identical(parse_log(got$value)$end, c(NA_real_, NA_real_))
  expect_s3_class(got$warnings[[1]], "corvane_warning_eaf_time")
  expect_match(conditionMessage(got$warnings[[1]]), "3 time slots of '[^']+' have a TIME_VALUE that is not a whole number of milliseconds \\(first: 'ts2' at line 4\\)")
  got <- with_warnings(read_eaf(eaf_doc(u, slots = c(slot("ts1", 0), slot("ts2", 9), slot("ts3", 10), slot("ts4", 20)),
                                        header = '<HEADER TIME_UNITS="NTSC-frames"/>')))
  expect_identical(parse_log(got$value)$start, c(NA_real_, NA_real_))
  expect_match(conditionMessage(got$warnings[[1]]), "gives TIME_UNITS=\"NTSC-frames\"; times are read in milliseconds only", fixed = TRUE)
  expect_error(read_eaf(eaf_doc(u, slots = c(slot("ts1", 0), slot("ts2", 9), slot("ts1", 10), slot("ts4", 20)))),
               "the time slot id 'ts1' is used twice \\(lines 4 and 4\\)", class = "corvane_error_eaf")
  expect_error(read_eaf(eaf_doc(u, types = c(ltype("u"), ltype("u", "Symbolic_Association")))),
               "the linguistic type 'u' is defined twice", class = "corvane_error_eaf")
})

test_that("every media descriptor is kept, and media_of() applies its time origin", {
  f <- eaf_doc(tier("u", "u", NULL, aligned("a1", "x")),
               header = paste0('<HEADER TIME_UNITS="milliseconds"><MEDIA_DESCRIPTOR MEDIA_URL="file:///C:/v.mp4" MIME_TYPE="video/mp4" RELATIVE_MEDIA_URL="./v.mp4" TIME_ORIGIN="250"/>',
                               '<MEDIA_DESCRIPTOR MEDIA_URL="file:///C:/a.wav" MIME_TYPE="audio/x-wav"/></HEADER>'))
  x <- read_eaf(f)
  m <- attr(x, "media")
  expect_identical(m$url, c("file:///C:/v.mp4", "file:///C:/a.wav"))
  expect_identical(m$relative_url, c("./v.mp4", NA))
  expect_identical(m$mime_type, c("video/mp4", "audio/x-wav"))
  expect_equal(m$time_origin, c(0.25, NA))
  expect_identical(parse_log(x)$start, 0)
  expect_equal(media_of(x)$start, 0.25)
  y <- c(x, x)
  expect_identical(nrow(attr(y, "media")), 4L)
  expect_identical(parse_log(y)$media, c(1L, 3L))
})

test_that("bad ELAN files are classed errors naming the file and the tier", {
  u <- tier("u", "u", NULL, aligned("a1", "x"))
  cases <- list(
    list(eaf_doc(c(u, tier("w", "w", "nowhere", refann("b", "a1", "y")))), "tier 'w' \\(line [0-9]+\\) names the parent tier 'nowhere'", "corvane_error_eaf"),
    list(eaf_doc(c(tier("p", "w", "q"), tier("q", "w", "p"))), "leads round in a cycle", "corvane_error_eaf"),
    list(eaf_doc(c(u, tier("w", "w", "u", refann("b", "zz", "y")))), "refers to annotation 'zz', which the file does not have", "corvane_error_eaf"),
    list(eaf_doc(c(tier("u", "u", NULL, aligned("a1", "x", "ts1", "ts9")))), "refers to the time slot 'ts9'", "corvane_error_eaf"),
    list(eaf_doc(c(tier("u", "zz", NULL, aligned("a1", "x")))), "has the linguistic type 'zz', which the file does not define", "corvane_error_eaf"),
    list(eaf_doc(c(u, u)), "tier 'u' is defined twice", "corvane_error_eaf"),
    list(system.file("extdata", "demo-flex.flextext", package = "corvane"), "root element is not <ANNOTATION_DOCUMENT>", "corvane_error_xml")
  )
  for (case in cases) {
    err <- expect_error(read_eaf(case[[1]]), class = case[[3]])
    expect_match(conditionMessage(err), paste0("^read_eaf\\(\\): '", case[[1]], "'"))
    expect_match(conditionMessage(err), case[[2]])
  }
  expect_error(read_eaf(demo_eaf(), top = c("utt", "words")),
               "has no top-level tier 'words'; its tiers are 'utt' \\(type 'utterance', top level\\), 'words' \\(type 'word', under 'utt'\\)",
               class = "corvane_error_tier")
  w <- expect_warning(y <- read_eaf(demo_eaf(), top = "utt-B"), class = "corvane_warning_not_read")
  expect_identical(length(y), 1L)
  expect_match(conditionMessage(w), "23 annotations were not read: tier 'utt' and the 4 tiers under it of 'demo-elan.eaf', not under the top-level tiers read: 23 (a1, a22, a2 and 20 more)", fixed = TRUE)
  # an annotation no parent annotation holds is counted, not placed elsewhere
  f <- eaf_doc(c(u, tier("w", "w", "u", refann("b", "a1", "y")), tier("v", "w", "u", refann("c", "a1", "z"))), types = c(
    '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="u" TIME_ALIGNABLE="true"/>',
    '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="w" CONSTRAINTS="Symbolic_Subdivision" TIME_ALIGNABLE="false"/>'))
  expect_warning(read_eaf(f), "1 annotation was not read: tier 'v' of '[^']+', a second subdivision of a level: 1 \\(c\\)",
                 class = "corvane_warning_eaf_tier")
  # one not held by an annotation of the parent tier, and one outside any tier
  f <- eaf_doc(c(tier("u", "u", NULL, aligned("a1", "x", "ts1", "ts2")),
                 tier("t", "t", "u", aligned("b1", "y", "ts3", "ts4")),
                 '<ANNOTATION><REF_ANNOTATION ANNOTATION_ID="stray" ANNOTATION_REF="a1"/></ANNOTATION>'),
               slots = c(slot("ts1", 0), slot("ts2", 10), slot("ts3", 20), slot("ts4", 30)), types = c(ltype("u"), ltype("t", "Included_In")))
  w <- expect_warning(read_eaf(f), class = "corvane_warning_eaf_orphan")
  expect_s3_class(w, "corvane_warning_not_read")
  expect_match(conditionMessage(w), "2 annotations were not read: tier 't' of '[^']+', no annotation of the parent tier holds it: 1 \\(b1\\); outside any tier of '[^']+': 1 \\(stray\\)")
})

# The shared files, walked by tags of their own: every annotation with its
# tier, value, slots, reference and previous annotation.
walk_eaf <- function(path) {
  s <- paste(readLines(path, encoding = "UTF-8", warn = FALSE), collapse = "\n")
  Encoding(s) <- "bytes"
  tiers <- regmatches(s, gregexpr("(?s)<TIER [^>]*>.*?</TIER>", s, perl = TRUE, useBytes = TRUE))[[1]]
  attr_of <- function(x, a) {
    v <- ifelse(grepl(sprintf('%s="', a), x, useBytes = TRUE), sub(sprintf('^.*?%s="([^"]*)".*$', a), "\\1", x, perl = TRUE, useBytes = TRUE), NA_character_)
    Encoding(v) <- "UTF-8"
    v
  }
  out <- lapply(tiers, function(t) {
    a <- regmatches(t, gregexpr("(?s)<(ALIGNABLE|REF)_ANNOTATION [^>]*>.*?</(ALIGNABLE|REF)_ANNOTATION>", t, perl = TRUE, useBytes = TRUE))[[1]]
    head <- sub("(?s)>.*$", ">", a, perl = TRUE, useBytes = TRUE)
    v <- ifelse(grepl("<ANNOTATION_VALUE/>", a, fixed = TRUE, useBytes = TRUE), "",
                sub("(?s)^.*<ANNOTATION_VALUE>(.*?)</ANNOTATION_VALUE>.*$", "\\1", a, perl = TRUE, useBytes = TRUE))
    for (e in list(c("&lt;", "<"), c("&gt;", ">"), c("&quot;", "\""), c("&apos;", "'"), c("&amp;", "&"))) v <- gsub(e[1], e[2], v, fixed = TRUE, useBytes = TRUE)
    Encoding(v) <- "UTF-8"
    # as the reader gives values: trimmed, line breaks and tabs one blank
    v <- trimws(gsub("[ \t\r\n]*[\t\r\n][ \t\r\n]*", " ", v), whitespace = "[ \t\r\n]")
    data.frame(tier = rep(attr_of(sub(">.*$", ">", t, useBytes = TRUE), "TIER_ID"), length(a)), id = attr_of(head, "ANNOTATION_ID"),
               value = v, ref = attr_of(head, "ANNOTATION_REF"), prev = attr_of(head, "PREVIOUS_ANNOTATION"),
               ts1 = attr_of(head, "TIME_SLOT_REF1"), ts2 = attr_of(head, "TIME_SLOT_REF2"), stringsAsFactors = FALSE)
  })
  do.call(rbind, out)
}

test_that("every annotation of the shared ELAN files reaches the corpus, under its parent, in its chain's order", {
  skip_under_valgrind()
  for (f in c(real_corpus("eaf", "kuke-chiste.eaf"), real_corpus("eaf", "desano-esquilo.eaf"))) {
    x <- read_eaf(f)
    walk <- walk_eaf(f)
    ids <- attr(x, "tier.ids")
    folded <- vapply(attr(x, "eaf.source")$map, `[[`, NA, "fold")
    for (t in names(ids)) {
      got <- x$tiers[[t]]
      want <- walk$value[walk$tier %in% strsplit(ids[[t]], ", ", fixed = TRUE)[[1]]]
      if (folded[[t]]) {
        # one gloss per morpheme: the parts of the file's annotations
        got <- unlist(strsplit(got[!is.na(got)], ".", fixed = TRUE))
        want <- unlist(strsplit(want, ".", fixed = TRUE))
      }
      expect_identical(sort(got[!is.na(got)]), sort(want), info = paste(basename(f), t))
    }
    expect_identical(unique(parse_log(x)$alignment), "elan")
    expect_false(anyNA(parse_log(x)$start))
  }
  f <- real_corpus("eaf", "kuke-chiste.eaf")
  kuke <- read_eaf(f)
  walk <- walk_eaf(f)
  expect_identical(c(length(kuke$tiers$Ortograf_a_vieja), sum(!is.na(kuke$tiers$Gloss))), c(1733L, 1688L))
  # each morph under the word its ANNOTATION_REF names, in the order of
  # its PREVIOUS_ANNOTATION chain
  m <- walk[walk$tier == "Ortografía vieja", ]
  w <- walk[walk$tier == "A'ingae", ]
  chains <- lapply(split(m, m$ref), function(d) {
    out <- d$id[is.na(d$prev)]
    while (length(nxt <- d$id[d$prev %in% out[length(out)]])) out <- c(out, nxt)
    d$value[match(out, d$id)]
  })
  tab <- as.data.frame(kuke, level = "Ortograf_a_vieja")
  by_word <- split(tab$Ortograf_a_vieja, tab$A_ingae_unit)
  word_ann <- w$id[match(kuke$tiers$A_ingae, w$value)]
  # the words of the corpus in order are the file's, through their slot chains
  words <- as.data.frame(kuke, level = "A_ingae")
  for (u in seq_len(nrow(words))[-1]) {
    if (words$record[u] != words$record[u - 1L]) next
    a <- w[w$value == words$A_ingae[u - 1L], "ts2"]
    b <- w[w$value == words$A_ingae[u], "ts1"]
    expect_true(any(a %in% b), info = paste("word", u))
  }
  expect_identical(unname(by_word[as.character(1:3)]), list("ya", c("condase", "=ye", "=ngi"), c("tson", "-'jen")))
  expect_identical(sum(lengths(chains)), nrow(m))
  desano <- read_eaf(real_corpus("eaf", "desano-esquilo.eaf"))
  expect_identical(sum(is.na(desano$tiers$English)), 1L)
  expect_gt(nrow(as.data.frame(query_corpus(desano, '@Morfema{$Morfema == "wehkʉ"}'))), 0L)
})

test_that("an ELAN corpus goes to Toolbox and CLDF; an empty annotation is refused or written as asked", {
  x <- read_eaf(demo_eaf())
  out <- tempfile(fileext = ".txt")
  expect_error(write_toolbox(x, out), "record 'a14' holds an empty entry on the \\\\words tier.*blanks = \"_\"", class = "corvane_error_annotation")
  expect_false(file.exists(out))
  expect_message(write_toolbox(x, out, blanks = "_"), "1 token holding blanks \\(or empty\\)", class = "corvane_message_blanks")
  fmt <- attr(x, "format.descriptor")
  y <- read_toolbox(out, toolbox_format(fmt$markers, levels = fmt$levels))
  expect_identical(unique(parse_log(y)$status), "ok")
  expect_identical(y$tiers$words, sub("^$", "_", x$tiers$words))
  for (t in c("morphs", "gloss", "free")) expect_identical(y$tiers[[t]], x$tiers[[t]], info = t)
  expect_identical(y$tok.table, x$tok.table)
  dir <- tempfile("cldf-")
  write_cldf(x, dir, language = "demo1234", words = "words", morphemes = "morphs", glosses = "gloss", translation = "free")
  back <- read_cldf(dir)
  expect_identical(back$tiers$ft, x$tiers$free)
  expect_identical(back$tiers$mb, x$tiers$morphs)
  page <- view_corpus(x, file = tempfile(fileext = ".html"), open = FALSE, words = "words", morphemes = "morphs", glosses = "gloss",
                      translation = "free")
  expect_true(all(file.exists(page)))
  hits <- query_corpus(x, '@m{$gloss == "PST"}')
  expect_identical(nrow(concordance(hits)), 2L)
  expect_match(gloss_example(hits, words = "words", morphemes = "morphs", glosses = "gloss", translation = "free", format = "latex")[1],
               "kelo-")
})

# ---- write_eaf -------------------------------------------------------------------

eaf_fixture <- function(name) test_path("fixtures", "eaf", name)
file_bytes <- function(f) readBin(f, "raw", file.size(f))

# The annotations of a written file as the native reader sees them, with
# what must hold of every file written: ids unique, every ANNOTATION_REF,
# PREVIOUS_ANNOTATION and PARENT_REF naming what the file has.
eaf_written <- function(path) {
  r <- .Call(corvane:::C__read_eaf, file_bytes(path))
  expect_false(anyDuplicated(r$ann_id) > 0L)
  expect_true(all(is.na(r$ann_ref) | r$ann_ref %in% r$ann_id))
  expect_true(all(is.na(r$ann_prev) | r$ann_prev %in% r$ann_id))
  expect_true(all(is.na(r$tier_parent) | r$tier_parent %in% r$tier_id))
  expect_true(all(r$tier_type %in% r$type_id))
  expect_true(all(stats::na.omit(c(r$ann_ts1, r$ann_ts2)) %in% r$slot_id))
  r
}

test_that("a corpus read from a file is written back byte for byte: CRLF, a byte-order mark, comments, escapes", {
  for (f in c(demo_eaf(), eaf_fixture(c("crlf-bom.eaf", "one-line.eaf", "latin1.eaf")))) {
    x <- read_eaf(f)
    out <- tempfile(fileext = ".eaf")
    expect_identical(write_eaf(x, out), out)
    expect_identical(file_bytes(out), file_bytes(f), info = basename(f))
    # selecting every record in order is no edit
    write_eaf(x[seq_along(x)], out, overwrite = TRUE)
    expect_identical(file_bytes(out), file_bytes(f), info = basename(f))
  }
  expect_error(write_eaf(x, out), "already exists: give overwrite = TRUE", class = "corvane_error_exists")
  # the bytes kept (outside R's heap) are saved with the corpus, and it is
  # written back from them where the file is gone
  f <- tempfile(fileext = ".eaf")
  file.copy(eaf_fixture("crlf-bom.eaf"), f)
  x <- read_eaf(f)
  rds <- tempfile(fileext = ".rds")
  saveRDS(x, rds)
  unlink(f)
  y <- readRDS(rds)
  write_eaf(set_annotation(y, as.data.frame(y, level = "record")[1, ], "ft", "changed"), out, overwrite = TRUE)
  expect_identical(read_eaf(out)$tiers$ft, c("changed", NA))
})

test_that("the shared ELAN files are written back byte for byte, and ten gloss edits change ten lines", {
  skip_under_valgrind()
  for (f in c(real_corpus("eaf", "kuke-chiste.eaf"), real_corpus("eaf", "desano-esquilo.eaf"))) {
    x <- suppressWarnings(read_eaf(f))
    out <- tempfile(fileext = ".eaf")
    write_eaf(x, out)
    expect_identical(file_bytes(out), file_bytes(f), info = basename(f))
  }
  x <- read_eaf(real_corpus("eaf", "kuke-chiste.eaf"))
  u <- as.data.frame(x, level = "Ortograf_a_vieja")
  at <- u[!is.na(u$Gloss), ][seq(1, 400, length.out = 10), ]
  y <- set_annotation(x, at, "Gloss", sprintf("G%d&<%d>", 1:10, 1:10))
  out <- tempfile(fileext = ".eaf")
  write_eaf(y, out)
  a <- readLines(f <- real_corpus("eaf", "kuke-chiste.eaf"), encoding = "UTF-8")
  b <- readLines(out, encoding = "UTF-8")
  expect_identical(length(b), length(a))
  changed <- which(a != b)
  expect_length(changed, 10L)
  expect_identical(sub("^ *<ANNOTATION_VALUE>(.*)</ANNOTATION_VALUE>$", "\\1", b[changed]), sprintf("G%d&amp;&lt;%d&gt;", 1:10, 1:10))
  z <- read_eaf(out)
  expect_identical(z$tiers$Gloss, y$tiers$Gloss)
  expect_identical(z$tiers[names(z$tiers) != "Gloss"], x$tiers[names(x$tiers) != "Gloss"])
})

test_that("edits replace exactly their values: escapes, empty value elements, new annotations, empty tiers, new tiers", {
  f <- eaf_fixture("crlf-bom.eaf")
  x <- read_eaf(f)
  u <- as.data.frame(x, level = "words")
  x <- set_annotation(x, u[1, ], "gloss", "mo<ther>")       # a value as written
  x <- set_annotation(x, u[2, ], "gloss", "and")            # <ANNOTATION_VALUE/>
  x <- set_annotation(x, u[4, ], "gloss", "fish")           # no annotation yet
  x <- set_annotation(x, u[1, ], "pos", "n")                # a tier written <TIER .../>
  x <- add_tier(x, "note", "record")
  x <- set_annotation(x, as.data.frame(x, level = "record")[2, ], "note", "\"fine\" & well")
  out <- tempfile(fileext = ".eaf")
  write_eaf(x, out)
  a <- strsplit(rawToChar(file_bytes(f)), "\r\n", fixed = TRUE)[[1]]
  b <- strsplit(rawToChar(file_bytes(out)), "\r\n", fixed = TRUE)[[1]]
  # every other line of the file is there, in order; the lines added are
  # the three lines changed, the new annotation (5 lines), the annotation of
  # the empty tier (5 and its end tag) and the new tier (7)
  changed <- grepl(">mother<|<ANNOTATION_VALUE/>|lastUsedAnnotationId|TIER_ID=\"pos\"", a)
  j <- 0L
  matched <- logical(length(b))
  for (line in a[!changed]) {
    j <- j + match(line, b[seq.int(j + 1L, length.out = length(b) - j)])
    expect_false(is.na(j))
    matched[j] <- TRUE
  }
  expect_identical(sum(!matched), 4L + 5L + 6L + 7L)
  expect_true(all(c("\t\t\t\t<ANNOTATION_VALUE>mo&lt;ther&gt;</ANNOTATION_VALUE>", "\t\t\t\t<ANNOTATION_VALUE>and</ANNOTATION_VALUE>",
                    "\t\t<PROPERTY NAME=\"lastUsedAnnotationId\">15</PROPERTY>",
                    "\t<TIER LINGUISTIC_TYPE_REF=\"gloss\" PARENT_REF=\"words\" TIER_ID=\"pos\">",
                    "\t<TIER LINGUISTIC_TYPE_REF=\"translation\" PARENT_REF=\"tx\" PARTICIPANT=\"Ana\" TIER_ID=\"note\">",
                    "\t\t\t\t<ANNOTATION_VALUE>\"fine\" &amp; well</ANNOTATION_VALUE>") %in% b))
  expect_identical(file_bytes(out)[1:3], as.raw(c(0xef, 0xbb, 0xbf)))
  r <- eaf_written(out)
  expect_identical(sort(setdiff(r$ann_id, sprintf("a%d", 1:10))), c("a13", "a14", "a15"))
  y <- read_eaf(out)
  expect_identical(y$tiers$gloss, c("mo<ther>", "and", "sleep <PRS>", "fish"))
  expect_identical(y$tiers$pos, c("n", NA, NA, NA))
  expect_identical(y$tiers$note, c(NA, "\"fine\" & well"))
  for (t in c("tx", "words", "ft")) expect_identical(y$tiers[[t]], x$tiers[[t]], info = t)
  # a file on one line, without an association type: one of its own
  x <- add_tier(read_eaf(eaf_fixture("one-line.eaf")), "gl", "w")
  x <- set_annotation(x, as.data.frame(x, level = "w"), "gl", c("see", "PST"))
  write_eaf(x, out, overwrite = TRUE)
  expect_identical(length(readLines(out, warn = FALSE)), 1L)
  r <- eaf_written(out)
  expect_identical(r$type_constraint[r$type_id == r$tier_type[r$tier_id == "gl"]], "Symbolic_Association")
  expect_true("Symbolic_Association" %in% r$constraint_stereotype)
  expect_identical(read_eaf(out)$tiers$gl, c("see", "PST"))
  # a file in another encoding: values as character references
  x <- read_eaf(eaf_fixture("latin1.eaf"))
  x <- set_annotation(x, as.data.frame(x, level = "record"), "ft", "caf\u00e9 \u263a")
  write_eaf(x, out, overwrite = TRUE)
  expect_true(any(grepl("<ANNOTATION_VALUE>caf&#xE9; &#x263A;</ANNOTATION_VALUE>", readLines(out, warn = FALSE), fixed = TRUE, useBytes = TRUE)))
  expect_identical(read_eaf(out)$tiers[c("tx", "ft")], list(tx = "caf\u00e9", ft = "caf\u00e9 \u263a"))
  # a file in UTF-16: written back unedited; its edits cannot be placed
  f <- tempfile(fileext = ".eaf")
  text <- sub("ISO-8859-1", "UTF-16", rawToChar(file_bytes(eaf_fixture("latin1.eaf"))), fixed = TRUE, useBytes = TRUE)
  writeBin(c(as.raw(c(0xff, 0xfe)), iconv(text, "latin1", "UTF-16LE", toRaw = TRUE)[[1]]), f)
  x <- read_eaf(f)
  expect_identical(x$tiers$tx, "caf\u00e9")
  write_eaf(x, out, overwrite = TRUE)
  expect_identical(file_bytes(out), file_bytes(f))
  x <- set_annotation(x, as.data.frame(x, level = "record"), "ft", "tea")
  expect_error(write_eaf(x, out, overwrite = TRUE), "do not show where their elements lie", class = "corvane_error_file")
})

test_that("a tier added in R is a new tier of each speaker's hierarchy, of a fitting type, with fresh ids", {
  x <- add_tier(read_eaf(demo_eaf()), "gloss_fr", "morphs")
  hits <- query_corpus(x, '@m{$gloss == "PST"}')
  x <- set_annotation(x, hits, "gloss_fr", "PASSE")
  x <- add_tier(x, "lit", "record")
  x <- set_annotation(x, as.data.frame(x, level = "record"), "lit", c("woman saw fish", "child yes", "moon rose"))
  out <- tempfile(fileext = ".eaf")
  write_eaf(x, out)
  r <- eaf_written(out)
  new <- r$tier_id[!r$tier_id %in% .Call(corvane:::C__read_eaf, demo_eaf())$tier_id]
  expect_identical(new, c("gloss_fr", "lit", "lit@Ben"))
  expect_identical(r$tier_type[match(new, r$tier_id)], c("gloss", "translation", "translation"))
  expect_identical(r$tier_parent[match(new, r$tier_id)], c("morphs", "utt", "utt-B"))
  y <- read_eaf(out)
  expect_identical(y$tiers$gloss_fr, x$tiers$gloss_fr)
  expect_identical(y$tiers$lit, x$tiers$lit)
  expect_identical(attr(y, "tier.ids")[["lit"]], "lit, lit@Ben")
  # the file unchanged up to the new tiers
  a <- readLines(demo_eaf())
  b <- readLines(out)
  last_tier <- max(grep("</TIER>", a))
  expect_identical(b[seq_len(last_tier)], a[seq_len(last_tier)])
  expect_identical(utils::tail(b, length(a) - last_tier), utils::tail(a, length(a) - last_tier))
})

test_that("glosses joined from a subdivision and paragraph texts are written back part by part", {
  morphs <- tier("m", "w", "words", refann("m1", "w1", "ven"), refann("m2", "w1", "-ga", "m1"))
  glosses <- tier("gls", "w", "m", refann("g1", "m1", "come"), refann("g2", "m2", "OPT"), refann("g3", "m2", "", "g2"), refann("g4", "m2", "1SG", "g3"))
  f <- eaf_doc(c(tier("tx", "u", NULL, aligned("a1", "venga")), tier("words", "w", "tx", refann("w1", "a1", "venga")), morphs, glosses))
  x <- read_eaf(f)
  expect_identical(x$tiers$gls, c("come", "OPT.1SG"))
  u <- as.data.frame(x, level = "m")
  out <- tempfile(fileext = ".eaf")
  # as many parts as the annotations that are not empty, or as all of them
  write_eaf(set_annotation(x, u[2, ], "gls", "IRR.2SG"), out)
  expect_identical(.Call(corvane:::C__read_eaf, out)$ann_value[5:8], c("come", "IRR", "", "2SG"))
  write_eaf(set_annotation(x, u[2, ], "gls", "IRR.X.2SG"), out, overwrite = TRUE)
  expect_identical(.Call(corvane:::C__read_eaf, out)$ann_value[5:8], c("come", "IRR", "X", "2SG"))
  write_eaf(set_annotation(x, u[1, ], "gls", "arrive.PL"), out, overwrite = TRUE)
  expect_identical(read_eaf(out)$tiers$gls, c("arrive.PL", "OPT.1SG"))
  expect_error(write_eaf(set_annotation(x, u[2, ], "gls", "OPT"), out, overwrite = TRUE),
               "tier 'gls' of record 'a1' cannot be written back .*glosses this unit with 3 annotations \\(2 not empty\\)", class = "corvane_error_annotation")
})

test_that("a Toolbox corpus becomes an ELAN file that reads back to the same analysis", {
  tb <- read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"), toolbox_format(types = c(mb = "force")))
  out <- tempfile(fileext = ".eaf")
  w <- expect_warning(write_eaf(tb, out), "1 record that failed alignment \\(first: 'demo.005'\\) was written with its words and translations only",
                      class = "corvane_warning_unaligned")
  r <- eaf_written(out)
  expect_identical(r$type_constraint[match(r$tier_type, r$type_id)], c(NA, "Symbolic_Association", "Symbolic_Association", "Symbolic_Subdivision",
                                                                       "Symbolic_Subdivision", "Symbolic_Association", "Symbolic_Association"))
  expect_true(all(is.na(r$slot_value)))
  y <- read_eaf(out)
  ok <- parse_log(tb)$status == "ok"
  expect_identical(y$tiers$ref, tb$tiers$ref)
  for (t in c("mb", "ge", "ps", "ft", "nt")) expect_identical(y$tiers[[t]], tb$tiers[[t]], info = t)
  expect_identical(as.data.frame(y, level = "mb")[c("record", "mb", "ge", "tx")], as.data.frame(tb, level = "mb")[c("record", "mb", "ge", "tx")])
  words <- as.data.frame(y, level = "tx")
  expect_identical(words$tx[words$record == 5L], c("Nadu", "sapa", "kelomi."))
  expect_identical(words[words$record != 5L, "tx"], as.data.frame(tb, level = "tx")$tx)
  expect_identical(attr(y, "format.descriptor")$roles[c("translation", "glosses", "morphemes", "words")],
                   c(translation = "ft", glosses = "ge", morphemes = "mb", words = "tx"))
  # the same examples, but for their labels (the records' ids are the file's annotation ids now)
  unlabelled <- function(e) gsub("(^|\n)(\\([^)]*\\))? +", "\\1", as.character(e))
  expect_identical(unlabelled(gloss_example(y[1:4], format = "text")), unlabelled(gloss_example(tb[1:4], format = "text")))
})

test_that("a FLEx corpus, and one joined from two ELAN files with their times, become new ELAN files", {
  fx <- read_flextext(system.file("extdata", "demo-flex.flextext", package = "corvane"))
  out <- tempfile(fileext = ".eaf")
  expect_warning(write_eaf(fx, out), "times were left out", class = "corvane_warning_no_times")
  eaf_written(out)
  y <- read_eaf(out)
  for (t in c("tx", "mb", "ge", "ft")) expect_identical(y$tiers[[t]], fx$tiers[[t]], info = t)
  x <- read_eaf(demo_eaf())
  two <- c(x, x)
  expect_null(attr(two, "eaf.source"))
  w <- expect_warning(write_eaf(two, out, overwrite = TRUE), "times were left out", class = "corvane_warning_no_times")
  y <- read_eaf(out)
  expect_identical(y$tiers$words, two$tiers$words)
  expect_identical(y$tiers$gloss, two$tiers$gloss)
  # times that ascend are kept, and the media descriptors
  write_eaf(x[c(1, 3)][1:2], out, overwrite = TRUE) |> expect_error("records added or removed", class = "corvane_error_records")
  one <- x
  attr(one, "eaf.source") <- NULL
  write_eaf(one, out, overwrite = TRUE)
  y <- read_eaf(out)
  expect_identical(parse_log(y)$start, parse_log(x)$start)
  expect_identical(parse_log(y)$end, parse_log(x)$end)
  expect_identical(attr(y, "media")[c("url", "mime_type", "time_origin")], attr(x, "media")[c("url", "mime_type", "time_origin")])
  for (t in c("words", "morphs", "gloss", "free")) expect_identical(y$tiers[[t]], x$tiers[[t]], info = t)
})

cases_write_eaf <- hardening_table("write_eaf", .setup = quote({
  demo <- read_eaf(system.file("extdata", "demo-elan.eaf", package = "corvane"))
  tb <- read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"))
  out <- function() tempfile(fileext = ".eaf")
  there <- tempfile(fileext = ".eaf")
  writeLines("x", there)
  edit <- function(x, tier, i, v) { t <- unclass(x)$tiers; t[[tier]][i] <- v; x$tiers <- t; x }
}),
  hcase("valid", file.exists(write_eaf(demo, out())), value = TRUE),
  sweep_call(quote(write_eaf(demo, out())), 1, "write_eaf()"),
  # (every bad value of the file but a name, which would be written)
  sweep_call(quote(write_eaf(demo, out())), 2, "write_eaf()", bad = generic_bad[names(generic_bad) != "\"a\""]),
  sweep_call(quote(write_eaf(demo, out(), overwrite = TRUE)), "overwrite", "write_eaf()"),
  hcase("an existing file", write_eaf(demo, there), error = "already exists: give overwrite = TRUE"),
  hcase("a directory that does not exist", write_eaf(demo, file.path(tempdir(), "no such folder", "x.eaf")), error = "its directory does not exist"),
  hcase("a record removed", write_eaf(demo[-2], out()), error = "the corpus has 2 records where the file it was read from has 3"),
  hcase("records reordered", write_eaf(demo[c(2, 1, 3)], out()), error = "records are in another order"),
  hcase("a record id edited", write_eaf(edit(demo, 1L, 1L, "z1"), out()), error = "record 1 has the id 'z1' where the file has 'a1'"),
  hcase("units changed", write_eaf({ y <- demo; k <- unclass(y)$tok.table; k$morphs[3:4] <- k$morphs[4:3]; y$tok.table <- k; y }, out()), error = TRUE),
  hcase("a value removed", write_eaf(edit(demo, "gloss", 1L, NA), out()), error = "would have to be removed"),
  hcase("a control character", write_eaf(edit(demo, "gloss", 1L, "a\001b"), out()),
        error = "the value 'a\\\\001b' of tier 'gloss' of record 'a1' holds a control character"),
  hcase("a C1 control", write_eaf(edit(demo, "free", 2L, "a\u0085"), out()), error = "holds a control character"),
  hcase("bytes that are not UTF-8", write_eaf(edit(demo, "free", 2L, rawToChar(as.raw(c(0x61, 0xff, 0x62)))), out()), error = "not UTF-8"),
  hcase("a control character in a new file", write_eaf(edit(tb, "ft", 1L, "x\033[2J"), out()), error = "tier 'ft' of record 'demo.001' holds a control character"),
  hcase("a gloss where the file has none", read_eaf(write_eaf(edit(demo, "gloss", 6L, "yes"), out()))$tiers$gloss[6], value = "yes"),
  hcase("the file written whole or not at all", { f <- out(); try(write_eaf(edit(demo, "gloss", 1L, "a\001"), f), silent = TRUE); file.exists(f) },
        value = FALSE),
  hcase("not a corpus", write_eaf(list(), out()), error = "must be a corpus")
)

cases_read_bytes <- hardening_table("_read_bytes", .setup = quote({
  rb <- function(p) ep("_read_bytes", p)
  demo <- system.file("extdata", "demo-elan.eaf", package = "corvane")
  fifo <- tempfile()
  system2("mkfifo", fifo)
  empty <- tempfile()
  file.create(empty)
}),
  hcase("valid", identical(rb(demo)[], readBin(demo, "raw", 1e5)), value = TRUE),
  hcase("a part of it", rawToChar(rb(demo)[2:6]), value = "?xml "),
  hcase("saved and read again", identical(unserialize(serialize(rb(demo), NULL)), readBin(demo, "raw", 1e5)), value = TRUE),
  hcase("changed, a copy", { b <- rb(demo); c <- b; c[1] <- as.raw(0); c(b[1], c[1]) }, value = as.raw(c(0x3c, 0))),
  sweep_args("_read_bytes", alist(demo)),
  hcase("a FIFO, not opened", rb(fifo), value = NULL),
  hcase("a directory", rb(tempdir()), value = NULL),
  hcase("an empty file", rb(empty), value = NULL),
  hcase("no such file", rb(file.path(tempdir(), "no such file")), value = NULL),
  hcase("/dev/zero, not opened", rb("/dev/zero"), value = NULL, skip = if (!file.exists("/dev/zero")) "no /dev/zero here"),
  hcase("a file of /proc (its size says 0), read to its end", startsWith(rawToChar(rb("/proc/self/status")[]), "Name:"), value = TRUE,
        skip = if (!file.exists("/proc/self/status")) "no /proc here")
)

cases_add_tier <- hardening_table("add_tier", .setup = quote({
  demo <- read_eaf(system.file("extdata", "demo-elan.eaf", package = "corvane"))
}),
  hcase("valid", length(add_tier(demo, "g2", "morphs")$tiers$g2), value = 9L),
  hcase("record level", add_tier(demo, "lit", "record")$tiers$lit, value = rep(NA_character_, 3)),
  sweep_call(quote(add_tier(demo, "g2", "morphs")), 1, "add_tier()"),
  sweep_call(quote(add_tier(demo, "g2", "morphs")), 2, "add_tier()"),
  hcase("a tier it has", add_tier(demo, "gloss", "morphs"), error = "has a tier 'gloss' already"),
  hcase("no level", add_tier(demo, "g2"), error = "give the 'level'"),
  hcase("a level it lacks", add_tier(demo, "g2", "nowhere"), error = "has no level 'nowhere'"),
  hcase("a marker the format refuses", add_tier(demo, "a b", "morphs"), error = TRUE)
)

test_that("the ELAN writer and the file's bytes it keeps survive bad input", {
  check_hardening_table(cases_write_eaf)
  check_hardening_table(cases_add_tier)
  check_hardening_table(cases_read_bytes)
})

cases_read_eaf <- hardening_table("_read_eaf", .setup = xml_setup,
  hcase("valid bytes", length(re(eaf_bytes)$ann_id), value = 31L),
  hcase("valid file", length(re(demo_eaf)$tier_id), value = 10L),
  sweep_args("_read_eaf", alist(eaf_bytes)),
  hcase("not ELAN", re(flex_bytes), error = "root element is not <ANNOTATION_DOCUMENT>"),
  hcase("no bytes", re(raw()), error = "^_read_eaf\\(\\): the file is empty$"),
  hcase("entity bomb", re(laughs), error = "^_read_eaf\\(\\): line 1, column [0-9]+: "),
  hcase("deep nesting", re(eaf_of(strrep("<a>", 5000), strrep("</a>", 5000))), error = "nest deeper|Excessive depth"),
  hcase("truncated everywhere", { for (n in seq(1, length(eaf_bytes), by = 211)) try(re(eaf_bytes[1:n]), silent = TRUE); TRUE }, value = TRUE),
  hcase("annotation outside a tier", re(eaf_of('<ANNOTATION><REF_ANNOTATION ANNOTATION_ID="a" ANNOTATION_REF="b"/></ANNOTATION>'))$ann_tier, value = 0L),
  hcase("annotation without a value", re(eaf_of('<TIER TIER_ID="t"><ANNOTATION><REF_ANNOTATION ANNOTATION_ID="a"/></ANNOTATION></TIER>'))$ann_value, value = ""),
  hcase("two values", re(eaf_of('<TIER TIER_ID="t"><ANNOTATION><REF_ANNOTATION ANNOTATION_ID="a"><ANNOTATION_VALUE>x</ANNOTATION_VALUE><ANNOTATION_VALUE>y</ANNOTATION_VALUE></REF_ANNOTATION></ANNOTATION></TIER>'))$ann_value,
        value = "x"),
  hcase("time values out of range", re(eaf_of('<TIME_ORDER><TIME_SLOT TIME_SLOT_ID="a" TIME_VALUE="-1"/><TIME_SLOT TIME_SLOT_ID="b" TIME_VALUE="1e99"/><TIME_SLOT TIME_SLOT_ID="c" TIME_VALUE="99999999999"/><TIME_SLOT TIME_SLOT_ID="d" TIME_VALUE=" 12 "/></TIME_ORDER>'))$slot_value,
        value = c(NA, NA, NA, 12L)),
  hcase("many tiers", length(re(eaf_of(strrep('<TIER TIER_ID="t"/>', 20000)))$tier_id), value = 20000L),
  hcase("places of the elements for bytes", lengths(re(eaf_bytes)$positions[c("tier", "ann", "value", "type")]),
        value = c(tier = 40L, ann = 124L, value = 124L, type = 20L)),
  hcase("no places for a path", is.null(re(demo_eaf)$positions), value = TRUE),
  hcase("places in a file that does not scan", is.null(re(c(as.raw(c(0xff, 0xfe)), iconv(rawToChar(eaf_bytes[-(1:39)]), "UTF-8", "UTF-16LE", toRaw = TRUE)[[1]]))$positions),
        value = TRUE),
  hcase("places past comments, CDATA and quoted brackets", re(eaf_of('<!-- <TIER> --><TIER TIER_ID="a>b"><![CDATA[<TIER>]]><ANNOTATION><REF_ANNOTATION ANNOTATION_ID="x"><ANNOTATION_VALUE>v</ANNOTATION_VALUE></REF_ANNOTATION></ANNOTATION></TIER>'))$positions$value,
        value = c(120L, 138L, 139L, 158L)),
  hcase("an annotation inside a value", {
    r <- re(eaf_of('<TIER TIER_ID="t"><ANNOTATION><REF_ANNOTATION ANNOTATION_ID="a"><ANNOTATION_VALUE>x<REF_ANNOTATION ANNOTATION_ID="b"><ANNOTATION_VALUE>y</ANNOTATION_VALUE></REF_ANNOTATION>z</ANNOTATION_VALUE></REF_ANNOTATION></ANNOTATION></TIER>'))
    list(r$ann_value, r$ann_vindex)
  }, value = list(c("x", "y"), c(-1L, 1L))),
  hcase("white space and line breaks in values", re(eaf_of('<TIER TIER_ID="t"><ANNOTATION><REF_ANNOTATION ANNOTATION_ID="a"><ANNOTATION_VALUE>  a  b&#10;&#9; c d </ANNOTATION_VALUE></REF_ANNOTATION></ANNOTATION></TIER>'))$ann_value,
        value = "a  b c d"),
  hcase("a control character in a value", re(eaf_of('<TIER TIER_ID="t"><ANNOTATION><REF_ANNOTATION ANNOTATION_ID="a"><ANNOTATION_VALUE>a</ANNOTATION_VALUE></REF_ANNOTATION></ANNOTATION></TIER>')),
        error = "control character U\\+009B"),
  hcase("a control character in an attribute", re(eaf_of('<TIER TIER_ID="t&#127;"/>')), error = "the TIER_ID holds the control character U\\+007F"),
  hcase("time values marked when they are not whole milliseconds", re(eaf_of('<TIME_ORDER><TIME_SLOT TIME_SLOT_ID="a" TIME_VALUE="2150.5"/><TIME_SLOT TIME_SLOT_ID="b"/><TIME_SLOT TIME_SLOT_ID="c" TIME_VALUE=""/><TIME_SLOT TIME_SLOT_ID="d" TIME_VALUE="7"/></TIME_ORDER>'))$slot_bad,
        value = c(1L, 0L, 1L, 0L)),
  hcase("every media descriptor", re(eaf_of('<HEADER><MEDIA_DESCRIPTOR MEDIA_URL="a"/><MEDIA_DESCRIPTOR MEDIA_URL="b" TIME_ORIGIN="x"/></HEADER>'))[c("media_url", "media_origin")],
        value = list(media_url = c("a", "b"), media_origin = c(NA, "x")))
)

cases_eaf_functions <- hardening_table("read_eaf", .setup = xml_setup,
  hcase("valid", length(read_eaf(demo_eaf)), value = 3L),
  sweep_call(quote(read_eaf(demo_eaf)), 1, "read_eaf()"),
  sweep_call(quote(read_eaf(demo_eaf, top = "utt")), 2, "read_eaf()"),
  hcase("parent missing", read_eaf(eaf_file('<TIER TIER_ID="a" LINGUISTIC_TYPE_REF="t" PARENT_REF="b"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/>')),
        error = "names the parent tier 'b'"),
  hcase("parent cycle", read_eaf(eaf_file('<TIER TIER_ID="a" LINGUISTIC_TYPE_REF="t" PARENT_REF="b"/><TIER TIER_ID="b" LINGUISTIC_TYPE_REF="t" PARENT_REF="a"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/>')),
        error = "leads round in a cycle"),
  hcase("self parent", read_eaf(eaf_file('<TIER TIER_ID="a" LINGUISTIC_TYPE_REF="t" PARENT_REF="a"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/>')),
        error = "leads round in a cycle"),
  hcase("no tiers", read_eaf(eaf_file("")), error = "the file has no tiers"),
  hcase("tier without id", read_eaf(eaf_file('<TIER LINGUISTIC_TYPE_REF="t"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/>')), error = "has no TIER_ID"),
  hcase("annotation ref to nothing", read_eaf(eaf_file('<TIER TIER_ID="a" LINGUISTIC_TYPE_REF="t"/><TIER TIER_ID="b" LINGUISTIC_TYPE_REF="s" PARENT_REF="a"><ANNOTATION><REF_ANNOTATION ANNOTATION_ID="x" ANNOTATION_REF="nothing"/></ANNOTATION></TIER><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="s" CONSTRAINTS="Symbolic_Subdivision"/>')),
        error = "refers to annotation 'nothing'"),
  hcase("a PREVIOUS_ANNOTATION cycle", length(read_eaf(eaf_file(
    '<TIME_ORDER><TIME_SLOT TIME_SLOT_ID="s1" TIME_VALUE="0"/><TIME_SLOT TIME_SLOT_ID="s2" TIME_VALUE="9"/></TIME_ORDER>',
    '<TIER TIER_ID="a" LINGUISTIC_TYPE_REF="t"><ANNOTATION><ALIGNABLE_ANNOTATION ANNOTATION_ID="u" TIME_SLOT_REF1="s1" TIME_SLOT_REF2="s2"><ANNOTATION_VALUE>u</ANNOTATION_VALUE></ALIGNABLE_ANNOTATION></ANNOTATION></TIER>',
    '<TIER TIER_ID="b" LINGUISTIC_TYPE_REF="s" PARENT_REF="a"><ANNOTATION><REF_ANNOTATION ANNOTATION_ID="x" ANNOTATION_REF="u" PREVIOUS_ANNOTATION="y"/></ANNOTATION><ANNOTATION><REF_ANNOTATION ANNOTATION_ID="y" ANNOTATION_REF="u" PREVIOUS_ANNOTATION="x"/></ANNOTATION></TIER>',
    '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="s" CONSTRAINTS="Symbolic_Subdivision"/>'))$tiers$b), value = 2L),
  hcase("a subdivision chain that loops", length(read_eaf(eaf_file(
    '<TIME_ORDER><TIME_SLOT TIME_SLOT_ID="s1" TIME_VALUE="0"/><TIME_SLOT TIME_SLOT_ID="s2" TIME_VALUE="9"/><TIME_SLOT TIME_SLOT_ID="s3"/></TIME_ORDER>',
    '<TIER TIER_ID="a" LINGUISTIC_TYPE_REF="t"><ANNOTATION><ALIGNABLE_ANNOTATION ANNOTATION_ID="u" TIME_SLOT_REF1="s1" TIME_SLOT_REF2="s2"><ANNOTATION_VALUE>u</ANNOTATION_VALUE></ALIGNABLE_ANNOTATION></ANNOTATION></TIER>',
    '<TIER TIER_ID="b" LINGUISTIC_TYPE_REF="d" PARENT_REF="a"><ANNOTATION><ALIGNABLE_ANNOTATION ANNOTATION_ID="x" TIME_SLOT_REF1="s1" TIME_SLOT_REF2="s3"><ANNOTATION_VALUE>p</ANNOTATION_VALUE></ALIGNABLE_ANNOTATION></ANNOTATION><ANNOTATION><ALIGNABLE_ANNOTATION ANNOTATION_ID="y" TIME_SLOT_REF1="s3" TIME_SLOT_REF2="s1"><ANNOTATION_VALUE>q</ANNOTATION_VALUE></ALIGNABLE_ANNOTATION></ANNOTATION></TIER>',
    '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="d" CONSTRAINTS="Time_Subdivision"/>'))$tiers$b),
        value = 2L),
  hcase("top not top level", read_eaf(demo_eaf, top = "words"), error = "has no top-level tier 'words'"),
  hcase("a FIFO", read_eaf({ p <- file.path(tempdir(), "eaf-fifo"); if (!file.exists(p)) system2("mkfifo", p); p }), error = "not a regular file"),
  hcase("an empty file", read_eaf({ p <- file.path(tempdir(), "empty.eaf"); file.create(p); p }), error = "the file is empty")
)

test_that("the ELAN reader survives bad input", {
  check_hardening_table(cases_read_eaf)
  check_hardening_table(cases_eaf_functions)
})
