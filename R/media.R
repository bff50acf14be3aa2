# Media: where the recording of each record is (media_of()), and clips of
# the records cut from it (write_clips()): PCM WAV natively
# (src/media/), other media through ffmpeg.
# Covered by tests/testthat/test-media.R.

# ---- the records' facts ------------------------------------------------------

# What media_of() needs of each record: its id, the file it was read
# from, its start and end (seconds on the file's timeline; the columns
# start and end of parse_log()) and the row of the corpus's media table it
# refers to (the record column media).  Read here and nowhere else, so
# that a change in where corpora keep record facts is a change of this one
# function.
media_record_facts <- function(x, ids = TRUE) {
  rt <- corpus_records(x)
  n <- nrow(rt)
  num <- function(k) if (is.numeric(rt[[k]])) as.numeric(rt[[k]]) else rep(NA_real_, n)
  media <- if (is.numeric(rt$media)) as.integer(rt$media) else rep(NA_integer_, n)
  id <- if (ids) record_ids(x) else rep(NA_character_, n)
  list(id = id, file = as.character(rt$file), start = num("start"), end = num("end"), media = media)
}

# The ids of the records (all, or those numbered i).
record_ids <- function(x, i = NULL) {
  ids <- corpus_tiers(x)[[1]]
  if (!is.null(i)) ids <- ids[i]
  as_utf8(as.character(ids))
}

# The corpus's table of media references (attr(x, "media")), with every
# column there and of its type; NULL when the corpus has none.
media_table <- function(x, fn) {
  m <- attr(x, "media", exact = TRUE)
  if (is.null(m)) return(NULL)
  if (!is.data.frame(m)) {
    stop_user(fn, "the corpus's attribute \"media\" must be a data frame of media references", class = "corvane_error_corpus")
  }
  n <- nrow(m)
  col <- function(name, na) {
    v <- m[[name]]
    if (is.null(v)) return(rep(na, n))
    if (is.factor(v)) v <- as.character(v)
    if (is.logical(v) && all(is.na(v))) return(rep(na, n))
    if (typeof(v) != typeof(na) && !(is.numeric(v) && is.numeric(na))) {
      stop_user(fn, sprintf("the column '%s' of the corpus's attribute \"media\" must be %s", name,
                            if (is.character(na)) "text" else "numbers"), class = "corvane_error_corpus")
    }
    if (is.character(na)) as_utf8(v) else as.numeric(v)
  }
  data.frame(url = col("url", NA_character_), relative_url = col("relative_url", NA_character_),
             mime_type = col("mime_type", NA_character_), time_origin = col("time_origin", NA_real_),
             file = col("file", NA_character_), stringsAsFactors = FALSE)
}

# ---- references to paths -----------------------------------------------------

# A media reference as a local path: file URLs decoded (file:///C:/x.wav,
# file:/home/x.wav, file://localhost/x, percent escapes), plain paths as
# they are (those written on Windows with '/' for '\'); NA for references
# to other places (http:, rtsp: ...).
reference_path <- function(u) {
  out <- rep(NA_character_, length(u))
  ok <- !is.na(u) & nzchar(u)
  is_file <- ok & grepl("^file:", u, ignore.case = TRUE)
  other <- ok & !is_file & grepl("^[A-Za-z][A-Za-z0-9+.-]+:", u) & !grepl("^[A-Za-z]:[/\\\\]", u)
  plain <- ok & !is_file & !other
  out[plain] <- u[plain]
  # a path written on Windows (backslashes, no slash): its separators
  win <- !is.na(out) & grepl("\\", out, fixed = TRUE) & !grepl("/", out, fixed = TRUE)
  out[win] <- gsub("\\", "/", out[win], fixed = TRUE)
  if (any(is_file)) {
    p <- sub("^file:", "", u[is_file], ignore.case = TRUE)
    p <- sub("^//(localhost)?(/|$)", "/", p, ignore.case = TRUE)
    # file:///C:/x and file:/C:/x: a drive letter after the slash
    p <- sub("^/([A-Za-z]:[/\\\\])", "\\1", p)
    out[is_file] <- vapply(p, function(s) tryCatch(utils::URLdecode(s), error = function(e) s), "", USE.NAMES = FALSE)
  }
  out
}

is_absolute_path <- function(p) !is.na(p) & grepl("^(/|~|[A-Za-z]:[/\\\\]|\\\\\\\\)", p)

# Whether each path names a file (not a directory) that is there.
is_present_file <- function(p) !is.na(p) & file.exists(p) & !dir.exists(p)

# Where the recording of each reference is.  `rel`, `url`: the relative
# and the absolute reference (either may be NA; a `url` that is a relative
# path counts as a relative reference); `base`: the folder of the file
# that holds them; `media`: NULL, a file that replaces every reference, or
# a folder to look in for each reference's file name.  Returns list(path,
# found): the path found and which reference led to it ("relative",
# "absolute", "media"), NA where none.
resolve_references <- function(rel, url, base, media) {
  # each distinct triple once (by the numbers of its three texts)
  code <- function(v) match(v, unique(v))
  key <- code(code(rel) * (length(rel) + 1) + code(url)) * (length(rel) + 1) + code(base)
  first <- !duplicated(key)
  if (!all(first)) {
    one <- resolve_references(rel[first], url[first], base[first], media)
    back <- match(key, key[first])
    return(list(path = one$path[back], found = one$found[back]))
  }
  n <- length(rel)
  path <- found <- rep(NA_character_, n)
  rel_p <- reference_path(rel)
  url_p <- reference_path(url)
  try_at <- function(cand, label) {
    todo <- is.na(path) & !is.na(cand)
    hit <- todo & is_present_file(cand)
    path[hit] <<- cand[hit]
    found[hit] <<- label
  }
  if (!is.null(media)) {
    if (!dir.exists(media)) return(list(path = rep(media, n), found = rep("media", n)))
    try_at(ifelse(is.na(rel_p), NA_character_, file.path(media, basename(rel_p))), "media")
    try_at(ifelse(is.na(url_p), NA_character_, file.path(media, basename(url_p))), "media")
    return(list(path = path, found = found))
  }
  within <- function(p) ifelse(is.na(p) | is.na(base), NA_character_, ifelse(is_absolute_path(p), p, file.path(base, p)))
  # the relative reference against the file's folder first, the absolute one second
  try_at(ifelse(is_absolute_path(rel_p), NA_character_, within(rel_p)), "relative")
  try_at(ifelse(is_absolute_path(url_p), NA_character_, within(url_p)), "relative")
  try_at(ifelse(is_absolute_path(rel_p), rel_p, NA_character_), "absolute")
  try_at(ifelse(is_absolute_path(url_p), url_p, NA_character_), "absolute")
  list(path = path, found = found)
}

