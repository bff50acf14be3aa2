# Media: media_of() (where each record's recording is) and write_clips()
# (clips cut from WAV recordings natively, from others through ffmpeg), the
# WAV header parser's readings of what recorders and editors write, and
# the bad-input tables of the entry points _wav_info and _wav_cut and of
# write_clips().  WAV fixtures are made here, as ramps (every sample
# differs), so that a clip is checked sample by sample.

# WAV files made byte by byte, and read back without the package (an
# independent reading of what a clip holds).  Quoted, so that the
# bad-input tables' child processes define them too.
wav_helpers <- quote({
  le <- function(v, size) {
    v <- as.numeric(v)
    as.raw(vapply(seq_len(size) - 1L, function(k) (v %/% 256^k) %% 256, 0))
  }
  chunk <- function(id, body, pad = TRUE) {
    c(charToRaw(id), le(length(body), 4), body, if (pad && length(body) %% 2L) as.raw(0))
  }
  guid_tail <- as.raw(c(0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71))
  wav_formats <- list(
    pcm8 = list(code = 1L, bits = 8L), pcm16 = list(code = 1L, bits = 16L), pcm24 = list(code = 1L, bits = 24L),
    pcm32 = list(code = 1L, bits = 32L), float32 = list(code = 3L, bits = 32L), float64 = list(code = 3L, bits = 64L),
    alaw = list(code = 6L, bits = 8L), mulaw = list(code = 7L, bits = 8L))
  # The samples of a ramp: n values that all differ (8-bit formats: as
  # long as n <= 256), as the bytes a WAV file holds them in.
  ramp_bytes <- function(format, n) {
    k <- seq_len(n) - 1
    switch(format,
           pcm8 = , alaw = , mulaw = as.raw(k %% 256),
           pcm16 = writeBin(as.integer(k - 16000), raw(), size = 2, endian = "little"),
           pcm24 = {
             v <- (k * 3 - 4e6) %% 2^24
             as.raw(rbind(v %% 256, (v %/% 256) %% 256, v %/% 65536))
           },
           pcm32 = writeBin(as.integer(k * 100003 - 1e9), raw(), size = 4, endian = "little"),
           float32 = writeBin(k / n - 0.5, raw(), size = 4, endian = "little"),
           float64 = writeBin(k / n - 0.5, raw(), size = 8, endian = "little"))
  }
  # The sample values of bytes of a format.
  decode_samples <- function(bytes, format) {
    switch(format,
           pcm8 = , alaw = , mulaw = as.integer(bytes),
           pcm16 = readBin(bytes, "integer", n = length(bytes) / 2, size = 2, endian = "little"),
           pcm24 = {
             b <- matrix(as.integer(bytes), nrow = 3)
             v <- b[1, ] + 256 * b[2, ] + 65536 * b[3, ]
             ifelse(v >= 2^23, v - 2^24, v)
           },
           pcm32 = readBin(bytes, "integer", n = length(bytes) / 4, size = 4, endian = "little"),
           float32 = readBin(bytes, "double", n = length(bytes) / 4, size = 4, endian = "little"),
           float64 = readBin(bytes, "double", n = length(bytes) / 8, size = 8, endian = "little"))
  }
  # A WAV file's bytes: `format` a name of wav_formats, a ramp of `frames`
  # frames; `extensible` writes WAVE_FORMAT_EXTENSIBLE; `before` and
  # `after` chunks around the data; `data_size`, `riff_size` what the
  # header claims (default: the truth); `fmt_pad` extra bytes in fmt;
  # `container` "RIFF" or "RF64"; `data_first` puts the samples first.
  wav_bytes <- function(format = "pcm16", channels = 1L, rate = 1000L, frames = 1000L, extensible = FALSE,
                        before = list(), after = list(), data_size = NULL, riff_size = NULL, fmt_pad = raw(),
                        container = "RIFF", data_first = FALSE, samples = NULL) {
    f <- wav_formats[[format]]
    align <- channels * f$bits / 8
    if (is.null(samples)) samples <- ramp_bytes(format, frames * channels)
    fmt <- c(le(if (extensible) 0xFFFE else f$code, 2), le(channels, 2), le(rate, 4), le(rate * align, 4), le(align, 2),
             le(f$bits, 2))
    if (extensible) {
      mask <- c(4, 3, 7, 51, 55, 63, 319, 1599)[min(channels, 8L)]
      fmt <- c(fmt, le(22, 2), le(f$bits, 2), le(mask, 4), le(f$code, 2), guid_tail)
    } else if (f$code != 1L) {
      fmt <- c(fmt, le(0, 2))
    }
    fmt <- c(fmt, fmt_pad)
    fmt_chunk <- chunk("fmt ", fmt)
    fact <- if (f$code != 1L) chunk("fact", le(frames, 4))
    size <- if (is.null(data_size)) length(samples) else data_size
    data <- c(charToRaw("data"), le(if (container == "RF64") 0xFFFFFFFF else size, 4), samples,
              if (length(samples) %% 2L) as.raw(0))
    body <- if (data_first) c(data, fmt_chunk, fact, unlist(before), unlist(after)) else
      c(fmt_chunk, fact, unlist(before), data, unlist(after))
    if (container == "RF64") {
      ds64 <- chunk("ds64", c(le(4 + 36 + length(body), 8), le(size, 8), le(frames, 8), le(0, 4)))
      body <- c(ds64, body)
    }
    riff <- if (is.null(riff_size)) 4 + length(body) else riff_size
    c(charToRaw(container), le(if (container == "RF64") 0xFFFFFFFF else riff, 4), charToRaw("WAVE"), body)
  }
  write_wav <- function(path, ...) {
    writeBin(wav_bytes(...), path)
    invisible(path)
  }
  # A clip read without the package: its chunks in order, the fmt fields,
  # the samples; and whether the RIFF size and the pad byte are right.
  read_clip <- function(path) {
    b <- readBin(path, "raw", file.size(path))
    u32 <- function(at) sum(as.numeric(b[at + 0:3]) * 256^(0:3))
    u16 <- function(at) sum(as.numeric(b[at + 0:1]) * 256^(0:1))
    stopifnot(rawToChar(b[1:4]) == "RIFF", rawToChar(b[9:12]) == "WAVE")
    at <- 13
    ids <- character()
    out <- list(riff_ok = u32(5) == length(b) - 8)
    while (at + 7 <= length(b)) {
      id <- rawToChar(b[at + 0:3])
      size <- u32(at + 4)
      ids <- c(ids, id)
      body <- at + 8
      if (id == "fmt ") {
        out$tag <- u16(body)
        out$channels <- u16(body + 2)
        out$rate <- u32(body + 4)
        out$byte_rate <- u32(body + 8)
        out$align <- u16(body + 12)
        out$bits <- u16(body + 14)
        out$fmt_size <- size
        if (size >= 40) {
          out$valid <- u16(body + 18)
          out$mask <- u32(body + 20)
          out$sub <- u16(body + 24)
          out$guid_ok <- identical(b[body + 26:39], guid_tail)
        }
      }
      if (id == "fact") out$fact <- u32(body)
      if (id == "data") {
        out$data <- if (size) b[body + seq_len(size) - 1] else raw()
        out$pad_ok <- (size %% 2 == 0 && body + size - 1 == length(b)) || (size %% 2 == 1 && body + size == length(b))
      }
      at <- body + size + size %% 2
    }
    out$chunks <- ids
    out
  }
  # A Toolbox corpus of records with \aud fields: `times` a data frame of
  # start and end (NA for none), `wav` the file each names.
  timed_corpus <- function(dir, times, wav = "rec.wav", name = "text.txt") {
    lines <- unlist(lapply(seq_len(nrow(times)), function(i) {
      aud <- if (is.na(times$start[i])) sprintf("\\aud %s", wav) else
        sprintf("\\aud %s %s %s", wav, format(times$start[i], digits = 15), format(times$end[i], digits = 15))
      c(sprintf("\\ref r%d", i), aud, "\\tx ama    dolo", "\\mb ama    dolo", "\\ge mother sleep")
    }))
    path <- file.path(dir, name)
    writeLines(lines, path)
    read_toolbox(path, toolbox_format(c("ref", "aud", "tx", "mb", "ge"), levels = c(0, 1, 2, 3, 3)))
  }
  fresh_dir <- function() {
    d <- tempfile("media-")
    dir.create(d)
    d
  }
})
eval(wav_helpers)

