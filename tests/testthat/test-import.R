# read_toolbox through its entry point: records, settings pairs, tier
# checks, level alignment, the parse log and bad input (the bad-input table
# of read_toolbox); the importer's internals natively.

test_that("a record settles at the first settings pair whose columns line up", {
  # The first word measures 4 / 2 / 7 / 3 under the pairs (code points,
  # marks skipped, bytes, bytes with marks skipped); "b" follows one blank.
  word <- "e\u0301\u0301\u00e4"
  lower <- function(col) paste0("a", strrep(" ", col - 1), "b")
  lines <- c(rec("p0", tx = paste(word, "b"), mb = lower(5)),
             rec("p1", tx = paste(word, "b"), mb = lower(3)),
             rec("p2", tx = paste(word, "b"), mb = lower(8)),
             rec("p3", tx = paste(word, "b"), mb = lower(4)),
             rec("none", tx = paste(word, "b"), mb = lower(6)))
  res <- tb(lines, tb_format(c("ref", "tx", "mb"), c(0, 2, 3), c(0, 0, 0), 3), strict = TRUE)
  expect_identical(res[[3]][1:4], c(ok_text(0, 0), ok_text(1, 0), ok_text(0, 1), ok_text(1, 1)))
  # The failure shows the last try's columns: "b" at 4 under pair 3.
  expect_identical(res[[3]][5], failure_text(paste0(misaligned(),
    "\n      tx:  ", word, "(14:0)  b(14:4)\n", strrep(" ", 11), strrep("-", 24),
    "\n      mb:  a(15:0)  b(15:6)\n", strrep(" ", 11), strrep("-", 24), "\n")))
  # Entries of failed tries are gone; indices continue across records.
  expect_identical(res[[1]][[1]], c("p0", "p1", "p2", "p3", "none"))
  expect_identical(res[[1]][[2]], rep(c(word, "b"), 4))
  expect_identical(res[[1]][[3]], rep(c("a", "b"), 4))
  expect_identical(tb_rows(res), rbind(c(1L, 1L, 1L), c(1L, 2L, 2L), c(2L, 3L, 3L), c(2L, 4L, 4L),
                                        c(3L, 5L, 5L), c(3L, 6L, 6L), c(4L, 7L, 7L), c(4L, 8L, 8L),
                                        c(5L, NA, NA)))
  expect_identical(res[[4]], rep("", 5))
  # Only pair 3 when the last setting is asked for.
  only3 <- tb(lines, tb_format(c("ref", "tx", "mb"), c(0, 2, 3), c(0, 0, 0), 3), strict = TRUE, last = TRUE)
  expect_identical(startsWith(only3[[3]], "failure(settings: skip_invisibles=1, use_bytes=1)\n"),
                   c(TRUE, TRUE, TRUE, FALSE, TRUE))
  expect_identical(only3[[3]][4], ok_text(1, 1))
})

test_that("a dependent that lines up only under byte columns keeps that try's entries alone", {
  res <- tb(rec("r", tx = "\u00e4\u00e4 b", mb = "\u00e4\u00e4 b", ge = "x    y"))
  expect_identical(res[[3]], ok_text(0, 1))
  expect_identical(res[[1]][[3]], c("\u00e4\u00e4", "b"))
  expect_identical(res[[1]][[4]], c("x", "y"))
  expect_identical(tb_rows(res), rbind(c(1L, 1L, 1L), c(1L, 2L, 2L)))
})

test_that("the alignment sweep emits one row per step, left to right", {
  cases <- list(
    # top and lower tokens, with an attached suffix
    list(tx = "dogs   bark", mb = "dog -s bark", rows = rbind(c(1, 1, 1), c(1, 1, 2), c(1, 2, 3))),
    # a later top token without lower token
    list(tx = "a b", mb = "a", rows = rbind(c(1, 1, 1), c(1, 2, NA))),
    # lower tokens after the last top token stay under it
    list(tx = "a", mb = "a b c", rows = rbind(c(1, 1, 1), c(1, 1, 2), c(1, 1, 3))),
    # a lower token ending before the next top token
    list(tx = "a   c", mb = "a b", rows = rbind(c(1, 1, 1), c(1, 1, 2), c(1, 2, NA))),
    # wrapped words: every top token starts with a lower one
    list(tx = "ab  cd", mb = "a b c d", rows = rbind(c(1, 1, 1), c(1, 1, 2), c(1, 2, 3), c(1, 2, 4)))
  )
  for (cs in cases) {
    res <- tb(rec("r", tx = cs$tx, mb = cs$mb))
    expect_identical(res[[3]], ok_text(0, 0), label = cs$tx)
    storage.mode(cs$rows) <- "integer"
    expect_identical(tb_rows(res), cs$rows, label = paste(cs$tx, "/", cs$mb))
  }
  # Misaligned: a lower token that reaches into the next top token, or ends
  # exactly where it begins, without starting with it.
  for (cs in list(c("a  b", "a xxx"), c("a  c", "a b"))) {
    res <- tb(rec("r", tx = cs[1], mb = cs[2]))
    expect_match(res[[3]], paste0("^failure[^\n]*\n", misaligned(), "\n      tx:"), label = cs[1])
    expect_identical(res[[2]], c(1L, NA, NA))
    expect_identical(res[[1]][[2]], character())
  }
})