# ---- Toolbox media fields --------------------------------------------------

# Times as Toolbox files and ELAN's Toolbox export write them: seconds
# (12.3) or hours, minutes and seconds (00:01:02.5, 01:02.5); NA otherwise
# (blanks around them included: the fields are trimmed before).
parse_times <- function(s) {
  out <- rep(NA_real_, length(s))
  secs <- which(!is.na(s) & grepl("^(?:[0-9]+(?:[.][0-9]*)?|[.][0-9]+)$", s, perl = TRUE))
  out[secs] <- as.numeric(s[secs])
  rest <- which(!is.na(s) & is.na(out))
  hms <- rest[grepl("^(?:[0-9]+:)?[0-9]+:[0-9]+(?:[.][0-9]*)?$", s[rest], perl = TRUE)]
  if (length(hms)) {
    parts <- strsplit(s[hms], ":", fixed = TRUE)
    out[hms] <- vapply(parts, function(p) sum(as.numeric(p) * 60^rev(seq_along(p) - 1L)), 0)
  }
  out
}

# as_utf8() of texts, which leaves texts of ASCII or marked UTF-8 as they
# are: those (the usual media fields) are found at once and kept.
media_utf8 <- function(v) {
  enc <- Encoding(v)
  plain <- enc == "UTF-8" | (enc == "unknown" & !grepl("[^\\x00-\\x7F]", v, perl = TRUE, useBytes = TRUE))
  if (all(plain)) v else as_utf8(v)
}

# The media fields of a Toolbox corpus's records, from their per-record
# tiers: \aud and \sf (a file, optionally followed by its start and end),
# \ELANMediaURL (a URL), and \ELANBegin / \ELANEnd (times).  NULL when the
# corpus has none of these tiers.
toolbox_media_fields <- function(x, fn) {
  tiers <- corpus_tiers(x)
  n <- n_records(x)
  lv <- tier_levels(x, fn)
  per_record <- names(tiers)[lv < 2L & lengths(tiers) == n]
  pick <- function(marker) {
    at <- match(marker, per_record)
    if (is.na(at)) return(NULL)
    v <- tiers[[per_record[at]]]
    if (!is.character(v)) return(NULL)
    v <- media_utf8(v)
    pad <- grep("^[ \t]|[ \t]$", v, perl = TRUE)
    if (length(pad)) v[pad] <- gsub("^[ \t]+|[ \t]+$", "", v[pad], perl = TRUE)
    v
  }
  aud <- pick("aud")
  sf <- pick("sf")
  elan <- pick("ELANMediaURL")
  begin <- pick("ELANBegin")
  end <- pick("ELANEnd")
  if (is.null(aud) && is.null(sf) && is.null(elan) && is.null(begin)) return(NULL)
  file <- rep(NA_character_, n)
  start <- finish <- rep(NA_real_, n)
  # a file name, then up to two times (the name may hold blanks)
  split_field <- function(v) {
    todo <- which(!is.na(v) & nzchar(v) & is.na(file))
    if (!length(todo)) return()
    v <- v[todo]
    # fields of words between single blanks (most) split on the blank
    # itself, which is quicker than the pattern
    single <- !any(grepl("\t", v, fixed = TRUE)) && !any(grepl("  ", v, fixed = TRUE))
    parts <- if (single) strsplit(v, " ", fixed = TRUE) else strsplit(v, "[ \t]+", perl = TRUE)
    k <- lengths(parts)
    flat <- unlist(parts, use.names = FALSE)
    ends <- cumsum(k)
    last_s <- flat[ends]
    last_s[k < 2L] <- NA_character_
    prev_s <- flat[pmax(ends - 1L, 1L)]
    prev_s[k < 3L] <- NA_character_
    last <- parse_times(last_s)
    prev <- parse_times(prev_s)
    n2 <- !is.na(last) & !is.na(prev)
    n1 <- !n2 & !is.na(last)
    f <- v
    f[n2] <- sub("[ \t]++\\S++[ \t]++\\S++$", "", v[n2], perl = TRUE)
    f[n1] <- sub("[ \t]++\\S++$", "", v[n1], perl = TRUE)
    file[todo] <<- f
    start[todo[n2]] <<- prev[n2]
    finish[todo[n2]] <<- last[n2]
    start[todo[n1]] <<- last[n1]
  }
  if (!is.null(aud)) split_field(aud)
  if (!is.null(sf)) split_field(sf)
  url <- if (is.null(elan)) rep(NA_character_, n) else replace(elan, !nzchar(elan), NA_character_)
  b <- if (is.null(begin)) rep(NA_real_, n) else parse_times(begin)
  e <- if (is.null(end)) rep(NA_real_, n) else parse_times(end)
  list(file = file, url = url, start = start, end = finish, begin = b, elan_end = e)
}

