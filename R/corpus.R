# The "language.corpus" class: a collection of records that can be counted,
# selected, combined and turned into tables.  A corpus holds the tier texts,
# the token table and one record table (attribute "records": a data frame
# with a row per record, holding where it comes from, how it was aligned,
# where its bytes lie and what readers know of it, such as its times); facts
# of single units (a word's times, whether it is punctuation) lie in the
# unit columns (attribute "unit.columns": per interlinear level, a data
# frame with a row per position of its master tier).  Covered by
# tests/testthat/test-corpus.R.

# ---- the record table ---------------------------------------------------------

# A record's status, and how a record that is ok was aligned: by columns
# ("exact"), recovered by the spans of its master tokens, or by the tool
# that wrote the file.
status_levels <- c("ok", "not glossed", "failure")
alignment_levels <- c("exact", "spans", "flex", "elan", "cldf", "textgrid", "exb")

# The columns every record table has, in this order: `file` (a factor of
# the paths read), `line` (where the record starts), `status`, `alignment`
# (factors of the levels above), `skip_invisibles` and `use_bytes` (the way
# columns were measured, 0 or 1; NA where none was), `message` (the
# importer's text for a record that did not settle), `text` (the text the
# record belongs to), `from`, `to`, `own` (where its bytes lie in the
# corpus's source bytes and how many are its own), `edited`,
# `spans_refused` (why span alignment left a failed record alone) and
# `source` (a list: the lines of a record that did not settle, as read).
# Readers add columns of their own after these (`start`, `end`, `speaker`,
# `tier`, `participant`, `language`, `text_id`, `media` ...): parse_log()
# and the record-level table show every column that is not one of the
# internal ones.
record_core <- c("file", "line", "status", "alignment", "skip_invisibles", "use_bytes", "message", "text",
                 "from", "to", "own", "edited", "spans_refused", "source")
record_internal <- c("from", "to", "own", "edited", "spans_refused", "source")

# Records other formats' readers settle, aligned by the tool that wrote the
# file, as summary() counts them, and their log texts.
native_sources <- c(flex = "aligned in FLEx", elan = "aligned in ELAN", cldf = "read from CLDF",
                    textgrid = "read from TextGrid", exb = "read from EXMARaLDA")
native_log_texts <- stats::setNames(sprintf("ok(%s)", names(native_sources)), names(native_sources))

# A record table of `n` records; every argument is recycled to `n`.
# `...` are further columns (reader's record facts).
new_records <- function(n, file = NA_character_, line = NA_integer_, status = "ok", alignment = NA_character_,
                        skip_invisibles = NA_integer_, use_bytes = NA_integer_, message = NA_character_,
                        text = NA_character_, from = NA_integer_, to = NA_integer_, own = NA_integer_,
                        edited = FALSE, spans_refused = NA_character_, source = NULL, ...) {
  n <- as.integer(n)
  # a value per record, recycled; none gives NA of the value's type
  fill <- function(v, what = NA) {
    if (length(v) == n) return(unname(v))
    rep_len(if (length(v)) unname(v) else v[NA_integer_], n)
  }
  file <- if (is.factor(file)) fill(file) else {
    f <- fill(as.character(file), NA_character_)
    factor(f, levels = unique(f[!is.na(f)]))
  }
  cols <- list(file = file, line = fill(as.integer(line)),
               status = factor(fill(as.character(status)), levels = status_levels),
               alignment = factor(fill(as.character(alignment)), levels = alignment_levels),
               skip_invisibles = fill(as.integer(skip_invisibles)), use_bytes = fill(as.integer(use_bytes)),
               message = fill(as.character(message)), text = fill(as.character(text)),
               from = fill(as.integer(from)), to = fill(as.integer(to)), own = fill(as.integer(own)),
               edited = fill(as.logical(edited)), spans_refused = fill(as.character(spans_refused)),
               source = if (is.list(source) && length(source) == n) unname(source) else vector("list", n))
  more <- list(...)
  for (k in names(more)) if (!is.null(more[[k]])) cols[[k]] <- fill(more[[k]])
  as_table(cols, n)
}

# The token table of nested units, record column first (unnamed beyond
# it): `parents[[k]]` (k from 2) holds the unit of level k - 1 (the record
# for k = 2) of each unit of level k, units ordered by it.  Each unit has a
# row per child, or one row without children; a record without units keeps
# no row.
nested_tok <- function(R, parents) {
  tok <- list(record = seq_len(R))
  last <- seq_len(R)
  for (k in seq_along(parents)[-1]) {
    pu <- parents[[k]]
    nprev <- if (k == 2L) R else length(parents[[k - 1L]])
    nchild <- tabulate(pu, nprev)
    has <- !is.na(last)
    kids <- ifelse(has, nchild[ifelse(has, last, 1L)], 0L)
    rows <- if (k == 2L) kids else ifelse(has, pmax(kids, 1L), 1L)
    tok <- lapply(tok, rep, rows)
    col <- rep(NA_integer_, sum(rows))
    col[rep(kids > 0L, rows)] <- seq_along(pu)
    tok[[k]] <- col
    last <- col
  }
  lapply(tok, as.integer)
}

# A corpus from its parts.  `records` is a record table (new_records());
# `bytes` the file's bytes, kept for writing back; `header` the lines before
# the first record and `header_bytes` their bytes; `unit_columns` the unit
# columns; `...` further attributes of the corpus (tier.ids, media ...).
new_corpus <- function(tiers, tok, format, records, header = character(), bytes = NULL, header_bytes = NULL,
                       unit_columns = NULL, ...) {
  out <- structure(list(tiers = tiers, tok.table = tok), format.descriptor = format, records = records,
                   source.header = header, class = "language.corpus")
  if (!is.null(bytes)) attr(out, "source.bytes") <- bytes
  if (!is.null(header_bytes)) attr(out, "source.header.bytes") <- header_bytes
  if (length(unit_columns)) attr(out, "unit.columns") <- unit_columns
  more <- list(...)
  for (a in names(more)) if (!is.null(more[[a]])) attr(out, a) <- more[[a]]
  attr(out, "corpus.key") <- corpus_key()
  attr(out, "pristine") <- list(tiers = tiers, tok = tok)
  out
}

corpus_records <- function(x) attr(x, "records", exact = TRUE)

# The reader's record columns of a record table: every column that is not
# one of the core ones.
record_extra <- function(rt) setdiff(names(rt), record_core)

# The log text of every record, as the importer writes it ("ok(settings:
# skip_invisibles=0, use_bytes=0)", " not glossed!\n",
# "failure(settings: ...)\n<message>", "ok(elan)" ...), named by the file
# and line where the record starts ("file:line").  What the native
# combination of corpora carries.
log_texts <- function(x) {
  rt <- corpus_records(x)
  n <- nrow(rt)
  status <- as.integer(rt$status)
  al <- as.character(rt$alignment)
  mode <- ifelse(al %in% "spans", "spans", "settings")
  settings <- sprintf("%s: skip_invisibles=%d, use_bytes=%d", mode, rt$skip_invisibles, rt$use_bytes)
  out <- rep(NA_character_, n)
  ok <- status %in% 1L
  native <- ok & !is.na(al) & !al %in% c("exact", "spans")
  out[ok & !native] <- sprintf("ok(%s)", settings[ok & !native])
  out[native] <- sprintf("ok(%s)", al[native])
  out[status %in% 2L] <- " not glossed!\n"
  fail <- status %in% 3L
  out[fail] <- sprintf("failure(settings: skip_invisibles=%d, use_bytes=%d)\n%s", rt$skip_invisibles[fail],
                       rt$use_bytes[fail], rt$message[fail])
  out[is.na(status)] <- rt$message[is.na(status)]
  file <- as.character(rt$file)
  names(out) <- sprintf("%s:%s", ifelse(is.na(file), "", file), ifelse(is.na(rt$line), "NA", rt$line))
  out
}

