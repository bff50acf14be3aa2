// Canonical decomposition with the marks in canonical order, in linear
// time: the first half of normalisation to NFC, shared by the _nfc entry
// point (utils/nfc.cpp) and the token store's comparisons (store/search.cpp).
// Covered by tests/testthat/test-utils-text.R (against stringi's
// normalisation) and test-store.R.
#ifndef CORVANE_FOUNDATION_NORMAL_H
#define CORVANE_FOUNDATION_NORMAL_H

#include <cstddef>
#include <cstring>

#include <R.h>
#include <utf8proc.h>

namespace corvane {

inline bool ascii_text(const char *s, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

inline int combining_class(utf8proc_int32_t c) { return utf8proc_get_property(c)->combining_class; }

// The canonical order of a run of marks: stable by combining class.  Short
// runs by insertion; long ones (a string of thousands of marks) by counting,
// so that the whole takes linear time where utf8proc's own reordering is
// quadratic in the length of a run.
inline void order_marks(utf8proc_int32_t *run, utf8proc_ssize_t n, utf8proc_int32_t *scratch) {
  if (n < 2) return;
  if (n <= 32) {
    for (utf8proc_ssize_t i = 1; i < n; i++) {
      utf8proc_int32_t c = run[i];
      int k = combining_class(c);
      utf8proc_ssize_t j = i;
      for (; j > 0 && combining_class(run[j - 1]) > k; j--) run[j] = run[j - 1];
      run[j] = c;
    }
    return;
  }
  utf8proc_ssize_t start[257] = {0};
  for (utf8proc_ssize_t i = 0; i < n; i++) start[combining_class(run[i]) + 1]++;
  for (int k = 1; k <= 256; k++) start[k] += start[k - 1];
  for (utf8proc_ssize_t i = 0; i < n; i++) scratch[start[combining_class(run[i])]++] = run[i];
  std::memcpy(run, scratch, static_cast<size_t>(n) * sizeof(utf8proc_int32_t));
}

// The canonical decomposition of s[0, len) into buf, its marks in canonical
// order: the code point count, or -1 when s is not valid UTF-8.  *cap and
// buf grow as needed (R_alloc: gone with the call).
inline utf8proc_ssize_t decompose(const utf8proc_uint8_t *s, utf8proc_ssize_t len, utf8proc_int32_t **buf,
                           utf8proc_ssize_t *cap) {
  const utf8proc_option_t opt = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
  utf8proc_ssize_t n = 0;
  for (utf8proc_ssize_t at = 0; at < len;) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t k = utf8proc_iterate(s + at, len - at, &cp);
    if (k < 0) return -1;
    at += k;
    for (;;) {
      utf8proc_ssize_t got = utf8proc_decompose_char(cp, *buf + n, *cap - n - 1, opt, nullptr);
      if (got < 0) return -1;
      if (n + got < *cap - 1) {
        n += got;
        break;
      }
      utf8proc_ssize_t grow = 2 * *cap > n + got + 16 ? 2 * *cap : n + got + 16;
      utf8proc_int32_t *more = reinterpret_cast<utf8proc_int32_t *>(R_alloc(static_cast<size_t>(grow), sizeof(utf8proc_int32_t)));
      if (n) std::memcpy(more, *buf, static_cast<size_t>(n) * sizeof(utf8proc_int32_t));
      *buf = more;
      *cap = grow;
    }
  }
  // marks in canonical order, run by run
  utf8proc_int32_t *scratch = nullptr;
  for (utf8proc_ssize_t i = 0; i < n;) {
    if (combining_class((*buf)[i]) == 0) {
      i++;
      continue;
    }
    utf8proc_ssize_t j = i;
    while (j < n && combining_class((*buf)[j]) != 0) j++;
    if (j - i > 32 && scratch == nullptr)
      scratch = reinterpret_cast<utf8proc_int32_t *>(R_alloc(static_cast<size_t>(n), sizeof(utf8proc_int32_t)));
    order_marks(*buf + i, j - i, scratch);
    i = j;
  }
  return n;
}


// The NFC of s[0, len) as UTF-8 in *buf (grown as decompose() grows it):
// its length in bytes, or -1 when s is not valid UTF-8.  The bytes are in
// the buffer's first bytes.
inline utf8proc_ssize_t compose_nfc(const char *s, size_t len, utf8proc_int32_t **buf, utf8proc_ssize_t *cap) {
  utf8proc_ssize_t need = decompose(reinterpret_cast<const utf8proc_uint8_t *>(s), static_cast<utf8proc_ssize_t>(len), buf, cap);
  if (need < 0) return -1;
  const utf8proc_option_t opt = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
  // composed and written back as UTF-8 in place: never longer than the
  // decomposition, whose buffer has a code point to spare
  return utf8proc_reencode(*buf, need, opt);
}

}  // namespace corvane

#endif
