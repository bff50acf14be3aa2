// Fuzzes the file reader _read_lines on arbitrary bytes (a file's content)
// and on the same bytes as lines.  The first byte chooses the mode and how
// many markers of a small pool to pass; for bytes, the second byte may ask
// for the same bytes to be read back from a file in small chunks, which
// must give the same result, and chooses how the lines are imported (see
// below); the rest is the input.  Besides memory errors it checks what the
// reader promises: one classification per line, no line ending inside a
// line, the invalid lines in order and in range, and counts that add up.
//
// Bytes are also read by _read_lines_buffer (and _read_lines_external, whose
// chunks are outside R's heap: the same result, lines and import), which keeps the lines in one
// buffer: its classification must be _read_lines's, the buffer well formed
// (every line its bytes and one NUL, nothing but NULs after the last), and
// _buffer_lines of every line _read_lines's lines.  The buffer is then
// imported by _read_toolbox_buffer with a fixed format (optionally strict,
// with the span fallback, and with the invalid lines replaced by their
// Latin-1 reading as the R layer replaces them), which must give what
// read_toolbox (or _read_toolbox_spans) gives on the lines as strings, the
// same error or the same result with the alignment table cut into columns.
#include "fuzz_common.h"

#include <unistd.h>

#include "import/file_lines.h"
#include "import/import.h"

