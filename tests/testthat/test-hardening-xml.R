# Bad input for the XML readers _read_flextext and _read_lift and their R
# functions: arguments of every type, bytes that are not XML, truncation at
# every kind of place, entity bombs, deep nesting, huge texts, elements in
# the wrong places.  Every case gives an R error or a result, never a
# crash, and leaves the protect stack balanced.

xml_setup <- quote({
  rf <- function(x) ep("_read_flextext", x)
  rl <- function(x) ep("_read_lift", x)
  raw_of <- function(...) charToRaw(enc2utf8(paste0(...)))
  demo_flex <- system.file("extdata", "demo-flex.flextext", package = "corvane")
  demo_lift <- system.file("extdata", "demo-flex.lift", package = "corvane")
  flex_bytes <- readBin(demo_flex, "raw", file.size(demo_flex))
  lift_bytes <- readBin(demo_lift, "raw", file.size(demo_lift))
  # named by their content, so that a case run twice reads the same file
  to_file <- function(b) {
    p <- tempfile(fileext = ".xml")
    writeBin(b, p)
    named <- file.path(tempdir(), paste0("xml-", unname(tools::md5sum(p)), ".xml"))
    file.rename(p, named)
    named
  }
  phrase <- function(body) raw_of('<document><interlinear-text><paragraphs><paragraph><phrases>', body,
                                  '</phrases></paragraph></paragraphs></interlinear-text></document>')
  laughs <- raw_of('<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaaaaaaaa">',
                   paste0(sprintf('<!ENTITY %s "%s">', letters[2:9], vapply(letters[1:8], function(l) strrep(sprintf("&%s;", l), 10), "")), collapse = ""),
                   ']><document>&i;</document>')
  external <- raw_of('<?xml version="1.0"?><!DOCTYPE d SYSTEM "http://127.0.0.1:1/x.dtd"><document>&e;</document>')
  deep <- raw_of(strrep("<a>", 5000), strrep("</a>", 5000))
  laughs_file <- to_file(laughs)
  re <- function(x) ep("_read_eaf", x)
  demo_eaf <- system.file("extdata", "demo-elan.eaf", package = "corvane")
  eaf_bytes <- readBin(demo_eaf, "raw", file.size(demo_eaf))
  eaf_of <- function(...) raw_of('<ANNOTATION_DOCUMENT>', ..., '</ANNOTATION_DOCUMENT>')
  eaf_file <- function(...) to_file(eaf_of(...))
  cldf_dir <- function(meta, csv = "ID,W,G\n1,a,b") {
    d <- tempfile("cldf-")
    dir.create(d)
    writeLines(meta, file.path(d, "x-metadata.json"))
    writeLines(csv, file.path(d, "e.csv"))
    d
  }
  cldf_meta <- function(cols) sprintf('{"tables": [{"url": "e.csv", "dc:conformsTo": "http://cldf.clld.org/v1.0/terms.rdf#ExampleTable", "tableSchema": {"columns": [%s]}}]}', cols)
  cols_ok <- paste('{"name": "ID", "propertyUrl": "http://cldf.clld.org/v1.0/terms.rdf#id"}',
                   '{"name": "W", "propertyUrl": "http://cldf.clld.org/v1.0/terms.rdf#analyzedWord", "separator": " "}',
                   '{"name": "G", "propertyUrl": "http://cldf.clld.org/v1.0/terms.rdf#gloss", "separator": " "}', sep = ", ")
  cldf_ok <- cldf_dir(cldf_meta(cols_ok))
  cldf_deep <- cldf_dir(paste0(strrep("[", 5000), strrep("]", 5000)))
  cldf_bad_csv <- cldf_dir(cldf_meta(cols_ok), '"ID,W\n"1,"a')
  cldf_sep_regex <- cldf_dir(sub('"separator": " "', '"separator": ".*"', cldf_meta(cols_ok)), "ID,W,G\n1,a.*b,x.*y")
  cldf_no_csv <- cldf_dir(sub("e.csv", "missing.csv", cldf_meta(cols_ok)))
  cldf_escape <- cldf_dir(sub("e.csv", "../../../../etc/passwd", cldf_meta(cols_ok)))
})

