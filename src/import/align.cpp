// Level alignment: whether a record is glossed, force alignment of levels
// whose master tier is of type TIER_FORCE, the left-to-right sweep over the master
// tokens of all levels that emits the alignment table rows, the strict gap
// test, and the dump of the level chains when the sweep fails.
// Covered by tests/testthat/test-import.R (alignment rows, force alignment,
// strict mode, the dump).
#include <R.h>
#include <Rinternals.h>

#include "import/import.h"

namespace corvane {

namespace {

enum sweep_state { PENDING = 0, OPEN = 1, DONE = 2, CLOSING = 3, PLACE_KEEP = 4, PLACE_CLOSE = 5 };

void misalignment(import_state *st, text_builder *out) {
  text_puts(out, "\terror: no proper alignment between tiers ");
  text_puts(out, st->level_list);
  text_puts(out, "! Re-check the record!\n");
}

// The first token of `t`'s chain at or after column `at`, and everything
// after it, move right by d.
void shift_from(tier_token *t, int at, int d) {
  while (t != nullptr && t->offset < at) t = t->next;
  offset_token(t, d);
}

void dump_levels(import_state *st, tier_token **chains, text_builder *out) {
  for (int l = 2; l <= st->L; l++) {
    int master = st->group_members[st->group_start[l]];
    const char *marker = st->markers[master];
    int label_len = 6 + st->marker_len[master] + 1;
    text_puts(out, "\n      ");
    text_puts(out, marker);
    text_puts(out, ":");
    int w = 0;
    for (tier_token *t = chains[l - 2]; t != nullptr; t = t->next, w++) {
      if (w > 0 && w % 5 == 0) {
        text_puts(out, "\n");
        text_spaces(out, static_cast<size_t>(label_len));
      }
      text_puts(out, "  ");
      text_puts(out, t->text);
      text_puts(out, "(");
      text_putint(out, t->line);
      text_puts(out, ":");
      text_putint(out, t->column);
      text_puts(out, ")");
    }
    text_puts(out, "\n");
    text_spaces(out, static_cast<size_t>(label_len));
    text_puts(out, "  ------------------------");
  }
  text_puts(out, "\n");
}

// The sweep over the master tokens of all levels, appending the alignment
// table rows of record `record_number`.  False when it finds no open level
// to close.  N is the number of levels when it is known at compile time
// (the loops over the levels then unroll and their state stays in
// registers), 0 otherwise; cur, state and row hold n entries each.
template <int N>
bool sweep(import_state *st, tier_token **chains, int record_number, int levels, tier_token **cur, int *state,
           int *row, int *failed_at, tier_token **failed_tok) {
  const int n = N > 0 ? N : levels;
  for (int k = 0; k < n; k++) {
    cur[k] = chains[k];
    state[k] = cur[k] == nullptr ? DONE : PENDING;
  }
  row_table *table = &st->table;
  // Rows that fit the table as it is.
  R_xlen_t room = 0;
  for (;;) {
    countdown(&st->stop, 64);
    // Place.
    bool placed = false;
    for (int k = 0; k < n; k++) {
      if (state[k] == PLACE_KEEP || state[k] == PLACE_CLOSE) {
        row[k] = cur[k]->index + 1;
        state[k] = state[k] == PLACE_KEEP ? OPEN : CLOSING;
        placed = true;
      } else {
        row[k] = NA_INTEGER;
      }
    }
    if (placed) {
      if (room == 0) {
        table_reserve(table, 1);
        room = table->cap - table->rows;
      }
      int at = table->rows++;
      int *const *data = table->data;
      data[0][at] = record_number;
      for (int k = 0; k < n; k++) data[k + 1][at] = row[k];
      room--;
    }
    // Advance.
    bool all_done = true;
    for (int k = 0; k < n; k++) {
      if (state[k] == CLOSING) {
        cur[k] = cur[k]->next;
        state[k] = cur[k] != nullptr ? PENDING : DONE;
      }
      all_done = all_done && state[k] == DONE;
    }
    if (all_done) return true;
    // The pending level: smallest offset, the later level on a tie.
    int P = -1;
    for (int k = 0; k < n; k++)
      if (state[k] == PENDING && (P < 0 || cur[k]->offset <= cur[P]->offset)) P = k;
    bool close = P < 0;
    if (!close && P == 0) {
      state[0] = PLACE_CLOSE;
      continue;
    }
    if (!close) {
      int p_off = cur[P]->offset, p_end = p_off + cur[P]->width;
      bool open = false;
      for (int k = 0; k < P && !close; k++) {
        if (state[k] != OPEN) continue;
        if (cur[k]->next != nullptr && cur[k]->next->offset <= p_end) close = true;
        open = true;
      }
      if (!close) {
        bool starts = false;
        for (int k = 0; k < P; k++) {
          if (state[k] == PENDING && cur[k]->offset == p_off) {
            state[k] = PLACE_KEEP;
            starts = true;
          }
        }
        if (!open && !starts) {
          close = true;
        } else {
          if (open)
            for (int k = 0; k < P; k++)
              if (state[k] == OPEN) state[k] = PLACE_KEEP;
          state[P] = PLACE_KEEP;
          continue;
        }
      }
    }
    // Close: the open level with the greatest offset, the later on a tie.
    int C = -1;
    for (int k = 0; k < n; k++)
      if (state[k] == OPEN && (C < 0 || cur[k]->offset >= cur[C]->offset)) C = k;
    if (C < 0) {
      // the pending level's token is the one that cannot be placed
      *failed_at = P;
      *failed_tok = P >= 0 ? cur[P] : nullptr;
      return false;
    }
    state[C] = CLOSING;
  }
}

template <int N>
bool sweep_fixed(import_state *st, tier_token **chains, int record_number, int *failed_at, tier_token **failed_tok) {
  tier_token *cur[N];
  int state[N], row[N];
  return sweep<N>(st, chains, record_number, N, cur, state, row, failed_at, failed_tok);
}

// False when the sweep fails; *failed_at is then the level (0-based) whose
// token *failed_tok could not be placed, or -1.
bool sweep_levels(import_state *st, tier_token **chains, int record_number, int *failed_at, tier_token **failed_tok) {
  const int n = st->L - 1;
  switch (n) {
    case 1: return sweep_fixed<1>(st, chains, record_number, failed_at, failed_tok);
    case 2: return sweep_fixed<2>(st, chains, record_number, failed_at, failed_tok);
    case 3: return sweep_fixed<3>(st, chains, record_number, failed_at, failed_tok);
    case 4: return sweep_fixed<4>(st, chains, record_number, failed_at, failed_tok);
    default: break;
  }
  pool_cursor *pool = &st->pool;
  tier_token **cur = static_cast<tier_token **>(pool_take(pool, static_cast<size_t>(n) * sizeof(tier_token *)));
  int *state = static_cast<int *>(pool_take(pool, static_cast<size_t>(n) * sizeof(int)));
  int *row = static_cast<int *>(pool_take(pool, static_cast<size_t>(n) * sizeof(int)));
  return sweep<0>(st, chains, record_number, n, cur, state, row, failed_at, failed_tok);
}

// Strict mode: true when the record's rows have gaps in some level but not
// in all of them.  *gap_level is then the first such level (0-based) and
// *gap_row the first of its rows (from the snapshot) with a gap.
bool uneven_gaps(const import_state *st, int table_snapshot, int *gap_level, int *gap_row) {
  const int L = st->L;
  int r = st->table.rows - table_snapshot;
  for (int k = 1; k < L; k++) {
    const int *level = st->table.data[k] + table_snapshot;
    int na = 0, first = -1;
    for (int i = 0; i < r; i++)
      if (level[i] == NA_INTEGER) {
        if (first < 0) first = i;
        na++;
      }
    if (na > 0 && na < r) {
      *gap_level = k - 1;
      *gap_row = first;
      return true;
    }
  }
  return false;
}

// The token of chain `head` at position `pos` (from 1) of its column.
tier_token *token_at(tier_token *head, int pos) {
  for (tier_token *t = head; t != nullptr; t = t->next)
    if (t->index + 1 == pos) return t;
  return nullptr;
}

}  // namespace

// Force alignment: a TIER_FORCE level is paired with the level above by
// order.  False when the lower level has tokens left over.
bool force_levels(tier_token **chains, const int *types, int n, int *why_q, tier_token **why_tok) {
  for (int q = 0; q + 1 < n; q++) {
    if (types[q + 1] != TIER_FORCE || chains[q + 1] == nullptr) continue;
    tier_token *U = chains[q], *W = chains[q + 1];
    while (U != nullptr && W != nullptr) {
      force_aling(chains, n, q, U, W);
      U = U->next;
      W = W->next;
      while (W != nullptr && W->attached == 1) W = W->next;
    }
    if (U == nullptr && W != nullptr) {
      if (why_q != nullptr) {
        *why_q = q;
        *why_tok = W;
      }
      return false;
    }
    if (U != nullptr && W == nullptr) {
      // The remaining upper tokens move to two columns after the end of
      // the lower level's last token.
      tier_token *X = chains[q + 1];
      while (X->next != nullptr) X = X->next;
      int u = U->offset;
      int d = X->offset + X->width + 2 - u;
      if (d > 0)
        for (int i = 0; i <= q; i++) shift_from(chains[i], u, d);
    }
  }
  return true;
}

const char *misalignment_dump(import_state *st, record_try *tr) {
  const int n = st->L - 1;
  tier_token **chains = static_cast<tier_token **>(pool_take(&st->pool, static_cast<size_t>(n) * sizeof(tier_token *)));
  for (int k = 0; k < n; k++) chains[k] = tr->head[st->group_members[st->group_start[k + 2]]];
  text_builder out;
  text_init(&out, &st->pool);
  misalignment(st, &out);
  dump_levels(st, chains, &out);
  return text_str(&out);
}

align_outcome align_levels(import_state *st, record_try *tr, int record_number, int table_snapshot,
                           const char **failure) {
  pool_cursor *pool = &st->pool;
  const int L = st->L;
  const int n = L - 1;
  if (L < 2) return ALIGN_NOT_GLOSSED;
  tier_token **chains = static_cast<tier_token **>(pool_take(pool, static_cast<size_t>(n) * sizeof(tier_token *)));
  int *types = static_cast<int *>(pool_take(pool, static_cast<size_t>(n) * sizeof(int)));
  bool any = false;
  for (int k = 0; k < n; k++) {
    int master = st->group_members[st->group_start[k + 2]];
    chains[k] = tr->head[master];
    types[k] = st->types[master];
    any = any || chains[k] != nullptr;
  }
  if (!any) return ALIGN_NOT_GLOSSED;

  text_builder out;
  text_init(&out, pool);
  auto master_of = [st](int k) { return st->group_members[st->group_start[k + 2]]; };
  int why_q = -1;
  tier_token *why_tok = nullptr;
  bool ok = force_levels(chains, types, n, &why_q, &why_tok);
  if (!ok && tr->reason.code == REASON_NONE) {
    int count = 0;
    for (tier_token *t = chains[why_q]; t != nullptr; t = t->next) count++;
    tr->reason = {REASON_FORCE, master_of(why_q + 1), why_tok, master_of(why_q), nullptr, count, 0};
  }
  int failed_at = -1;
  tier_token *failed_tok = nullptr;
  if (ok && !sweep_levels(st, chains, record_number, &failed_at, &failed_tok)) {
    misalignment(st, &out);
    // Aligning by spans, the dump is written only for a record that spans
    // cannot align either (misalignment_dump).
    if (st->spans == nullptr) dump_levels(st, chains, &out);
    else tr->dump_left_out = 1;
    *failure = text_str(&out);
    if (tr->reason.code == REASON_NONE && failed_at >= 1)
      tr->reason = {REASON_SWEEP, master_of(failed_at), failed_tok, master_of(failed_at - 1), nullptr, 0, 0};
    return ALIGN_FAILED;
  }
  int gap_level = -1, gap_row = -1;
  if (!ok || (st->strict && uneven_gaps(st, table_snapshot, &gap_level, &gap_row))) {
    misalignment(st, &out);
    *failure = text_str(&out);
    if (ok && tr->reason.code == REASON_NONE) {
      // the first level placed in the first row with a gap names the token
      int row = table_snapshot + gap_row, k2 = 0;
      while (k2 < n && st->table.data[k2 + 1][row] == NA_INTEGER) k2++;
      tier_token *tok = k2 < n ? token_at(chains[k2], st->table.data[k2 + 1][row]) : nullptr;
      if (tok != nullptr) tr->reason = {REASON_GAP, master_of(k2), tok, master_of(gap_level), nullptr, 0, 0};
    }
    return ALIGN_FAILED;
  }
  return ALIGN_OK;
}

}  // namespace corvane
