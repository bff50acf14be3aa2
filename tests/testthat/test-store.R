# The token store (src/store/): tiers as codes into dictionaries, the
# character vectors R sees over them, the importer's codes, the search's
# tables on codes, contexts joined, values set and tiers joined natively,
# each against the plain vectors and the R code it replaces
# (helper-store.R); its entry points' bad-input tables.

test_that("the store's vectors are character vectors in every way R can tell", {
  v <- c("a", "b", NA, "caf\u00e9", "a", "", "NA", "e\u0301", "a")
  x <- store_recode(v)
  expect_true(store_info(x)$intact)
  expect_identical(store_info(x)$entries, 6L)
  expect_identical(x, v)
  big <- rep(v, 20)
  xb <- store_recode(big)
  ops <- list(
    typeof = typeof, length = length, is.character = is.character, is.na = is.na, anyNA = anyNA,
    Encoding = Encoding, nchar = function(s) nchar(s, "bytes"), paste = function(s) paste(s, collapse = "|"),
    equal = function(s) s == "a", match = function(s) match(s, c("b", "a")), in_ = function(s) s %in% "caf\u00e9",
    unique = unique, sort = sort, order = order, rev = rev, table = function(s) c(table(s, useNA = "always")),
    factor = factor, toupper = toupper, as_list = as.list, c = function(s) c(s, "z"), rep = function(s) rep(s, 2),
    head = function(s) head(s, 3), df = function(s) data.frame(s = s, stringsAsFactors = FALSE)$s,
    sub_int = function(s) s[c(2L, 4L, 100L)], sub_neg = function(s) s[-1], sub_lgl = function(s) s[c(TRUE, FALSE, NA)],
    sub_big = function(s) s[seq_along(s) %% 2 == 0], sub_dbl = function(s) s[c(1.9, 3, 1e10)], elt = function(s) s[[4]],
    sub_na = function(s) s[NA_integer_], sub_zero = function(s) s[0], names = function(s) { names(s) <- seq_along(s); s["3"] },
    identical_self = function(s) identical(s, s[seq_along(s)]), serialize = function(s) unserialize(serialize(s, NULL)))
  for (nm in names(ops)) {
    expect_identical(ops[[nm]](x), ops[[nm]](v), label = nm)
    expect_identical(ops[[nm]](xb), ops[[nm]](big), label = paste(nm, "(long)"))
  }
  # the strings are R's own: the very same as the plain vector's
  expect_identical(Encoding(x[c(4L, 8L)]), c("UTF-8", "UTF-8"))
  # a subset of 64 or more stays coded, over the same dictionary
  xb <- store_recode(big)
  s <- xb[20:100]
  expect_true(store_info(s)$intact)
  expect_identical(store_info(s)$entries, 6L)
  expect_identical(s, big[20:100])
  # asked for its data to write (as order() asks), it is plain from then on
  o <- order(xb)
  expect_false(store_info(xb)$intact)
  expect_identical(xb[20:100], big[20:100])
})

test_that("writing into a store's vector makes it plain; its copies and the original stay as they were", {
  v <- rep(c("ka", "lo", NA, "mi"), 30)
  x <- store_recode(v)
  y <- x
  y[2] <- "new"
  expect_identical(y, replace(v, 2, "new"))
  expect_false(store_info(y)$intact)
  expect_identical(x, v)
  expect_true(store_info(x)$intact)
  z <- x
  z[[3]] <- "m\u00e9"
  z[is.na(z)] <- ""
  expect_identical(z, { w <- v; w[[3]] <- "m\u00e9"; w[is.na(w)] <- ""; w })
  expect_identical(x, v)
  # a copy of one made plain reads its strings
  zz <- z[1:100]
  expect_identical(zz, z[1:100])
  # set natively: stays coded, its dictionary holding the values it lacked
  a <- corvane:::tier_assign(x, c(1L, 5L, 9L), c("lo", "ne\u0301w", NA))
  expect_true(store_info(a)$intact)
  expect_identical(a, ref_assign(v, c(1L, 5L, 9L), c("lo", "ne\u0301w", NA)))
  expect_identical(store_info(a)$entries, 4L)
  expect_identical(x, v)
})

