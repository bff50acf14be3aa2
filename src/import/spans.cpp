// Span alignment: a record that no settings pair aligns exactly is aligned
// once more by the columns its master tokens span (span_align).  It runs
// in the record loop, right after the record's last exact try, with the
// pair most records have settled with so far, so that its entries and rows
// land in place.  When the import ends with another majority pair, the
// records that pair measures differently are aligned again and their
// entries and rows spliced in at their places (spans_finish).
// Covered by tests/testthat/test-import-spans.R and tests/native/test_spans.cpp.
#include <climits>
#include <cstdio>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include "import/import.h"

namespace corvane {

// The records span alignment saw that another pair could measure
// differently (those with non-ASCII text), as one flat int array of
// kNoteHead + 2 T ints each: the head (below), then per tier the
// column's count before the record's entries and the number of its entries.
struct span_pass {
  int *notes;
  int n;
  int cap;
  bool force;  // some level's master is force-aligned
  int pairs;   // bit p: some record was aligned by spans with pair p
  SEXP refused;  // per record, why spans left it alone, or NA (attribute "spans.refused" of the log)
};

namespace {

enum note_field { NOTE_RECORD, NOTE_PAIR, NOTE_SEEN, NOTE_OK, NOTE_ROW, NOTE_ROWS, kNoteHead };

const char *const kSpansText[4] = {"ok(spans: skip_invisibles=0, use_bytes=0)", "ok(spans: skip_invisibles=1, use_bytes=0)",
                                   "ok(spans: skip_invisibles=0, use_bytes=1)", "ok(spans: skip_invisibles=1, use_bytes=1)"};

size_t note_size(const import_state *st) { return kNoteHead + 2 * static_cast<size_t>(st->T); }

int *note_at(const import_state *st, int i) { return st->spans->notes + static_cast<size_t>(i) * note_size(st); }

bool interlinear(const import_state *st, int t) { return t >= 1 && st->levels[t] >= 2 && st->levels[t] <= st->L; }

// The tokens of a chain as arrays: token, position and line group.  The
// position is the token's column in its line, or its offset (for levels
// paired by order, whose offsets force alignment has made comparable).
struct token_run {
  tier_token **tok;
  int *pos;
  int *grp;
  int n;
};

token_run chain_run(pool_cursor *pool, tier_token *head, int n, const int *line_group, int first_line, int last_line,
                    bool by_offset) {
  token_run r;
  r.tok = static_cast<tier_token **>(pool_take(pool, static_cast<size_t>(n + 1) * sizeof(tier_token *)));
  r.pos = static_cast<int *>(pool_take(pool, static_cast<size_t>(n + 1) * sizeof(int)));
  r.grp = static_cast<int *>(pool_take(pool, static_cast<size_t>(n + 1) * sizeof(int)));
  int i = 0;
  for (tier_token *t = head; t != nullptr && i < n; t = t->next, i++) {
    r.tok[i] = t;
    r.pos[i] = by_offset ? t->offset : t->column;
    int at = t->line - 1 - first_line;  // `line` counts from 1
    r.grp[i] = by_offset || at < 0 || at > last_line - first_line ? 0 : line_group[at];
  }
  r.n = i;
  return r;
}

// The line groups of a record: a group begins at a line of an interlinear
// tier that already has a line in the current group (the record's block
// wrapped onto the next group of lines).  Indexed by line - first_line.
int *line_groups(import_state *st, int first, int last) {
  int T = st->T;
  int *group = static_cast<int *>(pool_take(&st->pool, static_cast<size_t>(last - first + 1) * sizeof(int)));
  int *seen = static_cast<int *>(pool_take(&st->pool, static_cast<size_t>(T) * sizeof(int)));  // group + 1 of the tier's last line
  int g = 0;
  for (int m = first + 1; m <= last; m++) {
    const scanned_line *ln = scan_line(st, m);
    int t = ln->tier;
    if (t >= 1 && ln->content != nullptr && interlinear(st, t) && st->types[t] != TIER_FREE) {
      if (seen[t] == g + 1) g++;
      seen[t] = g + 1;
    }
    group[m - first] = g;
  }
  return group;
}

// A dependent paired in order passes the exact check unless it has more
// tokens than the master, or (count-matched) fewer but not none.
bool in_order_passes(int type, int nd, int nm) {
  if (nd > nm) return false;
  return type != TIER_COUNT || nd == 0 || nd == nm;
}

// The entry of each master token: its dependent tokens joined by one blank,
// or NA (null) when it has none.
void join_by_parent(pool_cursor *pool, const token_run &dep, const int *parent, int nm, const char **out) {
  int j = 0;
  for (int i = 0; i < nm; i++) {
    int from = j;
    while (j < dep.n && parent[j] == i) j++;
    if (j == from) {
      out[i] = nullptr;
    } else if (j == from + 1) {
      out[i] = dep.tok[from]->text;
    } else {
      text_builder joined;
      text_init(&joined, pool);
      for (int k = from; k < j; k++) {
        if (k > from) text_append(&joined, " ", 1);
        text_puts(&joined, dep.tok[k]->text);
      }
      out[i] = pool_headed(pool, joined.data, joined.len);
    }
  }
}

// Whether a token begins (side 0) or ends (side 1) with one of its tier's
// joiners.
bool joined_at(const char *text, const unsigned char *joinset, int side) {
  int n = head_of(text)->len;
  if (n <= 0) return false;
  unsigned char b = static_cast<unsigned char>(side == 0 ? text[0] : text[n - 1]);
  return joinset[b] != 0;
}

// The text that says why spans left a record alone: "line L: \\ge '-_pst'
// begins with a joiner, and no \\mb token beside it does".
const char *refusal_text(pool_cursor *pool, const import_state *st, const span_why &why, int master_tier, int dep_tier,
                         const token_run &m, const token_run &d, const unsigned char *dj) {
  text_builder t;
  text_init(&t, pool);
  const char *mk = st->markers[master_tier], *dk = st->markers[dep_tier];
  char num[32];
  auto token = [&](const char *marker, tier_token *tok) {
    std::snprintf(num, sizeof num, "line %d: ", tok->line);
    text_puts(&t, num);
    text_puts(&t, "\\");
    text_puts(&t, marker);
    text_puts(&t, " '");
    text_puts(&t, tok->text);
    text_puts(&t, "' ");
  };
  auto marker = [&](const char *before, const char *mark, const char *after) {
    text_puts(&t, before);
    text_puts(&t, "\\");
    text_puts(&t, mark);
    text_puts(&t, after);
  };
  switch (why.code) {
    case REFUSE_NO_MASTERS:
      token(dk, d.tok[why.dep]);
      marker("stands in a group of lines without ", mk, " tokens");
      break;
    case REFUSE_NO_PLACE:
      token(dk, d.tok[why.dep]);
      if (dj[why.dep] & 1) marker("begins with a joiner, and no ", mk, " token beside it does");
      else if (dj[why.dep] & 2) marker("ends with a joiner, and no ", mk, " token beside it does");
      else marker("has no joiner, and every ", mk, " token beside it has one");
      break;
    case REFUSE_TWO_PLACES:
      token(dk, d.tok[why.dep]);
      marker("lies as near to two ", mk, " tokens");
      break;
    case REFUSE_ORDER:
      token(dk, d.tok[why.dep]);
      marker("would go to a ", mk, " token before the one the token before it went to");
      break;
    case REFUSE_GAP:
      token(mk, m.tok[why.master]);
      marker("has no ", dk, " token, though tokens before and after it have");
      break;
    case REFUSE_SHARED_JOINER:
      token(dk, d.tok[why.dep]);
      marker("carries a joiner and would share its ", mk, " token with another");
      break;
    default:
      token(dk, d.tok[why.dep]);
      marker("would share its ", mk, " token with another while '");
      text_puts(&t, m.tok[why.master]->text);
      text_puts(&t, "' beside it has none");
  }
  return pool_headed(pool, t.data, t.len);
}

}  // namespace

bool evidence_parents(const int *mpos, const int *mgrp, const unsigned char *mj, int nm, const int *dpos,
                      const int *dgrp, const unsigned char *dj, int nd, int *parent, int *load, span_why *why) {
  auto refuse = [why](int code, int dep, int master) {
    why->code = code;
    why->dep = dep;
    why->master = master;
    return false;
  };
  why->code = REFUSE_NONE;
  for (int i = 0; i < nm; i++) load[i] = 0;
  int a = 0, b = 0;  // the current group's masters [a, a2) and dependents [b, b2)
  int last = -1;     // the master the previous dependent went to
  while (b < nd) {
    int g = dgrp[b];
    while (a < nm && mgrp[a] < g) a++;
    int a2 = a;
    while (a2 < nm && mgrp[a2] == g) a2++;
    int b2 = b;
    while (b2 < nd && dgrp[b2] == g) b2++;
    if (a2 == a) return refuse(REFUSE_NO_MASTERS, b, -1);  // dependents in a group of lines without master tokens
    bool in_order = b2 - b == a2 - a;
    for (int j = b; in_order && j < b2; j++) in_order = dj[j] == mj[a + (j - b)];
    if (in_order) {
      // as many dependents as masters, agreeing on their joiners: in order
      for (int j = b; j < b2; j++) parent[j] = a + (j - b);
    } else {
      for (int j = b; j < b2; j++) {
        // the next word of a gloss of several words: the master whose span
        // holds its start, where the token before it went, when it agrees
        // on the joiners at both ends; otherwise the nearest master that
        // agrees
        int holder = a;
        while (holder + 1 < a2 && mpos[holder + 1] <= dpos[j]) holder++;
        if (j > b && parent[j - 1] == holder && mpos[holder] <= dpos[j] && mj[holder] == dj[j]) {
          parent[j] = holder;
          continue;
        }
        int best = -1, dist = INT_MAX;
        bool tie = false;
        for (int i = a; i < a2; i++) {
          if (mj[i] != dj[j]) continue;
          int d = mpos[i] > dpos[j] ? mpos[i] - dpos[j] : dpos[j] - mpos[i];
          if (d < dist) {
            best = i;
            dist = d;
            tie = false;
          } else if (d == dist) {
            tie = true;
          }
        }
        if (best < 0) return refuse(REFUSE_NO_PLACE, j, -1);  // no place that agrees
        if (tie) return refuse(REFUSE_TWO_PLACES, j, best);  // two alike
        parent[j] = best;
      }
    }
    for (int j = b; j < b2; j++) {
      if (parent[j] < last) return refuse(REFUSE_ORDER, j, parent[j]);  // out of order
      last = parent[j];
      load[parent[j]]++;
    }
    a = a2;
    b = b2;
  }
  // Two dependents on one master only where neither carries a joiner and
  // no empty neighbour could take one; no empty master between two filled.
  int first = -1, final = -1;
  for (int i = 0; i < nm; i++)
    if (load[i]) {
      if (first < 0) first = i;
      final = i;
    }
  for (int i = first; i >= 0 && i <= final; i++) {
    if (load[i] == 0) return refuse(REFUSE_GAP, -1, i);
  }
  for (int j = 0; j < nd; j++) {
    int i = parent[j];
    if (load[i] < 2) continue;
    if (dj[j] != 0) return refuse(REFUSE_SHARED_JOINER, j, i);
    bool free_left = i > 0 && load[i - 1] == 0 && mgrp[i - 1] == mgrp[i];
    bool free_right = i + 1 < nm && load[i + 1] == 0 && mgrp[i + 1] == mgrp[i];
    if (free_left || free_right) return refuse(REFUSE_SHARED_FREE, j, free_left ? i - 1 : i + 1);
  }
  return true;
}

void span_parents(const int *poff, const int *pgrp, int np, const int *coff, const int *cgrp, int nc, int *parent) {
  int i = 0;
  for (int j = 0; j < nc; j++) {
    int g = cgrp[j], o = coff[j];
    while (i + 1 < np && (pgrp[i + 1] < g || (pgrp[i + 1] == g && poff[i + 1] <= o))) i++;
    // Before the first parent of its own group: that parent.
    parent[j] = pgrp[i] < g && i + 1 < np && pgrp[i + 1] == g ? i + 1 : i;
  }
}

int span_rows(int m, int n, const int *count, int *const *begin, int *scratch, int *rows) {
  if (m <= 0) return 0;
  int *pos = scratch, *end = scratch + m;
  int r = 0, d = 0;
  pos[0] = 0;
  end[0] = count[0];
  for (;;) {
    if (pos[d] == end[d]) {
      if (d == 0) break;
      pos[--d]++;
      continue;
    }
    int i = pos[d];
    if (d + 1 < m && begin[d + 1][i] < begin[d + 1][i + 1]) {
      pos[d + 1] = begin[d + 1][i];
      end[d + 1] = begin[d + 1][i + 1];
      d++;
      continue;
    }
    int *row = rows + static_cast<size_t>(r) * static_cast<size_t>(n);
    for (int k = 0; k < n; k++) row[k] = k <= d ? pos[k] : -1;
    r++;
    pos[d]++;
  }
  return r;
}

bool span_align(import_state *st, record_try *tr, int first, int last, span_record *out) {
  pool_cursor *pool = &st->pool;
  out->refused = nullptr;
  const int L = st->L, n = L - 1;
  if (n < 1) return false;
  tier_token **chains = static_cast<tier_token **>(pool_take(pool, static_cast<size_t>(n) * sizeof(tier_token *)));
  int *types = static_cast<int *>(pool_take(pool, static_cast<size_t>(n) * sizeof(int)));
  int *count = static_cast<int *>(pool_take(pool, static_cast<size_t>(n) * sizeof(int)));
  int m = 0;  // the levels 0 .. m - 1 have tokens, the others none
  const int *groups = line_groups(st, first, last);
  for (int k = 0; k < n; k++) {
    const int *group = st->group_members + st->group_start[k + 2];
    int size = st->group_start[k + 3] - st->group_start[k + 2];
    int master = group[0];
    chains[k] = tr->head[master];
    types[k] = st->types[master];
    count[k] = chains[k] ? tr->ntokens[master] : 0;
    if (count[k] == 0) {
      // A dependent without a master to pair with: no alignment.
      for (int j = 1; j < size; j++)
        if (tr->head[group[j]] != nullptr) return false;
      continue;
    }
    if (m < k) return false;  // a finer level under a coarser one without tokens
    m = k + 1;
    // Within the level: every dependent against the master's spans.
    token_run mr = chain_run(pool, chains[k], count[k], groups, first, last, false);
    count[k] = mr.n;
    const char **me = static_cast<const char **>(pool_take(pool, static_cast<size_t>(mr.n) * sizeof(const char *)));
    for (int i = 0; i < mr.n; i++) me[i] = mr.tok[i]->text;
    tr->entries[master] = me;
    tr->nentries[master] = mr.n;
    for (int j = 1; j < size; j++) {
      int dt = group[j];
      const char **de = static_cast<const char **>(pool_take(pool, static_cast<size_t>(mr.n) * sizeof(const char *)));
      tr->entries[dt] = de;
      tr->nentries[dt] = mr.n;
      int nd = tr->head[dt] ? tr->ntokens[dt] : 0;
      if (st->types[dt] != TIER_COLUMN && in_order_passes(st->types[dt], nd, mr.n)) {
        tier_token *d = tr->head[dt];
        for (int i = 0; i < mr.n; i++, d = d ? d->next : nullptr) de[i] = d ? d->text : nullptr;
        continue;
      }
      token_run dr = chain_run(pool, tr->head[dt], nd, groups, first, last, false);
      int *parent = static_cast<int *>(pool_take(pool, static_cast<size_t>(dr.n + 1) * sizeof(int)));
      int *load = static_cast<int *>(pool_take(pool, static_cast<size_t>(mr.n + 1) * sizeof(int)));
      // the joiners at either end of every token: bit 0 begins, bit 1 ends
      unsigned char *mj = static_cast<unsigned char *>(pool_take(pool, static_cast<size_t>(mr.n + 1)));
      unsigned char *dj = static_cast<unsigned char *>(pool_take(pool, static_cast<size_t>(dr.n + 1)));
      const unsigned char *mset = st->joinsets + static_cast<size_t>(master) * 256;
      const unsigned char *dset = st->joinsets + static_cast<size_t>(dt) * 256;
      for (int i = 0; i < mr.n; i++)
        mj[i] = static_cast<unsigned char>(joined_at(mr.tok[i]->text, mset, 0) | (joined_at(mr.tok[i]->text, mset, 1) << 1));
      for (int j = 0; j < dr.n; j++)
        dj[j] = static_cast<unsigned char>(joined_at(dr.tok[j]->text, dset, 0) | (joined_at(dr.tok[j]->text, dset, 1) << 1));
      span_why why;
      if (!evidence_parents(mr.pos, mr.grp, mj, mr.n, dr.pos, dr.grp, dj, dr.n, parent, load, &why)) {
        out->refused = refusal_text(pool, st, why, master, dt, mr, dr, dj);
        return false;
      }
      join_by_parent(pool, dr, parent, mr.n, de);
    }
  }
  if (m == 0) return false;

  // Between levels: force alignment first (dependents were paired on the
  // columns as written), then every finer master token into the coarser
  // token whose span holds it.  A force-aligned level is paired on its
  // shifted offsets alone, whatever its line groups.
  force_levels(chains, types, n);  // a lower level's surplus words stay after the last upper token
  int **begin = static_cast<int **>(pool_take(pool, static_cast<size_t>(m) * sizeof(int *)));
  size_t leaves = static_cast<size_t>(count[0]);
  for (int k = 1; k < m; k++) {
    // A level paired by order is compared on offsets, whatever its line
    // groups; the others on their line groups and columns.
    bool by_offset = types[k] == TIER_FORCE;
    token_run upper = chain_run(pool, chains[k - 1], count[k - 1], groups, first, last, by_offset);
    token_run lower = chain_run(pool, chains[k], count[k], groups, first, last, by_offset);
    int *parent = static_cast<int *>(pool_take(pool, static_cast<size_t>(lower.n + 1) * sizeof(int)));
    span_parents(upper.pos, upper.grp, upper.n, lower.pos, lower.grp, lower.n, parent);
    // begin[k][i] .. begin[k][i + 1]: the children of upper token i
    int *b = static_cast<int *>(pool_take(pool, static_cast<size_t>(upper.n + 1) * sizeof(int)));
    for (int j = 0; j < lower.n; j++) b[parent[j] + 1]++;
    for (int i = 0; i < upper.n; i++) b[i + 1] += b[i];
    begin[k] = b;
    leaves += static_cast<size_t>(lower.n);
  }
  out->rows = static_cast<int *>(pool_take(pool, leaves * static_cast<size_t>(n) * sizeof(int)));
  int *scratch = static_cast<int *>(pool_take(pool, 2 * static_cast<size_t>(m) * sizeof(int)));
  out->nrows = span_rows(m, n, count, begin, scratch, out->rows);

  // Strict mode: gaps in some level but not in all of them.
  if (st->strict) {
    for (int k = 0; k < n; k++) {
      int na = 0;
      for (int r = 0; r < out->nrows; r++)
        if (out->rows[static_cast<size_t>(r) * static_cast<size_t>(n) + static_cast<size_t>(k)] < 0) na++;
      if (na > 0 && na < out->nrows) return false;
    }
  }
  return true;
}

void spans_start(import_state *st) {
  span_pass *sp = reinterpret_cast<span_pass *>(R_alloc(1, sizeof(span_pass)));
  sp->notes = nullptr;
  sp->n = 0;
  sp->cap = 0;
  sp->force = false;
  sp->pairs = 0;
  for (int l = 2; l <= st->L; l++) sp->force = sp->force || st->types[st->group_members[st->group_start[l]]] == TIER_FORCE;
  // kept as an attribute of the log, which holds it for the import's life
  R_xlen_t R = XLENGTH(st->log);
  sp->refused = Rf_protect(Rf_allocVector(STRSXP, R));
  for (R_xlen_t r = 0; r < R; r++) SET_STRING_ELT(sp->refused, r, NA_STRING);
  Rf_setAttrib(st->log, Rf_install("spans.refused"), sp->refused);
  Rf_unprotect(1);
  st->spans = sp;
}

namespace {

// The settings pair most records settled with; the earlier pair on a tie.
// Without any: the first pair the import tries.
int majority_pair(const import_state *st) {
  int best = st->last_only ? 3 : 0;
  for (int p = best; p < 4; p++)
    if (st->settled[p] > st->settled[best]) best = p;
  return best;
}

// Whether pairs p and q measure a record with what the tokenizer saw alike.
bool measure_alike(int seen, int p, int q) {
  if (p == q || !(seen & kSeenNonAscii)) return true;
  return !(seen & kSeenMark) && tok_possibilities[p][1] == tok_possibilities[q][1];
}

void note_record(import_state *st, int r, int pair, int seen, const record_try *tr, bool ok, int rows) {
  span_pass *sp = st->spans;
  const size_t size = note_size(st);
  if (sp->n == sp->cap) {
    int cap = sp->cap < 64 ? 64 : 2 * sp->cap;
    int *grown = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(cap) * size, sizeof(int)));
    if (sp->n) std::memcpy(grown, sp->notes, static_cast<size_t>(sp->n) * size * sizeof(int));
    sp->notes = grown;
    sp->cap = cap;
  }
  int *h = sp->notes + static_cast<size_t>(sp->n++) * size;
  h[NOTE_RECORD] = r;
  h[NOTE_PAIR] = pair;
  h[NOTE_SEEN] = seen;
  h[NOTE_OK] = ok;
  h[NOTE_ROW] = st->table.rows;
  h[NOTE_ROWS] = rows;
  for (int t = 0; t < st->T; t++) {
    h[kNoteHead + t] = st->columns[t].count;
    h[kNoteHead + st->T + t] = ok && interlinear(st, t) ? tr->nentries[t] : 0;
  }
}

