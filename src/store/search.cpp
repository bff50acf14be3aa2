// The search's tables on codes (R/search.R): which units of a level hold
// which of a finer one, the unit sequences the matcher reads, those
// sequences as codes of a tier, the units grouped by code, the units a
// level's column names, and the dictionary entries whose normal form C is
// not their text.  Each is one pass over integer vectors in place of the
// dozen vector operations (and their collections) R needs for it; the R
// expressions they replace are the tests' references.
// Covered by tests/testthat/test-store.R.
#include <climits>
#include <cstring>

#include "foundation/args.h"
#include "foundation/normal.h"
#include "foundation/text.h"
#include "store/store.h"

extern "C" SEXP _store_codes(SEXP x);

namespace {

// The gap tokens of R/pattern.R (gap_boundary, gap_plain).
constexpr int kGapBoundary = -1;
constexpr int kGapPlain = -2;

int count_arg(SEXP x, const char *fn, const char *what) {
  if ((TYPEOF(x) != INTSXP && TYPEOF(x) != REALSXP) || XLENGTH(x) != 1)
    Rf_error("%s(): '%s' must be one count", fn, what);
  double v = TYPEOF(x) == INTSXP ? (INTEGER(x)[0] == NA_INTEGER ? -1 : INTEGER(x)[0]) : REAL(x)[0];
  if (!(v >= 0 && v <= INT_MAX - 1)) Rf_error("%s(): '%s' must be a count from 0 to %d", fn, what, INT_MAX - 1);
  return static_cast<int>(v);
}

SEXP named_list(int n, const char *const *names) {
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, n));
  SEXP nm = Rf_protect(Rf_allocVector(STRSXP, n));
  for (int i = 0; i < n; i++) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  Rf_setAttrib(out, R_NamesSymbol, nm);
  Rf_unprotect(2);
  return out;
}

}  // namespace

// _store_pairs(a, b, nk, nj): the pairs (t, u) of rows where columns a (a
// coarser level, nk units) and b (a finer one, nj units) both have a unit,
// b's runs taken once: list(t, u, off, all_u), off[t] + 1 .. off[t + 1] the
// pairs of unit t (counted over t in 1 .. nk), all_u whether u is 1 .. nj.
extern "C" SEXP _store_pairs(SEXP a, SEXP b, SEXP nk, SEXP nj) {
  const char *fn = "_store_pairs";
  corvane::require_integer(a, fn, "a");
  corvane::require_integer(b, fn, "b");
  if (XLENGTH(a) != XLENGTH(b)) Rf_error("%s(): 'a' and 'b' must have the same length", fn);
  int k_units = count_arg(nk, fn, "nk"), j_units = count_arg(nj, fn, "nj");
  R_xlen_t n = XLENGTH(a);
  const int *av = INTEGER(a), *bv = INTEGER(b);
  R_xlen_t P = 0;
  int prev = NA_INTEGER;
  for (R_xlen_t i = 0; i < n; i++) {
    if (av[i] == NA_INTEGER || bv[i] == NA_INTEGER) continue;
    if (P == 0 || bv[i] != prev) P++;
    prev = bv[i];
  }
  const char *names[] = {"t", "u", "off", "all_u"};
  SEXP out = Rf_protect(named_list(4, names));
  SEXP t = Rf_allocVector(INTSXP, P);
  SET_VECTOR_ELT(out, 0, t);
  SEXP u = Rf_allocVector(INTSXP, P);
  SET_VECTOR_ELT(out, 1, u);
  SEXP off = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(k_units) + 1);
  SET_VECTOR_ELT(out, 2, off);
  int *tp = INTEGER(t), *up = INTEGER(u), *op = INTEGER(off);
  std::memset(op, 0, (static_cast<size_t>(k_units) + 1) * sizeof(int));
  R_xlen_t w = 0;
  for (R_xlen_t i = 0; i < n; i++) {
    if (av[i] == NA_INTEGER || bv[i] == NA_INTEGER) continue;
    if (w > 0 && bv[i] == up[w - 1]) continue;
    tp[w] = av[i];
    up[w] = bv[i];
    if (av[i] >= 1 && av[i] <= k_units) op[av[i]]++;
    w++;
  }
  for (int k = 1; k <= k_units; k++) op[k] += op[k - 1];
  bool all = P == j_units;
  for (R_xlen_t p = 0; p < P && all; p++) all = up[p] == p + 1;
  SET_VECTOR_ELT(out, 3, Rf_ScalarLogical(all));
  Rf_unprotect(1);
  return out;
}

