# Query evaluation on a corpus: the units of each level and how they contain
# each other (built once per corpus and kept), the bottom-up evaluation of a
# parsed query, token patterns compiled into automata for the matcher, and
# the hits with their print and concordance.  Covered by
# tests/testthat/test-search.R and test-search.R.

# Kept between calls: for the corpora looked at last, that they passed
# check_corpus(), their search tables and the problems of their failed
# records (parse_log()), each under a weak reference on the
# corpus's key (attribute "corpus.key"), so that nothing here keeps a corpus
# or its tables alive once the corpus is gone; and the queries parsed so far.
search_cache <- new.env(parent = emptyenv())
search_cache$corpora <- list()
search_cache$checked <- list()
search_cache$problems <- list()
search_cache$queries <- new.env(hash = TRUE, parent = emptyenv())
search_cache$automata <- new.env(hash = TRUE, parent = emptyenv())
search_cache$builds <- 0L
search_cache$parses <- 0L
corpora_kept <- 4L
checked_kept <- 16L
queries_kept <- 1000L


#' Search a corpus
#'
#' Finds the units of a corpus that a query asks for: records, words,
#' morphemes, whatever the query's level is. The query language is described
#' in [parse_query()]; here is what a query means on a corpus.
#'
#' *Levels.* `@ref` (the record marker) names the records; `@tx`, `@mb` (the
#' master marker of an interlinear level) name the tokens of that level. The
#' format can give levels other names ([toolbox_format()]'s `level_names`);
#' without them, `@r` names the records, `@w` the second level and `@m` the
#' third, where those letters are not markers themselves. Only the tokens of
#' records that were aligned (status `"ok"` in [parse_log()]) take part.
#'
#' *Annotations.* In `@mb{$ge == 'PST'}`, `$ge` is the entry of tier `ge` for
#' each morpheme; on the record level, `$ft` is the record's free
#' translation (any tier of level 0 or 1). A missing entry reads as `""`.
#' Both sides are compared in Unicode normal form C, so `'é'` finds an `é`
#' typed with a combining accent. `==` and `!=` compare whole entries; `=~`
#' and `!~` look for a Perl regular expression anywhere in the entry (use
#' `^` and `$` to anchor it).
#'
#' *Containment.* `@tx{CONTAINS @mb{$ge == 'PST'}}` finds the words with a
#' morpheme glossed `PST`. `@ref{CONTAINS [@tx{$ps == 'v'} @tx{$ps == 'n'}]}`
#' finds the records in which a verb is directly followed by a noun. In a
#' pattern, `ANY` matches one token, `!@tx{...}` one token that does not
#' satisfy the condition, a prefix `2`, `2:4`, `2:*` or `*` repeats the next
#' element, and `#` matches no token but a boundary: the start or the end of
#' the tokens looked at, or the place between two tokens that lie in
#' different units of the next coarser level (between two words, for a
#' pattern on morphemes). All references of a pattern must name one level; a
#' pattern of only `ANY` and `#` is read on the level just finer than its
#' container's.
#'
#' The tables that tell which token lies in which unit are built on the
#' first query of a corpus and kept for the next ones; a query string is
#' parsed once and kept too.
#'
#' @param corpus A corpus from [read_toolbox()].
#' @param query A query string, or a query from [parse_query()].
#' *Matches.* When the query's condition holds `CONTAINS [pattern]` (not
#' under NOT), each hit comes with every match of the pattern in it: found
#' left to right, at each start the longest, not overlapping. A pattern
#' that matches the empty sequence gives no matches.
#' @return A `corvane_hits` data frame, in corpus order, one row per match
#'   (a hit without one has a row of its own): `record` (its number), `id`
#'   (the record marker's entry), `text` (the text the record belongs to),
#'   `level` (the marker that names the level), `unit` (the unit's number:
#'   the record number, or the position in the level's master tier, as in
#'   the corpus's `tok.table`), the unit's entry in a column named after its
#'   tier (the level's master, or the record marker), and `match_level`,
#'   `match_from`, `match_to` (the matched units' level and its first and
#'   last unit; NA for a hit without a match). The query, the corpus and its
#'   summary ride along as attributes `query`, `corpus` and `summary`.
#' @seealso [concordance()] for the hits in context.
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' corpus <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' query_corpus(corpus, "@mb{$ge == '-PST'}")
#' # words that hold a past-tense suffix after a verb root
#' hits <- query_corpus(corpus, "@tx{CONTAINS [@mb{$ps == 'v'} @mb{$ge == '-PST'}]}")
#' hits$tx
#' hits[c("match_from", "match_to")]
#' # records with a noun right before a verb, across word boundaries
#' query_corpus(corpus, "@ref{CONTAINS [@mb{$ps == 'n'} # @mb{$ps == 'v'}]}")$id
#' @export
query_corpus <- function(corpus, query) {
  fn <- "query_corpus()"
  q <- as_query(query, fn)
  ctx <- corpus_context(corpus, fn)
  root <- unclass(q$root)[1]
  value <- eval_query(ctx, q, fn)
  k <- value$level
  units <- value_units(ctx, k, value$values[[root]])
  spans <- root_spans(ctx, q, value$st, root, k, units)
  make_hits(ctx, k, units, q, corpus, spans)
}

# A query given as text (parsed once and kept) or already parsed.
as_query <- function(query, fn) {
  if (inherits(query, "corvane_query")) {
    if (!is.list(query) || !is.list(query$objects) || length(query$root) != 1L ||
        !is.numeric(query$root) || !(unclass(query$root)[1] %in% seq_along(query$objects))) {
      stop_user(fn, "'query' is not a query made by parse_query()", class = "corvane_error_query")
    }
    return(query)
  }
  if (!is.character(query) || length(query) != 1L || is.na(query)) {
    stop_user(fn, "'query' must be a single string or a query from parse_query()", class = "corvane_error_query")
  }
  key <- as_utf8(query)
  if (!validUTF8(key)) stop_user(fn, "'query' is not valid UTF-8 text", class = "corvane_error_query")
  if (!nzchar(key)) return(parse_query(query))
  q <- cache_get(search_cache$queries, key)
  if (is.null(q)) {
    q <- parse_query(query)
    if (length(search_cache$queries) >= queries_kept) {
      search_cache$queries <- new.env(hash = TRUE, parent = emptyenv())
    }
    cache_put(search_cache$queries, key, q)
    search_cache$parses <- search_cache$parses + 1L
  }
  q
}

# ---------------------------------------------------------------------------
# The tables of a corpus

# Caches keyed by text of any length: an environment's names take at most
# 10,000 bytes, so a long text is filed under its length and a checksum,
# and the text itself is compared on a hit.
cache_name <- function(text) {
  n <- nchar(text, type = "bytes")
  if (n <= 1000L) return(text)
  b <- as.numeric(charToRaw(text))
  sprintf("%d:%.0f:%.0f", n, sum(b * seq_along(b)) %% 2147483647, sum(b * rev(seq_along(b))) %% 2147483647)
}

