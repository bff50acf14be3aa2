# The shared XML reader's safety, through the FLEx entry point: bytes that
# are not XML, encodings, entity bombs, external DTDs, deep nesting,
# truncation at every kind of place, CDATA, processing instructions and
# namespaces.

cases_xml_reader <- hardening_table("_read_flextext", .setup = xml_setup,
  hcase("missing file", rf(file.path(tempdir(), "no such file")), error = "cannot open the file|failed to load"),
  hcase("a directory", rf(tempdir()), error = TRUE),
  hcase("no bytes", rf(raw()), error = "^_read_flextext\\(\\): the file is empty$"),
  hcase("a byte-order mark only", rf(as.raw(c(0xef, 0xbb, 0xbf))), error = "^_read_[a-z]+\\(\\): line "),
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
        value = "t")
)

test_that("the XML reader survives bad input", {
  check_hardening_table(cases_xml_reader)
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
  hcase("an element left open", xw(raw(), 1, 0, ev(c(1, 1, 2), c("a", "b", NA))), error = "leaves an element open"),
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
  hcase("NA text", xw(src, 17, 19, ev(3)), error = "is NA"),
  hcase("a reopening elsewhere", xw(src, 17, 19, ev(c(5, 2), c("c", NA))), error = "does not replace"),
  hcase("the declaration inside", xw(src, 17, 19, ev(6)), error = "not the first event"),
  hcase("an unknown kind", xw(src, 17, 19, ev(9)), error = "unknown kind"),
  hcase("overlapping ranges", xw(src, c(5, 5), c(6, 7), ev(c(4, 4), value = "", fragment = 1:2)), error = "range 2"),
  hcase("a range past the end", xw(src, 20, 40, ev(3, value = "x")), error = "range 1"),
  hcase("fragments out of order", xw(src, c(4, 8), c(3, 7), ev(c(4, 4), value = "", fragment = 2:1)), error = "fragment"),
  hcase("two fragments for a new document", xw(raw(), c(1, 1), c(0, 0), doc), error = "one fragment"),
  hcase("many events", nchar(as_text(xw(raw(), 1, 0, ev(c(1, rep(c(1, 3, 2), 1e5), 2), c("r", rep(c("i", NA, NA), 1e5), NA),
                                                        c(NA, rep(c(NA, "v", NA), 1e5), NA))))), value = 800007L, heavy = TRUE)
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
