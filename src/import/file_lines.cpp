// The file reader of the R layer, _read_lines(input, markers, size): in one
// pass over a Toolbox file's bytes it splits the lines (LF, CRLF or CR
// endings; a UTF-8 byte-order mark and a final DOS end-of-file byte
// dropped), checks each line as UTF-8, stops at the first NUL or control
// byte (binary data, not text), and classifies every line the way the
// importer scans it: blank, text without a marker, or a marker (its
// position in `markers`, or 0 when it is not among them).  It also counts
// every distinct marker: in all, from the first record-marker line on
// (markers[1]), and as the first marker of a block of non-blank lines; and
// it lists the record-marker lines and the continuation lines (text without
// a marker inside a record) with the marked line above each.
// `input` is a raw vector of bytes; or, with `size` (the file's size in
// bytes), a file path, read here into transient memory; or a character
// vector of lines, which are checked and classified as they are.
//
// Result, a list of eleven:
//   lines       the lines (bytes and files; NULL for character input);
//               valid lines are marked UTF-8, the others keep their bytes
//   tier        per line: k >= 1 the line's marker is markers[k]; 0 another
//               marker; -1 a blank line (spaces and tabs only); -2 text
//               without a marker
//   invalid     the (1-based) numbers of the lines that are not valid UTF-8
//   marker, total, in_records, first
//               the distinct markers in order of appearance and their counts
//   binary      NULL, or c(line, byte position in the line, byte value) of
//               the first NUL or control byte; every other element is then
//               NULL, since the input is not text
//   records     the numbers of the record-marker lines
//   continued, anchor
//               the continuation lines and, for each, the nearest line above
//               it that has a marker
// _read_lines_buffer(input, markers, size) reads a file or a raw vector the
// same way but keeps the lines as bytes instead of strings: its `lines` is
// NULL, and two more elements hold them:
//   buffer      a list of raw vectors, chunks of whole lines of about a
//               megabyte each: every line's bytes followed by one NUL
//   starts      line i occupies bytes starts[i] .. starts[i + 1] - 2 (from 0)
//               of the chunks one after the other; nlines + 1 offsets, the
//               last one past the last line's NUL
// so that a big file costs its size once rather than a string per line, and
// an import can let go of the chunks it has read.
// Scratch memory comes from R_alloc; no destructor lives in any frame, so an
// R error (or an interrupt) may unwind at any point.
// Covered by tests/testthat/test-import-lines.R and fuzz/fuzz_read_lines.cpp.
#include "import/file_lines.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#endif

#include "foundation/args.h"
#include "foundation/files.h"
#include "foundation/loops.h"
#include "foundation/utf8.h"
#include "import/import.h"
#include "import/line_class.h"

namespace {

constexpr const char *kFn = "_read_lines";
constexpr const char *kFnBuffer = "_read_lines_buffer";
constexpr const char *kFnExternal = "_read_lines_external";

using corvane::countdown;
using corvane::countdown_init;
using corvane::interrupt_countdown;

using corvane::control_byte;

// How many bytes from p on (up to 16) are plain: neither 0x80 or above nor
// below 0x20.  Sixteen at once where SSE2 is there, else eight at a time.
#if defined(__SSE2__) && defined(__GNUC__)
inline int plain_prefix(const unsigned char *p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  // as signed bytes, 0x80 and above are negative: one compare finds both
  int mask = _mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  return mask ? __builtin_ctz(static_cast<unsigned>(mask)) : 16;
}
#else
inline int plain_prefix(const unsigned char *p) {
  for (int half = 0; half < 16; half += 8) {
    uint64_t w;
    std::memcpy(&w, p + half, 8);
    const uint64_t high = 0x8080808080808080ULL;
    if (((w & high) | ((w - 0x2020202020202020ULL) & ~w & high)) != 0) {
      int k = half;
      while (p[k] >= 0x20 && p[k] < 0x80) k++;
      return k;
    }
  }
  return 16;
}
#endif

struct distinct_marker {
  const char *bytes;
  int len;
  int tier;  // position in `markers` from 1, or 0
  int total;
  int in_records;
  int first;
};

// The distinct markers, found by an open-addressing hash on their bytes.
struct marker_table {
  distinct_marker *items;
  int count;
  int cap;           // of items
  int *slots;        // index into items, or -1; nslots a power of two
  int nslots;
};

uint32_t hash_bytes(const char *s, int n) {
  uint32_t h = 2166136261u;
  for (int i = 0; i < n; i++) h = (h ^ static_cast<unsigned char>(s[i])) * 16777619u;
  return h;
}

void table_init(marker_table *t) {
  t->cap = 16;
  t->count = 0;
  t->items = reinterpret_cast<distinct_marker *>(R_alloc(static_cast<size_t>(t->cap), sizeof(distinct_marker)));
  t->nslots = 32;
  t->slots = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(t->nslots), sizeof(int)));
  for (int i = 0; i < t->nslots; i++) t->slots[i] = -1;
}

