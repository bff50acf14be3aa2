// _read_textgrid(source): a TextGrid in either text layout ("long", with a
// label before every value, and "short", values only) read in one streaming
// pass into flat columns that the R layer (R/textgrid.R) turns into a
// corpus.  The file is read a megabyte at a time (or from a raw vector):
// UTF-8 with or without a byte-order mark, UTF-16 in either byte order
// (with its mark, or recognised by the zero bytes of its first character);
// CR, LF and CRLF end lines.  Between values only labels are allowed
// (words, "=", ":", "?", an index in brackets, a "!" comment to the end of
// the line); values are numbers, texts in double quotes ("" inside for one
// quote) and the flags <exists> and <absent>.  Texts must be valid
// characters without C0 controls other than tab and line breaks.
//
// Refused, each with the line and column (1-based, columns in characters)
// of the place: the binary and the chronological layouts, anything but a
// TextGrid, a truncated file, a number that is not one or not finite, a
// count that is not a whole number, an interval that ends before it starts
// or starts before the interval before it ends (beyond 1e-9 s of rounding),
// and anything after the last tier; the message names the tier (number and
// name) and the interval or point.
//
// Result, a named list:
//   format, encoding   "long" or "short"; "UTF-8", "UTF-8-BOM", "UTF-16LE"
//                      or "UTF-16BE"
//   xmin, xmax         the grid's times
//   tier_class         per tier: 1 interval tier, 2 point tier (TextTier);
//   tier_name          its name, times, the number of its items and the
//   tier_xmin          line its class is on
//   tier_xmax, tier_size, tier_line
//   item_tier          per interval or point, in file order: its tier
//   item_xmin          (1-based), start (the point's time), end (NA for a
//   item_xmax          point), text (as written, "" inside turned into ")
//   item_text          and the line its first value is on
//   item_line
// Scratch memory from R_alloc; the file is closed on every way out (an R
// error or an interrupt included); problems are raised after it is closed.
//
// _hold_in(cs, ce, ps, pe, eps, same): for each interval [cs, ce] the
// interval of [ps, pe] (sorted by start, not overlapping) that holds it
// within `eps` seconds (with `same`, that coincides with it), NA for none:
// the relation of two tiers' intervals that the hierarchy of R/textgrid.R
// and R/exb.R is found from, in one pass without temporaries.
// Covered by tests/testthat/test-textgrid.R and fuzz/fuzz_read_textgrid.cpp.
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>


#include <R.h>
#include <Rinternals.h>
#include <R_ext/Utils.h>

#include "foundation/files.h"
#include "foundation/text.h"
#include "foundation/utf8.h"

namespace {

using corvane::control_byte;
using corvane::text_append;
using corvane::text_builder;
using corvane::text_init;
using corvane::utf8_sequence;

constexpr size_t kChunk = static_cast<size_t>(1) << 20;
// Rounding in the numbers a tool writes: an interval may start this much
// before the one before it ends.
constexpr double kOverlapSlack = 1e-9;

enum encoding { E_UTF8, E_UTF8_BOM, E_UTF16LE, E_UTF16BE };
const char *const encoding_names[] = {"UTF-8", "UTF-8-BOM", "UTF-16LE", "UTF-16BE"};

// A growable result vector with one protect entry for its whole life.
struct column {
  SEXP v;
  PROTECT_INDEX ix;
  R_xlen_t n;
  SEXPTYPE type;
};

void col_init(column *c, SEXPTYPE type) {
  c->type = type;
  c->n = 0;
  c->v = Rf_allocVector(type, 256);
  R_ProtectWithIndex(c->v, &c->ix);
}

void col_room(column *c) {
  R_xlen_t cap = XLENGTH(c->v);
  if (c->n < cap) return;
  if (cap >= INT_MAX) Rf_error("_read_textgrid(): more than %d items", INT_MAX);
  R_xlen_t grown = cap * 2 > INT_MAX ? INT_MAX : cap * 2;
  SEXP fresh = Rf_allocVector(c->type, grown);
  if (c->type == REALSXP) {
    memcpy(REAL(fresh), REAL(c->v), sizeof(double) * static_cast<size_t>(c->n));
  } else if (c->type == INTSXP || c->type == LGLSXP) {
    memcpy(INTEGER(fresh), INTEGER(c->v), sizeof(int) * static_cast<size_t>(c->n));
  } else {
    for (R_xlen_t i = 0; i < c->n; ++i) SET_STRING_ELT(fresh, i, STRING_ELT(c->v, i));
  }
  c->v = fresh;
  R_Reprotect(c->v, c->ix);
}

void push_real(column *c, double x) {
  col_room(c);
  REAL(c->v)[c->n++] = x;
}
void push_int(column *c, int x) {
  col_room(c);
  INTEGER(c->v)[c->n++] = x;
}
void push_flag(column *c, bool x) {
  col_room(c);
  LOGICAL(c->v)[c->n++] = x;
}

// Whether a text holds more than white space (a blank interval is a pause).
bool filled_text(const char *s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return true;
  }
  return false;
}
void push_chars(column *c, const char *s, size_t n) {
  col_room(c);
  SET_STRING_ELT(c->v, c->n++, Rf_mkCharLenCE(s, static_cast<int>(n), CE_UTF8));
}

