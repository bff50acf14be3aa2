# The gloss audit: check_glosses() finds the glosses of a corpus that
# disagree with the corpus itself (one morpheme glossed several ways), with
# the Leipzig Glossing Rules (abbreviations, hyphens) or with a lexicon,
# one row per problem taken from the unit table, so that set_annotation()
# applies the fixes chosen; abbreviations() lists the abbreviations the
# glosses use, and gloss_table() counts forms by gloss.  Everything is
# worked out on the distinct entries and their codes, never unit by unit.
# Covered by tests/testthat/test-audit.R.

#' Check the glosses of a corpus
#'
#' Looks through the morphemes of a corpus for glosses that disagree with the
#' rest of the corpus, with the Leipzig Glossing Rules or with a lexicon, and
#' returns one row per problem, taken from the morphemes' unit table
#' (`as.data.frame(x, level = "mb")`), so that a fix is one call:
#' `set_annotation(x, audit[i, ], audit$tier[i], audit$suggestion[i])`.
#'
#' The problems, by their codes in the column `problem`:
#'
#' * `"inconsistent"`: a morpheme form (with its citation form `cf` and
#'   homograph number `hn` where the corpus has those tiers) that is glossed
#'   in several ways, one of which is the rule: one row per use of another
#'   gloss, with the most frequent gloss as the suggestion and its share in
#'   `detail`. Glosses are compared without the joiners around them (a
#'   missing hyphen is a `"segmentation"` problem) and in Unicode normal
#'   form C.
#' * `"ambiguous"`: a form with two common glosses (each on at least 20% of
#'   its glossed uses: a homophony, or a gloss that is not settled), or with
#'   no most frequent gloss; reported once, on the form's first use, with
#'   its glosses in `detail` and no suggestion.
#' * `"abbreviation"`: a grammatical abbreviation in a gloss that is neither
#'   a standard abbreviation of the Leipzig Glossing Rules (see
#'   [abbreviations()]) nor declared in `abbreviations`: one row per use. An
#'   abbreviation is a run of letters (and digits) with a capital and no
#'   small letter (`PST`, `3SG` gives `3` and `SG`), or a run marked by an
#'   underscore before it as some corpora write them (`_pst`, read as
#'   `PST`). `N` before a known abbreviation is the Leipzig "non-" (`NPST`).
#'   Digits count as abbreviations only where they are known (`1`, `2`, `3`,
#'   or declared), so that numbers pass.
#' * `"segmentation"` (Leipzig rules 1 and 2): a morpheme whose gloss does
#'   not have its joiners (a morpheme `-mi` glossed `PST`, `kelo` glossed
#'   `see-`, a joiner inside one and not the other; the suggestion moves the
#'   morpheme's leading and trailing joiners onto the gloss), or a morpheme
#'   without a gloss in a word whose other morphemes have glosses (the
#'   suggestion is the form's most frequent gloss elsewhere). Where no gloss
#'   of the corpus begins or ends with a joiner (FLEx keeps glosses so, and
#'   adds the hyphens when it shows them), the glosses are taken to be
#'   written without joiners: theirs are not compared, and no suggestion
#'   puts any on them.
#' * `"lexicon"` (with `lexicon`): a morpheme whose form (its joiners left
#'   out, or its citation form and homograph number, as the lexicon join of
#'   [as.data.frame.language.corpus()] matches them) is not in the lexicon,
#'   on the morphemes tier; or one glossed with none of its entries' sense
#'   glosses (compared without joiners, a blank in a lexicon gloss read as
#'   `.`, a gloss with `;` as several), on the glosses tier, with the
#'   entry's gloss as the suggestion when there is only one.
#'
#' Every problem of a morpheme suggests the same new gloss, the one that
#' fixes the most of them (the lexicon's gloss before the corpus's most
#' frequent one, the morpheme's joiners on it), and only where that gloss
#' fixes the problem of the row; so the suggestions can be applied all at
#' once in any order, and checking the corpus again finds what they did not
#' fix. Records that were not aligned have no morphemes and are not looked
#' at.
#'
#' @param x A corpus.
#' @param lexicon `NULL`, or a lexicon from [read_lift()] or [read_mdf()].
#' @param abbreviations Abbreviations the corpus declares: a character vector
#'   of meanings named by the abbreviations (`c(CNTR = "contrastive")`), or
#'   a data frame with the columns `abbreviation` and `meaning`. They are
#'   compared in capitals, as the marked ones are read.
#' @param tiers The tiers looked at, a character vector named by their
#'   roles: `words`, `morphemes` and `glosses` (the glosses on the level of
#'   the morphemes, the words on a coarser level). Roles left out take the
#'   tiers the corpus's format gives those roles, or else `tx`, `mb` and
#'   `ge`; `words` may be `NA` (the records then stand for the words).
#' @return A data frame of class `corvane_gloss_audit`, one row per problem
#'   (ordered by problem, then by morpheme), with the columns `record`, `id`,
#'   `unit` (the morpheme), `tier` (the tier whose entry is the problem),
#'   `value` (that entry), `problem`, `detail` (a sentence), `suggestion`
#'   (the entry proposed for `tier`, `NA` where there is none), `count` (how
#'   often the corpus has what the row is about: the uses of the gloss, of the
#'   abbreviation, of the morpheme and gloss, or of the form), then the other
#'   columns of the unit table (`text`, `file`, `line`, the morpheme's tiers
#'   and its word). A unit-table column named like one of the audit's own
#'   gets the name `<name>_tier`. Its print method shows the problems by
#'   kind.
#' @seealso [abbreviations()], [gloss_table()], [set_annotation()]
#' @examples
#' rec <- function(n, ge) {
#'   c(paste("\\ref", n), "\\tx kelomi    burimi", "\\mb kelo -mi  buri -mi", paste("\\ge", ge))
#' }
#' lines <- c(rec(1, "see  -PST go   -PST"), rec(2, "see  -PST go   PST"),
#'            rec(3, "see  -PST go   -PST"), rec(4, "see  -PRS go   -CNTR"))
#' x <- read_toolbox(lines, toolbox_format(c("ref", "tx", "mb", "ge")))
#' audit <- check_glosses(x)
#' audit
#' # apply every suggestion at once, then look again
#' fix <- audit[!is.na(audit$suggestion), ]
#' x <- set_annotation(x, fix, "ge", fix$suggestion)
#' check_glosses(x, abbreviations = c(CNTR = "contrastive"))
#'
#' # against the project's dictionary
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' demo <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' lex <- read_mdf(system.file("extdata", "demo-dictionary.txt", package = "corvane"))
#' check_glosses(demo, lexicon = lex)
#' @export
check_glosses <- function(x, lexicon = NULL, abbreviations = NULL, tiers = NULL) {
  fn <- "check_glosses()"
  check_corpus(x, fn, "x")
  roles <- audit_tiers(x, tiers, fn)
  declared <- declared_abbreviations(abbreviations, fn, "abbreviations")
  lex <- if (is.null(lexicon)) NULL else audit_lexicon(lexicon, fn)
  jn <- roles$joiners
  u <- audit_units(x, roles, fn)
  n <- length(u$mb)
  # the distinct morphemes, glosses and keys (a morpheme, or its citation
  # form and homograph number), and the distinct triples of them: the
  # checks work on these, and their results go to every unit of a triple
  mb_u <- unique(u$mb)
  mc <- match(u$mb, mb_u)
  gloss_u <- unique(u$ge)
  gc <- match(u$ge, gloss_u)
  same_key <- identical(u$key, u$mb)
  key_u <- if (same_key) mb_u else unique(u$key)
  kc <- if (same_key) mc else match(u$key, key_u)
  first <- if (same_key) mc else recode(pair_code(kc, mc, length(mb_u)))
  triple <- pair_code(first, gc, length(gloss_u))
  tu <- unique(triple)
  pi <- match(triple, tu)
  at <- match(tu, triple)
  P <- length(tu)
  uses <- tabulate(pi, P)
  p_mb <- u$mb[at]
  p_ge <- u$ge[at]
  interrupt_point()
  # forms and glosses compared in NFC, glosses without their joiners
  key_nfc <- nfc(key_u)
  form_levels <- unique(key_nfc)
  p_fk <- match(key_nfc, form_levels)[kc[at]]
  bare_u <- strip_joiners(nfc(gloss_u), jn)
  bare_levels <- unique(bare_u)
  p_gb <- match(bare_u, bare_levels)[gc[at]]
  p_none <- !grepl("[^ \t]", gloss_u, perl = TRUE)[gc[at]]
  p_empty <- is.na(p_mb) | !nzchar(strip_joiners(p_mb, jn))

  # the glosses of each form: its most frequent one, and whether it has one
  use <- which(!p_none & !p_empty)
  tally <- form_glosses(p_fk[use], p_gb[use], gc[at][use], uses[use], length(bare_levels), gloss_u, length(form_levels))
  p_share <- integer(P)
  p_share[use] <- tally$pair_count
  major <- tally$major[p_fk]
  written <- gloss_u[tally$written[p_fk]]
  settled <- !p_empty & !tally$ambiguous[p_fk] & !is.na(major)
  interrupt_point()

  # one new gloss per triple, the one that fixes the most: the corpus's most
  # frequent gloss for a use of another one or for a missing one, then the
  # lexicon's one gloss where the entries do not have that, then the
  # morpheme's joiners
  # glosses written without joiners throughout (as FLEx keeps them): their
  # joiners are not compared, and none are put on them
  ms <- joiner_shape(p_mb, jn)
  gs <- joiner_shape(p_ge, jn)
  with_jn <- any(!p_none & (nzchar(gs$lead) | nzchar(gs$trail)))
  put <- if (with_jn) jn else character()
  target <- p_ge
  minority <- which(!p_none & settled & p_gb != major)
  fill <- c(minority, which(p_none & settled))
  target[fill] <- written[fill]
  if (!is.null(lex)) {
    look <- lexicon_lookup(lex, list(form = u$form[at], hn = u$hn[at]), jn)
    swap <- which(look$found & !p_empty & !is.na(look$single) & !lexicon_accepts(look, look$entries, target, jn))
    target[swap] <- if (with_jn) with_joiners(look$single[swap], p_mb[swap], jn) else look$single[swap]
  }
  if (with_jn) target <- fix_joiners(target, p_mb, jn, ms)
  changed <- !is.na(target) & (is.na(p_ge) | target != p_ge)
  interrupt_point()

  found <- list()
  # problems of triples `p` (a triple given as often as it has problems),
  # for every unit of them (the units of each triple found in the units
  # ordered by triple)
  by_triple <- order(pi, method = "radix")
  triple_start <- cumsum(c(1L, uses))[seq_len(P)]
  add <- function(p, problem, tier, detail, count, fixes) {
    if (!length(p)) return()
    rows <- by_triple[sequence(uses[p], from = triple_start[p])]
    k <- rep.int(seq_along(p), uses[p])
    found[[length(found) + 1L]] <<- list(rows = rows, problem = problem, tier = tier, detail = detail[k],
                                         count = as.integer(count[k]), fixes = fixes[k])
  }
  add_units <- function(rows, problem, tier, detail, count, fixes) {
    if (length(rows)) found[[length(found) + 1L]] <<- list(rows = rows, problem = problem, tier = tier, detail = detail,
                                                           count = as.integer(count), fixes = fixes)
  }

  # inconsistent, ambiguous
  if (length(minority)) {
    q <- minority
    tb <- match(strip_joiners(nfc(target[q]), jn), bare_levels)
    add(q, "inconsistent", roles$glosses,
        sprintf("`%s` is glossed `%s` %d times, `%s` here (%d of %d)", p_mb[q], written[q], tally$count[p_fk[q]], p_ge[q],
                p_share[q], tally$total[p_fk[q]]),
        p_share[q], changed[q] & !is.na(tb) & tb == major[q])
  }
  amb <- which(tally$ambiguous)
  if (length(amb)) {
    # the form's first glossed use: the first use of its first glossed triple
    g <- which(!p_none & !p_empty)
    r <- at[g[match(amb, p_fk[g])]]
    add_units(r, "ambiguous", roles$morphemes, sprintf("`%s` has %s", u$mb[r], tally$listing[amb]), tally$total[amb],
              rep(FALSE, length(r)))
  }

  # abbreviations: every use of a gloss that holds one, once for each
  parts <- gloss_abbreviations(gloss_u, declared)
  bad <- !parts$known & !parts$digits
  if (any(bad)) {
    g_uses <- sums_by(gc[at], uses, length(gloss_u))
    per_abbr <- tapply(g_uses[parts$gloss[bad]], parts$abbreviation[bad], sum)
    unknown <- parts[bad, c("gloss", "abbreviation")]
    unknown <- unknown[!duplicated(paste(unknown$gloss, unknown$abbreviation, sep = "\r")), , drop = FALSE]
    unknown <- unknown[order(unknown$gloss, method = "radix"), , drop = FALSE]
    used <- as.integer(per_abbr[unknown$abbreviation])
    detail <- sprintf("`%s` in `%s` is neither a Leipzig abbreviation nor declared (%d use%s); declare it in 'abbreviations' or write a standard one",
                      unknown$abbreviation, gloss_u[unknown$gloss], used, ifelse(used == 1L, "", "s"))
    k_per <- tabulate(unknown$gloss, length(gloss_u))
    first_of <- match(seq_along(gloss_u), unknown$gloss)
    # the targets that still hold an unknown one
    g_bad <- logical(length(gloss_u))
    g_bad[unknown$gloss] <- TRUE
    t_bad <- g_bad[gc[at]]
    moved <- which(changed)
    mu <- unique(target[moved])
    mp <- gloss_abbreviations(mu, declared)
    m_bad <- logical(length(mu))
    m_bad[mp$gloss[!mp$known & !mp$digits]] <- TRUE
    t_bad[moved] <- m_bad[match(target[moved], mu)]
    # per triple of such a gloss, its abbreviations; then each for its units
    q <- which(k_per[gc[at]] > 0L)
    q_at <- rep(q, k_per[gc[at[q]]])
    part <- sequence(k_per[gc[at[q]]], from = first_of[gc[at[q]]])
    add(q_at, "abbreviation", roles$glosses, detail[part], used[part], (changed & !t_bad)[q_at])
  }
  interrupt_point()

  # segmentation: the joiners, a morpheme without a gloss in a glossed word
  off <- if (!with_jn) integer() else which(!p_none & !is.na(p_mb) & (ms$lead != gs$lead | ms$trail != gs$trail | ms$inner != gs$inner))
  if (length(off)) {
    ts <- joiner_shape(target[off], jn)
    add(off, "segmentation", roles$glosses, joiner_detail(p_mb[off], p_ge[off], ms, gs, off), uses[off],
        changed[off] & ts$lead == ms$lead[off] & ts$trail == ms$trail[off] & ts$inner == ms$inner[off])
  }
  # the units without a gloss, and the words with another unit that has one
  q <- which(p_none & !is.na(p_mb))
  bare <- by_triple[sequence(uses[q], from = triple_start[q])]
  bare <- sort(bare[!is.na(u$word[bare])], method = "radix")
  if (length(bare)) {
    words <- max(u$word, na.rm = TRUE)
    glossed_word <- tabulate(u$word, words) > tabulate(u$word[by_triple[sequence(uses[p_none], from = triple_start[p_none])]], words)
    bare <- bare[glossed_word[u$word[bare]]]
  }
  if (length(bare)) {
    pb <- pi[bare]
    has <- !is.na(target[pb])
    elsewhere <- ifelse(has, sprintf("; elsewhere it is glossed `%s` (%d of %d)", target[pb], tally$count[p_fk[pb]],
                                     tally$total[p_fk[pb]]), "")
    add_units(bare, "segmentation", roles$glosses,
              sprintf("`%s` has no gloss in the word `%s`, whose other morphemes have glosses%s", u$mb[bare], u$word_text(u$word[bare]),
                      elsewhere),
              uses[pb], has)
  }

  # the lexicon
  if (!is.null(lex)) {
    absent <- which(!look$found & !p_empty)
    if (length(absent)) {
      form_uses <- sums_by(p_fk, uses, length(form_levels))[p_fk[absent]]
      add(absent, "lexicon", roles$morphemes,
          sprintf("`%s` is not in the lexicon (%d use%s)", p_mb[absent], form_uses, ifelse(form_uses == 1L, "", "s")),
          form_uses, rep(FALSE, length(absent)))
    }
    wrong <- which(look$found & look$glossed & !p_none & !p_empty & !lexicon_accepts(look, look$entries, p_ge, jn))
    if (length(wrong)) {
      add(wrong, "lexicon", roles$glosses,
          sprintf("`%s` is glossed `%s` here, which none of its senses in the lexicon has (%s)", p_mb[wrong], p_ge[wrong],
                  lexicon_listing(look, look$entries[wrong])),
          p_share[wrong], changed[wrong] & lexicon_accepts(look, look$entries[wrong], target[wrong], jn))
    }
  }
  audit_table(x, u, found, target[pi], roles, fn)
}

