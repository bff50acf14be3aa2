# Span alignment: records that no settings pair aligns exactly, aligned by
# the columns their master tokens span; the splice of their entries into the
# columns and the table; exact mode's results left alone; the bad-input
# table of _read_toolbox_spans.

# Per record, its rows as a character matrix: one column per tier in
# `tiers`, the entry at that row's position in the tier's level (NA for a gap).
record_views <- function(res, fmt, tiers) {
  L <- fmt[[4]]
  rows <- tb_rows(res, L)
  lapply(seq_along(res[[3]]), function(r) {
    at <- rows[rows[, 1] == r, -1, drop = FALSE]
    do.call(cbind, lapply(tiers, function(t) res[[1]][[t]][at[, fmt[[2]][t] - 1L]]))
  })
}

test_that("spans recover misaligned records: a table of single records", {
  ps_format <- function(ps_type) {
    tb_format(c("ref", "tx", "mb", "ge", "ps"), c(0, 2, 3, 3, 3), c(0, 0, 0, 2, ps_type), 3,
              list(character(), character(), "-", "-", "-"))
  }
  cases <- list(
    # a gloss holding blanks: its words stay together under their morpheme
    list("gloss with a blank", rec("r", tx = "kepa       uusi", mb = "kepa       uusi", ge = "big brother sleep"),
         ge = c("big brother", "sleep"), rows = rbind(c(1, 1, 1), c(1, 2, 2))),
    # a token one column early: as many glosses as morphemes pair in order
    list("one column early", rec("r", tx = "aa bb", mb = "aa bb", ge = "A B"),
         ge = c("A", "B"), rows = rbind(c(1, 1, 1), c(1, 2, 2))),
    list("a gloss one column early, the smallest real case", rec("r", tx = "kelomi  sapa", mb = "kelo  -mi sapa", ge = "see  -PST fish"),
         ge = c("see", "-PST", "fish"), rows = rbind(c(1, 1, 1), c(1, 1, 2), c(1, 2, 3))),
    # joiners place a gloss where counts differ: "-PL" goes to the suffix
    list("a suffix gloss by its joiner", rec("r", tx = "dogs    cat", mb = "dog -s  cat", ge = "do -PL  cat feline"),
         ge = c("do", "-PL", "cat feline"), rows = rbind(c(1, 1, 1), c(1, 1, 2), c(1, 2, 3))),
    list("one column late", rec("r", tx = "aa bb", mb = "aa bb", ge = "A   B"),
         ge = c("A", "B"), rows = rbind(c(1, 1, 1), c(1, 2, 2))),
    # a word without morphemes gets a row with a gap
    list("word without morphemes", rec("r", tx = "aa bb cc", mb = "aa    cc", ge = "AA  x CC"),
         ge = c("AA x", "CC"), rows = rbind(c(1, 1, 1), c(1, 2, NA), c(1, 3, 2))),
    # a morpheme in a word's span but not at its start
    list("morpheme inside a word", rec("r", tx = "abcd  e", mb = "ab cd e", ge = "A  x  C D"),
         ge = c("A", "x", "C D"), rows = rbind(c(1, 1, 1), c(1, 1, 2), c(1, 2, 3))),
    # wrapped: each group's tokens stay within their own group of lines
    list("wrapped record", c(rec("r", tx = "aa bb", mb = "aa bb", ge = "A  B C"),
                             "\\tx cc dd", "\\mb cc dd", "\\ge CC DD x"),
         ge = c("A", "B C", "CC", "DD x"), rows = rbind(c(1, 1, 1), c(1, 2, 2), c(1, 3, 3), c(1, 4, 4))),
    # a group whose gloss line is missing, then a gloss line one column early:
    # the gloss lines pair with the morpheme line of their own group
    list("wrapped, a group without glosses", c(rec("r", tx = "aa bb", mb = "aa bb"),
                                               "\\tx cc dd", "\\mb cc dd", "\\ge CC  D"),
         ge = c(NA, NA, "CC", "D"), rows = rbind(c(1, 1, 1), c(1, 2, 2), c(1, 3, 3), c(1, 4, 4))),
    # dependents paired in order keep that pairing while it passes ...
    list("in-order tier that passes", rec("r", tx = "aa bb", mb = "aa bb", ge = "A B", ps = "n v"),
         fmt = ps_format(0L), ge = c("A", "B"), ps = c("n", "v"), rows = rbind(c(1, 1, 1), c(1, 2, 2))),
    # ... and are placed by spans when it fails: more tokens than the master
    list("in-order tier with surplus tokens", rec("r", tx = "aa bb", mb = "aa bb", ps = "n v x"),
         fmt = ps_format(0L), ps = c("n v", "x"), rows = rbind(c(1, 1, 1), c(1, 2, 2))),
    # ... or a count-matched tier with too few
    list("count-matched tier short of tokens", rec("r", tx = "aa bb", mb = "aa bb", ps = "n"),
         fmt = ps_format(3L), ps = c("n", NA), rows = rbind(c(1, 1, 1), c(1, 2, 2))),
    # force-aligned morphemes: dependents by their columns as written, words
    # and morphemes by order
    list("force-aligned level", rec("r", tx = "dogs bark", mb = "dog -s bark", ge = "dog -PL barks loud"),
         fmt = std_format(mb_type = 5L), ge = c("dog", "-PL", "barks loud"),
         rows = rbind(c(1, 1, 1), c(1, 1, 2), c(1, 2, 3)))
  )
  for (cs in cases) {
    fmt <- if (is.null(cs$fmt)) std_format() else cs$fmt
    exact <- tb(cs[[2]], fmt)
    expect_true(startsWith(exact[[3]], "failure("), label = cs[[1]])
    res <- tb_spans(cs[[2]], fmt)
    expect_identical(res[[3]], spans_text(0, 0), label = cs[[1]])
    for (t in intersect(c("ge", "ps"), names(cs))) {
      expect_identical(res[[1]][[match(t, fmt[[1]])]], cs[[t]], label = paste(cs[[1]], t))
    }
    expect_identical(res[[1]][[3]], strsplit(gsub("\\\\mb +", "", paste(grep("^\\\\mb", cs[[2]], value = TRUE), collapse = " ")), " +")[[1]],
                     label = paste(cs[[1]], "mb"))
    storage.mode(cs$rows) <- "integer"
    expect_identical(tb_rows(res), cs$rows, label = cs[[1]])
    expect_identical(res[[1]][[1]], exact[[1]][[1]], label = cs[[1]])
    expect_identical(res[[4]], "")
  }
})