// _store_sequences(t, u, off, par): the units u of every container (the
// pairs of _store_pairs, off with one more element than containers) as one
// token vector for the matcher: per container a boundary, then each unit
// followed by the gap after it, plain between two units of one container
// (and, with `par`, the parent unit of each unit, one parent), a boundary
// otherwise.  list(tokens, offsets, longest): offsets (0-based) delimit
// the containers' sequences; longest is the most units in one container.
extern "C" SEXP _store_sequences(SEXP t, SEXP u, SEXP off, SEXP par) {
  const char *fn = "_store_sequences";
  corvane::require_integer(t, fn, "t");
  corvane::require_integer(u, fn, "u");
  corvane::require_integer(off, fn, "off");
  if (par != R_NilValue) corvane::require_integer(par, fn, "par");
  R_xlen_t P = XLENGTH(u);
  if (XLENGTH(t) != P) Rf_error("%s(): 't' and 'u' must have the same length", fn);
  if (XLENGTH(off) < 1) Rf_error("%s(): 'off' must have at least one element", fn);
  R_xlen_t nk = XLENGTH(off) - 1;
  const int *tv = INTEGER(t), *uv = INTEGER(u), *ov = INTEGER(off);
  if (ov[0] != 0 || ov[nk] != P) Rf_error("%s(): 'off' must run from 0 to the number of pairs (%lld)", fn, static_cast<long long>(P));
  for (R_xlen_t k = 0; k < nk; k++)
    if (ov[k + 1] < ov[k]) Rf_error("%s(): 'off' must not decrease (element %lld)", fn, static_cast<long long>(k + 2));
  for (R_xlen_t p = 0; p < P; p++) {
    if (tv[p] == NA_INTEGER || tv[p] < 1 || tv[p] > nk || ov[tv[p] - 1] > p || ov[tv[p]] <= p)
      Rf_error("%s(): pair %lld does not lie in its container's range of 'off'", fn, static_cast<long long>(p + 1));
  }
  R_xlen_t np = par == R_NilValue ? 0 : XLENGTH(par);
  const int *pv = par == R_NilValue ? nullptr : INTEGER(par);
  double len = 2.0 * static_cast<double>(P) + static_cast<double>(nk);
  if (len > INT_MAX) Rf_error("%s(): the sequences would be longer than %d tokens", fn, INT_MAX);
  const char *names[] = {"tokens", "offsets", "longest"};
  SEXP out = Rf_protect(named_list(3, names));
  SEXP tok = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(len));
  SET_VECTOR_ELT(out, 0, tok);
  SEXP offs = Rf_allocVector(INTSXP, nk + 1);
  SET_VECTOR_ELT(out, 1, offs);
  int *tk = INTEGER(tok), *os = INTEGER(offs);
  for (R_xlen_t i = 0; i < static_cast<R_xlen_t>(len); i++) tk[i] = kGapBoundary;
  int longest = 0;
  for (R_xlen_t k = 0; k <= nk; k++) {
    os[k] = 2 * ov[k] + static_cast<int>(k);
    if (k < nk && ov[k + 1] - ov[k] > longest) longest = ov[k + 1] - ov[k];
  }
  auto parent = [&](int unit) { return unit >= 1 && unit <= np ? pv[unit - 1] : NA_INTEGER; };
  for (R_xlen_t p = 0; p < P; p++) {
    // unit p sits after its container's boundary and the units before it
    R_xlen_t at = 2 * p + tv[p];
    tk[at] = uv[p];
    if (p + 1 < P && tv[p + 1] == tv[p]) {
      bool inner = true;
      if (pv != nullptr) {
        int a = parent(uv[p]), b = parent(uv[p + 1]);
        inner = a != NA_INTEGER && b != NA_INTEGER && a == b;
      }
      if (inner) tk[at + 1] = kGapPlain;
    }
  }
  SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(longest));
  Rf_unprotect(1);
  return out;
}

