// Character measure and the char_len entry point.
// Covered by tests/testthat/test-foundation.R.
#include "foundation/measure.h"

#include <corvane.h>
#include <utf8proc.h>

#include <cstring>

#include <Rversion.h>

#include "foundation/args.h"
#include "foundation/loops.h"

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
  if (!(skip_invisibles_on(skip_invisibles) && is_combining_mark(category)))
    *width += use_bytes_on(use_bytes) ? static_cast<int>(len) : 1;
  return static_cast<int>(len);
}

namespace {

// Whether R marked the CHARSXP `s` as pure ASCII when it made it: such a
// string measures its byte length under every settings pair, so char_len
// skips decoding it (most of its speed on typical text).  R 4.5 and later
// answer this through the API (Rf_charIsASCII).  Before that the mark is
// only reachable as bit 6 of the general-purpose bits that LEVELS returns
// (ASCII_MASK in R's private Defn.h), which R has kept since 2.7 and which
// was checked against R 4.2.2.  R sets the mark on every ASCII string it
// makes, so the shortcut changes no result.
inline bool marked_ascii(SEXP s) {
#if defined(R_VERSION) && R_VERSION >= R_Version(4, 5, 0)
  return Rf_charIsASCII(s);
#else
  return (LEVELS(s) & 64) != 0;
#endif
}

// Measure of `n` bytes at `text`, which is NUL-terminated at text[n].
inline int measure_bytes(const unsigned char *p, R_xlen_t n, int skip_invisibles, int use_bytes) {
  const unsigned char *end = p + n;
  const bool skip = skip_invisibles_on(skip_invisibles);
  const bool bytes = use_bytes_on(use_bytes);
  int width = 0;
  while (p < end) {
    // ASCII: one code point of one byte, never a mark, never unassigned.
    if (*p < 0x80) {
      const unsigned char *run = p;
      while (p < end && *p < 0x80) p++;
      width += static_cast<int>(p - run);
      continue;
    }
    // Two-byte sequences (most letters of alphabetic scripts and the common
    // combining marks) decoded in place; everything else through utf8proc.
    if (p[0] >= 0xC2 && p[0] <= 0xDF && (p[1] & 0xC0) == 0x80) {
      int cp = ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
      int category = utf8proc_get_property(cp)->category;
      if (category == 0) unknown_character_error(cp);
      if (!(skip && is_combining_mark(category))) width += bytes ? 2 : 1;
      p += 2;
      continue;
    }
    p += measure_codepoint(reinterpret_cast<const char *>(p), skip_invisibles, use_bytes, &width);
  }
  return width;
}

}  // namespace

int _char_len(const char *text, int skip_invisibles, int use_bytes) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  return measure_bytes(p, static_cast<R_xlen_t>(std::strlen(text)), skip_invisibles, use_bytes);
}

}  // namespace corvane

extern "C" SEXP char_len(SEXP x, SEXP skip_invisibles, SEXP use_bytes) {
  using namespace corvane;
  const char *const kFn = "char_len";
  require_character(x, kFn, "x");
  int skip = arg_flag(skip_invisibles, kFn, "skip_invisibles");
  int bytes = arg_flag(use_bytes, kFn, "use_bytes");
  R_xlen_t n = XLENGTH(x);
  SEXP out = Rf_protect(Rf_allocVector(INTSXP, n));
  int *res = INTEGER(out);
  const SEXP *elts = STRING_PTR_RO(x);
  interrupt_countdown stop;
  countdown_init(&stop);
  for (R_xlen_t i = 0; i < n; i++) {
    SEXP s = elts[i];
    countdown(&stop, 16 + LENGTH(s));
#if defined(__GNUC__) || defined(__clang__)
    // The strings are separate heap objects: fetch a few ahead.
    if (i + 8 < n) {
      const char *ahead = reinterpret_cast<const char *>(elts[i + 8]);
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 64);
    }
#endif
    if (marked_ascii(s))
      res[i] = LENGTH(s);
    else
      res[i] = measure_bytes(reinterpret_cast<const unsigned char *>(R_CHAR(s)), XLENGTH(s), skip, bytes);
  }
  Rf_unprotect(1);
  return out;
}