void table_grow(marker_table *t) {
  int cap = t->cap * 2;
  distinct_marker *items = reinterpret_cast<distinct_marker *>(R_alloc(static_cast<size_t>(cap), sizeof(distinct_marker)));
  std::memcpy(items, t->items, static_cast<size_t>(t->count) * sizeof(distinct_marker));
  t->items = items;
  t->cap = cap;
  int nslots = cap * 2;
  int *slots = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nslots), sizeof(int)));
  for (int i = 0; i < nslots; i++) slots[i] = -1;
  for (int k = 0; k < t->count; k++) {
    uint32_t h = hash_bytes(items[k].bytes, items[k].len) & static_cast<uint32_t>(nslots - 1);
    while (slots[h] >= 0) h = (h + 1) & static_cast<uint32_t>(nslots - 1);
    slots[h] = k;
  }
  t->slots = slots;
  t->nslots = nslots;
}

// The entry of a marker, added (with its position in `markers`) when new.
distinct_marker *table_find(marker_table *t, const char *s, int n, SEXP markers) {
  uint32_t mask = static_cast<uint32_t>(t->nslots - 1);
  uint32_t h = hash_bytes(s, n) & mask;
  while (t->slots[h] >= 0) {
    distinct_marker *d = &t->items[t->slots[h]];
    if (d->len == n && std::memcmp(d->bytes, s, static_cast<size_t>(n)) == 0) return d;
    h = (h + 1) & mask;
  }
  if (t->count == t->cap) {
    table_grow(t);
    return table_find(t, s, n, markers);
  }
  distinct_marker *d = &t->items[t->count];
  // a copy: a file is read chunk by chunk into a buffer that is reused
  char *copy = R_alloc(static_cast<size_t>(n) + 1, 1);
  if (n > 0) std::memcpy(copy, s, static_cast<size_t>(n));
  d->bytes = copy;
  d->len = n;
  d->tier = 0;
  d->total = d->in_records = d->first = 0;
  R_xlen_t nm = XLENGTH(markers);
  for (R_xlen_t k = 0; k < nm; k++) {
    SEXP m = STRING_ELT(markers, k);
    if (m == R_NaString) continue;
    if (LENGTH(m) == n && std::memcmp(CHAR(m), s, static_cast<size_t>(n)) == 0) {
      d->tier = static_cast<int>(k) + 1;
      break;
    }
  }
  t->slots[h] = t->count++;
  return d;
}

// A growable list of line numbers in R_alloc memory (a grown list leaves
// its old block to be reclaimed when the call returns).
struct int_stack {
  int *v;
  int n;
  int cap;
  const char *fn;  // the entry point, for its messages
};

void stack_init(int_stack *st, const char *fn) {
  st->fn = fn;
  st->cap = 256;
  st->n = 0;
  st->v = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(st->cap), sizeof(int)));
}

void stack_push(int_stack *st, int x) {
  if (st->n == st->cap) {
    if (st->cap > INT_MAX / 2) Rf_error("%s(): too many lines", st->fn);
    int cap = st->cap * 2;
    int *v = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(cap), sizeof(int)));
    std::memcpy(v, st->v, static_cast<size_t>(st->n) * sizeof(int));
    st->v = v;
    st->cap = cap;
  }
  st->v[st->n++] = x;
}

struct scan_state {
  marker_table markers_seen;
  SEXP markers;
  bool in_records;
  bool block_has_marker;
  int last_marked;   // the last line with a marker, from 1 (0: none yet)
  int_stack invalid;
  int_stack records;
  int_stack continued;
  int_stack anchor;
};

// Classifies line `line` (from 1; bytes s .. s + n) and counts its marker;
// notes record-marker lines and, inside records, continuation lines with
// the marked line they continue.
int classify(scan_state *st, int line, const char *s, int n) {
  corvane::line_parts lp;
  corvane::split_line(s, s + n, &lp);
  if (lp.kind == corvane::LINE_BLANK) {
    st->block_has_marker = false;
    return -1;
  }
  if (lp.kind == corvane::LINE_TEXT) {
    if (st->in_records) {
      stack_push(&st->continued, line);
      stack_push(&st->anchor, st->last_marked);
    }
    return -2;
  }
  distinct_marker *d = table_find(&st->markers_seen, lp.marker, lp.marker_len, st->markers);
  st->last_marked = line;
  if (d->tier == 1) {
    st->in_records = true;
    stack_push(&st->records, line);
  }
  d->total++;
  if (st->in_records) d->in_records++;
  if (!st->block_has_marker) {
    d->first++;
    st->block_has_marker = true;
  }
  return d->tier;
}

// Checks the bytes from s on up to `end` or, with `eol`, up to the first
// CR or LF: returns where it stopped.  *valid tells whether the bytes are
// valid UTF-8; *bad is the offset of the first NUL or control byte, or -1
// (the scan stops there).  Runs of plain bytes are passed sixteen at a
// time, up to the first byte that needs a look.
const unsigned char *check_line(const unsigned char *s, const unsigned char *end, bool eol, bool *valid,
                                ptrdiff_t *bad) {
  const unsigned char *p = s;
  bool ok = true;
  *bad = -1;
  while (p < end) {
    if (end - p >= 16) {
      int k = plain_prefix(p);
      p += k;
      if (k == 16) continue;
    }
    unsigned char b = *p;
    if (b < 0x80) {
      if (b < 0x20) {
        if (eol && (b == '\n' || b == '\r')) break;
        if (control_byte(b)) {
          *bad = p - s;
          break;
        }
      }
      p++;
    } else if (b >= 0xC2 && b <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
      p += 2;
    } else {
      int k = corvane::utf8_sequence(p, end);
      if (k == 0) {
        ok = false;
        p++;
      } else {
        p += k;
      }
    }
  }
  *valid = ok;
  return p;
}

