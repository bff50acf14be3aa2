# Sharing a corpus: glossed examples in every format against golden files,
# records picked by number, id and hits, tiers chosen or taken from the
# format, Markdown through pandoc, glossr, example ids, small capitals,
# wrapping, the pieces worked out for all records at once against the
# literal ones, and the bad-input tables of gloss_example(), as_glossr()
# and example_id().

test_that("each format renders the bundled example as its golden file", {
  corpus <- demo_corpus()
  expect_golden(gloss_example(corpus, 1:4), "demo.txt")
  expect_golden(gloss_example(corpus, 1:4, format = "markdown"), "demo.md")
  expect_golden(gloss_example(corpus, 1:4, format = "html"), "demo.html")
  for (style in c("gb4e", "expex", "linguex")) {
    expect_golden(gloss_example(corpus, 1:4, format = "latex", style = style), paste0("demo-", style, ".tex"))
  }
  # printing writes the examples out as they are
  expect_identical(capture.output(print(gloss_example(corpus, 1:2))), readLines(share_fixture("demo.txt"), encoding = "UTF-8")[1:9])
})

test_that("records are picked by number, by id and from hits, and the hit words are marked", {
  corpus <- demo_corpus()
  by_id <- gloss_example(corpus, c("demo.003", "demo.001"))
  expect_identical(unclass(by_id), unclass(gloss_example(corpus, c(3, 1))))
  expect_identical(gloss_example(corpus, parse_log(corpus)$status == "ok"), gloss_example(corpus, 1:4))
  expect_match(by_id[1], "^\\(demo\\.003\\)")
  # word hits mark the word, a morpheme hit the morpheme and its gloss;
  # record 3 once
  hits <- hand_hits(corpus, c(3L, 1L, 3L), c("tx", "tx", "mb"), c(10L, 2L, 16L))
  ex <- gloss_example(corpus, hits)
  expect_length(ex, 2L)
  expect_identical(strsplit(ex[1], "\n")[[1]][1:3],
                   c("(demo.003) Ma-tolo  nadu  kelo-mi [aru] sapa buri-ne.",
                     "           ma-tolo  nadu  kelo-mi aru   sapa [buri]-ne",
                     "           NEG-know woman see-PST where fish [go]-3SG"))
  expect_match(ex[2], "(demo.001) Nadu  [kelo-mi] sapa.", fixed = TRUE)
  latex <- gloss_example(corpus, hits, format = "latex")
  expect_match(latex[1], "\\textbf{buri}-ne\\\\\n\\textsc{neg}-know woman see-\\textsc{pst} where fish \\textbf{go}-\\textsc{3sg}", fixed = TRUE)
  expect_match(latex[2], "\\glll Nadu \\textbf{kelo-mi} sapa.", fixed = TRUE)
  html <- gloss_example(corpus, hits, format = "html")
  expect_match(html[2], "<div class=\"igt-word igt-hit\"><span class=\"igt-w\">kelo-mi</span>", fixed = TRUE)
  expect_match(html[1], "<span class=\"igt-m\"><span class=\"igt-hit\">buri</span>-ne</span>", fixed = TRUE)
  # hits found by a query mark the same way
  found <- query_corpus(corpus, "@mb{$ge == \"-PST\"}")
  expect_identical(grep("see-[PST]", gloss_example(corpus, found), fixed = TRUE), 1:2)
  expect_identical(gloss_example(found), gloss_example(corpus, found))
  expect_match(gloss_example(found)[3], "\u014ba\u014bi t\u00e4ri-[mi]  aru", fixed = TRUE)
  # hits of another corpus are refused
  wrong <- hits
  wrong$id <- "other"
  expect_error(gloss_example(corpus, wrong), class = "corvane_error_records")
  # records without aligned words are left out, with a warning naming them
  expect_warning(ex <- gloss_example(corpus, 4:6), "'demo.005', 'demo.006' have no aligned words", class = "corvane_warning_unaligned")
  expect_length(ex, 1L)
})

test_that("the lines come from the tiers chosen", {
  corpus <- demo_corpus()
  ex <- gloss_example(corpus, 1, morphemes = NULL, glosses = "ps", translation = NULL)
  expect_identical(as.vector(ex), "(demo.001) Nadu kelo-mi sapa.\n           n    v-tns   n\n")
  # two lines in LaTeX: \gll; one line: no gloss at all
  expect_match(gloss_example(corpus, 1, "latex", morphemes = NULL), "\\gll Nadu", fixed = TRUE)
  expect_match(gloss_example(corpus, 1, "latex", style = "expex", morphemes = NULL, glosses = NULL),
               "\\ex\\label{ex:demo-001}\nNadu kelo-mi sapa.\\\\\n`The woman saw a fish.'\n\\xe", fixed = TRUE)
})

