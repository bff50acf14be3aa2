// _read_mdf(source, label): the fields of a Toolbox dictionary in the
// Multi-Dictionary Formatter convention, from the lines the file reader
// (_read_lines_external / _read_lines_buffer) keeps as bytes: `source` is
// list(buffer, starts, at, text) as the importer's buffer entry takes it
// (lines `at` replaced by `text`: lines read as Latin-1).
//
// Every line is checked first (valid UTF-8, no control character but the
// tab), then read once: the lines before the first \lx line are the header;
// from it on every marked line is a field, whose value is the line's text
// after the marker without the blanks around it, and the unmarked lines
// after it (continuation lines) are joined to it with one blank.  \lx
// opens an entry and \se a subentry (a unit each); a unit's senses open at
// \sn, at a \ge in a sense that has one already, at a \ps in a sense that
// has a \ge (a \sn right after such a \ps joins its sense), and at the
// unit's first \ge when no \sn came before.  A field before the unit's
// first sense is the unit's own; after it, a field belongs to the sense it
// follows; \dt belongs to the entry (the record), wherever it stands.  The
// part of speech of a sense is its own first \ps, else the last \ps of its
// unit before it.
//
// Then the fields are laid out as the lexicon's table: one row per sense
// (each unit's senses in order; a unit without senses has one row), one
// column per marker other than \lx and \se; a sense's field is a value of
// its row, a unit's own field of each row of its unit, a \dt of each row of
// its entry (the entry's and its subentries' units); the values of one
// cell are joined with a line break in file order.
//
// Result, a list:
//   marker       the distinct markers: lx se sn ge ps dt first, then the
//                others in order of appearance
//   count, first the fields of each marker, and the line of its first
//   columns      per marker its column (NULL for \lx, \se and markers
//                without fields), one value per row
//   row_unit, row_sense
//                per row: its unit (from 1) and sense (from 1; NA for the
//                row of a unit without senses)
//   unit_line, unit_main
//                per unit: its line and the unit of its entry (itself for
//                an entry, the entry for a subentry)
//   form, pos    per row: its unit's \lx or \se value, and its part of
//                speech (its sense's own first \ps, else the last \ps of
//                its unit before the sense; a unit without senses, its \ps
//                lines joined)
//   entry_id, sense_id, main_entry
//                per row: its unit's id (`label`, a colon and the unit's
//                line), its sense's (the unit's id, a dot and the sense's
//                number in its unit; NA for none) and the id of its
//                entry for a subentry's row (NA for an entry's)
//   header       the lines before the first \lx
// The columns, forms, parts of speech and ids are made when they are asked
// for: they are vectors of ALTREP classes of strings that hold where each
// value lies (in the source's bytes, which they keep, or in strings of
// their own for values joined from several lines or fields) and make a
// string when it is read (all of them when R asks for the vector's data),
// so that reading a dictionary makes hardly a string, and a table of a
// million senses does not make millions of strings no one reads.
// A table of more than 2^26 cells (rows times columns) is refused.
// Scratch from R_alloc; no destructor lives in any frame, so an R error or
// an interrupt may unwind at any point.
// Covered by tests/testthat/test-mdf.R and fuzz/fuzz_read_mdf.cpp.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Altrep.h>
#include <R_ext/Rdynload.h>

#include "formats/mdf.h"
#include "foundation/loops.h"
#include "foundation/text.h"
#include "foundation/utf8.h"
#include "import/import.h"

namespace {

constexpr const char *kFn = "_read_mdf";

// The markers with a role, by code (from 0 here, from 1 in the result).
enum role { kLx = 0, kSe, kSn, kGe, kPs, kDt, kRoles };
const char *const kRoleNames[kRoles] = {"lx", "se", "sn", "ge", "ps", "dt"};

// More distinct markers than this is not a dictionary (each becomes a
// column of the lexicon).
constexpr int kMaxMarkers = 1000;

struct marker_entry {
  const char *bytes;
  int len;
};

// The distinct markers, found by an open-addressing hash on their bytes;
// the roles take codes 0 .. kRoles - 1.
struct marker_set {
  marker_entry *items;
  int count;
  int *slots;  // index into items, or -1
  int nslots;  // a power of two, more than twice kMaxMarkers
};

uint32_t hash_bytes(const char *s, int n) {
  uint32_t h = 2166136261u;
  for (int i = 0; i < n; i++) h = (h ^ static_cast<unsigned char>(s[i])) * 16777619u;
  return h;
}

int marker_code(marker_set *t, const char *s, int n, int line) {
  uint32_t mask = static_cast<uint32_t>(t->nslots - 1);
  uint32_t h = hash_bytes(s, n) & mask;
  while (t->slots[h] >= 0) {
    const marker_entry *e = &t->items[t->slots[h]];
    if (e->len == n && (n == 0 || std::memcmp(e->bytes, s, static_cast<size_t>(n)) == 0)) return t->slots[h];
    h = (h + 1) & mask;
  }
  if (t->count == kMaxMarkers)
    Rf_error("%s(): line %d: more than %d distinct markers; a dictionary has far fewer", kFn, line, kMaxMarkers);
  char *copy = R_alloc(static_cast<size_t>(n) + 1, 1);
  if (n > 0) std::memcpy(copy, s, static_cast<size_t>(n));
  copy[n] = 0;
  t->items[t->count] = {copy, n};
  t->slots[h] = t->count;
  return t->count++;
}

void markers_init(marker_set *t) {
  t->items = reinterpret_cast<marker_entry *>(R_alloc(kMaxMarkers, sizeof(marker_entry)));
  t->count = 0;
  t->nslots = 4096;
  t->slots = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(t->nslots), sizeof(int)));
  for (int i = 0; i < t->nslots; i++) t->slots[i] = -1;
  for (int r = 0; r < kRoles; r++) marker_code(t, kRoleNames[r], static_cast<int>(std::strlen(kRoleNames[r])), 0);
}

