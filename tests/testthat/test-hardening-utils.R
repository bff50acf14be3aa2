# Bad input for the corpus utilities: aligned printing, sequence formatting,
# corpus combination and the vector helpers.  Never a crash, always a
# balanced protect stack.

cases_write_aligned_strings <- hardening_table("write_aligned_strings",
  .setup = quote({
    al_lines <- list(c("a", "bb", "c"), c("xyz", "d", ""))
    w <- function(lines = al_lines, skip = TRUE, bytes = FALSE) ep("write_aligned_strings", lines, skip, bytes)
  }),
  hcase("valid lines", w(), value = c("a   bb c", "xyz d")),
  sweep_args("write_aligned_strings", alist(al_lines, TRUE, FALSE)),
  hcase("no lines", w(list()), error = "write_aligned_strings"),
  hcase("lines of no positions", w(list(character(), character())), ok = TRUE),
  hcase("a line shorter than the first", w(list(c("a", "b", "c"), "x")), error = "write_aligned_strings"),
  hcase("a line longer than the first", w(list("a", c("x", "y", "z"))), ok = TRUE),
  hcase("a line not character", w(list(c("a", "b"), 1:2)), error = "write_aligned_strings"),
  hcase("a line NULL", w(list(c("a", "b"), NULL)), error = "write_aligned_strings"),
  hcase("a line a list", w(list(c("a", "b"), list("a", "b"))), error = "write_aligned_strings"),
  hcase("NA entries", w(list(c(NA, "b", NA), c("x", NA, "y"))), ok = TRUE),
  hcase("every entry empty", w(list(c("", "", ""), c("", "", ""))), value = c("", "")),
  hcase("invalid UTF-8 entry", w(list(c("a", bytes(0xff), "c"), c("b", "c", "d"))), error = "error code -3"),
  hcase("invalid UTF-8 in the last position (never measured)", w(list(c("a", bytes(0xff)), c("b", "c"))), ok = TRUE),
  hcase("truncated UTF-8", w(list(c(bytes(0x61, 0xe2, 0x82), "x"), c("b", "c"))), error = "error code -3"),
  hcase("unassigned code point", w(list(c("\u0378", "x"), c("b", "c"))), error = "unknown character code 378"),
  hcase("combining marks only", w(list(c("\u0301\u0301", "x"), c("b", "c")), skip = TRUE), ok = TRUE),
  hcase("flags NA", w(skip = NA, bytes = NA), ok = TRUE),
  hcase("long entries", w(list(c(long_string(1e6), "x"), c("y", long_string(1e6, "\u00e4")))), ok = TRUE,
        heavy = TRUE),
  hcase("many positions", w(list(rep("ab", 5000), rep(c("x", ""), 2500))), ok = TRUE, heavy = TRUE),
  hcase("many lines", w(rep(list(c("a", "bb", "ccc")), 1e5)), ok = TRUE, heavy = TRUE),
  hcase("entry longer than a pool block", w(list(c("a", long_string(2e4), "b"), c("x", "", "y"))), ok = TRUE),
  hcase("wide padding", w(list(c(long_string(1e5), "a", "b"), c("", "x", "y"))), ok = TRUE, heavy = TRUE)
)

cases_write_aligned_strings_marked <- hardening_table("_write_aligned_strings_marked",
  .setup = quote({
    al_lines <- list(c("a", "bb", "c"), c("xyz", "d", ""))
    wm <- function(lines = al_lines, skip = TRUE, bytes = FALSE) ep("_write_aligned_strings_marked", lines, skip, bytes)
  }),
  hcase("valid lines", wm(), value = c("a   bb c", "xyz d")),
  sweep_args("_write_aligned_strings_marked", alist(al_lines, TRUE, FALSE)),
  hcase("latin1 entries written as UTF-8", wm(list(iconv(c("\u00e9t\u00e9", "a", "\u00ff"), "UTF-8", "latin1"),
                                                   c("x", "y", "z"))),
        value = c("\u00e9t\u00e9 a \u00ff", "x   y z")),
  hcase("invalid UTF-8 entry", wm(list(c("a", bytes(0xff), "c"), c("b", "c", "d"))), error = "error code -3"),
  hcase("a line not character", wm(list(c("a", "b"), 1:2)), error = "write_aligned_strings"),
  hcase("long latin1 entry", wm(list(c(iconv(long_string(1e5, "\u00e4"), "UTF-8", "latin1"), "x"), c("y", "z"))),
        ok = TRUE, heavy = TRUE)
)

