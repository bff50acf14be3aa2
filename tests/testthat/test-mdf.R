# MDF dictionaries: read_mdf() on a fixture with every marker it gives a
# role, on encodings and broken files, on the shared khaling dictionary
# (joined to the khaling texts), against a line-by-line reference on
# generated dictionaries; the ids made on demand; the bad-input table of
# _read_mdf, _file_kind and read_mdf().

mdf_fixture <- function(name) test_path("fixtures", "mdf", name)

# The dictionary as the help page states it, read line by line in R: the
# reference the native reader is checked against (files of LF or CRLF lines
# without a byte-order mark).
reference_mdf <- function(path, label = basename(path)) {
  lines <- readLines(path, encoding = "UTF-8", warn = FALSE)
  m <- regmatches(lines, regexec("^ *\\\\([^ ]*)(.*)$", lines))
  marked <- lengths(m) == 3L
  marker <- vapply(m, function(x) if (length(x) == 3L) x[2] else NA_character_, "")
  text <- ifelse(marked, vapply(m, function(x) if (length(x) == 3L) x[3] else "", ""), lines)
  text <- sub("[ \t]+$", "", sub("^[ \t]+", "", text))
  first <- which(marked & marker == "lx")[1]
  if (is.na(first)) first <- length(lines) + 1L
  fields <- list()
  for (i in seq_along(lines)[seq_along(lines) >= first]) {
    if (marked[i]) {
      fields[[length(fields) + 1L]] <- list(marker = marker[i], value = text[i], line = i)
    } else if (nzchar(text[i])) {
      v <- fields[[length(fields)]]$value
      fields[[length(fields)]]$value <- if (nzchar(v)) paste(v, text[i]) else text[i]
    }
  }
  units <- list()
  senses <- list()
  unit <- main <- 0L
  in_sense <- has_ge <- only_ps <- own_ps <- FALSE
  last_ps <- 0L
  fu <- fs <- integer(length(fields))
  for (k in seq_along(fields)) {
    mk <- fields[[k]]$marker
    open <- function() {
      senses[[length(senses) + 1L]] <<- list(unit = unit, pos = last_ps)
      in_sense <<- TRUE
      has_ge <<- only_ps <<- own_ps <<- FALSE
    }
    s <- 0L
    if (mk %in% c("lx", "se")) {
      unit <- length(units) + 1L
      if (mk == "lx") main <- unit
      units[[unit]] <- list(line = fields[[k]]$line, main = main, form = fields[[k]]$value)
      in_sense <- has_ge <- only_ps <- own_ps <- FALSE
      last_ps <- 0L
    } else if (mk == "dt") {
      fu[k] <- main
      next
    } else if (mk == "sn") {
      if (!(in_sense && only_ps)) open()
      only_ps <- FALSE
      s <- length(senses)
    } else if (mk == "ge") {
      if (!in_sense || has_ge) open()
      has_ge <- TRUE
      only_ps <- FALSE
      s <- length(senses)
    } else if (mk == "ps") {
      if (in_sense && has_ge) {
        open()
        only_ps <- TRUE
      }
      if (in_sense) {
        s <- length(senses)
        if (!own_ps) senses[[s]]$pos <- k
        own_ps <- TRUE
      }
      last_ps <- k
    } else if (in_sense) {
      s <- length(senses)
      only_ps <- FALSE
    }
    fu[k] <- unit
    fs[k] <- s
  }
  su <- vapply(senses, `[[`, 0L, "unit")
  rows <- list()
  for (u in seq_along(units)) {
    mine <- which(su == u)
    if (!length(mine)) mine <- NA_integer_
    for (s in mine) rows[[length(rows) + 1L]] <- c(u, s)
  }
  ru <- vapply(rows, `[`, 0L, 1L)
  rs <- vapply(rows, `[`, 0L, 2L)
  mks <- unique(vapply(fields, `[[`, "", "marker"))
  cell <- function(mk) {
    vapply(seq_along(ru), function(r) {
      u <- ru[r]
      own <- if (mk == "dt") units[[u]]$main else u
      v <- character()
      for (k in seq_along(fields)) {
        if (fields[[k]]$marker != mk) next
        if (fu[k] == own && fs[k] == 0L || !is.na(rs[r]) && fs[k] == rs[r]) v <- c(v, fields[[k]]$value)
      }
      if (length(v)) paste(v, collapse = "\n") else NA_character_
    }, "")
  }
  ids <- paste0(label, ":", vapply(units, `[[`, 0L, "line"))
  number <- ave(seq_along(su), su, FUN = seq_along)
  hm <- if ("hm" %in% mks) cell("hm") else rep(NA_character_, length(ru))
  whole <- !is.na(hm) & grepl("^[0-9]{1,9}$", hm)
  homograph <- rep(NA_integer_, length(ru))
  homograph[whole] <- as.integer(hm[whole])
  pos <- if ("ps" %in% mks) cell("ps") else rep(NA_character_, length(ru))
  for (r in which(!is.na(rs))) {
    p <- senses[[rs[r]]]$pos
    pos[r] <- if (p > 0L) fields[[p]]$value else NA_character_
  }
  form <- vapply(units, `[[`, "", "form")[ru]
  out <- list(entry_id = ids[ru], form = form, form_lang = rep(NA_character_, length(ru)),
              morph_type = morph_types(form), homograph = homograph,
              sense_id = ifelse(is.na(rs), NA_character_, paste0(ids[ru], ".", number[pmax(rs, 1L)])),
              gloss = if ("ge" %in% mks) cell("ge") else rep(NA_character_, length(ru)), pos = pos,
              definition = if ("de" %in% mks) cell("de") else rep(NA_character_, length(ru)),
              line = vapply(units, `[[`, 0L, "line")[ru])
  named <- c(gn = "gloss_national", gr = "gloss_regional", dn = "definition_national", dr = "definition_regional")
  for (mk in names(named)) if (mk %in% mks) out[[named[[mk]]]] <- cell(mk)
  main <- vapply(units, `[[`, 0L, "main")[ru]
  out$main_entry <- ifelse(main == ru, NA_character_, ids[main])
  out$file <- rep(path, length(ru))
  rest <- setdiff(mks, c("lx", "se", "ps", "ge", "de", names(named), if (!any(!is.na(hm) & !whole)) "hm"))
  for (mk in rest) {
    name <- if (mk %in% names(out)) paste0(mk, "_marker") else if (!nzchar(mk)) "\\" else mk
    out[[name]] <- cell(mk)
  }
  out
}

