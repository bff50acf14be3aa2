# The self-contained HTML view of a corpus or of hits: one page, or pages
# by text, with the records as glossed examples (and players of their
# recordings).
# Covered by tests/testthat/test-view.R and tests/testthat/test-media.R.


#' View a corpus or hits in the browser
#'
#' Writes one self-contained HTML page (its stylesheet inside, no scripts)
#' with the records as glossed examples, like `gloss_example(format =
#' "html")`, hits highlighted; records that failed to align are shown with
#' the reason and their lines. In an interactive session the page is opened
#' with [utils::browseURL()]. The page is written as [write_toolbox()]
#' writes: a failed write leaves an earlier page as it was.
#'
#' More than `per_page` records are written as pages by text, so that a
#' browser opens each at once: `file` is then an index of the texts, and
#' each text (a long one in parts of `per_page` records) is a page beside
#' it, named after `file` with `-1`, `-2`, ... before `.html`, with links to
#' the index and to the text before and after. All pages are written as one
#' set: a failed write leaves none of them changed. Where the folder of
#' `file` holds nothing but the view's pages, the pages
#' are written into a new folder beside it that takes its place in one
#' rename (where the system can swap two folders: Linux, macOS), so that a
#' browser never finds old and new pages mixed; in a folder that holds
#' other files too, the pages replace the old ones one after the other.
#'
#' @param x A corpus from [read_toolbox()], or hits from [query_corpus()].
#' @param corpus For hits: the corpus they come from (taken from the hits
#'   when they carry it).
#' @param file The page to write.
#' @param open Open the page in the browser.
#' @param title The page's title.
#' @param per_page The most records on one page.
#' @param overwrite Replace the file (and the pages of a paged view) where
#'   they exist; without it an existing file is refused.
#' @param media `NULL`, or a recording or a folder that replaces the
#'   corpus's media references (see [media_of()]). Every record with a
#'   start, an end and a recording gets an `<audio>` element (`<video>` for
#'   a video) that plays its stretch of the recording (a media fragment
#'   `#t=start,end`; the source relative to the page's folder) and loads
#'   nothing before it is played (`preload="none"`), so that a page of
#'   many records opens as quickly as without; in a view of hits, each
#'   hit's example plays its record.
#' @inheritParams gloss_example
#' @return `file`, invisibly.
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' corpus <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' page <- view_corpus(corpus, open = FALSE)
#' @export
view_corpus <- function(x, corpus = attr(x, "corpus"), file = tempfile("corpus-", fileext = ".html"),
                        open = interactive(), title = NULL, tiers = NULL, per_page = 2000L, overwrite = FALSE,
                        media = NULL, ...) {
  fn <- "view_corpus()"
  overwrite <- check_flag(overwrite, "overwrite", fn)
  lines <- share_args(tiers, list(...), fn)
  words <- lines$values$words
  morphemes <- lines$values$morphemes
  glosses <- lines$values$glosses
  translation <- lines$values$translation
  defaults <- lines$defaults

  if (inherits(x, "language.corpus")) {
    corpus <- x
    records <- NULL
  } else if (inherits(x, "corvane_hits")) {
    if (is.null(corpus)) stop_user(fn, "give the corpus the hits come from: view_corpus(hits, corpus)", class = "corvane_error_argument")
    records <- x
  } else {
    stop_user(fn, sprintf("'x' must be a corpus from read_toolbox() or hits from query_corpus(), not %s", class(x)[1]),
              class = "corvane_error_argument")
  }
  corpus <- check_corpus(corpus, fn, "corpus")
  file <- check_string(file, "file", fn)
  open <- check_flag(open, "open", fn)
  if (is.null(title)) {
    title <- if (is.null(records)) sprintf("Corpus of %d records", length(corpus_tiers(corpus)[[1]])) else
      sprintf("%d hit%s", nrow(records), if (nrow(records) == 1L) "" else "s")
  }
  title <- check_string(title, "title", fn)
  per_page <- check_integer(per_page, "per_page", fn, na_ok = FALSE)
  if (length(per_page) != 1L || per_page < 1L) stop_user(fn, "'per_page' must be a single number, 1 or more", class = "corvane_error_argument")
  check_media_arg(media, fn)
  # every record's anchor, made once
  anchors <- example_ids(corpus_tiers(corpus)[[1]])
  cols <- suppressWarnings(collect_examples(corpus, records, words, morphemes, glosses, translation, fn, defaults,
                                            columns = TRUE, labels = anchors))
  # the players' sources relative to the page's folder
  page_dir <- dirname(file)
  players <- media_players(corpus, seq_len(n_records(corpus)), media, fn, page_dir)
  points <- points_html(corpus)
  # the examples' pieces, then those of the records shown without words:
  # each piece with its place among the records shown (`item`)
  shown_html <- render_html_columns(cols, columns_lines(cols, html_escape, html_gloss, html_mark), cols$label,
                                    players[cols$record], points[cols$record], as_pieces = TRUE)
  pieces <- shown_html$pieces
  item <- shown_html$example
  at <- cols$record
  n_items <- length(at)
  if (is.null(records)) {
    # records without aligned words: the reason and the lines they came with
    log <- parse_log(corpus, problems = FALSE)
    raw <- source_lines(corpus)
    other <- setdiff(seq_len(nrow(log)), at)
    why <- ifelse(log$status[other] %in% "failure", message_head(log$message[other]), log$status[other])
    lines <- raw[other]
    has_lines <- lengths(lines) > 0L
    text <- concat_by(unlist(lines, use.names = FALSE), rep.int(seq_along(lines), lengths(lines)), length(lines), "\n")
    shown <- paste0("<div class=\"", timed_class(players[other]), "\" id=\"", anchors[other], "\">\n<p class=\"igt-label\">(", html_escape(log$id[other]), ")</p>\n",
                    players[other], "<p class=\"igt-failed\">", html_escape(why), "</p>\n",
                    ifelse(has_lines, paste0("<pre class=\"igt-raw\">", html_escape(text), "</pre>\n"), ""),
                    "</div>\n")
    if (!length(other)) shown <- character()
    # every record in its place: the pieces of each lie together, examples
    # first, so that they are put in order a record at a time
    n_items <- length(at) + length(shown)
    rank <- order(c(at, other), method = "radix")
    if (is.unsorted(rank)) {
      len <- c(tabulate(item, length(at)), rep.int(1L, length(shown)))
      start <- cumsum(c(1L, len))[seq_len(n_items)]
      pieces <- c(pieces, shown)[sequence(len[rank], start[rank])]
      item <- rep.int(seq_len(n_items), len[rank])
    } else {
      pieces <- c(pieces, shown)
      item <- c(item, length(at) + seq_along(shown))
    }
  }
  shown_records <- if (is.null(records)) seq_len(n_records(corpus)) else at
  if (n_items <= per_page) {
    write_files(list(html_page(title, pieces_bytes(pieces, rep.int(1L, length(pieces)), 1L)[[1]])), file, fn, overwrite)
  } else {
    text_of <- corpus_records(corpus)$text[shown_records]
    write_paged_view(pieces, item, text_of, title, file, per_page, fn, overwrite)
  }
  if (open) utils::browseURL(file)
  invisible(file)
}

