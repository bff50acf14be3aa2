# The outputs of a whole corpus against its reading, on the two corpora of
# about 100 MB that bench/realistic.R reads: 150 plain copies of
# khaling-texts.txt (a few thousand distinct tier strings) and 150 copies
# with a realistic vocabulary (bench/helpers/realistic-corpus.R).  Each
# call in a fresh process: read_toolbox(path) timed, then the call, as a
# ratio to the read; and the call's peak resident memory above the corpus
# (the process's resident size after the read and a full collection, its
# high-water mark reset there through /proc/self/clear_refs, then read
# after the call), against the file's size.  The calls: write_toolbox(),
# write_cldf(), gloss_example(format = "text") of every ok record,
# view_corpus() of every record (pages by text).  The md5 sums of what each
# call wrote (files, or the value serialised) are printed, so that two
# builds can be checked to give the same bytes (CORVANE_BENCH_DIGESTS: a
# file to write them to).
#   Rscript bench/outputs.R [copies]    (after make install; CORVANE_CORPORA:
#                                        the shared corpora; CORVANE_BENCH_CALLS:
#                                        the calls to time, all by default)
suppressPackageStartupMessages(library(callr))
args <- commandArgs(trailingOnly = TRUE)
copies <- if (length(args)) as.integer(args[1]) else 150L
here <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(f[1]) else "bench"
})
source(file.path(here, "helpers", "realistic-corpus.R"))
corpora <- Sys.getenv("CORVANE_CORPORA", file.path(here, "..", "..", "shared", "corpora"))
khaling <- file.path(corpora, "khaling-texts.txt")
if (!file.exists(khaling)) stop("bench/outputs.R needs khaling-texts.txt (set CORVANE_CORPORA)")

work <- tempfile("corvane-outputs-")
dir.create(work)
plain <- file.path(work, "copies.txt")
writeBin(rep(readBin(khaling, "raw", file.size(khaling)), copies), plain)
vocab <- file.path(work, "realistic.txt")
realistic_corpus(khaling, vocab, copies)
paths <- c(copies = plain, realistic = vocab)

one_call <- function(path, what, lib) {
  suppressPackageStartupMessages(library(corvane, lib.loc = lib))
  status <- function(key) as.numeric(gsub("[^0-9]", "", grep(paste0("^", key, ":"), readLines("/proc/self/status"), value = TRUE))) / 1024
  t_read <- system.time(x <- suppressWarnings(suppressMessages(read_toolbox(path, latin1 = TRUE))))[["elapsed"]]
  ok <- which(parse_log(x, problems = FALSE)$status == "ok")
  out <- tempfile("out-")
  dir.create(out)
  step <- switch(what,
    write_toolbox = function() write_toolbox(x, file.path(out, "k.txt")),
    write_cldf = function() suppressWarnings(write_cldf(x, file.path(out, "cldf"), language = "khal1275")),
    gloss_example = function() suppressWarnings(gloss_example(x, ok, format = "text")),
    view_corpus = function() suppressWarnings(view_corpus(x, file = file.path(out, "v.html"), open = FALSE)))
  invisible(gc())
  base <- status("VmRSS")
  cat("5", file = "/proc/self/clear_refs")
  t <- system.time(value <- step())[["elapsed"]]
  hwm <- status("VmHWM")
  files <- sort(list.files(out, recursive = TRUE, full.names = TRUE))
  bytes <- sum(file.size(files))
  if (!length(files)) {
    files <- file.path(out, "value.rds")
    bytes <- sum(as.numeric(nchar(value, type = "bytes")))
    saveRDS(unclass(value), files, compress = FALSE)
  }
  # one sum over the files' names and sums
  sums <- tempfile()
  writeLines(paste(basename(files), unname(tools::md5sum(files))), sums)
  digest <- sprintf("%d file%s %s", length(files), if (length(files) == 1L) "" else "s", unname(tools::md5sum(sums)))
  unlink(out, recursive = TRUE)
  list(read = t_read, call = t, above = hwm - base, out_mb = bytes / 2^20, digest = digest)
}

calls <- c("write_toolbox", "write_cldf", "gloss_example", "view_corpus")
only <- strsplit(Sys.getenv("CORVANE_BENCH_CALLS"), "[ ,]+")[[1]]
if (length(only)) calls <- intersect(calls, only)
cat(sprintf("%s; load %s\n", format(Sys.time(), "%Y-%m-%d %H:%M"), paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")))
cat(sprintf("%-10s %-14s %6s %8s %8s %8s %10s %9s %9s\n", "corpus", "call", "MB", "read s", "call s", "x read", "above MB",
            "x file", "out MB"))
digests <- character()
for (name in names(paths)) {
  mb <- file.size(paths[[name]]) / 2^20
  for (what in calls) {
    r <- callr::r(one_call, list(paths[[name]], what, .libPaths()[1]), libpath = .libPaths())
    cat(sprintf("%-10s %-14s %6.1f %8.2f %8.2f %8.2f %10.0f %9.2f %9.1f\n", name, what, mb, r$read, r$call, r$call / r$read,
                r$above, r$above / mb, r$out_mb))
    digests[paste(name, what)] <- r$digest
  }
}
cat("targets: write_toolbox <= 0.5x, write_cldf <= 1x, gloss_example <= 1x, view_corpus <= 2x the read;",
    "peak above the corpus <= 1x the file\n")
cat(paste(names(digests), digests), sep = "\n")
dfile <- Sys.getenv("CORVANE_BENCH_DIGESTS")
if (nzchar(dfile)) writeLines(paste(names(digests), digests), dfile)
unlink(work, recursive = TRUE)
