// Test-only references for the corpus utilities, driven by
// tests/testthat/test-utils-text.R and test-utils-vectors.R: the literal
// quadratic algorithms of aligned printing and sequence formatting (every
// text rebuilt through the pooled formatter, every line re-measured whole at
// every position), against which the linear builders are compared on
// generated inputs; and a hook for getListElement, which R cannot call.
#include <cstdint>
#include <cstring>

#include <corvane.h>

#include "foundation/arena.h"
#include "foundation/measure.h"

using namespace corvane;

// Literal aligned printing; expects a well-formed list (at least one line,
// every line a character vector at least as long as the first, which is not
// empty).
extern "C" SEXP utils_literal_aligned(SEXP lines, SEXP skip_, SEXP bytes_) {
  int skip = LOGICAL(skip_)[0];
  int bytes = LOGICAL(bytes_)[0];
  mempool_chain *pool = new_mempool_chain();
  R_xlen_t nlines = XLENGTH(lines);
  R_xlen_t npos = XLENGTH(VECTOR_ELT(lines, 0));
  const char **text = reinterpret_cast<const char **>(R_alloc(static_cast<size_t>(nlines), sizeof(char *)));
  for (R_xlen_t i = 0; i < nlines; i++) text[i] = CHAR(STRING_ELT(VECTOR_ELT(lines, i), 0));
  for (R_xlen_t j = 1; j < npos; j++) {
    // Scratch tables sized by the number of lines, replaced at every position.
    int *width = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nlines), sizeof(int)));
    char *present = R_alloc(static_cast<size_t>(nlines), 1);
    for (R_xlen_t i = 0; i < nlines; i++) present[i] = CHAR(STRING_ELT(VECTOR_ELT(lines, i), j))[0] != 0;
    for (R_xlen_t i = 0; i < nlines; i++) width[i] = _char_len(text[i], skip, bytes);
    int target = 0;
    for (R_xlen_t i = 0; i < nlines; i++)
      if (present[i] && width[i] > target) target = width[i];
    for (R_xlen_t i = 0; i < nlines; i++) {
      if (!present[i]) continue;
      while (width[i] < target) {
        text[i] = safe_sprintf(pool, "%s ", text[i]);
        width[i] = _char_len(text[i], skip, bytes);
      }
      text[i] = safe_sprintf(pool, "%s %s", text[i], CHAR(STRING_ELT(VECTOR_ELT(lines, i), j)));
    }
  }
  SEXP out = Rf_protect(Rf_allocVector(STRSXP, nlines));
  for (R_xlen_t i = 0; i < nlines; i++) SET_STRING_ELT(out, i, Rf_mkChar(text[i]));
  Rf_unprotect(1);
  return out;
}

// Literal sequence formatting: the whole text rebuilt for every run.
extern "C" SEXP utils_literal_format_seq(SEXP x, SEXP max_length) {
  mempool_chain *pool = new_mempool_chain();
  R_xlen_t n = XLENGTH(x);
  const int *v = INTEGER(x);
  uint32_t limit = static_cast<uint32_t>(INTEGER(max_length)[0]);
  const char *result = "";
  if (n > 0) {
    int first = v[0], last = v[0];
    const char *text = nullptr;
    bool too_long = false;
    for (R_xlen_t i = 1; i <= n; i++) {
      if (i < n && static_cast<int64_t>(v[i]) == static_cast<int64_t>(last) + 1) {
        last = v[i];
        continue;
      }
      const char *piece = first == last ? safe_sprintf(pool, "%d", first) : safe_sprintf(pool, "%d-%d", first, last);
      text = text ? safe_sprintf(pool, "%s, %s", text, piece) : piece;
      if (std::strlen(text) > limit) {
        too_long = true;
        break;
      }
      if (i < n) first = last = v[i];
    }
    result = too_long ? safe_sprintf(pool, "(... %d elements ...)", static_cast<int>(n)) : text;
  }
  SEXP out = Rf_protect(Rf_allocVector(STRSXP, 1));
  SET_STRING_ELT(out, 0, Rf_mkChar(result));
  Rf_unprotect(1);
  return out;
}

// getListElement(list, element `index` (1-based) of the character vector
// `names`); with `index` 0 the hook passes `names` itself, to reach the
// check on the kind of the wanted name.
extern "C" SEXP utils_get_list_element(SEXP list, SEXP names, SEXP index) {
  int i = INTEGER(index)[0];
  return getListElement(list, i == 0 ? names : STRING_ELT(names, i - 1));
}
