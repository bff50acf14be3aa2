// _write_xml(ops, source): an XML document (or a file's bytes with parts
// replaced) written from a list of operations, so that the markup comes
// from element names and every value is escaped: well-formed by
// construction wherever the document is written here, and byte for byte
// the source wherever it is copied.
//
// `ops` is a list of equally long vectors, one element per operation:
//   kind   1 start tag (name and attributes; the element stays open),
//          2 end tag of the element open last, 3 empty element, 4 text,
//          5 a copy of bytes [from, to) of the source (0-based), 6 layout (text of blanks,
//          tabs and line ends only), 7 the XML declaration (UTF-8),
//          8 the end of a start tag copied from the source without its
//          ">" ("/>" left out): writes ">" and opens element `name`
//   name   element names (kinds 1, 3, 8); NA elsewhere
//   text   texts (kinds 4, 6); for kinds 1, 2 and 3, layout written before
//          the tag (blanks, tabs and line ends only; NA for none)
//   nattr  the number of attributes each operation takes, in order, from
//          attr_name and attr_value (an NA value leaves its attribute out)
// and attr_name, attr_value (as long as the sum of nattr), from and to
// (doubles, one each per copy, in order: the source range of each), ascii (TRUE:
// characters outside ASCII written as character references, for a file in
// another encoding), and, where the operations write a piece of a
// document, open_before and open_after: the names of the elements open
// before the first operation and after the last (outermost first; none
// where these are left out), so that a document written piece by piece is
// checked as one.  Names are ASCII XML names; texts and values are
// UTF-8 holding only characters XML 1.0 allows (C0 controls other than
// tab, line feed and carriage return, U+FFFE and U+FFFF, invalid UTF-8 are
// errors naming the operation).  Text escapes &, <, > and a carriage
// return; attribute values also ", tab and line feed.  Every element
// opened is closed by the end (the elements of open_after excepted):
// otherwise an error.  The result is a raw
// vector, its size worked out in a first pass.  Scratch from R_alloc; an
// interrupt check every 65536 operations.
// Covered by tests/testthat/test-eaf.R and fuzz/fuzz_write_eaf.cpp.
#include <climits>
#include <cstdint>
#include <cstring>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Utils.h>

#include <corvane.h>

namespace {

enum { K_START = 1, K_END, K_EMPTY, K_TEXT, K_COPY, K_LAYOUT, K_DECL, K_OPEN_COPIED };

const char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

struct writer {
  unsigned char *out;  // null in the first pass, which only counts
  R_xlen_t at;
  bool ascii;
  char message[256];
};

void put(writer *w, const char *s, size_t n) {
  if (w->out) memcpy(w->out + w->at, s, n);
  w->at += static_cast<R_xlen_t>(n);
}

// The code point at s[i] (advancing i), or -1 for bytes that are not UTF-8.
long next_code(const unsigned char *s, size_t n, size_t *i) {
  unsigned char c = s[*i];
  if (c < 0x80) {
    ++*i;
    return c;
  }
  int len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
  if (!len || c > 0xf4 || *i + len > n) return -1;
  long v = c & (len == 2 ? 0x1f : len == 3 ? 0x0f : 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char d = s[*i + k];
    if ((d & 0xc0) != 0x80) return -1;
    v = (v << 6) | (d & 0x3f);
  }
  // overlong forms, surrogates and code points past U+10FFFF
  if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10ffff)) || (v >= 0xd800 && v <= 0xdfff)) return -1;
  *i += len;
  return v;
}

bool xml_char(long c) {
  return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) ||
         (c >= 0x10000 && c <= 0x10ffff);
}

