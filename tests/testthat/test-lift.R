# read_lift() and the lexicon join: a row per sense, the shared lexicon
# glossing the shared text, and the bad-input tables of _read_lift and
# read_lift().

demo_flex <- function() system.file("extdata", "demo-flex.flextext", package = "corvane")
demo_lift <- function() system.file("extdata", "demo-flex.lift", package = "corvane")

test_that("read_lift() gives a row per sense, and the lexicon joins the morphemes", {
  expect_message(lex <- read_lift(demo_lift()), "points to 1 range file that is not present", class = "corvane_message_ranges")
  expect_s3_class(lex, "data.frame")
  expect_identical(lex$entry_id, c("nadu_01", "kelo_01", "kelo_01", "mi_01", "sapa_01", "tenu_01"))
  expect_identical(lex$gloss, c("woman", "see", "rise", "PST", "fish", NA))
  expect_identical(lex$gloss_es, c("mujer", "ver", "salir", NA, NA, NA))
  expect_identical(lex$homograph, c(NA, 1L, 1L, NA, NA, NA))
  expect_identical(lex$morph_type[4], "suffix")
  expect_identical(lex$definition[1], "an adult female person")
  expect_identical(basename(unique(lex$file)), "demo-flex.lift")
  x <- read_flextext(demo_flex())
  # each kelo takes the sense whose gloss is its own
  expect_warning(tab <- as.data.frame(x, level = "mb", lexicon = lex), "^as.data.frame\\(\\): 2 morphemes match no entry \\(first: 'wa'\\)$",
                 class = "corvane_warning_lexicon")
  expect_identical(tab$entry_id, c("nadu_01", "kelo_01", "mi_01", "sapa_01", "tenu_01", NA, NA, "kelo_01", "mi_01"))
  expect_identical(tab$lex_gloss[c(2, 8)], c("see", "rise"))
  expect_identical(tab$lex_pos[3], "Verb")
  expect_error(as.data.frame(x, level = "record", lexicon = lex), "give an interlinear 'level'", class = "corvane_error_level")
  expect_error(as.data.frame(x, level = "mb", lexicon = data.frame(a = 1)), "must be a lexicon from read_lift", class = "corvane_error_argument")
})

# A small lexicon of its own: an entry of two senses, homographs, an order
# that is not a number, a sense glossed twice in one language.
homograph_lift <- function() {
  f <- tempfile(fileext = ".lift")
  writeLines(c('<lift version="0.13">',
               '<entry id="ama"><lexical-unit><form lang="x"><text>ama</text></form></lexical-unit>',
               '  <sense id="ama1"><gloss lang="en"><text>now</text></gloss></sense>',
               '  <sense id="ama2"><gloss lang="en"><text>today</text></gloss><gloss lang="en"><text>this day</text></gloss></sense></entry>',
               '<entry id="dolo1" order="1"><lexical-unit><form lang="x"><text>dolo</text></form></lexical-unit>',
               '  <sense id="d1"><gloss lang="en"><text>sleep</text></gloss></sense></entry>',
               '<entry id="dolo"><lexical-unit><form lang="x"><text>dolo</text></form></lexical-unit>',
               '  <sense id="d0"><gloss lang="en"><text>bed</text></gloss></sense></entry>',
               '<entry id="sapa" order="abc"><lexical-unit><form lang="x"><text>sapa</text></form></lexical-unit>',
               '  <sense id="s1"><gloss lang="en"><text>fish</text></gloss></sense></entry>',
               '</lift>'), f)
  f
}

test_that("the lexicon join prefers the sense of the corpus's gloss and homograph numbers only their own entries", {
  expect_warning(lex <- read_lift(homograph_lift()),
                 "1 homograph number was not read, it is not a whole number \\(entry 'sapa' \\(line 9\\): order=\"abc\"\\)",
                 class = "corvane_warning_not_read")
  expect_identical(lex$homograph, c(NA, NA, 1L, NA, NA))
  expect_identical(lex$gloss[2], "today; this day")
  lines <- c("\\ref r1", "\\tx dolo  dolo dolo ama   sapa", "\\mb dolo  dolo dolo ama   sapa", "\\hn 1     2",
             "\\ge sleep x    bed  today fish", "\\ref r2", "\\tx ama", "\\mb ama", "\\ge then")
  x <- read_toolbox(lines, toolbox_format(c("ref", "tx", "mb", "hn", "ge"), levels = c(0, 2, 3, 3, 3)))
  expect_identical(parse_log(x)$status, c("ok", "ok"))
  expect_warning(tab <- as.data.frame(x, level = "mb", lexicon = lex),
                 "1 morpheme matches several senses of the lexicon and none by its gloss \\(first: 'ama'\\); the first sense was taken; 1 morpheme matches no entry \\(first: 'dolo', homograph 2\\)",
                 class = "corvane_warning_lexicon")
  # hn 1 only the entry numbered 1, hn 2 none (not the entry without a
  # number); without a number the sense glossed as the corpus has it, not
  # the first
  expect_identical(tab$entry_id, c("dolo1", NA, "dolo", "ama", "sapa", "ama"))
  expect_identical(tab$lex_gloss, c("sleep", NA, "bed", "today; this day", "fish", "now"))
})