# A record table from the importer's log texts (named "file:line"), the
# other formats' readers' ones among them: what an import gives, and what a
# corpus saved by an earlier version of the package holds.
records_from_log <- function(log, ...) {
  where <- names(log)
  log <- as.character(log)
  status <- log_status(unname(log))
  flags <- log_flags(unname(log), status)
  message <- rep(NA_character_, length(log))
  fail <- which(status %in% "failure")
  # the text after the head "failure(settings: ...)\n"
  head_end <- regexpr(")\n", log[fail], fixed = TRUE, useBytes = TRUE)
  message[fail] <- substr(log[fail], head_end + 2L, .Machine$integer.max)
  message[is.na(status)] <- log[is.na(status)]
  ok <- status %in% "ok"
  alignment <- rep(NA_character_, length(log))
  alignment[ok] <- "exact"
  alignment[ok & startsWith(log, "ok(spans")] <- "spans"
  # the other formats' texts, "ok(elan)": looked for among the ok texts that
  # are not the importer's
  other <- which(status %in% "ok" & !log %in% ok_log_texts)
  native <- regmatches(log[other], regexec("^ok\\(([a-z]+)\\)$", log[other]))
  nat <- lengths(native) == 2L
  alignment[other[nat]] <- vapply(native[nat], `[`, "", 2L)
  file <- line <- NULL
  if (!is.null(where) && length(where) == length(log)) {
    colon <- regexpr(":[^:]*$", where)
    file <- rep(NA_character_, length(where))
    named <- which(colon > 1L)
    file[named] <- substr(where[named], 1L, colon[named] - 1L)
    line <- suppressWarnings(as.integer(substr(where, colon + 1L, nchar(where))))
    line[colon < 0L] <- NA_integer_
  }
  new_records(length(log), file = if (is.null(file)) NA_character_ else file, line = if (is.null(line)) NA_integer_ else line,
              status = status, alignment = alignment, skip_invisibles = as.integer(flags$skip),
              use_bytes = as.integer(flags$bytes), message = message, ...)
}

# A corpus saved by an earlier version of the package (per-record
# attributes and a parse log instead of a record table) in today's shape;
# NULL when it is not one.
upgrade_corpus <- function(x) {
  if (!is.null(corpus_records(x))) return(NULL)
  log <- attr(x, "parse.log", exact = TRUE)
  if (!is.character(log) || length(log) != n_records(x)) return(NULL)
  old <- function(a) attr(x, a, exact = TRUE)
  R <- length(log)
  per <- function(a) { v <- old(a); if (!is.null(v) && length(v) == R) v }
  extra <- list(start = per("record.start"), end = per("record.end"), speaker = per("record.speaker"),
                tier = per("record.tier"), participant = per("record.participant"), language = per("record.language"),
                text_id = per("record.text_id"))
  edited <- per("record.edited")
  edited <- if (is.logical(edited)) !is.na(edited) & edited else FALSE
  rt <- do.call(records_from_log, c(list(log, text = per("text"), from = per("record.from"), to = per("record.to"),
                                         own = per("record.own"), edited = edited,
                                         spans_refused = per("spans.refused"), source = per("record.source")),
                                    extra[!vapply(extra, is.null, NA)]))
  for (a in c("parse.log", "text", "record.source", "record.from", "record.to", "record.own", "record.edited",
              "spans.refused", "record.start", "record.end", "record.speaker", "record.tier", "record.participant",
              "record.language", "record.text_id")) attr(x, a) <- NULL
  attr(x, "records") <- rt
  punct <- old("punctuation")
  if (is.logical(punct) && length(corpus_tok(x)) >= 2L) {
    attr(x, "punctuation") <- NULL
    w <- names(corpus_tok(x))[2]
    attr(x, "unit.columns") <- stats::setNames(list(as_table(list(punct = punct), length(punct))), w)
  }
  x
}

corpus_tiers <- function(x) .subset2(x, 1L)

# ---- the token store ----------------------------------------------------------

# The tiers an import makes are the token store's character vectors
# (src/store/): each entry an integer code into a dictionary of the tier's
# distinct texts, kept as bytes, the entry's string made the first time
# anything asks for it.  They are character vectors in every way R can
# tell (identical(), subsetting, assignment, saveRDS(), which writes the
# strings), and subsets, copies and the tiers of x[i] and c() stay coded.
# Plain character vectors (a corpus saved by an earlier version, other
# readers' tiers) work everywhere too: what needs codes codes them.

# tier_codes(x, tier): the accessor for code that works on a tier's entries
# without their strings (the search, and the writers that stream a tier's
# bytes).  `tier` is a marker (or a position) of corpus `x`.  Returns a
# list of
#   codes    an integer vector, one code per entry of the tier (1-based
#            into the dictionary; NA for an entry that is NA); for a tier of
#            the store these are its own codes, not a copy;
#   values   the dictionary: the tier's distinct entries as a character
#            vector of the store, values[codes] being the tier; a string of
#            it is made only when asked for;
#   bytes    the entries' bytes one after the other (a raw vector),
#   offsets  where each begins: entry k is bytes[offsets[k] + 1 ..
#            offsets[k + 1]] (0-based offsets, length(values) + 1 of them),
#   marks    each entry's encoding as a raw vector: 0 native, 1 UTF-8,
#            2 Latin-1, 3 bytes, plus 0x80 for an ASCII entry.  Entries
#            read by the importer are UTF-8 (or native where a free text is
#            not valid UTF-8); a plain tier's entries keep their strings'
#            marks, and their bytes are those strings' bytes.
# A writer streams entry codes[i] as bytes[offsets[codes[i]] + 1 ..
# offsets[codes[i] + 1]] without making any string.  A plain tier is coded
# on each call (one pass over it): code that calls this often keeps the
# result.
tier_codes <- function(x, tier) {
  tiers <- corpus_tiers(x)
  v <- if (is.character(tier)) tiers[[as_utf8(tier)]] else tiers[[tier]]
  if (!is.character(v)) stop_user("tier_codes()", sprintf("the corpus has no tier %s", format(tier)), class = "corvane_error_tier")
  .Call(C__store_codes, v)
}

# Entries of a tier set: v[pos] <- value, the store's vector kept coded
# (its dictionary grown by the values it did not hold).
tier_assign <- function(v, pos, value) .Call(C__store_assign, v, as.integer(pos), as.character(value))

# The first counts[p] entries of each of `parts` (tier vectors, NULL for a
# part without the tier: NA entries) one after the other, coded.
tier_concat <- function(parts, counts) .Call(C__store_concat, parts, as.integer(counts))

# Whether a tier has an entry that is not NA, without making its strings.
tier_filled <- function(v) length(v) > 0L && .Call(C__store_any, v)
corpus_tok <- function(x) .subset2(x, 2L)
n_records <- function(x) length(.subset2(corpus_tiers(x), 1L))

