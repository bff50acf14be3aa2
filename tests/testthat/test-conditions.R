# The classed conditions of the R layer: each class documented in
# ?corvane_conditions is raised where it says, and every error and warning
# the R code raises carries one of the documented classes.

documented_classes <- function() {
  rd <- tools::Rd_db("corvane")[["corvane_conditions.Rd"]]
  text <- paste(as.character(rd), collapse = "")
  unique(regmatches(text, gregexpr("corvane_(error|warning)_[a-z_]+", text))[[1]])
}

# The classes of the errors and warnings `expr` signals.
signalled <- function(expr) {
  got <- character()
  tryCatch(withCallingHandlers(expr, warning = function(w) {
    got <<- c(got, class(w))
    invokeRestart("muffleWarning")
  }), error = function(e) got <<- c(got, class(e)))
  unique(got)
}

test_that("each documented condition class is raised", {
  x <- demo_corpus()
  nul <- tempfile()
  writeBin(as.raw(c(0x5c, 0x72, 0x65, 0x66, 0x20, 0x00, 0x0a)), nul)
  on.exit(unlink(nul))
  out <- tempfile()
  on.exit(unlink(out), add = TRUE)
  three <- c("\\ref 1", "\\tx ama  dolo", "\\mb ama  dolo", "\\ge mother sleep")
  cases <- list(
    corvane_error_argument = quote(char_len(1)),
    corvane_error_file = quote(read_toolbox(file.path(tempdir(), "no-such-file.txt"), toolbox_format())),
    corvane_error_not_text = quote(read_toolbox(nul, toolbox_format())),
    corvane_error_encoding = quote(read_toolbox(c("\\ref a", "\\tx a\u0378"), toolbox_format())),
    corvane_error_format = quote(toolbox_format(types = c(tx = "bogus"))),
    corvane_error_import = quote(corvane:::stop_import(simpleError("refused"), character(), integer(), integer(),
                                                       toolbox_format(), "the lines given")),
    corvane_error_corpus = quote(write_toolbox(list(), out)),
    corvane_error_index = quote(x[[c(1, 2)]]),
    corvane_error_records = quote(gloss_example(x, structure(data.frame(a = 1), class = c("corvane_hits", "data.frame")))),
    corvane_error_level = quote(as.data.frame(x, level = "gloss")),
    corvane_error_tier = quote(gloss_example(x, 1, words = "zz")),
    corvane_error_combine = quote(c(x, suppressWarnings(read_toolbox(demo_path(), toolbox_format(c("ref", "tx", "ft")))))),
    corvane_error_query = quote(parse_query("@w{")),
    corvane_error_regex = quote(query_corpus(read_toolbox(c("\\ref 1", paste("\\ft", strrep("word ", 30), "time")), toolbox_format(c("ref", "ft"))),
                                             "@ref{$ft =~ '^(\\w+\\s?)*\\.$|time'}")),
    corvane_error_write = quote(write_toolbox(x, file.path(tempfile(), "no-such-dir", "out.txt"))),
    corvane_error_annotation = quote(set_annotation(x, as.data.frame(x, level = "mb")[1, ], "ge", "a b")),
    corvane_warning_no_records = quote(read_toolbox("\\tx no record here", toolbox_format())),
    corvane_warning_unknown_marker = quote(read_toolbox(c("\\ref 1", "\\tx ama", "\\zz x"), toolbox_format(c("ref", "tx")))),
    corvane_warning_unused_marker = quote(read_toolbox(c("\\ref 1", "\\tx ama"), toolbox_format(c("ref", "tx", "ft")))),
    corvane_warning_empty_tier = quote(read_toolbox(three, toolbox_format(c("ref", "tx", "mb", "ge"), level_count = 2))),
    corvane_warning_unaligned = quote(gloss_example(x, 4:6)),
    corvane_warning_tab = quote(read_toolbox(c("\\ref 1", "\\tx a\tb", "\\mb a\tb"), toolbox_format(c("ref", "tx", "mb")))),
    corvane_warning_outside_records = quote(read_toolbox(c("\\ref 1", "\\tx a", "\\id B", "\\tx b"), toolbox_format(c("ref", "tx")))),
    corvane_warning_repeated_tier = quote(read_toolbox(c("\\ref 1", "\\tx a", "\\ft a", "\\tx b"), toolbox_format(c("ref", "tx", "ft")))),
    corvane_error_xml = quote(read_flextext(demo_path())),
    corvane_error_language = quote(read_flextext(system.file("extdata", "demo-flex.flextext", package = "corvane"), languages = "zz")),
    corvane_warning_empty_phrase = quote(read_flextext({
      f <- tempfile(fileext = ".flextext")
      writeLines('<document><interlinear-text><paragraphs><paragraph><phrases><phrase/></phrases></paragraph></paragraphs></interlinear-text></document>', f)
      f
    })),
    corvane_warning_stray_element = quote(read_flextext({
      f <- tempfile(fileext = ".flextext")
      writeLines('<document><interlinear-text><word/></interlinear-text></document>', f)
      f
    })),
    corvane_warning_repeated_item = quote(read_flextext({
      f <- tempfile(fileext = ".flextext")
      writeLines('<document><interlinear-text><phrases><phrase><words><word><item type="txt">a</item><item type="txt">b</item></word></words></phrase></phrases></interlinear-text></document>', f)
      f
    })),
    corvane_warning_lexicon = quote(as.data.frame(read_flextext(system.file("extdata", "demo-flex.flextext", package = "corvane")), level = "mb",
                                                  lexicon = suppressMessages(read_lift(system.file("extdata", "demo-flex.lift", package = "corvane"))))),
    corvane_error_eaf = quote(read_eaf({
      f <- tempfile(fileext = ".eaf")
      writeLines('<ANNOTATION_DOCUMENT><TIER TIER_ID="a" LINGUISTIC_TYPE_REF="t" PARENT_REF="zz"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/></ANNOTATION_DOCUMENT>', f)
      f
    })),
    corvane_warning_eaf_orphan = quote(read_eaf({
      f <- tempfile(fileext = ".eaf")
      writeLines(c('<ANNOTATION_DOCUMENT><TIME_ORDER><TIME_SLOT TIME_SLOT_ID="s1" TIME_VALUE="0"/><TIME_SLOT TIME_SLOT_ID="s2" TIME_VALUE="10"/>',
                   '<TIME_SLOT TIME_SLOT_ID="s3" TIME_VALUE="20"/><TIME_SLOT TIME_SLOT_ID="s4" TIME_VALUE="30"/></TIME_ORDER>',
                   '<TIER TIER_ID="a" LINGUISTIC_TYPE_REF="t"><ANNOTATION><ALIGNABLE_ANNOTATION ANNOTATION_ID="x" TIME_SLOT_REF1="s1" TIME_SLOT_REF2="s2"><ANNOTATION_VALUE>u</ANNOTATION_VALUE></ALIGNABLE_ANNOTATION></ANNOTATION></TIER>',
                   '<TIER TIER_ID="b" LINGUISTIC_TYPE_REF="i" PARENT_REF="a"><ANNOTATION><ALIGNABLE_ANNOTATION ANNOTATION_ID="y" TIME_SLOT_REF1="s3" TIME_SLOT_REF2="s4"><ANNOTATION_VALUE>v</ANNOTATION_VALUE></ALIGNABLE_ANNOTATION></ANNOTATION></TIER>',
                   '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="i" CONSTRAINTS="Included_In"/></ANNOTATION_DOCUMENT>'), f)
      f
    })),
    corvane_warning_eaf_tier = quote(read_eaf({
      f <- tempfile(fileext = ".eaf")
      writeLines(c('<ANNOTATION_DOCUMENT><TIER TIER_ID="a" LINGUISTIC_TYPE_REF="t"/><TIER TIER_ID="b" LINGUISTIC_TYPE_REF="s" PARENT_REF="a"/>',
                   '<TIER TIER_ID="c" LINGUISTIC_TYPE_REF="s2" PARENT_REF="a"/>',
                   '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="s" CONSTRAINTS="Symbolic_Subdivision"/>',
                   '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="s2" CONSTRAINTS="Symbolic_Subdivision"/></ANNOTATION_DOCUMENT>'), f)
      f
    })),
    corvane_error_cldf = quote(read_cldf({
      d <- tempfile()
      dir.create(d)
      writeLines('{"tables": []}', file.path(d, "x-metadata.json"))
      d
    })),
    corvane_warning_cldf_morphemes = quote(read_cldf({
      d <- tempfile()
      dir.create(d)
      t <- "http://cldf.clld.org/v1.0/terms.rdf#"
      writeLines(sprintf('{"tables": [{"url": "e.csv", "dc:conformsTo": "%sExampleTable", "tableSchema": {"columns": [{"name": "ID", "propertyUrl": "%sid"}, {"name": "W", "propertyUrl": "%sanalyzedWord", "separator": " "}, {"name": "G", "propertyUrl": "%sgloss", "separator": " "}]}}]}', t, t, t, t),
                 file.path(d, "x-metadata.json"))
      writeLines(c("ID,W,G", "1,a-b,x", "2,a b,x"), file.path(d, "e.csv"))
      d
    })),
    corvane_warning_cldf_glosses = quote(read_cldf({
      d <- tempfile()
      dir.create(d)
      t <- "http://cldf.clld.org/v1.0/terms.rdf#"
      writeLines(sprintf('{"tables": [{"url": "e.csv", "dc:conformsTo": "%sExampleTable", "tableSchema": {"columns": [{"name": "ID", "propertyUrl": "%sid"}, {"name": "W", "propertyUrl": "%sanalyzedWord", "separator": " "}, {"name": "G", "propertyUrl": "%sgloss", "separator": " "}]}}]}', t, t, t, t),
                 file.path(d, "x-metadata.json"))
      writeLines(c("ID,W,G", "1,a b,x"), file.path(d, "e.csv"))
      d
    })),
    corvane_error_latex = quote(latex_preamble("\u3042")),
    corvane_warning_words_only = quote(write_cldf(read_toolbox(c("\\ref 1", "\\tx a b"), toolbox_format(c("ref", "tx", "mb"))),
                                                  tempfile(), language = "demo1234")),
    corvane_warning_lost_lines = quote({
      y <- x
      attr(y, "record.source") <- attr(y, "source.bytes") <- NULL
      write_toolbox(y, out)
    })
  )
  expect_setequal(names(cases), documented_classes())
  for (cls in names(cases)) {
    got <- signalled(eval(cases[[cls]]))
    base <- if (startsWith(cls, "corvane_error")) "corvane_error" else "corvane_warning"
    expect_true(all(c(cls, base) %in% got), label = paste(cls, "from", deparse(cases[[cls]])[1]))
  }
})