test_that("a store's vector is saved as the plain vector it stands for, and a saved corpus loads and works", {
  v <- c("mother", NA, "-PST", "caf\u00e9", "", "mother")
  x <- store_recode(rep(v, 20))
  for (version in 2:3) {
    expect_identical(serialize(x, NULL, version = version), serialize(rep(v, 20), NULL, version = version))
  }
  back <- unserialize(serialize(x, NULL))
  expect_false(store_info(back)$coded)
  path <- system.file("extdata", "demo-text.txt", package = "corvane")
  corpus <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
  expect_true(all(coded_tiers(corpus)))
  f <- tempfile(fileext = ".rds")
  saveRDS(corpus, f)
  loaded <- readRDS(f)
  expect_false(any(coded_tiers(loaded)))
  expect_identical(loaded, corpus)
  q <- "@tx{CONTAINS [@mb{$ps == 'v'} @mb{$ge == '-PST'}]}"
  expect_identical(concordance(query_corpus(loaded, q), gloss = TRUE), concordance(query_corpus(corpus, q), gloss = TRUE))
  expect_identical(as.data.frame(loaded, level = "mb"), as.data.frame(corpus, level = "mb"))
  expect_identical(write_toolbox_bytes(loaded), write_toolbox_bytes(corpus))
})

test_that("strings are made only for what is asked to be seen", {
  path <- system.file("extdata", "demo-text.txt", package = "corvane")
  lines <- readLines(path, encoding = "UTF-8")
  corpus <- read_toolbox(I(rep(lines, 40)), toolbox_format(types = c(mb = "force")))
  expect_identical(unname(strings_made(corpus)), rep(0L, length(corpus$tiers)))
  h <- query_corpus(corpus, "@mb{$ge == '-PST' OR $ps != 'v'}")
  sub <- corpus[20:140]
  both <- c(corpus, corpus)
  tab <- as.data.frame(corpus, level = "mb")
  expect_true(all(coded_tiers(sub)))
  expect_true(all(coded_tiers(both)))
  # a query, a subset, a join and a unit table make none of the tiers'
  # strings; the hits' entries are made when they are read
  expect_identical(unname(strings_made(corpus)), rep(0L, length(corpus$tiers)))
  k <- concordance(h, window = 2)
  made <- strings_made(corpus)
  expect_identical(unname(made[c("ref", "ps", "ft")]), c(0L, 0L, 0L))
  # a regular expression reads the dictionary of its tier once
  query_corpus(corpus, "@mb{$ge =~ 'PST$'}")
  expect_identical(strings_made(corpus)[["ge"]], store_info(corpus$tiers$ge)$entries)
  expect_identical(tab$mb, as.data.frame(plain_corpus(corpus), level = "mb")$mb)
})

test_that("the store's vectors and its entry points survive constant garbage collection", {
  v <- c("ka", "l\u00f6", NA, "mi", "", "ka")
  x <- store_recode(rep(v, 12))
  gctorture(TRUE)
  s <- x[3:70]
  p <- paste(s, collapse = " ")
  d <- s
  d[2] <- "new"
  u <- unserialize(serialize(s, NULL))
  a <- .Call(corvane:::C__store_assign, x, c(1L, 2L), c("n\u00e9", "ka"))
  cc <- .Call(corvane:::C__store_concat, list(x, NULL, v), c(5L, 2L, 6L))
  j <- .Call(corvane:::C__store_join, x, c(1L, 3L, NA), c(3L, 2L, 1L), rep(TRUE, length(x)))
  sc <- .Call(corvane:::C__store_codes, v)
  imp <- .Call(corvane:::C__read_toolbox_buffer, c("\\ref 1", "\\tx ka  mi", "\\mb ka  mi", "\\ge go  see", "\\ref 2", "\\tx lo"),
               std_format(), FALSE, FALSE, 10L, FALSE)
  gctorture(FALSE)
  w <- rep(v, 12)
  expect_identical(s, w[3:70])
  expect_identical(p, paste(w[3:70], collapse = " "))
  expect_identical(d, replace(w[3:70], 2, "new"))
  expect_identical(u, w[3:70])
  expect_identical(a, ref_assign(w, 1:2, c("n\u00e9", "ka")))
  expect_identical(cc, ref_concat(list(w, NULL, v), c(5L, 2L, 6L)))
  expect_identical(j, c("ka l\u00f6 ", "mi", ""))
  expect_identical(sc$values[sc$codes], v)
  expect_identical(imp[[1]][[2]], c("ka", "mi", "lo"))
})

