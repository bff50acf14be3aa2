// Dictionaries of the token store: built from texts by a hash table over
// their bytes (the importer's tiers, values set, tiers joined), read
// through a view, and their strings made one by one as they are asked for.
// Covered by tests/testthat/test-store.R.
#include <climits>
#include <cstring>

#include "foundation/arena.h"
#include "foundation/utf8.h"
#include "store/store.h"

namespace corvane {

namespace {

// The home list of a builder: the table, the bytes, the offsets, the
// encodings.
enum home_slot : int { HOME_TABLE = 0, HOME_BYTES = 1, HOME_OFFSETS = 2, HOME_ENCODINGS = 3 };

constexpr uint32_t kFirstSlots = 1024;
constexpr int kFirstEntries = 1024;
constexpr R_xlen_t kFirstBytes = 8192;

dict_entry_slot *new_table(SEXP home, uint32_t size) {
  SEXP t = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(size) * static_cast<R_xlen_t>(sizeof(dict_entry_slot)));
  SET_VECTOR_ELT(home, HOME_TABLE, t);
  std::memset(RAW(t), 0, static_cast<size_t>(XLENGTH(t)));
  return reinterpret_cast<dict_entry_slot *>(RAW(t));
}

void grow_table(dict_builder *d) {
  uint32_t size = 2 * (d->mask + 1);
  dict_entry_slot *old = d->slot;
  uint32_t old_size = d->mask + 1;
  // the old table stays reachable until the new one is filled
  SEXP keep = Rf_protect(VECTOR_ELT(d->home, HOME_TABLE));
  dict_entry_slot *slot = new_table(d->home, size);
  for (uint32_t i = 0; i < old_size; i++) {
    if (old[i].code == 0) continue;
    uint32_t j = old[i].hash & (size - 1);
    while (slot[j].code != 0) j = (j + 1) & (size - 1);
    slot[j] = old[i];
  }
  Rf_unprotect_ptr(keep);
  d->slot = slot;
  d->mask = size - 1;
  d->limit = static_cast<int>(size / 2);
}

void grow_entries(dict_builder *d) {
  if (d->cap_n >= INT_MAX - 2) Rf_error("a tier of the corpus holds more than %d distinct entries", INT_MAX - 2);
  double want = 2.0 * d->cap_n;
  int cap = want > INT_MAX - 2 ? INT_MAX - 2 : static_cast<int>(want);
  SEXP off = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(cap) + 1);
  std::memcpy(INTEGER(off), d->off, (static_cast<size_t>(d->n) + 1) * sizeof(int));
  SET_VECTOR_ELT(d->home, HOME_OFFSETS, off);
  d->off = INTEGER(off);
  SEXP enc = Rf_allocVector(RAWSXP, cap);
  if (d->n) std::memcpy(RAW(enc), d->enc, static_cast<size_t>(d->n));
  SET_VECTOR_ELT(d->home, HOME_ENCODINGS, enc);
  d->enc = RAW(enc);
  d->cap_n = cap;
}

void grow_bytes(dict_builder *d, R_xlen_t need) {
  R_xlen_t cap = 2 * d->cap_bytes;
  if (cap < need) cap = need;
  if (cap > INT_MAX) cap = INT_MAX;
  SEXP b = Rf_allocVector(RAWSXP, cap);
  if (d->nbytes) std::memcpy(RAW(b), d->bytes, static_cast<size_t>(d->nbytes));
  SET_VECTOR_ELT(d->home, HOME_BYTES, b);
  d->bytes = RAW(b);
  d->cap_bytes = cap;
}

// A vector cut to its first n elements: in place where R allows it and
// little room would stay with it, a copy otherwise.
SEXP cut_to(SEXP x, R_xlen_t n) {
  if (XLENGTH(x) == n) return x;
  if (XLENGTH(x) - n <= n / 8 + 64 && shrink_in_place(x, n)) return x;
  SEXP out = Rf_allocVector(TYPEOF(x), n);
  if (n) std::memcpy(DATAPTR(out), DATAPTR(x), static_cast<size_t>(n) * (TYPEOF(x) == INTSXP ? sizeof(int) : 1));
  return out;
}

}  // namespace

uint32_t store_hash(const char *s, int n) {
  // FNV-1a over the bytes, then mixed
  uint32_t h = 2166136261u ^ static_cast<uint32_t>(n);
  for (int i = 0; i < n; i++) h = (h ^ static_cast<unsigned char>(s[i])) * 16777619u;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  return h;
}

uint64_t first_word(const char *s, int n) {
  uint64_t w = 0;
  std::memcpy(&w, s, static_cast<size_t>(n < 8 ? n : 8));
  return w;
}

void dict_start(dict_builder *d, SEXP home, int expect) {
  if (expect < kFirstEntries) expect = kFirstEntries;
  if (expect > (1 << 28)) expect = 1 << 28;
  uint32_t slots = kFirstSlots;
  while (slots < 2u * static_cast<uint32_t>(expect)) slots *= 2;
  d->home = home;
  d->slot = new_table(home, slots);
  d->mask = slots - 1;
  d->n = 0;
  d->limit = static_cast<int>(slots / 2);
  SEXP b = Rf_allocVector(RAWSXP, kFirstBytes);
  SET_VECTOR_ELT(home, HOME_BYTES, b);
  d->bytes = RAW(b);
  d->nbytes = 0;
  d->cap_bytes = kFirstBytes;
  SEXP off = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(expect) + 1);
  SET_VECTOR_ELT(home, HOME_OFFSETS, off);
  d->off = INTEGER(off);
  d->off[0] = 0;
  SEXP enc = Rf_allocVector(RAWSXP, expect);
  SET_VECTOR_ELT(home, HOME_ENCODINGS, enc);
  d->enc = RAW(enc);
  d->cap_n = expect;
}

