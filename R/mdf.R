# Toolbox dictionaries in the Multi-Dictionary Formatter convention (MDF)
# read into a table of senses of the shape read_lift() gives, to be joined
# to the morphemes of a corpus and checked against by check_glosses().  The
# file's lines come from the Toolbox import's line reader (encodings,
# Latin-1 lines, control bytes), the fields, units and senses from
# src/formats/mdf.cpp; the table is put together here.
# Covered by tests/testthat/test-mdf.R.

#' Read an MDF dictionary
#'
#' Reads Toolbox dictionaries kept in the Multi-Dictionary Formatter
#' convention (`\lx` entries with `\hm`, `\ps`, `\sn`, `\ge`, `\de`, `\gn`
#' ..., `\se` subentries) into a data frame with one row per sense, of the
#' same shape as [read_lift()]'s: it joins to the morphemes of a corpus with
#' `as.data.frame(corpus, level = "mb", lexicon = )` and is a `lexicon` for
#' [check_glosses()].
#'
#' Files are read as [read_toolbox()] reads them, through the same line
#' reader: UTF-8 (a byte-order mark dropped), UTF-16 recognised by its
#' byte-order mark or its NUL bytes, gzip, bzip2 and xz files through R's
#' connections; a line that is not valid UTF-8 stops the reading with its
#' number, or with `latin1 = TRUE` has the bytes that belong to no UTF-8
#' sequence read as Latin-1 (a message names the lines). A file holding a
#' control character (any below U+0020 but the tab, and DEL) is refused with
#' its line and column. Only regular files are read: a directory, a FIFO or a
#' device is refused before it is opened.
#'
#' The lines before the first `\lx` line are the file's header (Toolbox's
#' `\_sh` line and the like), kept in the attribute `"header"`. From there
#' on every marked line is a field: its value is the text after the marker
#' without the blanks around it, and an unmarked line continues the field
#' above it (joined with one blank), as Toolbox wraps long fields; blank
#' lines separate nothing but are not kept.
#'
#' `\lx` opens an entry and `\se` a subentry, which gets rows of its own
#' (its `main_entry` names the entry it lies in). Senses open at `\sn`, at a
#' `\ge` in a sense that has one already (so that an entry written without
#' `\sn`, `\ge` `\gn` `\ge` `\gn`, has two senses), at a `\ps` that follows a
#' sense's `\ge` (a `\sn` right after it joins its sense), and at the first
#' `\ge` of an entry that has no `\sn` before it. The fields of an entry or
#' subentry before its first sense are its own and are given on the row of
#' each of its senses; a field after that belongs to the sense it follows.
#' `\dt` (the date stamp) belongs to the entry, wherever it stands, and is
#' given on the rows of its subentries too. The part of speech of a sense is
#' its own first `\ps`, else the last `\ps` before it in its entry.
#'
#' @param path Paths of MDF files.
#' @param latin1 If `TRUE`, the bytes of lines that are not valid UTF-8 that
#'   belong to no UTF-8 sequence are read as Latin-1 (with a message naming
#'   the lines) instead of stopping the reading, as in [read_toolbox()].
#' @return A data frame of class `mdf_lexicon`, one row per sense (an entry
#'   or subentry without senses gives one row with `NA` sense columns), in
#'   the file's order: `entry_id` (the file's name, a colon and the line of
#'   the `\lx` or `\se`: unique within a call), `form` (the `\lx` or `\se`
#'   value), `form_lang` (`NA`: MDF does not name the language),
#'   `morph_type` (`"prefix"` for a form ending in `-`, `"suffix"` for one
#'   beginning with `-`, `"infix"` for both, `"proclitic"` and `"enclitic"`
#'   likewise with `=`; `NA` otherwise), `homograph` (the `\hm` number, an
#'   integer), `sense_id` (the entry id, a dot and the sense's number in its
#'   entry), `gloss` (`\ge`), `pos` (`\ps`), `definition` (`\de`), `line`
#'   (of the `\lx` or `\se`), `gloss_national` (`\gn`), `gloss_regional`
#'   (`\gr`), `definition_national` (`\dn`) and `definition_regional`
#'   (`\dr`) where the files have those markers, `main_entry` (the
#'   `entry_id` of the entry a subentry lies in; `NA` for entries), `file`,
#'   then one column per other marker, named by the marker (`sn`, `va`,
#'   `cf`, `dt`, `xv`, `xe`, ...; a marker that is one of the names above
#'   gets the column `<marker>_marker`), in the order the files first use
#'   them. Values are text as in the file; `NA` where a row has no such
#'   field, `""` for a field without text. A row's entry-wide and own fields
#'   of one marker, and a field given more than once, are joined with a line
#'   break (`"\n"`), which no field can hold: `strsplit(x$xv, "\n")` gives
#'   them back one by one. Where a `\hm` is not one whole number its
#'   `homograph` is `NA` and the column `hm` keeps every `\hm` as written.
#'   The attribute `"header"` holds each file's header lines, a list named
#'   by the paths. The character columns are ordinary character vectors
#'   whose strings are made when they are first read (a dictionary of a
#'   million senses is read without making millions of strings that may
#'   never be looked at); until then they keep the file's bytes, about the
#'   file's size, while any of them is alive.
#' @seealso [read_lift()], [check_glosses()]
#' @examples
#' lex <- read_mdf(system.file("extdata", "demo-dictionary.txt", package = "corvane"))
#' lex
#' x <- read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"),
#'                   toolbox_format(types = c(mb = "force")))
#' head(as.data.frame(x, level = "mb", lexicon = lex)[, c("mb", "ge", "entry_id", "lex_gloss")])
#' @export
read_mdf <- function(path, latin1 = FALSE) {
  fn <- "read_mdf()"
  latin1 <- check_flag(latin1, "latin1", fn)
  path <- check_input_files(path, fn, "MDF dictionary")
  label <- basename(path)
  label[label %in% label[duplicated(label)]] <- path[label %in% label[duplicated(label)]]
  # ids are text to print: a byte of a file name that is not UTF-8, and a
  # control character, are shown as '?'
  label <- gsub("[[:cntrl:]]", "?", enc2utf8(iconv(label, "UTF-8", "UTF-8", sub = "?")))
  parts <- vector("list", length(path))
  for (i in seq_along(path)) {
    interrupt_point()
    parts[[i]] <- mdf_table(mdf_fields(path[i], label[i], latin1, fn), path[i], fn)
  }
  out <- if (length(parts) == 1L) parts[[1]] else bind_tables(parts)
  attr(out, "header") <- stats::setNames(lapply(parts, attr, "header"), path)
  class(out) <- c("mdf_lexicon", "data.frame")
  out
}

