// Reading a whole input file into a raw vector, the one way every entry
// point that takes a path reads one: only a regular file (opened without
// blocking and checked again once open, so that a named pipe put in its
// place is refused), read in chunks with an interrupt check (and so a time
// limit) between them, closed on every way out; a file whose size says 0
// (the files of /proc) is read to its end.
// Covered by tests/testthat/test-import-reading.R, test-xml.R and test-eaf.R.
#ifndef CORVANE_FOUNDATION_READ_FILE_H
#define CORVANE_FOUNDATION_READ_FILE_H

#include <Rinternals.h>
#include <R_ext/Rdynload.h>

namespace corvane {

// How a file's bytes are read.
struct file_read_options {
  double limit;       // bytes at most (R_PosInf: all)
  bool whole;         // the file whole or not at all: one over 2 GB (more
                      // than the readers take) refused; `limit` unused
  bool outside_heap;  // the bytes in a block of their own (see below)
};

// The bytes of `path` (a native path, ~ already expanded) as an
// unprotected raw vector; R_NilValue with a static text in *why ("it is
// not there", "it is a folder, not a regular file" ...) when the file
// cannot be read, for the caller to say in its own words.  An interrupt or
// an allocation failure is R's own error.
//
// With `outside_heap` the vector's data lie outside R's heap (an ALTREP
// raw vector over a block of its own, freed with it): a corpus keeps the
// bytes of the file it was read from (to write it back) without R's
// collector counting them, whose trigger grows with the heap and so lets
// more garbage pile up before it runs (a write of a 50 MB ELAN file peaks
// about 30 MB higher with the bytes in the heap).  Everything else sees an
// ordinary raw vector; saveRDS() writes it as one.
SEXP read_regular_file(const char *path, const file_read_options &opt, const char **why);

// Registers the class of bytes kept outside R's heap (R_init_corvane).
void init_file_bytes(DllInfo *dll);

}  // namespace corvane
#endif
