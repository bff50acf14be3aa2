# Writing a corpus back as a Toolbox file: records as read are written as
# the bytes they were read from, edited records laid out anew.
# Covered by tests/testthat/test-toolbox-writer.R.


#' Write a corpus back as a Toolbox file
#'
#' Writes the corpus as a Toolbox file. A corpus read from a file (or from
#' lines) keeps every record's bytes as read, and a record that was not
#' edited is written exactly as it was read: its bytes, line endings, blank
#' lines, lines of markers the format does not list and `\\_` lines, with
#' the header, the text-marker lines and the lines that lie in no record in
#' their places; so `write_toolbox(read_toolbox(f), out)` gives the file `f`
#' byte for byte (a file read with `latin1 = TRUE` keeps its Latin-1 bytes,
#' a compressed or UTF-16 file comes back as plain UTF-8 text). Only records
#' whose tiers were changed (by [set_annotation()] or by assigning into the
#' tiers) are laid out afresh: the record marker, its interlinear tiers in
#' aligned columns (laid out by [write_aligned_strings()] under the way of
#' measuring columns the record was aligned with, and wrapped into groups of
#' lines at `width`, between words) and its per-record tiers, in the line
#' endings of the record as read. A corpus without the bytes of its records
#' (joined from several files with [c()], or a selection of records) is laid
#' out that way throughout, with a text-marker line (`\\id`) opening each
#' text; a record that failed to align or is not glossed is then written as
#' it came in, line for line. Reading the file again gives the same tiers,
#' token table and statuses.
#'
#' @param corpus A corpus from [read_toolbox()] (or another reader), or hits
#'   from [query_corpus()]: the records they lie in.
#' @param file The file to write (UTF-8, LF line ends for records laid out
#'   afresh outside a file).
#' @param width The widest line wanted for interlinear groups laid out
#'   afresh; a record is wrapped only between words, and never where a wrap
#'   would move a gloss.
#' @param overwrite Replace `file` where it exists; without it an existing
#'   file is refused.
#' @param blanks `NULL`, or one character (such as `"_"`) to write in place
#'   of the blanks inside tokens of records laid out afresh. Toolbox splits
#'   tokens at blanks, so a gloss such as `"spider monkey"` (common in
#'   corpora read by [read_flextext()]) would read back as two tokens, and
#'   an empty token (an empty ELAN annotation) or a morpheme without a form
#'   would not be there at all, shifting the glosses after it: by default
#'   such a record is refused with an error naming it; with `blanks` the
#'   blanks are written as that character, an empty or missing token as the
#'   character alone, and a message counts them.
#' @return `file`, invisibly. The file is written to a temporary file beside
#'   it and renamed over it only when complete: a failed write (a full disk,
#'   a directory that cannot be written) leaves the file as it was and is an
#'   error of class `corvane_error_write`. A value holding a line break
#'   (which would read back as a new line, or a new record) is refused with
#'   an error naming the record.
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
  overwrite <- check_flag(overwrite, "overwrite", fn)
  corpus <- hit_corpus(corpus, fn)
  corpus <- check_corpus(corpus, fn, "corpus")
  file <- check_string(file, "file", fn)
  width <- check_integer(width, "width", fn, na_ok = FALSE)
  if (length(width) != 1L || width < 1L) stop_user(fn, "'width' must be one whole number, 1 or more", class = "corvane_error_argument")
  if (!is.null(blanks)) {
    blanks <- check_string(blanks, "blanks", fn)
    if (nchar(blanks, type = "chars") != 1L || grepl("[[:space:]\\\\]", blanks)) {
      stop_user(fn, "'blanks' must be NULL or one character that is not a blank or a backslash, such as \"_\"", class = "corvane_error_argument")
    }
  }
  w <- toolbox_writer(corpus, width, fn)
  w$blanks <- blanks
  joined <- 0L
  if (!is.null(blanks)) {
    # the entries of token tiers of records laid out afresh, blanks replaced
    afresh <- which(is.na(w$kept$from) | w$edited)
    joined <- sum(vapply(afresh, function(r) joined_tokens(w, r), 0L))
    for (t in w$inter) {
      if (w$fmt$types[t] == tier_type_codes[["free"]]) next
      v <- gsub(" ", blanks, w$tiers[[t]], fixed = TRUE)
      v[which(!nzchar(v) | (w$markers[t] %in% w$masters & is.na(v)))] <- blanks
      w$tiers[[t]] <- v
    }
  }
  n <- w$n
  kept <- w$kept
  # the records to look at one by one: those laid out afresh, those with
  # lines after them, and those where a text begins; every other record is
  # its bytes as read, and opens no text
  texts <- w$texts
  starts_text <- !is.na(texts) & c(TRUE, is.na(texts[-1L] == texts[-n]) | texts[-1L] != texts[-n])
  afresh <- is.na(kept$from) | w$edited
  look <- which(afresh | starts_text | (kept$size > kept$own))
  done <- vector("list", n)
  shown <- w$header_text
  lost <- integer()
  for (r in look) {
    one <- if (afresh[r]) relaid_record(w, r, shown) else record_as_read(w, r, shown)
    done[r] <- list(one$bytes)
    shown <- one$shown
    if (isTRUE(one$lost)) lost <- c(lost, r)
  }
  out <- assemble_records(kept, done, look)
  if (length(lost)) {
    warn_user(fn, sprintf("the corpus does not hold the lines of record%s %s (%s), so only %s per-record tiers are written; read the file again to keep them",
                          if (length(lost) > 1L) "s" else "", quote_list(w$tiers[[1]][lost]),
                          paste(unique(w$log$status[lost]), collapse = ", "), if (length(lost) > 1L) "their" else "its"),
              class = "corvane_warning_lost_lines")
  }
  write_files(list(structure(c(list(w$header), out), source = kept$src)), file, fn, overwrite)
  if (joined) {
    inform_user(fn, sprintf("%d token%s holding blanks (or empty) written with '%s' in their place", joined, if (joined == 1L) "" else "s", blanks),
                class = "corvane_message_blanks")
  }
  invisible(file)
}

