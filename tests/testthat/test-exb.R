# read_exb(): the glossed and the conversation layouts, the timeline and its
# times, the speakers and media, what is refused, the shared files counted
# by a walk of their own, the functions downstream, and the bad-input tables
# of the builder and the R function.

# EXMARaLDA fixtures written here: a timeline of n points (times where
# given), speakers, and tiers of events from point to point.
exb_setup <- quote({
  exb_ev <- function(s, e, v) paste0(sprintf('<event start="T%d" end="T%d">%s</event>', s, e, v), collapse = "")
  exb_tier <- function(id, spk, cat, type, events) {
    sprintf('<tier id="%s"%s category="%s" type="%s">%s</tier>', id, if (is.na(spk)) "" else sprintf(' speaker="%s"', spk), cat, type, events)
  }
  exb_text <- function(tiers, n = 10, times = seq(0, by = 0.5, length.out = n), speakers = c(SPK0 = "ANA", SPK1 = "BEN"),
                       files = "rec.wav") {
    tli <- paste0(sprintf('<tli id="T%d"%s/>', seq_len(n) - 1L, ifelse(is.na(times), "", sprintf(' time="%s"', times))), collapse = "\n")
    if (!n) tli <- ""
    spk <- paste0(sprintf('<speaker id="%s"><abbreviation>%s</abbreviation><sex value="f"/><languages-used><language lang="dmo"/></languages-used></speaker>',
                          names(speakers), speakers), collapse = "\n")
    paste(c('<?xml version="1.0" encoding="UTF-8"?>', "<basic-transcription>", "<head><meta-information><project-name>p</project-name>",
            sprintf('<referenced-file url="%s"/>', files), "</meta-information>", "<speakertable>", spk, "</speakertable></head>",
            "<basic-body><common-timeline>", tli, "</common-timeline>", tiers, "</basic-body>", "</basic-transcription>"), collapse = "\n")
  }
  # named by their content, so that a case run twice reads the same file
  exb_file <- function(...) {
    p <- tempfile(fileext = ".exb")
    writeBin(charToRaw(enc2utf8(exb_text(...))), p)
    named <- file.path(tempdir(), paste0("exb-", unname(tools::md5sum(p)), ".exb"))
    file.rename(p, named)
    named
  }
  # a speaker's glossed sentence of three words, T0 to T3
  glossed <- c(exb_tier("r0", "SPK0", "ref", "a", exb_ev(0, 3, "s.001")),
               exb_tier("t0", "SPK0", "tx", "t", exb_ev(0:2, 1:3, c("babiɁ ", "a ", "kelomi "))),
               exb_tier("m0", "SPK0", "mb", "a", exb_ev(0:2, 1:3, c("babi-Ɂ", "a", "kelo-mi"))),
               exb_tier("g0", "SPK0", "ge", "a", exb_ev(0:2, 1:3, c("dog-ERG", "ART", "see-PST"))),
               exb_tier("f0", "SPK0", "fe", "d", exb_ev(0, 3, "The dog saw it.")))
  demo_exb <- system.file("extdata", "demo.exb", package = "corvane")
  demo_exb_bytes <- readBin(demo_exb, "raw", file.size(demo_exb))
  exb_raw <- function(...) charToRaw(enc2utf8(exb_text(...)))
})
eval(exb_setup)

# The events of a file by tier, read by a walk of this test's own.
walk_exb <- function(path) {
  s <- paste(readLines(path, encoding = "UTF-8", warn = FALSE), collapse = "\n")
  tiers <- regmatches(s, gregexpr("(?s)<tier [^>]*>.*?</tier>", s, perl = TRUE))[[1]]
  id <- sub('(?s)^<tier [^>]*?\\bid="([^"]*)".*$', "\\1", tiers, perl = TRUE)
  out <- lapply(tiers, function(t) {
    ev <- regmatches(t, gregexpr("(?s)<event [^>]*?(/>|>.*?</event>)", t, perl = TRUE))[[1]]
    v <- ifelse(grepl("/>$", ev), "", sub("(?s)^<event [^>]*>(.*)</event>$", "\\1", ev, perl = TRUE))
    for (e in list(c("&lt;", "<"), c("&gt;", ">"), c("&quot;", "\""), c("&apos;", "'"), c("&amp;", "&"))) v <- gsub(e[1], e[2], v, fixed = TRUE)
    trimws(v)
  })
  names(out) <- id
  out
}

