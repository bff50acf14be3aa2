// _read_mdf(source): the fields of a Toolbox dictionary in the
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
// Result, a list:
//   marker       the distinct markers (codes 1.. below): lx se sn ge ps dt
//                first, then the others in order of appearance
//   field_marker, field_value, field_line, field_unit, field_sense
//                per field: marker code, value, line (from 1), unit (from
//                1), sense (from 1, 0 for the unit's own fields)
//   unit_line, unit_main
//                per unit: its line, the unit of its entry (itself for an
//                entry, the entry for a subentry)
//   sense_unit, sense_line, sense_pos
//                per sense: its unit, the line it opens at, the field
//                giving its part of speech (0 for none)
//   header       the lines before the first \lx
// Scratch from R_alloc; no destructor lives in any frame, so an R error or
// an interrupt may unwind at any point.
// Covered by tests/testthat/test-mdf.R and fuzz/fuzz_read_mdf.cpp.
#include <climits>
#include <cstdint>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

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
};

const char *walk_line(line_walk *w, int i, int *len) {
  const corvane::line_source *src = w->src;
  if (w->next < src->nat && src->at[w->next] == i) {
    SEXP s = STRING_ELT(src->text, w->next++);
    *len = LENGTH(s);
    return CHAR(s);
  }
  int off = src->starts[i];
  while (off >= src->chunk_off[w->chunk + 1]) w->chunk++;
  *len = src->starts[i + 1] - off - 1;  // the line's NUL ends it
  return src->chunk_bytes[w->chunk] + (off - src->chunk_off[w->chunk]);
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

SEXP int_vector(const int *v, int n) {
  SEXP x = Rf_allocVector(INTSXP, n);
  if (n > 0) std::memcpy(INTEGER(x), v, static_cast<size_t>(n) * sizeof(int));
  return x;
}

const char *const kNames[] = {"marker",     "field_marker", "field_value", "field_line", "field_unit", "field_sense",
                              "unit_line",  "unit_main",    "sense_unit",  "sense_line", "sense_pos",  "header"};
constexpr int kOut = 12;

}  // namespace

extern "C" SEXP _read_mdf(SEXP source) {
  corvane::line_source src;
  corvane::check_line_source(source, kFn, &src, false, true);
  const int nlines = src.nlines;
  corvane::interrupt_countdown stop;
  corvane::countdown_init(&stop);

  // First pass: every line checked; the header's end, the fields and units
  // counted.
  int first = -1, nfields = 0, nunits = 0;
  line_walk w = {&src, 0, 0};
  for (int i = 0; i < nlines; i++) {
    int len;
    const char *s = walk_line(&w, i, &len);
    check_text(s, len, i + 1);
    corvane::countdown(&stop, 16 + len);
    line_parts lp;
    split_line(s, len, &lp);
    if (lp.mlen < 0) continue;
    if (first < 0 && is_role(&lp, kLx)) first = i;
    if (first < 0) continue;
    nfields++;
    if (is_role(&lp, kLx) || is_role(&lp, kSe)) nunits++;
  }
  const int nheader = first < 0 ? nlines : first;

  SEXP out = Rf_protect(Rf_allocVector(VECSXP, kOut));
  SEXP names = Rf_allocVector(STRSXP, kOut);
  Rf_setAttrib(out, R_NamesSymbol, names);
  for (int k = 0; k < kOut; k++) SET_STRING_ELT(names, k, Rf_mkChar(kNames[k]));
  SEXP values = Rf_allocVector(STRSXP, nfields);
  SET_VECTOR_ELT(out, 2, values);
  SEXP header = Rf_allocVector(STRSXP, nheader);
  SET_VECTOR_ELT(out, 11, header);

  int *f_marker = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nfields) + 1, sizeof(int)));
  int *f_line = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nfields) + 1, sizeof(int)));
  int *f_unit = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nfields) + 1, sizeof(int)));
  int *f_sense = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nfields) + 1, sizeof(int)));
  int *u_line = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nunits) + 1, sizeof(int)));
  int *u_main = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nunits) + 1, sizeof(int)));
  // a sense has at least one field
  int *s_unit = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nfields) + 1, sizeof(int)));
  int *s_line = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nfields) + 1, sizeof(int)));
  int *s_pos = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(nfields) + 1, sizeof(int)));

  marker_set markers;
  markers_init(&markers);

  // Second pass: the header, then field by field.
  w = {&src, 0, 0};
  for (int i = 0; i < nheader; i++) {
    int len;
    const char *s = walk_line(&w, i, &len);
    SET_STRING_ELT(header, i, Rf_mkCharLenCE(s, len, CE_UTF8));
    corvane::countdown(&stop, 16 + len);
  }
  int nf = 0, nu = 0, ns = 0;
  int unit = -1, main = -1;       // the current unit and its entry
  bool in_sense = false, has_ge = false, only_ps = false, own_ps = false;
  int last_ps = -1;               // the unit's last \ps field
  corvane::text_builder joined;
  // the marked line being read and its parts, kept while its continuation
  // lines are gathered
  int pending = -1;
  line_parts lp = {nullptr, -1, nullptr, 0};
  bool continued = false;
  auto open_sense = [&](int line) {
    s_unit[ns] = unit + 1;
    s_line[ns] = line;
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
      SET_STRING_ELT(values, nf - 1,
                     continued ? corvane::text_mkchar(&joined, kFn, CE_UTF8) : Rf_mkCharLenCE(lp.v, lp.vlen, CE_UTF8));
      continued = false;
    }
    if (s == nullptr) break;
    pending = i;
    lp = here;
    int code = marker_code(&markers, lp.m, lp.mlen, i + 1);
    int k = nf++;
    f_marker[k] = code + 1;
    f_line[k] = i + 1;
    int sense = 0;  // the unit's own field
    switch (code) {
      case kLx:
      case kSe:
        u_line[nu] = i + 1;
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
        if (!(in_sense && only_ps)) open_sense(i + 1);
        only_ps = false;
        sense = ns;
        break;
      case kGe:
        if (!in_sense || has_ge) open_sense(i + 1);
        has_ge = true;
        only_ps = false;
        sense = ns;
        break;
      case kPs:
        if (in_sense && has_ge) {
          open_sense(i + 1);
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

  SEXP mk = Rf_allocVector(STRSXP, markers.count);
  SET_VECTOR_ELT(out, 0, mk);
  for (int k = 0; k < markers.count; k++)
    SET_STRING_ELT(mk, k, Rf_mkCharLenCE(markers.items[k].bytes, markers.items[k].len, CE_UTF8));
  SET_VECTOR_ELT(out, 1, int_vector(f_marker, nf));
  SET_VECTOR_ELT(out, 3, int_vector(f_line, nf));
  SET_VECTOR_ELT(out, 4, int_vector(f_unit, nf));
  SET_VECTOR_ELT(out, 5, int_vector(f_sense, nf));
  SET_VECTOR_ELT(out, 6, int_vector(u_line, nu));
  SET_VECTOR_ELT(out, 7, int_vector(u_main, nu));
  SET_VECTOR_ELT(out, 8, int_vector(s_unit, ns));
  SET_VECTOR_ELT(out, 9, int_vector(s_line, ns));
  SET_VECTOR_ELT(out, 10, int_vector(s_pos, ns));
  Rf_unprotect(1);
  return out;
}
