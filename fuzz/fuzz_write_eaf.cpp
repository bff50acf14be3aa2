// Fuzzes writing ELAN files back: _read_eaf on arbitrary bytes (a file's
// content after two bytes that choose the edits), then _write_xml with
// the places the reader found.  Besides memory errors and the protect
// stack it checks what write_eaf() relies on: every place lies inside the
// bytes, starts at a '<' and ends after a '>'; the bytes copied whole are
// the file again, byte for byte; with values replaced (escaped, as
// character references outside ASCII) at every k-th annotation, the file
// written reads back with the same annotations, ids and values, the
// replaced ones new, and its places found again.
#include "fuzz_common.h"

extern "C" SEXP _read_eaf(SEXP source);
extern "C" SEXP _write_xml(SEXP ops, SEXP source);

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

struct ops_builder {
  SEXP kind, name, text, nattr, from, to;
  R_xlen_t n;
};

SEXP make_ops(R_xlen_t cap, ops_builder *o) {
  const char *names[] = {"kind", "name", "text", "nattr", "from", "to", "attr_name", "attr_value", "ascii"};
  SEXP ops = Rf_protect(Rf_allocVector(VECSXP, 9));
  SEXP nm = Rf_allocVector(STRSXP, 9);
  Rf_setAttrib(ops, R_NamesSymbol, nm);
  for (int i = 0; i < 9; i++) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  SET_VECTOR_ELT(ops, 0, o->kind = Rf_allocVector(INTSXP, cap));
  SET_VECTOR_ELT(ops, 1, o->name = Rf_allocVector(STRSXP, cap));
  SET_VECTOR_ELT(ops, 2, o->text = Rf_allocVector(STRSXP, cap));
  SET_VECTOR_ELT(ops, 3, o->nattr = Rf_allocVector(INTSXP, cap));
  SET_VECTOR_ELT(ops, 4, o->from = Rf_allocVector(REALSXP, cap));
  SET_VECTOR_ELT(ops, 5, o->to = Rf_allocVector(REALSXP, cap));
  SET_VECTOR_ELT(ops, 6, Rf_allocVector(STRSXP, 0));
  SET_VECTOR_ELT(ops, 7, Rf_allocVector(STRSXP, 0));
  SET_VECTOR_ELT(ops, 8, Rf_ScalarLogical(1));
  o->n = 0;
  return ops;
}

void add_op(ops_builder *o, int kind, const char *name, const char *text, double from, double to) {
  R_xlen_t i = o->n++;
  INTEGER(o->kind)[i] = kind;
  SET_STRING_ELT(o->name, i, name ? Rf_mkChar(name) : NA_STRING);
  SET_STRING_ELT(o->text, i, text ? Rf_mkCharCE(text, CE_UTF8) : NA_STRING);
  INTEGER(o->nattr)[i] = 0;
  REAL(o->from)[i] = from;
  REAL(o->to)[i] = to;
}

// The ops list cut to the operations added.
void finish_ops(SEXP ops, ops_builder *o) {
  for (int i = 0; i < 6; i++) SET_VECTOR_ELT(ops, i, Rf_lengthgets(VECTOR_ELT(ops, i), o->n));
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

  // the bytes copied whole are the file
  ops_builder o;
  SEXP ops = Rf_protect(make_ops(1, &o));
  add_op(&o, 5, nullptr, nullptr, 0, static_cast<double>(n));
  SEXP same = Rf_protect(_write_xml(ops, raw));
  if (XLENGTH(same) != n || (n && memcmp(RAW(same), b, static_cast<size_t>(n)) != 0)) abort();
  Rf_unprotect(2);

  // every stride-th annotation with a value element gets a new value
  std::vector<int> edited(static_cast<size_t>(A), -1);
  ops = Rf_protect(make_ops(6 * A + 2, &o));
  double at = 0;
  int stride = a->stride % 4 + 1;
  for (R_xlen_t i = 0; i < A; i++) {
    int v = INTEGER(vindex)[i];
    if (v < 0 || i % stride != 0) continue;
    if (4 * static_cast<R_xlen_t>(v) + 3 >= XLENGTH(val_pos)) abort();
    int *p = INTEGER(val_pos) + 4 * static_cast<R_xlen_t>(v);
    if (p[0] < at) continue;  // places come in document order
    int choice = static_cast<int>((i + a->pick) % kValueCount);
    if (p[2] >= 0) {
      add_op(&o, 5, nullptr, nullptr, at, p[1]);
      add_op(&o, 4, nullptr, kValues[choice], 0, 0);
      at = p[2];
    } else {
      add_op(&o, 5, nullptr, nullptr, at, p[0]);
      add_op(&o, 1, "ANNOTATION_VALUE", nullptr, 0, 0);
      add_op(&o, 4, nullptr, kValues[choice], 0, 0);
      add_op(&o, 2, nullptr, nullptr, 0, 0);
      at = p[3];
    }
    edited[static_cast<size_t>(i)] = choice;
  }
  add_op(&o, 5, nullptr, nullptr, at, static_cast<double>(n));
  finish_ops(ops, &o);
  SEXP out = Rf_protect(_write_xml(ops, raw));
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
  Rf_unprotect(5);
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
