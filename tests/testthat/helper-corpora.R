# The real files of public projects that some tests read (Toolbox files at
# the top, other formats in folders).  They are found through the
# environment variable CORVANE_CORPORA, by default the folder
# ../shared/corpora beside the source tree.  Every test that reads them
# goes through real_corpus() or real_toolbox_files(): without them the test
# skips on a user's machine; under CI (CI=true) a missing folder or file is a
# failure.  .ci/run runs the test files that use them once more as a user
# would, with CORVANE_CORPORA an empty folder and CI unset.

corpora_dir <- function() {
  dir <- Sys.getenv("CORVANE_CORPORA")
  if (!nzchar(dir)) {
    root <- source_root()
    dir <- if (is.null(root)) "" else file.path(root, "..", "shared", "corpora")
  }
  dir
}

# Ends a test that needs the real corpora where they (or `what` in them)
# are missing: a skip on a user's machine, a failure under CI.
corpora_missing <- function(what) {
  if (identical(tolower(Sys.getenv("CI")), "true")) {
    stop(what, " not found: set CORVANE_CORPORA to a folder with the real Toolbox, FLEx, ELAN, LIFT and CLDF ",
         "files (the project's shared/corpora, listed in its README)", call. = FALSE)
  }
  testthat::skip(paste("the real corpora are not here: set CORVANE_CORPORA to a folder with them",
                       "(the project's shared/corpora; see tests/testthat/helper-corpora.R)"))
}

# The path of a real file or folder, named from the top of the corpora
# (real_corpus("eaf", "kuke-chiste.eaf")); the test ends where it is missing.
real_corpus <- function(...) {
  if (!...length()) stop("real_corpus(): name the file or folder of the real corpora that the test reads", call. = FALSE)
  dir <- corpora_dir()
  path <- file.path(dir, ...)
  if (nzchar(dir) && file.exists(path)) return(path)
  corpora_missing(if (nzchar(dir)) path else "the real corpora")
}

# The Toolbox files at the top of the folder; the test ends where there are
# none (a folder without them is no folder of the real corpora).
real_toolbox_files <- function() {
  dir <- corpora_dir()
  files <- if (nzchar(dir) && dir.exists(dir)) list.files(dir, pattern = "[.]txt$", full.names = TRUE) else character()
  if (length(files)) return(files)
  corpora_missing(if (nzchar(dir)) paste("the Toolbox files (.txt) of", dir) else "the real corpora")
}

# Tests over whole real files whose work is mostly R code: left out under
# valgrind (tools/hardening/valgrind.sh sets CORVANE_VALGRIND), where they
# would take minutes each; the suite runs them, natively and under the
# sanitizers.
skip_under_valgrind <- function() {
  if (nzchar(Sys.getenv("CORVANE_VALGRIND"))) testthat::skip("R-level work on whole files: not under valgrind")
}
