// Helpers of long native loops: reading integer vectors block by block
// without expanding a compact (ALTREP) one, and a countdown that lets the
// user stop a loop whose length grows with the input.
//
// Both are plain records without destructors: an interrupt unwinds the call
// like an R error, and every scratch byte of the entry points comes from
// R's transient allocators or the arena pool, which R reclaims.
// Covered by tests/testthat/test-package.R and test-utils-vectors.R.
#ifndef CORVANE_FOUNDATION_LOOPS_H
#define CORVANE_FOUNDATION_LOOPS_H

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Utils.h>

namespace corvane {

// Elements copied per block from a vector without a data pointer.
constexpr R_xlen_t kIntBlock = 4096;

// An integer vector read in order: `data` is its own memory when it has
// some (an ordinary vector, or an ALTREP one that is already expanded);
// otherwise blocks of it are copied into `buf` with INTEGER_GET_REGION, so
// that 1:1e9 never becomes 4 GB.
struct int_blocks {
  SEXP x;
  const int *data;
  R_xlen_t n;
  int buf[kIntBlock];
};

inline void int_blocks_init(int_blocks *b, SEXP x) {
  b->x = x;
  b->n = XLENGTH(x);
  b->data = static_cast<const int *>(DATAPTR_OR_NULL(x));
}

// The next block, from `from` on: at least one element and at most
// kIntBlock (blocks of a bounded size let a loop charge its countdown per
// block).  Sets *len and returns the elements.  Call only with from < n.
inline const int *int_block(int_blocks *b, R_xlen_t from, R_xlen_t *len) {
  R_xlen_t left = b->n - from;
  R_xlen_t want = left < kIntBlock ? left : kIntBlock;
  if (b->data) {
    *len = want;
    return b->data + from;
  }
  *len = INTEGER_GET_REGION(b->x, from, want, b->buf);
  return b->buf;
}

// Element by element with ascending indices (a step back re-reads a
// block): for loops that walk a vector with a cursor.
struct int_reader {
  int_blocks b;
  R_xlen_t start;  // index of v[0]
  R_xlen_t len;    // elements in v
  const int *v;
};

inline void int_reader_init(int_reader *r, SEXP x) {
  int_blocks_init(&r->b, x);
  r->start = 0;
  r->len = 0;
  r->v = nullptr;
}

inline int int_reader_get(int_reader *r, R_xlen_t i) {
  if (r->b.data) return r->b.data[i];
  if (i < r->start || i - r->start >= r->len) {
    r->start = i;
    r->v = int_block(&r->b, i, &r->len);
  }
  return r->v[i - r->start];
}

// Work between two looks for a pending interrupt, in the loop's own unit
// (elements, bytes, records): the caller charges what each step costs, in
// whatever unit keeps the charge near one nanosecond of work, so that a
// look comes about every millisecond: often enough to stop within 0.1 s,
// rarely enough to cost nothing measurable.
constexpr long kInterruptEvery = 1L << 20;

// What one step of a loop whose steps are not counted by their size (a
// record, an automaton state, a query token) is charged.
constexpr long kStepCost = 256;

struct interrupt_countdown {
  long left;
};

inline void countdown_init(interrupt_countdown *c) { c->left = kInterruptEvery; }

// Charges `cost` units; when the budget runs out, lets R handle a pending
// interrupt (Ctrl-C, or a limit set by setTimeLimit()), which does not
// return.
// (Built with CORVANE_NO_INTERRUPT_CHECKS, a benchmark's baseline, it does
// nothing.)
inline void countdown(interrupt_countdown *c, long cost = 1) {
#ifdef CORVANE_NO_INTERRUPT_CHECKS
  (void)c;
  (void)cost;
#else
  if ((c->left -= cost) > 0) return;
  c->left = kInterruptEvery;
  R_CheckUserInterrupt();
#endif
}

}  // namespace corvane

#endif
