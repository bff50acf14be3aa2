// Arena pool, pool cursors, growable result vectors and pooled formatting: the plumbing
// shared by the importer and the corpus utilities.
// Covered by tests/native/test_foundation.cpp (through tests/testthat/test-foundation.R).
#ifndef CORVANE_FOUNDATION_ARENA_H
#define CORVANE_FOUNDATION_ARENA_H

#include <cstddef>
#include <corvane.h>

namespace corvane {

// Size of an ordinary pool block; a request larger than this gets a block of
// its own rounded size.
constexpr int kPoolBlockSize = 16384;

// A new pool: one header and one zero-filled block, both from S_alloc.
mempool_chain *new_mempool_chain();

// `size` bytes rounded up to 8, first fit from the head of the chain;
// appends a block when none has room.  Memory not used since the block was
// made or reset reads as zeros.
void *alloc_mempool_chain(mempool_chain *pool, size_t size);

// Rewinds every block and fills it with zeros; blocks stay allocated.
void reset_mempool_chain(mempool_chain *pool);

// printf-style formatting into the pool (%s, %d and literal text).
char *safe_sprintf(mempool_chain *pool, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Allocation from a pool through a cursor: requests are served from the
// block of the last request onward, so that a caller whose data span many
// blocks does not search the full ones again for every request.
struct pool_cursor {
  mempool_chain *head;
  mempool_chain *at;  // the block that served the last request
};

void pool_start(pool_cursor *pc, mempool_chain *head);
void *pool_take_slow(pool_cursor *pc, size_t size);

// A request that the block of the last request has room for is served there
// at once, as the first fit from that block would serve it; any other goes
// the long way.
inline void *pool_take(pool_cursor *pc, size_t size) {
  mempool_chain *h = pc->at;
  size_t r = (size + 7) & ~static_cast<size_t>(7);
  if (size <= static_cast<size_t>(kPoolBlockSize) && r <= static_cast<size_t>(h->start + h->capacity - h->cursor)) {
    char *p = h->cursor;
    h->cursor = p + r;
    return p;
  }
  return pool_take_slow(pc, size);
}
// Rewinds the pool, zeroing only the bytes used since the last rewind.
void rewind_pool(pool_cursor *pool);

// Growable result vectors: one protect entry each for their whole life.
void dyn_init(dyn_vector *v, int type);
void dyn_ensure(dyn_vector *v, int extra);
SEXP dyn_clip(dyn_vector *v);
// `x` (a vector just made, holding more than n elements) cut to its first
// n in place, without a copy: its length becomes n and the rest of its
// room stays with it, as R keeps the room of a vector grown by assignment.
// False where this R cannot do so (the caller copies instead).
bool shrink_in_place(SEXP x, R_xlen_t n);

}  // namespace corvane

#endif
