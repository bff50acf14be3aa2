// Character measure: display length of UTF-8 text in code points or bytes,
// combining marks counted or skipped.
// Covered by tests/testthat/test-foundation.R.
#ifndef CORVANE_FOUNDATION_MEASURE_H
#define CORVANE_FOUNDATION_MEASURE_H

#include <cstdint>

namespace corvane {

// The settings pair as the measure reads it: skip_invisibles on when its
// lowest bit is set, use_bytes on when it is non-zero.
inline bool skip_invisibles_on(int flag) { return (flag & 1) != 0; }
inline bool use_bytes_on(int flag) { return flag != 0; }

// The two errors of the per-code-point rule; both raise an R error.
// `rest` is the NUL-terminated text from the byte that failed to decode.
[[noreturn]] void utf8_decode_error(const char *rest, int code);
[[noreturn]] void unknown_character_error(int32_t codepoint);

// One code point at `p` (NUL-terminated text): returns its length in bytes
// and adds its contribution to *width.  Raises the errors above.
int measure_codepoint(const char *p, int skip_invisibles, int use_bytes, int *width);

// Measure of a whole NUL-terminated string.
int _char_len(const char *text, int skip_invisibles, int use_bytes);

}  // namespace corvane

#endif
