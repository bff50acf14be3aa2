# The token-pattern matcher: results on a small automaton, bad input, the
# engine against the literal matcher (tests/native/test_nfa.cpp), the R
# wrapper's checks, and the bad-input tables of match_nfa and of the runs
# and spans the query evaluator asks for (_match_runs, _match_spans).

# States 1 -> 2 on set 1, 2 -> 3 on any token; start 1, accepting 3; set 1
# holds 5 and 7.
chain3 <- function(first_label = 1L) {
  list(list(list(first_label, 2L)), list(list(0L, 3L)), list(list(integer(), integer())))
}

mt <- function(seqs, from_start, to_end, states = chain3(), start = 1L, final = 3L,
               sets = list(c(5L, 7L))) {
  call_entry("match_nfa", seqs, states, start, final, sets, from_start, to_end)
}

# Results under (from_start, to_end) = (T,T) (T,F) (F,T) (F,F).
switches <- list(c(TRUE, TRUE), c(TRUE, FALSE), c(FALSE, TRUE), c(FALSE, FALSE))

expect_table <- function(cases, ...) {
  for (cs in cases) {
    for (k in seq_along(switches)) {
      expect_identical(mt(list(cs[[1]]), switches[[k]][1], switches[[k]][2], ...), cs[[2]][k],
                       label = sprintf("sequence (%s) under from_start %s, to_end %s",
                                       paste(cs[[1]], collapse = ", "), switches[[k]][1], switches[[k]][2]))
    }
  }
}

test_that("the switches choose prefix, suffix, whole or any run", {
  expect_table(list(
    list(c(5L, 9L), c(TRUE, TRUE, TRUE, TRUE)),
    list(c(5L, 9L, 4L), c(FALSE, TRUE, FALSE, TRUE)),   # state 3 entered at the second token
    list(c(4L, 5L, 9L), c(FALSE, FALSE, TRUE, TRUE)),   # the run from the second token
    list(c(7L, 7L, 1L), c(FALSE, TRUE, TRUE, TRUE)),    # suffix 7, 1 is accepted
    list(c(5L), c(FALSE, FALSE, FALSE, FALSE)),
    list(integer(), c(FALSE, FALSE, FALSE, FALSE))
  ))
  # the complement of set 1
  expect_table(list(
    list(c(4L, 9L), c(TRUE, TRUE, TRUE, TRUE)),
    list(c(5L, 9L), c(FALSE, FALSE, FALSE, FALSE))
  ), states = chain3(-1L))
  # an accepting start state: only an empty run is accepted by it alone
  expect_table(list(
    list(integer(), c(TRUE, TRUE, FALSE, FALSE)),
    list(c(9L), c(FALSE, FALSE, FALSE, FALSE)),
    list(c(5L, 9L), c(TRUE, TRUE, TRUE, TRUE))
  ), final = c(3L, 1L))
  # NA tokens are found only in sets that hold NA (sorted first)
  expect_table(list(list(c(NA, 9L), c(TRUE, TRUE, TRUE, TRUE))), sets = list(c(NA, 5L)))
  expect_table(list(list(c(NA, 9L), c(FALSE, FALSE, FALSE, FALSE))))
  # no start state: nothing matches, not even an empty sequence
  expect_table(list(list(integer(), rep(FALSE, 4)), list(c(5L, 9L), rep(FALSE, 4))),
               start = integer(), final = 1L)
})

test_that("flags are read as stored: from_start only when TRUE, to_end unless FALSE", {
  seqs <- list(c(5L, 9L, 4L), c(4L, 5L, 9L))
  expect_identical(mt(seqs, NA, FALSE), mt(seqs, FALSE, FALSE))
  expect_identical(mt(seqs, TRUE, NA), mt(seqs, TRUE, TRUE))
  expect_identical(mt(seqs, c(TRUE, FALSE), c(FALSE, TRUE)), c(TRUE, FALSE))
  expect_identical(mt(seqs, 1L, 0L), c(TRUE, FALSE))
  expect_identical(mt(seqs, 2L, 2L), mt(seqs, FALSE, TRUE))
})

