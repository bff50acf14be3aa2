// The writers' side of the XML formats: a source file's bytes, the cursor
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

// ---- the source's bytes ------------------------------------------------------

namespace {

constexpr size_t kChunk = 1u << 22;

struct file_read {
  FILE *f;
  SEXP out;
  size_t size;
  bool short_read;
};

SEXP read_body(void *data) {
  file_read *r = static_cast<file_read *>(data);
  unsigned char *dst = RAW(r->out);
  size_t done = 0;
  while (done < r->size) {
    size_t want = r->size - done < kChunk ? r->size - done : kChunk;
    size_t got = fread(dst + done, 1, want, r->f);
    done += got;
    if (got < want) break;
    R_CheckUserInterrupt();
  }
  r->short_read = done < r->size;
  return R_NilValue;
}

void read_cleanup(void *data, Rboolean) {
  file_read *r = static_cast<file_read *>(data);
  if (r->f) fclose(r->f);
  r->f = nullptr;
}

}  // namespace

SEXP read_source_file(const char *fn, const char *path) {
#ifdef _WIN32
  struct _stat64 st;
  if (_stat64(path, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
#else
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
#endif
    Rf_error("%s(): cannot open the file: it is not there or not a regular file", fn);
  }
  if (st.st_size == 0) Rf_error("%s(): the file is empty", fn);
  if (st.st_size > INT_MAX) Rf_error("%s(): the file is larger than 2 GB", fn);
  size_t size = static_cast<size_t>(st.st_size);
  SEXP out = Rf_protect(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(size)));
  file_read *r = reinterpret_cast<file_read *>(R_alloc(1, sizeof(file_read)));
  r->f = fopen(path, "rb");
  r->out = out;
  r->size = size;
  r->short_read = false;
  if (!r->f) Rf_error("%s(): cannot open the file", fn);
  SEXP cont = Rf_protect(R_MakeUnwindCont());
  R_UnwindProtect(read_body, r, read_cleanup, r, cont);
  Rf_unprotect(1);
  if (r->short_read) Rf_error("%s(): the file changed while it was read: read it again", fn);
  return out;
}

bool source_is_utf8(const unsigned char *p, size_t n) {
  if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) return false;
  if (n >= 1 && p[0] == 0) return false;
  if (n >= 2 && p[1] == 0) return false;
  size_t i = 0;
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) i = 3;
  if (n - i < 5 || memcmp(p + i, "<?xml", 5) != 0) return true;
  // the declaration, up to its "?>"
  size_t end = i + 5;
  while (end + 1 < n && end < i + 1024 && !(p[end] == '?' && p[end + 1] == '>')) ++end;
  if (end + 1 >= n || end >= i + 1024) return false;
  for (size_t k = i + 5; k + 8 <= end; ++k) {
    if (memcmp(p + k, "encoding", 8) != 0) continue;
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
    if (len == 0 || len >= sizeof name) return false;
    for (size_t j = 0; j < len; ++j) name[j] = static_cast<char>(tolower(p[s + j]));
    name[len] = '\0';
    return strcmp(name, "utf-8") == 0 || strcmp(name, "utf8") == 0 || strcmp(name, "us-ascii") == 0 ||
           strcmp(name, "ascii") == 0;
  }
  return true;
}

// ---- the cursor ------------------------------------------------------------------

