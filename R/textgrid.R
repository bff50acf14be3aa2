# Praat TextGrids read into the same language.corpus that read_toolbox()
# makes.  The native parser (src/formats/textgrid.cpp) streams the file into
# flat columns of tiers and items; here the hierarchy is found from time
# (a tier whose intervals coincide with another's is its association, one
# whose intervals nest in another's its subdivision), the records chosen and
# the corpus built with vector operations.  The builder of corpora from
# timed units (timed_corpus() and what it takes) serves read_exb() too
# (R/exb.R).
# Covered by tests/testthat/test-textgrid.R (and test-exb.R for the builder).

#' Read Praat TextGrids
#'
#' Reads TextGrid files (`.TextGrid`, as Praat saves them: the long text
#' format with a label before every value, or the short one with values
#' only; UTF-8 with or without a byte-order mark, or UTF-16 in either byte
#' order) into a corpus: the same `language.corpus` that [read_toolbox()]
#' makes, so that tables, [query_corpus()], [concordance()],
#' [gloss_example()], [write_cldf()], [write_toolbox()] and [view_corpus()]
#' work on it unchanged.
#'
#' The hierarchy comes from time. Only the non-empty intervals of a tier
#' count (an interval whose text is empty or blank is a pause): a tier
#' whose intervals each coincide with an interval of another tier is an
#' association of it (a gloss tier beside a word tier: its values lie on
#' the same units), and a tier whose intervals each lie within an interval
#' of another is a subdivision of it (phones or morphemes in words: one
#' level finer). Boundaries within 0.1 ms of each other count as the same.
#' Of two tiers with the same boundaries the one with more intervals, then
#' the one first in the file, is the master.
#'
#' Records are the intervals of `top`, or, without `top`, of the coarsest
#' tier that holds the others when it is a tier of utterances (its texts
#' hold several words, or `words` names a tier below it); with several such
#' tiers (one per speaker) the records of all, ordered by start. Otherwise
#' the whole file is one record. Below the records each level holds one
#' subdivision: the one with `words` below it, else the one with the most
#' levels and associations below it. The records' ids are the file name
#' with a number (`mary.1`); the record tier's text is a per-record tier
#' named after it.
#'
#' Nothing is dropped. Tiers that fit no hierarchy (and another
#' subdivision of a level that has one) are kept as per-record tiers: the
#' texts of their intervals within each record, in order, joined by a
#' blank; an interval that lies in no record becomes a record of its own.
#' They are named in one warning (class `corvane_warning_textgrid_tier`).
#' A tier without any non-empty interval is a per-record tier of `NA`.
#'
#' Every unit keeps its times: `attr(x, "unit.columns")` holds, for each
#' interlinear level (named by its master tier), a data frame with the
#' `start` and `end` (seconds) of each unit (none for words split from an
#' utterance's text, which have no times of their own). The record columns `start`,
#' `end` and `tier` (the file's name of the record tier; `NA` for a whole
#' file) appear in [parse_log()] and the record table. Point tiers
#' (`TextTier`) become `attr(x, "points")`, a data frame with the
#' `tier`, `time`, `mark` and `record` (the record whose span holds the
#' point, `NA` for none) of every point; the record column `pauses`
#' counts the empty intervals (of any tier) within each record.
#' `attr(x, "tier.ids")` maps corpus tiers to the file's tier names; tier
#' names are the file's made into query identifiers (letters, digits and
#' `_`, made unique). Every record's status is `"ok"` with the
#' alignment `"textgrid"`.
#'
#' The file is read by a streaming native parser. What it cannot read is a
#' classed error (`corvane_error_textgrid`, also a `corvane_error_file`)
#' naming the file, line and column, and the tier and interval where there
#' is one (the condition's `file`, `line`, `column`, `tier` and `item`): the
#' binary and the chronological layouts, a file that is not a TextGrid, a
#' truncated file, a number or text that is not one (texts must be UTF-8 or
#' UTF-16 without control characters other than tabs and line breaks),
#' intervals that end before they start, overlap or are out of order within
#' a tier, and anything after the last tier. Only regular files are read.
#'
#' @param path One or more TextGrid files; several give one corpus, their
#'   records one after the other (their levels must have the same master
#'   tiers).
#' @param top `NULL`, or the name of the interval tier whose intervals are
#'   the records.
#' @param words `NULL`, or the name of the interval tier that holds the
#'   words: the first level below the records, and the one chosen where a
#'   level has several subdivisions.
#' @param level_names Level aliases for queries, as in [toolbox_format()]:
#'   tier names named by the alias wanted.
#' @return A `language.corpus`; see [read_toolbox()] for its parts. Its
#'   format descriptor names the tiers' roles (`format$roles`: words,
#'   morphemes, glosses, translation, where the hierarchy has them).
#' @seealso [read_eaf()], [read_exb()]
#' @examples
#' path <- system.file("extdata", "demo.TextGrid", package = "corvane")
#' x <- read_textgrid(path)
#' x
#' attr(x, "tier.ids")
#' attr(x, "unit.columns")$words
#' attr(x, "points")
#' parse_log(x)[, c("id", "start", "end", "tier")]
#' @export
read_textgrid <- function(path, top = NULL, words = NULL, level_names = NULL) {
  fn <- "read_textgrid()"
  path <- check_input_files(path, fn, "TextGrid")
  for (a in c("top", "words")) {
    v <- get(a)
    if (!is.null(v) && (!is.character(v) || length(v) != 1L || is.na(v))) {
      stop_user(fn, sprintf("'%s' must be NULL or the name of one tier", a), class = "corvane_error_argument")
    }
  }
  parts <- vector("list", length(path))
  notes <- list()
  for (i in seq_along(path)) {
    one <- textgrid_corpus(path[i], top, words, level_names, fn)
    parts[[i]] <- one$corpus
    notes <- c(notes, list(one$notes))
  }
  timed_warnings(notes, fn, "textgrid")
  combine_corpora(parts, fn, sprintf("the corpus of '%s'", path))
}

