// The read_toolbox entry point: argument checks, setup, the per-record loop
// over the four settings pairs with its log texts, and the result.
// Covered by tests/testthat/test-import.R and test-import-reading.R.
#include <climits>
#include <cstring>

#include <R.h>
#include <Rinternals.h>
#include <utf8proc.h>

#include "foundation/args.h"
#include "foundation/measure.h"
#include "foundation/utf8.h"
#include "import/import.h"
#include "store/store.h"

namespace corvane {

// Result strings of measured tokens repeat a lot (glosses, affixes, common
// words).  A call-local table maps their bytes to the CHARSXP made for them,
// which saves the global string cache lookup for every repeat.  Every entry
// is stored in a result column right after it is made, so it stays
// reachable for the whole call.  An entry keeps what a lookup compares in
// one place: the hash and the length, and the first sixteen bytes, so that
// a short text is found without touching the string itself.
struct cached_entry {
  uint64_t key;     // hash and length of the text (key_of)
  uint64_t w0, w1;  // its first sixteen bytes, zero-padded
  SEXP x;           // null: an empty slot
};

struct string_cache {
  cached_entry *slot;
  unsigned mask;
  int used;
  int limit;
};

namespace {

constexpr int kMaxTiers = 10000;

// The log texts: "ok(settings: skip_invisibles=%d, use_bytes=%d)" for each
// pair of tok_possibilities, and the head of a failure, always at pair 3.
const char *const kOkText[4] = {"ok(settings: skip_invisibles=0, use_bytes=0)", "ok(settings: skip_invisibles=1, use_bytes=0)",
                                "ok(settings: skip_invisibles=0, use_bytes=1)", "ok(settings: skip_invisibles=1, use_bytes=1)"};
const char *const kFailureHead = "failure(settings: skip_invisibles=1, use_bytes=1)\n";

// The descriptor rules the importer relies on; each breach is an R error
// naming the element.
void check_descriptor(SEXP format, const char *fn) {
  require_list(format, fn, "format");
  if (XLENGTH(format) < 5)
    Rf_error("%s(): 'format' must be a list of at least 5 elements (markers, levels, types, level count, joiners), not %d",
             fn, static_cast<int>(XLENGTH(format)));
  SEXP markers = VECTOR_ELT(format, 0);
  if (TYPEOF(markers) != STRSXP)
    Rf_error("%s(): 'format' element 1 (markers) must be a character vector, not %s", fn, type_name(markers));
  // Every tier column holds one protect entry while the import runs, and
  // R's protect stack has room for some tens of thousands.
  if (XLENGTH(markers) > kMaxTiers)
    Rf_error("%s(): the format has %lld markers, more than the %d tiers one import can read", fn,
             static_cast<long long>(XLENGTH(markers)), kMaxTiers);
  int T = static_cast<int>(XLENGTH(markers));
  const char *what[] = {"levels", "types"};
  for (int e = 1; e <= 2; e++) {
    SEXP v = VECTOR_ELT(format, e);
    if (TYPEOF(v) != INTSXP)
      Rf_error("%s(): 'format' element %d (%s) must be an integer vector, not %s", fn, e + 1, what[e - 1], type_name(v));
    if (XLENGTH(v) < T)
      Rf_error("%s(): 'format' element %d (%s) must have at least %d elements (one per marker), not %d", fn, e + 1,
               what[e - 1], T, static_cast<int>(XLENGTH(v)));
  }
  SEXP lc = VECTOR_ELT(format, 3);
  if (TYPEOF(lc) != INTSXP)
    Rf_error("%s(): 'format' element 4 (level count) must be an integer vector, not %s", fn, type_name(lc));
  if (XLENGTH(lc) < 1) Rf_error("%s(): 'format' element 4 (level count) must have at least one element", fn);
  int L = INTEGER(lc)[0];
  if (L == NA_INTEGER || L < 1) Rf_error("%s(): the level count must be at least 1", fn);
  const int *levels = INTEGER(VECTOR_ELT(format, 1));
  for (int l = 2; l <= L; l++) {
    bool found = false;
    for (int t = 1; t < T && !found; t++) found = levels[t] == l;
    if (!found) Rf_error("%s(): level %d of %d has no tier (levels 2 and above need one among the tiers after the first)", fn, l, L);
  }
  SEXP joiners = VECTOR_ELT(format, 4);
  if (TYPEOF(joiners) != VECSXP)
    Rf_error("%s(): 'format' element 5 (joiners) must be a list, not %s", fn, type_name(joiners));
  if (XLENGTH(joiners) < T)
    Rf_error("%s(): 'format' element 5 (joiners) must have at least %d elements (one per marker), not %d", fn, T,
             static_cast<int>(XLENGTH(joiners)));
  for (int t = 0; t < T; t++) {
    SEXP j = VECTOR_ELT(joiners, t);
    if (TYPEOF(j) != STRSXP)
      Rf_error("%s(): joiners of tier %d ('%s') must be a character vector, not %s", fn, t + 1,
               CHAR(STRING_ELT(markers, t)), type_name(j));
  }
}

void setup(import_state *st, int nlines, SEXP format) {
  SEXP markers = VECTOR_ELT(format, 0);
  int T = static_cast<int>(XLENGTH(markers));
  st->T = T;
  st->L = INTEGER(VECTOR_ELT(format, 3))[0];
  st->levels = INTEGER(VECTOR_ELT(format, 1));
  st->types = INTEGER(VECTOR_ELT(format, 2));
  st->markers = reinterpret_cast<const char **>(R_alloc(static_cast<size_t>(T) + 1, sizeof(const char *)));
  st->marker_len = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(T) + 1, sizeof(int)));
  for (int t = 0; t < T; t++) {
    st->markers[t] = CHAR(STRING_ELT(markers, t));
    st->marker_len[t] = static_cast<int>(std::strlen(st->markers[t]));
  }
  // Joiner bytes: the first byte of every non-empty joiner string.
  SEXP joiners = VECTOR_ELT(format, 4);
  st->joinsets = reinterpret_cast<unsigned char *>(S_alloc(static_cast<long>(T) * 256 + 1, 1));
  for (int t = 0; t < T; t++) {
    SEXP j = VECTOR_ELT(joiners, t);
    for (R_xlen_t i = 0; i < XLENGTH(j); i++) {
      unsigned char b = static_cast<unsigned char>(CHAR(STRING_ELT(j, i))[0]);
      if (b != 0) st->joinsets[static_cast<size_t>(t) * 256 + b] = 1;
    }
  }
  // Level groups and the level list text.
  int L = st->L;
  st->group_start = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(L) + 2, sizeof(int)));
  st->group_members = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(T) + 1, sizeof(int)));
  int used = 0;
  size_t list_len = 1;
  for (int l = 0; l <= L + 1; l++) {
    st->group_start[l] = used;
    if (l < 2 || l > L) continue;
    for (int t = 1; t < T; t++)
      if (st->levels[t] == l) st->group_members[used++] = t;
    list_len += static_cast<size_t>(st->marker_len[st->group_members[st->group_start[l]]]) + 2;
  }
  char *list = R_alloc(list_len, 1);
  list[0] = 0;
  size_t at = 0;
  for (int l = 2; l <= L; l++) {
    int master = st->group_members[st->group_start[l]];
    if (l > 2) {
      std::memcpy(list + at, ", ", 2);
      at += 2;
    }
    std::memcpy(list + at, st->markers[master], static_cast<size_t>(st->marker_len[master]));
    at += static_cast<size_t>(st->marker_len[master]);
    list[at] = 0;
  }
  st->level_list = list;
  st->nlines = nlines;
  pool_start(&st->pool, new_mempool_chain());
}

