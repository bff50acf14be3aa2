# Bad input for read_toolbox: broken descriptors, odd lines, invalid text,
# huge inputs.  Every case gives an R error or a result, never a crash, and
# leaves the protect stack balanced.

cases_read_toolbox <- hardening_table("read_toolbox",
  .setup = quote({
    tb_lines <- c("\\_sh v3.0  400  Text", "", "\\ref r1", "\\tx the  dogs     ran", "\\mb the  dog -s   ran",
                  "\\ge DET  dog -PL  run", "\\ft The dogs ran.", "\\ref r2", "\\tx one")
    tb_format <- list(c("ref", "tx", "mb", "ge", "ft"), c(0L, 2L, 3L, 3L, 1L), c(0L, 0L, 0L, 2L, 1L), 3L,
                      list(character(), character(), "-", "-", character()))
    fmt <- function(...) { f <- tb_format; ch <- list(...); f[as.integer(names(ch))] <- ch; f }
    rt <- function(lines = tb_lines, format = tb_format, strict = FALSE, last = FALSE)
      ep("read_toolbox", lines, format, NULL, strict, last)
    # many tiers and levels: tier 0 the record marker, tier l the master of
    # level l + 1
    many_levels <- function(n) { n <- as.integer(n); list(c("ref", paste0("t", seq_len(n))), c(0L, seq_len(n) + 1L),
                                    rep(0L, n + 1L), n + 1L, rep(list(character()), n + 1L)) }
  }),
  hcase("valid import", rt(), ok = TRUE),
  hcase("valid import, strict, last setting only", rt(strict = TRUE, last = TRUE), ok = TRUE),
  sweep_args("read_toolbox", alist(tb_lines, tb_format, NULL, FALSE, FALSE), accept = 3L),
  # descriptor shape
  hcase("descriptor of four", rt(format = tb_format[1:4]), error = "read_toolbox"),
  hcase("descriptor of six", rt(format = c(tb_format, list(NULL))), ok = TRUE),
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
  hcase("level count 1", rt(format = fmt(`4` = 1L)), ok = TRUE),
  hcase("level count 2, level 3 tiers unused", rt(format = fmt(`4` = 2L)), ok = TRUE),
  hcase("joiners short", rt(format = fmt(`5` = list(character()))), error = "read_toolbox"),
  hcase("joiners not a list", rt(format = fmt(`5` = c("-", "-"))), error = "read_toolbox"),
  hcase("joiner not character", rt(format = fmt(`5` = list(NULL, 1L, "-", "-", NULL))), error = "read_toolbox"),
  hcase("empty joiner string", rt(format = fmt(`5` = list("", "", "", "", "")))),
  hcase("NA joiner", rt(format = fmt(`5` = list(NA_character_, NA_character_, NA_character_, "-", "-")))),
  hcase("multibyte joiner", rt(format = fmt(`5` = list("\u00e4", "\u00e4", "\u2013", "\u2013", "")))),
  hcase("invalid UTF-8 joiner", rt(format = fmt(`5` = list(bytes(0xff), bytes(0xc3), bytes(0xe2, 0x82), "-", "")))),
  hcase("50 levels", rt(format = many_levels(50), lines = c("\\ref x", paste0("\\t", 1:50, " a b"))), ok = TRUE),
  hcase("descriptor with names and attributes",
        rt(format = structure(setNames(tb_format, c("m", "l", "t", "n", "j")), class = "foo")), ok = TRUE),
  # lines
  hcase("no lines", rt(lines = character()), ok = TRUE),
  hcase("no record marker", rt(lines = c("\\tx a b", "\\mb a b")), ok = TRUE),
  hcase("NA lines", rt(lines = c("\\ref r", NA, "\\tx a", NA)), ok = TRUE),
  hcase("backslash alone", rt(lines = c("\\", "\\ref", "\\", "\\tx")), ok = TRUE),
  hcase("blank lines and tabs", rt(lines = c("\\ref r", "   ", "\t\\tx a", " \\tx  a   b  ")), ok = TRUE),
  hcase("record marker only", rt(lines = rep("\\ref", 3)), ok = TRUE),
  hcase("dependent without master", rt(lines = c("\\ref r", "\\ge X Y Z")), ok = TRUE),
  hcase("more glosses than morphemes", rt(lines = c("\\ref r", "\\tx a", "\\mb a", "\\ge A B C D E F")), ok = TRUE),
  hcase("continuation lines", rt(lines = c("\\ref r", "\\tx a b", "\\mb a b", "\\tx c d", "\\mb c d",
                                             "\\ge A B", "\\ge C D")), ok = TRUE),
  hcase("joiners only", rt(lines = c("\\ref r", "\\tx - - -", "\\mb - -- -", "\\ge - - -")), ok = TRUE),
  hcase("invalid UTF-8 content", rt(lines = c("\\ref r", paste0("\\tx a ", bytes(0xff)))), error = "error code -3"),
  hcase("truncated UTF-8 at line end", rt(lines = c("\\ref r", paste0("\\mb a", bytes(0xc3)))), error = "error code -3"),
  hcase("invalid UTF-8 in a free-text tier", rt(lines = c("\\ref r", paste0("\\ft ", bytes(0xfe, 0x41))))),
  hcase("invalid UTF-8 in the record marker line", rt(lines = c(paste0("\\ref ", bytes(0xff)), "\\tx a"))),
  hcase("invalid UTF-8 outside records", rt(lines = c(bytes(0xff), paste0("\\zz ", bytes(0xff)), "\\ref r")), ok = TRUE),
  hcase("unassigned code point", rt(lines = c("\\ref r", "\\tx a\u0378")), error = "unknown character code 378"),
  hcase("combining marks everywhere", rt(lines = c("\\ref r", "\\tx \u0301\u0301 a\u0301", "\\mb \u0301 a",
                                                    "\\ge \u20dd A")), ok = TRUE),
  hcase("latin1-marked lines", rt(lines = iconv(c("\\ref r", "\\tx \u00e4 b"), "UTF-8", "latin1"))),
  hcase("bytes-marked lines", rt(lines = c(bytes(0x5c, 0x72, 0x65, 0x66), "\\tx a")), ok = TRUE),
  hcase("long line of one token", rt(lines = c("\\ref r", paste0("\\tx ", long_string(1e6)))), ok = TRUE, heavy = TRUE),
  hcase("long line of many tokens", rt(lines = c("\\ref r", paste0("\\tx ", strrep("ab ", 1e5)),
                                                  paste0("\\mb ", strrep("ab ", 1e5)),
                                                  paste0("\\ge ", strrep("AB ", 1e5)))), ok = TRUE, heavy = TRUE),
  hcase("long free text", rt(lines = c("\\ref r", rep(paste0("\\ft ", long_string(1e4, "x ")), 100))), ok = TRUE,
        heavy = TRUE),
  hcase("misaligned long record", rt(lines = c("\\ref r", paste0("\\tx ", strrep("ab ", 2e4)),
                                                paste0("\\mb ", strrep("a b ", 2e4)),
                                                paste0("\\ge ", strrep(" A  B", 2e4)))), ok = TRUE, heavy = TRUE),
  hcase("many records", rt(lines = rep(c("\\ref r", "\\tx a b", "\\mb a -b", "\\ge A -B"), 2e4)), ok = TRUE,
        heavy = TRUE),
  hcase("many empty records, strict", rt(lines = rep("\\ref", 1e5), strict = TRUE), ok = TRUE, heavy = TRUE),
  # past the first growth step of the result columns (1024), small enough
  # for gctorture
  hcase("records past the first growth step", rt(lines = rep(c("\\ref r", "\\tx a b", "\\mb a -b", "\\ge A -B"), 260),
                                                  strict = TRUE), ok = TRUE),
  hcase("strict NA, last NA", rt(strict = NA, last = NA), ok = TRUE),
  hcase("strict 1.5, last 2^40", rt(strict = 1.5, last = 2^40), ok = TRUE),
  hcase("strict and last integer", rt(strict = 1L, last = -7L), ok = TRUE)
)

