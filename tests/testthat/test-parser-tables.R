# The committed parser tables (and the token list of corvane.h) are what the
# generator makes of the grammar, and the generator refuses a grammar whose
# automaton is not the one its expect line describes.

generator_paths <- function() {
  root <- source_root()
  if (is.null(root) || !file.exists(file.path(root, "tools", "gen-parser.R"))) skip("needs tools/ of the source tree")
  list(script = file.path(root, "tools", "gen-parser.R"),
       grammar = file.path(root, "tools", "grammar", "query.grammar"),
       tables = file.path(root, "src", "parser", "query_tables.h"),
       header = file.path(root, "inst", "include", "corvane.h"))
}

run_generator <- function(script, grammar, output, header = NULL) {
  args <- shQuote(c(script, grammar, output, header))
  suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), args, stdout = TRUE, stderr = TRUE))
}

same_bytes <- function(a, b) identical(readBin(a, "raw", file.size(a)), readBin(b, "raw", file.size(b)))

test_that("regenerating the parser tables reproduces the committed header", {
  p <- generator_paths()
  out <- tempfile(fileext = ".h")
  log <- run_generator(p$script, p$grammar, out)
  expect_true(file.exists(out), label = paste(log, collapse = "\n"))
  expect_match(paste(log, collapse = "\n"), "51 states, 30 rules, 6 shift/reduce conflicts")
  expect_true(same_bytes(out, p$tables))
  # the token list of the exported header comes from the same grammar
  header <- tempfile(fileext = ".h")
  file.copy(p$header, header)
  run_generator(p$script, p$grammar, out, header)
  expect_true(same_bytes(header, p$header))
  # and the generator rewrites it: a stale list does not survive
  stale <- readLines(p$header)
  stale <- sub("8 \"@\", 9 IDENT", "8 \"@\", 9 NAME", stale, fixed = TRUE)
  writeLines(stale, header)
  run_generator(p$script, p$grammar, out, header)
  expect_true(same_bytes(header, p$header))
})

test_that("the generator stops on an unresolved or unexpected conflict", {
  p <- generator_paths()
  g <- readLines(p$grammar)
  cases <- list(
    list(g[!grepl("^  left  AND$", g)], "unresolved shift/reduce conflict in state [0-9]+ on AND"),
    list(c(g, "  30 condition          -> annotation"), "state [0-9]+ can reduce by rules 18 and 30"),
    list(c(g, "  30 condition          -> LBRACKET RBRACKET"), "the automaton has 53 states, expected 51"),
    list(sub("^expect 51 states 6 conflicts$", "expect 51 states 5 conflicts", g),
         "6 shift/reduce conflicts, expected 5"),
    list(sub("^expect 51 states 6 conflicts$", "expect 50 states 6 conflicts", g), "the automaton has 51 states, expected 50"),
    list(g[!grepl("^expect ", g)], "the grammar has no expect line")
  )
  for (cs in cases) {
    gf <- tempfile(); writeLines(cs[[1]], gf)
    out <- tempfile(fileext = ".h")
    log <- run_generator(p$script, gf, out)
    expect_false(file.exists(out))
    expect_match(paste(log, collapse = "\n"), cs[[2]])
  }
})
