# Benchmark of parse(): typical queries (10 to 60 tokens) against R's own
# parse(text = ) of an R expression with the same number of tokens, in one
# bench::mark run per size; and a stress query of n annotation predicates
# joined by AND, n from 100 to 1,000, to show how the time grows.
#
# Run after `make install`: Rscript bench/parse.R

suppressPackageStartupMessages({
  library(corvane)
  library(bench)
})

cv_parse <- function(q) .Call(corvane:::C_parse, q)

# Tokens of a query as the lexer cuts them (whitespace not counted).
query_tokens <- function(q) {
  rx <- "\"[^\"]*\"|'[^']*'|[A-Za-z][A-Za-z0-9._]*|[0-9]+([.][0-9]+)?|==|!=|=~|!~|[][@{}()$!#:*]"
  length(regmatches(q, gregexpr(rx, q))[[1]])
}

r_tokens <- function(code) {
  pd <- utils::getParseData(parse(text = code, keep.source = TRUE))
  sum(pd$terminal)
}

# An R expression of exactly n tokens: calls g(a1, "v1") joined by &, with
# leading ! as padding.
r_expression <- function(n) {
  k <- max(1L, (n + 1L) %/% 7L)
  while (7L * k - 1L > n) k <- k - 1L
  terms <- sprintf("g%d(a%d, \"v%d\")", seq_len(k), seq_len(k), seq_len(k))
  code <- paste0(strrep("!", n - (7L * k - 1L)), paste(terms, collapse = " & "))
  stopifnot(r_tokens(code) == n)
  code
}

typical <- c(
  "@w{$gloss == \"PST\" AND $lemma =~ \"^go\"}",
  "@w{CONTAINS @m{$gloss == \"PL\"} AND NOT $pos == \"N\"}",
  "@s{CONTAINS [@w{$pos == \"DET\"} * ANY @w{$pos == \"N\"}] AND NOT CONTAINS @w{$gloss =~ \"NEG\"}}",
  "@w{CONTAINS [@m{$gloss == \"NEG\"} ANY] OR $pos == \"V\" AND NOT $tx =~ \"^no\"}",
  paste0("@s{(CONTAINS @w{$pos == \"V\"} OR CONTAINS @w{$pos == \"AUX\"})",
         " AND NOT (CONTAINS [@w{$pos == \"ADV\"} 0:2 ANY @w{$pos == \"V\"}] OR $tx =~ \"[?]$\")}"),
  paste0("@t{CONTAINS [@w{$pos == \"DET\"} * @w{$pos == \"ADJ\"} @w{$pos == \"N\" AND $gloss =~ \"PL\"}]",
         " AND (CONTAINS @w{$gloss == \"1SG\"} OR CONTAINS @w{$gloss == \"2SG\"})}")
)

cat(sprintf("corvane parse() benchmark, %s, %d cores, R %s\n\n", format(Sys.time(), "%Y-%m-%d"),
            parallel::detectCores(), getRversion()))

rows <- list()
for (q in typical) {
  n <- query_tokens(q)
  code <- r_expression(n)
  res <- cv_parse(q)
  stopifnot(inherits(res[[1]], "node.DECL.QUERY"), length(res[[2]]) == res[[1]])
  m <- bench::mark(corvane = cv_parse(q), R = parse(text = code, keep.source = FALSE),
                   check = FALSE, min_iterations = 2000, time_unit = "us")
  rows[[length(rows) + 1L]] <- data.frame(
    tokens = n,
    corvane_us = round(as.numeric(m$median[1]), 2),
    R_parse_us = round(as.numeric(m$median[2]), 2),
    ratio = round(as.numeric(m$median[2]) / as.numeric(m$median[1]), 2),
    queries_per_s = round(1e6 / as.numeric(m$median[1]))
  )
}
typ <- do.call(rbind, rows)
cat("Typical queries (median; ratio = R parse time / corvane time, > 1 means corvane is faster):\n")
print(typ, row.names = FALSE)

