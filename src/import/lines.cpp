// Lines and records of a Toolbox import: every line becomes a marker and a
// content; the record-marker lines divide the file into records.  The lines
// come from a character vector or from a buffer of NUL-terminated lines
// (_read_toolbox_buffer, the R layer's import of a file read as bytes).
// Covered by tests/testthat/test-import.R (marker matching, headers, records)
// and tests/testthat/test-import-reading.R (the buffer).
#include <climits>
#include <cstdint>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include "foundation/args.h"
#include "foundation/measure.h"
#include "import/import.h"

namespace corvane {

namespace {

constexpr uint64_t kHighs = 0x8080808080808080ull, kBlanks = 0x2020202020202020ull;

// The tokens of [p, end): blank-separated runs, counted a word of eight
// bytes at a time (a token starts at a byte that is not a blank and follows
// a blank or the start).
int count_tokens(const unsigned char *p, const unsigned char *end) {
  int tokens = 0;
  uint64_t before = kHighs;  // "blank" in the high bit of byte 7: the start counts as a blank
  while (p < end) {
    int n = end - p < 8 ? static_cast<int>(end - p) : 8;
    uint64_t x = load_word(p, n) ^ kBlanks;
    // the high bit of every byte that is not a blank (x != 0 there)
    uint64_t solid = (((x & ~kHighs) + ~kHighs) | x) & kHighs;
    if (n < 8) solid &= (uint64_t(1) << (8 * n)) - 1;
    uint64_t blank = ~solid & kHighs;
    // a byte starts a token when it is solid and the byte before is blank
    uint64_t prev_blank = (blank << 8) | (before >> 56);
    tokens += __builtin_popcountll(solid & prev_blank);
    before = blank;
    p += n;
  }
  return tokens;
}

// Line i of the source, NUL-terminated; `*next` walks the replaced lines.
inline const char *source_line(const line_source *src, int i, int *next) {
  if (src->strings != nullptr) return CHAR(STRING_ELT(src->strings, i));
  if (*next < src->nat && src->at[*next] == i) return CHAR(STRING_ELT(src->text, (*next)++));
  return src->bytes + src->starts[i];
}

}  // namespace

void scan_lines(import_state *st, const line_source *src) {
  int n = st->nlines;
  st->scan = reinterpret_cast<scanned_line *>(R_alloc(static_cast<size_t>(n) + 1, sizeof(scanned_line)));
  st->tier_tokens = reinterpret_cast<double *>(S_alloc(st->T + 1, sizeof(double)));
  int next = 0;
  for (int i = 0; i < n; i++) {
    const char *s = source_line(src, i, &next);
    scanned_line *ln = &st->scan[i];
    ln->content = nullptr;
    ln->len = 0;
    ln->tier = -1;
    // Only the space is a blank; a tab is an ordinary byte.
    const char *line = s;
    while (*s == ' ') s++;
    if (*s != '\\') {
      countdown(&st->stop, 16 + (s - line));
      continue;  // no marker: the line takes part in nothing
    }
    const char *marker = ++s;
    while (*s != 0 && *s != ' ') s++;
    int mlen = static_cast<int>(s - marker);
    while (*s == ' ') s++;
    int tier = -1;
    for (int t = 0; t < st->T; t++) {
      if (st->marker_len[t] == mlen && (mlen == 0 || (st->markers[t][0] == marker[0] &&
                                                      std::memcmp(st->markers[t], marker, static_cast<size_t>(mlen)) == 0))) {
        tier = t;
        break;
      }
    }
    ln->tier = tier;
    if (*s == 0) {
      countdown(&st->stop, 16 + (s - line));
      continue;
    }
    const char *end = s + std::strlen(s);
    countdown(&st->stop, 16 + (end - line));
    while (end[-1] == ' ') end--;  // s is not blank, so this stops at s + 1 at the latest
    ln->content = s;
    ln->len = static_cast<int>(end - s);
    // Token count of tokenised lines: a capacity hint for the columns.
    if (tier >= 1 && st->types[tier] != TIER_FREE)
      st->tier_tokens[tier] += count_tokens(reinterpret_cast<const unsigned char *>(s),
                                            reinterpret_cast<const unsigned char *>(end));
  }
}

void find_records(import_state *st) {
  int n = st->nlines;
  int count = 0;
  for (int i = 0; i < n; i++)
    if (st->scan[i].tier == 0) count++;
  st->nrecords = count;
  st->record_start = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(count) + 1, sizeof(int)));
  int r = 0;
  for (int i = 0; i < n; i++)
    if (st->scan[i].tier == 0) st->record_start[r++] = i;
  st->record_start[count] = n;
}

}  // namespace corvane