# The import with codes (the default) and without (the reference).
with_plain_import <- function(expr) {
  ns <- asNamespace("corvane")
  old <- get("import_mode", ns)
  unlockBinding("import_mode", ns)
  assign("import_mode", replace(old, "codes", 0L), envir = ns)
  on.exit({
    assign("import_mode", old, envir = ns)
    lockBinding("import_mode", ns)
  })
  force(expr)
}

test_that("the importer's codes give the very strings of its plain result on every shared file", {
  fmt <- tb_format(c("ref", "tx", "mb", "ge", "ps", "ft"), c(0, 2, 3, 3, 3, 1), c(0, 0, 2, 2, 2, 1), 3,
                   list(character(), character(), "-", "-", character(), character()))
  for (f in real_toolbox_files()) {
    lines <- iconv(readLines(f, warn = FALSE, encoding = "UTF-8"), "UTF-8", "UTF-8", sub = "byte")
    for (mode in c(2L, 3L, 6L)) {
      plain <- .Call(corvane:::C__read_toolbox_buffer, lines, fmt, FALSE, FALSE, mode, FALSE)
      coded <- .Call(corvane:::C__read_toolbox_buffer, lines, fmt, FALSE, FALSE, mode + 8L, FALSE)
      label <- sprintf("%s, mode %d", basename(f), mode)
      expect_identical(coded, plain, label = label)
      expect_true(all(vapply(coded[[1]], function(v) store_info(v)$intact, NA)), label = label)
      expect_identical(lapply(coded[[1]], Encoding), lapply(plain[[1]], Encoding), label = label)
      # the entry point of the contract gives those strings too
      if (mode == 2L) {
        contract <- .Call(corvane:::C_read_toolbox, lines, fmt, NULL, FALSE, FALSE)
        expect_identical(length(contract[[1]]), length(coded[[1]]))
      }
    }
  }
})

test_that("read_toolbox() gives the same corpus coded as plain, and every function the same answers, on every shared file", {
  skip_under_valgrind()
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft"))
  queries <- c("@tx{$tx =~ '^k'}", "@mb{$ge == '-PST' OR $ge == 'go'}", "@ref{CONTAINS [@tx @tx{$tx != 'a'}]}",
               "@tx{CONTAINS @mb{$ps =~ 'v'}}")
  for (f in real_toolbox_files()) {
    for (align in c("exact", "spans")) {
      coded <- suppressMessages(suppressWarnings(read_toolbox(f, fmt, latin1 = TRUE, align = align)))
      plain <- with_plain_import(suppressMessages(suppressWarnings(read_toolbox(f, fmt, latin1 = TRUE, align = align))))
      label <- sprintf("%s (%s)", basename(f), align)
      expect_true(all(coded_tiers(coded)), label = label)
      expect_false(any(coded_tiers(plain)), label = label)
      expect_identical(coded, plain, label = label)
      if (align == "spans") next
      for (q in queries) {
        expect_identical(concordance(query_corpus(coded, q), window = 3, gloss = TRUE),
                         concordance(query_corpus(plain, q), window = 3, gloss = TRUE), label = paste(label, q))
      }
      expect_identical(parse_log(coded), parse_log(plain), label = label)
      expect_identical(as.data.frame(coded, level = "mb"), as.data.frame(plain, level = "mb"), label = label)
      expect_identical(format(coded, n = 5), format(plain, n = 5), label = label)
      half <- seq_len(length(coded) %/% 2)
      expect_identical(c(coded[half], coded[-half]), c(plain[half], plain[-half]), label = label)
      h <- query_corpus(coded, "@mb{$ge =~ '^-'}")
      if (nrow(h)) {
        set_c <- suppressMessages(set_annotation(coded, h, "ge", "-X"))
        set_p <- suppressMessages(set_annotation(plain, query_corpus(plain, "@mb{$ge =~ '^-'}"), "ge", "-X"))
        expect_true(all(coded_tiers(set_c)), label = label)
        expect_identical(set_c, set_p, label = label)
        expect_identical(write_toolbox_bytes(set_c), write_toolbox_bytes(set_p), label = label)
      }
    }
  }
})

