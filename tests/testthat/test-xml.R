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
