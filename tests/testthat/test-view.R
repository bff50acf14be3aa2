# view_corpus(): the HTML page as Chromium lays it out, views written as
# pages by text with an index, and its bad-input table.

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