# A page's bytes, as parts written one after the other: its head, the
# body's bytes (a raw vector, or elements written as lines) and its end.
html_page <- function(title, body, nav = NULL) {
  head <- c("<!DOCTYPE html>", "<html>", "<head>", "<meta charset=\"utf-8\">",
            paste0("<title>", html_escape(title), "</title>"), "<style>", sub("\n$", "", gloss_css()), "</style>",
            "</head>", "<body>", nav, paste0("<h1>", html_escape(title), "</h1>"))
  middle <- if (is.raw(body)) body else utf8_bytes(body)
  list(utf8_bytes(head), middle, utf8_bytes(c(nav, "</body>", "</html>")))
}

# Pieces of text pasted together by group g (1..n): a raw vector of UTF-8
# per group.
pieces_bytes <- function(x, g, n) .Call(C__pieces_bytes, as.character(x), as.integer(g), as.integer(n))

# A view of many records: `file` becomes an index of the texts, each text
# (or each part of at most `per_page` records of a long one) a page of its
# own beside it (<name>-<k>.html), with links to the index and to the pages
# before and after.  The records' HTML is `pieces`, `item` the record
# (1..length(text_of), ascending) of each.  All pages are written as one
# set.
write_paged_view <- function(pieces, item, text_of, title, file, per_page, fn, overwrite) {
  key <- ifelse(is.na(text_of), "\001", text_of)
  run <- cumsum(c(TRUE, key[-1L] != key[-length(key)]))
  # each run of one text cut into parts of at most per_page records
  within <- stats::ave(seq_along(run), run, FUN = seq_along)
  page_of <- cumsum(c(TRUE, run[-1L] != run[-length(run)] | (within[-1L] - 1L) %% per_page == 0L))
  n_pages <- max(page_of)
  stem <- sub("[.]html?$", "", basename(file), ignore.case = TRUE)
  names <- sprintf("%s-%d.html", stem, seq_len(n_pages))
  first <- match(seq_len(n_pages), page_of)
  label <- ifelse(is.na(text_of[first]), "(records before the first text)", text_of[first])
  parts <- tabulate(run[first], max(run))[run[first]]
  part_no <- stats::ave(seq_len(n_pages), run[first], FUN = seq_along)
  label <- ifelse(parts > 1L, sprintf("%s (part %d of %d)", label, part_no, parts), label)
  count <- tabulate(page_of, n_pages)
  # the pages' links: their names share the stem, and what follows it is
  # left as it is in a link
  hrefs <- paste0(page_href(stem), "-", seq_len(n_pages), ".html")
  link <- function(href, text) sprintf("<a href=\"%s\">%s</a>", html_escape(href), html_escape(text))
  index <- c(sprintf("<p>%d records on %d pages, by text.</p>", length(text_of), n_pages), "<ol class=\"igt-index\">",
             sprintf("<li>%s (%d record%s)</li>", link(hrefs, label), count, ifelse(count == 1L, "", "s")), "</ol>")
  before <- c("", paste0(" | ", link(hrefs[-n_pages], paste("previous:", label[-n_pages]))))
  after <- c(paste0(" | ", link(hrefs[-1L], paste("next:", label[-1L]))), "")
  nav <- paste0("<p class=\"igt-nav\">", link(page_href(basename(file)), "index"), before, after, "</p>")
  bodies <- pieces_bytes(pieces, page_of[item], n_pages)
  pages <- lapply(seq_len(n_pages), function(k) html_page(paste0(title, ": ", label[k]), bodies[[k]], nav[k]))
  rm(bodies)
  contents <- c(list(html_page(title, index)), pages)
  write_files(contents, c(file, file.path(dirname(file), names)), fn, overwrite, folder = dirname(file))
}