# Where every record's rows and tokens lie, in a corpus check_corpus() has
# passed.  Rows of the token table come record by record; the tokens of a
# level come record by record in its master column, so a record's tokens on
# a level are one run of positions.  Returns the first row and row count of
# each record and, for each interlinear level (by token-table column), the
# first position and token count of each record, and the level of every
# tier.
corpus_layout <- function(x, fn) {
  tok <- corpus_tok(x)
  R <- n_records(x)
  rec <- tok[[1]]
  rows <- tabulate(rec, R)
  first <- cumsum(c(1L, rows))[seq_len(R)]
  L <- length(tok)
  lo <- n <- vector("list", L)
  for (k in seq_len(L)[-1]) {
    v <- tok[[k]]
    has <- which(!is.na(v))
    runs <- position_runs(v[has], rec[has], R)
    lo[[k]] <- runs$start
    n[[k]] <- runs$count
  }
  list(R = R, rows = rows, first = first, lo = lo, n = n, levels = tier_levels(x, fn))
}

# The same for the records `sel` alone, found by binary search in the
# record column: what print() needs to show a few records of a large
# corpus without going through all of them.
few_layout <- function(x, sel, fn) {
  tok <- corpus_tok(x)
  rec <- tok[[1]]
  # worked out for the records in ascending order, then put in the order asked
  u <- sort(unique(sel))
  back <- match(sel, u)
  first <- count_at_most(rec, u - 1L) + 1L
  rows_n <- count_at_most(rec, u) - first + 1L
  rows <- sequence(rows_n, from = first)
  grp <- rep.int(seq_along(u), rows_n)
  L <- length(tok)
  lo <- n <- vector("list", L)
  for (k in seq_len(L)[-1]) {
    v <- tok[[k]][rows]
    has <- which(!is.na(v))
    runs <- position_runs(v[has], grp[has], length(u))
    lo[[k]] <- runs$start[back]
    n[[k]] <- runs$count[back]
  }
  list(rows = rows_n[back], first = first[back], lo = lo, n = n, levels = tier_levels(x, fn))
}

# For each of `x`, how many elements of the ascending integer vector `v`
# are at most it: a binary search, all of `x` at once.
count_at_most <- function(v, x) {
  lo <- integer(length(x))
  hi <- rep.int(length(v), length(x))
  repeat {
    act <- which(lo < hi)
    if (!length(act)) return(lo)
    mid <- lo[act] + (hi[act] - lo[act] + 1L) %/% 2L
    le <- v[mid] <= x[act]
    lo[act[le]] <- mid[le]
    hi[act[!le]] <- mid[!le] - 1L
  }
}

# The run of positions `p` (a level column without its NAs) that each group
# (`g`, ascending; records, or selected records) takes: its first position
# and its count, NA and 0 for groups without tokens.
position_runs <- function(p, g, groups) {
  change <- g[-1L] != g[-length(g)]
  fi <- which(c(length(g) > 0L, change))
  li <- which(c(change, length(g) > 0L))
  start <- rep(NA_integer_, groups)
  start[g[fi]] <- p[fi]
  count <- integer(groups)
  count[g[fi]] <- p[li] - p[fi] + 1L
  list(start = start, count = count)
}

# The level of every tier: from the format when it describes the tiers,
# otherwise master tiers take their column's level and the rest count as
# per-record tiers.
tier_levels <- function(x, fn) {
  tiers <- corpus_tiers(x)
  tok <- corpus_tok(x)
  fmt <- attr(x, "format.descriptor")
  m <- names(tiers)
  if (is.list(fmt) && identical(as_utf8(fmt$markers), as_utf8(m))) return(as.integer(fmt$levels))
  lv <- match(m, names(tok))
  lv[is.na(lv) | lv < 2L] <- 0L
  lv
}

# Record numbers from an index: numbers (negative ones leave records out),
# a logical vector, or record ids (every record with that id, in the order
# of the ids asked for).
resolve_records <- function(x, i, fn, what = "i") {
  R <- n_records(x)
  if (is.factor(i)) i <- as.character(i)
  if (is.character(i)) {
    if (anyNA(i)) stop_user(fn, sprintf("'%s' must not hold NA", what), class = "corvane_error_index")
    ids <- as_utf8(corpus_tiers(x)[[1]])
    i <- as_utf8(i)
    unknown <- unique(i[!i %in% ids])
    if (length(unknown)) {
      stop_user(fn, sprintf("no record has the id %s; ids run %s", quote_list(escape_bytes(utils::head(unknown, 5L))),
                            if (R) sprintf("from '%s' to '%s'", ids[1], ids[R]) else "nowhere (the corpus has no records)"),
                class = "corvane_error_index")
    }
    # every record with the id, for each id asked for (an id asked for
    # twice gives its records twice, as a number asked for twice does)
    hits <- which(ids %in% i)
    by_id <- split(hits, factor(match(ids[hits], unique(i)), levels = seq_along(unique(i))))
    return(as.integer(unlist(by_id[match(i, unique(i))], use.names = FALSE)))
  }
  if (is.logical(i)) {
    if (anyNA(i)) stop_user(fn, sprintf("'%s' must not hold NA", what), class = "corvane_error_index")
    if (length(i) != R && length(i) != 1L) {
      stop_user(fn, sprintf("a logical '%s' must have one value per record (%d), not %d", what, R, length(i)),
                class = "corvane_error_index")
    }
    return(which(rep_len(i, R)))
  }
  if (!is.numeric(i)) {
    stop_user(fn, sprintf("'%s' must be record numbers, record ids or a logical vector, not %s", what, class(i)[1]),
              class = "corvane_error_index")
  }
  i <- check_integer(i, what, fn, na_ok = FALSE)
  if (any(i < 0L)) {
    if (any(i > 0L)) stop_user(fn, sprintf("'%s' mixes positive and negative record numbers", what), class = "corvane_error_index")
    return(seq_len(R)[i])
  }
  out <- i[i > R]
  if (length(out)) {
    stop_user(fn, sprintf("record %d does not exist: the corpus has %d record%s", out[1], R, if (R == 1L) "" else "s"),
              class = "corvane_error_index")
  }
  i[i > 0L]
}

# Strings marked as bytes, escaped ("d\\xff") so that messages can hold them.
escape_bytes <- function(s) {
  b <- which(Encoding(s) == "bytes")
  raw <- s[b]
  Encoding(raw) <- "unknown"
  s[b] <- encodeString(raw)
  s
}

