/* The floor of an import, for bench/realistic.R only (compiled there with
 * R CMD SHLIB, never part of the package): read a file's bytes and count
 * each line's tokens (runs of bytes other than blanks), as little as any
 * reader of the file must do.  .Call("floor_tokens", path) gives the
 * number of lines and of tokens. */
#include <stdio.h>
#include <stdlib.h>

#include <R.h>
#include <Rinternals.h>

SEXP floor_tokens(SEXP path) {
  FILE *f = fopen(CHAR(STRING_ELT(path, 0)), "rb");
  if (f == NULL) Rf_error("cannot open the file");
  static char buf[1 << 20];
  double lines = 0, tokens = 0;
  int in_token = 0;
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    for (size_t i = 0; i < n; i++) {
      char c = buf[i];
      if (c == '\n') {
        lines++;
        in_token = 0;
      } else if (c == ' ' || c == '\r') {
        in_token = 0;
      } else if (!in_token) {
        tokens++;
        in_token = 1;
      }
    }
  }
  fclose(f);
  SEXP out = Rf_allocVector(REALSXP, 2);
  REAL(out)[0] = lines;
  REAL(out)[1] = tokens;
  return out;
}
