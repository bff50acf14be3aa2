# The failure explainer step by step in R, record by record: the reference
# that the importer's own reasons (parse_log()'s problems) are held to.  A
# failed record is taken apart again (record_tokens(), below) and the importer's steps are run in its order: the
# tier checks level by level, force alignment between levels, the sweep
# over the levels, strict mode's gaps.  The first step that fails names the
# token that does not line up, by its line and column in the file.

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

# The states of a level in the sweep, as the importer names them.
sweep_states <- c(pending = 0L, open = 1L, done = 2L, closing = 3L, place_keep = 4L, place_close = 5L)

# The problem of one failed record: "line L, column C: ..." or NA.  The
# importer's steps in its order: the tier checks level by level, force
# alignment between levels, the sweep over the levels, strict mode's gaps.
record_problem <- function(src, first_line, format, skip, bytes, message) {
  tk <- record_tokens(src, first_line, format, skip, bytes)
  markers <- format$markers
  masters <- vapply(seq(2L, length.out = max(0L, format$level_count - 1L)),
                    function(l) which(format$levels == l & seq_along(markers) > 1L)[1], 0L)
  masters <- masters[!is.na(masters)]
  for (l in seq(2L, length.out = max(0L, format$level_count - 1L))) {
    p <- tier_check_problem(tk, format, which(format$levels == l & seq_along(markers) > 1L))
    if (!is.na(p)) return(p)
  }
  if (!length(masters)) return(NA_character_)
  forced <- force_problem(tk, format, masters)
  if (!is.na(forced$problem)) return(forced$problem)
  sweep_problem(forced$tk, format, masters)
}

problem_at <- function(tk, t, i) sprintf("line %d, column %d: ", tk[[t]]$line[i], tk[[t]]$col[i])

# The tier checks of one level (`group`: its master tier first): column
# tiers start in a master token's column, count tiers have a token for
# every master token, and no dependent token comes after the last master
# token.
tier_check_problem <- function(tk, format, group) {
  markers <- format$markers
  ntok <- function(t) length(tk[[t]]$text)
  codes <- corvane:::tier_type_codes
  M <- group[1]
  deps <- group[-1]
  if (!ntok(M)) {
    for (D in deps) if (ntok(D)) {
      return(paste0(problem_at(tk, D, 1L), sprintf("%s stands in a record without its master tier %s; add the %s line or check the markers",
                                                   token_text(markers, tk, D, 1L), label_of(markers[M]), label_of(markers[M]))))
    }
    return(NA_character_)
  }
  cur <- rep(1L, length(deps))
  for (j in seq_along(deps)) if (!ntok(deps[j])) cur[j] <- NA
  for (m in seq_len(ntok(M))) {
    for (j in seq_along(deps)) {
      D <- deps[j]
      d <- cur[j]
      column <- format$types[D] == codes[["column"]]
      if (!is.na(d) && d <= ntok(D)) {
        if (column && tk[[D]]$offset[d] < tk[[M]]$offset[m]) {
          return(paste0(problem_at(tk, D, d), sprintf("%s does not start in the column of a %s token: it %s",
                                                      token_text(markers, tk, D, d), label_of(markers[M]),
                                                      against(markers, tk, D, d, M, reach = FALSE))))
        }
        if (!(column && tk[[D]]$offset[d] > tk[[M]]$offset[m])) cur[j] <- d + 1L
      } else if (!is.na(d) && format$types[D] == codes[["count"]]) {
        return(paste0(problem_at(tk, M, m), sprintf("%s has no %s token: %s has %d tokens, %s %d",
                                                    token_text(markers, tk, M, m), label_of(markers[D]), label_of(markers[D]),
                                                    ntok(D), label_of(markers[M]), ntok(M))))
      }
    }
  }
  for (j in seq_along(deps)) {
    d <- cur[j]
    if (!is.na(d) && d <= ntok(deps[j])) {
      return(paste0(problem_at(tk, deps[j], d), sprintf("%s comes after the last %s token, %s",
                                                        token_text(markers, tk, deps[j], d), label_of(markers[M]),
                                                        token_text(markers, tk, M, ntok(M), tk[[deps[j]]]$line[d]))))
    }
  }
  NA_character_
}

# Force alignment: a level of type "force" pairs its words (tokens not bound
# by a joiner) with the coarser level's words by order, shifting the offsets
# of either side as the importer does.  Returns the tokens as shifted, and
# the problem of a word left without a partner (or NA).
force_problem <- function(tk, format, masters) {
  markers <- format$markers
  n <- length(masters)
  lv <- tk[masters]
  len <- vapply(lv, function(v) length(v$text), 0L)
  shift <- function(ks, from, d) {
    for (i in ks) {
      f <- which(lv[[i]]$offset >= from)
      if (length(f)) lv[[i]]$offset[f[1]:len[i]] <<- lv[[i]]$offset[f[1]:len[i]] + d
    }
  }
  for (q in seq_len(n - 1L)) {
    if (format$types[masters[q + 1L]] != corvane:::tier_type_codes[["force"]] || !len[q + 1L]) next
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
      return(list(tk = tk, problem = paste0(problem_at(tk, masters[q + 1L], W), sprintf(
        "%s has no %s word to pair with: force alignment pairs the %s words (tokens not bound by a joiner) with the %d %s words by order",
        token_text(markers, tk, masters[q + 1L], W), label_of(markers[masters[q]]),
        label_of(markers[masters[q + 1L]]), len[q], label_of(markers[masters[q]])))))
    }
    if (U <= len[q] && W > len[q + 1L]) {
      X <- len[q + 1L]
      u <- lv[[q]]$offset[U]
      d <- lv[[q + 1L]]$offset[X] + lv[[q + 1L]]$width[X] + 2L - u
      if (d > 0L) shift(seq_len(q), u, d)
    }
  }
  tk[masters] <- lv
  list(tk = tk, problem = NA_character_)
}

