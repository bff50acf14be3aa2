# Bad-input runner.  Every case is an unevaluated call of an entry point,
# written as ep("name", ...), that is evaluated in a child R process, so a
# segfault or a sanitizer abort fails the test instead of killing the test
# runner.  One child runs a whole table; when it dies, the case it was on is
# the culprit (it is rerun alone to say whether it crashes by itself), and a
# fresh child goes on with the cases after it, so one crash hides no other.
#
# Tables: hardening_table(name, case, case, ...) where a case is
#   hcase(label, expr, error = NULL, value = NULL, skip = NULL)
#   - error: a regular expression the error message must match (TRUE: any
#     error);
#   - value: the value the call must return (compared with identical());
#   - ok = TRUE: the call must return a value (any), for a call whose value
#     cannot be stated (state it with `value` wherever it can; a large one
#     as identical(call, expected) with value = TRUE, the expected value
#     built in the case, not at the top level of the test file);
#   - neither: an R error or a value are both fine;
#   - skip: the reason why the case is known to fail; it is not run;
#   - heavy: large input, left out under gctorture and valgrind.
# Every case must leave R's protect stack balanced.  sweep_args() adds, for
# every argument position of a valid call, one case per generic bad value;
# sweep_call() does the same for a call of an R function.
#
# The same tables drive tools/hardening/inprocess.R (valgrind, gctorture),
# which evaluates them in its own process.

hcase <- function(label, expr, error = NULL, value = NULL, ok = FALSE, skip = NULL, heavy = FALSE) {
  list(label = label, expr = substitute(expr), error = error, value = value, ok = ok, skip = skip, heavy = heavy)
}

# `.setup` is evaluated in the child before the cases (fixtures they share).
hardening_table <- function(name, ..., .setup = NULL) {
  cases <- list(...)
  flat <- list()
  for (cs in cases) {
    if (!is.null(cs$label)) flat[[length(flat) + 1L]] <- cs else flat <- c(flat, cs)
  }
  structure(list(name = name, cases = flat, setup = .setup), class = "hardening_table")
}

# Values that do not belong in most argument positions, as expressions
# evaluated in the child.
generic_bad <- alist(
  `NULL` = NULL, `logical(0)` = logical(0), `integer(0)` = integer(0),
  `double(0)` = double(0), `character(0)` = character(0), `list()` = list(),
  `NA` = NA, `NA_integer_` = NA_integer_, `NA_real_` = NA_real_, `NA_character_` = NA_character_,
  `1.5` = 1.5, `"a"` = "a", `list(1L)` = list(1L), `list(NULL)` = list(NULL),
  `-1L` = -1L, `INT_MAX` = .Machine$integer.max, `-INT_MAX` = -.Machine$integer.max,
  `2^31 (double)` = 2^31, `symbol` = as.name("x"), `closure` = function(x) x,
  `environment` = new.env(), `raw` = as.raw(1), `complex` = 1i, `factor` = factor("a"),
  `1:3 matrix` = matrix(1:4, 2), `expression` = expression(1),
  `list nested 1e4 deep` = deep_list(1e4), `pairlist` = pairlist(1L, "a")
)

# For each argument position of `args` (a list of expressions forming a
# valid call of entry point `name`), one case per generic bad value.  An
# error must name the entry point; at the positions in `accept` (arguments
# that are ignored or carried along unread) every value must be accepted.
sweep_args <- function(name, args, positions = seq_along(args), accept = integer(), bad = generic_bad) {
  out <- list()
  for (i in positions) {
    for (b in names(bad)) {
      a <- args
      a[i] <- list(bad[[b]])
      expr <- as.call(c(list(as.name("ep"), name), a))
      out[[length(out) + 1L]] <- list(label = sprintf("arg %d = %s", i, b), expr = expr,
                                       error = NULL, value = NULL, ok = i %in% accept, skip = NULL,
                                       heavy = FALSE, names_fn = TRUE)
    }
  }
  out
}

