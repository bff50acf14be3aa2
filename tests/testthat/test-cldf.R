# CLDF: write_cldf()'s example table and metadata, read_cldf() of what it
# wrote, of the shared dataset and of bad datasets, the rows built column by
# column against the rows built record by record; the bad-input tables of
# write_cldf(), read_cldf() and the CSV reader and list splitter
# (_read_csv, _split_at).

cldf_set <- function(rows, columns = NULL, conforms = "http://cldf.clld.org/v1.0/terms.rdf#ExampleTable", sep = "\\\\t") {
  dir <- tempfile("cldf-")
  dir.create(dir)
  term <- function(p) sprintf("http://cldf.clld.org/v1.0/terms.rdf#%s", p)
  if (is.null(columns)) {
    columns <- sprintf('{"name": "%s", "propertyUrl": "%s"%s}', c("ID", "Language_ID", "Analyzed_Word", "Gloss", "Translated_Text"),
                       term(c("id", "languageReference", "analyzedWord", "gloss", "translatedText")),
                       c("", "", rep(sprintf(', "separator": "%s"', sep), 2), ""))
  }
  writeLines(sprintf('{"tables": [{"url": "examples.csv", "dc:conformsTo": "%s", "tableSchema": {"columns": [%s]}}]}',
                     conforms, paste(columns, collapse = ", ")), file.path(dir, "Generic-metadata.json"))
  writeLines(rows, file.path(dir, "examples.csv"), useBytes = TRUE)
  dir
}

test_that("a corpus written as CLDF reads back with the same words, morphemes, glosses and translations", {
  check_back <- function(x) {
    dir <- tempfile("cldf-rt-")
    suppressWarnings(write_cldf(x, dir, language = "demo1234"))
    y <- read_cldf(dir)
    # the records written: those aligned, with words
    status <- parse_log(x)$status
    words <- vapply(seq_len(length(x)), function(r) length(x[[r]]$tiers$tx) > 0L, NA)
    expect_identical(length(y), sum(words & status == "ok"))
    kept <- x[which(words & status == "ok")]
    # the words as written come back with the primary text, the analysed
    # words are the morphemes joined
    expect_identical(y$tiers$pw, kept$tiers$tx)
    # joiners go with the part they precede in CLDF: compare the parts
    plain <- function(v) gsub("[-=]", "", v)
    expect_identical(plain(y$tiers$mb), plain(kept$tiers$mb))
    expect_identical(plain(y$tiers$ge), plain(kept$tiers$ge))
    expect_identical(y$tiers$ft, kept$tiers$ft)
    expect_identical(parse_log(y)$language, rep("demo1234", length(y)))
    y
  }
  tb <- read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"), toolbox_format(types = c(mb = "force")))
  y <- check_back(tb)
  expect_identical(y$tiers$mb[1:3], c("nadu", "kelo", "-mi"))
  expect_identical(unique(parse_log(y)$alignment), "cldf")
  flex <- read_flextext(system.file("extdata", "demo-flex.flextext", package = "corvane"))
  y <- check_back(flex)
  # the morph of 'wa' has no Spanish gloss, but its English one comes back; punctuation words keep no morphemes
  expect_identical(y$tok.table$mb[y$tiers$pw[y$tok.table$tx] %in% "."], NA_integer_)
  # tables, queries and examples on a dataset read back
  expect_identical(nrow(as.data.frame(query_corpus(y, '@mb{$ge == "-PST"}'))), 2L)
  expect_match(gloss_example(y, 1, format = "text")[1], "kelo-mi")
})