// Writes `s` escaped for text (attr false) or an attribute value; false
// with the message set where it holds what XML cannot.
bool put_escaped(writer *w, SEXP str, bool attr, R_xlen_t op) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(Rf_translateCharUTF8(str));
  size_t n = strlen(reinterpret_cast<const char *>(s));
  size_t i = 0, run = 0;
  while (i < n) {
    size_t here = i;
    long c = next_code(s, n, &i);
    if (c < 0) {
      snprintf(w->message, sizeof w->message, "operation %lld holds bytes that are not UTF-8", static_cast<long long>(op + 1));
      return false;
    }
    if (!xml_char(c)) {
      snprintf(w->message, sizeof w->message, "operation %lld holds the character U+%04lX, which XML 1.0 cannot hold",
               static_cast<long long>(op + 1), c);
      return false;
    }
    const char *rep = nullptr;
    char buf[16];
    if (c == '&') rep = "&amp;";
    else if (c == '<') rep = "&lt;";
    else if (c == '>') rep = "&gt;";
    else if (c == '\r') rep = "&#13;";
    else if (attr && c == '"') rep = "&quot;";
    else if (attr && c == '\t') rep = "&#9;";
    else if (attr && c == '\n') rep = "&#10;";
    else if (w->ascii && c >= 0x80) {
      snprintf(buf, sizeof buf, "&#x%lX;", c);
      rep = buf;
    }
    if (!rep) continue;
    put(w, reinterpret_cast<const char *>(s) + run, here - run);
    put(w, rep, strlen(rep));
    run = i;
  }
  put(w, reinterpret_cast<const char *>(s) + run, n - run);
  return true;
}

bool xml_name(const char *s) {
  if (!*s) return false;
  for (const char *p = s; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
    bool later = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!(letter || (p != s && later))) return false;
  }
  return true;
}

// Layout: blanks, tabs and line ends (NA: none).
bool put_layout(writer *w, SEXP t, R_xlen_t op) {
  if (t == NA_STRING) return true;
  const char *s = CHAR(t);
  for (const char *p = s; *p; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') {
      snprintf(w->message, sizeof w->message, "operation %lld lays out more than blanks and line ends", static_cast<long long>(op + 1));
      return false;
    }
  }
  put(w, s, strlen(s));
  return true;
}

SEXP find_field(SEXP ops, const char *name, int type) {
  SEXP names = Rf_getAttrib(ops, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(ops); ++i) {
    SEXP nm = STRING_ELT(names, i);
    if (nm != NA_STRING && strcmp(CHAR(nm), name) == 0) {
      SEXP v = VECTOR_ELT(ops, i);
      if (TYPEOF(v) != type) Rf_error("_write_xml(): 'ops$%s' has the wrong type", name);
      return v;
    }
  }
  return nullptr;
}

SEXP field(SEXP ops, const char *name, int type) {
  SEXP v = find_field(ops, name, type);
  if (!v) Rf_error("_write_xml(): 'ops' has no element '%s'", name);
  return v;
}