test_that("the alignment table grows past its first size and is cut to its rows", {
  # Its columns are sized for one row per token of the level with the most;
  # a record whose first word holds all the morphemes takes five rows
  # for three, one that is not glossed one, and under strict mode every
  # glossed record fails and takes one, so the table first grows several
  # times and then is cut.  From lines and from a buffer alike.
  fmt <- tb_format(c("ref", "tx", "mb"), c(0, 2, 3), c(0, 0, 0), 3)
  n <- 900L
  glossed <- seq_len(n) %% 9L != 0L
  lines <- unlist(lapply(seq_len(n), function(i) {
    if (glossed[i]) c(paste0("\\ref r", i), "\\tx aaaaaaaa b c", "\\mb a1 a2 a3") else paste0("\\ref n", i)
  }))
  buffer <- function(lines, strict) {
    bytes <- unlist(lapply(lines, function(l) c(charToRaw(l), as.raw(0))))
    src <- list(bytes, c(0L, cumsum(nchar(lines, "bytes") + 1L)), integer(), character())
    balanced(.Call(corvane:::C__read_toolbox_buffer, src, fmt, strict, FALSE, FALSE, FALSE))[[2]]
  }
  k <- cumsum(glossed) - 1L  # glossed records before each
  expected <- do.call(rbind, lapply(seq_len(n), function(i) {
    if (!glossed[i]) return(c(i, NA, NA))
    t <- 3L * k[i]
    cbind(i, c(t + 1L, t + 1L, t + 1L, t + 2L, t + 3L), c(t + 1L, t + 2L, t + 3L, NA, NA))
  }))
  dimnames(expected) <- NULL
  storage.mode(expected) <- "integer"
  res <- tb(lines, fmt)
  expect_true(all(startsWith(res[[3]], "ok(") | !glossed))
  expect_identical(tb_rows(res), expected)
  expect_identical(buffer(lines, FALSE), lapply(1:3, function(j) expected[, j]))
  strict <- tb(lines, fmt, strict = TRUE)
  expect_identical(tb_rows(strict), cbind(seq_len(n), NA_integer_, NA_integer_))
  expect_identical(buffer(lines, TRUE), list(seq_len(n), rep(NA_integer_, n), rep(NA_integer_, n)))
})

test_that("strict mode rejects gaps in some levels but not in all", {
  lines <- rec("r", tx = "a b", mb = "a")
  expect_identical(tb(lines)[[3]], ok_text(0, 0))
  res <- tb(lines, strict = TRUE)
  expect_identical(res[[3]], failure_text(misaligned()))
  expect_identical(res[[2]], c(1L, NA, NA))
  # A level that is empty in every row is no gap in that sense; one that is
  # empty in some rows is.
  fmt <- tb_format(c("ref", "tx", "mb", "sf"), c(0, 2, 3, 4), c(0, 0, 0, 0), 4)
  res <- tb(rec("r", tx = "a b", mb = "a b"), fmt, strict = TRUE)
  expect_identical(res[[3]], ok_text(0, 0))
  expect_identical(tb_rows(res, 4L), rbind(c(1L, 1L, 1L, NA), c(1L, 2L, 2L, NA)))
  res <- tb(rec("r", tx = "a b", mb = "a b", sf = "a      z"), fmt)
  expect_identical(tb_rows(res, 4L), rbind(c(1L, 1L, 1L, 1L), c(1L, 2L, 2L, NA), c(1L, 2L, 2L, 2L)))
  expect_identical(tb(rec("r", tx = "a b", mb = "a b", sf = "a      z"), fmt, strict = TRUE)[[3]],
                   failure_text(misaligned("tx, mb, sf")))
  # the flag counts when it equals 1, whatever its type
  for (flag in list(1L, 1, TRUE)) expect_identical(tb(lines, strict = flag)[[3]], failure_text(misaligned()))
  for (flag in list(2L, 0, NA, FALSE)) expect_identical(tb(lines, strict = flag)[[3]], ok_text(0, 0))
})

test_that("force alignment pairs a type-5 level with the level above by order", {
  # dogs at 0 and bark at 5: bark moves to 7, over the lower bark, skipping
  # the attached suffix.
  res <- tb(rec("r", tx = "dogs bark", mb = "dog -s bark"), std_format(mb_type = 5L))
  expect_identical(res[[3]], ok_text(0, 0))
  expect_identical(tb_rows(res), rbind(c(1L, 1L, 1L), c(1L, 1L, 2L), c(1L, 2L, 3L)))
  # Without the joiner the suffix takes the second word's place and bark is left over.
  res <- tb(rec("r", tx = "dogs bark", mb = "dog -s bark"), std_format(mb_type = 5L, joiners = character()))
  expect_identical(res[[3]], failure_text(misaligned()))
  # More lower tokens than upper ones.
  expect_identical(tb(rec("r", tx = "a", mb = "a b"), std_format(mb_type = 5L))[[3]], failure_text(misaligned()))
  # Fewer: the surplus upper tokens move past the lower level's last token,
  # out of the way of the finer level below.
  fmt <- tb_format(c("ref", "tx", "mb", "gl"), c(0, 2, 3, 4), c(0, 0, 5, 0), 4)
  res <- tb(rec("r", tx = "a b", mb = "aaaa", gl = "x   y"), fmt)
  expect_identical(res[[3]], ok_text(0, 0))
  expect_identical(tb_rows(res, 4L), rbind(c(1L, 1L, 1L, 1L), c(1L, 1L, 1L, 2L), c(1L, 2L, NA, NA)))
  fmt[[3]][3] <- 0L
  expect_match(tb(rec("r", tx = "a b", mb = "aaaa", gl = "x   y"), fmt)[[3]],
               paste0("^failure[^\n]*\n", misaligned("tx, mb, gl"), "\n      tx:"))
})

