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

// Both passes run without a branch on the data: a short run or a scattered
// NA costs what a long run costs.  A value is kept when it is not NA and
// differs from the last kept one; the last kept value then follows every
// value that is not NA (a repeat leaves it as it was).
inline bool kept(int x, int last) { return (x != NA_INTEGER) & (x != last); }
inline int next_last(int x, int last) { return x == NA_INTEGER ? last : x; }

R_xlen_t count_run_unique(const int *v, R_xlen_t from, R_xlen_t to) {
  R_xlen_t count = 0;
  int last = NA_INTEGER;
  for (R_xlen_t i = from; i < to; i++) {
    int x = v[i];
    count += kept(x, last);
    last = next_last(x, last);
  }
  return count;
}

// Writes the `count` run-unique values of v[from, to) to `out`.  Every value
// is stored at the next free place and the place advances only past a kept
// one; a block of values therefore runs unchecked while at least a block's
// worth of places is left, and the rest of the values with a check on each.
void write_run_unique(const int *v, R_xlen_t from, R_xlen_t to, int *out, R_xlen_t count) {
  constexpr R_xlen_t kBlock = 64;
  int last = NA_INTEGER;
  R_xlen_t k = 0, i = from;
  while (to - i >= kBlock && count - k >= kBlock) {
    for (R_xlen_t end = i + kBlock; i < end; i++) {
      int x = v[i];
      out[k] = x;
      k += kept(x, last);
      last = next_last(x, last);
    }
  }
  for (; i < to && k < count; i++) {
    int x = v[i];
    if (kept(x, last)) out[k++] = x;
    last = next_last(x, last);
  }
}

SEXP run_unique(const int *v, R_xlen_t from, R_xlen_t to) {
  R_xlen_t count = count_run_unique(v, from, to);
  SEXP out = Rf_allocVector(INTSXP, count);
  write_run_unique(v, from, to, INTEGER(out), count);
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
      Rf_error("_fastsplit(): 'keys' must be ascending, but key %.0f (%d) is smaller than key %.0f (%d)",
               static_cast<double>(i + 1), k[i], static_cast<double>(prev + 1), k[prev]);
    prev = i;
  }
  for (; i < n; i++) {
    if (k[i] != NA_INTEGER)
      Rf_error("_fastsplit(): 'keys' must be ascending, with NA keys only before or after the others, "
               "but key %.0f (%d) follows an NA key",
               static_cast<double>(i + 1), k[i]);
  }
}

}  // namespace

extern "C" SEXP _fastsplit(SEXP values, SEXP keys, SEXP wanted) {
  using namespace corvane;
  require_integer(values, "_fastsplit", "values");
  require_integer(keys, "_fastsplit", "keys");
  require_integer(wanted, "_fastsplit", "wanted");
  R_xlen_t n = XLENGTH(keys);
  if (XLENGTH(values) != n)
    Rf_error("_fastsplit(): 'values' and 'keys' must have the same length, not %.0f and %.0f",
             static_cast<double>(XLENGTH(values)), static_cast<double>(n));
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
  corvane::require_integer(x, "_fast_unique", "x");
  R_xlen_t n = XLENGTH(x);
  const int *v = INTEGER(x);
  R_xlen_t count = count_run_unique(v, 0, n);
  Rprintf("found %lld unique\n", static_cast<long long>(count));
  SEXP out = Rf_allocVector(INTSXP, count);
  write_run_unique(v, 0, n, INTEGER(out), count);
  return out;
}

extern "C" SEXP getListElement(SEXP list, SEXP name) {
  if (TYPEOF(list) != VECSXP)
    Rf_error("getListElement(): 'list' must be a list, not %s",
             list == R_NilValue ? "NULL" : Rf_type2char(TYPEOF(list)));
  if (TYPEOF(name) != CHARSXP)
    Rf_error("getListElement(): 'name' must be one string (an element of a character vector), not %s",
             name == R_NilValue ? "NULL" : Rf_type2char(TYPEOF(name)));
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return R_NilValue;  // an unnamed list has no element of any name
  R_xlen_t n = XLENGTH(list) < XLENGTH(names) ? XLENGTH(list) : XLENGTH(names);
  for (R_xlen_t i = 0; i < n; i++) {
    // The same cached string: identical bytes and identical encoding mark.
    if (STRING_ELT(names, i) == name) return VECTOR_ELT(list, i);
  }
  return R_NilValue;
}
