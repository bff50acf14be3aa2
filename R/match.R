# Token-pattern matching at the R level: a wrapper of the automaton matcher
# that checks the automaton before it runs.  Covered by
# tests/testthat/test-nfa.R.

#' Match a token pattern against token sequences
#'
#' Decides for each sequence of token ids whether a token pattern, given as
#' a nondeterministic finite automaton, matches it.
#'
#' State `i` is `states[[i]]`, a list whose first element is a list of two
#' integer vectors of equal length, the transition labels and their target
#' states (see the example). A label 0 lets any token pass, a label `k > 0`
#' a token in `token_sets[[k]]`, a label `-k` a token not in it. A target of
#' 0 or `NA` disables the transition. Every transition consumes one token.
#'
#' @param sequences A list of integer vectors of token ids.
#' @param states The automaton's states (see Details).
#' @param start_states,final_states Numbers of the start and accepting
#'   states.
#' @param token_sets A list of integer vectors of token ids (sorted here).
#' @param from_start If `TRUE`, the match must begin at the first token.
#' @param to_end If `TRUE`, the match must end at the last token; if `FALSE`,
#'   a sequence matches as soon as an accepting state is entered.
#' @return A logical vector, one element per sequence.
#' @examples
#' # a token of set 1 (5 or 7), then any token
#' states <- list(list(list(labels = 1L, targets = 2L)),
#'                list(list(labels = 0L, targets = 3L)),
#'                list(list(labels = integer(), targets = integer())))
#' match_nfa(list(c(5L, 9L), c(4L, 5L, 9L), 9L), states, 1L, 3L, list(c(5L, 7L)))
#' @export
match_nfa <- function(sequences, states, start_states, final_states, token_sets,
                      from_start = FALSE, to_end = TRUE) {
  fn <- "match_nfa()"
  if (!is.list(sequences)) stop_user(fn, "'sequences' must be a list of integer vectors", class = "corvane_error_argument")
  if (!is.list(states)) stop_user(fn, "'states' must be a list of states", class = "corvane_error_argument")
  N <- length(states)
  if (!is.list(token_sets)) stop_user(fn, "'token_sets' must be a list of integer vectors", class = "corvane_error_argument")
  M <- length(token_sets)
  token_sets <- lapply(seq_along(token_sets), function(k) {
    v <- check_integer(token_sets[[k]], sprintf("token_sets[[%d]]", k), fn)
    if (anyNA(v) || is.unsorted(v)) v[order(v, na.last = FALSE)] else v
  })
  states <- lapply(seq_len(N), function(i) {
    s <- states[[i]]
    if (!is.list(s) || length(s) < 1L || !is.list(s[[1]]) || length(s[[1]]) < 2L) {
      stop_user(fn, sprintf("state %d must be a list whose first element is list(labels, targets)", i), class = "corvane_error_argument")
    }
    labels <- check_integer(s[[1]][[1]], sprintf("the labels of state %d", i), fn, na_ok = FALSE)
    targets <- check_integer(s[[1]][[2]], sprintf("the targets of state %d", i), fn)
    if (length(targets) != length(labels)) {
      stop_user(fn, sprintf("state %d has %d labels but %d targets", i, length(labels), length(targets)), class = "corvane_error_argument")
    }
    bad <- abs(labels) > M
    if (any(bad)) stop_user(fn, sprintf("state %d has label %d, but there %s only %d token set%s",
                                        i, labels[bad][1], if (M == 1L) "is" else "are", M, if (M == 1L) "" else "s"), class = "corvane_error_argument")
    bad <- !is.na(targets) & targets > N
    if (any(bad)) stop_user(fn, sprintf("state %d leads to state %d, but there are only %d states", i, targets[bad][1], N), class = "corvane_error_argument")
    list(list(labels, targets))
  })
  start_states <- check_state_numbers(start_states, "start_states", N, fn)
  final_states <- check_state_numbers(final_states, "final_states", N, fn)
  check_flag(from_start, "from_start", fn)
  check_flag(to_end, "to_end", fn)
  run <- function(sequences) {
    .Call(C_match_nfa, sequences, states, start_states, final_states, token_sets, from_start, to_end)
  }
  # The matcher checks every sequence itself as it reaches it, so the
  # sequences are looked at here only when it has refused one: those that
  # are not integer vectors are checked and converted (whole numbers given
  # as doubles, for example), and the matcher runs again.
  tryCatch(run(sequences), error = function(e) {
    bad <- which(!vapply(sequences, is.integer, NA))
    if (!length(bad)) call_native(fn, stop(e))
    sequences[bad] <- lapply(bad, function(i) check_integer(sequences[[i]], sprintf("sequences[[%d]]", i), fn))
    call_native(fn, run(sequences))
  })
}

check_state_numbers <- function(x, what, N, fn) {
  x <- check_integer(x, what, fn, na_ok = FALSE)
  bad <- x < 1L | x > N
  if (any(bad)) stop_user(fn, sprintf("'%s' holds %d, which is not a state number (1 to %d)", what, x[bad][1], N), class = "corvane_error_argument")
  x
}
