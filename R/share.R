# Sharing a corpus: glossed examples for papers (plain text, LaTeX for
# gb4e, expex and linguex, Markdown, HTML), a data frame for glossr, a CLDF
# ExampleTable, the Toolbox writer and a self-contained HTML view.
# Covered by tests/testthat/test-share.R.

# ---- records to share ------------------------------------------------------

# Record numbers from numbers, record ids or a hits data frame, with the hit
# units of each record: list(records, marks), marks a list parallel to
# records of data frames (level, unit).
share_records <- function(corpus, records, fn) {
  n <- length(corpus_tiers(corpus)[[1]])
  none <- data.frame(level = character(), unit = integer(), stringsAsFactors = FALSE)
  if (is.null(records)) return(list(records = seq_len(n), marks = rep(list(none), n)))
  if (inherits(records, "corvane_hits")) {
    if (!is.data.frame(records) || !all(c("record", "level", "unit") %in% names(records))) {
      stop_user(fn, "'records' is a corvane_hits object without the columns record, level and unit",
                class = "corvane_error_records")
    }
    rec <- check_integer(records$record, "records$record", fn, na_ok = FALSE)
    check_record_range(rec, n, fn)
    ids <- corpus_tiers(corpus)[[1]]
    if (!is.null(records$id) && !all(as_utf8(as.character(records$id)) == as_utf8(ids[rec]))) {
      stop_user(fn, "the hits do not come from this corpus: their record ids differ from the corpus's",
                class = "corvane_error_records")
    }
    keep <- unique(rec)
    # every matched unit of every match, or the hit unit itself
    m <- hit_marks(records)
    by <- split(data.frame(level = as.character(m$level), unit = as.integer(m$unit), stringsAsFactors = FALSE),
                factor(rec[m$hit], levels = keep))
    return(list(records = keep, marks = unname(by)))
  }
  # the same selection as x[i]: numbers (negative ones leave records out),
  # ids, factors of ids, a logical vector
  rec <- resolve_records(corpus, records, fn, "records")
  list(records = rec, marks = rep(list(none), length(rec)))
}

check_record_range <- function(rec, n, fn) {
  bad <- rec[rec < 1L | rec > n]
  if (length(bad)) {
    stop_user(fn, sprintf("record %d does not exist; the corpus has %d record%s", bad[1], n, if (n == 1L) "" else "s"),
              class = "corvane_error_records")
  }
}

# The tiers that form the lines: checked names, their positions and levels.
share_tiers <- function(corpus, words, morphemes, glosses, translation, fn, defaults = character(),
                        translation_arg = "translation") {
  fmt <- attr(corpus, "format.descriptor")
  markers <- names(corpus_tiers(corpus))
  levels <- if (is.list(fmt) && identical(as_utf8(fmt$markers), as_utf8(markers))) fmt$levels else NULL
  if (is.null(levels)) stop_user(fn, "the corpus has no format descriptor that matches its tiers", class = "corvane_error_format")
  L <- length(corpus_tok(corpus))
  from_format <- format_defaults(corpus)
  one <- function(x, what, interlinear, optional = TRUE) {
    if (is.null(x) && optional) return(NULL)
    x <- check_string(x, what, fn)
    t <- match(as_utf8(sub("^\\\\", "", x)), as_utf8(markers))
    # a tier left at its default that the corpus lacks: the one its format
    # gives that line
    if (is.na(t) && what %in% defaults && what %in% names(from_format) && !is.na(from_format[[what]])) {
      t <- match(as_utf8(from_format[[what]]), as_utf8(markers))
    }
    # a tier left at its default may be missing: its line is left out
    if (is.na(t) && what %in% defaults && optional) return(NULL)
    if (is.na(t)) {
      stop_user(fn, sprintf("'%s' names tier '%s', which the corpus does not have (its tiers: %s)", what, x,
                            paste(markers, collapse = ", ")), class = "corvane_error_tier")
    }
    lv <- levels[t]
    if (interlinear && (t == 1L || lv < 2L || lv > L)) {
      stop_user(fn, sprintf("'%s' must name an interlinear tier; '%s' is on level %d (interlinear levels: 2 to %d)",
                            what, markers[t], lv, L), class = "corvane_error_tier")
    }
    if (!interlinear && lv >= 2L && t != 1L) {
      stop_user(fn, sprintf("'%s' must name a tier with one text per record; '%s' is interlinear (level %d)",
                            what, markers[t], lv), class = "corvane_error_tier")
    }
    list(tier = t, marker = markers[t], level = lv)
  }
  w <- one(words, "words", TRUE, optional = FALSE)
  m <- one(morphemes, "morphemes", TRUE)
  g <- one(glosses, "glosses", TRUE)
  for (x in list(m, g)) {
    if (!is.null(x) && x$level < w$level) {
      stop_user(fn, sprintf("tier '%s' lies on a coarser level (%d) than the words tier '%s' (%d)",
                            x$marker, x$level, w$marker, w$level), class = "corvane_error_tier")
    }
  }
  tr <- one(translation, translation_arg, FALSE)
  list(words = w, morphemes = m, glosses = g, translation = tr,
       joiners = if (is.list(fmt$joiners)) fmt$joiners else rep(list(character()), length(markers)))
}

# The pieces of the examples of records `recs` (records may repeat) as
# columns, worked out for all records at once with vector operations:
# `marks` is parallel to `recs`.  Per example (`n` of them): record, id,
# translation (NA for none), words_only, plain (no morpheme or gloss
# lines); per word, in example order: ex (its example), words, pos (its
# unit), hit; morph and gloss: the word's parts (parts_of_words()), NULL
# when the corpus has no such line; per segment (the units under the
# words): seg_word, seg_unit, seg_hit.
examples_columns <- function(corpus, recs, tiers, marks, lists = FALSE) {
  n_sel <- length(recs)
  tiers_ <- corpus_tiers(corpus)
  tok <- corpus_tok(corpus)
  rec_col <- tok[[1]]
  count <- tabulate(rec_col, length(tiers_[[1]]))
  first <- cumsum(c(1L, count))[recs]
  rows <- sequence(count[recs], first)
  sel_row <- rep.int(seq_len(n_sel), count[recs])
  w <- tiers$words
  wcol <- tok[[w$level]][rows]
  # the words of each selection: the runs of word positions
  has_w <- which(!is.na(wcol))
  wr <- wcol[has_w]
  ws <- sel_row[has_w]
  nw <- length(wr)
  new_w <- if (nw) c(TRUE, wr[-1L] != wr[-nw] | ws[-1L] != ws[-nw]) else logical()
  pos <- wr[new_w]
  word_sel <- ws[new_w]
  n_words <- tabulate(word_sel, n_sel)
  words <- na_blank(tiers_[[w$tier]][pos])
  base <- if (!is.null(tiers$morphemes)) tiers$morphemes else tiers$glosses
  # the units under each word (rows with a word and a unit, runs of both)
  seg_word <- seg_unit <- integer()
  if (!is.null(base)) {
    col <- tok[[base$level]][rows]
    wi <- cumsum(new_w)  # the word (index into pos) of each row with a word
    u <- col[has_w]
    keep <- !is.na(u)
    u <- u[keep]
    wk <- wi[keep]
    nu <- length(u)
    new_u <- if (nu) c(TRUE, u[-1L] != u[-nu] | wk[-1L] != wk[-nu]) else logical()
    seg_unit <- u[new_u]
    seg_word <- wk[new_u]
  }
  n_seg <- tabulate(seg_word, length(pos))
  # words only: a selection whose words hold no unit at all
  seg_sel <- word_sel[seg_word]
  segs_in_sel <- tabulate(seg_sel, n_sel)
  words_only <- if (is.null(base)) rep(FALSE, n_sel) else n_words > 0L & segs_in_sel == 0L & base$level != w$level
  morph_p <- gloss_p <- NULL
  if (!is.null(base)) {
    bj <- joiner_chars(tiers$joiners[[base$tier]])
    seg <- tiers_[[base$tier]][seg_unit]
    if (!is.null(tiers$morphemes)) morph_p <- parts_of_words(seg, seg, bj, bj, seg_word, length(pos), lists)
    if (!is.null(tiers$glosses)) {
      gj <- joiner_chars(tiers$joiners[[tiers$glosses$tier]])
      g <- tiers_[[tiers$glosses$tier]][seg_unit]
      gloss_p <- parts_of_words(g, seg, gj, bj, seg_word, length(pos), lists)
      # an unglossed word is one ellipsis
      glossed <- tabulate(seg_word[!is.na(g)], length(pos)) > 0L
      if (lists) gloss_p$parts[!glossed] <- list("\u2026")
      gloss_p$joined[!glossed] <- "\u2026"
      if (lists) gloss_p$seps[!glossed] <- list(character())
      gloss_p$unglossed <- !glossed
    }
  }
  # the hits: words of the rows whose unit is marked, or the units of the
  # base level that are marked
  word_hit <- logical(length(pos))
  seg_hit <- logical(length(seg_unit))
  m_sel <- rep.int(seq_len(n_sel), lengths(lapply(marks, .subset2, "unit")))
  if (length(m_sel)) {
    m_level <- match(as_utf8(unlist(lapply(marks, function(m) as.character(m$level)), use.names = FALSE)), as_utf8(names(tok)))
    m_unit <- unlist(lapply(marks, function(m) as.integer(m$unit)), use.names = FALSE)
    for (lv in unique(m_level[!is.na(m_level) & m_level >= 2L])) {
      mine <- m_level %in% lv
      key <- paste(m_sel[mine], m_unit[mine])
      if (!is.null(base) && lv == base$level && lv != w$level) {
        seg_hit <- seg_hit | paste(seg_sel, seg_unit) %in% key
      } else {
        r_hit <- paste(sel_row, tok[[lv]][rows]) %in% key & !is.na(wcol)
        hit_words <- unique(paste(sel_row[r_hit], wcol[r_hit]))
        word_hit <- word_hit | paste(word_sel, pos) %in% hit_words
      }
    }
  }
  tr <- if (is.null(tiers$translation)) rep(NA_character_, n_sel) else tiers_[[tiers$translation$tier]][recs]
  list(n = n_sel, record = recs, id = tiers_[[1]][recs], translation = tr, words_only = words_only,
       plain = rep(is.null(base), n_sel) | words_only, ex = word_sel, words = words, pos = pos, hit = word_hit,
       morph = morph_p, gloss = gloss_p, seg_word = seg_word, seg_unit = seg_unit, seg_hit = seg_hit)
}

# The pieces of the examples of records `recs` as one list per example:
# record, id, words, word_pos, morph_parts and gloss_parts (per word its
# parts and the joiners between them), morphemes and glosses (the words
# joined from them), translation, hit, seg_hit (per word, its units' hits),
# words_only.  Without `parts`, the parts of each word are left out (the
# writers of tables need the words joined only).
examples_pieces <- function(corpus, recs, tiers, marks, parts = TRUE) {
  if (!length(recs)) return(list())
  cols <- examples_columns(corpus, recs, tiers, marks, lists = parts)
  n_sel <- cols$n
  pos <- cols$pos
  words <- cols$words
  words_only <- cols$words_only
  word_hit <- cols$hit
  seg_hit <- cols$seg_hit
  morph_p <- cols$morph
  gloss_p <- cols$gloss
  by_sel <- function(x, f, n) split(x, int_factor(f, n))
  w_of <- by_sel(seq_along(pos), cols$ex, n_sel)
  s_of <- by_sel(seq_along(cols$seg_word), cols$seg_word, length(pos))
  tr <- cols$translation
  morph_joined <- morph_p$joined
  gloss_joined <- gloss_p$joined
  ids <- cols$id
  lapply(seq_len(n_sel), function(i) {
    wi <- w_of[[i]]
    plain <- cols$plain[i]
    parts_list <- function(p) lapply(wi, function(k) list(parts = p$parts[[k]], seps = p$seps[[k]]))
    list(record = cols$record[i], id = ids[i], words = words[wi], word_pos = pos[wi],
         morph_parts = if (parts && !plain && !is.null(morph_p)) parts_list(morph_p),
         gloss_parts = if (parts && !plain && !is.null(gloss_p)) parts_list(gloss_p),
         morphemes = if (!plain && !is.null(morph_p)) morph_joined[wi],
         glosses = if (!plain && !is.null(gloss_p)) gloss_joined[wi],
         translation = if (is.na(tr[i])) NULL else tr[i], hit = word_hit[wi],
         seg_hit = if (plain) list() else lapply(wi, function(k) { h <- seg_hit[s_of[[k]]]; if (length(h)) h else FALSE }),
         words_only = words_only[i])
  })
}

# Every word's segments as the Leipzig rules write them, all words at once:
# the bare parts and the joiner between each two (the one the boundary's
# morphemes carry, `-` when they carry none); joiners at the word's edges
# stay with their part; an unglossed segment is an ellipsis.  `seg` are the
# texts of word `word` (1..n_words, ascending), `by` the morphemes that
# decide the boundaries; list(parts, seps), each a list by word.
parts_of_words <- function(seg, by, seg_joiners, by_joiners, word, n_words, lists = TRUE) {
  seg[is.na(seg)] <- "\u2026"
  by[is.na(by)] <- ""
  k <- tabulate(word, n_words)
  n <- length(seg)
  at <- sequence(k[word[!duplicated(word)]])  # position of each segment in its word
  last_in <- at == k[word]
  many <- k[word] > 1L
  parts <- seg
  # the joiners are single characters: a text starts (ends) with one of
  # them when its first (last) character is one
  starts_j <- function(x, js) Reduce(`|`, lapply(js, function(j) startsWith(x, j)), logical(length(x)))
  ends_j <- function(x, js) Reduce(`|`, lapply(js, function(j) endsWith(x, j)), logical(length(x)))
  if (length(seg_joiners)) {
    lead <- many & at > 1L & starts_j(parts, seg_joiners)
    parts[lead] <- substr(parts[lead], 2L, nchar(parts[lead]))
    trail <- many & !last_in & ends_j(parts, seg_joiners)
    parts[trail] <- substr(parts[trail], 1L, nchar(parts[trail]) - 1L)
  }
  # the joiner after each segment but a word's last: the one that ends its
  # morpheme, else the one that starts the next, else "-"
  inner <- which(!last_in)
  nxt <- inner + 1L
  sep <- rep("-", length(inner))
  done <- logical(length(inner))
  for (j in by_joiners) {
    hit <- !done & endsWith(by[inner], j)
    sep[hit] <- j
    done <- done | hit
  }
  for (j in by_joiners) {
    hit <- !done & startsWith(by[nxt], j)
    sep[hit] <- j
    done <- done | hit
  }
  after <- character(n)
  after[inner] <- sep
  joined <- concat_pieces(parts, after, word, n_words)
  p <- seps <- NULL
  if (lists) {
    p <- split(parts, int_factor(word, n_words))
    p[k == 0L] <- list("")
    seps <- split(sep, int_factor(word[inner], n_words))
  }
  list(parts = p, seps = seps, joined = joined, flat = parts, after = after, inner = inner)
}

# Integer codes 1..n as a factor, without the matching of levels as text
# that factor() does.
int_factor <- function(f, n) structure(as.integer(f), levels = as.character(seq_len(n)), class = "factor")

