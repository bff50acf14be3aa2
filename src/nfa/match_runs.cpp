// The _match_runs entry point: match_nfa over sequences held in one integer
// vector, sequence i running from tokens[offsets[i]] to
// tokens[offsets[i + 1] - 1] (offsets 0-based, ascending, the last one the
// length of the vector).  The query evaluator keeps its sequences this way,
// so that a corpus needs no R vector per sequence.
// Covered by tests/testthat/test-nfa.R and test-hardening-match_nfa.R.
#include <climits>

#include "foundation/args.h"
#include "nfa/nfa.h"

extern "C" SEXP _match_runs(SEXP tokens, SEXP offsets, SEXP states, SEXP start_states, SEXP final_states,
                            SEXP token_sets, SEXP from_start, SEXP to_end) {
  const char *fn = "_match_runs";
  corvane::require_integer(tokens, fn, "tokens");
  corvane::require_integer(offsets, fn, "offsets");
  R_xlen_t n_tok = XLENGTH(tokens), n_off = XLENGTH(offsets);
  if (n_tok > INT_MAX) Rf_error("%s(): 'tokens' has more than %d elements", fn, INT_MAX);
  if (n_off < 1) Rf_error("%s(): 'offsets' must hold at least one element (0)", fn);
  corvane::nfa_args args;
  corvane::nfa_validate_automaton(fn, states, start_states, final_states, token_sets, from_start, to_end, &args);
  const int *off = INTEGER_RO(offsets);
  if (off[0] != 0) Rf_error("%s(): 'offsets' must begin with 0", fn);
  for (R_xlen_t i = 1; i < n_off; i++) {
    if (off[i] == NA_INTEGER || off[i] < off[i - 1])
      Rf_error("%s(): 'offsets' element %lld is not an ascending offset", fn, static_cast<long long>(i + 1));
  }
  if (off[n_off - 1] != n_tok)
    Rf_error("%s(): the last element of 'offsets' (%d) must be the length of 'tokens' (%lld)", fn, off[n_off - 1],
             static_cast<long long>(n_tok));
  return corvane::nfa_run_flat(&args, INTEGER_RO(tokens), off, n_off - 1, corvane::nfa_default_cache_bytes);
}
