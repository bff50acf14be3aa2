// The CSV reader and the list splitter under read_cldf().
//
// _read_csv(source, wanted): a CSV file (RFC 4180: fields separated by commas,
// quoted with '"' where they hold commas, quotes or line breaks, '""' a
// quote inside quotes; LF or CRLF line ends; a UTF-8 byte-order mark
// dropped) read into a list of character columns named by the header row.
// `source` is a raw vector of the file's bytes (a header of at most 10000
// columns); `wanted`, NULL or the names
// of the columns to keep (the others are skipped, not made into strings:
// their bytes are not checked either).  A row with fewer fields
// than the header gets "" for the rest; a row with more, a quote left open
// or bytes that are not UTF-8 are an error "line %d, column %d: ...".
//
// _split_at(x, sep, mode): every string of `x` cut into parts, returned
// flat as list(parts, counts) (counts[i]: the parts of x[i]; NA and ""
// give none):
//   mode 0  at each occurrence of the literal separator `sep` (an empty
//           part kept: "a\t\tb" gives "a", "", "b")
//   mode 1  before every '-' or '=' that follows a character other than
//           '-' and '=' (the joiner stays with the part it precedes:
//           "kelo-mi" gives "kelo", "-mi")
//   mode 2  at runs of blanks, blanks at either end dropped
// Strings are read as bytes; parts keep the encoding mark of their string.
// Scratch memory from R_alloc; no destructor in any frame.
// Covered by tests/testthat/test-cldf.R and fuzz/fuzz_read_csv.cpp.
#include <climits>
#include <cstring>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Utils.h>

#include <corvane.h>
#include "foundation/arena.h"
#include "foundation/utf8.h"

namespace {

// Each column being built holds a protect entry: a header of more columns
// is refused (no CLDF table comes near it).
constexpr int kMaxColumns = 10000;

using corvane::dyn_clip;
using corvane::dyn_ensure;
using corvane::dyn_init;

struct field_buffer {
  char *data;
  size_t size, capacity;
};

void field_add(field_buffer *b, char c) {
  if (b->size + 1 >= b->capacity) {
    size_t cap = b->capacity * 2;
    if (cap > static_cast<size_t>(INT_MAX)) Rf_error("_read_csv(): a field is longer than 2 GB");
    char *fresh = R_alloc(cap, 1);
    memcpy(fresh, b->data, b->size);
    b->data = fresh;
    b->capacity = cap;
  }
  b->data[b->size++] = c;
}

}  // namespace

