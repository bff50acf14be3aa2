# The shared XML reader's safety, through the FLEx entry point: bytes that
# are not XML (and what they are said to be), encodings, entity bombs,
# external DTDs, deep nesting, start tags over the limits, truncation at
# every kind of place, CDATA, processing instructions and namespaces; and
# what every reader shares in R: the check of the paths (regular files
# only), compressed files, and time limits that stay R's own.

# The XML readers' fixtures and a few more: special files, and attributes.
xml_special_setup <- bquote({
  .(xml_setup)
  xml_fifo <- function() {
    p <- file.path(tempdir(), "xml-fifo")
    if (!file.exists(p)) system2("mkfifo", p)
    p
  }
  attrs <- function(n) paste0("a", seq_len(n), '=""', collapse = " ")
  gz_file <- function(b) {
    p <- to_file(b)
    out <- paste0(p, ".gz")
    con <- gzfile(out, "wb")
    writeBin(b, con)
    close(con)
    out
  }
})
no_fifo <- if (.Platform$OS.type == "windows" || !nzchar(Sys.which("mkfifo"))) "no mkfifo here"
no_dev <- if (!file.exists("/dev/zero")) "no /dev/zero here"
no_proc <- if (!file.exists("/proc/self/status")) "no /proc here"

cases_xml_reader <- hardening_table("_read_flextext", .setup = xml_special_setup,
  hcase("missing file", rf(file.path(tempdir(), "no such file")), error = "cannot open the file: it is not there$"),
  hcase("a directory", rf(tempdir()), error = "^_read_flextext\\(\\): cannot open the file: it is a folder, not a regular file$"),
  hcase("a FIFO", rf(xml_fifo()), error = "^_read_flextext\\(\\): cannot open the file: it is a named pipe \\(FIFO\\), not a regular file$",
        skip = no_fifo),
  hcase("/dev/zero", rf("/dev/zero"), error = "cannot open the file: it is a device, not a regular file$", skip = no_dev),
  hcase("an empty file", rf(to_file(raw())), error = "^_read_flextext\\(\\): the file is empty$"),
  hcase("a file of /proc (its size says 0)", rf("/proc/self/status"), error = "the file is not XML", skip = no_proc),
  hcase("no bytes", rf(raw()), error = "^_read_flextext\\(\\): the file is empty$"),
  hcase("a byte-order mark only", rf(as.raw(c(0xef, 0xbb, 0xbf))), error = "^_read_flextext\\(\\): the file holds nothing but a byte-order mark"),
  hcase("NUL bytes", rf(as.raw(c(0x3c, 0x61, 0x00, 0x3e))), error = "^_read_[a-z]+\\(\\): line "),
  hcase("invalid UTF-8", rf(c(raw_of("<document><interlinear-text><item>"), as.raw(0xff), raw_of("</item></interlinear-text></document>"))), error = "^_read_[a-z]+\\(\\): line "),
  hcase("UTF-16 with its mark", length(rf(c(as.raw(c(0xff, 0xfe)), iconv(rawToChar(flex_bytes[-(1:3)]), "UTF-8", "UTF-16LE", toRaw = TRUE)[[1]]))$item_value),
        value = 81L),
  hcase("Latin-1 declared", rf(c(raw_of('<?xml version="1.0" encoding="ISO-8859-1"?><document><interlinear-text><item type="title">caf'), as.raw(0xe9), raw_of('</item></interlinear-text></document>')))$item_value,
        value = "caf\u00e9"),
  hcase("entity bomb", rf(laughs), error = "^_read_[a-z]+\\(\\): line 1, column [0-9]+: "),
  hcase("external DTD", rf(external), error = "document type declaration|not defined"),
  hcase("undefined entity", rf(raw_of("<document>&x;</document>")), error = "Entity 'x' not defined"),
  hcase("character references", rf(raw_of('<document><interlinear-text><item type="title">&#x263A;&amp;&#60;</item></interlinear-text></document>'))$item_value,
        value = "\u263a&<"),
  hcase("invalid character reference", rf(raw_of("<document>&#0;</document>")), error = "^_read_[a-z]+\\(\\): line "),
  hcase("deep nesting", rf(deep), error = "nest deeper than 100 levels|Excessive depth"),
  hcase("truncated in a tag", rf(flex_bytes[1:500]), error = "^_read_[a-z]+\\(\\): line "),
  hcase("truncated in a text", rf(flex_bytes[1:413]), error = "^_read_[a-z]+\\(\\): line "),
  hcase("truncated everywhere", { for (n in seq(1, length(flex_bytes), by = 97)) try(rf(flex_bytes[1:n]), silent = TRUE); TRUE }, value = TRUE),
  hcase("CDATA", rf(phrase('<phrase><item type="gls"><![CDATA[<b>&]]></item></phrase>'))$item_value, value = "<b>&"),
  hcase("processing instruction and comment", rf(phrase('<phrase><?pi x?><!-- c --><item type="gls">x</item></phrase>'))$item_value, value = "x"),
  hcase("namespaced elements", rf(raw_of('<f:document xmlns:f="u"><f:interlinear-text><f:item type="title">t</f:item></f:interlinear-text></f:document>'))$item_value,
        value = "t"),
  # start tags over the limits are refused before libxml2 parses them (it
  # compares every attribute with all before it: 100,000 took 10 s)
  hcase("1000 attributes", length(rf(raw_of('<document><interlinear-text ', attrs(1000), '/></document>'))$text_line), value = 1L),
  hcase("1001 attributes", rf(raw_of('<document><interlinear-text ', attrs(1001), '/></document>')),
        error = "^_read_flextext\\(\\): line 1, column 11: the start tag <interlinear-text> has more than 1000 attributes"),
  hcase("100,000 attributes", rf(raw_of('<document>\n <interlinear-text>\n  <item ', attrs(1e5), '>x</item></interlinear-text></document>')),
        error = "^_read_flextext\\(\\): line 3, column 3: the start tag <item> has more than 1000 attributes"),
  hcase("a tag of 1 MB", length(rf(raw_of('<document><interlinear-text a="', strrep("x", 2^20 - 40), '"/></document>'))$text_line), value = 1L),
  hcase("a tag over 1 MB", rf(raw_of('<document><interlinear-text a="', strrep("x", 2^20), '"/></document>')),
        error = "line 1, column 11: the start tag <interlinear-text> is longer than 1048576 bytes"),
  hcase("an attribute of 100 MB", rf(raw_of('<document><interlinear-text a="', strrep("x", 1e8), '"/></document>')),
        error = "the start tag <interlinear-text> is longer than 1048576 bytes", heavy = TRUE),
  hcase("a tag over 1 MB in a file", rf(to_file(raw_of('<document>\n<interlinear-text a="', strrep("x", 3 * 2^20), '"/></document>'))),
        error = "line 2, column 1: the start tag <interlinear-text> is longer"),
  hcase("a text over 10 MB", rf(phrase(paste0('<phrase><item type="gls">', strrep("ab", 6e6), '</item></phrase>'))),
        error = "a text, name or value is longer than the XML parser takes", heavy = TRUE),
  hcase("quotes, > and = inside values", rf(phrase('<phrase><item type="gls" a="x>y" b=\'"=\'>x</item></phrase>'))$item_value, value = "x"),
  hcase("= and tags inside comments, CDATA and instructions", rf(phrase(paste0(
    '<phrase><!-- ', attrs(2000), ' --><?pi ', attrs(2000), '?><item type="gls"><![CDATA[<a ', attrs(2000), '>]]></item></phrase>')))$item_value,
    value = paste0("<a ", paste0("a", 1:2000, '=""', collapse = " "), ">")),
  # what a file that is not the format seems to be
  hcase("white space only", rf(raw_of("  \n\n\t ")), error = "^_read_flextext\\(\\): the file holds nothing but white space"),
  hcase("the XML declaration only", rf(raw_of('<?xml version="1.0" encoding="UTF-8"?>\n')),
        error = "^_read_flextext\\(\\): the file ends after its XML declaration, before any element: it seems cut short$"),
  hcase("a Toolbox file", rf(raw_of("\\_sh v3.0  400  Text\n\n\\ref 1\n\\tx a\n")),
        error = "^_read_flextext\\(\\): the file is not XML but a Toolbox file .*read it with read_toolbox\\(\\)$"),
  hcase("JSON", rf(raw_of('{"tables": []}')), error = "^_read_flextext\\(\\): the file is not XML but JSON text$"),
  hcase("CSV", rf(raw_of("ID,Form\n1,a\n")), error = "the file is not XML but a table of separated values"),
  hcase("a TextGrid", rf(raw_of('File type = "ooTextFile"\nObject class = "TextGrid"\n')), error = "not XML but a TextGrid"),
  hcase("plain text", rf(raw_of("Once upon a time\n")), error = "the file is not XML but plain text"),
  hcase("control bytes", rf(as.raw(1:8)), error = "the file is not XML but binary data"),
  hcase("gzip bytes", rf(readBin(gz_file(flex_bytes), "raw", 1e6)), error = "the file is compressed \\(gzip, bzip2 or xz\\): decompress it first"),
  hcase("a ZIP archive", rf(c(as.raw(c(0x50, 0x4b, 3, 4)), as.raw(rep(0, 30)))), error = "not XML but a ZIP archive"),
  hcase("cut short inside the elements", rf(raw_of('<document>\n <interlinear-text>\n  <item type="title">a')),
        error = "^_read_flextext\\(\\): line 3, column [0-9]+: the file ends before the element <item> of line 3 is closed \\(3 elements still open\\): it seems cut short$"),
  hcase("cut short inside a tag", rf(raw_of('<document>\n <interlinear-text>\n  <item type="ti')), error = "line 3, column [0-9]+: .*: it seems cut short$"),
  hcase("two documents in one file", rf(raw_of('<document><interlinear-text/></document>\n<document/>')),
        error = "line 2, column [0-9]+: the file goes on after the end of its root element <document>"),
  hcase("an ELAN file", rf(eaf_bytes), error = "it is not a FLEx interlinear export; the file looks like an ELAN file \\(root element <ANNOTATION_DOCUMENT>\\): read it with read_eaf\\(\\)$"),
  hcase("a LIFT lexicon", rf(lift_bytes), error = "the file looks like a LIFT lexicon \\(root element <lift>\\): read it with read_lift\\(\\)$"),
  hcase("a FLEx export to the ELAN reader", ep("_read_eaf", flex_bytes), error = "the file looks like a FLEx interlinear export \\(root element <document>\\): read it with read_flextext\\(\\)$"),
  hcase("a web page", rf(raw_of("<html><body><p>x</p></body></html>")), error = "the file looks like a web page \\(HTML\\) \\(root element <html>\\)$")
)

