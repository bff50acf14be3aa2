// The CSV reader and the list splitter under read_cldf().
//
// _read_csv(source, wanted, options): a CSV file (RFC 4180 as CSVW reads it:
// fields separated by the delimiter, quoted with the quote character where
// they hold the delimiter, quotes or line breaks, two quote characters a
// quote inside quotes; LF, CRLF or CR line ends; a UTF-8 byte-order mark
// dropped; blank lines skipped) read into a list of character columns named
// by the header row.  `source` is a raw vector of the file's bytes (a header
// of at most 10000 columns); `wanted`, NULL or the names of the columns to
// keep (the others are skipped, not made into strings: their bytes are not
// checked either); `options`, NULL (a comma, '"', a header row) or a list:
//   delimiter  one byte (not a quote, CR or LF)
//   quote      "" (no quoting) or one byte
//   header     TRUE: the first row names the columns; FALSE: `names` do
//   names      the names of the columns when there is no header row
//   allow      NULL, or an integer vector named by columns: bit 1 lets the
//              column's fields hold tabs, bit 2 line breaks (inside quotes)
// A field holding a C0 control character (a tab or a line break where its
// column does not allow them), a row with fewer or more fields than the
// header, a quote left open or bytes that are not UTF-8 are an error
// "line L, column C (field F, 'name'): ...", L and C 1-based, C counted in
// bytes from the start of the line.
//
// _write_csv(columns, names, allow): the CSV file of a table, as a raw
// vector: the header of `names`, then a row per element of the columns (a
// list of character vectors of one length); commas between fields, LF at
// the end of every line, a field quoted with '"' (and '"' doubled in it)
// where it holds a comma, a quote, CR or LF, or begins or ends with a
// blank, or is the one empty field of its line (which would be a blank
// line); NA written as an empty field; the texts as UTF-8.  `allow`, an
// integer per column as _read_csv takes it (bit 1 tabs, bit 2 line breaks):
// a field holding another C0 control character is an error "row R, column
// C: the field holds ..." (R, C 1-based), and a table over 2^52 bytes.
//
// _glue_parts(parts, counts, seps, kind, how, between): the parts of words
// (`counts[w]` parts of word w, one after the other; NA: no value) written
// as one CLDF list item per word, so that _split_at reads them back (mode 1,
// or 3 in the "between" convention).  `kind` 0: morphemes (NA is ""), 1:
// glosses, 2: values of a further tier of the morphemes (NA is the ellipsis
// U+2026, and a word none of whose parts has a value is one ellipsis).
// `between` NA: the convention that needs the fewer marks, else the one
// given: "following" (FALSE), the part after a boundary begins with the
// joiners the Leipzig reading gives it and they are written once, nothing
// between the parts; "between" (TRUE), neither part has a joiner at the
// boundary and `seps[b]` (the joiner of inner boundary b, "-" where it is
// another or `seps` is NULL) is written between them.  A word is marked,
// the mark U+2027 at every boundary and at its end where it has one part
// or its last part is empty: `how` 0, where a boundary is not plain in the
// convention, a part would be cut by the reader (mode 1 gives it more than
// one part), or a gloss alone in its word is empty (a value alone in its
// word is read whole, and never marked); 1, where a boundary is not plain;
// 2, every word.  Result list(items, between, suspect): `suspect` (how 0)
// the words (1-based) with a part that holds the mark or is an ellipsis as
// it stands, which the caller checks by reading them back.
//
// _split_at(x, sep, mode): every string of `x` cut into parts, returned
// flat as list(parts, counts) (counts[i]: the parts of x[i]; NA and ""
// give none):
//   mode 0  at each occurrence of the literal separator `sep` (an empty
//           part kept: "a\t\tb" gives "a", "", "b")
//   mode 1  the morphemes of a word as CLDF writes them: in a string that
//           holds the boundary mark U+2027, at every mark and nowhere else
//           (the marks dropped: "ma-\u2027tolo" gives "ma-", "tolo"; a mark
//           at the end only ends the string: "x-ray\u2027" gives "x-ray"); in
//           any other, before every '-' or '=' that follows a character
//           other than '-' and '=' and is followed (after its run of
//           joiners) by another character, the joiner staying with the part
//           it precedes, as the Leipzig rules write them ("kelo-mi" gives
//           "kelo", "-mi"; "ma-" stays whole)
//   mode 2  at runs of blanks, blanks at either end dropped
//   mode 3  as mode 1, but in a string without the mark the joiner at each
//           boundary is dropped ("see-PST" gives "see", "PST"; "a--b"
//           gives "a", "-b")
// Strings are read as bytes; parts keep the encoding mark of their string.
// Scratch memory from R_alloc; no destructor in any frame.
// Covered by tests/testthat/test-cldf.R and fuzz/fuzz_read_csv.cpp.
#include <climits>
#include <cstdio>
#include <cstring>