# Every value as its pieces: split at blanks and before joiners (the rule
# written another way than the reader's).
exb_pieces <- function(v) {
  v <- v[!is.na(v)]
  v <- gsub("([^-=[:space:]])([-=]+[^-=[:space:]])", "\\1 \\2", v, perl = TRUE)
  v <- gsub("([^-=[:space:]])([-=]+[^-=[:space:]])", "\\1 \\2", v, perl = TRUE)
  p <- as.character(unlist(strsplit(v, "[[:space:]]+")))
  sort(p[nzchar(p)])
}

test_that("a glossed EXMARaLDA file becomes a corpus: ref events as records, tx as words, mb and ge split into morphemes", {
  x <- read_exb(demo_exb)
  expect_identical(names(x$tiers), c("ref", "fe", "nt", "tx", "ps", "mb", "ge"))
  expect_identical(attr(x, "tier.ids"), c(ref = "TIE0, TIE6", fe = "TIE5, TIE11", nt = "TIE12", tx = "TIE1, TIE7", ps = "TIE4, TIE10",
                                          mb = "TIE2, TIE8", ge = "TIE3, TIE9"))
  expect_identical(x$tiers$ref, c("demo.001", "demo.002"))
  expect_identical(x$tiers$tx, c("Nadu", "kelomi", "sapa.", "Mana", "kelomi."))
  expect_identical(x$tiers$mb, c("nadu", "kelo", "-mi", "sapa", "mana", "kelo", "-mi"))
  expect_identical(x$tiers$ge, c("woman", "see", "-PST", "fish", "moon", "rise", "-PST"))
  expect_identical(x$tiers$nt, c(NA, "said quietly"))
  expect_identical(x$tok.table$tx, c(1L, 2L, 2L, 3L, 4L, 5L, 5L))
  log <- parse_log(x)
  expect_identical(log$alignment, c("exb", "exb"))
  expect_identical(log$speaker, c("ANA", "BEN"))
  expect_identical(log$tier, c("TIE0", "TIE6"))
  expect_equal(log$start, c(0, 2.3))
  expect_equal(log$end, c(2.1, 4))
  # timeline points without a time: NA
  expect_equal(attr(x, "unit.columns")$tx, data.frame(start = c(0, NA, NA, 2.3, NA), end = c(NA, NA, 2.1, NA, 4)))
  expect_identical(names(attr(x, "unit.columns")), "tx")
  expect_identical(attr(x, "format.descriptor")$roles,
                   c(translation = "fe", comment = "nt", words = "tx", pos = "ps", morphemes = "mb", glosses = "ge"))
  expect_identical(attr(x, "media"), data.frame(url = "demo.wav", relative_url = NA_character_, mime_type = "audio/x-wav", time_origin = 0,
                                                file = demo_exb))
  expect_identical(log$media, c(1L, 1L))
  expect_identical(attr(x, "speakers")$abbreviation, c("ANA", "BEN"))
  expect_identical(nrow(as.data.frame(query_corpus(x, '@mb{$ge == "-PST"}'))), 2L)
  expect_identical(length(read_exb(demo_exb, speakers = "BEN")), 1L)
  expect_identical(read_exb(demo_exb, speakers = "SPK0")$tiers$ref, "demo.001")
})

