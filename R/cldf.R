# CLDF datasets: read_cldf() reads the ExampleTable found through the
# metadata (by its dc:conformsTo, its columns by property URL or name,
# their separators and the CSV dialect as declared; every table path kept
# inside the dataset's folder) into a language.corpus, every example a
# record, its words split into morphemes at the Leipzig joiners and the
# boundary mark; write_cldf() writes a corpus as a dataset with an
# ExampleTable (and its texts, languages and media) that reads back to the
# same corpus.
# Covered by tests/testthat/test-cldf.R.

cldf_terms <- "http://cldf.clld.org/v1.0/terms.rdf#"

# The mark of a morpheme boundary that has no joiner (or whose joiner is
# not the one the Leipzig reading gives it), U+2027 HYPHENATION POINT: the
# reader drops it (src/formats/csv.cpp, _split_at modes 1 and 3).
cldf_mark <- "\u2027"

# The property of the metadata's column objects that says how joiners in a
# list of morphemes or glosses are read: "following" (a joiner between two
# parts belongs to the part after it, as Leipzig text is read; the default)
# or "between" (joiners only separate, they belong to no part).
cldf_joiners_key <- "urn:corvane:joiners"

#' Read the examples of a CLDF dataset
#'
#' Reads the ExampleTable of a CLDF dataset into a corpus, the same
#' `language.corpus` that [read_toolbox()] makes: every example is a record
#' with the id `ID`, its analyzed words on the tier `tx`, their morphemes on
#' `mb` and the glosses on `ge`, the words of the primary text on `pw`
#' (where it has as many words as the analysis: the words as written, such
#' as `kelomi`), and the per-record tiers `ft` (translated text), `pt`
#' (primary text, as written) and `nt` (comment).
#'
#' A word and its gloss are split into morphemes at `-` and `=` between two
#' other characters, the joiner kept with the part it precedes, as the
#' Leipzig rules write them (`kelo-mi` / `see-PST` gives `kelo`, `-mi` /
#' `see`, `-PST`); a joiner that ends a word stays with it (`ma-`). A word
#' that holds the mark `\u2027` (U+2027, which [write_cldf()] puts where a
#' boundary has no joiner or the joiner belongs to the part before it) is
#' split at its marks and nowhere else, and the marks are dropped:
#' `ma-\u2027tolo` gives `ma-`, `tolo`; a mark at the end only ends the
#' word (`x-ray\u2027` is the one morpheme `x-ray`). Where the metadata says
#' that a list's joiners only separate its parts (`"urn:corvane:joiners":
#' "between"` on the column, as [write_cldf()] writes glosses that carry no
#' joiners), the joiners between parts are dropped (`see-PST` gives `see`,
#' `PST`). A word whose morphemes and gloss parts differ in number is one
#' morpheme carrying the whole gloss; a row whose word and gloss lists
#' differ in length keeps `NA` glosses where they are missing. Both are
#' counted in a warning. A word whose gloss item is empty has no morphemes;
#' a gloss (or a part of one) of `"\u2026"` reads as no gloss.
#'
#' Every column of the ExampleTable is kept: `Language_ID`,
#' `Meta_Language_ID`, `Text_ID` and `Media_ID` as the record columns
#' `language`, `meta_language`, `text_id` and `media` ([parse_log()], the
#' record table; the media table as [media_of()] reads it, with a `Start`
#' and an `End` column of numbers as the records' `start` and `end`); a
#' list column with the separator of the analyzed words as a tier of the
#' words (of the morphemes where the metadata gives it
#' `"urn:corvane:joiners"`); every other column as a per-record tier named
#' after it. The record's text is the title of its text where the dataset
#' has a texts table. Rows whose `Main_Example_ID` names another example
#' are translations of it: per-record tiers of that example named `ft_` and
#' their `Meta_Language_ID` (`ft_ru`), not records of their own. What the
#' dataset declares is kept with the corpus, so that [write_cldf()] writes
#' its columns back under their names and properties.
#'
#' The dataset's files are read only inside the metadata file's folder (a
#' table path that leads outside it, through `..`, an absolute path or a
#' symbolic link, is refused), only when they are regular files, and in the
#' CSV dialect the metadata declares (`delimiter`, `quoteChar`, `header`,
#' `encoding`). No value of the corpus holds a control character: a field
#' that holds one (a tab or a line break outside a list separated by it
#' included) is an error naming its line and column, as is a row with fewer
#' fields than the header.
#'
#' @param path CLDF metadata files, or directories that hold one (the JSON
#'   file whose `dc:conformsTo` names a CLDF module, such as
#'   `Generic-metadata.json` or `metadata.json`); several give one corpus.
#' @param level_names Level aliases for queries, as in [toolbox_format()]:
#'   tier names named by the alias wanted (by default `r`, `w` and `m` name
#'   the records, words and morphemes).
#' @return A `language.corpus`; every record's status is `"ok"`. Its
#'   attribute `annotations` counts the rows and list items of the file and
#'   those read; any not read are named in a warning of class
#'   `corvane_warning_not_read`.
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
read_cldf <- function(path, level_names = NULL) {
  fn <- "read_cldf()"
  if (!is.character(path) || !length(path) || anyNA(path) || !all(nzchar(path))) {
    stop_user(fn, "'path' must be CLDF metadata files or directories holding one", class = "corvane_error_argument")
  }
  metas <- vapply(path, cldf_metadata_path, "", fn = fn, USE.NAMES = FALSE)
  parts <- lapply(metas, cldf_dataset, level_names = level_names, fn = fn)
  if (length(parts) == 1L) return(parts[[1]])
  out <- combine_corpora(parts, fn, sprintf("the dataset of '%s'", metas))
  counts <- Reduce(`+`, lapply(parts, attr, "annotations"))
  if (is.null(attr(out, "annotations"))) attr(out, "annotations") <- counts
  out
}

# The metadata file a path stands for: the path itself, or the one JSON
# file of a directory whose content is CLDF metadata.
cldf_metadata_path <- function(p, fn) {
  if (dir.exists(p)) {
    files <- list.files(p, pattern = "[.]json$", ignore.case = TRUE, full.names = TRUE)
    files <- files[!dir.exists(files)]
    # the usual names first, so that a broken one is what is reported
    files <- files[order(!grepl("metadata[.]json$", basename(files), ignore.case = TRUE))]
    found <- character()
    named <- grepl("(^|-)metadata[.]json$", basename(files), ignore.case = TRUE)
    broken <- NULL
    for (f in files) {
      md <- tryCatch(cldf_read_json(f, fn), corvane_error = function(e) e)
      if (inherits(md, "condition")) {
        if (is.null(broken) && f %in% files[named]) broken <- md
      } else if (is_cldf_metadata(md)) {
        found <- c(found, f)
      }
    }
    # none says it is CLDF: the one named as metadata files are
    if (!length(found) && is.null(broken) && sum(named) == 1L) found <- files[named]
    if (length(found) == 1L) return(found)
    if (length(found) > 1L) {
      stop_user(fn, sprintf("the directory '%s' holds %d CLDF metadata files (%s): give the one to read as 'path'", p, length(found),
                            quote_list(basename(found))), class = c("corvane_error_cldf", "corvane_error_file"))
    }
    if (!is.null(broken)) stop(broken)
    stop_user(fn, sprintf("the directory '%s' holds no CLDF metadata file (a JSON file whose dc:conformsTo names a CLDF module)", p),
              class = "corvane_error_file")
  }
  if (!file.exists(p)) stop_user(fn, sprintf("cannot find the CLDF metadata file '%s'", p), class = "corvane_error_file")
  p
}

# Whether parsed JSON is CLDF metadata: it conforms to a CLDF module, or
# declares a table that conforms to a CLDF component.
is_cldf_metadata <- function(md) {
  if (!is.list(md) || is.null(names(md))) return(FALSE)
  is_cldf <- function(v) is.character(v) && length(v) == 1L && !is.na(v) && grepl("^https?://cldf[.]clld[.]org/v1[.]0/terms[.]rdf#", v)
  if (is_cldf(md[["dc:conformsTo"]])) return(TRUE)
  is.list(md$tables) && any(vapply(md$tables, function(t) is.list(t) && is_cldf(t[["dc:conformsTo"]]), NA))
}

# A message from elsewhere (jsonlite, the file system) made fit to show:
# valid UTF-8, no control characters, not too long.
clean_message <- function(x) {
  x <- paste(x, collapse = " ")
  Encoding(x) <- "UTF-8"
  x <- iconv(x, "UTF-8", "UTF-8", sub = "byte")
  x <- gsub("[\001-\037\177]+", " ", x, useBytes = TRUE)
  if (nchar(x, type = "bytes") > 300L) x <- paste0(substr(x, 1L, 200L), " ...")
  trimws(x)
}

# The bytes of a file of the dataset: a regular file only (a FIFO is not
# waited on, a device not read).
cldf_file_bytes <- function(f, fn, what) {
  tryCatch(.Call(C__read_file, f, NULL), error = function(e) {
    msg <- conditionMessage(e)
    # a time limit or an allocation that failed goes on as R raised it
    if (!startsWith(msg, "_read_file(): ")) stop(e)
    why <- sub("^_read_file\\(\\): (cannot read '.*': )?", "", msg)
    stop_user(fn, sprintf("cannot read %s '%s': %s", what, f, clean_message(why)), class = c("corvane_error_cldf", "corvane_error_file"))
  })
}

cldf_read_json <- function(f, fn) {
  bytes <- cldf_file_bytes(f, fn, "the metadata file")
  bad <- function(why) stop_user(fn, sprintf("'%s' is not valid JSON: %s", f, why), class = c("corvane_error_cldf", "corvane_error_file"))
  if (length(bytes) >= 3L && identical(bytes[1:3], as.raw(c(0xef, 0xbb, 0xbf)))) bytes <- bytes[-(1:3)]
  if (any(bytes == as.raw(0L))) bad("it holds NUL bytes")
  txt <- rawToChar(bytes)
  Encoding(txt) <- "UTF-8"
  if (!validUTF8(txt)) bad("it is not UTF-8 text")
  start <- sub("^[[:space:]]+", "", substr(txt, 1L, 2000L))
  if (!startsWith(start, "{")) {
    first <- sub("\n.*$", "", start)
    seems <- if (!nzchar(start)) "it is empty" else if (startsWith(start, "\\")) {
      "it seems to be a Toolbox file (read it with read_toolbox())"
    } else if (startsWith(start, "<")) {
      "it seems to be XML (an ELAN, FLEx or LIFT file?)"
    } else if (grepl(",|\t", first)) {
      "it seems to be a table: give the dataset's metadata file (or its folder) instead"
    } else {
      "CLDF metadata is a JSON object, beginning with '{'"
    }
    bad(seems)
  }
  tryCatch(jsonlite::parse_json(txt, simplifyVector = FALSE), error = function(e) bad(clean_message(conditionMessage(e))))
}

# One string of a JSON value, or NA.
json_string <- function(v) if (is.character(v) && length(v) == 1L && !is.na(v)) v else NA_character_

