// Fuzzes read_toolbox on random lines and descriptors.  The first bytes
// describe the format descriptor: the number of tiers, and per tier its
// marker (from a small pool, so that lines find their tiers), level, type
// and joiners; then L, the strict, last-setting-only, encoding and
// span-fallback flags (the last choosing _read_toolbox_spans) and a "chaos"
// byte that sometimes breaks the descriptor's shape (short vectors, wrong
// types, L out of range).  The rest is split at newlines into the lines.
// The same lines and descriptor then go to the buffer entry with
// continuation lines joined and the failed records' reasons asked for:
// every failed record has one row of reasons, and every token a reason
// names lies inside its record, at a line and byte whose bytes are the
// token's text, at a column from 1; and that import with the tiers as the
// token store's codes gives the same result.
#include "fuzz_common.h"
#include "import/import.h"
#include "store/store.h"

namespace {
const char *const marker_pool[] = {"ref", "tx", "mb", "ge", "ps", "ft", "nt", ""};

struct Args {
  SEXP descriptor;  // made by body(), kept until the reasons have been checked
  std::vector<std::string> markers;
  std::vector<int> levels, types, joiner_kind;
  int level_count, strict, last, chaos, enc, spans;
  std::vector<std::string> lines;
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

// The record that line `line` (from 1) lies in: the last record-marker
// line at or before it (0: none).
int record_of(const std::vector<int> &starts, int line) {
  int r = 0;
  while (r < static_cast<int>(starts.size()) && starts[r] <= line) r++;
  return r;
}

bool token_at(const Args *a, const std::vector<int> &starts, int record, SEXP text, int line, int column, int byte) {
  if (line < 1 || line > static_cast<int>(a->lines.size()) || column < 1 || byte < 1) return false;
  if (record_of(starts, line) != record) return false;
  const std::string &l = a->lines[line - 1];
  size_t n = std::strlen(CHAR(text));
  return static_cast<size_t>(byte) - 1 + n <= l.size() && l.compare(static_cast<size_t>(byte) - 1, n, CHAR(text)) == 0;
}

// The import with continuation lines joined and the reasons asked for,
// and the same with the tiers as the token store's codes: the very same
// result, element for element.
SEXP reasons(void *data) {
  Args *a = static_cast<Args *>(data);
  SEXP lines = Rf_protect(fuzz::strings_value(a->lines.data(), a->lines.size(), a->enc));
  SEXP strict = Rf_protect(fuzz::flag_value(a->strict));
  SEXP last = Rf_protect(fuzz::flag_value(a->last));
  SEXP mode = Rf_protect(Rf_ScalarInteger(6 + a->spans));
  SEXP release = Rf_protect(Rf_ScalarLogical(FALSE));
  SEXP out = Rf_protect(_read_toolbox_buffer(lines, a->descriptor, strict, last, mode, release));
  if (TYPEOF(out) != VECSXP || XLENGTH(out) != 6) abort();
  SEXP coded_mode = Rf_protect(Rf_ScalarInteger(14 + a->spans));
  SEXP coded = Rf_protect(_read_toolbox_buffer(lines, a->descriptor, strict, last, coded_mode, release));
  if (!R_compute_identical(coded, out, 16)) {
    fprintf(stderr, "the import with codes differs from the plain import\n");
    abort();
  }
  Rf_unprotect(2);
  SEXP log = VECTOR_ELT(out, 2), why = VECTOR_ELT(out, 5);
  // the record-marker lines, as the importer finds them (from 1)
  std::vector<int> starts;
  const std::string &rm = a->markers[0];
  for (size_t i = 0; i < a->lines.size(); i++) {
    const std::string &l = a->lines[i];
    size_t p = l.find_first_not_of(' ');
    if (p == std::string::npos || l[p] != '\\' || l.compare(p + 1, rm.size(), rm) != 0) continue;
    size_t e = p + 1 + rm.size();
    if (e == l.size() || l[e] == ' ') starts.push_back(static_cast<int>(i) + 1);
  }
  if (static_cast<size_t>(XLENGTH(log)) != starts.size()) abort();
  int failed = 0;
  for (R_xlen_t r = 0; r < XLENGTH(log); r++) failed += std::strncmp(CHAR(STRING_ELT(log, r)), "failure(", 8) == 0;
  auto col = [why](int k) { return VECTOR_ELT(why, k); };
  if (XLENGTH(col(0)) != failed) abort();
  for (R_xlen_t i = 0; i < XLENGTH(col(0)); i++) {
    int record = INTEGER(col(0))[i], code = INTEGER(col(1))[i];
    if (record < 1 || record > XLENGTH(log) || std::strncmp(CHAR(STRING_ELT(log, record - 1)), "failure(", 8) != 0) abort();
    if (code == 0) continue;
    if (code < 0 || code > 7) abort();
    if (!token_at(a, starts, record, STRING_ELT(col(5), i), INTEGER(col(6))[i], INTEGER(col(7))[i], INTEGER(col(9))[i])) {
      fprintf(stderr, "reason of record %d (code %d) names '%s' at line %d, column %d, byte %d\n", record, code,
              CHAR(STRING_ELT(col(5), i)), INTEGER(col(6))[i], INTEGER(col(7))[i], INTEGER(col(9))[i]);
      abort();
    }
    for (int k : {10, 14}) {
      SEXP t = STRING_ELT(col(k), i);
      if (t != NA_STRING && (INTEGER(col(k + 1))[i] < 1 || record_of(starts, INTEGER(col(k + 1))[i]) != record ||
                             INTEGER(col(k + 2))[i] < 1))
        abort();
    }
  }
  Rf_unprotect(6);
  return out;
}

int level_of(uint8_t b) {
  if (b == 0xFF) return NA_INTEGER;
  if (b == 0xFE) return -1;
  if (b == 0xFD) return 1000000;
  return b % 6;
}

// The input decoded into the arguments.
void decode(fuzz::Reader &in, Args &a) {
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
}

// After the import: the reasons of its records, when it gave a descriptor.
void after(Args &a) {
  if (a.descriptor != R_NilValue) {
    fuzz::run_guarded("reasons", reasons, &a);
    R_ReleaseObject(a.descriptor);
  }
}

}  // namespace

// R started as every harness starts it, and the token store's vector class
// registered as the package's initialisation registers it.
FUZZ_INIT_WITH(corvane::store_init(nullptr))
FUZZ_INPUT_THEN("read_toolbox", Args, decode, body, after)
