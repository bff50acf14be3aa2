// _read_eaf(source): an ELAN annotation document read in one streaming pass
// into flat columns that the R layer (R/eaf.R) turns into a corpus: the
// time slots, the linguistic types, the tiers, every annotation with its
// tier, slots or reference, and value, the media descriptors; and, for a
// document given as its bytes, where the elements that writing it back
// needs lie in those bytes.  Nothing is resolved here (slot and annotation
// references are ids as written): R matches them in one vector operation
// each.
//
// Result, a named list:
//   slot_id, slot_value       per TIME_SLOT: its id, its TIME_VALUE (NA when
//   slot_bad, slot_line       absent or not a whole number of milliseconds),
//                             1 where a TIME_VALUE is there but is not one,
//                             and its line
//   type_id, type_constraint, type_alignable, type_line   per LINGUISTIC_TYPE
//   tier_id, tier_type, tier_parent, tier_participant, tier_lang, tier_line
//                             per TIER (tier_lang: LANG_REF, else
//                             DEFAULT_LOCALE)
//   ann_tier                  per annotation: its tier (1-based, 0 outside
//                             any tier), kind (1 aligned, 2 reference), id,
//   ann_kind, ann_id          slot references (aligned), annotation
//   ann_ts1, ann_ts2          reference and previous annotation
//   ann_ref, ann_prev         (reference), ANNOTATION_VALUE text, line, and
//   ann_value, ann_line       the number (0-based, in document order among
//   ann_vindex                all ANNOTATION_VALUE elements) of the element
//                             its value came from (-1: none, or one that
//                             holds another annotation; for bytes only,
//                             empty for a path)
//   media_url, media_relative, media_mime, media_origin, media_line
//                             per MEDIA_DESCRIPTOR
//   time_units, header_line   from the HEADER (NA when absent)
//   constraint_stereotype     per CONSTRAINT
//   property_name             per PROPERTY
//   positions                 NULL for a path; for bytes, a list of where
//                             elements lie (see scan_positions())
// A value is the element's text trimmed of white space at both ends, with
// every run of white space that holds a line break or a tab made one blank
// (the file's bytes keep it as it is); a value or attribute holding a
// control character (U+007F to U+009F, U+0085 read as a line break) ends
// the reading with its element and line.
// Scratch memory from R_alloc; the reader is closed on every way out
// (read_document(), the walk every XML builder shares).
// Covered by tests/testthat/test-eaf.R, fuzz/fuzz_read_flextext.cpp and
// fuzz/fuzz_write_eaf.cpp.
#include <climits>
#include <cstdlib>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include <corvane.h>
#include "foundation/arena.h"
#include "formats/reader.h"

