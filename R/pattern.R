# Token patterns compiled into the automata the matcher runs: first a plain
# automaton over units with empty moves (unit_automaton), then its product
# with the gaps between units (gap_unit_automaton), whose moves consume a
# gap token or a unit token in turn.  Covered by
# tests/testthat/test-search.R and tests/testthat/test-search.R.

# The element indices the parser gives the two elements that name no
# reference: ANY (any unit) and `#` (a boundary between units).
match_any <- -1L
match_boundary <- -2L

# Gap tokens of the sequences given to the matcher: a boundary (the start or
# end of a sequence, or two neighbours in different units of the next
# coarser level) and a plain gap between two neighbours.  (Token values, not
# element indices: they share the numbers of match_any and match_boundary
# by chance alone.)
gap_boundary <- -1L
gap_plain <- -2L

# The matcher's first two sets hold the gap tokens (a boundary, a plain
# gap); the sets of the query's references follow, so reference r is set
# r + gap_sets.
gap_token_sets <- list(gap_boundary, gap_plain)
gap_set_boundary <- 1L
gap_set_plain <- 2L
gap_sets <- length(gap_token_sets)

# The moves of the plain automaton: a unit move tests a reference (label
# r > 0, the r-th reference; -r its negation; 0 any unit), an empty move is
# free or, for `#`, needs a boundary.
move_unit <- 0L
move_free <- 1L
move_boundary <- 2L
# The most states a pattern may unroll to: building its gap/unit product
# takes time that grows faster than its states (seconds for nested repeats
# of a few thousand), so a larger one is refused, counted before any of it
# is built.
max_pattern_states <- 2000L

# Automata are kept by pattern, references and longest sequence: a query
# run again, or on corpora with sequences of the same longest length, does
# not compile its patterns again.
kept_automaton <- function(pattern, ref_index, longest, what, fn) {
  check_repeats(pattern, what, fn)
  key <- paste(longest, paste(ref_index, collapse = ","), paste(deparse(pattern, control = "all"), collapse = "\n"))
  a <- cache_get(search_cache$automata, key)
  if (is.null(a)) {
    a <- pattern_automaton(pattern, ref_index, longest, what, fn)
    if (length(search_cache$automata) >= queries_kept) search_cache$automata <- new.env(hash = TRUE, parent = emptyenv())
    cache_put(search_cache$automata, key, a)
  }
  a
}

# A repeat whose least count is above its greatest ([5:2 ANY]) could match
# nothing at all: a mistake in the query, said as such rather than found as
# no hits.
check_repeats <- function(e, what, fn) {
  if (!inherits(e, c("node.TOPO.PATTERN", "node.TOPO.MATCH.REPEAT"))) return(invisible())
  if (inherits(e, "node.TOPO.MATCH.REPEAT")) {
    rg <- attr(e, "range")
    if (length(rg) == 2L && !is.na(rg[1]) && !is.na(rg[2]) && rg[2] < rg[1]) {
      stop_user(fn, sprintf("%s repeats an element from %s to %s times ([%s:%s ...]): the least count is above the greatest, so it can match nothing; write [%s:%s ...]",
                            what, rg[1], rg[2], rg[1], rg[2], rg[2], rg[1]), class = "corvane_error_query")
    }
  }
  for (el in unclass(e)) check_repeats(el, what, fn)
  invisible()
}

pattern_automaton <- function(pattern, ref_index, longest, what, fn) {
  n <- pattern_states(pattern, longest)
  if (n > max_pattern_states) {
    stop_user(fn, sprintf("%s is too large: its repeats unroll to %s states on these sequences, more than the %d a pattern may take; narrow its repeats (1:30 1:30 ANY unrolls to some 900)",
                          what, format(n, big.mark = ",", scientific = FALSE), max_pattern_states),
              class = "corvane_error_query")
  }
  gap_unit_automaton(unit_automaton(pattern, ref_index, longest, what, fn))
}