// Rows as table entries, appended to `tab`: the record number, then each
// level's position in its master column: `base[k]` entries before the
// record's, then the ordinal within the record (-1: NA).
void put_rows(const import_state *st, int record_number, const span_record *rec, const int *base, row_table *tab) {
  const int n = st->L - 1;
  table_reserve(tab, rec->nrows);
  for (int i = 0; i < rec->nrows; i++) {
    int at = tab->rows++;
    tab->data[0][at] = record_number;
    for (int k = 0; k < n; k++) {
      int v = rec->rows[static_cast<size_t>(i) * n + k];
      tab->data[1 + k][at] = v < 0 ? NA_INTEGER : base[k] + v + 1;
    }
  }
}

int master_of(const import_state *st, int k) { return st->group_members[st->group_start[k + 2]]; }

// The failure text exact mode gives record r: that of its try with the
// last pair (which measures as its last try did), the misalignment dump
// included; the rows a partial sweep appends are dropped again.  Rewinds
// the pool.
const char *spans_failure(import_state *st, int r) {
  int first = st->record_start[r], last = st->record_start[r + 1] - 1;
  rewind_pool(&st->pool);
  scan_record(st, r);
  record_try *tr = new_try(st);
  collect_record_tiers(st, tr, first, last, record_stride(st, first, last), 3);
  const char *failure = check_levels(st, tr);
  int snapshot = st->table.rows;
  span_pass *sp = st->spans;
  st->spans = nullptr;  // with the dump
  if (failure[0] == 0) align_levels(st, tr, r + 1, snapshot, &failure);
  st->spans = sp;
  if (st->reasons != nullptr) keep_reason(st, r, tr);
  st->table.rows = snapshot;
  return failure;
}

}  // namespace