# The LIFT morph type a form's joiners show, NA where they show none.
morph_types <- function(form) {
  pre <- startsWith(form, "-")
  post <- endsWith(form, "-")
  out <- rep(NA_character_, length(form))
  out[pre & !post] <- "suffix"
  out[post & !pre] <- "prefix"
  out[pre & post & nchar(form) > 1L] <- "infix"
  out[startsWith(form, "=") & !endsWith(form, "=")] <- "enclitic"
  out[endsWith(form, "=") & !startsWith(form, "=")] <- "proclitic"
  out
}

# Seeded dictionaries of random marker lines: entries, subentries, senses,
# continuation lines, blank lines, empty values, blanks and tabs around
# values.
random_mdf <- function(seed, path) {
  set.seed(seed)
  pool <- c("lx", "se", "sn", "ge", "ps", "dt", "hm", "gn", "de", "xv", "va", "cf", "file", "x_1")
  weights <- c(6, 2, 3, 6, 4, 2, 1, 2, 2, 2, 1, 1, 0.3, 0.5)
  words <- c("kelo", "sapa", "ténu", "te\u0301nu", "-mi", "=ka", "ma-", "the woman", "1", "2", "2a", "", "see", "fish",
             "-", "=a=", "-b=")
  n <- sample(20:120, 1)
  body <- vapply(seq_len(n), function(i) {
    u <- runif(1)
    if (u < 0.08) return("")
    if (u < 0.14) return(paste0("  ", sample(words, 1), " ", sample(words, 1)))
    mk <- sample(pool, 1, prob = weights)
    paste0(strrep(" ", sample(0:1, 1, prob = c(0.9, 0.1))), "\\", mk, sample(c(" ", " ", "  ", " \t"), 1), sample(words, 1),
           sample(c("", "", " ", "\t"), 1))
  }, "")
  lines <- c("\\_sh v3.0  400  MDF 4.0", if (runif(1) < 0.5) "a header line", "\\lx first", body)
  writeLines(enc2utf8(lines), path, useBytes = TRUE, sep = if (seed %% 3 == 0) "\r\n" else "\n")
  path
}

