# Descriptors and calls for the importer tests.

# A format descriptor: markers, levels, types, level count, joiners.
tb_format <- function(markers, levels, types, L, joiners = NULL) {
  if (is.null(joiners)) joiners <- rep(list(character()), length(markers))
  list(markers, as.integer(levels), as.integer(types), as.integer(L), joiners)
}

# ref (record), tx (words), mb (morphemes, master of level 3), ge (glosses
# under the morphemes), ft (free translation).
std_format <- function(mb_type = 0L, ge_type = 2L, joiners = "-") {
  tb_format(c("ref", "tx", "mb", "ge", "ft"), c(0, 2, 3, 3, 1), c(0, 0, mb_type, ge_type, 1), 3,
            list(character(), character(), joiners, joiners, character()))
}

tb <- function(lines, fmt = std_format(), strict = FALSE, last = FALSE) {
  call_entry("read_toolbox", lines, fmt, NULL, strict, last)
}

# The alignment table as a matrix, one row per table row.
tb_rows <- function(res, L = 3L) matrix(res[[2]], ncol = L, byrow = TRUE)

ok_text <- function(skip, bytes) sprintf("ok(settings: skip_invisibles=%d, use_bytes=%d)", skip, bytes)
failure_text <- function(text) paste0("failure(settings: skip_invisibles=1, use_bytes=1)\n", text)
misaligned <- function(levels = "tx, mb") sprintf("\terror: no proper alignment between tiers %s! Re-check the record!\n", levels)

# One record from its tier contents: rec("r1", tx = "a b", mb = "a b").
rec <- function(ref, ...) {
  tiers <- list(...)
  c(paste0("\\ref ", ref), unlist(Map(function(m, v) paste0("\\", m, " ", v), names(tiers), tiers), use.names = FALSE))
}

# The import with the span fallback, and its log text.
# The span import's result; its log's attribute "spans.refused" (why spans
# left records alone) is dropped unless `refused`, so that results compare
# with exact mode's.
tb_spans <- function(lines, fmt = std_format(), strict = FALSE, last = FALSE, refused = FALSE) {
  res <- call_entry("_read_toolbox_spans", lines, fmt, NULL, strict, last)
  if (!refused && is.list(res) && length(res) >= 3L) attr(res[[3]], "spans.refused") <- NULL
  res
}
spans_text <- function(skip, bytes) sprintf("ok(spans: skip_invisibles=%d, use_bytes=%d)", skip, bytes)

# Where lines begin in a file's bytes, the plain way (the reference of the
# native _line_offsets): every LF, and every CR not followed by an LF, ends
# a line.
line_offsets_reference <- function(bytes, which, n_lines) {
  lf <- grepRaw(as.raw(10L), bytes, fixed = TRUE, all = TRUE)
  cr <- grepRaw(as.raw(13L), bytes, fixed = TRUE, all = TRUE)
  if (length(cr)) {
    lone <- cr[!(cr + 1L) %in% lf]
    if (length(lone)) lf <- sort(c(lf, lone))
  }
  begin <- c(1L, lf + 1L)
  out <- begin[which]
  out[is.na(out) | which > n_lines] <- length(bytes) + 1L
  as.integer(out)
}

# A file of the line reader's and the import's fixtures.
reading <- function(...) testthat::test_path("fixtures", "reading", ...)
