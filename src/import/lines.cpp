// Lines and records of a Toolbox import: every line becomes a marker and a
// content (by the rule of line_class.h); the record-marker lines divide the
// file into records; with continuation lines joined (the R layer's import),
// the text lines of a record join the field above them.  The lines come
// from a character vector or from a buffer of NUL-terminated lines
// (_read_toolbox_buffer, the R layer's import of a file read as bytes, and
// of lines given in R).
// Covered by tests/testthat/test-import.R (marker matching, headers, records),
// tests/testthat/test-import-lines.R (the buffer) and test-import-reasons.R
// (continuation lines, against the join the R layer did before).
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include "foundation/args.h"
#include "foundation/measure.h"
#include "import/import.h"
#include "import/line_class.h"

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
    // at most one bit per byte, bit 7: the multiply adds them up in the top byte
    tokens += static_cast<int>((((solid & prev_blank) >> 7) * 0x0101010101010101ull) >> 56);
    before = blank;
    p += n;
  }
  return tokens;
}

// Line i of the source, NUL-terminated; `*next` walks the replaced lines
// and `*chunk` the chunks, as i grows.
inline const char *source_line(const line_source *src, int i, int *next, int *chunk) {
  if (src->strings != nullptr) return CHAR(STRING_ELT(src->strings, i));
  if (*next < src->nat && src->at[*next] == i) return CHAR(STRING_ELT(src->text, (*next)++));
  int off = src->starts[i];
  while (off >= src->chunk_off[*chunk + 1]) ++*chunk;
  return src->chunk_bytes[*chunk] + (off - src->chunk_off[*chunk]);
}

// Marker and content of the NUL-terminated line s: the first tier whose
// marker is the line's (-1 for none or no marker), and its content without
// the blanks around it (null when there is none).  Returns the line's end.
inline const char *classify_line(const import_state *st, const char *s, scanned_line *ln) {
  const char *end = s + std::strlen(s);
  line_parts lp;
  split_line(s, end, &lp);
  ln->start = s;
  ln->kind = lp.kind;
  ln->nseg = 0;
  ln->tier = -1;
  ln->content = nullptr;
  ln->len = 0;
  if (lp.kind != LINE_MARKED) {
    // text without a marker: the field above it goes on (when lines are joined)
    if (lp.kind == LINE_TEXT) {
      ln->content = lp.content;
      ln->len = lp.content_len;
    }
    return end;
  }
  const char *marker = lp.marker;
  int mlen = lp.marker_len;
  int tier = -1;
  for (int t = 0; t < st->T; t++) {
    if (st->marker_len[t] == mlen && (mlen == 0 || (st->markers[t][0] == marker[0] &&
                                                    std::memcmp(st->markers[t], marker, static_cast<size_t>(mlen)) == 0))) {
      tier = t;
      break;
    }
  }
  ln->tier = tier;
  if (lp.content_len > 0) {
    ln->content = lp.content;
    ln->len = lp.content_len;
  }
  return end;
}