# Codes 1.. for the distinct values of x, in order of appearance.
recode <- function(x) match(x, unique(x))

# One number for each pair of codes a (from 1) and b (from 1 to nb, or NA):
# an integer where the pairs fit, else a double.
pair_code <- function(a, b, nb) {
  if (as.numeric(max(c(0L, a), na.rm = TRUE)) * (nb + 1) < .Machine$integer.max) {
    b[is.na(b)] <- nb + 1L
    return((a - 1L) * (nb + 1L) + b)
  }
  (a - 1) * (nb + 1) + b
}

# The audit's rows: the unit table's rows of the problems found, in the
# order of the problem codes and then of the units, with the audit's
# columns first; a row's suggestion is its unit's target where that fixes
# the row's problem.
audit_codes <- c("inconsistent", "ambiguous", "abbreviation", "segmentation", "lexicon")

audit_table <- function(x, u, found, target, roles, fn) {
  rows <- unlist(lapply(found, `[[`, "rows"), use.names = FALSE)
  if (is.null(rows)) rows <- integer()
  problem <- unlist(lapply(found, function(f) rep(f$problem, length(f$rows))), use.names = FALSE)
  tier <- unlist(lapply(found, function(f) rep(f$tier, length(f$rows))), use.names = FALSE)
  detail <- unlist(lapply(found, `[[`, "detail"), use.names = FALSE)
  count <- unlist(lapply(found, `[[`, "count"), use.names = FALSE)
  fixes <- unlist(lapply(found, `[[`, "fixes"), use.names = FALSE)
  if (is.null(problem)) {
    problem <- tier <- detail <- character()
    count <- integer()
    fixes <- logical()
  }
  o <- order(match(problem, audit_codes), rows, method = "radix")
  rows <- rows[o]
  tier <- as.character(tier[o])
  value <- u$ge[rows]
  on_morphemes <- tier == roles$morphemes
  value[on_morphemes] <- u$mb[rows][on_morphemes]
  suggestion <- rep(NA_character_, length(rows))
  fix <- fixes[o]
  suggestion[fix] <- target[rows][fix]
  tab <- unit_rows(x, roles$level, u$first[rows], fn)
  own <- c("record", "id", "unit", "tier", "value", "problem", "detail", "suggestion", "count")
  rest <- setdiff(names(tab), own)
  clash <- intersect(names(tab), setdiff(own, c("record", "id", "unit")))
  cols <- c(list(record = tab$record, id = tab$id, unit = tab$unit, tier = tier, value = value,
                 problem = problem[o], detail = detail[o], suggestion = suggestion, count = count[o]),
            unclass(tab)[rest])
  for (cl in clash) cols[[paste0(cl, "_tier")]] <- tab[[cl]]
  out <- as_table(cols, length(rows))
  attr(out, "tiers") <- c(words = roles$words, morphemes = roles$morphemes, glosses = roles$glosses)
  class(out) <- c("corvane_gloss_audit", "data.frame")
  out
}

