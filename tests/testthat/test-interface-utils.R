# The R wrappers of the corpus utilities and the character measure: what
# they add to the entry points (argument checks, names, conversions) and
# that they hand the right arguments on.

test_that("the wrappers give the entry points' results for R-shaped input", {
  cases <- list(
    list(quote(char_len(c(a = "e\u0301", b = "ab"))), c(a = 1L, b = 2L)),
    list(quote(char_len("e\u0301", skip_invisibles = FALSE, use_bytes = TRUE)), 3L),
    list(quote(char_len(`Encoding<-`("caf\xe9", "latin1"))), 4L),
    list(quote(char_len(`Encoding<-`("caf\xe9", "latin1"), use_bytes = TRUE)), 5L),
    list(quote(write_aligned_strings(list(c(`Encoding<-`("caf\xe9", "latin1"), "b"), c("x", "y")), use_bytes = TRUE)),
         c("caf\u00e9 b", "x     y")),
    list(quote(write_aligned_strings(list(tx = c("a", "bb", "c"), ge = c("xyz", "d", "")))),
         c(tx = "a   bb c", ge = "xyz d")),
    list(quote(format_seq(c(1, 2, 3, 5, 7, 8))), "1-3, 5, 7-8"),
    list(quote(format_seq(c(1, 2, 3, 5, 7, 8), max_length = 10)), "(... 6 elements ...)"),
    list(quote(fastsplit(c(10, 10, 11, 12, 12), c(1, 1, 1, 2, 2), 1:2)), list(c(10L, 11L), 12L)),
    list(quote(fastsplit(5:6, c(1L, 1L), 1:2)), list(5:6, NULL)),
    # wanted keys above the largest key: an empty group where the search ends, then NULL
    list(quote(fastsplit(5:6, c(1L, 3L), 1:5)), list(5L, integer(), 6L, NULL, NULL)),
    list(quote(fastsplit(5:6, c(1L, 3L), c(1L, 4L, 5L))), list(5L, integer(), NULL)),
    list(quote(fastsplit(integer(), integer(), 2L)), list(integer())),
    list(quote(fast_unique(c(5, NA, 5, 6, 6, 5))), c(5L, 6L, 5L))
  )
  for (case in cases) {
    expect_identical(balanced(eval(case[[1]])), case[[2]], label = deparse(case[[1]]))
  }
  expect_silent(fast_unique(1:3))
  expect_output(fast_unique(c(1L, 1L, 2L), verbose = TRUE), "found 2 unique")
})

test_that("invalid bytes reach the measure's error instead of being rewritten", {
  bad <- rawToChar(as.raw(c(0x61, 0xff)))
  expect_match(error_of(char_len(bad)), "'x' element 1 is not valid UTF-8 at byte 2 (0xff)", fixed = TRUE)
})

test_that("the wrappers reject input outside the entry points' contracts", {
  cases <- list(
    list(quote(char_len(1:3)), "^char_len\\(\\): 'x' must be a character vector, not integer"),
    list(quote(char_len("a", skip_invisibles = NA)), "'skip_invisibles' must be TRUE or FALSE"),
    list(quote(write_aligned_strings(list())), "'lines' must be a non-empty list"),
    list(quote(write_aligned_strings(list(c("a", "b"), "c"))), "line 2 of 'lines' has 1 entries, fewer than the 2 of the first line"),
    list(quote(write_aligned_strings(list("a", 1))), "line 2 of 'lines' must be a character vector, not numeric"),
    list(quote(format_seq(1.5)), "'x' must hold whole numbers"),
    list(quote(format_seq(1:3, max_length = NA)), "'max_length' must not hold NA"),
    list(quote(format_seq("1")), "'x' must be an integer vector, not character"),
    list(quote(fastsplit(1:3, 1:2, 1L)), "'values' \\(3\\) and 'keys' \\(2\\) must be equally long"),
    list(quote(fastsplit(1:3, c(2L, 1L, 3L), 1L)), "^fastsplit\\(\\): 'keys' must be ascending, but key 2 \\(1\\) is smaller than key 1 \\(2\\)"),
    list(quote(fastsplit(1:3, c(1L, NA, 3L), 1L)), "^fastsplit\\(\\): 'keys' must be ascending, with NA keys only before or after the others"),
    list(quote(fastsplit(1:3, 1:3, c(3L, 1L))), "'wanted' must be in ascending order"),
    list(quote(fastsplit(1:3, 1:3, NA)), "'wanted' must not hold NA"),
    list(quote(fast_unique(list(1))), "'x' must be an integer vector, not list")
  )
  for (case in cases) expect_match(error_of(eval(case[[1]])), case[[2]], label = deparse(case[[1]]))
})

test_that("compact sequences are read in place, never expanded", {
  # (identical() and c() expand them, so each result is compared after the
  # check)
  compact <- function(x) any(grepl("(compact)", utils::capture.output(.Internal(inspect(x))), fixed = TRUE))
  big <- 1:1000000000
  res <- list(format_seq(big, 5L), format_seq(1:100000000, -1L))
  keys <- 1:3000000
  res <- c(res, list(fastsplit(keys, keys, c(7L, 2999999L)), fast_unique(keys)))
  expect_true(compact(big))
  expect_true(compact(keys))
  expect_identical(res, list("(... 1000000000 elements ...)", "1-100000000", list(7L, 2999999L), 1:3000000))
})

test_that("normalisation to NFC agrees with stringi's, and long runs of marks take linear time", {
  skip_if_not_installed("stringi")
  nf <- function(x) .Call(corvane:::C__nfc, x)
  set.seed(5)
  # letters, precomposed letters, marks of several classes, Hangul jamo and
  # syllables, composition exclusions and singletons
  ch <- c("a", "e", "o", "A", "\u00e9", "\u00c5", "\u0301", "\u0323", "\u0302", "\u0308", "\u0327", "\u031b",
          "\u1100", "\u1161", "\u11a8", "\uac00", "\u0344", "\u0958", "\u2126", "\u00c7", "\u0e48", "\u05b7")
  s <- vapply(1:5000, function(i) paste(sample(ch, sample(1:40, 1), TRUE), collapse = ""), "")
  expect_identical(nf(s), stringi::stri_trans_nfc(s))
  long <- paste0("a", strrep("\u0301\u0323", 5e4), "b", strrep("\u0308\u0327\u031b", 2e4))
  expect_identical(nf(long), stringi::stri_trans_nfc(long))
})