# ---- media_of ------------------------------------------------------------------

#' Where the recording of each record is
#'
#' For every record of a corpus, the recording it is time-aligned to and
#' its stretch of it. The references come from the file the corpus was
#' read from: an ELAN file's media descriptors, an EXMARaLDA file's
#' referenced files (the corpus's attribute `"media"`: a data frame with
#' the columns `url`, `relative_url`, `mime_type`, `time_origin` in
#' seconds and `file`, the file the reference was read from; each record's
#' row in it is the record column `media`), or a Toolbox record's media
#' fields: `\aud` or `\sf` with a file name and, where given, the start and
#' end in seconds (`\aud rec.wav 12.3 15.8`), `\ELANMediaURL` with a URL,
#' `\ELANBegin` and `\ELANEnd` with times (seconds or `hh:mm:ss.sss`).
#' These markers must be in the format the file was read with, as
#' per-record tiers.
#'
#' A relative reference is looked for in the folder of the file the corpus
#' was read from first, the absolute one second (archives rarely keep the
#' absolute paths of the machine the file was made on); `reference` says
#' which was found. When the reference a record names is not found, the
#' file's other references are tried in their order (an ELAN file that
#' names a video and a WAV, of which only the WAV came along). `media`
#' replaces the references: a file is every record's recording, a folder
#' is looked in for each reference's file name.
#'
#' Times are seconds in the recording: the record's start and end on the
#' file's timeline plus the recording's time origin (ELAN's `TIME_ORIGIN`:
#' where the file's time 0 lies in the recording). A Toolbox `\aud` field's
#' times are times in the recording as written.
#'
#' @param x A corpus, or hits from [query_corpus()] (the records the hits
#'   lie in, each once).
#' @param media `NULL`, or a file or folder that replaces the references.
#' @return A data frame with one row per record: `record` (its number),
#'   `id`, `media` (the path of the recording found, `NA` when none is),
#'   `reference` (`"relative"`, `"absolute"` or `"media"`: what led to
#'   it), `url` (the reference as written in the file), `mime_type`,
#'   `start` and `end` (seconds in the recording; `NA` when the record has
#'   no time).
#' @seealso [write_clips()]
#' @examples
#' dir <- tempfile()
#' dir.create(dir)
#' lines <- c("\\ref r1", "\\aud r1.wav 0.5 1.25", "\\tx ama    dolo",
#'            "\\mb ama    dolo", "\\ge mother sleep")
#' writeLines(lines, file.path(dir, "text.txt"))
#' x <- read_toolbox(file.path(dir, "text.txt"), toolbox_format(c("ref", "aud", "tx", "mb", "ge"),
#'                                                              levels = c(0, 1, 2, 3, 3)))
#' media_of(x)
#' @export
media_of <- function(x, media = NULL) {
  fn <- "media_of()"
  sel <- media_records(x, fn)
  check_media_arg(media, fn)
  records_media(sel$corpus, media, fn)[sel$records, , drop = FALSE]
}

check_media_arg <- function(media, fn) {
  if (is.null(media)) return(invisible())
  check_string(media, "media", fn)
  if (!file.exists(media)) {
    stop_user(fn, sprintf("cannot find the recording or folder '%s' given as 'media'", media), class = "corvane_error_file")
  }
  invisible()
}

# The corpus and the record numbers that x (a corpus or hits) stands for.
media_records <- function(x, fn) {
  if (inherits(x, "corvane_hits")) {
    corpus <- attr(x, "corpus")
    if (!inherits(corpus, "language.corpus")) {
      stop_user(fn, "'x' holds hits without the corpus they were found in", class = "corvane_error_records")
    }
    check_corpus(corpus, fn, "the corpus of the hits")
    return(list(corpus = corpus, records = share_records(corpus, x, fn)$records))
  }
  check_corpus(x, fn, "x")
  list(corpus = x, records = seq_len(n_records(x)))
}

