# read_flextext(): the package's small export, the shared real exports
# counted by a walk of their own, bad input (the bad-input tables of
# _read_flextext and read_flextext()), and every downstream function on a
# FLEx corpus.

demo_flex <- function() system.file("extdata", "demo-flex.flextext", package = "corvane")

demo_lift <- function() system.file("extdata", "demo-flex.lift", package = "corvane")

write_xml <- function(text, ext = ".flextext") {
  path <- tempfile(fileext = ext)
  writeBin(charToRaw(enc2utf8(text)), path)
  path
}

# A FLEx export from a template: phrases given as lists of words, a word as
# "form" (no morphemes), "form=m1+m2" (morphs, glossed "G:m") or ".!" for
# punctuation.
flex_doc <- function(phrases, extra_phrase = "") {
  word <- function(w) {
    if (grepl("^[[:punct:]]+$", w)) return(sprintf('<word><item type="punct" lang="v">%s</item></word>', w))
    parts <- strsplit(w, "=", fixed = TRUE)[[1]]
    morphs <- if (length(parts) > 1L) {
      ms <- strsplit(parts[2], "+", fixed = TRUE)[[1]]
      paste0("<morphemes>", paste0(sprintf('<morph type="stem"><item type="txt" lang="v">%s</item><item type="gls" lang="en">G:%s</item></morph>', ms, ms), collapse = ""), "</morphemes>")
    } else ""
    sprintf('<word><item type="txt" lang="v">%s</item>%s</word>', parts[1], morphs)
  }
  body <- vapply(seq_along(phrases), function(i) {
    sprintf('<phrase><item type="segnum" lang="en">%d</item><words>%s</words><item type="gls" lang="en">T%d</item></phrase>',
            i, paste(vapply(phrases[[i]], word, ""), collapse = ""), i)
  }, "")
  sprintf('<?xml version="1.0"?>\n<document><interlinear-text><item type="title" lang="en">t</item><paragraphs><paragraph><phrases>\n%s%s\n</phrases></paragraph></paragraphs></interlinear-text></document>\n',
          paste(body, collapse = "\n"), extra_phrase)
}

test_that("a FLEx export becomes a corpus: tiers by Toolbox's names, nothing shifted, languages apart", {
  x <- read_flextext(demo_flex())
  expect_s3_class(x, "language.corpus")
  expect_identical(length(x), 3L)
  expect_identical(names(x$tiers), c("ref", "tx", "wg", "pos", "mb", "ge", "ge_es", "ps", "cf", "mtype", "ft", "ft_es", "nt"))
  expect_identical(x$tiers$ref, c("1", "2", "1"))
  expect_identical(x$tiers$tx, c("Nadu", "kelomi", "sapa", ".", "Ténu", "wa", "ilo", "!", "Mana", "kelomi", "?"))
  expect_identical(x$tiers$mb, c("nadu", "kelo", "-mi", "sapa", "tenu", "wa", "mana", "kelo", "-mi"))
  # 'wa' has no Spanish gloss: NA at its place, the next gloss where it belongs
  expect_identical(x$tiers$ge_es, c("mujer", "ver", "PSD", "pez", "niño", NA, "luna", "salir", "PSD"))
  expect_identical(x$tiers$ft_es[3], "¿Salió la luna?")
  expect_identical(attr(x, "unit.columns")$tx$punct, c(FALSE, FALSE, FALSE, TRUE, FALSE, FALSE, FALSE, TRUE, FALSE, FALSE, TRUE))
  expect_identical(attr(x, "tier.languages")[c("tx", "ge", "ge_es", "ft_es")], c(tx = "nad", ge = "en", ge_es = "es", ft_es = "es"))
  # words without morphemes: no morpheme rows, no morpheme shifted onto them
  words <- as.data.frame(x, level = "tx")
  expect_identical(words$punct, attr(x, "unit.columns")$tx$punct)
  mb <- as.data.frame(x, level = "mb")
  expect_identical(mb$tx[mb$mb == "wa"], "wa")
  expect_false(any(c("ilo", ".", "!", "?") %in% mb$tx))
  log <- parse_log(x)
  expect_identical(unique(log$status), "ok")
  expect_identical(unique(log$alignment), "flex")
  expect_identical(log$text, c("The fish", "The fish", "The moon"))
  expect_equal(log$start, c(0, 2.15, NA))
  expect_equal(log$end, c(2.15, 4.03, NA))
  expect_identical(log$speaker, c("Ana", "Ben", NA))
  expect_identical(log$line, c(8L, 67L, 122L))
  rec <- as.data.frame(x, level = "record")
  expect_identical(rec$speaker, log$speaker)
  expect_match(format(summary(x)), "ok: 3 \\(aligned in FLEx: 3\\)", all = FALSE)
  expect_match(format(x), "aligned in FLEx", all = FALSE)
  expect_identical(attr(x, "texts")$title_en, c("The fish", "The moon"))

  # analysis languages in the order asked for
  es <- read_flextext(demo_flex(), languages = c("es", "en"))
  expect_identical(es$tiers$ge, x$tiers$ge_es)
  expect_identical(es$tiers$ge_en, x$tiers$ge)
  expect_error(read_flextext(demo_flex(), languages = "fr"), "has no language 'fr'; its languages are 'nad', 'en', 'es'",
               class = "corvane_error_language")
})

test_that("selecting, combining and checking keep the punctuation flags with their words", {
  x <- read_flextext(demo_flex())
  expect_identical(attr(x[2], "unit.columns")$tx$punct, c(FALSE, FALSE, FALSE, TRUE))
  xx <- c(x, x[3])
  expect_identical(attr(xx, "unit.columns")$tx$punct, c(attr(x, "unit.columns")$tx$punct, FALSE, FALSE, TRUE))
  expect_identical(xx$tiers$ge_es[10:12], c("luna", "salir", "PSD"))
  bad <- x
  attr(bad, "unit.columns") <- list(tx = data.frame(punct = TRUE))
  expect_error(summary(bad), "unit columns of 'tx' must be a data frame with one row per token of 'tx'", class = "corvane_error_corpus")
  # joined with a Toolbox corpus: its words are not known to be punctuation
  tb <- read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"))
  both <- c(x, tb)
  expect_identical(length(attr(both, "unit.columns")$tx$punct), length(both$tiers$tx))
  expect_true(all(is.na(attr(both, "unit.columns")$tx$punct[-(1:11)])))
})