// _store_sequence_codes(tokens, code): the tokens with every unit (a
// positive token) replaced by its code, code[unit]; gaps stay.
extern "C" SEXP _store_sequence_codes(SEXP tokens, SEXP code) {
  const char *fn = "_store_sequence_codes";
  corvane::require_integer(tokens, fn, "tokens");
  corvane::require_integer(code, fn, "code");
  R_xlen_t n = XLENGTH(tokens), nc = XLENGTH(code);
  const int *tv = INTEGER(tokens), *cv = INTEGER(code);
  SEXP out = Rf_protect(Rf_allocVector(INTSXP, n));
  int *o = INTEGER(out);
  for (R_xlen_t i = 0; i < n; i++) {
    int v = tv[i];
    if (v == NA_INTEGER || v <= 0) {
      o[i] = v;
      continue;
    }
    if (v > nc) Rf_error("%s(): token %lld is unit %d, beyond the %lld codes", fn, static_cast<long long>(i + 1), v,
                         static_cast<long long>(nc));
    o[i] = cv[v - 1];
  }
  Rf_unprotect(1);
  return out;
}

// _store_gather(tokens, offsets, which): the sequences `which` (1-based
// containers, each in 1 .. length(offsets) - 1) of the matcher's token
// vector, one after the other: list(tokens, offsets), offsets (0-based)
// delimiting them, as the matcher takes them.
extern "C" SEXP _store_gather(SEXP tokens, SEXP offsets, SEXP which) {
  const char *fn = "_store_gather";
  corvane::require_integer(tokens, fn, "tokens");
  corvane::require_integer(offsets, fn, "offsets");
  corvane::require_integer(which, fn, "which");
  R_xlen_t n = XLENGTH(tokens), nk = XLENGTH(offsets) - 1, m = XLENGTH(which);
  if (nk < 0) Rf_error("%s(): 'offsets' must have at least one element", fn);
  const int *tv = INTEGER(tokens), *ov = INTEGER(offsets), *wv = INTEGER(which);
  double total = 0;
  for (R_xlen_t i = 0; i < m; i++) {
    int c = wv[i];
    if (c == NA_INTEGER || c < 1 || c > nk) Rf_error("%s(): 'which' element %lld is %d, not a sequence from 1 to %lld", fn,
                                                    static_cast<long long>(i + 1), c, static_cast<long long>(nk));
    int a = ov[c - 1], b = ov[c];
    if (a == NA_INTEGER || b == NA_INTEGER || a < 0 || b < a || b > n)
      Rf_error("%s(): sequence %d runs from %d to %d, outside the %lld tokens", fn, c, a, b, static_cast<long long>(n));
    total += b - a;
  }
  if (total > INT_MAX) Rf_error("%s(): the sequences would hold more than %d tokens", fn, INT_MAX);
  const char *names[] = {"tokens", "offsets"};
  SEXP out = Rf_protect(named_list(2, names));
  SEXP tok = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(total));
  SET_VECTOR_ELT(out, 0, tok);
  SEXP off = Rf_allocVector(INTSXP, m + 1);
  SET_VECTOR_ELT(out, 1, off);
  int *to = INTEGER(tok), *oo = INTEGER(off);
  int w = 0;
  oo[0] = 0;
  for (R_xlen_t i = 0; i < m; i++) {
    int a = ov[wv[i] - 1], b = ov[wv[i]];
    if (b > a) std::memcpy(to + w, tv + a, static_cast<size_t>(b - a) * sizeof(int));
    w += b - a;
    oo[i + 1] = w;
  }
  Rf_unprotect(1);
  return out;
}

