# Sharing a corpus: glossed examples in every format against golden files,
# LaTeX escaping and compilation, hits, glossr, CLDF read back, the Toolbox
# writer's round trip, and the HTML view in a real browser.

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

test_that("LaTeX output escapes awkward words and glosses and sets abbreviations in small capitals", {
  latex <- gloss_example(awkward_corpus(), format = "latex")
  lines <- strsplit(latex, "\n", fixed = TRUE)[[1]]
  want <- c("a\\_b", "x\\&y", "50\\%", "\\#1", "\\{z\\}", "c\\textbackslash{}d", "\\textasciitilde{}e",
            "\\'{e}", "\\$", "a\\textasciicircum{}b", "\\textsc{1sg}.\\textsc{pst}", "Ab", "\\textsc{neg}")
  expect_identical(lines[5], paste0(paste(want, collapse = " "), "\\\\"))
  expect_identical(lines[3], paste0("\\glll w1\\_ w2\\& w3\\% w4\\# w5\\{ w6\\} w7\\textbackslash{} w8\\textasciitilde{} ",
                                    "w9\\$ w10\\textasciicircum{} w11 w12 w13\\\\"))
  expect_identical(lines[6], "\\glt `100\\% \\{odd\\} \\& more'")
  expect_identical(lines[2], "\\ex\\label{ex:odd_1}")
  # HTML escapes the same words and keeps abbreviations in a class of their own
  html <- gloss_example(awkward_corpus(), format = "html")
  expect_match(html, "<span class=\"igt-w\">w2&amp;</span>", fixed = TRUE)
  expect_match(html, "<span class=\"igt-g\"><span class=\"igt-abbr\">1sg</span>.<span class=\"igt-abbr\">pst</span></span>", fixed = TRUE)
  expect_match(html, "\u2018100% {odd} &amp; more\u2019", fixed = TRUE)
})

test_that("TeX finds every package the glossed examples load, and the IPA font", {
  needs(nzchar(Sys.which("kpsewhich")), "kpsewhich", "texlive-latex-base")
  found <- without_preload(suppressWarnings(system2(Sys.which("kpsewhich"), names(latex_files), stdout = TRUE)))
  missing <- latex_files[!names(latex_files) %in% basename(found)]
  expect_identical(sprintf("%s (Debian package %s)", names(missing), missing), character())
  needs(nzchar(Sys.which("xelatex")), "xelatex", "texlive-xetex")
  needs(nzchar(Sys.which("fc-list")), "fc-list", "fontconfig")
  fonts <- without_preload(system2(Sys.which("fc-list"), ":family", stdout = TRUE))
  expect_true(any(grepl("Charis SIL", fonts, fixed = TRUE)), label = "the font Charis SIL (Debian package fonts-sil-charis)")
})

test_that("the LaTeX examples compile with pdflatex in each style", {
  needs(nzchar(Sys.which("pdflatex")), "pdflatex", "texlive-latex-base")
  corpus <- demo_corpus()
  for (style in c("gb4e", "expex", "linguex")) {
    body <- c(gloss_example(corpus, 1:4, format = "latex", style = style),
              gloss_example(awkward_corpus(), format = "latex", style = style),
              gloss_example(corpus, 1, format = "latex", style = style, morphemes = NULL))
    expect_identical(compile_latex(body, style), character(), label = style)
  }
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
  expect_identical(df$source, c("demo-text: demo.001", "demo-text: demo.003"))
  needs(requireNamespace("glossr", quietly = TRUE), "the R package glossr", "CRAN")
  out <- paste(format(glossr::gloss_df(df, output_format = "latex")), collapse = "\n")
  expect_match(out, "kelo-mi")
  expect_match(out, "The woman did not know where the fish had gone.", fixed = TRUE)
})

