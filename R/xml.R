# What the readers and writers of XML formats share: the per-file loop, one
# call of a native reader with its problems as classed errors naming file,
# line and column, tier names usable in queries; and the event streams the
# native XML writer turns into documents.  (The files every reader reads
# are checked by check_input_files() in utils.R.)
# Covered by tests/testthat/test-xml.R.

#' How corvane reads input files
#'
#' Every reader ([read_toolbox()], [read_flextext()], [read_lift()],
#' [read_eaf()], [read_exb()], [read_textgrid()] and the readers after them)
#' takes the same care with the files it is given.
#'
#' @section Regular files only:
#' A path must name a regular file, or a link to one. A folder, a named pipe
#' (FIFO), a device (`/dev/zero`, `/dev/urandom`) or a socket is refused with
#' a `corvane_error_file` that says which it is, before anything opens it: a
#' pipe would keep the reader waiting for a writer, a device would never
#' end. A file is opened without blocking and checked again once open, and
#' read in chunks between which a user interrupt or [setTimeLimit()] stops
#' the call; a time limit or an interrupt is then R's own condition, never
#' a `corvane_error`. A file of `/proc`, whose size says 0, is read to its
#' end. Files compressed with gzip, bzip2 or xz are decompressed first; an
#' XML file that unpacks to more than 2 GB is refused.
#'
#' @section XML:
#' XML is read by libxml2's streaming reader with entity substitution, DTD
#' loading and network access off. A document type declaration, an entity
#' other than the five predefined ones, nesting deeper than 100 elements and
#' any error of the XML are refused (`corvane_error_xml`) with the file,
#' line and column. These limits hold for every XML reader:
#' \describe{
#'   \item{Attributes}{at most 1,000 on one start tag;}
#'   \item{Start tags}{at most 1 MB (1,048,576 bytes) from the `<` to the
#'     `>`, attribute values included;}
#'   \item{Texts and names}{at most 10,000,000 bytes each (libxml2's limit
#'     without its "huge" option).}
#' }
#' The first two are checked by corvane on the bytes before libxml2 parses
#' the tag: libxml2 up to 2.11 (Debian 12 has 2.9.14) checks the attributes
#' of a tag for repeats by comparing each with all before it, so that a tag
#' of 100,000 attributes took 10 seconds, and one of 200,000 close to a
#' minute, in a call that no time limit could stop; libxml2 2.12 and later
#' use a hash table, and the same limits hold with them. No file of the
#' formats read comes near these limits.
#'
#' A file that is not XML says what it seems to be (blank, a Toolbox file,
#' JSON, a table of separated values, a TextGrid, compressed, binary); a file
#' cut short says where it ends; a file of another format names the reader
#' to use (an ELAN file given to [read_flextext()] names [read_eaf()]).
#' @seealso [corvane_conditions]
#' @name corvane_input
NULL

# A name usable after $ in a query: letters, digits and "_".
query_identifier <- function(x) {
  x <- gsub("[^A-Za-z0-9_]", "_", x)
  ifelse(grepl("^[A-Za-z]", x), x, paste0("x", x))
}

# Names usable after $ in a query, each once and none of `taken`.
unique_identifiers <- function(x, taken = character()) {
  x <- query_identifier(x)
  out <- character(length(x))
  for (i in seq_along(x)) {
    name <- x[i]
    k <- 1L
    while (name %in% c(taken, out[seq_len(i - 1L)])) {
      k <- k + 1L
      name <- paste0(x[i], "_", k)
    }
    out[i] <- name
  }
  out
}


# The bytes of a compressed file (gzip, bzip2 or xz) decompressed, in chunks
# that a user interrupt or a time limit can stop between; no more than an
# XML reader takes (2 GB), so that a small file that unpacks to a huge one
# cannot fill the memory.
decompressed_bytes <- function(path, fn, max_bytes = .Machine$integer.max) {
  con <- gzfile(path, open = "rb")
  on.exit(close(con))
  chunks <- list()
  total <- 0
  broken <- function(e) {
    stop_user(fn, sprintf("'%s' is compressed but cannot be decompressed (%s): it is damaged or cut short",
                          path, conditionMessage(e)), class = "corvane_error_file")
  }
  repeat {
    b <- withCallingHandlers(tryCatch(readBin(con, "raw", 2^24), error = broken), warning = broken)
    if (!length(b)) break
    total <- total + length(b)
    if (total > max_bytes) {
      stop_user(fn, sprintf("'%s' is compressed and unpacks to more than %s bytes, more than one file may hold here; decompress it and read the parts",
                            path, format(max_bytes, big.mark = ",")), class = "corvane_error_file")
    }
    chunks[[length(chunks) + 1L]] <- b
    interrupt_point()
  }
  out <- unlist(chunks, use.names = FALSE)
  if (is.null(out)) raw() else out
}