cache_get <- function(env, text) {
  hit <- env[[cache_name(text)]]
  if (is.null(hit) || !identical(hit$text, text)) NULL else hit$value
}

cache_put <- function(env, text, value) assign(cache_name(text), list(text = text, value = value), envir = env)

corpus_context <- function(corpus, fn) {
  corpus <- check_corpus(corpus, fn, "corpus")
  ctx <- kept_corpus(corpus, "corpora")
  if (!is.null(ctx)) return(ctx)
  ctx <- build_context(corpus, fn)
  search_cache$builds <- search_cache$builds + 1L
  keep_corpus(corpus, ctx, "corpora", corpora_kept)
  ctx
}

# A new key for a corpus: an external pointer to nothing, which identical()
# takes as equal to every other key, so equal corpora stay identical.
corpus_key <- function() .Call(C__new_key)

# What cache `which` ("checked" or "corpora") keeps for this very corpus
# (TRUE, or its tables), or NULL.  The entries are looked up by the key's
# identity, then the corpus compared with identical(), which answers at once
# for the same object and tells a copy changed with its key kept.  A corpus
# without a key (made by hand, or saved by an older version) is not kept.
kept_corpus <- function(corpus, which = "checked") {
  key <- attr(corpus, "corpus.key", exact = TRUE)
  if (typeof(key) != "externalptr") return(NULL)
  refs <- search_cache[[which]]
  for (i in seq_along(refs)) {
    entry <- .Call(C__weak_value, refs[[i]], key)
    if (!is.null(entry) && identical(entry$corpus, corpus)) {
      if (i > 1L) search_cache[[which]] <- c(refs[i], refs[-i])
      return(entry$value)
    }
  }
  NULL
}

# Files `value` for a corpus in cache `which`, the newest first; the oldest
# entries beyond `size` and those whose corpus is gone make room.
keep_corpus <- function(corpus, value = TRUE, which = "checked", size = checked_kept) {
  key <- attr(corpus, "corpus.key", exact = TRUE)
  if (typeof(key) != "externalptr") return(invisible())
  refs <- search_cache[[which]]
  live <- vapply(refs, function(r) !is.null(.Call(C__weak_value, r, NULL)), NA)
  refs <- c(list(.Call(C__weak_ref, key, list(corpus = corpus, value = value))), refs[live])
  search_cache[[which]] <- refs[seq_len(min(length(refs), size))]
  invisible()
}

# Sets up the levels of a corpus check_corpus() has passed.  Everything
# else (containment, sequences, coded tiers) is built on demand and kept in
# the returned environment.
build_context <- function(corpus, fn) {
  tiers <- corpus_tiers(corpus)
  tok <- corpus_tok(corpus)
  markers <- as_utf8(names(tiers))
  fmt <- check_format(attr(corpus, "format.descriptor"), fn)
  lv <- fmt$levels[match(markers, fmt$markers)]
  L <- fmt$level_count
  masters <- master_markers(fmt)
  R <- length(tiers[[1]])
  n_units <- c(R, vapply(masters, function(m) length(tiers[[m]]), 0L))
  rec <- tok[[1]]
  ok <- corpus_records(corpus)$status %in% "ok"
  # only the rows of records that are ok: the others' rows are left out,
  # unless they hold no unit (as the importer leaves them)
  bad <- !ok
  hold <- function(v) any(.Call(C__store_marks, rec, R, v)[bad])
  cols <- if (!any(bad) || !any(vapply(tok[-1], hold, NA))) tok else lapply(tok, `[`, ok[rec])
  names(cols) <- NULL
  level_tiers <- lapply(seq_len(L), function(k) if (k == 1L) markers[lv <= 1L] else markers[lv == k])

  ctx <- new.env(parent = emptyenv())
  ctx$tiers <- tiers
  ctx$markers <- markers
  ctx$L <- L
  ctx$level_names <- c(markers[1], masters)
  ctx$lookup <- level_lookup(fmt, markers, ctx$level_names)
  ctx$n_units <- n_units
  ctx$cols <- cols
  ctx$level_tiers <- level_tiers
  ctx$summary <- summary(corpus)
  ctx$kept <- new.env(parent = emptyenv())
  ctx
}

# Level names to level numbers (1 the records, then the interlinear levels
# from coarse to fine): the record and master markers, then the format's
# aliases, or by default r, w and m where those letters are not markers.
level_lookup <- function(fmt, markers, names) {
  out <- structure(seq_along(names), names = names)
  alias <- fmt$level_names
  if (is.null(alias)) {
    alias <- c(r = names[1], w = names[2], m = names[3])
    alias <- alias[!is.na(alias) & !names(alias) %in% markers]
  }
  c(out, structure(match(alias, names), names = names(alias)))
}

level_of <- function(ctx, name, what, fn) {
  k <- if (is.null(name)) NA else unname(ctx$lookup[as_utf8(name)])
  if (is.na(k)) {
    stop_user(fn, sprintf("%s: the corpus has no level '@%s'; its levels are %s", what, if (is.null(name)) "" else name,
                          level_list(ctx)), class = "corvane_error_query")
  }
  k
}

level_list <- function(ctx) {
  lk <- ctx$lookup
  paste(vapply(seq_len(ctx$L), function(k) paste0("@", names(lk)[lk == k], collapse = " or "), ""), collapse = ", ")
}

# Something built once per corpus and kept.
kept <- function(ctx, key, make) {
  v <- ctx$kept[[key]]
  if (is.null(v)) {
    v <- make()
    assign(key, v, envir = ctx$kept)
  }
  v
}

# Pairs (t, u): unit u of level j lies in unit t of the coarser level k, in
# corpus order, with off[t] + 1 .. off[t + 1] the pairs of t.
containment <- function(ctx, k, j) {
  # a unit lies in one unit of every coarser level (check_corpus() saw to
  # it), so the runs of the finer column alone tell the pairs; all_u: every
  # unit of j once, in order (u[p] is p)
  kept(ctx, paste("pairs", k, j), function() .Call(C__store_pairs, ctx$cols[[k]], ctx$cols[[j]], ctx$n_units[k], ctx$n_units[j]))
}

# The unit of the next coarser level that each unit of level j lies in.
parent_units <- function(ctx, j) kept(ctx, paste("parent", j), function() unit_containers(ctx, j - 1L, j))

# The record of each unit of level j.
unit_records <- function(ctx, j) {
  if (j == 1L) return(seq_len(ctx$n_units[1]))
  kept(ctx, paste("record", j), function() unit_containers(ctx, 1L, j))
}

