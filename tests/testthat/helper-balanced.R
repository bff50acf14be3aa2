# R reports an unbalanced protect stack after .Call only by printing
# "Warning: stack imbalance in ..." with REprintf, which is no condition.
# `balanced()` evaluates a call with the message stream captured, fails the
# current test on that text, passes every other message line on, and
# returns the value (or re-raises the error).
balanced <- function(expr) {
  res <- NULL
  msgs <- utils::capture.output(type = "message",
    res <- tryCatch(list(value = expr), error = function(e) list(error = e))
  )
  bad <- grepl("stack imbalance", msgs, fixed = TRUE)
  testthat::expect(!any(bad),
    paste("protect stack left unbalanced:", paste(msgs[bad], collapse = "; ")))
  rest <- msgs[!bad]
  if (length(rest)) cat(paste0(rest, "\n"), sep = "", file = stderr())
  if (!is.null(res$error)) stop(res$error)
  res$value
}

# A .Call entry point by name, through the registered routine, with the
# balance check.
call_entry <- function(name, ...) {
  balanced(.Call(getNativeSymbolInfo(name, "corvane"), ...))
}

# The error message of a call that must fail, or NA when it did not fail.
error_of <- function(expr) {
  tryCatch({ expr; NA_character_ }, error = function(e) conditionMessage(e))
}

# Names of the functions and data that corvane.so exports, read from its
# dynamic symbol table with nm (skips when nm is missing).
exported_symbols <- function() {
  nm <- Sys.which("nm")
  testthat::skip_if(!nzchar(nm), "nm not available")
  so <- getLoadedDLLs()[["corvane"]][["path"]]
  syms <- suppressWarnings(system2(nm, c("-D", "--defined-only", shQuote(so)), stdout = TRUE))
  syms <- sub("^.* ", "", syms[grepl(" [A-TV-Z] ", syms)])
  syms[!grepl("^_(init|fini|edata|end|bss_start)$|^__bss_start$", syms)]
}