test_that("records spans cannot align stay failures with the exact message", {
  cases <- list(
    # a master tier missing: glosses without morphemes
    list(rec("r", tx = "a b", ge = "A B"), std_format(), FALSE),
    # morphemes without words
    list(rec("r", mb = "a b", ge = "A   B"), std_format(), FALSE),
    # strict mode: a word without morphemes leaves a gap in one level only
    list(rec("r", tx = "aa bb cc", mb = "aa    cc", ge = "AA  x CC"), std_format(), TRUE)
  )
  for (cs in cases) {
    exact <- tb(cs[[1]], cs[[2]], strict = cs[[3]])
    expect_true(startsWith(exact[[3]], "failure("))
    expect_identical(tb_spans(cs[[1]], cs[[2]], strict = cs[[3]]), exact, label = cs[[1]][2])
  }
})

test_that("recovered records are measured with the pair most records settled with", {
  # under bytes the gloss tokens all start within the first word's span
  # (ää is 4 bytes wide), which leaves the second word without a gloss one of
  # them could be: not recovered; under code points the last one starts in
  # the second
  failing <- rec("f", tx = "\u00e4\u00e4 bb", mb = "\u00e4\u00e4 bb", ge = "X Y Z")
  by_bytes <- rec("b", tx = "\u00e4\u00e4 bb", mb = "\u00e4\u00e4 bb", ge = "X    Y")
  ascii <- rec("a", tx = "a b", mb = "a b")
  refused <- tb(failing)[[3]]
  cases <- list(
    list(c(by_bytes, failing, by_bytes), FALSE, refused, NA_character_),
    # the pair is the import's majority, also where it is decided after the record
    list(c(failing, by_bytes), FALSE, refused, NA_character_),
    # a tie goes to the earlier pair; so does an import where nothing settled
    list(c(ascii, failing, by_bytes), FALSE, spans_text(0, 0), c("X Y", "Z")),
    list(failing, FALSE, spans_text(0, 0), c("X Y", "Z")),
    # with the last pair only, that pair
    list(failing, TRUE, refused, NA_character_)
  )
  for (cs in cases) {
    res <- tb_spans(cs[[1]], last = cs[[2]])
    f <- which(res[[1]][[1]] == "f")
    expect_identical(res[[3]][f], cs[[3]])
    rows <- tb_rows(res)
    expect_identical(res[[1]][[4]][rows[rows[, 1] == f, 3]], cs[[4]])
  }
  # an ASCII record measures alike under every pair: its log names the final one
  res <- tb_spans(c(rec("a", tx = "aa bb", mb = "aa bb", ge = "A B"), by_bytes, by_bytes))
  expect_identical(res[[3]], c(spans_text(0, 1), ok_text(0, 1), ok_text(0, 1)))
})

test_that("a record aligned again with the import's final pair may change its outcome", {
  by_bytes <- rec("b", tx = "\u00e4\u00e4 bb", mb = "\u00e4\u00e4 bb", ge = "X    Y")
  # in strict mode, a gap under code points only: recovered first, then a
  # failure once bytes turn out to be the import's pair
  lines <- c(rec("f", tx = "\u00e4\u00e4 b", mb = "aa b", ge = "A B"), by_bytes, by_bytes)
  expect_identical(tb_spans(lines, strict = TRUE), tb(lines, strict = TRUE))
  # a gap under code points only: a failure first, then recovered
  lines <- c(rec("g", tx = "aa  b", mb = "\u00e4\u00e4 b", ge = "A"), by_bytes, by_bytes, by_bytes)
  res <- tb_spans(lines, strict = TRUE)
  expect_identical(res[[3]], c(spans_text(0, 1), ok_text(0, 1), ok_text(0, 1), ok_text(0, 1)))
  expect_identical(res[[1]][[2]], c("aa", "b", rep(c("\u00e4\u00e4", "bb"), 3)))
  expect_identical(res[[1]][[4]], c("A", NA, rep(c("X", "Y"), 3)))
  expect_identical(tb_rows(res), cbind(rep(1:4, each = 2), 1:8, 1:8))
})

test_that("recovered entries and rows are spliced in at their records", {
  lines <- c(rec("ok1", tx = "a b", mb = "a -b b", ge = "A -B B"),
             rec("sp1", tx = "kepa       uusi", mb = "kepa       uusi", ge = "big brother sleep"),
             rec("ok2", tx = "c", mb = "c", ge = "C"),
             rec("bad", tx = "d", ge = "D"),
             rec("sp2", tx = "e f g", mb = "e   g", ge = "E x G"),
             rec("ng", ft = "not glossed"),
             rec("ok3", tx = "h", mb = "h", ge = "H"))
  res <- tb_spans(lines)
  exact <- tb(lines)
  expect_identical(res[[3]][c(2, 5)], rep(spans_text(0, 0), 2))
  expect_identical(res[[3]][-c(2, 5)], exact[[3]][-c(2, 5)])
  expect_identical(res[[1]][[2]], c("a", "b", "kepa", "uusi", "c", "e", "f", "g", "h"))
  expect_identical(res[[1]][[3]], c("a", "-b", "b", "kepa", "uusi", "c", "e", "g", "h"))
  expect_identical(res[[1]][[4]], c("A", "-B", "B", "big brother", "sleep", "C", "E x", "G", "H"))
  # every record comes out as it does alone
  views <- record_views(res, std_format(), 2:4)
  for (r in seq_along(lines[startsWith(lines, "\\ref")])) {
    starts <- which(startsWith(lines, "\\ref"))
    one <- lines[starts[r]:(c(starts[-1] - 1L, length(lines))[r])]
    expect_identical(views[[r]], record_views(tb_spans(one), std_format(), 2:4)[[1]], label = one[1])
  }
  expect_identical(tb_rows(res)[, 1], c(1L, 1L, 1L, 2L, 2L, 3L, 4L, 5L, 5L, 5L, 6L, 7L))
})

