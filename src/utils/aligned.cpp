// write_aligned_strings: lays out interlinear lines so that the entries of
// every position start at the same display column.
//
// Every line keeps its text in a growable buffer and the measured width of
// the part of it that has already been measured.  At each position only
// what a line received since it was last measured (its padding, one space
// and its entry) is measured and added to the width, so the work is linear
// in the output.  The width of a line is that of its whole text built so
// far, as a re-measure of the whole line would give; a measure error is
// raised at the same position, for the same line and with the same text as
// such a re-measure raises it, because the measured prefix always ends on a
// code-point boundary.  Entries of the last position are appended but never
// measured.
// Covered by tests/testthat/test-utils-text.R (against the quadratic
// reference in tests/native/test_utils.cpp).
#include <corvane.h>

#include "foundation/args.h"
#include "foundation/loops.h"
#include "foundation/measure.h"
#include "foundation/text.h"

namespace {

const char *const kFn = "write_aligned_strings";

// The list must hold at least one line; every line is a character vector
// with at least as many entries as the first.  Returns the number of
// positions.
R_xlen_t check_lines(SEXP lines) {
  corvane::require_list(lines, kFn, "lines");
  R_xlen_t nlines = XLENGTH(lines);
  if (nlines == 0) Rf_error("%s(): 'lines' must hold at least one line", kFn);
  R_xlen_t npos = 0;
  for (R_xlen_t i = 0; i < nlines; i++) {
    SEXP line = VECTOR_ELT(lines, i);
    if (TYPEOF(line) != STRSXP)
      Rf_error("%s(): element %lld of 'lines' must be a character vector, not %s", kFn,
               static_cast<long long>(i + 1), corvane::type_name(line));
    if (i == 0) {
      npos = XLENGTH(line);
    } else if (XLENGTH(line) < npos) {
      Rf_error("%s(): element %lld of 'lines' holds %lld entries, fewer than the %lld of element 1", kFn,
               static_cast<long long>(i + 1), static_cast<long long>(XLENGTH(line)), static_cast<long long>(npos));
    }
  }
  return npos;
}

}  // namespace

extern "C" SEXP write_aligned_strings(SEXP lines, SEXP skip_invisibles, SEXP use_bytes) {
  using namespace corvane;
  R_xlen_t npos = check_lines(lines);
  int skip = arg_flag(skip_invisibles, kFn, "skip_invisibles");
  int bytes = arg_flag(use_bytes, kFn, "use_bytes");
  R_xlen_t nlines = XLENGTH(lines);
  size_t n = static_cast<size_t>(nlines);

  text_builder *text = reinterpret_cast<text_builder *>(R_alloc(n, sizeof(text_builder)));
  int *width = reinterpret_cast<int *>(R_alloc(n, sizeof(int)));
  // Start of the part of a line's text that is not yet measured.
  size_t *unmeasured = reinterpret_cast<size_t *>(R_alloc(n, sizeof(size_t)));
  char *present = R_alloc(n, 1);

  for (size_t i = 0; i < n; i++) {
    SEXP line = VECTOR_ELT(lines, static_cast<R_xlen_t>(i));
    width[i] = 0;
    unmeasured[i] = 0;
    if (npos == 0) {
      text_init(&text[i], nullptr, 16);
      continue;
    }
    SEXP first = STRING_ELT(line, 0);
    size_t len = static_cast<size_t>(LENGTH(first));
    text_init(&text[i], nullptr, 2 * len + 16);
    text_append(&text[i], CHAR(first), len);
  }

  interrupt_countdown stop;
  countdown_init(&stop);
  for (R_xlen_t j = 1; j < npos; j++) {
    countdown(&stop, 64 * static_cast<long>(n));
    // Every line, present or not, brings its width up to date, in order.
    for (size_t i = 0; i < n; i++) {
      if (unmeasured[i] < text[i].len) {
        width[i] += _char_len(text[i].data + unmeasured[i], skip, bytes);
        unmeasured[i] = text[i].len;
      }
    }
    int target = 0;
    for (size_t i = 0; i < n; i++) {
      const char *entry = CHAR(STRING_ELT(VECTOR_ELT(lines, static_cast<R_xlen_t>(i)), j));
      present[i] = entry[0] != 0;
      if (present[i] && width[i] > target) target = width[i];
    }
    for (size_t i = 0; i < n; i++) {
      if (!present[i]) continue;
      SEXP entry = STRING_ELT(VECTOR_ELT(lines, static_cast<R_xlen_t>(i)), j);
      text_spaces(&text[i], static_cast<size_t>(target - width[i]) + 1);
      text_append(&text[i], CHAR(entry), static_cast<size_t>(LENGTH(entry)));
      // Widths never exceed byte lengths, so this also keeps them in an int.
      if (text[i].len > 2147483647u)
        Rf_error("%s(): line %lld would be longer than 2147483647 bytes", kFn, static_cast<long long>(i + 1));
    }
  }

  SEXP out = Rf_protect(Rf_allocVector(STRSXP, nlines));
  for (size_t i = 0; i < n; i++) SET_STRING_ELT(out, static_cast<R_xlen_t>(i), text_mkchar(&text[i], kFn));
  Rf_unprotect(1);
  return out;
}