test_that("no value of a lexicon holds a line break or a tab", {
  f <- tempfile(fileext = ".lift")
  writeLines(c('<lift><entry id="a"><lexical-unit><form lang="x"><text>a</text></form></lexical-unit>',
               '<sense id="s"><gloss lang="en"><text>one', 'two</text></gloss><gloss lang="es"><text>uno\tdos</text></gloss>',
               '<definition><form lang="en"><text>line one', '    line two</text></form></definition></sense></entry></lift>'), f)
  expect_message(lex <- read_lift(f), "3 values held line breaks or tabs", class = "corvane_message_line_breaks")
  expect_identical(c(lex$gloss, lex$gloss_es, lex$definition), c("one two", "uno dos", "line one line two"))
})

test_that("read_lift() takes several files, one table of all their senses", {
  lex <- suppressWarnings(suppressMessages(read_lift(c(demo_lift(), homograph_lift()))))
  expect_identical(nrow(lex), 11L)
  expect_identical(lex$entry_id[7], "ama")
  expect_identical(basename(unique(lex$file))[1], "demo-flex.lift")
  expect_identical(lex$gloss_es[1:2], c("mujer", "ver"))
  expect_identical(lex$gloss_es[7], NA_character_)
  expect_error(read_lift(c(demo_lift(), tempfile())), "cannot find the LIFT file", class = "corvane_error_file")
})

test_that("read_lift() reads the shared lexicon, and it glosses the shared text", {
  lex <- suppressMessages(read_lift(real_corpus("lift", "apalai.lift")))
  expect_identical(nrow(lex), 137L)
  expect_identical(length(unique(lex$entry_id)), 136L)
  expect_false(anyNA(lex$gloss))
  x <- read_flextext(real_corpus("flextext", "apalai.flextext"))
  tab <- suppressWarnings(as.data.frame(x, level = "mb", lexicon = lex))
  expect_gt(mean(!is.na(tab$entry_id)), 0.99)
})

cases_read_lift <- hardening_table("_read_lift", .setup = xml_setup,
  hcase("valid bytes", length(rl(lift_bytes)$sense_entry), value = 5L),
  hcase("valid file", rl(demo_lift)$entry_form, value = c("nadu", "kelo", "-mi", "sapa", "tenu")),
  sweep_args("_read_lift", alist(lift_bytes)),
  hcase("not a lexicon", rl(flex_bytes), error = "root element is not <lift>"),
  hcase("no bytes", rl(raw()), error = "^_read_lift\\(\\): the file is empty$"),
  hcase("entity bomb", rl(laughs), error = "^_read_[a-z]+\\(\\): line 1, column [0-9]+: "),
  hcase("deep nesting", rl(raw_of("<lift>", strrep("<a>", 5000), strrep("</a>", 5000), "</lift>")), error = "nest deeper|Excessive depth"),
  hcase("truncated everywhere", { for (n in seq(1, length(lift_bytes), by = 61)) try(rl(lift_bytes[1:n]), silent = TRUE); TRUE }, value = TRUE),
  hcase("a sense outside any entry", length(rl(raw_of('<lift><sense><gloss lang="en"><text>x</text></gloss></sense></lift>'))$gloss_text), value = 0L),
  hcase("a text with spans", rl(raw_of('<lift><entry id="e"><lexical-unit><form lang="v"><text>a<span lang="x">b</span>c</text></form></lexical-unit></entry></lift>'))$entry_form,
        value = "abc"),
  hcase("empty entry", rl(raw_of('<lift><entry/></lift>'))$entry_id, value = NA_character_),
  hcase("glosses without text", length(rl(raw_of('<lift><entry><sense><gloss lang="en"/></sense></entry></lift>'))$gloss_text), value = 0L)
)

cases_lift_functions <- hardening_table("read_lift", .setup = xml_setup,
  hcase("lift valid", nrow(suppressMessages(read_lift(demo_lift))), value = 6L),
  hcase("lift two files", nrow(suppressMessages(read_lift(c(demo_lift, demo_lift)))), value = 12L),
  hcase("lift order not a number", suppressMessages(read_lift(to_file(raw_of('<lift><entry id="e" order="1e3"/></lift>'))))$homograph,
        value = NA_integer_),
  sweep_call(quote(read_lift(demo_lift)), 1, "read_lift()"),
  hcase("lift of a FLEx text", read_lift(demo_flex), error = "^read_lift\\(\\): '.*' line [0-9]+, column [0-9]+: the document's root element is not <lift>"),
  hcase("lexicon join", nrow(suppressWarnings(suppressMessages(as.data.frame(read_flextext(demo_flex), level = "mb", lexicon = read_lift(demo_lift))))),
        value = 9L),
  sweep_call(quote(as.data.frame(read_flextext(demo_flex), level = "mb", lexicon = NULL)), 3, "as.data.frame()")
)

test_that("the LIFT reader survives bad input", {
  check_hardening_table(cases_read_lift)
  check_hardening_table(cases_lift_functions)
})
