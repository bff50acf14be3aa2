# match_nfa against two baselines on the same input, in one run:
#   - grepl(perl = TRUE) over the sequences written as strings ("12 4057 33 "),
#     with a regular expression equivalent to the automaton;
#   - the literal matcher (restart at every start position, binary search of
#     a set on every live transition), built from tests/native/test_nfa.cpp
#     into a separate test library the way the test suite builds it.
# Input: 10^6 sequences of 20 tokens over a vocabulary of 50,000 (one in ten
# with a planted match), patterns of 3, 6 and 10 states with sets of 200 to
# 5,000 ids, under each switch combination.
# Run from the package root after `make install`: Rscript bench/match_nfa.R
# (NFA_BENCH_ANCHORED=1 for the anchored rows alone).
options(width = 200)
suppressPackageStartupMessages({
  library(corvane)
  library(bench)
})

root <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  roots <- c(if (length(f)) file.path(dirname(f[1]), ".."), getwd())
  ok <- file.exists(file.path(roots, "tests", "native", "test_nfa.cpp"))
  if (!any(ok)) stop("run bench/match_nfa.R from the package source tree")
  normalizePath(roots[ok][1])
})

# The test library (every library source but the registration unit, and the
# native test sources), built as the test suite builds it.
source(file.path(root, "tests", "testthat", "helper-native.R"))
reference <- local({
  built <- build_native_library(root, jobs = 8L)
  if (is.null(built$path)) stop(paste(c("reference library did not build:", tail(built$log, 20)), collapse = "\n"))
  dyn.load(built$path)
})
literal <- getNativeSymbolInfo("nfa_literal", reference)
first_token_floor <- getNativeSymbolInfo("nfa_first_token_floor", reference)
engine <- getNativeSymbolInfo("match_nfa", "corvane")

set.seed(20261222)
n_seq <- as.numeric(Sys.getenv("NFA_BENCH_SEQUENCES", "1e6"))
len <- 20L
vocab <- 50000L

# Alternation of decimal ids as a digit trie ("12|13|2" as "(?:1[23]|2)"
# in effect), so the regex engine does not try every id in turn.
trie <- function(s) {
  if (length(s) == 1L) return(s)
  end <- s == ""
  s <- s[!end]
  parts <- vapply(split(substring(s, 2), substr(s, 1, 1)), trie, "")
  alts <- c(paste0(names(parts), parts), if (any(end)) "")
  if (length(alts) == 1L) alts else paste0("(?:", paste(alts, collapse = "|"), ")")
}

# A pattern is a chain of elements: list(kind = "in" / "not" / "any",
# size = ids in its set, plus = one or more tokens).  Element j leads from
# state j to state j + 1 (and loops on j + 1 when plus); the last state
# accepts.
make_pattern <- function(elems) {
  sets <- list()
  labels <- integer(length(elems))
  for (j in seq_along(elems)) {
    e <- elems[[j]]
    if (e$kind == "any") next
    sets[[length(sets) + 1L]] <- sort(sample.int(vocab, e$size))
    labels[j] <- if (e$kind == "in") length(sets) else -length(sets)
  }
  n <- length(elems) + 1L
  states <- lapply(seq_len(n), function(i) {
    lab <- integer()
    tgt <- integer()
    if (i <= length(elems)) { lab <- c(lab, labels[i]); tgt <- c(tgt, i + 1L) }
    if (i > 1L && isTRUE(elems[[i - 1L]]$plus)) { lab <- c(lab, labels[i - 1L]); tgt <- c(tgt, i) }
    list(list(lab, tgt))
  })
  atoms <- vapply(seq_along(elems), function(j) {
    e <- elems[[j]]
    a <- switch(e$kind,
      any = "\\d+ ",
      `in` = paste0(trie(as.character(sets[[labels[j]]])), " "),
      not = paste0("(?!", trie(as.character(sets[[-labels[j]]])), " )\\d+ "))
    if (isTRUE(e$plus)) paste0("(?:", a, ")+") else a
  }, "")
  list(states = states, sets = sets, n_states = n, regex = paste(atoms, collapse = ""), elems = elems)
}

el <- function(kind, size = 0L, plus = FALSE) list(kind = kind, size = size, plus = plus)
# (PCRE caps the compiled size of a pattern, which bounds the ids that one
# regular expression can list to some 6,000.)
patterns <- list(
  `3 states` = make_pattern(list(el("in", 5000L), el("not", 200L))),
  `6 states` = make_pattern(list(el("in", 200L, TRUE), el("any"), el("in", 1000L), el("not", 200L),
                                 el("in", 500L))),
  `10 states` = make_pattern(list(el("in", 1000L), el("not", 200L, TRUE), el("in", 200L), el("any"),
                                  el("in", 500L, TRUE), el("not", 200L), el("in", 300L), el("any"),
                                  el("in", 2000L)))
)