cases_read_flextext <- hardening_table("_read_flextext", .setup = xml_setup,
  hcase("valid bytes", length(rf(flex_bytes)$word_phrase), value = 11L),
  hcase("valid file", length(rf(demo_flex)$morph_word), value = 9L),
  sweep_args("_read_flextext", alist(flex_bytes)),
  hcase("two paths", rf(c(demo_flex, demo_flex)), error = "raw vector or one file path"),
  hcase("missing file", rf(file.path(tempdir(), "no such file")), error = "cannot open the file|failed to load"),
  hcase("a directory", rf(tempdir()), error = TRUE),
  hcase("no bytes", rf(raw()), error = "^_read_flextext\\(\\): the file is empty$"),
  hcase("a byte-order mark only", rf(as.raw(c(0xef, 0xbb, 0xbf))), error = "^_read_[a-z]+\\(\\): line "),
  hcase("NUL bytes", rf(as.raw(c(0x3c, 0x61, 0x00, 0x3e))), error = "^_read_[a-z]+\\(\\): line "),
  hcase("invalid UTF-8", rf(c(raw_of("<document><interlinear-text><item>"), as.raw(0xff), raw_of("</item></interlinear-text></document>"))), error = "^_read_[a-z]+\\(\\): line "),
  hcase("UTF-16 with its mark", length(rf(c(as.raw(c(0xff, 0xfe)), iconv(rawToChar(flex_bytes[-(1:3)]), "UTF-8", "UTF-16LE", toRaw = TRUE)[[1]]))$item_value), ok = TRUE),
  hcase("Latin-1 declared", rf(c(raw_of('<?xml version="1.0" encoding="ISO-8859-1"?><document><interlinear-text><item type="title">caf'), as.raw(0xe9), raw_of('</item></interlinear-text></document>')))$item_value,
        value = "caf\u00e9"),
  hcase("entity bomb", rf(laughs), error = "^_read_[a-z]+\\(\\): line 1, column [0-9]+: "),
  hcase("external DTD", rf(external), error = "document type declaration|not defined"),
  hcase("undefined entity", rf(raw_of("<document>&x;</document>")), error = "Entity 'x' not defined"),
  hcase("character references", rf(raw_of('<document><interlinear-text><item type="title">&#x263A;&amp;&#60;</item></interlinear-text></document>'))$item_value,
        value = "\u263a&<"),
  hcase("invalid character reference", rf(raw_of("<document>&#0;</document>")), error = "^_read_[a-z]+\\(\\): line "),
  hcase("deep nesting", rf(deep), error = "nest deeper than 100 levels|Excessive depth"),
  hcase("no interlinear text", rf(raw_of("<document/>")), error = "no <interlinear-text>"),
  hcase("truncated in a tag", rf(flex_bytes[1:500]), error = "^_read_[a-z]+\\(\\): line "),
  hcase("truncated in a text", rf(flex_bytes[1:413]), error = "^_read_[a-z]+\\(\\): line "),
  hcase("truncated everywhere", { for (n in seq(1, length(flex_bytes), by = 97)) try(rf(flex_bytes[1:n]), silent = TRUE); TRUE }, value = TRUE),
  hcase("a word outside any phrase", rf(raw_of('<document><interlinear-text><word><item type="txt">a</item></word></interlinear-text></document>'))$stray,
        value = 2L),
  hcase("a morph outside any word", rf(phrase('<phrase><morph type="x"><item type="txt">a</item></morph></phrase>'))$stray, value = 2L),
  hcase("an item inside an item", rf(phrase('<phrase><words><word><item type="txt">a<item type="gls">b</item>c</item></word></words></phrase>'))$item_value,
        value = "abc"),
  hcase("empty elements", rf(phrase('<phrase/><phrase><words><word/><word><item type="txt"/></word></words></phrase>'))$item_value, value = ""),
  hcase("a phrase word inside a phrase", length(rf(phrase('<word><words><word><words><word><item type="txt">a</item></word></words></word></words></word>'))$word_phrase),
        ok = TRUE),
  hcase("items without type or lang", rf(phrase('<phrase><item>1</item></phrase>'))$types, value = ""),
  hcase("many distinct languages", length(rf(phrase(paste0(sprintf('<phrase><item type="gls" lang="l%d">x</item></phrase>', 1:3000), collapse = "")))$langs),
        value = 3000L),
  hcase("a long text", nchar(rf(phrase(paste0('<phrase><item type="gls">', strrep("ab ", 1e6), '</item></phrase>')))$item_value), value = 3e6L, heavy = TRUE),
  hcase("many phrases", length(rf(phrase(strrep('<phrase><words><word><item type="txt">a</item></word></words></phrase>', 1e5)))$phrase_text),
        value = 100000L, heavy = TRUE),
  hcase("CDATA", rf(phrase('<phrase><item type="gls"><![CDATA[<b>&]]></item></phrase>'))$item_value, value = "<b>&"),
  hcase("processing instruction and comment", rf(phrase('<phrase><?pi x?><!-- c --><item type="gls">x</item></phrase>'))$item_value, value = "x"),
  hcase("namespaced elements", rf(raw_of('<f:document xmlns:f="u"><f:interlinear-text><f:item type="title">t</f:item></f:interlinear-text></f:document>'))$item_value,
        value = "t")
)

