# The one answer to "is this corpus sound?": every exported function that
# takes a corpus calls check_corpus() first, and a corpus whose parts were
# changed by hand is an error (class "corvane_error_corpus") that names the
# part, never a wrong answer.  The functions after it (the layout of
# records, the search tables, the writers) rely on what it checked.
# Covered by tests/testthat/test-check.R.

# Checked part by part: the list and its attributes, then the token table's
# layout (rows record by record, the positions of every level record by
# record, a unit inside one unit of every coarser level) and the tier
# lengths.  The layout, the costly part, is checked once per token table:
# a corpus whose token table is the one it was made with (its "pristine"
# reference, set only by the functions that build corpora) and whose master
# tiers have the lengths they had then skips it.
#
# Returns the corpus to go on with: the one given, or, for a corpus saved by
# an earlier version of the package, the same corpus in today's shape.
check_corpus <- function(x, fn, what) {
  # a corpus passes once: the very same object is not looked at again
  if (!is.null(kept_corpus(x))) return(invisible(x))
  if (inherits(x, "language.corpus") && is.null(attr(x, "records", exact = TRUE))) {
    up <- tryCatch(upgrade_corpus(x), error = function(e) NULL)
    if (is.null(up)) {
      stop_user(fn, sprintf("%s has no record table: it was made by hand or saved by an earlier version of corvane that this one cannot read; read its file again (read_toolbox(), read_eaf() ...)",
                            arg_label(what)), class = "corvane_error_corpus")
    }
    x <- up
  }
  check_corpus_parts(x, fn, what)
  keep_corpus(x)
  invisible(x)
}

check_corpus_parts <- function(x, fn, what) {
  if (!inherits(x, "language.corpus") || !is.list(x) || length(unclass(x)) < 2L ||
      !is.list(.subset2(x, 1L)) || !is.list(.subset2(x, 2L))) {
    stop_user(fn, sprintf("%s must be a corpus from read_toolbox()", arg_label(what)), class = "corvane_error_corpus")
  }
  bad <- function(...) {
    stop_user(fn, sprintf("%s was changed by hand and cannot be used: ", arg_label(what)), ...,
              class = "corvane_error_corpus")
  }
  tiers <- .subset2(x, 1L)
  tok <- .subset2(x, 2L)
  markers <- names(tiers)
  if (!length(tiers)) bad("its tiers (element 1) are empty")
  if (is.null(markers) || anyNA(markers) || !all(nzchar(markers)) || anyDuplicated(markers)) {
    bad("its tiers (element 1) must be named by their markers, each once")
  }
  chr <- vapply(tiers, is.character, NA)
  if (!all(chr)) {
    bad(sprintf("tier '%s' must be a character vector, not %s", markers[!chr][1], class(tiers[[which(!chr)[1]]])[1]))
  }
  cols <- names(tok)
  if (!length(tok) || is.null(cols) || !identical(cols[1], "record")) {
    bad("its token table (element 2) must begin with the column 'record'")
  }
  stray <- setdiff(cols[-1], markers)
  if (length(stray)) bad(sprintf("column '%s' of its token table names no tier", stray[1]))
  R <- length(tiers[[1]])
  attribute <- function(a) {
    v <- attr(x, a, exact = TRUE)
    if (is.null(v)) bad(sprintf("its attribute \"%s\" is missing", a))
    v
  }
  rt <- attribute("records")
  if (!is.data.frame(rt) || nrow(rt) != R) {
    bad(sprintf("its attribute \"records\" must be a data frame with one row per record (%d), not %s of %d rows",
                R, class(rt)[1], if (is.data.frame(rt)) nrow(rt) else length(rt)))
  }
  miss <- setdiff(record_core, names(rt))
  if (length(miss)) bad(sprintf("its record table has no column '%s'", miss[1]))
  if (!is.factor(rt$status) || !identical(levels(rt$status), status_levels)) {
    bad("its record table's column 'status' must be a factor of the statuses \"ok\", \"not glossed\" and \"failure\"")
  }
  if (!is.factor(rt$alignment) || !is.factor(rt$file)) bad("its record table's columns 'alignment' and 'file' must be factors")
  ints <- c("line", "skip_invisibles", "use_bytes", "from", "to", "own")
  not_int <- ints[!vapply(rt[ints], is.integer, NA)]
  if (length(not_int)) bad(sprintf("its record table's column '%s' must hold integers", not_int[1]))
  if (!is.logical(rt$edited) || !is.list(rt$source)) bad("its record table's column 'edited' must be logical and 'source' a list")
  fmt <- attribute("format.descriptor")
  if (!is.list(fmt) || length(fmt) < 5L || !is.character(fmt[[1]])) {
    bad("its attribute \"format.descriptor\" must be a format from toolbox_format()")
  }
  fmt <- tryCatch(check_format(fmt, fn), corvane_error = function(e) {
    bad(sprintf("its attribute \"format.descriptor\" is not a valid format (%s)", sub("^[^:]*: ", "", conditionMessage(e))))
  })
  out <- setdiff(as_utf8(markers), fmt$markers)
  if (length(out)) bad(sprintf("tier '%s' is not in its attribute \"format.descriptor\"", out[1]))
  if (!identical(as_utf8(markers[1]), fmt$markers[1])) bad("its first tier must be the record marker's")
  want <- c("record", master_markers(fmt))
  if (!identical(as_utf8(cols), want)) {
    bad(sprintf("its token table's columns must be %s, as its format's levels say", quote_list(want)))
  }
  if (!is.character(attribute("source.header"))) bad("its attribute \"source.header\" must be a character vector")
  uc <- attr(x, "unit.columns", exact = TRUE)
  if (!is.null(uc)) {
    if (!is.list(uc) || is.null(names(uc)) || !all(names(uc) %in% cols[-1])) {
      bad("its attribute \"unit.columns\" must be a list named by columns of its token table")
    }
    for (m in names(uc)) {
      if (!is.data.frame(uc[[m]]) || nrow(uc[[m]]) != length(tiers[[m]])) {
        bad(sprintf("its unit columns of '%s' must be a data frame with one row per token of '%s' (%d)", m, m, length(tiers[[m]])))
      }
    }
  }
  if (is.data.frame(tok)) bad("its token table (element 2) must be a list of integer columns, not a data frame")
  if (!all(vapply(tok, is.integer, NA))) bad("its token table must hold integer columns")
  if (length(unique(lengths(tok))) > 1L) bad("its token table's columns differ in length")
  lv <- tier_levels(x, fn)
  L <- length(tok)
  size <- lengths(tiers[cols[-1]])
  p <- attr(x, "pristine", exact = TRUE)
  settled <- is.list(p) && identical(tok, p$tok) && is.list(p$tiers) && identical(size, lengths(p$tiers[cols[-1]]))
  if (!settled) check_layout(tok, tiers, R, bad)
  for (t in seq_along(tiers)) {
    want <- if (lv[t] < 2L) R else if (lv[t] <= L) length(tiers[[cols[lv[t]]]]) else length(tiers[[t]])
    if (length(tiers[[t]]) != want) bad(sprintf("tier '%s' has %d entries where %d are expected", markers[t], length(tiers[[t]]), want))
  }
  invisible(x)
}