mdf_setup <- quote({
  ok_lines <- c("\\lx kelo", "\\ps v", "\\ge see", "\\se kelo-si", "\\ge look", "\\dt 1")
  mdf_ok <- list(unlist(lapply(ok_lines, function(l) c(charToRaw(l), as.raw(0)))),
                 c(0L, cumsum(nchar(ok_lines, type = "bytes") + 1L)), integer(), character())
  rm <- function(src, label = "x") ep("_read_mdf", src, label)
  src_lines <- function(lines) {
    b <- lapply(lines, function(l) c(charToRaw(l), as.raw(0)))
    list(as.raw(unlist(b)), c(0L, cumsum(lengths(b))), integer(), character())
  }
  # named by their content, so that a case run twice reads the same file
  mdf_file <- function(bytes) {
    p <- tempfile(fileext = ".txt")
    writeBin(bytes, p)
    named <- file.path(tempdir(), paste0("mdf-", unname(tools::md5sum(p)), ".txt"))
    file.rename(p, named)
    named
  }
  many_markers <- src_lines(c("\\lx a", sprintf("\\m%d x", 1:1001)))
  one_cell <- src_lines(c("\\lx a", "\\ge b", rep("\\xv c", 1e5)))
  wide <- src_lines(c(rep(c("\\lx a", "\\ge b"), 70000), sprintf("\\m%d x", 1:990)))
  fifo <- tempfile()
  has_fifo <- .Platform$OS.type == "unix" && system2("mkfifo", fifo) == 0L
})

# The line sources the file reader's other entry points take, but a
# replaced line whose bytes are not UTF-8 is refused here: the reader's
# lines are UTF-8 text.
mdf_source_cases <- function() {
  cases <- line_source_cases(function(src) bquote(ep("_read_mdf", .(src), "x")))
  for (i in seq_along(cases)) {
    if (cases[[i]]$label == "source: replaced lines with other marks") {
      cases[[i]]$ok <- FALSE
      cases[[i]]$error <- "line 2, column 5: the byte 0xFF is not valid UTF-8"
    }
  }
  cases
}

