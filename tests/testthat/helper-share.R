# Helpers of the sharing tests: golden files, an awkward record, a hand-made
# hits table, and the external programs the renderers are checked with.

share_fixture <- function(...) testthat::test_path("fixtures", "share", ...)

# Compares `text` (lines, or one string with newlines) with a golden file
# under fixtures/share/. A missing golden file is written and the test
# fails, so that a new file is looked at before it is trusted.
expect_golden <- function(text, name) {
  lines <- unlist(strsplit(paste(text, collapse = "\n"), "\n", fixed = TRUE))
  path <- share_fixture(name)
  if (!file.exists(path)) {
    writeLines(enc2utf8(lines), path, useBytes = TRUE)
    testthat::fail(sprintf("golden file %s was missing and has been written; check it by eye", name))
    return(invisible())
  }
  want <- readLines(path, encoding = "UTF-8", warn = FALSE)
  testthat::expect_identical(lines, want, label = sprintf("output for %s", name))
}

# One record with every character LaTeX treats specially among its words
# and glosses, aligned word for word (one morpheme per word).
awkward_glosses <- c("a_b", "x&y", "50%", "#1", "{z}", "c\\d", "~e", "e\u0301", "$", "a^b",
                     "1SG.PST", "Ab", "NEG")
awkward_corpus <- function() {
  words <- paste0("w", seq_along(awkward_glosses), c("_", "&", "%", "#", "{", "}", "\\", "~", "$", "^", "", "", ""))
  block <- write_aligned_strings(list(c("\\tx", words), c("\\mb", words), c("\\ge", awkward_glosses)))
  lines <- c("\\ref odd_1", block, "\\ft 100% {odd} & more")
  read_toolbox(lines, toolbox_format(c("ref", "tx", "mb", "ge", "ft")))
}

# Hits in the shape query_corpus() gives them.
hand_hits <- function(corpus, record, level, unit) {
  tiers <- corpus$tiers
  text <- mapply(function(l, u) tiers[[l]][u], level, unit)
  structure(data.frame(record = as.integer(record), id = tiers[[1]][record], level = level,
                       unit = as.integer(unit), text = unname(text), stringsAsFactors = FALSE),
            class = c("corvane_hits", "data.frame"))
}

# Runs `expr` with the programs it starts free of a sanitizer runtime that
# the test run may preload (Chromium hangs under it).
without_preload <- function(expr) {
  old <- Sys.getenv("LD_PRELOAD", unset = NA)
  if (!is.na(old)) {
    Sys.unsetenv("LD_PRELOAD")
    on.exit(Sys.setenv(LD_PRELOAD = old))
  }
  expr
}

# pdflatex on a document around `body` with package `style`; the log's
# error lines, or character() when it compiled.
# A program or package a test needs: the test skips on a user's machine
# without it and fails under CI, where tools/deps.sh installs it.
needs <- function(ok, what, debian) {
  if (isTRUE(ok)) return(invisible(TRUE))
  from <- if (identical(debian, "CRAN")) "from CRAN" else paste("Debian package", debian)
  msg <- sprintf("%s is not installed (%s; tools/deps.sh installs it)", what, from)
  if (identical(tolower(Sys.getenv("CI")), "true")) stop(msg, call. = FALSE)
  testthat::skip(msg)
}

# The LaTeX files the glossed examples load, with the Debian package of
# each: the three styles and what they require, and the IPA support.
latex_files <- c("gb4e.sty" = "texlive-humanities", "cgloss4e.sty" = "texlive-humanities",
                 "expex.sty" = "texlive-humanities", "xkeyval.sty" = "texlive-latex-recommended",
                 "linguex.sty" = "texlive-humanities", "xspace.sty" = "texlive-latex-base",
                 "fontenc.sty" = "texlive-latex-base", "inputenc.sty" = "texlive-latex-base",
                 "tipa.sty" = "tipa", "t3enc.def" = "tipa", "fontspec.sty" = "texlive-latex-recommended")

