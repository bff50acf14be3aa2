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
#'   a record without glosses), `message` (what went wrong, as the importer
#'   wrote it; `NA` otherwise), `problem` (for a failure, one line naming the
#'   first token that does not line up by its line and column in the file,
#'   columns counted from 1 the way the record was measured; `NA` otherwise),
#'   then `id` (the record marker's text), `file` and `line` (where the record
#'   starts). [explain_failure()] shows the problem in the record's lines.
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' log <- parse_log(read_toolbox(path, toolbox_format(types = c(mb = "force"))))
#' log[log$status == "failure", c("id", "line")]
#' cat(log$message[log$status == "failure"][1])
#' log$problem[log$status == "failure"]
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
  skip <- flag(2L)
  bytes <- flag(3L)
  problem <- log_problems(corpus, status, skip, bytes, line, message)
  data.frame(record = seq_along(log), status = status, skip_invisibles = skip, use_bytes = bytes,
             message = message, problem = problem, id = id, file = file, line = line, stringsAsFactors = FALSE)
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
  source <- c(record_source(x), record_source(y))
  # names are looked up as the very same strings: give both corpora's lists
  # the UTF-8 names used in the call
  names(x[[1]]) <- as_utf8(names(tx))
  names(y[[1]]) <- as_utf8(names(ty))
  names(x[[2]]) <- as_utf8(cols)
  names(y[[2]]) <- as_utf8(cols)
  out <- call_native(fn, .Call(C__fast_combine_corpus, unclass(x), unclass(y), tiers, as_utf8(cols), unname(offsets),
                               unname(na), NULL, unname(nb), fmt, log, header),
                     c(a = what[1], b = what[2]))
  attr(out, "record.source") <- source
  out
}

