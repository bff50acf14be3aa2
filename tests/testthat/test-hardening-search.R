# Bad input for the query evaluator's native helpers (_match_runs, _nfc)
# and for query_corpus() itself: offsets that do not fit the tokens, odd
# strings, tampered corpora and queries at the edges of the grammar.  Never
# a crash, always a balanced protect stack.

cases_match_runs <- hardening_table("_match_runs",
  .setup = quote({
    tr <- function(labels, targets) list(list(as.integer(labels), as.integer(targets)))
    # state 1 --set 1--> state 2 --any--> state 3 (final)
    mr_states <- list(tr(1, 2), tr(0, 3), tr(integer(), integer()))
    mr_sets <- list(c(1L, 3L))
    mr_tokens <- c(1L, 5L, 2L, 1L, 9L, 3L)
    mr_offsets <- c(0L, 2L, 5L, 5L, 6L)
    r <- function(tokens = mr_tokens, offsets = mr_offsets, states = mr_states, start = 1L, final = 3L,
                  sets = mr_sets, from_start = FALSE, to_end = FALSE)
      ep("_match_runs", tokens, offsets, states, start, final, sets, from_start, to_end)
  }),
  hcase("valid runs", r(), value = c(TRUE, TRUE, FALSE, FALSE)),
  hcase("same as match_nfa", identical(r(from_start = TRUE, to_end = TRUE),
                                       ep("match_nfa", list(c(1L, 5L), c(2L, 1L, 9L), integer(), 3L), mr_states, 1L, 3L,
                                          mr_sets, TRUE, TRUE)), value = TRUE),
  sweep_args("_match_runs", alist(mr_tokens, mr_offsets, mr_states, 1L, 3L, mr_sets, FALSE, FALSE)),
  hcase("offsets empty", r(offsets = integer()), error = "_match_runs"),
  hcase("offsets not from 0", r(offsets = c(1L, 6L)), error = "_match_runs"),
  hcase("offsets descending", r(offsets = c(0L, 4L, 2L, 6L)), error = "_match_runs"),
  hcase("offsets past the tokens", r(offsets = c(0L, 7L)), error = "_match_runs"),
  hcase("offsets short of the tokens", r(offsets = c(0L, 5L)), error = "_match_runs"),
  hcase("offset NA", r(offsets = c(0L, NA, 6L)), error = "_match_runs"),
  hcase("offsets double", r(offsets = c(0, 6)), error = "_match_runs"),
  hcase("offset INT_MAX", r(offsets = c(0L, .Machine$integer.max)), error = "_match_runs"),
  hcase("no sequences", r(tokens = integer(), offsets = 0L), value = logical()),
  hcase("compact offsets", r(tokens = 1:10, offsets = 0:10), ok = TRUE),
  hcase("tokens NA", r(tokens = c(NA, 1L, NA), offsets = c(0L, 3L)), ok = TRUE),
  hcase("bad state", r(states = list(tr(5, 2), tr(0, 3), tr(integer(), integer()))), error = "_match_runs"),
  hcase("unsorted set", r(sets = list(3:1)), error = "_match_runs"),
  hcase("many sequences", r(tokens = rep(c(1L, 2L, 3L), 1e5), offsets = seq(0L, 3e5L, by = 3L)),
        ok = TRUE, heavy = TRUE),
  hcase("one long sequence", r(tokens = rep(c(2L, 4L), 5e5), offsets = c(0L, 1e6L), to_end = TRUE), value = FALSE,
        heavy = TRUE)
)

