// The matching engine: one pass per sequence.
//
// Anchored runs (from_start set) step the active state set D from the start
// states.  Unanchored runs keep the union of all runs begun so far, and
// step D | start at every position, which is the same as trying every start
// position on its own.  A run is accepted when a step enters an accepting
// state (to_end not set) or when the set after the last token holds one
// (to_end set); an anchored run whose set empties is rejected at once.
//
// Steps are cached as a lazily built DFA: a DFA state is one state set, its
// row maps every token class to the row offset of the next DFA state, or to
// a negative code: not yet computed, or a set that decides the run (an
// accepting set when to_end is not set, the empty set of an anchored run),
// which needs no row of its own.  The cache has a fixed budget; when it is
// full it is flushed, and when flushes come too fast for the cache to pay
// off, the call goes on with the plain state-set simulation.  Sequences run
// two at a time, so that the processor overlaps their steps.
//
// Scratch memory is R_alloc'd and sized by the automaton and the cache
// budget, never by the sequences.  Each sequence is checked to be an integer
// vector just before it is matched; a bad one raises an R error, which
// unwinds nothing but R_alloc'd memory and the protected result.
// Covered by the differential test in tests/native/test_nfa.cpp.
#include <climits>
#include <cstring>

#include "nfa/nfa.h"

namespace corvane {

namespace {

// Transition codes besides row offsets.
constexpr int32_t UNKNOWN = -1;
constexpr int32_t STOP_ACCEPT = -2;  // entering it accepts (to_end not set)
constexpr int32_t STOP_DEAD = -3;    // entering it rejects (anchored, empty set)
constexpr int32_t FALLBACK = -4;     // from miss(): go on without the cache

// Row offsets stay below this.
constexpr int64_t MAX_CELLS = int64_t(1) << 30;

struct matcher {
  const nfa_auto *a;
  bool anchored, to_end;
  int w, n_cls;
  int shift;          // rows are 2^shift cells apart (2^shift >= n_cls)
  // class membership memo: referenced set r holds the current class when
  // memo[r] == memo_stamp
  int32_t *memo;
  int32_t memo_stamp;
  // DFA cache
  int max_states, n_states, capacity;  // capacity grows up to max_states
  uint64_t *sets;     // capacity * w
  int32_t *trans;     // capacity << shift
  uint8_t *accepting; // state holds an accepting state
  uint32_t *hval;     // hash of each state's set
  int32_t *slots;     // hash slots: state index or -1
  uint32_t slot_mask;
  uint64_t *init_bits;  // D before the first token
  int32_t init_v;     // row of init_bits
  uint64_t *from, *next, *keep;  // scratch sets
  // thrash detection
  long tokens_done;     // tokens of finished sequences
  long epoch_tokens;    // tokens_done + position at the last flush
  long epoch_built;     // states built since the last flush
  int bad_epochs;
  bool fallback;
  long flush_count;     // flushes so far: row offsets from before a flush are void
  nfa_stats *stats;
  interrupt_countdown stop;  // looks for a user interrupt now and then
};

inline bool any_bits(const uint64_t *x, int w) {
  for (int i = 0; i < w; i++)
    if (x[i]) return true;
  return false;
}

inline bool meets(const uint64_t *x, const uint64_t *y, int w) {
  for (int i = 0; i < w; i++)
    if (x[i] & y[i]) return true;
  return false;
}

// out = the states entered from `from` on a token of class c.
void step(matcher *m, const uint64_t *from, int c, uint64_t *out) {
  const nfa_auto *a = m->a;
  int w = m->w;
  std::memset(out, 0, sizeof(uint64_t) * w);
  if (m->memo_stamp == INT32_MAX) {
    std::memset(m->memo, 0, sizeof(int32_t) * (a->n_ref ? a->n_ref : 1));
    m->memo_stamp = 0;
  }
  int32_t s = ++m->memo_stamp;
  for (int32_t o = a->cls_orig[c]; o != 0; o = a->cls_parent[o]) m->memo[a->cls_set[o]] = s;
  const int32_t *memo = m->memo;
  for (int wi = 0; wi < w; wi++) {
    uint64_t bits = from[wi];
    while (bits) {
      int i = wi * 64 + __builtin_ctzll(bits);
      bits &= bits - 1;
      for (int t = a->tr_begin[i]; t < a->tr_begin[i + 1]; t++) {
        int l = a->tr_label[t];
        bool pass = l == 0 || (l > 0 ? memo[l - 1] == s : memo[-l - 1] != s);
        if (pass) {
          int g = a->tr_target[t];
          out[g >> 6] |= uint64_t(1) << (g & 63);
        }
      }
    }
  }
}

// The set a state steps from.
inline const uint64_t *from_set(matcher *m, const uint64_t *d) {
  if (m->anchored) return d;
  for (int i = 0; i < m->w; i++) m->from[i] = d[i] | m->a->start_bits[i];
  return m->from;
}

inline uint32_t hash_set(const uint64_t *x, int w) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < w; i++) {
    h ^= x[i];
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
  }
  return static_cast<uint32_t>(h);
}