# The states build_element() makes for `e` (counted, not built): what a
# pattern unrolls to on sequences of at most `longest` units.
pattern_states <- function(e, longest) {
  switch(class(e)[1],
    node.TOPO.PATTERN = sum(vapply(e, pattern_states, 0, longest)),
    node.TOPO.MATCH = , node.TOPO.MATCH.INV = 1,
    node.TOPO.MATCH.REPEAT = {
      rg <- attr(e, "range")
      lo <- max(0, rg[1])
      hi <- if (is.na(rg[2])) Inf else rg[2]
      if (hi < rg[1]) return(1)
      el <- e[[1]]
      mu <- min_units(el)
      if (is.infinite(mu)) return(if (lo > 0) 1 else 0)
      if (mu >= 1) {
        cap <- floor(longest / mu)
        if (lo > cap) return(1)
        hi <- min(hi, cap)
      } else {
        cap <- 2 * longest + 2
        lo <- min(lo, cap)
        if (is.finite(hi)) hi <- min(hi, cap)
      }
      one <- pattern_states(el, longest)
      lo * one + if (is.infinite(hi)) 1 + one else if (hi > lo) 1 + (hi - lo) * one else 0
    },
    0
  )
}

# ---- the plain automaton ------------------------------------------------------

# Builds the plain automaton of a pattern from state 1.  Repeats are
# unrolled: counts beyond what the longest sequence (`longest` units) can
# hold are cut back to an equivalent count first.  Returns the states'
# count, the final state and the moves (from, to, type, label).
unit_automaton <- function(pattern, ref_index, longest, what, fn) {
  b <- new.env(parent = emptyenv())
  b$n <- 1L
  b$from <- b$to <- b$type <- b$label <- integer(64)
  b$m <- 0L
  b$what <- what
  b$fn <- fn
  b$ref_index <- ref_index
  b$longest <- longest
  final <- build_element(b, pattern, 1L)
  m <- seq_len(b$m)
  list(S = b$n, final = final, from = b$from[m], to = b$to[m], type = b$type[m], label = b$label[m])
}

new_state <- function(b) {
  b$n <- b$n + 1L
  if (b$n > max_pattern_states) {
    stop_user(b$fn, sprintf("%s is too large: its repeats unroll to more than %d states", b$what, max_pattern_states),
              class = "corvane_error_query")
  }
  b$n
}

new_move <- function(b, from, to, type, label = 0L) {
  m <- b$m + 1L
  if (m > length(b$from)) {
    grow <- integer(length(b$from))
    b$from <- c(b$from, grow)
    b$to <- c(b$to, grow)
    b$type <- c(b$type, grow)
    b$label <- c(b$label, grow)
  }
  b$from[m] <- from
  b$to[m] <- to
  b$type[m] <- type
  b$label[m] <- label
  b$m <- m
}

# The fewest units an element can match (Inf: it matches nothing).
min_units <- function(e) {
  switch(class(e)[1],
    node.TOPO.PATTERN = sum(vapply(e, min_units, 0)),
    node.TOPO.MATCH = if (unclass(e)[1] == match_boundary) 0 else 1,
    node.TOPO.MATCH.INV = 1,
    node.TOPO.MATCH.REPEAT = {
      rg <- attr(e, "range")
      if (!is.na(rg[2]) && rg[2] < rg[1]) Inf else if (rg[1] <= 0) 0 else rg[1] * min_units(e[[1]])
    },
    Inf
  )
}

# The moves of element `e` from state `s`; returns the state it ends in.
build_element <- function(b, e, s) {
  cls <- class(e)[1]
  switch(cls,
    node.TOPO.PATTERN = {
      for (x in e) s <- build_element(b, x, s)
      s
    },
    node.TOPO.MATCH = {
      i <- unclass(e)[1]
      t <- new_state(b)
      if (i == match_boundary) new_move(b, s, t, move_boundary) else
        new_move(b, s, t, move_unit, if (i == match_any) 0L else b$ref_index[i])
      t
    },
    node.TOPO.MATCH.INV = {
      t <- new_state(b)
      new_move(b, s, t, move_unit, -b$ref_index[unclass(e)[1]])
      t
    },
    node.TOPO.MATCH.REPEAT = build_repeat(b, e, s),
    stop_user(b$fn, sprintf("%s holds a node of class '%s' where a pattern element belongs", b$what, cls),
              class = "corvane_error_query")
  )
}

