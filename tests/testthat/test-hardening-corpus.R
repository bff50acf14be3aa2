# Bad arguments for the corpus methods (selection, tables, printing,
# combining) and for the text marker of toolbox_format(), on valid corpora:
# every case gives an error that names the function, or a defined value,
# never a crash.

corpus_setup <- quote({
  demo <- suppressWarnings(read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"),
                                        toolbox_format(types = c(mb = "force"))))
  empty <- demo[integer()]
  # a corpus whose records all lack tokens, one without interlinear levels,
  # and one whose record ids repeat
  no_tokens <- demo[5:6]
  flat <- read_toolbox(c("\\ref a", "\\ft one", "", "\\ref b", "\\ft two"), toolbox_format(c("ref", "ft")))
  twice <- c(demo, demo)
  ids <- function(x) unclass(x)[[1]][[1]]
  shown <- function(...) grep("^\\[", utils::capture.output(print(...)), value = TRUE)
  wanted <- c("demo.002", "demo.006")
  text_lines <- c("\\txt first", "\\ref 1", "\\ft a", "", "\\txt second", "\\ref 2", "\\ft b", "\\ref 3", "\\ft c")
})

all_ids <- sprintf("demo.%03d", 1:6)

cases_corpus_index <- hardening_table("corpus_index", .setup = corpus_setup,
  hcase("length", c(length(demo), length(empty), length(flat), length(twice)), value = c(6L, 0L, 2L, 12L)),
  hcase("by number", ids(demo[2:3]), value = all_ids[2:3]),
  sweep_call(quote(demo[2:3]), 2, "x[i]"),
  hcase("no index", ids(demo[]), value = all_ids),
  hcase("zero", ids(demo[0]), value = character()),
  hcase("zero among numbers", ids(demo[c(0, 2, 0)]), value = all_ids[2]),
  hcase("number twice", ids(demo[c(2, 2, 1)]), value = all_ids[c(2, 2, 1)]),
  hcase("negative", ids(demo[-1]), value = all_ids[-1]),
  hcase("negative twice", ids(demo[c(-1, -1, -3)]), value = all_ids[-c(1, 3)]),
  hcase("negative beyond the records", ids(demo[-7]), value = all_ids),
  hcase("negative -INT_MAX", ids(demo[-.Machine$integer.max]), value = all_ids),
  hcase("every record left out", ids(demo[-(1:6)]), value = character()),
  hcase("zero and negative", ids(demo[c(0, -2)]), value = all_ids[-2]),
  hcase("mixed signs", demo[c(-1, 2)], error = "^x\\[i\\]: 'i' mixes positive and negative record numbers$"),
  hcase("fraction", demo[1.5], error = "^x\\[i\\]: 'i' must hold whole numbers within the integer range; element 1 is 1.5$"),
  hcase("negative fraction", demo[c(-1, -0.5)], error = "^x\\[i\\]: 'i' must hold whole numbers"),
  hcase("past the last record", demo[c(1, 7)], error = "^x\\[i\\]: record 7 does not exist: the corpus has 6 records$"),
  hcase("INT_MAX", demo[.Machine$integer.max], error = "^x\\[i\\]: record 2147483647 does not exist"),
  hcase("1e10", demo[1e10], error = "^x\\[i\\]: 'i' must hold whole numbers within the integer range"),
  hcase("-Inf", demo[-Inf], error = "^x\\[i\\]: 'i' must hold whole numbers within the integer range"),
  hcase("NaN", demo[c(1, NaN)], error = "^x\\[i\\]: 'i' must not hold NA$"),
  hcase("by id", ids(demo[c("demo.004", "demo.002")]), value = all_ids[c(4, 2)]),
  hcase("id twice", ids(demo[c("demo.002", "demo.001", "demo.002")]), value = all_ids[c(2, 1, 2)]),
  hcase("id of two records", ids(twice["demo.003"]), value = all_ids[c(3, 3)]),
  hcase("id of two records, asked twice", identical(twice[c("demo.002", "demo.001", "demo.002")], twice[c(2, 8, 1, 7, 2, 8)]),
        value = TRUE),
  hcase("id as a factor", ids(demo[factor(c("demo.005", "demo.001"))]), value = all_ids[c(5, 1)]),
  hcase("id in Latin-1", ids(demo[iconv("demo.001", "UTF-8", "latin1")]), value = all_ids[1]),
  hcase("unknown id", demo[c("demo.001", "zz", "yy")], error = "^x\\[i\\]: no record has the id 'zz', 'yy'; ids run from 'demo.001' to 'demo.006'$"),
  hcase("empty id", demo[""], error = "^x\\[i\\]: no record has the id ''"),
  hcase("id invalid UTF-8", demo[bytes(0x64, 0xff)], error = "^x\\[i\\]: no record has the id 'd\\\\xff'"),
  hcase("id NA", demo[c("demo.001", NA)], error = "^x\\[i\\]: 'i' must not hold NA$"),
  hcase("logical", ids(demo[c(TRUE, FALSE, TRUE, FALSE, FALSE, FALSE)]), value = all_ids[c(1, 3)]),
  hcase("logical TRUE", ids(demo[TRUE]), value = all_ids),
  hcase("logical FALSE", ids(demo[FALSE]), value = character()),
  hcase("logical too short", demo[c(TRUE, FALSE)], error = "^x\\[i\\]: a logical 'i' must have one value per record \\(6\\), not 2$"),
  hcase("logical empty", demo[logical()], error = "^x\\[i\\]: a logical 'i' must have one value per record \\(6\\), not 0$"),
  hcase("logical NA", demo[c(TRUE, NA, TRUE, TRUE, TRUE, TRUE)], error = "^x\\[i\\]: 'i' must not hold NA$"),
  hcase("no numbers", ids(demo[integer()]), value = character()),
  hcase("no ids", ids(demo[character()]), value = character()),
  hcase("a second index", demo[1, 2], error = "^x\\[i\\]: a corpus is indexed by records alone"),
  hcase("an index by name", demo[i = 1, drop = FALSE], error = "^x\\[i\\]: a corpus is indexed by records alone"),
  hcase("hits as an index", demo[data.frame(record = 1L)], error = "^x\\[i\\]: 'i' must be record numbers, record ids or a logical vector, not data.frame$"),
  hcase("empty corpus, record 1", empty[1], error = "^x\\[i\\]: record 1 does not exist: the corpus has 0 records$"),
  hcase("empty corpus, negative", length(empty[-1]), value = 0L),
  hcase("empty corpus, TRUE", length(empty[TRUE]), value = 0L),
  hcase("empty corpus, id", empty["a"], error = "^x\\[i\\]: no record has the id 'a'; ids run nowhere"),
  hcase("records without tokens", unclass(no_tokens[2:1])[[2]], value = list(record = 1:2, tx = c(NA_integer_, NA), mb = c(NA_integer_, NA))),
  hcase("no interlinear levels", ids(flat[c(2, 1, 2)]), value = c("b", "a", "b")),
  hcase("many records", length(demo[rep(1:6, 2e4)]), value = 120000L, heavy = TRUE)
)