// One pass over the operations: counts (w->out null) or writes.  False
// with the message set on a problem.
bool run(writer *w, SEXP ops, const unsigned char *src, R_xlen_t src_n, const char **stack, R_xlen_t stack_cap, SEXP before,
         SEXP after) {
  SEXP kind = field(ops, "kind", INTSXP), name = field(ops, "name", STRSXP), text = field(ops, "text", STRSXP);
  SEXP nattr = field(ops, "nattr", INTSXP), from = field(ops, "from", REALSXP), to = field(ops, "to", REALSXP);
  SEXP an = field(ops, "attr_name", STRSXP), av = field(ops, "attr_value", STRSXP);
  R_xlen_t n = XLENGTH(kind);
  R_xlen_t depth = 0, ai = 0, ci = 0;
  for (R_xlen_t i = 0; i < XLENGTH(before); ++i) stack[depth++] = CHAR(STRING_ELT(before, i));
  for (R_xlen_t i = 0; i < n; ++i) {
    if ((i & 65535) == 65535) R_CheckUserInterrupt();
    int k = INTEGER(kind)[i];
    int na = INTEGER(nattr)[i];
    if ((k == K_START || k == K_EMPTY || k == K_END) && !put_layout(w, STRING_ELT(text, i), i)) return false;
    if (k == K_START || k == K_EMPTY || k == K_OPEN_COPIED) {
      SEXP nm = STRING_ELT(name, i);
      if (nm == NA_STRING || !xml_name(CHAR(nm))) {
        snprintf(w->message, sizeof w->message, "operation %lld names no element (an XML name is needed)", static_cast<long long>(i + 1));
        return false;
      }
      if (k == K_OPEN_COPIED) {
        put(w, ">", 1);
      } else {
        put(w, "<", 1);
        put(w, CHAR(nm), strlen(CHAR(nm)));
        for (int a = 0; a < na; ++a, ++ai) {
          SEXP v = STRING_ELT(av, ai);
          if (v == NA_STRING) continue;
          SEXP key = STRING_ELT(an, ai);
          if (key == NA_STRING || !xml_name(CHAR(key))) {
            snprintf(w->message, sizeof w->message, "operation %lld has an attribute without an XML name", static_cast<long long>(i + 1));
            return false;
          }
          put(w, " ", 1);
          put(w, CHAR(key), strlen(CHAR(key)));
          put(w, "=\"", 2);
          if (!put_escaped(w, v, true, i)) return false;
          put(w, "\"", 1);
        }
        put(w, k == K_EMPTY ? "/>" : ">", k == K_EMPTY ? 2 : 1);
      }
      if (k != K_EMPTY) {
        if (depth >= stack_cap) {
          snprintf(w->message, sizeof w->message, "operation %lld opens more elements than the operations close", static_cast<long long>(i + 1));
          return false;
        }
        stack[depth++] = CHAR(nm);
      }
      continue;
    }
    if (na != 0) {
      snprintf(w->message, sizeof w->message, "operation %lld takes attributes but writes no tag", static_cast<long long>(i + 1));
      return false;
    }
    if (k == K_END) {
      if (depth == 0) {
        snprintf(w->message, sizeof w->message, "operation %lld closes an element that is not open", static_cast<long long>(i + 1));
        return false;
      }
      const char *nm = stack[--depth];
      put(w, "</", 2);
      put(w, nm, strlen(nm));
      put(w, ">", 1);
    } else if (k == K_TEXT) {
      SEXP t = STRING_ELT(text, i);
      if (t == NA_STRING) {
        snprintf(w->message, sizeof w->message, "operation %lld has no text (NA)", static_cast<long long>(i + 1));
        return false;
      }
      if (!put_escaped(w, t, false, i)) return false;
    } else if (k == K_LAYOUT) {
      if (!put_layout(w, STRING_ELT(text, i), i)) return false;
    } else if (k == K_COPY) {
      double a = REAL(from)[ci], b = REAL(to)[ci];
      ++ci;
      if (!(a >= 0 && b >= a && b <= static_cast<double>(src_n))) {
        snprintf(w->message, sizeof w->message, "operation %lld copies bytes the source does not have", static_cast<long long>(i + 1));
        return false;
      }
      R_xlen_t lo = static_cast<R_xlen_t>(a), hi = static_cast<R_xlen_t>(b);
      if (w->out && hi > lo) memcpy(w->out + w->at, src + lo, static_cast<size_t>(hi - lo));
      w->at += hi - lo;
    } else if (k == K_DECL) {
      put(w, kDecl, sizeof kDecl - 1);
    } else {
      snprintf(w->message, sizeof w->message, "operation %lld is of no kind the writer knows (%d)", static_cast<long long>(i + 1), k);
      return false;
    }
  }
  R_xlen_t keep = XLENGTH(after);
  bool same = depth == keep;
  for (R_xlen_t i = 0; same && i < keep; ++i) same = strcmp(stack[i], CHAR(STRING_ELT(after, i))) == 0;
  if (!same) {
    if (depth == keep) {
      snprintf(w->message, sizeof w->message, "the operations leave the element <%s> open where another was to be", stack[depth - 1]);
    } else if (depth > keep) {
      snprintf(w->message, sizeof w->message, "the operations leave the element <%s> open", stack[depth - 1]);
    } else {
      snprintf(w->message, sizeof w->message, "the operations close elements they were to leave open");
    }
    return false;
  }
  return true;
}

}  // namespace