// Result strings hold the input's bytes, read as UTF-8; they are marked so.
// Text that was never measured and is not valid UTF-8 stays unmarked.
SEXP make_string(const char *s, int n, bool checked) {
  return Rf_mkCharLenCE(s, n, checked || valid_utf8(s, static_cast<size_t>(n)) ? CE_UTF8 : CE_NATIVE);
}

// The table starts small and doubles while at most half full, so that it
// is as large as the distinct strings need (and stays in the processor's
// caches for a typical lexicon), up to a bound.
constexpr unsigned kCacheFirst = 4096, kCacheMost = 1u << 22;

void cache_init(string_cache *c, double tokens) {
  (void)tokens;
  c->slot = reinterpret_cast<cached_entry *>(S_alloc(kCacheFirst, sizeof(cached_entry)));
  c->mask = kCacheFirst - 1;
  c->used = 0;
  c->limit = static_cast<int>(kCacheFirst / 2);
}

inline uint64_t key_of(const text_head *h) { return h->hash | static_cast<uint64_t>(static_cast<uint32_t>(h->len)) << 32; }

void cache_grow(string_cache *c) {
  unsigned size = 2 * (c->mask + 1);
  cached_entry *slot = reinterpret_cast<cached_entry *>(S_alloc(size, sizeof(cached_entry)));
  for (unsigned i = 0; i <= c->mask; i++) {
    cached_entry *e = &c->slot[i];
    if (e->x == nullptr) continue;
    unsigned j = static_cast<uint32_t>(e->key) & (size - 1);
    while (slot[j].x != nullptr) j = (j + 1) & (size - 1);
    slot[j] = *e;
  }
  c->slot = slot;
  c->mask = size - 1;
  c->limit = static_cast<int>(size / 2);
}

