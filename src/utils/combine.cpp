// _fast_combine_corpus: joins two corpus objects.  Tier by tier the result
// takes a given number of entries from corpus A, then from corpus B (NA for a
// corpus that lacks the tier); every token-table column takes A's values,
// then B's values shifted by the column's offset (NA stays NA).  Tiers and
// columns are found by name with the identity rule of getListElement.
//
// The arguments are checked before anything is built, so a count that a tier
// cannot serve, a missing column or a short count vector is an R error that
// names the tier or column, not a read out of bounds.
// Covered by tests/testthat/test-utils.R.
#include <corvane.h>

#include <climits>
#include <cstring>

#include "foundation/args.h"
#include "foundation/loops.h"

namespace {

const char *const kFn = "_fast_combine_corpus";

using corvane::type_name;

// Element `index` (1 for the tiers, 2 for the token table) of a corpus,
// checked to be a list whose elements can be found by name.
SEXP corpus_part(SEXP corpus, int index, const char *arg) {
  const char *part = index == 1 ? "tiers" : "tok.table";
  if (TYPEOF(corpus) != VECSXP) Rf_error("%s(): '%s' must be a corpus object (a list), not %s", kFn, arg, type_name(corpus));
  if (XLENGTH(corpus) < 2)
    Rf_error("%s(): '%s' must hold its tiers and tok.table as elements 1 and 2, but has %lld element(s)", kFn, arg,
             static_cast<long long>(XLENGTH(corpus)));
  SEXP x = VECTOR_ELT(corpus, index - 1);
  if (TYPEOF(x) != VECSXP) Rf_error("%s(): the %s of '%s' (element %d) must be a list, not %s", kFn, part, arg, index, type_name(x));
  if (XLENGTH(x) > 0 && TYPEOF(Rf_getAttrib(x, R_NamesSymbol)) != STRSXP)
    Rf_error("%s(): the %s of '%s' (element %d) carry no names", kFn, part, arg, index);
  return x;
}

void check_counts(SEXP counts, const char *arg, SEXP tier_names) {
  corvane::require_integer(counts, kFn, arg);
  R_xlen_t n = XLENGTH(tier_names);
  if (XLENGTH(counts) < n)
    Rf_error("%s(): '%s' must hold one count per tier name (%lld), not %lld", kFn, arg, static_cast<long long>(n),
             static_cast<long long>(XLENGTH(counts)));
  const int *c = INTEGER(counts);
  for (R_xlen_t i = 0; i < n; i++) {
    const char *tier = CHAR(STRING_ELT(tier_names, i));
    if (c[i] == NA_INTEGER) Rf_error("%s(): '%s' is NA for tier \"%s\"", kFn, arg, tier);
    if (c[i] < 0) Rf_error("%s(): '%s' is negative (%d) for tier \"%s\"", kFn, arg, c[i], tier);
  }
}

// A tier of one corpus, or R's NULL when it has none of that name; checked
// to serve `count` entries.
SEXP find_tier(SEXP tiers, SEXP name, int count, const char *corpus, const char *counts) {
  SEXP t = getListElement(tiers, name);
  if (t == R_NilValue) return t;
  if (TYPEOF(t) != STRSXP)
    Rf_error("%s(): tier \"%s\" of '%s' must be a character vector, not %s", kFn, CHAR(name), corpus, type_name(t));
  if (XLENGTH(t) < count)
    Rf_error("%s(): '%s' asks for %d entries of tier \"%s\", but '%s' holds only %lld", kFn, counts, count,
             CHAR(name), corpus, static_cast<long long>(XLENGTH(t)));
  return t;
}

SEXP find_column(SEXP table, SEXP name, const char *corpus) {
  SEXP c = getListElement(table, name);
  if (c == R_NilValue) Rf_error("%s(): column \"%s\" is missing from the tok.table of '%s'", kFn, CHAR(name), corpus);
  if (TYPEOF(c) != INTSXP)
    Rf_error("%s(): column \"%s\" of '%s' must be an integer vector, not %s", kFn, CHAR(name), corpus, type_name(c));
  return c;
}

void copy_tier(SEXP to, R_xlen_t at, SEXP from, int count) {
  for (R_xlen_t k = 0; k < count; k++) SET_STRING_ELT(to, at + k, from == R_NilValue ? NA_STRING : STRING_ELT(from, k));
}

// Every check before anything is built.
void check_arguments(SEXP a, SEXP b, SEXP tier_names, SEXP column_names, SEXP column_offsets, SEXP counts_a,
                     SEXP counts_b) {
  using namespace corvane;
  SEXP tiers_a = corpus_part(a, 1, "a"), table_a = corpus_part(a, 2, "a");
  SEXP tiers_b = corpus_part(b, 1, "b"), table_b = corpus_part(b, 2, "b");
  require_character(tier_names, kFn, "tier_names");
  require_character(column_names, kFn, "column_names");
  require_integer(column_offsets, kFn, "column_offsets");
  check_counts(counts_a, "counts_a", tier_names);
  check_counts(counts_b, "counts_b", tier_names);
  R_xlen_t ntiers = XLENGTH(tier_names), ncols = XLENGTH(column_names);
  if (XLENGTH(column_offsets) < ncols)
    Rf_error("%s(): 'column_offsets' must hold one offset per column name (%lld), not %lld", kFn,
             static_cast<long long>(ncols), static_cast<long long>(XLENGTH(column_offsets)));
  const int *ca = INTEGER(counts_a), *cb = INTEGER(counts_b), *off = INTEGER(column_offsets);
  for (R_xlen_t i = 0; i < ntiers; i++) {
    SEXP name = STRING_ELT(tier_names, i);
    find_tier(tiers_a, name, ca[i], "a", "counts_a");
    find_tier(tiers_b, name, cb[i], "b", "counts_b");
  }
  for (R_xlen_t j = 0; j < ncols; j++) {
    SEXP name = STRING_ELT(column_names, j);
    if (off[j] == NA_INTEGER) Rf_error("%s(): 'column_offsets' is NA for column \"%s\"", kFn, CHAR(name));
    find_column(table_a, name, "a");
    find_column(table_b, name, "b");
  }
}

// The tiers of the result: A's entries, then B's (NA where B lacks the tier).
SEXP combine_tiers(SEXP tiers_a, SEXP tiers_b, SEXP tier_names, const int *ca, const int *cb) {
  R_xlen_t ntiers = XLENGTH(tier_names);
  SEXP tiers = Rf_protect(Rf_allocVector(VECSXP, ntiers));
  Rf_setAttrib(tiers, R_NamesSymbol, tier_names);
  for (R_xlen_t i = 0; i < ntiers; i++) {
    SEXP name = STRING_ELT(tier_names, i);
    SEXP from_a = getListElement(tiers_a, name), from_b = getListElement(tiers_b, name);
    SEXP tier = Rf_allocVector(STRSXP, static_cast<R_xlen_t>(ca[i]) + cb[i]);
    SET_VECTOR_ELT(tiers, i, tier);
    copy_tier(tier, 0, from_a, ca[i]);
    copy_tier(tier, ca[i], from_b, cb[i]);
  }
  Rf_unprotect(1);
  return tiers;
}

// The token table of the result: A's column, then B's shifted by the
// column's offset.
SEXP combine_table(SEXP table_a, SEXP table_b, SEXP column_names, const int *off) {
  R_xlen_t ncols = XLENGTH(column_names);
  SEXP table = Rf_protect(Rf_allocVector(VECSXP, ncols));
  Rf_setAttrib(table, R_NamesSymbol, column_names);
  for (R_xlen_t j = 0; j < ncols; j++) {
    SEXP name = STRING_ELT(column_names, j);
    SEXP col_a = getListElement(table_a, name), col_b = getListElement(table_b, name);
    R_xlen_t na = XLENGTH(col_a), nb = XLENGTH(col_b);
    SEXP col = Rf_allocVector(INTSXP, na + nb);
    SET_VECTOR_ELT(table, j, col);
    int *out = INTEGER(col);
    if (na > 0) std::memcpy(out, INTEGER(col_a), sizeof(int) * static_cast<size_t>(na));
    out += na;
    const int *in = INTEGER(col_b);
    long long shift = off[j];
    corvane::interrupt_countdown stop;
    corvane::countdown_init(&stop);
    for (R_xlen_t k = 0; k < nb; k++) {
      if ((k & 4095) == 0) corvane::countdown(&stop, 4096);
      if (in[k] == NA_INTEGER) {
        out[k] = NA_INTEGER;
        continue;
      }
      long long v = in[k] + shift;
      // INT_MIN is R's NA, so a shifted value must stay above it.
      if (v > INT_MAX || v <= INT_MIN)
        Rf_error("%s(): shifting column \"%s\" of 'b' by %d overflows a 32-bit integer (value %d at index %lld)", kFn,
                 CHAR(name), off[j], in[k], static_cast<long long>(k + 1));
      out[k] = static_cast<int>(v);
    }
  }
  Rf_unprotect(1);
  return table;
}

}  // namespace