test_that("CLDF: the example table and metadata read back, lists split word for word", {
  corpus <- demo_corpus()
  dir <- tempfile("cldf-")
  expect_warning(files <- write_cldf(corpus, dir, language = "demo1234", language_name = "Demo"),
                 "2 records that failed to align or are not glossed are left out \\(first: 'demo.005'\\)", class = "corvane_warning_unaligned")
  expect_identical(basename(files), c("examples.csv", "languages.csv", "Generic-metadata.json"))
  ex <- utils::read.csv(files[1], encoding = "UTF-8", stringsAsFactors = FALSE, na.strings = character())
  expect_golden(readLines(files[1], encoding = "UTF-8"), "demo-examples.csv")
  expect_identical(names(ex), c("ID", "Language_ID", "Primary_Text", "Analyzed_Word", "Gloss", "Translated_Text", "Comment", "ps"))
  expect_true(all(grepl("^[a-zA-Z0-9_-]+$", ex$ID)))
  expect_identical(ex$ID, example_id(corpus)[1:4])
  # a further morpheme tier, word for word, its parts joined as the glosses are
  expect_identical(strsplit(ex$ps[1], "\t", fixed = TRUE)[[1]], c("n", "v-tns", "n"))
  words <- strsplit(ex$Analyzed_Word, "\t", fixed = TRUE)
  glosses <- strsplit(ex$Gloss, "\t", fixed = TRUE)
  expect_identical(lengths(words), lengths(glosses))
  expect_identical(words[[3]], c("ma-tolo", "nadu", "kelo-mi", "aru", "sapa", "buri-ne"))
  expect_identical(glosses[[2]], c("child", "run=FOC", "come"))
  # with every record, the failed one keeps its words from the file, without analysis
  all_dir <- tempfile("cldf-")
  expect_warning(write_cldf(corpus, all_dir, language = "demo1234", include = "all", extra = FALSE), "'demo.006' has no words",
                 class = "corvane_warning_unaligned")
  all <- utils::read.csv(file.path(all_dir, "examples.csv"), encoding = "UTF-8", stringsAsFactors = FALSE, na.strings = character())
  expect_identical(names(all), c("ID", "Language_ID", "Primary_Text", "Analyzed_Word", "Gloss", "Translated_Text", "Comment"))
  expect_identical(unlist(all[5, c("Primary_Text", "Analyzed_Word", "Comment")], use.names = FALSE),
                   c("Nadu sapa kelomi.", "", "the suffix lacks its hyphen in \\mb"))
  lang <- utils::read.csv(files[2], stringsAsFactors = FALSE)
  expect_identical(unlist(lang, use.names = FALSE), c("demo1234", "Demo", "demo1234"))
  # the metadata names each table's columns as its CSV header does
  meta <- paste(readLines(files[3]), collapse = "\n")
  expect_match(meta, "\"dc:conformsTo\": \"http://cldf.clld.org/v1.0/terms.rdf#Generic\"", fixed = TRUE)
  tables <- strsplit(meta, "\"url\": ", fixed = TRUE)[[1]][-1]
  cols <- lapply(tables, function(t) regmatches(t, gregexpr("(?<=\"name\": \")[^\"]+", t, perl = TRUE))[[1]])
  expect_identical(cols[[1]], names(ex))
  expect_identical(cols[[2]], names(lang))
  expect_match(tables[1], "\"propertyUrl\": \"http://cldf.clld.org/v1.0/terms.rdf#gloss\", \"datatype\": \"string\", \"separator\": \"\\t\"",
               fixed = TRUE)
})

test_that("CLDF ids map back to the record ids, and an unglossed word is an ellipsis", {
  ids <- c("demo.001", "a_b", "a-b", "\u014ba\u014bi 7", "", "x", "x", "_41")
  enc <- corvane:::cldf_id(ids)
  expect_true(all(grepl("^[a-zA-Z0-9_-]+$", enc)))
  expect_false(anyDuplicated(enc) > 0L)
  expect_identical(corvane:::cldf_id_decode(enc), ids)
  lines <- c("\\ref g1", "\\tx ama dolo", "\\mb ama dolo", "\\ge mother")
  corpus <- read_toolbox(lines, toolbox_format(c("ref", "tx", "mb", "ge")))
  dir <- tempfile("cldf-")
  write_cldf(corpus, dir, language = "x")
  ex <- utils::read.csv(file.path(dir, "examples.csv"), encoding = "UTF-8", stringsAsFactors = FALSE)
  expect_identical(ex$Gloss, "mother\t\u2026")
})