cases_corpus_record <- hardening_table("corpus_record", .setup = corpus_setup,
  hcase("by number", demo[[3]]$id, value = "demo.003"),
  hcase("by id", demo[["demo.004"]]$record, value = 4L),
  sweep_call(quote(demo[[3]]), 2, "x[[i]]"),
  hcase("zero", demo[[0]], error = "^x\\[\\[i\\]\\]: record 0 does not exist: record numbers run from 1 to 6$"),
  hcase("negative", demo[[-1]], error = "^x\\[\\[i\\]\\]: record -1 does not exist"),
  hcase("past the last record", demo[[7]], error = "^x\\[\\[i\\]\\]: record 7 does not exist: the corpus has 6 records$"),
  hcase("fraction", demo[[2.5]], error = "^x\\[\\[i\\]\\]: 'i' must hold whole numbers"),
  hcase("INT_MAX", demo[[.Machine$integer.max]], error = "^x\\[\\[i\\]\\]: record 2147483647 does not exist"),
  hcase("2^31", demo[[2^31]], error = "^x\\[\\[i\\]\\]: 'i' must hold whole numbers within the integer range"),
  hcase("TRUE", demo[[TRUE]], error = "^x\\[\\[i\\]\\]: 'i' must be one record number or one record id$"),
  hcase("NA", demo[[NA]], error = "^x\\[\\[i\\]\\]: 'i' must not hold NA$"),
  hcase("two numbers", demo[[1:2]], error = "^x\\[\\[i\\]\\]: 'i' must be one record number or one record id$"),
  hcase("no index", demo[[]], error = "^x\\[\\[i\\]\\]: 'i' must be one record number or one record id$"),
  hcase("unknown id", demo[["zz"]], error = "^x\\[\\[i\\]\\]: no record has the id 'zz'"),
  hcase("id of two records", twice[["demo.001"]], error = "^x\\[\\[i\\]\\]: 2 records have the id 'demo.001'; take one by number$"),
  hcase("a second index", demo[[1, 1]], error = "^x\\[\\[i\\]\\]: a corpus is indexed by records alone"),
  hcase("empty corpus", empty[[1]], error = "^x\\[\\[i\\]\\]: record 1 does not exist: the corpus has 0 records$"),
  hcase("record without tokens", demo[[6]]$tok.table, value = list(record = 1L, tx = NA_integer_, mb = NA_integer_)),
  hcase("no interlinear levels", flat[["b"]]$tiers, value = list(ref = "b", ft = "two"))
)