// The slot of a headed text: the one that holds its string, or the empty
// slot where it goes.
inline cached_entry *cache_slot(const string_cache *c, const char *s) {
  const text_head *head = head_of(s);
  const uint64_t key = key_of(head);
  const int len = head->len;
  uint64_t w0, w1;
  std::memcpy(&w0, s, 8);
  std::memcpy(&w1, s + 8, 8);
  unsigned i = head->hash & c->mask;
  cached_entry *e;
  for (; (e = &c->slot[i])->x != nullptr; i = (i + 1) & c->mask) {
    if (((e->key ^ key) | (e->w0 ^ w0) | (e->w1 ^ w1)) == 0 &&
        (len <= 16 || std::memcmp(CHAR(e->x) + 16, s + 16, static_cast<size_t>(len) - 16) == 0))
      break;
  }
  return e;
}

// The string of a text its slot does not hold yet: made, and kept in the
// table while the table has room.  The table grows before the string is
// made: a string just made is reachable from nothing until the caller
// stores it, and the growth allocates.
SEXP cache_add(string_cache *c, cached_entry *e, const char *s) {
  const text_head *head = head_of(s);
  if (c->used == c->limit && c->mask + 1 < kCacheMost) {
    cache_grow(c);
    e = cache_slot(c, s);
  }
  SEXP x = Rf_mkCharLenCE(s, head->len, CE_UTF8);
  if (c->used < c->limit) {
    e->key = key_of(head);
    std::memcpy(&e->w0, s, 8);
    std::memcpy(&e->w1, s + 8, 8);
    e->x = x;
    c->used++;
  }
  return x;
}

// The result string of a headed text.
SEXP cached_string(string_cache *c, const char *s) {
  cached_entry *e = cache_slot(c, s);
  return e->x != nullptr ? e->x : cache_add(c, e, s);
}

// Growable column with room for `capacity` elements from the start.
void init_column(dyn_vector *v, int type, double capacity) {
  if (capacity > INT_MAX) capacity = INT_MAX;
  v->vector = Rf_protect(Rf_allocVector(static_cast<SEXPTYPE>(type), static_cast<R_xlen_t>(capacity)));
  v->count = 0;
  v->type = type;
}

// A column that is exactly full is its own clipped copy; one with room
// left (records that failed) is cut to its entries in place.
SEXP finish_column(dyn_vector *v) {
  if (shrink_in_place(v->vector, v->count)) return v->vector;
  return dyn_clip(v);
}