# The corpus of the records `sel` (record numbers, in the order wanted):
# rows, tokens and per-record values taken by index arithmetic, records and
# positions numbered anew.
select_records <- function(x, sel, fn, few = FALSE) {
  lay <- if (few) few_layout(x, sel, fn) else {
    all <- corpus_layout(x, fn)
    list(rows = all$rows[sel], first = all$first[sel], lo = lapply(all$lo, `[`, sel), n = lapply(all$n, `[`, sel),
         levels = all$levels)
  }
  tiers <- corpus_tiers(x)
  tok <- corpus_tok(x)
  rows_n <- lay$rows
  rows <- sequence(rows_n, from = lay$first)
  out_tok <- tok
  out_tok[[1]] <- rep.int(seq_along(sel), rows_n)
  out_tiers <- tiers
  per_record <- which(lay$levels < 2L)
  for (t in per_record) out_tiers[[t]] <- tiers[[t]][sel]
  for (k in seq_along(tok)[-1]) {
    n <- lay$n[[k]]
    lo <- lay$lo[[k]]
    shift <- cumsum(c(0L, n))[seq_along(sel)] + 1L - lo
    out_tok[[k]] <- tok[[k]][rows] + rep.int(shift, rows_n)
    pos <- sequence(n, from = lo)
    for (t in which(lay$levels == k)) out_tiers[[t]] <- tiers[[t]][pos]
  }
  out <- x
  uc <- attr(x, "unit.columns", exact = TRUE)
  if (length(uc)) {
    for (m in names(uc)) {
      k <- match(m, names(tok))
      if (!is.na(k) && k >= 2L) uc[[m]] <- uc[[m]][sequence(lay$n[[k]], from = lay$lo[[k]]), , drop = FALSE]
    }
    attr(out, "unit.columns") <- lapply(uc, function(d) { row.names(d) <- NULL; d })
  }
  out[[1]] <- out_tiers
  out[[2]] <- out_tok
  # points in time follow their records, numbered anew
  pts <- attr(x, "points", exact = TRUE)
  if (is.data.frame(pts)) {
    by_rec <- split(seq_len(nrow(pts)), factor(pts$record, levels = seq_len(n_records(x))))[sel]
    kept <- pts[unlist(by_rec, use.names = FALSE), , drop = FALSE]
    kept$record <- rep.int(seq_along(sel), lengths(by_rec))
    row.names(kept) <- NULL
    attr(out, "points") <- kept
  }
  rt <- corpus_records(x)
  if (!is.null(attr(x, "source.bytes"))) rt$edited <- edited_records(x)
  rt <- rt[sel, , drop = FALSE]
  row.names(rt) <- NULL
  attr(out, "records") <- rt
  # the file header belongs with the first record
  header <- attr(x, "source.header")
  if (!is.null(header) && !1L %in% sel) attr(out, "source.header") <- header[0]
  if (!is.null(attr(x, "source.header.bytes")) && !1L %in% sel) attr(out, "source.header.bytes") <- raw()
  settle_edits(out, rt$edited)
}

# Where each record comes from, and its text.
record_info <- function(x, sel = NULL) {
  rt <- corpus_records(x)
  if (is.null(sel)) sel <- seq_len(nrow(rt))
  ids <- corpus_tiers(x)[[1]]
  list(id = unname(ids[sel]), text = rt$text[sel], file = as.character(rt$file)[sel], line = rt$line[sel])
}

#' The parse log of a corpus
#'
#' One row per record: how it was aligned, or why it could not be. Filter
#' the failures and fix them in the file at the line given.
#'
#' @param corpus A corpus from [read_toolbox()].
#' @param problems If `FALSE`, the `problem` column is left `NA` (finding the
#'   problems takes a few milliseconds for each failed record).
#' @return A data frame with the columns `record` (its number),
#'   `status` (`"ok"`, `"not glossed"` or `"failure"`), `alignment` (for a
#'   record that is ok, `"exact"` or `"spans"`: aligned by columns, or
#'   recovered by the spans of its master tokens, see `align` in
#'   [read_toolbox()]; `NA` otherwise), `skip_invisibles` and
#'   `use_bytes` (the way columns were measured: combining marks skipped,
#'   bytes instead of code points; for a failure the last way tried; `NA` for
#'   a record without glosses), `message` (what went wrong, as the importer
#'   wrote it; `NA` otherwise), `problem` (for a failure, one line naming the
#'   first token that does not line up by its line and column in the file,
#'   columns counted from 1 the way the record was measured, and for a record
#'   that `align = "spans"` left alone why it did; `NA` otherwise),
#'   then `id` (the record marker's text), `text` (the text the record belongs
#'   to, `NA` outside texts), `file` and `line` (where the record starts).
#'   [explain_failure()] shows the problem in the record's lines.
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' log <- parse_log(read_toolbox(path, toolbox_format(types = c(mb = "force"))))
#' log[log$status == "failure", c("id", "line")]
#' cat(log$message[log$status == "failure"][1])
#' log$problem[log$status == "failure"]
#' @export
parse_log <- function(corpus, problems = TRUE) {
  corpus <- check_corpus(corpus, "parse_log()", "corpus")
  problems <- check_flag(problems, "problems", "parse_log()")
  rt <- corpus_records(corpus)
  n <- nrow(rt)
  status <- as.character(rt$status)
  message <- rt$message
  info <- record_info(corpus)
  skip <- as.logical(rt$skip_invisibles)
  bytes <- as.logical(rt$use_bytes)
  problem <- if (problems) kept_problems(corpus, status, skip, bytes, info$line, message) else rep(NA_character_, n)
  # a failed record of a spans import: why spans left it alone too
  refused <- rt$spans_refused
  if (problems) {
    why <- !is.na(refused) & status %in% "failure"
    problem[why] <- paste0(problem[why], "; spans left it alone: ", refused[why])
  }
  alignment <- as.character(rt$alignment)
  out <- data.frame(record = seq_len(n), status = status, alignment = alignment, skip_invisibles = skip,
                    use_bytes = bytes, message = message, problem = problem, id = info$id, text = info$text,
                    file = info$file, line = info$line, stringsAsFactors = FALSE)
  for (k in record_extra(rt)) out[[k]] <- rt[[k]]
  out
}

# The texts of a record aligned exactly and of one recovered by spans,
# for each settings pair in order.
ok_log_texts <- sprintf("ok(%s: skip_invisibles=%d, use_bytes=%d)", rep(c("settings", "spans"), each = 4),
                        c(0L, 1L, 0L, 1L), c(0L, 0L, 1L, 1L))

# The head of the importer's failure texts (always at the last settings pair).
failure_head <- "failure(settings: skip_invisibles=1, use_bytes=1)\n"

# The status of every record from its parse log text, without taking the
# texts apart.
log_status <- function(log) {
  known <- c(ok_log_texts, unname(native_log_texts), " not glossed!\n")
  status <- c(rep("ok", 8 + length(native_log_texts)), "not glossed")[match(log, known)]
  rest <- which(is.na(status))
  if (length(rest)) {
    other <- log[rest]
    status[rest[grepl("^ok\\((settings|spans): skip_invisibles=[0-9]+, use_bytes=[0-9]+\\)$", other, perl = TRUE)]] <- "ok"
    f <- which(startsWith(other, "failure(settings: "))
    # the importer's failures all begin alike: the pattern only for the others
    usual <- startsWith(other[f], failure_head)
    f_ok <- usual
    f_ok[!usual] <- grepl("^failure\\(settings: skip_invisibles=[0-9]+, use_bytes=[0-9]+\\)\n", other[f][!usual], perl = TRUE)
    status[rest[f][f_ok]] <- "failure"
  }
  status
}

