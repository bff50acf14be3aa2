// The query lexer: one token per call of scan(), starting exactly at the
// given byte, with no state between calls.  Token codes are the grammar's
// terminal numbers (corvane.h, tools/grammar/query.grammar).
// Covered by tests/testthat/test-parser-lexer.R and the scan-position checks
// in tests/native/test_parser.cpp.
#include <corvane.h>

#include <R_ext/Print.h>

namespace {

enum Code {
  kWhitespace = 0, kOr = 1, kAnd = 2, kEq = 3, kNe = 4, kMatch = 5, kNmatch = 6, kNot = 7,
  kAt = 8, kIdent = 9, kLbrace = 10, kRbrace = 11, kLparen = 12, kRparen = 13, kContains = 14,
  kDollar = 15, kString = 16, kLbracket = 17, kRbracket = 18, kBang = 19, kAny = 20, kHash = 21,
  kNumber = 22, kColon = 23, kStar = 24
};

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
      return keyword_is(p, 2, "OR") ? kOr : kIdent;
    case 3:
      if (keyword_is(p, 3, "AND")) return kAnd;
      if (keyword_is(p, 3, "ANY")) return kAny;
      if (keyword_is(p, 3, "NOT")) return kNot;
      return kIdent;
    case 8:
      return keyword_is(p, 8, "CONTAINS") ? kContains : kIdent;
    default:
      return kIdent;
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
      token->code = kString;
      token->value = text_value(p + 1, last_pair_quote - (p + 1));
      return last_pair_quote + 1;
    }
    if (c == '\\' && q[1] == quote) {
      last_pair_quote = q + 1;
      q += 2;
      continue;
    }
    if (c == quote) {
      token->code = kString;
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
    case '@': return finish(token, kAt, p + 1);
    case '{': return finish(token, kLbrace, p + 1);
    case '}': return finish(token, kRbrace, p + 1);
    case '(': return finish(token, kLparen, p + 1);
    case ')': return finish(token, kRparen, p + 1);
    case '$': return finish(token, kDollar, p + 1);
    case '[': return finish(token, kLbracket, p + 1);
    case ']': return finish(token, kRbracket, p + 1);
    case '#': return finish(token, kHash, p + 1);
    case ':': return finish(token, kColon, p + 1);
    case '*': return finish(token, kStar, p + 1);
    case '!':
      if (p[1] == '~') return finish(token, kNmatch, p + 2);
      if (p[1] == '=') return finish(token, kNe, p + 2);
      return finish(token, kBang, p + 1);
    case '=':
      if (p[1] == '=') return finish(token, kEq, p + 2);
      if (p[1] == '~') return finish(token, kMatch, p + 2);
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
    token->value = code == kIdent ? text_value(p, n) : R_NilValue;
    return q;
  }
  if (is_digit(c)) {
    const char *q = p + 1;
    while (is_digit(static_cast<unsigned char>(*q))) q++;
    if (*q == '.' && is_digit(static_cast<unsigned char>(q[1]))) {
      q += 2;
      while (is_digit(static_cast<unsigned char>(*q))) q++;
    }
    token->code = kNumber;
    token->value = text_value(p, q - p);
    return q;
  }
  return unexpected(*p);
}
