# Explaining failed records from the importer's own reasons: the importer
# notes, for the last try of each failed record, the first problem it found
# and the tokens it concerns, placed in the file (src/import/reasons.cpp);
# failure_reasons() asks it for them on the failed records' lines, and
# reason_sentences() words them: "line L, column C: \\tx 'kelo' (columns 3-6)
# ...".  tests/testthat/test-explain.R and test-import-reasons.R hold the
# sentences to the same steps worked out in R (helper-explain.R) on
# generated records and the real files.


# The problems of a corpus's failed records, worked out once per corpus
# object and kept (under a weak reference, as the search tables are).
kept_problems <- function(corpus, status, skip, bytes, line, message) {
  p <- kept_corpus(corpus, "problems")
  if (!is.null(p)) return(p)
  p <- log_problems(corpus, status, skip, bytes, line, message)
  keep_corpus(corpus, p, "problems", corpora_kept)
  p
}

# The importer's reasons for the failed records `todo` of a corpus: its
# buffer entry run once more on their lines as kept (the record table's
# `source`), all
# records in one call, measured the way the log says they failed (the last
# pair; strict, since a gap is found only after every other step passed).
# A data frame with one row per record of `todo` (code 0 where the
# importer could not say where), lines numbered in the file from `first`
# (each record's first line).
failure_reasons <- function(src, todo, first, fmt) {
  lines <- enc2utf8(unlist(lapply(src[todo], as.character), use.names = FALSE))
  size <- lengths(src[todo])
  res <- tryCatch(.Call(C__read_toolbox_buffer, lines, unclass(fmt)[1:5], TRUE, TRUE,
                        import_mode[["join"]] + import_mode[["reasons"]], FALSE),
                  error = function(e) NULL)
  why <- if (is.list(res) && length(res) >= 6L) as.data.frame(res[[6]], stringsAsFactors = FALSE)
  if (is.null(why) || nrow(why) != length(todo) || !identical(why$record, seq_along(todo))) {
    return(data.frame(record = seq_along(todo), code = rep(0L, length(todo))))
  }
  # lines of the call's input to lines of the file
  shift <- first - 1L - cumsum(c(0L, size[-length(size)]))
  for (k in c("line", "a_line", "b_line")) why[[k]] <- why[[k]] + shift
  why
}

# Sentences of the reasons (as failure_reasons() gives them), worded the way
# helper-explain.R's reference explains them step by step: "line L, column
# C: \tx 'kelo' (columns 3-6) ...".  NA for a reason without a code.
reason_sentences <- function(why, markers) {
  n <- nrow(why)
  out <- rep(NA_character_, n)
  known <- which(why$code > 0L)
  if (!length(known)) return(out)
  w <- why[known, , drop = FALSE]
  mk <- function(t) paste0("\\", markers[t])
  cols <- function(col, width) ifelse(width > 1L, sprintf("columns %d-%d", col, col + width - 1L), sprintf("column %d", col))
  # a token "\tx 'kelo' (columns 3-6)", with " of line L" when its line is
  # not `from`
  tok <- function(tier, text, line, col, width, from = NA_integer_) {
    where <- cols(col, width)
    other <- !is.na(from) & !is.na(line) & line != from
    where[other] <- sprintf("%s of line %d", where[other], line[other])
    sprintf("%s '%s' (%s)", mk(tier), text, where)
  }
  main <- tok(w$tier, w$text, w$line, w$column, w$width)
  a <- tok(w$other, w$a_text, w$a_line, w$a_column, w$a_width, w$line)
  b <- tok(w$other, w$b_text, w$b_line, w$b_column, w$b_width, w$line)
  rel <- w$relation
  against <- rep(NA_character_, length(known))
  against[rel == 1L] <- sprintf("starts inside %s", a[rel == 1L])
  against[rel == 2L] <- sprintf("starts inside %s and runs into %s", a[rel == 2L], b[rel == 2L])
  against[rel == 3L] <- sprintf("runs into %s", a[rel == 3L])
  against[rel == 4L] <- sprintf("starts before the first %s token, %s", mk(w$other[rel == 4L]), a[rel == 4L])
  against[rel == 5L] <- sprintf("starts between %s and %s", a[rel == 5L], b[rel == 5L])
  against[rel == 6L] <- sprintf("does not line up with %s", a[rel == 6L])
  M <- mk(w$other)
  text <- switch_code(w$code, list(
    `1` = sprintf("%s stands in a record without its master tier %s; add the %s line or check the markers", main, M, M),
    `2` = sprintf("%s does not start in the column of a %s token: it %s", main, M, against),
    `3` = sprintf("%s has no %s token: %s has %d tokens, %s %d", main, M, M, w$count1, mk(w$tier), w$count2),
    `4` = sprintf("%s comes after the last %s token, %s", main, M, a),
    `5` = sprintf("%s has no %s word to pair with: force alignment pairs the %s words (tokens not bound by a joiner) with the %d %s words by order",
                  main, M, mk(w$tier), w$count1, M),
    `6` = sprintf("%s %s", main, against),
    `7` = sprintf("%s has no %s token beside it; strict = TRUE refuses a record in which only some tokens have one", main, M)))
  out[known] <- sprintf("line %d, column %d: %s", w$line, w$column, text)
  out
}