test_that("the older layout, phrases without words and items in a second language", {
  old <- write_xml(paste0('<?xml version="1.0"?><document><interlinear-text><item type="title" lang="en">old</item><paragraphs><paragraph><phrases>',
                          '<word><item type="segnum" lang="en">1</item><words>',
                          '<word><item type="txt" lang="v">ab</item><morphemes><morph type="stem"><item type="txt" lang="v">a</item><item type="gls" lang="en">A</item><item type="gls" lang="v">a-v</item></morph>',
                          '<morph type="suffix"><item type="txt" lang="v">-b</item></morph></morphemes></word>',
                          '<word><item type="punct" lang="v">,</item></word></words><item type="gls" lang="en">free</item><item type="gls" lang="tpi">pri</item></word>',
                          '</phrases></paragraph></paragraphs></interlinear-text></document>'), ".xml")
  x <- read_flextext(old)
  expect_identical(x$tiers$tx, c("ab", ","))
  expect_identical(x$tiers$mb, c("a", "-b"))
  # a morph without a gloss: NA, never the next gloss
  expect_identical(x$tiers$ge, c("A", NA))
  # a gloss tagged with the vernacular language: kept under its suffix
  expect_identical(x$tiers$ge_v, c("a-v", NA))
  expect_identical(x$tiers$ft_tpi, "pri")
  expect_identical(attr(x, "unit.columns")$tx$punct, c(FALSE, TRUE))

  empty <- write_xml(flex_doc(list(c("a=a"), character(), c("b"))))
  expect_warning(y <- read_flextext(empty), "1 phrase without words \\(first: '.*' line 4\\) kept as records without tokens",
                 class = "corvane_warning_empty_phrase")
  expect_identical(length(y), 3L)
  expect_identical(y$tiers$ft, c("T1", "T2", "T3"))
  expect_identical(y$tok.table$record, c(1L, 3L))
})

test_that("bad input is a classed error naming the file, line and column", {
  deep <- paste0('<?xml version="1.0"?><document>', strrep("<a>", 150), strrep("</a>", 150), "</document>")
  laughs <- paste0('<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">',
                   '<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]><document>&d;&d;&d;</document>')
  cases <- list(
    list("not XML", "\\ref 1\n\\tx a\n", "': the file is not XML but a Toolbox file .*: read it with read_toolbox\\(\\)$"),
    list("truncated", substr(flex_doc(list("a=a")), 1, 200), "line 3, column [0-9]+: .*"),
    list("no interlinear text", '<?xml version="1.0"?><document><x/></document>', "no <interlinear-text> element"),
    list("entities", laughs, "line 1, column [0-9]+: (the document has a document type declaration|Detected an entity reference loop)"),
    list("undefined entity", '<?xml version="1.0"?><document>&lol;</document>', "line 1, column [0-9]+: Entity 'lol' not defined"),
    list("nesting", deep, "elements nest deeper than 100 levels"),
    list("empty file", "", "': the file is empty$")
  )
  for (case in cases) {
    path <- write_xml(case[[2]])
    err <- expect_error(read_flextext(path), class = "corvane_error_xml", info = case[[1]])
    expect_match(conditionMessage(err), paste0("^read_flextext\\(\\): '", path, "'"), info = case[[1]])
    expect_match(conditionMessage(err), case[[3]], info = case[[1]])
  }
  err <- expect_error(read_flextext(write_xml("<document>\n  <interlinear-text>\n    <item>x</itm>\n")), class = "corvane_error_xml")
  expect_identical(c(err$line, err$column), c(3L, 18L))
  expect_error(read_flextext(tempfile()), "cannot find the FLEx export file", class = "corvane_error_file")
  expect_error(read_flextext(demo_flex(), languages = NA), "'languages' must be NULL or language codes", class = "corvane_error_argument")
  expect_error(read_lift(demo_flex()), "root element is not <lift>", class = "corvane_error_xml")
})

test_that("every function downstream works on a FLEx corpus", {
  x <- read_flextext(demo_flex())
  hits <- query_corpus(x, '@tx{$tx == "kelomi"}')
  expect_identical(nrow(as.data.frame(hits)), 2L)
  expect_identical(nrow(as.data.frame(query_corpus(x, '@mb{$ge_es == "PSD"}'))), 2L)
  text <- gloss_example(hits, format = "text")
  expect_match(text[1], "kelo-mi")
  expect_match(paste(gloss_example(x, 1, format = "latex"), collapse = "\n"), "woman see-\\\\textsc\\{pst\\} fish")
  dir <- tempfile()
  write_cldf(x, dir, language = "demo1234")
  ex <- utils::read.csv(file.path(dir, "examples.csv"), stringsAsFactors = FALSE)
  expect_identical(ex$Translated_Text, x$tiers$ft)
  expect_identical(anyDuplicated(ex$ID), 0L)
  page <- view_corpus(x, file = tempfile(fileext = ".html"), open = FALSE)
  expect_true(all(file.exists(page)))
  expect_match(paste(readLines(page[1], warn = FALSE), collapse = ""), "Nadu")
  expect_identical(nrow(concordance(hits)), 2L)
  expect_output(print(explain_failure(x, 1)), "nothing failed")

  # to Toolbox and back: the same words, morphemes, glosses, translations and texts
  out <- tempfile(fileext = ".txt")
  write_toolbox(x, out)
  fmt <- attr(x, "format.descriptor")
  y <- read_toolbox(out, toolbox_format(fmt$markers, levels = fmt$levels))
  expect_identical(unique(parse_log(y)$status), "ok")
  for (t in c("ref", "tx", "mb", "ge", "ge_es", "ps", "ft", "ft_es", "nt")) expect_identical(y$tiers[[t]], x$tiers[[t]], info = t)
  expect_identical(y$tok.table, x$tok.table)
  expect_identical(attr(y, "records")$text, attr(x, "records")$text)
})

test_that("write_toolbox() refuses a token with blanks from FLEx unless told what to write instead", {
  x <- read_flextext(demo_flex())
  # a gloss of several words, as FLEx allows
  tiers <- x$tiers
  tiers$ge[1] <- "grown woman"
  x$tiers <- tiers
  out <- tempfile(fileext = ".txt")
  expect_error(write_toolbox(x, out), "record '1' holds the \\\\ge entry 'grown woman' with a blank.*blanks = \"_\"",
               class = "corvane_error_annotation")
  expect_false(file.exists(out))
  expect_message(write_toolbox(x, out, blanks = "_"), "1 token holding blanks \\(or empty\\) written with '_' in their place",
                 class = "corvane_message_blanks")
  y <- read_toolbox(out, toolbox_format(attr(x, "format.descriptor")$markers, levels = attr(x, "format.descriptor")$levels))
  expect_identical(y$tiers$ge[1], "grown_woman")
  expect_error(write_toolbox(x, out, blanks = " "), "'blanks' must be NULL or one character", class = "corvane_error_argument")
})

# ---- punctuation, white space, repeated items, items not read --------------

flex_fixture <- function(name) test_path("fixtures", "flextext", name)

