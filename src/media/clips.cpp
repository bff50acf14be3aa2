// The entry points of the clip cutter under write_clips() (R/media.R).
//
// _wav_info(source): the header of a WAV recording (a path, or a raw vector
// of its bytes) as a named list: container, tag, code, kind ("pcm",
// "float", "alaw", "mulaw", or "unsupported" with `note` saying what the
// samples are), extensible, channels, rate, bits, valid_bits,
// channel_mask, block_align, data_offset, claimed_bytes, data_bytes,
// frames, size_note ("as written", "placeholder", "truncated"), unpadded,
// note, file_size.  Sizes and offsets are doubles (exact to 2^53).
//
// _wav_cut(source, targets, first, count): cuts clips of the frames
// [first, first + count) of the recording into the new files `targets`
// (created here; a file already there is an error): for each a header
// written anew (wav.h) and the frames copied byte for byte, streaming
// through one buffer (a clip costs its own bytes, whatever the size of the
// recording; offsets are 64-bit).  Returns the bytes written per target.
// The recording must be a regular file (a FIFO, a device or a directory is
// refused before it is opened, and it is opened without blocking and
// checked again).  The files are closed on every way out, an interrupt or
// a time limit included (R_UnwindProtect); a target left half written is
// for the caller to remove (it writes to temporary names).
// Covered by tests/testthat/test-media.R and fuzz/fuzz_wav.cpp.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>


#include <R.h>
#include <Rinternals.h>
#include <R_ext/Utils.h>