// _store_code_index(code, n): the units grouped by code (codes 1 .. n):
// list(units, count, start), units in order of code and, within a code, of
// unit; count[c] the units of code c, start[c] (0-based) where they begin.
extern "C" SEXP _store_code_index(SEXP code, SEXP n) {
  const char *fn = "_store_code_index";
  corvane::require_integer(code, fn, "code");
  int nc = count_arg(n, fn, "n");
  R_xlen_t m = XLENGTH(code);
  if (m > INT_MAX) Rf_error("%s(): 'code' is too long", fn);
  const int *cv = INTEGER(code);
  for (R_xlen_t i = 0; i < m; i++)
    if (cv[i] == NA_INTEGER || cv[i] < 1 || cv[i] > nc)
      Rf_error("%s(): code %lld is %d, outside 1 to %d", fn, static_cast<long long>(i + 1), cv[i], nc);
  const char *names[] = {"units", "count", "start"};
  SEXP out = Rf_protect(named_list(3, names));
  SEXP units = Rf_allocVector(INTSXP, m);
  SET_VECTOR_ELT(out, 0, units);
  SEXP count = Rf_allocVector(INTSXP, nc);
  SET_VECTOR_ELT(out, 1, count);
  SEXP start = Rf_allocVector(INTSXP, nc);
  SET_VECTOR_ELT(out, 2, start);
  int *cnt = INTEGER(count), *st = INTEGER(start), *uv = INTEGER(units);
  std::memset(cnt, 0, static_cast<size_t>(nc) * sizeof(int));
  for (R_xlen_t i = 0; i < m; i++) cnt[cv[i] - 1]++;
  int at = 0;
  for (int c = 0; c < nc; c++) {
    st[c] = at;
    at += cnt[c];
  }
  int *next = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nc) + 1, sizeof(int)));
  std::memcpy(next, st, static_cast<size_t>(nc) * sizeof(int));
  for (R_xlen_t i = 0; i < m; i++) uv[next[cv[i] - 1]++] = static_cast<int>(i + 1);
  Rf_unprotect(1);
  return out;
}

// _store_marks(x, n, by): a logical vector of n, TRUE at the values of x
// that are not NA (values in 1 .. n), of the elements i where by[i] is not
// NA (every element for a NULL `by`).
extern "C" SEXP _store_marks(SEXP x, SEXP n, SEXP by) {
  const char *fn = "_store_marks";
  corvane::require_integer(x, fn, "x");
  int len = count_arg(n, fn, "n");
  R_xlen_t m = XLENGTH(x);
  if (by != R_NilValue) {
    corvane::require_integer(by, fn, "by");
    if (XLENGTH(by) != m) Rf_error("%s(): 'by' must be as long as 'x'", fn);
  }
  const int *xv = INTEGER(x);
  const int *bv = by == R_NilValue ? nullptr : INTEGER(by);
  SEXP out = Rf_protect(Rf_allocVector(LGLSXP, len));
  int *o = LOGICAL(out);
  std::memset(o, 0, static_cast<size_t>(len) * sizeof(int));
  for (R_xlen_t i = 0; i < m; i++) {
    int v = xv[i];
    if (v == NA_INTEGER || (bv != nullptr && bv[i] == NA_INTEGER)) continue;
    if (v < 1 || v > len) Rf_error("%s(): value %lld is %d, outside 1 to %d", fn, static_cast<long long>(i + 1), v, len);
    o[v - 1] = TRUE;
  }
  Rf_unprotect(1);
  return out;
}

