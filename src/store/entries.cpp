// Entry points of the token store, for the R layer: a tier's codes and
// dictionary (the search's tables, the writers' accessor), comparisons on
// the dictionary, the concordance's joined contexts, values set, tiers
// joined.  Each takes any character vector: the store's own (its codes
// read as they are) or a plain one (coded here first).
// Covered by tests/testthat/test-store.R.
#include <climits>
#include <cstring>

#include "foundation/args.h"
#include "foundation/text.h"
#include "store/store.h"

namespace corvane {

namespace {

// The mark a string's entry takes.
int mark_of(SEXP s) { return Rf_getCharCE(s); }

// Strings to codes by the identity of their R strings (R keeps one string
// per bytes and mark), then by their bytes in the builder.
struct string_map {
  SEXP *key;
  int *code;
  uint32_t mask;
  int n;
};

void map_init(string_map *m, uint32_t size) {
  m->key = reinterpret_cast<SEXP *>(R_alloc(size, sizeof(SEXP)));
  m->code = reinterpret_cast<int *>(R_alloc(size, sizeof(int)));
  for (uint32_t i = 0; i < size; i++) m->key[i] = nullptr;
  m->mask = size - 1;
  m->n = 0;
}

inline uint32_t pointer_hash(SEXP s) {
  uint64_t v = reinterpret_cast<uintptr_t>(s) >> 3;
  v *= 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(v >> 32);
}

// The slot of `s`: where it is, or the empty one where it goes.
uint32_t map_slot(const string_map *m, SEXP s) {
  uint32_t i = pointer_hash(s) & m->mask;
  while (m->key[i] != nullptr && m->key[i] != s) i = (i + 1) & m->mask;
  return i;
}

void map_put(string_map *m, SEXP s, int code) {
  if (2 * (m->n + 1) > static_cast<int>(m->mask + 1)) {
    string_map bigger;
    map_init(&bigger, 2 * (m->mask + 1));
    for (uint32_t i = 0; i <= m->mask; i++) {
      if (m->key[i] == nullptr) continue;
      uint32_t j = map_slot(&bigger, m->key[i]);
      bigger.key[j] = m->key[i];
      bigger.code[j] = m->code[i];
    }
    bigger.n = m->n;
    *m = bigger;
  }
  uint32_t i = map_slot(m, s);
  if (m->key[i] == nullptr) m->n++;
  m->key[i] = s;
  m->code[i] = code;
}

// The code of string s in builder d, by way of the map.  `made`, grown as
// entries are added, keeps the string of each entry (so that the very
// string comes back from the dictionary, mark and all).
struct recoder {
  dict_builder d;
  string_map map;
  SEXP *made;  // per entry; null where none is known
  int cap;
};

void recoder_start(recoder *rc, SEXP home, const char *fn) {
  dict_start(&rc->d, home, fn);
  map_init(&rc->map, 1024);
  rc->cap = 1024;
  rc->made = reinterpret_cast<SEXP *>(R_alloc(static_cast<size_t>(rc->cap), sizeof(SEXP)));
  for (int i = 0; i < rc->cap; i++) rc->made[i] = nullptr;
}

// Room in `made` for `code` entries.
void grow_made(recoder *rc, int code) {
  if (code <= rc->cap) return;
  int cap = rc->cap;
  while (cap < code) cap = cap > INT_MAX / 2 ? INT_MAX : 2 * cap;
  SEXP *more = reinterpret_cast<SEXP *>(R_alloc(static_cast<size_t>(cap), sizeof(SEXP)));
  std::memcpy(more, rc->made, static_cast<size_t>(rc->cap) * sizeof(SEXP));
  for (int i = rc->cap; i < cap; i++) more[i] = nullptr;
  rc->made = more;
  rc->cap = cap;
}

// The code of s[0, n) with mark `mark`; `string`, when known, is its string.
int recode_bytes(recoder *rc, const char *s, int n, int mark, SEXP string) {
  int before = rc->d.n;
  int code = dict_code(&rc->d, s, n, store_hash(s, n), first_word(s, n), mark & kEncodingMask);
  if (code > before) {
    grow_made(rc, code);
    rc->made[code - 1] = string;
  } else if (string != nullptr && rc->made[code - 1] == nullptr) {
    rc->made[code - 1] = string;
  }
  return code;
}

int recode_string(recoder *rc, SEXP s) {
  if (s == NA_STRING) return NA_INTEGER;
  uint32_t i = map_slot(&rc->map, s);
  if (rc->map.key[i] == s) return rc->map.code[i];
  int code = recode_bytes(rc, CHAR(s), LENGTH(s), mark_of(s), s);
  map_put(&rc->map, s, code);
  return code;
}

// The finished dictionary with the strings known so far in place.
SEXP recoder_finish(recoder *rc) {
  SEXP dict = Rf_protect(dict_finish(&rc->d));
  int n = rc->d.n;
  bool any = false;
  for (int i = 0; i < n && !any; i++) any = rc->made[i] != nullptr;
  if (any) {
    SEXP made = Rf_allocVector(STRSXP, n);
    SET_VECTOR_ELT(dict, DICT_STRINGS, made);
    for (int i = 0; i < n; i++) SET_STRING_ELT(made, i, rc->made[i] != nullptr ? rc->made[i] : NA_STRING);
  }
  Rf_unprotect(1);
  return dict;
}

// A character vector as codes and a dictionary: the store's own as it is;
// a plain one coded (its strings in the dictionary's strings).  Returns
// the codes; *dict the dictionary.  Both are protected here (two entries).
SEXP codes_and_dict(SEXP x, SEXP *dict, const char *fn) {
  if (coded_intact(x)) {
    Rf_protect(coded_codes(x));
    *dict = Rf_protect(coded_dict(x));
    return coded_codes(x);
  }
  R_xlen_t n = XLENGTH(x);
  SEXP codes = Rf_protect(Rf_allocVector(INTSXP, n));
  SEXP home = Rf_protect(Rf_allocVector(VECSXP, 4));
  recoder rc;
  recoder_start(&rc, home, fn);
  int *c = INTEGER(codes);
  for (R_xlen_t i = 0; i < n; i++) {
    if ((i & 0xffff) == 0) R_CheckUserInterrupt();
    c[i] = recode_string(&rc, STRING_ELT(x, i));
  }
  *dict = recoder_finish(&rc);
  Rf_unprotect(1);  // home
  Rf_protect(*dict);
  return codes;
}

// An entry's bytes as UTF-8: the dictionary's own for ASCII and UTF-8
// entries, translated for the others (R_alloc); null for an entry R does
// not translate (marked as bytes).
const char *entry_utf8(SEXP dict, const dict_view &v, int k, int *len) {
  int at = v.off[k];
  if (utf8_entry(v.enc[k])) {
    *len = v.off[k + 1] - at;
    return reinterpret_cast<const char *>(v.bytes) + at;
  }
  if ((v.enc[k] & kEncodingMask) == CE_BYTES) return nullptr;
  const char *t = Rf_translateCharUTF8(dict_string(dict, k));
  *len = static_cast<int>(std::strlen(t));
  return t;
}

// The identity codes 1 .. n.
SEXP identity_codes(int n) {
  SEXP out = Rf_allocVector(INTSXP, n);
  int *o = INTEGER(out);
  for (int i = 0; i < n; i++) o[i] = i + 1;
  return out;
}

}  // namespace

}  // namespace corvane