namespace {

// The first offset >= at where `what` (of length k) begins, or n.
size_t find(const unsigned char *p, size_t n, size_t at, const char *what, size_t k) {
  while (at + k <= n) {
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

void source_init(source_cursor *c, const unsigned char *p, size_t n, bool ok) {
  c->p = p;
  c->n = n;
  c->at = 0;
  c->ok = ok && p != nullptr;
  c->empty_open = false;
  c->empty_at = -1;
}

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
  if (!want_close && !empty) return true;
  // the tag's end: the first '>' outside quoted attribute values (a quoted
  // value ends at the next quote of its kind)
  const unsigned char *p = c->p;
  size_t i = q + 1;
  while (i < c->n) {
    unsigned char b = p[i];
    if (b == '>') break;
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
  if (i >= c->n || i > static_cast<size_t>(LONG_MAX) || (p[i - 1] == '/') != empty) {
    c->ok = false;
    return false;
  }
  *close = static_cast<long>(i);
  c->at = i + 1;
  if (empty) {
    c->empty_open = true;
    c->empty_at = static_cast<long>(i - 1);
  }
  return true;
}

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

enum event_kind { E_START = 1, E_END = 2, E_TEXT = 3, E_SPACE = 4, E_REOPEN = 5, E_DECL = 6 };

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

struct writer {
  // input
  const unsigned char *src;
  size_t n_src;
  R_xlen_t F, E, A;
  const int *from, *to;
  const int *frag, *kind, *attr_event;
  SEXP name, value, attr_name, attr_value;
  // output: counted on the first pass, written on the second
  unsigned char *out;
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
  if (ce == CE_BYTES) fail(w, event, what, " is marked as bytes, not text");
  if (ce == CE_UTF8) return CHAR(s);
  // ASCII and UTF-8 strings come back as they are
  return Rf_translateCharUTF8(s);
}

// XML 1.0 characters: valid UTF-8 without the C0 controls other than tab
// and the line breaks, and without U+FFFE and U+FFFF.
void check_chars(writer *w, const char *s, R_xlen_t event, const char *what) {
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
    if (b == 0xEF && i + 2 < n && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF)) {
      fail(w, event, what, p[i + 2] == 0xBE ? " holds U+FFFE, which XML 1.0 cannot hold" : " holds U+FFFF, which XML 1.0 cannot hold");
    }
  }
}

bool name_start(unsigned char b) { return isalpha(b) || b == '_' || b == ':' || b >= 0x80; }
bool name_char(unsigned char b) { return name_start(b) || isdigit(b) || b == '-' || b == '.'; }

const char *checked_name(writer *w, SEXP s, R_xlen_t event, const char *what) {
  const char *v = utf8_of(w, s, event, what);
  if (!v || !*v) fail(w, event, what, " is missing");
  check_chars(w, v, event, what);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(v);
  if (!name_start(p[0])) fail(w, event, what, " is not an XML name");
  for (size_t i = 1; p[i]; ++i)
    if (!name_char(p[i])) fail(w, event, what, " is not an XML name");
  return v;
}

// A text (`attribute` false) or an attribute value, escaped.
void put_escaped(writer *w, const char *s, bool attribute) {
  const char *run = s;
  for (const char *c = s;; ++c) {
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
    if (i + k > to) return true;
    at = i + k;
  }
  return false;
}

void copy_source(writer *w, size_t from, size_t to) {
  if (to > from) put(w, w->src + from, to - from);
}

// One pass over the events: counting (w->out null) or writing.
void run(writer *w) {
  bool fresh = w->n_src == 0;
  R_xlen_t e = 0, a = 0;
  size_t at = 0;  // the next source byte to copy
  int roots = 0;
  long countdown = 65536;
  for (R_xlen_t f = 0; f < w->F; ++f) {
    size_t lo = static_cast<size_t>(w->from[f]) - 1, hi = static_cast<size_t>(w->to[f]);
    copy_source(w, at, lo);
    at = hi;
    int depth = 0;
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
      if (k != E_START && a < w->A && w->attr_event[a] == e + 1) fail(w, e, "attributes", " belong to an event that is no start");
      switch (k) {
        case E_START: {
          const char *nm = checked_name(w, STRING_ELT(w->name, e), e, "the element name");
          if (fresh && depth == 0 && ++roots > 1) fail(w, e, "a second root element", nullptr);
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
          if (a < w->A && w->attr_event[a] <= e + 1) fail(w, e, "attributes", " are not in event order");
          if (e + 1 < w->E && w->frag[e + 1] == f + 1 && w->kind[e + 1] == E_END) {
            put_str(w, "/>");
            ++e;
          } else {
            put_str(w, ">");
            w->stack[depth++] = nm;
          }
          break;
        }
        case E_END:
          if (depth == 0) fail(w, e, "an end", " with no element open in its fragment");
          put_str(w, "</");
          put_str(w, w->stack[--depth]);
          put_str(w, ">");
          break;
        case E_TEXT: {
          const char *v = utf8_of(w, STRING_ELT(w->value, e), e, "a text");
          if (!v) fail(w, e, "a text", " is NA");
          if (fresh && depth == 0) fail(w, e, "a text", " outside the root element");
          check_chars(w, v, e, "a text");
          put_escaped(w, v, false);
          break;
        }
        case E_SPACE: {
          const char *v = utf8_of(w, STRING_ELT(w->value, e), e, "a layout text");
          if (!v) fail(w, e, "a layout text", " is NA");
          for (const char *c = v; *c; ++c)
            if (*c != ' ' && *c != '\t' && *c != '\r' && *c != '\n') fail(w, e, "a layout text", " holds more than blanks and line breaks");
          put_str(w, v);
          break;
        }
        case E_REOPEN: {
          if (e != first || fresh || hi - lo != 2 || w->src[lo] != '/' || w->src[lo + 1] != '>') {
            fail(w, e, "a reopening", " that does not replace the \"/>\" of an empty element in the source");
          }
          const char *nm = checked_name(w, STRING_ELT(w->name, e), e, "the element name");
          put_str(w, ">");
          w->stack[depth++] = nm;
          break;
        }
        case E_DECL:
          if (!fresh || e != 0) fail(w, e, "the XML declaration", " is not the first event of a new document");
          put_str(w, kDeclaration);
          break;
        default:
          fail(w, e, "an unknown kind of event", nullptr);
      }
    }
    if (depth > 0) fail(w, e - 1, "the fragment", " leaves an element open");
  }
  if (e < w->E) fail(w, e, "the event", "'s fragment is out of order or out of range");
  if (a < w->A) fail(w, w->attr_event[a] - 1, "attributes", " are out of order or belong to no start event");
  if (fresh && roots != 1) fail(w, w->E ? w->E - 1 : 0, "a new document", " needs one root element");
  copy_source(w, at, w->n_src);
}

