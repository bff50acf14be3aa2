# FLEx interlinear exports (.flextext, and the older layout where a phrase
# is a <word> holding <words>) read into the same language.corpus that
# read_toolbox() makes, and corpora written as FLEx interlinear texts.  The
# native reader (src/formats/flextext.cpp) streams the file into flat
# columns, with where every item lies in the file's bytes; the tiers, the
# token table and the per-record values are laid out here with vector
# operations.  Covered by tests/testthat/test-flextext.R.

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
#' The corpus keeps the file's bytes and where each item lies in them, for
#' writing the file back; [write_toolbox()] lays every record out anew.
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
  punct_items <- which(kind %in% which(k_type == "punct" & k_level == 2L))
  blank <- punct_items[!grepl("[^ ]", value[punct_items])]
  word_map <- seq_len(W0)
  if (length(blank)) {
    w <- unique(owner[blank])
    at2 <- which(level == 2L)
    busy <- tabulate(owner[setdiff(at2, blank)], W0) > 0L | tabulate(r$morph_word, W0) > 0L
    gone <- w[!busy[w]]
    word_map[gone] <- NA_integer_
    word_map[-gone] <- seq_len(W0 - length(gone))
  }
  keep_word <- !is.na(word_map)
  W <- sum(keep_word)
  word_phrase <- r$word_phrase[keep_word]
  morph_word <- word_map[r$morph_word]
  at2 <- which(level == 2L)
  owner[at2] <- word_map[owner[at2]]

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
  items <- which(level >= 1L)
  if (length(blank)) items <- items[!items %in% blank]
  item_group <- match(k_key[kind[items]], keys)
  groups <- split(items, factor(item_group, levels = seq_along(keys)))
  tier_names <- sub("^[0-9]\r", "", keys)
  tier_level <- as.integer(substr(keys, 1L, 1L))
  tier_lang <- character(length(keys))
  tier_type <- character(length(keys))
  tier_xml <- character(length(keys))
  cols <- vector("list", length(keys))
  # the tier and position of every item placed (for writing back)
  item_tier <- integer(N)
  item_pos <- rep(NA_integer_, N)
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
    if (anyDuplicated(o)) {
      # items come in document order: a unit's items of one tier are a run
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
        item_pos[here] <- owner[here]
      }
      at <- at[occ == 1L]
    }
    v[owner[at]] <- value[at]
    cols[[g]] <- v
    item_tier[at] <- g
    item_pos[at] <- owner[at]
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
  if (isTRUE(r$tracked)) {
    placed <- which(item_tier > 0L)
    tier_at <- match(tier_names, markers)
    attr(out, "flex.source") <- list(
      files = path, bytes = list(r$bytes), layout = r$layout, vernacular = base_vern, analysis = base_analysis,
      tiers = tiers, tok = tok,
      tier_names = tier_names, tier_type = tier_type, tier_xml_lang = tier_xml, tier_levels = levels,
      items = list(file = rep(1L, length(placed)), tier = tier_at[item_tier[placed]], pos = item_pos[placed],
                   tag = r$item_tag[placed], from = r$item_from[placed], to = r$item_to[placed], end = r$item_end[placed]),
      units = list(list(file = rep(1L, P), tag = r$phrase_tag, close = r$phrase_close),
                   list(file = rep(1L, W), tag = r$word_tag[keep_word], close = r$word_close[keep_word]),
                   list(file = rep(1L, M), tag = r$morph_tag, close = r$morph_close)))
  }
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
  src <- lapply(parts, attr, "flex.source")
  if (all(!vapply(src, is.null, NA))) attr(x, "flex.source") <- flex_join_sources(x, src)
  x
}

flex_join_sources <- function(x, src) {
  tiers <- corpus_tiers(x)
  markers <- names(tiers)
  count <- function(k) vapply(src, function(s) length(s$units[[k]]$tag), 0L)
  shift <- lapply(1:3, function(k) cumsum(c(0L, count(k)))[seq_along(src)])
  # the tiers' names, types and languages: the first file's where several
  # have a tier
  tn <- unlist(lapply(src, `[[`, "tier_names"))
  first <- !duplicated(tn)
  lv_of <- c(1L, 1L, 2L, 3L)[1L + attr(x, "format.descriptor")$levels]
  items <- Map(function(s, f) {
    it <- s$items
    t <- match(names(s$tiers)[it$tier], markers)
    it$tier <- t
    it$pos <- it$pos + c(shift[[1]][f], shift[[2]][f], shift[[3]][f])[lv_of[t]]
    it$file <- rep(f, length(t))
    it
  }, src, seq_along(src))
  join <- function(k) {
    list(file = unlist(lapply(seq_along(src), function(f) rep(f, length(src[[f]]$units[[k]]$tag)))),
         tag = unlist(lapply(src, function(s) s$units[[k]]$tag)), close = unlist(lapply(src, function(s) s$units[[k]]$close)))
  }
  list(files = unlist(lapply(src, `[[`, "files")), bytes = unlist(lapply(src, `[[`, "bytes"), recursive = FALSE),
       layout = vapply(src, `[[`, "", "layout"), vernacular = src[[1]]$vernacular, analysis = src[[1]]$analysis,
       tiers = tiers, tok = corpus_tok(x),
       tier_names = tn[first], tier_type = unlist(lapply(src, `[[`, "tier_type"))[first],
       tier_xml_lang = unlist(lapply(src, `[[`, "tier_xml_lang"))[first], tier_levels = attr(x, "format.descriptor")$levels,
       items = lapply(stats::setNames(nm = names(items[[1]])), function(k) unlist(lapply(items, `[[`, k), use.names = FALSE)),
       units = lapply(1:3, join))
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
