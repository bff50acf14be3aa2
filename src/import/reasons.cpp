// The reasons of failed records: for each record whose last try failed,
// the first problem that try found (try_reason, noted by checks.cpp and
// align.cpp as they decide), with the tokens it concerns placed in the
// file: the line, the column (from 1, in the try's measure) and the byte
// where each starts, through the pieces of a line with continuation lines
// joined to it.  A token that stands against another tier (a dependent off
// its master's columns, a token the sweep over the levels cannot place)
// is said against that tier's tokens: inside one, running into the next,
// before the first, between two, after the last.  The result's table of
// reasons has one row per failed record; R/explain.R words them.
// Scratch memory is R_alloc'd; no destructor lives in any frame.
// Covered by tests/testthat/test-import-reasons.R (against the step-by-step
// reference in R, helper-explain.R) and fuzz/fuzz_read_toolbox.cpp.
#include <climits>
#include <cstring>

#include <R.h>
#include <Rinternals.h>
#include <utf8proc.h>

#include "foundation/measure.h"
#include "import/import.h"

namespace corvane {

namespace {

// A token placed in the file, its text copied out of the pool.
struct placed_token {
  const char *text;
  int len;
  int line;    // from 1
  int column;  // from 1
  int width;
  int byte;    // from 1, in its line
};

struct kept_reason {
  int record;  // from 1
  int code;
  int relation;
  int tier, other;  // from 1
  placed_token tok, a, b;
  int count1, count2;
};

}  // namespace

struct reason_list {
  kept_reason **by_record;  // null for a record without one
  int n;
};

namespace {

// The measure of bytes [p, p + n) under pair, or -1 where they do not
// decode or hold a code point without properties (no R error: a reason
// that cannot be placed is left unsaid).
int measure_bytes(const unsigned char *p, int n, int pair) {
  const bool skip = skip_invisibles_on(tok_possibilities[pair][0]);
  const bool bytes = use_bytes_on(tok_possibilities[pair][1]);
  int width = 0, i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      width++;
      i++;
      continue;
    }
    utf8proc_int32_t cp;
    utf8proc_ssize_t k = utf8proc_iterate(p + i, n - i, &cp);
    if (k <= 0) return -1;
    int category = utf8proc_get_property(cp)->category;
    if (category == 0) return -1;
    if (!(skip && is_combining_mark(category))) width += bytes ? static_cast<int>(k) : 1;
    i += static_cast<int>(k);
  }
  return width;
}

char *copy_text(const char *s, int n) {
  char *out = R_alloc(static_cast<size_t>(n) + 1, 1);
  if (n > 0) std::memcpy(out, s, static_cast<size_t>(n));
  out[n] = 0;
  return out;
}

// Places token `t` (of a record scanned last) under pair; false when its
// column cannot be measured.
bool place(const import_state *st, tier_token *t, int pair, placed_token *out) {
  const scanned_line *ln = scan_line(st, t->line - 1);
  int byte = measures_of(t)->byte;
  int line = t->line - 1;
  const char *start = ln->start;
  int at = static_cast<int>(ln->content - ln->start) + byte;
  if (ln->nseg > 0) {
    const line_segment *seg = st->segs + ln->seg;
    int s = 0;
    while (s + 1 < ln->nseg && seg[s + 1].content_at <= byte) s++;
    line = seg[s].line;
    start = seg[s].start;
    at = seg[s].line_at + (byte - seg[s].content_at);
  }
  int before = measure_bytes(reinterpret_cast<const unsigned char *>(start), at, pair);
  if (before < 0) return false;
  out->len = head_of(t->text)->len;
  out->text = copy_text(t->text, out->len);
  out->line = line + 1;
  out->column = before + 1;
  out->width = t->width;
  out->byte = at + 1;
  return true;
}

// Where `t` stands against the chain `u` (see the head comment); the
// tokens named in *a and *b.  RELATION_NONE when `u` has no tokens.
int against(tier_token *t, tier_token *u, bool reach, tier_token **a, tier_token **b) {
  int off = t->offset, end = t->offset + t->width;
  tier_token *inside = nullptr, *next = nullptr, *prev = nullptr;
  for (tier_token *k = u; k != nullptr; k = k->next) {
    if (inside == nullptr && k->offset < off && off < k->offset + k->width) inside = k;
    if (next == nullptr && k->offset > off) next = k;
    if (k->offset <= off) prev = k;
  }
  bool into = reach && next != nullptr && next->offset <= end;
  *a = *b = nullptr;
  if (inside != nullptr) {
    *a = inside;
    if (into) *b = next;
    return into ? RELATION_INSIDE_INTO : RELATION_INSIDE;
  }
  if (into) {
    *a = next;
    return RELATION_INTO;
  }
  if (u == nullptr) return RELATION_NONE;
  if (off < u->offset) {
    *a = u;
    return RELATION_BEFORE;
  }
  *a = prev;
  if (next != nullptr) {
    *b = next;
    return RELATION_BETWEEN;
  }
  return RELATION_AFTER;
}

}  // namespace

