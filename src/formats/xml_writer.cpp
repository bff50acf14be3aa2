// The writers' side of the XML formats: the cursor
// that finds each element's tags in them while the reader walks the
// document, and the event writer _xml_write.  See xml_writer.h.
// Covered by tests/testthat/test-xml.R, test-flextext.R and
// fuzz/fuzz_write_flextext.cpp.
#include "formats/xml_writer.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include <R_ext/Utils.h>

#include "foundation/utf8.h"

namespace corvane {
namespace xml {

// Decides from the first bytes alone whether offsets and replaced parts can be handled as UTF-8: a
// byte order mark, a zero byte, then the encoding in the declaration. The rest of the bytes are
// not validated here. An input without a declaration counts as UTF-8, the default of XML.
bool source_is_utf8(const unsigned char *p, size_t n) {
  if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) return false;
  // A zero among the first two bytes means units of 16 or 32 bits without a byte order mark: "<"
  // in UTF-16 is 3C 00 or 00 3C.
  if (n >= 1 && p[0] == 0) return false;
  if (n >= 2 && p[1] == 0) return false;
  size_t i = 0;
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) i = 3;
  if (n - i < 5 || memcmp(p + i, "<?xml", 5) != 0) return true;
  // the declaration, up to its "?>"
  size_t end = i + 5;
  while (end + 1 < n && end < i + 1024 && !(p[end] == '?' && p[end + 1] == '>')) ++end;
  // A declaration that does not end within 1024 bytes, or at all, is refused rather than guessed
  // at.
  if (end + 1 >= n || end >= i + 1024) return false;
  for (size_t k = i + 5; k + 8 <= end; ++k) {
    if (memcmp(p + k, "encoding", 8) != 0) continue;
    // Blanks are allowed on both sides of "=", so encoding = 'UTF-8' is read like
    // encoding="UTF-8".
    size_t v = k + 8;
    while (v < end && (p[v] == ' ' || p[v] == '\t' || p[v] == '\r' || p[v] == '\n')) ++v;
    if (v >= end || p[v] != '=') return false;
    ++v;
    while (v < end && (p[v] == ' ' || p[v] == '\t' || p[v] == '\r' || p[v] == '\n')) ++v;
    if (v >= end || (p[v] != '"' && p[v] != '\'')) return false;
    unsigned char q = p[v++];
    size_t s = v;
    while (v < end && p[v] != q) ++v;
    char name[16];
    size_t len = v - s;
    // Up to 15 characters and the closing zero fit in name. The longest name accepted below has 8,
    // so refusing a longer one loses nothing.
    if (len == 0 || len >= sizeof name) return false;
    for (size_t j = 0; j < len; ++j) name[j] = static_cast<char>(tolower(p[s + j]));
    name[len] = '\0';
    // ASCII is accepted because every ASCII file is UTF-8 byte for byte.
    return strcmp(name, "utf-8") == 0 || strcmp(name, "utf8") == 0 || strcmp(name, "us-ascii") == 0 ||
           strcmp(name, "ascii") == 0;
  }
  // A declaration that gives no encoding leaves the default, UTF-8.
  return true;
}

// ---- the cursor ------------------------------------------------------------------

namespace {

// The first offset >= at where `what` (of length k) begins, or n.
size_t find(const unsigned char *p, size_t n, size_t at, const char *what, size_t k) {
  while (at + k <= n) {
    // Only offsets where k bytes still fit are searched, so the memcmp stays in bounds: with n =
    // 10, at = 0 and k = 3, the 8 offsets 0 to 7.
    const void *hit = memchr(p + at, what[0], n - at - k + 1);
    if (!hit) return n;
    size_t q = static_cast<size_t>(static_cast<const unsigned char *>(hit) - p);
    if (memcmp(p + q, what, k) == 0) return q;
    at = q + 1;
  }
  return n;
}

// The next tag from the cursor on, past comments, processing instructions,
// CDATA sections and text: the offset of its '<', or n.
size_t next_tag(source_cursor *c) {
  const unsigned char *p = c->p;
  size_t n = c->n;
  while (c->at < n) {
    const void *hit = memchr(p + c->at, '<', n - c->at);
    if (!hit) return n;
    size_t q = static_cast<size_t>(static_cast<const unsigned char *>(hit) - p);
    if (q + 1 >= n) return n;
    unsigned char k = p[q + 1];
    size_t skip;
    if (k == '?') {
      // The search starts after "<?", so that the "?" of the opening cannot also serve as the "?"
      // of the closing "?>".
      skip = find(p, n, q + 2, "?>", 2);
      if (skip >= n) return n;
      c->at = skip + 2;
    } else if (k == '!') {
      if (q + 4 <= n && memcmp(p + q, "<!--", 4) == 0) {
        skip = find(p, n, q + 4, "-->", 3);
        if (skip >= n) return n;
        c->at = skip + 3;
      } else if (q + 9 <= n && memcmp(p + q, "<![CDATA[", 9) == 0) {
        skip = find(p, n, q + 9, "]]>", 3);
        if (skip >= n) return n;
        c->at = skip + 3;
      } else {
        return n;  // a declaration: none lies inside the document's elements
      }
    } else {
      return q;
    }
  }
  return n;
}

}  // namespace