extern "C" SEXP _write_xml(SEXP ops, SEXP source) {
  if (TYPEOF(ops) != VECSXP || Rf_getAttrib(ops, R_NamesSymbol) == R_NilValue) Rf_error("_write_xml(): 'ops' must be a named list");
  if (source != R_NilValue && TYPEOF(source) != RAWSXP) Rf_error("_write_xml(): 'source' must be a raw vector or NULL");
  SEXP kind = field(ops, "kind", INTSXP);
  R_xlen_t n = XLENGTH(kind);
  const char *lens[] = {"name", "text", "nattr"};
  const int types[] = {STRSXP, STRSXP, INTSXP};
  for (int i = 0; i < 3; ++i) {
    if (XLENGTH(field(ops, lens[i], types[i])) != n) Rf_error("_write_xml(): 'ops$%s' must be as long as 'ops$kind'", lens[i]);
  }
  SEXP nattr = field(ops, "nattr", INTSXP);
  double total = 0;
  for (R_xlen_t i = 0; i < n; ++i) {
    int a = INTEGER(nattr)[i];
    if (a == NA_INTEGER || a < 0) Rf_error("_write_xml(): 'ops$nattr' must hold counts, 0 or more");
    total += a;
  }
  SEXP an = field(ops, "attr_name", STRSXP), av = field(ops, "attr_value", STRSXP);
  if (static_cast<double>(XLENGTH(an)) != total || XLENGTH(av) != XLENGTH(an)) {
    Rf_error("_write_xml(): 'ops$attr_name' and 'ops$attr_value' must hold as many attributes as 'ops$nattr' counts");
  }
  SEXP ascii = field(ops, "ascii", LGLSXP);
  if (XLENGTH(ascii) != 1 || LOGICAL(ascii)[0] == NA_LOGICAL) Rf_error("_write_xml(): 'ops$ascii' must be TRUE or FALSE");
  const unsigned char *src = source == R_NilValue ? nullptr : RAW(source);
  R_xlen_t src_n = source == R_NilValue ? 0 : XLENGTH(source);
  SEXP before = find_field(ops, "open_before", STRSXP), after = find_field(ops, "open_after", STRSXP);
  SEXP b = Rf_protect(before ? before : Rf_allocVector(STRSXP, 0));
  SEXP a = Rf_protect(after ? after : Rf_allocVector(STRSXP, 0));
  R_xlen_t nb = XLENGTH(b);
  for (int k = 0; k < 2; ++k) {
    SEXP v = k == 0 ? b : a;
    for (R_xlen_t i = 0; i < XLENGTH(v); ++i) {
      SEXP e = STRING_ELT(v, i);
      if (e == NA_STRING || !xml_name(CHAR(e))) Rf_error("_write_xml(): 'ops$open_before' and 'ops$open_after' must hold element names");
    }
  }
  R_xlen_t cap = nb, copies = 0;
  for (R_xlen_t i = 0; i < n; ++i) {
    int k = INTEGER(kind)[i];
    if (k == K_START || k == K_OPEN_COPIED) ++cap;
    if (k == K_COPY) ++copies;
  }
  if (XLENGTH(field(ops, "from", REALSXP)) != copies || XLENGTH(field(ops, "to", REALSXP)) != copies) {
    Rf_error("_write_xml(): 'ops$from' and 'ops$to' must hold one value for each copy");
  }
  const char **stack = reinterpret_cast<const char **>(R_alloc(static_cast<size_t>(cap + 1), sizeof(char *)));
  writer *w = reinterpret_cast<writer *>(R_alloc(1, sizeof(writer)));
  w->out = nullptr;
  w->at = 0;
  w->ascii = LOGICAL(ascii)[0] == TRUE;
  w->message[0] = '\0';
  if (!run(w, ops, src, src_n, stack, cap, b, a)) Rf_error("_write_xml(): %s", w->message);
  SEXP out = Rf_protect(Rf_allocVector(RAWSXP, w->at));
  R_xlen_t size = w->at;
  w->out = RAW(out);
  w->at = 0;
  if (!run(w, ops, src, src_n, stack, cap, b, a) || w->at != size) Rf_error("_write_xml(): %s", w->message[0] ? w->message : "the two passes differ");
  Rf_unprotect(3);
  return out;
}