joiner_chars <- function(j) unique(substr(j[nzchar(j)], 1L, 1L))

# example_lines() of every example at once, the escapes and marks applied
# to all words and parts in one go: a list parallel to `ex`.
all_example_lines <- function(ex, word = identity, gloss = word, mark = identity) {
  n_ex <- length(ex)
  if (!n_ex) return(list())
  nw <- vapply(ex, function(e) length(e$words), 0L)
  words <- word(unlist(lapply(ex, `[[`, "words"), use.names = FALSE))
  hit <- unlist(lapply(ex, `[[`, "hit"), use.names = FALSE)
  if (any(hit)) words[hit] <- mark(words[hit])
  words_of <- split(words, int_factor(rep.int(seq_len(n_ex), nw), n_ex))
  each_all <- function(key, part) {
    has <- which(!vapply(ex, function(e) is.null(e[[key]]), NA))
    out <- vector("list", n_ex)
    if (!length(has)) return(out)
    pl <- unlist(lapply(ex[has], `[[`, key), recursive = FALSE, use.names = FALSE)
    per_ex <- vapply(ex[has], function(e) length(e[[key]]), 0L)
    p <- lapply(pl, `[[`, "parts")
    n <- lengths(p)
    pv <- part(unlist(p, use.names = FALSE))
    sh <- unlist(lapply(ex[has], `[[`, "seg_hit"), recursive = FALSE, use.names = FALSE)
    hv <- if (identical(lengths(sh), n)) unlist(sh, use.names = FALSE) else
      unlist(lapply(seq_along(n), function(i) rep_len(sh[[i]], n[i])), use.names = FALSE)
    if (any(hv)) pv[hv] <- mark(pv[hv])
    seps <- word(unlist(lapply(pl, `[[`, "seps"), use.names = FALSE))
    after <- character(length(pv))
    after[-cumsum(n)] <- seps
    joined <- concat_pieces(pv, after, rep.int(seq_along(n), n), length(n))
    out[has] <- split(joined, int_factor(rep.int(seq_along(has), per_ex), length(has)))
    out
  }
  m <- each_all("morph_parts", word)
  g <- each_all("gloss_parts", gloss)
  lapply(seq_len(n_ex), function(i) {
    Filter(Negate(is.null), list(unname(words_of[[i]]), if (!is.null(ex[[i]]$morph_parts)) unname(m[[i]]),
                                 if (!is.null(ex[[i]]$gloss_parts)) unname(g[[i]])))
  })
}

# x pasted together within each group g (1..n), in the order of x, `sep`
# between two of a group.
concat_by <- function(x, g, n, sep = "") .Call(C__concat_by, as.character(x), as.integer(g), as.integer(n), sep)

# parts followed by what comes after each, pasted together by group g.
concat_pieces <- function(parts, after, g, n) {
  concat_by(as.vector(rbind(parts, after)), rep(g, each = 2L), n)
}

# The elements of groups `g` by their position in their group: `order` holds
# first every group's first element, then every second one, and so on;
# `starts` and `ends` where each position's run begins and ends.  Each run
# holds a group at most once, so that a loop over the positions works on
# all groups at once.
position_slices <- function(g) {
  o <- order(g, method = "radix")
  gs <- g[o]
  at <- seq_along(gs) - match(gs, gs) + 1L
  by_at <- order(at, method = "radix")
  ends <- cumsum(tabulate(at))
  list(order = o[by_at], starts = c(1L, ends[-length(ends)] + 1L), ends = ends)
}

# Words (col: the widest entry of each word's column; ex: its example,
# ascending) into groups of lines no wider than `avail` (per example), a
# word wider than it alone: the group of each word, 1 for every word of an
# example of one word.
wrap_groups <- function(col, ex, n, avail) {
  grp <- rep(1L, length(col))
  if (!length(col)) return(grp)
  wrap <- tabulate(ex, n)[ex] > 1L
  used <- integer(n)
  g <- rep(1L, n)
  sl <- position_slices(ex)
  for (k in seq_along(sl$ends)) {
    i <- sl$order[sl$starts[k]:sl$ends[k]]
    e <- ex[i]
    new <- wrap[i] & used[e] > 0L & used[e] + col[i] > avail[e]
    g[e[new]] <- g[e[new]] + 1L
    used[e[new]] <- 0L
    grp[i] <- g[e]
    used[e] <- used[e] + col[i] + 1L
  }
  grp
}

# The aligned lines of blocks of words, as write_aligned_strings() lays out
# each block: `entries` a list of lines (each an entry per word, NULL for a
# line no block has), `width` their measures, `has` per line and word
# whether the word's block has that line, `block` each word's block
# (1..n_blocks, ascending).  Every entry after a block's first starts one
# blank after the widest line of the block so far among those whose entry
# there is not empty; an empty entry adds nothing.  A list of lines, each
# a text per block.
aligned_blocks <- function(entries, width, has, block, n_blocks) {
  nl <- length(entries)
  sl <- position_slices(block)
  W <- lapply(seq_len(nl), function(k) integer(n_blocks))
  pad <- lapply(seq_len(nl), function(k) rep(NA_integer_, length(block)))
  for (j in seq_along(sl$ends)) {
    i <- sl$order[sl$starts[j]:sl$ends[j]]
    b <- block[i]
    if (j == 1L) {
      for (k in seq_len(nl)) if (!is.null(entries[[k]])) {
        W[[k]][b] <- width[[k]][i]
        pad[[k]][i] <- 0L
      }
      next
    }
    target <- integer(length(i))
    present <- vector("list", nl)
    for (k in seq_len(nl)) if (!is.null(entries[[k]])) {
      present[[k]] <- has[[k]][i] & nzchar(entries[[k]][i])
      target <- pmax(target, W[[k]][b] * present[[k]])
    }
    for (k in seq_len(nl)) if (!is.null(entries[[k]])) {
      p <- present[[k]]
      pad[[k]][i[p]] <- target[p] - W[[k]][b[p]] + 1L
      W[[k]][b[p]] <- target[p] + 1L + width[[k]][i[p]]
    }
  }
  lapply(seq_len(nl), function(k) {
    if (is.null(entries[[k]])) return(NULL)
    # each entry after its blanks (runs of blanks made once per length),
    # pasted together natively
    p <- pad[[k]]
    shown <- !is.na(p)
    blanks <- character(length(p))
    blanks[shown] <- strrep(" ", seq.int(0L, max(0L, p[shown])))[p[shown] + 1L]
    text <- entries[[k]]
    text[!shown] <- ""
    concat_pieces(blanks, text, block, n_blocks)
  })
}

# The lines of every example of columns `cols` (examples_columns()), as
# all_example_lines() gives them but flat: per word its entry in the words
# line, and in the morpheme and gloss lines (NULL without them); has_m and
# has_g tell per example whether it has those lines.
columns_lines <- function(cols, word = identity, gloss = word, mark = identity) {
  words <- word(cols$words)
  if (any(cols$hit)) words[cols$hit] <- mark(words[cols$hit])
  n_words <- length(cols$words)
  line_of <- function(p, part) {
    if (is.null(p)) return(NULL)
    pv <- part(p$flat)
    hv <- cols$seg_hit
    if (any(hv)) pv[hv] <- mark(pv[hv])
    after <- character(length(pv))
    if (length(p$inner)) after[p$inner] <- word(p$after[p$inner])
    joined <- concat_pieces(pv, after, cols$seg_word, n_words)
    # a word without units is one empty part; an unglossed word one ellipsis
    # (marked as its first unit is)
    bare <- tabulate(cols$seg_word, n_words) == 0L
    if (any(bare)) joined[bare] <- part("")
    if (!is.null(p$unglossed) && any(p$unglossed)) {
      u <- which(p$unglossed)
      v <- rep(part("\u2026"), length(u))
      first <- match(u, cols$seg_word)
      h <- !is.na(first) & hv[first]
      if (any(h)) v[h] <- mark(v[h])
      joined[u] <- v
    }
    joined
  }
  shown <- !cols$plain
  list(words = words, morph = line_of(cols$morph, word), gloss = line_of(cols$gloss, gloss),
       has_m = shown & !is.null(cols$morph), has_g = shown & !is.null(cols$gloss))
}

# render_text() of every example at once, from the columns and their lines
# (columns_lines() with text marks).
render_text_columns <- function(cols, lines, width) {
  n <- cols$n
  if (!n) return(character())
  ex <- cols$ex
  label <- paste0("(", cols$id, ")")
  lw <- char_len(label)
  entries <- list(lines$words, lines$morph, lines$gloss)
  has <- list(rep(TRUE, length(ex)), lines$has_m[ex], lines$has_g[ex])
  widths <- lapply(seq_along(entries), function(k) {
    if (is.null(entries[[k]])) return(NULL)
    w <- char_len(entries[[k]], skip_invisibles = TRUE, use_bytes = FALSE)
    w[!has[[k]]] <- 0L
    w
  })
  col <- do.call(pmax, widths[!vapply(widths, is.null, NA)])
  grp <- wrap_groups(col, ex, n, width - lw - 1L)
  nw <- length(ex)
  block <- cumsum(c(TRUE, ex[-1L] != ex[-nw] | grp[-1L] != grp[-nw]))[seq_len(nw)]
  n_blocks <- if (nw) block[nw] else 0L
  text <- aligned_blocks(entries, widths, has, block, n_blocks)
  b_ex <- ex[match(seq_len(n_blocks), block)]
  b_first <- !duplicated(b_ex)
  # the output lines: per block a blank line before it (but the first of
  # its example), then its lines; an example without words has empty
  # lines; then the translation
  # each output line: its example, its place (block, line kind) and text
  o_ex <- o_key <- o_k <- integer()
  o_text <- character()
  add <- function(e, key, k, text) {
    o_ex <<- c(o_ex, e)
    o_key <<- c(o_key, key)
    o_k <<- c(o_k, rep_len(k, length(e)))
    o_text <<- c(o_text, rep_len(text, length(e)))
  }
  sep <- which(!b_first)
  add(b_ex[sep], sep, 0L, "")
  no_words <- which(tabulate(ex, n) == 0L)
  kinds <- list(rep(TRUE, n), lines$has_m, lines$has_g)
  for (k in 1:3) {
    if (is.null(text[[k]])) next
    on <- which(kinds[[k]][b_ex])
    add(b_ex[on], on, k, text[[k]][on])
    nk <- no_words[kinds[[k]][no_words]]
    add(nk, rep(0L, length(nk)), k, "")
  }
  tr <- which(!is.na(cols$translation))
  add(tr, rep(n_blocks + 1L, length(tr)), 4L, quoted(cols$translation[tr]))
  o <- order(o_ex, o_key, o_k, method = "radix")
  o_ex <- o_ex[o]
  o_text <- o_text[o]
  first <- !duplicated(o_ex)
  prefix <- ifelse(first, paste0(label[o_ex], " "), strrep(" ", lw[o_ex] + 1L))
  prefix[!nzchar(o_text)] <- ""
  concat_by(as.vector(rbind(prefix, o_text, "\n")), rep(o_ex, each = 3L), n)
}

# render_html() of every example at once, from the columns, their HTML
# lines and the examples' labels.
render_html_columns <- function(cols, lines, labels) {
  n <- cols$n
  if (!n) return(character())
  ex <- cols$ex
  nw <- length(ex)
  nbsp <- function(x) {
    x[!nzchar(x)] <- "&#160;"
    x
  }
  # each word's column from its pieces, pasted together natively (no
  # string is made per word)
  span <- function(text, has, cls) {
    open <- inner <- close <- character(nw)
    if (is.null(text)) return(list(open, inner, close))
    on <- which(has[ex])
    open[on] <- sprintf("<span class=\"%s\">", cls)
    inner[on] <- nbsp(text[on])
    close[on] <- "</span>"
    list(open, inner, close)
  }
  div <- rep("<div class=\"igt-word\"><span class=\"igt-w\">", nw)
  div[cols$hit] <- "<div class=\"igt-word igt-hit\"><span class=\"igt-w\">"
  rows <- c(list(div, nbsp(html_escape(cols$words)), "</span>"), span(lines$morph, lines$has_m, "igt-m"),
            span(lines$gloss, lines$has_g, "igt-g"), list("</div>\n"))
  # each example: its head, its words' columns, its translation and end
  tr <- character(n)
  has_tr <- which(!is.na(cols$translation))
  tr[has_tr] <- paste0("<p class=\"igt-ft\">", html_escape(quoted(cols$translation[has_tr])), "</p>\n")
  head <- paste0("<div class=\"igt\" id=\"", labels, "\">\n", "<p class=\"igt-label\">(", html_escape(cols$id), ")</p>\n",
                 "<div class=\"igt-words\">\n")
  tail <- paste0("</div>\n", tr, "</div>\n")
  # the pieces in order: each example's head, k pieces per word, its tail
  # (the words come in example order)
  k <- length(rows)
  per_ex <- tabulate(ex, n)
  pieces <- character(k * nw + 2L * n)
  word_base <- k * (seq_len(nw) - 1L) + 2L * ex - 1L
  for (j in seq_len(k)) pieces[word_base + j] <- rows[[j]]
  head_at <- k * c(0L, cumsum(per_ex))[seq_len(n)] + 2L * seq_len(n) - 1L
  pieces[head_at] <- head
  pieces[head_at + k * per_ex + 1L] <- tail
  concat_by(pieces, rep.int(seq_len(n), k * per_ex + 2L), n)
}

# The lines of an example for a renderer: words, morphemes and glosses
# (NULL for a line left out), escaped and with the hits marked.
example_lines <- function(e, word = identity, gloss = word, mark = identity) {
  words <- word(e$words)
  words[e$hit] <- mark(words[e$hit])
  # every word from its parts: each part through `part`, the hit ones
  # through `mark`, the joiners through `word`; the record's parts in one go
  each <- function(parts, part) {
    if (is.null(parts)) return(NULL)
    p <- lapply(parts, `[[`, "parts")
    n <- lengths(p)
    p <- part(unlist(p, use.names = FALSE))
    hit <- unlist(lapply(seq_along(n), function(i) rep_len(e$seg_hit[[i]], n[i])), use.names = FALSE)
    if (any(hit)) p[hit] <- mark(p[hit])
    seps <- word(unlist(lapply(parts, `[[`, "seps"), use.names = FALSE))
    last <- cumsum(n)
    after <- character(length(p))
    after[-last] <- seps
    vapply(split(paste0(p, after), rep.int(seq_along(n), n)), paste, "", collapse = "", USE.NAMES = FALSE)
  }
  Filter(Negate(is.null), list(words, each(e$morph_parts, word), each(e$gloss_parts, gloss)))
}

# Hits given where a corpus is asked for: the corpus they were found in,
# and the hits as the records.
unwrap_hits <- function(corpus, records) {
  if (inherits(corpus, "corvane_hits") && is.null(records) && inherits(attr(corpus, "corpus"), "language.corpus")) {
    records <- corpus
    corpus <- attr(records, "corpus")
  }
  list(corpus = corpus, records = records)
}