test_that("the XML reader survives bad input", {
  check_hardening_table(cases_xml_reader)
})

# The readers in R: every one checks its paths the same way (regular files
# only, a folder or a pipe named as such), reads compressed XML, and says
# what a file of another kind is.
cases_xml_functions <- hardening_table("xml_call", .setup = xml_special_setup,
  hcase("a FIFO to each reader", vapply(c("read_toolbox", "read_eaf", "read_flextext", "read_lift", "read_exb", "read_textgrid"), function(f)
    tryCatch({ get(f)(xml_fifo()); "read" }, corvane_error_file = function(e) sub(": .*", "", sub("^[a-z_]+\\(\\): '[^']*' ", "", conditionMessage(e)))), ""),
    value = c(read_toolbox = "is a named pipe (FIFO), not a regular file", read_eaf = "is a named pipe (FIFO), not a regular file",
              read_flextext = "is a named pipe (FIFO), not a regular file", read_lift = "is a named pipe (FIFO), not a regular file",
              read_exb = "is a named pipe (FIFO), not a regular file", read_textgrid = "is a named pipe (FIFO), not a regular file"),
    skip = no_fifo),
  hcase("/dev/zero", read_toolbox("/dev/zero"), error = "^read_toolbox\\(\\): '/dev/zero' is a device, not a regular file: only regular files are read", skip = no_dev),
  hcase("/dev/urandom", read_eaf("/dev/urandom"), error = "^read_eaf\\(\\): '/dev/urandom' is a device, not a regular file", skip = no_dev),
  hcase("a link to a FIFO", read_flextext({ l <- file.path(tempdir(), "xml-fifo-link"); if (!file.exists(l)) file.symlink(xml_fifo(), l); l }),
        error = "is a named pipe \\(FIFO\\), not a regular file", skip = no_fifo),
  hcase("a folder", read_lift(tempdir()), error = "^read_lift\\(\\): '.*' is a folder, not a file: give the paths of the LIFT files in it \\(list.files\\("),
  hcase("a folder to read_toolbox", read_toolbox(tempdir()), error = "^read_toolbox\\(\\): '.*' is a folder, not a file"),
  hcase("a file and a FIFO", read_toolbox(c(demo_flex, xml_fifo())), error = "is a named pipe", skip = no_fifo),
  hcase("missing and a folder", read_eaf(c(file.path(tempdir(), "none.eaf"), tempdir())), error = "cannot find the ELAN file '.*none.eaf'$"),
  hcase("compressed", length(read_flextext(gz_file(flex_bytes))), value = 3L),
  hcase("compressed, damaged", read_eaf(gz_file(eaf_bytes[1:2000])), error = "^read_eaf\\(\\): '.*' line [0-9]+, column [0-9]+: .*cut short"),
  hcase("compressed, not gzip inside", read_eaf({ p <- to_file(c(as.raw(c(0x1f, 0x8b)), as.raw(1:50))); p }),
        error = "^read_eaf\\(\\): '.*'"),
  hcase("a Toolbox file to read_eaf", read_eaf(system.file("extdata", "demo-text.txt", package = "corvane")),
        error = "^read_eaf\\(\\): '.*demo-text.txt': the file is not XML but a Toolbox file"),
  hcase("JSON to read_eaf", read_eaf(to_file(raw_of('{"a": [1, 2]}'))), error = "^read_eaf\\(\\): '.*': the file is not XML but JSON text$"),
  hcase("an ELAN file to read_flextext", read_flextext(demo_eaf), error = "read it with read_eaf\\(\\)$"),
  hcase("white space", read_lift(to_file(raw_of(" \n \n"))), error = "^read_lift\\(\\): '.*': the file holds nothing but white space"),
  hcase("cut short", read_flextext(to_file(flex_bytes[1:1000])), error = "^read_flextext\\(\\): '.*' line [0-9]+, column [0-9]+: .*it seems cut short$")
)