# The path of a table's file: its url resolved against the dataset's folder
# `base` (symbolic links followed), refused unless it lies inside that
# folder; NULL for a table without a url when `optional`.
cldf_table_path <- function(url, base, what, bad) {
  url <- json_string(url)
  if (is.na(url)) bad("the %s has no url", what)
  if (grepl("[\001-\037]", url)) bad("the %s's url holds a control character", what)
  if (!nzchar(trimws(url)) || trimws(url) %in% c(".", "./")) {
    bad("the %s's url is '%s', which names the dataset's folder, not a table file", what, url)
  }
  if (grepl("^[A-Za-z][A-Za-z0-9+.-]+:", url) && !grepl("^file:", url, ignore.case = TRUE)) {
    bad("the %s's file is on the web ('%s'); only the files of a dataset on this computer are read: download the dataset and read that copy",
        what, url)
  }
  p <- if (grepl("^file:", url, ignore.case = TRUE)) reference_path(url) else tryCatch(utils::URLdecode(url), error = function(e) url)
  if (!is_absolute_path(p)) p <- file.path(base, p)
  inside <- function(x) startsWith(x, paste0(sub("/$", "", base), "/"))
  # by its name first (whether a file outside is there is not told), then
  # with every link followed
  if (!inside(lexical_path(p))) bad("the %s's file '%s' lies outside the dataset's folder '%s'; only the files inside it are read", what, url, base)
  if (!file.exists(p)) bad("the %s's file '%s' is not there", what, p)
  real <- normalizePath(p, winslash = "/", mustWork = TRUE)
  if (!inside(real)) {
    bad("the %s's file '%s' lies outside the dataset's folder '%s' (it is '%s'); only the files inside it are read", what, url, base, real)
  }
  if (dir.exists(real)) bad("the %s's file '%s' is a directory, not a table file", what, url)
  real
}

# A path with its "." and ".." parts resolved by name, links not followed.
lexical_path <- function(p) {
  p <- gsub("\\", "/", p, fixed = TRUE)
  lead <- if (startsWith(p, "/")) "/" else ""
  out <- character()
  for (part in strsplit(p, "/", fixed = TRUE)[[1]]) {
    if (part %in% c("", ".")) next
    if (part == "..") out <- utils::head(out, -1L) else out <- c(out, part)
  }
  paste0(lead, paste(out, collapse = "/"))
}

# The CSV dialect of a table: the metadata's, the table's own on top of it.
cldf_dialect <- function(md, table, what, bad) {
  d <- list()
  for (src in list(md$dialect, table$dialect)) {
    if (is.list(src) && !is.null(names(src))) for (k in names(src)) d[k] <- list(src[[k]])
  }
  has <- function(k) k %in% names(d)
  one_char <- function(k, default) {
    if (!has(k)) return(default)
    v <- d[[k]]
    if (is.null(v)) return("")
    if (!is.character(v) || length(v) != 1L || is.na(v) || nchar(v, type = "chars") != 1L) {
      bad("the %s's dialect gives '%s' as %s, which must be one character", what, paste(format(v), collapse = " "), k)
    }
    if (nchar(v, type = "bytes") != 1L) bad("the %s's dialect gives '%s' as %s; only delimiters and quotes of one byte are read", what, v, k)
    v
  }
  delimiter <- one_char("delimiter", ",")
  if (!nzchar(delimiter)) bad("the %s's dialect has no delimiter", what)
  quote <- one_char("quoteChar", "\"")
  if (delimiter %in% c("\n", "\r") || identical(delimiter, quote)) bad("the %s's dialect gives a delimiter that cannot separate fields", what)
  flag <- function(k, default) {
    if (!has(k)) return(default)
    v <- d[[k]]
    if (!is.logical(v) || length(v) != 1L || is.na(v)) bad("the %s's dialect gives %s as something other than true or false", what, k)
    v
  }
  count <- function(k, default) {
    if (!has(k)) return(default)
    v <- d[[k]]
    if (!is.numeric(v) || length(v) != 1L || is.na(v) || v < 0 || v != round(v)) bad("the %s's dialect's %s must be a whole number", what, k)
    v
  }
  header <- flag("header", TRUE)
  rows <- count("headerRowCount", if (header) 1 else 0)
  if (rows > 1) bad("the %s's dialect has %d header rows; only tables with one header row or none are read", what, as.integer(rows))
  if (!flag("doubleQuote", TRUE)) bad("the %s's dialect escapes quotes with a backslash (doubleQuote false), which is not read", what)
  if (count("skipRows", 0) > 0 || count("skipColumns", 0) > 0) bad("the %s's dialect skips rows or columns, which is not read", what)
  enc <- if (has("encoding")) json_string(d$encoding) else "utf-8"
  if (is.na(enc) || !nzchar(enc)) bad("the %s's dialect gives no encoding", what)
  comment <- if (has("commentPrefix")) json_string(d$commentPrefix) else NA_character_
  list(delimiter = delimiter, quote = quote, header = rows == 1, encoding = enc,
       comment = if (!is.na(comment) && nzchar(comment)) comment else NA_character_)
}

# The columns a table's schema declares: name (from `name`, else its
# titles), the property's full URL and its last part, separator, datatype
# (as JSON), how its joiners are read; virtual columns left out.
cldf_schema <- function(table, what, bad) {
  ts <- table$tableSchema
  if (is.character(ts)) bad("the %s's schema lies in a file of its own ('%s'), which is not read: put it into the metadata", what, ts[1])
  cols <- if (is.list(ts)) ts$columns else NULL
  if (!is.list(cols) || !length(cols)) bad("the %s has no columns", what)
  one <- function(k) {
    col <- cols[[k]]
    if (!is.list(col) || is.null(names(col))) bad("column %d of the %s is not a JSON object", k, what)
    name <- json_string(col$name)
    if (is.na(name)) {
      ti <- col$titles
      if (is.list(ti)) ti <- unlist(ti, use.names = FALSE)
      name <- if (is.character(ti) && length(ti)) ti[1] else NA_character_
    }
    if (is.na(name) || !nzchar(name)) bad("column %d of the %s has no name (nor titles): give it a \"name\"", k, what)
    if (grepl("[\001-\037]", name)) bad("column %d of the %s has a name with a control character", k, what)
    prop <- json_string(col$propertyUrl)
    sep <- col$separator
    if (!is.null(sep) && (!is.character(sep) || length(sep) != 1L || is.na(sep))) bad("the %s's column '%s' has a separator that is not a string", what, name)
    dt <- if (is.null(col$datatype)) NA_character_ else as.character(jsonlite::toJSON(col$datatype, auto_unbox = TRUE))
    jo <- json_string(col[[cldf_joiners_key]])
    list(name = name, property = prop, prop = if (is.na(prop)) NA_character_ else sub("^.*[#/:]", "", prop),
         separator = if (is.null(sep)) NA_character_ else sep, datatype = dt,
         joiners = if (jo %in% c("following", "between")) jo else NA_character_, virtual = isTRUE(col$virtual))
  }
  rows <- lapply(seq_along(cols), one)
  out <- data.frame(lapply(c(name = "name", property = "property", prop = "prop", separator = "separator", datatype = "datatype",
                             joiners = "joiners"), function(k) vapply(rows, `[[`, "", k)), stringsAsFactors = FALSE)
  out$virtual <- vapply(rows, `[[`, NA, "virtual")
  out <- out[!out$virtual, , drop = FALSE]
  if (anyDuplicated(out$name)) bad("the %s names the column '%s' twice", what, out$name[anyDuplicated(out$name)])
  rownames(out) <- NULL
  out
}

# A table's rows: a list of its columns (strings as written, "" for an
# empty field) named by the header, and the line each row starts on.
cldf_read_table <- function(file, dialect, names, allow, fn) {
  bytes <- cldf_file_bytes(file, fn, "the table")
  enc <- tolower(gsub("[-_]", "", dialect$encoding))
  if (!enc %in% c("utf8", "ascii", "usascii")) {
    conv <- tryCatch(iconv(list(bytes), from = dialect$encoding, to = "UTF-8", toRaw = TRUE)[[1]], error = function(e) NULL,
                     warning = function(w) NULL)
    if (is.null(conv)) {
      stop_user(fn, sprintf("cannot read '%s': it is not text in the encoding '%s' its dialect declares", file, dialect$encoding),
                class = c("corvane_error_cldf", "corvane_error_file"))
    }
    bytes <- conv
  }
  opts <- list(delimiter = dialect$delimiter, quote = dialect$quote, header = dialect$header,
               names = if (!dialect$header) names, allow = allow)
  cols <- tryCatch(.Call(C__read_csv, bytes, NULL, opts), error = function(e) {
    msg <- sub("^_read_csv\\(\\): ", "", conditionMessage(e))
    stop_user(fn, sprintf("cannot read '%s' as CSV: %s", file, clean_message(msg)), class = c("corvane_error_cldf", "corvane_error_file"))
  })
  n <- if (length(cols)) length(cols[[1]]) else 0L
  if (anyDuplicated(names(cols))) {
    stop_user(fn, sprintf("cannot read '%s': its header names the column '%s' twice", file, names(cols)[anyDuplicated(names(cols))]),
              class = c("corvane_error_cldf", "corvane_error_file"))
  }
  if (!is.na(dialect$comment) && length(cols) && any(startsWith(cols[[1]], dialect$comment))) {
    at <- which(startsWith(cols[[1]], dialect$comment))[1]
    stop_user(fn, sprintf("cannot read '%s': line %d begins with the dialect's comment prefix '%s', and comment lines are not skipped: remove the line or set \"commentPrefix\" to null",
                          file, attr(cols, "lines")[at], dialect$comment), class = c("corvane_error_cldf", "corvane_error_file"))
  }
  list(columns = cols, lines = attr(cols, "lines"), n = n)
}

# Strings cut into parts (see _split_at): list(parts, counts).
split_at <- function(x, sep, mode) {
  x <- as.character(x)
  .Call(C__split_at, x, if (nzchar(sep)) sep else " ", mode)
}

# The words of CLDF lists and their glosses split into morphemes, as the
# reader places them (and as the writer checks what it wrote): `w` and `g`
# one analyzed word and its gloss item per word (g NA where the word has
# no gloss item); `mode_w`, `mode_g` the split modes (1: joiners with the
# part after them, 3: joiners only between parts).  An empty gloss item is
# a word without morphemes, a gloss of "\u2026" no gloss; a word whose
# parts and gloss parts differ in number one morpheme with the whole gloss.
# list(nm (morphemes per word), mb, ge, uneven, bare).
cldf_morphemes <- function(w, g, mode_w, mode_g) {
  g[which(g == "\u2026")] <- NA_character_
  bare <- !is.na(g) & !nzchar(g)
  pw <- split_at(w, "", mode_w)
  pg <- split_at(g, "", mode_g)
  mw <- pw$counts
  mg <- pg$counts
  # an empty word with a gloss: one empty morpheme, glossed whole
  empty <- !is.na(w) & !nzchar(w) & !bare
  uneven <- !is.na(g) & !bare & mw != mg & !empty
  nm <- ifelse(bare, 0L, ifelse(uneven | empty, pmax(pmin(mw, 1L), empty), mw))
  uneven_or_empty <- uneven | empty
  whole <- rep(uneven_or_empty, nm)
  mb <- character(sum(nm))
  mb[!whole] <- pw$parts[!rep(uneven_or_empty | bare, mw)]
  mb[whole] <- w[uneven_or_empty & nm > 0L]
  ge <- rep(NA_character_, length(mb))
  glossed <- !is.na(g) & !uneven_or_empty & !bare
  ge[rep(glossed, nm)] <- pg$parts[rep(glossed, mg)]
  ge[whole] <- g[uneven_or_empty & nm > 0L]
  ge[which(ge %in% c("\u2026", "-\u2026", "=\u2026"))] <- NA_character_
  list(nm = as.integer(nm), mb = mb, ge = ge, uneven = uneven, bare = bare)
}