# The per-file loop of the XML readers: each file read by `one(path)` (a
# list of its corpus and its notes), the notes of all reported by
# `report(notes)` once for the call, the corpora joined in order (and
# handed with the parts to `join(x, parts)` where given).
xml_read_files <- function(path, fn, one, report, join = NULL) {
  parts <- vector("list", length(path))
  notes <- vector("list", length(path))
  for (i in seq_along(path)) {
    r <- one(path[i])
    parts[[i]] <- r$corpus
    notes[[i]] <- r$notes
  }
  report(notes)
  x <- combine_corpora(parts, fn, sprintf("the corpus of '%s'", path))
  if (is.null(join)) x else join(x, parts)
}

# One call of a native XML reader on a file (`entry`, a function of the
# file's full path, or of its bytes when the file is compressed, that calls
# it); the reader's problems as a classed error naming the file, line and
# column.  Only the reader's own problems (messages that begin with its
# name) are the file's: a time limit, an interrupt, memory that ran out or
# any other condition of R's goes on as R raised it.
xml_call <- function(fn, path, entry) {
  full <- normalizePath(path, mustWork = TRUE)
  source <- full
  if (compressed(read_file_bytes(full, fn, limit = 6))) source <- decompressed_bytes(full, fn)
  tryCatch(entry(source), error = function(e) {
    msg <- sub("\n$", "", conditionMessage(e))
    if (!grepl("^_[a-z_]+\\(\\): ", msg)) stop(e)
    at <- regmatches(msg, regexec("^(?:[_a-z]+\\(\\): )?line ([0-9]+), column ([0-9]+): (.*)$", msg, perl = TRUE))[[1]]
    if (length(at) == 4L) {
      line <- as.integer(at[2])
      column <- as.integer(at[3])
      place <- if (line > 0L) sprintf(" line %d%s", line, if (column > 0L) sprintf(", column %d", column) else "") else ""
      stop(errorCondition(sprintf("%s: '%s'%s: %s", fn, path, place, at[4]),
                          class = c("corvane_error_xml", "corvane_error_file", "corvane_error"),
                          call = NULL, file = path, line = line, column = column))
    }
    stop_user(fn, sprintf("'%s': %s", path, sub("^[_a-z]+\\(\\): ", "", msg)), class = c("corvane_error_xml", "corvane_error_file"))
  })
}

# ---- writing XML --------------------------------------------------------------
# The writers of XML formats (FLEx, ELAN) hand the one native writer
# (_xml_write, src/formats/xml_writer.cpp) a stream of events: element starts with their
# attributes, ends, texts and layout. It checks every name, escapes every
# text and attribute value, closes every element it opens, and writes a new
# document or a source's bytes with the ranges given replaced by the
# events' fragments; markup is never pasted from values.

xml_kind <- c(start = 1L, end = 2L, text = 3L, layout = 4L, reopen = 5L, declaration = 6L)

# An event stream: `events` (fragment, kind, name, value: one element per
# event; a start's or an end's value, where not NA, the layout before its
# tag) and `attrs` (event, name, value: the attributes of start events, in
# event order).
xml_stream <- function(fragment = integer(), kind = integer(), name = character(), value = character(),
                       attr_event = integer(), attr_name = character(), attr_value = character()) {
  n <- length(kind)
  fit <- function(x) if (length(x) == n) x else rep_len(x, n)
  list(events = list(fragment = fit(as.integer(fragment)), kind = as.integer(kind), name = fit(as.character(name)),
                     value = fit(as.character(value))),
       attrs = list(event = as.integer(attr_event), name = as.character(attr_name), value = as.character(attr_value)))
}

