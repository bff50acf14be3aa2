# ELAN annotation documents (.eaf): read into the same language.corpus that
# read_toolbox() makes, and written back.  The native reader
# (src/formats/eaf.cpp) streams the file into flat columns of slots, types,
# tiers and annotations and finds where the elements lie in its bytes; the
# tier hierarchy, the order of annotations (through time slots, chains of
# subdivisions and of references) and the token table are worked out here
# with vector operations.  write_eaf() writes a corpus read from a file back
# as the file's bytes with the edited values replaced, and any other corpus
# as a new file, both through the XML writer (src/formats/xml_writer.cpp).
# Covered by tests/testthat/test-eaf.R.

#' Read an ELAN file
#'
#' Reads an ELAN annotation document (`.eaf`) into a corpus: the same
#' `language.corpus` that [read_toolbox()] makes, so that tables,
#' [query_corpus()], [concordance()], [gloss_example()], [write_cldf()] and
#' [write_toolbox()] work on it unchanged, and [write_eaf()] writes it back.
#'
#' The records are the annotations of the main top-level tier (the first
#' one that has tiers below it) and of every other top-level tier of its
#' linguistic type (one per speaker), ordered by their start; the record
#' columns `tier` and `participant` say whose each is. Their texts are one
#' per-record tier, named after the tier (after the linguistic type where
#' several speakers' tiers are read). A file in the layout of an export from
#' FLEx (a paragraph tier whose one subdivision is an `Included_In` tier of
#' phrases holding the analysis) has the phrases as records, the
#' paragraph's text as a per-record tier; a paragraph without phrases is a
#' record of its own.
#'
#' The tier hierarchy of the file is the corpus's. A tier whose linguistic
#' type is a `Symbolic_Association` lies on its parent's level (one
#' annotation per parent annotation, such as a translation or a gloss); a
#' `Time_Subdivision`, `Symbolic_Subdivision` or `Included_In` tier lies one
#' level finer than its parent, also where the parent is an association (a
#' subdivision of an orthographic line). A tier named as a gloss (`gloss`,
#' `glosa`, `gls`, `ge` ... in its id or type) that subdivides the units of
#' a level, with no subdivision below it, gives one gloss per unit: its
#' annotations under a unit, joined by `"."` as the Leipzig rules write one
#' form glossed by several (`OPT.1SG`; empty ones left out). Tiers in the
#' same place of each speaker's hierarchy (the same linguistic types from
#' the top down) share a corpus tier. Each level below the records holds
#' one subdivision: a second subdivision of a level is not read.
#'
#' Annotations keep their order: aligned ones by their time slots (slots
#' without a time value are placed along the chain of subdivisions from the
#' parent's first slot and back from its last, each annotation by its own
#' chain), reference annotations by their `PREVIOUS_ANNOTATION` chain,
#' document order where there is none. An empty annotation is an empty
#' token at its place; where a tier has no annotation for a unit (fewer
#' glosses than morphemes), its entry is `NA`. Values are trimmed of white
#' space at both ends, and white space holding a line break or a tab is one
#' blank (the file keeps them as they are: [write_eaf()] writes them back).
#' Every annotation reaches the corpus or is counted, by tier, in one
#' warning of class `corvane_warning_not_read` (another top-level type, a
#' second subdivision, no parent annotation holding it, a second
#' association of the same annotation); [summary()] gives the counts.
#'
#' Tier names are the tier ids made into query identifiers (letters,
#' digits and `_`, made unique); `attr(x, "tier.ids")` maps them back to the
#' file's ids. With three levels (records, words, morphemes) the levels are
#' also called `r`, `w` and `m` in queries. The record columns `start` and
#' `end` are seconds on the file's own timeline (`NA` where a slot has no
#' time); every `MEDIA_DESCRIPTOR` is a row of the media table
#' (`attr(x, "media")`, the record column `media` naming the file's first),
#' and [media_of()] applies its `TIME_ORIGIN`. Every record's status is
#' `"ok"` with the alignment `"elan"`.
#'
#' The tiers the sharing functions lay out by default are what the file
#' says: the words are the master tier of the first level below the
#' records (for a file with only a transcription, the record texts), the
#' glosses a tier named as a gloss (in the language of the translation
#' where there are several), else the first association of the finest
#' level, the morphemes that level's master; the translation is the
#' per-record association filled in most records (among those named as a
#' translation, such as `English`, `free`, `ft`, where there are any),
#' never the text of a coarser tier.
#'
#' A `TIME_VALUE` that is not a whole number of milliseconds, or a
#' `TIME_UNITS` other than `milliseconds`, is a warning of class
#' `corvane_warning_eaf_time` (those times are not read); a `TIME_SLOT_ID`
#' or `LINGUISTIC_TYPE_ID` used twice is an error.
#'
#' @param path One or more ELAN files; several give one corpus.
#' @param top `NULL`, or the ids of the top-level tiers whose annotations
#'   are the records. An id that names no top-level tier is an error that
#'   lists the file's tiers with their types and parents.
#' @param level_names Level aliases for queries, as in
#'   [toolbox_format()]: tier names named by the alias wanted.
#' @return A `language.corpus`; see [read_toolbox()] for its parts.
#' @seealso [write_eaf()], [read_flextext()], [read_cldf()]
#' @examples
#' path <- system.file("extdata", "demo-elan.eaf", package = "corvane")
#' x <- read_eaf(path)
#' x
#' attr(x, "tier.ids")
#' parse_log(x)[, c("id", "start", "end", "participant")]
#' hits <- query_corpus(x, '@m{$gloss == "PST"}')
#' gloss_example(hits, format = "text")
#' @export
read_eaf <- function(path, top = NULL, level_names = NULL) {
  fn <- "read_eaf()"
  path <- check_input_files(path, fn, "ELAN")
  if (!is.null(top) && (!is.character(top) || !length(top) || anyNA(top))) {
    stop_user(fn, "'top' must be NULL or tier ids", class = "corvane_error_argument")
  }
  xml_read_files(path, fn, function(p) eaf_corpus(p, top, level_names, fn), function(notes) eaf_warnings(notes, fn))
}

eaf_tier_list <- function(r, parent) {
  paste(sprintf("'%s' (type '%s'%s)", r$tier_id, r$tier_type,
                ifelse(is.na(parent), ", top level", sprintf(", under '%s'", r$tier_parent))), collapse = ", ")
}

# Steps through chains: `start` the first element of each chain (NA for
# none), `nxt` the next element of each element (NA at the end); returns
# for every element its chain and its place in it (NA when no chain reaches
# it).  A chain that comes back to an element stops there.
walk_chains <- function(start, nxt, n) {
  chain <- rank <- rep(NA_integer_, n)
  cur <- start
  who <- seq_along(start)
  step <- 1L
  while (length(cur)) {
    ok <- !is.na(cur)
    cur <- cur[ok]
    who <- who[ok]
    fresh <- is.na(chain[cur])
    cur <- cur[fresh]
    who <- who[fresh]
    if (!length(cur)) break
    chain[cur] <- who
    rank[cur] <- step
    step <- step + 1L
    cur <- nxt[cur]
  }
  list(chain = chain, rank = rank)
}

# The words of ids and linguistic types, lower case, for telling what a
# tier holds.
name_words <- function(x) {
  w <- strsplit(tolower(ifelse(is.na(x), "", x)), "(*UCP)[^\\p{L}]+", perl = TRUE)
  lapply(w, function(v) v[nzchar(v)])
}

# Tiers named as glosses (gloss, glosses, glosa, glossa, gls, ge, gl ...).
names_gloss <- function(x) {
  vapply(name_words(x), function(w) any(grepl("^(glos|gls$|ge$|gl$)", w)), NA)
}

# Tiers named as translations: the word or a language's name.
translation_words <- c("translation", "translations", "transl", "trans", "tr", "ft", "fte", "free", "freetrans",
                       "traduccion", "traducci\u00f3n", "tradu\u00e7\u00e3o", "traducao", "traduction", "trad",
                       "uebersetzung", "\u00fcbersetzung", "english", "eng", "en", "espanol", "espa\u00f1ol",
                       "spanish", "es", "portugues", "portugu\u00eas", "portuguese", "pt", "french", "francais",
                       "fran\u00e7ais", "fr", "german", "deutsch", "de", "russian", "ru")
names_translation <- function(x) vapply(name_words(x), function(w) any(w %in% translation_words), NA)

# The file's bytes, for the writer to write back (`p` a path, or a
# compressed file's bytes decompressed), read as every reader reads a file
# (regular files only, in interruptible chunks) and kept outside R's heap
# (foundation/read_file.h); NULL where the path names no regular file or
# an empty one (the native reader then says what it is).
eaf_file_bytes <- function(p) if (is.raw(p)) p else .Call(C__read_bytes, p)

# All pairs (i, j) with a[i] == b[j] (NA matching nothing), as two index
# vectors, for each i its j in ascending order of j.
pairs_equal <- function(a, b) {
  jb <- which(!is.na(b))
  o <- jb[order(b[jb], jb)]
  bs <- b[o]
  ok <- !is.na(a)
  lo <- hi <- integer(length(a))
  lo[ok] <- findInterval(a[ok] - 0.5, bs) + 1L
  hi[ok] <- findInterval(a[ok], bs)
  n <- pmax(hi - lo + 1L, 0L)
  list(i = rep.int(seq_along(a), n), j = o[sequence(n, pmax(lo, 1L))])
}