// The code of a set that decides the run when entered, or 0.
int32_t stop_code(matcher *m, const uint64_t *d) {
  if (!m->to_end && meets(d, m->a->final_bits, m->w)) return STOP_ACCEPT;
  if (m->anchored && !any_bits(d, m->w)) return STOP_DEAD;
  return 0;
}

void place(matcher *m, int j) {
  uint32_t slot = m->hval[j] & m->slot_mask;
  while (m->slots[slot] >= 0) slot = (slot + 1) & m->slot_mask;
  m->slots[slot] = j;
}

// Doubles the room of the cache (up to max_states).  Rows keep their
// offsets, so rows cached elsewhere stay valid.
void grow(matcher *m) {
  int cap = m->capacity * 2 < m->max_states ? m->capacity * 2 : m->max_states;
  size_t w = static_cast<size_t>(m->w), n = static_cast<size_t>(m->n_states);
  uint64_t *sets = alloc<uint64_t>(cap * w);
  int32_t *trans = alloc<int32_t>(static_cast<size_t>(cap) << m->shift);
  uint8_t *accepting = alloc<uint8_t>(cap);
  uint32_t *hval = alloc<uint32_t>(cap);
  std::memcpy(sets, m->sets, sizeof(uint64_t) * n * w);
  std::memcpy(trans, m->trans, sizeof(int32_t) * (n << m->shift));
  std::memcpy(accepting, m->accepting, n);
  std::memcpy(hval, m->hval, sizeof(uint32_t) * n);
  m->sets = sets;
  m->trans = trans;
  m->accepting = accepting;
  m->hval = hval;
  m->capacity = cap;
  uint32_t slots = 8;
  while (slots < 2u * static_cast<uint32_t>(cap)) slots <<= 1;
  m->slots = alloc<int32_t>(slots);
  m->slot_mask = slots - 1;
  for (uint32_t s = 0; s < slots; s++) m->slots[s] = -1;
  for (int j = 0; j < m->n_states; j++) place(m, j);
}

// Looks a set up without building it; -1 when absent.
int32_t lookup(matcher *m, const uint64_t *d) {
  int w = m->w;
  uint32_t h = hash_set(d, w);
  uint32_t slot = h & m->slot_mask;
  while (m->slots[slot] >= 0) {
    int j = m->slots[slot];
    if (m->hval[j] == h && std::memcmp(m->sets + static_cast<size_t>(j) * w, d, sizeof(uint64_t) * w) == 0)
      return j << m->shift;
    slot = (slot + 1) & m->slot_mask;
  }
  return -1;
}