# The native parser on a file; its refusals as classed errors naming the
# file, line, column, tier and item.  Other errors (a time limit) pass.
textgrid_call <- function(fn, path) {
  full <- normalizePath(path, mustWork = TRUE)
  withCallingHandlers(.Call(C__read_textgrid, full), error = function(e) {
    msg <- sub("\n$", "", conditionMessage(e))
    if (!startsWith(msg, "_read_textgrid(): ")) return()
    msg <- substring(msg, nchar("_read_textgrid(): ") + 1L)
    at <- regmatches(msg, regexec("^line ([0-9]+), column ([0-9]+): (.*)$", msg))[[1]]
    line <- column <- NA_integer_
    if (length(at) == 4L) {
      line <- as.integer(at[2])
      column <- as.integer(at[3])
      msg <- at[4]
    }
    num <- function(re) {
      m <- regmatches(msg, regexec(re, msg))[[1]]
      if (length(m) == 2L) as.integer(m[2]) else NA_integer_
    }
    place <- if (!is.na(line)) sprintf(" line %d, column %d", line, column) else ""
    stop(errorCondition(sprintf("%s: '%s'%s: %s", fn, path, place, msg),
                        class = c("corvane_error_textgrid", "corvane_error_file", "corvane_error"), call = NULL,
                        file = path, line = line, column = column, tier = num("tier ([0-9]+)"),
                        item = num("(?:interval|point) ([0-9]+)")))
  })
}

# Boundaries this close (seconds) are the same boundary.
textgrid_eps <- 1e-4

# The positions `i` split by their tier `t` (numbers 1..n), each tier's in
# the order given (a factor made directly: factor() would turn a million
# numbers into strings first).
split_by_tier <- function(i, t, n) split(i, structure(as.integer(t), levels = as.character(seq_len(n)), class = "factor"))

