# EXMARaLDA basic transcriptions (.exb) read into the same language.corpus
# that read_toolbox() makes.  The native reader (src/formats/exb.cpp)
# streams the file into flat columns of timeline points, speakers, tiers
# and events; the roles of the tiers, the records, words and morphemes are
# worked out here with vector operations, and the corpus is made by the
# builder of timed corpora (R/textgrid.R).
# Covered by tests/testthat/test-exb.R.

#' Read EXMARaLDA basic transcriptions
#'
#' Reads EXMARaLDA basic transcriptions (`.exb`) into a corpus: the same
#' `language.corpus` that [read_toolbox()] makes, so that tables,
#' [query_corpus()], [concordance()], [gloss_example()], [write_cldf()],
#' [write_toolbox()] and [view_corpus()] work on it unchanged.
#'
#' Events lie on the file's common timeline (its points in document order,
#' with or without times); an event lies in another when its points lie
#' within the other's, and coincides with it when it starts and ends at the
#' same points. White space at the ends of an event (the blank that
#' separates words in the format) is not part of its value; an event
#' without text is a pause, not a token. Two layouts are read:
#'
#' * **Glossed corpora**, where a speaker has a tier of category `tx`
#'   (words): that speaker's records are the events of its `ref` tier (their
#'   texts are the record ids), or where it has none, of its sentence-level
#'   tier (`ts`, then `st`); its words are the `tx` events within each
#'   record, in timeline order. Tiers whose events coincide with words are
#'   word tiers (`ps`); those of the categories `mb`, `mp`, `ge`, `gr`, `gg`
#'   and `mc` are split into morphemes at blanks and at the joiners `-` and
#'   `=`, which stay with the morpheme after them, as the Toolbox importer
#'   keeps them (`kelo-mi`: `kelo`, `-mi`). The morphemes of a word are the
#'   pieces of its `mb` event (of another of those tiers where it has none);
#'   the other tiers' pieces lie on them in order. Tiers whose events
#'   coincide with the records are per-record tiers (free translations
#'   `fe`, `fr`, `fg` by language, `nt`, `ts`, `st`).
#' * **Conversation transcripts** without glossing: one record per event of
#'   each speaker's tiers of type `t`, with the events of that speaker's
#'   tiers of type `a` and `d` within its span as per-record values.
#'
#' Tiers are named by their category, those of several speakers sharing a
#' corpus tier; `attr(x, "tier.ids")` maps corpus tiers to the file's tier
#' ids. Tiers outside these roles (another speaker's, a tier whose events
#' span several words) are kept as per-record tiers, the values of their
#' events within each record joined by a blank, and named in one warning
#' (`corvane_warning_exb_tier`); an event that lies in no record becomes a
#' record of its own. Nothing is dropped.
#'
#' Every record has the record columns `speaker` (the speaker's
#' abbreviation, else its id; `NA` for tiers without one), `start` and
#' `end` (seconds; `NA` where the timeline point has no time), `tier` (the
#' file's id of the record's tier) and `media`; `attr(x, "unit.columns")`
#' holds the `start` and `end` of every word of a glossed corpus (`NA`
#' where a timeline point has no time; the morphemes and the words split
#' from a conversation's transcriptions have no times of their own);
#' `attr(x, "speakers")` the speaker table (`id`, `abbreviation`, `sex`,
#' `languages`); `attr(x, "media")` the referenced files (`url` as
#' written, `relative_url`, `mime_type` from the file's extension,
#' `time_origin`, `file`), to which every record's `media` points (the
#' first file a browser plays, else the first). Every record's status is
#' `"ok"` with the alignment `"exb"`.
#'
#' The file is read by the streaming XML reader of the other XML formats
#' (entity substitution, DTD loading and network access off); an error of
#' the XML is a classed error (`corvane_error_xml`) naming the file, line
#' and column, and a timeline or tier that does not hold together (an
#' event at a point the timeline lacks, one that ends before it starts or
#' overlaps another of its tier) a `corvane_error_exb` naming the event's
#' line.
#'
#' @param path One or more `.exb` files; several give one corpus, their
#'   records one after the other (their levels must have the same master
#'   tiers).
#' @param speakers `NULL`, or the speakers to read (ids or abbreviations):
#'   only their tiers are read. A speaker the file lacks is an error that
#'   lists the file's speakers.
#' @param level_names Level aliases for queries, as in [toolbox_format()]:
#'   tier names named by the alias wanted.
#' @return A `language.corpus`; see [read_toolbox()] for its parts. Its
#'   format descriptor names the tiers' roles (`format$roles`: words,
#'   morphemes, glosses, translation, pos (part of speech), comment).
#' @seealso [read_eaf()], [read_textgrid()]
#' @examples
#' path <- system.file("extdata", "demo.exb", package = "corvane")
#' x <- read_exb(path)
#' x
#' attr(x, "tier.ids")
#' parse_log(x)[, c("id", "speaker", "start", "end")]
#' attr(x, "media")
#' @export
read_exb <- function(path, speakers = NULL, level_names = NULL) {
  fn <- "read_exb()"
  path <- check_input_files(path, fn, "EXMARaLDA")
  if (!is.null(speakers) && (!is.character(speakers) || !length(speakers) || anyNA(speakers))) {
    stop_user(fn, "'speakers' must be NULL or speaker ids or abbreviations", class = "corvane_error_argument")
  }
  parts <- vector("list", length(path))
  notes <- list()
  for (i in seq_along(path)) {
    one <- exb_corpus(path[i], speakers, level_names, fn)
    parts[[i]] <- one$corpus
    notes <- c(notes, list(one$notes))
  }
  timed_warnings(notes, fn, "exb")
  stray <- sum(vapply(notes, function(n) as.numeric(n$stray), 0))
  if (stray > 0) {
    n <- notes[[which(vapply(notes, function(n) n$stray > 0, NA))[1]]]
    warn_user(fn, sprintf("%d element%s inside an event or an event outside any tier (first: '%s' line %d); %s not read",
                          stray, if (stray == 1) " lies" else "s lie", n$path, n$stray_line, if (stray == 1) "it was" else "they were"),
              class = "corvane_warning_stray_element")
  }
  pieces <- sum(vapply(notes, function(n) as.numeric(n$surplus), 0))
  if (pieces > 0) {
    n <- notes[[which(vapply(notes, function(n) n$surplus > 0, NA))[1]]]
    warn_user(fn, sprintf("%d word%s split into more pieces on a morpheme tier than %s morphemes (first: '%s' line %d, tier '%s'); the pieces without a morpheme were joined to the last one by a blank",
                          pieces, if (pieces == 1) "" else "s", if (pieces == 1) "its" else "their", n$path, n$surplus_line, n$surplus_tier),
              class = "corvane_warning_exb_morphemes")
  }
  combine_corpora(parts, fn, sprintf("the corpus of '%s'", path))
}

