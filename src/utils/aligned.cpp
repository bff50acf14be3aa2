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
const char *const kFnMarked = "_write_aligned_strings_marked";

// The list must hold at least one line; every line is a character vector
// with at least as many entries as the first.  Returns the number of
// positions.
R_xlen_t check_lines(SEXP lines, const char *fn) {
  corvane::require_list(lines, fn, "lines");
  R_xlen_t nlines = XLENGTH(lines);
  if (nlines == 0) Rf_error("%s(): 'lines' must hold at least one line", fn);
  R_xlen_t npos = 0;
  for (R_xlen_t i = 0; i < nlines; i++) {
    SEXP line = VECTOR_ELT(lines, i);
    if (TYPEOF(line) != STRSXP)
      Rf_error("%s(): element %lld of 'lines' must be a character vector, not %s", fn,
               static_cast<long long>(i + 1), corvane::type_name(line));
    if (i == 0) {
      npos = XLENGTH(line);
    } else if (XLENGTH(line) < npos) {
      Rf_error("%s(): element %lld of 'lines' holds %lld entries, fewer than the %lld of element 1", fn,
               static_cast<long long>(i + 1), static_cast<long long>(XLENGTH(line)), static_cast<long long>(npos));
    }
  }
  return npos;
}

}  // namespace

namespace {

// Appends the text of `s`; with `read_marks`, a string marked Latin-1 is
// written as UTF-8 (each byte above 0x7F one code point of two bytes), and
// the lines come out marked UTF-8, as the R wrapper hands them on.
template <bool read_marks>
void append_string(corvane::text_builder *b, SEXP s) {
  size_t len = static_cast<size_t>(LENGTH(s));
  const char *p = CHAR(s);
  if (!read_marks || Rf_getCharCE(s) != CE_LATIN1) {
    corvane::text_append(b, p, len);
    return;
  }
  corvane::text_reserve(b, 2 * len);
  char *out = b->data + b->len;
  for (size_t k = 0; k < len; k++) {
    unsigned char c = static_cast<unsigned char>(p[k]);
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
    } else {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  b->len = static_cast<size_t>(out - b->data);
  b->data[b->len] = 0;
}

template <bool read_marks>
SEXP aligned_strings(SEXP lines, SEXP skip_invisibles, SEXP use_bytes) {
  using namespace corvane;
  const char *fn = read_marks ? kFnMarked : kFn;
  R_xlen_t npos = check_lines(lines, fn);
  int skip = arg_flag(skip_invisibles, fn, "skip_invisibles");
  int bytes = arg_flag(use_bytes, fn, "use_bytes");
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
    append_string<read_marks>(&text[i], first);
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
      append_string<read_marks>(&text[i], entry);
      // Widths never exceed byte lengths, so this also keeps them in an int.
      if (text[i].len > kMaxTextBytes)
        Rf_error("%s(): line %lld would be longer than 2147483647 bytes", fn, static_cast<long long>(i + 1));
    }
  }

  SEXP out = Rf_protect(Rf_allocVector(STRSXP, nlines));
  for (size_t i = 0; i < n; i++) SET_STRING_ELT(out, static_cast<R_xlen_t>(i), text_mkchar(&text[i], fn, read_marks ? CE_UTF8 : CE_NATIVE));
  Rf_unprotect(1);
  return out;
}

}  // namespace

extern "C" SEXP write_aligned_strings(SEXP lines, SEXP skip_invisibles, SEXP use_bytes) {
  return aligned_strings<false>(lines, skip_invisibles, use_bytes);
}

extern "C" SEXP _write_aligned_strings_marked(SEXP lines, SEXP skip_invisibles, SEXP use_bytes) {
  return aligned_strings<true>(lines, skip_invisibles, use_bytes);
}
