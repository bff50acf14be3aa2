// _format_seq: an integer vector as one short line of text: runs of
// consecutive ascending values as "first-last", other values one by one,
// joined by ", "; the note "(... n elements ...)" when the text is longer
// than the maximum (a byte count read as unsigned, so a negative maximum,
// NA included, never elides).
//
// The text grows in one buffer, one piece per run, and is checked after
// every run, so a long vector stops as soon as the text passes a
// non-negative maximum; without a maximum the text is measured before it is
// built.  The values are read by blocks: a compact sequence stays compact.
// Covered by tests/testthat/test-utils-text.R (against the quadratic
// reference in tests/native/test_utils.cpp).
#include <corvane.h>

#include <cstdint>
#include <cstdio>

#include "foundation/args.h"
#include "foundation/loops.h"
#include "foundation/text.h"

namespace {

const char *const kFn = "_format_seq";

void append_piece(corvane::text_builder *text, int first, int last) {
  using namespace corvane;
  if (text->len > 0) text_append(text, ", ", 2);
  text_putint(text, first);
  if (first == last) return;
  text_append(text, "-", 1);
  text_putint(text, last);
}

SEXP one_string(SEXP s) {
  Rf_protect(s);
  SEXP out = Rf_protect(Rf_allocVector(STRSXP, 1));
  SET_STRING_ELT(out, 0, s);
  Rf_unprotect(2);
  return out;
}

SEXP elided(R_xlen_t n) {
  char note[64];
  std::snprintf(note, sizeof note, "(... %lld elements ...)", static_cast<long long>(n));
  return one_string(Rf_mkChar(note));
}

// Bytes of the decimal text of v.
size_t digits(int v) {
  long long u = v < 0 ? -static_cast<long long>(v) : v;
  size_t n = v < 0 ? 2 : 1;
  while (u >= 10) {
    u /= 10;
    n++;
  }
  return n;
}

// Walks the runs of `x` in order and calls `piece(first, last)` for each;
// stops early (returning false) when `piece` does.  Reads the vector by
// blocks, so a compact sequence is never expanded.
template <class F>
bool for_each_run(SEXP x, F piece) {
  corvane::int_blocks in;
  corvane::int_blocks_init(&in, x);
  corvane::interrupt_countdown stop;
  corvane::countdown_init(&stop);
  R_xlen_t len;
  const int *v = corvane::int_block(&in, 0, &len);
  int first = v[0], last = v[0];
  R_xlen_t at = 1;
  for (R_xlen_t from = 0; from < in.n; from += len) {
    if (from > 0) {
      v = corvane::int_block(&in, from, &len);
      at = 0;
    }
    corvane::countdown(&stop, static_cast<long>(len - at));
    for (R_xlen_t i = at; i < len; i++) {
      // A run needs v = last + 1 as numbers; the largest int has no successor.
      if (last != INT32_MAX && v[i] == last + 1) {
        last = v[i];
        continue;
      }
      if (!piece(first, last)) return false;
      first = last = v[i];
      corvane::countdown(&stop, 16);  // a piece costs more than an element
    }
  }
  return piece(first, last);
}

}  // namespace

extern "C" SEXP _format_seq(SEXP x, SEXP max_length) {
  using namespace corvane;
  require_integer(x, kFn, "x");
  require_integer(max_length, kFn, "max_length");
  if (XLENGTH(max_length) < 1) Rf_error("%s(): 'max_length' must have at least one element", kFn);
  size_t limit = static_cast<uint32_t>(INTEGER(max_length)[0]);
  R_xlen_t n = XLENGTH(x);
  if (n == 0) return one_string(Rf_mkChar(""));

  // A maximum beyond the longest R string never elides: measure the whole
  // text first, so that a text R cannot hold fails before it is built and
  // one that fits is built in one block.
  size_t hint = 256;
  if (limit > kMaxTextBytes) {
    size_t total = 0;
    for_each_run(x, [&](int first, int last) {
      total += (total ? 2 : 0) + digits(first) + (first == last ? 0 : 1 + digits(last));
      return total <= kMaxTextBytes;
    });
    if (total > kMaxTextBytes) Rf_error("%s(): the text would be longer than 2147483647 bytes", kFn);
    hint = total + 1;
  }

  text_builder text;
  text_init(&text, nullptr, hint);
  bool whole = for_each_run(x, [&](int first, int last) {
    append_piece(&text, first, last);
    return text.len <= limit;
  });
  if (!whole) return elided(n);
  return one_string(text_mkchar(&text, kFn));
}
