// Reading a whole input file into a raw vector.  See read_file.h.
// Covered by tests/testthat/test-import-reading.R, test-xml.R and test-eaf.R.
#include "foundation/read_file.h"

#include <cstring>

#include <R.h>
#include <R_ext/Utils.h>

#include "foundation/files.h"

namespace corvane {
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
  s->fd = open_regular(s->path, &size, &dev, &ino, &s->why);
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
    long long r = read_some(s->fd, RAW(buf) + s->got, n, &s->why);
    if (r < 0) return R_NilValue;
    s->got += static_cast<R_xlen_t>(r);
    if (static_cast<size_t>(r) < n) break;  // the end of the file
    R_CheckUserInterrupt();
  }
  return R_NilValue;
}

void read_cleanup(void *data, Rboolean) {
  read_state *s = static_cast<read_state *>(data);
  close_file(s->fd);
  s->fd = -1;
}

}  // namespace

SEXP read_regular_file(const char *path, double limit, const char **why) {
  *why = nullptr;
  // the path kept: R_ExpandFileName() and Rf_translateChar() may hand out
  // buffers that the next call overwrites
  size_t len = strlen(path);
  char *p = R_alloc(len + 1, 1);
  memcpy(p, path, len + 1);
  // a first look (no descriptor open yet, so the vector's allocation may
  // fail freely): what the path is, and its size
  long long size = 0;
  unsigned long long dev = 0, ino = 0;
  int fd = open_regular(p, &size, &dev, &ino, why);
  if (fd < 0) return R_NilValue;
  close_file(fd);
  double first = size > 0 ? static_cast<double>(size) : 65536.0;
  if (first > limit) first = limit;
  if (first > static_cast<double>(R_XLEN_T_MAX)) {
    *why = "it is too large to read";
    return R_NilValue;
  }
  read_state *s = reinterpret_cast<read_state *>(R_alloc(1, sizeof(read_state)));
  s->path = p;
  s->fd = -1;
  s->limit = limit;
  s->holder = Rf_protect(Rf_allocVector(VECSXP, 1));
  SET_VECTOR_ELT(s->holder, 0, Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(first)));
  s->got = 0;
  s->why = nullptr;
  s->dev = dev;
  s->ino = ino;
  SEXP cont = Rf_protect(R_MakeUnwindCont());
  R_UnwindProtect(read_body, s, read_cleanup, s, cont);
  Rf_unprotect(2);
  if (s->why) {
    *why = s->why;
    return R_NilValue;
  }
  SEXP buf = VECTOR_ELT(s->holder, 0);
  if (s->got == XLENGTH(buf)) return buf;
  Rf_protect(buf);
  SEXP out = Rf_xlengthgets(buf, s->got);
  Rf_unprotect(1);
  return out;
}

}  // namespace corvane
