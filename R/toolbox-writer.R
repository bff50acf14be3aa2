# Writing a corpus back as a Toolbox file: records as read are written as
# the bytes they were read from; an edited record keeps its own lines, and
# only the line groups that hold an edited token are laid out again; records
# without bytes (from other formats, or combined) are laid out afresh.
# Every record written anew is read back with the importer before the file
# is written, and must give the corpus's own units and entries.
# Covered by tests/testthat/test-toolbox-writer.R (edits: test-edit.R).


#' Write a corpus back as a Toolbox file
#'
#' Writes the corpus as a Toolbox file. A corpus read from a file (or from
#' lines) keeps every record's bytes as read, and a record that was not
#' edited is written exactly as it was read: its bytes, line endings, blank
#' lines, lines of markers the format does not list and `\\_` lines, with
#' the header, the text-marker lines and the lines that lie in no record in
#' their places; so `write_toolbox(read_toolbox(f), out)` gives the file `f`
#' byte for byte (a file read with `latin1 = TRUE` keeps its Latin-1 bytes,
#' a compressed or UTF-16 file comes back as plain UTF-8 text).
#'
#' A record whose tiers were changed (by [set_annotation()] or by assigning
#' into the tiers) keeps its own lines too: its line groups, wrapping, blank
#' lines and the lines the format does not list stay as they were, and only
#' the lines of the groups that hold an edited token change, within them
#' only what the new value's width forces: where a value grows into the
#' column after it, that column and the columns after it move right in that
#' group, and nothing else moves (a shorter value leaves the columns where
#' they were). A group that no longer fits `width` is widened, not wrapped
#' again, unless `width` is given: then such a record is laid out afresh and
#' wrapped at `width`. Per-record tiers that were changed replace their
#' lines. So a `diff` of the written file against the original shows the
#' edited groups alone.
#'
#' A record without the bytes of a file (read by [read_flextext()],
#' [read_eaf()], [read_cldf()] or another reader, joined from several files
#' with [c()], or a selection of records) is laid out afresh: the record
#' marker, its interlinear tiers in aligned columns (laid out by
#' [write_aligned_strings()], combining marks taking no column, and wrapped
#' into groups of lines at `width`, between words) and its per-record
#' tiers, with a text-marker line (`\\id`) opening each text. A record that
#' failed to align or is not glossed is written as it came in, line for
#' line, where the corpus holds its lines.
#'
#' Every record written anew is read back, before the file is written, the
#' way [read_toolbox()] will read it (with the corpus's format), and must
#' give the corpus's units and entries; where the columns it was laid out
#' in would read differently (a record aligned by bytes whose lines would
#' align in code points too, say) it is laid out in code points with
#' combining marks counted, the way the importer tries first. A record that
#' cannot be written so that it reads back is refused with an error naming
#' it and the tier. So `read_toolbox(out, attr(x, "format.descriptor"))`
#' gives the same words, morphemes, glosses and per-record tiers for every
#' record that was ok, except for what `blanks` stands in for (below).
#'
#' What a Toolbox line cannot hold: the importer splits tokens at blanks
#' and reads every line from its first token, which it pairs with the first
#' unit of the line group. So a token with a blank inside (a gloss such as
#' `"spider monkey"`, common in corpora read by [read_flextext()]), an
#' empty token, a unit without an entry on its master tier, and a tier that
#' has no entry for the first unit of a record but has later ones (a
#' homograph number `\\hn` that only some morphemes have, a word of a record
#' of several that has no morphemes while the words after it have) cannot
#' be written as they are. By default such a record is refused with an
#' error naming it; with `blanks` the blanks inside tokens are written as
#' that character, and an empty or missing token, or the entry such a gap
#' needs, as the character alone (which then reads back as a token of its
#' own); a message counts them. Words that are only blanks or line breaks
#' (punctuation a FLEx export keeps as a word) and have no morphemes are
#' left out, with a warning of class `corvane_warning_not_written` counting
#' them.
#'
#' @param corpus A corpus from [read_toolbox()] (or another reader), or hits
#'   from [query_corpus()]: the records they lie in.
#' @param file The file to write (UTF-8, LF line ends for records laid out
#'   afresh outside a file).
#' @param width The widest line wanted for interlinear groups laid out
#'   afresh; a record is wrapped only between words, and never where a wrap
#'   would move a gloss. Given explicitly, it also wraps an edited record
#'   whose edited groups would pass it.
#' @param overwrite Replace `file` where it exists; without it an existing
#'   file is refused.
#' @param blanks `NULL`, or one character (such as `"_"`) to write in place
#'   of what a Toolbox line cannot hold (see above): blanks inside tokens,
#'   empty and missing tokens.
#' @return `file`, invisibly. The file is written to a temporary file
#'   beside it and renamed over it only when complete: a failed write (a
#'   full disk, a directory that cannot be written) leaves the file as it
#'   was and is an error of class `corvane_error_write`. A file that is a
#'   symbolic link is written through to the file it points to, and the new
#'   file keeps the old one's mode (and owner and group, where the session
#'   may give them); a file with several hard links becomes a file of its
#'   own under `file`, its other names keeping the old content. A directory,
#'   FIFO or device is refused. A value holding a line break or a control
#'   character (which would read back as a new line, or a new record, or
#'   not at all) is refused with an error naming the record; so are values
#'   that are not valid UTF-8. A text's title with a line break (which would
#'   start a new record in the file) is written with a blank in its place,
#'   with a warning of class `corvane_warning_not_written`; a header line
#'   that reads as a record marker line is refused.
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' fmt <- toolbox_format(types = c(mb = "force"))
#' corpus <- read_toolbox(path, fmt)
#' out <- tempfile(fileext = ".txt")
#' write_toolbox(corpus, out)
#' identical(readBin(out, "raw", 1e5), readBin(path, "raw", 1e5))
#' @export
write_toolbox <- function(corpus, file, width = 80L, blanks = NULL, overwrite = FALSE) {
  fn <- "write_toolbox()"
  wrap <- !missing(width)
  overwrite <- check_flag(overwrite, "overwrite", fn)
  corpus <- hit_corpus(corpus, fn)
  corpus <- check_corpus(corpus, fn, "corpus")
  file <- check_string(file, "file", fn)
  width <- check_integer(width, "width", fn, na_ok = FALSE)
  if (length(width) != 1L || width < 1L) stop_user(fn, "'width' must be one whole number, 1 or more", class = "corvane_error_argument")
  if (!is.null(blanks)) {
    blanks <- check_string(blanks, "blanks", fn)
    if (nchar(blanks, type = "chars", allowNA = TRUE) %in% NA || nchar(blanks, type = "chars") != 1L ||
        grepl("[[:space:][:cntrl:]\\\\]", blanks)) {
      stop_user(fn, "'blanks' must be NULL or one character that is not a blank or a backslash, such as \"_\"", class = "corvane_error_argument")
    }
    blanks <- enc2utf8(blanks)
  }
  w <- toolbox_writer(corpus, width, fn)
  w$blanks <- blanks
  w$wrap <- wrap
  n <- w$n
  kept <- w$kept
  # the records to look at one by one: those written anew, those with
  # lines after them, and those where a text begins; every other record is
  # its bytes as read, and opens no text
  texts <- w$texts
  starts_text <- !is.na(texts) & c(TRUE, is.na(texts[-1L] == texts[-n]) | texts[-1L] != texts[-n])
  anew <- is.na(kept$from) | w$edited
  made <- made_records(w, which(anew))
  look <- which(anew | starts_text | (kept$size > kept$own))
  done <- vector("list", n)
  # the text in force before each of them (the header's, or the last one a
  # record or the lines after it set): a record's own text where it has
  # one, or one its lines (written as they came in) or the lines after it
  # hold, the last of them all
  set <- w$texts[look]
  by_lines <- look[anew[look]]
  seen <- rep(NA_character_, length(look))
  seen[!anew[look]] <- texts_after(w, look[!anew[look]])
  seen[anew[look]] <- vapply(by_lines, function(r) text_after(w, r, anew_text(w, r)), "")
  set[!is.na(seen)] <- seen[!is.na(seen)]
  last <- cummax(ifelse(is.na(set), 0L, seq_along(set)))
  shown <- c(w$header_text, set)[c(1L, last + 1L)][seq_along(look)]
  opens <- !is.na(w$texts[look]) & (is.na(shown) | w$texts[look] != shown)
  for (k in which(anew[look] | opens)) {
    r <- look[k]
    done[r] <- list(if (anew[r]) record_anew(w, r, made$bytes[[r]], shown[k])$bytes else record_as_read(w, r, shown[k]))
  }
  # records as read that open no text are ranges of the bytes as they are
  out <- assemble_records(kept, done, look[anew[look] | opens])
  lost <- made$lost
  if (length(lost)) {
    warn_user(fn, sprintf("the corpus does not hold the lines of record%s %s (%s), so only %s per-record tiers are written; read the file again to keep them",
                          if (length(lost) > 1L) "s" else "", quote_list(w$tiers[[1]][lost]),
                          paste(unique(w$status[lost]), collapse = ", "), if (length(lost) > 1L) "their" else "its"),
              class = "corvane_warning_lost_lines")
  }
  not_written <- c(made$not_written, w$title_notes)
  if (length(not_written)) {
    warn_user(fn, paste(not_written, collapse = "; "), class = "corvane_warning_not_written")
  }
  write_files(list(structure(c(list(w$header), out), source = kept$src)), file, fn, overwrite)
  notes <- made$counts
  if (sum(notes)) {
    said <- c(if (notes[["joined"]]) sprintf("%d token%s holding blanks (or empty)", notes[["joined"]], if (notes[["joined"]] == 1L) "" else "s"),
              if (notes[["filled"]]) sprintf("%d gap%s a Toolbox line cannot begin with", notes[["filled"]], if (notes[["filled"]] == 1L) "" else "s"))
    inform_user(fn, sprintf("%s written with '%s' in their place", paste(said, collapse = " and "), blanks),
                class = "corvane_message_blanks")
  }
  invisible(file)
}

