// The literal matcher, kept as the reference for the engine, and the
// differential test that compares the two on generated automata, token sets
// and sequences.  Driven by tests/testthat/test-nfa.R; bench/match_nfa.R
// uses the literal matcher as a baseline.
//
// The literal matcher restarts the automaton at every start position and
// searches a token set (by binary search, memoised per position) on every
// live transition, exactly as the matcher is defined.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <R_ext/Memory.h>
#include <Rinternals.h>
#include <corvane.h>

#include "nfa/nfa.h"

// Everything here meets in nfa_differential: a seeded generator draws an automaton, token sets and
// sequences, the literal matcher fills an array of expected answers, and each way of running the
// engine is held against that array sequence by sequence. Its returned counters tell the caller
// how often the rarer engine paths were reached as well as how many answers differed. nfa_literal
// and nfa_engine expose the two sides separately to R. The literal side indexes its inputs
// unchecked, so it relies on token sets in ascending order, state numbers from 1 to the number of
// states, and labels that name existing sets.
extern "C" int R_PPStackTop;

namespace {

// Work arrays shared by successive do_match_nfa calls: current, final_ and next hold one flag per
// state, memo one entry per token set. The matcher resets each of them before reading it, so
// nothing carries over from one start position or sequence to the next.
struct literal_scratch {
  int *current, *final_, *next, *memo;
};

// Needs ascending signed order. NA_INTEGER is the smallest int, so it sorts first and is found
// like an ordinary value. An empty set starts with hi at -1 and gives false; duplicates do no
// harm.
bool in_set(SEXP set, int x) {
  const int *v = INTEGER(set);
  R_xlen_t lo = 0, hi = XLENGTH(set) - 1;
  while (lo <= hi) {
    R_xlen_t mid = lo + (hi - lo) / 2;
    if (x < v[mid])
      hi = mid - 1;
    else if (x > v[mid])
      lo = mid + 1;
    else
      return true;
  }
  return false;
}

// Tests for a match that starts exactly at x[0] by advancing the whole set of live states one
// token at a time. With to_end zero it succeeds as soon as a final state is entered; otherwise a
// final state must be live after the last token.
int do_match_nfa(const int *x, R_xlen_t n, SEXP states, SEXP start_states, SEXP final_states, SEXP token_sets,
                 int to_end, const literal_scratch &s) {
  int N = static_cast<int>(XLENGTH(states)), M = static_cast<int>(XLENGTH(token_sets));
  for (int i = 0; i < N; i++) s.current[i] = 0;
  // State numbers count from 1 and the flags from 0. A state listed twice just sets its flag
  // again.
  for (R_xlen_t i = 0; i < XLENGTH(start_states); i++) s.current[INTEGER(start_states)[i] - 1] = 1;
  for (int i = 0; i < N; i++) s.final_[i] = 0;
  for (R_xlen_t i = 0; i < XLENGTH(final_states); i++) s.final_[INTEGER(final_states)[i] - 1] = 1;
  for (R_xlen_t p = 0; p < n; p++) {
    int tok = x[p];
    for (int i = 0; i < N; i++) s.next[i] = 0;
    // A memo entry answers for the current token only, so it has to return to -1 (not yet
    // searched) at each position.
    for (int k = 0; k < M; k++) s.memo[k] = -1;
    for (int i = 0; i < N; i++) {
      if (!s.current[i]) continue;
      SEXP tr = VECTOR_ELT(VECTOR_ELT(states, i), 0);
      SEXP labels = VECTOR_ELT(tr, 0), targets = VECTOR_ELT(tr, 1);
      // The label count bounds the loop, so surplus targets are ignored.
      for (R_xlen_t t = 0; t < XLENGTH(labels); t++) {
        int target = INTEGER(targets)[t];
        // Zero, negative and NA targets are dead transitions; NA is caught here because it is a
        // negative int.
        if (target <= 0) continue;
        int label = INTEGER(labels)[t];
        bool pass = true;
        if (label != 0) {
          // Label 0 passes on any token, k on a token in set k, and -k on a token outside it.
          // Label -2 gives index 1, the second set, and passes when the memo holds 0.
          int k = (label > 0 ? label : -label) - 1;
          if (s.memo[k] == -1) s.memo[k] = in_set(VECTOR_ELT(token_sets, k), tok) ? 1 : 0;
          pass = label > 0 ? s.memo[k] == 1 : s.memo[k] == 0;
        }
        if (pass) {
          s.next[target - 1] = 1;
          // Finality is tested on entering a state, so with a non-empty sequence a start state
          // that is also final does not match until some transition leads into it.
          if (!to_end && s.final_[target - 1]) return 1;
        }
      }
    }
    bool any = false;
    for (int i = 0; i < N; i++) any = any || s.next[i];
    // With no live state left, no later token can revive the match.
    if (!any) return 0;
    for (int i = 0; i < N; i++) s.current[i] = s.next[i];
  }
  // For n == 0 the loop never ran and current still holds the start states, so an empty sequence
  // matches when one of them is final.
  for (R_xlen_t i = 0; i < XLENGTH(final_states); i++)
    if (s.current[INTEGER(final_states)[i] - 1]) return 1;
  return 0;
}

// Writes one 0 or 1 per sequence to out, which the caller must size to the list. The scratch comes
// from R_alloc and is released by the caller's vmaxset or when the call from R ends.
void literal_into(SEXP sequences, SEXP states, SEXP start_states, SEXP final_states, SEXP token_sets,
                  SEXP from_start, SEXP to_end, int *out) {
  int fs = TYPEOF(from_start) == LGLSXP ? LOGICAL(from_start)[0] : INTEGER(from_start)[0];
  int te = TYPEOF(to_end) == LGLSXP ? LOGICAL(to_end)[0] : INTEGER(to_end)[0];
  // NA falls on different sides for the two switches: from_start anchors only on TRUE, so NA means
  // unanchored, while NA for to_end is non-zero and counts as set.
  bool from_start_set = fs == 1;
  int to_end_set = te != 0;
  size_t N = static_cast<size_t>(XLENGTH(states)), M = static_cast<size_t>(XLENGTH(token_sets));
  literal_scratch s;
  // The extra element keeps the request non-zero for an automaton without states; memo does the
  // same for an empty list of token sets.
  s.current = reinterpret_cast<int *>(R_alloc(N + 1, sizeof(int)));
  s.final_ = reinterpret_cast<int *>(R_alloc(N + 1, sizeof(int)));
  s.next = reinterpret_cast<int *>(R_alloc(N + 1, sizeof(int)));
  s.memo = reinterpret_cast<int *>(R_alloc(M + 1, sizeof(int)));
  for (R_xlen_t i = 0; i < XLENGTH(sequences); i++) {
    SEXP seq = VECTOR_ELT(sequences, i);
    const int *x = INTEGER(seq);
    R_xlen_t n = XLENGTH(seq);
    if (from_start_set) {
      out[i] = do_match_nfa(x, n, states, start_states, final_states, token_sets, to_end_set, s);
    } else {
      // An unanchored empty sequence has no start position to try and stays 0, even where the
      // anchored call would return 1 for a final start state.
      out[i] = 0;
      for (R_xlen_t j = 0; j < n; j++) {
        // Each attempt gets the suffix from j, so to_end still refers to the end of the whole
        // sequence.
        if (do_match_nfa(x + j, n - j, states, start_states, final_states, token_sets, to_end_set, s)) {
          out[i] = 1;
          break;
        }
      }
    }
  }
}

// Deterministic generator, the same on every platform.
struct rng {
  uint64_t s;
  uint64_t next() {
    // Unsigned arithmetic wraps modulo 2^64, which makes the stream a function of the seed alone.
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A non-positive n returns 0 without drawing, so it does not advance the stream. Adding,
  // removing or reordering draws changes the cases a given seed produces.
  int below(int n) { return n <= 0 ? 0 : static_cast<int>(next() % static_cast<uint64_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }
};

// Token domains: small ids (direct class table) or scattered ones across
// the whole integer range, NA included (hashed class table).
const int SPARSE[] = {NA_INTEGER, -2147483647, -1000000000, -7, 0, 3, 1000000000, INT_MAX};

int token(rng &r, bool sparse) {
  if (sparse) return SPARSE[r.below(8)];
  if (r.chance(3)) return NA_INTEGER;
  return r.below(10);
}

// The result is unprotected; callers must store it in a protected container before allocating
// again.
SEXP int_vec(const int *v, int n) {
  SEXP x = Rf_allocVector(INTSXP, n);
  if (n) std::memcpy(INTEGER(x), v, sizeof(int) * n);
  return x;
}

// One generated case: list(sequences, states, start_states, final_states,
// token_sets).
SEXP gen_case(rng &r) {
  int N;
  // Values 0 to 2 give no states, 3 to 11 give 60 to 139, and the rest 1 to 8.
  int kind = r.below(100);
  if (kind < 3)
    N = 0;
  else if (kind < 12)
    N = 60 + r.below(80);  // state sets over several words
  else
    N = 1 + r.below(8);
  int M = r.below(5);
  bool sparse = r.chance(25);
  // Reused for each vector in turn; the longest drawn below is a sequence of 39 tokens.
  int buf[256];

  // This one protect covers the whole case, because each new vector is attached to something
  // reachable from out before the next allocation.
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 5));
  SEXP sets = Rf_allocVector(VECSXP, M);
  SET_VECTOR_ELT(out, 4, sets);
  for (int k = 0; k < M; k++) {
    // below(1) is 0, so about a fifth of the sets are forced empty; the others have 0 to 6
    // entries.
    int len = r.below(r.chance(20) ? 1 : 7);
    for (int j = 0; j < len; j++) buf[j] = token(r, sparse);
    // insertion sort, signed order (NA first); duplicates stay
    for (int j = 1; j < len; j++)
      for (int q = j; q > 0 && buf[q] < buf[q - 1]; q--) {
        int t = buf[q];
        buf[q] = buf[q - 1];
        buf[q - 1] = t;
      }
    SET_VECTOR_ELT(sets, k, int_vec(buf, len));
  }

