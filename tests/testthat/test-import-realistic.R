# Realistic input: a story of our own with wrapped groups, joiners and
# combining marks, and (when present) the real Toolbox files beside the
# source tree.

story_format <- function() {
  j <- c("-", "=")
  tb_format(c("ref", "tx", "mb", "ge", "ps", "ft", "id"), c(0, 2, 3, 3, 3, 1, 1), c(0, 0, 0, 2, 3, 1, 1), 3,
            list(character(), j, j, j, j, character(), character()))
}

test_that("a story with wrapped groups, joiners and combining marks imports as written", {
  path <- test_path("fixtures", "import", "story.txt")
  lines <- readLines(path, encoding = "UTF-8")
  res <- tb(lines, story_format())
  # story_002 lines up only when its tone marks take no room
  expect_identical(res[[3]], c(ok_text(0, 0), ok_text(1, 0), " not glossed!\n",
    failure_text("\terror: tier ge does not match the alignment of the master tier mb!\n")))
  kh <- "k\u02b0"
  expect_identical(res[[1]], list(
    paste0("story_00", 1:4),
    c(paste0(kh, "a-ne"), "t\u0268=lo", "se\u0303\u0301", "mo\u02d0r-ka", "p\u02b0i"),
    c(paste0(kh, "a"), "-ne", "t\u0268", "=lo", "se", "moor", "-ka", "p\u02b0i"),
    c("go", "-PST", "3SG", "=TOP", "see", "home", "-LOC", "there"),
    c("v", "-sfx", "pro", "=enc", "v", "n", "-case", "adv"),
    c("He went, as for him.", "(He) saw (it) at the house over there.", "An unglossed line.", "The misaligned one."),
    c(NA, "second_part", NA, NA)))
  expect_identical(tb_rows(res), rbind(c(1L, 1L, 1L), c(1L, 1L, 2L), c(1L, 2L, 3L), c(1L, 2L, 4L),
                                        c(2L, 3L, 5L), c(2L, 4L, 6L), c(2L, 4L, 7L), c(2L, 5L, 8L),
                                        c(3L, NA, NA), c(4L, NA, NA)))
  # Bound to byte columns, story_001 (aligned by code points) breaks up;
  # story_002 still lines up, its marks skipped.
  only3 <- tb(lines, story_format(), last = TRUE)
  expect_identical(only3[[3]][1:3], c(failure_text("\terror: tier ge does not match the alignment of the master tier mb!\n"),
                                      ok_text(1, 1), " not glossed!\n"))
})

corpus_formats <- function() {
  f <- function(per_record, interlinear, dep_types, joiners = "-") {
    markers <- c("ref", interlinear, per_record)
    n <- length(interlinear)
    levels <- c(0, 2, rep(3, n - 1), rep(1, length(per_record)))
    types <- c(0, 0, 0, dep_types, rep(1, length(per_record)))
    j <- c(list(character()), rep(list(joiners), n), rep(list(character()), length(per_record)))
    tb_format(markers, levels, types, 3, j)
  }
  list(
    "khaling-texts.txt" = f(c("ft", "id"), c("tx", "mb", "ge", "ps"), c(2, 2)),
    "ginukh-pear.txt" = f(c("ft", "rf", "rt", "nt", "dt", "id", "sen"), c("tx", "mb", "ge", "ps"), c(2, 2)),
    "rotokas.txt" = f(c("f", "fe", "id", "au"), c("t", "m", "g", "p"), c(2, 2)),
    "khasi-test.txt" = f("id", c("tx", "mb", "ph", "ge", "ps"), c(2, 2, 2), c("-", "=")),
    "pemon.txt" = f(c("otx", "ft", "id"), c("tx", "mb", "ge", "ps"), c(2, 2)),
    "bjm-excerpt.txt" = f(c("ELANBegin", "ELANEnd", "ELANParticipant", "ft", "nt", "id"), c("tx", "mb", "ge"), 2)
  )
}

test_that("the real Toolbox files import record by record", {
  dir <- real_corpus()
  formats <- corpus_formats()
  # records, ok, not glossed, failed; khaling's one stray byte stops the
  # entry point (read_toolbox() reads it with latin1 = TRUE)
  want <- list("ginukh-pear.txt" = c(295L, 254L, 0L, 41L), "rotokas.txt" = c(698L, 304L, 0L, 394L),
               "khasi-test.txt" = c(1L, 1L, 0L, 0L), "pemon.txt" = c(2L, 2L, 0L, 0L), "bjm-excerpt.txt" = c(49L, 49L, 0L, 0L))
  for (file in names(formats)) {
    lines <- readLines(file.path(dir, file), encoding = "UTF-8", warn = FALSE)
    res <- tryCatch(tb(lines, formats[[file]]), error = function(e) e)
    if (file == "khaling-texts.txt") {
      expect_match(conditionMessage(res), "^utf8proc raised an error while scanning the string", label = file)
      next
    }
    log <- res[[3]]
    n <- c(length(log), sum(startsWith(log, "ok(")), sum(log == " not glossed!\n"), sum(startsWith(log, "failure(")))
    expect_identical(n, want[[file]], label = file)
    expect_identical(length(res[[2]]) %% 3L, 0L)
    expect_identical(length(res[[1]][[1]]), length(log))
  }
})
