# Bad input for the sharing functions: every case gives a clear error that
# names the function (or a value), never a crash.

share_setup <- quote({
  demo <- suppressWarnings(read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"),
                                        toolbox_format(types = c(mb = "force"))))
  hits <- structure(data.frame(record = 1L, id = "demo.001", level = "tx", unit = 2L, text = "kelo-mi"),
                    class = c("corvane_hits", "data.frame"))
  out_dir <- tempfile("share-")
  a_file <- tempfile()
  writeLines("x", a_file)
  unwritable <- file.path(tempfile(), "x", "y.txt")
  no_format <- demo
  attr(no_format, "format.descriptor") <- NULL
})

share_bad_corpus <- function(call, fn) {
  subst <- function(v) { x <- call; x[[2]] <- v; x }
  lapply(list(`NULL` = NULL, list = quote(list(1)), `data frame` = quote(data.frame(a = 1)), string = "demo"),
         function(v) list(label = paste("corpus", deparse(v)), expr = subst(v), error = paste0("^", fn, ": "),
                          value = NULL, ok = FALSE, skip = NULL, heavy = FALSE))
}

cases_gloss_example <- hardening_table("gloss_example", .setup = share_setup,
  hcase("valid", gloss_example(demo, 1:4, "latex"), ok = TRUE),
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
  hcase("valid", as_glossr(demo, hits), ok = TRUE),
  share_bad_corpus(quote(as_glossr(demo, 1)), "as_glossr\\(\\)"),
  hcase("record 7", as_glossr(demo, 7), error = "^as_glossr\\(\\): record 7 does not exist"),
  hcase("words NA", as_glossr(demo, 1, words = NA_character_), error = "^as_glossr\\(\\): 'words' must be a single string")
)

cases_write_cldf <- hardening_table("write_cldf", .setup = share_setup,
  # a folder of its own each time (a case runs twice under gctorture, and a
  # folder that holds the files is refused without overwrite = TRUE)
  hcase("valid", all(file.exists(suppressWarnings(write_cldf(demo, tempfile("cldf-"), language = "demo1234")))), value = TRUE),
  hcase("valid, written over", all(file.exists(suppressWarnings(write_cldf(demo, out_dir, language = "demo1234", overwrite = TRUE)))),
        value = TRUE),
  hcase("overwrite NA", write_cldf(demo, out_dir, language = "x", overwrite = NA), error = "^write_cldf\\(\\): 'overwrite' must be TRUE or FALSE"),
  sweep_call(quote(write_cldf(demo, tempfile("cldf-"), language = "demo1234", include = "all")), "include", "write_cldf()"),
  sweep_call(quote(write_cldf(demo, tempfile("cldf-"), language = "demo1234", ids = "escaped")), "ids", "write_cldf()"),
  sweep_call(quote(write_cldf(demo, tempfile("cldf-"), language = "demo1234", extra = FALSE)), "extra", "write_cldf()"),
  hcase("include unknown", write_cldf(demo, out_dir, language = "x", include = "some"), error = "^write_cldf\\(\\): 'include'"),
  hcase("hits", nrow(utils::read.csv(write_cldf(query_corpus(demo, '@mb{$ge == "-PST"}'), tempfile("cldf-"), language = "x")[1])), value = 3L),
  share_bad_corpus(quote(write_cldf(demo, out_dir, language = "x")), "write_cldf\\(\\)"),
  hcase("no language", write_cldf(demo, out_dir), error = "^write_cldf\\(\\): give the corpus's 'language'"),
  hcase("language with a blank", write_cldf(demo, out_dir, language = "a b"),
        error = "^write_cldf\\(\\): 'language' must be an id of letters, digits"),
  hcase("language NA", write_cldf(demo, out_dir, language = NA_character_), error = "^write_cldf\\(\\): 'language' must be a single string"),
  hcase("dir NA", write_cldf(demo, NA_character_, language = "x"), error = "^write_cldf\\(\\): 'dir' must be a single string"),
  hcase("dir is a file", write_cldf(demo, a_file, language = "x"), error = "^write_cldf\\(\\): cannot (make the directory|write the file)"),
  hcase("comment unknown", write_cldf(demo, out_dir, language = "x", comment = "nn"),
        error = "^write_cldf\\(\\): 'comment' names tier 'nn', which the corpus does not have"),
  hcase("language_name a number", write_cldf(demo, out_dir, language = "x", language_name = 1),
        error = "^write_cldf\\(\\): 'language_name' must be a single string")
)

