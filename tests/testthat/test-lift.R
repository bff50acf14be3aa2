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
  x <- read_flextext(demo_flex())
  expect_warning(tab <- as.data.frame(x, level = "mb", lexicon = lex), "2 morphemes match several senses of the lexicon \\(first: 'kelo'\\)",
                 class = "corvane_warning_lexicon")
  expect_identical(tab$entry_id, c("nadu_01", "kelo_01", "mi_01", "sapa_01", "tenu_01", NA, NA, "kelo_01", "mi_01"))
  expect_identical(tab$lex_pos[3], "Verb")
  expect_error(as.data.frame(x, level = "record", lexicon = lex), "give an interlinear 'level'", class = "corvane_error_level")
  expect_error(as.data.frame(x, level = "mb", lexicon = data.frame(a = 1)), "must be a lexicon from read_lift", class = "corvane_error_argument")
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
