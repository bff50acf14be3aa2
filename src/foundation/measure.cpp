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
  bool mark = false;
  int len = codepoint_at(reinterpret_cast<const unsigned char *>(p), &mark);
  if (len < 0) utf8_decode_error(p, len);
  if (!(skip_invisibles_on(skip_invisibles) && mark)) *width += use_bytes_on(use_bytes) ? len : 1;
  return len;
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

// What the measure needs to know of the code points that UTF-8 writes in two
// bytes (U+0080 to U+07FF: the letters of most alphabetic scripts and the
// common combining marks), looked up once per call instead of once per
// occurrence: 0 not looked up yet, 1 counted, 2 a combining mark.  Code
// points without properties raise the error when they are first met.
constexpr int kTwoByteFirst = 0x80, kTwoByteCount = 0x800 - 0x80;
constexpr unsigned char kCounted = 1, kMark = 2;

inline unsigned char two_byte_kind(unsigned char *kinds, int cp) {
  unsigned char k = kinds[cp - kTwoByteFirst];
  if (k) return k;
  int category = utf8proc_get_property(cp)->category;
  if (category == 0) unknown_character_error(cp);
  return kinds[cp - kTwoByteFirst] = is_combining_mark(category) ? kMark : kCounted;
}

// The common text of alphabetic scripts: ASCII and well-formed two-byte
// sequences whose code points are in `kinds` already.  It is read a word at a
// time, and only its bytes above 0x7F are visited; a loop over code points
// would branch at every switch between ASCII and the rest.  Returns false,
// having measured nothing, when the text holds anything else: the general
// loop then measures it (filling `kinds`) or raises the error.  `p` is
// NUL-terminated at p[n].
inline bool measure_two_byte_text(const unsigned char *p, int n, bool skip, bool bytes,
                                  const unsigned char *kinds, int *width) {
  int sequences = 0, marks = 0, next = 0;  // next: where a lead byte may stand
  for (int base = 0; base < n; base += 8) {
    uint64_t high = load_word(p + base, n - base < 8 ? n - base : 8) & 0x8080808080808080ull;
    while (high) {
      int j = base + (__builtin_ctzll(high) >> 3);
      high &= high - 1;
      if (j < next) continue;  // the continuation byte of the last sequence
      unsigned b = p[j], c = p[j + 1];
      if (b - 0xC2 > 0xDF - 0xC2 || (c & 0xC0) != 0x80) return false;
      unsigned k = kinds[(((b & 0x1F) << 6) | (c & 0x3F)) - kTwoByteFirst];
      if (k == 0) return false;
      marks += k == kMark;
      sequences++;
      next = j + 2;
    }
  }
  if (!skip) marks = 0;
  *width = bytes ? n - 2 * marks : n - sequences - marks;
  return true;
}

// Measure of `n` bytes at `text`, which is NUL-terminated at text[n].
// `kinds` is null or the table of two-byte code points above.
inline int measure_bytes(const unsigned char *p, R_xlen_t n, int skip_invisibles, int use_bytes,
                         unsigned char *kinds = nullptr) {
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
      bool mark;
      if (kinds) {
        mark = two_byte_kind(kinds, cp) == kMark;
      } else {
        int category = utf8proc_get_property(cp)->category;
        if (category == 0) unknown_character_error(cp);
        mark = is_combining_mark(category);
      }
      if (!(skip && mark)) width += bytes ? 2 : 1;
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

namespace corvane {
namespace {

// A string R marks as Latin-1 holds one code point per byte, U+0000 to
// U+00FF: none of them a combining mark, none without properties, and those
// above U+007F take two bytes in UTF-8.
int latin1_width(const unsigned char *p, int n, bool bytes) {
  if (!bytes) return n;
  int high = 0;
  for (int i = 0; i < n; i++) high += p[i] >> 7;
  return n + high;
}

// The measure of every string of `x`.  With `read_marks`, a string marked
// Latin-1 is measured as the Latin-1 text it holds (the R wrapper's reading
// of R strings); without, as UTF-8 bytes like every other string.
template <bool read_marks>
SEXP measure_strings(SEXP x, SEXP skip_invisibles, SEXP use_bytes, const char *fn) {
  require_character(x, fn, "x");
  int skip = arg_flag(skip_invisibles, fn, "skip_invisibles");
  int bytes = arg_flag(use_bytes, fn, "use_bytes");
  R_xlen_t n = XLENGTH(x);
  SEXP out = Rf_protect(Rf_allocVector(INTSXP, n));
  int *res = INTEGER(out);
  const SEXP *elts = STRING_PTR_RO(x);
  unsigned char *kinds = reinterpret_cast<unsigned char *>(S_alloc(kTwoByteCount, 1));
  const bool skip_on = skip_invisibles_on(skip), bytes_on = use_bytes_on(bytes);
  interrupt_countdown stop;
  countdown_init(&stop);
  for (R_xlen_t i = 0; i < n; i++) {
    SEXP s = elts[i];
#if defined(__GNUC__) || defined(__clang__)
    // The strings are separate heap objects: fetch a few ahead, the header
    // and the first bytes of the text (all of a short string).
    if (i + 8 < n) {
      const char *ahead = reinterpret_cast<const char *>(elts[i + 8]);
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 63);
    }
#endif
    int len = LENGTH(s);
    countdown(&stop, 16 + len);
    if (marked_ascii(s)) {
      res[i] = len;
      continue;
    }
    const unsigned char *text = reinterpret_cast<const unsigned char *>(R_CHAR(s));
    if (read_marks && Rf_getCharCE(s) == CE_LATIN1)
      res[i] = latin1_width(text, len, bytes_on);
    else if (!measure_two_byte_text(text, len, skip_on, bytes_on, kinds, &res[i]))
      res[i] = measure_bytes(text, len, skip, bytes, kinds);
  }
  Rf_unprotect(1);
  return out;
}

}  // namespace
}  // namespace corvane

extern "C" SEXP char_len(SEXP x, SEXP skip_invisibles, SEXP use_bytes) {
  return corvane::measure_strings<false>(x, skip_invisibles, use_bytes, "char_len");
}

extern "C" SEXP _char_len_marked(SEXP x, SEXP skip_invisibles, SEXP use_bytes) {
  return corvane::measure_strings<true>(x, skip_invisibles, use_bytes, "_char_len_marked");
}
