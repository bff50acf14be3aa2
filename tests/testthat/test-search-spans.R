# Matches of a query's pattern: every leftmost-longest match, not
# overlapping, against a plain matcher written here (backtracking over the
# units of each record); the concordance around them; the marks in
# examples, the view and print().

# Ends reachable from unit `pos` (1-based, the next unit to read) of units
# 1..n by elements `els` (each list(test, lo, hi), test(i) for a unit, or
# "#" a boundary: bound(i) says whether the place before unit i is one).
ref_ends <- function(els, pos, n, test_bound) {
  if (!length(els)) return(pos)
  e <- els[[1]]
  rest <- els[-1]
  if (identical(e, "#")) return(if (test_bound(pos)) ref_ends(rest, pos, n, test_bound) else integer())
  out <- integer()
  p <- pos
  for (count in 0:e$hi) {
    if (count >= e$lo) out <- c(out, ref_ends(rest, p, n, test_bound))
    if (count == e$hi || p > n || !e$test(p)) break
    p <- p + 1L
  }
  unique(out)
}

# Spans (first, last unit, within the record) left to right, at each start
# the longest, not overlapping, at least one unit each.
ref_spans <- function(els, n, test_bound) {
  out <- list()
  s <- 1L
  while (s <= n) {
    ends <- ref_ends(els, s, n, test_bound)
    ends <- ends[ends > s]
    if (length(ends)) {
      out[[length(out) + 1L]] <- c(s, max(ends) - 1L)
      s <- max(ends)
    } else {
      s <- s + 1L
    }
  }
  out
}

# The spans of a pattern on level `lv` in every ok record, as the hits give
# them (units numbered along the level's master tier).
expected_spans <- function(x, lv, els_of) {
  u <- as.data.frame(x, level = lv)
  rows <- list()
  for (r in unique(u$record)) {
    mine <- u[u$record == r, ]
    n <- nrow(mine)
    words <- if (lv == "mb") mine$tx_unit else seq_len(n)
    bound <- function(i) i == 1L || i == n + 1L || words[i] != words[i - 1L]
    for (sp in ref_spans(els_of(mine), n, bound)) rows[[length(rows) + 1L]] <- c(r, mine$unit[sp[1]], mine$unit[sp[2]])
  }
  if (!length(rows)) return(matrix(integer(), 0, 3))
  do.call(rbind, rows)
}

got_spans <- function(h) {
  h <- h[!is.na(h$match_from), ]
  unname(cbind(h$record, h$match_from, h$match_to))
}

test_that("spans of the pattern's matches agree with a plain matcher", {
  x <- demo_corpus()
  is_v <- function(m) function(i) m$ps[i] %in% "v"
  is_n <- function(m) function(i) m$ps[i] %in% "n"
  any_u <- function(m) function(i) TRUE
  el <- function(test, lo = 1L, hi = 1L) list(test = test, lo = lo, hi = hi)
  cases <- list(
    list("@ref{CONTAINS [@mb{$ps == 'n'} @mb{$ps == 'v'}]}", "mb", function(m) list(el(is_n(m)), el(is_v(m)))),
    list("@ref{CONTAINS [@mb{$ps == 'n'} # @mb{$ps == 'v'}]}", "mb", function(m) list(el(is_n(m)), "#", el(is_v(m)))),
    list("@ref{CONTAINS [2:3 @mb]}", "mb", function(m) list(el(any_u(m), 2L, 3L))),
    list("@ref{CONTAINS [@tx 0:1 @tx]}", "tx", function(m) list(el(any_u(m)), el(any_u(m), 0L, 1L))),
    list("@ref{CONTAINS [# @mb]}", "mb", function(m) list("#", el(any_u(m)))),
    list("@ref{CONTAINS [@mb #]}", "mb", function(m) list(el(any_u(m)), "#")),
    list("@ref{CONTAINS [* @mb{$ps == 'n'} @mb]}", "mb", function(m) list(el(is_n(m), 0L, 99L), el(any_u(m)))),
    # overlapping candidates: n n n gives one match of two and one of one
    list("@ref{CONTAINS [@mb 0:1 @mb{$ps == 'n'}]}", "mb", function(m) list(el(any_u(m)), el(is_n(m), 0L, 1L)))
  )
  for (cs in cases) {
    h <- query_corpus(x, cs[[1]])
    expect_identical(got_spans(h), expected_spans(x, cs[[2]], cs[[3]]), label = cs[[1]])
    expect_true(all(h$match_level[!is.na(h$match_level)] == cs[[2]]), label = cs[[1]])
    # the hit units are the records with a match, and nothing else
    expect_identical(unique(h$unit), unique(expected_spans(x, cs[[2]], cs[[3]])[, 1]), label = cs[[1]])
  }
  # several matches in one record, one row each, in order
  h <- query_corpus(x, "@ref{CONTAINS [@mb{$ps == 'n'} # @mb{$ps == 'v'}]}")
  expect_identical(h$record, c(1L, 2L, 3L, 3L, 4L))
  # a pattern under AND gives its spans, one under NOT none; a hit without
  # a pattern keeps one row with NA spans
  a <- query_corpus(x, "@ref{$ft =~ 'woman' AND CONTAINS [@mb{$ps == 'n'} @mb{$ps == 'v'}]}")
  expect_identical(got_spans(a)[, 1], c(1L, 3L, 3L))
  b <- query_corpus(x, "@ref{NOT CONTAINS [@mb{$ge == 'zzz'}]}")
  expect_true(all(is.na(b$match_from)))
  expect_identical(b$unit, unique(b$unit))
  o <- query_corpus(x, "@ref{$nt =~ 'bytes' OR CONTAINS [@mb{$ge == 'fish'}]}")
  expect_true(all(xor(is.na(o$match_from), o$record %in% got_spans(o)[, 1])))
  # a pattern that matches the empty sequence: every unit a hit, no spans
  e <- query_corpus(x, "@ref{CONTAINS [0:2 @mb]}")
  expect_true(all(is.na(e$match_from)))
})

