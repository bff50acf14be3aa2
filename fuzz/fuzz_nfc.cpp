// Fuzzes _nfc, the normalisation of query operands and tier entries: byte 0
// picks the encoding mark, the rest is split at NUL bytes into the strings.
// Every result is a string (or NA where the input was NA) and normalising a
// result again changes nothing.
#include "fuzz_common.h"

extern "C" SEXP _nfc(SEXP x);

namespace {
struct Args {
  std::vector<std::string> strings;
  int enc;
};

SEXP body(void *data) {
  Args *a = static_cast<Args *>(data);
  SEXP x = Rf_protect(fuzz::strings_value(a->strings.data(), a->strings.size(), a->enc));
  SEXP out = Rf_protect(_nfc(x));
  if (TYPEOF(out) != STRSXP || XLENGTH(out) != XLENGTH(x)) abort();
  SEXP again = _nfc(out);
  for (R_xlen_t i = 0; i < XLENGTH(out); i++)
    if (STRING_ELT(again, i) != STRING_ELT(out, i)) abort();
  Rf_unprotect(2);
  return out;
}
}  // namespace

FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Reader in(data, size);
  Args a;
  a.enc = in.byte() & 3;
  while (!in.done()) a.strings.push_back(in.until(0));
  fuzz::run_guarded("_nfc", body, &a);
  return 0;
}
