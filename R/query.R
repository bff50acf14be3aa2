# The query language at the R level: a checked wrapper of the parser and a
# readable print of the syntax tree it returns.  Covered by
# tests/testthat/test-parser.R.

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
#' A pattern's repeats are unrolled for the longest sequence it is matched
#' against; one that unrolls to more than 2,000 states (`1:50 1:50 ANY` over
#' records of 50 words and more) is refused before it is compiled.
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
  text <- as_utf8(query)
  if (!validUTF8(text)) stop_user(fn, "'query' is not valid UTF-8 text", class = "corvane_error_query")
  # the lexer reports on the console; keep that for the condition instead
  res <- NULL
  console <- utils::capture.output(type = "message", out <- utils::capture.output(
    res <- tryCatch(.Call(C_parse, text), error = function(e) e)))
  if (inherits(res, "error") && grepl("protection stack overflow|C stack usage", conditionMessage(res))) {
    stop_user(fn, "the query is too large for the rewriting of its conditions: R's stacks ran out (a chain of some ",
              "40,000 terms joined by AND or OR reaches that); split it into smaller queries", class = "corvane_error_query")
  }
  if (inherits(res, "error")) stop_query_syntax(fn, text, conditionMessage(res), c(out, console))
  structure(list(root = res[[1]], objects = res[[2]], annotations = res[[3]]),
            query = query, class = "corvane_query")
}

# A query the parser rejected: one error that shows where (line and column,
# the line with a caret under the offending token) and what could have
# stood there.  The condition (class "corvane_error_query") carries the
# parser's own message and console output as `library_message` and
# `console`, and `line`, `column`, `token` and `expected`.
stop_query_syntax <- function(fn, text, msg, console) {
  bytes <- charToRaw(text)
  n <- length(bytes)
  at <- NA_integer_  # first byte of the offending token
  len <- 0L
  what <- NULL
  if (startsWith(msg, "Syntax error in: \n")) {
    at <- syntax_error_at(msg, bytes)
    # an error at the end of the text names the last token; a blank
    # appended shows whether the parser wanted more or refused that token
    blank <- !is.na(at[1]) && !grepl("[^ \t\n]", raw_text(bytes[at[1] - 1L + seq_len(at[2])]))
    if (blank) at <- NA
    if (!is.na(at[1]) && at[1] + at[2] > n) {
      again <- tryCatch(.Call(C_parse, paste0(text, " ")), error = function(e) conditionMessage(e))
      if (is.character(again) && identical(syntax_error_at(again, c(bytes, charToRaw(" ")))[1], n + 1L)) at <- NA
    }
    if (is.na(at[1])) {
      at <- n + 1L
      what <- if (n == 0L || !grepl("[^ \t\n]", text)) "the query is empty" else "the query ends where more is needed"
    } else {
      len <- at[2]
      at <- at[1]
      what <- sprintf("unexpected %s", token_name(raw_text(bytes[at - 1L + seq_len(len)])))
    }
  } else if (startsWith(msg, "Unexpected end of string")) {
    lx <- lexical_error(bytes)
    at <- lx$at
    len <- lx$len
    what <- lx$what
  }
  if (is.null(what)) {
    # the variable error and anything else: the parser's message as it is
    stop(errorCondition(paste0(fn, ": ", sub("\n+$", "", msg)), class = c("corvane_error_query", "corvane_error"),
                        call = NULL, library_message = msg, console = console))
  }
  prefix <- bytes[seq_len(at - 1L)]
  expected <- expected_tokens(prefix)
  before <- raw_text(prefix)
  nl <- gregexpr("\n", before, fixed = TRUE)[[1]]
  line <- if (nl[1] > 0L) length(nl) + 1L else 1L
  line_start <- if (nl[1] > 0L) nl[length(nl)] + 1L else 1L
  lines <- strsplit(text, "\n", fixed = TRUE)[[1]]
  if (!length(lines)) lines <- ""
  col_text <- substring(before, line_start)
  column <- nchar(col_text, type = "chars") + 1L
  where <- if (length(lines) > 1L) sprintf("line %d, column %d", line, column) else sprintf("column %d", column)
  shown <- if (line <= length(lines)) lines[line] else ""
  caret <- paste0(strrep(" ", nchar(gsub("\t", " ", col_text), type = "width")), "^")
  body <- sprintf("%s: syntax error in the query at %s: %s\n  %s\n  %s", fn, where, what, gsub("\t", " ", shown), caret)
  if (length(expected)) {
    body <- paste0(body, sprintf("\n  expected %s%s", if (length(expected) > 1L) "one of " else "",
                                 paste(expected, collapse = ", ")))
  }
  stop(errorCondition(body, class = c("corvane_error_query", "corvane_error"), call = NULL,
                      line = line, column = column, token = raw_text(bytes[at - 1L + seq_len(len)]),
                      expected = expected, library_message = msg, console = console))
}

# The first byte and the length of the token a syntax error names, or NA.
syntax_error_at <- function(msg, bytes) {
  n <- length(bytes)
  head <- "Syntax error in: \n        "
  for (p in 0:n) {
    lead <- paste0(head, raw_text(bytes[seq_len(p)]), "\n HERE-> ")
    if (!startsWith(msg, lead)) next
    rest <- substring(msg, nchar(lead, type = "bytes") + 1L)
    for (l in 0:(n - p)) {
      tail <- paste0(raw_text(bytes[p + seq_len(l)]), "\n        ", raw_text(bytes[p + l + seq_len(n - p - l)]), "\n")
      if (identical(rest, tail)) return(c(p + 1L, l))
    }
  }
  NA_integer_
}

