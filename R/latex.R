# Glossed examples in LaTeX (gb4e, expex, linguex) and the preamble they
# need: escaping, accents and tipa commands for pdflatex, fonts for Unicode
# engines.  The character tables are generated data (latex-tables.R).
# Covered by tests/testthat/test-latex.R.

# Text for LaTeX: special characters escaped, a letter with combining
# accents as accent commands and with the marks of phonetic transcription as
# tipa commands (a mark without a command is kept as it is).
latex_escape <- function(x) {
  vapply(x, function(s) {
    if (is.na(s) || !nzchar(s)) return(if (is.na(s)) "" else s)
    ch <- strsplit(s, "", fixed = FALSE)[[1]]
    out <- character(length(ch))
    n <- 0L
    for (c in ch) {
      acc <- latex_accents[c]
      mark <- latex_marks[c]
      if (!is.na(mark)) {
        if (n > 0L) out[n] <- paste0("\\", mark, "{", out[n], "}") else {
          n <- 1L
          out[1] <- paste0("\\", mark, "{}")
        }
        next
      }
      if (!is.na(acc)) {
        # on the letter before it, or on an empty base at the token's start
        if (n > 0L) out[n] <- paste0("\\", acc, "{", out[n], "}") else {
          n <- 1L
          out[1] <- paste0("\\", acc, "{}")
        }
        next
      }
      if (c == "\u007f") next  # DEL: a control character, nothing to print
      n <- n + 1L
      sp <- latex_specials[c]
      out[n] <- if (is.na(sp)) c else sp
    }
    paste(out[seq_len(n)], collapse = "")
  }, "", USE.NAMES = FALSE)
}

# A gloss with its abbreviations (runs of letters and digits without a
# lower-case letter and with at least one capital) in small capitals.
latex_gloss <- function(x) {
  vapply(x, function(s) {
    m <- gregexpr("[\\p{L}\\p{M}\\p{N}]+", s, perl = TRUE)[[1]]
    if (m[1] < 0) return(latex_escape(s))
    starts <- as.integer(m)
    ends <- starts + attr(m, "match.length") - 1L
    out <- character()
    at <- 1L
    for (k in seq_along(starts)) {
      if (starts[k] > at) out <- c(out, latex_escape(substr(s, at, starts[k] - 1L)))
      part <- substr(s, starts[k], ends[k])
      out <- c(out, if (is_abbreviation(part)) paste0("\\textsc{", tolower(part), "}") else latex_escape(part))
      at <- ends[k] + 1L
    }
    if (at <= nchar(s)) out <- c(out, latex_escape(substr(s, at, nchar(s))))
    paste(out, collapse = "")
  }, "", USE.NAMES = FALSE)
}

is_abbreviation <- function(part) grepl("\\p{Lu}", part, perl = TRUE) && !grepl("\\p{Ll}", part, perl = TRUE)

latex_label <- function(id) paste0("ex:", id)

render_latex <- function(e, style) {
  # a cell that is empty or holds a blank keeps its place in braces
  cell <- function(x) ifelse(!nzchar(x) | grepl(" ", x, fixed = TRUE), paste0("{", x, "}"), x)
  lines <- example_lines(e, latex_escape, latex_gloss, function(w) paste0("\\textbf{", w, "}"))
  lines <- vapply(lines, function(l) paste(cell(l), collapse = " "), "")
  # a line that begins with "[" (a gloss "[unclear]") would read as expex's
  # options: the bracket in braces
  lines <- sub("^\\[", "{[}", lines)
  tr <- if (is.null(e$translation)) NULL else paste0("`", latex_escape(e$translation), "'")
  label <- paste0("\\label{", latex_label(e$label), "}")
  k <- length(lines)
  gl <- c("", "\\gll", "\\glll")[k]
  switch(style,
    gb4e = paste0("\\begin{exe}\n\\ex", label, "\n",
                  if (k == 1L) paste0(lines, "\n") else paste0(gl, " ", paste0(lines, "\\\\\n", collapse = "")),
                  if (!is.null(tr)) paste0(if (k == 1L) "\\\\\n" else "\\glt ", tr, "\n"),
                  "\\end{exe}\n"),
    expex = paste0("\\ex", label, "\n",
                   if (k == 1L) paste0(lines, if (!is.null(tr)) paste0("\\\\\n", tr), "\n") else
                     paste0("\\begingl\n", paste0(c("\\gla ", rep("\\glb ", k - 1L)), lines, "//\n", collapse = ""),
                            if (!is.null(tr)) paste0("\\glft ", tr, "//\n"), "\\endgl\n"),
                   "\\xe\n"),
    linguex = paste0("\\ex.", label, " ",
                     if (k == 1L) paste0(lines, "\n") else paste0(gl, " ", paste0(lines, "\\\\\n", collapse = "")),
                     if (!is.null(tr)) paste0(if (k == 1L) "\\\\\n" else "\\glt ", tr, "\n"),
                     "\n"))
}

# ---- LaTeX preambles -------------------------------------------------------

