// Fuzzes the TextGrid parser _read_textgrid on arbitrary bytes (a file's
// content).  Besides memory errors and the protect stack it checks what the
// parser promises: the tier columns and the item columns each of one
// length; the items tier by tier in file order, as many as each tier's
// size; an interval's end not before its start, and not before the end of
// the interval before it (but for the rounding the parser allows); a
// point without an end; finite times; every text valid UTF-8 without the
// control characters texts cannot hold.
#include "fuzz_common.h"

#include <cmath>

#include "foundation/utf8.h"

extern "C" SEXP _read_textgrid(SEXP source);

namespace {

struct Args {
  std::string bytes;
};

void check_text(SEXP s) {
  if (s == NA_STRING) abort();
  const char *p = CHAR(s);
  size_t n = static_cast<size_t>(LENGTH(s));
  if (!corvane::valid_utf8(p, n)) abort();
  for (size_t i = 0; i < n; i++)
    if (corvane::control_byte(static_cast<unsigned char>(p[i]))) abort();
}

void check(SEXP out) {
  SEXP klass = fuzz::elt(out, "tier_class"), size = fuzz::elt(out, "tier_size"), names = fuzz::elt(out, "tier_name");
  R_xlen_t T = XLENGTH(klass);
  const char *tcols[] = {"tier_name", "tier_xmin", "tier_xmax", "tier_size", "tier_line"};
  for (const char *c : tcols)
    if (XLENGTH(fuzz::elt(out, c)) != T) abort();
  SEXP tier = fuzz::elt(out, "item_tier"), xmin = fuzz::elt(out, "item_xmin"), xmax = fuzz::elt(out, "item_xmax"), text = fuzz::elt(out, "item_text"),
       line = fuzz::elt(out, "item_line");
  R_xlen_t n = XLENGTH(tier);
  if (XLENGTH(xmin) != n || XLENGTH(xmax) != n || XLENGTH(text) != n || XLENGTH(line) != n) abort();
  for (R_xlen_t k = 0; k < T; k++) check_text(STRING_ELT(names, k));
  std::vector<R_xlen_t> count(static_cast<size_t>(T) + 1, 0);
  int last_tier = 1, last_line = 0;
  double prev_start = -INFINITY, prev_end = -INFINITY;
  for (R_xlen_t i = 0; i < n; i++) {
    int t = INTEGER(tier)[i];
    if (t < last_tier || t > T) abort();
    if (t != last_tier) prev_start = prev_end = -INFINITY;
    last_tier = t;
    count[static_cast<size_t>(t)]++;
    if (INTEGER(line)[i] < last_line || INTEGER(line)[i] < 1) abort();
    last_line = INTEGER(line)[i];
    double a = REAL(xmin)[i], b = REAL(xmax)[i];
    if (!std::isfinite(a)) abort();
    if (INTEGER(klass)[t - 1] == 1) {
      if (!std::isfinite(b) || b < a || a < prev_start || a < prev_end - 1e-9) abort();
      prev_start = a;
      prev_end = b;
    } else if (INTEGER(klass)[t - 1] == 2) {
      if (!ISNA(b)) abort();
    } else {
      abort();
    }
    check_text(STRING_ELT(text, i));
  }
  for (R_xlen_t k = 0; k < T; k++)
    if (count[static_cast<size_t>(k) + 1] != INTEGER(size)[k]) abort();
}

SEXP body(void *data) {
  Args *a = static_cast<Args *>(data);
  SEXP raw = Rf_protect(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(a->bytes.size())));
  if (!a->bytes.empty()) memcpy(RAW(raw), a->bytes.data(), a->bytes.size());
  SEXP out = Rf_protect(_read_textgrid(raw));
  if (TYPEOF(out) != VECSXP) abort();
  check(out);
  Rf_unprotect(2);
  return out;
}

// The input decoded into the arguments.
void decode(fuzz::Reader &in, Args &a) {
  a.bytes = in.rest();
}

}  // namespace

FUZZ_HARNESS("read_textgrid", Args, decode, body)