raw_text <- function(b) {
  s <- rawToChar(b)
  Encoding(s) <- "UTF-8"
  s
}

token_name <- function(tok) {
  if (grepl("^[A-Za-z]", tok)) {
    if (toupper(tok) %in% c("AND", "OR", "NOT", "CONTAINS", "ANY")) return(toupper(tok))
    return(sprintf("name '%s'", tok))
  }
  if (grepl("^[0-9]", tok)) return(sprintf("number %s", tok))
  if (grepl("^[\"']", tok)) return(sprintf("string %s", tok))
  sprintf("'%s'", tok)
}

# What may follow a query prefix: every token kind is tried after it (with
# blanks around, so that an error at the end of the text names the blank,
# not the token tried); a token is expected when the parser either accepts
# or fails only after it.
query_token_kinds <- c("'@'" = "@", "'$'" = "$", "'=='" = "==", "'!='" = "!=", "'=~'" = "=~", "'!~'" = "!~",
                       "a quoted string" = "'s'", "a name" = "x", "CONTAINS" = "CONTAINS", "AND" = "AND",
                       "OR" = "OR", "NOT" = "NOT", "'('" = "(", "')'" = ")", "'{'" = "{", "'}'" = "}",
                       "'['" = "[", "']'" = "]", "'!'" = "!", "ANY" = "ANY", "'#'" = "#", "a number" = "1",
                       "':'" = ":", "'*'" = "*")

expected_tokens <- function(prefix) {
  pre <- raw_text(prefix)
  start <- length(prefix) + 2L
  ok <- vapply(query_token_kinds, function(tok) {
    res <- tryCatch(.Call(C_parse, paste0(pre, " ", tok, " ")), error = function(e) conditionMessage(e))
    if (!is.character(res)) return(TRUE)
    if (!startsWith(res, "Syntax error in: \n")) return(FALSE)
    # accepted when the offending token starts after the one tried
    lead <- paste0("Syntax error in: \n        ", pre, " ", tok)
    startsWith(res, lead) && !startsWith(res, paste0("Syntax error in: \n        ", pre, " \n"))
  }, NA)
  end_ok <- !inherits(tryCatch(.Call(C_parse, pre), error = function(e) e), "error")
  c(names(query_token_kinds)[ok], if (end_ok) "the end of the query")
}

# Where the lexer stopped, read by its rules: the first byte of the token
# it could not make, its length, and what was wrong.
lexical_error <- function(b) {
  n <- length(b)
  ch <- function(i) rawToChar(b[i])
  is_in <- function(i, set) i <= n && ch(i) %in% set
  letters_ <- c(LETTERS, letters)
  digits <- as.character(0:9)
  i <- 1L
  while (i <= n) {
    c <- ch(i)
    if (c %in% c(" ", "\t", "\n")) {
      i <- i + 1L
    } else if (c %in% c("@", "{", "}", "(", ")", "$", "[", "]", "#", ":", "*")) {
      i <- i + 1L
    } else if (c == "!") {
      i <- i + if (is_in(i + 1L, c("~", "="))) 2L else 1L
    } else if (c == "=") {
      if (!is_in(i + 1L, c("=", "~"))) return(list(at = i, len = 1L, what = "unexpected '='; compare with == or !=, match with =~ or !~"))
      i <- i + 2L
    } else if (c %in% letters_) {
      i <- i + 1L
      while (is_in(i, c(letters_, digits, ".", "_"))) i <- i + 1L
    } else if (c %in% digits) {
      while (is_in(i, digits)) i <- i + 1L
      if (is_in(i, ".") && is_in(i + 1L, digits)) {
        i <- i + 1L
        while (is_in(i, digits)) i <- i + 1L
      }
    } else if (c %in% c("'", "\"")) {
      j <- i + 1L
      pair <- NA_integer_
      repeat {
        if (j > n) return(list(at = i, len = n - i + 1L, what = sprintf("the string opened here with %s is not closed", c)))
        cj <- ch(j)
        if (cj == "\n") {
          if (is.na(pair)) return(list(at = i, len = 1L, what = sprintf("the string opened here with %s runs into a line break", c)))
          j <- pair
          break
        }
        if (cj == "\\" && is_in(j + 1L, c)) {
          pair <- j + 1L
          j <- j + 2L
          next
        }
        if (cj == c) break
        j <- j + 1L
      }
      i <- j + 1L
    } else {
      # a whole character, for the message
      k <- i + 1L
      while (k <= n && bitwAnd(as.integer(b[k]), 0xC0L) == 0x80L) k <- k + 1L
      return(list(at = i, len = k - i, what = sprintf("unexpected character '%s'", raw_text(b[i:(k - 1L)]))))
    }
  }
  list(at = n + 1L, len = 0L, what = "the query could not be read")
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

# The operands of a chain of one operator (AND or OR, built left-deep by the
# parser), in order: an operand that is the same operator joins the chain.
# A work list, not recursion.
chain_operands <- function(node, cls) {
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
  operands[seq_len(k)]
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
        push_all(chain_operands(node, cls), depth + 1L)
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
        if (i == match_any) line("ANY") else if (i == match_boundary) line("#") else push(object(i), depth, item[[3]])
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
