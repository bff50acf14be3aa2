// Arena pool, growable result vectors and pooled formatting: the plumbing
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

// Growable result vectors: one protect entry each for their whole life.
void dyn_init(dyn_vector *v, int type);
void dyn_ensure(dyn_vector *v, int extra);
SEXP dyn_clip(dyn_vector *v);

}  // namespace corvane

#endif