cases_format_seq <- hardening_table("_format_seq",
  .setup = quote(f <- function(x, max = 100L) ep("_format_seq", x, max)),
  hcase("valid sequence", f(c(1L, 2L, 3L, 7L, 9L, 10L)), value = "1-3, 7, 9-10"),
  sweep_args("_format_seq", alist(1:3, 100L)),
  hcase("empty vector", f(integer()), value = ""),
  hcase("NA values", f(c(NA, 1L, NA, NA, 2L))),
  hcase("run up to INT_MAX", f(.Machine$integer.max - 2:0)),
  hcase("INT_MAX then NA", f(c(.Machine$integer.max, NA))),
  hcase("extremes", f(c(-.Machine$integer.max, .Machine$integer.max, -.Machine$integer.max + 1L))),
  hcase("maximum 0", f(1:3, 0L)),
  hcase("maximum NA", f(1:3, NA_integer_)),
  hcase("maximum negative", f(1:3, -1L)),
  hcase("maximum INT_MAX", f(1:3, .Machine$integer.max)),
  hcase("maximum empty", f(1:3, integer()), error = "_format_seq"),
  hcase("values double", f(c(1, 2)), error = "_format_seq"),
  hcase("text longer than a pool block", f(seq(1L, 1e4L, by = 2L), .Machine$integer.max), ok = TRUE),
  hcase("long vector, huge maximum", f(seq(1L, 2e6L, by = 2L), .Machine$integer.max), ok = TRUE, heavy = TRUE),
  hcase("long vector, small maximum", f(seq(1L, 2e6L, by = 2L), 20L), ok = TRUE, heavy = TRUE),
  hcase("long run", f(seq_len(1e7)), value = "1-10000000", heavy = TRUE)
)

cases_fastsplit <- hardening_table("_fastsplit",
  .setup = quote(s <- function(v, k, w) ep("_fastsplit", v, k, w)),
  hcase("valid split", s(c(5L, NA, 5L, 6L, 1L), c(1L, 1L, 1L, 1L, 3L), c(1L, 2L, 3L)),
        value = list(c(5L, 6L), integer(), 1L)),
  sweep_args("_fastsplit", alist(1:3, c(1L, 1L, 2L), 1:2)),
  hcase("keys shorter than values", s(1:3, 1:2, 1:2), error = "_fastsplit"),
  hcase("keys longer than values", s(1:2, 1:3, 1:3), error = "_fastsplit"),
  hcase("keys descending", s(1:3, 3:1, 1:3), error = "_fastsplit"),
  hcase("wanted descending", s(1:3, 1:3, 3:1)),
  hcase("NA keys first", s(1:4, c(NA, NA, 1L, 2L), 1:2)),
  hcase("NA keys in between", s(1:4, c(1L, NA, 1L, 2L), 1:2)),
  hcase("NA keys last", s(1:4, c(1L, 2L, NA, NA), 1:3)),
  hcase("NA wanted keys", s(1:4, c(1L, 1L, 2L, 2L), c(NA, 1L, NA))),
  hcase("no values", s(integer(), integer(), 1:3), ok = TRUE),
  hcase("no wanted keys", s(1:3, 1:3, integer()), value = list()),
  hcase("extreme keys", s(1:3, c(-.Machine$integer.max, 0L, .Machine$integer.max),
                          c(-.Machine$integer.max, .Machine$integer.max)), ok = TRUE),
  hcase("more groups than one growth step", s(rep(1:2, 1500), rep(seq_len(1500), each = 2), seq_len(1500)), ok = TRUE),
  hcase("long vectors", s(rep(1:2, 1e6), rep(seq_len(1e5), each = 20), seq_len(2e5)), ok = TRUE, heavy = TRUE)
)

