# The query language at the R level: a checked wrapper of the parser and a
# readable print of the syntax tree it returns.  Covered by
# tests/testthat/test-interface-query.R.

#' Parse a corpus query
#'
#' Parses a query into its syntax tree. A query names the objects wanted by
#' an at-sign and a level, optionally with a condition in braces:
#' annotation tests (`$gloss == 'PL'`, `!=`, `=~` and `!~` for regular
#' expressions), containment (`CONTAINS @mb{...}`, or a token pattern in
#' brackets such as `CONTAINS [@mb{$ge == 'NEG'} ANY]`), joined by `AND`,
#' `OR`, `NOT` and parentheses. In patterns, `ANY` matches any token, `#` a
#' boundary, `!@x` any token but `@x`, and a prefix `2`, `2:4`, `2:*` or `*`
#' repeats the next element.
#'
#' @param query A single string.
#' @return A `corvane_query`: a list of `root` (the index of the query's
#'   object reference in `objects`), `objects` (the object references and
#'   patterns, each once, inner ones first) and `annotations` (the annotation
#'   tests, or `NULL`), with the query text as attribute `query`. Its nodes
#'   are R values whose classes begin with `node.`.
#' @examples
#' q <- parse_query("@tx{CONTAINS @mb{$ge == 'PL'} AND NOT $tx =~ '^a'}")
#' q
#' q$annotations[[1]]
#' @export
parse_query <- function(query) {
  fn <- "parse_query()"
  check_string(query, "query", fn)
  res <- .Call(C_parse, as_utf8(query))
  structure(list(root = res[[1]], objects = res[[2]], annotations = res[[3]]),
            query = query, class = "corvane_query")
}

#' @rdname parse_query
#' @param x A `corvane_query`.
#' @param ... Ignored.
#' @export
print.corvane_query <- function(x, ...) {
  cat("<corvane_query> ", attr(x, "query"), "\n", sep = "")
  cat(format(x), sep = "\n")
  invisible(x)
}

#' @rdname parse_query
#' @export
format.corvane_query <- function(x, ...) {
  query_lines(x$objects[[unclass(x$root)[1]]], x, 0L)
}

query_lines <- function(node, q, depth) {
  pad <- strrep("  ", depth)
  cls <- class(node)[1]
  switch(cls,
    node.REFERENCE.OBJ = {
      lv <- attr(node, "level")
      head <- paste0(pad, "@", if (is.null(lv)) "?" else lv)
      if (is.null(node[[1]])) head else c(head, query_lines(node[[1]], q, depth + 1L))
    },
    node.AND = , node.OR = c(paste0(pad, sub("node.", "", cls, fixed = TRUE)),
                             query_lines(node[[1]], q, depth + 1L), query_lines(node[[2]], q, depth + 1L)),
    node.NOT = c(paste0(pad, "NOT"), query_lines(node[[1]], q, depth + 1L)),
    node.EVAL.PREDICATE = {
      a <- q$annotations[[unclass(node)[1]]]
      paste0(pad, "$", attr(a, "var"), " ", attr(a, "op"), " '", attr(a, "arg1"), "'")
    },
    node.EVAL.CONTAINS.OBJECT = ,
    node.EVAL.CONTAINS.TOPO = c(paste0(pad, "CONTAINS"), query_lines(q$objects[[unclass(node)[1]]], q, depth + 1L)),
    node.TOPO.PATTERN = c(paste0(pad, "pattern"), unlist(lapply(node, query_lines, q, depth + 1L))),
    node.TOPO.MATCH = {
      i <- unclass(node)[1]
      if (i == -1L) paste0(pad, "ANY") else if (i == -2L) paste0(pad, "#") else query_lines(q$objects[[i]], q, depth)
    },
    node.TOPO.MATCH.INV = {
      ref <- query_lines(q$objects[[unclass(node)[1]]], q, depth)
      ref[1] <- sub("^( *)", "\\1!", ref[1])
      ref
    },
    node.TOPO.MATCH.REPEAT = {
      rg <- attr(node, "range")
      c(paste0(pad, "repeat ", rg[1], " to ", if (is.na(rg[2])) "any" else rg[2]),
        query_lines(node[[1]], q, depth + 1L))
    },
    paste0(pad, cls)
  )
}
