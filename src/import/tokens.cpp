// Tier tokenizer and token chains: the tokens of a line with their columns
// and widths in measure units under all four settings pairs at once (a
// record is tokenized once; each try measures its chains with its pair,
// set_measures), the chains of a record (continuation lines shifted by the
// stride, free-text lines joined), and the two exported offset shifts
// offset_token and force_aling.
// Covered by tests/native/test_import.cpp (through tests/testthat/test-import.R),
// tests/testthat/test-import.R, and test-import-reasons.R (against the
// literal one-pair tokenizer in tests/native/test_reasons.cpp).
#include <climits>
#include <cstring>

#include <R.h>
#include <utf8proc.h>

#include "foundation/measure.h"
#include "import/import.h"

extern "C" const char tok_possibilities[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

namespace corvane {

namespace {

// The decode error names the line's content from the failing byte to its end.
[[noreturn]] void decode_error(const unsigned char *from, const unsigned char *end, int code) {
  size_t n = static_cast<size_t>(end - from);
  char *rest = R_alloc(n + 1, 1);
  std::memcpy(rest, from, n);
  rest[n] = 0;
  utf8_decode_error(rest, code);
}

tier_token *new_token(pool_cursor *pool) {
  return static_cast<tier_token *>(pool_take(pool, sizeof(tier_token)));
}

// A word stored so that its byte i lands at to[i].
inline void store_le(unsigned char *to, uint64_t w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  std::memcpy(to, &w, 8);
}

// The hash takes the text a word at a time: one multiply per eight bytes.
constexpr uint64_t kHashMul = 0x9E3779B97F4A7C15ull;
inline uint64_t hash_word(uint64_t h, uint64_t w) {
  h = (h ^ w) * kHashMul;
  return h ^ (h >> 32);
}

// Lines are scanned a word of eight bytes at a time, so that a token or a
// run of blanks costs one step rather than a step (and a hard-to-predict
// branch at its end) per byte.  The loads never read beyond `end`.
constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
constexpr uint64_t kBlanks = 0x2020202020202020ull;

// The first byte in [p, end) that is a blank or above 0x7F, or end.
inline const unsigned char *plain_run_end(const unsigned char *p, const unsigned char *end) {
  while (p < end) {
    int n = end - p < 8 ? static_cast<int>(end - p) : 8;
    uint64_t w = load_word(p, n);
    uint64_t x = w ^ kBlanks;  // a blank becomes a zero byte
    // The lowest flagged byte is a zero byte of x or a byte above 0x7F of
    // w; bytes past n are zero in w, neither.
    uint64_t stop = ((x - kOnes) & ~x & kHighs) | (w & kHighs);
    if (stop) return p + (__builtin_ctzll(stop) >> 3);
    p += n;
  }
  return end;
}

// The first byte in [p, end) that is not a blank, or end.
inline const unsigned char *blank_run_end(const unsigned char *p, const unsigned char *end) {
  while (p < end) {
    int n = end - p < 8 ? static_cast<int>(end - p) : 8;
    uint64_t x = load_word(p, n) ^ kBlanks;
    // exactly the bytes of x that are not zero
    uint64_t other = (((x & ~kHighs) + ~kHighs) | x) & kHighs;
    if (n < 8) other &= (uint64_t(1) << (8 * n)) - 1;
    if (other) return p + (__builtin_ctzll(other) >> 3);
    p += n;
  }
  return end;
}

// Copies s[0, n) behind a head at `at` (8-aligned, headed_size(n) bytes)
// and returns the text.  Reads no byte at or beyond `readable` (at least
// s + n): the tail is one word load, masked, where the bytes after the
// text may be read, and is put together from smaller loads where not.
inline char *put_headed(void *at, const char *s, int n, const char *readable) {
  text_head *head = static_cast<text_head *>(at);
  unsigned char *text = reinterpret_cast<unsigned char *>(head + 1);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  uint64_t h = kHashMul * (static_cast<uint64_t>(n) + 1);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w = load_le<uint64_t>(p + i);
    store_le(text + i, w);
    h = hash_word(h, w);
  }
  // The tail, or a word of zeros after a text of whole words: the NUL.
  int rest = n - i;
  uint64_t w = s + i + 8 <= readable ? load_le<uint64_t>(p + i) & ((uint64_t(1) << (8 * rest)) - 1) : load_word(p + i, rest);
  store_le(text + i, w);
  h = hash_word(h, w);
  if (n < 8) store_le(text + 8, 0);
  head->hash = static_cast<uint32_t>(h);
  head->len = n;
  return reinterpret_cast<char *>(text);
}

}  // namespace

char *pool_headed(pool_cursor *pool, const char *s, size_t n) {
  // A result string holds at most INT_MAX bytes.
  if (n > static_cast<size_t>(INT_MAX) - 16)
    Rf_error("read_toolbox(): a text of the result would be longer than %d bytes", INT_MAX - 16);
  int len = static_cast<int>(n);
  return put_headed(pool_take(pool, headed_size(len)), s, len, s + len);
}

tier_token *collect_tokens(pool_cursor *pool, const char *content, int len, int base, int line,
                           int first_index, int pair, const unsigned char *joinset,
                           int *ntokens, tier_token **tail, int *seen) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(content);
  const unsigned char *start = p;
  const unsigned char *end = p + len;
  tier_token *head = nullptr, *last = nullptr;
  // the running column under each pair: (0, 0) code points, (1, 0) code
  // points without marks, (0, 1) bytes, (1, 1) bytes without marks
  int c0 = 0, c1 = 0, c2 = 0, c3 = 0;
  int attached = 0, index = first_index;
  // a line of ASCII measures alike under every pair
  bool multi = false;
  for (const unsigned char *q = p; q < end && !multi;) {
    int k = end - q < 8 ? static_cast<int>(end - q) : 8;
    multi = (load_word(q, k) & kHighs) != 0;
    q += k;
  }
  const size_t extra = sizeof(token_measures) + (multi ? sizeof(token_pairs) : 0);
  {
    const unsigned char *q = blank_run_end(p, end);
    int k = static_cast<int>(q - p);
    c0 += k, c1 += k, c2 += k, c3 += k;
    p = q;
  }
  while (p < end) {
    const unsigned char *s = p;
    int w0 = c0, w1 = c1, w2 = c2, w3 = c3;
    for (;;) {
      // ASCII: one code point of one byte, never a mark, always assigned
      const unsigned char *q = plain_run_end(p, end);
      int k = static_cast<int>(q - p);
      w0 += k, w1 += k, w2 += k, w3 += k;
      p = q;
      if (p == end || *p == ' ') break;
      *seen |= kSeenNonAscii;
      // The input string is NUL-terminated beyond the content, and a
      // continuation byte is never a blank, so a code point never reaches
      // past the content's end.
      bool mark = false;
      int n = codepoint_at(p, &mark);
      if (n < 0) decode_error(p, end, n);
      p += n;
      w0 += 1;
      w2 += n;
      if (mark) {
        *seen |= kSeenMark;
      } else {
        w1 += 1;
        w3 += n;
      }
    }
    int n = static_cast<int>(p - s);
    if (joinset[s[0]]) attached = 1;
    // The token record, its measures and its headed text in one piece of the pool.
    tier_token *tok = static_cast<tier_token *>(pool_take(pool, sizeof(tier_token) + extra + headed_size(n)));
    token_measures *m = measures_of(tok);
    // The byte after the content is a blank or the line's NUL.
    tok->text = put_headed(reinterpret_cast<char *>(m) + extra, reinterpret_cast<const char *>(s), n,
                           reinterpret_cast<const char *>(end) + 1);
    m->base = base;
    m->byte = static_cast<int>(s - start);
    m->multi = multi;
    if (multi) {
      token_pairs *pp = const_cast<token_pairs *>(pairs_of(m));
      pp->column[0] = c0, pp->column[1] = c1, pp->column[2] = c2, pp->column[3] = c3;
      pp->width[0] = w0 - c0, pp->width[1] = w1 - c1, pp->width[2] = w2 - c2, pp->width[3] = w3 - c3;
      tok->column = pp->column[pair];
      tok->width = pp->width[pair];
    } else {
      tok->column = c0;
      tok->width = w0 - c0;
    }
    tok->offset = base + tok->column;
    tok->line = line;
    tok->index = index;
    tok->attached = attached;
    if (last) last->next = tok; else head = tok;
    last = tok;
    // A trailing joiner binds the next token of the same line.
    attached = joinset[p[-1]] ? 1 : 0;
    c0 = w0, c1 = w1, c2 = w2, c3 = w3;
    const unsigned char *q = blank_run_end(p, end);
    int k = static_cast<int>(q - p);
    c0 += k, c1 += k, c2 += k, c3 += k;
    p = q;
    index++;
  }
  *ntokens += index - first_index;
  *tail = last;
  return head;
}

