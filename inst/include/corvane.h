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

/* parse(query): the syntax tree of the first element of a character vector,
 * as list(query root, object table, annotation table, NULL). */
CORVANE_EXPORT SEXP parse(SEXP query);

/* One token of the query lexer.  code: its token code.
 * Token codes (tools/gen-parser.R writes them here from the grammar):
 *   0 whitespace (also the parser's end of input), 1 OR, 2 AND, 3 "==",
 *   4 "!=", 5 "=~", 6 "!~", 7 NOT, 8 "@", 9 IDENT, 10 "{", 11 "}", 12 "(",
 *   13 ")", 14 CONTAINS, 15 "$", 16 STRING, 17 "[", 18 "]", 19 "!",
 *   20 ANY, 21 "#", 22 NUMBER, 23 ":", 24 "*".
 * value: a character vector of length 1 holding the text of an IDENT, NUMBER
 * or STRING, protected by one entry that its consumer releases; R NULL for
 * every other token. */
typedef struct query_token {
  int code;
  SEXP value;
} query_token;

/* What a parse collects; owned by the caller of Parse. */
typedef struct parse_state {
  SEXP query_root;       /* R NULL until the start rule stores the root */
  SEXP object_table;     /* R NULL or the list of interned references and patterns */
  SEXP annotation_table; /* R NULL or the list of interned annotation predicates */
  SEXP spare_table;      /* R NULL; no rule writes it */
  int status;            /* 0; 1 after a syntax error; 2 when a token did not fit on the full stack */
} parse_state;

/* Scans one token starting exactly at `position` (a NUL-terminated text).
 * Returns the first byte after the token, or NULL at the end of the text or
 * on a lexical error (which it has printed). */
CORVANE_EXPORT const char *scan(const char *position, query_token *token);

/* The push parser: ParseAlloc(allocator) makes an empty parser; Parse feeds
 * one token (code 1 to 24 with its value, or 0 with R NULL for the end of
 * input); ParseFree empties the stack (no value is released) and hands the
 * block to the deallocator.  _alloc_proc is R_alloc(size, 1); _free_proc
 * does nothing. */
CORVANE_EXPORT void *ParseAlloc(void *(*allocator)(size_t));
CORVANE_EXPORT void Parse(void *parser, int code, SEXP value, parse_state *state);
CORVANE_EXPORT void ParseFree(void *parser, void (*deallocator)(void *));
CORVANE_EXPORT void *_alloc_proc(size_t size);
CORVANE_EXPORT void _free_proc(void *block);

/* Syntax-tree constructors.  Each returns its node protected by one entry
 * and releases (Rf_unprotect_ptr) the entries of the operands it consumes:
 * condition operands of and/or/not, the non-NULL level and condition of
 * REFERENCE_OBJ, the name of REFERENCE_VAR, var/op/arg1 of
 * PREDICATE_ANNOTATION, the element and the non-NULL pattern of
 * TOPO_PATTERN, the element of TOPO_MATCH_REPEAT, what and where of
 * DECL_QUERY, and the non-NULL list of DECL_EXPORTS and DECL_BINDINGS. */
CORVANE_EXPORT SEXP constructNode_and(SEXP left, SEXP right);
CORVANE_EXPORT SEXP constructNode_or(SEXP left, SEXP right);
CORVANE_EXPORT SEXP constructNode_not(SEXP operand);
CORVANE_EXPORT SEXP constructNode_EVAL_PREDICATE(int index);
CORVANE_EXPORT SEXP constructNode_EVAL_CONTAINS_OBJECT(int index);
CORVANE_EXPORT SEXP constructNode_EVAL_CONTAINS_TOPO(int index);
CORVANE_EXPORT SEXP constructNode_REFERENCE_OBJ(SEXP level, SEXP condition);
CORVANE_EXPORT SEXP constructNode_REFERENCE_VAR(SEXP name);
CORVANE_EXPORT SEXP constructNode_PREDICATE_ANNOTATION(SEXP var, SEXP op, SEXP arg1);
CORVANE_EXPORT SEXP constructNode_TOPO_PATTERN(SEXP pattern, SEXP element);
CORVANE_EXPORT SEXP constructNode_TOPO_MATCH(int index);
CORVANE_EXPORT SEXP constructNode_TOPO_MATCH_ANY(void);
CORVANE_EXPORT SEXP constructNode_TOPO_MATCH_BR(void);
CORVANE_EXPORT SEXP constructNode_TOPO_MATCH_INV(int index);
CORVANE_EXPORT SEXP makeNode_TOPO_MATCH_REPEAT(SEXP element, int minimum, int maximum);
CORVANE_EXPORT SEXP constructNode_DECL_QUERY(SEXP what, SEXP where);
CORVANE_EXPORT SEXP constructNode_DECL_EXPORTS(SEXP list, int value);
CORVANE_EXPORT SEXP constructNode_DECL_BINDINGS(SEXP list, int first, int second);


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