cases_read_lift <- hardening_table("_read_lift", .setup = xml_setup,
  hcase("valid bytes", length(rl(lift_bytes)$sense_entry), value = 5L),
  hcase("valid file", rl(demo_lift)$entry_form, value = c("nadu", "kelo", "-mi", "sapa", "tenu")),
  sweep_args("_read_lift", alist(lift_bytes)),
  hcase("not a lexicon", rl(flex_bytes), error = "root element is not <lift>"),
  hcase("no bytes", rl(raw()), error = "^_read_lift\\(\\): the file is empty$"),
  hcase("entity bomb", rl(laughs), error = "^_read_[a-z]+\\(\\): line 1, column [0-9]+: "),
  hcase("deep nesting", rl(raw_of("<lift>", strrep("<a>", 5000), strrep("</a>", 5000), "</lift>")), error = "nest deeper|Excessive depth"),
  hcase("truncated everywhere", { for (n in seq(1, length(lift_bytes), by = 61)) try(rl(lift_bytes[1:n]), silent = TRUE); TRUE }, value = TRUE),
  hcase("a sense outside any entry", length(rl(raw_of('<lift><sense><gloss lang="en"><text>x</text></gloss></sense></lift>'))$gloss_text), value = 0L),
  hcase("a text with spans", rl(raw_of('<lift><entry id="e"><lexical-unit><form lang="v"><text>a<span lang="x">b</span>c</text></form></lexical-unit></entry></lift>'))$entry_form,
        value = "abc"),
  hcase("empty entry", rl(raw_of('<lift><entry/></lift>'))$entry_id, value = NA_character_),
  hcase("glosses without text", length(rl(raw_of('<lift><entry><sense><gloss lang="en"/></sense></entry></lift>'))$gloss_text), value = 0L)
)

cases_read_eaf <- hardening_table("_read_eaf", .setup = xml_setup,
  hcase("valid bytes", length(re(eaf_bytes)$ann_id), value = 31L),
  hcase("valid file", length(re(demo_eaf)$tier_id), value = 10L),
  sweep_args("_read_eaf", alist(eaf_bytes)),
  hcase("not ELAN", re(flex_bytes), error = "root element is not <ANNOTATION_DOCUMENT>"),
  hcase("no bytes", re(raw()), error = "^_read_eaf\\(\\): the file is empty$"),
  hcase("entity bomb", re(laughs), error = "^_read_eaf\\(\\): line 1, column [0-9]+: "),
  hcase("deep nesting", re(eaf_of(strrep("<a>", 5000), strrep("</a>", 5000))), error = "nest deeper|Excessive depth"),
  hcase("truncated everywhere", { for (n in seq(1, length(eaf_bytes), by = 211)) try(re(eaf_bytes[1:n]), silent = TRUE); TRUE }, value = TRUE),
  hcase("annotation outside a tier", re(eaf_of('<ANNOTATION><REF_ANNOTATION ANNOTATION_ID="a" ANNOTATION_REF="b"/></ANNOTATION>'))$ann_tier, value = 0L),
  hcase("annotation without a value", re(eaf_of('<TIER TIER_ID="t"><ANNOTATION><REF_ANNOTATION ANNOTATION_ID="a"/></ANNOTATION></TIER>'))$ann_value, value = ""),
  hcase("two values", re(eaf_of('<TIER TIER_ID="t"><ANNOTATION><REF_ANNOTATION ANNOTATION_ID="a"><ANNOTATION_VALUE>x</ANNOTATION_VALUE><ANNOTATION_VALUE>y</ANNOTATION_VALUE></REF_ANNOTATION></ANNOTATION></TIER>'))$ann_value,
        value = "x"),
  hcase("time values out of range", re(eaf_of('<TIME_ORDER><TIME_SLOT TIME_SLOT_ID="a" TIME_VALUE="-1"/><TIME_SLOT TIME_SLOT_ID="b" TIME_VALUE="1e99"/><TIME_SLOT TIME_SLOT_ID="c" TIME_VALUE="99999999999"/><TIME_SLOT TIME_SLOT_ID="d" TIME_VALUE=" 12 "/></TIME_ORDER>'))$slot_value,
        value = c(NA, NA, NA, 12L)),
  hcase("many tiers", length(re(eaf_of(strrep('<TIER TIER_ID="t"/>', 20000)))$tier_id), value = 20000L)
)

