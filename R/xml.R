# What the readers of XML formats share: the files to read, one call of a
# native reader with its problems as classed errors naming file, line and
# column, and tier names usable in queries.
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
