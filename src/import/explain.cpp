// _explain_failures(lines, starts, first_line, format, skip, bytes): why
// each failed record did not align, in one pass over all of them.  Record r
// is lines[starts[r] + 1 .. starts[r + 1]] (its source lines as the file
// holds them), starting at line first_line[r] of the file, measured under
// (skip[r], bytes[r]); `format` is the importer's descriptor (markers,
// levels, types, level count, joiners).  The result holds, per record,
// "line L, column C: ..." naming the first token that does not line up, or
// NA where none is found (the caller then says the importer's message).
//
// The record is taken apart the way the importer takes it apart: marked
// lines with their continuation lines, tokens with their columns in the
// file, then the importer's steps in its order: the tier checks level by
// level, force alignment between levels, the sweep over the levels, and the
// gaps that strict mode refuses.  The first step that fails names the token.
// Lines that are not valid UTF-8, control bytes, or a character the
// measure does not know leave the record unexplained.
//
// Scratch memory is R_alloc'd and given back after each record (vmaxset);
// no destructor lives in any frame, so an interrupt may unwind at any point.
// The package no longer calls it: parse_log() and explain_failure() word
// the importer's own reasons (src/import/reasons.cpp).  It stays until its
// bad-input table and registration test go with it.
#include <climits>
#include <cstring>

#include <R.h>
#include <Rinternals.h>
#include <utf8proc.h>

#include "foundation/args.h"
#include "foundation/loops.h"
#include "foundation/measure.h"
#include "foundation/text.h"
#include "foundation/utf8.h"
#include "import/line_class.h"

namespace {

using corvane::text_builder;
using corvane::text_init;
using corvane::text_puts;
using corvane::text_append;
using corvane::text_putint;

constexpr int kFree = 1, kColumn = 2, kCount = 3, kForce = 5;
// the sweep's states, as the importer names them
constexpr int kPending = 0, kOpen = 1, kDone = 2, kClosing = 3, kPlaceKeep = 4, kPlaceClose = 5;

struct xtok {
  const char *text;
  int len;       // bytes
  int offset;    // in the record's common measure (tiers side by side)
  int width;
  int attached;  // bound to the token before it by a joiner
  int line;      // in the file, from 1
  int col;       // in its line, from 1, in measure units
};

struct xtier {
  xtok *tok;
  int n;
  int cap;
};

struct xformat {
  int T;
  int L;
  const char **markers;
  int *marker_len;
  const int *levels;
  const int *types;
  const char ***joiners;  // per tier, its joiner strings
  int *njoiners;
};

struct xrecord {
  const xformat *f;
  xtier *tk;  // per tier (0-based)
  bool failed;  // the record cannot be taken apart (the caller says NA)
};

template <typename T>
T *scratch(size_t n) {
  return reinterpret_cast<T *>(R_alloc(n ? n : 1, sizeof(T)));
}

void push_token(xtier *t, const xtok &k) {
  if (t->n == t->cap) {
    int cap = t->cap ? 2 * t->cap : 16;
    xtok *grown = scratch<xtok>(static_cast<size_t>(cap));
    if (t->n) std::memcpy(grown, t->tok, sizeof(xtok) * static_cast<size_t>(t->n));
    t->tok = grown;
    t->cap = cap;
  }
  t->tok[t->n++] = k;
}

// The measure of bytes [p, p + n): -1 when they do not decode or hold a
// code point without properties.
int measure(const char *p, int n, bool skip, bool bytes) {
  int width = 0;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(p);
  int i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      width++;
      i++;
      continue;
    }
    utf8proc_int32_t cp;
    utf8proc_ssize_t k = utf8proc_iterate(s + i, n - i, &cp);
    if (k <= 0) return -1;
    int category = utf8proc_get_property(cp)->category;
    if (category == 0) return -1;
    if (!(skip && corvane::is_combining_mark(category))) width += bytes ? static_cast<int>(k) : 1;
    i += static_cast<int>(k);
  }
  return width;
}

bool valid_utf8(const char *p, int n) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(p), *end = s + n;
  while (s < end) {
    if (*s < 0x80) {
      s++;
      continue;
    }
    int k = corvane::utf8_sequence(s, end);
    if (k == 0) return false;
    s += k;
  }
  return true;
}

