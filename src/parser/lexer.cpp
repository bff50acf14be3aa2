// The query lexer: one token per call of scan(), starting exactly at the
// given byte, with no state between calls.  Token codes are the grammar's
// terminal codes, named by the generated tables (query_tables.h).
// Covered by tests/testthat/test-parser-lexer.R and the scan-position checks
// in tests/native/test_parser.cpp.
#include <corvane.h>

#include <R_ext/Print.h>

#include "parser/query_tables.h"

namespace {

namespace g = corvane::query_grammar;

// Whitespace shares its code with the end of input, which the parser reads
// as the end of the query.
constexpr int kWhitespace = g::kTok_END;

inline bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_word_byte(unsigned char c) { return is_letter(c) || is_digit(c) || c == '.' || c == '_'; }
inline bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Case-insensitive comparison of the word [p, p + n) with the upper-case
// keyword `kw` of the same length.
bool keyword_is(const char *p, int n, const char *kw) {
  for (int i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c != static_cast<unsigned char>(kw[i])) return false;
  }
  return true;
}

int word_code(const char *p, int n) {
  switch (n) {
    case 2:
      return keyword_is(p, 2, "OR") ? g::kTok_OR : g::kTok_IDENT;
    case 3:
      if (keyword_is(p, 3, "AND")) return g::kTok_AND;
      if (keyword_is(p, 3, "ANY")) return g::kTok_ANY;
      if (keyword_is(p, 3, "NOT")) return g::kTok_NOT;
      return g::kTok_IDENT;
    case 8:
      return keyword_is(p, 8, "CONTAINS") ? g::kTok_CONTAINS : g::kTok_IDENT;
    default:
      return g::kTok_IDENT;
  }
}

// The token's text as a protected character vector of length 1.
SEXP text_value(const char *p, long n) {
  return Rf_protect(Rf_ScalarString(Rf_mkCharLen(p, static_cast<int>(n))));
}

const char *unexpected(char c) {
  REprintf("ERROR: unexpected character '%c'\n", c);
  return nullptr;
}

const char *finish(query_token *token, int code, const char *end) {
  token->code = code;
  token->value = R_NilValue;
  return end;
}

// A quoted string opening at p.  A quote after a backslash is content; at a
// newline the token is cut back to the last such backslash-quote pair, if
// there was one.
const char *quoted(const char *p, query_token *token) {
  const char quote = *p;
  const char *q = p + 1;
  const char *last_pair_quote = nullptr;
  for (;;) {
    char c = *q;
    if (c == '\0') {
      Rprintf("End of line reached before the token could be completed!\n");
      return nullptr;
    }
    if (c == '\n') {
      if (!last_pair_quote) return unexpected(quote);
      token->code = g::kTok_STRING;
      token->value = text_value(p + 1, last_pair_quote - (p + 1));
      return last_pair_quote + 1;
    }
    if (c == '\\' && q[1] == quote) {
      last_pair_quote = q + 1;
      q += 2;
      continue;
    }
    if (c == quote) {
      token->code = g::kTok_STRING;
      token->value = text_value(p + 1, q - (p + 1));
      return q + 1;
    }
    q++;
  }
}

}  // namespace

extern "C" const char *scan(const char *position, query_token *token) {
  const char *p = position;
  const unsigned char c = static_cast<unsigned char>(*p);
  switch (c) {
    case '\0': return nullptr;
    case ' ': case '\t': case '\n': {
      const char *q = p + 1;
      while (is_blank(static_cast<unsigned char>(*q))) q++;
      return finish(token, kWhitespace, q);
    }
    case '@': return finish(token, g::kTok_AT, p + 1);
    case '{': return finish(token, g::kTok_LBRACE, p + 1);
    case '}': return finish(token, g::kTok_RBRACE, p + 1);
    case '(': return finish(token, g::kTok_LPAREN, p + 1);
    case ')': return finish(token, g::kTok_RPAREN, p + 1);
    case '$': return finish(token, g::kTok_DOLLAR, p + 1);
    case '[': return finish(token, g::kTok_LBRACKET, p + 1);
    case ']': return finish(token, g::kTok_RBRACKET, p + 1);
    case '#': return finish(token, g::kTok_HASH, p + 1);
    case ':': return finish(token, g::kTok_COLON, p + 1);
    case '*': return finish(token, g::kTok_STAR, p + 1);
    case '!':
      if (p[1] == '~') return finish(token, g::kTok_NMATCH, p + 2);
      if (p[1] == '=') return finish(token, g::kTok_NE, p + 2);
      return finish(token, g::kTok_BANG, p + 1);
    case '=':
      if (p[1] == '=') return finish(token, g::kTok_EQ, p + 2);
      if (p[1] == '~') return finish(token, g::kTok_MATCH, p + 2);
      return unexpected('=');
    case '"': case '\'':
      return quoted(p, token);
    default:
      break;
  }
  if (is_letter(c)) {
    const char *q = p + 1;
    while (is_word_byte(static_cast<unsigned char>(*q))) q++;
    int n = static_cast<int>(q - p);
    int code = word_code(p, n);
    token->code = code;
    token->value = code == g::kTok_IDENT ? text_value(p, n) : R_NilValue;
    return q;
  }
  if (is_digit(c)) {
    const char *q = p + 1;
    while (is_digit(static_cast<unsigned char>(*q))) q++;
    if (*q == '.' && is_digit(static_cast<unsigned char>(q[1]))) {
      q += 2;
      while (is_digit(static_cast<unsigned char>(*q))) q++;
    }
    token->code = g::kTok_NUMBER;
    token->value = text_value(p, q - p);
    return q;
  }
  return unexpected(*p);
}
