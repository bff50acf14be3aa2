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
#' The parser holds at most 100 symbols of a query's unfinished parts at
#' once, which limits how deep a query can nest: about 93 parentheses or
#' `NOT` in a row, 31 repeat prefixes, or 23 `CONTAINS` conditions one
#' inside the other. A deeper query stops with the error "the query nests
#' deeper than N levels", pointing at the token where the parser ran out of
#' room. Long chains of `AND` and `OR` do not nest and have no such limit.
#' An empty query is an error as well.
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
  if (!nzchar(trimws(query))) {
    stop_user(fn, "the query is empty; write what to find, for example \"@tx{$ge == 'PL'}\"", class = "corvane_error_query")
  }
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
  query_lines(x$objects[[unclass(x$root)[1]]], x)
}

# The tree as indented lines, one node per line, children two blanks deeper.
# Walks an explicit work list instead of recursing, so that long chains of
# AND or OR (built left-deep by the parser) cost no R stack; a chain of the
# same operator prints as one operator over all its operands.
query_lines <- function(root, q) {
  out <- character(1024L)
  n <- 0L
  emit <- function(depth, text) {
    if (n == length(out)) out <<- c(out, character(length(out)))
    n <<- n + 1L
    out[n] <<- paste0(strrep("  ", depth), text)
  }
  # pending work, last in first out: a node with its depth and a prefix for
  # its first line ("!" for an inverted match)
  todo <- vector("list", 64L)
  top <- 0L
  push <- function(node, depth, prefix = "") {
    if (top == length(todo)) todo <<- c(todo, vector("list", length(todo)))
    top <<- top + 1L
    todo[[top]] <<- list(node, depth, prefix)
  }
  # children in reverse order, so that they come off the list first to last
  push_all <- function(nodes, depth) for (k in rev(seq_along(nodes))) push(nodes[[k]], depth)
  object <- function(i) q$objects[[i]]
  push(root, 0L)
  while (top > 0L) {
    item <- todo[[top]]
    todo[top] <- list(NULL)
    top <- top - 1L
    node <- item[[1]]
    depth <- item[[2]]
    line <- function(text) emit(depth, paste0(item[[3]], text))
    cls <- class(node)[1]
    switch(cls,
      node.REFERENCE.OBJ = {
        lv <- attr(node, "level")
        line(paste0("@", if (is.null(lv)) "?" else lv))
        if (!is.null(node[[1]])) push(node[[1]], depth + 1L)
      },
      node.AND = , node.OR = {
        line(sub("node.", "", cls, fixed = TRUE))
        # flatten the chain, operands in order: an operand that is the same
        # operator joins it
        operands <- vector("list", 16L)
        k <- 0L
        chain <- list(node)
        ct <- 1L
        while (ct > 0L) {
          nd <- chain[[ct]]
          ct <- ct - 1L
          if (inherits(nd, cls)) {
            chain[ct + 2:1] <- list(nd[[1]], nd[[2]])
            ct <- ct + 2L
          } else {
            k <- k + 1L
            if (k > length(operands)) operands <- c(operands, vector("list", length(operands)))
            operands[[k]] <- nd
          }
        }
        push_all(operands[seq_len(k)], depth + 1L)
      },
      node.NOT = {
        line("NOT")
        push(node[[1]], depth + 1L)
      },
      node.EVAL.PREDICATE = {
        a <- q$annotations[[unclass(node)[1]]]
        line(paste0("$", attr(a, "var"), " ", attr(a, "op"), " '", attr(a, "arg1"), "'"))
      },
      node.EVAL.CONTAINS.OBJECT = , node.EVAL.CONTAINS.TOPO = {
        line("CONTAINS")
        push(object(unclass(node)[1]), depth + 1L)
      },
      node.TOPO.PATTERN = {
        line("pattern")
        push_all(unclass(node), depth + 1L)
      },
      node.TOPO.MATCH = {
        i <- unclass(node)[1]
        if (i == -1L) line("ANY") else if (i == -2L) line("#") else push(object(i), depth, item[[3]])
      },
      node.TOPO.MATCH.INV = push(object(unclass(node)[1]), depth, paste0(item[[3]], "!")),
      node.TOPO.MATCH.REPEAT = {
        rg <- attr(node, "range")
        line(paste0("repeat ", rg[1], " to ", if (is.na(rg[2])) "any" else rg[2]))
        push(node[[1]], depth + 1L)
      },
      line(cls)
    )
  }
  out[seq_len(n)]
}