  SEXP states = Rf_allocVector(VECSXP, N);
  SET_VECTOR_ELT(out, 1, states);
  for (int i = 0; i < N; i++) {
    int nt = r.below(N > 40 ? 5 : 4);
    int extra = r.chance(10) ? 1 + r.below(2) : 0;
    // A second element, when present, stays NULL; the transitions are in the first.
    SEXP st = Rf_allocVector(VECSXP, r.chance(10) ? 2 : 1);
    SET_VECTOR_ELT(states, i, st);
    SEXP tr = Rf_allocVector(VECSXP, 2);
    SET_VECTOR_ELT(st, 0, tr);
    // Labels span -M to M: with two sets, below(5) - 2 gives -2 to 2, and without sets only 0
    // remains.
    for (int t = 0; t < nt; t++) buf[t] = r.below(2 * M + 1) - M;
    SET_VECTOR_ELT(tr, 0, int_vec(buf, nt));
    for (int t = 0; t < nt + extra; t++) {
      int pick = r.below(100);
      if (t >= nt)
        buf[t] = 999999;  // beyond the labels: never read
      else if (pick < 85)
        buf[t] = 1 + r.below(N);
      else if (pick < 92)
        buf[t] = 0;
      else if (pick < 96)
        buf[t] = -1 - r.below(3);
      else
        buf[t] = NA_INTEGER;
    }
    SET_VECTOR_ELT(tr, 1, int_vec(buf, nt + extra));
  }