# The same for `call`, a quoted valid call of an R function, at the
# arguments `at` (positions after the function, or names).  An error must
# begin with `fn` (the function as its messages name it, "head()"); with
# `error` given, every bad value must give an error matching it.
sweep_call <- function(call, at, fn, error = NULL, bad = generic_bad) {
  out <- list()
  for (i in at) {
    for (b in names(bad)) {
      a <- as.list(call)
      a[if (is.character(i)) i else i + 1L] <- list(bad[[b]])
      out[[length(out) + 1L]] <- list(label = sprintf("%s = %s", i, b), expr = as.call(a), error = error,
                                       value = NULL, ok = FALSE, skip = NULL, heavy = FALSE, names_fn = TRUE,
                                       fn = fn)
    }
  }
  out
}

# Helpers available to the case expressions in the child (and in the
# in-process runner).
hardening_prelude <- quote({
  ep <- function(name, ...) .Call(getNativeSymbolInfo(name, "corvane"), ...)
  bytes <- function(...) { s <- rawToChar(as.raw(c(...))); Encoding(s) <- "bytes"; s }
  deep_list <- function(n, leaf = "a") { x <- leaf; for (i in seq_len(n)) x <- list(x); x }
  long_string <- function(n, unit = "a") strrep(unit, n)
})

# Evaluates the cases from index `from` on; writes one result file per case
# into `dir`, and the index of the case under way into dir/current first.
hardening_child <- function(exprs, from, dir, prelude, setup) {
  suppressPackageStartupMessages(library(corvane))
  env <- new.env()
  eval(prelude, env)
  eval(setup, env)
  for (i in seq.int(from, length(exprs))) {
    writeLines(as.character(i), file.path(dir, "current"))
    res <- NULL
    msgs <- utils::capture.output(type = "message",
      res <- tryCatch(list(value = eval(exprs[[i]], env)),
                      error = function(e) list(error = conditionMessage(e))))
    res$imbalance <- msgs[grepl("stack imbalance", msgs, fixed = TRUE, useBytes = TRUE)]
    saveRDS(res, file.path(dir, sprintf("%05d.rds", i)))
  }
  invisible(TRUE)
}

run_child <- function(exprs, from, dir, setup) {
  err <- tempfile("hardening-stderr-")
  ok <- tryCatch({
    callr::r(hardening_child, list(exprs = exprs, from = from, dir = dir, prelude = hardening_prelude,
                                               setup = setup),
             libpath = .libPaths(), stdout = err, stderr = "2>&1", error = "error")
    TRUE
  }, error = function(e) e)
  out <- if (file.exists(err)) readLines(err, warn = FALSE) else character()
  list(ok = isTRUE(ok), status = if (isTRUE(ok)) 0L else conditionMessage(ok), output = out)
}