test_that("read_toolbox survives bad input", {
  check_hardening_table(cases_read_toolbox)
})

# The import with the span fallback: the same arguments, and records that
# exact alignment rejects, some aligned again at the end with another pair.
cases_read_toolbox_spans <- hardening_table("_read_toolbox_spans",
  .setup = bquote({
    .(cases_read_toolbox$setup)
    spans_lines <- c("\\ref r1", "\\tx the  dogs     ran", "\\mb the  dog -s   ran", "\\ge DET  dog of -PL  run",
                     "\\ref r2", "\\tx one", "\\ref r3", "\\tx a b", "\\mb a b", "\\ge A B")
    rs <- function(lines = spans_lines, format = tb_format, strict = FALSE, last = FALSE)
      ep("_read_toolbox_spans", lines, format, NULL, strict, last)
    # measured by code points before the bytes-measured majority is clear
    by_cp <- function(i) c(paste0("\\ref c", i), "\\tx \u00e4\u00e4 b", "\\mb aa b", "\\ge A B")
    by_bytes <- function(i) c(paste0("\\ref b", i), "\\tx \u00e4\u00e4 bb", "\\mb \u00e4\u00e4 bb", "\\ge X    Y")
    late_majority <- function(n_cp, n_bytes) c(unlist(lapply(seq_len(n_cp), by_cp)), unlist(lapply(seq_len(n_bytes), by_bytes)))
  }),
  hcase("valid import", rs(), ok = TRUE),
  hcase("strict, last setting only", rs(strict = TRUE, last = TRUE), ok = TRUE),
  sweep_args("_read_toolbox_spans", alist(spans_lines, tb_format, NULL, FALSE, FALSE), accept = 3L),
  hcase("descriptor of four", rs(format = tb_format[1:4]), error = "read_toolbox"),
  hcase("level count 0", rs(format = fmt(`4` = 0L)), error = "read_toolbox"),
  hcase("level count 1", rs(format = fmt(`4` = 1L)), ok = TRUE),
  hcase("level count 2, level 3 tiers unused", rs(format = fmt(`4` = 2L)), ok = TRUE),
  hcase("types NA, negative, huge", rs(format = fmt(`3` = c(NA, -1L, .Machine$integer.max, 5L, 3L)))),
  hcase("every tier force-aligned", rs(format = fmt(`3` = rep(5L, 5))), ok = TRUE),
  hcase("every tier count-matched", rs(format = fmt(`3` = rep(3L, 5))), ok = TRUE),
  hcase("every tier in order", rs(format = fmt(`3` = rep(0L, 5))), ok = TRUE),
  hcase("levels above L and negative", rs(format = fmt(`2` = c(0L, 2L, 3L, -5L, .Machine$integer.max))), ok = TRUE),
  hcase("50 levels, misaligned", rs(format = many_levels(50), lines = c("\\ref x", paste0("\\t", 1:50, " a", strrep(" ", 1:50), "b"))),
        ok = TRUE),
  hcase("50 levels, every other one empty", rs(format = many_levels(50), lines = c("\\ref x", paste0("\\t", seq(1, 50, 2), " a  b"))),
        ok = TRUE),
  hcase("dependents without master", rs(lines = c("\\ref r", "\\ge X Y Z", "\\ref s", "\\mb a", "\\ge A   B")), ok = TRUE),
  hcase("morphemes without words", rs(lines = c("\\ref r", "\\mb a b", "\\ge A  B")), ok = TRUE),
  hcase("more glosses than morphemes", rs(lines = c("\\ref r", "\\tx a", "\\mb a", "\\ge A B C D E F")), ok = TRUE),
  hcase("wrapped groups with lines missing", rs(lines = c("\\ref r", "\\tx a b", "\\ge A B", "\\tx c", "\\mb c d",
                                                           "\\mb e", "\\ge C D E F", "\\ge G")), ok = TRUE),
  hcase("joiners only", rs(lines = c("\\ref r", "\\tx - - -", "\\mb - -- -", "\\ge -  - -")), ok = TRUE),
  hcase("combining marks everywhere", rs(lines = c("\\ref r", "\\tx \u0301\u0301 a\u0301", "\\mb \u0301  a",
                                                    "\\ge \u20dd A")), ok = TRUE),
  hcase("invalid UTF-8 content", rs(lines = c("\\ref r", paste0("\\tx a ", bytes(0xff)))), error = "error code -3"),
  hcase("no lines", rs(lines = character()), ok = TRUE),
  hcase("blank and unknown lines", rs(lines = c("\\ref r", "   ", "\\zz q", "\\tx a  b", "\\mb a b")), ok = TRUE),
  hcase("aligned again at the end", rs(lines = late_majority(3, 5)), ok = TRUE),
  hcase("logged anew with the final pair", rs(lines = c("\\ref a", "\\tx aa bb", "\\mb aa bb", "\\ge A B", late_majority(1, 3))),
        ok = TRUE),
  hcase("aligned again, strict: back to a failure", rs(lines = late_majority(3, 5), strict = TRUE), ok = TRUE),
  hcase("aligned again, force-aligned morphemes", rs(lines = late_majority(3, 5), format = fmt(`3` = c(0L, 0L, 5L, 2L, 1L))),
        ok = TRUE),
  # past the first growth step of the side columns (1024 entries)
  hcase("aligned again past the first growth step", rs(lines = late_majority(520, 530)), ok = TRUE),
  hcase("aligned again past the first growth step, strict", rs(lines = late_majority(520, 530), strict = TRUE), ok = TRUE),
  hcase("misaligned long record", rs(lines = c("\\ref r", paste0("\\tx ", strrep("ab ", 2e4)),
                                                paste0("\\mb ", strrep("a b ", 2e4)),
                                                paste0("\\ge ", strrep(" A  B", 2e4)))), ok = TRUE, heavy = TRUE),
  hcase("many records aligned again", rs(lines = late_majority(2e4, 2.1e4)), ok = TRUE, heavy = TRUE)
)