// Lines in order: bytes and length of line i (the chunks', or its
// replacement's), walking the replacements and the chunks as i grows.
struct line_walk {
  const corvane::line_source *src;
  int next;   // the next replaced line to meet
  int chunk;
  bool native_utf8;
  bool replaced;  // the line walked last: a replacement,
  int off;        // or at this offset of chunk `chunk`
};

const char *walk_line(line_walk *w, int i, int *len) {
  const corvane::line_source *src = w->src;
  if (w->next < src->nat && src->at[w->next] == i) {
    // a replaced line as UTF-8: a Latin-1 one (or a native one outside a
    // UTF-8 session) translated, any other taken as its bytes
    SEXP s = STRING_ELT(src->text, w->next++);
    w->replaced = true;
    cetype_t enc = Rf_getCharCE(s);
    if (enc == CE_LATIN1 || (enc == CE_NATIVE && !w->native_utf8)) {
      const char *t = Rf_translateCharUTF8(s);
      *len = static_cast<int>(std::strlen(t));
      return t;
    }
    *len = LENGTH(s);
    return CHAR(s);
  }
  int off = src->starts[i];
  while (off >= src->chunk_off[w->chunk + 1]) w->chunk++;
  *len = src->starts[i + 1] - off - 1;  // the line's NUL ends it
  w->replaced = false;
  w->off = off - src->chunk_off[w->chunk];
  return src->chunk_bytes[w->chunk] + w->off;
}

// The column (in characters, from 1) of byte k of s.
int column_of(const char *s, int k) {
  int col = 1;
  for (int j = 0; j < k; j++)
    if ((static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) col++;
  return col;
}

// Refuses a line that is not valid UTF-8 or holds a control character
// (any byte below 0x20 but the tab, and DEL), naming line and column.
void check_text(const char *s, int n, int line) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  const unsigned char *end = p + n;
  while (p < end) {
    unsigned char b = *p;
    if (b < 0x80) {
      if ((b < 0x20 && b != '\t') || b == 0x7F)
        Rf_error("%s(): line %d, column %d: the control character 0x%02X; a dictionary is plain text", kFn, line,
                 column_of(s, static_cast<int>(p - reinterpret_cast<const unsigned char *>(s))), b);
      p++;
      continue;
    }
    int k = corvane::utf8_sequence(p, end);
    if (k == 0)
      Rf_error("%s(): line %d, column %d: the byte 0x%02X is not valid UTF-8", kFn, line,
               column_of(s, static_cast<int>(p - reinterpret_cast<const unsigned char *>(s))), b);
    p += k;
  }
}

// A line taken apart: a marker (mlen >= 0; its bytes at m) and the value
// after it, or no marker (mlen < 0) and the line's text; blanks (spaces and
// tabs) around the value or text left out.  Only spaces come before a
// marker's backslash, and the marker runs to the first space.
struct line_parts {
  const char *m;
  int mlen;
  const char *v;
  int vlen;
};

inline bool blank(char c) { return c == ' ' || c == '\t'; }

void split_line(const char *s, int n, line_parts *out) {
  const char *p = s, *end = s + n;
  while (p < end && *p == ' ') p++;
  out->mlen = -1;
  if (p < end && *p == '\\') {
    out->m = ++p;
    while (p < end && *p != ' ') p++;
    out->mlen = static_cast<int>(p - out->m);
  }
  while (p < end && blank(*p)) p++;
  while (end > p && blank(end[-1])) end--;
  out->v = p;
  out->vlen = static_cast<int>(end - p);
}

bool is_role(const line_parts *lp, role r) {
  size_t n = std::strlen(kRoleNames[r]);
  return lp->mlen == static_cast<int>(n) && std::memcmp(lp->m, kRoleNames[r], n) == 0;
}

const char *const kNames[] = {"marker", "count",    "columns",  "row_unit", "row_sense",  "unit_line", "unit_main",
                              "form",   "pos",      "entry_id", "sense_id", "main_entry", "header",    "first",
                              "morph_type"};
constexpr int kOut = 15;

