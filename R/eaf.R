# ELAN annotation documents (.eaf) read into the same language.corpus that
# read_toolbox() makes.  The native reader (src/formats/eaf.cpp) streams the
# file into flat columns of slots, types, tiers and annotations; the tier
# hierarchy, the order of annotations (through time slots, chains of
# subdivisions and of references) and the token table are worked out here
# with vector operations.
# Covered by tests/testthat/test-eaf.R.

#' Read an ELAN file
#'
#' Reads an ELAN annotation document (`.eaf`) into a corpus: the same
#' `language.corpus` that [read_toolbox()] makes, so that tables,
#' [query_corpus()], [concordance()], [gloss_example()], [write_cldf()] and
#' [write_toolbox()] work on it unchanged.
#'
#' The tier hierarchy of the file is the corpus's. The annotations of a top
#' tier are the records (their ids are the annotation ids; the top tier's
#' values become a per-record tier named after it). A tier whose linguistic
#' type is a `Symbolic_Association` lies on its parent's level (one
#' annotation per parent annotation, such as a translation or a gloss); a
#' `Time_Subdivision`, `Symbolic_Subdivision` or `Included_In` tier lies one
#' level finer than its parent. With several top tiers (several speakers),
#' the records of all are ordered by their start, and tiers in the same
#' place of each hierarchy (the same linguistic types from the top down)
#' share a corpus tier.
#'
#' Annotations keep their order: aligned ones by their time slots (slots
#' without a time value are placed along the chain of subdivisions from the
#' parent's first slot to its last), reference annotations by their
#' `PREVIOUS_ANNOTATION` chain, document order where there is none. An empty
#' annotation is an empty token at its place; where a tier has no
#' annotation for a unit (fewer glosses than morphemes), its entry is `NA`.
#'
#' Tier names are the tier ids made into query identifiers (letters,
#' digits and `_`, made unique); `attr(x, "tier.ids")` maps them back to the
#' file's ids. With three levels (records, words, morphemes) the levels are
#' also called `r`, `w` and `m` in queries. The record columns `start` and
#' `end` (seconds, the media's `TIME_ORIGIN` applied; `NA` where a slot has
#' no time), `tier` and `participant` appear in [parse_log()] and the record
#' table. Every record's status is `"ok"` with the alignment `"elan"`.
#'
#' @param path One or more ELAN files; several give one corpus.
#' @param top `NULL`, or the ids of the top-level tiers whose annotations
#'   are the records. By default every top-level tier that has tiers below
#'   it (every top-level tier, when none has). An id that names no
#'   top-level tier is an error that lists the file's tiers with their types
#'   and parents.
#' @param level_names Level aliases for queries, as in
#'   [toolbox_format()]: tier names named by the alias wanted.
#' @return A `language.corpus`; see [read_toolbox()] for its parts.
#' @seealso [read_flextext()], [read_cldf()]
#' @examples
#' path <- system.file("extdata", "demo-elan.eaf", package = "corvane")
#' x <- read_eaf(path)
#' x
#' attr(x, "tier.ids")
#' parse_log(x)[, c("id", "start", "end", "participant")]
#' hits <- query_corpus(x, '@m{$gloss == "PST"}')
#' gloss_example(hits, tiers = gloss_tiers(words = "words", morphemes = "morphs", glosses = "gloss",
#'                                         translation = "free"), format = "text")
#' @export
read_eaf <- function(path, top = NULL, level_names = NULL) {
  fn <- "read_eaf()"
  path <- check_input_files(path, fn, "ELAN")
  if (!is.null(top) && (!is.character(top) || !length(top) || anyNA(top))) {
    stop_user(fn, "'top' must be NULL or tier ids", class = "corvane_error_argument")
  }
  xml_read_files(path, fn, function(p) eaf_corpus(p, top, level_names, fn), function(notes) eaf_warnings(notes, fn))
}

