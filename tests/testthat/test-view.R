# view_corpus(): the HTML page as Chromium lays it out, views written as
# pages by text with an index, their bytes against the pages pasted from a
# string per record, and the bad-input tables (the view's, and those of
# its native pieces: _pieces_bytes, _html_escape).

test_that("the HTML view is one page that Chromium lays out in aligned word columns", {
  corpus <- demo_corpus()
  page <- view_corpus(corpus, file = tempfile(fileext = ".html"), open = FALSE, overwrite = TRUE)
  html <- readLines(page, encoding = "UTF-8")
  expect_false(any(grepl("<script|<link|src=", html)))
  expect_identical(sum(html == "<style>"), 1L)
  # failed and unglossed records are shown with their reason and lines
  expect_true(any(grepl("no proper alignment between tiers tx, mb! Re-check the record!", html, fixed = TRUE)))
  expect_true(any(grepl("\\ft (The story ends here.)", html, fixed = TRUE)))
  hits <- hand_hits(corpus, 3L, "mb", 10L)
  hit_page <- view_corpus(hits, corpus, file = tempfile(fileext = ".html"), open = FALSE, overwrite = TRUE)
  hit_html <- readLines(hit_page, encoding = "UTF-8")
  expect_identical(sum(grepl("igt-hit\">(tolo|know)</span>", hit_html)), 1L)
  expect_false(any(grepl("demo.001", hit_html, fixed = TRUE)))
  expect_error(view_corpus(hits, overwrite = TRUE), "give the corpus the hits come from", class = "corvane_error_argument")
  # opening goes through the browser option
  opened <- NULL
  old_options <- options(browser = function(url) opened <<- url)
  on.exit(options(old_options), add = TRUE)
  view_corpus(corpus, file = page, open = TRUE, overwrite = TRUE)
  expect_identical(opened, page)

  needs(!is.na(chromium_binary()), "Chromium", "chromium")
  cols <- chromium_columns(page)
  expect_false(is.null(cols))
  # 15 words in the four aligned records, each a column of word, morpheme
  # and gloss boxes that share its left edge
  expect_length(cols, 15L)
  for (col in cols) {
    expect_length(col, 4L)
    expect_true(all(abs(col[3:4] - col[2]) < 0.5), label = paste(col, collapse = " "))
  }
  # the columns of an example follow each other from left to right
  by_example <- split(vapply(cols, `[`, 0, 2L), vapply(cols, `[`, 0, 1L))
  expect_true(all(vapply(by_example, function(x) all(diff(x) > 10), NA)))
})

test_that("a view of more records than a page holds is written as pages by text with an index", {
  x <- demo_corpus()
  big <- c(x, x, x)
  attr(big, "records")$text[7:12] <- "second text"
  dir <- tempfile("view-")
  dir.create(dir)
  page <- file.path(dir, "view.html")
  one <- view_corpus(big, file = file.path(dir, "whole.html"), open = FALSE)
  view_corpus(big, file = page, open = FALSE, per_page = 4L)
  # three texts of six records: two pages each
  expect_setequal(list.files(dir), c("whole.html", "view.html", sprintf("view-%d.html", 1:6)))
  index <- readLines(page, encoding = "UTF-8")
  expect_true(any(grepl("18 records on 6 pages, by text", index, fixed = TRUE)))
  expect_true(any(grepl("second text (part 2 of 2)", index, fixed = TRUE)))
  expect_true(any(grepl("href=\"./view-3.html\"", index, fixed = TRUE)))
  pages <- lapply(sprintf("view-%d.html", 1:6), function(f) readLines(file.path(dir, f), encoding = "UTF-8"))
  # every record once, in order, each page linked to the index and its neighbours
  ids <- unlist(lapply(pages, function(p) regmatches(p, regexpr("(?<=<p class=\"igt-label\">\\()[^)]+", p, perl = TRUE))))
  expect_identical(ids, regmatches(readLines(one, encoding = "UTF-8"), regexpr("(?<=<p class=\"igt-label\">\\()[^)]+", readLines(one, encoding = "UTF-8"), perl = TRUE)))
  expect_true(any(grepl("href=\"./view.html\">index", pages[[3]], fixed = TRUE)))
  expect_true(any(grepl("href=\"./view-2.html\">previous", pages[[3]], fixed = TRUE)))
  expect_true(any(grepl("href=\"./view-4.html\">next", pages[[3]], fixed = TRUE)))
  expect_false(any(grepl("<script", unlist(pages))))
  expect_error(view_corpus(big, file = page, open = FALSE, per_page = 0L), class = "corvane_error_argument")
})

test_that("the pages are the bytes of pages pasted from a string per record", {
  x <- demo_corpus()
  big <- c(x, x, x)
  attr(big, "records")$text[7:12] <- "<second> & \"text\""
  dir <- tempfile("view-")
  dir.create(dir)
  for (per_page in c(2000L, 4L, 1L)) {
    file <- file.path(dir, sprintf("v&%d.html", per_page))
    view_corpus(big, file = file, open = FALSE, title = "A <view>", per_page = per_page)
    want <- view_pages_reference(big, file, "A <view>", per_page)
    got <- lapply(file.path(dir, names(want)), function(f) readBin(f, "raw", file.size(f)))
    expect_identical(got, unname(want), label = sprintf("%d a page", per_page))
  }
  # the escapes against the regular expressions', marks and names kept
  s <- c(a = "plain", b = "<a href=\"x\">&amp;</a>", c = NA, d = "\u00e9\"&", e = "", f = "\xe9<")
  Encoding(s[["f"]]) <- "latin1"
  expect_identical(corvane:::html_escape(s), html_escape_reference(s))
  expect_identical(Encoding(corvane:::html_escape(s)), Encoding(html_escape_reference(s)))
  plain <- c("no", "escapes")
  expect_identical(.Call(corvane:::C__html_escape, plain), plain)
})