// The morph type that a form's joiners show, as LIFT names them: "-" at
// its start a suffix, at its end a prefix, at both an infix; "=" at its
// start an enclitic, at its end a proclitic; NULL for none.
const char *morph_type(const char *s, int n) {
  if (n == 0) return nullptr;
  char a = s[0], z = s[n - 1];
  const char *type = nullptr;
  if (a == '-' && z != '-') type = "suffix";
  if (z == '-' && a != '-') type = "prefix";
  if (a == '-' && z == '-' && n > 1) type = "infix";
  if (a == '=' && z != '=') type = "enclitic";
  if (z == '=' && a != '=') type = "proclitic";
  return type;
}

// The most cells (rows times columns) the table may have.
constexpr double kMaxCells = 67108864.0;

// A value that meets another in its cell: column, row, field.
struct meeting {
  int col;
  int row;
  int field;
};

// Growable list of meetings in R_alloc memory.
struct meetings {
  meeting *v;
  int n;
  int cap;
};

void meet(meetings *m, int col, int row, int field) {
  if (m->n == m->cap) {
    if (m->cap > INT_MAX / 2) Rf_error("%s(): too many fields meet in one cell", kFn);
    int cap = m->cap ? 2 * m->cap : 256;
    meeting *v = reinterpret_cast<meeting *>(R_alloc(static_cast<size_t>(cap), sizeof(meeting)));
    if (m->n) std::memcpy(v, m->v, static_cast<size_t>(m->n) * sizeof(meeting));
    m->v = v;
    m->cap = cap;
  }
  m->v[m->n++] = {col, row, field};
}

// ---- values made on demand ----------------------------------------------------

// The fields' values, kept where the lines are: a field of a line of the
// source as its chunk, offset and length in the source's bytes; a field
// joined from continuation lines, or of a replaced line, as a string of its
// own.  A column of the table holds, per row, a field (from 0), -1 for NA or
// -(2 + j) for the j-th string of the column's joined values (a cell of
// several fields).  The columns are vectors of an ALTREP class of strings
// that make a value's string when it is read, and all of them when R asks
// for the vector's data; they keep the source's bytes alive.
//
// store: list(buffer, chunk, off, len, side, strings): `buffer` the source's
// (a raw vector, a list of raw chunks, or the external pointer of the file
// reader's chunks), per field its chunk, offset and length, or (side >= 0)
// its string strings[side].
enum store_part { kBuffer = 0, kChunk, kOff, kLen, kSide, kStrings, kStoreParts };

// ---- strings made on demand ----------------------------------------------------

// An ALTREP class of strings over data1, a list of three whose element
// `Counted` has one element per string: string i is Of(data1, i) when it is
// read, and all of them are made and kept (data2) when R asks for the
// vector's data or sets an element.
template <SEXP (*Of)(SEXP, R_xlen_t), int Counted>
struct lazy_strings {
  static inline R_altrep_class_t klass;
  static inline const char *what = "";

  static R_xlen_t length(SEXP x) { return XLENGTH(VECTOR_ELT(R_altrep_data1(x), Counted)); }

  static SEXP strings(SEXP x) {
    SEXP done = R_altrep_data2(x);
    if (done != R_NilValue) return done;
    SEXP d1 = R_altrep_data1(x);
    R_xlen_t n = XLENGTH(VECTOR_ELT(d1, Counted));
    SEXP out = Rf_protect(Rf_allocVector(STRSXP, n));
    corvane::interrupt_countdown stop;
    corvane::countdown_init(&stop);
    for (R_xlen_t i = 0; i < n; i++) {
      SET_STRING_ELT(out, i, Of(d1, i));
      corvane::countdown(&stop, 64);
    }
    R_set_altrep_data2(x, out);
    Rf_unprotect(1);
    return out;
  }

  static SEXP elt(SEXP x, R_xlen_t i) {
    SEXP done = R_altrep_data2(x);
    return done != R_NilValue ? STRING_ELT(done, i) : Of(R_altrep_data1(x), i);
  }

  // (v kept while the strings are made: a caller may hold it unprotected)
  static void set_elt(SEXP x, R_xlen_t i, SEXP v) {
    Rf_protect(v);
    SET_STRING_ELT(strings(x), i, v);
    Rf_unprotect(1);
  }

  static void *dataptr(SEXP x, Rboolean) { return DATAPTR(strings(x)); }

  static const void *dataptr_or_null(SEXP x) {
    SEXP done = R_altrep_data2(x);
    return done == R_NilValue ? nullptr : DATAPTR_RO(done);
  }

  static Rboolean inspect(SEXP x, int, int, int, void (*)(SEXP, int, int, int)) {
    Rprintf(" corvane %s (%s)\n", what, R_altrep_data2(x) == R_NilValue ? "made on demand" : "made");
    return TRUE;
  }