# The corpus of the records that hits lie in, in record order (a corpus is
# returned as it is).
hit_corpus <- function(x, fn) {
  if (!inherits(x, "corvane_hits")) return(x)
  corpus <- attr(x, "corpus")
  if (!inherits(corpus, "language.corpus") || !is.data.frame(x) || !"record" %in% names(x)) {
    stop_user(fn, "'corpus' holds hits without the corpus they were found in (or without their record column)", class = "corvane_error_corpus")
  }
  check_corpus(corpus, fn, "the corpus of the hits")
  recs <- sort(unique(as.integer(x$record)))
  if (anyNA(recs) || any(recs < 1L | recs > n_records(corpus))) {
    stop_user(fn, "'corpus' holds hits whose records are not records of their corpus", class = "corvane_error_corpus")
  }
  select_records(corpus, recs, fn)
}

# Pieces of every example asked for; records without aligned words are
# left out with a warning.  With `columns`, the pieces as columns
# (examples_columns()) with the examples' labels.
collect_examples <- function(corpus, records, words, morphemes, glosses, translation, fn, defaults, parts = TRUE,
                             columns = FALSE, labels = TRUE) {
  # hits alone: they carry the corpus they were found in
  u <- unwrap_hits(corpus, records)
  corpus <- u$corpus
  records <- u$records
  check_corpus(corpus, fn, "corpus")
  tiers <- share_tiers(corpus, words, morphemes, glosses, translation, fn, defaults)
  sel <- share_records(corpus, records, fn)
  status <- record_status(corpus)
  if (labels) labels <- example_ids(corpus_tiers(corpus)[[1]])
  ok <- which(status[sel$records] %in% "ok")
  if (columns) {
    out <- examples_columns(corpus, sel$records[ok], tiers, sel$marks[ok])
    if (is.character(labels)) out$label <- labels[sel$records[ok]]
  } else {
    out <- vector("list", length(sel$records))
    out[ok] <- examples_pieces(corpus, sel$records[ok], tiers, sel$marks[ok], parts)
    for (i in ok) out[[i]]$label <- labels[sel$records[i]]
    out <- Filter(Negate(is.null), out)
  }
  skipped <- sel$records[!status[sel$records] %in% "ok"]
  if (length(skipped)) {
    ids <- corpus_tiers(corpus)[[1]][skipped]
    warn_user(fn, sprintf("record%s %s %s no aligned words (%s) and %s left out; parse_log() says why",
                          if (length(skipped) > 1L) "s" else "", quote_list(ids),
                          if (length(skipped) > 1L) "have" else "has",
                          paste(unique(status[skipped]), collapse = ", "),
                          if (length(skipped) > 1L) "are" else "is"),
              class = "corvane_warning_unaligned")
  }
  out
}

left_at_default <- function(morphemes, glosses, translation, words = FALSE) {
  c("morphemes", "glosses", "translation", "words")[c(morphemes, glosses, translation, words)]
}

# The tiers a corpus's format gives the lines of an example: the words are
# the master of the words level (the level called "w", else the level above
# the finest), the morphemes the master of the finest level and the glosses
# the next tier of that level, the translation the first per-record tier
# after the record marker.  NA where the corpus has none.
format_defaults <- function(corpus) {
  fmt <- attr(corpus, "format.descriptor")
  markers <- names(corpus_tiers(corpus))
  out <- c(words = NA_character_, morphemes = NA_character_, glosses = NA_character_, translation = NA_character_)
  if (!is.list(fmt) || !identical(as_utf8(fmt$markers), as_utf8(markers))) return(out)
  lv <- fmt$levels
  L <- length(corpus_tok(corpus))
  alias <- fmt$level_names
  wl <- if (!is.null(alias) && "w" %in% names(alias)) lv[match(alias[["w"]], markers)] else if (L >= 3L) L - 1L else L
  if (L >= 2L && !is.na(wl)) out[["words"]] <- markers[which(lv == wl)[1]]
  if (L >= 3L && wl < L) {
    fine <- which(lv == L)
    out[["morphemes"]] <- markers[fine[1]]
    if (length(fine) >= 2L) out[["glosses"]] <- markers[fine[2]]
  }
  rec <- which(lv < 2L & seq_along(markers) > 1L)
  if (length(rec)) out[["translation"]] <- markers[rec[1]]
  out
}

record_status <- function(corpus) {
  log <- attr(corpus, "parse.log")
  if (is.null(log)) return(rep("ok", length(corpus_tiers(corpus)[[1]])))
  # as parse_log() has it (which refuses a log that is not text)
  if (is.character(log)) log_status(unname(log)) else parse_log(corpus, problems = FALSE)$status
}

# ---- glossed examples ------------------------------------------------------

#' Glossed examples for papers
#'
#' Turns records into interlinear glossed examples, ready for a paper or a
#' web page: the words, the morpheme-segmented words (the morphemes of each
#' word joined by their joiners, `kelo-mi`), the glosses aligned word by
#' word (`see-PST`), the free translation in quotes and the record id as the
#' label.
#'
#' Formats:
#' * `"text"`: aligned plain text, for the console or an e-mail.
#' * `"latex"`: one example for the package chosen with `style`: `"gb4e"`
#'   (`\ex` with `\gll`/`\glll` and `\glt`), `"expex"` (`\ex \begingl \gla
#'   ... \endgl \xe`) or `"linguex"` (`\ex.` with `\gll`/`\glll`, which it
#'   loads from cgloss4e). LaTeX's special characters are escaped, combining
#'   accents become accent commands, and gloss abbreviations (a part of a
#'   gloss written in capitals, `PST`, `3SG`, as the Leipzig Glossing Rules
#'   have it) are set in small capitals, `\textsc{pst}`. [latex_preamble()]
#'   gives the preamble lines the examples need (the style's package, and
#'   for IPA the tipa mappings of pdflatex or an IPA font for xelatex).
#' * `"markdown"`: a pandoc example list item (`(@label)`) holding the
#'   aligned lines as a preformatted block.
#' * `"html"`: one block per example with a column per word (the word, its
#'   morphemes and its gloss stacked in inline blocks), styled by classes
#'   from one stylesheet, without scripts. `stylesheet = TRUE` puts that
#'   stylesheet in front of the first example.
#'
#' Hits from [query_corpus()] give their records, one example per record,
#' with what they found marked (brackets in text and Markdown, bold in LaTeX,
#' a highlight in HTML): a word, or a morpheme and its gloss. Records that failed to align or are not glossed have no words to
#' show; they are left out with a warning.
#'
#' @param corpus A corpus from [read_toolbox()], or hits from
#'   [query_corpus()] (which carry the corpus they were found in).
#' @param records Record numbers, record ids (entries of the record
#'   marker), a logical vector with one value per record, or hits from
#'   [query_corpus()]; by default every record (or
#'   the records of the hits given as `corpus`).
#' @param format `"text"`, `"latex"`, `"markdown"` or `"html"`.
#' @param style For LaTeX: `"gb4e"`, `"expex"` or `"linguex"`.
#' @param words,morphemes,glosses The tiers that form the lines: the words
#'   tier and, on the morpheme level, the morphemes and their glosses.
#'   `NULL` leaves a line out. Left at their defaults, a corpus without
#'   these tiers (`\\t \\m \\g`, an ELAN file's tiers) gets the tiers its
#'   format gives: the master tier of the words level, the master tier of
#'   the finest level and the next tier of that level.
#' @param translation The tier of the free translation (`NULL`: none); left
#'   at its default, where the corpus has no `ft`, its first per-record tier.
#' @param stylesheet For HTML: put the stylesheet in front of the examples.
#' @param width For text and Markdown: the widest line wanted; an example
#'   is wrapped between words, each word's column of morphemes and glosses
#'   kept together (a word wider than `width` stands alone).
#' @param smallcaps `NULL`, or the character with which the corpus marks
#'   grammatical glosses (`"_"` where glosses are written `_pst`, `_erg`):
#'   such parts are set as abbreviations without the mark, in small
#'   capitals in LaTeX and HTML and in capitals in text and Markdown, as
#'   parts written in capitals are.
#' @return A character vector of class `corvane_gloss`, one example per
#'   record; printing it writes the examples out, one after the other.
#' @seealso [as_glossr()], [write_cldf()], [view_corpus()]
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' corpus <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' gloss_example(corpus, "demo.001")
#' gloss_example(corpus, 1, format = "latex", style = "expex")
#' # the records a query finds, the words it found marked
#' gloss_example(query_corpus(corpus, "@mb{$ge == \"-PST\"}"))
#' # a whole LaTeX document, ready for pdflatex
#' ex <- gloss_example(corpus, 1:4, format = "latex")
#' cat(c("\\documentclass{article}", latex_preamble(ex), "\\begin{document}", ex, "\\end{document}"), sep = "\n")
#' @export
gloss_example <- function(corpus, records = NULL, format = c("text", "latex", "markdown", "html"),
                          style = c("gb4e", "expex", "linguex"), words = "tx", morphemes = "mb",
                          glosses = "ge", translation = "ft", stylesheet = FALSE, smallcaps = NULL,
                          width = getOption("width")) {
  fn <- "gloss_example()"
  format <- check_choice(format, c("text", "latex", "markdown", "html"), "format", fn)
  style <- check_choice(style, c("gb4e", "expex", "linguex"), "style", fn)
  stylesheet <- check_flag(stylesheet, "stylesheet", fn)
  width <- check_integer(width, "width", fn, na_ok = FALSE)
  if (length(width) != 1L || width < 10L) stop_user(fn, "'width' must be one whole number, 10 or more", class = "corvane_error_argument")
  if (!is.null(smallcaps)) {
    smallcaps <- check_string(smallcaps, "smallcaps", fn)
    if (nchar(smallcaps, type = "chars") != 1L || grepl("[[:alnum:][:space:]]", smallcaps)) {
      stop_user(fn, "'smallcaps' must be NULL or the one character (not a letter, digit or blank) that marks grammatical glosses, such as \"_\"",
                class = "corvane_error_argument")
    }
  }
  defaults <- left_at_default(missing(morphemes), missing(glosses), missing(translation), missing(words))
  if (format %in% c("text", "html")) {
    # laid out for all examples at once
    cols <- collect_examples(corpus, records, words, morphemes, glosses, translation, fn, defaults, columns = TRUE,
                             labels = format == "html")
    if (!is.null(smallcaps)) cols <- columns_smallcaps(cols, smallcaps)
    out <- if (format == "text") render_text_columns(cols, columns_lines(cols, mark = text_mark), width) else
      render_html_columns(cols, columns_lines(cols, html_escape, html_gloss, html_mark), cols$label)
  } else {
    ex <- collect_examples(corpus, records, words, morphemes, glosses, translation, fn, defaults)
    if (!is.null(smallcaps)) ex <- lapply(ex, marked_smallcaps, smallcaps)
    ex <- with_lines(ex, format)
    out <- vapply(ex, switch(format, markdown = function(e) render_markdown(e, width), latex = function(e) render_latex(e, style)), "")
  }
  if (format == "html" && stylesheet && length(out)) out[1] <- paste0("<style>\n", gloss_css(), "</style>\n", out[1])
  structure(out, format = format, class = "corvane_gloss")
}

# Gloss parts marked as grammatical (`_pst`) in capitals without the mark
# (`PST`), which every format then sets as an abbreviation.
marked_smallcaps <- function(e, mark) {
  pat <- sprintf("(?<![\\p{L}\\p{N}])\\Q%s\\E([\\p{L}\\p{N}]+)", mark)
  up <- function(x) gsub(pat, "\\U\\1", x, perl = TRUE)
  if (!is.null(e$gloss_parts)) e$gloss_parts <- lapply(e$gloss_parts, function(g) { g$parts <- up(g$parts); g })
  if (!is.null(e$glosses)) e$glosses <- up(e$glosses)
  e
}

# The same for the columns of examples.
columns_smallcaps <- function(cols, mark) {
  pat <- sprintf("(?<![\\p{L}\\p{N}])\\Q%s\\E([\\p{L}\\p{N}]+)", mark)
  up <- function(x) gsub(pat, "\\U\\1", x, perl = TRUE)
  if (!is.null(cols$gloss)) {
    cols$gloss$flat <- up(cols$gloss$flat)
    cols$gloss$joined <- up(cols$gloss$joined)
  }
  cols
}

#' @export
print.corvane_gloss <- function(x, ...) {
  if (length(x)) cat(paste(unclass(x), collapse = "\n"))
  invisible(x)
}

#' @export
format.corvane_gloss <- function(x, ...) unclass(x)

# The aligned lines of one example, hits in brackets.
# The aligned lines of an example; with `width`, wrapped between words into
# groups of lines no wider than it (a word wider than it alone), each word's
# column kept together, the groups apart by an empty line.
aligned_lines <- function(e, width = Inf) {
  lines <- if (!is.null(e$lines)) e$lines else example_lines(e, mark = text_mark)
  n <- length(lines[[1]])
  if (!is.finite(width) || n <= 1L) return(write_aligned_strings(lines, skip_invisibles = TRUE, use_bytes = FALSE))
  # each column takes its widest entry and a blank
  col <- do.call(pmax, lapply(lines, function(l) char_len(l, skip_invisibles = TRUE, use_bytes = FALSE)))
  group <- integer(n)
  g <- 1L
  used <- 0L
  for (i in seq_len(n)) {
    if (used > 0L && used + col[i] > width) {
      g <- g + 1L
      used <- 0L
    }
    group[i] <- g
    used <- used + col[i] + 1L
  }
  blocks <- lapply(seq_len(g), function(k) write_aligned_strings(lapply(lines, `[`, group == k), skip_invisibles = TRUE, use_bytes = FALSE))
  head(unlist(lapply(blocks, function(b) c(b, ""))), -1L)
}

quoted <- function(x) paste0("\u2018", x, "\u2019")

text_mark <- function(w) paste0("[", w, "]")
html_mark <- function(x) paste0("<span class=\"igt-hit\">", x, "</span>")

# The examples with their lines laid out for `format` (text and Markdown
# alike), all at once.
with_lines <- function(ex, format) {
  lines <- switch(format, text = , markdown = all_example_lines(ex, mark = text_mark), NULL)
  if (!is.null(lines)) for (i in seq_along(ex)) ex[[i]]$lines <- lines[[i]]
  ex
}

# The aligned lines in a fenced block whose fence is longer than any run of
# backticks in them (a word of backticks cannot close it); the label and the
# translation outside it escaped.
render_markdown <- function(e, width = Inf) {
  lines <- aligned_lines(e, width - 4L)
  runs <- gregexpr("`+", lines)
  longest <- max(0L, unlist(lapply(runs, attr, "match.length")))
  fence <- strrep("`", max(3L, longest + 1L))
  paste0("(@", e$label, ") ", md_escape(e$id), "\n\n",
         "    ", fence, "\n", paste0(ifelse(nzchar(lines), paste0("    ", lines), ""), "\n", collapse = ""), "    ", fence, "\n",
         if (!is.null(e$translation)) paste0("\n    ", md_escape(quoted(e$translation)), "\n"))
}

md_escape <- function(x) gsub("([\\\\`*_{}\\[\\]<>#|~^@&$])", "\\\\\\1", x, perl = TRUE)

# ---- LaTeX -------------------------------------------------------------------

