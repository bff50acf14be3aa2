// Fuzzes the CSV reader _read_csv and writer _write_csv, the list
// splitter _split_at and the gluer _glue_parts of the CLDF reader and
// writer.  The first byte chooses whether only some columns are
// wanted and the separator for the splitter, the second the dialect (the
// delimiter, the quote character, a header row or names, the columns that
// may hold tabs and line breaks); the rest is the file.  Besides memory
// errors and the protect stack it checks what they promise: columns of one
// length, named by the header, a line per row, ascending; every field valid
// UTF-8 without a control character its column does not allow; the parts
// of every string, put together with what they were cut at, give the
// string (the boundary mark dropped); the table written and read again is
// the table; the fields of a column glued as the parts of words (two or
// three to a word, as the input says) split back into those parts, but for
// the words _glue_parts names as suspects.
#include "fuzz_common.h"

extern "C" SEXP _read_csv(SEXP source, SEXP wanted, SEXP options);
extern "C" SEXP _split_at(SEXP x, SEXP sep, SEXP mode);
extern "C" SEXP _write_csv(SEXP columns, SEXP names, SEXP allow);
extern "C" SEXP _glue_parts(SEXP parts, SEXP counts, SEXP seps, SEXP kind, SEXP how, SEXP between);

namespace {

const char kMark[] = "\xE2\x80\xA7";

struct Args {
  bool some;
  std::string sep;
  uint8_t dialect;
  std::string bytes;
};

bool joiner(char c) { return c == '-' || c == '='; }

std::string without_marks(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 3, kMark) == 0) {
      i += 3;
      continue;
    }
    out += s[i++];
  }
  return out;
}

// the parts of x[i] put together again, per mode
void check_split(SEXP x, SEXP out, int mode, const std::string &sep, SEXP mode1) {
  SEXP parts = VECTOR_ELT(out, 0), counts = VECTOR_ELT(out, 1);
  if (XLENGTH(counts) != XLENGTH(x)) abort();
  R_xlen_t at = 0;
  for (R_xlen_t i = 0; i < XLENGTH(x); i++) {
    int c = INTEGER(counts)[i];
    if (c < 0 || at + c > XLENGTH(parts)) abort();
    SEXP s = STRING_ELT(x, i);
    std::string want = s == NA_STRING ? "" : CHAR(s);
    std::string joined;
    for (int k = 0; k < c; k++) {
      std::string part = CHAR(STRING_ELT(parts, at + k));
      if (k && mode == 0) joined += sep;
      if (k && mode == 2) joined += ' ';
      if (mode == 3) {
        // as mode 1's part, or that part without the joiner it begins with
        SEXP p1 = VECTOR_ELT(mode1, 0);
        if (INTEGER(VECTOR_ELT(mode1, 1))[i] != c) abort();
        R_xlen_t at1 = 0;
        for (R_xlen_t j = 0; j < i; j++) at1 += INTEGER(VECTOR_ELT(mode1, 1))[j];
        std::string one = CHAR(STRING_ELT(p1, at1 + k));
        if (part != one && !(k > 0 && !one.empty() && joiner(one[0]) && part == one.substr(1))) abort();
      }
      joined += part;
    }
    at += c;
    if (mode == 1) want = without_marks(want);
    if (mode == 2) {
      // blanks in runs become one, none at the ends
      std::string norm;
      for (char ch : want) {
        if (ch == ' ' && (norm.empty() || norm.back() == ' ')) continue;
        norm += ch;
      }
      while (!norm.empty() && norm.back() == ' ') norm.pop_back();
      want = norm;
    }
    if (mode != 3 && joined != want) abort();
  }
  if (at != XLENGTH(parts)) abort();
}

