# Bad input for match_nfa: automata and token sets that break their bounds
# (state numbers, labels, set order, vector shapes), odd token ids, large
# automata and long sequences.  Never a crash or an out-of-bounds read.

cases_match_nfa <- hardening_table("match_nfa",
  .setup = quote({
    tr <- function(labels, targets) list(list(as.integer(labels), as.integer(targets)))
    # state 1 --set 1--> state 2 --any--> state 3 (final)
    nfa_states <- list(tr(1, 2), tr(0, 3), tr(integer(), integer()))
    nfa_sets <- list(c(1L, 3L))
    nfa_seqs <- list(c(1L, 5L), c(2L, 1L, 9L), integer(), c(3L))
    m <- function(seqs = nfa_seqs, states = nfa_states, start = 1L, final = 3L, sets = nfa_sets,
                  from_start = FALSE, to_end = FALSE)
      ep("match_nfa", seqs, states, start, final, sets, from_start, to_end)
    # a chain of n states over set 1, every state final
    set.seed(1)
    chain <- function(n) lapply(seq_len(n), function(i) tr(c(1, -1), c(i %% n + 1, 1)))
  }),
  hcase("valid automaton", m(), value = c(TRUE, TRUE, FALSE, FALSE)),
  hcase("valid, anchored at both ends", m(from_start = TRUE, to_end = TRUE), value = c(TRUE, FALSE, FALSE, FALSE)),
  hcase("flags NA", m(from_start = NA, to_end = NA), value = c(TRUE, TRUE, FALSE, FALSE)),
  sweep_args("match_nfa", alist(nfa_seqs, nfa_states, 1L, 3L, nfa_sets, FALSE, FALSE)),
  # state numbers
  hcase("start state 0", m(start = 0L), error = "match_nfa"),
  hcase("start state N + 1", m(start = 4L), error = "match_nfa"),
  hcase("start state NA", m(start = NA_integer_), error = "match_nfa"),
  hcase("start state INT_MIN + 1", m(start = -.Machine$integer.max), error = "match_nfa"),
  hcase("no start state", m(start = integer()), value = rep(FALSE, 4)),
  hcase("final state N + 1", m(final = 4L), error = "match_nfa"),
  hcase("final state NA", m(final = c(3L, NA)), error = "match_nfa"),
  hcase("no final state", m(final = integer()), value = rep(FALSE, 4)),
  hcase("repeated start and final states", m(start = c(1L, 1L, 1L), final = c(3L, 3L)),
        value = c(TRUE, TRUE, FALSE, FALSE)),
  hcase("target N + 1", m(states = list(tr(1, 4), tr(0, 3), tr(integer(), integer()))), error = "match_nfa"),
  hcase("target INT_MAX", m(states = list(tr(1, .Machine$integer.max), tr(0, 3), tr(integer(), integer()))),
        error = "match_nfa"),
  hcase("targets 0, negative and NA disable", m(states = list(tr(c(1, 1, 1), c(0, -5, NA)), tr(0, 3), tr(integer(), integer())))),
  # labels and sets
  hcase("label M + 1", m(states = list(tr(2, 2), tr(0, 3), tr(integer(), integer()))), error = "match_nfa"),
  hcase("label -(M + 1)", m(states = list(tr(-2, 2), tr(0, 3), tr(integer(), integer()))), error = "match_nfa"),
  hcase("label NA", m(states = list(tr(NA, 2), tr(0, 3), tr(integer(), integer()))), error = "match_nfa"),
  hcase("label INT_MIN + 1", m(states = list(tr(-.Machine$integer.max, 2), tr(0, 3), tr(integer(), integer()))),
        error = "match_nfa"),
  hcase("no token sets, set label", m(sets = list()), error = "match_nfa"),
  hcase("complement label", m(states = list(tr(-1, 2), tr(0, 3), tr(integer(), integer()))), ok = TRUE),
  hcase("unsorted set", m(sets = list(c(3L, 1L))), error = "match_nfa"),
  hcase("set with NA", m(sets = list(c(NA, 1L, 3L)))),
  hcase("set with duplicates", m(sets = list(c(1L, 1L, 3L, 3L))), value = c(TRUE, TRUE, FALSE, FALSE)),
  hcase("set of double", m(sets = list(c(1, 3))), error = "match_nfa"),
  hcase("set NULL", m(sets = list(NULL)), error = "match_nfa"),
  hcase("set of extreme ids", m(sets = list(c(-.Machine$integer.max, 0L, .Machine$integer.max)),
                                 seqs = list(c(.Machine$integer.max, 1L), c(NA, 1L))), ok = TRUE),
  hcase("huge set", m(sets = list(seq(1L, 2e6L, by = 2L))), ok = TRUE, heavy = TRUE),
  hcase("many sets, few used", m(sets = rep(list(1:3), 1e5)), ok = TRUE, heavy = TRUE),
  # shapes
  hcase("targets shorter than labels", m(states = list(tr(c(1, 0), 2), tr(0, 3), tr(integer(), integer()))),
        error = "match_nfa"),
  hcase("targets longer than labels", m(states = list(tr(1, c(2, 3)), tr(0, 3), tr(integer(), integer()))), ok = TRUE),
  hcase("state not a list", m(states = list(1L, tr(0, 3), tr(integer(), integer()))), error = "match_nfa"),
  hcase("state an empty list", m(states = list(list(), tr(0, 3), tr(integer(), integer()))), error = "match_nfa"),
  hcase("transitions of one vector", m(states = list(list(list(1L)), tr(0, 3), tr(integer(), integer()))),
        error = "match_nfa"),
  hcase("labels double", m(states = list(list(list(1, 2L)), tr(0, 3), tr(integer(), integer()))), error = "match_nfa"),
  hcase("state with extra elements", m(states = list(c(tr(1, 2), list("x")), tr(0, 3), tr(integer(), integer()))),
        ok = TRUE),
  hcase("no states", m(states = list(), start = integer(), final = integer()), value = rep(FALSE, 4)),
  hcase("no states, a start state", m(states = list()), error = "match_nfa"),
  hcase("sequence of double", m(seqs = list(c(1, 5))), error = "match_nfa"),
  hcase("sequence NULL", m(seqs = list(NULL)), error = "match_nfa"),
  hcase("sequence with NA tokens", m(seqs = list(c(NA, 1L, NA), NA_integer_)), ok = TRUE),
  hcase("no sequences", m(seqs = list()), value = logical()),
  hcase("named sequences", m(seqs = list(a = 1:2, b = 3L)), value = c(TRUE, FALSE)),
  # size
  hcase("long sequence", m(seqs = list(rep(c(2L, 4L), 5e5))), value = FALSE, heavy = TRUE),
  hcase("many sequences", m(seqs = rep(list(1:3, integer(), 7L), 1e5)), value = rep(c(TRUE, FALSE, FALSE), 1e5),
        heavy = TRUE),
  hcase("large automaton", m(states = chain(2e4), start = 1L, final = seq_len(2e4), seqs = list(rep(1:3, 100)))),
  hcase("dense automaton", m(states = lapply(1:200, function(i) tr(rep(c(0, 1, -1), 70), sample(200, 210, TRUE))),
                             start = 1:200, final = 200L, seqs = list(rep(1:5, 2000)), to_end = TRUE),
        ok = TRUE, heavy = TRUE)
)

test_that("match_nfa survives bad input", {
  check_hardening_table(cases_match_nfa)
})