# What writing a corpus back takes: its parts, the records' bytes and which
# records were edited, the texts, the header (as read, or its lines) and the
# text it opens.
toolbox_writer <- function(corpus, width, fn) {
  fmt <- attr(corpus, "format.descriptor")
  markers <- names(corpus_tiers(corpus))
  if (!is.list(fmt) || !identical(as_utf8(fmt$markers), as_utf8(markers))) {
    stop_user(fn, "the corpus has no format descriptor that matches its tiers", class = "corvane_error_format")
  }
  w <- list(tiers = corpus_tiers(corpus), tok = corpus_tok(corpus), fmt = fmt, markers = markers, width = width, fn = fn)
  w$n <- length(w$tiers[[1]])
  # each record's rows of the token table begin at first[r]
  w$first <- cumsum(c(1L, tabulate(w$tok[[1]], w$n)))
  w$log <- parse_log(corpus, problems = FALSE)
  w$status <- as.character(w$log$status)
  w$alignment <- as.character(w$log$alignment)
  w$raw <- source_lines(corpus)
  w$kept <- record_bytes(corpus)
  w$edited <- edited_records(corpus)
  header <- attr(corpus, "source.header")
  if (!is.character(header)) header <- character()
  hb <- attr(corpus, "source.header.bytes")
  from_bytes <- is.raw(hb) && (length(hb) || !length(header))
  if (!from_bytes && length(header)) header <- unlist(strsplit(enc2utf8(header), "\r\n|\r|\n"), use.names = FALSE)
  w$header <- if (from_bytes) hb else if (length(header)) charToRaw(paste0(header, "\n", collapse = "")) else raw()
  check_header(w, if (from_bytes) bytes_lines(hb) else header)
  # texts: a text-marker line opens each text, unless the header or a record
  # written as it came in already holds it
  w$tm <- if (is.character(fmt$text_marker) && length(fmt$text_marker) == 1L) fmt$text_marker else NA_character_
  texts <- corpus_records(corpus)$text
  w$texts <- if (is.na(w$tm)) rep(NA_character_, w$n) else as.character(texts)
  w <- plain_titles(w)
  w$header_text <- last_text(w, if (from_bytes) bytes_lines(hb) else header)
  w$inter <- which(fmt$levels >= 2L & fmt$levels <= length(w$tok) & seq_along(markers) > 1L)
  w$tokenised <- w$inter[fmt$types[w$inter] != tier_type_codes[["free"]]]
  w$per_record <- which(fmt$levels < 2L & seq_along(markers) > 1L)
  w$masters <- master_markers(fmt)
  w$master_of <- match(w$masters, markers)
  w
}

last_text <- function(w, lines) if (is.na(w$tm)) NA_character_ else record_texts(lines, length(lines) + 1L, w$tm)
bytes_lines <- function(b) strsplit(rawToChar(b), "\r\n|\r|\n", useBytes = TRUE)[[1]]
bytes_eol <- function(b) if (!is.null(b) && length(grepRaw("\r\n", b, fixed = TRUE))) "\r\n" else "\n"

# A header line that the importer would take for a record marker line
# would read back as a record: refused.
check_header <- function(w, lines) {
  if (!length(lines)) return(invisible())
  marked <- grepl("^ *\\\\", lines, useBytes = TRUE)
  m <- sub("^ *\\\\([^ ]*).*$", "\\1", lines, useBytes = TRUE)
  bad <- which(marked & m == enc2utf8(w$markers[1]))
  if (length(bad)) {
    stop_user(w$fn, sprintf("the corpus's header holds the line '%s', which would read back as a record (\\%s is the record marker): remove it from attr(x, \"source.header\")",
                            lines[bad[1]], w$markers[1]), class = "corvane_error_corpus")
  }
}

# Titles written as text-marker lines hold no line break or control
# character (a title "The fish\n\\ref X" would begin a record): each is
# written with a blank in its place, and a note says so.
plain_titles <- function(w) {
  t <- w$texts
  w$title_notes <- character()
  # records of a text share its title: each title looked at once
  u <- unique(t)
  if (!any(grepl("[\001-\010\012-\037]", u[!is.na(u)]))) return(w)
  bad <- which(!is.na(t) & grepl("[\001-\010\012-\037]", t))
  if (length(bad)) {
    shown <- unique(t[bad])
    t[bad] <- gsub("[\001-\010\012-\037]+", " ", t[bad])
    w$texts <- t
    w$title_notes <- sprintf("%d text title%s held line breaks or control characters (%s), written with a blank in their place",
                             length(shown), if (length(shown) == 1L) "" else "s", quote_list(encodeString(utils::head(shown, 3L))))
  }
  w
}

# The records' bytes in order: those looked at one by one as they were
# made, every run of others that lie one after the other in the source as
# one piece of it.
assemble_records <- function(kept, done, look) {
  n <- length(done)
  if (!n) return(list())
  plain <- rep(TRUE, n)
  plain[look] <- FALSE
  prev_to <- c(NA_integer_, kept$to[-n])
  start <- !plain | c(TRUE, !plain[-n]) | is.na(prev_to) | kept$from != prev_to + 1L
  start[is.na(start)] <- TRUE
  runs <- which(start)
  ends <- c(runs[-1] - 1L, n)
  # a run of records as read stays a range of the bytes, copied as it is
  # written
  # (a record made of several parts gives them all)
  unlist(lapply(seq_along(runs), function(i) {
    r <- runs[i]
    if (!plain[r]) return(if (is.list(done[[r]])) done[[r]] else list(done[[r]]))
    from <- kept$from[r]
    to <- kept$to[ends[i]]
    list(if (to < from) raw() else c(from, to))
  }), recursive = FALSE)
}

# The text in force after a record's bytes: the last text-marker line among
# the lines after the record's own, or `shown` as it was.
text_after <- function(w, r, shown) {
  b <- bytes_of(w$kept, r)
  if (is.null(b) || w$kept$own[r] >= length(b)) return(shown)
  seen <- last_text(w, bytes_lines(b[(w$kept$own[r] + 1L):length(b)]))
  if (is.na(seen)) shown else seen
}

# The text-marker line (and a blank line) that opens record r's text where
# it begins and no such line was written.
text_opening <- function(w, r, shown) {
  text <- w$texts[r]
  if (is.na(text) || identical(text, shown)) return(character())
  c(paste0("\\", w$tm, " ", text), "")
}

# A record written as read, with the text-marker line before it that opens
# its text: the line's bytes and the range of the record's bytes.
record_as_read <- function(w, r, shown) {
  opening <- text_opening(w, r, shown)
  from <- w$kept$from[r]
  to <- w$kept$to[r]
  eol <- bytes_eol(if (to >= from) w$kept$src[from:to])
  list(charToRaw(paste0(enc2utf8(opening), eol, collapse = "")), if (to >= from) c(from, to) else raw())
}