# The parent of each child annotation of a time subdivision, from the
# slots alone: `c1`, `c2` the children's slots, `p1`, `p2` the parents'.
# A walk goes forward from each parent's first slot along the children
# that start where the one before ends, and one back from its last slot;
# a child is its parent's when the walks that reach it come from that
# parent alone (so that one child whose slot lies elsewhere moves no
# sibling with it).  Of several walks from one parent, those that reach
# its other end win.  Returns for each child the parent (NA: none or
# several claim it) and its place (the rank along the forward walk, those
# reached only backward after them in their order).
slot_chain_parents <- function(c1, c2, p1, p2, nslots) {
  nc <- length(c1)
  # the one child that starts (ends) at a slot, NA where none or several do
  count1 <- tabulate(c1[!is.na(c1)], nslots)
  count2 <- tabulate(c2[!is.na(c2)], nslots)
  start_at <- match(seq_len(nslots), c1)
  end_at <- match(seq_len(nslots), c2)
  succ <- ifelse(!is.na(c2) & count1[pmax(c2, 1L)] == 1L, start_at[pmax(c2, 1L)], NA_integer_)
  pred <- ifelse(!is.na(c1) & count2[pmax(c1, 1L)] == 1L, end_at[pmax(c1, 1L)], NA_integer_)
  walk <- function(from_slot, step, stop_slot, here_stop) {
    # every child at the parents' first (last) slot opens a walk
    pr <- pairs_equal(from_slot, if (here_stop == 2L) c1 else c2)
    par <- pr$i
    cur <- pr$j
    wid <- seq_along(par)
    claim_par <- claim_child <- claim_rank <- claim_walk <- integer()
    reached <- logical(length(par))
    seen <- logical(nc)
    rank <- 1L
    while (length(cur)) {
      fresh <- !seen[cur]
      par <- par[fresh]; cur <- cur[fresh]; wid <- wid[fresh]
      if (!length(cur)) break
      # a child two walks reach in one step is left to neither
      dup <- cur %in% cur[duplicated(cur)]
      seen[cur] <- TRUE
      par <- par[!dup]; cur <- cur[!dup]; wid <- wid[!dup]
      claim_par <- c(claim_par, par)
      claim_child <- c(claim_child, cur)
      claim_rank <- c(claim_rank, rep.int(rank, length(cur)))
      claim_walk <- c(claim_walk, wid)
      end_slot <- if (here_stop == 2L) c2[cur] else c1[cur]
      done <- !is.na(end_slot) & end_slot == stop_slot[par]
      reached[wid[done]] <- TRUE
      nxt <- step[cur]
      keep <- !done & !is.na(nxt)
      par <- par[keep]; cur <- nxt[keep]; wid <- wid[keep]
      rank <- rank + 1L
      if (rank > nc + 1L) break
    }
    # of several walks from one parent, those that reach its other end
    walk_par <- pr$i
    best <- tabulate(walk_par[reached], length(from_slot)) > 0L
    good <- reached | !best[walk_par]
    keep <- good[claim_walk]
    list(par = claim_par[keep], child = claim_child[keep], rank = claim_rank[keep])
  }
  fwd <- walk(p1, succ, p2, 2L)
  bwd <- walk(p2, pred, p1, 1L)
  # a child at a parent's first or last slot is that parent's; the others
  # are the parent's whose walks reach them, where only one's do
  parent <- rep(NA_integer_, nc)
  conflict <- logical(nc)
  for (direct in c(TRUE, FALSE)) {
    for (cl in list(fwd, bwd)) {
      take <- (cl$rank == 1L) == direct
      ch <- cl$child[take]
      pa <- cl$par[take]
      if (!direct) {
        fresh <- !ch %in% decided
        ch <- ch[fresh]
        pa <- pa[fresh]
      }
      old <- parent[ch]
      conflict[ch[!is.na(old) & old != pa]] <- TRUE
      parent[ch] <- pa
    }
    if (direct) decided <- which(!is.na(parent))
  }
  parent[conflict] <- NA_integer_
  place <- rep(NA_real_, nc)
  place[bwd$child] <- nc + 1 + max(c(0L, bwd$rank)) - bwd$rank
  place[fwd$child] <- fwd$rank
  place[is.na(parent)] <- NA_real_
  list(parent = parent, place = place, conflict = which(conflict))
}

