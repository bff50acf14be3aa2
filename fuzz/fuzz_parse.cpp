// Fuzzes the query lexer and parser through parse(): the input up to the
// first NUL is the query; byte values above 0x7F are kept, so invalid UTF-8
// reaches the lexer as well.
#include "fuzz_common.h"

namespace {
struct Args {
  std::string query;
  bool na;
};

SEXP body(void *data) {
  Args *a = static_cast<Args *>(data);
  SEXP q = Rf_protect(Rf_allocVector(STRSXP, 1));
  SET_STRING_ELT(q, 0, a->na ? R_NaString : Rf_mkCharLenCE(a->query.data(), static_cast<int>(a->query.size()), CE_UTF8));
  SEXP out = parse(q);
  if (TYPEOF(out) != VECSXP || XLENGTH(out) != 4) abort();
  Rf_unprotect(1);
  return out;
}
// The input decoded into the arguments.
void decode(fuzz::Reader &in, Args &a) {
  a.query = fuzz::no_nul(in.rest());
  a.na = in.n == 2 && in.p[0] == 0 && in.p[1] == 0;
}

}  // namespace

FUZZ_HARNESS("parse", Args, decode, body)
