# Parser-table generator for the query language.
#
# Reads the declarative grammar (tools/grammar/query.grammar), builds the
# LR(0) automaton, computes LALR(1) lookaheads by propagation over it,
# resolves shift/reduce conflicts by operator precedence and writes dense
# action and goto tables as a C++ header (src/parser/query_tables.h).
#
# Action selection: a state that can reduce by some rule other than rule 0
# reduces on every terminal it cannot shift; rule 0 (the start rule) is
# reduced on the end of input only; every other entry is an error.
#
# The header also names the terminal codes (kTok_NAME), the rules
# (kRule_name, for the rules the grammar names) and the nonterminals
# (kSym_name), and the generator writes the list of token codes into the
# comment of query_token in inst/include/corvane.h (the lines after
# "Token codes (tools/gen-parser.R", which it replaces).
#
# The script stops with an error unless the automaton has the shape the
# grammar's "expect" line gives (states besides the accepting goto, and
# shift/reduce conflicts, all settled by precedence), no reduce/reduce
# conflict and no state with two completed rules.
#
# Usage: Rscript tools/gen-parser.R [grammar [output [header]]]
# (defaults: tools/grammar/query.grammar, src/parser/query_tables.h and,
# only when no argument is given, inst/include/corvane.h, relative to the
# package root).  Covered by tests/testthat/test-parser-tables.R, which
# regenerates into temporary files and compares with the committed ones.

# ---------------------------------------------------------------------------
# Reading the grammar file

read_grammar <- function(path) {
  lines <- readLines(path, warn = FALSE, encoding = "UTF-8")
  # Comments: whole lines from "#", or "#" and a blank after a blank (the
  # lexeme # of a terminal stands alone at the end of its line).
  lines <- sub("^[[:space:]]*#.*$", "", lines)
  lines <- sub("[[:space:]]+#[[:space:]].*$", "", lines)
  lines <- sub("[[:space:]]+$", "", lines)
  lines <- lines[nzchar(lines)]
  section <- ""
  term_code <- integer(); term_name <- character(); term_text <- character()
  nonterms <- character()
  prec <- list()
  rules <- list()
  expect <- NULL
  for (ln in lines) {
    if (grepl("^expect[[:space:]]", ln)) {
      f <- strsplit(ln, "[[:space:]]+")[[1]]
      if (length(f) != 5L || f[3] != "states" || f[5] != "conflicts" || !all(grepl("^[0-9]+$", f[c(2, 4)])))
        stop("bad expect line (expect N states M conflicts): ", ln)
      if (!is.null(expect)) stop("more than one expect line")
      expect <- list(states = as.integer(f[2]), conflicts = as.integer(f[4]))
      next
    }
    if (!grepl("^[[:space:]]", ln)) {
      section <- ln
      if (!section %in% c("terminals", "nonterminals", "precedence", "rules"))
        stop("unknown section: ", section)
      next
    }
    f <- strsplit(trimws(ln), "[[:space:]]+")[[1]]
    switch(section,
      terminals = {
        term_code <- c(term_code, as.integer(f[1]))
        term_name <- c(term_name, f[2])
        term_text <- c(term_text, paste(f[-(1:2)], collapse = " "))
      },
      nonterminals = {
        nonterms <- c(nonterms, f)
      },
      precedence = {
        if (!f[1] %in% c("left", "right", "nonassoc")) stop("bad precedence line: ", ln)
        prec[[length(prec) + 1L]] <- list(assoc = f[1], names = f[-1])
      },
      rules = {
        name <- NA_character_
        if (length(f) >= 2L && f[length(f) - 1L] == "=") {
          name <- f[length(f)]
          f <- f[seq_len(length(f) - 2L)]
          if (!grepl("^[a-z][a-z0-9_]*$", name)) stop("bad rule name: ", ln)
        }
        if (length(f) < 4L || f[3] != "->") stop("bad rule line: ", ln)
        rules[[length(rules) + 1L]] <- list(number = as.integer(f[1]), lhs = f[2], rhs = f[-(1:3)], name = name)
      },
      stop("text before the first section: ", ln)
    )
  }
  if (is.null(expect)) stop("the grammar has no expect line (expect N states M conflicts)")
  if (!identical(term_code, seq_along(term_code) - 1L)) stop("terminal codes must run 0, 1, 2, ...")
  nums <- vapply(rules, function(r) r$number, 0L)
  if (!identical(nums, seq_along(rules) - 1L)) stop("rule numbers must run 0, 1, 2, ...")
  rule_name <- vapply(rules, function(r) r$name, "")
  if (anyDuplicated(rule_name, incomparables = NA)) stop("duplicate rule name")
  names_all <- c(term_name, nonterms)
  if (anyDuplicated(names_all)) stop("duplicate symbol name")
  nt <- length(term_name)
  code_of <- function(s) {
    k <- match(s, names_all)
    if (anyNA(k)) stop("unknown symbol: ", paste(s[is.na(k)], collapse = ", "))
    k - 1L
  }
  lhs <- vapply(rules, function(r) code_of(r$lhs), 0L)
  if (any(lhs < nt)) stop("a terminal on the left side of a rule")
  if (lhs[1] != nt) stop("rule 0 must belong to the start symbol (the first nonterminal)")
  if (sum(lhs == nt) != 1L) stop("the start symbol must have exactly one rule")
  rhs <- lapply(rules, function(r) code_of(r$rhs))
  if (any(unlist(rhs) == 0L)) stop("the end of input may not appear in a rule")
  if (any(unlist(rhs) == nt)) stop("the start symbol may not appear on a right side")
  tprec <- rep(NA_integer_, nt); tassoc <- rep(NA_character_, nt)
  for (lvl in seq_along(prec)) {
    k <- code_of(prec[[lvl]]$names) + 1L
    if (any(k > nt)) stop("precedence given to a nonterminal")
    tprec[k] <- lvl; tassoc[k] <- prec[[lvl]]$assoc
  }
  list(term_name = term_name, term_text = term_text, nonterms = nonterms,
       names = names_all, nt = nt, nn = length(nonterms), rule_name = rule_name,
       lhs = lhs, rhs = rhs, tprec = tprec, tassoc = tassoc, expect = expect)
}