// The cursor then has to be driven in document order, one source_start and one source_end per
// element, because it only moves forward. Once ok is false it stays false, and later calls fail
// without reading the source.
void source_init(source_cursor *c, const unsigned char *p, size_t n, bool ok) {
  c->p = p;
  c->n = n;
  c->at = 0;
  c->ok = ok && p != nullptr;
  c->empty_open = false;
  c->empty_at = -1;
}

// Finds the next start tag; *tag gets the offset of its "<" and *close that of its ">", or -1
// where not looked for. For "<a/>" at offset 0 with empty true, tag is 0, close is 3, empty_at is
// 2 and the cursor goes to 4. Meeting an end tag instead means that reader and cursor disagree,
// and the cursor is given up.
bool source_start(source_cursor *c, bool want_close, bool empty, long *tag, long *close) {
  *tag = *close = -1;
  if (!c->ok) return false;
  c->empty_open = false;
  size_t q = next_tag(c);
  if (q >= c->n || c->p[q + 1] == '/') {
    c->ok = false;
    return false;
  }
  *tag = static_cast<long>(q);
  c->at = q + 1;
  // Without a need for the tag's end the cursor stops just after "<". The next search looks for
  // "<" only, which a well-formed attribute value cannot hold, so the rest of the tag is passed
  // over like text.
  if (!want_close && !empty) return true;
  // the tag's end: the first '>' outside quoted attribute values (a quoted
  // value ends at the next quote of its kind)
  const unsigned char *p = c->p;
  size_t i = q + 1;
  while (i < c->n) {
    unsigned char b = p[i];
    if (b == '>') break;
    // A ">" inside quotes belongs to the value: in <a b="x>y"> the tag ends at the second ">". The
    // jump goes to just after the closing quote.
    if (b == '"' || b == '\'') {
      const void *end = memchr(p + i + 1, b, c->n - i - 1);
      if (!end) {
        i = c->n;
        break;
      }
      i = static_cast<size_t>(static_cast<const unsigned char *>(end) - p) + 1;
    } else {
      ++i;
    }
  }
  // The byte before ">" tells an empty element from an open one, and it has to agree with what the
  // caller says. In <a b="x/"> that byte is the quote, so the slash in the value does not mislead.
  if (i >= c->n || i > static_cast<size_t>(LONG_MAX) || (p[i - 1] == '/') != empty) {
    c->ok = false;
    return false;
  }
  *close = static_cast<long>(i);
  c->at = i + 1;
  if (empty) {
    // An empty element has no end tag to search for, so the next source_end answers from this note
    // and leaves the cursor where it is.
    c->empty_open = true;
    c->empty_at = static_cast<long>(i - 1);
  }
  return true;
}

// Gives the offset where content can be added before the element ends: the "<" of its end tag or,
// for an empty element, the "/" of "/>". For "<a/>" at offset 0 that is 2, which as a range for
// _xml_write is from 3 to 4, the two bytes an E_REOPEN event must replace.
long source_end(source_cursor *c) {
  if (!c->ok) return -1;
  if (c->empty_open) {
    c->empty_open = false;
    return c->empty_at;
  }
  size_t q = next_tag(c);
  if (q >= c->n || c->p[q + 1] != '/') {
    c->ok = false;
    return -1;
  }
  c->at = q + 2;
  return static_cast<long>(q);
}

}  // namespace xml
}  // namespace corvane

// ---- the event writer ----------------------------------------------------------