cases_eaf_cldf_functions <- hardening_table("read_eaf", .setup = xml_setup,
  hcase("valid", length(read_eaf(demo_eaf)), value = 3L),
  sweep_call(quote(read_eaf(demo_eaf)), 1, "read_eaf()"),
  sweep_call(quote(read_eaf(demo_eaf, top = "utt")), 2, "read_eaf()"),
  hcase("parent missing", read_eaf(eaf_file('<TIER TIER_ID="a" LINGUISTIC_TYPE_REF="t" PARENT_REF="b"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/>')),
        error = "names the parent tier 'b'"),
  hcase("parent cycle", read_eaf(eaf_file('<TIER TIER_ID="a" LINGUISTIC_TYPE_REF="t" PARENT_REF="b"/><TIER TIER_ID="b" LINGUISTIC_TYPE_REF="t" PARENT_REF="a"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/>')),
        error = "leads round in a cycle"),
  hcase("self parent", read_eaf(eaf_file('<TIER TIER_ID="a" LINGUISTIC_TYPE_REF="t" PARENT_REF="a"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/>')),
        error = "leads round in a cycle"),
  hcase("no tiers", read_eaf(eaf_file("")), error = "the file has no tiers"),
  hcase("tier without id", read_eaf(eaf_file('<TIER LINGUISTIC_TYPE_REF="t"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/>')), error = "has no TIER_ID"),
  hcase("annotation ref to nothing", read_eaf(eaf_file('<TIER TIER_ID="a" LINGUISTIC_TYPE_REF="t"/><TIER TIER_ID="b" LINGUISTIC_TYPE_REF="s" PARENT_REF="a"><ANNOTATION><REF_ANNOTATION ANNOTATION_ID="x" ANNOTATION_REF="nothing"/></ANNOTATION></TIER><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="s" CONSTRAINTS="Symbolic_Subdivision"/>')),
        error = "refers to annotation 'nothing'"),
  hcase("a PREVIOUS_ANNOTATION cycle", length(read_eaf(eaf_file(
    '<TIME_ORDER><TIME_SLOT TIME_SLOT_ID="s1" TIME_VALUE="0"/><TIME_SLOT TIME_SLOT_ID="s2" TIME_VALUE="9"/></TIME_ORDER>',
    '<TIER TIER_ID="a" LINGUISTIC_TYPE_REF="t"><ANNOTATION><ALIGNABLE_ANNOTATION ANNOTATION_ID="u" TIME_SLOT_REF1="s1" TIME_SLOT_REF2="s2"><ANNOTATION_VALUE>u</ANNOTATION_VALUE></ALIGNABLE_ANNOTATION></ANNOTATION></TIER>',
    '<TIER TIER_ID="b" LINGUISTIC_TYPE_REF="s" PARENT_REF="a"><ANNOTATION><REF_ANNOTATION ANNOTATION_ID="x" ANNOTATION_REF="u" PREVIOUS_ANNOTATION="y"/></ANNOTATION><ANNOTATION><REF_ANNOTATION ANNOTATION_ID="y" ANNOTATION_REF="u" PREVIOUS_ANNOTATION="x"/></ANNOTATION></TIER>',
    '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="s" CONSTRAINTS="Symbolic_Subdivision"/>'))$tiers$b), value = 2L),
  hcase("a subdivision chain that loops", length(read_eaf(eaf_file(
    '<TIME_ORDER><TIME_SLOT TIME_SLOT_ID="s1" TIME_VALUE="0"/><TIME_SLOT TIME_SLOT_ID="s2" TIME_VALUE="9"/><TIME_SLOT TIME_SLOT_ID="s3"/></TIME_ORDER>',
    '<TIER TIER_ID="a" LINGUISTIC_TYPE_REF="t"><ANNOTATION><ALIGNABLE_ANNOTATION ANNOTATION_ID="u" TIME_SLOT_REF1="s1" TIME_SLOT_REF2="s2"><ANNOTATION_VALUE>u</ANNOTATION_VALUE></ALIGNABLE_ANNOTATION></ANNOTATION></TIER>',
    '<TIER TIER_ID="b" LINGUISTIC_TYPE_REF="d" PARENT_REF="a"><ANNOTATION><ALIGNABLE_ANNOTATION ANNOTATION_ID="x" TIME_SLOT_REF1="s1" TIME_SLOT_REF2="s3"><ANNOTATION_VALUE>p</ANNOTATION_VALUE></ALIGNABLE_ANNOTATION></ANNOTATION><ANNOTATION><ALIGNABLE_ANNOTATION ANNOTATION_ID="y" TIME_SLOT_REF1="s3" TIME_SLOT_REF2="s1"><ANNOTATION_VALUE>q</ANNOTATION_VALUE></ALIGNABLE_ANNOTATION></ANNOTATION></TIER>',
    '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="t"/><LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="d" CONSTRAINTS="Time_Subdivision"/>'))$tiers$b), ok = TRUE),
  hcase("top not top level", read_eaf(demo_eaf, top = "words"), error = "has no top-level tier 'words'"),
  hcase("cldf valid", length(read_cldf(cldf_ok)), value = 1L),
  sweep_call(quote(read_cldf(cldf_ok)), 1, "read_cldf()"),
  hcase("cldf nested JSON", read_cldf(cldf_deep), error = "^read_cldf\\(\\): "),
  hcase("cldf broken CSV", read_cldf(cldf_bad_csv), ok = FALSE),
  hcase("cldf separator taken literally", read_cldf(cldf_sep_regex)$tiers$tx, value = c("a", "b")),
  hcase("cldf table file missing", read_cldf(cldf_no_csv), error = "is not there"),
  hcase("cldf table outside the folder", read_cldf(cldf_escape), error = TRUE)
)