#' The LaTeX preamble that glossed examples need
#'
#' Returns the preamble lines for a document holding the given examples:
#' the example package of the style and, for the characters the examples
#' use, what the engine needs to set them.
#'
#' With `pdflatex`, the examples are read as UTF-8 (`inputenc`) in T1 fonts
#' (`fontenc`); every character outside T1 that the examples use (IPA and
#' Americanist letters, modifier letters, tone letters) is mapped by a
#' `\DeclareUnicodeCharacter` line to a command of the tipa package (or to
#' a text-mode accent), and tipa is loaded when the examples need it
#' (gloss_example() writes the combining marks of phonetic transcription,
#' such as a ring below, as tipa commands on their letter). A character the
#' table lacks is an error that lists each one with its code point: use
#' `xelatex` or `lualatex` for such text (Cyrillic, say). With `xelatex`
#' and `lualatex`, `fontspec` loads a font with IPA (`font`; by default
#' Charis SIL, Debian `fonts-sil-charis`), and the tipa commands the
#' examples use are defined as the Unicode marks.
#'
#' @param examples LaTeX examples from `gloss_example(format = "latex")`,
#'   or any LaTeX text.
#' @param style `"gb4e"`, `"expex"` or `"linguex"`.
#' @param engine `"pdflatex"`, `"xelatex"` or `"lualatex"`.
#' @param font For `xelatex` and `lualatex`: the main font.
#' @return A character vector of preamble lines, to go between
#'   `\documentclass` and `\begin{document}`.
#' @seealso [gloss_example()]
#' @examples
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' corpus <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' ex <- gloss_example(corpus, 1:3, format = "latex")
#' # a whole document for pdflatex
#' doc <- c("\\documentclass{article}", latex_preamble(ex), "\\begin{document}", ex,
#'          "\\end{document}")
#' cat(doc, sep = "\n")
#' # IPA is mapped to tipa for pdflatex ...
#' latex_preamble("\\gll ts\u02b0o\u014b \u02a6\u0259\\\\")
#' # ... and set in an IPA font by xelatex
#' latex_preamble("\\gll ts\u02b0o\u014b \u02a6\u0259\\\\", engine = "xelatex")
#' @export
latex_preamble <- function(examples, style = c("gb4e", "expex", "linguex"), engine = c("pdflatex", "xelatex", "lualatex"),
                           font = "Charis SIL") {
  fn <- "latex_preamble()"
  if (!is.character(examples)) stop_user(fn, "'examples' must be LaTeX text, such as gloss_example(format = \"latex\")", class = "corvane_error_argument")
  style <- check_choice(style, c("gb4e", "expex", "linguex"), "style", fn)
  engine <- check_choice(engine, c("pdflatex", "xelatex", "lualatex"), "engine", fn)
  font <- check_string(font, "font", fn)
  text <- as_utf8(examples[!is.na(examples)])
  bad <- which(!validUTF8(text))
  if (length(bad)) stop_user(fn, sprintf("'examples' element %d is not valid UTF-8", bad[1]), class = "corvane_error_encoding")
  cp <- sort(unique(unlist(lapply(text, utf8ToInt), use.names = FALSE)))
  cp <- cp[cp > 0x7e]
  used_marks <- unique(unlist(regmatches(text, gregexpr(paste0("\\\\(", paste(latex_marks, collapse = "|"), ")\\{"), text)), use.names = FALSE))
  used_marks <- sub("^\\\\", "", sub("\\{$", "", used_marks))
  pkg <- sprintf("\\usepackage{%s}", style)
  # gb4e makes _ and ^ shorthands for sub- and superscripts, which labels
  # (example ids keep _) and glosses cannot bear
  if (style == "gb4e") pkg <- c(pkg, "\\noautomath")
  if (engine != "pdflatex") {
    defs <- if (length(used_marks)) {
      code <- vapply(used_marks, function(m) sprintf("%04X", utf8ToInt(names(latex_marks)[match(m, latex_marks)])), "")
      sprintf("\\providecommand{\\%s}[1]{#1\\char\"%s\\relax}", used_marks, code)
    }
    return(c("\\usepackage{fontspec}", sprintf("\\setmainfont{%s}", font), defs, pkg))
  }
  lo <- latex_t1_ranges[c(TRUE, FALSE)]
  hi <- latex_t1_ranges[c(FALSE, TRUE)]
  i <- findInterval(cp, lo)
  in_t1 <- i > 0L & cp <= hi[pmax(i, 1L)]
  need <- cp[!in_t1 & cp != 0x7f]
  ch <- intToUtf8(need, multiple = TRUE)
  map <- latex_ipa[ch]
  lacking <- ch[is.na(map)]
  if (length(lacking)) {
    shown <- sprintf("%s (U+%04X)", lacking, utf8ToInt(paste(lacking, collapse = "")))
    stop_user(fn, sprintf("pdflatex has no command for %d character%s of the examples: %s%s; use engine = \"xelatex\" with a font that has them",
                          length(lacking), if (length(lacking) == 1L) "" else "s",
                          paste(utils::head(shown, 20L), collapse = ", "),
                          if (length(lacking) > 20L) sprintf(" and %d more", length(lacking) - 20L) else ""),
              class = "corvane_error_latex")
  }
  tipa <- length(used_marks) || any(grepl("\\\\text[a-z]+|\\\\tone", map) & !grepl("^\\\\textsuperscript\\{[a-z]\\}$|^\\\\textquoteright", map))
  # tipa's extensions: tipx for its further letters, tone for tone letters
  tipx <- any(grepl("\\\\textnrleg", map))
  tone <- any(grepl("\\\\tone\\{", map))
  declare <- if (length(need)) sprintf("\\DeclareUnicodeCharacter{%04X}{%s}", need, unname(map))
  c("\\usepackage[T1]{fontenc}", "\\usepackage[utf8]{inputenc}", if (tipa) "\\usepackage[safe]{tipa}",
    if (tipx) "\\usepackage{tipx}", if (tone) "\\usepackage{tone}", declare, pkg)
}