// Row offset of the state holding set d, built when missing (the cache
// holds fewer than max_states: callers make sure).
int32_t intern(matcher *m, const uint64_t *d) {
  int32_t found = lookup(m, d);
  if (found >= 0) return found;
  int w = m->w;
  uint32_t h = hash_set(d, w);
  if (m->n_states == m->capacity) grow(m);
  uint32_t slot = h & m->slot_mask;
  while (m->slots[slot] >= 0) slot = (slot + 1) & m->slot_mask;
  int j = m->n_states++;
  m->slots[slot] = j;
  m->hval[j] = h;
  std::memcpy(m->sets + static_cast<size_t>(j) * w, d, sizeof(uint64_t) * w);
  int32_t *row = m->trans + (static_cast<size_t>(j) << m->shift);
  for (int c = 0; c < m->n_cls; c++) row[c] = UNKNOWN;
  m->accepting[j] = meets(d, m->a->final_bits, w);
  m->epoch_built++;
  if (m->stats) m->stats->dfa_states++;
  return j << m->shift;
}

void flush(matcher *m) {
  for (uint32_t s = 0; s <= m->slot_mask; s++) m->slots[s] = -1;
  m->n_states = 0;
  m->init_v = intern(m, m->init_bits);
}


// The transition of DFA state v on class c was not cached: computes it,
// flushing the cache when full.  Returns FALLBACK, with v's set in m->keep,
// when the cache no longer pays off.
int32_t miss(matcher *m, int32_t v, int c, long position) {
  countdown(&m->stop, 64 + 8L * m->w);
  const uint64_t *d = m->sets + static_cast<size_t>(v >> m->shift) * m->w;
  step(m, from_set(m, d), c, m->next);
  int32_t nv = stop_code(m, m->next);
  if (nv < 0) {
    m->trans[v + c] = nv;
    return nv;
  }
  nv = lookup(m, m->next);
  if (nv < 0 && m->n_states >= m->max_states) {
    long now = m->tokens_done + position;
    long tokens = now - m->epoch_tokens;
    // An epoch pays off when its tokens outnumber the work of building its
    // states (a step and a row each) by a margin.
    long work = m->epoch_built * (8 + m->n_cls / 32);
    m->bad_epochs = tokens < work ? m->bad_epochs + 1 : 0;
    std::memcpy(m->keep, d, sizeof(uint64_t) * m->w);
    if (m->bad_epochs >= 2) {
      m->fallback = true;
      return FALLBACK;
    }
    flush(m);
    m->flush_count++;
    if (m->stats) m->stats->flushes++;
    m->epoch_tokens = now;
    m->epoch_built = 0;
    v = intern(m, m->keep);
  }
  if (nv < 0) nv = intern(m, m->next);
  m->trans[v + c] = nv;
  return nv;
}

struct direct_lookup {
  const int32_t *table;
  uint32_t lo, range;
  int operator()(int x) const {
    uint32_t u = static_cast<uint32_t>(x) - lo;
    return u < range ? table[u] : 0;
  }
};

struct hash_lookup {
  const int32_t *key, *cls;
  uint32_t bits, mask;
  int operator()(int x) const {
    uint32_t h = token_hash_slot(x, bits);
    while (cls[h] >= 0) {
      if (key[h] == x) return cls[h];
      h = (h + 1) & mask;
    }
    return 0;
  }
};

// Outcome of a block of tokens: decided 0 or 1, or UNDECIDED.
constexpr int UNDECIDED = -1;

// Plain state-set simulation of a block, on m->keep.
template <class L>
int sim_block(matcher *m, const L &cls, const int *x, R_xlen_t n) {
  const uint64_t *final_bits = m->a->final_bits;
  int w = m->w;
  for (R_xlen_t p = 0; p < n; p++) {
    countdown(&m->stop, 8 + 4L * w);
    step(m, from_set(m, m->keep), cls(x[p]), m->next);
    uint64_t *t = m->keep;
    m->keep = m->next;
    m->next = t;
    if (!m->to_end && meets(m->keep, final_bits, w)) return 1;
    if (m->anchored && !any_bits(m->keep, w)) return 0;
  }
  return UNDECIDED;
}

