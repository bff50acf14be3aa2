// _read_eaf(source): an ELAN annotation document read in one streaming pass
// into flat columns that the R layer (R/eaf.R) turns into a corpus: the
// time slots, the linguistic types, the tiers and every annotation with its
// tier, slots or reference, and value.  Nothing is resolved here (slot and
// annotation references are ids as written): R matches them in one vector
// operation each.
//
// Result, a named list:
//   slot_id, slot_value       per TIME_SLOT: its id and TIME_VALUE (NA when
//                             absent or not a whole number of milliseconds)
//   type_id, type_constraint, type_alignable   per LINGUISTIC_TYPE
//   tier_id, tier_type, tier_parent, tier_participant, tier_line   per TIER
//   ann_tier                  per annotation: its tier (1-based, 0 outside
//                             any tier), kind (1 aligned, 2 reference), id,
//   ann_kind, ann_id          slot references (aligned), annotation
//   ann_ts1, ann_ts2          reference and previous annotation
//   ann_ref, ann_prev         (reference), ANNOTATION_VALUE text (as written,
//   ann_value, ann_line       "" when empty) and line
//   time_origin, time_units   from the header (NA when absent)
// Scratch memory from R_alloc; the reader is closed on every way out
// (read_document(), the walk every XML builder shares).
// Covered by tests/testthat/test-eaf.R and fuzz/fuzz_read_flextext.cpp.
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
  C_SLOT_ID, C_SLOT_VALUE, C_TYPE_ID, C_TYPE_CONSTRAINT, C_TYPE_ALIGNABLE, C_TIER_ID, C_TIER_TYPE, C_TIER_PARENT,
  C_TIER_PARTICIPANT, C_TIER_LINE, C_ANN_TIER, C_ANN_KIND, C_ANN_ID, C_ANN_TS1, C_ANN_TS2, C_ANN_REF, C_ANN_PREV,
  C_ANN_VALUE, C_ANN_LINE, C_TIME_ORIGIN, C_TIME_UNITS, C_COUNT
};

const char *const column_names[C_COUNT] = {
    "slot_id", "slot_value", "type_id", "type_constraint", "type_alignable", "tier_id", "tier_type",
    "tier_parent", "tier_participant", "tier_line", "ann_tier", "ann_kind", "ann_id", "ann_ts1",
    "ann_ts2", "ann_ref", "ann_prev", "ann_value", "ann_line", "time_origin", "time_units"};

const int column_types[C_COUNT] = {STRSXP, INTSXP, STRSXP, STRSXP, STRSXP, STRSXP, STRSXP, STRSXP, STRSXP, INTSXP, INTSXP,
                                   INTSXP, STRSXP, STRSXP, STRSXP, STRSXP, STRSXP, STRSXP, INTSXP, STRSXP, STRSXP};

struct eaf_state {
  xml_reader *x;
  xml_columns columns;
  dyn_vector *col;
  int tiers;
  int cur_tier;        // 0 outside a TIER
  int value_depth;     // depth of the ANNOTATION_VALUE being read, or -1
  bool in_annotation;  // an annotation was opened and waits for its value
  text_buffer value;
};

// A TIME_VALUE: a whole number of milliseconds in the int range, else NA.
int time_value(const char *s) {
  if (!s || !*s) return NA_INTEGER;
  char *end = nullptr;
  long v = strtol(s, &end, 10);
  while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')) ++end;
  if (!end || *end || v < 0 || v > INT_MAX - 1) return NA_INTEGER;
  return static_cast<int>(v);
}

// An annotation whose ANNOTATION_VALUE never came: its value is "".
void close_annotation(eaf_state *s) {
  if (!s->in_annotation) return;
  push_text(&s->col[C_ANN_VALUE], "", 0);
  s->in_annotation = false;
}