eaf_corpus <- function(path, top, level_names, fn) {
  # the file's bytes are kept for writing it back; where its elements lie
  # in them is found when it is written (eaf_places())
  bytes <- NULL
  r <- xml_call(fn, path, function(p) {
    bytes <<- eaf_file_bytes(p)
    .Call(C__read_eaf, p)
  })
  if (!is.raw(bytes)) bytes <- NULL
  nt <- length(r$tier_id)
  bad_file <- function(...) stop_user(fn, sprintf("%s: %s", sprintf("'%s'", path), sprintf(...)), class = c("corvane_error_eaf", "corvane_error_file"))
  if (!nt) bad_file("the file has no tiers")
  if (anyNA(r$tier_id)) bad_file("the tier at line %d has no TIER_ID", r$tier_line[is.na(r$tier_id)][1])
  dup <- anyDuplicated(r$tier_id)
  if (dup) bad_file("tier '%s' is defined twice (lines %d and %d)", r$tier_id[dup], r$tier_line[match(r$tier_id[dup], r$tier_id)], r$tier_line[dup])
  dup <- anyDuplicated(r$slot_id, incomparables = NA)
  if (dup) {
    bad_file("the time slot id '%s' is used twice (lines %d and %d): a reference to it would be ambiguous",
             r$slot_id[dup], r$slot_line[match(r$slot_id[dup], r$slot_id)], r$slot_line[dup])
  }
  dup <- anyDuplicated(r$type_id, incomparables = NA)
  if (dup) {
    bad_file("the linguistic type '%s' is defined twice (lines %d and %d): the tiers of that type would be ambiguous",
             r$type_id[dup], r$type_line[match(r$type_id[dup], r$type_id)], r$type_line[dup])
  }
  parent <- match(r$tier_parent, r$tier_id)
  lost <- which(!is.na(r$tier_parent) & is.na(parent))
  if (length(lost)) {
    bad_file("tier '%s' (line %d) names the parent tier '%s', which the file does not have; its tiers are %s",
             r$tier_id[lost[1]], r$tier_line[lost[1]], r$tier_parent[lost[1]], quote_list(r$tier_id))
  }
  # the top of every tier; a tier that never reaches one lies on a cycle
  root <- seq_len(nt)
  for (i in seq_len(nt + 1L)) {
    up <- parent[root]
    if (all(is.na(up))) break
    root[!is.na(up)] <- up[!is.na(up)]
  }
  if (!all(is.na(parent[root]))) {
    cyc <- which(!is.na(parent[root]))[1]
    bad_file("the PARENT_REF of tier '%s' (line %d) leads round in a cycle; every tier must lead up to a top-level tier",
             r$tier_id[cyc], r$tier_line[cyc])
  }
  ty <- match(r$tier_type, r$type_id)
  untyped <- which(is.na(ty))
  if (length(untyped)) {
    bad_file("tier '%s' (line %d) has the linguistic type '%s', which the file does not define", r$tier_id[untyped[1]],
             r$tier_line[untyped[1]], r$tier_type[untyped[1]])
  }
  # times: whole milliseconds only
  slot_ms <- r$slot_value
  time_note <- list(bad = sum(r$slot_bad), first = r$slot_id[which(r$slot_bad == 1L)[1]],
                    line = r$slot_line[which(r$slot_bad == 1L)[1]], units = NA_character_, units_line = NA_integer_)
  units <- r$time_units[1]
  if (length(units) && !is.na(units) && !identical(units, "milliseconds")) {
    time_note$units <- units
    time_note$units_line <- r$header_line[1]
    slot_ms[] <- NA_integer_
  }

  constraint <- r$type_constraint[ty]
  assoc <- !is.na(parent) & constraint %in% "Symbolic_Association"
  tops_all <- which(is.na(parent))
  if (is.null(top)) {
    with_desc <- tops_all[tops_all %in% root[!is.na(parent)]]
    main <- if (length(with_desc)) with_desc[1] else tops_all[1]
    # every speaker's tier of the main tier's type
    tops <- tops_all[r$tier_type[tops_all] == r$tier_type[main]]
  } else {
    tops <- match(top, r$tier_id)
    bad <- is.na(tops) | !tops %in% tops_all
    if (any(bad)) {
      stop_user(fn, sprintf("'%s' has no top-level tier %s; its tiers are %s", path, quote_list(top[bad]), eaf_tier_list(r, parent)),
                class = "corvane_error_tier")
    }
    tops <- unique(tops)
  }
  keep_tier <- root %in% tops
  # a paragraph tier whose one subdivision is a tier of phrases included
  # in it, which holds the analysis: the phrases are the records
  para_top <- tops[vapply(tops, function(t) {
    kids <- which(parent %in% t)
    sub <- kids[!assoc[kids]]
    length(sub) == 1L && constraint[sub] %in% "Included_In" && any(parent %in% sub)
  }, NA)]
  depth_of <- function(attach) {
    d <- rep(NA_integer_, nt)
    d[tops] <- ifelse(tops %in% para_top, -1L, 0L)
    for (i in seq_len(nt)) {
      todo <- which(keep_tier & is.na(d) & !is.na(parent) & !is.na(d[parent]))
      if (!length(todo)) break
      d[todo] <- d[parent[todo]] + ifelse(attach[todo], 0L, 1L)
    }
    d
  }
  depth <- depth_of(assoc)
  # a gloss tier that subdivides the units of a level, with no subdivision
  # below it: its parts are one gloss per unit
  sub_parent <- seq_len(nt) %in% parent[!assoc]
  fold <- keep_tier & !is.na(parent) & !assoc & !sub_parent & !is.na(depth) & depth >= 2L &
    (names_gloss(r$tier_id) | names_gloss(r$tier_type))
  attach <- assoc | fold
  depth <- depth_of(attach)
  # a folded gloss's associations are folded with it
  folded <- fold
  for (i in seq_len(nt)) {
    more <- which(!folded & assoc & !is.na(parent) & folded[pmax(parent, 1L)])
    if (!length(more)) break
    folded[more] <- TRUE
  }
  # tiers in the same place of each top's hierarchy share a corpus tier:
  # keyed by the linguistic types from the top down (siblings of one type
  # apart by their order: the translations of a record into three
  # languages are three tiers)
  sibling <- stats::ave(seq_len(nt), ifelse(is.na(parent), 0L, parent), r$tier_type, FUN = seq_along)
  own <- ifelse(is.na(parent), r$tier_type, paste0(r$tier_type, "#", sibling))
  key <- rep(NA_character_, nt)
  key[is.na(parent)] <- own[is.na(parent)]
  for (i in seq_len(nt)) {
    todo <- which(is.na(key) & !is.na(parent) & !is.na(key[parent]))
    if (!length(todo)) break
    key[todo] <- paste(key[parent[todo]], own[todo], sep = "\r")
  }
  # each level below the records holds one subdivision: the first in file
  # order; a second subdivision of a level cannot be placed
  sub_tier <- keep_tier & !is.na(parent) & !attach & depth >= 1L
  lv_keys <- tapply(key[sub_tier], depth[sub_tier], function(k) unique(k))
  master_key <- vapply(lv_keys, `[`, "", 1L)
  extra_keys <- unlist(lapply(lv_keys, `[`, -1L), use.names = FALSE)
  dropped <- which(keep_tier & key %in% extra_keys)
  # and everything under a dropped tier
  for (i in seq_len(nt)) {
    more <- which(keep_tier & !is.na(parent) & parent %in% dropped & !seq_len(nt) %in% dropped)
    if (!length(more)) break
    dropped <- c(dropped, more)
  }
  keep_tier[dropped] <- FALSE
  L <- 1L + length(master_key)

  # annotations
  A <- length(r$ann_id)
  at_tier <- r$ann_tier
  at_tier[at_tier < 1L | at_tier > nt] <- NA_integer_
  dup_ann <- which(duplicated(r$ann_id) & !is.na(r$ann_id))
  if (length(dup_ann)) bad_file("the annotation id '%s' (line %d) is used twice", r$ann_id[dup_ann[1]], r$ann_line[dup_ann[1]])
  ref <- match(r$ann_ref, r$ann_id)
  broken <- which(!is.na(r$ann_ref) & is.na(ref) & !is.na(at_tier) & keep_tier[at_tier])
  if (length(broken)) {
    bad_file("annotation '%s' of tier '%s' (line %d) refers to annotation '%s', which the file does not have",
             r$ann_id[broken[1]], r$tier_id[at_tier[broken[1]]], r$ann_line[broken[1]], r$ann_ref[broken[1]])
  }
  s1 <- match(r$ann_ts1, r$slot_id)
  s2 <- match(r$ann_ts2, r$slot_id)
  aligned <- r$ann_kind == 1L
  no_slot <- which(aligned & !is.na(at_tier) & keep_tier[at_tier] & (is.na(s1) | is.na(s2)))
  if (length(no_slot)) {
    bad_file("annotation '%s' of tier '%s' (line %d) refers to the time slot '%s', which the file does not have",
             r$ann_id[no_slot[1]], r$tier_id[at_tier[no_slot[1]]], r$ann_line[no_slot[1]],
             if (is.na(s1[no_slot[1]])) r$ann_ts1[no_slot[1]] else r$ann_ts2[no_slot[1]])
  }
  pos <- as.numeric(slot_ms)
  by_tier <- split(seq_len(A), int_factor(at_tier, nt))
  # parent annotation, and place among the parent's children
  up <- rep(NA_integer_, A)
  place <- rep(NA_real_, A)
  conflicted <- integer()
  order_tiers <- which(keep_tier)[order(depth[keep_tier], attach[keep_tier])]
  for (t in order_tiers) {
    here <- by_tier[[t]]
    if (!length(here)) next
    if (is.na(parent[t])) {
      place[here] <- pos[s1[here]]
      next
    }
    p <- parent[t]
    theirs <- by_tier[[p]]
    con <- constraint[t]
    if (con %in% "Time_Subdivision" && all(aligned[here])) {
      ch <- slot_chain_parents(s1[here], s2[here], s1[theirs], s2[theirs], length(pos))
      got <- here[!is.na(ch$parent)]
      up[got] <- theirs[ch$parent[!is.na(ch$parent)]]
      place[got] <- ch$place[!is.na(ch$parent)]
      conflicted <- c(conflicted, here[ch$conflict])
      # slots without a time: spread evenly between the parent's ends
      full <- got[place[got] <= length(here)]
      if (length(full)) {
        k <- tabulate(match(up[full], theirs), length(theirs))
        a <- pos[s1[up[full]]]
        b <- pos[s2[up[full]]]
        end_pos <- a + (b - a) * place[full] / k[match(up[full], theirs)]
        fill <- is.na(pos[s2[full]])
        pos[s2[full][fill]] <- end_pos[fill]
      }
      rest <- here[is.na(ch$parent) & !seq_along(here) %in% ch$conflict]
    } else if (any(!aligned[here])) {
      refd <- here[!aligned[here]]
      up[refd] <- ref[refd]
      if (!assoc[t]) {
        # the PREVIOUS_ANNOTATION chain, within one parent annotation
        prev <- match(r$ann_prev[refd], r$ann_id)
        prev[!is.na(prev) & (is.na(up[prev]) | up[prev] != up[refd])] <- NA_integer_
        starts <- refd[is.na(prev)]
        nxt <- rep(NA_integer_, A)
        has_prev <- refd[!is.na(prev)]
        nxt[prev[!is.na(prev)]] <- has_prev
        w <- walk_chains(starts, nxt, A)
        place[refd] <- ifelse(is.na(w$rank[refd]), 1e9 + seq_along(refd), w$rank[refd])
      } else {
        place[refd] <- seq_along(refd)
      }
      rest <- here[aligned[here]]
    } else {
      rest <- here
    }
    if (length(rest)) {
      # by time: the parent annotation whose span holds the start
      ps <- pos[s1[theirs]]
      pe <- pos[s2[theirs]]
      o <- order(ps)
      cs <- pos[s1[rest]]
      i <- findInterval(cs, ps[o])
      cand <- ifelse(i > 0L, o[pmax(i, 1L)], NA_integer_)
      inside <- !is.na(cand) & !is.na(cs) & (cs < pe[cand] | cs == ps[cand])
      up[rest[inside]] <- theirs[cand[inside]]
      place[rest] <- cs
    }
    # a reference to an annotation of another tier than the parent
    wrong <- here[!is.na(up[here]) & at_tier[up[here]] != p]
    up[wrong] <- NA_integer_
  }
  # an association (or a folded gloss) belongs to the unit of its parent,
  # up to a subdivision
  unit_of <- seq_len(A)
  is_attach_ann <- !is.na(at_tier) & attach[at_tier]
  for (i in seq_len(nt)) {
    hop <- which(is_attach_ann[unit_of] & !is.na(up[unit_of]))
    if (!length(hop)) break
    unit_of[hop] <- up[unit_of[hop]]
  }
  used <- !is.na(at_tier) & keep_tier[at_tier]

  # records: the annotations of the record tiers (and of paragraphs that
  # hold none of them), by their start (document order for ties)
  is_rec_tier <- keep_tier & !is.na(depth) & depth == 0L & !attach
  rec_ann <- which(used & is_rec_tier[at_tier])
  if (length(para_top)) {
    paras <- which(used & at_tier %in% para_top)
    rec_ann <- c(rec_ann, paras[!paras %in% up[rec_ann]])
  }
  rec_ann <- rec_ann[order(pos[s1[rec_ann]], rec_ann, na.last = TRUE)]
  R <- length(rec_ann)
  para_of_rec <- ifelse(at_tier[rec_ann] %in% para_top, rec_ann, up[rec_ann])
  if (!length(para_top)) para_of_rec[] <- NA_integer_

  # the corpus tiers: one per key
  kept <- which(keep_tier)
  keys <- unique(key[kept])
  first_tier <- kept[match(keys, key[kept])]
  key_depth <- depth[first_tier]
  key_attach <- attach[first_tier]
  key_fold <- folded[first_tier]
  key_tiers <- lapply(keys, function(k) kept[key[kept] == k])
  # record texts shared by several speakers' tiers are named for their type
  by_type <- !key_attach & key_depth <= 0L & lengths(key_tiers) > 1L
  naming <- ifelse(by_type, r$tier_type[first_tier], r$tier_id[first_tier])
  ref_name <- if ("ref" %in% query_identifier(naming)) "ref_id" else "ref"
  names_k <- unique_identifiers(naming, c(ref_name, "record"))
  # levels: the record tiers and their associations (and the paragraph's)
  # on 1, a subdivision's on its depth + 1
  level_k <- ifelse(key_depth <= 0L, 1L, key_depth + 1L)
  is_master <- keys %in% master_key

  # units of every interlinear level, ordered by record, then parent, then place
  unit_id <- vector("list", L)
  unit_index <- rep(NA_integer_, A)
  unit_index[rec_ann] <- seq_len(R)
  for (k in seq_len(L)[-1]) {
    mk <- master_key[k - 1L]
    mine <- which(used & key[at_tier] == mk & !is.na(up))
    pu <- unit_index[unit_of[up[mine]]]
    mine <- mine[!is.na(pu)]
    pu <- pu[!is.na(pu)]
    o <- order(pu, place[mine], mine)
    mine <- mine[o]
    unit_index[mine] <- seq_along(mine)
    unit_id[[k]] <- list(ann = mine, parent = pu[o])
  }

  placed <- logical(A)
  placed[rec_ann] <- TRUE
  dup_assoc <- integer()
  key_of_ann <- match(key[at_tier], keys)
  key_of_ann[!used] <- NA_integer_
  anns_by_key <- split(seq_len(A), int_factor(key_of_ann, length(keys)))
  tiers <- vector("list", length(keys))
  names(tiers) <- names_k
  # where each entry comes from in the file (for writing back): tier,
  # position, annotation, part
  map <- list()
  for (g in seq_along(keys)) {
    k <- level_k[g]
    n <- if (k == 1L) R else length(unit_id[[k]]$ann)
    v <- rep(NA_character_, n)
    anns <- anns_by_key[[g]]
    if (is_master[g]) {
      src <- unit_id[[k]]$ann
      v <- r$ann_value[src]
      placed[src] <- TRUE
      map[[g]] <- list(pos = seq_along(src), ann = src)
    } else if (key_depth[g] < 0L) {
      # the paragraph's text and its associations: each phrase's
      at <- match(para_of_rec, unit_of[anns])
      v <- r$ann_value[anns][at]
      placed[anns[at[!is.na(at)]]] <- TRUE
      map[[g]] <- list(pos = which(!is.na(at)), ann = anns[at[!is.na(at)]])
    } else if (key_fold[g]) {
      idx <- unit_index[unit_of[anns]]
      ok <- !is.na(idx)
      a <- anns[ok]
      o <- order(idx[ok], place[unit_of_fold(a, up, at_tier, fold)], a)
      a <- a[o]
      ia <- idx[ok][o]
      val <- r$ann_value[a]
      has <- tabulate(ia, n) > 0L
      full <- nzchar(val)
      joined <- concat_by(val[full], ia[full], n, ".")
      v[has] <- joined[has]
      placed[a] <- TRUE
      map[[g]] <- list(pos = ia, ann = a)
    } else {
      # the value at its unit: an association's is its parent's (up to a
      # subdivision), a record tier's its record's
      idx <- unit_index[unit_of[anns]]
      ok <- !is.na(idx) & !duplicated(idx)
      v[idx[ok]] <- r$ann_value[anns[ok]]
      placed[anns[ok]] <- TRUE
      dup_assoc <- c(dup_assoc, anns[!is.na(idx) & duplicated(idx)])
      map[[g]] <- list(pos = idx[ok], ann = anns[ok])
    }
    tiers[[g]] <- v
  }
  tier_ids <- vapply(key_tiers, function(t) paste(clean_names(r$tier_id[t]), collapse = ", "), "")
  names(tier_ids) <- names_k
  # order: record marker, the record level (associations, then the record
  # texts, then the paragraph's tiers), then each level's master before
  # its dependents
  rec_text <- !key_attach & key_depth == 0L
  o <- order(level_k, !is_master, ifelse(key_depth < 0L, 2L, ifelse(rec_text, 1L, 0L)), seq_along(keys))
  tiers <- c(list(clean_names(r$ann_id[rec_ann])), tiers[o])
  names(tiers)[1] <- ref_name
  levels <- c(0L, level_k[o])
  tier_ids <- c("", tier_ids[o])
  names(tier_ids) <- names(tiers)
  map <- map[o]

  # the token table: each unit with its children, or one row without
  tok <- nested_tok(R, lapply(unit_id, `[[`, "parent"))
  markers <- names(tiers)
  names(tok) <- c("record", names_k[match(master_key, keys)])
  r$tier_parent_index <- parent
  r$tier_assoc <- assoc
  roles <- eaf_roles(r, markers, levels, L, first_tier[o], key_attach[o], key_depth[o], is_master[o], tiers)
  fmt_names <- level_names
  if (is.null(fmt_names) && L != 3L) fmt_names <- stats::setNames(markers[1], if ("r" %in% markers) "rec" else "r")
  format <- toolbox_format(markers, levels = levels, level_names = fmt_names, text_marker = NA, roles = roles)

  # the media descriptors, every one; records refer to the file's first
  nm <- length(r$media_url)
  origin <- suppressWarnings(as.numeric(r$media_origin))
  bad_origin <- which(!is.na(r$media_origin) & (is.na(origin) | origin != round(origin) | origin < 0))
  if (length(bad_origin)) {
    time_note$origin <- sprintf("the TIME_ORIGIN '%s' of the media descriptor at line %d is not a whole number of milliseconds; it was read as 0",
                                clean_names(r$media_origin[bad_origin[1]]), r$media_line[bad_origin[1]])
    origin[bad_origin] <- NA_real_
  }
  media <- if (nm) data.frame(url = r$media_url, relative_url = r$media_relative, mime_type = r$media_mime,
                              time_origin = origin / 1000, file = rep(path, nm), stringsAsFactors = FALSE)
  secs <- function(s) as.numeric(slot_ms[s]) / 1000
  rt <- new_records(R, file = path, line = r$ann_line[rec_ann], alignment = "elan", text = basename(path),
                    start = secs(s1[rec_ann]), end = secs(s2[rec_ann]), tier = clean_names(r$tier_id[at_tier[rec_ann]]),
                    participant = clean_names(r$tier_participant[at_tier[rec_ann]]),
                    media = if (nm) 1L else NA_integer_)
  out <- new_corpus(tiers, tok, format, rt, tier.ids = tier_ids[-1], media = media,
                    annotations = c(file = A, read = sum(placed)))
  if (!is.null(bytes)) {
    attr(out, "eaf.source") <- eaf_source(path, bytes, r, at_tier, up, rec_ann, para_of_rec, map, tiers, tok, markers,
                                          levels, key_tiers[o], key_fold[o], key_depth[o], is_master[o])
  }
  # what was not read, and why
  list(corpus = out, notes = eaf_not_read(path, r, placed, at_tier, root, tops, dropped, conflicted, dup_assoc, parent, up, nt,
                                          time_note, if (is.null(top)) r$tier_type[tops[1]] else NA_character_))
}