  // Slot 2 receives the start states and slot 3 the final ones, each with up to three entries,
  // possibly none or repeated.
  for (int which = 2; which <= 3; which++) {
    int n = N ? r.below(4) : 0;
    for (int j = 0; j < n; j++) buf[j] = 1 + r.below(N);
    SET_VECTOR_ELT(out, which, int_vec(buf, n));
  }

  int n_seq = 1 + r.below(r.chance(10) ? 60 : 12);
  SEXP seqs = Rf_allocVector(VECSXP, n_seq);
  SET_VECTOR_ELT(out, 0, seqs);
  for (int i = 0; i < n_seq; i++) {
    int len = r.below(r.chance(10) ? 40 : 10);
    // Tokens 100 to 104 belong to neither domain, so no set contains them and only label 0 or a
    // negated label accepts them.
    for (int j = 0; j < len; j++) buf[j] = r.chance(10) ? 100 + r.below(5) : token(r, sparse);
    SET_VECTOR_ELT(seqs, i, int_vec(buf, len));
  }
  Rf_unprotect(1);
  return out;
}

}  // namespace

extern "C" SEXP nfa_literal(SEXP sequences, SEXP states, SEXP start_states, SEXP final_states, SEXP token_sets,
                            SEXP from_start, SEXP to_end) {
  SEXP out = Rf_protect(Rf_allocVector(LGLSXP, XLENGTH(sequences)));
  literal_into(sequences, states, start_states, final_states, token_sets, from_start, to_end, LOGICAL(out));
  Rf_unprotect(1);
  return out;
}