test_that("morphemes split at joiners as the Toolbox importer keeps them; pieces past the morphemes are kept and named", {
  x <- read_exb(exb_file(glossed))
  expect_identical(x$tiers$mb, c("babi", "-Ɂ", "a", "kelo", "-mi"))
  expect_identical(x$tiers$ge, c("dog", "-ERG", "ART", "see", "-PST"))
  expect_identical(exb_split_cases <- corvane:::exb_split(c("a=b-c", "-mi", "ma-", "a--b", "a b-c", "a.b-C.D")),
                   list(c("a", "=b", "-c"), "-mi", "ma-", c("a", "--b"), c("a", "b", "-c"), c("a.b", "-C.D")))
  # a gloss of more pieces than the word's morphemes; a word with glosses
  # but no mb: its morphemes from the glosses
  t2 <- glossed
  t2[4] <- exb_tier("g0", "SPK0", "ge", "a", exb_ev(0:2, 1:3, c("dog-ERG-PL", "ART", "see-PST")))
  t2[3] <- exb_tier("m0", "SPK0", "mb", "a", exb_ev(c(0, 2), c(1, 3), c("babi-Ɂ", "kelo-mi")))
  expect_warning(x <- read_exb(exb_file(t2)), "1 word split into more pieces on a morpheme tier than its morphemes .*tier 'g0'",
                 class = "corvane_warning_exb_morphemes")
  expect_identical(x$tiers$ge, c("dog", "-ERG -PL", "ART", "see", "-PST"))
  expect_identical(x$tiers$mb, c("babi", "-Ɂ", NA, "kelo", "-mi"))
})

test_that("records come from ref, else a sentence tier; other tiers are per-record values; nothing is left out", {
  # no ref: the ts events are the records, and their text a tier
  t2 <- c(exb_tier("s0", "SPK0", "ts", "t", exb_ev(0, 3, "Babi a kelomi.")), glossed[-1])
  x <- read_exb(exb_file(t2))
  expect_identical(x$tiers$ts, "Babi a kelomi.")
  expect_match(x$tiers$ref, "^exb-[0-9a-f]+\\.1$")
  # a tier of another speaker, one with events over several words, and a
  # note between the records: kept, named in one warning
  t3 <- c(glossed, exb_tier("r1", "SPK0", "ref", "a", ""), exb_tier("o1", "SPK1", "ts", "d", exb_ev(0, 3, "yes")),
          exb_tier("w2", "SPK0", "SyF", "a", exb_ev(c(0, 1), c(1, 3), c("S", "v:pred"))),
          exb_tier("n9", NA, "nn", "d", exb_ev(4, 5, "cough")))
  expect_warning(x <- read_exb(exb_file(t3)), "tiers 'o1', 'w2', 'n9' have no role .* 1 event lies in no record and is a record of its own",
                 class = "corvane_warning_exb_tier")
  expect_identical(length(x), 2L)
  expect_identical(x$tiers$ts, c("yes", NA))
  expect_identical(x$tiers$SyF, c("S v:pred", NA))
  expect_identical(x$tiers$nn, c(NA, "cough"))
  expect_identical(parse_log(x)$speaker, c("ANA", NA))
  # an empty tier is a per-record tier of NA; empty events are no tokens
  t4 <- c(glossed, exb_tier("e1", "SPK0", "nt", "d", ""), exb_tier("e2", "SPK0", "ps", "a", exb_ev(0:2, 1:3, c("n", "", " "))))
  x <- read_exb(exb_file(t4))
  expect_identical(x$tiers$nt, NA_character_)
  expect_identical(x$tiers$ps, c("n", NA, NA))
})

