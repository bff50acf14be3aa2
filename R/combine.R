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
  x <- check_corpus(x, fn, "x")
  y <- check_corpus(y, fn, "y")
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
                               plan$format, unlist(lapply(list(x, y), log_texts)), plan$header),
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
  rt <- bind_records(parts)
  # the records' bytes: the parts' sources one after the other, the byte
  # ranges shifted by the sources before
  sources <- lapply(parts, attr, "source.bytes")
  source <- NULL
  same <- length(sources) && all(vapply(sources, identical, NA, sources[[1]]))
  if (same && is.raw(sources[[1]])) {
    # records of one corpus joined again: one source
    source <- sources[[1]]
  } else if (all(vapply(sources, is.raw, NA))) {
    shift <- rep.int(cumsum(c(0, as.numeric(lengths(sources))))[seq_along(parts)], vapply(parts, n_records, 0L))
    if (sum(as.numeric(lengths(sources))) < .Machine$integer.max) {
      source <- unlist(sources, use.names = FALSE)
      rt$from <- as.integer(rt$from + shift)
      rt$to <- as.integer(rt$to + shift)
    }
  }
  if (is.null(source)) rt$from <- rt$to <- rt$own <- rep(NA_integer_, nrow(rt))
  # tables of the whole corpus that point at records or are pointed at by
  # them: the media referred to (the records' column `media` names a row)
  # and points in time (each names its record)
  R_p <- vapply(parts, n_records, 0L)
  rec_before <- cumsum(c(0L, R_p))[seq_along(parts)]
  tables <- list()
  meds <- lapply(parts, attr, "media")
  if (!all(vapply(meds, is.null, NA))) {
    rows <- vapply(meds, function(m) if (is.null(m)) 0L else nrow(m), 0L)
    tables$media <- bind_frames(meds, rows)
    if (!is.null(rt$media)) rt$media <- as.integer(rt$media + rep.int(cumsum(c(0L, rows))[seq_along(parts)], R_p))
  }
  pts <- lapply(parts, attr, "points")
  if (!all(vapply(pts, is.null, NA))) {
    rows <- vapply(pts, function(m) if (is.null(m)) 0L else nrow(m), 0L)
    shifted <- Map(function(m, b) { if (!is.null(m)) m$record <- as.integer(m$record + b); m }, pts, rec_before)
    tables$points <- bind_frames(shifted, rows)
  }
  # the unit columns, where any part has them
  ucs <- lapply(parts, attr, "unit.columns")
  uc <- NULL
  for (m in unique(unlist(lapply(ucs, names)))) {
    k <- match(m, cols)
    if (is.na(k)) next
    pieces <- Map(function(u, t) if (is.null(u[[m]])) NULL else u[[m]], ucs, tl)
    sizes <- vapply(tl, function(t) length(t[[m]]), 0L)
    uc[[m]] <- bind_frames(pieces, sizes)
  }
  list(tiers = tiers, cols = cols, counts = counts, offsets = offsets, tier_lists = tl, toks = toks,
       format = fmt, records = rt, header = joined("source.header"),
       header_bytes = if (all(vapply(parts, function(p) is.raw(attr(p, "source.header.bytes")), NA))) joined("source.header.bytes"),
       source = source, unit_columns = uc, attributes = c(joined_attributes(parts), tables))
}

# The record tables of `parts` one after the other: a column only some
# parts have is NA for the others' records; factors keep every level.
# Parts that keep their file's bytes give their edits as they stand.
bind_records <- function(parts) {
  rts <- lapply(parts, function(p) {
    rt <- corpus_records(p)
    if (!is.null(attr(p, "source.bytes"))) rt$edited <- edited_records(p)
    rt
  })
  bind_frames(rts, vapply(rts, nrow, 0L))
}

