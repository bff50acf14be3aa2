# FLEx interlinear exports (.flextext, and the older layout where a phrase
# is a <word> holding <words>) read into the same language.corpus that
# read_toolbox() makes.  The native reader (src/formats/flextext.cpp) streams the
# file into flat columns; the tiers, the token table and the per-record
# values are laid out here with vector operations.
# Covered by tests/testthat/test-flextext.R.

#' Read FLEx interlinear texts
#'
#' Reads interlinear texts exported from FLEx (FieldWorks Language Explorer)
#' as FlexText XML, or in the older interlinear XML layout, into a corpus:
#' the same `language.corpus` that [read_toolbox()] makes, so that tables,
#' [query_corpus()], [concordance()], [gloss_example()], [write_cldf()],
#' [view_corpus()] and [write_toolbox()] (a conversion to Toolbox) work on
#' it unchanged.
#'
#' Every phrase is a record, in document order; its id is the phrase number
#' FLEx shows (the `segnum` item), its text the first title of its
#' interlinear text. The tiers take Toolbox's names where one exists:
#'
#' | level | tier | from |
#' |---|---|---|
#' | record | `ref` | the phrase's `segnum` |
#' | record | `ft`, `lt`, `nt` | the phrase's `gls` (free translation), `lit`, `note` |
#' | word | `tx` | the word's `txt`, or its `punct` for punctuation |
#' | word | `wg`, `pos` | the word's `gls` and `pos` |
#' | morpheme | `mb` | the morph's `txt` as FLEx writes it, joiners included (`-we`) |
#' | morpheme | `ge`, `ps`, `cf`, `hn` | the morph's `gls`, `msa`, `cf`, `hn` |
#' | morpheme | `mtype` | the morph's `type` attribute (`stem`, `suffix`) |
#'
#' Items of other types keep their type as tier name (`comment`). The first
#' analysis language (the first language of a `gls` item in the file, or
#' `languages[1]`) gives the tiers above; every other language gets tiers of
#' its own with the language as suffix (`ge_es`, `ft_es`; characters other
#' than letters, digits and `_` become `_`), and so do vernacular items in
#' a second writing system and glosses tagged with the vernacular language.
#' `attr(x, "tier.languages")` tells the language of every tier.
#'
#' Nothing is shifted: a word without morphemes has no morpheme tokens, a
#' morph without a gloss has `NA` as its gloss. Punctuation stays a word
#' token, marked `TRUE` in the column `punct` of the word table
#' (`as.data.frame(x, level = "tx")`). A phrase's
#' `begin-time-offset`, `end-time-offset` and `speaker` become the record
#' columns `start` and `end` (in seconds) and `speaker` of [parse_log()] and
#' of the record table.
#'
#' Every record's status is `"ok"`, with the alignment `"flex"`: a FLEx
#' analysis is aligned by construction. [explain_failure()] and the
#' Toolbox file's bytes do not apply; [write_toolbox()] lays every record
#' out anew.
#'
#' The file is read by a streaming XML parser with entity substitution, DTD
#' loading and network access off; a document type declaration, nesting
#' deeper than 100 elements or an error of the XML is a classed error
#' (`corvane_error_xml`) naming the file, line and column.
#'
#' @param path One or more FLEx export files (`.flextext` or `.xml`); several
#'   files give one corpus, their records one after the other.
#' @param languages `NULL`, or analysis languages (`"en"`, `"es"`) in the
#'   order wanted: the first gets the tiers without suffix. A language the
#'   file lacks is an error that lists the file's languages.
#' @return A `language.corpus`; see [read_toolbox()] for its parts. The
#'   format descriptor has the tiers found, with `r`, `w` and `m` naming the
#'   levels.
#' @seealso [read_lift()] for the lexicon beside the texts, and
#'   `as.data.frame(x, level = "mb", lexicon = )` to join them.
#' @examples
#' path <- system.file("extdata", "demo-flex.flextext", package = "corvane")
#' x <- read_flextext(path)
#' x
#' parse_log(x)[, c("id", "text", "status", "alignment", "start", "speaker")]
#' head(as.data.frame(x, level = "mb"))
#' hits <- query_corpus(x, '@tx{$tx == "kelomi"}')
#' gloss_example(hits, format = "text")
#' # the Spanish glosses on tiers of their own
#' x$tiers$ge_es
#' # as a Toolbox file
#' out <- tempfile(fileext = ".txt")
#' write_toolbox(x, out)
#' cat(readLines(out, n = 8), sep = "\n")
#' @export
read_flextext <- function(path, languages = NULL) {
  fn <- "read_flextext()"
  path <- check_input_files(path, fn, "FLEx export")
  if (!is.null(languages) && (!is.character(languages) || !length(languages) || anyNA(languages) ||
                              !all(nzchar(languages)) || anyDuplicated(languages))) {
    stop_user(fn, "'languages' must be NULL or language codes (\"en\", \"es\"), each once", class = "corvane_error_argument")
  }
  parts <- vector("list", length(path))
  notes <- list()
  for (i in seq_along(path)) {
    one <- flex_corpus(path[i], languages, fn)
    parts[[i]] <- one$corpus
    notes <- c(notes, list(one$notes))
  }
  flex_warnings(notes, fn)
  combine_corpora(parts, fn, sprintf("the corpus of '%s'", path))
}