# One token that passes element e.
pick <- function(p, e, j) {
  lab <- p$states[[j]][[1]][[1]][1]
  repeat {
    x <- sample.int(vocab, 1)
    ok <- switch(e$kind, any = TRUE, `in` = x %in% p$sets[[lab]], not = !(x %in% p$sets[[-lab]]))
    if (ok) return(x)
  }
}

# Sequences as a token matrix (one column each); every tenth gets one
# planted run of the pattern at a random place.
make_input <- function(p) {
  m <- matrix(sample.int(vocab, n_seq * len, TRUE), len)
  planted <- seq(1, n_seq, by = 10)
  k <- length(p$elems)
  runs <- t(vapply(seq_len(200), function(i) {
    vapply(seq_len(k), function(j) pick(p, p$elems[[j]], j), 0L)
  }, integer(k)))
  which_run <- sample.int(nrow(runs), length(planted), TRUE)
  at <- sample.int(len - k + 1L, length(planted), TRUE)
  for (j in seq_len(k)) m[cbind(at + j - 1L, planted)] <- runs[which_run, j]
  seqs <- lapply(seq_len(n_seq), function(i) m[, i])
  text <- paste0(m[1, ], " ")
  for (r in 2:len) text <- paste0(text, m[r, ], " ")
  list(seqs = seqs, text = text)
}

combos <- list(c(FALSE, FALSE), c(FALSE, TRUE), c(TRUE, FALSE), c(TRUE, TRUE))
# NFA_BENCH_ANCHORED=1: the anchored rows only (the quick ones, for repeats)
if (Sys.getenv("NFA_BENCH_ANCHORED") == "1") combos <- combos[3:4]
rows <- list()
for (pn in names(patterns)) {
  p <- patterns[[pn]]
  input <- make_input(p)
  for (sw in combos) {
    fs <- sw[1]
    te <- sw[2]
    rx <- paste0(if (fs) "^" else "(?<![0-9])", p$regex, if (te) "$" else "")
    got <- .Call(engine, input$seqs, p$states, 1L, p$n_states, p$sets, fs, te)
    ref <- .Call(literal, input$seqs, p$states, 1L, p$n_states, p$sets, fs, te)
    rgx <- grepl(rx, input$text, perl = TRUE)
    if (!identical(got, ref)) stop(sprintf("%s, from_start %s, to_end %s: match_nfa differs from the literal matcher", pn, fs, te))
    if (!identical(got, rgx)) stop(sprintf("%s, from_start %s, to_end %s: match_nfa differs from grepl", pn, fs, te))
    # A garbage collection that the result's allocation sets off costs more
    # than a whole match_nfa call on this heap (10^6 vectors, 10^6 strings):
    # collect first, and take match_nfa's median over at least five calls.
    gc()
    # Anchored rows also time their floor: the type, length and first token
    # of every sequence, fetched ahead as the engine does, and the result.
    b <- if (fs) {
      bench::mark(
        match_nfa = .Call(engine, input$seqs, p$states, 1L, p$n_states, p$sets, fs, te),
        floor = .Call(first_token_floor, input$seqs),
        check = FALSE, min_iterations = 5, min_time = 0.5, filter_gc = FALSE)
    } else {
      bench::mark(
        match_nfa = .Call(engine, input$seqs, p$states, 1L, p$n_states, p$sets, fs, te),
        check = FALSE, min_iterations = 5, min_time = 0.5, filter_gc = FALSE)
    }
    floor_ms <- if (fs) round(as.numeric(b$median[2]) * 1e3, 1) else NA
    gc()
    bl <- bench::mark(
      literal = .Call(literal, input$seqs, p$states, 1L, p$n_states, p$sets, fs, te),
      grepl = grepl(rx, input$text, perl = TRUE),
      check = FALSE, min_iterations = 1, min_time = 0.5, filter_gc = FALSE)
    t <- c(as.numeric(b$median[1]), as.numeric(bl$median))
    rows[[length(rows) + 1L]] <- data.frame(
      pattern = pn, from_start = fs, to_end = te, matched = sum(got),
      ns_per_token = round(t[1] / (n_seq * len) * 1e9, 2),
      match_nfa_ms = round(t[1] * 1e3, 1), literal_ms = round(t[2] * 1e3, 1), grepl_ms = round(t[3] * 1e3, 1),
      x_literal = round(t[2] / t[1], 1), x_grepl = round(t[3] / t[1], 1),
      floor_ms = floor_ms, x_floor = round(t[1] / (floor_ms / 1e3), 2),
      mem_alloc = format(b$mem_alloc[[1]]), stringsAsFactors = FALSE)
    print(rows[[length(rows)]], row.names = FALSE)
  }
}
res <- do.call(rbind, rows)
cat(sprintf("\nmatch_nfa, %s, %d cores (single-threaded run), %s sequences x %d tokens, vocabulary %d\n",
            format(Sys.Date()), parallel::detectCores(), format(n_seq, big.mark = ","), len, vocab))
print(res, row.names = FALSE)
cat(sprintf("result vector alone: %s\n", format(bench::as_bench_bytes(4 * n_seq))))
