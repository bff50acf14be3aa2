# The package as a whole: registration and the exported symbols of
# corvane.so; the classed conditions (each class documented in
# ?corvane_conditions raised where it says, every error and warning of the
# R code carrying one); messages that name what the user typed; and long
# native calls stopped by an interrupt or a time limit.

test_that("entry points are registered under their exact names and arities", {
  arity <- c(read_toolbox = 5L, parse = 1L, match_nfa = 7L, char_len = 3L,
             write_aligned_strings = 3L, `_format_seq` = 2L, `_fast_combine_corpus` = 11L,
             `_fastsplit` = 3L, `_fast_unique` = 1L, `_read_lines` = 3L, `_table_columns` = 2L,
             `_match_runs` = 8L, `_match_spans` = 7L, `_nfc` = 1L, `_read_toolbox_spans` = 5L,
             `_char_len_marked` = 3L, `_write_aligned_strings_marked` = 3L,
             `_read_lines_buffer` = 3L, `_read_toolbox_buffer` = 6L, `_buffer_lines` = 2L,
             `_read_lines_external` = 3L, `_read_flextext` = 1L, `_flextext_places` = 1L, `_read_lift` = 1L, `_read_eaf` = 1L, `_xml_write` = 5L, `_read_textgrid` = 1L, `_read_exb` = 1L, `_hold_in` = 6L,
             `_read_csv` = 3L, `_write_csv` = 3L, `_glue_parts` = 6L, `_split_at` = 3L, `_read_mdf` = 2L, `_file_kind` = 1L,
             `_line_offsets` = 3L, `_concat_by` = 4L, `_check_interrupt` = 0L, `_new_key` = 0L, `_weak_ref` = 2L, `_weak_value` = 2L,
             `_wav_info` = 1L, `_wav_cut` = 4L, `_read_file` = 2L, `_read_bytes` = 1L, `_file_facts` = 1L, `_copy_file_owner` = 2L, `_exchange_paths` = 2L, `_write_parts` = 3L,
             `_store_codes` = 1L, `_store_recode` = 1L, `_store_info` = 1L, `_store_any` = 1L, `_store_equal` = 2L,
             `_store_join` = 4L, `_store_assign` = 3L, `_store_concat` = 2L,
             `_store_pairs` = 4L, `_store_sequences` = 4L, `_store_sequence_codes` = 2L, `_store_code_index` = 2L,
             `_store_marks` = 3L, `_store_nfc_changes` = 1L, `_store_gather` = 3L,
             `_pieces_bytes` = 3L, `_html_escape` = 1L)
  routines <- getDLLRegisteredRoutines("corvane")$.Call
  expect_setequal(names(routines), names(arity))
  for (nm in names(arity)) expect_identical(routines[[nm]]$numParameters, arity[[nm]], label = nm)
  expect_identical(.Call("char_len", "ab", TRUE, FALSE, PACKAGE = "corvane"), 2L)
  expect_identical(.Call(corvane:::C_char_len, "ab", TRUE, FALSE), 2L)
})

test_that("names that are not entry points are refused, not called", {
  for (nm in c("scan", "Parse", "getListElement", "_char_len", "offset_token")) {
    expect_error(.Call(nm, "x", PACKAGE = "corvane"), "not available for .Call", label = nm)
  }
})