# For intervals [cs, ce], the interval of [ps, pe] (sorted by start, not
# overlapping) that holds each, within `eps` (with `same`, that coincides
# with it); NA where none does.
hold_in <- function(cs, ce, ps, pe, eps, same = FALSE) {
  .Call(C__hold_in, as.double(cs), as.double(ce), as.double(ps), as.double(pe), as.double(eps), same)
}

# Whether every interval of [cs, ce] lies in (nest) and coincides with
# (same) one of [ps, pe]; a few first, so that most pairs that fail fail
# fast.
time_relation <- function(cs, ce, ps, pe, eps) {
  n <- length(cs)
  if (n > 64L && anyNA(hold_in(cs[1:64], ce[1:64], ps, pe, eps))) return(list(nest = FALSE, same = FALSE))
  nest <- !anyNA(hold_in(cs, ce, ps, pe, eps))
  list(nest = nest, same = nest && !anyNA(hold_in(cs, ce, ps, pe, eps, same = TRUE)))
}

textgrid_tier_list <- function(r) {
  paste(sprintf("'%s' (%s)", r$tier_name, ifelse(r$tier_class == 1L, "intervals", "points")), collapse = ", ")
}

# One file as a corpus, and what the warnings of the call report about it.
textgrid_corpus <- function(path, top, words, level_names, fn) {
  r <- textgrid_call(fn, path)
  nt <- length(r$tier_name)
  bad_file <- function(msg) stop_user(fn, sprintf("'%s': %s", path, msg), class = c("corvane_error_textgrid", "corvane_error_file"))
  if (!nt) bad_file("the TextGrid has no tiers")
  pick <- function(name, what) {
    if (is.null(name)) return(NA_integer_)
    k <- which(r$tier_name == name)
    if (!length(k)) {
      stop_user(fn, sprintf("'%s' has no tier '%s' (given as '%s'); its tiers are %s", path, name, what, textgrid_tier_list(r)),
                class = "corvane_error_tier")
    }
    if (length(k) > 1L) {
      stop_user(fn, sprintf("'%s' has %d tiers named '%s' (given as '%s'); rename one of them", path, length(k), name, what),
                class = "corvane_error_tier")
    }
    if (r$tier_class[k] != 1L) {
      stop_user(fn, sprintf("tier '%s' of '%s' is a point tier; '%s' must name an interval tier (its tiers are %s)", name, path,
                            what, textgrid_tier_list(r)), class = "corvane_error_tier")
    }
    k
  }
  top_k <- pick(top, "top")
  words_k <- pick(words, "words")
  if (!is.na(top_k) && identical(top_k, words_k)) {
    stop_user(fn, sprintf("'top' and 'words' name the same tier '%s'", top), class = "corvane_error_argument")
  }
  eps <- textgrid_eps
  it <- r$item_tier
  s <- r$item_xmin
  e <- r$item_xmax
  text <- r$item_text
  # the intervals with a text (the others are pauses), the points, the pauses
  fw <- which(r$item_filled)
  by_tier <- split_by_tier(fw, it[fw], nt)
  pts <- which(is.na(e))
  ps <- which(!is.na(e) & !r$item_filled)
  rm(fw)
  n_ne <- lengths(by_tier)
  interval <- r$tier_class == 1L
  active <- which(interval & n_ne > 0L)

  # relations between tiers with intervals, worked out where asked: nests
  # when every interval of a lies in one of b, same when it also coincides
  # with it
  known <- matrix(list(NULL), nt, nt)
  relation <- function(a, b) {
    if (is.null(known[[a, b]])) {
      ia <- by_tier[[a]]
      ib <- by_tier[[b]]
      known[[a, b]] <<- time_relation(s[ia], e[ia], s[ib], e[ib], eps)
    }
    known[[a, b]]
  }
  # masters and associations, in order of priority: top, words, then the
  # tiers with more intervals, then file order; an association lies on the
  # first master it coincides with (one with at least as many intervals)
  prio <- active[order(-(active %in% top_k), -(active %in% words_k), -n_ne[active], active)]
  master_of <- rep(NA_integer_, nt)
  masters <- integer()
  for (a in prio) {
    if (!a %in% c(top_k, words_k)) {
      for (m in masters[n_ne[masters] >= n_ne[a]]) {
        if (relation(a, m)$same) {
          master_of[a] <- m
          break
        }
      }
    }
    if (is.na(master_of[a])) masters <- c(masters, a)
  }
  # the parent of a master: the finest master that holds it (fewer
  # intervals, or as many and earlier in priority)
  rank <- match(seq_len(nt), prio)
  parent <- rep(NA_integer_, nt)
  for (a in masters) {
    if (a %in% top_k) next
    cand <- masters[masters != a & (n_ne[masters] < n_ne[a] | (n_ne[masters] == n_ne[a] & rank[masters] < rank[a]))]
    for (b in cand[order(-n_ne[cand], rank[cand])]) {
      if (relation(a, b)$nest) {
        parent[a] <- b
        break
      }
    }
  }
  kids <- function(m) masters[!is.na(parent[masters]) & parent[masters] == m]
  below <- function(m) {
    out <- integer()
    todo <- kids(m)
    while (length(todo)) {
      out <- c(out, todo)
      todo <- unlist(lapply(todo, kids), use.names = FALSE)
    }
    out
  }
  depth_below <- function(m) {
    k <- kids(m)
    if (!length(k)) 0L else 1L + max(vapply(k, depth_below, 0L))
  }
  n_assoc <- function(m) sum(master_of %in% m)
  roots <- masters[is.na(parent[masters])]
  # a tier of utterances: its texts hold several words, or words lie below it
  utterances <- function(m) {
    if (!is.na(words_k)) return(words_k %in% below(m))
    if (!length(kids(m))) return(FALSE)
    v <- text[by_tier[[m]]]
    mean(grepl("[^[:space:]][[:space:]]+[^[:space:]]", v, perl = TRUE)) >= 0.5
  }
  if (!is.na(top_k)) {
    tops <- top_k
    if (!is.na(words_k) && !words_k %in% below(top_k)) {
      stop_user(fn, sprintf("the intervals of tier '%s' ('words') do not each lie within one of tier '%s' ('top') in '%s'", words, top, path),
                class = "corvane_error_tier")
    }
  } else {
    tops <- roots[vapply(roots, utterances, NA)]
    if (!length(tops) && length(roots) == 1L && is.na(words_k) && !length(kids(roots)) &&
        mean(grepl("[^[:space:]][[:space:]]+[^[:space:]]", text[by_tier[[roots]]], perl = TRUE)) >= 0.5) {
      # one tier of utterances and nothing else
      tops <- roots
    }
  }
  # the master chain under each top (NA: the whole file as one record)
  choose <- function(cands) {
    if (!length(cands)) return(NA_integer_)
    if (!is.na(words_k)) {
      w <- cands[cands == words_k | vapply(cands, function(c) words_k %in% below(c), NA)]
      if (length(w)) return(w[1])
    }
    cands[order(-vapply(cands, depth_below, 0L), -vapply(cands, n_assoc, 0L), rank[cands])][1]
  }
  chain_of <- function(t) {
    out <- integer()
    # the words first below the records (tiers between them left out)
    cur <- if (!is.na(words_k) && (is.na(t) || words_k %in% below(t))) words_k else choose(if (is.na(t)) roots else kids(t))
    while (!is.na(cur)) {
      out <- c(out, cur)
      cur <- choose(kids(cur))
    }
    out
  }
  whole <- !length(tops)
  chains <- if (whole) list(chain_of(NA_integer_)) else lapply(tops, chain_of)
  L <- 1L + max(0L, lengths(chains))
  placed_masters <- c(if (!whole) tops, unlist(chains))
  placed <- placed_masters
  placed <- c(placed, which(master_of %in% placed_masters))
  # everything else with intervals: per-record values
  loose <- setdiff(active, placed)
  loose <- loose[order(loose)]
  empty_tiers <- which(interval & n_ne == 0L)

  # records: the intervals of the tops, or the whole file
  if (whole) {
    rec <- list(start = min(c(r$xmin, s)), end = max(c(r$xmax, s, e), na.rm = TRUE), line = min(r$tier_line),
                tier = NA_character_, top = NA_integer_, item = NA_integer_)
  } else {
    ri <- unlist(by_tier[tops], use.names = FALSE)
    rec <- list(start = s[ri], end = e[ri], line = r$item_line[ri], tier = r$tier_name[it[ri]], top = match(it[ri], tops), item = ri)
    rec <- lapply(rec, `[`, order(rec$start, rec$end, rec$line))
  }
  # loose intervals: into the record they overlap most, else records of
  # their own
  li <- unlist(by_tier[loose], use.names = FALSE)
  li <- li[order(s[li], e[li], it[li])]
  loose_rec <- record_over(s[li], e[li], rec$start, rec$end, eps)
  own <- li[is.na(loose_rec)]
  if (length(own)) {
    rec <- list(start = c(rec$start, s[own]), end = c(rec$end, e[own]), line = c(rec$line, r$item_line[own]),
                tier = c(rec$tier, r$tier_name[it[own]]), top = c(rec$top, rep(NA_integer_, length(own))), item = c(rec$item, own))
  }
  ro <- order(rec$start, rec$end, rec$line)
  rec <- lapply(rec, `[`, ro)
  R <- length(rec$start)
  rec_of_item <- rep(NA_integer_, length(it))
  rec_of_item[rec$item[!is.na(rec$item)]] <- which(!is.na(rec$item))
  loose_rec <- ifelse(is.na(loose_rec), rec_of_item[li], match(loose_rec, ro))

  # the units of each level, under their parents: record numbers for the
  # first level, units of the level above for the next
  unit_item <- vector("list", L)
  unit_item[[1]] <- rec$item
  unit_of_item <- rec_of_item
  parents <- vector("list", L)
  for (k in seq_len(L)[-1]) {
    items <- parent_unit <- integer()
    for (g in seq_along(chains)) {
      if (length(chains[[g]]) < k - 1L) next
      m <- chains[[g]][k - 1L]
      mi <- by_tier[[m]]
      if (k == 2L && whole) {
        pu <- rep(1L, length(mi))
      } else {
        up_tier <- if (k == 2L) tops[g] else chains[[g]][k - 2L]
        ui <- by_tier[[up_tier]]
        pu <- unit_of_item[ui][hold_in(s[mi], e[mi], s[ui], e[ui], eps)]
      }
      items <- c(items, mi)
      parent_unit <- c(parent_unit, pu)
    }
    o <- order(parent_unit, s[items], e[items], it[items])
    items <- items[o]
    parents[[k]] <- parent_unit[o]
    unit_item[[k]] <- items
    unit_of_item[items] <- seq_along(items)
  }

  # the corpus tiers, level by level: masters and their associations (the
  # j-th association of each top's master sharing a tier), the records' own
  # texts, then the loose and the empty tiers
  out_tiers <- list()
  add <- function(name_tiers, level, values, master = FALSE, role = NULL) {
    out_tiers[[length(out_tiers) + 1L]] <<- list(ids = unique(r$tier_name[name_tiers]), level = level, values = values, master = master,
                                       role = role)
  }
  assoc_values <- function(level_masters, k) {
    # associations of each master, in priority order
    lists <- lapply(level_masters, function(m) prio[prio %in% which(master_of %in% m)])
    for (j in seq_len(max(0L, lengths(lists)))) {
      tiers_j <- vapply(lists, function(l) if (length(l) >= j) l[j] else NA_integer_, 0L)
      n <- if (k == 1L) R else length(unit_item[[k]])
      v <- rep(NA_character_, n)
      for (g in which(!is.na(tiers_j))) {
        a <- tiers_j[g]
        ai <- by_tier[[a]]
        mi <- by_tier[[level_masters[g]]]
        h <- hold_in(s[ai], e[ai], s[mi], e[mi], eps)
        u <- unit_of_item[mi][h]
        first <- !duplicated(u)
        v[u[first]] <- text[ai[first]]
      }
      add(tiers_j[!is.na(tiers_j)], k, v, role = if (k == 1L && j == 1L) "translation")
    }
  }
  if (!whole) {
    assoc_values(tops, 1L)
    v <- rep(NA_character_, R)
    has <- !is.na(rec$top)
    v[has] <- text[rec$item[has]]
    add(tops, 1L, v)
  }
  for (t in loose) {
    here <- li[it[li] == t]
    rr <- loose_rec[it[li] == t]
    add(t, 1L, join_by_record(text[here], rr, R))
  }
  for (t in empty_tiers) add(t, 1L, rep(NA_character_, R))
  for (k in seq_len(L)[-1]) {
    ms <- vapply(chains, function(ch) if (length(ch) >= k - 1L) ch[k - 1L] else NA_integer_, 0L)
    ms <- ms[!is.na(ms)]
    add(ms, k, text[unit_item[[k]]], master = TRUE)
    assoc_values(ms, k)
  }
  units <- lapply(seq_len(L)[-1], function(k) data.frame(start = s[unit_item[[k]]], end = e[unit_item[[k]]]))
  if (L == 1L && !whole) {
    # utterances without a word tier: their words split at blanks
    v <- rep(NA_character_, R)
    v[!is.na(rec$top)] <- text[rec$item[!is.na(rec$top)]]
    w <- blank_words(v)
    parents[[2]] <- w$record
    out_tiers[[length(out_tiers) + 1L]] <- list(ids = unique(r$tier_name[tops]), name = "words", level = 2L, values = w$words, master = TRUE)
    units <- list(NULL)
  }

  # where each point and each pause lies
  rm(unit_of_item, rec_of_item)
  points <- data.frame(tier = r$tier_name[it[pts]], time = s[pts], mark = text[pts], stringsAsFactors = FALSE)
  points$record <- record_at(s[pts], rec$start, rec$end, eps)
  # the pauses within each record (those between records lie in none)
  pauses <- tabulate(record_at((s[ps] + e[ps]) / 2, rec$start, rec$end, eps), R)
  stem <- sub("[.][^.]*$", "", basename(path))
  corpus <- timed_build(path, out_tiers, parents, R,
                        rec = list(id = timed_ids(stem, R), line = rec$line, start = rec$start, end = rec$end, tier = rec$tier,
                                   pauses = pauses),
                        units = units, points = points, level_names = level_names, alignment = "textgrid",
                        guess_roles = TRUE,
                        format = list(source = c(format = "textgrid", layout = r$format, encoding = r$encoding)))
  nonfit <- r$tier_name[loose]
  list(corpus = corpus, notes = list(path = path, loose = nonfit, own = length(own),
                                     own_line = if (length(own)) r$item_line[own[1]] else NA_integer_))
}