// The column cut to its length (in place of the growable one, same entry).
SEXP col_clip(column *c) {
  SEXP out = Rf_allocVector(c->type, c->n);
  if (c->type == REALSXP) {
    if (c->n) memcpy(REAL(out), REAL(c->v), sizeof(double) * static_cast<size_t>(c->n));
  } else if (c->type == INTSXP || c->type == LGLSXP) {
    if (c->n) memcpy(INTEGER(out), INTEGER(c->v), sizeof(int) * static_cast<size_t>(c->n));
  } else {
    for (R_xlen_t i = 0; i < c->n; ++i) SET_STRING_ELT(out, i, STRING_ELT(c->v, i));
  }
  c->v = out;
  R_Reprotect(c->v, c->ix);
  return out;
}

enum col_id {
  C_TIER_CLASS, C_TIER_NAME, C_TIER_XMIN, C_TIER_XMAX, C_TIER_SIZE, C_TIER_LINE,
  C_ITEM_TIER, C_ITEM_XMIN, C_ITEM_XMAX, C_ITEM_TEXT, C_ITEM_FILLED, C_ITEM_LINE, C_COUNT
};
const char *const col_names[C_COUNT] = {"tier_class", "tier_name", "tier_xmin", "tier_xmax", "tier_size", "tier_line",
                                        "item_tier",  "item_xmin", "item_xmax", "item_text", "item_filled", "item_line"};
const SEXPTYPE col_types[C_COUNT] = {INTSXP, STRSXP, REALSXP, REALSXP, INTSXP, INTSXP,
                                     INTSXP, REALSXP, REALSXP, STRSXP, LGLSXP, INTSXP};

enum token_kind { T_END, T_NUMBER, T_TEXT, T_FLAG };

struct token {
  token_kind kind;
  int line, column;  // where it begins
  double number;
  bool exists;       // of a flag
};

struct parser {
  // the input: a file descriptor, or bytes in memory
  int fd;
  const unsigned char *mem;
  size_t mem_len, mem_pos;
  unsigned char *raw;  // a chunk read from the file
  unsigned char *dec;  // a chunk decoded from UTF-16
  const unsigned char *cur, *end;
  int enc;
  bool eof;
  // UTF-16: an odd byte and a high surrogate left from the last chunk; a
  // bad unit met while decoding (reported where the reading gets there)
  unsigned char odd;
  bool has_odd;
  unsigned high;
  const char *decode_problem;
  // where the reading is: line, characters before it on the line
  int line, col;
  bool after_cr;
  bool labels;    // a label met since the header
  // what is being read, for messages: tier (1-based, 0 before the tiers),
  // its name, the item (0 before the items)
  int ctx_tier, ctx_item;
  const char *ctx_name;
  bool ctx_point;
  long long steps;  // items read, for the interrupt check
  text_builder text;  // the last text read
  // the first problem
  bool failed;
  int err_line, err_col;
  char message[1024];
  column cols[C_COUNT];
};

// The first problem, with the tier and item being read when the message
// does not name them.
void fail_at(parser *p, int line, int col, const char *fmt, ...) {
  if (p->failed) return;
  p->failed = true;
  p->err_line = line;
  p->err_col = col;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(p->message, sizeof p->message, fmt, ap);
  va_end(ap);
  if (p->ctx_tier > 0 && !strstr(p->message, "tier ")) {
    size_t n = strlen(p->message);
    char *at = p->message + n;
    size_t room = sizeof p->message - n;
    if (p->ctx_item > 0) {
      snprintf(at, room, " (tier %d%s%s%s, %s %d)", p->ctx_tier, p->ctx_name ? " ('" : "", p->ctx_name ? p->ctx_name : "",
               p->ctx_name ? "')" : "", p->ctx_point ? "point" : "interval", p->ctx_item);
    } else {
      snprintf(at, room, " (tier %d%s%s%s)", p->ctx_tier, p->ctx_name ? " ('" : "", p->ctx_name ? p->ctx_name : "",
               p->ctx_name ? "')" : "");
    }
  }
}

// A time as short as it reads back exactly.
const char *shown_time(double x) {
  char *out = R_alloc(32, 1);
  for (int digits = 15; digits <= 17; ++digits) {
    snprintf(out, 32, "%.*g", digits, x);
    if (strtod(out, nullptr) == x) break;
  }
  return out;
}

void fail_here(parser *p, const char *fmt, const char *arg) {
  fail_at(p, p->line, p->col + 1, fmt, arg);
}

// A name shown in a message: its first 60 bytes, cut at a character.
const char *shown_name(const char *s) {
  size_t n = strlen(s);
  if (n <= 60) return s;
  size_t k = 60;
  while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
  char *out = R_alloc(k + 4, 1);
  memcpy(out, s, k);
  memcpy(out + k, "...", 4);
  return out;
}

// ---- input ----------------------------------------------------------------

// The next bytes of the source (before decoding) into `raw`: their count,
// 0 at the end.
size_t read_raw(parser *p) {
  if (p->fd < 0) {
    size_t n = p->mem_len - p->mem_pos;
    if (n > kChunk) n = kChunk;
    memcpy(p->raw, p->mem + p->mem_pos, n);
    p->mem_pos += n;
    return n;
  }
  const char *why = "";
  long long got = corvane::read_some(p->fd, p->raw, kChunk, &why);
  if (got >= 0) return static_cast<size_t>(got);
  fail_here(p, "the file could not be read on (%s)", why);
  return 0;
}