void start_element(void *data, int depth) {
  eaf_state *s = static_cast<eaf_state *>(data);
  const char *name = node_name(s->x);
  xml_reader *x = s->x;
  if (strcmp(name, "TIME_SLOT") == 0) {
    const char *id = copy_text(attribute(x, "TIME_SLOT_ID"));
    const char *v = copy_text(attribute(x, "TIME_VALUE"));
    push_str(&s->col[C_SLOT_ID], id);
    push_int(&s->col[C_SLOT_VALUE], time_value(v));
  } else if (strcmp(name, "LINGUISTIC_TYPE") == 0) {
    const char *id = copy_text(attribute(x, "LINGUISTIC_TYPE_ID"));
    const char *c = copy_text(attribute(x, "CONSTRAINTS"));
    const char *a = copy_text(attribute(x, "TIME_ALIGNABLE"));
    push_str(&s->col[C_TYPE_ID], id);
    push_str(&s->col[C_TYPE_CONSTRAINT], c);
    push_str(&s->col[C_TYPE_ALIGNABLE], a);
  } else if (strcmp(name, "TIER") == 0) {
    if (s->tiers == INT_MAX) Rf_error("too many tiers");
    const char *id = copy_text(attribute(x, "TIER_ID"));
    const char *type = copy_text(attribute(x, "LINGUISTIC_TYPE_REF"));
    const char *parent = copy_text(attribute(x, "PARENT_REF"));
    const char *who = copy_text(attribute(x, "PARTICIPANT"));
    push_str(&s->col[C_TIER_ID], id);
    push_str(&s->col[C_TIER_TYPE], type);
    push_str(&s->col[C_TIER_PARENT], parent);
    push_str(&s->col[C_TIER_PARTICIPANT], who);
    push_int(&s->col[C_TIER_LINE], node_line(x));
    s->cur_tier = ++s->tiers;
  } else if (strcmp(name, "ALIGNABLE_ANNOTATION") == 0 || strcmp(name, "REF_ANNOTATION") == 0) {
    close_annotation(s);
    bool aligned = name[0] == 'A';
    const char *id = copy_text(attribute(x, "ANNOTATION_ID"));
    const char *ts1 = aligned ? copy_text(attribute(x, "TIME_SLOT_REF1")) : nullptr;
    const char *ts2 = aligned ? copy_text(attribute(x, "TIME_SLOT_REF2")) : nullptr;
    const char *ref = aligned ? nullptr : copy_text(attribute(x, "ANNOTATION_REF"));
    const char *prev = aligned ? nullptr : copy_text(attribute(x, "PREVIOUS_ANNOTATION"));
    push_int(&s->col[C_ANN_TIER], s->cur_tier);
    push_int(&s->col[C_ANN_KIND], aligned ? 1 : 2);
    push_str(&s->col[C_ANN_ID], id);
    push_str(&s->col[C_ANN_TS1], ts1);
    push_str(&s->col[C_ANN_TS2], ts2);
    push_str(&s->col[C_ANN_REF], ref);
    push_str(&s->col[C_ANN_PREV], prev);
    push_int(&s->col[C_ANN_LINE], node_line(x));
    s->in_annotation = true;
  } else if (strcmp(name, "ANNOTATION_VALUE") == 0 && s->in_annotation && s->value_depth < 0) {
    s->value_depth = depth;
    s->value.size = 0;
    s->value.data[0] = '\0';
  } else if (strcmp(name, "HEADER") == 0) {
    const char *u = copy_text(attribute(x, "TIME_UNITS"));
    if (u && s->col[C_TIME_UNITS].count == 0) push_str(&s->col[C_TIME_UNITS], u);
  } else if (strcmp(name, "MEDIA_DESCRIPTOR") == 0) {
    const char *o = copy_text(attribute(x, "TIME_ORIGIN"));
    if (o && s->col[C_TIME_ORIGIN].count == 0) push_str(&s->col[C_TIME_ORIGIN], o);
  }
}

void end_element(void *data, int depth) {
  eaf_state *s = static_cast<eaf_state *>(data);
  const char *name = node_name(s->x);
  if (s->value_depth == depth) {
    s->value_depth = -1;
    push_text(&s->col[C_ANN_VALUE], s->value.data, s->value.size);
    s->in_annotation = false;
  } else if (strcmp(name, "ALIGNABLE_ANNOTATION") == 0 || strcmp(name, "REF_ANNOTATION") == 0) {
    close_annotation(s);
  } else if (strcmp(name, "TIER") == 0) {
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
  return columns_result(&s->columns, 0);
}

}  // namespace

extern "C" SEXP _read_eaf(SEXP source) {
  check_source("_read_eaf", source);
  xml_reader *x = reinterpret_cast<xml_reader *>(R_alloc(1, sizeof(xml_reader)));
  eaf_state *s = reinterpret_cast<eaf_state *>(R_alloc(1, sizeof(eaf_state)));
  memset(s, 0, sizeof *s);
  s->x = x;
  s->value_depth = -1;
  columns_init(&s->columns, C_COUNT, column_names, column_types);
  s->col = s->columns.col;
  buffer_init(&s->value);
  xml_builder b = {"ANNOTATION_DOCUMENT", "the document's root element is not <ANNOTATION_DOCUMENT>: it is not an ELAN file",
                   s, start_element, end_element, value_text, eaf_result};
  SEXP out = read_document("_read_eaf", source, x, &b);
  // the columns' entries, and the result's
  Rf_unprotect(C_COUNT + 1);
  return out;
}
