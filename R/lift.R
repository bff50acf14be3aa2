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
#' @param path One LIFT file. The range files it points to are not needed:
#'   those that are not present are named in one message.
#' @return A data frame, one row per sense (an entry without senses gives
#'   one row with `NA` sense columns): `entry_id`, `form` (the first form of
#'   the lexical unit) and `form_lang`, `morph_type` (the `morph-type`
#'   trait: `root`, `suffix` ...), `homograph` (the entry's `order`, an
#'   integer; `NA` where the entry has none), `sense_id`, `gloss` (the
#'   first gloss), `pos` (the sense's `grammatical-info`), `definition` (its
#'   first form), `line` (where the entry starts), and for every further
#'   gloss language a column `gloss_<lang>`.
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
  if (length(path) != 1L) stop_user(fn, "'path' must be one LIFT file", class = "corvane_error_argument")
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
  # glosses: the first language's first gloss, then one column per language
  glang <- r$gloss_lang
  glang[is.na(glang)] <- ""
  first_lang <- if (length(glang)) glang[1] else ""
  gloss_of <- function(l) {
    at <- which(glang == l)
    at <- at[!duplicated(r$gloss_sense[at])]
    v <- rep(NA_character_, S)
    v[r$gloss_sense[at]] <- r$gloss_text[at]
    v[sense]
  }
  order_num <- suppressWarnings(as.integer(r$entry_order))
  out <- data.frame(entry_id = r$entry_id[entry], form = r$entry_form[entry], form_lang = r$entry_form_lang[entry],
                    morph_type = r$entry_morph_type[entry], homograph = order_num[entry],
                    sense_id = r$sense_id[sense], gloss = gloss_of(first_lang), pos = r$sense_pos[sense],
                    definition = r$sense_definition[sense], line = r$entry_line[entry], stringsAsFactors = FALSE)
  for (l in setdiff(unique(glang), first_lang)) out[[paste0("gloss_", query_identifier(if (nzchar(l)) l else "none"))]] <- gloss_of(l)
  rownames(out) <- NULL
  class(out) <- c("lift_lexicon", "data.frame")
  out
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
# joiners.  A form that matches several senses takes the first; they are
# counted in one warning.
join_lexicon <- function(tab, lex, joiners, fn) {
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
  # with a homograph number: form and number; without: the form alone
  key_hn <- paste(lex_form, lex$homograph, sep = "\r")
  at <- ifelse(is.na(hn), match(form, lex_form), match(paste(form, hn, sep = "\r"), key_hn))
  # a number the lexicon lacks falls back to the form
  miss <- is.na(at) & !is.na(hn)
  at[miss] <- match(form[miss], lex_form)
  by_form <- table(lex_form)
  by_key <- table(key_hn)
  n_form <- as.integer(by_form[form])
  n_key <- as.integer(by_key[paste(form, hn, sep = "\r")])
  several <- !is.na(at) & ifelse(is.na(hn) | miss, n_form, n_key) > 1L
  several[is.na(several)] <- FALSE
  if (any(several)) {
    warn_user(fn, sprintf("%d morpheme%s match%s several senses of the lexicon (first: '%s'); the first sense was taken",
                          sum(several), if (sum(several) == 1L) "" else "s", if (sum(several) == 1L) "es" else "", form[several][1]),
              class = "corvane_warning_lexicon")
  }
  tab$entry_id <- lex$entry_id[at]
  tab$lex_pos <- lex$pos[at]
  tab$lex_gloss <- lex$gloss[at]
  tab
}