# The units of level j in every unit of level k as one vector for the
# matcher: for each container a boundary, then each unit followed by the
# gap after it (a boundary after the last one), so that `#` is read off the
# gap tokens.  `offsets` (0-based) delimit the containers' sequences.
unit_sequences <- function(ctx, k, j) {
  kept(ctx, paste("seq", k, j), function() {
    pr <- containment(ctx, k, j)
    # neighbours in one unit of the next coarser level are apart by a plain
    # gap: for the level just finer than the container, every neighbour in
    # the container
    .Call(C__store_sequences, pr$t, pr$u, pr$off, if (j == k + 1L) NULL else parent_units(ctx, j))
  })
}

# The same sequences with each unit replaced by the code of its entry in a
# tier (see search_codes).
coded_sequences <- function(ctx, k, j, tier) {
  kept(ctx, paste("seqcode", k, j, tier), function() {
    s <- unit_sequences(ctx, k, j)
    s$tokens <- .Call(C__store_sequence_codes, s$tokens, search_codes(ctx, tier)$code)
    s
  })
}

# A tier as codes into its distinct entries, as the token store keeps them
# (R/corpus.R; a plain tier is coded once): `code`, one per unit, `n` the
# number of codes, `values` the entries (the store's character vector: no
# string is made for them here), and `na`, whether code n stands for the
# entries that are NA (read as "").
search_codes <- function(ctx, tier) {
  kept(ctx, paste("codes", tier), function() {
    sc <- .Call(C__store_codes, ctx$tiers[[tier]])
    code <- sc$codes
    n <- length(sc$values)
    na <- anyNA(code)
    if (na) code[is.na(code)] <- n + 1L
    list(code = code, n = n + na, values = sc$values, na = na)
  })
}

# The codes' entries in NFC (NA as ""), for what reads their text (regular
# expressions): every string of the dictionary made, once per tier.
search_values <- function(ctx, tier) {
  kept(ctx, paste("values", tier), function() {
    sc <- search_codes(ctx, tier)
    vals <- nfc(sc$values)
    if (sc$na) c(vals, "") else vals
  })
}

# The entries whose NFC is not their text (only entries with a character
# from U+0300 on can differ), as positions and NFC texts.
nfc_changes <- function(ctx, tier) {
  kept(ctx, paste("nfc", tier), function() .Call(C__store_nfc_changes, search_codes(ctx, tier)$values))
}

# Which codes' entries are `arg` (in NFC) in NFC: compared natively on the
# dictionary's bytes, the entries NFC changes compared in their NFC.
search_equal <- function(ctx, tier, arg) {
  sc <- search_codes(ctx, tier)
  hit <- .Call(C__store_equal, sc$values, arg)
  ch <- nfc_changes(ctx, tier)
  if (length(ch$at)) hit[ch$at] <- ch$nfc == arg
  if (sc$na) c(hit, !nzchar(arg)) else hit
}

nfc <- function(x) .Call(C__nfc, as_utf8(x))

# ---------------------------------------------------------------------------
# Evaluation

# A condition's value on the units of a level is one of
#   list(all = TRUE)                      every unit,
#   list(tier = t, hit = <logical>)       the units whose entry in tier t is
#                                         one of the distinct entries hit,
#   list(v = <logical>)                   a flag per unit.
# Units outside the level's valid ones are masked at the end.
value_all <- list(all = TRUE)

valid_only <- function(ctx, k, v) if (all_valid(ctx, k)) v else v & valid_units(ctx, k)

# The units of level k that the rows name (those of records that are ok):
# TRUE when they are all of them, else a flag per unit; read off the pairs
# of the records and the level's units, which every query on the level
# needs anyway.
valid_units <- function(ctx, k) {
  if (k == 1L) return(TRUE)
  kept(ctx, paste("valid", k), function() {
    pr <- containment(ctx, 1L, k)
    if (pr$all_u) return(TRUE)
    v <- logical(ctx$n_units[k])
    v[pr$u] <- TRUE
    v
  })
}
all_valid <- function(ctx, k) isTRUE(valid_units(ctx, k))

# The valid units a value holds, ascending: for entries of a tier that few
# units have, from the units grouped by entry, without a pass over all
# units.
value_units <- function(ctx, k, x) {
  if (!is.null(x$tier) && !isTRUE(x$all)) {
    idx <- code_index(ctx, x$tier)
    h <- which(x$hit)
    if (sum(idx$count[h]) < ctx$n_units[k] / 8) {
      u <- sort(idx$units[sequence(idx$count[h], idx$start[h] + 1L)], method = "radix")
      return(if (all_valid(ctx, k)) u else u[valid_units(ctx, k)[u]])
    }
  }
  which(valid_only(ctx, k, materialize(ctx, k, x)))
}

materialize <- function(ctx, k, x) {
  if (isTRUE(x$all)) return(rep(TRUE, ctx$n_units[k]))
  if (!is.null(x$tier)) return(x$hit[search_codes(ctx, x$tier)$code])
  x$v
}

combine_values <- function(ctx, k, a, b, and) {
  if (isTRUE(a$all)) return(if (and) b else a)
  if (isTRUE(b$all)) return(if (and) a else b)
  if (!is.null(a$tier) && identical(a$tier, b$tier)) {
    return(list(tier = a$tier, hit = if (and) a$hit & b$hit else a$hit | b$hit))
  }
  va <- materialize(ctx, k, a)
  vb <- materialize(ctx, k, b)
  list(v = if (and) va & vb else va | vb)
}

negate_value <- function(x) {
  if (!is.null(x$tier)) return(list(tier = x$tier, hit = !x$hit))
  list(v = !x$v)
}

# Evaluates the object table in order: every object reference once, on its
# own level.  Patterns are evaluated where a condition contains them (on
# that condition's level), each once per level.
eval_query <- function(ctx, q, fn) {
  objects <- q$objects
  st <- new.env(parent = emptyenv())
  st$levels <- rep(NA_integer_, length(objects))
  st$values <- vector("list", length(objects))
  st$patterns <- list()
  for (i in seq_along(objects)) {
    obj <- objects[[i]]
    if (inherits(obj, "node.REFERENCE.OBJ")) {
      st$levels[i] <- level_of(ctx, attr(obj, "level"), ref_text(obj), fn)
    }
  }
  for (i in seq_along(objects)) {
    obj <- objects[[i]]
    if (!inherits(obj, "node.REFERENCE.OBJ")) next
    k <- st$levels[i]
    cond <- obj[[1]]
    st$values[[i]] <- if (is.null(cond)) value_all else eval_condition(ctx, q, st, cond, k, obj, fn)
  }
  list(level = st$levels[unclass(q$root)[1]], values = st$values, st = st)
}

ref_text <- function(obj) paste0("@", attr(obj, "level"))