test_that("queries on codes answer as on plain tiers: generated corpora and queries", {
  for (s in 1:12) {
    x <- gen_corpus(s)
    y <- plain_corpus(x)
    for (j in 1:8) {
      q <- gen_query(s * 100L + j)
      hx <- query_corpus(x, q)
      hy <- query_corpus(y, q)
      label <- sprintf("corpus %d, query %s", s, q)
      expect_identical(as.data.frame(hx)[names(hx)], as.data.frame(hy)[names(hy)], label = label)
      expect_identical(concordance(hx, window = 2, across = j %% 2 == 0, gloss = TRUE),
                       concordance(hy, window = 2, across = j %% 2 == 0, gloss = TRUE), label = label)
    }
  }
})

test_that("the search's tables made natively are those the R expressions made, on the shared files and generated corpora", {
  fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft"))
  corpora <- c(lapply(real_toolbox_files(), function(f) suppressMessages(suppressWarnings(read_toolbox(f, fmt, latin1 = TRUE)))),
               lapply(1:6, gen_corpus))
  for (i in seq_along(corpora)) {
    x <- corpora[[i]]
    for (form in c("coded", "plain")) {
      if (form == "plain") x <- plain_corpus(x)
      ctx <- corvane:::corpus_context(x, "test")
      label <- sprintf("corpus %d (%s)", i, form)
      for (k in seq_len(ctx$L)) {
        for (j in seq_len(ctx$L)[seq_len(ctx$L) > k]) {
          pr <- corvane:::containment(ctx, k, j)
          expect_identical(pr, ref_containment(ctx$cols[[k]], ctx$cols[[j]], ctx$n_units[k], ctx$n_units[j]), label = label)
          par <- if (j > k + 1L) corvane:::parent_units(ctx, j)
          expect_identical(corvane:::unit_sequences(ctx, k, j), ref_unit_sequences(pr, ctx$n_units[k], par), label = label)
        }
        if (k > 1L) {
          v <- corvane:::valid_units(ctx, k)
          ref <- ref_marks(ctx$cols[[k]], ctx$n_units[k])
          expect_identical(if (isTRUE(v)) rep(TRUE, ctx$n_units[k]) else v, ref, label = label)
        }
      }
      for (tier in ctx$markers) {
        sc <- corvane:::search_codes(ctx, tier)
        ref <- ref_tier_codes(ctx$tiers[[tier]])
        # the same partition of the units, the same texts
        expect_identical(corvane:::search_values(ctx, tier)[sc$code], ref$values[ref$code], label = paste(label, tier))
        expect_identical(match(sc$code, sc$code), match(ref$code, ref$code), label = paste(label, tier))
        expect_identical(corvane:::code_index(ctx, tier), ref_code_index(sc$code, sc$n), label = paste(label, tier))
        if (ctx$L > 1L) {
          s <- corvane:::unit_sequences(ctx, 1L, 2L)
          if (tier %in% ctx$level_tiers[[2]]) {
            expect_identical(corvane:::coded_sequences(ctx, 1L, 2L, tier)$tokens, ref_sequence_codes(s$tokens, sc$code),
                             label = paste(label, tier))
          }
        }
        vals <- ctx$tiers[[tier]]
        for (arg in c(vals[!is.na(vals)][1:3], "", "caf\u00e9", "e\u0301")) {
          if (is.na(arg)) next
          got <- corvane:::search_equal(ctx, tier, corvane:::nfc(arg))[sc$code]
          expect_identical(got, ref_equal(vals, arg), label = paste(label, tier, arg))
        }
      }
    }
  }
})

