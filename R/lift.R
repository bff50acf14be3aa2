# LIFT lexicons (FLEx's lexicon export) read into a table of senses, and
# joined to the morphemes of a corpus.  The native reader
# (src/formats/lift.cpp) streams the file into flat columns.
# Covered by tests/testthat/test-lift.R.

#' Read a LIFT lexicon
#'
#' Reads a lexicon in LIFT, the XML format FLEx exports lexicons in, into a
#' data frame with one row per sense, to be joined to the morphemes of a
#' corpus with `as.data.frame(corpus, level = "mb", lexicon = )`.
#'
#' @param path One or more LIFT files; several give one table, their rows
#'   one after the other. The range files they point to are not needed:
#'   those that are not present are named in one message.
#' @return A data frame, one row per sense (an entry without senses gives
#'   one row with `NA` sense columns): `entry_id`, `form` (the first form of
#'   the lexical unit) and `form_lang`, `morph_type` (the `morph-type`
#'   trait: `root`, `suffix` ...), `homograph` (the entry's `order`, an
#'   integer; `NA` where the entry has none, and where it is not a whole
#'   number, which a warning of class `corvane_warning_not_read` names by
#'   entry and line), `sense_id`, `gloss` (the gloss in the first gloss
#'   language; several glosses of a sense in one language are joined by
#'   `"; "`), `pos` (the sense's `grammatical-info`), `definition` (its
#'   first form), `line` (where the entry starts), `file`, and for every
#'   further gloss language a column `gloss_<lang>`. No value holds a line
#'   break or a tab: a run of them (and the blanks around it) is one blank,
#'   counted in a message of class `corvane_message_line_breaks`.
#' @examples
#' lex <- read_lift(system.file("extdata", "demo-flex.lift", package = "corvane"))
#' lex
#' x <- read_flextext(system.file("extdata", "demo-flex.flextext", package = "corvane"))
#' units <- as.data.frame(x, level = "mb", lexicon = lex)
#' units[, c("mb", "ge", "entry_id", "lex_pos", "lex_gloss")]
#' @export
read_lift <- function(path) {
  fn <- "read_lift()"
  path <- check_input_files(path, fn, "LIFT")
  parts <- lapply(path, lift_senses, fn = fn)
  langs <- unique(unlist(lapply(parts, attr, "gloss_langs"), use.names = FALSE))
  first <- if (length(langs)) langs[1] else ""
  # every part with the gloss columns of all, the first language's as gloss
  parts <- lapply(parts, function(p) {
    own <- attr(p, "gloss_langs")
    g <- attr(p, "glosses")
    p$gloss <- if (first %in% own) g[[first]] else rep(NA_character_, nrow(p))
    p$file <- rep(attr(p, "file"), nrow(p))
    for (l in setdiff(langs, first)) {
      p[[paste0("gloss_", query_identifier(if (nzchar(l)) l else "none"))]] <- if (l %in% own) g[[l]] else rep(NA_character_, nrow(p))
    }
    attr(p, "glosses") <- attr(p, "gloss_langs") <- attr(p, "file") <- NULL
    p
  })
  out <- do.call(rbind, parts)
  out <- out[c("entry_id", "form", "form_lang", "morph_type", "homograph", "sense_id", "gloss", "pos", "definition", "line", "file",
               setdiff(names(out), c("entry_id", "form", "form_lang", "morph_type", "homograph", "sense_id", "gloss", "pos",
                                     "definition", "line", "file")))]
  rownames(out) <- NULL
  class(out) <- c("lift_lexicon", "data.frame")
  out
}