# The categories split into morphemes, the first that is there the master.
exb_morpheme_categories <- c("mb", "mp", "ge", "gr", "gg", "mc")
# The categories of a speaker's sentence-level tiers, giving records where
# there is no ref tier.
exb_sentence_categories <- c("ref", "ts", "st")
# Media types by extension, and those a browser plays.
exb_media_types <- c(wav = "audio/x-wav", mp3 = "audio/mpeg", ogg = "audio/ogg", oga = "audio/ogg", m4a = "audio/mp4",
                     flac = "audio/flac", webm = "video/webm", mp4 = "video/mp4", ogv = "video/ogg", mpg = "video/mpeg",
                     mpeg = "video/mpeg", avi = "video/x-msvideo", mov = "video/quicktime")
exb_playable <- c("wav", "mp3", "ogg", "oga", "m4a", "webm", "mp4")

# A value split into morphemes: at blanks, and before a joiner that
# follows a character other than a joiner and comes before one.
exb_split <- function(v) {
  strsplit(v, "[[:space:]]+|(?<=[^-=[:space:]])(?=[-=]+[^-=[:space:]])", perl = TRUE)
}

exb_corpus <- function(path, speakers, level_names, fn) {
  r <- xml_call(fn, path, function(p) .Call(C__read_exb, p))
  bad_file <- function(...) stop_user(fn, sprintf("'%s': %s", path, sprintf(...)), class = c("corvane_error_exb", "corvane_error_file"))
  # the timeline: each point once, in document order, the events at its
  # points (the native reader finds the first fault of either)
  if (!is.na(r$problem)) bad_file("%s (line %d)", r$problem, r$problem_line)
  secs <- r$tli_time
  # the tiers
  nt <- length(r$tier_id)
  if (anyNA(r$tier_id)) bad_file("the tier at line %d has no id", r$tier_line[is.na(r$tier_id)][1])
  dup <- anyDuplicated(r$tier_id)
  if (dup) bad_file("the tier id '%s' is used twice (lines %d and %d)", r$tier_id[dup], r$tier_line[match(r$tier_id[dup], r$tier_id)],
                    r$tier_line[dup])
  spk_name <- ifelse(is.na(r$speaker_abbreviation) | !nzchar(r$speaker_abbreviation), r$speaker_id, r$speaker_abbreviation)
  tier_spk <- match(r$tier_speaker, r$speaker_id)
  lost <- which(!is.na(r$tier_speaker) & is.na(tier_spk))
  if (length(lost)) bad_file("tier '%s' (line %d) names the speaker '%s', which the speaker table does not have", r$tier_id[lost[1]],
                             r$tier_line[lost[1]], r$tier_speaker[lost[1]])
  use <- rep(TRUE, nt)
  if (!is.null(speakers)) {
    known <- c(r$speaker_id, spk_name)
    lacking <- setdiff(speakers, known)
    if (length(lacking)) {
      stop_user(fn, sprintf("'%s' has no speaker %s; its speakers are %s", path, quote_list(lacking),
                            if (length(r$speaker_id)) paste(sprintf("'%s' (%s)", r$speaker_id, spk_name), collapse = ", ") else "none"),
                class = "corvane_error_argument")
    }
    use <- !is.na(tier_spk) & (r$speaker_id[tier_spk] %in% speakers | spk_name[tier_spk] %in% speakers)
  }
  category <- ifelse(is.na(r$tier_category) | !nzchar(r$tier_category), r$tier_id, r$tier_category)
  # the events: their points as places on the timeline
  et <- r$event_tier
  ps <- r$event_start
  pe <- r$event_end
  nowhere <- which(is.na(ps) | is.na(pe))
  if (length(nowhere)) bad_file("the event at line %d (tier '%s') lacks its start or end", r$event_line[nowhere[1]], r$tier_id[et[nowhere[1]]])
  o <- order(et, ps)
  clash <- which(et[o][-1] == et[o][-length(o)] & ps[o][-1] < pe[o][-length(o)])
  if (length(clash)) {
    a <- o[clash[1]]
    b <- o[clash[1] + 1L]
    bad_file("the events at lines %d and %d of tier '%s' overlap on the timeline", min(r$event_line[c(a, b)]),
             max(r$event_line[c(a, b)]), r$tier_id[et[a]])
  }
  value <- r$event_text
  # the events in timeline order within each tier
  keep <- o[use[et[o]]]
  filled <- keep[nzchar(value[keep])]
  by_tier <- split_by_tier(filled, et[filled], nt)
  glossed <- any(use & category == "tx")
  stem <- sub("[.][^.]*$", "", basename(path))
  # media
  media <- NULL
  rec_media <- NA_integer_
  if (length(r$file_url)) {
    ext <- tolower(tools::file_ext(sub("[?#].*$", "", r$file_url)))
    media <- data.frame(url = r$file_url, relative_url = NA_character_, mime_type = unname(exb_media_types[ext]), time_origin = 0,
                        file = path, stringsAsFactors = FALSE)
    play <- which(ext %in% exb_playable)
    rec_media <- if (length(play)) play[1] else 1L
  }
  np1 <- as.numeric(length(secs) + 1L)
  plan <- if (glossed) exb_glossed(r, by_tier, ps, pe, value, use, category, tier_spk, np1) else
    exb_conversation(r, by_tier, ps, pe, use, tier_spk)
  # records of their own: the events placed in none
  rec <- plan$rec
  own <- plan$per_event[is.na(plan$per_record)]
  if (length(own)) {
    rec <- list(ps = c(rec$ps, ps[own]), pe = c(rec$pe, pe[own]), tier = c(rec$tier, et[own]), id = c(rec$id, rep(NA_character_, length(own))),
                line = c(rec$line, r$event_line[own]), event = c(rec$event, own))
  }
  ro <- order(rec$ps, rec$pe, rec$tier)
  rec <- lapply(rec, `[`, ro)
  R <- length(rec$ps)
  new_of <- match(seq_along(ro), ro)
  ids <- timed_ids(stem, R)
  ids[!is.na(rec$id)] <- rec$id[!is.na(rec$id)]
  rec_of_event <- rep(NA_integer_, length(et))
  has_event <- !is.na(rec$event)
  rec_of_event[rec$event[has_event]] <- which(has_event)
  # per-record tiers by category: the values within each record joined in
  # timeline order
  out_tiers <- list()
  pev <- plan$per_event
  prec <- ifelse(is.na(plan$per_record), rec_of_event[pev], new_of[plan$per_record])
  pcat <- category[et[pev]]
  cats <- unique(c(category[plan$record_tiers], pcat))
  by_cat <- split_by_tier(seq_along(pev), match(pcat, cats), length(cats))
  for (ci in seq_along(cats)) {
    cc <- cats[ci]
    here <- by_cat[[ci]]
    v <- rep(NA_character_, R)
    if (length(here)) {
      ev <- pev[here]
      rr <- prec[here]
      oo <- order(rr, ps[ev], et[ev])
      v <- join_by_record(value[ev[oo]], rr[oo], R)
    }
    tiers_c <- sort(unique(c(plan$record_tiers[category[plan$record_tiers] == cc], et[pev[here]])))
    out_tiers[[length(out_tiers) + 1L]] <- list(name = cc, ids = r$tier_id[tiers_c], level = 1L, values = v)
  }
  parents <- list(NULL)
  units <- list()
  surplus <- list(n = 0L, line = NA_integer_, tier = NA_character_)
  morph_cats <- character()
  if (!glossed) {
    # the words of each transcription event, split at blanks
    v <- rep(NA_character_, R)
    tr <- which(rec$tier %in% plan$record_tiers[r$tier_type[plan$record_tiers] %in% "t"])
    v[tr] <- value[rec$event[tr]]
    w <- blank_words(v)
    if (length(w$words)) {
      parents[[2]] <- w$record
      out_tiers[[length(out_tiers) + 1L]] <- list(name = "words", ids = r$tier_id[sort(unique(rec$tier[tr]))], level = 2L, values = w$words,
                                        master = TRUE, role = "words")
      units <- list(NULL)
    }
  }
  if (length(plan$word_event)) {
    wr <- new_of[plan$word_record]
    wo <- order(wr, ps[plan$word_event])
    wev <- plan$word_event[wo]
    parents[[2]] <- wr[wo]
    unit_of_event <- rep(NA_integer_, length(et))
    unit_of_event[wev] <- seq_along(wev)
    out_tiers[[length(out_tiers) + 1L]] <- list(name = "tx", ids = r$tier_id[sort(unique(et[wev]))], level = 2L, values = value[wev], master = TRUE)
    for (cc in names(plan$word_tiers)) {
      ev <- plan$word_tiers[[cc]]
      v <- rep(NA_character_, length(wev))
      v[unit_of_event[plan$word_of[ev]]] <- value[ev]
      out_tiers[[length(out_tiers) + 1L]] <- list(name = cc, ids = r$tier_id[plan$tiers_of[[cc]]], level = 2L, values = v)
    }
    units[[1]] <- data.frame(start = secs[ps[wev]], end = secs[pe[wev]])
    if (length(plan$morph_tiers)) {
      m <- exb_morphemes(plan, unit_of_event, length(wev), value, r, et)
      parents[[3]] <- m$parent
      morph_cats <- names(m$values)
      for (g in seq_along(m$values)) {
        out_tiers[[length(out_tiers) + 1L]] <- list(name = morph_cats[g], ids = r$tier_id[plan$tiers_of[[morph_cats[g]]]], level = 3L,
                                          values = m$values[[g]], master = g == 1L)
      }
      units[2] <- list(NULL)
      surplus <- m$surplus
    }
  }
  # the tiers' roles, by category
  role_of <- c(tx = "words", ps = "pos", nt = "comment")
  if (length(morph_cats)) role_of[morph_cats[1]] <- "morphemes"
  gl <- intersect(c("ge", "gg", "gr"), morph_cats)
  if (length(gl)) role_of[gl[1]] <- "glosses"
  tr <- intersect(c("fe", "fg", "fr", "ft"), vapply(out_tiers, `[[`, "", "name")[vapply(out_tiers, `[[`, 0L, "level") == 1L])
  if (length(tr)) role_of[tr[1]] <- "translation"
  for (g in seq_along(out_tiers)) {
    cc <- out_tiers[[g]]$name
    if (cc %in% names(role_of) && !(cc == "ps" && out_tiers[[g]]$level != 2L) && !(cc == "nt" && out_tiers[[g]]$level != 1L)) {
      out_tiers[[g]]$role <- role_of[[cc]]
    }
  }
  rec_speaker <- ifelse(is.na(tier_spk[rec$tier]), NA_character_, spk_name[tier_spk[rec$tier]])
  corpus <- timed_build(path, out_tiers, parents, R,
                        rec = list(id = ids, line = rec$line, start = secs[rec$ps], end = secs[rec$pe], tier = r$tier_id[rec$tier],
                                   speaker = rec_speaker, media = if (!is.null(media)) rep(rec_media, R)),
                        units = units, media = media, level_names = level_names, alignment = "exb",
                        format = list(source = c(format = "exb", layout = if (glossed) "glossed" else "conversation")),
                        id_tiers = plan$id_tiers)
  attr(corpus, "speakers") <- data.frame(id = r$speaker_id, abbreviation = r$speaker_abbreviation, sex = r$speaker_sex,
                                         languages = r$speaker_languages, stringsAsFactors = FALSE)
  list(corpus = corpus, notes = list(path = path, loose = r$tier_id[plan$loose], own = length(own),
                                     own_line = if (length(own)) r$event_line[own[1]] else NA_integer_,
                                     stray = r$stray, stray_line = r$stray_line,
                                     surplus = surplus$n, surplus_line = surplus$line, surplus_tier = surplus$tier))
}