stress <- function(n) {
  paste0("@w{", paste(sprintf("$g%d == \"v%d\"", seq_len(n), seq_len(n)), collapse = " AND "), "}")
}
rows <- list()
for (n in c(100L, 200L, 500L, 1000L)) {
  q <- stress(n)
  res <- cv_parse(q)
  stopifnot(length(res[[3]]) == n)
  m <- bench::mark(corvane = cv_parse(q), min_iterations = 10, time_unit = "ms")
  rows[[length(rows) + 1L]] <- data.frame(predicates = n, tokens = query_tokens(q),
                                          corvane_ms = round(as.numeric(m$median), 3),
                                          queries_per_s = round(1e3 / as.numeric(m$median), 1))
}
st <- do.call(rbind, rows)
st$growth_vs_100 <- round(st$corvane_ms / st$corvane_ms[1], 1)
cat("\nStress query: n predicates joined by AND (median):\n")
print(st, row.names = FALSE)
code <- r_expression(st$tokens[nrow(st)])
m <- bench::mark(parse(text = code, keep.source = FALSE), min_iterations = 10, time_unit = "ms")
cat(sprintf("\nR parse(text = ) of an expression with the same %d tokens: %.3f ms\n",
            st$tokens[nrow(st)], as.numeric(m$median)))

# Length series: a pattern of n distinct elements, each an object reference
# with its own annotation predicate, so that the pattern, the object table
# and the annotation table all grow to n entries.  R's parse() of an R
# expression with the same number of tokens runs in the same bench::mark
# call as the baseline.  Building a result of some 15 R objects per element
# makes R collect garbage during the longer parses, and the cost of R's
# collections grows faster than the heap (each one walks the old
# generations, and the string cache holds n new strings), so the series
# also gives the time without collections (elapsed minus gc.time(), mean of
# a few parses).  "growth" is the time over the time at a tenth of the
# length (linear: 10).
long_pattern <- function(n) {
  paste0("@s{CONTAINS [", paste(sprintf("@w{$g == \"v%d\"}", seq_len(n)), collapse = " "), "]}")
}
# An R expression of exactly n tokens (n odd): -f(a1, a2, ...).
r_call <- function(n) {
  k <- (n - 3L) %/% 2L
  code <- paste0("-f(", paste0("a", seq_len(k), collapse = ","), ")")
  if (n <= 30000L) stopifnot(r_tokens(code) == n)
  code
}
# Mean time of one call of f() in ms without the time R spends collecting.
time_without_gc <- function(f, reps) {
  gc()
  g0 <- gc.time()[1]
  t0 <- proc.time()[["elapsed"]]
  for (i in seq_len(reps)) f()
  (proc.time()[["elapsed"]] - t0 - (gc.time()[1] - g0)) / reps * 1e3
}
rows <- list()
for (n in c(1000L, 3000L, 10000L, 30000L, 100000L)) {
  q <- long_pattern(n)
  res <- cv_parse(q)
  stopifnot(length(res[[2]]) == n + 2L, length(res[[3]]) == n, length(res[[2]][[n + 1L]]) == n)
  tokens <- 8L * n + 7L
  if (n <= 3000L) stopifnot(query_tokens(q) == tokens)
  code <- r_call(tokens)
  parse(text = code, keep.source = FALSE)
  gc()
  m <- bench::mark(corvane = cv_parse(q), R = parse(text = code, keep.source = FALSE),
                   check = FALSE, min_iterations = 10, filter_gc = FALSE, time_unit = "ms")
  reps <- max(5L, 200000L %/% n)
  rows[[length(rows) + 1L]] <- data.frame(
    elements = n, tokens = tokens,
    corvane_ms = round(as.numeric(m$median[1]), 2),
    R_parse_ms = round(as.numeric(m$median[2]), 2),
    ratio = round(as.numeric(m$median[2]) / as.numeric(m$median[1]), 2),
    corvane_no_gc_ms = round(time_without_gc(function() cv_parse(q), reps), 2),
    R_no_gc_ms = round(time_without_gc(function() parse(text = code, keep.source = FALSE), reps), 2))
}
ls <- do.call(rbind, rows)
tenth <- match(ls$elements / 10, ls$elements)
ls$growth <- round(ls$corvane_ms / ls$corvane_ms[tenth], 1)
ls$growth_no_gc <- round(ls$corvane_no_gc_ms / ls$corvane_no_gc_ms[tenth], 1)
ls$R_growth_no_gc <- round(ls$R_no_gc_ms / ls$R_no_gc_ms[tenth], 1)
cat("\nLong patterns: n distinct elements (median of bench::mark, collections included;",
    "ratio = R parse time / corvane time;\nno_gc = mean without collections; growth = time / time at n / 10):\n")
print(ls, row.names = FALSE)