test_that("punctuation is a word in any writing system; white space alone is none; repeated items are kept; the rest is counted", {
  f <- flex_fixture("punct.flextext")
  msgs <- character()
  warns <- list()
  x <- withCallingHandlers(read_flextext(f),
                           message = function(m) { msgs <<- c(msgs, class(m)[1], conditionMessage(m)); invokeRestart("muffleMessage") },
                           warning = function(w) { warns[[class(w)[1]]] <<- conditionMessage(w); invokeRestart("muffleWarning") })
  # the comma tagged with another writing system is a word of the word tier
  expect_identical(x$tiers$tx, c("cho", ",", "ti<ki", ".", "sun"))
  expect_identical(attr(x, "unit.columns")$tx$punct, c(FALSE, TRUE, FALSE, TRUE, FALSE))
  expect_false(any(startsWith(names(x$tiers), "tx_")))
  expect_identical(attr(x, "tier.languages")[["tx"]], "qaa-x-dureno")
  # the paragraph's closing line break is no word, and one message says so
  expect_identical(msgs[1], "corvane_message_whitespace")
  expect_match(msgs[2], "1 punctuation item of white space alone .*first in the phrase at '.*punct.flextext' line 11.*1 value held tabs or line breaks, read as blanks")
  expect_identical(x$tok.table$tx, c(1L, 2L, 3L, 3L, 4L, 5L))
  # two notes of one phrase: both kept, the second on a tier of its own
  expect_identical(x$tiers$nt, c("first note", NA))
  expect_identical(x$tiers$nt_2, c("second note", NA))
  expect_match(warns$corvane_warning_repeated_item, "1 item repeats .* kept on the tier 'nt_2'")
  # an item no phrase holds is counted by type and line
  expect_match(warns$corvane_warning_not_read, "1 item was not read \\('txt' 1; first: '.*' line 74\\): they lie where no text, phrase, word or morph holds them")
  expect_identical(attr(x, "annotations"), c(file = 25L, read = 23L))
  expect_match(format(summary(x)), "^annotations in the file: 25, read: 23$", all = FALSE)
  # an empty item is an empty value; escapes are resolved
  expect_identical(x$tiers$ge, c("rain", "", "PST", "sun"))
  expect_identical(x$tiers$ft[1], "It rained \"a lot\".")
  expect_identical(attr(x, "texts")$text, "Rain & sun")
  # no value holds a line break or a control character
  expect_false(any(grepl("[[:cntrl:]]", unlist(x$tiers), useBytes = TRUE)))
  expect_false(any(grepl("\n", format(x), fixed = TRUE)))
  # punctuation is left unglossed in examples, an unglossed word is not
  ex <- strsplit(gloss_example(x, 1, format = "text"), "\n")[[1]]
  expect_identical(trimws(ex[1:3]), c("(1) cho , ti<ki .", "cho   ti-ki", "rain  -PST"))
  ex2 <- strsplit(gloss_example(x, 2, format = "text"), "\n")[[1]]
  expect_identical(trimws(ex2[3]), "sun")
  md <- gloss_example(x, 1, format = "markdown")
  expect_false(grepl("\u2026 \u2026", md, fixed = TRUE))
  # the conversion to Toolbox holds no stray line
  out <- tempfile(fileext = ".txt")
  expect_message(write_toolbox(x, out, blanks = "_"), class = "corvane_message_blanks")
  fmt <- attr(x, "format.descriptor")
  back <- read_toolbox(out, toolbox_format(fmt$markers, levels = fmt$levels))
  expect_identical(back$tiers$tx, x$tiers$tx)
  expect_identical(back$tiers$nt_2, x$tiers$nt_2)

  # a control character other than a line break or tab is refused with its line
  bad <- write_xml(sub("cho</item>", "cho\u0085\u0090</item>", readChar(f, file.size(f), useBytes = TRUE), fixed = TRUE))
  err <- expect_error(read_flextext(bad), "line 15: an item holds a control character", class = "corvane_error_xml")
  expect_identical(err$line, 15L)
})

test_that("long tier names move no column of the tokens in print()", {
  x <- suppressWarnings(suppressMessages(read_flextext(flex_fixture("punct.flextext"))))
  block <- format(x, records = 1, width = 200)
  line <- function(m) block[startsWith(block, paste0("    \\", m, " "))]
  # the first unit's entries start after the longest label on every line
  col <- nchar("    \\variantTypes ") + 1L
  for (m in c("tx", "mb", "ge", "ps", "mtype")) expect_identical(regexpr("[^ ]", substring(line(m), col))[1], 1L, info = m)
  # the long-named tier's entry lies under its morph
  expect_identical(regexpr("+dial", line("variantTypes"), fixed = TRUE)[1], regexpr(" ti ", line("mb"), fixed = TRUE)[1] + 1L)
})

test_that("several files keep their tier languages, texts and counts; level_names names the levels", {
  x <- suppressWarnings(suppressMessages(read_flextext(c(demo_flex(), flex_fixture("punct.flextext")))))
  langs <- attr(x, "tier.languages")
  expect_identical(unname(langs[c("ge_es", "nt_2", "variantTypes", "tx")]), c("es", "en", "en", "nad"))
  expect_setequal(names(langs), names(x$tiers))
  expect_identical(attr(x, "texts")$text, c("The fish", "The moon", "Rain & sun"))
  expect_identical(attr(x, "annotations"), c(file = 106L, read = 104L))
  # c() joins them the same way
  y <- c(read_flextext(demo_flex()), suppressWarnings(suppressMessages(read_flextext(flex_fixture("punct.flextext")))))
  expect_identical(attr(y, "tier.languages")[names(langs)], langs)
  expect_identical(attr(y, "annotations"), attr(x, "annotations"))

  named <- read_flextext(demo_flex(), level_names = c(word = "tx", morph = "mb"))
  expect_identical(nrow(as.data.frame(query_corpus(named, '@morph{$ge == "PST"}'))), 2L)
  expect_identical(nrow(as.data.frame(query_corpus(named, '@word{$tx == "kelomi"}'))), 2L)
  expect_error(read_flextext(demo_flex(), level_names = c(tx = "mb")), "^read_flextext\\(\\): level name 'tx' is a marker", class = "corvane_error_format")
  # the per-file loop read_eaf() shares: several ELAN files too
  eaf <- system.file("extdata", "demo-elan.eaf", package = "corvane")
  expect_identical(length(read_eaf(c(eaf, eaf))), 2L * length(read_eaf(eaf)))
})

