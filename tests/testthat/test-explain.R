# The failure explainer against the importer's own decision: on generated
# records (aligned ones, and the same with a token moved, added or taken
# away) every record the importer refuses gets a problem that names a token,
# and every record it accepts gets none; on the real files every failed
# record gets a problem of its own.  parse_log() words the importer's own
# reasons; the steps in R (helper-explain.R) are its reference, here and on
# the real files under several formats.  The problems and
# explain_failure()'s display as the user sees them, and the bad-input
# table of explain_failure().

explainer_decisions <- function(lines, fmt) {
  x <- suppressWarnings(read_toolbox(lines, fmt, strict = TRUE))
  log <- parse_log(x)
  kept <- corvane:::record_bytes(x)
  found <- vapply(seq_len(nrow(log)), function(r) {
    src <- strsplit(rawToChar(corvane:::bytes_of(kept, r)[seq_len(kept$own[r])]), "\n", fixed = TRUE)[[1]]
    record_problem(src, log$line[r], fmt, log$skip_invisibles[r], log$use_bytes[r], log$message[r])
  }, "")
  list(status = log$status, problem = found, log = log)
}

test_that("the explainer finds a problem exactly where the importer refuses a record", {
  set.seed(11)
  words <- list(c("ama"), c("dolo"), c("kelo", "-mi"), c("sapa"), c("ma-", "tolo"), c("buri", "-ne"),
                c("t\u00e9nu"), c("s\u00f3ra", "=ka"))
  gloss <- c("mother", "sleep", "see", "-PST", "fish", "NEG-", "know", "go", "-3SG", "child", "run", "=FOC")
  names(gloss) <- unlist(words)
  record <- function(i) {
    w <- words[sample(length(words), sample(1:4, 1), replace = TRUE)]
    m <- unlist(w)
    # each word in the column of its first morpheme
    tx <- unlist(lapply(w, function(x) c(paste(x, collapse = ""), rep("", length(x) - 1L))))
    block <- write_aligned_strings(list(c("\\tx", tx), c("\\mb", m), c("\\ge", unname(gloss[m]))))
    block <- sub(" +$", "", block)
    # a mutation in three records of four: a gloss moved a column, a token
    # added or taken away
    what <- sample(c("none", "shift", "add", "drop"), 1)
    if (what == "shift") block[3] <- sub("^(\\\\ge [^ ]+) ", "\\1  ", block[3])
    if (what == "add") block[3] <- paste(block[3], "EXTRA")
    if (what == "drop" && length(m) > 1L) block[3] <- sub(" +[^ ]+$", "", block[3])
    c(sprintf("\\ref r%03d", i), block, "")
  }
  lines <- unlist(lapply(seq_len(150), record))
  for (fmt in list(toolbox_format(c("ref", "tx", "mb", "ge")), toolbox_format(c("ref", "tx", "mb", "ge"), types = c(mb = "force")))) {
    d <- explainer_decisions(lines, fmt)
    failed <- d$status == "failure"
    expect_true(any(failed) && any(!failed))
    expect_identical(is.na(d$problem[d$status == "ok"]), rep(TRUE, sum(d$status == "ok")))
    expect_true(all(grepl("^line [0-9]+, column [0-9]+: \\\\(tx|mb|ge) '", d$problem[failed])),
                label = paste(d$log$id[failed][is.na(d$problem[failed])], collapse = " "))
    # and parse_log() gives the same problems
    expect_identical(d$log$problem[failed], d$problem[failed])
  }
})

