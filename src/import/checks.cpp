// Tier checks against master tiers: the per-record strings, and every
// dependent tier paired with its level's master tier token by token, each
// disagreement reported as one line of the try's error text.
// Covered by tests/testthat/test-import.R (the four messages, pairing).
#include <cstring>

#include "import/import.h"

namespace corvane {

namespace {

// "\terror: <before><tier><middle><master><after>"
void report(import_state *st, text_builder *err, const char *before, int tier, const char *middle, int master,
            const char *after) {
  text_puts(err, "\terror: ");
  text_puts(err, before);
  text_puts(err, st->markers[tier]);
  text_puts(err, middle);
  text_puts(err, st->markers[master]);
  text_puts(err, after);
}

// A dependent tier while it is paired with its master.
struct dep_cursor {
  tier_token *cur;    // its token the next master token is paired with
  const char **out;   // its entries so far
  int count;
  int type;
  int reported;       // a count mismatch or misalignment is reported already
};

// The try's reason: its first problem.
void note(record_try *tr, int code, int tier, tier_token *tok, int other, tier_token *last = nullptr, int count1 = 0,
          int count2 = 0) {
  if (tr->reason.code != REASON_NONE) return;
  tr->reason = {code, tier, tok, other, last, count1, count2};
}

const char **entry_array(pool_cursor *pool, int n) {
  return static_cast<const char **>(pool_take(pool, static_cast<size_t>(n) * sizeof(const char *)));
}

}  // namespace

void append_record_strings(import_state *st, record_try *tr) {
  for (int t = 0; t < st->T; t++) {
    if (st->levels[t] >= 2) continue;
    const char **e = entry_array(&st->pool, 1);
    e[0] = tr->head[t] ? tr->head[t]->text : nullptr;
    tr->entries[t] = e;
    tr->nentries[t] = 1;
  }
}

const char *check_levels(import_state *st, record_try *tr) {
  pool_cursor *pool = &st->pool;
  text_builder err;
  text_init(&err, pool);
  for (int l = 2; l <= st->L; l++) {
    const int *group = st->group_members + st->group_start[l];
    int size = st->group_start[l + 1] - st->group_start[l];
    int master = group[0];
    const int *deps = group + 1;
    int k = size - 1;
    tier_token *m = tr->head[master];
    if (m == nullptr) {
      for (int j = 0; j < k; j++)
        if (tr->head[deps[j]] != nullptr) {
          report(st, &err, "tier ", deps[j], " is not empty, but the master tier ", master, " is empty or missing!\n");
          // (a free text is no token to name)
          if (st->types[deps[j]] != TIER_FREE) note(tr, REASON_NO_MASTER, deps[j], tr->head[deps[j]], master);
        }
      continue;
    }
    int nm = tr->ntokens[master];
    // Each dependent's cursor: its current token and the entries so far.
    dep_cursor *dc = static_cast<dep_cursor *>(pool_take(pool, static_cast<size_t>(k + 1) * sizeof(dep_cursor)));
    for (int j = 0; j < k; j++) {
      int d = deps[j];
      dc[j].cur = tr->head[d];
      dc[j].out = entry_array(pool, nm);
      dc[j].count = 0;
      dc[j].type = st->types[d];
      dc[j].reported = dc[j].cur == nullptr;
    }
    const char **me = entry_array(pool, nm);
    int mcount = 0;
    for (; m != nullptr; m = m->next) {
      for (int j = 0; j < k; j++) {
        dep_cursor *c = &dc[j];
        tier_token *d = c->cur;
        if (d != nullptr && c->type == TIER_COLUMN && d->offset > m->offset) {
          // stays current: it may belong under a later master token
          c->out[c->count++] = nullptr;
        } else if (d != nullptr && c->type == TIER_COLUMN && d->offset < m->offset) {
          report(st, &err, "tier ", deps[j], " does not match the alignment of the master tier ", master, "!\n");
          note(tr, REASON_COLUMN, deps[j], d, master);
          c->reported = 1;
          c->cur = nullptr;
        } else if (d != nullptr) {
          c->out[c->count++] = d->text;
          c->cur = d->next;
        } else if (c->type == TIER_COUNT && !c->reported) {
          report(st, &err, "number of tokens in tier ", deps[j], " does not match the master tier ", master, "!\n");
          note(tr, REASON_COUNT, master, m, deps[j], nullptr, tr->ntokens[deps[j]], nm);
          c->reported = 1;
        } else {
          c->out[c->count++] = nullptr;
        }
      }
      me[mcount++] = m->text;
    }
    tr->entries[master] = me;
    tr->nentries[master] = mcount;
    for (int j = 0; j < k; j++) {
      tr->entries[deps[j]] = dc[j].out;
      tr->nentries[deps[j]] = dc[j].count;
      if (dc[j].cur != nullptr) {
        report(st, &err, "tier ", deps[j], " has tokens after the end of the master tier ", master, "!\n");
        note(tr, REASON_AFTER_END, deps[j], dc[j].cur, master, tr->tail[master]);
      }
    }
  }
  return text_str(&err);
}

}  // namespace corvane