SEXP int_vector(const int *v, int n) {
  SEXP x = Rf_allocVector(INTSXP, n);
  if (n > 0) std::memcpy(INTEGER(x), v, static_cast<size_t>(n) * sizeof(int));
  return x;
}

const char *const result_names[] = {"lines",      "tier",  "invalid", "marker",    "total", "in_records",
                                     "first",      "binary", "records", "continued", "anchor", "buffer", "starts"};
constexpr int kResultLength = 11;
constexpr int kBufferResultLength = 13;

// The result list; `lines` (or `buffer` and `starts`) and `tier` are stored
// by the caller.
SEXP new_result(bool buffer) {
  int n = buffer ? kBufferResultLength : kResultLength;
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, n));
  SEXP nm = Rf_allocVector(STRSXP, n);
  Rf_setAttrib(out, R_NamesSymbol, nm);
  for (int i = 0; i < n; i++) SET_STRING_ELT(nm, i, Rf_mkChar(result_names[i]));
  Rf_unprotect(1);
  return out;
}

// Fills the marker counts and the lists of lines into `out` (protected).
void store_counts(SEXP out, scan_state *st) {
  SET_VECTOR_ELT(out, 2, int_vector(st->invalid.v, st->invalid.n));
  SET_VECTOR_ELT(out, 8, int_vector(st->records.v, st->records.n));
  SET_VECTOR_ELT(out, 9, int_vector(st->continued.v, st->continued.n));
  SET_VECTOR_ELT(out, 10, int_vector(st->anchor.v, st->anchor.n));
  marker_table *t = &st->markers_seen;
  SEXP names = Rf_allocVector(STRSXP, t->count);
  SET_VECTOR_ELT(out, 3, names);
  SEXP total = Rf_allocVector(INTSXP, t->count);
  SET_VECTOR_ELT(out, 4, total);
  SEXP in_records = Rf_allocVector(INTSXP, t->count);
  SET_VECTOR_ELT(out, 5, in_records);
  SEXP first = Rf_allocVector(INTSXP, t->count);
  SET_VECTOR_ELT(out, 6, first);
  for (int k = 0; k < t->count; k++) {
    const distinct_marker *d = &t->items[k];
    bool valid = true;
    ptrdiff_t bad = -1;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(d->bytes);
    check_line(b, b + d->len, false, &valid, &bad);
    SET_STRING_ELT(names, k, Rf_mkCharLenCE(d->bytes, d->len, valid ? CE_UTF8 : CE_NATIVE));
    INTEGER(total)[k] = d->total;
    INTEGER(in_records)[k] = d->in_records;
    INTEGER(first)[k] = d->first;
  }
}

// A result that only reports binary data at (line, position).
SEXP binary_result(int line, ptrdiff_t pos, unsigned char byte, bool buffer) {
  SEXP out = Rf_protect(new_result(buffer));
  SEXP b = Rf_allocVector(INTSXP, 3);
  SET_VECTOR_ELT(out, 7, b);
  INTEGER(b)[0] = line;
  INTEGER(b)[1] = pos + 1 > INT_MAX ? INT_MAX : static_cast<int>(pos + 1);
  INTEGER(b)[2] = byte;
  Rf_unprotect(1);
  return out;
}

void start_scan(scan_state *st, SEXP markers, const char *fn) {
  table_init(&st->markers_seen);
  st->markers = markers;
  st->in_records = false;
  st->block_has_marker = false;
  st->last_marked = 0;
  stack_init(&st->invalid, fn);
  stack_init(&st->records, fn);
  stack_init(&st->continued, fn);
  stack_init(&st->anchor, fn);
}

// Bytes of a file, or of a raw vector, handed out chunk by chunk.  A file
// is opened for each chunk and closed before anything else runs, so that
// no file stays open while R allocates (or an interrupt unwinds); its
// bytes pass through one buffer of `chunk` bytes (larger when a line is).
// Only a regular file is read (each open checks, without blocking: a pipe
// or a device put in its place is refused), in chunks of at least 64 KB
// whatever size R found (a size of 0 once meant a byte per open), with an
// interrupt check between the chunks of the count pass.
struct byte_source {
  const char *path;            // a file, or null for `data`
  const unsigned char *data;   // the raw vector's bytes
  R_xlen_t data_size;
  long long offset;            // of the next file chunk
  const char *why;             // why a chunk could not be read
  size_t chunk;
  bool failed;                 // a chunk could not be read
  bool buffer;                 // keep the lines as bytes (see above)
  const char *fn;              // the entry point, for its messages
  double counted;              // bytes the count pass saw
  bool external;               // the bytes' chunks outside R's heap
};

