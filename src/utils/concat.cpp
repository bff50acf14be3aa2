// _concat_by(x, group, n, sep): the strings of x pasted together within
// each group (1..n), in the order of x, `sep` between two of a group: what
// paste(collapse = sep) gives each group's strings, in one pass.  NA is
// pasted as "NA", as paste() does; the texts are read as UTF-8 and the
// results marked so.  Groups may come in any order, at most 2^26 of them.
// Scratch from R_alloc; no destructor lives in any frame.
// Covered by tests/testthat/test-utils-text.R (against the R loop in
// helper-share.R, and its bad-input table).
#include <climits>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include "foundation/args.h"
#include "foundation/loops.h"
#include "foundation/text.h"

extern "C" SEXP _concat_by(SEXP x, SEXP group, SEXP n, SEXP sep) {
  const char *fn = "_concat_by";
  int ng = corvane::require_groups(x, group, n, fn);
  if (TYPEOF(sep) != STRSXP || XLENGTH(sep) != 1 || STRING_ELT(sep, 0) == NA_STRING)
    Rf_error("%s(): 'sep' must be one string", fn);
  bool native_utf8 = corvane::native_is_utf8();
  const char *between = corvane::utf8_chars(STRING_ELT(sep, 0), native_utf8);
  size_t sep_len = std::strlen(between);
  R_xlen_t N = XLENGTH(x);
  const int *g = INTEGER(group);
  corvane::interrupt_countdown stop;
  corvane::countdown_init(&stop);
  const char **text = reinterpret_cast<const char **>(R_alloc(static_cast<size_t>(N) + 1, sizeof(const char *)));
  int *len = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(N) + 1, sizeof(int)));
  double *size = reinterpret_cast<double *>(S_alloc(static_cast<long>(ng) + 1, sizeof(double)));
  char *seen = reinterpret_cast<char *>(S_alloc(static_cast<long>(ng) + 1, 1));
  for (R_xlen_t i = 0; i < N; i++) {
    SEXP s = STRING_ELT(x, i);
    text[i] = s == NA_STRING ? "NA" : corvane::utf8_chars(s, native_utf8);
    len[i] = static_cast<int>(std::strlen(text[i]));
    size[g[i] - 1] += len[i] + (seen[g[i] - 1] ? static_cast<double>(sep_len) : 0);
    seen[g[i] - 1] = 1;
    corvane::countdown(&stop, 16 + len[i]);
  }
  // where each group's text begins in one buffer
  double total = 0;
  size_t *at = reinterpret_cast<size_t *>(R_alloc(static_cast<size_t>(ng) + 1, sizeof(size_t)));
  for (int k = 0; k < ng; k++) {
    if (size[k] > INT_MAX) Rf_error("%s(): the text of group %d would be longer than %d bytes", fn, k + 1, INT_MAX);
    at[k] = static_cast<size_t>(total);
    total += size[k];
  }
  char *buf = R_alloc(static_cast<size_t>(total) + 1, 1);
  size_t *cur = reinterpret_cast<size_t *>(R_alloc(static_cast<size_t>(ng) + 1, sizeof(size_t)));
  if (ng) std::memcpy(cur, at, sizeof(size_t) * static_cast<size_t>(ng));
  for (R_xlen_t i = 0; i < N; i++) {
    int k = g[i] - 1;
    if (seen[k] == 2) {  // not the group's first string
      std::memcpy(buf + cur[k], between, sep_len);
      cur[k] += sep_len;
    }
    seen[k] = 2;
    std::memcpy(buf + cur[k], text[i], static_cast<size_t>(len[i]));
    cur[k] += static_cast<size_t>(len[i]);
    corvane::countdown(&stop, 16 + len[i]);
  }
  SEXP out = Rf_protect(Rf_allocVector(STRSXP, ng));
  for (int k = 0; k < ng; k++) {
    SET_STRING_ELT(out, k, Rf_mkCharLenCE(buf + at[k], static_cast<int>(size[k]), CE_UTF8));
    corvane::countdown(&stop, 16 + static_cast<long>(size[k]));
  }
  Rf_unprotect(1);
  return out;
}