test_that("the readers' paths and files survive bad input", {
  check_hardening_table(cases_xml_functions)
})

test_that("a pipe or a device never blocks or hangs a reader", {
  skip_if_not_installed("callr")
  skip_if(.Platform$OS.type == "windows" || !nzchar(Sys.which("mkfifo")), "no mkfifo here")
  # in a child with a time-out: a reader that opened the pipe would wait
  # for a writer for ever
  res <- tryCatch(callr::r(function() {
    library(corvane)
    p <- file.path(tempdir(), "pipe")
    system2("mkfifo", p)
    readers <- c("read_toolbox", "read_eaf", "read_flextext", "read_lift", "read_exb", "read_textgrid", "read_mdf")
    t0 <- Sys.time()
    kinds <- unlist(lapply(c(p, "/dev/zero", "/dev/urandom"), function(f) vapply(readers, function(r)
      tryCatch({ get(r)(f); "read" }, error = function(e) class(e)[1]), "")))
    list(kinds = kinds, secs = as.numeric(Sys.time() - t0, units = "secs"))
  }, timeout = 60), error = function(e) list(kinds = conditionMessage(e), secs = Inf))
  expect_true(all(res$kinds == "corvane_error_file"), label = paste(res$kinds, collapse = ", "))
  expect_lt(res$secs, 10)
})

