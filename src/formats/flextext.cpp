// _read_flextext(source): a FLEx interlinear export (the current .flextext
// layout, where a phrase is a <phrase>, and the older one, where a phrase
// is a <word> under <phrases> holding <words>) read in one streaming pass
// into flat columns that the R layer (R/flextext.R) turns into a corpus.
// _flextext_places(source): the same walk, telling besides where every
// item and unit lies in the bytes, and the items' texts left out (what
// writing back needs; the reader itself does without, which keeps it fast).
//
// Result, a named list:
//   layout        "flextext" or "emeld" (the first phrase decides)
//   text_line     per interlinear-text: the line of its start tag
//   phrase_text   per phrase: its text (1-based), line, and the attributes
//   phrase_line   begin-time-offset, end-time-offset and speaker (NA when
//   phrase_begin  absent; tabs and line breaks as blanks)
//   phrase_end
//   phrase_speaker
//   word_phrase   per word: its phrase
//   morph_word    per morph: its word, and its type attribute (NA when
//   morph_type    absent)
//   item_level    per item: 0 text, 1 phrase, 2 word, 3 morph; the number
//   item_owner    of the text, phrase, word or morph it describes; its type
//   item_type     and lang as codes into `types` and `langs`; its text
//   item_lang     (the element's character data, entities resolved, each
//   item_value    tab and line break (CR, LF, NEL, U+2028, U+2029) a blank,
//                 nothing trimmed)
//   odd_item      the items whose text held such a blank (odd_kind 1) or
//   odd_kind      holds a control character (2: DEL, U+0080 to U+009F),
//   odd_line      with the item's line
//   types, langs  the distinct item types and languages (lang "" when absent)
//   lang_decl     the languages the file declares (<language lang=...>) and
//   lang_vernacular whether each is flagged vernacular
//   lost_type     items that reach no column above: their type (NA when
//   lost_line     absent), line and why (1: no text, phrase, word or morph
//   lost_why      holds them; 2: they lie inside another item, whose text
//                 holds theirs)
//   stray         elements other than items that lie where none of the
//                 above can hold them (a word outside any phrase, a morph
//                 outside any word), counted, and the line of the first
//   stray_line
//   bytes         the document's bytes (the raw vector given, or the file's)
//   item_from     (_flextext_places; empty from _read_flextext) per item,
//   item_to       where its content lies in `bytes`, 1-based: its first and
//                 last byte (to = from - 1 when empty; for an empty element
//                 "<item/>" from is its '/' and to NA)
//   item_nested   whether an item holds elements of its own (1) or a text
//   phrase_close  per phrase, word and morph: the '<' of its end tag (the
//   word_close    '/' of "/>" for an empty element); a start tag is found
//   morph_close   from these, as '<' lies in no value
//   item_tag      per item, the '<' of its start tag, the '>' of its end tag
//   item_end      (of "/>" for an empty element) and the layout of its
//   item_layout   line: the blanks before the tag from their last line
//                 break on, as a code into `layouts` (0: the item has no
//                 line of its own)
//   phrase_open   per phrase, word and morph, the '>' of its start tag (of
//   word_open     "/>" for an empty element) and the layout of its line
//   morph_open
//   phrase_layout, word_layout, morph_layout
//   layouts       the distinct layouts
//   tracked       whether the places above are known (a UTF-8 document)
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
#include "formats/xml_writer.h"
#include "foundation/read_file.h"