// _store_nfc_changes(x): the elements of x (not NA) whose normal form C is
// not their text, list(at, nfc): their positions and their NFC, as the
// search compares them (R/search.R's nfc(): Latin-1 read as such, text not
// valid UTF-8 left as it is).  Only elements holding a code point from
// U+0300 on are composed: every character below it is its own normal form.
extern "C" SEXP _store_nfc_changes(SEXP x) {
  const char *fn = "_store_nfc_changes";
  corvane::require_character(x, fn, "x");
  // (the codes of a plain vector are made here; the store's are its own)
  SEXP sc = Rf_protect(_store_codes(x));
  SEXP dict = corvane::coded_dict(VECTOR_ELT(sc, 1));
  corvane::dict_view v = corvane::view_of(dict);
  // per entry: 0 unchanged, else 1 + the index of its NFC text
  int *changed = reinterpret_cast<int *>(S_alloc(v.n + 1, sizeof(int)));
  SEXP texts = Rf_protect(Rf_allocVector(STRSXP, v.n > 0 ? 1 : 0));
  int ntexts = 0;
  utf8proc_ssize_t cap = 64;
  utf8proc_int32_t *buf = reinterpret_cast<utf8proc_int32_t *>(R_alloc(static_cast<size_t>(cap), sizeof(utf8proc_int32_t)));
  const bool native_utf8 = corvane::native_is_utf8();
  for (int k = 0; k < v.n; k++) {
    if ((k & 0xfff) == 0) R_CheckUserInterrupt();
    unsigned char mark = v.enc[k];
    if (mark & corvane::kAsciiEntry) continue;
    const char *s = reinterpret_cast<const char *>(v.bytes) + v.off[k];
    size_t len = static_cast<size_t>(v.off[k + 1] - v.off[k]);
    int m = mark & corvane::kEncodingMask;
    if (m == CE_LATIN1 || (m == CE_NATIVE && !native_utf8)) {
      s = Rf_translateCharUTF8(corvane::dict_string(dict, k));
      len = std::strlen(s);
    } else {
      bool high = false;
      for (size_t b = 0; b < len && !high; b++) high = static_cast<unsigned char>(s[b]) >= 0xCC;
      if (!high) continue;
    }
    utf8proc_ssize_t bytes = corvane::compose_nfc(s, len, &buf, &cap);
    if (bytes < 0) continue;  // not valid UTF-8: left as it is
    const char *q = reinterpret_cast<const char *>(buf);
    if (static_cast<size_t>(bytes) == len && std::memcmp(q, s, len) == 0) continue;
    if (bytes > INT_MAX) continue;
    if (ntexts == XLENGTH(texts)) {
      SEXP more = Rf_protect(Rf_allocVector(STRSXP, 2 * XLENGTH(texts) + 16));
      for (int i = 0; i < ntexts; i++) SET_STRING_ELT(more, i, STRING_ELT(texts, i));
      Rf_unprotect_ptr(texts);
      texts = more;
    }
    SET_STRING_ELT(texts, ntexts, Rf_mkCharLenCE(q, static_cast<int>(bytes), CE_UTF8));
    changed[k] = ++ntexts;
  }
  const int *c = INTEGER(VECTOR_ELT(sc, 0));
  R_xlen_t n = XLENGTH(x), count = 0;
  for (R_xlen_t i = 0; i < n; i++) count += c[i] != NA_INTEGER && changed[c[i] - 1];
  const char *names[] = {"at", "nfc"};
  SEXP out = Rf_protect(named_list(2, names));
  SEXP at = Rf_allocVector(INTSXP, count);
  SET_VECTOR_ELT(out, 0, at);
  SEXP nfc = Rf_allocVector(STRSXP, count);
  SET_VECTOR_ELT(out, 1, nfc);
  R_xlen_t w = 0;
  for (R_xlen_t i = 0; i < n && w < count; i++) {
    if (c[i] == NA_INTEGER || !changed[c[i] - 1]) continue;
    INTEGER(at)[w] = static_cast<int>(i + 1);
    SET_STRING_ELT(nfc, w, STRING_ELT(texts, changed[c[i] - 1] - 1));
    w++;
  }
  Rf_unprotect(3);
  return out;
}
