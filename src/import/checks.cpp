// Tier checks against master tiers: the per-record strings, and every
// dependent tier paired with its level's master tier token by token, each
// disagreement reported as one line of the try's error text.
// Covered by tests/testthat/test-import.R (the four messages, pairing).
#include <cstring>

#include "import/import.h"

namespace corvane {

void text_init(pool_text *t) {
  t->buf = nullptr;
  t->len = 0;
  t->cap = 0;
}

void text_append(mempool_chain *pool, pool_text *t, const char *s, int n) {
  if (t->len + n + 1 > t->cap) {
    int cap = t->cap * 2;
    if (cap < t->len + n + 1) cap = t->len + n + 1;
    if (cap < 128) cap = 128;
    char *buf = static_cast<char *>(alloc_mempool_chain(pool, static_cast<size_t>(cap)));
    if (t->len) std::memcpy(buf, t->buf, static_cast<size_t>(t->len));
    t->buf = buf;
    t->cap = cap;
  }
  std::memcpy(t->buf + t->len, s, static_cast<size_t>(n));
  t->len += n;
  t->buf[t->len] = 0;
}

void text_puts(mempool_chain *pool, pool_text *t, const char *s) {
  text_append(pool, t, s, static_cast<int>(std::strlen(s)));
}

void text_putint(mempool_chain *pool, pool_text *t, int v) {
  char digits[16];
  int n = 0;
  unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) digits[n++] = '-';
  char out[16];
  for (int i = 0; i < n; i++) out[i] = digits[n - 1 - i];
  text_append(pool, t, out, n);
}

namespace {

// "\terror: <before><tier><middle><master><after>"
void report(import_state *st, pool_text *err, const char *before, int tier, const char *middle, int master,
            const char *after) {
  text_puts(st->pool, err, "\terror: ");
  text_puts(st->pool, err, before);
  text_puts(st->pool, err, st->markers[tier]);
  text_puts(st->pool, err, middle);
  text_puts(st->pool, err, st->markers[master]);
  text_puts(st->pool, err, after);
}

const char **entry_array(mempool_chain *pool, int n) {
  return static_cast<const char **>(alloc_mempool_chain(pool, static_cast<size_t>(n) * sizeof(const char *)));
}

}  // namespace

void append_record_strings(import_state *st, record_try *tr) {
  for (int t = 0; t < st->T; t++) {
    if (st->levels[t] >= 2) continue;
    const char **e = entry_array(st->pool, 1);
    e[0] = tr->head[t] ? tr->head[t]->text : nullptr;
    tr->entries[t] = e;
    tr->nentries[t] = 1;
  }
}

const char *check_levels(import_state *st, record_try *tr) {
  mempool_chain *pool = st->pool;
  pool_text err;
  text_init(&err);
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
    tier_token **cur = static_cast<tier_token **>(alloc_mempool_chain(pool, static_cast<size_t>(k + 1) * sizeof(tier_token *)));
    int *reported = static_cast<int *>(alloc_mempool_chain(pool, static_cast<size_t>(k + 1) * sizeof(int)));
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
        if (d != nullptr && type == 2 && d->offset > m->offset) {
          // stays current: it may belong under a later master token
          tr->entries[dt][tr->nentries[dt]++] = nullptr;
        } else if (d != nullptr && type == 2 && d->offset < m->offset) {
          report(st, &err, "tier ", dt, " does not match the alignment of the master tier ", master, "!\n");
          reported[j] = 1;
          cur[j] = nullptr;
        } else if (d != nullptr) {
          tr->entries[dt][tr->nentries[dt]++] = d->text;
          cur[j] = d->next;
        } else if (type == 3 && !reported[j]) {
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
  return err.len ? err.buf : "";
}

}  // namespace corvane
