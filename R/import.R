# Toolbox import at the R level: the format descriptor, reading files as
# UTF-8 (with a line-numbered report of invalid bytes and an optional Latin-1
# fallback) and the corpus object built from the importer's result.
# Covered by tests/testthat/test-import-reading.R.

# The most tiers one import reads (each tier's column holds an entry on R's
# protect stack while the importer runs): the entry point's kMaxTiers, which
# refuses more itself; tests/testthat/test-import-reading.R checks that the two agree.
max_tiers <- 10000L

# Tier types: readable names and the codes the importer reads (the same
# codes as the tier_type enum of src/import/import.h).
tier_type_codes <- c(free = 1L, column = 2L, count = 3L, force = 5L, tokens = 0L)

# Levels of markers that Toolbox projects commonly use, for formats given
# without explicit levels.
standard_levels <- c(
  tx = 2L, t = 2L,
  mb = 3L, m = 3L, ge = 3L, g = 3L, gl = 3L, ps = 3L, p = 3L,
  ft = 1L, f = 1L, fe = 1L, fg = 1L, nt = 1L, dt = 1L, rf = 1L, rt = 1L, au = 1L, id = 1L
)

#' Describe the tiers of a Toolbox file
#'
#' Builds the format descriptor that [read_toolbox()] needs: which markers
#' the file uses, which marker starts a record, on which level each tier
#' lies, how its tokens relate to the master tier of that level, and which
#' characters bind an affix to its neighbour.
#'
#' A Toolbox record starts at its record marker (the first element of
#' `markers`) and runs to the next one. Tiers on level 0 or 1 give one text
#' per record (a free translation, a note). Tiers on levels 2 and above are
#' interlinear: level 2 is the coarsest (words), each further level is finer
#' (morphemes). The first marker of a level is its *master tier*; the other
#' markers of that level are checked against it token by token. Every level
#' from 2 up to the highest needs a master tier.
#'
#' Tier types, by name or by code:
#'
#' * `"free"` (1): free text; the tier's lines are joined with a blank.
#' * `"column"` (2): each token must start in the column of a master token
#'   (glosses written under their morphemes).
#' * `"count"` (3): one token for each master token, whatever the columns.
#' * `"force"` (5): on a master tier, its tokens are paired with the level
#'   above by order, not by column (each word takes one morpheme plus the
#'   affixes bound to it by a joiner).
#' * `"tokens"` (0, or any other code): split into tokens and paired with the
#'   master tokens in order.
#'
#' @section Choosing tier types:
#' Each type trusts something different in the file; choose the one whose
#' assumption the file keeps, and check [parse_log()] after a change.
#'
#' * `"column"` trusts the columns. It helps wherever glosses were aligned
#'   by Toolbox or by hand in a fixed-width font: a gloss left out under one
#'   morpheme is noticed, and the rest still lines up. It hurts where
#'   columns drifted (a file re-typed in a proportional font, tabs, a gloss
#'   containing a blank): the record fails although every gloss is there.
#' * `"count"` trusts the number of tokens. It helps in files whose columns
#'   are unreliable but whose tiers have exactly one gloss per morpheme. It
#'   hurts when a gloss holds a blank ("go out" for one morpheme), since
#'   every count after it is off.
#' * `"tokens"` trusts only the order, and never fails: a missing gloss
#'   shifts every later gloss under the wrong morpheme without a word. Use
#'   it for tiers that are checked in other ways, or to see what a file
#'   holds.
#' * `"force"` on a master tier pairs its words with the level above by
#'   order, ignoring their columns. It helps when morphemes were typed
#'   without aligning them under their words but with one word (a stem plus
#'   its joined affixes) for each word above. It hurts as soon as a word is
#'   split differently: an affix written without its joiner (`kelo mi` for
#'   `kelo -mi`) counts as a word of its own, and that record fails, while
#'   `"column"` would have aligned it; on a file whose columns are good,
#'   `"force"` turns every such slip into a failed record, and a file can
#'   fail several times as many records as with `"column"`. Use it only
#'   where the columns cannot be trusted, and keep `"column"` otherwise.
#'
#' @param markers The tier markers, without the backslash; the first one is
#'   the record marker. The default is a common interlinear set: `ref`, `tx`
#'   (words), `mb` (morphemes), `ge` (glosses), `ps` (parts of speech) and
#'   `ft` (free translation) and `nt` (notes).
#' @param levels The level of each marker: an unnamed vector as long as
#'   `markers`, or a vector named by marker. Markers left out of a named
#'   vector, or all markers when `levels` is `NULL`, take the record marker's
#'   level 0 or their usual level (`tx` 2; `mb`, `ge`, `ps` 3; `ft`, `nt` 1).
#' @param types Tier types by name or code (see Details): an unnamed vector
#'   as long as `markers`, or a vector named by marker that changes only
#'   those markers. By default tiers on levels 0 and 1 are `"free"` and
#'   interlinear tiers `"column"`.
#' @param joiners Joining characters, each a single ASCII character: a
#'   character vector used for every interlinear tier, or a list named by
#'   marker (markers left out get none). A token that begins with a joiner,
#'   or follows a token that ends with one, is bound to the token before it.
#' @param level_count The number of levels; by default the highest level
#'   given. Tiers above it are read but take part in nothing.
#' @param level_names Names for the levels in queries ([query_corpus()]), as
#'   a character vector of markers named by the new names:
#'   `c(w = "tx", m = "mb")` lets `@w` stand for the level of master tier
#'   `tx`. A value may be the record marker or a master marker; a name must
#'   be a query identifier that is not a marker. By default (`NULL`) `r`
#'   names the records, `w` level 2 and `m` level 3, where those levels exist
#'   and the letter is not a marker.
#' @param text_marker The marker of the lines that open a text (a story, a
#'   conversation): every record belongs to the text of the last such line
#'   before it, and its content names the text. By default `id`, unless
#'   `id` is one of `markers`; `NA` for none. The text marker cannot also be
#'   a tier.
#' @param roles The roles tiers play when the corpus is shared (the lines of
#'   [gloss_example()], the columns [write_cldf()] writes), as markers named
#'   by role: `words`, `morphemes`, `glosses`, `translation`, `pos`,
#'   `comment`, and `primary_text` (the text as written, a per-record tier:
#'   [write_cldf()]'s `Primary_Text`) and `primary_words` (its words, left
#'   out by [write_cldf()]). Roles left out take the usual markers (`tx`, `mb`, `ge`,
#'   `ft`, `ps`, `nt`) or the tiers in their places (see [gloss_tiers()]).
#' @return A `toolbox_format` object: a list of the elements `markers`,
#'   `levels`, `types`, `level_count`, `joiners` and `text_marker`, and
#'   `level_names` and `roles` when given.
#' @seealso [read_toolbox()]
#' @examples
#' toolbox_format()
#' # morphemes typed without aligning them under their words: paired with
#' # the words by order (see "Choosing tier types")
#' toolbox_format(types = c(mb = "force"))
#' # a project of its own
#' toolbox_format(c("id", "t", "m", "g", "f"), levels = c(0, 2, 3, 3, 1),
#'                joiners = list(m = c("-", "="), g = "-"))
#' # texts opened by \\txt lines
#' toolbox_format(text_marker = "txt")
#' @export
toolbox_format <- function(markers = c("ref", "tx", "mb", "ge", "ps", "ft", "nt"),
                           levels = NULL, types = NULL, joiners = c("-", "="),
                           level_count = NULL, text_marker = NULL, level_names = NULL, roles = NULL) {
  fn <- "toolbox_format()"
  if (!is.character(markers) || length(markers) == 0L || anyNA(markers)) {
    stop_user(fn, "'markers' must be a character vector of tier markers, the record marker first", class = "corvane_error_format")
  }
  markers <- as_utf8(sub("^\\\\", "", markers))
  n <- length(markers)

  lv <- per_marker(levels, markers, "levels", fn)
  if (!is.null(lv) && (!is.numeric(lv) || any(!is.na(lv) & (lv < 0 | lv != round(lv))))) {
    stop_user(fn, "'levels' must be whole numbers, 0 or more", class = "corvane_error_format")
  }
  lv <- if (is.null(lv)) rep(NA_integer_, n) else as.integer(lv)
  unset <- which(is.na(lv))
  for (i in unset) {
    lv[i] <- if (i == 1L) 0L else if (markers[i] %in% names(standard_levels)) standard_levels[[markers[i]]] else
      stop_user(fn, sprintf("give the level of marker '%s' in 'levels' (it is not one of the usual markers)", markers[i]), class = "corvane_error_format")
  }

  ty <- per_marker(types, markers, "types", fn)
  codes <- ifelse(lv < 2L, tier_type_codes[["free"]], tier_type_codes[["column"]])
  if (!is.null(ty)) {
    given <- which(!is.na(ty))
    codes[given] <- tier_type_code(ty[given], markers[given], fn)
  }

  jn <- if (is.null(joiners)) {
    rep(list(character()), n)
  } else if (is.list(joiners)) {
    per_marker(joiners, markers, "joiners", fn, fill = list(character()))
  } else if (is.character(joiners)) {
    lapply(lv, function(l) if (l >= 2L) joiners else character())
  } else {
    stop_user(fn, "'joiners' must be a character vector or a list of them named by marker", class = "corvane_error_format")
  }

  if (is.null(level_count)) {
    level_count <- max(1L, lv)
  } else if (!is.numeric(level_count) || length(level_count) != 1L || is.na(level_count) ||
             level_count < 1 || level_count != round(level_count) || level_count > max(1L, lv)) {
    stop_user(fn, sprintf("'level_count' must be a whole number from 1 to the highest level given (%d)%s",
                          max(1L, lv), if (is.numeric(level_count) && length(level_count) == 1L) sprintf(", not %s", format(level_count)) else ""),
              class = "corvane_error_format")
  }
  fmt <- list(markers = markers, levels = lv, types = as.integer(codes),
              level_count = level_count, joiners = unname(jn))
  if (!is.null(text_marker)) fmt$text_marker <- text_marker
  if (!is.null(level_names)) fmt$level_names <- level_names
  if (!is.null(roles)) fmt$roles <- roles
  check_format(fmt, fn)
}

