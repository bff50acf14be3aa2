// _read_flextext(source): a FLEx interlinear export (the current .flextext
// layout, where a phrase is a <phrase>, and the older one, where a phrase
// is a <word> under <phrases> holding <words>) read in one streaming pass
// into flat columns that the R layer (R/flextext.R) turns into a corpus.
//
// Result, a named list:
//   layout        "flextext" or "emeld" (the first phrase decides)
//   text_line     per interlinear-text: the line of its start tag
//   phrase_text   per phrase: its text (1-based), line, and the attributes
//   phrase_line   begin-time-offset, end-time-offset and speaker (NA when
//   phrase_begin  absent)
//   phrase_end
//   phrase_speaker
//   word_phrase   per word: its phrase
//   morph_word    per morph: its word, and its type attribute (NA when
//   morph_type    absent)
//   item_level    per item: 0 text, 1 phrase, 2 word, 3 morph; the number
//   item_owner    of the text, phrase, word or morph it describes; its type
//   item_type     and lang as codes into `types` and `langs`; its text
//   item_lang     (the element's character data, entities resolved, as
//   item_value    written: nothing trimmed)
//   types, langs  the distinct item types and languages (lang "" when absent)
//   lang_decl     the languages the file declares (<language lang=...>) and
//   lang_vernacular whether each is flagged vernacular
//   stray         elements that lie where none of the above can hold them
//                 (a word outside any phrase, a morph outside any word, an
//                 item that is not the child of a text, phrase, word or morph), counted, and the line of the first
//   stray_line
// Scratch memory from R_alloc; every R vector under construction holds one
// protect entry; the reader is closed on every way out (read_document(),
// the walk every XML builder shares).
// Covered by tests/testthat/test-flextext.R and fuzz/fuzz_read_flextext.cpp.
#include <climits>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include <corvane.h>
#include "foundation/arena.h"
#include "foundation/loops.h"
#include "formats/reader.h"