// Appends a try's entries: all tiers, or only the per-record ones.  The
// record's strings are all found first and stored after: the table slots
// of all its entries are asked for from memory first, then the lookups run
// back to back, each found string's header is asked for at once, and the
// stores (which touch that header) find it at hand.  A string
// made here is stored at once, so that it is reachable before the next
// one is made.
// The same with codes: each entry's code in its tier's dictionary (the
// slots of the record's entries asked for from memory first, as above).
void commit_codes(import_state *st, record_try *tr, bool per_record_only) {
  const int T = st->T;
  for (int t = 0; t < T; t++) {
    int n = tr->nentries[t];
    if (n == 0 || (per_record_only && st->levels[t] >= 2)) continue;
    dyn_ensure(&st->columns[t], n);
    const char **e = tr->entries[t];
    for (int i = 0; i < n; i++)
      if (e[i] != nullptr) __builtin_prefetch(dict_probe_address(&st->dicts[t], head_of(e[i])->hash));
  }
  for (int t = 0; t < T; t++) {
    int n = tr->nentries[t];
    if (n == 0 || (per_record_only && st->levels[t] >= 2)) continue;
    // Measured tokens are valid UTF-8; the record token and free texts are not measured.
    int enc = t != 0 && st->types[t] != TIER_FREE ? CE_UTF8 : -1;
    dyn_vector *col = &st->columns[t];
    dict_builder *d = &st->dicts[t];
    int *to = INTEGER(col->vector) + col->count;
    const char **e = tr->entries[t];
    for (int i = 0; i < n; i++) {
      const char *text = e[i];
      if (text == nullptr) {
        to[i] = NA_INTEGER;
        continue;
      }
      const text_head *h = head_of(text);
      uint64_t w0;
      std::memcpy(&w0, text, 8);
      to[i] = dict_code(d, text, h->len, h->hash, w0, enc);
    }
    col->count += n;
  }
}

void commit(import_state *st, record_try *tr, bool per_record_only) {
  if (st->codes) {
    commit_codes(st, tr, per_record_only);
    return;
  }
  const int T = st->T;
  int total = 0;
  for (int t = 0; t < T; t++) {
    int n = tr->nentries[t];
    if (n == 0 || (per_record_only && st->levels[t] >= 2)) continue;
    dyn_ensure(&st->columns[t], n);
    total += n;
    if (t == 0 || st->types[t] == TIER_FREE) continue;
    const char **e = tr->entries[t];
    for (int i = 0; i < n; i++)
      if (e[i] != nullptr) __builtin_prefetch(&st->strings->slot[head_of(e[i])->hash & st->strings->mask]);
  }
  SEXP *found = static_cast<SEXP *>(pool_take(&st->pool, static_cast<size_t>(total) * sizeof(SEXP)));
  string_cache *c = st->strings;
  int k = 0;
  for (int t = 0; t < T; t++) {
    int n = tr->nentries[t];
    if (n == 0 || (per_record_only && st->levels[t] >= 2)) continue;
    // Measured tokens are valid UTF-8; the record token and free texts are not measured.
    bool checked = t != 0 && st->types[t] != TIER_FREE;
    dyn_vector *col = &st->columns[t];
    const char **e = tr->entries[t];
    for (int i = 0; i < n; i++, k++) {
      SEXP x;
      if (e[i] == nullptr) {
        x = NA_STRING;
      } else if (checked) {
        cached_entry *slot = cache_slot(c, e[i]);
        x = slot->x;
        if (x == nullptr) {
          x = cache_add(c, slot, e[i]);
          SET_STRING_ELT(col->vector, col->count + i, x);
        } else {
          __builtin_prefetch(x, 1);
        }
      } else {
        x = make_string(e[i], head_of(e[i])->len, false);
        SET_STRING_ELT(col->vector, col->count + i, x);
      }
      found[k] = x;
    }
  }
  k = 0;
  for (int t = 0; t < T; t++) {
    int n = tr->nentries[t];
    if (n == 0 || (per_record_only && st->levels[t] >= 2)) continue;
    dyn_vector *col = &st->columns[t];
    SEXP vec = col->vector;
    for (int i = 0; i < n; i++) SET_STRING_ELT(vec, col->count + i, found[k++]);
    col->count += n;
  }
}

void append_na_row(import_state *st, int record_number) {
  row_table *tab = &st->table;
  table_reserve(tab, 1);
  int at = tab->rows++;
  tab->data[0][at] = record_number;
  for (int k = 1; k < st->L; k++) tab->data[k][at] = NA_INTEGER;
}