# One value per marker from an unnamed vector as long as the markers or a
# vector named by marker; NA (or `fill`) for markers a named vector leaves out.
per_marker <- function(x, markers, what, fn, fill = NA) {
  if (is.null(x)) return(NULL)
  if (!is.atomic(x) && !is.list(x)) {
    stop_user(fn, sprintf("'%s' must be a vector (one value per marker, or named by marker), not %s", what, class(x)[1]),
              class = "corvane_error_format")
  }
  nm <- names(x)
  if (is.null(nm)) {
    if (length(x) != length(markers)) {
      stop_user(fn, sprintf("'%s' must have one value per marker (%d), or be named by marker; it has %d",
                            what, length(markers), length(x)), class = "corvane_error_format")
    }
    return(x)
  }
  nm <- sub("^\\\\", "", nm)
  unknown <- setdiff(nm, markers)
  if (length(unknown)) {
    stop_user(fn, sprintf("'%s' names %s, which %s not among the markers (%s)", what,
                          quote_list(unknown), if (length(unknown) == 1L) "is" else "are",
                          paste(markers, collapse = ", ")), class = "corvane_error_format")
  }
  if (anyDuplicated(nm)) stop_user(fn, sprintf("'%s' names marker '%s' twice", what, nm[anyDuplicated(nm)]), class = "corvane_error_format")
  out <- rep(fill, length(markers))
  out[match(nm, markers)] <- unname(x)
  out
}

tier_type_code <- function(ty, markers, fn) {
  if (is.numeric(ty)) {
    bad <- ty != round(ty)
    if (any(bad)) stop_user(fn, sprintf("the type of marker '%s' must be a whole number, not %s", markers[bad][1], ty[bad][1]), class = "corvane_error_format")
    return(as.integer(ty))
  }
  if (!is.character(ty)) stop_user(fn, "'types' must be tier type names or codes", class = "corvane_error_format")
  digits <- grepl("^[0-9]+$", ty)
  if (all(digits)) return(as.integer(ty))
  code <- tier_type_codes[match(tolower(ty), names(tier_type_codes))]
  code[digits] <- as.integer(ty[digits])
  if (anyNA(code)) {
    i <- which(is.na(code))[1]
    stop_user(fn, sprintf("unknown tier type '%s' for marker '%s'; use one of %s (or the codes %s)",
                          ty[i], markers[i], paste(names(tier_type_codes), collapse = ", "),
                          paste(tier_type_codes, collapse = ", ")), class = "corvane_error_format")
  }
  unname(code)
}

# Checks a format descriptor (a toolbox_format or a plain list of five read
# by position) and returns it as a toolbox_format.
check_format <- function(fmt, fn) {
  if (!is.list(fmt) || length(fmt) < 5L) {
    stop_user(fn, "the format must be made by toolbox_format() (or be a list of five: markers, levels, types, level count, joiners)", class = "corvane_error_format")
  }
  markers <- fmt[[1]]
  if (!is.character(markers) || length(markers) == 0L || anyNA(markers)) {
    stop_user(fn, "the format's markers must be a character vector without NA, the record marker first", class = "corvane_error_format")
  }
  n <- length(markers)
  if (n > max_tiers) {
    stop_user(fn, sprintf("the format has %d markers, more than the %d tiers one import can read", n, max_tiers),
              class = "corvane_error_format")
  }
  bad <- markers[!nzchar(markers) | grepl(" ", markers, fixed = TRUE)]
  if (length(bad)) stop_user(fn, sprintf("marker '%s' is empty or holds a blank; Toolbox markers are one word", bad[1]), class = "corvane_error_format")
  dup <- anyDuplicated(markers)
  if (dup) stop_user(fn, sprintf("marker '%s' is given twice; every tier needs a marker of its own", markers[dup]), class = "corvane_error_format")
  if ("record" %in% markers) stop_user(fn, "'record' cannot be a marker: it names the record column of the token table", class = "corvane_error_format")

  lv <- fmt[[2]]
  if (!is.numeric(lv) || length(lv) < n || anyNA(lv[seq_len(n)]) || any(lv[seq_len(n)] < 0) ||
      any(lv[seq_len(n)] != round(lv[seq_len(n)]))) {
    stop_user(fn, sprintf("the format needs a level (a whole number, 0 or more) for each of its %d markers", n), class = "corvane_error_format")
  }
  lv <- as.integer(lv[seq_len(n)])
  ty <- fmt[[3]]
  if (!is.numeric(ty) || length(ty) < n || anyNA(ty[seq_len(n)])) {
    stop_user(fn, sprintf("the format needs a tier type code for each of its %d markers", n), class = "corvane_error_format")
  }
  ty <- as.integer(ty[seq_len(n)])
  L <- fmt[[4]]
  if (!is.numeric(L) || length(L) < 1L || is.na(L[1]) || L[1] < 1 || L[1] != round(L[1])) {
    stop_user(fn, "the level count must be a whole number, 1 or more", class = "corvane_error_format")
  }
  L <- as.integer(L[1])
  jn <- fmt[[5]]
  if (!is.list(jn) || length(jn) < n) stop_user(fn, sprintf("the format needs a joiner vector for each of its %d markers", n), class = "corvane_error_format")
  jn <- jn[seq_len(n)]

  if (lv[1] >= 2L) {
    stop_user(fn, sprintf("the record marker '%s' must be on level 0 or 1, not on interlinear level %d", markers[1], lv[1]), class = "corvane_error_format")
  }
  for (l in seq(2L, length.out = max(0L, L - 1L))) {
    if (!any(lv[-1] == l)) {
      stop_user(fn, sprintf("level %d has no tier: every level from 2 to %d needs a master tier (the first marker with that level)", l, L), class = "corvane_error_format")
    }
  }
  free_inter <- which(ty == tier_type_codes[["free"]] & lv >= 2L & lv <= L)
  if (length(free_inter)) {
    i <- free_inter[1]
    stop_user(fn, sprintf("marker '%s' is free text but lies on interlinear level %d; free-text tiers belong on level 0 or 1",
                          markers[i], lv[i]), class = "corvane_error_format")
  }
  for (i in seq_len(n)) {
    j <- jn[[i]]
    if (is.null(j)) j <- character()
    if (!is.character(j) || anyNA(j)) stop_user(fn, sprintf("the joiners of marker '%s' must be a character vector", markers[i]), class = "corvane_error_format")
    bad <- j[nchar(j, type = "bytes") != 1L | j == " "]
    if (length(bad)) {
      stop_user(fn, sprintf("joiner '%s' of marker '%s' must be a single ASCII character other than a blank", bad[1], markers[i]), class = "corvane_error_format")
    }
    jn[[i]] <- as_utf8(j)
  }
  tm <- check_text_marker(if (is.null(names(fmt))) NULL else fmt[["text_marker"]], markers, fn)
  out <- list(markers = as_utf8(markers), levels = lv, types = ty, level_count = L, joiners = jn, text_marker = tm)
  out$level_names <- check_level_names(if (is.null(names(fmt))) NULL else fmt[["level_names"]], markers, lv, L, fn)
  out$roles <- check_roles(if (is.null(names(fmt))) NULL else fmt[["roles"]], markers, fn)
  structure(out, class = "toolbox_format")
}