# The token table's layout: the record column numbers records in ascending
# order; each level's column points into its master tier, its positions
# ascend and lie record by record, each record's one run, the runs covering
# the tier; rows that repeat a unit repeat the units that hold it.
check_layout <- function(tok, tiers, R, bad) {
  cols <- names(tok)
  rec <- tok[[1]]
  if (anyNA(rec) || (length(rec) && (rec[1] < 1L || rec[length(rec)] > R)) || is.unsorted(rec)) {
    bad(sprintf("its token table's record column must number records 1 to %d in ascending order", R))
  }
  n <- length(rec)
  for (k in seq_along(tok)[-1]) {
    v <- tok[[k]]
    size <- length(tiers[[cols[k]]])
    has <- which(!is.na(v))
    pos <- v[has]
    if (length(pos)) {
      lo <- min(pos)
      hi <- max(pos)
      if (lo < 1L || hi > size) {
        bad(sprintf("tier '%s' has %d entries, but column '%s' of its token table points at entry %d",
                    cols[k], size, cols[k], if (lo < 1L) lo else hi))
      }
    }
    if (is.unsorted(pos)) bad(sprintf("the positions in column '%s' of its token table must ascend", cols[k]))
    # each record's positions one run, the runs one after the other over
    # the whole tier
    g <- rec[has]
    change <- g[-1L] != g[-length(g)]
    first <- pos[c(length(g) > 0L, change)]
    last <- pos[c(change, length(g) > 0L)]
    if (!identical(first, c(1L, last[-length(last)] + 1L)[seq_along(first)]) ||
        (if (length(last)) last[length(last)] else 0L) != size) {
      bad(sprintf("the tokens of column '%s' of its token table must lie record by record, each position in one record", cols[k]))
    }
    # a unit lies in one unit of every coarser level
    if (n > 1L && k > 2L) {
      same <- which(!is.na(v[-1]) & v[-1] == v[-n])
      for (c in seq_len(k - 1L)[-1]) {
        a <- tok[[c]]
        if (!identical(a[same], a[same + 1L])) {
          bad(sprintf("a unit of '%s' lies in two units of '%s' in its token table", cols[k], cols[c]))
        }
      }
    }
  }
}