// DFA simulation of a block from *vp.  On FALLBACK the rest of the block
// from *pos on is left to sim_block.
template <class L>
int dfa_block(matcher *m, const L &cls, const int *x, R_xlen_t n, long base, int32_t *vp, R_xlen_t *pos) {
  const int32_t *trans = m->trans;
  int32_t v = *vp;
  for (R_xlen_t p = 0; p < n; p++) {
    int c = cls(x[p]);
    int32_t nv = trans[v + c];
    if (nv < 0) {
      if (nv == UNKNOWN) {
        nv = miss(m, v, c, base + p);
        if (nv == FALLBACK) {
          *pos = p;
          return FALLBACK;
        }
        trans = m->trans;  // the cache may have grown
      }
      if (nv < 0) return nv == STOP_ACCEPT ? 1 : 0;
    }
    v = nv;
  }
  *vp = v;
  return UNDECIDED;
}

// Goes on with a sequence held in memory from DFA state v at position p.
template <class L>
int finish(matcher *m, const L &cls, const int *x, R_xlen_t n, R_xlen_t p, int32_t v);

// Runs one sequence held in memory.
template <class L>
int match_tokens(matcher *m, const L &cls, const int *x, R_xlen_t n) {
  countdown(&m->stop, 64 + static_cast<long>(n));
  if (n == 0) return m->anchored && meets(m->a->start_bits, m->a->final_bits, m->w);
  if (!m->fallback) return finish(m, cls, x, n, 0, m->init_v);
  std::memcpy(m->keep, m->init_bits, sizeof(uint64_t) * m->w);
  int res = sim_block(m, cls, x, n);
  m->tokens_done += n;
  if (res != UNDECIDED) return res;
  if (!m->to_end) return 0;
  return meets(m->keep, m->a->final_bits, m->w);
}

// Runs one sequence, in one block or in chunks read from a compact vector.
template <class L>
int do_match_nfa(matcher *m, const L &cls, SEXP seq, int *buf, R_xlen_t buf_len) {
  R_xlen_t n = XLENGTH(seq);
  if (n == 0) return m->anchored && meets(m->a->start_bits, m->a->final_bits, m->w);
  const int *data = static_cast<const int *>(DATAPTR_OR_NULL(seq));
  if (data) return match_tokens(m, cls, data, n);
  int32_t v = m->init_v;
  bool dfa = !m->fallback;
  if (!dfa) std::memcpy(m->keep, m->init_bits, sizeof(uint64_t) * m->w);
  int res = UNDECIDED;
  for (R_xlen_t off = 0; off < n && res == UNDECIDED; off += buf_len) {
    R_xlen_t len = data ? n : (n - off < buf_len ? n - off : buf_len);
    const int *x = data ? data : buf;
    if (!data) INTEGER_GET_REGION(seq, off, len, buf);
    countdown(&m->stop, static_cast<long>(len));
    if (dfa) {
      R_xlen_t pos = 0;
      res = dfa_block(m, cls, x, len, off, &v, &pos);
      if (res == FALLBACK) {
        dfa = false;
        res = sim_block(m, cls, x + pos, len - pos);
      }
    } else {
      res = sim_block(m, cls, x, len);
    }
    if (data) break;
  }
  m->tokens_done += n;
  if (res != UNDECIDED) return res;
  if (!m->to_end) return 0;
  return dfa ? m->accepting[v >> m->shift] : meets(m->keep, m->a->final_bits, m->w);
}

template <class L>
int finish(matcher *m, const L &cls, const int *x, R_xlen_t n, R_xlen_t p, int32_t v) {
  R_xlen_t pos = 0;
  bool dfa = true;
  int res = dfa_block(m, cls, x + p, n - p, p, &v, &pos);
  if (res == FALLBACK) {
    dfa = false;
    res = sim_block(m, cls, x + p + pos, n - p - pos);
  }
  m->tokens_done += n;
  if (res != UNDECIDED) return res;
  if (!m->to_end) return 0;
  return dfa ? m->accepting[v >> m->shift] : meets(m->keep, m->a->final_bits, m->w);
}

