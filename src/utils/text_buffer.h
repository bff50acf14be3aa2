// Growable byte buffer for the utilities' composed texts.  Memory comes from
// R_alloc and goes with the call, so a buffer may be alive across an R error;
// growth doubles the capacity, which keeps appending linear.  The text is
// always NUL-terminated.
// Covered through tests/testthat/test-utils-text.R.
#ifndef CORVANE_UTILS_TEXT_BUFFER_H
#define CORVANE_UTILS_TEXT_BUFFER_H

#include <cstddef>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

namespace corvane {

struct text_buffer {
  char *data;
  size_t len;
  size_t cap;  // bytes available, the terminating NUL included
};

inline void text_init(text_buffer *b, size_t cap) {
  if (cap < 16) cap = 16;
  b->data = R_alloc(cap, 1);
  b->data[0] = 0;
  b->len = 0;
  b->cap = cap;
}

// Room for `extra` more bytes and the NUL.
inline void text_reserve(text_buffer *b, size_t extra) {
  size_t need = b->len + extra + 1;
  if (need <= b->cap) return;
  size_t cap = 2 * b->cap;
  if (cap < need) cap = need;
  char *fresh = R_alloc(cap, 1);
  std::memcpy(fresh, b->data, b->len + 1);
  b->data = fresh;
  b->cap = cap;
}

inline void text_append(text_buffer *b, const char *s, size_t n) {
  text_reserve(b, n);
  std::memcpy(b->data + b->len, s, n);
  b->len += n;
  b->data[b->len] = 0;
}

inline void text_spaces(text_buffer *b, size_t n) {
  text_reserve(b, n);
  std::memset(b->data + b->len, ' ', n);
  b->len += n;
  b->data[b->len] = 0;
}

// The text as an R string without an encoding mark (as Rf_mkChar makes it).
inline SEXP text_mkchar(const text_buffer *b, const char *fn) {
  if (b->len > 2147483647u) Rf_error("%s(): the text would be longer than 2147483647 bytes", fn);
  return Rf_mkCharLenCE(b->data, static_cast<int>(b->len), CE_NATIVE);
}

}  // namespace corvane

#endif