// The engine with a given cache budget, and its counters.
extern "C" SEXP nfa_engine(SEXP sequences, SEXP states, SEXP start_states, SEXP final_states, SEXP token_sets,
                           SEXP from_start, SEXP to_end, SEXP cache_bytes) {
  corvane::nfa_args args;
  // Validation fills args, which nfa_run then reads, so it has to come first.
  corvane::nfa_validate(sequences, states, start_states, final_states, token_sets, from_start, to_end, &args);
  corvane::nfa_stats st;
  SEXP res = Rf_protect(corvane::nfa_run(&args, static_cast<size_t>(Rf_asReal(cache_bytes)), &st));
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 4));
  SET_VECTOR_ELT(out, 0, res);
  SET_VECTOR_ELT(out, 1, Rf_ScalarReal(static_cast<double>(st.dfa_states)));
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal(static_cast<double>(st.flushes)));
  SET_VECTOR_ELT(out, 3, Rf_ScalarReal(static_cast<double>(st.fallback_at)));
  SEXP nms = Rf_protect(Rf_allocVector(STRSXP, 4));
  const char *names[] = {"result", "dfa_states", "flushes", "fallback_at"};
  for (int i = 0; i < 4; i++) SET_STRING_ELT(nms, i, Rf_mkChar(names[i]));
  Rf_setAttrib(out, R_NamesSymbol, nms);
  Rf_unprotect(3);
  return out;
}

// What an anchored pass that ends at the first token cannot do without: for
// every sequence its type, its length and its first token, fetched ahead as
// the engine fetches them, and one logical per sequence.  bench/match_nfa.R
// times it as the floor of the anchored rows.
extern "C" SEXP nfa_first_token_floor(SEXP sequences) {
  R_xlen_t n = XLENGTH(sequences);
  const SEXP *seqs = static_cast<const SEXP *>(DATAPTR_RO(sequences));
  SEXP out = Rf_protect(Rf_allocVector(LGLSXP, n));
  int *res = LOGICAL(out);
  for (R_xlen_t i = 0; i < n; i++) {
    // The bound keeps the look-ahead inside the list; the last 32 elements are read without a
    // prefetch.
    if (i + 32 < n) {
      const char *next = reinterpret_cast<const char *>(seqs[i + 32]);
      __builtin_prefetch(next);
      __builtin_prefetch(next + 48);
    }
    SEXP s = seqs[i];
    if (TYPEOF(s) != INTSXP) Rf_error("sequence %.0f is not an integer vector", static_cast<double>(i + 1));
    // The length test comes first, so an empty sequence gives 0 without a read. Keeping the low
    // bit makes the result depend on the token and leaves a valid logical: 6 gives 0, 7 gives 1.
    res[i] = XLENGTH(s) > 0 && (static_cast<const int *>(DATAPTR_OR_NULL(s))[0] & 1);
  }
  Rf_unprotect(1);
  return out;
}