cases_read_mdf <- hardening_table("_read_mdf", .setup = bquote({
    .(line_source_setup)
    .(mdf_setup)
  }),
  hcase("valid", length(rm(mdf_ok)$row_unit), value = 2L),
  hcase("ids made", as.vector(rm(mdf_ok)$sense_id), value = c("x:1.1", "x:4.1")),
  sweep_args("_read_mdf", alist(mdf_ok, "x")),
  mdf_source_cases(),
  hcase("label two strings", rm(mdf_ok, c("a", "b")), error = "'label' must be one string"),
  hcase("label NA", rm(mdf_ok, NA_character_), error = "'label' must be one string"),
  hcase("label with ESC", rm(mdf_ok, "a\033b"), error = "control character"),
  hcase("label not UTF-8", rm(mdf_ok, bytes(0x61, 0xff)), error = TRUE),
  hcase("label of 5000 bytes", rm(mdf_ok, strrep("a", 5000)), error = "longer than 4096"),
  hcase("a NUL inside a line", rm(list(charToRaw("\\lx a\001b"), c(0L, 7L), integer(), character())), error = TRUE),
  hcase("a control character", rm(src_lines(c("\\lx a", "\\ge b\033[2Jc"))), error = "line 2, column 6: the control character 0x1B"),
  hcase("DEL", rm(src_lines(c("\\lx a", "\\ge \177"))), error = "line 2, column 5: the control character 0x7F"),
  hcase("invalid UTF-8", rm(list(c(charToRaw("\\lx a"), as.raw(c(0xe9, 0))), c(0L, 7L), integer(), character())),
        error = "line 1, column 6: the byte 0xE9 is not valid UTF-8"),
  hcase("a replaced line not UTF-8", rm(list(c(charToRaw("\\lx a"), as.raw(0)), c(0L, 6L), 1L, bytes(0x5c, 0x6c, 0x78, 0x20, 0xff))),
        error = "not valid UTF-8"),
  hcase("no lines", rm(list(raw(), 0L, integer(), character()))$header, value = character()),
  hcase("no entry", rm(src_lines(c("\\_sh v3.0", "text")))$header, value = c("\\_sh v3.0", "text")),
  hcase("an entry of nothing", length(rm(src_lines("\\lx"))$row_unit), value = 1L),
  hcase("a backslash alone", rm(src_lines(c("\\lx a", "\\")))$marker[7], value = ""),
  hcase("1001 markers", rm(many_markers), error = "more than 1000 distinct markers"),
  hcase("a cell of 10^5 values", nchar(rm(one_cell)$columns[[7]]), value = 199999L, heavy = TRUE),
  hcase("a table too wide", rm(wide), error = "more than 67108864 cells", heavy = TRUE),
  hcase("a line of 10^7 bytes", nchar(rm(src_lines(c("\\lx a", paste0("\\ge ", strrep("b", 1e7)))))$columns[[4]]), value = 10000000L, heavy = TRUE),
  hcase("ids read past their end", rm(mdf_ok)$entry_id[3], value = NA_character_),
  hcase("ids set", { v <- rm(mdf_ok)$entry_id; v[2] <- "z"; v }, value = c("x:1", "z")),
  sweep_call(quote(read_mdf(mdf_file(charToRaw("\\lx a\n\\ge b\n")), FALSE)), 1:2, "read_mdf()"),
  hcase("a directory", read_mdf(tempdir()), error = "is a folder, not a file"),
  hcase("a device", read_mdf("/dev/zero"), error = "not a regular file"),
  hcase("a FIFO", if (has_fifo) read_mdf(fifo) else stop("read_mdf(): not a regular file"), error = "not a regular file"),
  hcase("a missing file", read_mdf(file.path(tempdir(), "none.txt")), error = "cannot find the MDF dictionary file"),
  hcase("NUL bytes", read_mdf(mdf_file(as.raw(c(0x5c, 0x6c, 0x78, 0x20, 0x61, 0x00, 0x0a)))), error = "line 1, column 6 holds the byte 0x00"),
  hcase("truncated UTF-16", read_mdf(mdf_file(as.raw(c(0xff, 0xfe, 0x5c, 0x00, 0x6c)))), error = "not valid UTF-16"),
  hcase("a gzip file cut short", read_mdf(mdf_file(memCompress(charToRaw("\\lx a\n\\ge b\n"), "gzip")[1:12])), error = TRUE),
  hcase("random bytes", { set.seed(1); for (i in 1:50) try(read_mdf(mdf_file(as.raw(sample(0:255, 200, TRUE)))), silent = TRUE); TRUE },
        value = TRUE)
)

cases_file_kind <- hardening_table("_file_kind",
  hcase("kinds", ep("_file_kind", c(tempdir(), "/dev/null", file.path(tempdir(), "no such file"), NA)), value = c(2L, 3L, 0L, NA)),
  hcase("a regular file", ep("_file_kind", system.file("DESCRIPTION", package = "corvane")), value = 1L),
  hcase("a long path", ep("_file_kind", strrep("a/", 1e5)), value = 0L),
  hcase("a Latin-1 path", ep("_file_kind", iconv("caf\u00e9", "UTF-8", "latin1")), value = 0L),
  sweep_args("_file_kind", alist(c(".", "no such file")))
)

