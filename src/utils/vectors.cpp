// Vector helpers: _fastsplit (run-unique values grouped by sorted keys),
// _fast_unique (run-unique values of a whole vector) and getListElement
// (list element by the identity of its name).
//
// The run-unique sequence drops NA values and values equal to the last value
// kept; the last value kept starts as NA and a dropped NA leaves it alone.
// Both passes (count, then write) run over the same stretch, so a result is
// allocated once at its final length.  Vectors are read by blocks: compact
// sequences are never expanded.
// Covered by tests/testthat/test-utils-vectors.R.
#include <corvane.h>

#include "foundation/args.h"
#include "foundation/loops.h"

namespace {

using namespace corvane;

const char *const kFnSplit = "_fastsplit";
const char *const kFnUnique = "_fast_unique";
const char *const kFnElement = "getListElement";

// One pass over the run-unique values of x[from, to): counts them, and
// writes them to `out` when `write` is set.  Reads by blocks, so a compact
// vector stays compact.
template <bool write>
R_xlen_t run_unique_pass(SEXP x, R_xlen_t from, R_xlen_t to, int *out, interrupt_countdown *stop) {
  int_blocks in;
  int_blocks_init(&in, x);
  R_xlen_t count = 0;
  int last = NA_INTEGER;
  R_xlen_t len;
  for (R_xlen_t at = from; at < to; at += len) {
    const int *v = int_block(&in, at, &len);
    if (len > to - at) len = to - at;
    countdown(stop, static_cast<long>(len));
    for (R_xlen_t i = 0; i < len; i++) {
      int x = v[i];
      if (x != NA_INTEGER && x != last) {
        if (write) out[count] = x;
        count++;
        last = x;
      }
    }
  }
  return count;
}

SEXP run_unique(SEXP x, R_xlen_t from, R_xlen_t to, interrupt_countdown *stop) {
  SEXP out = Rf_allocVector(INTSXP, run_unique_pass<false>(x, from, to, nullptr, stop));
  run_unique_pass<true>(x, from, to, INTEGER(out), stop);
  return out;
}

// Keys are ascending when their non-NA keys never decrease and form one
// stretch: NA keys may stand before it or after it, not inside it.
void check_ascending(int_reader *keys, R_xlen_t n, interrupt_countdown *stop) {
  R_xlen_t i = 0;
  while (i < n && int_reader_get(keys, i) == NA_INTEGER) i++;
  R_xlen_t prev = i;
  int kprev = i < n ? int_reader_get(keys, i) : NA_INTEGER;
  for (i = i + 1; i < n; i++) {
    int k = int_reader_get(keys, i);
    if (k == NA_INTEGER) break;
    if (k < kprev)
      Rf_error("%s(): 'keys' must be ascending, but key %lld (%d) is smaller than key %lld (%d)", kFnSplit,
               static_cast<long long>(i + 1), k, static_cast<long long>(prev + 1), kprev);
    prev = i;
    kprev = k;
    if ((i & 4095) == 0) countdown(stop, 4096);
  }
  for (; i < n; i++) {
    int k = int_reader_get(keys, i);
    if (k != NA_INTEGER)
      Rf_error("%s(): 'keys' must be ascending, with NA keys only before or after the others, "
               "but key %lld (%d) follows an NA key", kFnSplit,
               static_cast<long long>(i + 1), k);
    if ((i & 4095) == 0) countdown(stop, 4096);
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
  interrupt_countdown stop;
  countdown_init(&stop);
  int_reader k, w;
  int_reader_init(&k, keys);
  int_reader_init(&w, wanted);
  check_ascending(&k, n, &stop);

  R_xlen_t nw = XLENGTH(wanted);
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, nw));
  R_xlen_t cursor = 0;
  for (R_xlen_t i = 0; i < nw; i++) {
    int want = int_reader_get(&w, i);
    int key;
    while (cursor < n && ((key = int_reader_get(&k, cursor)) < want || key == NA_INTEGER)) {
      if ((++cursor & 4095) == 0) countdown(&stop, 4096);
    }
    // A wanted key beyond the largest key meets the end of the keys: its
    // group is empty and, like a group that ends at the last key, it ends
    // the search.
    R_xlen_t end = cursor;
    while (end < n && int_reader_get(&k, end) == want) {
      if ((++end & 4095) == 0) countdown(&stop, 4096);
    }
    countdown(&stop, 16);
    SET_VECTOR_ELT(out, i, run_unique(values, cursor, end, &stop));
    if (end == n) break;
    cursor = end;
  }
  Rf_unprotect(1);
  return out;
}

extern "C" SEXP _fast_unique(SEXP x) {
  using namespace corvane;
  require_integer(x, kFnUnique, "x");
  interrupt_countdown stop;
  countdown_init(&stop);
  R_xlen_t n = XLENGTH(x);
  R_xlen_t count = run_unique_pass<false>(x, 0, n, nullptr, &stop);
  Rprintf("found %lld unique\n", static_cast<long long>(count));
  SEXP out = Rf_protect(Rf_allocVector(INTSXP, count));
  run_unique_pass<true>(x, 0, n, INTEGER(out), &stop);
  Rf_unprotect(1);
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