namespace {

// These numbers are the values of the kind column handed in from R, so they cannot be renumbered
// here alone. An E_REOPEN event turns the "/>" of an element in the source into ">" so that the
// same fragment can fill and close it.
enum event_kind { E_START = 1, E_END = 2, E_TEXT = 3, E_SPACE = 4, E_REOPEN = 5, E_DECL = 6 };

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
constexpr int kNamesSeen = 8;
const char kDeclarationUpper[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The state shared by both passes of run(). It is allocated with R_alloc and filled by hand, so it
// must stay plain data: no constructor or destructor runs for it.
struct writer {
  // input
  const unsigned char *src;
  size_t n_src;
  R_xlen_t F, E, A;
  // 1-based ranges with both ends included; to = from - 1 is an empty range, which inserts before
  // byte from.
  const int *from, *to;
  const int *frag, *kind, *attr_event;
  SEXP name, value, attr_name, attr_value;
  bool ascii;              // characters outside ASCII as references
  // a new document's piece: the elements open before and after it
  SEXP open_before, open_after;
  // the names checked last (CHARSXPs: R keeps one of each string)
  SEXP seen[kNamesSeen];
  int next_seen;
  // the layouts checked last
  SEXP layouts_seen[kNamesSeen];
  int next_layout;
  // output: counted on the first pass, written on the second
  unsigned char *out;
  // Both the count and the place of the next byte written, so it must be set to 0 before each
  // pass.
  size_t size;
  // open elements
  const char **stack;
  char *message;
};

constexpr size_t kMessage = 512;

// Stops the call; the message is composed in transient memory first.
[[noreturn]] void fail(writer *w, R_xlen_t event, const char *what, const char *detail) {
  snprintf(w->message, kMessage, "event %lld: %s%s", static_cast<long long>(event + 1), what, detail ? detail : "");
  Rf_error("_xml_write(): %s", w->message);
}

// Every byte of the output goes through here, which is what makes the counting pass and the
// writing pass agree on the size.
void put(writer *w, const void *s, size_t k) {
  if (w->out) memcpy(w->out + w->size, s, k);
  w->size += k;
}

void put_str(writer *w, const char *s) { put(w, s, strlen(s)); }

// A string of the event tables as UTF-8 bytes (translated when marked
// otherwise), or null for NA.
const char *utf8_of(writer *w, SEXP s, R_xlen_t event, const char *what) {
  if (s == NA_STRING) return nullptr;
  cetype_t ce = Rf_getCharCE(s);
  // Refused here, before the translation, so that the message can name the event.
  if (ce == CE_BYTES) fail(w, event, what, " is marked as bytes, not text");
  if (ce == CE_UTF8) return CHAR(s);
  // ASCII and UTF-8 strings come back as they are
  return Rf_translateCharUTF8(s);
}

// XML 1.0 characters: valid UTF-8 without the C0 controls other than tab
// and the line breaks, and without U+FFFE and U+FFFF.
void check_chars(writer *w, const char *s, R_xlen_t event, const char *what) {
  if (w->out) return;  // (checked on the first pass, which stops on a fault)
  size_t n = strlen(s);
  if (!corvane::valid_utf8(s, n)) fail(w, event, what, " is not valid UTF-8");
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  for (size_t i = 0; i < n; ++i) {
    unsigned char b = p[i];
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
      char d[64];
      snprintf(d, sizeof d, " holds the control character U+%04X, which XML 1.0 cannot hold", b);
      fail(w, event, what, d);
    }
    // U+FFFE is EF BF BE and U+FFFF is EF BF BF. In valid UTF-8 the byte EF occurs only as the
    // first of three, so the comparison cannot match in the middle of another character.
    if (b == 0xEF && i + 2 < n && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF)) {
      fail(w, event, what, p[i + 2] == 0xBE ? " holds U+FFFE, which XML 1.0 cannot hold" : " holds U+FFFF, which XML 1.0 cannot hold");
    }
  }
}

// Bytes from 0x80 on count as name characters, so a multi-byte character passes byte by byte in
// any position. checked_name() runs check_chars() first, which makes sure that such bytes form
// valid UTF-8.
bool name_start(unsigned char b) { return isalpha(b) || b == '_' || b == ':' || b >= 0x80; }
bool name_char(unsigned char b) { return name_start(b) || isdigit(b) || b == '-' || b == '.'; }

// Returns the name as UTF-8, which run() may keep on its stack: the bytes belong to the string
// itself or to R's transient memory, and both last until the call ends.
const char *checked_name(writer *w, SEXP s, R_xlen_t event, const char *what) {
  const char *v = utf8_of(w, s, event, what);
  if (!v || !*v) fail(w, event, what, " is missing");
  // names repeat: one checked already (on this pass or the first) passes
  if (w->out) return v;
  for (int i = 0; i < kNamesSeen; ++i)
    if (w->seen[i] == s) return v;
  check_chars(w, v, event, what);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(v);
  if (!name_start(p[0])) fail(w, event, what, " is not an XML name");
  for (size_t i = 1; p[i]; ++i)
    if (!name_char(p[i])) fail(w, event, what, " is not an XML name");
  // Inside a name a character reference is not allowed, so unlike texts and values a name cannot
  // be written in ASCII by escaping.
  if (w->ascii) {
    for (size_t i = 0; p[i]; ++i)
      if (p[i] >= 0x80) fail(w, event, what, " is not ASCII, which a document in another encoding needs");
  }
  // Reached only when every check has passed, since fail() does not return; the oldest of the
  // eight entries gives way.
  w->seen[w->next_seen] = s;
  w->next_seen = (w->next_seen + 1) % kNamesSeen;
  return v;
}

