// Fuzzes the dictionary reader _read_mdf on the lines the file reader
// _read_lines_buffer makes of arbitrary bytes, as read_mdf() calls them.
// The first byte chooses whether the lines that are not UTF-8 are replaced
// by their Latin-1 reading (as the R layer does with latin1 = TRUE) and
// whether the lines are also given in chunks of one line each; the rest is
// the file.  Besides memory errors and the protect stack it checks what
// the reader promises: one value per row in every column, all of them UTF-8
// text without control characters, rows unit by unit and sense by sense,
// ids that read the same one by one and all at once, and the same table
// from the chunks of one line.
#include "fuzz_common.h"

#include "formats/mdf.h"
#include "foundation/utf8.h"
#include "import/file_lines.h"

namespace {

struct Args {
  bool replace;
  bool one_line_chunks;
  std::string bytes;
};

void check_text(SEXP s) {
  if (s == NA_STRING) return;
  const char *p = CHAR(s);
  int n = LENGTH(s);
  if (!corvane::valid_utf8(p, static_cast<size_t>(n))) abort();
  for (int i = 0; i < n; i++) {
    unsigned char b = static_cast<unsigned char>(p[i]);
    if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) abort();
  }
}

int element(SEXP out, const char *name) {
  SEXP names = Rf_getAttrib(out, R_NamesSymbol);
  for (R_xlen_t k = 0; k < XLENGTH(names); k++)
    if (std::strcmp(CHAR(STRING_ELT(names, k)), name) == 0) return static_cast<int>(k);
  abort();
}

void check(SEXP out) {
  if (TYPEOF(out) != VECSXP || XLENGTH(out) != 15) abort();
  SEXP row_unit = VECTOR_ELT(out, element(out, "row_unit")), row_sense = VECTOR_ELT(out, element(out, "row_sense"));
  SEXP unit_line = VECTOR_ELT(out, element(out, "unit_line")), unit_main = VECTOR_ELT(out, element(out, "unit_main"));
  R_xlen_t R = XLENGTH(row_unit), U = XLENGTH(unit_line);
  if (XLENGTH(row_sense) != R || XLENGTH(unit_main) != U) abort();
  R_xlen_t S = 0;
  for (R_xlen_t r = 0; r < R; r++) S += INTEGER(row_sense)[r] != NA_INTEGER;
  int last_unit = 0, last_sense = 0;
  for (R_xlen_t r = 0; r < R; r++) {
    int u = INTEGER(row_unit)[r], s = INTEGER(row_sense)[r];
    if (u < last_unit || u > U || u < 1) abort();
    if (s != NA_INTEGER) {
      if (s <= last_sense || s > S) abort();
      last_sense = s;
    }
    last_unit = u;
  }
  for (R_xlen_t u = 0; u < U; u++) {
    int m = INTEGER(unit_main)[u];
    if (m < 1 || m > u + 1 || INTEGER(unit_main)[m - 1] != m) abort();
    if (u > 0 && INTEGER(unit_line)[u] <= INTEGER(unit_line)[u - 1]) abort();
  }
  SEXP columns = VECTOR_ELT(out, element(out, "columns")), marker = VECTOR_ELT(out, element(out, "marker"));
  if (XLENGTH(columns) != XLENGTH(marker)) abort();
  for (R_xlen_t c = 0; c < XLENGTH(columns); c++) {
    SEXP col = VECTOR_ELT(columns, c);
    if (col == R_NilValue) continue;
    if (TYPEOF(col) != STRSXP || XLENGTH(col) != R) abort();
    for (R_xlen_t r = 0; r < R; r++) check_text(STRING_ELT(col, r));
    // all at once: the same strings
    const SEXP *all = static_cast<const SEXP *>(DATAPTR_RO(col));
    for (R_xlen_t r = 0; r < R; r++)
      if (all[r] != STRING_ELT(col, r)) abort();
  }
  for (R_xlen_t k = 0; k < XLENGTH(marker); k++) check_text(STRING_ELT(marker, k));
  SEXP header = VECTOR_ELT(out, element(out, "header"));
  for (R_xlen_t k = 0; k < XLENGTH(header); k++) check_text(STRING_ELT(header, k));
  SEXP mt = VECTOR_ELT(out, element(out, "morph_type"));
  if (TYPEOF(mt) != STRSXP || XLENGTH(mt) != R) abort();
  // the values made on demand, one by one, then all at once
  const char *ids[] = {"entry_id", "sense_id", "main_entry", "form", "pos"};
  for (const char *name : ids) {
    SEXP v = VECTOR_ELT(out, element(out, name));
    if (XLENGTH(v) != R) abort();
    SEXP one = Rf_protect(Rf_allocVector(STRSXP, R));
    for (R_xlen_t r = 0; r < R; r++) SET_STRING_ELT(one, r, STRING_ELT(v, r));
    const SEXP *all = static_cast<const SEXP *>(DATAPTR_RO(v));
    for (R_xlen_t r = 0; r < R; r++) {
      if (all[r] != STRING_ELT(one, r) && std::strcmp(CHAR(all[r]), CHAR(STRING_ELT(one, r))) != 0) abort();
      check_text(all[r]);
    }
    Rf_unprotect(1);
  }
}