# The frames a clip must hold: start rounded down, end rounded up, padded
# and clipped to the recording.
expected_frames <- function(start, end, pad, rate, frames) {
  first <- max(0, floor(round((start - pad) * rate, 6)))
  last <- min(frames, ceiling(round((end + pad) * rate, 6)))
  c(first, last)
}

test_that("every sample format is cut exactly, sample by sample, with its header written anew", {
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE))
  cases <- list(
    list(format = "pcm8", channels = 1L, frames = 250L),
    list(format = "pcm8", channels = 2L, frames = 120L),
    list(format = "pcm16", channels = 1L), list(format = "pcm16", channels = 2L),
    list(format = "pcm24", channels = 1L), list(format = "pcm24", channels = 2L),
    list(format = "pcm32", channels = 2L), list(format = "float32", channels = 1L), list(format = "float32", channels = 2L),
    list(format = "float64", channels = 2L), list(format = "alaw", channels = 1L, frames = 240L),
    list(format = "mulaw", channels = 2L, frames = 100L),
    list(format = "pcm16", channels = 6L, extensible = TRUE), list(format = "pcm24", channels = 2L, extensible = TRUE),
    list(format = "float32", channels = 2L, extensible = TRUE),
    list(format = "pcm16", channels = 2L, container = "RF64"))
  times <- data.frame(start = c(0.0105, 0.05, 0, 0.0305), end = c(0.0417, 0.09, 0.02, 0.0305))
  for (cs in cases) {
    label <- paste(cs$format, cs$channels, if (isTRUE(cs$extensible)) "extensible", if (!is.null(cs$container)) cs$container)
    frames <- if (is.null(cs$frames)) 1000L else cs$frames
    args <- c(list(path = file.path(dir, "rec.wav"), rate = 1000L, frames = frames), cs[setdiff(names(cs), "frames")])
    do.call(write_wav, args)
    src <- decode_samples(ramp_bytes(cs$format, frames * cs$channels), cs$format)
    x <- timed_corpus(dir, times)
    out <- file.path(dir, "clips")
    unlink(out, recursive = TRUE)
    dir.create(out)
    got <- write_clips(x, out, pad = 0.002)
    expect_identical(basename(got$file), paste0("r", 1:4, ".wav"), label = label)
    for (i in seq_len(nrow(times))) {
      fr <- expected_frames(times$start[i], times$end[i], 0.002, 1000, frames)
      clip <- read_clip(file.path(out, sprintf("r%d.wav", i)))
      want <- src[(fr[1] * cs$channels + 1):(fr[2] * cs$channels)]
      expect_identical(decode_samples(clip$data, cs$format), want, label = paste(label, "record", i))
      expect_equal(c(got$start[i], got$end[i]), fr / 1000, label = label)
      expect_true(clip$riff_ok, label = label)
      expect_true(clip$pad_ok, label = label)
      f <- wav_formats[[cs$format]]
      expect_identical(c(clip$channels, clip$rate, clip$bits, clip$align, clip$byte_rate),
                       c(cs$channels, 1000, f$bits, cs$channels * f$bits / 8, 1000 * cs$channels * f$bits / 8), label = label)
      if (isTRUE(cs$extensible)) {
        expect_identical(c(clip$tag, clip$fmt_size, clip$sub, clip$valid), c(65534, 40, f$code, f$bits), label = label)
        expect_true(clip$guid_ok, label = label)
      } else {
        expect_identical(clip$tag, as.numeric(f$code), label = label)
      }
      # every format but integer PCM carries its frame count in a fact chunk
      expect_identical(clip$chunks, c("fmt ", if (f$code != 1L) "fact", "data"), label = label)
      if (f$code != 1L) expect_identical(clip$fact, as.numeric(fr[2] - fr[1]), label = label)
    }
  }
})

test_that("a clip starts at the sample its start falls in and ends after the one its end falls in", {
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE))
  rate <- 44100L
  frames <- 44100L * 3L
  write_wav(file.path(dir, "rec.wav"), "pcm16", channels = 1L, rate = rate, frames = frames,
            samples = writeBin(as.integer(seq_len(frames) %% 30000L), raw(), size = 2, endian = "little"))
  # start, end, pad: the first frame and the frame after the last
  cases <- list(
    list(c(0.1, 0.2, 0), c(4410, 8820)),              # on sample boundaries, though 0.1 * 44100 is not exact
    list(c(12.3 / 10, 15.8 / 10, 0), c(54243, 69678)), # 1.23 s, 1.58 s
    list(c(0.10001, 0.20001, 0), c(4410, 8821)),      # inside samples: down and up
    list(c(1, 1, 0), c(44100, 44100)),                # no duration, on a boundary: no sample
    list(c(1.00001, 1.00001, 0), c(44100, 44101)),    # no duration inside a sample: that sample
    list(c(0.05, 0.5, 0.1), c(0, 26460)),             # padding clipped at the start
    list(c(2.5, 2.99, 0.2), c(101430, 132300)),       # and at the end
    list(c(0, 3, 0), c(0, 132300)))                   # the whole recording
  times <- data.frame(start = vapply(cases, function(cs) cs[[1]][1], 0), end = vapply(cases, function(cs) cs[[1]][2], 0))
  x <- timed_corpus(dir, times)
  out <- file.path(dir, "clips")
  dir.create(out)
  src <- readBin(file.path(dir, "rec.wav"), "raw", file.size(file.path(dir, "rec.wav")))[-(1:44)]
  for (i in seq_along(cases)) {
    got <- write_clips(x[i], out, pad = cases[[i]][[1]][3], overwrite = TRUE)
    want <- cases[[i]][[2]]
    expect_equal(c(got$start, got$end) * rate, want, label = sprintf("case %d", i))
    clip <- read_clip(got$file)
    expect_identical(clip$data, src[seq_len(2 * (want[2] - want[1])) + 2 * want[1]], label = sprintf("case %d", i))
  }
})