int record_stride(const import_state *st, int first, int last) {
  int longest = 0;
  for (int m = first + 1; m <= last; m++) {
    const scanned_line *ln = scan_line(st, m);
    if (ln->tier >= 2 && ln->len > longest) longest = ln->len;
  }
  return 1 + longest;
}

record_try *new_try(import_state *st) {
  pool_cursor *pool = &st->pool;
  size_t T = static_cast<size_t>(st->T);
  record_try *tr = static_cast<record_try *>(pool_take(pool, sizeof(record_try)));
  tr->head = static_cast<tier_token **>(pool_take(pool, T * sizeof(tier_token *)));
  tr->tail = static_cast<tier_token **>(pool_take(pool, T * sizeof(tier_token *)));
  tr->lines_taken = static_cast<int *>(pool_take(pool, T * sizeof(int)));
  tr->ntokens = static_cast<int *>(pool_take(pool, T * sizeof(int)));
  tr->entries = static_cast<const char ***>(pool_take(pool, T * sizeof(const char **)));
  tr->nentries = static_cast<int *>(pool_take(pool, T * sizeof(int)));
  tr->free_text = static_cast<text_builder *>(pool_take(pool, T * sizeof(text_builder)));
  tr->seen = 0;
  tr->dump_left_out = 0;
  tr->huge = 0;
  tr->pair = 0;
  tr->reason = try_reason{};
  return tr;
}