using corvane::view_of;

// _store_codes(x): list(codes, values): x as codes (NA for NA) into its
// distinct entries `values` (a character vector of the store whose strings
// are made when asked for), and the dictionary's bytes, offsets (0-based,
// n + 1 of them) and marks, for native readers of the entries.
extern "C" SEXP _store_codes(SEXP x) {
  const char *fn = "_store_codes";
  corvane::require_character(x, fn, "x");
  SEXP dict;
  SEXP codes = corvane::codes_and_dict(x, &dict, fn);
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 5));
  SET_VECTOR_ELT(out, 0, codes);
  corvane::dict_view v = view_of(dict);
  SEXP ids = Rf_protect(corvane::identity_codes(v.n));
  SET_VECTOR_ELT(out, 1, corvane::new_coded(ids, dict));
  SET_VECTOR_ELT(out, 2, VECTOR_ELT(dict, corvane::DICT_BYTES));
  SET_VECTOR_ELT(out, 3, VECTOR_ELT(dict, corvane::DICT_OFFSETS));
  SET_VECTOR_ELT(out, 4, VECTOR_ELT(dict, corvane::DICT_ENCODINGS));
  SEXP nm = Rf_protect(Rf_allocVector(STRSXP, 5));
  const char *names[] = {"codes", "values", "bytes", "offsets", "marks"};
  for (int i = 0; i < 5; i++) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  Rf_setAttrib(out, R_NamesSymbol, nm);
  Rf_unprotect(5);
  return out;
}

