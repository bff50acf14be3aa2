// Shared internals of the Toolbox importer: the scanned lines, the import
// state of one call, the record under trial, and the steps that work on
// them (lines.cpp, tokens.cpp, checks.cpp, align.cpp, reasons.cpp,
// read_toolbox.cpp).
// Covered by tests/testthat/test-import.R, test-import-reasons.R and
// tests/native/test_import.cpp.
#ifndef CORVANE_IMPORT_IMPORT_H
#define CORVANE_IMPORT_IMPORT_H

#include <cstddef>
#include <cstdint>

#include <corvane.h>

#include "foundation/arena.h"
#include "foundation/loops.h"
#include "foundation/text.h"

namespace corvane {

struct string_cache;
struct span_pass;
struct dict_builder;

// Tier types, the codes of the descriptor's `types` (any other code is an
// ordinary tokenised tier).  R/import.R keeps their names next to the same
// codes.
enum tier_type : int {
  TIER_TOKENS = 0,  // tokens, no check against the master
  TIER_FREE = 1,    // free text: the tier's lines joined with one blank
  TIER_COLUMN = 2,  // each token starts in the column of a master token
  TIER_COUNT = 3,   // one token per master token, whatever the columns
  TIER_FORCE = 5,   // on a master tier: paired with the level above by order
};

// One element of the input lines after scanning.  `content` points into the
// input string (not NUL-terminated at `len`: trailing blanks may follow);
// null when the line has no content.
struct scanned_line {
  const char *content;
  int len;
  int tier;  // first tier whose marker equals the line's marker, or -1
  int kind;  // line_kind (line_class.h)
  const char *start;  // the line's first byte, as the source holds it
  int seg;   // a marked line with continuation lines joined to it: its
  int nseg;  // segments st->segs[seg .. seg + nseg); nseg 0 otherwise
};

// One piece of a marked line's content joined from several lines: where it
// begins in the content, and where its text lies in the line it comes from.
struct line_segment {
  int line;          // the source line, 0-based
  int content_at;    // byte offset of the piece in the joined content
  int line_at;       // byte offset of its text in that line
  const char *start; // that line's first byte
};

// Why the last try of a failed record failed: the first problem it found,
// in the order the importer looks (the tier checks level by level, force
// alignment, the sweep, strict mode's gaps), and the tokens it concerns.
// R/explain.R turns the codes into sentences.
enum reason_code { REASON_NONE = 0, REASON_NO_MASTER = 1, REASON_COLUMN = 2, REASON_COUNT = 3, REASON_AFTER_END = 4,
                   REASON_FORCE = 5, REASON_SWEEP = 6, REASON_GAP = 7 };
// Where a token stands against the tokens of another tier (REASON_COLUMN,
// REASON_SWEEP): inside one (and running into the next), running into
// one, before the first, between two, after the last.
enum reason_relation { RELATION_NONE = 0, RELATION_INSIDE = 1, RELATION_INSIDE_INTO = 2, RELATION_INTO = 3,
                       RELATION_BEFORE = 4, RELATION_BETWEEN = 5, RELATION_AFTER = 6 };
struct try_reason {
  int code;
  int tier;          // the tier of `tok`
  tier_token *tok;
  int other;         // the other tier named (master, dependent, level above)
  tier_token *last;  // REASON_AFTER_END: the master's last token
  int count1, count2;
};
struct reason_list;

// The alignment table, grown by its L integer columns (the record number,
// then each level's position in its master column), each one protect
// entry for its whole life; data[k] is column k's elements, refreshed when
// the columns grow.  An import that settles every record of nested levels
// fills the columns exactly and hands them over as they are.
struct row_table {
  SEXP *col;
  int **data;
  int L;
  int rows;
  R_xlen_t cap;
};
// L columns of room for `capacity` rows.
void table_init(row_table *tab, int L, double capacity);
// Room for `extra` more rows (an R error beyond INT_MAX rows).
void table_reserve(row_table *tab, int extra);
// Column k cut to the rows there are (a copy unless it is full).
SEXP table_column(row_table *tab, int k);

// Chunks of lines kept outside R's heap, owned by an external pointer
// whose finalizer frees them (_read_lines_external): a file's bytes then
// set off no collection, and an import frees each chunk as soon as it has
// passed it.  A freed chunk is a null `bytes[k]`; its size stays.
struct line_chunks {
  int n;
  int cap;
  char **bytes;
  int *size;
};
// The chunks of an external pointer made by _read_lines_external, or null
// when `x` is not one.
line_chunks *external_chunks(SEXP x);

// Where an import's lines come from: a character vector (`strings`), or
// chunks of NUL-terminated lines, line i at offset starts[i] of the chunks
// one after the other (chunk k holds offsets chunk_off[k] .. chunk_off[k + 1]
// and whole lines; a null chunk_bytes[k] is a chunk let go of), in which
// the lines at[0 .. nat) (0-based, increasing) are replaced by the strings
// of `text`.
struct line_source {
  SEXP strings;
  SEXP chunks;                     // the list of raw chunks, or null for one raw vector
  const char **chunk_bytes;
  const int *chunk_off;            // nchunks + 1 entries
  int nchunks;
  const int *starts;
  const int *at;
  SEXP text;
  int nat;
  int nlines;
  bool release;                    // let go of each chunk once the import has passed it
  line_chunks *external;           // the chunks of an external pointer, or null
};

// The chunk that holds offset `off` (the chunks hold some offset).
int source_chunk(const line_source *src, int off);

// The descriptor and the state kept for the whole call.  Plain data only:
// R errors may unwind any frame that holds it.
struct import_state {
  // descriptor
  int T;                      // number of tiers
  int L;                      // number of levels
  const char **markers;       // tier markers (CHAR of the descriptor)
  int *marker_len;
  const int *levels;
  const int *types;
  unsigned char *joinsets;    // T x 256 flags: byte b is a joiner of tier t
  // level groups: for level l (2..L), the tiers 1..T-1 of that level in
  // position order; the first is the master
  int *group_start;           // indexed by l, L + 2 entries
  int *group_members;
  const char *level_list;     // masters of levels 2..L joined by ", "
  int strict;
  int last_only;
  int shortcut;               // skip tries that measure as a pair already tried
  int join;                   // text lines without a marker continue the field above them
  struct reason_list *reasons;  // the failed records' reasons, or null when not asked for