extern "C" SEXP _read_csv(SEXP source, SEXP wanted) {
  if (TYPEOF(source) != RAWSXP) Rf_error("_read_csv(): 'source' must be a raw vector");
  if (wanted != R_NilValue && TYPEOF(wanted) != STRSXP) Rf_error("_read_csv(): 'wanted' must be NULL or column names");
  const char *p = reinterpret_cast<const char *>(RAW(source));
  R_xlen_t n = XLENGTH(source);
  R_xlen_t i = 0;
  if (n >= 3 && static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
      static_cast<unsigned char>(p[2]) == 0xBF)
    i = 3;
  field_buffer f = {R_alloc(256, 1), 0, 256};
  // columns grow as rows come; the header row fixes their number
  int ncol = 0;
  dyn_vector header;
  dyn_init(&header, STRSXP);
  dyn_vector *cols = nullptr;
  bool *keep = nullptr;
  int line = 1, row = 0, col = 0;
  R_xlen_t line_start = i;
  long stop = 0;
  bool any = false;  // the current row has a field (or a character)
  while (i <= n) {
    if (++stop >= (1 << 20)) {
      stop = 0;
      R_CheckUserInterrupt();
    }
    f.size = 0;
    int field_line = line;
    R_xlen_t field_col = i - line_start + 1;
    bool quoted = false;
    if (i < n && p[i] == '"') {
      quoted = true;
      ++i;
      for (;;) {
        if (i >= n) {
          Rf_error("_read_csv(): line %d, column %d: a quoted field is not closed before the end of the file", field_line,
                   static_cast<int>(field_col > INT_MAX ? INT_MAX : field_col));
        }
        char c = p[i++];
        if (c == '"') {
          if (i < n && p[i] == '"') {
            field_add(&f, '"');
            ++i;
            continue;
          }
          break;
        }
        if (c == '\n') {
          ++line;
          line_start = i;
        }
        field_add(&f, c);
      }
    }
    // an unquoted field is read where it lies
    const char *text = f.data;
    size_t size = f.size;
    if (!quoted) {
      R_xlen_t from = i;
      while (i < n && p[i] != ',' && p[i] != '\n' && p[i] != '\r' && p[i] != '"') ++i;
      text = p + from;
      size = static_cast<size_t>(i - from);
      if (size > static_cast<size_t>(INT_MAX)) Rf_error("_read_csv(): a field is longer than 2 GB");
    }
    if (i < n && p[i] != ',' && p[i] != '\n' && p[i] != '\r') {
      Rf_error("_read_csv(): line %d, column %d: a quote inside a field that is not quoted as a whole", line,
               static_cast<int>(i - line_start + 1 > INT_MAX ? INT_MAX : i - line_start + 1));
    }
    any = any || quoted || size > 0 || (i < n && p[i] == ',');
    bool skipped = row > 0 && col < ncol && !keep[col];
    if (!skipped && !corvane::valid_utf8(text, size)) {
      Rf_error("_read_csv(): line %d, column %d: the field is not valid UTF-8", field_line,
               static_cast<int>(field_col > INT_MAX ? INT_MAX : field_col));
    }
    bool end_of_row = i >= n || p[i] != ',';
    if (skipped) {
      ++col;
    } else if (any || !end_of_row) {
      SEXP s = Rf_mkCharLenCE(text, static_cast<int>(size), CE_UTF8);
      if (row == 0) {
        if (header.count >= kMaxColumns) Rf_error("_read_csv(): line 1: the header has more than %d columns", kMaxColumns);
        dyn_ensure(&header, 1);
        SET_STRING_ELT(header.vector, header.count++, s);
      } else {
        if (col >= ncol) Rf_error("_read_csv(): line %d: the row has more fields than the header's %d", field_line, ncol);
        dyn_ensure(&cols[col], 1);
        // rows before were filled to the full width
        SET_STRING_ELT(cols[col].vector, cols[col].count++, s);
      }
      ++col;
    }
    if (end_of_row) {
      if (row == 0 && any) {
        ncol = header.count;
        cols = reinterpret_cast<dyn_vector *>(R_alloc(ncol > 0 ? ncol : 1, sizeof(dyn_vector)));
        keep = reinterpret_cast<bool *>(R_alloc(ncol > 0 ? ncol : 1, sizeof(bool)));
        for (int c = 0; c < ncol; ++c) {
          keep[c] = wanted == R_NilValue;
          for (R_xlen_t w = 0; !keep[c] && w < XLENGTH(wanted); ++w)
            keep[c] = STRING_ELT(wanted, w) != NA_STRING && strcmp(CHAR(STRING_ELT(wanted, w)), CHAR(STRING_ELT(header.vector, c))) == 0;
          dyn_init(&cols[c], STRSXP);
        }
        ++row;
      } else if (row > 0 && any) {
        // a short row: "" for the rest
        for (; col < ncol; ++col) {
          if (!keep[col]) continue;
          dyn_ensure(&cols[col], 1);
          SET_STRING_ELT(cols[col].vector, cols[col].count++, R_BlankString);
        }
        ++row;
      }
      col = 0;
      any = false;
      if (i < n && p[i] == '\r') ++i;
      if (i < n && p[i] == '\n') ++i;
      ++line;
      line_start = i;
      if (i >= n) break;
    } else {
      ++i;  // the comma
    }
  }
  int nkeep = 0;
  for (int c = 0; c < ncol; ++c) nkeep += keep[c];
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, nkeep));
  SEXP names = Rf_protect(Rf_allocVector(STRSXP, nkeep));
  for (int c = 0, k = 0; c < ncol; ++c) {
    if (!keep[c]) continue;
    SET_VECTOR_ELT(out, k, dyn_clip(&cols[c]));
    SET_STRING_ELT(names, k++, STRING_ELT(header.vector, c));
  }
  Rf_setAttrib(out, R_NamesSymbol, names);
  // the header's entry, the columns', out's and names'
  Rf_unprotect(ncol + 3);
  return out;
}

