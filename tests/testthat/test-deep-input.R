# Large and deeply built input gives answers or a message that names the
# limit: long query trees print without recursion, long records print their
# first screens, and formats with very many markers are refused plainly.

test_that("a query of ten thousand OR terms prints, one line per term", {
  n <- 10000L
  q <- parse_query(paste0("@w{", paste(sprintf("$g == 'a%d'", seq_len(n)), collapse = " OR "), "}"))
  lines <- format(q)
  expect_length(lines, n + 2L)
  expect_identical(lines[c(1:3, n + 2L)], c("@w", "  OR", "    $g == 'a1'", sprintf("    $g == 'a%d'", n)))
  expect_output(print(q), "\\$g == 'a10000'")
  # a chain flattens only over the same operator, in order
  expect_identical(format(parse_query("@w{$a == '1' OR ($b == '2' OR $c == '3') AND $d == '4' OR $e == '5'}")),
                   c("@w", "  OR", "    $a == '1'", "    AND", "      OR", "        $b == '2'", "        $c == '3'",
                     "      $d == '4'", "    $e == '5'"))
})

test_that("a query too large for R's stacks says so", {
  q <- paste0("@w{", paste(rep("$g == 'a'", 1e5), collapse = " OR "), "}")
  expect_error(parse_query(q), "^parse_query\\(\\): the query is too large for the rewriting of its conditions",
               class = "corvane_error_query")
})

test_that("a record of many tokens prints its first screens and counts the rest", {
  n <- 5000L
  w <- paste0("w", seq_len(n))
  lines <- c("\\ref 1", paste("\\tx", paste(w, collapse = " ")), paste("\\mb", paste(w, collapse = " ")), "\\ft free")
  x <- read_toolbox(lines, toolbox_format(c("ref", "tx", "mb", "ft"), types = c(mb = "force")))
  out <- utils::capture.output(print(x, width = 40L))
  blocks <- grep("^    \\\\tx ", out, value = TRUE)
  expect_length(blocks, 12L)
  shown <- sum(lengths(strsplit(sub("^    \\\\tx +", "", blocks), " +")))
  expect_identical(grep("more tokens", out, value = TRUE), sprintf("    ... %d more tokens of \\tx not shown", n - shown))
  expect_true(all(nchar(out[startsWith(out, "    \\")]) <= 40L))
  expect_identical(tail(out, 1L), "    \\ft free")
  # a record that fits prints whole
  short <- utils::capture.output(print(x[1], width = 1e6))
  expect_false(any(grepl("not shown", short)))
})
