// The R layer's file access for readers:
//
// _file_kind(paths): what each path names, as stat() sees it through
// symbolic links: 0 nothing (or a path that cannot be looked at), 1 a
// regular file, 2 a directory, 3 a device or anything else, 4 a named pipe
// (FIFO), 5 a socket; NA for NA.  Readers that accept only regular files
// ask it before they open a file (check_input_files() in R/xml.R), since
// opening a FIFO blocks and a device never ends.
//
// _read_file(path, limit): the bytes of a regular file as a raw vector, at
// most `limit` of them (NULL: all).  The file is opened without blocking and
// checked once open (a pipe put in its place is refused), read in chunks
// of 16 MB with an interrupt check (and so a time limit) between them, and
// closed on every way out (foundation/read_file.h).  A regular file whose
// size says 0 (the files of /proc) is read to its end.
//
// _read_bytes(path): a regular file's bytes read as _read_file reads
// them, into a raw vector whose data lie outside R's heap (kept by a
// corpus for writing its file back: see foundation/read_file.h).  NULL for
// a path that is not a regular file or holds no bytes, or a file over 2
// GB: the reader then says what it is.
// Covered by tests/testthat/test-mdf.R, test-import-reading.R and
// test-eaf.R (their bad-input tables).
#include <cmath>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include "foundation/args.h"
#include "foundation/files.h"
#include "foundation/read_file.h"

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
    const char *kind = corvane::file_kind(path);
    v[i] = strcmp(kind, "missing") == 0     ? 0
         : strcmp(kind, "file") == 0        ? 1
         : strcmp(kind, "directory") == 0   ? 2
         : strcmp(kind, "fifo") == 0        ? 4
         : strcmp(kind, "socket") == 0      ? 5
                                            : 3;
  }
  Rf_unprotect(1);
  return out;
}

extern "C" SEXP _read_file(SEXP path, SEXP limit) {
  const char *fn = "_read_file";
  if (TYPEOF(path) != STRSXP || XLENGTH(path) != 1 || STRING_ELT(path, 0) == NA_STRING)
    Rf_error("%s(): 'path' must be one file path", fn);
  double lim = R_PosInf;
  if (limit != R_NilValue) {
    if ((TYPEOF(limit) != REALSXP && TYPEOF(limit) != INTSXP) || XLENGTH(limit) != 1)
      Rf_error("%s(): 'limit' must be NULL or one number of bytes", fn);
    lim = TYPEOF(limit) == REALSXP ? REAL(limit)[0] : (INTEGER(limit)[0] == NA_INTEGER ? NA_REAL : INTEGER(limit)[0]);
    if (!(lim >= 0)) Rf_error("%s(): 'limit' must be NULL or one number of bytes", fn);
    lim = std::floor(lim);
  }
  const char *p = R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
  const char *why = nullptr;
  corvane::file_read_options opt = {lim, false, false};
  SEXP out = corvane::read_regular_file(p, opt, &why);
  if (out == R_NilValue) Rf_error("%s(): cannot read '%s': %s", fn, p, why);
  return out;
}

extern "C" SEXP _read_bytes(SEXP path) {
  if (TYPEOF(path) != STRSXP || XLENGTH(path) != 1 || STRING_ELT(path, 0) == NA_STRING) {
    Rf_error("_read_bytes(): 'path' must be one file path");
  }
  const char *p = R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
  const char *why = nullptr;
  corvane::file_read_options opt = {R_PosInf, true, true};
  SEXP out = corvane::read_regular_file(p, opt, &why);
  // (the reader says what the file is)
  if (out == R_NilValue || XLENGTH(out) == 0) return R_NilValue;
  return out;
}