# The roles tiers play in examples, tables and the writers: NULL, or
# markers named by role (words, morphemes, glosses, translation, pos,
# comment; primary_text and primary_words, the text as written and its
# words, which CLDF keeps beside the analysis), each role once.
tier_roles <- c("words", "morphemes", "glosses", "translation", "pos", "comment", "primary_text", "primary_words")
check_roles <- function(x, markers, fn) {
  if (is.null(x) || !length(x)) return(NULL)
  if (!is.character(x) || anyNA(x) || is.null(names(x))) {
    stop_user(fn, "'roles' must be markers named by their roles, as in c(words = \"tx\", glosses = \"ge\")", class = "corvane_error_format")
  }
  bad <- setdiff(names(x), tier_roles)
  if (length(bad)) {
    stop_user(fn, sprintf("'roles' names the role %s; the roles are %s", quote_list(bad), quote_list(tier_roles)), class = "corvane_error_format")
  }
  if (anyDuplicated(names(x))) stop_user(fn, sprintf("'roles' gives the role '%s' twice", names(x)[anyDuplicated(names(x))]), class = "corvane_error_format")
  x <- stats::setNames(as_utf8(sub("^\\\\", "", unname(x))), names(x))
  out <- setdiff(x, as_utf8(markers))
  if (length(out)) stop_user(fn, sprintf("'roles' names the marker '%s', which is not among the markers", out[1]), class = "corvane_error_format")
  x
}

# Level aliases for queries: NULL, or markers (the record marker or master
# markers) named by identifiers of the query language that are not markers.
check_level_names <- function(x, markers, lv, L, fn) {
  if (is.null(x)) return(NULL)
  if (!is.character(x) || anyNA(x) || (length(x) && is.null(names(x)))) {
    stop_user(fn, "'level_names' must be markers named by the level names wanted, as in c(w = \"tx\", m = \"mb\")", class = "corvane_error_format")
  }
  nm <- names(x)
  x <- as_utf8(sub("^\\\\", "", unname(x)))
  masters <- master_markers(list(markers = markers, levels = lv, level_count = L))
  bad <- !grepl("^[A-Za-z][A-Za-z0-9._]*$", nm) | tolower(nm) %in% c("and", "or", "not", "any", "contains")
  if (any(bad)) {
    stop_user(fn, sprintf("level name '%s' cannot be written after @ in a query: use letters, digits, '.' and '_', starting with a letter, and no keyword", nm[bad][1]), class = "corvane_error_format")
  }
  if (anyDuplicated(nm)) stop_user(fn, sprintf("level name '%s' is given twice in 'level_names'", nm[anyDuplicated(nm)]), class = "corvane_error_format")
  taken <- nm %in% markers
  if (any(taken)) stop_user(fn, sprintf("level name '%s' is a marker already; choose a name that is not a marker", nm[taken][1]), class = "corvane_error_format")
  not_level <- !x %in% c(markers[1], masters)
  if (any(not_level)) {
    stop_user(fn, sprintf("'level_names' gives '%s' for '%s', which names no level; use the record marker or a master marker (%s)",
                          nm[not_level][1], x[not_level][1], paste(c(markers[1], masters), collapse = ", ")), class = "corvane_error_format")
  }
  structure(x, names = as_utf8(nm))
}

# The text marker of a format: by default "id" unless it is a tier; NA (or
# FALSE) for none.
check_text_marker <- function(tm, markers, fn) {
  if (is.null(tm)) return(if ("id" %in% markers) NA_character_ else "id")
  if (identical(tm, FALSE) || (is.atomic(tm) && length(tm) == 1L && is.na(tm))) return(NA_character_)
  if (!is.character(tm) || length(tm) != 1L) stop_user(fn, "'text_marker' must be a single marker, or NA for none", class = "corvane_error_format")
  tm <- as_utf8(sub("^\\\\", "", tm))
  if (!nzchar(tm) || grepl(" ", tm, fixed = TRUE)) {
    stop_user(fn, sprintf("text marker '%s' is empty or holds a blank; Toolbox markers are one word", tm), class = "corvane_error_format")
  }
  if (tm %in% markers) {
    stop_user(fn, sprintf("marker '%s' cannot be both a tier and the text marker; leave it out of 'markers' or set text_marker = NA",
                          tm), class = "corvane_error_format")
  }
  tm
}

#' @export
format.toolbox_format <- function(x, ...) {
  L <- x$level_count
  n <- length(x$markers)
  role <- ifelse(x$levels < 2L, "per record", ifelse(x$levels > L, "ignored", "dependent"))
  role[1] <- "record marker"
  for (l in seq(2L, length.out = max(0L, L - 1L))) role[which(x$levels == l & seq_len(n) > 1L)[1]] <- "master"
  type <- names(tier_type_codes)[match(x$types, tier_type_codes)]
  type[is.na(type)] <- "tokens"
  cols <- list(marker = paste0("\\", x$markers), level = as.character(x$levels), type = type, role = role,
               joiners = vapply(x$joiners, paste, "", collapse = " "))
  cols <- lapply(names(cols), function(h) {
    v <- c(h, cols[[h]])
    formatC(v, width = -max(nchar(v, type = "width")))
  })
  c(sprintf("<toolbox_format> %d tiers, %d levels", n, L), paste0("  ", trimws(do.call(paste, cols), which = "right")),
    if (is.character(x$text_marker) && !is.na(x$text_marker)) sprintf("  texts open at \\%s lines", x$text_marker))
}

#' @export
print.toolbox_format <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

