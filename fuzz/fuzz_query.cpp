// Fuzzes query evaluation end to end: queries generated from the input (a
// small grammar of levels, comparisons, containment, token patterns with
// repeats and boundaries, AND/OR/NOT), or the input itself as query text,
// run by the package's own R code against a small corpus, with every
// native routine the sanitizer build compiled into this fuzzer.  Faults:
// an error without the package's classes, hits outside the corpus, and
// answers that break set algebra (OR, AND, NOT) or disagree with which()
// on a plain comparison.  The R side is fuzz/query_setup.R.
#include "fuzz_common.h"

#include "../src/init.cpp"

namespace {

const char *const kLevels[] = {"ref", "tx", "mb", "r", "w", "m", "ge", "zz"};
const char *const kTiers[] = {"tx", "mb", "ge", "ps", "ft", "nt", "ref", "zz"};
const char *const kValues[] = {"nadu", "kelo", "-mi", "sapa", "-PST", "n", "v", "woman", "",
                               "t\xc3\xa9nu", "=ka", "fish", "a", ".", "x'y", "\\", "\xff"};
const char *const kOps[] = {"==", "!=", "=~", "!~"};
const char *const kRegex[] = {"^k", "a$", ".", "PST|FOC", "(a|b)*c", "[", "\\w+", "^(\\w+\\s?)*$"};

struct Gen {
  fuzz::Reader in;
  std::string out;
  int budget = 60;  // pieces a query may have
  explicit Gen(const uint8_t *d, size_t n) : in(d, n) {}
  bool spend() { return --budget > 0; }
  template <size_t N>
  const char *pick(const char *const (&v)[N]) { return v[in.small(static_cast<int>(N))]; }

  void value(bool regex) {
    out += '\'';
    out += regex && in.small(2) ? pick(kRegex) : pick(kValues);
    out += '\'';
  }
  void comparison() {
    out += '$';
    out += pick(kTiers);
    out += ' ';
    int op = in.small(4);
    out += kOps[op];
    out += ' ';
    value(op >= 2);
  }
  void element(int depth) {
    switch (in.small(6)) {
      case 0: out += "ANY"; return;
      case 1: out += '#'; return;
      case 2: out += '!';  // fall through: a negated reference
      default:
        out += '@';
        out += pick(kLevels);
        if (in.small(2) && spend()) {
          out += '{';
          condition(depth + 1);
          out += '}';
        }
    }
  }
  void repeat() {
    switch (in.small(6)) {
      case 0: out += std::to_string(in.small(4)) + " "; return;
      case 1: out += std::to_string(in.small(3)) + ":" + std::to_string(in.small(5)) + " "; return;
      case 2: out += std::to_string(in.small(3)) + ":* "; return;
      case 3: out += "* "; return;
      default: return;
    }
  }
  void pattern(int depth) {
    out += '[';
    int n = 1 + in.small(4);
    for (int i = 0; i < n && spend(); i++) {
      if (i) out += ' ';
      repeat();
      element(depth);
    }
    out += ']';
  }
  void condition(int depth) {
    int kind = depth > 3 || !spend() ? 0 : in.small(7);
    switch (kind) {
      case 0: comparison(); return;
      case 1: out += "CONTAINS "; element(depth); return;
      case 2: out += "CONTAINS "; pattern(depth); return;
      case 3: condition(depth + 1); out += " AND "; condition(depth + 1); return;
      case 4: condition(depth + 1); out += " OR "; condition(depth + 1); return;
      case 5: out += "NOT "; condition(depth + 1); return;
      default: out += '('; condition(depth + 1); out += ')'; return;
    }
  }
};

// mode 0: s[1] is a query; mode 1: s[0] a level, s[1] and s[2] conditions
struct Args {
  int mode;
  std::string s[3];
};

SEXP call_r(const char *fn, const std::string *args, int n) {
  SEXP call = Rf_protect(Rf_allocVector(LANGSXP, n + 1));
  SETCAR(call, Rf_install(fn));
  SEXP s = CDR(call);
  for (int i = 0; i < n; i++, s = CDR(s)) {
    SEXP v = Rf_protect(Rf_allocVector(STRSXP, 1));
    SET_STRING_ELT(v, 0, Rf_mkCharLenCE(args[i].data(), static_cast<int>(args[i].size()), CE_UTF8));
    SETCAR(s, v);
    Rf_unprotect(1);
  }
  SEXP out = Rf_eval(call, R_GlobalEnv);
  Rf_unprotect(1);
  return out;
}

SEXP body(void *data) {
  Args *a = static_cast<Args *>(data);
  SEXP res = Rf_protect(a->mode == 0 ? call_r("fuzz_query", &a->s[1], 1) : call_r("fuzz_algebra", a->s, 3));
  if (TYPEOF(res) != STRSXP || XLENGTH(res) != 1) {
    fprintf(stderr, "fuzz_query: the check did not answer\n");
    abort();
  }
  const char *msg = CHAR(STRING_ELT(res, 0));
  if (*msg) {
    fprintf(stderr, "fuzz_query: %s\n", msg);
    abort();
  }
  Rf_unprotect(1);
  return res;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  (void)argc;
  (void)argv;
  fuzz::start_r();
  R_init_corvane(R_getEmbeddingDllInfo());
  SEXP root = Rf_protect(Rf_mkString(CORVANE_ROOT));
  Rf_defineVar(Rf_install("root"), root, R_GlobalEnv);
  Rf_unprotect(1);
  int failed = 0;
  SEXP file = Rf_protect(Rf_mkString(CORVANE_ROOT "/fuzz/query_setup.R"));
  SEXP call = Rf_protect(Rf_lang2(Rf_install("source"), file));
  R_tryEval(call, R_GlobalEnv, &failed);
  Rf_unprotect(2);
  if (failed) {
    fprintf(stderr, "fuzz_query: the setup failed\n");
    abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  Args a;
  a.mode = data[0] % 4 == 0 ? 0 : data[0] % 4 == 1 ? 2 : 1;  // text as it is, a generated query, an algebra check
  if (a.mode == 0) {
    a.s[1] = fuzz::no_nul(std::string(reinterpret_cast<const char *>(data + 1), size - 1));
  } else {
    Gen g(data + 1, size - 1);
    if (a.mode == 2) {
      g.out += '@';
      g.out += g.pick(kLevels);
      g.out += '{';
      g.condition(0);
      g.out += '}';
      a.s[1] = g.out;
      a.mode = 0;
    } else {
      a.s[0] = g.pick(kLevels);
      g.condition(1);
      a.s[1] = g.out;
      g.out.clear();
      g.budget = 30;
      g.condition(1);
      a.s[2] = g.out;
    }
  }
  fuzz::run_guarded("query", body, &a);
  return 0;
}