namespace {

using namespace corvane::xml;

enum kind { K_OTHER, K_TEXT, K_PHRASES, K_PHRASE, K_WORDS, K_WORD, K_MORPHEMES, K_MORPH, K_ITEM, K_LANGUAGE };

enum column {
  C_TEXT_LINE, C_PHRASE_TEXT, C_PHRASE_LINE, C_PHRASE_BEGIN, C_PHRASE_END, C_PHRASE_SPEAKER, C_WORD_PHRASE,
  C_MORPH_WORD, C_MORPH_TYPE, C_ITEM_LEVEL, C_ITEM_OWNER, C_ITEM_TYPE, C_ITEM_LANG, C_ITEM_VALUE, C_LANG_DECL,
  C_LANG_VERN, C_COUNT
};

const char *const column_names[C_COUNT] = {
    "text_line",  "phrase_text", "phrase_line", "phrase_begin", "phrase_end", "phrase_speaker",
    "word_phrase", "morph_word", "morph_type", "item_level", "item_owner", "item_type",
    "item_lang",  "item_value",  "lang_decl",  "lang_vernacular"};

const int column_types[C_COUNT] = {INTSXP, INTSXP, INTSXP, STRSXP, STRSXP, STRSXP, INTSXP, INTSXP,
                                   STRSXP, INTSXP, INTSXP, INTSXP, INTSXP, STRSXP, STRSXP, INTSXP};

struct flex_state {
  xml_reader *x;
  xml_columns columns;
  dyn_vector *col;
  interner types, langs;
  kind stack[kMaxDepth + 2];
  int texts, phrases, words, morphs;
  int cur_text, cur_phrase, cur_word, cur_morph;  // 0 when outside
  // the item being read
  bool in_item;
  int item_depth, item_level, item_owner, item_type, item_lang;
  text_buffer value;
  int layout;  // 0 unknown, 1 flextext, 2 emeld
  int stray, stray_line;
};

void note_stray(flex_state *s) {
  if (s->stray++ == 0) s->stray_line = node_line(s->x);
}

void start_element(void *data, int depth) {
  flex_state *s = static_cast<flex_state *>(data);
  const char *name = node_name(s->x);
  kind parent = depth > 0 ? s->stack[depth - 1] : K_OTHER;
  kind k = K_OTHER;
  if (strcmp(name, "item") == 0) {
    k = K_ITEM;
  } else if (strcmp(name, "word") == 0) {
    if (parent == K_PHRASES) {
      k = K_PHRASE;
      if (!s->layout) s->layout = 2;
    } else {
      k = K_WORD;
    }
  } else if (strcmp(name, "morph") == 0) {
    k = K_MORPH;
  } else if (strcmp(name, "phrase") == 0) {
    k = K_PHRASE;
    if (!s->layout) s->layout = 1;
  } else if (strcmp(name, "interlinear-text") == 0) {
    k = K_TEXT;
  } else if (strcmp(name, "phrases") == 0) {
    k = K_PHRASES;
  } else if (strcmp(name, "words") == 0) {
    k = K_WORDS;
  } else if (strcmp(name, "morphemes") == 0) {
    k = K_MORPHEMES;
  } else if (strcmp(name, "language") == 0) {
    k = K_LANGUAGE;
  }
  s->stack[depth] = k;
  switch (k) {
    case K_TEXT:
      if (s->texts == INT_MAX) Rf_error("too many texts");
      s->cur_text = ++s->texts;
      s->cur_phrase = s->cur_word = s->cur_morph = 0;
      push_int(&s->col[C_TEXT_LINE], node_line(s->x));
      break;
    case K_PHRASE: {
      if (!s->cur_text) {
        note_stray(s);
        s->stack[depth] = K_OTHER;
        break;
      }
      if (s->phrases == INT_MAX) Rf_error("too many phrases");
      s->cur_phrase = ++s->phrases;
      s->cur_word = s->cur_morph = 0;
      push_int(&s->col[C_PHRASE_TEXT], s->cur_text);
      push_int(&s->col[C_PHRASE_LINE], node_line(s->x));
      const char *b = copy_text(attribute(s->x, "begin-time-offset"));
      const char *e = copy_text(attribute(s->x, "end-time-offset"));
      const char *sp = copy_text(attribute(s->x, "speaker"));
      push_str(&s->col[C_PHRASE_BEGIN], b);
      push_str(&s->col[C_PHRASE_END], e);
      push_str(&s->col[C_PHRASE_SPEAKER], sp);
      break;
    }
    case K_WORD:
      if (!s->cur_phrase) {
        note_stray(s);
        s->stack[depth] = K_OTHER;
        break;
      }
      if (s->words == INT_MAX) Rf_error("too many words");
      s->cur_word = ++s->words;
      s->cur_morph = 0;
      push_int(&s->col[C_WORD_PHRASE], s->cur_phrase);
      break;
    case K_MORPH: {
      if (!s->cur_word) {
        note_stray(s);
        s->stack[depth] = K_OTHER;
        break;
      }
      if (s->morphs == INT_MAX) Rf_error("too many morphemes");
      s->cur_morph = ++s->morphs;
      push_int(&s->col[C_MORPH_WORD], s->cur_word);
      push_str(&s->col[C_MORPH_TYPE], copy_text(attribute(s->x, "type")));
      break;
    }
    case K_LANGUAGE: {
      const char *lang = copy_text(attribute(s->x, "lang"));
      const char *vern = copy_text(attribute(s->x, "vernacular"));
      if (lang) {
        push_str(&s->col[C_LANG_DECL], lang);
        push_int(&s->col[C_LANG_VERN], vern && strcmp(vern, "true") == 0);
      }
      break;
    }
    case K_ITEM: {
      if (s->in_item) break;  // an item inside an item: its text is the outer one's
      int level, owner;
      switch (parent) {
        case K_MORPH: level = 3; owner = s->cur_morph; break;
        case K_WORD: level = 2; owner = s->cur_word; break;
        case K_PHRASE: level = 1; owner = s->cur_phrase; break;
        case K_TEXT: level = 0; owner = s->cur_text; break;
        default: level = 0; owner = 0; break;  // anywhere else: stray
      }
      if (!owner) {
        note_stray(s);
        s->stack[depth] = K_OTHER;
        break;
      }
      const char *type = attribute(s->x, "type");
      s->item_type = intern(&s->types, type ? type : "");
      const char *lang = attribute(s->x, "lang");
      s->item_lang = intern(&s->langs, lang ? lang : "");
      s->in_item = true;
      s->item_depth = depth;
      s->item_level = level;
      s->item_owner = owner;
      s->value.size = 0;
      s->value.data[0] = '\0';
      break;
    }
    default:
      break;
  }
}

void end_item(flex_state *s) {
  push_int(&s->col[C_ITEM_LEVEL], s->item_level);
  push_int(&s->col[C_ITEM_OWNER], s->item_owner);
  push_int(&s->col[C_ITEM_TYPE], s->item_type);
  push_int(&s->col[C_ITEM_LANG], s->item_lang);
  push_text(&s->col[C_ITEM_VALUE], s->value.data, s->value.size);
  s->in_item = false;
}

void end_element(void *data, int depth) {
  flex_state *s = static_cast<flex_state *>(data);
  kind k = s->stack[depth];
  if (s->in_item && depth == s->item_depth) end_item(s);
  switch (k) {
    case K_TEXT: s->cur_text = s->cur_phrase = s->cur_word = s->cur_morph = 0; break;
    case K_PHRASE: s->cur_phrase = s->cur_word = s->cur_morph = 0; break;
    case K_WORD: s->cur_word = s->cur_morph = 0; break;
    case K_MORPH: s->cur_morph = 0; break;
    default: break;
  }
}

text_buffer *item_text(void *data) {
  flex_state *s = static_cast<flex_state *>(data);
  return s->in_item ? &s->value : nullptr;
}

SEXP flex_result(void *data) {
  flex_state *s = static_cast<flex_state *>(data);
  xml_reader *x = s->x;
  if (!s->texts) {
    fail_here(x, "the document holds no <interlinear-text> element: it is not a FLEx interlinear export");
    return R_NilValue;
  }
  SEXP out = columns_result(&s->columns, 6);
  set_element(out, C_COUNT, "types", interner_strings(&s->types));
  set_element(out, C_COUNT + 1, "langs", interner_strings(&s->langs));
  set_element(out, C_COUNT + 2, "layout", Rf_mkString(s->layout == 2 ? "emeld" : "flextext"));
  set_element(out, C_COUNT + 3, "stray", Rf_ScalarInteger(s->stray));
  set_element(out, C_COUNT + 4, "stray_line", Rf_ScalarInteger(s->stray_line));
  set_element(out, C_COUNT + 5, "nodes", Rf_ScalarInteger(static_cast<int>(x->nodes > INT_MAX ? INT_MAX : x->nodes)));
  // the entries of the columns, the interners and `out` are released by
  // the caller
  return out;
}

}  // namespace

extern "C" SEXP _read_flextext(SEXP source) {
  check_source("_read_flextext", source);
  xml_reader *x = reinterpret_cast<xml_reader *>(R_alloc(1, sizeof(xml_reader)));
  flex_state *s = reinterpret_cast<flex_state *>(R_alloc(1, sizeof(flex_state)));
  memset(s, 0, sizeof *s);
  s->x = x;
  columns_init(&s->columns, C_COUNT, column_names, column_types);
  s->col = s->columns.col;
  interner_init(&s->types);
  interner_init(&s->langs);
  buffer_init(&s->value);
  // any root: FLEx exports differ in theirs
  xml_builder b = {nullptr, nullptr, s, start_element, end_element, item_text, flex_result};
  SEXP out = read_document("_read_flextext", source, x, &b);
  // the columns' and the interners' entries, and the result's
  Rf_unprotect(C_COUNT + 2 + 1);
  return out;
}