#' @export
print.corvane_gloss_audit <- function(x, n = 5L, ...) {
  n <- check_count(n, "print()")
  tiers <- attr(x, "tiers")
  what <- if (is.character(tiers)) sprintf(" (%s)", paste0("\\", tiers[!is.na(tiers)], collapse = " ")) else ""
  if (!nrow(x)) {
    cat(sprintf("<corvane_gloss_audit> no problems found%s\n", what))
    return(invisible(x))
  }
  by <- table(factor(x$problem, levels = unique(c(audit_codes, x$problem))))
  by <- by[by > 0L]
  cat(sprintf("<corvane_gloss_audit> %d problem%s in %d unit%s%s: %s\n", nrow(x), if (nrow(x) == 1L) "" else "s",
              length(unique(x$unit)), if (length(unique(x$unit)) == 1L) "" else "s", what,
              paste(names(by), by, collapse = ", ")))
  for (p in names(by)) {
    at <- which(x$problem == p)
    cat(sprintf("\n%s (%d)\n", p, length(at)))
    show <- utils::head(at, n)
    fix <- ifelse(is.na(x$suggestion[show]), "", sprintf(" -> %s", x$suggestion[show]))
    cat(sprintf("  %s, unit %d, \\%s %s%s: %s\n", x$id[show], x$unit[show], x$tier[show],
                ifelse(is.na(x$value[show]), "(none)", x$value[show]), fix, x$detail[show]), sep = "")
    if (length(at) > length(show)) cat(sprintf("  ... %d more\n", length(at) - length(show)))
  }
  invisible(x)
}