test_that("headers as recorders and editors write them are read soundly", {
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE))
  frames <- 1000L
  ramp <- ramp_bytes("pcm16", 2 * frames)
  list_chunk <- chunk("LIST", c(charToRaw("INFOINAM"), le(5, 4), charToRaw("title"), as.raw(0)))
  odd <- chunk("junk", as.raw(1:7))
  odd_unpadded <- chunk("junk", as.raw(1:7), pad = FALSE)
  # name, the file's bytes, how many frames it holds, what _wav_info says
  cases <- list(
    list("LIST, cue and bext before the samples, LIST after",
         wav_bytes(channels = 2L, before = list(list_chunk, chunk("cue ", raw(28)), chunk("bext", raw(602))), after = list(list_chunk)),
         frames, "as written"),
    list("an odd-sized chunk with its pad byte", wav_bytes(channels = 2L, before = list(odd)), frames, "as written"),
    list("an odd-sized chunk without its pad byte", wav_bytes(channels = 2L, before = list(odd_unpadded)), frames, "as written"),
    list("an 18-byte PCM fmt chunk with cbSize", wav_bytes(channels = 2L, fmt_pad = le(0, 2)), frames, "as written"),
    list("a fmt chunk with bytes beyond its format", wav_bytes(channels = 2L, extensible = TRUE, fmt_pad = raw(6)), frames, "as written"),
    list("a RIFF size of 0", wav_bytes(channels = 2L, riff_size = 0), frames, "as written"),
    list("a RIFF size larger than the file", wav_bytes(channels = 2L, riff_size = 1e9), frames, "as written"),
    list("a RIFF size that counts its own 8 bytes", wav_bytes(channels = 2L, riff_size = 4044), frames, "as written"),
    list("a data size of 0xFFFFFFFF (never finalised)", wav_bytes(channels = 2L, data_size = 0xFFFFFFFF), frames, "placeholder"),
    list("a data size of 0 (never finalised)", wav_bytes(channels = 2L, data_size = 0), frames, "placeholder"),
    list("a data size of 0 before a chunk", wav_bytes(channels = 2L, data_size = 0, samples = raw(), after = list(list_chunk)),
         0L, "as written"),
    list("a data size beyond the end (a truncated copy)", wav_bytes(channels = 2L, data_size = 8000), frames, "truncated"),
    list("a partial frame at the end", wav_bytes(channels = 2L, samples = c(ramp, as.raw(1:3)), data_size = 4003), frames, "as written"),
    list("the samples before the fmt chunk", wav_bytes(channels = 2L, data_first = TRUE), frames, "as written"),
    list("a fact chunk in a PCM file", wav_bytes(channels = 2L, before = list(chunk("fact", le(frames, 4)))), frames, "as written"))
  for (cs in cases) {
    path <- file.path(dir, "rec.wav")
    writeBin(cs[[2]], path)
    info <- .Call(corvane:::C__wav_info, path)
    expect_identical(c(info$frames, info$channels), c(as.numeric(cs[[3]]), 2), label = cs[[1]])
    expect_identical(info$size_note, cs[[4]], label = cs[[1]])
    expect_identical(info$unpadded, grepl("without its pad", cs[[1]]), label = cs[[1]])
    expect_identical(.Call(corvane:::C__wav_info, cs[[2]])$frames, info$frames, label = paste(cs[[1]], "(from memory)"))
    if (cs[[3]] == 0L) next
    x <- timed_corpus(dir, data.frame(start = 0.1, end = 0.2))
    out <- file.path(dir, "clips")
    unlink(out, recursive = TRUE)
    dir.create(out)
    write_clips(x, out)
    expect_identical(read_clip(file.path(out, "r1.wav"))$data, ramp[400 + seq_len(400)], label = cs[[1]])
  }
})

test_that("offsets past 4 GB: an RF64 recording is cut there, a RIFF file that large is refused", {
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE))
  # 5 GB of samples as a hole in the file, with a ramp written past 4.5 GB
  bytes <- 5 * 2^30
  path <- file.path(dir, "rec.wav")
  head <- wav_bytes(channels = 2L, rate = 48000L, frames = bytes / 4, samples = raw(), data_size = bytes, container = "RF64")
  writeBin(head, path)
  at <- 4.5 * 2^30
  ramp <- ramp_bytes("pcm16", 2 * 48000)
  con <- file(path, "r+b")
  seek(con, length(head) + at, rw = "write")
  writeBin(ramp, con)
  seek(con, length(head) + bytes - 1, rw = "write")
  writeBin(as.raw(0), con)
  close(con)
  info <- .Call(corvane:::C__wav_info, path)
  expect_identical(c(info$container, info$frames), c("RF64", format(bytes / 4, scientific = FALSE)))
  start <- at / 4 / 48000
  x <- timed_corpus(dir, data.frame(start = start + 0.25, end = start + 0.5))
  out <- file.path(dir, "clips")
  dir.create(out)
  write_clips(x, out)
  clip <- read_clip(file.path(out, "r1.wav"))
  expect_identical(clip$data, ramp[4 * 12000 + seq_len(4 * 12000)])
  # the same size as RIFF: its 32-bit sizes cannot describe it
  riff <- file.path(dir, "riff.wav")
  writeBin(wav_bytes(channels = 2L, samples = raw(), data_size = 0xFFFFFFF0), riff)
  con <- file(riff, "r+b")
  seek(con, 2^32 + 100, rw = "write")
  writeBin(as.raw(0), con)
  close(con)
  expect_error(.Call(corvane:::C__wav_info, riff), "RIFF WAV file larger than 4 GB")
})

