// Fuzzes writing ELAN files back: _read_eaf on arbitrary bytes (a file's
// content after two bytes that choose the edits), then _xml_write with
// the places the reader found.  Besides memory errors and the protect
// stack it checks what write_eaf() relies on: every place lies inside the
// bytes, starts at a '<' and ends after a '>'; written with no range
// replaced, the file is the same, byte for byte; with values replaced (escaped, as
// character references outside ASCII) at every k-th annotation, the file
// written reads back with the same annotations, ids and values, the
// replaced ones new, and its places found again.
#include "fuzz_common.h"

extern "C" SEXP _read_eaf(SEXP source);
extern "C" SEXP _xml_write(SEXP source, SEXP from, SEXP to, SEXP events, SEXP attrs);

namespace {

struct Args {
  int pick, stride;
  std::string bytes;
};

const char *const kValues[] = {"a&b", "<x>", "\"q\" 'r'", "\xc3\xa9\xe2\x98\xba", "", "x y", "1", "]]>", "&amp;"};
const int kValueCount = sizeof kValues / sizeof kValues[0];

// Every place within the bytes, from a '<' to after a '>'.
void check_places(SEXP pos, const unsigned char *b, R_xlen_t n) {
  const char *kinds[] = {"tier", "ann", "value", "type", "constraint", "locale", "language", "property", "header", "time_order", "root"};
  for (const char *k : kinds) {
    SEXP v = fuzz::elt(pos, k);
    if (TYPEOF(v) != INTSXP || XLENGTH(v) % 4 != 0) abort();
    for (R_xlen_t i = 0; i < XLENGTH(v); i += 4) {
      int tag = INTEGER(v)[i], open_end = INTEGER(v)[i + 1], close = INTEGER(v)[i + 2], end = INTEGER(v)[i + 3];
      if (tag < 0 || open_end <= tag || open_end > n || end > n || b[tag] != '<' || b[open_end - 1] != '>') abort();
      if (close == -1) {
        if (end != open_end || b[open_end - 2] != '/') abort();
      } else if (close < open_end || end <= close || b[close] != '<' || b[close + 1] != '/' || b[end - 1] != '>') {
        abort();
      }
    }
  }
}

// The events of the writer: fragment, kind, name, value, and `ascii`
// TRUE (values outside ASCII as character references, as write_eaf()
// writes into a file in another encoding).
SEXP make_events(R_xlen_t cap) {
  const char *names[] = {"fragment", "kind", "name", "value", "ascii"};
  SEXP ev = Rf_protect(Rf_allocVector(VECSXP, 5));
  SEXP nm = Rf_allocVector(STRSXP, 5);
  Rf_setAttrib(ev, R_NamesSymbol, nm);
  for (int i = 0; i < 5; i++) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  SET_VECTOR_ELT(ev, 0, Rf_allocVector(INTSXP, cap));
  SET_VECTOR_ELT(ev, 1, Rf_allocVector(INTSXP, cap));
  SET_VECTOR_ELT(ev, 2, Rf_allocVector(STRSXP, cap));
  SET_VECTOR_ELT(ev, 3, Rf_allocVector(STRSXP, cap));
  SET_VECTOR_ELT(ev, 4, Rf_ScalarLogical(1));
  Rf_unprotect(1);
  return ev;
}

void put(SEXP ev, R_xlen_t *e, R_xlen_t fragment, int kind, const char *name, const char *value) {
  INTEGER(VECTOR_ELT(ev, 0))[*e] = static_cast<int>(fragment);
  INTEGER(VECTOR_ELT(ev, 1))[*e] = kind;
  SET_STRING_ELT(VECTOR_ELT(ev, 2), *e, name ? Rf_mkChar(name) : NA_STRING);
  SET_STRING_ELT(VECTOR_ELT(ev, 3), *e, value ? Rf_mkCharCE(value, CE_UTF8) : NA_STRING);
  ++*e;
}

// The lists cut to the `n` entries filled.
void finish(SEXP list, int cols, R_xlen_t n) {
  for (int i = 0; i < cols; i++) SET_VECTOR_ELT(list, i, Rf_xlengthgets(VECTOR_ELT(list, i), n));
}

SEXP body(void *data) {
  Args *a = static_cast<Args *>(data);
  R_xlen_t n = static_cast<R_xlen_t>(a->bytes.size());
  SEXP raw = Rf_protect(Rf_allocVector(RAWSXP, n));
  if (n) memcpy(RAW(raw), a->bytes.data(), a->bytes.size());
  SEXP r = Rf_protect(_read_eaf(raw));
  SEXP pos = fuzz::elt(r, "positions");
  if (pos == R_NilValue) {
    Rf_unprotect(2);
    return R_NilValue;
  }
  const unsigned char *b = RAW(raw);
  check_places(pos, b, n);
  SEXP ann_pos = fuzz::elt(pos, "ann"), val_pos = fuzz::elt(pos, "value");
  SEXP ids = fuzz::elt(r, "ann_id"), values = fuzz::elt(r, "ann_value"), vindex = fuzz::elt(r, "ann_vindex");
  R_xlen_t A = XLENGTH(ids);
  if (XLENGTH(ann_pos) != 4 * A) abort();

  SEXP attrs = Rf_protect(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(attrs, 0, Rf_allocVector(INTSXP, 0));
  SET_VECTOR_ELT(attrs, 1, Rf_allocVector(STRSXP, 0));
  SET_VECTOR_ELT(attrs, 2, Rf_allocVector(STRSXP, 0));

  // no range replaced: the file
  SEXP ev = Rf_protect(make_events(0));
  SEXP ranges = Rf_protect(Rf_allocVector(INTSXP, 0));
  SEXP same = Rf_protect(_xml_write(raw, ranges, ranges, ev, attrs));
  if (XLENGTH(same) != n || (n && memcmp(RAW(same), b, static_cast<size_t>(n)) != 0)) abort();
  Rf_unprotect(3);

  // every stride-th annotation with a value element gets a new value: the
  // value's text replaced, or an empty <ANNOTATION_VALUE/> written whole
  std::vector<int> edited(static_cast<size_t>(A), -1);
  ev = Rf_protect(make_events(3 * A));
  SEXP rf = Rf_protect(Rf_allocVector(INTSXP, A));
  SEXP rt = Rf_protect(Rf_allocVector(INTSXP, A));
  R_xlen_t e = 0, k = 0;
  int at = 0;
  int stride = a->stride % 4 + 1;
  for (R_xlen_t i = 0; i < A; i++) {
    int v = INTEGER(vindex)[i];
    if (v < 0 || i % stride != 0) continue;
    if (4 * static_cast<R_xlen_t>(v) + 3 >= XLENGTH(val_pos)) abort();
    int *p = INTEGER(val_pos) + 4 * static_cast<R_xlen_t>(v);
    if (p[0] < at) continue;  // places come in document order
    int choice = static_cast<int>((i + a->pick) % kValueCount);
    if (p[2] >= 0) {
      INTEGER(rf)[k] = p[1] + 1;
      INTEGER(rt)[k] = p[2];
      put(ev, &e, k + 1, 3, nullptr, kValues[choice]);
      at = p[2];
    } else {
      INTEGER(rf)[k] = p[0] + 1;
      INTEGER(rt)[k] = p[3];
      put(ev, &e, k + 1, 1, "ANNOTATION_VALUE", nullptr);
      put(ev, &e, k + 1, 3, nullptr, kValues[choice]);
      put(ev, &e, k + 1, 2, nullptr, nullptr);
      at = p[3];
    }
    k++;
    edited[static_cast<size_t>(i)] = choice;
  }
  finish(ev, 4, e);
  rf = Rf_protect(Rf_xlengthgets(rf, k));
  rt = Rf_protect(Rf_xlengthgets(rt, k));
  SEXP out = Rf_protect(_xml_write(raw, rf, rt, ev, attrs));
  SEXP back = Rf_protect(_read_eaf(out));
  if (fuzz::elt(back, "positions") == R_NilValue) abort();
  SEXP ids2 = fuzz::elt(back, "ann_id"), values2 = fuzz::elt(back, "ann_value");
  if (XLENGTH(ids2) != A) abort();
  for (R_xlen_t i = 0; i < A; i++) {
    SEXP x = STRING_ELT(ids, i), y = STRING_ELT(ids2, i);
    if ((x == NA_STRING) != (y == NA_STRING) || (x != NA_STRING && strcmp(CHAR(x), CHAR(y)) != 0)) abort();
    const char *want = edited[static_cast<size_t>(i)] >= 0 ? kValues[edited[static_cast<size_t>(i)]] : CHAR(STRING_ELT(values, i));
    if (strcmp(CHAR(STRING_ELT(values2, i)), want) != 0) abort();
  }
  Rf_unprotect(10);
  return R_NilValue;
}

// The input decoded into the arguments.
void decode(fuzz::Reader &in, Args &a) {
  a.pick = in.byte();
  a.stride = in.byte();
  while (!in.done()) a.bytes.push_back(static_cast<char>(in.byte()));
}

}  // namespace

FUZZ_HARNESS("write_eaf", Args, decode, body)