// Up to n bytes at `offset` of the file into buf; their number.
size_t read_chunk(byte_source *src, unsigned char *buf, size_t n) {
  long long size = 0;
  unsigned long long dev = 0, ino = 0;
  int fd = corvane::open_regular(src->path, &size, &dev, &ino, &src->why);
  if (fd < 0) {
    src->failed = true;
    return 0;
  }
  long long got = corvane::seek_to(fd, src->offset) ? corvane::read_some(fd, buf, n, &src->why) : -1;
  corvane::close_file(fd);
  if (got < 0) {
    if (!src->why) src->why = "cannot move to the part to read";
    src->failed = true;
    return 0;
  }
  src->offset += got;
  return static_cast<size_t>(got);
}

// The window of the source that the splitter works on: bytes [at, have)
// of buf are unread; `eof` once the source has nothing more.
struct window {
  unsigned char *buf;
  size_t cap;
  size_t at;
  size_t have;
  bool eof;
  bool started;
};

// Moves the unread bytes to the front and reads more behind them, growing
// the buffer when the unread bytes fill it.  For a raw vector the window is
// the vector itself, whole.
void refill(byte_source *src, window *w) {
  if (src->path == nullptr) {
    if (!w->started) {
      w->buf = const_cast<unsigned char *>(src->data);
      w->cap = w->have = static_cast<size_t>(src->data_size);
      w->at = 0;
      w->started = true;
    }
    w->eof = true;
    return;
  }
  if (!w->started) {
    w->cap = src->chunk;
    w->buf = reinterpret_cast<unsigned char *>(R_alloc(w->cap, 1));
    w->at = w->have = 0;
    w->started = true;
  }
  size_t left = w->have - w->at;
  if (w->at > 0) {
    std::memmove(w->buf, w->buf + w->at, left);
    w->at = 0;
    w->have = left;
  }
  if (w->have == w->cap) {
    size_t cap = w->cap * 2;
    unsigned char *bigger = reinterpret_cast<unsigned char *>(R_alloc(cap, 1));
    std::memcpy(bigger, w->buf, w->have);
    w->buf = bigger;
    w->cap = cap;
  }
  size_t want = w->cap - w->have;
  size_t got = read_chunk(src, w->buf + w->have, want);
  if (src->failed) Rf_error("%s(): cannot read the file '%s': %s", src->fn, src->path, src->why ? src->why : "a read failed");
  w->have += got;
  if (got < want) w->eof = true;
}

// The number of lines: every LF, every CR not followed by LF, and a last
// line without an ending, after a byte-order mark and before a final DOS
// end-of-file byte.  Reads a file through once (an interrupt check between
// chunks, while no file is open).
R_xlen_t count_lines(byte_source *src, unsigned char *scratch, size_t scratch_size) {
  R_xlen_t n = 0;
  long long total = 0;
  unsigned char head[3] = {0, 0, 0};
  unsigned char last = 0, before = 0;
  bool cr_pending = false;  // the previous chunk ended with a CR
  const unsigned char *p;
  size_t len;
  bool more = true;
  while (more) {
    if (src->path == nullptr) {
      p = src->data;
      len = static_cast<size_t>(src->data_size);
      more = false;
    } else {
      // (no file is open here: an interrupt may unwind)
      if (total > 0) R_CheckUserInterrupt();
      len = read_chunk(src, scratch, scratch_size);
      if (src->failed) Rf_error("%s(): cannot read the file '%s': %s", src->fn, src->path, src->why ? src->why : "a read failed");
      p = scratch;
      more = len == scratch_size;
    }
    if (len == 0) break;
    for (size_t k = 0; k < len && total + static_cast<long long>(k) < 3; k++) head[total + k] = p[k];
    if (cr_pending && p[0] != '\n') n++;
    cr_pending = false;
    const unsigned char *end = p + len;
    for (const unsigned char *q = p; q < end;) {
      const void *hit = std::memchr(q, '\n', static_cast<size_t>(end - q));
      if (hit == nullptr) break;
      n++;
      q = static_cast<const unsigned char *>(hit) + 1;
    }
    for (const unsigned char *q = p; q < end;) {
      const void *hit = std::memchr(q, '\r', static_cast<size_t>(end - q));
      if (hit == nullptr) break;
      q = static_cast<const unsigned char *>(hit) + 1;
      if (q == end) {
        cr_pending = true;
      } else if (*q != '\n') {
        n++;
      }
    }
    before = len >= 2 ? p[len - 2] : last;
    last = p[len - 1];
    total += static_cast<long long>(len);
  }
  if (cr_pending) n++;
  src->counted = static_cast<double>(total);
  long long start = total >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF ? 3 : 0;
  long long end = total;
  if (end > start && last == 0x1A) {
    end--;
    last = before;
  }
  if (end > start && last != '\n' && last != '\r') n++;
  src->offset = 0;
  return n;
}

// Bytes of kept lines go out in chunks of about this many bytes.
constexpr size_t kChunkBytes = 1 << 20;

// The n bytes gathered in `work` as the next chunk of `chunks`.
void close_chunk(SEXP chunks, int *nchunks, R_xlen_t max_chunks, const unsigned char *work, size_t n, const char *fn) {
  if (*nchunks >= max_chunks) Rf_error("%s(): the input changed while it was read", fn);
  SEXP chunk = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(n));
  SET_VECTOR_ELT(chunks, (*nchunks)++, chunk);
  if (n > 0) std::memcpy(RAW(chunk), work, n);
}