// The record's marked lines with the text lines after them joined on, as
// the line reader reads continuation lines: each marked line followed by
// text lines gets as its content its pieces joined by one blank (its own
// content, if any, then the text of each text line up to the next marked
// line), in the call's buffer of joined contents; text lines take part in
// nothing themselves.  The record's first line is marked, so every text
// line has a marked line above it.
void join_record(import_state *st, int first, int last) {
  const int m = last - first;
  scanned_line *scan = st->scan;
  size_t bytes = 0;
  int pieces = 0;
  for (int i = 0; i < m;) {
    int j = i + 1, texts = 0;
    size_t more = 0;
    for (; j < m && scan[j].kind != LINE_MARKED; j++)
      if (scan[j].kind == LINE_TEXT) {
        texts++;
        more += static_cast<size_t>(scan[j].len) + 1;
      }
    if (texts > 0 && scan[i].kind == LINE_MARKED) {
      pieces += texts + 1;
      bytes += more + static_cast<size_t>(scan[i].len) + 8;
    }
    i = j;
  }
  if (pieces == 0) return;
  if (bytes > static_cast<size_t>(INT_MAX) - 16)
    Rf_error("read_toolbox(): a record's lines joined are longer than %d bytes", INT_MAX - 16);
  if (bytes > st->joined_cap) {
    st->joined_cap = 2 * bytes;
    st->joined = R_alloc(st->joined_cap, 1);
  }
  if (pieces > st->segs_cap) {
    st->segs_cap = 2 * pieces;
    st->segs = reinterpret_cast<line_segment *>(R_alloc(static_cast<size_t>(st->segs_cap), sizeof(line_segment)));
  }
  char *out = st->joined;
  int used = 0;
  for (int i = 0; i < m;) {
    int j = i + 1;
    bool texts = false;
    for (; j < m && scan[j].kind != LINE_MARKED && !texts; j++) texts = scan[j].kind == LINE_TEXT;
    if (!texts || scan[i].kind != LINE_MARKED) {
      i = j;
      continue;
    }
    scanned_line *a = &scan[i];
    char *content = out;
    a->seg = used;
    if (a->len > 0) {
      st->segs[used++] = {first + i, 0, static_cast<int>(a->content - a->start), a->start};
      std::memcpy(out, a->content, static_cast<size_t>(a->len));
      out += a->len;
    }
    for (j = i + 1; j < m && scan[j].kind != LINE_MARKED; j++) {
      const scanned_line *t = &scan[j];
      if (t->kind != LINE_TEXT) continue;
      if (out > content) *out++ = ' ';
      st->segs[used++] = {first + j, static_cast<int>(out - content), static_cast<int>(t->content - t->start), t->start};
      std::memcpy(out, t->content, static_cast<size_t>(t->len));
      out += t->len;
    }
    *out++ = 0;
    a->nseg = used - a->seg;
    a->content = content;
    a->len = static_cast<int>(out - 1 - content);
    // the next word boundary for the tokenizer's loads
    while ((reinterpret_cast<uintptr_t>(out) & 7) != 0) *out++ = 0;
    i = j;
  }
}

}  // namespace

// One pass over all lines}  // namespace

// One pass over all lines finds the records and counts the tokens of each
// tier; a record's lines are classified again when it is imported
// (scan_record), so that no per-line table of the whole file is kept.
void scan_lines(import_state *st, const line_source *src) {
  int n = st->nlines;
  st->tier_tokens = reinterpret_cast<double *>(S_alloc(st->T + 1, sizeof(double)));
  int cap = 1024, count = 0, longest = 0;
  int *starts = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(cap), sizeof(int)));
  // The rows a record's alignment takes when it settles and each level's
  // tokens nest in those of the level above: one per token of its level
  // with the most, one when it has none.  Their sum sizes the table.
  const int L = st->L;
  int *record_tokens = reinterpret_cast<int *>(S_alloc(st->T + 1, sizeof(int)));  // per tier, in this record
  double rows = 0;
  auto record_rows = [&]() {
    int most = 1;
    for (int l = 2; l <= L; l++) {
      int master = st->group_members[st->group_start[l]];
      if (record_tokens[master] > most) most = record_tokens[master];
    }
    std::memset(record_tokens, 0, sizeof(int) * static_cast<size_t>(st->T));
    return most;
  };
  int next = 0, chunk = 0;
  int anchor = -1;  // the tier of the last marked line (continuation lines count with it)
  for (int i = 0; i < n; i++) {
    const char *s = source_line(src, i, &next, &chunk);
    scanned_line ln;
    const char *end = classify_line(st, s, &ln);
    countdown(&st->stop, 16 + (end - s));
    if (ln.kind == LINE_MARKED) anchor = ln.tier;
    if (ln.kind == LINE_TEXT) {
      if (st->join && count > 0 && anchor >= 1 && st->types[anchor] != TIER_FREE) {
        int tokens = count_tokens(reinterpret_cast<const unsigned char *>(ln.content),
                                  reinterpret_cast<const unsigned char *>(ln.content + ln.len));
        st->tier_tokens[anchor] += tokens;
        record_tokens[anchor] += tokens;
      }
      continue;
    }
    if (ln.tier == 0) {
      if (count > 0) rows += record_rows();
      if (count > 0 && i - starts[count - 1] > longest) longest = i - starts[count - 1];
      if (count == cap) {
        int *grown = reinterpret_cast<int *>(R_alloc(2 * static_cast<size_t>(cap), sizeof(int)));
        std::memcpy(grown, starts, static_cast<size_t>(count) * sizeof(int));
        starts = grown;
        cap *= 2;
      }
      starts[count++] = i;
    }
    // Token count of tokenised lines: a capacity hint for the columns.
    if (ln.content != nullptr && ln.tier >= 1 && st->types[ln.tier] != TIER_FREE) {
      int tokens = count_tokens(reinterpret_cast<const unsigned char *>(ln.content),
                                reinterpret_cast<const unsigned char *>(ln.content + ln.len));
      st->tier_tokens[ln.tier] += tokens;
      if (count > 0) record_tokens[ln.tier] += tokens;
    }
  }
  if (count > 0) rows += record_rows();
  st->table_rows = rows;
  if (count > 0 && n - starts[count - 1] > longest) longest = n - starts[count - 1];
  st->nrecords = count;
  st->record_start = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(count) + 1, sizeof(int)));
  if (count > 0) std::memcpy(st->record_start, starts, static_cast<size_t>(count) * sizeof(int));
  st->record_start[count] = n;
  st->scan = reinterpret_cast<scanned_line *>(R_alloc(static_cast<size_t>(longest) + 1, sizeof(scanned_line)));
  st->scan_first = -1;
  st->src = src;
}