namespace {

using namespace corvane::xml;

enum kind { K_OTHER, K_TEXT, K_PHRASES, K_PHRASE, K_WORDS, K_WORD, K_MORPHEMES, K_MORPH, K_ITEM, K_LANGUAGE };

enum column {
  C_TEXT_LINE, C_PHRASE_TEXT, C_PHRASE_LINE, C_PHRASE_BEGIN, C_PHRASE_END, C_PHRASE_SPEAKER, C_WORD_PHRASE,
  C_MORPH_WORD, C_MORPH_TYPE, C_ITEM_LEVEL, C_ITEM_OWNER, C_ITEM_TYPE, C_ITEM_LANG, C_ITEM_VALUE, C_LANG_DECL,
  C_LANG_VERN, C_ITEM_FROM, C_ITEM_TO, C_ITEM_NESTED, C_PHRASE_CLOSE, C_WORD_CLOSE, C_MORPH_CLOSE,
  C_ITEM_TAG, C_ITEM_END, C_ITEM_LAYOUT, C_PHRASE_OPEN, C_WORD_OPEN, C_MORPH_OPEN, C_PHRASE_LAYOUT, C_WORD_LAYOUT, C_MORPH_LAYOUT, C_LOST_TYPE, C_LOST_LINE, C_LOST_WHY, C_ODD_ITEM, C_ODD_KIND, C_ODD_LINE, C_COUNT
};

const char *const column_names[C_COUNT] = {
    "text_line",  "phrase_text", "phrase_line", "phrase_begin", "phrase_end", "phrase_speaker",
    "word_phrase", "morph_word", "morph_type", "item_level", "item_owner", "item_type",
    "item_lang",  "item_value",  "lang_decl",  "lang_vernacular", "item_from",
    "item_to", "item_nested", "phrase_close", "word_close", "morph_close",
    "item_tag", "item_end", "item_layout", "phrase_open", "word_open", "morph_open", "phrase_layout", "word_layout", "morph_layout", "lost_type", "lost_line", "lost_why", "odd_item", "odd_kind", "odd_line"};

const int column_types[C_COUNT] = {INTSXP, INTSXP, INTSXP, STRSXP, STRSXP, STRSXP, INTSXP, INTSXP,
                                   STRSXP, INTSXP, INTSXP, INTSXP, INTSXP, STRSXP, STRSXP, INTSXP,
                                   INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP,
                                   INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP,
                                   STRSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP};

struct flex_state {
  xml_reader *x;
  xml_columns columns;
  dyn_vector *col;
  interner types, langs, layouts;
  kind stack[kMaxDepth + 2];
  int texts, phrases, words, morphs;
  int cur_text, cur_phrase, cur_word, cur_morph;  // 0 when outside
  // the item being read
  bool in_item;
  int item_depth, item_level, item_owner, item_type, item_lang, items;
  long elements, item_elements;  // elements met, and when the item began
  text_buffer value;
  int layout;  // 0 unknown, 1 flextext, 2 emeld
  SEXP bytes;
  bool track;  // find where items and units lie
  char layout_buffer[256];
  int stray, stray_line;
  // where the tags of the open elements lie in the bytes (0-based)
  source_cursor cur;
  long tag_at[kMaxDepth + 2], close_at[kMaxDepth + 2];
  bool empty_at[kMaxDepth + 2];
  int unit_at[kMaxDepth + 2];  // the unit an open phrase, word or morph is (0-based)
};

void note_stray(flex_state *s) {
  if (s->stray++ == 0) s->stray_line = node_line(s->x);
}

// An item that reaches no column: its type, line and why.
void note_lost(flex_state *s, int why) {
  push_str(&s->col[C_LOST_TYPE], attribute(s->x, "type"));
  push_int(&s->col[C_LOST_LINE], node_line(s->x));
  push_int(&s->col[C_LOST_WHY], why);
}

// An attribute's value (a copy in transient memory) with each tab and line
// break that a character reference wrote a blank.
const char *blanked(const char *v) {
  if (!v || !strpbrk(v, "\t\n\r")) return v;
  char *c = const_cast<char *>(v);
  for (char *q = c; *q; ++q)
    if (*q == '\t' || *q == '\n' || *q == '\r') *q = ' ';
  return c;
}

// A byte offset as a 1-based position (NA where the place is unknown).
int position(const flex_state *s, long at) {
  return s->cur.ok && at >= 0 && at < INT_MAX ? static_cast<int>(at + 1) : NA_INTEGER;
}

bool blank(unsigned char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }

// Where the run of blanks and line breaks that ends before offset `at`
// begins (`at` itself where none does).
long run_before(const flex_state *s, long at) {
  const unsigned char *p = s->cur.p;
  long q = at;
  while (q > 0 && blank(p[q - 1])) --q;
  return q;
}

// The layout a new line before offset `at` takes: the run of blanks there
// from its last line break on (a CR before it included), as a code into
// `layouts`; 0 where the run holds no line break.
int layout_code(flex_state *s, long at) {
  if (!s->cur.ok || at < 0) return NA_INTEGER;
  const unsigned char *p = s->cur.p;
  long q = run_before(s, at), lf = at - 1;
  while (lf >= q && p[lf] != '\n') --lf;
  if (lf < q) return 0;
  if (lf > q && p[lf - 1] == '\r') --lf;
  size_t n = static_cast<size_t>(at - lf);
  char *text = n < sizeof s->layout_buffer ? s->layout_buffer : R_alloc(n + 1, 1);
  memcpy(text, p + lf, n);
  text[n] = '\0';
  return intern(&s->layouts, text);
}

// The '>' of the end tag whose '<' lies at `at`.
long tag_end(const flex_state *s, long at) {
  if (!s->cur.ok || at < 0) return -1;
  const void *gt = memchr(s->cur.p + at, '>', s->cur.n - static_cast<size_t>(at));
  return gt ? static_cast<long>(static_cast<const unsigned char *>(gt) - s->cur.p) : -1;
}

// A unit's end found: where its end tag lies (the '/' of "/>" for an
// empty unit).
void unit_end(flex_state *s, int close_col, int at, long end) {
  INTEGER(s->col[close_col].vector)[at] = position(s, end);
}

// A unit's start: where its start tag ends (the '>'; of "/>" for an empty
// unit) and the layout of its line; room for where it ends.
void unit_start(flex_state *s, int close_col, int open_col, int layout_col, int depth) {
  push_int(&s->col[close_col], NA_INTEGER);
  push_int(&s->col[open_col], position(s, s->close_at[depth]));
  push_int(&s->col[layout_col], layout_code(s, s->tag_at[depth]));
}

void start_element(void *data, int depth) {
  flex_state *s = static_cast<flex_state *>(data);
  const char *name = node_name(s->x);
  kind parent = depth > 0 ? s->stack[depth - 1] : K_OTHER;
  kind k = K_OTHER;
  bool is_item = strcmp(name, "item") == 0;
  ++s->elements;
  if (s->track) {
    // an item's content, and a unit's, begin after its start tag
    bool want_close = is_item || strcmp(name, "word") == 0 || strcmp(name, "morph") == 0 || strcmp(name, "phrase") == 0;
    s->empty_at[depth] = xmlTextReaderIsEmptyElement(s->x->r) == 1;
    source_start(&s->cur, want_close, s->empty_at[depth], &s->tag_at[depth], &s->close_at[depth]);
  }
  if (is_item) {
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
      s->unit_at[depth] = s->phrases - 1;
      if (s->track) unit_start(s, C_PHRASE_CLOSE, C_PHRASE_OPEN, C_PHRASE_LAYOUT, depth);
      push_int(&s->col[C_PHRASE_TEXT], s->cur_text);
      push_int(&s->col[C_PHRASE_LINE], node_line(s->x));
      const char *b = copy_text(attribute(s->x, "begin-time-offset"));
      const char *e = copy_text(attribute(s->x, "end-time-offset"));
      const char *sp = copy_text(attribute(s->x, "speaker"));
      push_str(&s->col[C_PHRASE_BEGIN], b);
      push_str(&s->col[C_PHRASE_END], e);
      push_str(&s->col[C_PHRASE_SPEAKER], blanked(sp));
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
      s->unit_at[depth] = s->words - 1;
      if (s->track) unit_start(s, C_WORD_CLOSE, C_WORD_OPEN, C_WORD_LAYOUT, depth);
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
      s->unit_at[depth] = s->morphs - 1;
      if (s->track) unit_start(s, C_MORPH_CLOSE, C_MORPH_OPEN, C_MORPH_LAYOUT, depth);
      push_int(&s->col[C_MORPH_WORD], s->cur_word);
      push_str(&s->col[C_MORPH_TYPE], blanked(copy_text(attribute(s->x, "type"))));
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
      if (s->in_item) {
        // an item inside an item: its text is the outer one's
        note_lost(s, 2);
        s->stack[depth] = K_OTHER;
        break;
      }
      int level, owner;
      switch (parent) {
        case K_MORPH: level = 3; owner = s->cur_morph; break;
        case K_WORD: level = 2; owner = s->cur_word; break;
        case K_PHRASE: level = 1; owner = s->cur_phrase; break;
        case K_TEXT: level = 0; owner = s->cur_text; break;
        default: level = 0; owner = 0; break;  // anywhere else: stray
      }
      if (!owner) {
        note_lost(s, 1);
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
      s->item_elements = s->elements;
      s->value.size = 0;
      s->value.data[0] = '\0';
      break;
    }
    default:
      break;
  }
}

// The item's text with each tab and line break a blank: 1 when it held
// one, 2 when it holds a control character other than those, else 0.
int clean_value(text_buffer *v) {
  unsigned char *p = reinterpret_cast<unsigned char *>(v->data);
  size_t n = v->size, out = 0;
  int kind = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char b = p[i];
    if (b == '\t' || b == '\n' || b == '\r') {
      p[out++] = ' ';
      if (!kind) kind = 1;
    } else if (b == 0x7F) {
      p[out++] = b;
      kind = 2;
    } else if (b == 0xC2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) {
      if (p[i + 1] == 0x85) {
        p[out++] = ' ';
        if (!kind) kind = 1;
      } else {
        p[out++] = b;
        p[out++] = p[i + 1];
        kind = 2;
      }
      ++i;
    } else if (b == 0xE2 && i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
      p[out++] = ' ';
      if (!kind) kind = 1;
      i += 2;
    } else {
      p[out++] = b;
    }
  }
  v->size = out;
  v->data[out] = '\0';
  return kind;
}

