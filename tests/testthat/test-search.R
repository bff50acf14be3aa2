# Queries on corpora: hand-checked answers on the bundled example and on a
# fixture of two-word records, level names, errors, tampered corpora, the
# tables kept between calls, the print of hits and the concordance; the
# plain reference evaluator (helper-search.R) on generated corpora and
# queries; the bad-input tables of query_corpus() and of the search cache's
# weak references.

demo_corpus <- function(...) {
  read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"),
               toolbox_format(types = c(mb = "force"), ...))
}

pairs_corpus <- function() {
  read_toolbox(test_path("fixtures", "search-pairs.txt"), toolbox_format(types = c(mb = "force")))
}

expect_units <- function(corpus, cases) {
  for (cs in cases) {
    expect_identical(unique(query_corpus(corpus, cs[[1]])$unit), as.integer(cs[[2]]), label = cs[[1]])
  }
}

test_that("queries on the example text give the units checked by hand", {
  x <- demo_corpus()
  # tx 1 Nadu 2 kelo-mi 3 sapa. | 4 Ténu 5 sóra=ka 6 ilá. | 7 Ma-tolo 8 nadu 9 kelo-mi 10 aru
  # 11 sapa 12 buri-ne. | 13 ŋaŋi 14 täri-mi 15 aru.   (record 5 failed, record 6 has no words)
  expect_units(x, list(
    list("@mb{$ge == '-PST'}", c(3, 13, 20)),
    list("@tx{CONTAINS [@mb{$ps == 'v'} @mb{$ge == '-PST'}]}", c(2, 9, 14)),
    list("@ref{CONTAINS @tx{$tx =~ '^[A-Z]'}}", 1:3),          # the failed record's Nadu takes no part
    list("@r{$ft =~ 'fish'}", c(1, 3, 5)),                      # the record level has every record
    list("@r{$nt =~ 'bytes'}", 4),
    list("@r{NOT CONTAINS @w}", 5:6),
    list("@r{CONTAINS [@m{$ps == 'v'} @m{$ps =~ '^-'}]}", c(1, 3, 4)),
    list("@r{CONTAINS [@m{$ps == 'v'} # @m{$ps =~ '^-'}]}", integer()),  # suffixes never follow a word boundary
    list("@r{CONTAINS [@m{$ps == 'v'} # @m{$ps == 'n'}]}", 3),
    list("@r{CONTAINS [5 @w]}", 3),
    list("@r{CONTAINS [3:4 ANY]}", 1:4),                        # ANY alone: the words of a record
    list("@w{CONTAINS [# ANY #]}", c(1, 3, 4, 6, 8, 10, 11, 13, 15)),  # words of one morpheme
    list("@w{CONTAINS [!@m{$ps == 'v'}]}", setdiff(1:15, 6)),
    list("@w{CONTAINS [0 @m{$ps == 'x'}]}", 1:15),              # 0 means zero or more: the empty run matches
    list("@w{CONTAINS @m{$ge == '-PST'} AND NOT $tx =~ '^k'}", 14),
    list("@m{$mb == 't\u00e9nu'}", 5),                          # typed with a combining mark in the file
    list("@w{$tx =~ '\u00f3'}", 5),
    list("@tx{$tx == 'sapa.' OR $tx == 'aru.'}", c(3, 15))
  ))
})