#' @export
print.mdf_lexicon <- function(x, ...) {
  units <- unique(x$entry_id)
  sub <- unique(x$entry_id[!is.na(x$main_entry)])
  cat(sprintf("<mdf_lexicon> %d row%s: %d entr%s, %d subentr%s\n", nrow(x), if (nrow(x) == 1L) "" else "s",
              length(units) - length(sub), if (length(units) - length(sub) == 1L) "y" else "ies", length(sub),
              if (length(sub) == 1L) "y" else "ies"))
  print(utils::head(as.data.frame(unclass(x), stringsAsFactors = FALSE), 10L), ...)
  if (nrow(x) > 10L) cat(sprintf("... %d more rows\n", nrow(x) - 10L))
  invisible(x)
}


# The fields of one file: its lines read by the line reader (as bytes kept
# outside R's heap), checked for control bytes and UTF-8 (lines read as
# Latin-1 with `latin1`), then taken apart natively.
mdf_fields <- function(path, label, latin1, fn) {
  where <- sprintf("'%s'", path)
  con <- file(path, open = "rb")
  head <- readBin(con, "raw", 4096L)
  close(con)
  plain <- !compressed(head) && is.na(utf16_kind(head))
  size <- if (plain) file.size(path) else NA_real_
  input <- if (plain) path else mdf_bytes(path, where, fn)
  n <- if (plain) size else length(input)
  if (!is.finite(n) || n >= .Machine$integer.max - 1) {
    stop_user(fn, sprintf("%s holds %.0f bytes, more than the %d a dictionary can have here", where, n,
                          .Machine$integer.max - 2L), class = "corvane_error_file")
  }
  scan <- .Call(C__read_lines_external, input, "lx", if (plain) size)
  if (!is.null(scan$binary)) {
    b <- scan$binary
    col <- control_column(if (plain) path else input, b[1], b[2])
    stop_user(fn, sprintf("%s is not text: line %d, column %d holds the byte 0x%02X (%s); a dictionary is plain text (save it as UTF-8 text)",
                          where, b[1], col, b[3], if (b[3] == 0L) "NUL" else "a control character"),
              class = "corvane_error_not_text")
  }
  bad <- scan$invalid
  src <- list(buffer = scan$buffer, starts = scan$starts, at = integer(), text = character())
  rm(input, scan)
  interrupt_point()
  if (length(bad)) {
    lines <- .Call(C__buffer_lines, src, bad)
    if (!latin1) {
      first <- first_invalid_byte(lines[1])
      stop_user(fn, sprintf("%s is not valid UTF-8 at line%s %s; the first bad byte is 0x%s, at character %d of line %d; save the file as UTF-8, or use latin1 = TRUE to read %s as Latin-1",
                            where, if (length(bad) > 1L) "s" else "", line_list(bad), first$byte, first$at, bad[1],
                            if (length(bad) > 1L) "those lines" else "that line"),
                class = "corvane_error_encoding")
    }
    fixed <- latin1_bytes(lines)
    nb <- sum(attr(fixed, "bytes"))
    src$at <- as.integer(bad)
    src$text <- as.vector(fixed)
    inform_user(fn, sprintf("read %d byte%s that %s not UTF-8 as Latin-1, on line%s %s of %s; the rest of %s is read as UTF-8",
                            nb, if (nb > 1L) "s" else "", if (nb > 1L) "are" else "is",
                            if (length(bad) > 1L) "s" else "", line_list(bad), where,
                            if (length(bad) > 1L) "those lines" else "that line"),
                class = "corvane_message_latin1")
  }
  tryCatch(.Call(C__read_mdf, src, label), error = function(e) {
    msg <- sub("^_read_mdf\\(\\): ", "", conditionMessage(e))
    if (identical(msg, conditionMessage(e))) stop(e)  # an interrupt or a time limit goes on as it is
    text <- sprintf("%s %s", where, msg)
    if (grepl("control character", msg, fixed = TRUE)) stop_user(fn, text, class = "corvane_error_not_text")
    if (grepl("UTF-8", msg, fixed = TRUE)) stop_user(fn, text, class = "corvane_error_encoding")
    stop_user(fn, text, class = "corvane_error_file")
  })
}