# The roles of an ExampleTable's columns: by property, else by name.
cldf_column_roles <- function(cols) {
  by_prop <- c(id = "id", primaryText = "primary", analyzedWord = "words", gloss = "glosses", translatedText = "translation",
               languageReference = "language", metaLanguageReference = "meta_language", comment = "comment",
               mediaReference = "media", contributionReference = "text")
  by_name <- c(id = "id", primary_text = "primary", analyzed_word = "words", gloss = "glosses", translated_text = "translation",
               language_id = "language", meta_language_id = "meta_language", comment = "comment", media_id = "media",
               text_id = "text", main_example_id = "main")
  role <- unname(by_prop[cols$prop])
  named <- unname(by_name[tolower(cols$name)])
  # a name stands for a role no property gives
  free <- is.na(role) & is.na(cols$property) & !is.na(named)
  role[free] <- named[free]
  role[duplicated(role) & !is.na(role)] <- NA_character_
  role
}

# One dataset read into a corpus.
cldf_dataset <- function(meta, level_names, fn) {
  md <- cldf_read_json(meta, fn)
  base <- normalizePath(dirname(meta), winslash = "/", mustWork = TRUE)
  bad <- function(...) stop_user(fn, sprintf("'%s': %s", meta, sprintf(...)), class = c("corvane_error_cldf", "corvane_error_file"))
  tables <- if (is.list(md) && !is.null(names(md))) md$tables else NULL
  if (!is.list(tables) || !length(tables)) bad("the metadata declares no tables")
  conforms <- vapply(tables, function(t) if (is.list(t)) json_string(t[["dc:conformsTo"]]) else NA_character_, "")
  conforms[is.na(conforms)] <- ""
  ex <- which(grepl("#ExampleTable$", conforms))
  if (!length(ex)) bad("the metadata declares no ExampleTable (a table whose dc:conformsTo ends in #ExampleTable)")
  table <- tables[[ex[1]]]
  cols <- cldf_schema(table, "ExampleTable", bad)
  cols$role <- cldf_column_roles(cols)
  k_of <- function(r) match(r, cols$role)
  for (r in c("id", "words", "glosses")) {
    if (is.na(k_of(r))) bad("the ExampleTable has no column with the property %s", c(id = "id", words = "analyzedWord", glosses = "gloss")[[r]])
  }
  for (r in c("words", "glosses")) {
    k <- k_of(r)
    if (is.na(cols$separator[k]) || !nzchar(cols$separator[k])) {
      bad("the ExampleTable column '%s' (%s) declares no separator", cols$name[k], cols$prop[k])
    }
  }
  wsep <- cols$separator[k_of("words")]
  # list columns of the words (and of their morphemes)
  cols$level <- ifelse(!is.na(cols$separator) & cols$separator == wsep & (is.na(cols$role) | cols$role %in% c("words", "glosses")),
                       ifelse(cols$role %in% "words" | (!is.na(cols$joiners) & !cols$role %in% "glosses"), "m", "w"), "r")
  cols$level[cols$role %in% "glosses"] <- "g"
  csv <- cldf_table_path(table$url, base, "ExampleTable", bad)
  dialect <- cldf_dialect(md, table, "ExampleTable", bad)
  # tabs and line breaks are read only inside the lists they separate
  lists <- cols$level != "r"
  allow <- as.integer(grepl("\t", cols$separator) & lists) + 2L * as.integer(grepl("[\r\n]", cols$separator) & lists)
  names(allow) <- cols$name
  tab <- cldf_read_table(csv, dialect, cols$name, allow[allow > 0L], fn)
  header <- names(tab$columns)
  at <- match(cols$name, header)
  # a header that names none of the schema's columns: by position
  if (all(is.na(at)) && length(header) == nrow(cols)) at <- seq_len(nrow(cols))
  for (r in c("id", "words", "glosses")) {
    if (is.na(at[k_of(r)])) bad("the column '%s' of the ExampleTable is missing from '%s'", cols$name[k_of(r)], csv)
  }
  # columns of the file the schema does not declare are kept too
  more <- setdiff(seq_along(header), at)
  if (length(more)) {
    add <- cols[rep(NA_integer_, length(more)), , drop = FALSE]
    add$name <- header[more]
    add$virtual <- FALSE
    add$level <- "r"
    cols <- rbind(cols, add)
    at <- c(at, more)
    rownames(cols) <- NULL
  }
  R0 <- tab$n
  cols$tier <- NA_character_
  cols$record <- NA_character_
  cell <- function(k) if (is.na(k) || is.na(at[k])) rep("", R0) else tab$columns[[at[k]]]
  line_of <- tab$lines
  # times on the recording, where the dataset gives them as numbers
  for (k in which(tolower(cols$name) %in% c("start", "end") & is.na(cols$role) & cols$level == "r")) {
    v <- cell(k)
    num <- suppressWarnings(as.numeric(v))
    if (identical(is.na(num), !nzchar(v)) && !tolower(cols$name[k]) %in% cols$role) cols$role[k] <- tolower(cols$name[k])
  }
  ids_all <- cell(k_of("id"))
  # translations of another example: not records of their own
  main_of <- cell(k_of("main"))
  main_at <- match(main_of, ids_all)
  is_tr <- nzchar(main_of) & !is.na(main_at)
  is_tr[is_tr] <- !nzchar(main_of[main_at[is_tr]])
  keep <- which(!is_tr)
  R <- length(keep)
  value <- function(v) {
    v[!nzchar(v)] <- NA_character_
    v
  }
  lost <- list()
  note_lost <- function(what, n, r) {
    if (n > 0L) lost[[length(lost) + 1L]] <<- list(what = what, n = n, first = sprintf("line %d, id '%s'", line_of[r], ids_all[r]))
  }
  in_file <- R0
  # the words and their glosses, word for word
  words <- split_at(cell(k_of("words"))[keep], wsep, 0L)
  gloss <- split_at(cell(k_of("glosses"))[keep], cols$separator[k_of("glosses")], 0L)
  nw <- words$counts
  ng <- gloss$counts
  W <- sum(nw)
  word_rec <- rep.int(seq_len(R), nw)
  ids <- ids_all[keep]
  # items of a list matched to the words: NA where the list is short, the
  # items past the words not read
  by_word <- function(parts, counts, what) {
    rows <- rep.int(seq_len(R), counts)
    pos <- sequence(counts)
    fits <- pos <= nw[rows]
    out <- rep(NA_character_, W)
    out[(cumsum(nw) - nw)[rows[fits]] + pos[fits]] <- parts[fits]
    if (any(!fits)) note_lost(what, sum(!fits), keep[rows[!fits][1]])
    out
  }
  w_flat <- words$parts
  in_file <- in_file + W + length(gloss$parts)
  gl_flat <- by_word(gloss$parts, ng, sprintf("%s items with no word to go with", cols$name[k_of("glosses")]))
  # rows with fewer glosses than words (those with more: items not read)
  uneven_rows <- sum(ng < nw & ng > 0L)
  mode_of <- function(k) if (cols$joiners[k] %in% "between") 3L else 1L
  m <- cldf_morphemes(w_flat, gl_flat, mode_of(k_of("words")), mode_of(k_of("glosses")))
  nm <- m$nm
  uneven <- m$uneven
  tok <- list(record = rep(word_rec, pmax(nm, 1L)), tx = rep(seq_len(W), pmax(nm, 1L)))
  mbcol <- rep(NA_integer_, sum(pmax(nm, 1L)))
  mbcol[rep(nm > 0L, pmax(nm, 1L))] <- seq_along(m$mb)
  tok$mb <- mbcol
  # the words of the primary text, where it has as many as the analysis
  primary <- split_at(cell(k_of("primary"))[keep], "", 2L)
  same <- primary$counts == nw
  pw <- rep(NA_character_, W)
  pw[rep(same, nw)] <- primary$parts[rep(same, primary$counts)]
  tx <- if (any(grepl(cldf_mark, w_flat, fixed = TRUE))) gsub(cldf_mark, "", w_flat, fixed = TRUE) else w_flat
  tiers <- list(ref = ids, tx = tx, pw = pw, mb = m$mb, ge = m$ge)
  levels <- c(0L, 2L, 2L, 3L, 3L)
  taken <- c("ref", "tx", "pw", "mb", "ge", "ft", "pt", "nt", "record")
  cols$tier[k_of("id")] <- "ref"
  cols$tier[k_of("words")] <- "mb"
  cols$tier[k_of("glosses")] <- "ge"
  # further lists of the words and of their morphemes
  extra <- which(is.na(cols$role) & cols$level %in% c("w", "m"))
  names_extra <- unique_identifiers(cols$name[extra], taken)
  taken <- c(taken, names_extra)
  for (j in seq_along(extra)) {
    k <- extra[j]
    sp <- split_at(cell(k)[keep], cols$separator[k], 0L)
    in_file <- in_file + length(sp$parts)
    items <- by_word(sp$parts, sp$counts, sprintf("%s items with no word to go with", cols$name[k]))
    if (cols$level[k] == "w") {
      items[which(!nzchar(items))] <- NA_character_
      tiers[[names_extra[j]]] <- items
      levels <- c(levels, 2L)
    } else {
      # a part per morpheme, where the word has as many
      # an item of one ellipsis: none of the word's morphemes has a value
      items[which(items == "\u2026")] <- NA_character_
      v <- cldf_item_parts(items, nm, mode_of(k))
      miss <- attr(v, "miss")
      attr(v, "miss") <- NULL
      if (any(miss)) {
        note_lost(sprintf("%s items with another number of parts than their word's morphemes", cols$name[k]), sum(miss),
                  keep[word_rec[which(miss)[1]]])
      }
      tiers[[names_extra[j]]] <- v
      levels <- c(levels, 3L)
    }
    cols$tier[k] <- names_extra[j]
  }
  # per-record tiers: translation, primary text, comment, the other columns
  per_record <- list(ft = value(cell(k_of("translation"))[keep]), pt = value(cell(k_of("primary"))[keep]),
                     nt = value(cell(k_of("comment"))[keep]))
  cols$tier[k_of("translation")] <- "ft"
  cols$tier[k_of("primary")] <- "pt"
  cols$tier[k_of("comment")] <- "nt"
  # the translations linked to an example by Main_Example_ID
  translations <- NULL
  if (any(is_tr)) {
    tr <- which(is_tr)
    main_rec <- match(main_at[tr], keep)
    lang <- cell(k_of("meta_language"))[tr]
    key <- ifelse(nzchar(lang), paste0("ft_", lang), "ft_2")
    # a second translation of an example in the same language: a tier of its own
    nth <- stats::ave(seq_along(tr), paste(main_rec, key), FUN = seq_along)
    key[nth > 1L] <- paste0(key[nth > 1L], "_", nth[nth > 1L])
    tier_names <- unique_identifiers(unique(key), taken)
    taken <- c(taken, tier_names)
    key <- tier_names[match(key, unique(key))]
    for (t in unique(key)) {
      v <- rep(NA_character_, R)
      mine <- key == t
      v[main_rec[mine]] <- value(cell(k_of("translation"))[tr[mine]])
      per_record[[t]] <- v
    }
    rows_tr <- as_table(lapply(seq_along(header), function(h) tab$columns[[h]][tr]), length(tr))
    names(rows_tr) <- header
    translations <- list(main = ids_all[main_at[tr]], tier = key, rows = rows_tr, lines = line_of[tr])
    # analyses of translation rows have no place in the corpus
    aw_tr <- split_at(cell(k_of("words"))[tr], wsep, 0L)
    g_tr <- split_at(cell(k_of("glosses"))[tr], cols$separator[k_of("glosses")], 0L)
    n_tr <- sum(nzchar(aw_tr$parts)) + sum(nzchar(g_tr$parts))
    in_file <- in_file + n_tr
    note_lost("analyses of translation rows (kept for writing back)", n_tr, tr[1])
  }
  # the other columns, each a per-record tier
  rest <- which(is.na(cols$tier) & is.na(cols$role) & cols$level == "r")
  if (length(rest)) {
    nms <- unique_identifiers(cols$name[rest], taken)
    for (j in seq_along(rest)) per_record[[nms[j]]] <- value(cell(rest[j])[keep])
    cols$tier[rest] <- nms
  }
  tiers <- c(tiers, per_record)
  levels <- c(levels, rep(1L, length(per_record)))
  fmt <- tryCatch(toolbox_format(names(tiers), levels = levels, text_marker = "id", level_names = level_names,
                                 roles = c(words = "tx", morphemes = "mb", glosses = "ge", translation = "ft", comment = "nt",
                                           primary_text = "pt", primary_words = "pw")),
                  corvane_error_format = function(e) {
                    stop_user(fn, sub("^toolbox_format\\(\\): ", "", conditionMessage(e)), class = "corvane_error_format")
                  })
  # record columns: languages, texts, media and times
  rec <- list()
  for (r in c("language", "meta_language", "text", "start", "end")) {
    k <- k_of(r)
    if (is.na(k)) next
    name <- if (r == "text") "text_id" else r
    rec[[name]] <- if (r %in% c("start", "end")) suppressWarnings(as.numeric(cell(k)[keep])) else value(cell(k)[keep])
    cols$record[k] <- name
  }
  text <- rep(NA_character_, R)
  texts <- NULL
  if (!is.null(rec$text_id)) {
    texts <- cldf_texts(md, tables, conforms, table, cols$name[k_of("text")], base, bad, fn)
    if (!is.null(texts)) text <- texts$title[match(rec$text_id, texts$id)]
    text[is.na(text) & !is.na(rec$text_id)] <- rec$text_id[is.na(text) & !is.na(rec$text_id)]
  }
  media <- NULL
  if (!is.na(k_of("media"))) {
    media <- cldf_media(md, tables, conforms, base, meta, bad, fn)
    mid <- value(cell(k_of("media"))[keep])
    rec$media <- if (is.null(media)) rep(NA_integer_, R) else match(mid, media$ids)
    cols$record[k_of("media")] <- "media"
  }
  tok <- lapply(tok, as.integer)
  rt <- do.call(new_records, c(list(R, file = csv, line = line_of[keep], alignment = "cldf", text = text), rec))
  not_read <- sum(vapply(lost, `[[`, 0L, "n"))
  info <- list(columns = cols[, c("name", "property", "separator", "datatype", "joiners", "role", "tier", "record")],
               translations = translations, texts = texts$table, languages = cldf_languages(md, tables, conforms, base, bad, fn))
  out <- new_corpus(tiers, tok, fmt, rt, media = media$table, cldf = info,
                    annotations = c(file = as.integer(in_file), read = as.integer(in_file - not_read)))
  if (any(uneven)) {
    warn_user(fn, sprintf("%d word%s of '%s' %s a different number of morphemes and gloss parts (first: '%s' glossed '%s'); %s kept as one morpheme with the whole gloss",
                          sum(uneven), if (sum(uneven) == 1L) "" else "s", csv, if (sum(uneven) == 1L) "has" else "have",
                          w_flat[uneven][1], gl_flat[uneven][1], if (sum(uneven) == 1L) "it is" else "each is"),
              class = "corvane_warning_cldf_morphemes")
  }
  if (uneven_rows) {
    first <- which(ng < nw & ng > 0L)[1]
    warn_user(fn, sprintf("%d row%s of '%s' %s word and gloss lists of different lengths (first: line %d, id '%s': %d word%s, %d gloss%s); the words without a gloss have NA",
                          uneven_rows, if (uneven_rows == 1L) "" else "s", csv, if (uneven_rows == 1L) "has" else "have",
                          line_of[keep[first]], ids[first], nw[first], if (nw[first] == 1L) "" else "s", ng[first],
                          if (ng[first] == 1L) "" else "es"),
              class = "corvane_warning_cldf_glosses")
  }
  if (length(lost)) {
    warn_user(fn, sprintf("%d list item%s of '%s' %s not read: %s", not_read, if (not_read == 1L) "" else "s", csv,
                          if (not_read == 1L) "was" else "were",
                          paste(vapply(lost, function(l) sprintf("%d %s (first: %s)", l$n, l$what, l$first), ""), collapse = "; ")),
              class = "corvane_warning_not_read")
  }
  out
}