#include <corvane.h>
#include "foundation/files.h"
#include "media/wav.h"

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace {

using corvane::media::parse_wav;
using corvane::media::wav_info;
using corvane::media::wav_source;
using corvane::media::write_header;

// Bytes copied per read and write.
constexpr size_t kChunk = 1 << 20;

struct cut_state {
  const char *fn;
  SEXP source;
  int src_fd;  // -1 when closed (or reading memory)
  int out_fd;
  const unsigned char *mem;  // the raw vector's bytes
  wav_source src;
  wav_info info;
  bool failed;
  char message[1024];
  // _wav_cut
  SEXP targets, first, count, result;
};

void set_message(cut_state *s, const char *format, ...) __attribute__((format(printf, 2, 3)));

void set_message(cut_state *s, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vsnprintf(s->message, sizeof s->message, format, ap);
  va_end(ap);
  s->failed = true;
}

long long fd_read_at(void *ctx, uint64_t offset, unsigned char *buf, size_t n) {
  return corvane::read_at(*static_cast<int *>(ctx), offset, buf, n);
}

struct mem_source {
  const unsigned char *p;
  uint64_t n;
};

long long mem_read_at(void *ctx, uint64_t offset, unsigned char *buf, size_t n) {
  mem_source *m = static_cast<mem_source *>(ctx);
  if (offset >= m->n) return 0;
  uint64_t left = m->n - offset;
  size_t k = left < n ? static_cast<size_t>(left) : n;
  memcpy(buf, m->p + offset, k);
  return static_cast<long long>(k);
}

void close_files(void *data, Rboolean) {
  cut_state *s = static_cast<cut_state *>(data);
  corvane::close_file(s->src_fd);
  corvane::close_file(s->out_fd);
  s->src_fd = s->out_fd = -1;
}

// Opens the source and reads its header; false (with the message set) when
// either fails.
bool open_source(cut_state *s, mem_source *m) {
  if (TYPEOF(s->source) == RAWSXP) {
    m->p = RAW(s->source);
    m->n = static_cast<uint64_t>(XLENGTH(s->source));
    s->src = {mem_read_at, m, m->n};
  } else {
    const char *path = Rf_translateChar(STRING_ELT(s->source, 0));
    const char *kind = corvane::file_kind(path);
    if (strcmp(kind, "missing") == 0) {
      set_message(s, "cannot open the file: No such file or directory");
      return false;
    }
    if (strcmp(kind, "directory") == 0) {
      set_message(s, "cannot open the file: it is a directory");
      return false;
    }
    if (strcmp(kind, "file") != 0) {
      set_message(s, "cannot open the file: it is not a regular file (a FIFO, a device or a socket)");
      return false;
    }
    long long size = 0;
    unsigned long long dev = 0, ino = 0;
    const char *why = "";
    s->src_fd = corvane::open_regular(path, &size, &dev, &ino, &why);
    if (s->src_fd < 0) {
      set_message(s, "cannot open the file: %s", why);
      return false;
    }
    s->src = {fd_read_at, &s->src_fd, static_cast<uint64_t>(size)};
  }
  if (!parse_wav(&s->src, &s->info)) {
    set_message(s, "%s", s->info.message);
    return false;
  }
  return true;
}

void check_source(SEXP source, const char *fn) {
  if (TYPEOF(source) == RAWSXP) return;
  if (TYPEOF(source) != STRSXP || XLENGTH(source) != 1 || STRING_ELT(source, 0) == NA_STRING) {
    Rf_error("%s(): 'source' must be the path of a file or a raw vector of its bytes", fn);
  }
}

SEXP info_body(void *data) {
  cut_state *s = static_cast<cut_state *>(data);
  mem_source m;
  open_source(s, &m);
  return R_NilValue;
}

const char *kind_name(int kind) {
  switch (kind) {
    case corvane::media::kKindPcm: return "pcm";
    case corvane::media::kKindFloat: return "float";
    case corvane::media::kKindALaw: return "alaw";
    case corvane::media::kKindMuLaw: return "mulaw";
    default: return "unsupported";
  }
}

const char *size_note_name(int note) {
  switch (note) {
    case corvane::media::kSizePlaceholder: return "placeholder";
    case corvane::media::kSizeTruncated: return "truncated";
    default: return "as written";
  }
}


SEXP cut_body(void *data) {
  cut_state *s = static_cast<cut_state *>(data);
  mem_source m;
  if (!open_source(s, &m)) return R_NilValue;
  const wav_info *info = &s->info;
  if (info->kind == corvane::media::kKindUnsupported) {
    set_message(s, "the file holds %s", info->message);
    return R_NilValue;
  }
  R_xlen_t n = XLENGTH(s->targets);
  const double *first = REAL(s->first), *count = REAL(s->count);
  for (R_xlen_t i = 0; i < n; ++i) {
    if (first[i] + count[i] > static_cast<double>(info->frames)) {
      set_message(s, "clip %lld: frames %.0f to %.0f lie past the end of the recording (%.0f frames)", static_cast<long long>(i + 1),
                  first[i], first[i] + count[i], static_cast<double>(info->frames));
      return R_NilValue;
    }
  }
  unsigned char *buf = reinterpret_cast<unsigned char *>(R_alloc(kChunk, 1));
  unsigned char header[corvane::media::kMaxHeader];
  for (R_xlen_t i = 0; i < n; ++i) {
    R_CheckUserInterrupt();
    const char *path = Rf_translateChar(STRING_ELT(s->targets, i));
    uint64_t from = static_cast<uint64_t>(first[i]), frames = static_cast<uint64_t>(count[i]);
    size_t hlen = write_header(info, frames, header);
    if (hlen == 0) {
      set_message(s, "clip %lld: %.0f frames make more than the 4 GB a WAV file holds", static_cast<long long>(i + 1), count[i]);
      return R_NilValue;
    }
    s->out_fd = corvane::create_new(path);
    if (s->out_fd < 0) {
      set_message(s, "clip %lld: cannot create '%s': %s", static_cast<long long>(i + 1), path, strerror(errno));
      return R_NilValue;
    }
    if (!corvane::write_all(s->out_fd, header, hlen)) {
      set_message(s, "clip %lld: cannot write '%s': %s", static_cast<long long>(i + 1), path, strerror(errno));
      return R_NilValue;
    }
    uint64_t at = info->data_offset + from * info->block_align;
    uint64_t left = frames * info->block_align;
    double written = static_cast<double>(hlen);
    while (left > 0) {
      size_t k = left < kChunk ? static_cast<size_t>(left) : kChunk;
      long long got = s->src.read(s->src.ctx, at, buf, k);
      if (got != static_cast<long long>(k)) {
        set_message(s, "clip %lld: the samples at byte %llu could not be read (%s)", static_cast<long long>(i + 1),
                    static_cast<unsigned long long>(at), got < 0 ? strerror(errno) : "the file is shorter than its header says; did it change?");
        return R_NilValue;
      }
      if (!corvane::write_all(s->out_fd, buf, k)) {
        set_message(s, "clip %lld: cannot write '%s': %s", static_cast<long long>(i + 1), path, strerror(errno));
        return R_NilValue;
      }
      at += k;
      left -= k;
      written += static_cast<double>(k);
      R_CheckUserInterrupt();
    }
    if ((frames * info->block_align) & 1) {
      const unsigned char pad = 0;
      if (!corvane::write_all(s->out_fd, &pad, 1)) {
        set_message(s, "clip %lld: cannot write '%s': %s", static_cast<long long>(i + 1), path, strerror(errno));
        return R_NilValue;
      }
      written += 1;
    }
    bool closed = corvane::close_written(s->out_fd);
    s->out_fd = -1;
    if (!closed) {
      set_message(s, "clip %lld: cannot write '%s': %s", static_cast<long long>(i + 1), path, strerror(errno));
      return R_NilValue;
    }
    REAL(s->result)[i] = written;
  }
  return R_NilValue;
}

void state_init(cut_state *s, const char *fn, SEXP source) {
  memset(s, 0, sizeof *s);
  s->fn = fn;
  s->source = source;
  s->src_fd = s->out_fd = -1;
}

// Runs body under R_UnwindProtect with the files closed on every way out;
// raises the body's message as an error.
void run_protected(cut_state *s, SEXP (*body)(void *)) {
  SEXP cont = Rf_protect(R_MakeUnwindCont());
  R_UnwindProtect(body, s, close_files, s, cont);
  Rf_unprotect_ptr(cont);
  if (s->failed) Rf_error("%s(): %s", s->fn, s->message);
}

SEXP make_info(const wav_info *o, double file_size) {
  const char *names[] = {"container", "tag", "code", "kind", "extensible", "channels", "rate", "bits", "valid_bits",
                         "channel_mask", "block_align", "data_offset", "claimed_bytes", "data_bytes", "frames",
                         "size_note", "unpadded", "note", "file_size", ""};
  SEXP out = Rf_protect(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, Rf_mkString(o->container));
  SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(o->tag));
  SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(o->code));
  SET_VECTOR_ELT(out, 3, Rf_mkString(kind_name(o->kind)));
  SET_VECTOR_ELT(out, 4, Rf_ScalarLogical(o->extensible));
  SET_VECTOR_ELT(out, 5, Rf_ScalarInteger(static_cast<int>(o->channels)));
  SET_VECTOR_ELT(out, 6, Rf_ScalarReal(static_cast<double>(o->rate)));
  SET_VECTOR_ELT(out, 7, Rf_ScalarInteger(static_cast<int>(o->bits)));
  SET_VECTOR_ELT(out, 8, Rf_ScalarInteger(static_cast<int>(o->valid_bits)));
  SET_VECTOR_ELT(out, 9, Rf_ScalarReal(static_cast<double>(o->channel_mask)));
  SET_VECTOR_ELT(out, 10, Rf_ScalarInteger(static_cast<int>(o->block_align)));
  SET_VECTOR_ELT(out, 11, Rf_ScalarReal(static_cast<double>(o->data_offset)));
  SET_VECTOR_ELT(out, 12, Rf_ScalarReal(static_cast<double>(o->claimed_bytes)));
  SET_VECTOR_ELT(out, 13, Rf_ScalarReal(static_cast<double>(o->data_bytes)));
  SET_VECTOR_ELT(out, 14, Rf_ScalarReal(static_cast<double>(o->frames)));
  SET_VECTOR_ELT(out, 15, Rf_mkString(size_note_name(o->size_note)));
  SET_VECTOR_ELT(out, 16, Rf_ScalarLogical(o->unpadded));
  if (o->kind == corvane::media::kKindUnsupported) {
    SET_VECTOR_ELT(out, 17, Rf_mkString(o->message));
  } else {
    SET_VECTOR_ELT(out, 17, Rf_ScalarString(NA_STRING));
  }
  SET_VECTOR_ELT(out, 18, Rf_ScalarReal(file_size));
  Rf_unprotect(1);
  return out;
}

}  // namespace