namespace corvane {

// The buffer and its replaced lines are checked whole before a byte is
// read: every line must end in its NUL inside the buffer, and the
// replacements must name lines in increasing order.  `src->at` is 0-based
// (R_alloc).
void check_line_source(SEXP source, const char *fn, line_source *src) {
  require_list(source, fn, "source");
  if (XLENGTH(source) != 4)
    Rf_error("%s(): 'source' must be a list of 4 (buffer, starts, at, text), not of %lld", fn,
             static_cast<long long>(XLENGTH(source)));
  SEXP buffer = VECTOR_ELT(source, 0), starts = VECTOR_ELT(source, 1);
  SEXP at = VECTOR_ELT(source, 2), text = VECTOR_ELT(source, 3);
  if (TYPEOF(buffer) != RAWSXP) Rf_error("%s(): 'source' element 1 (buffer) must be a raw vector, not %s", fn, type_name(buffer));
  if (TYPEOF(starts) != INTSXP || XLENGTH(starts) < 1)
    Rf_error("%s(): 'source' element 2 (starts) must be an integer vector of line offsets and the end", fn);
  if (TYPEOF(at) != INTSXP) Rf_error("%s(): 'source' element 3 (at) must be an integer vector, not %s", fn, type_name(at));
  if (TYPEOF(text) != STRSXP) Rf_error("%s(): 'source' element 4 (text) must be a character vector, not %s", fn, type_name(text));
  if (XLENGTH(text) != XLENGTH(at))
    Rf_error("%s(): 'source' elements 3 and 4 (at, text) must have the same length, not %lld and %lld", fn,
             static_cast<long long>(XLENGTH(at)), static_cast<long long>(XLENGTH(text)));
  if (XLENGTH(starts) > INT_MAX) Rf_error("%s(): 'source' has too many lines", fn);
  int nlines = static_cast<int>(XLENGTH(starts)) - 1;
  const int *sv = INTEGER(starts);
  const unsigned char *bytes = RAW(buffer);
  R_xlen_t size = XLENGTH(buffer);
  if (sv[0] == NA_INTEGER || sv[0] < 0) Rf_error("%s(): line 1 of 'source' starts at %d, outside the buffer", fn, sv[0]);
  for (int i = 0; i < nlines; i++) {
    int a = sv[i], b = sv[i + 1];
    if (b == NA_INTEGER || b <= a || b > size)
      Rf_error("%s(): line %d of 'source' ends at offset %d, which is not after its start (%d) inside the buffer of %lld bytes",
               fn, i + 1, b, a, static_cast<long long>(size));
    if (bytes[b - 1] != 0) Rf_error("%s(): line %d of 'source' does not end in a NUL byte", fn, i + 1);
  }
  const int *av = INTEGER(at);
  int nat = static_cast<int>(XLENGTH(at));
  int *at0 = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nat) + 1, sizeof(int)));
  for (int k = 0; k < nat; k++) {
    if (av[k] == NA_INTEGER || av[k] < 1 || av[k] > nlines || (k > 0 && av[k] <= av[k - 1]))
      Rf_error("%s(): 'source' element 3 (at) must be line numbers from 1 to %d in increasing order; element %d is %d", fn,
               nlines, k + 1, av[k]);
    if (STRING_ELT(text, k) == NA_STRING) Rf_error("%s(): 'source' element 4 (text) must not hold NA (element %d)", fn, k + 1);
    at0[k] = av[k] - 1;
  }
  *src = {nullptr, reinterpret_cast<const char *>(bytes), sv, at0, text, nat, nlines};
}

}  // namespace corvane

extern "C" SEXP _read_toolbox_buffer(SEXP source, SEXP format, SEXP strict, SEXP last_setting_only, SEXP spans) {
  const char *fn = "_read_toolbox_buffer";
  corvane::line_source src;
  corvane::check_line_source(source, fn, &src);
  int spans_flag = corvane::arg_flag_numeric(spans, fn, "spans");
  return corvane::import_source(&src, format, strict, last_setting_only, 1, spans_flag == 1, fn, true);
}