test_that("a time limit inside an XML reader stays R's own condition, not a file error", {
  skip_if_not_installed("callr")
  skip_under_valgrind()
  res <- callr::r(function() {
    library(corvane)
    demo <- system.file("extdata", "demo-flex.flextext", package = "corvane")
    txt <- readLines(demo, encoding = "UTF-8")
    i <- grep("<phrases>", txt)[1]
    j <- grep("</phrases>", txt)[1]
    p <- tempfile(fileext = ".flextext")
    writeLines(c(txt[1:i], rep(txt[(i + 1):(j - 1)], 20000), txt[j:length(txt)]), p)
    q <- tempfile(fileext = ".eaf")
    writeLines(c("<ANNOTATION_DOCUMENT>", rep('<TIME_ORDER><TIME_SLOT TIME_SLOT_ID="a"/></TIME_ORDER>', 1e6), "</ANNOTATION_DOCUMENT>"), q)
    lapply(list(read_flextext = function() read_flextext(p), read_eaf = function() read_eaf(q)), function(reader) {
      e <- tryCatch({
        setTimeLimit(elapsed = 0.05, transient = TRUE)
        reader()
        NULL
      }, error = identity)
      setTimeLimit()
      list(message = conditionMessage(e), class = class(e))
    })
  })
  for (r in res) {
    expect_identical(r$message, "reached elapsed time limit")
    expect_false("corvane_error" %in% r$class)
  }
})