# The text-marker lines among the lines after the own bytes of records
# `rs` (records as read): for each, the content of the last one (NA
# without one), found for them all at once.  As text_after() finds them.
texts_after <- function(w, rs) {
  out <- rep(NA_character_, length(rs))
  if (is.na(w$tm) || !length(rs)) return(out)
  k <- w$kept
  len <- k$size[rs] - k$own[rs]
  has <- which(len > 0L)
  if (!length(has)) return(out)
  len <- len[has]
  # the lines after each record one after the other, each ended by a line
  # feed of its own, so that no line runs into the next record's
  ends <- cumsum(len + 1L)
  starts <- ends - len
  buf <- rep(as.raw(10L), ends[length(ends)])
  buf[sequence(len, from = starts)] <- k$src[sequence(len, from = k$from[rs[has]] + k$own[rs[has]])]
  # the lines that begin with the marker (after blanks), then a blank or
  # their end; lines end at a CR, an LF or both
  tag <- paste0("\\", w$tm)
  text <- rawToChar(buf)
  Encoding(text) <- "bytes"
  pattern <- paste0("(*ANYCRLF)(?m)^ *", gsub("([^A-Za-z0-9])", "\\\\\\1", tag, useBytes = TRUE), "(?= |$)[^\r\n]*")
  found <- gregexpr(pattern, text, perl = TRUE, useBytes = TRUE)[[1]]
  if (found[1] < 0L) return(out)
  # (cut out by bytes, then read as the lines of a record are)
  lines <- substring(text, found, found + attr(found, "match.length") - 1L)
  Encoding(lines) <- "unknown"
  text <- sub("^ +", "", lines)
  rest <- substr(text, nchar(tag, type = "chars") + 1L, .Machine$integer.max)
  content <- sub(" +$", "", sub("^ +", "", rest))
  of <- findInterval(found, starts)
  final <- !duplicated(of, fromLast = TRUE)
  out[has[of[final]]] <- content[final]
  out
}

# The text that record r, written anew, sets by its lines written as they
# came in (a record that did not settle ok, held without bytes), or its own.
anew_text <- function(w, r) {
  if (is.na(w$kept$from[r]) && !identical(w$status[r], "ok") && !is.null(w$raw[[r]])) {
    seen <- last_text(w, w$raw[[r]])
    if (!is.na(seen)) return(seen)
  }
  w$texts[r]
}

# A record written anew: its text's opening line where it begins, the
# record's own bytes as made, then the lines after it as read.
record_anew <- function(w, r, own, shown) {
  b <- bytes_of(w$kept, r)
  opening <- text_opening(w, r, shown)
  if (length(opening)) shown <- w$texts[r]
  out <- c(if (length(opening)) charToRaw(paste0(enc2utf8(opening), bytes_eol(b), collapse = "")), own)
  seen <- if (is.null(b)) {
    lines <- w$raw[[r]]
    if (!identical(w$status[r], "ok") && !is.null(lines)) last_text(w, lines) else NA_character_
  } else NA_character_
  if (!is.na(seen)) shown <- seen
  # what followed the record as read: text-marker lines, lines in no record
  if (!is.null(b) && w$kept$own[r] < length(b)) out <- c(out, b[(w$kept$own[r] + 1L):length(b)])
  list(bytes = out, shown = text_after(w, r, shown))
}

# Where each record's bytes as read lie in the corpus's source bytes (`from`
# NA for records without them), and how many of them are the record's own.
record_bytes <- function(corpus) {
  n <- n_records(corpus)
  src <- attr(corpus, "source.bytes")
  rt <- corpus_records(corpus)
  from <- rt$from
  to <- rt$to
  own <- rt$own
  fits <- function(v) is.integer(v) && length(v) == n
  if (!is.raw(src) || !fits(from) || !fits(to) || !fits(own)) {
    return(list(src = raw(), from = rep(NA_integer_, n), to = rep(NA_integer_, n), own = integer(n), size = integer(n)))
  }
  bad <- is.na(from) | is.na(to) | from < 1L | to > length(src) | to < from - 1L
  from[bad] <- NA_integer_
  size <- ifelse(bad, 0L, to - from + 1L)
  own[is.na(own)] <- 0L
  list(src = src, from = from, to = to, own = pmin(pmax(own, 0L), size), size = size)
}

# Record r's bytes as read, or NULL.
bytes_of <- function(kept, r) {
  if (is.na(kept$from[r])) return(NULL)
  if (kept$size[r] == 0L) raw() else kept$src[kept$from[r]:kept$to[r]]
}

# Record r's own bytes as read (without the text-marker lines and lines in
# no record after it), or NULL.
own_bytes <- function(kept, r) {
  if (is.na(kept$from[r])) return(NULL)
  if (kept$own[r] == 0L) raw() else kept$src[kept$from[r]:(kept$from[r] + kept$own[r] - 1L)]
}


# ---- the records written anew ------------------------------------------------

# The own bytes of the records `recs` (edited, or without bytes), in a list
# by record number: edited records of a file by their own lines with the
# edited groups changed; the other ok records laid out afresh; records that
# did not settle ok from their lines as read.  Every ok record made is read
# back, and one that would not read back as it is is made again the plain
# way (afresh, in code points with combining marks counted), or refused.
made_records <- function(w, recs) {
  out <- list(bytes = vector("list", w$n), lost = integer(), not_written = character(),
              counts = c(joined = 0L, filled = 0L, dropped = 0L, trimmed = 0L))
  if (!length(recs)) return(out)
  ok <- recs[w$status[recs] == "ok"]
  for (r in setdiff(recs, ok)) {
    one <- unsettled_record(w, r)
    out$bytes[[r]] <- one$bytes
    if (one$lost) out$lost <- c(out$lost, r)
  }
  if (!length(ok)) return(out)
  refuse_unwritable_records(w, ok)
  # the ways to make each record, tried in turn until it reads back: an
  # edited record of a file that aligned exactly by its own lines, then
  # laid out afresh in its own measure, then in code points with combining
  # marks counted (the measure the importer tries first)
  local <- !is.na(w$kept$from[ok]) & w$alignment[ok] %in% "exact"
  ways <- lapply(seq_along(ok), function(i) {
    own <- own_pair(w, ok[i])
    c(if (local[i]) list("local"), list(own), if (!identical(own, c(FALSE, FALSE))) list(c(FALSE, FALSE)))
  })
  step <- rep(1L, length(ok))
  pending <- seq_along(ok)
  while (length(pending)) {
    made <- vector("list", length(pending))
    by_lines <- pending[vapply(pending, function(i) identical(ways[[i]][[step[i]]], "local"), NA)]
    if (length(by_lines)) {
      edits <- local_edits(w, ok[by_lines])
      for (j in seq_along(by_lines)) {
        at <- match(by_lines[j], pending)
        if (is.null(edits[[j]])) {
          step[by_lines[j]] <- step[by_lines[j]] + 1L
        } else {
          made[[at]] <- list(bytes = edits[[j]], expect = record_expect(w, ok[by_lines[j]]), counts = out$counts * 0L)
        }
      }
    }
    for (j in seq_along(pending)) {
      if (!is.null(made[[j]])) next
      i <- pending[j]
      made[[j]] <- layout_record(w, ok[i], ways[[i]][[step[i]]])
    }
    why <- readback(w, lapply(made, `[[`, "bytes"), lapply(made, `[[`, "expect"))
    for (j in which(is.na(why))) {
      r <- ok[pending[j]]
      out$bytes[[r]] <- made[[j]]$bytes
      out$counts <- out$counts + made[[j]]$counts
    }
    failed <- pending[!is.na(why)]
    step[failed] <- step[failed] + 1L
    over <- failed[step[failed] > lengths(ways)[failed]]
    if (length(over)) {
      i <- match(over[1], pending)
      stop_user(w$fn, sprintf("record '%s' cannot be written so that it reads back as it is: %s%s", w$tiers[[1]][ok[over[1]]], why[i],
                              if (length(over) > 1L) sprintf(" (and %d more records)", length(over) - 1L) else ""),
                class = "corvane_error_annotation")
    }
    pending <- failed
  }
  if (out$counts[["dropped"]]) {
    out$not_written <- sprintf("%d word%s of nothing but blanks or line breaks, without morphemes, left out (a Toolbox line cannot hold them)",
                               out$counts[["dropped"]], if (out$counts[["dropped"]] == 1L) "" else "s")
  }
  if (out$counts[["trimmed"]]) {
    out$not_written <- c(out$not_written, sprintf("%d per-record value%s written without the blanks at %s ends (a Toolbox line cannot hold them)",
                                                  out$counts[["trimmed"]], if (out$counts[["trimmed"]] == 1L) "" else "s",
                                                  if (out$counts[["trimmed"]] == 1L) "its" else "their"))
  }
  out
}

# The measure a record is laid out in: its own, where the import found one;
# code points with combining marks skipped for records aligned elsewhere.
own_pair <- function(w, r) {
  skip <- as.logical(w$log$skip_invisibles[r])
  bytes <- as.logical(w$log$use_bytes[r])
  c(if (is.na(skip)) TRUE else skip, if (is.na(bytes)) FALSE else bytes)
}

# A record that did not settle ok: its lines as read where the corpus holds
# them, else its marker line and per-record tiers (`lost` when it failed:
# its interlinear lines are not in the corpus).
unsettled_record <- function(w, r) {
  b <- bytes_of(w$kept, r)
  eol <- bytes_eol(b)
  lost <- FALSE
  if (!is.null(w$raw[[r]])) {
    lines <- w$raw[[r]]
  } else {
    # a record that is not glossed has no interlinear tokens to lose
    lost <- !identical(w$status[r], "not glossed")
    lines <- paste0("\\", w$markers[1], " ", w$tiers[[1]][r])
    for (t in w$per_record) {
      v <- w$tiers[[t]][r]
      if (!is.na(v)) lines <- c(lines, paste0("\\", w$markers[t], " ", v))
    }
    check_lines(w, r, lines)
    lines <- c(lines, "")
  }
  list(bytes = charToRaw(paste0(enc2utf8(lines), eol, collapse = "")), lost = lost)
}