# media_of() for every record of a checked corpus (with `ids = FALSE`, the
# column id left NA: for callers that do not show it).
records_media <- function(x, media, fn, ids = TRUE) {
  f <- media_record_facts(x, ids)
  n <- length(f$id)
  out <- data.frame(record = seq_len(n), id = f$id, media = rep(NA_character_, n), reference = rep(NA_character_, n),
                    url = rep(NA_character_, n), mime_type = rep(NA_character_, n), start = f$start, end = f$end,
                    stringsAsFactors = FALSE)
  # each file's folder once (the records of a file are many)
  files <- unique(f$file)
  base <- ifelse(is.na(files), NA_character_, dirname(files))[match(f$file, files)]
  tab <- media_table(x, fn)
  if (!is.null(tab) && nrow(tab)) {
    bad <- which(!is.na(f$media) & (f$media < 1L | f$media > nrow(tab)))
    if (length(bad)) {
      stop_user(fn, sprintf("record '%s' refers to media reference %d, which the corpus's media table (%d rows) does not have",
                            record_ids(x, bad[1]), f$media[bad[1]], nrow(tab)), class = "corvane_error_corpus")
    }
    res <- resolve_references(tab$relative_url, tab$url, ifelse(is.na(tab$file), NA_character_, dirname(tab$file)), media)
    # each record's own row first, then the other rows of its file (or,
    # where no row names its file, the rows that name no file), the first
    # one found
    tab_file <- normalizePath(tab$file, mustWork = FALSE)
    key <- paste(f$file, f$media, sep = "\r")
    uk <- match(unique(key), key)
    pick <- vapply(uk, function(i) {
      own <- f$media[i]
      mine <- which(!is.na(tab$file) & tab_file == normalizePath(f$file[i], mustWork = FALSE))
      if (!length(mine)) mine <- which(is.na(tab$file))
      cand <- unique(c(if (!is.na(own)) own, mine))
      if (!length(cand)) return(NA_integer_)
      hit <- cand[!is.na(res$path[cand])]
      if (length(hit)) hit[1] else cand[1]
    }, 0L)
    choice <- pick[match(key, key[uk])]
    has <- !is.na(choice)
    r <- choice[has]
    out$media[has] <- res$path[r]
    out$reference[has] <- res$found[r]
    out$url[has] <- ifelse(is.na(tab$url[r]), tab$relative_url[r], tab$url[r])
    out$mime_type[has] <- tab$mime_type[r]
    origin <- tab$time_origin[r]
    origin[is.na(origin)] <- 0
    out$start[has] <- out$start[has] + origin
    out$end[has] <- out$end[has] + origin
  } else if (!is.null(tb <- toolbox_media_fields(x, fn))) {
    res <- resolve_references(tb$file, tb$url, base, media)
    out$media <- res$path
    out$reference <- res$found
    out$url <- tb$file
    out$url[is.na(tb$file)] <- tb$url[is.na(tb$file)]
    # times: the field's own, else the record's, else ELAN's begin and end
    timed <- !is.na(tb$start)
    out$start[timed] <- tb$start[timed]
    out$end[timed] <- tb$end[timed]
    fill <- is.na(out$start) & is.na(out$end)
    out$start[fill] <- tb$begin[fill]
    out$end[fill] <- tb$elan_end[fill]
  }
  # a recording given as a file is every record's
  if (!is.null(media) && !dir.exists(media)) {
    out$media <- media
    out$reference <- "media"
  }
  guess <- is.na(out$mime_type)
  if (any(guess)) {
    named <- out$media[guess]
    lost <- is.na(named)
    named[lost] <- reference_path(out$url[guess][lost])
    out$mime_type[guess] <- media_type_of(named)
  }
  found <- !is.na(out$media)
  if (any(found)) {
    u <- unique(out$media[found])
    out$media[found] <- normalizePath(u, mustWork = FALSE)[match(out$media[found], u)]
  }
  out
}

# A media type from a file name's extension (NA for one not known).
media_type_of <- function(p) {
  p <- as.character(p)
  u <- unique(p)
  if (length(u) < length(p)) return(media_type_of(u)[match(p, u)])
  q <- p
  q[is.na(q)] <- ""
  ext <- tolower(sub("^.*[.]", "", basename(q)))
  types <- c(wav = "audio/x-wav", mp3 = "audio/mpeg", ogg = "audio/ogg", oga = "audio/ogg", opus = "audio/ogg",
             flac = "audio/flac", m4a = "audio/mp4", aac = "audio/aac", aif = "audio/aiff", aiff = "audio/aiff",
             mp4 = "video/mp4", m4v = "video/mp4", webm = "video/webm", ogv = "video/ogg", mov = "video/quicktime",
             avi = "video/x-msvideo", mkv = "video/x-matroska", mpg = "video/mpeg", mpeg = "video/mpeg")
  out <- unname(types[ext])
  out[is.na(p)] <- NA_character_
  out
}

# ---- write_clips -------------------------------------------------------------

