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

// The passes run without a branch on the data, so that short runs and
// scattered NAs cost what long runs cost.  A value is kept when it is not NA
// and differs from the last kept one; the last kept value then follows every
// value that is not NA (a repeat leaves it as it was).
inline bool kept(int x, int last) { return (x != NA_INTEGER) & (x != last); }
inline int next_last(int x, int last) { return x == NA_INTEGER ? last : x; }

inline R_xlen_t count_block(const int *v, R_xlen_t len, int *last) {
  R_xlen_t count = 0;
  int l = *last;
  for (R_xlen_t i = 0; i < len; i++) {
    count += kept(v[i], l);
    l = next_last(v[i], l);
  }
  *last = l;
  return count;
}

// Writes the run-unique values of v[0, len) to out[*k ...], never past
// out[total - 1].  Every value is stored at the next free place, which
// advances only past a kept one; a stretch of values therefore runs
// unchecked while at least as many places are left as it has values, and
// the rest with a check on each.
inline void write_block(const int *v, R_xlen_t len, int *last, int *out, R_xlen_t *k, R_xlen_t total) {
  constexpr R_xlen_t kStretch = 64;
  int l = *last;
  R_xlen_t at = *k, i = 0;
  while (len - i >= kStretch && total - at >= kStretch) {
    for (R_xlen_t end = i + kStretch; i < end; i++) {
      int x = v[i];
      out[at] = x;
      at += kept(x, l);
      l = next_last(x, l);
    }
  }
  for (; i < len && at < total; i++) {
    int x = v[i];
    if (kept(x, l)) out[at++] = x;
    l = next_last(x, l);
  }
  *last = l;
  *k = at;
}

// One pass over the run-unique values of x[from, to): counts them, or
// writes the `total` of them that the counting pass found to `out`.  Reads
// by blocks, so a compact vector stays compact.
template <bool write>
R_xlen_t run_unique_pass(SEXP x, R_xlen_t from, R_xlen_t to, int *out, R_xlen_t total,
                         interrupt_countdown *stop) {
  int_blocks in;
  int_blocks_init(&in, x);
  R_xlen_t count = 0;
  int last = NA_INTEGER;
  R_xlen_t len;
  for (R_xlen_t at = from; at < to; at += len) {
    const int *v = int_block(&in, at, &len);
    if (len > to - at) len = to - at;
    countdown(stop, static_cast<long>(len));
    if (write)
      write_block(v, len, &last, out, &count, total);
    else
      count += count_block(v, len, &last);
  }
  return count;
}

SEXP run_unique(SEXP x, R_xlen_t from, R_xlen_t to, interrupt_countdown *stop) {
  R_xlen_t count = run_unique_pass<false>(x, from, to, nullptr, 0, stop);
  SEXP out = Rf_allocVector(INTSXP, count);
  run_unique_pass<true>(x, from, to, INTEGER(out), count, stop);
  return out;
}

// Keys are ascending when their non-NA keys never decrease and form one
// stretch: NA keys may stand before it or after it, not inside it.
// Element access by index: a vector's own memory, or blocks of a compact
// one.  The split below is written once for both, so that the common case
// keeps its plain pointer loop.
struct direct_at {
  const int *p;
  int operator()(R_xlen_t i) const { return p[i]; }
};

struct region_at {
  int_reader *r;
  int operator()(R_xlen_t i) const { return int_reader_get(r, i); }
};

// Loops over keys run in stretches of kStretch with the interrupt countdown
// between them, so that the per-key work carries no check.
constexpr R_xlen_t kStretch = 4096;

template <class K>
void check_ascending(K key, R_xlen_t n, interrupt_countdown *stop) {
  R_xlen_t i = 0;
  while (i < n && key(i) == NA_INTEGER) {
    if ((++i & (kStretch - 1)) == 0) countdown(stop, kStretch);
  }
  if (i == n) return;
  R_xlen_t prev = i;
  int kprev = key(i);
  bool na_seen = false;
  for (R_xlen_t from = i + 1; from < n; from += kStretch) {
    R_xlen_t to = n - from < kStretch ? n : from + kStretch;
    for (R_xlen_t j = from; j < to; j++) {
      int k = key(j);
      if (na_seen) {
        if (k != NA_INTEGER)
          Rf_error("%s(): 'keys' must be ascending, with NA keys only before or after the others, "
                   "but key %lld (%d) follows an NA key", kFnSplit,
                   static_cast<long long>(j + 1), k);
        continue;
      }
      if (k == NA_INTEGER) {
        na_seen = true;
        continue;
      }
      if (k < kprev)
        Rf_error("%s(): 'keys' must be ascending, but key %lld (%d) is smaller than key %lld (%d)", kFnSplit,
                 static_cast<long long>(j + 1), k, static_cast<long long>(prev + 1), kprev);
      prev = j;
      kprev = k;
    }
    countdown(stop, kStretch);
  }
}

// The first index from `at` on whose key is not NA and not below `want`
// (`skip`), or whose key differs from `want` (not `skip`); n if none.
template <class K>
R_xlen_t scan_keys(K key, R_xlen_t at, R_xlen_t n, int want, bool skip, interrupt_countdown *stop) {
  while (at < n) {
    R_xlen_t to = n - at < kStretch ? n : at + kStretch;
    if (skip) {
      for (; at < to; at++) {
        int k = key(at);
        if (k >= want && k != NA_INTEGER) return at;
      }
    } else {
      for (; at < to; at++)
        if (key(at) != want) return at;
    }
    countdown(stop, kStretch);
  }
  return n;
}

// The groups of the wanted keys into `out` (protected by the caller).
template <class K>
void split_groups(K key, R_xlen_t n, SEXP values, SEXP wanted, SEXP out) {
  interrupt_countdown stop;
  countdown_init(&stop);
  check_ascending(key, n, &stop);
  int_reader w;
  int_reader_init(&w, wanted);
  R_xlen_t nw = XLENGTH(wanted);
  R_xlen_t cursor = 0;
  for (R_xlen_t i = 0; i < nw; i++) {
    int want = int_reader_get(&w, i);
    cursor = scan_keys(key, cursor, n, want, true, &stop);
    // A wanted key beyond the largest key meets the end of the keys: its
    // group is empty and, like a group that ends at the last key, it ends
    // the search.
    R_xlen_t end = scan_keys(key, cursor, n, want, false, &stop);
    countdown(&stop, 16);
    SET_VECTOR_ELT(out, i, run_unique(values, cursor, end, &stop));
    if (end == n) break;
    cursor = end;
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
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, XLENGTH(wanted)));
  const int *direct = static_cast<const int *>(DATAPTR_OR_NULL(keys));
  if (direct) {
    split_groups(direct_at{direct}, n, values, wanted, out);
  } else {
    int_reader k;
    int_reader_init(&k, keys);
    split_groups(region_at{&k}, n, values, wanted, out);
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
  R_xlen_t count = run_unique_pass<false>(x, 0, n, nullptr, 0, &stop);
  Rprintf("found %lld unique\n", static_cast<long long>(count));
  SEXP out = Rf_protect(Rf_allocVector(INTSXP, count));
  run_unique_pass<true>(x, 0, n, INTEGER(out), count, &stop);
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
