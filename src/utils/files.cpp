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
// closed on every way out.  A regular file whose size says 0 (the files of
// /proc) is read to its end.
// Covered by tests/testthat/test-mdf.R and test-import-reading.R (their
// bad-input tables).
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Utils.h>

#include "foundation/args.h"
#include "foundation/files.h"

namespace {

constexpr size_t kChunk = static_cast<size_t>(1) << 24;

struct read_state {
  const char *path;
  int fd;
  double limit;            // bytes wanted at most (R_PosInf: all)
  SEXP holder;             // list(raw vector being filled)
  R_xlen_t got;
  const char *why;         // why reading failed, or null
  unsigned long long dev, ino;
};

SEXP read_body(void *data) {
  read_state *s = static_cast<read_state *>(data);
  long long size = 0;
  unsigned long long dev = 0, ino = 0;
  s->fd = corvane::open_regular(s->path, &size, &dev, &ino, &s->why);
  if (s->fd < 0) return R_NilValue;
  if (dev != s->dev || ino != s->ino) {
    s->why = "it changed while it was being read";
    return R_NilValue;
  }
  // the size the file has now bounds the read, except a size of 0
  bool to_end = size == 0;
  double want = to_end ? s->limit : (static_cast<double>(size) < s->limit ? static_cast<double>(size) : s->limit);
  for (;;) {
    SEXP buf = VECTOR_ELT(s->holder, 0);
    R_xlen_t cap = XLENGTH(buf);
    if (static_cast<double>(s->got) >= want) break;
    if (s->got == cap) {
      // only a file read to its end grows its vector
      double next = static_cast<double>(cap) * 2 + static_cast<double>(kChunk);
      if (next > want) next = want;
      if (next <= static_cast<double>(cap)) break;  // (cannot be: want > got == cap)
      if (next > static_cast<double>(R_XLEN_T_MAX)) {
        s->why = "it is too large to read";
        return R_NilValue;
      }
      SEXP bigger = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(next));
      if (s->got) memcpy(RAW(bigger), RAW(buf), static_cast<size_t>(s->got));
      SET_VECTOR_ELT(s->holder, 0, bigger);
      continue;
    }
    size_t n = static_cast<size_t>(cap - s->got);
    if (static_cast<double>(n) > want - static_cast<double>(s->got)) n = static_cast<size_t>(want - static_cast<double>(s->got));
    if (n > kChunk) n = kChunk;
    long long r = corvane::read_some(s->fd, RAW(buf) + s->got, n, &s->why);
    if (r < 0) return R_NilValue;
    s->got += static_cast<R_xlen_t>(r);
    if (static_cast<size_t>(r) < n) break;  // the end of the file
    R_CheckUserInterrupt();
  }
  return R_NilValue;
}

void read_cleanup(void *data, Rboolean) {
  read_state *s = static_cast<read_state *>(data);
  corvane::close_file(s->fd);
  s->fd = -1;
}

}  // namespace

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
  const char *given = R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
  size_t len = strlen(given);
  char *p = R_alloc(len + 1, 1);
  memcpy(p, given, len + 1);

  // a first look (no descriptor open yet, so the vector's allocation may
  // fail freely): what the path is, and its size
  long long size = 0;
  unsigned long long dev = 0, ino = 0;
  const char *why = nullptr;
  int fd = corvane::open_regular(p, &size, &dev, &ino, &why);
  if (fd < 0) Rf_error("%s(): cannot read '%s': %s", fn, p, why);
  corvane::close_file(fd);
  double first = size > 0 ? static_cast<double>(size) : 65536.0;
  if (first > lim) first = lim;
  if (first > static_cast<double>(R_XLEN_T_MAX)) Rf_error("%s(): cannot read '%s': it is too large", fn, p);

  read_state *s = reinterpret_cast<read_state *>(R_alloc(1, sizeof(read_state)));
  s->path = p;
  s->fd = -1;
  s->limit = lim;
  s->holder = Rf_protect(Rf_allocVector(VECSXP, 1));
  SET_VECTOR_ELT(s->holder, 0, Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(first)));
  s->got = 0;
  s->why = nullptr;
  s->dev = dev;
  s->ino = ino;
  SEXP cont = Rf_protect(R_MakeUnwindCont());
  R_UnwindProtect(read_body, s, read_cleanup, s, cont);
  Rf_unprotect(1);
  if (s->why) {
    Rf_unprotect(1);
    Rf_error("%s(): cannot read '%s': %s", fn, p, s->why);
  }
  SEXP buf = VECTOR_ELT(s->holder, 0);
  SEXP out = s->got == XLENGTH(buf) ? buf : Rf_xlengthgets(buf, s->got);
  Rf_unprotect(1);
  return out;
}
