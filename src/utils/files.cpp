// _file_kind(paths): what each path names, as stat() sees it through
// symbolic links: 0 nothing (or a path that cannot be looked at), 1 a
// regular file, 2 a directory, 3 anything else (a FIFO, a device, a
// socket), NA for NA.  Readers that accept only regular files ask it before
// they open a file, since opening a FIFO blocks.
// Covered by tests/testthat/test-mdf.R (its bad-input table).
#include <sys/stat.h>

#include <R.h>
#include <Rinternals.h>

#include "foundation/args.h"

extern "C" SEXP _file_kind(SEXP paths) {
  const char *fn = "_file_kind";
  corvane::require_character(paths, fn, "paths");
  R_xlen_t n = XLENGTH(paths);
  SEXP out = Rf_protect(Rf_allocVector(INTSXP, n));
  int *v = INTEGER(out);
  for (R_xlen_t i = 0; i < n; i++) {
    SEXP p = STRING_ELT(paths, i);
    if (p == NA_STRING) {
      v[i] = NA_INTEGER;
      continue;
    }
    // a leading ~ expanded, as R's file functions expand it
    const char *path = Rf_translateChar(p);
    if (path[0] == '~') path = R_ExpandFileName(path);
    struct stat st;
    if (stat(path, &st) != 0) {
      v[i] = 0;
    } else if (S_ISREG(st.st_mode)) {
      v[i] = 1;
    } else if (S_ISDIR(st.st_mode)) {
      v[i] = 2;
    } else {
      v[i] = 3;
    }
  }
  Rf_unprotect(1);
  return out;
}
