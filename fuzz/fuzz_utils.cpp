// Fuzzes the vector helpers: byte 0 picks _format_seq, _fastsplit or
// _fast_unique; the rest gives 32-bit integers (NA, the extremes and small
// values all likely).  For _fastsplit the keys and wanted keys are sorted
// unless the input asks for disorder or for keys shorter than the values.
#include "fuzz_common.h"

namespace {
struct Args {
  int which, max_len, chaos;
  std::vector<int> a, b, c;
};

SEXP body(void *data) {
  Args *x = static_cast<Args *>(data);
  SEXP out = R_NilValue;
  if (x->which == 0) {
    SEXP v = Rf_protect(fuzz::ints_value(x->a.data(), x->a.size()));
    SEXP m = Rf_protect(Rf_ScalarInteger(x->max_len));
    out = _format_seq(v, m);
    if (TYPEOF(out) != STRSXP || XLENGTH(out) != 1) abort();
    Rf_unprotect(2);
  } else if (x->which == 1) {
    SEXP v = Rf_protect(fuzz::ints_value(x->a.data(), x->a.size()));
    SEXP k = Rf_protect(fuzz::ints_value(x->b.data(), x->b.size()));
    SEXP w = Rf_protect(fuzz::ints_value(x->c.data(), x->c.size()));
    out = _fastsplit(v, k, w);
    if (TYPEOF(out) != VECSXP || XLENGTH(out) != XLENGTH(w)) abort();
    Rf_unprotect(3);
  } else {
    SEXP v = Rf_protect(fuzz::ints_value(x->a.data(), x->a.size()));
    out = _fast_unique(v);
    if (TYPEOF(out) != INTSXP || XLENGTH(out) > XLENGTH(v)) abort();
    Rf_unprotect(1);
  }
  return out;
}

int value(fuzz::Reader &in) {
  uint8_t b = in.byte();
  switch (b >> 5) {
    case 0: return NA_INTEGER;
    case 1: return INT32_MAX - (b & 3);
    case 2: return -INT32_MAX + (b & 3);
    case 3: return in.int32();
    default: return b & 15;
  }
}
// The input decoded into the arguments.
void decode(fuzz::Reader &in, Args &x) {
  uint8_t b0 = in.byte();
  x.which = b0 % 3;
  x.chaos = (b0 & 0xC0) == 0xC0;
  x.max_len = value(in);
  size_t n = in.small(64), nw = in.small(16);
  for (size_t i = 0; i < n && !in.done(); i++) x.a.push_back(value(in));
  for (size_t i = 0; i < x.a.size(); i++) x.b.push_back(value(in));
  for (size_t i = 0; i < nw; i++) x.c.push_back(value(in));
  if (!x.chaos) {
    // Ascending; NA (the smallest int) keys come first.
    std::sort(x.b.begin(), x.b.end());
    std::sort(x.c.begin(), x.c.end());
  } else if (!x.b.empty()) {
    x.b.pop_back();
  }
}

}  // namespace

FUZZ_HARNESS("vector helpers", Args, decode, body)