void end_item(flex_state *s, long end) {
  int d = s->item_depth;
  long close = s->close_at[d];
  if (!s->track) {
  } else if (s->empty_at[d]) {
    push_int(&s->col[C_ITEM_FROM], position(s, end));
    push_int(&s->col[C_ITEM_TO], NA_INTEGER);
  } else {
    push_int(&s->col[C_ITEM_FROM], position(s, close + 1));
    push_int(&s->col[C_ITEM_TO], position(s, end - 1));
  }
  if (s->track) {
    push_int(&s->col[C_ITEM_NESTED], s->elements > s->item_elements);
    push_int(&s->col[C_ITEM_TAG], position(s, s->tag_at[d]));
    push_int(&s->col[C_ITEM_END], s->empty_at[d] ? position(s, close) : position(s, tag_end(s, end)));
    push_int(&s->col[C_ITEM_LAYOUT], layout_code(s, s->tag_at[d]));
  }
  push_int(&s->col[C_ITEM_LEVEL], s->item_level);
  push_int(&s->col[C_ITEM_OWNER], s->item_owner);
  push_int(&s->col[C_ITEM_TYPE], s->item_type);
  push_int(&s->col[C_ITEM_LANG], s->item_lang);
  ++s->items;
  s->in_item = false;
  // the places alone: no text
  if (s->track) return;
  int odd = clean_value(&s->value);
  if (odd) {
    push_int(&s->col[C_ODD_ITEM], s->items);
    push_int(&s->col[C_ODD_KIND], odd);
    // at its end the reader's node is still the item, with its first line
    push_int(&s->col[C_ODD_LINE], node_line(s->x));
  }
  push_text(&s->col[C_ITEM_VALUE], s->value.data, s->value.size);
}

