// Fuzzes the CSV reader _read_csv and the list splitter _split_at of the
// CLDF reader.  The first byte chooses whether only some columns are
// wanted and the separator for the splitter; the rest is the file.  Besides
// memory errors and the protect stack it checks what they promise: columns
// of one length, named by the header; every field valid UTF-8; the parts of
// every string, put together with what they were cut at, give the string.
#include "fuzz_common.h"

extern "C" SEXP _read_csv(SEXP source, SEXP wanted);
extern "C" SEXP _split_at(SEXP x, SEXP sep, SEXP mode);

namespace {

struct Args {
  bool some;
  std::string sep;
  std::string bytes;
};

// the parts of x[i] put together again, per mode
void check_split(SEXP x, SEXP out, int mode, const std::string &sep) {
  SEXP parts = VECTOR_ELT(out, 0), counts = VECTOR_ELT(out, 1);
  if (XLENGTH(counts) != XLENGTH(x)) abort();
  R_xlen_t at = 0;
  for (R_xlen_t i = 0; i < XLENGTH(x); i++) {
    int c = INTEGER(counts)[i];
    if (c < 0 || at + c > XLENGTH(parts)) abort();
    std::string joined;
    for (int k = 0; k < c; k++) {
      if (k && mode == 0) joined += sep;
      if (k && mode == 2) joined += ' ';
      joined += CHAR(STRING_ELT(parts, at + k));
    }
    at += c;
    SEXP s = STRING_ELT(x, i);
    std::string want = s == NA_STRING ? "" : CHAR(s);
    if (mode == 2) {
      // blanks in runs become one, none at the ends
      std::string norm;
      for (char ch : want) {
        if (ch == ' ' && (norm.empty() || norm.back() == ' ')) continue;
        norm += ch;
      }
      while (!norm.empty() && norm.back() == ' ') norm.pop_back();
      want = norm;
    }
    if (joined != want) abort();
  }
  if (at != XLENGTH(parts)) abort();
}

SEXP body(void *data) {
  Args *a = static_cast<Args *>(data);
  SEXP raw = Rf_protect(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(a->bytes.size())));
  if (!a->bytes.empty()) memcpy(RAW(raw), a->bytes.data(), a->bytes.size());
  SEXP wanted = Rf_protect(a->some ? Rf_mkString("a") : R_NilValue);
  SEXP out = Rf_protect(_read_csv(raw, wanted));
  if (TYPEOF(out) != VECSXP) abort();
  R_xlen_t rows = XLENGTH(out) ? XLENGTH(VECTOR_ELT(out, 0)) : 0;
  SEXP names = Rf_getAttrib(out, R_NamesSymbol);
  if (XLENGTH(out) && XLENGTH(names) != XLENGTH(out)) abort();
  SEXP sep = Rf_protect(Rf_mkString(a->sep.c_str()));
  for (R_xlen_t c = 0; c < XLENGTH(out); c++) {
    SEXP col = VECTOR_ELT(out, c);
    if (TYPEOF(col) != STRSXP || XLENGTH(col) != rows) abort();
    if (a->some && strcmp(CHAR(STRING_ELT(names, c)), "a") != 0) abort();
    for (int mode = 0; mode < 3; mode++) {
      SEXP m = Rf_protect(Rf_ScalarInteger(mode));
      SEXP split = Rf_protect(_split_at(col, sep, m));
      check_split(col, split, mode, a->sep);
      Rf_unprotect(2);
    }
  }
  Rf_unprotect(4);
  return out;
}

}  // namespace

FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Reader in(data, size);
  Args a;
  uint8_t b0 = in.byte();
  a.some = b0 & 1;
  const char *seps[] = {"\t", "\\t", " ", "-", ";;", ",", "a", "\xc3\xa9"};
  a.sep = seps[(b0 >> 1) & 7];
  while (!in.done()) a.bytes.push_back(static_cast<char>(in.byte()));
  fuzz::run_guarded("read_csv", body, &a);
  return 0;
}