test_that("disabled transitions, empty sets and the result's shape", {
  # targets 0, NA and below 0 are never taken, whatever their label
  st <- chain3()
  st[[1]] <- list(list(c(0L, 0L, 1L, 0L), c(0L, NA, 2L, -3L)))
  seqs <- list(a = c(5L, 9L), b = c(4L, 9L))
  expect_identical(mt(seqs, TRUE, TRUE, states = st), c(TRUE, FALSE))
  # a set with no ids: its label never passes, its negation always
  expect_identical(mt(seqs, TRUE, TRUE, sets = list(integer())), c(FALSE, FALSE))
  expect_identical(mt(seqs, TRUE, TRUE, states = chain3(-1L), sets = list(integer())), c(TRUE, TRUE))
  # extra elements of a state, of its transition list and of targets are not read
  st <- list(list(list(1L, c(2L, 99L), "x"), "more"), list(list(0L, 3L)), list(list(integer(), integer())))
  expect_identical(mt(seqs, TRUE, TRUE, states = st), c(TRUE, FALSE))
  expect_identical(mt(list(), FALSE, FALSE), logical())
  expect_null(attributes(mt(seqs, FALSE, TRUE)))
})

test_that("compact and long sequences give the results of plain ones", {
  # 1:n is stored compactly; the matcher reads it in chunks without expanding it
  seqs <- list(1:10000, 5:9, 3000:12000, 9999:10000)
  plain <- lapply(seqs, function(x) x + 0L)
  st <- list(list(list(1L, 2L)), list(list(-1L, 3L)), list(list(integer(), integer())))
  sets <- list(c(5L, 9999L))
  for (sw in switches) {
    got <- call_entry("match_nfa", seqs, st, 1L, 3L, sets, sw[1], sw[2])
    expect_identical(got, call_entry("match_nfa", plain, st, 1L, 3L, sets, sw[1], sw[2]))
    expect_identical(got, native("nfa_literal", plain, st, 1L, 3L, sets, sw[1], sw[2]))
  }
})

test_that("match_nfa equals the literal matcher on generated automata", {
  # 10^4 generated automata (up to 140 states), token sets (ids small or
  # scattered over the integer range, NA included) and sequences, each under
  # the four switch combinations; match_nfa and the engine with the smallest
  # cache (flushes, fallback) against the literal matcher.
  r <- native("nfa_differential", 20261222, 10000L)
  expect_identical(r$first_mismatch, "")
  expect_identical(r$mismatches, 0)
  expect_identical(r$unbalanced, 0)
  expect_identical(r$runs, 40000)
  # the generator reaches every path it is meant to
  expect_gt(r$true_results, r$sequences / 20)
  expect_lt(r$true_results, r$sequences / 2)
  for (path in c("hashed", "wide", "flushed", "fell_back")) expect_gt(r[[path]], 100, label = path)
})

test_that("a thrashing cache falls back to the state-set simulation mid-sequence", {
  # "the 8th token from the end is in set 1": 256 reachable state sets
  k <- 8L
  st <- c(list(list(list(c(0L, 1L), c(1L, 2L)))),
          lapply(2:k, function(i) list(list(0L, i + 1L))),
          list(list(list(integer(), integer()))))
  set.seed(5)
  seqs <- c(list(sample(0:1, 5000, TRUE)), replicate(20, sample(0:1, 30, TRUE), simplify = FALSE))
  want <- native("nfa_literal", seqs, st, 1L, k + 1L, list(1L), FALSE, TRUE)
  expect_true(any(want) && !all(want))
  roomy <- native("nfa_engine", seqs, st, 1L, k + 1L, list(1L), FALSE, TRUE, 2^20)
  expect_identical(roomy$result, want)
  expect_identical(c(roomy$flushes, roomy$fallback_at), c(0, -1))
  tiny <- native("nfa_engine", seqs, st, 1L, k + 1L, list(1L), FALSE, TRUE, 0)
  expect_identical(tiny$result, want)
  expect_gt(tiny$flushes, 0)
  expect_identical(tiny$fallback_at, 0)
})