test_that("the shared dataset is read exactly: separators from the metadata, texts by title", {
  skip_under_valgrind()
  dir <- real_corpus("cldf", "lapollaqiang")
  expect_warning(x <- read_cldf(dir), "13 words .* have a different number of morphemes and gloss parts", class = "corvane_warning_cldf_morphemes")
  rows <- utils::read.csv(file.path(dir, "examples.csv"), colClasses = "character", encoding = "UTF-8")
  expect_identical(length(x), nrow(rows))
  expect_identical(x$tiers$ref, rows$ID)
  expect_identical(x$tiers$tx, unlist(strsplit(rows$Analyzed_Word, "\\t", fixed = TRUE)))
  expect_identical(x$tiers$pt, rows$Primary_Text)
  expect_true(all(is.na(x$tiers$ft)))
  # each word's glosses put together again give the file's gloss list
  tab <- as.data.frame(x, level = "mb")
  joined <- tapply(tab$ge, tab$tx_unit, paste, collapse = "")
  expect_identical(as.vector(joined), unlist(strsplit(rows$Gloss, "\\t", fixed = TRUE)))
  expect_identical(x$tiers$pw[1:4], c("zəp-le:", "ȵi-ke:", "pe-ji", "qeʴlotʂu-ʁɑ,"))
  expect_identical(unique(attr(x, "records")$text)[1], "The Creation of the World")
  expect_identical(parse_log(x)$text_id, rows$Text_ID)
})

test_that("uneven rows keep NA glosses, and bad datasets are classed errors", {
  dir <- cldf_set(c("ID,Language_ID,Analyzed_Word,Gloss,Translated_Text", "1,l,a-b\\tc\\td,x-y\\tz,one", "2,l,,,"))
  expect_warning(x <- read_cldf(dir), "1 row .* has word and gloss lists of different lengths \\(first: row 1, id '1': 3 words, 2 glosses\\)",
                 class = "corvane_warning_cldf_glosses")
  expect_identical(x$tiers$tx, c("a-b", "c", "d"))
  expect_identical(x$tiers$ge, c("x", "-y", "z", NA))
  expect_identical(x$tok.table$record, c(1L, 1L, 1L, 1L))
  expect_identical(length(x), 2L)
  expect_error(read_cldf(cldf_set("ID", conforms = "x#ValueTable")), "declares no ExampleTable", class = "corvane_error_cldf")
  expect_error(read_cldf(cldf_set("ID,Gloss", columns = '{"name": "ID", "propertyUrl": "http://cldf.clld.org/v1.0/terms.rdf#id"}')),
               "has no column with the property analyzedWord", class = "corvane_error_cldf")
  expect_error(read_cldf(cldf_set("ID,Language_ID,Analyzed_Word,Gloss,Translated_Text", sep = "")), "declares no separator",
               class = "corvane_error_cldf")
  expect_error(read_cldf(cldf_set("ID,Language_ID,Gloss,Translated_Text")), "the column 'Analyzed_Word' of the ExampleTable is missing",
               class = "corvane_error_cldf")
  broken <- tempfile("cldf-")
  dir.create(broken)
  writeLines("{\"tables\": [", file.path(broken, "x-metadata.json"))
  expect_error(read_cldf(broken), "is not valid JSON", class = "corvane_error_cldf")
  expect_error(read_cldf(tempdir()), "holds no CLDF metadata file", class = "corvane_error_file")
  expect_error(read_cldf(c("a", "b")), "'path' must be one CLDF metadata file", class = "corvane_error_argument")
})