void put_utf8(unsigned char **o, unsigned cp) {
  unsigned char *q = *o;
  if (cp < 0x80) {
    *q++ = static_cast<unsigned char>(cp);
  } else if (cp < 0x800) {
    *q++ = static_cast<unsigned char>(0xC0 | (cp >> 6));
    *q++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *q++ = static_cast<unsigned char>(0xE0 | (cp >> 12));
    *q++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    *q++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else {
    *q++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
    *q++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    *q++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    *q++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  }
  *o = q;
}

// `n` bytes of UTF-16 from `in` decoded into `dec`; sets the window.
void decode_utf16(parser *p, const unsigned char *in, size_t n) {
  unsigned char *o = p->dec;
  size_t i = 0;
  bool le = p->enc == E_UTF16LE;
  while (i < n) {
    unsigned a, b;
    if (p->has_odd) {
      a = p->odd;
      b = in[i++];
      p->has_odd = false;
    } else {
      if (i + 1 >= n) {
        p->odd = in[i++];
        p->has_odd = true;
        break;
      }
      a = in[i];
      b = in[i + 1];
      i += 2;
    }
    unsigned u = le ? (a | (b << 8)) : ((a << 8) | b);
    if (p->high) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        put_utf8(&o, 0x10000 + ((p->high - 0xD800) << 10) + (u - 0xDC00));
        p->high = 0;
        continue;
      }
      p->decode_problem = "invalid UTF-16: a high surrogate without its low one";
      break;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      p->high = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      p->decode_problem = "invalid UTF-16: a low surrogate without its high one";
      break;
    } else {
      put_utf8(&o, u);
    }
  }
  p->cur = p->dec;
  p->end = o;
}

// More text in the window; false at the end (or after a problem).
bool refill(parser *p) {
  if (p->failed) return false;
  for (;;) {
    if (p->decode_problem) {
      fail_here(p, "%s", p->decode_problem);
      return false;
    }
    if (p->eof) return false;
    if (p->fd >= 0) R_CheckUserInterrupt();
    if (p->enc == E_UTF16LE || p->enc == E_UTF16BE) {
      size_t n = read_raw(p);
      if (p->failed) return false;
      if (n == 0) {
        p->eof = true;
        if (p->has_odd || p->high) {
          fail_here(p, "%s", "the file ends inside a UTF-16 character: it is truncated");
          return false;
        }
        return false;
      }
      decode_utf16(p, p->raw, n);
    } else if (p->fd < 0) {
      // UTF-8 in memory: read in place
      if (p->mem_pos >= p->mem_len) {
        p->eof = true;
        return false;
      }
      p->cur = p->mem + p->mem_pos;
      p->end = p->mem + p->mem_len;
      p->mem_pos = p->mem_len;
    } else {
      size_t n = read_raw(p);
      if (p->failed) return false;
      if (n == 0) {
        p->eof = true;
        return false;
      }
      p->cur = p->raw;
      p->end = p->raw + n;
    }
    if (p->cur < p->end) return true;
  }
}

inline int peek(parser *p) {
  if (p->cur < p->end) return *p->cur;
  if (!refill(p)) return -1;
  return *p->cur;
}

// Past one byte of the window, keeping line and column.
inline void step(parser *p) {
  unsigned char b = *p->cur++;
  if (b == '\n') {
    if (!p->after_cr && p->line < INT_MAX) ++p->line;
    p->col = 0;
    p->after_cr = false;
  } else if (b == '\r') {
    if (p->line < INT_MAX) ++p->line;
    p->col = 0;
    p->after_cr = true;
  } else {
    p->after_cr = false;
    if ((b & 0xC0) != 0x80 && p->col < INT_MAX - 1) ++p->col;
  }
}

// The byte-order mark or the zero bytes of UTF-16: sets the encoding and
// the first window, after the mark.
void open_input(parser *p) {
  size_t n = read_raw(p);
  if (p->failed) return;
  if (n == 0) {
    fail_at(p, 0, 0, "%s", "the file is empty");
    return;
  }
  const unsigned char *b = p->raw;
  size_t skip = 0;
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    p->enc = E_UTF8_BOM;
    skip = 3;
  } else if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    p->enc = E_UTF16LE;
    skip = 2;
  } else if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    p->enc = E_UTF16BE;
    skip = 2;
  } else if (n >= 2 && b[0] != 0 && b[1] == 0) {
    p->enc = E_UTF16LE;
  } else if (n >= 2 && b[0] == 0 && b[1] != 0) {
    p->enc = E_UTF16BE;
  } else {
    p->enc = E_UTF8;
  }
  if (p->enc == E_UTF16LE || p->enc == E_UTF16BE) {
    decode_utf16(p, b + skip, n - skip);
  } else if (p->fd < 0) {
    // in memory the window is the whole rest
    p->cur = p->mem + skip;
    p->end = p->mem + p->mem_len;
    p->mem_pos = p->mem_len;
  } else {
    p->cur = b + skip;
    p->end = b + n;
  }
  // Praat's binary layout begins with these bytes
  if (static_cast<size_t>(p->end - p->cur) >= 12 && memcmp(p->cur, "ooBinaryFile", 12) == 0) {
    fail_at(p, 1, 1, "%s",
            "the file is a TextGrid in Praat's binary format, which is not read: save it from Praat as a text file "
            "(Save as text file or Save as short text file)");
  }
}