compile_latex <- function(body, style, engine = "pdflatex", preamble = NULL) {
  dir <- tempfile("latex-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  if (is.null(preamble)) preamble <- latex_preamble(body, style = style, engine = engine)
  doc <- c("\\documentclass{article}", preamble, "\\begin{document}", body, "\\end{document}")
  writeLines(enc2utf8(doc), file.path(dir, "doc.tex"), useBytes = TRUE)
  old <- setwd(dir)
  on.exit(setwd(old), add = TRUE, after = FALSE)
  out <- without_preload(suppressWarnings(system2(Sys.which(engine), c("-interaction=nonstopmode", "-halt-on-error", "doc.tex"),
                                                  stdout = TRUE, stderr = TRUE)))
  status <- attr(out, "status")
  log <- if (file.exists("doc.log")) readLines("doc.log", warn = FALSE) else out
  problems <- grep("^!|Missing character", log, value = TRUE)
  if (!is.null(status) && status != 0L && !length(problems)) problems <- paste(engine, "failed:", tail(out, 5))
  if (!file.exists("doc.pdf")) problems <- c(problems, "no PDF written")
  problems
}

chromium_binary <- function() {
  found <- Sys.which(c("chromium", "chromium-browser"))
  found[nzchar(found)][1]
}

# The left edges of the boxes in each word column of an HTML page, as
# headless Chromium lays it out: a list with one numeric vector per column
# (the word, morpheme and gloss boxes), in page order, grouped by example.
chromium_columns <- function(page) {
  bin <- chromium_binary()
  probe <- tempfile("probe-", fileext = ".html")
  profile <- tempfile("chromium-profile-")
  dir.create(profile)
  on.exit(unlink(c(probe, profile), recursive = TRUE))
  html <- readLines(page, encoding = "UTF-8", warn = FALSE)
  # the page has no scripts; the probe is added to a copy for the test only
  script <- c("<script>",
              "window.addEventListener('load', function () {",
              "  var out = [];",
              "  document.querySelectorAll('.igt').forEach(function (ex, i) {",
              "    ex.querySelectorAll('.igt-word').forEach(function (w) {",
              "      var r = [i];",
              "      w.querySelectorAll(':scope > span').forEach(function (b) { r.push(b.getBoundingClientRect().left.toFixed(2)); });",
              "      out.push(r.join(' '));",
              "    });",
              "  });",
              "  var p = document.createElement('pre'); p.id = 'probe'; p.textContent = out.join('\\n');",
              "  document.body.appendChild(p);",
              "});",
              "</script>")
  writeLines(enc2utf8(sub("</body>", paste(c(script, "</body>"), collapse = "\n"), html, fixed = TRUE)), probe,
             useBytes = TRUE)
  args <- c("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", paste0("--user-data-dir=", profile),
            if (identical(unname(Sys.info()[["effective_user"]]), "root")) "--no-sandbox",
            "--dump-dom", paste0("file://", normalizePath(probe)))
  dom <- without_preload(suppressWarnings(system2(bin, args, stdout = TRUE, stderr = FALSE, timeout = 60)))
  dom <- paste(dom, collapse = "\n")
  text <- regmatches(dom, regexpr("(?s)<pre id=\"probe\">.*?</pre>", dom, perl = TRUE))
  if (!length(text)) return(NULL)
  rows <- strsplit(strsplit(gsub("</?pre[^>]*>", "", text), "\n", fixed = TRUE)[[1]], " ", fixed = TRUE)
  lapply(rows, as.numeric)
}

# The reference of the examples' pieces (the package works them out for all
# records at once): one record's example pieces, the literal way. The pieces of one record's example: its words, each word's morphemes and
# glosses as parts with the joiners between them, the translation, and where
# hits fall (on words, or on the morphemes of a word).
example_pieces_reference <- function(corpus, r, rows, tiers, marks) {
  tiers_ <- corvane:::corpus_tiers(corpus)
  tok <- corvane:::corpus_tok(corpus)
  w <- tiers$words
  wcol <- tok[[w$level]][rows]
  pos <- unique(wcol[!is.na(wcol)])
  words <- corvane:::na_blank(tiers_[[w$tier]][pos])
  # the morphemes tier decides where the boundaries lie and which joiner
  # marks them; without it the glosses decide themselves
  base <- if (!is.null(tiers$morphemes)) tiers$morphemes else tiers$glosses
  units <- NULL
  if (!is.null(base)) {
    col <- tok[[base$level]][rows]
    units <- lapply(pos, function(p) {
      q <- col[wcol %in% p]
      unique(q[!is.na(q)])
    })
  }
  morphs <- glosses <- NULL
  if (!is.null(units)) {
    bj <- corvane:::joiner_chars(tiers$joiners[[base$tier]])
    seg <- lapply(units, function(u) tiers_[[base$tier]][u])
    if (!is.null(tiers$morphemes)) morphs <- lapply(seg, function(s) word_parts_reference(s, s, bj, bj))
    if (!is.null(tiers$glosses)) {
      gj <- corvane:::joiner_chars(tiers$joiners[[tiers$glosses$tier]])
      gt <- tiers_[[tiers$glosses$tier]]
      glosses <- lapply(seq_along(units), function(i) {
        g <- gt[units[[i]]]
        # an unglossed word is one ellipsis; punctuation is left unglossed
        if (!length(g) || all(is.na(g))) {
          punct <- attr(corpus, "unit.columns", exact = TRUE)[[names(tok)[w$level]]]$punct
          return(list(parts = if (isTRUE(punct[pos[i]])) "" else "\u2026", seps = character()))
        }
        word_parts_reference(g, seg[[i]], gj, bj)
      })
    }
  }
  # a record with words but no morpheme at all is words only: no morpheme
  # or gloss lines (empty ones would read as data)
  words_only <- !is.null(units) && length(units) > 0L && all(lengths(units) == 0L) && base$level != w$level
  if (words_only) {
    units <- NULL
    morphs <- NULL
    glosses <- NULL
  }
  tr <- if (is.null(tiers$translation)) NA_character_ else tiers_[[tiers$translation$tier]][r]
  hit <- rep(FALSE, length(pos))
  seg_hit <- lapply(if (is.null(units)) list() else units, function(u) rep(FALSE, max(1L, length(u))))
  for (k in seq_len(nrow(marks))) {
    lv <- match(corvane:::as_utf8(marks$level[k]), corvane:::as_utf8(names(tok)))
    if (is.na(lv) || lv < 2L) next
    if (!is.null(base) && lv == base$level && lv != w$level) {
      for (i in seq_along(units)) seg_hit[[i]] <- seg_hit[[i]] | (if (length(units[[i]])) units[[i]] %in% marks$unit[k] else FALSE)
    } else {
      hit <- hit | pos %in% wcol[tok[[lv]][rows] %in% marks$unit[k]]
    }
  }
  list(record = r, id = tiers_[[1]][r], words = words, word_pos = pos, morph_parts = morphs, gloss_parts = glosses,
       morphemes = if (!is.null(morphs)) vapply(morphs, join_parts_reference, ""),
       glosses = if (!is.null(glosses)) vapply(glosses, join_parts_reference, ""),
       translation = if (is.na(tr)) NULL else tr, hit = hit, seg_hit = seg_hit, words_only = words_only)
}

# One word's segments as the Leipzig rules write them: the bare parts and the
# joiner between each two (the one the boundary's morphemes carry, `-` when
# they carry none); joiners at the word's edges stay with their part. `seg`
# are the texts, `by` the morphemes that decide the boundaries; an unglossed
# segment is an ellipsis.
word_parts_reference <- function(seg, by, seg_joiners, by_joiners) {
  k <- length(seg)
  seg[is.na(seg)] <- "\u2026"
  by[is.na(by)] <- ""
  if (k <= 1L) return(list(parts = if (k) seg else "", seps = character()))
  first <- substr(by, 1L, 1L)
  last <- substr(by, nchar(by), nchar(by))
  parts <- seg
  for (i in seq_len(k)) {
    if (i > 1L) parts[i] <- strip_joiner_reference(parts[i], seg_joiners, lead = TRUE)
    if (i < k) parts[i] <- strip_joiner_reference(parts[i], seg_joiners, lead = FALSE)
  }
  seps <- ifelse(last[-k] %in% by_joiners, last[-k], ifelse(first[-1] %in% by_joiners, first[-1], "-"))
  list(parts = parts, seps = seps)
}

strip_joiner_reference <- function(s, joiners, lead) {
  if (!nzchar(s) || !length(joiners)) return(s)
  ch <- if (lead) substr(s, 1L, 1L) else substr(s, nchar(s), nchar(s))
  if (!ch %in% joiners) return(s)
  if (lead) substr(s, 2L, nchar(s)) else substr(s, 1L, nchar(s) - 1L)
}

# A word from its parts: each part through `part`, the hit ones through
# `mark`, the joiners through `sep`.
join_parts_reference <- function(w, hit = FALSE, part = identity, mark = identity, sep = identity) {
  p <- part(w$parts)
  hit <- rep_len(hit, length(p))
  p[hit] <- mark(p[hit])
  paste0(p, c(sep(w$seps), ""), collapse = "")
}

# The glosses of the HTML output escaped and abbreviations in small
# capitals, string by string: the reference of the package's html_gloss().
html_gloss_reference <- function(x) {
  vapply(x, function(s) {
    m <- gregexpr("[\\p{L}\\p{M}\\p{N}]+", s, perl = TRUE)
    parts <- regmatches(s, m)[[1]]
    abbr <- vapply(parts, corvane:::is_abbreviation, NA)
    rest <- regmatches(s, m, invert = TRUE)[[1]]
    shown <- ifelse(abbr, paste0("<span class=\"igt-abbr\">", corvane:::html_escape(tolower(parts)), "</span>"),
                    corvane:::html_escape(parts))
    paste0(corvane:::html_escape(rest), c(shown, ""), collapse = "")
  }, "", USE.NAMES = FALSE)
}

# The renderers of one example, as the package had them before examples
# were laid out all at once: the references of render_text_columns() and
# render_html_columns().
render_text_reference <- function(e, width = Inf) {
  label <- paste0("(", e$id, ")")
  pad <- strrep(" ", corvane:::char_len(label) + 1L)
  lines <- c(corvane:::aligned_lines(e, width - corvane:::char_len(label) - 1L), if (!is.null(e$translation)) corvane:::quoted(e$translation))
  prefix <- c(paste0(label, " "), rep(pad, length(lines) - 1L))
  prefix[!nzchar(lines)] <- ""
  paste0(paste0(prefix, lines, collapse = "\n"), "\n")
}

render_html_reference <- function(e) {
  nbsp <- function(x) ifelse(nzchar(x), x, "&#160;")
  # a word hit highlights its column, a morpheme hit the morpheme and its gloss
  lines <- if (!is.null(e$lines)) e$lines else corvane:::example_lines(e, corvane:::html_escape, corvane:::html_gloss, corvane:::html_mark)
  words <- corvane:::html_escape(e$words)
  w <- nbsp(words)
  m <- if (!is.null(e$morph_parts)) paste0("<span class=\"igt-m\">", nbsp(lines[[2]]), "</span>") else ""
  g <- if (!is.null(e$gloss_parts)) paste0("<span class=\"igt-g\">", nbsp(lines[[length(lines)]]), "</span>") else ""
  cls <- ifelse(e$hit, "igt-word igt-hit", "igt-word")
  cols <- paste0("<div class=\"", cls, "\"><span class=\"igt-w\">", w, "</span>", m, g, "</div>")
  paste0("<div class=\"igt\" id=\"", e$label, "\">\n",
         "<p class=\"igt-label\">(", corvane:::html_escape(e$id), ")</p>\n",
         "<div class=\"igt-words\">\n", paste0(cols, "\n", collapse = ""), "</div>\n",
         if (!is.null(e$translation)) paste0("<p class=\"igt-ft\">", corvane:::html_escape(corvane:::quoted(e$translation)), "</p>\n"),
         "</div>\n")
}

# Strings pasted together by group, one position of the groups at a time:
# the reference of the native concatenation.
concat_by_reference <- function(x, g, n) {
  out <- character(n)
  at <- stats::ave(seq_along(g), g, FUN = seq_along)
  for (j in seq_len(max(0L, at))) {
    i <- which(at == j)
    out[g[i]] <- paste0(out[g[i]], x[i])
  }
  out
}

# The rows of examples.csv record by record and word by word, as
# write_cldf() built them before they were built column by column: the
# reference of corvane:::cldf_examples().
cldf_examples_reference <- function(corpus, tiers, notes, defaults, words, morphemes, glosses, translation, include, ids_as,
                                    language, extra, fn) {
  ex <- suppressWarnings(corvane:::collect_examples(corpus, NULL, words, morphemes, glosses, translation, fn, defaults, parts = FALSE))
  tt <- corvane:::corpus_tiers(corpus)
  n <- length(tt[[1]])
  by_rec <- vector("list", n)
  for (e in ex) by_rec[[e$record]] <- e
  raw <- corvane:::source_lines(corpus)
  ids <- tt[[1]]
  fmt <- attr(corpus, "format.descriptor")
  tok <- corvane:::corpus_tok(corpus)
  info <- attr(corpus, "cldf", exact = TRUE)
  sep <- "\t"
  if (is.list(info) && is.data.frame(info$columns)) {
    s <- info$columns$separator[match("words", info$columns$role)]
    if (length(s) == 1L && !is.na(s) && nzchar(s)) sep <- s
  }
  # the units of level `lv` under each word of an example, in order
  segs_of <- function(e, lv) {
    rows <- which(tok[[1]] == e$record)
    lapply(e$word_pos, function(w) unique(stats::na.omit(tok[[lv]][rows[tok[[tiers$words$level]][rows] %in% w]])))
  }
  ml <- if (!is.null(tiers$morphemes)) tiers$morphemes$level else NA_integer_
  mj <- if (is.na(ml)) character() else corvane:::joiner_chars(fmt$joiners[[tiers$morphemes$tier]])
  # the words with morphemes: their morphemes, the joiners between them;
  # glosses without morphemes: the word as its one morpheme, glossed with
  # its glosses joined
  wm <- list()
  g_only <- is.null(tiers$morphemes) && !is.null(tiers$glosses)
  for (e in ex) {
    if (g_only) {
      units <- segs_of(e, tiers$glosses$level)
      gj <- corvane:::joiner_chars(fmt$joiners[[tiers$glosses$tier]])
      for (i in seq_along(e$words)) {
        u <- units[[i]]
        if (!length(u)) next
        g <- tt[[tiers$glosses$tier]][u]
        if (tiers$glosses$level != tiers$words$level) {
          g <- if (all(is.na(g))) NA_character_ else join_parts_reference(word_parts_reference(g, g, gj, gj))
        }
        wm[[length(wm) + 1L]] <- list(record = e$record, word = i, text = e$words[i], units = u, m = e$words[i], seps = character(),
                                      graw = g)
      }
      next
    }
    plain <- is.null(tiers$morphemes) || isTRUE(e$words_only)
    units <- if (plain) NULL else segs_of(e, ml)
    for (i in seq_along(e$words)) {
      u <- if (plain) integer() else units[[i]]
      if (!length(u)) next
      m <- tt[[tiers$morphemes$tier]][u]
      m[is.na(m)] <- ""
      seps <- vapply(seq_along(m)[-1], function(b) {
        cur <- tt[[tiers$morphemes$tier]][u[b - 1]]
        nxt <- tt[[tiers$morphemes$tier]][u[b]]
        cur[is.na(cur)] <- ""
        nxt[is.na(nxt)] <- ""
        for (j in mj) if (endsWith(cur, j)) return(j)
        for (j in mj) if (startsWith(nxt, j)) return(j)
        "-"
      }, "")
      wm[[length(wm) + 1L]] <- list(record = e$record, word = i, text = e$words[i], units = u, m = m, seps = seps)
    }
  }
  key <- vapply(wm, function(w) paste(w$record, w$word), "")
  conv_of <- function(values) {
    f <- b <- 0L
    for (v in values) for (k in seq_along(v)[-1]) {
      f <- f + !cldf_plain_ref(v[k - 1], v[k], "following")
      b <- b + !cldf_plain_ref(v[k - 1], v[k], "between")
    }
    if (b < f) "between" else "following"
  }
  g_of <- function(w) if (is.null(tiers$glosses)) rep(NA_character_, length(w$units)) else if (g_only) w$graw else tt[[tiers$glosses$tier]][w$units]
  conv_m <- conv_of(lapply(wm, `[[`, "m"))
  conv_g <- conv_of(lapply(wm, function(w) { g <- g_of(w); g[is.na(g)] <- "\u2026"; g }))
  inexact <- list()
  # every word's analysis and gloss, each as it reads back: plain, else with
  # the mark at every boundary
  for (k in seq_along(wm)) {
    w <- wm[[k]]
    a <- cldf_item_glued_ref(w$m, conv_m, w$seps, "words")
    gl <- if (is.null(tiers$glosses)) list(item = "\u2026", exact = TRUE) else cldf_item_glued_ref(g_of(w), conv_g, w$seps, "glosses")
    # one morpheme whose text and gloss split into different numbers of
    # parts: read whole, so written as it is
    g1 <- g_of(w)
    if (length(w$m) == 1L && !is.null(tiers$glosses) && nzchar(w$m) && !is.na(g1) && nzchar(g1) &&
        !g1 %in% c("\u2026", "-\u2026", "=\u2026") &&
        length(cldf_split_ref(w$m, if (conv_m == "between") 3L else 1L)) != length(cldf_split_ref(g1, if (conv_g == "between") 3L else 1L))) {
      a <- list(item = w$m, exact = TRUE)
      gl <- list(item = g1, exact = TRUE)
    }
    if (!a$exact || !gl$exact) inexact[[length(inexact) + 1L]] <- w
    wm[[k]]$a <- a$item
    wm[[k]]$g <- gl$item
  }
  status <- corvane:::record_status(corpus)
  unaligned <- which(!status %in% "ok")
  if (include == "glossed" && length(unaligned)) {
    corvane:::warn_user(fn, sprintf("%d record%s that failed to align or %s not glossed %s left out (first: '%s'); include = \"all\" writes %s with the primary text and translation only",
                          length(unaligned), if (length(unaligned) == 1L) "" else "s", if (length(unaligned) == 1L) "is" else "are",
                          if (length(unaligned) == 1L) "is" else "are", ids[unaligned[1]], if (length(unaligned) == 1L) "it" else "them"),
              class = "corvane_warning_unaligned")
  }
  rows <- lapply(seq_len(n), function(r) {
    e <- by_rec[[r]]
    if (include == "glossed" && r %in% unaligned) return(FALSE)
    if (!is.null(e)) {
      at <- match(paste(r, seq_along(e$words)), key)
      analyzed <- ifelse(is.na(at), e$words, vapply(at, function(k) if (is.na(k)) "" else wm[[k]]$a, ""))
      glossed <- ifelse(is.na(at), "", vapply(at, function(k) if (is.na(k)) "" else wm[[k]]$g, ""))
      return(list(r, paste(e$words[nzchar(e$words)], collapse = " "), paste(analyzed, collapse = sep),
                  paste(glossed, collapse = sep), isTRUE(e$words_only)))
    }
    text <- gsub(" +", " ", field_text_reference(raw[[r]], tiers$words$marker))
    if (!nzchar(text)) return(NULL)
    list(r, text, "", "")
  })
  dropped <- vapply(rows, isFALSE, NA)
  rows[dropped] <- list(NULL)
  rows <- Filter(Negate(is.null), rows)
  recs <- vapply(rows, `[[`, 0L, 1L)
  left <- setdiff(seq_len(n), c(recs, which(dropped)))
  if (length(left)) {
    corvane:::warn_user(fn, sprintf("record%s %s %s no words and %s left out", if (length(left) > 1L) "s" else "",
                          corvane:::quote_list(ids[left]), if (length(left) > 1L) "have" else "has",
                          if (length(left) > 1L) "are" else "is"), class = "corvane_warning_unaligned")
  }
  only <- recs[vapply(rows, function(x) isTRUE(x[5][[1]]), NA)]
  if (length(only)) {
    corvane:::warn_user(fn, sprintf("%d record%s words but no morphemes (first: '%s'); %s Analyzed_Word holds the words and %s Gloss items are empty",
                          length(only), if (length(only) == 1L) " has" else "s have", ids[only[1]],
                          if (length(only) == 1L) "its" else "their", if (length(only) == 1L) "its" else "their"),
              class = "corvane_warning_words_only")
  }
  per_record <- function(t) if (is.null(t)) rep(NA_character_, length(recs)) else tt[[t$tier]][recs]
  primary <- vapply(rows, `[[`, "", 2L)
  roles <- fmt$roles
  pt <- if ("primary_text" %in% names(roles)) match(roles[["primary_text"]], names(tt)) else NA_integer_
  if (!is.na(pt)) primary <- ifelse(is.na(tt[[pt]][recs]), primary, tt[[pt]][recs])
  own <- corvane:::corpus_records(corpus)$language
  lang <- if (is.null(own)) rep(NA_character_, length(recs)) else as.character(own)[recs]
  if (!is.null(language)) lang[is.na(lang)] <- language
  examples <- data.frame(
    ID = (if (ids_as == "escaped") corvane:::cldf_id(ids) else corvane:::example_ids(ids))[recs], Language_ID = lang,
    Primary_Text = primary, Analyzed_Word = vapply(rows, `[[`, "", 3L),
    Gloss = vapply(rows, `[[`, "", 4L),
    Translated_Text = per_record(tiers$translation), Comment = per_record(notes), stringsAsFactors = FALSE)
  more <- cldf_extra_columns_reference(corpus, tiers, notes, by_rec, recs, sep, extra, wm, key, segs_of, fn)
  for (nm in names(more$columns)) examples[[nm]] <- more$columns[[nm]]
  inexact <- c(inexact, more$inexact)
  if (length(inexact) || length(more$left_out)) {
    msg <- character()
    if (length(inexact)) {
      w <- inexact[[1]]
      msg <- sprintf("%d word%s cannot be written so that %s back with the same morphemes and glosses (first: '%s' of record '%s'); %s written as near as CLDF lists allow",
                     length(inexact), if (length(inexact) == 1L) "" else "s", if (length(inexact) == 1L) "it reads" else "they read",
                     w$text, ids[w$record], if (length(inexact) == 1L) "it is" else "they are")
    }
    if (length(more$left_out)) {
      msg <- c(msg, sprintf("the tier%s %s on %s that CLDF lists cannot hold %s not written", if (length(more$left_out) == 1L) "" else "s",
                            corvane:::quote_list(more$left_out), if (length(more$left_out) == 1L) "a level" else "levels",
                            if (length(more$left_out) == 1L) "is" else "are"))
    }
    corvane:::warn_user(fn, paste(msg, collapse = "; "), class = "corvane_warning_not_written")
  }
  list(examples = examples, extra = names(more$columns), joiners = c(Analyzed_Word = conv_m, Gloss = conv_g, more$joiners),
       levels = more$levels, records = recs)
}

# Whether a boundary between parts `cur` and `nxt` is written without the
# mark under a convention.
cldf_plain_ref <- function(cur, nxt, conv) {
  j <- function(ch) ch %in% c("-", "=")
  first <- substr(nxt, 1L, 1L)
  last <- if (nzchar(cur)) substr(cur, nchar(cur), nchar(cur)) else ""
  if (conv == "following") nzchar(cur) && !j(last) && j(first) && nzchar(sub("^[-=]+", "", nxt))
  else nzchar(cur) && nzchar(nxt) && !j(last) && !j(first)
}

# A word's parts as one list item, boundary by boundary.
cldf_glue_ref <- function(parts, conv, seps, marks) {
  k <- length(parts)
  plain <- vapply(seq_len(k - 1L), function(b) cldf_plain_ref(parts[b], parts[b + 1L], conv), NA)
  if (marks || !all(plain)) {
    out <- paste(parts, collapse = "\u2027")
    if (k == 1L || !nzchar(parts[k])) out <- paste0(out, "\u2027")
    return(out)
  }
  out <- parts[1]
  for (b in seq_len(k - 1L)) {
    glue <- if (conv == "following") "" else if (seps[b] %in% c("-", "=")) seps[b] else "-"
    out <- paste0(out, glue, parts[b + 1L])
  }
  out
}

# A list item split into its parts as read_cldf() splits it, character by
# character: at the marks where it has one, else before each run of joiners
# between two other characters (the run's first joiner dropped in mode 3).
cldf_split_ref <- function(x, mode) {
  if (is.na(x) || !nzchar(x)) return(character())
  if (grepl("\u2027", x, fixed = TRUE)) return(strsplit(x, "\u2027", fixed = TRUE)[[1]])
  ch <- strsplit(x, "")[[1]]
  j <- ch %in% c("-", "=")
  parts <- character()
  cur <- ch[1]
  i <- 2L
  while (i <= length(ch)) {
    if (j[i] && !j[i - 1L]) {
      e <- i
      while (e <= length(ch) && j[e]) e <- e + 1L
      if (e > length(ch)) {
        cur <- paste0(cur, paste(ch[i:length(ch)], collapse = ""))
        break
      }
      parts <- c(parts, cur)
      from <- if (mode == 3L) i + 1L else i
      cur <- paste(ch[seq_len(e - from) + from - 1L], collapse = "")
      i <- e
      next
    }
    cur <- paste0(cur, ch[i])
    i <- i + 1L
  }
  c(parts, cur)
}

# A word's parts (NA: no value) as the item of a column of `kind`: glued
# plainly where that reads back to them, else with the mark at every
# boundary; list(item, exact).
cldf_item_glued_ref <- function(parts, conv, seps, kind) {
  text <- parts
  text[is.na(text)] <- if (kind == "words") "" else "\u2026"
  if (kind != "words" && all(is.na(parts))) return(list(item = "\u2026", exact = TRUE))
  item <- cldf_glue_ref(text, conv, seps, FALSE)
  if (cldf_item_reads_ref(item, parts, kind, conv)) return(list(item = item, exact = TRUE))
  item <- cldf_glue_ref(text, conv, seps, TRUE)
  list(item = item, exact = cldf_item_reads_ref(item, parts, kind, conv))
}

# Whether a column's item reads back to a word's parts, as read_cldf()
# reads a column of `kind`.
cldf_item_reads_ref <- function(item, parts, kind, conv) {
  mode <- if (conv == "between") 3L else 1L
  k <- length(parts)
  if (kind == "values") {
    got <- cldf_item_ref(item, k, mode)
    if (is.null(got)) return(FALSE)
  } else if (kind == "words") {
    got <- if (!nzchar(item)) "" else cldf_split_ref(item, mode)
    parts[is.na(parts)] <- ""
  } else {
    if (item == "\u2026") {
      got <- rep(NA_character_, k)
    } else {
      got <- cldf_split_ref(item, mode)
      got[got %in% c("\u2026", "-\u2026", "=\u2026")] <- NA_character_
    }
  }
  length(got) == k && identical(is.na(got), is.na(parts)) && all(got[!is.na(parts)] == parts[!is.na(parts)])
}

# The values of a list item placed on a word's `k` morphemes as read_cldf()
# places them; NULL where they are not placed.
cldf_item_ref <- function(item, k, mode) {
  if (identical(item, "\u2026")) return(rep(NA_character_, k))
  p <- cldf_split_ref(item, mode)
  if (length(p) != k) {
    if (k == 1L) p <- item else return(NULL)
  }
  p[p %in% c("\u2026", "-\u2026", "=\u2026")] <- NA_character_
  p
}

# The corpus's further tiers as columns, record by record: those of the
# words level as lists, those of the morpheme level as lists of their parts
# glued as glosses are, per-record tiers as values.
cldf_extra_columns_reference <- function(corpus, tiers, notes, by_rec, recs, sep, extra, wm, key, segs_of, fn) {
  tt <- corvane:::corpus_tiers(corpus)
  markers <- names(tt)
  fmt <- attr(corpus, "format.descriptor")
  info <- attr(corpus, "cldf", exact = TRUE)
  role <- function(r) if (r %in% names(fmt$roles)) match(fmt$roles[[r]], markers) else NA_integer_
  used <- c(1L, tiers$words$tier, tiers$morphemes$tier, tiers$glosses$tier, tiers$translation$tier, notes$tier,
            role("primary_text"), role("primary_words"))
  if (is.list(info) && !is.null(info$translations)) used <- c(used, match(unique(info$translations$tier), markers))
  wl <- tiers$words$level
  ml <- if (!is.null(tiers$morphemes)) tiers$morphemes$level else NA_integer_
  taken <- c("ID", "Language_ID", "Primary_Text", "Analyzed_Word", "Gloss", "Translated_Text", "Comment", "Meta_Language_ID",
             "Text_ID", "Media_ID", "Start", "End", "Main_Example_ID")
  out <- list(columns = list(), joiners = character(), levels = character(), inexact = list(), left_out = character())
  if (!extra) return(out)
  for (t in setdiff(seq_along(markers), stats::na.omit(used))) {
    lv <- fmt$levels[t]
    if (lv < 2L) {
      items <- tt[[t]][recs]
      level <- "r"
    } else if (lv == wl) {
      items <- vapply(recs, function(r) {
        e <- by_rec[[r]]
        if (is.null(e)) "" else paste(corvane:::na_blank(tt[[t]][e$word_pos]), collapse = sep)
      }, "")
      level <- "w"
    } else if (!is.na(ml) && lv == ml && !is.null(tiers$morphemes)) {
      vals <- lapply(wm, function(w) tt[[t]][w$units])
      conv <- {
        f <- b <- 0L
        for (v in vals) {
          v[is.na(v)] <- "\u2026"
          for (k in seq_along(v)[-1]) {
            f <- f + !cldf_plain_ref(v[k - 1], v[k], "following")
            b <- b + !cldf_plain_ref(v[k - 1], v[k], "between")
          }
        }
        if (b < f) "between" else "following"
      }
      item_of <- character(length(wm))
      for (k in seq_along(wm)) {
        got <- cldf_item_glued_ref(vals[[k]], conv, wm[[k]]$seps, "values")
        if (!got$exact) out$inexact[[length(out$inexact) + 1L]] <- wm[[k]]
        item_of[k] <- got$item
      }
      items <- vapply(recs, function(r) {
        e <- by_rec[[r]]
        if (is.null(e) || isTRUE(e$words_only)) return("")
        at <- match(paste(r, seq_along(e$words)), key)
        paste(ifelse(is.na(at), "", item_of[at]), collapse = sep)
      }, "")
      level <- "m"
      out$joiners[[markers[t]]] <- conv
    } else {
      out$left_out <- c(out$left_out, markers[t])
      next
    }
    name <- markers[t]
    if (is.list(info) && is.data.frame(info$columns)) {
      k <- match(name, info$columns$tier)
      if (!is.na(k)) name <- info$columns$name[k]
    }
    if (name %in% c(taken, names(out$columns))) name <- paste0(name, "_tier")
    if (level == "m") names(out$joiners)[length(out$joiners)] <- name
    out$columns[[name]] <- items
    out$levels[[name]] <- level
  }
  out
}

# The text of a tier's lines (with their continuation lines) in raw record
# lines, joined by blanks.
field_text_reference <- function(lines, marker) {
  if (!length(lines)) return("")
  mk <- corvane:::line_markers(lines)
  owner <- cummax(ifelse(is.na(mk), 0L, seq_along(lines)))
  mine <- owner > 0L & mk[pmax(owner, 1L)] %in% marker
  content <- ifelse(is.na(mk), lines, sub("^ *\\\\[^ ]*", "", lines))
  content <- trimws(content[mine])
  paste(content[nzchar(content)], collapse = " ")
}

# HTML escaped by regular expressions: the reference of the native
# corvane:::html_escape().
html_escape_reference <- function(x) {
  if (!is.character(x)) x <- as.character(x)
  i <- grep("[&<>\"]", x, perl = TRUE)
  if (!length(i)) return(x)
  y <- gsub("&", "&amp;", x[i], fixed = TRUE)
  y <- gsub("<", "&lt;", y, fixed = TRUE)
  y <- gsub(">", "&gt;", y, fixed = TRUE)
  x[i] <- gsub("\"", "&quot;", y, fixed = TRUE)
  x
}

# The bytes of view_corpus()'s pages as they were made from one string per
# record, each page pasted as one string and its links made name by name:
# the reference of the view's pages pasted natively from the records'
# pieces.  A named list (file name, page bytes).
view_pages_reference <- function(corpus, file, title, per_page = 2000L) {
  ns <- asNamespace("corvane")
  tiers <- ns$share_args(NULL, list(), "view_corpus()")
  cols <- suppressWarnings(ns$collect_examples(corpus, NULL, NULL, NULL, NULL, NULL, "view_corpus()", tiers$defaults, columns = TRUE))
  players <- ns$media_players(corpus, seq_len(ns$n_records(corpus)), NULL, "view_corpus()", dirname(file))
  points <- ns$points_html(corpus)
  body <- ns$render_html_columns(cols, ns$columns_lines(cols, ns$html_escape, ns$html_gloss, ns$html_mark), cols$label,
                                 players[cols$record], points[cols$record])
  at <- cols$record
  log <- parse_log(corpus, problems = FALSE)
  raw <- ns$source_lines(corpus)
  other <- setdiff(seq_len(nrow(log)), at)
  anchors <- ns$example_ids(ns$corpus_tiers(corpus)[[1]])
  why <- ifelse(log$status[other] %in% "failure", ns$message_head(log$message[other]), log$status[other])
  lines <- raw[other]
  text <- vapply(lines, paste, "", collapse = "\n")
  shown <- paste0("<div class=\"", ns$timed_class(players[other]), "\" id=\"", anchors[other], "\">\n<p class=\"igt-label\">(",
                  html_escape_reference(log$id[other]), ")</p>\n", players[other], "<p class=\"igt-failed\">",
                  html_escape_reference(why), "</p>\n",
                  ifelse(lengths(lines) > 0L, paste0("<pre class=\"igt-raw\">", html_escape_reference(text), "</pre>\n"), ""),
                  "</div>\n")
  if (!length(other)) shown <- character()
  body <- c(body, shown)[order(c(at, other))]
  page <- function(title, body, nav = NULL, blocks = FALSE) {
    head <- c("<!DOCTYPE html>", "<html>", "<head>", "<meta charset=\"utf-8\">",
              paste0("<title>", html_escape_reference(title), "</title>"), "<style>", sub("\n$", "", ns$gloss_css()), "</style>",
              "</head>", "<body>", nav, paste0("<h1>", html_escape_reference(title), "</h1>"))
    middle <- if (blocks) charToRaw(enc2utf8(paste(body, collapse = ""))) else charToRaw(enc2utf8(paste0(body, "\n", collapse = "")))
    c(charToRaw(enc2utf8(paste0(head, "\n", collapse = ""))), middle,
      charToRaw(enc2utf8(paste0(c(nav, "</body>", "</html>"), "\n", collapse = ""))))
  }
  if (length(body) <= per_page) return(stats::setNames(list(page(title, body, blocks = TRUE)), basename(file)))
  text_of <- ns$corpus_records(corpus)$text
  key <- ifelse(is.na(text_of), "\001", text_of)
  run <- cumsum(c(TRUE, key[-1L] != key[-length(key)]))
  within <- stats::ave(seq_along(run), run, FUN = seq_along)
  page_of <- cumsum(c(TRUE, run[-1L] != run[-length(run)] | (within[-1L] - 1L) %% per_page == 0L))
  n_pages <- max(page_of)
  stem <- sub("[.]html?$", "", basename(file), ignore.case = TRUE)
  names <- sprintf("%s-%d.html", stem, seq_len(n_pages))
  first <- match(seq_len(n_pages), page_of)
  label <- ifelse(is.na(text_of[first]), "(records before the first text)", text_of[first])
  parts <- tabulate(run[first], max(run))[run[first]]
  part_no <- stats::ave(seq_len(n_pages), run[first], FUN = seq_along)
  label <- ifelse(parts > 1L, sprintf("%s (part %d of %d)", label, part_no, parts), label)
  count <- tabulate(page_of, n_pages)
  link <- function(href, text) sprintf("<a href=\"%s\">%s</a>", html_escape_reference(ns$page_href(href)), html_escape_reference(text))
  index <- c(sprintf("<p>%d records on %d pages, by text.</p>", length(body), n_pages), "<ol class=\"igt-index\">",
             sprintf("<li>%s (%d record%s)</li>", vapply(seq_len(n_pages), function(k) link(names[k], label[k]), ""),
                     count, ifelse(count == 1L, "", "s")), "</ol>")
  pages <- lapply(seq_len(n_pages), function(k) {
    nav <- paste0("<p class=\"igt-nav\">", paste(c(link(basename(file), "index"),
                                                    if (k > 1L) link(names[k - 1L], paste("previous:", label[k - 1L])),
                                                    if (k < n_pages) link(names[k + 1L], paste("next:", label[k + 1L]))),
                                                  collapse = " | "), "</p>")
    page(paste0(title, ": ", label[k]), body[page_of == k], nav, blocks = TRUE)
  })
  stats::setNames(c(list(page(title, index)), pages), c(basename(file), names))
}

# Glosses of the words themselves (no morphemes line): a Toolbox corpus
# with its gloss tier on the words level, an empty gloss and a word with none.
words_glossed <- function() {
  lines <- c("\\ref r1", "\\tx wehku wihsukamera opa ya", "\\ge tapir squirrel=with so go-PST", "\\ft so it was")
  x <- read_toolbox(lines, toolbox_format(c("ref", "tx", "ge", "ft"), levels = c(ge = 2), types = c(ge = "tokens")))
  x$tiers$ge[3:4] <- c("", NA)
  x
}