test_that("each tier check reports its message, all levels accumulated in order", {
  fmt <- function(ge_type) std_format(ge_type = ge_type)
  msg <- function(...) paste0("\terror: ", sprintf(...), "\n")
  cases <- list(
    list(rec("r", tx = "a", ge = "x"), 2L,
         msg("tier %s is not empty, but the master tier %s is empty or missing!", "ge", "mb")),
    list(rec("r", tx = "a", mb = "a b c", ge = "x y"), 3L,
         msg("number of tokens in tier %s does not match the master tier %s!", "ge", "mb")),
    list(rec("r", tx = "a", mb = "a   b", ge = "x y"), 2L,
         msg("tier %s does not match the alignment of the master tier %s!", "ge", "mb")),
    list(rec("r", tx = "a", mb = "a", ge = "x  y"), 0L,
         msg("tier %s has tokens after the end of the master tier %s!", "ge", "mb"))
  )
  for (cs in cases) {
    res <- tb(c(cs[[1]], "\\ft free"), fmt(cs[[2]]))
    expect_identical(res[[3]], failure_text(cs[[3]]), label = cs[[3]])
    # per-record strings stay, interlinear entries are rolled back
    expect_identical(res[[1]][[1]], "r")
    expect_identical(res[[1]][[5]], "free")
    expect_identical(lengths(res[[1]][2:4]), c(0L, 0L, 0L))
    expect_identical(res[[2]], c(1L, NA, NA))
  }
  # Two levels with problems: one line each, in level order.
  fmt2 <- tb_format(c("ref", "tx", "mb", "ge", "tr"), c(0, 2, 3, 3, 2), c(0, 0, 0, 3, 0), 3)
  res <- tb(rec("r", tx = "a", tr = "p q", mb = "a b", ge = "x"), fmt2)
  expect_identical(res[[3]], failure_text(paste0(
    msg("tier %s has tokens after the end of the master tier %s!", "tr", "tx"),
    msg("number of tokens in tier %s does not match the master tier %s!", "ge", "mb"))))
})

test_that("dependents are paired by column, by count or in order", {
  pair <- function(mb, ge, type) tb(rec("r", tx = "a", mb = mb, ge = ge), std_format(ge_type = type))
  # column-aligned: a token waits for the master token in its column
  res <- pair("a b c", "x   z", 2L)
  expect_identical(res[[3]], ok_text(0, 0))
  expect_identical(res[[1]][[4]], c("x", NA, "z"))
  # in order with NA for the missing ones, no report
  res <- pair("a b c", "x y", 0L)
  expect_identical(res[[3]], ok_text(0, 0))
  expect_identical(res[[1]][[4]], c("x", "y", NA))
  # count-matched but empty in the record: NA for every master token
  res <- pair("a b", NULL, 3L)
  expect_identical(res[[1]][[4]], c(NA_character_, NA))
  # master and dependents all empty: nothing, no report
  res <- tb(rec("r", tx = "a"))
  expect_identical(res[[3]], ok_text(0, 0))
  expect_identical(res[[1]][3:4], list(character(), character()))
  expect_identical(tb_rows(res), rbind(c(1L, 1L, NA)))
})

test_that("wrapped records continue to the right by the stride and keep counting", {
  # The stride is 1 + the longest content among the record's lines of tiers
  # from the third position of the descriptor on (here ft "second", 6
  # bytes), so the second group starts at 7, clear of "bb" and the last "b".
  lines <- c(rec("w", tx = "a bb", mb = "a b b", ft = "first"),
             "\\tx c", "\\mb c", "\\ft second", "\\ft third",
             rec("v", tx = "z", mb = "z"))
  res <- tb(lines)
  expect_identical(res[[3]], c(ok_text(0, 0), ok_text(0, 0)))
  expect_identical(res[[1]][[2]], c("a", "bb", "c", "z"))
  expect_identical(res[[1]][[3]], c("a", "b", "b", "c", "z"))
  expect_identical(res[[1]][[5]], c("first second third", NA))
  expect_identical(tb_rows(res), rbind(c(1L, 1L, 1L), c(1L, 2L, 2L), c(1L, 2L, 3L), c(1L, 3L, 4L), c(2L, 4L, 5L)))
  # A failing wrapped record names each token's line and column within it.
  res <- tb(c(rec("w", tx = "a  b", mb = "a xx"), "\\tx c", "\\mb c"))
  expect_match(res[[3]], "tx:  a(2:0)  b(2:3)  c(4:0)\n", fixed = TRUE)
  expect_match(res[[3]], "mb:  a(3:0)  xx(3:2)  c(5:0)\n", fixed = TRUE)
})

test_that("the misalignment dump lists five tokens a line under a rule", {
  res <- tb(c("\\_sh header", rec("d", tx = "t1 t2 t3 t4 t5 t6 t7", mb = "t1x xx")))
  indent <- strrep(" ", 9)
  expect_identical(res[[3]], failure_text(paste0(misaligned(),
    "\n      tx:  t1(3:0)  t2(3:3)  t3(3:6)  t4(3:9)  t5(3:12)\n", indent, "  t6(3:15)  t7(3:18)",
    "\n", indent, "  ------------------------",
    "\n      mb:  t1x(4:0)  xx(4:4)\n", indent, "  ------------------------\n")))
  # a level without tokens prints its label and rule only
  fmt <- tb_format(c("ref", "tx", "mb", "sf"), c(0, 2, 3, 4), c(0, 0, 0, 0), 4)
  res <- tb(rec("d", tx = "a  b", mb = "a xxx"), fmt)
  expect_true(endsWith(res[[3]], paste0("\n      sf:\n", strrep(" ", 11), strrep("-", 24), "\n")))
})

