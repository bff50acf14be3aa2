// Dictionaries of the token store: built from texts by a hash table over
// their bytes (the importer's tiers, values set, tiers joined), read
// through a view, and their strings made one by one as they are asked for.
// Covered by tests/testthat/test-store.R.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/arena.h"
#include "foundation/utf8.h"
#include "store/store.h"

namespace corvane {

namespace {

// A builder's memory: blocks of the C heap, grown in place where the
// system can (a big block is moved by remapping it, not by copying), so
// that a dictionary of many megabytes leaves no trail of outgrown copies
// for R's collector.  The blocks are owned by an external pointer in slot 0
// of the builder's home list, whose finalizer frees them if an R error
// ends the import before dict_finish() does.
struct dict_memory {
  void *table;
  void *bytes;
  void *off;
  void *enc;
};

void free_memory(dict_memory *m) {
  std::free(m->table);
  std::free(m->bytes);
  std::free(m->off);
  std::free(m->enc);
  m->table = m->bytes = m->off = m->enc = nullptr;
}

void finalize_memory(SEXP ptr) {
  dict_memory *m = static_cast<dict_memory *>(R_ExternalPtrAddr(ptr));
  if (m == nullptr) return;
  free_memory(m);
  std::free(m);
  R_ClearExternalPtr(ptr);
}

dict_memory *memory_of(const dict_builder *d) {
  return static_cast<dict_memory *>(R_ExternalPtrAddr(VECTOR_ELT(d->home, 0)));
}

// `*block` (of `have` bytes) grown to `want` bytes; the rest zeroed when
// `zero`.  An R error when the system has no room (the block stays owned).
void *grow_block(const dict_builder *d, void **block, size_t have, size_t want, bool zero) {
  void *p = std::realloc(*block, want);
  if (p == nullptr) Rf_error("%s(): cannot allocate %.0f MB for a dictionary of a tier", d->fn, want / 1048576.0);
  *block = p;
  if (zero && want > have) std::memset(static_cast<char *>(p) + have, 0, want - have);
  return p;
}

constexpr uint32_t kFirstSlots = 1024;
constexpr int kFirstEntries = 1024;
constexpr R_xlen_t kFirstBytes = 8192;

void new_table(dict_builder *d, uint32_t size) {
  dict_memory *m = memory_of(d);
  std::free(m->table);
  m->table = nullptr;
  d->slot = static_cast<dict_entry_slot *>(grow_block(d, &m->table, 0, static_cast<size_t>(size) * sizeof(dict_entry_slot), true));
  d->mask = size - 1;
  d->limit = static_cast<int>(size / 2);
}

void grow_table(dict_builder *d) {
  uint32_t size = 2 * (d->mask + 1);
  dict_memory *m = memory_of(d);
  void *fresh = std::calloc(size, sizeof(dict_entry_slot));
  if (fresh == nullptr) Rf_error("%s(): cannot allocate %.0f MB for a dictionary of a tier", d->fn,
                                 static_cast<double>(size) * sizeof(dict_entry_slot) / 1048576.0);
  dict_entry_slot *old = d->slot, *slot = static_cast<dict_entry_slot *>(fresh);
  uint32_t old_size = d->mask + 1;
  for (uint32_t i = 0; i < old_size; i++) {
    if (old[i].code == 0) continue;
    uint32_t j = old[i].hash & (size - 1);
    while (slot[j].code != 0) j = (j + 1) & (size - 1);
    slot[j] = old[i];
  }
  std::free(m->table);
  m->table = fresh;
  d->slot = slot;
  d->mask = size - 1;
  d->limit = static_cast<int>(size / 2);
}

void grow_entries(dict_builder *d) {
  if (d->cap_n >= INT_MAX - 2) Rf_error("%s(): a tier holds more than %d distinct entries", d->fn, INT_MAX - 2);
  double want = 2.0 * d->cap_n;
  int cap = want > INT_MAX - 2 ? INT_MAX - 2 : static_cast<int>(want);
  dict_memory *m = memory_of(d);
  d->off = static_cast<int *>(grow_block(d, &m->off, 0, (static_cast<size_t>(cap) + 1) * sizeof(int), false));
  d->enc = static_cast<unsigned char *>(grow_block(d, &m->enc, 0, static_cast<size_t>(cap), false));
  d->cap_n = cap;
}

void grow_bytes(dict_builder *d, R_xlen_t need) {
  R_xlen_t cap = 2 * d->cap_bytes;
  if (cap < need) cap = need;
  if (cap > INT_MAX) cap = INT_MAX;
  d->bytes = static_cast<unsigned char *>(grow_block(d, &memory_of(d)->bytes, 0, static_cast<size_t>(cap), false));
  d->cap_bytes = cap;
}

// The first n elements of a block as a new R vector.
SEXP vector_of(SEXPTYPE type, const void *from, R_xlen_t n) {
  SEXP out = Rf_allocVector(type, n);
  if (n) std::memcpy(DATAPTR(out), from, static_cast<size_t>(n) * (type == INTSXP ? sizeof(int) : 1));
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

void dict_start(dict_builder *d, SEXP home, const char *fn, int expect) {
  if (expect < kFirstEntries) expect = kFirstEntries;
  if (expect > (1 << 28)) expect = 1 << 28;
  uint32_t slots = kFirstSlots;
  while (slots < 2u * static_cast<uint32_t>(expect)) slots *= 2;
  d->home = home;
  d->fn = fn;
  // the memory's owner first, then the memory
  dict_memory *m = static_cast<dict_memory *>(std::calloc(1, sizeof(dict_memory)));
  if (m == nullptr) Rf_error("%s(): cannot allocate a dictionary of a tier", fn);
  SEXP owner = R_MakeExternalPtr(m, R_NilValue, R_NilValue);
  SET_VECTOR_ELT(home, 0, owner);
  R_RegisterCFinalizerEx(owner, finalize_memory, TRUE);
  d->n = 0;
  d->slot = nullptr;
  new_table(d, slots);
  d->bytes = static_cast<unsigned char *>(grow_block(d, &m->bytes, 0, kFirstBytes, false));
  d->nbytes = 0;
  d->cap_bytes = kFirstBytes;
  d->off = static_cast<int *>(grow_block(d, &m->off, 0, (static_cast<size_t>(expect) + 1) * sizeof(int), false));
  d->off[0] = 0;
  d->enc = static_cast<unsigned char *>(grow_block(d, &m->enc, 0, static_cast<size_t>(expect), false));
  d->cap_n = expect;
}

int dict_code(dict_builder *d, const char *s, int n, uint32_t hash, uint64_t w0, int enc) {
  if (enc < 0) enc = valid_utf8(s, static_cast<size_t>(n)) ? CE_UTF8 : CE_NATIVE;
  enc &= kEncodingMask;
  uint32_t i = hash & d->mask;
  for (dict_entry_slot *e; (e = &d->slot[i])->code != 0; i = (i + 1) & d->mask) {
    if (e->hash != hash) continue;
    int k = e->code - 1;
    int at = d->off[k];
    // an ASCII entry is the same string whatever the mark it was asked with
    if (d->off[k + 1] - at != n || ((d->enc[k] & kAsciiEntry) == 0 && d->enc[k] != enc)) continue;
    if (n == 0 || (first_word(reinterpret_cast<const char *>(d->bytes) + at, n) == w0 &&
                   (n <= 8 || std::memcmp(d->bytes + at + 8, s + 8, static_cast<size_t>(n) - 8) == 0)))
      return e->code;
  }
  // a new entry
  if (d->n == d->limit) {
    grow_table(d);
    i = hash & d->mask;
    while (d->slot[i].code != 0) i = (i + 1) & d->mask;
  }
  if (d->n == d->cap_n) grow_entries(d);
  R_xlen_t end = d->nbytes + n;
  if (end > INT_MAX) Rf_error("%s(): a tier holds more than %d bytes of distinct entries", d->fn, INT_MAX);
  if (end > d->cap_bytes) grow_bytes(d, end);
  if (n) std::memcpy(d->bytes + d->nbytes, s, static_cast<size_t>(n));
  d->nbytes = end;
  bool ascii = true;
  for (int k = 0; k < n && ascii; k++) ascii = static_cast<unsigned char>(s[k]) < 0x80;
  d->enc[d->n] = static_cast<unsigned char>(ascii ? (enc | kAsciiEntry) : enc);
  d->off[d->n + 1] = static_cast<int>(end);
  int code = ++d->n;
  d->slot[i] = {hash, code};
  return code;
}

int dict_append(dict_builder *d, const char *s, int n, int enc) {
  if (enc < 0) enc = valid_utf8(s, static_cast<size_t>(n)) ? CE_UTF8 : CE_NATIVE;
  if (d->n == d->cap_n) grow_entries(d);
  R_xlen_t end = d->nbytes + n;
  if (end > INT_MAX) Rf_error("%s(): a dictionary would hold more than %d bytes", d->fn, INT_MAX);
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
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, DICT_SLOTS));
  SET_VECTOR_ELT(out, DICT_BYTES, vector_of(RAWSXP, d->bytes, d->nbytes));
  SET_VECTOR_ELT(out, DICT_OFFSETS, vector_of(INTSXP, d->off, static_cast<R_xlen_t>(d->n) + 1));
  SET_VECTOR_ELT(out, DICT_ENCODINGS, vector_of(RAWSXP, d->enc, d->n));
  // the builder's memory goes at once
  finalize_memory(VECTOR_ELT(d->home, 0));
  d->slot = nullptr;
  d->bytes = nullptr;
  d->off = nullptr;
  d->enc = nullptr;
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