# Records of words made of morphemes, some words without morphemes, some
# wrapped onto a second group of lines, some tiers jittered by a blank, some
# glosses holding blanks; each laid out under one of `pairs` (skip_invisibles,
# use_bytes).  The free translation is the longest line, so that the offset
# stride of wrapped groups (which leaves the word tier out) keeps the groups
# apart.
generate_glossed <- function(n, seed, pieces = c("ka", "ti", "mo", "-s", "-ne", "lu=", "ra", "=ko"),
                             pairs = list(c(FALSE, FALSE))) {
  set.seed(seed)
  glosses <- c("NOM", "PL", "go", "3SG", "big man", "x")
  out <- character()
  for (i in seq_len(n)) {
    pr <- pairs[[sample(length(pairs), 1)]]
    m <- function(x) .Call(getNativeSymbolInfo("char_len", "corvane"), x, pr[1], pr[2])
    pad <- function(x, w) paste0(x, strrep(" ", pmax(w - m(x), 0)))
    group <- function() {
      morphs <- replicate(sample(2:4, 1), if (runif(1) < 0.1) character() else sample(pieces, sample(1:3, 1), TRUE),
                          simplify = FALSE)
      words <- vapply(morphs, function(x) if (length(x)) paste(x, collapse = "") else "w", "")
      # the gloss of an affix carries its joiner, as glossing conventions have it
      gl <- lapply(morphs, function(x) {
        if (!length(x)) return(character())
        g <- sample(glosses, length(x), TRUE, prob = c(3, 3, 3, 3, 1, 1))
        g <- ifelse(grepl("^[-=]", x), paste0(substr(x, 1, 1), g), g)
        ifelse(grepl("[-=]$", x), paste0(g, substring(x, nchar(x))), g)
      })
      cols <- lapply(seq_along(morphs), function(k) pmax(m(morphs[[k]]), m(gl[[k]])) + sample(1:2, 1))
      wide <- vapply(seq_along(morphs), function(k) max(m(words[k]) + 1, sum(cols[[k]])), 0)
      lay <- function(tokens) paste0(vapply(seq_along(morphs), function(k)
        pad(paste0(pad(tokens[[k]], cols[[k]]), collapse = ""), wide[k]), ""), collapse = "")
      tiers <- c(tx = paste0(pad(words, wide), collapse = ""), mb = lay(morphs), ge = lay(gl))
      tiers <- sub(" +$", "", tiers)
      if (runif(1) < 0.2) {
        t <- sample(names(tiers), 1)
        tiers[[t]] <- sub(" ", "  ", tiers[[t]], fixed = TRUE)
      }
      tiers
    }
    groups <- list(group())
    if (runif(1) < 0.3) groups <- c(groups, list(group()))
    # a missing gloss line only in the last group
    if (runif(1) < 0.2) groups[[length(groups)]] <- groups[[length(groups)]][c("tx", "mb")]
    body <- unlist(lapply(groups, function(g) paste0("\\", names(g), " ", g)))
    out <- c(out, paste0("\\ref r", i), body, paste("\\ft", strrep("free ", 16)))
  }
  enc2utf8(out)
}

test_that("on every record exact mode accepts, spans give exact mode's result", {
  lines <- generate_glossed(300, 15)
  ref_lines <- startsWith(lines, "\\ref")
  # A count-matched tier of one token under two words or more fails every
  # record in exact mode; spans then align all of them, and must reproduce
  # exact mode's entries and rows wherever exact mode succeeds without it.
  fmt <- function(mb_type) {
    tb_format(c("ref", "tx", "mb", "ge", "xx", "ft"), c(0, 2, 3, 3, 2, 1), c(0, 0, mb_type, 2, 3, 1), 3,
              list(character(), character(), c("-", "="), c("-", "="), character(), character()))
  }
  with_xx <- unlist(lapply(split(lines, cumsum(ref_lines)), function(r) c(r, "\\xx q")), use.names = FALSE)
  for (mb_type in c(0L, 5L)) for (strict in c(FALSE, TRUE)) {
    label <- sprintf("mb type %d, strict %s", mb_type, strict)
    exact <- tb(lines, fmt(mb_type), strict = strict)
    ok <- startsWith(exact[[3]], "ok(")
    expect_gt(sum(ok), 30)
    forced <- tb_spans(with_xx, fmt(mb_type), strict = strict)
    expect_false(any(startsWith(forced[[3]], "ok(settings")), label = label)
    a <- record_views(exact, fmt(mb_type), 2:4)[ok]
    b <- record_views(forced, fmt(mb_type), 2:4)[ok]
    expect_identical(b, a, label = label)
    expect_identical(forced[[3]][ok], rep(spans_text(0, 0), sum(ok)), label = label)

    # in spans mode proper, records exact mode accepts are untouched
    spans <- tb_spans(lines, fmt(mb_type), strict = strict)
    expect_identical(spans[[3]][ok], exact[[3]][ok], label = label)
    expect_identical(record_views(spans, fmt(mb_type), 2:6)[ok], record_views(exact, fmt(mb_type), 2:6)[ok], label = label)
    expect_identical(spans[[1]][[1]], exact[[1]][[1]])
    expect_identical(spans[[1]][[6]], exact[[1]][[6]])
    expect_true(all(startsWith(spans[[3]][!ok], "ok(spans") | spans[[3]][!ok] == exact[[3]][!ok]), label = label)
    # quality first: a record whose glosses could lie under two morphemes
    # (a gloss of two words beside a morpheme without one) stays a failure
    if (!strict) expect_gt(mean(startsWith(spans[[3]], "ok(")), 0.85)
  }
  # a corpus that exact mode aligns throughout comes out identical
  all_ok <- lines[unlist(lapply(split(startsWith(tb(lines, fmt(0L))[[3]], "ok("), seq_len(sum(ref_lines))), identity))[cumsum(ref_lines)]]
  expect_identical(tb_spans(all_ok, fmt(0L)), tb(all_ok, fmt(0L)))
})