latex_specials <- c("\\" = "\\textbackslash{}", "{" = "\\{", "}" = "\\}", "$" = "\\$", "&" = "\\&",
                    "#" = "\\#", "^" = "\\textasciicircum{}", "_" = "\\_", "~" = "\\textasciitilde{}",
                    "%" = "\\%", "<" = "\\textless{}", ">" = "\\textgreater{}", "|" = "\\textbar{}")

# Combining accents and the accent commands that put them on a letter.
latex_accents <- c("\u0300" = "`", "\u0301" = "'", "\u0302" = "^", "\u0303" = "~", "\u0304" = "=",
                   "\u0306" = "u", "\u0307" = ".", "\u0308" = "\"", "\u030a" = "r", "\u030b" = "H",
                   "\u030c" = "v", "\u0323" = "d", "\u0327" = "c", "\u0328" = "k", "\u0331" = "b")

# Combining marks of phonetic transcription and the tipa commands that put
# them on a letter (latex_preamble() loads tipa, or defines the commands
# for Unicode engines).
latex_marks <- c("\u0325" = "textsubring", "\u0329" = "textsyllabic", "\u032a" = "textsubbridge", "\u0330" = "textsubtilde",
                 "\u031e" = "textlowering", "\u031d" = "textraising", "\u031f" = "textsubplus", "\u0320" = "textsubbar",
                 "\u0324" = "textsubumlaut", "\u0339" = "textsubrhalfring", "\u031c" = "textsublhalfring",
                 "\u033a" = "textinvsubbridge", "\u033b" = "textsubsquare", "\u033c" = "textseagull", "\u031a" = "textcorner",
                 "\u0318" = "textadvancing", "\u0319" = "textretracting", "\u0334" = "textsuperimposetilde",
                 "\u030f" = "textdoublegrave", "\u032f" = "textsubarch", "\u0311" = "textroundcap")

# Text for LaTeX: special characters escaped, a letter with combining
# accents as accent commands and with the marks of phonetic transcription as
# tipa commands (a mark without a command is kept as it is).
latex_escape <- function(x) {
  vapply(x, function(s) {
    if (is.na(s) || !nzchar(s)) return(if (is.na(s)) "" else s)
    ch <- strsplit(s, "", fixed = FALSE)[[1]]
    out <- character(length(ch))
    n <- 0L
    for (c in ch) {
      acc <- latex_accents[c]
      mark <- latex_marks[c]
      if (!is.na(mark)) {
        if (n > 0L) out[n] <- paste0("\\", mark, "{", out[n], "}") else {
          n <- 1L
          out[1] <- paste0("\\", mark, "{}")
        }
        next
      }
      if (!is.na(acc)) {
        # on the letter before it, or on an empty base at the token's start
        if (n > 0L) out[n] <- paste0("\\", acc, "{", out[n], "}") else {
          n <- 1L
          out[1] <- paste0("\\", acc, "{}")
        }
        next
      }
      if (c == "\u007f") next  # DEL: a control character, nothing to print
      n <- n + 1L
      sp <- latex_specials[c]
      out[n] <- if (is.na(sp)) c else sp
    }
    paste(out[seq_len(n)], collapse = "")
  }, "", USE.NAMES = FALSE)
}

# A gloss with its abbreviations (runs of letters and digits without a
# lower-case letter and with at least one capital) in small capitals.
latex_gloss <- function(x) {
  vapply(x, function(s) {
    m <- gregexpr("[\\p{L}\\p{M}\\p{N}]+", s, perl = TRUE)[[1]]
    if (m[1] < 0) return(latex_escape(s))
    starts <- as.integer(m)
    ends <- starts + attr(m, "match.length") - 1L
    out <- character()
    at <- 1L
    for (k in seq_along(starts)) {
      if (starts[k] > at) out <- c(out, latex_escape(substr(s, at, starts[k] - 1L)))
      part <- substr(s, starts[k], ends[k])
      out <- c(out, if (is_abbreviation(part)) paste0("\\textsc{", tolower(part), "}") else latex_escape(part))
      at <- ends[k] + 1L
    }
    if (at <= nchar(s)) out <- c(out, latex_escape(substr(s, at, nchar(s))))
    paste(out, collapse = "")
  }, "", USE.NAMES = FALSE)
}

is_abbreviation <- function(part) grepl("\\p{Lu}", part, perl = TRUE) && !grepl("\\p{Ll}", part, perl = TRUE)

latex_label <- function(id) paste0("ex:", id)

#' The example id of records
#'
#' Each record's id as glossed examples, the HTML view and CLDF write it:
#' the record id with every character other than letters, digits, `_` and
#' `-` written as `-` (a run of them as one, none at the end), and an id
#' that comes again in the corpus (or is made
#' the same) given `-2`, `-3`, ... in record order. The same id is the LaTeX
#' label (`ex:<id>`, to refer to with `\ref{ex:<id>}`), the pandoc example
#' label (`(@<id>)`), the anchor of the HTML example and the CLDF `ID`.
#'
#' @param corpus A corpus.
#' @param records The records, as for `x[i]`; by default all.
#' @return A character vector, one id per record asked for.
#' @seealso [gloss_example()], [write_cldf()]
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' corpus <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' example_id(corpus)
#' example_id(c(corpus, corpus), 7)
#' @export
example_id <- function(corpus, records = NULL) {
  fn <- "example_id()"
  check_corpus(corpus, fn, "corpus")
  ids <- example_ids(corpus_tiers(corpus)[[1]])
  if (is.null(records)) return(ids)
  ids[resolve_records(corpus, records, fn, "records")]
}

# Record ids as example ids: [A-Za-z0-9_-], every other character `-`, the
# k-th of an id that comes again `-k`; unique across the corpus.
example_ids <- function(x) {
  x <- as_utf8(as.character(x))
  x[is.na(x)] <- ""
  out <- gsub("[^A-Za-z0-9_-]", "-", x, perl = TRUE)
  # no "--" (pandoc's smart punctuation makes a dash of it, and the label is
  # lost)
  out <- gsub("-{2,}", "-", out)
  # nor a "-" or "_" at the end (pandoc does not take it for a label then)
  out <- sub("[-_]+$", "", out)
  out[!nzchar(out)] <- "ex"
  base <- out
  k <- stats::ave(seq_along(base), base, FUN = seq_along)
  out[k > 1L] <- paste0(base[k > 1L], "-", k[k > 1L])
  # a made id that meets another: count on
  while (anyDuplicated(out)) {
    d <- which(duplicated(out))
    k[d] <- k[d] + 1L
    out[d] <- paste0(base[d], "-", k[d])
  }
  out
}

render_latex <- function(e, style) {
  # a cell that is empty or holds a blank keeps its place in braces
  cell <- function(x) ifelse(!nzchar(x) | grepl(" ", x, fixed = TRUE), paste0("{", x, "}"), x)
  lines <- example_lines(e, latex_escape, latex_gloss, function(w) paste0("\\textbf{", w, "}"))
  lines <- vapply(lines, function(l) paste(cell(l), collapse = " "), "")
  # a line that begins with "[" (a gloss "[unclear]") would read as expex's
  # options: the bracket in braces
  lines <- sub("^\\[", "{[}", lines)
  tr <- if (is.null(e$translation)) NULL else paste0("`", latex_escape(e$translation), "'")
  label <- paste0("\\label{", latex_label(e$label), "}")
  k <- length(lines)
  gl <- c("", "\\gll", "\\glll")[k]
  switch(style,
    gb4e = paste0("\\begin{exe}\n\\ex", label, "\n",
                  if (k == 1L) paste0(lines, "\n") else paste0(gl, " ", paste0(lines, "\\\\\n", collapse = "")),
                  if (!is.null(tr)) paste0(if (k == 1L) "\\\\\n" else "\\glt ", tr, "\n"),
                  "\\end{exe}\n"),
    expex = paste0("\\ex", label, "\n",
                   if (k == 1L) paste0(lines, if (!is.null(tr)) paste0("\\\\\n", tr), "\n") else
                     paste0("\\begingl\n", paste0(c("\\gla ", rep("\\glb ", k - 1L)), lines, "//\n", collapse = ""),
                            if (!is.null(tr)) paste0("\\glft ", tr, "//\n"), "\\endgl\n"),
                   "\\xe\n"),
    linguex = paste0("\\ex.", label, " ",
                     if (k == 1L) paste0(lines, "\n") else paste0(gl, " ", paste0(lines, "\\\\\n", collapse = "")),
                     if (!is.null(tr)) paste0(if (k == 1L) "\\\\\n" else "\\glt ", tr, "\n"),
                     "\n"))
}

# ---- LaTeX preambles -------------------------------------------------------

# Code points that pdflatex with T1 fonts and inputenc's UTF-8 reads without
# help (LaTeX's input definitions for T1, TS1 and the math symbols, and
# the ellipsis, which LaTeX sets in any encoding), as ranges from, to.
latex_t1_ranges <- c(
  0x00A0, 0x00B7, 0x00B9, 0x0125, 0x0128, 0x0137, 0x0139, 0x013E, 0x0141, 0x0148, 0x014A, 0x0165, 0x0168,
  0x017E, 0x0192, 0x0192, 0x01C4, 0x01D4, 0x01E2, 0x01E3, 0x01E6, 0x01EB, 0x01F0, 0x01F0, 0x01F4, 0x01F5,
  0x0218, 0x021B, 0x0232, 0x0233, 0x0237, 0x0237, 0x02C7, 0x02C7, 0x02D8, 0x02D9, 0x02DB, 0x02DB, 0x02DD,
  0x02DD, 0x0E3F, 0x0E3F, 0x1E02, 0x1E03, 0x1E0D, 0x1E0D, 0x1E1E, 0x1E21, 0x1E25, 0x1E25, 0x1E30, 0x1E31,
  0x1E37, 0x1E37, 0x1E43, 0x1E43, 0x1E45, 0x1E45, 0x1E47, 0x1E47, 0x1E5B, 0x1E5B, 0x1E63, 0x1E63, 0x1E6D,
  0x1E6D, 0x1E8E, 0x1E91, 0x1E9E, 0x1E9E, 0x1EF2, 0x1EF3, 0x200C, 0x200C, 0x2010, 0x2016, 0x2018, 0x201A,
  0x201C, 0x201E, 0x2020, 0x2022, 0x2026, 0x2026, 0x2030, 0x2031, 0x2039, 0x203B, 0x203D, 0x203D, 0x2044,
  0x2044, 0x204E, 0x204E, 0x2052, 0x2052, 0x20A1, 0x20A1, 0x20A4, 0x20A4, 0x20A6, 0x20A6, 0x20A9, 0x20A9,
  0x20AB, 0x20AC, 0x20B1, 0x20B1, 0x2103, 0x2103, 0x2116, 0x2117, 0x211E, 0x211E, 0x2120, 0x2120, 0x2122,
  0x2122, 0x2126, 0x2127, 0x212E, 0x212E, 0x2190, 0x2193, 0x2329, 0x232A, 0x2422, 0x2423, 0x25E6, 0x25E6,
  0x25EF, 0x25EF, 0x266A, 0x266A, 0x27E8, 0x27E9, 0x3008, 0x3009, 0xFB00, 0xFB06, 0xFEFF, 0xFEFF)

# The IPA and Americanist characters of field data outside T1, and what
# pdflatex sets for them: tipa commands, or text-mode accents.
latex_ipa <- c(
  # vowels
  "\u0250" = "\\textturna", "\u0251" = "\\textscripta", "\u0252" = "\\textturnscripta", "\u0259" = "\\textschwa",
  "\u0258" = "\\textreve", "\u025a" = "\\textrhookschwa", "\u025b" = "\\textepsilon", "\u025c" = "\\textrevepsilon",
  "\u025d" = "\\textrhookrevepsilon", "\u025e" = "\\textcloserevepsilon", "\u0264" = "\\textramshorns",
  "\u0268" = "\\textbari", "\u026a" = "\\textsci", "\u026f" = "\\textturnm", "\u0275" = "\\textbaro",
  "\u0276" = "\\textscoelig", "\u0277" = "\\textcloseomega", "\u0254" = "\\textopeno", "\u0289" = "\\textbaru",
  "\u028a" = "\\textupsilon", "\u028c" = "\\textturnv", "\u028f" = "\\textscy", "\u0269" = "\\textiota",
  "\u029a" = "\\textcloseepsilon",
  # consonants
  "\u0253" = "\\texthtb", "\u0255" = "\\textctc", "\u0256" = "\\textrtaild", "\u0257" = "\\texthtd",
  "\u025f" = "\\textbardotlessj", "\u0260" = "\\texthtg", "\u0261" = "\\textscriptg", "\u0262" = "\\textscg",
  "\u0263" = "\\textgamma", "\u0265" = "\\textturnh", "\u0266" = "\\texthth", "\u0267" = "\\texththeng",
  "\u026b" = "\\textltilde", "\u026c" = "\\textbeltl", "\u026d" = "\\textrtaill", "\u026e" = "\\textlyoghlig",
  "\u0270" = "\\textturnmrleg", "\u0271" = "\\textltailm", "\u0272" = "\\textltailn", "\u0273" = "\\textrtailn",
  "\u0274" = "\\textscn", "\u0278" = "\\textphi", "\u0279" = "\\textturnr", "\u027a" = "\\textturnlonglegr",
  "\u027b" = "\\textturnrrtail", "\u027c" = "\\textlonglegr", "\u027d" = "\\textrtailr", "\u027e" = "\\textfishhookr",
  "\u0280" = "\\textscr", "\u0281" = "\\textinvscr", "\u0282" = "\\textrtails", "\u0283" = "\\textesh",
  "\u0284" = "\\texthtbardotlessj", "\u0287" = "\\textturnt", "\u0288" = "\\textrtailt", "\u028b" = "\\textscriptv",
  "\u028d" = "\\textturnw", "\u028e" = "\\textturny", "\u0290" = "\\textrtailz", "\u0291" = "\\textctz",
  "\u0292" = "\\textyogh", "\u0294" = "\\textglotstop", "\u0295" = "\\textrevglotstop", "\u0297" = "\\textstretchc",
  "\u0298" = "\\textbullseye", "\u0299" = "\\textscb", "\u029b" = "\\texthtscg", "\u029c" = "\\textsch",
  "\u029d" = "\\textctj", "\u029e" = "\\textturnk", "\u029f" = "\\textscl", "\u02a1" = "\\textbarglotstop",
  "\u02a2" = "\\textbarrevglotstop", "\u02a3" = "\\textdzlig", "\u02a4" = "\\textdyoghlig", "\u02a5" = "\\textdctzlig",
  "\u02a6" = "\\texttslig", "\u02a7" = "\\textteshlig", "\u02a8" = "\\texttctclig", "\u0127" = "\\textcrh",
  "\u019b" = "\\textcrlambda", "\u0235" = "\\textctn", "\u0236" = "\\textctt",
  "\u019e" = "\\textnrleg", "\u01a5" = "\\texthtp", "\u01ad" = "\\texthtt", "\u0199" = "\\texthtk",
  "\u0188" = "\\texthtc", "\u03b2" = "\\textbeta", "\u03b8" = "\\texttheta", "\u03c7" = "\\textchi",
  "\u03bb" = "\\textlambda", "\u01c0" = "\\textpipe", "\u01c1" = "\\textdoublepipe", "\u01c2" = "\\textdoublebarpipe",
  "\u01c3" = "!",
  # modifier letters, length and stress
  "\u02b0" = "\\textsuperscript{h}", "\u02b1" = "\\textsuperscript{\\texthth}", "\u02b2" = "\\textsuperscript{j}",
  "\u02b7" = "\\textsuperscript{w}", "\u02b8" = "\\textsuperscript{y}", "\u02e0" = "\\textsuperscript{\\textgamma}",
  "\u02e4" = "\\textsuperscript{\\textrevglotstop}", "\u207f" = "\\textsuperscript{n}", "\u02e1" = "\\textsuperscript{l}",
  "\u02b4" = "\\textsuperscript{\\textturnr}", "\u02bc" = "\\textquoteright{}", "\u02c0" = "\\textraiseglotstop",
  "\u02c8" = "\\textprimstress", "\u02cc" = "\\textsecstress", "\u02d0" = "\\textlengthmark",
  "\u02d1" = "\\texthalflength", "\u02de" = "\\textrhoticity", "\ua71b" = "\\textupstep", "\ua71c" = "\\textdownstep",
  # tone letters
  "\u02e5" = "\\tone{55}", "\u02e6" = "\\tone{44}", "\u02e7" = "\\tone{33}", "\u02e8" = "\\tone{22}", "\u02e9" = "\\tone{11}",
  # letters with accents T1 has no glyph for
  "\u1ebd" = "\\~{e}", "\u1ebc" = "\\~{E}", "\u1ef9" = "\\~{y}", "\u1ef8" = "\\~{Y}", "\u1e7d" = "\\~{v}", "\u1e7c" = "\\~{V}",
  "\u01f9" = "\\`{n}", "\u01f8" = "\\`{N}", "\u1e3f" = "\\'{m}", "\u1e3e" = "\\'{M}", "\u1e81" = "\\`{w}", "\u1e83" = "\\'{w}",
  "\u1e85" = "\\\"{w}", "\u1e93" = "\\d{z}", "\u1e05" = "\\d{b}", "\u1e33" = "\\d{k}", "\u1e49" = "\\b{n}", "\u1e5f" = "\\b{r}",
  "\u1e6f" = "\\b{t}", "\u1e35" = "\\b{k}",
  # marks that show nothing
  "\u200d" = "", "\u200e" = "", "\u200f" = "", "\u2060" = "")

