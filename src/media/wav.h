// The WAV header parser and writer of the clip cutter: what a recording's
// header says (sample format, channels, rate, where the samples lie), read
// through a callback so that the same code reads files (by offset, never
// the whole file) and memory (the fuzz harness, tests), and the header of a
// clip written anew.  Plain C++ over plain data: no R call, no allocation.
// Covered by tests/testthat/test-media.R and fuzz/fuzz_wav.cpp.
#ifndef CORVANE_MEDIA_WAV_H
#define CORVANE_MEDIA_WAV_H

#include <cstddef>
#include <cstdint>

namespace corvane {
namespace media {

// Up to `n` bytes at `offset` into `buf`: the number read (fewer only at
// the end of the source), or -1 when the source cannot be read.
typedef long long (*read_at_fn)(void *ctx, uint64_t offset, unsigned char *buf, size_t n);

struct wav_source {
  read_at_fn read;
  void *ctx;
  uint64_t size;  // the source's length in bytes
};

// What the samples are: frames of fixed size that are cut by copying them.
enum wav_kind {
  kKindUnsupported = 0,  // another codec (compressed, or frames corvane does not cut)
  kKindPcm = 1,          // integer PCM: 8 (unsigned), 16, 24 or 32 bits (signed)
  kKindFloat = 3,        // IEEE float: 32 or 64 bits
  kKindALaw = 6,         // G.711 A-law, 8 bits
  kKindMuLaw = 7         // G.711 mu-law, 8 bits
};

// How the size of the samples was settled.
enum wav_size_note {
  kSizeAsWritten = 0,   // the data chunk's size, as written
  kSizePlaceholder = 1, // a size of 0 or 0xFFFFFFFF (a recording never finalised): to the end of the file
  kSizeTruncated = 2    // the size claims more bytes than the file holds: the bytes it holds
};

constexpr int kFormatPcm = 1;
constexpr int kFormatFloat = 3;
constexpr int kFormatALaw = 6;
constexpr int kFormatMuLaw = 7;
constexpr int kFormatExtensible = 0xFFFE;

// Chunks read before the samples at most (a header is a handful).
constexpr long kMaxChunks = 100000;

// The longest header write_header() makes.
constexpr size_t kMaxHeader = 96;

struct wav_info {
  char container[5];        // "RIFF", "RF64" or "BW64"
  int tag;                  // wFormatTag as written
  int code;                 // the sample format: the tag, or the subformat's for WAVE_FORMAT_EXTENSIBLE
  int kind;                 // a wav_kind
  bool extensible;
  unsigned channels;
  uint32_t rate;            // frames per second
  unsigned bits;            // bits per sample as written (wBitsPerSample)
  unsigned valid_bits;      // WAVE_FORMAT_EXTENSIBLE's wValidBitsPerSample (else bits)
  uint32_t channel_mask;    // WAVE_FORMAT_EXTENSIBLE's dwChannelMask (else 0)
  unsigned char subformat[16];
  unsigned block_align;     // bytes per frame
  uint64_t fmt_offset;      // where the fmt chunk's content begins
  uint64_t data_offset;     // where the samples begin
  uint64_t claimed_bytes;   // the data chunk's size as written (RF64: from ds64)
  uint64_t data_bytes;      // the bytes of whole frames that are there
  uint64_t frames;
  int size_note;            // a wav_size_note
  bool unpadded;            // an odd-sized chunk without its pad byte was met
  char message[256];        // why the header was refused (parse_wav() false), or why the kind is unsupported
};

// Reads the header of `src`.  False when it is not a WAV file corvane can
// read; `out->message` says why.  A header whose samples are of another
// codec parses (true) with kind kKindUnsupported, the message naming it.
bool parse_wav(const wav_source *src, wav_info *out);

// The header of a clip of `frames` frames of the recording `info`
// (RIFF; WAVE_FORMAT_EXTENSIBLE kept as it was, with its subformat, valid
// bits and channel mask; a fact chunk for every format but integer PCM)
// into `buf` (kMaxHeader bytes); its length, or 0 when the clip would not
// fit a RIFF file (4 GB).
size_t write_header(const wav_info *info, uint64_t frames, unsigned char *buf);

}  // namespace media
}  // namespace corvane

#endif