test_that("a conversation transcript gives a record per transcription event, its words split at blanks", {
  tiers <- c(exb_tier("a", "SPK0", "v", "t", exb_ev(c(1, 3), c(2, 4), c("Well, I think ", "so. "))),
             exb_tier("b", "SPK1", "v", "t", exb_ev(2, 3, "Yes? ")),
             exb_tier("c", "SPK1", "nv", "d", exb_ev(2, 3, "nods")),
             exb_tier("d", NA, "nn", "d", exb_ev(0, 1, "((1.2s))")))
  expect_warning(x <- read_exb(exb_file(tiers)), "tier 'd' has no role.*1 event lies in no record", class = "corvane_warning_exb_tier")
  expect_identical(x$tiers$v, c(NA, "Well, I think", "Yes?", "so."))
  expect_identical(x$tiers$nv, c(NA, NA, "nods", NA))
  expect_identical(x$tiers$nn, c("((1.2s))", NA, NA, NA))
  expect_identical(x$tiers$words, c("Well,", "I", "think", "Yes?", "so."))
  expect_identical(parse_log(x)$speaker, c(NA, "ANA", "BEN", "ANA"))
  expect_equal(parse_log(x)$start, c(0, 0.5, 1, 1.5))
  expect_identical(attr(x, "tier.ids")[["words"]], "a, b")
  expect_identical(attr(x, "format.descriptor")$roles, c(words = "words"))
})

test_that("a timeline or tiers that do not hold together are classed errors naming the file and the line", {
  cases <- list(
    list(exb_tier("t", "SPK0", "tx", "t", exb_ev(0, 99, "a")), "an event lies at the timeline point 'T99', which the timeline does not have \\(line [0-9]+\\)"),
    list(exb_tier("t", "SPK0", "tx", "t", exb_ev(3, 1, "a")), "an event ends at the timeline point 'T1', which is not after its start 'T3' on the timeline"),
    list(exb_tier("t", "SPK0", "tx", "t", exb_ev(c(0, 1), c(2, 3), c("a", "b"))), "the events at lines [0-9]+ and [0-9]+ of tier 't' overlap"),
    list(c(exb_tier("t", "SPK0", "tx", "t", ""), exb_tier("t", "SPK0", "mb", "a", "")), "the tier id 't' is used twice"),
    list(exb_tier("t", "SPK9", "tx", "t", ""), "tier 't' \\(line [0-9]+\\) names the speaker 'SPK9'"),
    list('<tier id="t" speaker="SPK0" category="tx" type="t"><event end="T1">a</event></tier>', "lacks its start or end")
  )
  for (cs in cases) {
    f <- exb_file(cs[[1]])
    e <- expect_error(read_exb(f), class = "corvane_error_exb")
    expect_s3_class(e, "corvane_error_file")
    expect_match(conditionMessage(e), paste0("^read_exb\\(\\): '", f, "': "))
    expect_match(conditionMessage(e), cs[[2]])
  }
  odd <- sub('time="0.5"', 'time="soon"', exb_text(glossed))
  f <- tempfile(fileext = ".exb")
  writeLines(odd, f)
  expect_error(read_exb(f), "the timeline point has the time 'soon', which is not a number of seconds \\(line [0-9]+\\)",
               class = "corvane_error_exb")
  twice <- sub('<tli id="T2"', '<tli id="T1"', exb_text(glossed))
  writeLines(twice, f)
  expect_error(read_exb(f), "the timeline point 'T1' is defined twice \\(line [0-9]+\\)", class = "corvane_error_exb")
  expect_error(read_exb(demo_exb, speakers = "ZED"), "has no speaker 'ZED'; its speakers are 'SPK0' \\(ANA\\), 'SPK1' \\(BEN\\)",
               class = "corvane_error_argument")
  expect_error(read_exb(system.file("extdata", "demo-elan.eaf", package = "corvane")), "root element is not <basic-transcription>",
               class = "corvane_error_xml")
  e <- expect_error(read_exb(exb_file("<tier")), class = "corvane_error_xml")
  expect_false(is.na(e$line))
  expect_warning(read_exb(exb_file(c(glossed, '<event start="T0" end="T1">x</event>'))), "1 element lies inside an event or an event outside any tier",
                 class = "corvane_warning_stray_element")
  # several files give one corpus, the media joined
  both <- read_exb(c(demo_exb, demo_exb))
  expect_identical(parse_log(both)$media, c(1L, 1L, 2L, 2L))
  expect_identical(nrow(attr(both, "unit.columns")$tx), 10L)
})