#' The LaTeX preamble that glossed examples need
#'
#' Returns the preamble lines for a document holding the given examples:
#' the example package of the style and, for the characters the examples
#' use, what the engine needs to set them.
#'
#' With `pdflatex`, the examples are read as UTF-8 (`inputenc`) in T1 fonts
#' (`fontenc`); every character outside T1 that the examples use (IPA and
#' Americanist letters, modifier letters, tone letters) is mapped by a
#' `\DeclareUnicodeCharacter` line to a command of the tipa package (or to
#' a text-mode accent), and tipa is loaded when the examples need it
#' (gloss_example() writes the combining marks of phonetic transcription,
#' such as a ring below, as tipa commands on their letter). A character the
#' table lacks is an error that lists each one with its code point: use
#' `xelatex` or `lualatex` for such text (Cyrillic, say). With `xelatex`
#' and `lualatex`, `fontspec` loads a font with IPA (`font`; by default
#' Charis SIL, Debian `fonts-sil-charis`), and the tipa commands the
#' examples use are defined as the Unicode marks.
#'
#' @param examples LaTeX examples from `gloss_example(format = "latex")`,
#'   or any LaTeX text.
#' @param style `"gb4e"`, `"expex"` or `"linguex"`.
#' @param engine `"pdflatex"`, `"xelatex"` or `"lualatex"`.
#' @param font For `xelatex` and `lualatex`: the main font.
#' @return A character vector of preamble lines, to go between
#'   `\documentclass` and `\begin{document}`.
#' @seealso [gloss_example()]
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' corpus <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' ex <- gloss_example(corpus, 1:3, format = "latex")
#' # a whole document for pdflatex
#' doc <- c("\\documentclass{article}", latex_preamble(ex), "\\begin{document}", ex, "\\end{document}")
#' cat(doc, sep = "\n")
#' # IPA is mapped to tipa for pdflatex ...
#' latex_preamble("\\gll tsʰoŋ ʦə\\\\")
#' # ... and set in an IPA font by xelatex
#' latex_preamble("\\gll tsʰoŋ ʦə\\\\", engine = "xelatex")
#' @export
latex_preamble <- function(examples, style = c("gb4e", "expex", "linguex"), engine = c("pdflatex", "xelatex", "lualatex"),
                           font = "Charis SIL") {
  fn <- "latex_preamble()"
  if (!is.character(examples)) stop_user(fn, "'examples' must be LaTeX text, such as gloss_example(format = \"latex\")", class = "corvane_error_argument")
  style <- check_choice(style, c("gb4e", "expex", "linguex"), "style", fn)
  engine <- check_choice(engine, c("pdflatex", "xelatex", "lualatex"), "engine", fn)
  font <- check_string(font, "font", fn)
  text <- as_utf8(examples[!is.na(examples)])
  bad <- which(!validUTF8(text))
  if (length(bad)) stop_user(fn, sprintf("'examples' element %d is not valid UTF-8", bad[1]), class = "corvane_error_encoding")
  cp <- sort(unique(unlist(lapply(text, utf8ToInt), use.names = FALSE)))
  cp <- cp[cp > 0x7e]
  used_marks <- unique(unlist(regmatches(text, gregexpr(paste0("\\\\(", paste(latex_marks, collapse = "|"), ")\\{"), text)), use.names = FALSE))
  used_marks <- sub("^\\\\", "", sub("\\{$", "", used_marks))
  pkg <- sprintf("\\usepackage{%s}", style)
  # gb4e makes _ and ^ shorthands for sub- and superscripts, which labels
  # (example ids keep _) and glosses cannot bear
  if (style == "gb4e") pkg <- c(pkg, "\\noautomath")
  if (engine != "pdflatex") {
    defs <- if (length(used_marks)) {
      code <- vapply(used_marks, function(m) sprintf("%04X", utf8ToInt(names(latex_marks)[match(m, latex_marks)])), "")
      sprintf("\\providecommand{\\%s}[1]{#1\\char\"%s\\relax}", used_marks, code)
    }
    return(c("\\usepackage{fontspec}", sprintf("\\setmainfont{%s}", font), defs, pkg))
  }
  lo <- latex_t1_ranges[c(TRUE, FALSE)]
  hi <- latex_t1_ranges[c(FALSE, TRUE)]
  i <- findInterval(cp, lo)
  in_t1 <- i > 0L & cp <= hi[pmax(i, 1L)]
  need <- cp[!in_t1 & cp != 0x7f]
  ch <- intToUtf8(need, multiple = TRUE)
  map <- latex_ipa[ch]
  lacking <- ch[is.na(map)]
  if (length(lacking)) {
    shown <- sprintf("%s (U+%04X)", lacking, utf8ToInt(paste(lacking, collapse = "")))
    stop_user(fn, sprintf("pdflatex has no command for %d character%s of the examples: %s%s; use engine = \"xelatex\" with a font that has them",
                          length(lacking), if (length(lacking) == 1L) "" else "s",
                          paste(utils::head(shown, 20L), collapse = ", "),
                          if (length(lacking) > 20L) sprintf(" and %d more", length(lacking) - 20L) else ""),
              class = "corvane_error_latex")
  }
  tipa <- length(used_marks) || any(grepl("\\\\text[a-z]+|\\\\tone", map) & !grepl("^\\\\textsuperscript\\{[a-z]\\}$|^\\\\textquoteright", map))
  # tipa's extensions: tipx for its further letters, tone for tone letters
  tipx <- any(grepl("\\\\textnrleg", map))
  tone <- any(grepl("\\\\tone\\{", map))
  declare <- if (length(need)) sprintf("\\DeclareUnicodeCharacter{%04X}{%s}", need, unname(map))
  c("\\usepackage[T1]{fontenc}", "\\usepackage[utf8]{inputenc}", if (tipa) "\\usepackage[safe]{tipa}",
    if (tipx) "\\usepackage{tipx}", if (tone) "\\usepackage{tone}", declare, pkg)
}

# ---- HTML ------------------------------------------------------------------

html_escape <- function(x) {
  if (!is.character(x)) x <- as.character(x)
  # only the texts that hold a character to escape are rewritten
  i <- grep("[&<>\"]", x, perl = TRUE)
  if (!length(i)) return(x)
  y <- gsub("&", "&amp;", x[i], fixed = TRUE)
  y <- gsub("<", "&lt;", y, fixed = TRUE)
  y <- gsub(">", "&gt;", y, fixed = TRUE)
  x[i] <- gsub("\"", "&quot;", y, fixed = TRUE)
  x
}

# Glosses escaped, each abbreviation (a run of letters, marks and digits
# with a capital and no small letter) in small capitals; escaping leaves
# those runs as they are, so they are found in the escaped text.
html_gloss <- function(x) {
  run <- "[\\p{L}\\p{M}\\p{N}]"
  abbr <- sprintf("(?<!%1$s)(?=%1$s*\\p{Lu})(?!%1$s*\\p{Ll})(%1$s+)", run)
  x <- unname(html_escape(x))
  # only a text with a capital letter holds an abbreviation
  i <- grep("\\p{Lu}", x, perl = TRUE)
  if (length(i)) x[i] <- gsub(abbr, "<span class=\"igt-abbr\">\\L\\1\\E</span>", x[i], perl = TRUE)
  x
}

# The one stylesheet of the HTML examples and the view.
gloss_css <- function() {
  paste0(c(
    ".igt { margin: 0 0 1.2em 0; }",
    ".igt-label { margin: 0 0 0.2em 0; font-weight: bold; }",
    ".igt-words { line-height: 1.3; }",
    ".igt-word { display: inline-block; vertical-align: top; margin: 0 0.9em 0.4em 0; }",
    ".igt-word > span { display: block; white-space: nowrap; }",
    ".igt-m { font-style: italic; }",
    ".igt-abbr { font-variant: small-caps; }",
    ".igt-hit { background: #ffe49a; }",
    ".igt-ft { margin: 0.1em 0 0 0; }",
    ".igt-failed { margin: 0; color: #7a1f1f; }",
    ".igt-raw { margin: 0.2em 0 0 0; background: #f6f6f6; padding: 0.4em; }",
    "body { font-family: serif; margin: 2em; max-width: 60em; }"), "\n", collapse = "")
}

# ---- glossr ------------------------------------------------------------------

#' Examples as a data frame for glossr
#'
#' One row per record, in the shape that `glossr::gloss_df()` renders: the
#' lines to align, in their order (`words`, `morphemes`, `glosses`, as
#' chosen; words separated by blanks), then `translation`, `label` (the
#' record id) and `source` (printed above the example: the text or file the
#' record comes from and its id).
#'
#' @inheritParams gloss_example
#' @return A data frame.
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' corpus <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' df <- as_glossr(corpus, 1:2)
#' df
#' if (requireNamespace("glossr", quietly = TRUE)) glossr::gloss_df(df)
#' @export
as_glossr <- function(corpus, records = NULL, words = "tx", morphemes = "mb", glosses = "ge", translation = "ft") {
  fn <- "as_glossr()"
  u <- unwrap_hits(corpus, records)
  corpus <- u$corpus
  records <- u$records
  ex <- collect_examples(corpus, records, words, morphemes, glosses, translation, fn,
                         left_at_default(missing(morphemes), missing(glosses), missing(translation), missing(words)))
  line <- function(k) vapply(ex, function(e) paste(ifelse(nzchar(e[[k]]), e[[k]], "{}"), collapse = " "), "")
  out <- list()
  for (k in c("words", "morphemes", "glosses")) if (length(ex) && !is.null(ex[[1]][[k]])) out[[k]] <- line(k)
  if (!length(ex)) out$words <- character()
  log <- parse_log(corpus, problems = FALSE)
  recs <- vapply(ex, `[[`, 0L, "record")
  # the text's name (the first word of its text-marker line), else the file's
  from <- if (!is.null(log$text)) sub(" .*$", "", log$text[recs]) else rep(NA_character_, length(recs))
  from[is.na(from)] <- sub("\\.[^.]*$", "", basename(log$file[recs][is.na(from)]))
  ids <- vapply(ex, `[[`, "", "id")
  out$translation <- vapply(ex, function(e) if (is.null(e$translation)) "" else e$translation, "")
  out$label <- ids
  out$source <- ifelse(is.na(from), ids, paste0(from, ": ", ids))
  as.data.frame(out, stringsAsFactors = FALSE)
}

# ---- CLDF --------------------------------------------------------------------

# Record ids as CLDF ids ([a-zA-Z0-9_-]): letters, digits and `-` stay, every
# other byte (`_` among them) becomes `_` and two hex digits; an id given
# again gets `_-` and its number, which no escaped id can contain.
cldf_id <- function(x) {
  out <- vapply(x, function(s) {
    b <- charToRaw(enc2utf8(s))
    keep <- (b >= as.raw(0x30) & b <= as.raw(0x39)) | (b >= as.raw(0x41) & b <= as.raw(0x5a)) |
      (b >= as.raw(0x61) & b <= as.raw(0x7a)) | b == as.raw(0x2d)
    parts <- ifelse(keep, rawToChar(b, multiple = TRUE), paste0("_", toupper(as.character(b))))
    if (!length(parts)) "_" else paste(parts, collapse = "")
  }, "", USE.NAMES = FALSE)
  dup <- duplicated(out)
  if (any(dup)) {
    # the how-manieth of its kind each id is
    o <- order(out)
    n <- integer(length(out))
    n[o] <- seq_along(o) - match(out[o], out[o]) + 1L
    out[dup] <- paste0(out[dup], "_-", n[dup])
  }
  out
}

# The record id back from a CLDF id made by cldf_id().
cldf_id_decode <- function(x) {
  vapply(sub("_-[0-9]+$", "", x), function(s) {
    if (identical(s, "_")) return("")
    m <- gregexpr("_[0-9A-F]{2}", s)[[1]]
    if (m[1] < 0) return(s)
    b <- charToRaw(s)
    out <- raw()
    at <- 1L
    for (k in as.integer(m)) {
      if (k > at) out <- c(out, b[at:(k - 1L)])
      out <- c(out, as.raw(strtoi(rawToChar(b[(k + 1L):(k + 2L)]), 16L)))
      at <- k + 3L
    }
    if (at <= length(b)) out <- c(out, b[at:length(b)])
    s <- rawToChar(out)
    Encoding(s) <- "UTF-8"
    s
  }, "", USE.NAMES = FALSE)
}