// _store_recode(x): x as a vector of the store (equal to x, element by
// element the very same strings).
extern "C" SEXP _store_recode(SEXP x) {
  const char *fn = "_store_recode";
  corvane::require_character(x, fn, "x");
  if (corvane::coded_intact(x)) return x;
  SEXP dict;
  SEXP codes = corvane::codes_and_dict(x, &dict, fn);
  SEXP out = corvane::new_coded(codes, dict);
  Rf_unprotect(2);
  return out;
}

// _store_info(x): list(coded, intact, entries, made): whether x is the
// store's vector, nothing written into it, the entries of its dictionary
// and how many of their strings have been made (NA for a plain vector).
extern "C" SEXP _store_info(SEXP x) {
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 4));
  bool coded = corvane::is_coded(x);
  SET_VECTOR_ELT(out, 0, Rf_ScalarLogical(coded));
  SET_VECTOR_ELT(out, 1, Rf_ScalarLogical(corvane::coded_intact(x)));
  int entries = NA_INTEGER, made = NA_INTEGER;
  if (coded) {
    SEXP dict = corvane::coded_dict(x);
    entries = view_of(dict).n;
    SEXP m = VECTOR_ELT(dict, corvane::DICT_STRINGS);
    made = 0;
    if (m != R_NilValue)
      for (R_xlen_t i = 0; i < XLENGTH(m); i++) made += STRING_ELT(m, i) != NA_STRING;
  }
  SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(entries));
  SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(made));
  SEXP nm = Rf_protect(Rf_allocVector(STRSXP, 4));
  const char *names[] = {"coded", "intact", "entries", "made"};
  for (int i = 0; i < 4; i++) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  Rf_setAttrib(out, R_NamesSymbol, nm);
  Rf_unprotect(2);
  return out;
}

// _store_any(x): TRUE when x holds an element that is not NA.
extern "C" SEXP _store_any(SEXP x) {
  corvane::require_character(x, "_store_any", "x");
  R_xlen_t n = XLENGTH(x);
  if (corvane::coded_intact(x)) {
    const int *c = INTEGER(corvane::coded_codes(x));
    for (R_xlen_t i = 0; i < n; i++)
      if (c[i] != NA_INTEGER) return Rf_ScalarLogical(TRUE);
    return Rf_ScalarLogical(FALSE);
  }
  for (R_xlen_t i = 0; i < n; i++)
    if (STRING_ELT(x, i) != NA_STRING) return Rf_ScalarLogical(TRUE);
  return Rf_ScalarLogical(FALSE);
}

// _store_equal(x, value): for every element of x, whether it is the text
// `value` (one string; compared as UTF-8, as `==` compares strings: a
// string marked as bytes equals no other).  NA is FALSE.
extern "C" SEXP _store_equal(SEXP x, SEXP value) {
  const char *fn = "_store_equal";
  corvane::require_character(x, fn, "x");
  corvane::require_character(value, fn, "value");
  if (XLENGTH(value) != 1 || STRING_ELT(value, 0) == NA_STRING)
    Rf_error("%s(): 'value' must be one string, not NA", fn);
  SEXP val = STRING_ELT(value, 0);
  bool val_bytes = Rf_getCharCE(val) == CE_BYTES;
  const char *want = val_bytes ? CHAR(val) : Rf_translateCharUTF8(val);
  size_t want_len = std::strlen(want);
  SEXP dict;
  SEXP codes = corvane::codes_and_dict(x, &dict, fn);
  corvane::dict_view v = view_of(dict);
  // per entry first
  unsigned char *hit = reinterpret_cast<unsigned char *>(S_alloc(v.n + 1, 1));
  for (int k = 0; k < v.n; k++) {
    unsigned char mark = v.enc[k];
    // a string marked as bytes equals only another one (an ASCII string is
    // never marked so)
    bool entry_bytes = (mark & corvane::kAsciiEntry) == 0 && (mark & corvane::kEncodingMask) == CE_BYTES;
    if (entry_bytes != val_bytes) continue;
    int len = v.off[k + 1] - v.off[k];
    const char *s = reinterpret_cast<const char *>(v.bytes) + v.off[k];
    if (!entry_bytes) s = corvane::entry_utf8(dict, v, k, &len);
    hit[k] = s != nullptr && static_cast<size_t>(len) == want_len && std::memcmp(s, want, want_len) == 0;
  }
  R_xlen_t n = XLENGTH(codes);
  SEXP out = Rf_protect(Rf_allocVector(LGLSXP, n));
  int *o = LOGICAL(out);
  const int *c = INTEGER(codes);
  for (R_xlen_t i = 0; i < n; i++) o[i] = c[i] == NA_INTEGER ? 0 : static_cast<int>(hit[c[i] - 1]);
  Rf_unprotect(3);
  return out;
}

