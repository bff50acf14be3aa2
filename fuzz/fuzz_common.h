// Shared plumbing of the libFuzzer harnesses: R is embedded in the fuzzer
// process (started once in LLVMFuzzerInitialize), each input is decoded into
// plain C++ data by the harness, and a body function builds the R arguments
// from that data and calls the entry point under R_tryCatchError, so an R
// error is an ordinary outcome and only memory errors, undefined behaviour
// and an unbalanced protect stack are crashes.  The body itself holds no
// object with a destructor (an R error unwinds it).
// Built and run by tools/hardening/fuzz.sh.
#ifndef CORVANE_FUZZ_COMMON_H
#define CORVANE_FUZZ_COMMON_H

#define R_INTERFACE_PTRS 1
#define CSTACK_DEFNS 1
#define HAVE_UINTPTR_T 1
#include <Rembedded.h>
#include <Rinterface.h>
#include <Rinternals.h>
#include <R_ext/Parse.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <corvane.h>

extern "C" int R_PPStackTop;  // exported by libR

namespace fuzz {

inline void quiet_console(const char *, int, int) {}

inline void start_r() {
  static bool started = false;
  if (started) return;
  started = true;
  setenv("R_HOME", CORVANE_R_HOME, 0);
  R_SignalHandlers = 0;  // leave SIGSEGV and friends to the sanitizers
  const char *argv[] = {"R", "--vanilla", "--silent", "--no-echo", "--no-save"};
  Rf_initEmbeddedR(5, const_cast<char **>(argv));
  R_CStackLimit = static_cast<uintptr_t>(-1);  // the fuzzer's stack, not R's guess
  if (!getenv("FUZZ_VERBOSE")) {
    R_Outputfile = nullptr;
    R_Consolefile = nullptr;
    ptr_R_WriteConsole = nullptr;
    ptr_R_WriteConsoleEx = quiet_console;
  }
}

inline SEXP swallow_error(SEXP, void *) { return R_NilValue; }

// Runs body(data) with R errors caught; aborts when the protect stack is
// not where it was (after a success; R restores it itself after an error).
// Transient memory (R_alloc) is released after the call, as .Call would.
inline void run_guarded(const char *what, SEXP (*body)(void *), void *data) {
  int depth = R_PPStackTop;
  const void *vmax = vmaxget();
  R_tryCatchError(body, data, swallow_error, nullptr);
  vmaxset(vmax);
  if (R_PPStackTop != depth) {
    fprintf(stderr, "%s: protect stack depth %d after the call, %d before\n", what, R_PPStackTop, depth);
    abort();
  }
}

// Sequential reader over the fuzz input; reads past the end give zeros.
struct Reader {
  const uint8_t *p;
  size_t n;
  size_t at = 0;
  Reader(const uint8_t *data, size_t size) : p(data), n(size) {}
  bool done() const { return at >= n; }
  uint8_t byte() { return at < n ? p[at++] : 0; }
  int32_t int32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = (v << 8) | byte();
    return static_cast<int32_t>(v);
  }
  // A small number in [0, m) most of the time; sometimes an edge value.
  int small(int m) { return m > 0 ? byte() % m : 0; }
  // Up to the next `sep` byte (not included) or the end.
  std::string until(uint8_t sep) {
    std::string s;
    while (at < n && p[at] != sep) s.push_back(static_cast<char>(p[at++]));
    if (at < n) at++;
    return s;
  }
  std::string rest() {
    std::string s(reinterpret_cast<const char *>(p + at), n - at);
    at = n;
    return s;
  }
};

// R strings cannot hold NUL: cut at the first one.
inline std::string no_nul(const std::string &s) { return s.substr(0, s.find('\0')); }

// A logical flag from two bits: FALSE, TRUE, NA, or 2 (as integer).
inline SEXP flag_value(int code) {
  switch (code & 3) {
    case 0: return Rf_ScalarLogical(0);
    case 1: return Rf_ScalarLogical(1);
    case 2: return Rf_ScalarLogical(NA_LOGICAL);
    default: return Rf_ScalarInteger(2);
  }
}

// A character vector from strings; `enc` 0 native, 1 UTF-8, 2 bytes, 3 latin1.
inline SEXP strings_value(const std::string *s, size_t n, int enc) {
  static const cetype_t encs[] = {CE_NATIVE, CE_UTF8, CE_BYTES, CE_LATIN1};
  SEXP out = Rf_protect(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(n)));
  for (size_t i = 0; i < n; i++)
    SET_STRING_ELT(out, static_cast<R_xlen_t>(i),
                   Rf_mkCharLenCE(s[i].data(), static_cast<int>(s[i].size()), encs[enc & 3]));
  Rf_unprotect(1);
  return out;
}

// The element `name` of a named list (a harness's check of a result): an
// abort where there is none.
inline SEXP elt(SEXP list, const char *name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(list); i++)
    if (strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  abort();
}

inline SEXP ints_value(const int *v, size_t n) {
  SEXP out = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(n));
  if (n) memcpy(INTEGER(out), v, n * sizeof(int));
  return out;
}

}  // namespace fuzz

// libFuzzer's entry points.  FUZZ_INIT_WITH(SETUP): R started once, then
// SETUP (what the harness registers as the package's init would).
// FUZZ_INPUT_THEN: each input decoded by DECODE(in, a) (a fuzz::Reader over
// the input, the harness's ARGS to fill) and checked by BODY under
// run_guarded (named NAME); then AFTER(a) (what is left to run, remove or
// check once the body has returned).  FUZZ_HARNESS: both, without setup or
// anything after.
#define FUZZ_INIT_WITH(SETUP)                                     \
  extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {  \
    (void)argc;                                                   \
    (void)argv;                                                   \
    fuzz::start_r();                                              \
    SETUP;                                                        \
    return 0;                                                     \
  }

#define FUZZ_INIT FUZZ_INIT_WITH((void)0)

namespace fuzz {
template <class Args> inline void nothing_after(Args &) {}
}  // namespace fuzz

#define FUZZ_INPUT_THEN(NAME, ARGS, DECODE, BODY, AFTER)                   \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { \
    fuzz::Reader in(data, size);                                           \
    ARGS a;                                                                \
    DECODE(in, a);                                                         \
    fuzz::run_guarded(NAME, BODY, &a);                                     \
    AFTER(a);                                                              \
    return 0;                                                              \
  }

#define FUZZ_HARNESS_THEN(NAME, ARGS, DECODE, BODY, AFTER) \
  FUZZ_INIT                                                \
  FUZZ_INPUT_THEN(NAME, ARGS, DECODE, BODY, AFTER)

#define FUZZ_HARNESS(NAME, ARGS, DECODE, BODY) FUZZ_HARNESS_THEN(NAME, ARGS, DECODE, BODY, fuzz::nothing_after)

namespace fuzz {

// A line's bytes read as Latin-1, in UTF-8 (scratch from R_alloc).
inline SEXP latin1_reading(const unsigned char *s, int n) {
  char *u = R_alloc(2 * static_cast<size_t>(n) + 1, 1);
  int k = 0;
  for (int i = 0; i < n; i++) {
    if (s[i] < 0x80) {
      u[k++] = static_cast<char>(s[i]);
    } else {
      u[k++] = static_cast<char>(0xC0 | (s[i] >> 6));
      u[k++] = static_cast<char>(0x80 | (s[i] & 0x3F));
    }
  }
  return Rf_mkCharLenCE(u, k, CE_UTF8);
}

}  // namespace fuzz

#endif