test_that("write_toolbox round trips the bundled example and keeps failed records byte for byte", {
  corpus <- demo_corpus()
  # without the records' bytes, every record is laid out afresh
  attr(corpus, "source.bytes") <- NULL
  out <- tempfile(fileext = ".txt")
  write_toolbox(corpus, out, width = 40)
  expect_golden(readLines(out, encoding = "UTF-8"), "demo-toolbox.txt")
  again <- read_toolbox(out, demo_format())
  expect_identical(unname(unclass(again)[1:2]), unname(unclass(corpus)[1:2]))
  expect_identical(parse_log(again)$status, parse_log(corpus)$status)
  # the wrapped record became two groups of lines, each within the width
  written <- readLines(out, encoding = "UTF-8")
  expect_identical(sum(startsWith(written, "\\tx Ma-tolo") | startsWith(written, "\\tx buri-ne.")), 2L)
  inter <- grepl("^\\\\(tx|mb|ge|ps) ", written)
  expect_true(all(char_len(written[inter]) <= 40L))
  # the records that failed or are not glossed, as they were in the file
  file_lines <- readLines(demo_path(), encoding = "UTF-8")
  raw <- corvane:::source_lines(corpus)
  for (r in 5:6) {
    at <- match(raw[[r]][1], written)
    expect_identical(written[at:(at + length(raw[[r]]) - 1L)], raw[[r]])
    at <- match(raw[[r]][1], file_lines)
    expect_identical(file_lines[at:(at + length(raw[[r]]) - 1L)], raw[[r]])
  }
})

test_that("write_toolbox writes each text's marker line once and failed records with their own lines", {
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ft"))
  lines <- c("\\_sh v3.0", "\\id first", "\\ref a", "\\tx one two", "\\mb one two", "\\ft a text",
             "  running on", "", "\\ref b", "\\tx one  two", "\\mb one", "unmarked line", "\\ge x    y z", "",
             "\\id second", "", "\\ref c", "\\tx tri", "\\ref d", "\\tx four", "\\mb four", "\\ge IV", "")
  corpus <- read_toolbox(lines, fmt)
  expect_identical(parse_log(corpus)$status, c("ok", "failure", "ok", "ok"))
  out <- tempfile(fileext = ".txt")
  write_toolbox(corpus, out)
  written <- readLines(out)
  expect_identical(sum(startsWith(written, "\\id")), 2L)
  expect_identical(written[match("\\ref b", written) + 0:7], lines[9:16])
  again <- read_toolbox(out, fmt)
  for (a in c("record.source", "text")) expect_identical(attr(again, a), attr(corpus, a), label = a)
  expect_identical(unname(unclass(again)[1:2]), unname(unclass(corpus)[1:2]))
  # the second text opens at a record written anew as well
  corpus2 <- corpus[c(1, 3, 4)]
  write_toolbox(corpus2, out)
  expect_identical(grep("^\\\\id", readLines(out), value = TRUE), c("\\id first", "\\id second"))
  # without its lines, a failed record keeps its per-record tiers, with a warning
  attr(corpus, "record.source") <- attr(corpus, "source.bytes") <- NULL
  expect_warning(write_toolbox(corpus, out), "does not hold the lines of record 'b'", class = "corvane_warning_lost_lines")
})