SEXP list_elt(SEXP list, R_xlen_t i) { return VECTOR_ELT(list, i); }

}  // namespace

extern "C" SEXP _xml_write(SEXP source, SEXP from, SEXP to, SEXP events, SEXP attrs) {
  // the arguments, before any scratch state
  if (TYPEOF(source) != RAWSXP) Rf_error("_xml_write(): 'source' must be a raw vector");
  if (TYPEOF(from) != INTSXP || TYPEOF(to) != INTSXP || XLENGTH(from) != XLENGTH(to)) {
    Rf_error("_xml_write(): 'from' and 'to' must be integer vectors of one length");
  }
  if (TYPEOF(events) != VECSXP || XLENGTH(events) != 4) Rf_error("_xml_write(): 'events' must be a list of 4 columns");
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
  R_xlen_t F = XLENGTH(from);
  size_t n_src = static_cast<size_t>(XLENGTH(source));
  if (n_src == 0 && F != 1) Rf_error("_xml_write(): a new document (an empty 'source') is one fragment");
  const int *pf = INTEGER(from), *pt = INTEGER(to);
  long long last = 0;
  for (R_xlen_t i = 0; i < F; ++i) {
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
  w->stack = reinterpret_cast<const char **>(R_alloc(static_cast<size_t>(E) + 1, sizeof(const char *)));
  w->message = R_alloc(kMessage, 1);
  w->out = nullptr;
  w->size = 0;
  run(w);
  if (w->size > static_cast<size_t>(R_XLEN_T_MAX)) Rf_error("_xml_write(): the document would be too long");
  SEXP out = Rf_protect(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(w->size)));
  size_t size = w->size;
  w->out = RAW(out);
  w->size = 0;
  run(w);
  if (w->size != size) Rf_error("_xml_write(): internal error: the two passes disagree");
  Rf_unprotect(1);
  return out;
}