record_try *spans_try(import_state *st, int r, int first, int last, int stride, record_try *failed, int last_pair) {
  span_pass *sp = st->spans;
  const int pair = majority_pair(st);
  record_try *tr = failed;
  // The last exact try's chains serve if they measure as the pair does and
  // force alignment has not moved their offsets.
  if (sp->force || !measure_alike(failed->seen, last_pair, pair)) {
    (void)stride;
    tr = retry(st, failed, pair);
    append_record_strings(st, tr);
  }
  span_record rec;
  bool ok = span_align(st, tr, first, last, &rec);
  if (tr->seen & kSeenNonAscii) note_record(st, r, pair, tr->seen, tr, ok, ok ? rec.nrows : 1);
  if (!ok) {
    if (rec.refused != nullptr) SET_STRING_ELT(sp->refused, r, Rf_mkCharCE(rec.refused, CE_UTF8));
    // the chains measured as the failed try measured them, for its dump
    if (tr != failed) set_measures(st, failed, failed->pair);
    return nullptr;
  }
  const int n = st->L - 1;
  int *base = static_cast<int *>(pool_take(&st->pool, static_cast<size_t>(n) * sizeof(int)));
  for (int k = 0; k < n; k++) base[k] = st->columns[master_of(st, k)].count;
  put_rows(st, r + 1, &rec, base, &st->table);
  SET_STRING_ELT(st->log, r, Rf_mkChar(kSpansText[pair]));
  sp->pairs |= 1 << pair;
  return tr;
}