test_that("_read_toolbox_spans survives bad input", {
  check_hardening_table(cases_read_toolbox_spans)
})

# The import of lines kept in one buffer of bytes: the same arguments as
# read_toolbox, the buffer source's checks, and lines whose bytes go on past
# a NUL (the line ends there; nothing after it is read).  Where it imports,
# the result is read_toolbox's on the same lines with the table as columns.
cases_read_toolbox_buffer <- hardening_table("_read_toolbox_buffer",
  .setup = bquote({
    .(cases_read_toolbox$setup)
    .(line_source_setup)
    tb_src <- src_of(tb_lines)
    rb <- function(source = tb_src, format = tb_format, strict = FALSE, last = FALSE, spans = FALSE, release = FALSE)
      ep("_read_toolbox_buffer", source, format, strict, last, spans, release)
    # TRUE when the import of `source` is that of `lines` given as strings,
    # the table as columns, and with the lines of each record that did not
    # settle ok as the buffer holds them (`held`, by default `lines`).
    # With `release`, the import of a fresh copy of the source that lets go
    # of its chunks gives the same and leaves in the copy every chunk's size
    # (when there are records; the span fallback keeps them all).
    same_import <- function(source, lines, format = tb_format, strict = FALSE, last = FALSE, spans = FALSE,
                            held = lines, release = FALSE) {
      fresh <- unserialize(serialize(source, NULL))
      b <- rb(source, format, strict, last, spans)
      s <- ep(if (spans) "_read_toolbox_spans" else "read_toolbox", lines, format, NULL, strict, last)
      s[[2]] <- ep("_table_columns", s[[2]], format[[4]])
      starts <- which(grepl("^ *\\\\", lines, useBytes = TRUE) &
                      sub("^ *\\\\([^ ]*).*$", "\\1", lines, useBytes = TRUE) == format[[1]][1])
      ends <- c(starts[-1] - 1L, length(lines))
      s[[5]] <- lapply(seq_along(starts), function(r) if (!startsWith(s[[3]][r], "ok(")) held[starts[r]:ends[r]])
      if (!release) return(identical(b, s))
      sizes <- if (is.list(fresh[[1]])) lengths(fresh[[1]])
      again <- rb(fresh, format, strict, last, spans, release = TRUE)
      let_go <- is.list(fresh[[1]]) && !spans && length(s[[3]]) > 0
      identical(b, s) && identical(again, b) &&
        (if (let_go) identical(fresh[[1]], as.list(sizes)) else is.raw(fresh[[1]]) || identical(lengths(fresh[[1]]), sizes))
    }
    # each line followed by its NUL, then `junk` and another NUL
    src_junk <- function(lines, junk) {
      b <- lapply(seq_along(lines), function(i) c(charToRaw(lines[i]), nul, charToRaw(junk[(i - 1) %% length(junk) + 1]), nul))
      list(as.raw(unlist(b)), c(0L, cumsum(lengths(b))), integer(), character())
    }
    # a line given as raw pieces joined by NULs, whole lines as strings
    src_raw <- function(...) {
      b <- lapply(list(...), function(l) c(if (is.raw(l)) l else charToRaw(l), nul))
      list(as.raw(unlist(b)), c(0L, cumsum(lengths(b))), integer(), character())
    }
    misaligned <- c("\\ref r1", "\\tx the  dogs     ran", "\\mb the  dog -s   ran", "\\ge DET  dog of -PL  run",
                    "\\ref r2", "\\tx a b", "\\mb a b", "\\ge A B")
  }),
  hcase("valid import", same_import(tb_src, tb_lines), value = TRUE),
  hcase("strict, last setting only", same_import(tb_src, tb_lines, strict = TRUE, last = TRUE), value = TRUE),
  hcase("with the span fallback", same_import(src_of(misaligned), misaligned, spans = TRUE), value = TRUE),
  hcase("misaligned, without it", same_import(src_of(misaligned), misaligned), value = TRUE),
  sweep_args("_read_toolbox_buffer", alist(tb_src, tb_format, FALSE, FALSE, FALSE, FALSE)),
  line_source_cases(function(src) bquote(rb(.(src)))),
  # descriptor
  hcase("descriptor of four", rb(format = tb_format[1:4]), error = "_read_toolbox_buffer\\(\\): 'format'"),
  hcase("markers double", rb(format = fmt(`1` = 1:5 + 0.5)), error = "_read_toolbox_buffer"),
  hcase("levels short", rb(format = fmt(`2` = c(0L, 2L, 3L))), error = "_read_toolbox_buffer"),
  hcase("level count 0", rb(format = fmt(`4` = 0L)), error = "_read_toolbox_buffer\\(\\): the level count"),
  hcase("level count INT_MAX", rb(format = fmt(`4` = .Machine$integer.max)), error = "_read_toolbox_buffer"),
  hcase("joiner not character", rb(format = fmt(`5` = list(NULL, 1L, "-", "-", NULL))), error = "_read_toolbox_buffer"),
  hcase("level count 1", same_import(tb_src, tb_lines, format = fmt(`4` = 1L)), value = TRUE),
  hcase("level count 2, level 3 tiers unused", same_import(tb_src, tb_lines, format = fmt(`4` = 2L)), value = TRUE),
  hcase("levels above L and negative", same_import(tb_src, tb_lines, format = fmt(`2` = c(0L, 2L, 3L, -5L, .Machine$integer.max))),
        value = TRUE),
  hcase("every tier free text", same_import(tb_src, tb_lines, format = fmt(`3` = rep(1L, 5))), value = TRUE),
  hcase("every tier force-aligned", same_import(tb_src, tb_lines, format = fmt(`3` = rep(5L, 5))), value = TRUE),
  hcase("50 levels", same_import(src_of(c("\\ref x", paste0("\\t", 1:50, " a b"))), c("\\ref x", paste0("\\t", 1:50, " a b")),
                                 format = many_levels(50)), value = TRUE),
  # lines
  hcase("no lines", same_import(list(raw(), 0L, integer(), character()), character()), value = TRUE),
  hcase("no lines, a buffer of bytes", same_import(list(charToRaw("\\ref r"), 0L, integer(), character()), character()),
        value = TRUE),
  hcase("empty lines only", same_import(list(raw(3), 0:3, integer(), character()), c("", "", "")), value = TRUE),
  hcase("no record marker", same_import(src_of(c("\\tx a b", "\\mb a b")), c("\\tx a b", "\\mb a b")), value = TRUE),
  hcase("record marker only", same_import(src_of(rep("\\ref", 3)), rep("\\ref", 3)), value = TRUE),
  hcase("backslash alone", same_import(src_of(c("\\", "\\ref", "\\", "\\tx")), c("\\", "\\ref", "\\", "\\tx")), value = TRUE),
  hcase("blank lines and tabs", same_import(src_of(c("\\ref r", "   ", "\t\\tx a", " \\tx  a   b  ")),
                                            c("\\ref r", "   ", "\t\\tx a", " \\tx  a   b  ")), value = TRUE),
  hcase("replaced lines", same_import(src_of(tb_lines, c(3L, 9L), c("\\ref rX", "\\tx two three")),
                                      replace(tb_lines, c(3, 9), c("\\ref rX", "\\tx two three")), held = tb_lines), value = TRUE),
  hcase("every line replaced", same_import(list(raw(9), 0:9, 1:9, tb_lines), tb_lines, held = rep("", 9)), value = TRUE),
  hcase("the first and the last line replaced", same_import(src_of(tb_lines, c(1L, 9L), c("\\ref r0", "")),
                                                            c("\\ref r0", tb_lines[2:8], ""), held = tb_lines), value = TRUE),
  hcase("replaced by invalid UTF-8", rb(src_of(tb_lines, 4L, bytes(0x5c, 0x74, 0x78, 0x20, 0xff))), error = "error code -3"),
  hcase("invalid UTF-8 content", rb(src_raw("\\ref r", as.raw(c(0x5c, 0x74, 0x78, 0x20, 0x61, 0x20, 0xff)))),
        error = "error code -3"),
  hcase("truncated UTF-8 before the NUL", rb(src_raw("\\ref r", as.raw(c(0x5c, 0x6d, 0x62, 0x20, 0x61, 0xc3)))),
        error = "error code -3"),
  hcase("invalid UTF-8 outside records", same_import(src_raw(as.raw(0xff), as.raw(c(0x5c, 0x7a, 0x7a, 0x20, 0xff)), "\\ref r"),
                                                     c(bytes(0xff), bytes(0x5c, 0x7a, 0x7a, 0x20, 0xff), "\\ref r")),
        value = TRUE),
  # NULs inside lines: each line is its bytes up to the first one
  hcase("junk after every line's NUL", same_import(src_junk(tb_lines, c("\\ge X Y Z", " more words", "\\ref bogus", "")), tb_lines),
        value = TRUE),
  hcase("NUL after a marker", same_import(src_raw("\\ref r", c(charToRaw("\\tx"), nul, charToRaw(" a b")), "\\mb a"),
                                          c("\\ref r", "\\tx", "\\mb a")), value = TRUE),
  hcase("NUL after a backslash", same_import(src_raw(c(charToRaw("\\"), nul, charToRaw("ref r")), "\\ref r", "\\tx a"),
                                             c("\\", "\\ref r", "\\tx a")), value = TRUE),
  hcase("NUL after blanks", same_import(src_raw("\\ref r", c(charToRaw("   "), nul, charToRaw("\\tx a"))), c("\\ref r", "   ")),
        value = TRUE),
  hcase("NUL after trailing blanks", same_import(src_raw("\\ref r", c(charToRaw("\\tx a b   "), nul, charToRaw("c d"))),
                                                 c("\\ref r", "\\tx a b   ")), value = TRUE),
  hcase("NUL inside a multibyte character", rb(src_raw("\\ref r", as.raw(c(0x5c, 0x74, 0x78, 0x20, 0xc3, 0, 0xa9)))),
        error = "error code -3"),
  hcase("a line that is NULs", same_import(src_raw("\\ref r", raw(5), "\\tx a"), c("\\ref r", "", "\\tx a")), value = TRUE),
  hcase("bytes after the last line", same_import(with_el(tb_src, 1, c(tb_src[[1]], charToRaw("\\ge X Y"))), tb_lines), value = TRUE),
  hcase("records past the first growth step",
        same_import(src_of(rep(c("\\ref r", "\\tx a b", "\\mb a -b", "\\ge A -B"), 260)),
                    rep(c("\\ref r", "\\tx a b", "\\mb a -b", "\\ge A -B"), 260), strict = TRUE), value = TRUE),
  hcase("long line of many tokens", same_import(src_of(c("\\ref r", paste0("\\tx ", strrep("ab ", 1e5)), paste0("\\mb ", strrep("ab ", 1e5)),
                                                         paste0("\\ge ", strrep("AB ", 1e5)))),
                                                c("\\ref r", paste0("\\tx ", strrep("ab ", 1e5)), paste0("\\mb ", strrep("ab ", 1e5)),
                                                  paste0("\\ge ", strrep("AB ", 1e5)))), value = TRUE, heavy = TRUE),
  hcase("many records", same_import(src_of(rep(c("\\ref r", "\\tx a b", "\\mb a -b", "\\ge A -B"), 2e4)),
                                    rep(c("\\ref r", "\\tx a b", "\\mb a -b", "\\ge A -B"), 2e4)), value = TRUE, heavy = TRUE),
  hcase("many empty records, strict", rb(list(raw(1e5), 0:1e5, integer(), character()), strict = TRUE), ok = TRUE, heavy = TRUE),
  # chunks, and an import that lets go of them as it passes them
  hcase("chunks of one line", same_import(src_chunks(tb_lines), tb_lines, release = TRUE), value = TRUE),
  hcase("chunks of three lines, strict", same_import(src_chunks(misaligned, 3L), misaligned, strict = TRUE, release = TRUE),
        value = TRUE),
  hcase("chunks, with the span fallback", same_import(src_chunks(misaligned, 2L), misaligned, spans = TRUE, release = TRUE),
        value = TRUE),
  hcase("chunks and replaced lines", same_import(src_chunks(misaligned, 2L, c(2L, 4L), c("\\tx the dogs ran", "\\ge A")),
                                                 replace(misaligned, c(2, 4), c("\\tx the dogs ran", "\\ge A")),
                                                 held = misaligned, release = TRUE), value = TRUE),
  hcase("chunks, a header, records in one chunk", same_import(src_chunks(c("\\_sh v3", "", tb_lines), 20L), c("\\_sh v3", "", tb_lines),
                                                              release = TRUE), value = TRUE),
  hcase("chunks, no records", same_import(src_chunks(c("\\tx a", "\\mb b")), c("\\tx a", "\\mb b"), release = TRUE), value = TRUE),
  hcase("chunks, empty ones between", same_import(with_el(tb_src, 1, list(raw(), tb_src[[1]][1:30], raw(), tb_src[[1]][-(1:30)], raw())),
                                                  tb_lines, release = TRUE), value = TRUE),
  hcase("one raw vector, release asked", same_import(tb_src, tb_lines, release = TRUE), value = TRUE),
  hcase("a chunk let go of", rb(with_el(tb_src, 1, list(30L, tb_src[[1]][-(1:30)]))),
        error = "chunk 1 of 'source' element 1 \\(buffer\\) must be a raw vector, not integer"),
  hcase("records past the first growth step, in chunks, let go of",
        same_import(src_chunks(rep(c("\\ref r", "\\tx a b", "\\mb a -b", "\\ge A -B", "\\ref s", "\\tx a"), 200), 7L),
                    rep(c("\\ref r", "\\tx a b", "\\mb a -b", "\\ge A -B", "\\ref s", "\\tx a"), 200), release = TRUE),
        value = TRUE),
  # chunks big enough to be freed by the first collection after they are let
  # go of, and a collection at every allocation: a chunk read after it was
  # let go of is a read of freed memory (the sanitizers and valgrind see it)
  hcase("chunks let go of, freed at once", local({
    lines <- rep(c("\\ref r", paste("\\tx", strrep("ab ", 60)), paste("\\mb", strrep("ab ", 60)), paste("\\ge", strrep("AB ", 60)),
                   "\\ref s", "\\tx a b", "\\mb a", "\\ge A"), 8)
    gctorture(TRUE)
    got <- rb(src_chunks(lines, 4L), release = TRUE)
    gctorture(FALSE)
    identical(got, rb(src_chunks(lines, 4L)))
  }), value = TRUE, heavy = TRUE),
  hcase("release NA, 1.5, 2^40, integer", list(rb(src_chunks(tb_lines), release = NA), rb(src_chunks(tb_lines), release = 1.5),
                                               rb(src_chunks(tb_lines), release = 2^40), rb(src_chunks(tb_lines), release = -7L)),
        ok = TRUE),
  hcase("strict NA, last NA, spans NA", rb(strict = NA, last = NA, spans = NA), ok = TRUE),
  hcase("spans 1.5, taken as 1", same_import(src_of(misaligned), misaligned, spans = 1.5), value = TRUE),
  hcase("spans 2^40", rb(spans = 2^40), ok = TRUE),
  hcase("spans integer", rb(spans = -7L), ok = TRUE)
)

