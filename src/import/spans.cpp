// Span alignment: a record that no settings pair aligns exactly is aligned
// once more by the columns its master tokens span.  During the exact pass
// note_failed_record remembers where each failed record's entries belong;
// afterwards recover_by_spans measures those records with the pair most
// records settled with, pairs their tokens by spans (span_align), and
// splices the recovered entries and rows into the tier columns and the
// alignment table at their records' places, so that record order holds.
// Covered by tests/testthat/test-import-spans.R and tests/native/test_spans.cpp
// (through tests/testthat/test-import-native.R).
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include "import/import.h"

namespace corvane {

// The failed records, as one flat int array: per record kHoleHead ints
// (record, position of its all-NA row in the table, where its rows start in
// the side table or -1 when it stays a failure), then T column counts at
// the time it failed, then T starts of its entries in the side columns.
struct span_pass {
  int *holes;
  int n;
  int cap;
};

namespace {

constexpr int kHoleHead = 3;

const char *const kSpansText[4] = {"ok(spans: skip_invisibles=0, use_bytes=0)", "ok(spans: skip_invisibles=1, use_bytes=0)",
                                   "ok(spans: skip_invisibles=0, use_bytes=1)", "ok(spans: skip_invisibles=1, use_bytes=1)"};

int hole_size(const import_state *st) { return kHoleHead + 2 * st->T; }

int *hole_at(const import_state *st, int h) {
  return st->spans->holes + static_cast<size_t>(h) * static_cast<size_t>(hole_size(st));
}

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
    const scanned_line *ln = &st->scan[m];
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
      out[i] = text_str(&joined);
    }
  }
}

}  // namespace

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
      span_parents(mr.pos, mr.grp, mr.n, dr.pos, dr.grp, dr.n, parent);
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
  sp->holes = nullptr;
  sp->n = 0;
  sp->cap = 0;
  st->spans = sp;
}

void note_failed_record(import_state *st, int r) {
  span_pass *sp = st->spans;
  const size_t size = static_cast<size_t>(hole_size(st));
  if (sp->n == sp->cap) {
    int cap = sp->cap < 64 ? 64 : 2 * sp->cap;
    int *grown = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(cap) * size, sizeof(int)));
    if (sp->n) std::memcpy(grown, sp->holes, static_cast<size_t>(sp->n) * size * sizeof(int));
    sp->holes = grown;
    sp->cap = cap;
  }
  int *h = sp->holes + static_cast<size_t>(sp->n++) * size;
  h[0] = r;
  h[1] = st->table.count - st->L;
  h[2] = -1;
  for (int t = 0; t < st->T; t++) h[kHoleHead + t] = st->columns[t].count;
}

namespace {

// The recovered entries and rows of every failed record, in record order.
struct side_results {
  dyn_vector *columns;  // one per tier; only the interlinear ones are used
  dyn_vector table;
};

// Tier t's column with the recovered entries put in at their records.
void splice_column(import_state *st, side_results *side, int t) {
  dyn_vector *col = &st->columns[t];
  dyn_vector *add = &side->columns[t];
  if (add->count == 0) return;
  SEXP fresh = Rf_protect(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(col->count) + add->count));
  R_xlen_t w = 0;
  int from = 0;
  span_pass *sp = st->spans;
  for (int h = 0; h < sp->n; h++) {
    const int *hole = hole_at(st, h);
    if (hole[2] < 0) continue;
    int at = hole[kHoleHead + t];
    for (; from < at; from++) SET_STRING_ELT(fresh, w++, STRING_ELT(col->vector, from));
    int s = hole[kHoleHead + st->T + t];
    int e = add->count;
    for (int g = h + 1; g < sp->n; g++) {
      const int *next = hole_at(st, g);
      if (next[2] >= 0) {
        e = next[kHoleHead + st->T + t];
        break;
      }
    }
    for (; s < e; s++) SET_STRING_ELT(fresh, w++, STRING_ELT(add->vector, s));
  }
  for (; from < col->count; from++) SET_STRING_ELT(fresh, w++, STRING_ELT(col->vector, from));
  Rf_unprotect_ptr(col->vector);
  col->vector = fresh;
  col->count = static_cast<int>(w);
}