int dict_code(dict_builder *d, const char *s, int n, uint32_t hash, uint64_t w0, int enc) {
  if (enc < 0) enc = valid_utf8(s, static_cast<size_t>(n)) ? CE_UTF8 : CE_NATIVE;
  enc &= kEncodingMask;
  uint32_t i = hash & d->mask;
  for (dict_entry_slot *e; (e = &d->slot[i])->code != 0; i = (i + 1) & d->mask) {
    if (e->hash != hash || e->w0 != w0) continue;
    int k = e->code - 1;
    int at = d->off[k];
    // an ASCII entry is the same string whatever the mark it was asked with
    if (d->off[k + 1] - at != n || ((d->enc[k] & kAsciiEntry) == 0 && d->enc[k] != enc)) continue;
    if (n <= 8 || std::memcmp(d->bytes + at + 8, s + 8, static_cast<size_t>(n) - 8) == 0) return e->code;
  }
  // a new entry
  if (d->n == d->limit) {
    grow_table(d);
    i = hash & d->mask;
    while (d->slot[i].code != 0) i = (i + 1) & d->mask;
  }
  if (d->n == d->cap_n) grow_entries(d);
  R_xlen_t end = d->nbytes + n;
  if (end > INT_MAX) Rf_error("a tier of the corpus holds more than %d bytes of distinct entries", INT_MAX);
  if (end > d->cap_bytes) grow_bytes(d, end);
  if (n) std::memcpy(d->bytes + d->nbytes, s, static_cast<size_t>(n));
  d->nbytes = end;
  bool ascii = true;
  for (int k = 0; k < n && ascii; k++) ascii = static_cast<unsigned char>(s[k]) < 0x80;
  d->enc[d->n] = static_cast<unsigned char>(ascii ? (enc | kAsciiEntry) : enc);
  d->off[d->n + 1] = static_cast<int>(end);
  int code = ++d->n;
  d->slot[i] = {hash, code, w0};
  return code;
}

int dict_append(dict_builder *d, const char *s, int n, int enc) {
  if (enc < 0) enc = valid_utf8(s, static_cast<size_t>(n)) ? CE_UTF8 : CE_NATIVE;
  if (d->n == d->cap_n) grow_entries(d);
  R_xlen_t end = d->nbytes + n;
  if (end > INT_MAX) Rf_error("a dictionary of the corpus would hold more than %d bytes", INT_MAX);
  if (end > d->cap_bytes) grow_bytes(d, end);
  if (n) std::memcpy(d->bytes + d->nbytes, s, static_cast<size_t>(n));
  d->nbytes = end;
  bool ascii = true;
  for (int k = 0; k < n && ascii; k++) ascii = static_cast<unsigned char>(s[k]) < 0x80;
  d->enc[d->n] = static_cast<unsigned char>(ascii ? ((enc & kEncodingMask) | kAsciiEntry) : (enc & kEncodingMask));
  d->off[d->n + 1] = static_cast<int>(end);
  return ++d->n;
}

SEXP dict_finish(dict_builder *d) {
  SEXP home = d->home;
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, DICT_SLOTS));
  SET_VECTOR_ELT(out, DICT_BYTES, cut_to(VECTOR_ELT(home, HOME_BYTES), d->nbytes));
  SET_VECTOR_ELT(out, DICT_OFFSETS, cut_to(VECTOR_ELT(home, HOME_OFFSETS), static_cast<R_xlen_t>(d->n) + 1));
  SET_VECTOR_ELT(out, DICT_ENCODINGS, cut_to(VECTOR_ELT(home, HOME_ENCODINGS), d->n));
  // the table goes with the next collection
  SET_VECTOR_ELT(home, HOME_TABLE, R_NilValue);
  d->slot = nullptr;
  Rf_unprotect(1);
  return out;
}

dict_view view_of(SEXP dict) {
  SEXP off = VECTOR_ELT(dict, DICT_OFFSETS);
  return {RAW(VECTOR_ELT(dict, DICT_BYTES)), INTEGER(off), RAW(VECTOR_ELT(dict, DICT_ENCODINGS)),
          static_cast<int>(XLENGTH(off)) - 1};
}

SEXP dict_string(SEXP dict, int k) {
  SEXP made = VECTOR_ELT(dict, DICT_STRINGS);
  if (made == R_NilValue) {
    R_xlen_t n = XLENGTH(VECTOR_ELT(dict, DICT_ENCODINGS));
    made = Rf_allocVector(STRSXP, n);
    for (R_xlen_t i = 0; i < n; i++) SET_STRING_ELT(made, i, NA_STRING);
    SET_VECTOR_ELT(dict, DICT_STRINGS, made);
  }
  SEXP s = STRING_ELT(made, k);
  if (s != NA_STRING) return s;
  dict_view v = view_of(dict);
  int at = v.off[k];
  s = Rf_mkCharLenCE(reinterpret_cast<const char *>(v.bytes) + at, v.off[k + 1] - at,
                     static_cast<cetype_t>(v.enc[k] & kEncodingMask));
  SET_STRING_ELT(made, k, s);
  return s;
}

}  // namespace corvane
