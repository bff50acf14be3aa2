// Fuzzes the WAV header parser _wav_info and the clip cutter _wav_cut on
// arbitrary bytes (a recording's content).  The first byte chooses the
// stretch to cut (its low nibble the first frame, its high nibble the
// count); the rest is the file.  Besides memory errors and the protect
// stack it checks what they promise: the samples lie inside the file, in
// whole frames; a clip of a recording that parses is as long as its header
// and frames (and pad byte) make it, and parses again with the recording's
// channels, rate, bits and the frames cut.
#include <unistd.h>

#include "fuzz_common.h"

extern "C" SEXP _wav_info(SEXP source);
extern "C" SEXP _wav_cut(SEXP source, SEXP targets, SEXP first, SEXP count);

namespace {

struct Args {
  int first;
  int count;
  std::string bytes;
  std::string target;
};

double num(SEXP list, const char *name) {
  SEXP v = fuzz::elt(list, name);
  if (TYPEOF(v) == INTSXP) return INTEGER(v)[0];
  if (TYPEOF(v) == REALSXP) return REAL(v)[0];
  abort();
}

SEXP body(void *arg) {
  Args *a = static_cast<Args *>(arg);
  SEXP raw = Rf_protect(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(a->bytes.size())));
  if (!a->bytes.empty()) memcpy(RAW(raw), a->bytes.data(), a->bytes.size());
  SEXP info = Rf_protect(_wav_info(raw));
  double size = static_cast<double>(a->bytes.size());
  double offset = num(info, "data_offset"), bytes = num(info, "data_bytes"), frames = num(info, "frames");
  double align = num(info, "block_align");
  if (align < 1 || offset < 12 || offset + bytes > size || frames * align != bytes) abort();
  if (strcmp(CHAR(STRING_ELT(fuzz::elt(info, "kind"), 0)), "unsupported") == 0 || frames < 1) {
    Rf_unprotect(2);
    return R_NilValue;
  }
  double first = a->first % static_cast<long long>(frames);
  double count = a->count;
  if (first + count > frames) count = frames - first;
  SEXP target = Rf_protect(Rf_mkString(a->target.c_str()));
  SEXP f = Rf_protect(Rf_ScalarReal(first));
  SEXP c = Rf_protect(Rf_ScalarReal(count));
  unlink(a->target.c_str());
  SEXP written = Rf_protect(_wav_cut(raw, target, f, c));
  SEXP again = Rf_protect(_wav_info(target));
  double bytes_cut = count * align;
  double header = num(again, "data_offset");
  if (REAL(written)[0] != header + bytes_cut + (static_cast<long long>(bytes_cut) & 1)) abort();
  if (num(again, "frames") != count || num(again, "channels") != num(info, "channels") ||
      num(again, "rate") != num(info, "rate") || num(again, "bits") != num(info, "bits") ||
      num(again, "code") != num(info, "code") || num(again, "block_align") != align)
    abort();
  unlink(a->target.c_str());
  Rf_unprotect(7);
  return R_NilValue;
}

// The input decoded into the arguments.
void decode(fuzz::Reader &in, Args &a) {
  uint8_t b0 = in.byte();
  a.first = b0 & 15;
  a.count = b0 >> 4;
  a.bytes = in.rest();
  static std::string target;
  if (target.empty()) {
    const char *tmp = getenv("TMPDIR");
    target = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-fuzz-wav-" + std::to_string(getpid()) + ".wav";
  }
  a.target = target;
}

// Once the body has returned.
void after(Args &a) {
  unlink(a.target.c_str());
}

}  // namespace

FUZZ_HARNESS_THEN("wav", Args, decode, body, after)
