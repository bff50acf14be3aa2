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

namespace corvane {

// The bytes of `path` (a native path, ~ already expanded), at most `limit`
// of them (R_PosInf: all), as an unprotected raw vector; R_NilValue with a
// static text in *why ("it is not there", "it is a folder, not a regular
// file" ...) when the file cannot be read, for the caller to say in its
// own words.  An interrupt or an allocation failure is R's own error.
SEXP read_regular_file(const char *path, double limit, const char **why);

}  // namespace corvane
#endif