eaf_not_read <- function(path, r, placed, at_tier, root, tops, dropped, conflicted, dup_assoc, parent, up, nt, time_note, main_type) {
  notes <- list(path = path, lost = data.frame(tier = character(), id = character(), why = character(), stringsAsFactors = FALSE),
                other_type = main_type, time = time_note)
  if (all(placed)) return(notes)
  A <- length(placed)
  why <- rep(NA_character_, A)
  why[is.na(at_tier)] <- "outside any tier"
  t_ok <- !is.na(at_tier)
  why[t_ok & !placed & !(root[pmax(at_tier, 1L)] %in% tops)] <- "not under the top-level tiers read"
  why[t_ok & !placed & is.na(why) & at_tier %in% dropped] <- "a second subdivision of a level"
  why[intersect(conflicted, which(!placed))] <- "claimed by the time slots of two parent annotations"
  why[t_ok & !placed & is.na(why) & !is.na(parent[pmax(at_tier, 1L)]) & is.na(up)] <- "no annotation of the parent tier holds it"
  why[intersect(dup_assoc, which(is.na(why)))] <- "a second association of the same annotation"
  why[!placed & is.na(why)] <- "its parent annotation was not read"
  lost <- which(!placed)
  # a hierarchy not read is named by its top-level tier
  shown <- ifelse(is.na(at_tier[lost]), NA_character_, sprintf("tier '%s'", clean_names(r$tier_id[at_tier[lost]])))
  other <- !is.na(why[lost]) & why[lost] == "not under the top-level tiers read"
  if (any(other)) {
    top_of <- root[at_tier[lost][other]]
    below <- tabulate(root, nt)[top_of] - 1L
    shown[other] <- ifelse(below > 0L, sprintf("tier '%s' and the %d tier%s under it", clean_names(r$tier_id[top_of]), below,
                                               ifelse(below == 1L, "", "s")), sprintf("tier '%s'", clean_names(r$tier_id[top_of])))
  }
  notes$lost <- data.frame(tier = shown, id = r$ann_id[lost], why = why[lost], stringsAsFactors = FALSE)
  notes
}

# The annotation whose place orders a folded gloss's parts: the folded
# tier's own (its associations take their parent's).
unit_of_fold <- function(a, up, at_tier, fold) {
  own <- fold[at_tier[a]]
  ifelse(own | is.na(up[a]), a, up[a])
}

# Ids and names as messages and record columns show them: no line break
# or tab.
clean_names <- function(x) gsub("[\t\r\n]+", " ", x)

# The tiers of each role in an ELAN corpus (the format's roles): words,
# morphemes, glosses and translation, as read_eaf() documents.
eaf_roles <- function(r, markers, levels, L, file_tier, attach, depth, master, tiers) {
  # per corpus tier after the record marker
  m <- markers[-1]
  lv <- levels[-1]
  ids <- r$tier_id[file_tier]
  types <- r$tier_type[file_tier]
  lang <- r$tier_lang[file_tier]
  out <- character()
  # the translation: a per-record association (not one with subdivisions
  # below it), the one filled most
  lines <- seq_along(r$tier_id) %in% r$tier_parent_index[!r$tier_assoc]
  cand <- which(lv == 1L & attach & depth == 0L & !lines[file_tier])
  named <- cand[names_translation(ids[cand]) | names_translation(types[cand])]
  if (length(named)) cand <- named
  tr <- NA_integer_
  if (length(cand)) {
    filled <- vapply(cand, function(i) sum(!is.na(tiers[[m[i]]]) & nzchar(tiers[[m[i]]])), 0)
    tr <- cand[which.max(filled)]
    out["translation"] <- m[tr]
  }
  if (L >= 2L) out["words"] <- m[which(lv == 2L & master)[1]]
  if (L == 1L) {
    text <- which(lv == 1L & !attach & depth == 0L)
    if (length(text)) out["words"] <- m[text[1]]
  }
  # the glosses: a tier named as one, the finest first, in the
  # translation's language where there are several
  gl <- which(lv >= 2L & !master & (names_gloss(ids) | names_gloss(types)))
  if (length(gl)) {
    same <- if (!is.na(tr)) !is.na(lang[gl]) & lang[gl] %in% lang[tr] else rep(FALSE, length(gl))
    gl <- gl[order(-lv[gl], !same, gl)]
    g <- gl[1]
  } else if (L >= 2L) {
    fine <- which(lv == L & !master)
    g <- if (length(fine)) fine[1] else NA_integer_
  } else {
    g <- NA_integer_
  }
  if (!is.na(g)) {
    out["glosses"] <- m[g]
    # the morphemes: the master of the glosses' level, below the words
    if (lv[g] >= 3L) out["morphemes"] <- m[which(lv == lv[g] & master)[1]]
  } else if (L >= 3L) {
    out["morphemes"] <- m[which(lv == L & master)[1]]
  }
  out <- out[!is.na(out)]
  if (length(out)) out else NULL
}

eaf_warnings <- function(notes, fn) {
  lost <- do.call(rbind, lapply(notes, function(n) if (nrow(n$lost)) cbind(file = n$path, n$lost, stringsAsFactors = FALSE)))
  if (!is.null(lost) && nrow(lost)) {
    grp <- paste(lost$file, lost$tier, lost$why, sep = "\r")
    g <- unique(grp)
    parts <- vapply(g, function(k) {
      d <- lost[grp == k, , drop = FALSE]
      ids <- utils::head(ifelse(is.na(d$id), "(no id)", d$id), 3L)
      more <- if (nrow(d) > 3L) sprintf(" and %d more", nrow(d) - 3L) else ""
      where <- if (is.na(d$tier[1])) "outside any tier" else d$tier[1]
      why <- if (is.na(d$tier[1])) "" else sprintf(", %s", d$why[1])
      sprintf("%s of '%s'%s: %d (%s%s)", where, basename(d$file[1]), why, nrow(d), paste(clean_names(ids), collapse = ", "), more)
    }, "")
    hint <- if (any(lost$why == "not under the top-level tiers read")) "; give 'top' to read another top-level tier's annotations as records" else ""
    extra <- c(if (any(lost$why == "a second subdivision of a level")) "corvane_warning_eaf_tier",
               if (any(lost$why == "no annotation of the parent tier holds it")) "corvane_warning_eaf_orphan")
    warn_user(fn, sprintf("%d annotation%s %s not read: %s%s", nrow(lost), if (nrow(lost) == 1L) "" else "s",
                          if (nrow(lost) == 1L) "was" else "were", paste(unname(parts), collapse = "; "), hint),
              class = c("corvane_warning_not_read", extra))
  }
  times <- character()
  for (n in notes) {
    t <- n$time
    if (t$bad > 0) {
      times <- c(times, sprintf("%d time slot%s of '%s' %s a TIME_VALUE that is not a whole number of milliseconds (first: '%s' at line %d); %s read as slots without a time",
                                t$bad, if (t$bad == 1) "" else "s", basename(n$path), if (t$bad == 1) "has" else "have",
                                clean_names(t$first), t$line, if (t$bad == 1) "it was" else "they were"))
    }
    if (!is.na(t$units)) {
      times <- c(times, sprintf("the HEADER of '%s' (line %d) gives TIME_UNITS=\"%s\"; times are read in milliseconds only, so its records have no times",
                                basename(n$path), t$units_line, clean_names(t$units)))
    }
    if (!is.null(t$origin)) times <- c(times, sprintf("'%s': %s", basename(n$path), t$origin))
  }
  if (length(times)) warn_user(fn, paste(times, collapse = "; "), class = "corvane_warning_eaf_time")
}

# What writing the file back needs: its bytes, its annotations (id, tier,
# parent), tiers and types, and where each entry of each corpus tier comes
# from (`map`: per tier after the record marker, the positions and the
# annotations, several per position for a folded gloss, one annotation for
# several records for a paragraph's), with the tiers and token table as
# read to compare edits with.
eaf_source <- function(path, bytes, r, at_tier, up, rec_ann, para_of_rec, map, tiers, tok, markers, levels,
                       key_tiers, key_fold, key_depth, is_master) {
  m <- markers[-1]
  names(map) <- m
  for (i in seq_along(m)) {
    map[[i]]$fold <- key_fold[i]
    map[[i]]$paragraph <- key_depth[i] < 0L
    map[[i]]$master <- is_master[i]
    map[[i]]$file_tiers <- key_tiers[[i]]
  }
  # the declared encoding: values go into a file that is not UTF-8 as
  # character references
  first <- bytes[seq_len(min(length(bytes), 200L))]
  if (length(first) >= 3L && identical(first[1:3], as.raw(c(0xef, 0xbb, 0xbf)))) first <- first[-(1:3)]
  head <- rawToChar(first[first != as.raw(0)])
  enc <- regmatches(head, regexec("^<\\?xml[^>]*encoding=[\"']([^\"']+)[\"']", head, useBytes = TRUE))[[1]]
  utf8 <- length(enc) < 2L || tolower(enc[2]) %in% c("utf-8", "utf8")
  list(path = path, bytes = bytes, utf8 = utf8,
       ann = list(id = r$ann_id, tier = at_tier, up = up),
       tier = list(id = r$tier_id, type = r$tier_type, parent = match(r$tier_parent, r$tier_id),
                   participant = r$tier_participant, lang = r$tier_lang),
       type = list(id = r$type_id, constraint = r$type_constraint, alignable = r$type_alignable),
       rec_ann = rec_ann, para_of_rec = para_of_rec, map = map, tiers = tiers, tok = tok, levels = levels)
}

