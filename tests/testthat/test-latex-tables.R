# The committed character tables of the LaTeX renderers are what the
# generator makes of their data.

test_that("regenerating the LaTeX character tables reproduces the committed file", {
  root <- source_root()
  script <- if (!is.null(root)) file.path(root, "tools", "gen-latex-tables.R")
  if (is.null(script) || !file.exists(script)) skip("needs tools/ of the source tree")
  out <- tempfile(fileext = ".R")
  log <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                  shQuote(c(script, file.path(root, "tools", "latex", "characters.tsv"), out)),
                                  stdout = TRUE, stderr = TRUE))
  expect_true(file.exists(out), label = paste(log, collapse = "\n"))
  committed <- file.path(root, "R", "latex-tables.R")
  expect_identical(readBin(out, "raw", file.size(out)), readBin(committed, "raw", file.size(committed)))
})