extern "C" SEXP _split_at(SEXP x, SEXP sep, SEXP mode) {
  if (TYPEOF(x) != STRSXP) Rf_error("_split_at(): 'x' must be a character vector");
  if (TYPEOF(mode) != INTSXP || XLENGTH(mode) != 1 || INTEGER(mode)[0] < 0 || INTEGER(mode)[0] > 2) {
    Rf_error("_split_at(): 'mode' must be 0, 1 or 2");
  }
  int m = INTEGER(mode)[0];
  if (m == 0 && (TYPEOF(sep) != STRSXP || XLENGTH(sep) != 1 || STRING_ELT(sep, 0) == NA_STRING || LENGTH(STRING_ELT(sep, 0)) == 0)) {
    Rf_error("_split_at(): 'sep' must be one non-empty string");
  }
  const char *sp = m == 0 ? CHAR(STRING_ELT(sep, 0)) : "";
  size_t sl = strlen(sp);
  R_xlen_t n = XLENGTH(x);
  SEXP counts = Rf_protect(Rf_allocVector(INTSXP, n));
  int *cnt = INTEGER(counts);
  dyn_vector parts;
  dyn_init(&parts, STRSXP);
  for (R_xlen_t k = 0; k < n; ++k) {
    SEXP s = STRING_ELT(x, k);
    cnt[k] = 0;
    if (s == NA_STRING || LENGTH(s) == 0) continue;
    const char *b = CHAR(s);
    size_t len = static_cast<size_t>(LENGTH(s));
    cetype_t enc = Rf_getCharCE(s);
    size_t from = 0, at = 0;
    auto emit = [&](size_t a, size_t e) {
      dyn_ensure(&parts, 1);
      // a part that is the whole string is that string
      SET_STRING_ELT(parts.vector, parts.count++, a == 0 && e == len ? s : Rf_mkCharLenCE(b + a, static_cast<int>(e - a), enc));
      if (cnt[k] == INT_MAX) Rf_error("_split_at(): too many parts");
      ++cnt[k];
    };
    if (m == 0) {
      while (at + sl <= len) {
        if (memcmp(b + at, sp, sl) == 0) {
          emit(from, at);
          at += sl;
          from = at;
        } else {
          ++at;
        }
      }
      emit(from, len);
    } else if (m == 1) {
      for (at = 1; at < len; ++at) {
        char c = b[at], prev = b[at - 1];
        if ((c == '-' || c == '=') && prev != '-' && prev != '=') {
          emit(from, at);
          from = at;
        }
      }
      emit(from, len);
    } else {
      at = 0;
      while (at < len) {
        while (at < len && b[at] == ' ') ++at;
        if (at >= len) break;
        from = at;
        while (at < len && b[at] != ' ') ++at;
        emit(from, at);
      }
    }
    if ((k & 0xFFFF) == 0) R_CheckUserInterrupt();
  }
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, dyn_clip(&parts));
  SET_VECTOR_ELT(out, 1, counts);
  SEXP nm = Rf_protect(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(nm, 0, Rf_mkChar("parts"));
  SET_STRING_ELT(nm, 1, Rf_mkChar("counts"));
  Rf_setAttrib(out, R_NamesSymbol, nm);
  Rf_unprotect(4);
  return out;
}
