# The importer's internals, natively: the tokenizer's token records, the
# exported offset shifts, the pair table, and the import against its
# every-try form on generated records.

test_that("the tokenizer measures columns and widths and marks attached tokens", {
  tok <- function(content, pair = 0L, joiners = "-", base = 0L, line = 1L, first = 0L) {
    native("import_tokens", content, pair, joiners, base, line, first)
  }
  cases <- list(
    list("dog -s bark", list(column = c(0, 4, 7), width = c(3, 2, 4), attached = c(0, 1, 0))),
    # a trailing joiner binds the next token; a token with both binds itself and the next
    list("pre- fix", list(column = c(0, 5), attached = c(0, 1))),
    list("-x- y z", list(attached = c(1, 1, 0))),
    # every blank counts one column
    list("a   b  c", list(column = c(0, 4, 7), width = c(1, 1, 1))),
    # an empty joiner string never matches
    list(list("-s a-", joiners = ""), list(attached = c(0, 0))),
    # e + combining acute, then a: under the four pairs
    list(list("e\u0301 a", pair = 0L), list(column = c(0, 3), width = c(2, 1))),
    list(list("e\u0301 a", pair = 1L), list(column = c(0, 2), width = c(1, 1))),
    list(list("e\u0301 a", pair = 2L), list(column = c(0, 4), width = c(3, 1))),
    list(list("e\u0301 a", pair = 3L), list(column = c(0, 2), width = c(1, 1))),
    list(list("\u00e4\u00e4 \U0001F600 x", pair = 3L), list(column = c(0, 5, 10), width = c(4, 4, 1))),
    # the offset base, line and first index
    list(list("a bb", base = 21L, line = 7L, first = 5L),
         list(offset = c(21, 23), column = c(0, 2), line = c(7, 7), index = c(5, 6)))
  )
  for (cs in cases) {
    args <- if (is.list(cs[[1]])) cs[[1]] else list(cs[[1]])
    got <- do.call(tok, args)
    for (f in names(cs[[2]])) {
      expect_identical(got[[f]], as.integer(cs[[2]][[f]]), label = paste(args[[1]], f))
    }
  }
  got <- tok("dog -s bark")
  expect_identical(got$text, c("dog", "-s", "bark"))
  expect_identical(got$index, 0:2)
  expect_identical(got$offset, got$column)
})

test_that("the tokenizer agrees with splitting at blanks and measuring the pieces", {
  # Tokens and blank runs of every length about the eight bytes the scanner
  # reads at a time, with letters of two and three bytes and marks at any
  # place, under every settings pair.
  set.seed(29)
  pieces <- c("a", "bc", "defghij", "klmnopqrs", "\u00e4", "e\u0301", "\u0915", "tuvwxyz\u00e9")
  for (k in 1:300) {
    words <- vapply(sample(1:4, sample(1:6, 1), TRUE), function(m) paste(sample(pieces, m, TRUE), collapse = ""), "")
    gaps <- strrep(" ", sample(c(1:3, 7:10, 15:17), length(words), TRUE))
    content <- paste0(c(if (k %% 3 == 0) strrep(" ", sample(1:9, 1)), rbind(words, gaps)), collapse = "")
    content <- sub(" +$", "", content)
    for (pair in 0:3) {
      skip <- pair %in% c(1L, 3L)
      bytes <- pair >= 2L
      got <- native("import_tokens", content, pair, "-", 0L, 1L, 0L)
      parts <- strsplit(content, " ", fixed = TRUE)[[1]]
      # columns: the measure of everything before the token, every blank one
      before <- cumsum(c(0L, char_len(parts, skip, bytes) + 1L))[seq_along(parts)]
      keep <- nzchar(parts)
      expect_identical(got$text, parts[keep], label = content)
      expect_identical(got$column, before[keep], label = sprintf("%s under pair %d", content, pair))
      expect_identical(got$width, char_len(parts[keep], skip, bytes), label = sprintf("%s under pair %d", content, pair))
    }
  }
})

test_that("offset_token shifts a token and all after it", {
  expect_identical(native("import_offset_token", c(0L, 3L, 6L), 0L, -2L), c(-2L, 1L, 4L))
  expect_identical(native("import_offset_token", c(0L, 3L, 6L), 1L, 5L), c(0L, 8L, 11L))
  expect_identical(native("import_offset_token", c(0L, 3L, 6L), -1L, 5L), c(0L, 3L, 6L))  # no token
})