test_that("the recording of each record is found: relative reference first, absolute second, or as 'media' says", {
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE))
  dir.create(file.path(dir, "texts"))
  dir.create(file.path(dir, "media"))
  dir.create(file.path(dir, "elsewhere"))
  write_wav(file.path(dir, "media", "rec.wav"))
  write_wav(file.path(dir, "elsewhere", "rec.wav"))
  write_wav(file.path(dir, "texts", "other.wav"))
  eaf <- file.path(dir, "texts", "story.eaf")
  file.copy(test_path("fixtures", "media", "media-story.eaf"), eaf)
  x <- read_eaf(eaf)
  n <- length(x)
  abs_url <- paste0("file://", normalizePath(file.path(dir, "elsewhere", "rec.wav")))
  with_media <- function(x, url, rel, origin = 0, rows = rep(1L, n), mime = "audio/x-wav") {
    attr(x, "media") <- data.frame(url = url, relative_url = rel, mime_type = mime, time_origin = origin,
                                   file = eaf, stringsAsFactors = FALSE)
    attr(x, "records")$media <- rows
    x
  }
  log <- parse_log(x)
  # the relative reference is found first
  m <- media_of(with_media(x, abs_url, "../media/rec.wav"))
  expect_identical(m$media, rep(normalizePath(file.path(dir, "media", "rec.wav")), n))
  expect_identical(m$reference, rep("relative", n))
  expect_identical(m$url, rep(abs_url, n))
  expect_identical(c(m$start, m$end), c(log$start, log$end))
  # a reference written on Windows
  expect_identical(media_of(with_media(x, NA, "..\\media\\rec.wav"))$reference, rep("relative", n))
  # the absolute one when the relative one is not there
  m <- media_of(with_media(x, abs_url, "./gone.wav"))
  expect_identical(m$media, rep(normalizePath(file.path(dir, "elsewhere", "rec.wav")), n))
  expect_identical(m$reference, rep("absolute", n))
  # a URL that is a relative path counts as a relative reference, with escapes decoded
  expect_identical(media_of(with_media(x, "other.wav", NA))$reference, rep("relative", n))
  expect_identical(media_of(with_media(x, "file:./oth%65r.wav", NA))$media, rep(normalizePath(file.path(dir, "texts", "other.wav")), n))
  # neither: NA, with the reference as written
  m <- media_of(with_media(x, "file:///C:/Users/someone/rec.wav", "../gone/rec.wav"))
  expect_true(all(is.na(m$media) & is.na(m$reference)))
  expect_identical(m$url, rep("file:///C:/Users/someone/rec.wav", n))
  # 'media' as a folder: each reference's file name is looked for there
  m <- media_of(with_media(x, "file:///C:/Users/someone/rec.wav", "../gone/rec.wav"), media = file.path(dir, "elsewhere"))
  expect_identical(m$media, rep(normalizePath(file.path(dir, "elsewhere", "rec.wav")), n))
  expect_identical(m$reference, rep("media", n))
  # and as a file: every record's recording
  m <- media_of(x, media = file.path(dir, "texts", "other.wav"))
  expect_identical(m$media, rep(normalizePath(file.path(dir, "texts", "other.wav")), n))
  expect_identical(m$mime_type, rep("audio/x-wav", n))
  # times follow the time origin of the recording
  m <- media_of(with_media(x, abs_url, NA, origin = 1.5))
  expect_equal(c(m$start, m$end), c(log$start, log$end) + 1.5)
  # a reference not found gives way to another of the same file
  y <- x
  attr(y, "media") <- data.frame(url = c("file:///C:/video.mp4", abs_url), relative_url = c("../video.mp4", NA),
                                 mime_type = c("video/mp4", "audio/x-wav"), time_origin = c(0, 0.25), file = eaf,
                                 stringsAsFactors = FALSE)
  attr(y, "records")$media <- rep(1L, n)
  m <- media_of(y)
  expect_identical(m$mime_type, rep("audio/x-wav", n))
  expect_equal(m$start, log$start + 0.25)
  # hits: the records they lie in, each once
  hits <- query_corpus(with_media(x, abs_url, NA), "@words{$words == 'dolo'}")
  expect_identical(media_of(hits)$record, unique(hits$record))
  # a record that names a row the table does not have
  expect_error(media_of(with_media(x, abs_url, NA, rows = rep(5L, n))), "media reference 5", class = "corvane_error_corpus")
})

test_that("Toolbox media fields: \\aud and \\sf with a file and times, \\ELANMediaURL, \\ELANBegin and \\ELANEnd", {
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE))
  write_wav(file.path(dir, "a b.wav"))
  write_wav(file.path(dir, "rec.wav"))
  lines <- c("\\ref 1", "\\aud a b.wav 0.25 0.5", "\\tx a",
             "\\ref 2", "\\sf rec.wav", "\\ELANBegin 00:00:00.125", "\\ELANEnd 0:00.75", "\\tx a",
             "\\ref 3", sprintf("\\ELANMediaURL file://%s", normalizePath(file.path(dir, "rec.wav"))),
             "\\ELANBegin 0.5", "\\ELANEnd 0.625", "\\tx a",
             "\\ref 4", "\\tx a")
  writeLines(lines, file.path(dir, "t.txt"))
  fmt <- toolbox_format(c("ref", "aud", "sf", "ELANMediaURL", "ELANBegin", "ELANEnd", "tx"), levels = c(0, 1, 1, 1, 1, 1, 2))
  x <- read_toolbox(file.path(dir, "t.txt"), fmt)
  m <- media_of(x)
  expect_identical(basename(m$media), c("a b.wav", "rec.wav", "rec.wav", NA))
  expect_identical(m$reference, c("relative", "relative", "absolute", NA))
  expect_equal(m$start, c(0.25, 0.125, 0.5, NA))
  expect_equal(m$end, c(0.5, 0.75, 0.625, NA))
  out <- file.path(dir, "clips")
  dir.create(out)
  expect_warning(got <- write_clips(x, out), "1 record without a start or an end was not cut: '4'", class = "corvane_warning_no_times")
  expect_identical(got$id, c("1", "2", "3"))
  expect_identical(sort(list.files(out)), c("1.wav", "2.wav", "3.wav"))
  # words between tabs or runs of blanks read as between single blanks;
  # a word after the times, or a word that is no time, is the file's
  fields <- c("a b.wav\t0.25  0.5", "a b.wav 0.25 0.5", "rec.wav 1.5", "a b.wav x 2", "a b.wav 1 2 x")
  for (sep in c("multiple", "single")) {
    use <- if (sep == "single") fields[-1] else fields
    writeLines(c(rbind(sprintf("\\ref %d", seq_along(use)), paste("\\aud", use), "\\tx a")), file.path(dir, "u.txt"))
    m <- media_of(read_toolbox(file.path(dir, "u.txt"), toolbox_format(c("ref", "aud", "tx"), levels = c(0, 1, 2))))
    want <- data.frame(url = c("a b.wav", "a b.wav", "rec.wav", "a b.wav x", "a b.wav 1 2 x"), start = c(0.25, 0.25, 1.5, 2, NA),
                       end = c(0.5, 0.5, NA, NA, NA))
    if (sep == "single") want <- want[-1, ]
    expect_equal(m[c("url", "start", "end")], want, ignore_attr = TRUE)
  }
})