  // lines and records
  int nlines;
  // the lines of one record (scan_record): line m at scan[m - scan_first]
  scanned_line *scan;
  int scan_first;
  const line_source *src;
  int nrecords;
  int *record_start;          // nrecords + 1 entries; the last is nlines
  // joined contents of the record scanned last (join): their bytes and pieces
  char *joined;
  size_t joined_cap;
  line_segment *segs;
  int segs_cap;
  double *tier_tokens;        // tokens per tier over the whole file (capacity hints)
  double table_rows;          // the table's rows if every record settles with nested levels (a capacity hint)

  // results
  pool_cursor pool;
  dyn_vector *columns;        // one per tier
  row_table table;
  SEXP log;
  SEXP log_texts;             // the ok texts of the four pairs, then " not glossed!\n"
  SEXP empties;
  struct string_cache *strings;  // result strings of measured tokens, by bytes
  // With codes, the tier columns are integer codes into one dictionary per
  // tier (src/store/), built as the import goes, and the result's tiers are
  // the token store's character vectors over them.
  int codes;
  struct dict_builder *dicts;    // one per tier
  int settled[4];             // records aligned exactly, by settings pair
  struct span_pass *spans;    // the span fallback's records; null unless aligning by spans
  int next_chunk;             // the first chunk of a released source not yet let go of