// The character reference of the UTF-8 sequence at s (valid, as checked
// before), its length in *len.
void put_reference(writer *w, const unsigned char *s, size_t *len) {
  // The first byte gives the length and the top bits, each later byte six more. For "é", C3 A9:
  // 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 is 0xE9, written as "&#xE9;".
  unsigned char b = s[0];
  size_t k = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  unsigned long c = b & (k == 2 ? 0x1F : k == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < k; ++i) c = (c << 6) | (s[i] & 0x3F);
  char buf[16];
  snprintf(buf, sizeof buf, "&#x%lX;", c);
  put_str(w, buf);
  *len = k;
}

// The bytes a text (bit 1) or an attribute value (bit 2) cannot hold as
// they are, or that a document in another encoding cannot (bit 4); the
// string's end (0) stops every scan.
struct escape_table {
  unsigned char stop[256];
  escape_table() {
    for (int i = 0; i < 256; ++i) stop[i] = i >= 0x80 ? 4 : 0;
    // All three bits, so the scan in put_escaped() stops at the end of the string whatever its
    // mask is.
    stop[0] = 7;
    // ">" is escaped too, so that a text can never hold "]]>", which XML forbids there.
    stop[static_cast<unsigned char>('&')] = stop[static_cast<unsigned char>('<')] = stop[static_cast<unsigned char>('>')] = 3;
    // A parser turns a bare carriage return into a line feed; only the reference brings it back
    // unchanged.
    stop[static_cast<unsigned char>('\r')] = 3;
    // A quote would end the value, and a parser reads a bare tab or line feed in a value as a
    // blank. In a text all three are kept as they are.
    stop[static_cast<unsigned char>('"')] = stop[static_cast<unsigned char>('\t')] = stop[static_cast<unsigned char>('\n')] = 2;
  }
};
const escape_table kEscape;

// A text (`attribute` false) or an attribute value, escaped.
void put_escaped(writer *w, const char *s, bool attribute) {
  const char *run = s;
  // A text gives mask 1 and a value 2, and 4 is added when characters outside ASCII become
  // references: a value in such a document has mask 6.
  const unsigned char mask = static_cast<unsigned char>((attribute ? 2 : 1) | (w->ascii ? 4 : 0));
  for (const char *c = s;; ++c) {
    // the bytes written as they are, in one copy
    while (!(kEscape.stop[static_cast<unsigned char>(*c)] & mask)) ++c;
    const char *rep = nullptr;
    switch (*c) {
      case '\0': break;
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '\r': rep = "&#13;"; break;
      case '"': rep = attribute ? "&quot;" : nullptr; break;
      case '\t': rep = attribute ? "&#9;" : nullptr; break;
      case '\n': rep = attribute ? "&#10;" : nullptr; break;
      default: break;
    }
    if (*c == '\0') {
      put(w, run, static_cast<size_t>(c - run));
      return;
    }
    if (w->ascii && static_cast<unsigned char>(*c) >= 0x80) {
      put(w, run, static_cast<size_t>(c - run));
      size_t k = 1;
      put_reference(w, reinterpret_cast<const unsigned char *>(c), &k);
      // Moves to the last byte of the sequence; the loop's own step then goes to the next
      // character.
      c += k - 1;
      run = c + 1;
      continue;
    }
    if (rep) {
      put(w, run, static_cast<size_t>(c - run));
      put_str(w, rep);
      run = c + 1;
    }
  }
}

// Whether the source's bytes [from, to) hold an element's tag (comments,
// CDATA sections and processing instructions are part of a text).
bool holds_tags(const unsigned char *p, size_t from, size_t to) {
  size_t at = from;
  while (at < to) {
    const void *hit = memchr(p + at, '<', to - at);
    if (!hit) return false;
    size_t q = static_cast<size_t>(static_cast<const unsigned char *>(hit) - p);
    // A "<" as the last byte of the range means that the range cuts through some markup.
    if (q + 1 >= to) return true;
    const char *end = nullptr;
    size_t skip = 0;
    if (p[q + 1] == '?') {
      end = "?>";
      skip = 2;
    } else if (to - q >= 4 && memcmp(p + q, "<!--", 4) == 0) {
      end = "-->";
      skip = 4;
    } else if (to - q >= 9 && memcmp(p + q, "<![CDATA[", 9) == 0) {
      end = "]]>";
      skip = 9;
    } else {
      return true;
    }
    size_t k = strlen(end), i = q + skip;
    while (i + k <= to && memcmp(p + i, end, k) != 0) ++i;
    // The comment, section or instruction does not end inside the range, so replacing the range
    // would leave its tail behind.
    if (i + k > to) return true;
    at = i + k;
  }
  return false;
}