# The senses of one LIFT file: a data frame with the gloss of each sense in
# every language as its attribute "glosses" (a list by language), the
# languages in order as "gloss_langs".
lift_senses <- function(path, fn) {
  r <- xml_call(fn, path, function(p) .Call(C__read_lift, p))
  ranges <- unique(r$range_href)
  local <- sub("^file://", "", ranges)
  local <- ifelse(grepl("^[a-z]+://", local), NA_character_, local)
  local[!is.na(local) & !grepl("^/", local)] <- file.path(dirname(path), local[!is.na(local) & !grepl("^/", local)])
  absent <- ranges[is.na(local) | !file.exists(local)]
  if (length(absent)) {
    inform_user(fn, sprintf("'%s' points to %d range file%s that %s not present (%s); ranges only name the values the lexicon uses, which are read from the entries",
                            path, length(absent), if (length(absent) == 1L) "" else "s", if (length(absent) == 1L) "is" else "are",
                            quote_list(utils::head(basename(absent), 3L))),
                class = "corvane_message_ranges")
  }
  E <- length(r$entry_id)
  S <- length(r$sense_entry)
  # entries without senses keep one row
  has <- tabulate(r$sense_entry, E) > 0L
  entry <- c(r$sense_entry, which(!has))
  sense <- c(seq_len(S), rep(NA_integer_, sum(!has)))
  o <- order(entry, sense, na.last = TRUE)
  entry <- entry[o]
  sense <- sense[o]
  # glosses by language; several in one language joined
  glang <- r$gloss_lang
  glang[is.na(glang)] <- ""
  langs <- unique(glang)
  glosses <- lapply(langs, function(l) {
    at <- which(glang == l)
    v <- rep(NA_character_, S)
    if (length(at)) {
      joined <- tapply(r$gloss_text[at], r$gloss_sense[at], paste, collapse = "; ")
      v[as.integer(names(joined))] <- unname(joined)
    }
    v[sense]
  })
  names(glosses) <- langs
  # homograph numbers: whole numbers only
  ord <- r$entry_order
  bad <- which(!is.na(ord) & !grepl("^[0-9]{1,9}$", ord))
  if (length(bad)) {
    shown <- paste(sprintf("entry '%s' (line %d): order=\"%s\"", r$entry_id[bad], r$entry_line[bad], ord[bad])[seq_len(min(3L, length(bad)))],
                   collapse = ", ")
    warn_user(fn, sprintf("'%s': %d homograph number%s not read, %s not a whole number (%s%s); the entr%s homograph is NA",
                          path, length(bad), if (length(bad) == 1L) " was" else "s were", if (length(bad) == 1L) "it is" else "they are",
                          shown, if (length(bad) > 3L) sprintf(" and %d more", length(bad) - 3L) else "",
                          if (length(bad) == 1L) "y's" else "ies'"),
              class = "corvane_warning_not_read")
  }
  order_num <- rep(NA_integer_, E)
  good <- !is.na(ord) & grepl("^[0-9]{1,9}$", ord)
  order_num[good] <- as.integer(ord[good])
  out <- data.frame(entry_id = r$entry_id[entry], form = r$entry_form[entry], form_lang = r$entry_form_lang[entry],
                    morph_type = r$entry_morph_type[entry], homograph = order_num[entry],
                    sense_id = r$sense_id[sense], pos = r$sense_pos[sense],
                    definition = r$sense_definition[sense], line = r$entry_line[entry], stringsAsFactors = FALSE)
  # no value holds a line break or a tab: a run of blanks with one is one blank
  changed <- 0L
  one_line <- function(v) {
    hit <- which(grepl("[\t\r\n]", v))
    if (length(hit)) {
      v[hit] <- gsub("[ \t\r\n]*[\t\r\n][ \t\r\n]*", " ", v[hit])
      changed <<- changed + length(hit)
    }
    v
  }
  for (k in c("entry_id", "form", "sense_id", "pos", "definition")) out[[k]] <- one_line(out[[k]])
  glosses <- lapply(glosses, one_line)
  if (changed) {
    inform_user(fn, sprintf("'%s': %d value%s held line breaks or tabs, each run of them and the blanks around it read as one blank",
                            path, changed, if (changed == 1L) "" else "s"), class = "corvane_message_line_breaks")
  }
  structure(out, glosses = glosses, gloss_langs = langs, file = path)
}

#' @export
print.lift_lexicon <- function(x, ...) {
  cat(sprintf("<lift_lexicon> %d sense%s of %d entr%s\n", nrow(x), if (nrow(x) == 1L) "" else "s",
              length(unique(x$entry_id)), if (length(unique(x$entry_id)) == 1L) "y" else "ies"))
  print(utils::head(as.data.frame(unclass(x), stringsAsFactors = FALSE), 10L), ...)
  if (nrow(x) > 10L) cat(sprintf("... %d more senses\n", nrow(x) - 10L))
  invisible(x)
}