  interrupt_countdown stop;   // looks for a user interrupt now and then
};

// Every text a try's entries point at (a token, the record token, a free
// text, a join of the span fallback) carries a head in front of it: its
// length in bytes and a hash of its bytes, computed while it is copied, so
// that its result string is looked up and made without another pass over
// it.  The text is NUL-terminated and padded with zeros to whole words of
// eight bytes, at least two of them, so that its first sixteen bytes can
// be read as two words whatever its length.
struct text_head {
  uint32_t hash;
  int32_t len;
};
inline const text_head *head_of(const char *text) { return reinterpret_cast<const text_head *>(text) - 1; }
// Words of eight bytes a text of n bytes takes, the NUL and padding included.
inline size_t text_words(int n) { return n < 16 ? 2 : static_cast<size_t>(n) / 8 + 1; }
// Bytes of a text of n bytes with its head.
inline size_t headed_size(int n) { return sizeof(text_head) + 8 * text_words(n); }
// A headed copy of s[0, n) in the pool (an R error beyond INT_MAX - 16
// bytes).
char *pool_headed(pool_cursor *pool, const char *s, size_t n);

// What the tokenizer met in a record: a byte above 0x7F, a combining mark.
// Without the first every pair measures alike; without the second the
// pairs that differ only in skip_invisibles do.
constexpr int kSeenNonAscii = 1;
constexpr int kSeenMark = 2;

// One try of one record: the chains and the entries it would append.
// Lives in the pool; discarded at the next rewind.
struct record_try {
  tier_token **head;
  tier_token **tail;
  int *lines_taken;
  int *ntokens;
  const char ***entries;      // per tier; a null entry is NA
  int *nentries;
  text_builder *free_text;     // per free-text tier: its lines joined so far
  int seen;                   // kSeen flags over the record's tokenised lines
  int dump_left_out;          // its failure text lacks the misalignment dump (aligning by spans)
  int huge;                   // bit p: under pair p some offset lies beyond what a reason can say (past INT_MAX / 4)
  int pair;                   // the settings pair its tokens are measured with
  try_reason reason;
};

// Where a token lies in its line's content and, when the line holds text
// beyond ASCII, its column and width under each of the four settings
// pairs, found in the one pass that tokenizes the line: a try measures the
// chains with its pair by copying them (set_measures) instead of
// tokenizing the record again.  (An ASCII line measures alike under every
// pair, and its tokens carry no pairs.)  It follows its token in the pool.
struct token_measures {
  int base;   // the offset base of the token's line
  int byte;   // the token's byte offset in its line's content
  int multi;  // the pairs follow
  int unused;
};
struct token_pairs {
  int column[4];
  int width[4];
};
inline token_measures *measures_of(tier_token *t) { return reinterpret_cast<token_measures *>(t + 1); }
inline const token_pairs *pairs_of(const token_measures *m) { return reinterpret_cast<const token_pairs *>(m + 1); }
// The token's column and width under pair p.
inline int column_under(tier_token *t, int p) {
  const token_measures *m = measures_of(t);
  return m->multi ? pairs_of(m)->column[p] : t->column;
}
inline int width_under(tier_token *t, int p) {
  const token_measures *m = measures_of(t);
  return m->multi ? pairs_of(m)->width[p] : t->width;
}

// lines.cpp: the records and the per-tier token counts; then, record by
// record, the marker and content of each of its lines.
void scan_lines(import_state *st, const line_source *src);
void scan_record(import_state *st, int r);
// Line m of the record scanned last.
inline const scanned_line *scan_line(const import_state *st, int m) { return &st->scan[m - st->scan_first]; }
// The checks of a buffer source list(buffer, starts, at, text) as
// _read_toolbox_buffer takes it (buffer a raw vector or a list of raw
// chunks; with `released_ok` a chunk may also be its size, an integer, as
// a released import leaves it); fills `src` (its `at` made 0-based).
// With `all_lines` every line is checked (as an import reads them all);
// otherwise only the whole's shape, and check_source_line() checks each
// line before it is read.
void check_line_source(SEXP source, const char *fn, line_source *src, bool released_ok, bool all_lines);
void check_source_line(const line_source *src, int i, const char *fn);
// After record r: lets go of the chunks before the next record's first line.
void release_chunks(import_state *st, const line_source *src, int r);
// Lines first .. last - 1 (0-based) as the chunks hold them, replacements
// left aside (file_lines.cpp): valid UTF-8 marked so.
SEXP source_strings(const line_source *src, int first, int last);
// Line i (0-based) of a source of chunks as they hold it: its bytes, their
// length and whether they are valid UTF-8 (file_lines.cpp).
const char *source_line_bytes(const line_source *src, int i, int *len, bool *valid);

// tokens.cpp.  collect_tokens reads the content's bytes up to its NUL
// terminator, which follows it (after trailing blanks, if any).
// Every token gets its measures under all four pairs (token_measures) and
// its fields set under `pair`, an index of tok_possibilities.
tier_token *collect_tokens(pool_cursor *pool, const char *content, int len, int base, int line,
                           int first_index, int pair, const unsigned char *joinset,
                           int *ntokens, tier_token **tail, int *seen);
// The same with the pair given by its two flags (an entry of tok_possibilities).
inline tier_token *collect_tokens(pool_cursor *pool, const char *content, int len, int base, int line,
                                  int first_index, const char *pair, const unsigned char *joinset,
                                  int *ntokens, tier_token **tail, int *seen) {
  int p = (pair[0] & 1) + (pair[1] != 0 ? 2 : 0);
  return collect_tokens(pool, content, len, base, line, first_index, p, joinset, ntokens, tail, seen);
}
int record_stride(const import_state *st, int first, int last);
record_try *new_try(import_state *st);
// The record's chains measured with pair p (an index of tok_possibilities).
void collect_record_tiers(import_state *st, record_try *tr, int first, int last, int stride, int pair);
// A new try on the chains of `tr`, measured with pair p.
record_try *retry(import_state *st, const record_try *tr, int pair);
// Sets every token's offset, column and width under pair p.
void set_measures(import_state *st, record_try *tr, int pair);

// reasons.cpp: the reason of a record that failed with try `tr` kept for
// the result, and the result's table of reasons.
void reasons_start(import_state *st);
void keep_reason(import_state *st, int r, record_try *tr);
void drop_reason(import_state *st, int r);
SEXP reasons_table(import_state *st);

// checks.cpp: returns the accumulated error text (empty when all passed).
void append_record_strings(import_state *st, record_try *tr);
const char *check_levels(import_state *st, record_try *tr);

// align.cpp
enum align_outcome { ALIGN_NOT_GLOSSED, ALIGN_OK, ALIGN_FAILED };
// Force alignment of every TIER_FORCE level with the level above; false
// when a lower level has tokens left over (the offsets are shifted anyway).
// With `why`, the first upper level it could not pair (q) and the lower
// token left over are noted there.
bool force_levels(tier_token **chains, const int *types, int n, int *why_q = nullptr, tier_token **why_tok = nullptr);
// The misalignment message with the dump of tr's level chains: the failure
// text of a try whose sweep failed.
const char *misalignment_dump(import_state *st, record_try *tr);
align_outcome align_levels(import_state *st, record_try *tr, int record_number, int table_snapshot,
                           const char **failure);

// spans.cpp: records that no settings pair aligns, aligned by the columns
// their master tokens span.  span_parents gives each child token (offsets
// and line groups) the parent token whose span holds its start;
// span_rows lays the m levels with tokens out as table rows (n entries
// each, -1 for NA) from begin[k][i] .. begin[k][i + 1], the children in
// level k of token i of level k - 1; scratch holds 2 m ints.
struct span_record {
  int *rows;  // nrows x (L - 1) ordinals within the record's levels, -1 for NA
  int nrows;
  const char *refused;  // why spans left the record alone (pool text), or null
};

// Why evidence_parents refused a placement, and the tokens it names.
enum span_refusal { REFUSE_NONE, REFUSE_NO_MASTERS, REFUSE_NO_PLACE, REFUSE_TWO_PLACES, REFUSE_ORDER,
                    REFUSE_GAP, REFUSE_SHARED_JOINER, REFUSE_SHARED_FREE };
struct span_why {
  int code;
  int dep;     // the dependent token concerned (-1: none)
  int master;  // the master token concerned (-1: none)
};
void span_parents(const int *poff, const int *pgrp, int np, const int *coff, const int *cgrp, int nc, int *parent);
int span_rows(int m, int n, const int *count, int *const *begin, int *scratch, int *rows);
// Pairs the tokens of the record on lines first .. last by spans into tr's
// entries and `out`'s rows; false when even spans cannot align it.
// Places the dependent tokens of a column tier on the master tokens of
// their level by evidence, group of lines by group: as many dependents as
// masters pair in order where every pair agrees on its joiners; otherwise
// each goes to the nearest master (by start column), or as the next word of
// a gloss to the master the token before it went to, that agrees with it
// on the joiners at both ends (mj, dj: bit 0 a joiner at the start,
// bit 1 at the end).  Returns false, and the
// record is not recovered, where a dependent has no such master or two
// alike, where the order breaks, where an empty master lies between filled
// ones, and where two dependents share a master though one of them carries
// a joiner or an empty neighbour could take it.  `load` holds nm ints.
bool evidence_parents(const int *mpos, const int *mgrp, const unsigned char *mj, int nm, const int *dpos,
                      const int *dgrp, const unsigned char *dj, int nd, int *parent, int *load, span_why *why);
bool span_align(import_state *st, record_try *tr, int first, int last, span_record *out);
void spans_start(import_state *st);
// Record r, on lines first .. last, failed every exact try, the last one
// (`failed`) with pair `last_pair`: aligns it by spans with the pair most
// records have settled with so far, appends its rows and logs it.  Returns
// the try whose entries the caller commits, or null when spans cannot
// align it either.
record_try *spans_try(import_state *st, int r, int first, int last, int stride, record_try *failed, int last_pair);
// After the last record: aligns again the records that the final majority
// pair measures differently, and splices their entries and rows in.
void spans_finish(import_state *st);

// read_toolbox.cpp: the whole import after the argument checks.  With
// `shortcut` 0 a failing record goes through every pair, even those that
// measure as a pair already tried (the literal control loop; the native
// tests compare both); below 0 it also tokenizes the record again for
// every try instead of measuring its chains anew (the literal tries).  With `spans`, records that no pair aligns are
// aligned once more by spans.
SEXP import_toolbox(SEXP lines, SEXP format, SEXP strict, SEXP last_setting_only, int shortcut, bool spans = false);
// The same on lines from any source, whose own checks are done; `fn` names
// the entry point in messages.
// With `table_columns` the result's alignment table is its L columns.
// With `join`, text lines without a marker continue the field above them
// (as the line reader reads them); with `reasons`, the result has a sixth
// element, the table of the failed records' reasons (reasons.cpp); with
// `codes`, the tiers are the token store's vectors of codes (store.h).
SEXP import_source(const line_source *src, SEXP format, SEXP strict, SEXP last_setting_only, int shortcut, bool spans,
                   const char *fn, bool table_columns = false, bool join = false, bool reasons = false,
                   bool codes = false);
// The alignment table (rows of L) as a list of its L integer columns.
SEXP table_as_columns(const int *table, R_xlen_t rows, int L);
// The result string of a measured token's text (valid UTF-8).
SEXP token_string(import_state *st, const char *text);
// Sets element i of tier t's column `col` to a measured token's text (or NA
// for null): its string, or with codes its code.
void put_token(import_state *st, int t, dyn_vector *col, R_xlen_t i, const char *text);
// Whether record r's log says it settled ok.
bool settled_ok(const import_state *st, int r);
// The log text of a record that failed with `failure`.
SEXP failure_string(import_state *st, const char *failure);

}  // namespace corvane

