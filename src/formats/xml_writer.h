// What the writers of XML formats share with their readers: a cursor that
// follows the reader's document walk through a document's bytes and tells
// where each element's tags lie, and the one XML writer (_xml_write): a stream
// of events (element starts and ends, texts, layout) written with every
// name checked, every text and attribute value escaped and every element
// closed, into a new document or into the places of a source's bytes it
// replaces.  Covered by tests/testthat/test-xml.R, test-flextext.R,
// test-eaf.R, fuzz/fuzz_write_flextext.cpp and fuzz/fuzz_write_eaf.cpp.
#ifndef CORVANE_XML_WRITER_H
#define CORVANE_XML_WRITER_H
#include <cstddef>

#include <R.h>
#include <Rinternals.h>

namespace corvane {
namespace xml {

// Whether the document's bytes are UTF-8 (no UTF-16 or UTF-32 mark or
// pattern, no encoding declared other than UTF-8 or ASCII): only then do
// the offsets of the cursor below stand for the characters read.
bool source_is_utf8(const unsigned char *p, size_t n);

// A cursor through a well-formed document's bytes, moved by the reader's
// walk: source_start() at every element start (an empty element's end
// follows at once), source_end() at every end.  Offsets are 0-based.
// Once the bytes disagree with the walk (which a well-formed document
// never does) `ok` turns false and stays so.
struct source_cursor {
  const unsigned char *p;
  size_t n, at;
  bool ok;
  bool empty_open;  // the element started last was empty: its end is its "/>"
  long empty_at;    // where that "/>" lies
};
void source_init(source_cursor *c, const unsigned char *p, size_t n, bool ok);
// The start tag of the element the walk has just met: the offset of its
// '<' (`tag`); with `want_close` or `empty` (the reader says the element is
// "<x/>") also of its closing '>' (`close`, else -1).  False (and `ok`
// false) when the bytes hold none.  Since no '<' lies inside an attribute
// value, the rest of a tag need not be read to find the next one.
bool source_start(source_cursor *c, bool want_close, bool empty, long *tag, long *close);
// The end of the element the walk has just left: the offset of the '<' of
// its end tag, or of the '/' of an empty element's "/>"; -1 when unknown.
long source_end(source_cursor *c);

}  // namespace xml
}  // namespace corvane

// _xml_write(source, from, to, events, attrs): `source` (a raw vector,
// raw(0) for a new document) with the byte ranges from[i]..to[i] (1-based,
// ascending, disjoint; to = from - 1 inserts before byte from) replaced by
// fragment i of the events; every byte outside the ranges is the source's.
// `events` is list(fragment, kind, name, value), in fragment order, and
// may name three settings after these columns: `ascii` (TRUE: characters
// outside ASCII in texts and attribute values written as character
// references, for a source in another encoding), and, for a new document
// written piece by piece, `open_before` and `open_after` (the names of the
// elements open before the piece's first event and after its last,
// outermost first), so that the pieces are checked as one document.
// `attrs` is list(event, name, value), the attributes of start events, in
// event order.  Kinds: 1 start (name), 2 end (of the innermost open
// element), 3 text (value, escaped), 4 layout (value: blanks, tabs and line
// breaks only; a start's or an end's value, where not NA, is layout written
// before its tag), 5 reopen (name: the start tag in the source whose "/>" the
// fragment replaces, given content), 6 the XML declaration (first of a new
// document; value NA or "utf-8" spells the encoding so, "UTF-8" so).  A
// start followed at once by its end (without layout) is written "<name/>".  Every fragment
// closes what it opens; a new document has one root element.  Names are
// checked as XML names; texts and values must be UTF-8 holding only
// characters XML 1.0 allows, else an error naming the event.  Returns the
// raw vector written.
extern "C" SEXP _xml_write(SEXP source, SEXP from, SEXP to, SEXP events, SEXP attrs);

#endif