namespace {

using namespace corvane::xml;

enum column {
  C_SLOT_ID, C_SLOT_VALUE, C_SLOT_BAD, C_SLOT_LINE, C_TYPE_ID, C_TYPE_CONSTRAINT, C_TYPE_ALIGNABLE, C_TYPE_LINE,
  C_TIER_ID, C_TIER_TYPE, C_TIER_PARENT, C_TIER_PARTICIPANT, C_TIER_LANG, C_TIER_LINE, C_ANN_TIER, C_ANN_KIND,
  C_ANN_ID, C_ANN_TS1, C_ANN_TS2, C_ANN_REF, C_ANN_PREV, C_ANN_VALUE, C_ANN_LINE, C_ANN_VINDEX, C_MEDIA_URL,
  C_MEDIA_RELATIVE, C_MEDIA_MIME, C_MEDIA_ORIGIN, C_MEDIA_LINE, C_TIME_UNITS, C_HEADER_LINE, C_CONSTRAINT,
  C_PROPERTY, C_COUNT
};

const char *const column_names[C_COUNT] = {
    "slot_id",        "slot_value",     "slot_bad",         "slot_line",       "type_id",
    "type_constraint", "type_alignable", "type_line",       "tier_id",         "tier_type",
    "tier_parent",    "tier_participant", "tier_lang",      "tier_line",       "ann_tier",
    "ann_kind",       "ann_id",         "ann_ts1",          "ann_ts2",         "ann_ref",
    "ann_prev",       "ann_value",      "ann_line",         "ann_vindex",      "media_url",
    "media_relative", "media_mime",     "media_origin",     "media_line",      "time_units",
    "header_line",    "constraint_stereotype", "property_name"};

const int column_types[C_COUNT] = {STRSXP, INTSXP, INTSXP, INTSXP, STRSXP, STRSXP, STRSXP, INTSXP, STRSXP,
                                   STRSXP, STRSXP, STRSXP, STRSXP, INTSXP, INTSXP, INTSXP, STRSXP, STRSXP,
                                   STRSXP, STRSXP, STRSXP, STRSXP, INTSXP, INTSXP, STRSXP, STRSXP, STRSXP,
                                   STRSXP, INTSXP, STRSXP, INTSXP, STRSXP, STRSXP};

struct eaf_state {
  xml_reader *x;
  xml_columns columns;
  dyn_vector *col;
  int tiers;
  int cur_tier;        // 0 outside a TIER
  int value_depth;     // depth of the ANNOTATION_VALUE being read, or -1
  int value_index;     // its number among all ANNOTATION_VALUE elements
  int values_seen;     // ANNOTATION_VALUE elements so far
  bool in_annotation;  // an annotation was opened and waits for its value
  bool places;         // the document is given as bytes: value elements numbered
  text_buffer value;
  char message[256];
};

// A TIME_VALUE: a whole number of milliseconds in the int range, else NA.
int time_value(const char *s) {
  if (!s || !*s) return NA_INTEGER;
  char *end = nullptr;
  long v = strtol(s, &end, 10);
  while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')) ++end;
  if (!end || end == s || *end || v < 0 || v > INT_MAX - 1) return NA_INTEGER;
  return static_cast<int>(v);
}

// The first control character of `s` (U+007F to U+009F, U+0085 left out)
// as a code point, or 0.  `s` is UTF-8 as the parser hands it over.
int control_char(const char *s, size_t n) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == 0x7f) return 0x7f;
    if (p[i] == 0xc2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] <= 0x9f && p[i + 1] != 0x85) return p[i + 1];
  }
  return 0;
}

// Bytes that may begin a control character (DEL, the lead byte of C1), and
// those that may begin white space a value is cleaned of: what most values
// hold none of, so that they are taken as they are after one look.
bool may_control(unsigned char c) { return c == 0x7f || c == 0xc2; }
bool may_clean(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == 0x7f || c == 0xc2 || c == 0xe2; }

// Fails the reading where the current element holds a control character in
// `s` (the attribute or value `what`).
bool refuse_control(eaf_state *s, const char *str, size_t n, const char *what) {
  if (!str) return false;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(str);
  size_t i = 0;
  while (i < n && !may_control(p[i])) ++i;
  if (i == n) return false;
  int c = control_char(str, n);
  if (!c) return false;
  snprintf(s->message, sizeof s->message,
           "the %s holds the control character U+%04X, which no value may hold: remove it from the file", what, c);
  fail_here(s->x, s->message);
  return true;
}

// An attribute of the current element, copied, refused where it holds a
// control character.
const char *attr_text(eaf_state *s, const char *name) {
  const char *v = copy_text(attribute(s->x, name));
  if (v && refuse_control(s, v, strlen(v), name)) return nullptr;
  return v;
}

