# A reference evaluator for corpus queries, written plainly: loops over
# units, containment read row by row off the token table, and a pattern
# matcher that follows every way a pattern can run over a sequence.  Slow
# and literal; the differential test holds query_corpus() to it.  Plus
# generators of small corpora and of queries for that test.

ref_query <- function(corpus, query) {
  q <- parse_query(query)
  tiers <- corpus$tiers
  tok <- corpus$tok.table
  fmt <- attr(corpus, "format.descriptor")
  markers <- names(tiers)
  L <- fmt$level_count
  masters <- names(tok)[-1]
  level_names <- c(markers[1], masters)
  alias <- fmt$level_names
  if (is.null(alias)) {
    alias <- c(r = level_names[1], w = level_names[2], m = level_names[3])
    alias <- alias[!is.na(alias) & !names(alias) %in% markers]
  }
  level_of <- function(name) {
    k <- match(name, level_names)
    if (is.na(k)) k <- match(alias[name], level_names)
    if (is.na(k)) stop("unknown level ", name)
    k
  }
  lv <- fmt$levels[match(markers, fmt$markers)]
  on_level <- function(k) if (k == 1L) markers[lv <= 1L] else markers[lv == k]
  status <- parse_log(corpus)$status
  rows <- which(status[tok$record] %in% "ok")
  col <- function(k) tok[[k]]
  units <- function(k) {
    if (k == 1L) return(seq_along(tiers[[1]]))
    sort(unique(stats::na.omit(col(k)[rows])))
  }
  inside <- function(t, k, j) {  # units of level j in unit t of level k, in corpus order
    u <- integer()
    for (r in rows) if (!is.na(col(k)[r]) && col(k)[r] == t && !is.na(col(j)[r])) u <- c(u, col(j)[r])
    sort(unique(u))
  }
  containers <- function(u, j, k) {  # units of level k that unit u of level j lies in
    t <- integer()
    for (r in rows) if (!is.na(col(j)[r]) && col(j)[r] == u && !is.na(col(k)[r])) t <- c(t, col(k)[r])
    unique(t)
  }
  value <- function(tier, i) {
    v <- tiers[[tier]][i]
    if (is.na(v)) "" else stringi::stri_trans_nfc(v)
  }
  memo <- new.env()
  sat <- function(idx, i) {  # does unit i satisfy object reference idx
    key <- paste(idx, i)
    if (!is.null(memo[[key]])) return(memo[[key]])
    obj <- q$objects[[idx]]
    k <- level_of(attr(obj, "level"))
    if (k > 1L && !i %in% units(k)) return(FALSE)
    res <- if (is.null(obj[[1]])) TRUE else cond(obj[[1]], k, i)
    memo[[key]] <- res
    res
  }
  cond <- function(node, k, t) {
    switch(class(node)[1],
      node.AND = cond(node[[1]], k, t) && cond(node[[2]], k, t),
      node.OR = cond(node[[1]], k, t) || cond(node[[2]], k, t),
      node.NOT = !cond(node[[1]], k, t),
      node.EVAL.PREDICATE = {
        a <- q$annotations[[unclass(node)[1]]]
        tier <- attr(a, "var")
        if (!tier %in% on_level(k)) stop("tier not on level")
        v <- value(tier, t)
        arg <- stringi::stri_trans_nfc(attr(a, "arg1"))
        switch(attr(a, "op"), "==" = v == arg, "!=" = v != arg,
               "=~" = grepl(arg, v, perl = TRUE), "!~" = !grepl(arg, v, perl = TRUE))
      },
      node.EVAL.CONTAINS.OBJECT = {
        idx <- unclass(node)[1]
        j <- level_of(attr(q$objects[[idx]], "level"))
        if (j <= k) stop("not finer")
        any(vapply(inside(t, k, j), function(u) sat(idx, u), NA))
      },
      node.EVAL.CONTAINS.TOPO = {
        p <- q$objects[[unclass(node)[1]]]
        refs <- pattern_refs_ref(p)
        js <- unique(vapply(refs, function(i) level_of(attr(q$objects[[i]], "level")), 0L))
        if (length(js) > 1L) stop("mixed levels")
        j <- if (length(js)) js else k + 1L
        if (j <= k || j > L) stop("not finer")
        s <- inside(t, k, j)
        n <- length(s)
        boundary <- function(g) {
          if (g == 0L || g == n) return(TRUE)
          if (j == 1L) return(TRUE)
          !length(intersect(containers(s[g], j, j - 1L), containers(s[g + 1L], j, j - 1L)))
        }
        ends <- function(e, pos) {  # positions where element e can end when it starts at gap pos
          switch(class(e)[1],
            node.TOPO.PATTERN = {
              at <- pos
              for (x in e) at <- unique(unlist(lapply(at, function(p) ends(x, p))))
              at
            },
            node.TOPO.MATCH = {
              i <- unclass(e)[1]
              if (i == -2L) { if (boundary(pos)) pos else integer() }
              else if (pos < n && (i == -1L || sat(i, s[pos + 1L]))) pos + 1L else integer()
            },
            node.TOPO.MATCH.INV = if (pos < n && !sat(unclass(e)[1], s[pos + 1L])) pos + 1L else integer(),
            node.TOPO.MATCH.REPEAT = {
              rg <- attr(e, "range")
              lo <- rg[1]
              hi <- if (is.na(rg[2])) Inf else rg[2]
              if (hi < lo) return(integer())
              cur <- pos
              out <- if (lo <= 0) pos else integer()
              seen <- character()
              i <- 0
              while (i < hi && length(cur)) {
                i <- i + 1
                cur <- sort(unique(unlist(lapply(cur, function(p) ends(e[[1]], p)))))
                if (i >= lo) out <- union(out, cur)
                key <- paste(cur, collapse = ",")
                if (i >= lo && key %in% seen) break
                if (i >= lo) seen <- c(seen, key)
                if (i > 4 * (n + 2) && i >= lo) break
              }
              out
            })
        }
        any(vapply(0:n, function(pos) length(ends(p, pos)) > 0L, NA))
      })
  }
  root <- q$objects[[unclass(q$root)[1]]]
  k <- level_of(attr(root, "level"))
  which_units <- Filter(function(i) sat(unclass(q$root)[1], i), units(k))
  as.integer(which_units)
}