# Runs a table; returns one outcome per case: list(label, kind = "value",
# "error", "crash" or "skip", value, error, imbalance, detail).
run_hardening_table <- function(tab) {
  cases <- tab$cases
  n <- length(cases)
  todo <- which(vapply(cases, function(cs) is.null(cs$skip), logical(1)))
  exprs <- lapply(cases, `[[`, "expr")
  for (i in setdiff(seq_len(n), todo)) exprs[[i]] <- quote(NULL)
  dir <- tempfile("hardening-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  crash <- list()
  from <- 1L
  while (from <= n) {
    cur <- file.path(dir, "current")
    unlink(cur)
    run <- run_child(exprs, from, dir, tab$setup)
    if (run$ok) break
    detail <- paste0(run$status, "\n", paste(utils::tail(run$output, 40), collapse = "\n"))
    if (!file.exists(cur)) {
      # died before its first case: loading the package or the setup failed
      for (i in seq.int(from, n)) crash[[as.character(i)]] <- paste("the child process failed to start:", detail)
      break
    }
    culprit <- as.integer(readLines(cur))
    if (file.exists(file.path(dir, sprintf("%05d.rds", culprit)))) {
      # every case finished; the process died on its way out
      crash[[as.character(culprit)]] <- paste("the child process died after the last case:", detail)
      break
    }
    alone_dir <- tempfile("hardening-alone-")
    dir.create(alone_dir)
    alone <- run_child(exprs[culprit], 1L, alone_dir, tab$setup)
    unlink(alone_dir, recursive = TRUE)
    crash[[as.character(culprit)]] <- paste0(
      if (alone$ok) "crashed after the cases before it (not alone)" else "crashed alone as well", "\n", detail)
    from <- culprit + 1L
  }
  lapply(seq_len(n), function(i) {
    cs <- cases[[i]]
    o <- list(label = cs$label, case = cs)
    if (!is.null(cs$skip)) return(c(o, kind = "skip"))
    f <- file.path(dir, sprintf("%05d.rds", i))
    if (!is.null(crash[[as.character(i)]])) return(c(o, kind = "crash", detail = crash[[as.character(i)]]))
    if (!file.exists(f)) return(c(o, kind = "crash", detail = "no result (child process ended early)"))
    r <- readRDS(f)
    c(o, list(kind = if (is.null(r$error)) "value" else "error", value = r$value,
              error = r$error, imbalance = r$imbalance))
  })
}

# What is wrong with one outcome: NULL when nothing, else a text.
hardening_problem <- function(name, o) {
  cs <- o$case
  what <- sprintf("%s [%s]: %s", name, o$label, paste(deparse(cs$expr, width.cutoff = 500L), collapse = " "))
  if (o$kind == "skip") return(NULL)
  if (o$kind == "crash") return(sprintf("%s\nCRASHED the R process: %s", what, o$detail))
  if (length(o$imbalance)) {
    return(sprintf("%s\nleft the protect stack unbalanced: %s", what, paste(o$imbalance, collapse = "; ")))
  }
  if (!is.null(cs$error)) {
    if (o$kind != "error") return(sprintf("%s\nreturned a value where an error was expected", what))
    if (is.character(cs$error) && !grepl(cs$error, o$error)) {
      return(sprintf("%s\nerror message %s does not match %s", what, encodeString(o$error, quote = '"'), cs$error))
    }
  } else if (!is.null(cs$value)) {
    if (o$kind != "value") return(sprintf("%s\nfailed with: %s", what, o$error))
    if (!identical(o$value, cs$value)) {
      return(sprintf("%s\nreturned %s, expected %s", what,
                     paste(utils::capture.output(utils::str(o$value)), collapse = " "),
                     paste(utils::capture.output(utils::str(cs$value)), collapse = " ")))
    }
  } else if (isTRUE(cs$ok)) {
    if (o$kind != "value") return(sprintf("%s\nfailed with: %s", what, o$error))
  } else if (isTRUE(cs$names_fn) && o$kind == "error" &&
             !(if (is.null(cs$fn)) grepl(name, o$error, fixed = TRUE) else startsWith(o$error, paste0(cs$fn, ": ")))) {
    return(sprintf("%s\nerror message does not name the %s: %s", what, if (is.null(cs$fn)) "entry point" else "function",
                   encodeString(o$error, quote = '"')))
  }
  NULL
}

expect_hardening_outcome <- function(name, o) {
  if (o$kind == "skip") return(invisible())
  problem <- hardening_problem(name, o)
  testthat::expect(is.null(problem), if (is.null(problem)) "" else problem)
  invisible()
}

# Runs a table and checks every outcome; reports known faults as a skip.
check_hardening_table <- function(tab) {
  testthat::skip_if_not_installed("callr")
  # valgrind runs the tables in process (tools/hardening/inprocess.R) and
  # would not follow the child processes
  if (nzchar(Sys.getenv("CORVANE_VALGRIND"))) testthat::skip("bad-input tables run in process under valgrind")
  outcomes <- run_hardening_table(tab)
  for (o in outcomes) expect_hardening_outcome(tab$name, o)
  skipped <- Filter(function(o) o$kind == "skip", outcomes)
  if (length(skipped)) {
    testthat::skip(paste0(tab$name, ": known faults: ",
                          paste(vapply(skipped, function(o) paste0(o$label, " (", o$case$skip, ")"), ""),
                                collapse = "; ")))
  }
  invisible(outcomes)
}

# Sources list(buffer, starts, at, text) of the entry points that read lines
# from bytes kept in one raw vector or a list of raw chunks (_buffer_lines,
# _read_toolbox_buffer) and check them the same way.  A table using
# line_source_cases() evaluates line_source_setup in its setup:
# src_of(lines, at, text) is the source of `lines` (strings without NUL)
# whose lines `at` are replaced by `text`, src_chunks(lines, per) the same
# in chunks of `per` lines, and src_ok one of four Toolbox lines.
line_source_setup <- quote({
  src_of <- function(lines, at = integer(), text = character()) {
    b <- lapply(lines, function(l) c(charToRaw(l), as.raw(0)))
    list(as.raw(unlist(b)), c(0L, cumsum(lengths(b))), as.integer(at), text)
  }
  src_chunks <- function(lines, per = 1L, at = integer(), text = character()) {
    s <- src_of(lines, at, text)
    b <- lapply(lines, function(l) c(charToRaw(l), as.raw(0)))
    s[[1]] <- lapply(split(b, (seq_along(b) - 1L) %/% per), function(x) as.raw(unlist(x)))
    names(s[[1]]) <- NULL
    s
  }
  src_ok <- src_of(c("\\ref r1", "\\tx a b", "\\mb a b", "\\ge A B"))
  with_el <- function(src, k, v) { src[k] <- list(v); src }
  nul <- as.raw(0)
  # the numbers of all the lines of a source (line 1 when it has no
  # offsets to count them by)
  all_lines <- function(src) {
    starts <- if (is.list(src) && length(src) >= 2) src[[2]]
    if (is.integer(starts) && length(starts)) seq_len(length(starts) - 1L) else 1L
  }
})

# Sources the check refuses (or takes), each given to call(source), a
# function that makes the entry point's call of a source expression.  An
# error must name the entry point and match the case's pattern.
line_source_cases <- function(call) {
  one <- function(label, src, error = NULL, ok = FALSE) {
    list(label = paste("source:", label), expr = call(src), error = error, value = NULL, ok = ok, skip = NULL,
         heavy = FALSE, names_fn = TRUE)
  }
  list(
    one("a list of 3", quote(src_ok[1:3]), "list of 4 .*not of 3"),
    one("a list of 5", quote(c(src_ok, list(NULL))), "list of 4 .*not of 5"),
    one("a pairlist", quote(as.pairlist(src_ok)), "'source'"),
    one("a data frame of 4", quote(data.frame(a = 1, b = 2, c = 3, d = 4)), "element 1 \\(buffer\\)"),
    one("buffer character", quote(with_el(src_ok, 1, "\\ref r1")), "element 1 \\(buffer\\) must be a raw vector"),
    one("buffer integer", quote(with_el(src_ok, 1, as.integer(src_ok[[1]]))), "element 1 \\(buffer\\)"),
    one("buffer NULL", quote(with_el(src_ok, 1, NULL)), "element 1 \\(buffer\\)"),
    one("buffer a list of character", quote(with_el(src_ok, 1, list("\\ref r1"))),
        "chunk 1 of 'source' element 1 \\(buffer\\) must be a raw vector, not character"),
    one("a chunk NULL", quote(with_el(src_ok, 1, list(src_ok[[1]][1:8], NULL, src_ok[[1]][-(1:8)]))), "chunk 2 of 'source'"),
    one("a chunk a list", quote(with_el(src_ok, 1, list(list(src_ok[[1]])))), "chunk 1 of 'source'"),
    one("a chunk of size NA", quote(with_el(src_ok, 1, list(NA_integer_, src_ok[[1]]))), "chunk 1 of 'source'"),
    one("a chunk of size -1", quote(with_el(src_ok, 1, list(-1L, src_ok[[1]]))), "chunk 1 of 'source'"),
    one("a chunk of two sizes", quote(with_el(src_ok, 1, list(c(8L, 8L), src_ok[[1]][-(1:16)]))), "chunk 1 of 'source'"),
    one("a chunk double", quote(with_el(src_ok, 1, list(8, src_ok[[1]][-(1:8)]))), "chunk 1 of 'source'"),
    one("a line across two chunks", quote(with_el(src_ok, 1, list(src_ok[[1]][1:10], src_ok[[1]][-(1:10)]))),
        "line 2 of 'source' runs past the end of its chunk"),
    one("a line cut at the end of the last chunk", quote(with_el(src_ok, 1, list(src_ok[[1]][1:16], src_ok[[1]][17:30]))),
        "line 4 of 'source' ends at offset 32, .* buffer of 30 bytes"),
    one("no chunks", quote(with_el(src_ok, 1, list())), "line 1 of 'source' ends at offset 8, .* buffer of 0 bytes"),
    one("starts double", quote(with_el(src_ok, 2, as.double(src_ok[[2]]))), "element 2 \\(starts\\)"),
    one("starts empty", quote(with_el(src_ok, 2, integer())), "element 2 \\(starts\\)"),
    one("starts NULL", quote(with_el(src_ok, 2, NULL)), "element 2 \\(starts\\)"),
    one("at double", quote(with_el(src_of("\\ref r1", 1L, "\\ref x"), 3, 1)), "element 3 \\(at\\)"),
    one("at logical", quote(with_el(src_ok, 3, NA)), "element 3 \\(at\\)"),
    one("text a factor", quote(with_el(src_of("\\ref r1", 1L, "x"), 4, factor("x"))), "element 4 \\(text\\)"),
    one("text a list", quote(with_el(src_of("\\ref r1", 1L, "x"), 4, list("x"))), "element 4 \\(text\\)"),
    one("text longer than at", quote(src_of("\\ref r1", 1L, c("a", "b"))), "same length, not 1 and 2"),
    one("text without at", quote(src_of("\\ref r1", integer(), "a")), "same length, not 0 and 1"),
    # offsets
    one("first start NA", quote(with_el(src_ok, 2, c(NA, src_ok[[2]][-1]))), "line 1 of 'source' starts at"),
    one("first start negative", quote(with_el(src_ok, 2, c(-1L, src_ok[[2]][-1]))), "line 1 of 'source' starts at -1"),
    one("first start -INT_MAX", quote(with_el(src_ok, 2, c(-.Machine$integer.max, src_ok[[2]][-1]))), "line 1 of 'source'"),
    one("first start past the buffer", quote(with_el(src_ok, 2, c(1000L, src_ok[[2]][-1]))), "line 1 of 'source' ends at"),
    one("a start NA", quote(with_el(src_ok, 2, replace(src_ok[[2]], 3, NA))), "line 2 of 'source' ends at offset"),
    one("a start negative", quote(with_el(src_ok, 2, replace(src_ok[[2]], 3, -5L))), "line 2 of 'source' ends at offset -5"),
    one("starts equal (a line of no bytes)", quote(with_el(src_ok, 2, replace(src_ok[[2]], 3, src_ok[[2]][2]))),
        "line 2 of 'source' ends at"),
    one("starts decreasing", quote(with_el(src_ok, 2, rev(src_ok[[2]]))), "line 1 of 'source'"),
    one("last start past the buffer", quote(with_el(src_ok, 2, c(src_ok[[2]][-5], 1000L))),
        "line 4 of 'source' ends at offset 1000, .* buffer of 32 bytes"),
    one("last start INT_MAX", quote(with_el(src_ok, 2, c(src_ok[[2]][-5], .Machine$integer.max))), "line 4 of 'source' ends at"),
    one("one byte short of the last NUL", quote(with_el(src_ok, 1, src_ok[[1]][-32])), "line 4 of 'source' ends at offset 32, .* buffer of 31 bytes"),
    one("a line without its NUL", quote(with_el(src_ok, 1, replace(src_ok[[1]], 16, as.raw(0x20)))),
        "line 2 of 'source' does not end in a NUL byte"),
    one("no NUL anywhere", quote(list(charToRaw("\\ref r1\\tx a"), c(0L, 7L, 12L), integer(), character())),
        "line 1 of 'source' does not end in a NUL byte"),
    one("a start inside the line before", quote(with_el(src_ok, 2, replace(src_ok[[2]], 2, 3L))),
        "line 1 of 'source' does not end in a NUL byte"),
    one("empty buffer, one line", quote(list(raw(), c(0L, 1L), integer(), character())), "line 1 of 'source' ends at offset 1"),
    one("empty buffer, starts 0 0", quote(list(raw(), c(0L, 0L), integer(), character())), "line 1 of 'source' ends at offset 0"),
    # replaced lines
    one("at NA", quote(src_of(c("\\ref r1", "\\tx a"), NA, "x")), "element 3 \\(at\\) must be line numbers from 1 to 2 .* element 1 is"),
    one("at 0", quote(src_of(c("\\ref r1", "\\tx a"), 0L, "x")), "element 1 is 0"),
    one("at negative", quote(src_of(c("\\ref r1", "\\tx a"), -1L, "x")), "element 1 is -1"),
    one("at past the last line", quote(src_of(c("\\ref r1", "\\tx a"), 3L, "x")), "element 1 is 3"),
    one("at INT_MAX", quote(src_of(c("\\ref r1", "\\tx a"), .Machine$integer.max, "x")), "element 1 is 2147483647"),
    one("at decreasing", quote(src_of(c("\\ref r1", "\\tx a"), 2:1, c("x", "y"))), "element 2 is 1"),
    one("at repeated", quote(src_of(c("\\ref r1", "\\tx a"), c(1L, 1L), c("x", "y"))), "element 2 is 1"),
    one("at on a source without lines", quote(list(raw(), 0L, 1L, "x")), "from 1 to 0"),
    one("text NA", quote(src_of(c("\\ref r1", "\\tx a"), 1:2, c("x", NA))), "element 4 \\(text\\) must not hold NA \\(element 2\\)"),
    # taken
    one("with names, a class and attributes",
        quote(structure(setNames(src_ok, c("buffer", "starts", "at", "text")), class = "foo", x = 1)), ok = TRUE),
    one("bytes after the last line", quote(with_el(src_ok, 1, c(src_ok[[1]], charToRaw("junk")))), ok = TRUE),
    one("bytes before the first line", quote(list(c(charToRaw("junk"), src_ok[[1]]), src_ok[[2]] + 4L, integer(), character())),
        ok = TRUE),
    one("chunks of one line", quote(src_chunks(c("\\ref r1", "\\tx a b", "\\mb a b"))), ok = TRUE),
    one("empty chunks between and around", quote(with_el(src_ok, 1, list(raw(), src_ok[[1]][1:8], raw(), raw(), src_ok[[1]][-(1:8)], raw()))),
        ok = TRUE),
    one("bytes after the last line in a chunk of their own", quote(with_el(src_ok, 1, list(src_ok[[1]], charToRaw("\\ref junk")))),
        ok = TRUE),
    one("many empty chunks", quote(with_el(src_ok, 1, c(rep(list(raw()), 1e4), list(src_ok[[1]]), rep(list(raw()), 1e4)))), ok = TRUE),
    one("chunks with names and attributes", quote(with_el(src_ok, 1, structure(list(a = src_ok[[1]]), class = "foo"))), ok = TRUE),
    one("empty lines as a compact sequence", quote(list(raw(4), 0:4, integer(), character())), ok = TRUE),
    one("every line replaced", quote(src_of(c("\\ref r1", "\\tx a"), 1:2, c("\\ref x", "\\tx y"))), ok = TRUE),
    one("replaced lines with other marks", quote(src_of(c("\\ref r1", "\\ft a", "\\ft b"), 2:3,
                                                         c(bytes(0x5c, 0x66, 0x74, 0x20, 0xff), iconv("\\ft \u00e9", "UTF-8", "latin1")))),
        ok = TRUE)
  )
}

# Setups shared by the tables of several test files (the tables of one
# file may use top-level definitions of their own file only).

# The import's tables (read_toolbox, _read_toolbox_spans,
# _read_toolbox_buffer): a small file of two records and its descriptor.
toolbox_setup <- quote({
  tb_lines <- c("\\_sh v3.0  400  Text", "", "\\ref r1", "\\tx the  dogs     ran", "\\mb the  dog -s   ran",
                "\\ge DET  dog -PL  run", "\\ft The dogs ran.", "\\ref r2", "\\tx one")
  tb_format <- list(c("ref", "tx", "mb", "ge", "ft"), c(0L, 2L, 3L, 3L, 1L), c(0L, 0L, 0L, 2L, 1L), 3L,
                    list(character(), character(), "-", "-", character()))
  fmt <- function(...) { f <- tb_format; ch <- list(...); f[as.integer(names(ch))] <- ch; f }
  rt <- function(lines = tb_lines, format = tb_format, strict = FALSE, last = FALSE)
    ep("read_toolbox", lines, format, NULL, strict, last)
  # many tiers and levels: tier 0 the record marker, tier l the master of
  # level l + 1
  many_levels <- function(n) { n <- as.integer(n); list(c("ref", paste0("t", seq_len(n))), c(0L, seq_len(n) + 1L),
                                rep(0L, n + 1L), n + 1L, rep(list(character()), n + 1L)) }
})

# The value of the import of one record "x" under many_levels(n) whose
# tiers t1 ... tn each hold "a" and "b" (with `every_other`, t1, t3 ...
# alone, the others empty), with the status `status`: its tiers, its token
# rows (the record, then each level's unit) and its statuses and texts.
many_levels_import <- function(n, status, every_other = FALSE) {
  filled <- !every_other | seq_len(n) %% 2L == 1L
  tiers <- c(list("x"), lapply(filled, function(f) if (f) c("a", "b") else character(0)))
  row <- function(u) c(1L, ifelse(filled, u, NA_integer_))
  list(tiers, c(row(1L), row(2L)), status, "")
}

# The corpus methods' tables (test-corpus.R, test-explain.R and the text
# marker's in test-import-reading.R): the bundled example and corpora made
# from it.
corpus_setup <- quote({
  demo <- suppressWarnings(read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"),
                                        toolbox_format(types = c(mb = "force"))))
  empty <- demo[integer()]
  # a corpus whose records all lack tokens, one without interlinear levels,
  # and one whose record ids repeat
  no_tokens <- demo[5:6]
  flat <- read_toolbox(c("\\ref a", "\\ft one", "", "\\ref b", "\\ft two"), toolbox_format(c("ref", "ft")))
  twice <- c(demo, demo)
  ids <- function(x) unclass(x)[[1]][[1]]
  shown <- function(...) grep("^\\[", utils::capture.output(print(...)), value = TRUE)
  wanted <- c("demo.002", "demo.006")
  text_lines <- c("\\txt first", "\\ref 1", "\\ft a", "", "\\txt second", "\\ref 2", "\\ft b", "\\ref 3", "\\ft c")
})

