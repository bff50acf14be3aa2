// The _match_runs entry point: match_nfa over sequences held in one integer
// vector, sequence i running from tokens[offsets[i]] to
// tokens[offsets[i + 1] - 1] (offsets 0-based, ascending, the last one the
// length of the vector).  The query evaluator keeps its sequences this way,
// so that a corpus needs no R vector per sequence.
// _match_spans finds where in those sequences the automaton matches.
// Covered by tests/testthat/test-nfa.R and test-search-spans.R.
#include <climits>

#include "foundation/args.h"
#include "nfa/nfa.h"

namespace {

// The checks both entry points make of their tokens and offsets.
void check_flat(const char *fn, SEXP tokens, SEXP offsets) {
  corvane::require_integer(tokens, fn, "tokens");
  corvane::require_integer(offsets, fn, "offsets");
  R_xlen_t n_tok = XLENGTH(tokens), n_off = XLENGTH(offsets);
  if (n_tok > INT_MAX) Rf_error("%s(): 'tokens' has more than %d elements", fn, INT_MAX);
  if (n_off < 1) Rf_error("%s(): 'offsets' must hold at least one element (0)", fn);
  const int *off = INTEGER_RO(offsets);
  if (off[0] != 0) Rf_error("%s(): 'offsets' must begin with 0", fn);
  for (R_xlen_t i = 1; i < n_off; i++) {
    if (off[i] == NA_INTEGER || off[i] < off[i - 1])
      Rf_error("%s(): 'offsets' element %lld is not an ascending offset", fn, static_cast<long long>(i + 1));
  }
  if (off[n_off - 1] != n_tok)
    Rf_error("%s(): the last element of 'offsets' (%d) must be the length of 'tokens' (%lld)", fn, off[n_off - 1],
             static_cast<long long>(n_tok));
}

}  // namespace

extern "C" SEXP _match_runs(SEXP tokens, SEXP offsets, SEXP states, SEXP start_states, SEXP final_states,
                            SEXP token_sets, SEXP from_start, SEXP to_end) {
  const char *fn = "_match_runs";
  check_flat(fn, tokens, offsets);
  corvane::nfa_args args;
  corvane::nfa_validate_automaton(fn, states, start_states, final_states, token_sets, from_start, to_end, &args);
  return corvane::nfa_run_flat(&args, INTEGER_RO(tokens), INTEGER_RO(offsets), XLENGTH(offsets) - 1,
                               corvane::nfa_default_cache_bytes);
}

// _match_spans: for the same sequences, where the automaton matches: the
// leftmost-longest matches, not overlapping, each beginning at a multiple
// of `stride` tokens into its sequence (2 for the query evaluator's
// sequences, a gap token between units).
extern "C" SEXP _match_spans(SEXP tokens, SEXP offsets, SEXP states, SEXP start_states, SEXP final_states,
                             SEXP token_sets, SEXP stride) {
  const char *fn = "_match_spans";
  check_flat(fn, tokens, offsets);
  if (TYPEOF(stride) != INTSXP || XLENGTH(stride) != 1 || INTEGER(stride)[0] == NA_INTEGER || INTEGER(stride)[0] < 1)
    Rf_error("%s(): 'stride' must be one positive integer", fn);
  corvane::nfa_args args;
  SEXP yes = Rf_protect(Rf_ScalarLogical(1));
  SEXP no = Rf_protect(Rf_ScalarLogical(0));
  corvane::nfa_validate_automaton(fn, states, start_states, final_states, token_sets, yes, no, &args);
  SEXP out = corvane::nfa_spans_flat(&args, INTEGER_RO(tokens), INTEGER_RO(offsets), XLENGTH(offsets) - 1,
                                     INTEGER(stride)[0]);
  Rf_unprotect(2);
  return out;
}