#' Read Toolbox files into an interlinear corpus
#'
#' Reads one or more Toolbox standard-format files (or lines already in R),
#' splits them into records, aligns every record's interlinear tiers and
#' returns a corpus that can be printed, checked with [parse_log()] and
#' combined with others ([combine_corpus()]).
#'
#' Every record is aligned with the first of four ways of measuring columns
#' that makes it consistent: code points, code points with combining marks
#' skipped, bytes, bytes with combining marks skipped (Toolbox itself counts
#' bytes). [parse_log()] says which one worked, or why none did; a record that
#' fails keeps its per-record texts but none of its interlinear tokens.
#'
#' A line inside a record that does not begin with a backslash continues
#' the field of the nearest marked line above it (Toolbox wraps long fields
#' that way): its text is joined to that line's text after one blank before
#' the record is split into tokens, and line numbers stay those of the file.
#' Tokens are separated by blanks only: a tab inside a field stays part of
#' its token and counts as one column (a classed warning names such lines).
#'
#' A text-marker line (`\\id`) ends the record before it. Lines between it
#' and the next record marker belong to the text, not to any record: they
#' are kept with the file's bytes, written back in place, counted in
#' `summary()`, and named in a warning (they have no record marker line).
#' A record that goes on with words after its free translation (words, a
#' translation, words again) is named in a warning too: a record marker line
#' is probably missing there.
#'
#' The corpus keeps the file's bytes as read, so that [write_toolbox()]
#' writes back unedited records byte for byte: this costs one byte of memory
#' for each byte of the file (an import of a 100 MB file peaks at about 3.3
#' times the file's size, against 2.3 times without them).
#'
#' Files are read once as bytes. Files compressed with gzip, bzip2 or xz
#' are read through R's connections; UTF-16 files (recognised by their
#' byte-order mark, or by the NUL bytes that every other byte of their
#' text is) are read as UTF-16, with a message saying so. Everything else
#' is read as UTF-8: a file holding NUL or control bytes is not text and
#' stops the import with the line and byte; a line that is not valid UTF-8
#' stops it with the numbers of the offending lines, or with
#' `latin1 = TRUE` is read as Latin-1 instead (files edited over years often
#' mix the two): every valid UTF-8 sequence of such a line stays as it is
#' and only the bytes that belong to none are read as Latin-1, so that a
#' stray byte leaves the rest of a line of IPA alone, and a line of Latin-1
#' text throughout reads as Latin-1. The message names the lines and counts
#' the bytes read so; the corpus keeps the file's own bytes for writing back.
#'
#' An import warns (once for all files of a call) about what it left out or
#' could not find, each a classed warning: markers in records that the
#' format does not list (`"corvane_warning_unknown_marker"`), markers of the
#' format that no record has (`"corvane_warning_unused_marker"`, with a
#' marker of the file that looks like a typo of it), interlinear tiers that
#' are there but never get a token (`"corvane_warning_empty_tier"`), and an
#' import without records (`"corvane_warning_no_records"`, with the file's
#' markers and a suggested record marker).
#'
#' @param x Paths of Toolbox files, or the lines of one file as a character
#'   vector: say which with `lines`, or mark lines with [I()]
#'   (`read_toolbox(I(lines), fmt)`).
#' @param format The file's tiers, from [toolbox_format()].
#' @param strict If `TRUE`, a record whose levels leave gaps in some level
#'   but not in all of them (a word without morphemes, say) fails.
#' @param last_setting_only If `TRUE`, every record is measured in bytes with
#'   combining marks skipped only, instead of trying all four ways.
#' @param latin1 If `TRUE`, the bytes of lines that are not valid UTF-8 that
#'   belong to no UTF-8 sequence are read as Latin-1 (with a message naming
#'   the lines) instead of stopping the import.
#' @param align How records are aligned. `"exact"`: every dependent token
#'   must start in its master token's column, and a record where none of the
#'   four ways of measuring makes that hold fails. `"spans"`: such a record is
#'   aligned once more, measured the way most records of the import were,
#'   placing each dependent token by the evidence there is, group of lines by
#'   group: a line with as many tokens as its master line pairs with it in
#'   order where every pair agrees on joiners (both begin with one, or
#'   neither; the same at the end); otherwise each token goes to the nearest
#'   master token (by start column) that agrees with it on joiners, and the
#'   next words of a gloss with blanks join the first under its master
#'   (`"brother of male"`). Finer levels are placed in the spans of coarser
#'   tokens. A record is left as exact mode's failure where that evidence is
#'   not enough: a token with no master that agrees on joiners, or two
#'   alike, a master token without an entry between two that have one, two
#'   tokens on one master where a neighbour has none. [parse_log()] marks the
#'   recovered records with `alignment` `"spans"` and says in `problem` why
#'   the others were left alone; `summary()` counts them. Records that exact
#'   alignment accepts come out the same either way.
#' @param progress Show a progress bar while reading several files; by
#'   default in interactive sessions when the cli package is installed.
#' @param lines `TRUE` if `x` holds the lines of a file, `FALSE` if it holds
#'   paths. By default (`NULL`) `x` is taken for lines when it is marked
#'   with [I()], or when not every element names an existing file and some
#'   element begins like a Toolbox line (blanks, one backslash, a marker
#'   character); otherwise for paths. A Windows network path
#'   (`\\\\server\\share\\texts.txt`) is always a path.
#' @return A `language.corpus`: a list of `tiers` (one character vector per
#'   marker: one text per record for per-record tiers, one entry per master
#'   token for interlinear tiers) and `tok.table` (integer columns: `record`,
#'   then one column per interlinear level, named by its master marker, giving
#'   the position of a token in that master tier), with the attributes
#'   `format.descriptor`, `records` (the record table: a data frame with
#'   one row per record, whose columns `file` and `line` say where the
#'   record starts, `status`, `alignment`, `skip_invisibles`, `use_bytes` and
#'   `message` how it was aligned or why not (what [parse_log()] shows),
#'   `text` the text it belongs to, `from`, `to` and `own` where its bytes lie
#'   in `source.bytes` and how many of them are its own (the rest are
#'   text-marker lines and lines in no record after it), `edited` whether it
#'   was changed since it was read, `spans_refused` why `align = "spans"`
#'   left it alone, and `source` its lines as read from the file when it did
#'   not settle ok), `source.header` (the lines before the first record),
#'   what [write_toolbox()] writes the records back from: `source.bytes` and
#'   `source.header.bytes` (the file's bytes as read, and its header's) and
#'   `pristine` (the tiers as read, shared with the corpus until a tier is
#'   changed), and `corpus.key` (a pointer to nothing that the search cache
#'   files the corpus's tables under, so that they go when the corpus goes;
#'   equal corpora stay [identical()]). The importer's own log texts, one per
#'   record, are what [parse_log()] reads; a corpus saved by an earlier
#'   version of the package, which kept them and each record fact as an
#'   attribute of its own, is read as it is today.
#' @seealso [toolbox_format()], [parse_log()], [explain_failure()], [combine_corpus()]
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' corpus <- read_toolbox(path, toolbox_format())
#' corpus
#' parse_log(corpus)
#' # pairing morphemes with words by order instead makes one record fail
#' forced <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' explain_failure(forced, "demo.005")
#'
#' # lines already in R
#' lines <- c("\\ref 1", "\\tx ama    dolo", "\\mb ama    dolo", "\\ge mother sleep")
#' read_toolbox(lines, toolbox_format(c("ref", "tx", "mb", "ge")))
#' @export
read_toolbox <- function(x, format = toolbox_format(), strict = FALSE, last_setting_only = FALSE,
                         latin1 = FALSE, progress = interactive(), align = c("exact", "spans"), lines = NULL) {
  fn <- "read_toolbox()"
  format <- check_format(format, fn)
  align <- check_choice(align, c("exact", "spans"), "align", fn)
  strict <- check_flag(strict, "strict", fn)
  last_setting_only <- check_flag(last_setting_only, "last_setting_only", fn)
  latin1 <- check_flag(latin1, "latin1", fn)
  progress <- check_flag(progress, "progress", fn)
  if (!is.character(x)) stop_user(fn, "'x' must be file paths or the lines of a Toolbox file, not ", class(x)[1], class = "corvane_error_argument")
  if (!is.null(lines)) lines <- check_flag(lines, "lines", fn)
  if (is.null(lines)) lines <- inherits(x, "AsIs") || input_is_lines(x)
  x <- as.vector(x)

  if (lines) {
    one <- import_lines(x, NA_character_, format, strict, last_setting_only, latin1, align)
    import_warnings(list(one$stats), format, fn)
    return(one$corpus)
  }
  # regular files only: a named pipe would block the reading, a device
  # never end it
  check_input_files(x, fn, "Toolbox", missing_hint = " (give the lines of a file with lines = TRUE or I())")
  if (length(x) == 1L) {
    one <- import_file(x, format, strict, last_setting_only, latin1, align)
    import_warnings(list(one$stats), format, fn)
    return(one$corpus)
  }

  bar <- progress && requireNamespace("cli", quietly = TRUE)
  if (bar) {
    id <- cli::cli_progress_bar("Reading Toolbox files", total = length(x), clear = TRUE, .envir = environment())
  }
  parts <- stats <- vector("list", length(x))
  for (i in seq_along(x)) {
    one <- import_file(x[i], format, strict, last_setting_only, latin1, align)
    parts[[i]] <- one$corpus
    stats[[i]] <- one$stats
    if (bar) cli::cli_progress_update(id = id, .envir = environment())
  }
  if (bar) cli::cli_progress_done(id = id, .envir = environment())
  import_warnings(stats, format, fn)
  combine_corpora(parts, fn, sprintf("the corpus of '%s'", x))
}

# Whether read_toolbox() was given lines rather than paths, when the caller
# does not say: no elements, or not every element an existing file and some
# element beginning like a Toolbox line.  A path that begins with two
# backslashes (a Windows network share) is never a line.
input_is_lines <- function(x) {
  if (!length(x)) return(TRUE)
  given <- x[!is.na(x)]
  # a text too long for a path, or holding a line break, names no file
  could <- nchar(given, type = "bytes") < 4096L & !grepl("[\r\n]", given, useBytes = TRUE)
  if (length(given) == length(x) && all(could) &&
      all(suppressWarnings(file.exists(given) & !dir.exists(given)))) return(FALSE)
  any(grepl("^ *\\\\[^\\\\]", given, useBytes = TRUE))
}

# One file: its bytes read once (through R's connections when compressed,
# converted when UTF-16), split into lines and classified by the native
# reader, then imported.  The lines stay bytes, in chunks outside R's heap
# (a line string each would cost more than the file); a file too big for
# 32-bit offsets is read into strings.  Returns list(corpus, stats).
import_file <- function(path, format, strict, last_setting_only, latin1, align = "exact") {
  where <- sprintf("'%s'", path)
  # the file is read once: its bytes, which the records are written back
  # from, are what the line reader splits (compressed and UTF-16 files
  # converted first)
  bytes <- read_bytes(path)
  plain <- !compressed(bytes) && is.na(utf16_kind(bytes))
  if (!plain) bytes <- file_bytes(path, where, bytes)
  scan <- if (length(bytes) < .Machine$integer.max - 1) .Call(C__read_lines_external, bytes, reader_markers(format), NULL) else
    .Call(C__read_lines, bytes, reader_markers(format), NULL)
  interrupt_point()
  lines <- if (is.null(scan$buffer)) scan$lines else line_buffer(scan, if (plain) path)
  scan$lines <- scan$buffer <- scan$starts <- NULL
  import_scanned(scan, lines, path, format, strict, last_setting_only, latin1, align, bytes)
}