// _store_join(x, start, len, valid): for each row r, the elements
// x[start[r] .. start[r] + len[r] - 1] whose position p has valid[p] TRUE,
// NA read as "", joined by a blank after the first text that is not empty
// (as pasting them one after the other does); `valid` of one element
// stands for every position.  A row with an NA start or
// length, or a length below 1, is "".  A row holding an element that is not
// UTF-8 text (marked Latin-1 or as bytes, or unmarked beyond ASCII) is NA:
// the caller joins it in R.
extern "C" SEXP _store_join(SEXP x, SEXP start, SEXP len, SEXP valid) {
  const char *fn = "_store_join";
  corvane::require_character(x, fn, "x");
  corvane::require_integer(start, fn, "start");
  corvane::require_integer(len, fn, "len");
  if (TYPEOF(valid) != LGLSXP) Rf_error("%s(): 'valid' must be a logical vector, not %s", fn, corvane::type_name(valid));
  R_xlen_t rows = XLENGTH(start);
  if (XLENGTH(len) != rows) Rf_error("%s(): 'start' and 'len' must have the same length", fn);
  R_xlen_t nx = XLENGTH(x), nv = XLENGTH(valid);
  const int *st = INTEGER(start), *ln = INTEGER(len), *ok = LOGICAL(valid);
  // one flag for all: every position is what it says
  const bool one = nv == 1;
  if (one) nv = nx;
  // every position a row reads lies in x and in valid
  for (R_xlen_t r = 0; r < rows; r++) {
    if (st[r] == NA_INTEGER || ln[r] == NA_INTEGER || ln[r] < 1) continue;
    double last = static_cast<double>(st[r]) + ln[r] - 1;
    if (st[r] < 1 || last > static_cast<double>(nx) || last > static_cast<double>(nv))
      Rf_error("%s(): row %lld reads positions %d to %.0f, outside 'x' (%lld) or 'valid' (%lld)", fn,
               static_cast<long long>(r + 1), st[r], last, static_cast<long long>(nx), static_cast<long long>(nv));
  }
  SEXP dict;
  SEXP codes = corvane::codes_and_dict(x, &dict, fn);
  corvane::dict_view v = view_of(dict);
  const int *c = INTEGER(codes);
  SEXP out = Rf_protect(Rf_allocVector(STRSXP, rows));
  corvane::text_builder b;
  corvane::text_init(&b, nullptr, 256);
  for (R_xlen_t r = 0; r < rows; r++) {
    if ((r & 0xfff) == 0) R_CheckUserInterrupt();
    b.len = 0;
    bool plain = true;
    if (st[r] != NA_INTEGER && ln[r] != NA_INTEGER) {
      for (int d = 0; d < ln[r] && plain; d++) {
        R_xlen_t p = static_cast<R_xlen_t>(st[r]) + d - 1;
        if (ok[one ? 0 : p] != TRUE) continue;
        int code = c[p];
        int n = 0;
        const char *s = "";
        if (code != NA_INTEGER) {
          unsigned char mark = v.enc[code - 1];
          if (!corvane::utf8_entry(mark)) {
            plain = false;
            break;
          }
          s = reinterpret_cast<const char *>(v.bytes) + v.off[code - 1];
          n = v.off[code] - v.off[code - 1];
        }
        if (b.len > 0) corvane::text_append(&b, " ", 1);
        if (n > 0) corvane::text_append(&b, s, static_cast<size_t>(n));
      }
    }
    if (!plain) {
      SET_STRING_ELT(out, r, NA_STRING);
      continue;
    }
    if (b.len > INT_MAX) Rf_error("%s(): row %lld would be longer than %d bytes", fn, static_cast<long long>(r + 1), INT_MAX);
    SET_STRING_ELT(out, r, b.len == 0 ? R_BlankString : Rf_mkCharLenCE(b.data, static_cast<int>(b.len), CE_UTF8));
  }
  Rf_unprotect(3);
  return out;
}