# The source with where the file's elements lie in its bytes, its value
# elements, values, constraints and properties: the kept bytes read again,
# with the places of their elements; an error where they do not read as
# they did or do not scan (an encoding that is not like ASCII).
eaf_places <- function(src, fn) {
  r <- tryCatch(.Call(C__read_eaf, src$bytes), error = function(e) NULL)
  p <- r$positions
  same <- !is.null(r) && identical(r$ann_id, src$ann$id) && identical(r$tier_id, src$tier$id) && identical(r$type_id, src$type$id)
  fits <- same && !is.null(p) && length(p$ann) == 4L * length(r$ann_id) && length(p$tier) == 4L * length(r$tier_id) &&
    length(p$type) == 4L * length(r$type_id) && length(p$property) == 4L * length(r$property_name) &&
    length(p$constraint) == 4L * length(r$constraint_stereotype) && all(r$ann_vindex < length(p$value) / 4L)
  if (!fits) {
    stop_user(fn, sprintf("the bytes of '%s' kept with the corpus %s, so its edits cannot be placed in them; write the corpus as a new file (attr(x, \"eaf.source\") <- NULL) or read the file again",
                          src$path, if (same) "do not show where their elements lie (the file's encoding is not like ASCII)" else "do not read as they did"),
              class = "corvane_error_file")
  }
  src$positions <- p
  src$ann$vindex <- r$ann_vindex
  src$ann$value <- r$ann_value
  src$constraints <- r$constraint_stereotype
  src$properties <- r$property_name
  src
}

# ---- writing ------------------------------------------------------------------

#' Write a corpus as an ELAN file
#'
#' Writes a corpus as an ELAN annotation document (`.eaf`, format 3.0).
#'
#' A corpus read by [read_eaf()] from one file is written back as that
#' file: unedited, byte for byte the same; after [set_annotation()] (or an
#' assignment into its tiers) with exactly the values changed replaced in
#' the file's bytes (escaped as XML text), every other byte (ids, time
#' slots, order, white space, comments, the header, elements the reader
#' does not read) as it was, so that ten gloss edits change ten lines. A
#' value the file holds with white space the corpus trimmed is written back
#' as the file holds it where it was not edited. A gloss that joins several
#' annotations of a tier subdividing the morphemes (`OPT.1SG`) is written
#' back part by part: the new value must have as many parts, joined by
#' `"."`, as the morpheme has annotations there (or as it has ones that are
#' not empty). A value set where the file has no annotation (a morpheme
#' without a gloss) becomes a new annotation of the tier's association
#' tier; a tier added to the corpus ([add_tier()]) becomes a new tier of
#' each speaker's hierarchy, a `Symbolic_Association` of the tier of its
#' level (the records' tier for a per-record tier), of a linguistic type of
#' the file's that fits or a new one; new annotations get fresh ids (after
#' the file's `lastUsedAnnotationId`, which is updated). Tiers left out of
#' the corpus are written as the file has them. Records added, removed or
#' reordered (`x[i]`), changed units, an edited record id, a value set to
#' `NA` where the file has an annotation, and values where an annotation
#' cannot be added (a subdivision) are refused with an error naming the
#' record and tier.
#'
#' Any other corpus (read from Toolbox, FLEx, CLDF, or joined from several
#' files with [c()]) is written as a new file that [read_eaf()] reads back
#' to the same records, words, morphemes, glosses and translations: a top
#' tier named for the record marker holding the records' ids, its
#' per-record tiers as `Symbolic_Association` tiers of it, each
#' interlinear level's master a `Symbolic_Subdivision` of the coarser one
#' (annotations in order by `PREVIOUS_ANNOTATION`), the other tiers of a
#' level associations of its master, each tier with a linguistic type of
#' its own name. Records with a start and an end (seconds) are aligned to
#' time slots where the times ascend in the corpus's order (otherwise, so
#' as to keep the order, no record is, with a warning); the others lie on
#' time slots without values, in order. The media table becomes media
#' descriptors. Records that failed alignment are written with their
#' words (from the record's lines, split at blanks) and translations only,
#' counted in one warning of class `corvane_warning_unaligned`.
#'
#' Values that XML 1.0 cannot hold or that hold control characters are
#' refused with the record and tier that hold them.
#'
#' @param x A corpus.
#' @param file The file to write.
#' @param overwrite Replace `file` where it exists; without it an existing
#'   file is refused.
#' @return `file`, invisibly. The file is written to a temporary file beside
#'   it and renamed over it only when complete (a failed write leaves it as
#'   it was: an error of class `corvane_error_write`).
#' @seealso [read_eaf()], [set_annotation()], [add_tier()]
#' @examples
#' path <- system.file("extdata", "demo-elan.eaf", package = "corvane")
#' x <- read_eaf(path)
#' out <- tempfile(fileext = ".eaf")
#' write_eaf(x, out)
#' identical(readBin(out, "raw", 1e5), readBin(path, "raw", 1e5))
#' hits <- query_corpus(x, '@m{$gloss == "PST"}')
#' x <- set_annotation(x, hits, "gloss", "PAST")
#' write_eaf(x, out, overwrite = TRUE)
#' # a Toolbox text as a new ELAN file
#' tb <- read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"))
#' write_eaf(tb, out, overwrite = TRUE)
#' @export
write_eaf <- function(x, file, overwrite = FALSE) {
  fn <- "write_eaf()"
  overwrite <- check_flag(overwrite, "overwrite", fn)
  x <- check_corpus(x, fn, "x")
  file <- check_string(file, "file", fn)
  src <- attr(x, "eaf.source", exact = TRUE)
  bytes <- if (is.list(src)) eaf_write_back(x, src, fn) else eaf_new_file(x, fn)
  write_files(list(bytes), file, fn, overwrite)
  invisible(file)
}

# ---- the XML writer's events ---------------------------------------------------

# A block of events for the XML writer (an event stream, xml_stream() in
# R/xml.R): `n` elements, each the parts `...` in order (op_start(),
# op_end() ...; every field recycled to n; attrs a named list of value
# vectors, an NA value leaving its attribute out), so that a tier's
# annotations are laid out in one go.
ops_block <- function(n, ...) {
  parts <- list(...)
  n <- as.integer(n)
  if (!n) return(xml_stream())
  # part j of element i: its events from (i - 1) * m + first[j] on, the
  # layout before a tag in the value of its start or end
  kinds <- unlist(lapply(parts, `[[`, "kinds"), use.names = FALSE)
  m <- length(kinds)
  first <- cumsum(c(1L, lengths(lapply(parts, `[[`, "kinds"))))[seq_along(parts)]
  name <- value <- rep(NA_character_, n * m)
  for (j in seq_along(parts)) {
    s <- parts[[j]]
    v <- if (is.null(s$before)) s$value else s$before
    if (is.null(s$name) && is.null(v)) next
    at <- seq.int(first[j], by = m, length.out = n)
    if (!is.null(s$name)) name[at] <- s$name
    if (!is.null(v)) value[at] <- v
  }
  # the attributes, element by element, each part's in order
  owner <- rep.int(seq_along(parts), lengths(lapply(parts, `[[`, "attrs")))
  an <- as.character(unlist(lapply(parts, function(s) names(s$attrs)), use.names = FALSE))
  total <- length(an)
  a_value <- character(n * total)
  k <- 0L
  for (j in seq_along(parts)) {
    for (v in parts[[j]]$attrs) {
      k <- k + 1L
      a_value[seq.int(k, by = total, length.out = n)] <- as.character(v)
    }
  }
  a_event <- rep.int(first[owner], n) + rep(seq.int(0L, by = m, length.out = n), each = total)
  a_name <- rep.int(an, n)
  if (anyNA(a_value)) {
    keep <- !is.na(a_value)
    a_event <- a_event[keep]
    a_name <- a_name[keep]
    a_value <- a_value[keep]
  }
  list(events = list(fragment = rep.int(1L, n * m), kind = rep.int(kinds, n), name = name, value = value),
       attrs = list(event = a_event, name = a_name, value = a_value))
}

# (`before`: the layout written before the tag, NA for none)
op_start <- function(name, attrs = NULL, before = NULL) list(kinds = xml_kind["start"], name = name, attrs = attrs, before = before)
op_end <- function(before = NULL) list(kinds = xml_kind["end"], before = before)
op_empty_el <- function(name, attrs = NULL, before = NULL) list(kinds = xml_kind[c("start", "end")], name = name, attrs = attrs, before = before)
op_text <- function(text) list(kinds = xml_kind["text"], value = text)
op_layout <- function(text) list(kinds = xml_kind["layout"], value = text)
# the "/>" of an empty element in the source made a ">": it takes content
op_reopen <- function(name) list(kinds = xml_kind["reopen"], name = name)
# (the declaration as ELAN spells it)
op_declaration <- function() list(kinds = xml_kind["declaration"], value = "UTF-8")

ops_cat <- function(blocks) {
  blocks <- blocks[vapply(blocks, function(b) length(b$events$kind) > 0L, NA)]
  if (!length(blocks)) return(xml_stream())
  do.call(xml_join, blocks)
}

# The document the events make, as bytes; `before` and `after` name the
# elements open before and after them, for a document written piece by
# piece.
xml_bytes <- function(ops, before = character(), after = character(), fn = "write_eaf()") {
  xml_write(raw(), 1L, 0L, ops, fn, open_before = before, open_after = after)
}

# Values XML 1.0 cannot hold, or that no reader of this package would read
# back (control characters), named by record and tier.
check_xml_values <- function(v, tier, rec_ids, fn) {
  # C0 controls but tab and line ends, DEL, C1 controls, U+FFFE, U+FFFF (as UTF-8 bytes)
  pat <- "[\\x01-\\x08\\x0b\\x0c\\x0e-\\x1f\\x7f]|\\xc2[\\x80-\\x9f]|\\xef\\xbf[\\xbe\\xbf]"
  bad <- which(!is.na(v) & (!validUTF8(v) | grepl(pat, v, perl = TRUE, useBytes = TRUE)))
  if (!length(bad)) return(invisible())
  i <- bad[1]
  stop_user(fn, sprintf("the value %s of tier '%s' of record '%s' holds %s, which an ELAN file cannot hold%s",
                        encodeString(v[i], quote = "'"), tier, rec_ids[i], if (!validUTF8(v[i])) "bytes that are not UTF-8" else "a control character",
                        if (length(bad) > 1L) sprintf(" (and %d more values)", length(bad) - 1L) else ""),
            class = "corvane_error_annotation")
}

# A group of patches of a file's bytes: patch i replaces bytes [from[i],
# to[i]) by its events (those of `ops` whose owner is i, in order: `m`
# each).
patches <- function(from, to, ops, m = NULL) {
  n <- length(from)
  if (is.null(m)) m <- length(ops$events$kind) / max(n, 1L)
  list(from = as.numeric(from), to = as.numeric(to), ops = ops, owner = rep(seq_len(n), each = m), seq = rep(seq_len(m), n))
}

# The file's bytes with every patch applied (each a fragment of the XML
# writer, which copies the bytes between them); `ascii`: values outside
# ASCII as character references.
apply_patches <- function(groups, source, ascii, fn) {
  groups <- groups[vapply(groups, function(g) length(g$from) > 0L, NA)]
  if (!length(groups)) return(source)
  from <- unlist(lapply(groups, `[[`, "from"))
  to <- unlist(lapply(groups, `[[`, "to"))
  first <- cumsum(c(0L, vapply(groups, function(g) length(g$from), 0L)))
  o <- order(from, to, seq_along(from))
  rank <- integer(length(from))
  rank[o] <- seq_along(o)
  if (length(o) > 1L && any(from[o][-1] < to[o][-length(o)])) stop("patches overlap")
  s <- ops_cat(lapply(groups, `[[`, "ops"))
  key1 <- unlist(Map(function(g, f) rank[f + g$owner], groups, first[seq_along(groups)]), use.names = FALSE)
  key2 <- unlist(lapply(groups, `[[`, "seq"), use.names = FALSE)
  # the events in the order of the places, each patch's in its order
  eo <- order(key1, key2, method = "radix")
  key <- integer(length(eo))
  key[eo] <- seq_along(eo)
  s <- xml_order(s, key)
  s$events$fragment <- key1[eo]
  xml_write(source, from[o] + 1, to[o], s, fn, ascii = ascii)
}