test_that("every marker with a role is read as the help page says", {
  lex <- read_mdf(mdf_fixture("markers.txt"))
  expect_s3_class(lex, "mdf_lexicon")
  expect_identical(names(lex), c("entry_id", "form", "form_lang", "morph_type", "homograph", "sense_id", "gloss", "pos",
                                 "definition", "line", "gloss_national", "gloss_regional", "definition_national",
                                 "definition_regional", "main_entry", "file", "hm", "lc", "ph", "va", "sn", "xv", "xe", "cf",
                                 "dt", "nt", "et", "file_marker"))
  u <- function(x) unname(as.vector(x))
  expect_identical(u(lex$entry_id), paste0("markers.txt:", c(4, 4, 23, 28, 35, 35, 35, 45, 45, 55, 63)))
  expect_identical(u(lex$sense_id), c(paste0("markers.txt:", c("4.1", "4.2", "23.1", "28.1", "35.1", "35.2", "35.3", "45.1", "45.2")),
                                      NA, "markers.txt:63.1"))
  expect_identical(lex$form, c("kelo", "kelo", "kelo-si", "kelo", "-mi", "-mi", "-mi", "sapa", "sapa", "tolo", ""))
  expect_identical(lex$homograph, c(1L, 1L, NA, 2L, NA, NA, NA, NA, NA, NA, NA))
  expect_identical(lex$hm, c("1", "1", NA, "2", NA, NA, NA, NA, NA, "2a", NA))
  expect_identical(lex$gloss, c("see", "understand", "look.at.oneself", "eye", "-PST", "-PFV", NA, "fish", "meal", NA, ""))
  # a sense's part of speech: its own, or the last before it; a \ps after a
  # sense's \ge opens the next sense
  expect_identical(lex$pos, c("v", "v", "vr", "n", "-tns", "-asp", "-asp", "n", "n", "v", ""))
  expect_identical(lex$morph_type, c(NA, NA, NA, NA, "suffix", "suffix", "suffix", NA, NA, NA, NA))
  # a continuation line joined with a blank; two fields of a cell with a line break
  expect_identical(lex$definition[c(1, 7)], c("to perceive with the eyes", "used of events that are over"))
  expect_identical(lex$xv[1], "nadu kelo-mi\nsapa kelo")
  expect_identical(lex$va[c(1, 2, 10)], c("kello", "kello", "tollo\ntol\u00f3"))
  expect_identical(lex$sn, c("1", "2", NA, NA, NA, NA, "3", NA, NA, NA, NA))
  expect_identical(lex$gloss_national, c("voir", "comprendre", rep(NA, 9)))
  expect_identical(lex[9, c("gloss_regional", "definition_national", "definition_regional", "file_marker")],
                   structure(list(gloss_regional = "pesk", definition_national = "poisson", definition_regional = "pesko",
                                  file_marker = "sapa.wav"), row.names = 9L, class = c("mdf_lexicon", "data.frame")))
  expect_identical(lex$cf, c(NA, "tolo", rep(NA, 9)))
  # the date stamp is the entry's, its subentry's too; an empty field is ""
  expect_identical(lex$dt, c(rep("02/Jan/2027", 3), "03/Jan/2027", rep("04/Jan/2027", 3), rep("05/Jan/2027", 2), "", NA))
  expect_identical(u(lex$main_entry), c(NA, NA, "markers.txt:4", rep(NA, 8)))
  expect_identical(lex$nt[c(4, 10)], c("a homograph: kelo (1) is the verb", "no sense yet"))
  expect_identical(lex$et[7], "from *mi \"end\"")
  expect_identical(lex$line, c(4L, 4L, 23L, 28L, 35L, 35L, 35L, 45L, 45L, 55L, 63L))
  expect_identical(attr(lex, "header"),
                   stats::setNames(list(c("\\_sh v3.0  400  MDF 4.0", "\\_DateStampHasFourDigitYear", "")), mdf_fixture("markers.txt")))
  out <- capture.output(print(lex))
  expect_identical(out[1], "<mdf_lexicon> 11 rows: 6 entries, 1 subentry")
  expect_identical(out[length(out)], "... 1 more rows")
})

test_that("read_mdf() agrees with the line-by-line reference on generated dictionaries", {
  # a few under valgrind, where the reference's R loops are slow
  for (seed in if (nzchar(Sys.getenv("CORVANE_VALGRIND"))) 1:3 else 1:40) {
    path <- random_mdf(seed, tempfile(fileext = ".txt"))
    got <- read_mdf(path)
    want <- reference_mdf(path)
    expect_identical(lapply(unclass(got), as.vector), want, label = sprintf("seed %d", seed))
    unlink(path)
  }
})