// The value as the corpus holds it: white space trimmed at both ends, every
// run of white space that holds a tab or a line break (LF, CR, U+0085,
// U+2028, U+2029) one blank.  In place; returns the new length.
size_t clean_value(char *v, size_t n) {
  size_t out = 0;
  size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    size_t w = 0;  // the width of a white-space character here
    bool breaks = false;
    if (c == ' ') {
      w = 1;
    } else if (c == '\t' || c == '\n' || c == '\r') {
      w = 1;
      breaks = true;
    } else if (c == 0xc2 && i + 1 < n && static_cast<unsigned char>(v[i + 1]) == 0x85) {
      w = 2;
      breaks = true;
    } else if (c == 0xe2 && i + 2 < n && static_cast<unsigned char>(v[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(v[i + 2]) == 0xa8 || static_cast<unsigned char>(v[i + 2]) == 0xa9)) {
      w = 3;
      breaks = true;
    }
    if (!w) {
      v[out++] = v[i++];
      continue;
    }
    // a run of white space: kept as it is unless it breaks a line, and
    // dropped at the ends
    size_t run_start = i;
    while (i < n) {
      unsigned char d = static_cast<unsigned char>(v[i]);
      if (d == ' ') {
        i += 1;
      } else if (d == '\t' || d == '\n' || d == '\r') {
        breaks = true;
        i += 1;
      } else if (d == 0xc2 && i + 1 < n && static_cast<unsigned char>(v[i + 1]) == 0x85) {
        breaks = true;
        i += 2;
      } else if (d == 0xe2 && i + 2 < n && static_cast<unsigned char>(v[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(v[i + 2]) == 0xa8 || static_cast<unsigned char>(v[i + 2]) == 0xa9)) {
        breaks = true;
        i += 3;
      } else {
        break;
      }
    }
    if (out == 0 || i >= n) continue;
    if (breaks) {
      v[out++] = ' ';
    } else {
      memmove(v + out, v + run_start, i - run_start);
      out += i - run_start;
    }
  }
  v[out] = '\0';
  return out;
}

// An annotation whose ANNOTATION_VALUE never came: its value is "".
void close_annotation(eaf_state *s) {
  if (!s->in_annotation) return;
  push_text(&s->col[C_ANN_VALUE], "", 0);
  if (s->places) push_int(&s->col[C_ANN_VINDEX], -1);
  s->in_annotation = false;
}

// The value read so far ends the annotation's: at the end of its element,
// or (with `whole` false) cut short by another annotation inside it, whose
// element then cannot be replaced as the value's.
void finish_value(eaf_state *s, bool whole) {
  s->value_depth = -1;
  size_t n = s->value.size;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s->value.data);
  size_t i = 0;
  while (i < n && !may_clean(p[i])) ++i;
  if (i < n || (n && (p[0] == ' ' || p[n - 1] == ' '))) {
    if (refuse_control(s, s->value.data, n, "ANNOTATION_VALUE")) return;
    n = clean_value(s->value.data, n);
  }
  push_text(&s->col[C_ANN_VALUE], s->value.data, n);
  if (s->places) push_int(&s->col[C_ANN_VINDEX], whole ? s->value_index : -1);
  s->in_annotation = false;
}

