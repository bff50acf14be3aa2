# What the benchmark scripts share: the shared corpora, a build of an
# earlier commit installed beside this one, the peak memory of a call in a
# fresh process, and peer packages in a temporary library.  Sourced by the
# scripts in bench/, which run from the source root.

# The folder of the shared corpora (CORVANE_CORPORA; by default the one
# beside the source tree), as an absolute path (fresh processes get it too).
shared_corpora <- function() normalizePath(Sys.getenv("CORVANE_CORPORA", file.path("..", "shared", "corpora")), mustWork = FALSE)

# Files a script needs: where one is missing, the script says so and ends
# (skipped).
need_files <- function(...) {
  paths <- c(...)
  gone <- paths[!file.exists(paths)]
  if (length(gone)) {
    cat("needs", gone[1], "(set CORVANE_CORPORA): skipped\n")
    quit(save = "no")
  }
  invisible(paths)
}

# The package as it was at commit `ref` of the source tree `root`, installed
# into a library of its own; returns the library.
install_build <- function(ref, root = normalizePath(".")) {
  stopifnot(file.exists(file.path(root, "src", "init.cpp")))
  lib <- tempfile("corvane-base-lib-")
  tree <- tempfile("corvane-base-")
  dir.create(lib)
  dir.create(tree)
  on.exit(unlink(tree, recursive = TRUE))
  stopifnot(system2("sh", c("-c", shQuote(sprintf("git -C %s archive %s | tar -x -C %s", shQuote(root), ref, shQuote(tree))))) == 0L)
  stopifnot(system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(lib), shQuote(tree)),
                    stdout = FALSE, stderr = FALSE) == 0L)
  lib
}

# A file's size in MB (10^6 bytes).
mb <- function(p) file.size(p) / 1e6

# The peak memory of a call in a fresh process: R's maximum heap (gc()'s
# "max used", in MB) after evaluating `expr_text` with the package loaded.
peak <- function(expr_text) {
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(sprintf(
    "suppressPackageStartupMessages(library(corvane)); invisible(gc(reset = TRUE)); x <- %s; cat(sum(gc()[, 6]))", expr_text))),
    stdout = TRUE)
  as.numeric(out[length(out)])
}

# Peer packages installed from CRAN into a temporary library
# (CORVANE_PEERS), never into the site library; the peers and their
# dependencies load from it.  Returns have(pkg): whether a peer is there.
peer_library <- function(pkgs) {
  lib <- Sys.getenv("CORVANE_PEERS", file.path(tempdir(), "peers"))
  dir.create(lib, showWarnings = FALSE)
  .libPaths(c(lib, .libPaths()))
  have <- function(pkg) requireNamespace(pkg, lib.loc = lib, quietly = TRUE)
  for (pkg in pkgs) {
    if (!have(pkg)) try(utils::install.packages(pkg, lib = lib, repos = "https://cloud.r-project.org", quiet = TRUE), silent = TRUE)
    if (!have(pkg)) message(pkg, " could not be installed from CRAN here; left out")
  }
  have
}