test_that("clips are written like every file: beside the target, renamed, existing files refused unless overwrite", {
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE))
  write_wav(file.path(dir, "rec.wav"), channels = 2L)
  x <- timed_corpus(dir, data.frame(start = c(0.1, 0.3, NA, NA), end = c(0.2, 0.4, NA, NA)))
  out <- file.path(dir, "clips")
  dir.create(out)
  expect_warning(write_clips(x, out), "2 records without a start or an end were not cut: 'r3', 'r4'",
                 class = "corvane_warning_no_times")
  first <- readBin(file.path(out, "r1.wav"), "raw", 1e5)
  # an existing clip is refused, and nothing is written
  writeLines("mine", file.path(out, "r2.wav"))
  Sys.chmod(file.path(out, "r2.wav"), "0600")
  expect_error(suppressWarnings(write_clips(x, out, pad = 0.05)), "2 clip files already there: .*r2.wav.*overwrite = TRUE",
               class = "corvane_error_write")
  expect_identical(readLines(file.path(out, "r2.wav")), "mine")
  expect_identical(readBin(file.path(out, "r1.wav"), "raw", 1e5), first)
  # overwrite = TRUE replaces it, keeping its mode
  suppressWarnings(write_clips(x, out, overwrite = TRUE))
  expect_identical(as.character(file.mode(file.path(out, "r2.wav"))), "600")
  expect_identical(read_clip(file.path(out, "r2.wav"))$channels, 2)
  # a link is written through to the file it points to
  writeLines("old", file.path(dir, "target.wav"))
  unlink(file.path(out, "r1.wav"))
  file.symlink(file.path(dir, "target.wav"), file.path(out, "r1.wav"))
  suppressWarnings(write_clips(x, out, overwrite = TRUE))
  expect_true(nzchar(Sys.readlink(file.path(out, "r1.wav"))))
  expect_identical(readBin(file.path(dir, "target.wav"), "raw", 1e5), first)
  # a dangling link is a file there too; written through, its target is made
  unlink(c(file.path(out, "r1.wav"), file.path(dir, "target.wav")))
  file.symlink(file.path(dir, "target.wav"), file.path(out, "r1.wav"))
  expect_error(suppressWarnings(write_clips(x, out)), "already there", class = "corvane_error_write")
  suppressWarnings(write_clips(x, out, overwrite = TRUE))
  expect_true(nzchar(Sys.readlink(file.path(out, "r1.wav"))))
  expect_identical(readBin(file.path(dir, "target.wav"), "raw", 1e5), first)
  # no temporary file is left behind
  expect_identical(sort(list.files(out, all.files = TRUE, no.. = TRUE)), c("r1.wav", "r2.wav"))
  # a recording is never replaced by its clip
  y <- timed_corpus(dir, data.frame(start = 0.1, end = 0.2))
  expect_error(write_clips(y, dir, names = "rec", overwrite = TRUE), "would replace the recording", class = "corvane_error_write")
  expect_identical(.Call(corvane:::C__wav_info, file.path(dir, "rec.wav"))$frames, 1000)
  # a failure while cutting (the disk full at the second recording) leaves
  # no clip and no temporary file
  write_wav(file.path(dir, "second.wav"))
  z <- c(timed_corpus(dir, data.frame(start = 0.1, end = 0.2), name = "one.txt"),
         timed_corpus(dir, data.frame(start = 0.1, end = 0.2), wav = "second.wav", name = "two.txt"))
  fresh <- file.path(dir, "fresh")
  dir.create(fresh)
  ns <- asNamespace("corvane")
  real <- get("native_cut", ns)
  unlockBinding("native_cut", ns)
  on.exit(assign("native_cut", real, envir = ns), add = TRUE)
  assign("native_cut", function(src, temps, ...) {
    if (grepl("second", src)) corvane:::stop_user("write_clips()", "cannot write: No space left on device", class = "corvane_error_write")
    real(src, temps, ...)
  }, envir = ns)
  expect_error(write_clips(z, fresh, names = c("a", "b")), "No space left on device", class = "corvane_error_write")
  expect_identical(list.files(fresh, all.files = TRUE, no.. = TRUE), character())
})

test_that("clip names come from example_id() or are given, and must be usable file names", {
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE))
  write_wav(file.path(dir, "rec.wav"))
  x <- timed_corpus(dir, data.frame(start = c(0.1, 0.3), end = c(0.2, 0.4)))
  out <- file.path(dir, "clips")
  dir.create(out)
  expect_identical(basename(write_clips(x, out, names = c("één", "two"))$file), c("één.wav", "two.wav"))
  expect_identical(basename(write_clips(x, out, names = function(corpus, records) paste0("clip-", records))$file),
                   c("clip-1.wav", "clip-2.wav"))
  bad <- list(c("a/b", "c"), c("a", ".."), c("a", NA), c("a", ""), c("a\tb", "c"), "a", c("A", "a"), 1:2, c("a", strrep("x", 201)))
  for (b in bad) expect_error(write_clips(x, out, names = b), "'names'", class = "corvane_error_argument", label = deparse(b))
  expect_error(write_clips(x, out, names = function(corpus, records) "one"), "the function gave 1", class = "corvane_error_argument")
  # hits: one clip per record the hits lie in
  hits <- query_corpus(x, "@w{$tx == 'ama'}")
  expect_identical(write_clips(hits, out, overwrite = TRUE)$id, c("r1", "r2"))
})

test_that("other media go through ffmpeg, or fail with a classed error naming it", {
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE))
  write_wav(file.path(dir, "rec.wav"), rate = 8000L, frames = 16000L,
            samples = writeBin(as.integer(round(8000 * sin(seq_len(16000) / 10))), raw(), size = 2, endian = "little"))
  out <- file.path(dir, "clips")
  dir.create(out)
  # a WAV file of a codec corvane does not cut
  adpcm <- wav_bytes()
  adpcm[21:22] <- as.raw(c(0x02, 0x00))
  writeBin(adpcm, file.path(dir, "adpcm.wav"))
  expect_match(.Call(corvane:::C__wav_info, file.path(dir, "adpcm.wav"))$note, "Microsoft ADPCM")
  x <- timed_corpus(dir, data.frame(start = 0.1, end = 0.2), wav = "adpcm.wav")
  old <- Sys.getenv("PATH")
  Sys.setenv(PATH = file.path(dir, "no-such-bin"))
  err <- tryCatch(write_clips(x, out), error = identity)
  Sys.setenv(PATH = old)
  expect_s3_class(err, "corvane_error_ffmpeg")
  expect_match(conditionMessage(err), "adpcm.wav.*needs ffmpeg, which is not on the PATH")
  needs(nzchar(Sys.which("ffmpeg")), "ffmpeg", "ffmpeg")
  system2("ffmpeg", c("-nostdin", "-loglevel", "error", "-i", shQuote(file.path(dir, "rec.wav")), shQuote(file.path(dir, "rec.ogg"))))
  y <- timed_corpus(dir, data.frame(start = c(0.5, 1.5), end = c(1, 3)), wav = "rec.ogg")
  expect_warning(got <- write_clips(y, out), "1 record ends after the end of its recording and was cut short there: 'r2'",
                 class = "corvane_warning_media_clipped")
  expect_identical(basename(got$file), c("r1.ogg", "r2.ogg"))
  d <- corvane:::ffprobe_duration(got$file[1])
  expect_equal(d, 0.5, tolerance = 0.03)
  expect_error(write_clips(timed_corpus(dir, data.frame(start = 5, end = 6), wav = "rec.ogg"), out, overwrite = TRUE),
               "starts at 5.000 s, after the end of the recording", class = "corvane_error_media")
})

