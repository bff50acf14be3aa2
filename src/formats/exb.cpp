// _read_exb(source): an EXMARaLDA basic transcription read in one streaming
// pass, on the document walk the XML builders share, into flat columns that
// the R layer (R/exb.R) turns into a corpus: the common timeline, the
// speaker table, the tiers and every event with its tier, its timeline
// points and its text.  Nothing is resolved here (timeline points are ids
// as written): R matches them in one vector operation.
//
// Result, a named list:
//   tli_time, tli_line           per timeline point, in document order: its
//                                time attribute as seconds (NA when absent)
//                                and line
//   speaker_id, speaker_abbreviation, speaker_sex, speaker_languages,
//   speaker_line                 per speaker: id, abbreviation, sex, the
//                                languages used (blank-separated), line
//   tier_id, tier_speaker, tier_category, tier_type, tier_display,
//   tier_line                    per tier: its attributes (NA when absent)
//                                and line
//   event_tier, event_start,     per event: its tier (1-based), start and
//   event_end, event_text,       end as places on the timeline (the number
//   event_line                   of the point with that id in document
//                                order; 0 for an id the timeline lacks, NA
//                                when the attribute is absent), text (the
//                                character data of the event without the
//                                white space at its ends, which separates
//                                words in the format; "" when empty), line
//   file_url, file_line          every referenced-file's url, and line
//   project, transcription       the project and transcription names (NA
//                                when absent)
//   stray, stray_line            elements inside an event, events outside
//                                a tier and speakers inside a speaker:
//                                counted, the first's line
//   problem, problem_line        the first fault of the timeline (a point
//                                without an id or with a time that is not a
//                                number, an id used twice, an event at a
//                                point the timeline lacks) as a sentence,
//                                and its line; NA and 0 for none
// Timeline point ids are numbered once as they come (the timeline mostly
// comes first, each event mostly starts where the one before it ended):
// no R string is made for them.
// Scratch memory from R_alloc; the reader is closed on every way out
// (read_document()).
// Covered by tests/testthat/test-exb.R and fuzz/fuzz_read_flextext.cpp.
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Utils.h>

#include <corvane.h>
#include "foundation/arena.h"
#include "formats/reader.h"