# The sharing functions' tables (test-share.R, test-latex.R, test-cldf.R,
# test-toolbox-writer.R, test-view.R, test-edit.R): the bundled example, a
# hit, and places a writer cannot write to.
share_setup <- quote({
  demo <- suppressWarnings(read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"),
                                        toolbox_format(types = c(mb = "force"))))
  hits <- structure(data.frame(record = 1L, id = "demo.001", level = "tx", unit = 2L, text = "kelo-mi"),
                    class = c("corvane_hits", "data.frame"))
  out_dir <- tempfile("share-")
  a_file <- tempfile()
  writeLines("x", a_file)
  unwritable <- file.path(tempfile(), "x", "y.txt")
  no_format <- demo
  attr(no_format, "format.descriptor") <- NULL
})

# Cases of `call` (a quoted call whose argument 1 is the corpus) with things
# that are not a corpus; each error must begin with `fn`.
share_bad_corpus <- function(call, fn) {
  subst <- function(v) { x <- call; x[[2]] <- v; x }
  lapply(list(`NULL` = NULL, list = quote(list(1)), `data frame` = quote(data.frame(a = 1)), string = "demo"),
         function(v) list(label = paste("corpus", deparse(v)), expr = subst(v), error = paste0("^", fn, ": "),
                          value = NULL, ok = FALSE, skip = NULL, heavy = FALSE))
}