# How many entries of record r's token tiers hold a blank (written joined
# by `blanks`).
joined_tokens <- function(w, r) {
  if (is.null(w$blanks) || !identical(w$log$status[r], "ok")) return(0L)
  rows <- seq.int(w$first[r], length.out = w$first[r + 1L] - w$first[r])
  n <- 0L
  for (t in w$inter) {
    if (w$fmt$types[t] == tier_type_codes[["free"]]) next
    p <- w$tok[[w$fmt$levels[t]]][rows]
    v <- w$tiers[[t]][unique(p[!is.na(p)])]
    n <- n + sum(unwritable(v, w$markers[t] %in% w$masters))
  }
  n
}

# Entries a Toolbox line cannot hold as one token: a blank inside, an empty
# entry, and on a master tier no entry at all (its column would vanish and
# every token after it would shift).
unwritable <- function(v, master) {
  (!is.na(v) & (grepl(" ", v, fixed = TRUE) | !nzchar(v))) | (master & is.na(v))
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
  lapply(seq_along(runs), function(i) {
    r <- runs[i]
    if (!plain[r]) return(done[[r]])
    from <- kept$from[r]
    to <- kept$to[ends[i]]
    if (to < from) raw() else c(from, to)
  })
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
  w$raw <- source_lines(corpus)
  w$kept <- record_bytes(corpus)
  w$edited <- edited_records(corpus)
  header <- attr(corpus, "source.header")
  if (!is.character(header)) header <- character()
  hb <- attr(corpus, "source.header.bytes")
  from_bytes <- is.raw(hb) && (length(hb) || !length(header))
  w$header <- if (from_bytes) hb else if (length(header)) charToRaw(paste0(enc2utf8(header), "\n", collapse = "")) else raw()
  # texts: a text-marker line opens each text, unless the header or a record
  # written as it came in already holds it
  w$tm <- if (is.character(fmt$text_marker) && length(fmt$text_marker) == 1L) fmt$text_marker else NA_character_
  texts <- corpus_records(corpus)$text
  w$texts <- if (is.na(w$tm)) rep(NA_character_, w$n) else texts
  w$header_text <- last_text(w, if (from_bytes) bytes_lines(hb) else header)
  w$inter <- which(fmt$levels >= 2L & fmt$levels <= length(w$tok) & seq_along(markers) > 1L)
  w$per_record <- which(fmt$levels < 2L & seq_along(markers) > 1L)
  w$masters <- master_markers(fmt)
  w
}