# Lines that cannot be written: a line break (it would read back as
# another line, or record) or a control character (the file would not read
# back at all), or bytes that are not UTF-8.
check_lines <- function(w, r, lines) {
  why <- unwritable_text(lines)
  bad <- which(!is.na(why))
  if (!length(bad)) return(invisible())
  line <- lines[bad[1]]
  if (identical(why[bad[1]], "a line break")) {
    stop_user(w$fn, sprintf("record '%s' holds a line break in its line '%s': written, it would read back as another line or record; remove the line break",
                            w$tiers[[1]][r], sub("[\r\n].*$", "", line)),
              class = "corvane_error_annotation")
  }
  stop_user(w$fn, sprintf("record '%s' holds %s in its line '%s', which would not read back: remove it",
                          w$tiers[[1]][r], why[bad[1]], encodeString(if (validUTF8(line)) line else escape_bytes(`Encoding<-`(line, "bytes")))),
            class = "corvane_error_annotation")
}

# Refuses the first value of the records `recs` that cannot be written
# (unwritable_text()), naming its record and tier; words of nothing but
# blanks and line breaks are left to the layout (which leaves out those
# without finer units).
refuse_unwritable_records <- function(w, recs) {
  rows <- sequence(w$first[recs + 1L] - w$first[recs], from = w$first[recs])
  for (t in c(1L, w$per_record, w$inter)) {
    if (t == 1L || t %in% w$per_record) {
      at <- recs
      v <- w$tiers[[t]][at]
    } else {
      p <- w$tok[[w$fmt$levels[t]]][rows]
      keep <- !is.na(p) & !duplicated(p)
      at <- w$tok[[1]][rows][keep]
      v <- w$tiers[[t]][p[keep]]
    }
    why <- unwritable_text(v)
    if (t == w$master_of[1]) why[grepl("^[[:space:]]+$", v)] <- NA_character_
    bad <- which(!is.na(why))
    if (length(bad)) refuse_unwritable(w, at[bad[1]], t, v[bad[1]])
  }
}

# Refuses, naming record r and tier t, a value of `v` that cannot be
# written (unwritable_text()).
refuse_unwritable <- function(w, r, t, v) {
  why <- unwritable_text(v)
  if (!any(!is.na(why))) return(invisible())
  i <- which(!is.na(why))[1]
  id <- w$tiers[[1]][r]
  if (identical(why[i], "a line break")) {
    stop_user(w$fn, sprintf("record '%s' holds a line break in its \\%s entry '%s': written, it would read back as another line or record; remove the line break",
                            id, w$markers[t], sub("[\r\n].*$", "", v[i])), class = "corvane_error_annotation")
  }
  stop_user(w$fn, sprintf("record '%s' holds %s in its \\%s entry %s, which would not read back: remove it",
                          id, why[i], w$markers[t], encodeString(if (validUTF8(v[i])) v[i] else escape_bytes(`Encoding<-`(v[i], "bytes")), quote = "'")),
            class = "corvane_error_annotation")
}

# Why each text cannot be written (NA where it can).
unwritable_text <- function(x) {
  why <- rep(NA_character_, length(x))
  if (!length(x)) return(why)
  x <- as_utf8(x)
  why[!validUTF8(x)] <- "bytes that are not UTF-8 text"
  at <- is.na(why) & grepl("[\r\n]", x, useBytes = TRUE)
  why[at] <- "a line break"
  at <- which(is.na(why) & grepl("[\001-\010\013-\037]", x, useBytes = TRUE))
  for (i in at) {
    ch <- regmatches(x[i], regexpr("[\001-\010\013-\037]", x[i], useBytes = TRUE))
    why[i] <- sprintf("the control character U+%04X", utf8ToInt(ch))
  }
  why
}

# Record r as the importer should give it back: for each level its units
# numbered from 1 in each row, and each tier's entries by unit (per-record
# tiers: the record's value).
record_expect <- function(w, r) {
  rows <- seq.int(w$first[r], length.out = w$first[r + 1L] - w$first[r])
  L <- length(w$tok)
  rel <- vector("list", L)
  units <- vector("list", L)
  for (k in seq_len(L)[-1]) {
    p <- w$tok[[k]][rows]
    units[[k]] <- unique(p[!is.na(p)])
    rel[[k]] <- match(p, units[[k]])
  }
  vals <- vector("list", length(w$markers))
  vals[[1]] <- w$tiers[[1]][r]
  for (t in w$per_record) vals[[t]] <- w$tiers[[t]][r]
  for (t in w$inter) vals[[t]] <- w$tiers[[t]][units[[w$fmt$levels[t]]]]
  list(rel = rel, vals = vals)
}

# The importer's corpus of some bytes (records laid out by the writer, or
# a record's lines as read), read as read_toolbox() reads a file with the
# corpus's format.
import_bytes <- function(bytes, format) {
  scan <- .Call(C__read_lines, bytes, reader_markers(format), NULL)
  suppressMessages(import_scanned(scan, scan$lines, NA_character_, format, FALSE, FALSE, TRUE, "exact", bytes))$corpus
}

# A record's bytes as one piece of the text read back: ended by a line break.
line_ended <- function(b) {
  n <- length(b)
  if (n && (b[n] == as.raw(10L) || b[n] == as.raw(13L))) b else c(b, as.raw(10L))
}

# Reads the records made (`texts`: their bytes) back, all in one import,
# and compares each with what it should give (`expects`, record_expect()'s
# form): NA for a record that reads back as it should, else why not.
readback <- function(w, texts, expects) {
  n <- length(texts)
  if (!n) return(character())
  # a record without units (a reader's record with no tokens) reads back
  # as one that is not glossed: one row, with no unit
  bare <- vapply(expects, function(e) !any(vapply(e$rel, function(v) any(!is.na(v)), NA)), NA)
  for (i in which(bare)) expects[[i]]$rel <- lapply(expects[[i]]$rel, function(v) if (is.null(v)) v else NA_integer_)
  want_status <- ifelse(bare, "not glossed", "ok")
  y <- tryCatch(import_bytes(unlist(lapply(texts, line_ended), use.names = FALSE), w$fmt), error = function(e) e)
  if (inherits(y, "error") || n_records(y) != n) {
    # read one by one, to tell which record is at fault
    if (n == 1L) {
      return(if (inherits(y, "error")) sprintf("read back, it is refused (%s)", conditionMessage(y))
             else sprintf("read back, it would be %d records", n_records(y)))
    }
    return(vapply(seq_len(n), function(i) readback(w, texts[i], expects[i]), ""))
  }
  yt <- corpus_tiers(y)
  ytok <- corpus_tok(y)
  status <- as.character(corpus_records(y)$status)
  first <- cumsum(c(1L, tabulate(ytok[[1]], n)))
  # all records at once where all of them read back as they should
  if (all(status == want_status) && same_readback(w, yt, ytok, expects)) return(rep(NA_character_, n))
  vapply(seq_len(n), function(i) {
    if (status[i] != want_status[i]) {
      if (status[i] == "not glossed") return("read back, it would have no interlinear units")
      msg <- corpus_records(y)$message[i]
      return(sprintf("read back, it would not align%s", if (is.na(msg)) "" else sprintf(" (%s)", trimws(gsub("[\t\n]+", " ", msg)))))
    }
    rows <- seq.int(first[i], length.out = first[i + 1L] - first[i])
    one_readback(w, yt, ytok, rows, i, expects[[i]])
  }, "")
}

# Whether the import `yt`, `ytok` of all records gives each its expected
# units and entries.
same_readback <- function(w, yt, ytok, expects) {
  L <- length(w$tok)
  for (k in seq_len(L)[-1]) {
    rel <- lapply(expects, function(e) e$rel[[k]])
    nu <- vapply(rel, function(v) if (length(v) && !all(is.na(v))) max(v, na.rm = TRUE) else 0L, 0L)
    off <- cumsum(c(0L, nu))[seq_along(nu)]
    want <- unlist(Map(`+`, rel, off), use.names = FALSE)
    if (!identical(as.integer(want), as.integer(ytok[[k]]))) return(FALSE)
  }
  for (t in c(1L, w$per_record, w$inter)) {
    want <- unlist(lapply(expects, function(e) e$vals[[t]]), use.names = FALSE)
    if (is.null(want)) want <- character()
    if (!same_values(want, yt[[t]])) return(FALSE)
  }
  TRUE
}

