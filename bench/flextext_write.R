# write_flextext() beside read_flextext() on real FLEx exports made large:
# apalai.flextext (the current layout) with its texts repeated to about
# 50 MB, and vatlongos-emeld.xml (the older layout) to about 36 MB.  Per file,
# in one bench::mark run each: reading, writing back unedited, with 1% of
# the glosses edited, with a new gloss tier on every glossed morph, and the
# corpus written as a new document; the writer's ratios against the reader
# (target <= 1.5); the writer's peak memory above the corpus in a fresh
# process against the file (target <= 2); and the reader against a build of
# another commit (CORVANE_BASE_REF, by default main) in processes of their
# own (target: within 10%).
#   Rscript bench/flextext_write.R      (CORVANE_CORPORA: the shared corpora)
suppressPackageStartupMessages({
  library(bench)
  library(callr)
  library(corvane)
})
root <- normalizePath(".")
stopifnot(file.exists(file.path(root, "src", "init.cpp")))
source(file.path(root, "bench", "helpers", "common.R"))
source(file.path(root, "bench", "helpers", "grown-xml.R"))
corpora <- shared_corpora()
src_new <- file.path(corpora, "flextext", "apalai.flextext")
src_old <- file.path(corpora, "flextext", "vatlongos-emeld.xml")
stopifnot(file.exists(src_new), file.exists(src_old))

files <- c(`apalai x grown (current layout)` = grow_xml(src_new, "interlinear-text", 50),
           `vatlongos x grown (older layout)` = grow_xml(src_old, "interlinear-text", 36))

read_quietly <- function(f) suppressWarnings(suppressMessages(read_flextext(f)))
# the corpus with 1% of its glosses edited, and with a gloss tier added
edited <- function(x) {
  mb <- as.data.frame(x, level = "mb")
  w <- which(!is.na(mb$ge) & !grepl(" ", mb$ge))
  at <- mb[w[seq(1L, length(w), by = 100L)], ]
  set_annotation(x, at, "ge", paste0(at$ge, ".X"))
}
with_tier <- function(x) {
  fmt <- attr(x, "format.descriptor")
  i <- match("ge", fmt$markers)
  tiers <- x$tiers
  tiers$ge_fr <- ifelse(is.na(tiers$ge), NA, paste0(tiers$ge, ".fr"))
  x$tiers <- tiers
  fmt$markers <- c(fmt$markers, "ge_fr")
  fmt$levels <- c(fmt$levels, fmt$levels[i])
  fmt$types <- c(fmt$types, fmt$types[i])
  fmt$joiners <- c(fmt$joiners, fmt$joiners[i])
  attr(x, "format.descriptor") <- fmt
  attr(x, "tier.languages") <- c(attr(x, "tier.languages"), ge_fr = "fr")
  x
}
# without what writing back needs: written as a new document
anew <- function(x) {
  attr(x, "flex.source") <- NULL
  x
}

rows <- list()
for (name in names(files)) {
  f <- files[[name]]
  size <- file.size(f)
  x <- read_quietly(f)
  y <- edited(x)
  z <- with_tier(x)
  n <- anew(x)
  out <- tempfile(fileext = ".flextext")
  m <- bench::mark(read = length(read_quietly(f)),
                   unedited = write_flextext(x, out, overwrite = TRUE),
                   `1% edited` = write_flextext(y, out, overwrite = TRUE),
                   `new tier` = write_flextext(z, out, overwrite = TRUE),
                   `new document` = suppressWarnings(write_flextext(n, out, overwrite = TRUE)),
                   iterations = 5, check = FALSE, memory = FALSE, filter_gc = FALSE)
  t <- as.numeric(m$median)
  names(t) <- as.character(m$expression)
  # the unedited write gives the file back; the others read back edited
  write_flextext(x, out, overwrite = TRUE)
  stopifnot(identical(readBin(out, "raw", size), readBin(f, "raw", size)))
  rows[[name]] <- data.frame(file = name, mb = round(size / 1e6, 1), call = names(t), seconds = round(t, 3),
                             x_read = round(t / t[["read"]], 2), stringsAsFactors = FALSE, row.names = NULL)
}
res <- do.call(rbind, rows)
print(res, row.names = FALSE)

# The writer's peak memory above the corpus, in a fresh process: R's heap
# ("max used" since the corpus was read) and the resident high-water mark.
mem <- function(path, how) {
  callr::r(function(path, how) {
    suppressPackageStartupMessages(library(corvane))
    hwm <- function() as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", readLines("/proc/self/status"), value = TRUE))) * 1024
    x <- suppressWarnings(suppressMessages(read_flextext(path)))
    if (how == "edited") {
      mb <- as.data.frame(x, level = "mb")
      w <- which(!is.na(mb$ge) & !grepl(" ", mb$ge))
      at <- mb[w[seq(1L, length(w), by = 100L)], ]
      x <- set_annotation(x, at, "ge", paste0(at$ge, ".X"))
      rm(mb, at)
    }
    out <- tempfile(fileext = ".flextext")
    g0 <- gc(reset = TRUE)
    base <- hwm()
    write_flextext(x, out)
    g <- gc()
    c(heap = (sum(g[, ncol(g)]) - sum(g0[, 2])) * 2^20, rss = hwm() - base)
  }, list(path, how))
}
cat("\nwrite_flextext()'s peak memory above the corpus, in a fresh process:\n")
for (name in names(files)) {
  size <- file.size(files[[name]])
  for (how in c("unedited", "edited")) {
    m <- mem(files[[name]], how)
    cat(sprintf("  %-34s %-8s R heap %5.0f MB (%.2f x the file), resident %5.0f MB (%.2f x)\n", name, how,
                m[["heap"]] / 2^20, m[["heap"]] / size, m[["rss"]] / 2^20, m[["rss"]] / size))
  }
}

# The reader against another build, each in processes of its own
base_ref <- Sys.getenv("CORVANE_BASE_REF", "main")
base_lib <- install_build(base_ref, root)
cpu <- function(lib, path) {
  callr::r(function(path) {
    suppressPackageStartupMessages(library(corvane))
    t <- vapply(1:7, function(i) {
      s <- system.time(suppressWarnings(suppressMessages(read_flextext(path))))
      s[["user.self"]] + s[["sys.self"]]
    }, 0)
    stats::median(t)
  }, list(path), libpath = c(lib, .libPaths()))
}
cat(sprintf("\nread_flextext() against %s (CPU seconds, median of 7, three processes each, alternating):\n", base_ref))
for (name in names(files)) {
  this <- base <- numeric()
  for (k in 1:3) {
    this <- c(this, cpu(.libPaths()[1], files[[name]]))
    base <- c(base, cpu(base_lib, files[[name]]))
  }
  cat(sprintf("  %-34s this %.3f s (%.0f MB/s), %s %.3f s: %.3f x\n", name, min(this), file.size(files[[name]]) / 1e6 / min(this),
              base_ref, min(base), min(this) / min(base)))
}