last_text <- function(w, lines) if (is.na(w$tm)) NA_character_ else record_texts(lines, length(lines) + 1L, w$tm)
bytes_lines <- function(b) strsplit(rawToChar(b), "\r\n|\r|\n", useBytes = TRUE)[[1]]
bytes_eol <- function(b) if (!is.null(b) && length(grepRaw("\r\n", b, fixed = TRUE))) "\r\n" else "\n"

# A record laid out afresh reads back as it is only if every entry of its
# token tiers is one token: an entry that spans joined from several tokens
# ("big brother" under one morpheme) would come back as two.
check_one_token <- function(w, r, rows) {
  for (t in w$inter) {
    if (w$fmt$types[t] == tier_type_codes[["free"]]) next
    p <- w$tok[[w$fmt$levels[t]]][rows]
    v <- w$tiers[[t]][unique(p[!is.na(p)])]
    bad <- v[!is.na(v) & grepl(" ", v, fixed = TRUE)]
    if (!is.null(w$blanks)) next
    if (w$log$alignment[r] %in% names(native_sources)) {
      empty <- unwritable(v, w$markers[t] %in% w$masters) & !(!is.na(v) & grepl(" ", v, fixed = TRUE))
      if (any(empty)) {
        stop_user(w$fn, sprintf("record '%s' holds %s on the \\%s tier, which a Toolbox line cannot hold: give 'blanks' (such as blanks = \"_\") to write that character in its place",
                                w$tiers[[1]][r], if (is.na(v[empty][1])) "a unit without an entry" else "an empty entry", w$markers[t]),
                  class = "corvane_error_annotation")
      }
    }
    if (length(bad) && w$log$alignment[r] %in% names(native_sources)) {
      stop_user(w$fn, sprintf("record '%s' holds the \\%s entry '%s' with a blank; Toolbox splits tokens at blanks, so it would read back as %d tokens: give 'blanks' (such as blanks = \"_\") to write the blanks inside tokens as that character",
                              w$tiers[[1]][r], w$markers[t], bad[1], length(strsplit(trimws(bad[1]), " +")[[1]])),
                class = "corvane_error_annotation")
    }
    if (length(bad)) {
      stop_user(w$fn, sprintf("record '%s' holds the \\%s entry '%s', several tokens joined when the record was aligned by spans; laid out afresh it would read back as %d tokens, so it is not written: edit it to one token, or fix the record in the file",
                              w$tiers[[1]][r], w$markers[t], bad[1], length(strsplit(bad[1], " +")[[1]])),
                class = "corvane_error_annotation")
    }
  }
}

# The text in force after a record's bytes: the last text-marker line among
# the lines after the record's own, or `shown` as it was.
text_after <- function(w, r, shown) {
  b <- bytes_of(w$kept, r)
  if (is.null(b) || w$kept$own[r] >= length(b)) return(shown)
  seen <- last_text(w, bytes_lines(b[(w$kept$own[r] + 1L):length(b)]))
  if (is.na(seen)) shown else seen
}

# A record written as read; a text-marker line before it where its text
# begins and no such line was written.
record_as_read <- function(w, r, shown) {
  b <- bytes_of(w$kept, r)
  text <- w$texts[r]
  if (!is.na(text) && !identical(text, shown)) {
    eol <- bytes_eol(b)
    b <- c(charToRaw(paste0(enc2utf8(paste0("\\", w$tm, " ", text)), eol, eol)), b)
    shown <- text
  }
  list(bytes = b, shown = text_after(w, r, shown))
}