void copy_source(writer *w, size_t from, size_t to) {
  if (to > from) put(w, w->src + from, to - from);
}

// A new document's piece ends with the elements open that it says.
void check_open_after(writer *w, R_xlen_t e, int depth) {
  R_xlen_t keep = XLENGTH(w->open_after);
  bool same = depth == keep;
  for (R_xlen_t i = 0; same && i < keep; ++i) same = strcmp(w->stack[i], CHAR(STRING_ELT(w->open_after, i))) == 0;
  if (same) return;
  char d[160];
  if (depth > keep || (depth == keep && depth > 0)) {
    snprintf(d, sizeof d, " leaves the element <%.100s> open%s", w->stack[depth - 1], depth == keep ? " where another was to be" : "");
    fail(w, e, "the fragment", d);
  }
  fail(w, e, "the fragment", " closes elements it was to leave open");
}

// The layout of event e (its value: blanks, tabs and line breaks only);
// with `optional` an NA value writes none.
void put_layout(writer *w, R_xlen_t e, bool optional) {
  SEXP s = STRING_ELT(w->value, e);
  if (s == NA_STRING && optional) return;
  const char *v = utf8_of(w, s, e, "a layout text");
  if (!v) fail(w, e, "a layout text", " is NA");
  // layouts repeat: one checked already (on this pass) is written as it is
  for (int i = 0; i < kNamesSeen; ++i) {
    if (w->layouts_seen[i] == s) {
      // LENGTH(s) is the length of v only because the ring holds nothing but strings that needed
      // no translation.
      put(w, v, static_cast<size_t>(LENGTH(s)));
      return;
    }
  }
  for (const char *c = v; *c; ++c)
    if (*c != ' ' && *c != '\t' && *c != '\r' && *c != '\n') fail(w, e, "a layout text", " holds more than blanks and line breaks");
  // A translated string lives at another address and may have another length than s, so it is not
  // remembered.
  if (v == CHAR(s)) {
    w->layouts_seen[w->next_layout] = s;
    w->next_layout = (w->next_layout + 1) % kNamesSeen;
  }
  put_str(w, v);
}

