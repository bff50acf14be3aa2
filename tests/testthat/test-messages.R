# Errors name what the user typed: the user's function, argument and
# element, never an entry point or an internal argument name.

test_that("bad calls get messages that name the user's function, argument and element", {
  corpus <- demo_corpus()
  words <- suppressWarnings(read_toolbox(demo_path(), toolbox_format(c("ref", "tx", "ft"))))
  latin <- rawToChar(as.raw(c(0x61, 0x62, 0xff, 0x63)))
  levels <- "have different interlinear levels (token table columns 'record', 'tx', 'mb' and 'record', 'tx'); only corpora with the same master tiers can be combined"
  cases <- list(
    list(quote(char_len(c("ok", latin))),
         "char_len(): 'x' element 2 is not valid UTF-8 at byte 3 (0xff); convert it with iconv() or mark its encoding with Encoding()"),
    list(quote(write_aligned_strings(list(c("\\tx", "a", "b"), c("\\ge", latin, "c")))),
         "write_aligned_strings(): line 2 of 'lines', entry 2, is not valid UTF-8 at byte 3 (0xff); convert it with iconv() or mark its encoding with Encoding()"),
    list(quote(c(corpus, words)), paste("c(): the first corpus and the second corpus", levels)),
    list(quote(c(corpus, corpus, words)), paste("c(): the first corpus and the third corpus", levels)),
    list(quote(c(corpus, list(1))), "c(): the second corpus must be a corpus from read_toolbox()"),
    list(quote(combine_corpus(corpus, words)), paste("combine_corpus(): 'x' and 'y'", levels)),
    list(quote(toolbox_format(level_count = 1e10)),
         "toolbox_format(): 'level_count' must be a whole number from 1 to the highest level given (3), not 1e+10"),
    list(quote(toolbox_format(level_count = "2")),
         "toolbox_format(): 'level_count' must be a whole number from 1 to the highest level given (3)"),
    list(quote(read_toolbox(file.path(tempdir(), "nowhere", paste0("text", 1:900, ".txt")))),
         sprintf("read_toolbox(): cannot find the Toolbox files %s and 895 more (and 'x' holds no line beginning with a backslash)",
                 paste0("'", file.path(tempdir(), "nowhere", paste0("text", 1:5, ".txt")), "'", collapse = ", "))),
    list(quote(read_toolbox(file.path(tempdir(), "nowhere.txt"))),
         sprintf("read_toolbox(): cannot find the Toolbox file '%s' (and 'x' holds no line beginning with a backslash)",
                 file.path(tempdir(), "nowhere.txt"))),
    list(quote(toolbox_format(c("ref", paste0("m", 1:1e5)), levels = c(0, rep(1, 1e5)))),
         "toolbox_format(): the format has 100001 markers, more than the 10000 tiers one import can read"),
    list(quote(format_seq(1:3, 1:2)), "format_seq(): 'max_length' must be a single number")
  )
  for (cs in cases) expect_identical(error_of(eval(cs[[1]])), cs[[2]], label = deparse(cs[[1]])[1])
  expect_match(error_of(parse_query("")), "^parse_query\\(\\): .*the query is empty")
})

test_that("the R layer and the entry point refuse formats at the same number of tiers", {
  n <- corvane:::max_tiers
  at <- function(k) tb_format(c("ref", paste0("t", seq_len(k - 1L))), c(0, rep(1, k - 1L)), c(0, rep(1, k - 1L)), 1)
  entry <- function(k) tryCatch({ .Call(corvane:::C_read_toolbox, "\\ref 1", at(k), NULL, FALSE, FALSE); "ok" },
                                error = conditionMessage)
  expect_identical(entry(n), "ok")
  expect_match(entry(n + 1L), sprintf("more than the %d tiers one import can read", n), fixed = TRUE)
})