// Goes on with a sequence held in memory whose step from DFA state v at
// position p has the cached code t: a decision, the next state, or UNKNOWN.
// Decisions at the first token are what most anchored runs come to, so they
// are settled here without a further step.
template <class L>
inline int settle(matcher *m, const L &cls, const int *x, R_xlen_t n, R_xlen_t p, int32_t v, int32_t t) {
  if (t == STOP_DEAD || t == STOP_ACCEPT) {
    m->tokens_done += n;
    return t == STOP_ACCEPT;
  }
  return t == UNKNOWN ? finish(m, cls, x, n, p, v) : finish(m, cls, x, n, p + 1, t);
}

// Two sequences at once: their DFA steps do not wait on each other, so the
// processor overlaps them.  The joint loop runs while both steps are cached
// and decide nothing; each sequence then goes on alone.  A flush (or the
// fallback) while the first goes on voids the second's state, which then
// starts over.
template <class L>
void match_pair_tokens(matcher *m, const L &cls, const int *xa, R_xlen_t na, const int *xb, R_xlen_t nb, int *ra,
                       int *rb) {
  countdown(&m->stop, 64 + static_cast<long>(na + nb));
  if (m->fallback || na == 0 || nb == 0) {
    *ra = match_tokens(m, cls, xa, na);
    *rb = match_tokens(m, cls, xb, nb);
    return;
  }
  const int32_t *trans = m->trans;
  int32_t va = m->init_v, vb = va, a = 0, b = 0;
  R_xlen_t n = na < nb ? na : nb, p = 0;
  for (; p < n; p++) {
    a = trans[va + cls(xa[p])];
    b = trans[vb + cls(xb[p])];
    if ((a | b) < 0) break;
    va = a;
    vb = b;
  }
  // At a break, a and b hold the codes of the step at p.
  long flushes = m->flush_count;
  *ra = p < n ? settle(m, cls, xa, na, p, va, a) : finish(m, cls, xa, na, p, va);
  if (m->fallback || m->flush_count != flushes)
    *rb = match_tokens(m, cls, xb, nb);
  else
    *rb = p < n ? settle(m, cls, xb, nb, p, vb, b) : finish(m, cls, xb, nb, p, vb);
}

template <class L>
void match_pair(matcher *m, const L &cls, SEXP sa, SEXP sb, int *ra, int *rb, int *buf, R_xlen_t buf_len) {
  R_xlen_t na = XLENGTH(sa), nb = XLENGTH(sb);
  const int *xa = na ? static_cast<const int *>(DATAPTR_OR_NULL(sa)) : nullptr;
  const int *xb = nb ? static_cast<const int *>(DATAPTR_OR_NULL(sb)) : nullptr;
  if (m->fallback || !xa || !xb) {
    *ra = do_match_nfa(m, cls, sa, buf, buf_len);
    *rb = do_match_nfa(m, cls, sb, buf, buf_len);
    return;
  }
  match_pair_tokens(m, cls, xa, na, xb, nb, ra, rb);
}

// Sequences cut from one block of tokens, two at a time.
template <class L>
void run_flat(matcher *m, const L &cls, const int *tokens, const int *offsets, R_xlen_t n, int *out) {
  for (R_xlen_t i = 0; i < n; i += 2) {
    const int *xa = tokens + offsets[i];
    R_xlen_t na = offsets[i + 1] - offsets[i];
    if (i + 1 < n) {
      match_pair_tokens(m, cls, xa, na, tokens + offsets[i + 1], offsets[i + 2] - offsets[i + 1], out + i,
                        out + i + 1);
    } else {
      out[i] = match_tokens(m, cls, xa, na);
    }
  }
}

