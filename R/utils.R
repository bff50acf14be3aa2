# Corpus utilities at the R level: checked wrappers of the character
# measure, aligned printing, sequence formatting and the vector helpers.
# Shared argument checks live here too.  Covered by
# tests/testthat/test-utils.R.

# Errors and warnings of the R layer are classed conditions: every error
# inherits "corvane_error" and every warning "corvane_warning", with a more
# specific class first (one of those documented below) so that callers can
# catch them by kind.  tests/testthat/test-package.R checks that every
# call names a documented class and that each class is raised.

#' Conditions raised by corvane
#'
#' The errors and warnings of corvane's functions are classed conditions, so
#' that a script can catch them by kind with [tryCatch()] or
#' [withCallingHandlers()]. Every error inherits `"corvane_error"` and every
#' warning `"corvane_warning"`; the class that says what went wrong comes
#' first. The message names the function, and for input files the file and
#' the lines concerned.
#'
#' @section Errors:
#' \describe{
#'   \item{`corvane_error_argument`}{An argument of the wrong type, length or
#'     value (a flag that is not `TRUE` or `FALSE`, a vector of the wrong
#'     length, an unknown choice).}
#'   \item{`corvane_error_file`}{A file that cannot be found or read (a
#'     folder, a named pipe or a device given as a file: see
#'     [corvane_input]), or a file or directory that cannot be written.}
#'   \item{`corvane_error_exists`}{A writer asked to write a file that
#'     exists, without `overwrite = TRUE` (also a `corvane_error_write` and
#'     a `corvane_error_file`).}
#'   \item{`corvane_error_write`}{A file could not be written (also a
#'     `corvane_error_file`); the file it was to replace is unchanged.}
#'   \item{`corvane_error_not_text`}{An input file that is not plain text
#'     (control bytes, a compressed file).}
#'   \item{`corvane_error_regex`}{A regular expression of a query on which
#'     the regex engine gave up (also a `corvane_error_query`).}
#'   \item{`corvane_error_annotation`}{A value [set_annotation()] refuses
#'     (one that would not read back as it is), or units of records that are
#'     not aligned.}
#'   \item{`corvane_error_xml`}{An XML file (a FLEx export, a LIFT lexicon)
#'     that is not well-formed, declares a document type, nests too deep,
#'     has a start tag over the limits of [corvane_input] or is not of the
#'     format asked for; the condition's `file`, `line` and `column` say
#'     where (also a `corvane_error_file`).}
#'   \item{`corvane_error_eaf`}{An ELAN file whose tiers or annotations do
#'     not hold together: a parent tier, annotation or time slot it names
#'     is missing, parents that lead round in a cycle, an id used twice
#'     (also a `corvane_error_file`).}
#'   \item{`corvane_error_textgrid`}{A TextGrid that cannot be read: the
#'     binary or the chronological layout, a file that is not a TextGrid, a
#'     truncated file, a number or text that is not one, intervals that
#'     overlap or are out of order within a tier; the condition's `file`,
#'     `line`, `column`, `tier` and `item` say where (also a
#'     `corvane_error_file`).}
#'   \item{`corvane_error_exb`}{An EXMARaLDA basic transcription whose
#'     timeline and tiers do not hold together: an event at a timeline point
#'     the file lacks, one that ends before it starts or overlaps another of
#'     its tier, an id used twice (also a `corvane_error_file`).}
#'   \item{`corvane_error_cldf`}{A CLDF dataset that cannot be read: no
#'     ExampleTable in its metadata, a column or separator it needs, a file
#'     that is not there or not valid (also a `corvane_error_file`).}
#'   \item{`corvane_error_latex`}{Characters that pdflatex cannot set with
#'     the mappings [latex_preamble()] knows; the message lists them.}
#'   \item{`corvane_error_language`}{A language asked for that the file
#'     does not have; the message lists the file's languages.}
#'   \item{`corvane_error_encoding`}{Text that is not valid UTF-8 (read it
#'     with `latin1 = TRUE` if it is Latin-1), UTF-16 text, or a character
#'     that corvane's Unicode tables do not know.}
#'   \item{`corvane_error_format`}{A format descriptor ([toolbox_format()])
#'     that does not describe a sound set of tiers and levels, or a corpus
#'     without a format that fits its tiers.}
#'   \item{`corvane_error_import`}{The importer refused its input for a
#'     reason the checks before it did not find; the message is the
#'     importer's.}
#'   \item{`corvane_error_corpus`}{An object that is not a corpus from
#'     [read_toolbox()], or a corpus whose parts do not fit together.}
#'   \item{`corvane_error_index`}{A selection of records (with `[` or `[[`,
#'     or as the `records` of a sharing function)
#'     that names no record of the corpus.}
#'   \item{`corvane_error_records`}{Hits given to a sharing function that
#'     do not come from the corpus, or lack their columns; a corpus whose
#'     records or units differ from those of the ELAN file [write_eaf()]
#'     would write it back to.}
#'   \item{`corvane_error_level`}{A level that the corpus does not have.}
#'   \item{`corvane_error_tier`}{A tier that the corpus does not have, or
#'     one of the wrong kind for its role.}
#'   \item{`corvane_error_combine`}{Corpora that cannot be combined (other
#'     interlinear levels, too many records or tokens).}
#'   \item{`corvane_error_query`}{A query that does not parse, or one that
#'     does not fit the corpus it is run on.}
#'   \item{`corvane_error_media`}{A recording that [write_clips()] cannot
#'     cut: not found, a WAV file whose header is damaged, not a regular
#'     file, records that start after it ends (also a
#'     `corvane_error_file` where a file is at fault).}
#'   \item{`corvane_error_ffmpeg`}{A recording that only ffmpeg can cut,
#'     with ffmpeg not on the `PATH`, or ffmpeg failing on it.}
#' }
#'
#' @section Warnings:
#' \describe{
#'   \item{`corvane_warning_no_records`}{An import found no record.}
#'   \item{`corvane_warning_unknown_marker`}{Records hold markers that the
#'     format does not list; their lines were left out.}
#'   \item{`corvane_warning_unused_marker`}{Markers of the format occur in
#'     no record (perhaps a typo of a marker of the file).}
#'   \item{`corvane_warning_empty_tier`}{An interlinear tier has lines but
#'     never a token.}
#'   \item{`corvane_warning_unaligned`}{Records without aligned words were
#'     left out of glossed examples or shared data, or written with their
#'     words (ELAN) or text (FLEx, [write_flextext()]) and translations
#'     alone.}
#'   \item{`corvane_warning_outside_records`}{Lines of a file lie under a
#'     text-marker line but in no record (no record marker line before
#'     them); they are kept with the text and written back in place.}
#'   \item{`corvane_warning_repeated_tier`}{A record goes on with words
#'     after its per-record lines (a free translation): a record marker line
#'     may be missing there.}
#'   \item{`corvane_warning_tab`}{A token holds a tab, which does not
#'     separate tokens; it stays part of the token.}
#'   \item{`corvane_warning_lost_lines`}{The corpus does not hold the lines
#'     of some records, so less of them could be written (or units and tiers
#'     that lie on no level of the corpus were not written).}
#'   \item{`corvane_warning_empty_phrase`}{Phrases of a FLEx export have no
#'     words; they are kept as records without tokens.}
#'   \item{`corvane_warning_stray_element`}{Elements of an EXMARaLDA file
#'     inside an event or outside a tier; they were not read.}
#'   \item{`corvane_warning_not_read`}{Annotations of a file (FLEx items)
#'     that reach no tier of the corpus, such as items where no text,
#'     phrase, word or morph holds them; the warning counts them by type and
#'     names the first by line. `summary()` gives the counts of annotations
#'     in the file and read.}
#'   \item{`corvane_warning_repeated_item`}{A phrase, word or morph of a FLEx
#'     export holds two items of the same type and language; the second is
#'     kept on a tier of its own (`nt_2`).}
#'   \item{`corvane_warning_not_written`}{Tiers of a corpus that the format
#'     written has no place for were left out of the file.}
#'   \item{`corvane_warning_eaf_orphan`}{Annotations of an ELAN file that no
#'     annotation of the parent tier holds; they were not read (also a
#'     `corvane_warning_not_read`).}
#'   \item{`corvane_warning_eaf_tier`}{Tiers of an ELAN file that subdivide a
#'     level another tier subdivides already; they were not read (also a
#'     `corvane_warning_not_read`).}
#'   \item{`corvane_warning_not_read`}{Annotations of a file that the reader
#'     could not place in the corpus, counted by tier with the first few
#'     ids and the reason.}
#'   \item{`corvane_warning_eaf_time`}{Times of an ELAN file that are not
#'     whole milliseconds (a `TIME_VALUE`, a `TIME_ORIGIN`), or a
#'     `TIME_UNITS` other than milliseconds; those times were not read.}
#'   \item{`corvane_warning_textgrid_tier`}{Tiers of a TextGrid that fit no
#'     hierarchy of the others; kept as per-record tiers (an interval in no
#'     record as a record of its own).}
#'   \item{`corvane_warning_exb_tier`}{Tiers of an EXMARaLDA file that have
#'     no role among records, words and morphemes; kept as per-record tiers
#'     (an event in no record as a record of its own).}
#'   \item{`corvane_warning_exb_morphemes`}{Words of an EXMARaLDA file whose
#'     morpheme and gloss tiers split into different numbers of pieces; the
#'     pieces without a morpheme were kept on its last one.}
#'   \item{`corvane_warning_cldf_morphemes`}{Words of a CLDF dataset whose
#'     morphemes and gloss parts differ in number; each is kept as one
#'     morpheme with the whole gloss.}
#'   \item{`corvane_warning_cldf_glosses`}{Rows of a CLDF dataset whose word
#'     and gloss lists differ in length; words without a gloss have NA.}
#'   \item{`corvane_warning_words_only`}{Records that have words but no
#'     morphemes were written to CLDF with their words as the analysis and
#'     empty glosses.}
#'   \item{`corvane_warning_lexicon`}{Morphemes match several senses of a
#'     lexicon and none of them by their gloss (the first sense was taken),
#'     or match no entry.}
#'   \item{`corvane_warning_not_read`}{Values of a file that the reader could
#'     not place (list items of a CLDF dataset past the words they go with,
#'     a LIFT homograph number that is not a number), counted by kind with
#'     the first of each.}
#'   \item{`corvane_warning_not_written`}{What a writer could not write so
#'     that it reads back the same was left out or written otherwise, and
#'     counted: words of [write_cldf()] whose morphemes CLDF lists cannot
#'     hold, tiers on levels it has no place for; in [write_toolbox()] words
#'     of nothing but blanks, blanks at the ends of values, line breaks in
#'     titles.}
#'   \item{`corvane_warning_no_times`}{Records without a start or an end
#'     were left out of the clips [write_clips()] cut; record times that a
#'     new ELAN file could not keep in the corpus's order were left out of
#'     it ([write_eaf()]).}
#'   \item{`corvane_warning_media_clipped`}{Clips were cut short by the end
#'     of their recording.}
#' }
#'
#' @section Messages:
#' Messages that say how a file was read inherit `"corvane_message"`:
#' \describe{
#'   \item{`corvane_message_latin1`}{Bytes that are not UTF-8 were read as
#'     Latin-1 (`latin1 = TRUE`).}
#'   \item{`corvane_message_utf16`}{A file was read as UTF-16.}
#'   \item{`corvane_message_set`}{[set_annotation()] set the tokens of a
#'     finer level under the units given; the message counts them.}
#'   \item{`corvane_message_blanks`}{[write_toolbox()] wrote tokens that
#'     hold blanks with another character in their place (`blanks =`).}
#'   \item{`corvane_message_whitespace`}{[read_flextext()] read values
#'     holding tabs or line breaks as blanks, or left punctuation of white
#'     space alone out of the words; the message counts them.}
#'   \item{`corvane_message_ranges`}{A LIFT lexicon points to range files
#'     that are not present.}
#'   \item{`corvane_message_line_breaks`}{Values of a LIFT lexicon held line
#'     breaks or tabs, which were read as one blank each run.}
#' }
#'
#' @examples
#' fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ft"))
#' tryCatch(read_toolbox("no-such-file.txt", fmt),
#'          corvane_error_file = function(e) "no such file",
#'          corvane_error = function(e) "another problem")
#' # warnings of one kind kept quiet, the others shown
#' x <- withCallingHandlers(
#'   read_toolbox(c("\\ref 1", "\\tx ama", "\\nt a note"), fmt),
#'   corvane_warning_unknown_marker = function(w) invokeRestart("muffleWarning"))
#' @name corvane_conditions
NULL

