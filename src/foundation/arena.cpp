// Arena pool, growable result vectors and pooled formatting.
// Covered by tests/native/test_foundation.cpp (through tests/testthat/test-foundation.R).
#include "foundation/arena.h"

#include <Rversion.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <R.h>

namespace corvane {

namespace {

mempool_chain *new_header(size_t capacity) {
  mempool_chain *h = reinterpret_cast<mempool_chain *>(S_alloc(1, sizeof(mempool_chain)));
  char *block = S_alloc(static_cast<long>(capacity), 1);
  h->start = block;
  h->cursor = block;
  h->capacity = static_cast<int>(capacity);
  h->next = nullptr;
  return h;
}

void copy_elements(SEXP from, SEXP to, int count, int type) {
  if (count <= 0) return;
  switch (type) {
    case INTSXP:
      std::memcpy(INTEGER(to), INTEGER(from), sizeof(int) * static_cast<size_t>(count));
      break;
    case STRSXP:
      for (int i = 0; i < count; i++) SET_STRING_ELT(to, i, STRING_ELT(from, i));
      break;
    case VECSXP:
      for (int i = 0; i < count; i++) SET_VECTOR_ELT(to, i, VECTOR_ELT(from, i));
      break;
    default:
      Rf_error("Unsupported type!");
  }
}

}  // namespace

mempool_chain *new_mempool_chain() { return new_header(kPoolBlockSize); }

void *alloc_mempool_chain(mempool_chain *pool, size_t size) {
  if (size > static_cast<size_t>(INT_MAX) - 7) Rf_error("memory pool: a request of %llu bytes is too large", static_cast<unsigned long long>(size));
  size_t r = (size + 7) & ~static_cast<size_t>(7);
  mempool_chain *h = pool;
  for (;;) {
    if (r <= static_cast<size_t>(h->start + h->capacity - h->cursor)) {
      char *p = h->cursor;
      h->cursor = p + r;
      return p;
    }
    if (h->next == nullptr) h->next = new_header(r > static_cast<size_t>(kPoolBlockSize) ? r : kPoolBlockSize);
    h = h->next;
  }
}

void reset_mempool_chain(mempool_chain *pool) {
  for (mempool_chain *h = pool; h != nullptr; h = h->next) {
    h->cursor = h->start;
    std::memset(h->start, 0, static_cast<size_t>(h->capacity));
  }
}

char *safe_sprintf(mempool_chain *pool, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  if (n < 0) {
    va_end(again);
    Rf_error("memory pool: formatting failed");
  }
  char *out = static_cast<char *>(alloc_mempool_chain(pool, static_cast<size_t>(n) + 1));
  std::vsnprintf(out, static_cast<size_t>(n) + 1, format, again);
  va_end(again);
  return out;
}

void pool_start(pool_cursor *pc, mempool_chain *head) {
  pc->head = head;
  pc->at = head;
}

void *pool_take_slow(pool_cursor *pc, size_t size) {
  // First fit from the block of the last request; the blocks before it
  // are as good as full.
  char *p = static_cast<char *>(alloc_mempool_chain(pc->at, size));
  for (mempool_chain *h = pc->at; h != nullptr; h = h->next) {
    if (p >= h->start && p < h->start + h->capacity) {
      pc->at = h;
      break;
    }
  }
  return p;
}

void rewind_pool(pool_cursor *pool) {
  // Bytes beyond a block's cursor were never handed out since the last
  // rewind and are still zero, so clearing up to the cursor leaves every
  // block as a full reset would.
  for (mempool_chain *h = pool->head; h != nullptr; h = h->next) {
    std::memset(h->start, 0, static_cast<size_t>(h->cursor - h->start));
    h->cursor = h->start;
  }
  pool->at = pool->head;
}

void dyn_init(dyn_vector *v, int type) {
  v->vector = Rf_protect(Rf_allocVector(static_cast<SEXPTYPE>(type), 1024));
  v->count = 0;
  v->type = type;
}

void dyn_ensure(dyn_vector *v, int extra) {
  R_xlen_t len = XLENGTH(v->vector);
  R_xlen_t need = static_cast<R_xlen_t>(v->count) + extra;
  if (need <= len) return;
  if (extra < 0 || need > INT_MAX) Rf_error("result vector too long (more than %d elements)", INT_MAX);
  // The stepped length keeps a large request in one step; doubling keeps a
  // long run of small requests linear.
  R_xlen_t stepped = len + (static_cast<R_xlen_t>(extra) / 1024) * 1024 + 1024;
  R_xlen_t doubled = 2 * len;
  R_xlen_t grown = stepped > doubled ? stepped : doubled;
  if (grown > INT_MAX) grown = INT_MAX;
  SEXP fresh = Rf_protect(Rf_allocVector(static_cast<SEXPTYPE>(v->type), grown));
  Rf_unprotect_ptr(v->vector);
  copy_elements(v->vector, fresh, v->count, v->type);
  v->vector = fresh;
}

SEXP dyn_clip(dyn_vector *v) {
  SEXP fresh = Rf_protect(Rf_allocVector(static_cast<SEXPTYPE>(v->type), v->count));
  copy_elements(v->vector, fresh, v->count, v->type);
  Rf_unprotect_ptr(v->vector);
  v->vector = fresh;
  return fresh;
}

bool shrink_in_place(SEXP x, R_xlen_t n) {
#if defined(R_VERSION) && R_VERSION < R_Version(4, 5, 0)
  // A growable vector: R's collector counts its room by its true length.
  if (n >= XLENGTH(x) || ALTREP(x)) return n == XLENGTH(x);
  R_xlen_t room = XLENGTH(x);
  SETLENGTH(x, n);
  SET_TRUELENGTH(x, room);
  SET_GROWABLE_BIT(x);
  return true;
#else
  return n == XLENGTH(x);
#endif
}

}  // namespace corvane