test_that("equality, NFC changes, joined contexts, assignment and concatenation natively equal R's", {
  for (seed in 1:20) {
    v <- random_strings(150, seed)
    x <- store_recode(v)
    for (arg in c("a", "\u00e9", "e\u0301", "", "caf\u00e9", "\u2126", "\u03a9")) {
      arg_nfc <- corvane:::nfc(arg)
      ref <- corvane:::nfc(v) == arg_nfc & !is.na(v)
      ch <- .Call(corvane:::C__store_nfc_changes, x)
      got <- .Call(corvane:::C__store_equal, x, arg_nfc)
      got[ch$at] <- ch$nfc == arg_nfc
      expect_identical(got, ref, label = sprintf("seed %d, '%s'", seed, arg))
    }
    ch <- .Call(corvane:::C__store_nfc_changes, v)
    composed <- corvane:::nfc(v)
    changed <- which(!is.na(v) & composed != v)
    expect_identical(ch$at, changed, label = paste("NFC changes, seed", seed))
    expect_identical(ch$nfc, composed[changed], label = paste("NFC changes, seed", seed))
    # contexts
    set.seed(seed)
    n <- length(v)
    start <- sample(c(1:n, NA), 60, TRUE)
    len <- pmin(sample(c(-1:6, NA), 60, TRUE), n - start + 1L)
    valid <- sample(c(TRUE, FALSE), n, TRUE, prob = c(4, 1))
    for (tok in list(x, v)) {
      got <- corvane:::join_units(tok, start, len, valid)
      expect_identical(got, corvane:::join_range(v, start, len, valid), label = paste("join, seed", seed))
    }
    # assignment
    pos <- sample(n, 20)
    value <- random_strings(20, seed + 100)
    expect_identical(corvane:::tier_assign(x, pos, value), ref_assign(v, pos, value), label = paste("assign, seed", seed))
    expect_identical(corvane:::tier_assign(v, pos, value), ref_assign(v, pos, value), label = paste("assign plain, seed", seed))
    # concatenation: parts of one dictionary, of several, plain, missing
    parts <- list(x[1:70], NULL, store_recode(v[71:150]), v[1:20], x[80:150])
    counts <- c(70L, 3L, 90L, 20L, 40L)
    expect_identical(corvane:::tier_concat(parts, counts), ref_concat(parts, counts), label = paste("concat, seed", seed))
    one <- list(x[1:70], x[71:150])
    joined <- corvane:::tier_concat(one, c(70L, 80L))
    expect_identical(joined, v, label = paste("concat one dictionary, seed", seed))
    expect_identical(store_info(joined)$entries, store_info(x)$entries)
  }
})

test_that("tier_codes() gives a tier's codes, its dictionary and the dictionary's bytes", {
  path <- system.file("extdata", "demo-text.txt", package = "corvane")
  corpus <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
  for (t in c("ref", "tx", "ge", "ft")) {
    for (x in list(corpus, plain_corpus(corpus))) {
      tc <- corvane:::tier_codes(x, t)
      expect_identical(tc$values[tc$codes], corpus$tiers[[t]], label = t)
      expect_false(anyDuplicated(tc$values) > 0L, label = t)
      expect_identical(length(tc$offsets), length(tc$values) + 1L)
      piece <- function(k) rawToChar(tc$bytes[seq.int(tc$offsets[k] + 1L, length.out = tc$offsets[k + 1L] - tc$offsets[k])])
      texts <- vapply(seq_along(tc$values), piece, "")
      Encoding(texts) <- "UTF-8"
      expect_identical(texts, enc2utf8(as.character(tc$values)), label = t)
      expect_identical(as.integer(tc$marks) %/% 128L == 1L, !grepl("[^ -~]", tc$values), label = t)
    }
  }
  expect_match(error_of(corvane:::tier_codes(corpus, "xx")), "^tier_codes\\(\\): the corpus has no tier xx")
})

cases_store_codes <- hardening_table("_store_codes",
  .setup = quote({
    cv <- ep("_store_recode", c("a", NA, "b", "a"))
  }),
  sweep_args("_store_codes", alist(cv)),
  hcase("codes and entries", { r <- ep("_store_codes", cv); list(r$codes, as.character(r$values)) },
        value = list(c(1L, NA, 2L, 1L), c("a", "b"))),
  hcase("a plain vector with marks", ep("_store_codes", c(bytes(0x61, 0xff), "\u00e9", iconv("\u00e9", "UTF-8", "latin1")))$codes,
        value = 1:3),
  hcase("empty", ep("_store_codes", character())$codes, value = integer()),
  hcase("long strings", as.character(ep("_store_codes", rep(long_string(1e5), 3))$values), value = strrep("a", 1e5))
)

cases_store_recode <- hardening_table("_store_recode",
  sweep_args("_store_recode", alist(c("a", NA))),
  hcase("recoded", ep("_store_recode", c("a", NA, "a", "")), value = c("a", NA, "a", "")),
  hcase("an ALTREP vector of R's own", ep("_store_recode", as.character(1:100))[100], value = "100")
)

cases_store_info <- hardening_table("_store_info",
  sweep_args("_store_info", alist("a"), accept = 1L),
  hcase("a plain vector", ep("_store_info", "a"), value = list(coded = FALSE, intact = FALSE, entries = NA_integer_, made = NA_integer_))
)