// One pass over the events: counting (w->out null) or writing.
void run(writer *w) {
  bool fresh = w->n_src == 0;
  R_xlen_t e = 0, a = 0;
  size_t at = 0;  // the next source byte to copy
  R_xlen_t n_before = XLENGTH(w->open_before);
  // a piece inside the root (or closing it) has its root open before it
  int roots = n_before > 0 ? 1 : 0;
  // Counts over all fragments, so that many small ones still let the user interrupt.
  long countdown = 65536;
  for (R_xlen_t f = 0; f < w->F; ++f) {
    // From 1-based and inclusive to 0-based and half-open: from 5, to 7 gives lo 4 and hi 7, three
    // bytes replaced; from 5, to 4 gives lo = hi = 4, an insertion. A new document has from 1, to
    // 0, so both are 0.
    size_t lo = static_cast<size_t>(w->from[f]) - 1, hi = static_cast<size_t>(w->to[f]);
    copy_source(w, at, lo);
    at = hi;
    int depth = 0;
    // Refilled for each fragment. Only a new document's piece has names here, and its end events
    // may close them as if it had opened them itself.
    for (R_xlen_t i = 0; i < n_before; ++i) w->stack[depth++] = CHAR(STRING_ELT(w->open_before, i));
    R_xlen_t first = e;
    // a text in place of a range of the source replaces a text there, never
    // elements (counted once, on the first pass)
    if (!w->out && !fresh && hi > lo && e < w->E && w->frag[e] == f + 1 && w->kind[e] == E_TEXT &&
        holds_tags(w->src, lo, hi)) {
      fail(w, e, "a text", " would replace elements of the source (its range holds tags, not a text alone)");
    }
    for (; e < w->E && w->frag[e] == f + 1; ++e) {
      if (--countdown == 0) {
        countdown = 65536;
        R_CheckUserInterrupt();
      }
      int k = w->kind[e];
      // a stands at the first attribute not yet used, so an attribute that names this event would
      // never be written.
      if (k != E_START && a < w->A && w->attr_event[a] == e + 1) fail(w, e, "attributes", " belong to an event that is no start");
      switch (k) {
        case E_START: {
          const char *nm = checked_name(w, STRING_ELT(w->name, e), e, "the element name");
          // Depth 0 is reached again once the root is closed, also a root taken from open_before,
          // which roots already counts as 1.
          if (fresh && depth == 0 && ++roots > 1) fail(w, e, "a second root element", nullptr);
          put_layout(w, e, true);
          put_str(w, "<");
          put_str(w, nm);
          for (; a < w->A && w->attr_event[a] == e + 1; ++a) {
            const char *an = checked_name(w, STRING_ELT(w->attr_name, a), e, "an attribute name");
            const char *av = utf8_of(w, STRING_ELT(w->attr_value, a), e, "an attribute value");
            if (!av) fail(w, e, "an attribute value", " is NA");
            check_chars(w, av, e, "an attribute value");
            put_str(w, " ");
            put_str(w, an);
            put_str(w, "=\"");
            put_escaped(w, av, true);
            put_str(w, "\"");
          }
          // The loop above has used up this event's attributes, so one still at or before it names
          // an earlier event.
          if (a < w->A && w->attr_event[a] <= e + 1) fail(w, e, "attributes", " are not in event order");
          // A start followed at once by its end is written as one empty element, and both events
          // are consumed. The end's value must be NA: with a line break as its layout the result
          // is a start tag, the line break and an end tag.
          if (e + 1 < w->E && w->frag[e + 1] == f + 1 && w->kind[e + 1] == E_END && STRING_ELT(w->value, e + 1) == NA_STRING) {
            put_str(w, "/>");
            ++e;
          } else {
            put_str(w, ">");
            w->stack[depth++] = nm;
          }
          break;
        }
        case E_END:
          // In a source's fragment this also stops an end event from closing an element that was
          // opened outside the fragment.
          if (depth == 0) fail(w, e, "an end", " with no element open in its fragment");
          put_layout(w, e, true);
          put_str(w, "</");
          put_str(w, w->stack[--depth]);
          put_str(w, ">");
          break;
        case E_TEXT: {
          const char *v = utf8_of(w, STRING_ELT(w->value, e), e, "a text");
          if (!v) fail(w, e, "a text", " is NA");
          // This holds for blanks as well: layout around the root has to come as E_SPACE events.
          if (fresh && depth == 0) fail(w, e, "a text", " outside the root element");
          check_chars(w, v, e, "a text");
          put_escaped(w, v, false);
          break;
        }
        case E_SPACE:
          put_layout(w, e, false);
          break;
        case E_REOPEN: {
          // It must be the fragment's first event, since anything written earlier would land
          // inside the unfinished start tag.
          if (e != first || fresh || hi - lo != 2 || w->src[lo] != '/' || w->src[lo + 1] != '>') {
            fail(w, e, "a reopening", " that does not replace the \"/>\" of an empty element in the source");
          }
          // The name is not compared with the source, so the caller has to give that of the
          // element reopened; the end tag is written from it. With the "/>" of <a b="1"/> replaced
          // by a reopening of a, the text x and an end, the result is <a b="1">x</a>.
          const char *nm = checked_name(w, STRING_ELT(w->name, e), e, "the element name");
          put_str(w, ">");
          w->stack[depth++] = nm;
          break;
        }
        case E_DECL: {
          if (!fresh || e != 0 || n_before > 0) fail(w, e, "the XML declaration", " is not the first event of a new document");
          SEXP enc = STRING_ELT(w->value, e);
          // Only these two spellings are taken, and the declaration repeats the one given; NA
          // gives the lower-case one.
          if (enc != NA_STRING && strcmp(CHAR(enc), "utf-8") != 0 && strcmp(CHAR(enc), "UTF-8") != 0) {
            fail(w, e, "the XML declaration", " names an encoding other than UTF-8");
          }
          put_str(w, enc != NA_STRING && strcmp(CHAR(enc), "UTF-8") == 0 ? kDeclarationUpper : kDeclaration);
          break;
        }
        default:
          fail(w, e, "an unknown kind of event", nullptr);
      }
    }
    if (fresh) {
      check_open_after(w, e > 0 ? e - 1 : 0, depth);
    } else if (depth > 0) {
      // A fragment of a source must be balanced in itself, because the bytes copied after it
      // continue at the level where it began. An open element implies at least one event, so e - 1
      // is a valid index.
      fail(w, e - 1, "the fragment", " leaves an element open");
    }
  }
  if (e < w->E) fail(w, e, "the event", "'s fragment is out of order or out of range");
  if (a < w->A) fail(w, w->attr_event[a] - 1, "attributes", " are out of order or belong to no start event");
  // A piece with open_before passes without a start event of its own, as its root is already
  // counted.
  if (fresh && roots != 1) fail(w, w->E ? w->E - 1 : 0, "a new document", " needs one root element");
  // With no ranges at all this copies the whole source unchanged.
  copy_source(w, at, w->n_src);
}