# The shared exports, counted by a small walk of their own over the tags:
# every word, morph and gloss in document order.
walk_flex <- function(path) {
  s <- paste(readLines(path, encoding = "UTF-8", warn = FALSE), collapse = "\n")
  s <- gsub("<!--.*?-->", "", s, perl = TRUE)
  # byte positions throughout: a long text indexed by characters is slow
  Encoding(s) <- "bytes"
  m <- gregexpr("<(/?)([A-Za-z-]+)((?:\\s+[A-Za-z:-]+=\"[^\"]*\")*)\\s*(/?)>", s, perl = TRUE, useBytes = TRUE)[[1]]
  tags <- regmatches(s, list(m))[[1]]
  ends <- m + attr(m, "match.length")
  closing <- startsWith(tags, "</")
  empty <- endsWith(tags, "/>")
  name <- sub("^</?([A-Za-z-]+).*$", "\\1", tags, useBytes = TRUE)
  # the parent of every tag, through a stack of open elements
  parent <- character(length(tags))
  stack <- character(length(tags))
  depth <- 0L
  for (i in seq_along(tags)) {
    if (closing[i]) {
      depth <- depth - 1L
      next
    }
    parent[i] <- if (depth) stack[depth] else ""
    if (!empty[i]) {
      depth <- depth + 1L
      stack[depth] <- name[i]
    }
  }
  item <- which(name == "item" & !closing & !empty)
  value <- substring(s, ends[item], m[item + 1L] - 1L)
  Encoding(value) <- "UTF-8"
  for (e in list(c("&lt;", "<"), c("&gt;", ">"), c("&quot;", "\""), c("&apos;", "'"), c("&amp;", "&"))) value <- gsub(e[1], e[2], value, fixed = TRUE)
  type <- sub('^.*type="([^"]*)".*$', "\\1", tags[item], useBytes = TRUE)
  lang <- sub('^.*lang="([^"]*)".*$', "\\1", tags[item], useBytes = TRUE)
  where <- parent[item]
  gls <- where == "morph" & type == "gls"
  list(words = value[where == "word" & type %in% c("txt", "punct")], morphs = value[where == "morph" & type == "txt"],
       glosses = split(value[gls], factor(lang[gls], unique(lang[gls]))))
}

test_that("every word, morpheme and gloss of the shared FLEx exports reaches the corpus in order", {
  skip_under_valgrind()
  files <- vapply(c("apalai.flextext", "secar-las-semillas-de-cacao.flextext", "tuwari-emeld.xml", "vatlongos-emeld.xml"),
                  function(f) real_corpus("flextext", f), "", USE.NAMES = FALSE)
  texts <- c(2L, 1L, 9L, 10L)
  for (i in seq_along(files)) {
    f <- files[i]
    x <- suppressWarnings(read_flextext(f))
    walk <- walk_flex(f)
    expect_identical(x$tiers$tx, walk$words, info = f)
    expect_identical(x$tiers$mb, walk$morphs, info = f)
    expect_identical(length(unique(attr(x, "records")$text)), texts[i], info = f)
    # each gloss language on its own tier, in order, NA where a morph has none
    langs <- attr(x, "tier.languages")
    for (l in names(walk$glosses)) {
      tier <- names(langs)[langs == l & (names(langs) == "ge" | startsWith(names(langs), "ge_"))]
      expect_identical(length(tier), 1L, info = paste(f, l))
      expect_identical(x$tiers[[tier]][!is.na(x$tiers[[tier]])], walk$glosses[[l]], info = paste(f, l))
    }
    expect_identical(unique(parse_log(x)$alignment), "flex", info = f)
    # punctuation words are flagged
    expect_identical(sum(attr(x, "unit.columns")$tx$punct), sum(gregexpr('type="punct"', paste(readLines(f, warn = FALSE), collapse = "\n"))[[1]] > 0L), info = f)
  }
  cofan <- read_flextext(files[2])
  expect_true(all(c("ge", "ge_es", "ft", "ft_es") %in% names(cofan$tiers)))
  expect_identical(sum(!is.na(parse_log(cofan)$speaker)), 26L)
  apalai <- read_flextext(files[1])
  expect_identical(c(length(apalai), length(apalai$tiers$tx), sum(attr(apalai, "unit.columns")$tx$punct), length(apalai$tiers$mb)), c(61L, 404L, 93L, 533L))
  expect_gt(sum(is.na(apalai$tok.table$mb)), 93L)

  # downstream on a real export, and the conversion to Toolbox: the words
  # and translations of every record come back
  expect_gt(nrow(as.data.frame(query_corpus(apalai, "@mb{$ps == \"n\"}"))), 0L)
  out <- tempfile(fileext = ".txt")
  expect_message(write_toolbox(apalai, out, blanks = "_"), class = "corvane_message_blanks")
  fmt <- attr(apalai, "format.descriptor")
  back <- read_toolbox(out, toolbox_format(fmt$markers, levels = fmt$levels))
  expect_identical(back$tiers$ft, apalai$tiers$ft)
  expect_identical(attr(back, "records")$text, attr(apalai, "records")$text)
  ok <- parse_log(back)$status == "ok"
  expect_gt(mean(ok), 0.8)
  kept <- apalai[which(ok)]
  for (t in c("tx", "mb", "ge")) expect_identical(back[which(ok)]$tiers[[t]], gsub(" ", "_", kept$tiers[[t]]), info = t)
})

# ---- writing ------------------------------------------------------------------

# A tier added in R the way the corpus holds one: its entries, its place
# in the format (on the level of `like`) and its language.
add_tier <- function(x, name, values, like, lang) {
  fmt <- attr(x, "format.descriptor")
  i <- match(like, fmt$markers)
  tiers <- x$tiers
  tiers[[name]] <- values
  x$tiers <- tiers
  fmt$markers <- c(fmt$markers, name)
  fmt$levels <- c(fmt$levels, fmt$levels[i])
  fmt$types <- c(fmt$types, fmt$types[i])
  fmt$joiners <- c(fmt$joiners, fmt$joiners[i])
  attr(x, "format.descriptor") <- fmt
  attr(x, "tier.languages") <- c(attr(x, "tier.languages"), stats::setNames(lang, name))
  x
}

bytes_of <- function(path) readBin(path, "raw", file.size(path))

# The lines where two files differ, as c(line in a, line in b) pairs of
# the same length of file; NULL when the files differ in their number of lines.
changed_lines <- function(a, b) {
  la <- strsplit(rawToChar(bytes_of(a)), "\n", fixed = TRUE)[[1]]
  lb <- strsplit(rawToChar(bytes_of(b)), "\n", fixed = TRUE)[[1]]
  if (length(la) != length(lb)) return(NULL)
  which(la != lb)
}

read_quietly <- function(...) suppressWarnings(suppressMessages(read_flextext(...)))

