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

# The rows of examples.csv record by record, as write_cldf() built them
# before they were built column by column: the reference of
# corvane:::cldf_examples().
cldf_examples_reference <- function(corpus, tiers, notes, defaults, words, morphemes, glosses, translation, include, ids_as,
                                    language, extra, fn) {
  ex <- suppressWarnings(corvane:::collect_examples(corpus, NULL, words, morphemes, glosses, translation, fn, defaults, parts = FALSE))
  n <- length(corvane:::corpus_tiers(corpus)[[1]])
  by_rec <- vector("list", n)
  for (e in ex) by_rec[[e$record]] <- e
  raw <- corvane:::source_lines(corpus)
  ids <- corvane:::corpus_tiers(corpus)[[1]]
  per_record <- function(t, r) if (is.null(t)) NA_character_ else corvane:::corpus_tiers(corpus)[[t$tier]][r]
  # records that failed to align or are not glossed: left out, unless all
  # are asked for (then with their words from the file, no analysis)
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
      # a word without morphemes is its own analysis, with an empty gloss
      bare <- if (is.null(e$morphemes)) rep(TRUE, length(e$words)) else !nzchar(e$morphemes)
      analyzed <- if (is.null(e$morphemes)) e$words else ifelse(bare, e$words, e$morphemes)
      glossed <- if (is.null(e$glosses)) rep("", length(e$words)) else ifelse(bare, "", e$glosses)
      return(list(r, paste(e$words[nzchar(e$words)], collapse = " "), paste(analyzed, collapse = "\t"),
                  paste(glossed, collapse = "\t"), isTRUE(e$words_only)))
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
  examples <- data.frame(
    ID = (if (ids_as == "escaped") corvane:::cldf_id(ids) else corvane:::example_ids(ids))[recs], Language_ID = rep(language, length(recs)),
    Primary_Text = vapply(rows, `[[`, "", 2L), Analyzed_Word = vapply(rows, `[[`, "", 3L),
    Gloss = vapply(rows, `[[`, "", 4L),
    Translated_Text = vapply(recs, function(r) per_record(tiers$translation, r), ""),
    Comment = vapply(recs, function(r) per_record(notes, r), ""), stringsAsFactors = FALSE)
  # further tiers of the words and morpheme levels as lists, word for word
  extra_cols <- if (extra) cldf_extra_columns_reference(corpus, tiers, by_rec, recs, words, morphemes, fn) else list()
  for (nm in names(extra_cols)) examples[[nm]] <- extra_cols[[nm]]
  list(examples = examples, extra = names(extra_cols))
}

# The corpus's other tiers of the words level and of the morpheme level, as
# list columns (one item per word; a morpheme tier's parts joined as the
# glosses are), named by their markers.
cldf_extra_columns_reference <- function(corpus, tiers, by_rec, recs, words, morphemes, fn) {
  markers <- names(corvane:::corpus_tiers(corpus))
  fmt <- attr(corpus, "format.descriptor")
  used <- c(1L, tiers$words$tier, tiers$morphemes$tier, tiers$glosses$tier)
  wl <- tiers$words$level
  ml <- if (!is.null(tiers$morphemes)) tiers$morphemes$level else if (!is.null(tiers$glosses)) tiers$glosses$level else NA_integer_
  taken <- c("ID", "Language_ID", "Primary_Text", "Analyzed_Word", "Gloss", "Translated_Text", "Comment")
  out <- list()
  for (t in setdiff(seq_along(markers), used)) {
    lv <- fmt$levels[t]
    if (lv == wl) {
      v <- corvane:::corpus_tiers(corpus)[[t]]
      items <- vapply(recs, function(r) {
        e <- by_rec[[r]]
        if (is.null(e)) "" else paste(corvane:::na_blank(v[e$word_pos]), collapse = "\t")
      }, "")
    } else if (!is.na(ml) && lv == ml) {
      ex <- suppressWarnings(corvane:::collect_examples(corpus, NULL, words, morphemes, markers[t], NULL, fn, character(), parts = FALSE))
      by <- vector("list", length(by_rec))
      for (e in ex) by[[e$record]] <- e
      items <- vapply(recs, function(r) {
        e <- by[[r]]
        if (is.null(e) || is.null(e$glosses)) return("")
        bare <- if (is.null(e$morphemes)) rep(TRUE, length(e$words)) else !nzchar(e$morphemes)
        paste(ifelse(bare, "", e$glosses), collapse = "\t")
      }, "")
    } else {
      next
    }
    name <- markers[t]
    if (name %in% taken) name <- paste0(name, "_tier")
    out[[name]] <- items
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