# Words from texts split at blanks, as the Toolbox importer splits a word
# line: for records whose tier has no subdivision in the file.  The record
# of each word, and the words.
blank_words <- function(v) {
  # (line breaks and tabs are blanks too)
  odd <- which(grepl("[\t\n\r\f\v]", v, perl = TRUE))
  v[odd] <- gsub("[\t\n\r\f\v]", " ", v[odd], perl = TRUE)
  sp <- split_at(v, "", 2L)
  list(record = rep.int(seq_along(v), sp[[2]]), words = sp[[1]])
}

# The values of each record (1..R) pasted together in the order given,
# joined by a blank; NA for a record without any.
join_by_record <- function(v, rec, R) {
  if (!anyDuplicated(rec)) {
    # one value a record at most: the values as they are
    out <- rep(NA_character_, R)
    out[rec] <- v
    return(out)
  }
  out <- concat_by(v, rec, R, " ")
  out[tabulate(rec, R) == 0L] <- NA_character_
  out
}

# The record (of records sorted by start) that each interval [s, e]
# overlaps most (the first of several alike; for an interval without
# length, the one that holds it); NA for none.
record_over <- function(s, e, start, end, eps) {
  out <- rep(NA_integer_, length(s))
  if (!length(s) || !length(start)) return(out)
  point <- e - s <= eps
  out[point] <- record_at(s[point], start, end, eps)
  iv <- which(!point)
  # the records that begin before the interval ends, from the first that
  # ends after it begins
  hi <- findInterval(e[iv] - eps, start)
  lo <- findInterval(s[iv] + eps, start)
  lo[lo == 0L | end[pmax(lo, 1L)] <= s[iv] + eps] <- lo[lo == 0L | end[pmax(lo, 1L)] <= s[iv] + eps] + 1L
  one <- lo == hi
  out[iv[one]] <- lo[one]
  for (k in which(lo < hi)) {
    cand <- lo[k]:hi[k]
    over <- pmin(end[cand], e[iv[k]]) - pmax(start[cand], s[iv[k]])
    if (max(over) > eps) out[iv[k]] <- cand[which.max(over)]
  }
  out
}

