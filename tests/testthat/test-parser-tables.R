# The committed parser tables are what the generator makes of the grammar,
# and the generator refuses a grammar whose automaton is not the expected one.

generator_paths <- function() {
  root <- source_root()
  if (is.null(root) || !file.exists(file.path(root, "tools", "gen-parser.R"))) skip("needs tools/ of the source tree")
  list(script = file.path(root, "tools", "gen-parser.R"),
       grammar = file.path(root, "tools", "grammar", "query.grammar"),
       tables = file.path(root, "src", "parser", "query_tables.h"))
}

run_generator <- function(script, grammar, output) {
  suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), shQuote(grammar), shQuote(output)),
                           stdout = TRUE, stderr = TRUE))
}

test_that("regenerating the parser tables reproduces the committed header", {
  p <- generator_paths()
  out <- tempfile(fileext = ".h")
  log <- run_generator(p$script, p$grammar, out)
  expect_true(file.exists(out), label = paste(log, collapse = "\n"))
  expect_match(paste(log, collapse = "\n"), "51 states, 30 rules, 6 shift/reduce conflicts")
  expect_identical(readBin(out, "raw", file.size(out)), readBin(p$tables, "raw", file.size(p$tables)))
})

test_that("the generator stops on an unresolved or unexpected conflict", {
  p <- generator_paths()
  g <- readLines(p$grammar)
  cases <- list(
    list(g[!grepl("^  left  AND$", g)], "unresolved shift/reduce conflict in state [0-9]+ on AND"),
    list(c(g, "  30 condition          -> annotation"), "state [0-9]+ can reduce by rules 18 and 30"),
    list(c(g, "  30 condition          -> LBRACKET RBRACKET"), "the automaton has 53 states, expected 51")
  )
  for (cs in cases) {
    gf <- tempfile(); writeLines(cs[[1]], gf)
    out <- tempfile(fileext = ".h")
    log <- run_generator(p$script, gf, out)
    expect_false(file.exists(out))
    expect_match(paste(log, collapse = "\n"), cs[[2]])
  }
})
