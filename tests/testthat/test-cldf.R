# CLDF: write_cldf() and read_cldf() both ways (morphemes, glosses, no
# gloss, records, texts, languages, media and further columns) on the
# bundled example, FLEx, ELAN and CLDF fixtures and the shared dataset;
# finding the metadata, CSV dialects, translations in rows of their own,
# several datasets; datasets that try to read outside themselves, special
# files, control characters and cut rows; the rows built column by column
# against the rows built record by record; the bad-input tables of
# write_cldf(), read_cldf(), the CSV reader and writer, the list splitter
# and gluer (_read_csv, _write_csv, _split_at, _glue_parts).

cldf_fixture <- function(...) test_path("fixtures", "cldf", ...)

cldf_set <- function(rows, columns = NULL, conforms = "http://cldf.clld.org/v1.0/terms.rdf#ExampleTable", sep = "\\\\t",
                     meta = "Generic-metadata.json", more = "") {
  dir <- tempfile("cldf-")
  dir.create(dir)
  term <- function(p) sprintf("http://cldf.clld.org/v1.0/terms.rdf#%s", p)
  if (is.null(columns)) {
    columns <- sprintf('{"name": "%s", "propertyUrl": "%s"%s}', c("ID", "Language_ID", "Analyzed_Word", "Gloss", "Translated_Text"),
                       term(c("id", "languageReference", "analyzedWord", "gloss", "translatedText")),
                       c("", "", rep(sprintf(', "separator": "%s"', sep), 2), ""))
  }
  writeLines(sprintf('{"tables": [{"url": "examples.csv", "dc:conformsTo": "%s"%s, "tableSchema": {"columns": [%s]}}]}',
                     conforms, more, paste(columns, collapse = ", ")), file.path(dir, meta))
  writeLines(rows, file.path(dir, "examples.csv"), useBytes = TRUE)
  dir
}