#' Cut a clip of each record from its recording
#'
#' Writes one clip per record (or per record that hits lie in), cut from
#' the record's recording ([media_of()]) at its start and end, widened by
#' `pad` seconds on either side and clipped to the recording.
#'
#' PCM WAV recordings (integer samples of 8, 16, 24 or 32 bits, 32- or
#' 64-bit floating point, A-law and mu-law; any number of channels; the
#' `WAVE_FORMAT_EXTENSIBLE` header with its subformat that Praat, ELAN and
#' most recorders write; RF64 for recordings over 4 GB) are cut by corvane
#' itself: the clip's header is written anew, the samples are copied as
#' they are, and only the clips' own bytes are read, so that cutting a
#' few clips from a recording of hours takes no longer than from one of
#' minutes. A clip starts at the sample a start time falls in and ends
#' after the sample its end time falls in (a time within a millionth of a
#' sample of a sample boundary counts as on it), so it holds every sample
#' of the record's stretch. The header of a recording is read as sound
#' recorders write it: its RIFF size is not relied on, a data size left at
#' 0 or `0xFFFFFFFF` by a recording never finalised means the samples run
#' to the end of the file, a truncated file gives the samples it holds,
#' and an odd-sized chunk without its pad byte is read as written. A
#' RIFF file over 4 GB (whose sizes have wrapped round) and big-endian RIFX
#' files are refused.
#'
#' Other recordings (MP3, MP4, Ogg, compressed WAV ...) are cut with
#' `ffmpeg`, which must be on the `PATH` (Debian: `apt-get install
#' ffmpeg`); the clip has the recording's file type and is re-encoded, so
#' that it starts at the time asked for.
#'
#' Clips are written like every file corvane writes: each to a temporary
#' file beside its target, checked, and renamed over it only when every
#' clip is complete, so that a failure (a full disk, an interrupt) leaves
#' the folder as it was. A clip that would replace a file is refused unless
#' `overwrite = TRUE`; a file replaced keeps its mode, and a symbolic link
#' is written through to the file it points to. A file with several hard
#' links is replaced by a new file under this name (its other names keep
#' the old content). A recording is never replaced by one of its clips.
#'
#' Records without a start or an end are left out with one warning that
#' names them (`corvane_warning_no_times`), as are none when every record
#' has times; a record without a recording, a recording that cannot be
#' read, and a record that starts after its recording ends are errors
#' (`corvane_error_media`). A clip cut short by the end of the recording
#' (the record's own end beyond it, not only its padding) is named in a
#' warning (`corvane_warning_media_clipped`).
#'
#' @param x A corpus, or hits from [query_corpus()].
#' @param dir The folder to write the clips into; it must exist.
#' @param media `NULL`, or a recording or a folder that replaces the
#'   corpus's references (see [media_of()]).
#' @param pad Seconds added before the start and after the end of each
#'   record (clipped to the recording).
#' @param names The clips' file names without their extension: a function
#'   of the corpus and the record numbers, like [example_id()] (the
#'   default), or a character vector with one name per record. Names must
#'   be distinct (also when case is ignored), and may not hold path
#'   separators or control characters.
#' @param overwrite If `TRUE`, clips replace files of the same name.
#' @return Invisibly, a data frame with one row per clip: `record`, `id`,
#'   `file` (the clip written), `media` (the recording), `start` and `end`
#'   (the clip's stretch of the recording, in seconds).
#' @seealso [media_of()]
#' @examples
#' dir <- tempfile()
#' dir.create(dir)
#' # a recording of two seconds (8 kHz, 16-bit mono)
#' con <- file(file.path(dir, "r1.wav"), "wb")
#' writeBin(charToRaw("RIFF"), con); writeBin(36L + 32000L, con, size = 4)
#' writeBin(charToRaw("WAVEfmt "), con); writeBin(16L, con, size = 4)
#' writeBin(c(1L, 1L), con, size = 2); writeBin(c(8000L, 16000L), con, size = 4)
#' writeBin(c(2L, 16L), con, size = 2); writeBin(charToRaw("data"), con)
#' writeBin(32000L, con, size = 4); writeBin(rep(0L, 16000), con, size = 2); close(con)
#' lines <- c("\\ref r1", "\\aud r1.wav 0.5 1.25", "\\tx ama    dolo",
#'            "\\mb ama    dolo", "\\ge mother sleep")
#' writeLines(lines, file.path(dir, "text.txt"))
#' x <- read_toolbox(file.path(dir, "text.txt"), toolbox_format(c("ref", "aud", "tx", "mb", "ge"),
#'                                                              levels = c(0, 1, 2, 3, 3)))
#' clips <- file.path(dir, "clips")
#' dir.create(clips)
#' write_clips(x, clips, pad = 0.1)
#' list.files(clips)
#' @export
write_clips <- function(x, dir, media = NULL, pad = 0, names = example_id, overwrite = FALSE) {
  fn <- "write_clips()"
  sel <- media_records(x, fn)
  corpus <- sel$corpus
  recs <- sel$records
  check_string(dir, "dir", fn)
  if (!dir.exists(dir)) {
    stop_user(fn, sprintf("cannot write clips into '%s': the folder does not exist", dir),
              class = c("corvane_error_write", "corvane_error_file"))
  }
  check_media_arg(media, fn)
  if (!is.numeric(pad) || length(pad) != 1L || !is.finite(pad) || pad < 0) {
    stop_user(fn, "'pad' must be a single number of seconds, 0 or more", class = "corvane_error_argument")
  }
  check_flag(overwrite, "overwrite", fn)
  clip_names <- clip_file_names(names, corpus, recs, fn)
  if (!length(recs)) {
    return(invisible(data.frame(record = integer(), id = character(), file = character(), media = character(),
                                start = numeric(), end = numeric(), stringsAsFactors = FALSE)))
  }
  m <- records_media(corpus, media, fn)[recs, , drop = FALSE]
  m$name <- clip_names

  # records without times are left out, by name
  untimed <- is.na(m$start) | is.na(m$end)
  if (all(untimed)) {
    stop_user(fn, sprintf("%s: no record has a start and an end, so there is nothing to cut",
                          if (length(recs) == 1L) sprintf("record '%s'", m$id) else sprintf("none of the %d records", length(recs))),
              class = "corvane_error_media")
  }
  if (any(untimed)) {
    warn_user(fn, sprintf("%s without a start or an end %s not cut: %s", plural(sum(untimed), "record"),
                          if (sum(untimed) == 1L) "was" else "were", name_list(m$id[untimed])),
              class = "corvane_warning_no_times")
    m <- m[!untimed, , drop = FALSE]
  }
  back <- which(m$end < m$start)
  if (length(back)) {
    stop_user(fn, sprintf("record%s %s end%s before %s start%s (%s)", if (length(back) > 1L) "s" else "", name_list(m$id[back]),
                          if (length(back) > 1L) "" else "s", if (length(back) > 1L) "they" else "it", if (length(back) > 1L) "" else "s",
                          sprintf("%.3f to %.3f s", m$start[back[1]], m$end[back[1]])),
              class = "corvane_error_media")
  }
  lost <- which(is.na(m$media))
  if (length(lost)) {
    looked <- unique(stats::na.omit(m$url[lost]))
    stop_user(fn, sprintf("the recording of %s %s %s not found%s; give the recording or its folder as 'media'",
                          plural(length(lost), "record"), name_list(m$id[lost]), if (length(lost) == 1L) "was" else "were",
                          if (length(looked)) sprintf(" (the file names %s)", quote_list(utils::head(looked, 3L))) else " (the file names none)"),
              class = c("corvane_error_media", "corvane_error_file"))
  }

  # what each recording is, and where each clip lies in it
  plan <- clip_plan(m, pad, fn)
  targets <- clip_targets(plan, dir, overwrite, fn)
  temps <- character()
  on.exit(unlink(temps[file.exists(temps)]), add = TRUE)
  temps <- tempfile(paste0(".", basename(targets$path), "-"), tmpdir = dirname(targets$path),
                    fileext = paste0(".", plan$ext))
  for (src in unique(plan$media)) {
    at <- which(plan$media == src)
    if (plan$native[at[1]]) {
      native_cut(src, temps[at], plan$first[at], plan$count[at], plan$id[at], fn)
    } else {
      for (i in at) ffmpeg_cut(src, temps[i], plan$from[i], plan$to[i], plan$id[i], fn)
    }
    interrupt_point()
  }
  keep <- which(targets$exists & file.exists(targets$path))
  for (i in keep) Sys.chmod(temps[i], file.mode(targets$path[i]), use_umask = FALSE)
  for (i in seq_along(temps)) {
    if (!file.rename(temps[i], targets$path[i])) {
      stop_user(fn, sprintf("cannot write the clip '%s': it could not be renamed into place%s", targets$path[i],
                            if (i > 1L) sprintf(" (%d clip%s written before it)", i - 1L, if (i > 2L) "s" else "") else
                              "; no clip was written"),
                class = c("corvane_error_write", "corvane_error_file"))
    }
  }
  invisible(data.frame(record = plan$record, id = plan$id, file = targets$shown, media = plan$media,
                       start = plan$from, end = plan$to, stringsAsFactors = FALSE))
}