extern "C" SEXP _wav_info(SEXP source) {
  check_source(source, "_wav_info");
  cut_state s;
  state_init(&s, "_wav_info", source);
  run_protected(&s, info_body);
  return make_info(&s.info, static_cast<double>(s.src.size));
}

extern "C" SEXP _wav_cut(SEXP source, SEXP targets, SEXP first, SEXP count) {
  const char *fn = "_wav_cut";
  check_source(source, fn);
  if (TYPEOF(targets) != STRSXP) Rf_error("%s(): 'targets' must be a character vector of paths", fn);
  R_xlen_t n = XLENGTH(targets);
  if (TYPEOF(first) != REALSXP || XLENGTH(first) != n) Rf_error("%s(): 'first' must be a double vector as long as 'targets'", fn);
  if (TYPEOF(count) != REALSXP || XLENGTH(count) != n) Rf_error("%s(): 'count' must be a double vector as long as 'targets'", fn);
  const double limit = 9007199254740992.0;  // 2^53: every whole number below is exact
  for (R_xlen_t i = 0; i < n; ++i) {
    if (STRING_ELT(targets, i) == NA_STRING) Rf_error("%s(): 'targets' must not hold NA (element %lld)", fn, static_cast<long long>(i + 1));
    double f = REAL(first)[i], c = REAL(count)[i];
    if (!(f >= 0 && f < limit && f == static_cast<double>(static_cast<long long>(f)))) {
      Rf_error("%s(): 'first' must hold whole numbers of frames from 0 (element %lld)", fn, static_cast<long long>(i + 1));
    }
    if (!(c >= 0 && c < limit && c == static_cast<double>(static_cast<long long>(c)))) {
      Rf_error("%s(): 'count' must hold whole numbers of frames from 0 (element %lld)", fn, static_cast<long long>(i + 1));
    }
  }
  SEXP result = Rf_protect(Rf_allocVector(REALSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) REAL(result)[i] = 0;
  cut_state s;
  state_init(&s, fn, source);
  s.targets = targets;
  s.first = first;
  s.count = count;
  s.result = result;
  run_protected(&s, cut_body);
  Rf_unprotect(1);
  return result;
}