cases_match_spans <- hardening_table("_match_spans",
  .setup = quote({
    tr <- function(labels, targets) list(list(as.integer(labels), as.integer(targets)))
    # state 1 --set 1--> state 2 (final) --set 1--> state 2: one or more tokens of set 1
    ms_states <- list(tr(1, 2), tr(1, 2))
    ms_sets <- list(c(1L, 3L))
    ms_tokens <- c(1L, 1L, 5L, 3L, 2L, 1L)
    ms_offsets <- c(0L, 4L, 6L)
    sp <- function(tokens = ms_tokens, offsets = ms_offsets, states = ms_states, start = 1L, final = 2L,
                   sets = ms_sets, stride = 1L)
      ep("_match_spans", tokens, offsets, states, start, final, sets, stride)
  }),
  hcase("longest matches left to right", sp(), value = list(sequence = c(1L, 1L, 2L), from = c(0L, 3L, 1L), to = c(1L, 3L, 1L))),
  hcase("stride 2: starts at even tokens only", sp(stride = 2L), value = list(sequence = 1L, from = 0L, to = 1L)),
  sweep_args("_match_spans", alist(ms_tokens, ms_offsets, ms_states, 1L, 2L, ms_sets, 1L)),
  hcase("stride 0", sp(stride = 0L), error = "'stride' must be one positive integer"),
  hcase("stride NA", sp(stride = NA_integer_), error = "'stride' must be one positive integer"),
  hcase("offsets short of the tokens", sp(offsets = c(0L, 5L)), error = "_match_spans"),
  hcase("offsets descending", sp(offsets = c(0L, 4L, 2L, 6L)), error = "_match_spans"),
  hcase("no sequences", sp(tokens = integer(), offsets = 0L), value = list(sequence = integer(), from = integer(), to = integer())),
  hcase("tokens NA", sp(tokens = c(NA, 1L, NA), offsets = c(0L, 3L)), ok = TRUE),
  hcase("bad state", sp(states = list(tr(5, 2), tr(1, 2))), error = "_match_spans"),
  hcase("many matches", length(sp(tokens = rep(c(1L, 2L), 1e5), offsets = c(0L, 2e5L))$from), value = 100000L, heavy = TRUE),
  hcase("one long match", sp(tokens = rep(1L, 1e6), offsets = c(0L, 1e6L))$to, value = 999999L, heavy = TRUE)
)

cases_nfc <- hardening_table("_nfc",
  .setup = quote(nf <- function(x) ep("_nfc", x)),
  hcase("valid strings", nf(c("e\u0301", "\u00e9", "a", NA)), value = c("\u00e9", "\u00e9", "a", NA)),
  sweep_args("_nfc", alist(c("a", "b"))),
  hcase("empty vector", nf(character()), value = character()),
  hcase("empty string", nf(""), value = ""),
  hcase("invalid UTF-8 kept as it is", identical(nf(bytes(0x61, 0xff)), bytes(0x61, 0xff)), value = TRUE),
  hcase("truncated UTF-8", nf(bytes(0x61, 0xe2, 0x82)), ok = TRUE),
  hcase("Latin-1 marked string", nf(iconv("caf\u00e9", "UTF-8", "latin1")), ok = TRUE),
  hcase("many combining marks", nf(paste0("a", strrep("\u0301\u0323", 5e4))), ok = TRUE),
  hcase("a decomposition that grows", nf("\ufb2c\u0344\u1d160"), ok = TRUE),
  hcase("long string", nf(long_string(1e6, "e\u0301")), ok = TRUE, heavy = TRUE),
  hcase("many strings", nf(rep(c("te\u0301", "x", NA), 1e5)), ok = TRUE, heavy = TRUE)
)