// The table as one vector of rows of L, as read_toolbox returns it.
SEXP table_rows_flat(row_table *tab) {
  const int L = tab->L;
  R_xlen_t rows = tab->rows;
  SEXP out = Rf_allocVector(INTSXP, rows * L);
  int *to = INTEGER(out);
  for (int k = 0; k < L; k++) {
    const int *c = tab->data[k];
    for (R_xlen_t r = 0; r < rows; r++) to[r * L + k] = c[r];
  }
  return out;
}

// The table as the list of its L columns.
SEXP table_list(row_table *tab) {
  for (int k = 0; k < tab->L; k++) table_column(tab, k);
  SEXP out = Rf_allocVector(VECSXP, tab->L);
  for (int k = 0; k < tab->L; k++) SET_VECTOR_ELT(out, k, tab->col[k]);
  return out;
}

void import_record(import_state *st, int r) {
  int first = st->record_start[r];
  int last = st->record_start[r + 1] - 1;
  int record_number = r + 1;
  scan_record(st, r);
  rewind_pool(&st->pool);
  int stride = record_stride(st, first, last);
  record_try *tr = nullptr;
  for (int p = st->last_only ? 3 : 0; p <= 3;) {
    int table_snapshot = st->table.rows;
    // The record is tokenized once, measured every way; a later try
    // measures the same chains with its pair.
    if (tr == nullptr || st->shortcut < 0) {
      tr = new_try(st);
      collect_record_tiers(st, tr, first, last, stride, p);
    } else {
      tr = retry(st, tr, p);
    }
    append_record_strings(st, tr);
    const char *failure = check_levels(st, tr);
    align_outcome outcome = ALIGN_FAILED;
    if (failure[0] == 0) outcome = align_levels(st, tr, record_number, table_snapshot, &failure);
    if (outcome == ALIGN_NOT_GLOSSED) {
      commit(st, tr, false);
      append_na_row(st, record_number);
      SET_STRING_ELT(st->log, r, STRING_ELT(st->log_texts, 4));
      return;
    }
    if (outcome == ALIGN_OK) {
      commit(st, tr, false);
      st->settled[p]++;
      SET_STRING_ELT(st->log, r, STRING_ELT(st->log_texts, p));
      return;
    }
    st->table.rows = table_snapshot;
    // A try that measures exactly as an earlier one fails the same way:
    // pure ASCII measures alike under every pair, and text without
    // combining marks alike whether marks are skipped or not.
    int next = p + 1;
    if (st->shortcut > 0 && !(tr->seen & kSeenNonAscii)) next = 4;
    else if (st->shortcut > 0 && !(tr->seen & kSeenMark)) next = p <= 1 ? 2 : 4;
    if (next > 3) {
      // the reason is placed before spans measure the chains anew
      if (st->reasons != nullptr) keep_reason(st, r, tr);
      if (st->spans) {
        record_try *recovered = spans_try(st, r, first, last, stride, tr, p);
        if (recovered != nullptr) {
          if (st->reasons != nullptr) drop_reason(st, r);
          commit(st, recovered, false);
          return;
        }
      }
      commit(st, tr, true);
      append_na_row(st, record_number);
      SET_STRING_ELT(st->log, r, failure_string(st, tr->dump_left_out ? misalignment_dump(st, tr) : failure));
      return;
    }
    p = next;
  }
}

}  // namespace

namespace {

// Column k moved to a fresh vector of `length` elements that takes over
// its protect entry.
void move_column(row_table *tab, int k, R_xlen_t length) {
  SEXP fresh = Rf_protect(Rf_allocVector(INTSXP, length));
  if (tab->rows > 0) std::memcpy(INTEGER(fresh), tab->data[k], sizeof(int) * static_cast<size_t>(tab->rows));
  Rf_unprotect_ptr(tab->col[k]);
  tab->col[k] = fresh;
  tab->data[k] = INTEGER(fresh);
}

}  // namespace

void table_init(row_table *tab, int L, double capacity) {
  if (capacity < 1) capacity = 1;
  if (capacity > INT_MAX) capacity = INT_MAX;
  tab->L = L;
  tab->rows = 0;
  tab->cap = static_cast<R_xlen_t>(capacity);
  tab->col = reinterpret_cast<SEXP *>(R_alloc(static_cast<size_t>(L), sizeof(SEXP)));
  tab->data = reinterpret_cast<int **>(R_alloc(static_cast<size_t>(L), sizeof(int *)));
  for (int k = 0; k < L; k++) {
    tab->col[k] = Rf_protect(Rf_allocVector(INTSXP, tab->cap));
    tab->data[k] = INTEGER(tab->col[k]);
  }
}