cases_write_toolbox <- hardening_table("write_toolbox", .setup = share_setup,
  hcase("valid", file.exists(write_toolbox(demo, tempfile())), value = TRUE),
  share_bad_corpus(quote(write_toolbox(demo, tempfile())), "write_toolbox\\(\\)"),
  hcase("file NA", write_toolbox(demo, NA_character_), error = "^write_toolbox\\(\\): 'file' must be a single string"),
  hcase("file in a missing directory", write_toolbox(demo, unwritable),
        error = "^write_toolbox\\(\\): cannot write the file"),
  hcase("width 0", write_toolbox(demo, tempfile(), width = 0), error = "^write_toolbox\\(\\): 'width' must be one whole number, 1 or more"),
  hcase("width NA", write_toolbox(demo, tempfile(), width = NA), error = "^write_toolbox\\(\\): 'width' must not hold NA"),
  hcase("width text", write_toolbox(demo, tempfile(), width = "80"), error = "^write_toolbox\\(\\): 'width' must be an integer vector"),
  hcase("width 1 still writes", file.exists(write_toolbox(demo, tempfile(), width = 1)), value = TRUE),
  hcase("no format descriptor", write_toolbox(no_format, tempfile()), error = "^write_toolbox\\(\\): .corpus. was changed by hand and cannot be used: its attribute \"format.descriptor\" is missing")
)

cases_view_corpus <- hardening_table("view_corpus", .setup = share_setup,
  hcase("valid", file.exists(view_corpus(demo, open = FALSE)), value = TRUE),
  hcase("hits", file.exists(view_corpus(hits, demo, open = FALSE)), value = TRUE),
  hcase("x a number", view_corpus(1, open = FALSE), error = "^view_corpus\\(\\): 'x' must be a corpus from read_toolbox\\(\\) or hits"),
  hcase("hits without corpus", view_corpus(hits, open = FALSE), error = "^view_corpus\\(\\): give the corpus the hits come from"),
  hcase("hits with a bad corpus", view_corpus(hits, list(), open = FALSE), error = "^view_corpus\\(\\): 'corpus' must be a corpus"),
  hcase("open NA", view_corpus(demo, open = NA), error = "^view_corpus\\(\\): 'open' must be TRUE or FALSE"),
  hcase("file a number", view_corpus(demo, file = 1, open = FALSE), error = "^view_corpus\\(\\): 'file' must be a single string"),
  hcase("title twice", view_corpus(demo, title = c("a", "b"), open = FALSE), error = "^view_corpus\\(\\): 'title' must be a single string"),
  hcase("per_page 0", view_corpus(demo, per_page = 0L, open = FALSE), error = "^view_corpus\\(\\): 'per_page' must be a single number, 1 or more"),
  hcase("per_page NA", view_corpus(demo, per_page = NA, open = FALSE), error = "^view_corpus\\(\\): 'per_page'"),
  hcase("per_page text", view_corpus(demo, per_page = "a", open = FALSE), error = "^view_corpus\\(\\): 'per_page'"),
  hcase("pages by text", length(list.files(dirname(view_corpus(demo, file = file.path(tempdir(), "paged-view.html"), per_page = 2L, open = FALSE)), "^paged-view")), value = 4L)
)

