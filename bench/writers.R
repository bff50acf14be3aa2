# Writers and views on a big corpus, as a new user meets them (examples of
# 10,230 records, and of all of them): the file is
# 100 copies of the shared khaling-texts.txt (about 65 MB, 102,300
# records); each call timed once in a fresh process, as a ratio to
# read_toolbox() of the same file in that process, for this build and for
# an earlier one (CORVANE_BASE_REF, by default the commit before this
# work) installed beside it; the results of the two are checked equal
# (files written byte for byte, values as serialised).  The peak resident memory of a session that
# imports, builds the search tables, runs one query and one writer, against
# the file's size.
# write_cldf() is timed on the copies and on 100 copies with a realistic
# vocabulary (bench/helpers/realistic-corpus.R: the letters after each
# marker permuted per copy), where its strings are not a few thousand; its
# dataset read back by read_cldf() is timed too.  CORVANE_BENCH_CALLS names
# the calls to time (all by default), CORVANE_BENCH_PEAK=0 leaves the
# memory figure out.
#   Rscript bench/writers.R        (from the source root, after make install;
#                                   CORVANE_CORPORA: the shared corpora)
suppressPackageStartupMessages(library(callr))
base_ref <- Sys.getenv("CORVANE_BASE_REF", "8f3ffc1")
root <- normalizePath(".")
stopifnot(file.exists(file.path(root, "src", "init.cpp")))
source(file.path(root, "bench", "helpers", "common.R"))
khaling <- need_files(file.path(shared_corpora(), "khaling-texts.txt"))

base_lib <- install_build(base_ref, root)
libs <- c(before = base_lib, after = .libPaths()[1])

big <- tempfile(fileext = ".txt")
writeLines(rep(readLines(khaling, encoding = "bytes", warn = FALSE), 100), big, useBytes = TRUE)
size_mb <- file.size(big) / 2^20
source(file.path(root, "bench", "helpers", "realistic-corpus.R"))
varied <- realistic_corpus(khaling, tempfile(fileext = ".txt"), copies = 100L)

# One call, timed in a fresh process after the import (which is timed too).
timed <- function(lib, what, big) {
  callr::r(function(lib, big, what) {
    suppressPackageStartupMessages(library(corvane, lib.loc = lib))
    t_read <- system.time(x <- suppressWarnings(suppressMessages(read_toolbox(big, latin1 = TRUE))))[["elapsed"]]
    ok <- which(parse_log(x, problems = FALSE)$status == "ok")
    out <- tempfile("out-")
    dir.create(out)
    step <- switch(what,
      write_toolbox = function() write_toolbox(x, file.path(out, "k.txt")),
      write_cldf = , write_cldf_varied = function() suppressWarnings(write_cldf(x, file.path(out, "cldf"), language = "khal1275")),
      read_cldf = , read_cldf_varied = {
        # the dataset written beside, then read back (the time of the reading)
        d <- tempfile("cldf-")
        suppressWarnings(write_cldf(x, d, language = "khal1275"))
        function() suppressWarnings(read_cldf(d))
      },
      parse_log = function() parse_log(x),
      gloss_example = function() suppressWarnings(gloss_example(x, ok[seq_len(10230)], format = "text")),
      view_corpus = function() suppressWarnings(view_corpus(x[seq_len(10230)], file = file.path(out, "v.html"), open = FALSE)),
      gloss_example_all = function() suppressWarnings(gloss_example(x, ok, format = "text")),
      view_corpus_all = function() suppressWarnings(view_corpus(x, file = file.path(out, "v.html"), open = FALSE)))
    t <- system.time(value <- step())[["elapsed"]]
    # what the call gave: the files it wrote, else its value
    files <- sort(list.files(out, recursive = TRUE, full.names = TRUE))
    if (!length(files)) {
      files <- file.path(out, "value.rds")
      saveRDS(unclass(value), files, compress = FALSE)
    }
    digest <- paste(basename(files), unname(tools::md5sum(files)), collapse = " ")
    list(read = t_read, call = t, digest = digest)
  }, list(lib, big, what))
}

# The session's peak resident memory (VmHWM) after import, tables, a query
# and a writer.
peak <- function(lib) {
  callr::r(function(lib, big) {
    suppressPackageStartupMessages(library(corvane, lib.loc = lib))
    x <- suppressWarnings(suppressMessages(read_toolbox(big, latin1 = TRUE)))
    u <- as.data.frame(x, level = "mb")
    h <- query_corpus(x, "@ref{CONTAINS [@tx @tx{$tx == 'jo'}]}")
    write_toolbox(x, tempfile(fileext = ".txt"))
    hwm <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", hwm)) / 1024
  }, list(lib, big))
}

calls <- c("write_toolbox", "write_cldf", "write_cldf_varied", "read_cldf", "read_cldf_varied", "parse_log", "gloss_example",
           "view_corpus", "gloss_example_all", "view_corpus_all")
only <- strsplit(Sys.getenv("CORVANE_BENCH_CALLS"), "[ ,]+")[[1]]
if (length(only)) calls <- intersect(calls, only)
cat(sprintf("file: %.1f MB, 100 copies of khaling-texts.txt (varied: %.1f MB, with a realistic vocabulary); before = %s\n", size_mb,
            file.size(varied) / 2^20, base_ref))
cat(sprintf("%-18s %22s %22s  %s\n", "call", "before: s (x read)", "after: s (x read)", "results"))
for (what in calls) {
  file <- if (grepl("_varied$", what)) varied else big
  b <- timed(libs[["before"]], what, file)
  a <- timed(libs[["after"]], what, file)
  cat(sprintf("%-18s %12.2f (%5.2fx) %12.2f (%5.2fx)  %s\n", what, b$call, b$call / b$read, a$call, a$call / a$read,
              if (identical(a$digest, b$digest)) "equal" else "DIFFER"))
}
if (identical(Sys.getenv("CORVANE_BENCH_PEAK"), "0")) quit(save = "no")
pb <- peak(libs[["before"]])
pa <- peak(libs[["after"]])
cat(sprintf("peak resident memory (import, unit table, a query, write_toolbox): before %.0f MB (%.1fx the file), after %.0f MB (%.1fx)\n",
            pb, pb / size_mb, pa, pa / size_mb))