same_values <- function(a, b) {
  if (length(a) != length(b)) return(FALSE)
  a <- as_utf8(as.character(a))
  b <- as_utf8(as.character(b))
  all(is.na(a) == is.na(b)) && all(a[!is.na(a)] == b[!is.na(b)])
}

# Why record i of the import (rows `rows`) does not give what `e` expects.
one_readback <- function(w, yt, ytok, rows, i, e) {
  L <- length(w$tok)
  for (k in seq_len(L)[-1]) {
    p <- ytok[[k]][rows]
    u <- unique(p[!is.na(p)])
    if (!identical(as.integer(match(p, u)), as.integer(e$rel[[k]]))) {
      return(sprintf("read back, its \\%s units would not be the same (%d for %d)", w$masters[k - 1L], length(u),
                     length(unique(e$rel[[k]][!is.na(e$rel[[k]])]))))
    }
    for (t in w$inter[w$fmt$levels[w$inter] == k]) {
      got <- yt[[t]][u]
      d <- first_difference(got, e$vals[[t]])
      if (length(d)) {
        return(sprintf("read back, its \\%s tier would hold %s where the corpus has %s", w$markers[t], shown_value(got[d[1]]),
                       shown_value(e$vals[[t]][d[1]])))
      }
    }
  }
  for (t in c(1L, w$per_record)) {
    if (!same_values(yt[[t]][i], e$vals[[t]])) {
      return(sprintf("read back, its \\%s tier would hold %s where the corpus has %s", w$markers[t], shown_value(yt[[t]][i]),
                     shown_value(e$vals[[t]])))
    }
  }
  NA_character_
}

# The first position where two vectors of entries differ (none: integer()).
first_difference <- function(a, b) {
  n <- max(length(a), length(b))
  a <- as_utf8(as.character(a))[seq_len(n)]
  b <- as_utf8(as.character(b))[seq_len(n)]
  d <- which(is.na(a) != is.na(b) | (!is.na(a) & !is.na(b) & a != b))
  if (length(d)) d[1] else integer()
}

shown_value <- function(v) if (is.na(v)) "no entry" else sprintf("'%s'", v)


# ---- records laid out afresh ---------------------------------------------------

# Record r laid out afresh in the measure `pair` (skip_invisibles,
# use_bytes): its marker line, its interlinear tiers in groups of aligned
# lines, its per-record tiers, and for a record of a file the lines of
# markers the format does not list; with what the importer should read
# back (`expect`) and what `blanks` stood in for (`counts`).
layout_record <- function(w, r, pair) {
  fmt <- w$fmt
  rows <- seq.int(w$first[r], length.out = w$first[r + 1L] - w$first[r])
  L <- length(w$tok)
  rel <- vector("list", L)
  vals <- vector("list", length(w$markers))
  for (k in seq_len(L)[-1]) {
    p <- w$tok[[k]][rows]
    u <- unique(p[!is.na(p)])
    rel[[k]] <- match(p, u)
    for (t in w$inter[fmt$levels[w$inter] == k]) vals[[t]] <- w$tiers[[t]][u]
  }
  counts <- c(joined = 0L, filled = 0L, dropped = 0L, trimmed = 0L)
  id <- w$tiers[[1]][r]
  # words of nothing but blanks or line breaks, without finer units: left out
  if (L >= 2L && length(rows)) {
    m <- w$master_of[1]
    finer <- if (L >= 3L) Reduce(`|`, lapply(rel[3:L], function(v) !is.na(v))) else rep(FALSE, length(rows))
    has_finer <- tapply(finer, factor(rel[[2]], levels = seq_along(vals[[m]])), any)
    has_finer[is.na(has_finer)] <- FALSE
    gone <- which(!is.na(vals[[m]]) & grepl("^[[:space:]]+$", vals[[m]]) & !has_finer)
    if (length(gone)) {
      counts[["dropped"]] <- length(gone)
      keep_rows <- !(rel[[2]] %in% gone)
      for (k in seq_len(L)[-1]) rel[[k]] <- rel[[k]][keep_rows]
      rel[[2]] <- match(rel[[2]], setdiff(seq_along(vals[[m]]), gone))
      for (t in w$inter[fmt$levels[w$inter] == 2L]) vals[[t]] <- vals[[t]][-gone]
    }
  }
  refuse <- function(what) {
    stop_user(w$fn, sprintf("record '%s' holds %s, which a Toolbox line cannot hold: give 'blanks' (such as blanks = \"_\") to write that character in its place",
                            id, what), class = "corvane_error_annotation")
  }
  spans <- identical(w$alignment[r], "spans")
  # entries a Toolbox line cannot hold as one token
  for (t in w$tokenised) {
    v <- vals[[t]]
    if (!length(v)) next
    master <- t %in% w$master_of
    blank <- !is.na(v) & grepl(" ", v, fixed = TRUE)
    empty <- (!is.na(v) & !nzchar(v)) | (master & is.na(v))
    if (!any(blank | empty)) next
    if (is.null(w$blanks)) {
      b <- which(blank)[1]
      if (!is.na(b) && spans) {
        stop_user(w$fn, sprintf("record '%s' holds the \\%s entry '%s', several tokens joined when the record was aligned by spans; laid out afresh it would read back as %d tokens, so it is not written: edit it to one token, or fix the record in the file",
                                id, w$markers[t], v[b], length(strsplit(trimws(v[b]), " +")[[1]])),
                  class = "corvane_error_annotation")
      }
      if (!is.na(b)) {
        stop_user(w$fn, sprintf("record '%s' holds the \\%s entry '%s' with a blank; Toolbox splits tokens at blanks, so it would read back as %d tokens: give 'blanks' (such as blanks = \"_\") to write the blanks inside tokens as that character",
                                id, w$markers[t], v[b], length(strsplit(trimws(v[b]), " +")[[1]])),
                  class = "corvane_error_annotation")
      }
      if (any(empty)) refuse(sprintf("%s on the \\%s tier", if (is.na(v[empty][1])) "a unit without an entry" else "an empty entry", w$markers[t]))
      next
    }
    counts[["joined"]] <- counts[["joined"]] + sum(blank | empty)
    v[blank] <- gsub(" ", w$blanks, v[blank], fixed = TRUE)
    v[empty] <- w$blanks
    vals[[t]] <- v
  }
  # a line is read from its first token, which pairs with the group's first
  # unit: a level or tier with later entries but none for the record's
  # first unit gets the blanks character there (a master a unit of its own)
  for (k in seq_len(L)[-1]) {
    rk <- rel[[k]]
    if (!length(rk) || !is.na(rk[1]) || all(is.na(rk))) next
    m <- w$master_of[k - 1L]
    if (is.null(w$blanks)) {
      refuse(sprintf("no \\%s unit under its first \\%s unit '%s' but later ones (a Toolbox line pairs its first token with the first unit)",
                     w$markers[m], w$markers[w$master_of[1]], na_blank(vals[[w$master_of[1]]][1])))
    }
    rel[[k]] <- c(1L, rk[-1] + 1L)
    for (t in w$inter[fmt$levels[w$inter] == k]) vals[[t]] <- c(if (t == m) w$blanks else NA_character_, vals[[t]])
    counts[["filled"]] <- counts[["filled"]] + 1L
  }
  for (t in setdiff(w$tokenised, w$master_of)) {
    v <- vals[[t]]
    if (!length(v) || all(is.na(v))) next
    type <- fmt$types[t]
    need <- if (type == tier_type_codes[["column"]]) which(is.na(v[1])) else
      if (type == tier_type_codes[["count"]]) which(is.na(v)) else which(is.na(v[seq_len(max(which(!is.na(v))))]))
    if (!length(need)) next
    if (is.null(w$blanks)) {
      k <- fmt$levels[t]
      refuse(sprintf("no \\%s entry for the \\%s unit '%s' but later ones (a Toolbox line pairs its first token with the first unit)",
                     w$markers[t], w$markers[w$master_of[k - 1L]], na_blank(vals[[w$master_of[k - 1L]]][need[1]])))
    }
    v[need] <- w$blanks
    vals[[t]] <- v
    counts[["filled"]] <- counts[["filled"]] + length(need)
  }
  # (every other value was looked at for all records at once; a word of
  # blanks and line breaks that has finer units is no word to leave out)
  if (L >= 2L && any(grepl("[\r\n]", vals[[w$master_of[1]]]))) refuse_unwritable(w, r, w$master_of[1], vals[[w$master_of[1]]])
  lines <- paste0("\\", w$markers[1], " ", id)
  for (t in w$per_record) vals[[t]] <- w$tiers[[t]][r]
  # the measure's refusal of a character it does not know, named by record
  block <- tryCatch(interlinear_lines(w, rel, vals, pair), error = function(e) {
    if (inherits(e, "corvane_error")) stop(e)
    stop_user(w$fn, sprintf("record '%s' cannot be laid out: %s", id, sub("\n$", "", conditionMessage(e))),
              class = "corvane_error_encoding")
  })
  lines <- c(lines, block)
  # per-record values: a line holds no blanks at its ends
  per <- lapply(w$per_record, function(t) w$tiers[[t]][r])
  trimmed <- vapply(per, function(v) !is.na(v) && grepl("^ | $", v), NA)
  counts[["trimmed"]] <- sum(trimmed)
  if (any(trimmed)) per[trimmed] <- lapply(per[trimmed], function(v) sub(" +$", "", sub("^ +", "", v)))
  for (i in seq_along(w$per_record)) {
    v <- per[[i]]
    if (!is.na(v) && nzchar(v)) lines <- c(lines, paste0("\\", w$markers[w$per_record[i]], " ", v))
  }
  b <- own_bytes(w$kept, r)
  eol <- bytes_eol(b)
  out <- charToRaw(paste0(enc2utf8(lines), eol, collapse = ""))
  # a record of a file keeps its lines of markers the format does not list
  if (!is.null(b)) out <- c(out, unlisted_lines(w, b))
  out <- c(out, charToRaw(eol))
  expect <- list(rel = rel, vals = vals)
  expect$vals[[1]] <- id
  for (i in seq_along(w$per_record)) {
    v <- per[[i]]
    expect$vals[[w$per_record[i]]] <- if (!is.na(v) && nzchar(v)) v else NA_character_
  }
  list(bytes = out, expect = expect, counts = counts)
}