# A condition from an explicit work list (no recursion, so that a chain of
# thousands of ANDs and ORs costs no R stack): operators are expanded into
# their operands, first operand first, and combined when their operands'
# values are there.
eval_condition <- function(ctx, q, st, node, k, owner, fn) {
  # The work stack is a chain of list(node, expanded, below) cells made by
  # list(): storing a node into a list with `[[<-` makes R look through the
  # node's whole subtree for a cycle, which costs a chain of 10^4 terms
  # seconds.
  work <- list(node, FALSE, NULL)
  values <- vector("list", 64L)
  nv <- 0L
  push_value <- function(v) {
    force(v)  # it may pop a value itself
    if (nv == length(values)) values <<- c(values, vector("list", length(values)))
    nv <<- nv + 1L
    values[nv] <<- list(v)
  }
  pop_value <- function() {
    v <- values[[nv]]
    values[nv] <<- list(NULL)
    nv <<- nv - 1L
    v
  }
  while (!is.null(work)) {
    nd <- work[[1]]
    cls <- class(nd)[1]
    op <- cls %in% c("node.AND", "node.OR", "node.NOT")
    if (op && !work[[2]]) {
      below <- list(nd, TRUE, work[[3]])
      work <- if (cls == "node.NOT") list(nd[[1]], FALSE, below) else list(nd[[1]], FALSE, list(nd[[2]], FALSE, below))
      next
    }
    work <- work[[3]]
    if (cls == "node.NOT") {
      push_value(negate_value(pop_value()))
    } else if (op) {
      b <- pop_value()
      a <- pop_value()
      push_value(combine_values(ctx, k, a, b, cls == "node.AND"))
    } else {
      push_value(eval_leaf(ctx, q, st, nd, k, owner, fn))
    }
  }
  values[[1]]
}

# A condition without operators: a predicate, or CONTAINS.
eval_leaf <- function(ctx, q, st, node, k, owner, fn) {
  cls <- class(node)[1]
  switch(cls,
    node.EVAL.PREDICATE = eval_predicate(ctx, q$annotations[[unclass(node)[1]]], k, owner, fn),
    node.EVAL.CONTAINS.OBJECT = {
      i <- unclass(node)[1]
      j <- st$levels[i]
      check_finer(ctx, j, k, sprintf("CONTAINS %s", ref_text(q$objects[[i]])), owner, fn)
      pr <- containment(ctx, k, j)
      x <- st$values[[i]]
      hit <- logical(ctx$n_units[k])
      if (isTRUE(x$all)) {
        hit[pr$t] <- TRUE
      } else {
        v <- materialize(ctx, j, x)
        hit[pr$t[if (pr$all_u) v else v[pr$u]]] <- TRUE
      }
      list(v = hit)
    },
    node.EVAL.CONTAINS.TOPO = {
      i <- unclass(node)[1]
      key <- paste(i, k)
      v <- st$patterns[[key]]
      if (is.null(v)) {
        v <- eval_pattern(ctx, q, st, q$objects[[i]], k, owner, fn, key)
        st$patterns[[key]] <- v
      }
      list(v = v)
    },
    stop_user(fn, sprintf("the query holds a node of class '%s' where a condition belongs", cls),
              class = "corvane_error_query")
  )
}

check_finer <- function(ctx, j, k, what, owner, fn) {
  if (j <= k) {
    stop_user(fn, sprintf("%s in a condition on %s: level @%s is not finer than @%s; CONTAINS looks into the units of a finer level",
                          what, ref_text(owner), ctx$level_names[j], ctx$level_names[k]),
              class = "corvane_error_query")
  }
}

predicate_text <- function(a) sprintf("$%s %s '%s'", attr(a, "var"), attr(a, "op"), attr(a, "arg1"))

eval_predicate <- function(ctx, a, k, owner, fn) {
  tier <- as_utf8(attr(a, "var"))
  what <- sprintf("%s in %s", predicate_text(a), ref_text(owner))
  if (!tier %in% ctx$level_tiers[[k]]) {
    stop_user(fn, sprintf("%s: level @%s has no tier '%s'; its tiers are %s", what, ctx$level_names[k], tier,
                          paste(ctx$level_tiers[[k]], collapse = ", ")), class = "corvane_error_query")
  }
  arg <- nfc(attr(a, "arg1"))
  op <- attr(a, "op")
  hit <- switch(op,
    "==" = search_equal(ctx, tier, arg),
    "!=" = !search_equal(ctx, tier, arg),
    "=~" = , "!~" = {
      found <- regex_matches(ctx, tier, k, arg, search_values(ctx, tier), what, fn)
      if (op == "=~") found else !found
    },
    stop_user(fn, sprintf("%s: unknown operator '%s'", what, op), class = "corvane_error_query")
  )
  list(tier = tier, hit = hit)
}

# Which of `vals` (the distinct entries of a tier) the regular expression
# matches.  An entry on which the regex engine gives up (its match or
# recursion limit: a pattern such as (\w+\s?)* backtracks without end) is
# an error naming the entry and a record that holds it, never a silent "no
# match"; a time limit reached meanwhile stays a time limit.
regex_matches <- function(ctx, tier, k, arg, vals, what, fn) {
  gave_up <- integer()
  warned <- character()
  found <- tryCatch(withCallingHandlers(grepl(arg, vals, perl = TRUE), warning = function(w) {
    msg <- conditionMessage(w)
    at <- regmatches(msg, regexec("PCRE error.*for element ([0-9]+)", msg))[[1]]
    if (length(at) == 2L) gave_up <<- c(gave_up, as.integer(at[2])) else warned <<- c(warned, msg)
    invokeRestart("muffleWarning")
  }), error = function(e) {
    if (grepl("time limit", conditionMessage(e), fixed = TRUE)) stop(e)
    stop_user(fn, sprintf("%s: '%s' is not a valid regular expression (%s)", what, arg,
                          paste(c(warned, conditionMessage(e)), collapse = "; ")),
              class = "corvane_error_query")
  })
  if (length(gave_up)) {
    v <- gave_up[1]
    unit <- match(v, search_codes(ctx, tier)$code)
    rec <- unit_records(ctx, k)[unit]
    stop_user(fn, sprintf("%s: the regular expression '%s' gave up on the entry '%s' of record '%s'%s (the regex engine's backtracking limit); write it without nested repeats, such as (\\w+\\s?)*",
                          what, arg, vals[v], ctx$tiers[[1]][rec],
                          if (length(gave_up) > 1L) sprintf(" and on %d more entries", length(gave_up) - 1L) else ""),
              class = c("corvane_error_regex", "corvane_error_query"))
  }
  found
}

# ---------------------------------------------------------------------------
# Token patterns