test_that("CLDF: the example table and metadata read back, lists split word for word", {
  corpus <- demo_corpus()
  dir <- tempfile("cldf-")
  expect_warning(files <- write_cldf(corpus, dir, language = "demo1234", language_name = "Demo"),
                 "2 records that failed to align or are not glossed are left out \\(first: 'demo.005'\\)", class = "corvane_warning_unaligned")
  expect_identical(basename(files), c("examples.csv", "languages.csv", "Generic-metadata.json"))
  ex <- utils::read.csv(files[1], encoding = "UTF-8", stringsAsFactors = FALSE, na.strings = character())
  expect_golden(readLines(files[1], encoding = "UTF-8"), "demo-examples.csv")
  expect_identical(names(ex), c("ID", "Language_ID", "Primary_Text", "Analyzed_Word", "Gloss", "Translated_Text", "Comment", "ps"))
  expect_true(all(grepl("^[a-zA-Z0-9_-]+$", ex$ID)))
  expect_identical(ex$ID, example_id(corpus)[1:4])
  # a further morpheme tier, word for word, its parts joined as the glosses are
  expect_identical(strsplit(ex$ps[1], "\t", fixed = TRUE)[[1]], c("n", "v-tns", "n"))
  words <- strsplit(ex$Analyzed_Word, "\t", fixed = TRUE)
  glosses <- strsplit(ex$Gloss, "\t", fixed = TRUE)
  expect_identical(lengths(words), lengths(glosses))
  expect_identical(words[[3]], c("ma-tolo", "nadu", "kelo-mi", "aru", "sapa", "buri-ne"))
  expect_identical(glosses[[2]], c("child", "run=FOC", "come"))
  # with every record, the failed one keeps its words from the file, without analysis
  all_dir <- tempfile("cldf-")
  expect_warning(write_cldf(corpus, all_dir, language = "demo1234", include = "all", extra = FALSE), "'demo.006' has no words",
                 class = "corvane_warning_unaligned")
  all <- utils::read.csv(file.path(all_dir, "examples.csv"), encoding = "UTF-8", stringsAsFactors = FALSE, na.strings = character())
  expect_identical(names(all), c("ID", "Language_ID", "Primary_Text", "Analyzed_Word", "Gloss", "Translated_Text", "Comment"))
  expect_identical(unlist(all[5, c("Primary_Text", "Analyzed_Word", "Comment")], use.names = FALSE),
                   c("Nadu sapa kelomi.", "", "the suffix lacks its hyphen in \\mb"))
  lang <- utils::read.csv(files[2], stringsAsFactors = FALSE)
  expect_identical(unlist(lang, use.names = FALSE), c("demo1234", "Demo", "demo1234"))
  # the metadata names each table's columns as its CSV header does
  meta <- paste(readLines(files[3]), collapse = "\n")
  expect_match(meta, "\"dc:conformsTo\": \"http://cldf.clld.org/v1.0/terms.rdf#Generic\"", fixed = TRUE)
  tables <- strsplit(meta, "\"url\": ", fixed = TRUE)[[1]][-1]
  cols <- lapply(tables, function(t) regmatches(t, gregexpr("(?<=\"name\": \")[^\"]+", t, perl = TRUE))[[1]])
  expect_identical(cols[[1]], names(ex))
  expect_identical(cols[[2]], names(lang))
  expect_match(tables[1], "\"propertyUrl\": \"http://cldf.clld.org/v1.0/terms.rdf#gloss\", \"datatype\": \"string\", \"separator\": \"\\t\"",
               fixed = TRUE)
})

test_that("CLDF ids map back to the record ids, and an unglossed word is an ellipsis", {
  ids <- c("demo.001", "a_b", "a-b", "\u014ba\u014bi 7", "", "x", "x", "_41")
  enc <- corvane:::cldf_id(ids)
  expect_true(all(grepl("^[a-zA-Z0-9_-]+$", enc)))
  expect_false(anyDuplicated(enc) > 0L)
  expect_identical(corvane:::cldf_id_decode(enc), ids)
  lines <- c("\\ref g1", "\\tx ama dolo", "\\mb ama dolo", "\\ge mother")
  corpus <- read_toolbox(lines, toolbox_format(c("ref", "tx", "mb", "ge")))
  dir <- tempfile("cldf-")
  write_cldf(corpus, dir, language = "x")
  ex <- utils::read.csv(file.path(dir, "examples.csv"), encoding = "UTF-8", stringsAsFactors = FALSE)
  expect_identical(ex$Gloss, "mother\t\u2026")
})

