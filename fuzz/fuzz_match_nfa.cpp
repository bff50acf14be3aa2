// Fuzzes match_nfa on random automata: N states with up to four transitions
// each, M sorted token sets, start and final states, and a few token
// sequences.  Numbers are in range most of the time; when the input's chaos
// byte says so, some are out of range (labels beyond M, targets beyond N,
// start or final states of 0 or N + 1, NA, a token set out of order, a
// targets vector shorter than its labels, a state that is not a list), which
// the matcher must refuse with an R error, never read out of bounds.
//
// Three inputs in four go through the same argument checks and the engine
// with a small DFA cache budget picked by the input, which drives the cache
// flushes and the fallback to the plain simulation; the fourth through
// match_nfa itself.
#include "fuzz_common.h"

#include "nfa/nfa.h"

namespace {
struct State {
  std::vector<int> labels, targets;
};

struct Args {
  std::vector<State> states;
  std::vector<int> starts, finals;
  std::vector<std::vector<int>> sets, seqs;
  int from_start, to_end, chaos;
  size_t cache_bytes;  // 0: call match_nfa
};

SEXP int_list(const std::vector<std::vector<int>> &v) {
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(v.size())));
  for (size_t i = 0; i < v.size(); i++)
    SET_VECTOR_ELT(out, static_cast<R_xlen_t>(i), fuzz::ints_value(v[i].data(), v[i].size()));
  Rf_unprotect(1);
  return out;
}

SEXP body(void *data) {
  Args *a = static_cast<Args *>(data);
  SEXP states = Rf_protect(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(a->states.size())));
  for (size_t i = 0; i < a->states.size(); i++) {
    if ((a->chaos & 4) && i == 0) {
      SET_VECTOR_ELT(states, 0, Rf_ScalarInteger(1));
      continue;
    }
    SEXP st = Rf_allocVector(VECSXP, 1);
    SET_VECTOR_ELT(states, static_cast<R_xlen_t>(i), st);
    SEXP tr = Rf_allocVector(VECSXP, 2);
    SET_VECTOR_ELT(st, 0, tr);
    const State &s = a->states[i];
    SET_VECTOR_ELT(tr, 0, fuzz::ints_value(s.labels.data(), s.labels.size()));
    SET_VECTOR_ELT(tr, 1, fuzz::ints_value(s.targets.data(), s.targets.size()));
  }
  SEXP starts = Rf_protect(fuzz::ints_value(a->starts.data(), a->starts.size()));
  SEXP finals = Rf_protect(fuzz::ints_value(a->finals.data(), a->finals.size()));
  SEXP sets = Rf_protect(int_list(a->sets));
  SEXP seqs = Rf_protect(int_list(a->seqs));
  SEXP fs = Rf_protect(fuzz::flag_value(a->from_start));
  SEXP te = Rf_protect(fuzz::flag_value(a->to_end));
  SEXP out;
  if (a->cache_bytes == 0) {
    out = match_nfa(seqs, states, starts, finals, sets, fs, te);
  } else {
    corvane::nfa_args args;
    corvane::nfa_validate(seqs, states, starts, finals, sets, fs, te, &args);
    out = corvane::nfa_run(&args, a->cache_bytes, nullptr);
  }
  if (TYPEOF(out) != LGLSXP || XLENGTH(out) != static_cast<R_xlen_t>(a->seqs.size())) abort();
  for (R_xlen_t i = 0; i < XLENGTH(out); i++)
    if (LOGICAL(out)[i] != 0 && LOGICAL(out)[i] != 1) abort();
  Rf_unprotect(7);
  return out;
}

// A number in [lo, hi]; with chaos on, a byte of 0xF0 or more gives an
// edge value instead.
int pick(fuzz::Reader &in, int lo, int hi, bool chaos) {
  uint8_t b = in.byte();
  if (chaos && b >= 0xF0) {
    switch (b & 3) {
      case 0: return NA_INTEGER;
      case 1: return hi + 1;
      case 2: return lo - 1;
      default: return INT32_MAX;
    }
  }
  return lo + b % (hi - lo + 1);
}
// The input decoded into the arguments.
void decode(fuzz::Reader &in, Args &a) {
  uint8_t c = in.byte();
  a.chaos = (c & 0xC0) == 0xC0 ? (c & 0x3F) | 1 : 0;
  bool chaos = a.chaos & 1;
  int n = 1 + in.small(8);
  int m = in.small(5);
  uint8_t f = in.byte();
  a.from_start = f & 3;
  a.to_end = (f >> 2) & 3;
  static const size_t caches[] = {64, 512, 4096, 65536};
  static unsigned calls = 0;
  a.cache_bytes = (calls++ % 4 == 0) ? 0 : caches[(f >> 4) & 3];
  for (int k = 0; k < m; k++) {
    std::vector<int> s;
    int len = in.small(6);
    for (int i = 0; i < len; i++) s.push_back(in.small(10));
    std::sort(s.begin(), s.end());
    if ((a.chaos & 8) && k == 0 && s.size() > 1) std::reverse(s.begin(), s.end());
    a.sets.push_back(s);
  }
  for (int i = 0; i < n; i++) {
    State s;
    int nt = in.small(5);
    for (int t = 0; t < nt; t++) {
      s.labels.push_back(pick(in, -m, m, chaos));
      s.targets.push_back(pick(in, 0, n, chaos));
    }
    if ((a.chaos & 2) && i == n - 1 && !s.targets.empty()) s.targets.pop_back();
    a.states.push_back(s);
  }
  int ns = 1 + in.small(3), nf = in.small(3);
  for (int i = 0; i < ns; i++) a.starts.push_back(pick(in, 1, n, chaos));
  for (int i = 0; i < nf; i++) a.finals.push_back(pick(in, 1, n, chaos));
  while (!in.done()) {
    std::vector<int> seq;
    int len = in.small(12);
    for (int i = 0; i < len; i++) {
      uint8_t b = in.byte();
      seq.push_back(b == 0xFF ? NA_INTEGER : b % 12);
    }
    a.seqs.push_back(seq);
  }
}

}  // namespace

FUZZ_HARNESS("match_nfa", Args, decode, body)