// Bytes of the code point that starts at p (n bytes left), at least 1.
int first_char(const unsigned char *p, int n) {
  int k = p[0] < 0x80 ? 1 : p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC0 ? 2 : 1;
  return k > n ? n : k;
}

// Bytes of the code point that ends at p + n.
int last_char(const unsigned char *p, int n) {
  int k = 1;
  while (k < n && k < 4 && (p[n - k] & 0xC0) == 0x80) k++;
  return k;
}

bool is_joiner(const xformat *f, int t, const char *c, int k) {
  for (int j = 0; j < f->njoiners[t]; j++) {
    const char *s = f->joiners[t][j];
    if (static_cast<int>(std::strlen(s)) == k && std::memcmp(s, c, static_cast<size_t>(k)) == 0) return true;
  }
  return false;
}

// Line classes as the line reader gives them: the marker's tier (0-based)
// or -1 for another marker; -2 blank; -3 text without a marker.
constexpr int kOther = -1, kBlank = -2, kText = -3;

int classify(const xformat *f, const char *s, int n) {
  corvane::line_parts lp;
  corvane::split_line(s, s + n, &lp);
  if (lp.kind == corvane::LINE_BLANK) return kBlank;
  if (lp.kind == corvane::LINE_TEXT) return kText;
  for (int t = 0; t < f->T; t++)
    if (f->marker_len[t] == lp.marker_len && std::memcmp(f->markers[t], lp.marker, static_cast<size_t>(lp.marker_len)) == 0)
      return t;
  return kOther;
}

// A byte the line reader takes for binary data (it then reads no lines).
bool has_control_byte(const char *s, int n) {
  for (int i = 0; i < n; i++)
    if (corvane::control_byte(static_cast<unsigned char>(s[i]))) return true;
  return false;
}

struct segment {
  const char *text;
  int len;
  int skip;  // bytes before the text in its line
  int line;  // index in the record, from 0
};