# ---------------------------------------------------------------------------
# LR(0) automaton.  An item is rule * 64 + dot; the augmented rule
# (start' -> start) has number length(rules) and is used only to seed state 0
# and to find the accepting goto.

build_automaton <- function(g) {
  nr <- length(g$rhs)
  rhs <- c(g$rhs, list(g$nt))            # augmented rule
  lhs <- c(g$lhs, -1L)
  item_rule <- function(it) it %/% 64L
  item_dot <- function(it) it %% 64L
  next_sym <- function(it) {
    r <- rhs[[item_rule(it) + 1L]]; d <- item_dot(it)
    if (d < length(r)) r[d + 1L] else NA_integer_
  }
  rules_of <- split(seq_len(nr) - 1L, factor(g$lhs, levels = g$nt + seq_len(g$nn) - 1L))
  closure <- function(kernel) {
    items <- kernel; i <- 1L
    while (i <= length(items)) {
      x <- next_sym(items[i])
      if (!is.na(x) && x >= g$nt) {
        add <- rules_of[[x - g$nt + 1L]] * 64L
        items <- c(items, setdiff(add, items))
      }
      i <- i + 1L
    }
    items
  }
  nsym <- g$nt + g$nn
  kernels <- list(nr * 64L)
  keys <- paste(nr * 64L)
  items <- list(closure(nr * 64L))
  trans <- list()                         # per state: integer vector over symbols, NA = none
  accept_key <- paste(nr * 64L + 1L)
  s <- 1L
  while (s <= length(items)) {
    tr <- rep(NA_integer_, nsym)
    syms <- vapply(items[[s]], next_sym, 0L)
    for (x in seq_len(nsym) - 1L) {
      sel <- items[[s]][!is.na(syms) & syms == x]
      if (!length(sel)) next
      k <- sort(sel + 1L)
      key <- paste(k, collapse = ",")
      if (key == accept_key) { tr[x + 1L] <- -1L; next }   # accepting goto
      j <- match(key, keys)
      if (is.na(j)) {
        kernels[[length(kernels) + 1L]] <- k
        keys <- c(keys, key)
        items[[length(items) + 1L]] <- closure(k)
        j <- length(items)
      }
      tr[x + 1L] <- j - 1L
    }
    trans[[s]] <- tr
    s <- s + 1L
  }
  list(rhs = rhs, lhs = lhs, nr = nr, kernels = kernels, items = items, trans = trans,
       next_sym = next_sym, item_rule = item_rule, item_dot = item_dot)
}

