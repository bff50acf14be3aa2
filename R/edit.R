# Editing a corpus: set_annotation() sets the entries of a tier for units
# picked from a unit table or from search hits, refuses values that would
# not read back as the same token (or not as text at all), and marks the
# records it changed; write_toolbox() then writes those records with only
# their edited line groups changed, finding what was edited against the
# record's bytes as read.  Covered by tests/testthat/test-edit.R.

#' Set the annotation of units
#'
#' Changes the entries of one tier for some units of a corpus: a correction
#' of glosses found with a query, say. The records changed are marked as
#' edited: [write_toolbox()] writes every other record as it was read, and
#' in an edited record changes only the line groups that hold an edited
#' entry (and in them only the columns the new values' widths push right),
#' so that a `diff` of the written file against the original shows the
#' edited groups alone.
#'
#' A typical round: find the units with [query_corpus()], set their gloss,
#' write the file, compare:
#' ```
#' hits <- query_corpus(x, '@mb{$ge == "-PST"}')
#' x <- set_annotation(x, hits, "ge", "-PAST")
#' write_toolbox(x, "texts-corrected.txt")
#' # then, in a shell: diff texts.txt texts-corrected.txt
#' ```
#'
#' @param x A corpus from [read_toolbox()].
#' @param at The units: rows of a unit table (`as.data.frame(x, level =)`,
#'   also a selection of its rows), or hits from [query_corpus()].
#' @param tier The tier to set: a tier of the level of `at`, or of a finer
#'   level, whose tokens under those units are all set (a message gives
#'   their count).
#' @param value The new entries, recycled over the entries set. An entry of
#'   an interlinear tier is one token: no blank, tab or line break in it, not
#'   empty, not `NA`; no entry begins with a backslash or holds a line break.
#'   Every entry is text: valid UTF-8 once translated from its encoding
#'   (strings marked Latin-1, and native strings, are translated; bytes
#'   that are not UTF-8 are refused) and without control characters (C0
#'   but the tab, DEL, C1), which a Toolbox file cannot hold or a console
#'   would act on.
#' @return The corpus with the entries set and their records marked as
#'   edited.
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' x <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' hits <- query_corpus(x, '@mb{$ge == "-PST"}')
#' x <- set_annotation(x, hits, "ge", "-PAST")
#' out <- tempfile(fileext = ".txt")
#' write_toolbox(x, out)
#' @export
set_annotation <- function(x, at, tier, value) {
  fn <- "set_annotation()"
  x <- check_corpus(x, fn, "x")
  tiers <- corpus_tiers(x)
  tok <- corpus_tok(x)
  markers <- names(tiers)
  tier <- check_string(tier, "tier", fn)
  t <- match(tier, markers)
  if (is.na(t)) {
    stop_user(fn, sprintf("'tier' names tier '%s', which the corpus does not have; its tiers are %s", tier, quote_list(markers)),
              class = "corvane_error_tier")
  }
  lv <- corpus_layout(x, fn)$levels
  k <- edit_level(at, x, fn)
  units <- edit_units(at, k, x, fn)
  tk <- if (lv[t] < 2L) 1L else lv[t]
  if (t == 1L) tk <- 1L
  if (tk > length(tok)) {
    stop_user(fn, sprintf("tier '%s' lies on level %d, above the corpus's levels: it has no entries to set", tier, lv[t]),
              class = "corvane_error_level")
  }
  if (tk < k) {
    stop_user(fn, sprintf("tier '%s' lies on a coarser level than the units of 'at' (level '%s'): set it for units of its own level",
                          tier, names(tok)[k]), class = "corvane_error_level")
  }
  # the entries to set and their records
  if (k == 1L) {
    rows <- which(tok[[1]] %in% units)
    rec_of_unit <- units
  } else {
    rows <- which(tok[[k]] %in% units)
    rec_of_unit <- tok[[1]][match(units, tok[[k]])]
  }
  check_ok_records(x, unique(rec_of_unit), fn)
  if (tk == 1L) {
    pos <- units
    rec <- units
  } else {
    pos <- tok[[tk]][rows]
    keep <- !is.na(pos) & !duplicated(pos)
    pos <- pos[keep]
    rec <- tok[[1]][rows][keep]
  }
  if (!is.character(value) && !(is.logical(value) && all(is.na(value)))) {
    stop_user(fn, sprintf("'value' must be a character vector, not %s", class(value)[1]), class = "corvane_error_argument")
  }
  if (!length(value)) stop_user(fn, "'value' is empty: give the entries to set", class = "corvane_error_argument")
  if (!length(pos)) return(x)
  # one value per row of 'at' for the tier of its own units: each unit takes
  # its rows' value, whatever the rows' order (a unit given twice must be
  # given one value)
  if (tk == k && length(value) > 1L && length(value) == length(if (k == 1L) at$record else at$unit)) {
    u <- as.integer(if (k == 1L) at$record else at$unit)
    v <- as_utf8(as.character(value))
    w <- v[match(u, u)]
    clash <- which(is.na(v) != is.na(w) | (!is.na(v) & !is.na(w) & v != w))
    if (length(clash)) {
      i <- clash[1]
      stop_user(fn, sprintf("'at' gives %s %d twice, with the values '%s' and '%s': give each one value",
                            if (k == 1L) "record" else "unit", u[i], w[i], v[i]), class = "corvane_error_argument")
    }
    value <- v[match(pos, u)]
  }
  if (length(value) > length(pos)) {
    stop_user(fn, sprintf("'value' has %d entries for %d entries of tier '%s'", length(value), length(pos), tier),
              class = "corvane_error_argument")
  }
  value <- rep_len(as_utf8(as.character(value)), length(pos))
  # bytes that are UTF-8 text are taken as such
  as_text <- !is.na(value) & Encoding(value) == "bytes" & validUTF8(value)
  if (any(as_text)) Encoding(value)[as_text] <- "UTF-8"
  check_values(value, rec, tiers[[1]], tier, token = tk >= 2L && x_type(x, t) != tier_type_codes[["free"]], fn)
  if (tk > k) {
    inform_user(fn, sprintf("set %d \\%s entr%s under %d unit%s of \\%s", length(pos), tier, if (length(pos) == 1L) "y" else "ies",
                            length(units), if (length(units) == 1L) "" else "s", names(tok)[k]),
                class = "corvane_message_set")
  }
  edited <- edited_records(x)
  # (a tier of the token store stays coded: R/corpus.R)
  v <- tier_assign(tiers[[t]], pos, value)
  tiers[[t]] <- v
  x[[1]] <- tiers
  # the records set are marked; the other records compare as before
  edited[unique(rec)] <- TRUE
  rt <- corpus_records(x)
  rt$edited <- edited
  attr(x, "records") <- rt
  if (!is.null(attr(x, "pristine"))) {
    p <- attr(x, "pristine")
    p$tiers[[t]] <- v
    attr(x, "pristine") <- p
  }
  x
}

