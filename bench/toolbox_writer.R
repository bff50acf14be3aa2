# write_toolbox() on the corpora a user writes back: a big Toolbox file as
# read (bench/writers.R's corpus: 100 copies of khaling-texts.txt), the same
# with one gloss in 1,000 edited (written in place: only the edited groups
# change), and corpora of other formats laid out afresh (the shared FLEx
# export vatlongos-emeld.xml and the CLDF dataset lapollaqiang, each joined
# 10 times with c()).  Each case in a fresh process per build, median of 5,
# as a ratio to read_toolbox() of the big file in that process, for this
# build and for an earlier one (CORVANE_BASE_REF, by default the commit
# before this work) installed beside it.  The file as read must be written
# byte for byte by both; what the builds write anew differs by design (the
# earlier one relaid edited records whole, and its files of other formats
# did not all read back), so for those the check is that this build's file
# reads back with the corpus's own units and entries.
#   Rscript bench/toolbox_writer.R   (from the source root, after make install;
#                                     CORVANE_CORPORA: the shared corpora)
suppressPackageStartupMessages({
  library(bench)
  library(callr)
})
base_ref <- Sys.getenv("CORVANE_BASE_REF", "c4738c4")
root <- normalizePath(".")
stopifnot(file.exists(file.path(root, "src", "init.cpp")))
source(file.path(root, "bench", "helpers", "common.R"))
corpora <- shared_corpora()
khaling <- need_files(file.path(corpora, "khaling-texts.txt"))

base_lib <- install_build(base_ref, root)
libs <- c(before = base_lib, after = .libPaths()[1])

big <- tempfile(fileext = ".txt")
writeLines(rep(readLines(khaling, encoding = "bytes", warn = FALSE), 100), big, useBytes = TRUE)

timed <- function(lib) {
  callr::r(function(lib, big, corpora) {
    suppressPackageStartupMessages(library(corvane, lib.loc = lib))
    t_read <- system.time(x <- suppressWarnings(suppressMessages(read_toolbox(big, latin1 = TRUE))))[["elapsed"]]
    edited <- x
    edited$tiers$ge[seq(1, length(edited$tiers$ge), by = 1000)] <- "EDITED"
    flex <- suppressWarnings(read_flextext(file.path(corpora, "flextext", "vatlongos-emeld.xml")))
    cldf <- suppressWarnings(read_cldf(file.path(corpora, "cldf", "lapollaqiang")))
    flex <- do.call(c, rep(list(flex), 10))
    cldf <- do.call(c, rep(list(cldf), 10))
    out <- tempfile(fileext = ".txt")
    w <- function(corpus, ...) suppressWarnings(suppressMessages(write_toolbox(corpus, out, overwrite = TRUE, ...)))
    m <- bench::mark(as_read = w(x), edited = w(edited), flex = w(flex, blanks = "_"), cldf = w(cldf, blanks = "_"),
                     iterations = 5, check = FALSE, filter_gc = FALSE, memory = FALSE)
    # what each wrote: the file as read byte for byte; the others read back
    same <- function(corpus, ...) {
      w(corpus, ...)
      again <- suppressWarnings(suppressMessages(read_toolbox(out, attr(corpus, "format.descriptor"), latin1 = TRUE)))
      ok <- parse_log(corpus)$status == "ok"
      all(parse_log(again)$status[ok] == "ok") && length(again$tiers[[1]]) == length(corpus$tiers[[1]])
    }
    w(x)
    checks <- c(as_read = unname(tools::md5sum(out) == tools::md5sum(big)), edited = same(edited),
                flex = same(flex, blanks = "_"), cldf = same(cldf, blanks = "_"))
    list(read = t_read, times = stats::setNames(as.numeric(m$median), c("as_read", "edited", "flex", "cldf")), checks = checks)
  }, list(lib, big, corpora))
}

res <- lapply(libs, timed)
cat(sprintf("khaling x 100 (%.1f MB, 102,300 records); FLEx vatlongos x 10 (4,680 records); CLDF lapollaqiang x 10 (12,760 records); before = %s\n",
            file.size(big) / 2^20, base_ref))
cat(sprintf("%-10s %22s %22s  %s\n", "case", "before: s (x read)", "after: s (x read)", "written as it should be (before, after)"))
for (k in c("as_read", "edited", "flex", "cldf")) {
  b <- res$before
  a <- res$after
  cat(sprintf("%-10s %12.3f (%5.2fx) %12.3f (%5.2fx)  %s, %s\n", k, b$times[[k]], b$times[[k]] / b$read, a$times[[k]],
              a$times[[k]] / a$read, b$checks[[k]], a$checks[[k]]))
}
unlink(c(big, base_lib), recursive = TRUE)