test_that("every non-empty event of the shared EXMARaLDA files reaches the corpus", {
  skip_under_valgrind()
  for (name in c("KES-PED_080718_Dialog_conv.exb", "HardTalk.exb")) {
    f <- real_corpus("exb", name)
    x <- suppressWarnings(read_exb(f))
    walk <- walk_exb(f)
    ids <- attr(x, "tier.ids")
    for (t in names(ids)) {
      file_tiers <- strsplit(ids[[t]], ", ", fixed = TRUE)[[1]]
      events <- unlist(walk[file_tiers], use.names = FALSE)
      if (t == "words") next  # the words of a conversation are split from its transcription
      expect_identical(exb_pieces(x$tiers[[t]]), exb_pieces(events), info = paste(name, t))
    }
    # no tier of the file is left out
    expect_setequal(unlist(strsplit(ids, ", ", fixed = TRUE)), names(walk))
    expect_false(anyNA(parse_log(x)$start))
  }
  kes <- suppressWarnings(read_exb(real_corpus("exb", "KES-PED_080718_Dialog_conv.exb")))
  walk <- walk_exb(real_corpus("exb", "KES-PED_080718_Dialog_conv.exb"))
  expect_identical(kes$tiers$ref, walk$ref)
  expect_identical(kes$tiers$tx, walk$tx[nzchar(walk$tx)])
  expect_identical(kes$tiers$mb[1:4], c("talu", "küði͡a", "-tu", "-dʼa"))
  expect_identical(kes$tiers$ge[1:4], c("tomorrow", "get.up", "-NMLZIPF", "-ALL"))
  expect_identical(unique(parse_log(kes)$speaker), "KES")
  expect_identical(attr(kes, "media")$url, c("KES-PED_080718_Dialog_conv.wav", "KES-PED_080718_Dialog_conv.mp3"))
  hard <- suppressWarnings(read_exb(real_corpus("exb", "HardTalk.exb")))
  walk <- walk_exb(real_corpus("exb", "HardTalk.exb"))
  expect_identical(sum(!is.na(hard$tiers$v)), sum(nzchar(c(walk$TIE0, walk$TIE1))))
  expect_identical(parse_log(hard)$media, rep(2L, length(hard)))
  expect_identical(attr(hard, "media")$mime_type[2], "audio/x-wav")
})

test_that("every function downstream works on an EXMARaLDA corpus", {
  for (x in list(read_exb(demo_exb), suppressWarnings(read_exb(exb_file(c(exb_tier("a", "SPK0", "v", "t", exb_ev(1, 2, "Well, yes. "))))))) ) {
    expect_output(print(x))
    expect_match(format(summary(x)), "ok: ", all = FALSE)
    for (lv in c("record", names(x$tok.table)[-1])) expect_gt(nrow(as.data.frame(x, level = lv)), 0L)
    w <- names(x$tok.table)[2]
    hits <- query_corpus(x, sprintf('@%s{$%s == "%s"}', w, w, x$tiers[[w]][1]))
    expect_identical(nrow(concordance(hits)), 1L)
    for (fmt in c("text", "latex", "markdown", "html")) expect_true(length(gloss_example(x, 1, format = fmt)) > 0L)
    dir <- tempfile("cldf-")
    suppressWarnings(write_cldf(x, dir, language = "demo1234"))
    back <- read_cldf(dir)
    if (length(x$tok.table) == 3L) expect_identical(back$tiers$mb, x$tiers$mb) else expect_identical(back$tiers$tx, x$tiers[[w]])
    out <- tempfile(fileext = ".txt")
    write_toolbox(x, out, blanks = "_")
    fmt <- attr(x, "format.descriptor")
    y <- read_toolbox(out, toolbox_format(fmt$markers, levels = fmt$levels))
    expect_identical(unique(parse_log(y)$status), "ok")
    expect_identical(y$tiers[[w]], x$tiers[[w]])
    page <- view_corpus(x, file = tempfile(fileext = ".html"), open = FALSE)
    expect_true(all(file.exists(page)))
  }
  x <- read_exb(demo_exb)
  expect_match(gloss_example(x, 1, format = "text"), "kelo-mi")
  expect_identical(length(c(x, x[2])), 3L)
})

