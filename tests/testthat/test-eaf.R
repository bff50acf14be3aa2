# read_eaf(): the package's small ELAN file, the shared files counted by a
# walk of their own, bad input (the bad-input tables of _read_eaf and
# read_eaf()), and the functions downstream.

demo_eaf <- function() system.file("extdata", "demo-elan.eaf", package = "corvane")

eaf_doc <- function(tiers, slots = '<TIME_SLOT TIME_SLOT_ID="ts1" TIME_VALUE="0"/><TIME_SLOT TIME_SLOT_ID="ts2" TIME_VALUE="1000"/>',
                    types = c('<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="u" TIME_ALIGNABLE="true"/>',
                              '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="w" CONSTRAINTS="Symbolic_Subdivision" TIME_ALIGNABLE="false"/>',
                              '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="a" CONSTRAINTS="Symbolic_Association" TIME_ALIGNABLE="false"/>')) {
  path <- tempfile(fileext = ".eaf")
  writeLines(c('<?xml version="1.0" encoding="UTF-8"?>', '<ANNOTATION_DOCUMENT FORMAT="3.0" VERSION="3.0">',
               '<HEADER TIME_UNITS="milliseconds"/>', paste0("<TIME_ORDER>", slots, "</TIME_ORDER>"), tiers, types,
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

tier <- function(id, type, parent = NULL, ...) {
  paste0(sprintf('<TIER TIER_ID="%s" LINGUISTIC_TYPE_REF="%s"%s>', id, type, if (is.null(parent)) "" else sprintf(' PARENT_REF="%s"', parent)),
         paste0(c(...), collapse = ""), "</TIER>")
}

test_that("an ELAN file becomes a corpus: its hierarchy as levels, its order, its times", {
  x <- read_eaf(demo_eaf())
  # the translation before the top tier's own text, so that it is the
  # record level's first tier
  expect_identical(names(x$tiers), c("ref", "free", "utt", "words", "morphs", "gloss"))
  expect_identical(attr(x, "tier.ids"), c(free = "free, free-B", utt = "utt, utt-B", words = "words, words-B",
                                          morphs = "morphs, morphs-B", gloss = "gloss, gloss-B"))
  # two speakers, ordered by start
  log <- parse_log(x)
  expect_identical(log$participant, c("Ana", "Ben", "Ana"))
  expect_identical(log$tier, c("utt", "utt-B", "utt"))
  expect_equal(log$start, c(0, 2300, 4100) / 1000 + 0.5)
  expect_equal(log$end, c(2150, 4030, 6000) / 1000 + 0.5)
  expect_identical(unique(log$alignment), "elan")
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
  expect_identical(length(read_eaf(demo_eaf(), top = "utt-B")), 1L)
  # an annotation no parent annotation holds is counted, not placed elsewhere
  f <- eaf_doc(c(u, tier("w", "w", "u", refann("b", "a1", "y")), tier("v", "w", "u")), types = c(
    '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="u" TIME_ALIGNABLE="true"/>',
    '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="w" CONSTRAINTS="Symbolic_Subdivision" TIME_ALIGNABLE="false"/>'))
  expect_warning(read_eaf(f), "tier 'v' subdivides a level that another tier subdivides already", class = "corvane_warning_eaf_tier")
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
    for (t in names(ids)) {
      got <- x$tiers[[t]]
      expect_identical(sort(got[!is.na(got)]), sort(walk$value[walk$tier == ids[[t]]]), info = paste(basename(f), t))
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
  hcase("many tiers", length(re(eaf_of(strrep('<TIER TIER_ID="t"/>', 20000)))$tier_id), value = 20000L)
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
  hcase("top not top level", read_eaf(demo_eaf, top = "words"), error = "has no top-level tier 'words'")
)

test_that("the ELAN reader survives bad input", {
  check_hardening_table(cases_read_eaf)
  check_hardening_table(cases_eaf_functions)
})