test_that("corvane.so exports only its documented C interface", {
  syms <- exported_symbols()
  allowed <- c("R_init_corvane", "read_toolbox", "parse", "match_nfa", "char_len",
               "write_aligned_strings", "_format_seq", "_fast_combine_corpus", "_fastsplit",
               "_fast_unique", "tok_possibilities", "offset_token", "force_aling", "scan",
               "ParseAlloc", "Parse", "ParseFree", "_alloc_proc", "_free_proc",
               "makeNode_TOPO_MATCH_REPEAT", "getListElement")
  extra <- setdiff(syms, allowed)
  extra <- extra[!grepl("^constructNode_[A-Za-z_]+$", extra)]
  expect_identical(extra, character())
  expect_true(all(c("R_init_corvane", "char_len", "read_toolbox", "parse", "match_nfa") %in% syms))
})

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
  # a file of its own holding `lines`, for the readers' cases
  file_with <- function(ext, lines) {
    f <- tempfile(fileext = ext)
    writeLines(lines, f)
    f
  }
  # write_clips() of a Toolbox file of `lines` beside a WAV file r.wav of
  # one second (1000 frames a second, mono, 16 bits)
  clips_of <- function(lines) {
    d <- tempfile()
    dir.create(d)
    con <- file(file.path(d, "r.wav"), "wb")
    writeBin(c(charToRaw("RIFF"), as.raw(c(36 + 2000, 0, 0, 0)), charToRaw("WAVEfmt "), as.raw(c(16, 0, 0, 0, 1, 0, 1, 0)),
               as.raw(c(0xe8, 3, 0, 0, 0xd0, 7, 0, 0, 2, 0, 16, 0)), charToRaw("data"), as.raw(c(0xd0, 7, 0, 0)), raw(2000)), con)
    close(con)
    writeLines(lines, file.path(d, "t.txt"))
    write_clips(read_toolbox(file.path(d, "t.txt"), toolbox_format(c("ref", "aud", "tx"), levels = c(0, 1, 2))), d)
  }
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
corvane_error_media = quote(write_clips({
      d <- tempfile()
      dir.create(d)
      writeLines(c("\\ref 1", "\\aud gone.wav 0 1", "\\tx a"), file.path(d, "t.txt"))
      read_toolbox(file.path(d, "t.txt"), toolbox_format(c("ref", "aud", "tx"), levels = c(0, 1, 2)))
    }, tempdir())),
    corvane_error_ffmpeg = quote({
      d <- tempfile()
      dir.create(d)
      writeBin(charToRaw("ID3 not a WAV file"), file.path(d, "r.mp3"))
      writeLines(c("\\ref 1", "\\aud r.mp3 0 1", "\\tx a"), file.path(d, "t.txt"))
      y <- read_toolbox(file.path(d, "t.txt"), toolbox_format(c("ref", "aud", "tx"), levels = c(0, 1, 2)))
      old <- Sys.getenv("PATH")
      Sys.setenv(PATH = "")
      on.exit(Sys.setenv(PATH = old))
      write_clips(y, d)
    }),
    corvane_warning_no_times = quote(clips_of(c("\\ref 1", "\\aud r.wav 0 0.5", "\\tx a", "\\ref 2", "\\aud r.wav", "\\tx b"))),
    corvane_warning_media_clipped = quote(clips_of(c("\\ref 1", "\\aud r.wav 0.5 2", "\\tx a"))),
    corvane_error_exists = quote(write_toolbox(x, system.file("extdata", "demo-text.txt", package = "corvane"))),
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
    corvane_warning_empty_phrase = quote(read_flextext(file_with(".flextext", '<document><interlinear-text><paragraphs><paragraph><phrases><phrase/></phrases></paragraph></paragraphs></interlinear-text></document>'))),
    corvane_warning_not_read = quote(read_flextext(file_with(".flextext", '<document><interlinear-text><paragraphs><item type="txt">a</item></paragraphs></interlinear-text></document>'))),
    corvane_warning_not_written = quote(write_flextext(read_toolbox(c("\\ref 1", "\\tx a", "\\mb a", "\\zz b"),
                                                                    toolbox_format(c("ref", "tx", "mb", "zz"), levels = c(0, 2, 3, 4))),
                                                       tempfile(fileext = ".flextext"))),
    corvane_warning_repeated_item = quote(read_flextext(file_with(".flextext", '<document><interlinear-text><phrases><phrase><words><word><item type="txt">a</item><item type="txt">b</item></word></words></phrase></phrases></interlinear-text></document>'))),
    corvane_warning_lexicon = quote(as.data.frame(read_flextext(system.file("extdata", "demo-flex.flextext", package = "corvane")), level = "mb",
                                                  lexicon = suppressMessages(read_lift(system.file("extdata", "demo-flex.lift", package = "corvane"))))),
    corvane_warning_not_read = quote(read_lift(file_with(".lift", '<lift><entry id="a" order="abc"><lexical-unit><form lang="x"><text>a</text></form></lexical-unit></entry></lift>'))),
    corvane_warning_not_written = quote(write_cldf(read_toolbox(c("\\ref 1", "\\tx ab", "\\mb a\u2027b", "\\ge x\u2027y"),
                                                                toolbox_format(c("ref", "tx", "mb", "ge"))), tempfile(), language = "demo1234")),
    corvane_error_eaf = quote(read_eaf(file_with(".eaf", '<ANNOTATION_DOCUMENT><TIER TIER_ID="a" LINGUISTIC_TYPE_REF="t" PARENT_REF="zz"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/></ANNOTATION_DOCUMENT>'))),
    corvane_warning_eaf_orphan = quote(read_eaf(file_with(".eaf", c(
      '<ANNOTATION_DOCUMENT><TIME_ORDER><TIME_SLOT TIME_SLOT_ID="s1" TIME_VALUE="0"/><TIME_SLOT TIME_SLOT_ID="s2" TIME_VALUE="10"/>',
      '<TIME_SLOT TIME_SLOT_ID="s3" TIME_VALUE="20"/><TIME_SLOT TIME_SLOT_ID="s4" TIME_VALUE="30"/></TIME_ORDER>',
      '<TIER TIER_ID="a" LINGUISTIC_TYPE_REF="t"><ANNOTATION><ALIGNABLE_ANNOTATION ANNOTATION_ID="x" TIME_SLOT_REF1="s1" TIME_SLOT_REF2="s2"><ANNOTATION_VALUE>u</ANNOTATION_VALUE></ALIGNABLE_ANNOTATION></ANNOTATION></TIER>',
      '<TIER TIER_ID="b" LINGUISTIC_TYPE_REF="i" PARENT_REF="a"><ANNOTATION><ALIGNABLE_ANNOTATION ANNOTATION_ID="y" TIME_SLOT_REF1="s3" TIME_SLOT_REF2="s4"><ANNOTATION_VALUE>v</ANNOTATION_VALUE></ALIGNABLE_ANNOTATION></ANNOTATION></TIER>',
      '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="i" CONSTRAINTS="Included_In"/></ANNOTATION_DOCUMENT>')))),
    corvane_warning_eaf_tier = quote(read_eaf(file_with(".eaf", c(
      '<ANNOTATION_DOCUMENT><TIER TIER_ID="a" LINGUISTIC_TYPE_REF="t"/><TIER TIER_ID="b" LINGUISTIC_TYPE_REF="s" PARENT_REF="a"/>',
      '<TIER TIER_ID="c" LINGUISTIC_TYPE_REF="s2" PARENT_REF="a"><ANNOTATION><REF_ANNOTATION ANNOTATION_ID="x"/></ANNOTATION></TIER>',
      '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="s" CONSTRAINTS="Symbolic_Subdivision"/>',
      '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="s2" CONSTRAINTS="Symbolic_Subdivision"/></ANNOTATION_DOCUMENT>')))),
    corvane_error_textgrid = quote(read_textgrid(file_with(".TextGrid", c(
      'File type = "ooTextFile"', 'Object class = "TextGrid"', "0", "1", "<exists>", "1", '"IntervalTier"', '"a"', "0", "1",
      "2", "0", "0.6", '"x"', "0.5", "1", '"y"')))),
    corvane_warning_textgrid_tier = quote(read_textgrid(file_with(".TextGrid", c(
      'File type = "ooTextFile"', 'Object class = "TextGrid"', "0", "2", "<exists>", "2", '"IntervalTier"', '"w"', "0", "2",
      "2", "0", "1", '"a"', "1", "2", '"b"', '"IntervalTier"', '"x"', "0", "2", "1", "0.5", "1.5", '"c"')))),
    corvane_error_exb = quote(read_exb(file_with(".exb", '<basic-transcription><basic-body><common-timeline><tli id="T0"/></common-timeline><tier id="t"><event start="T0" end="T9">a</event></tier></basic-body></basic-transcription>'))),
    corvane_warning_stray_element = quote(read_exb({
      s <- readLines(system.file("extdata", "demo.exb", package = "corvane"))
      file_with(".exb", append(s, '<event start="T0" end="T1">x</event>', grep("</basic-body>", s) - 1L))
    })),
    corvane_warning_exb_tier = quote(read_exb(file_with(".exb", '<basic-transcription><basic-body><common-timeline><tli id="T0"/><tli id="T1"/></common-timeline><tier id="t" type="d" category="nn"><event start="T0" end="T1">a</event></tier></basic-body></basic-transcription>'))),
    corvane_warning_exb_morphemes = quote(read_exb(file_with(".exb", c(
      '<basic-transcription><head><speakertable><speaker id="S"/></speakertable></head><basic-body><common-timeline><tli id="T0"/><tli id="T1"/></common-timeline>',
      '<tier id="r" speaker="S" category="ref" type="a"><event start="T0" end="T1">1</event></tier>',
      '<tier id="t" speaker="S" category="tx" type="t"><event start="T0" end="T1">ab</event></tier>',
      '<tier id="m" speaker="S" category="mb" type="a"><event start="T0" end="T1">a-b</event></tier>',
      '<tier id="g" speaker="S" category="ge" type="a"><event start="T0" end="T1">x-y-z</event></tier></basic-body></basic-transcription>')))),
    corvane_warning_not_read = quote(read_eaf(file_with(".eaf", c(
      '<ANNOTATION_DOCUMENT><TIER TIER_ID="a" LINGUISTIC_TYPE_REF="t"/><TIER TIER_ID="g" LINGUISTIC_TYPE_REF="t2">',
      '<ANNOTATION><REF_ANNOTATION ANNOTATION_ID="x"/></ANNOTATION></TIER><TIER TIER_ID="b" LINGUISTIC_TYPE_REF="s" PARENT_REF="a"/>',
      '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t2"/>',
      '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="s" CONSTRAINTS="Symbolic_Subdivision"/></ANNOTATION_DOCUMENT>')))),
    corvane_warning_eaf_time = quote(read_eaf(file_with(".eaf", c(
      '<ANNOTATION_DOCUMENT><TIME_ORDER><TIME_SLOT TIME_SLOT_ID="s1" TIME_VALUE="1.5"/></TIME_ORDER>',
      '<TIER TIER_ID="a" LINGUISTIC_TYPE_REF="t"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/></ANNOTATION_DOCUMENT>')))),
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
      attr(y, "records")$source <- vector("list", length(y))
      attr(y, "source.bytes") <- NULL
      write_toolbox(y, out)
    }),
    corvane_warning_not_written = quote({
      y <- x
      attr(y, "records")$text <- "a title\non two lines"
      write_toolbox(y, tempfile())
    })
  )
  expect_setequal(names(cases), documented_classes())
  # (a class may have several cases: each one runs)
  for (i in seq_along(cases)) {
    cls <- names(cases)[i]
    got <- signalled(eval(cases[[i]]))
    base <- if (startsWith(cls, "corvane_error")) "corvane_error" else "corvane_warning"
    expect_true(all(c(cls, base) %in% got), label = paste(cls, "from", deparse(cases[[i]])[1]))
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

# Errors name what the user typed: the user's function, argument and
# element, never an entry point or an internal argument name.

test_that("bad calls get messages that name the user's function, argument and element", {
  corpus <- demo_corpus()
  words <- suppressWarnings(read_toolbox(demo_path(), toolbox_format(c("ref", "tx", "ft"))))
  latin <- rawToChar(as.raw(c(0x61, 0x62, 0xff, 0x63)))
  levels <- "have different interlinear levels (token table columns 'record', 'tx', 'mb' and 'record', 'tx'); only corpora with the same master tiers can be combined"
  cases <- list(
    list(quote(char_len(c("ok", latin))),
         "char_len(): 'x' element 2 is not valid UTF-8 at byte 3 (0xff); convert it with iconv() or mark its encoding with Encoding()"),
    list(quote(write_aligned_strings(list(c("\\tx", "a", "b"), c("\\ge", latin, "c")))),
         "write_aligned_strings(): line 2 of 'lines', entry 2, is not valid UTF-8 at byte 3 (0xff); convert it with iconv() or mark its encoding with Encoding()"),
    list(quote(c(corpus, words)), paste("c(): the first corpus and the second corpus", levels)),
    list(quote(c(corpus, corpus, words)), paste("c(): the first corpus and the third corpus", levels)),
    list(quote(c(corpus, list(1))), "c(): the second corpus must be a corpus from read_toolbox()"),
    list(quote(combine_corpus(corpus, words)), paste("combine_corpus(): 'x' and 'y'", levels)),
    list(quote(toolbox_format(level_count = 1e10)),
         "toolbox_format(): 'level_count' must be a whole number from 1 to the highest level given (3), not 1e+10"),
    list(quote(toolbox_format(level_count = "2")),
         "toolbox_format(): 'level_count' must be a whole number from 1 to the highest level given (3)"),
    list(quote(read_toolbox(file.path(tempdir(), "nowhere", paste0("text", 1:900, ".txt")))),
         sprintf("read_toolbox(): cannot find the Toolbox files %s and 895 more (give the lines of a file with lines = TRUE or I())",
                 paste0("'", file.path(tempdir(), "nowhere", paste0("text", 1:5, ".txt")), "'", collapse = ", "))),
    list(quote(read_toolbox(file.path(tempdir(), "nowhere.txt"))),
         sprintf("read_toolbox(): cannot find the Toolbox file '%s' (give the lines of a file with lines = TRUE or I())",
                 file.path(tempdir(), "nowhere.txt"))),
    list(quote(toolbox_format(c("ref", paste0("m", 1:1e5)), levels = c(0, rep(1, 1e5)))),
         "toolbox_format(): the format has 100001 markers, more than the 10000 tiers one import can read"),
    list(quote(format_seq(1:3, 1:2)), "format_seq(): 'max_length' must be a single number")
  )
  for (cs in cases) expect_identical(error_of(eval(cs[[1]])), cs[[2]], label = deparse(cs[[1]])[1])
  expect_match(error_of(parse_query("")), "^parse_query\\(\\): .*the query is empty")
})

test_that("formats, queries and lines that are not what they must be are refused by name", {
  expect_error(toolbox_format(levels = new.env()), "'levels' must be a vector", class = "corvane_error_format")
  expect_error(toolbox_format(types = list(mb = sum)), "type", class = "corvane_error")
  bad <- "@tx{$tx == 'caf\xe9'}"
  expect_error(parse_query(bad), "'query' is not valid UTF-8 text", class = "corvane_error_query")
  expect_error(query_corpus(demo_corpus(), bad), "'query' is not valid UTF-8 text", class = "corvane_error_query")
  expect_error(read_toolbox(c("\\ref 1", "a\001b")), "the lines given are not text", class = "corvane_error_not_text")
})

# Long native calls stop at a user interrupt and at setTimeLimit(), unwind
# cleanly (the protect stack where it was) and leave the session usable.
# Each case runs in a child R process that the test interrupts.

# Runs in the child: builds the long call, signals `flag` when it starts,
# catches the interrupt, then checks the protect stack, runs a few ordinary
# calls, and the long call again under a time limit.
interrupt_child <- function(kind, flag, native_so) {
  library(corvane)
  depth <- if (!is.null(native_so)) {
    dll <- dyn.load(native_so)
    function() .Call(getNativeSymbolInfo("native_protect_depth", dll))
  } else function() NA_integer_
  loop <- list(list(list(0L, 1L)))  # one state, any token, accepting
  long <- switch(kind,
    read_toolbox = {
      rec <- c("\\ref r", "\\tx ama dolo ni kata sa", "\\mb ama dolo ni kata sa", "\\ge a b c d e")
      lines <- rep(rec, 1.5e6)
      fmt <- toolbox_format(c("ref", "tx", "mb", "ge"))
      function() .Call("read_toolbox", lines, fmt, NULL, FALSE, FALSE, PACKAGE = "corvane")
    },
    match_nfa = {
      seqs <- rep(list(1:2000000000), 20)  # compact: 4e10 tokens, no memory
      function() match_nfa(seqs, loop, 1L, 1L, list())
    },
    parse = {
      q <- paste0("@w{CONTAINS [", paste(rep("@a", 1e7), collapse = " "), "]}")
      function() parse_query(q)
    })
  before <- depth()
  file.create(flag)
  got <- tryCatch({ long(); "finished" }, interrupt = function(e) "interrupted")
  stopped_at <- as.numeric(Sys.time())
  after <- depth()
  msgs <- utils::capture.output(type = "message", nxt <- list(
    format(parse_query("@w{$a == 'x'}")), format_seq(c(1:3, 7L)), match_nfa(list(1:3), loop, 1L, 1L, list()),
    read_toolbox(c("\\ref 1", "\\tx a", "\\mb a", "\\ge b"), toolbox_format(c("ref", "tx", "mb", "ge")))$tiers$ge))
  t0 <- Sys.time()
  limited <- tryCatch({
    setTimeLimit(elapsed = 0.5, transient = TRUE)
    long()
    "finished"
  }, error = function(e) conditionMessage(e))
  setTimeLimit()
  list(got = got, stopped_at = stopped_at, before = before, after = after, msgs = msgs, nxt = nxt, limited = limited,
       limited_after = as.numeric(Sys.time() - t0, units = "secs"))
}

test_that("a user interrupt and a time limit stop long native calls within a second", {
  skip_if_not_installed("callr")
  so <- tryCatch(native_lib()[["path"]], error = function(e) NULL)
  for (kind in c("read_toolbox", "match_nfa", "parse")) {
    flag <- tempfile()
    p <- callr::r_bg(interrupt_child, list(kind, flag, so))
    while (!file.exists(flag) && p$is_alive()) Sys.sleep(0.01)
    Sys.sleep(0.5)
    sent <- as.numeric(Sys.time())
    p$interrupt()
    p$wait(20000)
    if (p$is_alive()) p$kill()
    res <- p$get_result()
    expect_lt(res$stopped_at - sent, 1, label = paste(kind, "stops within a second of the interrupt:", res$stopped_at - sent))
    expect_identical(res$got, "interrupted", label = kind)
    if (!is.null(so)) expect_false(is.na(res$before))
    expect_identical(res$after, res$before, label = paste(kind, "protect stack depth"))
    expect_false(any(grepl("stack imbalance", res$msgs)), label = kind)
    expect_identical(res$nxt, list(c("@w", "  $a == 'x'"), "1-3, 7", TRUE, "b"), label = kind)
    expect_match(res$limited, "reached elapsed time limit", label = kind)
    expect_lt(res$limited_after, 1.5, label = paste(kind, "stops at the time limit"))
  }
})

test_that("read_toolbox() of a file stops at a time limit in every step, the limit said as such", {
  skip_if_not_installed("callr")
  skip_under_valgrind()
  res <- callr::r(function() {
    library(corvane)
    path <- tempfile(fileext = ".txt")
    rec <- c("\\ref r", "\\tx ama dolo ni kata sa", "\\mb ama dolo ni kata sa", "\\ge a b c d e", "")
    writeLines(rep(rec, 4e5), path)
    fmt <- toolbox_format(c("ref", "tx", "mb", "ge"))
    t0 <- Sys.time()
    read_toolbox(path, fmt)
    full <- as.numeric(Sys.time() - t0, units = "secs")
    # limits through the whole call: the reading, the import, the corpus
    out <- lapply(seq(0.1, 0.9, by = 0.2) * full, function(limit) {
      invisible(gc())
      t0 <- Sys.time()
      e <- tryCatch({
        setTimeLimit(elapsed = limit, transient = TRUE)
        read_toolbox(path, fmt)
        NULL
      }, error = identity)
      setTimeLimit()
      list(late = as.numeric(Sys.time() - t0, units = "secs") - limit, e = e)
    })
    list(full = full, out = out)
  })
  for (o in res$out) {
    if (is.null(o$e)) next
    expect_identical(conditionMessage(o$e), "reached elapsed time limit")
    expect_false(inherits(o$e, "corvane_error"))
    # within a second, as for interrupts: a full collection of R's, which
    # cannot be stopped, takes a few tenths of a second at this size (the
    # handler that once read the whole file again also made the limit a
    # corvane_error, which the lines above catch)
    # (a build with sanitizers runs everything, the collector too, several
    # times slower: there the bound is a third of the whole import)
    expect_lt(o$late, max(1, res$full / 3), label = sprintf("stop after the limit (import %.2f s)", res$full))
  }
})

cases_check_interrupt <- hardening_table("_check_interrupt",
  hcase("an interrupt point with nothing pending", ep("_check_interrupt"), value = NULL),
  hcase("an argument too many", .Call(corvane:::C__check_interrupt, 1L), error = "")
)

test_that("_check_interrupt survives bad input", {
  check_hardening_table(cases_check_interrupt)
})
