# Runs the whole test suite against the installed package and fails on any
# failure.  The protect-stack balance is checked inside the tests.
res <- testthat::test_local(".", load_package = "installed", reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                            stop_on_failure = TRUE)
invisible(res)
