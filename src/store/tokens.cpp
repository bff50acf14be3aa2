// The character vector over codes and a dictionary: an ALTREP string
// class.  Its element i is the string of its code's entry, made the first
// time any vector of that dictionary asks for it and kept in the
// dictionary; NA codes are NA.  Subsets and copies are vectors of the same
// kind over the same dictionary (nothing is made for them).  When R asks
// for the data pointer, or sets an element, the vector makes all its
// strings at once into a plain vector of its own and from then on is that
// vector.  Saved with saveRDS() (or serialize()) it is written as the
// plain character vector it stands for, so that any R reads it back.
//
// data1: the codes (an integer vector, never changed).  data2: a list of
// three, the dictionary, the plain vector once made (NULL before), and
// whether anything may have been written into it (NULL or TRUE): until
// then the codes still tell every entry.
// Covered by tests/testthat/test-store.R.
#include <cstring>

#include "store/store.h"

#include <R_ext/Altrep.h>

namespace corvane {

namespace {

// Set once when the package is loaded; read-only afterwards.
R_altrep_class_t tokens_class;

enum state_slot : int { STATE_DICT = 0, STATE_PLAIN = 1, STATE_WRITTEN = 2, STATE_SLOTS = 3 };

inline SEXP codes_of(SEXP x) { return R_altrep_data1(x); }
inline SEXP state_of(SEXP x) { return R_altrep_data2(x); }
inline SEXP plain_of(SEXP x) { return VECTOR_ELT(state_of(x), STATE_PLAIN); }
inline SEXP dict_of(SEXP x) { return VECTOR_ELT(state_of(x), STATE_DICT); }

R_xlen_t tokens_length(SEXP x) { return XLENGTH(codes_of(x)); }

SEXP tokens_elt(SEXP x, R_xlen_t i) {
  SEXP plain = plain_of(x);
  if (plain != R_NilValue) return STRING_ELT(plain, i);
  int c = INTEGER(codes_of(x))[i];
  if (c == NA_INTEGER) return NA_STRING;
  return dict_string(dict_of(x), c - 1);
}

// Every string made, into a plain vector the object keeps.
SEXP make_plain(SEXP x) {
  SEXP plain = plain_of(x);
  if (plain != R_NilValue) return plain;
  SEXP dict = dict_of(x);
  const int *codes = INTEGER(codes_of(x));
  R_xlen_t n = XLENGTH(codes_of(x));
  plain = Rf_protect(Rf_allocVector(STRSXP, n));
  for (R_xlen_t i = 0; i < n; i++) {
    int c = codes[i];
    SET_STRING_ELT(plain, i, c == NA_INTEGER ? NA_STRING : dict_string(dict, c - 1));
  }
  SET_VECTOR_ELT(state_of(x), STATE_PLAIN, plain);
  Rf_unprotect(1);
  return plain;
}

void mark_written(SEXP x) {
  SEXP st = state_of(x);
  if (VECTOR_ELT(st, STATE_WRITTEN) == R_NilValue) SET_VECTOR_ELT(st, STATE_WRITTEN, Rf_ScalarLogical(TRUE));
}

void *tokens_dataptr(SEXP x, Rboolean writeable) {
  SEXP plain = make_plain(x);
  if (writeable) mark_written(x);
  return DATAPTR(plain);
}

const void *tokens_dataptr_or_null(SEXP x) {
  SEXP plain = plain_of(x);
  return plain == R_NilValue ? nullptr : DATAPTR_RO(plain);
}

void tokens_set_elt(SEXP x, R_xlen_t i, SEXP v) {
  SEXP plain = make_plain(x);
  mark_written(x);
  SET_STRING_ELT(plain, i, v);
}

int tokens_no_na(SEXP x) {
  if (VECTOR_ELT(state_of(x), STATE_WRITTEN) != R_NilValue) return 0;
  const int *c = INTEGER(codes_of(x));
  R_xlen_t n = XLENGTH(codes_of(x));
  for (R_xlen_t i = 0; i < n; i++)
    if (c[i] == NA_INTEGER) return 0;
  return 1;
}

// A subset: the codes at the positions asked for (1-based, as R hands them
// over: integers or doubles, NA or beyond the end for NA).  Small subsets
// are made as plain vectors by R itself.
SEXP tokens_extract_subset(SEXP x, SEXP indx, SEXP call) {
  (void)call;
  if (!coded_intact(x)) return nullptr;
  if (TYPEOF(indx) != INTSXP && TYPEOF(indx) != REALSXP) return nullptr;
  R_xlen_t n = XLENGTH(indx);
  if (n < 64) return nullptr;
  SEXP codes = codes_of(x);
  R_xlen_t len = XLENGTH(codes);
  const int *c = INTEGER(codes);
  SEXP out = Rf_protect(Rf_allocVector(INTSXP, n));
  int *o = INTEGER(out);
  if (TYPEOF(indx) == INTSXP) {
    const int *ix = INTEGER(indx);
    for (R_xlen_t k = 0; k < n; k++) {
      int i = ix[k];
      o[k] = i == NA_INTEGER || i < 1 || i > len ? NA_INTEGER : c[i - 1];
    }
  } else {
    const double *ix = REAL(indx);
    for (R_xlen_t k = 0; k < n; k++) {
      double i = ix[k];
      o[k] = ISNAN(i) || i < 1 || i >= static_cast<double>(len) + 1 ? NA_INTEGER : c[static_cast<R_xlen_t>(i) - 1];
    }
  }
  SEXP res = new_coded(out, dict_of(x));
  Rf_unprotect(1);
  return res;
}

// A copy shares the codes and the dictionary (neither ever changes); a
// vector already made plain is copied by R.
SEXP tokens_duplicate(SEXP x, Rboolean deep) {
  (void)deep;
  if (!coded_intact(x)) return nullptr;
  return new_coded(codes_of(x), dict_of(x));
}

Rboolean tokens_inspect(SEXP x, int pre, int deep, int pvec, void (*inspect_subtree)(SEXP, int, int, int)) {
  (void)pre;
  (void)deep;
  (void)pvec;
  (void)inspect_subtree;
  SEXP dict = dict_of(x);
  Rprintf(" corvane tokens: %lld codes, %d entries%s%s\n", static_cast<long long>(XLENGTH(codes_of(x))), view_of(dict).n,
          plain_of(x) != R_NilValue ? ", strings made" : "", coded_intact(x) ? "" : ", written");
  return TRUE;
}

}  // namespace

void store_init(DllInfo *dll) {
  tokens_class = R_make_altstring_class("corvane_tokens", "corvane", dll);
  R_altrep_class_t c = tokens_class;
  R_set_altrep_Length_method(c, tokens_length);
  R_set_altrep_Duplicate_method(c, tokens_duplicate);
  R_set_altrep_Inspect_method(c, tokens_inspect);
  R_set_altvec_Dataptr_method(c, tokens_dataptr);
  R_set_altvec_Dataptr_or_null_method(c, tokens_dataptr_or_null);
  R_set_altvec_Extract_subset_method(c, tokens_extract_subset);
  R_set_altstring_Elt_method(c, tokens_elt);
  R_set_altstring_Set_elt_method(c, tokens_set_elt);
  R_set_altstring_No_NA_method(c, tokens_no_na);
}

SEXP new_coded(SEXP codes, SEXP dict) {
  SEXP state = Rf_protect(Rf_allocVector(VECSXP, STATE_SLOTS));
  SET_VECTOR_ELT(state, STATE_DICT, dict);
  SEXP out = R_new_altrep(tokens_class, codes, state);
  Rf_unprotect(1);
  return out;
}

bool is_coded(SEXP x) { return ALTREP(x) && R_altrep_inherits(x, tokens_class); }

bool coded_intact(SEXP x) { return is_coded(x) && VECTOR_ELT(state_of(x), STATE_WRITTEN) == R_NilValue; }

SEXP coded_codes(SEXP x) { return codes_of(x); }

SEXP coded_dict(SEXP x) { return dict_of(x); }

}  // namespace corvane