#include <R.h>
#include <Rinternals.h>
#include <R_ext/Utils.h>

#include <corvane.h>
#include "foundation/arena.h"
#include "foundation/text.h"
#include "foundation/utf8.h"

namespace {

// Each column being built holds a protect entry: a header of more columns
// is refused (no CLDF table comes near it).
constexpr int kMaxColumns = 10000;

// The boundary mark CLDF lists of morphemes carry where a boundary has no
// joiner: U+2027 HYPHENATION POINT.
const char kMark[] = "\xE2\x80\xA7";
constexpr size_t kMarkLen = 3;

constexpr int kAllowTab = 1;
constexpr int kAllowBreak = 2;

using corvane::dyn_clip;
using corvane::dyn_ensure;
using corvane::dyn_init;

struct field_buffer {
  char *data;
  size_t size, capacity;
  const char *fn;  // the entry point, for the message
};

void field_add(field_buffer *b, char c) {
  if (b->size + 1 >= b->capacity) {
    size_t cap = b->capacity * 2;
    if (cap > static_cast<size_t>(INT_MAX)) Rf_error("%s(): a field is longer than 2 GB", b->fn);
    char *fresh = R_alloc(cap, 1);
    memcpy(fresh, b->data, b->size);
    b->data = fresh;
    b->capacity = cap;
  }
  b->data[b->size++] = c;
}

int clip_int(R_xlen_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

struct csv_state {
  const char *p;
  R_xlen_t n;
  char delim;
  int quote;  // -1: none
  int ncol;   // known once the header is read (or the names given)
  SEXP header;
  const int *allow;  // per column, or nullptr
};

// The name of column c for messages ("" when not known yet).
const char *column_name(csv_state *s, int c) {
  if (c < 0 || s->header == R_NilValue || c >= XLENGTH(s->header)) return "";
  return CHAR(STRING_ELT(s->header, c));
}

// Raises "line L, column C (field F, 'name'): what".  The message is put
// together in R_alloc memory first.
[[noreturn]] void csv_fail(csv_state *s, int line, R_xlen_t column, int field, const char *what) {
  const char *name = column_name(s, field);
  size_t cap = strlen(what) + strlen(name) + 120;
  char *msg = R_alloc(cap, 1);
  if (field >= 0 && *name) {
    snprintf(msg, cap, "line %d, column %d (field %d, '%s'): %s", line, clip_int(column), field + 1, name, what);
  } else if (field >= 0) {
    snprintf(msg, cap, "line %d, column %d (field %d): %s", line, clip_int(column), field + 1, what);
  } else {
    snprintf(msg, cap, "line %d, column %d: %s", line, clip_int(column), what);
  }
  Rf_error("_read_csv(): %s", msg);
}

// The words for a control byte in messages.
const char *control_words(unsigned char c, char *buf, size_t cap) {
  if (c == '\t') return "a tab";
  if (c == '\n' || c == '\r') return "a line break";
  snprintf(buf, cap, "the control character U+%04X", static_cast<unsigned>(c));
  return buf;
}

[[noreturn]] void control_fail(csv_state *s, int line, R_xlen_t column, int field, unsigned char c) {
  char buf[48], what[200];
  const char *w = control_words(c, buf, sizeof buf);
  if (c == '\t' || c == '\n' || c == '\r') {
    snprintf(what, sizeof what, "the field holds %s, which no value of a corpus may hold (the column is no list separated by it)", w);
  } else {
    snprintf(what, sizeof what, "the field holds %s, which no value of a corpus may hold", w);
  }
  csv_fail(s, line, column, field, what);
}

bool allowed(csv_state *s, int field, int what) {
  return s->allow && field >= 0 && field < s->ncol && (s->allow[field] & what);
}

}  // namespace

extern "C" SEXP _read_csv(SEXP source, SEXP wanted, SEXP options) {
  if (TYPEOF(source) != RAWSXP) Rf_error("_read_csv(): 'source' must be a raw vector");
  if (wanted != R_NilValue && TYPEOF(wanted) != STRSXP) Rf_error("_read_csv(): 'wanted' must be NULL or column names");
  if (options != R_NilValue && TYPEOF(options) != VECSXP) Rf_error("_read_csv(): 'options' must be NULL or a list");
  csv_state s;
  s.delim = ',';
  s.quote = '"';
  s.ncol = 0;
  s.header = R_NilValue;
  s.allow = nullptr;
  bool has_header = true;
  SEXP names = R_NilValue, allow = R_NilValue;
  if (options != R_NilValue) {
    SEXP on = Rf_getAttrib(options, R_NamesSymbol);
    if (XLENGTH(options) && TYPEOF(on) != STRSXP) Rf_error("_read_csv(): 'options' must be a named list");
    for (R_xlen_t k = 0; k < XLENGTH(options); ++k) {
      const char *key = CHAR(STRING_ELT(on, k));
      SEXP v = VECTOR_ELT(options, k);
      bool one_string = TYPEOF(v) == STRSXP && XLENGTH(v) == 1 && STRING_ELT(v, 0) != NA_STRING;
      if (strcmp(key, "delimiter") == 0) {
        if (!one_string || LENGTH(STRING_ELT(v, 0)) != 1) Rf_error("_read_csv(): 'delimiter' must be one byte");
        s.delim = CHAR(STRING_ELT(v, 0))[0];
      } else if (strcmp(key, "quote") == 0) {
        if (!one_string || LENGTH(STRING_ELT(v, 0)) > 1) Rf_error("_read_csv(): 'quote' must be \"\" or one byte");
        s.quote = LENGTH(STRING_ELT(v, 0)) ? static_cast<unsigned char>(CHAR(STRING_ELT(v, 0))[0]) : -1;
      } else if (strcmp(key, "header") == 0) {
        if (TYPEOF(v) != LGLSXP || XLENGTH(v) != 1 || LOGICAL(v)[0] == NA_LOGICAL) Rf_error("_read_csv(): 'header' must be TRUE or FALSE");
        has_header = LOGICAL(v)[0];
      } else if (strcmp(key, "names") == 0) {
        if (v != R_NilValue && TYPEOF(v) != STRSXP) Rf_error("_read_csv(): 'names' must be NULL or column names");
        names = v;
      } else if (strcmp(key, "allow") == 0) {
        if (v != R_NilValue && (TYPEOF(v) != INTSXP || (XLENGTH(v) && TYPEOF(Rf_getAttrib(v, R_NamesSymbol)) != STRSXP))) {
          Rf_error("_read_csv(): 'allow' must be NULL or an integer vector named by columns");
        }
        allow = v;
      } else {
        Rf_error("_read_csv(): unknown option '%s'", key);
      }
    }
  }
  if (s.delim == '\n' || s.delim == '\r' || static_cast<int>(static_cast<unsigned char>(s.delim)) == s.quote) {
    Rf_error("_read_csv(): the delimiter must not be a line break or the quote character");
  }
  if (s.quote == '\n' || s.quote == '\r') Rf_error("_read_csv(): the quote character must not be a line break");
  if (!has_header) {
    if (names == R_NilValue) Rf_error("_read_csv(): without a header row, 'names' must name the columns");
    if (XLENGTH(names) > kMaxColumns) Rf_error("_read_csv(): more than %d columns", kMaxColumns);
    for (R_xlen_t k = 0; k < XLENGTH(names); ++k) {
      if (STRING_ELT(names, k) == NA_STRING) Rf_error("_read_csv(): 'names' must not hold NA");
    }
  }
  s.p = reinterpret_cast<const char *>(RAW(source));
  s.n = XLENGTH(source);
  const char *p = s.p;
  R_xlen_t n = s.n;
  R_xlen_t i = 0;
  if (n >= 3 && static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
      static_cast<unsigned char>(p[2]) == 0xBF)
    i = 3;
  field_buffer f = {R_alloc(256, 1), 0, 256, "_read_csv"};
  dyn_vector header;
  dyn_init(&header, STRSXP);
  s.header = header.vector;
  // the line each row begins on
  dyn_vector row_lines;
  dyn_init(&row_lines, INTSXP);
  dyn_vector *cols = nullptr;
  bool *keep = nullptr;
  int *allow_at = nullptr;
  // the columns: from the names given, or once the header row is read
  auto set_columns = [&](int count) {
    s.ncol = count;
    cols = reinterpret_cast<dyn_vector *>(R_alloc(count > 0 ? count : 1, sizeof(dyn_vector)));
    keep = reinterpret_cast<bool *>(R_alloc(count > 0 ? count : 1, sizeof(bool)));
    allow_at = reinterpret_cast<int *>(R_alloc(count > 0 ? count : 1, sizeof(int)));
    SEXP an = allow == R_NilValue ? R_NilValue : Rf_getAttrib(allow, R_NamesSymbol);
    for (int c = 0; c < count; ++c) {
      const char *cname = CHAR(STRING_ELT(header.vector, c));
      keep[c] = wanted == R_NilValue;
      for (R_xlen_t w = 0; !keep[c] && w < XLENGTH(wanted); ++w)
        keep[c] = STRING_ELT(wanted, w) != NA_STRING && strcmp(CHAR(STRING_ELT(wanted, w)), cname) == 0;
      allow_at[c] = 0;
      for (R_xlen_t w = 0; an != R_NilValue && w < XLENGTH(allow); ++w) {
        if (STRING_ELT(an, w) != NA_STRING && strcmp(CHAR(STRING_ELT(an, w)), cname) == 0 && INTEGER(allow)[w] != NA_INTEGER) {
          allow_at[c] |= INTEGER(allow)[w];
        }
      }
      dyn_init(&cols[c], STRSXP);
    }
    s.allow = allow_at;
  };
  if (!has_header) {
    for (R_xlen_t k = 0; k < XLENGTH(names); ++k) {
      dyn_ensure(&header, 1);
      SET_STRING_ELT(header.vector, header.count++, STRING_ELT(names, k));
    }
    s.header = header.vector;
    set_columns(header.count);
  }
  int line = 1, row = has_header ? 0 : 1, col = 0;
  R_xlen_t line_start = i;
  long stop = 0;
  bool any = false;  // the current row has a field (or a character)
  int row_line = line;
  while (i <= n) {
    if (++stop >= (1 << 20)) {
      stop = 0;
      R_CheckUserInterrupt();
    }
    if (col == 0) row_line = line;
    f.size = 0;
    int field_line = line;
    R_xlen_t field_col = i - line_start + 1;
    bool quoted = false;
    int fld = row > 0 ? col : -1;  // the field's column, for messages and rules
    bool checked = row == 0 || col >= s.ncol || keep[col];
    if (s.quote >= 0 && i < n && static_cast<unsigned char>(p[i]) == s.quote) {
      quoted = true;
      ++i;
      for (;;) {
        if (i >= n) {
          csv_fail(&s, field_line, field_col, fld, "a quoted field is not closed before the end of the file");
        }
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == s.quote) {
          if (i + 1 < n && static_cast<unsigned char>(p[i + 1]) == s.quote) {
            field_add(&f, static_cast<char>(c));
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        if (c < 0x20 && checked) {
          bool ok = (c == '\t' && allowed(&s, fld, kAllowTab)) || ((c == '\n' || c == '\r') && allowed(&s, fld, kAllowBreak));
          if (!ok) {
            // a quote that is never closed takes the rest of the file in:
            // that is the fault to name, not the line break it meets
            bool closed = false;
            for (R_xlen_t k = i + 1; !closed && k < n; ++k) closed = static_cast<unsigned char>(p[k]) == s.quote;
            if (!closed && (c == '\n' || c == '\r')) {
              csv_fail(&s, field_line, field_col, fld, "a quoted field is not closed before the end of the file");
            }
            control_fail(&s, line, i - line_start + 1, fld, c);
          }
        }
        ++i;
        if (c == '\n' || (c == '\r' && !(i < n && p[i] == '\n'))) {
          ++line;
          line_start = i;
        }
        field_add(&f, static_cast<char>(c));
      }
    }
    // an unquoted field is read where it lies
    const char *text = f.data;
    size_t size = f.size;
    if (!quoted) {
      R_xlen_t from = i;
      while (i < n) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == static_cast<unsigned char>(s.delim) || c == '\n' || c == '\r') break;
        if (static_cast<int>(c) == s.quote) {
          csv_fail(&s, line, i - line_start + 1, fld, "a quote inside a field that is not quoted as a whole");
        }
        if (c < 0x20 && checked && !(c == '\t' && allowed(&s, fld, kAllowTab))) control_fail(&s, line, i - line_start + 1, fld, c);
        ++i;
      }
      text = p + from;
      size = static_cast<size_t>(i - from);
      if (size > static_cast<size_t>(INT_MAX)) Rf_error("_read_csv(): a field is longer than 2 GB");
    }
    if (i < n && p[i] != s.delim && p[i] != '\n' && p[i] != '\r') {
      csv_fail(&s, line, i - line_start + 1, fld, "a quote inside a field that is not quoted as a whole");
    }
    any = any || quoted || size > 0 || (i < n && p[i] == s.delim);
    bool end_of_row = i >= n || p[i] != s.delim;
    bool skipped = row > 0 && col < s.ncol && !keep[col];
    if (!skipped && (any || !end_of_row) && !corvane::valid_utf8(text, size)) {
      csv_fail(&s, field_line, field_col, fld, "the field is not valid UTF-8");
    }
    if (skipped) {
      ++col;
    } else if (any || !end_of_row) {
      SEXP str = Rf_mkCharLenCE(text, static_cast<int>(size), CE_UTF8);
      if (row == 0) {
        if (header.count >= kMaxColumns) Rf_error("_read_csv(): line 1: the header has more than %d columns", kMaxColumns);
        dyn_ensure(&header, 1);
        SET_STRING_ELT(header.vector, header.count++, str);
        s.header = header.vector;
      } else {
        if (col >= s.ncol) {
          char what[96];
          snprintf(what, sizeof what, "the row has more fields than the header's %d", s.ncol);
          csv_fail(&s, field_line, field_col, -1, what);
        }
        dyn_ensure(&cols[col], 1);
        SET_STRING_ELT(cols[col].vector, cols[col].count++, str);
      }
      ++col;
    }
    if (end_of_row) {
      if (row == 0 && any) {
        set_columns(header.count);
        ++row;
      } else if (row > 0 && any) {
        if (col < s.ncol) {
          char what[200];
          snprintf(what, sizeof what, "the row has %d field%s, the header %d: field %d is missing (a row cut short?)", col,
                   col == 1 ? "" : "s", s.ncol, col + 1);
          csv_fail(&s, line, i - line_start + 1, -1, what);
        }
        dyn_ensure(&row_lines, 1);
        INTEGER(row_lines.vector)[row_lines.count++] = row_line;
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
      ++i;  // the delimiter
    }
  }
  int ncol = s.ncol;
  int nkeep = 0;
  for (int c = 0; c < ncol; ++c) nkeep += keep[c];
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, nkeep));
  SEXP nm = Rf_protect(Rf_allocVector(STRSXP, nkeep));
  for (int c = 0, k = 0; c < ncol; ++c) {
    if (!keep[c]) continue;
    SET_VECTOR_ELT(out, k, dyn_clip(&cols[c]));
    SET_STRING_ELT(nm, k++, STRING_ELT(header.vector, c));
  }
  Rf_setAttrib(out, R_NamesSymbol, nm);
  SEXP lines_sym = Rf_install("lines");
  Rf_setAttrib(out, lines_sym, dyn_clip(&row_lines));
  // the header's entry, the row lines', the columns', out's and names'
  Rf_unprotect(ncol + 4);
  return out;
}