# The tiers of the audit and the level they lie on: the roles asked for,
# else those of the format's roles, else tx, mb and ge.
audit_tiers <- function(x, tiers, fn, need = c("words", "morphemes", "glosses")) {
  roles <- c("words", "morphemes", "glosses")
  if (is.logical(tiers) && length(tiers) && all(is.na(tiers))) tiers <- stats::setNames(as.character(tiers), names(tiers))
  if (!is.null(tiers) && (!is.character(tiers) || is.null(names(tiers)) || !all(nzchar(names(tiers))) ||
                          anyDuplicated(names(tiers)) || any(!names(tiers) %in% roles))) {
    stop_user(fn, sprintf("'tiers' must be tier markers named by their roles (%s), as in c(morphemes = \"mb\", glosses = \"ge\")",
                          paste(roles, collapse = ", ")), class = "corvane_error_argument")
  }
  fmt <- attr(x, "format.descriptor")
  given <- if (is.list(fmt) && is.character(fmt$roles) && !is.null(names(fmt$roles))) fmt$roles else character()
  pick <- c(words = "tx", morphemes = "mb", glosses = "ge")
  for (r in roles) {
    if (r %in% names(given) && !is.na(given[[r]])) pick[[r]] <- given[[r]]
    if (r %in% names(tiers)) pick[[r]] <- tiers[[r]]
  }
  pick <- vapply(pick, function(v) if (is.na(v)) NA_character_ else as_utf8(sub("^\\\\", "", v)), "")
  markers <- as_utf8(names(corpus_tiers(x)))
  tok <- corpus_tok(x)
  lv <- tier_levels(x, fn)
  L <- length(tok)
  level_of <- function(r, optional = FALSE) {
    t <- match(pick[[r]], markers)
    if (is.na(pick[[r]]) && optional) return(NA_integer_)
    if (is.na(t)) {
      stop_user(fn, sprintf("the %s tier '%s' is not a tier of the corpus (its tiers: %s); name it in 'tiers' (c(%s = ...))",
                            r, pick[[r]], paste(markers, collapse = ", "), r), class = "corvane_error_tier")
    }
    if (t == 1L || lv[t] < 2L || lv[t] > L) {
      stop_user(fn, sprintf("the %s tier '%s' must be interlinear; it has one text per record", r, pick[[r]]),
                class = "corvane_error_tier")
    }
    lv[t]
  }
  k <- if ("morphemes" %in% need) level_of("morphemes") else NA_integer_
  g <- level_of("glosses")
  if (!is.na(k) && g != k) {
    stop_user(fn, sprintf("the glosses tier '%s' lies on another level than the morphemes tier '%s'", pick[["glosses"]],
                          pick[["morphemes"]]), class = "corvane_error_tier")
  }
  if (is.na(k)) k <- g
  w <- NA_integer_
  if ("words" %in% need) {
    w <- if (is.na(pick[["words"]]) || !pick[["words"]] %in% markers) NA_integer_ else level_of("words")
    if (!is.na(w) && w >= k) {
      stop_user(fn, sprintf("the words tier '%s' must lie on a coarser level than the morphemes tier '%s'", pick[["words"]],
                            pick[["morphemes"]]), class = "corvane_error_tier")
    }
    if (is.na(w) && "words" %in% names(tiers) && !is.na(tiers[["words"]])) level_of("words")
  }
  if (is.na(w)) pick[["words"]] <- NA_character_
  jn <- if (is.list(fmt$joiners)) fmt$joiners[match(pick[c("morphemes", "glosses")], as_utf8(fmt$markers))] else list()
  joiners <- unique(unlist(jn, use.names = FALSE))
  list(words = pick[["words"]], morphemes = pick[["morphemes"]], glosses = pick[["glosses"]], level = k, words_level = w,
       master = names(tok)[k], word_master = if (is.na(w)) NA_character_ else names(tok)[w],
       joiners = if (is.null(joiners)) character() else joiners)
}

# What the audit reads of each unit of the morphemes' level (the rows of
# its unit table, made from the tiers and the token table directly): the
# morphemes (and their key: the citation form and homograph number where
# the level has those tiers), their glosses, their words; and the row of the
# token table each unit's table row comes from.
audit_units <- function(x, roles, fn) {
  tiers <- corpus_tiers(x)
  tok <- corpus_tok(x)
  k <- roles$level
  v <- tok[[k]]
  has <- which(!is.na(v))
  p <- v[has]
  first <- has[c(length(p) > 0L, p[-1L] != p[-length(p)])]
  unit <- v[first]
  markers <- as_utf8(names(tiers))
  lv <- tier_levels(x, fn)
  on_level <- function(m) {
    t <- match(m, markers)
    if (is.na(t) || t == 1L || lv[t] != k) NULL else tiers[[t]][unit]
  }
  mb <- on_level(roles$morphemes)
  ge <- on_level(roles$glosses)
  cf <- on_level("cf")
  hn <- on_level("hn")
  form <- mb
  if (!is.null(cf)) form <- ifelse(is.na(cf), form, cf)
  if (!is.null(hn)) hn <- suppressWarnings(as.integer(hn))
  key <- if (is.null(hn)) form else ifelse(is.na(hn), form, paste0(form, "\r", hn))
  # a unit's word, and the word's text (the record's id without words)
  if (is.na(roles$words)) {
    word <- tok[[1]][first]
    word_text <- function(w) tiers[[1]][w]
  } else {
    word <- tok[[roles$words_level]][first]
    word_text <- function(w) tiers[[match(roles$word_master, markers)]][w]
  }
  list(mb = mb, ge = ge, form = form, key = key, hn = hn, word = word, word_text = word_text, first = first)
}