SEXP chunks_tag() { return Rf_install("corvane_line_chunks"); }

void free_chunks(SEXP x) {
  corvane::line_chunks *c = static_cast<corvane::line_chunks *>(R_ExternalPtrAddr(x));
  if (c == nullptr) return;
  for (int k = 0; k < c->n; k++) std::free(c->bytes[k]);
  std::free(c->bytes);
  std::free(c->size);
  std::free(c);
  R_ClearExternalPtr(x);
}

// An external pointer owning no chunks yet; its finalizer frees whatever
// it comes to own, also when an error ends the read half way.
SEXP new_external_chunks(const char *fn) {
  SEXP x = Rf_protect(R_MakeExternalPtr(nullptr, chunks_tag(), R_NilValue));
  R_RegisterCFinalizerEx(x, free_chunks, TRUE);
  void *c = std::calloc(1, sizeof(corvane::line_chunks));
  if (c == nullptr) Rf_error("%s(): out of memory for the file's lines", fn);
  R_SetExternalPtrAddr(x, c);
  Rf_unprotect(1);
  return x;
}

// The n bytes gathered in `work` as the next chunk of an external pointer.
void close_external_chunk(SEXP x, const unsigned char *work, size_t n, const char *fn) {
  corvane::line_chunks *c = static_cast<corvane::line_chunks *>(R_ExternalPtrAddr(x));
  if (c->n == c->cap) {
    if (c->cap > INT_MAX / 4) Rf_error("%s(): too many chunks", fn);
    int cap = c->cap == 0 ? 64 : 2 * c->cap;
    char **bytes = static_cast<char **>(std::realloc(c->bytes, static_cast<size_t>(cap) * sizeof(char *)));
    if (bytes == nullptr) Rf_error("%s(): out of memory for the file's lines", fn);
    c->bytes = bytes;
    int *size = static_cast<int *>(std::realloc(c->size, static_cast<size_t>(cap) * sizeof(int)));
    if (size == nullptr) Rf_error("%s(): out of memory for the file's lines", fn);
    c->size = size;
    c->cap = cap;
  }
  char *chunk = static_cast<char *>(std::malloc(n > 0 ? n : 1));
  if (chunk == nullptr) Rf_error("%s(): out of memory for the file's lines", fn);
  if (n > 0) std::memcpy(chunk, work, n);
  c->bytes[c->n] = chunk;
  c->size[c->n] = static_cast<int>(n);
  c->n++;
}