test_that("patterns stay inside their container: two-word records", {
  x <- pairs_corpus()
  # tx 1 sapa 2 kelo-mi | 3 nadu 4 ilá | 5 kelo 6 sapa | 7 té-ne 8 sapa;  p2 and p4 have no \ft
  expect_units(x, list(
    list("@r{CONTAINS [@w{$tx == 'kelo-mi'} @w{$tx == 'nadu'}]}", integer()),
    list("@r{CONTAINS [@m{$ps == '-tns'} @m{$ps == 'n'}]}", integer()),
    list("@r{CONTAINS [@w{$tx == 'sapa'} @w]}", 1),
    list("@r{CONTAINS [# @w{$tx == 'sapa'}]}", 1),              # between words of one record: no boundary
    list("@r{CONTAINS [@w{$tx == 'sapa'} #]}", 3:4),
    list("@r{CONTAINS [@m{$ps == 'n'} # @m{$ps == 'v'}]}", 1:2),
    list("@r{CONTAINS [@m{$ps == 'v'} # @m{$ps == 'n'}]}", 3),
    list("@w{CONTAINS [@m{$ps == 'n'} @m{$ge == '-3SG'}]}", 7),
    list("@m{$mb == 't\u00e9'}", 8),
    list("@w{$tx =~ '^te\u0301'}", 7),
    list("@r{$ft == ''}", c(2, 4)),                              # a missing entry reads as ""
    list("@r{$ft !~ '.'}", c(2, 4)),
    list("@r{CONTAINS @w{CONTAINS @m{$ge == 'fish'}}}", c(1, 3, 4))
  ))
})

test_that("hits carry record, id, text, level, unit, the unit's entry and its matches, with the query and the corpus", {
  x <- demo_corpus()
  h <- query_corpus(x, "@tx{CONTAINS @mb{$ge == '-PST'}}")
  expect_s3_class(h, c("corvane_hits", "data.frame"))
  expect_named(h, c("record", "id", "text", "level", "unit", "tx", "match_level", "match_from", "match_to"))
  expect_identical(as.data.frame(unclass(h)[c("record", "id", "level", "unit", "tx")], stringsAsFactors = FALSE),
                   data.frame(record = c(1L, 3L, 4L), id = c("demo.001", "demo.003", "demo.004"), level = "tx",
                              unit = c(2L, 9L, 14L), tx = c("kelo-mi", "kelo-mi", "t\u00e4ri-mi"),
                              stringsAsFactors = FALSE))
  # `text` is the text the record belongs to, as in every table
  expect_identical(h$text, parse_log(x)$text[h$record])
  expect_true(all(is.na(h$match_from)))
  expect_s3_class(attr(h, "query"), "corvane_query")
  expect_identical(attr(h, "corpus"), x)
  expect_s3_class(attr(h, "summary"), "summary.language.corpus")
  r <- query_corpus(x, parse_query("@ref{$ft =~ 'moon'}"))
  expect_identical(c(r$record, r$unit, r$level, r$ref), c("4", "4", "ref", "demo.004"))
  # a subset keeps what printing and the concordance need
  expect_identical(attr(h[2:3, ], "corpus"), x)
  expect_identical(nrow(query_corpus(x, "@mb{$ge == 'nothing'}")), 0L)
})

test_that("level names: aliases from the format, the default r, w and m, and an error that lists them", {
  x <- demo_corpus(level_names = c(word = "tx", morph = "mb", rec = "ref"))
  expect_identical(query_corpus(x, "@word{CONTAINS @morph{$ge == '-PST'}}")$unit, c(2L, 9L, 14L))
  expect_identical(query_corpus(x, "@rec{$nt =~ 'bytes'}")$unit, 4L)
  e <- tryCatch(query_corpus(x, "@w"), error = identity)
  expect_s3_class(e, "corvane_error_query")
  expect_match(conditionMessage(e), "no level '@w'; its levels are @ref or @rec, @tx or @word, @mb or @morph", fixed = TRUE)
  # a letter that is a marker is no alias
  lines <- c("\\ref 1", "\\w ka lo", "\\m ka lo")
  y <- read_toolbox(lines, toolbox_format(c("ref", "w", "m"), levels = c(0, 2, 3)))
  expect_identical(query_corpus(y, "@w{$w == 'lo'}")$unit, 2L)
  expect_identical(query_corpus(y, "@r")$unit, 1L)
  expect_match(error_of(query_corpus(y, "@x")), "its levels are @ref or @r, @w, @m$")
  for (bad in list(c(tx = "tx2"), c(ge = "tx"), c("and" = "tx"), c(`1x` = "tx"), "tx", c(w = "tx", w = "mb"), c(w = "ge"))) {
    expect_error(toolbox_format(level_names = bad), class = "corvane_error", label = paste(names(bad), bad))
  }
})