cases_store_any <- hardening_table("_store_any",
  sweep_args("_store_any", alist(c("a", NA))),
  hcase("only NA", ep("_store_any", ep("_store_recode", rep(NA_character_, 5))), value = FALSE),
  hcase("one value", ep("_store_any", c(NA, "x")), value = TRUE)
)

cases_store_equal <- hardening_table("_store_equal",
  .setup = quote(cv <- ep("_store_recode", c("a", NA, "b", bytes(0x61)))),
  sweep_args("_store_equal", alist(cv, "a")),
  hcase("equal", ep("_store_equal", cv, "a"), value = c(TRUE, FALSE, FALSE, TRUE)),
  hcase("value NA", ep("_store_equal", cv, NA_character_), error = "'value' must be one string"),
  hcase("two values", ep("_store_equal", cv, c("a", "b")), error = "'value' must be one string"),
  hcase("bytes only equal bytes", ep("_store_equal", c(bytes(0x63, 0xe9), "c\u00e9"), bytes(0x63, 0xe9)), value = c(TRUE, FALSE))
)

cases_store_join <- hardening_table("_store_join",
  .setup = quote({
    cv <- ep("_store_recode", c("a", NA, "b", "c"))
    ok4 <- rep(TRUE, 4)
  }),
  sweep_args("_store_join", alist(cv, 1L, 2L, ok4)),
  hcase("joined", ep("_store_join", cv, c(1L, 2L, NA), c(4L, 2L, 2L), ok4), value = c("a  b c", "b", "")),
  hcase("past the end", ep("_store_join", cv, 3L, 5L, ok4), error = "outside 'x'"),
  hcase("start 0", ep("_store_join", cv, 0L, 1L, ok4), error = "outside 'x'"),
  hcase("valid short", ep("_store_join", cv, 1L, 4L, c(TRUE, FALSE)), error = "outside 'x' \\(4\\) or 'valid' \\(2\\)"),
  hcase("valid for all", ep("_store_join", cv, 1L, 4L, TRUE), value = "a  b c"),
  hcase("none valid", ep("_store_join", cv, 1L, 4L, NA), value = ""),
  hcase("lengths differ", ep("_store_join", cv, 1:2, 1L, ok4), error = "same length"),
  hcase("length INT_MAX", ep("_store_join", cv, 2L, .Machine$integer.max, ok4), error = "outside"),
  hcase("Latin-1 left to R", ep("_store_join", iconv("\u00e9", "UTF-8", "latin1"), 1L, 1L, TRUE), value = NA_character_)
)

cases_store_assign <- hardening_table("_store_assign",
  .setup = quote(cv <- ep("_store_recode", c("a", NA, "b"))),
  sweep_args("_store_assign", alist(cv, 2L, "z")),
  hcase("set", ep("_store_assign", cv, c(2L, 1L), c("z", "b")), value = c("b", "z", "b")),
  hcase("position 0", ep("_store_assign", cv, 0L, "z"), error = "outside 1 to 3"),
  hcase("position NA", ep("_store_assign", cv, NA_integer_, "z"), error = "outside 1 to 3"),
  hcase("position beyond", ep("_store_assign", cv, 4L, "z"), error = "outside 1 to 3"),
  hcase("values short", ep("_store_assign", cv, 1:2, "z"), error = "one string per position"),
  hcase("plain vector", ep("_store_assign", c("a", "b"), 2L, NA_character_), value = c("a", NA))
)

cases_store_concat <- hardening_table("_store_concat",
  .setup = quote(cv <- ep("_store_recode", c("a", NA, "b"))),
  sweep_args("_store_concat", alist(list(cv, "x"), c(3L, 1L))),
  hcase("joined", ep("_store_concat", list(cv, NULL, "x"), c(2L, 1L, 2L)), value = c("a", NA, NA, "x", NA)),
  hcase("part not character", ep("_store_concat", list(cv, 1:3), c(1L, 1L)), error = "part 2 must be a character vector or NULL"),
  hcase("count NA", ep("_store_concat", list(cv), NA_integer_), error = "count 1 must be 0 or more"),
  hcase("counts short", ep("_store_concat", list(cv, cv), 1L), error = "one count per part"),
  hcase("nothing", ep("_store_concat", list(), integer()), value = character()),
  hcase("counts beyond the parts", ep("_store_concat", list(cv, "x"), c(4L, 2L)), value = c("a", NA, "b", NA, "x", NA))
)