# The lines of a file kept as bytes: the line reader's chunks of
# NUL-terminated lines (outside R's heap, owned by an external pointer) and
# the lines replaced since (continuations joined, Latin-1 lines converted),
# in the form the importer's buffer entry takes.
# With `file` (a plain file that can be read again), the import lets go of
# the chunks of bytes it has passed.
line_buffer <- function(scan, file = NULL) {
  structure(list(buffer = scan$buffer, starts = scan$starts, at = integer(), text = character()),
            file = file, file_offset = attr(scan, "file_offset", exact = TRUE), class = "corvane_line_buffer")
}

# Lines `i` of a character vector or a line buffer.
lines_at <- function(lines, i) {
  if (is.character(lines)) lines[i] else .Call(C__buffer_lines, lines, as.integer(i))
}

lines_count <- function(lines) {
  if (is.character(lines)) length(lines) else length(lines$starts) - 1L
}

# `lines` with lines[i] <- text (the last text for a line repeated in i).
replace_lines <- function(lines, i, text) {
  if (is.character(lines)) {
    lines[i] <- text
    return(lines)
  }
  if (!length(i)) return(lines)
  i <- as.integer(i)
  text <- rep_len(text, length(i))
  last <- !duplicated(i, fromLast = TRUE)
  keep <- !lines$at %in% i
  at <- c(lines$at[keep], i[last])
  text <- c(lines$text[keep], text[last])
  o <- order(at)
  lines$at <- at[o]
  lines$text <- text[o]
  lines
}

# Lines given in R (NA counts as an empty line); `path` is NA.  Their
# records are written back as these lines, ended by LF.
import_lines <- function(lines, path, format, strict, last_setting_only, latin1, align = "exact") {
  lines <- as_utf8(lines)
  lines[is.na(lines)] <- ""
  if (length(lines) && startsWith(lines[1], "\ufeff")) lines[1] <- substring(lines[1], 2L)
  scan <- .Call(C__read_lines, lines, reader_markers(format), NULL)
  bytes <- if (length(lines) && is.null(scan$binary)) charToRaw(paste0(paste(enc2utf8(lines), collapse = "\n"), "\n")) else raw()
  import_scanned(scan, lines, path, format, strict, last_setting_only, latin1, align, bytes)
}

# A Toolbox file's bytes: a regular file only, read natively in chunks that
# an interrupt or a time limit can stop between (read_file_bytes()).
read_bytes <- function(path) read_file_bytes(path, "read_toolbox()")

# The markers the line reader tells apart: the format's, then the text
# marker (whose lines then have the tier code one past the format's markers).
reader_markers <- function(format) {
  tm <- format$text_marker
  if (is.character(tm) && length(tm) == 1L && !is.na(tm)) c(format$markers, tm) else format$markers
}

# The bytes of a file as UTF-8 text: gzip, bzip2 and xz files are read
# through gzfile(), which opens all three; UTF-16 (by its byte-order mark,
# or by the NUL bytes that every ASCII character brings along) is converted,
# with a message saying so.
file_bytes <- function(path, where, bytes) {
  fn <- "read_toolbox()"
  if (compressed(bytes)) bytes <- decompressed_bytes(path, fn, max_bytes = 2^52)
  utf16 <- utf16_kind(bytes)
  if (is.na(utf16)) return(bytes)
  if (utf16 %in% c("little-endian, byte-order mark", "big-endian, byte-order mark")) bytes <- bytes[-(1:2)]
  from <- if (startsWith(utf16, "little")) "UTF-16LE" else "UTF-16BE"
  out <- iconv(list(bytes), from = from, to = "UTF-8", toRaw = TRUE)[[1]]
  if (is.null(out)) {
    stop_user(fn, sprintf("%s looks like UTF-16 text (%s) but is not valid UTF-16; save it as UTF-8 text", where, utf16),
              class = "corvane_error_encoding")
  }
  inform_user(fn, sprintf("reading %s as UTF-16 (%s)", where, utf16), class = "corvane_message_utf16")
  out
}

compressed <- function(b) {
  n <- length(b)
  (n >= 2L && b[1] == as.raw(0x1f) && b[2] == as.raw(0x8b)) ||
    (n >= 3L && identical(b[1:3], charToRaw("BZh"))) ||
    (n >= 6L && identical(b[1:6], as.raw(c(0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00))))
}

# "little-endian, byte-order mark", "big-endian, NUL bytes", ... or NA.
utf16_kind <- function(b) {
  n <- length(b)
  if (n >= 2L && b[1] == as.raw(0xff) && b[2] == as.raw(0xfe)) return("little-endian, byte-order mark")
  if (n >= 2L && b[1] == as.raw(0xfe) && b[2] == as.raw(0xff)) return("big-endian, byte-order mark")
  head <- b[seq_len(min(n, 4096L) %/% 2L * 2L)]
  if (length(head) < 4L) return(NA_character_)
  nul <- head == as.raw(0)
  odd <- mean(nul[c(FALSE, TRUE)])
  even <- mean(nul[c(TRUE, FALSE)])
  # text in a Latin script: every other byte is NUL
  if (odd > 0.4 && even < 0.05) return("little-endian, NUL bytes")
  if (even > 0.4 && odd < 0.05) return("big-endian, NUL bytes")
  NA_character_
}

# The native reader's scan of some text to a corpus: bytes that are not text
# stop the import; lines that are not UTF-8 stop it too or, with latin1, are
# read as Latin-1; then the importer runs on the lines prepared for it.
import_scanned <- function(scan, lines, path, format, strict, last_setting_only, latin1, align = "exact", bytes = NULL) {
  fn <- "read_toolbox()"
  where <- if (is.na(path)) "the lines given" else sprintf("'%s'", path)
  if (!is.null(scan$binary)) {
    b <- scan$binary
    stop_user(fn, sprintf("%s %s not text: line %d holds the byte 0x%02X (%s) at byte %d; a Toolbox file is plain text (save documents and spreadsheets as UTF-8 text first)",
                          where, if (is.na(path)) "are" else "is", b[1], b[3], if (b[3] == 0L) "NUL" else "a control character", b[2]),
              class = "corvane_error_not_text")
  }
  bad <- scan$invalid
  if (length(bad)) {
    if (!latin1) {
      first <- first_invalid_byte(lines_at(lines, bad[1]))
      stop_user(fn, sprintf("%s %s not valid UTF-8 at line%s %s; the first bad byte is 0x%s, at character %d of line %d; save the file as UTF-8, or use latin1 = TRUE to read %s as Latin-1",
                            where, if (is.na(path)) "are" else "is", if (length(bad) > 1L) "s" else "",
                            line_list(bad), first$byte, first$at, bad[1],
                            if (length(bad) > 1L) "those lines" else "that line"),
                class = "corvane_error_encoding")
    }
    fixed <- latin1_bytes(lines_at(lines, bad))
    lines <- replace_lines(lines, bad, fixed)
    n <- sum(attr(fixed, "bytes"))
    inform_user(fn, sprintf("read %d byte%s that %s not UTF-8 as Latin-1, on line%s %s of %s; the rest of %s is read as UTF-8",
                            n, if (n > 1L) "s" else "", if (n > 1L) "are" else "is",
                            if (length(bad) > 1L) "s" else "", line_list(bad), where,
                            if (length(bad) > 1L) "those lines" else "that line"),
                class = "corvane_message_latin1")
  }
  starts <- scan$records
  n_lines <- lines_count(lines)
  # what the corpus keeps of the lines around the records, taken before an
  # import that may let go of the file's bytes as it goes
  header <- lines_at(lines, seq_len(if (length(starts)) starts[1] - 1L else n_lines))
  text_lines <- which(scan$tier == length(format$markers) + 1L)
  texts <- record_texts(lines, starts, format$text_marker, text_lines = text_lines)
  # a text-marker line ends the record before it: it and the lines after
  # it up to the next record belong to the text, not to that record
  outside <- lines_outside_records(lines, starts, text_lines, n_lines, where, format$text_marker)
  repeated <- repeated_lines(scan$tier, starts, outside$own_end, format, where)
  tabs <- tab_lines(bytes, lines, scan$tier, starts, n_lines, format)
  # continuation lines are joined to the field above them by the importer
  given <- lines
  if (length(outside$blank)) given <- replace_lines(given, outside$blank, "")
  # an import that lets go of a file's bytes as it goes (its source has a
  # file to read again) needs no line classes (4 bytes a line) meanwhile
  file <- attr(given, "file")
  tier <- if (is.null(file)) scan$tier
  scan$tier <- NULL
  mode <- import_mode[["join"]] + import_mode[["codes"]] + if (identical(align, "spans")) import_mode[["spans"]] else 0L
  res <- tryCatch({
    .Call(C__read_toolbox_buffer, if (is.character(given)) given else unclass(given), format, strict, last_setting_only,
          mode, !is.null(file))
  }, error = function(e) {
    # only the character measure's refusal is looked into (which takes the
    # lines again); a time limit or anything else from R goes on at once
    if (!startsWith(conditionMessage(e), "utf8proc")) {
      if (!grepl("^[A-Za-z_.]+\\(\\): ", conditionMessage(e))) stop(e)
      stop(errorCondition(conditionMessage(e), class = c("corvane_error_import", "corvane_error"), call = NULL))
    }
    cont <- list(continued = scan$continued, anchor = scan$anchor)
    if (!is.null(tier)) return(stop_import(e, lines_at(given, seq_len(n_lines)), tier, starts, format, where, cont))
    # the file read again, as strings, with the lines the import was given
    again <- .Call(C__read_lines, file, reader_markers(format), file.size(file))
    again$lines[given$at] <- given$text
    stop_import(e, again$lines, again$tier, starts, format, where, cont)
  })
  rm(given)
  source <- failed_sources(lines, res, starts)
  cut <- which(outside$own_end < c(starts[-1] - 1L, n_lines) & lengths(source) > 0L)
  for (r in cut) source[[r]] <- source[[r]][seq_len(outside$own_end[r] - starts[r] + 1L)]
  kept <- list(header = header, source = source, text = texts)
  ok <- sum(startsWith(res[[3]], "ok("))
  # where the records' bytes begin and their own end
  at <- if (length(bytes) && length(starts)) line_offsets(bytes, c(starts, outside$own_end + 1L), n_lines, lines)
  rm(lines)  # a file's bytes are no longer needed
  interrupt_point()
  corpus <- as_corpus(res, kept, path, format, starts)
  rm(res)
  interrupt_point()
  if (length(bytes)) corpus <- keep_record_bytes(corpus, bytes, starts, outside$own_end, n_lines, at)
  # per text, the lines of it that lie in no record
  if (length(outside$count)) attr(corpus, "text.outside") <- outside$count
  stats <- list(where = where, marker = scan$marker, in_records = scan$in_records, total = scan$total,
                first = scan$first, records = length(starts), lines = n_lines, ok = ok,
                filled = vapply(corpus$tiers, tier_filled, NA),
                outside = outside$note, repeated = repeated, tabs = if (length(tabs)) list(where = where, lines = tabs))
  list(corpus = corpus, stats = stats)
}

