# _fast_unique, _fastsplit and getListElement (through a native hook):
# tables of cases, bad input (the bad-input tables of _fastsplit and
# _fast_unique), and agreement with R's own rle() and split().

fast_unique <- function(x) call_entry("_fast_unique", x)

fastsplit <- function(values, keys, wanted) call_entry("_fastsplit", values, keys, wanted)

run_unique <- function(x) { x <- x[!is.na(x)]; rle(x)$values }

test_that("_fast_unique collapses repeats, drops NA and prints the count", {
  cases <- list(
    list(c(1L, 1L, 2L, 2L, 1L), c(1L, 2L, 1L)),
    list(integer(), integer()),
    list(c(NA_integer_, NA_integer_), integer()),
    list(c(NA, 3L, NA, 3L), 3L),             # NA never interrupts a run
    list(c(3L, NA, 4L), c(3L, 4L)),
    list(c(5L, NA, 5L, 6L, 6L, 5L), c(5L, 6L, 5L))
  )
  for (cs in cases) {
    printed <- capture.output(res <- fast_unique(cs[[1]]))
    expect_identical(res, cs[[2]], label = deparse(cs[[1]]))
    expect_identical(printed, sprintf("found %d unique", length(cs[[2]])))
  }
  set.seed(7)
  x <- sample(c(1:4, NA), 5000, replace = TRUE)
  expect_identical(suppressWarnings(capture.output(res <- fast_unique(x))), sprintf("found %d unique", length(res)))
  expect_identical(res, run_unique(x))
})

test_that("_fast_unique agrees with rle() around the blocks of its write pass", {
  # Lengths about the block size of the unchecked writes, run lengths from
  # one to long, NAs from none to all: the last places of the result are
  # where writes ahead of the count would go wrong.
  set.seed(17)
  for (n in c(1:3, 63:65, 127:129, 191:193, 1000)) {
    for (run in c(1, 3, 50)) {
      for (na in c(0, 1 / 30, 1 / 2, 1)) {
        x <- rep(sample(1:6, n, replace = TRUE), ceiling(rexp(n, 1 / run)))[seq_len(n)]
        x[runif(n) < na] <- NA
        capture.output(res <- fast_unique(x))
        expect_identical(res, run_unique(x), label = sprintf("n %d, runs %g, NA %g", n, run, na))
      }
    }
  }
})

test_that("_fastsplit groups run-unique values by ascending keys", {
  # values, keys, wanted keys, expected
  cases <- list(
    list(c(10L, 10L, 11L, 12L, 12L), c(1L, 1L, 1L, 2L, 2L), 1:2, list(c(10L, 11L), 12L)),
    list(5:6, c(1L, 3L), 1:3, list(5L, integer(), 6L)),
    # the first group ends at the last key: the second wanted key is not searched
    list(5:6, c(1L, 1L), 1:2, list(5:6, NULL)),
    # values at keys nobody asks for are ignored
    list(1:3, 1:3, 2:3, list(2L, 3L)),
    # a wanted key given twice: the cursor is already past its group
    list(1:3, c(1L, 1L, 2L), c(1L, 1L, 2L), list(1:2, integer(), 3L)),
    list(5:6, c(1L, 1L), c(1L, 1L), list(5:6, NULL)),
    # NA keys are passed over where a search starts, before the keys or after them
    list(7:9, c(NA, 1L, 1L), 1L, list(8:9)),
    list(1:3, c(1L, NA, NA), 1:2, list(1L, integer())),
    # a wanted key beyond the largest key meets the end: empty, and the search ends
    list(5:6, 1:2, c(1L, 5L, 9L), list(5L, integer(), NULL)),
    list(integer(), integer(), 1:2, list(integer(), NULL)),
    list(1:3, 1:3, integer(), list()),
    # run-unique within a group; a group of NA values is empty
    list(c(4L, NA, 4L, 5L, NA, NA), c(1L, 1L, 1L, 1L, 2L, 2L), 1:2, list(c(4L, 5L), integer())),
    # a wanted NA finds no group
    list(1:2, 1:2, c(NA, 1L), list(integer(), 1L))
  )
  for (cs in cases) {
    expect_identical(fastsplit(cs[[1]], cs[[2]], cs[[3]]), cs[[4]], label = deparse(cs[1:3]))
  }
  set.seed(11)
  keys <- sort(sample(1:300, 20000, replace = TRUE))
  values <- sample(c(1:5, NA), 20000, replace = TRUE)
  wanted <- sort(sample(unique(keys), 150))
  want <- lapply(split(values, keys)[as.character(wanted)], run_unique)
  got <- fastsplit(values, keys, wanted)
  last <- which(wanted == max(keys))
  if (length(last)) want[-seq_len(last)] <- list(NULL)
  expect_identical(got, unname(want))
})