// ---- tokens ---------------------------------------------------------------

inline bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
inline bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// A byte that cannot be shown in a message as it is, as U+XXXX or as a byte.
const char *shown_byte(int c) {
  char *out = R_alloc(32, 1);
  unsigned b = static_cast<unsigned>(c) & 0xFFu;
  if (b >= 0x21 && b < 0x7F) snprintf(out, 32, "'%c'", static_cast<char>(b));
  else if (b < 0x80) snprintf(out, 32, "U+%04X", b);
  else snprintf(out, 32, "the byte 0x%02X", b);
  return out;
}

// Past labels, white space and comments to the first byte of a value;
// -1 at the end of the file or after a problem.
int skip_to_value(parser *p) {
  for (;;) {
    int c = peek(p);
    if (c < 0) return -1;
    if (is_space(c)) {
      step(p);
    } else if (is_letter(c)) {
      p->labels = true;
      do step(p);
      while ((c = peek(p)) >= 0 && (is_letter(c) || is_digit(c)));
    } else if (c == '=' || c == ':' || c == '?') {
      step(p);
    } else if (c == '[') {
      int line = p->line, col = p->col + 1;
      step(p);
      for (;;) {
        c = peek(p);
        if (c >= 0 && (is_digit(c) || c == ' ')) {
          step(p);
          continue;
        }
        break;
      }
      if (c != ']') {
        fail_at(p, line, col, "%s", "a '[' that no ']' closes after its index");
        return -1;
      }
      step(p);
    } else if (c == '!') {
      // a comment, to the end of the line
      while ((c = peek(p)) >= 0 && c != '\n' && c != '\r') {
        if (c < 0x80 && control_byte(static_cast<unsigned char>(c))) {
          fail_here(p, "a control character (%s) in a comment", shown_byte(c));
          return -1;
        }
        step(p);
      }
    } else if (c == '"' || c == '<' || is_digit(c) || c == '-' || c == '+' || c == '.') {
      return c;
    } else {
      fail_here(p, c >= 0x80 ? "a character outside quotes (%s) where only labels and values can be"
                             : "%s where only labels and values can be", shown_byte(c));
      return -1;
    }
  }
}

