// _read_bytes(path): a regular file's bytes as a raw vector whose data lie
// outside R's heap (an ALTREP raw vector over a block of its own, freed
// with it), so that a corpus can keep the bytes of the file it was read
// from (to write it back) without the collector counting them: a session
// holding a large corpus and many other objects collects no more often for
// them.  Everything else sees an ordinary raw vector; saved with saveRDS()
// it is written as one (and read back as one).  NULL for a path that is not
// a regular file or holds no bytes, or a file of 2 GB or more: the reader
// then says what it is.
// Covered by tests/testthat/test-eaf.R.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Altrep.h>
#include <R_ext/Rdynload.h>

namespace {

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

}  // namespace

// Called once when the library is loaded (R_init_corvane).
void corvane_init_file_bytes(DllInfo *dll) {
  bytes_class = R_make_altraw_class("corvane_file_bytes", "corvane", dll);
  R_set_altrep_Length_method(bytes_class, bytes_length);
  R_set_altrep_Inspect_method(bytes_class, bytes_inspect);
  R_set_altvec_Dataptr_method(bytes_class, bytes_dataptr);
  R_set_altvec_Dataptr_or_null_method(bytes_class, bytes_dataptr_or_null);
  R_set_altraw_Elt_method(bytes_class, bytes_elt);
  R_set_altraw_Get_region_method(bytes_class, bytes_region);
}

extern "C" SEXP _read_bytes(SEXP path) {
  if (TYPEOF(path) != STRSXP || XLENGTH(path) != 1 || STRING_ELT(path, 0) == NA_STRING) {
    Rf_error("_read_bytes(): 'path' must be one file path");
  }
  const char *p = R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
  struct stat st;
  if (stat(p, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size >= INT_MAX) return R_NilValue;
  // the block's owner first, so that it is freed on every way out after it
  SEXP ptr = Rf_protect(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(ptr, free_block, TRUE);
  block *b = static_cast<block *>(calloc(1, sizeof(block)));
  if (!b) Rf_error("_read_bytes(): not enough memory for the file's bytes");
  R_SetExternalPtrAddr(ptr, b);
  size_t size = static_cast<size_t>(st.st_size);
  b->data = static_cast<unsigned char *>(malloc(size));
  if (!b->data) Rf_error("_read_bytes(): not enough memory for the file's %lld bytes", static_cast<long long>(size));
  // no R call between opening and closing the file
  FILE *f = fopen(p, "rb");
  size_t got = 0;
  if (f) {
    while (got < size) {
      size_t n = fread(b->data + got, 1, size - got, f);
      if (n == 0) break;
      got += n;
    }
    fclose(f);
  }
  if (!f || got == 0) {
    Rf_unprotect(1);
    return R_NilValue;
  }
  // a file that shrank since stat(): the bytes that were there
  b->size = static_cast<R_xlen_t>(got);
  SEXP out = R_new_altrep(bytes_class, ptr, R_NilValue);
  Rf_unprotect(1);
  return out;
}
