// Argument checks shared by the entry points: each raises an R error that
// names the function and the argument.
// Covered by the bad-input tables in tests/testthat.
#ifndef CORVANE_FOUNDATION_ARGS_H
#define CORVANE_FOUNDATION_ARGS_H

#include <Rinternals.h>

namespace corvane {

// The type of `x` as R names it, "NULL" for R's NULL (for messages).
const char *type_name(SEXP x);

// `x` must be a character vector (any length).
void require_character(SEXP x, const char *fn, const char *arg);

// `x` must be an integer vector (any length).
void require_integer(SEXP x, const char *fn, const char *arg);

// `x` must be a list (any length).
void require_list(SEXP x, const char *fn, const char *arg);

// The arguments of an entry point that pastes strings by group: `x` a
// character vector, `group` an integer vector as long as `x` holding group
// numbers 1..n, `n` one count of groups, at most 2^26 (each group takes
// some 32 bytes of scratch and result: the bound keeps a wrong count from
// asking for gigabytes).  Returns n.
int require_groups(SEXP x, SEXP group, SEXP n, const char *fn);

// First element of a logical or integer vector of length >= 1, as stored
// (NA stays the most negative int).
int arg_flag(SEXP x, const char *fn, const char *arg);

// As arg_flag, but also accepts a double, converted to int (NA and
// out-of-range values become NA_INTEGER).
int arg_flag_numeric(SEXP x, const char *fn, const char *arg);

}  // namespace corvane

#endif
