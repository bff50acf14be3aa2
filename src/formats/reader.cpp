// The streaming XML reader: safe options, the first error with its place,
// cleanup on every way out; the document walk and the columns the builders
// share.  See reader.h.
// Covered by tests/testthat/test-xml.R and fuzz/fuzz_read_flextext.cpp.
#include "formats/reader.h"

#include "foundation/arena.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include <R_ext/Utils.h>

namespace corvane {
namespace xml {
namespace {

// No entity substitution (references stay references, and a document
// type is refused before any could be declared), no DTD loaded or checked,
// no network, no XInclude; line numbers past 65535 kept.  Blank text nodes
// are dropped only where they are formatting.
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_BIG_LINES | XML_PARSE_NOWARNING;

void set_message(xml_reader *x, int line, int column, const char *message) {
  if (x->failed) return;
  x->failed = true;
  x->line = line;
  x->column = column;
  size_t n = strlen(message);
  while (n && (message[n - 1] == '\n' || message[n - 1] == ' ')) --n;
  if (n >= sizeof x->message) n = sizeof x->message - 1;
  memcpy(x->message, message, n);
  x->message[n] = '\0';
  // bytes outside printable ASCII (a quoted piece of the input) as '?'
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(x->message[i]);
    if (c < 0x20 || c >= 0x7f) x->message[i] = '?';
  }
}

void on_error(void *arg, xmlErrorPtr err) {
  xml_reader *x = static_cast<xml_reader *>(arg);
  if (!err || err->level < XML_ERR_ERROR) return;
  set_message(x, err->line, err->int2, err->message ? err->message : "the XML parser stopped");
}

struct run_state {
  xml_reader *x;
  SEXP (*body)(void *);
  void *data;
};

SEXP run_body(void *p) {
  run_state *s = static_cast<run_state *>(p);
  return s->body(s->data);
}

void run_cleanup(void *p, Rboolean) {
  close_reader(static_cast<xml_reader *>(p));
}

}  // namespace

void open_reader(xml_reader *x, SEXP source) {
  x->r = nullptr;
  x->failed = false;
  x->line = x->column = 0;
  x->message[0] = '\0';
  x->nodes = 0;
  if (TYPEOF(source) == RAWSXP) {
    if (XLENGTH(source) == 0) {
      set_message(x, 0, 0, "the file is empty");
      return;
    }
    if (XLENGTH(source) > INT_MAX) {
      set_message(x, 0, 0, "the file is larger than 2 GB");
      return;
    }
    x->r = xmlReaderForMemory(reinterpret_cast<const char *>(RAW(source)), static_cast<int>(XLENGTH(source)), nullptr,
                              nullptr, kOptions);
  } else if (TYPEOF(source) == STRSXP && XLENGTH(source) >= 1 && STRING_ELT(source, 0) != NA_STRING) {
    const char *path = Rf_translateChar(STRING_ELT(source, 0));
    // only a regular file (the parser would say so on the console itself)
#ifdef _WIN32
    // the 64-bit size: the plain stat() of Windows fails on files over 2 GB
    struct _stat64 st;
    if (_stat64(path, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
#else
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
#endif
      set_message(x, 0, 0, "cannot open the file: it is not there or not a regular file");
      return;
    }
    if (st.st_size == 0) {
      set_message(x, 0, 0, "the file is empty");
      return;
    }
    x->r = xmlReaderForFile(path, nullptr, kOptions);
  }
  if (!x->r) {
    set_message(x, 0, 0, "cannot open the file");
    return;
  }
  xmlTextReaderSetStructuredErrorHandler(x->r, on_error, x);
}

int next_node(xml_reader *x) {
  if (x->failed) return -1;
  int ret = xmlTextReaderRead(x->r);
  if (ret < 0 || x->failed) {
    if (!x->failed) set_message(x, xmlTextReaderGetParserLineNumber(x->r), xmlTextReaderGetParserColumnNumber(x->r),
                                "the document is not well-formed XML");
    return -1;
  }
  if (ret == 0) return 0;
  ++x->nodes;
  int type = xmlTextReaderNodeType(x->r);
  if (type == XML_READER_TYPE_DOCUMENT_TYPE) {
    fail_here(x, "the document has a document type declaration (<!DOCTYPE ...>); "
                 "files of this format have none, and its entities are not read: remove the declaration");
    return -1;
  }
  if (type == XML_READER_TYPE_ENTITY_REFERENCE || type == XML_READER_TYPE_ENTITY) {
    fail_here(x, "the document refers to an entity other than the five predefined ones (&amp; &lt; &gt; &quot; &apos;)");
    return -1;
  }
  if (xmlTextReaderDepth(x->r) > kMaxDepth) {
    fail_here(x, "elements nest deeper than 100 levels");
    return -1;
  }
  return 1;
}

int node_line(xml_reader *x) {
  xmlNodePtr n = xmlTextReaderCurrentNode(x->r);
  long line = n ? xmlGetLineNo(n) : -1;
  if (line <= 0 || line > INT_MAX) line = xmlTextReaderGetParserLineNumber(x->r);
  return line > 0 && line <= INT_MAX ? static_cast<int>(line) : 0;
}

const char *attribute(xml_reader *x, const char *name) {
  const char *found = nullptr;
  if (xmlTextReaderMoveToFirstAttribute(x->r) != 1) return nullptr;
  do {
    if (strcmp(node_name(x), name) == 0) {
      found = node_value(x);
      break;
    }
  } while (xmlTextReaderMoveToNextAttribute(x->r) == 1);
  xmlTextReaderMoveToElement(x->r);
  return found;
}

const char *copy_text(const char *s) {
  if (!s) return nullptr;
  size_t n = strlen(s);
  char *c = R_alloc(n + 1, 1);
  memcpy(c, s, n + 1);
  return c;
}

void push_int(dyn_vector *v, int value) {
  dyn_ensure(v, 1);
  INTEGER(v->vector)[v->count++] = value;
}

void push_text(dyn_vector *v, const char *s, size_t n) {
  if (s && n > static_cast<size_t>(INT_MAX)) Rf_error("an XML text is longer than 2 GB");
  dyn_ensure(v, 1);
  SET_STRING_ELT(v->vector, v->count++, s ? Rf_mkCharLenCE(s, static_cast<int>(n), CE_UTF8) : NA_STRING);
}

void push_str(dyn_vector *v, const char *s) { push_text(v, s, s ? strlen(s) : 0); }

void fail_here(xml_reader *x, const char *message) {
  int line = x->r ? node_line(x) : 0;
  int column = x->r ? xmlTextReaderGetParserColumnNumber(x->r) : 0;
  set_message(x, line, column, message);
}

void close_reader(xml_reader *x) {
  if (x->r) xmlFreeTextReader(x->r);
  x->r = nullptr;
}

SEXP run_reader(const char *fn, xml_reader *x, SEXP (*body)(void *), void *data) {
  if (x->failed) {
    close_reader(x);
    if (x->line <= 0) Rf_error("%s(): %s", fn, x->message);
    Rf_error("%s(): line %d, column %d: %s", fn, x->line, x->column, x->message);
  }
  run_state s = {x, body, data};
  SEXP cont = Rf_protect(R_MakeUnwindCont());
  SEXP out = R_UnwindProtect(run_body, &s, run_cleanup, x, cont);
  // by identity: the body's own entries lie above it
  Rf_unprotect_ptr(cont);
  // the reader is closed here; the message lives in `x`
  if (x->failed && x->line <= 0) Rf_error("%s(): %s", fn, x->message);
  if (x->failed) Rf_error("%s(): line %d, column %d: %s", fn, x->line, x->column, x->message);
  return out;
}

void columns_init(xml_columns *c, int count, const char *const *names, const int *types) {
  c->count = count;
  c->names = names;
  c->col = reinterpret_cast<dyn_vector *>(R_alloc(static_cast<size_t>(count), sizeof(dyn_vector)));
  for (int i = 0; i < count; ++i) dyn_init(&c->col[i], types[i]);
}

SEXP columns_result(xml_columns *c, int extra) {
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, c->count + extra));
  SEXP names = Rf_protect(Rf_allocVector(STRSXP, c->count + extra));
  Rf_setAttrib(out, R_NamesSymbol, names);
  Rf_unprotect(1);  // held by `out` from here on
  for (int i = 0; i < c->count; ++i) {
    SET_VECTOR_ELT(out, i, dyn_clip(&c->col[i]));
    SET_STRING_ELT(names, i, Rf_mkChar(c->names[i]));
  }
  return out;
}