plural <- function(n, what) sprintf("%d %s%s", n, what, if (n == 1L) "" else "s")

name_list <- function(ids, show = 5L) {
  if (length(ids) > show) return(sprintf("%s and %d more", quote_list(ids[seq_len(show)]), length(ids) - show))
  quote_list(ids)
}

# The clips' file names: from the function `names` of the corpus and the
# records, or given one per record; checked to be usable names.
clip_file_names <- function(names, corpus, recs, fn) {
  out <- if (is.function(names)) {
    tryCatch(names(corpus, recs), error = function(e) {
      stop_user(fn, sprintf("'names', a function, failed on the corpus and its record numbers: %s", conditionMessage(e)),
                class = "corvane_error_argument")
    })
  } else names
  if (!is.character(out) || length(out) != length(recs)) {
    stop_user(fn, sprintf("'names' must give one file name per record (%d), %s", length(recs),
                          if (is.function(names)) sprintf("but the function gave %s", if (is.character(out)) sprintf("%d", length(out)) else class(out)[1]) else
                            sprintf("not %s", if (is.character(out)) sprintf("%d", length(out)) else class(out)[1])),
              class = "corvane_error_argument")
  }
  out <- as_utf8(out)
  bad <- which(is.na(out) | !nzchar(out) | out %in% c(".", "..") | grepl("[/\\\\[:cntrl:]]", out) | !validUTF8(out) |
                 nchar(out, type = "bytes") > 200L)
  if (length(bad)) {
    stop_user(fn, sprintf("'names' element %d (%s) cannot be a file name: names must be non-empty text of at most 200 bytes without '/', '\\' or control characters",
                          bad[1], if (is.na(out[bad[1]])) "NA" else encodeString(out[bad[1]], quote = "'")),
              class = "corvane_error_argument")
  }
  dup <- which(duplicated(tolower(out)))
  if (length(dup)) {
    stop_user(fn, sprintf("'names' gives two clips the name '%s'%s; every clip needs a name of its own", out[dup[1]],
                          if (out[dup[1]] %in% out[-dup[1]]) "" else " (names that differ only in case meet on many disks)"),
              class = "corvane_error_argument")
  }
  out
}

# Per clip: the recording, whether corvane cuts it (native) or ffmpeg,
# the frames to copy (native) and the stretch in seconds.
clip_plan <- function(m, pad, fn) {
  n <- nrow(m)
  plan <- data.frame(record = m$record, id = m$id, name = m$name, media = m$media, native = rep(FALSE, n),
                     ext = rep("wav", n), first = rep(0, n), count = rep(0, n), from = rep(NA_real_, n), to = rep(NA_real_, n),
                     stringsAsFactors = FALSE)
  clipped <- integer()
  for (src in unique(m$media)) {
    at <- which(m$media == src)
    info <- media_info(src, fn)
    start <- m$start[at]
    end <- m$end[at]
    if (!is.null(info)) {
      rate <- info$rate
      frames <- info$frames
      duration <- frames / rate
      tol <- 1e-6
      late <- which(start * rate >= frames - tol)
      if (length(late)) {
        stop_user(fn, sprintf("%s %s start%s at %.3f s, after the end of the recording '%s' (%.3f s)%s", plural(length(late), "record"),
                              name_list(m$id[at][late]), if (length(late) == 1L) "s" else "", start[late[1]], src, duration,
                              if (info$size_note == "truncated") "; the file is truncated: its header promises more samples than it holds" else ""),
                  class = "corvane_error_media")
      }
      first <- pmax(0, floor((start - pad) * rate + tol))
      last <- pmin(frames, ceiling((end + pad) * rate - tol))
      clipped <- c(clipped, at[ceiling(end * rate - tol) > frames])
      plan$native[at] <- TRUE
      plan$first[at] <- first
      plan$count[at] <- last - first
      plan$from[at] <- first / rate
      plan$to[at] <- last / rate
    } else {
      duration <- ffprobe_duration(src)
      if (!is.na(duration)) {
        late <- which(start >= duration)
        if (length(late)) {
          stop_user(fn, sprintf("%s %s start%s at %.3f s, after the end of the recording '%s' (%.3f s)", plural(length(late), "record"),
                                name_list(m$id[at][late]), if (length(late) == 1L) "s" else "", start[late[1]], src, duration),
                    class = "corvane_error_media")
        }
        clipped <- c(clipped, at[end > duration])
      }
      plan$ext[at] <- media_extension(src)
      plan$from[at] <- pmax(0, start - pad)
      plan$to[at] <- if (is.na(duration)) end + pad else pmin(duration, end + pad)
    }
  }
  if (length(clipped)) {
    warn_user(fn, sprintf("%s end%s after the end of %s recording and %s cut short there: %s", plural(length(clipped), "record"),
                          if (length(clipped) == 1L) "s" else "", if (length(clipped) == 1L) "its" else "their",
                          if (length(clipped) == 1L) "was" else "were", name_list(m$id[clipped])),
              class = "corvane_warning_media_clipped")
  }
  plan
}

