# Long native calls stop at a user interrupt and at setTimeLimit(), unwind
# cleanly (the protect stack where it was) and leave the session usable.
# Each case runs in a child R process that the test interrupts.

# Runs in the child: builds the long call, signals `flag` when it starts,
# catches the interrupt, then checks the protect stack, runs a few ordinary
# calls, and the long call again under a time limit.
interrupt_child <- function(kind, flag, native_so) {
  library(corvane)
  depth <- if (!is.null(native_so)) {
    dll <- dyn.load(native_so)
    function() .Call(getNativeSymbolInfo("native_protect_depth", dll))
  } else function() NA_integer_
  loop <- list(list(list(0L, 1L)))  # one state, any token, accepting
  long <- switch(kind,
    read_toolbox = {
      rec <- c("\\ref r", "\\tx ama dolo ni kata sa", "\\mb ama dolo ni kata sa", "\\ge a b c d e")
      lines <- rep(rec, 1.5e6)
      fmt <- toolbox_format(c("ref", "tx", "mb", "ge"))
      function() .Call("read_toolbox", lines, fmt, NULL, FALSE, FALSE, PACKAGE = "corvane")
    },
    match_nfa = {
      seqs <- rep(list(1:2000000000), 20)  # compact: 4e10 tokens, no memory
      function() match_nfa(seqs, loop, 1L, 1L, list())
    },
    parse = {
      q <- paste0("@w{CONTAINS [", paste(rep("@a", 1e7), collapse = " "), "]}")
      function() parse_query(q)
    })
  before <- depth()
  file.create(flag)
  got <- tryCatch({ long(); "finished" }, interrupt = function(e) "interrupted")
  stopped_at <- as.numeric(Sys.time())
  after <- depth()
  msgs <- utils::capture.output(type = "message", nxt <- list(
    format(parse_query("@w{$a == 'x'}")), format_seq(c(1:3, 7L)), match_nfa(list(1:3), loop, 1L, 1L, list()),
    read_toolbox(c("\\ref 1", "\\tx a", "\\mb a", "\\ge b"), toolbox_format(c("ref", "tx", "mb", "ge")))$tiers$ge))
  t0 <- Sys.time()
  limited <- tryCatch({
    setTimeLimit(elapsed = 0.5, transient = TRUE)
    long()
    "finished"
  }, error = function(e) conditionMessage(e))
  setTimeLimit()
  list(got = got, stopped_at = stopped_at, before = before, after = after, msgs = msgs, nxt = nxt, limited = limited,
       limited_after = as.numeric(Sys.time() - t0, units = "secs"))
}

test_that("a user interrupt and a time limit stop long native calls within a second", {
  skip_if_not_installed("callr")
  so <- tryCatch(native_lib()[["path"]], error = function(e) NULL)
  for (kind in c("read_toolbox", "match_nfa", "parse")) {
    flag <- tempfile()
    p <- callr::r_bg(interrupt_child, list(kind, flag, so))
    while (!file.exists(flag) && p$is_alive()) Sys.sleep(0.01)
    Sys.sleep(0.5)
    sent <- as.numeric(Sys.time())
    p$interrupt()
    p$wait(20000)
    if (p$is_alive()) p$kill()
    res <- p$get_result()
    expect_lt(res$stopped_at - sent, 1, label = paste(kind, "stops within a second of the interrupt:", res$stopped_at - sent))
    expect_identical(res$got, "interrupted", label = kind)
    if (!is.null(so)) expect_false(is.na(res$before))
    expect_identical(res$after, res$before, label = paste(kind, "protect stack depth"))
    expect_false(any(grepl("stack imbalance", res$msgs)), label = kind)
    expect_identical(res$nxt, list(c("@w", "  $a == 'x'"), "1-3, 7", TRUE, "b"), label = kind)
    expect_match(res$limited, "reached elapsed time limit", label = kind)
    expect_lt(res$limited_after, 1.5, label = paste(kind, "stops at the time limit"))
  }
})

test_that("read_toolbox() of a file stops at a time limit in every step, the limit said as such", {
  skip_if_not_installed("callr")
  skip_under_valgrind()
  res <- callr::r(function() {
    library(corvane)
    path <- tempfile(fileext = ".txt")
    rec <- c("\\ref r", "\\tx ama dolo ni kata sa", "\\mb ama dolo ni kata sa", "\\ge a b c d e", "")
    writeLines(rep(rec, 4e5), path)
    fmt <- toolbox_format(c("ref", "tx", "mb", "ge"))
    t0 <- Sys.time()
    read_toolbox(path, fmt)
    full <- as.numeric(Sys.time() - t0, units = "secs")
    # limits through the whole call: the reading, the import, the corpus
    out <- lapply(seq(0.1, 0.9, by = 0.2) * full, function(limit) {
      invisible(gc())
      t0 <- Sys.time()
      e <- tryCatch({
        setTimeLimit(elapsed = limit, transient = TRUE)
        read_toolbox(path, fmt)
        NULL
      }, error = identity)
      setTimeLimit()
      list(late = as.numeric(Sys.time() - t0, units = "secs") - limit, e = e)
    })
    list(full = full, out = out)
  })
  for (o in res$out) {
    if (is.null(o$e)) next
    expect_identical(conditionMessage(o$e), "reached elapsed time limit")
    expect_false(inherits(o$e, "corvane_error"))
    # within a second, as for interrupts: a full collection of R's, which
    # cannot be stopped, takes a few tenths of a second at this size (the
    # handler that once read the whole file again also made the limit a
    # corvane_error, which the lines above catch)
    expect_lt(o$late, 1, label = sprintf("stop after the limit (import %.2f s)", res$full))
  }
})