cases_corpus_head_tail <- hardening_table("corpus_head_tail", .setup = corpus_setup,
  hcase("head", ids(head(demo, 2)), value = all_ids[1:2]),
  hcase("tail", ids(tail(demo, 2)), value = all_ids[5:6]),
  sweep_call(quote(head(demo, 2)), 2, "head()"),
  sweep_call(quote(tail(demo, 2)), 2, "tail()"),
  hcase("head 0", ids(head(demo, 0)), value = character()),
  hcase("tail 0", ids(tail(demo, 0)), value = character()),
  hcase("head negative", ids(head(demo, -4)), value = all_ids[1:2]),
  hcase("tail negative", ids(tail(demo, -4)), value = all_ids[5:6]),
  hcase("head more than the records", ids(head(demo, .Machine$integer.max)), value = all_ids),
  hcase("tail more than the records", ids(tail(demo, .Machine$integer.max)), value = all_ids),
  hcase("head -INT_MAX", ids(head(demo, -.Machine$integer.max)), value = character()),
  hcase("tail -INT_MAX", ids(tail(demo, -.Machine$integer.max)), value = character()),
  hcase("head fraction", head(demo, 2.5), error = "^head\\(\\): 'n' must hold whole numbers"),
  hcase("tail two numbers", tail(demo, c(1, 2)), error = "^tail\\(\\): 'n' must be a single number$"),
  hcase("head of the empty corpus", length(head(empty, 3)), value = 0L),
  hcase("tail of the empty corpus", length(tail(empty, -1)), value = 0L)
)

cases_corpus_subset <- hardening_table("corpus_subset", .setup = corpus_setup,
  hcase("by status", ids(subset(demo, status == "failure")), value = all_ids[5]),
  hcase("by a value of the caller", ids(subset(demo, id %in% wanted)), value = all_ids[c(2, 6)]),
  sweep_call(quote(subset(demo, status == "ok")), 2, "subset()"),
  hcase("no condition", ids(subset(demo)), value = all_ids),
  hcase("TRUE for every record", ids(subset(demo, TRUE)), value = all_ids),
  hcase("NA counts as FALSE", ids(subset(demo, ifelse(record %% 2 == 0, NA, TRUE))), value = all_ids[c(1, 3, 5)]),
  hcase("NA for every record", ids(subset(demo, status == NA)), value = character()),
  hcase("condition too short", subset(demo, c(TRUE, FALSE)),
        error = "^subset\\(\\): the condition must give TRUE or FALSE for each of the 6 records$"),
  hcase("condition numeric", subset(demo, record), error = "^subset\\(\\): the condition must give TRUE or FALSE"),
  hcase("condition text", subset(demo, status), error = "^subset\\(\\): the condition must give TRUE or FALSE"),
  hcase("unknown column", subset(demo, state == "ok"),
        error = "^subset\\(\\): the condition state == \"ok\" fails: object 'state' not found; it can use the columns 'record', 'status'"),
  hcase("condition that fails", subset(demo, stop("no")), error = "^subset\\(\\): the condition stop\\(\"no\"\\) fails: no;"),
  hcase("empty corpus", length(subset(empty, status == "ok")), value = 0L),
  hcase("empty corpus, TRUE", length(subset(empty, TRUE)), value = 0L),
  hcase("no interlinear levels", ids(subset(flat, line > 1)), value = "b")
)