test_that("the span of a token: the last parent of its line group starting at or before it", {
  parents <- function(poff, pgrp, coff, cgrp) {
    native("spans_parents", as.integer(poff), as.integer(pgrp), as.integer(coff), as.integer(cgrp))
  }
  cases <- list(
    # one group: starts at or after a parent's start belong to it
    list(c(0, 5, 10), c(0, 0, 0), c(0, 3, 5, 12), c(0, 0, 0, 0), c(0, 0, 1, 2)),
    # before the first parent: the first
    list(c(2, 5), c(0, 0), c(0, 4), c(0, 0), c(0, 0)),
    # groups bound the spans: the last parent of group 0 does not reach group 1
    list(c(0, 5, 0, 5), c(0, 0, 1, 1), c(7, 0, 3, 7), c(0, 1, 1, 1), c(1, 2, 2, 3)),
    # before the first parent of its own group: that parent
    list(c(0, 3), c(0, 1), c(1, 4), c(1, 1), c(1, 1)),
    # a group without parents: the last parent of an earlier group ...
    list(c(0, 5, 0), c(0, 0, 2), c(0, 3, 1), c(1, 1, 2), c(1, 1, 2)),
    # ... or, before every parent's group, the first parent
    list(c(0, 4), c(1, 1), c(9, 5), c(0, 1), c(0, 1))
  )
  for (cs in cases) expect_identical(do.call(parents, cs[1:4]), as.integer(cs[[5]]), label = deparse(cs[1:4]))
})

test_that("rows: one per token without finer tokens, its coarser tokens beside it", {
  rows <- function(n, counts, parents) {
    matrix(native("spans_rows", as.integer(n), as.integer(counts), lapply(parents, as.integer)), ncol = n, byrow = TRUE)
  }
  expect_identical(rows(2, c(3, 3), list(c(0, 0, 2))), rbind(c(0L, 0L), c(0L, 1L), c(1L, -1L), c(2L, 2L)))
  expect_identical(rows(3, c(2, 2, 2), list(c(0, 0), c(1, 1))),
                   rbind(c(0L, 0L, -1L), c(0L, 1L, 0L), c(0L, 1L, 1L), c(1L, -1L, -1L)))
  # levels without tokens below the last one with tokens
  expect_identical(rows(3, 2, list()), rbind(c(0L, -1L, -1L), c(1L, -1L, -1L)))
})

test_that("the pair is the import's majority however late it is decided", {
  # Records laid out under the four pairs, with letters of two bytes,
  # combining marks and ASCII.  Put after a prefix of records that settle
  # with the import's majority pair, every record is aligned with the final
  # pair from the start; without it, records that come before the majority
  # is clear are aligned again at the end, or only logged anew.  Both must
  # give each record the same result.
  pieces <- c("-k\u00e4", "\u00e4", "t\u0268=", "e\u0301", "-\u00f6r", "sa\u0303", "ka", "-s")
  pairs <- c(list(c(FALSE, FALSE), c(TRUE, FALSE)), rep(list(c(FALSE, TRUE)), 3), list(c(TRUE, TRUE)))
  # words and morphemes alike, a gloss that lines up under that pair only
  decisive <- list(c("aa b", "A  B"), c("e\u0301 b", "X Y"), c("\u00e4\u00e4 bb", "X    Y"), c("\u00e4\u00e4\u0301 b", "X    Y"))
  no_lines <- function(x) gsub("\\([0-9]+:", "(", x)  # the dumps name the lines of the file
  spans_seen <- character()
  for (seed in c(1, 20, 36)) for (mb_type in c(0L, 5L)) for (strict in c(FALSE, TRUE)) {
    label <- sprintf("seed %d, mb type %d, strict %s", seed, mb_type, strict)
    lines <- generate_glossed(120, seed, pieces = pieces, pairs = pairs)
    fmt <- std_format(mb_type = mb_type, joiners = c("-", "="))
    alone <- tb_spans(lines, fmt, strict = strict)
    log <- alone[[3]]
    settled <- factor(log[startsWith(log, "ok(settings")], levels = ok_text(c(0, 1, 0, 1), c(0, 0, 1, 1)))
    p <- which.max(table(settled))
    d <- decisive[[p]]
    prefix <- unlist(lapply(1:200, function(i) rec(paste0("d", i), tx = d[1], mb = d[1], ge = d[2])))
    prefixed <- tb_spans(c(prefix, lines), fmt, strict = strict)
    expect_identical(prefixed[[3]][1:200], rep(levels(settled)[p], 200), label = label)
    expect_identical(no_lines(prefixed[[3]][-(1:200)]), no_lines(log), label = label)
    expect_identical(record_views(prefixed, fmt, 2:4)[-(1:200)], record_views(alone, fmt, 2:4), label = label)
    expect_identical(lapply(prefixed[[1]][c(1, 5)], `[`, -(1:200)), alone[[1]][c(1, 5)], label = label)
    spans_seen <- union(spans_seen, log[startsWith(log, "ok(spans")])
  }
  expect_gte(length(spans_seen), 2)
})

