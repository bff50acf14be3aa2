# CLDF datasets: read_cldf() reads the ExampleTable found through the
# metadata (by its dc:conformsTo, its columns by property URL, their
# separators as declared) into a language.corpus, every row a record, its
# words split into morphemes at the Leipzig joiners; write_cldf() writes a
# corpus as a dataset with an ExampleTable.
# Covered by tests/testthat/test-cldf.R.

#' Read the examples of a CLDF dataset
#'
#' Reads the ExampleTable of a CLDF dataset into a corpus, the same
#' `language.corpus` that [read_toolbox()] makes: every row is a record with
#' the id `ID`, its analyzed words on the tier `tx`, their morphemes on `mb`
#' and the glosses on `ge` (a word and its gloss split at `-` and `=`
#' boundaries, the joiner kept with the part it precedes, as the Leipzig
#' rules write them: `kelo-mi` / `see-PST` gives `kelo`, `-mi` / `see`,
#' `-PST`), the words of the primary text on `pw` (where it has as many
#' words as the analysis: the words as written, such as `kelomi`), and the
#' per-record tiers `ft` (translated text), `pt` (primary
#' text) and `nt` (comment). `Language_ID` and, where the table has one,
#' `Text_ID` are record columns (`language`, `text_id` in [parse_log()] and
#' the record table); the record's text is the title of its text where the
#' dataset has a texts table.
#'
#' The example table is the table the metadata declares as an ExampleTable;
#' its columns are found by their property URLs, not by their names, and the
#' lists are split at the separators the metadata gives. A word whose
#' morphemes and gloss parts differ in number is one morpheme carrying the
#' whole gloss; a row whose word and gloss lists differ in length keeps `NA`
#' glosses where they are missing. Both are counted in a warning. A word
#' whose gloss item is empty (how [write_cldf()] writes a word without
#' morphemes) has no morphemes; a gloss of `"\u2026"` (how it marks an
#' unglossed morpheme) reads as no gloss.
#'
#' @param path A CLDF metadata file (`*-metadata.json`), or a directory that
#'   holds one.
#' @return A `language.corpus`; every record's status is `"ok"`.
#' @seealso [write_cldf()]
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' corpus <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' dir <- file.path(tempdir(), "demo-cldf-back")
#' write_cldf(corpus, dir, language = "demo1234", overwrite = TRUE)
#' back <- read_cldf(dir)
#' back
#' as.data.frame(back, level = "mb")[, c("id", "mb", "ge")]
#' @export
read_cldf <- function(path) {
  fn <- "read_cldf()"
  if (!is.character(path) || length(path) != 1L || is.na(path)) {
    stop_user(fn, "'path' must be one CLDF metadata file or a directory holding one", class = "corvane_error_argument")
  }
  if (dir.exists(path)) {
    meta <- list.files(path, pattern = "-metadata[.]json$", full.names = TRUE)
    if (!length(meta)) stop_user(fn, sprintf("the directory '%s' holds no CLDF metadata file (*-metadata.json)", path), class = "corvane_error_file")
    path <- meta[1]
  } else if (!file.exists(path)) {
    stop_user(fn, sprintf("cannot find the CLDF metadata file '%s'", path), class = "corvane_error_file")
  }
  md <- tryCatch(jsonlite::fromJSON(path, simplifyVector = FALSE), error = function(e) {
    stop_user(fn, sprintf("'%s' is not valid JSON: %s", path, conditionMessage(e)), class = c("corvane_error_cldf", "corvane_error_file"))
  })
  bad <- function(...) stop_user(fn, sprintf("'%s': %s", path, sprintf(...)), class = c("corvane_error_cldf", "corvane_error_file"))
  tables <- if (is.list(md)) md$tables else NULL
  if (!is.list(tables) || !length(tables)) bad("the metadata declares no tables")
  conforms <- vapply(tables, function(t) { v <- t[["dc:conformsTo"]]; if (is.character(v) && length(v) == 1L) v else "" }, "")
  ex <- which(grepl("#ExampleTable$", conforms))
  if (!length(ex)) bad("the metadata declares no ExampleTable (a table whose dc:conformsTo ends in #ExampleTable)")
  table <- tables[[ex[1]]]
  cols <- table$tableSchema$columns
  if (!is.list(cols) || !length(cols)) bad("the ExampleTable has no columns")
  col_name <- vapply(cols, function(c) if (is.character(c$name)) c$name else NA_character_, "")
  prop <- vapply(cols, function(c) if (is.character(c$propertyUrl)) sub("^.*#", "", c$propertyUrl) else NA_character_, "")
  sep <- vapply(cols, function(c) if (is.character(c$separator)) c$separator else NA_character_, "")
  find <- function(p, required = TRUE) {
    i <- match(p, prop)
    if (is.na(i) && required) bad("the ExampleTable has no column with the property %s", p)
    i
  }
  i_id <- find("id")
  i_pt <- find("primaryText", FALSE)
  i_aw <- find("analyzedWord")
  i_gl <- find("gloss")
  i_tt <- find("translatedText", FALSE)
  i_lang <- find("languageReference", FALSE)
  i_cm <- find("comment", FALSE)
  i_text <- match(TRUE, tolower(col_name) %in% "text_id")
  for (i in c(i_aw, i_gl)) {
    if (is.na(sep[i]) || !nzchar(sep[i])) bad("the ExampleTable column '%s' (%s) declares no separator", col_name[i], prop[i])
  }
  url <- table$url
  if (!is.character(url) || length(url) != 1L) bad("the ExampleTable has no url")
  csv <- file.path(dirname(path), url)
  if (!file.exists(csv)) bad("the ExampleTable's file '%s' is not there", csv)
  rows <- read_cldf_csv(csv, fn, stats::na.omit(col_name[c(i_id, i_pt, i_aw, i_gl, i_tt, i_lang, i_cm, i_text)]))
  missing_cols <- setdiff(col_name[stats::na.omit(c(i_id, i_aw, i_gl))], names(rows))
  if (length(missing_cols)) bad("the column '%s' of the ExampleTable is missing from '%s'", missing_cols[1], csv)
  get <- function(i) if (is.na(i) || !col_name[i] %in% names(rows)) rep(NA_character_, nrow(rows)) else rows[[col_name[i]]]
  # an empty cell is no value
  get_value <- function(i) {
    v <- get(i)
    v[!nzchar(v)] <- NA_character_
    v
  }
  R <- nrow(rows)
  words <- split_at(get(i_aw), sep[i_aw], 0L)
  gloss <- split_at(get(i_gl), sep[i_gl], 0L)
  nw <- words$counts
  ng <- gloss$counts
  uneven_rows <- sum(nw != ng & ng > 0L)
  # glosses matched word for word; NA where the list is short
  W <- sum(nw)
  w_flat <- words$parts
  g_row <- rep.int(seq_len(R), ng)
  g_at <- sequence(ng)
  fits <- g_at <= nw[g_row]
  gl_flat <- rep(NA_character_, W)
  gl_flat[(cumsum(nw) - nw)[g_row[fits]] + g_at[fits]] <- gloss$parts[fits]
  # morphemes: each word and its gloss split at the joiners; a word whose
  # parts differ in number from its gloss's is one morpheme
  parts_w <- split_at(w_flat, "", 1L)
  parts_g <- split_at(gl_flat, "", 1L)
  mw <- parts_w$counts
  mg <- parts_g$counts
  # a word whose gloss is empty has no morphemes (a word of a record glossed
  # only in part, or of words only); the ellipsis write_cldf() puts for an
  # unglossed morpheme is no gloss
  gl_flat[which(gl_flat == "\u2026")] <- NA_character_
  bare <- !is.na(gl_flat) & !nzchar(gl_flat)
  uneven <- !is.na(gl_flat) & !bare & mw != mg
  nm <- ifelse(bare, 0L, ifelse(uneven, pmin(mw, 1L), mw))
  whole <- rep(uneven, nm)
  mb <- character(sum(nm))
  mb[!whole] <- parts_w$parts[!rep(uneven | bare, mw)]
  mb[whole] <- w_flat[uneven & nm > 0L]
  ge <- rep(NA_character_, length(mb))
  glossed <- !is.na(gl_flat) & !uneven & !bare
  ge[rep(glossed, nm)] <- parts_g$parts[rep(glossed, mg)]
  ge[whole] <- gl_flat[uneven & nm > 0L]
  word_rec <- rep(seq_len(R), nw)
  tok <- list(record = rep(word_rec, pmax(nm, 1L)), tx = rep(seq_len(W), pmax(nm, 1L)))
  mbcol <- rep(NA_integer_, sum(pmax(nm, 1L)))
  mbcol[rep(nm > 0L, pmax(nm, 1L))] <- seq_along(mb)
  tok$mb <- mbcol
  ids <- get(i_id)
  # the words of the primary text, where it has as many as the analysis
  primary <- split_at(get(i_pt), "", 2L)
  same <- primary$counts == nw
  pw <- rep(NA_character_, W)
  pw[rep(same, nw)] <- primary$parts[rep(same, primary$counts)]
  tiers <- list(ref = ids, tx = w_flat, pw = pw, mb = mb, ge = ge, ft = get_value(i_tt), pt = get_value(i_pt), nt = get_value(i_cm))
  fmt <- toolbox_format(names(tiers), levels = c(0L, 2L, 2L, 3L, 3L, 1L, 1L, 1L), text_marker = "id",
                        roles = c(words = "tx", morphemes = "mb", glosses = "ge", translation = "ft", comment = "nt"))
  text_id <- get_value(i_text)
  text <- rep(NA_character_, R)
  texts_table <- cldf_texts(tables, conforms, dirname(path))
  if (!is.null(texts_table) && !all(is.na(text_id))) text <- texts_table$title[match(text_id, texts_table$id)]
  text[is.na(text) & !is.na(text_id)] <- text_id[is.na(text) & !is.na(text_id)]
  tok <- lapply(tok, as.integer)
  rt <- new_records(R, file = csv, line = seq_len(R) + 1L, alignment = "cldf", text = text, language = get_value(i_lang),
                    text_id = if (!is.na(i_text)) text_id)
  out <- new_corpus(tiers, tok, fmt, rt)
  if (any(uneven)) {
    warn_user(fn, sprintf("%d word%s of '%s' %s a different number of morphemes and gloss parts (first: '%s' glossed '%s'); %s kept as one morpheme with the whole gloss",
                          sum(uneven), if (sum(uneven) == 1L) "" else "s", csv, if (sum(uneven) == 1L) "has" else "have",
                          w_flat[uneven][1], gl_flat[uneven][1], if (sum(uneven) == 1L) "it is" else "each is"),
              class = "corvane_warning_cldf_morphemes")
  }
  if (uneven_rows) {
    first <- which(nw != ng & ng > 0L)[1]
    warn_user(fn, sprintf("%d row%s of '%s' %s word and gloss lists of different lengths (first: row %d, id '%s': %d word%s, %d gloss%s); the words without a gloss have NA",
                          uneven_rows, if (uneven_rows == 1L) "" else "s", csv, if (uneven_rows == 1L) "has" else "have",
                          first, ids[first], nw[first], if (nw[first] == 1L) "" else "s", ng[first], if (ng[first] == 1L) "" else "es"),
              class = "corvane_warning_cldf_glosses")
  }
  out
}