cases_store_pairs <- hardening_table("_store_pairs",
  sweep_args("_store_pairs", alist(c(1L, 1L, 2L), c(1L, 2L, 3L), 2L, 3L)),
  hcase("pairs", ep("_store_pairs", c(1L, 1L, 1L, 2L, NA), c(1L, 1L, 2L, NA, 3L), 2L, 3L),
        value = list(t = c(1L, 1L), u = 1:2, off = c(0L, 2L, 2L), all_u = FALSE)),
  hcase("lengths differ", ep("_store_pairs", 1:2, 1L, 2L, 1L), error = "same length"),
  hcase("count NA", ep("_store_pairs", 1L, 1L, NA_integer_, 1L), error = "'nk' must be a count"),
  hcase("container beyond its count", ep("_store_pairs", 5L, 1L, 2L, 1L), value = list(t = 5L, u = 1L, off = c(0L, 0L, 0L), all_u = TRUE))
)

cases_store_sequences <- hardening_table("_store_sequences",
  sweep_args("_store_sequences", alist(c(1L, 1L), c(1L, 2L), c(0L, 2L), NULL)),
  hcase("sequences", ep("_store_sequences", c(1L, 1L, 2L), 1:3, c(0L, 2L, 3L), NULL),
        value = list(tokens = c(-1L, 1L, -2L, 2L, -1L, -1L, 3L, -1L), offsets = c(0L, 5L, 8L), longest = 2L)),
  hcase("parents apart", ep("_store_sequences", c(1L, 1L), 1:2, c(0L, 2L), c(1L, 2L))$tokens, value = c(-1L, 1L, -1L, 2L, -1L)),
  hcase("parent NA", ep("_store_sequences", c(1L, 1L), 1:2, c(0L, 2L), c(NA_integer_, NA_integer_))$tokens, value = c(-1L, 1L, -1L, 2L, -1L)),
  hcase("offsets not covering", ep("_store_sequences", c(1L, 1L), 1:2, c(0L, 1L), NULL), error = "'off' must run from 0"),
  hcase("offsets decreasing", ep("_store_sequences", c(1L, 1L), 1:2, c(0L, 3L, 2L), NULL), error = "'off' must not decrease"),
  hcase("pair outside its container", ep("_store_sequences", c(2L, 1L), 1:2, c(0L, 1L, 2L), NULL), error = "does not lie in"),
  hcase("no offsets", ep("_store_sequences", integer(), integer(), integer(), NULL), error = "at least one element")
)

cases_store_sequence_codes <- hardening_table("_store_sequence_codes",
  sweep_args("_store_sequence_codes", alist(c(-1L, 2L, -1L), c(5L, 6L))),
  hcase("codes", ep("_store_sequence_codes", c(-1L, 2L, -2L, 1L, NA), c(5L, 6L)), value = c(-1L, 6L, -2L, 5L, NA)),
  hcase("unit beyond the codes", ep("_store_sequence_codes", 3L, c(5L, 6L)), error = "beyond the 2 codes")
)

cases_store_code_index <- hardening_table("_store_code_index",
  sweep_args("_store_code_index", alist(c(2L, 1L, 2L), 2L)),
  hcase("index", ep("_store_code_index", c(2L, 1L, 2L), 3L), value = list(units = c(2L, 1L, 3L), count = c(1L, 2L, 0L), start = c(0L, 1L, 3L))),
  hcase("code NA", ep("_store_code_index", c(1L, NA), 2L), error = "outside 1 to 2"),
  hcase("code beyond", ep("_store_code_index", 3L, 2L), error = "outside 1 to 2"),
  hcase("n huge", ep("_store_code_index", 1L, .Machine$integer.max), error = "count from 0")
)

cases_store_marks <- hardening_table("_store_marks",
  sweep_args("_store_marks", alist(c(1L, 3L), 3L, NULL)),
  hcase("marks", ep("_store_marks", c(1L, NA, 3L), 4L, NULL), value = c(TRUE, FALSE, TRUE, FALSE)),
  hcase("marks by", ep("_store_marks", c(1L, 2L, 3L), 3L, c(NA, 1L, 1L)), value = c(FALSE, TRUE, TRUE)),
  hcase("by short", ep("_store_marks", 1:2, 3L, 1L), error = "'by' must be as long"),
  hcase("value beyond", ep("_store_marks", 5L, 3L, NULL), error = "outside 1 to 3")
)