# The header of a recording that corvane cuts itself, or NULL for one
# that ffmpeg must cut; an error for a WAV file that cannot be read (a
# damaged header, a FIFO, a device).
media_info <- function(src, fn) {
  info <- tryCatch(.Call(C__wav_info, src), error = function(e) e)
  if (inherits(info, "error")) {
    # a time limit (or another error of R's own) passes as it is
    if (!startsWith(conditionMessage(info), "_wav_info(): ")) stop(info)
    msg <- sub("^_wav_info\\(\\): ", "", conditionMessage(info))
    if (startsWith(msg, "not a WAV file")) return(NULL)
    stop_user(fn, sprintf("cannot cut the recording '%s': %s", src, msg), class = c("corvane_error_media", "corvane_error_file"))
  }
  if (info$kind == "unsupported") return(NULL)
  info
}

media_extension <- function(src) {
  ext <- tolower(sub("^.*[.]", "", basename(src)))
  if (identical(ext, tolower(basename(src))) || !grepl("^[a-z0-9]{1,8}$", ext)) {
    # ffmpeg picks the output's format by its extension
    return("mkv")
  }
  ext
}

# Where each clip goes: its path (a link resolved to the file it points
# to), whether a file is there; refuses existing files without
# `overwrite`, folders, and the recordings themselves.
clip_targets <- function(plan, dir, overwrite, fn) {
  shown <- file.path(dir, paste0(plan$name, ".", plan$ext))
  path <- shown
  # a link is written through to the file it points to (a dangling one
  # too: its target is made)
  to <- Sys.readlink(path)
  link <- !is.na(to) & nzchar(to)
  for (i in which(link)) {
    hop <- if (is_absolute_path(to[i])) to[i] else file.path(dirname(path[i]), to[i])
    path[i] <- if (file.exists(hop)) normalizePath(hop) else hop
  }
  is_dir <- dir.exists(path)
  if (any(is_dir)) {
    stop_user(fn, sprintf("cannot write the clip '%s': a folder of that name is there", shown[is_dir][1]),
              class = c("corvane_error_write", "corvane_error_file"))
  }
  exists <- file.exists(path) | link
  if (any(exists) && !overwrite) {
    stop_user(fn, sprintf("%s already there: %s; give overwrite = TRUE to replace %s", plural(sum(exists), "clip file"),
                          name_list(shown[exists], 3L), if (sum(exists) == 1L) "it" else "them"),
              class = c("corvane_error_write", "corvane_error_file"))
  }
  srcs <- normalizePath(unique(plan$media), mustWork = FALSE)
  over <- which(normalizePath(path, mustWork = FALSE) %in% srcs)
  if (length(over)) {
    stop_user(fn, sprintf("the clip '%s' would replace the recording it is cut from; write the clips into another folder or give other 'names'",
                          shown[over[1]]), class = c("corvane_error_write", "corvane_error_file"))
  }
  list(path = path, shown = shown, exists = exists)
}

# Clips of one WAV recording, natively; errors restated by record.
native_cut <- function(src, temps, first, count, ids, fn) {
  tryCatch(.Call(C__wav_cut, src, temps, as.numeric(first), as.numeric(count)), error = function(e) {
    if (!startsWith(conditionMessage(e), "_wav_cut(): ")) stop(e)
    msg <- sub("^_wav_cut\\(\\): ", "", conditionMessage(e))
    k <- suppressWarnings(as.integer(sub("^clip ([0-9]+): .*$", "\\1", msg)))
    what <- if (!is.na(k) && k <= length(ids)) sprintf("the clip of record '%s'", ids[k]) else "the clips"
    msg <- sub("^clip [0-9]+: ", "", msg)
    writing <- grepl("^cannot (create|write) ", msg)
    stop_user(fn, sprintf("cannot cut %s from '%s': %s%s", what, src, msg, if (writing) "; no clip was written" else ""),
              class = c(if (writing) "corvane_error_write" else "corvane_error_media", "corvane_error_file"))
  })
}

ffmpeg_path <- function() {
  p <- Sys.which("ffmpeg")
  if (!nzchar(p)) NULL else unname(p)
}

# The duration of a recording by ffprobe (beside ffmpeg), NA when it
# cannot tell.
ffprobe_duration <- function(src) {
  probe <- Sys.which("ffprobe")
  if (!nzchar(probe)) return(NA_real_)
  out <- suppressWarnings(tryCatch(system2(probe, c("-v", "error", "-show_entries", "format=duration", "-of",
                                                   "default=noprint_wrappers=1:nokey=1", shQuote(src)),
                                           stdout = TRUE, stderr = FALSE, stdin = ""),
                                   error = function(e) character()))
  d <- suppressWarnings(as.numeric(out[1]))
  if (length(d) != 1L || !is.finite(d)) NA_real_ else d
}