test_that("queries the corpus cannot answer are errors naming the part at fault", {
  x <- demo_corpus()
  cases <- list(
    list("@x", "@x: the corpus has no level '@x'; its levels are @ref or @r, @tx or @w, @mb or @m"),
    list("@tx{$ge == 'x'}", "$ge == 'x' in @tx: level @tx has no tier 'ge'; its tiers are tx"),
    list("@mb{$ge =~ '('}", "$ge =~ '(' in @mb: '(' is not a valid regular expression"),
    list("@mb{CONTAINS @tx}", "CONTAINS @tx in a condition on @mb: level @tx is not finer than @mb"),
    list("@tx{CONTAINS [@tx]}", "level @tx is not finer than @tx"),
    list("@ref{CONTAINS [@tx @mb]}", "the pattern in @ref names the levels @tx and @mb"),
    list("@mb{CONTAINS [ANY #]}", "level @mb has no finer level")
  )
  for (cs in cases) {
    e <- tryCatch(query_corpus(x, cs[[1]]), error = identity)
    expect_s3_class(e, "corvane_error_query")
    expect_match(conditionMessage(e), "^query_corpus\\(\\): ", label = cs[[1]])
    expect_match(conditionMessage(e), cs[[2]], fixed = TRUE, label = cs[[1]])
  }
  expect_s3_class(tryCatch(query_corpus(x, "@tx{"), error = identity), "corvane_error_query")
  expect_match(error_of(query_corpus(x, 1)), "'query' must be a single string")
  expect_match(error_of(query_corpus(unclass(x), "@r")), "'corpus' must be a corpus")
})

test_that("a corpus tampered with is an error, never a crash or a wrong answer", {
  x <- demo_corpus()
  tamper <- list(
    outside = function(x) { x$tok.table$tx[2] <- 99L; x },
    order = function(x) { x$tok.table$mb[1:2] <- 2:1; x },
    records = function(x) { x$tok.table$record[1] <- 0L; x },
    columns = function(x) { x$tok.table$mb <- NULL; x },
    double = function(x) { x$tok.table$tx <- as.numeric(x$tok.table$tx); x },
    short_tier = function(x) { x$tiers$ge <- x$tiers$ge[-1]; x },
    no_records = function(x) { attr(x, "records") <- NULL; x },
    no_format = function(x) { attr(x, "format.descriptor") <- NULL; x },
    split_unit = function(x) { x$tok.table$tx[3] <- 3L; x$tok.table$tx[4] <- 3L; x$tok.table$record[4] <- 2L; x },
    tiers = function(x) { names(x$tiers)[2] <- "zz"; x }
  )
  for (nm in names(tamper)) {
    e <- tryCatch(query_corpus(tamper[[nm]](x), "@tx{CONTAINS @mb}"), error = identity)
    expect_s3_class(e, "corvane_error")
    expect_match(conditionMessage(e), "^query_corpus\\(\\): ", label = nm)
  }
})

test_that("containment tables are built once per corpus and a query text is parsed once", {
  cache <- corvane:::search_cache
  cache$corpora <- list()
  x <- demo_corpus()
  y <- pairs_corpus()
  builds <- cache$builds
  query_corpus(x, "@tx{CONTAINS @mb{$ge == '-PST'}}")
  query_corpus(x, "@tx{CONTAINS @mb{$ge == '-PST'}}")
  query_corpus(x, "@ref{CONTAINS [@tx ANY]}")
  expect_identical(cache$builds, builds + 1L)
  parses <- cache$parses
  q <- "@ref{CONTAINS [@mb{$ps == 'n'} # @mb{$ps == 'v'}]} "
  a <- query_corpus(x, q)
  b <- query_corpus(y, q)
  expect_identical(cache$parses, parses + 1L)
  expect_identical(cache$builds, builds + 2L)
  # a changed corpus is a new corpus
  x2 <- x
  x2$tiers$ge[3] <- "-NPST"
  expect_identical(query_corpus(x2, "@mb{$ge == '-PST'}")$unit, c(13L, 20L))
  expect_identical(query_corpus(x, "@mb{$ge == '-PST'}")$unit, c(3L, 13L, 20L))
})

