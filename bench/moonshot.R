# From a 100 MB Toolbox file to the first query answer in one fresh R
# session: the import, the first query (its tables built) and the peak
# resident memory against the file's size.  The file: copies of the shared
# khaling-texts.txt up to 100 MB.
#   Rscript bench/moonshot.R        (CORVANE_CORPORA: the shared corpora)
suppressPackageStartupMessages(library(callr))
corpora <- Sys.getenv("CORVANE_CORPORA", file.path("..", "shared", "corpora"))
khaling <- file.path(corpora, "khaling-texts.txt")
if (!file.exists(khaling)) {
  cat("needs", khaling, "(set CORVANE_CORPORA): skipped\n")
  quit(save = "no")
}
lines <- readLines(khaling, encoding = "bytes", warn = FALSE)
copies <- ceiling(100e6 / file.size(khaling))
big <- tempfile(fileext = ".txt")
writeLines(rep(lines, copies), big, useBytes = TRUE)
size_mb <- file.size(big) / 2^20
res <- callr::r(function(big) {
  t0 <- proc.time()[["elapsed"]]
  suppressPackageStartupMessages(library(corvane))
  t1 <- proc.time()[["elapsed"]]
  x <- suppressWarnings(suppressMessages(read_toolbox(big, latin1 = TRUE)))
  t2 <- proc.time()[["elapsed"]]
  h <- query_corpus(x, "@ref{CONTAINS [@tx @tx{$tx == 'jo'}]}")
  t3 <- proc.time()[["elapsed"]]
  hwm <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  c(load = t1 - t0, import = t2 - t1, query = t3 - t2, hits = nrow(h), peak = as.numeric(gsub("[^0-9]", "", hwm)) / 1024)
}, list(big))
cat(sprintf("%.1f MB (%d copies of khaling-texts.txt): import %.2f s, first query %.2f s (%d matches), together %.2f s (target <= 2); package load %.2f s; peak resident %.0f MB, %.1fx the file (target <= 3)\n",
            size_mb, copies, res[["import"]], res[["query"]], as.integer(res[["hits"]]), res[["import"]] + res[["query"]],
            res[["load"]], res[["peak"]], res[["peak"]] / size_mb))
