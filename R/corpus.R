# The "language.corpus" class: the parse log as a data frame, print and
# summary, and the combination of corpora with the counts and offsets that
# keep record numbers and token positions valid.  Covered by
# tests/testthat/test-interface-import.R.

#' The parse log of a corpus
#'
#' One row per record: how it was aligned, or why it could not be. Filter
#' the failures and fix them in the file at the line given.
#'
#' @param corpus A corpus from [read_toolbox()].
#' @return A data frame with the columns `record` (its number),
#'   `status` (`"ok"`, `"not glossed"` or `"failure"`), `skip_invisibles` and
#'   `use_bytes` (the way columns were measured: combining marks skipped,
#'   bytes instead of code points; for a failure the last way tried; `NA` for
#'   a record without glosses), `message` (what went wrong, `NA` otherwise),
#'   then `id` (the record marker's text), `file` and `line` (where the record
#'   starts).
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' log <- parse_log(read_toolbox(path, toolbox_format(types = c(mb = "force"))))
#' log[log$status == "failure", c("id", "line")]
#' cat(log$message[log$status == "failure"][1])
#' @export
parse_log <- function(corpus) {
  check_corpus(corpus, "parse_log()", "corpus")
  log <- attr(corpus, "parse.log")
  if (is.null(log)) log <- character()
  where <- names(log)
  log <- unname(log)
  if (!is.character(log)) stop_user("parse_log()", "the corpus's parse log must be a character vector")
  ok <- regmatches(log, regexec("^ok\\(settings: skip_invisibles=([0-9]+), use_bytes=([0-9]+)\\)$", log))
  fail <- regmatches(log, regexec("^failure\\(settings: skip_invisibles=([0-9]+), use_bytes=([0-9]+)\\)\n", log))
  is_ok <- lengths(ok) == 3L
  is_fail <- lengths(fail) == 3L
  status <- ifelse(is_ok, "ok", ifelse(is_fail, "failure", ifelse(log == " not glossed!\n", "not glossed", NA_character_)))
  flag <- function(k) {
    v <- rep(NA, length(log))
    v[is_ok] <- vapply(ok[is_ok], `[`, "", k) != "0"
    v[is_fail] <- vapply(fail[is_fail], `[`, "", k) != "0"
    v
  }
  message <- rep(NA_character_, length(log))
  message[is_fail] <- sub("^failure\\([^)]*\\)\n", "", log[is_fail])
  message[is.na(status)] <- log[is.na(status)]
  if (is.null(where)) where <- rep(NA_character_, length(log))
  file <- sub(":[^:]*$", "", where)
  file[!nzchar(file)] <- NA_character_
  line <- suppressWarnings(as.integer(sub("^.*:", "", where)))
  ids <- corpus$tiers[[1]]
  id <- if (is.character(ids) && length(ids) == length(log)) unname(ids) else rep(NA_character_, length(log))
  data.frame(record = seq_along(log), status = status, skip_invisibles = flag(2L), use_bytes = flag(3L),
             message = message, id = id, file = file, line = line, stringsAsFactors = FALSE)
}

settings_names <- c("code points", "code points, combining marks skipped", "bytes",
                    "bytes, combining marks skipped")

#' Look at a corpus
#'
#' `print()` shows how many records settled and how, then the first records
#' as aligned interlinear blocks; `summary()` returns those counts.
#'
#' @param x,object A corpus from [read_toolbox()].
#' @param n How many records to show.
#' @param width The widest line wanted; longer records are wrapped between
#'   words.
#' @param ... Ignored.
#' @return `print()` returns `x` invisibly. `summary()` returns a list of
#'   class `summary.language.corpus` with `records`, `ok` (with `by_settings`,
#'   the number of records settled by each way of measuring columns),
#'   `not_glossed`, `failed` and `tokens` (the tokens of each master tier).
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' corpus <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' print(corpus, n = 2)
#' summary(corpus)
#' @export
print.language.corpus <- function(x, n = 3L, width = getOption("width"), ...) {
  fn <- "print()"
  check_corpus(x, fn, "x")
  n <- check_integer(n, "n", fn, na_ok = FALSE)
  width <- check_integer(width, "width", fn, na_ok = FALSE)
  s <- summary(x)
  print(s)
  shown <- seq_len(min(max(n[1], 0L), s$records))
  log <- if (length(shown)) parse_log(x) else NULL
  for (r in shown) {
    cat("\n")
    cat(format_record(x, r, width[1], log[r, ]), sep = "\n")
  }
  if (s$records > length(shown)) {
    cat(sprintf("\n... %d more record%s; parse_log() tells how each record was aligned\n",
                s$records - length(shown), if (s$records - length(shown) > 1L) "s" else ""))
  }
  invisible(x)
}