namespace {

using namespace corvane::xml;

enum column {
  C_TLI_LINE, C_SPK_ID, C_SPK_ABBR, C_SPK_SEX, C_SPK_LANGS, C_SPK_LINE, C_TIER_ID, C_TIER_SPEAKER,
  C_TIER_CATEGORY, C_TIER_TYPE, C_TIER_DISPLAY, C_TIER_LINE, C_EV_TIER, C_EV_START, C_EV_END, C_EV_TEXT, C_EV_LINE,
  C_FILE_URL, C_FILE_LINE, C_COUNT
};

const char *const column_names[C_COUNT] = {
    "tli_line", "speaker_id", "speaker_abbreviation", "speaker_sex", "speaker_languages",
    "speaker_line", "tier_id", "tier_speaker", "tier_category", "tier_type", "tier_display", "tier_line", "event_tier",
    "event_start", "event_end", "event_text", "event_line", "file_url", "file_line"};

const int column_types[C_COUNT] = {INTSXP, STRSXP, STRSXP, STRSXP, STRSXP, INTSXP, STRSXP, STRSXP, STRSXP,
                                   STRSXP, STRSXP, INTSXP, INTSXP, INTSXP, INTSXP, STRSXP, INTSXP, STRSXP, INTSXP};

// What a text being collected becomes.
enum target { X_NONE, X_EVENT, X_ABBREVIATION, X_PROJECT, X_TRANSCRIPTION };

struct exb_state {
  xml_reader *x;
  xml_columns columns;
  dyn_vector *col;
  int tiers;
  int cur_tier;      // 0 outside a <tier>
  bool in_speaker;   // inside a <speaker>, of this depth
  int speaker_depth;
  bool has_abbr;     // its abbreviation read
  text_buffer langs; // its languages
  // the text being collected: of which element, at which depth
  target what;
  int what_depth;
  int inner;         // elements open inside an event
  text_buffer value;
  interner points;   // timeline point ids
  int *place;        // the timeline place of each id's number (0: none yet)
  size_t place_room;
  int tlis;          // timeline points so far
  double *times;     // their times (the growable columns hold no doubles)
  size_t times_room;
  int last_end;      // the end point of the last event
  const char *problem;
  int problem_line;
  const char *project, *transcription;
  int stray, stray_line;
};

void note_stray(exb_state *s) {
  if (s->stray++ == 0) s->stray_line = node_line(s->x);
}

void collect(exb_state *s, target t, int depth) {
  s->what = t;
  s->what_depth = depth;
  s->inner = 0;
  s->value.size = 0;
  s->value.data[0] = '\0';
}

// A timeline point id as its number (NA for none).  Events mostly follow
// the timeline: one starts where the one before it ended and ends at the
// next point, so that guess is checked before the table is searched.
int point_code(exb_state *s, const char *id, int guess) {
  if (!id) return NA_INTEGER;
  if (interned_as(&s->points, guess, id)) return guess;
  return intern(&s->points, id);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The time of the timeline point just counted.
void push_time(exb_state *s, double x) {
  if (static_cast<size_t>(s->tlis) > s->times_room) {
    size_t room = 2 * s->times_room;
    double *fresh = reinterpret_cast<double *>(R_alloc(room, sizeof(double)));
    memcpy(fresh, s->times, s->times_room * sizeof(double));
    s->times = fresh;
    s->times_room = room;
  }
  s->times[s->tlis - 1] = x;
}

// The first fault of the timeline, at the current node's line.
void note_problem(exb_state *s, const char *what) {
  if (s->problem) return;
  s->problem = copy_text(what);
  s->problem_line = node_line(s->x);
}

// A piece of the file for a message: its first 200 bytes, cut at a
// character.
const char *shown(const char *piece) {
  size_t n = strlen(piece);
  if (n <= 200) return piece;
  n = 200;
  while (n > 0 && (static_cast<unsigned char>(piece[n]) & 0xC0) == 0x80) --n;
  char *cut = R_alloc(n + 4, 1);
  memcpy(cut, piece, n);
  memcpy(cut + n, "...", 4);
  return cut;
}

// A message with one or two pieces of the file in it.
const char *compose2(const char *fmt, const char *one, const char *two) {
  one = shown(one);
  two = shown(two);
  size_t size = strlen(fmt) + strlen(one) + strlen(two) + 1;
  char *out = R_alloc(size, 1);
  snprintf(out, size, fmt, one, two);
  return out;
}

const char *compose(const char *fmt, const char *piece) { return compose2(fmt, piece, ""); }

// A time attribute as seconds: a finite decimal number (blanks around it
// allowed), read in the C locale's notation.
bool seconds(const char *t, double *out) {
  const char *q = t;
  while (is_blank(*q)) ++q;
  if (!*q) return false;
  // only the characters of a decimal number: strtod would take hex and inf
  for (const char *c = q; *c && !is_blank(*c); ++c) {
    if (!((*c >= '0' && *c <= '9') || *c == '.' || *c == '-' || *c == '+' || *c == 'e' || *c == 'E')) return false;
  }
  char *end = nullptr;
  static const bool c_point = localeconv()->decimal_point[0] == '.';
  double v = c_point ? strtod(q, &end) : R_strtod(q, &end);
  if (end == q) return false;
  while (is_blank(*end)) ++end;
  if (*end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

int place_of(exb_state *s, int code) {
  return code >= 1 && static_cast<size_t>(code) < s->place_room ? s->place[code] : 0;
}

void set_place(exb_state *s, int code, int place) {
  if (static_cast<size_t>(code) >= s->place_room) {
    size_t room = s->place_room * 2;
    while (room <= static_cast<size_t>(code)) room *= 2;
    int *fresh = reinterpret_cast<int *>(R_alloc(room, sizeof(int)));
    memset(fresh, 0, room * sizeof(int));
    memcpy(fresh, s->place, s->place_room * sizeof(int));
    s->place = fresh;
    s->place_room = room;
  }
  s->place[code] = place;
}

void start_element(void *data, int depth) {
  exb_state *s = static_cast<exb_state *>(data);
  xml_reader *x = s->x;
  if (s->what == X_EVENT) {
    // markup inside an event: its text is not the event's
    ++s->inner;
    note_stray(s);
    return;
  }
  if (s->what != X_NONE) {
    ++s->inner;
    return;
  }
  const char *name = node_name(x);
  if (strcmp(name, "event") == 0) {
    if (!s->cur_tier) {
      note_stray(s);
      return;
    }
    int a = point_code(s, attribute(x, "start"), s->last_end);
    int b = point_code(s, attribute(x, "end"), a == NA_INTEGER ? NA_INTEGER : a + 1);
    s->last_end = b;
    push_int(&s->col[C_EV_TIER], s->cur_tier);
    push_int(&s->col[C_EV_START], a);
    push_int(&s->col[C_EV_END], b);
    push_int(&s->col[C_EV_LINE], node_line(x));
    collect(s, X_EVENT, depth);
  } else if (strcmp(name, "tli") == 0) {
    if (s->tlis == INT_MAX) Rf_error("too many timeline points");
    ++s->tlis;
    const char *id = attribute(x, "id");
    if (!id) {
      note_problem(s, "a timeline point without an id");
    } else {
      int code = point_code(s, id, s->tlis);
      if (place_of(s, code) != 0) {
        note_problem(s, compose("the timeline point '%s' is defined twice", id));
      } else {
        set_place(s, code, s->tlis);
      }
    }
    const char *t = attribute(x, "time");
    double secs = NA_REAL;
    if (t && !seconds(t, &secs)) note_problem(s, compose("the timeline point has the time '%s', which is not a number of seconds", t));
    push_time(s, secs);
    push_int(&s->col[C_TLI_LINE], node_line(x));
  } else if (strcmp(name, "tier") == 0) {
    if (s->tiers == INT_MAX) Rf_error("too many tiers");
    const char *id = copy_text(attribute(x, "id"));
    const char *who = copy_text(attribute(x, "speaker"));
    const char *cat = copy_text(attribute(x, "category"));
    const char *type = copy_text(attribute(x, "type"));
    const char *shown = copy_text(attribute(x, "display-name"));
    push_str(&s->col[C_TIER_ID], id);
    push_str(&s->col[C_TIER_SPEAKER], who);
    push_str(&s->col[C_TIER_CATEGORY], cat);
    push_str(&s->col[C_TIER_TYPE], type);
    push_str(&s->col[C_TIER_DISPLAY], shown);
    push_int(&s->col[C_TIER_LINE], node_line(x));
    s->cur_tier = ++s->tiers;
  } else if (strcmp(name, "speaker") == 0) {
    if (s->in_speaker) {
      // a speaker inside a speaker is not one
      note_stray(s);
      return;
    }
    push_str(&s->col[C_SPK_ID], copy_text(attribute(x, "id")));
    push_str(&s->col[C_SPK_ABBR], nullptr);
    push_str(&s->col[C_SPK_SEX], nullptr);
    push_str(&s->col[C_SPK_LANGS], nullptr);
    push_int(&s->col[C_SPK_LINE], node_line(x));
    s->in_speaker = true;
    s->speaker_depth = depth;
    s->has_abbr = false;
    s->langs.size = 0;
    s->langs.data[0] = '\0';
  } else if (s->in_speaker && strcmp(name, "abbreviation") == 0 && !s->has_abbr) {
    collect(s, X_ABBREVIATION, depth);
  } else if (s->in_speaker && strcmp(name, "sex") == 0) {
    const char *v = attribute(x, "value");
    if (v) SET_STRING_ELT(s->col[C_SPK_SEX].vector, s->col[C_SPK_SEX].count - 1, Rf_mkCharCE(v, CE_UTF8));
  } else if (s->in_speaker && strcmp(name, "language") == 0) {
    const char *v = attribute(x, "lang");
    if (v && *v) {
      if (s->langs.size) buffer_add(&s->langs, " ", 1);
      buffer_add(&s->langs, v, strlen(v));
    }
  } else if (strcmp(name, "referenced-file") == 0) {
    const char *url = copy_text(attribute(x, "url"));
    push_str(&s->col[C_FILE_URL], url);
    push_int(&s->col[C_FILE_LINE], node_line(x));
  } else if (strcmp(name, "project-name") == 0 && !s->project) {
    collect(s, X_PROJECT, depth);
  } else if (strcmp(name, "transcription-name") == 0 && !s->transcription) {
    collect(s, X_TRANSCRIPTION, depth);
  }
}

void end_element(void *data, int depth) {
  exb_state *s = static_cast<exb_state *>(data);
  if (s->what != X_NONE) {
    if (s->inner > 0) {
      --s->inner;
      return;
    }
    if (depth != s->what_depth) return;
    switch (s->what) {
      case X_EVENT: {
        const char *v = s->value.data;
        size_t n = s->value.size;
        while (n && is_blank(*v)) ++v, --n;
        while (n && is_blank(v[n - 1])) --n;
        push_text(&s->col[C_EV_TEXT], v, n);
        break;
      }
      case X_ABBREVIATION: {
        dyn_vector *v = &s->col[C_SPK_ABBR];
        SET_STRING_ELT(v->vector, v->count - 1, Rf_mkCharLenCE(s->value.data, static_cast<int>(s->value.size), CE_UTF8));
        s->has_abbr = true;
        break;
      }
      case X_PROJECT: s->project = copy_text(s->value.data); break;
      case X_TRANSCRIPTION: s->transcription = copy_text(s->value.data); break;
      default: break;
    }
    s->what = X_NONE;
    return;
  }
  const char *name = node_name(s->x);
  if (strcmp(name, "tier") == 0) {
    s->cur_tier = 0;
  } else if (strcmp(name, "speaker") == 0 && s->in_speaker && depth == s->speaker_depth) {
    s->in_speaker = false;
    if (s->langs.size) {
      dyn_vector *v = &s->col[C_SPK_LANGS];
      SET_STRING_ELT(v->vector, v->count - 1, Rf_mkCharLenCE(s->langs.data, static_cast<int>(s->langs.size), CE_UTF8));
    }
  }
}

// Only the character data directly inside the element collected.
text_buffer *value_text(void *data) {
  exb_state *s = static_cast<exb_state *>(data);
  return s->what != X_NONE && s->inner == 0 ? &s->value : nullptr;
}

SEXP exb_result(void *data) {
  exb_state *s = static_cast<exb_state *>(data);
  // the events' points as places on the timeline
  int *a = INTEGER(s->col[C_EV_START].vector);
  int *b = INTEGER(s->col[C_EV_END].vector);
  const int *line = INTEGER(s->col[C_EV_LINE].vector);
  for (int i = 0; i < s->col[C_EV_START].count; ++i) {
    int pa = a[i] == NA_INTEGER ? NA_INTEGER : place_of(s, a[i]);
    int pb = b[i] == NA_INTEGER ? NA_INTEGER : place_of(s, b[i]);
    if (!s->problem && (pa == 0 || pb == 0)) {
      s->problem = compose("an event lies at the timeline point '%s', which the timeline does not have",
                           interned_key(&s->points, pa == 0 ? a[i] : b[i]));
      s->problem_line = line[i];
    } else if (!s->problem && pa != NA_INTEGER && pb != NA_INTEGER && pb <= pa) {
      s->problem = compose2("an event ends at the timeline point '%s', which is not after its start '%s' on the timeline",
                            interned_key(&s->points, b[i]), interned_key(&s->points, a[i]));
      s->problem_line = line[i];
    }
    a[i] = pa;
    b[i] = pb;
  }
  SEXP out = columns_result(&s->columns, 7);
  SEXP times = Rf_allocVector(REALSXP, s->tlis);
  set_element(out, C_COUNT + 6, "tli_time", times);
  if (s->tlis) memcpy(REAL(times), s->times, static_cast<size_t>(s->tlis) * sizeof(double));
  set_element(out, C_COUNT + 4, "problem", Rf_ScalarString(s->problem ? Rf_mkCharCE(s->problem, CE_UTF8) : NA_STRING));
  set_element(out, C_COUNT + 5, "problem_line", Rf_ScalarInteger(s->problem_line));
  set_element(out, C_COUNT, "project", Rf_ScalarString(s->project ? Rf_mkCharCE(s->project, CE_UTF8) : NA_STRING));
  set_element(out, C_COUNT + 1, "transcription",
              Rf_ScalarString(s->transcription ? Rf_mkCharCE(s->transcription, CE_UTF8) : NA_STRING));
  set_element(out, C_COUNT + 2, "stray", Rf_ScalarInteger(s->stray));
  set_element(out, C_COUNT + 3, "stray_line", Rf_ScalarInteger(s->stray_line));
  return out;
}

}  // namespace

extern "C" SEXP _read_exb(SEXP source) {
  check_source("_read_exb", source);
  xml_reader *x = reinterpret_cast<xml_reader *>(R_alloc(1, sizeof(xml_reader)));
  exb_state *s = reinterpret_cast<exb_state *>(R_alloc(1, sizeof(exb_state)));
  memset(s, 0, sizeof *s);
  s->x = x;
  columns_init(&s->columns, C_COUNT, column_names, column_types);
  s->col = s->columns.col;
  buffer_init(&s->value);
  buffer_init(&s->langs);
  interner_init_bare(&s->points);
  s->times_room = 256;
  s->times = reinterpret_cast<double *>(R_alloc(s->times_room, sizeof(double)));
  s->place_room = 64;
  s->place = reinterpret_cast<int *>(R_alloc(s->place_room, sizeof(int)));
  memset(s->place, 0, s->place_room * sizeof(int));
  s->last_end = NA_INTEGER;
  xml_builder b = {"basic-transcription",
                   "the document's root element is not <basic-transcription>: it is not an EXMARaLDA basic transcription",
                   s, start_element, end_element, value_text, exb_result};
  SEXP out = read_document("_read_exb", source, x, &b);
  // the columns' entries and the result's
  Rf_unprotect(C_COUNT + 1);
  return out;
}
