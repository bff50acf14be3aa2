// Internals of the token-pattern matcher, shared by its source files and the
// native tests.  The matcher runs in three phases:
//   validate.cpp  checks the seven arguments (the only place that raises R
//                 errors) and gives a read-only view of them;
//   compile.cpp   compiles the automaton: live transitions, state bitsets and
//                 the token-class table (tokens with equal membership in
//                 every referenced set share one class);
//   engine.cpp    one pass per sequence over a lazily built DFA (state set x
//                 class -> state set) in a bounded cache, falling back to a
//                 plain state-set simulation when the cache thrashes.
// Covered by tests/testthat/test-nfa.R and tests/native/test_nfa.cpp.
#ifndef CORVANE_NFA_NFA_H
#define CORVANE_NFA_NFA_H

#include <Rinternals.h>
#include <cstddef>
#include <cstdint>

#include "foundation/loops.h"

namespace corvane {

// Scratch array of n elements (at least one) from R_alloc.
template <class T>
T *alloc(size_t n) {
  return reinterpret_cast<T *>(R_alloc(n ? n : 1, sizeof(T)));
}

// Home slot of token id x in the token-class hash table of 2^bits slots
// (multiplicative hashing).  The compiler fills the table and the engine
// reads it through this one function.
inline uint32_t token_hash_slot(int32_t x, uint32_t bits) {
  return static_cast<uint32_t>((static_cast<uint32_t>(x) * 2654435769u) >> (32 - bits));
}

// Integer vector reader that never expands a compact (ALTREP) vector.
struct nfa_ints {
  const int *p;
  SEXP x;
  explicit nfa_ints(SEXP v) : p(static_cast<const int *>(DATAPTR_OR_NULL(v))), x(v) {}
  int operator[](R_xlen_t i) const { return p ? p[i] : INTEGER_ELT(x, i); }
};

// The arguments of one call, checked.
struct nfa_args {
  SEXP sequences;        // a list; its elements are checked by the engine
  R_xlen_t n_sequences;
  SEXP states;           // list of N states
  int n_states;          // N
  SEXP token_sets;       // list of M sorted integer vectors
  int n_sets;            // M
  SEXP start;            // start state numbers, each in 1..N
  SEXP final_;           // accepting state numbers, each in 1..N
  bool from_start;       // set only when the flag is TRUE
  bool to_end;           // set unless the flag is FALSE
};

// Checks the arguments; raises an R error naming the argument and the
// offending element on anything outside the matcher's contract.  The
// elements of `sequences` are left to the engine, which checks each one
// just before it matches it and calls nfa_bad_sequence on a bad one.
void nfa_validate(SEXP sequences, SEXP states, SEXP start_states, SEXP final_states,
                  SEXP token_sets, SEXP from_start, SEXP to_end, nfa_args *out);

// The checks of nfa_validate without the sequences, for an entry point named
// `fn` that receives its sequences in another form; out->sequences is left
// NULL.
void nfa_validate_automaton(const char *fn, SEXP states, SEXP start_states, SEXP final_states,
                            SEXP token_sets, SEXP from_start, SEXP to_end, nfa_args *out);

// Raises the R error for element i (0-based) of `sequences`, which is not
// an integer vector.
[[noreturn]] void nfa_bad_sequence(SEXP s, R_xlen_t i);

// The compiled automaton.  Transitions are kept only when their target is
// positive; a label is 0 (any token), r + 1 (in referenced set r) or
// -(r + 1) (not in it).  Class c holds the referenced sets listed by its
// chain: sets cls_set[o], then those of cls_parent[o], ... for o = cls_orig[c]
// until o is 0.
struct nfa_auto {
  int n_states;
  int words;              // 64-bit words per state bitset
  int *tr_begin;          // n_states + 1 offsets into tr_label / tr_target
  int *tr_label;
  int *tr_target;         // 0-based state index
  uint64_t *start_bits;
  uint64_t *final_bits;
  bool start_empty;
  int n_ref;              // referenced sets
  // token -> class
  int n_classes;
  bool hashed;
  uint32_t lo;            // direct table: class of x is table[x - lo] when below range
  uint32_t range;
  int32_t *table;
  uint32_t hash_bits;     // hash table of 2^hash_bits slots
  int32_t *hash_key;
  int32_t *hash_cls;      // -1: empty slot
  int32_t *cls_orig;
  int32_t *cls_parent;
  int32_t *cls_set;
};

void nfa_compile(const nfa_args *args, nfa_auto *out);

// Counters of one run, for the tests.
struct nfa_stats {
  long dfa_states;        // DFA states built
  long flushes;           // cache flushes
  long fallback_at;       // index of the sequence where the fallback began, or -1
};

// Bytes of DFA cache a call may use.
constexpr size_t nfa_default_cache_bytes = size_t(8) << 20;

// Matches every sequence; allocates and returns the logical result.
// `stats` may be null.  Raises an R error on a sequence that is not an
// integer vector (all scratch is R_alloc'd, so the error may unwind it).
SEXP nfa_run(const nfa_args *args, size_t cache_bytes, nfa_stats *stats);

// Matches the n sequences held in one block of tokens: sequence i is
// tokens[offsets[i]] .. tokens[offsets[i + 1] - 1].  The offsets must be
// checked by the caller (ascending, within the block).
SEXP nfa_run_flat(const nfa_args *args, const int *tokens, const int *offsets, R_xlen_t n, size_t cache_bytes);
// The leftmost-longest matches, not overlapping, of those sequences, each
// beginning at a multiple of `stride` (see engine.cpp); list(sequence, from,
// to).
SEXP nfa_spans_flat(const nfa_args *args, const int *tokens, const int *offsets, R_xlen_t n, int stride);

}  // namespace corvane

#endif