# The bytes of a compressed or UTF-16 file as UTF-8: read through R's
# connections a few megabytes at a time (an interrupt can stop it), UTF-16
# converted with a message saying so.
mdf_bytes <- function(path, where, fn) {
  con <- gzfile(path, open = "rb")
  on.exit(close(con))
  chunks <- list()
  repeat {
    b <- readBin(con, "raw", 2^22)
    if (!length(b)) break
    chunks[[length(chunks) + 1L]] <- b
    interrupt_point()
  }
  bytes <- unlist(chunks, use.names = FALSE)
  if (is.null(bytes)) bytes <- raw()
  utf16 <- utf16_kind(bytes)
  if (is.na(utf16)) return(bytes)
  if (endsWith(utf16, "byte-order mark")) bytes <- bytes[-(1:2)]
  # (iconv() hands back an odd number of bytes unconverted)
  out <- if (length(bytes) %% 2L == 0L) iconv(list(bytes), from = if (startsWith(utf16, "little")) "UTF-16LE" else "UTF-16BE",
                                            to = "UTF-8", toRaw = TRUE)[[1]]
  if (is.null(out)) {
    stop_user(fn, sprintf("%s looks like UTF-16 text (%s) but is not valid UTF-16; save it as UTF-8 text", where, utf16),
              class = "corvane_error_encoding")
  }
  inform_user(fn, sprintf("reading %s as UTF-16 (%s)", where, utf16), class = "corvane_message_utf16")
  out
}