cases_corpus_print <- hardening_table("corpus_print", .setup = corpus_setup,
  hcase("first records", shown(demo, n = 2), value = c("[1] \\ref demo.001", "[2] \\ref demo.002")),
  hcase("records by id", shown(demo, records = c("demo.004", "demo.002")), value = c("[4] \\ref demo.004", "[2] \\ref demo.002")),
  sweep_call(quote(shown(demo, records = 2)), "records", "print()"),
  sweep_call(quote(shown(demo, n = 2)), "n", "print()"),
  sweep_call(quote(shown(demo, width = 60)), "width", "print()"),
  hcase("record twice", shown(demo, records = c(3, 3)), value = c("[3] \\ref demo.003", "[3] \\ref demo.003")),
  hcase("records left out", shown(demo, records = -(1:4)), value = c("[5] \\ref demo.005", "[6] \\ref demo.006")),
  hcase("record 0", shown(demo, records = 0), value = character()),
  hcase("no records", shown(demo, records = character()), value = character()),
  hcase("logical", shown(demo, records = c(FALSE, FALSE, FALSE, FALSE, FALSE, TRUE)), value = "[6] \\ref demo.006"),
  hcase("past the last record", shown(demo, records = 9), error = "^print\\(\\): record 9 does not exist: the corpus has 6 records$"),
  hcase("unknown id", shown(demo, records = "zz"), error = "^print\\(\\): no record has the id 'zz'"),
  hcase("records NA", shown(demo, records = NA_character_), error = "^print\\(\\): 'records' must not hold NA$"),
  hcase("records mixed signs", shown(demo, records = c(1, -2)), error = "^print\\(\\): 'records' mixes positive and negative"),
  hcase("id of two records", shown(twice, records = "demo.006"), value = c("[6] \\ref demo.006", "[12] \\ref demo.006")),
  hcase("n negative", shown(demo, n = -1), value = character()),
  hcase("n more than the records", length(shown(demo, n = .Machine$integer.max)), value = 6L),
  hcase("n two numbers", shown(demo, n = 1:2), error = "^print\\(\\): 'n' must be a single number$"),
  hcase("n empty", shown(demo, n = integer()), error = "^print\\(\\): 'n' must be a single number$"),
  hcase("width empty", shown(demo, width = integer()), error = "^print\\(\\): 'width' must be a single number$"),
  hcase("width INT_MAX", length(shown(demo, n = 6, width = .Machine$integer.max)), value = 6L),
  hcase("width 1", length(shown(demo, n = 6, width = 1)), value = 6L),
  hcase("width 0", length(shown(demo, n = 6, width = 0)), value = 6L),
  hcase("width negative", length(shown(demo, n = 6, width = -5)), value = 6L),
  hcase("empty corpus", shown(empty), value = character()),
  hcase("empty corpus, record 1", shown(empty, records = 1), error = "^print\\(\\): record 1 does not exist"),
  hcase("records without tokens", shown(no_tokens, n = 2), value = c("[1] \\ref demo.005", "[2] \\ref demo.006")),
  hcase("no interlinear levels", shown(flat, records = "b"), value = "[2] \\ref b"),
  # format() takes the same arguments and names itself
  hcase("format, records by id", grep("^\\[", format(demo, records = c("demo.004", "demo.002")), value = TRUE),
        value = c("[4] \\ref demo.004", "[2] \\ref demo.002")),
  hcase("format, n two numbers", format(demo, n = 1:2), error = "^format\\(\\): 'n' must be a single number$"),
  hcase("format, unknown id", format(demo, records = "zz"), error = "^format\\(\\): no record has the id 'zz'"),
  hcase("format, empty corpus", format(empty)[1], value = "<language.corpus> 0 records; tiers \\ref \\tx \\mb \\ge \\ps \\ft \\nt"),
  hcase("format of a summary", format(summary(demo))[1], value = "<language.corpus> 6 records; tiers \\ref \\tx \\mb \\ge \\ps \\ft \\nt"),
  hcase("format of a format", format(toolbox_format())[1], value = "<toolbox_format> 7 tiers, 3 levels")
)

