# CLDF datasets read back into a language.corpus: the ExampleTable found
# through the metadata (by its dc:conformsTo, its columns by property URL,
# their separators as declared), every row a record, its words split into
# morphemes at the Leipzig joiners.  (write_cldf() lives with the other
# sharing functions in share.R.)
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
  fmt <- toolbox_format(names(tiers), levels = c(0L, 2L, 2L, 3L, 3L, 1L, 1L, 1L), text_marker = "id")
  log <- rep("ok(cldf)", R)
  names(log) <- sprintf("%s:%d", csv, seq_len(R) + 1L)
  text_id <- get_value(i_text)
  text <- rep(NA_character_, R)
  texts_table <- cldf_texts(tables, conforms, dirname(path))
  if (!is.null(texts_table) && !all(is.na(text_id))) text <- texts_table$title[match(text_id, texts_table$id)]
  text[is.na(text) & !is.na(text_id)] <- text_id[is.na(text) & !is.na(text_id)]
  tok <- lapply(tok, as.integer)
  out <- structure(list(tiers = tiers, tok.table = tok), format.descriptor = fmt, parse.log = log,
                   source.header = character(), text = text, corpus.key = corpus_key(), class = "language.corpus")
  attr(out, "record.language") <- get_value(i_lang)
  if (!is.na(i_text)) attr(out, "record.text_id") <- text_id
  attr(out, "pristine") <- list(tiers = tiers, tok = tok)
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
