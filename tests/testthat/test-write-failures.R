# A write that fails never destroys the file it was to replace: each case
# runs in a child process (a killed process, a full disk, a connection that
# fails half way) and the original's bytes are compared after it.

failing_write_setup <- function() {
  dir <- tempfile("writes-")
  dir.create(dir)
  path <- file.path(dir, "text.txt")
  one <- readLines(demo_path(), encoding = "UTF-8")
  # about 300 KB: a few hundred copies of the bundled example's records
  body <- one[which(startsWith(one, "\\ref"))[1]:length(one)]
  lines <- c(one[1:4], unlist(lapply(seq_len(300), function(i) sub("^\\\\ref demo", sprintf("\\\\ref d%03d", i), body))))
  writeBin(charToRaw(paste0(paste(lines, collapse = "\n"), "\n")), path)
  list(dir = dir, path = path, bytes = readBin(path, "raw", file.size(path)))
}

# Runs `expr` (a function of the path) in a child process and returns its
# error message, or "killed" when the child died.
in_child <- function(f, path, prelude = NULL) {
  tryCatch(callr::r(function(f, path, prelude) {
    suppressPackageStartupMessages(library(corvane))
    if (!is.null(prelude)) prelude()
    tryCatch({ f(path); "no error" }, error = function(e) paste(class(e)[1], conditionMessage(e)))
  }, list(f, path, prelude)), error = function(e) "killed")
}

test_that("a writer that fails half way leaves the file it was to replace as it was", {
  skip_if_not_installed("callr")
  s <- failing_write_setup()
  on.exit(unlink(s$dir, recursive = TRUE))
  fmt <- toolbox_format(types = c(mb = "force"))
  edit_and_write <- function(path) {
    x <- suppressWarnings(read_toolbox(path, toolbox_format(types = c(mb = "force"))))
    x$tiers$ge[2] <- "SEE"
    write_toolbox(x, path)
  }
  # the connection fails after 1,000 bytes
  half_way <- function() {
    ns <- asNamespace("corvane")
    unlockBinding("write_raw_file", ns)
    assign("write_raw_file", function(bytes, path) {
      # parts, and ranges of the bytes as read, as the writer hands them on
      if (is.list(bytes)) bytes <- unlist(lapply(bytes, function(p) if (is.raw(p)) p else attr(bytes, "source")[p[1]:p[2]]))
      con <- file(path, open = "wb")
      writeBin(bytes[seq_len(min(1000L, length(bytes)))], con)
      close(con)
      "error writing to connection"
    }, envir = ns)
  }
  got <- in_child(edit_and_write, s$path, half_way)
  expect_match(got, "^corvane_error_write write_toolbox\\(\\): cannot write the file '.*text.txt': error writing to connection; the file is unchanged$")
  expect_identical(readBin(s$path, "raw", file.size(s$path)), s$bytes)
  expect_identical(list.files(s$dir, all.files = TRUE, no.. = TRUE), "text.txt")
  # the process killed by a file size limit while it writes
  skip_if(!nzchar(Sys.which("prlimit")), "prlimit (util-linux) is not installed")
  limited <- function() system2("prlimit", c("--pid", Sys.getpid(), "--fsize=100000:100000"))
  got <- in_child(edit_and_write, s$path, limited)
  expect_true(got == "killed" || grepl("^corvane_error_write write_toolbox\\(\\): cannot write the file", got), label = got)
  expect_identical(readBin(s$path, "raw", file.size(s$path)), s$bytes)
  # CLDF: files already there are refused without overwrite = TRUE, and a
  # failed set leaves every file as it was
  x <- read_toolbox(demo_path(), fmt)
  cldf <- file.path(s$dir, "cldf")
  suppressWarnings(write_cldf(x, cldf, "demo1234"))
  before <- lapply(list.files(cldf, full.names = TRUE), function(f) readBin(f, "raw", file.size(f)))
  expect_error(suppressWarnings(write_cldf(x, cldf, "demo1234")), "already holds 'examples.csv', 'languages.csv', 'Generic-metadata.json': give overwrite = TRUE",
               class = "corvane_error_write")
  third_fails <- function() {
    ns <- asNamespace("corvane")
    real <- get("write_raw_file", ns)
    unlockBinding("write_raw_file", ns)
    assign("write_raw_file", function(bytes, path) if (grepl("metadata", path)) "No space left on device" else real(bytes, path), envir = ns)
  }
  got <- in_child(function(dir) {
    x <- read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"), toolbox_format(types = c(mb = "force")))
    x$tiers$ft[1] <- "changed"
    suppressWarnings(write_cldf(x, dir, "demo1234", overwrite = TRUE))
  }, cldf, third_fails)
  expect_match(got, "cannot write the file '.*Generic-metadata.json': No space left on device; the file is unchanged")
  expect_identical(lapply(list.files(cldf, full.names = TRUE), function(f) readBin(f, "raw", file.size(f))), before)
  expect_identical(length(list.files(cldf, all.files = TRUE, no.. = TRUE)), 3L)
})

test_that("a full disk leaves the file as it was", {
  s <- failing_write_setup()
  on.exit(unlink(s$dir, recursive = TRUE))
  small <- file.path(s$dir, "small")
  dir.create(small)
  mounted <- identical(unname(Sys.info()[["effective_user"]]), "root") &&
    identical(suppressWarnings(system2("mount", c("-t", "tmpfs", "-o", "size=400k", "tmpfs", small), stdout = FALSE, stderr = FALSE)), 0L)
  skip_if_not(mounted, "needs a small file system of its own (root may mount one)")
  on.exit(system2("umount", small), add = TRUE, after = FALSE)
  path <- file.path(small, "text.txt")
  file.copy(s$path, path)
  x <- suppressWarnings(read_toolbox(path, toolbox_format(types = c(mb = "force"))))
  x$tiers$ge[2] <- "SEE"
  expect_error(write_toolbox(x, path), "^write_toolbox\\(\\): cannot write the file '.*text.txt': .*; the file is unchanged$",
               class = "corvane_error_write")
  expect_identical(readBin(path, "raw", file.size(path)), s$bytes)
  expect_identical(list.files(small, all.files = TRUE, no.. = TRUE), "text.txt")
})

test_that("a tier value with a line break is refused, not written as another record", {
  x <- read_toolbox(demo_path(), demo_format())
  x$tiers$ft[1] <- "first\n\\ref injected"
  out <- tempfile(fileext = ".txt")
  expect_error(write_toolbox(x, out), "record 'demo.001' holds a line break", class = "corvane_error_annotation")
  expect_false(file.exists(out))
})
