# read_cldf(): the round trip through write_cldf(), the shared dataset, and
# bad datasets.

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
  expect_identical(unique(attr(x, "text"))[1], "The Creation of the World")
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