namespace {

// Whether a field must be quoted.
bool needs_quotes(const char *t, size_t n) {
  if (n && (t[0] == ' ' || t[n - 1] == ' ')) return true;
  for (size_t k = 0; k < n; ++k) {
    char c = t[k];
    if (c == ',' || c == '"' || c == '\n' || c == '\r') return true;
  }
  return false;
}

}  // namespace

extern "C" SEXP _write_csv(SEXP columns, SEXP names, SEXP allow) {
  if (TYPEOF(columns) != VECSXP) Rf_error("_write_csv(): 'columns' must be a list of character vectors");
  R_xlen_t nc = XLENGTH(columns);
  if (nc > kMaxColumns) Rf_error("_write_csv(): more than %d columns", kMaxColumns);
  if (TYPEOF(names) != STRSXP || XLENGTH(names) != nc) Rf_error("_write_csv(): 'names' must name every column");
  if (TYPEOF(allow) != INTSXP || XLENGTH(allow) != nc) Rf_error("_write_csv(): 'allow' must be an integer per column");
  R_xlen_t nr = -1;
  for (R_xlen_t c = 0; c < nc; ++c) {
    SEXP col = VECTOR_ELT(columns, c);
    if (TYPEOF(col) != STRSXP) Rf_error("_write_csv(): column %d is not a character vector", static_cast<int>(c + 1));
    if (nr < 0) nr = XLENGTH(col);
    if (XLENGTH(col) != nr) Rf_error("_write_csv(): column %d is not as long as the first", static_cast<int>(c + 1));
    if (STRING_ELT(names, c) == NA_STRING) Rf_error("_write_csv(): 'names' must not hold NA");
  }
  if (nr < 0) nr = 0;
  bool native_utf8 = corvane::native_is_utf8();
  // the size first, every field checked; then the bytes
  double total = 0;
  long stop = 0;
  for (int pass = 0; pass < 2; ++pass) {
    SEXP out = R_NilValue;
    unsigned char *w = nullptr;
    if (pass == 1) {
      out = Rf_protect(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(total)));
      w = RAW(out);
    }
    for (R_xlen_t r = -1; r < nr; ++r) {
      for (R_xlen_t c = 0; c < nc; ++c) {
        if (++stop >= (1 << 20)) {
          stop = 0;
          R_CheckUserInterrupt();
        }
        SEXP s = r < 0 ? STRING_ELT(names, c) : STRING_ELT(VECTOR_ELT(columns, c), r);
        const char *t = s == NA_STRING ? "" : corvane::utf8_chars(s, native_utf8);
        size_t n = std::strlen(t);
        if (pass == 0) {
          int may = r < 0 ? 0 : INTEGER(allow)[c];
          for (size_t k = 0; k < n; ++k) {
            unsigned char ch = static_cast<unsigned char>(t[k]);
            if (ch >= 0x20) continue;
            if (ch == '\t' && may != NA_INTEGER && (may & kAllowTab)) continue;
            if ((ch == '\n' || ch == '\r') && may != NA_INTEGER && (may & kAllowBreak)) continue;
            char buf[48];
            const char *what = control_words(ch, buf, sizeof buf);
            if (r < 0) Rf_error("_write_csv(): the name of column %d holds %s", static_cast<int>(c + 1), what);
            Rf_error("_write_csv(): row %.0f, column %d: the field holds %s", static_cast<double>(r + 1), static_cast<int>(c + 1), what);
          }
          double extra = 0;
          // a lone empty field would be a blank line, which is skipped
          if (nc == 1 && n == 0) extra = 2;
          if (needs_quotes(t, n)) {
            extra = 2;
            for (size_t k = 0; k < n; ++k) extra += t[k] == '"';
          }
          total += static_cast<double>(n) + extra + 1;
          if (total > 4503599627370496.0) Rf_error("_write_csv(): the table is too large");
        } else {
          if (needs_quotes(t, n) || (nc == 1 && n == 0)) {
            *w++ = '"';
            for (size_t k = 0; k < n; ++k) {
              if (t[k] == '"') *w++ = '"';
              *w++ = static_cast<unsigned char>(t[k]);
            }
            *w++ = '"';
          } else {
            memcpy(w, t, n);
            w += n;
          }
          *w++ = c + 1 < nc ? ',' : '\n';
        }
      }
      if (nc == 0 && pass == 0) total += 1;
      if (nc == 0 && pass == 1) *w++ = '\n';
    }
    if (pass == 1) {
      Rf_unprotect(1);
      return out;
    }
  }
  return R_NilValue;
}

