// Fuzzes the XML readers _read_flextext, _read_lift, _read_eaf and _read_exb
// on arbitrary bytes (a file's content).  The first byte chooses the reader;
// the rest is the document.  Besides memory errors and the protect stack it checks what the
// readers promise: every phrase in a text, every word in a phrase and every
// morph in a word, numbered in document order; every item owned by a unit
// that exists, its type and language among the names listed, its text
// without a tab or line break; for LIFT,
// every sense in an entry and every gloss in a sense; for ELAN, one tier,
// kind, id, slot pair or reference and value per annotation, each
// annotation in a tier that exists; for EXMARaLDA, the columns of timeline
// points, speakers, tiers, events and files each of one length, every
// event in a tier that exists (tier by tier), with a value, its points
// among the ids listed.
#include "fuzz_common.h"

#include <cmath>

extern "C" SEXP _read_flextext(SEXP source);
extern "C" SEXP _read_lift(SEXP source);
extern "C" SEXP _read_eaf(SEXP source);
extern "C" SEXP _read_exb(SEXP source);

namespace {

struct Args {
  int mode;  // 0 FlexText, 1 LIFT, 2 ELAN, 3 EXMARaLDA
  std::string bytes;
};

// Values of `v` within 1..max and never decreasing.
void check_owners(SEXP v, R_xlen_t max) {
  if (TYPEOF(v) != INTSXP) abort();
  int last = 1;
  for (R_xlen_t i = 0; i < XLENGTH(v); i++) {
    int o = INTEGER(v)[i];
    if (o < last || o > max) abort();
    last = o;
  }
}

void check_flex(SEXP out) {
  R_xlen_t T = XLENGTH(fuzz::elt(out, "text_line"));
  SEXP pt = fuzz::elt(out, "phrase_text");
  R_xlen_t P = XLENGTH(pt);
  check_owners(pt, T);
  SEXP wp = fuzz::elt(out, "word_phrase");
  check_owners(wp, P);
  SEXP mw = fuzz::elt(out, "morph_word");
  check_owners(mw, XLENGTH(wp));
  R_xlen_t sizes[4] = {T, P, XLENGTH(wp), XLENGTH(mw)};
  SEXP level = fuzz::elt(out, "item_level"), owner = fuzz::elt(out, "item_owner"), type = fuzz::elt(out, "item_type"), lang = fuzz::elt(out, "item_lang");
  R_xlen_t n = XLENGTH(level);
  if (XLENGTH(owner) != n || XLENGTH(type) != n || XLENGTH(lang) != n || XLENGTH(fuzz::elt(out, "item_value")) != n) abort();
  R_xlen_t types = XLENGTH(fuzz::elt(out, "types")), langs = XLENGTH(fuzz::elt(out, "langs"));
  for (R_xlen_t i = 0; i < n; i++) {
    int l = INTEGER(level)[i];
    if (l < 0 || l > 3 || INTEGER(owner)[i] < 1 || INTEGER(owner)[i] > sizes[l]) abort();
    if (INTEGER(type)[i] < 1 || INTEGER(type)[i] > types || INTEGER(lang)[i] < 1 || INTEGER(lang)[i] > langs) abort();
  }
  if (XLENGTH(fuzz::elt(out, "phrase_line")) != P || XLENGTH(fuzz::elt(out, "phrase_speaker")) != P) abort();
  if (XLENGTH(fuzz::elt(out, "morph_type")) != XLENGTH(mw)) abort();
  if (XLENGTH(fuzz::elt(out, "lang_decl")) != XLENGTH(fuzz::elt(out, "lang_vernacular"))) abort();
  // items whose text held a blank or a control character: numbered in
  // order among the items; items not read: a type, line and reason each;
  // no places from the reader itself
  SEXP odd = fuzz::elt(out, "odd_item");
  check_owners(odd, n);
  if (XLENGTH(fuzz::elt(out, "odd_kind")) != XLENGTH(odd) || XLENGTH(fuzz::elt(out, "odd_line")) != XLENGTH(odd)) abort();
  R_xlen_t lost = XLENGTH(fuzz::elt(out, "lost_type"));
  if (XLENGTH(fuzz::elt(out, "lost_line")) != lost || XLENGTH(fuzz::elt(out, "lost_why")) != lost) abort();
  if (XLENGTH(fuzz::elt(out, "item_from")) != 0 || Rf_asLogical(fuzz::elt(out, "tracked"))) abort();
  // no value holds a line break or a tab
  SEXP value = fuzz::elt(out, "item_value");
  for (R_xlen_t i = 0; i < n; i++)
    if (strpbrk(CHAR(STRING_ELT(value, i)), "\t\r\n")) abort();
}

void check_lift(SEXP out) {
  R_xlen_t E = XLENGTH(fuzz::elt(out, "entry_id"));
  if (XLENGTH(fuzz::elt(out, "entry_form")) != E || XLENGTH(fuzz::elt(out, "entry_morph_type")) != E) abort();
  SEXP se = fuzz::elt(out, "sense_entry");
  check_owners(se, E);
  SEXP gs = fuzz::elt(out, "gloss_sense");
  // a gloss of a sense: numbered in order (a gloss outside a sense has none)
  for (R_xlen_t i = 0; i < XLENGTH(gs); i++)
    if (INTEGER(gs)[i] < 0 || INTEGER(gs)[i] > XLENGTH(se)) abort();
  if (XLENGTH(fuzz::elt(out, "gloss_text")) != XLENGTH(gs)) abort();
}

void check_eaf(SEXP out) {
  R_xlen_t T = XLENGTH(fuzz::elt(out, "tier_id"));
  if (XLENGTH(fuzz::elt(out, "tier_parent")) != T || XLENGTH(fuzz::elt(out, "tier_line")) != T) abort();
  SEXP tier = fuzz::elt(out, "ann_tier"), kind = fuzz::elt(out, "ann_kind");
  R_xlen_t n = XLENGTH(tier);
  const char *cols[] = {"ann_id", "ann_ts1", "ann_ts2", "ann_ref", "ann_prev", "ann_value", "ann_line"};
  for (const char *c : cols)
    if (XLENGTH(fuzz::elt(out, c)) != n) abort();
  SEXP ts1 = fuzz::elt(out, "ann_ts1"), ref = fuzz::elt(out, "ann_ref"), value = fuzz::elt(out, "ann_value");
  for (R_xlen_t i = 0; i < n; i++) {
    int t = INTEGER(tier)[i], k = INTEGER(kind)[i];
    if (t < 0 || t > T || (k != 1 && k != 2)) abort();
    // an aligned annotation has no reference, a reference annotation no slots
    if (k == 1 && STRING_ELT(ref, i) != NA_STRING) abort();
    if (k == 2 && STRING_ELT(ts1, i) != NA_STRING) abort();
    if (STRING_ELT(value, i) == NA_STRING) abort();
  }
  if (XLENGTH(fuzz::elt(out, "slot_id")) != XLENGTH(fuzz::elt(out, "slot_value"))) abort();
}

// Places on a timeline of `points`: 0 (an id it lacks), NA, or 1..points.
void check_places(SEXP places, R_xlen_t points) {
  for (R_xlen_t i = 0; i < XLENGTH(places); i++) {
    int c = INTEGER(places)[i];
    if (c != NA_INTEGER && (c < 0 || c > points)) abort();
  }
}

void check_exb(SEXP out) {
  SEXP tli = fuzz::elt(out, "tli_time");
  R_xlen_t P = XLENGTH(tli);
  if (XLENGTH(fuzz::elt(out, "tli_line")) != P) abort();
  for (R_xlen_t i = 0; i < P; i++)
    if (!ISNA(REAL(tli)[i]) && !std::isfinite(REAL(tli)[i])) abort();
  R_xlen_t S = XLENGTH(fuzz::elt(out, "speaker_id"));
  const char *scols[] = {"speaker_abbreviation", "speaker_sex", "speaker_languages", "speaker_line"};
  for (const char *c : scols)
    if (XLENGTH(fuzz::elt(out, c)) != S) abort();
  R_xlen_t T = XLENGTH(fuzz::elt(out, "tier_id"));
  const char *tcols[] = {"tier_speaker", "tier_category", "tier_type", "tier_display", "tier_line"};
  for (const char *c : tcols)
    if (XLENGTH(fuzz::elt(out, c)) != T) abort();
  SEXP et = fuzz::elt(out, "event_tier");
  check_owners(et, T);
  R_xlen_t n = XLENGTH(et);
  const char *ecols[] = {"event_start", "event_end", "event_text", "event_line"};
  for (const char *c : ecols)
    if (XLENGTH(fuzz::elt(out, c)) != n) abort();
  SEXP a = fuzz::elt(out, "event_start"), b = fuzz::elt(out, "event_end");
  check_places(a, P);
  check_places(b, P);
  SEXP text = fuzz::elt(out, "event_text");
  bool fault = false;
  for (R_xlen_t i = 0; i < n; i++) {
    if (STRING_ELT(text, i) == NA_STRING) abort();
    int x = INTEGER(a)[i], y = INTEGER(b)[i];
    if (x == 0 || y == 0 || (x != NA_INTEGER && y != NA_INTEGER && y <= x)) fault = true;
  }
  // a point the timeline lacks, or an event that ends before it starts, is named
  if (fault && STRING_ELT(fuzz::elt(out, "problem"), 0) == NA_STRING) abort();
  if (XLENGTH(fuzz::elt(out, "file_url")) != XLENGTH(fuzz::elt(out, "file_line"))) abort();
  if (INTEGER(fuzz::elt(out, "stray"))[0] < 0) abort();
}

SEXP body(void *data) {
  Args *a = static_cast<Args *>(data);
  SEXP raw = Rf_protect(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(a->bytes.size())));
  if (!a->bytes.empty()) memcpy(RAW(raw), a->bytes.data(), a->bytes.size());
  SEXP out = Rf_protect(a->mode == 1 ? _read_lift(raw) : a->mode == 2 ? _read_eaf(raw) : a->mode == 3 ? _read_exb(raw) : _read_flextext(raw));
  if (TYPEOF(out) != VECSXP) abort();
  if (a->mode == 1) check_lift(out); else if (a->mode == 2) check_eaf(out); else if (a->mode == 3) check_exb(out); else check_flex(out);
  Rf_unprotect(2);
  return out;
}

// The input decoded into the arguments.
void decode(fuzz::Reader &in, Args &a) {
  a.mode = in.byte() % 4;
  while (!in.done()) a.bytes.push_back(static_cast<char>(in.byte()));
}

}  // namespace

FUZZ_HARNESS("read_flextext", Args, decode, body)
