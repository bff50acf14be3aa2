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

# A corpus in the shape an earlier version of the package saved: per-record
# attributes and a parse log instead of the record table, punctuation as an
# attribute of its own.
as_earlier_corpus <- function(x) {
  rt <- attr(x, "records")
  log <- corvane:::log_texts(x)
  attr(x, "records") <- NULL
  attr(x, "parse.log") <- log
  attr(x, "text") <- rt$text
  attr(x, "record.source") <- rt$source
  if (!is.null(attr(x, "source.bytes"))) {
    attr(x, "record.from") <- rt$from
    attr(x, "record.to") <- rt$to
    attr(x, "record.own") <- rt$own
    attr(x, "record.edited") <- rt$edited
  }
  if (!all(is.na(rt$spans_refused))) attr(x, "spans.refused") <- rt$spans_refused
  for (k in intersect(c("start", "end", "speaker", "tier", "participant", "language", "text_id"), names(rt))) {
    attr(x, paste0("record.", k)) <- rt[[k]]
  }
  punct <- attr(x, "unit.columns")$tx$punct
  attr(x, "unit.columns") <- NULL
  if (!is.null(punct)) attr(x, "punctuation") <- punct
  x
}