namespace {

bool is_joiner(char c) { return c == '-' || c == '='; }

// Whether the bytes at b[at] begin the boundary mark.
bool mark_at(const char *b, size_t len, size_t at) { return at + kMarkLen <= len && memcmp(b + at, kMark, kMarkLen) == 0; }

}  // namespace

namespace {

const char kEllipsis[] = "\xE2\x80\xA6";

bool has_after_joiners(const char *t, size_t n) {
  size_t j = 0;
  while (j < n && is_joiner(t[j])) ++j;
  return j < n;
}

bool plain_following(const char *c, size_t cn, const char *x, size_t xn) {
  return cn > 0 && !is_joiner(c[cn - 1]) && xn > 0 && is_joiner(x[0]) && has_after_joiners(x, xn);
}

bool plain_between(const char *c, size_t cn, const char *x, size_t xn) {
  return cn > 0 && xn > 0 && !is_joiner(c[cn - 1]) && !is_joiner(x[0]);
}

// Whether the reader (mode 1) gives the text more than one part.
bool cut_by_reader(const char *t, size_t n) {
  int marks = 0;
  bool mark_last = false;
  for (size_t at = 0; at + kMarkLen <= n; ++at) {
    if (mark_at(t, n, at)) {
      ++marks;
      mark_last = at + kMarkLen == n;
      at += kMarkLen - 1;
    }
  }
  if (marks) return marks > 1 || !mark_last;
  for (size_t at = 1; at < n; ++at) {
    if (!is_joiner(t[at]) || is_joiner(t[at - 1])) continue;
    size_t run = at;
    while (run < n && is_joiner(t[run])) ++run;
    if (run < n) return true;
    break;
  }
  return false;
}

bool holds_mark(const char *t, size_t n) {
  for (size_t at = 0; at + kMarkLen <= n; ++at) {
    if (mark_at(t, n, at)) return true;
  }
  return false;
}

bool is_ellipsis(const char *t, size_t n) {
  size_t off = n == 4 && is_joiner(t[0]) ? 1 : 0;
  return n - off == 3 && memcmp(t + off, kEllipsis, 3) == 0;
}

}  // namespace