const double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The number in `s` (digits, one point, an exponent: already known to be
// well formed), correctly rounded: exactly in one operation when the
// digits and the power of ten are exact doubles, by strtod otherwise.
double number_value(const char *s) {
  const char *q = s;
  bool neg = false;
  if (*q == '+' || *q == '-') neg = *q++ == '-';
  uint64_t mant = 0;
  int digits = 0, scale = 0;
  bool exact = true;
  for (; is_digit(*q); ++q) {
    if (mant == 0 && *q == '0') continue;
    if (digits < 19) mant = mant * 10 + static_cast<unsigned>(*q - '0'), ++digits;
    else exact = false;
  }
  if (*q == '.') {
    for (++q; is_digit(*q); ++q) {
      if (mant == 0 && *q == '0') {
        --scale;
        continue;
      }
      if (digits < 19) mant = mant * 10 + static_cast<unsigned>(*q - '0'), ++digits, --scale;
      else exact = false;
    }
  }
  if (*q == 'e' || *q == 'E') {
    ++q;
    bool eneg = false;
    if (*q == '+' || *q == '-') eneg = *q++ == '-';
    long e = 0;
    for (; is_digit(*q); ++q) if (e < 100000) e = e * 10 + (*q - '0');
    scale += static_cast<int>(eneg ? -e : e);
  }
  if (mant == 0) return neg ? -0.0 : 0.0;
  if (exact && mant <= (static_cast<uint64_t>(1) << 53) && scale >= -22 && scale <= 22) {
    double v = static_cast<double>(mant);
    v = scale >= 0 ? v * kPowers[scale] : v / kPowers[-scale];
    return neg ? -v : v;
  }
  // strtod reads the point of the C locale, which R keeps
  static const bool c_point = localeconv()->decimal_point[0] == '.';
  if (c_point) return strtod(s, nullptr);
  return R_strtod(s, nullptr);
}

// A number whose first byte is the window's; on a problem sets it.
bool read_number(parser *p, token *t) {
  char buf[80];
  size_t n = 0;
  int c;
  while ((c = peek(p)) >= 0 && (is_digit(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
    if (n + 1 >= sizeof buf) {
      fail_at(p, t->line, t->column, "%s", "a number longer than 78 characters");
      return false;
    }
    buf[n++] = static_cast<char>(c);
    step(p);
  }
  buf[n] = 0;
  // sign? digits [. digits] [e sign? digits], with a digit before the exponent
  size_t i = 0;
  if (buf[i] == '+' || buf[i] == '-') ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (is_digit(buf[i])) ++i, ++int_digits;
  if (buf[i] == '.') {
    ++i;
    while (is_digit(buf[i])) ++i, ++frac_digits;
  }
  bool ok = int_digits + frac_digits > 0;
  if (ok && (buf[i] == 'e' || buf[i] == 'E')) {
    ++i;
    if (buf[i] == '+' || buf[i] == '-') ++i;
    size_t e = 0;
    while (is_digit(buf[i])) ++i, ++e;
    ok = e > 0;
  }
  if (!ok || buf[i] != 0 || (c >= 0 && !is_space(c) && c != '!')) {
    if (c >= 0 && !is_space(c) && c != '!' && n + 1 < sizeof buf) buf[n++] = static_cast<char>(c < 0x80 && c >= 0x20 ? c : '?'), buf[n] = 0;
    fail_at(p, t->line, t->column, "'%s' is not a number", buf);
    return false;
  }
  t->number = number_value(buf);
  if (!std::isfinite(t->number)) {
    fail_at(p, t->line, t->column, "the number %s is out of range", buf);
    return false;
  }
  return true;
}

// A text in quotes (the window at its opening quote) into p->text.
bool read_text(parser *p, token *t) {
  step(p);
  p->text.len = 0;
  text_append(&p->text, "", 0);
  for (;;) {
    if (p->cur == p->end && !refill(p)) {
      if (!p->failed) fail_at(p, t->line, t->column, "%s", "the file ends inside the text that begins here: it is truncated");
      return false;
    }
    const unsigned char *s = p->cur;
    const unsigned char *e = p->end;
    const unsigned char *q = s;
    while (q < e && *q != '"' && *q >= 0x20 && *q < 0x80) ++q;
    if (q > s) {
      size_t run = static_cast<size_t>(q - s);
      if (p->text.len + run > corvane::kMaxTextBytes) {
        fail_at(p, t->line, t->column, "%s", "a text longer than 2147483647 bytes");
        return false;
      }
      text_append(&p->text, reinterpret_cast<const char *>(s), run);
      long long col = static_cast<long long>(p->col) + static_cast<long long>(run);
      p->col = col > INT_MAX - 1 ? INT_MAX - 1 : static_cast<int>(col);
      p->after_cr = false;
      p->cur = q;
    }
    if (q == e) continue;
    unsigned char b = *q;
    if (b == '"') {
      step(p);
      if (peek(p) == '"') {
        step(p);
        text_append(&p->text, "\"", 1);
        continue;
      }
      if (p->failed) return false;
      return true;
    }
    if (b < 0x20) {
      if (control_byte(b)) {
        fail_here(p, "a control character (%s) in a text; texts hold no control characters other than tabs and line breaks",
                  shown_byte(b));
        return false;
      }
      text_append(&p->text, reinterpret_cast<const char *>(q), 1);
      step(p);
      continue;
    }
    // a character of several bytes, perhaps across the end of the window
    unsigned char seq[4];
    int need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    int have = 0;
    int line = p->line, col = p->col + 1;
    while (have < need) {
      int c = peek(p);
      if (c < 0 || (have > 0 && (c & 0xC0) != 0x80)) break;
      seq[have++] = static_cast<unsigned char>(c);
      step(p);
    }
    if (p->failed) return false;
    if (have < need || utf8_sequence(seq, seq + have) != need) {
      fail_at(p, line, col, "%s", "bytes that are not UTF-8 in a text: save the file as UTF-8 or UTF-16 text");
      return false;
    }
    // step() counted each byte that is not a continuation: one character
    text_append(&p->text, reinterpret_cast<const char *>(seq), static_cast<size_t>(need));
  }
}

// The next value; T_END at the end of the file (check p->failed).
token next_token(parser *p) {
  token t;
  t.kind = T_END;
  t.number = 0;
  t.exists = false;
  int c = skip_to_value(p);
  t.line = p->line;
  t.column = p->col + 1;
  if (c < 0) return t;
  if (c == '"') {
    if (read_text(p, &t)) t.kind = T_TEXT;
  } else if (c == '<') {
    char word[16];
    size_t n = 0;
    step(p);
    while ((c = peek(p)) >= 0 && is_letter(c) && n + 1 < sizeof word) {
      word[n++] = static_cast<char>(c);
      step(p);
    }
    word[n] = 0;
    if (c == '>' && (strcmp(word, "exists") == 0 || strcmp(word, "absent") == 0)) {
      step(p);
      t.kind = T_FLAG;
      t.exists = word[0] == 'e';
    } else if (!p->failed) {
      fail_at(p, t.line, t.column, "%s", "a '<' that does not begin <exists> or <absent>");
    }
  } else {
    if (read_number(p, &t)) t.kind = T_NUMBER;
  }
  return t;
}

const char *kind_name(token_kind k) {
  switch (k) {
    case T_NUMBER: return "a number";
    case T_TEXT: return "a text";
    case T_FLAG: return "a flag";
    default: return "the end of the file";
  }
}

// The next value, when it is of the kind wanted; otherwise false (and
// wrong() says what was found, or the reading failed already).
bool got(parser *p, token_kind want, token *t) {
  *t = next_token(p);
  return !p->failed && t->kind == want;
}

// What should have come (`what`) and what came instead.
void wrong(parser *p, const token *t, const char *what) {
  if (p->failed) return;
  if (t->kind == T_END) {
    fail_at(p, t->line, t->column, "the file ends where %s should follow: it is truncated", what);
  } else {
    fail_at(p, t->line, t->column, "%s where %s should be", kind_name(t->kind), what);
  }
}

// A description for a message, composed only when one is made.
const char *describe(const char *fmt, ...) {
  char *out = R_alloc(400, 1);
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(out, 400, fmt, ap);
  va_end(ap);
  return out;
}

bool text_is(parser *p, const char *s) { return p->text.len == strlen(s) && memcmp(p->text.data, s, p->text.len) == 0; }

// A count: a whole number from 0 to INT_MAX.
bool expect_count(parser *p, const char *what, int *out) {
  token t;
  if (!got(p, T_NUMBER, &t)) {
    wrong(p, &t, what);
    return false;
  }
  if (t.number < 0 || t.number > INT_MAX || t.number != std::floor(t.number)) {
    fail_at(p, t.line, t.column, "%s must be a whole number from 0 up, not %s", what, shown_time(t.number));
    return false;
  }
  *out = static_cast<int>(t.number);
  return true;
}

// ---- the grid -------------------------------------------------------------

struct grid_head {
  double xmin, xmax;
  bool long_layout;
};

bool read_tier(parser *p, int k) {
  token t;
  p->ctx_tier = k;
  p->ctx_item = 0;
  p->ctx_name = nullptr;
  if (!got(p, T_TEXT, &t)) {
    wrong(p, &t, describe("the class of tier %d (\"IntervalTier\" or \"TextTier\")", k));
    return false;
  }
  int klass = text_is(p, "IntervalTier") ? 1 : text_is(p, "TextTier") ? 2 : 0;
  int tier_line = t.line;
  if (!klass) {
    fail_at(p, t.line, t.column, "tier %d has the class \"%s\"; a TextGrid's tiers are \"IntervalTier\" or \"TextTier\"", k,
            shown_name(p->text.data));
    return false;
  }
  if (!got(p, T_TEXT, &t)) {
    wrong(p, &t, describe("the name of tier %d", k));
    return false;
  }
  push_chars(&p->cols[C_TIER_NAME], p->text.data, p->text.len);
  const char *name = shown_name(CHAR(STRING_ELT(p->cols[C_TIER_NAME].v, p->cols[C_TIER_NAME].n - 1)));
  p->ctx_name = name;
  if (!got(p, T_NUMBER, &t)) {
    wrong(p, &t, describe("the start time (xmin) of tier %d ('%s')", k, name));
    return false;
  }
  double txmin = t.number;
  if (!got(p, T_NUMBER, &t)) {
    wrong(p, &t, describe("the end time (xmax) of tier %d ('%s')", k, name));
    return false;
  }
  double txmax = t.number;
  int n;
  const char *unit = klass == 1 ? "interval" : "point";
  if (!expect_count(p, describe("the number of %ss of tier %d ('%s')", unit, k, name), &n)) return false;
  push_int(&p->cols[C_TIER_CLASS], klass);
  push_real(&p->cols[C_TIER_XMIN], txmin);
  push_real(&p->cols[C_TIER_XMAX], txmax);
  push_int(&p->cols[C_TIER_SIZE], n);
  push_int(&p->cols[C_TIER_LINE], tier_line);
  double prev_start = -INFINITY, prev_end = -INFINITY;
  p->ctx_point = klass == 2;
  for (int j = 1; j <= n; ++j) {
    p->ctx_item = j;
    if ((++p->steps & 0xFFFF) == 0) R_CheckUserInterrupt();
    if (p->cols[C_ITEM_TIER].n >= INT_MAX) {
      fail_at(p, p->line, p->col + 1, "%s", "the file holds more than 2147483647 intervals and points");
      return false;
    }
    if (klass == 1) {
      if (!got(p, T_NUMBER, &t)) {
        wrong(p, &t, describe("the start (xmin) of interval %d of %d of tier %d ('%s')", j, n, k, name));
        return false;
      }
      double a = t.number;
      int line = t.line, col = t.column;
      if (!got(p, T_NUMBER, &t)) {
        wrong(p, &t, describe("the end (xmax) of interval %d of %d of tier %d ('%s')", j, n, k, name));
        return false;
      }
      double b = t.number;
      if (b < a) {
        fail_at(p, t.line, t.column, "tier %d ('%s'), interval %d ends (%s) before it starts (%s)", k, name, j, shown_time(b), shown_time(a));
        return false;
      }
      if (a < prev_start) {
        fail_at(p, line, col, "tier %d ('%s'), interval %d starts (%s) before interval %d (%s): the intervals are out of order",
                k, name, j, shown_time(a), j - 1, shown_time(prev_start));
        return false;
      }
      if (a < prev_end - kOverlapSlack) {
        fail_at(p, line, col, "tier %d ('%s'), interval %d starts (%s) before interval %d ends (%s): the intervals overlap",
                k, name, j, shown_time(a), j - 1, shown_time(prev_end));
        return false;
      }
      if (!got(p, T_TEXT, &t)) {
        wrong(p, &t, describe("the text of interval %d of %d of tier %d ('%s')", j, n, k, name));
        return false;
      }
      prev_start = a;
      prev_end = b;
      push_int(&p->cols[C_ITEM_TIER], k);
      push_real(&p->cols[C_ITEM_XMIN], a);
      push_real(&p->cols[C_ITEM_XMAX], b);
      push_chars(&p->cols[C_ITEM_TEXT], p->text.data, p->text.len);
      push_flag(&p->cols[C_ITEM_FILLED], filled_text(p->text.data, p->text.len));
      push_int(&p->cols[C_ITEM_LINE], line);
    } else {
      if (!got(p, T_NUMBER, &t)) {
        wrong(p, &t, describe("the time of point %d of %d of tier %d ('%s')", j, n, k, name));
        return false;
      }
      double a = t.number;
      int line = t.line;
      if (!got(p, T_TEXT, &t)) {
        wrong(p, &t, describe("the mark of point %d of %d of tier %d ('%s')", j, n, k, name));
        return false;
      }
      push_int(&p->cols[C_ITEM_TIER], k);
      push_real(&p->cols[C_ITEM_XMIN], a);
      push_real(&p->cols[C_ITEM_XMAX], NA_REAL);
      push_chars(&p->cols[C_ITEM_TEXT], p->text.data, p->text.len);
      push_flag(&p->cols[C_ITEM_FILLED], false);
      push_int(&p->cols[C_ITEM_LINE], line);
    }
  }
  p->ctx_tier = 0;
  return true;
}

bool read_grid(parser *p, grid_head *h) {
  token t = next_token(p);
  if (p->failed) return false;
  if (t.kind != T_TEXT || !(text_is(p, "ooTextFile") || text_is(p, "ooTextFile short"))) {
    if (t.kind == T_TEXT && text_is(p, "Praat chronological TextGrid text file")) {
      fail_at(p, t.line, t.column, "%s",
              "the file is a TextGrid in the chronological layout, which is not read: save it from Praat as a text file "
              "(Save as text file or Save as short text file)");
    } else {
      fail_at(p, t.line, t.column, "%s", "the file is not a TextGrid text file: it must begin with File type = \"ooTextFile\"");
    }
    return false;
  }
  if (!got(p, T_TEXT, &t)) {
    wrong(p, &t, "the object class (Object class = \"TextGrid\")");
    return false;
  }
  if (!text_is(p, "TextGrid")) {
    fail_at(p, t.line, t.column, "the file holds a \"%s\", not a \"TextGrid\"", shown_name(p->text.data));
    return false;
  }
  p->labels = false;
  if (!got(p, T_NUMBER, &t)) {
    wrong(p, &t, "the grid's start time (xmin)");
    return false;
  }
  h->long_layout = p->labels;
  h->xmin = t.number;
  if (!got(p, T_NUMBER, &t)) {
    wrong(p, &t, "the grid's end time (xmax)");
    return false;
  }
  h->xmax = t.number;
  if (!got(p, T_FLAG, &t)) {
    wrong(p, &t, "<exists> or <absent> (whether the grid has tiers)");
    return false;
  }
  if (t.exists) {
    int tiers;
    if (!expect_count(p, "the number of tiers", &tiers)) return false;
    for (int k = 1; k <= tiers; ++k) {
      if (!read_tier(p, k)) return false;
    }
  }
  t = next_token(p);
  if (p->failed) return false;
  if (t.kind != T_END) {
    fail_at(p, t.line, t.column, "%s where the file should end: it holds more than its tiers (is the number of tiers right?)",
            kind_name(t.kind));
    return false;
  }
  return true;
}

struct run_data {
  parser *p;
  grid_head *h;
};

SEXP run_body(void *data) {
  run_data *d = static_cast<run_data *>(data);
  open_input(d->p);
  if (!d->p->failed) read_grid(d->p, d->h);
  return R_NilValue;
}

void run_cleanup(void *data, Rboolean) {
  parser *p = static_cast<parser *>(data);
  corvane::close_file(p->fd);
  p->fd = -1;
}

}  // namespace

extern "C" SEXP _read_textgrid(SEXP source) {
  const char *fn = "_read_textgrid";
  if (TYPEOF(source) != RAWSXP && (TYPEOF(source) != STRSXP || XLENGTH(source) != 1 || STRING_ELT(source, 0) == NA_STRING)) {
    Rf_error("%s(): the source must be a raw vector or one file path", fn);
  }
  parser *p = reinterpret_cast<parser *>(R_alloc(1, sizeof(parser)));
  memset(p, 0, sizeof *p);
  p->fd = -1;
  p->line = 1;
  text_init(&p->text, nullptr, 256);
  if (TYPEOF(source) == RAWSXP) {
    p->mem = RAW(source);
    p->mem_len = static_cast<size_t>(XLENGTH(source));
  }
  // the scratch first: nothing that can raise an R error comes between the
  // open and the protected run that closes the file
  p->raw = reinterpret_cast<unsigned char *>(R_alloc(kChunk, 1));
  p->dec = reinterpret_cast<unsigned char *>(R_alloc(kChunk / 2 * 3 + 8, 1));
  grid_head h = {0, 0, false};
  run_data d = {p, &h};
  SEXP cont = Rf_protect(R_MakeUnwindCont());
  for (int c = 0; c < C_COUNT; ++c) col_init(&p->cols[c], col_types[c]);
  if (TYPEOF(source) == STRSXP) {
    const char *path = Rf_translateChar(STRING_ELT(source, 0));
    long long size = 0;
    unsigned long long dev = 0, ino = 0;
    const char *why = "";
    // not blocking on a FIFO; only a regular file is read
    p->fd = corvane::open_regular(path, &size, &dev, &ino, &why);
    if (p->fd < 0) Rf_error("%s(): cannot open the file: %s", fn, why);
  }
  // from here on the file is closed on every way out
  R_UnwindProtect(run_body, &d, run_cleanup, p, cont);
  run_cleanup(p, FALSE);
  if (p->failed) {
    if (p->err_line <= 0) Rf_error("%s(): %s", fn, p->message);
    Rf_error("%s(): line %d, column %d: %s", fn, p->err_line, p->err_col, p->message);
  }
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, C_COUNT + 4));
  SEXP names = Rf_protect(Rf_allocVector(STRSXP, C_COUNT + 4));
  SET_VECTOR_ELT(out, 0, Rf_mkString(h.long_layout ? "long" : "short"));
  SET_STRING_ELT(names, 0, Rf_mkChar("format"));
  SET_VECTOR_ELT(out, 1, Rf_mkString(encoding_names[p->enc]));
  SET_STRING_ELT(names, 1, Rf_mkChar("encoding"));
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal(h.xmin));
  SET_STRING_ELT(names, 2, Rf_mkChar("xmin"));
  SET_VECTOR_ELT(out, 3, Rf_ScalarReal(h.xmax));
  SET_STRING_ELT(names, 3, Rf_mkChar("xmax"));
  for (int c = 0; c < C_COUNT; ++c) {
    SET_VECTOR_ELT(out, 4 + c, col_clip(&p->cols[c]));
    SET_STRING_ELT(names, 4 + c, Rf_mkChar(col_names[c]));
  }
  Rf_setAttrib(out, R_NamesSymbol, names);
  // the columns' entries, the continuation's, `out` and `names`
  Rf_unprotect(C_COUNT + 3);
  return out;
}