record_try *retry(import_state *st, const record_try *tr, int pair) {
  pool_cursor *pool = &st->pool;
  size_t T = static_cast<size_t>(st->T);
  record_try *next = static_cast<record_try *>(pool_take(pool, sizeof(record_try)));
  *next = *tr;  // the chains, their tokens counted and the lines taken: shared
  next->entries = static_cast<const char ***>(pool_take(pool, T * sizeof(const char **)));
  next->nentries = static_cast<int *>(pool_take(pool, T * sizeof(int)));
  next->dump_left_out = 0;
  next->reason = try_reason{};
  set_measures(st, next, pair);
  return next;
}

void set_measures(import_state *st, record_try *tr, int pair) {
  tr->pair = pair;
  for (int t = 1; t < st->T; t++) {
    if (st->types[t] == TIER_FREE) continue;
    for (tier_token *k = tr->head[t]; k != nullptr; k = k->next) {
      const token_measures *m = measures_of(k);
      if (m->multi) {
        k->column = pairs_of(m)->column[pair];
        k->width = pairs_of(m)->width[pair];
      }
      k->offset = m->base + k->column;
    }
  }
}

void collect_record_tiers(import_state *st, record_try *tr, int first, int last, int stride, int pair) {
  tr->pair = pair;
  pool_cursor *pool = &st->pool;
  // The record token: the record-marker line's content.
  tier_token *rec = new_token(pool);
  const scanned_line *jl = scan_line(st, first);
  rec->text = jl->content ? pool_headed(pool, jl->content, jl->len) : pool_headed(pool, "(empty)", 7);
  rec->line = first + 1;
  tr->head[0] = tr->tail[0] = rec;
  bool joins = false;  // some free text has more than one line
  for (int m = first + 1; m <= last; m++) {
    const scanned_line *ln = scan_line(st, m);
    int t = ln->tier;
    if (t < 1 || ln->content == nullptr) continue;
    countdown(&st->stop, 64 + 16L * ln->len);
    if (st->types[t] == TIER_FREE) {
      // Free text: the tier's lines joined with one blank.
      // (A growing text in the pool, so that many lines cost linear time.)
      // The text of a single line is headed at once; joined lines are
      // headed once the record's lines are all in.
      tier_token *ft = tr->head[t];
      text_builder *joined = &tr->free_text[t];
      if (ft == nullptr) {
        ft = new_token(pool);
        ft->line = m + 1;
        ft->text = pool_headed(pool, ln->content, ln->len);
        tr->head[t] = tr->tail[t] = ft;
        tr->ntokens[t] = 1;
        text_init(joined, pool);
      } else {
        if (joined->len == 0) text_append(joined, ft->text, static_cast<size_t>(head_of(ft->text)->len));
        text_append(joined, " ", 1);
        text_append(joined, ln->content, static_cast<size_t>(ln->len));
        joins = true;
      }
    } else {
      const unsigned char *joinset = st->joinsets + static_cast<size_t>(t) * 256;
      tier_token *tail = nullptr;
      // offsets too far right for a reason to name (as an int would hold them)
      double base = static_cast<double>(tr->lines_taken[t]) * stride;
      if (tr->head[t] == nullptr) {
        tr->head[t] = collect_tokens(pool, ln->content, ln->len, 0, m + 1, st->columns[t].count, pair,
                                     joinset, &tr->ntokens[t], &tail, &tr->seen);
      } else {
        tier_token *prev = tr->tail[t];
        prev->next = collect_tokens(pool, ln->content, ln->len, tr->lines_taken[t] * stride, m + 1,
                                    prev->index + 1, pair, joinset, &tr->ntokens[t], &tail, &tr->seen);
      }
      if (tail != nullptr) {
        tr->tail[t] = tail;
        if (st->levels[t] >= 2)
          for (int q = 0; q < 4; q++)
            if (base + column_under(tail, q) > INT_MAX / 4) tr->huge |= 1 << q;
      }
    }
    tr->lines_taken[t]++;
  }
  if (joins) {
    for (int t = 1; t < st->T; t++) {
      const text_builder *joined = &tr->free_text[t];
      if (st->types[t] != TIER_FREE || joined->len == 0) continue;
      tr->head[t]->text = pool_headed(pool, joined->data, joined->len);
    }
  }
}

}  // namespace corvane

extern "C" void offset_token(tier_token *token, int d) {
  for (tier_token *t = token; t != nullptr; t = t->next) t->offset += d;
}

extern "C" void force_aling(tier_token **chains, int n, int q, tier_token *upper, tier_token *lower) {
  if (chains == nullptr || upper == nullptr || lower == nullptr || q < 0 || q >= n - 1) return;
  int u = upper->offset, l = lower->offset;
  if (u == l) return;
  int from = u < l ? 0 : q + 1;
  int to = u < l ? q : n - 1;
  int at = u < l ? u : l;
  int d = u < l ? l - u : u - l;
  for (int i = from; i <= to; i++) {
    tier_token *t = chains[i];
    while (t != nullptr && t->offset < at) t = t->next;
    offset_token(t, d);
  }
}