extern "C" SEXP _glue_parts(SEXP parts, SEXP counts, SEXP seps, SEXP kind, SEXP how, SEXP between) {
  if (TYPEOF(parts) != STRSXP) Rf_error("_glue_parts(): 'parts' must be a character vector");
  if (TYPEOF(counts) != INTSXP) Rf_error("_glue_parts(): 'counts' must be an integer vector");
  if (TYPEOF(kind) != INTSXP || XLENGTH(kind) != 1 || INTEGER(kind)[0] < 0 || INTEGER(kind)[0] > 2) {
    Rf_error("_glue_parts(): 'kind' must be 0, 1 or 2");
  }
  if (TYPEOF(how) != INTSXP || XLENGTH(how) != 1 || INTEGER(how)[0] < 0 || INTEGER(how)[0] > 2) {
    Rf_error("_glue_parts(): 'how' must be 0, 1 or 2");
  }
  if (TYPEOF(between) != LGLSXP || XLENGTH(between) != 1) Rf_error("_glue_parts(): 'between' must be TRUE, FALSE or NA");
  R_xlen_t nw = XLENGTH(counts), N = XLENGTH(parts);
  const int *k = INTEGER(counts);
  double total = 0, inner = 0;
  for (R_xlen_t w = 0; w < nw; ++w) {
    if (k[w] == NA_INTEGER || k[w] < 0) Rf_error("_glue_parts(): 'counts' must hold counts of parts, 0 or more");
    total += k[w];
    if (k[w] > 1) inner += k[w] - 1;
  }
  if (total != static_cast<double>(N)) Rf_error("_glue_parts(): 'counts' must add up to the number of parts");
  if (seps != R_NilValue && (TYPEOF(seps) != STRSXP || static_cast<double>(XLENGTH(seps)) != inner)) {
    Rf_error("_glue_parts(): 'seps' must be NULL or a joiner per inner boundary");
  }
  int kd = INTEGER(kind)[0], hw = INTEGER(how)[0];
  bool native_utf8 = corvane::native_is_utf8();
  // every part's text (NA as "" or the ellipsis)
  const char **txt = reinterpret_cast<const char **>(R_alloc(N > 0 ? N : 1, sizeof(char *)));
  size_t *len = reinterpret_cast<size_t *>(R_alloc(N > 0 ? N : 1, sizeof(size_t)));
  bool *na = reinterpret_cast<bool *>(R_alloc(N > 0 ? N : 1, sizeof(bool)));
  for (R_xlen_t i = 0; i < N; ++i) {
    SEXP s = STRING_ELT(parts, i);
    na[i] = s == NA_STRING;
    txt[i] = na[i] ? (kd == 0 ? "" : kEllipsis) : corvane::utf8_chars(s, native_utf8);
    len[i] = strlen(txt[i]);
    if ((i & 0xFFFF) == 0) R_CheckUserInterrupt();
  }
  // the convention
  bool btw;
  if (LOGICAL(between)[0] == NA_LOGICAL) {
    double nf = 0, nb = 0;
    for (R_xlen_t w = 0, at = 0; w < nw; at += k[w], ++w) {
      for (int j = 1; j < k[w]; ++j) {
        R_xlen_t a = at + j - 1, b = at + j;
        nf += !plain_following(txt[a], len[a], txt[b], len[b]);
        nb += !plain_between(txt[a], len[a], txt[b], len[b]);
      }
    }
    btw = nb < nf;
  } else {
    btw = LOGICAL(between)[0];
  }
  SEXP items = Rf_protect(Rf_allocVector(STRSXP, nw));
  dyn_vector suspect;
  dyn_init(&suspect, INTSXP);
  field_buffer f = {R_alloc(256, 1), 0, 256, "_glue_parts"};
  R_xlen_t b = 0;  // inner boundaries before the word
  for (R_xlen_t w = 0, at = 0; w < nw; at += k[w], ++w) {
    if ((w & 0xFFFF) == 0) R_CheckUserInterrupt();
    int kw = k[w];
    bool marked = hw == 2, none = kd != 0 && kw > 0, odd = false;
    for (int j = 0; j < kw; ++j) {
      R_xlen_t i = at + j;
      if (!na[i]) none = false;
      if (holds_mark(txt[i], len[i]) || (kd != 0 && !na[i] && is_ellipsis(txt[i], len[i]))) odd = true;
      if (hw == 0 && cut_by_reader(txt[i], len[i])) marked = true;
      if (j > 0 && !marked) {
        R_xlen_t a = i - 1;
        bool plain = btw ? plain_between(txt[a], len[a], txt[i], len[i]) : plain_following(txt[a], len[a], txt[i], len[i]);
        if (!plain) marked = true;
      }
    }
    if (hw == 0 && kd == 1 && kw == 1 && len[at] == 0) marked = true;
    if (hw != 2 && kd == 2 && kw == 1) marked = false;
    if (hw == 0 && odd) {
      dyn_ensure(&suspect, 1);
      INTEGER(suspect.vector)[suspect.count++] = static_cast<int>(w + 1);
    }
    f.size = 0;
    if (none) {
      for (int c = 0; c < 3; ++c) field_add(&f, kEllipsis[c]);
    } else {
      for (int j = 0; j < kw; ++j) {
        R_xlen_t i = at + j;
        if (j > 0) {
          if (marked) {
            for (size_t c = 0; c < kMarkLen; ++c) field_add(&f, kMark[c]);
          } else if (btw) {
            const char *sj = "-";
            if (seps != R_NilValue) {
              SEXP e = STRING_ELT(seps, b + j - 1);
              if (e != NA_STRING && (strcmp(CHAR(e), "-") == 0 || strcmp(CHAR(e), "=") == 0)) sj = CHAR(e);
            }
            field_add(&f, sj[0]);
          }
        }
        for (size_t c = 0; c < len[i]; ++c) field_add(&f, txt[i][c]);
      }
      if (marked && kw > 0 && (kw == 1 || len[at + kw - 1] == 0)) {
        for (size_t c = 0; c < kMarkLen; ++c) field_add(&f, kMark[c]);
      }
    }
    if (f.size > static_cast<size_t>(INT_MAX)) Rf_error("_glue_parts(): an item would be longer than 2 GB");
    SET_STRING_ELT(items, w, Rf_mkCharLenCE(f.data, static_cast<int>(f.size), CE_UTF8));
    if (kw > 1) b += kw - 1;
  }
  const char *names[] = {"items", "between", "suspect", ""};
  SEXP out = Rf_protect(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, items);
  SET_VECTOR_ELT(out, 1, Rf_ScalarLogical(btw));
  SET_VECTOR_ELT(out, 2, dyn_clip(&suspect));
  // items', the suspects' and out's
  Rf_unprotect(3);
  return out;
}

