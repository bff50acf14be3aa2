# The real files of public projects that some tests read (Toolbox files at
# the top, other formats in folders).  They are found through the
# environment variable CORVANE_CORPORA, by default the folder
# ../shared/corpora beside the source tree.  Without them those tests skip on
# a user's machine; under CI (CI=true) a missing folder or file is a failure.

corpora_dir <- function() {
  dir <- Sys.getenv("CORVANE_CORPORA")
  if (!nzchar(dir)) {
    root <- source_root()
    dir <- if (is.null(root)) "" else file.path(root, "..", "shared", "corpora")
  }
  dir
}

# The path of a real file (or of the folder with no arguments), or NULL
# when it is not there; under CI its absence fails the test.
find_real_corpus <- function(...) {
  path <- if (...length()) file.path(corpora_dir(), ...) else corpora_dir()
  if (nzchar(corpora_dir()) && file.exists(path)) return(path)
  what <- if (nzchar(corpora_dir())) path else "the real corpora"
  msg <- paste0(what, " not found: set CORVANE_CORPORA to a folder with the real Toolbox, FLEx, ",
                "ELAN, LIFT and CLDF files (the project's shared/corpora, listed in its README)")
  if (identical(tolower(Sys.getenv("CI")), "true")) stop(msg, call. = FALSE)
  NULL
}

# The same, skipping the test when the file is not there.
real_corpus <- function(...) {
  path <- find_real_corpus(...)
  if (is.null(path)) {
    testthat::skip(paste("the real corpora are not here: set CORVANE_CORPORA to a folder with them",
                         "(the project's shared/corpora; see tests/testthat/helper-corpora.R)"))
  }
  path
}

# The Toolbox files at the top of the folder; none when it is not there, for
# checks that run over them at the end of a test of their own.
real_toolbox_files <- function() {
  dir <- find_real_corpus()
  if (is.null(dir)) character() else list.files(dir, pattern = "[.]txt$", full.names = TRUE)
}

# Tests over whole real files whose work is mostly R code: left out under
# valgrind (tools/hardening/valgrind.sh sets CORVANE_VALGRIND), where they
# would take minutes each; the suite runs them, natively and under the
# sanitizers.
skip_under_valgrind <- function() {
  if (nzchar(Sys.getenv("CORVANE_VALGRIND"))) testthat::skip("R-level work on whole files: not under valgrind")
}