# The way each ok or failed record was measured, from the settings its log
# text names: combining marks skipped, bytes counted (NA for the others).
log_flags <- function(log, status) {
  skip <- bytes <- rep(NA, length(log))
  fail_texts <- sub("^ok(.*)$", "failure\\1\n", ok_log_texts[1:4])
  known <- (match(log, ok_log_texts) - 1L) %% 4L + 1L
  failed <- which(status %in% "failure")
  known[failed] <- match(substr(log[failed], 1L, nchar(fail_texts[1])), fail_texts)
  done <- which(!is.na(known))
  skip[done] <- c(FALSE, TRUE, FALSE, TRUE)[known[done]]
  bytes[done] <- c(FALSE, FALSE, TRUE, TRUE)[known[done]]
  odd <- which(status %in% c("ok", "failure") & is.na(known))
  if (length(odd)) {
    f <- regmatches(log[odd], regexec("^[a-z]+\\([a-z]+: skip_invisibles=([0-9]+), use_bytes=([0-9]+)\\)", log[odd]))
    skip[odd] <- vapply(f, `[`, "", 2L) != "0"
    bytes[odd] <- vapply(f, `[`, "", 3L) != "0"
  }
  list(skip = skip, bytes = bytes)
}

#' A corpus as a collection of records
#'
#' A corpus counts, selects and lists its records: `length()` is the number
#' of records; `x[i]` is the corpus of the records chosen by number, by a
#' logical vector or by record id (records, tokens and parse log numbered
#' anew, so that `c(x[1:3], x[4:6])` gives back `x[1:6]`); `x[[i]]` is one
#' record as a plain list; `head()`, `tail()` and `subset()` work as for data
#' frames, `subset()` over the columns of [parse_log()].
#'
#' Selecting keeps the file header (`source.header`) only when the first
#' record is among the records chosen.
#'
#' @param x A corpus from [read_toolbox()].
#' @param i Record numbers (negative ones leave records out), a logical
#'   vector with one value per record, or record ids (the record marker's
#'   text; every record with that id is taken, once for each time the id is
#'   given).
#' @param n How many records: a negative `n` leaves that many out.
#' @param subset A condition over the columns of [parse_log()]: `status`,
#'   `id`, `text`, `file`, `line` and the others. As for data frames, `NA`
#'   counts as `FALSE` and a single value stands for every record.
#' @param ... Not used.
#' @return `length()`: the number of records. `[`, `head()`, `tail()`,
#'   `subset()`: a `language.corpus`. `[[`: a list with the record's `record`,
#'   `id`, `text`, `file`, `line`, `status` and `message`, its `tiers` (each
#'   tier's entries for the record) and its `tok.table` (rows and positions
#'   counted within the record).
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' x <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' length(x)
#' x[c("demo.002", "demo.004")]
#' x[[3]]$tiers$ge
#' subset(x, status == "failure")
#' head(x, 2)
#' @name corpus-records
#' @importFrom utils head tail str
NULL

#' @rdname corpus-records
#' @export
length.language.corpus <- function(x) {
  x <- check_corpus(x, "length()", "x")
  n_records(x)
}

#' @rdname corpus-records
#' @export
`[.language.corpus` <- function(x, i, ...) {
  x <- check_corpus(x, "x[i]", "x")
  if (...length()) stop_user("x[i]", "a corpus is indexed by records alone: x[i]", class = "corvane_error_index")
  if (missing(i)) return(x)
  select_records(x, resolve_records(x, i, "x[i]"), "x[i]")
}

#' @rdname corpus-records
#' @export
`[[.language.corpus` <- function(x, i, ...) {
  fn <- "x[[i]]"
  x <- check_corpus(x, fn, "x")
  if (...length()) stop_user(fn, "a corpus is indexed by records alone: x[[i]]", class = "corvane_error_index")
  if (missing(i) || length(i) != 1L || is.logical(i) && !is.na(i)) {
    stop_user(fn, "'i' must be one record number or one record id", class = "corvane_error_index")
  }
  if (is.numeric(i) && isTRUE(i < 1)) {
    stop_user(fn, sprintf("record %s does not exist: record numbers run from 1 to %d", format(i), n_records(x)),
              class = "corvane_error_index")
  }
  r <- resolve_records(x, i, fn)
  if (length(r) != 1L) {
    stop_user(fn, sprintf("%d records have the id '%s'; take one by number", length(r), i), class = "corvane_error_index")
  }
  one <- select_records(x, r, fn)
  log <- parse_log(one, problems = FALSE)
  list(record = r, id = log$id, text = log$text, file = log$file, line = log$line, status = log$status,
       message = log$message, tiers = unclass(corpus_tiers(one)), tok.table = corpus_tok(one))
}

#' @rdname corpus-records
#' @export
head.language.corpus <- function(x, n = 6L, ...) {
  x <- check_corpus(x, "head()", "x")
  n <- check_count(n, "head()")
  R <- n_records(x)
  x[seq_len(if (n >= 0L) min(n, R) else max(R + n, 0L))]
}

#' @rdname corpus-records
#' @export
tail.language.corpus <- function(x, n = 6L, ...) {
  x <- check_corpus(x, "tail()", "x")
  n <- check_count(n, "tail()")
  R <- n_records(x)
  k <- if (n >= 0L) min(n, R) else max(R + n, 0L)
  x[seq.int(R - k + 1L, length.out = k)]
}

check_count <- function(n, fn, what = "n") {
  n <- check_integer(n, what, fn, na_ok = FALSE)
  if (length(n) != 1L) stop_user(fn, sprintf("'%s' must be a single number", what), class = "corvane_error_argument")
  n
}

#' @rdname corpus-records
#' @export
subset.language.corpus <- function(x, subset, ...) {
  fn <- "subset()"
  x <- check_corpus(x, fn, "x")
  if (missing(subset)) return(x)
  cond <- substitute(subset)
  log <- parse_log(x, problems = "problem" %in% all.vars(cond))
  keep <- tryCatch(eval(cond, log, parent.frame()), error = function(e) {
    stop_user(fn, sprintf("the condition %s fails: %s; it can use the columns %s", deparse1(cond), conditionMessage(e),
                          quote_list(names(log))), class = "corvane_error_argument")
  })
  # as for data frames: a single value stands for every record, NA for FALSE
  if (!is.logical(keep) || length(keep) != nrow(log) && length(keep) != 1L) {
    stop_user(fn, sprintf("the condition must give TRUE or FALSE for each of the %d records", nrow(log)), class = "corvane_error_argument")
  }
  x[which(rep_len(keep, nrow(log)))]
}

#' @export
str.language.corpus <- function(object, ...) {
  cat(sprintf("<language.corpus> of %d records\n", n_records(object)))
  utils::str(unclass(object), ...)
}

# The level a name stands for: 1 for the record level, k for the
# interlinear level of token-table column k.
resolve_level <- function(x, level, fn) {
  tok <- corpus_tok(x)
  tiers <- corpus_tiers(x)
  L <- length(tok)
  if (is.null(level)) return(L)
  if (!is.character(level) && !is.numeric(level) || length(level) != 1L || is.na(level)) {
    stop_user(fn, "'level' must be one level name, tier marker or level number", class = "corvane_error_level")
  }
  if (is.numeric(level)) {
    if (level %in% c(0, 1)) return(1L)
    if (level %in% seq(2L, length.out = L - 1L)) return(as.integer(level))
    stop_user(fn, sprintf("the corpus has no level %s: its levels are 1 (records) to %d", format(level), L),
              class = "corvane_error_level")
  }
  level <- sub("^\\\\", "", as_utf8(level))
  markers <- as_utf8(names(tiers))
  masters <- as_utf8(names(tok))[-1]
  fmt <- attr(x, "format.descriptor")
  names <- level_lookup(if (is.list(fmt)) fmt else list(), markers, c(markers[1], masters))
  names <- c(record = 1L, names[!is.na(names)])
  if (level %in% names(names)) return(names[[level]])
  lv <- tier_levels(x, fn)
  t <- match(level, markers)
  if (!is.na(t)) {
    if (lv[t] < 2L) return(1L)
    if (lv[t] <= L) return(lv[t])
    stop_user(fn, sprintf("tier '%s' lies on level %d, above the corpus's %d levels: it takes part in no table", level, lv[t], L),
              class = "corvane_error_level")
  }
  stop_user(fn, sprintf("the corpus has no level '%s'; its levels are %s (or any tier's marker)", level,
                        quote_list(names(names))), class = "corvane_error_level")
}

