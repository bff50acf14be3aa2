// The match_nfa entry point: checks its arguments, then runs the engine.
// Covered by tests/testthat/test-nfa.R.
#include <corvane.h>

#include "nfa/nfa.h"

extern "C" SEXP match_nfa(SEXP sequences, SEXP states, SEXP start_states, SEXP final_states, SEXP token_sets,
                          SEXP from_start, SEXP to_end) {
  corvane::nfa_args args;
  corvane::nfa_validate(sequences, states, start_states, final_states, token_sets, from_start, to_end, &args);
  return corvane::nfa_run(&args, corvane::nfa_default_cache_bytes, nullptr);
}