# A further table of the dataset read as it is written: list(columns (its
# schema, or its header where it declares none), rows (a data frame of
# strings), url); NULL for table number `i` of none.
cldf_side_table <- function(md, tables, i, base, what, bad, fn) {
  if (!length(i) || is.na(i)) return(NULL)
  t <- tables[[i]]
  path <- cldf_table_path(t$url, base, what, bad)
  dialect <- cldf_dialect(md, t, what, bad)
  schema <- if (is.list(t$tableSchema) && length(t$tableSchema$columns)) cldf_schema(t, what, bad) else NULL
  tab <- cldf_read_table(path, dialect, if (!is.null(schema)) schema$name, NULL, fn)
  rows <- as_table(tab$columns, tab$n)
  if (is.null(schema)) {
    schema <- data.frame(name = names(rows), property = NA_character_, prop = NA_character_, separator = NA_character_,
                         datatype = NA_character_, joiners = NA_character_, virtual = FALSE, stringsAsFactors = FALSE)
  }
  list(columns = schema, rows = rows, url = json_string(t$url))
}

# The column of a side table with one of the properties, else one of the
# names (case aside).
side_column <- function(side, props, names) {
  k <- match(TRUE, side$columns$prop %in% props)
  if (is.na(k)) k <- match(TRUE, tolower(side$columns$name) %in% tolower(names))
  if (is.na(k) || !side$columns$name[k] %in% names(side$rows)) return(NULL)
  side$rows[[side$columns$name[k]]]
}

# The texts of a dataset: the table the ExampleTable's Text_ID refers to
# (else its ContributionTable, else a table texts.csv) with an ID and a
# Title (or Name); list(id, title, table), NULL without one.
cldf_texts <- function(md, tables, conforms, table, text_col, base, bad, fn) {
  url <- vapply(tables, function(t) if (is.list(t)) json_string(t$url) else NA_character_, "")
  i <- NA_integer_
  for (fk in table$tableSchema$foreignKeys) {
    ref <- unlist(fk$columnReference)
    if (is.list(fk$reference) && identical(ref, text_col)) i <- match(json_string(fk$reference$resource), url)
  }
  if (is.na(i)) i <- which(grepl("#ContributionTable$", conforms))[1]
  if (is.na(i)) i <- which(basename(url) %in% "texts.csv")[1]
  side <- cldf_side_table(md, tables, i, base, "texts table", bad, fn)
  if (is.null(side)) return(NULL)
  id <- side_column(side, "id", "ID")
  title <- side_column(side, c("title", "name"), c("Title", "Name"))
  if (is.null(id) || is.null(title)) return(NULL)
  title[!nzchar(title)] <- NA_character_
  list(id = id, title = title, table = side)
}

# The languages table of a dataset, as it is written (for writing it back).
cldf_languages <- function(md, tables, conforms, base, bad, fn) {
  cldf_side_table(md, tables, which(grepl("#LanguageTable$", conforms))[1], base, "LanguageTable", bad, fn)
}