// Splits, checks and classifies the lines of a source.
SEXP read_source(byte_source *src, SEXP markers) {
  size_t scratch_size = src->path ? src->chunk : 0;
  unsigned char *scratch = src->path ? reinterpret_cast<unsigned char *>(R_alloc(scratch_size, 1)) : nullptr;
  R_xlen_t n = count_lines(src, scratch, scratch_size);
  if (n >= INT_MAX) Rf_error("%s(): the file has more than %d lines", src->fn, INT_MAX - 1);
  int nlines = static_cast<int>(n);

  scan_state st;
  start_scan(&st, markers, src->fn);
  // Strings, or bytes: a line and its ending take at least as many bytes
  // as the line and its NUL, so the source's size plus one (a last line
  // without an ending) bounds the bytes.  They are kept in chunks of whole
  // lines, each of about kChunkBytes (a longer line makes a chunk of its
  // own), gathered in `work` and copied out at their exact size.
  const bool keep_bytes = src->buffer;
  double bound = 0;
  if (keep_bytes) {
    bound = src->counted + 1;
    if (bound > INT_MAX) Rf_error("%s(): the input has more than %d bytes", src->fn, INT_MAX - 1);
  }
  // A chunk closes when the next line does not fit: it holds more than
  // half of `work`, or the next line does; so chunks are at most 4 per
  // kChunkBytes of input, and a few more.
  R_xlen_t max_chunks = keep_bytes ? static_cast<R_xlen_t>(bound / kChunkBytes) * 4 + 4 : 0;
  SEXP lines = Rf_protect(src->external ? new_external_chunks(src->fn)
                         : keep_bytes   ? Rf_allocVector(VECSXP, max_chunks)
                                        : Rf_allocVector(STRSXP, nlines));
  SEXP starts = Rf_protect(Rf_allocVector(INTSXP, keep_bytes ? static_cast<R_xlen_t>(nlines) + 1 : 0));
  int *sv = INTEGER(starts);
  int at = 0;             // offset of the next line in all the chunks
  int chunk_from = 0;     // offset of the chunk in `work`
  int nchunks = 0;
  // (no more than the input needs: a small file takes a small one)
  size_t work_cap = keep_bytes ? (bound < kChunkBytes ? static_cast<size_t>(bound) : kChunkBytes) : 0;
  unsigned char *work = keep_bytes ? reinterpret_cast<unsigned char *>(R_alloc(work_cap, 1)) : nullptr;
  SEXP tier = Rf_protect(Rf_allocVector(INTSXP, nlines));
  int *tv = INTEGER(tier);
  interrupt_countdown stop;
  countdown_init(&stop);
  window w = {nullptr, 0, 0, 0, false, false};
  // the first window is the scratch buffer, already allocated
  if (src->path) {
    w.buf = scratch;
    w.cap = scratch_size;
    w.started = true;
  }
  refill(src, &w);
  while (!w.eof && w.have - w.at < 3) refill(src, &w);
  // Whether every line ending is one byte (LF, or CR alone) and nothing
  // but a byte-order mark (skip bytes) is dropped: then line i begins at
  // byte starts[i] + skip of the input (line 1 at its first byte), which
  // the R layer reads off the result's attribute "file_offset" (skip)
  // instead of looking for the lines in the bytes again.
  bool one_byte_endings = true;
  int skip = 0;
  if (w.have - w.at >= 3 && w.buf[w.at] == 0xEF && w.buf[w.at + 1] == 0xBB && w.buf[w.at + 2] == 0xBF) {
    w.at += 3;
    skip = 3;
  }
  bool dropped_eof_byte = false;
  for (int i = 0; i < nlines; i++) {
    if (w.eof && !dropped_eof_byte) {
      if (w.have > w.at && w.buf[w.have - 1] == 0x1A) {
        w.have--;  // DOS end-of-file mark
        one_byte_endings = false;
      }
      dropped_eof_byte = true;
    }
    // every line counted has at least one byte (its own or its ending)
    if (w.eof && w.at >= w.have) Rf_error("%s(): the input ended before line %d; did the file change while it was read?", src->fn, i + 1);
    const unsigned char *s = w.buf + w.at;
    const unsigned char *end = w.buf + w.have;
    bool valid = true;
    ptrdiff_t bad = -1;
    const unsigned char *e = check_line(s, end, true, &valid, &bad);
    // a line that may go on in the next chunk, a CR that may have its LF
    // there, or an end-of-file byte that may be the file's last
    bool open_end = e == end || (*e == '\r' && e + 1 == end) || (bad >= 0 && s[bad] == 0x1A && s + bad + 1 == end);
    if (bad >= 0 && (w.eof || !open_end)) {
      Rf_unprotect(3);
      return binary_result(i + 1, bad, s[bad], keep_bytes);
    }
    if (!w.eof && open_end) {
      refill(src, &w);
      i--;
      continue;
    }
    if (e - s > INT_MAX) Rf_error("%s(): line %d is longer than %d bytes", src->fn, i + 1, INT_MAX);
    int len = static_cast<int>(e - s);
    countdown(&stop, 64 + 4L * len);
    const char *cs = reinterpret_cast<const char *>(s);
    if (keep_bytes) {
      if (static_cast<double>(at) + len + 1 > bound)
        Rf_error("%s(): the input changed while it was read", src->fn);
      size_t need = static_cast<size_t>(len) + 1;
      if (static_cast<size_t>(at - chunk_from) + need > work_cap) {
        if (src->external) close_external_chunk(lines, work, static_cast<size_t>(at - chunk_from), src->fn);
        else close_chunk(lines, &nchunks, max_chunks, work, static_cast<size_t>(at - chunk_from), src->fn);
        chunk_from = at;
        if (need > work_cap) {
          work_cap = need;
          work = reinterpret_cast<unsigned char *>(R_alloc(work_cap, 1));
        }
      }
      sv[i] = at;
      unsigned char *to = work + (at - chunk_from);
      if (len > 0) std::memcpy(to, s, static_cast<size_t>(len));
      to[len] = 0;
      at += len + 1;
    } else {
      SET_STRING_ELT(lines, i, len == 0 ? R_BlankString : Rf_mkCharLenCE(cs, len, valid ? CE_UTF8 : CE_NATIVE));
    }
    if (!valid) stack_push(&st.invalid, i + 1);
    tv[i] = classify(&st, i + 1, cs, len);
    if (e < end && *e == '\r' && e + 1 < end && e[1] == '\n') {
      e++;
      one_byte_endings = false;
    }
    w.at = e < end ? static_cast<size_t>(e + 1 - w.buf) : w.have;
  }
  if (src->path && (w.at < w.have || !w.eof)) {
    if (!w.eof) refill(src, &w);
    if (w.at < w.have && !(w.have - w.at == 1 && w.buf[w.at] == 0x1A))
      Rf_error("%s(): the file '%s' changed while it was read", src->fn, src->path);
  }
  SEXP out = Rf_protect(new_result(keep_bytes));
  if (keep_bytes) {
    sv[nlines] = at;
    if (src->external) {
      if (at > chunk_from) close_external_chunk(lines, work, static_cast<size_t>(at - chunk_from), src->fn);
      SET_VECTOR_ELT(out, 11, lines);
    } else {
      if (at > chunk_from) close_chunk(lines, &nchunks, max_chunks, work, static_cast<size_t>(at - chunk_from), src->fn);
      SEXP chunks = Rf_allocVector(VECSXP, nchunks);
      SET_VECTOR_ELT(out, 11, chunks);
      for (int k = 0; k < nchunks; k++) SET_VECTOR_ELT(chunks, k, VECTOR_ELT(lines, k));
    }
    SET_VECTOR_ELT(out, 12, starts);
    if (one_byte_endings && nlines > 0) Rf_setAttrib(out, Rf_install("file_offset"), Rf_ScalarInteger(skip));
  } else {
    SET_VECTOR_ELT(out, 0, lines);
  }
  SET_VECTOR_ELT(out, 1, tier);
  store_counts(out, &st);
  Rf_unprotect(4);
  return out;
}