test_that("the search cache keeps no corpus alive, and checks a corpus once", {
  cache <- corvane:::search_cache
  live <- function() sum(vapply(c(cache$corpora, cache$checked), function(r) {
    v <- .Call(corvane:::C__weak_value, r, NULL)
    !is.null(v) && length(v$corpus$tiers[[1]]) > 1000L
  }, NA))
  used <- function() { invisible(gc()); sum(gc()[, 2]) }
  # a big corpus and its tables, gone with it (R-level work on a corpus of
  # 48,000 records: not under valgrind)
  if (!nzchar(Sys.getenv("CORVANE_VALGRIND"))) {
    before <- used()
    big <- do.call(c, rep(list(demo_corpus()), 8000))
    h <- query_corpus(big, "@ref{CONTAINS [@tx @tx]}")
    during <- used()
    expect_gt(live(), 0L)
    rm(big, h)
    expect_lt(used() - before, 0.1 * (during - before))
    expect_identical(live(), 0L)
  }
  # the same object is checked once; equal corpora stay identical(); a copy
  # changed with its key kept is checked again
  x <- demo_corpus()
  expect_identical(x, demo_corpus())
  count <- new.env()
  count$n <- 0L
  trace("check_corpus_parts", bquote(assign("n", .(count)$n + 1L, envir = .(count))), where = asNamespace("corvane"), print = FALSE)
  on.exit(untrace("check_corpus_parts", where = asNamespace("corvane")))
  length(x); length(x); query_corpus(x, "@ref")
  expect_identical(count$n, 1L)
  y <- x
  y$tok.table$tx[1] <- 99L
  expect_error(query_corpus(y, "@ref"), class = "corvane_error_corpus")
  expect_identical(count$n, 2L)
  # the problems of failed records are worked out once per corpus
  count$n <- 0L
  untrace("check_corpus_parts", where = asNamespace("corvane"))
  trace("log_problems", bquote(assign("n", .(count)$n + 1L, envir = .(count))), where = asNamespace("corvane"), print = FALSE)
  on.exit(untrace("log_problems", where = asNamespace("corvane")))
  p1 <- parse_log(x)
  p2 <- parse_log(x)
  expect_identical(p1, p2)
  expect_identical(count$n, 1L)
  expect_identical(parse_log(y2 <- x[1:5])$problem, p1$problem[1:5])
  expect_identical(count$n, 2L)
  # a saved corpus comes back with a key of its own
  f <- tempfile(fileext = ".rds")
  saveRDS(x, f)
  z <- readRDS(f)
  expect_identical(z, x)
  expect_identical(query_corpus(z, "@mb{$ge == '-PST'}")$unit, query_corpus(x, "@mb{$ge == '-PST'}")$unit)
})

test_that("hits print in their records with the hit in brackets", {
  x <- demo_corpus()
  h <- query_corpus(x, "@mb{$ge == '-PST'}")
  out <- capture.output(print(h, n = 2))
  expect_identical(out[1], "<corvane_hits> 3 hits for @mb{$ge == '-PST'} in 3 records")
  expect_true(any(grepl("^    \\\\mb nadu  kelo \\[-mi\\]  sapa$", out)))
  expect_true(any(grepl("^    \\\\ge woman see  \\[-PST\\] fish$", out)))
  expect_identical(out[length(out)], "... 1 more hit; concordance() lists them all")
  expect_output(print(query_corpus(x, "@ref{$ft =~ 'moon'}")), "\\[4\\] \\\\ref demo.004")
  expect_output(print(query_corpus(x, "@mb{$ge == 'nothing'}")), "^<corvane_hits> 0 hits")
})