# A record's lines of markers the format does not list (with the text lines
# that go on from them), as bytes.
unlisted_lines <- function(w, b) {
  scan <- .Call(C__read_lines, b, reader_markers(w$fmt), NULL)
  tier <- scan$tier
  nl <- length(tier)
  if (!nl) return(raw())
  anchor <- cummax(ifelse(tier >= 0L, seq_len(nl), 0L))
  keep <- tier == 0L | (tier == -2L & anchor > 0L & tier[pmax(anchor, 1L)] == 0L)
  if (!any(keep)) return(raw())
  off <- .Call(C__line_offsets, b, seq_len(nl + 1L), nl)
  unlist(lapply(which(keep), function(i) line_ended(b[off[i]:(off[i + 1L] - 1L)])), use.names = FALSE)
}

# The interlinear lines of one record laid out afresh, in groups that fit
# `width`: `rel` its units by level and row, `vals` each tier's entries.
interlinear_lines <- function(w, rel, vals, pair) {
  fmt <- w$fmt
  nr <- if (length(rel) >= 2L) length(rel[[2]]) else 0L
  if (!nr) return(character())
  # each unit's entry in the row where it begins
  first <- lapply(rel, function(rk) if (length(rk)) which(!is.na(rk) & !duplicated(rk)))
  entries <- lapply(w$inter, function(t) {
    k <- fmt$levels[t]
    at <- first[[k]]
    e <- character(nr)
    v <- vals[[t]][rel[[k]][at]]
    v[is.na(v)] <- ""
    e[at] <- v
    e
  })
  names(entries) <- paste0("\\", w$markers[w$inter])
  level <- fmt$levels[w$inter]
  has <- vapply(entries, function(e) any(nzchar(e)), NA)
  entries <- entries[has]
  level <- level[has]
  if (!length(entries)) return(character())
  top <- rel[[2]]
  # a group may begin where a word begins and every line that goes on has
  # its entry: the importer reads each line from its first token, and pairs
  # a tier's lines with the groups in order
  filled <- rep(TRUE, nr)
  for (e in entries) {
    has <- nzchar(e)
    last <- max(which(has))
    filled <- filled & (has | seq_len(nr) > last)
  }
  word_start <- !is.na(top) & c(TRUE, is.na(top[-length(top)]) | top[-1] != top[-length(top)])
  starts <- unique(c(1L, which(word_start & filled)))
  # a unit (a word, say) begins after the end of every line of a finer
  # level that has begun, so that no unit of the unit before (a morpheme)
  # reaches under it: such lines take a blank where a unit begins
  unit_start <- lapply(seq_along(rel), function(k) {
    rk <- rel[[k]]
    if (k < 2L || !length(rk)) return(rep(FALSE, nr))
    !is.na(rk) & c(TRUE, is.na(rk[-nr]) | rk[-1] != rk[-nr])
  })
  entries <- Map(function(e, lv) {
    begun <- c(FALSE, cumsum(nzchar(e))[-length(e)] > 0L)
    coarser <- Reduce(`|`, unit_start[seq_len(lv - 1L)], rep(FALSE, nr))
    e[coarser & begun & !nzchar(e)] <- " "
    e
  }, entries, level)
  groups <- wrap_groups_at(entries, starts, w$width, pair)
  # the importer places a tier's j-th line of a record j strides to the
  # right, a stride being one more than the longest line (in bytes) of the
  # tiers after the first one after the record marker: a line of that first
  # tier that is longer than all the others would reach the next group's
  # columns, so such a record is written in one group
  if (length(groups) > 1L && 2L %in% w$inter) {
    first_tier <- paste0("\\", w$markers[2])
    # every line of a group begins its content in the same column
    prefix <- max(nchar(names(entries), type = "bytes")) + 1L
    content <- function(l) nchar(l, type = "bytes") - prefix
    per_record <- vapply(w$per_record[w$per_record >= 3L], function(t) {
      v <- vals[[t]]
      if (is.null(v) || is.na(v[1])) 0L else nchar(v[1], type = "bytes")
    }, 0L)
    others <- max(c(0L, per_record, unlist(lapply(groups, function(g) content(g[names(g) != first_tier])))))
    firsts <- vapply(groups[-length(groups)], function(g) max(c(0L, content(g[names(g) == first_tier]))), 0L)
    if (any(firsts >= others + 1L)) groups <- wrap_groups_at(entries, 1L, Inf, pair)
  }
  unname(unlist(groups))
}

# Aligned lines of an interlinear block, in groups that begin at one of
# `starts` (rows where a word begins) and fit `width` where they can: a
# list of groups, each a named vector of lines (named by their markers).
# Each group is as long as fits (a group's width only grows with the words
# it takes, so the longest one that fits is found by halving).
wrap_groups_at <- function(entries, starts, width, pair) {
  n <- length(entries[[1]])
  ends <- c(starts[-1] - 1L, n)
  markers <- names(entries)
  # where each line has entries of its own (not the blanks that hold a place)
  held <- lapply(entries, function(e) c(0L, cumsum(e != "" & e != " ")))
  skip <- as.logical(pair[1])
  bytes <- as.logical(pair[2])
  utf8 <- l10n_info()[["UTF-8"]]
  align <- function(lines) {
    if (utf8) .Call(C__write_aligned_strings_marked, lines, skip, bytes) else .Call(C_write_aligned_strings, lines, skip, bytes)
  }
  measure <- function(x) if (utf8) .Call(C__char_len_marked, x, skip, bytes) else .Call(C_char_len, x, skip, bytes)
  layout <- function(from, to) {
    keep <- which(vapply(held, function(h) h[to + 1L] > h[from], NA))
    if (!length(keep)) return(character())
    out <- align(lapply(keep, function(k) c(markers[k], entries[[k]][from:to])))
    # lines that end in the blanks that held a place
    blank <- endsWith(out, " ")
    if (any(blank)) out[blank] <- sub(" +$", "", out[blank])
    if (!utf8) Encoding(out) <- "UTF-8"
    names(out) <- markers[keep]
    out
  }
  fits <- function(lines) max(measure(lines), 0L) <= width
  # most records fit in one group
  whole <- layout(starts[1], n)
  if (length(starts) == 1L || fits(whole)) return(list(whole))
  out <- list()
  i <- 1L
  while (i <= length(starts)) {
    lo <- i
    best <- layout(starts[i], ends[i])
    hi <- length(starts)
    if (i < hi && i == 1L) hi <- hi - 1L  # the whole record did not fit
    while (lo < hi) {
      mid <- (lo + hi + 1L) %/% 2L
      try_lines <- layout(starts[i], ends[mid])
      if (fits(try_lines)) {
        lo <- mid
        best <- try_lines
      } else {
        hi <- mid - 1L
      }
    }
    out[[length(out) + 1L]] <- best
    i <- lo + 1L
  }
  out
}


# ---- edited records of a file: only their edited groups change ---------------