# The CSV file as a data frame of strings, as CSVW reads it: no NA strings,
# nothing converted (the native reader; its problems name the file, line
# and column).
read_cldf_csv <- function(csv, fn, wanted = NULL) {
  bytes <- readBin(csv, "raw", file.size(csv))
  cols <- tryCatch(.Call(C__read_csv, bytes, wanted), error = function(e) {
    msg <- sub("^_read_csv\\(\\): ", "", conditionMessage(e))
    stop_user(fn, sprintf("cannot read '%s' as CSV: %s", csv, msg), class = c("corvane_error_cldf", "corvane_error_file"))
  })
  as_table(cols, if (length(cols)) length(cols[[1]]) else 0L)
}

# Strings cut into parts (see _split_at): list(parts, counts).
split_at <- function(x, sep, mode) {
  x <- as.character(x)
  .Call(C__split_at, x, if (nzchar(sep)) sep else " ", mode)
}

# The texts of a dataset: a table of texts (its file texts.csv, or a
# ContributionTable) with ID and Title (or Name) columns; NULL without one.
cldf_texts <- function(tables, conforms, dir) {
  url <- vapply(tables, function(t) if (is.character(t$url)) t$url else "", "")
  i <- which(grepl("#ContributionTable$", conforms) | basename(url) == "texts.csv")
  if (!length(i)) return(NULL)
  f <- file.path(dir, url[i[1]])
  if (!file.exists(f)) return(NULL)
  t <- tryCatch(utils::read.csv(f, colClasses = "character", encoding = "UTF-8", fileEncoding = "UTF-8", check.names = FALSE),
                error = function(e) NULL)
  if (is.null(t) || !"ID" %in% names(t)) return(NULL)
  title <- if ("Title" %in% names(t)) t$Title else if ("Name" %in% names(t)) t$Name else NULL
  if (is.null(title)) return(NULL)
  list(id = t$ID, title = title)
}

