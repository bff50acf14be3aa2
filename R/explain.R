# Explaining failed records.  The native explainer (_explain_failures,
# src/import/explain.cpp) takes every failed record apart again the way the
# importer took it apart under the settings of its last try: lines and
# continuation lines, tokens with their columns, the tier checks, force
# alignment and the sweep over the levels.  The first step that fails names
# the token that does not line up, by its line and column in the file.
# tests/testthat/test-explain.R checks the explanation against the
# importer's own decision on generated records (each failed record gets a
# problem, each record that settled gets none) and against the same steps
# in R (helper-explain.R) on generated records and the real files, and
# tests/testthat/test-explain.R the messages.

# The record's interlinear tokens under the measure (skip, bytes): per tier a
# list of vectors text, offset, width, attached, and where each token is in
# the file: line, col (1-based, in measure units), at (1-based characters).
record_tokens <- function(src, first_line, format, skip, bytes) {
  markers <- format$markers
  scan <- .Call(C__read_lines, src, markers, NULL)
  tier <- scan$tier
  # segments: the content of a marked line (after its marker and blanks, up
  # to its last non-blank), then the text of each of its continuation lines
  marked <- which(tier >= 0L)
  cont <- scan$continued
  anchor <- scan$anchor
  m <- regexpr("^ *\\\\[^ ]* *", src[marked])
  pre <- attr(m, "match.length")
  lead <- attr(regexpr("^[ \t]*", src[cont]), "match.length")
  seg_line <- c(marked, cont)
  seg_of <- c(marked, anchor)
  text <- c(sub(" +$", "", substring(src[marked], pre + 1L)), gsub("^[ \t]+|[ \t]+$", "", src[cont]))
  skipped <- c(substr(src[marked], 1L, pre), substr(src[cont], 1L, lead))
  o <- order(seg_of, seg_line)
  seg_line <- seg_line[o]
  seg_of <- seg_of[o]
  parts <- list(text = text[o], skip = skipped[o])
  keep <- tier[seg_of] >= 1L & (nzchar(parts$text) | seg_line == seg_of)
  seg_line <- seg_line[keep]
  seg_of <- seg_of[keep]
  seg_text <- parts$text[keep]
  seg_skip <- parts$skip[keep]
  own <- tier[seg_of]
  types <- format$types
  levels <- format$levels
  # the lines as the importer saw them: each marked line with its
  # continuations joined
  joined <- vapply(split(seg_text, seg_of), function(t) paste(t[nzchar(t)], collapse = " "), "")
  jl <- as.integer(names(joined))
  jt <- tier[jl]
  inter <- jt >= 1L & types[jt] != tier_type_codes[["free"]] & levels[jt] >= 2L
  stride <- 1L + max(0L, nchar(joined[jt >= 3L], type = "bytes"))
  out <- rep(list(NULL), length(markers))
  taken <- integer(length(markers))
  for (i in which(inter & nzchar(joined))) {
    t <- jt[i]
    segs <- which(seg_of == jl[i] & nzchar(seg_text))
    pieces <- strsplit(joined[[i]], " ", fixed = TRUE)[[1]]
    w <- char_len(pieces, skip, bytes)
    col <- cumsum(c(0L, w[-length(w)] + 1L))
    nch <- nchar(pieces)
    at <- cumsum(c(0L, nch[-length(nch)] + 1L))
    # where each segment starts in the joined text
    sw <- char_len(seg_text[segs], skip, bytes)
    s_col <- cumsum(c(0L, sw[-length(sw)] + 1L))
    s_at <- cumsum(c(0L, nchar(seg_text[segs])[-length(segs)] + 1L))
    tok <- nzchar(pieces)
    jn <- format$joiners[[t]]
    starts_j <- substr(pieces, 1L, 1L) %in% jn
    ends_j <- substring(pieces, nchar(pieces)) %in% jn
    s <- findInterval(col[tok], s_col)
    attached <- starts_j[tok] | c(FALSE, ends_j[tok][-sum(tok)])
    piece <- list(text = pieces[tok], offset = taken[t] * stride + col[tok], width = w[tok], attached = attached,
                  line = first_line - 1L + seg_line[segs][s],
                  col = col[tok] - s_col[s] + char_len(seg_skip[segs][s], skip, bytes) + 1L,
                  at = at[tok] - s_at[s] + nchar(seg_skip[segs][s]) + 1L)
    out[[t]] <- if (is.null(out[[t]])) piece else Map(c, out[[t]], piece)
    taken[t] <- taken[t] + 1L
  }
  out
}

# The problems of a corpus's failed records, worked out once per corpus
# object and kept (under a weak reference, as the search tables are).
kept_problems <- function(corpus, status, skip, bytes, line, message) {
  p <- kept_corpus(corpus, "problems")
  if (!is.null(p)) return(p)
  p <- log_problems(corpus, status, skip, bytes, line, message)
  keep_corpus(corpus, p, "problems", corpora_kept)
  p
}

# The problem of every failed record (NA for the others), all in one
# native call.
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
  lines <- unlist(lapply(src[todo], as.character), use.names = FALSE)
  starts <- c(0L, cumsum(lengths(src[todo])))
  p <- .Call(C__explain_failures, lines, as.integer(starts), first, unclass(fmt)[1:5],
             as.logical(skip[todo]), as.logical(bytes[todo]))
  # where no token is named: the importer's own message, at the record's line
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
  hit <- regmatches(row$problem, regexec("^line ([0-9]+), column ([0-9]+)", row$problem))[[1]]
  if (length(hit) == 3L) {
    at_line <- as.integer(hit[2]) - first + 1L
    tokens <- record_tokens(lines, first, attr(corpus, "format.descriptor"), row$skip_invisibles, row$use_bytes)
    caret <- NULL
    for (t in tokens) {
      k <- which(t$line == as.integer(hit[2]) & t$col == as.integer(hit[3]))
      if (length(k)) {
        k <- k[1]
        lead <- nchar(substr(lines[at_line], 1L, t$at[k] - 1L), type = "width")
        caret <- paste0(strrep(" ", nchar(gutter[1]) + 3L + lead), strrep("^", max(1L, nchar(t$text[k], type = "width"))))
        break
      }
    }
    if (!is.null(caret) && at_line >= 1L && at_line <= length(body)) body <- append(body, caret, after = at_line)
  }
  out <- c(head, body, row$problem)
  cat(out, sep = "\n")
  invisible(out)
}