# Events into the records that hold them: a record of the event's own
# speaker first, then (with `any_speaker`) any record; NA for none.
place_events <- function(eps, epe, espk, rps, rpe, rspk, any_speaker) {
  out <- rep(NA_integer_, length(eps))
  espk[is.na(espk)] <- 0L
  rspk[is.na(rspk)] <- 0L
  for (g in unique(rspk)) {
    ri <- which(rspk == g)
    ri <- ri[order(rps[ri])]
    ei <- which(espk == g)
    if (length(ei)) out[ei] <- ri[hold_in(eps[ei], epe[ei], rps[ri], rpe[ri], 0)]
  }
  rest <- which(is.na(out))
  if (any_speaker && length(rest) && length(rps)) {
    ri <- order(rps, rpe)
    out[rest] <- ri[hold_in(eps[rest], epe[rest], rps[ri], rpe[ri], 0)]
  }
  out
}

# Glossed corpora: for each speaker with a tx tier, records from its ref
# (or sentence-level) tier, words from its tx tier, word and morpheme tiers
# from the tiers whose events coincide with words, per-record tiers from
# those that coincide with records; everything else (other speakers' tiers
# among them) per-record values of the records that hold its events.
# Returns the plan exb_corpus() lays out: the records (ps, pe, tier, id,
# line, event), the words and their records, the word and morpheme tiers'
# events by category, the per-record events with their records (NA: a
# record of its own), the tiers outside the roles.
exb_glossed <- function(r, by_tier, ps, pe, value, use, category, tier_spk, np1) {
  nt <- length(category)
  spk <- ifelse(is.na(tier_spk), 0L, tier_spk)
  role <- rep(NA_character_, nt)
  rec <- list(ps = integer(), pe = integer(), tier = integer(), id = character(), line = integer(), event = integer())
  rec_spk <- integer()
  word_event <- word_record <- integer()
  word_of <- rep(NA_integer_, length(ps))
  word_tiers <- morph_tiers <- list()
  tiers_of <- list()
  per_event <- per_record <- integer()
  loose_events <- integer()
  id_tiers <- character()
  record_tiers <- integer()
  key <- function(ev) ps[ev] * np1 + pe[ev]
  add_to <- function(lst, cc, ev) {
    lst[[cc]] <- c(lst[[cc]], ev)
    lst
  }
  for (g in unique(spk[use & category == "tx"])) {
    mine <- which(use & spk == g)
    tx <- mine[category[mine] == "tx"][1]
    rt <- NA_integer_
    for (cc in exb_sentence_categories) {
      h <- mine[category[mine] == cc]
      if (length(h)) {
        rt <- h[1]
        break
      }
    }
    base <- length(rec$ps)
    wev <- by_tier[[tx]]
    if (!is.na(rt)) {
      ev <- by_tier[[rt]]
      is_ref <- category[rt] == "ref"
      rec <- list(ps = c(rec$ps, ps[ev]), pe = c(rec$pe, pe[ev]), tier = c(rec$tier, rep(rt, length(ev))),
                  id = c(rec$id, if (is_ref) value[ev] else rep(NA_character_, length(ev))), line = c(rec$line, r$event_line[ev]),
                  event = c(rec$event, ev))
      role[rt] <- "record"
      if (is_ref) {
        id_tiers <- c(id_tiers, r$tier_id[rt])
      } else {
        # the sentence tier's text is a per-record tier too
        per_event <- c(per_event, ev)
        per_record <- c(per_record, base + seq_along(ev))
        record_tiers <- c(record_tiers, rt)
      }
    } else if (length(wev)) {
      # no sentence tier: the speaker's words as one record
      rec <- list(ps = c(rec$ps, min(ps[wev])), pe = c(rec$pe, max(pe[wev])), tier = c(rec$tier, tx), id = c(rec$id, NA_character_),
                  line = c(rec$line, r$event_line[wev[1]]), event = c(rec$event, NA_integer_))
    }
    n_new <- length(rec$ps) - base
    rec_spk <- c(rec_spk, rep(g, n_new))
    ri <- base + seq_len(n_new)
    role[tx] <- "words"
    h <- hold_in(ps[wev], pe[wev], rec$ps[ri], rec$pe[ri], 0)
    word_event <- c(word_event, wev[!is.na(h)])
    word_record <- c(word_record, ri[h[!is.na(h)]])
    loose_events <- c(loose_events, wev[is.na(h)])
    placed_w <- wev[!is.na(h)]
    wkey <- key(placed_w)
    rkey <- rec$ps[ri] * np1 + rec$pe[ri]
    for (t in setdiff(mine, c(tx, rt))) {
      ev <- by_tier[[t]]
      cc <- category[t]
      if (!length(ev)) {
        role[t] <- "empty"
        next
      }
      k <- match(key(ev), wkey)
      if (!anyNA(k)) {
        role[t] <- if (cc %in% exb_morpheme_categories) "morph" else "word"
        word_of[ev] <- placed_w[k]
        if (role[t] == "morph") morph_tiers <- add_to(morph_tiers, cc, ev) else word_tiers <- add_to(word_tiers, cc, ev)
        tiers_of <- add_to(tiers_of, cc, t)
        next
      }
      k <- match(key(ev), rkey)
      if (!anyNA(k)) {
        role[t] <- "record_level"
        per_event <- c(per_event, ev)
        per_record <- c(per_record, ri[k])
        record_tiers <- c(record_tiers, t)
        next
      }
      role[t] <- "loose"
    }
  }
  # the others: empty ones kept as per-record tiers of NA, the rest loose
  rest <- which(use & is.na(role))
  empty <- rest[lengths(by_tier[rest]) == 0L]
  role[empty] <- "empty"
  role[setdiff(rest, empty)] <- "loose"
  record_tiers <- c(record_tiers, which(role == "empty"))
  loose <- which(role == "loose")
  lev <- c(unlist(by_tier[loose], use.names = FALSE), loose_events)
  at <- place_events(ps[lev], pe[lev], spk[r$event_tier[lev]], rec$ps, rec$pe, rec_spk, any_speaker = TRUE)
  per_event <- c(per_event, lev)
  per_record <- c(per_record, at)
  # the morpheme master first: mb where there is one
  if (length(morph_tiers)) {
    o <- order(match(names(morph_tiers), exb_morpheme_categories))
    morph_tiers <- morph_tiers[o]
  }
  list(rec = rec, word_event = word_event, word_record = word_record, word_of = word_of, word_tiers = word_tiers,
       morph_tiers = morph_tiers, tiers_of = tiers_of, per_event = per_event, per_record = per_record,
       record_tiers = record_tiers, loose = loose, id_tiers = id_tiers)
}