#' Write a corpus as a CLDF dataset
#'
#' Writes the records as the ExampleTable of a CLDF dataset (Generic
#' module), so that the corpus can go into CLDF archives: `examples.csv`,
#' `languages.csv` (one LanguageTable row) and the metadata file
#' `Generic-metadata.json`.
#'
#' In `examples.csv` every record is a row: `ID` (the record's
#' [example_id()], the id its glossed examples carry; with `ids =
#' "escaped"`, the record id with every character other than letters, digits
#' and `-` written as `_` and two hex digits per byte, so that it can be
#' mapped back, a repeated id getting `_-2`, `_-3`, ...), `Language_ID`, `Primary_Text` (the words), `Analyzed_Word`
#' and `Gloss` (tab-separated lists, word for word, the morphemes of a word
#' joined by their joiners; a word without morphemes is the word itself with
#' an empty gloss, and a record that has words but no morphemes is counted in
#' one warning), `Translated_Text`
#' and `Comment` (from the notes tier), then one column for each further
#' tier of the words level (one item per word) and of the morpheme level (a
#' word's parts joined as its gloss is: `n-tns` for `\\ps`), with the same
#' separator, declared in the metadata (`extra = FALSE` leaves them out).
#' Records that failed to align or are not glossed are left out, counted in
#' one warning; with `include = "all"` they are written with their words
#' from the file and empty lists. A record without words is left out with a
#' warning.
#'
#' @inheritParams gloss_example
#' @param dir The directory to write to; made if it does not exist.
#' @param language The language's id, for example its Glottocode
#'   (`"abcd1234"`); letters, digits, `_` and `-` only.
#' @param language_name The language's name for `languages.csv`.
#' @param comment The notes tier for `Comment` (`NULL`: none).
#' @param overwrite Replace CLDF files that `dir` already holds; without it a
#'   folder that holds any of the three files is refused.
#' @param ids `"example"` (the example ids, as in glossed examples and the
#'   view) or `"escaped"` (ids that map back to the record ids byte for
#'   byte).
#' @param include `"glossed"` (the records aligned) or `"all"` (also those
#'   that failed to align or are not glossed, without their analysis).
#' @param extra Write the further tiers of the words and morpheme levels as
#'   columns.
#' @details Values are written as they are: CLDF is data, so a gloss that
#'   begins with `=`, `+`, `-` or `@` stays so (a spreadsheet may take such
#'   a cell for a formula: import the CSV as text).
#' @return The paths of the three files, invisibly. The three files are
#'   written as one set: each to a temporary file beside it, and only when
#'   all three are complete do they replace what was there; a failed write
#'   (a full disk, say) leaves the folder as it was and is an error of class
#'   `corvane_error_write`.
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' corpus <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' dir <- file.path(tempdir(), "demo-cldf")
#' write_cldf(corpus, dir, language = "demo1234", language_name = "Demo")
#' read.csv(file.path(dir, "examples.csv"))[, c("ID", "Gloss")]
#' @export
write_cldf <- function(corpus, dir, language, language_name = NULL, words = "tx", morphemes = "mb",
                       glosses = "ge", translation = "ft", comment = "nt", overwrite = FALSE,
                       ids = c("example", "escaped"), include = c("glossed", "all"), extra = TRUE) {
  fn <- "write_cldf()"
  corpus <- hit_corpus(corpus, fn)
  check_corpus(corpus, fn, "corpus")
  overwrite <- check_flag(overwrite, "overwrite", fn)
  ids_as <- check_choice(ids, c("example", "escaped"), "ids", fn)
  include <- check_choice(include, c("glossed", "all"), "include", fn)
  extra <- check_flag(extra, "extra", fn)
  dir <- check_string(dir, "dir", fn)
  if (missing(language)) stop_user(fn, "give the corpus's 'language', for example its Glottocode", class = "corvane_error_argument")
  language <- check_string(language, "language", fn)
  if (!grepl("^[a-zA-Z0-9_-]+$", language)) {
    stop_user(fn, sprintf("'language' must be an id of letters, digits, '_' and '-' (a Glottocode such as 'abcd1234'), not '%s'",
                          language), class = "corvane_error_argument")
  }
  if (!is.null(language_name)) language_name <- check_string(language_name, "language_name", fn)
  defaults <- left_at_default(missing(morphemes), missing(glosses), missing(translation), missing(words))
  tiers <- share_tiers(corpus, words, morphemes, glosses, translation, fn, defaults)
  notes <- share_tiers(corpus, words, NULL, NULL, comment, fn, c(if (missing(comment)) "comment", if (missing(words)) "words"),
                       translation_arg = "comment")$translation
  tab <- cldf_examples(corpus, tiers, notes, defaults, words, morphemes, glosses, translation, include, ids_as, language,
                       extra, fn)
  examples <- tab$examples
  languages <- data.frame(ID = language, Name = if (is.null(language_name)) "" else language_name,
                          Glottocode = if (grepl("^[a-z0-9]{4}[0-9]{4}$", language)) language else "",
                          stringsAsFactors = FALSE)
  if (!dir.exists(dir) && !dir.create(dir, recursive = TRUE, showWarnings = FALSE)) {
    stop_user(fn, sprintf("cannot make the directory '%s'", dir), class = "corvane_error_file")
  }
  files <- file.path(dir, c("examples.csv", "languages.csv", "Generic-metadata.json"))
  there <- files[file.exists(files)]
  if (length(there) && !overwrite) {
    stop_user(fn, sprintf("'%s' already holds %s: give overwrite = TRUE to replace %s", dir, quote_list(basename(there)),
                          if (length(there) > 1L) "them" else "it"), class = c("corvane_error_write", "corvane_error_file"))
  }
  # the three files as one set: all of them or none
  write_files(list(csv_bytes(examples), csv_bytes(languages), utf8_bytes(cldf_metadata(tab$extra))), files, fn)
  invisible(files)
}

# The text of a tier's lines (with their continuation lines) in each
# record's lines (a list of line vectors), joined by blanks.
fields_text <- function(records, marker) {
  n <- length(records)
  lines <- unlist(records, use.names = FALSE)
  if (!length(lines)) return(character(n))
  rec <- rep.int(seq_len(n), lengths(records))
  mk <- line_markers(lines)
  start <- match(seq_len(n), rec)
  # the marked line each line is under, in its own record
  owner <- cummax(ifelse(is.na(mk), 0L, seq_along(lines)))
  owner[owner < start[rec]] <- 0L
  mine <- owner > 0L & mk[pmax(owner, 1L)] %in% marker
  content <- ifelse(is.na(mk), lines, sub("^ *\\\\[^ ]*", "", lines))
  content <- trimws(content[mine])
  r <- rec[mine]
  keep <- nzchar(content)
  content <- content[keep]
  r <- r[keep]
  concat_by(content, r, n, " ")
}

# The marker of each line (NA for a line without one), read as the importer
# reads markers: leading blanks, a backslash, the marker up to a blank.
line_markers <- function(lines) {
  has <- grepl("^ *\\\\", lines, perl = TRUE)
  marker <- rep(NA_character_, length(lines))
  marker[has] <- sub("(?s)^ *\\\\([^ ]*).*$", "\\1", lines[has], perl = TRUE)
  marker
}

# The file's lines of every record that did not settle ok, as the import
# kept them (NULL for the other records, and for every record of a corpus
# that does not hold them).
source_lines <- function(corpus) {
  n <- length(corpus_tiers(corpus)[[1]])
  src <- attr(corpus, "record.source")
  # kept as a list of line vectors; older corpora kept one text per record
  if (is.list(src) && length(src) == n) return(lapply(src, function(s) if (length(s)) as.character(s) else NULL))
  if (!is.character(src) || length(src) != n) return(vector("list", n))
  # a sentinel keeps the empty lines at the end of a record
  lapply(src, function(s) if (is.na(s)) NULL else utils::head(strsplit(paste0(s, "\n."), "\n", fixed = TRUE)[[1]], -1L))
}

csv_bytes <- function(df) {
  q <- function(x) {
    x[is.na(x)] <- ""
    x <- enc2utf8(as.character(x))
    need <- grepl("[\",\r\n]|^ | $", x, perl = TRUE, useBytes = TRUE)
    x[need] <- paste0("\"", gsub("\"", "\"\"", x[need], fixed = TRUE), "\"")
    x
  }
  body <- do.call(paste, c(lapply(df, q), sep = ","))
  utf8_bytes(c(paste(names(df), collapse = ","), if (nrow(df)) body))
}

write_utf8 <- function(lines, path, fn) {
  write_files(list(utf8_bytes(lines)), path, fn)
}

utf8_bytes <- function(lines) {
  if (!length(lines)) return(raw())
  charToRaw(paste0(enc2utf8(lines), "\n", collapse = ""))
}

# The rows of examples.csv, built column by column: every record with its
# words, analyses and glosses (tab-separated, word for word); with
# `include = "all"`, the records that did not align too, with their words
# from the file.  Warns of the records left out and of those with words
# only.  A list: examples (the table), extra (the names of the further
# columns).
cldf_examples <- function(corpus, tiers, notes, defaults, words, morphemes, glosses, translation, include, ids_as, language,
                          extra, fn) {
  cols <- suppressWarnings(collect_examples(corpus, NULL, words, morphemes, glosses, translation, fn, defaults, columns = TRUE,
                                            labels = FALSE))
  n <- length(corpus_tiers(corpus)[[1]])
  ids <- corpus_tiers(corpus)[[1]]
  status <- record_status(corpus)
  unaligned <- which(!status %in% "ok")
  if (include == "glossed" && length(unaligned)) {
    warn_user(fn, sprintf("%d record%s that failed to align or %s not glossed %s left out (first: '%s'); include = \"all\" writes %s with the primary text and translation only",
                          length(unaligned), if (length(unaligned) == 1L) "" else "s", if (length(unaligned) == 1L) "is" else "are",
                          if (length(unaligned) == 1L) "is" else "are", ids[unaligned[1]], if (length(unaligned) == 1L) "it" else "them"),
              class = "corvane_warning_unaligned")
  }
  # the examples: per word its analysis (the word itself where it has no
  # morphemes, with an empty gloss)
  ex <- cols$ex
  words_of <- cols$words
  has_m <- if (is.null(cols$morph)) logical(length(ex)) else !cols$plain[ex]
  has_g <- if (is.null(cols$gloss)) logical(length(ex)) else !cols$plain[ex]
  bare <- !has_m | !nzchar(if (is.null(cols$morph)) words_of else cols$morph$joined)
  analyzed <- words_of
  if (!is.null(cols$morph)) analyzed[!bare] <- cols$morph$joined[!bare]
  glossed <- character(length(ex))
  if (!is.null(cols$gloss)) glossed[has_g & !bare] <- cols$gloss$joined[has_g & !bare]
  shown <- nzchar(words_of)
  e_primary <- concat_by(words_of[shown], ex[shown], cols$n, " ")
  e_analyzed <- concat_by(analyzed, ex, cols$n, "\t")
  e_gloss <- concat_by(glossed, ex, cols$n, "\t")
  # the records: an example; else (with include = "all") the words from the
  # file; records without words are left out
  of <- match(seq_len(n), cols$record)
  keep <- !is.na(of)
  dropped <- include == "glossed" & seq_len(n) %in% unaligned & !keep
  primary <- analyses <- gloss <- character(n)
  primary[keep] <- e_primary[of[keep]]
  analyses[keep] <- e_analyzed[of[keep]]
  gloss[keep] <- e_gloss[of[keep]]
  from_file <- which(!keep & !dropped)
  if (length(from_file)) {
    primary[from_file] <- gsub(" +", " ", fields_text(source_lines(corpus)[from_file], tiers$words$marker))
  }
  written <- keep
  written[from_file] <- nzchar(primary[from_file])
  recs <- which(written)
  left <- setdiff(seq_len(n), c(recs, which(dropped)))
  if (length(left)) {
    warn_user(fn, sprintf("record%s %s %s no words and %s left out", if (length(left) > 1L) "s" else "",
                          quote_list(ids[left]), if (length(left) > 1L) "have" else "has",
                          if (length(left) > 1L) "are" else "is"), class = "corvane_warning_unaligned")
  }
  only <- recs[keep[recs] & cols$words_only[of[recs]] %in% TRUE]
  if (length(only)) {
    warn_user(fn, sprintf("%d record%s words but no morphemes (first: '%s'); %s Analyzed_Word holds the words and %s Gloss items are empty",
                          length(only), if (length(only) == 1L) " has" else "s have", ids[only[1]],
                          if (length(only) == 1L) "its" else "their", if (length(only) == 1L) "its" else "their"),
              class = "corvane_warning_words_only")
  }
  per_record <- function(t) if (is.null(t)) rep(NA_character_, length(recs)) else corpus_tiers(corpus)[[t$tier]][recs]
  examples <- data.frame(
    ID = (if (ids_as == "escaped") cldf_id(ids) else example_ids(ids))[recs], Language_ID = rep(language, length(recs)),
    Primary_Text = primary[recs], Analyzed_Word = analyses[recs], Gloss = gloss[recs],
    Translated_Text = per_record(tiers$translation), Comment = per_record(notes), stringsAsFactors = FALSE)
  # further tiers of the words and morpheme levels as lists, word for word
  extra_cols <- if (extra) cldf_extra_columns(corpus, tiers, cols, recs, words, morphemes, fn) else list()
  for (nm in names(extra_cols)) examples[[nm]] <- extra_cols[[nm]]
  list(examples = examples, extra = names(extra_cols))
}

# The corpus's other tiers of the words level and of the morpheme level, as
# list columns (one item per word; a morpheme tier's parts joined as the
# glosses are), named by their markers; `cols` the examples' columns,
# `recs` the records written.
cldf_extra_columns <- function(corpus, tiers, cols, recs, words, morphemes, fn) {
  markers <- names(corpus_tiers(corpus))
  fmt <- attr(corpus, "format.descriptor")
  used <- c(1L, tiers$words$tier, tiers$morphemes$tier, tiers$glosses$tier)
  wl <- tiers$words$level
  ml <- if (!is.null(tiers$morphemes)) tiers$morphemes$level else if (!is.null(tiers$glosses)) tiers$glosses$level else NA_integer_
  taken <- c("ID", "Language_ID", "Primary_Text", "Analyzed_Word", "Gloss", "Translated_Text", "Comment")
  tab_join <- function(x, ex, n) concat_by(x, ex, n, "\t")
  out <- list()
  for (t in setdiff(seq_along(markers), used)) {
    lv <- fmt$levels[t]
    if (lv == wl) {
      v <- corpus_tiers(corpus)[[t]]
      joined <- tab_join(na_blank(v[cols$pos]), cols$ex, cols$n)
      of <- match(recs, cols$record)
    } else if (!is.na(ml) && lv == ml && !is.null(tiers$morphemes) && !is.null(cols$morph)) {
      # glosses of another tier under the same morphemes: its parts by the
      # examples' units, an unglossed word one ellipsis
      tt <- corpus_tiers(corpus)
      g <- tt[[t]][cols$seg_unit]
      nw <- length(cols$pos)
      bj <- joiner_chars(tiers$joiners[[tiers$morphemes$tier]])
      gp <- parts_of_words(g, tt[[tiers$morphemes$tier]][cols$seg_unit], joiner_chars(tiers$joiners[[t]]), bj, cols$seg_word,
                           nw, lists = FALSE)
      gp$joined[tabulate(cols$seg_word[!is.na(g)], nw) == 0L] <- "\u2026"
      item <- gp$joined
      item[!nzchar(cols$morph$joined)] <- ""
      joined <- tab_join(item, cols$ex, cols$n)
      joined[cols$plain] <- ""
      of <- match(recs, cols$record)
    } else if (!is.na(ml) && lv == ml) {
      tc <- suppressWarnings(collect_examples(corpus, NULL, words, morphemes, markers[t], NULL, fn, character(), columns = TRUE,
                                              labels = FALSE))
      joined <- character(tc$n)
      if (!is.null(tc$gloss)) {
        bare <- if (is.null(tc$morph)) rep(TRUE, length(tc$ex)) else !nzchar(tc$morph$joined)
        joined <- tab_join(ifelse(bare, "", tc$gloss$joined), tc$ex, tc$n)
        joined[tc$plain] <- ""
      }
      of <- match(recs, tc$record)
    } else {
      next
    }
    items <- character(length(recs))
    items[!is.na(of)] <- joined[of[!is.na(of)]]
    name <- markers[t]
    if (name %in% taken) name <- paste0(name, "_tier")
    out[[name]] <- items
  }
  out
}