// The record's interlinear tokens per tier.
void record_tokens(xrecord *rec, const char *const *src, const int *srclen, int m, int first_line, bool skip,
                   bool bytes) {
  const xformat *f = rec->f;
  const int T = f->T;
  int *cls = scratch<int>(static_cast<size_t>(m));
  int *anchor = scratch<int>(static_cast<size_t>(m));  // a continuation line's marked line, else -1
  bool in_records = false;
  int last_marked = -1;
  for (int i = 0; i < m; i++) {
    if (has_control_byte(src[i], srclen[i])) {
      rec->failed = true;
      return;
    }
    cls[i] = classify(f, src[i], srclen[i]);
    anchor[i] = -1;
    if (cls[i] >= kOther) {
      last_marked = i;
      if (cls[i] == 0) in_records = true;
    } else if (cls[i] == kText && in_records) {
      anchor[i] = last_marked;
    }
    if ((cls[i] >= kOther || anchor[i] >= 0) && !valid_utf8(src[i], srclen[i])) {
      rec->failed = true;
      return;
    }
  }
  // every marked line of a tier with its continuations, in line order
  segment *seg = scratch<segment>(static_cast<size_t>(m));
  int *seg_first = scratch<int>(static_cast<size_t>(m) + 1);  // per marked line: its segments
  int *seg_count = scratch<int>(static_cast<size_t>(m) + 1);
  int *joined_len = scratch<int>(static_cast<size_t>(m) + 1);
  int nseg = 0;
  int stride_len = 0;
  for (int i = 0; i < m; i++) {
    seg_count[i] = 0;
    joined_len[i] = 0;
    if (cls[i] < 0) continue;
    const char *s = src[i];
    int n = srclen[i];
    int p = 0;
    while (p < n && s[p] == ' ') p++;
    p++;  // the backslash
    while (p < n && s[p] != ' ') p++;
    while (p < n && s[p] == ' ') p++;
    int e = n;
    while (e > p && s[e - 1] == ' ') e--;
    seg_first[i] = nseg;
    seg[nseg++] = {s + p, e - p, p, i};
    int jl = e - p, parts = e > p ? 1 : 0;
    for (int c = i + 1; c < m && cls[c] < kOther; c++) {
      if (anchor[c] != i) continue;
      const char *t = src[c];
      int cn = srclen[c], a = 0;
      while (a < cn && (t[a] == ' ' || t[a] == '\t')) a++;
      int b = cn;
      while (b > a && (t[b - 1] == ' ' || t[b - 1] == '\t')) b--;
      if (b == a) continue;
      seg[nseg++] = {t + a, b - a, a, c};
      jl += (parts ? 1 : 0) + (b - a);
      parts++;
    }
    seg_count[i] = nseg - seg_first[i];
    joined_len[i] = jl;
    if (cls[i] >= 2 && jl > stride_len) stride_len = jl;
  }
  const int stride = 1 + stride_len;
  int *taken = scratch<int>(static_cast<size_t>(T));
  std::memset(taken, 0, sizeof(int) * static_cast<size_t>(T));
  for (int i = 0; i < m; i++) {
    int t = cls[i];
    if (t < 0 || f->types[t] == kFree || f->levels[t] < 2 || joined_len[i] == 0) continue;
    // the joined text of the line, and where each of its segments starts in
    // it (in measure units)
    const segment *sg = seg + seg_first[i];
    int ns = seg_count[i];
    char *joined = scratch<char>(static_cast<size_t>(joined_len[i]) + 1);
    int *s_col = scratch<int>(static_cast<size_t>(ns));
    int *s_idx = scratch<int>(static_cast<size_t>(ns));
    int jn = 0, used = 0, sc = 0;
    for (int j = 0; j < ns; j++) {
      if (sg[j].len == 0) continue;
      if (jn) joined[jn++] = ' ';
      std::memcpy(joined + jn, sg[j].text, static_cast<size_t>(sg[j].len));
      jn += sg[j].len;
      int w = measure(sg[j].text, sg[j].len, skip, bytes);
      if (w < 0) {
        rec->failed = true;
        return;
      }
      s_col[used] = sc;
      s_idx[used++] = j;
      sc += w + 1;
    }
    joined[jn] = 0;
    int col = 0, last_end_joiner = 0, at = 0;
    bool first_token = true;
    while (at <= jn) {
      int e = at;
      while (e < jn && joined[e] != ' ') e++;
      if (e == jn && at == jn && at > 0) break;  // no empty piece after the last blank
      int w = measure(joined + at, e - at, skip, bytes);
      if (w < 0) {
        rec->failed = true;
        return;
      }
      if (e > at) {
        const unsigned char *u = reinterpret_cast<const unsigned char *>(joined + at);
        int fc = first_char(u, e - at), lc = last_char(u, e - at);
        bool starts_j = is_joiner(f, t, joined + at, fc);
        bool ends_j = is_joiner(f, t, joined + e - lc, lc);
        // the segment the token lies in: the last that starts at or before it
        int s = 0;
        while (s + 1 < used && s_col[s + 1] <= col) s++;
        const segment &g = sg[s_idx[s]];
        int sk = measure(src[g.line], g.skip, skip, bytes);
        if (sk < 0) {
          rec->failed = true;
          return;
        }
        // offsets of a record that would not fit an int (tiers side by side)
        // leave it unexplained
        double offset = static_cast<double>(taken[t]) * stride + col;
        if (offset > INT_MAX / 4) {
          rec->failed = true;
          return;
        }
        xtok k = {joined + at, e - at, static_cast<int>(offset), w,
                  (starts_j || (!first_token && last_end_joiner)) ? 1 : 0,
                  first_line + g.line, col - s_col[s] + sk + 1};
        push_token(&rec->tk[t], k);
        last_end_joiner = ends_j;
        first_token = false;
      }
      col += w + 1;
      if (e == jn) break;
      at = e + 1;
    }
    taken[t]++;
  }
}

// ---- the words of the explanation

void put_marker(const xformat *f, text_builder *b, int t) {
  text_puts(b, "\\");
  text_puts(b, f->markers[t]);
}