test_that("records without glosses, and descriptors with one level", {
  res <- tb(c(rec("a", ft = "only a translation"), rec("b"), "\\tx", "\\mb"))
  expect_identical(res[[3]], c(" not glossed!\n", " not glossed!\n"))
  expect_identical(res[[2]], c(1L, NA, NA, 2L, NA, NA))
  expect_identical(res[[1]][[5]], c("only a translation", NA))
  one <- tb_format(c("ref", "tx", "ft"), c(0, 1, 1), c(0, 0, 1), 1)
  res <- tb(c(rec("a", tx = "w1 w2", ft = "x"), rec("b")), one)
  expect_identical(res[[3]], c(" not glossed!\n", " not glossed!\n"))
  expect_identical(res[[2]], 1:2)
  # a tokenised per-record tier gives its first token
  expect_identical(res[[1]], list(c("a", "b"), c("w1", NA), c("x", NA)))
})

test_that("lines are read by their markers; records start at the record marker", {
  lines <- c("\\_sh v3.0 header", "\\tx before any record", "",
             "\\ref   one  ", "  \\tx a   ", "\t\\mb tab makes it no marker", "\\TX upper case differs",
             "\\zz unknown", "plain text", "   ", "\\mb a", "\\mb", "\\ft one", "\\ft",
             "\\ref", "\\tx b", "\\mb b", "\\ref two", "\\tx c")
  fmt <- tb_format(c("ref", "tx", "mb", "ge", "ft", "tx"), c(0, 2, 3, 3, 1, 1), c(0, 0, 0, 2, 1, 1), 3)
  res <- tb(lines, fmt)
  expect_identical(res[[1]], list(c("one", "(empty)", "two"), c("a", "b", "c"), c("a", "b"), c(NA_character_, NA),
                                  c("one", NA, NA), rep(NA_character_, 3)))
  expect_identical(res[[3]], rep(ok_text(0, 0), 3))
  expect_identical(tb_rows(res), rbind(c(1L, 1L, 1L), c(2L, 2L, 2L), c(3L, 3L, NA)))
  # No record marker at all, or no lines: empty result of the right shape.
  for (x in list(character(), lines[1:3])) {
    res <- tb(x, fmt)
    expect_identical(res, list(rep(list(character()), 6), integer(), character(), character()))
  }
  expect_null(attributes(tb(lines, fmt)))
})

test_that("result strings are marked as UTF-8; bad text stops the call", {
  res <- tb(rec("\u00e9", tx = "\u00e4", mb = "\u00e4", ft = "\u00fc"))
  expect_identical(Encoding(c(res[[1]][[1]], res[[1]][[2]], res[[1]][[3]], res[[1]][[5]])), rep("UTF-8", 4))
  # Latin-1 bytes in a free text that is never measured stay unmarked.
  latin <- rawToChar(as.raw(c(0x63, 0x61, 0x66, 0xe9)))
  res <- tb(c(rec("r", tx = "a", mb = "a"), paste0("\\ft ", latin)))
  expect_identical(Encoding(res[[1]][[5]]), "unknown")
  expect_identical(charToRaw(res[[1]][[5]]), charToRaw(latin))
  # Measured text must be UTF-8: the error shows the content from the bad byte.
  bad <- paste0("\\mb a ", latin, "x b   ")
  err <- error_of(tb(c(rec("r", tx = "a"), bad)))
  expect_identical(charToRaw(err), c(charToRaw("utf8proc raised an error while scanning the string "),
                                     as.raw(0xe9), charToRaw("x b (error code -3)\n")))
  expect_identical(error_of(tb(rec("r", tx = "a \u0378"))), "utf8proc: unknown character code 378\n")
  # even in a tier of a level the descriptor does not use
  fmt <- tb_format(c("ref", "tx", "zz"), c(0, 2, 7), c(0, 0, 0), 2)
  expect_identical(error_of(tb(rec("r", tx = "a", zz = "\u0378"), fmt)), "utf8proc: unknown character code 378\n")
})

test_that("arguments outside the contract are refused before any work", {
  good <- std_format()
  with <- function(i, v) { f <- good; f[i] <- list(v); f }
  cases <- list(
    list(list(1, good), "'lines' must be a character vector, not double"),
    list(list(NULL, good), "'lines' must be a character vector, not NULL"),
    list(list("x", "fmt"), "'format' must be a list, not character"),
    list(list("x", good[1:4]), "'format' must be a list of at least 5 elements"),
    list(list("x", with(1, 1:5)), "'format' element 1 (markers) must be a character vector, not integer"),
    list(list("x", with(2, c(0, 2, 3, 3, 1))), "'format' element 2 (levels) must be an integer vector, not double"),
    list(list("x", with(3, 1:3)), "'format' element 3 (types) must have at least 5 elements (one per marker), not 3"),
    list(list("x", with(4, integer())), "'format' element 4 (level count) must have at least one element"),
    list(list("x", with(4, 0L)), "the level count must be at least 1"),
    list(list("x", with(4, NA_integer_)), "the level count must be at least 1"),
    list(list("x", with(4, 4L)), "level 4 of 4 has no tier"),
    list(list("x", with(2, c(2L, 0L, 3L, 3L, 1L))), "level 2 of 3 has no tier"),
    list(list("x", with(5, list("-"))), "'format' element 5 (joiners) must have at least 5 elements"),
    list(list("x", with(5, list(NULL, NULL, "-", 1, NULL))), "joiners of tier 1 ('ref') must be a character vector, not NULL"),
    list(list("x", good, NULL, "yes", FALSE), "'strict' must be a logical, integer or double vector, not character"),
    list(list("x", good, NULL, TRUE, logical()), "'last_setting_only' must have at least one element")
  )
  for (cs in cases) {
    a <- cs[[1]]
    if (length(a) == 2) a <- c(a, list(NULL, FALSE, FALSE))
    err <- error_of(do.call(call_entry, c(list("read_toolbox"), a)))
    expect_true(startsWith(err, "read_toolbox(): "), label = cs[[2]])
    expect_true(grepl(cs[[2]], err, fixed = TRUE), label = paste(cs[[2]], "in", err))
  }
  # argument 3 is ignored whatever it is; flags may be integer or double
  x <- rec("r", tx = "a", mb = "a")
  ref <- tb(x)
  expect_identical(call_entry("read_toolbox", x, good, function() 1, 0L, 0), ref)
  expect_identical(call_entry("read_toolbox", x, good, list(), FALSE, NA)[[3]], ok_text(1, 1))
})