test_that("read_toolbox(align = \"spans\") marks what it recovered in the log, the summary and print()", {
  path <- system.file("extdata", "demo-text.txt", package = "corvane")
  fmt <- toolbox_format(types = c(mb = "force"))
  exact <- read_toolbox(path, fmt)
  x <- read_toolbox(path, fmt, align = "spans")
  log <- parse_log(x)
  # the record whose suffix lacks its joiner: more morphemes than words
  expect_identical(log$status, c(rep("ok", 5), "not glossed"))
  expect_identical(log$alignment, c(rep("exact", 4), "spans", NA))
  expect_identical(log[-5, -3], parse_log(exact)[-5, -3])
  expect_true(is.na(log$message[5]) && is.na(log$problem[5]))
  expect_identical(x[c(1:4, 6)], exact[c(1:4, 6)])
  expect_identical(x[[5]]$tiers$ge, c("woman", "fish", "see", "PST"))
  expect_identical(x[[5]]$tok.table$tx, c(1L, 2L, 3L, 3L))
  s <- summary(x)
  expect_identical(unclass(s)[c("ok", "spans", "failed")], list(ok = 4L, spans = 1L, failed = 0L))
  expect_identical(unname(s$spans_by_settings), c(1L, 0L, 0L, 0L))
  out <- capture.output(print(x, records = 5))
  expect_match(out[2], "ok: 4 \\(.*\\), recovered by spans: 1 \\(code points: 1\\), not glossed: 1, failed: 0")
  expect_true("    recovered by spans (record at line 41 of demo-text.txt)" %in% out)
  expect_false(any(grepl("spans", capture.output(print(exact, n = 6)))))
  expect_identical(read_toolbox(path, fmt, align = "exact"), exact)
  expect_error(read_toolbox(path, fmt, align = "loose"), "'align' must be one of 'exact', 'spans'",
               class = "corvane_error_argument")
})

test_that("on the real files spans recover nearly every record and leave the others alone", {
  path <- real_corpus("rotokas.txt")
  fmt <- toolbox_format(c("ref", "t", "m", "g", "p", "f", "fe", "id", "au"))
  exact <- suppressWarnings(read_toolbox(path, fmt))
  spans <- suppressWarnings(read_toolbox(path, fmt, align = "spans"))
  le <- parse_log(exact)
  ls <- parse_log(spans)
  expect_gte(mean(ls$status == "ok"), 0.95)
  ok <- which(le$status == "ok")
  expect_identical(ls$alignment[ok], rep("exact", length(ok)))
  same <- spans[ok]
  attr(same, "records")$spans_refused <- NA_character_  # the records spans left alone are elsewhere
  expect_identical(same, exact[ok])
  expect_true(all(!is.na(attr(spans, "records")$spans_refused[ls$status == "failure"])))
  # "brother of male" stays one gloss under its morpheme
  expect_true("brother of male" %in% spans$tiers$g)
})

test_that("records spans leave alone say why, in the parse log and the summary", {
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge"))
  lines <- c("\\ref a", "\\tx kelomi", "\\mb kelo -mi", "\\ge see _pst",
             "\\ref b", "\\tx aa bb cc", "\\mb aa bb cc", "\\ge A    C",
             "\\ref c", "\\tx kelomi  sapa", "\\mb kelo  -mi sapa", "\\ge see  -PST fish")
  x <- read_toolbox(lines, fmt, align = "spans")
  log <- parse_log(x)
  expect_identical(log$status, c("failure", "failure", "ok"))
  expect_match(log$problem[1], "; spans left it alone: line 4: \\\\ge 'see' would share its \\\\mb token with another while '-mi' beside it has none$")
  expect_match(log$problem[2], "; spans left it alone: line 7: \\\\mb 'bb' has no \\\\ge token, though tokens before and after it have$")
  expect_identical(attr(x, "records")$spans_refused[3], NA_character_)
  s <- summary(x)
  expect_identical(s$spans_refused, 2L)
  expect_true(any(grepl("left alone by spans: 2 (most often: a token that", format(s), fixed = TRUE)))
  # in exact mode nothing is said of spans
  expect_false(any(grepl("spans", parse_log(read_toolbox(lines, fmt))$problem)))
  # selecting and combining keep the reasons with their records
  expect_identical(attr(x[2:1], "records")$spans_refused, attr(x, "records")$spans_refused[2:1])
  expect_identical(attr(c(x, x), "records")$spans_refused, rep(attr(x, "records")$spans_refused, 2))
})

# The statuses of `spans` records aligned by spans, then `settings` aligned
# by settings, all measured as `measure` says.
ok_statuses <- function(spans, settings, measure = "skip_invisibles=0, use_bytes=0") {
  structure(sprintf("ok(%s: %s)", rep(c("spans", "settings"), c(spans, settings)), measure),
            spans.refused = rep(NA_character_, spans + settings))
}

# What _read_toolbox_spans gives on the table's three records (spans_lines):
# the first `spans` of them aligned by spans, the others by settings, all
# measured as `measure` says; `ge` and `ft` the values of the last two tiers.
spans_value <- function(spans = 1L, measure = "skip_invisibles=0, use_bytes=0",
                        ge = c("DET", "dog of", "-PL", "run", "A", "B"), ft = rep(NA_character_, 3)) {
  list(list(c("r1", "r2", "r3"), c("the", "dogs", "ran", "one", "a", "b"), c("the", "dog", "-s", "ran", "a", "b"), ge, ft),
       c(1L, 1L, 1L, 1L, 2L, 2L, 1L, 2L, 3L, 1L, 3L, 4L, 2L, 4L, NA, 3L, 5L, 5L, 3L, 6L, 6L),
       ok_statuses(spans, 3L - spans, measure), rep("", 3))
}

