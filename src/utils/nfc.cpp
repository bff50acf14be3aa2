// The _nfc entry point: strings in Unicode normalisation form C, so that a
// letter typed precomposed and the same letter typed with a combining mark
// compare equal.  ASCII strings, strings already in NFC and strings that are
// not valid UTF-8 come back as the very same R strings; NA stays NA.  The
// marks of a decomposed string are put in canonical order in linear time.
// Covered by tests/testthat/test-search.R and test-utils-text.R (against
// stringi's normalisation, and its bad-input table).
#include <cstring>

#include <utf8proc.h>

#include "foundation/args.h"
#include "foundation/normal.h"

extern "C" SEXP _nfc(SEXP x) {
  corvane::require_character(x, "_nfc", "x");
  R_xlen_t n = XLENGTH(x);
  SEXP out = Rf_protect(Rf_allocVector(STRSXP, n));
  const utf8proc_option_t opt = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
  utf8proc_ssize_t cap = 64;
  utf8proc_int32_t *buf = reinterpret_cast<utf8proc_int32_t *>(R_alloc(static_cast<size_t>(cap), sizeof(utf8proc_int32_t)));
  for (R_xlen_t i = 0; i < n; i++) {
    SEXP s = STRING_ELT(x, i);
    SET_STRING_ELT(out, i, s);
    if (s == NA_STRING) continue;
    const char *p = CHAR(s);
    size_t len = static_cast<size_t>(LENGTH(s));
    if (corvane::ascii_text(p, len)) continue;
    utf8proc_ssize_t need = corvane::decompose(reinterpret_cast<const utf8proc_uint8_t *>(p), static_cast<utf8proc_ssize_t>(len), &buf, &cap);
    if (need < 0) continue;  // not valid UTF-8: left as it is
    // composed and written back as UTF-8 in place: never longer than the
    // decomposition, whose buffer has a code point to spare
    utf8proc_ssize_t bytes = utf8proc_reencode(buf, need, opt);
    if (bytes < 0) continue;
    const char *q = reinterpret_cast<const char *>(buf);
    if (static_cast<size_t>(bytes) == len && std::memcmp(q, p, len) == 0) continue;
    SET_STRING_ELT(out, i, Rf_mkCharLenCE(q, static_cast<int>(bytes), CE_UTF8));
  }
  Rf_unprotect(1);
  return out;
}
