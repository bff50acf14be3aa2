# The token-pattern matcher: results on a small automaton, bad input, and the
# engine against the literal matcher (tests/native/test_nfa.cpp).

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