# The sweep over the levels, as the importer runs it: the token that cannot
# be placed, or (when every token is placed) the first gap that strict mode
# refuses; NA when neither.
sweep_problem <- function(tk, format, masters) {
  markers <- format$markers
  st <- sweep_states
  n <- length(masters)
  lv <- tk[masters]
  len <- vapply(lv, function(v) length(v$text), 0L)
  cur <- rep(1L, n)
  state <- ifelse(len == 0L, st[["done"]], st[["pending"]])
  rows <- list()
  off <- function(k) lv[[k]]$offset[cur[k]]
  repeat {
    place <- state == st[["place_keep"]] | state == st[["place_close"]]
    if (any(place)) rows[[length(rows) + 1L]] <- ifelse(place, cur, NA_integer_)
    state[state == st[["place_keep"]]] <- st[["open"]]
    state[state == st[["place_close"]]] <- st[["closing"]]
    for (k in which(state == st[["closing"]])) {
      cur[k] <- cur[k] + 1L
      state[k] <- if (cur[k] <= len[k]) st[["pending"]] else st[["done"]]
    }
    if (all(state == st[["done"]])) break
    pend <- which(state == st[["pending"]])
    P <- NA_integer_
    if (length(pend)) {
      po <- vapply(pend, off, 0)
      P <- max(pend[po == min(po)])
    }
    if (!is.na(P)) {
      if (P == 1L) {
        state[1] <- st[["place_close"]]
        next
      }
      reach <- off(P) + lv[[P]]$width[cur[P]]
      upper <- seq_len(P - 1L)
      jump <- any(vapply(upper, function(k) state[k] == st[["open"]] && cur[k] < len[k] && lv[[k]]$offset[cur[k] + 1L] <= reach, NA))
      if (!jump) {
        open <- any(state[upper] == st[["open"]])
        together <- upper[vapply(upper, function(k) state[k] == st[["pending"]] && off(k) == off(P), NA)]
        state[together] <- st[["place_keep"]]
        if (open || length(together)) {
          state[upper][state[upper] == st[["open"]]] <- st[["place_keep"]]
          state[P] <- st[["place_keep"]]
          next
        }
      }
    }
    open <- which(state == st[["open"]])
    if (!length(open)) {
      t <- masters[P]
      i <- cur[P]
      return(paste0(problem_at(tk, t, i), sprintf("%s %s", token_text(markers, tk, t, i), against(markers, tk, t, i, masters[P - 1L]))))
    }
    oo <- vapply(open, off, 0)
    state[max(open[oo == max(oo)])] <- st[["closing"]]
  }
  strict_gap_problem(tk, format, masters, rows)
}

# Every token placed: the strict test failed where a level has gaps in some
# rows but not in all.
strict_gap_problem <- function(tk, format, masters, rows) {
  if (!length(rows)) return(NA_character_)
  tab <- do.call(rbind, rows)
  for (k in seq_along(masters)) {
    gap <- is.na(tab[, k])
    if (any(gap) && !all(gap)) {
      r <- which(gap)[1]
      k2 <- which(!is.na(tab[r, ]))[1]
      t <- masters[k2]
      i <- tab[r, k2]
      return(paste0(problem_at(tk, t, i), sprintf("%s has no %s token beside it; strict = TRUE refuses a record in which only some tokens have one",
                                                  token_text(format$markers, tk, t, i), label_of(format$markers[masters[k]]))))
    }
  }
  NA_character_
}

# The problem of every failed record of a corpus (NA for the others), one
# record at a time.
log_problems_reference <- function(corpus, status, skip, bytes, line, message, only = NULL) {
  out <- rep(NA_character_, length(status))
  src <- attr(corpus, "records")$source
  fmt <- attr(corpus, "format.descriptor")
  if (!is.list(src) || length(src) != length(status) || !inherits(fmt, "toolbox_format")) return(out)
  todo <- which(status %in% "failure" & lengths(src) > 0L)
  if (!is.null(only)) todo <- intersect(todo, only)
  for (r in todo) {
    first <- if (is.na(line[r])) 1L else line[r]
    p <- tryCatch(record_problem(as.character(src[[r]]), first, fmt, skip[r], bytes[r], message[r]),
                  error = function(e) NA_character_)
    if (is.na(p)) {
      why <- sub("^\t(error: )?", "", strsplit(message[r], "\n", fixed = TRUE)[[1]][1])
      p <- sprintf("line %d, column 1: %s", first, why)
    }
    out[r] <- p
  }
  out
}

# The record's interlinear tokens under the measure (skip, bytes), taken
# apart in R: the reference below works out the importer's steps on them.  Per tier
# a list of vectors text, offset, width, attached, and where each token is
# in the file: line, col (1-based, in measure units), at (1-based characters).
record_tokens <- function(src, first_line, format, skip, bytes) {
  markers <- format$markers
  scan <- .Call(corvane:::C__read_lines, src, markers, NULL)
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
