# FLEx interlinear exports (.flextext, and the older layout where a phrase
# is a <word> holding <words>) read into the same language.corpus that
# read_toolbox() makes, and corpora written as FLEx interlinear texts.  The
# native reader (src/formats/flextext.cpp) streams the file into flat
# columns, with where every item lies in the file's bytes; the tiers, the
# token table and the per-record values are laid out here with vector
# operations.  write_flextext() writes those bytes back with the changed
# values replaced, or a new document, through the XML writer
# (src/formats/xml_writer.cpp).  Covered by tests/testthat/test-flextext.R.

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
#' morph without a gloss has `NA` as its gloss. Punctuation is a word of the
#' word tier whatever writing system its item names, marked `TRUE` in the
#' column `punct` of the word table (`as.data.frame(x, level = "tx")`); the
#' glossed examples leave it unglossed, as FLEx shows it. Punctuation of
#' white space alone (the line break FLEx writes at the end of a paragraph)
#' is no word: it is left out of the word tier, and a message
#' (`corvane_message_whitespace`) counts it. No value holds a line break or
#' a tab: each becomes a blank (counted in the same message); a value with
#' another control character (DEL, U+0080 to U+009F) is an error naming its
#' line. A phrase's `begin-time-offset`, `end-time-offset` and `speaker`
#' become the record columns `start` and `end` (in seconds) and `speaker` of
#' [parse_log()] and of the record table.
#'
#' Every item reaches the corpus. A second item of the same type and
#' language on one phrase, word or morph (two notes; two free translations
#' in one language) is kept on a tier of its own named with `_2` (`nt_2`,
#' `ft_2`; a third with `_3`), named in a warning
#' (`corvane_warning_repeated_item`); items where no text, phrase, word or
#' morph holds them are counted by type in a warning
#' (`corvane_warning_not_read`), and `summary()` gives the counts of items
#' in the files and read (`attr(x, "annotations")`).
#'
#' Every record's status is `"ok"`, with the alignment `"flex"`: a FLEx
#' analysis is aligned by construction; [explain_failure()] does not apply.
#' The corpus keeps the file's bytes and which tier entry each item holds,
#' so that [write_flextext()] writes the file back byte for byte, with only
#' the values changed since written anew; [write_toolbox()] lays every
#' record out anew.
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
#' @param level_names Level aliases for queries, as in [toolbox_format()]
#'   and [read_eaf()]: tier names named by the alias wanted
#'   (`c(word = "tx", morph = "mb")`). By default `r`, `w` and `m` name the
#'   levels.
#' @return A `language.corpus`; see [read_toolbox()] for its parts. The
#'   format descriptor has the tiers found.
#' @seealso [write_flextext()]; [read_lift()] for the lexicon beside the
#'   texts, and `as.data.frame(x, level = "mb", lexicon = )` to join them.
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
read_flextext <- function(path, languages = NULL, level_names = NULL) {
  fn <- "read_flextext()"
  path <- check_input_files(path, fn, "FLEx export")
  if (!is.null(languages) && (!is.character(languages) || !length(languages) || anyNA(languages) ||
                              !all(nzchar(languages)) || anyDuplicated(languages))) {
    stop_user(fn, "'languages' must be NULL or language codes (\"en\", \"es\"), each once", class = "corvane_error_argument")
  }
  xml_read_files(path, fn, function(p) flex_corpus(p, languages, level_names, fn), function(notes) flex_warnings(notes, fn),
                 join = flex_join)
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
flex_corpus <- function(path, languages, level_names, fn) {
  r <- xml_call(fn, path, function(p) .Call(C__read_flextext, p))
  control <- which(r$odd_kind == 2L)
  if (length(control)) {
    stop(errorCondition(sprintf("%s: '%s' line %d: an item holds a control character (DEL or U+0080 to U+009F), which no value may hold; remove it in FLEx or in the file",
                                fn, path, r$odd_line[control[1]]),
                        class = c("corvane_error_xml", "corvane_error_file", "corvane_error"), call = NULL,
                        file = path, line = r$odd_line[control[1]], column = 0L))
  }
  # item types and languages are names: a control character in one (from a
  # character reference) becomes a blank
  for (k in c("types", "langs", "lang_decl")) r[[k]] <- gsub("[[:cntrl:]]", " ", r[[k]])
  P <- length(r$phrase_text)
  W0 <- length(r$word_phrase)
  M <- length(r$morph_word)
  N <- length(r$item_value)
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

  # punctuation of white space alone (the line break FLEx writes at the end
  # of a paragraph) is no word: a word that holds nothing else is left out
  punct_items <- which((k_type == "punct" & k_level == 2L)[kind])
  blank <- punct_items[!grepl("[^ ]", value[punct_items])]
  gone <- integer()
  if (length(blank)) {
    w <- unique(owner[blank])
    at2 <- which(level == 2L)
    busy <- tabulate(owner[setdiff(at2, blank)], W0) > 0L | tabulate(r$morph_word, W0) > 0L
    gone <- w[!busy[w]]
  }
  W <- W0 - length(gone)
  word_phrase <- r$word_phrase
  morph_word <- r$morph_word
  if (length(gone)) {
    # the words after those left out numbered anew
    keep_word <- !seq_len(W0) %in% gone
    word_map <- rep(NA_integer_, W0)
    word_map[keep_word] <- seq_len(W)
    word_phrase <- word_phrase[keep_word]
    morph_word <- word_map[morph_word]
    owner[at2] <- word_map[owner[at2]]
  }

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
  # punctuation is a word of the word tier, whatever its writing system
  suffix[k_type %in% "punct" & k_level == 2L] <- FALSE
  named <- ki[suffix[ki]]
  k_tier[named] <- paste0(k_tier[named], "_", query_identifier(k_lang[named]))

  # one value per tier and unit; a second item of the same tier on a unit
  # (two notes of a phrase) goes to a tier of its own ("nt_2")
  size <- c(P, W, M)
  k_key <- paste0(k_level, "\r", k_tier)
  keys <- unique(k_key[ki])
  # the tier of every item (0 for none: a text's, white space alone), and
  # its unit (`owner`): for writing back
  kg <- match(k_key, keys)
  kg[k_level < 1L] <- 0L
  item_tier <- kg[kind]
  if (length(blank)) item_tier[blank] <- 0L
  items <- which(item_tier > 0L)
  groups <- split(items, structure(item_tier[items], levels = as.character(seq_along(keys)), class = "factor"))
  tier_names <- sub("^[0-9]\r", "", keys)
  tier_level <- as.integer(substr(keys, 1L, 1L))
  tier_lang <- character(length(keys))
  tier_type <- character(length(keys))
  tier_xml <- character(length(keys))
  cols <- vector("list", length(keys))
  extra_cols <- list()
  extra_names <- extra_level <- extra_lang <- extra_type <- extra_xml <- character()
  repeated <- 0L
  for (g in seq_along(keys)) {
    at <- groups[[g]]
    k1 <- kind[at[1]]
    l <- k_level[k1]
    tier_lang[g] <- if (suffix[k1] || !k_type[k1] %in% c("segnum", "hn")) k_lang[k1] else ""
    tier_type[g] <- k_type[k1]
    tier_xml[g] <- k_lang[k1]
    v <- rep(NA_character_, size[l])
    o <- owner[at]
    # a unit's items of one tier come one after the other (document order)
    if (length(o) > 1L && any(o[-1L] == o[-length(o)])) {
      runs <- rle(o)$lengths
      occ <- sequence(runs)
      repeated <- repeated + sum(occ > 1L)
      for (k in sort(unique(occ[occ > 1L]))) {
        here <- at[occ == k]
        ek <- rep(NA_character_, size[l])
        ek[owner[here]] <- value[here]
        nm <- paste0(tier_names[g], "_", k)
        extra_cols[[nm]] <- ek
        extra_names <- c(extra_names, nm)
        extra_level <- c(extra_level, l)
        extra_lang <- c(extra_lang, tier_lang[g])
        extra_type <- c(extra_type, k_type[k1])
        extra_xml <- c(extra_xml, k_lang[k1])
        item_tier[here] <- length(keys) + length(extra_names)
      }
      at <- at[occ == 1L]
    }
    v[owner[at]] <- value[at]
    cols[[g]] <- v
  }
  names(cols) <- tier_names
  cols <- c(cols, extra_cols)
  tier_names <- c(tier_names, extra_names)
  tier_level <- c(tier_level, as.integer(extra_level))
  tier_lang <- c(tier_lang, extra_lang)
  tier_type <- c(tier_type, extra_type)
  tier_xml <- c(tier_xml, extra_xml)

  # the record id: the phrase number, else its place in its text
  ids <- cols[["ref"]]
  by_text <- stats::ave(seq_len(P), r$phrase_text, FUN = seq_along)
  if (is.null(ids)) ids <- rep(NA_character_, P)
  no_id <- is.na(ids)
  ids[no_id] <- as.character(by_text[no_id])
  # punctuation: the word's form came from its punct item
  word_tx <- items[(k_level == 2L & k_tier %in% "tx")[kind[items]]]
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
  nm <- tabulate(morph_word, W)
  rows <- pmax(nm, 1L)
  mb <- rep(NA_integer_, sum(rows))
  mb[rep(nm > 0L, rows)] <- seq_len(M)
  tok <- list(record = rep(word_phrase, rows), tx = rep(seq_len(W), rows), mb = mb)

  # texts open with \\id lines when written as a Toolbox file
  roles <- c(words = "tx", morphemes = "mb", glosses = "ge", translation = "ft", pos = "ps", comment = "nt")
  format <- tryCatch(toolbox_format(markers, levels = levels, text_marker = if ("id" %in% markers) NA else "id",
                                    level_names = level_names, roles = roles[roles %in% markers]),
                     corvane_error_format = function(e) {
                       stop_user(fn, sub("^toolbox_format\\(\\): ", "", conditionMessage(e)), class = "corvane_error_format")
                     })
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
  read <- length(items) + length(at)
  out <- new_corpus(tiers, tok, format, rt, unit_columns = stats::setNames(list(as_table(list(punct = punct), length(punct))), words),
                    tier.languages = langs, texts = texts,
                    annotations = c(file = N + length(r$lost_type), read = read))
  # what writing back needs: the bytes, where every item placed lies and
  # which tier entry it holds, where every unit's tags lie
  # (where each lies in the bytes is found again when they are written)
  attr(out, "flex.source") <- list(
    files = path, bytes = list(r$bytes), layout = r$layout, vernacular = base_vern, analysis = base_analysis,
    tiers = tiers, tok = tok,
    tier_names = tier_names, tier_type = tier_type, tier_xml_lang = tier_xml, tier_level = tier_level,
    items = list(tier = item_tier, pos = owner, level = level), item_count = N,
    gone = gone, unit_count = c(P, W, M))
  words_per_phrase <- tabulate(word_phrase, P)
  empty <- which(words_per_phrase == 0L)
  blanked <- r$odd_item[r$odd_kind == 1L]
  lost_type <- ifelse(is.na(r$lost_type), "(no type)", r$lost_type)
  list(corpus = out,
       notes = list(path = path, stray = r$stray, stray_line = r$stray_line, repeated = repeated,
                    repeated_tiers = extra_names, lost_type = lost_type, lost_line = r$lost_line, lost_why = r$lost_why,
                    blank = length(blank), blank_line = if (length(blank)) r$phrase_line[r$word_phrase[r$item_owner[blank[1]]]] else NA_integer_,
                    blanked = length(setdiff(blanked, blank)),
                    empty = length(empty), empty_line = if (length(empty)) r$phrase_line[empty[1]] else NA_integer_))
}

# The corpora of several files joined: the texts' table, and what writing
# back needs, for all of them (where every file's is known).
flex_join <- function(x, parts) {
  if (length(parts) == 1L) return(x)
  texts <- lapply(parts, attr, "texts")
  attr(x, "texts") <- bind_frames(texts, vapply(texts, nrow, 0L))
  attr(x, "flex.source") <- flex_join_sources(x, lapply(parts, attr, "flex.source"))
  x
}

flex_join_sources <- function(x, src) {
  # the tiers' names, types and languages: the first file's where several
  # have a tier
  tn <- unlist(lapply(src, `[[`, "tier_names"))
  first <- !duplicated(tn)
  names_all <- tn[first]
  counts <- vapply(src, `[[`, integer(3), "unit_count")
  shift <- matrix(apply(cbind(0L, counts[, -ncol(counts), drop = FALSE]), 1L, cumsum), ncol = 3L)
  items <- Map(function(s, f) {
    it <- s$items
    # tiers numbered in the joined list, units shifted by the files before
    map <- c(0L, match(s$tier_names, names_all))
    it$tier <- map[it$tier + 1L]
    it$pos <- it$pos + shift[f, pmax(it$level, 1L)]
    it
  }, src, seq_along(src))
  list(files = unlist(lapply(src, `[[`, "files")), bytes = unlist(lapply(src, `[[`, "bytes"), recursive = FALSE),
       layout = vapply(src, `[[`, "", "layout"), vernacular = src[[1]]$vernacular, analysis = src[[1]]$analysis,
       tiers = corpus_tiers(x), tok = corpus_tok(x),
       tier_names = names_all, tier_type = unlist(lapply(src, `[[`, "tier_type"))[first],
       tier_xml_lang = unlist(lapply(src, `[[`, "tier_xml_lang"))[first], tier_level = unlist(lapply(src, `[[`, "tier_level"))[first],
       items = lapply(stats::setNames(nm = names(items[[1]])), function(k) unlist(lapply(items, `[[`, k), use.names = FALSE)),
       item_count = vapply(src, `[[`, 0L, "item_count"), gone = lapply(src, `[[`, "gone"), unit_count = t(counts))
}

# One warning of each kind for the whole call, and one message.
flex_warnings <- function(notes, fn) {
  total <- function(what) sum(vapply(notes, function(n) as.numeric(if (length(n[[what]])) sum(n[[what]]) else 0), 0))
  first <- function(what, line) {
    n <- notes[[which(vapply(notes, function(n) length(n[[what]]) > 0L && sum(n[[what]]) > 0, NA))[1]]]
    sprintf("'%s' line %d", n$path, n[[line]][1])
  }
  if (total("empty") > 0) {
    k <- total("empty")
    warn_user(fn, sprintf("%d phrase%s without words (first: %s) kept as records without tokens",
                          k, if (k == 1) "" else "s", first("empty", "empty_line")),
              class = "corvane_warning_empty_phrase")
  }
  # items that reach no tier: by type, with the lines of the first few
  lost <- sum(vapply(notes, function(n) length(n$lost_type), 0L))
  stray <- total("stray")
  if (lost > 0 || stray > 0) {
    types <- unlist(lapply(notes, `[[`, "lost_type"))
    why <- unlist(lapply(notes, `[[`, "lost_why"))
    where <- unlist(lapply(notes, function(n) sprintf("'%s' line %d", rep(n$path, length(n$lost_line)), n$lost_line)))
    by_type <- table(factor(types, unique(types)))
    text <- if (lost) sprintf("%d item%s not read (%s; first: %s)", lost, if (lost == 1) " was" else "s were",
                              paste(sprintf("'%s' %d", names(by_type), as.integer(by_type)), collapse = ", "),
                              paste(utils::head(where, 3L), collapse = ", ")) else ""
    reasons <- c(if (any(why == 1L)) "where no text, phrase, word or morph holds them",
                 if (any(why == 2L)) "inside another item, whose text holds theirs")
    if (lost) text <- sprintf("%s: they lie %s", text, paste(reasons, collapse = ", or "))
    if (stray > 0) {
      text <- paste0(text, if (lost) "; " else "",
                     sprintf("%d element%s where no text, phrase or word holds %s (first: %s)", stray,
                             if (stray == 1) " lies" else "s lie", if (stray == 1) "it" else "them", first("stray", "stray_line")))
    }
    warn_user(fn, text, class = "corvane_warning_not_read")
  }
  if (total("repeated") > 0) {
    k <- total("repeated")
    made <- unique(unlist(lapply(notes, `[[`, "repeated_tiers")))
    warn_user(fn, sprintf("%d item%s an item of the same type and language on the same phrase, word or morph; kept on the tier%s %s",
                          k, if (k == 1) " repeats" else "s repeat", if (length(made) == 1L) "" else "s", quote_list(made)),
              class = "corvane_warning_repeated_item")
  }
  blank <- total("blank")
  blanked <- total("blanked")
  if (blank > 0 || blanked > 0) {
    said <- c(if (blank) sprintf("%d punctuation item%s of white space alone (the line breaks FLEx writes at the ends of paragraphs; first in the phrase at %s) %s no word and left out of the word tier",
                                 blank, if (blank == 1) "" else "s", first("blank", "blank_line"), if (blank == 1) "is" else "are"),
              if (blanked) sprintf("%d value%s held tabs or line breaks, read as blanks", blanked, if (blanked == 1) "" else "s"))
    inform_user(fn, paste0(paste(said, collapse = "; "), "; the file's bytes keep them for writing back"),
                class = "corvane_message_whitespace")
  }
}

# ---- writing ----------------------------------------------------------------

#' Write a corpus as a FLEx interlinear text
#'
#' Writes a corpus as a FlexText file, the interlinear text FLEx imports and
#' exports.
#'
#' A corpus read by [read_flextext()] keeps its file's bytes and where every
#' value lies in them. Written back unedited it gives the file byte for
#' byte: its declaration, byte-order mark, comments, line endings, layout,
#' ids (guids), elements corvane does not read and its older or current
#' layout. After [set_annotation()] (or an assignment into the tiers) only
#' the values that changed are written anew, escaped as XML text, every
#' other byte staying as it was: a `diff` of the file written against the
#' file read shows the edited lines alone. A value set where the file has
#' no item (a gloss for a morph without one) becomes a new item on a line of
#' its own after the unit's last item, laid out like it (the first item of
#' a unit without any opens it); a value set to `NA` takes its item out,
#' with its line. An item that holds elements of its own is left as it is
#' (an edit of it is refused). A tier the file does not have (added in R) is written as items
#' of a type and language the corpus says: its name without its language
#' suffix names the type as [read_flextext()] reads it (`ge` and `ge_fr`:
#' `gls`; `nt`: `note`; another name is the type itself), its language is
#' the one `attr(x, "tier.languages")` gives, else the one `languages`
#' gives. A corpus read from several files is written back to as many
#' files, one for each, in the order read. A record added or removed (a
#' selection `x[i]`, a corpus joined with [c()]) cannot be written back:
#' that is an error, and so is an edit of `mtype` (the morphs' `type`
#' attribute). Files in another encoding than UTF-8 are read but not kept:
#' their corpus is written as a new document.
#'
#' Any other corpus (from Toolbox, ELAN, CLDF, or joined with [c()]) is
#' written as a new FlexText document: an `interlinear-text` per text (its
#' title the record's `text`), a `paragraph` holding one `phrase` per
#' record (its id as the `segnum` item, its start, end and speaker as the
#' attributes FLEx uses), the words (`txt`, or `punct` for punctuation) with
#' their morphemes (`morph`, with the `mtype` tier as their `type`), items
#' of type `txt`, `gls`, `pos` and the others by the tiers' roles and names
#' (`ge` and the glosses: `gls`; `ps`: `msa` of a morph, `pos` of a word;
#' `ft` and the translation: the phrase's `gls`; `nt`: `note`; other tiers
#' by their names), and each text's `languages`. [read_flextext()] reads the
#' file back to the same records, words, morphemes, glosses and
#' translations. Records that failed to align are written with their text
#' (the words' line as read, as the phrase's `txt` item) and translations
#' only, counted in one warning; tiers on a level FLEx has no place for
#' (between the records and the words, or below the morphemes) are named in
#' a warning and left out.
#'
#' The XML is written by corvane's XML writer: every value is escaped (`&`,
#' `<`, `>`, and in attributes `"`), every element is closed, and a value
#' that XML 1.0 cannot hold (a control character, text that is not UTF-8),
#' or that would read back otherwise (a tab or line break, which the reader
#' reads as a blank), is refused with an error naming its record and tier.
#' The file is written to a temporary file beside it and renamed over it
#' only when complete; an existing file is refused unless
#' `overwrite = TRUE`.
#'
#' @param x A corpus.
#' @param file The file to write, or for a corpus read from several FLEx
#'   files one for each of them, in the order read.
#' @param overwrite Replace `file` where it exists; without it an existing
#'   file is refused.
#' @param languages `NULL`, or the writing systems of the items written
#'   anew, named `vernacular` (words, morphemes, citation forms) and
#'   `analysis` (glosses, translations and the rest), or by tier. By
#'   default each tier's language in `attr(x, "tier.languages")`, else the
#'   file's (for a FLEx corpus), else `"und"` (undetermined).
#' @return `file`, invisibly.
#' @seealso [read_flextext()], [set_annotation()], [write_toolbox()]
#' @examples
#' path <- system.file("extdata", "demo-flex.flextext", package = "corvane")
#' x <- read_flextext(path)
#' out <- tempfile(fileext = ".flextext")
#' write_flextext(x, out)
#' identical(readBin(out, "raw", 1e5), readBin(path, "raw", 1e5))
#' # a gloss corrected: only its line changes
#' x <- set_annotation(x, as.data.frame(x, level = "mb")[3, ], "ge", "PAST")
#' write_flextext(x, out, overwrite = TRUE)
#' # a Toolbox file as a FLEx text
#' tb <- read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"))
#' write_flextext(tb, out, overwrite = TRUE, languages = c(vernacular = "qaa", analysis = "en"))
#' @export
write_flextext <- function(x, file, overwrite = FALSE, languages = NULL) {
  fn <- "write_flextext()"
  overwrite <- check_flag(overwrite, "overwrite", fn)
  x <- check_corpus(x, fn, "x")
  if (!is.character(file) || !length(file) || anyNA(file) || !all(nzchar(file))) {
    stop_user(fn, "'file' must be the path of the file to write", class = "corvane_error_argument")
  }
  languages <- flex_check_languages(languages, fn)
  src <- attr(x, "flex.source", exact = TRUE)
  if (is.list(src)) {
    contents <- flex_write_back(x, src, file, languages, fn)
  } else {
    if (length(file) != 1L) stop_user(fn, "'file' must be one path: the corpus is written as one new document", class = "corvane_error_argument")
    contents <- list(flex_document(x, languages, fn))
  }
  write_files(contents, file, fn, overwrite)
  invisible(file)
}

flex_check_languages <- function(languages, fn) {
  if (is.null(languages)) return(character())
  if (!is.character(languages) || !length(languages) || is.null(names(languages)) || anyNA(languages) ||
      !all(nzchar(languages)) || !all(nzchar(names(languages))) || anyDuplicated(names(languages))) {
    stop_user(fn, "'languages' must be NULL or language codes named 'vernacular', 'analysis' or by tier, as in c(vernacular = \"apy\", analysis = \"en\")",
              class = "corvane_error_argument")
  }
  why <- xml_unwritable(languages)
  bad <- which(!is.na(why) | grepl("[[:space:]]", languages))
  if (length(bad)) {
    stop_user(fn, sprintf("'languages' holds '%s', which is not a language code", languages[bad[1]]), class = "corvane_error_argument")
  }
  languages
}

# FLEx's item types by level (1 phrase, 2 word, 3 morph) for the tiers the
# reader names; the types corvane reads in the vernacular.
flex_types <- lapply(flex_tiers, function(x) { x <- x[names(x) != "punct"]; stats::setNames(names(x), x) })

# The item type and language of tiers written anew: the type from the
# tier's name (its language suffix and a repeat's "_2" left out), the
# language from the corpus, the caller or the defaults.
flex_item_of <- function(marker, level, tier_lang, languages, vernacular, analysis) {
  lang <- ifelse(is.na(tier_lang), "", tier_lang)
  stem <- sub("_[0-9]+$", "", marker)
  suffix <- paste0("_", query_identifier(lang))
  strip <- nzchar(lang) & endsWith(stem, suffix) & nchar(stem) > nchar(suffix)
  stem[strip] <- substr(stem[strip], 1L, nchar(stem[strip]) - nchar(suffix[strip]))
  type <- stem
  for (l in 1:3) {
    at <- level == l & stem %in% names(flex_types[[l]])
    type[at] <- flex_types[[l]][stem[at]]
    pre <- level == l & startsWith(stem, c("p_", "w_", "m_")[l])
    type[pre] <- substring(stem[pre], 3L)
  }
  vern <- type %in% flex_vernacular_types
  given <- if (length(languages)) languages[marker] else rep(NA_character_, length(marker))
  lang[!nzchar(lang)] <- NA_character_
  lang <- ifelse(!is.na(given), given, ifelse(!is.na(lang), lang, ifelse(vern, vernacular, analysis)))
  list(type = unname(type), lang = unname(lang))
}

# The default languages of items written anew.
flex_default_languages <- function(languages, vernacular, analysis) {
  v <- if ("vernacular" %in% names(languages)) languages[["vernacular"]] else if (!is.na(vernacular) && nzchar(vernacular)) vernacular else "und"
  a <- if ("analysis" %in% names(languages)) languages[["analysis"]] else if (!is.na(analysis) && nzchar(analysis)) analysis else "und"
  c(vernacular = v, analysis = a)
}

# The record of every position `p` of level `k` (1 records, else a
# token-table column).
flex_record_of <- function(tok, k, p) if (k == 1L) p else tok[[1]][match(p, tok[[k]])]

# Values a FLEx file can hold and read back as they are, else an error
# naming the first that cannot, its tier and record.
flex_check_values <- function(value, tier, rec, ids, fn) {
  # the values that may be at fault: bytes below blank, U+FFFE or U+FFFF,
  # or text that is not UTF-8 as it stands (where the session's texts are
  # UTF-8, no others can be)
  if (l10n_info()[["UTF-8"]] && is.character(value)) {
    look <- which(grepl("[\x01-\x1f]|\xef\xbf[\xbe\xbf]", value, perl = TRUE, useBytes = TRUE) | !validUTF8(value))
    if (!length(look)) return(invisible())
    value <- value[look]
    tier <- tier[look]
    rec <- rec[look]
  }
  why <- xml_unwritable(value)
  lb <- is.na(why) & !is.na(value) & grepl("[\t\r\n]", value, useBytes = TRUE)
  why[lb] <- "a tab or line break, which reads back as a blank"
  bad <- which(!is.na(why))
  if (length(bad)) {
    i <- bad[1]
    stop_user(fn, sprintf("the value of tier '%s' in record '%s' holds %s; it cannot be written%s", tier[i], ids[rec[i]], why[i],
                          if (length(bad) > 1L) sprintf(" (and %d more values)", length(bad) - 1L) else ""),
              class = "corvane_error_annotation")
  }
}

# ---- writing back ------------------------------------------------------------

# The bytes of every file the corpus was read from, with the values that
# changed written anew.
flex_write_back <- function(x, src, file, languages, fn) {
  tiers <- corpus_tiers(x)
  tok <- corpus_tok(x)
  markers <- names(tiers)
  ids <- tiers[[1]]
  R <- n_records(x)
  counts <- matrix(src$unit_count, ncol = 3L)
  if (R != sum(counts[, 1]) || !identical(tok, src$tok)) {
    stop_user(fn, sprintf("records were added, removed or reordered since the corpus was read from %s (it has %d records, the file%s %d): write_flextext() writes back the records as read; write a selection or a joined corpus with write_toolbox() or write_cldf()",
                          quote_list(src$files), R, if (length(src$files) > 1L) "s" else "", sum(counts[, 1])),
              class = "corvane_error_corpus")
  }
  if (length(file) != length(src$files)) {
    stop_user(fn, sprintf("the corpus was read from %d file%s (%s): give 'file' one path for each, in that order",
                          length(src$files), if (length(src$files) > 1L) "s" else "", quote_list(src$files)),
              class = "corvane_error_argument")
  }
  lv <- tier_levels(x, fn)
  unit_level <- ifelse(lv < 2L, 1L, lv)
  items <- src$items
  by_tier <- split(seq_along(items$tier), factor(items$tier, levels = seq_along(src$tier_names)))
  defaults <- flex_default_languages(languages, src$vernacular, src$analysis)
  tl <- attr(x, "tier.languages")
  punct <- attr(x, "unit.columns", exact = TRUE)[[names(tok)[2]]]$punct
  # every change: the item it replaces or takes out, or the unit it goes into
  ch <- list()
  for (t in seq_along(markers)) {
    m <- markers[t]
    cur <- tiers[[t]]
    old <- src$tiers[[m]]
    if (!is.null(old)) {
      if (identical(cur, old)) next
      if (length(cur) != length(old)) {
        stop_user(fn, sprintf("tier '%s' has %d entries, not the %d it was read with: its entries are one per unit", m, length(cur), length(old)),
                  class = "corvane_error_corpus")
      }
      cur <- as_utf8(cur)
      old <- as_utf8(old)
      d <- which(is.na(cur) != is.na(old) | (!is.na(cur) & !is.na(old) & cur != old))
    } else {
      cur <- as_utf8(cur)
      d <- which(!is.na(cur))
    }
    if (!length(d)) next
    k <- unit_level[t]
    if (m == "mtype" || k > 3L) {
      stop_user(fn, sprintf("tier '%s' %s: its changes cannot be written to a FLEx file", m,
                            if (m == "mtype") "is the morphs' type attribute" else "lies on a level FLEx has no place for"),
                class = "corvane_error_tier")
    }
    rec <- flex_record_of(tok, k, d)
    flex_check_values(cur[d], rep(m, length(d)), rec, ids, fn)
    j <- match(m, src$tier_names)
    mine <- if (is.na(j)) integer() else by_tier[[j]]
    hit <- mine[match(d, items$pos[mine])]
    if (!is.na(j)) {
      it <- list(type = src$tier_type[j], lang = if (m %in% names(languages)) languages[[m]] else src$tier_xml_lang[j])
    } else {
      # a tier the file has no item of: added in R, or the record ids where
      # the phrases are not numbered, or a gloss tier the file lacks
      it <- flex_item_of(m, k, if (is.null(tl)) NA_character_ else tl[m], languages, defaults[["vernacular"]], defaults[["analysis"]])
    }
    type <- rep(it$type, length(d))
    if (m == names(tok)[2] && length(punct) == length(cur)) type <- ifelse(punct[d] %in% TRUE, "punct", "txt")
    ch[[length(ch) + 1L]] <- list(tier = rep(t, length(d)), level = rep(k, length(d)), pos = d, item = hit, value = cur[d],
                                  type = type, lang = rep(it$lang, length(d)), record = rec)
  }
  if (!length(ch)) return(src$bytes)
  ch <- lapply(stats::setNames(nm = names(ch[[1]])), function(k) unlist(lapply(ch, `[[`, k), use.names = FALSE))
  # each change's file, and its item and unit numbered within the file
  item_before <- cumsum(c(0L, src$item_count))
  unit_before <- rbind(0L, apply(counts, 2L, cumsum))
  F <- length(src$bytes)
  ch$file <- ifelse(is.na(ch$item), 0L, findInterval(ch$item - 1L, item_before))
  for (k in 1:3) {
    at <- which(is.na(ch$item) & ch$level == k)
    ch$file[at] <- findInterval(ch$pos[at] - 1L, unit_before[, k])
  }
  lapply(seq_len(F), function(f) {
    here <- which(ch$file == f)
    if (!length(here)) return(src$bytes[[f]])
    flex_splice(src, f, lapply(ch, `[`, here), item_before[f], unit_before[f, ], markers, ids, fn)
  })
}

# The first offset at or before (`find_back`) or at or after (`find_on`)
# each of `pos` where the byte is `byte`.
find_back <- function(b, pos, byte) {
  byte <- as.raw(byte)
  p <- pos
  go <- which(b[p] != byte)
  while (length(go)) {
    p[go] <- p[go] - 1L
    go <- go[p[go] >= 1L & b[p[go]] != byte]
  }
  p
}

find_on <- function(b, pos, byte) {
  byte <- as.raw(byte)
  p <- pos
  go <- which(b[p] != byte)
  while (length(go)) {
    p[go] <- p[go] + 1L
    go <- go[p[go] <= length(b) & b[p[go]] != byte]
  }
  p
}

# Where the run of blanks, tabs and line breaks that ends before each of
# `pos` begins (pos itself where none does).
blank_byte <- c(rep(FALSE, 256L))
blank_byte[c(0x20, 0x09, 0x0a, 0x0d) + 1L] <- TRUE
run_start <- function(b, pos) {
  q <- pos
  go <- which(q > 1L)
  while (length(go)) {
    go <- go[blank_byte[as.integer(b[q[go] - 1L]) + 1L]]
    q[go] <- q[go] - 1L
    go <- go[q[go] > 1L]
  }
  q
}

# The element name of the start tag at `tag`.
tag_name <- function(b, tag) {
  vapply(tag, function(p) {
    s <- b[(p + 1L):min(length(b), p + 256L)]
    end <- which(s %in% as.raw(c(0x20, 0x09, 0x0a, 0x0d, 0x2f, 0x3e)))[1]
    rawToChar(s[seq_len(end - 1L)])
  }, "")
}

# File `f` with the changes `ch` (tier, level, pos, item, value, type, lang,
# record for each) written into it; `item0` and `unit0` are the items and units
# of the files before it.
flex_splice <- function(src, f, ch, item0, unit0, markers, ids, fn) {
  b <- src$bytes[[f]]
  # where every item and unit of the file lies (found again in its bytes)
  pl <- .Call(C__flextext_places, b)
  n_items <- src$item_count[f]
  if (!isTRUE(pl$tracked) || length(pl$item_from) != n_items) {
    stop_user(fn, sprintf("the places of the values in '%s' cannot be found in its bytes (it is not UTF-8): write it as a new document, with write_flextext() on a corpus joined with c()",
                          src$files[f]), class = "corvane_error_corpus")
  }
  gone <- if (is.list(src$gone)) src$gone[[f]] else src$gone
  words <- function(v) if (length(gone)) v[-gone] else v
  closes <- list(pl$phrase_close, words(pl$word_close), pl$morph_close)
  opens <- list(pl$phrase_open, words(pl$word_open), pl$morph_open)
  unit_layouts <- list(pl$phrase_layout, words(pl$word_layout), pl$morph_layout)
  layouts <- c("", pl$layouts)
  li <- ch$item - item0
  lp <- ch$pos - unit0[ch$level]
  # an item that holds elements of its own is left as it is
  nested <- which(!is.na(li) & pl$item_nested[pmax(li, 1L)] %in% 1L)
  if (length(nested)) {
    i <- nested[1]
    stop_user(fn, sprintf("the item of tier '%s' in record '%s' (in '%s') holds elements of its own, which a new value would take away: edit it in FLEx",
                          markers[ch$tier[i]], ids[ch$record[i]], src$files[f]), class = "corvane_error_annotation")
  }
  frags <- list()
  add <- function(from, to, stream) frags[[length(frags) + 1L]] <<- list(from = from, to = to, stream = stream)
  # values of items replaced
  rep_i <- which(!is.na(li) & !is.na(ch$value))
  if (length(rep_i)) {
    full <- !is.na(pl$item_to[li[rep_i]])
    fi <- rep_i[full]
    if (length(fi)) {
      add(pl$item_from[li[fi]], pl$item_to[li[fi]],
          xml_stream(seq_along(fi), rep(xml_kind[["text"]], length(fi)), NA_character_, ch$value[fi]))
    }
    ei <- rep_i[!full]
    if (length(ei)) {
      n <- length(ei)
      slash <- pl$item_from[li[ei]]
      add(slash, slash + 1L,
          xml_stream(rep(seq_len(n), each = 3L), rep(xml_kind[c("reopen", "text", "end")], n),
                     as.vector(rbind(tag_name(b, pl$item_tag[li[ei]]), NA, NA)), as.vector(rbind(NA, ch$value[ei], NA))))
    }
  }
  # items taken out, with the layout before them
  out_i <- which(!is.na(li) & is.na(ch$value))
  if (length(out_i)) {
    add(run_start(b, pl$item_tag[li[out_i]]), pl$item_end[li[out_i]], xml_stream())
  }
  # items put into units after the unit's last item (where the reader
  # gives them to the unit), laid out like it, or first in a unit without
  # items
  new_i <- which(is.na(li) & !is.na(ch$value))
  if (length(new_i)) {
    n_units <- lengths(closes)
    key <- (ch$level[new_i] - 1) * (max(n_units) + 1) + lp[new_i]
    first <- !duplicated(key)
    u_level <- ch$level[new_i][first]
    u_pos <- lp[new_i][first]
    close <- open <- u_layout <- last <- integer(length(u_pos))
    # each unit's last item of its own (of any tier): items come in document order
    lvl <- src$items$level[item0 + seq_len(n_items)]
    upos <- src$items$pos[item0 + seq_len(n_items)] - unit0[pmax(lvl, 1L)]
    for (k in unique(u_level)) {
      at <- u_level == k
      close[at] <- closes[[k]][u_pos[at]]
      open[at] <- opens[[k]][u_pos[at]]
      u_layout[at] <- unit_layouts[[k]][u_pos[at]]
      by_unit <- rep(NA_integer_, n_units[k])
      own <- which(lvl == k & !is.na(upos))
      by_unit[upos[own]] <- own
      last[at] <- by_unit[u_pos[at]]
    }
    if (anyNA(close) || anyNA(open) || anyNA(u_layout)) {
      stop_user(fn, sprintf("the places of the units in '%s' cannot be found in its bytes", src$files[f]), class = "corvane_error_corpus")
    }
    empty <- b[close] == as.raw(0x2f)
    has <- !is.na(last)
    inner <- ifelse(u_layout > 0L, paste0(layouts[u_layout + 1L], "  "), "")
    prefix <- ifelse(has, layouts[pl$item_layout[ifelse(has, last, 1L)] + 1L], inner)
    at <- ifelse(has, pl$item_end[ifelse(has, last, 1L)] + 1L, ifelse(empty, close, open + 1L))
    u <- match(key, key[first])
    o <- order(u, ch$tier[new_i], method = "radix")
    ni <- new_i[o]
    uo <- u[o]
    lines <- xml_lines(rep("leaf", length(ni)), "item", ch$value[ni], prefix = prefix[uo], fragment = uo,
                       attr_line = rep(seq_along(ni), each = 2L), attr_name = rep(c("type", "lang"), length(ni)),
                       attr_value = as.vector(rbind(ch$type[ni], ch$lang[ni])))
    # an empty unit is reopened, and closed on a line of its own
    e_u <- which(empty & !has)
    if (length(e_u)) {
      reopen <- xml_stream(e_u, rep(xml_kind[["reopen"]], length(e_u)), tag_name(b, find_back(b, close[e_u], 0x3c)))
      ends <- xml_stream(rep(e_u, each = 2L), rep(xml_kind[c("layout", "end")], length(e_u)), NA_character_,
                         as.vector(rbind(layouts[u_layout[e_u] + 1L], NA)))
      key2 <- c(e_u * 3 - 2, lines$events$fragment * 3 - 1, rep(e_u, each = 2L) * 3)
      lines <- xml_order(xml_join(reopen, lines, ends), key2)
    }
    add(at, ifelse(empty & !has, close + 1L, at - 1L), lines)
  }
  # every fragment in the order of the file
  from <- unlist(lapply(frags, `[[`, "from"))
  to <- unlist(lapply(frags, `[[`, "to"))
  count <- vapply(frags, function(x) length(x$from), 0L)
  o <- order(from, method = "radix")
  renum <- integer(length(o))
  renum[o] <- seq_along(o)
  base <- cumsum(c(0L, count))[seq_along(frags)]
  streams <- Map(function(x, b0) {
    s <- x$stream
    s$events$fragment <- renum[b0 + s$events$fragment]
    s
  }, frags, base)
  s <- do.call(xml_join, streams)
  s <- xml_order(s, s$events$fragment)
  if (length(o) > 1L && any(from[o][-1] <= to[o][-length(o)])) {
    stop_user(fn, "two changes fall on the same place of the file", class = "corvane_error_corpus")
  }
  xml_write(b, from[o], to[o], s, fn)
}

# ---- new documents -------------------------------------------------------------

# The names of a new document's elements and attributes (lines keep their
# numbers).
flex_elements <- c("document", "interlinear-text", "item", "paragraphs", "languages", "language", "paragraph", "phrases",
                   "phrase", "words", "word", "morphemes", "morph")
flex_attributes <- c("version", "type", "lang", "vernacular", "begin-time-offset", "end-time-offset", "speaker")

# A corpus as a new FlexText document (raw bytes).
flex_document <- function(x, languages, fn) {
  tiers <- corpus_tiers(x)
  tok <- corpus_tok(x)
  markers <- names(tiers)
  ids <- tiers[[1]]
  R <- n_records(x)
  L <- length(tok)
  lv <- tier_levels(x, fn)
  rt <- corpus_records(x)
  roles <- corpus_roles(x)
  tl <- attr(x, "tier.languages")
  # the levels of words and morphemes
  w_t <- match(roles[["words"]], markers)
  wl <- if (!is.na(w_t) && lv[w_t] >= 2L && lv[w_t] <= L) lv[w_t] else NA_integer_
  m_t <- match(roles[["morphemes"]], markers)
  ml <- if (!is.na(m_t) && !is.na(wl) && lv[m_t] > wl && lv[m_t] <= L) lv[m_t] else NA_integer_
  if (is.na(ml) && !is.na(wl) && wl < L) {
    g_t <- match(roles[["glosses"]], markers)
    if (!is.na(g_t) && lv[g_t] > wl && lv[g_t] <= L) ml <- lv[g_t]
  }
  level <- ifelse(seq_along(markers) == 1L | lv < 2L, 1L, ifelse(lv %in% wl, 2L, ifelse(lv %in% ml, 3L, NA_integer_)))
  level[1] <- NA_integer_  # the record ids are the phrases' segnum items
  # tiers with no place in FLEx's levels
  lost <- markers[is.na(level) & seq_along(markers) > 1L]
  if (length(lost)) {
    warn_user(fn, sprintf("tier%s %s lie%s on a level FLEx has no place for (its levels are the phrase, the word and the morph); %s not written",
                          if (length(lost) > 1L) "s" else "", quote_list(lost), if (length(lost) > 1L) "" else "s",
                          if (length(lost) > 1L) "they were" else "it was"),
              class = "corvane_warning_not_written")
  }
  mtype <- match("mtype", markers)
  if (!is.na(mtype) && !identical(level[mtype], 3L)) mtype <- NA_integer_
  if (!is.na(mtype)) flex_check_values(tiers[[mtype]], rep("mtype", length(tiers[[mtype]])), tok[[1]][match(seq_along(tiers[[mtype]]), tok[[ml]])], ids, fn)
  written <- setdiff(which(!is.na(level)), mtype)
  defaults <- flex_default_languages(languages,
                                     if (!is.null(tl) && !is.na(w_t)) tl[[markers[w_t]]] else NA_character_,
                                     flex_analysis_language(tl, roles, markers))
  it <- flex_item_of(markers[written], level[written], if (is.null(tl)) rep(NA_character_, length(written)) else unname(tl[markers[written]]),
                     languages, defaults[["vernacular"]], defaults[["analysis"]])
  # the roles say the types of tiers other names leave open
  role_type <- c(words = "txt", morphemes = "txt", glosses = "gls", translation = "gls", comment = "note")
  for (r in names(role_type)) {
    at <- match(roles[[r]], markers[written])
    if (!is.na(at)) it$type[at] <- role_type[[r]]
  }
  pos_at <- match(roles[["pos"]], markers[written])
  if (!is.na(pos_at)) it$type[pos_at] <- if (level[written][pos_at] == 3L) "msa" else "pos"
  status <- as.character(rt$status)
  # records that failed to align have no words: their text and translations
  failed <- which(status == "failure")
  # the values of record ids, titles, speakers and morph types
  flex_check_values(ids, rep(markers[1], R), seq_len(R), ids, fn)
  if (!is.null(rt$text)) flex_check_values(rt$text, rep("(the text's title)", R), seq_len(R), ids, fn)
  if (!is.null(rt$speaker)) flex_check_values(as.character(rt$speaker), rep("(the speaker)", R), seq_len(R), ids, fn)

  # the units: words and morphs in order, each with its record and word
  W <- if (is.na(wl)) 0L else length(tiers[[w_t]])
  word_rec <- if (W) tok[[1]][match(seq_len(W), tok[[wl]])] else integer()
  Mn <- if (is.na(ml)) 0L else length(tiers[[markers[which(lv == ml)[1]]]])
  morph_word <- if (Mn) tok[[wl]][match(seq_len(Mn), tok[[ml]])] else integer()
  morph_rec <- if (Mn) tok[[1]][match(seq_len(Mn), tok[[ml]])] else integer()
  punct <- if (W) attr(x, "unit.columns", exact = TRUE)[[names(tok)[wl]]]$punct else NULL
  punct <- if (length(punct) == W) punct %in% TRUE else rep(FALSE, W)

  # the texts: runs of records with the same text
  text <- rt$text
  new_text <- c(TRUE, if (R > 1L) is.na(text[-1]) != is.na(text[-R]) | (!is.na(text[-1]) & text[-1] != text[-R]) else logical())
  if (!R) new_text <- logical()
  rec_text <- cumsum(new_text)
  G <- sum(new_text)

  # lines: a sort key (g, a, r, b, w, c, m, d), their type, name, depth,
  # text and attributes
  ln <- list()
  at <- list()
  lines_so_far <- 0L
  texts <- list()
  line <- function(g, a, r, b, w, c, m, d, type, name, depth, text = NULL) {
    lens <- c(length(g), length(r), length(w), length(m), length(d), if (!is.null(text)) length(text))
    n <- if (any(lens == 0L)) 0L else max(lens)
    fit <- function(v) if (length(v) == n) as.integer(v) else rep_len(as.integer(v), n)
    ln[[length(ln) + 1L]] <<- list(g = fit(g), a = fit(a), r = fit(r), b = fit(b), w = fit(w), c = fit(c), m = fit(m), d = fit(d),
                                   type = rep_len(match(type, c("open", "close", "leaf")), n), name = rep_len(match(name, flex_elements), n),
                                   depth = rep_len(as.integer(depth), n))
    lines_so_far <<- lines_so_far + n
    id <- lines_so_far - n + seq_len(n)
    # the texts of leaves, by line (the others are NA)
    if (!is.null(text) && n) texts[[length(texts) + 1L]] <<- list(line = id, text = if (length(text) == n) as.character(text) else rep_len(as.character(text), n))
    id
  }
  attrs <- function(line_id, name, value) {
    value <- as.character(value)
    if (length(value) != length(line_id)) value <- rep_len(value, length(line_id))
    keep <- which(!is.na(value))
    if (length(keep) < length(value)) {
      line_id <- line_id[keep]
      value <- value[keep]
    }
    if (length(keep)) at[[length(at) + 1L]] <<- list(line = line_id, name = rep_len(match(name, flex_attributes), length(keep)), value = value)
  }
  big <- .Machine$integer.max
  # the document and each text
  line(0L, 0L, 0L, 0L, 0L, 0L, 0L, 0L, "open", "document", 0L) -> doc
  attrs(doc, "version", "2")
  line(G + 1L, 0L, 0L, 0L, 0L, 0L, 0L, 0L, "close", "document", 0L)
  if (G) {
    g <- seq_len(G)
    first_rec <- which(new_text)
    line(g, 0L, 0L, 0L, 0L, 0L, 0L, 1L, "open", "interlinear-text", 1L)
    titled <- which(!is.na(text[first_rec]))
    tt <- line(g[titled], 0L, 0L, 0L, 0L, 0L, 0L, 2L, "leaf", "item", 2L, text[first_rec][titled])
    attrs(tt, "type", rep("title", length(tt)))
    attrs(tt, "lang", rep(defaults[["analysis"]], length(tt)))
    line(g, 0L, 0L, 0L, 0L, 0L, 0L, 3L, "open", "paragraphs", 2L)
    line(g, 2L, 0L, 0L, 0L, 0L, 0L, 1L, "close", "paragraphs", 2L)
    line(g, 2L, 0L, 0L, 0L, 0L, 0L, 2L, "open", "languages", 2L)
    used <- unique(c(defaults[["vernacular"]], it$lang, defaults[["analysis"]]))
    for (i in seq_along(used)) {
      ll <- line(g, 2L, 0L, 0L, 0L, 0L, 0L, 2L + i, "leaf", "language", 3L)
      attrs(ll, "lang", rep(used[i], G))
      if (i == 1L) attrs(ll, "vernacular", rep("true", G))
    }
    line(g, 2L, 0L, 0L, 0L, 0L, 0L, big - 1L, "close", "languages", 2L)
    line(g, 2L, 0L, 0L, 0L, 0L, 0L, big, "close", "interlinear-text", 1L)
  }
  if (R) {
    r <- seq_len(R)
    gr <- rec_text
    line(gr, 1L, r, 0L, 0L, 0L, 0L, 1L, "open", "paragraph", 3L)
    line(gr, 1L, r, 0L, 0L, 0L, 0L, 2L, "open", "phrases", 4L)
    ph <- line(gr, 1L, r, 0L, 0L, 0L, 0L, 3L, "open", "phrase", 5L)
    ms <- function(v) ifelse(is.na(v), NA_character_, format(round(v * 1000), scientific = FALSE, trim = TRUE))
    if (!is.null(rt$start)) attrs(ph, "begin-time-offset", ms(rt$start))
    if (!is.null(rt$end)) attrs(ph, "end-time-offset", ms(rt$end))
    if (!is.null(rt$speaker)) attrs(ph, "speaker", rt$speaker)
    seg <- line(gr, 1L, r, 0L, 0L, 0L, 0L, 4L, "leaf", "item", 6L, ids)
    attrs(seg, "type", rep("segnum", R))
    attrs(seg, "lang", rep(defaults[["analysis"]], R))
    if (length(failed)) {
      txt <- flex_failed_text(rt, failed, roles[["words"]])
      has <- !is.na(txt)
      ft <- line(gr[failed][has], 1L, failed[has], 0L, 0L, 0L, 0L, 5L, "leaf", "item", 6L, txt[has])
      attrs(ft, "type", rep("txt", length(ft)))
      attrs(ft, "lang", rep(defaults[["vernacular"]], length(ft)))
    }
    with_words <- unique(word_rec)
    if (length(with_words)) {
      line(gr[with_words], 1L, with_words, 1L, 0L, 0L, 0L, 0L, "open", "words", 6L)
      line(gr[with_words], 1L, with_words, 2L, 0L, 0L, 0L, 0L, "close", "words", 6L)
    }
    line(gr, 1L, r, 4L, 0L, 0L, 0L, 1L, "close", "phrase", 5L)
    line(gr, 1L, r, 4L, 0L, 0L, 0L, 2L, "close", "phrases", 4L)
    line(gr, 1L, r, 4L, 0L, 0L, 0L, 3L, "close", "paragraph", 3L)
  }
  if (W) {
    w <- seq_len(W)
    gw <- rec_text[word_rec]
    line(gw, 1L, word_rec, 1L, w, 0L, 0L, 1L, "open", "word", 7L)
    line(gw, 1L, word_rec, 1L, w, 3L, 0L, 0L, "close", "word", 7L)
    with_morphs <- unique(morph_word)
    if (length(with_morphs)) {
      line(rec_text[word_rec[with_morphs]], 1L, word_rec[with_morphs], 1L, with_morphs, 1L, 0L, 0L, "open", "morphemes", 8L)
      line(rec_text[word_rec[with_morphs]], 1L, word_rec[with_morphs], 1L, with_morphs, 1L, big, 0L, "close", "morphemes", 8L)
    }
  }
  if (Mn) {
    m <- seq_len(Mn)
    gm <- rec_text[morph_rec]
    mo <- line(gm, 1L, morph_rec, 1L, morph_word, 1L, m, 0L, "open", "morph", 9L)
    if (!is.na(mtype)) attrs(mo, "type", tiers[[mtype]])
    line(gm, 1L, morph_rec, 1L, morph_word, 1L, m, big, "close", "morph", 9L)
  }
  # the items of every tier written, each unit's in the tiers' order
  for (j in seq_along(written)) {
    t <- written[j]
    v <- tiers[[t]]
    has <- which(!is.na(v))
    if (!length(has)) next
    k <- level[t]
    type <- rep(it$type[j], length(has))
    if (identical(t, w_t)) {
      type[punct[has]] <- "punct"
      d <- 1L
    } else if (identical(t, m_t) && k == 3L) {
      d <- 1L
    } else {
      d <- 1L + j
    }
    rec <- if (k == 1L) has else if (k == 2L) word_rec[has] else morph_rec[has]
    flex_check_values(v[has], rep(markers[t], length(has)), rec, ids, fn)
    if (k == 1L) {
      keep <- has <= R
      has <- has[keep]
      type <- type[keep]
      li <- line(rec_text[has], 1L, has, 3L, 0L, 0L, 0L, d, "leaf", "item", 6L, v[has])
    } else if (k == 2L) {
      keep <- has <= W & !is.na(word_rec[pmin(has, W)])
      has <- has[keep]
      type <- type[keep]
      li <- line(rec_text[word_rec[has]], 1L, word_rec[has], 1L, has, if (d == 1L) 0L else 2L, 0L, if (d == 1L) 2L else d, "leaf", "item", 8L, v[has])
    } else {
      keep <- has <= Mn & !is.na(morph_rec[pmin(has, Mn)])
      has <- has[keep]
      type <- type[keep]
      li <- line(rec_text[morph_rec[has]], 1L, morph_rec[has], 1L, morph_word[has], 1L, has, d, "leaf", "item", 10L, v[has])
    }
    attrs(li, "type", type)
    attrs(li, "lang", rep(it$lang[j], length(li)))
  }
  # the lines in document order
  cols <- lapply(stats::setNames(nm = names(ln[[1]])), function(k) unlist(lapply(ln, `[[`, k), use.names = FALSE))
  o <- order(cols$g, cols$a, cols$r, cols$b, cols$w, cols$c, cols$m, cols$d, method = "radix")
  back <- integer(length(o))
  back[o] <- seq_along(o)
  al <- lapply(stats::setNames(nm = c("line", "name", "value")), function(k) unlist(lapply(at, `[[`, k), use.names = FALSE))
  ao <- order(back[al$line], method = "radix")
  text_o <- rep(NA_character_, length(o))
  if (length(texts)) text_o[back[unlist(lapply(texts, `[[`, "line"), use.names = FALSE)]] <- unlist(lapply(texts, `[[`, "text"), use.names = FALSE)
  s <- xml_lines(cols$type[o], flex_elements[cols$name[o]], text_o, cols$depth[o], attr_line = back[al$line][ao],
                 attr_name = flex_attributes[al$name[ao]], attr_value = al$value[ao], document = TRUE)
  if (length(failed)) {
    warn_user(fn, sprintf("%d record%s that did not align (%s) %s written with %s text and translations only",
                          length(failed), if (length(failed) > 1L) "s" else "", quote_list(utils::head(ids[failed], 5L)),
                          if (length(failed) > 1L) "were" else "was", if (length(failed) > 1L) "their" else "its"),
              class = "corvane_warning_unaligned")
  }
  xml_write(raw(), 1L, 0L, s, fn)
}

# The analysis language a corpus says: its glosses', else its translations'.
flex_analysis_language <- function(tl, roles, markers) {
  if (is.null(tl)) return(NA_character_)
  for (r in c("glosses", "translation")) {
    m <- roles[[r]]
    if (!is.na(m) && m %in% names(tl) && nzchar(tl[[m]])) return(tl[[m]])
  }
  NA_character_
}

# The words' line of each of the records `rec` that did not align, as read
# (the record's lines are kept), its marker and blanks left out.
flex_failed_text <- function(rt, rec, words) {
  if (is.na(words)) return(rep(NA_character_, length(rec)))
  lead <- paste0("\\", words)
  vapply(rec, function(r) {
    src <- rt$source[[r]]
    if (!is.character(src) || !length(src)) return(NA_character_)
    hit <- src[startsWith(src, paste0(lead, " ")) | src == lead]
    if (!length(hit)) return(NA_character_)
    v <- trimws(gsub("[[:space:]]+", " ", paste(substring(hit, nchar(lead) + 1L), collapse = " ")))
    if (nzchar(v)) v else NA_character_
  }, "")
}