#' The units of a level as a table
#'
#' One row per unit of a level, with the record it lies in, where that record
#' starts and the text it belongs to, the unit's entries on every tier of the
#' level and, for a fine level, the units of the coarser levels it lies in
#' (for a morpheme: its word).
#'
#' The record level has one row per record. An interlinear level has one row
#' per token of its master tier; only records that were aligned (status
#' `"ok"`) have tokens. A unit's number is its position in the master tier
#' (the numbers the token table holds), so tables, search hits and the
#' token table agree. Dependent tiers keep their joiners as in the file
#' (`"-PST"`).
#'
#' @param x A corpus from [read_toolbox()].
#' @param level The level: its master tier's marker (`"tx"`, `"mb"`), the
#'   record marker or `"record"` for the record level, any tier's marker for
#'   the level that tier lies on, an alias from `toolbox_format(level_names =)`,
#'   or a level number. By default the finest level.
#' @param lexicon `NULL`, or a lexicon from [read_lift()] to join to the
#'   units: each gets the lexicon's `entry_id`, `lex_pos` and `lex_gloss`,
#'   matched by citation form (`cf`) and homograph number (`hn`) where the
#'   corpus has them, otherwise by its form without joiners (`-mi` matches
#'   `mi`); unmatched units get `NA`, and a form that matches several senses
#'   takes the first (counted in one warning).
#' @param row.names,optional Not used.
#' @param ... Not used.
#' @return A data frame with the columns `record`, `id` (the record marker's
#'   text), `text`, `file`, `line`; for the record level then `status` and the
#'   per-record tiers; for an interlinear level then `unit`, the master tier,
#'   its dependent tiers and, for every coarser interlinear level, the
#'   number (`<marker>_unit`) and master entry (`<marker>`) of the unit that
#'   holds this one. A tier whose marker is one of these column names gets
#'   the column `<marker>_tier`.
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' x <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' head(as.data.frame(x, level = "mb"))
#' as.data.frame(x, level = "tx")[, c("id", "unit", "tx")]
#' as.data.frame(x, level = "record")
#' @export
as.data.frame.language.corpus <- function(x, row.names = NULL, optional = FALSE, level = NULL, lexicon = NULL, ...) {
  fn <- "as.data.frame()"
  x <- check_corpus(x, fn, "x")
  k <- resolve_level(x, level, fn)
  tab <- unit_table(x, k, fn)
  if (!is.null(lexicon)) {
    if (k < 2L) stop_user(fn, "a 'lexicon' is joined to morphemes or words: give an interlinear 'level' (such as \"mb\")", class = "corvane_error_level")
    fmt <- attr(x, "format.descriptor")
    master <- names(corpus_tok(x))[k]
    tab <- join_lexicon(tab, lexicon, fmt$joiners[[match(master, fmt$markers)]], fn, corpus_roles(x)[["glosses"]])
  }
  tab
}

unit_table <- function(x, k, fn) {
  tiers <- corpus_tiers(x)
  tok <- corpus_tok(x)
  lv <- tier_levels(x, fn)
  info <- record_info(x)
  markers <- names(tiers)
  if (k == 1L) {
    rt <- corpus_records(x)
    fixed <- list(record = seq_len(n_records(x)), id = info$id, text = info$text, file = info$file,
                  line = info$line, status = as.character(rt$status))
    for (k in record_extra(rt)) fixed[[k]] <- rt[[k]]
    own <- which(lv < 2L & seq_along(tiers) > 1L)
    cols <- c(fixed, tier_columns(tiers[own], markers[own], names(fixed)))
    return(as_table(cols, n_records(x)))
  }
  v <- tok[[k]]
  has <- which(!is.na(v))
  p <- v[has]
  unit_rows(x, k, has[c(length(p) > 0L, p[-1L] != p[-length(p)])], fn, info)
}

# The rows of the unit table of level k whose units come from rows `first`
# of the token table: the same columns, made for those rows alone.  `info`
# is record_info(x) when the caller has it (else it is worked out for the
# records of those rows alone).
unit_rows <- function(x, k, first, fn, info = NULL) {
  tiers <- corpus_tiers(x)
  tok <- corpus_tok(x)
  lv <- tier_levels(x, fn)
  markers <- names(tiers)
  rec <- tok[[1]][first]
  if (is.null(info)) {
    # (worked out once for each record)
    rec_u <- unique(rec)
    info <- lapply(record_info(x, rec_u), `[`, match(rec, rec_u))
  } else {
    info <- lapply(info, `[`, rec)
  }
  u <- tok[[k]][first]
  master <- names(tok)[k]
  fixed <- list(record = rec, id = info$id, text = info$text, file = info$file, line = info$line, unit = u)
  coarser <- seq_len(k - 1L)[-1]
  taken <- c(names(fixed), paste0(names(tok)[coarser], "_unit"))
  own <- which(lv == k)
  own <- c(own[markers[own] == master], own[markers[own] != master])
  cols <- c(fixed, tier_columns(lapply(tiers[own], `[`, u), markers[own], taken))
  uc <- attr(x, "unit.columns", exact = TRUE)[[master]]
  if (is.data.frame(uc) && nrow(uc) == length(tiers[[master]])) {
    for (m in names(uc)) cols[[if (m %in% names(cols)) paste0(m, "_unit") else m]] <- uc[[m]][u]
  }
  for (kk in coarser) {
    up <- tok[[kk]][first]
    m <- names(tok)[kk]
    more <- list(up, tiers[[m]][up])
    names(more) <- c(paste0(m, "_unit"), if (m %in% taken) paste0(m, "_tier") else m)
    cols <- c(cols, more)
  }
  as_table(cols, length(first))
}

tier_columns <- function(values, markers, taken) {
  names(values) <- ifelse(markers %in% taken, paste0(markers, "_tier"), markers)
  values
}

as_table <- function(cols, n) {
  cols <- lapply(cols, unname)
  structure(cols, names = names(cols), class = "data.frame", row.names = .set_row_names(n))
}

settings_names <- c("code points", "code points, combining marks skipped", "bytes",
                    "bytes, combining marks skipped")