// "\tx 'kelo' (columns 3-6)", " of line L" when the token's line is not `from`
void token_text(const xrecord *rec, text_builder *b, int t, int i, int from = -1) {
  const xtok &k = rec->tk[t].tok[i];
  put_marker(rec->f, b, t);
  text_puts(b, " '");
  text_append(b, k.text, static_cast<size_t>(k.len));
  text_puts(b, "' (");
  if (k.width > 1) {
    text_puts(b, "columns ");
    text_putint(b, k.col);
    text_puts(b, "-");
    text_putint(b, k.col + k.width - 1);
  } else {
    text_puts(b, "column ");
    text_putint(b, k.col);
  }
  if (from >= 0 && k.line != from) {
    text_puts(b, " of line ");
    text_putint(b, k.line);
  }
  text_puts(b, ")");
}

void problem_at(const xrecord *rec, text_builder *b, int t, int i) {
  const xtok &k = rec->tk[t].tok[i];
  text_puts(b, "line ");
  text_putint(b, k.line);
  text_puts(b, ", column ");
  text_putint(b, k.col);
  text_puts(b, ": ");
}

// Where token i of tier t stands against the tokens of tier u; false when
// tier u has no token to say it by.
bool against(const xrecord *rec, text_builder *b, int t, int i, int u, bool reach) {
  const xtok &k = rec->tk[t].tok[i];
  const xtier &U = rec->tk[u];
  int off = k.offset, end = k.offset + k.width, line = k.line;
  int inside = -1, nxt = -1;
  for (int j = 0; j < U.n; j++) {
    if (inside < 0 && U.tok[j].offset < off && off < U.tok[j].offset + U.tok[j].width) inside = j;
    if (nxt < 0 && U.tok[j].offset > off) nxt = j;
  }
  bool into = reach && nxt >= 0 && U.tok[nxt].offset <= end;
  if (inside >= 0) {
    text_puts(b, "starts inside ");
    token_text(rec, b, u, inside, line);
    if (into) {
      text_puts(b, " and runs into ");
      token_text(rec, b, u, nxt, line);
    }
    return true;
  }
  if (into) {
    text_puts(b, "runs into ");
    token_text(rec, b, u, nxt, line);
    return true;
  }
  if (U.n == 0) return false;
  if (off < U.tok[0].offset) {
    text_puts(b, "starts before the first ");
    put_marker(rec->f, b, u);
    text_puts(b, " token, ");
    token_text(rec, b, u, 0, line);
    return true;
  }
  int prev = -1;
  for (int j = 0; j < U.n; j++)
    if (U.tok[j].offset <= off) prev = j;
  if (nxt >= 0) {
    text_puts(b, "starts between ");
    token_text(rec, b, u, prev, line);
    text_puts(b, " and ");
    token_text(rec, b, u, nxt, line);
    return true;
  }
  text_puts(b, "does not line up with ");
  token_text(rec, b, u, prev, line);
  return true;
}

// The outcome of a step: none found, a problem (in the builder), or the
// record cannot be explained.
enum step { NONE, FOUND, UNKNOWN };

