// Character measure and the char_len entry point.
// Covered by tests/testthat/test-foundation.R.
#include "foundation/measure.h"

#include <corvane.h>
#include <utf8proc.h>

#include "foundation/args.h"

namespace corvane {

void utf8_decode_error(const char *rest, int code) {
  Rf_error("utf8proc raised an error while scanning the string %s (error code %d)\n", rest, code);
}

void unknown_character_error(int32_t codepoint) {
  Rf_error("utf8proc: unknown character code %X\n", static_cast<unsigned>(codepoint));
}

int measure_codepoint(const char *p, int skip_invisibles, int use_bytes, int *width) {
  utf8proc_int32_t cp;
  utf8proc_ssize_t len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t *>(p), -1, &cp);
  if (len < 0) utf8_decode_error(p, static_cast<int>(len));
  int category = utf8proc_get_property(cp)->category;
  if (category == 0) unknown_character_error(cp);
  bool mark = category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC ||
              category == UTF8PROC_CATEGORY_ME;
  if (!(skip_invisibles_on(skip_invisibles) && mark))
    *width += use_bytes_on(use_bytes) ? static_cast<int>(len) : 1;
  return static_cast<int>(len);
}

int _char_len(const char *text, int skip_invisibles, int use_bytes) {
  int width = 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  for (;;) {
    // ASCII runs: every byte is one code point of one byte, never a mark,
    // never unassigned.
    const unsigned char *run = p;
    while (*p != 0 && *p < 0x80) p++;
    width += static_cast<int>(p - run);
    if (*p == 0) return width;
    p += measure_codepoint(reinterpret_cast<const char *>(p), skip_invisibles, use_bytes, &width);
  }
}

}  // namespace corvane

extern "C" SEXP char_len(SEXP x, SEXP skip_invisibles, SEXP use_bytes) {
  using namespace corvane;
  require_character(x, "char_len", "x");
  int skip = arg_flag(skip_invisibles, "char_len", "skip_invisibles");
  int bytes = arg_flag(use_bytes, "char_len", "use_bytes");
  R_xlen_t n = XLENGTH(x);
  SEXP out = Rf_protect(Rf_allocVector(INTSXP, n));
  int *res = INTEGER(out);
  for (R_xlen_t i = 0; i < n; i++) res[i] = _char_len(CHAR(STRING_ELT(x, i)), skip, bytes);
  Rf_unprotect(1);
  return out;
}