SEXP list_elt(SEXP list, R_xlen_t i) { return VECTOR_ELT(list, i); }

}  // namespace

// Checks types, lengths, ranges and event numbers first, because run() reads its tables without
// testing them again. Then run() counts, the raw vector is allocated at exactly that size, and
// run() writes into it. The order of the attributes and the nesting of elements are left to run().
extern "C" SEXP _xml_write(SEXP source, SEXP from, SEXP to, SEXP events, SEXP attrs) {
  // the arguments, before any scratch state
  if (TYPEOF(source) != RAWSXP) Rf_error("_xml_write(): 'source' must be a raw vector");
  if (TYPEOF(from) != INTSXP || TYPEOF(to) != INTSXP || XLENGTH(from) != XLENGTH(to)) {
    Rf_error("_xml_write(): 'from' and 'to' must be integer vectors of one length");
  }
  if (TYPEOF(events) != VECSXP || XLENGTH(events) < 4) Rf_error("_xml_write(): 'events' must be a list of 4 columns");
  if (TYPEOF(attrs) != VECSXP || XLENGTH(attrs) != 3) Rf_error("_xml_write(): 'attrs' must be a list of 3 columns");
  SEXP frag = list_elt(events, 0), kind = list_elt(events, 1), name = list_elt(events, 2), value = list_elt(events, 3);
  SEXP aev = list_elt(attrs, 0), anm = list_elt(attrs, 1), aval = list_elt(attrs, 2);
  if (TYPEOF(frag) != INTSXP || TYPEOF(kind) != INTSXP || TYPEOF(name) != STRSXP || TYPEOF(value) != STRSXP ||
      XLENGTH(kind) != XLENGTH(frag) || XLENGTH(name) != XLENGTH(frag) || XLENGTH(value) != XLENGTH(frag)) {
    Rf_error("_xml_write(): 'events' must hold integer fragment and kind columns and character name and value columns of one length");
  }
  if (TYPEOF(aev) != INTSXP || TYPEOF(anm) != STRSXP || TYPEOF(aval) != STRSXP || XLENGTH(anm) != XLENGTH(aev) ||
      XLENGTH(aval) != XLENGTH(aev)) {
    Rf_error("_xml_write(): 'attrs' must hold an integer event column and character name and value columns of one length");
  }
  // the settings after the columns, by name
  SEXP ascii = R_NilValue, before = R_NilValue, after = R_NilValue;
  SEXP enames = Rf_getAttrib(events, R_NamesSymbol);
  // Settings are known by name, not by place; one that is unnamed or unknown is an error, so a
  // misspelt name cannot pass unnoticed.
  for (R_xlen_t i = 4; i < XLENGTH(events); ++i) {
    const char *nm = enames == R_NilValue || STRING_ELT(enames, i) == NA_STRING ? "" : CHAR(STRING_ELT(enames, i));
    SEXP v = VECTOR_ELT(events, i);
    if (strcmp(nm, "ascii") == 0) {
      if (TYPEOF(v) != LGLSXP || XLENGTH(v) != 1 || LOGICAL(v)[0] == NA_LOGICAL) Rf_error("_xml_write(): 'events$ascii' must be TRUE or FALSE");
      ascii = v;
    } else if (strcmp(nm, "open_before") == 0 || strcmp(nm, "open_after") == 0) {
      if (TYPEOF(v) != STRSXP) Rf_error("_xml_write(): 'events$%s' must be a character vector of element names", nm);
      for (R_xlen_t k = 0; k < XLENGTH(v); ++k) {
        SEXP e = STRING_ELT(v, k);
        const unsigned char *q = reinterpret_cast<const unsigned char *>(CHAR(e));
        // NA needs its own test because its characters are "NA", a well-formed name. An empty
        // string fails in name_start(), so the loop never reads past its end.
        bool ok = e != NA_STRING && name_start(q[0]);
        for (size_t j = 1; ok && q[j]; ++j) ok = name_char(q[j]);
        if (!ok) Rf_error("_xml_write(): 'events$%s' must be a character vector of element names", nm);
      }
      // At index 5 the names differ: 'b' in open_before, 'a' in open_after.
      if (nm[5] == 'b') before = v; else after = v;
    } else {
      Rf_error("_xml_write(): 'events' holds an element %lld that is none of 'ascii', 'open_before' and 'open_after'",
               static_cast<long long>(i + 1));
    }
  }
  R_xlen_t F = XLENGTH(from);
  size_t n_src = static_cast<size_t>(XLENGTH(source));
  if (n_src > 0 && (before != R_NilValue || after != R_NilValue)) {
    Rf_error("_xml_write(): 'events$open_before' and 'events$open_after' are for a new document's pieces, not a source");
  }
  if (n_src == 0 && F != 1) Rf_error("_xml_write(): a new document (an empty 'source') is one fragment");
  const int *pf = INTEGER(from), *pt = INTEGER(to);
  long long last = 0;
  for (R_xlen_t i = 0; i < F; ++i) {
    // Ranges must ascend without overlap, or run() would copy backwards. After 3 to 6 the next may
    // start at 7. An insertion 5 to 4 sets last to 4, so another range may still start at 5. The
    // earlier tests keep to at 0 or more before it is cast to an unsigned type.
    if (pf[i] == NA_INTEGER || pt[i] == NA_INTEGER || pf[i] < 1 || static_cast<long long>(pf[i]) <= last ||
        static_cast<long long>(pt[i]) < static_cast<long long>(pf[i]) - 1 || static_cast<size_t>(pt[i]) > n_src) {
      Rf_error("_xml_write(): range %lld (%d to %d) is not a range of the source's %lld bytes after the one before it",
               static_cast<long long>(i + 1), pf[i], pt[i], static_cast<long long>(n_src));
    }
    last = pt[i];
  }
  R_xlen_t E = XLENGTH(frag), A = XLENGTH(aev);
  const int *pk = INTEGER(frag), *pa = INTEGER(aev);
  for (R_xlen_t i = 0; i < E; ++i) {
    // run() walks the events once, fragment by fragment, so a fragment number may repeat or skip
    // ahead but not go back.
    if (pk[i] == NA_INTEGER || pk[i] < 1 || pk[i] > F || (i > 0 && pk[i] < pk[i - 1])) {
      Rf_error("_xml_write(): event %lld names fragment %d: fragments run from 1 to %lld, in order",
               static_cast<long long>(i + 1), pk[i], static_cast<long long>(F));
    }
  }
  for (R_xlen_t i = 0; i < A; ++i) {
    if (pa[i] == NA_INTEGER || pa[i] < 1 || pa[i] > E) {
      Rf_error("_xml_write(): attribute %lld names event %d: events run from 1 to %lld", static_cast<long long>(i + 1),
               pa[i], static_cast<long long>(E));
    }
  }
  // Transient memory is released by R when the call ends, also when Rf_error leaves from inside
  // run().
  writer *w = reinterpret_cast<writer *>(R_alloc(1, sizeof(writer)));
  w->src = RAW(source);
  w->n_src = n_src;
  w->F = F;
  w->E = E;
  w->A = A;
  w->from = pf;
  w->to = pt;
  w->frag = pk;
  w->kind = INTEGER(kind);
  w->attr_event = pa;
  w->name = name;
  w->value = value;
  w->attr_name = anm;
  w->attr_value = aval;
  w->ascii = ascii != R_NilValue && LOGICAL(ascii)[0] == TRUE;
  // R_NilValue is no CHARSXP, so an unused slot matches no string.
  for (int i = 0; i < kNamesSeen; ++i) w->seen[i] = w->layouts_seen[i] = R_NilValue;
  w->next_seen = w->next_layout = 0;
  // Protected because w lies in transient memory, which R's garbage collector does not search for
  // references, and more is allocated below.
  SEXP none = Rf_protect(Rf_allocVector(STRSXP, 0));
  w->open_before = before == R_NilValue ? none : before;
  w->open_after = after == R_NilValue ? none : after;
  // An event opens at most one element, so the events and the names open before them bound the
  // depth; the one extra entry keeps the size above 0.
  w->stack = reinterpret_cast<const char **>(R_alloc(static_cast<size_t>(E + XLENGTH(w->open_before)) + 1, sizeof(const char *)));
  w->message = R_alloc(kMessage, 1);
  w->out = nullptr;
  w->size = 0;
  run(w);
  if (w->size > static_cast<size_t>(R_XLEN_T_MAX)) Rf_error("_xml_write(): the document would be too long");
  SEXP out = Rf_protect(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(w->size)));
  size_t size = w->size;
  // A non-null out turns the same function into the writing pass. The pointer stays valid during
  // later allocations, as out is protected and R does not move its vectors.
  w->out = RAW(out);
  w->size = 0;
  run(w);
  if (w->size != size) Rf_error("_xml_write(): internal error: the two passes disagree");
  Rf_unprotect(2);
  return out;
}