// Compares match_nfa, the engine under a tiny cache (flushes and the
// fallback), the engine over the sequences cut from one block (both caches)
// and the literal matcher on `n_cases` generated cases under all four
// switch combinations.
extern "C" SEXP nfa_differential(SEXP seed, SEXP n_cases) {
  rng r{static_cast<uint64_t>(Rf_asReal(seed))};
  int cases = Rf_asInteger(n_cases);
  double runs = 0, sequences = 0, tokens = 0, mismatches = 0, unbalanced = 0;
  double hashed = 0, wide = 0, flushes = 0, fallbacks = 0, true_results = 0;
  char first[512] = "";
  for (int c = 0; c < cases; c++) {
    // Marks the R_alloc stack so that the arrays of all four combinations are released after each
    // case instead of piling up over the run.
    const void *vmax = vmaxget();
    SEXP cs = Rf_protect(gen_case(r));
    SEXP seqs = VECTOR_ELT(cs, 0);
    R_xlen_t n_seq = XLENGTH(seqs);
    int *lit = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(n_seq) + 1, sizeof(int)));
    for (int combo = 0; combo < 4; combo++) {
      // from_start TRUE, or FALSE / NA; to_end FALSE, or TRUE / NA
      SEXP fs = Rf_protect(Rf_ScalarLogical(combo & 1 ? TRUE : (r.chance(50) ? FALSE : NA_LOGICAL)));
      SEXP te = Rf_protect(Rf_ScalarLogical(combo & 2 ? FALSE : (r.chance(50) ? TRUE : NA_LOGICAL)));
      SEXP args[7] = {seqs, VECTOR_ELT(cs, 1), VECTOR_ELT(cs, 2), VECTOR_ELT(cs, 3), VECTOR_ELT(cs, 4), fs, te};
      literal_into(args[0], args[1], args[2], args[3], args[4], args[5], args[6], lit);

      int depth = R_PPStackTop;
      SEXP fast = Rf_protect(match_nfa(args[0], args[1], args[2], args[3], args[4], args[5], args[6]));
      // The protected result accounts for one entry; any other difference means match_nfa left the
      // protect stack at another depth than it found.
      if (R_PPStackTop != depth + 1) unbalanced++;

      corvane::nfa_args va;
      corvane::nfa_validate(args[0], args[1], args[2], args[3], args[4], args[5], args[6], &va);
      // Counted under the first combination only, so hashed and wide are numbers of cases, not of
      // runs.
      if (combo == 0) {
        corvane::nfa_auto a;
        corvane::nfa_compile(&va, &a);
        hashed += a.hashed;
        wide += a.words > 1;
      }
      corvane::nfa_stats st;
      // A budget of 0 is the tiny cache; the two counters below record how many runs flushed or
      // fell back, not how often each did.
      SEXP tiny = Rf_protect(corvane::nfa_run(&va, 0, &st));
      flushes += st.flushes > 0;
      fallbacks += st.fallback_at >= 0;

      // the same sequences cut from one block, under the tiny and the usual cache
      int *off = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(n_seq) + 1, sizeof(int)));
      // Sequence i occupies off[i] up to but not including off[i + 1]: lengths 3, 0 and 2 give
      // offsets 0, 3, 3, 5.
      off[0] = 0;
      for (R_xlen_t i = 0; i < n_seq; i++) off[i + 1] = off[i] + static_cast<int>(XLENGTH(VECTOR_ELT(seqs, i)));
      int *block = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(off[n_seq]) + 1, sizeof(int)));
      for (R_xlen_t i = 0; i < n_seq; i++) {
        SEXP si = VECTOR_ELT(seqs, i);
        for (R_xlen_t j = 0; j < XLENGTH(si); j++) block[off[i] + j] = INTEGER_ELT(si, j);
      }
      SEXP flat_tiny = Rf_protect(corvane::nfa_run_flat(&va, block, off, n_seq, 0));
      SEXP flat = Rf_protect(corvane::nfa_run_flat(&va, block, off, n_seq, corvane::nfa_default_cache_bytes));

      runs++;
      for (R_xlen_t i = 0; i < n_seq; i++) {
        sequences++;
        tokens += static_cast<double>(XLENGTH(VECTOR_ELT(seqs, i)));
        true_results += lit[i];
        int a = LOGICAL(fast)[i], b = LOGICAL(tiny)[i], d = LOGICAL(flat)[i], e = LOGICAL(flat_tiny)[i];
        if (a != lit[i] || b != lit[i] || d != lit[i] || e != lit[i]) {
          // Only the first disagreement is described; later ones are just counted, and the text
          // stays empty if there is none.
          if (mismatches == 0)
            std::snprintf(first, sizeof first, "case %d, from_start %d, to_end %d, sequence %lld: literal %d, "
                          "match_nfa %d, tiny cache %d, one block %d, one block with the tiny cache %d", c + 1,
                          LOGICAL(fs)[0], LOGICAL(te)[0], static_cast<long long>(i + 1), lit[i], a, b, d, e);
          mismatches++;
        }
      }
      // Releases fs, te and the four engine results.
      Rf_unprotect(6);
    }
    Rf_unprotect(1);
    vmaxset(vmax);
  }
  const char *names[] = {"cases", "runs", "sequences", "tokens", "true_results", "mismatches", "unbalanced",
                         "hashed", "wide", "flushed", "fell_back"};
  // Must keep the order and length of names, since the loop below pairs the two by index and takes
  // its count from this array.
  double values[] = {static_cast<double>(cases), runs, sequences, tokens, true_results, mismatches, unbalanced,
                     hashed, wide, flushes, fallbacks};
  int n = sizeof(values) / sizeof(values[0]);
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, n + 1));
  SEXP nms = Rf_protect(Rf_allocVector(STRSXP, n + 1));
  for (int i = 0; i < n; i++) {
    SET_VECTOR_ELT(out, i, Rf_ScalarReal(values[i]));
    SET_STRING_ELT(nms, i, Rf_mkChar(names[i]));
  }
  SET_VECTOR_ELT(out, n, Rf_mkString(first));
  SET_STRING_ELT(nms, n, Rf_mkChar("first_mismatch"));
  Rf_setAttrib(out, R_NamesSymbol, nms);
  Rf_unprotect(2);
  return out;
}