# ---- writing a dataset ---------------------------------------------------------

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
#' mapped back, a repeated id getting `_-2`, `_-3`, ...), `Language_ID`,
#' `Primary_Text` (the words), `Analyzed_Word`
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
#' @param ... The lines may also be named as arguments of their own:
#'   `words`, `morphemes`, `glosses`, `translation`, and `comment` (the
#'   notes tier for `Comment`; `NULL`: none).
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
write_cldf <- function(corpus, dir, language, language_name = NULL, tiers = NULL, overwrite = FALSE,
                       ids = c("example", "escaped"), include = c("glossed", "all"), extra = TRUE, ...) {
  fn <- "write_cldf()"
  lines <- share_args(tiers, list(...), fn, c("words", "morphemes", "glosses", "translation", "comment"))
  words <- lines$values$words
  morphemes <- lines$values$morphemes
  glosses <- lines$values$glosses
  translation <- lines$values$translation
  defaults <- lines$defaults
  comment <- lines$values$comment

  corpus <- hit_corpus(corpus, fn)
  corpus <- check_corpus(corpus, fn, "corpus")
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
  tiers <- share_tiers(corpus, words, morphemes, glosses, translation, fn, defaults)
  notes <- share_tiers(corpus, words, NULL, NULL, comment, fn, intersect(defaults, c("comment", "words")),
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
  if (!overwrite) refuse_existing(files, fn)
  # the three files as one set: all of them or none
  write_files(list(csv_bytes(examples), csv_bytes(languages), utf8_bytes(cldf_metadata(tab$extra))), files, fn, overwrite = TRUE, folder = dir)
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
  src <- corpus_records(corpus)$source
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