  static SEXP make(SEXP a, SEXP b, SEXP c) {
    SEXP d1 = Rf_protect(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(d1, 0, a);
    SET_VECTOR_ELT(d1, 1, b);
    SET_VECTOR_ELT(d1, 2, c);
    SEXP out = R_new_altrep(klass, d1, R_NilValue);
    Rf_unprotect(1);
    return out;
  }

  static void define(const char *name, const char *shown, DllInfo *dll) {
    what = shown;
    klass = R_make_altstring_class(name, "corvane", dll);
    R_set_altrep_Length_method(klass, length);
    R_set_altrep_Inspect_method(klass, inspect);
    R_set_altvec_Dataptr_method(klass, dataptr);
    R_set_altvec_Dataptr_or_null_method(klass, dataptr_or_null);
    R_set_altstring_Elt_method(klass, elt);
    R_set_altstring_Set_elt_method(klass, set_elt);
  }
};

// ---- dictionary values made on demand ----------------------------------------

const char *chunk_bytes(SEXP buffer, int chunk) {
  if (TYPEOF(buffer) == RAWSXP) return reinterpret_cast<const char *>(RAW(buffer));
  if (TYPEOF(buffer) == VECSXP) return reinterpret_cast<const char *>(RAW(VECTOR_ELT(buffer, chunk)));
  const corvane::line_chunks *c = corvane::external_chunks(buffer);
  if (c == nullptr || chunk >= c->n || c->bytes[chunk] == nullptr) Rf_error("%s(): the dictionary's lines are gone", kFn);
  return c->bytes[chunk];
}

SEXP field_string(SEXP store, int k) {
  int side = INTEGER(VECTOR_ELT(store, kSide))[k];
  if (side >= 0) return STRING_ELT(VECTOR_ELT(store, kStrings), side);
  const char *b = chunk_bytes(VECTOR_ELT(store, kBuffer), INTEGER(VECTOR_ELT(store, kChunk))[k]);
  return Rf_mkCharLenCE(b + INTEGER(VECTOR_ELT(store, kOff))[k], INTEGER(VECTOR_ELT(store, kLen))[k], CE_UTF8);
}

// data1 of a column: list(cells, store, joined); data2: its strings once
// they are all made.
SEXP cell_of(SEXP d1, R_xlen_t i) {
  int c = INTEGER(VECTOR_ELT(d1, 0))[i];
  if (c == -1) return NA_STRING;
  if (c < -1) return STRING_ELT(VECTOR_ELT(d1, 2), -c - 2);
  return field_string(VECTOR_ELT(d1, 1), c);
}

using dictionary_values = lazy_strings<cell_of, 0>;

SEXP new_cells(SEXP cells, SEXP store, SEXP joined) { return dictionary_values::make(cells, store, joined); }

// The bytes of field k (a string of the store's, or the source's bytes)
// and their number.
const char *field_bytes(SEXP store, int k, size_t *len) {
  int side = INTEGER(VECTOR_ELT(store, kSide))[k];
  if (side >= 0) {
    SEXP s = STRING_ELT(VECTOR_ELT(store, kStrings), side);
    int n = LENGTH(s);
    *len = n > 0 ? static_cast<size_t>(n) : 0;
    return CHAR(s);
  }
  int n = INTEGER(VECTOR_ELT(store, kLen))[k];
  *len = n > 0 ? static_cast<size_t>(n) : 0;
  return chunk_bytes(VECTOR_ELT(store, kBuffer), INTEGER(VECTOR_ELT(store, kChunk))[k]) + INTEGER(VECTOR_ELT(store, kOff))[k];
}

// ---- ids made on demand -------------------------------------------------------

// The longest label an id may have (bytes).
constexpr size_t kMaxLabel = 4096;

// "<label>:<line>", and with ".<k>" after it (k > 0), as a UTF-8 string.
SEXP make_id(const char *label, size_t label_len, int line, int k) {
  char buf[kMaxLabel + 32];
  std::memcpy(buf, label, label_len);
  char *p = buf + label_len;
  *p++ = ':';
  p += std::snprintf(p, 12, "%d", line);
  if (k > 0) {
    *p++ = '.';
    p += std::snprintf(p, 12, "%d", k);
  }
  return Rf_mkCharLenCE(buf, static_cast<int>(p - buf), CE_UTF8);
}

// data1 of an id vector: list(label, line, k) (k NULL for ids without a
// number); data2: its strings once they are all made.
SEXP id_of(SEXP d1, R_xlen_t i) {
  SEXP label = STRING_ELT(VECTOR_ELT(d1, 0), 0);
  int line = INTEGER(VECTOR_ELT(d1, 1))[i];
  SEXP ks = VECTOR_ELT(d1, 2);
  int k = ks == R_NilValue ? 0 : INTEGER(ks)[i];
  if (line == NA_INTEGER || k == NA_INTEGER) return NA_STRING;
  return make_id(CHAR(label), static_cast<size_t>(LENGTH(label)), line, k);
}

using id_strings = lazy_strings<id_of, 1>;

// An id vector over label and the rows' lines (and numbers, or NULL).
SEXP new_ids(SEXP label, SEXP line, SEXP k) { return id_strings::make(label, line, k); }

}  // namespace