void table_reserve(row_table *tab, int extra) {
  R_xlen_t need = static_cast<R_xlen_t>(tab->rows) + extra;
  if (need <= tab->cap) return;
  if (extra < 0 || need > INT_MAX) Rf_error("the alignment table is too long (more than %d rows)", INT_MAX);
  // An eighth more: the capacity is sized for the whole import, so that
  // running past it means it was a little short.
  R_xlen_t step = tab->cap / 8 > 1024 ? tab->cap / 8 : 1024;
  R_xlen_t grown = need + step;
  if (grown > INT_MAX) grown = INT_MAX;
  for (int k = 0; k < tab->L; k++) move_column(tab, k, grown);
  tab->cap = grown;
}

SEXP table_column(row_table *tab, int k) {
  if (!shrink_in_place(tab->col[k], tab->rows)) move_column(tab, k, tab->rows);
  return tab->col[k];
}

SEXP table_as_columns(const int *table, R_xlen_t rows, int L) {
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, L));
  for (int k = 0; k < L; k++) {
    SEXP col = Rf_allocVector(INTSXP, rows);
    SET_VECTOR_ELT(out, k, col);
    int *c = INTEGER(col);
    for (R_xlen_t r = 0; r < rows; r++) c[r] = table[r * L + k];
  }
  Rf_unprotect(1);
  return out;
}

// Record r's log says ok: one of the four ok texts (made once per call), or
// another text that begins as they do (the span fallback's).
bool settled_ok(const import_state *st, int r) {
  SEXP text = STRING_ELT(st->log, r);
  for (int p = 0; p < 4; p++)
    if (text == STRING_ELT(st->log_texts, p)) return true;
  return text != NA_STRING && std::strncmp(CHAR(text), "ok(", 3) == 0;
}

SEXP token_string(import_state *st, const char *text) { return cached_string(st->strings, text); }

void put_token(import_state *st, int t, dyn_vector *col, R_xlen_t i, const char *text) {
  if (st->codes) {
    int code = NA_INTEGER;
    if (text != nullptr) {
      uint64_t w0;
      std::memcpy(&w0, text, 8);
      code = dict_code(&st->dicts[t], text, head_of(text)->len, head_of(text)->hash, w0, CE_UTF8);
    }
    INTEGER(col->vector)[i] = code;
  } else {
    SET_STRING_ELT(col->vector, i, text ? token_string(st, text) : NA_STRING);
  }
}

SEXP failure_string(import_state *st, const char *failure) {
  text_builder text;
  text_init(&text, &st->pool);
  text_puts(&text, kFailureHead);
  text_puts(&text, failure);
  return make_string(text_str(&text), static_cast<int>(text.len), false);
}

SEXP import_toolbox(SEXP lines, SEXP format, SEXP strict, SEXP last_setting_only, int shortcut, bool spans) {
  const char *fn = spans ? "_read_toolbox_spans" : "read_toolbox";
  // Every check comes before any work.
  require_character(lines, fn, "lines");
  if (XLENGTH(lines) > INT_MAX - 1) Rf_error("%s(): 'lines' has too many elements", fn);
  line_source src = {lines, nullptr, nullptr, nullptr, 0, nullptr, nullptr, R_NilValue, 0, static_cast<int>(XLENGTH(lines)),
                     false, nullptr};
  return import_source(&src, format, strict, last_setting_only, shortcut, spans, fn);
}

