# Bad input for the CLDF reader's CSV reader _read_csv and list splitter
# _split_at: arguments of every type, quotes left open or misplaced, rows
# too long or short, bytes that are not UTF-8, huge fields.  Every case
# gives an R error or a result, never a crash, and leaves the protect stack
# balanced.

cases_read_csv <- hardening_table("_read_csv",
  .setup = quote({
    rc <- function(x, wanted = NULL) ep("_read_csv", charToRaw(x), wanted)
    rcb <- function(x, wanted = NULL) ep("_read_csv", x, wanted)
    sa <- function(x, sep = "\t", mode = 0L) ep("_split_at", x, sep, mode)
  }),
  hcase("valid", rc("a,b\n1,2\n"), value = list(a = "1", b = "2")),
  sweep_args("_read_csv", alist(charToRaw("a,b\n1,2\n"), NULL)),
  hcase("quotes", rc('a,b\n"x,""y""\nz",w\r\n'), value = list(a = "x,\"y\"\nz", b = "w")),
  hcase("wanted columns", rc("a,b,c\n1,2,3\n", c("c", "a")), value = list(a = "1", c = "3")),
  hcase("wanted none", rc("a,b\n1,2\n", character()), value = structure(list(), names = character())),
  hcase("short row", rc("a,b,c\n1\n"), value = list(a = "1", b = "", c = "")),
  hcase("long row", rc("a\n1,2\n"), error = "^_read_csv\\(\\): line 2: the row has more fields than the header's 1$"),
  hcase("open quote", rc('a\n"x\n'), error = "^_read_csv\\(\\): line 2, column 1: a quoted field is not closed"),
  hcase("quote inside", rc('a\nx"y\n'), error = "^_read_csv\\(\\): line 2, column 2: a quote inside a field"),
  hcase("text after a quote", rc('a\n"x"y\n'), error = "a quote inside a field"),
  hcase("invalid UTF-8", rcb(c(charToRaw("a\n"), as.raw(0xff), charToRaw("\n"))), error = "^_read_csv\\(\\): line 2, column 1: the field is not valid UTF-8$"),
  hcase("NUL byte", rcb(c(charToRaw("a\nx"), as.raw(0), charToRaw("y\n"))), error = TRUE),
  hcase("byte-order mark", names(rcb(c(as.raw(c(0xef, 0xbb, 0xbf)), charToRaw("a\n1\n")))), value = "a"),
  hcase("empty", rcb(raw()), value = structure(list(), names = character())),
  hcase("blank lines", rc("a\n\n1\n\n"), value = list(a = "1")),
  hcase("no final line end", rc("a,b\n1,"), value = list(a = "1", b = "")),
  hcase("CR only", rc("a\r1\r"), ok = TRUE),
  hcase("a long field", nchar(rc(paste0("a\n", strrep("x", 1e6)))$a), value = 1e6L),
  hcase("many columns", length(rc(paste0(paste(rep("c", 1e4), collapse = ","), "\n1\n"))), value = 10000L),
  hcase("too many columns", rc(paste0(paste(rep("c", 5e4), collapse = ","), "\n1\n")), error = "^_read_csv\\(\\): line 1: the header has more than 10000 columns$")
)

cases_split_at <- hardening_table("_split_at",
  .setup = quote({
    sa <- function(x, sep = "\t", mode = 0L) ep("_split_at", x, sep, mode)
  }),
  hcase("split valid", sa(c("a\tb", "", NA, "c")), value = list(parts = c("a", "b", "c"), counts = c(2L, 0L, 0L, 1L))),
  sweep_args("_split_at", alist(c("a\tb"), "\t", 0L)),
  hcase("split keeps empty parts", sa("a\t\t"), value = list(parts = c("a", "", ""), counts = 3L)),
  hcase("split joiners", sa(c("kelo-mi", "-a=b--c", "=", "a-"), mode = 1L)$parts, value = c("kelo", "-mi", "-a", "=b", "--c", "=", "a", "-")),
  hcase("split blanks", sa(c("  a  b ", "   "), mode = 2L), value = list(parts = c("a", "b"), counts = c(2L, 0L))),
  hcase("split empty separator", sa("a", ""), error = "'sep' must be one non-empty string"),
  hcase("split mode 3", sa("a", mode = 3L), error = "'mode' must be 0, 1 or 2"),
  hcase("split a long separator", sa("abcabc", "abcabcabc"), value = list(parts = "abcabc", counts = 1L)),
  hcase("split Latin-1", Encoding(sa(iconv("caf\u00e9-x", "UTF-8", "latin1"), mode = 1L)$parts), value = c("latin1", "unknown"))
)

test_that("the CSV reader and the list splitter survive bad input", {
  check_hardening_table(cases_read_csv)
  check_hardening_table(cases_split_at)
})