x_type <- function(x, t) {
  fmt <- attr(x, "format.descriptor")
  ty <- fmt$types[match(names(corpus_tiers(x))[t], fmt$markers)]
  if (length(ty) != 1L || is.na(ty)) NA_integer_ else ty
}

# The level (token-table column, 1 for records) of the units in `at`.
edit_level <- function(at, x, fn) {
  tok <- corpus_tok(x)
  markers <- names(corpus_tiers(x))
  if (inherits(at, "corvane_hits")) {
    level <- unique(as.character(at$level))
    if (!length(level)) return(1L)
    if (length(level) != 1L || anyNA(level)) {
      stop_user(fn, "'at' holds hits of several levels: set each level's units in a call of its own", class = "corvane_error_argument")
    }
    k <- match(level, names(tok))
    if (is.na(k) && level %in% c(markers[1], "record")) k <- 1L
    if (is.na(k)) {
      stop_user(fn, sprintf("'at' holds hits of level '%s', which the corpus does not have", level), class = "corvane_error_level")
    }
    return(k)
  }
  if (!is.data.frame(at) || !"record" %in% names(at)) {
    stop_user(fn, "'at' must be rows of a unit table (as.data.frame(x, level = )) or hits from query_corpus()",
              class = "corvane_error_argument")
  }
  if (!"unit" %in% names(at)) return(1L)
  # a unit table of level k has its master tier's column and none
  # "<master>_unit", which only the coarser levels have
  cols <- names(at)
  for (k in rev(seq_along(tok)[-1])) {
    m <- names(tok)[k]
    if ((m %in% cols || paste0(m, "_tier") %in% cols) && !paste0(m, "_unit") %in% cols) return(k)
  }
  stop_user(fn, "'at' has a column 'unit' but no master tier of the corpus's levels: give rows of as.data.frame(x, level = )",
            class = "corvane_error_argument")
}

