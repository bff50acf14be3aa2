# The corpus validator: a corpus, hits or a parse log whose parts were
# changed by hand are refused by every function that takes them, with a
# classed error that names the part, never an internal error or a silent
# wrong answer.

test_that("every corpus method refuses a tampered corpus and names the part", {
  good <- demo_corpus()
  R <- length(good)
  # change the corpus's list and attributes directly, keeping its class
  tamper <- function(f) {
    y <- f(unclass(good))
    class(y) <- class(good)
    y
  }
  set_attr <- function(a, v) tamper(function(y) { attr(y, a) <- v; y })
  tiers <- function(f) tamper(function(y) { y[[1]] <- f(y[[1]]); y })
  tok <- function(f) tamper(function(y) { y[[2]] <- f(y[[2]]); y })
  # tampered corpus, what the message must name
  cases <- list(
    list(set_attr("records", NULL), "has no record table"),
    list(set_attr("records", attr(good, "records")[-1, ]), "attribute \"records\" must be a data frame with one row per record"),
    list(set_attr("records", seq_len(R)), "attribute \"records\" must be a data frame"),
    list(set_attr("records", within(attr(good, "records"), status <- as.character(status))), "column 'status' must be a factor"),
    list(set_attr("records", within(attr(good, "records"), line <- as.numeric(line))), "column 'line' must hold integers"),
    list(set_attr("records", attr(good, "records")[setdiff(names(attr(good, "records")), "source")]), "record table has no column 'source'"),
    list(set_attr("unit.columns", list(tx = data.frame(punct = TRUE))), "unit columns of 'tx' must be a data frame with one row per token"),
    list(set_attr("format.descriptor", NULL), "attribute \"format.descriptor\" is missing"),
    list(set_attr("format.descriptor", "ref tx mb"), "attribute \"format.descriptor\" must be a format"),
    list(set_attr("source.header", NULL), "attribute \"source.header\" is missing"),
    list(set_attr("source.header", 1:3), "attribute \"source.header\" must be a character vector"),
    list(tiers(function(t) list()), "its tiers \\(element 1\\) are empty"),
    list(tiers(unname), "its tiers \\(element 1\\) must be named by their markers"),
    list(tiers(function(t) { t$tx <- character(); t }), "tier 'tx' has 0 entries"),
    list(tiers(function(t) { t$ft <- t$ft[-1]; t }), "tier 'ft' has"),
    list(tiers(function(t) { t$ge <- seq_along(t$ge); t }), "tier 'ge' must be a character vector, not integer"),
    list(tok(function(k) k[-1]), "token table \\(element 2\\) must begin with the column 'record'"),
    list(tok(function(k) { names(k)[2] <- "words"; k }), "column 'words' of its token table names no tier"),
    list(tok(function(k) { k$tx <- as.numeric(k$tx); k }), "token table must hold integer columns"),
    list(tok(function(k) { k$mb <- k$mb[-1]; k }), "token table's columns differ in length"),
    list(tok(function(k) { k$record <- k$record + 100L; k }), "record column must number records 1 to"),
    list(tok(function(k) { k$record <- rev(k$record); k }), "record column must number records 1 to .* in ascending order"),
    list(tok(function(k) { k$mb[1] <- 10000L; k }), "tier 'mb' has [0-9]+ entries, but column 'mb' of its token table points at entry 10000"),
    list(tok(function(k) { k$mb <- rev(k$mb); k }), "the positions in column 'mb' of its token table must ascend"),
    list(tok(function(k) { k$mb[3] <- k$mb[2]; k$tx[3] <- k$tx[4]; k }), "a unit of 'mb' lies in two units of 'tx' in its token table"),
    list(tok(function(k) { k$tx[k$record == 2L] <- k$tx[k$record == 2L] - 1L; k }),
         "the tokens of column 'tx' of its token table must lie record by record"),
    list(tiers(function(t) { names(t)[4] <- "words"; t }), "tier 'words' is not in its attribute \"format.descriptor\""),
    list(set_attr("format.descriptor", toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft", "nt"), levels = c(0, 2, 2, 2, 2, 1, 1))),
         "its token table's columns must be 'record', 'tx', as its format's levels say"),
    list(tamper(function(y) { y[[2]] <- "tok"; y }), "must be a corpus from read_toolbox\\(\\)")
  )
  dir <- withr::local_tempdir()
  calls <- list(
    print = function(x) utils::capture.output(print(x)),
    format = function(x) format(x),
    summary = function(x) summary(x),
    length = function(x) length(x),
    `[` = function(x) x[1],
    `[[` = function(x) x[[1]],
    head = function(x) head(x, 2),
    tail = function(x) tail(x, 2),
    subset = function(x) subset(x, TRUE),
    as.data.frame = function(x) as.data.frame(x),
    parse_log = function(x) parse_log(x),
    c = function(x) c(good, x),
    combine_corpus = function(x) combine_corpus(x, good),
    explain_failure = function(x) explain_failure(x, 1L),
    query_corpus = function(x) query_corpus(x, "@tx"),
    gloss_example = function(x) gloss_example(x, 1L),
    as_glossr = function(x) as_glossr(x, 1L),
    write_toolbox = function(x) write_toolbox(x, file.path(dir, "out.txt"), overwrite = TRUE),
    write_cldf = function(x) write_cldf(x, file.path(dir, "cldf"), "demo", overwrite = TRUE),
    view_corpus = function(x) view_corpus(x, file = file.path(dir, "view.html"), overwrite = TRUE),
    set_annotation = function(x) set_annotation(x, as.data.frame(good, level = "mb")[1, ], "ge", "x"),
    concordance = function(x) concordance(structure(data.frame(record = 1L, id = "demo.001", level = "tx", unit = 1L, text = "Nadu"),
                                                    class = c("corvane_hits", "data.frame"), corpus = x))
  )
  for (cs in cases) {
    for (m in names(calls)) {
      err <- tryCatch({ calls[[m]](cs[[1]]); NULL }, error = function(e) e)
      expect_true(inherits(err, "corvane_error"), label = paste(m, "on", cs[[2]]))
      if (inherits(err, "error")) expect_match(conditionMessage(err), cs[[2]], label = paste(m, "on", cs[[2]]))
    }
  }
})

test_that("edited hits, a record table out of shape, a token table as a data frame are refused by name", {
  x <- demo_corpus()
  h <- query_corpus(x, "@tx{$tx == 'sapa.'}")
  cases <- list(
    list(within(h, unit <- 999L), "hit 1 names unit 999, outside its level's 15 units"),
    list(within(h, record <- 2L), "hit 1 names unit 3, which does not lie in its record 2"),
    list(within(h, level <- "zz"), "hit 1 names level 'zz'"),
    list(within(h, record <- NA_integer_), "hit 1 names record NA"),
    list(within(h, unit <- 3), "columns 'record' and 'unit' must be integer")
  )
  for (cs in cases) {
    hh <- cs[[1]]
    attributes(hh) <- c(attributes(hh)[c("names", "row.names", "class")], attributes(h)[c("query", "corpus", "summary")])
    expect_error(concordance(hh), cs[[2]], fixed = TRUE, class = "corvane_error_corpus")
  }
  y <- x
  attr(y, "records")$alignment <- as.character(attr(y, "records")$alignment)
  expect_error(query_corpus(y, "@tx"), "its record table's columns 'alignment' and 'file' must be factors", fixed = TRUE,
               class = "corvane_error_corpus")
  z <- x
  z$tok.table <- as.data.frame(z$tok.table)
  for (f in list(function(v) print(v), function(v) v[1], function(v) head(v))) {
    expect_error(f(z), "its token table (element 2) must be a list of integer columns, not a data frame", fixed = TRUE,
                 class = "corvane_error_corpus")
  }
})