test_that("match_nfa refuses input outside its contract, naming argument and index", {
  base <- list(list(c(5L, 9L)), chain3(), 1L, 3L, list(c(5L, 7L)), TRUE, TRUE)
  with_arg <- function(i, value) { a <- base; a[i] <- list(value); a }
  with_state <- function(s, value) { st <- chain3(); st[s] <- list(value); with_arg(2, st) }
  cases <- list(
    list(with_arg(1, "a"), "'sequences' must be a list, not character"),
    list(with_arg(1, list(5L, c(5, 9))), "'sequences' element 2 must be an integer vector, not double"),
    list(with_arg(1, list(NULL)), "'sequences' element 1 must be an integer vector, not NULL"),
    # sequences are checked as they are matched: after decided ones, alone or
    # second of a pair, and when no run can begin at all
    list(with_arg(1, list(5L, 1:9, c(5L, 9L), 4L, "x")), "'sequences' element 5 must be an integer vector, not character"),
    list(with_arg(1, list(5L, c(5L, 9L), 1:3, list(4L), 9L)), "'sequences' element 4 must be an integer vector, not list"),
    list(replace(with_arg(1, list(5L, 2.5)), 3, list(integer())), "'sequences' element 2 must be an integer vector, not double"),
    list(with_arg(2, 1L), "'states' must be a list, not integer"),
    list(with_state(2, 0L), "'states' element 2 must be a list whose first element holds the transitions, not integer"),
    list(with_state(2, list()), "'states' element 2 must be a list whose first element holds the transitions, not an empty list"),
    list(with_state(2, list(list(0L))), "'states' element 2: the transitions must be a list of two integer vectors (labels, targets), not a shorter list"),
    list(with_state(3, list(c(0L, 3L))), "'states' element 3: the transitions must be a list of two integer vectors (labels, targets), not integer"),
    list(with_state(2, list(list(0, 3L))), "'states' element 2: labels must be an integer vector, not double"),
    list(with_state(2, list(list(0L, NULL))), "'states' element 2: targets must be an integer vector, not NULL"),
    list(with_state(2, list(list(c(0L, 1L), 3L))), "'states' element 2 has 2 labels but only 1 targets"),
    list(with_state(2, list(list(c(0L, 0L), c(3L, 4L)))), "'states' element 2, transition 2: target 4 is outside the state numbers 1..3"),
    list(with_state(1, list(list(c(1L, 2L), c(2L, 3L)))), "'states' element 1, transition 2: label 2 is outside the set numbers -1..1"),
    list(with_state(1, list(list(-2L, 0L))), "'states' element 1, transition 1: label -2 is outside the set numbers -1..1"),
    list(with_state(1, list(list(NA_integer_, 2L))), "'states' element 1, transition 1: label is NA, not a set number in -1..1"),
    list(c(list(list(1L), list(list(list(2L, 1L)))), base[3:4], list(list()), base[6:7]),
         "'states' element 1, transition 1: label 2, but there are no token sets (only 0)"),
    list(with_arg(3, 1), "'start_states' must be an integer vector, not double"),
    list(with_arg(3, c(1L, 4L)), "'start_states' element 2 is 4, outside the state numbers 1..3"),
    list(with_arg(3, NA_integer_), "'start_states' element 1 is NA, not a state number in 1..3"),
    list(with_arg(4, c(3L, 0L)), "'final_states' element 2 is 0, outside the state numbers 1..3"),
    list(with_arg(4, NULL), "'final_states' must be an integer vector, not NULL"),
    list(with_arg(5, c(5L, 7L)), "'token_sets' must be a list, not integer"),
    list(with_arg(5, list(c(5, 7))), "'token_sets' element 1 must be an integer vector, not double"),
    list(with_arg(5, list(c(5L, 7L, 7L, 6L))), "'token_sets' element 1 is not sorted ascending (position 4)"),
    list(with_arg(5, list(c(5L, NA))), "'token_sets' element 1 is not sorted ascending (position 2)"),
    list(with_arg(6, "yes"), "'from_start' must be a logical or integer vector, not character"),
    list(with_arg(7, logical()), "'to_end' must have at least one element")
  )
  for (cs in cases) {
    expect_identical(error_of(do.call(call_entry, c("match_nfa", cs[[1]]))), paste0("match_nfa(): ", cs[[2]]))
  }
  # an automaton without states is valid
  expect_identical(call_entry("match_nfa", list(1L, integer()), list(), integer(), integer(), list(), TRUE, TRUE),
                   c(FALSE, FALSE))
})

# The R wrapper of the automaton matcher: the checks it makes before the
# automaton runs.

states3 <- function(label = 1L) {
  list(list(list(labels = label, targets = 2L)), list(list(labels = 0L, targets = 3L)),
       list(list(labels = integer(), targets = integer())))
}

