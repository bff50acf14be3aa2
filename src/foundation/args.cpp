// Argument checks shared by the entry points.
// Covered by the bad-input tables in tests/testthat.
#include "foundation/args.h"

#include <R_ext/Arith.h>
#include <climits>

namespace corvane {

// Each check passes silently or raises an R error through wrong_type, which never returns, so the
// code after a check can rely on the type.
const char *type_name(SEXP x) { return x == R_NilValue ? "NULL" : Rf_type2char(TYPEOF(x)); }

namespace {
void wrong_type(SEXP x, const char *fn, const char *arg, const char *wanted) {
  Rf_error("%s(): '%s' must be %s, not %s", fn, arg, wanted, type_name(x));
}
}  // namespace

void require_character(SEXP x, const char *fn, const char *arg) {
  if (TYPEOF(x) != STRSXP) wrong_type(x, fn, arg, "a character vector");
}

void require_integer(SEXP x, const char *fn, const char *arg) {
  if (TYPEOF(x) != INTSXP) wrong_type(x, fn, arg, "an integer vector");
}

void require_list(SEXP x, const char *fn, const char *arg) {
  // NULL and pairlists fail here too, since only VECSXP passes.
  if (TYPEOF(x) != VECSXP) wrong_type(x, fn, arg, "a list");
}

int arg_flag(SEXP x, const char *fn, const char *arg) {
  if (TYPEOF(x) != LGLSXP && TYPEOF(x) != INTSXP) wrong_type(x, fn, arg, "a logical or integer vector");
  // Must precede the read of element 0, which an empty vector lacks.
  if (XLENGTH(x) < 1) Rf_error("%s(): '%s' must have at least one element", fn, arg);
  return TYPEOF(x) == LGLSXP ? LOGICAL(x)[0] : INTEGER(x)[0];
}

int arg_flag_numeric(SEXP x, const char *fn, const char *arg) {
  if (TYPEOF(x) == REALSXP) {
    if (XLENGTH(x) < 1) Rf_error("%s(): '%s' must have at least one element", fn, arg);
    double d = REAL(x)[0];
    // INT_MIN itself is excluded because R stores NA_INTEGER as that value; the range test also
    // keeps the cast below defined.
    if (ISNAN(d) || d <= static_cast<double>(INT_MIN) || d > static_cast<double>(INT_MAX)) return NA_INTEGER;
    // Truncates toward zero: 2.9 gives 2, and 0.5 gives 0.
    return static_cast<int>(d);
  }
  // Tested before arg_flag so that the message also lists double as accepted.
  if (TYPEOF(x) != LGLSXP && TYPEOF(x) != INTSXP) wrong_type(x, fn, arg, "a logical, integer or double vector");
  return arg_flag(x, fn, arg);
}

}  // namespace corvane
