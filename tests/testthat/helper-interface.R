# Helpers of the R interface tests.

demo_path <- function() system.file("extdata", "demo-text.txt", package = "corvane")
demo_format <- function() toolbox_format(types = c(mb = "force"))
demo_corpus <- function() balanced(read_toolbox(demo_path(), demo_format()))
fixture <- function(...) testthat::test_path("fixtures", "interface", ...)

# The display column at which `token` starts in `line`.
column_of <- function(line, token) {
  at <- regexpr(token, line, fixed = TRUE)
  char_len(substr(line, 1L, at - 1L))
}
