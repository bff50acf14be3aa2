// Native checks of the importer's internals: the tokenizer's token records,
// offset_token and force_aling on hand-built chains, and the import with
// its skipping of tries that measure alike switched off.  Driven by tests/testthat/test-import.R.
#include <cstring>

#include <Rinternals.h>

#include <corvane.h>

#include "import/import.h"

using namespace corvane;

namespace {

const char *const kFields[] = {"text", "offset", "column", "width", "line", "index", "attached"};

// The fields of a chain as a named list of vectors.
SEXP chain_fields(tier_token *head) {
  int n = 0;
  for (tier_token *t = head; t; t = t->next) n++;
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 7));
  SEXP names = Rf_protect(Rf_allocVector(STRSXP, 7));
  SET_VECTOR_ELT(out, 0, Rf_allocVector(STRSXP, n));
  for (int f = 1; f < 7; f++) SET_VECTOR_ELT(out, f, Rf_allocVector(INTSXP, n));
  for (int f = 0; f < 7; f++) SET_STRING_ELT(names, f, Rf_mkChar(kFields[f]));
  int i = 0;
  for (tier_token *t = head; t; t = t->next, i++) {
    SET_STRING_ELT(VECTOR_ELT(out, 0), i, Rf_mkCharCE(t->text, CE_UTF8));
    int v[] = {t->offset, t->column, t->width, t->line, t->index, t->attached};
    for (int f = 1; f < 7; f++) INTEGER(VECTOR_ELT(out, f))[i] = v[f - 1];
  }
  Rf_setAttrib(out, R_NamesSymbol, names);
  Rf_unprotect(2);
  return out;
}

// Chains with the given offsets (a list of integer vectors), in the pool.
tier_token **build_chains(mempool_chain *pool, SEXP offsets) {
  int n = Rf_length(offsets);
  tier_token **chains = static_cast<tier_token **>(alloc_mempool_chain(pool, sizeof(tier_token *) * (n + 1)));
  for (int c = 0; c < n; c++) {
    SEXP o = VECTOR_ELT(offsets, c);
    tier_token *last = nullptr;
    for (int i = 0; i < Rf_length(o); i++) {
      tier_token *t = static_cast<tier_token *>(alloc_mempool_chain(pool, sizeof(tier_token)));
      t->text = "";
      t->offset = INTEGER(o)[i];
      t->index = i;
      if (last) last->next = t; else chains[c] = t;
      last = t;
    }
  }
  return chains;
}

tier_token *nth(tier_token *t, int i) {
  while (t && i-- > 0) t = t->next;
  return t;
}

SEXP chain_offsets(tier_token **chains, int n) {
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, n));
  for (int c = 0; c < n; c++) {
    int len = 0;
    for (tier_token *t = chains[c]; t; t = t->next) len++;
    SEXP o = Rf_allocVector(INTSXP, len);
    SET_VECTOR_ELT(out, c, o);
    int i = 0;
    for (tier_token *t = chains[c]; t; t = t->next) INTEGER(o)[i++] = t->offset;
  }
  Rf_unprotect(1);
  return out;
}

}  // namespace

// collect_tokens on one line content with settings pair `pair` (0..3),
// offset base `base`, line `line` and first index `first`.
extern "C" SEXP import_tokens(SEXP content, SEXP pair, SEXP joiners, SEXP base, SEXP line, SEXP first) {
  pool_cursor pc;
  pool_start(&pc, new_mempool_chain());
  pool_cursor *pool = &pc;
  unsigned char *joinset = reinterpret_cast<unsigned char *>(S_alloc(256, 1));
  for (int i = 0; i < Rf_length(joiners); i++) joinset[static_cast<unsigned char>(CHAR(STRING_ELT(joiners, i))[0])] = 1;
  joinset[0] = 0;
  const char *s = CHAR(STRING_ELT(content, 0));
  int ntokens = 0, non_ascii = 0;
  tier_token *tail = nullptr;
  tier_token *head = collect_tokens(pool, s, static_cast<int>(strlen(s)), Rf_asInteger(base), Rf_asInteger(line),
                                    Rf_asInteger(first), tok_possibilities[Rf_asInteger(pair)], joinset, &ntokens,
                                    &tail, &non_ascii);
  return chain_fields(head);
}

// offset_token(token `from` of a chain with `offsets`, d); from < 0 passes no token.
extern "C" SEXP import_offset_token(SEXP offsets, SEXP from, SEXP d) {
  mempool_chain *pool = new_mempool_chain();
  SEXP one = Rf_protect(Rf_allocVector(VECSXP, 1));
  SET_VECTOR_ELT(one, 0, offsets);
  tier_token **chains = build_chains(pool, one);
  int f = Rf_asInteger(from);
  offset_token(f < 0 ? nullptr : nth(chains[0], f), Rf_asInteger(d));
  SEXP out = chain_offsets(chains, 1);
  Rf_unprotect(1);
  return VECTOR_ELT(out, 0);
}

// force_aling(chains, n, q, token u of chain q, token w of chain q + 1).
extern "C" SEXP import_force_aling(SEXP offsets, SEXP q, SEXP u, SEXP w) {
  mempool_chain *pool = new_mempool_chain();
  tier_token **chains = build_chains(pool, offsets);
  int n = Rf_length(offsets), qq = Rf_asInteger(q);
  tier_token *upper = qq >= 0 && qq < n ? nth(chains[qq], Rf_asInteger(u)) : nullptr;
  tier_token *lower = qq >= 0 && qq + 1 < n ? nth(chains[qq + 1], Rf_asInteger(w)) : nullptr;
  force_aling(chains, n, qq, upper, lower);
  return chain_offsets(chains, n);
}

// The import without skipping tries that measure alike: every failing record goes
// through all of its settings pairs.
extern "C" SEXP import_every_try(SEXP lines, SEXP format, SEXP strict, SEXP last) {
  return import_toolbox(lines, format, strict, last, 0);
}

// The pair table as R sees it.
extern "C" SEXP import_pairs(void) {
  SEXP out = Rf_protect(Rf_allocVector(INTSXP, 8));
  const char *b = &tok_possibilities[0][0];
  for (int i = 0; i < 8; i++) INTEGER(out)[i] = b[i];
  Rf_unprotect(1);
  return out;
}