template <class L>
void run_all(matcher *m, const L &cls, const nfa_args *args, int *out) {
  const R_xlen_t buf_len = 4096;
  int *buf = alloc<int>(buf_len);
  const SEXP *seqs = static_cast<const SEXP *>(DATAPTR_RO(args->sequences));
  const R_xlen_t n = args->n_sequences;
  // The vectors are scattered over the heap: fetch ahead.  An anchored run
  // mostly ends at the first token, so it fetches the header and the line of
  // the first token, and it does so far ahead: its pass does little more than
  // wait for these lines, so the more of them are on their way at once, the
  // sooner it ends.  An unanchored one reads all tokens of a typical short
  // vector (header 48 bytes, then the data) and works on them long enough
  // that a short distance suffices.
  const bool short_reads = m->anchored;
  const R_xlen_t ahead = short_reads ? 32 : 8;
  for (R_xlen_t i = 0; i < n; i += 2) {
    for (R_xlen_t j = i + ahead; j < i + ahead + 2 && j < n; j++) {
      const char *next = reinterpret_cast<const char *>(seqs[j]);
      __builtin_prefetch(next);
      __builtin_prefetch(next + (short_reads ? 48 : 64));
      if (!short_reads) __builtin_prefetch(next + 127);
    }
    bool was = m->fallback;
    SEXP sa = seqs[i];
    if (TYPEOF(sa) != INTSXP) nfa_bad_sequence(sa, i);
    if (i + 1 < n) {
      SEXP sb = seqs[i + 1];
      if (TYPEOF(sb) != INTSXP) nfa_bad_sequence(sb, i + 1);
      match_pair(m, cls, sa, sb, out + i, out + i + 1, buf, buf_len);
    } else {
      out[i] = do_match_nfa(m, cls, sa, buf, buf_len);
    }
    if (!was && m->fallback && m->stats) m->stats->fallback_at = static_cast<long>(i);
  }
}

// Rows of 2^shift cells for the classes; as many states as the budget
// holds, within the cell limit; a first room of at most 16 states.  With
// too many classes to encode even a small cache, the matcher starts in the
// fallback.
void size_cache(matcher *m, size_t cache_bytes) {
  m->shift = 0;
  while ((int64_t(1) << m->shift) < m->n_cls) m->shift++;
  size_t per_state = (sizeof(int32_t) << m->shift) + sizeof(uint64_t) * m->w + 16;
  size_t want = cache_bytes / per_state;
  if (want > (size_t(1) << 20)) want = size_t(1) << 20;
  if (want < 4) want = 4;
  if ((static_cast<int64_t>(want) << m->shift) > MAX_CELLS) want = static_cast<size_t>(MAX_CELLS >> m->shift);
  m->fallback = want < 4;
  if (m->fallback) want = 4;
  m->max_states = static_cast<int>(want);
  m->n_states = 0;
  m->init_v = 0;
  size_t cap = want < 16 ? want : 16;
  m->capacity = static_cast<int>(cap);
  uint32_t slots = 8;
  while (slots < 2 * cap) slots <<= 1;
  m->slot_mask = slots - 1;
  m->slots = alloc<int32_t>(slots);
  m->sets = alloc<uint64_t>(cap * m->w);
  m->trans = m->fallback ? nullptr : alloc<int32_t>(cap << m->shift);
  m->accepting = alloc<uint8_t>(cap);
  m->hval = alloc<uint32_t>(cap);
}