test_that("Markdown examples are pandoc example list items", {
  needs(nzchar(Sys.which("pandoc")), "pandoc", "pandoc")
  md <- tempfile(fileext = ".md")
  writeLines(enc2utf8(gloss_example(demo_corpus(), 1:2, format = "markdown")), md, useBytes = TRUE)
  html <- without_preload(system2(Sys.which("pandoc"), c("-f", "markdown", "-t", "html", md), stdout = TRUE))
  expect_identical(sum(grepl("<ol class=\"example\"", html)), 1L)
  expect_true(any(grepl("<pre><code>Nadu  kelo-mi sapa.", html, fixed = TRUE)))
  expect_true(any(grepl("woman see-PST fish", html, fixed = TRUE)))
})

test_that("as_glossr gives one row per record that glossr renders", {
  df <- as_glossr(demo_corpus(), c(1, 3))
  expect_identical(names(df), c("words", "morphemes", "glosses", "translation", "label", "source"))
  expect_identical(df$glosses, c("woman see-PST fish", "NEG-know woman see-PST where fish go-3SG"))
  expect_identical(df$label, c("demo.001", "demo.003"))
  expect_identical(df$source, paste0("demo-text  A short made-up story for trying out corvane: demo.00", c(1, 3)))
  needs(requireNamespace("glossr", quietly = TRUE), "the R package glossr", "CRAN")
  out <- paste(format(glossr::gloss_df(df, output_format = "latex")), collapse = "\n")
  expect_match(out, "kelo-mi")
  expect_match(out, "The woman did not know where the fish had gone.", fixed = TRUE)
})

test_that("glossr gets entries with blanks as one entry and whole titles; concordance() joins glosses as the examples do", {
  x <- read_flextext(test_path("fixtures", "cldf", "compounds.flextext"))
  # a word with a blank of its own, a gloss with one beside a "."
  x$tiers$tx[1] <- "charapa d\u00fbsh\u00fb'chu"
  x$tiers$ge[8] <- "Mr. FOC"
  df <- as_glossr(x, 1)
  expect_identical(df$words, "charapa\u00a0d\u00fbsh\u00fb'chu t\u00efmami kelomi amaka .")
  expect_identical(df$glosses, "turtle-egg 1-mother see-\u2026 old.one=Mr.\u00a0FOC \u2026")
  expect_identical(df$source, "The old man: 1")
  expect_identical(lengths(strsplit(unlist(df[c("words", "morphemes", "glosses")]), " ")), c(words = 5L, morphemes = 5L, glosses = 5L))
  # a word's glosses: one rule in examples and concordances
  hits <- query_corpus(x, '@tx{$tx == "kelomi"}')
  expect_match(gloss_example(hits, format = "text"), "see-\u2026", fixed = TRUE)
  expect_identical(concordance(hits, gloss = TRUE)$gloss, "see-\u2026")
  expect_identical(concordance(query_corpus(x, '@tx{$tx =~ "^t\u00ef"}'), gloss = TRUE)$gloss, "1-mother")
  # a word none of whose morphemes is glossed is one ellipsis, punctuation
  # is left unglossed
  y <- x
  y$tiers$ge[3:4] <- NA
  hits <- query_corpus(y, '@tx{$tx =~ "^t\u00ef" OR $tx == "."}')
  expect_match(gloss_example(hits, format = "text"), "turtle-egg        \u2026        see-", fixed = TRUE)
  expect_identical(concordance(hits, gloss = TRUE)$gloss, c("\u2026", ""))
  needs(requireNamespace("glossr", quietly = TRUE), "the R package glossr", "CRAN")
  out <- paste(format(glossr::gloss_df(as_glossr(x), output_format = "latex")), collapse = "\n")
  expect_match(out, "\\glc turtle-egg 1-mother see-\u2026 old.one=Mr.\u00a0FOC", fixed = TRUE)
})

test_that("glosses of the words themselves stand under their words in examples, glossr entries, the view and concordances", {
  x <- words_glossed()
  ex <- strsplit(gloss_example(x, format = "text"), "\n")[[1]]
  # each gloss starts where its word does (an empty one takes no room)
  col <- function(line, s) as.integer(regexpr(s, line, fixed = TRUE))
  expect_identical(c(col(ex[2], "tapir"), col(ex[2], "squirrel=with"), col(ex[2], "\u2026")),
                   c(col(ex[1], "wehku"), col(ex[1], "wihsukamera"), col(ex[1], " ya") + 1L))
  expect_identical(as_glossr(x)$glosses, "tapir squirrel=with \u2026 \u2026")
  page <- paste(readLines(view_corpus(x, file = tempfile(fileext = ".html")), encoding = "UTF-8"), collapse = "\n")
  expect_match(page, '<span class="igt-w">wihsukamera</span><span class="igt-g">squirrel=with</span>', fixed = TRUE)
  expect_identical(concordance(query_corpus(x, '@tx{$tx == "wihsukamera" OR $tx == "ya"}'), gloss = TRUE)$gloss,
                   c("squirrel=with", "\u2026"))
})

