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

cases_read_flextext <- hardening_table("_read_flextext", .setup = xml_setup,
  hcase("valid bytes", length(rf(flex_bytes)$word_phrase), value = 11L),
  hcase("valid file", length(rf(demo_flex)$morph_word), value = 9L),
  sweep_args("_read_flextext", alist(flex_bytes)),
  hcase("two paths", rf(c(demo_flex, demo_flex)), error = "raw vector or one file path"),
  hcase("no interlinear text", rf(raw_of("<document/>")), error = "no <interlinear-text>"),
  hcase("a word outside any phrase", rf(raw_of('<document><interlinear-text><word><item type="txt">a</item></word></interlinear-text></document>'))$stray,
        value = 2L),
  hcase("a morph outside any word", rf(phrase('<phrase><morph type="x"><item type="txt">a</item></morph></phrase>'))$stray, value = 2L),
  hcase("an item inside an item", rf(phrase('<phrase><words><word><item type="txt">a<item type="gls">b</item>c</item></word></words></phrase>'))$item_value,
        value = "abc"),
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
        heavy = TRUE)
)

test_that("the FLEx reader survives bad input", {
  check_hardening_table(cases_read_flextext)
  check_hardening_table(cases_flex_functions)
})
