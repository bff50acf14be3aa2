// Argument checks shared by the entry points.
// Covered by the bad-input tables in tests/testthat.
#include "foundation/args.h"

#include <R_ext/Arith.h>
#include <climits>

namespace corvane {

const char *type_name(SEXP x) { return x == R_NilValue ? "NULL" : Rf_type2char(TYPEOF(x)); }

namespace {
// Rf_error() leaves by a long jump and never returns here, so the code after a check in each
// caller runs only with the right type.
void wrong_type(SEXP x, const char *fn, const char *arg, const char *wanted) {
  Rf_error("%s(): '%s' must be %s, not %s", fn, arg, wanted, type_name(x));
}
}  // namespace

// Looks at the type alone: a zero-length vector and NA elements pass, and the caller must cope
// with both.
void require_character(SEXP x, const char *fn, const char *arg) {
  if (TYPEOF(x) != STRSXP) wrong_type(x, fn, arg, "a character vector");
}

void require_integer(SEXP x, const char *fn, const char *arg) {
  if (TYPEOF(x) != INTSXP) wrong_type(x, fn, arg, "an integer vector");
}

void require_list(SEXP x, const char *fn, const char *arg) {
  if (TYPEOF(x) != VECSXP) wrong_type(x, fn, arg, "a list");
}

// An empty `x` with an empty `group` passes with any valid n, 0 included, since the loop has
// nothing to look at. With n = 0 and a non-empty `x`, the first element already fails, because no
// number lies in 1..0.
int require_groups(SEXP x, SEXP group, SEXP n, const char *fn) {
  constexpr int kMaxGroups = 1 << 26;
  if (TYPEOF(x) != STRSXP) Rf_error("%s(): 'x' must be a character vector, not %s", fn, type_name(x));
  if (TYPEOF(group) != INTSXP || XLENGTH(group) != XLENGTH(x))
    Rf_error("%s(): 'group' must be an integer vector as long as 'x'", fn);
  // The order of the tests matters: INTEGER(n)[0] is read only once the type and the length of one
  // are known.
  if (TYPEOF(n) != INTSXP || XLENGTH(n) != 1 || INTEGER(n)[0] == NA_INTEGER || INTEGER(n)[0] < 0 ||
      INTEGER(n)[0] > kMaxGroups)
    Rf_error("%s(): 'n' must be one count of groups, at most %d", fn, kMaxGroups);
  int ng = INTEGER(n)[0];
  R_xlen_t N = XLENGTH(x);
  const int *g = INTEGER(group);
  for (R_xlen_t i = 0; i < N; i++) {
    // The message counts from 1 as R does: with ng = 3 and group c(1, 4), i is 1 and the error
    // names element 2.
    if (g[i] == NA_INTEGER || g[i] < 1 || g[i] > ng)
      Rf_error("%s(): 'group' must hold group numbers from 1 to %d; element %lld is %d", fn, ng,
               static_cast<long long>(i + 1), g[i]);
  }
  return ng;
}

int arg_flag(SEXP x, const char *fn, const char *arg) {
  if (TYPEOF(x) != LGLSXP && TYPEOF(x) != INTSXP) wrong_type(x, fn, arg, "a logical or integer vector");
  if (XLENGTH(x) < 1) Rf_error("%s(): '%s' must have at least one element", fn, arg);
  return TYPEOF(x) == LGLSXP ? LOGICAL(x)[0] : INTEGER(x)[0];
}

int arg_flag_numeric(SEXP x, const char *fn, const char *arg) {
  if (TYPEOF(x) == REALSXP) {
    if (XLENGTH(x) < 1) Rf_error("%s(): '%s' must have at least one element", fn, arg);
    double d = REAL(x)[0];
    // INT_MIN is refused as well because R uses that value for NA_INTEGER. The range test must
    // come before the cast, which is undefined for a double that int cannot hold. The cast cuts
    // towards zero: 2.9 gives 2 and -0.5 gives 0.
    if (ISNAN(d) || d <= static_cast<double>(INT_MIN) || d > static_cast<double>(INT_MAX)) return NA_INTEGER;
    return static_cast<int>(d);
  }
  // arg_flag tests the same types again; testing here first lets the message list double among the
  // accepted ones.
  if (TYPEOF(x) != LGLSXP && TYPEOF(x) != INTSXP) wrong_type(x, fn, arg, "a logical, integer or double vector");
  return arg_flag(x, fn, arg);
}

}  // namespace corvane
