# What the readers of XML formats share: the files to read, one call of a
# native reader with its problems as classed errors naming file, line and
# column, and tier names usable in queries.
# Covered by tests/testthat/test-xml.R.

# A name usable after $ in a query: letters, digits and "_".
query_identifier <- function(x) {
  x <- gsub("[^A-Za-z0-9_]", "_", x)
  ifelse(grepl("^[A-Za-z]", x), x, paste0("x", x))
}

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
    words <- c(fifo = "a named pipe (FIFO)", device = "a device", socket = "a socket")[k]
    if (is.na(words)) words <- "not a regular file"
    stop_user(fn, sprintf("'%s' is %s, not a regular file: only regular files are read (a pipe or a device may never end); copy what it holds into a file and read that%s",
                          p, words, more), class = "corvane_error_file")
  }
  path
}

# What each path is: "file" (a regular file, or a link to one), "missing",
# "directory", "fifo", "device", "socket" or "other"; nothing is opened.
file_kinds <- function(path) .Call(C__file_kinds, as.character(path))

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