// A file: its path and the size R found (the count pass reads what is
// there); an optional second element of `size` is the chunk size.
SEXP read_file(SEXP path, SEXP size, SEXP markers, bool buffer, bool external = false) {
  const char *fn = external ? kFnExternal : buffer ? kFnBuffer : kFn;
  if (TYPEOF(path) != STRSXP || XLENGTH(path) != 1 || STRING_ELT(path, 0) == R_NaString)
    Rf_error("%s(): 'input' must be one file path when 'size' is given", fn);
  if ((TYPEOF(size) != REALSXP && TYPEOF(size) != INTSXP) || XLENGTH(size) < 1)
    Rf_error("%s(): 'size' must be the file's size in bytes", fn);
  double v[2] = {0, 1 << 20};
  for (R_xlen_t k = 0; k < 2 && k < XLENGTH(size); k++)
    v[k] = TYPEOF(size) == REALSXP ? REAL(size)[k] : (INTEGER(size)[k] == NA_INTEGER ? NA_REAL : INTEGER(size)[k]);
  if (!(v[0] >= 0 && v[0] < 9e15)) Rf_error("%s(): 'size' must be the file's size in bytes", fn);
  if (!(v[1] >= 1 && v[1] <= (1 << 30))) Rf_error("%s(): the chunk size must be from 1 to 2^30 bytes", fn);
  byte_source src;
  {
    // a copy: R_ExpandFileName's buffer is reused by its next call
    const char *given = R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
    size_t len = std::strlen(given);
    char *copy = R_alloc(len + 1, 1);
    std::memcpy(copy, given, len + 1);
    src.path = copy;
  }
  src.data = nullptr;
  src.data_size = 0;
  src.offset = 0;
  src.why = nullptr;
  // no larger than the file needs (a small file takes a small buffer), but
  // not so small that a file larger than R found is read byte by byte
  double fit = v[0] + 1 < 65536 ? 65536 : v[0] + 1;
  src.chunk = static_cast<size_t>(XLENGTH(size) >= 2 || v[1] < fit ? v[1] : fit);
  src.failed = false;
  src.buffer = buffer;
  src.counted = 0;
  src.fn = fn;
  src.external = external;
  long long now = 0;
  unsigned long long dev = 0, ino = 0;
  int fd = corvane::open_regular(src.path, &now, &dev, &ino, &src.why);
  if (fd < 0) Rf_error("%s(): cannot open the file '%s': %s", fn, src.path, src.why);
  corvane::close_file(fd);
  return read_source(&src, markers);
}

SEXP read_raw(SEXP input, SEXP markers, bool buffer, bool external = false) {
  byte_source src = {nullptr, RAW(input), XLENGTH(input), 0, nullptr, 0, false, buffer,
                     external ? kFnExternal : buffer ? kFnBuffer : kFn, 0, external};
  return read_source(&src, markers);
}

SEXP read_strings(SEXP input, SEXP markers) {
  R_xlen_t n = XLENGTH(input);
  if (n >= INT_MAX) Rf_error("%s(): more than %d lines", kFn, INT_MAX - 1);
  int nlines = static_cast<int>(n);
  scan_state st;
  start_scan(&st, markers, kFn);
  SEXP tier = Rf_protect(Rf_allocVector(INTSXP, nlines));
  int *tv = INTEGER(tier);
  interrupt_countdown stop;
  countdown_init(&stop);
  for (int i = 0; i < nlines; i++) {
    SEXP el = STRING_ELT(input, i);
    countdown(&stop, 16 + LENGTH(el));
    if (el == R_NaString) {
      tv[i] = classify(&st, i + 1, "", 0);
      continue;
    }
    const unsigned char *s = reinterpret_cast<const unsigned char *>(CHAR(el));
    int len = LENGTH(el);
    bool valid = true;
    ptrdiff_t bad = -1;
    check_line(s, s + len, false, &valid, &bad);
    if (bad >= 0) {
      Rf_unprotect(1);
      return binary_result(i + 1, bad, s[bad], false);
    }
    if (!valid) stack_push(&st.invalid, i + 1);
    tv[i] = classify(&st, i + 1, CHAR(el), len);
  }
  SEXP out = Rf_protect(new_result(false));
  SET_VECTOR_ELT(out, 1, tier);
  store_counts(out, &st);
  Rf_unprotect(2);
  return out;
}

}  // namespace

extern "C" SEXP _read_lines(SEXP input, SEXP markers, SEXP size) {
  if (TYPEOF(markers) != STRSXP) Rf_error("%s(): 'markers' must be a character vector", kFn);
  if (size != R_NilValue) return read_file(input, size, markers, false);
  if (TYPEOF(input) == RAWSXP) return read_raw(input, markers, false);
  if (TYPEOF(input) == STRSXP) return read_strings(input, markers);
  Rf_error("%s(): 'input' must be a raw vector (the bytes of a file) or a character vector of lines", kFn);
}

