# Combining corpora: c() and combine_corpus() join records, tiers, token
# tables and every per-record fact, through the native combination of two
# corpora or one pass over many.
# Covered by tests/testthat/test-corpus.R.

#' Combine corpora
#'
#' Joins corpora read by [read_toolbox()]: the records of `y` follow those
#' of `x`, with their record numbers and token positions shifted so that
#' they stay valid, and the parse logs, texts and source headers joined.
#' Tiers that only one corpus has are filled with `NA` for the other's
#' entries. The corpora must have the same interlinear levels (the same
#' master tiers). `c()` joins any number of corpora in one step: the result
#' is the one that joining them two at a time in order would give.
#'
#' @param x,y Corpora from [read_toolbox()].
#' @param ... Corpora, combined in order.
#' @return A `language.corpus`.
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' fmt <- toolbox_format(types = c(mb = "force"))
#' one <- read_toolbox(path, fmt)
#' two <- c(one, one)
#' summary(two)
#' @export
combine_corpus <- function(x, y) {
  fn <- "combine_corpus()"
  if (missing(x) || missing(y)) stop_user(fn, "give the two corpora to join, 'x' and 'y'", class = "corvane_error_argument")
  check_corpus(x, fn, "x")
  check_corpus(y, fn, "y")
  plan <- combine_plan(list(x, y), fn, c("'x'", "'y'"))
  tx <- corpus_tiers(x)
  ty <- corpus_tiers(y)
  # names are looked up as the very same strings: give both corpora's lists
  # the UTF-8 names used in the call
  names(tx) <- as_utf8(names(tx))
  names(ty) <- as_utf8(names(ty))
  kx <- corpus_tok(x)
  ky <- corpus_tok(y)
  names(kx) <- names(ky) <- plan$cols
  out <- call_native(fn, .Call(C__fast_combine_corpus, list(tiers = tx, tok.table = kx), list(tiers = ty, tok.table = ky),
                               plan$tiers, plan$cols, plan$offsets[2, ], plan$counts[1, ], NULL, plan$counts[2, ],
                               plan$format, plan$log, plan$header),
                     c(a = "'x'", b = "'y'"))
  add_record_attributes(out, plan)
}

# What joining `parts` in order takes: the tiers and columns of the result,
# how many entries each part gives each tier (a row per part), the offset of
# each part's token-table values (a row per part), and the joined
# attributes.  `what` names the parts in messages as the user knows them.
combine_plan <- function(parts, fn, what = vapply(seq_along(parts), corpus_ordinal, "")) {
  toks <- lapply(parts, corpus_tok)
  cols <- as_utf8(names(toks[[1]]))
  for (p in seq_along(parts)[-1]) {
    if (!identical(cols, as_utf8(names(toks[[p]])))) {
      stop_user(fn, sprintf("%s and %s have different interlinear levels (token table columns %s and %s); only corpora with the same master tiers can be combined",
                            what[1], what[p], quote_list(names(toks[[1]])), quote_list(names(toks[[p]]))),
                class = "corvane_error_combine")
    }
  }
  for (p in seq_along(parts)) {
    if (!all(vapply(toks[[p]], is.integer, NA))) {
      stop_user(fn, sprintf("the token table of %s must hold integer columns", what[p]), class = "corvane_error_combine")
    }
  }
  tl <- lapply(parts, function(p) {
    t <- corpus_tiers(p)
    names(t) <- as_utf8(names(t))
    t
  })
  fmts <- lapply(parts, attr, "format.descriptor")
  fmt <- Reduce(merge_formats, fmts)
  tiers <- unique(as_utf8(unlist(lapply(tl, names), use.names = FALSE)))
  L <- length(cols)
  lv <- if (is.list(fmt) && !is.null(fmt$markers)) fmt$levels[match(tiers, as_utf8(fmt$markers))] else rep(NA_integer_, length(tiers))
  # a part without a tier gives NA entries: one per record, or one per
  # token of the tier's level
  counts <- t(vapply(tl, function(t) {
    have <- lengths(t[tiers])
    missing <- !tiers %in% names(t)
    R <- length(t[[1]])
    fill <- ifelse(is.na(lv) | lv < 2L, R, ifelse(lv > L, 0L, lengths(t[cols[pmin(pmax(lv, 2L), max(L, 2L))]])))
    as.integer(ifelse(missing, fill, have))
  }, integer(length(tiers))))
  dim(counts) <- c(length(parts), length(tiers))
  # record numbers shift by the records before, positions by the tokens of
  # the column's tier before
  per_col <- vapply(cols, function(c) counts[, if (c == "record") 1L else match(c, tiers)], integer(length(parts)))
  dim(per_col) <- c(length(parts), L)
  if (any(colSums(per_col) > .Machine$integer.max)) {
    stop_user(fn, "the corpora together hold more records or tokens than an integer can number", class = "corvane_error_combine")
  }
  before <- rbind(0L, per_col[-length(parts), , drop = FALSE])
  offsets <- matrix(apply(before, 2L, cumsum), nrow = length(parts))
  storage.mode(offsets) <- "integer"
  joined <- function(a) do.call(c, unname(lapply(parts, attr, a)))
  extra <- setdiff(record_attributes, "parse.log")
  per_record <- lapply(extra, function(a) {
    vals <- if (a == "record.edited") lapply(parts, function(p) if (!is.null(attr(p, "source.bytes"))) edited_records(p)) else
      lapply(parts, attr, a)
    if (all(vapply(vals, is.null, NA))) return(NULL)
    proto <- vals[[which(!vapply(vals, is.null, NA))[1]]]
    do.call(c, unname(Map(function(v, p) if (is.null(v)) rep(proto[NA_integer_], n_records(p)) else v, vals, parts)))
  })
  names(per_record) <- extra
  # the records' bytes: the parts' sources one after the other, the byte
  # ranges shifted by the sources before
  sources <- lapply(parts, attr, "source.bytes")
  source <- NULL
  same <- length(sources) && all(vapply(sources, identical, NA, sources[[1]]))
  if (same && is.raw(sources[[1]]) && !is.null(per_record$record.from)) {
    # records of one corpus joined again: one source
    source <- sources[[1]]
  } else if (all(vapply(sources, is.raw, NA)) && !is.null(per_record$record.from)) {
    shift <- rep.int(cumsum(c(0, as.numeric(lengths(sources))))[seq_along(parts)], vapply(parts, n_records, 0L))
    if (sum(as.numeric(lengths(sources))) < .Machine$integer.max) {
      source <- unlist(sources, use.names = FALSE)
      per_record$record.from <- as.integer(per_record$record.from + shift)
      per_record$record.to <- as.integer(per_record$record.to + shift)
    }
  }
  if (is.null(source)) per_record[c("record.from", "record.to", "record.own")] <- list(NULL)
  # which word tokens are punctuation, where any part says so
  puncts <- lapply(parts, attr, "punctuation")
  punct <- NULL
  if (L >= 2L && !all(vapply(puncts, is.null, NA))) {
    punct <- unlist(Map(function(v, t) if (is.null(v)) rep(NA, length(t[[cols[2]]])) else v, puncts, tl), use.names = FALSE)
  }
  list(tiers = tiers, cols = cols, counts = counts, offsets = offsets, tier_lists = tl, toks = toks,
       format = fmt, log = joined("parse.log"), header = joined("source.header"), per_record = per_record,
       header_bytes = if (all(vapply(parts, function(p) is.raw(attr(p, "source.header.bytes")), NA))) joined("source.header.bytes"),
       source = source, punct = punct)
}

