// Output bytes from pieces of text, for the writers of pages and examples:
//   _pieces_bytes(x, group, n): the strings of x pasted together within
//     each group (1..n), in the order of x, as one raw vector per group
//     (UTF-8): a page's bytes made at once, with no R string for a group
//     nor a copy of it;
//   _html_escape(x): x with & < > " written as HTML's entities; strings
//     without one are the same strings (nothing is made for them), those
//     rewritten are UTF-8 (bytes stay bytes), NA stays NA, attributes are
//     kept.
// Scratch from R_alloc; no destructor lives in any frame.
// Covered by tests/testthat/test-view.R (against the R paths in
// helper-share.R, and the bad-input table).
#include <climits>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include "foundation/args.h"
#include "foundation/loops.h"
#include "foundation/text.h"

extern "C" SEXP _pieces_bytes(SEXP x, SEXP group, SEXP n) {
  const char *fn = "_pieces_bytes";
  int ng = corvane::require_groups(x, group, n, fn);
  R_xlen_t N = XLENGTH(x);
  const int *g = INTEGER(group);
  bool native_utf8 = corvane::native_is_utf8();
  corvane::interrupt_countdown stop;
  corvane::countdown_init(&stop);
  // each group's size, then its vector, filled in a second pass
  double *size = reinterpret_cast<double *>(S_alloc(static_cast<long>(ng) + 1, sizeof(double)));
  for (R_xlen_t i = 0; i < N; i++) {
    SEXP s = STRING_ELT(x, i);
    size_t len = s == NA_STRING ? 2 : std::strlen(corvane::utf8_chars(s, native_utf8));
    size[g[i] - 1] += static_cast<double>(len);
    corvane::countdown(&stop, 16 + static_cast<long>(len));
  }
  for (int k = 0; k < ng; k++) {
    if (size[k] > static_cast<double>(R_XLEN_T_MAX)) Rf_error("%s(): the bytes of group %d would be too many", fn, k + 1);
  }
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, ng));
  for (int k = 0; k < ng; k++) SET_VECTOR_ELT(out, k, Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(size[k])));
  unsigned char **at = reinterpret_cast<unsigned char **>(R_alloc(static_cast<size_t>(ng) + 1, sizeof(unsigned char *)));
  for (int k = 0; k < ng; k++) at[k] = RAW(VECTOR_ELT(out, k));
  for (R_xlen_t i = 0; i < N; i++) {
    SEXP s = STRING_ELT(x, i);
    const char *t = s == NA_STRING ? "NA" : corvane::utf8_chars(s, native_utf8);
    size_t len = std::strlen(t);
    if (len) std::memcpy(at[g[i] - 1], t, len);
    at[g[i] - 1] += len;
    corvane::countdown(&stop, 16 + static_cast<long>(len));
  }
  Rf_unprotect(1);
  return out;
}

namespace {

inline bool needs_escape(char c) { return c == '&' || c == '<' || c == '>' || c == '"'; }

}  // namespace

extern "C" SEXP _html_escape(SEXP x) {
  const char *fn = "_html_escape";
  if (TYPEOF(x) != STRSXP) Rf_error("%s(): 'x' must be a character vector, not %s", fn, corvane::type_name(x));
  R_xlen_t N = XLENGTH(x);
  corvane::interrupt_countdown stop;
  corvane::countdown_init(&stop);
  bool native_utf8 = corvane::native_is_utf8();
  SEXP out = R_NilValue;
  int nprot = 0;
  for (R_xlen_t i = 0; i < N; i++) {
    SEXP s = STRING_ELT(x, i);
    if (s == NA_STRING) continue;
    const char *t = CHAR(s);
    R_xlen_t len = LENGTH(s);
    // the bytes escaped are ASCII, which every encoding keeps as they are
    size_t extra = 0;
    for (R_xlen_t j = 0; j < len; j++) {
      switch (t[j]) {
        case '&': extra += 4; break;
        case '<': case '>': extra += 3; break;
        case '"': extra += 5; break;
        default: break;
      }
    }
    corvane::countdown(&stop, 16 + static_cast<long>(len));
    if (!extra) continue;
    if (static_cast<double>(len) + static_cast<double>(extra) > INT_MAX)
      Rf_error("%s(): element %lld would be longer than %d bytes escaped", fn, static_cast<long long>(i + 1), INT_MAX);
    if (out == R_NilValue) {
      out = Rf_protect(Rf_allocVector(STRSXP, N));
      nprot = 1;
      for (R_xlen_t j = 0; j < N; j++) SET_STRING_ELT(out, j, STRING_ELT(x, j));
      DUPLICATE_ATTRIB(out, x);
    }
    // a text that is rewritten is written in UTF-8 (bytes stay bytes)
    cetype_t mark = Rf_getCharCE(s);
    if (mark != CE_BYTES && mark != CE_UTF8 && !(mark == CE_NATIVE && native_utf8)) {
      t = Rf_translateCharUTF8(s);
      len = static_cast<R_xlen_t>(std::strlen(t));
      mark = CE_UTF8;
      if (static_cast<double>(len) + static_cast<double>(extra) > INT_MAX)
        Rf_error("%s(): element %lld would be longer than %d bytes escaped", fn, static_cast<long long>(i + 1), INT_MAX);
    }
    char *buf = R_alloc(static_cast<size_t>(len) + extra + 1, 1);
    size_t o = 0;
    for (R_xlen_t j = 0; j < len; j++) {
      char c = t[j];
      if (!needs_escape(c)) {
        buf[o++] = c;
        continue;
      }
      const char *e = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : "&quot;";
      size_t el = std::strlen(e);
      std::memcpy(buf + o, e, el);
      o += el;
    }
    SET_STRING_ELT(out, i, Rf_mkCharLenCE(buf, static_cast<int>(o), mark));
  }
  if (out == R_NilValue) return x;
  Rf_unprotect(nprot);
  return out;
}
