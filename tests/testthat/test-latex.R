# LaTeX examples: escaping, the packages and fonts TeX must find, compiling
# in every style under pdflatex and xelatex, IPA and the shared corpora, and
# the bad-input table of latex_preamble().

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

test_that("examples of the shared corpora compile under pdflatex with their preamble, and rotokas takes its tiers from its format", {
  skip_under_valgrind()
  needs(nzchar(Sys.which("pdflatex")), "pdflatex", "texlive-latex-base")
  for (f in c("khaling-texts.txt", "pemon.txt", "khasi-test.txt", "bjm-excerpt.txt")) {
    x <- suppressMessages(suppressWarnings(read_toolbox(real_corpus(f), toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft", "nt")), latin1 = TRUE)))
    ok <- utils::head(which(parse_log(x)$status == "ok"), 40L)
    if (!length(ok)) next
    ex <- suppressWarnings(gloss_example(x, ok, format = "latex"))
    expect_identical(compile_latex(ex, "gb4e"), character(), label = f)
  }
  rotokas <- suppressWarnings(read_toolbox(real_corpus("rotokas.txt"), toolbox_format(c("ref", "t", "m", "g", "p", "f", "fe", "id", "au"), text_marker = NA)))
  ex <- gloss_example(rotokas, 1)
  expect_match(ex, "Au   viapau uusiparoepa", fixed = TRUE)
  expect_match(ex, "name NEG    sleep-PROG-3.SG.M-RP", fixed = TRUE)
  # the first per-record tier after the record marker is the translation
  expect_match(ex, "\u2018Ahu i no bin inap", fixed = TRUE)
})

cases_latex_preamble <- hardening_table("latex_preamble", .setup = share_setup,
  hcase("valid", tail(latex_preamble(gloss_example(demo, 1, format = "latex")), 2), value = c("\\usepackage{gb4e}", "\\noautomath")),
  sweep_call(quote(latex_preamble("a")), 1, "latex_preamble()"),
  sweep_call(quote(latex_preamble("a", style = "expex")), "style", "latex_preamble()"),
  sweep_call(quote(latex_preamble("a", engine = "xelatex")), "engine", "latex_preamble()"),
  sweep_call(quote(latex_preamble("a", engine = "xelatex", font = "Charis SIL")), "font", "latex_preamble()"),
  hcase("no examples", latex_preamble(character()),
        value = c("\\usepackage[T1]{fontenc}", "\\usepackage[utf8]{inputenc}", "\\usepackage{gb4e}",
          "\\noautomath")),
  hcase("NA", latex_preamble(NA_character_),
        value = c("\\usepackage[T1]{fontenc}", "\\usepackage[utf8]{inputenc}", "\\usepackage{gb4e}",
          "\\noautomath")),
  hcase("invalid UTF-8", latex_preamble(bytes(0x61, 0xff)), error = "^latex_preamble\\(\\): 'examples' element 1 is not valid UTF-8$"),
  hcase("unknown characters", latex_preamble(intToUtf8(c(0x3042, 0x16a0, 0x10348))), error = "pdflatex has no command for 3 characters"),
  hcase("many unknown characters", latex_preamble(intToUtf8(0x3041:0x3090)), error = "and 60 more; use engine"),
  hcase("a long text", length(latex_preamble(strrep("\u0259\u025b ", 1e5))), value = 7L, heavy = TRUE)
)

test_that("latex_preamble() survives bad input", {
  check_hardening_table(cases_latex_preamble)
})


test_that("regenerating the LaTeX character tables reproduces the committed file", {
  root <- source_root()
  script <- if (!is.null(root)) file.path(root, "tools", "gen-latex-tables.R")
  if (is.null(script) || !file.exists(script)) skip("needs tools/ of the source tree")
  out <- tempfile(fileext = ".R")
  log <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                  shQuote(c(script, file.path(root, "tools", "latex", "characters.tsv"), out)),
                                  stdout = TRUE, stderr = TRUE))
  expect_true(file.exists(out), label = paste(log, collapse = "\n"))
  committed <- file.path(root, "R", "latex-tables.R")
  expect_identical(readBin(out, "raw", file.size(out)), readBin(committed, "raw", file.size(committed)))
})