stop_user <- function(fn, ..., class = NULL) {
  stop(errorCondition(paste0(fn, ": ", ...), class = c(class, "corvane_error"), call = NULL))
}

warn_user <- function(fn, ..., class = NULL) {
  warning(warningCondition(paste0(fn, ": ", ...), class = c(class, "corvane_warning"), call = NULL))
}

# Files written so that a failure never destroys what was there: each file
# is written to a temporary file beside the file it is to replace, every
# write and the close checked (a warning on closing, such as a full disk, is
# a failure) and the size compared; only when every file of the set is
# complete are they renamed over their targets.  On any failure the targets
# are untouched, the temporary files removed, and a classed error names the
# file and the reason (a full disk said as such).  `contents`: a list of raw
# vectors (or write_raw_file()'s lists of parts), one per path.  Existing
# files are replaced only with `overwrite` (refuse_existing()).
#
# A file keeps what it is: a path that is a symbolic link is written through
# to the file it points to (the link stays); the new file gets the old one's
# mode and, where the process may, its owner and group.  A path that names
# a directory, a FIFO, a device or a socket is refused.  A file with several
# hard links becomes a file of its own under the path written; its other
# names keep the old content (renaming cannot replace the content of a
# file that other names share).
#
# With `folder` (the folder all the paths lie in, a set of files that
# belongs together such as a CLDF dataset), the set is written into a
# temporary folder beside it and swapped in for the folder in one rename,
# where the folder is the set's own: it does not exist, or holds nothing
# but files of the set (no links), and is neither the working directory
# (nor above it) nor R's temporary folder.  Where the system can swap two
# folders in one step (Linux 3.15 and later on most file systems, macOS),
# a reader then finds either the old set or the new one, never a mix, as
# long as it reads the files through one opening of the folder; elsewhere,
# and for a folder that holds other files, the files are renamed one after
# the other (each whole, old or new, the set mixed for that moment).
write_files <- function(contents, paths, fn, overwrite = FALSE, folder = NULL) {
  targets <- vapply(paths, write_target, "", fn = fn, USE.NAMES = FALSE)
  if (!overwrite) refuse_existing(paths, fn)
  if (!is.null(folder) && write_folder(contents, paths, targets, folder, fn)) return(invisible(paths))
  temps <- character()
  on.exit(unlink(temps[file.exists(temps)]), add = TRUE)
  for (i in seq_along(paths)) {
    temp <- tempfile(paste0(".", basename(targets[i]), "-"), tmpdir = dirname(targets[i]))
    temps <- c(temps, temp)
    write_one(contents[[i]], temp, targets[i], paths[i], fn)
  }
  for (i in seq_along(paths)) {
    if (!file.rename(temps[i], targets[i])) {
      stop_user(fn, sprintf("cannot write the file '%s': it could not be replaced%s", paths[i],
                            if (i > 1L) sprintf(" (%s written before it)", quote_list(paths[seq_len(i - 1L)])) else
                              "; the file is unchanged"),
                class = c("corvane_error_write", "corvane_error_file"))
    }
  }
  invisible(paths)
}