toolbox_corpus_formats <- function() {
  tiers <- function(inter, per_record, joiners = "-") {
    toolbox_format(c("ref", inter, per_record), levels = c(0, 2, rep(3, length(inter) - 1L), rep(1, length(per_record))),
                   joiners = joiners)
  }
  list("khaling-texts.txt" = tiers(c("tx", "mb", "ge", "ps"), c("ft", "id")),
       "ginukh-pear.txt" = tiers(c("tx", "mb", "ge", "ps"), c("ft", "rf", "rt", "nt", "dt", "id", "sen")),
       "rotokas.txt" = tiers(c("t", "m", "g", "p"), c("f", "fe", "id", "au")),
       "khasi-test.txt" = tiers(c("tx", "mb", "ph", "ge", "ps"), "id", c("-", "=")),
       "pemon.txt" = tiers(c("tx", "mb", "ge", "ps"), c("otx", "ft", "id")),
       "bjm-excerpt.txt" = tiers(c("tx", "mb", "ge"), c("ELANBegin", "ELANEnd", "ELANParticipant", "ft", "nt", "id")))
}

test_that("write_toolbox round trips the real Toolbox files", {
  shared <- real_corpus()
  formats <- toolbox_corpus_formats()
  for (f in names(formats)) {
    read <- function(path) suppressWarnings(suppressMessages(read_toolbox(path, formats[[f]], latin1 = TRUE)))
    corpus <- read(file.path(shared, f))
    out <- tempfile(fileext = ".txt")
    write_toolbox(corpus, out)
    again <- read(out)
    log <- parse_log(corpus)
    expect_identical(parse_log(again)$status, log$status, label = f)
    expect_identical(unname(unclass(again)[1:2]), unname(unclass(corpus)[1:2]), label = f)
    expect_identical(attr(again, "record.source"), attr(corpus, "record.source"), label = f)
  }
})

