// Helpers of the R layer's session: a point where a long step of R code
// lets the user stop it, and weak references for the search cache.
//
// _check_interrupt: R looks for an interrupt or a time limit only every so
// many evaluations, so a few long vector steps in a row (reading a file,
// finding its line breaks, naming its records) would not be stopped; the
// R code calls this between them.  Covered by tests/testthat/test-package.R.
//
// Weak references for the search cache: a corpus carries a key (an
// external pointer with no address, so that two equal corpora stay
// identical()), and the cache files each corpus's tables under a weak
// reference on that key.  R keeps a weak reference's value only while its
// key is reachable from elsewhere, so the cache never keeps a corpus or its
// tables alive.  Covered by tests/testthat/test-search.R.
#include <Rinternals.h>
#include <R_ext/Utils.h>

extern "C" SEXP _check_interrupt(void) {
  R_CheckUserInterrupt();
  return R_NilValue;
}

// A new key: an external pointer to nothing, tagged so it can be told from
// other pointers.
extern "C" SEXP _new_key(void) {
  return R_MakeExternalPtr(nullptr, Rf_install("corvane.key"), R_NilValue);
}

static bool is_key(SEXP key) {
  return TYPEOF(key) == EXTPTRSXP && R_ExternalPtrTag(key) == Rf_install("corvane.key");
}

// A weak reference to `value` that lives as long as `key` does.
extern "C" SEXP _weak_ref(SEXP key, SEXP value) {
  if (!is_key(key)) Rf_error("_weak_ref(): 'key' must be a key made by the package");
  return R_MakeWeakRef(key, value, R_NilValue, FALSE);
}

// The value of a weak reference whose key is this very `key` (or, for a
// NULL key, whose key is still alive), else NULL.  identical() cannot tell
// keys apart, so they are compared here as objects.
extern "C" SEXP _weak_value(SEXP ref, SEXP key) {
  if (TYPEOF(ref) != WEAKREFSXP) Rf_error("_weak_value(): 'ref' must be a weak reference");
  if (key != R_NilValue && !is_key(key)) Rf_error("_weak_value(): 'key' must be a key made by the package or NULL");
  SEXP k = R_WeakRefKey(ref);
  if (k == R_NilValue || (key != R_NilValue && k != key)) return R_NilValue;
  return R_WeakRefValue(ref);
}