# The column (in characters, from 1) of byte `pos` of line `line` of a file
# (or of bytes), as the line reader counts them (a byte-order mark before
# line 1 left out).
control_column <- function(input, line, pos) {
  bytes <- if (is.raw(input)) input else read_bytes(input)
  at <- .Call(C__line_offsets, bytes, as.integer(line), as.integer(line))
  if (line == 1L && length(bytes) >= 3L && identical(bytes[1:3], as.raw(c(0xef, 0xbb, 0xbf)))) at <- at + 3L
  before <- bytes[seq.int(at, length.out = max(0L, pos - 1L))]
  sum(bitwAnd(as.integer(before), 0xC0L) != 0x80L) + 1L
}

# Markers that fill the fixed columns, and those columns' names.
mdf_fixed <- c(ge = "gloss", de = "definition", gn = "gloss_national", gr = "gloss_regional",
               dn = "definition_national", dr = "definition_regional")
mdf_columns <- c("entry_id", "form", "form_lang", "morph_type", "homograph", "sense_id", "gloss", "pos", "definition",
                 "line", unname(mdf_fixed[-(1:2)]), "main_entry", "file")

# The table of one file from its fields laid out natively (a row per
# sense, a column per marker): the fixed columns first, then the others.
mdf_table <- function(f, path, fn) {
  markers <- f$marker
  cols <- f$columns
  R <- length(f$row_unit)
  row_unit <- f$row_unit
  used <- which(!vapply(cols, is.null, NA))
  # \hm: one whole number, else NA (and every \hm kept as written)
  hm <- match("hm", markers)
  homograph <- rep(NA_integer_, R)
  keep_hm <- FALSE
  if (!is.na(hm) && hm %in% used) {
    txt <- cols[[hm]]
    whole <- !is.na(txt) & grepl("^[0-9]{1,9}$", txt)
    homograph[whole] <- as.integer(txt[whole])
    keep_hm <- any(!is.na(txt) & !whole)
  }
  form <- f$form
  column <- function(m) {
    k <- match(m, markers)
    if (is.na(k) || !k %in% used) rep(NA_character_, R) else cols[[k]]
  }
  out <- list(entry_id = f$entry_id, form = form, form_lang = rep(NA_character_, R), morph_type = f$morph_type,
              homograph = homograph, sense_id = f$sense_id, gloss = column("ge"), pos = f$pos, definition = column("de"),
              line = f$unit_line[row_unit])
  for (m in names(mdf_fixed)[-(1:2)]) if (match(m, markers) %in% used) out[[mdf_fixed[[m]]]] <- column(m)
  out$main_entry <- f$main_entry
  out$file <- rep(path, R)
  rest <- used[!markers[used] %in% c("ps", names(mdf_fixed), if (!keep_hm) "hm")]
  rest <- rest[order(f$first[rest])]
  for (k in rest) {
    name <- markers[k]
    if (name %in% c(mdf_columns, names(out))) name <- paste0(name, "_marker")
    if (!nzchar(name)) name <- "\\"
    out[[name]] <- cols[[k]]
  }
  structure(out, names = names(out), class = "data.frame", row.names = .set_row_names(R), header = f$header)
}

# Data frames one under the other, a column that some lack filled with NA
# (in the order of the columns' first appearance).
bind_tables <- function(parts) {
  cols <- unique(unlist(lapply(parts, names), use.names = FALSE))
  n <- vapply(parts, nrow, 0L)
  out <- lapply(cols, function(cl) {
    unlist(lapply(seq_along(parts), function(i) {
      v <- parts[[i]][[cl]]
      if (is.null(v)) rep(if (cl %in% c("homograph", "line")) NA_integer_ else NA_character_, n[i]) else v
    }), use.names = FALSE)
  })
  structure(out, names = cols, class = "data.frame", row.names = .set_row_names(sum(n)))
}