extern "C" SEXP _fast_combine_corpus(SEXP a, SEXP b, SEXP tier_names, SEXP column_names, SEXP column_offsets,
                                     SEXP counts_a, SEXP ignored, SEXP counts_b, SEXP format_descriptor,
                                     SEXP parse_log, SEXP source_header) {
  (void)ignored;
  check_arguments(a, b, tier_names, column_names, column_offsets, counts_a, counts_b);
  SEXP result = Rf_protect(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(result, 0,
                 combine_tiers(VECTOR_ELT(a, 0), VECTOR_ELT(b, 0), tier_names, INTEGER(counts_a), INTEGER(counts_b)));
  SET_VECTOR_ELT(result, 1, combine_table(VECTOR_ELT(a, 1), VECTOR_ELT(b, 1), column_names, INTEGER(column_offsets)));
  SEXP names = Rf_protect(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("tiers"));
  SET_STRING_ELT(names, 1, Rf_mkChar("tok.table"));
  Rf_setAttrib(result, R_NamesSymbol, names);
  Rf_setAttrib(result, Rf_install("format.descriptor"), format_descriptor);
  Rf_setAttrib(result, Rf_install("parse.log"), parse_log);
  Rf_setAttrib(result, Rf_install("source.header"), source_header);
  Rf_setAttrib(result, R_ClassSymbol, Rf_protect(Rf_mkString("language.corpus")));
  Rf_unprotect(3);
  return result;
}