test_that("Markdown examples keep markup from the corpus as text, through pandoc and in Chromium", {
  needs(nzchar(Sys.which("pandoc")), "pandoc", "pandoc")
  payload <- c("```", "<img src=x onerror=alert(1)>", "<script>alert(2)</script>", "&lt;b&gt;", "````x")
  lines <- c("\\ref <b>id</b>", paste("\\tx", paste(payload, collapse = " ")), paste("\\mb", paste(payload, collapse = " ")),
             paste("\\ge", paste(payload, collapse = " ")), "\\ft <script>alert(3)</script> `code` & <i>x</i>")
  x <- suppressWarnings(read_toolbox(lines, toolbox_format(c("ref", "tx", "mb", "ge", "ft"), types = c(ge = "tokens"))))
  expect_identical(parse_log(x)$status, "ok")
  md <- tempfile(fileext = ".md")
  writeLines(enc2utf8(gloss_example(x, 1, format = "markdown")), md, useBytes = TRUE)
  html <- tempfile(fileext = ".html")
  without_preload(system2(Sys.which("pandoc"), c("-s", "-f", "markdown", "-t", "html", "--metadata", "title=t", "-o", html, md)))
  page <- paste(readLines(html, encoding = "UTF-8"), collapse = "\n")
  body <- sub("(?s).*<body>", "", page, perl = TRUE)
  # every word of the payload is in the page as text, none as markup
  expect_false(grepl("<(img|script|b|i)[ >]", body))
  expect_true(grepl("&lt;img src=x onerror=alert(1)&gt;", body, fixed = TRUE))
  expect_true(grepl("&lt;script&gt;alert(3)&lt;/script&gt;", body, fixed = TRUE))
  # and Chromium builds no element from them
  needs(!is.na(chromium_binary()), "Chromium", "chromium")
  profile <- tempfile("chromium-profile-")
  dir.create(profile)
  on.exit(unlink(profile, recursive = TRUE))
  args <- c("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", paste0("--user-data-dir=", profile),
            if (identical(unname(Sys.info()[["effective_user"]]), "root")) "--no-sandbox",
            "--dump-dom", paste0("file://", normalizePath(html)))
  dom <- paste(without_preload(suppressWarnings(system2(chromium_binary(), args, stdout = TRUE, stderr = FALSE, timeout = 60))),
               collapse = "\n")
  expect_match(dom, "</html>", fixed = TRUE)
  expect_false(grepl("<(img|script)[ >]|onerror=\"", sub("(?s).*<body>", "", dom, perl = TRUE)))
})

test_that("the sharing functions take their tiers from the format when the usual ones are not there", {
  lines <- c("\\ref r1", "\\t  Au   viapau", "\\m  au   via-pau", "\\g  name NEG-know", "\\f  A name unknown.")
  x <- read_toolbox(lines, toolbox_format(c("ref", "t", "m", "g", "f")))
  expect_identical(gloss_example(x, 1, format = "text")[1],
                   "(r1) Au   viapau\n     au   via-pau\n     name NEG-know\n     \u2018A name unknown.\u2019\n")
  expect_identical(as_glossr(x)$glosses, "name NEG-know")
  dir <- tempfile("cldf-")
  write_cldf(x, dir, language = "demo1234")
  # one morpheme with a joiner of its own: ended by the mark, so that it reads back whole
  expect_identical(utils::read.csv(file.path(dir, "examples.csv"), encoding = "UTF-8")$Gloss, "name\tNEG-know\u2027")
  expect_identical(read_cldf(dir)$tiers$mb, c("au", "via-pau"))
  expect_true(file.exists(view_corpus(x, file = tempfile(fileext = ".html"), open = FALSE)))
  # a tier named by the caller that the corpus lacks is still an error
  expect_error(gloss_example(x, 1, words = "tx"), "'words' names tier 'tx'", class = "corvane_error_tier")
  # an ELAN corpus: words, morphs, gloss and the translation by level
  e <- read_eaf(system.file("extdata", "demo-elan.eaf", package = "corvane"))
  expect_match(gloss_example(e, 1)[1], "woman see-PST fish\n.*The woman saw a fish", perl = TRUE)
})