test_that("a FLEx file read and written back unedited is the same file, byte for byte", {
  for (f in c(demo_flex(), flex_fixture("punct.flextext"), flex_fixture("older.xml"))) {
    out <- tempfile(fileext = ".flextext")
    expect_identical(write_flextext(read_quietly(f), out), out)
    expect_identical(bytes_of(out), bytes_of(f), info = f)
  }
  # several files: one written back for each, in the order read
  x <- read_quietly(c(flex_fixture("punct.flextext"), demo_flex()))
  outs <- c(tempfile(), tempfile())
  write_flextext(x, outs)
  expect_identical(lapply(outs, bytes_of), lapply(c(flex_fixture("punct.flextext"), demo_flex()), bytes_of))
  expect_error(write_flextext(x, tempfile()), "read from 2 files .*give 'file' one path for each", class = "corvane_error_argument")
  # an existing file is refused unless replaced on purpose
  expect_error(write_flextext(read_flextext(demo_flex()), outs[1]), "already exists: give overwrite = TRUE", class = "corvane_error_exists")
  expect_identical(bytes_of(outs[1]), bytes_of(flex_fixture("punct.flextext")))
})

test_that("the shared FLEx exports are written back byte for byte, and an edit changes its lines alone", {
  skip_under_valgrind()
  for (f in c("apalai.flextext", "secar-las-semillas-de-cacao.flextext", "tuwari-emeld.xml", "vatlongos-emeld.xml")) {
    path <- real_corpus("flextext", f)
    x <- read_quietly(path)
    out <- tempfile(fileext = ".xml")
    write_flextext(x, out)
    expect_identical(bytes_of(out), bytes_of(path), info = f)
    # ten glosses corrected: ten lines differ, and the file reads back edited
    mb <- as.data.frame(x, level = "mb")
    at <- mb[which(!is.na(mb$ge) & !grepl(" ", mb$ge))[seq(1, 200, by = 20)], ]
    y <- set_annotation(x, at, "ge", paste0(at$ge, "<&>"))
    write_flextext(y, out, overwrite = TRUE)
    expect_identical(length(changed_lines(path, out)), 10L, info = f)
    back <- read_quietly(out)
    expect_identical(back$tiers, y$tiers, info = f)
    expect_identical(back$tok.table, y$tok.table, info = f)
  }
})

test_that("edits write only the values that changed: replaced, taken out, put in, escaped", {
  x <- read_flextext(demo_flex())
  out <- tempfile(fileext = ".flextext")
  mb <- as.data.frame(x, level = "mb")
  y <- set_annotation(x, mb[c(3, 9), ], "ge", c("PAST", "P&ST"))
  write_flextext(y, out)
  src <- readLines(demo_flex())
  got <- readLines(out)
  d <- which(src != got)
  expect_identical(length(got), length(src))
  expect_identical(length(d), 2L)
  expect_match(got[d[1]], '<item type="gls" lang="en">PAST</item>', fixed = TRUE)
  expect_match(got[d[2]], '<item type="gls" lang="en">P&amp;ST</item>', fixed = TRUE)
  # a gloss taken out, one put in where the morph has none, a translation
  # changed: the lines of those items alone
  tiers <- x$tiers
  tiers$ge_es[1] <- NA
  tiers$ge_es[6] <- "FOC"
  tiers$ft_es[3] <- "\u00bfSali\u00f3 la luna? <dijo>"
  z <- x
  z$tiers <- tiers
  write_flextext(z, out, overwrite = TRUE)
  got <- readLines(out)
  expect_identical(length(got), length(src))
  expect_identical(setdiff(src, got), c('                    <item type="gls" lang="es">mujer</item>', '            <item type="gls" lang="es">\u00bfSali\u00f3 la luna?</item>'))
  added <- setdiff(got, src)
  expect_identical(added, c('                    <item type="gls" lang="es">FOC</item>', '            <item type="gls" lang="es">\u00bfSali\u00f3 la luna? &lt;dijo&gt;</item>'))
  # the new gloss lies in its morph, after the morph's other items
  at <- match(added[1], got)
  expect_match(got[at - 1L], 'type="msa"', fixed = TRUE)
  expect_match(got[at + 1L], "</morph>", fixed = TRUE)
  back <- read_flextext(out)
  expect_identical(back$tiers, z$tiers)

  # the fixtures: an empty item given a value, a line break's item replaced,
  # punctuation of another writing system edited, CRLF and the mark kept
  p <- read_quietly(flex_fixture("punct.flextext"))
  tiers <- p$tiers
  tiers$ge[2] <- "do"
  tiers$nt_2[1] <- "one line"
  tiers$tx[2] <- ";"
  p$tiers <- tiers
  write_flextext(p, out, overwrite = TRUE)
  b <- bytes_of(out)
  expect_identical(b[1:3], as.raw(c(0xef, 0xbb, 0xbf)))
  text <- rawToChar(b)
  expect_false(grepl("[^\r]\n", text))
  expect_match(text, '<item type="gls" lang="en">do</item>\r\n', fixed = TRUE)
  expect_match(text, '<item type="punct" lang="qaa-x-borman">;</item>', fixed = TRUE)
  expect_identical(read_quietly(out)$tiers, p$tiers)
  # the older layout: values in one line of markup, CDATA replaced
  o <- read_flextext(flex_fixture("older.xml"))
  tiers <- o$tiers
  tiers$ge[1] <- NA
  tiers$ge[2] <- "B&D"
  tiers$ft <- "new <free>"
  o$tiers <- tiers
  write_flextext(o, out, overwrite = TRUE)
  expect_identical(changed_lines(flex_fixture("older.xml"), out), c(11L, 16L))
  expect_identical(read_flextext(out)$tiers, o$tiers)
})

test_that("a new tier is written as items of the type and language the corpus says", {
  x <- read_flextext(demo_flex())
  fr <- ifelse(is.na(x$tiers$ge), NA, paste0("fr:", x$tiers$ge))
  fr[2] <- NA
  y <- add_tier(x, "ge_fr", fr, "ge", "fr")
  out <- tempfile(fileext = ".flextext")
  write_flextext(y, out)
  src <- readLines(demo_flex())
  got <- readLines(out)
  # every new line is an item of the new tier, the file's lines all kept in order
  new <- got[!got %in% src]
  expect_identical(length(new), sum(!is.na(fr)))
  expect_true(all(grepl('^ {20}<item type="gls" lang="fr">fr:', new)))
  expect_identical(got[got %in% src], src)
  back <- read_flextext(out)
  expect_identical(back$tiers$ge_fr, fr)
  expect_identical(back$tiers[names(x$tiers)], x$tiers)
  expect_identical(attr(back, "tier.languages")[["ge_fr"]], "fr")
  # a tier of notes on the phrases, its language from the caller; a tier of
  # the words of its own name
  z <- add_tier(x, "check", c("ok", NA, "to do"), "ft", "")
  z <- add_tier(z, "stress", c(NA, "1", rep(NA, 9)), "tx", "")
  write_flextext(z, out, overwrite = TRUE, languages = c(analysis = "de"))
  got <- readLines(out)
  expect_identical(sum(grepl('<item type="check" lang="de">', got, fixed = TRUE)), 2L)
  expect_identical(sum(grepl('<item type="stress" lang="de">1</item>', got, fixed = TRUE)), 1L)
  back <- read_flextext(out)
  expect_identical(back$tiers$check, z$tiers$check)
  expect_identical(back$tiers$stress, z$tiers$stress)
  # a new gloss tier on a real export: as many new lines as glosses
  skip_under_valgrind()
  path <- real_corpus("flextext", "apalai.flextext")
  a <- read_quietly(path)
  g <- add_tier(a, "ge_pt", ifelse(is.na(a$tiers$ge), NA, toupper(a$tiers$ge)), "ge", "pt")
  write_flextext(g, out, overwrite = TRUE)
  expect_identical(length(readLines(out, warn = FALSE)) - length(readLines(path, warn = FALSE)), sum(!is.na(g$tiers$ge_pt)))
  expect_identical(read_quietly(out)$tiers$ge_pt, g$tiers$ge_pt)
})