# Writes one file to `temp` (beside its target) and gives it the target's
# mode and owner, or stops with why it cannot be written.
write_one <- function(bytes, temp, target, path, fn) {
  why <- write_raw_file(bytes, temp)
  if (!is.null(why)) {
    why <- write_failure(why, temp, content_size(bytes))
    stop_user(fn, sprintf("cannot write the file '%s': %s; the file is unchanged", path, why),
              class = c("corvane_error_write", "corvane_error_file"))
  }
  if (file.exists(target)) .Call(C__copy_file_owner, target, temp)
  invisible()
}

# The file a path writes to: itself, or where its symbolic links lead;
# refused when it is a directory or a special file, or lies in a folder
# that does not exist.
write_target <- function(path, fn) {
  if (is.na(path) || !nzchar(path)) {
    stop_user(fn, "cannot write a file without a name: give a path", class = c("corvane_error_write", "corvane_error_file"))
  }
  p <- path
  for (hop in seq_len(41L)) {
    facts <- .Call(C__file_facts, p)
    if (!identical(facts$kind, "symbolic link")) break
    if (hop == 41L) {
      stop_user(fn, sprintf("cannot write the file '%s': its symbolic links lead round in a loop", path),
                class = c("corvane_error_write", "corvane_error_file"))
    }
    to <- Sys.readlink(p)
    p <- if (grepl("^(/|[A-Za-z]:)", to)) to else file.path(dirname(p), to)
  }
  kind <- facts$kind
  if (identical(kind, "directory")) {
    stop_user(fn, sprintf("cannot write the file '%s': it is a directory", path), class = c("corvane_error_write", "corvane_error_file"))
  }
  if (!kind %in% c("regular", "missing")) {
    what <- switch(kind, FIFO = "a FIFO (named pipe)", socket = "a socket", `character device` = "a character device",
                   `block device` = "a block device", "a special file")
    stop_user(fn, sprintf("cannot write the file '%s': it is %s, not a regular file; give the path of a regular file", path, what),
              class = c("corvane_error_write", "corvane_error_file"))
  }
  if (!dir.exists(dirname(p))) {
    stop_user(fn, sprintf("cannot write the file '%s': its directory does not exist", path), class = c("corvane_error_write", "corvane_error_file"))
  }
  p
}