# The CLDF rows of `corpus` as write_cldf() builds them, column by column,
# and as the reference builds them, record by record: the same rows and
# warnings for every `include` and `ids`.
cldf_rows_both <- function(corpus, label, words = "tx", morphemes = "mb", glosses = "ge", translation = "ft") {
  fn <- "write_cldf()"
  defaults <- c("morphemes", "glosses", "translation", "words")
  tiers <- corvane:::share_tiers(corpus, words, morphemes, glosses, translation, fn, defaults)
  notes <- corvane:::share_tiers(corpus, words, NULL, NULL, "nt", fn, c("comment", "words"), translation_arg = "comment")$translation
  run <- function(f, include, ids) {
    warned <- character()
    value <- withCallingHandlers(f(corpus, tiers, notes, defaults, words, morphemes, glosses, translation, include, ids, "abcd1234",
                                   TRUE, fn),
                                 warning = function(w) { warned <<- c(warned, conditionMessage(w)); invokeRestart("muffleWarning") })
    list(value = value, warned = warned)
  }
  for (include in c("glossed", "all")) for (ids in c("example", "escaped")) {
    expect_identical(run(corvane:::cldf_examples, include, ids), run(cldf_examples_reference, include, ids),
                     label = sprintf("%s, include = %s, ids = %s", label, include, ids))
  }
}

test_that("the CLDF rows, built column by column, are the rows built record by record", {
  skip_under_valgrind()
  x <- demo_corpus()
  cldf_rows_both(x, "the bundled example")
  cldf_rows_both(read_flextext(system.file("extdata", "demo-flex.flextext", package = "corvane")), "FLEx")
})