edit_units <- function(at, k, x, fn) {
  tok <- corpus_tok(x)
  u <- if (k == 1L) at$record else at$unit
  if (!is.numeric(u) || anyNA(u) || any(u != round(u))) {
    stop_user(fn, sprintf("'at' must hold whole %s numbers, without NA", if (k == 1L) "record" else "unit"),
              class = "corvane_error_argument")
  }
  u <- unique(as.integer(u))
  known <- if (k == 1L) seq_len(n_records(x)) else tok[[k]]
  stray <- u[!u %in% known]
  if (length(stray)) {
    stop_user(fn, sprintf("'at' names %s %d, which the corpus does not have", if (k == 1L) "record" else "unit", stray[1]),
              class = "corvane_error_argument")
  }
  u
}

check_ok_records <- function(x, rec, fn) {
  status <- as.character(corpus_records(x)$status)[rec]
  bad <- rec[status != "ok"]
  if (length(bad)) {
    ids <- corpus_tiers(x)[[1]][bad]
    stop_user(fn, sprintf("record%s %s %s not aligned (%s): %s tiers cannot be set; fix the record in the file first",
                          if (length(bad) > 1L) "s" else "", quote_list(utils::head(ids, 5L)),
                          if (length(bad) > 1L) "are" else "is", paste(unique(status[status != "ok"]), collapse = ", "),
                          if (length(bad) > 1L) "their" else "its"),
              class = "corvane_error_annotation")
  }
}

# Values that would not read back as what they are: text that is not
# valid UTF-8 (after translation from its encoding: Latin-1 and native
# strings are translated first, bytes are not), a control character; a
# token with a blank, tab or line break in it, an empty or NA token; any
# value that holds a line break or begins with a marker's backslash.
check_values <- function(value, rec, ids, tier, token, fn) {
  why <- rep(NA_character_, length(value))
  valid <- is.na(value) | validUTF8(value)
  why[!valid] <- "bytes that are not valid UTF-8 text (give UTF-8 text, or mark the encoding of the bytes with Encoding())"
  if (token) {
    why[is.na(why) & (is.na(value) | !nzchar(value))] <- "an empty token"
    why[is.na(why) & grepl("[ \t]", value, useBytes = TRUE)] <- "a blank inside a token (tokens are split at blanks)"
  }
  why[is.na(why) & grepl("[\r\n]", value, useBytes = TRUE)] <- "a line break"
  # C0 controls but the tab and line ends, DEL, and the C1 controls
  cand <- which(is.na(why) & !is.na(value))
  ctl <- cand[grepl("[\\x{01}-\\x{08}\\x{0b}-\\x{1f}\\x{7f}-\\x{9f}]", value[cand], perl = TRUE)]
  for (i in ctl) {
    ch <- utf8ToInt(regmatches(value[i], regexpr("[\\x{01}-\\x{08}\\x{0b}-\\x{1f}\\x{7f}-\\x{9f}]", value[i], perl = TRUE)))
    why[i] <- sprintf("the control character U+%04X", ch[1])
  }
  cand <- which(is.na(why) & !is.na(value))
  why[cand[grepl("^\\s*\\\\", value[cand], perl = TRUE)]] <- "a leading backslash (it would read as a marker)"
  bad <- which(!is.na(why))
  if (length(bad)) {
    i <- bad[1]
    shown <- if (is.na(value[i])) "NA" else if (valid[i]) sprintf("'%s'", encodeString(value[i])) else
      sprintf("'%s'", escape_bytes(`Encoding<-`(value[i], "bytes")))
    stop_user(fn, sprintf("the value %s for tier '%s' of record '%s' holds %s, so it would not read back as it is%s",
                          shown, tier, ids[rec[i]], why[i],
                          if (length(bad) > 1L) sprintf(" (and %d more values)", length(bad) - 1L) else ""),
              class = "corvane_error_annotation")
  }
}