# The XML readers' tables (test-xml.R, test-flextext.R, test-lift.R,
# test-eaf.R, test-cldf.R): the package's small files as bytes, files named
# by their content, entity bombs, deep nesting, ELAN documents and CLDF
# datasets good and bad.
xml_setup <- quote({
  rf <- function(x) ep("_read_flextext", x)
  rl <- function(x) ep("_read_lift", x)
  raw_of <- function(...) charToRaw(enc2utf8(paste0(...)))
  demo_flex <- system.file("extdata", "demo-flex.flextext", package = "corvane")
  demo_lift <- system.file("extdata", "demo-flex.lift", package = "corvane")
  flex_bytes <- readBin(demo_flex, "raw", file.size(demo_flex))
  lift_bytes <- readBin(demo_lift, "raw", file.size(demo_lift))
  # named by their content, so that a case run twice reads the same file
  to_file <- function(b) {
    p <- tempfile(fileext = ".xml")
    writeBin(b, p)
    named <- file.path(tempdir(), paste0("xml-", unname(tools::md5sum(p)), ".xml"))
    file.rename(p, named)
    named
  }
  phrase <- function(body) raw_of('<document><interlinear-text><paragraphs><paragraph><phrases>', body,
                                  '</phrases></paragraph></paragraphs></interlinear-text></document>')
  laughs <- raw_of('<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaaaaaaaa">',
                   paste0(sprintf('<!ENTITY %s "%s">', letters[2:9], vapply(letters[1:8], function(l) strrep(sprintf("&%s;", l), 10), "")), collapse = ""),
                   ']><document>&i;</document>')
  external <- raw_of('<?xml version="1.0"?><!DOCTYPE d SYSTEM "http://127.0.0.1:1/x.dtd"><document>&e;</document>')
  deep <- raw_of(strrep("<a>", 5000), strrep("</a>", 5000))
  laughs_file <- to_file(laughs)
  re <- function(x) ep("_read_eaf", x)
  demo_eaf <- system.file("extdata", "demo-elan.eaf", package = "corvane")
  eaf_bytes <- readBin(demo_eaf, "raw", file.size(demo_eaf))
  eaf_of <- function(...) raw_of('<ANNOTATION_DOCUMENT>', ..., '</ANNOTATION_DOCUMENT>')
  eaf_file <- function(...) to_file(eaf_of(...))
  cldf_dir <- function(meta, csv = "ID,W,G\n1,a,b") {
    d <- tempfile("cldf-")
    dir.create(d)
    writeLines(meta, file.path(d, "x-metadata.json"))
    writeLines(csv, file.path(d, "e.csv"))
    d
  }
  cldf_meta <- function(cols) sprintf('{"tables": [{"url": "e.csv", "dc:conformsTo": "http://cldf.clld.org/v1.0/terms.rdf#ExampleTable", "tableSchema": {"columns": [%s]}}]}', cols)
  cols_ok <- paste('{"name": "ID", "propertyUrl": "http://cldf.clld.org/v1.0/terms.rdf#id"}',
                   '{"name": "W", "propertyUrl": "http://cldf.clld.org/v1.0/terms.rdf#analyzedWord", "separator": " "}',
                   '{"name": "G", "propertyUrl": "http://cldf.clld.org/v1.0/terms.rdf#gloss", "separator": " "}', sep = ", ")
  cldf_ok <- cldf_dir(cldf_meta(cols_ok))
  cldf_deep <- cldf_dir(paste0(strrep("[", 5000), strrep("]", 5000)))
  cldf_bad_csv <- cldf_dir(cldf_meta(cols_ok), '"ID,W\n"1,"a')
  cldf_sep_regex <- cldf_dir(sub('"separator": " "', '"separator": ".*"', cldf_meta(cols_ok)), "ID,W,G\n1,a.*b,x.*y")
  cldf_no_csv <- cldf_dir(sub("e.csv", "missing.csv", cldf_meta(cols_ok)))
  cldf_escape <- cldf_dir(sub("e.csv", "../../../../etc/passwd", cldf_meta(cols_ok)))
})