json_escape <- function(x) {
  x <- gsub("\\", "\\\\", x, fixed = TRUE)
  x <- gsub("\"", "\\\"", x, fixed = TRUE)
  gsub("[\001-\037]", "", x)
}

cldf_metadata <- function(extra = character()) {
  term <- function(x) paste0("http://cldf.clld.org/v1.0/terms.rdf#", x)
  col <- function(name, prop, extra = NULL) {
    paste0("{\"name\": \"", name, "\", ", if (!is.null(prop)) paste0("\"propertyUrl\": \"", term(prop), "\", "),
           "\"datatype\": ", if (is.null(extra)) "\"string\"" else extra, "}")
  }
  id_type <- "{\"base\": \"string\", \"format\": \"[a-zA-Z0-9_\\\\-]+\"}"
  list_col <- function(name, prop) {
    paste0("{\"name\": \"", name, "\", \"propertyUrl\": \"", term(prop), "\", \"datatype\": \"string\", \"separator\": \"\\t\"}")
  }
  cols <- function(x) paste0("          ", x, collapse = ",\n")
  c("{",
    "  \"@context\": [\"http://www.w3.org/ns/csvw\", {\"@language\": \"en\"}],",
    paste0("  \"dc:conformsTo\": \"", term("Generic"), "\","),
    "  \"dc:title\": \"Interlinear examples exported by corvane\",",
    "  \"dialect\": {\"commentPrefix\": null},",
    "  \"tables\": [",
    "    {",
    "      \"url\": \"examples.csv\",",
    paste0("      \"dc:conformsTo\": \"", term("ExampleTable"), "\","),
    "      \"tableSchema\": {",
    "        \"columns\": [",
    cols(c(col("ID", "id", id_type), col("Language_ID", "languageReference"), col("Primary_Text", "primaryText"),
           list_col("Analyzed_Word", "analyzedWord"), list_col("Gloss", "gloss"),
           col("Translated_Text", "translatedText"), col("Comment", "comment"),
           if (length(extra)) paste0("{\"name\": \"", json_escape(extra), "\", \"datatype\": \"string\", \"separator\": \"\\t\"}"))),
    "        ],",
    "        \"primaryKey\": [\"ID\"],",
    "        \"foreignKeys\": [{\"columnReference\": [\"Language_ID\"], \"reference\": {\"resource\": \"languages.csv\", \"columnReference\": [\"ID\"]}}]",
    "      }",
    "    },",
    "    {",
    "      \"url\": \"languages.csv\",",
    paste0("      \"dc:conformsTo\": \"", term("LanguageTable"), "\","),
    "      \"tableSchema\": {",
    "        \"columns\": [",
    cols(c(col("ID", "id", id_type), col("Name", "name"), col("Glottocode", "glottocode"))),
    "        ],",
    "        \"primaryKey\": [\"ID\"]",
    "      }",
    "    }",
    "  ]",
    "}")
}

# ---- Toolbox writer ------------------------------------------------------------

#' Write a corpus back as a Toolbox file
#'
#' Writes the corpus as a Toolbox file. A corpus read from a file (or from
#' lines) keeps every record's bytes as read, and a record that was not
#' edited is written exactly as it was read: its bytes, line endings, blank
#' lines, lines of markers the format does not list and `\\_` lines, with
#' the header, the text-marker lines and the lines that lie in no record in
#' their places; so `write_toolbox(read_toolbox(f), out)` gives the file `f`
#' byte for byte (a file read with `latin1 = TRUE` keeps its Latin-1 bytes,
#' a compressed or UTF-16 file comes back as plain UTF-8 text). Only records
#' whose tiers were changed (by [set_annotation()] or by assigning into the
#' tiers) are laid out afresh: the record marker, its interlinear tiers in
#' aligned columns (laid out by [write_aligned_strings()] under the way of
#' measuring columns the record was aligned with, and wrapped into groups of
#' lines at `width`, between words) and its per-record tiers, in the line
#' endings of the record as read. A corpus without the bytes of its records
#' (joined from several files with [c()], or a selection of records) is laid
#' out that way throughout, with a text-marker line (`\\id`) opening each
#' text; a record that failed to align or is not glossed is then written as
#' it came in, line for line. Reading the file again gives the same tiers,
#' token table and statuses.
#'
#' @param corpus A corpus from [read_toolbox()] (or another reader), or hits
#'   from [query_corpus()]: the records they lie in.
#' @param file The file to write (UTF-8, LF line ends for records laid out
#'   afresh outside a file).
#' @param width The widest line wanted for interlinear groups laid out
#'   afresh; a record is wrapped only between words, and never where a wrap
#'   would move a gloss.
#' @param blanks `NULL`, or one character (such as `"_"`) to write in place
#'   of the blanks inside tokens of records laid out afresh. Toolbox splits
#'   tokens at blanks, so a gloss such as `"spider monkey"` (common in
#'   corpora read by [read_flextext()]) would read back as two tokens, and
#'   an empty token (an empty ELAN annotation) or a morpheme without a form
#'   would not be there at all, shifting the glosses after it: by default
#'   such a record is refused with an error naming it; with `blanks` the
#'   blanks are written as that character, an empty or missing token as the
#'   character alone, and a message counts them.
#' @return `file`, invisibly. The file is written to a temporary file beside
#'   it and renamed over it only when complete: a failed write (a full disk,
#'   a directory that cannot be written) leaves the file as it was and is an
#'   error of class `corvane_error_write`. A value holding a line break
#'   (which would read back as a new line, or a new record) is refused with
#'   an error naming the record.
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' fmt <- toolbox_format(types = c(mb = "force"))
#' corpus <- read_toolbox(path, fmt)
#' out <- tempfile(fileext = ".txt")
#' write_toolbox(corpus, out)
#' identical(readBin(out, "raw", 1e5), readBin(path, "raw", 1e5))
#' @export
write_toolbox <- function(corpus, file, width = 80L, blanks = NULL) {
  fn <- "write_toolbox()"
  corpus <- hit_corpus(corpus, fn)
  check_corpus(corpus, fn, "corpus")
  file <- check_string(file, "file", fn)
  width <- check_integer(width, "width", fn, na_ok = FALSE)
  if (length(width) != 1L || width < 1L) stop_user(fn, "'width' must be one whole number, 1 or more", class = "corvane_error_argument")
  if (!is.null(blanks)) {
    blanks <- check_string(blanks, "blanks", fn)
    if (nchar(blanks, type = "chars") != 1L || grepl("[[:space:]\\\\]", blanks)) {
      stop_user(fn, "'blanks' must be NULL or one character that is not a blank or a backslash, such as \"_\"", class = "corvane_error_argument")
    }
  }
  w <- toolbox_writer(corpus, width, fn)
  w$blanks <- blanks
  joined <- 0L
  if (!is.null(blanks)) {
    # the entries of token tiers of records laid out afresh, blanks replaced
    afresh <- which(is.na(w$kept$from) | w$edited)
    joined <- sum(vapply(afresh, function(r) joined_tokens(w, r), 0L))
    for (t in w$inter) {
      if (w$fmt$types[t] == tier_type_codes[["free"]]) next
      v <- gsub(" ", blanks, w$tiers[[t]], fixed = TRUE)
      v[which(!nzchar(v) | (w$markers[t] %in% w$masters & is.na(v)))] <- blanks
      w$tiers[[t]] <- v
    }
  }
  n <- w$n
  kept <- w$kept
  # the records to look at one by one: those laid out afresh, those with
  # lines after them, and those where a text begins; every other record is
  # its bytes as read, and opens no text
  texts <- w$texts
  starts_text <- !is.na(texts) & c(TRUE, is.na(texts[-1L] == texts[-n]) | texts[-1L] != texts[-n])
  afresh <- is.na(kept$from) | w$edited
  look <- which(afresh | starts_text | (kept$size > kept$own))
  done <- vector("list", n)
  shown <- w$header_text
  lost <- integer()
  for (r in look) {
    one <- if (afresh[r]) relaid_record(w, r, shown) else record_as_read(w, r, shown)
    done[r] <- list(one$bytes)
    shown <- one$shown
    if (isTRUE(one$lost)) lost <- c(lost, r)
  }
  out <- assemble_records(kept, done, look)
  if (length(lost)) {
    warn_user(fn, sprintf("the corpus does not hold the lines of record%s %s (%s), so only %s per-record tiers are written; read the file again to keep them",
                          if (length(lost) > 1L) "s" else "", quote_list(w$tiers[[1]][lost]),
                          paste(unique(w$log$status[lost]), collapse = ", "), if (length(lost) > 1L) "their" else "its"),
              class = "corvane_warning_lost_lines")
  }
  write_files(list(structure(c(list(w$header), out), source = kept$src)), file, fn)
  if (joined) {
    inform_user(fn, sprintf("%d token%s holding blanks (or empty) written with '%s' in their place", joined, if (joined == 1L) "" else "s", blanks),
                class = "corvane_message_blanks")
  }
  invisible(file)
}

# How many entries of record r's token tiers hold a blank (written joined
# by `blanks`).
joined_tokens <- function(w, r) {
  if (is.null(w$blanks) || !identical(w$log$status[r], "ok")) return(0L)
  rows <- seq.int(w$first[r], length.out = w$first[r + 1L] - w$first[r])
  n <- 0L
  for (t in w$inter) {
    if (w$fmt$types[t] == tier_type_codes[["free"]]) next
    p <- w$tok[[w$fmt$levels[t]]][rows]
    v <- w$tiers[[t]][unique(p[!is.na(p)])]
    n <- n + sum(unwritable(v, w$markers[t] %in% w$masters))
  }
  n
}

# Entries a Toolbox line cannot hold as one token: a blank inside, an empty
# entry, and on a master tier no entry at all (its column would vanish and
# every token after it would shift).
unwritable <- function(v, master) {
  (!is.na(v) & (grepl(" ", v, fixed = TRUE) | !nzchar(v))) | (master & is.na(v))
}

# The records' bytes in order: those looked at one by one as they were
# made, every run of others that lie one after the other in the source as
# one piece of it.
assemble_records <- function(kept, done, look) {
  n <- length(done)
  if (!n) return(list())
  plain <- rep(TRUE, n)
  plain[look] <- FALSE
  prev_to <- c(NA_integer_, kept$to[-n])
  start <- !plain | c(TRUE, !plain[-n]) | is.na(prev_to) | kept$from != prev_to + 1L
  start[is.na(start)] <- TRUE
  runs <- which(start)
  ends <- c(runs[-1] - 1L, n)
  # a run of records as read stays a range of the bytes, copied as it is
  # written
  lapply(seq_along(runs), function(i) {
    r <- runs[i]
    if (!plain[r]) return(done[[r]])
    from <- kept$from[r]
    to <- kept$to[ends[i]]
    if (to < from) raw() else c(from, to)
  })
}

# What writing a corpus back takes: its parts, the records' bytes and which
# records were edited, the texts, the header (as read, or its lines) and the
# text it opens.
toolbox_writer <- function(corpus, width, fn) {
  fmt <- attr(corpus, "format.descriptor")
  markers <- names(corpus_tiers(corpus))
  if (!is.list(fmt) || !identical(as_utf8(fmt$markers), as_utf8(markers))) {
    stop_user(fn, "the corpus has no format descriptor that matches its tiers", class = "corvane_error_format")
  }
  w <- list(tiers = corpus_tiers(corpus), tok = corpus_tok(corpus), fmt = fmt, markers = markers, width = width, fn = fn)
  w$n <- length(w$tiers[[1]])
  # each record's rows of the token table begin at first[r]
  w$first <- cumsum(c(1L, tabulate(w$tok[[1]], w$n)))
  w$log <- parse_log(corpus, problems = FALSE)
  w$raw <- source_lines(corpus)
  w$kept <- record_bytes(corpus)
  w$edited <- edited_records(corpus)
  header <- attr(corpus, "source.header")
  if (!is.character(header)) header <- character()
  hb <- attr(corpus, "source.header.bytes")
  from_bytes <- is.raw(hb) && (length(hb) || !length(header))
  w$header <- if (from_bytes) hb else if (length(header)) charToRaw(paste0(enc2utf8(header), "\n", collapse = "")) else raw()
  # texts: a text-marker line opens each text, unless the header or a record
  # written as it came in already holds it
  w$tm <- if (is.character(fmt$text_marker) && length(fmt$text_marker) == 1L) fmt$text_marker else NA_character_
  texts <- attr(corpus, "text")
  w$texts <- if (is.na(w$tm) || !is.character(texts) || length(texts) != w$n) rep(NA_character_, w$n) else texts
  w$header_text <- last_text(w, if (from_bytes) bytes_lines(hb) else header)
  w$inter <- which(fmt$levels >= 2L & fmt$levels <= length(w$tok) & seq_along(markers) > 1L)
  w$per_record <- which(fmt$levels < 2L & seq_along(markers) > 1L)
  w$masters <- master_markers(fmt)
  w
}

last_text <- function(w, lines) if (is.na(w$tm)) NA_character_ else record_texts(lines, length(lines) + 1L, w$tm)
bytes_lines <- function(b) strsplit(rawToChar(b), "\r\n|\r|\n", useBytes = TRUE)[[1]]
bytes_eol <- function(b) if (!is.null(b) && length(grepRaw("\r\n", b, fixed = TRUE))) "\r\n" else "\n"