# Lines that lie between a text-marker line inside the records and the next
# record: they are the text's, not the record's before.  Returns the last
# line of each record's own (`own_end`), the lines the importer is not to
# see (`blank`), and for the warning the runs of such lines that hold more
# than the text-marker line and blank lines (`note`: "lines a-b of <file>
# lie under text 'T'").
lines_outside_records <- function(lines, starts, text_lines, n_lines, where, text_marker) {
  R <- length(starts)
  own_end <- if (R) c(starts[-1] - 1L, n_lines) else integer()
  inside <- if (R) text_lines[text_lines > starts[1]] else integer()
  if (!length(inside)) return(list(own_end = own_end, blank = integer(), note = character(), count = integer()))
  rec <- findInterval(inside, starts)
  first <- !duplicated(rec)
  own_end[rec[first]] <- inside[first] - 1L
  # each run ends before the next record or the next text-marker line
  next_start <- pmin(c(starts, n_lines + 1L)[rec + 1L], c(inside[-1], n_lines + 1L))
  blank <- unlist(Map(seq.int, inside, next_start - 1L), use.names = FALSE)
  # what each run holds past its text-marker line
  size <- pmax(next_start - 1L - inside, 0L)
  run <- sequence(size, from = inside + 1L)
  which_run <- rep.int(seq_along(inside), size)
  held <- grepl("[^ \t]", lines_at(lines, run), useBytes = TRUE)
  if (!any(held)) return(list(own_end = own_end, blank = blank, note = character(), count = integer()))
  last <- tapply(run[held], which_run[held], max)
  n_held <- tapply(held, which_run, sum)[names(last)]
  i <- as.integer(names(last))
  name <- trimws(sub("^[ \t]*\\\\\\S*[ \t]*", "", lines_at(lines, inside[i]), perl = TRUE))
  note <- sprintf("lines %d-%d of %s lie under text '%s' but in no record", inside[i] + 1L, as.integer(last), where, name)
  count <- tapply(as.integer(n_held), factor(name, levels = unique(name)), sum)
  list(own_end = own_end, blank = blank, note = note, count = stats::setNames(as.integer(count), names(count)))
}

# Records in which the word tier goes on after a per-record line that
# followed words (words, a free translation, words again): the usual sign of
# a missing record marker, such as "\ft DP.006" typed where "\ref DP.006"
# was meant.  A free translation wrapped onto a second line after all the
# record's groups is no such sign.  Returns texts "the record at line N".
repeated_lines <- function(tier, starts, own_end, format, where) {
  if (is.null(tier) || !length(starts)) return(character())
  per_record <- which(format$levels < 2L & seq_along(format$markers) > 1L)
  words <- which(format$levels == 2L & seq_along(format$markers) > 1L)[1]
  if (is.na(words) || !length(per_record)) return(character())
  line <- which(tier %in% c(per_record, words))
  line <- line[line >= starts[1]]
  if (!length(line)) return(character())
  rec <- findInterval(line, starts)
  keep <- line <= own_end[rec]
  line <- line[keep]
  rec <- rec[keep]
  is_words <- tier[line] == words
  # running counts within each record (the lines come record by record)
  first <- match(rec, rec)
  within <- function(x) {
    cs <- cumsum(x)
    cs - c(0L, cs)[first]
  }
  after_words <- !is_words & within(is_words) > 0L
  bad <- is_words & within(after_words) > 0L
  if (!any(bad)) return(character())
  sprintf("the record at line %d of %s (\\%s at line %d)", starts[unique(rec[bad])], where, format$markers[words],
          line[bad][!duplicated(rec[bad])])
}

# Lines of tokenised interlinear tiers, inside records, that hold a tab
# after their marker: a tab does not separate tokens, so it stays in the
# token (and counts as one column).
tab_lines <- function(bytes, lines, tier, starts, n_lines, format) {
  if (!length(bytes) || is.null(tier) || !length(starts)) return(integer())
  at <- grepRaw(as.raw(9L), bytes, fixed = TRUE, all = TRUE)
  if (!length(at)) return(integer())
  begin <- line_offsets(bytes, seq_len(n_lines), n_lines, lines)
  cand <- unique(findInterval(at, begin))
  tokenised <- which(format$levels >= 2L & format$types != tier_type_codes[["free"]] & seq_along(format$markers) > 1L)
  cand <- cand[cand >= starts[1] & cand <= n_lines & tier[cand] %in% tokenised]
  if (!length(cand)) return(integer())
  text <- lines_at(lines, cand)
  cand[grepl("\t", sub("^[ \t]*\\\\\\S*", "", text, perl = TRUE), fixed = TRUE)]
}

# The file's bytes as read, and where every record's lie in them (from its
# record-marker line to the next record, with the text-marker lines and
# lines outside records after it; how many of them are the record's own),
# and the header's bytes: unedited records are written back from them byte
# for byte.
keep_record_bytes <- function(corpus, bytes, starts, own_end, n_lines, at = line_offsets(bytes, c(starts, own_end + 1L), n_lines)) {
  R <- length(starts)
  if (!R) return(corpus)
  from <- at[seq_len(R)]
  to <- c(from[-1] - 1L, length(bytes))
  own <- pmin(at[R + seq_len(R)], to + 1L) - from
  attr(corpus, "source.header.bytes") <- bytes[seq_len(from[1] - 1L)]
  attr(corpus, "source.bytes") <- bytes
  rt <- corpus_records(corpus)
  rt$from <- as.integer(from)
  rt$to <- as.integer(to)
  rt$own <- as.integer(own)
  rt$edited <- rep(FALSE, R)
  attr(corpus, "records") <- rt
  corpus
}

# The byte offsets (1-based) at which lines `which` begin, line breaks being
# LF, CRLF or a CR alone, as the line reader splits them; a line past the
# last begins after the last byte.  With the line reader's buffer `lines`
# of these bytes, whose every line ending is one byte (the reader says so
# by its attribute "file_offset": the bytes before line 1's text), read
# off its offsets; otherwise found in the bytes.
line_offsets <- function(bytes, which, n_lines, lines = NULL) {
  off <- if (is.list(lines)) attr(lines, "file_offset", exact = TRUE)
  if (is.integer(off) && length(off) == 1L && length(lines$starts) == n_lines + 1L) {
    which <- as.integer(which)
    past <- is.na(which) | which > n_lines
    out <- lines$starts[ifelse(past, 1L, which)] + off + 1L
    out[past] <- length(bytes) + 1L
    out[!past & which == 1L] <- 1L
    return(out)
  }
  .Call(C__line_offsets, bytes, as.integer(which), as.integer(n_lines))
}