test_that("hits go through every sharing function: the records they lie in", {
  x <- read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"), toolbox_format(types = c(mb = "force")))
  hits <- query_corpus(x, '@mb{$ge == "-PST"}')
  recs <- sort(unique(as.data.frame(hits)$record))
  df <- as_glossr(hits)
  expect_identical(df$label, x$tiers$ref[recs])
  dir <- tempfile("cldf-")
  write_cldf(hits, dir, language = "demo1234")
  expect_identical(nrow(utils::read.csv(file.path(dir, "examples.csv"))), length(recs))
  out <- tempfile(fileext = ".txt")
  write_toolbox(hits, out)
  back <- read_toolbox(out, toolbox_format(types = c(mb = "force")))
  expect_identical(back$tiers$ref, x$tiers$ref[recs])
  expect_identical(back$tiers$ge, x[recs]$tiers$ge)
  bad <- hits
  attr(bad, "corpus") <- NULL
  expect_error(write_toolbox(bad, out), "^write_toolbox\\(\\): 'corpus' holds hits without the corpus", class = "corvane_error_corpus")
})

test_that("a record with words but no morphemes is a words-only example everywhere", {
  lines <- c("\\ref b", "\\tx kuru sapa", "\\ft Words only.", "", "\\ref c", "\\tx ama   kuru", "\\mb ama", "\\ge mother", "\\ft Half.")
  x <- read_toolbox(lines, toolbox_format(c("ref", "tx", "mb", "ge", "ft")))
  expect_identical(as.character(gloss_example(x, 1)), "(b) kuru sapa\n    \u2018Words only.\u2019\n")
  expect_identical(as.character(gloss_example(x, 1, format = "latex")),
                   "\\begin{exe}\n\\ex\\label{ex:b}\nkuru sapa\n\\\\\n`Words only.'\n\\end{exe}\n")
  expect_identical(as.character(gloss_example(x, 1, format = "latex", style = "expex")),
                   "\\ex\\label{ex:b}\nkuru sapa\\\\\n`Words only.'\n\\xe\n")
  expect_false(grepl("{}", gloss_example(x, 1, format = "latex"), fixed = TRUE))
  expect_identical(as.character(gloss_example(x, 1, format = "markdown")), "(@b) b\n\n    ```\n    kuru sapa\n    ```\n\n    \u2018Words only.\u2019\n")
  # the partly glossed record keeps its lines
  expect_match(gloss_example(x, 2), "mother \u2026")
  dir <- tempfile("cldf-")
  expect_warning(write_cldf(x, dir, language = "demo1234"), "1 record has words but no morphemes \\(first: 'b'\\); its Analyzed_Word holds the words and its Gloss items are empty",
                 class = "corvane_warning_words_only")
  ex <- utils::read.csv(file.path(dir, "examples.csv"), stringsAsFactors = FALSE)
  expect_identical(ex$Analyzed_Word, c("kuru\tsapa", "ama\tkuru"))
  expect_identical(ex$Gloss, c("\t", "mother\t"))
  expect_false(any(grepl("\u2026", ex$Gloss)))
  back <- read_cldf(dir)
  expect_identical(back$tiers$tx, c("kuru", "sapa", "ama", "kuru"))
  expect_identical(back$tiers$mb, "ama")
  expect_identical(back$tok.table$mb, c(NA, NA, 1L, NA))
  needs(nzchar(Sys.which("pdflatex")), "pdflatex", "texlive-latex-base")
  for (style in c("gb4e", "expex", "linguex")) {
    ex <- gloss_example(x, format = "latex", style = style)
    expect_identical(compile_latex(ex, style, preamble = latex_preamble(ex, style)), character(), label = style)
  }
})

test_that("one example id everywhere: LaTeX label, pandoc example, HTML anchor and CLDF ID", {
  x <- read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"), toolbox_format(types = c(mb = "force")))
  expect_identical(example_id(x), sprintf("demo-%03d", 1:6))
  expect_identical(example_id(c(x, x), c(1, 7)), c("demo-001", "demo-001-2"))
  expect_identical(corvane:::example_ids(c("TDH_DP.001", "a b", "a-b", "", "a-b", "\u00e9t\u00e9")),
                   c("TDH_DP-001", "a-b", "a-b-2", "ex", "a-b-3", "-t"))
  expect_identical(corvane:::example_ids(c("<b>id</b>", "a", "a.")), c("-b-id-b", "a", "a-2"))
  expect_match(gloss_example(x, 1, format = "latex"), "\\label{ex:demo-001}", fixed = TRUE)
  expect_match(gloss_example(x, 1, format = "html"), "id=\"demo-001\"", fixed = TRUE)
  dir <- tempfile("cldf-")
  suppressWarnings(write_cldf(x, dir, language = "demo1234"))
  expect_identical(utils::read.csv(file.path(dir, "examples.csv"))$ID[1], "demo-001")
  suppressWarnings(write_cldf(x, dir, language = "demo1234", ids = "escaped", overwrite = TRUE))
  escaped <- utils::read.csv(file.path(dir, "examples.csv"))$ID
  expect_identical(escaped[1], "demo_2E001")
  expect_identical(corvane:::cldf_id_decode(escaped), x$tiers$ref[1:4])
  # pandoc resolves a reference to the example by its id
  needs(nzchar(Sys.which("pandoc")), "pandoc", "pandoc")
  md <- tempfile(fileext = ".md")
  writeLines(enc2utf8(c(gloss_example(x, 1:3, format = "markdown"), "", "As (@demo-003) shows, and (@demo-001).")), md, useBytes = TRUE)
  out <- system2(Sys.which("pandoc"), c("-t", "plain", md), stdout = TRUE)
  expect_true(any(grepl("As (3) shows, and (1).", out, fixed = TRUE)))
})