test_that("the record column media follows the records", {
  x <- read_exb(demo_exb)
  expect_identical(parse_log(x[2])$media, 1L)
  expect_identical(nrow(media_of(x)), 2L)
})

cases_read_exb <- hardening_table("_read_exb", .setup = exb_setup,
  hcase("valid bytes", length(ep("_read_exb", demo_exb_bytes)$event_text), value = 25L),
  hcase("valid file", ep("_read_exb", demo_exb)$speaker_abbreviation, value = c("ANA", "BEN")),
  sweep_args("_read_exb", alist(demo_exb_bytes)),
  hcase("two paths", ep("_read_exb", c(demo_exb, demo_exb)), error = "raw vector or one file path"),
  hcase("a directory", ep("_read_exb", tempdir()), error = "not a regular file"),
  hcase("no bytes", ep("_read_exb", raw()), error = "^_read_exb\\(\\): the file is empty$"),
  hcase("not EXMARaLDA", ep("_read_exb", charToRaw("<lift/>")), error = "root element is not <basic-transcription>"),
  hcase("entity bomb", ep("_read_exb", charToRaw(paste0('<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaa">]><basic-transcription>&a;</basic-transcription>'))),
        error = "^_read_exb\\(\\): line [0-9]+, column [0-9]+: "),
  hcase("deep nesting", ep("_read_exb", charToRaw(paste0("<basic-transcription>", strrep("<a>", 5000), strrep("</a>", 5000), "</basic-transcription>"))),
        error = "nest deeper|Excessive depth"),
  hcase("truncated everywhere", { for (n in seq(1, length(demo_exb_bytes), by = 97)) try(ep("_read_exb", demo_exb_bytes[1:n]), silent = TRUE); TRUE },
        value = TRUE),
  hcase("an event outside a tier", ep("_read_exb", exb_raw('<event start="T0" end="T1">x</event>'))$stray, value = 1L),
  hcase("markup inside an event", ep("_read_exb", exb_raw(exb_tier("t", "SPK0", "tx", "t", '<event start="T0" end="T1">a<b>c</b>d</event>')))$event_text,
        value = "ad"),
  hcase("an event without points", ep("_read_exb", exb_raw(exb_tier("t", "SPK0", "tx", "t", "<event>a</event>")))$event_start, value = NA_integer_),
  hcase("times as seconds", ep("_read_exb", exb_raw("", n = 4, times = c("0", " 1.5 ", NA, "2e1")))$tli_time, value = c(0, 1.5, NA, 20)),
  hcase("a time that is not one", ep("_read_exb", exb_raw("", n = 3, times = c("0", "0x10", "inf")))$problem,
        value = "the timeline point has the time '0x10', which is not a number of seconds"),
  hcase("a point without an id", ep("_read_exb", charToRaw('<basic-transcription><tli time="1"/></basic-transcription>'))$problem,
        value = "a timeline point without an id"),
  hcase("a long point id in a message", nchar(ep("_read_exb", exb_raw(exb_tier("t", "SPK0", "tx", "t", sprintf('<event start="T0" end="%s">a</event>', strrep("x", 5000)))))$problem),
        value = 275L),
  hcase("blanks trimmed, not inside", ep("_read_exb", exb_raw(exb_tier("t", "SPK0", "tx", "t", exb_ev(0, 1, " \n a  b\t "))))$event_text, value = "a  b"),
  hcase("events at their places on the timeline", {
    r <- ep("_read_exb", exb_raw(exb_tier("t", "SPK0", "tx", "t", exb_ev(c(0, 1, 5), c(1, 2, 9), c("a", "b", "c")))))
    c(r$event_start, r$event_end)
  }, value = c(1L, 2L, 6L, 2L, 3L, 10L)),
  hcase("an event at a point the timeline lacks", ep("_read_exb", exb_raw(exb_tier("t", "SPK0", "tx", "t", exb_ev(c(0, 1), c(1, 99), c("a", "b"))), n = 2))[c("event_end", "problem")],
        value = list(event_end = c(2L, 0L), problem = "an event lies at the timeline point 'T99', which the timeline does not have")),
  hcase("points defined after the events", ep("_read_exb", charToRaw(paste0('<basic-transcription><tier id="t"><event start="A" end="B">x</event></tier>',
                                                                              '<tli id="B"/><tli id="A"/></basic-transcription>')))$event_start,
        value = 2L),
  hcase("a speaker inside a speaker", ep("_read_exb", charToRaw(paste0('<basic-transcription><speaker id="A"><languages-used><speaker id="B"/>',
                                                                        '<language lang="x"/></languages-used></speaker></basic-transcription>')))[c("speaker_id", "speaker_languages", "stray")],
        value = list(speaker_id = "A", speaker_languages = "x", stray = 1L)),
  hcase("a speaker without abbreviation", ep("_read_exb", charToRaw('<basic-transcription><speaker id="S"/></basic-transcription>'))$speaker_abbreviation,
        value = NA_character_),
  hcase("many events", length(ep("_read_exb", exb_raw(exb_tier("t", "SPK0", "tx", "t", exb_ev(0:99999, 1:100000, "w")), n = 100001))$event_tier),
        value = 100000L, heavy = TRUE),
  hcase("long point ids", ep("_read_exb", exb_raw(exb_tier("t", "SPK0", "tx", "t", sprintf('<event start="%s" end="%s">a</event>',
                                                                                           strrep("T", 1e5), strrep("U", 1e5)))))$event_start,
        value = 0L)
)

