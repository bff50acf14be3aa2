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
        if (tr->head[deps[j]] != nullptr)
          report(st, &err, "tier ", deps[j], " is not empty, but the master tier ", master, " is empty or missing!\n");
      continue;
    }
    int nm = tr->ntokens[master];
    tr->entries[master] = entry_array(pool, nm);
    tier_token **cur = static_cast<tier_token **>(pool_take(pool, static_cast<size_t>(k + 1) * sizeof(tier_token *)));
    int *reported = static_cast<int *>(pool_take(pool, static_cast<size_t>(k + 1) * sizeof(int)));
    for (int j = 0; j < k; j++) {
      int d = deps[j];
      tr->entries[d] = entry_array(pool, nm);
      cur[j] = tr->head[d];
      reported[j] = cur[j] == nullptr;
    }
    for (; m != nullptr; m = m->next) {
      for (int j = 0; j < k; j++) {
        int dt = deps[j];
        tier_token *d = cur[j];
        int type = st->types[dt];
        if (d != nullptr && type == TIER_COLUMN && d->offset > m->offset) {
          // stays current: it may belong under a later master token
          tr->entries[dt][tr->nentries[dt]++] = nullptr;
        } else if (d != nullptr && type == TIER_COLUMN && d->offset < m->offset) {
          report(st, &err, "tier ", dt, " does not match the alignment of the master tier ", master, "!\n");
          reported[j] = 1;
          cur[j] = nullptr;
        } else if (d != nullptr) {
          tr->entries[dt][tr->nentries[dt]++] = d->text;
          cur[j] = d->next;
        } else if (type == TIER_COUNT && !reported[j]) {
          report(st, &err, "number of tokens in tier ", dt, " does not match the master tier ", master, "!\n");
          reported[j] = 1;
        } else {
          tr->entries[dt][tr->nentries[dt]++] = nullptr;
        }
      }
      tr->entries[master][tr->nentries[master]++] = m->text;
    }
    for (int j = 0; j < k; j++)
      if (cur[j] != nullptr)
        report(st, &err, "tier ", deps[j], " has tokens after the end of the master tier ", master, "!\n");
  }
  return text_str(&err);
}

}  // namespace corvane