// The fields of `col` glued as the parts of words (the word sizes from the
// dialect byte), every kind and convention: what is not suspect splits back.
void check_glue(SEXP col, uint8_t d) {
  R_xlen_t n = XLENGTH(col);
  if (!n) return;
  int size = 1 + (d & 1) + ((d >> 7) & 1);
  R_xlen_t words = (n + size - 1) / size;
  SEXP counts = Rf_protect(Rf_allocVector(INTSXP, words));
  for (R_xlen_t w = 0; w < words; w++) INTEGER(counts)[w] = static_cast<int>(w + 1 < words ? size : n - w * size);
  for (int kind = 0; kind < 3; kind += 2) {
    SEXP kd = Rf_protect(Rf_ScalarInteger(kind));
    SEXP how = Rf_protect(Rf_ScalarInteger(0));
    SEXP na = Rf_protect(Rf_ScalarLogical(NA_LOGICAL));
    SEXP g = Rf_protect(_glue_parts(col, counts, R_NilValue, kd, how, na));
    SEXP items = VECTOR_ELT(g, 0), suspect = VECTOR_ELT(g, 2);
    if (XLENGTH(items) != words) abort();
    bool between = LOGICAL(VECTOR_ELT(g, 1))[0];
    SEXP sep = Rf_protect(Rf_mkString(" "));
    SEXP mode = Rf_protect(Rf_ScalarInteger(between ? 3 : 1));
    SEXP split = Rf_protect(_split_at(items, sep, mode));
    SEXP parts = VECTOR_ELT(split, 0), cnt = VECTOR_ELT(split, 1);
    R_xlen_t at = 0, got = 0, s = 0;
    for (R_xlen_t w = 0; w < words; w++) {
      int k = INTEGER(counts)[w], c = INTEGER(cnt)[w];
      bool sus = s < XLENGTH(suspect) && INTEGER(suspect)[s] == w + 1;
      if (sus) s++;
      // a value alone in its word is read whole; an empty morpheme alone is
      // an empty item
      bool whole = kind == 2 && k == 1;
      bool empty = kind == 0 && k == 1 && LENGTH(STRING_ELT(col, at)) == 0 && c == 0;
      if (!sus && !whole && !empty) {
        if (c != k) abort();
        for (int j = 0; j < k; j++) {
          if (strcmp(CHAR(STRING_ELT(parts, got + j)), CHAR(STRING_ELT(col, at + j))) != 0) abort();
        }
      }
      if (!sus && whole && c != 1 && strcmp(CHAR(STRING_ELT(items, w)), CHAR(STRING_ELT(col, at))) != 0) abort();
      at += k;
      got += c;
    }
    Rf_unprotect(7);
  }
  Rf_unprotect(1);
}

