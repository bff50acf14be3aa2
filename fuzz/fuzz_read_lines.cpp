// Fuzzes the file reader _read_lines on arbitrary bytes (a file's content)
// and on the same bytes as lines.  The first byte chooses the mode and how
// many markers of a small pool to pass; for bytes, the second byte may ask
// for the same bytes to be read back from a file in small chunks, which
// must give the same result; the rest is the input.  Besides
// memory errors it checks what the reader promises: one classification per
// line, no line ending inside a line, the invalid lines in order and in
// range, and counts that add up.
#include "fuzz_common.h"

#include <unistd.h>

#include "import/file_lines.h"

namespace {
const char *const marker_pool[] = {"ref", "tx", "mb", "", "ge", "\\", "ft", "nt"};

struct Args {
  int mode;
  int chunk;         // > 0: also read the bytes from a file in chunks of this size
  std::string path;
  std::vector<std::string> markers;
  std::string bytes;
  std::vector<std::string> lines;
};

void check(SEXP out, R_xlen_t nlines_given) {
  if (TYPEOF(out) != VECSXP || XLENGTH(out) != 11) abort();
  if (VECTOR_ELT(out, 7) != R_NilValue) {
    SEXP b = VECTOR_ELT(out, 7);
    if (TYPEOF(b) != INTSXP || XLENGTH(b) != 3 || INTEGER(b)[0] < 1 || INTEGER(b)[1] < 1) abort();
    return;
  }
  SEXP lines = VECTOR_ELT(out, 0), tier = VECTOR_ELT(out, 1), invalid = VECTOR_ELT(out, 2);
  R_xlen_t n = XLENGTH(tier);
  if (nlines_given >= 0 && n != nlines_given) abort();
  if (lines != R_NilValue) {
    if (XLENGTH(lines) != n) abort();
    for (R_xlen_t i = 0; i < n; i++) {
      SEXP s = STRING_ELT(lines, i);
      if (std::memchr(CHAR(s), '\n', static_cast<size_t>(LENGTH(s))) ||
          std::memchr(CHAR(s), '\r', static_cast<size_t>(LENGTH(s))))
        abort();
    }
  }
  for (R_xlen_t i = 0; i < n; i++)
    if (INTEGER(tier)[i] < -2) abort();
  int last = 0;
  for (R_xlen_t i = 0; i < XLENGTH(invalid); i++) {
    int v = INTEGER(invalid)[i];
    if (v <= last || v > n) abort();
    last = v;
  }
  SEXP total = VECTOR_ELT(out, 4), in_records = VECTOR_ELT(out, 5);
  for (R_xlen_t k = 0; k < XLENGTH(total); k++)
    if (INTEGER(in_records)[k] > INTEGER(total)[k] || INTEGER(total)[k] < 1) abort();
  // record lines have tier 1; each continuation line has tier -2 and an
  // anchor above it with a marker
  SEXP records = VECTOR_ELT(out, 8), cont = VECTOR_ELT(out, 9), anchor = VECTOR_ELT(out, 10);
  for (R_xlen_t k = 0; k < XLENGTH(records); k++)
    if (INTEGER(tier)[INTEGER(records)[k] - 1] != 1) abort();
  if (XLENGTH(cont) != XLENGTH(anchor)) abort();
  for (R_xlen_t k = 0; k < XLENGTH(cont); k++) {
    int c = INTEGER(cont)[k], a = INTEGER(anchor)[k];
    if (c < 1 || c > n || a < 1 || a >= c || INTEGER(tier)[c - 1] != -2 || INTEGER(tier)[a - 1] < 0) abort();
  }
}

SEXP body(void *data) {
  Args *a = static_cast<Args *>(data);
  SEXP markers = Rf_protect(fuzz::strings_value(a->markers.data(), a->markers.size(), 1));
  SEXP input;
  R_xlen_t given = -1;
  if (a->mode == 0) {
    input = Rf_protect(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(a->bytes.size())));
    if (!a->bytes.empty()) std::memcpy(RAW(input), a->bytes.data(), a->bytes.size());
  } else {
    input = Rf_protect(fuzz::strings_value(a->lines.data(), a->lines.size(), a->mode));
    given = static_cast<R_xlen_t>(a->lines.size());
  }
  SEXP out = Rf_protect(_read_lines(input, markers, R_NilValue));
  check(out, given);
  if (a->mode == 0 && a->chunk > 0) {
    // the same bytes from a file, read in small chunks, give the same
    FILE *f = std::fopen(a->path.c_str(), "wb");
    if (f == nullptr) abort();
    if (!a->bytes.empty() && std::fwrite(a->bytes.data(), 1, a->bytes.size(), f) != a->bytes.size()) abort();
    std::fclose(f);
    SEXP path = Rf_protect(Rf_mkString(a->path.c_str()));
    SEXP size = Rf_protect(Rf_allocVector(REALSXP, 2));
    REAL(size)[0] = static_cast<double>(a->bytes.size());
    REAL(size)[1] = a->chunk;
    SEXP again = Rf_protect(_read_lines(path, markers, size));
    if (!R_compute_identical(out, again, 0)) abort();
    Rf_unprotect(3);
  }
  Rf_unprotect(3);
  return out;
}
}  // namespace

FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Reader in(data, size);
  Args a;
  uint8_t head = in.byte();
  a.mode = (head & 0x80) ? 1 + ((head >> 5) & 1) : 0;  // raw bytes, or lines (UTF-8 or bytes marks)
  size_t nm = head & 7;
  for (size_t i = 0; i < nm; i++) a.markers.push_back(marker_pool[(head + 3 * i) % 8]);
  a.chunk = 0;
  if (a.mode == 0) {
    uint8_t c = in.byte();
    if (c & 0x80) {
      a.chunk = 1 + (c & 15);
      const char *tmp = getenv("TMPDIR");
      a.path = std::string(tmp ? tmp : "/tmp") + "/fuzz_read_lines_" + std::to_string(getpid());
    }
    a.bytes = in.rest();
  } else {
    while (!in.done()) a.lines.push_back(fuzz::no_nul(in.until('\n')));
  }
  fuzz::run_guarded("_read_lines", body, &a);
  return 0;
}