# The XML writer: every value escaped, every element closed, names checked;
# a source's bytes kept outside the ranges replaced.

xml_writer_setup <- quote({
  xw <- function(source, from, to, events, attrs = list(integer(), character(), character())) {
    ep("_xml_write", source, as.integer(from), as.integer(to), events, attrs)
  }
  ev <- function(kind, name = NA_character_, value = NA_character_, fragment = 1L) {
    n <- length(kind)
    list(rep_len(as.integer(fragment), n), as.integer(kind), rep_len(as.character(name), n), rep_len(as.character(value), n))
  }
  doc <- ev(c(6, 1, 3, 2), c(NA, "d", NA, NA), c(NA, NA, "a&b", NA))
  src <- charToRaw("<a><b x='1'/><c>old</c></a>")
  latin <- iconv("caf\u00e9", "UTF-8", "latin1")
  as_text <- function(r) rawToChar(r)
})

cases_xml_writer <- hardening_table("_xml_write", .setup = xml_writer_setup,
  hcase("new document", as_text(xw(raw(), 1, 0, doc)), value = "<?xml version=\"1.0\" encoding=\"utf-8\"?><d>a&amp;b</d>"),
  sweep_args("_xml_write", alist(raw(), 1L, 0L, doc, list(integer(), character(), character()))),
  hcase("a source with a text replaced", as_text(xw(src, 17, 19, ev(3, value = "<new>"))), value = "<a><b x='1'/><c>&lt;new&gt;</c></a>"),
  hcase("an empty element given content", as_text(xw(src, 12, 13, ev(c(5, 3, 2), c("b", NA, NA), c(NA, "v", NA)))),
        value = "<a><b x='1'>v</b><c>old</c></a>"),
  hcase("an insertion and a deletion", as_text(xw(src, c(4, 14), c(3, 23), ev(c(1, 2), c("z", NA)), list(1L, "k", "\"\t\n"))),
        value = "<a><z k=\"&quot;&#9;&#10;\"/><b x='1'/></a>"),
  hcase("a Latin-1 string translated", as_text(xw(src, 17, 19, ev(3, value = latin))), value = "<a><b x='1'/><c>caf\u00e9</c></a>"),
  hcase("a carriage return kept as a reference", as_text(xw(src, 17, 19, ev(3, value = "a\rb"))), value = "<a><b x='1'/><c>a&#13;b</c></a>"),
  hcase("a text in place of elements", xw(src, 4, 13, ev(3, value = "x")), error = "would replace elements of the source"),
  hcase("a text in place of a comment and CDATA", as_text(xw(charToRaw("<a><!-- c --><![CDATA[<b>]]><?p?></a>"), 4, 33, ev(3, value = "t"))),
        value = "<a>t</a>"),
  hcase("a control character", xw(src, 17, 19, ev(3, value = "a\001")), error = "U\\+0001, which XML 1.0 cannot hold"),
  hcase("U+FFFF", xw(src, 17, 19, ev(3, value = "a\uffff")), error = "U\\+FFFF"),
  hcase("bytes", xw(src, 17, 19, ev(3, value = bytes(0x61, 0xff))), error = "marked as bytes"),
  hcase("an element left open", xw(raw(), 1, 0, ev(c(1, 1, 2), c("a", "b", NA))), error = "leaves the element <a> open$"),
  hcase("an element of a source left open", xw(src, 17, 19, ev(1, "x")), error = "leaves an element open"),
  hcase("an end too many", xw(src, 17, 19, ev(2)), error = "no element open"),
  hcase("two roots", xw(raw(), 1, 0, ev(c(1, 2, 1, 2), c("a", NA, "b", NA))), error = "second root"),
  hcase("no root", xw(raw(), 1, 0, ev(4, value = "\n")), error = "one root element"),
  hcase("text outside the root", xw(raw(), 1, 0, ev(c(3, 1, 2), c(NA, "a", NA), c("x", NA, NA))), error = "outside the root"),
  hcase("not a name", xw(raw(), 1, 0, ev(c(1, 2), c("1a", NA))), error = "not an XML name"),
  hcase("markup as a name", xw(raw(), 1, 0, ev(c(1, 2), c("a><b", NA))), error = "not an XML name"),
  hcase("an attribute name with a quote", xw(raw(), 1, 0, ev(c(1, 2), c("a", NA)), list(1L, "k\"", "v")), error = "not an XML name"),
  hcase("an NA attribute", xw(raw(), 1, 0, ev(c(1, 2), c("a", NA)), list(1L, "k", NA_character_)), error = "is NA"),
  hcase("attributes of an end", xw(raw(), 1, 0, ev(c(1, 3, 2), c("a", NA, NA), c(NA, "t", NA)), list(3L, "k", "v")), error = "no start"),
  hcase("layout that is text", xw(src, 17, 19, ev(4, value = "x")), error = "more than blanks"),
  hcase("layout before starts and ends", as_text(xw(raw(), 1, 0, ev(c(1, 1, 2, 2), c("a", "b", NA, NA), c(NA, "\n  ", "\n", "\n")))),
        value = "<a>\n  <b>\n</b>\n</a>"),
  hcase("layout before a tag that is text", xw(raw(), 1, 0, ev(c(1, 2), c("a", NA), c("x", NA))), error = "more than blanks"),
  hcase("NA text", xw(src, 17, 19, ev(3)), error = "is NA"),
  hcase("a reopening elsewhere", xw(src, 17, 19, ev(c(5, 2), c("c", NA))), error = "does not replace"),
  hcase("the declaration inside", xw(src, 17, 19, ev(6)), error = "not the first event"),
  hcase("an unknown kind", xw(src, 17, 19, ev(9)), error = "unknown kind"),
  hcase("overlapping ranges", xw(src, c(5, 5), c(6, 7), ev(c(4, 4), value = "", fragment = 1:2)), error = "range 2"),
  hcase("a range past the end", xw(src, 20, 40, ev(3, value = "x")), error = "range 1"),
  hcase("fragments out of order", xw(src, c(4, 8), c(3, 7), ev(c(4, 4), value = "", fragment = 2:1)), error = "fragment"),
  hcase("two fragments for a new document", xw(raw(), c(1, 1), c(0, 0), doc), error = "one fragment"),
  hcase("many events", nchar(as_text(xw(raw(), 1, 0, ev(c(1, rep(c(1, 3, 2), 1e5), 2), c("r", rep(c("i", NA, NA), 1e5), NA),
                                                        c(NA, rep(c(NA, "v", NA), 1e5), NA))))), value = 800007L, heavy = TRUE),
  hcase("a range from NaN", xw(src, NaN, 19, ev(3, value = "x")), error = "range 1"),
  hcase("a range backwards", xw(src, 19, 10, ev(3, value = "x")), error = "range 1"),
  hcase("ranges longer than the fragments", xw(src, c(17, 24), c(19, 23), ev(3, value = "x")), value = charToRaw("<a><b x='1'/><c>x</c></a>")),
  hcase("not UTF-8 though marked so", xw(src, 17, 19, ev(3, value = `Encoding<-`(rawToChar(as.raw(c(0x61, 0xff))), "UTF-8"))), error = "not valid UTF-8"),
  hcase("U+FFFE", xw(src, 17, 19, ev(3, value = "a\ufffe")), error = "U\\+FFFE"),
  hcase("columns of different lengths", xw(src, 17, 19, list(1L, 3L, NA_character_, c("x", "y"))), error = "of one length"),
  hcase("a column of the wrong type", xw(src, 17, 19, list(1, 3L, NA_character_, "x")), error = "integer fragment and kind columns"),
  hcase("a column missing", xw(src, 17, 19, list(1L, 3L, NA_character_)), error = "a list of 4 columns"),
  hcase("an attribute column missing", xw(raw(), 1, 0, doc, list(integer(), character())), error = "a list of 3 columns"),
  # characters outside ASCII as references, for a source in another encoding
  hcase("character references", as_text(xw(src, 17, 19, c(ev(3, value = "\u00e9\U0001F600<"), list(ascii = TRUE)))),
        value = "<a><b x='1'/><c>&#xE9;&#x1F600;&lt;</c></a>"),
  hcase("character references in an attribute", as_text(xw(src, 4, 3, c(ev(c(1, 2), c("z", NA)), list(ascii = TRUE)), list(1L, "k", "\u263a\""))),
        value = "<a><z k=\"&#x263A;&quot;\"/><b x='1'/><c>old</c></a>"),
  hcase("a name outside ASCII into another encoding", xw(src, 4, 3, c(ev(c(1, 2), c("\u00e9", NA)), list(ascii = TRUE))), error = "not ASCII"),
  hcase("ascii that is no flag", xw(src, 17, 19, c(ev(3, value = "x"), list(ascii = NA))), error = "'events\\$ascii' must be TRUE or FALSE"),
  hcase("a setting the writer does not know", xw(src, 17, 19, c(ev(3, value = "x"), list(other = 1))), error = "none of 'ascii'"),
  # a new document written piece by piece, each checked against the others
  hcase("a piece that opens the root", as_text(xw(raw(), 1, 0, c(ev(c(6, 1), c(NA, "r"), c("UTF-8", NA)), list(open_after = "r")))),
        value = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>"),
  hcase("a piece inside the root", as_text(xw(raw(), 1, 0, c(ev(c(1, 3, 2), c("t", NA, NA), c(NA, "v", NA)), list(open_before = "r", open_after = "r")))),
        value = "<t>v</t>"),
  hcase("a piece that closes the root", as_text(xw(raw(), 1, 0, c(ev(c(2, 4), value = c(NA, "\n")), list(open_before = "r")))), value = "</r>\n"),
  hcase("a piece without events", length(xw(raw(), 1, 0, c(ev(integer()), list(open_before = "r", open_after = "r")))), value = 0L),
  hcase("a piece that closes what it was to leave open", xw(raw(), 1, 0, c(ev(2), list(open_before = "r", open_after = "r"))),
        error = "closes elements it was to leave open"),
  hcase("a piece open elsewhere than it says", xw(raw(), 1, 0, c(ev(1, "b"), list(open_after = "r"))), error = "leaves the element <b> open where another was to be"),
  hcase("a piece that leaves more open", xw(raw(), 1, 0, c(ev(c(1, 1), c("r", "b")), list(open_after = "r"))), error = "leaves the element <b> open$"),
  hcase("a second root after a piece", xw(raw(), 1, 0, c(ev(c(2, 1, 2), c(NA, "s", NA)), list(open_before = "r"))), error = "second root"),
  hcase("the declaration inside a piece", xw(raw(), 1, 0, c(ev(6), list(open_before = "r", open_after = "r"))), error = "not the first event"),
  hcase("an open element that is no name", xw(raw(), 1, 0, c(ev(2), list(open_before = "a b"))), error = "must be a character vector of element names"),
  hcase("pieces of a source", xw(src, 17, 19, c(ev(3, value = "x"), list(open_before = "a"))), error = "not a source"),
  hcase("a declaration of another encoding", xw(raw(), 1, 0, ev(c(6, 1, 2), c(NA, "d", NA), c("latin1", NA, NA))), error = "other than UTF-8")
)

test_that("the XML writer escapes every value, closes every element and keeps the source around its ranges", {
  check_hardening_table(cases_xml_writer)
  # what the writer makes, the reader reads back value for value
  values <- c("a<b>&c", "\"quoted\" 'single'", "]]> in text", "tab\there", "caf\u00e9 \u263a", "")
  s <- xml_join(xml_stream(1L, xml_kind[["declaration"]]),
                xml_lines(c("open", "open", rep("leaf", length(values)), "close", "close"),
                          c("document", "interlinear-text", rep("item", length(values)), NA, NA),
                          c(NA, NA, values, NA, NA), c(0L, 1L, rep(2L, length(values)), 1L, 0L),
                          attr_line = 2L + seq_along(values), attr_name = rep("type", length(values)), attr_value = values))
  out <- xml_write(raw(), 1L, 0L, s, "f()")
  back <- .Call(C__read_flextext, out)
  # (the reader reads a tab in a text as a blank; an attribute keeps it)
  expect_identical(back$item_value, sub("\t", " ", values))
  expect_identical(back$types, unique(values))
  expect_true(grepl("tab\there</item>", rawToChar(out), fixed = TRUE))
  expect_error(xml_write(raw(), 1L, 0L, xml_stream(1L, 1L, "a"), "f()"), "^f\\(\\): the XML writer refused its input", class = "corvane_error_annotation")
  expect_identical(xml_unwritable(c("a", "b\001", "\ufffe", NA, "t\tab\n", "\u00e9\u001f", local({ b <- rawToChar(as.raw(c(0x61, 0xff))); Encoding(b) <- "bytes"; b }))),
                   c(NA, "the character U+0001, which XML 1.0 cannot hold", "the character U+FFFE, which XML 1.0 cannot hold",
                     NA, NA, "the character U+001F, which XML 1.0 cannot hold", "text that is not valid UTF-8"))
})