# One clip through ffmpeg, re-encoded so that it starts where it is asked.
ffmpeg_cut <- function(src, temp, from, to, id, fn) {
  ff <- ffmpeg_path()
  if (is.null(ff)) {
    stop_user(fn, sprintf("the recording '%s' of record '%s' is not a WAV file that corvane cuts itself; cutting it needs ffmpeg, which is not on the PATH (Debian: apt-get install ffmpeg)",
                          src, id), class = "corvane_error_ffmpeg")
  }
  args <- c("-nostdin", "-hide_banner", "-loglevel", "error", "-n", "-ss", sprintf("%.6f", from), "-i", shQuote(src),
            "-t", sprintf("%.6f", max(0, to - from)), shQuote(temp))
  out <- suppressWarnings(system2(ff, args, stdout = TRUE, stderr = TRUE))
  status <- attr(out, "status")
  if ((!is.null(status) && status != 0L) || !file.exists(temp)) {
    stop_user(fn, sprintf("ffmpeg could not cut the clip of record '%s' from '%s': %s", id, src,
                          if (length(out)) paste(utils::tail(out, 3L), collapse = " ") else "it gave no reason"),
              class = "corvane_error_ffmpeg")
  }
  invisible(temp)
}

# ---- players in HTML ---------------------------------------------------------

# An <audio> element (<video> for a video) for each record of `recs` that
# has times and a recording: its source the recording with a media
# fragment of the record's stretch (#t=start,end), preload none, so that
# nothing is fetched before a play; "" for the other records.  A recording
# that is not found on this machine but named by an http(s) URL plays from
# there.  `page_dir`: the folder of the page the elements go on (sources
# relative to it), or NULL for absolute file URLs (examples pasted
# anywhere).
media_players <- function(corpus, recs, media, fn, page_dir = NULL) {
  out <- character(length(recs))
  if (!length(recs) || !has_media_references(corpus, media, fn)) return(out)
  m <- records_media(corpus, media, fn, ids = FALSE)
  if (!identical(recs, seq_len(nrow(m)))) m <- m[recs, , drop = FALSE]
  src <- m$media
  found <- !is.na(src)
  if (any(found)) src[found] <- file_src(src[found], page_dir)
  web <- which(!found & !is.na(m$url))
  web <- web[grepl("^https?://", m$url[web], ignore.case = TRUE)]
  src[web] <- m$url[web]
  start <- m$start
  end <- m$end
  ok <- which(!is.na(src) & !is.na(start) & !is.na(end) & end >= start)
  if (!length(ok)) return(out)
  # the element's text up to the fragment, once per recording (of the
  # kind its first record's reference says)
  u <- unique(src[ok])
  at <- match(src[ok], u)
  first <- ok[match(seq_along(u), at)]
  type <- m$mime_type[first]
  video <- !is.na(type) & startsWith(tolower(type), "video/")
  tag <- ifelse(video, "video", "audio")
  head <- paste0("<", tag, " class=\"igt-media\" controls preload=\"none\" src=\"", html_escape(u), "#t=")
  tail <- paste0("\"></", tag, ">\n")
  # each element pasted once from its pieces: the times' seconds and
  # thousandths go in as they are
  s <- media_time_parts(start[ok])
  e <- media_time_parts(end[ok])
  out[ok] <- paste0(head[at], s$whole, s$frac, ",", e$whole, e$frac, tail[at])
  out
}

# Whether the corpus (or `media`) names any recording: a quick look, so
# that a corpus without media costs its view nothing.
has_media_references <- function(corpus, media, fn) {
  if (!is.null(media)) return(TRUE)
  tab <- attr(corpus, "media", exact = TRUE)
  if (is.data.frame(tab) && nrow(tab)) return(TRUE)
  any(c("aud", "sf", "ELANMediaURL") %in% names(corpus_tiers(corpus)))
}

# Seconds as a media fragment writes them: at most three decimals, no
# trailing zeros (12.3, 0.05, 7).
media_time <- function(t) {
  p <- media_time_parts(t)
  paste0(p$whole, p$frac)
}

# The thousandths of a second as media_time() writes them, from a table:
# "", ".001" ... ".5" ... ".999".
media_thousandths <- c("", sub("0+$", "", sprintf(".%03d", 1:999)))

# media_time() in two parts to be pasted: the whole seconds (integers, or
# the whole text for times past integers) and the thousandths ("", ".5",
# ".001" ...).
media_time_parts <- function(t) {
  ms <- round(pmax(0, t) * 1000)
  big <- ms >= .Machine$integer.max
  frac <- media_thousandths
  if (any(big)) {
    whole <- character(length(t))
    whole[big] <- sub("[.]$", "", sub("0+$", "", sprintf("%.3f", ms[big] / 1000)))
    small <- as.integer(ms[!big])
    whole[!big] <- small %/% 1000L
    part <- character(length(t))
    part[!big] <- frac[small %% 1000L + 1L]
    return(list(whole = whole, frac = part))
  }
  ms <- as.integer(ms)
  list(whole = ms %/% 1000L, frac = frac[ms %% 1000L + 1L])
}

# A local file as the source of a media element: relative to the page's
# folder, or an absolute file URL; each path segment percent-encoded.
file_src <- function(path, page_dir) {
  u <- unique(path)
  if (length(u) < length(path)) return(file_src(u, page_dir)[match(path, u)])
  encode <- function(p) {
    parts <- strsplit(p, "/", fixed = TRUE)
    vapply(parts, function(s) paste(vapply(s, utils::URLencode, "", reserved = TRUE, USE.NAMES = FALSE), collapse = "/"), "")
  }
  if (is.null(page_dir)) return(paste0("file://", encode(path)))
  base <- strsplit(normalizePath(page_dir, mustWork = FALSE), "/", fixed = TRUE)[[1]]
  vapply(path, function(p) {
    segs <- strsplit(p, "/", fixed = TRUE)[[1]]
    k <- 0L
    while (k < min(length(segs), length(base)) && segs[k + 1L] == base[k + 1L]) k <- k + 1L
    if (k <= 1L) return(paste0("file://", encode(p)))
    encode(paste(c(rep("..", length(base) - k), segs[-seq_len(k)]), collapse = "/"))
  }, "", USE.NAMES = FALSE)
}