# The item types of FLEx and the tiers they become, per level (1 phrase,
# 2 word, 3 morph).  Analysis items are written in an analysis language,
# vernacular ones in the language of the text; the others (numbers) in
# either.
flex_tiers <- list(
  `1` = c(segnum = "ref", gls = "ft", lit = "lt", note = "nt"),
  `2` = c(txt = "tx", punct = "tx", gls = "wg", pos = "pos"),
  `3` = c(txt = "mb", gls = "ge", msa = "ps", cf = "cf", hn = "hn")
)
flex_analysis_types <- c("gls", "msa", "pos", "lit", "note", "comment", "glsAppend", "variantTypes")
flex_vernacular_types <- c("txt", "punct", "cf")

# Tier order within a level: the known tiers first, in Toolbox's order.
flex_order <- c("ref", "tx", "wg", "pos", "mb", "ge", "ps", "cf", "hn", "mtype", "ft", "lt", "nt")

# One file as a corpus, and what the warnings of the call report about it.
flex_corpus <- function(path, languages, fn) {
  r <- xml_call(fn, path, function(p) .Call(C__read_flextext, p))
  P <- length(r$phrase_text)
  W <- length(r$word_phrase)
  M <- length(r$morph_word)
  level <- r$item_level
  owner <- r$item_owner
  value <- r$item_value
  # the items' kinds: level, type and language, each kind once (a file has
  # a few dozen), in order of first appearance; what follows works on kinds
  nt <- length(r$types) + 1L
  nl <- length(r$langs) + 1L
  code <- (level * nt + r$item_type) * nl + r$item_lang
  kinds <- unique(code)
  kind <- match(code, kinds)
  k_level <- kinds %/% (nt * nl)
  k_type <- r$types[(kinds %/% nl) %% nt]
  k_lang <- r$langs[kinds %% nl]

  # languages: the analysis ones in the order wanted, the vernacular one
  found <- unique(c(r$lang_decl, r$langs[nzchar(r$langs)]))
  analysis <- unique(k_lang[k_type == "gls" & k_level >= 1L])
  if (!length(analysis)) analysis <- unique(k_lang[k_type %in% flex_analysis_types & k_level >= 1L])
  if (!is.null(languages)) {
    lacking <- setdiff(languages, found)
    if (length(lacking)) {
      stop_user(fn, sprintf("'%s' has no language %s; its languages are %s", path, quote_list(lacking),
                            if (length(found)) quote_list(found) else "none"),
                class = "corvane_error_language")
    }
    analysis <- unique(c(languages, analysis))
  }
  base_analysis <- if (length(analysis)) analysis[1] else NA_character_
  vern <- k_lang[k_type == "txt" & k_level >= 2L]
  base_vern <- if (length(vern)) vern[1] else NA_character_
  rank <- unique(c(analysis, vern, found, k_lang))

  # the tier each kind of item belongs on
  ki <- which(k_level >= 1L)
  k_tier <- rep(NA_character_, length(kinds))
  for (l in 1:3) {
    at <- ki[k_level[ki] == l]
    k_tier[at] <- flex_tiers[[l]][k_type[at]]
  }
  other <- ki[is.na(k_tier[ki])]
  own <- query_identifier(k_type[other])
  # an unknown type whose name a known tier or another level uses gets its
  # level's letter
  reserved <- c("mtype", unname(unlist(flex_tiers)))
  clash <- own %in% reserved
  for (l in 1:3) {
    here <- k_level[other] == l
    clash[here] <- clash[here] | own[here] %in% own[!here]
  }
  own[clash] <- paste0(c("p_", "w_", "m_")[k_level[other][clash]], own[clash])
  k_tier[other] <- own
  suffix <- ifelse(k_type %in% flex_analysis_types, !k_lang %in% base_analysis,
                   ifelse(k_type %in% flex_vernacular_types, !k_lang %in% base_vern,
                          nzchar(k_lang) & !k_lang %in% c(base_analysis, base_vern)))
  suffix[k_type %in% "segnum"] <- FALSE
  named <- ki[suffix[ki]]
  k_tier[named] <- paste0(k_tier[named], "_", query_identifier(k_lang[named]))

  # one value per tier and unit: the first of several
  size <- c(P, W, M)
  k_key <- paste0(k_level, "\r", k_tier)
  keys <- unique(k_key[ki])
  items <- which(level >= 1L)
  groups <- split(items, factor(match(k_key[kind[items]], keys), levels = seq_along(keys)))
  tier_lang <- character(length(keys))
  cols <- vector("list", length(keys))
  dup <- 0L
  for (g in seq_along(keys)) {
    at <- groups[[g]]
    k1 <- kind[at[1]]
    l <- k_level[k1]
    v <- rep(NA_character_, size[l])
    first <- !duplicated(owner[at])
    if (l == 1L && !all(first)) {
      # a phrase's free texts of one kind are joined, as Toolbox joins the
      # lines of a free tier
      joined <- vapply(split(value[at], owner[at]), paste, "", collapse = " ")
      v[as.integer(names(joined))] <- joined
    } else {
      dup <- dup + sum(!first)
      v[owner[at][first]] <- value[at][first]
    }
    cols[[g]] <- v
    tier_lang[g] <- if (suffix[k1] || !k_type[k1] %in% c("segnum", "hn")) k_lang[k1] else ""
  }
  tier_names <- sub("^[0-9]\r", "", keys)
  tier_level <- as.integer(substr(keys, 1L, 1L))
  names(cols) <- tier_names

  # the record id: the phrase number, else its place in its text
  ids <- cols[["ref"]]
  by_text <- stats::ave(seq_len(P), r$phrase_text, FUN = seq_along)
  if (is.null(ids)) ids <- rep(NA_character_, P)
  no_id <- is.na(ids)
  ids[no_id] <- as.character(by_text[no_id])
  # punctuation: the word's form came from its punct item
  word_tx <- items[k_level[kind[items]] == 2L & k_tier[kind[items]] %in% "tx"]
  first_tx <- word_tx[!duplicated(owner[word_tx])]
  punct <- logical(W)
  punct[owner[first_tx]] <- k_type[kind[first_tx]] == "punct"
  # the morph's type attribute
  mtype <- r$morph_type
  extra <- list()
  if (M && any(!is.na(mtype))) extra$mtype <- mtype

  # the tiers in order: record marker, words, morphemes, per-record tiers
  all_names <- c(setdiff(tier_names, "ref"), names(extra))
  all_level <- c(tier_level[tier_names != "ref"], rep(3L, length(extra)))
  all_cols <- c(cols[tier_names != "ref"], extra)
  all_lang <- c(tier_lang[tier_names != "ref"], rep("", length(extra)))
  for (must in list(c("tx", 2L), c("mb", 3L), c("ge", 3L), c("ft", 1L))) {
    if (!must[1] %in% all_names) {
      all_names <- c(all_names, must[1])
      all_level <- c(all_level, as.integer(must[2]))
      all_cols <- c(all_cols, list(rep(NA_character_, size[as.integer(must[2])])))
      all_lang <- c(all_lang, "")
    }
  }
  stem <- sub("_[^_]*$", "", all_names)
  base <- match(all_names, flex_order)
  base_of_suffixed <- match(stem, flex_order)
  lang_rank <- match(all_lang, rank, nomatch = 0L)
  group <- c(`2` = 1L, `3` = 2L, `1` = 3L)[as.character(all_level)]
  o <- order(group, ifelse(is.na(base), ifelse(is.na(base_of_suffixed), 100L, base_of_suffixed), base),
             is.na(base), lang_rank, all_names)
  markers <- c("ref", all_names[o])
  if (length(markers) > max_tiers) {
    stop_user(fn, sprintf("'%s' has items in %d languages, which would make %d tiers (one per item type and language): more than the %d tiers one corpus can hold",
                          path, length(unique(k_lang[nzchar(k_lang)])), length(markers), max_tiers), class = "corvane_error_file")
  }
  levels <- c(0L, all_level[o])
  tiers <- c(list(ref = ids), all_cols[o])
  names(tiers) <- markers
  langs <- c("", all_lang[o])
  names(langs) <- markers

  # the token table: per word its morphemes, or one row with no morpheme
  nm <- tabulate(r$morph_word, W)
  rows <- pmax(nm, 1L)
  mb <- rep(NA_integer_, sum(rows))
  mb[rep(nm > 0L, rows)] <- seq_len(M)
  tok <- list(record = rep(r$word_phrase, rows), tx = rep(seq_len(W), rows), mb = mb)

  # texts open with \\id lines when written as a Toolbox file
  roles <- c(words = "tx", morphemes = "mb", glosses = "ge", translation = "ft", pos = "ps", comment = "nt")
  format <- toolbox_format(markers, levels = levels, text_marker = if ("id" %in% markers) NA else "id",
                           roles = roles[roles %in% markers])
  # the text: its first title, else the file and its number
  title <- which(level == 0L & k_type[kind] == "title")
  title <- title[!duplicated(owner[title])]
  text_names <- sprintf("%s, text %d", basename(path), seq_along(r$text_line))
  text_names[owner[title]] <- value[title]
  # what the file says about each text (titles, abbreviations, sources):
  # a row per text, a column per item type and language
  at <- which(level == 0L)
  texts <- data.frame(text = text_names, stringsAsFactors = FALSE)
  if (length(at)) {
    kt <- k_type[kind[at]]
    kl <- k_lang[kind[at]]
    col <- query_identifier(ifelse(nzchar(kl), paste(kt, kl, sep = "_"), kt))
    for (cn in unique(col)) {
      here <- at[col == cn]
      joined <- vapply(split(value[here], owner[here]), paste, "", collapse = " ")
      v <- rep(NA_character_, length(text_names))
      v[as.integer(names(joined))] <- joined
      texts[[if (cn == "text") "text_item" else cn]] <- v
    }
  }
  times <- function(ms) suppressWarnings(as.numeric(ms)) / 1000
  rt <- new_records(P, file = path, line = r$phrase_line, alignment = "flex", text = text_names[r$phrase_text],
                    start = if (any(!is.na(r$phrase_begin))) times(r$phrase_begin),
                    end = if (any(!is.na(r$phrase_end))) times(r$phrase_end),
                    speaker = if (any(!is.na(r$phrase_speaker))) r$phrase_speaker)
  words <- names(tok)[2]
  out <- new_corpus(tiers, tok, format, rt, unit_columns = stats::setNames(list(as_table(list(punct = punct), length(punct))), words),
                    tier.languages = langs, texts = texts)
  words_per_phrase <- tabulate(r$word_phrase, P)
  empty <- which(words_per_phrase == 0L)
  list(corpus = out,
       notes = list(path = path, stray = r$stray, stray_line = r$stray_line, duplicated = dup,
                    empty = length(empty), empty_line = if (length(empty)) r$phrase_line[empty[1]] else NA_integer_))
}