# The points in time of each record (a TextGrid's point tiers: tones,
# nuclei) as a paragraph of HTML, "" for a record without any: by tier in
# the order of the file, each mark with its time.
points_html <- function(corpus) {
  R <- n_records(corpus)
  out <- character(R)
  p <- attr(corpus, "points", exact = TRUE)
  if (!is.data.frame(p) || !nrow(p)) return(out)
  p <- p[!is.na(p$record) & p$record >= 1L & p$record <= R, , drop = FALSE]
  if (!nrow(p)) return(out)
  item <- sprintf("%s (%s s)", html_escape(as.character(p$mark)), formatC(p$time, format = "f", digits = 3))
  key <- paste(p$record, p$tier, sep = "\001")
  first <- !duplicated(key)
  tiers <- vapply(split(item, factor(key, levels = unique(key))), paste, "", collapse = ", ")
  rec <- p$record[first]
  by_tier <- paste0(html_escape(as.character(p$tier[first])), ": ", tiers)
  line <- vapply(split(by_tier, factor(rec, levels = unique(rec))), paste, "", collapse = "; ")
  out[as.integer(names(line))] <- paste0("<p class=\"igt-points\">", line, "</p>\n")
  out
}

# A link to a page beside this one, whatever its file name holds: "./"
# first, so that a name like "javascript:x.html" or "a:b.html" is never
# read as a scheme, and every byte outside the unreserved characters of
# URLs percent-encoded (UTF-8), so that "#", "?", "%" and blanks stay part
# of the name.
page_href <- function(name) {
  vapply(enc2utf8(name), function(n) {
    b <- charToRaw(n)
    keep <- grepl("[A-Za-z0-9._~-]", rawToChar(b, multiple = TRUE), useBytes = TRUE) & b < as.raw(0x80)
    out <- ifelse(keep, rawToChar(b, multiple = TRUE), sprintf("%%%02X", as.integer(b)))
    paste0("./", paste(out, collapse = ""))
  }, "", USE.NAMES = FALSE)
}
