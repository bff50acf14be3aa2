# Native tests: internals that R cannot reach are checked by C++ sources in
# tests/native/, compiled together with the library's own sources (except the
# registration unit) into a separate shared object for the test run.  The
# shipped corvane.so carries no test code.  Their .Call hooks hand
# observations back to testthat.  Needs the source tree (skipped otherwise,
# e.g. under R CMD check).
native_env <- new.env()

source_root <- function() {
  for (root in c(testthat::test_path("..", ".."), getwd(), file.path(getwd(), "..", ".."))) {
    if (file.exists(file.path(root, "src", "init.cpp")) &&
        dir.exists(file.path(root, "tests", "native"))) {
      return(normalizePath(root))
    }
  }
  NULL
}

# Builds the native test library from the source tree at `root` into a
# fresh temporary folder; returns list(path, log): the path of the shared
# object (NULL when the build failed) and the build's output.  Also used by bench/ scripts
# that compare against test-only reference code; `defines` adds preprocessor
# flags (-DNAME) to the build.
build_native_library <- function(root, jobs = 4L, defines = character()) {
  work <- tempfile("corvane-native-")
  dir.create(work)
  file.copy(file.path(root, "src"), work, recursive = TRUE)
  file.copy(file.path(root, "inst", "include"), work, recursive = TRUE)
  file.copy(file.path(root, "tests", "native"), work, recursive = TRUE)
  unlink(list.files(file.path(work, "src"), pattern = "[.](o|so)$", recursive = TRUE, full.names = TRUE))
  lib_sources <- list.files(file.path(work, "src"), pattern = "[.]cpp$", recursive = TRUE)
  lib_sources <- file.path("src", setdiff(lib_sources, "init.cpp"))
  test_sources <- file.path("native", list.files(file.path(work, "native"), pattern = "[.]cpp$"))
  flags <- function(what, pc, fallback) {
    v <- suppressWarnings(system2("pkg-config", c(what, pc), stdout = TRUE, stderr = FALSE))
    if (!length(v) || !nzchar(v[1])) fallback else v
  }
  cflags <- c(flags("--cflags", "libutf8proc", ""), flags("--cflags", "libxml-2.0", "-I/usr/include/libxml2"))
  libs <- c(flags("--libs", "libutf8proc", "-lutf8proc"), flags("--libs", "libxml-2.0", "-lxml2"))
  writeLines(c(
    "CXX_STD = CXX17",
    paste("PKG_CPPFLAGS = -DR_NO_REMAP -DSTRICT_R_HEADERS -Isrc -Iinclude -Inative", paste(cflags, collapse = " "),
          paste(defines, collapse = " ")),
    "PKG_CXXFLAGS = -Wall -Wextra",
    paste("PKG_LIBS =", paste(libs, collapse = " "))
  ), file.path(work, "Makevars"))
  so <- file.path(work, paste0("corvane_native", .Platform$dynlib.ext))
  r <- file.path(R.home("bin"), "R")
  old <- setwd(work)
  on.exit(setwd(old))
  out <- suppressWarnings(system2(r, c("CMD", "SHLIB", "-o", basename(so), lib_sources, test_sources),
    stdout = TRUE, stderr = TRUE, env = paste0("MAKEFLAGS=-j", jobs)))
  list(path = if (file.exists(so)) so, log = out)
}

native_lib <- function() {
  if (!is.null(native_env$dll)) return(native_env$dll)
  if (!is.null(native_env$failed)) testthat::fail(native_env$failed)
  root <- source_root()
  if (is.null(root)) testthat::skip("native tests need the source tree")
  built <- build_native_library(root)
  if (is.null(built$path)) {
    native_env$failed <- paste(c("native test library did not build:", utils::tail(built$log, 30)), collapse = "\n")
    testthat::fail(native_env$failed)
  }
  native_env$dll <- dyn.load(built$path)
  native_env$dll
}

# Calls a hook of the native test library, with the balance check.
native <- function(name, ...) {
  dll <- native_lib()
  balanced(.Call(getNativeSymbolInfo(name, dll), ...))
}