test_that("force_aling moves the token further left and everything after it", {
  fa <- function(chains, q, u, w) native("import_force_aling", lapply(chains, as.integer), as.integer(q), as.integer(u), as.integer(w))
  cases <- list(
    # upper left of lower: the upper chains move from the upper token on
    list(list(c(0, 10, 20), c(0, 14, 20)), 0, 1, 1, list(c(0, 14, 24), c(0, 14, 20))),
    # lower left of upper: the lower chains move
    list(list(c(0, 14, 20), c(0, 10, 20)), 0, 1, 1, list(c(0, 14, 20), c(0, 14, 24))),
    # every chain up to q, from its first token at or after the upper offset
    list(list(c(0, 12), c(0, 10), c(0, 14)), 1, 1, 1, list(c(0, 16), c(0, 14), c(0, 14))),
    # every chain below q, from its first token at or after the lower offset
    list(list(c(0, 10), c(0, 4, 9), c(2, 4, 6)), 0, 1, 1, list(c(0, 10), c(0, 10, 15), c(2, 10, 12))),
    # a chain without such a token stays; equal offsets change nothing
    list(list(c(0, 14), c(0, 10), c(0, 3)), 0, 1, 1, list(c(0, 14), c(0, 14), c(0, 3))),
    list(list(c(0, 10), c(0, 10)), 0, 1, 1, list(c(0, 10), c(0, 10))),
    # q outside 0 .. n - 2 does nothing
    list(list(c(0, 10), c(0, 14)), 1, 1, 1, list(c(0, 10), c(0, 14)))
  )
  for (cs in cases) {
    expect_identical(fa(cs[[1]], cs[[2]], cs[[3]], cs[[4]]), lapply(cs[[5]], as.integer),
                     label = deparse(cs[[1]]))
  }
})

test_that("the settings pairs are exported in their order", {
  expect_identical(native("import_pairs"), c(0L, 0L, 1L, 0L, 0L, 1L, 1L, 1L))
})

# Records laid out under a random settings pair, some jittered by a blank,
# from pieces that are ASCII, multi-byte without marks, or with marks.
generate_records <- function(n, seed) {
  set.seed(seed)
  scripts <- list(c("ka", "ti", "mo", "-s", "-ne", "lu=", "r"),
                  c("ka", "-ne", "\u00e4", "k\u02b0a", "t\u0268=", "-\u00f6r"),
                  c("ka", "-s", "e\u0301", "o\u0302\u0301", "sa\u0303", "\u00e4"))
  pairs <- list(c(FALSE, FALSE), c(TRUE, FALSE), c(FALSE, TRUE), c(TRUE, TRUE))
  out <- character()
  for (i in seq_len(n)) {
    pieces <- scripts[[sample(3, 1)]]
    pr <- pairs[[sample(4, 1)]]
    m <- function(x) .Call(getNativeSymbolInfo("char_len", "corvane"), x, pr[1], pr[2])
    pad <- function(x, w) paste0(x, strrep(" ", pmax(w - m(x), 0)))
    group <- function() {
      morphs <- replicate(sample(1:4, 1), sample(pieces, sample(1:3, 1), TRUE), simplify = FALSE)
      words <- vapply(morphs, paste, "", collapse = "")
      gl <- lapply(morphs, function(x) sample(c("NOM", "PL", "go", "3SG"), length(x), TRUE))
      cols <- lapply(seq_along(morphs), function(k) pmax(m(morphs[[k]]), m(gl[[k]])) + sample(1:2, 1))
      wide <- vapply(seq_along(morphs), function(k) max(m(words[k]) + 1, sum(cols[[k]])), 0)
      tiers <- c(tx = paste0(pad(words, wide), collapse = ""),
                 mb = paste0(vapply(seq_along(morphs), function(k) pad(paste0(pad(morphs[[k]], cols[[k]]), collapse = ""), wide[k]), ""), collapse = ""),
                 ge = paste0(vapply(seq_along(morphs), function(k) pad(paste0(pad(gl[[k]], cols[[k]]), collapse = ""), wide[k]), ""), collapse = ""))
      if (runif(1) < 0.3) {
        t <- sample(names(tiers), 1)
        tiers[[t]] <- sub(" ", "  ", tiers[[t]], fixed = TRUE)
      }
      if (runif(1) < 0.3) tiers <- tiers[c("tx", "mb")]
      paste0("\\", names(tiers), " ", tiers)
    }
    rec <- c(paste0("\\ref r", i), group())
    if (runif(1) < 0.3) rec <- c(rec, group())
    if (runif(1) < 0.5) rec <- c(rec, "\\ft a free translation")
    out <- c(out, rec)
  }
  enc2utf8(out)
}

test_that("tries that measure alike are not repeated: results as with every try", {
  lines <- generate_records(400, 11)
  for (ge_type in c(0L, 2L, 3L)) for (mb_type in c(0L, 5L)) for (strict in c(FALSE, TRUE)) {
    fmt <- std_format(mb_type = mb_type, ge_type = ge_type, joiners = c("-", "="))
    fast <- tb(lines, fmt, strict = strict)
    every <- native("import_every_try", lines, fmt, strict, FALSE)
    expect_identical(fast, every, label = sprintf("ge type %d, mb type %d, strict %s", ge_type, mb_type, strict))
  }
  # the generated records reach every outcome
  log <- tb(lines, std_format(joiners = c("-", "=")))[[3]]
  expect_true(any(startsWith(log, "failure")))
  expect_true(length(unique(log[startsWith(log, "ok")])) >= 2)
})
