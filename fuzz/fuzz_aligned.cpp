// Fuzzes write_aligned_strings: byte 0 gives the number of lines and flags,
// byte 1 the number of positions and the encoding mark; the rest is split at
// newlines into the entries, filled in line by line.  Sometimes a line is
// one entry short, an entry is NA or a line is not a character vector: all
// outside the contract, so they must give an R error, never a crash.
#include "fuzz_common.h"

namespace {
struct Args {
  std::vector<std::vector<std::string>> lines;
  std::vector<std::vector<bool>> na;
  int skip, bytes, enc, odd_line;
};

SEXP body(void *data) {
  Args *a = static_cast<Args *>(data);
  R_xlen_t k = static_cast<R_xlen_t>(a->lines.size());
  SEXP x = Rf_protect(Rf_allocVector(VECSXP, k));
  for (R_xlen_t i = 0; i < k; i++) {
    if (i == a->odd_line) {
      SET_VECTOR_ELT(x, i, Rf_ScalarInteger(1));
      continue;
    }
    const std::vector<std::string> &ln = a->lines[static_cast<size_t>(i)];
    SEXP v = fuzz::strings_value(ln.data(), ln.size(), a->enc);
    SET_VECTOR_ELT(x, i, v);
    for (size_t j = 0; j < ln.size(); j++)
      if (a->na[static_cast<size_t>(i)][j]) SET_STRING_ELT(v, static_cast<R_xlen_t>(j), R_NaString);
  }
  SEXP s = Rf_protect(fuzz::flag_value(a->skip));
  SEXP b = Rf_protect(fuzz::flag_value(a->bytes));
  SEXP out = write_aligned_strings(x, s, b);
  if (TYPEOF(out) != STRSXP || XLENGTH(out) != k) abort();
  Rf_unprotect(3);
  return out;
}
// The input decoded into the arguments.
void decode(fuzz::Reader &in, Args &a) {
  uint8_t b0 = in.byte(), b1 = in.byte(), b2 = in.byte();
  size_t nlines = b0 % 6;
  size_t npos = b1 % 8;
  a.skip = (b0 >> 3) & 3;
  a.bytes = (b0 >> 5) & 3;
  a.enc = (b1 >> 4) & 3;
  a.odd_line = (b2 & 0xF0) == 0xF0 ? static_cast<int>(b2 % (nlines ? nlines : 1)) : -1;
  bool short_line = (b2 & 0x0F) == 0x0F;
  bool with_na = (b2 & 0x30) == 0x30;
  for (size_t i = 0; i < nlines; i++) {
    std::vector<std::string> ln;
    std::vector<bool> na;
    size_t m = (short_line && i == nlines - 1 && npos) ? npos - 1 : npos;
    for (size_t j = 0; j < m; j++) {
      std::string e = fuzz::no_nul(in.until('\n'));
      na.push_back(with_na && e == "NA");
      ln.push_back(e);
    }
    a.lines.push_back(ln);
    a.na.push_back(na);
  }
}

}  // namespace

FUZZ_HARNESS("write_aligned_strings", Args, decode, body)
