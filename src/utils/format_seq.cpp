// _format_seq: an integer vector as one short line of text: runs of
// consecutive ascending values as "first-last", other values one by one,
// joined by ", "; the note "(... n elements ...)" when the text is longer
// than the maximum (a byte count read as unsigned, so a negative maximum,
// NA included, never elides).
//
// The text grows in one buffer, one piece per run, and is checked after
// every run, so a long vector stops as soon as the text passes a
// non-negative maximum.
// Covered by tests/testthat/test-utils-text.R (against the quadratic
// reference in tests/native/test_utils.cpp).
#include <corvane.h>

#include <cstdint>
#include <cstdio>

#include "foundation/args.h"
#include "foundation/text.h"

namespace {

const char *const kFn = "_format_seq";

void append_piece(corvane::text_builder *text, int first, int last) {
  using namespace corvane;
  if (text->len > 0) text_append(text, ", ", 2);
  text_putint(text, first);
  if (first == last) return;
  text_append(text, "-", 1);
  text_putint(text, last);
}

SEXP one_string(SEXP s) {
  Rf_protect(s);
  SEXP out = Rf_protect(Rf_allocVector(STRSXP, 1));
  SET_STRING_ELT(out, 0, s);
  Rf_unprotect(2);
  return out;
}

SEXP elided(R_xlen_t n) {
  char note[64];
  std::snprintf(note, sizeof note, "(... %lld elements ...)", static_cast<long long>(n));
  return one_string(Rf_mkChar(note));
}

}  // namespace

extern "C" SEXP _format_seq(SEXP x, SEXP max_length) {
  using namespace corvane;
  require_integer(x, kFn, "x");
  require_integer(max_length, kFn, "max_length");
  if (XLENGTH(max_length) < 1) Rf_error("%s(): 'max_length' must have at least one element", kFn);
  size_t limit = static_cast<uint32_t>(INTEGER(max_length)[0]);
  R_xlen_t n = XLENGTH(x);
  if (n == 0) return one_string(Rf_mkChar(""));
  const int *v = INTEGER(x);

  text_builder text;
  text_init(&text, nullptr, 256);
  int first = v[0], last = v[0];
  for (R_xlen_t i = 1; i < n; i++) {
    // A run needs v = last + 1 as numbers; the largest int has no successor.
    if (last != INT32_MAX && v[i] == last + 1) {
      last = v[i];
      continue;
    }
    append_piece(&text, first, last);
    if (text.len > limit) return elided(n);
    first = last = v[i];
  }
  append_piece(&text, first, last);
  if (text.len > limit) return elided(n);
  return one_string(text_mkchar(&text, kFn));
}