# `x` without the runs of joiners at its start and end (worked out once
# for each distinct text).
strip_joiners <- function(x, joiners) {
  if (!length(joiners) || !length(x)) return(x)
  ux <- unique(x)
  set <- paste0("[", paste0("\\", joiners, collapse = ""), "]+")
  gsub(sprintf("^%s|%s$", set, set), "", ux, perl = TRUE)[match(x, ux)]
}

# The joiners of each text: the run at its start, the run at its end (after
# the one at the start) and how many lie between; worked out once for each
# distinct text.
joiner_shape <- function(x, joiners) {
  ux <- unique(x)
  n <- length(ux)
  at <- match(x, ux)
  if (!length(joiners)) return(list(lead = rep("", length(x)), trail = rep("", length(x)), inner = integer(length(x))))
  set <- paste0("[", paste0("\\", joiners, collapse = ""), "]")
  ux[is.na(ux)] <- ""
  lead <- rep("", n)
  m <- regexpr(sprintf("^%s+", set), ux, perl = TRUE)
  lead[m > 0L] <- substr(ux[m > 0L], 1L, attr(m, "match.length")[m > 0L])
  rest <- substr(ux, nchar(lead) + 1L, nchar(ux))
  trail <- rep("", n)
  m <- regexpr(sprintf("%s+$", set), rest, perl = TRUE)
  trail[m > 0L] <- substring(rest[m > 0L], m[m > 0L])
  mid <- substr(rest, 1L, nchar(rest) - nchar(trail))
  inner <- nchar(mid) - nchar(gsub(set, "", mid, perl = TRUE))
  list(lead = lead[at], trail = trail[at], inner = as.integer(inner)[at])
}

# Glosses with the joiners of their morphemes: the gloss's own leading and
# trailing runs replaced by the morpheme's (shape `m`), where the joiners
# inside agree (the others are left as they are).
fix_joiners <- function(gloss, morpheme, joiners, m = joiner_shape(morpheme, joiners)) {
  if (!length(joiners)) return(gloss)
  g <- joiner_shape(gloss, joiners)
  ok <- which(!is.na(gloss) & !is.na(morpheme) & m$inner == g$inner & (m$lead != g$lead | m$trail != g$trail))
  core <- strip_joiners(gloss[ok], joiners)
  # a gloss of joiners alone keeps them (its core is what the morpheme's are)
  gloss[ok] <- ifelse(nzchar(core), paste0(m$lead[ok], core, m$trail[ok]), gloss[ok])
  gloss
}

with_joiners <- function(gloss, morpheme, joiners) {
  m <- joiner_shape(morpheme, joiners)
  paste0(m$lead, strip_joiners(gloss, joiners), m$trail)
}

joiner_detail <- function(mb, ge, shape, gshape, at) {
  says <- function(where, a, b) {
    ifelse(a == b, "", ifelse(nzchar(a), sprintf("the morpheme %s `%s`, its gloss %s", where, a,
                                                  ifelse(nzchar(b), sprintf("with `%s`", b), "does not")),
                              sprintf("its gloss %s `%s`, the morpheme does not", where, b)))
  }
  lead <- says("begins with", shape$lead[at], gshape$lead[at])
  trail <- says("ends with", shape$trail[at], gshape$trail[at])
  inner <- ifelse(shape$inner[at] == gshape$inner[at], "",
                  sprintf("the morpheme holds %d joiner%s inside, its gloss %d", shape$inner[at],
                          ifelse(shape$inner[at] == 1L, "", "s"), gshape$inner[at]))
  what <- gsub("^; |; $", "", gsub("(; )+", "; ", paste(lead, trail, inner, sep = "; ")))
  sprintf("`%s` is glossed `%s`: %s (Leipzig rules 1 and 2: a gloss has the joiners of its morpheme)", mb, ge, what)
}


# The glosses of each of F forms, from items (distinct uses) of form fk
# (from 1), bare gloss gb (of G), written gloss gc (of `text`) and weight
# w (their uses): for every form its most frequent gloss (a code of the bare
# glosses, NA for none), that gloss as most often written (a code of
# `text`), its count and the form's total, whether the form is ambiguous
# (two glosses each on 20% or more of its uses, or two most frequent ones)
# and, for those, its glosses listed; for every item, the count of its gloss
# within its form.  Ties go to the gloss met first.
form_glosses <- function(fk, gb, gc, w, G, text, F) {
  F1 <- max(F, 1L)
  pair <- (fk - 1) * G + gb
  pu <- unique(pair)
  pi <- match(pair, pu)
  pc <- sums_by(pi, w, length(pu))
  at <- match(pu, pair)
  pf <- fk[at]
  pg <- gb[at]
  total <- sums_by(fk, w, F1)
  o <- order(pf, -pc, at, method = "radix")
  lead <- !duplicated(pf[o])
  top <- o[lead]
  major <- rep(NA_integer_, F1)
  count <- integer(F1)
  major[pf[top]] <- pg[top]
  count[pf[top]] <- pc[top]
  rest <- o[!lead]
  second <- rest[!duplicated(pf[rest])]
  second_count <- integer(F1)
  second_count[pf[second]] <- pc[second]
  common <- tabulate(pf[pc >= 0.2 * total[pf]], F1)
  ambiguous <- total > 0L & (common >= 2L | (second_count > 0L & second_count == count))
  # the most frequent gloss as most often written
  sel <- which(gb == major[fk])
  wpair <- (fk[sel] - 1) * (length(text) + 1) + gc[sel]
  wu <- unique(wpair)
  wc <- sums_by(match(wpair, wu), w[sel], length(wu))
  wat <- sel[match(wu, wpair)]
  ow <- order(fk[wat], -wc, wat, method = "radix")
  pick <- wat[ow][!duplicated(fk[wat][ow])]
  written <- rep(NA_integer_, F1)
  written[fk[pick]] <- gc[pick]
  # the glosses of the ambiguous forms, the most frequent first, five at most
  listing <- rep(NA_character_, F1)
  amb <- which(ambiguous)
  if (length(amb)) {
    s <- o[pf[o] %in% amb]
    rank <- sequence(tabulate(pf[s], F1)[unique(pf[s])])
    shown <- s[rank <= 5L]
    items <- concat_by(sprintf("`%s` (%d)", text[gc[at[shown]]], pc[shown]), match(pf[shown], amb), length(amb), ", ")
    more <- tabulate(pf[s][rank > 5L], F1)[amb]
    listing[amb] <- sprintf("%d glosses in its %d glossed uses: %s%s", tabulate(pf, F1)[amb], total[amb], items,
                            ifelse(more > 0L, sprintf(" and %d more", more), ""))
  }
  list(major = major, written = written, count = count, total = total, ambiguous = ambiguous, pair_count = pc[pi],
       listing = listing)
}