test_that("the HTML view is one page that Chromium lays out in aligned word columns", {
  corpus <- demo_corpus()
  page <- view_corpus(corpus, file = tempfile(fileext = ".html"), open = FALSE)
  html <- readLines(page, encoding = "UTF-8")
  expect_false(any(grepl("<script|<link|src=", html)))
  expect_identical(sum(html == "<style>"), 1L)
  # failed and unglossed records are shown with their reason and lines
  expect_true(any(grepl("no proper alignment between tiers tx, mb! Re-check the record!", html, fixed = TRUE)))
  expect_true(any(grepl("\\ft (The story ends here.)", html, fixed = TRUE)))
  hits <- hand_hits(corpus, 3L, "mb", 10L)
  hit_page <- view_corpus(hits, corpus, file = tempfile(fileext = ".html"), open = FALSE)
  hit_html <- readLines(hit_page, encoding = "UTF-8")
  expect_identical(sum(grepl("igt-hit\">(tolo|know)</span>", hit_html)), 1L)
  expect_false(any(grepl("demo.001", hit_html, fixed = TRUE)))
  expect_error(view_corpus(hits), "give the corpus the hits come from", class = "corvane_error_argument")
  # opening goes through the browser option
  opened <- NULL
  old_options <- options(browser = function(url) opened <<- url)
  on.exit(options(old_options), add = TRUE)
  view_corpus(corpus, file = page, open = TRUE)
  expect_identical(opened, page)

  needs(!is.na(chromium_binary()), "Chromium", "chromium")
  cols <- chromium_columns(page)
  expect_false(is.null(cols))
  # 15 words in the four aligned records, each a column of word, morpheme
  # and gloss boxes that share its left edge
  expect_length(cols, 15L)
  for (col in cols) {
    expect_length(col, 4L)
    expect_true(all(abs(col[3:4] - col[2]) < 0.5), label = paste(col, collapse = " "))
  }
  # the columns of an example follow each other from left to right
  by_example <- split(vapply(cols, `[`, 0, 2L), vapply(cols, `[`, 0, 1L))
  expect_true(all(vapply(by_example, function(x) all(diff(x) > 10), NA)))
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

test_that("glosses in brackets, a leading combining mark and DEL compile in every LaTeX style", {
  needs(nzchar(Sys.which("pdflatex")), "pdflatex", "texlive-latex-base")
  words <- c("\u0301a", "b\u007fc", "dolo")
  block <- write_aligned_strings(list(c("\\tx", words), c("\\mb", words), c("\\ge", "[unclear]", "[?]", "sleep")))
  lines <- c("\\ref odd", block, "\\ft a translation")
  x <- read_toolbox(lines, toolbox_format(c("ref", "tx", "mb", "ge", "ft")))
  expect_identical(parse_log(x)$status, "ok")
  for (style in c("gb4e", "expex", "linguex")) {
    body <- gloss_example(x, 1, format = "latex", style = style)
    expect_false(grepl("\u007f", body, fixed = TRUE))
    expect_identical(compile_latex(body, style), character(), label = style)
  }
  expect_match(gloss_example(x, 1, format = "latex", style = "expex"), "\\glb {[}unclear] [?] sleep//", fixed = TRUE)
})

test_that("the sharing functions take their tiers from the format when the usual ones are not there", {
  lines <- c("\\ref r1", "\\t  Au   viapau", "\\m  au   via-pau", "\\g  name NEG-know", "\\f  A name unknown.")
  x <- read_toolbox(lines, toolbox_format(c("ref", "t", "m", "g", "f")))
  expect_identical(gloss_example(x, 1, format = "text")[1],
                   "(r1) Au   viapau\n     au   via-pau\n     name NEG-know\n     \u2018A name unknown.\u2019\n")
  expect_identical(as_glossr(x)$glosses, "name NEG-know")
  dir <- tempfile("cldf-")
  write_cldf(x, dir, language = "demo1234")
  expect_identical(utils::read.csv(file.path(dir, "examples.csv"))$Gloss, "name\tNEG-know")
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

test_that("IPA examples compile in every style under pdflatex and xelatex with the preamble they need", {
  skip_under_valgrind()
  needs(nzchar(Sys.which("pdflatex")), "pdflatex", "texlive-latex-base")
  needs(nzchar(Sys.which("xelatex")), "xelatex", "texlive-xetex")
  ipa <- read_toolbox(test_path("fixtures", "share", "ipa-examples.txt"), toolbox_format(c("ref", "tx", "mb", "ge", "ft"), types = c(mb = "force", ge = "count")))
  expect_identical(length(ipa), 40L)
  expect_identical(unique(parse_log(ipa)$status), "ok")
  for (style in c("gb4e", "expex", "linguex")) {
    ex <- gloss_example(ipa, format = "latex", style = style)
    for (engine in c("pdflatex", "xelatex")) {
      pre <- latex_preamble(ex, style = style, engine = engine)
      expect_identical(compile_latex(ex, style, engine, pre), character(), label = paste(style, engine))
    }
  }
  pre <- latex_preamble(gloss_example(ipa, 1:2, format = "latex"))
  expect_true("\\usepackage[safe]{tipa}" %in% pre)
  expect_true("\\DeclareUnicodeCharacter{025B}{\\textepsilon}" %in% latex_preamble("\u025b"))
  # combining marks of transcription become tipa commands on their letter
  expect_match(gloss_example(ipa, 1, format = "latex"), "\\textsubring{i}", fixed = TRUE)
  expect_match(paste(latex_preamble("\\textsubring{i}", engine = "xelatex"), collapse = "\n"),
               "\\providecommand{\\textsubring}[1]{#1\\char\"0325\\relax}", fixed = TRUE)
  expect_error(latex_preamble("\u0416\u3042"), "pdflatex has no command for 2 characters of the examples: \u0416 \\(U\\+0416\\), \u3042 \\(U\\+3042\\); use engine = \"xelatex\"",
               class = "corvane_error_latex")
  expect_identical(tail(latex_preamble("plain", style = "expex"), 1), "\\usepackage{expex}")
  expect_identical(tail(latex_preamble("plain"), 2), c("\\usepackage{gb4e}", "\\noautomath"))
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

test_that("examples of the shared corpora compile under pdflatex with their preamble, and rotokas takes its tiers from its format", {
  skip_under_valgrind()
  needs(nzchar(Sys.which("pdflatex")), "pdflatex", "texlive-latex-base")
  dir <- real_corpus()
  for (f in c("khaling-texts.txt", "pemon.txt", "khasi-test.txt", "bjm-excerpt.txt")) {
    x <- suppressMessages(suppressWarnings(read_toolbox(file.path(dir, f), toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft", "nt")), latin1 = TRUE)))
    ok <- utils::head(which(parse_log(x)$status == "ok"), 40L)
    if (!length(ok)) next
    ex <- suppressWarnings(gloss_example(x, ok, format = "latex"))
    expect_identical(compile_latex(ex, "gb4e"), character(), label = f)
  }
  rotokas <- suppressWarnings(read_toolbox(file.path(dir, "rotokas.txt"), toolbox_format(c("ref", "t", "m", "g", "p", "f", "fe", "id", "au"), text_marker = NA)))
  ex <- gloss_example(rotokas, 1)
  expect_match(ex, "Au   viapau uusiparoepa", fixed = TRUE)
  expect_match(ex, "name NEG    sleep-PROG-3.SG.M-RP", fixed = TRUE)
  # the first per-record tier after the record marker is the translation
  expect_match(ex, "\u2018Ahu i no bin inap", fixed = TRUE)
})

test_that("the examples' pieces and lines, worked out for all records at once, are the literal ones record by record", {
  skip_under_valgrind()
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
  x <- demo_corpus()
  pieces_both(x, label = "the bundled example")
  pieces_both(x, c(3, 1, 3, 5), label = "records repeated, a failed one")
  pieces_both(query_corpus(x, "@ref{CONTAINS [@mb{$ps == 'n'} # @mb{$ps == 'v'}]}"), label = "hits with spans")
  pieces_both(query_corpus(x, "@tx{$tx =~ 'a'}"), label = "word hits")
  for (f in real_toolbox_files()) {
    y <- suppressWarnings(suppressMessages(read_toolbox(f, latin1 = TRUE)))
    if (!all(c("tx", "mb", "ge", "ft") %in% names(y$tiers))) next
    pieces_both(y, label = basename(f))
    pieces_both(query_corpus(y, "@mb{$ge =~ '^[A-Z]'}"), label = paste(basename(f), "hits"))
  }
  pieces_both(read_flextext(system.file("extdata", "demo-flex.flextext", package = "corvane")), label = "FLEx")
})

test_that("the CLDF rows, built column by column, are the rows built record by record", {
  skip_under_valgrind()
  both <- function(corpus, label, words = "tx", morphemes = "mb", glosses = "ge", translation = "ft") {
    fn <- "write_cldf()"
    defaults <- c("morphemes", "glosses", "translation", "words")
    tiers <- corvane:::share_tiers(corpus, words, morphemes, glosses, translation, fn, defaults)
    notes <- corvane:::share_tiers(corpus, words, NULL, NULL, "nt", fn, c("comment", "words"), translation_arg = "comment")$translation
    run <- function(f, include, ids) {
      warned <- character()
      value <- withCallingHandlers(f(corpus, tiers, notes, defaults, words, morphemes, glosses, translation, include, ids, "abcd1234",
                                     TRUE, fn),
                                   warning = function(w) { warned <<- c(warned, conditionMessage(w)); invokeRestart("muffleWarning") })
      list(value = value, warned = warned)
    }
    for (include in c("glossed", "all")) for (ids in c("example", "escaped")) {
      expect_identical(run(corvane:::cldf_examples, include, ids), run(cldf_examples_reference, include, ids),
                       label = sprintf("%s, include = %s, ids = %s", label, include, ids))
    }
  }
  x <- demo_corpus()
  both(x, "the bundled example")
  for (f in real_toolbox_files()) {
    y <- suppressWarnings(suppressMessages(read_toolbox(f, toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft", "nt")), latin1 = TRUE)))
    if (all(c("tx", "mb", "ge") %in% names(y$tiers))) both(y, basename(f))
  }
  y <- suppressWarnings(read_toolbox(file.path(real_corpus(), "rotokas.txt"), toolbox_format(c("ref", "t", "m", "g", "p", "f"))))
  both(y, "rotokas", "t", "m", "g", "f")
  both(read_flextext(system.file("extdata", "demo-flex.flextext", package = "corvane")), "FLEx")
})

test_that("strings pasted by group natively are those pasted one position at a time", {
  set.seed(5)
  x <- c(sample(c("a", "bc", "", "\u00e9\u0301", "\U0001F600 z", NA), 3000, TRUE), iconv("caf\u00e9", "UTF-8", "latin1"))
  for (n in c(1L, 7L, 500L, 5000L)) {
    g <- sample(n, length(x), TRUE)
    expect_identical(corvane:::concat_by(x, g, n), concat_by_reference(x, g, n), label = sprintf("%d groups", n))
    expect_identical(corvane:::concat_by(x, g, n, "\t"), vapply(split(x, factor(g, seq_len(n))), paste, "", collapse = "\t",
                                                                USE.NAMES = FALSE), label = sprintf("%d groups, a separator", n))
  }
  expect_identical(corvane:::concat_by(character(), integer(), 3L), c("", "", ""))
  expect_identical(corvane:::concat_by(c("x", "y"), c(2L, 2L), 2L), c("", "xy"))
})

test_that("HTML glosses set abbreviations in small capitals as the string-by-string reference does", {
  skip_under_valgrind()
  g <- c("3SG.PST", "see-PST", "A&B", "<b>", "\u00c9RG", "\u00e9RG", "NOM2", "x", "", "1PL=FOC", "\"Q\"", "D\u0301AT", "\u0130NS")
  for (f in real_toolbox_files()) g <- c(g, unique(suppressWarnings(suppressMessages(read_toolbox(f, latin1 = TRUE)))$tiers$ge))
  g <- g[!is.na(g)]
  expect_identical(corvane:::html_gloss(g), html_gloss_reference(g))
})

test_that("a view of more records than a page holds is written as pages by text with an index", {
  x <- demo_corpus()
  big <- c(x, x, x)
  attr(big, "text")[7:12] <- "second text"
  dir <- tempfile("view-")
  dir.create(dir)
  page <- file.path(dir, "view.html")
  one <- view_corpus(big, file = file.path(dir, "whole.html"), open = FALSE)
  view_corpus(big, file = page, open = FALSE, per_page = 4L)
  # three texts of six records: two pages each
  expect_setequal(list.files(dir), c("whole.html", "view.html", sprintf("view-%d.html", 1:6)))
  index <- readLines(page, encoding = "UTF-8")
  expect_true(any(grepl("18 records on 6 pages, by text", index, fixed = TRUE)))
  expect_true(any(grepl("second text (part 2 of 2)", index, fixed = TRUE)))
  expect_true(any(grepl("href=\"view-3.html\"", index, fixed = TRUE)))
  pages <- lapply(sprintf("view-%d.html", 1:6), function(f) readLines(file.path(dir, f), encoding = "UTF-8"))
  # every record once, in order, each page linked to the index and its neighbours
  ids <- unlist(lapply(pages, function(p) regmatches(p, regexpr("(?<=<p class=\"igt-label\">\\()[^)]+", p, perl = TRUE))))
  expect_identical(ids, regmatches(readLines(one, encoding = "UTF-8"), regexpr("(?<=<p class=\"igt-label\">\\()[^)]+", readLines(one, encoding = "UTF-8"), perl = TRUE)))
  expect_true(any(grepl("href=\"view.html\">index", pages[[3]], fixed = TRUE)))
  expect_true(any(grepl("href=\"view-2.html\">previous", pages[[3]], fixed = TRUE)))
  expect_true(any(grepl("href=\"view-4.html\">next", pages[[3]], fixed = TRUE)))
  expect_false(any(grepl("<script", unlist(pages))))
  expect_error(view_corpus(big, file = page, open = FALSE, per_page = 0L), class = "corvane_error_argument")
})