test_that("HTML examples and the view play each timed record's stretch of its recording", {
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE))
  write_wav(file.path(dir, "rec.wav"))
  x <- timed_corpus(dir, data.frame(start = c(0.1, NA, 0.25), end = c(0.35, NA, 0.5)))
  players <- function(html) regmatches(html, gregexpr("<(audio|video)[^>]*>", html))[[1]]
  ex <- gloss_example(x, format = "html")
  src <- paste0("file://", normalizePath(file.path(dir, "rec.wav")))
  expect_identical(players(paste(ex, collapse = "")),
                   sprintf("<audio class=\"igt-media\" controls preload=\"none\" src=\"%s#t=%s\">", src, c("0.1,0.35", "0.25,0.5")))
  expect_identical(grepl("<audio", ex), c(TRUE, FALSE, TRUE))
  expect_identical(grepl("class=\"igt igt-timed\"", ex), c(TRUE, FALSE, TRUE))
  # a video plays in a <video>, from the recording 'media' names
  file.copy(file.path(dir, "rec.wav"), file.path(dir, "film one.mp4"))
  ex <- gloss_example(x, 3, format = "html", media = file.path(dir, "film one.mp4"))
  expect_match(ex, "<video class=\"igt-media\" controls preload=\"none\" src=\"file://[^\"]*/film%20one.mp4#t=0.25,0.5\"></video>")
  # a corpus without recordings gives the examples as they were
  plain <- read_toolbox(c("\\ref 1", "\\tx ama", "\\mb ama", "\\ge mother"), toolbox_format(c("ref", "tx", "mb", "ge")))
  expect_false(grepl("igt-media|igt-timed", gloss_example(plain, format = "html")))
  # the view: sources relative to the page; a view of hits plays each hit's record
  sub_dir <- file.path(dir, "pages")
  dir.create(sub_dir)
  page <- view_corpus(x, file = file.path(sub_dir, "v.html"), open = FALSE)
  expect_identical(players(paste(readLines(page), collapse = "\n")),
                   sprintf("<audio class=\"igt-media\" controls preload=\"none\" src=\"../rec.wav#t=%s\">", c("0.1,0.35", "0.25,0.5")))
  hits <- query_corpus(x[c(2, 3)], "@w{$tx == 'dolo'}")
  page <- view_corpus(hits, file = file.path(dir, "hits.html"), open = FALSE)
  expect_identical(players(paste(readLines(page), collapse = "\n")),
                   "<audio class=\"igt-media\" controls preload=\"none\" src=\"rec.wav#t=0.25,0.5\">")
  expect_error(view_corpus(x, file = page, open = FALSE, media = file.path(dir, "gone.wav")), "cannot find the recording",
               class = "corvane_error_file")
})

test_that("a view of 10^4 timed records has a player per record in Chromium, none of which fetches its media", {
  skip_under_valgrind()
  needs(!is.na(chromium_binary()), "Chromium", "chromium")
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE))
  write_wav(file.path(dir, "rec.wav"), rate = 8000L, frames = 80000L,
            samples = writeBin(as.integer(round(8000 * sin(seq_len(80000) / 10))), raw(), size = 2, endian = "little"))
  n <- 10000L
  start <- round(seq(0.5, 8, length.out = n), 3)
  x <- timed_corpus(dir, data.frame(start = start, end = start + 1))
  page <- view_corpus(x, file = file.path(dir, "view.html"), open = FALSE, per_page = n)
  # a probe added to a copy of the page (the page has no scripts): the
  # players, their sources and states, the media fetched; then the first
  # player loaded, which must start at its record's start
  probe <- c("<script>", "window.addEventListener('load', function () {",
             "  var a = document.querySelectorAll('audio.igt-media');",
             "  var fetched = performance.getEntriesByType('resource').filter(function (r) { return /[.]wav/.test(r.name); }).length;",
             "  var rows = [a.length + ' ' + fetched];",
             "  a.forEach(function (e) { rows.push(e.getAttribute('src') + ' ' + e.preload + ' ' + e.readyState); });",
             "  var p = document.createElement('pre'); p.id = 'probe'; p.textContent = rows.join('\\n'); document.body.appendChild(p);",
             "  var first = a[0]; first.preload = 'auto';",
             "  first.addEventListener('loadedmetadata', function () {",
             "    var q = document.createElement('pre'); q.id = 'played'; q.textContent = first.currentTime; document.body.appendChild(q); });",
             "  first.load();", "});", "</script>")
  html <- readLines(page, encoding = "UTF-8", warn = FALSE)
  probed <- file.path(dir, "probe.html")
  writeLines(sub("</body>", paste(c(probe, "</body>"), collapse = "\n"), html, fixed = TRUE), probed)
  profile <- file.path(dir, "profile")
  dir.create(profile)
  args <- c("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", paste0("--user-data-dir=", profile),
            if (identical(unname(Sys.info()[["effective_user"]]), "root")) "--no-sandbox",
            "--virtual-time-budget=3000", "--dump-dom", paste0("file://", normalizePath(probed)))
  dom <- paste(without_preload(suppressWarnings(system2(chromium_binary(), args, stdout = TRUE, stderr = FALSE, timeout = 120))),
               collapse = "\n")
  rows <- strsplit(sub("(?s).*<pre id=\"probe\">(.*?)</pre>.*", "\\1", dom, perl = TRUE), "\n", fixed = TRUE)[[1]]
  expect_identical(rows[1], paste(n, 0L))
  want <- sprintf("rec.wav#t=%s,%s none 0", corvane:::media_time(start), corvane:::media_time(start + 1))
  expect_identical(rows[-1], want)
  expect_match(dom, "<pre id=\"played\">0.5</pre>", fixed = TRUE)
})

test_that("a time limit stops a long cut within a second, leaving no file open or behind", {
  skip_if(!dir.exists("/proc/self/fd"), "needs /proc/self/fd")
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE))
  # a recording of 1 GB whose samples are a hole in the file (no disk)
  path <- file.path(dir, "long.wav")
  bytes <- 2^30
  writeBin(wav_bytes(channels = 2L, samples = raw(), data_size = bytes), path)
  con <- file(path, "r+b")
  seek(con, 44 + bytes - 1, rw = "write")
  writeBin(as.raw(0), con)
  close(con)
  x <- timed_corpus(dir, data.frame(start = 0, end = bytes / 4 / 1000), wav = "long.wav")
  out <- file.path(dir, "clips")
  dir.create(out)
  fds <- length(list.files("/proc/self/fd"))
  t0 <- Sys.time()
  err <- tryCatch({
    setTimeLimit(elapsed = 0.3, transient = TRUE)
    write_clips(x, out)
    NULL
  }, error = identity)
  setTimeLimit()
  took <- as.numeric(Sys.time() - t0, units = "secs")
  expect_match(conditionMessage(err), "time limit")
  expect_false(inherits(err, "corvane_error"))
  expect_lt(took, 1.5)
  expect_identical(list.files(out, all.files = TRUE, no.. = TRUE), character())
  expect_identical(length(list.files("/proc/self/fd")), fds)
})

test_that("the shared ELAN files' media references reach media_of()", {
  x <- read_eaf(real_corpus("eaf", "kuke-chiste.eaf"))
  m <- media_of(x)
  expect_true(all(m$url %in% c("file:///C:/Users/Kalinda/Desktop/GitHub/LingView/data/media_files/20170804_kuke_chiste_FACQ_handbrake.mp4",
                               "file:///C:/Users/Kalinda/Desktop/GitHub/LingView/data/media_files/20170804_kuke_chiste_FACQ.mp3")))
  expect_true(all(is.na(m$media)))
})

# ---- bad input -------------------------------------------------------------