# Names usable after $ in a query, each once.
unique_identifiers <- function(x, taken = character()) {
  x <- query_identifier(x)
  out <- character(length(x))
  for (i in seq_along(x)) {
    name <- x[i]
    k <- 1L
    while (name %in% c(taken, out[seq_len(i - 1L)])) {
      k <- k + 1L
      name <- paste0(x[i], "_", k)
    }
    out[i] <- name
  }
  out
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

eaf_corpus <- function(path, top, level_names, fn) {
  r <- xml_call(fn, path, function(p) .Call(C__read_eaf, p))
  nt <- length(r$tier_id)
  where <- function(line) sprintf("'%s' line %d", path, line)
  bad_file <- function(...) stop_user(fn, sprintf("%s: %s", sprintf("'%s'", path), sprintf(...)), class = c("corvane_error_eaf", "corvane_error_file"))
  if (!nt) bad_file("the file has no tiers")
  if (anyNA(r$tier_id)) bad_file("the tier at line %d has no TIER_ID", r$tier_line[is.na(r$tier_id)][1])
  dup <- anyDuplicated(r$tier_id)
  if (dup) bad_file("tier '%s' is defined twice (lines %d and %d)", r$tier_id[dup], r$tier_line[match(r$tier_id[dup], r$tier_id)], r$tier_line[dup])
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
  constraint <- r$type_constraint[ty]
  assoc <- !is.na(parent) & constraint %in% "Symbolic_Association"
  tops_all <- which(is.na(parent))
  if (is.null(top)) {
    with_desc <- tops_all[tops_all %in% root[!is.na(parent)]]
    tops <- if (length(with_desc)) with_desc else tops_all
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

  # depth below the top: an association lies where its parent lies
  depth <- rep(NA_integer_, nt)
  depth[tops] <- 0L
  for (i in seq_len(nt)) {
    todo <- which(keep_tier & is.na(depth) & !is.na(parent) & !is.na(depth[parent]))
    if (!length(todo)) break
    depth[todo] <- depth[parent[todo]] + ifelse(assoc[todo], 0L, 1L)
  }
  # tiers in the same place of each top's hierarchy share a corpus tier:
  # keyed by the linguistic types from the top down
  # (siblings of one type apart by their order: the translations of a
  # record into three languages are three tiers)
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
  sub_tier <- keep_tier & !is.na(parent) & !assoc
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
  outside <- sum(is.na(at_tier))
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
  pos <- as.numeric(r$slot_value)
  # parent annotation, and place among the parent's children
  up <- rep(NA_integer_, A)
  place <- rep(NA_real_, A)
  order_tiers <- which(keep_tier)[order(depth[keep_tier], assoc[keep_tier])]
  for (t in order_tiers) {
    here <- which(at_tier == t)
    if (!length(here)) next
    if (is.na(parent[t])) {
      place[here] <- pos[s1[here]]
      next
    }
    p <- parent[t]
    theirs <- which(at_tier == p)
    con <- constraint[t]
    if (con %in% "Time_Subdivision" && all(aligned[here])) {
      # chains from each parent's first slot to its last
      first <- match(s1[theirs], s1[here])
      nxt <- here[match(s2[here], s1[here])]
      nxt[s2[here] %in% s2[theirs]] <- NA_integer_
      nxt_full <- rep(NA_integer_, A)
      nxt_full[here] <- nxt
      w <- walk_chains(here[first], nxt_full, A)
      got <- here[!is.na(w$chain[here])]
      up[got] <- theirs[w$chain[got]]
      # slots without a time: spread evenly between the parent's ends
      k <- tabulate(w$chain[got], length(theirs))
      a <- pos[s1[up[got]]]
      b <- pos[s2[up[got]]]
      end_pos <- a + (b - a) * w$rank[got] / k[w$chain[got]]
      fill <- is.na(pos[s2[got]])
      pos[s2[got][fill]] <- end_pos[fill]
      place[got] <- w$rank[got]
      rest <- here[is.na(w$chain[here])]
    } else if (any(!aligned[here])) {
      refd <- here[!aligned[here]]
      up[refd] <- ref[refd]
      if (con %in% "Symbolic_Subdivision") {
        prev <- match(r$ann_prev[refd], r$ann_id)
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
  # an association belongs to the unit of its parent, up to a subdivision
  unit_of <- seq_len(A)
  is_assoc_ann <- !is.na(at_tier) & assoc[at_tier]
  for (i in seq_len(nt)) {
    hop <- which(is_assoc_ann[unit_of] & !is.na(up[unit_of]))
    if (!length(hop)) break
    unit_of[hop] <- up[unit_of[hop]]
  }
  used <- !is.na(at_tier) & keep_tier[at_tier]
  orphan <- which(used & !is.na(parent[at_tier]) & is.na(up))

  # records: the top annotations by their start (document order for ties)
  rec_ann <- which(used & is.na(parent[at_tier]))
  ro <- order(pos[s1[rec_ann]], rec_ann, na.last = TRUE)
  rec_ann <- rec_ann[ro]
  R <- length(rec_ann)
  rec_of_ann <- rep(NA_integer_, A)
  rec_of_ann[rec_ann] <- seq_len(R)

  # the corpus tiers: one per key, named by the first tier with it
  kept <- which(keep_tier)
  keys <- unique(key[kept])
  first_tier <- kept[match(keys, key[kept])]
  key_depth <- depth[first_tier]
  key_assoc <- assoc[first_tier] | is.na(parent[first_tier])
  ref_name <- if ("ref" %in% query_identifier(r$tier_id[first_tier])) "ref_id" else "ref"
  names_k <- unique_identifiers(r$tier_id[first_tier], c(ref_name, "record"))
  # levels: the record tier and its associations on 1, a subdivision's on
  # its depth + 1
  level_k <- ifelse(key_depth == 0L, 1L, key_depth + 1L)
  is_master <- keys %in% master_key

  # units of every interlinear level, ordered by record, then parent, then place
  unit_id <- vector("list", L)
  unit_rec <- rep(NA_integer_, A)
  unit_rec[rec_ann] <- seq_len(R)
  parent_unit <- rep(NA_integer_, A)
  ord_key <- rep(NA_real_, A)
  unit_index <- rep(NA_integer_, A)
  unit_index[rec_ann] <- seq_len(R)
  for (k in seq_len(L)[-1]) {
    mk <- master_key[k - 1L]
    mine <- which(used & key[at_tier] == mk & !is.na(up))
    pu <- unit_index[up[mine]]
    mine <- mine[!is.na(pu)]
    pu <- pu[!is.na(pu)]
    o <- order(pu, place[mine], mine)
    mine <- mine[o]
    unit_index[mine] <- seq_along(mine)
    unit_id[[k]] <- list(ann = mine, parent = pu[o])
  }
  unplaced <- sum(used & !is.na(parent[at_tier]) & !assoc[at_tier] & is.na(unit_index))

  tiers <- list()
  tier_ids <- character()
  levels <- integer()
  for (g in seq_along(keys)) {
    k <- level_k[g]
    n <- if (k == 1L) R else length(unit_id[[k]]$ann)
    v <- rep(NA_character_, n)
    anns <- which(used & key[at_tier] == keys[g])
    if (is_master[g]) {
      v <- r$ann_value[unit_id[[k]]$ann]
    } else {
      # the value at its unit: an association's is its parent's (up to a
      # subdivision), the top tier's its record's
      idx <- unit_index[unit_of[anns]]
      ok <- !is.na(idx) & !duplicated(idx)
      v[idx[ok]] <- r$ann_value[anns[ok]]
    }
    tiers[[names_k[g]]] <- v
    tier_ids[names_k[g]] <- paste(unique(r$tier_id[kept[key[kept] == keys[g]]]), collapse = ", ")
    levels[names_k[g]] <- k
  }
  # order: record marker, record tiers, then each level's master before its dependents
  # each level's master first; on the record level the top tier's own text
  # after its associations (a translation comes first)
  top_text <- names_k[is.na(parent[first_tier])]
  o <- order(levels, !names(levels) %in% names_k[is_master], names(levels) %in% top_text)
  tiers <- c(list(r$ann_id[rec_ann]), tiers[o])
  names(tiers)[1] <- ref_name
  levels <- c(0L, unname(levels[o]))
  tier_ids <- c("", tier_ids[o])
  names(tier_ids) <- names(tiers)

  # the token table, level by level: each unit with its children, or one
  # row without
  tok <- list(record = seq_len(R))
  last <- seq_len(R)
  for (k in seq_len(L)[-1]) {
    pu <- unit_id[[k]]$parent
    nprev <- if (k == 2L) R else length(unit_id[[k - 1L]]$ann)
    nchild <- tabulate(pu, nprev)
    has <- !is.na(last)
    kids <- ifelse(has, nchild[ifelse(has, last, 1L)], 0L)
    # a record without units keeps no row; a unit without children one
    rows <- if (k == 2L) kids else ifelse(has, pmax(kids, 1L), 1L)
    tok <- lapply(tok, rep, rows)
    col <- rep(NA_integer_, sum(rows))
    col[rep(kids > 0L, rows)] <- seq_along(pu)
    tok[[k]] <- col
    last <- col
  }
  markers <- names(tiers)
  names(tok) <- c("record", names_k[match(master_key, keys)])
  tok <- lapply(tok, as.integer)
  fmt_names <- level_names
  if (is.null(fmt_names) && L != 3L) fmt_names <- stats::setNames(markers[1], if ("r" %in% markers) "rec" else "r")
  format <- toolbox_format(markers, levels = levels, level_names = fmt_names, text_marker = NA)
  origin <- suppressWarnings(as.numeric(r$time_origin[1]))
  if (is.na(origin)) origin <- 0
  secs <- function(s) as.numeric(r$slot_value[s]) / 1000 + origin / 1000
  rt <- new_records(R, file = path, line = r$ann_line[rec_ann], alignment = "elan", text = basename(path),
                    start = secs(s1[rec_ann]), end = secs(s2[rec_ann]), tier = r$tier_id[at_tier[rec_ann]],
                    participant = r$tier_participant[at_tier[rec_ann]])
  out <- new_corpus(tiers, tok, format, rt, tier.ids = tier_ids[-1])
  list(corpus = out,
       notes = list(path = path, orphan = length(orphan), orphan_line = if (length(orphan)) r$ann_line[orphan[1]] else NA_integer_,
                    unplaced = unplaced, outside = outside,
                    dropped = r$tier_id[dropped]))
}

eaf_warnings <- function(notes, fn) {
  count <- function(what) sum(vapply(notes, function(n) as.numeric(n[[what]]), 0))
  if (count("orphan") > 0) {
    n <- notes[[which(vapply(notes, function(n) n$orphan > 0, NA))[1]]]
    warn_user(fn, sprintf("%d annotation%s no annotation of the parent tier holds (first: '%s' line %d); %s not read",
                          count("orphan"), if (count("orphan") == 1) "" else "s", n$path, n$orphan_line,
                          if (count("orphan") == 1) "it was" else "they were"),
              class = "corvane_warning_eaf_orphan")
  }
  dropped <- unique(unlist(lapply(notes, `[[`, "dropped")))
  if (length(dropped)) {
    warn_user(fn, sprintf("tier%s %s subdivide%s a level that another tier subdivides already; a corpus level holds one, so %s not read (give 'top' to read another hierarchy)",
                          if (length(dropped) == 1L) "" else "s", quote_list(dropped), if (length(dropped) == 1L) "s" else "",
                          if (length(dropped) == 1L) "it was" else "they were"),
              class = "corvane_warning_eaf_tier")
  }
}