test_that("units without items and empty units get their new items laid out", {
  f <- write_xml(paste0('<?xml version="1.0"?>\n<document>\n  <interlinear-text>\n    <paragraphs>\n      <paragraph>\n        <phrases>\n',
                        '          <phrase>\n            <words>\n              <word>\n                <item type="txt" lang="v">a</item>\n',
                        '                <morphemes>\n                  <morph type="stem"/>\n                  <morph>\n                  </morph>\n',
                        '                </morphemes>\n              </word>\n            </words>\n          </phrase>\n        </phrases>\n',
                        '      </paragraph>\n    </paragraphs>\n  </interlinear-text>\n</document>\n'))
  x <- read_quietly(f)
  tiers <- x$tiers
  tiers$mb <- c("a", "-b")
  tiers$ge <- c("A", "B")
  tiers$ft <- "free"
  x$tiers <- tiers
  out <- tempfile(fileext = ".flextext")
  write_flextext(x, out, languages = c(vernacular = "v", analysis = "en"))
  got <- readLines(out)
  expect_identical(got[13:22], c('                  <morph type="stem">', '                    <item type="txt" lang="v">a</item>',
                                 '                    <item type="gls" lang="en">A</item>', '                  </morph>',
                                 '                  <morph>', '                    <item type="txt" lang="v">-b</item>',
                                 '                    <item type="gls" lang="en">B</item>', '                  </morph>',
                                 '                </morphemes>', '              </word>'))
  # (a unit without items gets its first one first: where the reader
  # cannot take it for another unit's)
  expect_identical(got[7:9], c("          <phrase>", '            <item type="gls" lang="en">free</item>', "            <words>"))
  back <- read_quietly(out)
  expect_identical(back$tiers[c("mb", "ge", "ft")], x$tiers[c("mb", "ge", "ft")])
})

test_that("another format becomes a new FLEx text that reads back with the same analysis", {
  tb <- read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"))
  out <- tempfile(fileext = ".flextext")
  write_flextext(tb, out, languages = c(vernacular = "qaa", analysis = "en"))
  x <- read_quietly(out)
  for (t in c("ref", "tx", "mb", "ge", "ps", "ft", "nt")) expect_identical(x$tiers[[t]], tb$tiers[[t]], info = t)
  has <- !is.na(tb$tok.table$tx)
  expect_identical(x$tok.table, lapply(tb$tok.table, `[`, has))
  expect_identical(attr(x, "records")$text, attr(tb, "records")$text)
  expect_identical(unname(attr(x, "tier.languages")[c("tx", "mb", "ge", "ft")]), c("qaa", "qaa", "en", "en"))
  doc <- readLines(out)
  expect_identical(doc[1:3], c('<?xml version="1.0" encoding="utf-8"?>', '<document version="2">', "  <interlinear-text>"))
  expect_true(any(grepl('<item type="msa" lang="en">-tns</item>', doc, fixed = TRUE)))
  expect_true(any(grepl('<language lang="qaa" vernacular="true"/>', doc, fixed = TRUE)))
  # a record that did not align: its text and translation only, in one warning
  fmt <- toolbox_format(types = c(mb = "force"))
  bad <- read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"), fmt)
  failed <- which(parse_log(bad)$status == "failure")
  expect_gt(length(failed), 0L)
  expect_warning(write_flextext(bad, out, overwrite = TRUE),
                 sprintf("%d records? that did not align .* written with .* text and translations only", length(failed)),
                 class = "corvane_warning_unaligned")
  y <- read_quietly(out)
  expect_identical(y$tiers$ref, bad$tiers$ref)
  expect_identical(y$tiers$ft, bad$tiers$ft)
  expect_identical(y$tiers$txt[failed], vapply(failed, function(r) {
    l <- attr(bad, "records")$source[[r]]
    paste(trimws(gsub("[[:space:]]+", " ", sub("^\\\\tx ", "", l[startsWith(l, "\\tx ")]))), collapse = " ")
  }, ""))
  ok <- which(parse_log(bad)$status == "ok")
  expect_identical(y[ok]$tiers$ge, bad[ok]$tiers$ge)
  # a FLEx corpus joined with c() is a new document too: times, speakers,
  # punctuation, repeated items and the morphs' types come back
  two <- c(read_flextext(demo_flex()), read_quietly(flex_fixture("punct.flextext")))
  write_flextext(two, out, overwrite = TRUE)
  back <- read_quietly(out)
  expect_identical(back$tiers[names(two$tiers)], two$tiers)
  expect_identical(attr(back, "unit.columns")$tx$punct, attr(two, "unit.columns")$tx$punct)
  expect_equal(attr(back, "records")$start, attr(two, "records")$start)
  expect_identical(attr(back, "records")$speaker, attr(two, "records")$speaker)
  expect_identical(attr(back, "records")$text, attr(two, "records")$text)
  # tiers on a level FLEx has no place for are named and left out
  deep <- read_toolbox(c("\\ref 1", "\\tx a", "\\mb a", "\\zz b"), toolbox_format(c("ref", "tx", "mb", "zz"), levels = c(0, 2, 3, 4)))
  expect_warning(write_flextext(deep, out, overwrite = TRUE), "tier 'zz' lies on a level FLEx has no place for", class = "corvane_warning_not_written")
})

test_that("the whole Toolbox-to-FLEx round keeps a real file's analysis", {
  skip_under_valgrind()
  tb <- suppressWarnings(read_toolbox(real_corpus("pemon.txt"), toolbox_format(c("ref", "tx", "mb", "ge", "ps", "otx", "ft", "nt"), levels = c(otx = 1))))
  out <- tempfile(fileext = ".flextext")
  write_flextext(tb, out)
  x <- read_quietly(out)
  for (t in c("tx", "mb", "ge", "ft")) expect_identical(x$tiers[[t]], tb$tiers[[t]], info = t)
})