test_that("_fastsplit and _fast_unique refuse input outside their contracts", {
  cases <- list(
    list(quote(fastsplit(c(1, 2), 1:2, 1L)), "_fastsplit(): 'values' must be an integer vector, not double"),
    list(quote(fastsplit(1:2, c(1, 2), 1L)), "_fastsplit(): 'keys' must be an integer vector, not double"),
    list(quote(fastsplit(1:2, 1:2, NULL)), "_fastsplit(): 'wanted' must be an integer vector, not NULL"),
    list(quote(fastsplit(1:3, 1:2, 1L)), "_fastsplit(): 'values' and 'keys' must have the same length, not 3 and 2"),
    list(quote(fastsplit(1:3, c(1L, 3L, 2L), 1L)),
         "_fastsplit(): 'keys' must be ascending, but key 3 (2) is smaller than key 2 (3)"),
    list(quote(fastsplit(1:3, c(1L, NA, 2L), 1L)),
         "_fastsplit(): 'keys' must be ascending, with NA keys only before or after the others, but key 3 (2) follows an NA key"),
    list(quote(fast_unique(c(1, 2))), "_fast_unique(): 'x' must be an integer vector, not double"),
    list(quote(fast_unique("a")), "_fast_unique(): 'x' must be an integer vector, not character")
  )
  for (cs in cases) expect_identical(error_of(eval(cs[[1]])), cs[[2]], label = deparse(cs[[1]]))
})

test_that("getListElement finds the first element whose name is the very same string", {
  get <- function(list, names, i = 1L) native("utils_get_list_element", list, names, as.integer(i))
  x <- list(a = 1, b = 2, a = 3)
  expect_identical(get(x, "a"), 1)
  expect_identical(get(x, "b"), 2)
  expect_null(get(x, "z"))
  expect_null(get(list(1, 2), "a"))        # an unnamed list has no element of any name
  expect_null(get(list(), "a"))
  expect_identical(get(setNames(list(1, 2), c(NA, "b")), NA_character_), 1)
  # same text, another encoding mark: another string, no match
  utf8 <- enc2utf8("\u00e4")
  latin1 <- iconv(utf8, "UTF-8", "latin1")
  y <- setNames(list("found"), utf8)
  expect_identical(get(y, utf8), "found")
  expect_identical(Encoding(latin1), "latin1")
  expect_null(get(y, latin1))
  expect_identical(error_of(get(1, "a")), "getListElement(): 'list' must be a list, not double")
  expect_identical(error_of(get(x, "a", 0L)),
                   "getListElement(): 'name' must be one string (an element of a character vector), not character")
})

