// Argument checks of match_nfa, in time linear in the size of the automaton
// and the token sets.  The sequences are checked one by one by the engine,
// just before each is matched (see nfa_bad_sequence), so that each vector is
// read from memory once.  Every message names the argument and the index of the
// offending element (1-based, as R counts).  Nothing here holds memory, so an
// error may unwind freely.
// Covered by the bad-input table in tests/testthat/test-nfa.R.
#include <climits>
#include <cstdio>

#include "foundation/args.h"
#include "nfa/nfa.h"

namespace corvane {

namespace {

// Checking runs from the outside in: nfa_validate handles the list of sequences and hands the rest
// to nfa_validate_automaton, which the flat entry points call directly under their own names. That
// function settles the argument types and the counts of states and sets first, because every later
// range check on targets, labels and state numbers is made against those two counts. The view in
// `out` is filled only after the last check has passed, so an error leaves it untouched.
const char *const kFn = "match_nfa";

// State numbers: each in 1..N.
void check_numbers(const char *fn, SEXP x, const char *arg, int n_states) {
  // The type check must come first, since nfa_ints reads the vector as integers. An empty vector
  // passes, and with no states any element at all is an error.
  require_integer(x, fn, arg);
  nfa_ints v(x);
  R_xlen_t n = XLENGTH(x);
  for (R_xlen_t i = 0; i < n; i++) {
    // NA_INTEGER is the smallest int, so the range test below would also catch it, but would print
    // it as -2147483648.
    if (v[i] == NA_INTEGER) Rf_error("%s(): '%s' element %lld is NA, not a state number in 1..%d", fn, arg,
                                     static_cast<long long>(i + 1), n_states);
    if (v[i] < 1 || v[i] > n_states)
      Rf_error("%s(): '%s' element %lld is %d, outside the state numbers 1..%d", fn, arg,
               static_cast<long long>(i + 1), v[i], n_states);
  }
}

// Works down from the state to its transition list to the two vectors, testing type and length at
// each level before reading an element from it. Elements beyond the first of a state, or beyond
// the second of its transition list, are not looked at.
void check_state(const char *fn, SEXP state, R_xlen_t i, int n_states, int n_sets) {
  long long si = static_cast<long long>(i + 1);
  if (TYPEOF(state) != VECSXP || XLENGTH(state) < 1)
    Rf_error("%s(): 'states' element %lld must be a list whose first element holds the transitions, not %s",
             fn, si, TYPEOF(state) == VECSXP ? "an empty list" : type_name(state));
  SEXP tr = VECTOR_ELT(state, 0);
  if (TYPEOF(tr) != VECSXP || XLENGTH(tr) < 2)
    Rf_error("%s(): 'states' element %lld: the transitions must be a list of two integer vectors "
             "(labels, targets), not %s",
             fn, si, TYPEOF(tr) == VECSXP ? "a shorter list" : type_name(tr));
  SEXP labels = VECTOR_ELT(tr, 0), targets = VECTOR_ELT(tr, 1);
  if (TYPEOF(labels) != INTSXP)
    Rf_error("%s(): 'states' element %lld: labels must be an integer vector, not %s", fn, si, type_name(labels));
  if (TYPEOF(targets) != INTSXP)
    Rf_error("%s(): 'states' element %lld: targets must be an integer vector, not %s", fn, si, type_name(targets));
  R_xlen_t nt = XLENGTH(labels);
  // Labels set the number of transitions; surplus targets are accepted and never read here.
  if (XLENGTH(targets) < nt)
    Rf_error("%s(): 'states' element %lld has %lld labels but only %lld targets", fn, si,
             static_cast<long long>(nt), static_cast<long long>(XLENGTH(targets)));
  nfa_ints lab(labels), tgt(targets);
  for (R_xlen_t t = 0; t < nt; t++) {
    long long ti = static_cast<long long>(t + 1);
    // Only the upper bound is checked: zero, negative and NA targets pass, and compilation keeps
    // only transitions with a positive target. Their labels must still be valid.
    if (tgt[t] > n_states)
      Rf_error("%s(): 'states' element %lld, transition %lld: target %d is outside the state numbers 1..%d", fn,
               si, ti, tgt[t], n_states);
    // Without sets the range -0..0 would make a confusing message, so this case has its own. The
    // label is turned into text first so that NA can be shown as such.
    if (lab[t] != 0 && n_sets == 0) {
      char text[16];
      if (lab[t] == NA_INTEGER)
        std::snprintf(text, sizeof text, "NA");
      else
        std::snprintf(text, sizeof text, "%d", lab[t]);
      Rf_error("%s(): 'states' element %lld, transition %lld: label %s, but there are no token sets (only 0)", fn,
               si, ti, text);
    }
    if (lab[t] == NA_INTEGER)
      Rf_error("%s(): 'states' element %lld, transition %lld: label is NA, not a set number in -%d..%d", fn, si,
               ti, n_sets, n_sets);
    // With 3 sets, labels -3 to 3 pass and 4 is an error. Negating n_sets cannot overflow, as it
    // lies in 0..INT_MAX.
    if (lab[t] < -n_sets || lab[t] > n_sets)
      Rf_error("%s(): 'states' element %lld, transition %lld: label %d is outside the set numbers -%d..%d", fn,
               si, ti, lab[t], n_sets, n_sets);
  }
}

}  // namespace

// The name is fixed to match_nfa because the flat entry points take one token vector, whose type
// they check up front.
void nfa_bad_sequence(SEXP s, R_xlen_t i) {
  Rf_error("%s(): 'sequences' element %lld must be an integer vector, not %s", kFn, static_cast<long long>(i + 1),
           type_name(s));
}

void nfa_validate(SEXP sequences, SEXP states, SEXP start_states, SEXP final_states, SEXP token_sets,
                  SEXP from_start, SEXP to_end, nfa_args *out) {
  require_list(sequences, kFn, "sequences");
  // This call must precede the two assignments below, because it resets both fields to R_NilValue
  // and 0.
  nfa_validate_automaton(kFn, states, start_states, final_states, token_sets, from_start, to_end, out);
  out->sequences = sequences;
  out->n_sequences = XLENGTH(sequences);
}

void nfa_validate_automaton(const char *fn, SEXP states, SEXP start_states, SEXP final_states, SEXP token_sets,
                            SEXP from_start, SEXP to_end, nfa_args *out) {
  require_list(states, fn, "states");
  require_list(token_sets, fn, "token_sets");
  int fs = arg_flag(from_start, fn, "from_start");
  int te = arg_flag(to_end, fn, "to_end");
  // Both lengths must be tested before the casts to int below, which could otherwise cut off a
  // long vector's length.
  if (XLENGTH(states) > INT_MAX) Rf_error("%s(): 'states' has more than %d states", fn, INT_MAX);
  if (XLENGTH(token_sets) > INT_MAX) Rf_error("%s(): 'token_sets' has more than %d sets", fn, INT_MAX);
  int n_states = static_cast<int>(XLENGTH(states));
  int n_sets = static_cast<int>(XLENGTH(token_sets));

  interrupt_countdown stop;
  countdown_init(&stop);
  for (int i = 0; i < n_states; i++) {
    countdown(&stop, kStepCost);
    check_state(fn, VECTOR_ELT(states, i), i, n_states, n_sets);
  }
  check_numbers(fn, start_states, "start_states", n_states);
  check_numbers(fn, final_states, "final_states", n_states);
  for (int k = 0; k < n_sets; k++) {
    SEXP set = VECTOR_ELT(token_sets, k);
    if (TYPEOF(set) != INTSXP)
      Rf_error("%s(): 'token_sets' element %d must be an integer vector, not %s", fn, k + 1, type_name(set));
    nfa_ints v(set);
    R_xlen_t n = XLENGTH(set);
    // The charge grows with the set's length, so a set of 100 tokens counts 264.
    countdown(&stop, 64 + 2 * static_cast<long>(n));
    // Equal neighbours pass, as do empty and one-element sets. NA sorts lowest, so NA, 1, 1, 4 is
    // accepted while 1, NA fails at position 2.
    for (R_xlen_t j = 1; j < n; j++) {
      if (v[j] < v[j - 1])
        Rf_error("%s(): 'token_sets' element %d is not sorted ascending (position %lld)", fn, k + 1,
                 static_cast<long long>(j + 1));
    }
  }

  // The view borrows these vectors without protecting them, so the caller must keep them reachable
  // while it is in use.
  out->sequences = R_NilValue;
  out->n_sequences = 0;
  out->states = states;
  out->n_states = n_states;
  out->token_sets = token_sets;
  out->n_sets = n_sets;
  out->start = start_states;
  out->final_ = final_states;
  // A flag value other than 0 or 1 gives from_start false but to_end true.
  out->from_start = fs == 1;
  out->to_end = te != 0;
}

}  // namespace corvane