# The record (of records sorted by start) whose span holds each time; NA
# for none.
record_at <- function(t, start, end, eps) {
  i <- findInterval(t + eps, start)
  i[i == 0L] <- NA_integer_
  ok <- !is.na(i) & t <= end[pmax(i, 1L)] + eps
  i[!ok] <- NA_integer_
  i
}

# Record ids: the file's stem and the record's number, zero-padded to the
# same width ("mary.1", "HardTalk.001").
timed_ids <- function(stem, R) {
  if (!R) return(character())
  paste0(stem, ".", sprintf("%0*d", nchar(as.character(R)), seq_len(R)))
}

# A corpus from timed units.  `out_tiers`: the corpus tiers in order, each a
# list of `ids` (the file's tiers it holds), `level` (1 per record, k for
# interlinear level k), `values` and, for each level's first tier,
# `master`; `parents[[k]]`: the unit of level k - 1 (the record for k = 2)
# of each unit of level k, units ordered by it; `rec`: per record its id,
# line, start and end (seconds) and tier, speaker and media where the file
# has them; `units[[k - 1]]`: the start and end of each unit of level k
# (NULL for none);
# `points`, `media`: tables kept on the corpus; `format`: facts
# about the file kept in the format descriptor; `id_tiers`: the file's
# tiers whose values are the record ids, or NULL.  A tier of `out_tiers` may
# name its `role` (words, morphemes, glosses, translation, pos, comment)
# and its corpus `name` (by default its first file tier's).
timed_build <- function(path, out_tiers, parents, R, rec, units, points = NULL, media = NULL, level_names = NULL,
                        alignment, format = list(), id_tiers = NULL, guess_roles = FALSE) {
  L <- max(1L, length(parents))
  names_hint <- vapply(out_tiers, function(t) if (is.null(t$name)) t$ids[1] else t$name, "")
  ids <- vapply(out_tiers, function(t) paste(t$ids, collapse = ", "), "")
  lv <- vapply(out_tiers, `[[`, 0L, "level")
  ref_name <- if ("ref" %in% query_identifier(names_hint)) "ref_id" else "ref"
  ref_ids <- paste(id_tiers, collapse = ", ")
  tier_names <- unique_identifiers(names_hint, c(ref_name, "record"))
  o <- order(lv)
  tiers <- c(list(rec$id), lapply(out_tiers[o], `[[`, "values"))
  names(tiers) <- c(ref_name, tier_names[o])
  levels <- c(0L, lv[o])
  tier_ids <- c(ref_ids, ids[o])
  names(tier_ids) <- names(tiers)
  masters <- tier_names[o][vapply(out_tiers[o], function(t) isTRUE(t$master), NA)]

  tok <- nested_tok(R, parents)
  names(tok) <- c("record", masters)
  fmt_names <- level_names
  markers <- names(tiers)
  if (is.null(fmt_names) && L != 3L) fmt_names <- stats::setNames(markers[1], if ("r" %in% markers) "rec" else "r")
  # the tiers' roles: those the reader gives, then (with guess_roles) the
  # hierarchy's: the words, morphemes and the first other tier of the
  # finest level
  roles <- character()
  given <- vapply(out_tiers[o], function(t) if (is.null(t$role)) NA_character_ else t$role, "")
  for (g in which(!is.na(given))) if (!given[g] %in% names(roles)) roles[given[g]] <- tier_names[o][g]
  if (guess_roles) {
    if (L >= 2L && !"words" %in% names(roles)) roles["words"] <- masters[1]
    if (L >= 3L && !"morphemes" %in% names(roles)) roles["morphemes"] <- masters[2]
    fine <- names(tiers)[levels == L & !names(tiers) %in% masters]
    if (L >= 2L && length(fine) && !"glosses" %in% names(roles)) roles["glosses"] <- fine[1]
  }
  fmt <- toolbox_format(markers, levels = levels, level_names = fmt_names, text_marker = NA, roles = if (length(roles)) roles)
  for (f in names(format)) fmt[[f]] <- format[[f]]
  names(units) <- masters[seq_along(units)]
  # a level whose units have no times of their own (words split from a
  # text, morphemes split from a word) has no unit columns
  units <- units[!vapply(units, function(u) is.null(u) || all(is.na(u$start) & is.na(u$end)), NA)]
  # (the record marker where file tiers give the ids)
  timed_corpus(tiers, tok, fmt, path, R, rec, tier_ids[nzchar(tier_ids)], units, points, media, alignment)
}