test_that("encodings, line endings, compression and Latin-1 lines are read as read_toolbox() reads them", {
  lines <- c("\\_sh v3.0  400  MDF 4.0", "", "\\lx t\u00e9nu", "\\ps n", "\\ge child", "\\dt 02/Jan/2027")
  plain <- tempfile(fileext = ".txt")
  writeLines(lines, plain, useBytes = TRUE)
  want <- read_mdf(plain)
  strip <- function(l) {
    l[c("file", "entry_id", "sense_id", "main_entry")] <- NULL
    attr(l, "header") <- NULL
    l
  }
  variants <- list(
    crlf = c(charToRaw(paste0(paste(enc2utf8(lines), collapse = "\r\n"), "\r\n"))),
    bom = c(as.raw(c(0xef, 0xbb, 0xbf)), readBin(plain, "raw", 1e4)),
    gzip = memCompress(readBin(plain, "raw", 1e4), "gzip"),
    no_last_eol = charToRaw(paste(enc2utf8(lines), collapse = "\n")))
  for (v in names(variants)) {
    p <- tempfile(fileext = ".txt")
    if (v == "gzip") {
      con <- gzfile(p, "wb")
      writeBin(readBin(plain, "raw", 1e4), con)
      close(con)
    } else writeBin(variants[[v]], p)
    expect_identical(strip(read_mdf(p)), strip(want), label = v)
  }
  utf16 <- tempfile(fileext = ".txt")
  writeBin(c(as.raw(c(0xff, 0xfe)), iconv(paste0(paste(lines, collapse = "\n"), "\n"), "UTF-8", "UTF-16LE", toRaw = TRUE)[[1]]), utf16)
  expect_message(l16 <- read_mdf(utf16), class = "corvane_message_utf16")
  expect_identical(strip(l16), strip(want))
  # a Latin-1 byte: refused with its line, or read with latin1 = TRUE
  latin <- tempfile(fileext = ".txt")
  writeBin(c(charToRaw("\\lx t"), as.raw(0xe9), charToRaw("nu\n\\ge child\n\\gn enfant \xe0 l'\xe9cole\n")), latin)
  expect_error(read_mdf(latin), "not valid UTF-8 at lines 1 and 3; the first bad byte is 0xE9, at character 6 of line 1",
               class = "corvane_error_encoding")
  expect_message(l1 <- read_mdf(latin, latin1 = TRUE), "read 3 bytes that are not UTF-8 as Latin-1, on lines 1 and 3",
                 class = "corvane_message_latin1")
  expect_identical(c(l1$form, l1$gloss_national), c("t\u00e9nu", "enfant \u00e0 l'\u00e9cole"))
  # control characters, with line and column
  ctl <- tempfile(fileext = ".txt")
  writeBin(charToRaw("\\lx a\n\\ge b\n\\de ab\033]0;title\007\n"), ctl)
  expect_error(read_mdf(ctl), "line 3, column 7 holds the byte 0x1B \\(a control character\\)", class = "corvane_error_not_text")
  vt <- tempfile(fileext = ".txt")
  writeBin(charToRaw("\\lx a\n\\ge b\v\n"), vt)
  expect_error(read_mdf(vt), "line 2, column 6: the control character 0x0B", class = "corvane_error_not_text")
})

test_that("only regular files are read; several files give one table", {
  expect_error(read_mdf(tempdir()), "is a folder, not a file", class = "corvane_error_file")
  expect_error(read_mdf(file.path(tempdir(), "none.txt")), "cannot find the MDF dictionary file", class = "corvane_error_file")
  skip_on_os("windows")
  expect_error(read_mdf("/dev/zero"), "not a regular file", class = "corvane_error_file")
  fifo <- tempfile()
  skip_if(system2("mkfifo", fifo) != 0L, "no mkfifo")
  expect_error(read_mdf(fifo), "not a regular file", class = "corvane_error_file")
  a <- file.path(tempfile(), "dict.txt")
  b <- file.path(tempfile(), "dict.txt")
  dir.create(dirname(a))
  dir.create(dirname(b))
  writeLines(c("\\lx kelo", "\\ge see", "\\va kello"), a)
  writeLines(c("\\lx sapa", "\\ge fish", "\\cf kelo"), b)
  two <- read_mdf(c(a, b))
  odd <- paste0(tempdir(), "/dict\033[2J", rawToChar(as.raw(0xff)), ".txt")
  file.copy(a, odd)
  expect_identical(as.vector(read_mdf(odd)$entry_id), "dict?[2J?.txt:1")
  expect_identical(as.vector(two$entry_id), c(paste0(a, ":1"), paste0(b, ":1")))
  expect_identical(two$va, c("kello", NA))
  expect_identical(two$cf, c(NA, "kelo"))
  expect_identical(names(attr(two, "header")), c(a, b))
})

