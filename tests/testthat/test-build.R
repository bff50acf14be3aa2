# The build: the Windows export list (src/corvane-win.def) against what the
# version script lets corvane.so export here, and the answers of a build
# with the bundled utf8proc (src/utf8proc) against one with the system's,
# over the code space, when tools/test-bundled.sh runs the suite against
# one of them and names a library holding the other
# (CORVANE_UTF8PROC_REFERENCE).

test_that("the Windows export list names exactly what corvane.so exports", {
  root <- source_root()
  skip_if(is.null(root), "needs the source tree")
  skip_if_not(identical(Sys.info()[["sysname"]], "Linux"), "the version script's exports are read on Linux")
  def <- trimws(sub(";.*$", "", readLines(file.path(root, "src", "corvane-win.def"))))
  def <- def[nzchar(def)]
  expect_identical(def[1], "EXPORTS")
  entries <- strsplit(def[-1], "[[:space:]]+")
  names <- vapply(entries, `[[`, "", 1L)
  # data (not code) is marked so that an import library refers to it as data
  data <- names[lengths(entries) == 2L & vapply(entries, function(e) identical(e[2], "DATA"), NA)]
  expect_true(all(lengths(entries) == 1L | names %in% data))
  expect_identical(data, "tok_possibilities")
  expect_setequal(names, exported_symbols())
  expect_false(anyDuplicated(names) > 0L)
})

# What a build answers for every Unicode scalar value of the planes with
# characters (0-3, 14-16; the empty planes 4-13 sampled): the width with and
# without combining marks (NA where the character is unknown) and the NFC of
# each known character alone and with two combining marks after it.  Runs in
# a child process for each build (testthat would trace each of the many
# errors that unknown characters raise).
unicode_answers <- function() {
  ns <- loadNamespace("corvane")
  cps <- c(0:0xD7FF, 0xE000:0x3FFFF, seq(0x40000L, 0xDFFFFL, by = 257L), 0xE0000:0x10FFFF)
  s <- intToUtf8(cps, multiple = TRUE)
  width <- function(x, skip) {
    tryCatch(.Call("char_len", x, skip, FALSE, PACKAGE = "corvane"), error = function(e) rep(NA_integer_, length(x)))
  }
  # a block with an unknown character fails whole: then its characters one by one
  blocks <- split(seq_along(s), (seq_along(s) - 1L) %/% 1024L)
  w <- unlist(lapply(blocks, function(i) {
    r <- width(s[i], TRUE)
    if (anyNA(r)) r <- vapply(s[i], width, 1L, skip = TRUE, USE.NAMES = FALSE)
    r
  }), use.names = FALSE)
  known <- !is.na(w)
  w_marks <- rep(NA_integer_, length(s))
  w_marks[known] <- width(s[known], FALSE)
  nfc <- get("nfc", envir = ns)
  list(dll = getLoadedDLLs()[["corvane"]][["path"]], width = w, width_marks = w_marks,
       nfc = nfc(s[known]), nfc_marks = nfc(paste0(s[known], "\u0323\u0301")))
}

test_that("a build with the bundled utf8proc answers as one with the system's", {
  ref <- Sys.getenv("CORVANE_UTF8PROC_REFERENCE")
  skip_if(!nzchar(ref), "no second build to compare with (tools/test-bundled.sh names one)")
  skip_if_not_installed("callr")
  here <- callr::r(unicode_answers, libpath = .libPaths())
  there <- callr::r(unicode_answers, libpath = c(ref, .libPaths()))
  expect_identical(normalizePath(here$dll), normalizePath(getLoadedDLLs()[["corvane"]][["path"]]))
  expect_false(identical(normalizePath(here$dll), normalizePath(there$dll)))
  expect_identical(normalizePath(dirname(dirname(dirname(there$dll)))), normalizePath(ref))
  # the answers hold something to compare: ASCII, marks, unknown characters
  expect_identical(here$width[0x42:0x44], rep(1L, 3))
  expect_gt(sum(is.na(here$width)), 1e5)
  expect_gt(sum(here$width == 0L, na.rm = TRUE), 1000)
  for (part in c("width", "width_marks", "nfc", "nfc_marks")) {
    expect_identical(here[[part]], there[[part]], label = part)
  }
})