# Lines of markup as events: each line is an element's start ("open"), its
# end ("close") or a whole element holding a text ("leaf"), after the layout
# `prefix` (by default a line break and two blanks per `depth`); line
# `attr_line` has the attribute `attr_name` = `attr_value`; `fragment` says
# which range of the source each line replaces.  A leaf whose text is NA is
# an empty element.  A new document's lines come with `document = TRUE`:
# the XML declaration first, a line break last.  `type` may be given as
# codes (1 open, 2 close, 3 leaf).  A line's layout is the value of its
# start or end event, so that a line is two events (a leaf with a text
# three).
xml_lines <- function(type, name, text = NA_character_, depth = 0L, prefix = NULL, fragment = 1L,
                      attr_line = integer(), attr_name = character(), attr_value = character(), eol = "\n",
                      document = FALSE) {
  n <- length(type)
  code <- if (is.numeric(type)) as.integer(type) else match(type, c("open", "close", "leaf"))
  if (anyNA(code) || any(code < 1L | code > 3L)) stop("xml_lines(): unknown line type")
  if (is.null(prefix)) {
    depth <- as.integer(depth)
    prefix <- paste0(eol, strrep("  ", seq.int(0L, max(0L, depth))))[depth + 1L]
  }
  if (anyNA(prefix)) stop("xml_lines(): a layout is NA")
  if (length(prefix) != n) prefix <- rep_len(prefix, n)
  if (length(name) != n) name <- rep_len(as.character(name), n)
  if (length(text) != n) text <- rep_len(as.character(text), n)
  # start / end / start, end / start, text, end, each line's layout on
  # its first event
  leaf_text <- code == 3L & !is.na(text)
  size <- c(1L, 1L, 2L)[code] + leaf_text
  first <- cumsum(c(as.integer(document) + 1L, size))[seq_len(n)]
  E <- if (n) first[n] + size[n] - 1L + document else 2L * document
  kind <- rep.int(xml_kind[["end"]], E)
  kind[first[code != 2L]] <- xml_kind[["start"]]
  with_text <- which(leaf_text)
  kind[first[with_text] + 1L] <- xml_kind[["text"]]
  value <- rep(NA_character_, E)
  value[first] <- prefix
  value[first[with_text] + 1L] <- text[with_text]
  nm <- rep(NA_character_, E)
  nm[first] <- name
  frag <- if (length(fragment) == 1L) rep.int(as.integer(fragment), E - 2L * document) else rep.int(rep_len(as.integer(fragment), n), size)
  if (document) {
    frag <- c(1L, frag, 1L)
    kind[1L] <- xml_kind[["declaration"]]
    kind[E] <- xml_kind[["layout"]]
    value[E] <- eol
  }
  xml_stream(frag, kind, nm, value, attr_event = first[attr_line], attr_name, attr_value)
}

# Streams one after the other (fragments numbered as given).
xml_join <- function(...) {
  parts <- list(...)
  shift <- cumsum(c(0L, vapply(parts, function(p) length(p$events$kind), 0L)))
  list(events = lapply(stats::setNames(nm = c("fragment", "kind", "name", "value")), function(k) {
         unlist(lapply(parts, function(p) p$events[[k]]), use.names = FALSE)
       }),
       attrs = list(event = unlist(Map(function(p, s) p$attrs$event + s, parts, shift[seq_along(parts)]), use.names = FALSE),
                    name = unlist(lapply(parts, function(p) p$attrs$name), use.names = FALSE),
                    value = unlist(lapply(parts, function(p) p$attrs$value), use.names = FALSE)))
}

# A stream's events and attributes reordered: fragments ascending, events
# kept in order within each (`key` orders the events; attributes follow
# their events).
xml_order <- function(s, key) {
  o <- order(key, method = "radix")
  back <- integer(length(o))
  back[o] <- seq_along(o)
  ev <- lapply(s$events, `[`, o)
  ae <- back[s$attrs$event]
  ao <- order(ae, method = "radix")
  list(events = ev, attrs = list(event = ae[ao], name = s$attrs$name[ao], value = s$attrs$value[ao]))
}

# Why each value cannot be written into XML 1.0 (NA for those that can):
# text that is not valid UTF-8, or a character XML cannot hold.
xml_unwritable <- function(x) {
  x <- as_utf8(x)
  why <- rep(NA_character_, length(x))
  bad <- !is.na(x) & !validUTF8(x)
  why[bad] <- "text that is not valid UTF-8"
  look <- which(!bad & !is.na(x))
  if (length(look)) {
    v <- x[look]
    # by bytes: the controls are single bytes, U+FFFE and U+FFFF three
    ctl <- grepl("[\x01-\x08\x0b\x0c\x0e-\x1f]|\xef\xbf[\xbe\xbf]", v, perl = TRUE, useBytes = TRUE)
    if (any(ctl)) {
      first <- vapply(v[ctl], function(s) {
        cp <- utf8ToInt(s)
        cp[cp < 32L & !cp %in% c(9L, 10L, 13L) | cp %in% c(0xFFFEL, 0xFFFFL)][1]
      }, 0L, USE.NAMES = FALSE)
      why[look[ctl]] <- sprintf("the character U+%04X, which XML 1.0 cannot hold", first)
    }
  }
  why
}

# The document the stream writes: `source` (raw(0) for a new document) with
# ranges from..to replaced by the stream's fragments, as a raw vector;
# `ascii`: characters outside ASCII as character references (a source in
# another encoding); `open_before`, `open_after`: the elements open before
# and after a new document's piece written on its own.
xml_write <- function(source, from, to, stream, fn, ascii = FALSE, open_before = NULL, open_after = NULL) {
  events <- stream$events
  if (ascii) events$ascii <- TRUE
  if (!is.null(open_before)) events$open_before <- as.character(open_before)
  if (!is.null(open_after)) events$open_after <- as.character(open_after)
  tryCatch(.Call(C__xml_write, source, as.integer(from), as.integer(to), events, stream$attrs),
           error = function(e) {
             stop_user(fn, sprintf("the XML writer refused its input (%s)", sub("^_xml_write\\(\\): ", "", conditionMessage(e))),
                       class = "corvane_error_annotation")
           })
}