# The morpheme table `tab` with the lexicon's entry_id, pos and gloss (as
# lex_pos, lex_gloss): matched by citation form and homograph number where
# the corpus has them (cf, hn), else by the morpheme's form without its
# joiners; a homograph number matches only an entry with that number.
# Among the senses a form matches, the one whose gloss is the morpheme's
# gloss (`gloss`, the corpus's gloss tier) is taken, else the first; the
# morphemes that match several senses and none of them by gloss, and those
# that match none, are counted in one warning.
join_lexicon <- function(tab, lex, joiners, fn, gloss = NULL) {
  if (!is.data.frame(lex) || !all(c("entry_id", "form", "homograph", "gloss", "pos") %in% names(lex))) {
    stop_user(fn, "'lexicon' must be a lexicon from read_lift()", class = "corvane_error_argument")
  }
  strip <- function(v) {
    if (length(joiners)) v <- gsub(sprintf("^[%s]+|[%s]+$", paste0("\\", joiners, collapse = ""), paste0("\\", joiners, collapse = "")), "", v)
    v
  }
  lex_form <- strip(lex$form)
  master <- names(tab)[match("unit", names(tab)) + 1L]
  form <- strip(if (!is.null(tab$cf)) ifelse(is.na(tab$cf), tab[[master]], tab$cf) else tab[[master]])
  hn <- if (!is.null(tab$hn)) suppressWarnings(as.integer(tab$hn)) else rep(NA_integer_, nrow(tab))
  g <- if (!is.null(gloss) && !is.na(gloss) && gloss %in% names(tab)) strip(as.character(tab[[gloss]])) else rep(NA_character_, nrow(tab))
  # the candidates of each morpheme: the senses of its form (and number)
  by_form <- split(seq_len(nrow(lex)), lex_form)
  by_hn <- split(seq_len(nrow(lex)), paste(lex_form, lex$homograph, sep = "\r"))
  # a sense's glosses: the one it has, or each of several joined by "; "
  lex_gloss <- strip(lex$gloss)
  lex_glosses <- lapply(strsplit(lex$gloss, "; ", fixed = TRUE), strip)
  pick <- function(i) {
    if (is.na(form[i])) return(c(NA_integer_, 0L))
    rows <- if (is.na(hn[i])) by_form[[form[i]]] else by_hn[[paste(form[i], hn[i], sep = "\r")]]
    if (!length(rows)) return(c(NA_integer_, 0L))
    if (length(rows) == 1L) return(c(rows, 1L))
    same <- rows[!is.na(g[i]) & vapply(rows, function(r) g[i] %in% c(lex_gloss[r], lex_glosses[[r]]), NA)]
    if (length(same) == 1L) return(c(same, 1L))
    c(if (length(same)) same[1] else rows[1], 2L)
  }
  kg <- paste(form, hn, g, sep = "\r")
  first <- !duplicated(kg)
  res <- vapply(which(first), pick, integer(2))
  back <- match(kg, kg[first])
  at <- res[1, back]
  how <- res[2, back]
  several <- how == 2L
  unmatched <- how == 0L & !is.na(form) & nzchar(form)
  msg <- character()
  if (any(several)) {
    msg <- sprintf("%d morpheme%s match%s several senses of the lexicon and none by %s gloss (first: '%s'); the first sense was taken",
                   sum(several), if (sum(several) == 1L) "" else "s", if (sum(several) == 1L) "es" else "",
                   if (sum(several) == 1L) "its" else "their", form[several][1])
  }
  if (any(unmatched)) {
    msg <- c(msg, sprintf("%d morpheme%s match%s no entry (first: '%s'%s)", sum(unmatched), if (sum(unmatched) == 1L) "" else "s",
                          if (sum(unmatched) == 1L) "es" else "", form[unmatched][1],
                          if (!is.na(hn[unmatched][1])) sprintf(", homograph %d", hn[unmatched][1]) else ""))
  }
  if (length(msg)) warn_user(fn, paste(msg, collapse = "; "), class = "corvane_warning_lexicon")
  tab$entry_id <- lex$entry_id[at]
  tab$lex_pos <- lex$pos[at]
  tab$lex_gloss <- lex$gloss[at]
  tab
}