# The sums of w by group g (1..n), as integers.
sums_by <- function(g, w, n) {
  out <- integer(n)
  if (!length(g)) return(out)
  o <- order(g, method = "radix")
  gs <- g[o]
  cs <- cumsum(as.numeric(w[o]))
  last <- c(gs[-1L] != gs[-length(gs)], TRUE)
  tot <- cs[last]
  out[gs[last]] <- as.integer(tot - c(0, tot[-length(tot)]))
  out
}

# ---- the lexicon ---------------------------------------------------------------

audit_lexicon <- function(lexicon, fn) {
  if (!is.data.frame(lexicon) || !all(c("form", "gloss", "homograph") %in% names(lexicon))) {
    stop_user(fn, "'lexicon' must be a lexicon from read_lift() or read_mdf() (a data frame with the columns form, gloss and homograph)",
              class = "corvane_error_argument")
  }
  if (!is.character(lexicon$form) || !is.character(lexicon$gloss)) {
    stop_user(fn, "the columns form and gloss of 'lexicon' must be character vectors", class = "corvane_error_argument")
  }
  hm <- suppressWarnings(as.integer(lexicon$homograph))
  list(form = as_utf8(lexicon$form), gloss = as_utf8(lexicon$gloss), hm = hm)
}

# A gloss as the lexicon check compares it: in NFC, its joiners left out,
# blanks as dots.
lexicon_gloss <- function(g, joiners) {
  u <- unique(g)
  v <- strip_joiners(gsub("[ \t]+", ".", trimws(nfc(u)), perl = TRUE), joiners)
  v[match(g, u)]
}

# For every unit: whether the lexicon has its form (joiners left out, in
# NFC; with its homograph number where the corpus gives one and the lexicon
# has it), the key of its entries, whether they have glosses and their one
# gloss where they have only one; and the (key, gloss) pairs the lexicon
# has.  Worked out per distinct key.
lexicon_lookup <- function(lex, u, joiners) {
  lf <- strip_joiners(nfc(lex$form), joiners)
  lf[is.na(lf)] <- ""
  lhm <- paste(lf, lex$hm, sep = "\r")
  # the senses' glosses, several in one split at ';'
  parts <- strsplit(ifelse(is.na(lex$gloss), "", lex$gloss), ";", fixed = TRUE)
  row <- rep(seq_along(parts), lengths(parts))
  raw <- trimws(unlist(parts, use.names = FALSE))
  g <- lexicon_gloss(raw, joiners)
  keep <- !is.na(g) & nzchar(g)
  row <- row[keep]
  g <- g[keep]
  long_key <- c(lf[row], lhm[row])
  all_pairs <- paste(long_key, c(g, g), sep = "\n")
  once <- !duplicated(all_pairs)
  pairs <- all_pairs[once]
  pk <- long_key[once]
  pg <- c(g, g)[once]
  shown <- paste(long_key, c(raw[keep], raw[keep]), sep = "\n")
  once <- !duplicated(shown)
  shown_key <- long_key[once]
  shown_gloss <- c(raw[keep], raw[keep])[once]
  fu <- unique(u$form)
  uf <- strip_joiners(nfc(fu), joiners)[match(u$form, fu)]
  key <- uf
  if (!is.null(u$hn)) {
    with_hm <- paste(uf, u$hn, sep = "\r")
    key <- ifelse(!is.na(u$hn) & with_hm %in% lhm, with_hm, uf)
  }
  ku <- unique(key)
  # the distinct glosses of each key
  n <- tabulate(match(pk, ku), length(ku))
  single <- rep(NA_character_, length(ku))
  one <- match(pk, ku)
  hit <- !is.na(one) & n[pmax(one, 1L)] == 1L
  single[one[hit]] <- pg[hit]
  at <- match(key, ku)
  list(found = (ku %in% c(lf, lhm))[at], entries = key, glossed = n[at] > 0L, single = single[at], pairs = pairs,
       shown_key = shown_key, shown_gloss = shown_gloss)
}

# The glosses the lexicon has for entry keys `key`, as it writes them,
# listed ("`a`, `b`").
lexicon_listing <- function(look, key) {
  pk <- look$shown_key
  pg <- look$shown_gloss
  ku <- unique(key)
  sel <- pk %in% ku
  by <- split(pg[sel], factor(pk[sel], levels = ku))
  txt <- vapply(by, function(v) {
    shown <- paste0("`", utils::head(v, 5L), "`", collapse = ", ")
    if (length(v) > 5L) paste(shown, "and", length(v) - 5L, "more") else shown
  }, "")
  unname(txt[match(key, ku)])
}

# Whether the lexicon has gloss `g` for the entries of each unit, worked
# out once for each distinct pair.
lexicon_accepts <- function(look, entries, g, joiners) {
  ue <- unique(entries)
  ug <- unique(g)
  ek <- match(entries, ue)
  gk <- match(g, ug)
  pair <- (ek - 1) * (length(ug) + 1) + gk
  up <- unique(pair)
  at <- match(up, pair)
  ok <- !is.na(ug[gk[at]]) & paste(ue[ek[at]], lexicon_gloss(ug, joiners)[gk[at]], sep = "\n") %in% look$pairs
  ok[match(pair, up)]
}

# ---- abbreviations -------------------------------------------------------------

# The standard abbreviations of the Leipzig Glossing Rules, with their
# meanings (inst/extdata/leipzig-abbreviations.csv), read once.
leipzig_cache <- new.env(parent = emptyenv())

leipzig_abbreviations <- function() {
  if (is.null(leipzig_cache$list)) {
    path <- system.file("extdata", "leipzig-abbreviations.csv", package = "corvane")
    t <- utils::read.csv(path, colClasses = "character", encoding = "UTF-8", stringsAsFactors = FALSE)
    leipzig_cache$list <- stats::setNames(as_utf8(t$meaning), as_utf8(t$abbreviation))
  }
  leipzig_cache$list
}