# The references of a pattern (object indices, in order of appearance).
pattern_refs <- function(node) {
  cls <- class(node)[1]
  switch(cls,
    node.TOPO.PATTERN = unlist(lapply(node, pattern_refs)),
    node.TOPO.MATCH = { i <- unclass(node)[1]; if (i > 0L) i else integer() },
    node.TOPO.MATCH.INV = unclass(node)[1],
    node.TOPO.MATCH.REPEAT = pattern_refs(node[[1]]),
    integer()
  )
}

eval_pattern <- function(ctx, q, st, pattern, k, owner, fn, key = NULL) {
  what <- sprintf("the pattern in %s", ref_text(owner))
  refs <- unique(pattern_refs(pattern))
  bad <- refs[!refs %in% seq_along(q$objects) | is.na(st$levels[refs])]
  if (length(bad)) stop_user(fn, sprintf("%s refers to object %d, which is not an object reference", what, bad[1]),
                             class = "corvane_error_query")
  lv <- unique(st$levels[refs])
  if (length(lv) > 1L) {
    stop_user(fn, sprintf("%s names the levels %s: all references of a pattern must be on one level", what,
                          paste0("@", ctx$level_names[lv], collapse = " and ")), class = "corvane_error_query")
  }
  if (!length(lv)) {
    if (k >= ctx$L) {
      stop_user(fn, sprintf("%s: level @%s has no finer level for ANY and # to match", what, ctx$level_names[k]),
                class = "corvane_error_query")
    }
    lv <- k + 1L
  }
  j <- lv
  check_finer(ctx, j, k, "CONTAINS [...]", owner, fn)
  seqs <- unit_sequences(ctx, k, j)
  nfa <- kept_automaton(pattern, match(seq_along(q$objects), refs), seqs$longest, what, fn)
  nk <- ctx$n_units[k]
  if (nfa$empty) return(valid_only(ctx, k, rep(TRUE, nk)))
  if (nfa$never) return(logical(nk))

  values <- st$values[refs]
  tiers <- unique(unlist(lapply(values, `[[`, "tier")))
  coded <- all(vapply(values, function(x) isTRUE(x$all) || !is.null(x$tier), NA)) && length(tiers) <= 1L
  if (coded && length(tiers) == 1L) {
    seqs <- coded_sequences(ctx, k, j, tiers)
    n_vals <- search_codes(ctx, tiers)$n
    sets <- lapply(values, function(x) if (isTRUE(x$all)) seq_len(n_vals) else which(x$hit))
  } else {
    n_j <- ctx$n_units[j]
    sets <- lapply(values, function(x) if (isTRUE(x$all)) seq_len(n_j) else which(materialize(ctx, j, x)))
  }
  sets <- c(gap_token_sets, sets)
  # what the spans of the matches are found with, once the hits are known
  if (!is.null(key)) st$plans[[key]] <- list(j = j, seqs = seqs, nfa = nfa, sets = sets)
  # Only containers that hold a unit of some reference every match needs
  # can match: when those are few, match only their sequences.
  cand <- candidate_containers(ctx, k, j, values[match(required_refs(pattern), refs)])
  if (is.null(cand)) {
    found <- .Call(C__match_runs, seqs$tokens, seqs$offsets, nfa$states, nfa$start, nfa$final, sets, FALSE, FALSE)
  } else {
    g <- .Call(C__store_gather, seqs$tokens, seqs$offsets, cand)
    found <- logical(nk)
    found[cand] <- .Call(C__match_runs, g$tokens, g$offsets, nfa$states, nfa$start, nfa$final, sets, FALSE, FALSE)
  }
  valid_only(ctx, k, found)
}

# References that every match of a pattern holds a unit of: elements of the
# pattern itself, or repeated at least once.
required_refs <- function(pattern) {
  one <- function(e) {
    switch(class(e)[1],
      node.TOPO.MATCH = { i <- unclass(e)[1]; if (i > 0L) i else integer() },
      node.TOPO.MATCH.REPEAT = {
        rg <- attr(e, "range")
        if (rg[1] >= 1L && (is.na(rg[2]) || rg[2] >= rg[1])) one(e[[1]]) else integer()
      },
      integer())
  }
  unique(unlist(lapply(pattern, one)))
}

# The containers (units of level k, ascending) holding a unit of level j
# that satisfies the rarest of `values`, or NULL when none of them is rare
# enough for the filter to pay.
candidate_containers <- function(ctx, k, j, values) {
  best <- NULL
  n_best <- ctx$n_units[j] / 4
  for (x in values) {
    if (isTRUE(x$all)) next
    if (!is.null(x$tier)) {
      idx <- code_index(ctx, x$tier)
      hit <- which(x$hit)
      n <- sum(idx$count[hit])
      if (n < n_best) {
        n_best <- n
        best <- idx$units[sequence(idx$count[hit], idx$start[hit] + 1L)]
      }
    } else {
      n <- sum(x$v)
      if (n < n_best) {
        n_best <- n
        best <- which(x$v)
      }
    }
  }
  if (is.null(best)) return(NULL)
  t <- unit_containers(ctx, k, j)[best]
  sort(unique(t[!is.na(t)]))
}

# The units of a tier grouped by the code of their entry.
code_index <- function(ctx, tier) {
  kept(ctx, paste("codeindex", tier), function() {
    cd <- search_codes(ctx, tier)
    .Call(C__store_code_index, cd$code, cd$n)
  })
}

# The unit of level k that each unit of level j lies in (NA for a unit of
# no container): read off the pairs, which hold every unit once when all
# units lie in containers.
unit_containers <- function(ctx, k, j) {
  kept(ctx, paste("container", k, j), function() {
    pr <- containment(ctx, k, j)
    if (pr$all_u) return(pr$t)
    t <- rep(NA_integer_, ctx$n_units[j])
    t[pr$u] <- pr$t
    t
  })
}

# ---------------------------------------------------------------------------
# Hits

# ---------------------------------------------------------------------------
# Spans: where the patterns of the root's condition match in each hit

# The patterns the root object's condition holds, not under NOT (a pattern
# under NOT matches nowhere in a hit it makes), by object number.  The
# condition is walked from a work list, as it is evaluated.
root_patterns <- function(q, root) {
  cond <- q$objects[[root]][[1]]
  if (is.null(cond)) return(integer())
  # a chain of list(node, negated, below) cells, as in eval_condition()
  work <- list(cond, FALSE, NULL)
  out <- integer()
  while (!is.null(work)) {
    nd <- work[[1]]
    neg <- work[[2]]
    work <- work[[3]]
    cls <- class(nd)[1]
    if (cls %in% c("node.AND", "node.OR")) {
      work <- list(nd[[1]], neg, list(nd[[2]], neg, work))
    } else if (cls == "node.NOT") {
      work <- list(nd[[1]], !neg, work)
    } else if (cls == "node.EVAL.CONTAINS.TOPO" && !neg) {
      out <- c(out, unclass(nd)[1])
    }
  }
  unique(out)
}