# The columns of the demo corpus's tables and their classes.
unit_classes <- function(cols, integers) {
  lapply(stats::setNames(nm = cols), function(col) if (col %in% integers) "integer" else "character")
}

cases_corpus_units <- hardening_table("corpus_units", .setup = corpus_setup,
  hcase("finest level", dim(as.data.frame(demo)), value = c(21L, 11L)),
  hcase("levels by name, number and tier", vapply(list("record", "ref", "ft", 0, 1, "tx", 2L, "w", "\\mb", "ge", 3, "m"),
                                                  function(l) nrow(as.data.frame(demo, level = l)), 0L),
        value = c(6L, 6L, 6L, 6L, 6L, 15L, 15L, 15L, 21L, 21L, 21L, 21L)),
  sweep_call(quote(as.data.frame(demo, level = "mb")), "level", "as.data.frame()"),
  sweep_call(quote(as.data.frame(demo, level = "mb")), "level", "as.data.frame()"),
  hcase("level 4", as.data.frame(demo, level = 4), error = "^as.data.frame\\(\\): the corpus has no level 4: its levels are 1 \\(records\\) to 3$"),
  hcase("level -1", as.data.frame(demo, level = -1), error = "^as.data.frame\\(\\): the corpus has no level -1"),
  hcase("level 2.5", as.data.frame(demo, level = 2.5), error = "^as.data.frame\\(\\): the corpus has no level 2.5"),
  hcase("level INT_MAX", as.data.frame(demo, level = .Machine$integer.max), error = "^as.data.frame\\(\\): the corpus has no level 2147483647"),
  hcase("level Inf", as.data.frame(demo, level = Inf), error = "^as.data.frame\\(\\): the corpus has no level Inf"),
  hcase("level NaN", as.data.frame(demo, level = NaN), error = "^as.data.frame\\(\\): 'level' must be one level name, tier marker or level number$"),
  hcase("two levels", as.data.frame(demo, level = c("mb", "tx")), error = "^as.data.frame\\(\\): 'level' must be one level name, tier marker or level number$"),
  hcase("unknown level", as.data.frame(demo, level = "gl"),
        error = "^as.data.frame\\(\\): the corpus has no level 'gl'; its levels are 'record', 'ref', 'tx', 'mb', 'r', 'w', 'm' \\(or any tier's marker\\)$"),
  hcase("empty level name", as.data.frame(demo, level = ""), error = "^as.data.frame\\(\\): the corpus has no level ''"),
  hcase("the text marker is no level", as.data.frame(demo, level = "id"), error = "^as.data.frame\\(\\): the corpus has no level 'id'"),
  hcase("level as a factor", as.data.frame(demo, level = factor("mb")), error = "^as.data.frame\\(\\): 'level' must be one level name"),
  hcase("unused arguments", identical(as.data.frame(demo, row.names = 1:3, optional = NA, level = "tx"), as.data.frame(demo, level = "tx")),
        value = TRUE),
  hcase("empty corpus, morphemes", lapply(as.data.frame(empty, level = "mb"), class),
        value = unit_classes(c("record", "id", "text", "file", "line", "unit", "mb", "ge", "ps", "tx_unit", "tx"),
                             c("record", "line", "unit", "tx_unit"))),
  hcase("empty corpus, records", lapply(as.data.frame(empty, level = "record"), class),
        value = unit_classes(c("record", "id", "text", "file", "line", "status", "ft", "nt"), c("record", "line"))),
  hcase("records without tokens", c(nrow(as.data.frame(no_tokens, level = "mb")), nrow(as.data.frame(no_tokens, level = "tx")), nrow(as.data.frame(no_tokens, level = 1))),
        value = c(0L, 0L, 2L)),
  hcase("no interlinear levels", as.data.frame(flat)$ft, value = c("one", "two")),
  hcase("no interlinear levels, level 2", as.data.frame(flat, level = 2), error = "^as.data.frame\\(\\): the corpus has no level 2: its levels are 1 \\(records\\) to 1$"),
  hcase("no interlinear levels, unknown tier", as.data.frame(flat, level = "tx"), error = "^as.data.frame\\(\\): the corpus has no level 'tx'")
)