test_that("write_flextext() refuses what it cannot write, by record and tier", {
  x <- read_flextext(demo_flex())
  out <- tempfile(fileext = ".flextext")
  expect_error(write_flextext(x[1:2], out), "records were added, removed or reordered", class = "corvane_error_corpus")
  tiers <- x$tiers
  tiers$ge[4] <- "fi\001sh"
  y <- x
  y$tiers <- tiers
  expect_error(write_flextext(y, out), "the value of tier 'ge' in record '1' holds the character U\\+0001, which XML 1.0 cannot hold",
               class = "corvane_error_annotation")
  tiers$ge[4] <- "fi\nsh"
  y$tiers <- tiers
  expect_error(write_flextext(y, out), "tier 'ge' in record '1' holds a tab or line break", class = "corvane_error_annotation")
  tiers <- x$tiers
  tiers$mtype[1] <- "prefix"
  y$tiers <- tiers
  expect_error(write_flextext(y, out), "tier 'mtype' is the morphs' type attribute", class = "corvane_error_tier")
  expect_false(file.exists(out))
  # an item holding elements of its own is not replaced
  nested <- write_xml(flex_doc(list("a=a"), "")) 
  b <- sub('G:a</item>', 'G:<item type="x">y</item></item>', readChar(nested, file.size(nested)), fixed = TRUE)
  writeBin(charToRaw(b), nested)
  n <- read_quietly(nested)
  expect_identical(n$tiers$ge, "G:y")
  expect_error(write_flextext(set_annotation(n, as.data.frame(n, level = "mb"), "ge", "G"), out),
               "the item of tier 'ge' in record '1' .* holds elements of its own", class = "corvane_error_annotation")
  tb <- read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"))
  tiers <- tb$tiers
  tiers$ft[2] <- "bell\007"
  tb$tiers <- tiers
  expect_error(write_flextext(tb, out), "tier 'ft' in record 'demo.002' holds the character U\\+0007", class = "corvane_error_annotation")
  expect_false(file.exists(out))
})

test_that("the write-back fuzz harness's seeds are written back byte for byte, and edited", {
  root <- source_root()
  skip_if(is.null(root), "needs the source tree")
  seeds <- list.files(file.path(root, "fuzz", "corpus", "write_flextext"), full.names = TRUE)
  expect_gt(length(seeds), 3L)
  written <- 0L
  for (s in seeds) {
    x <- tryCatch(read_quietly(s), error = function(e) NULL)
    if (is.null(x)) next
    out <- tempfile(fileext = ".flextext")
    write_flextext(x, out)
    expect_identical(bytes_of(out), bytes_of(s), info = s)
    tiers <- x$tiers
    tiers$ft <- rep("edited <&> \"text\"", length(tiers$ft))
    x$tiers <- tiers
    write_flextext(x, out, overwrite = TRUE)
    expect_identical(read_quietly(out)$tiers$ft, x$tiers$ft, info = s)
    # new tiers on every phrase, word and morph: read back as written
    y <- add_tier(x, "check", rep("c", length(x)), "ft", "en")
    y <- add_tier(y, "stress", rep("s", length(y$tiers$tx)), "tx", "en")
    y <- add_tier(y, "ge_fr", rep("f", length(y$tiers$mb)), "ge", "fr")
    write_flextext(y, out, overwrite = TRUE)
    back <- read_quietly(out)
    for (t in c("check", "stress", "ge_fr")) expect_identical(back$tiers[[t]], y$tiers[[t]], info = paste(s, t))
    written <- written + 1L
  }
  expect_gt(written, 2L)
})

cases_write_flextext <- hardening_table("write_flextext", .setup = quote({
  demo_flex <- system.file("extdata", "demo-flex.flextext", package = "corvane")
  x <- read_flextext(demo_flex)
  tb <- read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"))
  target <- function() tempfile(fileext = ".flextext")
  with_ge <- function(v) { t <- x$tiers; t$ge[1] <- v; y <- x; y$tiers <- t; y }
}),
  hcase("written back", identical(readBin(write_flextext(x, f <- target()), "raw", 1e5), readBin(demo_flex, "raw", 1e5)), value = TRUE),
  hcase("a new document", file.exists(write_flextext(tb, target())), value = TRUE),
  sweep_call(quote(write_flextext(x, target())), 1, "write_flextext()"),
  hcase("file NA", write_flextext(x, NA_character_), error = "'file' must be the path of the file to write"),
  hcase("file a number", write_flextext(x, 1), error = "'file' must be the path of the file to write"),
  hcase("file empty", write_flextext(x, ""), error = "'file' must be the path of the file to write"),
  hcase("no file", write_flextext(x, character()), error = "'file' must be the path of the file to write"),
  hcase("two files for one", write_flextext(x, c(target(), target())), error = "read from 1 file .*one path for each"),
  hcase("two files for a new document", write_flextext(tb, c(target(), target())), error = "'file' must be one path"),
  sweep_call(quote(write_flextext(x, target(), overwrite = FALSE)), "overwrite", "write_flextext()"),
  # (the one path, replaced: a case gives the same value on every run)
  sweep_call(quote(write_flextext(tb, file.path(tempdir(), "languages.flextext"), overwrite = TRUE, languages = c(analysis = "en"))),
             "languages", "write_flextext()"),
  hcase("a directory", write_flextext(x, tempdir(), overwrite = TRUE), error = "it is a directory"),
  hcase("no such directory", write_flextext(x, file.path(tempdir(), "no", "such.flextext")), error = "its directory does not exist"),
  hcase("records removed", write_flextext(x[-1], target()), error = "records were added, removed or reordered"),
  hcase("a control character", write_flextext(with_ge("a\033b"), target()), error = "U\\+001B, which XML 1.0 cannot hold"),
  hcase("U+FFFE", write_flextext(with_ge("a\ufffe"), target()), error = "U\\+FFFE"),
  hcase("bytes", write_flextext(with_ge(local({ s <- rawToChar(as.raw(c(0x61, 0xff))); Encoding(s) <- "bytes"; s })), target()),
        error = "not valid UTF-8"),
  hcase("markup in a value", grepl("&lt;/item&gt;&lt;item", paste(readLines(write_flextext(with_ge("</item><item"), target())), collapse = "")),
        value = TRUE),
  hcase("a language that is no code", write_flextext(tb, target(), languages = c(analysis = "e n")), error = "not a language code"),
  hcase("languages unnamed", write_flextext(tb, target(), languages = "en"), error = "'languages' must be NULL or language codes named"),
  hcase("a long value", nchar(paste(readLines(write_flextext(with_ge(strrep("ab", 5e5)), target())), collapse = "")) > 1e6, value = TRUE, heavy = TRUE)
)

test_that("the FLEx writer survives bad input", {
  check_hardening_table(cases_write_flextext)
})