# For the hit units of level k: every leftmost-longest match of those
# patterns, not overlapping, as (unit, level, from, to), `from` and `to`
# the first and last matched unit of the pattern's level; NULL without
# patterns.  A pattern that matches the empty sequence gives no spans.
root_spans <- function(ctx, q, st, root, k, units) {
  idx <- root_patterns(q, root)
  if (!length(idx) || !length(units)) return(NULL)
  parts <- lapply(idx, function(i) {
    plan <- st$plans[[paste(i, k)]]
    if (is.null(plan)) return(NULL)
    s <- plan$seqs
    g <- .Call(C__store_gather, s$tokens, s$offsets, units)
    res <- .Call(C__match_spans, g$tokens, g$offsets, plan$nfa$states, plan$nfa$start, plan$nfa$final, plan$sets, 2L)
    pr <- containment(ctx, k, plan$j)
    t <- units[res$sequence]
    base <- pr$off[t]
    list(unit = t, level = rep(plan$j, length(t)), from = pr$u[base + res$from %/% 2L + 1L],
         to = pr$u[base + res$to %/% 2L])
  })
  parts <- parts[!vapply(parts, is.null, NA)]
  if (!length(parts)) return(NULL)
  list(unit = unlist(lapply(parts, `[[`, "unit")), level = unlist(lapply(parts, `[[`, "level")),
       from = unlist(lapply(parts, `[[`, "from")), to = unlist(lapply(parts, `[[`, "to")))
}

# ---------------------------------------------------------------------------
# Hits

# One row per hit unit, or one per match of its patterns: the matched
# units' level and first and last unit (NA for a hit without a match).
make_hits <- function(ctx, k, units, q, corpus, spans = NULL) {
  n <- length(units)
  row <- seq_len(n)
  m_level <- m_from <- m_to <- rep(NA_integer_, n)
  if (!is.null(spans) && length(spans$unit)) {
    at <- match(spans$unit, units)
    ord <- order(at, spans$from, spans$to, method = "radix")
    at <- at[ord]
    bare <- setdiff(row, at)
    row <- c(at, bare)
    m_level <- c(spans$level[ord], rep(NA_integer_, length(bare)))
    m_from <- c(spans$from[ord], rep(NA_integer_, length(bare)))
    m_to <- c(spans$to[ord], rep(NA_integer_, length(bare)))
    o <- order(row, method = "radix")
    row <- row[o]
    m_level <- m_level[o]
    m_from <- m_from[o]
    m_to <- m_to[o]
  }
  u <- units[row]
  records <- unit_records(ctx, k)[u]
  tier <- ctx$level_names[k]
  texts <- corpus_records(corpus)$text
  out <- list(record = records, id = unname(ctx$tiers[[1]][records]),
              text = texts[records],
              level = rep(tier, length(u)), unit = u)
  out[[entry_column(tier)]] <- unname(ctx$tiers[[tier]][u])
  out$match_level <- ctx$level_names[m_level]
  out$match_from <- m_from
  out$match_to <- m_to
  structure(out, row.names = .set_row_names(length(u)), class = c("corvane_hits", "data.frame"),
            query = q, corpus = corpus, summary = ctx$summary)
}

hits_columns <- c("record", "id", "level", "unit")
hits_fixed <- c("record", "id", "text", "level", "unit", "match_level", "match_from", "match_to")

# The column of the hit unit's own entry: named after its tier (the level's
# master, or the record marker), unless that name is taken.
entry_column <- function(tier) if (tier %in% hits_fixed) paste0(tier, "_entry") else tier

hit_entries <- function(x) {
  v <- character(nrow(x))
  for (lv in unique(x$level)) {
    col <- x[[entry_column(lv)]]
    if (!is.null(col)) v[x$level == lv] <- col[x$level == lv]
  }
  v
}

# The units to mark for each hit: its matched units, or the hit unit itself.
hit_marks <- function(x) {
  has <- !is.null(x$match_from) && !is.null(x$match_to) && !is.null(x$match_level)
  span <- if (has) !is.na(x$match_from) & !is.na(x$match_to) & !is.na(x$match_level) else rep(FALSE, nrow(x))
  n <- ifelse(span, pmax(0L, x$match_to - x$match_from + 1L), 1L)
  start <- ifelse(span, x$match_from, x$unit)
  list(hit = rep(seq_len(nrow(x)), n), level = rep(ifelse(span, x$match_level, x$level), n),
       unit = sequence(n, start))
}

#' @export
`[.corvane_hits` <- function(x, ...) {
  out <- NextMethod()
  if (is.data.frame(out)) {
    for (a in c("query", "corpus", "summary")) attr(out, a) <- attr(x, a)
  }
  out
}

#' Print search hits
#'
#' Shows how many units the query found, then the first hits in their
#' records as aligned interlinear lines, the hit's entries in brackets.
#'
#' @param x Hits from [query_corpus()].
#' @param n How many hits to show.
#' @param width The widest line wanted; longer records are wrapped between
#'   words.
#' @param ... Ignored.
#' @return `print()`: `x`, invisibly. `format()`: the lines `print()` shows.
#' @export
print.corvane_hits <- function(x, n = 3L, width = getOption("width"), ...) {
  cat(format(x, n = n, width = width, fn = "print()"), sep = "\n")
  invisible(x)
}

#' @rdname print.corvane_hits
#' @param fn The function named in messages.
#' @export
format.corvane_hits <- function(x, n = 3L, width = getOption("width"), fn = "format()", ...) {
  n <- check_integer(n, "n", fn, na_ok = FALSE)
  width <- check_integer(width, "width", fn, na_ok = FALSE)
  corpus <- attr(x, "corpus")
  q <- attr(x, "query")
  total <- nrow(x)
  head <- sprintf("<corvane_hits> %d hit%s", total, if (total == 1L) "" else "s")
  if (inherits(q, "corvane_query")) head <- paste(head, "for", attr(q, "query"))
  if (all(hits_columns %in% names(x)) && total) {
    head <- paste0(head, sprintf(" in %d record%s", length(unique(x$record)), if (length(unique(x$record)) == 1L) "" else "s"))
  }
  if (!all(hits_columns %in% names(x)) || !inherits(corpus, "language.corpus")) {
    return(c(head, utils::capture.output(print.data.frame(x))))
  }
  out <- head
  shown <- seq_len(min(max(n[1], 0L), total))
  if (length(shown)) {
    ctx <- corpus_context(corpus, fn)
    log <- parse_log(corpus, problems = FALSE)
    entries <- hit_entries(x)
    marks <- hit_marks(x[shown, , drop = FALSE])
    for (i in shown) {
      k <- match(x$level[i], ctx$level_names)
      mine <- marks$hit == i
      mark <- list(level = match(marks$level[mine], ctx$level_names), unit = marks$unit[mine])
      out <- c(out, "", if (is.na(k) || k == 1L) sprintf("hit %d:", i) else
        sprintf("hit %d: \\%s %d (%s)", i, x$level[i], x$unit[i], na_blank(entries[i])),
        format_record(corpus, x$record[i], width[1], log[x$record[i], ], mark = mark))
    }
  }
  if (total > length(shown)) {
    out <- c(out, "", sprintf("... %d more hit%s; concordance() lists them all", total - length(shown),
                              if (total - length(shown) > 1L) "s" else ""))
  }
  out
}