test_that("match_nfa() runs the automaton on R-shaped input", {
  seqs <- list(c(5, 9), c(5L, 9L, 4L), c(4L, 5L, 9L), integer())
  run <- function(...) balanced(match_nfa(seqs, states3(), 1L, 3L, list(c(7, 5)), ...))
  # the token set is sorted for the matcher: 5 is found although given after 7
  expect_identical(run(from_start = TRUE, to_end = TRUE), c(TRUE, FALSE, FALSE, FALSE))
  expect_identical(run(from_start = TRUE, to_end = FALSE), c(TRUE, TRUE, FALSE, FALSE))
  expect_identical(run(), c(TRUE, FALSE, TRUE, FALSE))
  expect_identical(match_nfa(list(c(4L, 9L)), states3(-1L), 1L, 3L, list(5:7), from_start = TRUE), TRUE)
})

test_that("match_nfa() rejects automata the matcher cannot run safely", {
  ok <- states3()
  cases <- list(
    list(quote(match_nfa(1:3, ok, 1L, 3L, list(5L))), "'sequences' must be a list of integer vectors"),
    list(quote(match_nfa(list("a"), ok, 1L, 3L, list(5L))), "'sequences\\[\\[1\\]\\]' must be an integer vector, not character"),
    # found by the matcher after it has run over earlier sequences, one of them doubles
    list(quote(match_nfa(list(5L, c(5, 9), 9L, "a"), ok, 1L, 3L, list(5L))), "'sequences\\[\\[4\\]\\]' must be an integer vector, not character"),
    list(quote(match_nfa(list(1L), ok, 4L, 3L, list(5L))), "'start_states' holds 4, which is not a state number \\(1 to 3\\)"),
    list(quote(match_nfa(list(1L), ok, 1L, 0L, list(5L))), "'final_states' holds 0"),
    list(quote(match_nfa(list(1L), states3(2L), 1L, 3L, list(5L))), "state 1 has label 2, but there is only 1 token set"),
    list(quote(match_nfa(list(1L), list(list(list(1L, 9L))), 1L, 1L, list(5L))), "state 1 leads to state 9, but there are only 1 states"),
    list(quote(match_nfa(list(1L), list(list(list(1:2, 1L))), 1L, 1L, list(5L))), "state 1 has 2 labels but 1 targets"),
    list(quote(match_nfa(list(1L), list(list(1L)), 1L, 1L, list(5L))), "state 1 must be a list whose first element is list\\(labels, targets\\)"),
    list(quote(match_nfa(list(1L), ok, 1L, 3L, list(5L), from_start = NA)), "'from_start' must be TRUE or FALSE")
  )
  for (case in cases) {
    msg <- error_of(eval(case[[1]]))
    expect_match(msg, "^match_nfa\\(\\): ", label = deparse(case[[1]]))
    expect_match(msg, case[[2]], label = deparse(case[[1]]))
  }
})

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
  hcase("complement label", m(states = list(tr(-1, 2), tr(0, 3), tr(integer(), integer()))),
        value = c(FALSE, TRUE, FALSE, FALSE)),
  hcase("unsorted set", m(sets = list(c(3L, 1L))), error = "match_nfa"),
  hcase("set with NA", m(sets = list(c(NA, 1L, 3L)))),
  hcase("set with duplicates", m(sets = list(c(1L, 1L, 3L, 3L))), value = c(TRUE, TRUE, FALSE, FALSE)),
  hcase("set of double", m(sets = list(c(1, 3))), error = "match_nfa"),
  hcase("set NULL", m(sets = list(NULL)), error = "match_nfa"),
  hcase("set of extreme ids", m(sets = list(c(-.Machine$integer.max, 0L, .Machine$integer.max)),
                                 seqs = list(c(.Machine$integer.max, 1L), c(NA, 1L))),
        value = c(TRUE, FALSE)),
  hcase("huge set", m(sets = list(seq(1L, 2e6L, by = 2L))), value = c(TRUE, TRUE, FALSE, FALSE), heavy = TRUE),
  hcase("many sets, few used", m(sets = rep(list(1:3), 1e5)), value = c(TRUE, TRUE, FALSE, FALSE), heavy = TRUE),
  # shapes
  hcase("targets shorter than labels", m(states = list(tr(c(1, 0), 2), tr(0, 3), tr(integer(), integer()))),
        error = "match_nfa"),
  hcase("targets longer than labels", m(states = list(tr(1, c(2, 3)), tr(0, 3), tr(integer(), integer()))),
        value = c(TRUE, TRUE, FALSE, FALSE)),
  hcase("state not a list", m(states = list(1L, tr(0, 3), tr(integer(), integer()))), error = "match_nfa"),
  hcase("state an empty list", m(states = list(list(), tr(0, 3), tr(integer(), integer()))), error = "match_nfa"),
  hcase("transitions of one vector", m(states = list(list(list(1L)), tr(0, 3), tr(integer(), integer()))),
        error = "match_nfa"),
  hcase("labels double", m(states = list(list(list(1, 2L)), tr(0, 3), tr(integer(), integer()))), error = "match_nfa"),
  hcase("state with extra elements", m(states = list(c(tr(1, 2), list("x")), tr(0, 3), tr(integer(), integer()))),
        value = c(TRUE, TRUE, FALSE, FALSE)),
  hcase("no states", m(states = list(), start = integer(), final = integer()), value = rep(FALSE, 4)),
  hcase("no states, a start state", m(states = list()), error = "match_nfa"),
  hcase("sequence of double", m(seqs = list(c(1, 5))), error = "match_nfa"),
  hcase("sequence NULL", m(seqs = list(NULL)), error = "match_nfa"),
  hcase("sequence with NA tokens", m(seqs = list(c(NA, 1L, NA), NA_integer_)),
        value = c(TRUE, FALSE)),
  hcase("no sequences", m(seqs = list()), value = logical()),
  hcase("named sequences", m(seqs = list(a = 1:2, b = 3L)), value = c(TRUE, FALSE)),
  # size
  hcase("long sequence", m(seqs = list(rep(c(2L, 4L), 5e5))), value = FALSE, heavy = TRUE),
  hcase("many sequences", m(seqs = rep(list(1:3, integer(), 7L), 1e5)), value = rep(c(TRUE, FALSE, FALSE), 1e5),
        heavy = TRUE),
  hcase("large automaton", m(states = chain(2e4), start = 1L, final = seq_len(2e4), seqs = list(rep(1:3, 100)))),
  # random targets: any value (the engine is held to the literal matcher on
  # random automata above)
  hcase("dense automaton", m(states = lapply(1:200, function(i) tr(rep(c(0, 1, -1), 70), sample(200, 210, TRUE))),
                             start = 1:200, final = 200L, seqs = list(rep(1:5, 2000)), to_end = TRUE),
        ok = TRUE, heavy = TRUE)
)

