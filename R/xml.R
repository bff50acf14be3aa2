# What the readers of XML formats share: one call of a native reader with
# its problems as classed errors naming file, line and column, and tier
# names usable in queries.  (The files every reader reads are checked by
# check_input_files() in utils.R.)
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
