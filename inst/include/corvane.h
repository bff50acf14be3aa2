/*
 * corvane.h: the exported C interface of corvane.so.
 *
 * Records are laid out with their fields in the documented order; every
 * function and datum below has C linkage and default visibility.  Everything
 * else in the shared object is hidden.  C and C++ callers that load
 * corvane.so may include this header.
 */
#ifndef CORVANE_H
#define CORVANE_H

#include <stddef.h>
#include <Rinternals.h>
#include <R_ext/Visibility.h>

#ifdef __cplusplus
#define CORVANE_EXTERN extern "C"
#else
#define CORVANE_EXTERN extern
#endif
#define CORVANE_EXPORT CORVANE_EXTERN attribute_visible

/* ------------------------------------------------------------------------
 * Foundation: arena pool and growable result vectors
 * ------------------------------------------------------------------------ */

/* One block header of an arena pool; a pool is referred to by its first header. */
typedef struct mempool_chain {
  char *start;                /* first byte of this header's block */
  char *cursor;               /* first free byte of the block */
  int capacity;               /* size of the block in bytes */
  struct mempool_chain *next; /* next header, or NULL */
} mempool_chain;

/* An R vector filled element by element, cut to its length at the end. */
typedef struct dyn_vector {
  SEXP vector; /* current R vector; its length is the capacity */
  int count;   /* elements in use, from the front */
  int type;    /* INTSXP, STRSXP or VECSXP */
} dyn_vector;

/* char_len(x, skip_invisibles, use_bytes): display length of every string. */
CORVANE_EXPORT SEXP char_len(SEXP x, SEXP skip_invisibles, SEXP use_bytes);


/* ------------------------------------------------------------------------
 * Toolbox import
 * ------------------------------------------------------------------------ */

/* One token (or one free text) of a tier chain within a record. */
typedef struct tier_token {
  const char *text;        /* the token's bytes, NUL-terminated */
  int offset;              /* column in the record's common coordinate */
  int column;              /* column where the token starts in its line */
  int width;               /* width in measure units */
  int line;                /* line of the file the token comes from, from 1 */
  int index;               /* ordinal within the tier's column, from 0 */
  int attached;            /* 1 when bound to the token before it */
  struct tier_token *next; /* next token of the chain, or NULL */
} tier_token;

/* The four settings pairs (skip_invisibles, use_bytes) the importer tries,
 * in order: (0,0), (1,0), (0,1), (1,1). */
CORVANE_EXPORT const char tok_possibilities[4][2];

/* Adds d to the offset of `token` and of every token after it. */
CORVANE_EXPORT void offset_token(tier_token *token, int d);

/* Makes the offsets of `upper` (a token of chains[q]) and `lower` (a token
 * of chains[q + 1]) equal by moving the one further left to the right,
 * together with everything after it in its own and the neighbouring chains. */
CORVANE_EXPORT void force_aling(tier_token **chains, int n, int q, tier_token *upper,
                                tier_token *lower);

CORVANE_EXPORT SEXP read_toolbox(SEXP lines, SEXP format, SEXP ignored, SEXP strict,
                                 SEXP last_setting_only);


/* ------------------------------------------------------------------------
 * Query language
 * ------------------------------------------------------------------------ */

CORVANE_EXPORT SEXP parse(SEXP query);


/* ------------------------------------------------------------------------
 * Token-pattern matcher
 * ------------------------------------------------------------------------ */

CORVANE_EXPORT SEXP match_nfa(SEXP sequences, SEXP states, SEXP start_states,
                              SEXP final_states, SEXP token_sets, SEXP from_start,
                              SEXP to_end);


/* ------------------------------------------------------------------------
 * Corpus utilities
 * ------------------------------------------------------------------------ */

/* write_aligned_strings(lines, skip_invisibles, use_bytes): one aligned line of text
 * per element of the list `lines` (character vectors of entries by position). */
CORVANE_EXPORT SEXP write_aligned_strings(SEXP lines, SEXP skip_invisibles, SEXP use_bytes);
/* _format_seq(x, max_length): runs as ranges, joined by ", "; a note when too long. */
CORVANE_EXPORT SEXP _format_seq(SEXP x, SEXP max_length);
/* _fast_combine_corpus: corpus A's entries, then corpus B's, tier by tier and
 * column by column; B's column values shifted by the column offsets. */
CORVANE_EXPORT SEXP _fast_combine_corpus(SEXP a, SEXP b, SEXP tier_names, SEXP column_names,
                                         SEXP column_offsets, SEXP counts_a, SEXP ignored,
                                         SEXP counts_b, SEXP format_descriptor,
                                         SEXP parse_log, SEXP source_header);
/* _fastsplit(values, keys, wanted): run-unique values per wanted key. */
CORVANE_EXPORT SEXP _fastsplit(SEXP values, SEXP keys, SEXP wanted);
/* _fast_unique(x): run-unique values of x, NA dropped; prints their count. */
CORVANE_EXPORT SEXP _fast_unique(SEXP x);
/* getListElement(list, name): the element of a named list whose name is the
 * very string `name` (a CHARSXP: the same cached string, so identical bytes
 * and encoding mark); the first such element, or R_NilValue. */
CORVANE_EXPORT SEXP getListElement(SEXP list, SEXP name);

#endif /* CORVANE_H */