# FIRST sets of the nonterminals (the grammar has no empty rules).
first_sets <- function(g) {
  first <- lapply(seq_len(g$nn), function(i) logical(g$nt))
  repeat {
    changed <- FALSE
    for (r in seq_along(g$rhs)) {
      a <- g$lhs[r] - g$nt + 1L
      x <- g$rhs[[r]][1]
      add <- if (x < g$nt) replace(logical(g$nt), x + 1L, TRUE) else first[[x - g$nt + 1L]]
      new <- first[[a]] | add
      if (!identical(new, first[[a]])) { first[[a]] <- new; changed <- TRUE }
    }
    if (!changed) break
  }
  first
}

# LALR(1) lookaheads: propagate lookahead sets along the closure and goto
# edges of the LR(0) automaton until nothing changes.
lookaheads <- function(g, a) {
  first <- first_sets(g)
  ns <- length(a$items)
  la <- lapply(a$items, function(it) matrix(FALSE, length(it), g$nt))
  la[[1]][1, 1] <- TRUE                   # start' -> . start, on the end of input
  pos <- lapply(a$items, function(it) setNames(seq_along(it), it))
  repeat {
    changed <- FALSE
    for (s in seq_len(ns)) {
      its <- a$items[[s]]
      for (i in seq_along(its)) {
        L <- la[[s]][i, ]
        if (!any(L)) next
        x <- a$next_sym(its[i])
        if (is.na(x)) next
        t <- a$trans[[s]][x + 1L]
        if (t >= 0L) {
          j <- pos[[t + 1L]][[as.character(its[i] + 1L)]]
          new <- la[[t + 1L]][j, ] | L
          if (!identical(new, la[[t + 1L]][j, ])) { la[[t + 1L]][j, ] <- new; changed <- TRUE }
        }
        if (x >= g$nt) {
          r <- a$rhs[[a$item_rule(its[i]) + 1L]]
          d <- a$item_dot(its[i])
          follow <- if (d + 2L <= length(r)) {
            y <- r[d + 2L]
            if (y < g$nt) replace(logical(g$nt), y + 1L, TRUE) else first[[y - g$nt + 1L]]
          } else L
          for (j in which(vapply(its, function(it) it %% 64L == 0L && a$lhs[it %/% 64L + 1L] == x, TRUE))) {
            new <- la[[s]][j, ] | follow
            if (!identical(new, la[[s]][j, ])) { la[[s]][j, ] <- new; changed <- TRUE }
          }
        }
      }
    }
    if (!changed) break
  }
  la
}

# ---------------------------------------------------------------------------
# Tables

kReduceBase <- 100L
kError <- 255L
kNoGoto <- 255L
kAcceptGoto <- 254L

build_tables <- function(g, a, la) {
  ns <- length(a$items)
  if (ns != g$expect$states)
    stop(sprintf("the automaton has %d states, expected %d", ns, g$expect$states))
  if (ns >= kReduceBase || length(g$rhs) > kError - kReduceBase) stop("tables do not fit 8-bit entries")
  rule_prec <- vapply(g$rhs, function(r) {
    p <- g$tprec[r[r < g$nt] + 1L]
    p <- p[!is.na(p)]
    if (length(p)) p[length(p)] else NA_integer_
  }, 0L)
  action <- matrix(kError, ns, g$nt)
  gotos <- matrix(kNoGoto, ns, g$nn)
  sr <- character()
  for (s in seq_len(ns)) {
    tr <- a$trans[[s]]
    shift <- tr[seq_len(g$nt)]
    forced_error <- logical(g$nt)
    its <- a$items[[s]]
    done <- which(vapply(its, function(it) is.na(a$next_sym(it)), TRUE))
    done <- done[a$item_rule(its[done]) < a$nr]
    if (length(done) > 1L)
      stop(sprintf("state %d can reduce by rules %s", s - 1L, paste(a$item_rule(its[done]), collapse = " and ")))
    rule <- if (length(done)) a$item_rule(its[done]) else NA_integer_
    if (!is.na(rule)) {
      L <- la[[s]][done, ]
      for (t in which(L & !is.na(shift))) {
        rp <- rule_prec[rule + 1L]; tp <- g$tprec[t]
        if (is.na(rp) || is.na(tp))
          stop(sprintf("unresolved shift/reduce conflict in state %d on %s (rule %d)", s - 1L, g$term_name[t], rule))
        how <- if (tp > rp) "shift" else if (tp < rp) "reduce" else switch(g$tassoc[t],
          left = "reduce", right = "shift", nonassoc = "error")
        sr <- c(sr, sprintf("state %d, %s: rule %d against shift, %s", s - 1L, g$term_name[t], rule, how))
        if (how != "shift") shift[t] <- NA_integer_
        if (how == "error") forced_error[t] <- TRUE
      }
    }
    for (t in seq_len(g$nt)) {
      if (!is.na(shift[t])) {
        if (shift[t] < 0L) stop("accepting goto on a terminal")
        action[s, t] <- shift[t]
      } else if (!is.na(rule) && !forced_error[t] && (rule != 0L || t == 1L)) {
        action[s, t] <- kReduceBase + rule
      }
    }
    for (n in seq_len(g$nn)) {
      x <- tr[g$nt + n]
      if (!is.na(x)) gotos[s, n] <- if (x < 0L) kAcceptGoto else x
    }
  }
  if (length(sr) != g$expect$conflicts)
    stop(sprintf("%d shift/reduce conflicts, expected %d:\n%s", length(sr), g$expect$conflicts,
                 paste(sr, collapse = "\n")))
  if (sum(gotos == kAcceptGoto) != 1L || gotos[1, 1] != kAcceptGoto)
    stop("the accepting goto must be the start symbol's goto from state 0 alone")
  list(action = action, gotos = gotos, conflicts = sr)
}