# Lines that are not valid UTF-8 (from a file of mixed encodings) as UTF-8:
# every valid UTF-8 sequence stays as it is, only the bytes that belong to
# none are read as Latin-1, so one stray byte on a line of IPA leaves the
# IPA alone, and a line of Latin-1 text throughout reads as Latin-1.  The
# lines cannot hold control bytes (the line reader refuses them), so \001
# marks where iconv() found a stray byte.  Attribute "bytes": the number of
# bytes read as Latin-1 on each line.
latin1_bytes <- function(x) {
  marked <- iconv(x, "UTF-8", "UTF-8", sub = "\001")
  count <- nchar(gsub("[^\001]", "", marked, useBytes = TRUE), type = "bytes")
  # lines with no valid multi-byte sequence (Latin-1 text): the whole line,
  # in one call; the others sequence by sequence
  mixed <- !is.na(marked) & grepl("[\x80-\xff]", marked, useBytes = TRUE, perl = TRUE)
  out <- iconv(x, "latin1", "UTF-8")
  for (i in which(mixed)) {
    m <- marked[i]
    raw <- charToRaw(x[i])
    k <- count[i]
    pieces <- strsplit(m, "\001", fixed = TRUE, useBytes = TRUE)[[1]]
    # a trailing stray byte leaves no empty piece behind it
    length(pieces) <- k + 1L
    pieces[is.na(pieces)] <- ""
    at <- cumsum(nchar(pieces[seq_len(k)], type = "bytes") + 1L)
    stray <- vapply(raw[at], function(b) iconv(rawToChar(b), "latin1", "UTF-8"), "")
    out[i] <- paste0(c(rbind(pieces[seq_len(k)], stray), pieces[k + 1L]), collapse = "")
  }
  Encoding(out) <- "UTF-8"
  # a line iconv() and the line reader judge differently: read whole
  odd <- is.na(marked) | !validUTF8(out)
  if (any(odd)) {
    out[odd] <- iconv(x[odd], "latin1", "UTF-8")
    Encoding(out) <- "UTF-8"
    count[odd] <- vapply(x[odd], function(l) sum(charToRaw(l) >= as.raw(0x80)), 0L, USE.NAMES = FALSE)
  }
  structure(out, bytes = as.integer(count))
}

# The first byte of a line that is not UTF-8, as hex, and the character it
# is at (counting the bytes before it that are).
first_invalid_byte <- function(line) {
  marked <- iconv(line, "UTF-8", "UTF-8", sub = "\001")
  hex <- iconv(line, "UTF-8", "UTF-8", sub = "byte")
  list(at = regexpr("\001", marked, fixed = TRUE)[[1]],
       byte = toupper(regmatches(hex, regexpr("(?<=<)[0-9a-f]{2}(?=>)", hex, perl = TRUE))))
}

# The modes of the importer's buffer entry, added up: the span fallback,
# continuation lines joined to the field above them (as the line reader
# reads them), the reasons of failed records (R/explain.R), the tiers as
# the token store's codes (R/corpus.R; without it they are plain strings,
# the reference the tests compare with).
import_mode <- c(spans = 1L, join = 2L, reasons = 4L, codes = 8L)

# Explains an error of the importer.  R's own checks leave it one error to
# find: a character that the character measure does not know.  The R layer
# looks for it itself, measuring with the library's char_len the lines the
# importer measures (those of the tokenised tiers, from the first record
# on) in the order the importer reads them, and names the character and
# the lines that hold it.  Any other error of the importer keeps its
# message.
stop_import <- function(e, lines, tier, starts, format, where, cont = NULL) {
  measured <- which(tier >= 2L & tier <= length(format$markers) &
                      seq_along(lines) > (if (length(starts)) starts[1] else length(lines)))
  measured <- measured[format$types[tier[measured]] != tier_type_codes[["free"]]]
  # and the continuation lines joined to them
  if (length(cont$continued)) measured <- sort(c(measured, cont$continued[cont$anchor %in% measured]))
  ch <- first_unknown_character(lines[measured])
  if (!is.na(ch)) {
    at <- grep(ch, lines, fixed = TRUE)
    stop_user("read_toolbox()", sprintf("%s holds the character U+%04X, which this Unicode version does not know, at line%s %s",
                                        where, utf8ToInt(ch), if (length(at) > 1L) "s" else "", line_list(at)),
              class = "corvane_error_encoding")
  }
  stop(errorCondition(conditionMessage(e), class = c("corvane_error_import", "corvane_error"), call = NULL))
}

# The first character of `x` (valid UTF-8 texts) that the character measure
# refuses, or NA: the first refused text is found by halving, then its
# characters are measured one by one.
first_unknown_character <- function(x) {
  refused <- function(v) inherits(tryCatch(.Call(C_char_len, v, FALSE, FALSE), error = function(e) e), "error")
  if (!length(x) || !refused(x)) return(NA_character_)
  lo <- 1L
  hi <- length(x)  # x[1:hi] holds a refused text; x[seq_len(lo - 1)] none
  while (lo < hi) {
    mid <- (lo + hi) %/% 2L
    if (refused(x[lo:mid])) hi <- mid else lo <- mid + 1L
  }
  chars <- strsplit(enc2utf8(x[lo]), "")[[1]]
  for (ch in chars) if (refused(ch)) return(ch)
  NA_character_
}

# The source lines of every record that did not settle ok (the record
# table's `source`, a list with one element per record, NULL for the
# records that did: parse_log() explains the failures from them).
# `lines` are the file's lines as read (before continuation lines were
# joined), `starts` the record-marker lines, `res` the importer's result.
failed_sources <- function(lines, res, starts) {
  log <- res[[3]]
  if (length(res) >= 5L && is.character(lines)) return(res[[5]])
  if (length(res) >= 5L) {
    # from a buffer, whose import took them as the buffer held them: the
    # lines read as Latin-1 go in
    source <- res[[5]]
    # the records that hold such a line and did not settle
    todo <- unique(findInterval(lines$at, starts))
    todo <- todo[todo > 0L & todo <= length(source)]
    todo <- todo[lengths(source[todo]) > 0L]
    if (!length(todo)) return(source)
    size <- lengths(source[todo])
    flat <- unlist(source[todo], use.names = FALSE)
    m <- match(sequence(size, from = starts[todo]), lines$at)
    flat[!is.na(m)] <- lines$text[m[!is.na(m)]]
    source[todo] <- split(flat, rep.int(seq_along(todo), size))
    return(source)
  }
  source <- vector("list", length(log))
  todo <- which(!startsWith(log, "ok("))
  if (length(todo) && length(starts) == length(log)) {
    ends <- c(starts[-1] - 1L, lines_count(lines))
    size <- ends[todo] - starts[todo] + 1L
    at <- sequence(size, from = starts[todo])
    source[todo] <- split(lines_at(lines, at), rep.int(seq_along(todo), size))
  }
  source
}

# The importer's list of four to a language.corpus, with what it keeps of
# the lines: list(header, source, text) (see failed_sources()).  The
# alignment table comes flat (rows of L) from the character-vector entry and
# as its columns from the buffer entry.
as_corpus <- function(res, kept, path, format, starts) {
  tiers <- res[[1]]
  names(tiers) <- format$markers
  tok <- res[[2]]
  if (!is.list(tok)) tok <- .Call(C__table_columns, tok, format$level_count)
  names(tok) <- c("record", master_markers(format))
  log <- res[[3]]
  # why span alignment left records alone (a spans import only)
  refused <- attr(log, "spans.refused")
  attr(log, "spans.refused") <- NULL
  R <- length(log)
  rt <- records_from_log(unname(log), text = kept$text, source = kept$source,
                         spans_refused = if (is.character(refused) && length(refused) == R) refused else NA_character_)
  if (R && length(starts) == R) {
    rt$file <- factor(rep(if (is.na(path)) NA_character_ else path, R), levels = if (is.na(path)) character() else path)
    rt$line <- as.integer(starts)
  }
  new_corpus(tiers, tok, format, rt, header = kept$header)
}

