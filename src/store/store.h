// The token store: a tier's entries as integer codes into a dictionary of
// its distinct texts, kept as bytes, and the character vector R sees over
// them (an ALTREP string vector whose strings are made when asked for).
//
// A dictionary is a list of four: the entries' bytes one after the other
// (a raw vector), where each begins (an integer vector of n + 1 offsets),
// each entry's mark (a raw vector: the cetype_t of its string, plus
// kAsciiEntry for an ASCII entry), and the strings made so far (NULL until
// one is asked for, then a character vector of n whose unmade entries are
// NA).  An entry is a string as R keeps it: its bytes as its string holds
// them (Latin-1 bytes for a string marked Latin-1) and its mark, so that
// the string made from it is that very string.  Codes count from 1; NA is
// NA.  Codes and bytes never change once made: vectors share them freely.
// Covered by tests/testthat/test-store.R.
#ifndef CORVANE_STORE_STORE_H
#define CORVANE_STORE_STORE_H

#include <cstddef>
#include <cstdint>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

namespace corvane {

// An entry's mark: its encoding, and a bit for ASCII (which R keeps
// without an encoding, whatever the mark it was made with).
constexpr unsigned char kEncodingMask = 0x7f;
constexpr unsigned char kAsciiEntry = 0x80;
// Whether an entry's bytes are UTF-8 as R reads them (ASCII, or marked UTF-8).
inline bool utf8_entry(unsigned char mark) { return (mark & kAsciiEntry) != 0 || mark == CE_UTF8; }

// Slots of a dictionary list.
enum dict_slot_index : int { DICT_BYTES = 0, DICT_OFFSETS = 1, DICT_ENCODINGS = 2, DICT_STRINGS = 3, DICT_SLOTS = 4 };

// Registers the string vector class (from R_init_corvane).
void store_init(DllInfo *dll);

// A character vector of the entries `codes` (an integer vector, 1-based
// codes into `dict`, NA for NA) stands for.  Neither is copied.
SEXP new_coded(SEXP codes, SEXP dict);
// Whether `x` is such a vector, and its parts.  A vector that R has
// written into (an element set, or its data pointer asked for to write)
// is coded no more in effect: its entries are in the plain vector it made.
bool is_coded(SEXP x);
// True when x is coded and nothing may have been written into it: its codes
// tell its entries.
bool coded_intact(SEXP x);
SEXP coded_codes(SEXP x);
SEXP coded_dict(SEXP x);

// The parts of a dictionary, read once.
struct dict_view {
  const unsigned char *bytes;
  const int *off;             // n + 1 offsets into bytes
  const unsigned char *enc;   // cetype_t of each entry
  int n;
};
dict_view view_of(SEXP dict);
// The string of entry k (0-based) of `dict`, made and kept on first use.
// Allocates: the caller keeps `dict` reachable.
SEXP dict_string(SEXP dict, int k);

// Hash of n bytes (the store's own; the importer brings its own hashes to
// a builder, and one builder sees one kind only).
uint32_t store_hash(const char *s, int n);
// The first eight bytes of s[0, n) as a word, zero-padded.
uint64_t first_word(const char *s, int n);

// A dictionary under construction: a hash table over the entries' bytes.
// Its memory comes from the C heap, grown in place where the system can,
// and is owned by an external pointer in slot 0 of `home` (a list the
// caller keeps reachable, one protect entry for any number of builders):
// dict_finish() frees it, and an R error before that leaves it to the
// pointer's finalizer.
struct dict_entry_slot {
  uint32_t hash;
  int32_t code;  // 0: empty
};
struct dict_builder {
  SEXP home;
  const char *fn;  // the entry point its errors name
  dict_entry_slot *slot;
  uint32_t mask;
  int n;
  int limit;
  unsigned char *bytes;
  R_xlen_t nbytes, cap_bytes;
  int *off;     // cap_n + 1 entries
  int cap_n;
  unsigned char *enc;
};
// A builder over `home`, a fresh list (of at least one element) the caller
// keeps reachable, with room for `expect` entries to begin with; its
// errors name `fn`.
void dict_start(dict_builder *d, SEXP home, const char *fn, int expect = 0);
// The code of s[0, n) (hash `hash`, first word `w0`) with encoding `enc`
// (a cetype_t; -1: UTF-8 when valid UTF-8, else native), added when new.
// `s` may be read up to s + n only.
int dict_code(dict_builder *d, const char *s, int n, uint32_t hash, uint64_t w0, int enc);
// A new entry s[0, n) without looking for it among the others (for texts
// that seldom repeat: the dictionary may then hold one text twice); its
// code.  A builder either looks up its entries or appends them.
int dict_append(dict_builder *d, const char *s, int n, int enc);
// Where the slot for a hash lies, for prefetching.
inline const void *dict_probe_address(const dict_builder *d, uint32_t hash) { return &d->slot[hash & d->mask]; }
// The finished dictionary (unprotected: the caller stores it at once); the
// builder's memory is freed.
SEXP dict_finish(dict_builder *d);

}  // namespace corvane

#endif