# Reads a dataset, its warnings collected.
read_quiet <- function(dir) {
  warned <- character()
  x <- withCallingHandlers(read_cldf(dir), warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  structure(x, warned = warned)
}

# The records of `x` that write_cldf() writes: aligned, with words.
cldf_written <- function(x) {
  ok <- parse_log(x)$status == "ok"
  words <- tabulate(x$tok.table$record[!is.na(x$tok.table[[2]])], length(x)) > 0L
  x[which(ok & words)]
}

# `x` written and read back: the corpus read, and whether writing that again
# gives the same examples.csv byte for byte.
cldf_round_trip <- function(x, ...) {
  dir <- tempfile("cldf-rt-")
  suppressWarnings(write_cldf(x, dir, ...))
  y <- read_quiet(dir)
  again <- tempfile("cldf-rt-")
  suppressWarnings(write_cldf(y, again))
  list(back = y, dir = dir, same = identical(readBin(file.path(dir, "examples.csv"), "raw", 1e7),
                                             readBin(file.path(again, "examples.csv"), "raw", 1e7)))
}

read_rows <- function(dir, file = "examples.csv") {
  utils::read.csv(file.path(dir, file), colClasses = "character", encoding = "UTF-8", na.strings = character(), check.names = FALSE)
}

test_that("a corpus written as CLDF reads back with its morphemes, glosses, records, texts, languages and tiers", {
  check_back <- function(x, names, more, ...) {
    rt <- cldf_round_trip(x, language = "demo1234", ...)
    y <- rt$back
    kept <- cldf_written(x)
    expect_identical(length(y), length(kept))
    expect_identical(y$tiers$mb, kept$tiers[[names[["mb"]]]])
    expect_identical(y$tiers$ge, kept$tiers[[names[["ge"]]]])
    if (!is.na(names[["ft"]])) expect_identical(y$tiers$ft, kept$tiers[[names[["ft"]]]])
    expect_identical(unname(y$tok.table), unname(kept$tok.table))
    expect_identical(parse_log(y)$text, parse_log(kept)$text)
    expect_identical(parse_log(y)$language, rep("demo1234", length(y)))
    # the words as written come back with the primary text
    expect_identical(y$tiers$pw, ifelse(nzchar(kept$tiers[[names[["tx"]]]]), kept$tiers[[names[["tx"]]]], NA))
    for (t in more) expect_identical(y$tiers[[t]], kept$tiers[[t]], label = t)
    expect_true(rt$same)
    expect_identical(attr(y, "warned"), character())
    rt
  }
  usual <- c(tx = "tx", mb = "mb", ge = "ge", ft = "ft")
  tb <- read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"), toolbox_format(types = c(mb = "force")))
  rt <- check_back(tb, usual, c("ps", "nt"))
  # a prefix keeps its joiner, and the glosses theirs
  expect_identical(rt$back$tiers$mb[9:10], c("ma-", "tolo"))
  expect_identical(rt$back$tiers$ge[9:10], c("NEG-", "know"))
  expect_identical(unique(parse_log(rt$back)$alignment), "cldf")
  # FLEx: morphemes without a joiner between them, a prefix, an unglossed
  # suffix, a gloss of two words, glosses without joiners
  fx <- read_flextext(cldf_fixture("compounds.flextext"))
  rt <- check_back(fx, usual, c("ge_es", "ft_es", "nt", "mtype"))
  expect_identical(rt$back$tiers$mb[1:6], c("charapa", "d\u00fbsh\u00fb'chu", "t\u00ef-", "mami", "kelo", "-mi"))
  expect_identical(rt$back$tiers$ge[1:8], c("turtle", "egg", "1", "mother", "see", NA, "old one", "FOC"))
  rows <- read_rows(rt$dir)
  # readable by other tools: "-" between morphemes, the mark where a
  # boundary has no joiner of its own; glosses with the joiners of their
  # morphemes, declared as separators only
  expect_identical(strsplit(rows$Analyzed_Word[1], "\t")[[1]],
                   c("charapa\u2027d\u00fbsh\u00fb'chu", "t\u00ef-\u2027mami", "kelo-mi", "ama=ka", "."))
  expect_identical(strsplit(rows$Gloss[1], "\t")[[1]], c("turtle-egg", "1-mother", "see-\u2026", "old one=FOC"))
  meta <- paste(readLines(file.path(rt$dir, "Generic-metadata.json")), collapse = "\n")
  expect_match(meta, "\"name\": \"Gloss\", [^}]*\"urn:corvane:joiners\": \"between\"")
  expect_identical(read_rows(rt$dir, "texts.csv")$Title, "The old man")
  # ELAN: morphs without joiners, their glosses, times
  media <- tempfile("media-")
  dir.create(media)
  file.copy(cldf_fixture("media-words.eaf"), media)
  writeBin(as.raw(0:99), file.path(media, "story.wav"))
  el <- read_eaf(file.path(media, "media-words.eaf"))
  rt <- check_back(el, c(tx = "words", mb = "morphs", ge = "gloss", ft = "free"), "utterance",
                   tiers = gloss_tiers(words = "words", morphemes = "morphs", glosses = "gloss", translation = "free"))
  rows <- read_rows(rt$dir)
  expect_identical(strsplit(rows$Analyzed_Word[1], "\t")[[1]], c("kelo-mi", "sapa"))
  expect_identical(rows$Start, c("0.1", "1.4"))
  expect_identical(parse_log(rt$back)[, c("start", "end")], parse_log(el)[, c("start", "end")])
  if (!is.null(attr(el, "media"))) expect_identical(media_of(rt$back)[, c("media", "start", "end")], media_of(el)[, c("media", "start", "end")])
  # a recording named in the records: a MediaTable, Media_ID, Start and End
  lines <- c("\\ref r1", "\\aud story.wav 0.5 1.25", "\\tx ama    dolo", "\\mb ama    dolo", "\\ge mother sleep",
             "\\ref r2", "\\aud story.wav 2 3.5", "\\tx sapa", "\\mb sapa", "\\ge fish")
  writeLines(lines, file.path(media, "text.txt"))
  tb <- read_toolbox(file.path(media, "text.txt"), toolbox_format(c("ref", "aud", "tx", "mb", "ge"), levels = c(0, 1, 2, 3, 3)))
  rt <- check_back(tb, c(tx = "tx", mb = "mb", ge = "ge", ft = NA), "aud", tiers = gloss_tiers(translation = NULL))
  expect_identical(media_of(rt$back)[, c("media", "start", "end")], media_of(tb)[, c("media", "start", "end")])
  expect_identical(read_rows(rt$dir, "media.csv")[, c("ID", "Media_Type")], data.frame(ID = "story-wav", Media_Type = "audio/x-wav"))
  expect_identical(read_rows(rt$dir)[, c("Media_ID", "Start", "End")],
                   data.frame(Media_ID = c("story-wav", "story-wav"), Start = c("0.5", "2"), End = c("1.25", "3.5")))
})

test_that("words that CLDF lists cannot hold are counted, and values that would not read back refused", {
  lines <- c("\\ref r1", "\\tx xray   ama    ab", "\\mb x-ray  ama    a\u2027b", "\\ge x-ray  mother a\u2027b",
             "\\ref r2", "\\tx dolo", "\\mb dolo", "\\ge sleep", "\\ft two\tparts")
  x <- suppressWarnings(read_toolbox(lines, toolbox_format(c("ref", "tx", "mb", "ge", "ft"))))
  dir <- tempfile("cldf-")
  expect_error(suppressWarnings(write_cldf(x, dir, language = "x")), "record 'r2' holds a tab in its Translated_Text value",
               class = "corvane_error_annotation")
  y <- set_annotation(x, as.data.frame(x, level = "record")[2, ], "ft", "two parts")
  # a morpheme that holds the mark itself; one with joiners of its own is kept whole
  expect_warning(write_cldf(y, dir, language = "x"), "1 word cannot be written so that it reads back .*first: 'ab' of record 'r1'",
                 class = "corvane_warning_not_written")
  expect_warning(read_cldf(dir), NA)
  expect_identical(read_rows(dir)$Analyzed_Word[1], "x-ray\u2027\tama\ta\u2027b\u2027")
  expect_identical(read_cldf(dir)$tiers$mb, c("x-ray", "ama", "a", "b", "dolo"))
})

test_that("the shared dataset is read exactly and written back with the same rows and columns", {
  skip_under_valgrind()
  dir <- real_corpus("cldf", "lapollaqiang")
  expect_warning(x <- read_cldf(dir), "13 words .* have a different number of morphemes and gloss parts", class = "corvane_warning_cldf_morphemes")
  rows <- read_rows(dir)
  expect_identical(length(x), nrow(rows))
  expect_identical(x$tiers$ref, rows$ID)
  expect_identical(x$tiers$tx, unlist(strsplit(rows$Analyzed_Word, "\\t", fixed = TRUE)))
  expect_identical(x$tiers$pt, rows$Primary_Text)
  expect_true(all(is.na(x$tiers$ft)))
  # each word's glosses put together again give the file's gloss list
  tab <- as.data.frame(x, level = "mb")
  joined <- tapply(tab$ge, tab$tx_unit, paste, collapse = "")
  expect_identical(as.vector(joined), unlist(strsplit(rows$Gloss, "\\t", fixed = TRUE)))
  expect_identical(x$tiers$pw[1:4], c("z\u0259p-le:", "\u0235i-ke:", "pe-ji", "qe\u02b4lot\u0282u-\u0281\u0251,"))
  expect_identical(unique(attr(x, "records")$text)[1], "The Creation of the World")
  expect_identical(parse_log(x)$text_id, rows$Text_ID)
  expect_identical(x$tiers$Sentence_Number, rows$Sentence_Number)
  expect_identical(attr(x, "annotations"), c(file = 9184L, read = 9184L))
  out <- tempfile("cldf-")
  suppressWarnings(write_cldf(x, out))
  expect_identical(read_rows(out), rows)
  expect_identical(read_rows(out, "texts.csv"), read_rows(dir, "texts.csv"))
  expect_identical(read_rows(out, "languages.csv"), read_rows(dir, "languages.csv"))
})

test_that("translations linked by Main_Example_ID are tiers of their example, and rows of their own again", {
  dir <- cldf_fixture("translations")
  x <- read_cldf(dir)
  expect_identical(x$tiers$ref, c("e1", "e2", "e3"))
  expect_identical(x$tiers$ft_russ1263, c("\u0414\u0435\u0432\u043e\u0447\u043a\u0430 \u0441\u0434\u0435\u043b\u0430\u043b\u0430 \u044d\u0442\u043e \u0438 \u0434\u0430\u043b\u0430.",
                                          "\u0412 \u044d\u0442\u043e\u043c \u0441\u0435\u043b\u0435", NA))
  log <- parse_log(x)
  expect_identical(log$language, rep("tsez1241", 3))
  expect_identical(log$meta_language, rep("stan1293", 3))
  expect_identical(log$text, c("The girl and the village", "The girl and the village", "Counting"))
  expect_identical(x$tiers$Part_of_Speech, c("n", "v", "v", "pron", "n", "num"))
  expect_identical(x$tiers$Source[1], "abdulaev2010[12];khalilova2009")
  expect_identical(x$tiers$Sentence_Number, c("1", "2", "01"))
  expect_identical(summary(x)$records, 3L)
  # no language argument needed: every record has one
  out <- tempfile("cldf-")
  write_cldf(x, out)
  expect_identical(read_rows(out), read_rows(dir))
  expect_identical(read_rows(out, "languages.csv"), read_rows(dir, "languages.csv"))
  # a translation edited in the corpus is the row's
  y <- set_annotation(x, as.data.frame(x, level = "record")[2, ], "ft_russ1263", "\u0412 \u0441\u0435\u043b\u0435")
  out2 <- tempfile("cldf-")
  write_cldf(y, out2)
  expect_identical(read_rows(out2)$Translated_Text[5], "\u0412 \u0441\u0435\u043b\u0435")
  # records of their own language keep it; the argument fills the others
  tb <- read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"), toolbox_format(types = c(mb = "force")))
  both <- c(x, tb[1])
  expect_error(write_cldf(both, tempfile("cldf-")), "give the corpus's 'language', for example its Glottocode: 1 of its records",
               class = "corvane_error_argument")
  out3 <- tempfile("cldf-")
  write_cldf(both, out3, language = "demo1234", language_name = "Demo")
  expect_identical(read_rows(out3)$Language_ID, c(rep("tsez1241", 3), "demo1234"))
  langs <- read_rows(out3, "languages.csv")
  expect_identical(langs$ID, c("tsez1241", "demo1234", "stan1293"))
  expect_identical(langs$Name[2], "Demo")
})

test_that("the metadata is found by its content, and several datasets give one corpus", {
  rows <- c("ID,Language_ID,Analyzed_Word,Gloss,Translated_Text", "1,l,a-b,x-y,one")
  plain <- cldf_set(rows, meta = "metadata.json")
  expect_identical(read_cldf(plain)$tiers$mb, c("a", "-b"))
  # any JSON file whose content is CLDF metadata, beside others that are not
  named <- cldf_set(rows, meta = "dataset.json")
  writeLines('{"name": "not CLDF"}', file.path(named, "package.json"))
  expect_identical(length(read_cldf(named)), 1L)
  two <- cldf_set(rows, meta = "a-metadata.json")
  file.copy(file.path(two, "a-metadata.json"), file.path(two, "b-metadata.json"))
  expect_error(read_cldf(two), "holds 2 CLDF metadata files \\('a-metadata.json', 'b-metadata.json'\\): give the one to read",
               class = "corvane_error_cldf")
  expect_identical(length(read_cldf(file.path(two, "b-metadata.json"))), 1L)
  # several datasets: one corpus, their levels named as asked
  z <- read_cldf(c(plain, cldf_fixture("translations")), level_names = c(s = "ref", w = "tx", m = "mb"))
  expect_identical(length(z), 4L)
  expect_identical(attr(z, "annotations"), c(file = 26L, read = 26L))
  expect_identical(nrow(as.data.frame(query_corpus(z, '@s{CONTAINS [@m{$mb == "-b"}]}'))), 1L)
  expect_error(read_cldf(plain, level_names = c(x = "nope")), "^read_cldf\\(\\): 'level_names' gives 'x' for 'nope'",
               class = "corvane_error_format")
})

test_that("the CSV dialect of the metadata is read: delimiter, quote, header, encoding", {
  tabbed <- cldf_set(c("ID\tLanguage_ID\tAnalyzed_Word\tGloss\tTranslated_Text", "1\tl\ta-b c\tx-y z\t'one, two'"),
                     sep = " ", more = ', "dialect": {"delimiter": "\\t", "quoteChar": "\'"}')
  x <- read_cldf(tabbed)
  expect_identical(x$tiers$tx, c("a-b", "c"))
  expect_identical(x$tiers$ft, "one, two")
  headless <- cldf_set("1,l,a b,x y,one", sep = " ", more = ', "dialect": {"header": false}')
  expect_identical(read_cldf(headless)$tiers$ge, c("x", "y"))
  latin <- cldf_set("x", sep = " ", more = ', "dialect": {"encoding": "latin1"}')
  writeBin(c(charToRaw("ID,Language_ID,Analyzed_Word,Gloss,Translated_Text\n1,l,caf"), as.raw(0xe9), charToRaw(",x,\n")),
           file.path(latin, "examples.csv"))
  expect_identical(read_cldf(latin)$tiers$tx, "caf\u00e9")
  expect_error(read_cldf(cldf_set("x", more = ', "dialect": {"doubleQuote": false}')), "escapes quotes with a backslash",
               class = "corvane_error_cldf")
  expect_error(read_cldf(cldf_set("x", more = ', "dialect": {"delimiter": ";;"}')), "which must be one character",
               class = "corvane_error_cldf")
})

test_that("every row and list item reaches the corpus or one warning, and no value holds a control character", {
  dir <- cldf_set(c("ID,Language_ID,Analyzed_Word,Gloss,Translated_Text,POS", "1,l,a b,x y z,one,n v w", "2,l,c,x,two,n"), sep = " ")
  meta <- file.path(dir, "Generic-metadata.json")
  writeLines(sub("]}}]}", ', {"name": "POS", "separator": " "}]}}]}', readLines(meta), fixed = TRUE), meta)
  expect_warning(x <- read_cldf(dir), "2 list items of '.*examples.csv' were not read: 1 Gloss items with no word to go with \\(first: line 2, id '1'\\); 1 POS items",
                 class = "corvane_warning_not_read")
  expect_identical(x$tiers$POS, c("n", "v", "n"))
  expect_identical(attr(x, "annotations"), c(file = 13L, read = 11L))
  bad <- function(rows) cldf_set(rows, sep = " ")
  head <- "ID,Language_ID,Analyzed_Word,Gloss,Translated_Text"
  expect_error(read_cldf(bad(c(head, "1,l,a,x,one\033[2J"))), "line 2, column 12 \\(field 5, 'Translated_Text'\\): the field holds the control character U\\+001B",
               class = "corvane_error_cldf")
  expect_error(read_cldf(bad(c(head, "1,l,a,x,\"one\ntwo\""))), "line 2, column 13 \\(field 5, 'Translated_Text'\\): the field holds a line break",
               class = "corvane_error_cldf")
  expect_error(read_cldf(bad(c(head, "1,l,a\tb,x,one"))), "field 3, 'Analyzed_Word'\\): the field holds a tab", class = "corvane_error_cldf")
  # a tab inside a list separated by tabs is its separator
  tabs <- cldf_set(c(head, "1,l,\"a\tb\",\"x\ty\",one"), sep = "\\t")
  expect_identical(read_cldf(tabs)$tiers$tx, c("a", "b"))
  expect_error(read_cldf(bad(c(head, "1,l,a,x"))), "line 2, column 8: the row has 4 fields, the header 5: field 5 is missing",
               class = "corvane_error_cldf")
  cut <- bad(head)
  writeBin(charToRaw(paste0(head, "\n1,l,a,x,one\n2,l,sa")), file.path(cut, "examples.csv"))
  expect_error(read_cldf(cut), "line 3, column 7: the row has 3 fields, the header 5", class = "corvane_error_cldf")
})

test_that("a dataset cannot read outside its folder, nor wait on a special file", {
  rows <- c("ID,Language_ID,Analyzed_Word,Gloss,Translated_Text", "1,l,a,x,one")
  at <- function(url) {
    d <- cldf_set(rows)
    meta <- file.path(d, "Generic-metadata.json")
    writeLines(sub("\"examples.csv\"", sprintf("\"%s\"", url), readLines(meta), fixed = TRUE), meta)
    d
  }
  secret <- tempfile("secret-")
  dir.create(secret)
  writeLines(rows, file.path(secret, "examples.csv"))
  outside <- "lies outside the dataset's folder"
  expect_error(read_cldf(at(file.path("..", basename(secret), "examples.csv"))), outside, class = "corvane_error_cldf")
  expect_error(read_cldf(at(file.path(secret, "examples.csv"))), outside, class = "corvane_error_cldf")
  expect_error(read_cldf(at(paste0("file://", secret, "/examples.csv"))), outside, class = "corvane_error_cldf")
  expect_error(read_cldf(at("%2e%2e/x")), "is not there|outside", class = "corvane_error_cldf")
  linked <- cldf_set(rows)
  unlink(file.path(linked, "examples.csv"))
  file.symlink(file.path(secret, "examples.csv"), file.path(linked, "examples.csv"))
  expect_error(read_cldf(linked), outside, class = "corvane_error_cldf")
  # the texts table likewise
  texts <- cldf_set(c("ID,Language_ID,Analyzed_Word,Gloss,Translated_Text,Text_ID", "1,l,a,x,one,t1"))
  meta <- file.path(texts, "Generic-metadata.json")
  writeLines(sub("]}}]}", sprintf(', {"name": "Text_ID"}]}}, {"url": "%s", "tableSchema": {"columns": [{"name": "ID"}, {"name": "Title"}]}}]}',
                                  file.path(secret, "texts.csv")), readLines(meta), fixed = TRUE), meta)
  writeLines(c("ID,Title", "t1,x"), file.path(secret, "texts.csv"))
  expect_error(read_cldf(texts), "the texts table's file .* lies outside", class = "corvane_error_cldf")
  expect_error(read_cldf(at("http://example.org/examples.csv")), "is on the web .* download the dataset", class = "corvane_error_cldf")
  expect_error(read_cldf(at("")), "url is '', which names the dataset's folder", class = "corvane_error_cldf")
  expect_error(read_cldf(at(".")), "url is '.', which names the dataset's folder", class = "corvane_error_cldf")
  sub_dir <- at("sub")
  dir.create(file.path(sub_dir, "sub"))
  expect_error(read_cldf(sub_dir), "'sub' is a directory, not a table file", class = "corvane_error_cldf")
  skip_on_os("windows")
  fifo <- at("fifo.csv")
  expect_identical(system2("mkfifo", file.path(fifo, "fifo.csv")), 0L)
  expect_error(read_cldf(fifo), "it is a named pipe \\(FIFO\\), not a regular file", class = "corvane_error_cldf")
  expect_error(read_cldf(at("/dev/zero")), outside, class = "corvane_error_cldf")
})

test_that("bad datasets are classed errors that say what is wrong", {
  dir <- cldf_set(c("ID,Language_ID,Analyzed_Word,Gloss,Translated_Text", "1,l,a-b\\tc\\td,x-y\\tz,one", "2,l,,,"))
  expect_warning(x <- read_cldf(dir), "1 row .* has word and gloss lists of different lengths \\(first: line 2, id '1': 3 words, 2 glosses\\)",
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
  expect_error(read_cldf(cldf_set("x", columns = c('{"name": "ID", "propertyUrl": "http://cldf.clld.org/v1.0/terms.rdf#id"}',
                                                   '{"propertyUrl": "http://cldf.clld.org/v1.0/terms.rdf#gloss"}'))),
               "column 2 of the ExampleTable has no name \\(nor titles\\)", class = "corvane_error_cldf")
  broken <- tempfile("cldf-")
  dir.create(broken)
  writeLines("{\"tables\": [", file.path(broken, "x-metadata.json"))
  expect_error(read_cldf(broken), "is not valid JSON", class = "corvane_error_cldf")
  # a message of the JSON parser that quotes bytes that are not UTF-8
  writeBin(c(charToRaw("{\"tables\": [\""), as.raw(c(0xff, 0xfe)), charToRaw("\"")), file.path(broken, "x-metadata.json"))
  msg <- tryCatch(read_cldf(broken), error = conditionMessage)
  expect_match(msg, "is not valid JSON: it is not UTF-8 text")
  expect_true(validUTF8(msg))
  writeBin(c(charToRaw("{\"tables\": [\"a\", \u00e9\u00e9"), as.raw(c(0x0a, 0x1b))), file.path(broken, "x-metadata.json"))
  msg <- tryCatch(read_cldf(broken), error = conditionMessage)
  expect_true(validUTF8(msg) && !grepl("[\001-\037]", msg))
  expect_error(read_cldf(tempdir()), "holds no CLDF metadata file", class = "corvane_error_file")
  # a file of another kind given as the metadata says what it seems to be
  expect_error(read_cldf(file.path(cldf_fixture("translations"), "examples.csv")), "it seems to be a table: give the dataset's metadata file",
               class = "corvane_error_cldf")
  expect_error(read_cldf(system.file("extdata", "demo-text.txt", package = "corvane")), "it seems to be a Toolbox file",
               class = "corvane_error_cldf")
  expect_error(read_cldf(NA_character_), "'path' must be CLDF metadata files", class = "corvane_error_argument")
  # a title with a line break is refused where it is read
  texts <- cldf_set(c("ID,Language_ID,Analyzed_Word,Gloss,Translated_Text,Text_ID", "1,l,a,x,one,t1"))
  meta <- file.path(texts, "Generic-metadata.json")
  writeLines(sub("]}}]}", ', {"name": "Text_ID"}]}}, {"url": "texts.csv", "tableSchema": {"columns": [{"name": "ID"}, {"name": "Title"}]}}]}',
                 readLines(meta), fixed = TRUE), meta)
  writeLines(c("ID,Title", "t1,\"The fish", "\\ref FROMTITLE\""), file.path(texts, "texts.csv"))
  expect_error(read_cldf(texts), "texts.csv' as CSV: line 2, column 13 \\(field 2, 'Title'\\): the field holds a line break",
               class = "corvane_error_cldf")
})

test_that("CLDF: the example table and metadata, lists split word for word", {
  corpus <- demo_corpus()
  dir <- tempfile("cldf-")
  expect_warning(files <- write_cldf(corpus, dir, language = "demo1234", language_name = "Demo"),
                 "2 records that failed to align or are not glossed are left out \\(first: 'demo.005'\\)", class = "corvane_warning_unaligned")
  expect_identical(basename(files), c("examples.csv", "languages.csv", "texts.csv", "Generic-metadata.json"))
  ex <- utils::read.csv(files[1], encoding = "UTF-8", stringsAsFactors = FALSE, na.strings = character())
  expect_golden(readLines(files[1], encoding = "UTF-8"), "demo-examples.csv")
  expect_identical(names(ex), c("ID", "Language_ID", "Primary_Text", "Analyzed_Word", "Gloss", "Translated_Text", "Comment", "Text_ID", "ps"))
  expect_true(all(grepl("^[a-zA-Z0-9_-]+$", ex$ID)))
  expect_identical(ex$ID, example_id(corpus)[1:4])
  # a further morpheme tier, word for word, its parts glued as the glosses are
  expect_identical(strsplit(ex$ps[1], "\t", fixed = TRUE)[[1]], c("n", "v-tns", "n"))
  words <- strsplit(ex$Analyzed_Word, "\t", fixed = TRUE)
  glosses <- strsplit(ex$Gloss, "\t", fixed = TRUE)
  expect_identical(lengths(words), lengths(glosses))
  expect_identical(words[[3]], c("ma-\u2027tolo", "nadu", "kelo-mi", "aru", "sapa", "buri-ne"))
  expect_identical(glosses[[2]], c("child", "run=FOC", "come"))
  # with every record, the failed one keeps its words from the file, without analysis
  all_dir <- tempfile("cldf-")
  expect_warning(write_cldf(corpus, all_dir, language = "demo1234", include = "all", extra = FALSE), "'demo.006' has no words",
                 class = "corvane_warning_unaligned")
  all <- utils::read.csv(file.path(all_dir, "examples.csv"), encoding = "UTF-8", stringsAsFactors = FALSE, na.strings = character())
  expect_identical(names(all), c("ID", "Language_ID", "Primary_Text", "Analyzed_Word", "Gloss", "Translated_Text", "Comment", "Text_ID"))
  expect_identical(unlist(all[5, c("Primary_Text", "Analyzed_Word", "Comment")], use.names = FALSE),
                   c("Nadu sapa kelomi.", "", "the suffix lacks its hyphen in \\mb"))
  lang <- utils::read.csv(files[2], stringsAsFactors = FALSE)
  expect_identical(unlist(lang, use.names = FALSE), c("demo1234", "Demo", "demo1234"))
  # the metadata names each table's columns as its CSV header does
  meta <- paste(readLines(files[4]), collapse = "\n")
  expect_match(meta, "\"dc:conformsTo\": \"http://cldf.clld.org/v1.0/terms.rdf#Generic\"", fixed = TRUE)
  tables <- strsplit(meta, "\"url\": ", fixed = TRUE)[[1]][-1]
  cols <- lapply(tables, function(t) regmatches(t, gregexpr("(?<=\"name\": \")[^\"]+", t, perl = TRUE))[[1]])
  expect_identical(cols[[1]], names(ex))
  expect_identical(cols[[2]], names(lang))
  expect_identical(cols[[3]], c("ID", "Title"))
  expect_match(tables[1], "\"propertyUrl\": \"http://cldf.clld.org/v1.0/terms.rdf#gloss\", \"datatype\": \"string\", \"separator\": \"\\t\"",
               fixed = TRUE)
  expect_identical(jsonlite::fromJSON(files[4])$tables$url, c("examples.csv", "languages.csv", "texts.csv"))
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
  expect_identical(read_cldf(dir)$tiers$ge, c("mother", NA))
})

test_that("glosses of the words themselves are written word for word and read back as one morpheme per word", {
  x <- words_glossed()
  expect_identical(corvane:::corpus_roles(x)[c("words", "morphemes", "glosses")], c(words = "tx", morphemes = NA, glosses = "ge"))
  rt <- cldf_round_trip(x, language = "abcd1234")
  row <- read_rows(rt$dir)
  # an empty gloss is an empty morpheme's gloss (the mark), no gloss an ellipsis
  expect_identical(row$Analyzed_Word, "wehku\twihsukamera\topa\tya")
  expect_identical(row$Gloss, "tapir\tsquirrel=with\t\u2027\t\u2026")
  y <- rt$back
  expect_identical(y$tiers$tx, x$tiers$tx)
  expect_identical(y$tiers$mb, x$tiers$tx)
  expect_identical(y$tiers$ge, x$tiers$ge)
  expect_true(rt$same)
  # glosses of finer units with no morphemes line: each word glossed with
  # its glosses joined as the examples join them
  tb <- demo_corpus()[1:2]
  dir <- tempfile("cldf-")
  expect_warning(write_cldf(tb, dir, language = "x", morphemes = NULL), "'mb', 'ps' on levels that CLDF lists cannot hold",
                 class = "corvane_warning_not_written")
  row <- read_rows(dir)
  expect_identical(row$Gloss, c("woman\tsee-PST\u2027\tfish", "child\trun=FOC\u2027\tcome"))
  back <- read_quiet(dir)
  expect_identical(back$tiers$ge, c("woman", "see-PST", "fish", "child", "run=FOC", "come"))
  expect_identical(back$tiers$mb, back$tiers$tx)
})

# The CLDF rows of `corpus` as write_cldf() builds them, column by column,
# and as the reference builds them, record by record: the same rows and
# warnings for every `include` and `ids`.
cldf_rows_both <- function(corpus, label, words = NULL, morphemes = NULL, glosses = NULL, translation = NULL) {
  fn <- "write_cldf()"
  given <- c(words = !is.null(words), morphemes = !is.null(morphemes), glosses = !is.null(glosses), translation = !is.null(translation))
  defaults <- setdiff(c("morphemes", "glosses", "translation", "words"), names(given)[given])
  tiers <- corvane:::share_tiers(corpus, words, morphemes, glosses, translation, fn, defaults)
  notes <- corvane:::share_tiers(corpus, words, NULL, NULL, NULL, fn, c("comment", "words"), translation_arg = "comment")$translation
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
  cldf_rows_both(demo_corpus(), "the bundled example")
  cldf_rows_both(read_flextext(system.file("extdata", "demo-flex.flextext", package = "corvane")), "FLEx")
  cldf_rows_both(read_flextext(cldf_fixture("compounds.flextext")), "compounds")
  cldf_rows_both(read_cldf(cldf_fixture("translations")), "translations")
  lines <- c("\\ref r1", "\\tx xray   ama", "\\mb x-ray  ama", "\\ge x-ray  mother")
  cldf_rows_both(read_toolbox(lines, toolbox_format(c("ref", "tx", "mb", "ge"))), "inexact")
  cldf_rows_both(words_glossed(), "glosses of the words")
})

test_that("the CLDF rows of the real files, built column by column, are the rows built record by record", {
  skip_under_valgrind()
  for (f in real_toolbox_files()) {
    y <- suppressWarnings(suppressMessages(read_toolbox(f, toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft", "nt")), latin1 = TRUE)))
    if (all(c("tx", "mb", "ge") %in% names(y$tiers))) cldf_rows_both(y, basename(f))
  }
  y <- suppressWarnings(read_toolbox(real_corpus("rotokas.txt"), toolbox_format(c("ref", "t", "m", "g", "p", "f"))))
  cldf_rows_both(y, "rotokas", "t", "m", "g", "f")
  cldf_rows_both(suppressWarnings(read_flextext(real_corpus("flextext", "apalai.flextext"))), "apalai")
  cldf_rows_both(suppressWarnings(read_cldf(real_corpus("cldf", "lapollaqiang"))), "lapollaqiang")
  cldf_rows_both(suppressWarnings(read_eaf(real_corpus("eaf", "desano-esquilo.eaf"))), "glosses of the words")
})

test_that("corpora of the shared files read back from CLDF with the same morphemes and glosses", {
  skip_under_valgrind()
  check <- function(x, ...) {
    rt <- cldf_round_trip(x, language = "abcd1234", ...)
    kept <- cldf_written(x)
    roles <- corvane:::corpus_roles(x)
    if (is.na(roles[["morphemes"]])) {
      # glosses of the words themselves: every word comes back as one
      # morpheme, the word, with its gloss
      expect_identical(rt$back$tiers$tx, kept$tiers[[roles[["words"]]]])
      expect_identical(rt$back$tiers$mb, kept$tiers[[roles[["words"]]]])
      expect_true(any(nzchar(kept$tiers[[roles[["glosses"]]]])))
    } else {
      expect_identical(rt$back$tiers$mb, kept$tiers[[roles[["morphemes"]]]])
    }
    if (!is.na(roles[["glosses"]])) expect_identical(rt$back$tiers$ge, kept$tiers[[roles[["glosses"]]]])
    expect_true(rt$same)
  }
  for (f in c("apalai.flextext", "secar-las-semillas-de-cacao.flextext", "tuwari-emeld.xml")) {
    check(suppressWarnings(read_flextext(real_corpus("flextext", f))))
  }
  for (f in c("kuke-chiste.eaf", "desano-esquilo.eaf")) check(suppressWarnings(read_eaf(real_corpus("eaf", f))))
  x <- suppressWarnings(suppressMessages(read_toolbox(real_corpus("khaling-texts.txt"), toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft", "nt")),
                                                      latin1 = TRUE)))
  check(x)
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
        error = "^write_cldf\\(\\): 'language_name' must be a single string"),
  hcase("a value with a control character", write_cldf({ y <- demo; y$tiers$ft[1] <- "a\033b"; y }, tempfile("cldf-"), language = "x"),
        error = "^write_cldf\\(\\): record 'demo.001' holds the control character U\\+001B in its Translated_Text value")
)

cases_read_csv <- hardening_table("_read_csv",
  .setup = quote({
    rc <- function(x, wanted = NULL, options = NULL) ep("_read_csv", charToRaw(x), wanted, options)
    rcb <- function(x, wanted = NULL) ep("_read_csv", x, wanted, NULL)
    plain <- function(x) { attr(x, "lines") <- NULL; x }
  }),
  hcase("valid", plain(rc("a,b\n1,2\n")), value = list(a = "1", b = "2")),
  hcase("lines of the rows", attr(rc("a\n1\n\n\"x\ny\"\n3\n", options = list(allow = c(a = 2L))), "lines"), value = c(2L, 4L, 6L)),
  sweep_args("_read_csv", alist(charToRaw("a,b\n1,2\n"), NULL, NULL)),
  hcase("quotes", plain(rc('a,b\n"x,""y""",w\r\n')), value = list(a = "x,\"y\"", b = "w")),
  hcase("wanted columns", plain(rc("a,b,c\n1,2,3\n", c("c", "a"))), value = list(a = "1", c = "3")),
  hcase("wanted none", plain(rc("a,b\n1,2\n", character())), value = structure(list(), names = character())),
  hcase("short row", rc("a,b,c\n1\n"), error = "^_read_csv\\(\\): line 2, column 2: the row has 1 field, the header 3: field 2 is missing"),
  hcase("short last line", rc("a,b\n1,2\n3"), error = "^_read_csv\\(\\): line 3, column 2: the row has 1 field, the header 2"),
  hcase("long row", rc("a\n1,2\n"), error = "^_read_csv\\(\\): line 2, column 3: the row has more fields than the header's 1$"),
  hcase("open quote", rc('a\n"x\n'), error = "^_read_csv\\(\\): line 2, column 1 \\(field 1, 'a'\\): a quoted field is not closed"),
  hcase("quote inside", rc('a\nx"y\n'), error = "^_read_csv\\(\\): line 2, column 2 \\(field 1, 'a'\\): a quote inside a field"),
  hcase("text after a quote", rc('a\n"x"y\n'), error = "a quote inside a field"),
  hcase("invalid UTF-8", rcb(c(charToRaw("a\n"), as.raw(0xff), charToRaw("\n"))),
        error = "^_read_csv\\(\\): line 2, column 1 \\(field 1, 'a'\\): the field is not valid UTF-8$"),
  hcase("NUL byte", rcb(c(charToRaw("a\nx"), as.raw(0), charToRaw("y\n"))), error = "line 2, column 2 \\(field 1, 'a'\\): the field holds the control character U\\+0000"),
  hcase("escape", rc("a,b\n1,x\033]0;t\007\n"), error = "line 2, column 4 \\(field 2, 'b'\\): the field holds the control character U\\+001B"),
  hcase("control in the header", rc("a\007\n1\n"), error = "^_read_csv\\(\\): line 1, column 2: the field holds the control character U\\+0007"),
  hcase("tab not allowed", rc("a\nx\ty\n"), error = "line 2, column 2 \\(field 1, 'a'\\): the field holds a tab"),
  hcase("tab allowed", plain(rc("a\nx\ty\n", options = list(allow = c(a = 1L)))), value = list(a = "x\ty")),
  hcase("line break not allowed", rc("a\n\"x\ny\"\n"), error = "line 2, column 3 \\(field 1, 'a'\\): the field holds a line break"),
  hcase("line break allowed", plain(rc("a\n\"x\r\ny\"\n", options = list(allow = c(a = 2L)))), value = list(a = "x\r\ny")),
  hcase("skipped columns unchecked", plain(rc("a,b\n1,\033\n", "a")), value = list(a = "1")),
  hcase("byte-order mark", names(rcb(c(as.raw(c(0xef, 0xbb, 0xbf)), charToRaw("a\n1\n")))), value = "a"),
  hcase("empty", plain(rcb(raw())), value = structure(list(), names = character())),
  hcase("blank lines", plain(rc("a\n\n1\n\n")), value = list(a = "1")),
  hcase("no final line end", plain(rc("a,b\n1,")), value = list(a = "1", b = "")),
  hcase("CR only", plain(rc("a\r1\r")), value = list(a = "1")),
  hcase("delimiter", plain(rc("a;b\n1;2,3\n", options = list(delimiter = ";"))), value = list(a = "1", b = "2,3")),
  hcase("tab as delimiter", plain(rc("a\tb\n1\t2\n", options = list(delimiter = "\t"))), value = list(a = "1", b = "2")),
  hcase("quote character", plain(rc("a,b\n'x,y',\"z\n", options = list(quote = "'"))), value = list(a = "x,y", b = "\"z")),
  hcase("no quoting", plain(rc("a,b\n\"x,y\"\n", options = list(quote = ""))), value = list(a = "\"x", b = "y\"")),
  hcase("no header", plain(rc("1,2\n3,4\n", options = list(header = FALSE, names = c("p", "q")))), value = list(p = c("1", "3"), q = c("2", "4"))),
  hcase("no header, no names", rc("1\n", options = list(header = FALSE)), error = "without a header row, 'names' must name the columns"),
  hcase("delimiter of two bytes", rc("a\n", options = list(delimiter = ";;")), error = "'delimiter' must be one byte"),
  hcase("delimiter a quote", rc("a\n", options = list(delimiter = "\"")), error = "must not be a line break or the quote character"),
  hcase("delimiter a line break", rc("a\n", options = list(delimiter = "\n")), error = "must not be a line break"),
  hcase("unknown option", rc("a\n", options = list(x = 1)), error = "unknown option 'x'"),
  hcase("options unnamed", rc("a\n", options = list(1)), error = "'options' must be a named list"),
  hcase("allow unnamed", rc("a\n", options = list(allow = 1L)), error = "'allow' must be NULL or an integer vector named by columns"),
  hcase("a long field", nchar(rc(paste0("a\n", strrep("x", 1e6)))$a), value = 1e6L),
  hcase("many columns", length(rc(paste0(paste(rep("c", 1e4), collapse = ","), "\n", paste(rep("1", 1e4), collapse = ","), "\n"))),
        value = 10000L),
  hcase("too many columns", rc(paste0(paste(rep("c", 5e4), collapse = ","), "\n1\n")), error = "^_read_csv\\(\\): line 1: the header has more than 10000 columns$")
)

cases_split_at <- hardening_table("_split_at",
  .setup = quote({
    sa <- function(x, sep = "\t", mode = 0L) ep("_split_at", x, sep, mode)
  }),
  hcase("split valid", sa(c("a\tb", "", NA, "c")), value = list(parts = c("a", "b", "c"), counts = c(2L, 0L, 0L, 1L))),
  sweep_args("_split_at", alist(c("a\tb"), "\t", 0L)),
  hcase("split keeps empty parts", sa("a\t\t"), value = list(parts = c("a", "", ""), counts = 3L)),
  hcase("split joiners", sa(c("kelo-mi", "-a=b--c", "=", "a-", "a-=b"), mode = 1L)$parts,
        value = c("kelo", "-mi", "-a", "=b", "--c", "=", "a-", "a", "-=b")),
  hcase("split joiners dropped", sa(c("see-PST", "a--b", "a-"), mode = 3L)$parts, value = c("see", "PST", "a", "-b", "a-")),
  hcase("split at the mark alone", sa(c("ma-\u2027tolo", "a-b\u2027c", "x-ray\u2027", "\u2027", "a\u2027\u2027"), mode = 1L),
        value = list(parts = c("ma-", "tolo", "a-b", "c", "x-ray", "", "a", ""), counts = c(2L, 2L, 1L, 1L, 2L))),
  hcase("split the mark in mode 3", sa("a-\u2027-b", mode = 3L)$parts, value = c("a-", "-b")),
  hcase("split blanks", sa(c("  a  b ", "   "), mode = 2L), value = list(parts = c("a", "b"), counts = c(2L, 0L))),
  hcase("split empty separator", sa("a", ""), error = "'sep' must be one non-empty string"),
  hcase("split mode 4", sa("a", mode = 4L), error = "'mode' must be 0, 1, 2 or 3"),
  hcase("split a long separator", sa("abcabc", "abcabcabc"), value = list(parts = "abcabc", counts = 1L)),
  hcase("split Latin-1", Encoding(sa(iconv("caf\u00e9-x", "UTF-8", "latin1"), mode = 1L)$parts), value = c("latin1", "unknown"))
)

cases_write_csv <- hardening_table("_write_csv",
  .setup = quote({
    wc <- function(cols, names = paste0("c", seq_along(cols)), allow = integer(length(cols))) ep("_write_csv", cols, names, allow)
    txt <- function(x) rawToChar(x)
  }),
  hcase("valid", txt(wc(list(c("a", "b"), c("1", "2")))), value = "c1,c2\na,1\nb,2\n"),
  sweep_args("_write_csv", alist(list("a"), "c", 0L)),
  hcase("quoted", txt(wc(list(c("x,y", "say \"hi\"", " lead", "trail ", "a\nb")), allow = 2L)),
        value = "c1\n\"x,y\"\n\"say \"\"hi\"\"\"\n\" lead\"\n\"trail \"\n\"a\nb\"\n"),
  hcase("NA is empty", txt(wc(list(c(NA, "x"), c("y", NA)))), value = "c1,c2\n,y\nx,\n"),
  hcase("a lone empty field quoted", txt(wc(list(c("", "x")), "")), value = "\"\"\n\"\"\nx\n"),
  hcase("no rows", txt(wc(list(character(), character()))), value = "c1,c2\n"),
  hcase("no columns", txt(wc(list(), character(), integer())), value = "\n"),
  hcase("Latin-1 written as UTF-8", wc(list(iconv("caf\u00e9", "UTF-8", "latin1"))), value = charToRaw(enc2utf8("c1\ncaf\u00e9\n"))),
  hcase("control character", wc(list(c("a", "b\033c"))), error = "^_write_csv\\(\\): row 2, column 1: the field holds the control character U\\+001B$"),
  hcase("tab not allowed", wc(list("a\tb")), error = "row 1, column 1: the field holds a tab"),
  hcase("tab allowed", txt(wc(list("a\tb"), allow = 1L)), value = "c1\na\tb\n"),
  hcase("line break not allowed", wc(list("a\nb")), error = "row 1, column 1: the field holds a line break"),
  hcase("name with a control character", wc(list("a"), "c\a"), error = "the name of column 1 holds the control character U\\+0007"),
  hcase("uneven columns", wc(list("a", c("b", "c"))), error = "column 2 is not as long as the first"),
  hcase("a number column", wc(list(1)), error = "column 1 is not a character vector"),
  hcase("names short", wc(list("a", "b"), "x"), error = "'names' must name every column"),
  hcase("allow short", wc(list("a", "b"), c("x", "y"), 1L), error = "'allow' must be an integer per column"),
  hcase("a long field", length(wc(list(strrep("x", 1e6)))), value = 1000004L)
)

cases_glue_parts <- hardening_table("_glue_parts",
  .setup = quote({
    gp <- function(parts, counts, seps = NULL, kind = 0L, how = 0L, between = NA) ep("_glue_parts", parts, counts, seps, kind, how, between)
  }),
  hcase("valid", gp(c("kelo", "-mi", "sapa"), c(2L, 1L)), value = list(items = c("kelo-mi", "sapa"), between = FALSE, suspect = integer())),
  sweep_args("_glue_parts", alist(c("kelo", "-mi"), 2L, NULL, 0L, 0L, NA)),
  hcase("marks", gp(c("ma-", "tolo", "charapa", "egg", "x-ray", "a", ""), c(2L, 2L, 1L, 2L), between = FALSE)$items,
        value = c("ma-\u2027tolo", "charapa\u2027egg", "x-ray\u2027", "a\u2027\u2027")),
  hcase("between", gp(c("see", "PST", "run", "FOC"), c(2L, 2L), c("-", "=")), value = list(items = c("see-PST", "run=FOC"), between = TRUE,
                                                                                          suspect = integer())),
  hcase("between, another joiner", gp(c("a", "b"), 2L, "~", between = TRUE)$items, value = "a-b"),
  hcase("no gloss", gp(c(NA, NA, "x", NA), c(2L, 2L), kind = 1L, between = FALSE)$items, value = c("\u2026", "x\u2027\u2026")),
  hcase("an empty gloss alone", gp("", 1L, kind = 1L)$items, value = "\u2027"),
  hcase("a value alone", gp("x-y", 1L, kind = 2L)$items, value = "x-y"),
  hcase("every word marked", gp(c("kelo", "-mi", "sapa"), c(2L, 1L), how = 2L)$items, value = c("kelo\u2027-mi", "sapa\u2027")),
  hcase("only boundaries", gp(c("x-ray", "kelo", "-mi"), c(1L, 2L), how = 1L)$items, value = c("x-ray", "kelo-mi")),
  hcase("suspects", gp(c("a\u2027b", "x", "\u2026"), c(1L, 1L, 1L), kind = 1L)$suspect, value = c(1L, 3L)),
  hcase("no parts", gp(character(), integer()), value = list(items = character(), between = FALSE, suspect = integer())),
  hcase("a word without parts", gp(character(), 0L)$items, value = ""),
  hcase("counts short", gp(c("a", "b"), 1L), error = "'counts' must add up to the number of parts"),
  hcase("counts negative", gp("a", c(2L, -1L)), error = "'counts' must hold counts of parts, 0 or more"),
  hcase("counts NA", gp("a", NA_integer_), error = "'counts' must hold counts of parts"),
  hcase("seps short", gp(c("a", "b", "c"), 3L, "-"), error = "'seps' must be NULL or a joiner per inner boundary"),
  hcase("kind 3", gp("a", 1L, kind = 3L), error = "'kind' must be 0, 1 or 2"),
  hcase("how 3", gp("a", 1L, how = 3L), error = "'how' must be 0, 1 or 2"),
  hcase("between twice", gp("a", 1L, between = c(TRUE, FALSE)), error = "'between' must be TRUE, FALSE or NA"),
  hcase("Latin-1 parts", Encoding(gp(iconv(c("caf\u00e9", "-x"), "UTF-8", "latin1"), 2L)$items), value = "UTF-8"),
  hcase("many words", length(gp(rep(c("a", "-b"), 1e5), rep(2L, 1e5))$items), value = 100000L)
)

test_that("write_cldf() survives bad input", {
  check_hardening_table(cases_write_cldf)
})

test_that("the CSV reader and writer, the list splitter and gluer survive bad input", {
  check_hardening_table(cases_read_csv)
  check_hardening_table(cases_split_at)
  check_hardening_table(cases_write_csv)
  check_hardening_table(cases_glue_parts)
})

cldf_setup <- bquote({
  .(xml_setup)
  rows_ok <- c("ID,Language_ID,Analyzed_Word,Gloss,Translated_Text", "1,l,a,x,one")
  term <- function(p) paste0("http://cldf.clld.org/v1.0/terms.rdf#", p)
  cols_std <- sprintf('{"name": "%s", "propertyUrl": "%s"%s}', c("ID", "Language_ID", "Analyzed_Word", "Gloss", "Translated_Text"),
                      term(c("id", "languageReference", "analyzedWord", "gloss", "translatedText")), c("", "", ', "separator": " "',
                                                                                                        ', "separator": " "', ""))
  with_url <- function(url, csv = rows_ok) {
    d <- cldf_dir(sprintf('{"tables": [{"url": "%s", "dc:conformsTo": "%s", "tableSchema": {"columns": [%s]}}]}', url,
                          term("ExampleTable"), paste(cols_std, collapse = ", ")), csv)
    if (url == "e.csv") return(d)
    writeLines(csv, file.path(d, "examples.csv"))
    d
  }
  outside <- tempfile("outside-")
  dir.create(outside)
  writeLines(rows_ok, file.path(outside, "secret.csv"))
  cldf_outside <- with_url(file.path("..", basename(outside), "secret.csv"))
  cldf_absolute <- with_url(file.path(outside, "secret.csv"))
  cldf_link <- with_url("link.csv")
  file.symlink(file.path(outside, "secret.csv"), file.path(cldf_link, "link.csv"))
  cldf_fifo <- with_url("fifo.csv")
  has_fifo <- .Platform$OS.type == "unix" && system2("mkfifo", file.path(cldf_fifo, "fifo.csv")) == 0L
  cldf_http <- with_url("https://example.org/examples.csv")
  cldf_blank_url <- with_url("")
  cldf_dot_url <- with_url(".")
  cldf_dir_url <- with_url("sub")
  dir.create(file.path(cldf_dir_url, "sub"))
  cldf_escape_char <- with_url("e.csv", c(rows_ok[1], "1,l,a,x,one\033[2J\007"))
  cldf_short <- with_url("e.csv", c(rows_ok[1], "1,l,a,x"))
  cldf_unnamed <- cldf_dir(sprintf('{"tables": [{"url": "e.csv", "dc:conformsTo": "%s", "tableSchema": {"columns": [%s, {"datatype": "string"}]}}]}',
                                   term("ExampleTable"), paste(cols_std, collapse = ", ")))
  cldf_bad_json <- tempfile("cldf-")
  dir.create(cldf_bad_json)
  writeBin(c(charToRaw("{\"tables\": [\""), as.raw(c(0xc3, 0x28, 0xff)), charToRaw("x")), file.path(cldf_bad_json, "x-metadata.json"))
  cldf_plain_name <- with_url("e.csv")
  file.rename(file.path(cldf_plain_name, "x-metadata.json"), file.path(cldf_plain_name, "metadata.json"))
})

cases_cldf_functions <- hardening_table("read_cldf", .setup = cldf_setup,
  hcase("cldf valid", length(read_cldf(cldf_ok)), value = 1L),
  sweep_call(quote(read_cldf(cldf_ok)), 1, "read_cldf()"),
  sweep_call(quote(read_cldf(cldf_ok, level_names = c(s = "ref"))), "level_names", "read_cldf()"),
  hcase("cldf nested JSON", read_cldf(cldf_deep), error = "^read_cldf\\(\\): "),
  hcase("cldf broken CSV", read_cldf(cldf_bad_csv), error = "^read_cldf\\(\\): cannot read '.*e.csv' as CSV: line 1, column 6: the field holds a line break"),
  hcase("cldf separator taken literally", read_cldf(cldf_sep_regex)$tiers$tx, value = c("a", "b")),
  hcase("cldf table file missing", read_cldf(cldf_no_csv), error = "is not there"),
  hcase("cldf table outside the folder", read_cldf(cldf_escape), error = "lies outside the dataset's folder"),
  hcase("cldf table through ..", read_cldf(cldf_outside), error = "lies outside the dataset's folder"),
  hcase("cldf table by an absolute path", read_cldf(cldf_absolute), error = "lies outside the dataset's folder"),
  hcase("cldf table through a link", read_cldf(cldf_link), error = "lies outside the dataset's folder"),
  hcase("cldf table a FIFO", if (has_fifo) read_cldf(cldf_fifo) else stop("not a regular file"), error = "not a regular file"),
  hcase("cldf table on the web", read_cldf(cldf_http), error = "is on the web"),
  hcase("cldf url empty", read_cldf(cldf_blank_url), error = "url is '', which names the dataset's folder, not a table file"),
  hcase("cldf url a dot", read_cldf(cldf_dot_url), error = "url is '.', which names the dataset's folder"),
  hcase("cldf url a directory", read_cldf(cldf_dir_url), error = "'sub' is a directory, not a table file"),
  hcase("cldf control characters", read_cldf(cldf_escape_char), error = "the field holds the control character U\\+001B"),
  hcase("cldf short row", read_cldf(cldf_short), error = "the row has 4 fields, the header 5"),
  hcase("cldf column without a name", read_cldf(cldf_unnamed), error = "column 6 of the ExampleTable has no name \\(nor titles\\)"),
  hcase("cldf JSON not UTF-8", validUTF8(tryCatch(read_cldf(cldf_bad_json), error = conditionMessage)), value = TRUE),
  hcase("cldf metadata.json", length(read_cldf(cldf_plain_name)), value = 1L),
  hcase("cldf two datasets", length(read_cldf(c(cldf_ok, cldf_plain_name))), value = 2L)
)

test_that("read_cldf() survives bad input", {
  check_hardening_table(cases_cldf_functions)
})