test_that("glosses marked as grammatical are set as abbreviations with smallcaps", {
  lines <- c("\\ref k1", "\\tx kʰa-ta", "\\mb kʰa   -ta", "\\ge house _erg", "\\ft By the house.")
  x <- read_toolbox(lines, toolbox_format(c("ref", "tx", "mb", "ge", "ft")))
  expect_match(gloss_example(x, 1, format = "latex", smallcaps = "_"), "house-\\textsc{erg}", fixed = TRUE)
  expect_match(gloss_example(x, 1, smallcaps = "_"), "house-ERG", fixed = TRUE)
  expect_match(gloss_example(x, 1, format = "html", smallcaps = "_"), "<span class=\"igt-abbr\">erg</span>", fixed = TRUE)
  # without it the mark stays
  expect_match(gloss_example(x, 1, format = "latex"), "house-\\_erg", fixed = TRUE)
  expect_error(gloss_example(x, 1, smallcaps = "ab"), "'smallcaps' must be NULL or the one character", class = "corvane_error_argument")
})

test_that("text and Markdown examples wrap between words at width, each word's column kept together", {
  words <- c("Nadu", "kelo-mi", "sapa", "buri-ne", "aru", "nadu", "kelo-mi", "sapa", "buri-ne", "aru")
  glosses <- c("woman", "see-PST", "fish", "go-3SG", "where", "woman", "see-PST", "fish", "go-3SG", "where")
  block <- write_aligned_strings(list(c("\\tx", words), c("\\mb", sub("-", " -", words)), c("\\ge", sub("-", " -", glosses))))
  x <- read_toolbox(c("\\ref long", block, "\\ft A long one."), toolbox_format(c("ref", "tx", "mb", "ge", "ft"), types = c(mb = "force", ge = "count")))
  expect_identical(parse_log(x)$status, "ok")
  out <- strsplit(gloss_example(x, 1, width = 40), "\n")[[1]]
  expect_true(all(char_len(out) <= 40))
  expect_identical(out[1], "(long) Nadu  kelo-mi sapa buri-ne aru")
  expect_identical(out[2:3], c("       Nadu  kelo-mi sapa buri-ne aru", "       woman see-PST fish go-3SG  where"))
  expect_identical(out[4], "")
  expect_identical(out[5], "       nadu  kelo-mi sapa buri-ne aru")
  expect_identical(out[7], "       woman see-PST fish go-3SG  where")
  expect_identical(out[length(out)], "       \u2018A long one.\u2019")
  # wide enough: one block, as before
  expect_length(strsplit(gloss_example(x, 1, width = 200), "\n")[[1]], 4L)
  md <- strsplit(gloss_example(x, 1, format = "markdown", width = 40), "\n")[[1]]
  expect_true(all(char_len(md) <= 40))
  expect_true("" %in% md[grep("```", md)[1]:grep("```", md)[2]])
  expect_error(gloss_example(x, 1, width = 3), "'width' must be one whole number, 10 or more", class = "corvane_error_argument")
})

