// Growable NUL-terminated text: the one builder of composed texts (the
// importer's joined free texts, messages and misalignment dumps; the
// utilities' aligned lines and sequence formats).  Its memory comes either
// from an arena pool (through a pool cursor: gone at the next rewind) or,
// without a pool, from R_alloc (gone with the call); either way a builder
// may be alive across an R error.  Growth doubles the capacity, which keeps
// appending linear.  A builder allocates nothing until the first append.
// Covered through tests/testthat/test-utils-text.R and test-import.R.
#ifndef CORVANE_FOUNDATION_TEXT_H
#define CORVANE_FOUNDATION_TEXT_H

#include <cstddef>
#include <cstring>

#include <R.h>
#include <Rinternals.h>
#if !defined(_WIN32)
#include <langinfo.h>
#endif

#include "foundation/arena.h"

namespace corvane {

// The longest text R holds in one string (bytes).
constexpr size_t kMaxTextBytes = 2147483647u;

struct text_builder {
  char *data;        // null until the first append
  size_t len;
  size_t cap;        // bytes available, the terminating NUL included
  size_t hint;       // capacity of the first allocation at least
  pool_cursor *pool; // null: R_alloc
};

// An empty builder over `pool` (null: R_alloc) whose first allocation
// holds at least `hint` bytes.
inline void text_init(text_builder *b, pool_cursor *pool, size_t hint = 128) {
  b->data = nullptr;
  b->len = 0;
  b->cap = 0;
  b->hint = hint < 16 ? 16 : hint;
  b->pool = pool;
}

// Room for `extra` more bytes and the NUL.
inline void text_reserve(text_builder *b, size_t extra) {
  size_t need = b->len + extra + 1;
  if (need <= b->cap) return;
  size_t cap = 2 * b->cap;
  if (cap < b->hint) cap = b->hint;
  if (cap < need) cap = need;
  char *fresh = b->pool ? static_cast<char *>(pool_take(b->pool, cap)) : R_alloc(cap, 1);
  if (b->len) std::memcpy(fresh, b->data, b->len);
  fresh[b->len] = 0;
  b->data = fresh;
  b->cap = cap;
}

inline void text_append(text_builder *b, const char *s, size_t n) {
  text_reserve(b, n);
  std::memcpy(b->data + b->len, s, n);
  b->len += n;
  b->data[b->len] = 0;
}

inline void text_puts(text_builder *b, const char *s) { text_append(b, s, std::strlen(s)); }

inline void text_spaces(text_builder *b, size_t n) {
  text_reserve(b, n);
  std::memset(b->data + b->len, ' ', n);
  b->len += n;
  b->data[b->len] = 0;
}

// Decimal digits of `v`, a minus sign first when negative.
inline void text_putint(text_builder *b, long long v) {
  char digits[24];
  int n = 0;
  unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  do {
    digits[sizeof digits - 1 - n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) digits[sizeof digits - 1 - n++] = '-';
  text_append(b, digits + sizeof digits - n, static_cast<size_t>(n));
}

// The text so far ("" before the first append).
inline const char *text_str(const text_builder *b) { return b->data ? b->data : ""; }

// The text as an R string, by default without an encoding mark (as
// Rf_mkChar makes it).
inline SEXP text_mkchar(const text_builder *b, const char *fn, cetype_t mark = CE_NATIVE) {
  if (b->len > kMaxTextBytes) Rf_error("%s(): the text would be longer than 2147483647 bytes", fn);
  return Rf_mkCharLenCE(text_str(b), static_cast<int>(b->len), mark);
}

// Whether the session's native encoding is UTF-8 (R reads the locale's
// codeset when it starts and when it is changed): then a string in it is
// UTF-8 as it is.
inline bool native_is_utf8() {
#if defined(_WIN32)
  return false;
#else
  const char *cs = nl_langinfo(CODESET);
  return cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
#endif
}

// The text of `s` as UTF-8: as it is when it is marked UTF-8 or ASCII, or
// is in the native encoding of a UTF-8 session (R's own translation copies
// every non-ASCII string); translated otherwise.
inline const char *utf8_chars(SEXP s, bool native_utf8) {
  cetype_t e = Rf_getCharCE(s);
  if (e == CE_UTF8 || (e == CE_NATIVE && native_utf8)) return CHAR(s);
  return Rf_translateCharUTF8(s);
}

}  // namespace corvane

#endif
