// Hooks of the native tests for the importer's single tokenization: the
// tokenizer that measures a line under all four settings pairs at once
// against the literal one that measures one pair (the column rule code
// point by code point, as the importer's tries did before), and the import
// that tokenizes each record once against the one that tokenizes it again
// for every try.  Called by tests/testthat/test-import-reasons.R.
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include "foundation/arena.h"
#include "foundation/measure.h"
#include "import/import.h"

using namespace corvane;

namespace {

// The literal tokenizer: one pair, one code point at a time.
tier_token *literal_tokens(pool_cursor *pool, const char *content, int pair, const unsigned char *joinset) {
  const bool skip = skip_invisibles_on(tok_possibilities[pair][0]);
  const bool bytes = use_bytes_on(tok_possibilities[pair][1]);
  const char *p = content;
  tier_token *head = nullptr, *last = nullptr;
  int c = 0, attached = 0, index = 0;
  while (*p == ' ') p++, c++;
  while (*p != 0) {
    const char *s = p;
    int w = c;
    while (*p != 0 && *p != ' ') {
      int n = measure_codepoint(p, skip, bytes, &w);
      p += n;
    }
    size_t n = static_cast<size_t>(p - s);
    char *text = R_alloc(n + 1, 1);
    std::memcpy(text, s, n);
    text[n] = 0;
    if (joinset[static_cast<unsigned char>(s[0])]) attached = 1;
    tier_token *tok = static_cast<tier_token *>(pool_take(pool, sizeof(tier_token)));
    *tok = {text, c, c, w - c, 0, index, attached, nullptr};
    if (last) last->next = tok; else head = tok;
    last = tok;
    attached = joinset[static_cast<unsigned char>(p[-1])] ? 1 : 0;
    c = w;
    while (*p == ' ') p++, c++;
    index++;
  }
  return head;
}

SEXP fields(tier_token *head) {
  int n = 0;
  for (tier_token *t = head; t; t = t->next) n++;
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 6));
  SEXP text = Rf_allocVector(STRSXP, n);
  SET_VECTOR_ELT(out, 0, text);
  for (int k = 1; k < 6; k++) SET_VECTOR_ELT(out, k, Rf_allocVector(INTSXP, n));
  int i = 0;
  for (tier_token *t = head; t; t = t->next, i++) {
    SET_STRING_ELT(text, i, Rf_mkCharCE(t->text, CE_UTF8));
    INTEGER(VECTOR_ELT(out, 1))[i] = t->offset;
    INTEGER(VECTOR_ELT(out, 2))[i] = t->column;
    INTEGER(VECTOR_ELT(out, 3))[i] = t->width;
    INTEGER(VECTOR_ELT(out, 4))[i] = t->index;
    INTEGER(VECTOR_ELT(out, 5))[i] = t->attached;
  }
  Rf_unprotect(1);
  return out;
}

}  // namespace

// For each pair: list(the tokens of `content` as the importer's tokenizer
// gives them, then after measuring its chain anew with that pair, and as
// the literal tokenizer gives them).
extern "C" SEXP reasons_tokens_every_way(SEXP content, SEXP joiners) {
  pool_cursor pc;
  pool_start(&pc, new_mempool_chain());
  unsigned char *joinset = reinterpret_cast<unsigned char *>(S_alloc(256, 1));
  for (int i = 0; i < Rf_length(joiners); i++) joinset[static_cast<unsigned char>(CHAR(STRING_ELT(joiners, i))[0])] = 1;
  joinset[0] = 0;
  const char *s = CHAR(STRING_ELT(content, 0));
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 4));
  // measured with pair 0 first, then set to each pair as a later try does
  int ntokens = 0, seen = 0;
  tier_token *tail = nullptr;
  tier_token *once = collect_tokens(&pc, s, static_cast<int>(std::strlen(s)), 0, 1, 0, 0, joinset, &ntokens, &tail, &seen);
  for (int p = 0; p < 4; p++) {
    SEXP both = Rf_allocVector(VECSXP, 3);
    SET_VECTOR_ELT(out, p, both);
    ntokens = 0;
    tier_token *direct = collect_tokens(&pc, s, static_cast<int>(std::strlen(s)), 0, 1, 0, p, joinset, &ntokens, &tail, &seen);
    SET_VECTOR_ELT(both, 0, fields(direct));
    for (tier_token *t = once; t; t = t->next) {
      int column = column_under(t, p), width = width_under(t, p);
      t->column = column;
      t->offset = measures_of(t)->base + column;
      t->width = width;
    }
    SET_VECTOR_ELT(both, 1, fields(once));
    SET_VECTOR_ELT(both, 2, fields(literal_tokens(&pc, s, p, joinset)));
  }
  Rf_unprotect(1);
  return out;
}

// The import that tokenizes every record again for every try it makes
// (and makes every try: no pair is skipped).
extern "C" SEXP reasons_import_retokenized(SEXP lines, SEXP format, SEXP strict, SEXP last) {
  return import_toolbox(lines, format, strict, last, -1);
}

// The import that makes every try but measures the record's chains anew.
extern "C" SEXP reasons_import_every_try(SEXP lines, SEXP format, SEXP strict, SEXP last) {
  return import_toolbox(lines, format, strict, last, 0);
}