cases_read_flextext <- hardening_table("_read_flextext", .setup = xml_setup,
  hcase("valid bytes", length(rf(flex_bytes)$word_phrase), value = 11L),
  hcase("valid file", length(rf(demo_flex)$morph_word), value = 9L),
  sweep_args("_read_flextext", alist(flex_bytes)),
  hcase("two paths", rf(c(demo_flex, demo_flex)), error = "raw vector or one file path"),
  hcase("no interlinear text", rf(raw_of("<document/>")), error = "no <interlinear-text>"),
  hcase("a word outside any phrase", rf(raw_of('<document><interlinear-text><word><item type="txt">a</item></word></interlinear-text></document>'))[c("stray", "lost_type", "lost_why")],
        value = list(stray = 1L, lost_type = "txt", lost_why = 1L)),
  hcase("a morph outside any word", rf(phrase('<phrase><morph type="x"><item type="txt">a</item></morph></phrase>'))[c("stray", "lost_line")],
        value = list(stray = 1L, lost_line = 1L)),
  hcase("an item inside an item", rf(phrase('<phrase><words><word><item type="txt">a<item type="gls">b</item>c</item></word></words></phrase>'))[c("item_value", "lost_why")],
        value = list(item_value = "abc", lost_why = 2L)),
  hcase("no places from the reader", rf(flex_bytes)[c("item_from", "morph_close", "tracked")],
        value = list(item_from = integer(), morph_close = integer(), tracked = FALSE)),
  hcase("a file's bytes", identical(rf(demo_flex)$bytes, flex_bytes), value = TRUE),
  hcase("line breaks and tabs as blanks", rf(raw_of('<document><interlinear-text><item>a\tb\r\nc&#10;d\u2028e\u0085f</item></interlinear-text></document>'))[c("item_value", "odd_kind", "odd_line")],
        value = list(item_value = "a b c d e f", odd_kind = 1L, odd_line = 1L)),
  hcase("a control character", rf(raw_of('<document><interlinear-text>\n<item>a\u0090</item></interlinear-text></document>'))[c("odd_kind", "odd_line")],
        value = list(odd_kind = 2L, odd_line = 2L)),
  hcase("empty elements", rf(phrase('<phrase/><phrase><words><word/><word><item type="txt"/></word></words></phrase>'))$item_value, value = ""),
  hcase("a phrase word inside a phrase", length(rf(phrase('<word><words><word><words><word><item type="txt">a</item></word></words></word></words></word>'))$word_phrase),
        value = 2L),
  hcase("items without type or lang", rf(phrase('<phrase><item>1</item></phrase>'))$types, value = ""),
  hcase("many distinct languages", length(rf(phrase(paste0(sprintf('<phrase><item type="gls" lang="l%d">x</item></phrase>', 1:3000), collapse = "")))$langs),
        value = 3000L),
  hcase("a long text", nchar(rf(phrase(paste0('<phrase><item type="gls">', strrep("ab ", 1e6), '</item></phrase>')))$item_value), value = 3e6L, heavy = TRUE),
  hcase("many phrases", length(rf(phrase(strrep('<phrase><words><word><item type="txt">a</item></word></words></phrase>', 1e5)))$phrase_text),
        value = 100000L, heavy = TRUE)
)

cases_flextext_places <- hardening_table("_flextext_places", .setup = xml_setup,
  hcase("where items lie", unlist(ep("_flextext_places", raw_of('<document><interlinear-text><item>ab</item><item/><item></item></interlinear-text></document>'))[c("item_from", "item_to")]),
        value = c(item_from1 = 35L, item_from2 = 49L, item_from3 = 57L, item_to1 = 36L, item_to2 = NA, item_to3 = 56L)),
  hcase("where units lie", unlist(ep("_flextext_places", phrase('<phrase><words><word/><word><morphemes><morph/></morphemes></word></words></phrase>'))[c("phrase_close", "word_close", "morph_close")]),
        value = c(phrase_close = 135L, word_close1 = 81L, word_close2 = 120L, morph_close = 106L)),
  hcase("places known in UTF-8", ep("_flextext_places", flex_bytes)$tracked, value = TRUE),
  hcase("places of a file", length(ep("_flextext_places", demo_flex)$item_from), value = 81L),
  sweep_args("_flextext_places", alist(flex_bytes)),
  hcase("places not known in Latin-1", ep("_flextext_places", raw_of('<?xml version="1.0" encoding="ISO-8859-1"?><document><interlinear-text/></document>'))$tracked, value = FALSE),
  hcase("places not known in UTF-16", ep("_flextext_places", c(as.raw(c(0xff, 0xfe)), iconv("<document><interlinear-text/></document>", "UTF-8", "UTF-16LE", toRaw = TRUE)[[1]]))$tracked,
        value = FALSE)
)

cases_flex_functions <- hardening_table("read_flextext", .setup = xml_setup,
  hcase("valid", length(read_flextext(demo_flex)), value = 3L),
  sweep_call(quote(read_flextext(demo_flex)), 1, "read_flextext()"),
  sweep_call(quote(read_flextext(demo_flex, languages = "en")), 2, "read_flextext()"),
  hcase("a Toolbox file", read_flextext(system.file("extdata", "demo-text.txt", package = "corvane")),
        error = "^read_flextext\\(\\): '.*demo-text.txt': the file is not XML but a Toolbox file"),
  hcase("entity bomb", read_flextext(laughs_file), error = "^read_flextext\\(\\): '.*' line 1, column [0-9]+: "),
  hcase("languages lacking", read_flextext(demo_flex, languages = c("en", "zz")), error = "has no language 'zz'"),
  hcase("several files", length(read_flextext(c(demo_flex, demo_flex))), value = 6L),
  hcase("more languages than a corpus has tiers",
        read_flextext(to_file(phrase(paste0(sprintf('<phrase><item type="gls" lang="l%d">x</item></phrase>', 1:10000), collapse = "")))),
        error = "^read_flextext\\(\\): '.*' has items in 10000 languages, which would make 10004 tiers \\(one per item type and language\\): more than the 10000 tiers one corpus can hold$",
        heavy = TRUE),
  hcase("a FIFO", read_flextext({ p <- file.path(tempdir(), "flex-fifo"); if (!file.exists(p)) system2("mkfifo", p); p }), error = "not a regular file"),
  hcase("control characters in names", {
    x <- read_flextext(to_file(phrase('<phrase><item type="gls" lang="e&#10;n">a</item><item type="a&#x85;b">c</item></phrase>')))
    c("e n" %in% attr(x, "tier.languages"), any(grepl("[[:cntrl:]\u0085]", c(names(x$tiers), attr(x, "tier.languages")))))
  }, value = c(TRUE, FALSE))
)

test_that("the FLEx reader survives bad input", {
  check_hardening_table(cases_read_flextext)
  check_hardening_table(cases_flextext_places)
  check_hardening_table(cases_flex_functions)
})
