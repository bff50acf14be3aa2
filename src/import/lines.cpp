// Lines and records of a Toolbox import: every line becomes a marker and a
// content; the record-marker lines divide the file into records.
// Covered by tests/testthat/test-import.R (marker matching, headers, records).
#include <cstring>

#include <R.h>

#include "import/import.h"

namespace corvane {

void scan_lines(import_state *st, SEXP lines) {
  int n = st->nlines;
  st->scan = reinterpret_cast<scanned_line *>(R_alloc(static_cast<size_t>(n) + 1, sizeof(scanned_line)));
  st->tier_tokens = reinterpret_cast<double *>(S_alloc(st->T + 1, sizeof(double)));
  for (int i = 0; i < n; i++) {
    SEXP el = STRING_ELT(lines, i);
    countdown(&st->stop, 16 + LENGTH(el));
    const char *s = CHAR(el);
    scanned_line *ln = &st->scan[i];
    ln->content = nullptr;
    ln->len = 0;
    ln->tier = -1;
    // Only the space is a blank; a tab is an ordinary byte.
    while (*s == ' ') s++;
    if (*s != '\\') continue;  // no marker: the line takes part in nothing
    const char *marker = ++s;
    while (*s != 0 && *s != ' ') s++;
    int mlen = static_cast<int>(s - marker);
    while (*s == ' ') s++;
    int tier = -1;
    for (int t = 0; t < st->T; t++) {
      if (st->marker_len[t] == mlen && std::memcmp(st->markers[t], marker, static_cast<size_t>(mlen)) == 0) {
        tier = t;
        break;
      }
    }
    ln->tier = tier;
    if (*s == 0) continue;
    const char *end = s + std::strlen(s);
    while (end[-1] == ' ') end--;  // s is not blank, so this stops at s + 1 at the latest
    ln->content = s;
    ln->len = static_cast<int>(end - s);
    // Token count of tokenised lines: a capacity hint for the columns.
    if (tier >= 1 && st->types[tier] != TIER_FREE) {
      int tokens = 0;
      bool in_token = false;
      for (const char *p = s; p < end; p++) {
        bool blank = *p == ' ';
        if (!blank && !in_token) tokens++;
        in_token = !blank;
      }
      st->tier_tokens[tier] += tokens;
    }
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