// _store_assign(x, pos, value): x with its elements at `pos` (1-based, in
// 1 .. length(x)) set to `value` (as many strings), as x[pos] <- value
// gives it: the store's vector over a dictionary that holds the values
// too, where x is one; a plain vector otherwise.
extern "C" SEXP _store_assign(SEXP x, SEXP pos, SEXP value) {
  const char *fn = "_store_assign";
  corvane::require_character(x, fn, "x");
  corvane::require_integer(pos, fn, "pos");
  corvane::require_character(value, fn, "value");
  R_xlen_t n = XLENGTH(x), m = XLENGTH(pos);
  if (XLENGTH(value) != m) Rf_error("%s(): 'value' must have one string per position (%lld), not %lld", fn,
                                    static_cast<long long>(m), static_cast<long long>(XLENGTH(value)));
  const int *p = INTEGER(pos);
  for (R_xlen_t k = 0; k < m; k++)
    if (p[k] == NA_INTEGER || p[k] < 1 || p[k] > n)
      Rf_error("%s(): position %lld is %d, outside 1 to %lld", fn, static_cast<long long>(k + 1), p[k],
               static_cast<long long>(n));
  if (!corvane::coded_intact(x)) {
    SEXP out = Rf_protect(Rf_allocVector(STRSXP, n));
    for (R_xlen_t i = 0; i < n; i++) SET_STRING_ELT(out, i, STRING_ELT(x, i));
    for (R_xlen_t k = 0; k < m; k++) SET_STRING_ELT(out, p[k] - 1, STRING_ELT(value, k));
    Rf_unprotect(1);
    return out;
  }
  SEXP old = corvane::coded_dict(x);
  corvane::dict_view v = view_of(old);
  SEXP old_made = VECTOR_ELT(old, corvane::DICT_STRINGS);
  SEXP home = Rf_protect(Rf_allocVector(VECSXP, 4));
  corvane::recoder rc;
  corvane::recoder_start(&rc, home, fn);
  // the old entries keep their codes (and their strings made so far)
  for (int k = 0; k < v.n; k++) {
    int at = v.off[k];
    SEXP made = old_made == R_NilValue ? nullptr : STRING_ELT(old_made, k);
    int code = corvane::recode_bytes(&rc, reinterpret_cast<const char *>(v.bytes) + at, v.off[k + 1] - at, v.enc[k],
                                     made == NA_STRING ? nullptr : made);
    if (code != k + 1) Rf_error("%s(): the dictionary of 'x' holds entry %d twice", fn, k + 1);
  }
  SEXP codes = Rf_protect(Rf_duplicate(corvane::coded_codes(x)));
  int *c = INTEGER(codes);
  for (R_xlen_t k = 0; k < m; k++) c[p[k] - 1] = corvane::recode_string(&rc, STRING_ELT(value, k));
  SEXP dict = Rf_protect(corvane::recoder_finish(&rc));
  SEXP out = corvane::new_coded(codes, dict);
  Rf_unprotect(3);
  return out;
}

