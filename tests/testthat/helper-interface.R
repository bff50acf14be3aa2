# Helpers of the R interface tests.

# Skips the calling test while an entry point is still the "not built yet"
# placeholder; otherwise returns the value of `expr`.
unless_unbuilt <- function(expr) {
  tryCatch(expr, error = function(e) {
    if (grepl("not built yet", conditionMessage(e), fixed = TRUE)) testthat::skip(conditionMessage(e))
    stop(e)
  })
}

demo_path <- function() system.file("extdata", "demo-text.txt", package = "corvane")
demo_format <- function() toolbox_format(types = c(mb = "force"))
demo_corpus <- function() unless_unbuilt(balanced(read_toolbox(demo_path(), demo_format())))
fixture <- function(...) testthat::test_path("fixtures", "interface", ...)

# The display column at which `token` starts in `line`.
column_of <- function(line, token) {
  at <- regexpr(token, line, fixed = TRUE)
  char_len(substr(line, 1L, at - 1L))
}

# The error message of `expr`, skipping while the entry point is unbuilt.
built_error_of <- function(expr) {
  msg <- error_of(expr)
  if (!is.na(msg) && grepl("not built yet", msg, fixed = TRUE)) testthat::skip(msg)
  msg
}
