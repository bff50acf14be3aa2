// Vector helpers: _fastsplit (run-unique values grouped by sorted keys),
// _fast_unique (run-unique values of a whole vector) and getListElement
// (list element by the identity of its name).
//
// The run-unique sequence drops NA values and values equal to the last value
// kept; the last value kept starts as NA and a dropped NA leaves it alone.
// Both passes (count, then write) run over the same stretch, so a result is
// allocated once at its final length.
// Covered by tests/testthat/test-utils-vectors.R.
#include <corvane.h>

#include "foundation/args.h"

namespace {

const char *const kFnSplit = "_fastsplit";
const char *const kFnUnique = "_fast_unique";
const char *const kFnElement = "getListElement";

R_xlen_t count_run_unique(const int *v, R_xlen_t from, R_xlen_t to) {
  R_xlen_t count = 0;
  int last = NA_INTEGER;
  for (R_xlen_t i = from; i < to; i++) {
    int x = v[i];
    if (x != NA_INTEGER && x != last) {
      count++;
      last = x;
    }
  }
  return count;
}

void write_run_unique(const int *v, R_xlen_t from, R_xlen_t to, int *out) {
  int last = NA_INTEGER;
  for (R_xlen_t i = from; i < to; i++) {
    int x = v[i];
    if (x != NA_INTEGER && x != last) {
      *out++ = x;
      last = x;
    }
  }
}

SEXP run_unique(const int *v, R_xlen_t from, R_xlen_t to) {
  SEXP out = Rf_allocVector(INTSXP, count_run_unique(v, from, to));
  write_run_unique(v, from, to, INTEGER(out));
  return out;
}

// Keys are ascending when their non-NA keys never decrease and form one
// stretch: NA keys may stand before it or after it, not inside it.
void check_ascending(const int *k, R_xlen_t n) {
  R_xlen_t i = 0;
  while (i < n && k[i] == NA_INTEGER) i++;
  R_xlen_t prev = i;
  for (i = i + 1; i < n && k[i] != NA_INTEGER; i++) {
    if (k[i] < k[prev])
      Rf_error("%s(): 'keys' must be ascending, but key %lld (%d) is smaller than key %lld (%d)", kFnSplit,
               static_cast<long long>(i + 1), k[i], static_cast<long long>(prev + 1), k[prev]);
    prev = i;
  }
  for (; i < n; i++) {
    if (k[i] != NA_INTEGER)
      Rf_error("%s(): 'keys' must be ascending, with NA keys only before or after the others, "
               "but key %lld (%d) follows an NA key", kFnSplit,
               static_cast<long long>(i + 1), k[i]);
  }
}

}  // namespace

extern "C" SEXP _fastsplit(SEXP values, SEXP keys, SEXP wanted) {
  using namespace corvane;
  require_integer(values, kFnSplit, "values");
  require_integer(keys, kFnSplit, "keys");
  require_integer(wanted, kFnSplit, "wanted");
  R_xlen_t n = XLENGTH(keys);
  if (XLENGTH(values) != n)
    Rf_error("%s(): 'values' and 'keys' must have the same length, not %lld and %lld", kFnSplit,
             static_cast<long long>(XLENGTH(values)), static_cast<long long>(n));
  const int *k = INTEGER(keys);
  const int *v = INTEGER(values);
  const int *w = INTEGER(wanted);
  check_ascending(k, n);

  R_xlen_t nw = XLENGTH(wanted);
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, nw));
  R_xlen_t cursor = 0;
  for (R_xlen_t i = 0; i < nw; i++) {
    int want = w[i];
    while (cursor < n && (k[cursor] < want || k[cursor] == NA_INTEGER)) cursor++;
    // A wanted key beyond the largest key meets the end of the keys: its
    // group is empty and, like a group that ends at the last key, it ends
    // the search.
    R_xlen_t end = cursor;
    while (end < n && k[end] == want) end++;
    SET_VECTOR_ELT(out, i, run_unique(v, cursor, end));
    if (end == n) break;
    cursor = end;
  }
  Rf_unprotect(1);
  return out;
}

extern "C" SEXP _fast_unique(SEXP x) {
  corvane::require_integer(x, kFnUnique, "x");
  R_xlen_t n = XLENGTH(x);
  const int *v = INTEGER(x);
  R_xlen_t count = count_run_unique(v, 0, n);
  Rprintf("found %lld unique\n", static_cast<long long>(count));
  SEXP out = Rf_allocVector(INTSXP, count);
  write_run_unique(v, 0, n, INTEGER(out));
  return out;
}

extern "C" SEXP getListElement(SEXP list, SEXP name) {
  if (TYPEOF(list) != VECSXP)
    Rf_error("%s(): 'list' must be a list, not %s", kFnElement,
             corvane::type_name(list));
  if (TYPEOF(name) != CHARSXP)
    Rf_error("%s(): 'name' must be one string (an element of a character vector), not %s", kFnElement,
             corvane::type_name(name));
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return R_NilValue;  // an unnamed list has no element of any name
  R_xlen_t n = XLENGTH(list) < XLENGTH(names) ? XLENGTH(list) : XLENGTH(names);
  for (R_xlen_t i = 0; i < n; i++) {
    // The same cached string: identical bytes and identical encoding mark.
    if (STRING_ELT(names, i) == name) return VECTOR_ELT(list, i);
  }
  return R_NilValue;
}