# A record laid out afresh (edited, or without its bytes): its marker line,
# interlinear groups and per-record tiers, or the lines it came with when
# it did not settle ok; then the lines after it as read.
relaid_record <- function(w, r, shown) {
  b <- bytes_of(w$kept, r)
  text <- w$texts[r]
  opening <- character()
  if (!is.na(text) && !identical(text, shown)) {
    opening <- c(paste0("\\", w$tm, " ", text), "")
    shown <- text
  }
  ok <- identical(w$log$status[r], "ok")
  lost <- FALSE
  if (!ok && !is.null(w$raw[[r]])) {
    lines <- c(opening, w$raw[[r]])
    seen <- last_text(w, w$raw[[r]])
    if (!is.na(seen)) shown <- seen
  } else {
    lost <- !ok
    lines <- paste0("\\", w$markers[1], " ", w$tiers[[1]][r])
    if (ok) {
      rows <- seq.int(w$first[r], length.out = w$first[r + 1L] - w$first[r])
      check_one_token(w, r, rows)
      # a record aligned by another tool (FLEx, ELAN) was measured by no
      # setting: laid out by code points, combining marks skipped
      skip <- w$log$skip_invisibles[r]
      bytes <- w$log$use_bytes[r]
      lines <- c(lines, toolbox_block(w$tiers, w$tok, rows, w$inter, w$fmt, w$markers, w$width,
                                      if (is.na(skip)) TRUE else skip, if (is.na(bytes)) FALSE else bytes))
    }
    for (t in w$per_record) {
      v <- w$tiers[[t]][r]
      if (!is.na(v)) lines <- c(lines, paste0("\\", w$markers[t], " ", v))
    }
    broken <- grepl("[\r\n]", lines)
    if (any(broken)) {
      stop_user(w$fn, sprintf("record '%s' holds a line break in its line '%s': written, it would read back as another line or record; remove the line break",
                              w$tiers[[1]][r], sub("[\r\n].*$", "", lines[broken][1])),
                class = "corvane_error_annotation")
    }
    lines <- c(opening, lines, "")
  }
  out <- charToRaw(paste0(enc2utf8(lines), bytes_eol(b), collapse = ""))
  # what followed the record as read: text-marker lines, lines in no record
  if (!is.null(b) && w$kept$own[r] < length(b)) out <- c(out, b[(w$kept$own[r] + 1L):length(b)])
  list(bytes = out, shown = text_after(w, r, shown), lost = lost)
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

# The interlinear lines of one record, in groups that fit `width`.
toolbox_block <- function(tiers, tok, rows, inter, fmt, markers, width, skip_invisibles, use_bytes) {
  entries <- lapply(inter, function(t) {
    p <- tok[[fmt$levels[t]]][rows]
    first <- !is.na(p) & c(TRUE, is.na(p[-length(p)]) | p[-1] != p[-length(p)])
    e <- rep("", length(p))
    e[first] <- na_blank(tiers[[t]][p[first]])
    e
  })
  names(entries) <- paste0("\\", markers[inter])
  entries <- entries[vapply(entries, function(e) any(nzchar(e)), NA)]
  if (!length(entries)) return(character())
  top <- tok[[2]][rows]
  # a group may begin where a word begins and every line that goes on has
  # its entry: the importer reads each line from its first token, so a line
  # that began with a gap would shift
  filled <- Reduce(`&`, lapply(entries, function(e) {
    later <- rev(cumsum(rev(nzchar(e)))) > 0L
    nzchar(e) | !later
  }))
  word_start <- !is.na(top) & c(TRUE, is.na(top[-length(top)]) | top[-1] != top[-length(top)])
  starts <- unique(c(1L, which(word_start & filled)))
  # a word begins after the end of every line that has begun, so that no
  # morpheme of the word before reaches under it: such lines take a blank
  # where a word begins
  entries <- lapply(entries, function(e) {
    begun <- c(FALSE, cumsum(nzchar(e))[-length(e)] > 0L)
    e[word_start & begun & !nzchar(e)] <- " "
    e
  })
  sub(" +$", "", wrap_block(entries, starts, width, indent = "", skip_invisibles = skip_invisibles, use_bytes = use_bytes))
}
