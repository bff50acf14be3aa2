// Native checks of the arena pool and growable result vectors, and the
// literal character measure that char_len is compared with, driven by
// tests/testthat/test-foundation.R.
#include <cstring>

#include <Rinternals.h>
#include <utf8proc.h>

#include "foundation/arena.h"
#include "foundation/measure.h"

using namespace corvane;

namespace {

int blocks(mempool_chain *pool) {
  int n = 0;
  for (mempool_chain *h = pool; h; h = h->next) n++;
  return n;
}

long off(mempool_chain *h, const void *p) { return static_cast<const char *>(p) - h->start; }

SEXP named_ints(const char **names, const long *values, int n) {
  SEXP out = Rf_protect(Rf_allocVector(INTSXP, n));
  SEXP nms = Rf_protect(Rf_allocVector(STRSXP, n));
  for (int i = 0; i < n; i++) {
    INTEGER(out)[i] = static_cast<int>(values[i]);
    SET_STRING_ELT(nms, i, Rf_mkChar(names[i]));
  }
  Rf_setAttrib(out, R_NamesSymbol, nms);
  Rf_unprotect(2);
  return out;
}

}  // namespace

extern "C" SEXP native_pool_rules(void) {
  const char *names[32];
  long values[32];
  int n = 0;
#define OBS(name, value) (names[n] = name, values[n++] = static_cast<long>(value))

  // 1 and 9 bytes: block start and start + 8; cursor at start + 24.
  mempool_chain *p = new_mempool_chain();
  OBS("capacity", p->capacity);
  void *a = alloc_mempool_chain(p, 1);
  void *b = alloc_mempool_chain(p, 9);
  OBS("first_1", off(p, a));
  OBS("second_9", off(p, b));
  OBS("cursor_after", off(p, p->cursor));
  void *z = alloc_mempool_chain(p, 0);
  OBS("size0_at_cursor", off(p, z));
  OBS("size0_cursor", off(p, p->cursor));

  // An exact fit, then a second block.
  mempool_chain *q = new_mempool_chain();
  void *full = alloc_mempool_chain(q, 16384);
  OBS("exact_fit", off(q, full));
  OBS("exact_blocks", blocks(q));
  void *next = alloc_mempool_chain(q, 8);
  OBS("after_exact_blocks", blocks(q));
  OBS("after_exact_in_second", q->next != nullptr && next == q->next->start);

  // The first block's last 8 bytes are used before the second block's room.
  mempool_chain *r = new_mempool_chain();
  alloc_mempool_chain(r, 16376);
  alloc_mempool_chain(r, 16);  // opens block 2
  void *tail = alloc_mempool_chain(r, 8);
  OBS("tail_in_first", off(r, tail));
  OBS("tail_blocks", blocks(r));

  // Reset rewinds and zeroes every block and keeps them.
  std::memset(r->start, 0xAB, 16384);
  std::memset(r->next->start, 0xCD, 16384);
  reset_mempool_chain(r);
  bool zero = true;
  for (mempool_chain *h = r; h; h = h->next)
    for (int i = 0; i < h->capacity; i++) zero = zero && h->start[i] == 0;
  OBS("reset_zero", zero);
  OBS("reset_blocks", blocks(r));
  OBS("reset_first", off(r, alloc_mempool_chain(r, 8)));

  // Requests larger than a block get a block of their own rounded size;
  // smaller requests keep first fit.
  mempool_chain *s = new_mempool_chain();
  alloc_mempool_chain(s, 100);
  char *big = static_cast<char *>(alloc_mempool_chain(s, 40001));
  OBS("big_blocks", blocks(s));
  OBS("big_capacity", s->next ? s->next->capacity : -1);
  OBS("big_at_start", s->next && big == s->next->start);
  std::memset(big, 1, 40001);
  OBS("small_after_big", off(s, alloc_mempool_chain(s, 8)));
  char *big2 = static_cast<char *>(alloc_mempool_chain(s, 20000));
  OBS("big2_blocks", blocks(s));
  OBS("big2_third", s->next && s->next->next && big2 == s->next->next->start);

  // safe_sprintf: "ab c" moves the cursor by 8; so does an empty text.
  mempool_chain *t = new_mempool_chain();
  char *txt = safe_sprintf(t, "%s %s", "ab", "c");
  OBS("fmt_ok", std::strcmp(txt, "ab c") == 0);
  OBS("fmt_cursor", off(t, t->cursor));
  char *empty = safe_sprintf(t, "%s", "");
  OBS("empty_ok", empty[0] == 0);
  OBS("empty_cursor", off(t, t->cursor));
  char *num = safe_sprintf(t, "%d-%s", -42, "x");
  OBS("num_ok", std::strcmp(num, "-42-x") == 0);
  // A formatted text longer than a block.
  char *longer = t->cursor;
  (void)longer;
  char *filler = static_cast<char *>(alloc_mempool_chain(t, 30000));
  std::memset(filler, 'x', 29999);
  char *lng = safe_sprintf(t, "%s|", filler);
  OBS("long_len", std::strlen(lng));
#undef OBS
  return named_ints(names, values, n);
}

