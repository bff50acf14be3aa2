# Runs every bad-input table of tests/testthat/test-*.R in this
# process (no child processes), for valgrind and gctorture, which must see
# the entry-point calls themselves.  Cases marked heavy or skip are left out.
#   Rscript tools/hardening/inprocess.R [--gctorture] [--filter=REGEX] [--list]
# from the source root (or with CORVANE_ROOT set to it).
# Exits with status 1 when a case fails its expectation or unbalances the
# protect stack; a memory error ends the process (valgrind reports it).
args <- commandArgs(trailingOnly = TRUE)
torture <- "--gctorture" %in% args
filter <- sub("^--filter=", "", grep("^--filter=", args, value = TRUE))
root <- normalizePath(Sys.getenv("CORVANE_ROOT", getwd()))  # the source tree
tests <- file.path(root, "tests", "testthat")
suppressPackageStartupMessages(library(corvane))

env <- new.env()
sys.source(file.path(tests, "helper-hardening.R"), envir = env)
eval(env$hardening_prelude, env)
if (torture) {
  # Only the entry-point call runs under gctorture; building the arguments
  # does not.  Each case runs once without it first: the tortured outcome
  # must be identical (a value released too early shows as a changed value
  # even where the case itself accepts any value).
  env$torture_now <- FALSE
  env$ep <- function(name, ...) {
    sym <- getNativeSymbolInfo(name, "corvane")
    args <- list(...)
    if (torture_now) {
      gctorture(TRUE)
      on.exit(gctorture(FALSE))
    }
    do.call(.Call, c(list(sym), args), quote = TRUE)
  }
  environment(env$ep) <- env
}

# Same outcome: identical, or (for values that hold environments made anew
# by each evaluation) identical serializations.
same_outcome <- function(a, b) {
  a <- a[c("kind", "value", "error")]
  b <- b[c("kind", "value", "error")]
  identical(a, b) || identical(serialize(a, NULL), serialize(b, NULL))
}

# Evaluates one case; returns its outcome.
run_case <- function(tab, cs) {
  res <- NULL
  msgs <- utils::capture.output(type = "message",
    res <- tryCatch(list(value = eval(cs$expr, env)), error = function(e) list(error = conditionMessage(e))))
  list(label = cs$label, case = cs, kind = if (is.null(res$error)) "value" else "error",
       value = res$value, error = res$error,
       imbalance = msgs[grepl("stack imbalance", msgs, fixed = TRUE, useBytes = TRUE)])
}
# a table is a top-level value of its subsystem's test file; the files
# hold nothing else at the top level but definitions
files <- list.files(tests, pattern = "^test-.*[.]R$", full.names = TRUE)
tables <- list()
for (f in files) {
  fenv <- new.env(parent = env)
  fenv$test_that <- function(...) invisible()
  sys.source(f, envir = fenv)
  for (nm in ls(fenv)) if (inherits(fenv[[nm]], "hardening_table")) tables[[nm]] <- fenv[[nm]]
}
if (length(filter)) tables <- tables[grepl(filter, vapply(tables, `[[`, "", "name"))]
if ("--list" %in% args) {
  cat(vapply(tables, `[[`, "", "name"), sep = "\n")
  quit(status = 0)
}

problems <- character()
total <- 0L
for (tab in tables) {
  n <- 0L
  t0 <- proc.time()[["elapsed"]]
  eval(tab$setup, env)
  for (cs in tab$cases) {
    if (!is.null(cs$skip) || isTRUE(cs$heavy)) next
    if (torture) {
      env$torture_now <- FALSE
      plain <- run_case(tab, cs)
      env$torture_now <- TRUE
    }
    o <- run_case(tab, cs)
    p <- env$hardening_problem(tab$name, o)
    if (!is.null(p)) problems <- c(problems, p)
    if (torture && !same_outcome(plain, o)) {
      problems <- c(problems, sprintf("%s [%s]: %s\ngives another outcome under gctorture: %s instead of %s",
        tab$name, cs$label, paste(deparse(cs$expr, width.cutoff = 500L), collapse = " "),
        paste(utils::capture.output(utils::str(o[c("value", "error")])), collapse = " "),
        paste(utils::capture.output(utils::str(plain[c("value", "error")])), collapse = " ")))
    }
    n <- n + 1L
  }
  total <- total + n
  cat(sprintf("%-24s %4d cases%s  %.1fs\n", tab$name, n, if (torture) " (gctorture)" else "",
              proc.time()[["elapsed"]] - t0))
}
cat(sprintf("%d cases in %d tables\n", total, length(tables)))
if (length(problems)) {
  cat(problems, sep = "\n\n")
  quit(status = 1)
}