test_that("the CLDF rows of the real Toolbox files, built column by column, are the rows built record by record", {
  skip_under_valgrind()
  for (f in real_toolbox_files()) {
    y <- suppressWarnings(suppressMessages(read_toolbox(f, toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft", "nt")), latin1 = TRUE)))
    if (all(c("tx", "mb", "ge") %in% names(y$tiers))) cldf_rows_both(y, basename(f))
  }
  y <- suppressWarnings(read_toolbox(real_corpus("rotokas.txt"), toolbox_format(c("ref", "t", "m", "g", "p", "f"))))
  cldf_rows_both(y, "rotokas", "t", "m", "g", "f")
})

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

cases_read_csv <- hardening_table("_read_csv",
  .setup = quote({
    rc <- function(x, wanted = NULL) ep("_read_csv", charToRaw(x), wanted)
    rcb <- function(x, wanted = NULL) ep("_read_csv", x, wanted)
    sa <- function(x, sep = "\t", mode = 0L) ep("_split_at", x, sep, mode)
  }),
  hcase("valid", rc("a,b\n1,2\n"), value = list(a = "1", b = "2")),
  sweep_args("_read_csv", alist(charToRaw("a,b\n1,2\n"), NULL)),
  hcase("quotes", rc('a,b\n"x,""y""\nz",w\r\n'), value = list(a = "x,\"y\"\nz", b = "w")),
  hcase("wanted columns", rc("a,b,c\n1,2,3\n", c("c", "a")), value = list(a = "1", c = "3")),
  hcase("wanted none", rc("a,b\n1,2\n", character()), value = structure(list(), names = character())),
  hcase("short row", rc("a,b,c\n1\n"), value = list(a = "1", b = "", c = "")),
  hcase("long row", rc("a\n1,2\n"), error = "^_read_csv\\(\\): line 2: the row has more fields than the header's 1$"),
  hcase("open quote", rc('a\n"x\n'), error = "^_read_csv\\(\\): line 2, column 1: a quoted field is not closed"),
  hcase("quote inside", rc('a\nx"y\n'), error = "^_read_csv\\(\\): line 2, column 2: a quote inside a field"),
  hcase("text after a quote", rc('a\n"x"y\n'), error = "a quote inside a field"),
  hcase("invalid UTF-8", rcb(c(charToRaw("a\n"), as.raw(0xff), charToRaw("\n"))), error = "^_read_csv\\(\\): line 2, column 1: the field is not valid UTF-8$"),
  hcase("NUL byte", rcb(c(charToRaw("a\nx"), as.raw(0), charToRaw("y\n"))), error = TRUE),
  hcase("byte-order mark", names(rcb(c(as.raw(c(0xef, 0xbb, 0xbf)), charToRaw("a\n1\n")))), value = "a"),
  hcase("empty", rcb(raw()), value = structure(list(), names = character())),
  hcase("blank lines", rc("a\n\n1\n\n"), value = list(a = "1")),
  hcase("no final line end", rc("a,b\n1,"), value = list(a = "1", b = "")),
  hcase("CR only", rc("a\r1\r"),
        value = list(a = "1")),
  hcase("a long field", nchar(rc(paste0("a\n", strrep("x", 1e6)))$a), value = 1e6L),
  hcase("many columns", length(rc(paste0(paste(rep("c", 1e4), collapse = ","), "\n1\n"))), value = 10000L),
  hcase("too many columns", rc(paste0(paste(rep("c", 5e4), collapse = ","), "\n1\n")), error = "^_read_csv\\(\\): line 1: the header has more than 10000 columns$")
)

cases_split_at <- hardening_table("_split_at",
  .setup = quote({
    sa <- function(x, sep = "\t", mode = 0L) ep("_split_at", x, sep, mode)
  }),
  hcase("split valid", sa(c("a\tb", "", NA, "c")), value = list(parts = c("a", "b", "c"), counts = c(2L, 0L, 0L, 1L))),
  sweep_args("_split_at", alist(c("a\tb"), "\t", 0L)),
  hcase("split keeps empty parts", sa("a\t\t"), value = list(parts = c("a", "", ""), counts = 3L)),
  hcase("split joiners", sa(c("kelo-mi", "-a=b--c", "=", "a-"), mode = 1L)$parts, value = c("kelo", "-mi", "-a", "=b", "--c", "=", "a", "-")),
  hcase("split blanks", sa(c("  a  b ", "   "), mode = 2L), value = list(parts = c("a", "b"), counts = c(2L, 0L))),
  hcase("split empty separator", sa("a", ""), error = "'sep' must be one non-empty string"),
  hcase("split mode 3", sa("a", mode = 3L), error = "'mode' must be 0, 1 or 2"),
  hcase("split a long separator", sa("abcabc", "abcabcabc"), value = list(parts = "abcabc", counts = 1L)),
  hcase("split Latin-1", Encoding(sa(iconv("caf\u00e9-x", "UTF-8", "latin1"), mode = 1L)$parts), value = c("latin1", "unknown"))
)

test_that("write_cldf() survives bad input", {
  check_hardening_table(cases_write_cldf)
})

test_that("the CSV reader and the list splitter survive bad input", {
  check_hardening_table(cases_read_csv)
  check_hardening_table(cases_split_at)
})

cases_cldf_functions <- hardening_table("read_cldf", .setup = xml_setup,
  hcase("cldf valid", length(read_cldf(cldf_ok)), value = 1L),
  sweep_call(quote(read_cldf(cldf_ok)), 1, "read_cldf()"),
  hcase("cldf nested JSON", read_cldf(cldf_deep), error = "^read_cldf\\(\\): "),
  hcase("cldf broken CSV", read_cldf(cldf_bad_csv), ok = FALSE),
  hcase("cldf separator taken literally", read_cldf(cldf_sep_regex)$tiers$tx, value = c("a", "b")),
  hcase("cldf table file missing", read_cldf(cldf_no_csv), error = "is not there"),
  hcase("cldf table outside the folder", read_cldf(cldf_escape), error = TRUE)
)

test_that("read_cldf() survives bad input", {
  check_hardening_table(cases_cldf_functions)
})