cases_corpus_combine <- hardening_table("corpus_combine", .setup = corpus_setup,
  hcase("two corpora", ids(combine_corpus(demo[2], demo[1])), value = all_ids[2:1]),
  hcase("other levels", combine_corpus(demo, flat),
        error = "^combine_corpus\\(\\): 'x' and 'y' have different interlinear levels"),
  sweep_call(quote(combine_corpus(demo, demo)), 1:2, "combine_corpus()", error = "^combine_corpus\\(\\): '[xy]' must be a corpus from read_toolbox\\(\\)$"),
  sweep_call(quote(c(demo, demo)), 2, "c()", bad = generic_bad[names(generic_bad) != "symbol"]),
  # R's dispatch of c() evaluates a symbol among the arguments once more
  hcase("c() with a symbol", c(demo, as.name("x")), error = "^object 'x' not found$"),
  hcase("y missing", combine_corpus(demo), error = "^combine_corpus\\(\\): give the two corpora to join, 'x' and 'y'$"),
  hcase("three corpora", combine_corpus(demo, demo, demo), error = "unused argument"),
  hcase("with an empty corpus", c(identical(combine_corpus(demo, empty), demo), identical(combine_corpus(empty, demo), demo),
                                  identical(c(empty, demo, empty), demo)), value = rep(TRUE, 3)),
  hcase("empty corpora", length(c(empty, empty)), value = 0L),
  hcase("c() of one", identical(c(demo), demo), value = TRUE),
  hcase("c() with NULL", identical(c(demo, NULL), demo), value = TRUE),
  hcase("c() with a list", c(demo, unclass(demo)), error = "^c\\(\\): the second corpus must be a corpus from read_toolbox\\(\\)$"),
  hcase("c() with a named argument", c(demo, demo, recursive = TRUE),
        error = "^c\\(\\): argument 'recursive' must be a corpus from read_toolbox\\(\\)$"),
  hcase("c() other levels", c(demo, demo, flat), error = "^c\\(\\): the first corpus and the third corpus have different interlinear levels"),
  hcase("c() of many", length(do.call(c, rep(list(demo), 40))), value = 240L),
  hcase("records without tokens", unclass(c(no_tokens, demo[1]))[[2]]$mb, value = c(NA, NA, 1:4))
)

cases_text_marker <- hardening_table("toolbox_format_text_marker", .setup = corpus_setup,
  hcase("default", toolbox_format()$text_marker, value = "id"),
  hcase("given", toolbox_format(text_marker = "\\txt")$text_marker, value = "txt"),
  sweep_call(quote(toolbox_format(text_marker = "txt")), "text_marker", "toolbox_format()"),
  hcase("default when id is a tier", toolbox_format(c("ref", "id", "tx"), levels = c(0, 1, 2))$text_marker, value = NA_character_),
  hcase("none", vapply(list(NA, FALSE, NA_character_), function(tm) toolbox_format(text_marker = tm)$text_marker, ""),
        value = rep(NA_character_, 3)),
  hcase("a tier", toolbox_format(text_marker = "ft"),
        error = "^toolbox_format\\(\\): marker 'ft' cannot be both a tier and the text marker"),
  hcase("the record marker", toolbox_format(text_marker = "\\ref"), error = "^toolbox_format\\(\\): marker 'ref' cannot be both"),
  hcase("empty", toolbox_format(text_marker = ""), error = "^toolbox_format\\(\\): text marker '' is empty or holds a blank"),
  hcase("a backslash alone", toolbox_format(text_marker = "\\"), error = "^toolbox_format\\(\\): text marker '' is empty"),
  hcase("with a blank", toolbox_format(text_marker = "t x"), error = "^toolbox_format\\(\\): text marker 't x' is empty or holds a blank"),
  hcase("two markers", toolbox_format(text_marker = c("id", "txt")),
        error = "^toolbox_format\\(\\): 'text_marker' must be a single marker, or NA for none$"),
  hcase("a list holding NA", toolbox_format(text_marker = list(NA)),
        error = "^toolbox_format\\(\\): 'text_marker' must be a single marker, or NA for none$"),
  hcase("texts read", attr(read_toolbox(text_lines, toolbox_format(c("ref", "ft"), text_marker = "txt")), "text"),
        value = c("first", "second", "second")),
  hcase("texts turned off", attr(suppressWarnings(read_toolbox(text_lines, toolbox_format(c("ref", "ft"), text_marker = NA))), "text"),
        value = rep(NA_character_, 3)),
  hcase("a text marker the file lacks", attr(suppressWarnings(read_toolbox(text_lines, toolbox_format(c("ref", "ft"), text_marker = "id"))), "text"),
        value = rep(NA_character_, 3))
)