# The size of what write_raw_file() writes.
content_size <- function(bytes) {
  if (!is.list(bytes)) return(length(bytes))
  sum(vapply(bytes, function(p) if (is.raw(p)) length(p) else p[2] - p[1] + 1, 0))
}

# A failed write said in the user's terms: R's connections say only
# "problem writing to connection"; a disk that is full, or a file size limit
# of the process, is named as such.
write_failure <- function(why, temp, size) {
  dir <- dirname(temp)
  written <- file.size(temp)
  if (is.na(written)) written <- 0
  left <- size - written
  facts <- tryCatch(.Call(C__file_facts, dir), error = function(e) NULL)
  if (!is.null(facts) && !is.na(facts$free) && left > 0 && facts$free < left) {
    return(sprintf("the disk is full (the file system of '%s' has %s left; the file needs %s more)", dir,
                   byte_size(facts$free), byte_size(left)))
  }
  if (!is.null(facts) && is.finite(facts$file_size_limit) && size > facts$file_size_limit) {
    return(sprintf("the file (%s) is larger than this process may write (a file size limit of %s)", byte_size(size),
                   byte_size(facts$file_size_limit)))
  }
  if (grepl("^problem writing to connection", why)) {
    return("the system refused to write it (a disk quota, or a failing disk, can do that)")
  }
  why
}

byte_size <- function(n) {
  if (n < 1024) return(sprintf("%.0f bytes", n))
  units <- c("KB", "MB", "GB", "TB")
  k <- min(length(units), floor(log(n, 1024)))
  sprintf("%.1f %s", n / 1024^k, units[k])
}

# The set of files `paths` (targets `targets`) written into a new folder
# beside `folder` and swapped in for it (write_files()); FALSE where the
# folder is not the set's own (nothing is written then).
write_folder <- function(contents, paths, targets, folder, fn) {
  if (length(paths) < 1L || !identical(unique(normalizePath(dirname(paths), mustWork = FALSE)),
                                       normalizePath(folder, mustWork = FALSE))) return(FALSE)
  real <- write_target_folder(folder)
  if (is.null(real)) return(FALSE)
  there <- dir.exists(real)
  names <- basename(paths)
  if (there) {
    entries <- list.files(real, all.files = TRUE, no.. = TRUE)
    if (!all(entries %in% names)) return(FALSE)
    # files of the set that are links are written through (one by one)
    if (!identical(normalizePath(targets, mustWork = FALSE), normalizePath(file.path(real, names), mustWork = FALSE))) return(FALSE)
  }
  if (!dir.exists(dirname(real))) return(FALSE)
  temp <- tempfile(paste0(".", basename(real), "-"), tmpdir = dirname(real))
  if (!dir.create(temp, showWarnings = FALSE)) return(FALSE)
  on.exit(unlink(temp, recursive = TRUE), add = TRUE)
  for (i in seq_along(paths)) write_one(contents[[i]], file.path(temp, names[i]), file.path(real, names[i]), paths[i], fn)
  if (!there) {
    if (file.rename(temp, real)) return(TRUE)
    if (!dir.exists(real)) {
      stop_user(fn, sprintf("cannot write the folder '%s': it could not be made", folder), class = c("corvane_error_write", "corvane_error_file"))
    }
  } else {
    .Call(C__copy_file_owner, real, temp)
    if (is.null(.Call(C__exchange_paths, temp, real))) {
      # the old folder is now `temp`: what appeared in it meanwhile is kept
      for (e in setdiff(list.files(temp, all.files = TRUE, no.. = TRUE), names)) {
        if (!file.exists(file.path(real, e))) file.rename(file.path(temp, e), file.path(real, e))
      }
      return(TRUE)
    }
  }
  # no swap: the files renamed one after the other
  for (i in seq_along(paths)) {
    if (!file.rename(file.path(temp, names[i]), file.path(real, names[i]))) {
      stop_user(fn, sprintf("cannot write the file '%s': it could not be replaced%s", paths[i],
                            if (i > 1L) sprintf(" (%s written before it)", quote_list(paths[seq_len(i - 1L)])) else
                              "; the file is unchanged"),
                class = c("corvane_error_write", "corvane_error_file"))
    }
  }
  TRUE
}