# The pieces and lines of the examples of `records` (all of them by
# default), worked out for all records at once, against the literal ones
# record by record: pieces, lines, text of several widths, HTML and small
# capitals.
pieces_both <- function(corpus, records = NULL, label) {
  fn <- "test"
  defaults <- c("morphemes", "glosses", "translation", "words")
  got <- suppressWarnings(corvane:::collect_examples(corpus, records, "tx", "mb", "ge", "ft", fn, defaults))
  u <- corvane:::unwrap_hits(corpus, records)
  tiers <- corvane:::share_tiers(u$corpus, "tx", "mb", "ge", "ft", fn, defaults)
  sel <- corvane:::share_records(u$corpus, u$records, fn)
  tok <- corvane:::corpus_tok(u$corpus)
  status <- corvane:::record_status(u$corpus)
  ok <- which(status[sel$records] %in% "ok")
  want <- lapply(ok, function(i) {
    r <- sel$records[i]
    e <- example_pieces_reference(u$corpus, r, which(tok[[1]] == r), tiers, sel$marks[[i]])
    e$label <- corvane:::example_ids(corvane:::corpus_tiers(u$corpus)[[1]])[r]
    e
  })
  expect_identical(got, want, label = label)
  # the lines of all examples at once, as example_lines() gives them one by one
  for (f in list(list(identity, identity, corvane:::text_mark),
                 list(corvane:::html_escape, corvane:::html_gloss, corvane:::html_mark))) {
    expect_identical(corvane:::all_example_lines(got, f[[1]], f[[2]], f[[3]]),
                     lapply(got, corvane:::example_lines, f[[1]], f[[2]], f[[3]]), label = paste(label, "lines"))
  }
  # text and HTML laid out for all examples at once, as record by record
  cols <- suppressWarnings(corvane:::collect_examples(corpus, records, "tx", "mb", "ge", "ft", fn, defaults, columns = TRUE))
  text_lines <- corvane:::columns_lines(cols, mark = corvane:::text_mark)
  for (width in c(12L, 40L, 80L, 100000L)) {
    expect_identical(corvane:::render_text_columns(cols, text_lines, width),
                     vapply(got, render_text_reference, "", width = width, USE.NAMES = FALSE),
                     label = sprintf("%s, text of width %d", label, width))
  }
  expect_identical(corvane:::render_html_columns(cols, corvane:::columns_lines(cols, corvane:::html_escape, corvane:::html_gloss,
                                                                              corvane:::html_mark), cols$label),
                   vapply(got, render_html_reference, "", USE.NAMES = FALSE), label = paste(label, "HTML"))
  caps <- corvane:::columns_smallcaps(cols, ".")
  expect_identical(corvane:::render_text_columns(caps, corvane:::columns_lines(caps, mark = corvane:::text_mark), 80L),
                   vapply(lapply(got, corvane:::marked_smallcaps, "."), render_text_reference, "", width = 80L, USE.NAMES = FALSE),
                   label = paste(label, "small capitals"))
}

test_that("the examples' pieces and lines, worked out for all records at once, are the literal ones record by record", {
  skip_under_valgrind()
  x <- demo_corpus()
  pieces_both(x, label = "the bundled example")
  pieces_both(x, c(3, 1, 3, 5), label = "records repeated, a failed one")
  pieces_both(query_corpus(x, "@ref{CONTAINS [@mb{$ps == 'n'} # @mb{$ps == 'v'}]}"), label = "hits with spans")
  pieces_both(query_corpus(x, "@tx{$tx =~ 'a'}"), label = "word hits")
  pieces_both(read_flextext(system.file("extdata", "demo-flex.flextext", package = "corvane")), label = "FLEx")
})

test_that("the examples' pieces and lines of the real Toolbox files are the literal ones record by record", {
  skip_under_valgrind()
  for (f in real_toolbox_files()) {
    y <- suppressWarnings(suppressMessages(read_toolbox(f, latin1 = TRUE)))
    if (!all(c("tx", "mb", "ge", "ft") %in% names(y$tiers))) next
    pieces_both(y, label = basename(f))
    pieces_both(query_corpus(y, "@mb{$ge =~ '^[A-Z]'}"), label = paste(basename(f), "hits"))
  }
})

test_that("HTML glosses set abbreviations in small capitals as the string-by-string reference does", {
  skip_under_valgrind()
  g <- c("3SG.PST", "see-PST", "A&B", "<b>", "\u00c9RG", "\u00e9RG", "NOM2", "x", "", "1PL=FOC", "\"Q\"", "D\u0301AT", "\u0130NS")
  expect_identical(corvane:::html_gloss(g), html_gloss_reference(g))
})

test_that("HTML glosses of the real Toolbox files set abbreviations as the string-by-string reference does", {
  skip_under_valgrind()
  g <- character()
  for (f in real_toolbox_files()) g <- c(g, unique(suppressWarnings(suppressMessages(read_toolbox(f, latin1 = TRUE)))$tiers$ge))
  g <- g[!is.na(g)]
  expect_identical(corvane:::html_gloss(g), html_gloss_reference(g))
})