test_that("concordance() gives the context on the hit's level within its record", {
  x <- demo_corpus()
  k <- concordance(query_corpus(x, "@tx{$tx =~ '^kelo'}"), window = 2)
  expect_s3_class(k, "corvane_concordance")
  expect_identical(as.data.frame(unclass(k), stringsAsFactors = FALSE),
                   data.frame(record = c(1L, 3L), id = c("demo.001", "demo.003"), text = parse_log(x)$text[c(1, 3)],
                              left = c("Nadu", "Ma-tolo nadu"), hit = "kelo-mi", right = c("sapa.", "aru sapa"),
                              from = c(2L, 9L), to = c(2L, 9L), stringsAsFactors = FALSE))
  m <- concordance(query_corpus(x, "@mb{$mb == 'aru'}"), window = 1)
  expect_identical(m$left, c("-mi", "-mi"))
  expect_identical(m$right, c("sapa", ""))
  r <- concordance(query_corpus(x, "@r{$nt =~ 'bytes'}"))
  expect_identical(c(r$left, r$hit, r$right), c("", "demo.004", ""))
  expect_identical(nrow(concordance(query_corpus(x, "@mb{$ge == 'nothing'}"))), 0L)
  expect_match(error_of(concordance(data.frame())), "'hits' must be hits")
  expect_match(error_of(concordance(query_corpus(x, "@r"), window = -1)), "'window'")
})

test_that("hits number units as the corpus's unit tables do", {
  x <- demo_corpus()
  for (lv in c("ref", "tx", "mb")) {
    u <- as.data.frame(x, level = lv)
    h <- query_corpus(x, paste0("@", lv))
    expect_identical(h$record, u$record, label = lv)
    if (lv != "ref") expect_identical(h$unit, u$unit, label = lv)
  }
})

test_that("a regular expression the engine gives up on is an error naming the entry and its record", {
  lines <- c("\\ref r1", "\\ft a short one.", "\\ref r2", paste("\\ft", paste(rep("word", 30), collapse = " "), "time"))
  x <- read_toolbox(lines, toolbox_format(c("ref", "ft")))
  expect_error(query_corpus(x, "@ref{$ft =~ '^(\\w+\\s?)*\\.$|time'}"),
               "gave up on the entry 'word word .* time' of record 'r2'", class = "corvane_error_regex")
  # the same question asked so that it cannot give up finds both records
  expect_identical(query_corpus(x, "@ref{$ft =~ '^[\\w ]*\\.$|time'}")$record, 1:2)
})

test_that("queries of thousands of terms and of 100 KB evaluate, and long texts are cached by their text", {
  x <- demo_corpus()
  words <- x$tiers$tx
  # 10^4 terms joined by OR, most of them naming no word
  terms <- c(sprintf("$tx == 'w%05d'", seq_len(9998)), "$tx == 'sapa.'", "$tx == 'aru.'")
  big <- sprintf("@tx{%s}", paste(terms, collapse = " OR "))
  expect_gt(nchar(big, "bytes"), 100000)
  h <- query_corpus(x, big)
  expect_identical(h$unit, which(words %in% c("sapa.", "aru.")))
  # AND and NOT chains as deep
  expect_identical(nrow(query_corpus(x, sprintf("@tx{%s}", paste(rep("NOT $tx == 'zz'", 1e4), collapse = " AND ")))),
                   sum(!is.na(x$tok.table$tx) & !duplicated(x$tok.table$tx)))
  # a second query of the same length and checksum class is not taken for the first
  other <- sub("'aru.'", "'sapa.'", big, fixed = TRUE)
  expect_identical(query_corpus(x, other)$unit, which(words == "sapa."))
  expect_identical(query_corpus(x, big)$unit, h$unit)
  # a pattern of a hundred "* ANY" compiles through the automaton cache
  p <- sprintf("@ref{CONTAINS [%s @tx{$tx == 'sapa.'}]}", paste(rep("0:1 ANY", 100), collapse = " "))
  expect_true(nrow(query_corpus(x, p)) >= 1L)
})