// The tier checks of one level (`group`: its master tier first).
step tier_check(const xrecord *rec, text_builder *b, const int *group, int size) {
  if (size == 0) return NONE;
  const xformat *f = rec->f;
  int M = group[0];
  const int *deps = group + 1;
  int k = size - 1;
  int nM = rec->tk[M].n;
  if (nM == 0) {
    for (int j = 0; j < k; j++) {
      int D = deps[j];
      if (rec->tk[D].n) {
        problem_at(rec, b, D, 0);
        token_text(rec, b, D, 0);
        text_puts(b, " stands in a record without its master tier ");
        put_marker(f, b, M);
        text_puts(b, "; add the ");
        put_marker(f, b, M);
        text_puts(b, " line or check the markers");
        return FOUND;
      }
    }
    return NONE;
  }
  int *cur = scratch<int>(static_cast<size_t>(k));  // -1: the tier has no tokens
  for (int j = 0; j < k; j++) cur[j] = rec->tk[deps[j]].n ? 0 : -1;
  for (int m = 0; m < nM; m++) {
    for (int j = 0; j < k; j++) {
      int D = deps[j], d = cur[j];
      bool column = f->types[D] == kColumn;
      if (d >= 0 && d < rec->tk[D].n) {
        int doff = rec->tk[D].tok[d].offset, moff = rec->tk[M].tok[m].offset;
        if (column && doff < moff) {
          problem_at(rec, b, D, d);
          token_text(rec, b, D, d);
          text_puts(b, " does not start in the column of a ");
          put_marker(f, b, M);
          text_puts(b, " token: it ");
          return against(rec, b, D, d, M, false) ? FOUND : UNKNOWN;
        }
        if (!(column && doff > moff)) cur[j] = d + 1;
      } else if (d >= 0 && f->types[D] == kCount) {
        problem_at(rec, b, M, m);
        token_text(rec, b, M, m);
        text_puts(b, " has no ");
        put_marker(f, b, D);
        text_puts(b, " token: ");
        put_marker(f, b, D);
        text_puts(b, " has ");
        text_putint(b, rec->tk[D].n);
        text_puts(b, " tokens, ");
        put_marker(f, b, M);
        text_puts(b, " ");
        text_putint(b, nM);
        return FOUND;
      }
    }
  }
  for (int j = 0; j < k; j++) {
    int D = deps[j], d = cur[j];
    if (d >= 0 && d < rec->tk[D].n) {
      problem_at(rec, b, D, d);
      token_text(rec, b, D, d);
      text_puts(b, " comes after the last ");
      put_marker(f, b, M);
      text_puts(b, " token, ");
      token_text(rec, b, M, nM - 1, rec->tk[D].tok[d].line);
      return FOUND;
    }
  }
  return NONE;
}

// The master tiers of levels lo .. hi - 1 shifted by d from their first
// token at or after `from`.
void shift(xrecord *rec, const int *masters, int lo, int hi, int from, int d) {
  for (int q = lo; q < hi; q++) {
    xtier &v = rec->tk[masters[q]];
    int fi = -1;
    for (int j = 0; j < v.n && fi < 0; j++)
      if (v.tok[j].offset >= from) fi = j;
    if (fi < 0) continue;
    for (int j = fi; j < v.n; j++) v.tok[j].offset += d;
  }
}

// Force alignment: a level of type "force" pairs its words with the coarser
// level's words by order, shifting the offsets of either side.
step force_check(xrecord *rec, text_builder *b, const int *masters, int n) {
  const xformat *f = rec->f;
  for (int q = 0; q + 1 < n; q++) {
    xtier &A = rec->tk[masters[q]];
    xtier &B = rec->tk[masters[q + 1]];
    if (f->types[masters[q + 1]] != kForce || B.n == 0) continue;
    int U = 0, W = 0;
    while (U < A.n && W < B.n) {
      int u = A.tok[U].offset, w = B.tok[W].offset;
      if (u < w) shift(rec, masters, 0, q + 1, u, w - u);
      else if (u > w) shift(rec, masters, q + 1, n, w, u - w);
      U++;
      W++;
      while (W < B.n && B.tok[W].attached) W++;
    }
    if (U >= A.n && W < B.n) {
      problem_at(rec, b, masters[q + 1], W);
      token_text(rec, b, masters[q + 1], W);
      text_puts(b, " has no ");
      put_marker(f, b, masters[q]);
      text_puts(b, " word to pair with: force alignment pairs the ");
      put_marker(f, b, masters[q + 1]);
      text_puts(b, " words (tokens not bound by a joiner) with the ");
      text_putint(b, A.n);
      text_puts(b, " ");
      put_marker(f, b, masters[q]);
      text_puts(b, " words by order");
      return FOUND;
    }
    if (U < A.n && W >= B.n) {
      int X = B.n - 1;
      int u = A.tok[U].offset;
      int d = B.tok[X].offset + B.tok[X].width + 2 - u;
      if (d > 0) shift(rec, masters, 0, q + 1, u, d);
    }
  }
  return NONE;
}