extern "C" SEXP _hold_in(SEXP cs, SEXP ce, SEXP ps, SEXP pe, SEXP eps, SEXP same) {
  const char *fn = "_hold_in";
  SEXP args[4] = {cs, ce, ps, pe};
  const char *arg_names[4] = {"cs", "ce", "ps", "pe"};
  for (int i = 0; i < 4; ++i) {
    if (TYPEOF(args[i]) != REALSXP) Rf_error("%s(): '%s' must be a double vector", fn, arg_names[i]);
  }
  if (XLENGTH(cs) != XLENGTH(ce)) Rf_error("%s(): 'cs' and 'ce' must have the same length", fn);
  if (XLENGTH(ps) != XLENGTH(pe)) Rf_error("%s(): 'ps' and 'pe' must have the same length", fn);
  if (TYPEOF(eps) != REALSXP || XLENGTH(eps) != 1 || !std::isfinite(REAL(eps)[0]) || REAL(eps)[0] < 0) {
    Rf_error("%s(): 'eps' must be one finite number, 0 or more", fn);
  }
  if (TYPEOF(same) != LGLSXP || XLENGTH(same) != 1 || LOGICAL(same)[0] == NA_LOGICAL) {
    Rf_error("%s(): 'same' must be TRUE or FALSE", fn);
  }
  const double *a = REAL(cs), *b = REAL(ce), *p = REAL(ps), *q = REAL(pe);
  double tol = REAL(eps)[0];
  bool coincide = LOGICAL(same)[0] == TRUE;
  R_xlen_t m = XLENGTH(ps), n = XLENGTH(cs);
  if (n > INT_MAX || m > INT_MAX) Rf_error("%s(): more than %d intervals", fn, INT_MAX);
  for (R_xlen_t j = 0; j < m; ++j) {
    if (ISNAN(p[j]) || ISNAN(q[j]) || (j > 0 && p[j] < p[j - 1])) Rf_error("%s(): 'ps' must be sorted and without NA", fn);
  }
  SEXP out = Rf_protect(Rf_allocVector(INTSXP, n));
  int *o = INTEGER(out);
  R_xlen_t last = 0;  // the answer for the interval before: most come in order
  for (R_xlen_t i = 0; i < n; ++i) {
    if ((i & 0xFFFFF) == 0xFFFFF) R_CheckUserInterrupt();
    o[i] = NA_INTEGER;
    double x = a[i], y = b[i];
    if (ISNAN(x) || ISNAN(y) || m == 0) continue;
    double key = x + tol;
    // the number of starts at most key, searched from the last answer
    R_xlen_t lo, hi;  // it lies in [lo, hi]
    if (last > 0 && p[last - 1] <= key) {
      lo = last;
      hi = m;
      if (lo < m && p[lo] > key) hi = lo;
    } else {
      lo = 0;
      hi = last > 0 ? last - 1 : m;
    }
    while (lo < hi) {
      R_xlen_t mid = lo + (hi - lo) / 2;
      if (p[mid] <= key) lo = mid + 1; else hi = mid;
    }
    last = lo;
    if (lo == 0) continue;
    R_xlen_t k = lo - 1;
    if (x < p[k] - tol || y > q[k] + tol) continue;
    if (coincide && (std::fabs(x - p[k]) > tol || std::fabs(y - q[k]) > tol)) continue;
    o[i] = static_cast<int>(k + 1);
  }
  Rf_unprotect(1);
  return out;
}