namespace {

// A record aligned again at the end: its new entries and rows, kept in the
// side columns and the side table until the splice.
struct span_edit {
  const int *note;
  int ok;       // aligned by spans now
  int row;      // first of its rows in the side table (entries as put_rows makes them)
  int rows;
  int *entry;   // per tier: first of its entries in the side column
  int *count;   // per tier: how many
};

struct side_results {
  dyn_vector *columns;  // one per tier; only the interlinear ones are used
  row_table table;
};

// Tier t's column with each edited record's entries replaced.
void splice_column(import_state *st, const span_edit *edits, int ne, side_results *side, int t) {
  dyn_vector *col = &st->columns[t];
  R_xlen_t total = col->count;
  bool changed = false;
  for (int e = 0; e < ne; e++) {
    total += edits[e].count[t] - edits[e].note[kNoteHead + st->T + t];
    changed = changed || edits[e].count[t] > 0 || edits[e].note[kNoteHead + st->T + t] > 0;
  }
  if (!changed) return;
  SEXP fresh = Rf_protect(Rf_allocVector(TYPEOF(col->vector), total));
  SEXP add = side->columns[t].vector;
  R_xlen_t w = 0;
  int from = 0;
  if (TYPEOF(fresh) == INTSXP) {
    // codes
    int *to = INTEGER(fresh);
    const int *old = INTEGER(col->vector), *more = INTEGER(add);
    for (int e = 0; e < ne; e++) {
      const int *note = edits[e].note;
      for (int at = note[kNoteHead + t]; from < at; from++) to[w++] = old[from];
      from += note[kNoteHead + st->T + t];
      for (int i = 0; i < edits[e].count[t]; i++) to[w++] = more[edits[e].entry[t] + i];
    }
    for (; from < col->count; from++) to[w++] = old[from];
  } else {
    for (int e = 0; e < ne; e++) {
      const int *note = edits[e].note;
      for (int at = note[kNoteHead + t]; from < at; from++) SET_STRING_ELT(fresh, w++, STRING_ELT(col->vector, from));
      from += note[kNoteHead + st->T + t];
      for (int i = 0; i < edits[e].count[t]; i++) SET_STRING_ELT(fresh, w++, STRING_ELT(add, edits[e].entry[t] + i));
    }
    for (; from < col->count; from++) SET_STRING_ELT(fresh, w++, STRING_ELT(col->vector, from));
  }
  Rf_unprotect_ptr(col->vector);
  col->vector = fresh;
  col->count = static_cast<int>(w);
}

// The table with each edited record's rows replaced, and the positions of
// later rows moved by the entries its edit put in or took out.
void splice_table(import_state *st, const span_edit *edits, int ne, side_results *side) {
  const int L = st->L, n = L - 1;
  row_table *tab = &st->table;
  R_xlen_t total = tab->rows;
  for (int e = 0; e < ne; e++) total += edits[e].rows - edits[e].note[NOTE_ROWS];
  if (total > INT_MAX) Rf_error("the alignment table is too long (more than %d rows)", INT_MAX);
  SEXP *fresh = reinterpret_cast<SEXP *>(R_alloc(static_cast<size_t>(L), sizeof(SEXP)));
  int **to = reinterpret_cast<int **>(R_alloc(static_cast<size_t>(L), sizeof(int *)));
  for (int k = 0; k < L; k++) {
    fresh[k] = Rf_protect(Rf_allocVector(INTSXP, total));
    to[k] = INTEGER(fresh[k]);
  }
  int *const *old = tab->data;
  int *const *add = side->table.data;
  int *shift = reinterpret_cast<int *>(S_alloc(n + 1, sizeof(int)));  // per level
  int from = 0;  // rows
  R_xlen_t w = 0;
  auto put = [&](int *const *src, int i) {
    to[0][w] = src[0][i];
    for (int k = 1; k < L; k++) {
      int v = src[k][i];
      to[k][w] = v == NA_INTEGER ? v : v + shift[k - 1];
    }
    w++;
  };
  for (int e = 0; e < ne; e++) {
    const int *note = edits[e].note;
    for (; from < note[NOTE_ROW]; from++) put(old, from);
    from += note[NOTE_ROWS];
    for (int i = 0; i < edits[e].rows; i++) put(add, edits[e].row + i);
    for (int k = 0; k < n; k++) {
      int m = master_of(st, k);
      shift[k] += edits[e].count[m] - note[kNoteHead + st->T + m];
    }
  }
  for (; from < tab->rows; from++) put(old, from);
  for (int k = 0; k < L; k++) {
    Rf_unprotect_ptr(tab->col[k]);
    tab->col[k] = fresh[k];
    tab->data[k] = to[k];
  }
  tab->rows = static_cast<int>(total);
  tab->cap = total;
}

}  // namespace