# Hits that still fit their corpus: levels it has, records and units within
# them, each unit in its record.
check_hits <- function(hits, ctx, fn) {
  bad <- function(...) stop_user(fn, "'hits' were changed by hand and do not fit their corpus: ", ..., class = "corvane_error_corpus")
  if (!nrow(hits)) return(invisible())
  if (!is.integer(hits$record) || !is.integer(hits$unit) || !is.character(hits$level)) {
    bad("columns 'record' and 'unit' must be integer, 'level' character")
  }
  k <- match(hits$level, ctx$level_names)
  if (anyNA(k)) bad(sprintf("hit %d names level '%s', which the corpus does not have", which(is.na(k))[1], hits$level[is.na(k)][1]))
  rec_ok <- !is.na(hits$record) & hits$record >= 1L & hits$record <= ctx$n_units[1]
  if (!all(rec_ok)) bad(sprintf("hit %d names record %s, outside the corpus's %d records", which(!rec_ok)[1], hits$record[!rec_ok][1], ctx$n_units[1]))
  unit_ok <- !is.na(hits$unit) & hits$unit >= 1L & hits$unit <= ctx$n_units[k]
  if (!all(unit_ok)) bad(sprintf("hit %d names unit %s, outside its level's %d units", which(!unit_ok)[1], hits$unit[!unit_ok][1], ctx$n_units[k[!unit_ok][1]]))
  for (lv in unique(k)) {
    at <- which(k == lv)
    ur <- unit_records(ctx, lv)[hits$unit[at]]
    wrong <- is.na(ur) | ur != hits$record[at]
    if (any(wrong)) {
      i <- at[which(wrong)[1]]
      bad(sprintf("hit %d names unit %d, which does not lie in its record %d", i, hits$unit[i], hits$record[i]))
    }
  }
  invisible()
}


#' Hits in their context
#'
#' A keyword-in-context table: for every match of the query's pattern (or,
#' for a hit without one, for the hit unit), the units before it and after
#' it on the matched level (words around words, morphemes around
#' morphemes), within its record or, with `across = TRUE`, from the
#' neighbouring records of the same text. A record-level hit without a
#' pattern has no context of its own.
#'
#' @param hits Hits from [query_corpus()].
#' @param window How many units to show on each side.
#' @param across Take context from the records before and after, within the
#'   same text.
#' @param gloss Add a column `gloss`: the glosses of the matched units (the
#'   gloss tier [gloss_example()] uses by default), a word's morpheme
#'   glosses joined, words apart by a blank.
#' @return A `corvane_concordance` data frame with the columns `record`,
#'   `id`, `text` (the text the record belongs to), `left`, `hit` (the
#'   matched units' entries of the level's master tier, joined by a blank),
#'   `right`, `from` and `to` (the first and last matched unit), one row per
#'   match: ready for `View()` or for writing out. `print()` lines the hits
#'   up in one column.
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' corpus <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' concordance(query_corpus(corpus, "@tx{$tx =~ '^kelo'}"), window = 2)
#' hits <- query_corpus(corpus, "@ref{CONTAINS [@mb{$ps == 'n'} # @mb{$ps == 'v'}]}")
#' concordance(hits, window = 2, gloss = TRUE)
#' @export
concordance <- function(hits, window = 5L, across = FALSE, gloss = FALSE) {
  fn <- "concordance()"
  if (!inherits(hits, "corvane_hits") || !all(hits_columns %in% names(hits))) {
    stop_user(fn, "'hits' must be hits from query_corpus()", class = "corvane_error_argument")
  }
  window <- check_integer(window, "window", fn, na_ok = FALSE)
  if (length(window) != 1L || window < 0L) stop_user(fn, "'window' must be a single number, 0 or more", class = "corvane_error_argument")
  across <- check_flag(across, "across", fn)
  gloss <- check_flag(gloss, "gloss", fn)
  corpus <- attr(hits, "corpus")
  ctx <- corpus_context(corpus, fn)
  check_hits(hits, ctx, fn)
  n <- nrow(hits)
  span <- !is.null(hits$match_from) && !is.null(hits$match_to) && !is.null(hits$match_level)
  # a match's level and units, or the hit's own where it has no match
  lvl <- hits$level
  from <- to <- hits$unit
  if (span) {
    m <- which(!is.na(hits$match_from))
    lvl[m] <- hits$match_level[m]
    from[m] <- hits$match_from[m]
    m <- which(!is.na(hits$match_to))
    to[m] <- hits$match_to[m]
  }
  k <- match(lvl, ctx$level_names)
  if (anyNA(k)) stop_user(fn, "'hits' were changed by hand: a match names a level the corpus does not have", class = "corvane_error_corpus")
  left <- right <- rep("", n)
  hit <- na_blank(hit_entries(hits))
  glosses <- rep(NA_character_, n)
  texts <- corpus_records(corpus)$text
  defaults <- if (gloss) corpus_roles(corpus) else NULL
  for (lv in setdiff(unique(k), 1L)) {
    at <- which(k == lv)
    f <- from[at]
    t <- to[at]
    ur <- unit_records(ctx, lv)
    if (any(is.na(f) | is.na(t) | f < 1L | t > ctx$n_units[lv] | t < f) || any(ur[f] != hits$record[at] | ur[t] != hits$record[at], na.rm = TRUE)) {
      stop_user(fn, "'hits' were changed by hand: a match's units do not lie in its record", class = "corvane_error_corpus")
    }
    tok <- ctx$tiers[[ctx$level_names[lv]]]
    valid <- record_units(ctx, lv)
    # the units context may come from: the record's, or (across) those of
    # the run of records of the same text around it
    R <- ctx$n_units[1]
    first_u <- record_bounds(ctx, lv)$first
    last_u <- record_bounds(ctx, lv)$last
    if (across && R > 1L) {
      key <- if (is.null(texts)) rep("", R) else ifelse(is.na(texts), "\001", texts)
      run <- cumsum(c(TRUE, key[-1L] != key[-R]))
      lo_run <- vapply(split(first_u, run), function(v) if (all(is.na(v))) NA_integer_ else min(v, na.rm = TRUE), 0L)
      hi_run <- vapply(split(last_u, run), function(v) if (all(is.na(v))) NA_integer_ else max(v, na.rm = TRUE), 0L)
      first_u <- lo_run[run]
      last_u <- hi_run[run]
    }
    rec <- hits$record[at]
    lo <- as.integer(pmax(first_u[rec], f - as.numeric(window)))
    hi <- as.integer(pmin(last_u[rec], t + as.numeric(window)))
    left[at] <- join_units(tok, lo, f - lo, valid)
    right[at] <- join_units(tok, t + 1L, hi - t, valid)
    hit[at] <- join_units(tok, f, t - f + 1L, valid)
    if (gloss) {
      pw <- attr(corpus, "unit.columns", exact = TRUE)[[ctx$level_names[lv]]]$punct
      glosses[at] <- match_glosses(ctx, lv, f, t, defaults[["glosses"]], attr(corpus, "format.descriptor"),
                                   if (length(pw) == ctx$n_units[lv]) pw)
    }
  }
  out <- data.frame(record = hits$record, id = hits$id, text = if (is.null(hits$text)) NA_character_ else hits$text,
                    left = left, hit = hit, right = right, from = from, to = to, stringsAsFactors = FALSE)
  if (gloss) out$gloss <- glosses
  class(out) <- c("corvane_concordance", "data.frame")
  out
}

