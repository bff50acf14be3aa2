# What the readers and writers of XML formats share: the files to read, one
# call of a native reader with its problems as classed errors naming file,
# line and column, tier names usable in queries; and the event streams the
# native XML writer turns into documents.
# Covered by tests/testthat/test-xml.R.

# A name usable after $ in a query: letters, digits and "_".
query_identifier <- function(x) {
  x <- gsub("[^A-Za-z0-9_]", "_", x)
  ifelse(grepl("^[A-Za-z]", x), x, paste0("x", x))
}

# Files to read: existing files, each once, as given.
check_input_files <- function(path, fn, what) {
  if (!is.character(path) || !length(path)) {
    stop_user(fn, sprintf("'path' must be the paths of %s files", what), class = "corvane_error_argument")
  }
  missing <- path[is.na(path) | !file.exists(path) | dir.exists(path)]
  if (length(missing)) {
    shown <- quote_list(missing[seq_len(min(5L, length(missing)))])
    if (length(missing) > 5L) shown <- sprintf("%s and %d more", shown, length(missing) - 5L)
    stop_user(fn, sprintf("cannot find the %s file%s %s", what, if (length(missing) > 1L) "s" else "", shown),
              class = "corvane_error_file")
  }
  path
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
# file's full path that calls it); its problems as a classed error naming
# the file, line and column.
xml_call <- function(fn, path, entry) {
  full <- normalizePath(path, mustWork = TRUE)
  tryCatch(entry(full), error = function(e) {
    msg <- sub("\n$", "", conditionMessage(e))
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
# The writers of XML formats hand the native writer (_xml_write,
# src/formats/xml_writer.cpp) a stream of events: element starts with their
# attributes, ends, texts and layout. It checks every name, escapes every
# text and attribute value, closes every element it opens, and writes a new
# document or a source's bytes with the ranges given replaced by the
# events' fragments; markup is never pasted from values.

xml_kind <- c(start = 1L, end = 2L, text = 3L, layout = 4L, reopen = 5L, declaration = 6L)

# An event stream: `events` (fragment, kind, name, value: one element per
# event) and `attrs` (event, name, value: the attributes of start events,
# in event order).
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
# the XML declaration first, a line break last.
xml_lines <- function(type, name, text = NA_character_, depth = 0L, prefix = NULL, fragment = 1L,
                      attr_line = integer(), attr_name = character(), attr_value = character(), eol = "\n",
                      document = FALSE) {
  n <- length(type)
  code <- match(type, c("open", "close", "leaf"))
  if (anyNA(code)) stop("xml_lines(): unknown line type")
  if (is.null(prefix)) prefix <- paste0(eol, strrep("  ", seq.int(0L, max(0L, depth))))[depth + 1L]
  prefix <- rep_len(prefix, n)
  name <- rep_len(as.character(name), n)
  text <- rep_len(as.character(text), n)
  fragment <- rep_len(as.integer(fragment), n)
  # layout, then start / end / start, text, end (start, end for a leaf
  # without text), each event set at its place
  leaf_text <- code == 3L & !is.na(text)
  size <- c(2L, 2L, 3L)[code] + leaf_text
  first <- cumsum(c(as.integer(document), size))[seq_len(n)]
  E <- if (n) first[n] + size[n] + document else 2L * document
  kind <- rep.int(xml_kind[["layout"]], E)
  kind[first + 2L] <- ifelse(code == 2L, xml_kind[["end"]], xml_kind[["start"]])
  leaf <- which(code == 3L)
  kind[first[leaf] + 3L] <- ifelse(leaf_text[leaf], xml_kind[["text"]], xml_kind[["end"]])
  with_text <- which(leaf_text)
  kind[first[with_text] + 4L] <- xml_kind[["end"]]
  value <- rep(NA_character_, E)
  value[first + 1L] <- prefix
  value[first[with_text] + 3L] <- text[with_text]
  nm <- rep(NA_character_, E)
  nm[first + 2L] <- name
  frag <- rep.int(fragment, size)
  if (document) {
    kind[1L] <- xml_kind[["declaration"]]
    value[E] <- eol
    frag <- c(1L, frag, 1L)
  }
  xml_stream(frag, kind, nm, value, attr_event = first[attr_line] + 2L, attr_name, attr_value)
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
# ranges from..to replaced by the stream's fragments, as a raw vector.
xml_write <- function(source, from, to, stream, fn) {
  tryCatch(.Call(C__xml_write, source, as.integer(from), as.integer(to), stream$events, stream$attrs),
           error = function(e) {
             stop_user(fn, sprintf("the XML writer refused its input (%s)", sub("^_xml_write\\(\\): ", "", conditionMessage(e))),
                       class = "corvane_error_annotation")
           })
}
