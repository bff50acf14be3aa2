// Fuzzes read_toolbox on random lines and descriptors.  The first bytes
// describe the format descriptor: the number of tiers, and per tier its
// marker (from a small pool, so that lines find their tiers), level, type
// and joiners; then L, the strict, last-setting-only, encoding and
// span-fallback flags (the last choosing _read_toolbox_spans) and a "chaos"
// byte that sometimes breaks the descriptor's shape (short vectors, wrong
// types, L out of range).  The rest is split at newlines into the lines.
// The same lines and descriptor then go to the failure explainer, as
// records that start at each record-marker line, under the settings pair
// the flags byte names.
#include "fuzz_common.h"
#include "import/import.h"

extern "C" SEXP _explain_failures(SEXP lines, SEXP starts, SEXP first_line, SEXP format, SEXP skip, SEXP bytes);

namespace {
const char *const marker_pool[] = {"ref", "tx", "mb", "ge", "ps", "ft", "nt", ""};

struct Args {
  SEXP descriptor;  // made by body(), protected until the explainer has run
  std::vector<std::string> markers;
  std::vector<int> levels, types, joiner_kind;
  int level_count, strict, last, chaos, enc, spans;
  std::vector<std::string> lines;
  std::vector<int> starts;  // the explainer's records
};

SEXP joiner_value(int kind) {
  switch (kind & 3) {
    case 0: return Rf_allocVector(STRSXP, 0);
    case 1: return Rf_mkString("-");
    case 2: {
      SEXP v = Rf_protect(Rf_allocVector(STRSXP, 2));
      SET_STRING_ELT(v, 0, Rf_mkChar("-"));
      SET_STRING_ELT(v, 1, Rf_mkChar("="));
      Rf_unprotect(1);
      return v;
    }
    default: return Rf_mkString("");
  }
}

SEXP body(void *data) {
  Args *a = static_cast<Args *>(data);
  size_t t = a->markers.size();
  // chaos bits: 1 short levels, 2 short types, 4 short joiners, 8 levels as
  // double, 16 a joiner that is not character, 32 descriptor of four.
  size_t nl = (a->chaos & 1) && t ? t - 1 : t;
  size_t nt = (a->chaos & 2) && t ? t - 1 : t;
  size_t nj = (a->chaos & 4) && t ? t - 1 : t;
  SEXP d = Rf_protect(Rf_allocVector(VECSXP, (a->chaos & 32) ? 4 : 5));
  SET_VECTOR_ELT(d, 0, fuzz::strings_value(a->markers.data(), t, 0));
  if (a->chaos & 8) {
    SEXP lv = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(nl));
    SET_VECTOR_ELT(d, 1, lv);
    for (size_t i = 0; i < nl; i++) REAL(lv)[i] = a->levels[i];
  } else {
    SET_VECTOR_ELT(d, 1, fuzz::ints_value(a->levels.data(), nl));
  }
  SET_VECTOR_ELT(d, 2, fuzz::ints_value(a->types.data(), nt));
  SET_VECTOR_ELT(d, 3, Rf_ScalarInteger(a->level_count));
  if (!(a->chaos & 32)) {
    SEXP j = Rf_allocVector(VECSXP, static_cast<R_xlen_t>(nj));
    SET_VECTOR_ELT(d, 4, j);
    for (size_t i = 0; i < nj; i++)
      SET_VECTOR_ELT(j, static_cast<R_xlen_t>(i),
                     (a->chaos & 16) && i == 0 ? Rf_ScalarInteger(1) : joiner_value(a->joiner_kind[i]));
  }
  a->descriptor = d;
  R_PreserveObject(d);
  SEXP lines = Rf_protect(fuzz::strings_value(a->lines.data(), a->lines.size(), a->enc));
  SEXP strict = Rf_protect(fuzz::flag_value(a->strict));
  SEXP last = Rf_protect(fuzz::flag_value(a->last));
  SEXP out = a->spans ? _read_toolbox_spans(lines, d, R_NilValue, strict, last)
                      : read_toolbox(lines, d, R_NilValue, strict, last);
  if (TYPEOF(out) != VECSXP || XLENGTH(out) != 4) abort();
  Rf_unprotect(4);
  return out;
}

// The explainer over records that begin at each "\\ref" line (the lines
// before the first one a record of their own).
SEXP explain(void *data) {
  Args *a = static_cast<Args *>(data);
  const std::vector<int> &starts = a->starts;
  int nrec = static_cast<int>(starts.size()) - 1;
  SEXP lines = Rf_protect(fuzz::strings_value(a->lines.data(), a->lines.size(), a->enc));
  SEXP st = Rf_protect(fuzz::ints_value(starts.data(), starts.size()));
  SEXP first = Rf_protect(Rf_allocVector(INTSXP, nrec));
  SEXP skip = Rf_protect(Rf_allocVector(LGLSXP, nrec));
  SEXP bytes = Rf_protect(Rf_allocVector(LGLSXP, nrec));
  for (int r = 0; r < nrec; r++) {
    INTEGER(first)[r] = starts[r] + 1;
    LOGICAL(skip)[r] = (a->strict + r) & 1;
    LOGICAL(bytes)[r] = a->last & 1;
  }
  SEXP out = _explain_failures(lines, st, first, a->descriptor, skip, bytes);
  if (TYPEOF(out) != STRSXP || XLENGTH(out) != nrec) abort();
  for (int r = 0; r < nrec; r++) {
    SEXP p = STRING_ELT(out, r);
    if (p != NA_STRING && std::strncmp(CHAR(p), "line ", 5) != 0) abort();
  }
  Rf_unprotect(5);
  return out;
}

int level_of(uint8_t b) {
  if (b == 0xFF) return NA_INTEGER;
  if (b == 0xFE) return -1;
  if (b == 0xFD) return 1000000;
  return b % 6;
}
}  // namespace

FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Reader in(data, size);
  Args a;
  size_t t = 1 + in.small(8);
  for (size_t i = 0; i < t; i++) {
    uint8_t m = in.byte(), l = in.byte(), ty = in.byte();
    a.markers.push_back(marker_pool[m % 8]);
    a.levels.push_back(level_of(l));
    a.types.push_back(ty == 0xFF ? NA_INTEGER : ty % 7);
    a.joiner_kind.push_back(m >> 3);
  }
  uint8_t lc = in.byte();
  a.level_count = lc == 0xFF ? NA_INTEGER : lc == 0xFE ? INT32_MAX : lc == 0xFD ? -1 : lc % 6;
  uint8_t f = in.byte();
  a.strict = f & 3;
  a.last = (f >> 2) & 3;
  a.enc = (f >> 4) & 3;
  a.spans = (f >> 6) & 1;  // the import with the span fallback
  uint8_t c = in.byte();
  a.chaos = (c & 0xC0) == 0xC0 ? (c & 0x3F) : 0;
  while (!in.done()) a.lines.push_back(fuzz::no_nul(in.until('\n')));
  a.descriptor = R_NilValue;
  a.starts.push_back(0);
  for (size_t i = 1; i < a.lines.size(); i++)
    if (a.lines[i].compare(0, 4, "\\ref") == 0) a.starts.push_back(static_cast<int>(i));
  a.starts.push_back(static_cast<int>(a.lines.size()));
  fuzz::run_guarded("read_toolbox", body, &a);
  if (a.descriptor != R_NilValue) {
    fuzz::run_guarded("explain_failures", explain, &a);
    R_ReleaseObject(a.descriptor);
  }
  return 0;
}