test_that("the ids are made when read and behave as strings", {
  lex <- read_mdf(mdf_fixture("markers.txt"))
  ids <- unclass(lex)$sense_id
  plain <- as.vector(ids[seq_along(ids)])
  expect_identical(ids, plain)
  expect_identical(ids[3], "markers.txt:23.1")
  expect_identical(match("markers.txt:35.2", ids), 6L)
  expect_identical(paste0(ids[1:2], "!"), c("markers.txt:4.1!", "markers.txt:4.2!"))
  f <- tempfile()
  saveRDS(lex, f)
  expect_identical(readRDS(f), lex)
  v <- ids
  v[1] <- "changed"
  expect_identical(v[1:2], c("changed", "markers.txt:4.2"))
  expect_identical(ids[1], "markers.txt:4.1")
  expect_identical(sort(ids)[1], "markers.txt:23.1")
  expect_identical(rev(unclass(lex)$main_entry)[9], "markers.txt:4")
})

test_that("the khaling dictionary is read whole and joins to the khaling texts", {
  skip_under_valgrind()
  lex <- read_mdf(real_corpus("mdf", "khaling-dictionary.txt"))
  expect_identical(dim(lex), c(2123L, 40L))
  expect_identical(length(unique(lex$entry_id)), 2058L)
  expect_identical(sum(!is.na(unique(lex$main_entry))), 37L)
  expect_identical(attr(lex, "header")[[1]][1], "\\_sh v3.0  1065 MDF 4.0")
  # an entry of two senses written without \sn, each \ge with its \gn
  hurt <- lex[lex$form == "\u0266\u0289rt-si", c("gloss", "gloss_national", "pos")]
  expect_identical(hurt$gloss, c("fan oneself", "become strong"))
  expect_identical(hurt$pos, c("vr", "vr"))
  expect_identical(sum(lex$form == ""), 3L)
  # the morphemes of the khaling texts: 11,541 of 12,198 (94.6%) have an entry,
  # 11,541 of the 12,083 that are more than a joiner (95.5%)
  x <- suppressMessages(suppressWarnings(read_toolbox(real_corpus("khaling-texts.txt"), latin1 = TRUE)))
  m <- suppressWarnings(as.data.frame(x, level = "mb", lexicon = lex))
  expect_identical(c(sum(!is.na(m$entry_id)), nrow(m)), c(11541L, 12198L))
  expect_identical(sum(nzchar(gsub("^[-=]+|[-=]+$", "", m$mb))), 12083L)
  expect_equal(mean(!is.na(m$entry_id)), 0.946, tolerance = 0.001)
  a <- check_glosses(x, lexicon = lex)
  expect_true(all(c("lexicon", "inconsistent") %in% a$problem))
})

test_that("a time limit stops the reading of a large dictionary", {
  skip_under_valgrind()
  skip_on_cran()
  big <- tempfile(fileext = ".txt")
  one <- charToRaw(paste0(paste(c("\\lx kelo", "\\ps v", "\\ge see", "\\xv nadu kelo-mi sapa", "\\dt 02/Jan/2027"),
                                collapse = "\n"), "\n\n"))
  writeBin(rep(one, 6e5), big)
  on.exit(unlink(big))
  t0 <- Sys.time()
  got <- tryCatch({
    setTimeLimit(elapsed = 0.3, transient = TRUE)
    read_mdf(big)
    "finished"
  }, error = function(e) conditionMessage(e))
  setTimeLimit()
  expect_match(got, "time limit")
  expect_lt(as.numeric(Sys.time() - t0, units = "secs"), 3)
})

test_that("bad input to the dictionary reader gives errors, never a crash", {
  check_hardening_table(cases_read_mdf)
  check_hardening_table(cases_file_kind)
})