# The recordings of a dataset: its MediaTable as a table of media
# references (media_of() resolves them against the dataset's folder);
# list(ids, table), NULL without one.
cldf_media <- function(md, tables, conforms, base, meta, bad, fn) {
  side <- cldf_side_table(md, tables, which(grepl("#MediaTable$", conforms))[1], base, "MediaTable", bad, fn)
  if (is.null(side)) return(NULL)
  ids <- side_column(side, "id", "ID")
  if (is.null(ids)) return(NULL)
  n <- length(ids)
  blank_na <- function(v) {
    if (is.null(v)) return(rep(NA_character_, n))
    v[!nzchar(v)] <- NA_character_
    v
  }
  url <- blank_na(side_column(side, "downloadUrl", c("Download_URL", "URL")))
  path <- blank_na(side_column(side, "pathInZip", character()))
  list(ids = ids, table = data.frame(url = ifelse(is.na(url), path, url), relative_url = NA_character_,
                                     mime_type = blank_na(side_column(side, "mediaType", c("Media_Type", "mimetype"))),
                                     time_origin = NA_real_, file = rep(meta, n), stringsAsFactors = FALSE))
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

# A table as the bytes of a CSV file (the native writer): `allow`, per
# column, the control characters its fields may hold (1 tabs, 2 line
# breaks); a field with another is an error "row R, column C: ...".
csv_bytes <- function(df, allow = integer(length(df))) {
  cols <- lapply(unname(as.list(df)), function(v) if (is.character(v)) v else as.character(v))
  .Call(C__write_csv, cols, as.character(names(df)), as.integer(allow))
}

utf8_bytes <- function(lines) {
  if (!length(lines)) return(raw())
  charToRaw(paste0(enc2utf8(lines), "\n", collapse = ""))
}

#' Write a corpus as a CLDF dataset
#'
#' Writes the records as the ExampleTable of a CLDF dataset (Generic
#' module), so that the corpus can go into CLDF archives and [read_cldf()]
#' reads it back to the same words, morphemes, glosses, translations and
#' record facts: `examples.csv`, `languages.csv` (a LanguageTable row per
#' language), `texts.csv` (where records belong to texts), `media.csv` (a
#' MediaTable, where records have recordings) and the metadata file
#' `Generic-metadata.json`.
#'
#' In `examples.csv` every record is a row: `ID` (the record's
#' [example_id()], the id its glossed examples carry; with `ids =
#' "escaped"`, the record id with every character other than letters, digits
#' and `-` written as `_` and two hex digits per byte, so that it can be
#' mapped back, a repeated id getting `_-2`, `_-3`, ...), `Language_ID`
#' (the record's `language`, else the `language` argument),
#' `Primary_Text` (the primary text as read from CLDF, else the words),
#' `Analyzed_Word` and `Gloss` (lists separated by tabs, word for word), 
#' `Translated_Text` and `Comment` (from the notes tier); then
#' `Meta_Language_ID`, `Text_ID` (with `texts.csv`: the texts' ids and
#' titles), `Media_ID` with `Start` and `End` (seconds on the recording)
#' where the records have them, and one column for each further tier
#' (`extra = FALSE` leaves them out): a list for a tier of the words (one
#' item per word) or of the morphemes (one item per word, written as the
#' glosses are), a value for a per-record tier. A record without words is
#' left out with a warning; a record that has words but no morphemes is
#' counted in one warning (its `Analyzed_Word` holds the words, its
#' `Gloss` items are empty). Records that failed to align or are not
#' glossed are left out, counted in one warning; with `include = "all"`
#' they are written with their words from the file and empty lists.
#'
#' A corpus whose glosses belong to the words themselves (an ELAN file with
#' a gloss tier beside its words and no morphemes), or whose lines name no
#' morphemes (`morphemes = NULL`), is written word for word: `Analyzed_Word`
#' holds the words and `Gloss` their glosses (a word's glosses of finer
#' units joined as [gloss_example()] joins them). CLDF does not say on which
#' level a gloss lies, so [read_cldf()] reads each such word back as a word
#' of one morpheme, the word itself, with the word's gloss: the morphemes
#' tier `mb` repeats the words, and `ge` holds the glosses.
#'
#' Morphemes are written so that they read back as they are: the
#' morphemes of a word one after the other, a joiner that begins a
#' morpheme written once where it stands (`kelo` `-mi` gives `kelo-mi`,
#' as the Leipzig rules write it). A word with a boundary that this cannot
#' express, one without a joiner or whose joiner ends the morpheme before
#' it, has the mark `\u2027` (U+2027) at every boundary instead
#' (`charapa\u2027d\u00fbsh\u00fb'chu`, `ma-\u2027tolo` for `ma-` `tolo`),
#' and a word of one morpheme that holds a joiner between two of its
#' letters ends with the mark (`x-ray\u2027`), unless its gloss splits into
#' another number of parts (`x-ray` glossed `X.RAY`: both are written as
#' they are, and read back whole): [read_cldf()] splits a word with marks
#' at its marks alone and drops them. Glosses are
#' written the same way, or, where the glosses carry no joiners (as FLEx
#' writes them), with the joiner of the morpheme boundary between them
#' (`see-PST` for `see` `PST`), which the metadata declares
#' (`"urn:corvane:joiners": "between"` on the column) so that it is
#' dropped again on reading. An unglossed morpheme is `\u2026`, a word none
#' of whose morphemes is glossed one `\u2026`; both read back as no gloss.
#' A word that cannot be written so (a morpheme that holds the mark
#' itself) is counted in a warning of class `corvane_warning_not_written`,
#' as are tiers on levels that CLDF lists cannot hold.
#'
#' A corpus read by [read_cldf()] is written back with the dataset's
#' columns: the ExampleTable's columns in their order, under their names
#' and with their properties, separators and datatypes; the translations
#' it read from rows linked by `Main_Example_ID` as rows of their own (their
#' `Translated_Text` from the corpus); the texts and languages tables as
#' read. Reading such a dataset and writing it again gives the same rows
#' and columns of `examples.csv`; what may differ is the order of columns
#' the dataset does not declare, how numbers are written (`Start` and
#' `End` as R writes them, `1.5` for `1.50`), the quoting of fields (only
#' where CSV needs it) and the CSV dialect (always commas, `"` and UTF-8),
#' and the gloss list of a row whose glosses were fewer than its words
#' (the missing ones are written as `\u2026`).
#'
#' @inheritParams gloss_example
#' @param dir The directory to write to; made if it does not exist.
#' @param language The language's id, for example its Glottocode
#'   (`"abcd1234"`); letters, digits, `_` and `-` only. It is the
#'   `Language_ID` of records that have no `language` of their own (a
#'   corpus read from CLDF has one per record, and needs none).
#' @param language_name The language's name for `languages.csv`.
#' @param ... The lines may also be named as arguments of their own:
#'   `words`, `morphemes`, `glosses`, `translation`, and `comment` (the
#'   notes tier for `Comment`; `NULL`: none).
#' @param overwrite Replace CLDF files that `dir` already holds; without it a
#'   folder that holds any of the files is refused.
#' @param ids `"example"` (the example ids, as in glossed examples and the
#'   view) or `"escaped"` (ids that map back to the record ids byte for
#'   byte).
#' @param include `"glossed"` (the records aligned) or `"all"` (also those
#'   that failed to align or are not glossed, without their analysis).
#' @param extra Write the further tiers (of the records, the words and the
#'   morphemes) as columns.
#' @details Values are written as they are: CLDF is data, so a gloss that
#'   begins with `=`, `+`, `-` or `@` stays so (a spreadsheet may take such
#'   a cell for a formula: import the CSV as text). A value that holds a
#'   control character, or a list item that holds the list's separator, is
#'   refused by record and tier (class `corvane_error_annotation`).
#' @return The paths of the files, invisibly. The files are written as one
#'   set: each to a temporary file beside it, and only when all are
#'   complete do they replace what was there; a failed write (a full disk,
#'   say) leaves the folder as it was and is an error of class
#'   `corvane_error_write`.
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' corpus <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' dir <- file.path(tempdir(), "demo-cldf")
#' write_cldf(corpus, dir, language = "demo1234", language_name = "Demo")
#' read.csv(file.path(dir, "examples.csv"))[, c("ID", "Gloss")]
#' @export
write_cldf <- function(corpus, dir, language = NULL, language_name = NULL, tiers = NULL, overwrite = FALSE,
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
  if (!is.null(language)) {
    language <- check_string(language, "language", fn)
    if (!grepl("^[a-zA-Z0-9_-]+$", language)) {
      stop_user(fn, sprintf("'language' must be an id of letters, digits, '_' and '-' (a Glottocode such as 'abcd1234'), not '%s'",
                            language), class = "corvane_error_argument")
    }
  }
  if (!is.null(language_name)) language_name <- check_string(language_name, "language_name", fn)
  own <- record_value(corpus, "language")
  if (is.null(language) && (is.null(own) || anyNA(own))) {
    n_none <- if (is.null(own)) n_records(corpus) else sum(is.na(own))
    stop_user(fn, sprintf("give the corpus's 'language', for example its Glottocode: %s", if (n_none == n_records(corpus))
      "its records have no language of their own" else sprintf("%d of its records have no language of their own", n_none)),
      class = "corvane_error_argument")
  }
  tiers <- share_tiers(corpus, words, morphemes, glosses, translation, fn, defaults)
  notes <- share_tiers(corpus, words, NULL, NULL, comment, fn, intersect(defaults, c("comment", "words")),
                       translation_arg = "comment")$translation
  tab <- cldf_examples(corpus, tiers, notes, defaults, words, morphemes, glosses, translation, include, ids_as, language,
                       extra, fn)
  set <- cldf_dataset_files(corpus, tab, language, language_name, fn)
  if (!dir.exists(dir) && !dir.create(dir, recursive = TRUE, showWarnings = FALSE)) {
    stop_user(fn, sprintf("cannot make the directory '%s'", dir), class = "corvane_error_file")
  }
  files <- file.path(dir, names(set))
  if (!overwrite) refuse_existing(files, fn)
  # the files as one set: all of them or none
  write_files(unname(set), files, fn, overwrite = TRUE, folder = dir)
  invisible(files)
}

# A record column of the corpus, or NULL.
record_value <- function(corpus, name) {
  v <- corpus_records(corpus)[[name]]
  if (is.null(v)) return(NULL)
  if (is.factor(v)) v <- as.character(v)
  v
}

# The tier of a role the format names (the readers' own roles, such as the
# primary text of a CLDF corpus), or NULL.
role_tier <- function(corpus, role) {
  roles <- attr(corpus, "format.descriptor")$roles
  if (is.null(roles) || !role %in% names(roles)) return(NULL)
  t <- match(as_utf8(roles[[role]]), as_utf8(names(corpus_tiers(corpus))))
  if (is.na(t)) NULL else t
}

split_mode <- function(conv) if (identical(conv, "between")) 3L else 1L

# Parts (NA: no value) of the words (`word`, ascending from 1 to `n`)
# written as one list item per word of a column of `kind` ("words": the
# morphemes of Analyzed_Word; "glosses"; "values": a further tier of the
# morphemes), in the convention that needs the fewer marks: between two
# parts nothing where the part after begins with the joiner the Leipzig
# reading gives it ("following"), or the joiner `seps` where the parts
# carry none ("between").  A word with a boundary that needs more, or a
# part that the reader would split or read as something else, has the mark
# at every boundary (and at its end where it has one part, or its last part
# is empty).  A value is no value written as an ellipsis, a word without
# values one ellipsis.  Words of a part that holds the mark or is itself an
# ellipsis are read back as the reader reads them, and marked where they do
# not read back so; those that do not read back even then are `inexact`.
# list(items, conv, inexact: word numbers).  The gluing is native
# (_glue_parts in src/formats/csv.cpp).
cldf_column <- function(parts, word, n, seps, kind) {
  if (!length(parts)) return(list(items = character(n), conv = "following", inexact = integer()))
  k <- tabulate(word, n)
  kd <- match(kind, c("words", "glosses", "values")) - 1L
  g <- .Call(C__glue_parts, as.character(parts), k, if (is.null(seps)) NULL else as.character(seps), kd, 0L, NA)
  conv <- if (g$between) "between" else "following"
  items <- g$items
  suspect <- g$suspect
  inexact <- integer()
  if (length(suspect)) {
    # these as the reader reads them: plain where that reads back, else with
    # the marks
    mine <- word %in% suspect
    w2 <- match(word[mine], suspect)
    n2 <- length(suspect)
    N <- length(word)
    inner <- which(c(word[-1L] == word[-N], FALSE))
    seps2 <- if (is.null(seps)) NULL else seps[word[inner] %in% suspect]
    plain <- .Call(C__glue_parts, as.character(parts[mine]), k[suspect], seps2, kd, 1L, g$between)$items
    fine <- cldf_reads_back(plain, parts[mine], w2, n2, conv, kind)
    withm <- .Call(C__glue_parts, as.character(parts[mine]), k[suspect], NULL, kd, 2L, g$between)$items
    items[suspect] <- ifelse(fine, plain, withm)
    inexact <- suspect[!fine & !cldf_reads_back(withm, parts[mine], w2, n2, conv, kind)]
  }
  list(items = items, conv = conv, inexact = inexact)
}

# Whether each word's item reads back to its parts (NA: no value) as the
# reader places a column of `kind`.
cldf_reads_back <- function(items, parts, word, n, conv, kind) {
  k <- tabulate(word, n)
  mode <- split_mode(conv)
  if (kind == "values") {
    back <- cldf_item_parts(items, k, mode)
    miss <- attr(back, "miss")
  } else {
    it <- items
    if (kind == "glosses") it[it == "\u2026"] <- NA_character_
    sp <- split_at(it, "", mode)
    cnt <- sp$counts
    got <- sp$parts
    # an empty analysed word is one empty morpheme
    if (kind == "words") {
      empty <- !is.na(it) & !nzchar(it)
      cnt[empty] <- 1L
      got <- rep("", sum(cnt))
      got[!rep(empty, cnt)] <- sp$parts
    }
    if (kind == "glosses") {
      unglossed <- is.na(it)
      cnt[unglossed] <- k[unglossed]
      g2 <- rep(NA_character_, sum(cnt))
      g2[!rep(unglossed, cnt)] <- sp$parts
      got <- g2
      got[got %in% c("\u2026", "-\u2026", "=\u2026")] <- NA_character_
    }
    miss <- cnt != k
    back <- rep(NA_character_, length(parts))
    back[rep(!miss, k)] <- got[rep(!miss, cnt)]
  }
  same <- back == parts | (is.na(back) & is.na(parts))
  if (kind == "words") same <- back == ifelse(is.na(parts), "", parts)
  same[is.na(same)] <- FALSE
  !miss & tabulate(word[!same], n) == 0L
}

# The analyzed word and gloss item of every word of the examples' columns
# `cols`: for a word with morphemes, its morphemes and their glosses
# written as cldf_column() writes them; where the lines have glosses but no
# morphemes (glosses of the words themselves, or of finer units no
# morphemes line names), a word is one morpheme, the word itself, glossed
# with its glosses joined as the examples join them; a word without either
# is the word itself with an empty gloss.  list(analyzed, gloss, joiners
# (the conventions of the two lists), inexact (the words that do not read
# back as they are)).
cldf_analyses <- function(corpus, tiers, cols, fn) {
  tt <- corpus_tiers(corpus)
  nw <- length(cols$pos)
  words_of <- cols$words
  k <- tabulate(cols$seg_word, nw)
  plain_w <- cols$plain[cols$ex]
  analyzed <- words_of
  gloss <- character(nw)
  joiners <- c(Analyzed_Word = "following", Gloss = "following")
  has_m <- !is.null(cols$morph)
  has_g <- !is.null(tiers$glosses)
  if (!has_m && !has_g || !length(cols$seg_word)) {
    return(list(analyzed = analyzed, gloss = gloss, joiners = joiners, inexact = integer()))
  }
  # the words with units under them, numbered anew
  with_m <- which(!plain_w & k > 0L)
  nm <- length(with_m)
  if (has_m) {
    seg_ok <- !plain_w[cols$seg_word]
    wid <- match(cols$seg_word[seg_ok], with_m)
    m_raw <- tt[[tiers$morphemes$tier]][cols$seg_unit[seg_ok]]
    m_raw[is.na(m_raw)] <- ""
    seps <- cols$morph$after[seg_ok]
    inner_seps <- seps[which(c(wid[-1L] == wid[-length(wid)], FALSE))]
    g_raw <- if (has_g) tt[[tiers$glosses$tier]][cols$seg_unit[seg_ok]]
  } else {
    wid <- seq_len(nm)
    m_raw <- words_of[with_m]
    inner_seps <- character()
    g_t <- tiers$glosses
    seg_ok <- cols$seg_word %in% with_m
    g_seg <- tt[[g_t$tier]][cols$seg_unit[seg_ok]]
    g_raw <- if (g_t$level == tiers$words$level) g_seg else {
      gj <- joiner_chars(tiers$joiners[[g_t$tier]])
      joined <- parts_of_words(g_seg, g_seg, gj, gj, match(cols$seg_word[seg_ok], with_m), nm, lists = FALSE)$joined
      # a word none of whose units is glossed has no gloss
      joined[tabulate(match(cols$seg_word[seg_ok][!is.na(g_seg)], with_m), nm) == 0L] <- NA_character_
      joined
    }
  }
  a <- cldf_column(m_raw, wid, nm, inner_seps, "words")
  g <- if (has_g) {
    cldf_column(g_raw, wid, nm, inner_seps, "glosses")
  } else {
    list(items = rep("\u2026", nm), conv = "following", inexact = integer())
  }
  inexact <- sort(unique(c(a$inexact, g$inexact)))
  # a word of one morpheme whose text and gloss the reader splits into
  # different numbers of parts is read whole: written as it is
  if (has_g) {
    one <- which(tabulate(wid, nm) == 1L)
    at <- match(one, wid)
    ma <- m_raw[at]
    ga <- g_raw[at]
    cand <- !is.na(ga) & nzchar(ga) & nzchar(ma) & !ga %in% c("\u2026", "-\u2026", "=\u2026")
    use <- cand
    use[cand] <- split_at(ma[cand], "", split_mode(a$conv))$counts != split_at(ga[cand], "", split_mode(g$conv))$counts
    a$items[one[use]] <- ma[use]
    g$items[one[use]] <- ga[use]
    inexact <- setdiff(inexact, one[use])
  }
  analyzed[with_m] <- a$items
  gloss[with_m] <- g$items
  list(analyzed = analyzed, gloss = gloss, joiners = c(Analyzed_Word = a$conv, Gloss = g$conv), inexact = with_m[inexact])
}

# The rows of examples.csv, built column by column: every record with its
# words, analyses and glosses (lists, word for word); with `include =
# "all"`, the records that did not align too, with their words from the
# file.  Warns of the records left out, of those with words only and of
# what cannot be written exactly.  A list: examples (the table), extra (the
# names of the further columns), joiners (how the lists' joiners are read,
# by column), levels (of the further columns: "w", "m" or "r"), records
# (the record of each row).
cldf_examples <- function(corpus, tiers, notes, defaults, words, morphemes, glosses, translation, include, ids_as, language,
                          extra, fn) {
  cols <- suppressWarnings(collect_examples(corpus, NULL, words, morphemes, glosses, translation, fn, defaults, columns = TRUE,
                                            labels = FALSE, joined = FALSE))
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
  sep <- cldf_separator(corpus)
  an <- cldf_analyses(corpus, tiers, cols, fn)
  words_of <- cols$words
  ex <- cols$ex
  cldf_refuse_separator(an$analyzed, cols$record[ex], ids, sep, "Analyzed_Word", fn)
  cldf_refuse_separator(an$gloss, cols$record[ex], ids, sep, "Gloss", fn)
  shown <- nzchar(words_of)
  e_primary <- concat_by(words_of[shown], ex[shown], cols$n, " ")
  e_analyzed <- concat_by(an$analyzed, ex, cols$n, sep)
  e_gloss <- concat_by(an$gloss, ex, cols$n, sep)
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
  tt <- corpus_tiers(corpus)
  per_record <- function(t) if (is.null(t)) rep(NA_character_, length(recs)) else tt[[t$tier]][recs]
  # the primary text as a CLDF corpus read it, else the words
  pt <- role_tier(corpus, "primary_text")
  if (!is.null(pt)) {
    given <- tt[[pt]][recs]
    primary[recs[!is.na(given)]] <- given[!is.na(given)]
  }
  own <- record_value(corpus, "language")
  lang <- if (is.null(own)) rep(NA_character_, length(recs)) else own[recs]
  if (!is.null(language)) lang[is.na(lang)] <- language
  examples <- data.frame(
    ID = (if (ids_as == "escaped") cldf_id(ids) else example_ids(ids))[recs], Language_ID = lang,
    Primary_Text = primary[recs], Analyzed_Word = analyses[recs], Gloss = gloss[recs],
    Translated_Text = per_record(tiers$translation), Comment = per_record(notes), stringsAsFactors = FALSE)
  # the further tiers as columns
  more <- cldf_extra_columns(corpus, tiers, notes, cols, recs, sep, extra, fn)
  for (nm in names(more$columns)) examples[[nm]] <- more$columns[[nm]]
  inexact <- c(an$inexact, more$inexact)
  if (length(inexact) || length(more$left_out)) {
    msg <- character()
    if (length(inexact)) {
      w <- inexact[1]
      msg <- sprintf("%d word%s cannot be written so that %s back with the same morphemes and glosses (first: '%s' of record '%s'); %s written as near as CLDF lists allow",
                     length(inexact), if (length(inexact) == 1L) "" else "s", if (length(inexact) == 1L) "it reads" else "they read",
                     words_of[w], ids[cols$record[ex[w]]], if (length(inexact) == 1L) "it is" else "they are")
    }
    if (length(more$left_out)) {
      msg <- c(msg, sprintf("the tier%s %s on %s that CLDF lists cannot hold %s not written", if (length(more$left_out) == 1L) "" else "s",
                            quote_list(more$left_out), if (length(more$left_out) == 1L) "a level" else "levels",
                            if (length(more$left_out) == 1L) "is" else "are"))
    }
    warn_user(fn, paste(msg, collapse = "; "), class = "corvane_warning_not_written")
  }
  list(examples = examples, extra = names(more$columns), joiners = c(an$joiners, more$joiners), levels = more$levels,
       records = recs)
}

# Items of a list that hold its separator (which would cut them in two):
# refused by record and column.
cldf_refuse_separator <- function(items, rec, ids, sep, column, fn) {
  bad <- which(grepl(sep, items, fixed = TRUE))
  if (!length(bad)) return(invisible())
  stop_user(fn, sprintf("record '%s' holds '%s' in its %s, which holds the lists' separator '%s' and would not read back; change it with set_annotation()",
                        ids[rec[bad[1]]], clean_message(items[bad[1]]), column, clean_message(sep)), class = "corvane_error_annotation")
}

# The separator of the lists: the one of the dataset a corpus was read from,
# else a tab.
cldf_separator <- function(corpus) {
  info <- attr(corpus, "cldf", exact = TRUE)
  if (is.list(info) && is.data.frame(info$columns)) {
    s <- info$columns$separator[match("words", info$columns$role)]
    if (length(s) == 1L && !is.na(s) && nzchar(s)) return(s)
  }
  "\t"
}

# The corpus's other tiers as columns: those of the words level as lists (an
# item per word), those of the morpheme level as lists of their parts glued
# as glosses are, per-record tiers as values; named by the column they were
# read from, else by their markers.  `cols` the examples' columns, `recs`
# the records written.  list(columns, joiners, levels, inexact, left_out).
cldf_extra_columns <- function(corpus, tiers, notes, cols, recs, sep, extra, fn) {
  markers <- names(corpus_tiers(corpus))
  tt <- corpus_tiers(corpus)
  fmt <- attr(corpus, "format.descriptor")
  info <- attr(corpus, "cldf", exact = TRUE)
  used <- c(1L, tiers$words$tier, tiers$morphemes$tier, tiers$glosses$tier, tiers$translation$tier, notes$tier,
            role_tier(corpus, "primary_text"), role_tier(corpus, "primary_words"))
  if (is.list(info) && !is.null(info$translations)) used <- c(used, match(unique(info$translations$tier), markers))
  wl <- tiers$words$level
  ml <- if (!is.null(tiers$morphemes)) tiers$morphemes$level else NA_integer_
  taken <- c("ID", "Language_ID", "Primary_Text", "Analyzed_Word", "Gloss", "Translated_Text", "Comment", "Meta_Language_ID",
             "Text_ID", "Media_ID", "Start", "End", "Main_Example_ID")
  tab_join <- function(x, ex, n) concat_by(x, ex, n, sep)
  out <- list(columns = list(), joiners = character(), levels = character(), inexact = integer(), left_out = character())
  if (!extra) return(out)
  of <- match(recs, cols$record)
  has <- !is.na(of)
  nw <- length(cols$pos)
  for (t in setdiff(seq_along(markers), stats::na.omit(used))) {
    lv <- fmt$levels[t]
    level <- NA_character_
    if (lv < 2L) {
      items <- tt[[t]][recs]
      level <- "r"
    } else if (lv == wl) {
      cldf_refuse_separator(tt[[t]][cols$pos], cols$record[cols$ex], corpus_tiers(corpus)[[1]], sep, markers[t], fn)
      joined <- tab_join(na_blank(tt[[t]][cols$pos]), cols$ex, cols$n)
      items <- character(length(recs))
      items[has] <- joined[of[has]]
      level <- "w"
    } else if (!is.na(ml) && lv == ml && !is.null(cols$morph)) {
      # values of the morphemes, glued as glosses are; an item of a word
      # none of whose morphemes has one an ellipsis
      plain_w <- cols$plain[cols$ex]
      seg_ok <- !plain_w[cols$seg_word]
      with_m <- which(!plain_w & tabulate(cols$seg_word, nw) > 0L)
      wid <- match(cols$seg_word[seg_ok], with_m)
      seps <- cols$morph$after[seg_ok][which(c(wid[-1L] == wid[-length(wid)], FALSE))]
      col <- cldf_column(tt[[t]][cols$seg_unit[seg_ok]], wid, length(with_m), seps, "values")
      g <- col$items
      conv <- col$conv
      cldf_refuse_separator(g, cols$record[cols$ex[with_m]], corpus_tiers(corpus)[[1]], sep, markers[t], fn)
      out$inexact <- c(out$inexact, with_m[col$inexact])
      item_w <- character(nw)
      item_w[with_m] <- g
      joined <- tab_join(item_w, cols$ex, cols$n)
      joined[cols$plain] <- ""
      items <- character(length(recs))
      items[has] <- joined[of[has]]
      level <- "m"
      out$joiners[[markers[t]]] <- conv
    } else {
      out$left_out <- c(out$left_out, markers[t])
      next
    }
    name <- markers[t]
    if (is.list(info) && is.data.frame(info$columns)) {
      k <- match(name, info$columns$tier)
      if (!is.na(k)) name <- info$columns$name[k]
    }
    if (name %in% c(taken, names(out$columns))) name <- paste0(name, "_tier")
    if (!is.na(level) && level == "m") names(out$joiners)[length(out$joiners)] <- name
    out$columns[[name]] <- items
    out$levels[[name]] <- level
  }
  out
}

# The parts of a list item per word (of `nm` morphemes each), as the reader
# places them on the morphemes: an item of as many parts as the word has
# morphemes gives one per morpheme, the item of a word of one morpheme is
# its value whole, an ellipsis no value; other items are not placed
# (attribute "miss": the words whose items were not).
cldf_item_parts <- function(items, nm, mode) {
  items[which(items == "\u2026")] <- NA_character_
  p <- split_at(items, "", mode)
  fit <- !is.na(items) & p$counts == nm & nm > 0L
  whole <- !is.na(items) & !fit & nm == 1L
  v <- rep(NA_character_, sum(nm))
  v[rep(fit, nm)] <- p$parts[rep(fit, p$counts)]
  v[rep(whole, nm)] <- items[whole]
  v[which(v %in% c("\u2026", "-\u2026", "=\u2026"))] <- NA_character_
  structure(v, miss = !is.na(items) & nzchar(items) & !fit & !whole)
}


# The columns of a table as written (name, property, separator, datatype
# as JSON, how their joiners are read, role).
cldf_outcol <- function(name, property = NA_character_, separator = NA_character_, datatype = NA_character_,
                        joiners = NA_character_, role = NA_character_) {
  data.frame(name = name, property = property, separator = separator, datatype = datatype, joiners = joiners, role = role,
             stringsAsFactors = FALSE)
}

cldf_id_type <- "{\"base\": \"string\", \"format\": \"[a-zA-Z0-9_\\\\-]+\"}"

# Every file of the dataset, as bytes named by file name: the examples
# (with record facts, translations and the dataset's own columns and
# order), languages, texts, media and the metadata.
cldf_dataset_files <- function(corpus, tab, language, language_name, fn) {
  ex <- tab$examples
  recs <- tab$records
  sep <- cldf_separator(corpus)
  info <- attr(corpus, "cldf", exact = TRUE)
  if (!is.list(info) || !is.data.frame(info$columns)) info <- NULL
  ref <- corpus_tiers(corpus)[[1]]
  term <- function(x) paste0(cldf_terms, x)
  jo <- tab$joiners
  outcols <- rbind(cldf_outcol("ID", term("id"), datatype = cldf_id_type, role = "id"),
                cldf_outcol("Language_ID", term("languageReference"), role = "language"),
                cldf_outcol("Primary_Text", term("primaryText"), role = "primary"),
                cldf_outcol("Analyzed_Word", term("analyzedWord"), sep, joiners = jo[["Analyzed_Word"]], role = "words"),
                cldf_outcol("Gloss", term("gloss"), sep, joiners = jo[["Gloss"]], role = "glosses"),
                cldf_outcol("Translated_Text", term("translatedText"), role = "translation"),
                cldf_outcol("Comment", term("comment"), role = "comment"))
  fk <- list(list(column = "Language_ID", table = "languages.csv"))
  add <- function(name, values, ...) {
    ex[[name]] <<- values
    outcols <<- rbind(outcols, cldf_outcol(name, ...))
  }
  # record facts: the meta-language, the texts, the recordings and times
  meta_lang <- record_value(corpus, "meta_language")
  if (!is.null(meta_lang)) {
    add("Meta_Language_ID", meta_lang[recs], term("metaLanguageReference"), role = "meta_language")
    fk <- c(fk, list(list(column = "Meta_Language_ID", table = "languages.csv")))
  }
  texts <- cldf_texts_table(corpus, recs, info)
  if (!is.null(texts)) {
    add("Text_ID", texts$ids, role = "text")
    fk <- c(fk, list(list(column = "Text_ID", table = "texts.csv")))
  }
  media <- cldf_media_table(corpus, recs, fn)
  if (!is.null(media)) {
    if (!is.null(media$table)) {
      add("Media_ID", media$ids, term("mediaReference"), role = "media")
      fk <- c(fk, list(list(column = "Media_ID", table = "media.csv")))
    }
    add("Start", media$start, datatype = "\"decimal\"", role = "start")
    add("End", media$end, datatype = "\"decimal\"", role = "end")
  }
  for (nm in tab$extra) {
    lv <- tab$levels[[nm]]
    outcols <- rbind(outcols, cldf_outcol(nm, separator = if (lv != "r") sep else NA_character_,
                                  joiners = if (lv == "m") tab$joiners[[nm]] else NA_character_))
  }
  ex <- ex[outcols$name]
  # the dataset's own columns in their order, under their names
  if (!is.null(info)) {
    sc <- info$columns
    order_ <- integer()
    for (k in seq_len(nrow(sc))) {
      at <- if (!is.na(sc$role[k])) match(sc$role[k], outcols$role) else NA_integer_
      if (is.na(at)) at <- match(sc$name[k], outcols$name)
      if (!is.na(at) && at %in% order_) at <- NA_integer_
      if (is.na(at)) {
        ex[[sc$name[k]]] <- rep(NA_character_, nrow(ex))
        outcols <- rbind(outcols, cldf_outcol(sc$name[k], role = sc$role[k]))
        at <- nrow(outcols)
      }
      names(ex)[at] <- sc$name[k]
      outcols$name[at] <- sc$name[k]
      outcols$property[at] <- sc$property[k]
      if (!is.na(sc$datatype[k])) outcols$datatype[at] <- sc$datatype[k]
      if (is.na(outcols$separator[at]) && !is.na(sc$separator[k])) outcols$separator[at] <- sc$separator[k]
      if (is.na(outcols$role[at])) outcols$role[at] <- sc$role[k]
      order_ <- c(order_, at)
    }
    order_ <- c(order_, setdiff(seq_len(nrow(outcols)), order_))
    ex <- ex[order_]
    outcols <- outcols[order_, , drop = FALSE]
    for (f in seq_along(fk)) {
      r <- c(Language_ID = "language", Meta_Language_ID = "meta_language", Text_ID = "text", Media_ID = "media")[[fk[[f]]$column]]
      fk[[f]]$column <- outcols$name[match(r, outcols$role)]
    }
  }
  ex[] <- lapply(ex, function(v) { v <- as.character(v); v[is.na(v)] <- ""; v })
  row_rec <- recs
  # translations read from rows of their own: rows of their own again
  tr <- info$translations
  if (!is.null(tr) && length(tr$main)) {
    at <- match(tr$main, ref[recs])
    mine <- which(!is.na(at))
    if (length(mine)) {
      rows <- as.data.frame(lapply(names(ex), function(nm) {
        v <- tr$rows[[nm]]
        if (is.null(v)) rep("", length(mine)) else v[mine]
      }), stringsAsFactors = FALSE)
      names(rows) <- names(ex)
      k_main <- match("main", outcols$role)
      if (!is.na(k_main)) rows[[k_main]] <- ex[[match("id", outcols$role)]][at[mine]]
      k_tr <- match("translation", outcols$role)
      tiers <- corpus_tiers(corpus)
      if (!is.na(k_tr)) {
        rows[[k_tr]] <- vapply(seq_along(mine), function(j) {
          v <- tiers[[tr$tier[mine[j]]]]
          if (is.null(v)) "" else na_blank(v[recs[at[mine[j]]]])
        }, "")
      }
      # where they stood: by their lines in the file the records came from
      line_rec <- corpus_records(corpus)$line[recs]
      line_tr <- tr$lines[mine]
      key <- if (!is.null(line_tr) && !anyNA(line_rec) && !anyNA(line_tr) && !anyDuplicated(c(line_rec, line_tr))) {
        c(line_rec, line_tr)
      } else {
        c(seq_along(recs), at[mine] + seq_along(mine) / (length(mine) + 1))
      }
      o <- order(key)
      ex <- rbind(ex, rows)[o, , drop = FALSE]
      row_rec <- c(recs, recs[at[mine]])[o]
    }
  }
  rownames(ex) <- NULL
  languages <- cldf_languages_table(ex, outcols, info, language, language_name)
  # the control characters of a list's own separator are its fields' only
  allow <- ifelse(is.na(outcols$separator), 0L, grepl("\t", outcols$separator, fixed = TRUE) + 2L * grepl("[\r\n]", outcols$separator))
  ids <- corpus_tiers(corpus)[[1]]
  examples <- tryCatch(csv_bytes(ex, allow), error = function(e) {
    at <- regmatches(conditionMessage(e), regexec("row ([0-9]+), column ([0-9]+): the field holds (.*)$", conditionMessage(e)))[[1]]
    if (length(at) != 4L) stop(e)
    r <- as.integer(at[2])
    k <- as.integer(at[3])
    stop_user(fn, sprintf("record '%s' holds %s in its %s value '%s', which would not read back; change it with set_annotation()",
                          ids[row_rec[r]], at[4], outcols$name[k], clean_message(ex[[k]][r])), class = "corvane_error_annotation")
  })
  side <- function(df, what) {
    tryCatch(csv_bytes(df), error = function(e) {
      stop_user(fn, sprintf("the %s holds a value with a control character (%s), which would not read back",
                            what, sub("^_write_csv\\(\\): ", "", conditionMessage(e))), class = "corvane_error_annotation")
    })
  }
  files <- list(examples.csv = examples, languages.csv = side(languages$rows, "languages table"))
  tables <- list(list(url = "examples.csv", conforms = "ExampleTable", outcols = outcols, key = outcols$name[match("id", outcols$role)], fk = fk),
                 list(url = "languages.csv", conforms = "LanguageTable", outcols = languages$outcols, key = languages$outcols$name[1]))
  if (!is.null(texts)) {
    files$texts.csv <- side(texts$rows, "texts table (a title)")
    tables <- c(tables, list(list(url = "texts.csv", conforms = NA_character_, outcols = texts$outcols, key = texts$outcols$name[1])))
  }
  if (!is.null(media$table)) {
    files$media.csv <- side(media$table, "media table")
    tables <- c(tables, list(list(url = "media.csv", conforms = "MediaTable", outcols = media$outcols, key = "ID")))
  }
  files$`Generic-metadata.json` <- utf8_bytes(cldf_metadata(tables))
  files
}

# The texts of the records written: each record's text id (its text_id,
# else one made for its text) and a texts table of the ids and titles
# (the table read with the corpus, where it has them all); NULL where no
# record belongs to a text.
cldf_texts_table <- function(corpus, recs, info) {
  text <- record_value(corpus, "text")
  tid <- record_value(corpus, "text_id")
  if (is.null(tid) && (is.null(text) || all(is.na(text[recs])))) return(NULL)
  if (is.null(tid)) tid <- rep(NA_character_, n_records(corpus))
  if (is.null(text)) text <- rep(NA_character_, n_records(corpus))
  # ids for the texts that have none, numbered after those taken
  need <- is.na(tid) & !is.na(text)
  if (any(need)) {
    titles <- unique(text[need])
    taken <- unique(tid[!is.na(tid)])
    made <- as.character(seq_len(length(titles) + length(taken)))
    made <- made[!made %in% taken][seq_along(titles)]
    tid[need] <- made[match(text[need], titles)]
  }
  ids <- tid[recs]
  side <- if (is.list(info)) info$texts else NULL
  used <- unique(ids[!is.na(ids)])
  title_of <- text[recs][match(used, ids)]
  if (!is.null(side)) {
    id_col <- side_column(side, "id", "ID")
    rows <- side$rows
    more <- setdiff(used, id_col)
    if (length(more)) {
      add <- as.data.frame(lapply(names(rows), function(nm) rep("", length(more))), stringsAsFactors = FALSE)
      names(add) <- names(rows)
      cn <- side$columns
      ik <- match(TRUE, cn$prop %in% "id" | tolower(cn$name) %in% "id")
      add[[cn$name[ik]]] <- more
      tk <- match(TRUE, cn$prop %in% c("title", "name") | tolower(cn$name) %in% c("title", "name"))
      if (!is.na(tk)) add[[cn$name[tk]]] <- na_blank(title_of[match(more, used)])
      rows <- rbind(rows, add)
    }
    outcols <- cldf_outcol(side$columns$name, side$columns$property, side$columns$separator, side$columns$datatype)
  } else {
    rows <- data.frame(ID = used, Title = na_blank(title_of), stringsAsFactors = FALSE)
    outcols <- rbind(cldf_outcol("ID", paste0(cldf_terms, "id"), datatype = "\"string\""), cldf_outcol("Title"))
  }
  list(ids = na_blank(ids), rows = rows, outcols = outcols)
}

# The recordings of the records written (media_of()): a media table of
# those referred to (a MediaTable: ID, Name, Media_Type, Download_URL, a
# file URL where the recording was found), each record's Media_ID and its
# start and end on the recording; NULL where no record has a recording or
# times.
cldf_media_table <- function(corpus, recs, fn) {
  rt <- corpus_records(corpus)
  if (is.null(attr(corpus, "media", exact = TRUE)) && !any(c("start", "end") %in% names(rt))) {
    # a Toolbox corpus may name its recordings in fields of its records
    if (is.null(toolbox_media_fields(corpus, fn))) return(NULL)
  }
  m <- records_media(corpus, NULL, fn)[recs, , drop = FALSE]
  where <- ifelse(!is.na(m$media), m$media, m$url)
  has <- !is.na(where)
  timed <- !is.na(m$start) | !is.na(m$end)
  if (!any(has) && !any(timed)) return(NULL)
  num <- function(x) ifelse(is.na(x), "", sprintf("%.15g", x))
  out <- list(start = num(m$start), end = num(m$end), ids = rep("", length(recs)), table = NULL)
  if (any(has)) {
    u <- unique(where[has])
    found <- !is.na(m$media[has][match(u, where[has])])
    url <- ifelse(found, paste0("file://", vapply(u, function(p) utils::URLencode(p), "", USE.NAMES = FALSE)), u)
    mime <- m$mime_type[has][match(u, where[has])]
    mime[is.na(mime)] <- "application/octet-stream"
    mid <- example_ids(basename(reference_path(u)))
    out$ids[has] <- mid[match(where[has], u)]
    out$table <- data.frame(ID = mid, Name = basename(reference_path(u)), Media_Type = mime, Download_URL = url,
                            stringsAsFactors = FALSE)
    out$outcols <- rbind(cldf_outcol("ID", paste0(cldf_terms, "id"), datatype = cldf_id_type), cldf_outcol("Name", paste0(cldf_terms, "name")),
                      cldf_outcol("Media_Type", paste0(cldf_terms, "mediaType")),
                      cldf_outcol("Download_URL", paste0(cldf_terms, "downloadUrl"), datatype = "\"anyURI\""))
  }
  out
}

# languages.csv: a row for every language the rows refer to, those of the
# table read with the corpus as read.
cldf_languages_table <- function(ex, outcols, info, language, language_name) {
  refs <- unlist(lapply(outcols$name[outcols$role %in% c("language", "meta_language")], function(nm) ex[[nm]]), use.names = FALSE)
  used <- unique(refs[nzchar(refs)])
  side <- if (is.list(info)) info$languages else NULL
  glotto <- function(x) ifelse(grepl("^[a-z0-9]{4}[0-9]{4}$", x), x, "")
  name_of <- function(x) if (is.null(language) || is.null(language_name)) rep("", length(x)) else ifelse(x == language, language_name, "")
  id_col <- if (!is.null(side)) side_column(side, "id", "ID")
  if (!is.null(id_col)) {
    rows <- side$rows
    more <- setdiff(used, id_col)
    if (length(more)) {
      add <- as.data.frame(lapply(names(rows), function(nm) rep("", length(more))), stringsAsFactors = FALSE)
      names(add) <- names(rows)
      cn <- side$columns
      set <- function(props, nms, v) {
        k <- match(TRUE, cn$prop %in% props | tolower(cn$name) %in% tolower(nms))
        if (!is.na(k) && cn$name[k] %in% names(add)) add[[cn$name[k]]] <<- v
      }
      set("id", "ID", more)
      set("name", "Name", name_of(more))
      set("glottocode", "Glottocode", glotto(more))
      rows <- rbind(rows, add)
    }
    outcols_l <- cldf_outcol(side$columns$name, side$columns$property, side$columns$separator, side$columns$datatype)
  } else {
    rows <- data.frame(ID = used, Name = name_of(used), Glottocode = glotto(used), stringsAsFactors = FALSE)
    outcols_l <- rbind(cldf_outcol("ID", paste0(cldf_terms, "id"), datatype = cldf_id_type), cldf_outcol("Name", paste0(cldf_terms, "name")),
                    cldf_outcol("Glottocode", paste0(cldf_terms, "glottocode")))
  }
  list(rows = rows, outcols = outcols_l)
}

# A string as JSON.
json_str <- function(x) {
  x <- enc2utf8(as.character(x))
  x <- gsub("\\", "\\\\", x, fixed = TRUE)
  x <- gsub("\"", "\\\"", x, fixed = TRUE)
  x <- gsub("\t", "\\t", x, fixed = TRUE)
  x <- gsub("\n", "\\n", x, fixed = TRUE)
  x <- gsub("\r", "\\r", x, fixed = TRUE)
  if (any(grepl("[\001-\037]", x, useBytes = TRUE))) {
    x <- vapply(x, function(s) {
      cp <- utf8ToInt(s)
      ctl <- cp < 32L
      if (!any(ctl)) return(s)
      paste(ifelse(ctl, sprintf("\\u%04x", cp), vapply(cp, intToUtf8, "")), collapse = "")
    }, "", USE.NAMES = FALSE)
  }
  paste0("\"", x, "\"")
}

# The metadata of the tables: for each its url, conformance (a CLDF
# component, or NA), columns (cldf_outcol() rows), primary key and foreign keys.
cldf_metadata <- function(tables) {
  term <- function(x) paste0(cldf_terms, x)
  column <- function(s) {
    paste0("{\"name\": ", json_str(s$name),
           if (!is.na(s$property)) paste0(", \"propertyUrl\": ", json_str(s$property)),
           ", \"datatype\": ", if (is.na(s$datatype)) "\"string\"" else s$datatype,
           if (!is.na(s$separator)) paste0(", \"separator\": ", json_str(s$separator)),
           if (!is.na(s$joiners)) paste0(", ", json_str(cldf_joiners_key), ": ", json_str(s$joiners)),
           "}")
  }
  one <- function(t) {
    cols <- vapply(seq_len(nrow(t$outcols)), function(i) column(t$outcols[i, , drop = FALSE]), "")
    fks <- vapply(t$fk, function(f) {
      sprintf("{\"columnReference\": [%s], \"reference\": {\"resource\": %s, \"columnReference\": [\"ID\"]}}", json_str(f$column),
              json_str(f$table))
    }, "")
    c("    {",
      paste0("      \"url\": ", json_str(t$url), ","),
      if (!is.na(t$conforms)) paste0("      \"dc:conformsTo\": ", json_str(term(t$conforms)), ","),
      "      \"tableSchema\": {",
      "        \"columns\": [",
      paste0("          ", cols, c(rep(",", length(cols) - 1L), "")),
      "        ],",
      paste0("        \"primaryKey\": [", json_str(t$key), "]", if (length(fks)) ","),
      if (length(fks)) c("        \"foreignKeys\": [", paste0("          ", fks, c(rep(",", length(fks) - 1L), "")), "        ]"),
      "      }",
      "    }")
  }
  body <- lapply(tables, one)
  for (i in seq_along(body)[-length(body)]) body[[i]][length(body[[i]])] <- "    },"
  c("{",
    "  \"@context\": [\"http://www.w3.org/ns/csvw\", {\"@language\": \"en\"}],",
    paste0("  \"dc:conformsTo\": ", json_str(term("Generic")), ","),
    "  \"dc:title\": \"Interlinear examples exported by corvane\",",
    "  \"dialect\": {\"commentPrefix\": null},",
    "  \"tables\": [",
    unlist(body),
    "  ]",
    "}")
}