cases_query_corpus <- hardening_table("query_corpus",
  .setup = quote({
    qc_lines <- c("\\ref 1", "\\tx ka  lo-mi", "\\mb ka  lo  -mi", "\\ge go  see -PST", "", "\\ref 2", "\\tx sa",
                  "\\mb sa", "\\ge fish", "", "\\ref 3", "\\ft only a note")
    qc <- corvane::read_toolbox(qc_lines, corvane::toolbox_format(c("ref", "tx", "mb", "ge", "ft"), types = c(mb = "force")))
    q <- function(query, x = qc) unique(corvane::query_corpus(x, query)$unit)
    with_tok <- function(col, v) { x <- qc; x$tok.table[[col]] <- v; x }
  }),
  hcase("valid query", q("@tx{CONTAINS @mb{$ge == '-PST'}}"), value = 2L),
  hcase("pattern with #", q("@ref{CONTAINS [@mb{$ge == 'go'} # @mb]}"), value = 1L),
  hcase("empty query", q(""), error = "parse_query"),
  hcase("query NA", q(NA_character_), error = "query_corpus"),
  hcase("query a list", q(list("@tx")), error = "query_corpus"),
  hcase("query invalid UTF-8", q(bytes(0x40, 0x74, 0x78, 0x7b, 0x24, 0x67, 0x65, 0x3d, 0x3d, 0x27, 0xff, 0x27, 0x7d)),
        error = "not valid UTF-8"),
  hcase("regex invalid", q("@mb{$ge =~ '[' }"), error = "not a valid regular expression"),
  hcase("regex catastrophic but short", q("@mb{$ge =~ '(a*)*b'}"), ok = TRUE),
  hcase("deep condition", q(paste0("@tx{", strrep("(", 40), "$tx == 'ka'", strrep(")", 40), "}")), value = 1L),
  hcase("repeat count huge", q("@ref{CONTAINS [2000000000 @mb]}"), value = integer()),
  hcase("repeat count huge, element can be empty", q("@ref{CONTAINS [2000000000 # @mb]}"), value = 1:2),
  hcase("nested repeats", q("@ref{CONTAINS [9 9 9 9 ANY]}"), value = integer()),
  hcase("nested open repeats", q("@ref{CONTAINS [* * * # @mb]}"), value = 1:2),
  hcase("not a corpus", q("@tx", x = list()), error = "query_corpus"),
  hcase("token table column of double", q("@tx", x = with_tok("tx", as.numeric(qc$tok.table$tx))), error = "query_corpus"),
  hcase("token table position past the tier", q("@tx", x = with_tok("mb", c(1L, 2L, 99L, 4L, NA)[seq_along(qc$tok.table$mb)])), error = "query_corpus"),
  hcase("token table record INT_MAX", q("@tx", x = with_tok("record", replace(qc$tok.table$record, 4L, .Machine$integer.max))),
        error = "query_corpus"),
  hcase("token table column missing", q("@tx", x = with_tok("mb", NULL)), error = "query_corpus"),
  hcase("tiers not a list", q("@tx", x = { x <- qc; x$tiers <- "a"; x }), error = "query_corpus"),
  hcase("parse log missing", q("@tx", x = structure(qc, parse.log = NULL)), error = "query_corpus"),
  hcase("format missing", q("@tx", x = structure(qc, format.descriptor = NULL)), error = "query_corpus"),
  hcase("print and concordance", {
    h <- corvane::query_corpus(qc, "@mb")
    utils::capture.output(print(h, n = 10))
    nrow(corvane::concordance(h, window = 1e6))
  }, value = 4L)
)

cases_weak <- hardening_table("_weak_ref",
  .setup = quote({
    wk <- ep("_new_key")
    wr <- ep("_weak_ref", wk, list(1:3))
  }),
  hcase("a key is a pointer to nothing", typeof(ep("_new_key")), value = "externalptr"),
  hcase("keys are identical() to each other", identical(ep("_new_key"), ep("_new_key")), value = TRUE),
  sweep_args("_weak_ref", alist(wk, 1L), positions = 1L),
  hcase("another pointer as key", ep("_weak_ref", new("externalptr"), 1L), error = "'key' must be a key made by the package")
)

cases_weak_value <- hardening_table("_weak_value",
  .setup = quote({
    wk <- ep("_new_key")
    wr <- ep("_weak_ref", wk, list(1:3))
  }),
  hcase("the value under its own key", ep("_weak_value", wr, wk), value = list(1:3)),
  hcase("the value of a live reference", ep("_weak_value", wr, NULL), value = list(1:3)),
  hcase("no value under another key", ep("_weak_value", wr, ep("_new_key")), value = NULL),
  hcase("the value gone with its key", { r <- ep("_weak_ref", ep("_new_key"), 1:3); gc(); ep("_weak_value", r, NULL) },
        value = NULL),
  sweep_args("_weak_value", alist(wr, wk), positions = 1L),
  sweep_args("_weak_value", alist(wr, wk), positions = 2L, bad = generic_bad[names(generic_bad) != "NULL"]),
  hcase("another pointer to look up", ep("_weak_value", wr, new("externalptr")), error = "'key' must be a key made by the package or NULL")
)

test_that("the search cache's weak references survive bad input", {
  check_hardening_table(cases_weak)
  check_hardening_table(cases_weak_value)
})

test_that("_match_runs survives bad input", {
  check_hardening_table(cases_match_runs)
})

test_that("_match_spans survives bad input", {
  check_hardening_table(cases_match_spans)
})

test_that("_nfc survives bad input", {
  check_hardening_table(cases_nfc)
})

test_that("query_corpus survives bad input", {
  check_hardening_table(cases_query_corpus)
})