# ---- writing a file back ------------------------------------------------------

eaf_write_back <- function(x, src, fn) {
  tiers <- corpus_tiers(x)
  tok <- corpus_tok(x)
  markers <- names(tiers)
  eaf_same_records(x, src, fn)
  ids <- tiers[[1]]
  lv <- tier_levels(x, fn)
  names(lv) <- markers
  R <- length(ids)
  # the record each entry of a tier lies in
  rec_at <- function(t, pos) if (lv[[t]] < 2L) pos else tok[[1]][match(pos, tok[[lv[[t]]]])]
  edit_ann <- integer()
  edit_val <- character()
  add <- list()
  fresh <- list()
  for (t in markers[-1]) {
    a <- tiers[[t]]
    if (!t %in% names(src$map)) {
      fresh[[t]] <- a
      next
    }
    b <- src$tiers[[t]]
    if (identical(a, b)) next
    a <- as_utf8(a)
    d <- which(is.na(a) != is.na(b) | (!is.na(a) & !is.na(b) & a != as_utf8(b)))
    if (!length(d)) next
    m <- src$map[[t]]
    recs <- rec_at(t, d)
    check_xml_values(a[d], t, ids[recs], fn)
    refuse <- function(i, why) {
      stop_user(fn, sprintf("the value %s of tier '%s' of record '%s' cannot be written back to '%s': %s",
                            if (is.na(a[d[i]])) "NA" else sprintf("'%s'", a[d[i]]), t, ids[recs[i]], src$path, why),
                class = "corvane_error_annotation")
    }
    if (isTRUE(m$paragraph)) {
      at <- m$ann[match(d, m$pos)]
      if (anyNA(at)) refuse(which(is.na(at))[1], "its paragraph has no annotation on this tier, and write_eaf() adds none to a paragraph's tiers")
      if (anyNA(a[d])) refuse(which(is.na(a[d]))[1], "the file's annotation would have to be removed, which write_eaf() does not do (set \"\" to empty it)")
      for (u in unique(at)) {
        share <- m$pos[m$ann == u]
        if (length(unique(a[share])) > 1L) {
          refuse(match(u, at), sprintf("it is the text of a paragraph that records %s share, and they now differ", quote_list(ids[share])))
        }
      }
      edit_ann <- c(edit_ann, unique(at))
      edit_val <- c(edit_val, a[d][!duplicated(at)])
      next
    }
    if (isTRUE(m$fold)) {
      for (i in seq_along(d)) {
        parts_at <- m$ann[m$pos == d[i]]
        if (!length(parts_at)) refuse(i, "the file has no annotation of this tier there, and write_eaf() adds none to a subdivision")
        if (is.na(a[d[i]])) refuse(i, "the file's annotations would have to be removed, which write_eaf() does not do")
        if (length(parts_at) == 1L) {
          edit_ann <- c(edit_ann, parts_at)
          edit_val <- c(edit_val, a[d[i]])
          next
        }
        parts <- strsplit(a[d[i]], ".", fixed = TRUE)[[1]]
        if (endsWith(a[d[i]], ".")) parts <- c(parts, "")
        if (is.null(src$positions)) src <- eaf_places(src, fn)
        full <- nzchar(src$ann$value[parts_at])
        if (length(parts) == length(parts_at)) {
          edit_ann <- c(edit_ann, parts_at)
          edit_val <- c(edit_val, parts)
        } else if (length(parts) == sum(full)) {
          edit_ann <- c(edit_ann, parts_at[full])
          edit_val <- c(edit_val, parts)
        } else {
          refuse(i, sprintf("the file glosses this unit with %d annotations (%d not empty): give the value as that many parts joined by '.'",
                            length(parts_at), sum(full)))
        }
      }
      next
    }
    at <- m$ann[match(d, m$pos)]
    gone <- which(!is.na(at) & is.na(a[d]))
    if (length(gone)) refuse(gone[1], "the file's annotation would have to be removed, which write_eaf() does not do (set \"\" to empty it)")
    have <- !is.na(at)
    edit_ann <- c(edit_ann, at[have])
    edit_val <- c(edit_val, a[d][have])
    if (any(!have)) add[[t]] <- list(pos = d[!have], value = a[d][!have], rec = recs[!have])
  }
  if (!length(edit_ann) && !length(add) && !length(fresh)) return(src$bytes)
  if (is.null(src$positions)) src <- eaf_places(src, fn)
  lay <- eaf_layout(src)
  groups <- list(eaf_value_patches(src, edit_ann, edit_val, fn))
  # new annotations: fresh ids after the file's
  n_new <- sum(vapply(add, function(z) length(z$pos), 0L)) + sum(vapply(fresh, function(v) sum(!is.na(v)), 0L))
  if (n_new) {
    idg <- eaf_id_source(src)
    groups <- c(groups, eaf_added_annotations(x, src, add, lv, idg, lay, fn),
                eaf_new_tiers(x, src, fresh, lv, idg, lay, fn), list(eaf_last_id(src, idg)))
  }
  apply_patches(groups, src$bytes, !src$utf8, fn)
}

# The corpus must have the file's records, in its order, with its ids and
# units: otherwise it cannot be written back.
eaf_same_records <- function(x, src, fn) {
  ids <- as_utf8(corpus_tiers(x)[[1]])
  was <- as_utf8(src$tiers[[1]])
  how <- sprintf("; write_eaf() writes '%s' back only with its records as read (to write these records as a new file, drop what the corpus keeps of the file: attr(x, \"eaf.source\") <- NULL)", src$path)
  if (length(ids) != length(was)) {
    stop_user(fn, sprintf("the corpus has %d records where the file it was read from has %d (records added or removed)%s", length(ids), length(was), how),
              class = "corvane_error_records")
  }
  if (!identical(ids, was)) {
    i <- which(ids != was)[1]
    if (setequal(ids, was)) {
      stop_user(fn, sprintf("the records are in another order than the file's (record %d is '%s', which was '%s')%s", i, ids[i], was[i], how),
                class = "corvane_error_records")
    }
    stop_user(fn, sprintf("record %d has the id '%s' where the file has '%s': record ids are the file's annotation ids and are not written back%s",
                          i, ids[i], was[i], how), class = "corvane_error_records")
  }
  tok <- corpus_tok(x)
  if (!identical(unname(lapply(tok, as.integer)), unname(src$tok)) || !identical(names(tok), names(src$tok))) {
    stop_user(fn, sprintf("the units of the corpus (its token table) differ from those read: units added, removed or moved cannot be written back%s", how),
              class = "corvane_error_records")
  }
  invisible()
}

# The layout of new elements: the file's line end, a tier's indent and
# the step of one level.
eaf_layout <- function(src) {
  p <- src$positions
  b <- src$bytes
  eol <- p$eol
  indent_at <- function(at) {
    # blanks and tabs between the line start and byte `at` (0-based)
    i <- at
    while (i > 0L && b[i] %in% as.raw(c(0x20, 0x09))) i <- i - 1L
    if (i == 0L || b[i] == as.raw(0x0a)) rawToChar(b[seq.int(i + 1L, length.out = at - i)]) else NA_character_
  }
  nt <- length(p$tier) / 4L
  tier_tags <- p$tier[4L * seq_len(nt) - 3L]
  base <- if (nt) indent_at(tier_tags[nt]) else ""
  if (is.na(base)) base <- ""
  step <- "    "
  if (length(p$ann)) {
    ai <- indent_at(p$ann[1])
    if (!is.na(ai) && startsWith(ai, base) && nchar(ai) > nchar(base)) {
      rest <- substring(ai, nchar(base) + 1L)
      half <- substr(rest, 1L, nchar(rest) %/% 2L)
      if (nchar(rest) %% 2L == 0L && identical(strrep(half, 2L), rest)) step <- half
    }
  }
  if (!nzchar(eol)) step <- base <- ""
  list(eol = eol, base = base, step = step, indent_at = indent_at,
       line = function(indent, depth) if (nzchar(eol)) paste0(eol, indent, strrep(step, depth)) else "")
}

# The patches that set annotations' values: the content of the value
# element, or a value element where an empty one or none is.
eaf_value_patches <- function(src, ann, value, fn) {
  if (!length(ann)) return(patches(numeric(), numeric(), xml_stream(), 1L))
  p <- src$positions
  v <- src$ann$vindex[ann]
  at <- function(pos, i, k) pos[4L * i + k]
  has <- v >= 0L
  close <- ifelse(has, at(p$value, v, 3L), NA_integer_)
  content <- has & close >= 0L
  empty_el <- has & close < 0L
  none <- !has
  out <- list()
  if (any(content)) {
    out[[1]] <- patches(at(p$value, v[content], 2L), close[content], ops_block(sum(content), op_text(value[content])))
  }
  if (any(empty_el)) {
    i <- v[empty_el]
    out[[2]] <- patches(at(p$value, i, 1L), at(p$value, i, 4L),
                        ops_block(sum(empty_el), op_start("ANNOTATION_VALUE"), op_text(value[empty_el]), op_end()))
  }
  if (any(none)) {
    a <- ann[none] - 1L
    a_close <- at(p$ann, a, 3L)
    a_open <- at(p$ann, a, 2L)
    vt <- p$value[4L * seq_len(length(p$value) / 4L) - 3L]
    inside <- vapply(seq_along(a), function(k) any(vt >= a_open[k] & vt < a_close[k]), NA)
    bad <- which(a_close < 0L | inside)
    if (length(bad)) {
      stop_user(fn, sprintf("annotation '%s' of '%s' has %s, so its value cannot be set", src$ann$id[ann[none][bad[1]]], src$path,
                            if (a_close[bad[1]] < 0L) "no ANNOTATION_VALUE element" else "another annotation inside its value"),
                class = "corvane_error_annotation")
    }
    out[[3]] <- patches(a_close, a_close, ops_block(sum(none), op_start("ANNOTATION_VALUE"), op_text(value[none]), op_end()))
  }
  g <- out[!vapply(out, is.null, NA)]
  # one group: patches of several kinds, their operations owned in turn
  if (length(g) == 1L) return(g[[1]])
  list(from = unlist(lapply(g, `[[`, "from")), to = unlist(lapply(g, `[[`, "to")), ops = ops_cat(lapply(g, `[[`, "ops")),
       owner = unlist(Map(function(x, off) x$owner + off, g, cumsum(c(0L, vapply(g, function(x) length(x$from), 0L)))[seq_along(g)])),
       seq = unlist(lapply(g, `[[`, "seq")))
}

# Fresh annotation ids: "a" and numbers after the file's highest (and its
# lastUsedAnnotationId).
eaf_id_source <- function(src) {
  ids <- src$ann$id
  num <- suppressWarnings(as.numeric(sub("^a([0-9]+)$", "\\1", ids[grepl("^a[0-9]+$", ids)])))
  last <- eaf_last_used(src)
  env <- new.env()
  env$next_id <- max(c(0, num, last$value), na.rm = TRUE)
  env$take <- function(n) {
    out <- paste0("a", format(env$next_id + seq_len(n), scientific = FALSE, trim = TRUE))
    env$next_id <- env$next_id + n
    out
  }
  env
}

