# Sharing a corpus: the records to share and their pieces, glossed examples
# for papers as plain text, Markdown and HTML (the LaTeX renderers are in
# latex.R), example ids, and a data frame for glossr.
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
  roles <- corpus_roles(corpus)
  one <- function(x, what, interlinear, optional = TRUE) {
    # a line left at its default: the tier of that role in the corpus, or
    # none (the line is left out)
    if (what %in% defaults) {
      role <- what
      x <- if (role %in% names(roles) && !is.na(roles[[role]])) roles[[role]] else x
      if (is.null(x) && !optional) {
        stop_user(fn, sprintf("the corpus has no tier of words (its tiers: %s); say which tier holds them with tiers = gloss_tiers(words = ...)",
                              paste(markers, collapse = ", ")), class = "corvane_error_tier")
      }
    }
    if (is.null(x) && optional) return(NULL)
    x <- check_string(x, what, fn)
    t <- match(as_utf8(sub("^\\\\", "", x)), as_utf8(markers))
    # a tier left at its default may be missing: its line is left out
    if (is.na(t) && what %in% defaults && optional) return(NULL)
    if (is.na(t)) {
      stop_user(fn, sprintf("'%s' names tier '%s', which the corpus does not have (its tiers: %s)", what, x,
                            paste(markers, collapse = ", ")), class = "corvane_error_tier")
    }
    lv <- levels[t]
    # a corpus without interlinear levels (a transcription alone) has its
    # record texts as the words
    if (what == "words" && L == 1L && t != 1L && lv < 2L) return(list(tier = t, marker = markers[t], level = lv))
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
  # glosses are laid out one per morpheme: a gloss tier of another level
  # than the morphemes' would be shifted against them
  if (!is.null(m) && !is.null(g) && g$level != m$level) {
    stop_user(fn, sprintf("the glosses (tier '%s', level %d) and the morphemes (tier '%s', level %d) lie on different levels, so the glosses cannot be laid out one per morpheme; give glosses and morphemes of one level",
                          g$marker, g$level, m$marker, m$level), class = "corvane_error_tier")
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
# words): seg_word, seg_unit, seg_hit. Without `joined`, the words are not
# put together from their parts and the glosses' parts not worked out (the
# CLDF writer glues them itself): morph holds the joiners, gloss is NULL.
# Without `words_joined`, the words put together are not made as strings
# (the renderers of columns join the parts themselves).
examples_columns <- function(corpus, recs, tiers, marks, lists = FALSE, joined = TRUE, words_joined = TRUE) {
  n_sel <- length(recs)
  tiers_ <- corpus_tiers(corpus)
  tok <- corpus_tok(corpus)
  rec_col <- tok[[1]]
  count <- tabulate(rec_col, length(tiers_[[1]]))
  first <- cumsum(c(1L, count))[recs]
  rows <- sequence(count[recs], first)
  sel_row <- rep.int(seq_len(n_sel), count[recs])
  w <- tiers$words
  if (w$level < 2L) return(record_text_columns(corpus, recs, w, tiers))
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
    if (!is.null(tiers$morphemes)) morph_p <- parts_of_words(seg, seg, bj, bj, seg_word, length(pos), lists, joined && words_joined)
    if (!is.null(tiers$glosses) && joined) {
      gj <- joiner_chars(tiers$joiners[[tiers$glosses$tier]])
      g <- tiers_[[tiers$glosses$tier]][seg_unit]
      gloss_p <- parts_of_words(g, seg, gj, bj, seg_word, length(pos), lists, words_joined)
      # an unglossed word is one ellipsis
      glossed <- tabulate(seg_word[!is.na(g)], length(pos)) > 0L
      # punctuation is left unglossed, as FLEx shows it
      pw <- attr(corpus, "unit.columns", exact = TRUE)[[names(tok)[w$level]]]$punct
      if (length(pw) == length(tiers_[[w$tier]])) glossed <- glossed | pw[pos] %in% TRUE
      if (lists) gloss_p$parts[!glossed] <- list("\u2026")
      if (words_joined) gloss_p$joined[!glossed] <- "\u2026"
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

# examples_columns() for words that are a per-record tier (a transcription
# without analysis): each record's text split at blanks.
record_text_columns <- function(corpus, recs, w, tiers) {
  tiers_ <- corpus_tiers(corpus)
  n_sel <- length(recs)
  text <- trimws(na_blank(tiers_[[w$tier]][recs]))
  pieces <- strsplit(text, "[[:space:]]+", perl = TRUE)
  pieces[!nzchar(text)] <- list(character())
  word_sel <- rep.int(seq_len(n_sel), lengths(pieces))
  tr <- if (is.null(tiers$translation)) rep(NA_character_, n_sel) else tiers_[[tiers$translation$tier]][recs]
  list(n = n_sel, record = recs, id = tiers_[[1]][recs], translation = tr, words_only = rep(FALSE, n_sel),
       plain = rep(TRUE, n_sel), ex = word_sel, words = unlist(pieces, use.names = FALSE), pos = recs[word_sel],
       hit = logical(length(word_sel)), morph = NULL, gloss = NULL, seg_word = integer(), seg_unit = integer(),
       seg_hit = logical())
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
# decide the boundaries; list(parts, seps), each a list by word, and
# joined, the words put together (left out without `joined`).
parts_of_words <- function(seg, by, seg_joiners, by_joiners, word, n_words, lists = TRUE, joined = TRUE) {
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
  joined <- if (joined) concat_pieces(parts, after, word, n_words)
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
# lines and the examples' labels; `players`, each example's media element
# (media_players(), "" for none), under its label; `after`, HTML of each
# example after its translation ("" for none).
render_html_columns <- function(cols, lines, labels, players = NULL, after = "", as_pieces = FALSE) {
  n <- cols$n
  if (!n) return(if (as_pieces) list(pieces = character(), example = integer()) else character())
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
  if (is.null(players)) players <- ""
  head <- paste0("<div class=\"", timed_class(players), "\" id=\"", labels, "\">\n", "<p class=\"igt-label\">(",
                 html_escape(cols$id), ")</p>\n", players, "<div class=\"igt-words\">\n")
  tail <- paste0("</div>\n", tr, after, "</div>\n")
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
  example <- rep.int(seq_len(n), k * per_ex + 2L)
  # with `as_pieces`, the pieces and the example of each (a page's bytes
  # are pasted from them at once)
  if (as_pieces) return(list(pieces = pieces, example = example))
  concat_by(pieces, example, n)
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
  corpus <- check_corpus(corpus, fn, "the corpus of the hits")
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
                             columns = FALSE, labels = TRUE, joined = TRUE) {
  # hits alone: they carry the corpus they were found in
  u <- unwrap_hits(corpus, records)
  corpus <- u$corpus
  records <- u$records
  corpus <- check_corpus(corpus, fn, "corpus")
  tiers <- share_tiers(corpus, words, morphemes, glosses, translation, fn, defaults)
  sel <- share_records(corpus, records, fn)
  status <- record_status(corpus)
  # (or the labels of every record, made by the caller)
  if (isTRUE(labels)) labels <- example_ids(corpus_tiers(corpus)[[1]])
  ok <- which(status[sel$records] %in% "ok")
  if (columns) {
    out <- examples_columns(corpus, sel$records[ok], tiers, sel$marks[ok], joined = joined, words_joined = FALSE)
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


# The tiers a corpus's lines play a role in: the roles its format names
# (readers set them from what the file says), then for the others the usual
# Toolbox markers on fitting levels (words `tx`, morphemes `mb`, glosses
# `ge`, translation `ft`, parts of speech `ps`, comment `nt`), then their
# places: the words are the master of the words level (the level called
# "w", else the level above the finest), the morphemes the master of the
# finest level and the glosses the next tier of that level, the translation
# the first per-record tier after the record marker that is not the words
# (where the format names no roles).  NA where the corpus has none.
corpus_roles <- function(corpus) {
  fmt <- attr(corpus, "format.descriptor")
  markers <- names(corpus_tiers(corpus))
  out <- c(words = NA_character_, morphemes = NA_character_, glosses = NA_character_, translation = NA_character_,
           pos = NA_character_, comment = NA_character_)
  if (!is.list(fmt) || !identical(as_utf8(fmt$markers), as_utf8(markers))) return(out)
  lv <- fmt$levels
  L <- length(corpus_tok(corpus))
  given <- fmt$roles
  if (length(given)) {
    known <- names(given) %in% names(out) & as_utf8(given) %in% as_utf8(markers)
    out[names(given)[known]] <- as_utf8(given[known])
  }
  alias <- fmt$level_names
  wl <- if (!is.null(alias) && "w" %in% names(alias)) lv[match(alias[["w"]], markers)] else if (L >= 3L) L - 1L else L
  fine <- which(lv == L)
  usual <- function(role, m, ok) {
    if (!is.na(out[[role]])) return()
    t <- match(m, markers)
    if (!is.na(t) && t > 1L && ok(lv[t])) out[[role]] <<- markers[t]
  }
  usual("words", "tx", function(l) l >= 2L && l <= L)
  usual("morphemes", "mb", function(l) l >= 2L && l <= L)
  usual("glosses", "ge", function(l) l >= 2L && l <= L)
  usual("translation", "ft", function(l) l < 2L)
  usual("pos", "ps", function(l) l >= 2L && l <= L)
  usual("comment", "nt", function(l) l < 2L)
  if (is.na(out[["words"]]) && L >= 2L && !is.na(wl)) out[["words"]] <- markers[which(lv == wl)[1]]
  if (L >= 3L && wl < L) {
    if (is.na(out[["morphemes"]])) out[["morphemes"]] <- markers[fine[1]]
    if (is.na(out[["glosses"]]) && length(fine) >= 2L) out[["glosses"]] <- markers[fine[2]]
  }
  # (a reader that names roles says there is no translation by naming none)
  rec <- which(lv < 2L & seq_along(markers) > 1L & !markers %in% out[["words"]])
  if (is.na(out[["translation"]]) && length(rec) && !length(given)) out[["translation"]] <- markers[rec[1]]
  out
}

# The tiers of the lines a sharing function was asked for: `tiers` (from
# gloss_tiers(), or a list or character vector named by role) and the
# lines named in `...` (words = , morphemes = ... as arguments of their
# own).  A line named as NULL or NA is left out; a line not named is left
# at its default (the corpus's tier of that role).  Returns list(values,
# defaults): a value per role (NULL for a line left out or at its default)
# and the roles left at their defaults.
share_args <- function(tiers, dots, fn, roles = c("words", "morphemes", "glosses", "translation")) {
  given <- list()
  if (!is.null(tiers)) {
    if (!is.list(tiers) && !is.character(tiers) || is.null(names(tiers)) || !all(nzchar(names(tiers)))) {
      stop_user(fn, "'tiers' must come from gloss_tiers(), or name the tiers by role (words, morphemes, glosses, translation)",
                class = "corvane_error_argument")
    }
    given <- as.list(unclass(tiers))
  }
  if (length(dots)) {
    nm <- names(dots)
    if (is.null(nm) || !all(nzchar(nm))) stop_user(fn, "arguments after the ones it names must be named lines (words = ...)", class = "corvane_error_argument")
    bad <- setdiff(nm, roles)
    if (length(bad)) {
      stop_user(fn, sprintf("unknown argument%s %s; the lines are named by %s", if (length(bad) > 1L) "s" else "",
                            quote_list(bad), quote_list(roles)), class = "corvane_error_argument")
    }
    given[nm] <- dots
  }
  bad <- setdiff(names(given), roles)
  if (length(bad)) stop_user(fn, sprintf("'tiers' names %s, which %s no line (lines: %s)", quote_list(bad),
                                         if (length(bad) > 1L) "are" else "is", quote_list(roles)),
                             class = "corvane_error_argument")
  values <- stats::setNames(vector("list", length(roles)), roles)
  for (r in intersect(roles, names(given))) {
    v <- given[[r]]
    if (length(v) == 1L && is.na(v)) v <- NULL
    if (!is.null(v)) values[[r]] <- v
  }
  list(values = values, defaults = setdiff(roles, names(given)))
}

#' Say which tiers make the lines of an example
#'
#' The tiers that [gloss_example()], [as_glossr()], [view_corpus()] and
#' [write_cldf()] lay out. A line not named here takes the tier of its role
#' in the corpus: what the reader found in the file (an ELAN file's gloss
#' tier, a FLEx export's morphemes), the usual Toolbox markers (`tx`, `mb`,
#' `ge`, `ft`, `nt`), or the tiers in their places (the master of the words
#' level, the master of the finest level and the next tier of that level,
#' the first per-record tier). A line named as `NULL` or `NA` is left out.
#'
#' @param words,morphemes,glosses The words tier and, on the morpheme level,
#'   the morphemes and their glosses.
#' @param translation The tier of the free translation (one text per
#'   record).
#' @param comment For [write_cldf()]: the tier of the examples' comments.
#' @return A list of class `corvane_tiers`.
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' corpus <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' # the parts of speech as the gloss line, no translation
#' gloss_example(corpus, 1, tiers = gloss_tiers(glosses = "ps", translation = NULL))
#' @export
gloss_tiers <- function(words, morphemes, glosses, translation, comment) {
  args <- list()
  for (r in c("words", "morphemes", "glosses", "translation", "comment")) {
    if (!eval(call("missing", as.name(r)), environment())) {
      v <- get(r)
      args[r] <- list(if (is.null(v) || (length(v) == 1L && is.na(v))) NA_character_ else v)
    }
  }
  structure(args, class = "corvane_tiers")
}

record_status <- function(corpus) as.character(corpus_records(corpus)$status)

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
#' a highlight in HTML): a word, or a morpheme and its gloss. Records that
#' failed to align or are not glossed have no words to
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
#' @param tiers The tiers that form the lines, from [gloss_tiers()]: the
#'   words, the morphemes and their glosses, the free translation. By
#'   default each line is the corpus's tier of that role (see
#'   [gloss_tiers()]).
#' @param ... The lines may also be named as arguments of their own:
#'   `words`, `morphemes`, `glosses`, `translation` (as in
#'   `gloss_example(x, words = "t")`); `NULL` leaves a line out.
#' @param stylesheet For HTML: put the stylesheet in front of the examples.
#' @param width For text and Markdown: the widest line wanted; an example
#'   is wrapped between words, each word's column of morphemes and glosses
#'   kept together (a word wider than `width` stands alone).
#' @param media For HTML: `NULL`, or a recording or a folder that replaces
#'   the corpus's media references (see [media_of()]). Every example of a
#'   record with a start, an end and a recording gets an `<audio>` element
#'   (`<video>` for a video) that plays the record's stretch (a media
#'   fragment `#t=start,end` on the recording's file URL) and loads
#'   nothing before it is played (`preload="none"`).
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
#' cat(c("\\documentclass{article}", latex_preamble(ex), "\\begin{document}", ex,
#'       "\\end{document}"), sep = "\n")
#' @export
gloss_example <- function(corpus, records = NULL, format = c("text", "latex", "markdown", "html"),
                          style = c("gb4e", "expex", "linguex"), tiers = NULL, stylesheet = FALSE, smallcaps = NULL,
                          width = getOption("width"), media = NULL, ...) {
  fn <- "gloss_example()"
  lines <- share_args(tiers, list(...), fn)
  words <- lines$values$words
  morphemes <- lines$values$morphemes
  glosses <- lines$values$glosses
  translation <- lines$values$translation
  defaults <- lines$defaults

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
  if (format %in% c("text", "html")) {
    # laid out for all examples at once
    cols <- collect_examples(corpus, records, words, morphemes, glosses, translation, fn, defaults, columns = TRUE,
                             labels = format == "html")
    if (!is.null(smallcaps)) cols <- columns_smallcaps(cols, smallcaps)
    out <- if (format == "text") render_text_columns(cols, columns_lines(cols, mark = text_mark), width) else {
      check_media_arg(media, fn)
      players <- media_players(unwrap_hits(corpus, records)$corpus, cols$record, media, fn)
      render_html_columns(cols, columns_lines(cols, html_escape, html_gloss, html_mark), cols$label, players)
    }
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
  corpus <- check_corpus(corpus, fn, "corpus")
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
  # ids that are all different are the ids
  if (!anyDuplicated(out)) return(out)
  base <- out
  # each id's count among the ids before it and itself
  m <- match(base, base)
  k <- integer(length(m))
  k[order(m, method = "radix")] <- sequence(tabulate(m, length(m))[sort(unique(m))])
  out[k > 1L] <- paste0(base[k > 1L], "-", k[k > 1L])
  # a made id that meets another: count on
  while (anyDuplicated(out)) {
    d <- which(duplicated(out))
    k[d] <- k[d] + 1L
    out[d] <- paste0(base[d], "-", k[d])
  }
  out
}

# ---- HTML ------------------------------------------------------------------

# (natively: only the texts that hold a character to escape are rewritten)
html_escape <- function(x) {
  if (!is.character(x)) x <- as.character(x)
  .Call(C__html_escape, x)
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

# The class of an example's block: "igt", and "igt-timed" for one with a
# player, which the browser renders only when it scrolls into view (the
# players of thousands of records would otherwise slow a page down).
timed_class <- function(players) ifelse(nzchar(players), "igt igt-timed", "igt")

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
    ".igt-points { margin: 0.1em 0 0 0; font-size: 0.9em; color: #444; }",
    ".igt-failed { margin: 0; color: #7a1f1f; }",
    ".igt-raw { margin: 0.2em 0 0 0; background: #f6f6f6; padding: 0.4em; }",
    ".igt-media { display: block; margin: 0 0 0.3em 0; max-width: 100%; }",
    ".igt-timed { content-visibility: auto; contain-intrinsic-size: auto 8em; }",
    "body { font-family: serif; margin: 2em; max-width: 60em; }"), "\n", collapse = "")
}

# ---- glossr ------------------------------------------------------------------

#' Examples as a data frame for glossr
#'
#' One row per record, in the shape that `glossr::gloss_df()` renders: the
#' lines to align, in their order (`words`, `morphemes`, `glosses`, as
#' chosen; words separated by blanks), then `translation`, `label` (the
#' record id) and `source` (printed above the example: the title of the
#' text, else the name of the file, the record comes from and its id).
#'
#' glossr cuts the lines at blanks, so a blank inside one entry is written
#' as what keeps it one entry: inside a gloss, `.` (the Leipzig rules' join
#' of a gloss of several words: `old one` becomes `old.one`), except beside
#' a `.` of the gloss itself, where it would change the gloss, which gets a
#' non-breaking space (U+00A0); inside a word or a morpheme, a non-breaking
#' space. Blanks at either end of an entry are dropped. A word without a
#' gloss to show (punctuation, which the examples leave unglossed, or a
#' gloss that is empty) has `\u2026` on the glosses line, the mark the
#' examples give a word without glosses; an empty word or morpheme entry is
#' `{}`.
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
as_glossr <- function(corpus, records = NULL, tiers = NULL, ...) {
  fn <- "as_glossr()"
  lines <- share_args(tiers, list(...), fn)
  words <- lines$values$words
  morphemes <- lines$values$morphemes
  glosses <- lines$values$glosses
  translation <- lines$values$translation
  defaults <- lines$defaults

  u <- unwrap_hits(corpus, records)
  corpus <- u$corpus
  records <- u$records
  ex <- collect_examples(corpus, records, words, morphemes, glosses, translation, fn, defaults)
  # what stands for an empty entry: a word without a gloss to show (one
  # left unglossed, such as punctuation, or glossed as empty) has the mark
  # of no gloss, which every output of glossr shows as it is
  empty <- c(words = "{}", morphemes = "{}", glosses = "\u2026")
  line <- function(k) {
    vapply(ex, function(e) {
      v <- glossr_entries(e[[k]], k == "glosses")
      paste(ifelse(nzchar(v), v, empty[[k]]), collapse = " ")
    }, "")
  }
  out <- list()
  for (k in c("words", "morphemes", "glosses")) if (length(ex) && !is.null(ex[[1]][[k]])) out[[k]] <- line(k)
  if (!length(ex)) out$words <- character()
  log <- parse_log(corpus, problems = FALSE)
  recs <- vapply(ex, `[[`, 0L, "record")
  # the text's title, else the file's name
  from <- if (!is.null(log$text)) trimws(log$text[recs]) else rep(NA_character_, length(recs))
  from[is.na(from)] <- sub("\\.[^.]*$", "", basename(log$file[recs][is.na(from)]))
  ids <- vapply(ex, `[[`, "", "id")
  out$translation <- vapply(ex, function(e) if (is.null(e$translation)) "" else e$translation, "")
  out$label <- ids
  out$source <- ifelse(is.na(from), ids, paste0(from, ": ", ids))
  as.data.frame(out, stringsAsFactors = FALSE)
}

# Entries of a glossr line with their inner blanks as glossr keeps them in
# one entry: "." inside a gloss where no "." is beside the blank, else a
# non-breaking space; blanks at the ends dropped.
glossr_entries <- function(x, gloss) {
  x <- gsub("^[[:space:]]+|[[:space:]]+$", "", x, perl = TRUE)
  has <- grepl("[[:space:]]", x, perl = TRUE)
  if (!any(has)) return(x)
  v <- x[has]
  if (gloss) v <- gsub("(?<![.[:space:]])[[:space:]]+(?![.[:space:]])", ".", v, perl = TRUE)
  x[has] <- gsub("[[:space:]]+", "\u00a0", v, perl = TRUE)
  x
}