#' Look at a corpus
#'
#' `print()` shows how many records settled and how, then the first records
#' (or the records asked for) as aligned interlinear blocks; `summary()`
#' returns those counts, also for each text.
#'
#' @param x,object A corpus from [read_toolbox()].
#' @param n How many records to show.
#' @param width The widest line wanted; longer records are wrapped between
#'   words.
#' @param records The records to show instead of the first `n`: numbers,
#'   record ids or a logical vector, as for `x[i]`.
#' @param ... Ignored.
#' @return `print()` returns `x` invisibly; `format()` the lines it shows.
#'   `summary()` returns a list of
#'   class `summary.language.corpus` with `records`, `ok` (with `by_settings`,
#'   the number of records settled by each way of measuring columns), `spans`
#'   (with `spans_by_settings`: the records recovered by spans, see `align` in
#'   [read_toolbox()]; they are not counted in `ok`),
#'   `words_only` (records ok that have words but no token of the finest
#'   level: not glossed below the word),
#'   `not_glossed`, `failed`, `tokens` (the tokens of each master tier) and
#'   `texts` (a data frame: per text, in order of appearance, its `records`,
#'   `ok`, `spans`, `not_glossed`, `failed` and `outside`, the lines of the
#'   text that lie in no record; `NA` stands for records outside any text;
#'   a text whose lines lie in no record at all comes last, with 0 records)
#'   and, for a corpus read from a format whose files hold annotations
#'   (ELAN, FLEx ...), `annotations`: how many the files hold and how many
#'   were read (`c(file = , read = )`, summed by [c()]; `NULL` otherwise).
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' corpus <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' print(corpus, n = 2)
#' print(corpus, records = "demo.004")
#' summary(corpus)
#' @export
print.language.corpus <- function(x, n = 3L, width = getOption("width"), records = NULL, ...) {
  cat(format(x, n = n, width = width, records = records, fn = "print()"), sep = "\n")
  invisible(x)
}

#' @rdname print.language.corpus
#' @param fn The function named in messages.
#' @export
format.language.corpus <- function(x, n = 3L, width = getOption("width"), records = NULL, fn = "format()", ...) {
  x <- check_corpus(x, fn, "x")
  n <- check_count(n, fn)
  width <- check_count(width, fn, "width")
  s <- summary(x)
  shown <- if (is.null(records)) seq_len(min(max(n, 0L), s$records)) else resolve_records(x, records, fn, "records")
  few <- select_records(x, shown, fn, few = TRUE)
  out <- format(s)
  if (length(shown)) {
    log <- parse_log(few, problems = FALSE)
    for (j in seq_along(shown)) out <- c(out, "", format_record(few, j, width, log[j, ], shown[j]))
  }
  if (is.null(records) && s$records > length(shown)) {
    out <- c(out, "", sprintf("... %d more record%s; parse_log() tells how each record was aligned",
                              s$records - length(shown), if (s$records - length(shown) > 1L) "s" else ""))
  }
  out
}

#' @rdname print.language.corpus
#' @export
summary.language.corpus <- function(object, ...) {
  object <- check_corpus(object, "summary()", "object")
  rt <- corpus_records(object)
  # the statuses by their codes (check_corpus() saw to the levels), the
  # alignments by their levels' codes
  status <- as.integer(rt$status)
  is_ok <- status %in% match("ok", status_levels)
  is_not_glossed <- status %in% match("not glossed", status_levels)
  is_failure <- status %in% match("failure", status_levels)
  al_levels <- levels(rt$alignment)
  al <- as.integer(rt$alignment)
  # records aligned exactly, and those recovered by spans
  spans <- is_ok & al %in% match("spans", al_levels)
  ok <- is_ok & !spans
  by_settings <- function(which) {
    by <- tabulate(1L + rt$skip_invisibles[which] + 2L * rt$use_bytes[which], 4L)
    names(by) <- settings_names
    by
  }
  tok <- corpus_tok(object)
  tiers <- corpus_tiers(object)
  tokens <- vapply(names(tok)[-1], function(m) length(tiers[[m]]), 0L)
  text <- rt$text
  names_t <- unique(text)
  g <- match(text, names_t)
  per <- function(keep) tabulate(g[keep], length(names_t))
  by_text <- data.frame(text = names_t, records = per(TRUE), ok = per(ok), spans = per(spans),
                        not_glossed = per(is_not_glossed), failed = per(is_failure),
                        stringsAsFactors = FALSE)
  # lines of a text that lie in no record (no record marker line), and the
  # texts that hold nothing else
  outside <- attr(object, "text.outside")
  by_text$outside <- integer(nrow(by_text))
  if (is.integer(outside) && !is.null(names(outside))) {
    extra <- setdiff(names(outside), by_text$text)
    if (length(extra)) {
      add <- by_text[rep(NA_integer_, length(extra)), , drop = FALSE]
      add[] <- 0L
      add$text <- extra
      by_text <- rbind(by_text, add)
    }
    at <- match(names(outside), by_text$text)
    by_text$outside[at] <- unname(outside)
  }
  rownames(by_text) <- NULL
  # records that are ok with words but no token of the finest level
  L <- length(tok)
  words_only <- 0L
  if (L > 2L && length(tok[[1]])) {
    R <- nrow(rt)
    # the records with a unit of level k (one pass over the token table)
    has <- function(k) .Call(C__store_marks, tok[[1]], R, tok[[k]])
    words_only <- sum(is_ok & has(2L) & !has(L))
  }
  # records span alignment left alone, and its commonest reason
  refused <- rt$spans_refused[!is.na(rt$spans_refused) & is_failure]
  kind <- sub("^line [0-9]+: \\\\[^ ]+ '.*?' ", "", refused, perl = TRUE)
  common <- if (length(kind)) names(sort(table(kind), decreasing = TRUE))[1] else NA_character_
  native <- tabulate(match(al_levels, names(native_sources))[al[is_ok]], length(native_sources))
  names(native) <- native_sources
  native <- native[native > 0L | seq_along(native) <= 3L]
  pauses <- if (is.numeric(rt$pauses)) sum(rt$pauses, na.rm = TRUE) else NA_integer_
  structure(list(records = nrow(rt), pauses = pauses, ok = sum(ok), by_settings = by_settings(ok), by_source = native, words_only = words_only,
                 spans_refused = length(refused), spans_reason = common,
                 spans = sum(spans), spans_by_settings = by_settings(spans),
                 not_glossed = sum(is_not_glossed), failed = sum(is_failure),
                 tokens = tokens, tiers = names(tiers), texts = by_text,
                 annotations = attr(object, "annotations", exact = TRUE)),
            class = "summary.language.corpus")
}

#' @export
format.summary.language.corpus <- function(x, ...) {
  out <- sprintf("<language.corpus> %d record%s; tiers %s", x$records, if (x$records == 1L) "" else "s",
                 paste0("\\", x$tiers, collapse = " "))
  how <- function(by) {
    used <- by[by > 0L]
    if (length(used)) sprintf(" (%s)", paste0(names(used), ": ", used, collapse = "; ")) else ""
  }
  spans <- if (isTRUE(x$spans > 0L)) sprintf(", recovered by spans: %d%s", x$spans, how(x$spans_by_settings)) else ""
  if (isTRUE(x$spans_refused > 0L)) spans <- sprintf("%s, left alone by spans: %d (most often: a token that %s)", spans, x$spans_refused, x$spans_reason)
  out <- c(out, sprintf("ok: %d%s%s, not glossed: %d, failed: %d", x$ok, how(c(x$by_settings, x$by_source)), spans, x$not_glossed, x$failed))
  if (isTRUE(x$words_only > 0L)) {
    out <- c(out, sprintf("  of the records ok, %d ha%s words but no %s", x$words_only, if (x$words_only == 1L) "s" else "ve",
                          if (length(x$tokens) >= 2L) paste0("\\", names(x$tokens)[length(x$tokens)], " tokens") else "tokens of the finest level"))
  }
  if (length(x$tokens)) out <- c(out, sprintf("tokens: %s", paste0("\\", names(x$tokens), " ", x$tokens, collapse = ", ")))
  if (isTRUE(x$pauses > 0L)) out <- c(out, sprintf("pauses: %d (empty intervals inside records)", as.integer(x$pauses)))
  # readers of other formats count the annotations of the file and those read
  a <- x$annotations
  if (is.numeric(a) && all(c("file", "read") %in% names(a))) {
    out <- c(out, sprintf("annotations in the file: %.0f, read: %.0f", a[["file"]], a[["read"]]))
  }
  c(out, format_text_counts(x$texts))
}