eaf_last_used <- function(src) {
  i <- match("lastUsedAnnotationId", src$properties)
  if (is.na(i)) return(list(at = NULL, value = NA_real_))
  p <- src$positions$property[4L * (i - 1L) + 1:4]
  if (p[3] < 0L || p[3] <= p[2]) return(list(at = NULL, value = NA_real_))
  text <- rawToChar(src$bytes[seq.int(p[2] + 1L, p[3])])
  list(at = p[2:3], value = suppressWarnings(as.numeric(trimws(text))))
}

# The patch that sets lastUsedAnnotationId to the last id given out.
eaf_last_id <- function(src, idg) {
  last <- eaf_last_used(src)
  if (is.null(last$at)) return(patches(numeric(), numeric(), xml_stream(), 1L))
  patches(last$at[1], last$at[2], ops_block(1L, op_text(format(idg$next_id, scientific = FALSE, trim = TRUE))))
}

# Reference annotations laid out at depth `d` below `indent`: n of them.
ref_annotations <- function(ids, refs, values, lay, indent) {
  ops_block(length(ids), op_start("ANNOTATION", before = lay$line(indent, 1L)),
            op_start("REF_ANNOTATION", list(ANNOTATION_ID = ids, ANNOTATION_REF = refs), before = lay$line(indent, 2L)),
            op_start("ANNOTATION_VALUE", before = lay$line(indent, 3L)), op_text(values), op_end(),
            op_end(before = lay$line(indent, 2L)), op_end(before = lay$line(indent, 1L)))
}

# The corpus tier and position whose annotations are those of file tier
# `ft` at each position of a level (NA where that tier has none there).
eaf_parent_anns <- function(src, ft, pos) {
  for (m in src$map) {
    if (!ft %in% m$file_tiers || isTRUE(m$fold)) next
    a <- m$ann[match(pos, m$pos)]
    a[!is.na(a) & src$ann$tier[a] != ft] <- NA_integer_
    return(a)
  }
  rep(NA_integer_, length(pos))
}

# Values set where the file has no annotation: new annotations of the
# association tier of the right speaker's hierarchy, before its end tag.
eaf_added_annotations <- function(x, src, add, lv, idg, lay, fn) {
  out <- list()
  ids <- corpus_tiers(x)[[1]]
  p <- src$positions
  for (t in names(add)) {
    z <- add[[t]]
    m <- src$map[[t]]
    owner <- rep(NA_integer_, length(z$pos))
    parent_ann <- rep(NA_integer_, length(z$pos))
    for (ft in m$file_tiers) {
      pt <- src$tier$parent[ft]
      if (is.na(pt)) next
      pa <- eaf_parent_anns(src, pt, z$pos)
      take <- is.na(owner) & !is.na(pa)
      owner[take] <- ft
      parent_ann[take] <- pa[take]
    }
    lost <- which(is.na(owner))
    if (length(lost)) {
      stop_user(fn, sprintf("the value '%s' of tier '%s' of record '%s' cannot be written back to '%s': no annotation of the file is there for it to be attached to",
                            z$value[lost[1]], t, ids[z$rec[lost[1]]], src$path), class = "corvane_error_annotation")
    }
    con <- src$type$constraint[match(src$tier$type[owner], src$type$id)]
    sub <- which(!con %in% "Symbolic_Association")
    if (length(sub)) {
      stop_user(fn, sprintf("the value '%s' of tier '%s' of record '%s' cannot be written back to '%s': the file has no annotation there, and tier '%s' is not an association, to which write_eaf() could add one",
                            z$value[sub[1]], t, ids[z$rec[sub[1]]], src$path, src$tier$id[owner[sub[1]]]), class = "corvane_error_annotation")
    }
    for (ft in unique(owner)) {
      mine <- which(owner == ft)
      tp <- p$tier[4L * (ft - 1L) + 1:4]
      indent <- lay$indent_at(tp[1])
      if (is.na(indent)) indent <- lay$base
      block <- ref_annotations(idg$take(length(mine)), src$ann$id[parent_ann[mine]], z$value[mine], lay, indent)
      if (tp[3] < 0L) {
        # <TIER .../>: its start tag ends, the annotations follow, it closes
        ops <- ops_cat(list(ops_block(1L, op_reopen("TIER")), block, ops_block(1L, op_layout(lay$line(indent, 0L)), op_end())))
        out[[length(out) + 1L]] <- patches(tp[2] - 2L, tp[2], ops, length(ops$events$kind))
      } else {
        # after the last child, before the blanks that lead to the end tag
        ws <- lay$indent_at(tp[3])
        at <- tp[3]
        if (!is.na(ws) && nzchar(lay$eol) && tp[3] - nchar(ws, "bytes") - nchar(lay$eol, "bytes") >= tp[2]) {
          at <- tp[3] - nchar(ws, "bytes") - nchar(lay$eol, "bytes")
        } else if (nzchar(lay$eol)) {
          block <- ops_cat(list(block, ops_block(1L, op_layout(lay$line(indent, 0L)))))
        }
        out[[length(out) + 1L]] <- patches(at, at, block, length(block$events$kind))
      }
    }
  }
  out
}

# Tiers added to the corpus: a new tier under each parent tier its values
# lie in, of an association type of the file's that fits (or a new one),
# after the file's last tier.
eaf_new_tiers <- function(x, src, fresh, lv, idg, lay, fn) {
  if (!length(fresh)) return(list())
  tok <- corpus_tok(x)
  ids <- corpus_tiers(x)[[1]]
  p <- src$positions
  nt <- length(src$tier$id)
  taken <- src$tier$id
  type_ids <- src$type$id
  assoc_types <- type_ids[src$type$constraint %in% "Symbolic_Association"]
  new_type <- NULL
  blocks <- list()
  for (t in names(fresh)) {
    v <- as_utf8(fresh[[t]])
    has <- which(!is.na(v))
    if (!length(has)) next
    k <- lv[[t]]
    if (k > length(tok)) {
      stop_user(fn, sprintf("tier '%s' lies on level %d, which the corpus does not have: it cannot be written", t, k), class = "corvane_error_tier")
    }
    recs <- if (k < 2L) has else tok[[1]][match(has, tok[[k]])]
    check_xml_values(v[has], t, ids[recs], fn)
    parent_ann <- if (k < 2L) src$rec_ann[has] else {
      mk <- src$map[[names(tok)[k]]]
      mk$ann[match(has, mk$pos)]
    }
    lost <- which(is.na(parent_ann))
    if (length(lost)) {
      stop_user(fn, sprintf("the value '%s' of the new tier '%s' of record '%s' has no annotation of the file to be attached to", v[has][lost[1]], t,
                            ids[recs[lost[1]]]), class = "corvane_error_annotation")
    }
    pt <- src$ann$tier[parent_ann]
    groups <- unique(pt)
    for (g in groups) {
      mine <- which(pt == g)
      # the first speaker's tier takes the name, the others' add whose
      name <- if (g == groups[1]) t else paste0(t, "@", ifelse(is.na(src$tier$participant[g]), src$tier$id[g], src$tier$participant[g]))
      base_name <- name
      j <- 1L
      while (name %in% taken) {
        j <- j + 1L
        name <- paste0(base_name, "_", j)
      }
      taken <- c(taken, name)
      # the type of an association beside it, else any association type
      sibling <- which(src$tier$parent %in% g)
      sib_types <- src$tier$type[sibling][src$tier$type[sibling] %in% assoc_types]
      type <- if (length(sib_types)) sib_types[1] else if (length(assoc_types)) assoc_types[1] else {
        if (is.null(new_type)) {
          new_type <- "association"
          j <- 1L
          while (new_type %in% type_ids) {
            j <- j + 1L
            new_type <- paste0("association_", j)
          }
        }
        new_type
      }
      who <- src$tier$participant[g]
      blocks[[length(blocks) + 1L]] <- ops_cat(list(
        ops_block(1L, op_layout(lay$line(lay$base, 0L)),
                  op_start("TIER", list(LINGUISTIC_TYPE_REF = type, PARENT_REF = src$tier$id[g], PARTICIPANT = who, TIER_ID = name))),
        ref_annotations(idg$take(length(mine)), src$ann$id[parent_ann[mine]], v[has][mine], lay, lay$base),
        ops_block(1L, op_layout(lay$line(lay$base, 0L)), op_end())))
    }
  }
  out <- list()
  if (length(blocks)) {
    ops <- ops_cat(blocks)
    end <- p$tier[4L * nt]
    out[[1]] <- patches(end, end, ops, length(ops$events$kind))
  }
  if (!is.null(new_type)) {
    ntp <- length(p$type) / 4L
    at <- p$type[4L * ntp]
    indent <- lay$indent_at(p$type[4L * ntp - 3L])
    if (is.na(indent)) indent <- lay$base
    ops <- ops_block(1L, op_layout(lay$line(indent, 0L)),
                     op_empty_el("LINGUISTIC_TYPE", list(CONSTRAINTS = "Symbolic_Association", GRAPHIC_REFERENCES = "false",
                                                         LINGUISTIC_TYPE_ID = new_type, TIME_ALIGNABLE = "false")))
    out[[length(out) + 1L]] <- patches(at, at, ops, length(ops$events$kind))
    nc <- length(p$constraint) / 4L
    if (nc && !"Symbolic_Association" %in% src$constraints) {
      at <- p$constraint[4L * nc]
      ops <- ops_block(1L, op_layout(lay$line(indent, 0L)),
                       op_empty_el("CONSTRAINT", list(DESCRIPTION = "Symbolic association: one annotation for each annotation of the parent tier",
                                                      STEREOTYPE = "Symbolic_Association")))
      out[[length(out) + 1L]] <- patches(at, at, ops, length(ops$events$kind))
    }
  }
  out
}

# ---- a new file ----------------------------------------------------------------