test_that("a record of thousands of wrapped groups imports whole", {
  # (as when the record marker names a field that occurs once)
  n <- 3000L
  groups <- as.vector(rbind(sprintf("\\tx w%d", 1:n), sprintf("\\mb w%d -s", 1:n), sprintf("\\ft line %d", 1:n)))
  res <- tb(c("\\ref all", groups, "\\ref next", "\\tx z", "\\mb z"))
  expect_identical(res[[3]], rep(ok_text(0, 0), 2))
  expect_identical(res[[1]][[2]], c(sprintf("w%d", 1:n), "z"))
  expect_identical(res[[1]][[5]], c(paste(sprintf("line %d", 1:n), collapse = " "), NA))
  rows <- tb_rows(res)
  expect_identical(dim(rows), c(2L * n + 1L, 3L))
  expect_identical(rows[2 * n, ], c(1L, n, 2L * n))
  expect_identical(rows[2 * n + 1, ], c(2L, n + 1L, 2L * n + 1L))
})

test_that("result strings come out byte for byte whatever their first bytes share", {
  # The importer finds a repeated token's string by its length, a hash and
  # its first sixteen bytes: tokens here share those in every way (prefixes
  # of each length 1 to 18, thousands alike in their first 8 or 16 bytes,
  # long ones differing in their last byte only, letters of two and three
  # bytes across the eight-byte boundaries), each met several times.
  abc <- "abcdefghijklmnopqr"
  tokens <- c(substring(abc, 1, 1:18), paste0(substr(abc, 1, 16), 1:1500), paste0(substr(abc, 1, 8), 1:1500),
              paste0(strrep("x", 100), letters), paste0(strrep("y", 15), c("", "z", "zz")),
              paste0(substr(abc, 1, 7), "\u00e9"), paste0(substr(abc, 1, 15), "\u00e9", c("", "a")),
              paste0(substr(abc, 1, 6), "\u0915\u093f"), "\u00e9", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9")
  set.seed(5)
  words <- sample(rep(tokens, 3))
  line_of <- ceiling(seq_along(words) / 9)
  lines <- unlist(lapply(split(words, line_of), function(w) c("\\ref r", paste("\\tx", paste(w, collapse = " ")))),
                  use.names = FALSE)
  # the record token and free texts too: an empty record marker, a free text of two lines
  lines <- c(lines, "\\ref", "\\tx \u00e9", "\\ft one \u00e9", "\\ft two")
  fmt <- tb_format(c("ref", "tx", "ft"), c(0, 2, 1), c(0, 0, 1), 2)
  res <- tb(lines, fmt)
  expect_true(all(startsWith(res[[3]], "ok(")))
  got <- res[[1]][[2]]
  expect_identical(got, c(words, "\u00e9"))
  expect_identical(charToRaw(paste(got, collapse = " ")), charToRaw(enc2utf8(paste(c(words, "\u00e9"), collapse = " "))))
  expect_identical(unique(Encoding(got[!grepl("^[ -~]*$", got)])), "UTF-8")
  n <- length(res[[1]][[1]])
  expect_identical(res[[1]][[1]][n], "(empty)")
  expect_identical(res[[1]][[3]][n], "one \u00e9 two")
})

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

cases_read_toolbox <- hardening_table("read_toolbox", .setup = toolbox_setup,
  hcase("valid import", rt(),
        value = list(list(c("r1", "r2"), c("the", "dogs", "ran", "one"), c("the", "dog", "-s", "ran"), c("DET",
          "dog", "-PL", "run"), c("The dogs ran.", NA)), c(1L, 1L, 1L, 1L, 2L, 2L, 1L, 2L, 3L, 1L, 3L,
          4L, 2L, 4L, NA), c("ok(settings: skip_invisibles=0, use_bytes=0)",
          "ok(settings: skip_invisibles=0, use_bytes=0)"), c("", ""))),
  hcase("valid import, strict, last setting only", rt(strict = TRUE, last = TRUE),
        value = list(list(c("r1", "r2"), c("the", "dogs", "ran", "one"), c("the", "dog", "-s", "ran"), c("DET",
          "dog", "-PL", "run"), c("The dogs ran.", NA)), c(1L, 1L, 1L, 1L, 2L, 2L, 1L, 2L, 3L, 1L, 3L,
          4L, 2L, 4L, NA), c("ok(settings: skip_invisibles=1, use_bytes=1)",
          "ok(settings: skip_invisibles=1, use_bytes=1)"), c("", ""))),
  sweep_args("read_toolbox", alist(tb_lines, tb_format, NULL, FALSE, FALSE), accept = 3L),
  # descriptor shape
  hcase("descriptor of four", rt(format = tb_format[1:4]), error = "read_toolbox"),
  hcase("descriptor of six", rt(format = c(tb_format, list(NULL))),
        value = list(list(c("r1", "r2"), c("the", "dogs", "ran", "one"), c("the", "dog", "-s", "ran"), c("DET",
          "dog", "-PL", "run"), c("The dogs ran.", NA)), c(1L, 1L, 1L, 1L, 2L, 2L, 1L, 2L, 3L, 1L, 3L,
          4L, 2L, 4L, NA), c("ok(settings: skip_invisibles=0, use_bytes=0)",
          "ok(settings: skip_invisibles=0, use_bytes=0)"), c("", ""))),
  hcase("markers double", rt(format = fmt(`1` = 1:5 + 0.5)), error = "read_toolbox"),
  hcase("no markers", rt(format = fmt(`1` = character())), error = "read_toolbox"),
  hcase("markers NA", rt(format = fmt(`1` = c("ref", NA, "mb", "ge", "ft")))),
  hcase("empty marker", rt(format = fmt(`1` = c("ref", "", "mb", "ge", "ft")), lines = c(tb_lines, "\\ x"))),
  hcase("duplicate markers", rt(format = fmt(`1` = c("ref", "tx", "tx", "ge", "ft")))),
  hcase("marker with backslash and blank", rt(format = fmt(`1` = c("ref", "\\tx", "m b", "ge", "ft")))),
  hcase("invalid UTF-8 marker", rt(format = fmt(`1` = c("ref", bytes(0xff), "mb", "ge", "ft")))),
  hcase("levels short", rt(format = fmt(`2` = c(0L, 2L, 3L))), error = "read_toolbox"),
  hcase("levels double", rt(format = fmt(`2` = c(0, 2, 3, 3, 1))), error = "read_toolbox"),
  hcase("levels NA", rt(format = fmt(`2` = c(0L, 2L, 3L, NA, 1L)))),
  hcase("level NA for a master", rt(format = fmt(`2` = c(0L, NA, 3L, 3L, 1L))), error = "read_toolbox"),
  hcase("levels negative", rt(format = fmt(`2` = c(0L, 2L, 3L, -5L, -.Machine$integer.max)))),
  hcase("level above L", rt(format = fmt(`2` = c(0L, 2L, 3L, 3L, .Machine$integer.max)))),
  hcase("record tier of level 2", rt(format = fmt(`2` = c(2L, 2L, 3L, 3L, 1L)))),
  hcase("types short", rt(format = fmt(`3` = 0L)), error = "read_toolbox"),
  hcase("types NA, negative, huge", rt(format = fmt(`3` = c(NA, -1L, .Machine$integer.max, 5L, 3L)))),
  hcase("every tier free text", rt(format = fmt(`3` = rep(1L, 5)))),
  hcase("every tier force-aligned", rt(format = fmt(`3` = rep(5L, 5)))),
  hcase("every tier count-matched", rt(format = fmt(`3` = rep(3L, 5)))),
  hcase("level count NA", rt(format = fmt(`4` = NA_integer_)), error = "read_toolbox"),
  hcase("level count 0", rt(format = fmt(`4` = 0L)), error = "read_toolbox"),
  hcase("level count negative", rt(format = fmt(`4` = -3L)), error = "read_toolbox"),
  hcase("level count empty", rt(format = fmt(`4` = integer())), error = "read_toolbox"),
  hcase("level count double", rt(format = fmt(`4` = 3)), error = "read_toolbox"),
  hcase("level count INT_MAX", rt(format = fmt(`4` = .Machine$integer.max)), error = "read_toolbox"),
  hcase("level count 1", rt(format = fmt(`4` = 1L)),
        value = list(list(c("r1", "r2"), character(0), character(0), character(0), c("The dogs ran.", NA)),
          1:2, c(" not glossed!\n", " not glossed!\n"), c("", ""))),
  hcase("level count 2, level 3 tiers unused", rt(format = fmt(`4` = 2L)),
        value = list(list(c("r1", "r2"), c("the", "dogs", "ran", "one"), character(0), character(0),
          c("The dogs ran.", NA)), c(1L, 1L, 1L, 2L, 1L, 3L, 2L, 4L),
          c("ok(settings: skip_invisibles=0, use_bytes=0)",
          "ok(settings: skip_invisibles=0, use_bytes=0)"), c("", ""))),
  hcase("joiners short", rt(format = fmt(`5` = list(character()))), error = "read_toolbox"),
  hcase("joiners not a list", rt(format = fmt(`5` = c("-", "-"))), error = "read_toolbox"),
  hcase("joiner not character", rt(format = fmt(`5` = list(NULL, 1L, "-", "-", NULL))), error = "read_toolbox"),
  hcase("empty joiner string", rt(format = fmt(`5` = list("", "", "", "", "")))),
  hcase("NA joiner", rt(format = fmt(`5` = list(NA_character_, NA_character_, NA_character_, "-", "-")))),
  hcase("multibyte joiner", rt(format = fmt(`5` = list("\u00e4", "\u00e4", "\u2013", "\u2013", "")))),
  hcase("invalid UTF-8 joiner", rt(format = fmt(`5` = list(bytes(0xff), bytes(0xc3), bytes(0xe2, 0x82), "-", "")))),
  hcase("50 levels", rt(format = many_levels(50), lines = c("\\ref x", paste0("\\t", 1:50, " a b"))),
        value = many_levels_import(50, "ok(settings: skip_invisibles=0, use_bytes=0)")),
  hcase("descriptor with names and attributes",
        rt(format = structure(setNames(tb_format, c("m", "l", "t", "n", "j")), class = "foo")),
        value = list(list(c("r1", "r2"), c("the", "dogs", "ran", "one"), c("the", "dog", "-s", "ran"), c("DET",
          "dog", "-PL", "run"), c("The dogs ran.", NA)), c(1L, 1L, 1L, 1L, 2L, 2L, 1L, 2L, 3L, 1L, 3L,
          4L, 2L, 4L, NA), c("ok(settings: skip_invisibles=0, use_bytes=0)",
          "ok(settings: skip_invisibles=0, use_bytes=0)"), c("", ""))),
  # lines
  hcase("no lines", rt(lines = character()),
        value = list(list(character(0), character(0), character(0), character(0), character(0)), integer(0),
          character(0), character(0))),
  hcase("no record marker", rt(lines = c("\\tx a b", "\\mb a b")),
        value = list(list(character(0), character(0), character(0), character(0), character(0)), integer(0),
          character(0), character(0))),
  hcase("NA lines", rt(lines = c("\\ref r", NA, "\\tx a", NA)),
        value = list(list("r", "a", character(0), character(0), NA_character_), c(1L, 1L, NA),
          "ok(settings: skip_invisibles=0, use_bytes=0)", "")),
  hcase("backslash alone", rt(lines = c("\\", "\\ref", "\\", "\\tx")),
        value = list(list("(empty)", character(0), character(0), character(0), NA_character_), c(1L, NA, NA),
          " not glossed!\n", "")),
  hcase("blank lines and tabs", rt(lines = c("\\ref r", "   ", "\t\\tx a", " \\tx  a   b  ")),
        value = list(list("r", c("a", "b"), character(0), character(0), NA_character_), c(1L, 1L, NA, 1L, 2L,
          NA), "ok(settings: skip_invisibles=0, use_bytes=0)", "")),
  hcase("record marker only", rt(lines = rep("\\ref", 3)),
        value = list(list(c("(empty)", "(empty)", "(empty)"), character(0), character(0), character(0),
          c(NA_character_, NA_character_, NA_character_)), c(1L, NA, NA, 2L, NA, NA, 3L, NA, NA),
          c(" not glossed!\n", " not glossed!\n", " not glossed!\n"), c("", "", ""))),
  hcase("dependent without master", rt(lines = c("\\ref r", "\\ge X Y Z")),
        value = list(list("r", character(0), character(0), character(0), NA_character_), c(1L, NA, NA),
          "failure(settings: skip_invisibles=1, use_bytes=1)\n\terror: tier ge is not empty, but the master tier mb is empty or missing!\n",
          "")),
  hcase("more glosses than morphemes", rt(lines = c("\\ref r", "\\tx a", "\\mb a", "\\ge A B C D E F")),
        value = list(list("r", character(0), character(0), character(0), NA_character_), c(1L, NA, NA),
          "failure(settings: skip_invisibles=1, use_bytes=1)\n\terror: tier ge has tokens after the end of the master tier mb!\n",
          "")),
  hcase("continuation lines", rt(lines = c("\\ref r", "\\tx a b", "\\mb a b", "\\tx c d", "\\mb c d",
                                             "\\ge A B", "\\ge C D")),
        value = list(list("r", c("a", "b", "c", "d"), c("a", "b", "c", "d"), c("A", "B", "C", "D"),
          NA_character_), c(1L, 1L, 1L, 1L, 2L, 2L, 1L, 3L, 3L, 1L, 4L, 4L),
          "ok(settings: skip_invisibles=0, use_bytes=0)", "")),
  hcase("joiners only", rt(lines = c("\\ref r", "\\tx - - -", "\\mb - -- -", "\\ge - - -")),
        value = list(list("r", character(0), character(0), character(0), NA_character_), c(1L, NA, NA),
          "failure(settings: skip_invisibles=1, use_bytes=1)\n\terror: tier ge does not match the alignment of the master tier mb!\n",
          "")),
  hcase("invalid UTF-8 content", rt(lines = c("\\ref r", paste0("\\tx a ", bytes(0xff)))), error = "error code -3"),
  hcase("truncated UTF-8 at line end", rt(lines = c("\\ref r", paste0("\\mb a", bytes(0xc3)))), error = "error code -3"),
  hcase("invalid UTF-8 in a free-text tier", rt(lines = c("\\ref r", paste0("\\ft ", bytes(0xfe, 0x41))))),
  hcase("invalid UTF-8 in the record marker line", rt(lines = c(paste0("\\ref ", bytes(0xff)), "\\tx a"))),
  hcase("invalid UTF-8 outside records", rt(lines = c(bytes(0xff), paste0("\\zz ", bytes(0xff)), "\\ref r")),
        value = list(list("r", character(0), character(0), character(0), NA_character_), c(1L, NA, NA),
          " not glossed!\n", "")),
  hcase("unassigned code point", rt(lines = c("\\ref r", "\\tx a\u0378")), error = "unknown character code 378"),
  hcase("combining marks everywhere", rt(lines = c("\\ref r", "\\tx \u0301\u0301 a\u0301", "\\mb \u0301 a",
                                                    "\\ge \u20dd A")),
        value = list(list("r", c("\u0301\u0301", "a\u0301"), c("\u0301", "a"), c("\u20dd", "A"),
          NA_character_), c(1L, 1L, 1L, 1L, 2L, 2L), "ok(settings: skip_invisibles=1, use_bytes=0)", "")),
  hcase("latin1-marked lines", rt(lines = iconv(c("\\ref r", "\\tx \u00e4 b"), "UTF-8", "latin1"))),
  hcase("bytes-marked lines", rt(lines = c(bytes(0x5c, 0x72, 0x65, 0x66), "\\tx a")),
        value = list(list("(empty)", "a", character(0), character(0), NA_character_), c(1L, 1L, NA),
          "ok(settings: skip_invisibles=0, use_bytes=0)", "")),
  hcase("long line of one token", identical(rt(lines = c("\\ref r", paste0("\\tx ", long_string(1e6)))),
                                            list(list("r", long_string(1e6), character(), character(), NA_character_), c(1L, 1L, NA),
                                                 "ok(settings: skip_invisibles=0, use_bytes=0)", "")), value = TRUE, heavy = TRUE),
  hcase("long line of many tokens", identical(rt(lines = c("\\ref r", paste0("\\tx ", strrep("ab ", 1e5)),
                                                            paste0("\\mb ", strrep("ab ", 1e5)),
                                                            paste0("\\ge ", strrep("AB ", 1e5)))),
                                              list(list("r", rep("ab", 1e5), rep("ab", 1e5), rep("AB", 1e5), NA_character_),
                                                   as.vector(rbind(1L, 1:1e5, 1:1e5)), "ok(settings: skip_invisibles=0, use_bytes=0)", "")),
        value = TRUE, heavy = TRUE),
  hcase("long free text", identical(rt(lines = c("\\ref r", rep(paste0("\\ft ", long_string(1e4, "x ")), 100))),
                                    list(list("r", character(), character(), character(),
                                              paste(rep(trimws(long_string(1e4, "x ")), 100), collapse = " ")),
                                         c(1L, NA, NA), " not glossed!\n", "")), value = TRUE, heavy = TRUE),
  hcase("misaligned long record", rt(lines = c("\\ref r", paste0("\\tx ", strrep("ab ", 2e4)),
                                                paste0("\\mb ", strrep("a b ", 2e4)),
                                                paste0("\\ge ", strrep(" A  B", 2e4)))),
        value = list(list("r", character(), character(), character(), NA_character_), c(1L, NA, NA),
                     "failure(settings: skip_invisibles=1, use_bytes=1)\n\terror: tier ge does not match the alignment of the master tier mb!\n",
                     ""), heavy = TRUE),
  hcase("many records", identical(rt(lines = rep(c("\\ref r", "\\tx a b", "\\mb a -b", "\\ge A -B"), 2e4)),
                                  list(list(rep("r", 2e4), rep(c("a", "b"), 2e4), rep(c("a", "-b"), 2e4), rep(c("A", "-B"), 2e4),
                                            rep(NA_character_, 2e4)),
                                       as.vector(rbind(rep(1:2e4, each = 2L), 1:4e4, 1:4e4)),
                                       rep("ok(settings: skip_invisibles=0, use_bytes=0)", 2e4), rep("", 2e4))),
        value = TRUE, heavy = TRUE),
  hcase("many empty records, strict", identical(rt(lines = rep("\\ref", 1e5), strict = TRUE),
                                                list(list(rep("(empty)", 1e5), character(), character(), character(), rep(NA_character_, 1e5)),
                                                     as.vector(rbind(1:1e5, NA, NA)), rep(" not glossed!\n", 1e5), rep("", 1e5))),
        value = TRUE, heavy = TRUE),
  # past the first growth step of the result columns (1024), small enough
  # for gctorture
  hcase("records past the first growth step", rt(lines = rep(c("\\ref r", "\\tx a b", "\\mb a -b", "\\ge A -B"), 260),
                                                  strict = TRUE),
        value = list(list(rep("r", 260), rep(c("a", "b"), 260), rep(c("a", "-b"), 260), rep(c("A", "-B"), 260), rep(NA_character_, 260)),
                     as.vector(rbind(rep(1:260, each = 2L), 1:520, 1:520)), rep("ok(settings: skip_invisibles=0, use_bytes=0)", 260), rep("", 260))),
  hcase("strict NA, last NA", rt(strict = NA, last = NA),
        value = list(list(c("r1", "r2"), c("the", "dogs", "ran", "one"), c("the", "dog", "-s", "ran"), c("DET",
          "dog", "-PL", "run"), c("The dogs ran.", NA)), c(1L, 1L, 1L, 1L, 2L, 2L, 1L, 2L, 3L, 1L, 3L,
          4L, 2L, 4L, NA), c("ok(settings: skip_invisibles=1, use_bytes=1)",
          "ok(settings: skip_invisibles=1, use_bytes=1)"), c("", ""))),
  hcase("strict 1.5, last 2^40", rt(strict = 1.5, last = 2^40),
        value = list(list(c("r1", "r2"), c("the", "dogs", "ran", "one"), c("the", "dog", "-s", "ran"), c("DET",
          "dog", "-PL", "run"), c("The dogs ran.", NA)), c(1L, 1L, 1L, 1L, 2L, 2L, 1L, 2L, 3L, 1L, 3L,
          4L, 2L, 4L, NA), c("ok(settings: skip_invisibles=1, use_bytes=1)",
          "ok(settings: skip_invisibles=1, use_bytes=1)"), c("", ""))),
  hcase("strict and last integer", rt(strict = 1L, last = -7L),
        value = list(list(c("r1", "r2"), c("the", "dogs", "ran", "one"), c("the", "dog", "-s", "ran"), c("DET",
          "dog", "-PL", "run"), c("The dogs ran.", NA)), c(1L, 1L, 1L, 1L, 2L, 2L, 1L, 2L, 3L, 1L, 3L,
          4L, 2L, 4L, NA), c("ok(settings: skip_invisibles=1, use_bytes=1)",
          "ok(settings: skip_invisibles=1, use_bytes=1)"), c("", "")))
)

test_that("read_toolbox survives bad input", {
  check_hardening_table(cases_read_toolbox)
})