SEXP import_source(const line_source *src, SEXP format, SEXP strict, SEXP last_setting_only, int shortcut, bool spans,
                   const char *fn, bool table_columns, bool join, bool reasons, bool codes) {
  check_descriptor(format, fn);
  int strict_flag = arg_flag_numeric(strict, fn, "strict");
  int last_flag = arg_flag_numeric(last_setting_only, fn, "last_setting_only");

  import_state st;
  std::memset(&st, 0, sizeof st);
  countdown_init(&st.stop);
  st.strict = strict_flag == 1;
  st.last_only = last_flag != 0;
  st.shortcut = shortcut;
  st.join = join;
  st.codes = codes;
  setup(&st, src->nlines, format);
  scan_lines(&st, src);
  if (reasons) reasons_start(&st);

  int T = st.T, L = st.L, R = st.nrecords;
  // Room for what an import in which every record settles needs: one
  // string per record for per-record tiers, one per master token for the
  // tiers of an interlinear level; the table's rows as scan_lines()
  // counted them.
  st.columns = reinterpret_cast<dyn_vector *>(R_alloc(static_cast<size_t>(T) + 1, sizeof(dyn_vector)));
  for (int t = 0; t < T; t++) {
    int level = st.levels[t];
    double cap = 0;
    if (level < 2) cap = R;
    else if (level <= L && t > 0) cap = st.tier_tokens[st.group_members[st.group_start[level]]];
    init_column(&st.columns[t], codes ? INTSXP : STRSXP, cap);
  }
  // With codes, each tier's dictionary: its builder's vectors live in a
  // list of its own in one protected list.
  SEXP dict_homes = R_NilValue;
  if (codes) {
    dict_homes = Rf_protect(Rf_allocVector(VECSXP, T));
    st.dicts = reinterpret_cast<dict_builder *>(R_alloc(static_cast<size_t>(T) + 1, sizeof(dict_builder)));
    for (int t = 0; t < T; t++) {
      SET_VECTOR_ELT(dict_homes, t, Rf_allocVector(VECSXP, 4));
      // a per-record tier's entries mostly differ record by record
      dict_start(&st.dicts[t], VECTOR_ELT(dict_homes, t), fn, st.levels[t] < 2 ? R : 0);
    }
  }
  table_init(&st.table, L, st.table_rows);
  string_cache strings;
  double all_tokens = 0;
  for (int t = 0; t < T; t++) all_tokens += st.tier_tokens[t];
  cache_init(&strings, all_tokens);
  st.strings = &strings;
  st.log = Rf_protect(Rf_allocVector(STRSXP, R));
  // Made once, for every record that settles.
  st.log_texts = Rf_protect(Rf_allocVector(STRSXP, 5));
  for (int p = 0; p < 4; p++) SET_STRING_ELT(st.log_texts, p, Rf_mkChar(kOkText[p]));
  SET_STRING_ELT(st.log_texts, 4, Rf_mkChar(" not glossed!\n"));
  st.empties = Rf_protect(Rf_allocVector(STRSXP, R));  // every element ""

  // From a buffer, the lines of every record that does not settle ok, as
  // the buffer holds them (before any replacement), for the corpus to keep;
  // an import that lets go of the buffer takes them as it goes.
  SEXP sources = table_columns ? Rf_protect(Rf_allocVector(VECSXP, R)) : R_NilValue;
  // With codes, from chunks: the lines as codes into one dictionary of
  // lines (their strings made when asked for; a line that repeats is
  // two entries), each record's codes from `line_codes` (its first at
  // line_first[r]), made into vectors at the end.
  bool coded_lines = codes && table_columns && src->strings == nullptr;
  SEXP lines_home = coded_lines ? Rf_protect(Rf_allocVector(VECSXP, 4)) : R_NilValue;
  dict_builder lines_dict;
  int *line_first = nullptr;
  dyn_vector line_codes = {R_NilValue, 0, INTSXP};
  if (coded_lines) {
    dict_start(&lines_dict, lines_home, fn);
    line_first = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(R) + 1, sizeof(int)));
    for (int r = 0; r < R; r++) line_first[r] = -1;
    dyn_init(&line_codes, INTSXP);
  }
  auto keep_source = [&](int r) {
    if (settled_ok(&st, r)) return;
    if (!coded_lines) {
      SET_VECTOR_ELT(sources, r, source_strings(src, st.record_start[r], st.record_start[r + 1]));
      return;
    }
    int first = st.record_start[r], last = st.record_start[r + 1];
    dyn_ensure(&line_codes, last - first);
    line_first[r] = line_codes.count;
    int *to = INTEGER(line_codes.vector) + line_codes.count;
    for (int i = first; i < last; i++) {
      int len;
      bool valid;
      const char *b = source_line_bytes(src, i, &len, &valid);
      to[i - first] = dict_append(&lines_dict, b, len, valid ? CE_UTF8 : CE_NATIVE);
    }
    line_codes.count += last - first;
  };
  if (spans) spans_start(&st);
  for (int r = 0; r < R; r++) {
    countdown(&st.stop, kStepCost);
    import_record(&st, r);
    if (src->release) {
      keep_source(r);
      release_chunks(&st, src, r);
    }
  }
  if (spans) spans_finish(&st);
  if (table_columns && !src->release)
    for (int r = 0; r < R; r++) keep_source(r);
  if (coded_lines) {
    SEXP dict = Rf_protect(dict_finish(&lines_dict));
    const int *all = INTEGER(line_codes.vector);
    for (int r = 0; r < R; r++) {
      if (line_first[r] < 0) continue;
      int n = st.record_start[r + 1] - st.record_start[r];
      SEXP c = Rf_protect(Rf_allocVector(INTSXP, n));
      std::memcpy(INTEGER(c), all + line_first[r], static_cast<size_t>(n) * sizeof(int));
      SET_VECTOR_ELT(sources, r, new_coded(c, dict));
      Rf_unprotect(1);
    }
    Rf_unprotect(1);
    Rf_unprotect_ptr(line_codes.vector);
    Rf_unprotect_ptr(lines_home);
  }

  SEXP cols = Rf_protect(Rf_allocVector(VECSXP, T));
  for (int t = 0; t < T; t++) {
    SET_VECTOR_ELT(cols, t, finish_column(&st.columns[t]));
    if (codes) {
      // the codes are in place: the dictionary joins them
      SEXP dict = Rf_protect(dict_finish(&st.dicts[t]));
      SET_VECTOR_ELT(cols, t, new_coded(VECTOR_ELT(cols, t), dict));
      Rf_unprotect(1);
    }
  }
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, reasons ? 6 : table_columns ? 5 : 4));
  SET_VECTOR_ELT(out, 0, cols);
  SET_VECTOR_ELT(out, 1, table_columns ? table_list(&st.table) : table_rows_flat(&st.table));
  SET_VECTOR_ELT(out, 2, st.log);
  SET_VECTOR_ELT(out, 3, st.empties);
  if (table_columns) SET_VECTOR_ELT(out, 4, sources);
  if (reasons) SET_VECTOR_ELT(out, 5, reasons_table(&st));
  Rf_unprotect(T + L + 5 + (table_columns ? 1 : 0) + (codes ? 1 : 0));
  return out;
}

}  // namespace corvane