# The folder a set is swapped into: where its symbolic links lead; NULL
# where it must not be swapped (the working directory or a folder above
# it, R's temporary folder, a folder that is not one).
write_target_folder <- function(folder) {
  p <- folder
  for (hop in seq_len(40L)) {
    to <- Sys.readlink(p)
    if (is.na(to) || !nzchar(to)) break
    p <- if (grepl("^(/|[A-Za-z]:)", to)) to else file.path(dirname(p), to)
  }
  if (file.exists(p) && !dir.exists(p)) return(NULL)
  real <- normalizePath(p, mustWork = FALSE)
  # a folder `a` lies in (or is) folder `b`
  inside <- function(a, b) startsWith(paste0(normalizePath(a, mustWork = FALSE), "/"), paste0(b, "/"))
  if (inside(getwd(), real) || inside(tempdir(), real)) return(NULL)
  real
}

# The one refusal of every writer to replace what is there: the files of
# `paths` that exist, named in a classed error that says how to replace them.
refuse_existing <- function(paths, fn) {
  there <- paths[file.exists(paths)]
  if (!length(there)) return(invisible())
  shown <- quote_list(utils::head(there, 5L))
  if (length(there) > 5L) shown <- sprintf("%s and %d more", shown, length(there) - 5L)
  stop_user(fn, sprintf("%s already exist%s: give overwrite = TRUE to replace %s", shown, if (length(there) == 1L) "s" else "",
                        if (length(there) == 1L) "it" else "them"),
            class = c("corvane_error_exists", "corvane_error_write", "corvane_error_file"))
}

# Writes `bytes` to the new file `path`; NULL when every byte is there,
# otherwise why not.  `bytes` is a raw vector, or a list of parts written
# one after the other: raw vectors, and ranges c(from, to) of the raw
# vector in its attribute "source" (copied a few megabytes at a time, so
# that writing a file back costs no second copy of it).
write_raw_file <- function(bytes, path) {
  # natively, in one call: small parts gathered, ranges copied from the
  # source as they are written, an interrupt looked for every few megabytes
  got <- .Call(C__write_parts, path, bytes, if (is.list(bytes)) attr(bytes, "source"))
  if (is.character(got)) return(got)
  there <- file.size(path)
  if (is.na(there) || there != got) {
    return(sprintf("only %s of %.0f bytes reached the disk", if (is.na(there)) "none" else format(there), got))
  }
  NULL
}

inform_user <- function(fn, ..., class = NULL) {
  message(structure(class = c(class, "corvane_message", "message", "condition"),
                    list(message = paste0(fn, ": ", ..., "\n"), call = NULL)))
}

check_flag <- function(x, what, fn) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop_user(fn, sprintf("'%s' must be TRUE or FALSE", what), class = "corvane_error_argument")
  }
  x
}

# Whole numbers as an integer vector, or an error naming the argument.
check_integer <- function(x, what, fn, na_ok = TRUE) {
  if (is.integer(x) && !is.object(x)) {
    if (!na_ok && anyNA(x)) stop_user(fn, sprintf("'%s' must not hold NA", what), class = "corvane_error_argument")
    return(x)
  }
  if (is.logical(x) && all(is.na(x))) x <- as.integer(x)
  if (!is.numeric(x)) stop_user(fn, sprintf("'%s' must be an integer vector, not %s", what, class(x)[1]), class = "corvane_error_argument")
  # what the interface cannot hold is refused before any vector as long as
  # `x` is made (1:3e9 is a compact sequence of 24 GB once written out)
  if (length(x) > .Machine$integer.max) {
    stop_user(fn, sprintf("'%s' has %.0f elements, more than the %d an integer vector of the interface holds", what,
                          as.numeric(length(x)), .Machine$integer.max), class = "corvane_error_argument")
  }
  ok <- is.na(x) | (abs(x) <= .Machine$integer.max & x == round(x))
  if (!all(ok)) stop_user(fn, sprintf("'%s' must hold whole numbers within the integer range; element %d is %s",
                                      what, which(!ok)[1], format(x[which(!ok)[1]])), class = "corvane_error_argument")
  if (!na_ok && anyNA(x)) stop_user(fn, sprintf("'%s' must not hold NA", what), class = "corvane_error_argument")
  as.integer(x)
}

check_string <- function(x, what, fn) {
  if (!is.character(x) || length(x) != 1L || is.na(x)) stop_user(fn, sprintf("'%s' must be a single string", what), class = "corvane_error_argument")
  x
}

# One of `choices`; the whole `choices` vector (an argument's default)
# stands for its first element.
# One of `choices` (the default, a vector of them, means the first); an
# error names the choices.  The one choice checker of the package.
check_choice <- function(x, choices, what, fn) {
  if (identical(x, choices)) return(choices[1])
  if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% choices) {
    stop_user(fn, sprintf("'%s' must be one of %s", what, quote_list(choices)), class = "corvane_error_argument")
  }
  x
}