# One warning of each kind for the whole call.
flex_warnings <- function(notes, fn) {
  count <- function(what) sum(vapply(notes, function(n) as.numeric(n[[what]]), 0))
  first <- function(what, line) {
    n <- notes[[which(vapply(notes, function(n) n[[what]] > 0, NA))[1]]]
    sprintf("'%s' line %d", n$path, n[[line]])
  }
  if (count("empty") > 0) {
    warn_user(fn, sprintf("%d phrase%s without words (first: %s) kept as records without tokens",
                          count("empty"), if (count("empty") == 1) "" else "s", first("empty", "empty_line")),
              class = "corvane_warning_empty_phrase")
  }
  if (count("stray") > 0) {
    warn_user(fn, sprintf("%d element%s where no text, phrase, word or morph holds %s and %s not read (first: %s)",
                          count("stray"), if (count("stray") == 1) " lies" else "s lie", if (count("stray") == 1) "it" else "them",
                          if (count("stray") == 1) "was" else "were", first("stray", "stray_line")),
              class = "corvane_warning_stray_element")
  }
  if (count("duplicated") > 0) {
    warn_user(fn, sprintf("%d item%s an item of the same type and language on the same word or morph; the first of each was kept",
                          count("duplicated"), if (count("duplicated") == 1) " repeats" else "s repeat"),
              class = "corvane_warning_repeated_item")
  }
}
