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

CORVANE_EXPORT SEXP read_toolbox(SEXP lines, SEXP format, SEXP ignored, SEXP strict,
                                 SEXP last_setting_only);


/* ------------------------------------------------------------------------
 * Query language
 * ------------------------------------------------------------------------ */

CORVANE_EXPORT SEXP parse(SEXP query);


/* ------------------------------------------------------------------------
 * Token-pattern matcher
 * ------------------------------------------------------------------------ */

/* match_nfa(sequences, states, start_states, final_states, token_sets, from_start,
 * to_end): for each sequence of token ids, whether the token-pattern automaton
 * matches it (a logical vector). */
CORVANE_EXPORT SEXP match_nfa(SEXP sequences, SEXP states, SEXP start_states,
                              SEXP final_states, SEXP token_sets, SEXP from_start,
                              SEXP to_end);


/* ------------------------------------------------------------------------
 * Corpus utilities
 * ------------------------------------------------------------------------ */

CORVANE_EXPORT SEXP write_aligned_strings(SEXP lines, SEXP skip_invisibles, SEXP use_bytes);
CORVANE_EXPORT SEXP _format_seq(SEXP x, SEXP max_length);
CORVANE_EXPORT SEXP _fast_combine_corpus(SEXP a, SEXP b, SEXP tier_names, SEXP column_names,
                                         SEXP column_offsets, SEXP counts_a, SEXP ignored,
                                         SEXP counts_b, SEXP format_descriptor,
                                         SEXP parse_log, SEXP source_header);
CORVANE_EXPORT SEXP _fastsplit(SEXP values, SEXP keys, SEXP wanted);
CORVANE_EXPORT SEXP _fast_unique(SEXP x);

#endif /* CORVANE_H */