# The tiers of the import of late_majority(3, 5) (see the table's setup)
# where the records measured by code points are aligned again.
late_3_5_tiers <- list(c("c1", "c2", "c3", "b1", "b2", "b3", "b4", "b5"),
                       c(rep(c("\u00e4\u00e4", "b"), 3), rep(c("\u00e4\u00e4", "bb"), 5)),
                       c(rep(c("aa", "b"), 3), rep(c("\u00e4\u00e4", "bb"), 5)),
                       c(rep(c("A", "B"), 3), rep(c("X", "Y"), 5)), rep(NA_character_, 8))

# The import with the span fallback: the same arguments, and records that
# exact alignment rejects, some aligned again at the end with another pair.
cases_read_toolbox_spans <- hardening_table("_read_toolbox_spans",
  .setup = bquote({
    .(toolbox_setup)
    spans_lines <- c("\\ref r1", "\\tx the  dogs     ran", "\\mb the  dog -s   ran", "\\ge DET  dog of -PL  run",
                     "\\ref r2", "\\tx one", "\\ref r3", "\\tx a b", "\\mb a b", "\\ge A B")
    rs <- function(lines = spans_lines, format = tb_format, strict = FALSE, last = FALSE)
      ep("_read_toolbox_spans", lines, format, NULL, strict, last)
    # measured by code points before the bytes-measured majority is clear
    by_cp <- function(i) c(paste0("\\ref c", i), "\\tx \u00e4\u00e4 b", "\\mb aa b", "\\ge A B")
    by_bytes <- function(i) c(paste0("\\ref b", i), "\\tx \u00e4\u00e4 bb", "\\mb \u00e4\u00e4 bb", "\\ge X    Y")
    late_majority <- function(n_cp, n_bytes) c(unlist(lapply(seq_len(n_cp), by_cp)), unlist(lapply(seq_len(n_bytes), by_bytes)))
    # the import of late_majority(n_cp, n_bytes): the records measured by code
    # points aligned again by spans under the byte pair of the majority (each
    # \tx token over both morphemes of its \mb line, \tx 'b' over none), or
    # with `strict` left as failures
    late_majority_import <- function(n_cp, n_bytes, strict = FALSE) {
      k <- seq_len(n_cp); i <- seq_len(n_bytes); j <- as.integer(n_cp) + i; n <- n_cp + n_bytes
      ok_bytes <- rep("ok(settings: skip_invisibles=0, use_bytes=1)", n_bytes)
      ids <- c(paste0("c", k), paste0("b", i))
      if (strict) {
        fail <- "failure(settings: skip_invisibles=1, use_bytes=1)\n\terror: tier ge does not match the alignment of the master tier mb!\n"
        return(list(list(ids, rep(c("\u00e4\u00e4", "bb"), n_bytes), rep(c("\u00e4\u00e4", "bb"), n_bytes), rep(c("X", "Y"), n_bytes),
                         rep(NA_character_, n)),
                    c(as.vector(rbind(k, NA, NA)), as.vector(rbind(j, 2L * i - 1L, 2L * i - 1L, j, 2L * i, 2L * i))),
                    structure(c(rep(fail, n_cp), ok_bytes), spans.refused = rep(NA_character_, n)), rep("", n)))
      }
      list(list(ids, c(rep(c("\u00e4\u00e4", "b"), n_cp), rep(c("\u00e4\u00e4", "bb"), n_bytes)),
                c(rep(c("aa", "b"), n_cp), rep(c("\u00e4\u00e4", "bb"), n_bytes)), c(rep(c("A", "B"), n_cp), rep(c("X", "Y"), n_bytes)),
                rep(NA_character_, n)),
           c(as.vector(rbind(k, 2L * k - 1L, 2L * k - 1L, k, 2L * k - 1L, 2L * k, k, 2L * k, NA)),
             as.vector(rbind(j, 2L * j - 1L, 2L * j - 1L, j, 2L * j, 2L * j))),
           structure(c(rep("ok(spans: skip_invisibles=0, use_bytes=1)", n_cp), ok_bytes), spans.refused = rep(NA_character_, n)),
           rep("", n))
    }
  }),
  hcase("valid import", rs(), value = spans_value()),
  hcase("strict, last setting only", rs(strict = TRUE, last = TRUE),
        value = spans_value(measure = "skip_invisibles=1, use_bytes=1")),
  sweep_args("_read_toolbox_spans", alist(spans_lines, tb_format, NULL, FALSE, FALSE), accept = 3L),
  hcase("descriptor of four", rs(format = tb_format[1:4]), error = "read_toolbox"),
  hcase("level count 0", rs(format = fmt(`4` = 0L)), error = "read_toolbox"),
  hcase("level count 1", rs(format = fmt(`4` = 1L)),
        value = list(list(c("r1", "r2", "r3"), character(0), character(0), character(0), c(NA_character_,
          NA_character_, NA_character_)), 1:3, structure(c(" not glossed!\n", " not glossed!\n",
          " not glossed!\n"), spans.refused = c(NA_character_, NA_character_, NA_character_)), c("",
          "", ""))),
  hcase("level count 2, level 3 tiers unused", rs(format = fmt(`4` = 2L)),
        value = list(list(c("r1", "r2", "r3"), c("the", "dogs", "ran", "one", "a", "b"), character(0),
          character(0), c(NA_character_, NA_character_, NA_character_)), c(1L, 1L, 1L, 2L, 1L, 3L, 2L,
          4L, 3L, 5L, 3L, 6L), structure(c("ok(settings: skip_invisibles=0, use_bytes=0)",
          "ok(settings: skip_invisibles=0, use_bytes=0)",
          "ok(settings: skip_invisibles=0, use_bytes=0)"), spans.refused = c(NA_character_,
          NA_character_, NA_character_)), c("", "", ""))),
  hcase("types NA, negative, huge", rs(format = fmt(`3` = c(NA, -1L, .Machine$integer.max, 5L, 3L)))),
  hcase("every tier force-aligned", rs(format = fmt(`3` = rep(5L, 5))), value = spans_value()),
  hcase("every tier count-matched", rs(format = fmt(`3` = rep(3L, 5))), value = spans_value()),
  hcase("every tier in order", rs(format = fmt(`3` = rep(0L, 5))), value = spans_value()),
  hcase("levels above L and negative", rs(format = fmt(`2` = c(0L, 2L, 3L, -5L, .Machine$integer.max))),
        value = spans_value(spans = 0L, ge = c("DET", NA, "A"), ft = character(0))),
  hcase("50 levels, misaligned", rs(format = many_levels(50), lines = c("\\ref x", paste0("\\t", 1:50, " a", strrep(" ", 1:50), "b"))),
        value = many_levels_import(50, structure("ok(spans: skip_invisibles=0, use_bytes=0)", spans.refused = NA_character_))),
  hcase("50 levels, every other one empty", rs(format = many_levels(50), lines = c("\\ref x", paste0("\\t", seq(1, 50, 2), " a  b"))),
        value = many_levels_import(50, structure("ok(settings: skip_invisibles=0, use_bytes=0)", spans.refused = NA_character_),
                                   every_other = TRUE)),
  hcase("dependents without master", rs(lines = c("\\ref r", "\\ge X Y Z", "\\ref s", "\\mb a", "\\ge A   B")),
        value = list(list(c("r", "s"), character(0), character(0), character(0), c(NA_character_,
          NA_character_)), c(1L, NA, NA, 2L, NA, NA),
          structure(c("failure(settings: skip_invisibles=1, use_bytes=1)\n\terror: tier ge is not empty, but the master tier mb is empty or missing!\n",
          "failure(settings: skip_invisibles=1, use_bytes=1)\n\terror: tier ge has tokens after the end of the master tier mb!\n"),
          spans.refused = c(NA_character_, NA_character_)), c("", ""))),
  hcase("morphemes without words", rs(lines = c("\\ref r", "\\mb a b", "\\ge A  B")),
        value = list(list("r", character(0), character(0), character(0), NA_character_), c(1L, NA, NA),
          structure("failure(settings: skip_invisibles=1, use_bytes=1)\n\terror: tier ge has tokens after the end of the master tier mb!\n",
          spans.refused = NA_character_), "")),
  hcase("more glosses than morphemes", rs(lines = c("\\ref r", "\\tx a", "\\mb a", "\\ge A B C D E F")),
        value = list(list("r", "a", "a", "A B C D E F", NA_character_), c(1L, 1L, 1L),
          structure("ok(spans: skip_invisibles=0, use_bytes=0)", spans.refused = NA_character_), "")),
  hcase("wrapped groups with lines missing", rs(lines = c("\\ref r", "\\tx a b", "\\ge A B", "\\tx c", "\\mb c d",
                                                           "\\mb e", "\\ge C D E F", "\\ge G")),
        value = list(list("r", character(0), character(0), character(0), NA_character_), c(1L, NA, NA),
          structure("failure(settings: skip_invisibles=1, use_bytes=1)\n\terror: tier ge has tokens after the end of the master tier mb!\n",
          spans.refused = "line 3: \\ge 'A' stands in a group of lines without \\mb tokens"), "")),
  hcase("joiners only", rs(lines = c("\\ref r", "\\tx - - -", "\\mb - -- -", "\\ge -  - -")),
        value = list(list("r", c("-", "-", "-"), c("-", "--", "-"), c("-", "-", "-"), NA_character_), c(1L, 1L,
          1L, 1L, 2L, 2L, 1L, 3L, 3L), structure("ok(spans: skip_invisibles=0, use_bytes=0)",
          spans.refused = NA_character_), "")),
  hcase("combining marks everywhere", rs(lines = c("\\ref r", "\\tx \u0301\u0301 a\u0301", "\\mb \u0301  a",
                                                    "\\ge \u20dd A")),
        value = list(list("r", c("\u0301\u0301", "a\u0301"), c("\u0301", "a"), c("\u20dd", "A"),
          NA_character_), c(1L, 1L, 1L, 1L, 2L, 2L),
          structure("ok(spans: skip_invisibles=0, use_bytes=0)", spans.refused = NA_character_), "")),
  hcase("invalid UTF-8 content", rs(lines = c("\\ref r", paste0("\\tx a ", bytes(0xff)))), error = "error code -3"),
  hcase("no lines", rs(lines = character()),
        value = list(list(character(0), character(0), character(0), character(0), character(0)), integer(0),
          structure(character(0), spans.refused = character(0)), character(0))),
  hcase("blank and unknown lines", rs(lines = c("\\ref r", "   ", "\\zz q", "\\tx a  b", "\\mb a b")),
        value = list(list("r", c("a", "b"), c("a", "b"), c(NA_character_, NA_character_), NA_character_), c(1L,
          1L, 1L, 1L, 1L, 2L, 1L, 2L, NA), structure("ok(spans: skip_invisibles=0, use_bytes=0)",
          spans.refused = NA_character_), "")),
  hcase("aligned again at the end", rs(lines = late_majority(3, 5)),
        value = list(late_3_5_tiers, c(1L, 1L, 1L, 1L, 1L, 2L, 1L,
          2L, NA, 2L, 3L, 3L, 2L, 3L, 4L, 2L, 4L, NA, 3L, 5L, 5L, 3L, 5L, 6L, 3L, 6L, NA, 4L, 7L, 7L,
          4L, 8L, 8L, 5L, 9L, 9L, 5L, 10L, 10L, 6L, 11L, 11L, 6L, 12L, 12L, 7L, 13L, 13L, 7L, 14L, 14L,
          8L, 15L, 15L, 8L, 16L, 16L), ok_statuses(3, 5, "skip_invisibles=0, use_bytes=1"), c("", "", "", "", "", "", "", ""))),
  hcase("logged anew with the final pair", rs(lines = c("\\ref a", "\\tx aa bb", "\\mb aa bb", "\\ge A B", late_majority(1, 3))),
        value = list(list(c("a", "c1", "b1", "b2", "b3"), c("aa", "bb", "\u00e4\u00e4", "b", "\u00e4\u00e4",
          "bb", "\u00e4\u00e4", "bb", "\u00e4\u00e4", "bb"), c("aa", "bb", "aa", "b", "\u00e4\u00e4",
          "bb", "\u00e4\u00e4", "bb", "\u00e4\u00e4", "bb"), c("A", "B", "A", "B", "X", "Y", "X", "Y",
          "X", "Y"), c(NA_character_, NA_character_, NA_character_, NA_character_, NA_character_)),
          c(1L, 1L, 1L, 1L, 2L, 2L, 2L, 3L, 3L, 2L, 3L, 4L, 2L, 4L, NA, 3L, 5L, 5L, 3L, 6L, 6L, 4L, 7L,
          7L, 4L, 8L, 8L, 5L, 9L, 9L, 5L, 10L, 10L),
          ok_statuses(2, 3, "skip_invisibles=0, use_bytes=1"), c("", "", "", "", ""))),
  hcase("aligned again, strict: back to a failure", rs(lines = late_majority(3, 5), strict = TRUE),
        value = list(list(c("c1", "c2", "c3", "b1", "b2", "b3", "b4", "b5"), c("\u00e4\u00e4", "bb",
          "\u00e4\u00e4", "bb", "\u00e4\u00e4", "bb", "\u00e4\u00e4", "bb", "\u00e4\u00e4", "bb"),
          c("\u00e4\u00e4", "bb", "\u00e4\u00e4", "bb", "\u00e4\u00e4", "bb", "\u00e4\u00e4", "bb",
          "\u00e4\u00e4", "bb"), c("X", "Y", "X", "Y", "X", "Y", "X", "Y", "X", "Y"), c(NA_character_,
          NA_character_, NA_character_, NA_character_, NA_character_, NA_character_, NA_character_,
          NA_character_)), c(1L, NA, NA, 2L, NA, NA, 3L, NA, NA, 4L, 1L, 1L, 4L, 2L, 2L, 5L, 3L, 3L,
          5L, 4L, 4L, 6L, 5L, 5L, 6L, 6L, 6L, 7L, 7L, 7L, 7L, 8L, 8L, 8L, 9L, 9L, 8L, 10L, 10L),
          structure(c("failure(settings: skip_invisibles=1, use_bytes=1)\n\terror: tier ge does not match the alignment of the master tier mb!\n",
          "failure(settings: skip_invisibles=1, use_bytes=1)\n\terror: tier ge does not match the alignment of the master tier mb!\n",
          "failure(settings: skip_invisibles=1, use_bytes=1)\n\terror: tier ge does not match the alignment of the master tier mb!\n",
          "ok(settings: skip_invisibles=0, use_bytes=1)",
          "ok(settings: skip_invisibles=0, use_bytes=1)",
          "ok(settings: skip_invisibles=0, use_bytes=1)",
          "ok(settings: skip_invisibles=0, use_bytes=1)",
          "ok(settings: skip_invisibles=0, use_bytes=1)"), spans.refused = c(NA_character_,
          NA_character_, NA_character_, NA_character_, NA_character_, NA_character_, NA_character_,
          NA_character_)), c("", "", "", "", "", "", "", ""))),
  hcase("aligned again, force-aligned morphemes", rs(lines = late_majority(3, 5), format = fmt(`3` = c(0L, 0L, 5L, 2L, 1L))),
        value = list(late_3_5_tiers, c(1L, 1L, 1L, 1L, 2L, 2L, 2L,
          3L, 3L, 2L, 4L, 4L, 3L, 5L, 5L, 3L, 6L, 6L, 4L, 7L, 7L, 4L, 8L, 8L, 5L, 9L, 9L, 5L, 10L, 10L,
          6L, 11L, 11L, 6L, 12L, 12L, 7L, 13L, 13L, 7L, 14L, 14L, 8L, 15L, 15L, 8L, 16L, 16L),
          ok_statuses(3, 5, "skip_invisibles=0, use_bytes=1"), c("", "", "", "", "", "", "", ""))),
  # past the first growth step of the side columns (1024 entries)
  hcase("aligned again past the first growth step", identical(rs(lines = late_majority(520, 530)), late_majority_import(520, 530)),
        value = TRUE),
  hcase("aligned again past the first growth step, strict",
        identical(rs(lines = late_majority(520, 530), strict = TRUE), late_majority_import(520, 530, strict = TRUE)), value = TRUE),
  # each \mb token (2 columns) under the last \tx token (3 columns) that
  # starts at or before it; past the end of the \tx line, under the last
  hcase("misaligned long record", identical(rs(lines = c("\\ref r", paste0("\\tx ", strrep("ab ", 2e4)),
                                                          paste0("\\mb ", strrep("a b ", 2e4)),
                                                          paste0("\\ge ", strrep(" A  B", 2e4)))),
                                            list(list("r", rep("ab", 2e4), rep(c("a", "b"), 2e4), rep(c("A", "B"), 2e4), NA_character_),
                                                 as.vector(rbind(1L, pmin((2L * 0:39999) %/% 3L + 1L, 20000L), 1:4e4)),
                                                 structure("ok(spans: skip_invisibles=0, use_bytes=0)", spans.refused = NA_character_), "")),
        value = TRUE, heavy = TRUE),
  hcase("many records aligned again", identical(rs(lines = late_majority(2e4, 2.1e4)), late_majority_import(2e4, 2.1e4)),
        value = TRUE, heavy = TRUE)
)

test_that("_read_toolbox_spans survives bad input", {
  check_hardening_table(cases_read_toolbox_spans)
})