eaf_new_file <- function(x, fn) {
  tiers <- lapply(corpus_tiers(x), as_utf8)
  tok <- corpus_tok(x)
  markers <- names(tiers)
  lv <- tier_levels(x, fn)
  L <- length(tok)
  R <- length(tiers[[1]])
  rt <- corpus_records(x)
  status <- as.character(rt$status)
  rec_ids <- tiers[[1]]
  rec_ids[is.na(rec_ids)] <- ""
  masters <- names(tok)[-1]
  beyond <- markers[lv > L & seq_along(markers) > 1L]
  # the record each entry of a tier lies in, for messages
  rec_of <- function(k, pos) if (k < 2L) pos else tok[[1]][match(pos, tok[[k]])]
  for (t in seq_along(markers)) {
    if (lv[t] > L) next
    check_xml_values(tiers[[t]], markers[t], rec_ids[rec_of(if (t == 1L) 1L else lv[t], seq_along(tiers[[t]]))], fn)
  }
  next_id <- 0L
  take_ids <- function(n) {
    out <- sprintf("a%d", next_id + seq_len(n))
    next_id <<- next_id + n
    out
  }
  rec_ann <- take_ids(R)
  # times: where every record has them and they ascend in the corpus's order
  start <- if (is.numeric(rt$start)) rt$start else rep(NA_real_, R)
  end <- if (is.numeric(rt$end)) rt$end else rep(NA_real_, R)
  timed <- R > 0L && !anyNA(start) && !anyNA(end) && !is.unsorted(start) && all(end >= start) && all(start >= 0) && all(end * 1000 < 2^31)
  if (!timed && any(!is.na(start) | !is.na(end))) {
    warn_user(fn, "the records' times were left out: they must be there for every record and ascend in the corpus's order for read_eaf() to read the records back in that order",
              class = "corvane_warning_no_times")
  }
  slot_ids <- sprintf("ts%d", seq_len(2L * R))
  slot_val <- if (timed) as.character(round(c(rbind(start, end)) * 1000)) else rep(NA_character_, 2L * R)
  # records that failed alignment: their words, from their lines
  failed <- which(status == "failure")
  fail_words <- list(rec = integer(), word = character())
  if (length(failed) && L >= 2L) {
    wm <- masters[1]
    src_lines <- rt$source[failed]
    words <- lapply(src_lines, function(l) {
      l <- as_utf8(as.character(l))
      mine <- l[startsWith(l, paste0("\\", wm, " ")) | l == paste0("\\", wm)]
      text <- trimws(paste(substring(mine, nchar(wm) + 2L), collapse = " "))
      if (nzchar(text)) strsplit(text, "[[:space:]]+", perl = TRUE)[[1]] else character()
    })
    fail_words <- list(rec = rep.int(failed, lengths(words)), word = unlist(words, use.names = FALSE))
    check_xml_values(fail_words$word, wm, rec_ids[fail_words$rec], fn)
  }
  # the units of every level with their parents' annotations
  unit_ann <- list()
  parent_ann <- list()
  dropped <- 0L
  for (k in seq_len(L)[-1]) {
    n <- length(tiers[[masters[k - 1L]]])
    row <- match(seq_len(n), tok[[k]])
    up <- if (k == 2L) tok[[1]][row] else tok[[k - 1L]][row]
    pa <- if (k == 2L) rec_ann[up] else unit_ann[[k - 1L]][up]
    dropped <- dropped + sum(is.na(pa))
    ids <- rep(NA_character_, n)
    ids[!is.na(pa)] <- take_ids(sum(!is.na(pa)))
    unit_ann[[k]] <- ids
    parent_ann[[k]] <- pa
  }
  if (dropped) {
    warn_user(fn, sprintf("%d unit%s of the corpus lie in no unit of the coarser level, so %s not written", dropped, if (dropped == 1L) "" else "s",
                          if (dropped == 1L) "it was" else "they were"), class = "corvane_warning_lost_lines")
  }
  if (length(beyond)) {
    warn_user(fn, sprintf("tier%s %s lie%s on no level of the corpus's token table, so %s not written", if (length(beyond) > 1L) "s" else "",
                          quote_list(beyond), if (length(beyond) > 1L) "" else "s", if (length(beyond) > 1L) "they were" else "it was"),
              class = "corvane_warning_lost_lines")
  }
  ind <- function(d) paste0("\n", strrep("    ", d))
  ref_block <- function(ids, refs, prev, values) {
    ops_block(length(ids), op_start("ANNOTATION", before = ind(2L)),
              op_start("REF_ANNOTATION", list(ANNOTATION_ID = ids, ANNOTATION_REF = refs, PREVIOUS_ANNOTATION = prev), before = ind(3L)),
              op_start("ANNOTATION_VALUE", before = ind(4L)), op_text(values), op_end(), op_end(before = ind(3L)), op_end(before = ind(2L)))
  }
  prev_of <- function(ids, parents) {
    n <- length(ids)
    if (!n) return(character())
    c(NA_character_, ifelse(parents[-1] == parents[-n], ids[-n], NA_character_))
  }
  who <- unique(stats::na.omit(as.character(if (is.null(rt$participant)) rt$speaker else rt$participant)))
  # a tier: its start tag, its annotations and its end tag, each piece
  # written on its own (no copy of the annotations' operations)
  tier_block <- function(id, type, parent, body, participant = NULL) {
    inside <- c(root, "TIER")
    list(xml_bytes(ops_block(1L, op_start("TIER", list(LINGUISTIC_TYPE_REF = type, PARENT_REF = parent,
                                                       PARTICIPANT = if (length(participant) == 1L) participant else NA, TIER_ID = id),
                                          before = ind(1L))), before = root, after = inside),
         xml_bytes(body, before = inside, after = inside),
         xml_bytes(ops_block(1L, op_end(before = ind(1L))), before = inside, after = root))
  }
  # each tier written as soon as it is laid out, so that the operations of
  # one tier at a time are held
  root <- "ANNOTATION_DOCUMENT"
  blocks <- list()
  types <- list()
  top <- markers[1]
  rec_vals <- tiers[[1]]
  rec_vals[is.na(rec_vals)] <- ""
  blocks <- tier_block(top, top, NA, ops_block(R, op_start("ANNOTATION", before = ind(2L)),
                                                     op_start("ALIGNABLE_ANNOTATION", list(ANNOTATION_ID = rec_ann, TIME_SLOT_REF1 = slot_ids[2L * seq_len(R) - 1L],
                                                                                          TIME_SLOT_REF2 = slot_ids[2L * seq_len(R)]), before = ind(3L)),
                                                     op_start("ANNOTATION_VALUE", before = ind(4L)), op_text(rec_vals), op_end(),
                                                     op_end(before = ind(3L)), op_end(before = ind(2L))), who)
  types[[1]] <- c(top, NA)
  assoc_of <- function(t, refs) {
    v <- tiers[[t]]
    has <- which(!is.na(v) & !is.na(refs))
    ref_block(take_ids(length(has)), refs[has], rep(NA_character_, length(has)), v[has])
  }
  # per-record tiers: associations of the records
  for (t in markers[lv < 2L & seq_along(markers) > 1L]) {
    blocks <- c(blocks, tier_block(t, t, top, assoc_of(t, rec_ann), who))
    types[[length(types) + 1L]] <- c(t, "Symbolic_Association")
  }
  for (k in seq_len(L)[-1]) {
    m <- masters[k - 1L]
    parent_tier <- if (k == 2L) top else masters[k - 2L]
    ids <- unit_ann[[k]]
    keep <- !is.na(ids)
    v <- tiers[[m]]
    v[is.na(v)] <- ""
    w_ids <- ids[keep]
    w_par <- parent_ann[[k]][keep]
    w_val <- v[keep]
    if (k == 2L && length(fail_words$rec)) {
      # the failed records' words, in record order among the others
      f_ids <- take_ids(length(fail_words$rec))
      rec_key <- c(tok[[1]][match(which(keep), tok[[2]])], fail_words$rec)
      o <- order(rec_key, seq_along(rec_key))
      w_ids <- c(w_ids, f_ids)[o]
      w_par <- c(w_par, rec_ann[fail_words$rec])[o]
      w_val <- c(w_val, fail_words$word)[o]
    }
    blocks <- c(blocks, tier_block(m, m, parent_tier, ref_block(w_ids, w_par, prev_of(w_ids, w_par), w_val), who))
    types[[length(types) + 1L]] <- c(m, "Symbolic_Subdivision")
    for (t in markers[lv == k & markers != m & seq_along(markers) > 1L]) {
      blocks <- c(blocks, tier_block(t, t, m, assoc_of(t, ids), who))
      types[[length(types) + 1L]] <- c(t, "Symbolic_Association")
    }
  }
  if (length(failed)) {
    warn_user(fn, sprintf("%d record%s that failed alignment (first: '%s') %s written with %s words and translations only", length(failed),
                          if (length(failed) == 1L) "" else "s", rec_ids[failed[1]], if (length(failed) == 1L) "was" else "were",
                          if (length(failed) == 1L) "its" else "their"), class = "corvane_warning_unaligned")
  }
  # the header: media descriptors, the last id
  media <- media_table(x, fn)
  head <- list(ops_block(1L, op_layout(ind(1L)), op_start("HEADER", list(MEDIA_FILE = "", TIME_UNITS = "milliseconds"))))
  if (!is.null(media) && nrow(media)) {
    media <- unique(media[c("url", "relative_url", "mime_type", "time_origin")])
    url <- ifelse(is.na(media$url), media$relative_url, media$url)
    ok <- !is.na(url)
    origin <- ifelse(!is.na(media$time_origin) & media$time_origin != 0, as.character(round(media$time_origin * 1000)), NA_character_)
    head[[2]] <- ops_block(sum(ok), op_layout(ind(2L)),
                           op_empty_el("MEDIA_DESCRIPTOR", list(MEDIA_URL = url[ok], MIME_TYPE = ifelse(is.na(media$mime_type[ok]), "unknown", media$mime_type[ok]),
                                                                RELATIVE_MEDIA_URL = media$relative_url[ok], TIME_ORIGIN = origin[ok])))
  }
  head[[3]] <- ops_block(1L, op_layout(ind(2L)), op_start("PROPERTY", list(NAME = "lastUsedAnnotationId")),
                         op_text(as.character(next_id)), op_end(), op_layout(ind(1L)), op_end())
  slots <- ops_block(2L * R, op_empty_el("TIME_SLOT", list(TIME_SLOT_ID = slot_ids, TIME_VALUE = slot_val), before = ind(2L)))
  ty <- do.call(rbind, types)
  type_ops <- ops_block(nrow(ty), op_layout(ind(1L)),
                        op_empty_el("LINGUISTIC_TYPE", list(CONSTRAINTS = ty[, 2], GRAPHIC_REFERENCES = "false", LINGUISTIC_TYPE_ID = ty[, 1],
                                                            TIME_ALIGNABLE = ifelse(is.na(ty[, 2]), "true", "false"))))
  stereo <- c(Time_Subdivision = "Time subdivision: annotations that divide the parent's time without gaps",
              Symbolic_Subdivision = "Symbolic subdivision: an ordered sequence of annotations for each annotation of the parent tier",
              Symbolic_Association = "Symbolic association: one annotation for each annotation of the parent tier",
              Included_In = "Included in: time-aligned annotations within the parent's time, gaps allowed")
  constraint_ops <- ops_block(length(stereo), op_layout(ind(1L)), op_empty_el("CONSTRAINT", list(DESCRIPTION = unname(stereo), STEREOTYPE = names(stereo))))
  date <- sub("([+-][0-9]{2})([0-9]{2})$", "\\1:\\2", format(Sys.time(), "%Y-%m-%dT%H:%M:%S%z"))
  prologue <- ops_cat(c(list(ops_block(1L, op_declaration()),
                             ops_block(1L, op_layout("\n"), op_start(root, list(AUTHOR = "", DATE = date, FORMAT = "3.0", VERSION = "3.0",
                                                                                `xmlns:xsi` = "http://www.w3.org/2001/XMLSchema-instance",
                                                                                `xsi:noNamespaceSchemaLocation` = "http://www.mpi.nl/tools/elan/EAFv3.0.xsd")))),
                        head, list(ops_block(1L, op_layout(ind(1L)), op_start("TIME_ORDER")), slots, ops_block(1L, op_layout(ind(1L)), op_end()))))
  epilogue <- ops_cat(list(type_ops, constraint_ops, ops_block(1L, op_layout("\n"), op_end(), op_layout("\n"))))
  # the pieces of the file, each balanced within the document's root
  c(list(xml_bytes(prologue, after = root)), blocks, list(xml_bytes(epilogue, before = root)))
}