# The text of each record: the content of the last text-marker line before
# the record's first line (NA before the first one or without a text
# marker).  Markers are read as the importer reads them.
# `text_lines`, when given, are the lines the line reader found with the
# text marker; otherwise they are looked for here.
record_texts <- function(lines, starts, text_marker, text_lines = NULL) {
  if (is.null(text_marker) || is.na(text_marker)) return(rep(NA_character_, length(starts)))
  tag <- paste0("\\", text_marker)
  if (is.null(text_lines)) lines <- lines_at(lines, seq_len(lines_count(lines)))
  cand <- if (is.null(text_lines)) which(startsWith(lines, tag) | startsWith(lines, " ")) else text_lines
  text <- sub("^ +", "", lines_at(lines, cand))
  rest <- substr(text, nchar(tag, type = "chars") + 1L, .Machine$integer.max)
  at <- startsWith(text, tag) & (!nzchar(rest) | startsWith(rest, " "))
  at_lines <- cand[at]
  content <- sub(" +$", "", sub("^ +", "", rest[at]))
  which_text <- findInterval(starts, at_lines)
  out <- rep(NA_character_, length(starts))
  out[which_text > 0L] <- content[which_text[which_text > 0L]]
  out
}

# Warnings about what an import left out or could not find, one of each
# kind for the whole call (several files are counted together).
import_warnings <- function(stats, format, fn) {
  markers <- format$markers
  names_seen <- unique(unlist(lapply(stats, `[[`, "marker")))
  sum_by <- function(what) {
    v <- vapply(names_seen, function(m) sum(vapply(stats, function(s) sum(s[[what]][s$marker == m]), 0)), 0)
    stats::setNames(as.integer(v), names_seen)
  }
  in_records <- sum_by("in_records")
  total <- sum_by("total")
  records <- sum(vapply(stats, `[[`, 0L, "records"))
  where <- if (length(stats) == 1L) stats[[1]]$where else sprintf("the %d files", length(stats))

  if (records == 0L) {
    warn_user(fn, no_records_text(stats, markers, total, sum_by("first")), class = "corvane_warning_no_records")
    return(invisible())
  }
  # markers that begin with an underscore are Toolbox's own (a header, a
  # date stamp), found inside records when files were joined
  unknown <- in_records[in_records > 0L & !names(in_records) %in% c(markers, format$text_marker) &
                          !startsWith(names(in_records), "_")]
  if (length(unknown)) {
    unknown <- sort(unknown, decreasing = TRUE)
    warn_user(fn, sprintf("%s: marker%s %s occur%s in records but %s not in the format, so %s lines were left out; add %s to toolbox_format() to keep %s",
                          where, if (length(unknown) > 1L) "s" else "",
                          paste0("\\", names(unknown), " (", unknown, ")", collapse = ", "),
                          if (length(unknown) > 1L) "" else "s", if (length(unknown) > 1L) "are" else "is",
                          if (length(unknown) > 1L) "their" else "its", if (length(unknown) > 1L) "them" else "it",
                          if (length(unknown) > 1L) "them" else "it"),
             class = "corvane_warning_unknown_marker")
  }
  used <- names(in_records)[in_records > 0L]
  inter <- format$levels >= 2L & format$levels <= format$level_count
  never <- which(!markers %in% used)
  if (length(never)) {
    hint <- vapply(markers[never], function(m) {
      near <- setdiff(used, markers)
      near <- near[utils::adist(m, near)[1, ] <= 1L]
      # a marker the unused one begins with first (\f for \ft, not \t)
      near <- near[order(!startsWith(m, near))]
      if (length(near)) sprintf(" (did you mean \\%s?)", near[1]) else ""
    }, "")
    warn_user(fn, sprintf("%s: the format's marker%s %s never occur%s in a record, so %s all NA; check the spelling against the markers in the records (%s)",
                          where, if (length(never) > 1L) "s" else "",
                          paste0("\\", markers[never], hint, collapse = ", "),
                          if (length(never) > 1L) "" else "s", if (length(never) > 1L) "their columns are" else "its column is",
                          paste0("\\", used, collapse = " ")),
              class = "corvane_warning_unused_marker")
  }
  record_warnings(stats, markers, fn)
  # tiers that occur but never get a token, while other records align
  filled <- Reduce(`|`, lapply(stats, `[[`, "filled"))
  settled <- sum(vapply(stats, `[[`, 0L, "ok"))
  empty <- which(format$levels >= 2L & markers %in% used & !filled & settled > 0L)
  if (length(empty)) {
    above <- format$levels[empty] > format$level_count
    why <- ifelse(above, sprintf(" (level %d, above the level count %d)", format$levels[empty], format$level_count), "")
    warn_user(fn, sprintf("%s: interlinear tier%s %s %s missing from every record: %s lines are there but no record has a token of %s; check the tier's level and its master tier",
                          where, if (length(empty) > 1L) "s" else "", paste0("\\", markers[empty], why, collapse = ", "),
                          if (length(empty) > 1L) "are" else "is", if (length(empty) > 1L) "their" else "its",
                          if (length(empty) > 1L) "them" else "it"),
              class = "corvane_warning_empty_tier")
  }
  invisible()
}

# Warnings about lines in and between records that the import kept as they
# are: lines in no record, words after a free translation, tabs in tokens.
record_warnings <- function(stats, markers, fn) {
  outside <- unlist(lapply(stats, `[[`, "outside"))
  if (length(outside)) {
    warn_user(fn, sprintf("%s: they have no \\%s line, so they are kept with the text and written back in place; add a record marker line where a record begins",
                          line_list_text(outside), markers[1]),
              class = "corvane_warning_outside_records")
  }
  tabs <- Filter(Negate(is.null), lapply(stats, `[[`, "tabs"))
  if (length(tabs)) {
    at <- vapply(tabs, function(t) sprintf("line%s %s of %s", if (length(t$lines) > 1L) "s" else "", line_list(t$lines), t$where), "")
    warn_user(fn, sprintf("%s hold%s a tab inside a token: a tab does not separate tokens, so it stays part of the token and counts as one column; put blanks in its place to split the token there",
                          paste(at, collapse = "; "), if (length(tabs) > 1L || length(tabs[[1]]$lines) > 1L) "" else "s"),
              class = "corvane_warning_tab")
  }
  repeated <- unlist(lapply(stats, `[[`, "repeated"))
  if (length(repeated)) {
    warn_user(fn, sprintf("%d record%s go%s on with words after %s per-record lines: %s; a record marker line (\\%s) may be missing there",
                          length(repeated), if (length(repeated) > 1L) "s" else "", if (length(repeated) > 1L) "" else "es",
                          if (length(repeated) > 1L) "their" else "its", line_list_text(repeated), markers[1]),
              class = "corvane_warning_repeated_tier")
  }
}

# Texts joined by "; ", the first few of many and a count of the others.
line_list_text <- function(x, show = 5L) {
  if (length(x) <= show) return(paste(x, collapse = "; "))
  paste0(paste(x[seq_len(show)], collapse = "; "), sprintf("; and %d more", length(x) - show))
}

# Why an import found no record, and which record marker to try instead.
no_records_text <- function(stats, markers, total, first) {
  lines <- sum(vapply(stats, `[[`, 0L, "lines"))
  where <- if (length(stats) == 1L) stats[[1]]$where else sprintf("the %d files", length(stats))
  if (lines == 0L) return(sprintf("%s %s empty: 0 records", where, if (length(stats) == 1L) "is" else "are"))
  if (!length(total)) {
    return(sprintf("%s: no line begins with a backslash marker, so this is not Toolbox text: 0 records", where))
  }
  # a marker spelled like the record marker, else the marker that most
  # often begins a block of lines (other than the format's tier markers)
  seen <- names(total)
  near <- seen[utils::adist(markers[1], seen)[1, ] <= 1L & seen != markers[1]]
  cand <- first[!names(first) %in% markers[-1] & !startsWith(names(first), "_") & first > 0L]
  guess <- if (length(near)) near[1] else if (length(cand)) names(cand)[which.max(cand)] else NA_character_
  top <- sort(total, decreasing = TRUE)
  shown <- utils::head(top, 8L)
  sprintf("%s: no line begins with the record marker \\%s: 0 records; the file's markers are %s%s%s",
          where, markers[1], paste0("\\", names(shown), " (", shown, ")", collapse = ", "),
          if (length(top) > length(shown)) sprintf(" and %d more", length(top) - length(shown)) else "",
          if (is.na(guess)) "" else sprintf("; records seem to start at \\%s: try toolbox_format(c(\"%s\", ...))", guess, guess))
}

master_markers <- function(format) {
  L <- format$level_count
  vapply(seq(2L, length.out = max(0L, L - 1L)),
         function(l) format$markers[-1][which(format$levels[-1] == l)[1]], "")
}