# The lines of a summary about its texts: the first ten, then a count.
format_text_counts <- function(t) {
  if (!is.data.frame(t) || !any(!is.na(t$text))) return(character())
  show <- utils::head(seq_len(nrow(t)), 10L)
  name <- ifelse(is.na(t$text[show]), "(before the first text)", t$text[show])
  by_spans <- if (is.null(t$spans)) rep("", length(show)) else
    ifelse(t$spans[show] > 0L, sprintf(", recovered by spans %d", t$spans[show]), "")
  by_outside <- if (is.null(t$outside)) rep("", length(show)) else
    ifelse(t$outside[show] > 0L, sprintf(", %d line%s in no record", t$outside[show], ifelse(t$outside[show] == 1L, "", "s")), "")
  c(sprintf("texts: %d", sum(!is.na(t$text))),
    sprintf("  %s: %d record%s, ok %d%s, not glossed %d, failed %d%s", name, t$records[show],
            ifelse(t$records[show] == 1L, "", "s"), t$ok[show], by_spans, t$not_glossed[show], t$failed[show], by_outside),
    if (nrow(t) > length(show)) sprintf("  ... %d more texts", nrow(t) - length(show)))
}

#' @export
print.summary.language.corpus <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

# One record as text lines: the record marker, its interlinear block (wrapped
# between top-level tokens to fit `width`) and its per-record tiers.  `mark`,
# a level and a position in its master tier, puts that unit's entries in
# brackets.  At most `max_pieces` wrapped pieces are shown, then how many
# tokens were left out: a record of a million tokens prints its first
# screens in the time those take.
format_record <- function(x, r, width, log, number = r, mark = NULL, max_pieces = 12L) {
  fmt <- attr(x, "format.descriptor")
  tiers <- corpus_tiers(x)
  tok <- corpus_tok(x)
  markers <- names(tiers)
  levels <- if (is.list(fmt) && identical(fmt$markers, markers)) fmt$levels else rep(0L, length(markers))
  L <- length(tok)
  label <- function(m) paste0("\\", m)
  out <- sprintf("[%d] %s %s", number, label(markers[1]), na_blank(tiers[[1]][r]))
  at <- if (isTRUE(!is.na(log$line))) sprintf(" (record at line %d%s)", log$line,
                                              if (is.na(log$file)) "" else paste(" of", basename(log$file))) else ""
  if (identical(log$status, "failure")) {
    why <- sub("^\t(error: )?", "", strsplit(log$message, "\n", fixed = TRUE)[[1]][1])
    out <- c(out, paste0("    failed", at, ": ", why))
  } else if (identical(log$alignment, "spans")) {
    out <- c(out, paste0("    recovered by spans", at))
  }
  rows <- which(tok[[1]] == r)
  pos <- lapply(tok[-1], `[`, rows)
  inter <- which(levels >= 2L & levels <= L & seq_along(markers) > 1L)
  if (length(rows) && length(inter) && !all(vapply(pos, function(p) all(is.na(p)), NA))) {
    top <- pos[[1]]
    starts <- which(!is.na(top) & c(TRUE, is.na(top[-length(top)]) | top[-1] != top[-length(top)]))
    if (!length(starts) || starts[1] != 1L) starts <- c(1L, starts)
    # only the tokens that can fill the pieces shown are laid out
    cap <- max_pieces * max(width, 1)
    hidden <- max(0L, length(starts) - cap)
    if (hidden) {
      pos <- lapply(pos, `[`, seq_len(starts[cap + 1L] - 1L))
      starts <- starts[seq_len(cap)]
    }
    entries <- lapply(inter, function(t) {
      p <- pos[[levels[t] - 1L]]
      first <- !is.na(p) & c(TRUE, is.na(p[-length(p)]) | p[-1] != p[-length(p)])
      e <- rep("", length(p))
      e[first] <- na_blank(tiers[[t]][p[first]])
      if (!is.null(mark) && levels[t] %in% mark$level) {
        at <- first & p %in% mark$unit[mark$level == levels[t]]
        e[at] <- paste0("[", e[at], "]")
      }
      e
    })
    # the labels padded to the longest, so that a long tier name moves no
    # column of the tokens
    lab <- label(markers[inter])
    names(entries) <- paste0(lab, strrep(" ", max(nchar(lab)) - nchar(lab)))
    block <- wrap_block(entries, starts, width, max_pieces = max_pieces)
    out <- c(out, block)
    left <- attr(block, "left") + hidden
    if (left > 0L) out <- c(out, sprintf("    ... %d more token%s of %s not shown", left, if (left > 1L) "s" else "",
                                         label(markers[inter[1]])))
  }
  for (t in which(levels < 2L & seq_along(markers) > 1L)) {
    v <- tiers[[t]][r]
    if (!is.na(v)) out <- c(out, sprintf("    %s %s", label(markers[t]), v))
  }
  out
}

na_blank <- function(v) {
  v[is.na(v)] <- ""
  v
}

# Aligned lines of an interlinear block, cut into pieces that begin at one of
# `starts` (the rows where a top-level token begins) and fit `width` where
# they can, each line indented by `indent` and measured with the settings
# given.  At most `max_pieces` pieces are laid out; the number of top-level
# tokens left out is the attribute "left".
wrap_block <- function(entries, starts, width, indent = "    ", skip_invisibles = TRUE, use_bytes = FALSE,
                       max_pieces = Inf) {
  n <- length(entries[[1]])
  ends <- c(starts[-1] - 1L, n)
  layout <- function(from, to) {
    lines <- lapply(names(entries), function(m) c(m, entries[[m]][from:to]))
    # a line of nothing but the blanks that hold its place is left out
    keep <- vapply(lines, function(l) any(l[-1] != "" & l[-1] != " "), NA)
    if (!any(keep)) return(character())
    paste0(indent, write_aligned_strings(lines[keep], skip_invisibles, use_bytes))
  }
  out <- character()
  i <- 1L
  pieces <- 0L
  while (i <= length(starts) && pieces < max_pieces) {
    j <- i
    best <- layout(starts[i], ends[j])
    while (j < length(starts)) {
      wider <- layout(starts[i], ends[j + 1L])
      if (max(char_len(wider, skip_invisibles, use_bytes), 0L) > width) break
      best <- wider
      j <- j + 1L
    }
    out <- c(out, best)
    pieces <- pieces + 1L
    i <- j + 1L
  }
  structure(out, left = length(starts) - i + 1L)
}