namespace {
const char *const marker_pool[] = {"ref", "tx", "mb", "", "ge", "\\", "ft", "nt"};

struct Args {
  int mode;
  int chunk;         // > 0: also read the bytes from a file in chunks of this size
  bool replace;      // import with the invalid lines replaced by their Latin-1 reading
  bool spans;        // the import with the span fallback
  bool strict;
  int per;           // lines per chunk of the imported buffer (0: the reader's chunks)
  bool release;      // also the import that lets go of the chunks it has passed
  std::string path;
  std::vector<std::string> markers;
  std::string bytes;
  std::vector<std::string> lines;
};

void check(SEXP out, R_xlen_t nlines_given) {
  if (TYPEOF(out) != VECSXP || XLENGTH(out) != 11) abort();
  if (VECTOR_ELT(out, 7) != R_NilValue) {
    SEXP b = VECTOR_ELT(out, 7);
    if (TYPEOF(b) != INTSXP || XLENGTH(b) != 3 || INTEGER(b)[0] < 1 || INTEGER(b)[1] < 1) abort();
    return;
  }
  SEXP lines = VECTOR_ELT(out, 0), tier = VECTOR_ELT(out, 1), invalid = VECTOR_ELT(out, 2);
  R_xlen_t n = XLENGTH(tier);
  if (nlines_given >= 0 && n != nlines_given) abort();
  if (lines != R_NilValue) {
    if (XLENGTH(lines) != n) abort();
    for (R_xlen_t i = 0; i < n; i++) {
      SEXP s = STRING_ELT(lines, i);
      if (std::memchr(CHAR(s), '\n', static_cast<size_t>(LENGTH(s))) ||
          std::memchr(CHAR(s), '\r', static_cast<size_t>(LENGTH(s))))
        abort();
    }
  }
  for (R_xlen_t i = 0; i < n; i++)
    if (INTEGER(tier)[i] < -2) abort();
  int last = 0;
  for (R_xlen_t i = 0; i < XLENGTH(invalid); i++) {
    int v = INTEGER(invalid)[i];
    if (v <= last || v > n) abort();
    last = v;
  }
  SEXP total = VECTOR_ELT(out, 4), in_records = VECTOR_ELT(out, 5);
  for (R_xlen_t k = 0; k < XLENGTH(total); k++)
    if (INTEGER(in_records)[k] > INTEGER(total)[k] || INTEGER(total)[k] < 1) abort();
  // record lines have tier 1; each continuation line has tier -2 and an
  // anchor above it with a marker
  SEXP records = VECTOR_ELT(out, 8), cont = VECTOR_ELT(out, 9), anchor = VECTOR_ELT(out, 10);
  for (R_xlen_t k = 0; k < XLENGTH(records); k++)
    if (INTEGER(tier)[INTEGER(records)[k] - 1] != 1) abort();
  if (XLENGTH(cont) != XLENGTH(anchor)) abort();
  for (R_xlen_t k = 0; k < XLENGTH(cont); k++) {
    int c = INTEGER(cont)[k], a = INTEGER(anchor)[k];
    if (c < 1 || c > n || a < 1 || a >= c || INTEGER(tier)[c - 1] != -2 || INTEGER(tier)[a - 1] < 0) abort();
  }
}

// R errors inside the checks below are faults of their own: a call that
// succeeded on the lines must succeed on the buffer.
SEXP abort_on_error(SEXP cond, void *what) {
  SEXP msg = TYPEOF(cond) == VECSXP && XLENGTH(cond) > 0 ? VECTOR_ELT(cond, 0) : R_NilValue;
  fprintf(stderr, "%s: unexpected R error: %s\n", static_cast<const char *>(what),
          TYPEOF(msg) == STRSXP && XLENGTH(msg) > 0 ? CHAR(STRING_ELT(msg, 0)) : "?");
  abort();
}

// A call's value, or with *failed set its error message.  `fun5` for the
// imports of strings, `fun6` for that of a buffer.
struct outcome_call {
  SEXP (*fun5)(SEXP, SEXP, SEXP, SEXP, SEXP);
  SEXP (*fun6)(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
  SEXP a[6];
  bool failed;
};
SEXP outcome_body(void *data) {
  outcome_call *c = static_cast<outcome_call *>(data);
  return c->fun6 ? c->fun6(c->a[0], c->a[1], c->a[2], c->a[3], c->a[4], c->a[5])
                 : c->fun5(c->a[0], c->a[1], c->a[2], c->a[3], c->a[4]);
}
SEXP outcome_error(SEXP cond, void *data) {
  static_cast<outcome_call *>(data)->failed = true;
  return TYPEOF(cond) == VECSXP && XLENGTH(cond) > 0 ? VECTOR_ELT(cond, 0) : R_NilValue;
}
SEXP outcome(outcome_call *c) {
  c->failed = false;
  return R_tryCatchError(outcome_body, c, outcome_error, c);
}

// Two outcomes are the same: the same error, or the same value.
void same_outcome(const outcome_call *x, SEXP vx, const outcome_call *y, SEXP vy) {
  if (x->failed != y->failed) {
    SEXP msg = x->failed ? vx : vy;
    fprintf(stderr, "one import failed, the other did not: %s\n",
            TYPEOF(msg) == STRSXP && XLENGTH(msg) > 0 ? CHAR(STRING_ELT(msg, 0)) : "?");
    abort();
  }
  if (!R_compute_identical(vx, vy, 0)) abort();
}

// The import's format: \ref records, \tx words, \mb morphemes and \ge
// glosses (joined by "-"), \ft free text.
SEXP import_format() {
  const char *markers[] = {"ref", "tx", "mb", "ge", "ft"};
  const int levels[] = {0, 2, 3, 3, 1}, types[] = {0, 0, 0, 2, 1};
  SEXP f = Rf_protect(Rf_allocVector(VECSXP, 5));
  SEXP m = Rf_allocVector(STRSXP, 5);
  SET_VECTOR_ELT(f, 0, m);
  for (int t = 0; t < 5; t++) SET_STRING_ELT(m, t, Rf_mkChar(markers[t]));
  SET_VECTOR_ELT(f, 1, fuzz::ints_value(levels, 5));
  SET_VECTOR_ELT(f, 2, fuzz::ints_value(types, 5));
  SET_VECTOR_ELT(f, 3, Rf_ScalarInteger(3));
  SEXP j = Rf_allocVector(VECSXP, 5);
  SET_VECTOR_ELT(f, 4, j);
  for (int t = 0; t < 5; t++) SET_VECTOR_ELT(j, t, t == 2 || t == 3 ? Rf_mkString("-") : Rf_allocVector(STRSXP, 0));
  Rf_unprotect(1);
  return f;
}

// Whether a line is a record-marker line of that format: blanks, then
// "\ref" and a blank or the end.
bool record_line(const char *s) {
  while (*s == ' ') s++;
  return s[0] == '\\' && std::strncmp(s + 1, "ref", 3) == 0 && (s[4] == ' ' || s[4] == 0);
}

// A line's bytes read as Latin-1, in UTF-8.
SEXP latin1_reading(SEXP line) {
  return fuzz::latin1_reading(reinterpret_cast<const unsigned char *>(CHAR(line)), LENGTH(line));
}

// `buf`, _read_lines_buffer's result on the bytes `out` came from.
void check_buffer(SEXP out, SEXP buf) {
  if (TYPEOF(buf) != VECSXP || XLENGTH(buf) != 13) abort();
  SEXP names = Rf_getAttrib(buf, R_NamesSymbol), out_names = Rf_getAttrib(out, R_NamesSymbol);
  for (int k = 0; k < 11; k++)
    if (std::strcmp(CHAR(STRING_ELT(names, k)), CHAR(STRING_ELT(out_names, k))) != 0) abort();
  if (std::strcmp(CHAR(STRING_ELT(names, 11)), "buffer") != 0 || std::strcmp(CHAR(STRING_ELT(names, 12)), "starts") != 0)
    abort();
  if (VECTOR_ELT(buf, 0) != R_NilValue) abort();
  for (int k = 1; k < 11; k++)
    if (!R_compute_identical(VECTOR_ELT(out, k), VECTOR_ELT(buf, k), 0)) abort();
  SEXP chunks = VECTOR_ELT(buf, 11), starts = VECTOR_ELT(buf, 12);
  if (VECTOR_ELT(out, 7) != R_NilValue) {
    if (chunks != R_NilValue || starts != R_NilValue) abort();
    return;
  }
  // chunks of whole lines, none empty; every line its bytes and one NUL,
  // one after the other from 0, and nothing after the last
  R_xlen_t n = XLENGTH(VECTOR_ELT(out, 1));
  if (TYPEOF(chunks) != VECSXP || TYPEOF(starts) != INTSXP || XLENGTH(starts) != n + 1) abort();
  const int *sv = INTEGER(starts);
  if (sv[0] != 0) abort();
  SEXP lines = VECTOR_ELT(out, 0);
  R_xlen_t i = 0;
  for (R_xlen_t k = 0; k < XLENGTH(chunks); k++) {
    SEXP c = VECTOR_ELT(chunks, k);
    if (TYPEOF(c) != RAWSXP || XLENGTH(c) == 0 || i >= n) abort();
    const unsigned char *b = RAW(c);
    int from = sv[i];
    for (; i < n && sv[i + 1] - from <= XLENGTH(c); i++) {
      SEXP s = STRING_ELT(lines, i);
      const unsigned char *at = b + (sv[i] - from);
      if (sv[i + 1] - sv[i] != LENGTH(s) + 1 || at[LENGTH(s)] != 0 ||
          std::memcmp(at, CHAR(s), static_cast<size_t>(LENGTH(s))) != 0)
        abort();
    }
    if (sv[i] - from != XLENGTH(c)) abort();  // the chunk ends with a line
  }
  if (i != n) abort();
}

// The source of `chunks` (the reader's) with `per` lines a chunk (0: the
// reader's chunks) and the lines `at` replaced by `text`.
SEXP buffer_source(SEXP chunks, SEXP starts, int per, SEXP at, SEXP text) {
  SEXP source = Rf_protect(Rf_allocVector(VECSXP, 4));
  SET_VECTOR_ELT(source, 1, starts);
  SET_VECTOR_ELT(source, 2, at);
  SET_VECTOR_ELT(source, 3, text);
  R_xlen_t n = XLENGTH(starts) - 1;
  if (per == 0 || XLENGTH(chunks) != 1) {
    // the reader's list itself, copied: an import may let go of its chunks
    SET_VECTOR_ELT(source, 0, Rf_shallow_duplicate(chunks));
  } else {
    const unsigned char *b = RAW(VECTOR_ELT(chunks, 0));
    const int *sv = INTEGER(starts);
    R_xlen_t m = (n + per - 1) / per;
    SEXP list = Rf_allocVector(VECSXP, m);
    SET_VECTOR_ELT(source, 0, list);
    for (R_xlen_t k = 0; k < m; k++) {
      R_xlen_t first = k * per, last = first + per < n ? first + per : n;
      SEXP c = Rf_allocVector(RAWSXP, sv[last] - sv[first]);
      SET_VECTOR_ELT(list, k, c);
      std::memcpy(RAW(c), b + sv[first], static_cast<size_t>(sv[last] - sv[first]));
    }
  }
  Rf_unprotect(1);
  return source;
}

// _buffer_lines of every line, and the imports of the buffer and of the
// lines (with the invalid lines replaced when asked), also one that lets go
// of the chunks.
void check_import(Args *a, SEXP out, SEXP buf) {
  SEXP lines = VECTOR_ELT(out, 0), invalid = VECTOR_ELT(out, 2);
  R_xlen_t n = XLENGTH(lines);
  SEXP at = a->replace ? invalid : Rf_allocVector(INTSXP, 0);
  Rf_protect(at);
  SEXP text = Rf_protect(Rf_allocVector(STRSXP, XLENGTH(at)));
  SEXP given = Rf_protect(Rf_duplicate(lines));
  for (R_xlen_t k = 0; k < XLENGTH(at); k++) {
    SEXP u = latin1_reading(STRING_ELT(lines, INTEGER(at)[k] - 1));
    SET_STRING_ELT(text, k, u);
    SET_STRING_ELT(given, INTEGER(at)[k] - 1, u);
  }
  SEXP chunks = VECTOR_ELT(buf, 11), starts = VECTOR_ELT(buf, 12);
  SEXP source = Rf_protect(buffer_source(chunks, starts, a->per, at, text));
  SEXP which = Rf_protect(Rf_allocVector(INTSXP, n));
  for (R_xlen_t i = 0; i < n; i++) INTEGER(which)[i] = static_cast<int>(i + 1);
  SEXP back = Rf_protect(_buffer_lines(source, which));
  if (!R_compute_identical(back, given, 0)) abort();

  SEXP format = Rf_protect(import_format());
  SEXP strict = Rf_protect(Rf_ScalarLogical(a->strict));
  SEXP last = Rf_protect(Rf_ScalarLogical(0));
  SEXP spans = Rf_protect(Rf_ScalarLogical(a->spans));
  SEXP keep = Rf_protect(Rf_ScalarLogical(0));
  outcome_call from_lines = {a->spans ? _read_toolbox_spans : read_toolbox, nullptr,
                             {given, format, R_NilValue, strict, last, R_NilValue}, false};
  outcome_call from_buffer = {nullptr, _read_toolbox_buffer, {source, format, strict, last, spans, keep}, false};
  SEXP want = Rf_protect(outcome(&from_lines));
  SEXP got = Rf_protect(outcome(&from_buffer));
  int held_protected = 0;
  if (!from_lines.failed && !from_buffer.failed) {
    // the lines' result, its table cut into columns and, per record that
    // did not settle ok, the record's lines as the buffer holds them
    if (TYPEOF(got) != VECSXP || XLENGTH(got) != 5) abort();
    SEXP expect = Rf_protect(Rf_allocVector(VECSXP, 5));
    for (int k = 0; k < 4; k++) SET_VECTOR_ELT(expect, k, VECTOR_ELT(want, k));
    SEXP L = Rf_protect(Rf_ScalarInteger(3));
    SET_VECTOR_ELT(expect, 1, _table_columns(VECTOR_ELT(want, 1), L));
    SEXP log = VECTOR_ELT(want, 2);
    SEXP held = Rf_allocVector(VECSXP, XLENGTH(log));
    SET_VECTOR_ELT(expect, 4, held);
    R_xlen_t r = 0, first = -1;
    for (R_xlen_t i = 0; i <= n; i++) {
      if (i < n && !record_line(CHAR(STRING_ELT(given, i)))) continue;
      if (first >= 0) {
        if (r >= XLENGTH(log)) abort();
        if (std::strncmp(CHAR(STRING_ELT(log, r)), "ok(", 3) != 0) {
          SEXP v = Rf_allocVector(STRSXP, i - first);
          SET_VECTOR_ELT(held, r, v);
          for (R_xlen_t j = first; j < i; j++) SET_STRING_ELT(v, j - first, STRING_ELT(lines, j));
        }
        r++;
      }
      first = i;
    }
    if (r != XLENGTH(log)) abort();
    want = expect;
    held_protected = 2;
  }
  same_outcome(&from_lines, want, &from_buffer, got);
  if (a->release) {
    // the same import letting go of the chunks it has passed; every chunk
    // is then its size, unless there was no record to pass or the span
    // fallback keeps them
    SEXP again_source = Rf_protect(buffer_source(chunks, starts, a->per, at, text));
    SEXP mine = VECTOR_ELT(again_source, 0);
    SEXP sizes = Rf_protect(Rf_allocVector(INTSXP, XLENGTH(mine)));
    for (R_xlen_t k = 0; k < XLENGTH(mine); k++) INTEGER(sizes)[k] = static_cast<int>(XLENGTH(VECTOR_ELT(mine, k)));
    SEXP let_go = Rf_protect(Rf_ScalarLogical(1));
    outcome_call releasing = {nullptr, _read_toolbox_buffer, {again_source, format, strict, last, spans, let_go}, false};
    SEXP again = Rf_protect(outcome(&releasing));
    same_outcome(&from_buffer, got, &releasing, again);
    bool passed = !releasing.failed && !a->spans && XLENGTH(VECTOR_ELT(again, 2)) > 0;
    for (R_xlen_t k = 0; k < XLENGTH(mine); k++) {
      SEXP c = VECTOR_ELT(mine, k);
      if (passed ? TYPEOF(c) != INTSXP || XLENGTH(c) != 1 || INTEGER(c)[0] != INTEGER(sizes)[k]
                 : !releasing.failed && TYPEOF(c) != RAWSXP)
        abort();
    }
    Rf_unprotect(4);
  }
  Rf_unprotect(13 + held_protected);
}

struct buffer_checks {
  Args *a;
  SEXP input, markers, out;
};

// _read_lines_external on the same bytes: what the raw chunks give, its
// chunks outside R's heap; its lines, and its import letting go of them
// (freed at once) against the raw chunks' import.
void check_external(buffer_checks *c, SEXP buf) {
  SEXP ext = Rf_protect(_read_lines_external(c->input, c->markers, R_NilValue));
  if (XLENGTH(ext) != XLENGTH(buf)) abort();
  for (R_xlen_t k = 0; k < XLENGTH(buf); k++)
    if (k != 11 && !R_compute_identical(VECTOR_ELT(ext, k), VECTOR_ELT(buf, k), 0)) abort();
  if (VECTOR_ELT(buf, 7) != R_NilValue) {
    if (VECTOR_ELT(ext, 11) != R_NilValue) abort();
    Rf_unprotect(1);
    return;
  }
  if (TYPEOF(VECTOR_ELT(ext, 11)) != EXTPTRSXP) abort();
  SEXP none_at = Rf_protect(Rf_allocVector(INTSXP, 0));
  SEXP none_text = Rf_protect(Rf_allocVector(STRSXP, 0));
  SEXP se = Rf_protect(Rf_allocVector(VECSXP, 4));
  SEXP sb = Rf_protect(Rf_allocVector(VECSXP, 4));
  SEXP parts[4] = {VECTOR_ELT(ext, 11), VECTOR_ELT(ext, 12), none_at, none_text};
  for (int k = 0; k < 4; k++) {
    SET_VECTOR_ELT(se, k, parts[k]);
    SET_VECTOR_ELT(sb, k, k == 0 ? VECTOR_ELT(buf, 11) : parts[k]);
  }
  R_xlen_t n = XLENGTH(VECTOR_ELT(buf, 12)) - 1;
  SEXP which = Rf_protect(Rf_allocVector(INTSXP, n));
  for (R_xlen_t i = 0; i < n; i++) INTEGER(which)[i] = static_cast<int>(i + 1);
  SEXP le = Rf_protect(_buffer_lines(se, which));
  SEXP lb = Rf_protect(_buffer_lines(sb, which));
  if (!R_compute_identical(le, lb, 0)) abort();
  SEXP format = Rf_protect(import_format());
  SEXP no = Rf_protect(Rf_ScalarLogical(0));
  SEXP yes = Rf_protect(Rf_ScalarLogical(1));
  outcome_call from_raw = {nullptr, _read_toolbox_buffer, {sb, format, no, no, no, no}, false};
  outcome_call freeing = {nullptr, _read_toolbox_buffer, {se, format, no, no, no, yes}, false};
  SEXP want = Rf_protect(outcome(&from_raw));
  SEXP got = Rf_protect(outcome(&freeing));
  same_outcome(&from_raw, want, &freeing, got);
  Rf_unprotect(14);
}

SEXP buffer_body(void *data) {
  buffer_checks *c = static_cast<buffer_checks *>(data);
  SEXP buf = Rf_protect(_read_lines_buffer(c->input, c->markers, R_NilValue));
  check_buffer(c->out, buf);
  if (c->a->chunk > 0) {
    // the file written by body(), read in small chunks
    SEXP path = Rf_protect(Rf_mkString(c->a->path.c_str()));
    SEXP size = Rf_protect(Rf_allocVector(REALSXP, 2));
    REAL(size)[0] = static_cast<double>(c->a->bytes.size());
    REAL(size)[1] = c->a->chunk;
    SEXP again = Rf_protect(_read_lines_buffer(path, c->markers, size));
    if (!R_compute_identical(buf, again, 0)) abort();
    Rf_unprotect(3);
  }
  if (VECTOR_ELT(c->out, 7) == R_NilValue) check_import(c->a, c->out, buf);
  check_external(c, buf);
  Rf_unprotect(1);
  return R_NilValue;
}

SEXP body(void *data) {
  Args *a = static_cast<Args *>(data);
  SEXP markers = Rf_protect(fuzz::strings_value(a->markers.data(), a->markers.size(), 1));
  SEXP input;
  R_xlen_t given = -1;
  if (a->mode == 0) {
    input = Rf_protect(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(a->bytes.size())));
    if (!a->bytes.empty()) std::memcpy(RAW(input), a->bytes.data(), a->bytes.size());
  } else {
    input = Rf_protect(fuzz::strings_value(a->lines.data(), a->lines.size(), a->mode));
    given = static_cast<R_xlen_t>(a->lines.size());
  }
  SEXP out = Rf_protect(_read_lines(input, markers, R_NilValue));
  check(out, given);
  if (a->mode == 0 && a->chunk > 0) {
    // the same bytes from a file, read in small chunks, give the same
    FILE *f = std::fopen(a->path.c_str(), "wb");
    if (f == nullptr) abort();
    if (!a->bytes.empty() && std::fwrite(a->bytes.data(), 1, a->bytes.size(), f) != a->bytes.size()) abort();
    std::fclose(f);
    SEXP path = Rf_protect(Rf_mkString(a->path.c_str()));
    SEXP size = Rf_protect(Rf_allocVector(REALSXP, 2));
    REAL(size)[0] = static_cast<double>(a->bytes.size());
    REAL(size)[1] = a->chunk;
    SEXP again = Rf_protect(_read_lines(path, markers, size));
    if (!R_compute_identical(out, again, 0)) abort();
    Rf_unprotect(3);
  }
  if (a->mode == 0) {
    buffer_checks c = {a, input, markers, out};
    R_tryCatchError(buffer_body, &c, abort_on_error, const_cast<char *>("_read_lines_buffer"));
  }
  Rf_unprotect(3);
  return out;
}
// The input decoded into the arguments.
void decode(fuzz::Reader &in, Args &a) {
  uint8_t head = in.byte();
  a.mode = (head & 0x80) ? 1 + ((head >> 5) & 1) : 0;  // raw bytes, or lines (UTF-8 or bytes marks)
  size_t nm = head & 7;
  for (size_t i = 0; i < nm; i++) a.markers.push_back(marker_pool[(head + 3 * i) % 8]);
  a.chunk = 0;
  a.replace = a.spans = a.strict = a.release = false;
  a.per = 0;
  if (a.mode == 0) {
    uint8_t c = in.byte();
    a.replace = c & 0x40;
    a.spans = c & 0x20;
    a.strict = c & 0x10;
    a.per = c & 7;
    a.release = c & 8;
    if (c & 0x80) {
      a.chunk = 1 + (c & 15);
      const char *tmp = getenv("TMPDIR");
      a.path = std::string(tmp ? tmp : "/tmp") + "/fuzz_read_lines_" + std::to_string(getpid());
    }
    a.bytes = in.rest();
  } else {
    while (!in.done()) a.lines.push_back(fuzz::no_nul(in.until('\n')));
  }
}

}  // namespace

FUZZ_HARNESS("_read_lines", Args, decode, body)