cases_flex_functions <- hardening_table("read_flextext", .setup = xml_setup,
  hcase("valid", length(read_flextext(demo_flex)), value = 3L),
  sweep_call(quote(read_flextext(demo_flex)), 1, "read_flextext()"),
  sweep_call(quote(read_flextext(demo_flex, languages = "en")), 2, "read_flextext()"),
  hcase("a Toolbox file", read_flextext(system.file("extdata", "demo-text.txt", package = "corvane")),
        error = "^read_flextext\\(\\): '.*demo-text.txt' line 1, column 1: "),
  hcase("entity bomb", read_flextext(laughs_file), error = "^read_flextext\\(\\): '.*' line 1, column [0-9]+: "),
  hcase("languages lacking", read_flextext(demo_flex, languages = c("en", "zz")), error = "has no language 'zz'"),
  hcase("several files", length(read_flextext(c(demo_flex, demo_flex))), value = 6L),
  hcase("lift valid", nrow(suppressMessages(read_lift(demo_lift))), value = 6L),
  sweep_call(quote(read_lift(demo_lift)), 1, "read_lift()"),
  hcase("lift of a FLEx text", read_lift(demo_flex), error = "^read_lift\\(\\): '.*' line [0-9]+, column [0-9]+: the document's root element is not <lift>"),
  hcase("lexicon join", nrow(suppressWarnings(suppressMessages(as.data.frame(read_flextext(demo_flex), level = "mb", lexicon = read_lift(demo_lift))))),
        value = 9L),
  sweep_call(quote(as.data.frame(read_flextext(demo_flex), level = "mb", lexicon = NULL)), 3, "as.data.frame()")
)

test_that("the XML readers survive bad input", {
  for (tab in list(cases_read_flextext, cases_read_lift, cases_read_eaf, cases_flex_functions, cases_eaf_cldf_functions)) check_hardening_table(tab)
})