cases_fast_unique <- hardening_table("_fast_unique",
  .setup = quote(u <- function(x) ep("_fast_unique", x)),
  hcase("valid vector", u(c(5L, NA, 5L, 6L, 6L, 5L)), value = c(5L, 6L, 5L)),
  sweep_args("_fast_unique", alist(1:3)),
  hcase("empty", u(integer()), value = integer()),
  hcase("NA only", u(rep(NA_integer_, 10)), value = integer()),
  hcase("extremes", u(c(-.Machine$integer.max, -.Machine$integer.max, .Machine$integer.max)),
        value = c(-.Machine$integer.max, .Machine$integer.max)),
  hcase("with attributes", u(structure(1:3, names = c("a", "b", "c"), class = "foo")), value = 1:3),
  hcase("long vector", u(rep(1:3, each = 3, times = 1e6)), value = rep(1:3, 1e6), heavy = TRUE)
)

cases_fast_combine_corpus <- hardening_table("_fast_combine_corpus",
  .setup = quote({
    corpus <- function(tiers, tok) {
      structure(list(tiers = tiers, tok.table = tok), format.descriptor = "f", parse.log = "p",
                source.header = "h", class = "language.corpus")
    }
    ca <- corpus(list(tx = c("a", "b"), ge = "x"), list(id = 1:2, pos = c(1L, NA)))
    cb <- corpus(list(tx = "c", ge = c("y", "z")), list(id = 1L, pos = 2L))
    cc <- function(a = ca, b = cb, tiers = c("tx", "ge"), cols = c("id", "pos"), off = c(2L, 0L),
                   na = c(2L, 1L), nb = c(1L, 2L))
      ep("_fast_combine_corpus", a, b, tiers, cols, off, na, NULL, nb, "fd", "log", "hdr")
    swap <- function(x, i, value) { x[[i]] <- value; x }
  }),
  hcase("valid combination", cc(), ok = TRUE),
  sweep_args("_fast_combine_corpus", alist(ca, cb, c("tx", "ge"), c("id", "pos"), c(2L, 0L), c(2L, 1L), NULL,
                                           c(1L, 2L), "fd", "log", "hdr"), accept = c(7L, 9L, 10L, 11L)),
  hcase("no tiers, no columns", cc(tiers = character(), cols = character(), off = integer(), na = integer(),
                                   nb = integer()), ok = TRUE),
  hcase("count beyond the tier", cc(na = c(3L, 1L)), error = "_fast_combine_corpus"),
  hcase("count INT_MAX", cc(nb = c(1L, .Machine$integer.max)), error = "_fast_combine_corpus"),
  hcase("count negative", cc(na = c(-1L, 1L)), error = "_fast_combine_corpus"),
  hcase("count NA", cc(nb = c(NA, 2L)), error = "_fast_combine_corpus"),
  hcase("counts short", cc(na = 2L), error = "_fast_combine_corpus"),
  hcase("counts long", cc(nb = c(1L, 2L, 3L))),
  hcase("counts 0", cc(na = c(0L, 0L), nb = c(0L, 0L)), ok = TRUE),
  hcase("offsets short", cc(off = 1L), error = "_fast_combine_corpus"),
  hcase("offset NA", cc(off = c(NA, 0L)), error = "_fast_combine_corpus"),
  hcase("offset overflows", cc(off = c(.Machine$integer.max, 0L)), error = "_fast_combine_corpus"),
  hcase("offset underflows", cc(b = swap(cb, 2, list(id = -2L, pos = 2L)), off = c(-.Machine$integer.max, 0L)),
        error = "_fast_combine_corpus"),
  hcase("offset on an NA value", cc(b = swap(cb, 2, list(id = 1L, pos = NA_integer_)), off = c(0L, .Machine$integer.max)),
        ok = TRUE),
  hcase("unknown tier gives NA entries", cc(tiers = c("tx", "nope")), ok = TRUE),
  hcase("NA tier name", cc(tiers = c("tx", NA)), ok = TRUE),
  hcase("unknown column", cc(cols = c("id", "nope")), error = "_fast_combine_corpus"),
  hcase("duplicate names", cc(tiers = c("tx", "tx"), cols = c("id", "id"), na = c(1L, 1L), nb = c(1L, 1L)),
        ok = TRUE),
  hcase("corpus a of one element", cc(a = unclass(ca)[1]), error = "_fast_combine_corpus"),
  hcase("corpus a not a list", cc(a = "corpus"), error = "_fast_combine_corpus"),
  hcase("tiers without names", cc(a = swap(ca, 1, unname(ca$tiers))), error = "_fast_combine_corpus"),
  hcase("tiers not a list", cc(b = swap(cb, 1, c(tx = "c"))), error = "_fast_combine_corpus"),
  hcase("tier not character", cc(b = swap(cb, 1, list(tx = 1L, ge = c("y", "z")))), error = "_fast_combine_corpus"),
  hcase("tier with NA entries", cc(a = swap(ca, 1, list(tx = c(NA_character_, NA), ge = NA_character_))), ok = TRUE),
  hcase("column not integer", cc(b = swap(cb, 2, list(id = 1, pos = 2L))), error = "_fast_combine_corpus"),
  hcase("column shorter than others", cc(b = swap(cb, 2, list(id = integer(), pos = 2L)))),
  hcase("tok.table NULL", cc(a = swap(ca, 2, NULL)), error = "_fast_combine_corpus"),
  hcase("names in another encoding", cc(tiers = enc2native(iconv(c("tx", "ge"), "UTF-8", "latin1")))),
  hcase("large corpora", cc(a = corpus(list(tx = rep("a", 1e6), ge = "x"), list(id = seq_len(1e6), pos = 1L)),
                            b = corpus(list(tx = rep("b", 1e6), ge = c("y", "z")), list(id = seq_len(1e6), pos = 2L)),
                            na = c(1e6L, 1L), nb = c(1e6L, 2L), off = c(1e6L, 0L)), ok = TRUE, heavy = TRUE)
)