extern "C" SEXP _split_at(SEXP x, SEXP sep, SEXP mode) {
  if (TYPEOF(x) != STRSXP) Rf_error("_split_at(): 'x' must be a character vector");
  if (TYPEOF(mode) != INTSXP || XLENGTH(mode) != 1 || INTEGER(mode)[0] < 0 || INTEGER(mode)[0] > 3) {
    Rf_error("_split_at(): 'mode' must be 0, 1, 2 or 3");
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
    } else if (m == 1 || m == 3) {
      bool marked = false;
      for (at = 0; !marked && at + kMarkLen <= len; ++at) marked = mark_at(b, len, at);
      if (marked) {
        // the marks alone are boundaries
        from = 0;
        for (at = 0; at < len;) {
          if (mark_at(b, len, at)) {
            emit(from, at);
            at += kMarkLen;
            from = at;
          } else {
            ++at;
          }
        }
        // a mark at the end ends the last part
        if (from < len || !mark_at(b, len, len - kMarkLen)) emit(from, len);
      } else {
        // boundaries before inner joiners
        from = 0;
        for (at = 1; at < len; ++at) {
          if (!is_joiner(b[at]) || is_joiner(b[at - 1])) continue;
          size_t run = at;
          while (run < len && is_joiner(b[run])) ++run;
          if (run >= len) break;  // joiners that end the word stay with it
          emit(from, at);
          from = m == 3 ? at + 1 : at;
          at = run - 1;
        }
        emit(from, len);
      }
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