// The table with each recovered record's all-NA row replaced by its rows,
// and the positions of later rows moved past the entries put in before them.
void splice_table(import_state *st, side_results *side, const int *inserted_at) {
  const int L = st->L, n = L - 1;
  span_pass *sp = st->spans;
  int recovered = 0;
  for (int h = 0; h < sp->n; h++) recovered += hole_at(st, h)[2] >= 0;
  dyn_vector *tab = &st->table;
  R_xlen_t total = static_cast<R_xlen_t>(tab->count) + side->table.count - static_cast<R_xlen_t>(recovered) * L;
  SEXP fresh = Rf_protect(Rf_allocVector(INTSXP, total));
  int *to = INTEGER(fresh);
  const int *old = INTEGER(tab->vector);
  const int *add = INTEGER(side->table.vector);
  int *shift = reinterpret_cast<int *>(S_alloc(n + 1, sizeof(int)));
  int from = 0, done = 0;
  auto copy_rows = [&](int until) {
    for (; from < until; from += L) {
      to[0] = old[from];
      for (int k = 0; k < n; k++) {
        int v = old[from + 1 + k];
        to[1 + k] = v == NA_INTEGER ? v : v + shift[k];
      }
      to += L;
    }
  };
  for (int h = 0; h < sp->n; h++) {
    const int *hole = hole_at(st, h);
    if (hole[2] < 0) continue;
    copy_rows(hole[1]);
    from += L;  // its all-NA row
    int s = hole[2], e = side->table.count;
    for (int g = h + 1; g < sp->n; g++)
      if (hole_at(st, g)[2] >= 0) {
        e = hole_at(st, g)[2];
        break;
      }
    std::memcpy(to, add + s, static_cast<size_t>(e - s) * sizeof(int));
    to += e - s;
    for (int k = 0; k < n; k++) shift[k] = inserted_at[static_cast<size_t>(done) * n + k];
    done++;
  }
  copy_rows(tab->count);
  Rf_unprotect_ptr(tab->vector);
  tab->vector = fresh;
  tab->count = static_cast<int>(total);
}

// The settings pair most settled records were measured with; the earlier
// pair on a tie.  Without any: the first pair the import tries.
int majority_pair(const import_state *st) {
  int best = st->last_only ? 3 : 0;
  for (int p = best; p < 4; p++)
    if (st->settled[p] > st->settled[best]) best = p;
  return best;
}

}  // namespace

void recover_by_spans(import_state *st) {
  span_pass *sp = st->spans;
  if (sp == nullptr || sp->n == 0) return;
  const int T = st->T, L = st->L, n = L - 1;
  if (n < 1) return;
  const int pair = majority_pair(st);
  int *master = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(n), sizeof(int)));
  for (int k = 0; k < n; k++) master[k] = st->group_members[st->group_start[k + 2]];

  side_results side;
  side.columns = reinterpret_cast<dyn_vector *>(S_alloc(T, sizeof(dyn_vector)));
  for (int t = 0; t < T; t++)
    if (interlinear(st, t)) dyn_init(&side.columns[t], STRSXP);
  dyn_init(&side.table, INTSXP);
  // inserted[k]: master tokens of level k put in so far; one copy per
  // recovered record, for the table splice.
  int *inserted = reinterpret_cast<int *>(S_alloc(n, sizeof(int)));
  int *inserted_at = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(sp->n) * n + 1, sizeof(int)));
  int recovered = 0;

  for (int h = 0; h < sp->n; h++) {
    int *hole = hole_at(st, h);
    int r = hole[0];
    int first = st->record_start[r], last = st->record_start[r + 1] - 1;
    rewind_pool(&st->pool);
    record_try *tr = new_try(st);
    collect_record_tiers(st, tr, first, last, record_stride(st, first, last), tok_possibilities[pair]);
    span_record rec;
    if (!span_align(st, tr, first, last, &rec)) continue;
    // Rows: the record number, then each level's position in its master
    // column, counted past the entries recovered before this record.
    hole[2] = side.table.count;
    dyn_ensure(&side.table, rec.nrows * L);
    int *to = INTEGER(side.table.vector) + side.table.count;
    for (int i = 0; i < rec.nrows; i++, to += L) {
      to[0] = r + 1;
      for (int k = 0; k < n; k++) {
        int v = rec.rows[static_cast<size_t>(i) * n + k];
        to[1 + k] = v < 0 ? NA_INTEGER : hole[kHoleHead + master[k]] + inserted[k] + v + 1;
      }
    }
    side.table.count += rec.nrows * L;
    for (int t = 0; t < T; t++) {
      if (!interlinear(st, t)) continue;
      dyn_vector *col = &side.columns[t];
      hole[kHoleHead + T + t] = col->count;
      int ne = tr->nentries[t];
      dyn_ensure(col, ne);
      for (int i = 0; i < ne; i++) {
        const char *e = tr->entries[t][i];
        SET_STRING_ELT(col->vector, col->count + i, e ? token_string(st, e) : NA_STRING);
      }
      col->count += ne;
    }
    for (int k = 0; k < n; k++) {
      inserted[k] += tr->nentries[master[k]];
      inserted_at[static_cast<size_t>(recovered) * n + k] = inserted[k];
    }
    recovered++;
    SET_STRING_ELT(st->log, r, Rf_mkChar(kSpansText[pair]));
  }

  if (recovered > 0) {
    for (int t = 0; t < T; t++)
      if (interlinear(st, t)) splice_column(st, &side, t);
    splice_table(st, &side, inserted_at);
  }
  for (int t = 0; t < T; t++)
    if (interlinear(st, t)) Rf_unprotect_ptr(side.columns[t].vector);
  Rf_unprotect_ptr(side.table.vector);
}

}  // namespace corvane