void scan_record(import_state *st, int r) {
  const line_source *src = st->src;
  int first = st->record_start[r], last = st->record_start[r + 1];
  if (st->scan_first == first) return;
  // where the walk over the replaced lines and the chunks starts
  int next = 0, chunk = 0;
  if (src->strings == nullptr) {
    int lo = 0, hi = src->nat;  // the first replaced line at or after `first`
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (src->at[mid] < first) lo = mid + 1; else hi = mid;
    }
    next = lo;
    chunk = source_chunk(src, src->starts[first]);
  }
  for (int i = first; i < last; i++) classify_line(st, source_line(src, i, &next, &chunk), &st->scan[i - first]);
  if (st->join) join_record(st, first, last);
  st->scan_first = first;
  // The next record's lines are asked for from memory now, so that its
  // scan finds them at hand.
  if (r + 2 <= st->nrecords) {
    for (int i = last, end = st->record_start[r + 2]; i < end; i++) {
      const char *s = source_line(src, i, &next, &chunk);
      __builtin_prefetch(s);
    }
  }
}

}  // namespace corvane

namespace corvane {

namespace {

// Line i (0-based) of a buffer, whose start is in chunk c: it must end in
// its NUL inside that chunk (a chunk let go of is taken on trust).
void check_line_at(const int *sv, const int *off, const char *const *bytes, int nchunks, int i, int c, const char *fn) {
  int a = sv[i], b = sv[i + 1];
  if (a == NA_INTEGER || b == NA_INTEGER || a < 0 || b <= a || b > off[nchunks])
    Rf_error("%s(): line %d of 'source' ends at offset %d, which is not after its start (%d) inside the buffer of %d bytes",
             fn, i + 1, b, a, off[nchunks]);
  if (c >= nchunks || b > off[c + 1]) Rf_error("%s(): line %d of 'source' runs past the end of its chunk", fn, i + 1);
  if (bytes[c] != nullptr && bytes[c][b - 1 - off[c]] != 0)
    Rf_error("%s(): line %d of 'source' does not end in a NUL byte", fn, i + 1);
}

}  // namespace

void check_source_line(const line_source *src, int i, const char *fn) {
  check_line_at(src->starts, src->chunk_off, src->chunk_bytes, src->nchunks, i, source_chunk(src, src->starts[i]), fn);
}

int source_chunk(const line_source *src, int off) {
  int lo = 0, hi = src->nchunks - 1;  // the last chunk whose start is at or before off
  while (lo < hi) {
    int mid = lo + (hi - lo + 1) / 2;
    if (src->chunk_off[mid] <= off) lo = mid; else hi = mid - 1;
  }
  return lo;
}

// The buffer and its replaced lines are checked whole before a byte is
// read: every line must end in its NUL inside one chunk, and the
// replacements must name lines in increasing order.
void check_line_source(SEXP source, const char *fn, line_source *src, bool released_ok, bool all_lines) {
  require_list(source, fn, "source");
  if (XLENGTH(source) != 4)
    Rf_error("%s(): 'source' must be a list of 4 (buffer, starts, at, text), not of %lld", fn,
             static_cast<long long>(XLENGTH(source)));
  SEXP buffer = VECTOR_ELT(source, 0), starts = VECTOR_ELT(source, 1);
  SEXP at = VECTOR_ELT(source, 2), text = VECTOR_ELT(source, 3);
  line_chunks *external = TYPEOF(buffer) == EXTPTRSXP ? external_chunks(buffer) : nullptr;
  if (TYPEOF(buffer) == EXTPTRSXP && external == nullptr)
    Rf_error("%s(): 'source' element 1 (buffer) is an external pointer that holds no lines of the reader", fn);
  if (TYPEOF(buffer) != RAWSXP && TYPEOF(buffer) != VECSXP && external == nullptr)
    Rf_error("%s(): 'source' element 1 (buffer) must be a raw vector or a list of raw vectors, not %s", fn, type_name(buffer));
  if (TYPEOF(starts) != INTSXP || XLENGTH(starts) < 1)
    Rf_error("%s(): 'source' element 2 (starts) must be an integer vector of line offsets and the end", fn);
  if (TYPEOF(at) != INTSXP) Rf_error("%s(): 'source' element 3 (at) must be an integer vector, not %s", fn, type_name(at));
  if (TYPEOF(text) != STRSXP) Rf_error("%s(): 'source' element 4 (text) must be a character vector, not %s", fn, type_name(text));
  if (XLENGTH(text) != XLENGTH(at))
    Rf_error("%s(): 'source' elements 3 and 4 (at, text) must have the same length, not %lld and %lld", fn,
             static_cast<long long>(XLENGTH(at)), static_cast<long long>(XLENGTH(text)));
  if (XLENGTH(starts) > INT_MAX) Rf_error("%s(): 'source' has too many lines", fn);
  // the chunks and where each begins
  bool list = TYPEOF(buffer) == VECSXP;
  if (list && XLENGTH(buffer) > INT_MAX - 1) Rf_error("%s(): 'source' has too many chunks", fn);
  int nchunks = external ? external->n : list ? static_cast<int>(XLENGTH(buffer)) : 1;
  const char **bytes = reinterpret_cast<const char **>(R_alloc(static_cast<size_t>(nchunks) + 1, sizeof(const char *)));
  int *off = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nchunks) + 2, sizeof(int)));
  off[0] = 0;  // the end of the bytes when there are no chunks
  double total = 0;
  for (int k = 0; k < nchunks; k++) {
    // a chunk let go of keeps its size (an external chunk its entry, a raw
    // chunk becomes that size): its lines are not there to read
    const char *b;
    double size;
    if (external != nullptr) {
      b = external->bytes[k];
      size = external->size[k];
      if (b == nullptr && !released_ok)
        Rf_error("%s(): chunk %d of 'source' element 1 (buffer) was let go of by an import", fn, k + 1);
    } else {
      SEXP c = list ? VECTOR_ELT(buffer, k) : buffer;
      bool released = released_ok && TYPEOF(c) == INTSXP && XLENGTH(c) == 1 && INTEGER(c)[0] >= 0;
      if (TYPEOF(c) != RAWSXP && !released)
        Rf_error("%s(): chunk %d of 'source' element 1 (buffer) must be a raw vector, not %s", fn, k + 1, type_name(c));
      b = released ? nullptr : reinterpret_cast<const char *>(RAW(c));
      size = released ? INTEGER(c)[0] : static_cast<double>(XLENGTH(c));
    }
    off[k] = static_cast<int>(total);
    total += size;
    if (total > INT_MAX) Rf_error("%s(): 'source' holds more than %d bytes", fn, INT_MAX);
    bytes[k] = b;
    off[k + 1] = static_cast<int>(total);
  }
  int nlines = static_cast<int>(XLENGTH(starts)) - 1;
  const int *sv = INTEGER(starts);
  if (sv[0] == NA_INTEGER || sv[0] < 0) Rf_error("%s(): line 1 of 'source' starts at %d, outside the buffer", fn, sv[0]);
  if (all_lines) {
    int c = 0;
    for (int i = 0; i < nlines; i++) {
      while (c < nchunks && sv[i] >= off[c + 1]) c++;
      check_line_at(sv, off, bytes, nchunks, i, c, fn);
    }
  }
  const int *av = INTEGER(at);
  // increasing line numbers from 1 to nlines are at most nlines: the checks
  // below refuse element nlines + 1 at the latest
  int nat = XLENGTH(at) > nlines ? nlines + 1 : static_cast<int>(XLENGTH(at));
  int *at0 = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nat) + 1, sizeof(int)));
  for (int k = 0; k < nat; k++) {
    if (av[k] == NA_INTEGER || av[k] < 1 || av[k] > nlines || (k > 0 && av[k] <= av[k - 1]))
      Rf_error("%s(): 'source' element 3 (at) must be line numbers from 1 to %d in increasing order; element %d is %d", fn,
               nlines, k + 1, av[k]);
    if (STRING_ELT(text, k) == NA_STRING) Rf_error("%s(): 'source' element 4 (text) must not hold NA (element %d)", fn, k + 1);
    at0[k] = av[k] - 1;
  }
  *src = {nullptr, list ? buffer : nullptr, bytes, off, nchunks, sv, at0, text, nat, nlines, false, external};
}

