# The failure explainer against the importer's own decision: on generated
# records (aligned ones, and the same with a token moved, added or taken
# away) every record the importer refuses gets a problem that names a token,
# and every record it accepts gets none; on the real files every failed
# record gets a problem of its own.  parse_log() explains natively; the
# steps in R (helper-explain.R) are its reference, here and on the real
# files under several formats.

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