test_that("match_nfa survives bad input", {
  check_hardening_table(cases_match_nfa)
})

cases_match_runs <- hardening_table("_match_runs",
  .setup = quote({
    tr <- function(labels, targets) list(list(as.integer(labels), as.integer(targets)))
    # state 1 --set 1--> state 2 --any--> state 3 (final)
    mr_states <- list(tr(1, 2), tr(0, 3), tr(integer(), integer()))
    mr_sets <- list(c(1L, 3L))
    mr_tokens <- c(1L, 5L, 2L, 1L, 9L, 3L)
    mr_offsets <- c(0L, 2L, 5L, 5L, 6L)
    r <- function(tokens = mr_tokens, offsets = mr_offsets, states = mr_states, start = 1L, final = 3L,
                  sets = mr_sets, from_start = FALSE, to_end = FALSE)
      ep("_match_runs", tokens, offsets, states, start, final, sets, from_start, to_end)
  }),
  hcase("valid runs", r(), value = c(TRUE, TRUE, FALSE, FALSE)),
  hcase("same as match_nfa", identical(r(from_start = TRUE, to_end = TRUE),
                                       ep("match_nfa", list(c(1L, 5L), c(2L, 1L, 9L), integer(), 3L), mr_states, 1L, 3L,
                                          mr_sets, TRUE, TRUE)), value = TRUE),
  sweep_args("_match_runs", alist(mr_tokens, mr_offsets, mr_states, 1L, 3L, mr_sets, FALSE, FALSE)),
  hcase("offsets empty", r(offsets = integer()), error = "_match_runs"),
  hcase("offsets not from 0", r(offsets = c(1L, 6L)), error = "_match_runs"),
  hcase("offsets descending", r(offsets = c(0L, 4L, 2L, 6L)), error = "_match_runs"),
  hcase("offsets past the tokens", r(offsets = c(0L, 7L)), error = "_match_runs"),
  hcase("offsets short of the tokens", r(offsets = c(0L, 5L)), error = "_match_runs"),
  hcase("offset NA", r(offsets = c(0L, NA, 6L)), error = "_match_runs"),
  hcase("offsets double", r(offsets = c(0, 6)), error = "_match_runs"),
  hcase("offset INT_MAX", r(offsets = c(0L, .Machine$integer.max)), error = "_match_runs"),
  hcase("no sequences", r(tokens = integer(), offsets = 0L), value = logical()),
  hcase("compact offsets", r(tokens = 1:10, offsets = 0:10),
        value = c(FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE)),
  hcase("tokens NA", r(tokens = c(NA, 1L, NA), offsets = c(0L, 3L)),
        value = TRUE),
  hcase("bad state", r(states = list(tr(5, 2), tr(0, 3), tr(integer(), integer()))), error = "_match_runs"),
  hcase("unsorted set", r(sets = list(3:1)), error = "_match_runs"),
  hcase("many sequences", identical(r(tokens = rep(c(1L, 2L, 3L), 1e5), offsets = seq(0L, 3e5L, by = 3L)), rep(TRUE, 1e5)),
        value = TRUE, heavy = TRUE),
  hcase("one long sequence", r(tokens = rep(c(2L, 4L), 5e5), offsets = c(0L, 1e6L), to_end = TRUE), value = FALSE,
        heavy = TRUE)
)

