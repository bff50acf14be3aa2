// The streaming XML reader under the readers of other formats: libxml2's
// reader interface with safe options (no entity substitution, no DTD loaded,
// no network, no XInclude), a nesting depth limit, a document type
// declaration refused, and the first parser error kept with its line and
// column.  The bytes reach libxml2 through a callback of ours: a file is
// opened only when it is a regular file (without blocking), and every chunk
// is scanned before libxml2 sees it, so that a start tag with more
// attributes or bytes than the limits below is refused before libxml2
// parses it (its check for repeated attributes compares each attribute
// with all before it, up to 2.12 at least).  A failure is put in the
// user's terms: a file that is not XML says what it seems to be, one cut
// short says so, and one of another format read by the wrong reader names
// the reader to use.  Everything libxml2 allocates and the file are
// released on every way out, including an R error or an interrupt while a
// builder runs (run_reader()).
// Covered by tests/testthat/test-xml.R and fuzz/fuzz_read_flextext.cpp.
#ifndef CORVANE_XML_READER_H
#define CORVANE_XML_READER_H
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <R.h>
#include <Rinternals.h>
#include <libxml/xmlreader.h>

#include <corvane.h>

namespace corvane {
namespace xml {

// Deeper nesting than any of the formats read has is refused.
constexpr int kMaxDepth = 100;
// The most attributes one start tag may have, and the most bytes from its
// "<" to its ">" (documented in ?corvane_input, R/xml.R).
constexpr int kMaxAttributes = 1000;
constexpr long long kMaxTagBytes = 1LL << 20;

// The elements the scan keeps track of as open (the innermost ones past
// this depth are counted only).
constexpr int kScanStack = 128;

// The scan of the bytes on their way to libxml2: where the current markup
// is, the start tag being read, and the elements open (to tell a file cut
// short from one that goes on after its root element).
struct tag_scan {
  unsigned char state;
  unsigned char quote;  // the quote an attribute value is in
  int run;              // "-", "]" or "?" just seen (ends of comments ...)
  long long start;      // offset of the current tag's "<"
  long long bytes;      // of the current start tag so far
  int attrs;
  int name_len;
  bool naming;
  char name[40];        // the tag's name (its first bytes)
  char first[40];       // the first start tag's name (the root's, in XML)
  bool slash;           // the last byte of the tag so far was "/"
  int depth;            // elements open
  bool root_closed;     // the first element has ended
  long long open_at[kScanStack];  // where the open elements begin
  char open_name[kScanStack][40];
};

// Where libxml2's bytes come from: a file (`fd`) read ahead in `buf`, or a
// raw vector's bytes (`mem`).
struct xml_input {
  int fd;
  const unsigned char *mem;
  long long size;        // of `mem`
  long long offset;      // bytes handed to libxml2 so far
  unsigned char *buf;
  size_t cap, have, at;
  bool eof;              // the source has nothing more
  tag_scan scan;
  int refused;           // 0, or why the scan refused a tag (1 attributes, 2 bytes)
  long long refused_at;  // the refused tag's offset
  char refused_name[40];
  unsigned char head[512];  // the first bytes, to say what a file is
  size_t head_n;
  const char *why;       // a read error
};

struct xml_reader {
  xmlTextReaderPtr r;
  bool failed;       // the first problem is in message/line/column
  bool from_parser;  // the problem is libxml2's (not a builder's)
  int code;          // libxml2's error code, 0 for none
  int line, column;  // 1-based; 0 when unknown
  char message[1024];
  long nodes;        // nodes read so far (for the interrupt check)
  const char *fn;    // the entry point (for naming another reader)
  char root[64];     // the root element's name, once seen
  xml_input in;
};

// Opens `source`: a raw vector of the file's bytes, or a character vector
// whose first element is a file path (a regular file).  On failure
// `x->failed` is set.  Allocates the read-ahead buffer with R_alloc: call
// it before anything a failed allocation could leave open.
void open_reader(xml_reader *x, SEXP source);
// The next node: 1 read, 0 end of the document, -1 a problem (set in `x`).
int next_node(xml_reader *x);
// Records a problem at the reader's current position (the first one wins).
void fail_here(xml_reader *x, const char *message);
void close_reader(xml_reader *x);

// Runs `body(data)` with the reader open; whatever way it ends (a value, an
// R error, an interrupt) the reader is closed.  A problem recorded in `x`
// ends the call with an R error "<fn>(): line %d, column %d: %s" (without the
// place when the parser gives none) after the reader
// is closed.  The caller opens the reader first; the protect entries the
// body leaves (its result's among them) are the caller's to release.
SEXP run_reader(const char *fn, xml_reader *x, SEXP (*body)(void *), void *data);

// The element's or attribute's name and value as the reader holds them
// (owned by the reader; valid until the next node).
inline const char *node_name(xml_reader *x) {
  return reinterpret_cast<const char *>(xmlTextReaderConstLocalName(x->r));
}
inline const char *node_value(xml_reader *x) {
  return reinterpret_cast<const char *>(xmlTextReaderConstValue(x->r));
}
// Line of the current node (1-based; 0 when unknown).
int node_line(xml_reader *x);
// The value of attribute `name` of the current element (owned by the
// reader until the next node), or null.
const char *attribute(xml_reader *x, const char *name);
// A copy in transient memory (null stays null), for a value that must
// outlive the reader's next move.
const char *copy_text(const char *s);

// Appending to the builders' growable columns: a number; a string, NA for
// null (NUL-terminated, or `n` bytes), read as UTF-8.
void push_int(dyn_vector *v, int value);
void push_str(dyn_vector *v, const char *s);
void push_text(dyn_vector *v, const char *s, size_t n);

// A growable byte buffer in transient memory (old blocks are left to R).
struct text_buffer {
  char *data;
  size_t size, capacity;
};
void buffer_init(text_buffer *b);
void buffer_add(text_buffer *b, const char *s, size_t n);

// The columns a builder fills, one growable vector each (one protect entry
// each, from columns_init() on), and the named list they end as.
struct xml_columns {
  int count;
  const char *const *names;
  dyn_vector *col;
};
void columns_init(xml_columns *c, int count, const char *const *names, const int *types);
// The list of the columns, clipped and named, with `extra` slots after them
// for set_element() (one protect entry, the list's).
SEXP columns_result(xml_columns *c, int extra);
void set_element(SEXP list, int at, const char *name, SEXP value);

// The one document walk under every builder: the nodes in document order,
// an interrupt check every 65536 nodes, start() for every element (and
// end() right after it for an empty one), end() for every end tag, and the
// character data (text, CDATA, white space) appended to the buffer that
// text() names, while it names one.  With `root` set, a document whose root
// element has another name ends with `not_root`, and one without elements
// with "the document holds no element".  After the last node finish()
// returns the result; a builder that finds a problem records it with
// fail_here() (and finish() is not called).
struct xml_builder {
  const char *root;
  const char *not_root;
  void *state;
  void (*start)(void *state, int depth);
  void (*end)(void *state, int depth);
  text_buffer *(*text)(void *state);
  SEXP (*finish)(void *state);
};

// The argument check of every entry point: a raw vector of the file's
// bytes or one file path, else an R error naming `fn`.  Call it before any
// scratch state exists.
void check_source(const char *fn, SEXP source);
// Reads `source` with `x` (the reader the builder's state points at):
// opens it, walks it with `b` and closes it on every way out; a problem
// ends the call with an R error as run_reader() raises it.  The protect
// entries finish() leaves are the caller's to release.
SEXP read_document(const char *fn, SEXP source, xml_reader *x, xml_builder *b);

// Strings seen many times (item types, languages) numbered once: code 1 for
// the first distinct string; the strings in `strings` (one protect entry).
struct intern_slot {
  uint64_t hash;     // compared before the key itself
  const char *key;   // null: a free slot
  int code;
};
struct interner {
  intern_slot *slot;
  const char **by_code;  // the keys by code (index 0 unused)
  size_t slots, used, room;
  SEXP strings;  // STRSXP, grown as needed
};
void interner_init(interner *t);
// An interner that keeps no R strings (no protect entry): for keys that
// only need numbers, their texts read back with interned_key().
void interner_init_bare(interner *t);
inline const char *interned_key(const interner *t, int code) { return t->by_code[code]; }
int intern(interner *t, const char *s);
SEXP interner_strings(interner *t);  // the strings, clipped (takes over the entry)
// Whether `code` is the code of `s` (a cheap check of a guess).
inline bool interned_as(const interner *t, int code, const char *s) {
  return code >= 1 && static_cast<size_t>(code) <= t->used && strcmp(t->by_code[code], s) == 0;
}

}  // namespace xml
}  // namespace corvane
#endif