extern "C" SEXP _read_mdf(SEXP source, SEXP label) {
  if (TYPEOF(label) != STRSXP || XLENGTH(label) != 1 || STRING_ELT(label, 0) == NA_STRING)
    Rf_error("%s(): 'label' must be one string", kFn);
  corvane::line_source src;
  corvane::check_line_source(source, kFn, &src, false, true);
  const char *label_text = Rf_translateCharUTF8(STRING_ELT(label, 0));
  const size_t label_len = std::strlen(label_text);
  if (label_len > kMaxLabel) Rf_error("%s(): 'label' is longer than %d bytes", kFn, static_cast<int>(kMaxLabel));
  for (size_t k = 0; k < label_len; k++)
    if ((static_cast<unsigned char>(label_text[k]) < 0x20 && label_text[k] != '\t') || label_text[k] == 0x7F)
      Rf_error("%s(): 'label' holds a control character", kFn);
  if (!corvane::valid_utf8(label_text, label_len)) Rf_error("%s(): 'label' is not valid UTF-8", kFn);
  // the label as the ids keep it: one UTF-8 string
  SEXP id_label = Rf_protect(Rf_ScalarString(Rf_mkCharLenCE(label_text, static_cast<int>(label_len), CE_UTF8)));
  const int nlines = src.nlines;
  corvane::interrupt_countdown stop;
  corvane::countdown_init(&stop);

  // First pass: every line checked; the header's end, the fields, the units
  // and the values that need a string of their own counted.
  int first = -1, nfields = 0, nunits = 0, nside = 0;
  bool side_open = true;  // the field being read has a string of its own
  line_walk w = {&src, 0, 0, corvane::native_is_utf8(), false, 0};
  for (int i = 0; i < nlines; i++) {
    int len;
    const char *s = walk_line(&w, i, &len);
    check_text(s, len, i + 1);
    corvane::countdown(&stop, 16 + len);
    line_parts lp;
    split_line(s, len, &lp);
    if (lp.mlen < 0) {
      if (first >= 0 && lp.vlen > 0 && !side_open) {
        nside++;
        side_open = true;
      }
      continue;
    }
    if (first < 0 && is_role(&lp, kLx)) first = i;
    if (first < 0) continue;
    nfields++;
    side_open = w.replaced;
    nside += w.replaced;
    if (is_role(&lp, kLx) || is_role(&lp, kSe)) nunits++;
  }
  const int nheader = first < 0 ? nlines : first;

  SEXP out = Rf_protect(Rf_allocVector(VECSXP, kOut));
  SEXP names = Rf_allocVector(STRSXP, kOut);
  Rf_setAttrib(out, R_NamesSymbol, names);
  for (int k = 0; k < kOut; k++) SET_STRING_ELT(names, k, Rf_mkChar(kNames[k]));
  SEXP header = Rf_allocVector(STRSXP, nheader);
  SET_VECTOR_ELT(out, 12, header);
  // the store of the fields' values
  SEXP store = Rf_protect(Rf_allocVector(VECSXP, kStoreParts));
  SET_VECTOR_ELT(store, kBuffer, VECTOR_ELT(source, 0));
  SEXP chunk_v = Rf_allocVector(INTSXP, nfields);
  SET_VECTOR_ELT(store, kChunk, chunk_v);
  SEXP off_v = Rf_allocVector(INTSXP, nfields);
  SET_VECTOR_ELT(store, kOff, off_v);
  SEXP len_v = Rf_allocVector(INTSXP, nfields);
  SET_VECTOR_ELT(store, kLen, len_v);
  SEXP side_v = Rf_allocVector(INTSXP, nfields);
  SET_VECTOR_ELT(store, kSide, side_v);
  SEXP side_strings = Rf_allocVector(STRSXP, nside);
  SET_VECTOR_ELT(store, kStrings, side_strings);
  int *f_chunk = INTEGER(chunk_v), *f_off = INTEGER(off_v), *f_len = INTEGER(len_v), *f_side = INTEGER(side_v);

  int *f_marker = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nfields) + 1, sizeof(int)));
  int *f_line = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nfields) + 1, sizeof(int)));
  int *f_unit = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nfields) + 1, sizeof(int)));
  int *f_sense = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nfields) + 1, sizeof(int)));
  int *u_line = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nunits) + 1, sizeof(int)));
  int *u_main = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nunits) + 1, sizeof(int)));
  int *u_head = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nunits) + 1, sizeof(int)));
  // a sense has at least one field
  int *s_unit = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nfields) + 1, sizeof(int)));
  int *s_pos = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nfields) + 1, sizeof(int)));

  marker_set markers;
  markers_init(&markers);

  // Second pass: the header, then field by field.
  w = {&src, 0, 0, corvane::native_is_utf8(), false, 0};
  for (int i = 0; i < nheader; i++) {
    int len;
    const char *s = walk_line(&w, i, &len);
    SET_STRING_ELT(header, i, Rf_mkCharLenCE(s, len, CE_UTF8));
    corvane::countdown(&stop, 16 + len);
  }
  int nf = 0, nu = 0, ns = 0, nsd = 0;
  int unit = -1, main = -1;       // the current unit and its entry
  bool in_sense = false, has_ge = false, only_ps = false, own_ps = false;
  int last_ps = -1;               // the unit's last \ps field
  corvane::text_builder joined;
  corvane::text_init(&joined, nullptr);
  // the marked line being read: its parts, where it lies, and whether
  // continuation lines were joined to it
  int pending = -1;
  line_parts lp = {nullptr, -1, nullptr, 0};
  const char *pending_line = nullptr;
  bool pending_replaced = false;
  int pending_chunk = 0, pending_off = 0;
  bool continued = false;
  auto open_sense = [&]() {
    s_unit[ns] = unit + 1;
    s_pos[ns] = last_ps + 1;
    ns++;
    in_sense = true;
    has_ge = false;
    only_ps = false;
    own_ps = false;
  };
  for (int i = nheader; i <= nlines; i++) {
    int len = 0;
    const char *s = i < nlines ? walk_line(&w, i, &len) : nullptr;
    line_parts here = {nullptr, -1, nullptr, 0};
    if (s != nullptr) {
      split_line(s, len, &here);
      corvane::countdown(&stop, 16 + len);
      if (here.mlen < 0) {
        // a continuation of the field above (blank lines carry nothing)
        if (here.vlen == 0) continue;
        if (!continued) {
          corvane::text_init(&joined, nullptr, static_cast<size_t>(lp.vlen + here.vlen) + 2);
          corvane::text_append(&joined, lp.v, static_cast<size_t>(lp.vlen));
          continued = true;
        }
        if (joined.len > 0) corvane::text_append(&joined, " ", 1);
        corvane::text_append(&joined, here.v, static_cast<size_t>(here.vlen));
        continue;
      }
    }
    // the field of the line before is complete
    if (pending >= 0) {
      int k = nf - 1;
      if (continued || pending_replaced) {
        if (nsd >= nside) Rf_error("%s(): the lines changed between the two passes", kFn);
        f_side[k] = nsd;
        SET_STRING_ELT(side_strings, nsd++,
                       continued ? corvane::text_mkchar(&joined, kFn, CE_UTF8) : Rf_mkCharLenCE(lp.v, lp.vlen, CE_UTF8));
        f_chunk[k] = f_off[k] = f_len[k] = 0;
      } else {
        f_side[k] = -1;
        f_chunk[k] = pending_chunk;
        f_off[k] = pending_off + static_cast<int>(lp.v - pending_line);
        f_len[k] = lp.vlen;
      }
      continued = false;
    }
    if (s == nullptr) break;
    pending = i;
    lp = here;
    pending_line = s;
    pending_replaced = w.replaced;
    pending_chunk = w.chunk;
    pending_off = w.off;
    int code = marker_code(&markers, lp.m, lp.mlen, i + 1);
    if (nf >= nfields) Rf_error("%s(): the lines changed between the two passes", kFn);
    int k = nf++;
    f_marker[k] = code + 1;
    f_line[k] = i + 1;
    int sense = 0;  // the unit's own field
    switch (code) {
      case kLx:
      case kSe:
        u_line[nu] = i + 1;
        u_head[nu] = k;
        unit = nu++;
        if (code == kLx) main = unit;
        u_main[unit] = main + 1;
        in_sense = has_ge = only_ps = own_ps = false;
        last_ps = -1;
        break;
      case kDt:
        f_unit[k] = main + 1;
        f_sense[k] = 0;
        continue;
      case kSn:
        if (!(in_sense && only_ps)) open_sense();
        only_ps = false;
        sense = ns;
        break;
      case kGe:
        if (!in_sense || has_ge) open_sense();
        has_ge = true;
        only_ps = false;
        sense = ns;
        break;
      case kPs:
        if (in_sense && has_ge) {
          open_sense();
          only_ps = true;
        }
        if (in_sense) {
          sense = ns;
          if (!own_ps) s_pos[ns - 1] = k + 1;
          own_ps = true;
        }
        last_ps = k;
        break;
      default:
        if (in_sense) {
          sense = ns;
          only_ps = false;
        }
        break;
    }
    f_unit[k] = unit + 1;
    f_sense[k] = sense;
  }
  if (nf != nfields || nsd != nside) Rf_error("%s(): the lines changed between the two passes", kFn);

  // the rows: each unit's senses, or one row for a unit without any
  int *senses = reinterpret_cast<int *>(S_alloc(static_cast<long>(nu) + 1, sizeof(int)));
  for (int k = 0; k < ns; k++) senses[s_unit[k] - 1]++;
  int *unit_first = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nu) + 1, sizeof(int)));
  int *unit_rows = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nu) + 1, sizeof(int)));
  int *entry_rows = reinterpret_cast<int *>(S_alloc(static_cast<long>(nu) + 1, sizeof(int)));
  int nrows = 0;
  for (int u = 0; u < nu; u++) {
    unit_first[u] = nrows;
    unit_rows[u] = senses[u] > 0 ? senses[u] : 1;
    nrows += unit_rows[u];  // at most nfields + nunits
    entry_rows[u_main[u] - 1] += unit_rows[u];
  }
  int *sense_row = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(ns) + 1, sizeof(int)));
  SEXP row_unit = Rf_allocVector(INTSXP, nrows);
  SET_VECTOR_ELT(out, 3, row_unit);
  SEXP row_sense = Rf_allocVector(INTSXP, nrows);
  SET_VECTOR_ELT(out, 4, row_sense);
  for (int u = 0; u < nu; u++) {
    for (int r = 0; r < unit_rows[u]; r++) {
      INTEGER(row_unit)[unit_first[u] + r] = u + 1;
      INTEGER(row_sense)[unit_first[u] + r] = NA_INTEGER;
    }
  }
  for (int k = 0, within = 0; k < ns; k++) {
    within = k > 0 && s_unit[k] == s_unit[k - 1] ? within + 1 : 0;
    sense_row[k] = unit_first[s_unit[k] - 1] + within;
    INTEGER(row_sense)[sense_row[k]] = k + 1;
  }
  // the markers' counts and first lines
  const int ncodes = markers.count;
  SEXP count = Rf_allocVector(INTSXP, ncodes);
  SET_VECTOR_ELT(out, 1, count);
  int *cv = INTEGER(count);
  for (int c = 0; c < ncodes; c++) cv[c] = 0;
  SEXP first_line = Rf_allocVector(INTSXP, ncodes);
  SET_VECTOR_ELT(out, 13, first_line);
  for (int c = 0; c < ncodes; c++) INTEGER(first_line)[c] = NA_INTEGER;
  for (int k = 0; k < nf; k++) {
    if (cv[f_marker[k] - 1]++ == 0) INTEGER(first_line)[f_marker[k] - 1] = f_line[k];
  }
  int ncols = 0;
  for (int c = 0; c < ncodes; c++) ncols += c != kLx && c != kSe && cv[c] > 0;
  if (static_cast<double>(nrows) * ncols > kMaxCells)
    Rf_error("%s(): the table would have %d rows and %d columns (one per marker), more than %.0f cells", kFn, nrows,
             ncols, kMaxCells);
  // the cells of every column, and the values that meet another in their cell
  SEXP cells = Rf_protect(Rf_allocVector(VECSXP, ncodes));
  for (int c = 0; c < ncodes; c++) {
    if (c == kLx || c == kSe || cv[c] == 0) continue;
    SEXP col = Rf_allocVector(INTSXP, nrows);
    SET_VECTOR_ELT(cells, c, col);
    int *cc = INTEGER(col);
    for (int r = 0; r < nrows; r++) cc[r] = -1;
    corvane::countdown(&stop, nrows);
  }
  meetings met = {nullptr, 0, 0};
  for (int k = 0; k < nf; k++) {
    int c = f_marker[k] - 1;
    if (c == kLx || c == kSe) continue;
    int u = f_unit[k] - 1;
    int from, n;
    if (f_sense[k] > 0) {
      from = sense_row[f_sense[k] - 1];
      n = 1;
    } else {
      from = unit_first[u];
      n = c == kDt ? entry_rows[u] : unit_rows[u];
    }
    int *cc = INTEGER(VECTOR_ELT(cells, c));
    for (int r = from; r < from + n; r++) {
      if (cc[r] == -1) {
        cc[r] = k;
      } else {
        meet(&met, c, r, k);
      }
    }
    corvane::countdown(&stop, 16 + n);
  }
  // a cell's values joined in file order: its first value, then those that
  // met it; each column's joined values in a vector of its own
  std::sort(met.v, met.v + met.n, [](const meeting &a, const meeting &b) {
    return a.col != b.col ? a.col < b.col : a.row != b.row ? a.row < b.row : a.field < b.field;
  });
  SEXP joined_of = Rf_protect(Rf_allocVector(VECSXP, ncodes));
  for (int i = 0; i < met.n;) {
    int c = met.v[i].col;
    int groups = 0;
    int j = i;
    while (j < met.n && met.v[j].col == c) {
      if (j == i || met.v[j].row != met.v[j - 1].row) groups++;
      j++;
    }
    SEXP strings = Rf_allocVector(STRSXP, groups);
    SET_VECTOR_ELT(joined_of, c, strings);
    int *cc = INTEGER(VECTOR_ELT(cells, c));
    int g = 0;
    for (int a = i; a < j;) {
      int row = met.v[a].row;
      // the cell's first value and those that met it, their bytes counted
      // first, then copied in
      int end = a;
      size_t len;
      field_bytes(store, cc[row], &len);
      double total = static_cast<double>(len);
      while (end < j && met.v[end].row == row) {
        field_bytes(store, met.v[end].field, &len);
        total += 1.0 + static_cast<double>(len);
        end++;
      }
      if (total > INT_MAX) Rf_error("%s(): the values of one cell of marker '%s' would be longer than %d bytes", kFn,
                                    markers.items[c].bytes, INT_MAX);
      char *buf = R_alloc(static_cast<size_t>(total) + 1, 1);
      const char *b = field_bytes(store, cc[row], &len);
      std::memcpy(buf, b, len);
      size_t at = len;
      for (; a < end; a++) {
        b = field_bytes(store, met.v[a].field, &len);
        buf[at++] = '\n';
        std::memcpy(buf + at, b, len);
        at += len;
        corvane::countdown(&stop, 16 + static_cast<long>(len));
      }
      SET_STRING_ELT(strings, g, Rf_mkCharLenCE(buf, static_cast<int>(at), CE_UTF8));
      cc[row] = -2 - g;
      g++;
    }
    i = j;
  }
  SEXP empty = Rf_protect(Rf_allocVector(STRSXP, 0));
  SEXP columns = Rf_allocVector(VECSXP, ncodes);
  SET_VECTOR_ELT(out, 2, columns);
  for (int c = 0; c < ncodes; c++) {
    SEXP cc = VECTOR_ELT(cells, c);
    if (cc == R_NilValue) continue;
    SEXP jv = VECTOR_ELT(joined_of, c);
    SET_VECTOR_ELT(columns, c, new_cells(cc, store, jv == R_NilValue ? empty : jv));
  }
  // the rows' forms (their unit's \lx or \se) and parts of speech (a
  // sense's own or the one before it; the \ps lines of a unit without senses)
  SEXP form_cells = Rf_protect(Rf_allocVector(INTSXP, nrows));
  for (int r = 0; r < nrows; r++) INTEGER(form_cells)[r] = u_head[INTEGER(row_unit)[r] - 1];
  SET_VECTOR_ELT(out, 7, new_cells(form_cells, store, empty));
  // the rows' morph types, from their forms' bytes
  const char *const kTypes[] = {"suffix", "prefix", "infix", "enclitic", "proclitic"};
  SEXP types = Rf_protect(Rf_allocVector(STRSXP, 5));
  for (int t = 0; t < 5; t++) SET_STRING_ELT(types, t, Rf_mkChar(kTypes[t]));
  SEXP mt = Rf_allocVector(STRSXP, nrows);
  SET_VECTOR_ELT(out, 14, mt);
  for (int r = 0; r < nrows; r++) {
    size_t len;
    const char *b = field_bytes(store, INTEGER(form_cells)[r], &len);
    const char *t = morph_type(b, static_cast<int>(len));
    SEXP v = NA_STRING;
    for (int j = 0; t != nullptr && j < 5; j++)
      if (t == kTypes[j]) v = STRING_ELT(types, j);
    SET_STRING_ELT(mt, r, v);
  }
  Rf_unprotect(1);
  SEXP ps_cells = VECTOR_ELT(cells, kPs);
  SEXP pos_cells = Rf_protect(Rf_allocVector(INTSXP, nrows));
  for (int r = 0; r < nrows; r++) INTEGER(pos_cells)[r] = ps_cells == R_NilValue ? -1 : INTEGER(ps_cells)[r];
  for (int k = 0; k < ns; k++) INTEGER(pos_cells)[sense_row[k]] = s_pos[k] > 0 ? s_pos[k] - 1 : -1;
  SEXP ps_joined = VECTOR_ELT(joined_of, kPs);
  SET_VECTOR_ELT(out, 8, new_cells(pos_cells, store, ps_joined == R_NilValue ? empty : ps_joined));
  Rf_unprotect(3);
  // the units' lines and entries
  SEXP ul = Rf_allocVector(INTSXP, nu);
  SET_VECTOR_ELT(out, 5, ul);
  if (nu > 0) std::memcpy(INTEGER(ul), u_line, static_cast<size_t>(nu) * sizeof(int));
  SEXP um = Rf_allocVector(INTSXP, nu);
  SET_VECTOR_ELT(out, 6, um);
  if (nu > 0) std::memcpy(INTEGER(um), u_main, static_cast<size_t>(nu) * sizeof(int));
  // the rows' ids: of their unit, their sense, their subentry's entry
  SEXP row_line = Rf_protect(Rf_allocVector(INTSXP, nrows));
  SEXP row_k = Rf_protect(Rf_allocVector(INTSXP, nrows));
  SEXP main_line = Rf_protect(Rf_allocVector(INTSXP, nrows));
  for (int r = 0; r < nrows; r++) {
    int u = INTEGER(row_unit)[r] - 1;
    INTEGER(row_line)[r] = u_line[u];
    INTEGER(row_k)[r] = NA_INTEGER;
    INTEGER(main_line)[r] = u_main[u] - 1 == u ? NA_INTEGER : u_line[u_main[u] - 1];
  }
  for (int k = 0; k < ns; k++) INTEGER(row_k)[sense_row[k]] = sense_row[k] - unit_first[s_unit[k] - 1] + 1;
  SET_VECTOR_ELT(out, 9, new_ids(id_label, row_line, R_NilValue));
  SET_VECTOR_ELT(out, 10, new_ids(id_label, row_line, row_k));
  SET_VECTOR_ELT(out, 11, new_ids(id_label, main_line, R_NilValue));
  Rf_unprotect(3);
  SEXP mk = Rf_allocVector(STRSXP, markers.count);
  SET_VECTOR_ELT(out, 0, mk);
  for (int k = 0; k < markers.count; k++)
    SET_STRING_ELT(mk, k, Rf_mkCharLenCE(markers.items[k].bytes, markers.items[k].len, CE_UTF8));
  Rf_unprotect(5);
  return out;
}

void corvane::register_mdf_ids(DllInfo *dll) {
  id_strings::define("corvane_ids", "ids", dll);
  dictionary_values::define("corvane_dictionary_values", "dictionary values", dll);
}