// Appends `n` strings "s1", "s2", ... one by one to a character dyn_vector;
// returns list(length after the 1025th ensure, clipped vector).
extern "C" SEXP native_dyn_strings(SEXP n_) {
  int n = Rf_asInteger(n_);
  mempool_chain *pool = new_mempool_chain();
  dyn_vector v;
  dyn_init(&v, STRSXP);
  int len_at_1025 = -1;
  for (int i = 0; i < n; i++) {
    dyn_ensure(&v, 1);
    if (i == 1024) len_at_1025 = static_cast<int>(XLENGTH(v.vector));
    SET_STRING_ELT(v.vector, v.count, Rf_mkChar(safe_sprintf(pool, "s%d", i + 1)));
    v.count++;
  }
  SEXP clipped = dyn_clip(&v);
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(len_at_1025));
  SET_VECTOR_ELT(out, 1, clipped);
  Rf_unprotect(2);
  return out;
}

// Growth lengths: from a fresh vector, one ensure of `extra` elements.
extern "C" SEXP native_dyn_growth(SEXP extra_, SEXP type_) {
  dyn_vector v;
  dyn_init(&v, Rf_asInteger(type_));
  v.count = static_cast<int>(XLENGTH(v.vector));
  if (v.type == INTSXP) for (int i = 0; i < v.count; i++) INTEGER(v.vector)[i] = i;
  dyn_ensure(&v, Rf_asInteger(extra_));
  int len = static_cast<int>(XLENGTH(v.vector));
  bool kept = true;
  if (v.type == INTSXP) for (int i = 0; i < v.count; i++) kept = kept && INTEGER(v.vector)[i] == i;
  Rf_unprotect(1);
  SEXP out = Rf_protect(Rf_allocVector(INTSXP, 2));
  INTEGER(out)[0] = len;
  INTEGER(out)[1] = kept;
  Rf_unprotect(1);
  return out;
}

// Clip of an empty vector of the given type; `fill` elements first for a
// type the vectors do not support (the error path).
extern "C" SEXP native_dyn_clip(SEXP type_, SEXP fill_) {
  dyn_vector v;
  dyn_init(&v, Rf_asInteger(type_));
  v.count = Rf_asInteger(fill_);
  SEXP out = dyn_clip(&v);
  Rf_unprotect(1);
  return out;
}

// Depth of R's protect stack, for checks made from R code (an interrupted
// call must leave it where it was).
extern "C" int R_PPStackTop;

extern "C" SEXP native_protect_depth(void) { return Rf_ScalarInteger(R_PPStackTop); }

// The character measure exactly as defined: every code point decoded with
// utf8proc_iterate (length -1) and looked up with utf8proc_get_property, with
// the measure's two errors; the reference for char_len's faster paths.
extern "C" SEXP native_literal_char_len(SEXP x, SEXP skip_, SEXP bytes_) {
  int skip = Rf_asInteger(skip_), bytes = Rf_asInteger(bytes_);
  R_xlen_t n = XLENGTH(x);
  SEXP out = Rf_protect(Rf_allocVector(INTSXP, n));
  for (R_xlen_t i = 0; i < n; i++) {
    const utf8proc_uint8_t *p = reinterpret_cast<const utf8proc_uint8_t *>(CHAR(STRING_ELT(x, i)));
    int width = 0;
    while (*p) {
      utf8proc_int32_t cp;
      utf8proc_ssize_t len = utf8proc_iterate(p, -1, &cp);
      if (len < 0) utf8_decode_error(reinterpret_cast<const char *>(p), static_cast<int>(len));
      int category = utf8proc_get_property(cp)->category;
      if (category == 0) unknown_character_error(cp);
      p += len;
      if (!(skip_invisibles_on(skip) && is_combining_mark(category))) width += use_bytes_on(bytes) ? static_cast<int>(len) : 1;
    }
    INTEGER(out)[i] = width;
  }
  Rf_unprotect(1);
  return out;
}