test_that("the span search agrees with a literal automaton run on random patterns", {
  set.seed(3)
  x <- demo_corpus()
  tiers <- c("ps", "ge")
  vals <- list(ps = c("n", "v", "-tns", "=foc"), ge = c("woman", "see", "-PST", "fish"))
  for (i in 1:40) {
    n <- sample(1:3, 1)
    parts <- vapply(seq_len(n), function(j) {
      t <- sample(tiers, 1)
      el <- sprintf("@mb{$%s == '%s'}", t, sample(vals[[t]], 1))
      if (runif(1) < 0.3) el <- "ANY"
      if (runif(1) < 0.2) el <- paste("0:2", el)
      if (runif(1) < 0.2) el <- paste(el, "#")
      el
    }, "")
    q <- sprintf("@ref{CONTAINS [%s]}", paste(parts, collapse = " "))
    h <- query_corpus(x, q)
    spans <- literal_spans(x, q)
    expect_identical(got_spans(h), spans, label = q)
  }
})

test_that("concordance() centres on each match, at record edges and across records", {
  x <- demo_corpus()
  h <- query_corpus(x, "@ref{CONTAINS [@mb{$ps == 'n'} # @mb{$ps == 'v'}]}")
  k <- concordance(h, window = 2, gloss = TRUE)
  mb <- x$tiers$mb
  expect_identical(k$hit, vapply(seq_len(nrow(h)), function(i) paste(mb[h$match_from[i]:h$match_to[i]], collapse = " "), ""))
  expect_identical(k$hit[c(1, 4)], c("nadu kelo", "sapa buri"))
  expect_identical(k$left[1], "")                     # the record's first morpheme
  expect_identical(k$right[4], "-ne")                 # the record's last
  expect_identical(k$gloss[1:2], c("woman see", "child run"))
  expect_identical(c(k$from[1], k$to[1]), c(1L, 2L))
  across <- concordance(h, window = 2, across = TRUE)
  expect_identical(across$left[2], "-mi sapa")        # from record 1, same text
  expect_identical(across$right[1], "-mi sapa")
  # words: the glosses of a word are its morphemes' glosses joined
  w <- concordance(query_corpus(x, "@ref{CONTAINS [@tx @tx{$tx =~ '^sapa'}]}"), window = 1, gloss = TRUE)
  expect_identical(w$hit[1], "kelo-mi sapa.")
  expect_identical(w$gloss[1], "see-PST fish")
  plain <- concordance(h, window = 2)
  out <- capture.output(print(plain))
  expect_match(out[1], "^<corvane_concordance> 5 rows$")
  at <- mapply(function(l, hh) regexpr(hh, l, fixed = TRUE), out[-1], plain$hit)
  expect_true(all(at > 0))
  expect_identical(length(unique(char_len(substr(out[-1], 1, at - 1)))), 1L)  # the hits in one column
  expect_error(concordance(h, across = NA), class = "corvane_error")
})

test_that("examples, the view and print() mark every matched unit of every match", {
  x <- demo_corpus()
  h <- query_corpus(x, "@ref{CONTAINS [@mb{$ps == 'n'} # @mb{$ps == 'v'}]}")
  txt <- gloss_example(h, format = "text")
  expect_match(txt[1], "\\[nadu\\]\\s+\\[kelo\\]-mi")
  three <- gloss_example(h[h$record == 3L, ], format = "text")
  expect_match(three, "\\[nadu\\]\\s+\\[kelo\\]-mi")
  expect_match(three, "\\[sapa\\]\\s+\\[buri\\]-ne")
  html <- gloss_example(h, format = "html")
  expect_gte(length(gregexpr("igt-hit", paste(html, collapse = ""))[[1]]), 10L)
  out <- capture.output(print(h, n = 5))
  expect_true(any(grepl("\\[sapa\\] +\\[buri\\]", out)))
})