#' @rdname print.language.corpus
#' @export
summary.language.corpus <- function(object, ...) {
  check_corpus(object, "summary()", "object")
  log <- parse_log(object)
  ok <- log$status %in% "ok"
  setting <- 1L + log$skip_invisibles[ok] + 2L * log$use_bytes[ok]
  by <- tabulate(setting, 4L)
  names(by) <- settings_names
  tok <- object[[2]]
  tokens <- vapply(names(tok)[-1], function(m) length(object[[1]][[m]]), 0L)
  structure(list(records = nrow(log), ok = sum(ok), by_settings = by,
                 not_glossed = sum(log$status %in% "not glossed"), failed = sum(log$status %in% "failure"),
                 tokens = tokens, tiers = names(object[[1]])),
            class = "summary.language.corpus")
}

#' @export
print.summary.language.corpus <- function(x, ...) {
  cat(sprintf("<language.corpus> %d record%s; tiers %s\n", x$records, if (x$records == 1L) "" else "s",
              paste0("\\", x$tiers, collapse = " ")))
  used <- x$by_settings[x$by_settings > 0L]
  how <- if (length(used)) sprintf(" (%s)", paste0(names(used), ": ", used, collapse = "; ")) else ""
  cat(sprintf("ok: %d%s, not glossed: %d, failed: %d\n", x$ok, how, x$not_glossed, x$failed))
  if (length(x$tokens)) cat(sprintf("tokens: %s\n", paste0("\\", names(x$tokens), " ", x$tokens, collapse = ", ")))
  invisible(x)
}

# One record as text lines: the record marker, its interlinear block (wrapped
# between top-level tokens to fit `width`) and its per-record tiers.
format_record <- function(x, r, width, log, max_pieces = 12L) {
  fmt <- attr(x, "format.descriptor")
  tiers <- x[[1]]
  tok <- x[[2]]
  markers <- names(tiers)
  levels <- if (is.list(fmt) && identical(fmt$markers, markers)) fmt$levels else rep(0L, length(markers))
  L <- length(tok)
  label <- function(m) paste0("\\", m)
  out <- sprintf("[%d] %s %s", r, label(markers[1]), na_blank(tiers[[1]][r]))
  if (identical(log$status, "failure")) {
    why <- sub("^\t(error: )?", "", strsplit(log$message, "\n", fixed = TRUE)[[1]][1])
    at <- if (!is.na(log$line)) sprintf(" (record at line %d%s)", log$line,
                                        if (is.na(log$file)) "" else paste(" of", basename(log$file))) else ""
    out <- c(out, paste0("    failed", at, ": ", why))
  }
  rows <- which(tok[[1]] == r)
  pos <- lapply(tok[-1], `[`, rows)
  inter <- which(levels >= 2L & levels <= L & seq_along(markers) > 1L)
  if (length(rows) && length(inter) && !all(vapply(pos, function(p) all(is.na(p)), NA))) {
    top <- pos[[1]]
    starts <- which(!is.na(top) & c(TRUE, is.na(top[-length(top)]) | top[-1] != top[-length(top)]))
    if (!length(starts) || starts[1] != 1L) starts <- c(1L, starts)
    # only the tokens that can fill the pieces shown are laid out
    cap <- max_pieces * max(width, 1L)
    hidden <- max(0L, length(starts) - cap)
    if (hidden) {
      pos <- lapply(pos, `[`, seq_len(starts[cap + 1L] - 1L))
      starts <- starts[seq_len(cap)]
    }
    entries <- lapply(inter, function(t) {
      p <- pos[[levels[t] - 1L]]
      first <- !is.na(p) & c(TRUE, is.na(p[-length(p)]) | p[-1] != p[-length(p)])
      e <- rep("", length(p))
      e[first] <- na_blank(tiers[[t]][p[first]])
      e
    })
    names(entries) <- label(markers[inter])
    block <- wrap_block(entries, starts, width, max_pieces)
    out <- c(out, block)
    left <- attr(block, "left") + hidden
    if (left > 0L) out <- c(out, sprintf("    ... %d more token%s of %s not shown", left, if (left > 1L) "s" else "",
                                         label(markers[inter[1]])))
  }
  for (t in which(levels < 2L & seq_along(markers) > 1L)) {
    v <- tiers[[t]][r]
    if (!is.na(v)) out <- c(out, sprintf("    %s %s", label(markers[t]), v))
  }
  out
}

na_blank <- function(v) ifelse(is.na(v), "", v)

# Aligned lines of an interlinear block, cut into pieces that begin at one of
# `starts` (the rows where a top-level token begins) and fit `width` where
# they can. At most `max_pieces` pieces are laid out; the number of
# top-level tokens left out is the attribute "left", so that a record of a
# million tokens prints its first screens in the time those take.
wrap_block <- function(entries, starts, width, max_pieces) {
  n <- length(entries[[1]])
  ends <- c(starts[-1] - 1L, n)
  layout <- function(from, to) {
    lines <- lapply(names(entries), function(m) c(m, entries[[m]][from:to]))
    keep <- vapply(lines, function(l) any(nzchar(l[-1])), NA)
    if (!any(keep)) return(character())
    paste0("    ", write_aligned_strings(lines[keep]))
  }
  out <- character()
  i <- 1L
  pieces <- 0L
  while (i <= length(starts) && pieces < max_pieces) {
    j <- i
    best <- layout(starts[i], ends[j])
    while (j < length(starts)) {
      wider <- layout(starts[i], ends[j + 1L])
      if (max(char_len(wider), 0L) > width) break
      best <- wider
      j <- j + 1L
    }
    out <- c(out, best)
    pieces <- pieces + 1L
    i <- j + 1L
  }
  structure(out, left = length(starts) - i + 1L)
}

