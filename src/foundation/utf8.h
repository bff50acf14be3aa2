// What counts as valid UTF-8, decided in one place for the line reader
// (which marks and reports lines) and the importer (which marks the strings
// it makes): overlong forms, surrogates and code points above U+10FFFF are
// invalid.  Covered by tests/testthat/test-import-lines.R (the line
// reader against validUTF8() on random bytes) and test-import.R.
#ifndef CORVANE_FOUNDATION_UTF8_H
#define CORVANE_FOUNDATION_UTF8_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvane {

// Length of the valid UTF-8 sequence that starts at p (p < end, *p >= 0x80),
// or 0 when it is not one.
inline int utf8_sequence(const unsigned char *p, const unsigned char *end) {
  unsigned char b = p[0];
  ptrdiff_t left = end - p;
  if (b >= 0xC2 && b <= 0xDF) return left >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (left < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    if (b == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (b == 0xED && p[1] >= 0xA0) return 0; // surrogate
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (left < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    if (b == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (b == 0xF4 && p[1] >= 0x90) return 0; // above U+10FFFF
    return 4;
  }
  return 0;
}

// Whether s[0, n) is valid UTF-8; ASCII eight bytes at a time.
inline bool valid_utf8(const char *s, size_t n) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  const unsigned char *end = p + n;
  while (p < end) {
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    if (*p < 0x80) {
      p++;
      continue;
    }
    int k = utf8_sequence(p, end);
    if (k == 0) return false;
    p += k;
  }
  return true;
}

// Bytes that do not occur in text: NUL and the C0 controls other than tab,
// line feed, vertical tab, form feed and carriage return.
inline bool control_byte(unsigned char b) {
  return b < 0x20 && b != '\t' && b != '\n' && b != 0x0B && b != 0x0C && b != '\r';
}

}  // namespace corvane

#endif