// The sweep over the levels: the token that cannot be placed, or (every
// token placed) the first gap that strict mode refuses.
step sweep_check(xrecord *rec, text_builder *b, const int *masters, int n) {
  const xformat *f = rec->f;
  int *len = scratch<int>(static_cast<size_t>(n));
  int *cur = scratch<int>(static_cast<size_t>(n));
  int *state = scratch<int>(static_cast<size_t>(n));
  double total = 0;
  for (int k = 0; k < n; k++) {
    len[k] = rec->tk[masters[k]].n;
    cur[k] = 0;
    state[k] = len[k] == 0 ? kDone : kPending;
    total += len[k];
  }
  auto off = [&](int k) { return rec->tk[masters[k]].tok[cur[k]].offset; };
  // the rows placed: per row, each level's token or -1
  int rows = 0, rows_cap = 64;
  int *tab = scratch<int>(static_cast<size_t>(rows_cap) * static_cast<size_t>(n));
  // each turn places or closes a token; a bound keeps a fault from looping
  double turns = 0, bound = 64 * (total + n) + 1024;
  for (;;) {
    if (++turns > bound) return UNKNOWN;
    bool place = false;
    for (int k = 0; k < n; k++) place = place || state[k] == kPlaceKeep || state[k] == kPlaceClose;
    if (place) {
      if (rows == rows_cap) {
        int *grown = scratch<int>(2 * static_cast<size_t>(rows_cap) * static_cast<size_t>(n));
        std::memcpy(grown, tab, sizeof(int) * static_cast<size_t>(rows) * static_cast<size_t>(n));
        tab = grown;
        rows_cap *= 2;
      }
      for (int k = 0; k < n; k++)
        tab[static_cast<size_t>(rows) * n + k] = (state[k] == kPlaceKeep || state[k] == kPlaceClose) ? cur[k] : -1;
      rows++;
    }
    for (int k = 0; k < n; k++) {
      if (state[k] == kPlaceKeep) state[k] = kOpen;
      else if (state[k] == kPlaceClose) state[k] = kClosing;
    }
    for (int k = 0; k < n; k++) {
      if (state[k] != kClosing) continue;
      cur[k]++;
      state[k] = cur[k] < len[k] ? kPending : kDone;
    }
    bool all_done = true;
    for (int k = 0; k < n; k++) all_done = all_done && state[k] == kDone;
    if (all_done) break;
    // the finest pending level at the least offset
    int P = -1, least = 0;
    bool pending = false;
    for (int k = 0; k < n; k++) {
      if (state[k] != kPending) continue;
      if (!pending || off(k) < least) least = off(k);
      pending = true;
    }
    for (int k = 0; k < n && pending; k++)
      if (state[k] == kPending && off(k) == least) P = k;
    if (P >= 0) {
      if (P == 0) {
        state[0] = kPlaceClose;
        continue;
      }
      const xtier &V = rec->tk[masters[P]];
      int reach = off(P) + V.tok[cur[P]].width;
      bool jump = false;
      for (int k = 0; k < P && !jump; k++)
        jump = state[k] == kOpen && cur[k] + 1 < len[k] && rec->tk[masters[k]].tok[cur[k] + 1].offset <= reach;
      if (!jump) {
        bool open = false, together = false;
        for (int k = 0; k < P; k++) open = open || state[k] == kOpen;
        for (int k = 0; k < P; k++) {
          if (state[k] == kPending && off(k) == off(P)) {
            state[k] = kPlaceKeep;
            together = true;
          }
        }
        if (open || together) {
          for (int k = 0; k < P; k++)
            if (state[k] == kOpen) state[k] = kPlaceKeep;
          state[P] = kPlaceKeep;
          continue;
        }
      }
    }
    int best = -1, most = 0;
    for (int k = 0; k < n; k++) {
      if (state[k] != kOpen) continue;
      if (best < 0 || off(k) >= most) {
        most = off(k);
        best = k;
      }
    }
    if (best < 0) {
      if (P < 1) return UNKNOWN;
      int t = masters[P], i = cur[P];
      problem_at(rec, b, t, i);
      token_text(rec, b, t, i);
      text_puts(b, " ");
      return against(rec, b, t, i, masters[P - 1], true) ? FOUND : UNKNOWN;
    }
    state[best] = kClosing;
  }
  // every token placed: a level with gaps in some rows but not in all
  for (int k = 0; k < n && rows > 0; k++) {
    int gaps = 0, first_gap = -1;
    for (int r = 0; r < rows; r++) {
      if (tab[static_cast<size_t>(r) * n + k] < 0) {
        if (first_gap < 0) first_gap = r;
        gaps++;
      }
    }
    if (gaps > 0 && gaps < rows) {
      const int *row = tab + static_cast<size_t>(first_gap) * n;
      int k2 = 0;
      while (row[k2] < 0) k2++;
      int t = masters[k2], i = row[k2];
      problem_at(rec, b, t, i);
      token_text(rec, b, t, i);
      text_puts(b, " has no ");
      put_marker(f, b, masters[k]);
      text_puts(b, " token beside it; strict = TRUE refuses a record in which only some tokens have one");
      return FOUND;
    }
  }
  return NONE;
}

