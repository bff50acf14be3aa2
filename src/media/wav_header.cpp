// The WAV header parser and the clip header writer (see wav.h).
//
// What is read, and how the quirks of recorders and editors are taken:
// - RIFF files of the form WAVE; RF64 and BW64 (64-bit sizes in a ds64
//   chunk) too.  A RIFF file larger than 4 GB is refused: its 32-bit sizes
//   have wrapped round and cannot be trusted.  RIFX (big-endian) is refused.
// - The RIFF size is not used: it often disagrees with the file (written
//   before the recording ended, or counting the 8 bytes it should not), so
//   chunks are walked by their own sizes up to the end of the file until
//   both the fmt and the data chunk are found.
// - A chunk of odd size is followed by a pad byte.  Some writers leave it
//   out: where the byte after the pad does not begin a plausible chunk (a
//   name of four printable ASCII characters) but the pad byte itself does,
//   the chunk is taken as unpadded (and `unpadded` set).
// - fmt: WAVE_FORMAT_PCM, _IEEE_FLOAT, _ALAW, _MULAW, or
//   WAVE_FORMAT_EXTENSIBLE with one of them as its subformat GUID; fmt
//   chunks longer than their format needs (an 18-byte PCM fmt with cbSize,
//   trailing bytes) are read for what they hold.  Frames must be
//   channels x bytes per sample exactly (a header that says otherwise is
//   refused as damaged); the byte rate is not used (writers get it wrong).
//   Other codecs parse with kind kKindUnsupported.
// - fact, LIST, cue, bext and other chunks are skipped.
// - data: the size as written; a size of 0xFFFFFFFF, or of 0 with bytes
//   after it that do not begin a chunk, is the placeholder of a recording
//   that was never finalised: the samples run to the end of the file.  A
//   size beyond the end of the file (a truncated copy) gives the bytes that
//   are there.  A partial frame at the end is not a sample and is left out.
// - A chunk other than data that runs past the end of the file before the
//   samples are found, a chunk name that is not printable, a second fmt
//   chunk, or more than kMaxChunks chunks before the samples: refused.
// Covered by tests/testthat/test-media.R and fuzz/fuzz_wav.cpp.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "media/wav.h"