cases_gloss_example <- hardening_table("gloss_example", .setup = share_setup,
  hcase("valid", gloss_example(demo, 1:4, "latex"),
        value = structure(c("\\begin{exe}\n\\ex\\label{ex:demo-001}\n\\glll Nadu kelo-mi sapa.\\\\\nnadu kelo-mi sapa\\\\\nwoman see-\\textsc{pst} fish\\\\\n\\glt `The woman saw a fish.'\n\\end{exe}\n",
          "\\begin{exe}\n\\ex\\label{ex:demo-002}\n\\glll T\\'{e}nu s\\'{o}ra=ka il\\'{a}.\\\\\nt\\'{e}nu s\\'{o}ra=ka il\\'{a}\\\\\nchild run=\\textsc{foc} come\\\\\n\\glt `It was the child who came running.'\n\\end{exe}\n",
          "\\begin{exe}\n\\ex\\label{ex:demo-003}\n\\glll Ma-tolo nadu kelo-mi aru sapa buri-ne.\\\\\nma-tolo nadu kelo-mi aru sapa buri-ne\\\\\n\\textsc{neg}-know woman see-\\textsc{pst} where fish go-\\textsc{3sg}\\\\\n\\glt `The woman did not know where the fish had gone.'\n\\end{exe}\n",
          "\\begin{exe}\n\\ex\\label{ex:demo-004}\n\\glll \u014ba\u014bi t\u00e4ri-mi aru.\\\\\n\u014ba\u014bi t\u00e4ri-mi aru\\\\\nmoon rise-\\textsc{pst} where\\\\\n\\glt `Where did the moon rise?'\n\\end{exe}\n"),
          format = "latex", class = "corvane_gloss")),
  share_bad_corpus(quote(gloss_example(demo, 1)), "gloss_example\\(\\)"),
  # as for x[i]: 0 selects nothing, a negative number leaves a record out
  hcase("record 0", length(gloss_example(demo, 0)), value = 0L),
  hcase("negative record", length(suppressWarnings(gloss_example(demo, -1))), value = 3L),
  hcase("ids as a factor", length(gloss_example(demo, factor(c("demo.001", "demo.002")))), value = 2L),
  hcase("TRUE", length(suppressWarnings(gloss_example(demo, TRUE))), value = 4L),
  hcase("record NA", gloss_example(demo, NA), error = "^gloss_example\\(\\): 'records' must not hold NA"),
  hcase("record 2.5", gloss_example(demo, 2.5), error = "^gloss_example\\(\\): 'records' must hold whole numbers"),
  hcase("unknown id", gloss_example(demo, c("demo.001", "nope")), error = "^gloss_example\\(\\): no record has the id 'nope'"),
  hcase("records a list", gloss_example(demo, list(1)), error = "^gloss_example\\(\\): 'records' must be record numbers"),
  hcase("hits without units", gloss_example(demo, structure(data.frame(record = 1L), class = c("corvane_hits", "data.frame"))),
        error = "^gloss_example\\(\\): 'records' is a corvane_hits object without"),
  hcase("hits of a record beyond the corpus", gloss_example(demo, { h <- hits; h$record <- 99L; h$id <- NULL; h }),
        error = "^gloss_example\\(\\): record 99 does not exist"),
  hcase("format pdf", gloss_example(demo, 1, "pdf"), error = "^gloss_example\\(\\): 'format' must be one of 'text', 'latex'"),
  hcase("style NA", gloss_example(demo, 1, "latex", style = NA), error = "^gloss_example\\(\\): 'style' must be one of"),
  hcase("words a per-record tier", gloss_example(demo, 1, words = "ft"),
        error = "^gloss_example\\(\\): 'words' must name an interlinear tier; 'ft' is on level 1"),
  hcase("words the record marker", gloss_example(demo, 1, words = "ref"), error = "^gloss_example\\(\\): 'words' must name an interlinear tier"),
  hcase("words unknown", gloss_example(demo, 1, words = "zz"), error = "^gloss_example\\(\\): 'words' names tier 'zz', which the corpus does not have"),
  hcase("glosses unknown", gloss_example(demo, 1, glosses = "gl"), error = "^gloss_example\\(\\): 'glosses' names tier 'gl'"),
  hcase("morphemes a number", gloss_example(demo, 1, morphemes = 3), error = "^gloss_example\\(\\): 'morphemes' must be a single string"),
  hcase("morphemes coarser than words", gloss_example(demo, 1, words = "mb", morphemes = "tx"),
        error = "^gloss_example\\(\\): tier 'tx' lies on a coarser level"),
  hcase("translation interlinear", gloss_example(demo, 1, translation = "ge"),
        error = "^gloss_example\\(\\): 'translation' must name a tier with one text per record"),
  hcase("stylesheet NA", gloss_example(demo, 1, "html", stylesheet = NA), error = "^gloss_example\\(\\): 'stylesheet' must be TRUE or FALSE"),
  hcase("no format descriptor", gloss_example(no_format, 1), error = "^gloss_example\\(\\): .corpus. was changed by hand and cannot be used: its attribute \"format.descriptor\" is missing"),
  hcase("no records", gloss_example(demo, integer()), value = structure(character(), format = "text", class = "corvane_gloss"))
)