void end_element(void *data, int depth) {
  flex_state *s = static_cast<flex_state *>(data);
  kind k = s->stack[depth];
  long end = s->track ? source_end(&s->cur) : -1;
  if (s->in_item && depth == s->item_depth) end_item(s, end);
  switch (k) {
    case K_TEXT: s->cur_text = s->cur_phrase = s->cur_word = s->cur_morph = 0; break;
    case K_PHRASE:
      if (s->track) unit_end(s, C_PHRASE_CLOSE, s->unit_at[depth], end);
      s->cur_phrase = s->cur_word = s->cur_morph = 0;
      break;
    case K_WORD:
      if (s->track) unit_end(s, C_WORD_CLOSE, s->unit_at[depth], end);
      s->cur_word = s->cur_morph = 0;
      break;
    case K_MORPH:
      if (s->track) unit_end(s, C_MORPH_CLOSE, s->unit_at[depth], end);
      s->cur_morph = 0;
      break;
    default: break;
  }
}

text_buffer *item_text(void *data) {
  flex_state *s = static_cast<flex_state *>(data);
  return s->in_item && !s->track ? &s->value : nullptr;
}

SEXP flex_result(void *data) {
  flex_state *s = static_cast<flex_state *>(data);
  xml_reader *x = s->x;
  if (!s->texts) {
    fail_here(x, "the document holds no <interlinear-text> element: it is not a FLEx interlinear export");
    return R_NilValue;
  }
  SEXP out = columns_result(&s->columns, 9);
  set_element(out, C_COUNT, "types", interner_strings(&s->types));
  set_element(out, C_COUNT + 1, "langs", interner_strings(&s->langs));
  set_element(out, C_COUNT + 2, "layout", Rf_mkString(s->layout == 2 ? "emeld" : "flextext"));
  set_element(out, C_COUNT + 3, "stray", Rf_ScalarInteger(s->stray));
  set_element(out, C_COUNT + 4, "stray_line", Rf_ScalarInteger(s->stray_line));
  set_element(out, C_COUNT + 5, "nodes", Rf_ScalarInteger(static_cast<int>(x->nodes > INT_MAX ? INT_MAX : x->nodes)));
  set_element(out, C_COUNT + 6, "bytes", s->bytes);
  set_element(out, C_COUNT + 7, "tracked", Rf_ScalarLogical(s->cur.ok));
  set_element(out, C_COUNT + 8, "layouts", interner_strings(&s->layouts));
  // the entries of the columns, the interners and `out` are released by
  // the caller
  return out;
}

}  // namespace