# The source text of a corpus's records that did not settle ok (NA for the
# others, and for all records of a corpus that does not keep them).
record_source <- function(x) {
  s <- attr(x, "record.source")
  n <- length(x[[1]][[1]])
  if (is.character(s) && length(s) == n) s else rep(NA_character_, n)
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

# ---- Explaining failed records ---------------------------------------------
# A failed record is taken apart again in R, the way the importer took it
# apart under the settings of its last try: lines and continuation lines,
# tokens with their columns, the tier checks, force alignment and the sweep
# over the levels.  The first step that fails names the token that does not
# line up, by its line and column in the file.

# The record's interlinear tokens under the measure (skip, bytes): per tier a
# list of vectors text, offset, width, attached, and where each token is in
# the file: line, col (1-based, in measure units), at (1-based characters).
record_tokens <- function(src, first_line, format, skip, bytes) {
  markers <- format$markers
  tier <- .Call(C__read_lines, src, markers)$tier
  n <- length(src)
  # segments: the content of a marked line (after its marker and blanks, up
  # to its last non-blank), then the text of each of its continuation lines
  marked <- which(tier >= 0L)
  cont <- which(tier == -2L & seq_len(n) > 1L)
  anchor <- marked[findInterval(cont, marked)]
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
  inter <- jt >= 1L & types[jt] != 1L & levels[jt] >= 2L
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

# "\\tx 'kelo' (columns 3-6)"; `line` is said when it differs from `from`.
token_text <- function(markers, tk, t, i, from = NA) {
  cols <- if (tk[[t]]$width[i] > 1L) sprintf("columns %d-%d", tk[[t]]$col[i], tk[[t]]$col[i] + tk[[t]]$width[i] - 1L)
          else sprintf("column %d", tk[[t]]$col[i])
  if (!is.na(from) && tk[[t]]$line[i] != from) cols <- sprintf("%s of line %d", cols, tk[[t]]$line[i])
  sprintf("\\%s '%s' (%s)", markers[t], tk[[t]]$text[i], cols)
}

# Where token i of tier t stands against the tokens of tier u (offsets).
# With `reach`, a token that reaches the next token of u is said to run into
# it (what the sweep over the levels refuses).
against <- function(markers, tk, t, i, u, reach = TRUE) {
  off <- tk[[t]]$offset[i]
  end <- off + tk[[t]]$width[i]
  uo <- tk[[u]]$offset
  ue <- uo + tk[[u]]$width
  line <- tk[[t]]$line[i]
  inside <- which(uo < off & off < ue)
  nxt <- which(uo > off)[1]
  into <- reach && !is.na(nxt) && uo[nxt] <= end
  if (length(inside)) {
    s <- sprintf("starts inside %s", token_text(markers, tk, u, inside[1], line))
    if (into) s <- sprintf("%s and runs into %s", s, token_text(markers, tk, u, nxt, line))
    return(s)
  }
  if (into) return(sprintf("runs into %s", token_text(markers, tk, u, nxt, line)))
  if (!length(uo) || off < uo[1]) return(sprintf("starts before the first %s token, %s", label_of(markers[u]),
                                                 token_text(markers, tk, u, 1L, line)))
  prev <- max(which(uo <= off))
  if (!is.na(nxt)) {
    return(sprintf("starts between %s and %s", token_text(markers, tk, u, prev, line), token_text(markers, tk, u, nxt, line)))
  }
  sprintf("does not line up with %s", token_text(markers, tk, u, prev, line))
}

label_of <- function(m) paste0("\\", m)

# The problem of one failed record: "line L, column C: ..." or NA.
record_problem <- function(src, first_line, format, skip, bytes, message) {
  tk <- record_tokens(src, first_line, format, skip, bytes)
  markers <- format$markers
  at <- function(t, i) sprintf("line %d, column %d: ", tk[[t]]$line[i], tk[[t]]$col[i])
  L <- format$level_count
  ntok <- function(t) length(tk[[t]]$text)
  masters <- integer()
  # the tier checks, level by level
  for (l in seq(2L, length.out = max(0L, L - 1L))) {
    group <- which(format$levels == l & seq_along(markers) > 1L)
    M <- group[1]
    masters <- c(masters, M)
    deps <- group[-1]
    if (!ntok(M)) {
      for (D in deps) if (ntok(D)) {
        return(paste0(at(D, 1L), sprintf("%s stands in a record without its master tier %s; add the %s line or check the markers",
                                         token_text(markers, tk, D, 1L), label_of(markers[M]), label_of(markers[M]))))
      }
      next
    }
    cur <- rep(1L, length(deps))
    for (j in seq_along(deps)) if (!ntok(deps[j])) cur[j] <- NA
    for (m in seq_len(ntok(M))) {
      for (j in seq_along(deps)) {
        D <- deps[j]
        d <- cur[j]
        ty <- format$types[D]
        if (!is.na(d) && d <= ntok(D)) {
          if (ty == 2L && tk[[D]]$offset[d] < tk[[M]]$offset[m]) {
            return(paste0(at(D, d), sprintf("%s does not start in the column of a %s token: it %s",
                                            token_text(markers, tk, D, d), label_of(markers[M]), against(markers, tk, D, d, M, reach = FALSE))))
          }
          if (!(ty == 2L && tk[[D]]$offset[d] > tk[[M]]$offset[m])) cur[j] <- d + 1L
        } else if (!is.na(d) && ty == 3L) {
          return(paste0(at(M, m), sprintf("%s has no %s token: %s has %d tokens, %s %d",
                                          token_text(markers, tk, M, m), label_of(markers[D]), label_of(markers[D]),
                                          ntok(D), label_of(markers[M]), ntok(M))))
        }
      }
    }
    for (j in seq_along(deps)) {
      d <- cur[j]
      if (!is.na(d) && d <= ntok(deps[j])) {
        return(paste0(at(deps[j], d), sprintf("%s comes after the last %s token, %s",
                                              token_text(markers, tk, deps[j], d), label_of(markers[M]),
                                              token_text(markers, tk, M, ntok(M), tk[[deps[j]]]$line[d]))))
      }
    }
  }
  n <- length(masters)
  if (!n) return(NA_character_)
  lv <- tk[masters]
  len <- vapply(masters, ntok, 0L)
  # force alignment: shift offsets as the importer does
  shift <- function(ks, from, d) {
    for (i in ks) {
      f <- which(lv[[i]]$offset >= from)
      if (length(f)) lv[[i]]$offset[f[1]:len[i]] <<- lv[[i]]$offset[f[1]:len[i]] + d
    }
  }
  for (q in seq_len(n - 1L)) {
    if (format$types[masters[q + 1L]] != 5L || !len[q + 1L]) next
    U <- 1L
    W <- 1L
    while (U <= len[q] && W <= len[q + 1L]) {
      u <- lv[[q]]$offset[U]
      w <- lv[[q + 1L]]$offset[W]
      if (u < w) shift(seq_len(q), u, w - u) else if (u > w) shift(q + seq_len(n - q), w, u - w)
      U <- U + 1L
      W <- W + 1L
      while (W <= len[q + 1L] && lv[[q + 1L]]$attached[W]) W <- W + 1L
    }
    if (U > len[q] && W <= len[q + 1L]) {
      tk[masters] <- lv
      return(paste0(at(masters[q + 1L], W), sprintf("%s has no %s word to pair with: force alignment pairs the %s words (tokens not bound by a joiner) with the %d %s words by order",
                                                    token_text(markers, tk, masters[q + 1L], W), label_of(markers[masters[q]]),
                                                    label_of(markers[masters[q + 1L]]), len[q], label_of(markers[masters[q]]))))
    }
    if (U <= len[q] && W > len[q + 1L]) {
      X <- len[q + 1L]
      u <- lv[[q]]$offset[U]
      d <- lv[[q + 1L]]$offset[X] + lv[[q + 1L]]$width[X] + 2L - u
      if (d > 0L) shift(seq_len(q), u, d)
    }
  }
  tk[masters] <- lv
  # the sweep, for the token that cannot be placed
  cur <- rep(1L, n)
  state <- ifelse(len == 0L, 2L, 0L)
  rows <- list()
  off <- function(k) lv[[k]]$offset[cur[k]]
  repeat {
    place <- state == 4L | state == 5L
    if (any(place)) rows[[length(rows) + 1L]] <- ifelse(place, cur, NA_integer_)
    state[state == 4L] <- 1L
    state[state == 5L] <- 3L
    for (k in which(state == 3L)) {
      cur[k] <- cur[k] + 1L
      state[k] <- if (cur[k] <= len[k]) 0L else 2L
    }
    if (all(state == 2L)) break
    pend <- which(state == 0L)
    P <- NA_integer_
    if (length(pend)) {
      po <- vapply(pend, off, 0)
      P <- max(pend[po == min(po)])
    }
    if (!is.na(P)) {
      if (P == 1L) {
        state[1] <- 5L
        next
      }
      reach <- off(P) + lv[[P]]$width[cur[P]]
      upper <- seq_len(P - 1L)
      jump <- any(vapply(upper, function(k) state[k] == 1L && cur[k] < len[k] && lv[[k]]$offset[cur[k] + 1L] <= reach, NA))
      if (!jump) {
        open <- any(state[upper] == 1L)
        together <- upper[state[upper] == 0L & vapply(upper, function(k) state[k] == 0L && off(k) == off(P), NA)]
        state[together] <- 4L
        if (open || length(together)) {
          state[upper][state[upper] == 1L] <- 4L
          state[P] <- 4L
          next
        }
      }
    }
    open <- which(state == 1L)
    if (!length(open)) {
      t <- masters[P]
      i <- cur[P]
      return(paste0(at(t, i), sprintf("%s %s", token_text(markers, tk, t, i), against(markers, tk, t, i, masters[P - 1L]))))
    }
    oo <- vapply(open, off, 0)
    state[max(open[oo == max(oo)])] <- 3L
  }
  # the sweep succeeded: the strict test failed, a level has gaps
  if (length(rows)) {
    tab <- do.call(rbind, rows)
    for (k in seq_len(n)) {
      gap <- is.na(tab[, k])
      if (any(gap) && !all(gap)) {
        r <- which(gap)[1]
        k2 <- which(!is.na(tab[r, ]))[1]
        t <- masters[k2]
        i <- tab[r, k2]
        return(paste0(at(t, i), sprintf("%s has no %s token beside it; strict = TRUE refuses a record in which only some tokens have one",
                                        token_text(markers, tk, t, i), label_of(markers[masters[k]]))))
      }
    }
  }
  NA_character_
}

# The problem of every failed record of a corpus (NA for the others).
log_problems <- function(corpus, status, skip, bytes, line, message) {
  out <- rep(NA_character_, length(status))
  src <- attr(corpus, "record.source")
  fmt <- attr(corpus, "format.descriptor")
  if (!is.character(src) || length(src) != length(status) || !inherits(fmt, "toolbox_format")) return(out)
  for (r in which(status %in% "failure" & !is.na(src))) {
    first <- if (is.na(line[r])) 1L else line[r]
    p <- tryCatch(record_problem(strsplit(src[r], "\n", fixed = TRUE)[[1]], first, fmt, skip[r], bytes[r], message[r]),
                  error = function(e) NA_character_)
    if (is.na(p)) {
      why <- sub("^\t(error: )?", "", strsplit(message[r], "\n", fixed = TRUE)[[1]][1])
      p <- sprintf("line %d, column 1: %s", first, why)
    }
    out[r] <- p
  }
  out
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
  check_corpus(corpus, fn, "corpus")
  log <- parse_log(corpus)
  if (is.character(record) && length(record) == 1L && !is.na(record)) {
    r <- match(record, log$id)
    if (is.na(r)) stop_user(fn, sprintf("no record has the id '%s'", record), class = "corvane_error_argument")
  } else {
    r <- check_integer(record, "record", fn, na_ok = FALSE)
    if (length(r) != 1L || r < 1L || r > nrow(log)) {
      stop_user(fn, sprintf("'record' must be one record number from 1 to %d, or a record's id", nrow(log)),
                class = "corvane_error_argument")
    }
  }
  row <- log[r, ]
  head <- sprintf("record %d (%s)%s: %s", r, row$id,
                  if (is.na(row$line)) "" else sprintf(", %sline %d", if (is.na(row$file)) "" else paste0(basename(row$file), " "), row$line),
                  row$status)
  src <- attr(corpus, "record.source")[r]
  if (!identical(row$status, "failure") || is.null(src) || is.na(src)) {
    out <- c(head, if (identical(row$status, "failure")) row$message else "nothing failed in this record")
    cat(out, sep = "\n")
    return(invisible(out))
  }
  lines <- strsplit(src, "\n", fixed = TRUE)[[1]]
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