namespace corvane {
namespace media {

namespace {

uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t le32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t le64(const unsigned char *p) { return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

void put16(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void put32(unsigned char *p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

bool fail(wav_info *o, const char *format, ...) __attribute__((format(printf, 2, 3)));

bool fail(wav_info *o, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vsnprintf(o->message, sizeof o->message, format, ap);
  va_end(ap);
  return false;
}

void note(wav_info *o, const char *format, ...) __attribute__((format(printf, 2, 3)));

void note(wav_info *o, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vsnprintf(o->message, sizeof o->message, format, ap);
  va_end(ap);
}

bool printable_id(const unsigned char *id) {
  for (int i = 0; i < 4; ++i)
    if (id[i] < 0x20 || id[i] > 0x7E) return false;
  return true;
}

// Four bytes as they can be shown: 'fmt ', or with escapes ('\x00\x01..').
void show_id(const unsigned char *id, char *out, size_t n) {
  size_t k = 0;
  out[k++] = '\'';
  for (int i = 0; i < 4 && k + 5 < n; ++i) {
    if (id[i] >= 0x20 && id[i] <= 0x7E && id[i] != '\'' && id[i] != '\\') {
      out[k++] = static_cast<char>(id[i]);
    } else {
      snprintf(out + k, n - k, "\\x%02x", id[i]);
      k += 4;
    }
  }
  out[k++] = '\'';
  out[k] = '\0';
}

// Reads exactly n bytes at `at`; false when the source has fewer.
bool read_exact(const wav_source *src, uint64_t at, unsigned char *buf, size_t n) {
  if (at > src->size || n > src->size - at) return false;
  return src->read(src->ctx, at, buf, n) == static_cast<long long>(n);
}

// Whether a plausible chunk header lies at `at`: a printable name and a
// size within the file.
bool chunk_at(const wav_source *src, uint64_t at) {
  unsigned char c[8];
  if (!read_exact(src, at, c, 8)) return false;
  return printable_id(c) && le32(c + 4) <= src->size - at - 8;
}

// The tail that the subformat GUIDs of the standard formats share
// (xxxxxxxx-0000-0010-8000-00aa00389b71, the format code in the first
// two bytes).
const unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

const char *codec_name(int code) {
  switch (code) {
    case 0x0002: return "Microsoft ADPCM";
    case 0x0011: return "IMA ADPCM";
    case 0x0031: return "GSM 6.10";
    case 0x0050: return "MPEG audio";
    case 0x0055: return "MPEG Layer 3 (MP3)";
    case 0x00FF: return "AAC";
    case 0x2000: return "AC-3";
    case 0xF1AC: return "FLAC";
    default: return nullptr;
  }
}

// The kind of samples the fmt fields describe, or false for a header
// whose frame size contradicts them.
bool settle_kind(wav_info *o) {
  unsigned bytes = (o->bits + 7) / 8;
  const char *what = o->extensible ? "the subformat" : "the format";
  switch (o->code) {
    case kFormatPcm:
      if (o->bits == 0) return fail(o, "the 'fmt ' chunk gives samples of 0 bits");
      if (o->block_align != o->channels * bytes) {
        return fail(o, "the 'fmt ' chunk gives frames of %u bytes, which do not hold %u channel%s of %u-bit samples; the header is damaged",
                    o->block_align, o->channels, o->channels == 1 ? "" : "s", o->bits);
      }
      if (bytes > 4) {
        note(o, "integer samples of %u bits (corvane cuts 8, 16, 24 and 32)", o->bits);
        return true;
      }
      o->kind = kKindPcm;
      return true;
    case kFormatFloat:
      if (o->bits == 0) return fail(o, "the 'fmt ' chunk gives samples of 0 bits");
      if (o->block_align != o->channels * bytes) {
        return fail(o, "the 'fmt ' chunk gives frames of %u bytes, which do not hold %u channel%s of %u-bit samples; the header is damaged",
                    o->block_align, o->channels, o->channels == 1 ? "" : "s", o->bits);
      }
      if (o->bits != 32 && o->bits != 64) {
        note(o, "floating-point samples of %u bits (corvane cuts 32 and 64)", o->bits);
        return true;
      }
      o->kind = kKindFloat;
      return true;
    case kFormatALaw:
    case kFormatMuLaw:
      if (o->bits != 8 || o->block_align != o->channels) {
        return fail(o, "the 'fmt ' chunk gives %s samples of %u bits in frames of %u bytes; G.711 samples are 8 bits",
                    o->code == kFormatALaw ? "A-law" : "mu-law", o->bits, o->block_align);
      }
      o->kind = o->code;
      return true;
    default: {
      const char *name = codec_name(o->code);
      if (name) {
        note(o, "samples compressed as %s (%s 0x%04X)", name, what, static_cast<unsigned>(o->code));
      } else {
        note(o, "samples of %s 0x%04X, which corvane does not cut", what, static_cast<unsigned>(o->code));
      }
      return true;
    }
  }
}

bool read_fmt(const wav_source *src, uint64_t at, uint64_t size, wav_info *o) {
  if (size < 16) return fail(o, "the 'fmt ' chunk is %llu bytes long, fewer than the 16 it needs", static_cast<unsigned long long>(size));
  unsigned char f[40];
  size_t want = size < 40 ? static_cast<size_t>(size) : 40;
  if (!read_exact(src, at, f, want)) return fail(o, "the 'fmt ' chunk runs past the end of the file");
  o->fmt_offset = at;
  o->tag = le16(f);
  o->channels = le16(f + 2);
  o->rate = le32(f + 4);
  o->block_align = le16(f + 12);
  o->bits = le16(f + 14);
  o->code = o->tag;
  o->valid_bits = o->bits;
  if (o->channels == 0) return fail(o, "the 'fmt ' chunk gives 0 channels");
  if (o->rate == 0) return fail(o, "the 'fmt ' chunk gives a sample rate of 0");
  if (o->block_align == 0) return fail(o, "the 'fmt ' chunk gives frames of 0 bytes");
  if (o->tag == kFormatExtensible) {
    if (size < 40) {
      return fail(o, "the 'fmt ' chunk of a WAVE_FORMAT_EXTENSIBLE file is %llu bytes long, fewer than the 40 it needs",
                  static_cast<unsigned long long>(size));
    }
    unsigned cb = le16(f + 16);
    if (cb < 22) return fail(o, "the 'fmt ' chunk of a WAVE_FORMAT_EXTENSIBLE file gives cbSize %u, less than 22", cb);
    o->extensible = true;
    o->valid_bits = le16(f + 18);
    o->channel_mask = le32(f + 20);
    memcpy(o->subformat, f + 24, 16);
    if (o->valid_bits == 0) o->valid_bits = o->bits;
    if (o->valid_bits > o->bits) {
      return fail(o, "the 'fmt ' chunk gives %u valid bits in samples of %u bits", o->valid_bits, o->bits);
    }
    if (memcmp(o->subformat + 2, kGuidTail, sizeof kGuidTail) != 0) {
      const unsigned char *g = o->subformat;
      note(o,
           "samples of the subformat {%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}, which corvane does not cut",
           le32(g), le16(g + 4), le16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
      o->code = -1;
      return true;
    }
    o->code = le16(o->subformat);
  }
  return settle_kind(o);
}

}  // namespace

bool parse_wav(const wav_source *src, wav_info *o) {
  memset(o, 0, sizeof *o);
  o->message[0] = '\0';
  if (src->size == 0) return fail(o, "the file is empty");
  unsigned char h[12];
  long long got = src->read(src->ctx, 0, h, 12);
  if (got < 0) return fail(o, "the file cannot be read");
  if (got < 12) return fail(o, "the file is too short for a WAV file (%lld bytes)", got);
  bool wide = false;
  char shown[24];
  if (memcmp(h, "RIFF", 4) == 0) {
    memcpy(o->container, "RIFF", 5);
  } else if (memcmp(h, "RF64", 4) == 0 || memcmp(h, "BW64", 4) == 0) {
    memcpy(o->container, h, 4);
    o->container[4] = '\0';
    wide = true;
  } else if (memcmp(h, "RIFX", 4) == 0) {
    return fail(o, "a big-endian WAV file (RIFX), which corvane does not read");
  } else {
    show_id(h, shown, sizeof shown);
    return fail(o, "not a WAV file: it begins with %s, not 'RIFF'", shown);
  }
  if (memcmp(h + 8, "WAVE", 4) != 0) {
    show_id(h + 8, shown, sizeof shown);
    return fail(o, "a RIFF file of the form %s, not a WAV file ('WAVE')", shown);
  }
  if (!wide && src->size > 0xFFFFFFFFull + 8) {
    return fail(o, "a RIFF WAV file larger than 4 GB, whose 32-bit sizes cannot describe it; convert it to RF64 or cut it into parts under 4 GB");
  }
  uint64_t ds64_data = 0;
  bool have_ds64 = false, have_fmt = false, have_data = false;
  uint64_t fmt_at = 0;
  uint64_t at = 12;
  long chunks = 0;
  while (!(have_fmt && have_data)) {
    if (at > src->size || src->size - at < 8) break;
    if (++chunks > kMaxChunks) return fail(o, "more than %ld chunks come before the samples", kMaxChunks);
    unsigned char c[8];
    if (!read_exact(src, at, c, 8)) return fail(o, "the file cannot be read at byte %llu", static_cast<unsigned long long>(at));
    if (!printable_id(c)) {
      show_id(c, shown, sizeof shown);
      return fail(o, "the chunk at byte %llu has no valid name (%s); the header is damaged", static_cast<unsigned long long>(at), shown);
    }
    uint64_t size = le32(c + 4);
    uint64_t body = at + 8;
    uint64_t left = src->size - body;
    bool is_data = memcmp(c, "data", 4) == 0;
    if (memcmp(c, "ds64", 4) == 0 && wide && !have_ds64) {
      unsigned char d[24];
      if (size < 24 || !read_exact(src, body, d, 24)) return fail(o, "the ds64 chunk of the %s file is damaged", o->container);
      ds64_data = le64(d + 8);
      have_ds64 = true;
    } else if (memcmp(c, "fmt ", 4) == 0) {
      if (have_fmt) {
        return fail(o, "the file has two 'fmt ' chunks (at bytes %llu and %llu)", static_cast<unsigned long long>(fmt_at),
                    static_cast<unsigned long long>(at));
      }
      if (size > left) return fail(o, "the 'fmt ' chunk runs past the end of the file");
      fmt_at = at;
      if (!read_fmt(src, body, size, o)) return false;
      have_fmt = true;
    } else if (is_data) {
      if (have_data) break;
      o->data_offset = body;
      uint64_t claimed = size;
      if (wide && size == 0xFFFFFFFFull) {
        if (!have_ds64) return fail(o, "the %s file has no ds64 chunk before its samples, so their size is not known", o->container);
        claimed = ds64_data;
      }
      o->claimed_bytes = claimed;
      if (!wide && (size == 0xFFFFFFFFull || (size == 0 && left > 0 && !chunk_at(src, body)))) {
        o->size_note = kSizePlaceholder;
        o->data_bytes = left;
      } else if (claimed > left) {
        o->size_note = kSizeTruncated;
        o->data_bytes = left;
      } else {
        o->data_bytes = claimed;
      }
      have_data = true;
      if (!have_fmt && o->size_note != kSizeAsWritten) {
        return fail(o, "the samples come before the 'fmt ' chunk and their size is not written, so the format is not known");
      }
      size = o->data_bytes;
    }
    if (have_fmt && have_data) break;
    // the next chunk: after the pad byte of an odd size (or without it,
    // where only that reading finds a chunk)
    if (size > left) {
      if (!have_data) {
        show_id(c, shown, sizeof shown);
        return fail(o, "the chunk %s at byte %llu claims %llu bytes, more than the file holds after it; the file is truncated or damaged",
                    shown, static_cast<unsigned long long>(at), static_cast<unsigned long long>(size));
      }
      break;
    }
    uint64_t next = body + size;
    if (size & 1) {
      if (next < src->size && !chunk_at(src, next + 1) && chunk_at(src, next)) {
        o->unpadded = true;
      } else {
        next += 1;
      }
    }
    at = next;
  }
  if (!have_fmt && !have_data) return fail(o, "the file has neither a 'fmt ' chunk nor samples (a 'data' chunk)");
  if (!have_fmt) return fail(o, "the file has no 'fmt ' chunk, so the format of its samples is not known");
  if (!have_data) return fail(o, "the file has no 'data' chunk: it holds no samples");
  o->frames = o->data_bytes / o->block_align;
  o->data_bytes = o->frames * o->block_align;
  return true;
}

size_t write_header(const wav_info *info, uint64_t frames, unsigned char *buf) {
  uint64_t data = frames * info->block_align;
  bool fact = info->code != kFormatPcm;
  uint32_t fmt_size = info->extensible ? 40 : (info->code == kFormatPcm ? 16 : 18);
  size_t header = 12 + 8 + fmt_size + (fact ? 12 : 0) + 8;
  uint64_t total = header + data + (data & 1);
  if (frames > 0xFFFFFFFFull || total - 8 > 0xFFFFFFFFull) return 0;
  unsigned char *p = buf;
  memcpy(p, "RIFF", 4);
  put32(p + 4, static_cast<uint32_t>(total - 8));
  memcpy(p + 8, "WAVE", 4);
  p += 12;
  memcpy(p, "fmt ", 4);
  put32(p + 4, fmt_size);
  p += 8;
  uint64_t rate_bytes = static_cast<uint64_t>(info->rate) * info->block_align;
  put16(p, info->extensible ? kFormatExtensible : static_cast<uint32_t>(info->code));
  put16(p + 2, info->channels);
  put32(p + 4, info->rate);
  put32(p + 8, rate_bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(rate_bytes));
  put16(p + 12, info->block_align);
  put16(p + 14, info->bits);
  if (fmt_size > 16) {
    put16(p + 16, info->extensible ? 22 : 0);
    if (info->extensible) {
      put16(p + 18, info->valid_bits);
      put32(p + 20, info->channel_mask);
      memcpy(p + 24, info->subformat, 16);
    }
  }
  p += fmt_size;
  if (fact) {
    memcpy(p, "fact", 4);
    put32(p + 4, 4);
    put32(p + 8, static_cast<uint32_t>(frames));
    p += 12;
  }
  memcpy(p, "data", 4);
  put32(p + 4, static_cast<uint32_t>(data));
  p += 8;
  return static_cast<size_t>(p - buf);
}

}  // namespace media
}  // namespace corvane
