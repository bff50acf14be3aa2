# Keeping every record's bytes for writing back: the memory read_toolbox()
# needs for it, and write_toolbox() of an unedited and of an edited corpus,
# against a build of an earlier commit (CORVANE_BASE_REF, by default the
# one before records kept their bytes) installed beside this one.
#   Rscript bench/write_back.R      (from the source root, after make install)
# File: khaling-texts.txt of the shared corpora, 160 copies (about 100 MB)
# for memory, 40 copies (about 25 MB) for time.
suppressPackageStartupMessages({
  library(bench)
  library(callr)
})
base_ref <- Sys.getenv("CORVANE_BASE_REF", "2d3be07")
root <- normalizePath(".")
stopifnot(file.exists(file.path(root, "src", "init.cpp")))
source(file.path(root, "bench", "helpers", "common.R"))
khaling <- need_files(file.path(shared_corpora(), "khaling-texts.txt"))

# the earlier build, in a library of its own
base_lib <- install_build(base_ref, root)
libs <- c(base = base_lib, this = .libPaths()[1])

lines <- readLines(khaling, warn = FALSE)
big <- tempfile(fileext = ".txt")
mid <- tempfile(fileext = ".txt")
writeLines(rep(lines, 160), big, useBytes = TRUE)
writeLines(rep(lines, 40), mid, useBytes = TRUE)

# Peak memory of one import in a fresh process: R heap above the start
# (gc() "max used") and the resident high-water mark above the one after
# loading the package.
peak <- function(lib, path) {
  callr::r(function(path) {
    suppressPackageStartupMessages(library(corvane))
    hwm <- function() as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", readLines("/proc/self/status"), value = TRUE))) * 1024
    fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft"))
    g0 <- gc(reset = TRUE)
    base <- hwm()
    x <- suppressMessages(suppressWarnings(read_toolbox(path, fmt, latin1 = TRUE)))
    g <- gc()
    c(heap = (sum(g[, ncol(g)]) - sum(g0[, 2])) * 2^20, rss = hwm() - base, kept = as.numeric(utils::object.size(x)))
  }, list(path), libpath = c(lib, .libPaths()))
}
size <- file.size(big)
cat(sprintf("memory of read_toolbox(path), %s, %.1f MB, in a fresh process:\n", "khaling x 160", size / 2^20))
for (who in names(libs)) {
  m <- peak(libs[[who]], big)
  cat(sprintf("  %-5s peak R heap %5.0f MB (%.2f x the file), resident %5.0f MB (%.2f x), corpus %5.0f MB (%.2f x)\n",
              who, m[["heap"]] / 2^20, m[["heap"]] / size, m[["rss"]] / 2^20, m[["rss"]] / size,
              m[["kept"]] / 2^20, m[["kept"]] / size))
}

# Time: read_toolbox and write_toolbox, both builds, in one process each
timing <- function(lib, path) {
  callr::r(function(path) {
    suppressPackageStartupMessages(library(corvane))
    fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft"))
    read <- function() suppressMessages(suppressWarnings(read_toolbox(path, fmt, latin1 = TRUE)))
    x <- read()
    edited <- x
    edited$tiers$ge[seq(1, length(edited$tiers$ge), by = 1000)] <- "EDITED"
    out <- tempfile(fileext = ".txt")
    m <- bench::mark(read = read(), write = write_toolbox(x, out, overwrite = TRUE), write_edited = write_toolbox(edited, out, overwrite = TRUE),
                     iterations = 3, check = FALSE, filter_gc = FALSE, memory = FALSE)
    write_toolbox(x, out, overwrite = TRUE)
    c(setNames(as.numeric(m$median), c("read", "write", "write_edited")),
      identical = unname(tools::md5sum(out) == tools::md5sum(path)))
  }, list(path), libpath = c(lib, .libPaths()))
}
cat(sprintf("\ntime, khaling x 40, %.1f MB (median of 3):\n", file.size(mid) / 2^20))
for (who in names(libs)) {
  t <- timing(libs[[who]], mid)
  cat(sprintf("  %-5s read_toolbox %6.2f s, write_toolbox %6.2f s (%.2f x the read), edited (1 gloss in 1000) %6.2f s (%.2f x); written file identical to the file: %s\n",
              who, t[["read"]], t[["write"]], t[["write"]] / t[["read"]], t[["write_edited"]], t[["write_edited"]] / t[["read"]],
              as.logical(t[["identical"]])))
}
unlink(c(big, mid, base_lib), recursive = TRUE)