extern "C" SEXP read_toolbox(SEXP lines, SEXP format, SEXP ignored, SEXP strict, SEXP last_setting_only) {
  (void)ignored;  // accepted whatever it is
  return corvane::import_toolbox(lines, format, strict, last_setting_only, 1);
}

extern "C" SEXP _read_toolbox_spans(SEXP lines, SEXP format, SEXP ignored, SEXP strict, SEXP last_setting_only) {
  (void)ignored;
  return corvane::import_toolbox(lines, format, strict, last_setting_only, 1, true);
}

// _table_columns(table, L): the importer's alignment table (rows of L
// integers one after the other) as a list of L integer columns, without
// the index vectors that cutting it in R takes.
// Covered by tests/testthat/test-import-lines.R.
extern "C" SEXP _table_columns(SEXP table, SEXP level_count) {
  if (TYPEOF(table) != INTSXP) Rf_error("_table_columns(): 'table' must be an integer vector");
  if (TYPEOF(level_count) != INTSXP || XLENGTH(level_count) < 1 || INTEGER(level_count)[0] == NA_INTEGER ||
      INTEGER(level_count)[0] < 1)
    Rf_error("_table_columns(): 'level_count' must be a whole number, 1 or more");
  int L = INTEGER(level_count)[0];
  R_xlen_t n = XLENGTH(table);
  if (n % L != 0) Rf_error("_table_columns(): the table's length (%.0f) is not a multiple of %d", static_cast<double>(n), L);
  return corvane::table_as_columns(INTEGER(table), n / L, L);
}