# An argument's name quoted ('x'); a description ("the second corpus") as
# it stands.
arg_label <- function(what) if (grepl("^[A-Za-z.][A-Za-z0-9._]*$", what)) sprintf("'%s'", what) else what

# Strings as UTF-8 bytes for the library: Latin-1 strings (and native ones
# outside a UTF-8 locale) are converted; the bytes of any other string are
# kept as they are, so that invalid bytes reach the checks that report them
# instead of being rewritten (enc2utf8() would escape them as "<e9>").
# Valid UTF-8 texts are marked as such.
as_utf8 <- function(x) {
  if (!is.character(x) || !length(x)) return(x)
  enc <- Encoding(x)
  conv <- enc == "latin1"
  if (!l10n_info()[["UTF-8"]]) conv <- conv | enc == "unknown"
  # iconv() takes one encoding to convert from: Latin-1 texts, then those
  # of the native encoding
  for (from in c("latin1", "")) {
    at <- which(conv & (enc == "latin1") == (from == "latin1"))
    if (!length(at)) next
    to <- iconv(x[at], from = from, to = "UTF-8")
    keep <- is.na(to) & !is.na(x[at])
    to[keep] <- x[at][keep]
    x[at] <- to
  }
  # one mark for equal texts, so that names compare as the same strings
  mark <- Encoding(x) == "unknown" & validUTF8(x)
  if (any(mark)) Encoding(x)[mark] <- "UTF-8"
  x
}

# Runs the native call `expr` on behalf of the user's function `fn`. The
# library's own errors speak of its entry point ("_format_seq(): ...") and
# of its arguments by position or by internal names; they are restated under
# `fn`, with each quoted internal name in `args` (c(internal = "user's"))
# replaced by the user's own. Errors of the character measure are restated
# with the element and byte position of the offending string in `strings`
# (the character vector, or list of them, that was measured), described as
# `what`. The restated error has class `class` (by default an argument
# outside the library's contract). Interrupts are no errors and pass
# untouched.
call_native <- function(fn, expr, args = NULL, strings = NULL, what = "x", class = "corvane_error_argument") {
  tryCatch(expr, error = function(e) {
    if (inherits(e, "corvane_error")) stop(e)
    msg <- sub("\n$", "", conditionMessage(e), useBytes = TRUE)
    if (!is.null(strings)) {
      where <- measure_failure(msg, strings, what)
      if (!is.null(where)) stop_user(fn, where, class = "corvane_error_encoding")
    }
    msg <- sub("^[_A-Za-z][_A-Za-z0-9]*\\(\\): ", "", msg, useBytes = TRUE)
    for (a in names(args)) msg <- gsub(sprintf("'%s'", a), args[[a]], msg, fixed = TRUE, useBytes = TRUE)
    stop_user(fn, msg, class = class)
  })
}

# Where a string failed the character measure, from the measure's message:
# "'x' element 2 is not valid UTF-8 at byte 3 ..." (NULL for other errors).
measure_failure <- function(msg, strings, what) {
  flat <- if (is.list(strings)) unlist(lapply(strings, as.character), use.names = FALSE) else strings
  label <- function(i) {
    if (!is.list(strings)) return(sprintf("'%s' element %d", what, i))
    sprintf("line %d of '%s', entry %d,", rep(seq_along(strings), lengths(strings))[i], what,
            sequence(lengths(strings))[i])
  }
  bad <- regmatches(msg, regexec("^utf8proc raised an error while scanning the string (.*) \\(error code (-?[0-9]+)\\)$", msg, useBytes = TRUE))[[1]]
  if (length(bad) == 3L) {
    tail <- charToRaw(bad[2])
    # the message holds the bytes from the failing one to the end
    for (i in c(which(!validUTF8(flat)), seq_along(flat))) {
      s <- flat[i]
      if (is.na(s)) next
      b <- charToRaw(s)
      if (length(b) >= length(tail) && identical(b[length(b) - length(tail) + seq_along(tail)], tail)) {
        at <- length(b) - length(tail) + 1L
        return(sprintf("%s is not valid UTF-8 at byte %d (0x%02x); convert it with iconv() or mark its encoding with Encoding()",
                       label(i), at, as.integer(b[at])))
      }
    }
    return(NULL)
  }
  unknown <- regmatches(msg, regexec("^utf8proc: unknown character code ([0-9A-F]+)$", msg))[[1]]
  if (length(unknown) == 2L) {
    ch <- intToUtf8(strtoi(unknown[2], 16L))
    i <- which(grepl(ch, flat, fixed = TRUE))[1]
    if (is.na(i)) return(NULL)
    at <- regexpr(ch, flat[i], fixed = TRUE, useBytes = TRUE)
    return(sprintf("%s holds the character U+%04X at byte %d, which this Unicode version does not know",
                   label(i), strtoi(unknown[2], 16L), at))
  }
  NULL
}

quote_list <- function(x) paste0("'", x, "'", collapse = ", ")

# "3", "3 and 7", "3, 7, 9, 12, 15 and 4 more".
line_list <- function(at, show = 5L) {
  if (length(at) > show) return(sprintf("%s and %d more", paste(at[seq_len(show)], collapse = ", "), length(at) - show))
  if (length(at) <= 1L) return(paste(at))
  sprintf("%s and %s", paste(at[-length(at)], collapse = ", "), at[length(at)])
}

