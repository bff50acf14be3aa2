// Fuzzes writing back what the FLEx reader read, on arbitrary bytes (a
// file's content): _flextext_places finds where every item's value lies,
// _xml_write replaces every value that is a text alone (an empty element
// reopened; an item holding elements of its own is kept) with a text that
// needs escaping, and the document written must read again without an
// error, with the same phrases, words, morphs and items (each holding its
// new text, its type, language, level and owner unchanged).  Writing with
// no range replaced gives the bytes back as they were.  Besides memory
// errors and the protect stack, a failure of any of these aborts.
#include "fuzz_common.h"

extern "C" SEXP _flextext_places(SEXP source);
extern "C" SEXP _read_flextext(SEXP source);
extern "C" SEXP _xml_write(SEXP source, SEXP from, SEXP to, SEXP events, SEXP attrs);

namespace {

struct Args {
  std::string bytes;  // made and freed outside the body
  bool must;  // the document was read: what follows must not fail
  bool done;
};

bool same_ints(SEXP a, SEXP b) {
  if (TYPEOF(a) != INTSXP || TYPEOF(b) != INTSXP || XLENGTH(a) != XLENGTH(b)) return false;
  return XLENGTH(a) == 0 || memcmp(INTEGER(a), INTEGER(b), XLENGTH(a) * sizeof(int)) == 0;
}

// The name of the start tag whose '<' lies last before byte `at` (0-based),
// in transient memory.
const char *tag_name(const unsigned char *b, size_t n, size_t at) {
  size_t lt = at;
  while (lt > 0 && b[lt] != '<') lt--;
  if (b[lt] != '<') abort();
  size_t end = lt + 1;
  while (end < n && !strchr(" \t\r\n/>", b[end])) end++;
  char *name = R_alloc(end - lt, 1);
  memcpy(name, b + lt + 1, end - lt - 1);
  name[end - lt - 1] = '\0';
  return name;
}

// Whether the bytes [from, to) (0-based) hold a tag other than a comment,
// CDATA section or processing instruction (looked at loosely: any '<' not
// followed by '!' or '?').
bool holds_elements(const unsigned char *b, size_t from, size_t to) {
  for (size_t i = from; i < to; i++)
    if (b[i] == '<' && (i + 1 >= to || (b[i + 1] != '!' && b[i + 1] != '?'))) return true;
    else if (b[i] == '<' && b[i + 1] == '!' && !(i + 9 <= to && memcmp(b + i, "<![CDATA[", 9) == 0) &&
             !(i + 4 <= to && memcmp(b + i, "<!--", 4) == 0)) return true;
  return false;
}

// The text item i is given (and must read back as).
const char *new_text(R_xlen_t i) {
  char *t = R_alloc(48, 1);
  snprintf(t, 48, "v%lld&<\"", static_cast<long long>(i));
  return t;
}

void put(SEXP ev, R_xlen_t *e, R_xlen_t i, int kind, const char *name, const char *value) {
  INTEGER(VECTOR_ELT(ev, 0))[*e] = static_cast<int>(i + 1);
  INTEGER(VECTOR_ELT(ev, 1))[*e] = kind;
  SET_STRING_ELT(VECTOR_ELT(ev, 2), *e, name ? Rf_mkCharCE(name, CE_UTF8) : NA_STRING);
  SET_STRING_ELT(VECTOR_ELT(ev, 3), *e, value ? Rf_mkCharCE(value, CE_UTF8) : NA_STRING);
  ++*e;
}

SEXP body(void *data) {
  Args *a = static_cast<Args *>(data);
  SEXP raw = Rf_protect(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(a->bytes.size())));
  if (!a->bytes.empty()) memcpy(RAW(raw), a->bytes.data(), a->bytes.size());
  SEXP first = Rf_protect(_flextext_places(raw));
  if (!Rf_asLogical(fuzz::elt(first, "tracked"))) {
    Rf_unprotect(2);
    return R_NilValue;
  }
  a->must = true;
  SEXP from = fuzz::elt(first, "item_from"), to = fuzz::elt(first, "item_to");
  R_xlen_t n = XLENGTH(from);
  // the ranges, and the events of each: a text, or reopen, text and end
  const unsigned char *b = RAW(raw);
  bool *keep = reinterpret_cast<bool *>(R_alloc(n ? n : 1, sizeof(bool)));
  R_xlen_t events = 0, kept = 0;
  for (R_xlen_t i = 0; i < n; i++) {
    int f = INTEGER(from)[i], t = INTEGER(to)[i];
    if (f == NA_INTEGER) abort();
    keep[i] = t != NA_INTEGER && holds_elements(b, static_cast<size_t>(f - 1), static_cast<size_t>(t));
    if (keep[i]) {
      kept++;
      continue;
    }
    events += t == NA_INTEGER ? 3 : 1;
  }
  SEXP rf = Rf_protect(Rf_allocVector(INTSXP, n - kept));
  SEXP rt = Rf_protect(Rf_allocVector(INTSXP, n - kept));
  SEXP ev = Rf_protect(Rf_allocVector(VECSXP, 4));
  SET_VECTOR_ELT(ev, 0, Rf_allocVector(INTSXP, events));
  SET_VECTOR_ELT(ev, 1, Rf_allocVector(INTSXP, events));
  SET_VECTOR_ELT(ev, 2, Rf_allocVector(STRSXP, events));
  SET_VECTOR_ELT(ev, 3, Rf_allocVector(STRSXP, events));
  R_xlen_t e = 0, r = 0;
  for (R_xlen_t i = 0; i < n; i++) {
    if (keep[i]) continue;
    int f = INTEGER(from)[i], t = INTEGER(to)[i];
    const char *text = new_text(i);
    INTEGER(rf)[r] = f;
    if (t == NA_INTEGER) {
      INTEGER(rt)[r] = f + 1;
      put(ev, &e, r, 5, tag_name(b, static_cast<size_t>(XLENGTH(raw)), static_cast<size_t>(f - 1)), nullptr);
      put(ev, &e, r, 3, nullptr, text);
      put(ev, &e, r, 2, nullptr, nullptr);
    } else {
      INTEGER(rt)[r] = t;
      put(ev, &e, r, 3, nullptr, text);
    }
    r++;
  }
  SEXP at = Rf_protect(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(at, 0, Rf_allocVector(INTSXP, 0));
  SET_VECTOR_ELT(at, 1, Rf_allocVector(STRSXP, 0));
  SET_VECTOR_ELT(at, 2, Rf_allocVector(STRSXP, 0));
  // nothing replaced: the same bytes
  SEXP none = Rf_protect(Rf_allocVector(VECSXP, 4));
  SET_VECTOR_ELT(none, 0, Rf_allocVector(INTSXP, 0));
  SET_VECTOR_ELT(none, 1, Rf_allocVector(INTSXP, 0));
  SET_VECTOR_ELT(none, 2, Rf_allocVector(STRSXP, 0));
  SET_VECTOR_ELT(none, 3, Rf_allocVector(STRSXP, 0));
  SEXP empty_ranges = Rf_protect(Rf_allocVector(INTSXP, 0));
  SEXP same = Rf_protect(_xml_write(raw, empty_ranges, empty_ranges, none, at));
  if (XLENGTH(same) != XLENGTH(raw) || memcmp(RAW(same), RAW(raw), XLENGTH(raw)) != 0) abort();
  SEXP written = Rf_protect(_xml_write(raw, rf, rt, ev, at));
  SEXP second = Rf_protect(_flextext_places(written));
  if (!Rf_asLogical(fuzz::elt(second, "tracked"))) abort();
  SEXP texts_before = Rf_protect(_read_flextext(raw));
  SEXP texts_after = Rf_protect(_read_flextext(written));
  // (lines may move: a value replaced may have held line breaks)
  if (XLENGTH(fuzz::elt(first, "text_line")) != XLENGTH(fuzz::elt(second, "text_line"))) abort();
  const char *cols[] = {"phrase_text", "word_phrase", "morph_word", "item_level", "item_owner", "item_type", "item_lang"};
  for (const char *c : cols)
    if (!same_ints(fuzz::elt(first, c), fuzz::elt(second, c))) abort();
  SEXP values = fuzz::elt(texts_after, "item_value"), before = fuzz::elt(texts_before, "item_value");
  if (XLENGTH(values) != n) abort();
  for (R_xlen_t i = 0; i < n; i++)
    if (strcmp(CHAR(STRING_ELT(values, i)), keep[i] ? CHAR(STRING_ELT(before, i)) : new_text(i)) != 0) abort();
  a->done = true;
  Rf_unprotect(13);
  return R_NilValue;
}

// The input decoded into the arguments.
void decode(fuzz::Reader &in, Args &a) {
  a.bytes = in.rest();
  a.must = false;
  a.done = false;
}

// Once the body has returned.
void after(Args &a) {
  if (a.must && !a.done) {
    fprintf(stderr, "write_flextext: a document read could not be written back and read again\n");
    abort();
  }
}

}  // namespace

FUZZ_HARNESS_THEN("write_flextext", Args, decode, body, after)