cases_fastsplit <- hardening_table("_fastsplit",
  .setup = quote(s <- function(v, k, w) ep("_fastsplit", v, k, w)),
  hcase("valid split", s(c(5L, NA, 5L, 6L, 1L), c(1L, 1L, 1L, 1L, 3L), c(1L, 2L, 3L)),
        value = list(c(5L, 6L), integer(), 1L)),
  sweep_args("_fastsplit", alist(1:3, c(1L, 1L, 2L), 1:2)),
  hcase("keys shorter than values", s(1:3, 1:2, 1:2), error = "_fastsplit"),
  hcase("keys longer than values", s(1:2, 1:3, 1:3), error = "_fastsplit"),
  hcase("keys descending", s(1:3, 3:1, 1:3), error = "_fastsplit"),
  hcase("wanted descending", s(1:3, 1:3, 3:1)),
  hcase("NA keys first", s(1:4, c(NA, NA, 1L, 2L), 1:2)),
  hcase("NA keys in between", s(1:4, c(1L, NA, 1L, 2L), 1:2)),
  hcase("NA keys last", s(1:4, c(1L, 2L, NA, NA), 1:3)),
  hcase("NA wanted keys", s(1:4, c(1L, 1L, 2L, 2L), c(NA, 1L, NA))),
  hcase("no values", s(integer(), integer(), 1:3),
        value = list(integer(0), NULL, NULL)),
  hcase("no wanted keys", s(1:3, 1:3, integer()), value = list()),
  hcase("extreme keys", s(1:3, c(-.Machine$integer.max, 0L, .Machine$integer.max),
                          c(-.Machine$integer.max, .Machine$integer.max)),
        value = list(1L, 3L)),
  hcase("more groups than one growth step", identical(s(rep(1:2, 1500), rep(seq_len(1500), each = 2), seq_len(1500)),
                                                      rep(list(1:2), 1500)), value = TRUE),
  # the search ends at the last key: no group (NULL) for the keys after it
  hcase("long vectors", identical(s(rep(1:2, 1e6), rep(seq_len(1e5), each = 20), seq_len(2e5)),
                                  c(rep(list(rep(1:2, 10)), 1e5), rep(list(NULL), 1e5))), value = TRUE, heavy = TRUE)
)

cases_fast_unique <- hardening_table("_fast_unique",
  .setup = quote(u <- function(x) ep("_fast_unique", x)),
  hcase("valid vector", u(c(5L, NA, 5L, 6L, 6L, 5L)), value = c(5L, 6L, 5L)),
  sweep_args("_fast_unique", alist(1:3)),
  hcase("empty", u(integer()), value = integer()),
  hcase("NA only", u(rep(NA_integer_, 10)), value = integer()),
  hcase("extremes", u(c(-.Machine$integer.max, -.Machine$integer.max, .Machine$integer.max)),
        value = c(-.Machine$integer.max, .Machine$integer.max)),
  hcase("with attributes", u(structure(1:3, names = c("a", "b", "c"), class = "foo")), value = 1:3),
  hcase("long vector", u(rep(1:3, each = 3, times = 1e6)), value = rep(1:3, 1e6), heavy = TRUE)
)

test_that("_fastsplit survives bad input", {
  check_hardening_table(cases_fastsplit)
})

test_that("_fast_unique survives bad input", {
  check_hardening_table(cases_fast_unique)
})

test_that("corvane::fast_unique() keeps what the entry point keeps, without a word; corvane::fastsplit() gives empty groups alike", {
  x <- c(5L, NA, 5L, 6L, 6L, 5L, NA)
  expect_silent(q <- corvane::fast_unique(x))
  expect_identical(q, c(5L, 6L, 5L))
  expect_output(v <- corvane::fast_unique(x, verbose = TRUE), "found 3 unique")
  expect_identical(v, q)
  set.seed(3)
  for (i in 1:20) {
    y <- sample(c(NA, 1:4), rpois(1, 30), TRUE)
    utils::capture.output(r <- corvane::fast_unique(y, verbose = TRUE))
    expect_identical(corvane::fast_unique(y), r)
  }
  g <- corvane::fastsplit(c(10L, 11L, 12L), keys = c(1L, 3L, 3L), wanted = c(1L, 2L, 3L, 4L))
  expect_identical(g, list(10L, integer(), c(11L, 12L), integer()))
})