build_repeat <- function(b, e, s) {
  rg <- attr(e, "range")
  lo <- max(0, rg[1])
  hi <- if (is.na(rg[2])) Inf else rg[2]
  if (hi < rg[1]) return(new_state(b))  # matches nothing: a state nothing leads to
  el <- e[[1]]
  mu <- min_units(el)
  if (is.infinite(mu)) {
    if (lo > 0) return(new_state(b))
    return(s)  # zero copies only
  }
  if (mu >= 1) {
    cap <- floor(b$longest / mu)
    if (lo > cap) return(new_state(b))
    hi <- min(hi, cap)
  } else {
    # copies that can match empty: beyond 2 * longest + 2 of them a further
    # copy changes nothing
    cap <- 2 * b$longest + 2
    lo <- min(lo, cap)
    if (is.finite(hi)) hi <- min(hi, cap)
  }
  for (r in seq_len(lo)) s <- build_element(b, el, s)
  if (is.infinite(hi)) {
    loop <- new_state(b)
    new_move(b, s, loop, move_free)
    back <- build_element(b, el, loop)
    new_move(b, back, loop, move_free)
    return(loop)
  }
  if (hi > lo) {
    end <- new_state(b)
    new_move(b, s, end, move_free)
    for (r in seq_len(hi - lo)) {
      s <- build_element(b, el, s)
      new_move(b, s, end, move_free)
    }
    return(end)
  }
  s
}

# ---- the gap/unit product ---------------------------------------------------

# The automaton the matcher runs: state q before a gap (G_q, state q), state
# q before a unit (U_q, state S + q), and one accepting state.  Reading a
# gap, G_q moves to U_p for every p reachable from q by empty moves (those
# of `#` only when the gap is a boundary); reading a unit, U_q follows q's
# unit moves to G_p.  The final state reachable after at least one unit, on
# the gap read after it, accepts.  A pattern that matches the empty sequence
# or nothing gives list(empty, never) alone.
gap_unit_automaton <- function(a) {
  S <- a$S
  by_state <- function(keep) split(which(keep), factor(a$from[keep], levels = seq_len(S)))
  free_moves <- by_state(a$type == move_free)
  boundary_moves <- by_state(a$type == move_boundary)
  unit_moves <- by_state(a$type == move_unit)
  all_moves <- by_state(rep(TRUE, length(a$from)))
  follow <- function(start, moves) {
    seen <- start
    todo <- start
    while (length(todo)) {
      nxt <- unique(a$to[unlist(lapply(moves, function(m) unlist(m[todo], use.names = FALSE)), use.names = FALSE)])
      nxt <- nxt[!nxt %in% seen]
      seen <- c(seen, nxt)
      todo <- nxt
    }
    seen
  }
  closure <- function(q, boundary) follow(q, if (boundary) list(free_moves, boundary_moves) else list(free_moves))
  empty <- a$final %in% closure(1L, TRUE)
  all_reach <- follow(1L, list(all_moves))
  never <- !a$final %in% all_reach
  if (empty || never) return(list(empty = empty, never = never && !empty))

  has_units <- lengths(unit_moves) > 0L
  accept <- 2L * S + 1L
  states <- vector("list", accept)
  for (q in seq_len(S)) {
    lab <- integer()
    tgt <- integer()
    if (q %in% all_reach) {
      for (g in c(gap_set_boundary, gap_set_plain)) {
        cl <- closure(q, g == gap_set_boundary)
        into <- cl[has_units[cl]]
        lab <- c(lab, rep(g, length(into)))
        tgt <- c(tgt, S + into)
        if (q != 1L && a$final %in% cl) {
          lab <- c(lab, g)
          tgt <- c(tgt, accept)
        }
      }
    }
    states[[q]] <- list(list(lab, tgt))
    u <- unit_moves[[q]]
    ul <- a$label[u]
    # reference r is the matcher's set r + gap_sets; 0 stays any token
    states[[S + q]] <- list(list(ifelse(ul == 0L, 0L, sign(ul) * (abs(ul) + gap_sets)), a$to[u]))
  }
  states[[accept]] <- list(list(integer(), integer()))
  states <- lapply(states, function(s) list(lapply(s[[1]], as.integer)))
  list(empty = FALSE, never = FALSE, states = states, start = 1L, final = accept)
}