cases_match_spans <- hardening_table("_match_spans",
  .setup = quote({
    tr <- function(labels, targets) list(list(as.integer(labels), as.integer(targets)))
    # state 1 --set 1--> state 2 (final) --set 1--> state 2: one or more tokens of set 1
    ms_states <- list(tr(1, 2), tr(1, 2))
    ms_sets <- list(c(1L, 3L))
    ms_tokens <- c(1L, 1L, 5L, 3L, 2L, 1L)
    ms_offsets <- c(0L, 4L, 6L)
    sp <- function(tokens = ms_tokens, offsets = ms_offsets, states = ms_states, start = 1L, final = 2L,
                   sets = ms_sets, stride = 1L)
      ep("_match_spans", tokens, offsets, states, start, final, sets, stride)
  }),
  hcase("longest matches left to right", sp(), value = list(sequence = c(1L, 1L, 2L), from = c(0L, 3L, 1L), to = c(1L, 3L, 1L))),
  hcase("stride 2: starts at even tokens only", sp(stride = 2L), value = list(sequence = 1L, from = 0L, to = 1L)),
  sweep_args("_match_spans", alist(ms_tokens, ms_offsets, ms_states, 1L, 2L, ms_sets, 1L)),
  hcase("stride 0", sp(stride = 0L), error = "'stride' must be one positive integer"),
  hcase("stride NA", sp(stride = NA_integer_), error = "'stride' must be one positive integer"),
  hcase("offsets short of the tokens", sp(offsets = c(0L, 5L)), error = "_match_spans"),
  hcase("offsets descending", sp(offsets = c(0L, 4L, 2L, 6L)), error = "_match_spans"),
  hcase("no sequences", sp(tokens = integer(), offsets = 0L), value = list(sequence = integer(), from = integer(), to = integer())),
  hcase("tokens NA", sp(tokens = c(NA, 1L, NA), offsets = c(0L, 3L)),
        value = list(sequence = 1L, from = 1L, to = 1L)),
  hcase("bad state", sp(states = list(tr(5, 2), tr(1, 2))), error = "_match_spans"),
  hcase("many matches", length(sp(tokens = rep(c(1L, 2L), 1e5), offsets = c(0L, 2e5L))$from), value = 100000L, heavy = TRUE),
  hcase("one long match", sp(tokens = rep(1L, 1e6), offsets = c(0L, 1e6L))$to, value = 999999L, heavy = TRUE)
)

test_that("_match_runs survives bad input", {
  check_hardening_table(cases_match_runs)
})

test_that("_match_spans survives bad input", {
  check_hardening_table(cases_match_spans)
})