cases_set_annotation <- hardening_table("set_annotation", .setup = share_setup,
  hcase("valid", set_annotation(demo, hits, "tx", "kelo-mi")$tiers$tx[2], value = "kelo-mi"),
  share_bad_corpus(quote(set_annotation(demo, hits, "tx", "x")), "set_annotation\\(\\)"),
  hcase("at a list", set_annotation(demo, list(1), "ge", "x"), error = "^set_annotation\\(\\): 'at' must be rows of a unit table"),
  hcase("at NULL", set_annotation(demo, NULL, "ge", "x"), error = "^set_annotation\\(\\): 'at' must be rows of a unit table"),
  hcase("unit NA", set_annotation(demo, { h <- hits; h$unit <- NA_integer_; h }, "tx", "x"),
        error = "^set_annotation\\(\\): 'at' must hold whole unit numbers"),
  hcase("unit beyond", set_annotation(demo, { h <- hits; h$unit <- 999L; h }, "tx", "x"),
        error = "^set_annotation\\(\\): 'at' names unit 999"),
  hcase("unit text", set_annotation(demo, { h <- hits; h$unit <- "2"; h }, "tx", "x"),
        error = "^set_annotation\\(\\): 'at' must hold whole unit numbers"),
  hcase("hits of an unknown level", set_annotation(demo, { h <- hits; h$level <- "zz"; h }, "tx", "x"),
        error = "^set_annotation\\(\\): 'at' holds hits of level 'zz'"),
  hcase("tier unknown", set_annotation(demo, hits, "zz", "x"), error = "^set_annotation\\(\\): 'tier' names tier 'zz'"),
  hcase("tier NA", set_annotation(demo, hits, NA_character_, "x"), error = "^set_annotation\\(\\): 'tier' must be a single string"),
  hcase("tier coarser", set_annotation(demo, as.data.frame(demo, level = "mb")[1, ], "tx", "x"), error = "^set_annotation\\(\\): tier 'tx' lies on a coarser level"),
  hcase("value a number", set_annotation(demo, hits, "tx", 1), error = "^set_annotation\\(\\): 'value' must be a character vector"),
  hcase("value empty", set_annotation(demo, hits, "tx", character()), error = "^set_annotation\\(\\): 'value' is empty"),
  hcase("value too long", set_annotation(demo, hits, "tx", c("a", "b")), error = "^set_annotation\\(\\): 'value' has 2 entries for 1"),
  hcase("value with a blank", set_annotation(demo, hits, "tx", "a b"),
        error = "^set_annotation\\(\\): the value 'a b' for tier 'tx' of record 'demo.001' holds a blank inside a token"),
  hcase("value empty token", set_annotation(demo, hits, "tx", ""), error = "holds an empty token"),
  hcase("value NA token", set_annotation(demo, hits, "tx", NA_character_), error = "the value NA for tier 'tx' of record 'demo.001' holds an empty token"),
  hcase("value a tab", set_annotation(demo, hits, "tx", "a\tb"), error = "holds a blank inside a token"),
  hcase("value a line break", set_annotation(demo, as.data.frame(demo, level = "record")[1, ], "ft", "a\nb"), error = "holds a line break"),
  hcase("value a marker", set_annotation(demo, as.data.frame(demo, level = "record")[1, ], "ft", "\\ref 9"), error = "holds a leading backslash"),
  hcase("failed record", set_annotation(demo, as.data.frame(demo, level = "record")[5, ], "ft", "x"),
        error = "^set_annotation\\(\\): record 'demo.005' is not aligned \\(failure\\)")
)

cases_smallcaps <- hardening_table("gloss_example", .setup = share_setup,
  sweep_call(quote(gloss_example(demo, 1, smallcaps = "_")), "smallcaps", "gloss_example()"),
  hcase("smallcaps a letter", gloss_example(demo, 1, smallcaps = "a"), error = "'smallcaps' must be NULL or the one character"),
  hcase("smallcaps a regex character", length(gloss_example(demo, 1:2, smallcaps = "\\")), value = 2L),
  hcase("smallcaps multibyte", length(gloss_example(demo, 1, smallcaps = "\u2192")), value = 1L),
  sweep_call(quote(gloss_example(demo, 1, width = 40)), "width", "gloss_example()"),
  hcase("width huge", length(gloss_example(demo, 1, width = .Machine$integer.max)), value = 1L)
)

cases_latex_preamble <- hardening_table("latex_preamble", .setup = share_setup,
  hcase("valid", tail(latex_preamble(gloss_example(demo, 1, format = "latex")), 2), value = c("\\usepackage{gb4e}", "\\noautomath")),
  sweep_call(quote(latex_preamble("a")), 1, "latex_preamble()"),
  sweep_call(quote(latex_preamble("a", style = "expex")), "style", "latex_preamble()"),
  sweep_call(quote(latex_preamble("a", engine = "xelatex")), "engine", "latex_preamble()"),
  sweep_call(quote(latex_preamble("a", engine = "xelatex", font = "Charis SIL")), "font", "latex_preamble()"),
  hcase("no examples", latex_preamble(character()), ok = TRUE),
  hcase("NA", latex_preamble(NA_character_), ok = TRUE),
  hcase("invalid UTF-8", latex_preamble(bytes(0x61, 0xff)), error = "^latex_preamble\\(\\): 'examples' element 1 is not valid UTF-8$"),
  hcase("unknown characters", latex_preamble(intToUtf8(c(0x3042, 0x16a0, 0x10348))), error = "pdflatex has no command for 3 characters"),
  hcase("many unknown characters", latex_preamble(intToUtf8(0x3041:0x3090)), error = "and 60 more; use engine"),
  hcase("a long text", length(latex_preamble(strrep("\u0259\u025b ", 1e5))), value = 7L, heavy = TRUE)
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
  for (tab in list(cases_gloss_example, cases_as_glossr, cases_write_cldf, cases_write_toolbox, cases_view_corpus,
                   cases_set_annotation, cases_latex_preamble, cases_example_id, cases_smallcaps)) {
    check_hardening_table(tab)
  }
})