# The first and last unit of level lv in each record (NA for a record
# without one).
record_bounds <- function(ctx, lv) {
  kept(ctx, paste("bounds", lv), function() {
    pr <- containment(ctx, 1L, lv)
    R <- ctx$n_units[1]
    has <- pr$off[-1L] > pr$off[-(R + 1L)]
    first_u <- last_u <- rep(NA_integer_, R)
    first_u[has] <- pr$u[pr$off[-(R + 1L)][has] + 1L]
    last_u[has] <- pr$u[pr$off[-1L][has]]
    list(first = first_u, last = last_u)
  })
}

# Which units of level lv lie in a record: TRUE alone for all of them.
record_units <- function(ctx, lv) {
  kept(ctx, paste("in records", lv), function() {
    ur <- unit_records(ctx, lv)
    if (anyNA(ur)) !is.na(ur) else TRUE
  })
}

# Entries of `tok` at units start .. start + len - 1 of each row, the valid
# ones (`valid` a flag per unit, or TRUE alone for all), joined by a blank
# row by row: natively from the token store's
# bytes, with only the rows' strings made; a row holding an entry that is
# not UTF-8 text is joined by join_range().
join_units <- function(tok, start, len, valid) {
  out <- .Call(C__store_join, tok, as.integer(start), as.integer(len), valid)
  odd <- which(is.na(out))
  if (length(odd)) out[odd] <- join_range(tok, start[odd], len[odd], rep_len(valid, length(tok)))
  out
}

# The same in R, built up by the position in the range, so that the work
# is the longest range's length, not the window's (the reference
# join_units() is tested against).
join_range <- function(tok, start, len, valid) {
  len[is.na(len) | len < 0L] <- 0L
  out <- rep("", length(start))
  for (d in seq_len(max(0L, len))) {
    at <- which(len >= d)
    u <- start[at] + d - 1L
    keep <- valid[u]
    at <- at[keep]
    u <- u[keep]
    if (!length(at)) next
    add <- tok[u]
    add[is.na(add)] <- ""
    now <- out[at]
    more <- nzchar(now)
    now[more] <- paste(now[more], add[more])
    now[!more] <- add[!more]
    out[at] <- now
  }
  out
}

# The glosses of units f..t of level lv: the gloss tier's entries of those
# units, or of the finer units they hold (joined within a unit as
# gloss_example() joins a word's glosses, parts_of_words()), NA when the
# corpus has no gloss tier at or below the level.  As in the examples, a
# unit without a gloss is one ellipsis, but one that `punct` (a flag per
# unit of level lv, or NULL) says is punctuation, which is left unglossed.
match_glosses <- function(ctx, lv, f, t, tier, fmt = NULL, punct = NULL) {
  if (is.null(tier) || is.na(tier) || !tier %in% ctx$markers) return(rep(NA_character_, length(f)))
  g <- match(tier, ctx$markers)
  glv <- which(vapply(ctx$level_tiers, function(v) tier %in% v, NA))
  if (!length(glv) || glv < lv) return(rep(NA_character_, length(f)))
  vals <- ctx$tiers[[g]]
  n <- t - f + 1L
  units <- sequence(n, f)
  per_unit <- if (glv == lv) {
    v <- vals[units]
    v[is.na(v)] <- "\u2026"
    v
  } else {
    pr <- containment(ctx, lv, glv)
    cnt <- pr$off[units + 1L] - pr$off[units]
    inner <- pr$u[sequence(cnt, pr$off[units] + 1L)]
    # the parts and the joiners between them, the one rule of the examples
    by <- ctx$tiers[[ctx$level_names[glv]]]
    jn <- function(m) {
      k <- if (is.list(fmt)) match(m, fmt$markers) else NA_integer_
      if (is.na(k) || !is.list(fmt$joiners)) character() else joiner_chars(fmt$joiners[[k]])
    }
    joined <- parts_of_words(vals[inner], by[inner], jn(tier), jn(ctx$level_names[glv]), rep(seq_along(units), cnt),
                             length(units), lists = FALSE)$joined
    glossed <- tabulate(rep(seq_along(units), cnt)[!is.na(vals[inner])], length(units)) > 0L
    joined[!glossed] <- "\u2026"
    if (!is.null(punct)) joined[!glossed & punct[units] %in% TRUE] <- ""
    joined
  }
  vapply(split(per_unit, factor(rep(seq_along(f), n), levels = seq_along(f))), paste, "", collapse = " ", USE.NAMES = FALSE)
}

#' @export
print.corvane_concordance <- function(x, ...) {
  if (!nrow(x) || !all(c("id", "left", "hit", "right") %in% names(x))) {
    print.data.frame(x, ...)
    return(invisible(x))
  }
  lw <- char_len(x$left)
  hw <- char_len(x$hit)
  id <- format(x$id)
  lines <- paste0(id, "  ", strrep(" ", max(lw) - lw), x$left, "  ", x$hit, strrep(" ", max(hw) - hw), "  ", x$right)
  if (!is.null(x$gloss)) {
    lines <- c(rbind(lines, paste0(strrep(" ", char_len(id[1]) + 2L + max(lw) + 2L), na_blank(x$gloss))))
  }
  cat(sprintf("<corvane_concordance> %d row%s", nrow(x), if (nrow(x) == 1L) "" else "s"), lines, sep = "\n")
  invisible(x)
}