void release_chunks(import_state *st, const line_source *src, int r) {
  int next = st->record_start[r + 1];
  // every chunk that ends at or before the next record's first line
  int limit = next < src->nlines ? src->starts[next] : src->chunk_off[src->nchunks];
  while (st->next_chunk < src->nchunks && src->chunk_off[st->next_chunk + 1] <= limit) {
    int k = st->next_chunk++;
    if (src->external != nullptr) {
      // freed at once
      std::free(src->external->bytes[k]);
      src->external->bytes[k] = nullptr;
    } else {
      // garbage, for the next full collection
      SET_VECTOR_ELT(src->chunks, k, Rf_ScalarInteger(src->chunk_off[k + 1] - src->chunk_off[k]));
    }
  }
}

}  // namespace corvane

extern "C" SEXP _read_toolbox_buffer(SEXP source, SEXP format, SEXP strict, SEXP last_setting_only, SEXP mode,
                                     SEXP release) {
  const char *fn = "_read_toolbox_buffer";
  corvane::line_source src;
  if (TYPEOF(source) == STRSXP) {
    if (XLENGTH(source) > INT_MAX - 1) Rf_error("%s(): 'source' has too many lines", fn);
    src = {source, nullptr, nullptr, nullptr, 0, nullptr, nullptr, R_NilValue, 0, static_cast<int>(XLENGTH(source)),
           false, nullptr};
  } else {
    corvane::check_line_source(source, fn, &src, false, true);
  }
  // bits: 1 the span fallback, 2 continuation lines joined, 4 the reasons,
  // 8 the tiers as codes
  int bits = corvane::arg_flag_numeric(mode, fn, "spans");
  if (bits < 0) bits = 0;
  bool spans = (bits & 1) != 0;
  int release_flag = corvane::arg_flag_numeric(release, fn, "release");
  // the span fallback goes back to earlier records at the end
  src.release = release_flag == 1 && !spans && (src.chunks != nullptr || src.external != nullptr);
  return corvane::import_source(&src, format, strict, last_setting_only, 1, spans, fn, true, (bits & 2) != 0,
                                (bits & 4) != 0, (bits & 8) != 0);
}