media_setup <- bquote({
  .(wav_helpers)
  dir <- tempfile("media-bad-")
  dir.create(dir)
  good <- file.path(dir, "good.wav")
  write_wav(good, channels = 2L)
  good_raw <- wav_bytes(channels = 2L)
  fifo <- file.path(dir, "fifo.wav")
  system2("mkfifo", shQuote(fifo))
  target <- function() tempfile("clip-", tmpdir = dir, fileext = ".wav")
  hdr <- function(...) wav_bytes(...)
  with_bytes <- function(b, at, v) { b[at] <- as.raw(v); b }
  info <- function(x) ep("_wav_info", x)
  many_chunks <- c(charToRaw("RIFF"), le(0, 4), charToRaw("WAVE"), rep(c(charToRaw("junk"), le(0, 4)), 100001L))
  corpus_of <- function(bytes, times = data.frame(start = 0.1, end = 0.2), wav = "rec.wav") {
    d <- fresh_dir()
    if (!is.null(bytes)) writeBin(bytes, file.path(d, wav))
    dir.create(file.path(d, "clips"))
    list(x = timed_corpus(d, times, wav), out = file.path(d, "clips"), dir = d)
  }
  # errors with the temporary folders' names left out, so that a case
  # gives the same outcome each time it runs
  stable <- function(expr) {
    tryCatch(expr, error = function(e) {
      msg <- gsub(normalizePath(tempdir()), "<tmp>", gsub(tempdir(), "<tmp>", conditionMessage(e), fixed = TRUE), fixed = TRUE)
      stop(gsub("<tmp>/media-[^/']*", "<dir>", msg), call. = FALSE)
    })
  }
  clip <- function(c, ...) stable(write_clips(c$x, c$out, ...))
  sweep_c <- corpus_of(good_raw)
})

cases_wav_info <- hardening_table("_wav_info", .setup = media_setup,
  hcase("valid", info(good)[c("kind", "channels", "frames")], value = list(kind = "pcm", channels = 2L, frames = 1000)),
  hcase("valid from memory", info(good_raw)$frames, value = 1000),
  sweep_args("_wav_info", alist(good_raw)),
  hcase("a path of two", info(c(good, good)), error = "^_wav_info\\(\\): 'source' must be"),
  hcase("a missing file", info(file.path(dir, "gone.wav")), error = "^_wav_info\\(\\): cannot open the file: No such file"),
  hcase("a directory", info(dir), error = "it is a directory"),
  hcase("a FIFO", info(fifo), error = "not a regular file"),
  hcase("/dev/zero", info("/dev/zero"), error = "not a regular file"),
  hcase("empty", info(raw()), error = "the file is empty"),
  hcase("11 bytes", info(charToRaw("RIFF1234WAV")), error = "too short for a WAV file \\(11 bytes\\)"),
  hcase("not RIFF", info(as.raw(c(0x49, 0x44, 0x33, 3, rep(0, 8)))), error = "not a WAV file: it begins with 'ID3\\\\x03'"),
  hcase("RIFX", info(with_bytes(good_raw, 4, 0x58)), error = "big-endian"),
  hcase("not WAVE", info(with_bytes(good_raw, 9:12, charToRaw("AVI "))), error = "of the form 'AVI '"),
  hcase("no fmt", info(with_bytes(good_raw, 13:16, charToRaw("xxxx"))), error = "no 'fmt ' chunk"),
  hcase("no data", info(with_bytes(good_raw, 37:40, charToRaw("xxxx"))), error = "no 'data' chunk"),
  hcase("a short fmt", info(with_bytes(good_raw, 17, 14)), error = "14 bytes long, fewer than the 16"),
  hcase("0 channels", info(with_bytes(good_raw, 23, 0)), error = "0 channels"),
  hcase("rate 0", info(with_bytes(good_raw, 25:28, 0)), error = "sample rate of 0"),
  hcase("frames of 0 bytes", info(with_bytes(good_raw, 33, 0)), error = "frames of 0 bytes"),
  hcase("frames that do not fit", info(with_bytes(good_raw, 33, 3)), error = "frames of 3 bytes, which do not hold 2 channels"),
  hcase("0 bits", info(with_bytes(good_raw, 35, 0)), error = "samples of 0 bits"),
  hcase("extensible, short fmt", info(with_bytes(good_raw, 21:22, c(0xFE, 0xFF))), error = "fewer than the 40"),
  hcase("extensible, cbSize 10", info(with_bytes(hdr(extensible = TRUE), 37, 10)), error = "cbSize 10"),
  hcase("extensible, valid bits above bits", info(with_bytes(hdr(extensible = TRUE), 39, 24)), error = "24 valid bits in samples of 16"),
  hcase("extensible, another subformat", info(with_bytes(hdr(extensible = TRUE), 47, 0x55))$kind, value = "unsupported"),
  hcase("ADPCM", info(with_bytes(good_raw, 21, 2))$note, value = "samples compressed as Microsoft ADPCM (the format 0x0002)"),
  hcase("float of 16 bits", info(with_bytes(hdr("float32"), c(33, 35), c(2, 16)))$kind, value = "unsupported"),
  hcase("integer of 48 bits", info(with_bytes(good_raw, c(33, 35), c(12, 48)))$kind, value = "unsupported"),
  hcase("A-law of 16 bits", info(with_bytes(hdr("alaw"), c(33, 35), c(2, 16))), error = "G.711 samples are 8 bits"),
  hcase("a chunk past the end", info(c(good_raw[1:12], charToRaw("LIST"), le(1e6, 4), raw(10))), error = "claims 1000000 bytes"),
  hcase("a chunk without a name", info(c(good_raw[1:12], as.raw(c(0, 1, 2, 3)), le(4, 4), raw(4), good_raw[-(1:12)])),
        error = "no valid name \\('\\\\x00\\\\x01\\\\x02\\\\x03'\\)"),
  hcase("two fmt chunks", info(c(good_raw[1:36], good_raw[13:36], good_raw[-(1:36)])), error = "two 'fmt ' chunks"),
  hcase("a fmt chunk past the end", info(c(good_raw[1:16], le(100, 4), good_raw[21:30])), error = "runs past the end"),
  hcase("data first, size not written", info(hdr(data_first = TRUE, data_size = 0xFFFFFFFF)), error = "before the 'fmt ' chunk"),
  hcase("RF64 without ds64", info(with_bytes(hdr(container = "RF64"), 13:16, charToRaw("junk"))), error = "no ds64 chunk"),
  hcase("RF64 with a short ds64", info(with_bytes(hdr(container = "RF64"), 17, 8)), error = "ds64 chunk .* is damaged"),
  hcase("only the header", info(good_raw[1:44])$frames, value = 0),
  hcase("more chunks than read", info(many_chunks), error = "more than 100000 chunks", heavy = TRUE)
)