void set_element(SEXP list, int at, const char *name, SEXP value) {
  SET_VECTOR_ELT(list, at, value);
  SET_STRING_ELT(Rf_getAttrib(list, R_NamesSymbol), at, Rf_mkChar(name));
}

void check_source(const char *fn, SEXP source) {
  if (TYPEOF(source) != RAWSXP && (TYPEOF(source) != STRSXP || XLENGTH(source) != 1 || STRING_ELT(source, 0) == NA_STRING)) {
    Rf_error("%s(): the source must be a raw vector or one file path", fn);
  }
}

namespace {

struct walk_state {
  xml_reader *x;
  xml_builder *b;
};

SEXP walk_body(void *data) {
  walk_state *w = static_cast<walk_state *>(data);
  xml_reader *x = w->x;
  xml_builder *b = w->b;
  long stop = 0;
  int ret;
  bool root_seen = false;
  while ((ret = next_node(x)) == 1) {
    if (++stop >= 65536) {
      stop = 0;
      R_CheckUserInterrupt();
    }
    int type = xmlTextReaderNodeType(x->r);
    int depth = xmlTextReaderDepth(x->r);
    if (type == XML_READER_TYPE_ELEMENT) {
      if (!root_seen) {
        root_seen = true;
        if (b->root && strcmp(node_name(x), b->root) != 0) {
          fail_here(x, b->not_root);
          return R_NilValue;
        }
      }
      bool empty = xmlTextReaderIsEmptyElement(x->r) == 1;
      b->start(b->state, depth);
      if (x->failed) return R_NilValue;
      if (empty) b->end(b->state, depth);
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      b->end(b->state, depth);
    } else if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
               type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || type == XML_READER_TYPE_WHITESPACE) {
      text_buffer *into = b->text(b->state);
      if (into) {
        const char *v = node_value(x);
        if (v) buffer_add(into, v, strlen(v));
      }
    }
    if (x->failed) return R_NilValue;
  }
  if (ret < 0) return R_NilValue;
  if (b->root && !root_seen) {
    fail_here(x, "the document holds no element");
    return R_NilValue;
  }
  return b->finish(b->state);
}

}  // namespace