#' Display length of strings
#'
#' Measures strings the way the importer and [write_aligned_strings()] do:
#' in code points or in bytes, with combining marks (accents written as a
#' separate code point) counted or skipped.
#'
#' Which code points are combining marks (general categories Mn, Mc and Me)
#' and which are known at all is what utf8proc's tables say: Unicode 15.0
#' with utf8proc 2.8.0, the release bundled with corvane and the one Debian
#' 12 ships; a package built against another system utf8proc measures by
#' that release's Unicode version.
#'
#' @param x A character vector.
#' @param skip_invisibles If `TRUE`, combining marks count nothing.
#' @param use_bytes If `TRUE`, count UTF-8 bytes instead of code points.
#' @return An integer vector as long as `x`, with its names.
#' @examples
#' char_len(c("kitap", "e\u0301te\u0301", "\u00e9t\u00e9"))
#' char_len("e\u0301te\u0301", skip_invisibles = FALSE, use_bytes = TRUE)
#' @export
char_len <- function(x, skip_invisibles = TRUE, use_bytes = FALSE) {
  fn <- "char_len()"
  if (!is.character(x)) stop_user(fn, sprintf("'x' must be a character vector, not %s", class(x)[1]), class = "corvane_error_argument")
  check_flag(skip_invisibles, "skip_invisibles", fn)
  check_flag(use_bytes, "use_bytes", fn)
  # In a UTF-8 session the entry point reads the strings' marks itself
  # (Latin-1 strings as Latin-1) in its one pass; elsewhere the strings are
  # converted first.  The converted strings locate an error.
  out <- if (l10n_info()[["UTF-8"]]) {
    call_native(fn, .Call(C__char_len_marked, x, skip_invisibles, use_bytes), strings = as_utf8(x))
  } else {
    x8 <- as_utf8(x)
    call_native(fn, .Call(C_char_len, x8, skip_invisibles, use_bytes), strings = x8)
  }
  names(out) <- names(x)
  out
}

#' Lay out interlinear lines in aligned columns
#'
#' Takes several lines, each a vector of entries by position, and returns one
#' string per line in which the entries of each position start in the same
#' column. An empty string means the line has no entry at that position and
#' takes no part in aligning it.
#'
#' @param lines A list of character vectors; the first gives the number of
#'   positions, the others must be at least as long.
#' @inheritParams char_len
#' @return A character vector, one aligned string per line, with the list's
#'   names.
#' @examples
#' cat(write_aligned_strings(list(tx = c("\\tx", "ama", "dolo-ni"),
#'                                ge = c("\\ge", "mother", "sleep-PST"))), sep = "\n")
#' @export
write_aligned_strings <- function(lines, skip_invisibles = TRUE, use_bytes = FALSE) {
  fn <- "write_aligned_strings()"
  if (!is.list(lines) || length(lines) == 0L) stop_user(fn, "'lines' must be a non-empty list of character vectors", class = "corvane_error_argument")
  bad <- which(!vapply(lines, is.character, NA))
  if (length(bad)) stop_user(fn, sprintf("line %d of 'lines' must be a character vector, not %s", bad[1], class(lines[[bad[1]]])[1]), class = "corvane_error_argument")
  n <- length(lines[[1]])
  short <- which(lengths(lines) < n)
  if (length(short)) {
    stop_user(fn, sprintf("line %d of 'lines' has %d entries, fewer than the %d of the first line",
                          short[1], length(lines[[short[1]]]), n), class = "corvane_error_argument")
  }
  check_flag(skip_invisibles, "skip_invisibles", fn)
  check_flag(use_bytes, "use_bytes", fn)
  # as in char_len(): Latin-1 entries read as such by the entry point in a
  # UTF-8 session (and the lines it makes marked UTF-8), converted first elsewhere
  if (l10n_info()[["UTF-8"]]) {
    out <- call_native(fn, .Call(C__write_aligned_strings_marked, unname(lines), skip_invisibles, use_bytes),
                       strings = lapply(unname(lines), as_utf8), what = "lines")
  } else {
    lines8 <- lapply(unname(lines), as_utf8)
    out <- call_native(fn, .Call(C_write_aligned_strings, lines8, skip_invisibles, use_bytes),
                       strings = lines8, what = "lines")
    Encoding(out) <- "UTF-8"
  }
  names(out) <- names(lines)
  out
}

#' Compact text for a sequence of numbers
#'
#' Writes runs of consecutive ascending values as ranges (`1-3, 5, 7-8`);
#' when the text would be longer than `max_length` bytes, it gives only the
#' number of elements.
#'
#' @param x Integer values, in the order given.
#' @param max_length The longest text wanted, in bytes; a negative value
#'   never shortens.
#' @return A single string.
#' @examples
#' format_seq(c(1, 2, 3, 5, 7, 8))
#' format_seq(1:500, max_length = 20)
#' @export
format_seq <- function(x, max_length = 60L) {
  fn <- "format_seq()"
  x <- check_integer(x, "x", fn)
  max_length <- check_integer(max_length, "max_length", fn, na_ok = FALSE)
  if (length(max_length) != 1L) stop_user(fn, "'max_length' must be a single number", class = "corvane_error_argument")
  call_native(fn, .Call(C__format_seq, x, max_length))
}