# Element i of the vector named by code[i] in `by` (vectors as long as code).
switch_code <- function(code, by) {
  out <- rep(NA_character_, length(code))
  for (k in names(by)) {
    at <- which(code == as.integer(k))
    out[at] <- by[[k]][at]
  }
  out
}

# The problem of every failed record (NA for the others), from the
# importer's reasons; where it names no token, the importer's own message
# at the record's line.
log_problems <- function(corpus, status, skip, bytes, line, message, only = NULL) {
  out <- rep(NA_character_, length(status))
  src <- corpus_records(corpus)$source
  fmt <- attr(corpus, "format.descriptor")
  if (!is.list(src) || length(src) != length(status) || !inherits(fmt, "toolbox_format")) return(out)
  todo <- which(status %in% "failure" & lengths(src) > 0L)
  if (!is.null(only)) todo <- intersect(todo, only)
  if (!length(todo)) return(out)
  first <- as.integer(line[todo])
  first[is.na(first)] <- 1L
  p <- reason_sentences(failure_reasons(src, todo, first, fmt), fmt$markers)
  none <- which(is.na(p))
  if (length(none)) p[none] <- sprintf("line %d, column 1: %s", first[none], message_head(message[todo[none]]))
  out[todo] <- p
  out
}

# The first line of each importer's message, without its tab and "error: "
# (NA for an empty message).
message_head <- function(message) {
  k <- regexpr("\n", message, fixed = TRUE)
  head <- ifelse(k > 0L, substr(message, 1L, k - 1L), message)
  head[!nzchar(message)] <- NA_character_
  sub("^\t(error: )?", "", head)
}

#' Show why a record failed
#'
#' Prints a failed record's lines as they stand in the file, numbered, with
#' a marker under the first token that does not line up and the one-line
#' explanation that [parse_log()] gives in its `problem` column.
#'
#' @param corpus A corpus from [read_toolbox()].
#' @param record The record: its number, or its text in the record marker
#'   tier (its id).
#' @return The printed lines, invisibly.
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' corpus <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' explain_failure(corpus, "demo.005")
#' @export
explain_failure <- function(corpus, record) {
  fn <- "explain_failure()"
  corpus <- check_corpus(corpus, fn, "corpus")
  log <- parse_log(corpus, problems = FALSE)
  if (is.character(record) && length(record) == 1L && !is.na(record)) {
    r <- match(record, log$id)
    if (is.na(r)) stop_user(fn, sprintf("no record has the id '%s'", escape_bytes(record)), class = "corvane_error_argument")
  } else {
    r <- check_integer(record, "record", fn, na_ok = FALSE)
    if (length(r) != 1L || r < 1L || r > nrow(log)) {
      stop_user(fn, sprintf("'record' must be one record number from 1 to %d, or a record's id", nrow(log)),
                class = "corvane_error_argument")
    }
  }
  row <- log[r, ]
  row$problem <- log_problems(corpus, log$status, log$skip_invisibles, log$use_bytes, log$line, log$message, only = r)[r]
  head <- sprintf("record %d (%s)%s: %s", r, row$id,
                  if (is.na(row$line)) "" else sprintf(", %sline %d", if (is.na(row$file)) "" else paste0(basename(row$file), " "), row$line),
                  row$status)
  src <- corpus_records(corpus)$source[[r]]
  if (!identical(row$status, "failure") || !length(src)) {
    out <- c(head, if (identical(row$status, "failure")) row$message else "nothing failed in this record")
    cat(out, sep = "\n")
    return(invisible(out))
  }
  lines <- as.character(src)
  while (length(lines) > 1L && !nzchar(trimws(lines[length(lines)]))) lines <- lines[-length(lines)]
  first <- if (is.na(row$line)) 1L else row$line
  num <- first - 1L + seq_along(lines)
  gutter <- formatC(num, width = max(nchar(num)))
  body <- paste0(gutter, " | ", lines)
  why <- failure_reasons(list(src), 1L, first, attr(corpus, "format.descriptor"))
  if (isTRUE(why$code[1] > 0L)) {
    at_line <- why$line[1] - first + 1L
    if (at_line >= 1L && at_line <= length(body)) {
      bytes_before <- charToRaw(enc2utf8(lines[at_line]))[seq_len(why$byte[1] - 1L)]
      lead <- nchar(rawToChar(bytes_before), type = "width")
      caret <- paste0(strrep(" ", nchar(gutter[1]) + 3L + lead), strrep("^", max(1L, nchar(why$text[1], type = "width"))))
      body <- append(body, caret, after = at_line)
    }
  }
  out <- c(head, body, row$problem)
  cat(out, sep = "\n")
  invisible(out)
}