cases_as_glossr <- hardening_table("as_glossr", .setup = share_setup,
  hcase("valid", as_glossr(demo, hits),
        value = structure(list(words = "Nadu kelo-mi sapa.", morphemes = "nadu kelo-mi sapa",
          glosses = "woman see-PST fish", translation = "The woman saw a fish.", label = "demo.001",
          source = "demo-text  A short made-up story for trying out corvane: demo.001"), class = "data.frame", row.names = c(NA, -1L))),
  share_bad_corpus(quote(as_glossr(demo, 1)), "as_glossr\\(\\)"),
  hcase("record 7", as_glossr(demo, 7), error = "^as_glossr\\(\\): record 7 does not exist"),
  hcase("words NA", as_glossr(demo, 1, words = NA_character_), error = "^as_glossr\\(\\): 'words' must be a single string")
)

cases_smallcaps <- hardening_table("gloss_example", .setup = share_setup,
  sweep_call(quote(gloss_example(demo, 1, smallcaps = "_")), "smallcaps", "gloss_example()"),
  hcase("smallcaps a letter", gloss_example(demo, 1, smallcaps = "a"), error = "'smallcaps' must be NULL or the one character"),
  hcase("smallcaps a regex character", length(gloss_example(demo, 1:2, smallcaps = "\\")), value = 2L),
  hcase("smallcaps multibyte", length(gloss_example(demo, 1, smallcaps = "\u2192")), value = 1L),
  sweep_call(quote(gloss_example(demo, 1, width = 40)), "width", "gloss_example()"),
  hcase("width huge", length(gloss_example(demo, 1, width = .Machine$integer.max)), value = 1L)
)

cases_example_id <- hardening_table("example_id", .setup = share_setup,
  hcase("valid", example_id(demo, 1:2), value = c("demo-001", "demo-002")),
  sweep_call(quote(example_id(demo)), 1, "example_id()"),
  sweep_call(quote(example_id(demo, 1)), 2, "example_id()", bad = generic_bad[!names(generic_bad) %in% c("NULL", "logical(0)", "integer(0)", "double(0)", "character(0)", "list()")]),
  hcase("by id", example_id(demo, "demo.003"), value = "demo-003"),
  hcase("unknown record", example_id(demo, 99), error = "^example_id\\(\\): record 99 does not exist"),
  hcase("ids that meet", corvane:::example_ids(c("a-2", "a", "a", "a.", "a-2")), value = c("a-2", "a", "a-3", "a-4", "a-2-2"))
)

test_that("the sharing functions survive bad input", {
  for (tab in list(cases_gloss_example, cases_as_glossr, cases_example_id, cases_smallcaps)) {
    check_hardening_table(tab)
  }
})

test_that("the lines of an example default from the tiers' roles, and gloss_tiers() or named lines choose others", {
  x <- demo_corpus()
  expect_identical(unclass(gloss_example(x, 1)), unclass(gloss_example(x, 1, tiers = gloss_tiers(words = "tx", glosses = "ge"))))
  ps <- gloss_example(x, 1, tiers = gloss_tiers(glosses = "ps", translation = NULL))
  expect_identical(unclass(ps), unclass(gloss_example(x, 1, glosses = "ps", translation = NULL)))
  expect_match(ps, "n +v-tns +n")
  expect_false(grepl("\u2018", ps))
  # a format that names the roles: a corpus without Toolbox's names needs no arguments
  lines <- c("\\ref 1", "\\w ama    dolo", "\\m ama    dolo", "\\p n      v", "\\g mother sleep", "\\e Mother sleeps.")
  fmt <- toolbox_format(c("ref", "w", "m", "p", "g", "e"), levels = c(0, 2, 3, 3, 3, 1),
                        roles = c(words = "w", morphemes = "m", glosses = "g", translation = "e"))
  y <- read_toolbox(lines, fmt)
  expect_match(gloss_example(y, 1), "mother +sleep")
  expect_match(gloss_example(y, 1), "Mother sleeps")
  expect_identical(corvane:::corpus_roles(y)[c("words", "glosses")], c(words = "w", glosses = "g"))
  expect_error(toolbox_format(c("ref", "tx"), roles = c(gloss = "tx")), "names the role 'gloss'", class = "corvane_error_format")
  expect_error(toolbox_format(c("ref", "tx"), roles = c(words = "ge")), "names the marker 'ge'", class = "corvane_error_format")
  expect_error(gloss_example(x, 1, tiers = list(wrods = "tx")), "names 'wrods', which is no line", class = "corvane_error_argument")
  expect_error(gloss_example(x, 1, wrods = "tx"), "unknown argument 'wrods'", class = "corvane_error_argument")
  # the roles survive combining, and a FLEx corpus knows its own
  expect_identical(attr(c(y, y), "format.descriptor")$roles, attr(y, "format.descriptor")$roles)
  f <- read_flextext(system.file("extdata", "demo-flex.flextext", package = "corvane"))
  expect_identical(unname(corvane:::corpus_roles(f)[c("words", "morphemes", "glosses")]), c("tx", "mb", "ge"))
})
