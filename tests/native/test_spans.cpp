// Native checks of span alignment's two building blocks: which parent token
// each child token's start lies in (span_parents), and the table rows laid
// out from the parent links of every level (span_rows).  Driven by
// tests/testthat/test-import-spans.R.
#include <Rinternals.h>

#include "import/import.h"

using namespace corvane;

// span_parents on integer vectors: parent offsets and line groups, child
// offsets and line groups; the parents counted from 0.
extern "C" SEXP spans_parents(SEXP poff, SEXP pgrp, SEXP coff, SEXP cgrp) {
  int np = Rf_length(poff), nc = Rf_length(coff);
  if (np < 1 || Rf_length(pgrp) != np || Rf_length(cgrp) != nc) Rf_error("spans_parents: bad lengths");
  SEXP out = Rf_protect(Rf_allocVector(INTSXP, nc));
  span_parents(INTEGER(poff), INTEGER(pgrp), np, INTEGER(coff), INTEGER(cgrp), nc, INTEGER(out));
  Rf_unprotect(1);
  return out;
}

// span_rows for n levels, of which the first length(counts) have tokens;
// parents[[k]] links the tokens of level k + 1 to those of level k.  The
// rows as one integer vector, n entries each.
extern "C" SEXP spans_rows(SEXP n_levels, SEXP counts, SEXP parents) {
  int n = Rf_asInteger(n_levels), m = Rf_length(counts);
  const int *count = INTEGER(counts);
  int **begin = reinterpret_cast<int **>(R_alloc(static_cast<size_t>(m) + 1, sizeof(int *)));
  size_t leaves = 0;
  for (int k = 0; k < m; k++) leaves += static_cast<size_t>(count[k]);
  for (int k = 1; k < m; k++) {
    SEXP p = VECTOR_ELT(parents, k - 1);
    int *b = reinterpret_cast<int *>(S_alloc(count[k - 1] + 1, sizeof(int)));
    for (int j = 0; j < Rf_length(p); j++) b[INTEGER(p)[j] + 1]++;
    for (int i = 0; i < count[k - 1]; i++) b[i + 1] += b[i];
    begin[k] = b;
  }
  int *rows = reinterpret_cast<int *>(R_alloc(leaves * static_cast<size_t>(n) + 1, sizeof(int)));
  int *scratch = reinterpret_cast<int *>(R_alloc(2 * static_cast<size_t>(m) + 1, sizeof(int)));
  int r = span_rows(m, n, count, begin, scratch, rows);
  SEXP out = Rf_protect(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(r) * n));
  for (R_xlen_t i = 0; i < XLENGTH(out); i++) INTEGER(out)[i] = rows[i];
  Rf_unprotect(1);
  return out;
}