cases_pieces <- hardening_table("_pieces_bytes",
  .setup = quote(pb <- function(x = c("a", "bc", "d"), g = c(2L, 1L, 2L), n = 2L) ep("_pieces_bytes", x, g, n)),
  hcase("valid groups", pb(), value = list(charToRaw("bc"), charToRaw("ad"))),
  sweep_args("_pieces_bytes", alist(c("a", "b"), 1:2, 2L)),
  hcase("no pieces, groups left empty", pb(character(), integer(), 2L), value = list(raw(), raw())),
  hcase("no groups", pb(character(), integer(), 0L), value = list()),
  hcase("NA and Latin-1 pieces", pb(c(NA, "\xe9", "z"), c(1L, 1L, 2L)), value = list(as.raw(c(0x4e, 0x41, 0xe9)), as.raw(0x7a))),
  hcase("marked Latin-1 as UTF-8", pb(`Encoding<-`("\xe9", "latin1"), 1L, 1L), value = list(as.raw(c(0xc3, 0xa9)))),
  hcase("group 0, past n, NA", list(pb(g = c(0L, 1L, 1L)), pb(g = c(1L, 3L, 1L)), pb(g = c(1L, NA, 1L))),
        error = "'group' must hold group numbers from 1 to 2"),
  hcase("groups shorter than x", pb(g = 1L), error = "'group' must be an integer vector as long as 'x'"),
  hcase("groups as doubles", pb(g = c(1, 2, 1)), error = "'group' must be an integer vector"),
  hcase("x a list", pb(x = list("a", "b", "c")), error = "'x' must be a character vector"),
  hcase("n NA, negative, too many", list(pb(n = NA_integer_), pb(n = -1L), pb(n = 2L^27)), error = "'n' must be one count of groups"),
  hcase("many groups", length(pb(rep("ab", 1e6), rep(1:1e5, 10), 100000L)), value = 100000L, heavy = TRUE)
)

cases_html_escape <- hardening_table("_html_escape",
  .setup = quote(he <- function(x) ep("_html_escape", x)),
  hcase("valid", he(c("a<b", NA, "&")), value = c("a&lt;b", NA, "&amp;")),
  sweep_args("_html_escape", alist(c("a", "<"))),
  hcase("nothing to escape", he(c(k = "plain")), value = c(k = "plain")),
  hcase("none", he(character()), value = character()),
  hcase("a factor, a number, NULL", list(he(factor("a")), he(1), he(NULL)), error = "'x' must be a character vector"),
  hcase("a long text of quotes", nchar(he(strrep("\"", 1e7))), value = 60000000L, heavy = TRUE)
)

test_that("the pages' native pieces survive bad input", {
  check_hardening_table(cases_pieces)
  check_hardening_table(cases_html_escape)
})

cases_view_corpus <- hardening_table("view_corpus", .setup = share_setup,
  hcase("valid", file.exists(view_corpus(demo, open = FALSE)), value = TRUE),
  hcase("hits", file.exists(view_corpus(hits, demo, open = FALSE)), value = TRUE),
  hcase("x a number", view_corpus(1, open = FALSE), error = "^view_corpus\\(\\): 'x' must be a corpus from read_toolbox\\(\\) or hits"),
  hcase("hits without corpus", view_corpus(hits, open = FALSE), error = "^view_corpus\\(\\): give the corpus the hits come from"),
  hcase("hits with a bad corpus", view_corpus(hits, list(), open = FALSE), error = "^view_corpus\\(\\): 'corpus' must be a corpus"),
  hcase("open NA", view_corpus(demo, open = NA), error = "^view_corpus\\(\\): 'open' must be TRUE or FALSE"),
  hcase("file a number", view_corpus(demo, file = 1, open = FALSE), error = "^view_corpus\\(\\): 'file' must be a single string"),
  hcase("title twice", view_corpus(demo, title = c("a", "b"), open = FALSE), error = "^view_corpus\\(\\): 'title' must be a single string"),
  hcase("per_page 0", view_corpus(demo, per_page = 0L, open = FALSE), error = "^view_corpus\\(\\): 'per_page' must be a single number, 1 or more"),
  hcase("per_page NA", view_corpus(demo, per_page = NA, open = FALSE), error = "^view_corpus\\(\\): 'per_page'"),
  hcase("per_page text", view_corpus(demo, per_page = "a", open = FALSE), error = "^view_corpus\\(\\): 'per_page'"),
  hcase("pages by text", length(list.files(dirname(view_corpus(demo, file = file.path(tempdir(), "paged-view.html"), per_page = 2L, open = FALSE,
                                                               overwrite = TRUE)), "^paged-view")), value = 4L),
  # a page name that reads as a URL scheme, and characters that mean something in a URL
  hcase("page names that read as URLs", {
    d <- tempfile("view-names-")
    dir.create(d)
    html <- unlist(lapply(c("javascript:alert(1).html", "a #b?c%d.html"), function(f)
      readLines(view_corpus(demo, file = file.path(d, f), per_page = 2L, open = FALSE), encoding = "UTF-8")))
    hrefs <- unlist(regmatches(html, gregexpr("(?<=href=\")[^\"]*", html, perl = TRUE)))
    c(all(startsWith(hrefs, "./")), "./javascript%3Aalert%281%29-1.html" %in% hrefs, "./a%20%23b%3Fc%25d-2.html" %in% hrefs)
  }, value = c(TRUE, TRUE, TRUE))
)

test_that("view_corpus() survives bad input", {
  check_hardening_table(cases_view_corpus)
})