#' Group values by sorted keys
#'
#' For each wanted key, the values at the positions whose key equals it, with
#' `NA`s dropped and consecutive repeats collapsed.
#'
#' @param values Integer values, one per key.
#' @param keys Integer keys in ascending order, as many as `values`.
#' @param wanted The keys to collect, in ascending order.
#' @return A list as long as `wanted` of integer vectors; a wanted key
#'   that no position has gets `integer(0)`.
#' @examples
#' fastsplit(c(10, 10, 11, 12, 12), keys = c(1, 1, 1, 2, 2), wanted = 1:2)
#' @export
fastsplit <- function(values, keys, wanted) {
  fn <- "fastsplit()"
  values <- check_integer(values, "values", fn)
  keys <- check_integer(keys, "keys", fn)
  wanted <- check_integer(wanted, "wanted", fn, na_ok = FALSE)
  if (length(values) != length(keys)) {
    stop_user(fn, sprintf("'values' (%d) and 'keys' (%d) must be equally long", length(values), length(keys)), class = "corvane_error_argument")
  }
  if (is.unsorted(wanted)) stop_user(fn, "'wanted' must be in ascending order", class = "corvane_error_argument")
  # The order of the keys is checked by the entry point, in the pass that
  # groups them (it reads compact keys by blocks).  A wanted key above the
  # largest key meets the end of the keys there: an empty group, and the
  # search ends.
  out <- call_native(fn, .Call(C__fastsplit, values, keys, wanted))
  # past the last key the entry point stops with NULL groups: empty ones
  out[vapply(out, is.null, NA)] <- list(integer())
  out
}

#' Collapse repeated values
#'
#' The values in order, with `NA`s dropped and a value equal to the last one
#' kept dropped: `5, NA, 5, 6, 6, 5` gives `5, 6, 5`.
#'
#' @param x Integer values.
#' @param verbose If `TRUE`, print how many values were kept.
#' @return An integer vector.
#' @examples
#' fast_unique(c(1, 1, 2, 2, 1))
#' @export
fast_unique <- function(x, verbose = FALSE) {
  fn <- "fast_unique()"
  x <- check_integer(x, "x", fn)
  check_flag(verbose, "verbose", fn)
  if (verbose) return(call_native(fn, .Call(C__fast_unique, x)))
  # what the entry point keeps, without its count on the console
  x <- x[!is.na(x)]
  x[c(length(x) > 0L, x[-1L] != x[-length(x)])]
}

# Lets the user stop a call between long vector steps of R code (R itself
# looks only every so many evaluations).
interrupt_point <- function() invisible(.Call(C__check_interrupt))

# ---- the files readers read ---------------------------------------------------

# Files to read, as given: every path must name a regular file (or a link
# to one).  A folder, a named pipe (FIFO), a device or a socket is refused
# before anything opens it: R's connections would block on a pipe until
# someone writes to it, and read /dev/zero without end.  The one check of
# every reader's paths (read_toolbox(), the XML readers and the readers
# after them); `what` names the format ("ELAN"), `missing_hint` is added to
# the message for files that are not there.
check_input_files <- function(path, fn, what, missing_hint = "") {
  if (!is.character(path) || !length(path)) {
    stop_user(fn, sprintf("'path' must be the paths of %s files", what), class = "corvane_error_argument")
  }
  kind <- file_kinds(path)
  missing <- path[kind == "missing"]
  if (length(missing)) {
    shown <- quote_list(missing[seq_len(min(5L, length(missing)))])
    if (length(missing) > 5L) shown <- sprintf("%s and %d more", shown, length(missing) - 5L)
    stop_user(fn, sprintf("cannot find the %s file%s %s%s", what, if (length(missing) > 1L) "s" else "", shown, missing_hint),
              class = "corvane_error_file")
  }
  other <- which(kind != "file")
  if (length(other)) {
    p <- path[other[1]]
    k <- kind[other[1]]
    more <- if (length(other) > 1L) sprintf(" (and %d more of the paths are not regular files)", length(other) - 1L) else ""
    if (k == "directory") {
      stop_user(fn, sprintf("'%s' is a folder, not a file: give the paths of the %s files in it (list.files('%s', full.names = TRUE))%s",
                            p, what, p, more), class = "corvane_error_file")
    }
    words <- c(fifo = "a named pipe (FIFO)", device = "a device", socket = "a socket")[[k]]
    stop_user(fn, sprintf("'%s' is %s, not a regular file: only regular files are read (a pipe or a device may never end); copy what it holds into a file and read that%s",
                          p, words, more), class = "corvane_error_file")
  }
  path
}

# What each path is: "file" (a regular file, or a link to one), "missing",
# "directory", "fifo", "device" (or anything else) or "socket"; nothing is
# opened.  NA is "missing".
file_kinds <- function(path) {
  code <- .Call(C__file_kind, as.character(path))
  out <- c("missing", "file", "directory", "device", "fifo", "socket")[code + 1L]
  out[is.na(out)] <- "missing"
  out
}

# The bytes of one regular file (at most `limit` of them), read natively in
# chunks with an interrupt check between them; what keeps it from being
# read (not a regular file, no permission) as a classed error of `fn`.
read_file_bytes <- function(path, fn, limit = NULL) {
  tryCatch(.Call(C__read_file, path, limit), error = function(e) {
    msg <- conditionMessage(e)
    # a time limit or an allocation that failed goes on as R raised it
    if (!startsWith(msg, "_read_file(): ")) stop(e)
    stop_user(fn, sub("^_read_file\\(\\): ", "", msg), class = "corvane_error_file")
  })
}