// _store_concat(parts, counts): the first counts[p] elements of each part
// one after the other (NA past a part's end, and for a part that is NULL):
// the store's vector over the parts' dictionary when they share one, over
// a dictionary of all their entries otherwise.
extern "C" SEXP _store_concat(SEXP parts, SEXP counts) {
  const char *fn = "_store_concat";
  corvane::require_list(parts, fn, "parts");
  corvane::require_integer(counts, fn, "counts");
  R_xlen_t np = XLENGTH(parts);
  if (XLENGTH(counts) != np) Rf_error("%s(): 'counts' must have one count per part (%lld)", fn, static_cast<long long>(np));
  const int *cnt = INTEGER(counts);
  double total = 0;
  SEXP shared = nullptr;
  bool one_dict = true;
  for (R_xlen_t i = 0; i < np; i++) {
    SEXP part = VECTOR_ELT(parts, i);
    if (part != R_NilValue && TYPEOF(part) != STRSXP)
      Rf_error("%s(): part %lld must be a character vector or NULL, not %s", fn, static_cast<long long>(i + 1),
               corvane::type_name(part));
    if (cnt[i] == NA_INTEGER || cnt[i] < 0) Rf_error("%s(): count %lld must be 0 or more", fn, static_cast<long long>(i + 1));
    total += cnt[i];
    if (part == R_NilValue || cnt[i] == 0) continue;
    if (!corvane::coded_intact(part)) {
      one_dict = false;
    } else if (shared == nullptr) {
      shared = corvane::coded_dict(part);
    } else if (corvane::coded_dict(part) != shared) {
      one_dict = false;
    }
  }
  if (total > static_cast<double>(R_XLEN_T_MAX)) Rf_error("%s(): the parts together are too long", fn);
  SEXP codes = Rf_protect(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(total)));
  int *out = INTEGER(codes);
  R_xlen_t w = 0;
  SEXP dict;
  if (one_dict) {
    for (R_xlen_t i = 0; i < np; i++) {
      SEXP part = VECTOR_ELT(parts, i);
      R_xlen_t have = part == R_NilValue || cnt[i] == 0 ? 0 : XLENGTH(part);
      const int *c = have ? INTEGER(corvane::coded_codes(part)) : nullptr;
      for (R_xlen_t k = 0; k < cnt[i]; k++) out[w++] = k < have ? c[k] : NA_INTEGER;
    }
    if (shared == nullptr) {
      // no entries at all: an empty dictionary
      SEXP home = Rf_protect(Rf_allocVector(VECSXP, 4));
      corvane::dict_builder d;
      corvane::dict_start(&d, home, fn);
      dict = Rf_protect(corvane::dict_finish(&d));
      SEXP res = corvane::new_coded(codes, dict);
      Rf_unprotect(3);
      return res;
    }
    dict = Rf_protect(shared);
  } else {
    SEXP home = Rf_protect(Rf_allocVector(VECSXP, 4));
    corvane::recoder rc;
    corvane::recoder_start(&rc, home, fn);
    for (R_xlen_t i = 0; i < np; i++) {
      SEXP part = VECTOR_ELT(parts, i);
      R_xlen_t have = part == R_NilValue || cnt[i] == 0 ? 0 : XLENGTH(part);
      if (have && corvane::coded_intact(part)) {
        // the part's entries mapped once, as its codes first ask for them
        SEXP pd = corvane::coded_dict(part);
        corvane::dict_view v = view_of(pd);
        SEXP pmade = VECTOR_ELT(pd, corvane::DICT_STRINGS);
        int *map = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(v.n) + 1, sizeof(int)));
        for (int k = 0; k < v.n; k++) map[k] = 0;
        const int *c = INTEGER(corvane::coded_codes(part));
        for (R_xlen_t k = 0; k < cnt[i]; k++) {
          if ((w & 0xffff) == 0) R_CheckUserInterrupt();
          int code = k < have ? c[k] : NA_INTEGER;
          if (code == NA_INTEGER) {
            out[w++] = NA_INTEGER;
            continue;
          }
          int e = code - 1;
          if (map[e] == 0) {
            SEXP made = pmade == R_NilValue ? nullptr : STRING_ELT(pmade, e);
            map[e] = corvane::recode_bytes(&rc, reinterpret_cast<const char *>(v.bytes) + v.off[e], v.off[e + 1] - v.off[e],
                                           v.enc[e], made == NA_STRING ? nullptr : made);
          }
          out[w++] = map[e];
        }
      } else {
        for (R_xlen_t k = 0; k < cnt[i]; k++) {
          if ((w & 0xffff) == 0) R_CheckUserInterrupt();
          out[w++] = k < have ? corvane::recode_string(&rc, STRING_ELT(part, k)) : NA_INTEGER;
        }
      }
    }
    dict = corvane::recoder_finish(&rc);
    Rf_unprotect(1);  // home
    Rf_protect(dict);
  }
  SEXP res = corvane::new_coded(codes, dict);
  Rf_unprotect(2);
  return res;
}