void start_element(void *data, int depth) {
  eaf_state *s = static_cast<eaf_state *>(data);
  const char *name = node_name(s->x);
  xml_reader *x = s->x;
  if (strcmp(name, "TIME_SLOT") == 0) {
    const char *id = attr_text(s, "TIME_SLOT_ID");
    const char *v = attr_text(s, "TIME_VALUE");
    int t = time_value(v);
    push_str(&s->col[C_SLOT_ID], id);
    push_int(&s->col[C_SLOT_VALUE], t);
    push_int(&s->col[C_SLOT_BAD], v && t == NA_INTEGER ? 1 : 0);
    push_int(&s->col[C_SLOT_LINE], node_line(x));
  } else if (strcmp(name, "LINGUISTIC_TYPE") == 0) {
    const char *id = attr_text(s, "LINGUISTIC_TYPE_ID");
    const char *c = attr_text(s, "CONSTRAINTS");
    const char *a = attr_text(s, "TIME_ALIGNABLE");
    push_str(&s->col[C_TYPE_ID], id);
    push_str(&s->col[C_TYPE_CONSTRAINT], c);
    push_str(&s->col[C_TYPE_ALIGNABLE], a);
    push_int(&s->col[C_TYPE_LINE], node_line(x));
  } else if (strcmp(name, "TIER") == 0) {
    if (s->tiers == INT_MAX) Rf_error("too many tiers");
    // a tier inside a value ends that value
    if (s->value_depth >= 0) finish_value(s, false);
    const char *id = attr_text(s, "TIER_ID");
    const char *type = attr_text(s, "LINGUISTIC_TYPE_REF");
    const char *parent = attr_text(s, "PARENT_REF");
    const char *who = attr_text(s, "PARTICIPANT");
    const char *lang = attr_text(s, "LANG_REF");
    if (!lang) lang = attr_text(s, "DEFAULT_LOCALE");
    push_str(&s->col[C_TIER_ID], id);
    push_str(&s->col[C_TIER_TYPE], type);
    push_str(&s->col[C_TIER_PARENT], parent);
    push_str(&s->col[C_TIER_PARTICIPANT], who);
    push_str(&s->col[C_TIER_LANG], lang);
    push_int(&s->col[C_TIER_LINE], node_line(x));
    s->cur_tier = ++s->tiers;
  } else if (strcmp(name, "ALIGNABLE_ANNOTATION") == 0 || strcmp(name, "REF_ANNOTATION") == 0) {
    // an annotation inside the value of another ends that value
    if (s->value_depth >= 0) finish_value(s, false);
    close_annotation(s);
    bool aligned = name[0] == 'A';
    const char *id = attr_text(s, "ANNOTATION_ID");
    const char *ts1 = aligned ? attr_text(s, "TIME_SLOT_REF1") : nullptr;
    const char *ts2 = aligned ? attr_text(s, "TIME_SLOT_REF2") : nullptr;
    const char *ref = aligned ? nullptr : attr_text(s, "ANNOTATION_REF");
    const char *prev = aligned ? nullptr : attr_text(s, "PREVIOUS_ANNOTATION");
    push_int(&s->col[C_ANN_TIER], s->cur_tier);
    push_int(&s->col[C_ANN_KIND], aligned ? 1 : 2);
    push_str(&s->col[C_ANN_ID], id);
    push_str(&s->col[C_ANN_TS1], ts1);
    push_str(&s->col[C_ANN_TS2], ts2);
    push_str(&s->col[C_ANN_REF], ref);
    push_str(&s->col[C_ANN_PREV], prev);
    push_int(&s->col[C_ANN_LINE], node_line(x));
    s->in_annotation = true;
  } else if (strcmp(name, "ANNOTATION_VALUE") == 0) {
    int index = s->values_seen;
    if (s->values_seen < INT_MAX) ++s->values_seen;
    if (s->in_annotation && s->value_depth < 0) {
      s->value_depth = depth;
      s->value_index = index;
      s->value.size = 0;
      s->value.data[0] = '\0';
    }
  } else if (strcmp(name, "HEADER") == 0) {
    const char *u = attr_text(s, "TIME_UNITS");
    if (s->col[C_HEADER_LINE].count == 0) {
      push_str(&s->col[C_TIME_UNITS], u);
      push_int(&s->col[C_HEADER_LINE], node_line(x));
    }
  } else if (strcmp(name, "MEDIA_DESCRIPTOR") == 0) {
    const char *url = attr_text(s, "MEDIA_URL");
    const char *rel = attr_text(s, "RELATIVE_MEDIA_URL");
    const char *mime = attr_text(s, "MIME_TYPE");
    const char *o = attr_text(s, "TIME_ORIGIN");
    push_str(&s->col[C_MEDIA_URL], url);
    push_str(&s->col[C_MEDIA_RELATIVE], rel);
    push_str(&s->col[C_MEDIA_MIME], mime);
    push_str(&s->col[C_MEDIA_ORIGIN], o);
    push_int(&s->col[C_MEDIA_LINE], node_line(x));
  } else if (strcmp(name, "CONSTRAINT") == 0) {
    push_str(&s->col[C_CONSTRAINT], attr_text(s, "STEREOTYPE"));
  } else if (strcmp(name, "PROPERTY") == 0) {
    push_str(&s->col[C_PROPERTY], attr_text(s, "NAME"));
  }
}