# Declared abbreviations as meanings named by the abbreviations in capitals.
declared_abbreviations <- function(x, fn, what) {
  if (is.null(x)) return(stats::setNames(character(), character()))
  if (is.data.frame(x)) {
    if (!all(c("abbreviation", "meaning") %in% names(x))) {
      stop_user(fn, sprintf("a data frame '%s' needs the columns 'abbreviation' and 'meaning'", what), class = "corvane_error_argument")
    }
    x <- stats::setNames(as.character(x$meaning), as.character(x$abbreviation))
  }
  if (!is.character(x) || (length(x) && is.null(names(x)))) {
    stop_user(fn, sprintf("'%s' must be meanings named by their abbreviations, as in c(CNTR = \"contrastive\"), or a data frame with the columns 'abbreviation' and 'meaning'",
                          what), class = "corvane_error_argument")
  }
  nm <- toupper(as_utf8(names(x)))
  bad <- is.na(nm) | !grepl("^[\\p{L}\\p{M}\\p{N}]+-?$", nm, perl = TRUE)
  if (any(bad)) {
    stop_user(fn, sprintf("'%s' names '%s', which is not an abbreviation (letters and digits)", what, names(x)[bad][1]),
              class = "corvane_error_argument")
  }
  if (anyDuplicated(nm)) {
    stop_user(fn, sprintf("'%s' declares '%s' twice", what, nm[anyDuplicated(nm)]), class = "corvane_error_argument")
  }
  v <- as_utf8(unname(x))
  v[is.na(v)] <- ""
  stats::setNames(v, nm)
}

# The abbreviations of glosses `g`, one row per use: `gloss` (its index in
# g), `abbreviation` (in capitals), `digits` (a number: counted only where
# known), `standard` (a Leipzig abbreviation, or N- before one), `declared`,
# `known` (either), `meaning` (the declared one first).  An abbreviation is
# a run of letters, marks and digits with a capital and no small letter, or
# one marked by an underscore before it; such a run is cut where digits
# meet letters (3SG: 3 and SG).
gloss_abbreviations <- function(g, declared) {
  std <- leipzig_abbreviations()
  std <- std[names(std) != "N-"]
  cand <- which(!is.na(g) & grepl("[\\p{Lu}\\p{N}_]", g, perl = TRUE))
  # the runs of letters, marks and digits, each with the underscore before it
  pieces <- strsplit(gsub("_", " _", g[cand], fixed = TRUE), "[^\\p{L}\\p{M}\\p{N}_]+|_(?![\\p{L}\\p{M}\\p{N}])", perl = TRUE)
  piece <- unlist(pieces, use.names = FALSE)
  gi <- rep(cand, lengths(pieces))
  if (is.null(piece)) piece <- character()
  marked <- startsWith(piece, "_")
  body <- piece
  body[marked] <- substring(piece[marked], 2L)
  keep <- nzchar(body) & !grepl("_", body, fixed = TRUE) &
    (marked | (grepl("\\p{Lu}", body, perl = TRUE) & !grepl("\\p{Ll}", body, perl = TRUE)) | grepl("^\\p{N}+$", body, perl = TRUE))
  body <- toupper(body[keep])
  gi <- gi[keep]
  # cut where digits meet letters
  mixed <- grepl("\\p{N}", body, perl = TRUE) & grepl("[^\\p{N}]", body, perl = TRUE)
  cut <- as.list(body)
  if (any(mixed)) {
    cut[mixed] <- strsplit(gsub("(?<=\\p{N})(?=[^\\p{N}])|(?<=[^\\p{N}])(?=\\p{N})", " ", body[mixed], perl = TRUE), " ", fixed = TRUE)
  }
  part <- unlist(cut, use.names = FALSE)
  if (is.null(part)) part <- character()
  gi <- rep(gi, lengths(cut))
  digits <- grepl("^\\p{N}+$", part, perl = TRUE)
  is_std <- part %in% names(std)
  is_dec <- part %in% names(declared)
  rest <- substring(part, 2L)
  non <- !is_std & !is_dec & !digits & startsWith(part, "N") & nchar(part) > 1L & rest %in% c(names(std), names(declared))
  meaning <- ifelse(is_dec, declared[part], ifelse(is_std, std[part], NA_character_))
  meaning[non] <- paste0("non-", ifelse(rest[non] %in% names(declared), declared[rest[non]], std[rest[non]]))
  data.frame(gloss = gi, abbreviation = part, digits = digits, standard = is_std | non, declared = is_dec,
             known = is_std | is_dec | non, meaning = unname(meaning), stringsAsFactors = FALSE)
}

#' The abbreviations of a corpus's glosses
#'
#' Lists the grammatical abbreviations that the glosses of a corpus use
#' (found as [check_glosses()] finds them: runs of capitals such as `PST`,
#' `3SG` read as `3` and `SG`, or runs marked by an underscore such as
#' `_pst`, read in capitals), with their meanings, how often each is used
#' and whether it is one of the standard abbreviations of the Leipzig
#' Glossing Rules, whose list (with the meanings given there) comes with the
#' package: `read.csv(system.file("extdata", "leipzig-abbreviations.csv",
#' package = "corvane"))`. `N` before a known abbreviation is the Leipzig
#' "non-" (`NPST`, non-past). Digits are listed only where they are known
#' (`1`, `2`, `3`, or declared).
#'
#' @param x A corpus.
#' @param declared The corpus's own abbreviations, as for `abbreviations` in
#'   [check_glosses()]: a named character vector of meanings or a data frame
#'   with the columns `abbreviation` and `meaning`. A declared meaning comes
#'   before the Leipzig one.
#' @param format `"data.frame"` (the default), or `"latex"` or `"markdown"`
#'   for the list of abbreviations a paper prints: a LaTeX `tabular` of two
#'   columns (the abbreviation in small capitals as [gloss_example()] sets
#'   it, its meaning; special characters escaped) or a Markdown table (its
#'   special characters escaped), as one string. An abbreviation without a
#'   meaning is listed with an empty meaning.
#' @param tiers The glosses tier, as for [check_glosses()]:
#'   `c(glosses = "ge")`; by default the format's glosses role, else `ge`.
#' @return For `"data.frame"`, one row per abbreviation (digits first, then in
#'   alphabetical order): `abbreviation`, `meaning` (`NA` where neither the
#'   declared ones nor the Leipzig list have one), `count` (its uses in the
#'   glosses), `standard` (in the Leipzig list), `declared`. Otherwise a
#'   single string.
#' @seealso [check_glosses()]
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' x <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' abbreviations(x)
#' cat(abbreviations(x, format = "latex"))
#' cat(abbreviations(x, declared = c(FOC = "focus marker"), format = "markdown"))
#' @export
abbreviations <- function(x, declared = NULL, format = c("data.frame", "latex", "markdown"), tiers = NULL) {
  fn <- "abbreviations()"
  check_corpus(x, fn, "x")
  format <- check_choice(format, c("data.frame", "latex", "markdown"), "format", fn)
  dec <- declared_abbreviations(declared, fn, "declared")
  roles <- audit_tiers(x, tiers, fn, need = "glosses")
  v <- corpus_tiers(x)[[match(roles$glosses, as_utf8(names(corpus_tiers(x))))]]
  gu <- unique(v)
  uses <- tabulate(match(v, gu), length(gu))
  parts <- gloss_abbreviations(gu, dec)
  parts <- parts[parts$known | !parts$digits, , drop = FALSE]
  count <- tapply(uses[parts$gloss], parts$abbreviation, sum)
  first <- parts[!duplicated(parts$abbreviation), , drop = FALSE]
  digit <- first$digits
  o <- order(!digit, ifelse(digit, nchar(first$abbreviation), 0L), first$abbreviation, method = "radix")
  first <- first[o, , drop = FALSE]
  out <- data.frame(abbreviation = first$abbreviation, meaning = first$meaning,
                    count = as.integer(count[first$abbreviation]), standard = first$standard, declared = first$declared,
                    stringsAsFactors = FALSE)
  rownames(out) <- NULL
  if (format == "data.frame") return(out)
  meaning <- ifelse(is.na(out$meaning), "", out$meaning)
  if (format == "latex") {
    lines <- sprintf("%s & %s\\\\", latex_gloss(out$abbreviation), latex_escape(meaning))
    return(paste0(c("\\begin{tabular}{@{}ll@{}}", lines, "\\end{tabular}"), "\n", collapse = ""))
  }
  lines <- sprintf("| %s | %s |", md_escape(out$abbreviation), md_escape(meaning))
  paste0(c("| Abbreviation | Meaning |", "|---|---|", lines), "\n", collapse = "")
}