test_that("write_aligned_strings survives bad input", {
  check_hardening_table(cases_write_aligned_strings)
  check_hardening_table(cases_write_aligned_strings_marked)
})

test_that("_format_seq survives bad input", {
  check_hardening_table(cases_format_seq)
})

test_that("_fastsplit survives bad input", {
  check_hardening_table(cases_fastsplit)
})

test_that("_fast_unique survives bad input", {
  check_hardening_table(cases_fast_unique)
})

test_that("_fast_combine_corpus survives bad input", {
  check_hardening_table(cases_fast_combine_corpus)
})

cases_concat_by <- hardening_table("_concat_by",
  .setup = quote(cb <- function(x = c("a", "b", "c"), g = c(2L, 1L, 2L), n = 2L, sep = "") ep("_concat_by", x, g, n, sep)),
  hcase("valid groups", cb(), value = c("b", "ac")),
  hcase("with a separator", cb(sep = ", "), value = c("b", "a, c")),
  sweep_args("_concat_by", alist(c("a", "b"), 1:2, 2L, "-")),
  hcase("no strings, groups left empty", cb(character(), integer(), 3L), value = c("", "", "")),
  hcase("no groups", cb(character(), integer(), 0L), value = character()),
  hcase("group 0", cb(g = c(0L, 1L, 1L)), error = "'group' must hold group numbers from 1 to 2; element 1 is 0"),
  hcase("group past n", cb(g = c(1L, 3L, 1L)), error = "element 2 is 3"),
  hcase("group NA", cb(g = c(1L, NA, 1L)), error = "'group' must hold group numbers"),
  hcase("groups shorter than x", cb(g = 1L), error = "'group' must be an integer vector as long as 'x'"),
  hcase("n NA, negative", list(cb(n = NA_integer_), cb(n = -1L)), error = "'n' must be one count of groups"),
  hcase("sep NA, two, none", list(cb(sep = NA_character_), cb(sep = c("a", "b")), cb(sep = character())), error = "'sep' must be one string"),
  hcase("NA strings, Latin-1, bytes", cb(c(NA, "\xe9", "z"), c(1L, 1L, 2L), sep = "\xe9"), ok = TRUE),
  hcase("a group past 2^31 bytes", cb(rep(strrep("x", 2^30), 2), c(1L, 1L), 1L, "y"),
        error = "the text of group 1 would be longer than 2147483647 bytes", heavy = TRUE),
  hcase("many groups", length(cb(rep("ab", 1e6), rep(1:1e5, 10), 100000L, " ")), value = 100000L, heavy = TRUE)
)

test_that("_concat_by survives bad input", {
  check_hardening_table(cases_concat_by)
})