test_that("every failed record of the real files gets a problem that names its token", {
  files <- real_toolbox_files()
  for (f in files) {
    x <- suppressWarnings(suppressMessages(read_toolbox(f, toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft")), latin1 = TRUE)))
    rotokas <- basename(f) == "rotokas.txt"
    if (rotokas) x <- suppressWarnings(read_toolbox(f, toolbox_format(c("ref", "t", "m", "g", "p", "f"))))
    log <- parse_log(x)
    failed <- log$status == "failure"
    expect_true(all(grepl("^line [0-9]+, column [0-9]+: \\\\[a-z]+ '", log$problem[failed])), label = basename(f))
    expect_identical(log$problem, log_problems_reference(x, log$status, log$skip_invisibles, log$use_bytes, log$line, log$message),
                     label = basename(f))
    # other formats fail other records at other steps: force alignment,
    # count tiers, strict mode's gaps
    m <- if (rotokas) c("ref", "t", "m", "g", "p", "f") else c("ref", "tx", "mb", "ge", "ps", "ft")
    for (types in list(setNames(c("force", "count"), m[3:4]), setNames(c("column", "force", "count"), m[2:4]))) {
      for (strict in c(FALSE, TRUE)) {
        y <- suppressWarnings(suppressMessages(read_toolbox(f, toolbox_format(m, types = types), latin1 = !rotokas, strict = strict)))
        lg <- parse_log(y)
        expect_identical(lg$problem, log_problems_reference(y, lg$status, lg$skip_invisibles, lg$use_bytes, lg$line, lg$message),
                         label = sprintf("%s, %s, strict %s", basename(f), paste(types, collapse = "/"), strict))
      }
    }
  }
  expect_gte(length(files), 6L)
})

test_that("parse_log() names the first token that does not line up, by file line and column", {
  x <- demo_corpus()
  log <- parse_log(x)
  expect_identical(is.na(log$problem), log$status != "failure")
  expect_identical(log$problem[5], paste("line 43, column 21: \\mb 'mi' (columns 21-22) has no \\tx word to pair with:",
                                         "force alignment pairs the \\mb words (tokens not bound by a joiner) with the 3 \\tx words by order"))
  # the library's own message stays as it was
  expect_identical(log$message[5], "\terror: no proper alignment between tiers tx, mb! Re-check the record!\n")
  # without problems, the rest of the log is the same
  quick <- parse_log(x, problems = FALSE)
  expect_true(all(is.na(quick$problem)))
  expect_identical(quick[names(quick) != "problem"], log[names(log) != "problem"])
  expect_identical(length(subset(x, grepl("force alignment", problem))), 1L)

  fmt <- toolbox_format(c("ref", "tx", "mb", "ge"))
  cases <- list(
    list(c("\\ref 1", "\\tx ab cd", "\\mb ab cd", "\\ge A B"), fmt,
         "line 4, column 7: \\ge 'B' (column 7) does not start in the column of a \\mb token: it starts between \\mb 'ab' (columns 5-6 of line 3) and \\mb 'cd' (columns 8-9 of line 3)"),
    list(c("\\ref 1", "\\tx ab cd", "\\mb ab cd", "\\ge A      B"), fmt,
         "line 4, column 12: \\ge 'B' (column 12) comes after the last \\mb token, \\mb 'cd' (columns 8-9 of line 3)"),
    list(c("\\ref 1", "\\tx ab", "\\ge A"), fmt,
         "line 3, column 5: \\ge 'A' (column 5) stands in a record without its master tier \\mb; add the \\mb line or check the markers"),
    list(c("\\ref 1", "\\tx ab cd", "\\mb ab cd", "\\ge A"), toolbox_format(c("ref", "tx", "mb", "ge"), types = c(ge = "count")),
         "line 3, column 8: \\mb 'cd' (columns 8-9) has no \\ge token: \\ge has 1 tokens, \\mb 2"),
    list(c("\\ref 1", "\\tx x abcd", "\\mb x  bcd"), fmt,
         "line 3, column 8: \\mb 'bcd' (columns 8-10) starts inside \\tx 'abcd' (columns 7-10 of line 2)"),
    list(c("\\ref 1", "\\tx ab cd", "\\mb abc d"), fmt,
         "line 3, column 9: \\mb 'd' (column 9) starts inside \\tx 'cd' (columns 8-9 of line 2)"),
    # a continuation line counts from its own first column
    list(c("\\ref 1", "\\tx ab", "cde", "\\mb ab  d"), fmt,
         "line 4, column 9: \\mb 'd' (column 9) starts inside \\tx 'cde' (columns 1-3 of line 3)")
  )
  for (case in cases) {
    p <- parse_log(suppressWarnings(read_toolbox(case[[1]], case[[2]])))$problem
    expect_identical(p, case[[3]], label = paste(case[[1]], collapse = " | "))
  }
  # combined corpora keep the source of their failed records
  expect_identical(parse_log(c(x, x))$problem, rep(log$problem, 2))
})

test_that("explain_failure() shows the record's lines with a marker under the first mismatch", {
  x <- demo_corpus()
  out <- capture.output(res <- explain_failure(x, "demo.005"))
  expect_identical(out, res)
  expect_identical(out[1], "record 5 (demo.005), demo-text.txt line 41: failure")
  at <- which(startsWith(out, "43 | "))
  expect_identical(regexpr("^", out[at + 1L], fixed = TRUE)[[1]], regexpr(" mi$", out[at])[[1]] + 1L)
  expect_match(out[at + 1L], "\\^\\^$")
  expect_identical(out[length(out)], parse_log(x)$problem[5])
  expect_identical(capture.output(explain_failure(x, 5L)), out)
  expect_match(capture.output(explain_failure(x, 1))[2], "nothing failed")
  expect_error(explain_failure(x, 7), class = "corvane_error_argument")
  expect_error(explain_failure(x, "nope"), "no record has the id 'nope'")
})

cases_explain_failure <- hardening_table("explain_failure", .setup = corpus_setup,
  hcase("the failed record", length(utils::capture.output(explain_failure(demo, 5))) > 2L, value = TRUE),
  hcase("by id", identical(utils::capture.output(explain_failure(demo, "demo.005")),
                           utils::capture.output(explain_failure(demo, 5))), value = TRUE),
  hcase("a record that did not fail", utils::capture.output(explain_failure(demo, 1))[2],
        value = "nothing failed in this record"),
  sweep_call(quote(explain_failure(demo, 5)), 1:2, "explain_failure()"),
  hcase("record 0", explain_failure(demo, 0), error = "^explain_failure\\(\\): 'record' must be one record number from 1 to 6"),
  hcase("record past the end", explain_failure(demo, 7), error = "^explain_failure\\(\\): 'record' must be one record number"),
  hcase("negative record", explain_failure(demo, -1), error = "^explain_failure\\(\\): 'record' must be one record number"),
  hcase("fractional record", explain_failure(demo, 2.5), error = "^explain_failure\\(\\)"),
  hcase("two records", explain_failure(demo, 1:2), error = "^explain_failure\\(\\): 'record' must be one record number"),
  hcase("NA record", explain_failure(demo, NA), error = "^explain_failure\\(\\)"),
  hcase("NA id", explain_failure(demo, NA_character_), error = "^explain_failure\\(\\)"),
  hcase("huge record", explain_failure(demo, 2^31), error = "^explain_failure\\(\\)"),
  hcase("unknown id", explain_failure(demo, "nope"), error = "^explain_failure\\(\\): no record has the id 'nope'"),
  hcase("id with invalid bytes", explain_failure(demo, bytes(0x64, 0xff)), error = "^explain_failure\\(\\): no record has the id"),
  hcase("empty corpus", explain_failure(empty, 1), error = "^explain_failure\\(\\)"),
  hcase("repeated ids: the first", identical(utils::capture.output(explain_failure(twice, "demo.005")),
                                             utils::capture.output(explain_failure(twice, 5))), value = TRUE)
)

test_that("explain_failure() survives bad arguments", {
  check_hardening_table(cases_explain_failure)
})