# ---- gloss_table -------------------------------------------------------------

#' Count forms by gloss
#'
#' The morphological summary Toolbox users know: how often each form is
#' glossed each way (or any other tiers of one level counted together),
#' optionally for each text or speaker.
#'
#' @param x A corpus.
#' @param by Tiers of one interlinear level whose entries are counted
#'   together; by default the morphemes and their glosses, `c("mb", "ge")`.
#' @param per `NULL`, or what to count for separately: `"text"`,
#'   `"speaker"` (and the other record columns of readers of timed formats:
#'   `"participant"`, `"tier"` ...), `"file"`, `"id"`, `"record"`, or a tier
#'   with one text per record.
#' @return A data frame with a column for `per` (when given), one for each
#'   tier of `by` (named by the tier) and `count`: one row per combination
#'   that occurs (`NA` entries counted as such), ordered by `per` (in the
#'   order of first appearance), the first tier of `by` (in the order of the
#'   entries' bytes), the count (the most frequent first) and the other
#'   tiers.
#' @seealso [check_glosses()]
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' x <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' gloss_table(x)
#' gloss_table(x, by = c("mb", "ps"), per = "text")
#' @export
gloss_table <- function(x, by = c("mb", "ge"), per = NULL) {
  fn <- "gloss_table()"
  check_corpus(x, fn, "x")
  if (!is.character(by) || !length(by) || anyNA(by) || anyDuplicated(by)) {
    stop_user(fn, "'by' must be tier markers, each once", class = "corvane_error_argument")
  }
  by <- as_utf8(sub("^\\\\", "", by))
  markers <- as_utf8(names(corpus_tiers(x)))
  lv <- tier_levels(x, fn)
  L <- length(corpus_tok(x))
  t <- match(by, markers)
  if (anyNA(t)) {
    stop_user(fn, sprintf("'by' names '%s', which is not a tier of the corpus (its tiers: %s)", by[is.na(t)][1],
                          paste(markers, collapse = ", ")), class = "corvane_error_tier")
  }
  if (any(t == 1L | lv[t] < 2L | lv[t] > L) || length(unique(lv[t])) != 1L) {
    stop_user(fn, "'by' must name interlinear tiers of one level (such as c(\"mb\", \"ge\"))", class = "corvane_error_tier")
  }
  tab <- unit_table(x, lv[t[1]], fn)
  cols <- lapply(by, function(m) if (m %in% c("record", "id", "text", "file", "line", "unit")) tab[[paste0(m, "_tier")]] else tab[[m]])
  names(cols) <- by
  if (!is.null(per)) {
    per <- check_string(per, "per", fn)
    pv <- per_record_values(x, per, fn)[tab$record]
    cols <- c(stats::setNames(list(pv), per), cols)
  }
  # one code per combination
  codes <- lapply(cols, function(v) match(v, unique(v)))
  key <- rep(1L, nrow(tab))
  for (k in seq_along(codes)) {
    pair <- (key - 1) * (max(c(0L, codes[[k]])) + 1) + codes[[k]]
    key <- match(pair, unique(pair))
  }
  ku <- unique(key)
  at <- match(ku, key)
  count <- tabulate(match(key, ku), length(ku))
  out <- lapply(cols, `[`, at)
  first_by <- out[[by[1]]]
  ord <- list()
  if (!is.null(per)) ord <- c(ord, list(codes[[1]][at]))
  ord <- c(ord, list(is.na(first_by), first_by, -count), unname(out[by[-1]]))
  o <- do.call(order, c(ord, list(method = "radix")))
  res <- lapply(out, `[`, o)
  res$count <- count[o]
  as_table(res, length(o))
}

# One value per record: the text, a record column of the reader, the file,
# the id, the record's number, or a per-record tier.
per_record_values <- function(x, per, fn) {
  info <- record_info(x)
  R <- n_records(x)
  rt <- corpus_records(x)
  if (per %in% c("text", "file", "id")) return(info[[per]])
  if (per == "record") return(seq_len(R))
  extra <- record_extra(rt)
  if (per %in% extra) return(unname(rt[[per]]))
  markers <- as_utf8(names(corpus_tiers(x)))
  t <- match(as_utf8(sub("^\\\\", "", per)), markers)
  if (!is.na(t) && t > 1L && tier_levels(x, fn)[t] < 2L) return(corpus_tiers(x)[[t]])
  if (per %in% c("speaker", "participant", "start", "end", "tier")) {
    stop_user(fn, sprintf("the corpus has no %s for its records (only readers of timed formats give them)", per),
              class = "corvane_error_argument")
  }
  stop_user(fn, sprintf("'per' must be \"text\", \"file\", \"id\", \"record\", a record column of the corpus%s or a tier with one text per record, not '%s'",
                        if (length(extra)) sprintf(" (%s)", paste(extra, collapse = ", ")) else "", per),
            class = "corvane_error_argument")
}