# A record laid out afresh reads back as it is only if every entry of its
# token tiers is one token: an entry that spans joined from several tokens
# ("big brother" under one morpheme) would come back as two.
check_one_token <- function(w, r, rows) {
  for (t in w$inter) {
    if (w$fmt$types[t] == tier_type_codes[["free"]]) next
    p <- w$tok[[w$fmt$levels[t]]][rows]
    v <- w$tiers[[t]][unique(p[!is.na(p)])]
    bad <- v[!is.na(v) & grepl(" ", v, fixed = TRUE)]
    if (!is.null(w$blanks)) next
    if (w$log$alignment[r] %in% names(native_log_texts)) {
      empty <- unwritable(v, w$markers[t] %in% w$masters) & !(!is.na(v) & grepl(" ", v, fixed = TRUE))
      if (any(empty)) {
        stop_user(w$fn, sprintf("record '%s' holds %s on the \\%s tier, which a Toolbox line cannot hold: give 'blanks' (such as blanks = \"_\") to write that character in its place",
                                w$tiers[[1]][r], if (is.na(v[empty][1])) "a unit without an entry" else "an empty entry", w$markers[t]),
                  class = "corvane_error_annotation")
      }
    }
    if (length(bad) && w$log$alignment[r] %in% names(native_log_texts)) {
      stop_user(w$fn, sprintf("record '%s' holds the \\%s entry '%s' with a blank; Toolbox splits tokens at blanks, so it would read back as %d tokens: give 'blanks' (such as blanks = \"_\") to write the blanks inside tokens as that character",
                              w$tiers[[1]][r], w$markers[t], bad[1], length(strsplit(trimws(bad[1]), " +")[[1]])),
                class = "corvane_error_annotation")
    }
    if (length(bad)) {
      stop_user(w$fn, sprintf("record '%s' holds the \\%s entry '%s', several tokens joined when the record was aligned by spans; laid out afresh it would read back as %d tokens, so it is not written: edit it to one token, or fix the record in the file",
                              w$tiers[[1]][r], w$markers[t], bad[1], length(strsplit(bad[1], " +")[[1]])),
                class = "corvane_error_annotation")
    }
  }
}

# The text in force after a record's bytes: the last text-marker line among
# the lines after the record's own, or `shown` as it was.
text_after <- function(w, r, shown) {
  b <- bytes_of(w$kept, r)
  if (is.null(b) || w$kept$own[r] >= length(b)) return(shown)
  seen <- last_text(w, bytes_lines(b[(w$kept$own[r] + 1L):length(b)]))
  if (is.na(seen)) shown else seen
}

# A record written as read; a text-marker line before it where its text
# begins and no such line was written.
record_as_read <- function(w, r, shown) {
  b <- bytes_of(w$kept, r)
  text <- w$texts[r]
  if (!is.na(text) && !identical(text, shown)) {
    eol <- bytes_eol(b)
    b <- c(charToRaw(paste0(enc2utf8(paste0("\\", w$tm, " ", text)), eol, eol)), b)
    shown <- text
  }
  list(bytes = b, shown = text_after(w, r, shown))
}

# A record laid out afresh (edited, or without its bytes): its marker line,
# interlinear groups and per-record tiers, or the lines it came with when
# it did not settle ok; then the lines after it as read.
relaid_record <- function(w, r, shown) {
  b <- bytes_of(w$kept, r)
  text <- w$texts[r]
  opening <- character()
  if (!is.na(text) && !identical(text, shown)) {
    opening <- c(paste0("\\", w$tm, " ", text), "")
    shown <- text
  }
  ok <- identical(w$log$status[r], "ok")
  lost <- FALSE
  if (!ok && !is.null(w$raw[[r]])) {
    lines <- c(opening, w$raw[[r]])
    seen <- last_text(w, w$raw[[r]])
    if (!is.na(seen)) shown <- seen
  } else {
    lost <- !ok
    lines <- paste0("\\", w$markers[1], " ", w$tiers[[1]][r])
    if (ok) {
      rows <- seq.int(w$first[r], length.out = w$first[r + 1L] - w$first[r])
      check_one_token(w, r, rows)
      # a record aligned by another tool (FLEx, ELAN) was measured by no
      # setting: laid out by code points, combining marks skipped
      skip <- w$log$skip_invisibles[r]
      bytes <- w$log$use_bytes[r]
      lines <- c(lines, toolbox_block(w$tiers, w$tok, rows, w$inter, w$fmt, w$markers, w$width,
                                      if (is.na(skip)) TRUE else skip, if (is.na(bytes)) FALSE else bytes))
    }
    for (t in w$per_record) {
      v <- w$tiers[[t]][r]
      if (!is.na(v)) lines <- c(lines, paste0("\\", w$markers[t], " ", v))
    }
    broken <- grepl("[\r\n]", lines)
    if (any(broken)) {
      stop_user(w$fn, sprintf("record '%s' holds a line break in its line '%s': written, it would read back as another line or record; remove the line break",
                              w$tiers[[1]][r], sub("[\r\n].*$", "", lines[broken][1])),
                class = "corvane_error_annotation")
    }
    lines <- c(opening, lines, "")
  }
  out <- charToRaw(paste0(enc2utf8(lines), bytes_eol(b), collapse = ""))
  # what followed the record as read: text-marker lines, lines in no record
  if (!is.null(b) && w$kept$own[r] < length(b)) out <- c(out, b[(w$kept$own[r] + 1L):length(b)])
  list(bytes = out, shown = text_after(w, r, shown), lost = lost)
}

# Where each record's bytes as read lie in the corpus's source bytes (`from`
# NA for records without them), and how many of them are the record's own.
record_bytes <- function(corpus) {
  n <- n_records(corpus)
  src <- attr(corpus, "source.bytes")
  from <- attr(corpus, "record.from")
  to <- attr(corpus, "record.to")
  own <- attr(corpus, "record.own")
  fits <- function(v) is.integer(v) && length(v) == n
  if (!is.raw(src) || !fits(from) || !fits(to) || !fits(own)) {
    return(list(src = raw(), from = rep(NA_integer_, n), to = rep(NA_integer_, n), own = integer(n), size = integer(n)))
  }
  bad <- is.na(from) | is.na(to) | from < 1L | to > length(src) | to < from - 1L
  from[bad] <- NA_integer_
  size <- ifelse(bad, 0L, to - from + 1L)
  own[is.na(own)] <- 0L
  list(src = src, from = from, to = to, own = pmin(pmax(own, 0L), size), size = size)
}

# Record r's bytes as read, or NULL.
bytes_of <- function(kept, r) {
  if (is.na(kept$from[r])) return(NULL)
  if (kept$size[r] == 0L) raw() else kept$src[kept$from[r]:kept$to[r]]
}

# The interlinear lines of one record, in groups that fit `width`.
toolbox_block <- function(tiers, tok, rows, inter, fmt, markers, width, skip_invisibles, use_bytes) {
  entries <- lapply(inter, function(t) {
    p <- tok[[fmt$levels[t]]][rows]
    first <- !is.na(p) & c(TRUE, is.na(p[-length(p)]) | p[-1] != p[-length(p)])
    e <- rep("", length(p))
    e[first] <- na_blank(tiers[[t]][p[first]])
    e
  })
  names(entries) <- paste0("\\", markers[inter])
  entries <- entries[vapply(entries, function(e) any(nzchar(e)), NA)]
  if (!length(entries)) return(character())
  top <- tok[[2]][rows]
  # a group may begin where a word begins and every line that goes on has
  # its entry: the importer reads each line from its first token, so a line
  # that began with a gap would shift
  filled <- Reduce(`&`, lapply(entries, function(e) {
    later <- rev(cumsum(rev(nzchar(e)))) > 0L
    nzchar(e) | !later
  }))
  word_start <- !is.na(top) & c(TRUE, is.na(top[-length(top)]) | top[-1] != top[-length(top)])
  starts <- unique(c(1L, which(word_start & filled)))
  # a word begins after the end of every line that has begun, so that no
  # morpheme of the word before reaches under it: such lines take a blank
  # where a word begins
  entries <- lapply(entries, function(e) {
    begun <- c(FALSE, cumsum(nzchar(e))[-length(e)] > 0L)
    e[word_start & begun & !nzchar(e)] <- " "
    e
  })
  sub(" +$", "", wrap_block(entries, starts, width, indent = "", skip_invisibles = skip_invisibles, use_bytes = use_bytes))
}

# ---- HTML view ---------------------------------------------------------------

#' View a corpus or hits in the browser
#'
#' Writes one self-contained HTML page (its stylesheet inside, no scripts)
#' with the records as glossed examples, like `gloss_example(format =
#' "html")`, hits highlighted; records that failed to align are shown with
#' the reason and their lines. In an interactive session the page is opened
#' with [utils::browseURL()]. The page is written as [write_toolbox()]
#' writes: a failed write leaves an earlier page as it was.
#'
#' More than `per_page` records are written as pages by text, so that a
#' browser opens each at once: `file` is then an index of the texts, and
#' each text (a long one in parts of `per_page` records) is a page beside
#' it, named after `file` with `-1`, `-2`, ... before `.html`, with links to
#' the index and to the text before and after. All pages are written as one
#' set: a failed write leaves none of them changed.
#'
#' @param x A corpus from [read_toolbox()], or hits from [query_corpus()].
#' @param corpus For hits: the corpus they come from (taken from the hits
#'   when they carry it).
#' @param file The page to write.
#' @param open Open the page in the browser.
#' @param title The page's title.
#' @param per_page The most records on one page.
#' @inheritParams gloss_example
#' @return `file`, invisibly.
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' corpus <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' page <- view_corpus(corpus, open = FALSE)
#' @export
view_corpus <- function(x, corpus = attr(x, "corpus"), file = tempfile("corpus-", fileext = ".html"),
                        open = interactive(), title = NULL, words = "tx", morphemes = "mb", glosses = "ge",
                        translation = "ft", per_page = 2000L) {
  fn <- "view_corpus()"
  if (inherits(x, "language.corpus")) {
    corpus <- x
    records <- NULL
  } else if (inherits(x, "corvane_hits")) {
    if (is.null(corpus)) stop_user(fn, "give the corpus the hits come from: view_corpus(hits, corpus)", class = "corvane_error_argument")
    records <- x
  } else {
    stop_user(fn, sprintf("'x' must be a corpus from read_toolbox() or hits from query_corpus(), not %s", class(x)[1]),
              class = "corvane_error_argument")
  }
  check_corpus(corpus, fn, "corpus")
  file <- check_string(file, "file", fn)
  open <- check_flag(open, "open", fn)
  if (is.null(title)) {
    title <- if (is.null(records)) sprintf("Corpus of %d records", length(corpus_tiers(corpus)[[1]])) else
      sprintf("%d hit%s", nrow(records), if (nrow(records) == 1L) "" else "s")
  }
  title <- check_string(title, "title", fn)
  per_page <- check_integer(per_page, "per_page", fn, na_ok = FALSE)
  if (length(per_page) != 1L || per_page < 1L) stop_user(fn, "'per_page' must be a single number, 1 or more", class = "corvane_error_argument")
  cols <- suppressWarnings(collect_examples(corpus, records, words, morphemes, glosses, translation, fn,
                                            left_at_default(missing(morphemes), missing(glosses), missing(translation), missing(words)),
                                            columns = TRUE))
  body <- render_html_columns(cols, columns_lines(cols, html_escape, html_gloss, html_mark), cols$label)
  at <- cols$record
  if (is.null(records)) {
    # records without aligned words: the reason and the lines they came with
    log <- parse_log(corpus, problems = FALSE)
    raw <- source_lines(corpus)
    other <- setdiff(seq_len(nrow(log)), at)
    anchors <- example_ids(corpus_tiers(corpus)[[1]])
    why <- ifelse(log$status[other] %in% "failure", message_head(log$message[other]), log$status[other])
    lines <- raw[other]
    has_lines <- lengths(lines) > 0L
    text <- concat_by(unlist(lines, use.names = FALSE), rep.int(seq_along(lines), lengths(lines)), length(lines), "\n")
    shown <- paste0("<div class=\"igt\" id=\"", anchors[other], "\">\n<p class=\"igt-label\">(", html_escape(log$id[other]), ")</p>\n",
                    "<p class=\"igt-failed\">", html_escape(why), "</p>\n",
                    ifelse(has_lines, paste0("<pre class=\"igt-raw\">", html_escape(text), "</pre>\n"), ""),
                    "</div>\n")
    if (!length(other)) shown <- character()
    body <- c(body, shown)[order(c(at, other))]
  }
  shown_records <- if (is.null(records)) seq_len(n_records(corpus)) else at
  if (length(body) <= per_page) {
    write_files(list(html_page(title, body, blocks = TRUE)), file, fn)
  } else {
    texts <- attr(corpus, "text", exact = TRUE)
    text_of <- if (is.null(texts)) rep(NA_character_, length(body)) else texts[shown_records]
    write_paged_view(body, text_of, title, file, per_page, fn)
  }
  if (open) utils::browseURL(file)
  invisible(file)
}

# A page's bytes: the body's elements as lines, or with `blocks` (elements
# that each end in a newline, as the examples do) written as they are.
html_page <- function(title, body, nav = NULL, blocks = FALSE) {
  head <- c("<!DOCTYPE html>", "<html>", "<head>", "<meta charset=\"utf-8\">",
            paste0("<title>", html_escape(title), "</title>"), "<style>", sub("\n$", "", gloss_css()), "</style>",
            "</head>", "<body>", nav, paste0("<h1>", html_escape(title), "</h1>"))
  middle <- if (blocks) charToRaw(concat_by(body, rep.int(1L, length(body)), 1L)) else utf8_bytes(body)
  c(utf8_bytes(head), middle, utf8_bytes(c(nav, "</body>", "</html>")))
}

# A view of many records: `file` becomes an index of the texts, each text
# (or each part of at most `per_page` records of a long one) a page of its
# own beside it (<name>-<k>.html), with links to the index and to the pages
# before and after.  All pages are written as one set.
write_paged_view <- function(body, text_of, title, file, per_page, fn) {
  key <- ifelse(is.na(text_of), "\001", text_of)
  run <- cumsum(c(TRUE, key[-1L] != key[-length(key)]))
  # each run of one text cut into parts of at most per_page records
  within <- stats::ave(seq_along(run), run, FUN = seq_along)
  page_of <- cumsum(c(TRUE, run[-1L] != run[-length(run)] | (within[-1L] - 1L) %% per_page == 0L))
  n_pages <- max(page_of)
  stem <- sub("[.]html?$", "", basename(file), ignore.case = TRUE)
  names <- sprintf("%s-%d.html", stem, seq_len(n_pages))
  first <- match(seq_len(n_pages), page_of)
  label <- ifelse(is.na(text_of[first]), "(records before the first text)", text_of[first])
  parts <- tabulate(run[first], max(run))[run[first]]
  part_no <- stats::ave(seq_len(n_pages), run[first], FUN = seq_along)
  label <- ifelse(parts > 1L, sprintf("%s (part %d of %d)", label, part_no, parts), label)
  count <- tabulate(page_of, n_pages)
  link <- function(href, text) sprintf("<a href=\"%s\">%s</a>", html_escape(href), html_escape(text))
  index <- c(sprintf("<p>%d records on %d pages, by text.</p>", length(body), n_pages), "<ol class=\"igt-index\">",
             sprintf("<li>%s (%d record%s)</li>", vapply(seq_len(n_pages), function(k) link(names[k], label[k]), ""),
                     count, ifelse(count == 1L, "", "s")), "</ol>")
  pages <- lapply(seq_len(n_pages), function(k) {
    nav <- paste0("<p class=\"igt-nav\">", paste(c(link(basename(file), "index"),
                                                    if (k > 1L) link(names[k - 1L], paste("previous:", label[k - 1L])),
                                                    if (k < n_pages) link(names[k + 1L], paste("next:", label[k + 1L]))),
                                                  collapse = " | "), "</p>")
    html_page(paste0(title, ": ", label[k]), body[page_of == k], nav, blocks = TRUE)
  })
  contents <- c(list(html_page(title, index)), pages)
  write_files(contents, c(file, file.path(dirname(file), names)), fn)
}