namespace {

SEXP read_flex(const char *fn, SEXP source, bool track) {
  check_source(fn, source);
  // the document's bytes, kept for writing back: a file is read whole
  SEXP bytes = source;
  if (TYPEOF(source) != RAWSXP) {
    const char *why = nullptr;
    corvane::file_read_options opt = {R_PosInf, true, false};
    bytes = corvane::read_regular_file(R_ExpandFileName(Rf_translateChar(STRING_ELT(source, 0))), opt, &why);
    if (bytes == R_NilValue) Rf_error("%s(): cannot open the file: %s", fn, why);
  }
  Rf_protect(bytes);
  xml_reader *x = reinterpret_cast<xml_reader *>(R_alloc(1, sizeof(xml_reader)));
  flex_state *s = reinterpret_cast<flex_state *>(R_alloc(1, sizeof(flex_state)));
  memset(s, 0, sizeof *s);
  s->x = x;
  s->bytes = bytes;
  s->track = track;
  const unsigned char *p = RAW(bytes);
  size_t n = static_cast<size_t>(XLENGTH(bytes));
  source_init(&s->cur, p, n, track && source_is_utf8(p, n));
  columns_init(&s->columns, C_COUNT, column_names, column_types);
  s->col = s->columns.col;
  interner_init(&s->types);
  interner_init(&s->langs);
  interner_init(&s->layouts);
  buffer_init(&s->value);
  // any root: FLEx exports differ in theirs
  xml_builder b = {nullptr, nullptr, s, start_element, end_element, item_text, flex_result};
  SEXP out = read_document(fn, bytes, x, &b);
  // the bytes', the columns' and the interners' entries, and the result's
  Rf_unprotect(1 + C_COUNT + 3 + 1);
  return out;
}

}  // namespace

extern "C" SEXP _read_flextext(SEXP source) { return read_flex("_read_flextext", source, false); }

extern "C" SEXP _flextext_places(SEXP source) { return read_flex("_flextext_places", source, true); }