# Which records were edited since they were read: those marked so, and those
# whose tiers differ from the tiers as read ("pristine": the same vectors,
# shared until a tier is changed, so an unedited corpus compares in no
# time).  A change that cannot be placed in records (the token table or
# the tier list changed) counts as an edit of every record.
edited_records <- function(x) {
  n <- n_records(x)
  e <- corpus_records(x)$edited
  e <- if (is.logical(e) && length(e) == n) !is.na(e) & e else rep(FALSE, n)
  p <- attr(x, "pristine")
  if (!is.list(p) || !is.list(p$tiers)) return(e)
  tiers <- corpus_tiers(x)
  tok <- corpus_tok(x)
  if (!identical(tok, p$tok) || !identical(names(tiers), names(p$tiers))) return(rep(TRUE, n))
  fmt <- attr(x, "format.descriptor")
  lv <- fmt$levels[match(names(tiers), fmt$markers)]
  for (t in seq_along(tiers)) {
    a <- tiers[[t]]
    b <- p$tiers[[t]]
    if (identical(a, b)) next
    if (length(a) != length(b)) return(rep(TRUE, n))
    d <- which(is.na(a) != is.na(b) | (!is.na(a) & !is.na(b) & a != b))
    if (!length(d)) next
    if (t == 1L || is.na(lv[t]) || lv[t] < 2L || lv[t] > length(tok)) {
      if (length(a) != n) return(rep(TRUE, n))
      e[d] <- TRUE
    } else {
      rows <- match(d, tok[[lv[t]]])
      if (anyNA(rows)) return(rep(TRUE, n))
      e[tok[[1]][rows]] <- TRUE
    }
  }
  e
}

# A corpus whose edits so far are marked record by record, compared from now
# on with its tiers as they are.
settle_edits <- function(x, edited = edited_records(x)) {
  # a corpus made from others is a corpus of its own for the search cache
  attr(x, "corpus.key") <- corpus_key()
  if (is.null(attr(x, "source.bytes"))) return(x)
  rt <- corpus_records(x)
  rt$edited <- edited
  attr(x, "records") <- rt
  attr(x, "pristine") <- list(tiers = corpus_tiers(x), tok = corpus_tok(x))
  x
}

#' Add a tier to a corpus
#'
#' Adds a tier whose entries are all `NA` to a level of the corpus: a new
#' gloss tier for the morphemes, a second translation for the records.
#' [set_annotation()] then fills it in; [write_eaf()] writes it to the ELAN
#' file the corpus was read from as a new tier, [write_toolbox()] as a new
#' marker (laying out every record afresh).
#'
#' @param x A corpus.
#' @param tier The new tier's marker: a name the corpus does not have yet.
#' @param level The level it lies on, as for [as.data.frame()]: a level
#'   name or number, `"record"`, or any tier's marker for that tier's level.
#'   A tier of an interlinear level has one entry per unit of the level and
#'   takes the joiners of its master tier; a tier of the record level one
#'   per record.
#' @return The corpus with the tier added after its other tiers.
#' @examples
#' path <- system.file("extdata", "demo-elan.eaf", package = "corvane")
#' x <- add_tier(read_eaf(path), "gloss_fr", "morphs")
#' hits <- query_corpus(x, '@m{$gloss == "PST"}')
#' x <- set_annotation(x, hits, "gloss_fr", "PASSE")
#' x$tiers$gloss_fr
#' @export
add_tier <- function(x, tier, level) {
  fn <- "add_tier()"
  x <- check_corpus(x, fn, "x")
  tier <- sub("^\\\\", "", as_utf8(check_string(tier, "tier", fn)))
  tiers <- corpus_tiers(x)
  if (tier %in% as_utf8(names(tiers))) {
    stop_user(fn, sprintf("the corpus has a tier '%s' already: give a new name", tier), class = "corvane_error_tier")
  }
  if (missing(level)) stop_user(fn, "give the 'level' the tier lies on (a level name, a tier's marker or \"record\")", class = "corvane_error_level")
  k <- resolve_level(x, level, fn)
  tok <- corpus_tok(x)
  n <- if (k == 1L) n_records(x) else length(tiers[[names(tok)[k]]])
  fmt <- attr(x, "format.descriptor")
  master <- if (k == 1L) NA_integer_ else match(names(tok)[k], fmt$markers)
  fmt$markers <- c(fmt$markers, tier)
  fmt$levels <- c(fmt$levels, k)
  fmt$types <- c(fmt$types, if (k == 1L) tier_type_codes[["free"]] else tier_type_codes[["column"]])
  fmt$joiners <- c(fmt$joiners, list(if (k == 1L) character() else fmt$joiners[[master]]))
  fmt <- check_format(fmt, fn)
  tiers[[tier]] <- rep(NA_character_, n)
  x[[1]] <- tiers
  attr(x, "format.descriptor") <- fmt
  # the search's cache and the checks see a corpus of its own
  attr(x, "corpus.key") <- corpus_key()
  x
}