// A matcher for automaton `a`: flags, memo, counters, the cache and the
// scratch sets; the cache holds the initial state unless in fallback.
void init_matcher(matcher *m, const nfa_auto *a, const nfa_args *args, size_t cache_bytes, nfa_stats *stats) {
  m->a = a;
  m->anchored = args->from_start;
  m->to_end = args->to_end;
  m->w = a->words;
  m->n_cls = a->n_classes;
  m->memo = alloc<int32_t>(a->n_ref);
  std::memset(m->memo, 0, sizeof(int32_t) * (a->n_ref ? a->n_ref : 1));
  m->memo_stamp = 0;
  m->stats = stats;
  if (stats) {
    stats->dfa_states = 0;
    stats->flushes = 0;
    stats->fallback_at = -1;
  }
  size_cache(m, cache_bytes);
  m->init_bits = alloc<uint64_t>(m->w);
  m->from = alloc<uint64_t>(m->w);
  m->next = alloc<uint64_t>(m->w);
  m->keep = alloc<uint64_t>(m->w);
  if (m->anchored)
    std::memcpy(m->init_bits, a->start_bits, sizeof(uint64_t) * m->w);
  else
    std::memset(m->init_bits, 0, sizeof(uint64_t) * m->w);
  m->tokens_done = 0;
  m->epoch_tokens = 0;
  m->epoch_built = 0;
  m->bad_epochs = 0;
  m->flush_count = 0;
  countdown_init(&m->stop);
  if (!m->fallback) flush(m);
}

// Calls run(cls) with the automaton's token classifier: its direct table,
// or its hash where the token range is too wide for one.  Every runner goes
// through here, so the per-token classification is inlined for both kinds.
template <class F>
void with_classes(const nfa_auto &a, F &&run) {
  if (a.hashed) {
    run(hash_lookup{a.hash_key, a.hash_cls, a.hash_bits, (1u << a.hash_bits) - 1});
  } else {
    run(direct_lookup{a.table, a.lo, a.range});
  }
}

// The arguments for sequences cut from one block of tokens: the compiler
// sizes its class table by the tokens to classify, which it reckons at 16
// a sequence.
nfa_args sized_for_block(const nfa_args *args, const int *offsets, R_xlen_t n) {
  nfa_args sized = *args;
  sized.n_sequences = n ? offsets[n] / 16 : 0;
  return sized;
}

// The spans of nfa_spans_flat() with the classifier `cls`, gathered in
// R_alloc'd columns (grown as needed); returns how many there are.
struct span_cols {
  int *seq, *from, *to;
  R_xlen_t cap, found;
};

template <class L>
void spans_loop(matcher *m, const nfa_auto &a, const L &cls, const int *tokens, const int *offsets, R_xlen_t n,
                int stride, span_cols *out) {
  int w = m->w;
  uint64_t *cur = m->keep, *nxt = m->next;
  for (R_xlen_t i = 0; i < n; i++) {
    const int *x = tokens + offsets[i];
    R_xlen_t len = offsets[i + 1] - offsets[i];
    R_xlen_t s = 0;
    while (s < len) {
      std::memcpy(cur, a.start_bits, sizeof(uint64_t) * w);
      R_xlen_t last = -1;
      for (R_xlen_t p = s; p < len; p++) {
        countdown(&m->stop, 8 + 4L * w);
        step(m, cur, cls(x[p]), nxt);
        uint64_t *t = cur;
        cur = nxt;
        nxt = t;
        if (!any_bits(cur, w)) break;
        if (meets(cur, a.final_bits, w)) last = p;
      }
      if (last < 0) {
        s += stride;
        continue;
      }
      if (out->found == out->cap) {
        R_xlen_t more = out->cap * 2;
        int *s2 = alloc<int>(more), *f2 = alloc<int>(more), *t2 = alloc<int>(more);
        std::memcpy(s2, out->seq, sizeof(int) * out->cap);
        std::memcpy(f2, out->from, sizeof(int) * out->cap);
        std::memcpy(t2, out->to, sizeof(int) * out->cap);
        out->seq = s2;
        out->from = f2;
        out->to = t2;
        out->cap = more;
      }
      out->seq[out->found] = static_cast<int>(i + 1);
      out->from[out->found] = static_cast<int>(s);
      out->to[out->found] = static_cast<int>(last);
      out->found++;
      // the first allowed start after last + 1 - stride
      R_xlen_t next = last + 2 - stride;
      R_xlen_t r = next % stride;
      if (r) next += stride - r;
      s = next > s ? next : s + stride;
    }
  }
}

}  // namespace