void end_element(void *data, int depth) {
  eaf_state *s = static_cast<eaf_state *>(data);
  const char *name = node_name(s->x);
  if (s->value_depth == depth) {
    finish_value(s, true);
  } else if (strcmp(name, "ALIGNABLE_ANNOTATION") == 0 || strcmp(name, "REF_ANNOTATION") == 0) {
    close_annotation(s);
  } else if (strcmp(name, "TIER") == 0) {
    if (s->value_depth >= 0) finish_value(s, false);
    close_annotation(s);
    s->cur_tier = 0;
  }
}

text_buffer *value_text(void *data) {
  eaf_state *s = static_cast<eaf_state *>(data);
  return s->value_depth >= 0 ? &s->value : nullptr;
}

SEXP eaf_result(void *data) {
  eaf_state *s = static_cast<eaf_state *>(data);
  close_annotation(s);
  return columns_result(&s->columns, 1);
}

// ---- where elements lie in the bytes -----------------------------------------

// The elements whose places writing a file back needs, by local name.
enum kind {
  K_TIER, K_ANN, K_VALUE, K_TYPE, K_CONSTRAINT, K_LOCALE, K_LANGUAGE, K_PROPERTY, K_HEADER, K_TIME_ORDER, K_ROOT,
  K_COUNT, K_OTHER = -1
};
const char *const kind_names[K_COUNT] = {"tier",     "ann",    "value",  "type",       "constraint", "locale",
                                         "language", "property", "header", "time_order", "root"};

// Growable int buffers in transient memory: four offsets per element.
struct places {
  int *v;
  size_t n, cap;
};

void places_add(places *p, int a, int b, int c, int d) {
  if (p->n + 4 > p->cap) {
    size_t cap = p->cap ? p->cap * 2 : 64;
    int *fresh = reinterpret_cast<int *>(R_alloc(cap, sizeof(int)));
    if (p->n) memcpy(fresh, p->v, p->n * sizeof(int));
    p->v = fresh;
    p->cap = cap;
  }
  p->v[p->n++] = a;
  p->v[p->n++] = b;
  p->v[p->n++] = c;
  p->v[p->n++] = d;
}

bool name_is(const char *s, size_t n, const char *name) { return strlen(name) == n && memcmp(s, name, n) == 0; }

int kind_of(const char *s, size_t n) {
  // the local name: after a prefix, as the parser names elements
  const char *colon = static_cast<const char *>(memchr(s, ':', n));
  if (colon) {
    n -= static_cast<size_t>(colon + 1 - s);
    s = colon + 1;
  }
  if (name_is(s, n, "TIER")) return K_TIER;
  if (name_is(s, n, "ALIGNABLE_ANNOTATION") || name_is(s, n, "REF_ANNOTATION")) return K_ANN;
  if (name_is(s, n, "ANNOTATION_VALUE")) return K_VALUE;
  if (name_is(s, n, "LINGUISTIC_TYPE")) return K_TYPE;
  if (name_is(s, n, "CONSTRAINT")) return K_CONSTRAINT;
  if (name_is(s, n, "LOCALE")) return K_LOCALE;
  if (name_is(s, n, "LANGUAGE")) return K_LANGUAGE;
  if (name_is(s, n, "PROPERTY")) return K_PROPERTY;
  if (name_is(s, n, "HEADER")) return K_HEADER;
  if (name_is(s, n, "TIME_ORDER")) return K_TIME_ORDER;
  if (name_is(s, n, "ANNOTATION_DOCUMENT")) return K_ROOT;
  return K_OTHER;
}

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Finds `pat` (of `m` bytes) in b[i, n); returns its offset or -1.
long find_from(const unsigned char *b, size_t n, size_t i, const char *pat, size_t m) {
  while (i + m <= n) {
    const void *hit = memchr(b + i, pat[0], n - i - m + 1);
    if (!hit) return -1;
    size_t at = static_cast<size_t>(static_cast<const unsigned char *>(hit) - b);
    if (memcmp(b + at, pat, m) == 0) return static_cast<long>(at);
    i = at + 1;
  }
  return -1;
}