# Conversation transcripts: a record per event of each speaker's tiers of
# type t; the events of that speaker's a and d tiers within a record's span
# its values; tiers of no speaker, or of a speaker without a t tier, loose.
exb_conversation <- function(r, by_tier, ps, pe, use, tier_spk) {
  nt <- length(use)
  spk <- ifelse(is.na(tier_spk), 0L, tier_spk)
  type <- r$tier_type
  type[is.na(type)] <- ""
  tt <- which(use & type == "t" & spk > 0L)
  ev <- unlist(by_tier[tt], use.names = FALSE)
  et <- r$event_tier
  rec <- list(ps = ps[ev], pe = pe[ev], tier = et[ev], id = rep(NA_character_, length(ev)), line = r$event_line[ev], event = ev)
  rec_spk <- spk[et[ev]]
  others <- which(use & !seq_len(nt) %in% tt)
  in_role <- others[type[others] %in% c("a", "d") & spk[others] %in% unique(spk[tt]) & spk[others] > 0L]
  loose <- setdiff(others, in_role)
  loose <- loose[lengths(by_tier[loose]) > 0L]
  oev <- unlist(by_tier[others], use.names = FALSE)
  at <- place_events(ps[oev], pe[oev], spk[et[oev]], rec$ps, rec$pe, rec_spk, any_speaker = FALSE)
  list(rec = rec, word_event = integer(), per_event = c(ev, oev), per_record = c(seq_along(ev), at),
       record_tiers = c(tt, others), loose = loose, id_tiers = NULL)
}