step record_problem(xrecord *rec, text_builder *b) {
  const xformat *f = rec->f;
  int L = f->L, T = f->T;
  int *masters = scratch<int>(static_cast<size_t>(L) + 1);
  int *group = scratch<int>(static_cast<size_t>(T) + 1);
  int n = 0;
  for (int l = 2; l <= L; l++) {
    int size = 0;
    for (int t = 1; t < T; t++)
      if (f->levels[t] == l) group[size++] = t;
    if (size) masters[n++] = group[0];
    step s = tier_check(rec, b, group, size);
    if (s != NONE) return s;
  }
  if (n == 0) return NONE;
  step s = force_check(rec, b, masters, n);
  if (s != NONE) return s;
  return sweep_check(rec, b, masters, n);
}

}  // namespace

extern "C" SEXP _explain_failures(SEXP lines, SEXP starts, SEXP first_line, SEXP format, SEXP skip, SEXP bytes) {
  const char *fn = "_explain_failures";
  if (TYPEOF(lines) != STRSXP) Rf_error("%s(): 'lines' must be a character vector, not %s", fn, corvane::type_name(lines));
  if (XLENGTH(lines) >= INT_MAX) Rf_error("%s(): 'lines' has too many elements", fn);
  if (TYPEOF(starts) != INTSXP || XLENGTH(starts) < 1)
    Rf_error("%s(): 'starts' must be an integer vector of where each record's lines start, and the end", fn);
  int nrec = static_cast<int>(XLENGTH(starts) - 1);
  const int *sv = INTEGER(starts);
  int nlines = static_cast<int>(XLENGTH(lines));
  for (int r = 0; r <= nrec; r++) {
    if (sv[r] == NA_INTEGER || sv[r] < 0 || sv[r] > nlines || (r > 0 && sv[r] < sv[r - 1]))
      Rf_error("%s(): 'starts' must be line offsets from 0 to %d in order; element %d is %d", fn, nlines, r + 1, sv[r]);
  }
  const char *names[] = {"first_line", "skip", "bytes"};
  SEXP per[] = {first_line, skip, bytes};
  int want[] = {INTSXP, LGLSXP, LGLSXP};
  for (int k = 0; k < 3; k++) {
    if (TYPEOF(per[k]) != want[k] || XLENGTH(per[k]) != nrec)
      Rf_error("%s(): '%s' must be %s vector with one element per record (%d), not %s%s", fn, names[k],
               want[k] == INTSXP ? "an integer" : "a logical", nrec, corvane::type_name(per[k]),
               TYPEOF(per[k]) == want[k] ? " of another length" : "");
  }
  corvane::require_list(format, fn, "format");
  if (XLENGTH(format) < 5) Rf_error("%s(): 'format' must be a list of at least 5 elements (markers, levels, types, level count, joiners)", fn);
  SEXP markers = VECTOR_ELT(format, 0), lv = VECTOR_ELT(format, 1), ty = VECTOR_ELT(format, 2);
  SEXP lc = VECTOR_ELT(format, 3), jo = VECTOR_ELT(format, 4);
  if (TYPEOF(markers) != STRSXP || XLENGTH(markers) < 1 || XLENGTH(markers) > 10000)
    Rf_error("%s(): 'format' element 1 (markers) must be a character vector of 1 to 10000 markers", fn);
  int T = static_cast<int>(XLENGTH(markers));
  if (TYPEOF(lv) != INTSXP || XLENGTH(lv) < T || TYPEOF(ty) != INTSXP || XLENGTH(ty) < T)
    Rf_error("%s(): 'format' elements 2 and 3 (levels, types) must be integer vectors with one element per marker", fn);
  if (TYPEOF(lc) != INTSXP || XLENGTH(lc) < 1 || INTEGER(lc)[0] == NA_INTEGER || INTEGER(lc)[0] < 1 || INTEGER(lc)[0] > T)
    Rf_error("%s(): 'format' element 4 (level count) must be a count of levels from 1 to the number of markers", fn);
  if (TYPEOF(jo) != VECSXP || XLENGTH(jo) < T)
    Rf_error("%s(): 'format' element 5 (joiners) must be a list with one element per marker", fn);
  bool native_utf8 = corvane::native_is_utf8();
  xformat f;
  f.T = T;
  f.L = INTEGER(lc)[0];
  f.levels = INTEGER(lv);
  f.types = INTEGER(ty);
  f.markers = scratch<const char *>(static_cast<size_t>(T));
  f.marker_len = scratch<int>(static_cast<size_t>(T));
  f.joiners = scratch<const char **>(static_cast<size_t>(T));
  f.njoiners = scratch<int>(static_cast<size_t>(T));
  for (int t = 0; t < T; t++) {
    SEXP mk = STRING_ELT(markers, t);
    if (mk == NA_STRING) Rf_error("%s(): 'format' element 1 (markers) must not hold NA (element %d)", fn, t + 1);
    f.markers[t] = corvane::utf8_chars(mk, native_utf8);
    f.marker_len[t] = static_cast<int>(std::strlen(f.markers[t]));
    SEXP j = VECTOR_ELT(jo, t);
    if (TYPEOF(j) != STRSXP) Rf_error("%s(): joiners of tier %d must be a character vector, not %s", fn, t + 1, corvane::type_name(j));
    f.njoiners[t] = 0;
    f.joiners[t] = scratch<const char *>(static_cast<size_t>(XLENGTH(j)));
    for (R_xlen_t k = 0; k < XLENGTH(j); k++) {
      SEXP one = STRING_ELT(j, k);
      if (one != NA_STRING) f.joiners[t][f.njoiners[t]++] = corvane::utf8_chars(one, native_utf8);
    }
  }
  SEXP out = Rf_protect(Rf_allocVector(STRSXP, nrec));
  const int *fl = INTEGER(first_line);
  const int *sk = LOGICAL(skip), *by = LOGICAL(bytes);
  corvane::interrupt_countdown stop;
  corvane::countdown_init(&stop);
  for (int r = 0; r < nrec; r++) {
    SET_STRING_ELT(out, r, NA_STRING);
    int m = sv[r + 1] - sv[r];
    corvane::countdown(&stop, 64 + 64 * m);
    if (m == 0 || sk[r] == NA_LOGICAL || by[r] == NA_LOGICAL) continue;
    const void *vmax = vmaxget();
    const char **src = scratch<const char *>(static_cast<size_t>(m));
    int *srclen = scratch<int>(static_cast<size_t>(m));
    bool na = false;
    for (int i = 0; i < m; i++) {
      SEXP s = STRING_ELT(lines, sv[r] + i);
      if (s == NA_STRING || Rf_getCharCE(s) == CE_BYTES) {
        na = true;
        break;
      }
      src[i] = corvane::utf8_chars(s, native_utf8);
      srclen[i] = static_cast<int>(std::strlen(src[i]));
    }
    if (!na) {
      xrecord rec;
      rec.f = &f;
      rec.failed = false;
      rec.tk = scratch<xtier>(static_cast<size_t>(T));
      std::memset(rec.tk, 0, sizeof(xtier) * static_cast<size_t>(T));
      int first = fl[r] == NA_INTEGER ? 1 : fl[r];
      record_tokens(&rec, src, srclen, m, first, sk[r] != 0, by[r] != 0);
      if (!rec.failed) {
        text_builder b;
        text_init(&b, nullptr, 256);
        if (record_problem(&rec, &b) == FOUND) SET_STRING_ELT(out, r, corvane::text_mkchar(&b, fn, CE_UTF8));
      }
    }
    vmaxset(vmax);
  }
  Rf_unprotect(1);
  return out;
}