add_record_attributes <- function(x, plan) {
  for (a in names(plan$per_record)) attr(x, a) <- plan$per_record[[a]]
  if (!is.null(plan$punct)) attr(x, "punctuation") <- plan$punct
  # the sources' and the headers' bytes, where every corpus has them
  if (!is.null(plan$source)) attr(x, "source.bytes") <- plan$source
  if (!is.null(plan$header_bytes) && !is.null(attr(x, "source.bytes"))) attr(x, "source.header.bytes") <- plan$header_bytes
  settle_edits(x, attr(x, "record.edited"))
}

# All parts joined in one step, the entries and values that joining them two
# at a time would give.
combine_corpora <- function(parts, fn, what = vapply(seq_along(parts), corpus_ordinal, "")) {
  if (length(parts) == 1L) return(parts[[1]])
  plan <- combine_plan(parts, fn, what)
  P <- seq_along(parts)
  tiers <- lapply(seq_along(plan$tiers), function(i) {
    name <- plan$tiers[i]
    unlist(lapply(P, function(p) {
      v <- plan$tier_lists[[p]][[name]]
      n <- plan$counts[p, i]
      if (is.null(v)) rep(NA_character_, n) else v[seq_len(n)]
    }), use.names = FALSE)
  })
  names(tiers) <- plan$tiers
  tok <- lapply(seq_along(plan$cols), function(j) {
    unlist(lapply(P, function(p) plan$toks[[p]][[j]] + plan$offsets[p, j]), use.names = FALSE)
  })
  names(tok) <- plan$cols
  out <- structure(list(tiers = tiers, tok.table = tok), format.descriptor = plan$format, parse.log = plan$log,
                   source.header = plan$header, class = "language.corpus")
  add_record_attributes(out, plan)
}

# The first corpus's format, extended by the tiers only the second one has.
merge_formats <- function(fx, fy) {
  if (!inherits(fx, "toolbox_format") || !inherits(fy, "toolbox_format")) return(fx)
  extra <- which(!fy$markers %in% fx$markers)
  if (!length(extra)) return(fx)
  fx$markers <- c(fx$markers, fy$markers[extra])
  fx$levels <- c(fx$levels, fy$levels[extra])
  fx$types <- c(fx$types, fy$types[extra])
  fx$joiners <- c(fx$joiners, fy$joiners[extra])
  fx
}

#' @rdname combine_corpus
#' @export
c.language.corpus <- function(...) {
  parts <- list(...)
  what <- vapply(seq_along(parts), corpus_ordinal, "")
  # a named argument (recursive = TRUE, say) is named in messages as given
  nm <- names(parts)
  if (!is.null(nm)) what[nzchar(nm)] <- sprintf("argument '%s'", nm[nzchar(nm)])
  for (i in seq_along(parts)) check_corpus(parts[[i]], "c()", what[i])
  combine_corpora(parts, "c()", what)
}

corpus_ordinal <- function(i) {
  words <- c("first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth")
  if (i <= length(words)) sprintf("the %s corpus", words[i]) else sprintf("corpus %d", i)
}