# Data frames (or NULL, for `sizes` rows of NA) one after the other.
bind_frames <- function(frames, sizes) {
  cols <- unique(unlist(lapply(frames, names)))
  out <- lapply(cols, function(k) {
    vals <- lapply(frames, function(f) f[[k]])
    proto <- vals[[which(!vapply(vals, is.null, NA))[1]]]
    filled <- Map(function(v, n) if (is.null(v)) rep(proto[NA_integer_], n) else v, vals, sizes)
    if (is.factor(proto)) {
      lv <- unique(unlist(lapply(filled, levels), use.names = FALSE))
      return(factor(unlist(lapply(filled, as.character), use.names = FALSE), levels = lv))
    }
    if (is.list(proto)) return(do.call(c, unname(filled)))
    unlist(filled, use.names = FALSE)
  })
  names(out) <- cols
  as_table(out, sum(sizes))
}

# Attributes of the corpora that go with the whole: a tier's ids in the
# file, its languages, the media referred to, points of time, the counts of
# annotations in the files and read.  The first corpus's win where they
# differ (tier ids and languages), tables are joined (media: the records'
# media rows shifted), counts summed (where every corpus has them).
joined_attributes <- function(parts) {
  out <- list()
  for (a in c("tier.ids", "tier.languages")) {
    vals <- lapply(parts, attr, a)
    vals <- vals[!vapply(vals, is.null, NA)]
    if (length(vals)) {
      v <- do.call(c, unname(vals))
      out[[a]] <- v[!duplicated(names(v))]
    }
  }
  # the annotations of the files read and those read, summed where every
  # corpus counts them
  counts <- lapply(parts, attr, "annotations")
  if (all(vapply(counts, is.numeric, NA))) out$annotations <- Reduce(`+`, counts)
  out
}

add_record_attributes <- function(x, plan) {
  attr(x, "parse.log") <- NULL
  attr(x, "records") <- plan$records
  if (!is.null(plan$unit_columns)) attr(x, "unit.columns") <- plan$unit_columns
  for (a in names(plan$attributes)) attr(x, a) <- plan$attributes[[a]]
  # the sources' and the headers' bytes, where every corpus has them
  if (!is.null(plan$source)) attr(x, "source.bytes") <- plan$source
  if (!is.null(plan$header_bytes) && !is.null(attr(x, "source.bytes"))) attr(x, "source.header.bytes") <- plan$header_bytes
  attr(x, "pristine") <- list(tiers = corpus_tiers(x), tok = corpus_tok(x))
  settle_edits(x, plan$records$edited)
}

# All parts joined in one step, the entries and values that joining them two
# at a time would give.
combine_corpora <- function(parts, fn, what = vapply(seq_along(parts), corpus_ordinal, "")) {
  if (length(parts) == 1L) return(parts[[1]])
  plan <- combine_plan(parts, fn, what)
  P <- seq_along(parts)
  # each tier joined in the token store: the parts' codes, their
  # dictionaries merged (R/corpus.R)
  tiers <- lapply(seq_along(plan$tiers), function(i) {
    name <- plan$tiers[i]
    tier_concat(lapply(P, function(p) plan$tier_lists[[p]][[name]]), plan$counts[, i])
  })
  names(tiers) <- plan$tiers
  tok <- lapply(seq_along(plan$cols), function(j) {
    unlist(lapply(P, function(p) plan$toks[[p]][[j]] + plan$offsets[p, j]), use.names = FALSE)
  })
  names(tok) <- plan$cols
  out <- structure(list(tiers = tiers, tok.table = tok), format.descriptor = plan$format,
                   source.header = plan$header, class = "language.corpus")
  add_record_attributes(out, plan)
}

# The first corpus's format, extended by the tiers only the second one has.
merge_formats <- function(fx, fy) {
  if (!inherits(fx, "toolbox_format") || !inherits(fy, "toolbox_format")) return(fx)
  more <- setdiff(names(fy$roles), names(fx$roles))
  if (length(more)) fx$roles <- c(fx$roles, fy$roles[more])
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
  for (i in seq_along(parts)) parts[[i]] <- check_corpus(parts[[i]], "c()", what[i])
  combine_corpora(parts, "c()", what)
}

corpus_ordinal <- function(i) {
  words <- c("first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth")
  if (i <= length(words)) sprintf("the %s corpus", words[i]) else sprintf("corpus %d", i)
}
