// Reading a whole input file into a raw vector, in R's heap or in a block
// of its own.  See read_file.h.
// Covered by tests/testthat/test-import-reading.R, test-xml.R and test-eaf.R.
#include "foundation/read_file.h"

#include <cstdlib>
#include <cstring>

#include <R.h>
#include <R_ext/Altrep.h>
#include <R_ext/Utils.h>

#include "foundation/files.h"

namespace corvane {
namespace {

constexpr size_t kChunk = static_cast<size_t>(1) << 24;
// the most a file read whole holds: what the readers take
constexpr long long kWhole = 2147483647;

// ---- bytes outside R's heap -------------------------------------------------------

R_altrep_class_t bytes_class;

struct block {
  unsigned char *data;
  R_xlen_t size;
};

void free_block(SEXP ptr) {
  block *b = static_cast<block *>(R_ExternalPtrAddr(ptr));
  if (!b) return;
  free(b->data);
  free(b);
  R_ClearExternalPtr(ptr);
}

block *block_of(SEXP x) { return static_cast<block *>(R_ExternalPtrAddr(R_altrep_data1(x))); }

R_xlen_t bytes_length(SEXP x) {
  block *b = block_of(x);
  return b ? b->size : 0;
}

void *bytes_dataptr(SEXP x, Rboolean) {
  block *b = block_of(x);
  return b ? static_cast<void *>(b->data) : nullptr;
}

const void *bytes_dataptr_or_null(SEXP x) { return bytes_dataptr(x, FALSE); }

Rbyte bytes_elt(SEXP x, R_xlen_t i) { return block_of(x)->data[i]; }

R_xlen_t bytes_region(SEXP x, R_xlen_t i, R_xlen_t n, Rbyte *buf) {
  block *b = block_of(x);
  R_xlen_t size = b ? b->size : 0;
  R_xlen_t k = i + n > size ? size - i : n;
  if (k > 0) memcpy(buf, b->data + i, static_cast<size_t>(k));
  return k > 0 ? k : 0;
}

Rboolean bytes_inspect(SEXP x, int, int, int, void (*)(SEXP, int, int, int)) {
  Rprintf(" corvane file bytes (%lld, outside R's heap)\n", static_cast<long long>(bytes_length(x)));
  return TRUE;
}

// ---- reading ----------------------------------------------------------------------

struct read_state {
  const char *path;
  int fd;
  file_read_options opt;
  SEXP holder;             // list(raw vector, or the block's owner)
  R_xlen_t got, cap;
  const char *why;         // why reading failed, or null
  unsigned long long dev, ino;
};

unsigned char *data_of(read_state *s) {
  SEXP h = VECTOR_ELT(s->holder, 0);
  return s->opt.outside_heap ? static_cast<block *>(R_ExternalPtrAddr(h))->data : RAW(h);
}

// Room for `cap` bytes, the `got` read kept; false (why set) when there is
// no memory outside the heap (R's own allocations raise R's error).
bool grow(read_state *s, R_xlen_t cap) {
  if (s->opt.outside_heap) {
    block *b = static_cast<block *>(R_ExternalPtrAddr(VECTOR_ELT(s->holder, 0)));
    void *p = realloc(b->data, cap > 0 ? static_cast<size_t>(cap) : 1);
    if (!p) {
      s->why = "there is not enough memory for its bytes";
      return false;
    }
    b->data = static_cast<unsigned char *>(p);
  } else {
    SEXP bigger = Rf_allocVector(RAWSXP, cap);
    if (s->got) memcpy(RAW(bigger), RAW(VECTOR_ELT(s->holder, 0)), static_cast<size_t>(s->got));
    SET_VECTOR_ELT(s->holder, 0, bigger);
  }
  s->cap = cap;
  return true;
}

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
  // the size the file has now bounds the read, except a size of 0 (a file
  // read whole may hold one byte more than it may, to be refused)
  double limit = s->opt.limit;
  bool to_end = size == 0;
  double want = to_end ? limit : (static_cast<double>(size) < limit ? static_cast<double>(size) : limit);
  for (;;) {
    if (static_cast<double>(s->got) >= want) break;
    if (s->got == s->cap) {
      // only a file read to its end grows its vector
      double next = static_cast<double>(s->cap) * 2 + static_cast<double>(kChunk);
      if (next > want) next = want;
      if (next <= static_cast<double>(s->cap)) break;  // (cannot be: want > got == cap)
      if (next > static_cast<double>(R_XLEN_T_MAX)) {
        s->why = "it is too large to read";
        return R_NilValue;
      }
      if (!grow(s, static_cast<R_xlen_t>(next))) return R_NilValue;
      continue;
    }
    size_t n = static_cast<size_t>(s->cap - s->got);
    if (static_cast<double>(n) > want - static_cast<double>(s->got)) n = static_cast<size_t>(want - static_cast<double>(s->got));
    if (n > kChunk) n = kChunk;
    long long r = read_some(s->fd, data_of(s) + s->got, n, &s->why);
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

void init_file_bytes(DllInfo *dll) {
  bytes_class = R_make_altraw_class("corvane_file_bytes", "corvane", dll);
  R_set_altrep_Length_method(bytes_class, bytes_length);
  R_set_altrep_Inspect_method(bytes_class, bytes_inspect);
  R_set_altvec_Dataptr_method(bytes_class, bytes_dataptr);
  R_set_altvec_Dataptr_or_null_method(bytes_class, bytes_dataptr_or_null);
  R_set_altraw_Elt_method(bytes_class, bytes_elt);
  R_set_altraw_Get_region_method(bytes_class, bytes_region);
}

SEXP read_regular_file(const char *path, const file_read_options &given, const char **why) {
  *why = nullptr;
  file_read_options opt = given;
  if (opt.whole) opt.limit = static_cast<double>(kWhole) + 1;
  // the path kept: R_ExpandFileName() and Rf_translateChar() may hand out
  // buffers that the next call overwrites
  size_t len = strlen(path);
  char *p = R_alloc(len + 1, 1);
  memcpy(p, path, len + 1);
  // a first look (no descriptor open yet, so allocations may fail freely):
  // what the path is, and its size
  long long size = 0;
  unsigned long long dev = 0, ino = 0;
  int fd = open_regular(p, &size, &dev, &ino, why);
  if (fd < 0) return R_NilValue;
  close_file(fd);
  if (opt.whole && size > kWhole) {
    *why = "it is larger than 2 GB";
    return R_NilValue;
  }
  double first = size > 0 ? static_cast<double>(size) : 65536.0;
  if (first > opt.limit) first = opt.limit;
  if (first > static_cast<double>(R_XLEN_T_MAX)) {
    *why = "it is too large to read";
    return R_NilValue;
  }
  read_state *s = reinterpret_cast<read_state *>(R_alloc(1, sizeof(read_state)));
  s->path = p;
  s->fd = -1;
  s->opt = opt;
  s->holder = Rf_protect(Rf_allocVector(VECSXP, 1));
  s->got = s->cap = 0;
  s->why = nullptr;
  s->dev = dev;
  s->ino = ino;
  if (opt.outside_heap) {
    // the block's owner first, so that it is freed on every way out after it
    SEXP ptr = R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue);
    SET_VECTOR_ELT(s->holder, 0, ptr);
    R_RegisterCFinalizerEx(ptr, free_block, TRUE);
    block *b = static_cast<block *>(calloc(1, sizeof(block)));
    if (!b) {
      Rf_unprotect(1);
      *why = "there is not enough memory for its bytes";
      return R_NilValue;
    }
    R_SetExternalPtrAddr(ptr, b);
  }
  if (!grow(s, static_cast<R_xlen_t>(first))) {
    Rf_unprotect(1);
    *why = s->why;
    return R_NilValue;
  }
  SEXP cont = Rf_protect(R_MakeUnwindCont());
  R_UnwindProtect(read_body, s, read_cleanup, s, cont);
  Rf_unprotect(1);
  if (!s->why && opt.whole && s->got > kWhole) s->why = "it is larger than 2 GB";
  if (s->why) {
    Rf_unprotect(1);
    *why = s->why;
    return R_NilValue;
  }
  SEXP buf = VECTOR_ELT(s->holder, 0);
  SEXP out;
  if (opt.outside_heap) {
    // a file that shrank since it was first looked at: the bytes there were
    static_cast<block *>(R_ExternalPtrAddr(buf))->size = s->got;
    out = R_new_altrep(bytes_class, buf, R_NilValue);
  } else {
    out = s->got == XLENGTH(buf) ? buf : Rf_xlengthgets(buf, s->got);
  }
  Rf_unprotect(1);
  return out;
}

}  // namespace corvane