SEXP read_document(const char *fn, SEXP source, xml_reader *x, xml_builder *b) {
  open_reader(x, source);
  walk_state *w = reinterpret_cast<walk_state *>(R_alloc(1, sizeof(walk_state)));
  w->x = x;
  w->b = b;
  return run_reader(fn, x, walk_body, w);
}

void buffer_init(text_buffer *b) {
  b->capacity = 256;
  b->size = 0;
  b->data = R_alloc(b->capacity, 1);
}

void buffer_add(text_buffer *b, const char *s, size_t n) {
  if (b->size + n + 1 > b->capacity) {
    size_t cap = b->capacity;
    while (cap < b->size + n + 1) {
      if (cap > (SIZE_MAX >> 2)) Rf_error("text too long");
      cap *= 2;
    }
    if (cap > static_cast<size_t>(INT_MAX)) Rf_error("an XML text is longer than 2 GB");
    char *fresh = R_alloc(cap, 1);
    memcpy(fresh, b->data, b->size);
    b->data = fresh;
    b->capacity = cap;
  }
  memcpy(b->data + b->size, s, n);
  b->size += n;
  b->data[b->size] = '\0';
}

namespace {

uint64_t hash_text(const char *s) {
  uint64_t h = 1469598103934665603ULL;
  for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 1099511628211ULL;
  // the slot is taken from the low bits, which alone see only the low bits
  // of each step: the high ones folded in
  return h ^ (h >> 32);
}

intern_slot *new_slots(size_t n) {
  intern_slot *out = reinterpret_cast<intern_slot *>(R_alloc(n, sizeof(intern_slot)));
  memset(out, 0, n * sizeof(intern_slot));
  return out;
}

void intern_grow(interner *t) {
  size_t slots = t->slots * 2;
  intern_slot *fresh = new_slots(slots);
  for (size_t i = 0; i < t->slots; ++i) {
    if (!t->slot[i].key) continue;
    size_t j = t->slot[i].hash & (slots - 1);
    while (fresh[j].key) j = (j + 1) & (slots - 1);
    fresh[j] = t->slot[i];
  }
  t->slot = fresh;
  t->slots = slots;
}

}  // namespace

