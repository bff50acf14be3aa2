# The query lexer, token by token (scan() through the native test library),
# with the diagnostics it prints on both consoles.

# Scans `text` with the native hook under sunk consoles: list(tokens as
# "code" or "code=value", ends, stop, checks, stdout, stderr).
scan_tokens <- function(text) {
  sym <- getNativeSymbolInfo("parser_scan", native_lib())
  out_file <- tempfile(); err_file <- tempfile()
  out <- file(out_file, open = "wb"); err <- file(err_file, open = "wb")
  sink(out); sink(err, type = "message")
  res <- tryCatch(.Call(sym, text), finally = { sink(type = "message"); sink(); close(out); close(err) })
  printed <- function(f) readBin(f, "raw", file.size(f))
  tokens <- vapply(seq_along(res[[1]]), function(i) {
    v <- res[[2]][[i]]
    if (is.null(v)) as.character(res[[1]][i]) else paste0(res[[1]][i], "=", v)
  }, "")
  r <- list(tokens = tokens, ends = res[[3]], stop = res[[4]], checks = res[[5]],
            stdout = printed(out_file), stderr = printed(err_file))
  unlink(c(out_file, err_file))
  testthat::expect(!grepl("stack imbalance", rawToChar(r$stderr), fixed = TRUE, useBytes = TRUE), "protect stack left unbalanced")
  r
}

test_that("scan cuts tokens at the right bytes, with codes and values", {
  unexpected <- function(ch) paste0("ERROR: unexpected character '", ch, "'\n")
  eol <- "End of line reached before the token could be completed!\n"
  # text, tokens, end offsets, where scanning stopped, error console, standard output
  cases <- list(
    list("AND and AnD", c("2", "0", "2", "0", "2"), c(3, 4, 7, 8, 11), 11),
    list("or Not contains any", c("1", "0", "7", "0", "14", "0", "20"), c(2, 3, 6, 7, 15, 16, 19), 19),
    list("andx and. and_ an containsx contain",
         c("9=andx", "0", "9=and.", "0", "9=and_", "0", "9=an", "0", "9=containsx", "0", "9=contain"),
         c(4, 5, 9, 10, 14, 15, 17, 18, 27, 28, 35), 35),
    list("abc.d_9", "9=abc.d_9", 7, 7),
    list("_x", character(), integer(), 0, unexpected("_")),
    list(".x", character(), integer(), 0, unexpected(".")),
    list("1.5 007", c("22=1.5", "0", "22=007"), c(3, 4, 7), 7),
    list("1.x", "22=1", 1, 1, unexpected(".")),
    list("1.2.3", "22=1.2", 3, 3, unexpected(".")),
    list("12a", c("22=12", "9=a"), c(2, 3), 3),
    list("!~ != !x", c("6", "0", "4", "0", "19", "9=x"), c(2, 3, 5, 6, 7, 8), 8),
    list("== =~", c("3", "0", "5"), c(2, 3, 5), 5),
    list("=", character(), integer(), 0, unexpected("=")),
    list("=x", character(), integer(), 0, unexpected("=")),
    list("@{}()$[]#:*", c("8", "10", "11", "12", "13", "15", "17", "18", "21", "23", "24"), 1:11, 11),
    list(" \t\n x", c("0", "9=x"), c(4, 5), 5),
    list("x\ry", "9=x", 1, 1, unexpected("\r")),
    list("\x7f", character(), integer(), 0, unexpected("\x7f")),
    # quoted strings: backslash-quote is content, the other quote is content
    list(r"("a\"b")", r"(16=a\"b)", 6, 6),
    list(r"('a\'b')", r"(16=a\'b)", 6, 6),
    list(r"("a\\"b")", r"(16=a\\"b)", 7, 7),
    list(r"('say "hi"' '')", c(r"(16=say "hi")", "0", "16="), c(10, 11, 13), 13),
    list("'\u00e9'", "16=\u00e9", 4, 4),
    # a newline cuts the string back to its last backslash-quote pair
    list("\"a\\\"b\nc", c("16=a\\", "9=b", "0", "9=c"), c(4, 5, 6, 7), 7),
    list("'a\\'b\\'c\nd", c("16=a\\'b\\", "9=c", "0", "9=d"), c(7, 8, 9, 10), 10),
    list("'ab\n'", character(), integer(), 0, unexpected("'")),
    list("\"ab\n\"", character(), integer(), 0, unexpected("\"")),
    list("'abc", character(), integer(), 0, "", eol),
    list("x \"abc", c("9=x", "0"), c(1, 2), 2, "", eol),
    list("'x\\'", character(), integer(), 0, "", eol),
    list("'abc'", "16=abc", 5, 5),
    list("", character(), integer(), 0)
  )
  for (cs in cases) {
    lbl <- encodeString(cs[[1]])
    got <- scan_tokens(cs[[1]])
    expect_identical(got$tokens, cs[[2]], label = lbl)
    expect_identical(got$ends, as.integer(cs[[3]]), label = paste(lbl, "ends"))
    expect_identical(got$stop, as.integer(cs[[4]]), label = paste(lbl, "stop"))
    expect_true(all(got$checks), label = paste(lbl, "protection", paste(names(got$checks)[!got$checks], collapse = ",")))
    expect_identical(got$stderr, charToRaw(if (length(cs) >= 5) cs[[5]] else ""), label = paste(lbl, "stderr"))
    expect_identical(got$stdout, charToRaw(if (length(cs) >= 6) cs[[6]] else ""), label = paste(lbl, "stdout"))
  }
  # a word stops before a byte above 0x7f, which is then unexpected, printed as it is
  got <- scan_tokens("a\u00e9")
  expect_identical(got$tokens, "9=a")
  expect_identical(got$stderr, c(charToRaw("ERROR: unexpected character '"), as.raw(0xc3), charToRaw("'\n")))
})
