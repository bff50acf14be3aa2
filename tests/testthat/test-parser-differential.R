# parse() builds its nodes with per-parse shortcuts (shared class vectors,
# symbols installed once); the plain exported constructors are the
# reference.  Both must give identical trees, and identical errors, on
# generated queries.

gen_query <- function() {
  levels <- c("w", "m", "s")
  vars <- c("gloss", "pos", "tx")
  ops <- c("==", "!=", "=~", "!~")
  strs <- c("'PL'", "\"PL\"", "'N'", "''", "'a\\'b'")
  pick <- function(x) x[sample.int(length(x), 1)]
  ref <- function(d) {
    if (d > 2 || runif(1) < 0.5) paste("@", pick(levels)) else paste("@", pick(levels), "{", cond(d + 1), "}")
  }
  elem <- function(d) {
    switch(sample.int(8, 1),
      ref(d), paste("!", ref(d)), "ANY", "#",
      paste(sample(0:3, 1), elem(d + 1)),
      paste(sample(0:3, 1), ":", sample(0:4, 1), elem(d + 1)),
      paste(sample(0:3, 1), ": *", elem(d + 1)),
      paste("*", elem(d + 1)))
  }
  cond <- function(d) {
    k <- if (d > 3) sample.int(3, 1) else sample.int(7, 1)
    switch(k,
      paste("$", pick(vars), pick(ops), pick(strs)),
      paste("CONTAINS", ref(d)),
      paste("CONTAINS [", paste(replicate(sample.int(3, 1), elem(d)), collapse = " "), "]"),
      paste("NOT", cond(d + 1)),
      paste("(", cond(d + 1), ")"),
      paste(cond(d + 1), "AND", cond(d + 1)),
      paste(cond(d + 1), "OR", cond(d + 1)))
  }
  paste("@", pick(levels), "{", cond(0), "}")
}

outcome <- function(f) tryCatch(f(), error = function(e) conditionMessage(e))

test_that("the shortcuts build the same trees as the plain constructors", {
  set.seed(20261222)
  for (i in 1:300) {
    q <- gen_query()
    # every other query loses one token, for the error paths
    if (i %% 2 == 0) {
      tok <- strsplit(q, " ", fixed = TRUE)[[1]]
      q <- paste(tok[-sample.int(length(tok), 1)], collapse = " ")
    }
    fast <- outcome(function() call_entry("parse", q))
    plain <- outcome(function() native("parser_parse_plain", q))
    expect_identical(fast, plain, label = q)
  }
})

test_that("interning in large tables gives the same indices as the plain scan", {
  set.seed(7)
  vars <- c("gloss", "pos", "tx")
  ops <- c("==", "!=", "=~", "!~")
  strs <- c("'PL'", "\"PL\"", "'N'", "''", "'\u00e9'", "\"\u00e9\"", "'a\\'b'")
  term <- function() {
    p <- paste0("$", sample(vars, 1), " ", sample(ops, 1), " ", sample(strs, 1))
    switch(sample.int(4, 1), p, paste0("CONTAINS @", sample(c("m", "n"), 1), "{", p, "}"),
           paste0("CONTAINS [@m{", p, "} ", sample(c("ANY", "#", "2 @n"), 1), "]"), paste("NOT", p))
  }
  for (i in 1:40) {
    q <- paste0("@w{", paste(replicate(sample(10:80, 1), term()), collapse = sample(c(" AND ", " OR "), 1)), "}")
    fast <- call_entry("parse", q)
    expect_identical(fast, native("parser_parse_plain", q), label = q)
  }
  expect_gt(length(fast[[3]]), 8)
})

test_that("long patterns and tables built in chunks equal the plain growth", {
  # more elements and entries than one chunk holds, nested patterns among
  # them, and repeats that interning must find
  set.seed(11)
  elem <- function(i) {
    switch(sample.int(4, 1),
      sprintf("@w{$g == 'v%d'}", i),
      sprintf("@w{CONTAINS [@m{$g == 'm%d'} ANY @m{$g == 'm%d'}]}", i, i %% 7),
      sprintf("@w{$g == 'v%d'}", i %% 50),
      "ANY")
  }
  q <- paste0("@s{CONTAINS [", paste(vapply(seq_len(2500), elem, ""), collapse = " "), "]}")
  fast <- call_entry("parse", q)
  expect_identical(fast, native("parser_parse_plain", q))
  expect_gt(length(fast[[2]]), 1024)
  expect_gt(length(fast[[3]]), 1024)
})