test_that("a pattern's states are counted before it is built, and a pattern too large is refused at once", {
  pats <- c("[ANY 1:5 @tx #]", "[2:* ANY 0:3 !@tx]", "[* 1:4 2:3 ANY]", "[0:2 # ANY 3 ANY]", "[1:3 0:1 ANY @tx]", "[4:2 ANY @tx]")
  for (p in pats) {
    q <- parse_query(sprintf("@ref{CONTAINS %s}", p))
    pat <- Filter(function(o) inherits(o, "node.TOPO.PATTERN"), q$objects)[[1]]
    for (longest in c(3, 10, 40)) {
      built <- corvane:::unit_automaton(pat, c(1L, 1L, 1L), longest, "p", "f")$S
      expect_identical(corvane:::pattern_states(pat, longest) + 1, as.numeric(built), label = paste(p, longest))
    }
  }
  x <- read_toolbox(c("\\ref 1", paste("\\tx", paste0("w", 1:200, collapse = " "))), toolbox_format(c("ref", "tx")))
  expect_identical(nrow(query_corpus(x, "@ref{CONTAINS [ANY 1:30 1:30 ANY #]}")), 1L)
  # refused on its count: nothing of it is built
  expect_error(query_corpus(x, "@ref{CONTAINS [ANY 1:100 1:100 ANY #]}"),
               "unroll to 10,103 states on these sequences, more than the 2000", class = "corvane_error_query")
})

# query_corpus() against the plain reference evaluator (helper-search.R) on
# generated corpora and generated queries: every node class, repeats,
# negation, #, nested CONTAINS, missing annotations and both spellings of
# accented letters.

test_that("query_corpus() answers generated queries as the reference evaluator does", {
  skip_if_not_installed("stringi")
  n_failed <- 0L
  for (s in 1:25) {
    x <- gen_corpus(s)
    n_failed <- n_failed + sum(parse_log(x)$status == "failure")
    for (j in 1:12) {
      q <- gen_query(s * 100L + j)
      expect_identical(unique(query_corpus(x, q)$unit), ref_query(x, q), label = sprintf("corpus %d, query %s", s, q))
    }
  }
  expect_gt(n_failed, 0L)  # records that failed took part in the corpora
})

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
  hcase("regex catastrophic but short", q("@mb{$ge =~ '(a*)*b'}"),
        value = integer(0)),
  hcase("deep condition", q(paste0("@tx{", strrep("(", 40), "$tx == 'ka'", strrep(")", 40), "}")), value = 1L),
  hcase("repeat count huge", q("@ref{CONTAINS [2000000000 @mb]}"), value = integer()),
  hcase("repeat count huge, element can be empty", q("@ref{CONTAINS [2000000000 # @mb]}"), value = 1:2),
  hcase("nested repeats", q("@ref{CONTAINS [9 9 9 9 ANY]}"), value = integer()),
  hcase("nested open repeats", q("@ref{CONTAINS [* * * # @mb]}"), value = 1:2),
  hcase("a repeat from 5 to 2", q("@ref{CONTAINS [5:2 ANY]}"),
        error = "^query_corpus\\(\\): the pattern in @ref repeats an element from 5 to 2 times \\(\\[5:2 \\.\\.\\.\\]\\): the least count is above the greatest, so it can match nothing; write \\[2:5 \\.\\.\\.\\]$"),
  hcase("a repeat from 2 to 1 inside another", q("@ref{CONTAINS [3 2:1 @mb]}"), error = "repeats an element from 2 to 1 times"),
  hcase("a repeat from 2 to 2", q("@ref{CONTAINS [2:2 @mb]}"), value = 1L),
  hcase("not a corpus", q("@tx", x = list()), error = "query_corpus"),
  hcase("token table column of double", q("@tx", x = with_tok("tx", as.numeric(qc$tok.table$tx))), error = "query_corpus"),
  hcase("token table position past the tier", q("@tx", x = with_tok("mb", c(1L, 2L, 99L, 4L, NA)[seq_along(qc$tok.table$mb)])), error = "query_corpus"),
  hcase("token table record INT_MAX", q("@tx", x = with_tok("record", replace(qc$tok.table$record, 4L, .Machine$integer.max))),
        error = "query_corpus"),
  hcase("token table column missing", q("@tx", x = with_tok("mb", NULL)), error = "query_corpus"),
  hcase("tiers not a list", q("@tx", x = { x <- qc; x$tiers <- "a"; x }), error = "query_corpus"),
  hcase("record table missing", q("@tx", x = structure(qc, records = NULL)), error = "query_corpus"),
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

test_that("query_corpus survives bad input", {
  check_hardening_table(cases_query_corpus)
})