# The morphemes of the words: the pieces of each word's master value (of
# the longest other where it has none); every morpheme tier's pieces on
# them in order, those past the last joined to it.
exb_morphemes <- function(plan, unit_of_event, W, value, r, et) {
  cats <- names(plan$morph_tiers)
  split_of <- lapply(plan$morph_tiers, function(ev) {
    sp <- exb_split(value[ev])
    list(unit = unit_of_event[plan$word_of[ev]], pieces = sp, n = lengths(sp), event = ev)
  })
  counts <- vapply(split_of, function(s) {
    out <- integer(W)
    out[s$unit] <- s$n
    out
  }, integer(W))
  dim(counts) <- c(W, length(cats))
  m <- counts[, 1L]
  none <- m == 0L
  if (any(none) && ncol(counts) > 1L) m[none] <- apply(counts[none, -1L, drop = FALSE], 1L, max)
  start <- cumsum(c(0L, m))[seq_len(W)]
  parent <- rep.int(seq_len(W), m)
  total <- length(parent)
  surplus <- list(n = 0L, line = NA_integer_, tier = NA_character_)
  values <- lapply(seq_along(cats), function(g) {
    s <- split_of[[g]]
    v <- rep(NA_character_, total)
    u <- rep.int(s$unit, s$n)
    idx <- sequence(s$n)
    flat <- unlist(s$pieces, use.names = FALSE)
    fits <- idx <= m[u]
    v[start[u[fits]] + idx[fits]] <- flat[fits]
    over <- which(!fits)
    if (length(over)) {
      words <- unique(u[over])
      extra <- join_by_record(flat[over], u[over], W)[words]
      last <- start[words] + m[words]
      v[last] <- paste(v[last], extra)
      bad <- s$event[match(words[1], s$unit)]
      if (surplus$n == 0L) surplus <<- list(n = 0L, line = r$event_line[bad], tier = r$tier_id[et[bad]])
      surplus$n <<- surplus$n + length(words)
    }
    v
  })
  names(values) <- cats
  list(parent = parent, values = values, surplus = surplus)
}