# For each edited record of a file (aligned exactly), its own bytes with
# only the line groups that hold an edited token laid out again, or NULL
# where that cannot be done (the record is then laid out afresh).  What
# each record held as read is what the importer gives for its bytes.
local_edits <- function(w, recs) {
  out <- vector("list", length(recs))
  if (!length(recs)) return(out)
  own <- lapply(recs, function(r) own_bytes(w$kept, r))
  y0 <- tryCatch(import_bytes(unlist(lapply(own, line_ended), use.names = FALSE), w$fmt), error = function(e) NULL)
  if (is.null(y0) || n_records(y0) != length(recs)) return(out)
  ytok <- corpus_tok(y0)
  first <- cumsum(c(1L, tabulate(ytok[[1]], length(recs))))
  status <- as.character(corpus_records(y0)$status)
  log0 <- corpus_records(y0)
  for (i in seq_along(recs)) {
    if (status[i] != "ok") next
    rows <- seq.int(first[i], length.out = first[i + 1L] - first[i])
    as_read <- list(tiers = corpus_tiers(y0), tok = ytok, rows = rows, i = i,
                    pair = c(as.logical(log0$skip_invisibles[i]), as.logical(log0$use_bytes[i])))
    out[i] <- list(local_edit(w, recs[i], own[[i]], as_read))
    interrupt_point()
  }
  out
}

# Record r's own bytes `b` with its edits made in place (NULL where they
# cannot be): `as_read` is the importer's reading of `b`.
local_edit <- function(w, r, b, as_read) {
  fmt <- w$fmt
  L <- length(w$tok)
  rows <- seq.int(w$first[r], length.out = w$first[r + 1L] - w$first[r])
  if (length(rows) != length(as_read$rows) || anyNA(as_read$pair)) return(NULL)
  pair <- as_read$pair
  # units by level, in the corpus and as read; they must be the same
  ux <- u0 <- vector("list", L)
  for (k in seq_len(L)[-1]) {
    p <- w$tok[[k]][rows]
    q <- as_read$tok[[k]][as_read$rows]
    ux[[k]] <- unique(p[!is.na(p)])
    u0[[k]] <- unique(q[!is.na(q)])
    if (!identical(match(p, ux[[k]]), match(q, u0[[k]]))) return(NULL)
  }
  now <- function(t) if (t == 1L || t %in% w$per_record) w$tiers[[t]][r] else w$tiers[[t]][ux[[fmt$levels[t]]]]
  then <- function(t) if (t == 1L || t %in% w$per_record) as_read$tiers[[t]][as_read$i] else as_read$tiers[[t]][u0[[fmt$levels[t]]]]
  changed <- lapply(seq_along(w$markers), function(t) {
    if (!(t == 1L || t %in% c(w$per_record, w$inter))) return(integer())
    a <- as_utf8(now(t))
    z <- then(t)
    which(is.na(a) != is.na(z) | (!is.na(a) & !is.na(z) & a != z))
  })
  if (!any(lengths(changed))) return(b)
  # interlinear edits of free-text tiers: laid out afresh
  if (any(lengths(changed[setdiff(w$inter, w$tokenised)]))) return(NULL)
  lines <- record_lines(w, b, pair)
  if (is.null(lines)) return(NULL)
  tk <- lines$tokens
  # each token's unit: a master's tokens are its units in order; a
  # dependent's, its entries as read in order
  for (t in w$tokenised) {
    at <- which(tk$tier == t)
    k <- fmt$levels[t]
    units <- if (t %in% w$master_of) seq_along(u0[[k]]) else which(!is.na(then(t)))
    if (length(at) != length(units)) return(NULL)
    if (!same_values(tk$text[at], then(t)[units])) return(NULL)
    tk$unit[at] <- units
  }
  new_lines <- list()  # lines added: list(after = line, tier = t, group = j)
  for (t in seq_along(changed)) if (length(changed[[t]])) refuse_unwritable(w, r, t, as_utf8(now(t))[changed[[t]]])
  for (t in w$tokenised) {
    d <- changed[[t]]
    if (!length(d)) next
    k <- fmt$levels[t]
    m <- w$master_of[k - 1L]
    v <- as_utf8(now(t))
    old <- then(t)
    for (u in d) {
      nv <- v[u]
      if (!is.na(nv) && (!nzchar(nv) || grepl("[ \r\n]", nv))) return(NULL)
      mine <- which(tk$tier == t & tk$unit %in% u)
      if (is.na(nv)) {
        # an entry taken away: its token goes, unless its line would then
        # begin later or a group would lose its line
        if (t == m) return(NULL)
        ln <- tk$line[mine]
        same <- which(tk$tier == t & tk$line == ln & !tk$gone)
        if (length(same) == 1L) {
          if (tk$group[mine] != max(tk$group[tk$tier == t])) return(NULL)
          lines$gone[ln] <- TRUE
        } else if (tk$col[mine] == min(tk$col[same])) return(NULL)
        tk$gone[mine] <- TRUE
        tk$touched[mine] <- TRUE
      } else if (length(mine)) {
        tk$new[mine] <- nv
        tk$touched[mine] <- TRUE
      } else {
        # an entry where there was none: under its master token, in the
        # tier's line of that group (a new line where the group has none
        # and the entry is the group's first)
        if (fmt$types[t] != tier_type_codes[["column"]]) return(NULL)
        mt <- which(tk$tier == m & tk$unit %in% u)
        j <- tk$group[mt]
        ln <- unique(tk$line[tk$tier == t & tk$group == j])
        if (!length(ln)) {
          if (tk$col[mt] != 0L || j != sum(lines$tier == t & lines$content) + 1L) return(NULL)
          ln <- -(length(new_lines) + 1L)
          before <- which(lines$tier %in% w$tokenised[w$tokenised < t] & lines$group == j)
          new_lines[[length(new_lines) + 1L]] <- list(after = if (length(before)) max(before) else max(which(lines$group == j)),
                                                      tier = t, group = j, master = tk$line[mt])
        }
        tk <- Map(c, tk, list(tier = t, line = ln, group = j, start = NA_integer_, end = NA_integer_,
                              text = nv, width = NA_integer_, col = tk$col[mt], unit = u, new = nv,
                              gone = FALSE, touched = TRUE, inserted = TRUE))
      }
    }
  }
  touched <- tk$touched
  if (any(touched)) {
    nw <- char_len(tk$new[touched], pair[1], pair[2])
    tk$width_new <- tk$width
    tk$width_new[touched] <- nw
  } else {
    tk$width_new <- tk$width
  }
  groups <- unique(tk$group[touched])
  # a group's lines that have continuation lines: laid out afresh
  if (any(lines$continued[lines$tier %in% w$tokenised & lines$group %in% groups])) return(NULL)
  tk$col_new <- tk$col
  for (j in groups) {
    g <- which(tk$group == j & !tk$gone)
    cols <- group_columns(w, lapply(tk, `[`, g))
    tk$col_new[g] <- cols
  }
  # the lines to write again
  redo <- unique(tk$line[tk$group %in% groups & (tk$touched | tk$col_new != tk$col)])
  redo <- redo[!redo %in% which(lines$gone)]
  text_of <- list()
  for (ln in redo) {
    on <- which(tk$line == ln & !tk$gone)
    on <- on[order(tk$col_new[on])]
    if (ln > 0L) {
      prefix <- lines$prefix[[ln]]
      trail <- lines$trail[[ln]]
      eol <- lines$eol[[ln]]
    } else {
      nl <- new_lines[[-ln]]
      prefix <- new_prefix(w$markers[nl$tier], lines$prefix[[nl$master]])
      trail <- raw()
      eol <- charToRaw(bytes_eol(b))
    }
    pieces <- list()
    at <- 0L
    for (i in on) {
      gap <- tk$col_new[i] - at
      if (length(pieces) && gap < 1L) return(NULL)
      if (!length(pieces) && gap != 0L) return(NULL)
      pieces[[length(pieces) + 1L]] <- charToRaw(strrep(" ", gap))
      pieces[[length(pieces) + 1L]] <- if (tk$touched[i]) charToRaw(enc2utf8(tk$new[i])) else lines$own[[tk$line[i]]][tk$start[i]:tk$end[i]]
      at <- tk$col_new[i] + tk$width_new[i]
    }
    if (isTRUE(w$wrap) && char_len(rawToChar(prefix), pair[1], pair[2]) + at > w$width) return(NULL)
    text_of[[as.character(ln)]] <- c(prefix, unlist(pieces, use.names = FALSE), trail, eol)
  }
  # per-record tiers and the record marker changed: their lines replaced
  add_after <- list()
  eol <- charToRaw(bytes_eol(b))
  for (t in c(1L, w$per_record)) {
    if (!length(changed[[t]])) next
    v <- now(t)
    mine <- which(lines$tier == t)
    if (t == 1L) {
      if (is.na(v)) return(NULL)
      text_of[["1"]] <- c(lines$lead[[1]], charToRaw(enc2utf8(paste0("\\", w$markers[1], " ", v))), lines$eol[[1]])
      next
    }
    if (any(grepl("[\r\n]", v))) return(NULL)
    cont <- which(lines$anchor %in% mine & lines$tier == -2L)
    lines$gone[c(mine, cont)] <- TRUE
    if (!is.na(v) && nzchar(v)) {
      line <- c(charToRaw(enc2utf8(paste0("\\", w$markers[t], " ", v))), eol)
      if (length(mine)) {
        lines$gone[mine[1]] <- FALSE
        text_of[[as.character(mine[1])]] <- c(lines$lead[[mine[1]]], line[seq_len(length(line) - length(eol))], lines$eol[[mine[1]]])
      } else {
        last <- max(c(1L, which(lines$tier != -1L & !lines$gone)))
        add_after[[length(add_after) + 1L]] <- list(after = last, bytes = line)
      }
    }
  }
  # the record's lines in order
  out <- vector("list", length(lines$bytes))
  for (ln in seq_along(lines$bytes)) {
    piece <- if (lines$gone[ln]) raw() else if (!is.null(text_of[[as.character(ln)]])) text_of[[as.character(ln)]] else lines$bytes[[ln]]
    more <- list()
    for (nl in seq_along(new_lines)) if (new_lines[[nl]]$after == ln) more[[length(more) + 1L]] <- text_of[[as.character(-nl)]]
    for (a in add_after) if (a$after == ln) more[[length(more) + 1L]] <- a$bytes
    if (length(more) && !lines$gone[ln] && !length(lines$eol[[ln]])) piece <- c(piece, eol)
    out[[ln]] <- c(piece, unlist(more, use.names = FALSE))
  }
  unlist(out, use.names = FALSE)
}