# The corpus itself, made by the constructor every reader uses: its
# record table with the facts a timed format has of its records (start,
# end, speaker, tier, media, pauses), the units' times, the tier map, the
# points and the media.
timed_corpus <- function(tiers, tok, fmt, path, R, rec, tier_ids, units, points, media, alignment) {
  rt <- new_records(R, file = path, line = rec$line, alignment = alignment, text = basename(path),
                    start = as.numeric(rec$start), end = as.numeric(rec$end), speaker = rec$speaker, tier = rec$tier,
                    media = rec$media, pauses = rec$pauses)
  new_corpus(tiers, tok, fmt, rt, unit_columns = units, tier.ids = tier_ids, points = points, media = media)
}

# One warning of each kind for the whole call: the tiers outside the
# hierarchy, and the intervals or events that became records of their own.
timed_warnings <- function(notes, fn, kind) {
  loose <- unique(unlist(lapply(notes, `[[`, "loose")))
  own <- sum(vapply(notes, function(n) as.numeric(n$own), 0))
  if (!length(loose) && own == 0) return(invisible())
  one <- length(loose) == 1L
  said <- character()
  if (length(loose) && kind == "textgrid") {
    said <- sprintf("tier%s %s fit%s no hierarchy of the others (%s intervals neither coincide with nor lie within those of one other tier, or a level has another subdivision already); kept as per-record tiers, the texts within each record joined by a blank",
                    if (one) "" else "s", quote_list(loose), if (one) "s" else "", if (one) "its" else "their")
  } else if (length(loose)) {
    said <- sprintf("tier%s %s %s no role among records, words and morphemes (a speaker without words or records, events that span several words); kept as per-record tiers, the events within each record joined by a blank",
                    if (one) "" else "s", quote_list(loose), if (one) "has" else "have")
  }
  if (own > 0) {
    first <- notes[[which(vapply(notes, function(n) n$own > 0, NA))[1]]]
    said <- c(said, sprintf("%d %s%s lie%s in no record and %s (first: '%s' line %d)", own,
                            if (kind == "textgrid") "interval" else "event", if (own == 1) "" else "s", if (own == 1) "s" else "",
                            if (own == 1) "is a record of its own" else "are records of their own", first$path, first$own_line))
  }
  warn_user(fn, paste(said, collapse = "; "), class = if (kind == "textgrid") "corvane_warning_textgrid_tier" else "corvane_warning_exb_tier")
}
