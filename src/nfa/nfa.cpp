// Placeholder until this subsystem lands.
#include <corvane.h>

// Raises an R error on every call, whatever the arguments hold.
extern "C" SEXP match_nfa(SEXP sequences, SEXP states, SEXP start_states, SEXP final_states, SEXP token_sets, SEXP from_start, SEXP to_end) {
  (void)sequences;
  (void)states;
  (void)start_states;
  (void)final_states;
  (void)token_sets;
  (void)from_start;
  (void)to_end;
  // Rf_error jumps out and never returns, so no return value is needed.
  Rf_error("match_nfa(): not built yet");
}
