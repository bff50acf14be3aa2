// Compiles a checked automaton for the engine: the live transitions of every
// state, the start and accepting states as bitsets, and the token-class
// table.  Two tokens fall into one class when every set that a live
// transition refers to holds both or neither of them, so one class decides
// every label at once.  Classes come from refining the partition of all
// token ids set by set (a class split by set r gets a child holding r); the
// class of a token id is then found in a direct table over the range of the
// set elements, or in a hash table when that range is sparse.
// All memory comes from R_alloc and is sized by the automaton and the sets.
// Covered by the differential test in tests/native/test_nfa.cpp.
#include <cstring>

#include "nfa/nfa.h"

namespace corvane {

namespace {

// Slot of x in the hash table (its own, or the empty one where it belongs).
inline uint32_t hash_find(const nfa_auto *a, int32_t x) {
  uint32_t mask = (1u << a->hash_bits) - 1;
  uint32_t h = token_hash_slot(x, a->hash_bits);
  while (a->hash_cls[h] >= 0 && a->hash_key[h] != x) h = (h + 1) & mask;
  return h;
}

// The live transitions of every state, their labels renumbered by
// referenced set; ref[k] becomes set k's referenced index, or -1.
void compile_transitions(const nfa_args *args, nfa_auto *a, int *ref) {
  int n = args->n_states;
  for (int k = 0; k < args->n_sets; k++) ref[k] = -1;
  a->tr_begin = alloc<int>(static_cast<size_t>(n) + 1);
  size_t live = 0;
  for (int i = 0; i < n; i++) {
    SEXP tr = VECTOR_ELT(VECTOR_ELT(args->states, i), 0);
    SEXP labels = VECTOR_ELT(tr, 0);
    nfa_ints tgt(VECTOR_ELT(tr, 1));
    R_xlen_t nt = XLENGTH(labels);
    for (R_xlen_t t = 0; t < nt; t++) live += tgt[t] > 0;
  }
  a->tr_label = alloc<int>(live);
  a->tr_target = alloc<int>(live);
  int n_ref = 0;
  size_t pos = 0;
  interrupt_countdown stop;
  countdown_init(&stop);
  for (int i = 0; i < n; i++) {
    a->tr_begin[i] = static_cast<int>(pos);
    SEXP tr = VECTOR_ELT(VECTOR_ELT(args->states, i), 0);
    SEXP labels = VECTOR_ELT(tr, 0);
    nfa_ints lab(labels), tgt(VECTOR_ELT(tr, 1));
    R_xlen_t nt = XLENGTH(labels);
    countdown(&stop, 64 + 4 * static_cast<long>(nt));
    for (R_xlen_t t = 0; t < nt; t++) {
      if (tgt[t] <= 0) continue;  // disabled, NA included
      int l = lab[t];
      if (l != 0) {
        int k = (l > 0 ? l : -l) - 1;
        if (ref[k] < 0) ref[k] = n_ref++;
        l = l > 0 ? ref[k] + 1 : -(ref[k] + 1);
      }
      a->tr_label[pos] = l;
      a->tr_target[pos] = tgt[t] - 1;
      pos++;
    }
  }
  a->tr_begin[n] = static_cast<int>(pos);
  a->n_ref = n_ref;
}

// The start and accepting states as bitsets.
void compile_state_sets(const nfa_args *args, nfa_auto *a) {
  int w = a->words;
  a->start_bits = alloc<uint64_t>(w);
  a->final_bits = alloc<uint64_t>(w);
  std::memset(a->start_bits, 0, sizeof(uint64_t) * w);
  std::memset(a->final_bits, 0, sizeof(uint64_t) * w);
  nfa_ints st(args->start), fi(args->final_);
  R_xlen_t ns = XLENGTH(args->start), nf = XLENGTH(args->final_);
  for (R_xlen_t i = 0; i < ns; i++) a->start_bits[(st[i] - 1) >> 6] |= uint64_t(1) << ((st[i] - 1) & 63);
  for (R_xlen_t i = 0; i < nf; i++) a->final_bits[(fi[i] - 1) >> 6] |= uint64_t(1) << ((fi[i] - 1) & 63);
  a->start_empty = ns == 0;
}

// The referenced sets in order of their referenced index.
struct referenced_sets {
  SEXP *sets;
  size_t total;  // elements over all of them
  int64_t lo, hi;  // range of the elements
};

void collect_sets(const nfa_args *args, const nfa_auto *a, const int *ref, referenced_sets *out) {
  int n_ref = a->n_ref;
  out->sets = alloc<SEXP>(n_ref);
  for (int k = 0; k < args->n_sets; k++)
    if (ref[k] >= 0) out->sets[ref[k]] = VECTOR_ELT(args->token_sets, k);
  out->total = 0;
  out->lo = INT64_MAX;
  out->hi = INT64_MIN;
  for (int r = 0; r < n_ref; r++) {
    R_xlen_t len = XLENGTH(out->sets[r]);
    if (len == 0) continue;
    nfa_ints v(out->sets[r]);
    out->total += static_cast<size_t>(len);
    if (v[0] < out->lo) out->lo = v[0];
    if (v[len - 1] > out->hi) out->hi = v[len - 1];
  }
}

// One class for every token: no referenced set holds any element.
void single_class(nfa_auto *a) {
  a->n_classes = 1;
  a->cls_orig = alloc<int32_t>(1);
  a->cls_parent = alloc<int32_t>(1);
  a->cls_set = alloc<int32_t>(1);
  a->cls_orig[0] = 0;
  a->cls_parent[0] = 0;
  a->cls_set[0] = -1;
}

// A direct table when the span of the elements is small next to the sets
// or to the tokens to classify (it then costs less to build than the
// lookups save), within a fixed cap; a hash table otherwise.  The lengths
// of the sequences are read only while matching, so the tokens are reckoned
// at 16 a sequence.  Every token starts in class 0.
void choose_class_table(const nfa_args *args, const referenced_sets *rs, nfa_auto *a) {
  uint64_t span = static_cast<uint64_t>(rs->hi - rs->lo) + 1;
  double limit = 8.0 * static_cast<double>(rs->total);
  double tokens = 16.0 * static_cast<double>(args->n_sequences);
  if (tokens / 4 > limit) limit = tokens / 4;
  if (limit < 4096) limit = 4096;
  if (static_cast<double>(span) <= limit && span <= (uint64_t(1) << 22)) {
    a->lo = static_cast<uint32_t>(static_cast<int32_t>(rs->lo));
    a->range = static_cast<uint32_t>(span);
    a->table = alloc<int32_t>(a->range);
    std::memset(a->table, 0, sizeof(int32_t) * a->range);
  } else {
    a->hashed = true;
    uint32_t bits = 4;
    while ((uint64_t(1) << bits) < 2 * rs->total) bits++;
    a->hash_bits = bits;
    a->hash_key = alloc<int32_t>(size_t(1) << bits);
    a->hash_cls = alloc<int32_t>(size_t(1) << bits);
    std::memset(a->hash_cls, 0xff, sizeof(int32_t) << bits);  // all -1: empty
  }
}

// The class cell of token id x (made, in class 0, when missing).
inline int32_t *class_cell(nfa_auto *a, int32_t x) {
  if (!a->hashed) return &a->table[static_cast<uint32_t>(x) - a->lo];
  uint32_t h = hash_find(a, x);
  if (a->hash_cls[h] < 0) {
    a->hash_key[h] = x;
    a->hash_cls[h] = 0;
  }
  return &a->hash_cls[h];
}

// The classes as refinement leaves them, before the empty ones are dropped.
struct refinement {
  int32_t n_cls;
  int32_t *parent, *added, *child, *size;
};

// Refinement, set by set.  Class 0 is "in no set"; at most one new class
// per element.
void refine(const referenced_sets *rs, nfa_auto *a, refinement *out) {
  size_t cap = rs->total + 1;
  int32_t *parent = alloc<int32_t>(cap), *added = alloc<int32_t>(cap);
  int32_t *stamp = alloc<int32_t>(cap), *child = alloc<int32_t>(cap), *size = alloc<int32_t>(cap);
  parent[0] = 0;
  added[0] = -1;
  stamp[0] = -1;
  size[0] = 0;  // counts set elements only: class 0 always holds other ids
  int32_t n_cls = 1;
  interrupt_countdown stop;
  countdown_init(&stop);
  for (int r = 0; r < a->n_ref; r++) {
    nfa_ints v(rs->sets[r]);
    R_xlen_t len = XLENGTH(rs->sets[r]);
    countdown(&stop, 64 + 8 * static_cast<long>(len));
    for (R_xlen_t j = 0; j < len; j++) {
      int32_t x = v[j];
      if (j > 0 && x == v[j - 1]) continue;
      int32_t *slot = class_cell(a, x);
      int32_t old = *slot;
      if (stamp[old] != r) {
        stamp[old] = r;
        child[old] = n_cls;
        parent[n_cls] = old;
        added[n_cls] = r;
        stamp[n_cls] = -1;
        size[n_cls] = 0;
        n_cls++;
      }
      *slot = child[old];
      size[old]--;
      size[child[old]]++;
    }
  }
  out->n_cls = n_cls;
  out->parent = parent;
  out->added = added;
  out->child = child;
  out->size = size;
}

// Drops the classes that refinement emptied, so the DFA rows stay narrow.
void drop_empty_classes(const refinement *rf, nfa_auto *a) {
  int32_t n_cls = rf->n_cls;
  int32_t *renum = rf->child;  // reused: old class -> new class
  int32_t used = 0;
  a->cls_orig = alloc<int32_t>(static_cast<size_t>(n_cls));
  for (int32_t c = 0; c < n_cls; c++) {
    renum[c] = -1;
    if (c != 0 && rf->size[c] == 0) continue;
    a->cls_orig[used] = c;
    renum[c] = used++;
  }
  if (used < n_cls) {
    if (a->hashed) {
      size_t slots = size_t(1) << a->hash_bits;
      for (size_t h = 0; h < slots; h++)
        if (a->hash_cls[h] >= 0) a->hash_cls[h] = renum[a->hash_cls[h]];
    } else {
      for (uint32_t u = 0, n_u = a->range; u < n_u; u++) a->table[u] = renum[a->table[u]];
    }
  }
  a->n_classes = used;
  a->cls_parent = rf->parent;
  a->cls_set = rf->added;
}

}  // namespace

void nfa_compile(const nfa_args *args, nfa_auto *a) {
  a->n_states = args->n_states;
  a->words = (args->n_states + 63) / 64;
  if (a->words == 0) a->words = 1;
  int *ref = alloc<int>(args->n_sets);
  compile_transitions(args, a, ref);
  compile_state_sets(args, a);
  referenced_sets rs;
  collect_sets(args, a, ref, &rs);
  a->hashed = false;
  a->lo = 0;
  a->range = 0;
  a->table = nullptr;
  a->hash_bits = 0;
  a->hash_key = nullptr;
  a->hash_cls = nullptr;
  if (rs.total == 0) {
    single_class(a);
    return;
  }
  choose_class_table(args, &rs, a);
  refinement rf;
  refine(&rs, a, &rf);
  drop_empty_classes(&rf, a);
}

}  // namespace corvane
