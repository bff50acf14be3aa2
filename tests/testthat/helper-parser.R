# Builders of the syntax-tree values that parse() returns, for writing the
# expected results of the parser tests, and a runner that captures what the
# lexer prints on both consoles.

q_root <- function(i) structure(as.integer(i), class = "node.DECL.QUERY")
ref <- function(level, cond = NULL) structure(list(cond), class = "node.REFERENCE.OBJ", level = level)
pred <- function(i) structure(as.integer(i), class = "node.EVAL.PREDICATE")
has_obj <- function(i) structure(as.integer(i), class = "node.EVAL.CONTAINS.OBJECT")
has_topo <- function(i) structure(as.integer(i), class = "node.EVAL.CONTAINS.TOPO")
AND <- function(l, r) structure(list(l, r), class = "node.AND")
OR <- function(l, r) structure(list(l, r), class = "node.OR")
NOT <- function(x) structure(list(x), class = "node.NOT")
ann <- function(var, op, arg1) structure(list(), class = "node.PREDICATE.ANNOTATION", var = var, op = op, arg1 = arg1)
pat <- function(...) structure(list(...), class = "node.TOPO.PATTERN")
tm <- function(i) structure(as.integer(i), class = "node.TOPO.MATCH")
tm_inv <- function(i) structure(as.integer(i), class = "node.TOPO.MATCH.INV")
tm_rep <- function(el, lo, hi) structure(list(el), class = "node.TOPO.MATCH.REPEAT", range = as.integer(c(lo, hi)))
parsed <- function(root, objects, annotations = NULL) list(q_root(root), objects, annotations, NULL)

# The syntax-error message for the parts before, at and after the offending token.
syntax_msg <- function(before, token, after) {
  sprintf("Syntax error in: \n        %s\n HERE-> %s\n        %s\n", before, token, after)
}
depth_msg <- function(levels, before, token, after) {
  sprintf(paste0("the query nests deeper than %d levels (braces, brackets, parentheses, NOT, repeat prefixes), ",
                 "more than the parser's stack of 100 symbols holds:\n        %s\n HERE-> %s\n        %s\n"),
          levels, before, token, after)
}
lexical_msg <- function(q) sprintf("Unexpected end of string: \n        %s <- HERE\n", q)

# Runs parse() on `q` with R's standard output and error console sunk into
# files, and returns list(error = message or NA, stdout = bytes, stderr =
# bytes) as raw vectors, so that the printed diagnostics are compared byte
# for byte.  (call_entry() captures the message stream itself, which does
# not nest with a second message sink.)
parse_printed <- function(q) {
  out_file <- tempfile(); err_file <- tempfile()
  out <- file(out_file, open = "wb"); err <- file(err_file, open = "wb")
  sink(out); sink(err, type = "message")
  msg <- tryCatch({ .Call(getNativeSymbolInfo("parse", "corvane"), q); NA_character_ },
                  error = function(e) conditionMessage(e),
                  finally = { sink(type = "message"); sink(); close(out); close(err) })
  printed <- function(f) readBin(f, "raw", file.size(f))
  res <- list(error = msg, stdout = printed(out_file), stderr = printed(err_file))
  unlink(c(out_file, err_file))
  testthat::expect(!grepl("stack imbalance", rawToChar(res$stderr), fixed = TRUE, useBytes = TRUE), "protect stack left unbalanced")
  res
}
