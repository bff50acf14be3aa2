// Fuzzes char_len and _nfc (the normalisation of query operands and tier
// entries): byte 0 picks the flags and the encoding mark, the rest is split
// at NUL bytes into the strings to measure and normalise.  Normalising a
// result of _nfc again changes nothing.
#include "fuzz_common.h"

extern "C" SEXP _nfc(SEXP x);

namespace {
struct Args {
  std::vector<std::string> strings;
  int skip, bytes, enc;
};

SEXP body(void *data) {
  Args *a = static_cast<Args *>(data);
  SEXP x = Rf_protect(fuzz::strings_value(a->strings.data(), a->strings.size(), a->enc));
  SEXP s = Rf_protect(fuzz::flag_value(a->skip));
  SEXP b = Rf_protect(fuzz::flag_value(a->bytes));
  // held until the end: the body's value goes back to R after the calls below allocate
  SEXP out = Rf_protect(char_len(x, s, b));
  // The measure of a valid string is never negative.
  for (R_xlen_t i = 0; i < XLENGTH(out); i++)
    if (INTEGER(out)[i] < 0) abort();
  SEXP nfc = Rf_protect(_nfc(x));
  if (TYPEOF(nfc) != STRSXP || XLENGTH(nfc) != XLENGTH(x)) abort();
  SEXP again = _nfc(nfc);
  for (R_xlen_t i = 0; i < XLENGTH(nfc); i++)
    if (STRING_ELT(again, i) != STRING_ELT(nfc, i)) abort();
  Rf_unprotect(5);
  return out;
}
// The input decoded into the arguments.
void decode(fuzz::Reader &in, Args &a) {
  uint8_t b0 = in.byte();
  a.skip = b0 & 3;
  a.bytes = (b0 >> 2) & 3;
  a.enc = (b0 >> 4) & 3;
  while (!in.done()) a.strings.push_back(in.until(0));
}

}  // namespace

FUZZ_HARNESS("char_len", Args, decode, body)