namespace {

// The two readers that keep the lines as bytes: raw chunks, or external.
SEXP read_kept(SEXP input, SEXP markers, SEXP size, bool external) {
  const char *fn = external ? kFnExternal : kFnBuffer;
  if (TYPEOF(markers) != STRSXP) Rf_error("%s(): 'markers' must be a character vector", fn);
  if (size != R_NilValue) return read_file(input, size, markers, true, external);
  if (TYPEOF(input) == RAWSXP) return read_raw(input, markers, true, external);
  Rf_error("%s(): 'input' must be a raw vector (the bytes of a file) or, with 'size', a file path", fn);
}

}  // namespace

extern "C" SEXP _read_lines_external(SEXP input, SEXP markers, SEXP size) { return read_kept(input, markers, size, true); }

extern "C" SEXP _read_lines_buffer(SEXP input, SEXP markers, SEXP size) { return read_kept(input, markers, size, false); }

namespace {

// Line i of a buffer source as the chunks hold it, as a string: valid
// UTF-8 marked so, other bytes as they are.
SEXP chunk_line(const corvane::line_source *src, int i, const char *fn) {
  int off = src->starts[i];
  int c = corvane::source_chunk(src, off);
  if (src->chunk_bytes[c] == nullptr) Rf_error("%s(): line %d is no longer kept (an import let go of its bytes)", fn, i + 1);
  const unsigned char *s = reinterpret_cast<const unsigned char *>(src->chunk_bytes[c] + (off - src->chunk_off[c]));
  size_t len = std::strlen(reinterpret_cast<const char *>(s));
  if (len > INT_MAX) Rf_error("%s(): line %d is longer than %d bytes", fn, i + 1, INT_MAX);
  if (len == 0) return R_BlankString;
  bool valid = true;
  ptrdiff_t bad = -1;
  check_line(s, s + len, false, &valid, &bad);
  return Rf_mkCharLenCE(reinterpret_cast<const char *>(s), static_cast<int>(len), valid ? CE_UTF8 : CE_NATIVE);
}

}  // namespace

corvane::line_chunks *corvane::external_chunks(SEXP x) {
  if (TYPEOF(x) != EXTPTRSXP || R_ExternalPtrTag(x) != chunks_tag()) return nullptr;
  return static_cast<line_chunks *>(R_ExternalPtrAddr(x));
}

const char *corvane::source_line_bytes(const line_source *src, int i, int *len, bool *valid) {
  int off = src->starts[i];
  int c = corvane::source_chunk(src, off);
  if (src->chunk_bytes[c] == nullptr) Rf_error("read_toolbox(): line %d is no longer kept (an import let go of its bytes)", i + 1);
  const unsigned char *s = reinterpret_cast<const unsigned char *>(src->chunk_bytes[c] + (off - src->chunk_off[c]));
  size_t n = std::strlen(reinterpret_cast<const char *>(s));
  if (n > INT_MAX) Rf_error("read_toolbox(): line %d is longer than %d bytes", i + 1, INT_MAX);
  ptrdiff_t bad = -1;
  *valid = true;
  check_line(s, s + n, false, valid, &bad);
  *len = static_cast<int>(n);
  return reinterpret_cast<const char *>(s);
}

SEXP corvane::source_strings(const line_source *src, int first, int last) {
  SEXP out = Rf_protect(Rf_allocVector(STRSXP, last - first));
  if (src->strings != nullptr) {
    for (int i = first; i < last; i++) SET_STRING_ELT(out, i - first, STRING_ELT(src->strings, i));
    Rf_unprotect(1);
    return out;
  }
  for (int i = first; i < last; i++) SET_STRING_ELT(out, i - first, chunk_line(src, i, "read_toolbox"));
  Rf_unprotect(1);
  return out;
}

extern "C" SEXP _buffer_lines(SEXP source, SEXP which) {
  const char *fn = "_buffer_lines";
  corvane::line_source src;
  corvane::check_line_source(source, fn, &src, true, false);
  if (TYPEOF(which) != INTSXP && TYPEOF(which) != REALSXP)
    Rf_error("%s(): 'which' must be line numbers (an integer or double vector), not %s", fn, corvane::type_name(which));
  R_xlen_t n = XLENGTH(which);
  SEXP out = Rf_protect(Rf_allocVector(STRSXP, n));
  for (R_xlen_t k = 0; k < n; k++) {
    double v = TYPEOF(which) == INTSXP ? (INTEGER(which)[k] == NA_INTEGER ? NA_REAL : INTEGER(which)[k]) : REAL(which)[k];
    if (!(v >= 1 && v <= src.nlines) || v != static_cast<double>(static_cast<int>(v)))
      Rf_error("%s(): 'which' element %lld is not a line number from 1 to %d", fn, static_cast<long long>(k + 1), src.nlines);
    int i = static_cast<int>(v) - 1;
    // a replaced line: binary search in the increasing line numbers
    int lo = 0, hi = src.nat;
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (src.at[mid] < i) lo = mid + 1; else hi = mid;
    }
    if (lo < src.nat && src.at[lo] == i) {
      SET_STRING_ELT(out, k, STRING_ELT(src.text, lo));
    } else {
      corvane::check_source_line(&src, i, fn);
      SET_STRING_ELT(out, k, chunk_line(&src, i, fn));
    }
  }
  Rf_unprotect(1);
  return out;
}