// Where the elements of interest lie in a well-formed document (the parser
// has read it): for each, in the order of their start tags, the offsets (0-based) of its
// '<', of the byte after its start tag, of its end tag's '<' (-1 for an
// empty element) and of the byte after the element.  Comments, CDATA
// sections, processing instructions and quoted attribute values are
// stepped over.  False where the bytes do not scan (a document in an
// encoding that is not ASCII-compatible, say): the places are then unknown.
bool scan_places(const unsigned char *b, size_t n, places *out) {
  struct open_el {
    int kind;
    size_t at;  // where its places are, filled in at its end
  };
  open_el stack[kMaxDepth + 8];
  int depth = 0;
  size_t i = 0;
  long seen = 0;
  while (i < n) {
    const void *lt = memchr(b + i, '<', n - i);
    if (!lt) break;
    i = static_cast<size_t>(static_cast<const unsigned char *>(lt) - b);
    if (++seen % 1048576 == 0) R_CheckUserInterrupt();
    if (i + 1 >= n) return false;
    unsigned char c = b[i + 1];
    if (c == '!') {
      long end;
      if (i + 4 <= n && memcmp(b + i, "<!--", 4) == 0) {
        end = find_from(b, n, i + 4, "-->", 3);
        if (end < 0) return false;
        i = static_cast<size_t>(end) + 3;
      } else if (i + 9 <= n && memcmp(b + i, "<![CDATA[", 9) == 0) {
        end = find_from(b, n, i + 9, "]]>", 3);
        if (end < 0) return false;
        i = static_cast<size_t>(end) + 3;
      } else {
        return false;  // a document type: the parser refuses those
      }
      continue;
    }
    if (c == '?') {
      long end = find_from(b, n, i + 2, "?>", 2);
      if (end < 0) return false;
      i = static_cast<size_t>(end) + 2;
      continue;
    }
    bool closing = c == '/';
    size_t j = i + (closing ? 2 : 1);
    size_t name_start = j;
    while (j < n && !is_space(b[j]) && b[j] != '>' && b[j] != '/') ++j;
    if (j >= n || j == name_start) return false;
    int k = kind_of(reinterpret_cast<const char *>(b + name_start), j - name_start);
    if (closing) {
      while (j < n && b[j] != '>') ++j;
      if (j >= n || depth == 0) return false;
      open_el top = stack[--depth];
      if (top.kind >= 0) {
        out[top.kind].v[top.at + 2] = static_cast<int>(i);
        out[top.kind].v[top.at + 3] = static_cast<int>(j + 1);
      }
      i = j + 1;
      continue;
    }
    // the attributes, their quoted values stepped over
    bool empty = false;
    for (;;) {
      while (j < n && is_space(b[j])) ++j;
      if (j >= n) return false;
      if (b[j] == '>') break;
      if (b[j] == '/') {
        if (j + 1 >= n || b[j + 1] != '>') return false;
        empty = true;
        ++j;
        break;
      }
      while (j < n && b[j] != '=' && b[j] != '>') ++j;
      if (j >= n || b[j] != '=') return false;
      ++j;
      while (j < n && is_space(b[j])) ++j;
      if (j >= n || (b[j] != '"' && b[j] != '\'')) return false;
      const void *q = memchr(b + j + 1, b[j], n - j - 1);
      if (!q) return false;
      j = static_cast<size_t>(static_cast<const unsigned char *>(q) - b) + 1;
    }
    int tag = static_cast<int>(i);
    int open_end = static_cast<int>(j + 1);
    // places in the order of the start tags, as the parser numbers elements
    size_t at = k >= 0 ? out[k].n : 0;
    if (k >= 0) places_add(&out[k], tag, open_end, -1, open_end);
    if (!empty) {
      if (depth >= kMaxDepth + 8) return false;
      stack[depth++] = {k, at};
    }
    i = j + 1;
  }
  return depth == 0;
}