void reasons_start(import_state *st) {
  reason_list *rl = reinterpret_cast<reason_list *>(R_alloc(1, sizeof(reason_list)));
  rl->n = st->nrecords;
  rl->by_record = reinterpret_cast<kept_reason **>(S_alloc(st->nrecords + 1, sizeof(kept_reason *)));
  st->reasons = rl;
}

void drop_reason(import_state *st, int r) { st->reasons->by_record[r] = nullptr; }

void keep_reason(import_state *st, int r, record_try *tr) {
  kept_reason *k = reinterpret_cast<kept_reason *>(S_alloc(1, sizeof(kept_reason)));
  k->record = r + 1;
  st->reasons->by_record[r] = k;
  const try_reason &why = tr->reason;
  if (why.code == REASON_NONE || why.tok == nullptr || ((tr->huge >> tr->pair) & 1)) return;
  // Only measured tokens are placed: a free text on an interlinear level
  // (which the R layer refuses) is left unsaid.
  if (why.tier <= 0 || why.other <= 0 || st->types[why.tier] == TIER_FREE || st->types[why.other] == TIER_FREE) return;
  const int pair = tr->pair;
  tier_token *a = nullptr, *b = nullptr;
  int relation = RELATION_NONE;
  if (why.code == REASON_COLUMN || why.code == REASON_SWEEP) {
    relation = against(why.tok, tr->head[why.other], why.code == REASON_SWEEP, &a, &b);
    if (relation == RELATION_NONE) return;
  } else if (why.code == REASON_AFTER_END) {
    a = why.last;
  }
  placed_token tok, pa = {}, pb = {};
  if (!place(st, why.tok, pair, &tok) || (a != nullptr && !place(st, a, pair, &pa)) ||
      (b != nullptr && !place(st, b, pair, &pb)))
    return;
  k->code = why.code;
  k->relation = relation;
  k->tier = why.tier + 1;
  k->other = why.other + 1;
  k->tok = tok;
  k->a = pa;
  k->b = pb;
  k->count1 = why.count1;
  k->count2 = why.count2;
}

namespace {

const char *const kReasonColumns[] = {"record", "code", "relation", "tier", "other", "text", "line", "column", "width",
                                      "byte", "a_text", "a_line", "a_column", "a_width", "b_text", "b_line",
                                      "b_column", "b_width", "count1", "count2"};
constexpr int kNumReasonColumns = 20;

SEXP token_string_or_na(const placed_token &t) {
  return t.text == nullptr ? NA_STRING : Rf_mkCharLenCE(t.text, t.len, CE_UTF8);
}

int or_na(const placed_token &t, int v) { return t.text == nullptr ? NA_INTEGER : v; }

}  // namespace

SEXP reasons_table(import_state *st) {
  const reason_list *rl = st->reasons;
  int n = 0;
  for (int r = 0; r < rl->n; r++) n += rl->by_record[r] != nullptr;
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, kNumReasonColumns));
  SEXP names = Rf_allocVector(STRSXP, kNumReasonColumns);
  Rf_setAttrib(out, R_NamesSymbol, names);
  for (int c = 0; c < kNumReasonColumns; c++) {
    SET_STRING_ELT(names, c, Rf_mkChar(kReasonColumns[c]));
    bool text = c == 5 || c == 10 || c == 14;
    SET_VECTOR_ELT(out, c, Rf_allocVector(text ? STRSXP : INTSXP, n));
  }
  int i = 0;
  for (int r = 0; r < rl->n; r++) {
    const kept_reason *k = rl->by_record[r];
    if (k == nullptr) continue;
    bool known = k->code != REASON_NONE;
    const placed_token none = {};
    const placed_token &t = known ? k->tok : none;
    const int ints[] = {k->record, k->code, k->relation, known ? k->tier : NA_INTEGER, known ? k->other : NA_INTEGER,
                        0, or_na(t, t.line), or_na(t, t.column), or_na(t, t.width), or_na(t, t.byte),
                        0, or_na(k->a, k->a.line), or_na(k->a, k->a.column), or_na(k->a, k->a.width),
                        0, or_na(k->b, k->b.line), or_na(k->b, k->b.column), or_na(k->b, k->b.width),
                        known ? k->count1 : NA_INTEGER, known ? k->count2 : NA_INTEGER};
    for (int c = 0; c < kNumReasonColumns; c++) {
      SEXP col = VECTOR_ELT(out, c);
      if (c == 5) SET_STRING_ELT(col, i, token_string_or_na(t));
      else if (c == 10) SET_STRING_ELT(col, i, token_string_or_na(k->a));
      else if (c == 14) SET_STRING_ELT(col, i, token_string_or_na(k->b));
      else INTEGER(col)[i] = ints[c];
    }
    i++;
  }
  Rf_unprotect(1);
  return out;
}

}  // namespace corvane