cases_read_exb_function <- hardening_table("read_exb", .setup = exb_setup,
  hcase("valid", length(read_exb(demo_exb)), value = 2L),
  sweep_call(quote(read_exb(demo_exb)), 1, "read_exb()"),
  sweep_call(quote(read_exb(demo_exb, speakers = "ANA")), 2, "read_exb()"),
  hcase("a FIFO", {
    p <- file.path(tempdir(), "fifo.exb")
    if (!file.exists(p)) system2("mkfifo", p)
    read_exb(p)
  }, error = "^read_exb\\(\\): '.*' is a named pipe \\(FIFO\\), not a regular file"),
  hcase("no tiers", length(read_exb(exb_file(character()))), value = 0L),
  hcase("no timeline times", parse_log(read_exb(exb_file(glossed, times = rep(NA, 10)))$start, value = NA_real_),
  hcase("a tier without category", names(read_exb(exb_file(c(glossed, '<tier id="x" speaker="SPK0" type="a"></tier>')))$tiers)[4], value = "x"),
  hcase("many tiers", length(read_exb(exb_file(c(glossed, vapply(1:300, function(i) exb_tier(paste0("n", i), "SPK0", paste0("c", i), "a", ""), "")))))$tiers),
        value = 306L),
  hcase("control characters", read_exb(exb_file(exb_tier("t", "SPK0", "tx", "t", exb_ev(0, 1, "a&#1;b")))), error = "^read_exb\\(\\): '.*' line [0-9]+")
)

test_that("the EXMARaLDA builder and read_exb() survive bad input", {
  for (tab in list(cases_read_exb, cases_read_exb_function)) check_hardening_table(tab)
})