// The places as a named list of integer vectors (four per element), with
// the line end the file uses first ("\n", "\r\n", or "" for none) and
// whether it begins with a byte-order mark; R_NilValue where the bytes do
// not scan.  One protect entry, the result's.
SEXP scan_positions(SEXP raw) {
  size_t n = static_cast<size_t>(XLENGTH(raw));
  const unsigned char *b = RAW(raw);
  places *out = reinterpret_cast<places *>(R_alloc(K_COUNT, sizeof(places)));
  memset(out, 0, K_COUNT * sizeof(places));
  if (n > static_cast<size_t>(INT_MAX) - 1 || !scan_places(b, n, out)) return Rf_protect(R_NilValue);
  SEXP res = Rf_protect(Rf_allocVector(VECSXP, K_COUNT + 2));
  SEXP names = Rf_allocVector(STRSXP, K_COUNT + 2);
  Rf_setAttrib(res, R_NamesSymbol, names);
  for (int k = 0; k < K_COUNT; ++k) {
    SEXP v = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(out[k].n));
    SET_VECTOR_ELT(res, k, v);
    if (out[k].n) memcpy(INTEGER(v), out[k].v, out[k].n * sizeof(int));
    SET_STRING_ELT(names, k, Rf_mkChar(kind_names[k]));
  }
  const void *lf = memchr(b, '\n', n);
  const char *eol = "";
  if (lf) {
    size_t at = static_cast<size_t>(static_cast<const unsigned char *>(lf) - b);
    eol = at > 0 && b[at - 1] == '\r' ? "\r\n" : "\n";
  }
  SET_VECTOR_ELT(res, K_COUNT, Rf_mkString(eol));
  SET_STRING_ELT(names, K_COUNT, Rf_mkChar("eol"));
  SET_VECTOR_ELT(res, K_COUNT + 1, Rf_ScalarLogical(n >= 3 && b[0] == 0xef && b[1] == 0xbb && b[2] == 0xbf));
  SET_STRING_ELT(names, K_COUNT + 1, Rf_mkChar("bom"));
  return res;
}

}  // namespace

extern "C" SEXP _read_eaf(SEXP source) {
  check_source("_read_eaf", source);
  xml_reader *x = reinterpret_cast<xml_reader *>(R_alloc(1, sizeof(xml_reader)));
  eaf_state *s = reinterpret_cast<eaf_state *>(R_alloc(1, sizeof(eaf_state)));
  memset(s, 0, sizeof *s);
  s->x = x;
  s->value_depth = -1;
  s->places = TYPEOF(source) == RAWSXP;
  columns_init(&s->columns, C_COUNT, column_names, column_types);
  s->col = s->columns.col;
  buffer_init(&s->value);
  xml_builder b = {"ANNOTATION_DOCUMENT", "the document's root element is not <ANNOTATION_DOCUMENT>: it is not an ELAN file",
                   s, start_element, end_element, value_text, eaf_result};
  SEXP out = read_document("_read_eaf", source, x, &b);
  SEXP pos = TYPEOF(source) == RAWSXP ? scan_positions(source) : Rf_protect(R_NilValue);
  set_element(out, C_COUNT, "positions", pos);
  // the columns' entries, the result's and the places'
  Rf_unprotect(C_COUNT + 2);
  return out;
}