SEXP body(void *data) {
  Args *a = static_cast<Args *>(data);
  SEXP raw = Rf_protect(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(a->bytes.size())));
  if (!a->bytes.empty()) memcpy(RAW(raw), a->bytes.data(), a->bytes.size());
  SEXP markers = Rf_protect(Rf_mkString("lx"));
  SEXP read = Rf_protect(_read_lines_buffer(raw, markers, R_NilValue));
  if (VECTOR_ELT(read, 7) != R_NilValue) {  // not text
    Rf_unprotect(3);
    return R_NilValue;
  }
  SEXP buffer = VECTOR_ELT(read, 11), starts = VECTOR_ELT(read, 12), invalid = VECTOR_ELT(read, 2);
  R_xlen_t nbad = a->replace ? XLENGTH(invalid) : 0;
  SEXP at = Rf_protect(Rf_allocVector(INTSXP, nbad));
  SEXP text = Rf_protect(Rf_allocVector(STRSXP, nbad));
  // the chunks one after the other, to find a line's bytes
  R_xlen_t nchunks = XLENGTH(buffer);
  for (R_xlen_t k = 0; k < nbad; k++) {
    int line = INTEGER(invalid)[k];
    INTEGER(at)[k] = line;
    int off = INTEGER(starts)[line - 1], len = INTEGER(starts)[line] - off - 1;
    int base = 0;
    for (R_xlen_t c = 0; c < nchunks; c++) {
      int size = static_cast<int>(XLENGTH(VECTOR_ELT(buffer, c)));
      if (off < base + size) {
        SET_STRING_ELT(text, k, fuzz::latin1_reading(RAW(VECTOR_ELT(buffer, c)) + (off - base), len));
        break;
      }
      base += size;
    }
  }
  SEXP src = Rf_protect(Rf_allocVector(VECSXP, 4));
  SET_VECTOR_ELT(src, 0, buffer);
  SET_VECTOR_ELT(src, 1, starts);
  SET_VECTOR_ELT(src, 2, at);
  SET_VECTOR_ELT(src, 3, text);
  SEXP label = Rf_protect(Rf_mkString("dict.txt"));
  SEXP out = Rf_protect(_read_mdf(src, label));
  check(out);
  if (a->one_line_chunks) {
    // the same lines, a chunk for each
    R_xlen_t nlines = XLENGTH(starts) - 1;
    SEXP chunks = Rf_protect(Rf_allocVector(VECSXP, nlines));
    SEXP starts2 = Rf_protect(Rf_allocVector(INTSXP, nlines + 1));
    int pos = 0, base = 0;
    R_xlen_t c = 0;
    for (R_xlen_t i = 0; i < nlines; i++) {
      int off = INTEGER(starts)[i], len = INTEGER(starts)[i + 1] - off;
      while (off >= base + static_cast<int>(XLENGTH(VECTOR_ELT(buffer, c)))) base += static_cast<int>(XLENGTH(VECTOR_ELT(buffer, c++)));
      SEXP one = Rf_allocVector(RAWSXP, len);
      SET_VECTOR_ELT(chunks, i, one);
      memcpy(RAW(one), RAW(VECTOR_ELT(buffer, c)) + (off - base), static_cast<size_t>(len));
      INTEGER(starts2)[i] = pos;
      pos += len;
    }
    INTEGER(starts2)[nlines] = pos;
    SET_VECTOR_ELT(src, 0, chunks);
    SET_VECTOR_ELT(src, 1, starts2);
    SEXP again = Rf_protect(_read_mdf(src, label));
    if (!R_compute_identical(out, again, 0)) abort();
    Rf_unprotect(3);
  }
  Rf_unprotect(8);
  return R_NilValue;
}

// The input decoded into the arguments.
void decode(fuzz::Reader &in, Args &a) {
  uint8_t b0 = in.byte();
  a.replace = b0 & 1;
  a.one_line_chunks = b0 & 2;
  while (!in.done()) a.bytes.push_back(static_cast<char>(in.byte()));
}

}  // namespace

// R started once, and the class of the ids registered as the package's
// init does it.
FUZZ_INIT_WITH(corvane::register_mdf_ids(nullptr))
FUZZ_INPUT_THEN("read_mdf", Args, decode, body, fuzz::nothing_after)
