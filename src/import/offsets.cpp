// _line_offsets(bytes, which, n_lines): the byte offsets (1-based) at which
// lines `which` of a file's bytes begin, line breaks being LF, CRLF or a CR
// alone, as the line reader splits them; a line past the last (beyond
// n_lines or the bytes, or NA) begins after the last byte.  The writer
// copies records back from these offsets.  One pass with plain byte
// loop, charged to the interrupt countdown by the byte.
// Covered by tests/testthat/test-import-lines.R.
#include <R.h>
#include <Rinternals.h>

#include <climits>

#include "foundation/loops.h"

using corvane::countdown;
using corvane::countdown_init;
using corvane::interrupt_countdown;

extern "C" SEXP _line_offsets(SEXP bytes, SEXP which, SEXP n_lines) {
  const char *fn = "_line_offsets";
  if (TYPEOF(bytes) != RAWSXP) Rf_error("%s(): 'bytes' must be a raw vector", fn);
  if (TYPEOF(which) != INTSXP) Rf_error("%s(): 'which' must be an integer vector", fn);
  if (TYPEOF(n_lines) != INTSXP || XLENGTH(n_lines) != 1 || INTEGER(n_lines)[0] == NA_INTEGER ||
      INTEGER(n_lines)[0] < 0)
    Rf_error("%s(): 'n_lines' must be one count of lines", fn);
  R_xlen_t n = XLENGTH(bytes);
  if (n >= INT_MAX) Rf_error("%s(): 'bytes' has more than %d bytes", fn, INT_MAX - 1);
  const int *w = INTEGER(which);
  R_xlen_t nw = XLENGTH(which);
  int limit = INTEGER(n_lines)[0];
  // the last line asked for that can lie in the bytes
  int want = 0;
  for (R_xlen_t i = 0; i < nw; i++) {
    if (w[i] == NA_INTEGER) continue;
    if (w[i] < 1) Rf_error("%s(): 'which' must hold line numbers from 1, not %d", fn, w[i]);
    if (w[i] <= limit && w[i] > want) want = w[i];
  }
  // begin[k] (0-based line k): where line k + 1 begins, 1-based; found up to
  // line `want` or the end of the bytes
  int *begin = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(want) + 1, sizeof(int)));
  const unsigned char *p = RAW(bytes);
  interrupt_countdown stop;
  countdown_init(&stop);
  int found = 0;
  if (want > 0) begin[found++] = 1;
  R_xlen_t at = 0;
  while (found < want && at < n) {
    R_xlen_t end = n - at > 65536 ? at + 65536 : n;
    countdown(&stop, end - at);
    for (; at < end && found < want; at++) {
      unsigned char c = p[at];
      if (c != '\n' && c != '\r') continue;
      if (c == '\r' && at + 1 < n && p[at + 1] == '\n') at++;
      begin[found++] = static_cast<int>(at + 2);
    }
  }
  SEXP out = Rf_allocVector(INTSXP, nw);
  int *o = INTEGER(out);
  int past = static_cast<int>(n + 1);
  for (R_xlen_t i = 0; i < nw; i++) {
    int k = w[i];
    o[i] = (k == NA_INTEGER || k > limit || k > found) ? past : begin[k - 1];
  }
  return out;
}