# ---------------------------------------------------------------------------
# Output

item_text <- function(g, a, it) {
  r <- a$item_rule(it); d <- a$item_dot(it)
  rhs <- g$names[a$rhs[[r + 1L]] + 1L]
  lhs <- if (r < a$nr) g$names[g$lhs[r + 1L] + 1L] else "start'"
  paste(lhs, "->", paste(append(rhs, ".", after = d), collapse = " "))
}

format_rows <- function(m, indent = "    ") {
  rows <- apply(m, 1, function(r) paste(sprintf("%3d", r), collapse = ","))
  paste0(indent, "{", rows, "}", c(rep(",", nrow(m) - 1L), ""), sprintf("  // %d", seq_len(nrow(m)) - 1L))
}

emit <- function(g, a, tb) {
  ns <- length(a$items)
  out <- c(
    "// Generated by tools/gen-parser.R from tools/grammar/query.grammar: do not edit.",
    "// LALR(1) tables of the query grammar, included by src/parser/parser.cpp.",
    "// Covered by tests/testthat/test-parser-tables.R (regeneration) and",
    "// tests/testthat/test-parser.R (behaviour).",
    "#ifndef CORVANE_PARSER_QUERY_TABLES_H",
    "#define CORVANE_PARSER_QUERY_TABLES_H",
    "",
    "namespace corvane {",
    "namespace query_grammar {",
    "",
    sprintf("constexpr int kStates = %d;", ns),
    sprintf("constexpr int kTerminals = %d;     // codes 0 (end of input) to %d", g$nt, g$nt - 1L),
    sprintf("constexpr int kNonterminals = %d;  // symbol codes %d to %d", g$nn, g$nt, g$nt + g$nn - 1L),
    sprintf("constexpr int kRules = %d;", length(g$rhs)),
    sprintf("constexpr int kReduceBase = %d;   // action kReduceBase + r: reduce by rule r", kReduceBase),
    sprintf("constexpr int kError = %d;        // action: syntax error", kError),
    sprintf("constexpr int kNoGoto = %d;", kNoGoto),
    sprintf("constexpr int kAcceptGoto = %d;   // the start symbol's goto from state 0", kAcceptGoto),
    "",
    "// Terminal codes: the token codes of the lexer (part of the exported",
    "// interface, see query_token in corvane.h)."
  )
  decl <- sprintf("constexpr int kTok_%s = %d;", g$term_name, seq_len(g$nt) - 1L)
  out <- c(out, paste0(formatC(decl, width = -max(nchar(decl))), "  // ", g$term_text), "")
  out <- c(out, "// Symbol codes of the nonterminals.")
  out <- c(out, sprintf("constexpr int kSym_%s = %d;", g$nonterms, g$nt + seq_len(g$nn) - 1L), "")
  out <- c(out, "// Rules: number, name (kRule_name), left side -> right side.")
  named <- which(!is.na(g$rule_name))
  out <- c(out, sprintf("constexpr int kRule_%s = %d;", g$rule_name[named], named - 1L), "")
  for (r in seq_along(g$rhs))
    out <- c(out, sprintf("//  %2d  %s%s -> %s", r - 1L, if (is.na(g$rule_name[r])) "" else paste0(g$rule_name[r], ": "),
                          g$names[g$lhs[r] + 1L], paste(g$names[g$rhs[[r]] + 1L], collapse = " ")))
  out <- c(out, "", "// Left side (symbol code) and length of each rule.",
    sprintf("const unsigned char rule_lhs[kRules] = {%s};", paste(g$lhs, collapse = ", ")),
    sprintf("const unsigned char rule_length[kRules] = {%s};", paste(lengths(g$rhs), collapse = ", ")),
    "")
  out <- c(out, "// Shift/reduce conflicts settled by precedence:", paste("//  ", tb$conflicts), "")
  out <- c(out, "// States (LR(0) kernels):")
  for (s in seq_len(ns)) {
    k <- a$kernels[[s]]
    out <- c(out, sprintf("//  %2d  %s", s - 1L, item_text(g, a, k[1])))
    if (length(k) > 1L) out <- c(out, sprintf("//      %s", vapply(k[-1], function(it) item_text(g, a, it), "")))
  }
  out <- c(out, "",
    "// action[state][terminal]: a state number to shift to, kReduceBase + rule, or kError.",
    sprintf("// Columns: %s.", paste(g$term_name, collapse = " ")),
    "const unsigned char action[kStates][kTerminals] = {",
    format_rows(tb$action),
    "};", "",
    "// goto_state[state][nonterminal - kTerminals]: a state number, kAcceptGoto or kNoGoto.",
    sprintf("// Columns: %s.", paste(g$nonterms, collapse = " ")),
    "const unsigned char goto_state[kStates][kNonterminals] = {",
    format_rows(tb$gotos),
    "};", "",
    "}  // namespace query_grammar",
    "}  // namespace corvane",
    "",
    "#endif")
  out
}