void interner_init(interner *t) {
  t->slots = 64;
  t->used = 0;
  t->slot = new_slots(t->slots);
  t->room = 64;
  t->by_code = reinterpret_cast<const char **>(R_alloc(t->room, sizeof(char *)));
  t->strings = Rf_protect(Rf_allocVector(STRSXP, 16));
}

void interner_init_bare(interner *t) {
  t->slots = 64;
  t->used = 0;
  t->slot = new_slots(t->slots);
  t->room = 64;
  t->by_code = reinterpret_cast<const char **>(R_alloc(t->room, sizeof(char *)));
  t->strings = R_NilValue;
}

int intern(interner *t, const char *s) {
  uint64_t h = hash_text(s);
  size_t j = h & (t->slots - 1);
  while (t->slot[j].key) {
    if (t->slot[j].hash == h && strcmp(t->slot[j].key, s) == 0) return t->slot[j].code;
    j = (j + 1) & (t->slots - 1);
  }
  size_t n = strlen(s);
  if (n > static_cast<size_t>(INT_MAX) || t->used >= static_cast<size_t>(INT_MAX) - 1) Rf_error("too many distinct names");
  char *copy = R_alloc(n + 1, 1);
  memcpy(copy, s, n + 1);
  int code = static_cast<int>(++t->used);
  t->slot[j].hash = h;
  t->slot[j].key = copy;
  t->slot[j].code = code;
  if (t->used >= t->room) {
    const char **fresh = reinterpret_cast<const char **>(R_alloc(2 * t->room, sizeof(char *)));
    memcpy(fresh, t->by_code, t->room * sizeof(char *));
    t->by_code = fresh;
    t->room *= 2;
  }
  t->by_code[code] = copy;
  if (t->strings == R_NilValue) {
    if (2 * t->used > t->slots) intern_grow(t);
    return code;
  }
  if (t->used > static_cast<size_t>(XLENGTH(t->strings))) {
    SEXP fresh = Rf_protect(Rf_allocVector(STRSXP, 2 * XLENGTH(t->strings)));
    for (R_xlen_t i = 0; i < XLENGTH(t->strings); ++i) SET_STRING_ELT(fresh, i, STRING_ELT(t->strings, i));
    Rf_unprotect_ptr(t->strings);
    t->strings = fresh;
  }
  SET_STRING_ELT(t->strings, code - 1, Rf_mkCharLenCE(copy, static_cast<int>(n), CE_UTF8));
  if (2 * t->used > t->slots) intern_grow(t);
  return code;
}

SEXP interner_strings(interner *t) {
  SEXP out = Rf_protect(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(t->used)));
  for (size_t i = 0; i < t->used; ++i) SET_STRING_ELT(out, static_cast<R_xlen_t>(i), STRING_ELT(t->strings, static_cast<R_xlen_t>(i)));
  Rf_unprotect_ptr(t->strings);
  t->strings = out;
  return out;
}

}  // namespace xml
}  // namespace corvane