test_that("an unknown character is named by the R layer, with the lines that hold it", {
  fmt <- toolbox_format(c("ref", "tx", "ft"), levels = c(0, 2, 1))
  # free text is not measured: the character that stops the import is the
  # one in the tokenised tier, and every line holding it is listed
  lines <- c("\\ref a", "\\ft \U000E0080", "\\tx ab", "\\ref b", "\\tx a\u0378 c", "\\ft x\u0378")
  e <- tryCatch(read_toolbox(lines, fmt), error = function(e) e)
  expect_s3_class(e, "corvane_error_encoding")
  expect_identical(conditionMessage(e),
                   "read_toolbox(): the lines given holds the character U+0378, which this Unicode version does not know, at lines 5 and 6")
})

test_that("every error and warning of the R code names a documented class", {
  root <- source_root()
  skip_if(is.null(root), "needs the source tree")
  known <- documented_classes()
  problems <- character()
  for (f in list.files(file.path(root, "R"), pattern = "[.]R$", full.names = TRUE)) {
    pd <- utils::getParseData(parse(f, keep.source = TRUE))
    # call_native() restates the library's errors, by default as
    # corvane_error_argument
    makers <- c("stop_user", "warn_user", "errorCondition", "warningCondition", "call_native")
    calls <- pd[pd$token == "SYMBOL_FUNCTION_CALL" & pd$text %in% makers, ]
    for (i in seq_len(nrow(calls))) {
      call <- pd$parent[pd$id == calls$parent[i]]
      args <- pd[pd$parent == call, ]
      at <- sprintf("%s:%d", basename(f), calls$line1[i])
      if (!any(args$token == "SYMBOL_SUB" & args$text == "class")) {
        if (calls$text[i] != "call_native") problems <- c(problems, paste(at, "has no class"))
        next
      }
      inside <- utils::getParseText(pd, call)
      # stop_user() and warn_user() themselves, and wrappers that pass on their caller's class
      if (grepl("class = (c\\(class, |class\\))", inside)) next
      used <- regmatches(inside, gregexpr("corvane_(error|warning)_[a-z_]+", inside))[[1]]
      if (!length(used)) problems <- c(problems, paste(at, "names no corvane class"))
      for (u in setdiff(used, known)) problems <- c(problems, paste(at, "names the undocumented class", u))
    }
  }
  expect_identical(problems, character())
})
