// Character measure: display length of UTF-8 text in code points or bytes,
// combining marks counted or skipped.
// Covered by tests/testthat/test-foundation.R.
#ifndef CORVANE_FOUNDATION_MEASURE_H
#define CORVANE_FOUNDATION_MEASURE_H

#include <cstdint>
#include <cstring>

#include <utf8proc.h>

namespace corvane {

// The settings pair as the measure reads it: skip_invisibles on when its
// lowest bit is set, use_bytes on when it is non-zero.
inline bool skip_invisibles_on(int flag) { return (flag & 1) != 0; }
inline bool use_bytes_on(int flag) { return flag != 0; }

// A combining mark (categories Mn, Mc, Me): the code points that
// skip_invisibles leaves out of the measure.
inline bool is_combining_mark(int category) {
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC ||
         category == UTF8PROC_CATEGORY_ME;
}

// A little-endian word of type T (uint32_t or uint64_t) from p.
template <typename T>
inline T load_le(const unsigned char *p) {
  T w;
  std::memcpy(&w, p, sizeof(T));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  if constexpr (sizeof(T) == 8) w = __builtin_bswap64(w); else w = __builtin_bswap32(w);
#endif
  return w;
}

// Bytes p[0, n) as the bits of a word, byte i in bits 8i to 8i + 7 (n at
// most 8), reading no byte outside them: a short tail is taken by
// overlapping loads, as a fixed-size copy takes it.
inline uint64_t load_word(const unsigned char *p, int n) {
  uint64_t w = 0;
  if (n >= 8) {
    w = load_le<uint64_t>(p);
  } else if (n >= 4) {
    w = load_le<uint32_t>(p) | (static_cast<uint64_t>(load_le<uint32_t>(p + n - 4)) << (8 * (n - 4)));
  } else if (n > 0) {
    w = p[0] | (static_cast<uint64_t>(p[n >> 1]) << (8 * (n >> 1))) | (static_cast<uint64_t>(p[n - 1]) << (8 * (n - 1)));
  }
  return w;
}

// The two errors of the per-code-point rule; both raise an R error.
// `rest` is the NUL-terminated text from the byte that failed to decode.
[[noreturn]] void utf8_decode_error(const char *rest, int code);
[[noreturn]] void unknown_character_error(int32_t codepoint);

// The code point at `p` (NUL-terminated text): its length in bytes, and in
// *mark whether it is a combining mark; a negative utf8proc error code when
// the bytes do not decode (the caller reports it).  A code point without
// properties raises unknown_character_error().
inline int codepoint_at(const unsigned char *p, bool *mark) {
  utf8proc_int32_t cp;
  utf8proc_ssize_t n = utf8proc_iterate(p, -1, &cp);
  if (n < 0) return static_cast<int>(n);
  int category = utf8proc_get_property(cp)->category;
  if (category == 0) unknown_character_error(cp);
  *mark = is_combining_mark(category);
  return static_cast<int>(n);
}

// One code point at `p` (NUL-terminated text): returns its length in bytes
// and adds its contribution to *width.  Raises the errors above.
int measure_codepoint(const char *p, int skip_invisibles, int use_bytes, int *width);

// Measure of a whole NUL-terminated string.
int _char_len(const char *text, int skip_invisibles, int use_bytes);

}  // namespace corvane

#endif