void spans_finish(import_state *st) {
  span_pass *sp = st->spans;
  const int pair = majority_pair(st);
  const int T = st->T, L = st->L, n = L - 1;
  // Records aligned with another pair that measures them alike (ASCII
  // text, say) only change their log text; the others are aligned again
  // below, which logs them anew.
  if (sp->pairs & ~(1 << pair)) {
    SEXP final_text = Rf_protect(Rf_mkChar(kSpansText[pair]));
    for (int p = 0; p < 4; p++) {
      if (p == pair || !(sp->pairs & (1 << p))) continue;
      SEXP old_text = Rf_protect(Rf_mkChar(kSpansText[p]));
      for (int r = 0; r < st->nrecords; r++)
        if (STRING_ELT(st->log, r) == old_text) SET_STRING_ELT(st->log, r, final_text);
      Rf_unprotect(1);
    }
    Rf_unprotect(1);
  }
  int ne = 0;
  for (int i = 0; i < sp->n; i++) {
    const int *note = note_at(st, i);
    ne += !measure_alike(note[NOTE_SEEN], note[NOTE_PAIR], pair);
  }
  if (ne == 0) return;

  span_edit *edits = reinterpret_cast<span_edit *>(R_alloc(static_cast<size_t>(ne), sizeof(span_edit)));
  side_results side;
  side.columns = reinterpret_cast<dyn_vector *>(S_alloc(T, sizeof(dyn_vector)));
  for (int t = 0; t < T; t++)
    if (interlinear(st, t)) dyn_init(&side.columns[t], st->codes ? INTSXP : STRSXP);
  table_init(&side.table, L, 0);
  int *base = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(n), sizeof(int)));
  int kept = 0;  // edits made
  for (int i = 0; i < sp->n; i++) {
    const int *note = note_at(st, i);
    if (measure_alike(note[NOTE_SEEN], note[NOTE_PAIR], pair)) continue;
    countdown(&st->stop, kStepCost);
    int r = note[NOTE_RECORD];
    int first = st->record_start[r], last = st->record_start[r + 1] - 1;
    rewind_pool(&st->pool);
    scan_record(st, r);
    record_try *tr = new_try(st);
    collect_record_tiers(st, tr, first, last, record_stride(st, first, last), pair);
    span_record rec;
    bool ok = span_align(st, tr, first, last, &rec);
    if (ok && st->reasons != nullptr) drop_reason(st, r);
    SET_STRING_ELT(sp->refused, note[NOTE_RECORD], ok || rec.refused == nullptr ? NA_STRING : Rf_mkCharCE(rec.refused, CE_UTF8));
    if (!ok && !note[NOTE_OK]) continue;  // a failure either way
    span_edit *e = &edits[kept++];
    e->note = note;
    e->ok = ok;
    e->entry = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(T), sizeof(int)));
    e->count = reinterpret_cast<int *>(S_alloc(T, sizeof(int)));
    for (int t = 0; t < T; t++) {
      if (!interlinear(st, t)) continue;
      dyn_vector *col = &side.columns[t];
      e->entry[t] = col->count;
      if (!ok) continue;
      int cnt = tr->nentries[t];
      dyn_ensure(col, cnt);
      for (int j = 0; j < cnt; j++) put_token(st, t, col, col->count + j, tr->entries[t][j]);
      col->count += cnt;
      e->count[t] = cnt;
    }
    // Positions before the shift of the edits before it: the record's
    // entries start where its old ones did.
    for (int k = 0; k < n; k++) base[k] = note[kNoteHead + master_of(st, k)];
    span_record put = rec;
    if (!ok) {  // back to a failure: one all-NA row
      put.rows = static_cast<int *>(pool_take(&st->pool, static_cast<size_t>(n) * sizeof(int)));
      for (int k = 0; k < n; k++) put.rows[k] = -1;
      put.nrows = 1;
    }
    e->row = side.table.rows;
    e->rows = put.nrows;
    put_rows(st, r + 1, &put, base, &side.table);
    SET_STRING_ELT(st->log, r, ok ? Rf_mkChar(kSpansText[pair]) : failure_string(st, spans_failure(st, r)));
  }
  if (kept > 0) {
    for (int t = 0; t < T; t++)
      if (interlinear(st, t)) splice_column(st, edits, kept, &side, t);
    splice_table(st, edits, kept, &side);
  }
  for (int t = 0; t < T; t++)
    if (interlinear(st, t)) Rf_unprotect_ptr(side.columns[t].vector);
  for (int k = 0; k < L; k++) Rf_unprotect_ptr(side.table.col[k]);
}

}  // namespace corvane
