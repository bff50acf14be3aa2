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