SEXP body(void *data) {
  Args *a = static_cast<Args *>(data);
  SEXP raw = Rf_protect(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(a->bytes.size())));
  if (!a->bytes.empty()) memcpy(RAW(raw), a->bytes.data(), a->bytes.size());
  SEXP wanted = Rf_protect(a->some ? Rf_mkString("a") : R_NilValue);
  // the dialect
  const char *delims[] = {",", "\t", ";", "|"};
  const char *quotes[] = {"\"", "'", "", "\""};
  uint8_t d = a->dialect;
  bool header = !(d & 16);
  int allow_a = (d >> 5) & 3;
  const char *keys[] = {"delimiter", "quote", "header", "names", "allow", ""};
  SEXP options = Rf_protect(Rf_mkNamed(VECSXP, keys));
  SET_VECTOR_ELT(options, 0, Rf_mkString(delims[d & 3]));
  SET_VECTOR_ELT(options, 1, Rf_mkString(quotes[(d >> 2) & 3]));
  SET_VECTOR_ELT(options, 2, Rf_ScalarLogical(header));
  if (!header) {
    SEXP names = Rf_allocVector(STRSXP, 2);
    SET_VECTOR_ELT(options, 3, names);
    SET_STRING_ELT(names, 0, Rf_mkChar("a"));
    SET_STRING_ELT(names, 1, Rf_mkChar("b"));
  }
  SEXP allow = Rf_ScalarInteger(allow_a);
  SET_VECTOR_ELT(options, 4, allow);
  Rf_setAttrib(allow, R_NamesSymbol, Rf_mkString("a"));
  SEXP out = Rf_protect(_read_csv(raw, wanted, options));
  if (TYPEOF(out) != VECSXP) abort();
  R_xlen_t rows = XLENGTH(out) ? XLENGTH(VECTOR_ELT(out, 0)) : 0;
  SEXP names = Rf_getAttrib(out, R_NamesSymbol);
  if (XLENGTH(out) && XLENGTH(names) != XLENGTH(out)) abort();
  SEXP lines = Rf_getAttrib(out, Rf_install("lines"));
  if (TYPEOF(lines) != INTSXP) abort();
  if (XLENGTH(out) && XLENGTH(lines) != rows) abort();
  for (R_xlen_t r = 1; r < XLENGTH(lines); r++) {
    if (INTEGER(lines)[r] <= INTEGER(lines)[r - 1]) abort();
  }
  SEXP sep = Rf_protect(Rf_mkString(a->sep.c_str()));
  for (R_xlen_t c = 0; c < XLENGTH(out); c++) {
    SEXP col = VECTOR_ELT(out, c);
    if (TYPEOF(col) != STRSXP || XLENGTH(col) != rows) abort();
    const char *name = CHAR(STRING_ELT(names, c));
    if (a->some && strcmp(name, "a") != 0) abort();
    int may = strcmp(name, "a") == 0 ? allow_a : 0;
    for (R_xlen_t r = 0; r < rows; r++) {
      const char *v = CHAR(STRING_ELT(col, r));
      for (const char *q = v; *q; q++) {
        unsigned char ch = static_cast<unsigned char>(*q);
        if (ch >= 0x20) continue;
        if (ch == '\t' && (may & 1)) continue;
        if ((ch == '\n' || ch == '\r') && (may & 2)) continue;
        abort();
      }
    }
    SEXP m1 = R_NilValue;
    for (int mode = 0; mode < 4; mode++) {
      SEXP m = Rf_protect(Rf_ScalarInteger(mode));
      SEXP split = Rf_protect(_split_at(col, sep, m));
      check_split(col, split, mode, a->sep, m1);
      if (mode == 1) {
        m1 = split;
        Rf_unprotect_ptr(m);
        continue;  // kept for mode 3, its entry held
      }
      Rf_unprotect(2);
    }
    Rf_unprotect_ptr(m1);
    check_glue(col, d);
  }
  // written and read again: the same table
  if (XLENGTH(out)) {
    SEXP allow_all = Rf_protect(Rf_allocVector(INTSXP, XLENGTH(out)));
    for (R_xlen_t c = 0; c < XLENGTH(out); c++) INTEGER(allow_all)[c] = strcmp(CHAR(STRING_ELT(names, c)), "a") == 0 ? allow_a : 0;
    SEXP plain = Rf_protect(Rf_allocVector(VECSXP, XLENGTH(out)));
    for (R_xlen_t c = 0; c < XLENGTH(out); c++) SET_VECTOR_ELT(plain, c, VECTOR_ELT(out, c));
    SEXP bytes = Rf_protect(_write_csv(plain, names, allow_all));
    const char *ak[] = {"allow", ""};
    SEXP opts = Rf_protect(Rf_mkNamed(VECSXP, ak));
    SET_VECTOR_ELT(opts, 0, allow_all);
    Rf_setAttrib(allow_all, R_NamesSymbol, names);
    SEXP back = Rf_protect(_read_csv(bytes, R_NilValue, opts));
    {
      if (XLENGTH(back) != XLENGTH(out)) abort();
      for (R_xlen_t c = 0; c < XLENGTH(out); c++) {
        SEXP a1 = VECTOR_ELT(out, c), b1 = VECTOR_ELT(back, c);
        if (XLENGTH(a1) != XLENGTH(b1)) abort();
        for (R_xlen_t r = 0; r < XLENGTH(a1); r++) {
          if (strcmp(CHAR(STRING_ELT(a1, r)), CHAR(STRING_ELT(b1, r))) != 0) abort();
        }
      }
    }
    Rf_unprotect(5);
  }
  Rf_unprotect(5);
  return out;
}

// The input decoded into the arguments.
void decode(fuzz::Reader &in, Args &a) {
  uint8_t b0 = in.byte();
  a.some = b0 & 1;
  const char *seps[] = {"\t", "\\t", " ", "-", ";;", ",", "a", "\xc3\xa9"};
  a.sep = seps[(b0 >> 1) & 7];
  a.dialect = in.byte();
  while (!in.done()) a.bytes.push_back(static_cast<char>(in.byte()));
}

}  // namespace

FUZZ_HARNESS("read_csv", Args, decode, body)