test_that("_read_toolbox_buffer survives bad input", {
  check_hardening_table(cases_read_toolbox_buffer)
})

# _explain_failures: the lines of failed records, a descriptor, settings
cases_explain_failures <- hardening_table("_explain_failures",
  .setup = quote({
    ex_lines <- c("\\ref r1", "\\tx the  dogs     ran", "\\mb the   dog -s  ran", "\\ge DET   dog -PL  run",
                  "\\ref r2", "\\tx one", "\\mb one two", "\\ge ONE TWO THREE")
    ex_format <- list(c("ref", "tx", "mb", "ge"), c(0L, 2L, 3L, 3L), c(0L, 2L, 2L, 3L), 3L,
                      list(character(), character(), "-", "-"))
    xf <- function(lines = ex_lines, starts = c(0L, 4L, 8L), first = c(1L, 5L), format = ex_format,
                   skip = c(TRUE, TRUE), bytes = c(FALSE, FALSE))
      ep("_explain_failures", lines, starts, first, format, skip, bytes)
    xfmt <- function(...) { f <- ex_format; ch <- list(...); f[as.integer(names(ch))] <- ch; f }
  }),
  hcase("two failed records", xf(),
        value = c("line 3, column 11: \\mb 'dog' (columns 11-13) starts inside \\tx 'dogs' (columns 10-13 of line 2)",
                  "line 8, column 13: \\ge 'THREE' (columns 13-17) comes after the last \\mb token, \\mb 'two' (columns 9-11 of line 7)")),
  sweep_args("_explain_failures", alist(ex_lines, c(0L, 4L, 8L), c(1L, 5L), ex_format, c(TRUE, TRUE), c(FALSE, FALSE))),
  hcase("no records", xf(starts = 0L, first = integer(), skip = logical(), bytes = logical()), value = character()),
  hcase("a record of no lines", xf(starts = c(0L, 0L, 8L)), ok = TRUE),
  hcase("starts past the lines", xf(starts = c(0L, 4L, 9L)), error = "'starts' must be line offsets from 0 to 8 in order"),
  hcase("starts going back", xf(starts = c(0L, 5L, 4L)), error = "'starts' must be line offsets"),
  hcase("starts NA", xf(starts = c(0L, NA, 8L)), error = "'starts' must be line offsets"),
  hcase("first line NA, settings NA", xf(first = c(NA, 5L), skip = c(NA, TRUE)), ok = TRUE),
  hcase("per-record vectors short", xf(first = 1L), error = "'first_line' must be an integer vector with one element per record"),
  hcase("descriptor of four", xf(format = ex_format[1:4]), error = "'format' must be a list of at least 5 elements"),
  hcase("markers NA", xf(format = xfmt(`1` = c("ref", NA, "mb", "ge"))), error = "must not hold NA"),
  hcase("levels short", xf(format = xfmt(`2` = 0L)), error = "levels, types"),
  hcase("level count above the tiers", xf(format = xfmt(`4` = 9L)), error = "level count"),
  hcase("levels and types out of range", xf(format = xfmt(`2` = c(NA, -1L, 1e9L, 3L), `3` = c(NA, 7L, -3L, 5L))), ok = TRUE),
  hcase("joiners not character", xf(format = xfmt(`5` = list(1, 2, 3, 4))), error = "joiners of tier 1"),
  hcase("lines NA, in bytes, Latin-1, invalid UTF-8, control bytes",
        xf(lines = c("\\ref a", NA, "\\tx \xff", "\\mb a", "\\ref b", "\\tx \x01 b", "\\mb \xe9", "\\ge x y")),
        ok = TRUE),
  hcase("a character without properties", xf(lines = c("\\ref a", "\\tx \U000E0080 b", "\\mb a b", "\\ge x y z",
                                                      "\\ref b", "\\tx a", "\\mb a b", "\\ge x y")), ok = TRUE),
  hcase("a long record", length(xf(lines = c("\\ref a", paste("\\tx", strrep("ab ", 1e5)), paste("\\mb", strrep("a b ", 1e5))),
                                   starts = c(0L, 3L), first = 1L, skip = TRUE, bytes = FALSE)), value = 1L),
  # the lines of a tier side by side, each a \\mb line wide
  hcase("offsets past what an int holds: unexplained", xf(lines = c("\\ref a", rep("\\tx a b", 3000), paste("\\mb", strrep("x", 1e6))),
                                                     starts = c(0L, 3002L), first = 1L, skip = TRUE, bytes = FALSE),
        value = NA_character_, heavy = TRUE),
  hcase("many records", length(xf(lines = rep(ex_lines, 20000), starts = seq(0L, 160000L, by = 4L),
                                  first = seq(1L, 160000L, by = 4L), skip = rep(TRUE, 40000), bytes = rep(FALSE, 40000))),
        value = 40000L, heavy = TRUE)
)

test_that("_explain_failures survives bad input", {
  check_hardening_table(cases_explain_failures)
})