# A line's beginning for a tier's new line in a group: its marker, padded
# to where the content of the group's master line begins.
new_prefix <- function(marker, master_prefix) {
  start <- paste0("\\", marker)
  pad <- max(1L, length(master_prefix) - nchar(start, type = "bytes"))
  charToRaw(enc2utf8(paste0(start, strrep(" ", pad))))
}

# A record's own lines as the importer reads them, split into what each
# holds: its bytes, the beginning before the content (`prefix`), the
# blanks after it (`trail`), the line end; which tier's line it is, the
# group it is of that tier (its ordinal among the tier's lines with
# content), whether text lines continue it; and the tokens of its
# interlinear tiers with their byte ranges, texts, widths and columns in
# the measure `pair`.
record_lines <- function(w, b, pair) {
  scan <- .Call(C__read_lines, b, reader_markers(w$fmt), NULL)
  tier <- scan$tier
  nl <- length(tier)
  if (!nl) return(NULL)
  off <- .Call(C__line_offsets, b, seq_len(nl + 1L), nl)
  text <- scan$lines
  size <- diff(off)
  bytes <- lapply(seq_len(nl), function(i) if (size[i]) b[off[i]:(off[i + 1L] - 1L)] else raw())
  # each line's end (CR, LF), and what the line reader dropped before its
  # text (a byte-order mark)
  last <- off[-1] - 1L
  cr_lf <- b == as.raw(10L) | b == as.raw(13L)
  e1 <- size > 0L & cr_lf[pmax(last, 1L)]
  e2 <- e1 & size > 1L & cr_lf[pmax(last - 1L, 1L)] & b[pmax(last - 1L, 1L)] != b[pmax(last, 1L)]
  eol_len <- e1 + e2
  text_len <- nchar(text, type = "bytes")
  lead_len <- size - eol_len - text_len
  marked <- tier >= 1L & tier <= length(w$markers)
  if (any(lead_len < 0L) || any(lead_len[marked] > 0L & seq_len(nl)[marked] > 1L)) return(NULL)
  eol <- lapply(seq_len(nl), function(i) if (eol_len[i]) b[(last[i] - eol_len[i] + 1L):last[i]] else raw())
  lead <- lapply(seq_len(nl), function(i) if (lead_len[i] > 0L) b[off[i]:(off[i] + lead_len[i] - 1L)] else raw())
  # a marked line: blanks, the marker, blanks, the content, blanks
  pre <- regexpr("^ *\\\\[^ ]* *", text, useBytes = TRUE)
  pre_len <- ifelse(marked & pre > 0L, attr(pre, "match.length"), 0L)
  tail <- regexpr(" +$", text, useBytes = TRUE)
  trail_len <- ifelse(tail > 0L, attr(tail, "match.length"), 0L)
  content <- marked & text_len > pre_len
  trail_len[!content] <- 0L
  own <- lapply(text, charToRaw)
  prefix <- lapply(seq_len(nl), function(i) c(lead[[i]], own[[i]][seq_len(pre_len[i])]))
  trail <- lapply(seq_len(nl), function(i) if (trail_len[i]) own[[i]][(text_len[i] - trail_len[i] + 1L):text_len[i]] else raw())
  # the tokens of the interlinear lines: where each begins in its line
  tok_lines <- which(content & tier %in% w$tokenised)
  body <- substr_bytes(text[tok_lines], pre_len[tok_lines] + 1L, text_len[tok_lines] - trail_len[tok_lines])
  m <- gregexpr("[^ ]+", body, useBytes = TRUE)
  starts <- lapply(m, as.integer)
  lens <- lapply(m, function(x) attr(x, "match.length"))
  count <- lengths(starts)
  line <- rep.int(tok_lines, count)
  start <- unlist(starts, use.names = FALSE) + rep.int(pre_len[tok_lines], count)
  len <- unlist(lens, use.names = FALSE)
  if (is.null(start)) start <- len <- integer()
  raw_text <- unlist(regmatches(body, m), use.names = FALSE)
  if (is.null(raw_text)) raw_text <- character()
  # the bytes as read (matched by bytes, so marked as such until measured)
  Encoding(raw_text) <- "unknown"
  first <- !duplicated(line)
  gap <- if (length(start)) c(0L, start[-1] - (start + len)[-length(start)]) else integer()
  gap[first] <- 0L
  # text lines continue the marked line above them
  anchor <- cummax(ifelse(tier >= 0L, seq_len(nl), 0L))
  continued <- rep(FALSE, nl)
  continued[unique(anchor[tier == -2L & anchor > 0L])] <- TRUE
  group <- rep(NA_integer_, nl)
  with_content <- which(content)
  group[with_content] <- stats::ave(with_content, tier[with_content], FUN = seq_along)
  measured <- raw_text
  bad <- !validUTF8(measured)
  if (any(bad)) measured[bad] <- latin1_bytes(measured[bad])
  measured <- as_utf8(measured)
  width <- if (length(measured)) char_len(measured, pair[1], pair[2]) else integer()
  # columns: the widths and blanks before each token, from its line's first
  col <- integer()
  if (length(width)) {
    step <- c(0L, (width + c(gap[-1], 0L))[-length(width)])
    step[first] <- 0L
    col <- as.integer(stats::ave(step, line, FUN = cumsum))
  }
  n <- length(line)
  tokens <- list(tier = tier[line], line = line, group = group[line], start = start, end = start + len - 1L,
                 text = measured, width = width, col = col, unit = rep(NA_integer_, n), new = rep(NA_character_, n),
                 gone = rep(FALSE, n), touched = rep(FALSE, n), inserted = rep(FALSE, n))
  list(tokens = tokens, bytes = bytes, own = own, prefix = prefix, trail = trail, eol = eol, lead = lead, tier = tier,
       content = content, group = group, continued = continued, anchor = anchor, gone = rep(FALSE, nl))
}

# Parts of strings by byte positions (from, to), keeping their bytes.
substr_bytes <- function(x, from, to) {
  if (!length(x)) return(character())
  vapply(seq_along(x), function(i) {
    r <- charToRaw(x[i])
    if (to[i] < from[i]) "" else rawToChar(r[from[i]:to[i]])
  }, "")
}

# The new columns of one line group's tokens (`g`: their tiers, columns
# and widths as read and as they are now).  Columns keep their order and
# the tokens of one column stay together; a column moves right only as far
# as a token before it forces: the next token of its own line must begin
# after it, and so must every word (a token of a coarser level) after a
# morpheme, so that the importer pairs them as before.  The gaps between
# columns never shrink, so nothing after a moved column closes in.
group_columns <- function(w, g) {
  fmt <- w$fmt
  cols <- sort(unique(g$col))
  ci <- match(g$col, cols)
  level <- fmt$levels[g$tier]
  master <- g$tier %in% w$master_of
  # each token's next one in its line
  o <- order(g$line, g$col)
  nxt <- rep(NA_integer_, length(g$line))
  same <- c(g$line[o][-1] == g$line[o][-length(o)], FALSE)
  nxt[o[same]] <- ci[o[which(same) + 1L]]
  new <- numeric(length(cols))
  new[1] <- cols[1]
  for (k in seq_along(cols)[-1]) {
    need <- new[k - 1L] + cols[k] - cols[k - 1L]
    # tokens that must end before column k: the one before it in its line,
    # and morphemes before a word's column
    here <- ci == k
    upper <- if (any(here & master)) min(level[here & master]) else Inf
    by <- which(ci < k & ((!is.na(nxt) & nxt == k) | (master & level > upper)))
    if (length(by)) need <- max(need, new[ci[by]] + g$width_new[by] + 1)
    new[k] <- need
  }
  as.integer(new[ci])
}
