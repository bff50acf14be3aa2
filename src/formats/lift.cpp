// _read_lift(source): a LIFT lexicon read in one streaming pass into flat
// columns that the R layer (R/lift.R) turns into one row per sense.
//
// Result, a named list:
//   entry_id, entry_order, entry_line   per entry: its id and order
//                 attributes (NA when absent) and the line of its start tag
//   entry_form, entry_form_lang   the first form of its lexical unit
//   entry_morph_type   its morph-type trait (NA when absent)
//   sense_entry, sense_id, sense_pos, sense_definition   per sense: its
//                 entry, id attribute, grammatical-info value and the first
//                 form of its definition (NA when absent)
//   gloss_sense, gloss_lang, gloss_text   per gloss: its sense, lang and text
//   range_href    the href of every <range> of the header
// A <text> element's value is its character data, that of <span> elements
// within it included.  Scratch memory from R_alloc; the reader is closed on
// every way out (read_document(), the walk every XML builder shares).
// Covered by tests/testthat/test-lift.R and fuzz/fuzz_read_flextext.cpp.
#include <climits>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include <corvane.h>
#include "foundation/arena.h"
#include "formats/reader.h"

namespace {

using namespace corvane::xml;

enum kind { K_OTHER, K_ENTRY, K_UNIT, K_SENSE, K_GLOSS, K_DEFINITION, K_FORM, K_TEXT };

enum column {
  C_ENTRY_ID, C_ENTRY_ORDER, C_ENTRY_LINE, C_ENTRY_FORM, C_ENTRY_FORM_LANG, C_ENTRY_MORPH_TYPE, C_SENSE_ENTRY,
  C_SENSE_ID, C_SENSE_POS, C_SENSE_DEFINITION, C_GLOSS_SENSE, C_GLOSS_LANG, C_GLOSS_TEXT, C_RANGE_HREF, C_COUNT
};

const char *const column_names[C_COUNT] = {
    "entry_id", "entry_order", "entry_line", "entry_form", "entry_form_lang", "entry_morph_type", "sense_entry",
    "sense_id", "sense_pos", "sense_definition", "gloss_sense", "gloss_lang", "gloss_text", "range_href"};

const int column_types[C_COUNT] = {STRSXP, STRSXP, INTSXP, STRSXP, STRSXP, STRSXP, INTSXP,
                                   STRSXP, STRSXP, STRSXP, INTSXP, STRSXP, STRSXP, STRSXP};

struct lift_state {
  xml_reader *x;
  xml_columns columns;
  dyn_vector *col;
  kind stack[kMaxDepth + 2];
  int entries, senses;
  int cur_entry, cur_sense;
  bool has_form, has_definition;  // of the current entry, sense
  const char *form_lang;          // of the <form> being read
  int text_depth;                 // depth of the <text> being read, or -1
  text_buffer value;
};

void set_str(dyn_vector *v, int at, const char *s) { SET_STRING_ELT(v->vector, at, Rf_mkCharCE(s, CE_UTF8)); }

kind parent_kind(lift_state *s, int depth) { return depth > 0 ? s->stack[depth - 1] : K_OTHER; }

void start_element(void *data, int depth) {
  lift_state *s = static_cast<lift_state *>(data);
  const char *name = node_name(s->x);
  kind parent = parent_kind(s, depth);
  kind k = K_OTHER;
  if (strcmp(name, "entry") == 0) {
    if (s->entries == INT_MAX) Rf_error("too many entries");
    k = K_ENTRY;
    s->cur_entry = ++s->entries;
    s->cur_sense = 0;
    s->has_form = false;
    const char *id = copy_text(attribute(s->x, "id"));
    const char *order = copy_text(attribute(s->x, "order"));
    push_str(&s->col[C_ENTRY_ID], id);
    push_str(&s->col[C_ENTRY_ORDER], order);
    push_int(&s->col[C_ENTRY_LINE], node_line(s->x));
    push_str(&s->col[C_ENTRY_FORM], nullptr);
    push_str(&s->col[C_ENTRY_FORM_LANG], nullptr);
    push_str(&s->col[C_ENTRY_MORPH_TYPE], nullptr);
  } else if (!s->cur_entry) {
    if (strcmp(name, "range") == 0) {
      const char *href = attribute(s->x, "href");
      if (href) push_str(&s->col[C_RANGE_HREF], copy_text(href));
    }
  } else if (strcmp(name, "lexical-unit") == 0 && parent == K_ENTRY) {
    k = K_UNIT;
  } else if (strcmp(name, "trait") == 0 && parent == K_ENTRY) {
    const char *n = attribute(s->x, "name");
    if (n && strcmp(n, "morph-type") == 0) {
      const char *v = copy_text(attribute(s->x, "value"));
      if (v && STRING_ELT(s->col[C_ENTRY_MORPH_TYPE].vector, s->cur_entry - 1) == NA_STRING) {
        set_str(&s->col[C_ENTRY_MORPH_TYPE], s->cur_entry - 1, v);
      }
    }
  } else if (strcmp(name, "sense") == 0 && parent == K_ENTRY) {
    if (s->senses == INT_MAX) Rf_error("too many senses");
    k = K_SENSE;
    s->cur_sense = ++s->senses;
    s->has_definition = false;
    push_int(&s->col[C_SENSE_ENTRY], s->cur_entry);
    push_str(&s->col[C_SENSE_ID], copy_text(attribute(s->x, "id")));
    push_str(&s->col[C_SENSE_POS], nullptr);
    push_str(&s->col[C_SENSE_DEFINITION], nullptr);
  } else if (strcmp(name, "grammatical-info") == 0 && parent == K_SENSE) {
    const char *v = copy_text(attribute(s->x, "value"));
    if (v && STRING_ELT(s->col[C_SENSE_POS].vector, s->cur_sense - 1) == NA_STRING) {
      set_str(&s->col[C_SENSE_POS], s->cur_sense - 1, v);
    }
  } else if (strcmp(name, "gloss") == 0 && parent == K_SENSE) {
    k = K_GLOSS;
    s->form_lang = copy_text(attribute(s->x, "lang"));
  } else if (strcmp(name, "definition") == 0 && parent == K_SENSE) {
    k = K_DEFINITION;
  } else if (strcmp(name, "form") == 0 && (parent == K_UNIT || parent == K_DEFINITION)) {
    k = K_FORM;
    s->form_lang = copy_text(attribute(s->x, "lang"));
  } else if (strcmp(name, "text") == 0 && (parent == K_FORM || parent == K_GLOSS) && s->text_depth < 0) {
    k = K_TEXT;
    s->text_depth = depth;
    s->value.size = 0;
    s->value.data[0] = '\0';
  }
  s->stack[depth] = k;
}

void end_text(lift_state *s, int depth) {
  s->text_depth = -1;
  kind holder = depth >= 2 ? s->stack[depth - 2] : K_OTHER;
  kind parent = s->stack[depth - 1];
  const char *v = s->value.data;
  if (parent == K_GLOSS) {
    push_int(&s->col[C_GLOSS_SENSE], s->cur_sense);
    push_str(&s->col[C_GLOSS_LANG], s->form_lang);
    push_str(&s->col[C_GLOSS_TEXT], v);
  } else if (holder == K_UNIT && !s->has_form) {
    s->has_form = true;
    set_str(&s->col[C_ENTRY_FORM], s->cur_entry - 1, v);
    if (s->form_lang) set_str(&s->col[C_ENTRY_FORM_LANG], s->cur_entry - 1, s->form_lang);
  } else if (holder == K_DEFINITION && !s->has_definition && s->cur_sense) {
    s->has_definition = true;
    set_str(&s->col[C_SENSE_DEFINITION], s->cur_sense - 1, v);
  }
}

void end_element(void *data, int depth) {
  lift_state *s = static_cast<lift_state *>(data);
  kind k = s->stack[depth];
  if (k == K_TEXT && s->text_depth == depth) end_text(s, depth);
  if (k == K_ENTRY) s->cur_entry = s->cur_sense = 0;
  if (k == K_SENSE) s->cur_sense = 0;
}

text_buffer *text_text(void *data) {
  lift_state *s = static_cast<lift_state *>(data);
  return s->text_depth >= 0 ? &s->value : nullptr;
}

SEXP lift_result(void *data) { return columns_result(&static_cast<lift_state *>(data)->columns, 0); }

}  // namespace

extern "C" SEXP _read_lift(SEXP source) {
  check_source("_read_lift", source);
  xml_reader *x = reinterpret_cast<xml_reader *>(R_alloc(1, sizeof(xml_reader)));
  lift_state *s = reinterpret_cast<lift_state *>(R_alloc(1, sizeof(lift_state)));
  memset(s, 0, sizeof *s);
  s->x = x;
  s->text_depth = -1;
  columns_init(&s->columns, C_COUNT, column_names, column_types);
  s->col = s->columns.col;
  buffer_init(&s->value);
  xml_builder b = {"lift", "the document's root element is not <lift>: it is not a LIFT lexicon", s, start_element, end_element,
                   text_text, lift_result};
  SEXP out = read_document("_read_lift", source, x, &b);
  // the columns' entries, and the result's
  Rf_unprotect(C_COUNT + 1);
  return out;
}