// read_toolbox with the span fallback: a registered .Call routine, not part
// of the exported C interface.
extern "C" SEXP _read_toolbox_spans(SEXP lines, SEXP format, SEXP ignored, SEXP strict, SEXP last_setting_only);
// read_toolbox on a buffer of lines (lines.cpp): `source` is list(buffer,
// starts, at, text) as described at line_source (starts with the end
// offset after the last line; at 1-based); `spans` as align = "spans".
// With `release` TRUE (and chunks), the import lets go of each chunk it has
// passed (freeing an external chunk, replacing a raw one in the list, which
// the caller gives up, by its size), so that a big file's bytes do not stay
// while the corpus grows.  Its result has a fifth element: per record, NULL or, for a record
// that did not settle ok, its lines as the buffer holds them.  `source`
// may also be a character vector of lines.  `spans` is a sum of modes
// (R/import.R's import_mode): 1 the span fallback, 2 continuation lines
// joined to the field above them, 4 a sixth element, the reasons of the
// failed records (reasons.cpp), 8 the tiers as the token store's vectors
// of codes into a dictionary per tier (src/store/), their strings made when
// asked for; a negative value counts as 0.
extern "C" SEXP _read_toolbox_buffer(SEXP source, SEXP format, SEXP strict, SEXP last_setting_only, SEXP spans,
                                     SEXP release);
// Lines `which` (1-based) of such a source as strings (file_lines.cpp):
// valid UTF-8 marked so, other lines with their bytes as they are.
extern "C" SEXP _buffer_lines(SEXP source, SEXP which);
// _read_lines_buffer with the chunks kept outside R's heap: its `buffer`
// is an external pointer (see line_chunks), which the two entries above
// take in place of the list of raw chunks (file_lines.cpp).
extern "C" SEXP _read_lines_external(SEXP input, SEXP markers, SEXP size);

#endif