#' Combine corpora
#'
#' Joins corpora read by [read_toolbox()]: the records of `y` follow those
#' of `x`, with their record numbers and token positions shifted so that
#' they stay valid, and the parse logs and source headers joined. Tiers that
#' only one corpus has are filled with `NA` for the other's entries. The
#' corpora must have the same interlinear levels (the same master tiers).
#'
#' @param x,y Corpora from [read_toolbox()].
#' @param ... Corpora, combined in order.
#' @return A `language.corpus`.
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' fmt <- toolbox_format(types = c(mb = "force"))
#' one <- read_toolbox(path, fmt)
#' two <- c(one, one)
#' summary(two)
#' @export
combine_corpus <- function(x, y) combine_two(x, y, "combine_corpus()", c("x", "y"))

# `x` and `y` joined for the user's function `fn`; `what` names the two
# corpora as the user knows them (argument names or descriptions).
combine_two <- function(x, y, fn, what) {
  check_corpus(x, fn, what[1])
  check_corpus(y, fn, what[2])
  what <- vapply(what, arg_label, "")
  tx <- x[[1]]
  ty <- y[[1]]
  kx <- x[[2]]
  ky <- y[[2]]
  cols <- names(kx)
  if (!identical(as_utf8(cols), as_utf8(names(ky)))) {
    stop_user(fn, sprintf("%s and %s have different interlinear levels (token table columns %s and %s); only corpora with the same master tiers can be combined",
                          what[1], what[2], quote_list(names(kx)), quote_list(names(ky))))
  }
  for (k in 1:2) {
    if (!all(vapply(list(kx, ky)[[k]], is.integer, NA))) stop_user(fn, sprintf("the token table of %s must hold integer columns", what[k]))
  }
  fx <- attr(x, "format.descriptor")
  fy <- attr(y, "format.descriptor")
  tiers <- unique(as_utf8(c(names(tx), names(ty))))
  count <- function(corpus, fmt_other, tier) {
    v <- corpus[[1]][[tier]]
    if (!is.null(v)) return(length(v))
    lv <- if (is.list(fmt_other)) fmt_other$levels[match(tier, fmt_other$markers)] else NA
    L <- length(cols)
    if (is.na(lv) || lv < 2L) return(length(corpus[[1]][[1]]))
    if (lv > L) return(0L)
    length(corpus[[1]][[cols[lv]]])
  }
  na <- vapply(tiers, function(t) count(x, fy, t), 0L)
  nb <- vapply(tiers, function(t) count(y, fx, t), 0L)
  offsets <- vapply(cols, function(c) if (c == "record") length(tx[[1]]) else length(tx[[c]]), 0L)
  fmt <- merge_formats(fx, fy)
  log <- c(attr(x, "parse.log"), attr(y, "parse.log"))
  header <- c(attr(x, "source.header"), attr(y, "source.header"))
  # names are looked up as the very same strings: give both corpora's lists
  # the UTF-8 names used in the call
  names(x[[1]]) <- as_utf8(names(tx))
  names(y[[1]]) <- as_utf8(names(ty))
  names(x[[2]]) <- as_utf8(cols)
  names(y[[2]]) <- as_utf8(cols)
  call_native(fn, .Call(C__fast_combine_corpus, unclass(x), unclass(y), tiers, as_utf8(cols), unname(offsets),
                        unname(na), NULL, unname(nb), fmt, log, header),
              c(a = what[1], b = what[2]))
}

# The first corpus's format, extended by the tiers only the second one has.
merge_formats <- function(fx, fy) {
  if (!inherits(fx, "toolbox_format") || !inherits(fy, "toolbox_format")) return(fx)
  extra <- which(!fy$markers %in% fx$markers)
  if (!length(extra)) return(fx)
  fx$markers <- c(fx$markers, fy$markers[extra])
  fx$levels <- c(fx$levels, fy$levels[extra])
  fx$types <- c(fx$types, fy$types[extra])
  fx$joiners <- c(fx$joiners, fy$joiners[extra])
  fx
}

#' @rdname combine_corpus
#' @export
c.language.corpus <- function(...) {
  parts <- list(...)
  for (i in seq_along(parts)) check_corpus(parts[[i]], "c()", corpus_ordinal(i))
  if (length(parts) == 1L) return(parts[[1]])
  out <- parts[[1]]
  for (i in seq_along(parts)[-1]) {
    before <- if (i == 2L) corpus_ordinal(1L) else sprintf("the first %d corpora", i - 1L)
    out <- combine_two(out, parts[[i]], "c()", c(before, corpus_ordinal(i)))
  }
  out
}

corpus_ordinal <- function(i) {
  words <- c("first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth")
  if (i <= length(words)) sprintf("the %s corpus", words[i]) else sprintf("corpus %d", i)
}