# The token codes as the comment of query_token in corvane.h lists them:
# keywords and classes by name, punctuation by its lexeme, code 0 as the
# whitespace token that also ends the input.
token_comment <- function(g) {
  text <- g$term_text
  item <- ifelse(grepl("^[A-Za-z ]+$", text), g$term_name, sprintf("\"%s\"", text))
  item <- paste(seq_len(g$nt) - 1L, item)
  item[1] <- "0 whitespace (also the parser's end of input)"
  item <- paste0(item, c(rep(",", g$nt - 1L), "."))
  lines <- character()
  cur <- ""
  for (it in item) {
    cand <- if (nzchar(cur)) paste(cur, it) else it
    if (nchar(cand) > 70L && nzchar(cur)) { lines <- c(lines, cur); cur <- it } else cur <- cand
  }
  paste(" *  ", c(lines, cur))
}

# `header` (lines) with the token list after the marker line replaced.
replace_token_comment <- function(header, g) {
  at <- grep("Token codes (tools/gen-parser.R", header, fixed = TRUE)
  if (length(at) != 1L) stop("the header has no single \"Token codes (tools/gen-parser.R\" line")
  end <- at
  while (end < length(header) && startsWith(header[end + 1L], " *   ")) end <- end + 1L
  c(header[seq_len(at)], token_comment(g), header[-seq_len(end)])
}

write_lines <- function(text, path) {
  con <- file(path, open = "wb")
  writeLines(text, con, sep = "\n", useBytes = TRUE)
  close(con)
}

main <- function(args) {
  file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
  root <- if (length(file_arg)) dirname(dirname(normalizePath(sub("^--file=", "", file_arg[1])))) else "."
  grammar <- if (length(args) >= 1L) args[1] else file.path(root, "tools", "grammar", "query.grammar")
  output <- if (length(args) >= 2L) args[2] else file.path(root, "src", "parser", "query_tables.h")
  header <- if (length(args) >= 3L) args[3] else if (length(args) == 0L) file.path(root, "inst", "include", "corvane.h") else NA
  g <- read_grammar(grammar)
  a <- build_automaton(g)
  la <- lookaheads(g, a)
  tb <- build_tables(g, a, la)
  text <- emit(g, a, tb)
  if (!is.na(header)) hd <- replace_token_comment(readLines(header, warn = FALSE), g)
  write_lines(text, output)
  if (!is.na(header)) write_lines(hd, header)
  message(sprintf("%s: %d states, %d rules, %d shift/reduce conflicts settled by precedence",
                  output, length(a$items), length(g$rhs), length(tb$conflicts)))
}

main(commandArgs(trailingOnly = TRUE))