cases_store_nfc_changes <- hardening_table("_store_nfc_changes",
  sweep_args("_store_nfc_changes", alist(c("e\u0301", "a"))),
  hcase("changes", ep("_store_nfc_changes", c("e\u0301", "a", NA, "\u00e9", "e\u0301")), value = list(at = c(1L, 5L), nfc = c("\u00e9", "\u00e9"))),
  hcase("not UTF-8", ep("_store_nfc_changes", bytes(0x65, 0xcc)), value = list(at = integer(), nfc = character())),
  hcase("Latin-1 is its own NFC", ep("_store_nfc_changes", iconv("\u00e9", "UTF-8", "latin1"))$at, value = integer()),
  hcase("a long run of marks", nchar(ep("_store_nfc_changes", paste0("a", strrep("\u0301\u0316", 2e4)))$nfc), value = 40000L)
)

cases_store_gather <- hardening_table("_store_gather",
  sweep_args("_store_gather", alist(c(-1L, 1L, -1L, 2L, -1L), c(0L, 3L, 5L), 2L)),
  hcase("gathered", ep("_store_gather", c(-1L, 1L, -1L, 2L, -1L), c(0L, 3L, 5L), c(2L, 1L, 2L)),
        value = list(tokens = c(2L, -1L, -1L, 1L, -1L, 2L, -1L), offsets = c(0L, 2L, 5L, 7L))),
  hcase("sequence beyond", ep("_store_gather", 1:3, c(0L, 3L), 2L), error = "not a sequence from 1 to 1"),
  hcase("offsets past the tokens", ep("_store_gather", 1:3, c(0L, 9L), 1L), error = "outside the 3 tokens"),
  hcase("offsets decreasing", ep("_store_gather", 1:3, c(2L, 1L), 1L), error = "outside the 3 tokens"),
  hcase("no offsets", ep("_store_gather", 1:3, integer(), 1L), error = "at least one element")
)

test_that("the token store's entry points survive bad input", {
  for (tab in list(cases_store_codes, cases_store_recode, cases_store_info, cases_store_any, cases_store_equal,
                   cases_store_join, cases_store_assign, cases_store_concat, cases_store_pairs, cases_store_sequences,
                   cases_store_sequence_codes, cases_store_code_index, cases_store_marks, cases_store_nfc_changes,
                   cases_store_gather)) {
    check_hardening_table(tab)
  }
})

cases_read_toolbox_buffer_codes <- hardening_table("_read_toolbox_buffer",
  .setup = quote({
    cl <- c("\\ref 1", "\\tx ka  lo", "\\mb ka  lo", "\\ge go  see", "", "\\ref 2", "\\tx sa", "\\mb sa", "\\ge fish    XX",
            "\\ref 3", "\\ft caf\u00e9")
    cf <- list(c("ref", "tx", "mb", "ge", "ft"), c(0L, 2L, 3L, 3L, 1L), c(0L, 0L, 0L, 2L, 1L), 3L,
               list(character(), character(), "-", "-", character()))
    # a fresh buffer each time: an import that lets go of it replaces its chunks
    mk_src <- function() {
      buf <- .Call(corvane:::C__read_lines_buffer, charToRaw(paste(c(cl, ""), collapse = "\n")), cf[[1]], NULL)
      list(buf$buffer, buf$starts, integer(), character())
    }
    plain_of <- function(mode, s = cl, release = FALSE) ep("_read_toolbox_buffer", s, cf, FALSE, FALSE, mode, release)
  }),
  hcase("codes as plain", identical(plain_of(10L), plain_of(2L)), value = TRUE),
  hcase("codes with spans and reasons", identical(plain_of(15L), plain_of(7L)), value = TRUE),
  hcase("codes from a buffer, let go of", identical(plain_of(10L, mk_src(), TRUE), plain_of(2L, mk_src())), value = TRUE),
  hcase("the failed record's lines", as.character(plain_of(10L, mk_src())[[5]][[2]]),
        value = c("\\ref 2", "\\tx sa", "\\mb sa", "\\ge fish    XX")),
  hcase("codes of no records", lengths(plain_of(10L, character())[[1]]), value = rep(0L, 5)),
  hcase("every mode bit", identical(plain_of(.Machine$integer.max), plain_of(15L)), value = TRUE)
)

test_that("the importer's buffer entry survives bad input with codes", {
  check_hardening_table(cases_read_toolbox_buffer_codes)
})