cases_wav_cut <- hardening_table("_wav_cut", .setup = media_setup,
  hcase("valid", ep("_wav_cut", good, target(), 10, 20), value = 124),
  hcase("valid from memory", ep("_wav_cut", good_raw, c(target(), target()), c(0, 999), c(1, 1)), value = c(48, 48)),
  hcase("no clips", ep("_wav_cut", good, character(), double(), double()), value = double()),
  sweep_args("_wav_cut", alist(good, file.path(dir, "sweep.wav"), 0, 10), positions = c(1L, 3L, 4L)),
  hcase("targets a number", ep("_wav_cut", good, 1, 0, 1), error = "'targets' must be a character vector"),
  hcase("targets NA", ep("_wav_cut", good, NA_character_, 0, 1), error = "must not hold NA"),
  hcase("first longer", ep("_wav_cut", good, target(), c(0, 1), 1), error = "'first' must be a double vector as long"),
  hcase("first negative", ep("_wav_cut", good, target(), -1, 1), error = "'first' must hold whole numbers"),
  hcase("first fractional", ep("_wav_cut", good, target(), 0.5, 1), error = "'first' must hold whole numbers"),
  hcase("first Inf", ep("_wav_cut", good, target(), Inf, 1), error = "'first' must hold whole numbers"),
  hcase("count NaN", ep("_wav_cut", good, target(), 0, NaN), error = "'count' must hold whole numbers"),
  hcase("past the end", ep("_wav_cut", good, target(), 990, 20), error = "clip 1: frames 990 to 1010 lie past the end of the recording \\(1000 frames\\)"),
  hcase("huge first", ep("_wav_cut", good, target(), 2^52, 1), error = "past the end"),
  hcase("a target there", {
    t <- file.path(dir, "there.wav")
    file.create(t)
    ep("_wav_cut", good, t, 0, 1)
  }, error = "cannot create .*File exists"),
  hcase("a target in no folder", ep("_wav_cut", good, file.path(dir, "no", "x.wav"), 0, 1), error = "cannot create .*No such file"),
  hcase("a FIFO", ep("_wav_cut", fifo, target(), 0, 1), error = "not a regular file"),
  hcase("a broken header", ep("_wav_cut", with_bytes(good_raw, 23, 0), target(), 0, 1), error = "0 channels"),
  hcase("a codec it does not cut", ep("_wav_cut", with_bytes(good_raw, 21, 2), target(), 0, 1), error = "the file holds samples compressed as Microsoft ADPCM"),
  hcase("truncated samples", ep("_wav_cut", hdr(data_size = 8000), target(), 0, 1000), value = 2044)
)

cases_write_clips <- hardening_table("write_clips", .setup = media_setup,
  hcase("valid", basename(clip(corpus_of(good_raw))$file), value = "r1.wav"),
  # the clips of a valid call go to one folder, replaced by each call
  sweep_call(quote(write_clips(sweep_c$x, sweep_c$out, NULL, 0, example_id, TRUE)), 1:6, "write_clips()"),
  hcase("a missing recording", clip(corpus_of(NULL)), error = "^write_clips\\(\\): the recording of 1 record 'r1' was not found \\(the file names 'rec.wav'\\); give the recording or its folder as 'media'$"),
  hcase("a broken header", clip(corpus_of(with_bytes(good_raw, 23, 0))), error = "^write_clips\\(\\): cannot cut the recording '.*rec.wav': the 'fmt ' chunk gives 0 channels$"),
  hcase("not a WAV, no ffmpeg", {
    old <- Sys.getenv("PATH")
    Sys.setenv(PATH = "")
    on.exit(Sys.setenv(PATH = old))
    clip(corpus_of(charToRaw("ID3 and then some bytes of an MP3")))
  }, error = "needs ffmpeg, which is not on the PATH"),
  hcase("times past the end", clip(corpus_of(good_raw, data.frame(start = 2, end = 3))),
        error = "1 record 'r1' starts at 2.000 s, after the end of the recording '.*' \\(1.000 s\\)$"),
  hcase("times past the end of a truncated file", clip(corpus_of(hdr(data_size = 1e6), data.frame(start = 2, end = 3))),
        error = "the file is truncated"),
  hcase("an end before the start", clip(corpus_of(good_raw, data.frame(start = 0.5, end = 0.2))), error = "record 'r1' ends before it starts"),
  hcase("no times at all", clip(corpus_of(good_raw, data.frame(start = NA, end = NA))), error = "record 'r1': no record has a start and an end"),
  hcase("the recording a directory", {
    c <- corpus_of(NULL)
    dir.create(file.path(c$dir, "rec.wav"))
    clip(c)
  }, error = "the recording of 1 record 'r1' was not found"),
  hcase("the recording a FIFO", {
    c <- corpus_of(NULL)
    system2("mkfifo", shQuote(file.path(c$dir, "rec.wav")))
    clip(c)
  }, error = "cannot cut the recording .*not a regular file"),
  hcase("media a missing file", clip(corpus_of(good_raw), media = file.path(dir, "gone.wav")), error = "cannot find the recording or folder"),
  hcase("media a FIFO", clip(corpus_of(good_raw), media = fifo), error = "not a regular file"),
  hcase("media a device", clip(corpus_of(good_raw), media = "/dev/zero"), error = "not a regular file"),
  hcase("dir missing", stable(write_clips(sweep_c$x, file.path(dir, "nowhere"))), error = "the folder does not exist"),
  hcase("dir a file", stable(write_clips(sweep_c$x, good)), error = "the folder does not exist"),
  hcase("pad negative", clip(corpus_of(good_raw), pad = -1), error = "'pad' must be a single number"),
  hcase("pad Inf", clip(corpus_of(good_raw), pad = Inf), error = "'pad' must be a single number"),
  hcase("a clip name that is a folder", {
    c <- corpus_of(good_raw)
    dir.create(file.path(c$out, "r1.wav"))
    clip(c, overwrite = TRUE)
  }, error = "a folder of that name is there"),
  hcase("media table not a data frame", {
    c <- corpus_of(good_raw)
    attr(c$x, "media") <- "rec.wav"
    clip(c)
  }, error = "attribute \"media\" must be a data frame"),
  hcase("media table of the wrong types", {
    c <- corpus_of(good_raw)
    attr(c$x, "media") <- data.frame(url = 1, time_origin = "a")
    clip(c)
  }, error = "column 'url' .* must be text"),
  hcase("hits without their corpus", stable(write_clips(structure(data.frame(record = 1L), class = c("corvane_hits", "data.frame")), dir)),
        error = "hits without the corpus")
)

test_that("the media entry points and write_clips() survive bad input", {
  check_hardening_table(cases_wav_info)
  check_hardening_table(cases_wav_cut)
  check_hardening_table(cases_write_clips)
})

test_that("the fuzz harness's seeds parse or are refused without harm", {
  root <- source_root()
  skip_if(is.null(root), "needs the source tree")
  seeds <- list.files(file.path(root, "fuzz", "corpus", "wav"), full.names = TRUE)
  expect_gt(length(seeds), 5L)
  ok <- 0L
  for (s in seeds) {
    # the harness's first byte chooses the clip; the rest is the file
    b <- readBin(s, "raw", file.size(s))[-1]
    r <- tryCatch(.Call(corvane:::C__wav_info, b), error = function(e) NULL)
    if (!is.null(r)) ok <- ok + 1L
  }
  expect_gt(ok, 3L)
})