SEXP nfa_run(const nfa_args *args, size_t cache_bytes, nfa_stats *stats) {
  nfa_auto a;
  nfa_compile(args, &a);
  matcher m;
  init_matcher(&m, &a, args, cache_bytes, stats);

  SEXP result = Rf_protect(Rf_allocVector(LGLSXP, args->n_sequences));
  int *out = LOGICAL(result);
  if (a.start_empty) {
    // No run can begin: nothing matches, not even an empty sequence.
    const SEXP *seqs = static_cast<const SEXP *>(DATAPTR_RO(args->sequences));
    for (R_xlen_t i = 0; i < args->n_sequences; i++) {
      countdown(&m.stop, 16);
      if (TYPEOF(seqs[i]) != INTSXP) nfa_bad_sequence(seqs[i], i);
      out[i] = 0;
    }
  } else {
    with_classes(a, [&](const auto &cls) { run_all(&m, cls, args, out); });
  }
  Rf_unprotect(1);
  return result;
}

SEXP nfa_run_flat(const nfa_args *args, const int *tokens, const int *offsets, R_xlen_t n, size_t cache_bytes) {
  nfa_args sized = sized_for_block(args, offsets, n);
  nfa_auto a;
  nfa_compile(&sized, &a);
  matcher m;
  init_matcher(&m, &a, &sized, cache_bytes, nullptr);

  SEXP result = Rf_protect(Rf_allocVector(LGLSXP, n));
  int *out = LOGICAL(result);
  if (a.start_empty) {
    for (R_xlen_t i = 0; i < n; i++) out[i] = 0;
  } else {
    with_classes(a, [&](const auto &cls) { run_flat(&m, cls, tokens, offsets, n, out); });
  }
  Rf_unprotect(1);
  return result;
}

// Leftmost-longest matches, not overlapping, in the n sequences of one
// block of tokens.  A match may begin at positions 0, stride, 2 stride, ...
// of its sequence and is read by the plain state-set simulation from the
// start states on; it ends at the last token after which a final state is
// entered (at least one token), the longest such.  The next search begins
// at the first allowed position after the match less stride - 1 tokens, so
// that with stride 2 (a gap token between units) the gap a match ends on
// may begin the next one.  Returns list(sequence, from, to): the 1-based
// sequence and the 0-based first and last token of each match, in order.
SEXP nfa_spans_flat(const nfa_args *args, const int *tokens, const int *offsets, R_xlen_t n, int stride) {
  nfa_args sized = sized_for_block(args, offsets, n);
  nfa_auto a;
  nfa_compile(&sized, &a);
  nfa_args anchored = sized;
  anchored.from_start = true;
  matcher m;
  init_matcher(&m, &a, &anchored, 0, nullptr);
  span_cols cols{alloc<int>(64), alloc<int>(64), alloc<int>(64), 64, 0};
  if (!a.start_empty) {
    with_classes(a, [&](const auto &cls) { spans_loop(&m, a, cls, tokens, offsets, n, stride, &cols); });
  }
  R_xlen_t found = cols.found;
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 3));
  int *col[3] = {cols.seq, cols.from, cols.to};
  for (int c = 0; c < 3; c++) {
    SEXP v = Rf_allocVector(INTSXP, found);
    SET_VECTOR_ELT(out, c, v);
    if (found) std::memcpy(INTEGER(v), col[c], sizeof(int) * found);
  }
  SEXP names = Rf_protect(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkChar("sequence"));
  SET_STRING_ELT(names, 1, Rf_mkChar("from"));
  SET_STRING_ELT(names, 2, Rf_mkChar("to"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  Rf_unprotect(2);
  return out;
}

}  // namespace corvane