pattern_refs_ref <- function(node) {
  switch(class(node)[1],
    node.TOPO.PATTERN = unlist(lapply(node, pattern_refs_ref)),
    node.TOPO.MATCH = if (unclass(node)[1] > 0L) unclass(node)[1] else integer(),
    node.TOPO.MATCH.INV = unclass(node)[1],
    node.TOPO.MATCH.REPEAT = pattern_refs_ref(node[[1]]))
}

# A small corpus: records of 0 to 3 words of 1 to 3 morphemes each, laid out
# in columns; some records lack glosses, parts of speech or a translation
# (NA entries), one in five has no words at all, and some fail to align.
# Roots and glosses mix precomposed and combining-mark spellings.
gen_corpus <- function(seed, records = 12L) {
  set.seed(seed)
  roots <- c("ka", "lo", "t\u00e9", "te\u0301", "sa", "mi", "nu")
  affixes <- c("-mi", "-ne", "=ka")
  glosses <- c(ka = "go", lo = "see", "t\u00e9" = "tree", "te\u0301" = "tree", sa = "fish", mi = "eat", nu = "be",
               "-mi" = "-PST", "-ne" = "-3SG", "=ka" = "=FOC")
  pos <- c(ka = "v", lo = "v", "t\u00e9" = "n", "te\u0301" = "n", sa = "n", mi = "v", nu = "v",
           "-mi" = "-tns", "-ne" = "-agr", "=ka" = "=foc")
  lines <- character()
  for (r in seq_len(records)) {
    lines <- c(lines, "", sprintf("\\ref r%02d", r))
    nw <- if (runif(1) < 0.2) 0L else sample(1:3, 1)
    if (nw > 0L) {
      mb <- ge <- ps <- character()
      word_at <- integer()
      for (w in seq_len(nw)) {
        m <- c(sample(roots, 1), sample(affixes, sample(0:2, 1, prob = c(0.5, 0.35, 0.15)), TRUE))
        word_at <- c(word_at, length(mb) + 1L)
        mb <- c(mb, m)
        ge <- c(ge, glosses[m])
        ps <- c(ps, pos[m])
      }
      width <- pmax(nchar(mb), nchar(ge), nchar(ps)) + 1L
      pad <- function(x) paste0(x, strrep(" ", width - nchar(x)), collapse = "")
      starts <- cumsum(c(0L, width[-length(width)]))
      ends <- c(word_at[-1] - 1L, length(mb))
      tx <- ""
      for (w in seq_len(nw)) {
        tx <- paste0(tx, strrep(" ", starts[word_at[w]] - nchar(tx)), paste(mb[word_at[w]:ends[w]], collapse = ""))
      }
      lines <- c(lines, paste0("\\tx ", trimws(tx, "right")), paste0("\\mb ", trimws(pad(mb), "right")))
      u <- runif(1)
      if (u < 0.15) {
        # a gloss without a morpheme: the record fails
        lines <- c(lines, paste0("\\ge ", pad(ge), " XX"))
      } else if (u > 0.25) {
        lines <- c(lines, paste0("\\ge ", trimws(pad(ge), "right")))
      }
      if (runif(1) > 0.2) lines <- c(lines, paste0("\\ps ", trimws(pad(ps), "right")))
    }
    if (runif(1) > 0.3) lines <- c(lines, sprintf("\\ft %s", sample(c("a tree", "the fish", "t\u00e9 ka", "te\u0301 ka"), 1)))
  }
  read_toolbox(lines, toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft"), types = c(mb = "force")))
}

# A random query: every node class, repeats of every form (maximum below the
# minimum and open maxima too), negation, #, CONTAINS nested two deep.
gen_query <- function(seed) {
  set.seed(seed)
  vals <- list(
    mb = c("ka", "lo", "t\u00e9", "te\u0301", "-mi", "=ka", "x"),
    ge = c("go", "tree", "-PST", "=FOC", ""),
    ps = c("v", "n", "-tns", "=foc", ""),
    tx = c("ka", "lo-mi", "t\u00e9", "sa"),
    ft = c("a tree", "t\u00e9 ka", "", "the fish"),
    ref = c("r01", "r02", "r05"))
  regex <- c("^t", "a$", "e\u0301", "\u00e9", "^-", "^$", ".", "k|s")
  level_tiers <- list(r = c("ft", "ref"), w = "tx", m = c("mb", "ge", "ps"))
  names_of <- list(r = c("r", "ref"), w = c("w", "tx"), m = c("m", "mb"))
  finer <- list(r = c("w", "m"), w = "m", m = character())
  quote_str <- function(x) paste0("'", x, "'")
  pred <- function(l) {
    t <- sample(level_tiers[[l]], 1)
    op <- sample(c("==", "!=", "=~", "!~"), 1)
    arg <- if (op %in% c("==", "!=")) sample(vals[[t]], 1) else sample(regex, 1)
    sprintf("$%s %s %s", t, op, quote_str(arg))
  }
  ref <- function(l, depth) {
    nm <- sample(names_of[[l]], 1)
    if (runif(1) < 0.2) return(paste0("@", nm))
    sprintf("@%s{%s}", nm, cond(l, depth))
  }
  element <- function(j, depth) {
    u <- runif(1)
    if (u < 0.45) return(ref(j, depth + 2))
    if (u < 0.55) return(paste0("!", ref(j, depth + 2)))
    if (u < 0.65) return("ANY")
    if (u < 0.78) return("#")
    inner <- element(j, depth + 1)
    a <- sample(0:3, 1)
    b <- a + sample.int(4L - a, 1) - 1L  # never below a: such a repeat is refused
    switch(sample(4, 1), sprintf("%d %s", a, inner), sprintf("%d:%d %s", a, b, inner),
           sprintf("%d:* %s", a, inner), sprintf("* %s", inner))
  }
  leaf <- function(l, depth) {
    u <- runif(1)
    if (!length(finer[[l]]) || depth > 2 || u < 0.45) return(pred(l))
    j <- sample(finer[[l]], 1)
    if (u < 0.7) return(paste("CONTAINS", ref(j, depth + 1)))
    n <- sample(1:3, 1)
    elems <- vapply(seq_len(n), function(i) element(j, depth + 1), "")
    # a pattern of ANY and # alone is read on the next finer level
    if (!any(grepl("@", elems)) && j != finer[[l]][1]) elems <- c(elems, ref(finer[[l]][1], depth + 2))
    sprintf("CONTAINS [%s]", paste(elems, collapse = " "))
  }
  cond <- function(l, depth) {
    u <- runif(1)
    if (depth > 3 || u < 0.4) return(leaf(l, depth))
    if (u < 0.6) return(sprintf("NOT %s", leaf(l, depth)))
    sprintf("(%s %s %s)", cond(l, depth + 1), sample(c("AND", "OR"), 1), cond(l, depth + 1))
  }
  ref(sample(c("r", "w", "m"), 1), 0)
}

# The spans of a query's pattern found the literal way: for each hit and
# each start (a gap token), every end tried with the anchored matcher over
# just those tokens, the longest kept; the next start where that match
# ended.  The reference of the span search (_match_spans).
literal_spans <- function(x, query) {
  fn <- "literal_spans()"
  ctx <- corvane:::corpus_context(x, fn)
  q <- parse_query(query)
  root <- unclass(q$root)[1]
  v <- corvane:::eval_query(ctx, q, fn)
  k <- v$level
  units <- which(corvane:::valid_only(ctx, k, corvane:::materialize(ctx, k, v$values[[root]])))
  i <- corvane:::root_patterns(q, root)
  out <- matrix(integer(), 0, 3)
  if (length(i) != 1L) return(out)
  plan <- v$st$plans[[paste(i, k)]]
  if (is.null(plan)) return(out)
  pr <- corvane:::containment(ctx, k, plan$j)
  for (t in units) {
    tok <- plan$seqs$tokens[(plan$seqs$offsets[t] + 1L):plan$seqs$offsets[t + 1L]]
    n <- length(tok)
    s <- 0L
    while (s < n) {
      best <- -1L
      for (e in if (s + 2L <= n - 1L) seq(s + 2L, n - 1L, by = 2L) else integer()) {
        piece <- tok[(s + 1L):(e + 1L)]
        if (.Call(corvane:::C__match_runs, piece, c(0L, length(piece)), plan$nfa$states, plan$nfa$start,
                  plan$nfa$final, plan$sets, TRUE, TRUE)) best <- e
      }
      if (best < 0L) {
        s <- s + 2L
        next
      }
      out <- rbind(out, c(if (k == 1L) t else corvane:::unit_records(ctx, k)[t], pr$u[pr$off[t] + s %/% 2L + 1L], pr$u[pr$off[t] + best %/% 2L]))
      s <- best
    }
  }
  unname(out)
}