cases_parse_log <- hardening_table("parse_log", .setup = corpus_setup,
  hcase("one row per record", nrow(parse_log(demo)), value = 6L),
  sweep_call(quote(parse_log(demo)), 1, "parse_log()"),
  sweep_call(quote(parse_log(demo, problems = FALSE)), "problems", "parse_log()"),
  hcase("problems NA", parse_log(demo, problems = NA), error = "^parse_log\\(\\): 'problems' must be TRUE or FALSE"),
  hcase("problems twice", parse_log(demo, problems = c(TRUE, FALSE)), error = "^parse_log\\(\\): 'problems' must be TRUE or FALSE"),
  hcase("a list for the corpus", parse_log(unclass(demo)), error = "^parse_log\\(\\): 'corpus'"),
  hcase("no records", nrow(parse_log(empty)), value = 0L),
  hcase("no interlinear levels", parse_log(flat)$status, value = c("not glossed", "not glossed")),
  hcase("problems left out", all(is.na(parse_log(demo, problems = FALSE)$problem)), value = TRUE),
  hcase("the failure named", sum(!is.na(parse_log(demo)$problem)), value = 1L),
  hcase("ids repeated", parse_log(twice)$record, value = 1:12)
)

cases_explain_failure <- hardening_table("explain_failure", .setup = corpus_setup,
  hcase("the failed record", length(utils::capture.output(explain_failure(demo, 5))) > 2L, value = TRUE),
  hcase("by id", identical(utils::capture.output(explain_failure(demo, "demo.005")),
                           utils::capture.output(explain_failure(demo, 5))), value = TRUE),
  hcase("a record that did not fail", utils::capture.output(explain_failure(demo, 1))[2],
        value = "nothing failed in this record"),
  sweep_call(quote(explain_failure(demo, 5)), 1:2, "explain_failure()"),
  hcase("record 0", explain_failure(demo, 0), error = "^explain_failure\\(\\): 'record' must be one record number from 1 to 6"),
  hcase("record past the end", explain_failure(demo, 7), error = "^explain_failure\\(\\): 'record' must be one record number"),
  hcase("negative record", explain_failure(demo, -1), error = "^explain_failure\\(\\): 'record' must be one record number"),
  hcase("fractional record", explain_failure(demo, 2.5), error = "^explain_failure\\(\\)"),
  hcase("two records", explain_failure(demo, 1:2), error = "^explain_failure\\(\\): 'record' must be one record number"),
  hcase("NA record", explain_failure(demo, NA), error = "^explain_failure\\(\\)"),
  hcase("NA id", explain_failure(demo, NA_character_), error = "^explain_failure\\(\\)"),
  hcase("huge record", explain_failure(demo, 2^31), error = "^explain_failure\\(\\)"),
  hcase("unknown id", explain_failure(demo, "nope"), error = "^explain_failure\\(\\): no record has the id 'nope'"),
  hcase("id with invalid bytes", explain_failure(demo, bytes(0x64, 0xff)), error = "^explain_failure\\(\\): no record has the id"),
  hcase("empty corpus", explain_failure(empty, 1), error = "^explain_failure\\(\\)"),
  hcase("repeated ids: the first", identical(utils::capture.output(explain_failure(twice, "demo.005")),
                                             utils::capture.output(explain_failure(twice, 5))), value = TRUE)
)

test_that("the corpus methods survive bad arguments", {
  for (tab in list(cases_corpus_index, cases_corpus_record, cases_corpus_head_tail, cases_corpus_subset,
                   cases_corpus_print, cases_corpus_units, cases_corpus_combine, cases_text_marker,
                   cases_parse_log, cases_explain_failure)) {
    check_hardening_table(tab)
  }
})
