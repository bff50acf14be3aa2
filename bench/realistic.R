# read_toolbox(path), the first query and its concordance, and
# query-plus-concordance against quanteda's kwic(), on two corpora of about
# 100 MB grown from khaling-texts.txt: 150 plain copies (a few thousand
# distinct tier strings), and 150 copies with a realistic vocabulary (the
# letters after each marker permuted per copy, bench/helpers/
# realistic-corpus.R: about 660,000 distinct tier strings).  Both import
# exactly as the original's records do (checked).  In one run:
#   1. read_toolbox(path) against a floor that reads the file and counts
#      each line's tokens (bench/helpers/floor.c, compiled here with R CMD
#      SHLIB, not part of the package); medians of 3;
#   2. in a fresh process each: reading, then the first query (its tables
#      built) and its concordance; the peak resident memory (VmHWM) from
#      the start of the process to the first answer, against the file's
#      size; and, in another fresh process, kwic()'s first call on a tokens
#      object built before the timing (one document per record);
#   3. warm: query plus concordance against kwic() for a token, a two-word
#      phrase and a regular expression (bench::mark), the matches checked
#      to be the same ones.
# quanteda is installed from CRAN into a temporary library (CORVANE_PEERS:
# a library that has it already).
# Run after `make install`: Rscript bench/realistic.R [copies]
suppressPackageStartupMessages({
  library(corvane)
  library(bench)
  library(callr)
})
args <- commandArgs(trailingOnly = TRUE)
copies <- if (length(args)) as.integer(args[1]) else 150L
here <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(f[1]) else "bench"
})
source(file.path(here, "helpers", "realistic-corpus.R"))
corpora <- Sys.getenv("CORVANE_CORPORA", file.path(here, "..", "..", "shared", "corpora"))
khaling <- file.path(corpora, "khaling-texts.txt")
if (!file.exists(khaling)) stop("bench/realistic.R needs khaling-texts.txt (set CORVANE_CORPORA)")

# (looked for without loading it: the reads are timed in a session that
# holds no other package's objects)
lib <- Sys.getenv("CORVANE_PEERS", file.path(tempdir(), "peers"))
dir.create(lib, showWarnings = FALSE, recursive = TRUE)
libs <- c(lib, .libPaths())
if (!nzchar(system.file(package = "quanteda", lib.loc = libs))) {
  try(utils::install.packages("quanteda", lib = lib, quiet = TRUE), silent = TRUE)
}
has_quanteda <- nzchar(system.file(package = "quanteda", lib.loc = libs))

work <- tempfile("corvane-floor-")
dir.create(work)
invisible(file.copy(file.path(here, "helpers", "floor.c"), work))
old <- setwd(work)
stopifnot(system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "floor.c"), stdout = FALSE, stderr = FALSE) == 0L)
setwd(old)
floor_dll <- dyn.load(file.path(work, paste0("floor", .Platform$dynlib.ext)))
floor_tokens <- function(path) .Call(getNativeSymbolInfo("floor_tokens", floor_dll), path)

markers <- c("ref", "tx", "mb", "ge", "ps", "ft")
fmt <- toolbox_format(markers)
read <- function(path) suppressMessages(suppressWarnings(read_toolbox(path, fmt, latin1 = TRUE)))
one <- read(khaling)
cat(sprintf("machine: %d cores, %s; %s; load %s\n", parallel::detectCores(), R.version.string,
            format(Sys.time(), "%Y-%m-%d %H:%M"), paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")))

plain <- file.path(work, "copies.txt")
writeBin(rep(readBin(khaling, "raw", file.size(khaling)), copies), plain)
vocab <- file.path(work, "realistic.txt")
realistic_corpus(khaling, vocab, copies)

# The items asked for: a word of middle frequency, the commonest pair of
# different words next to each other in a record, and a regular expression
# on the first two letters of the word.
items <- function(x) {
  tok <- x$tok.table
  first <- !duplicated(tok$tx) & !is.na(tok$tx)
  word_rec <- tok$record[first]
  tx <- as.character(x$tiers$tx)
  freq <- sort(table(tx), decreasing = TRUE)
  word <- names(freq)[200]
  n <- length(tx)
  same <- word_rec[-1] == word_rec[-n] & tx[-1] != tx[-n]
  pairs <- sort(table(paste(tx[-n][same], tx[-1][same])), decreasing = TRUE)
  pair <- strsplit(names(pairs)[1], " ", fixed = TRUE)[[1]]
  prefix <- substr(word, 1, 2)
  list(word = word, pair = pair, regex = paste0("^", prefix),
       queries = c(token = sprintf("@tx{$tx == '%s'}", word),
                   phrase = sprintf("@ref{CONTAINS [@tx{$tx == '%s'} @tx{$tx == '%s'}]}", pair[1], pair[2]),
                   regex = sprintf("@tx{$tx =~ '^%s'}", prefix)))
}

# kwic()'s tokens: the words of each record, one document per record.
kwic_tokens <- function(x) {
  tok <- x$tok.table
  first <- !duplicated(tok$tx) & !is.na(tok$tx)
  docs <- split(as.character(x$tiers$tx), factor(tok$record[first], levels = seq_along(x$tiers$ref)))
  quanteda::tokens(unname(docs), what = "fastestword")
}
kwic_of <- function(toks, it, what) {
  switch(what,
    token = quanteda::kwic(toks, it$word, window = 5, case_insensitive = FALSE),
    phrase = quanteda::kwic(toks, quanteda::phrase(paste(it$pair, collapse = " ")), window = 5, case_insensitive = FALSE),
    regex = quanteda::kwic(toks, it$regex, valuetype = "regex", window = 5, case_insensitive = FALSE))
}

# A fresh process: reading, then the first query and its concordance; the
# peak resident memory to that point.
first_answer <- function(path, markers, query) {
  peak <- function() as.numeric(gsub("[^0-9]", "", grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE))) / 1024
  suppressPackageStartupMessages(library(corvane))
  base <- peak()
  t0 <- proc.time()[["elapsed"]]
  x <- suppressMessages(suppressWarnings(read_toolbox(path, toolbox_format(markers), latin1 = TRUE)))
  t1 <- proc.time()[["elapsed"]]
  h <- query_corpus(x, query)
  t2 <- proc.time()[["elapsed"]]
  k <- concordance(h, window = 5)
  t3 <- proc.time()[["elapsed"]]
  c(read = t1 - t0, query = t2 - t1, concordance = t3 - t2, rows = nrow(k), peak = peak(), base = base)
}
# A fresh process: kwic()'s first call on tokens built before the timing.
kwic_first <- function(path, markers, it, what, kwic_tokens, kwic_of) {
  suppressPackageStartupMessages(library(corvane))
  x <- suppressMessages(suppressWarnings(read_toolbox(path, toolbox_format(markers), latin1 = TRUE)))
  toks <- kwic_tokens(x)
  t0 <- proc.time()[["elapsed"]]
  kw <- kwic_of(toks, it, what)
  c(first = proc.time()[["elapsed"]] - t0, rows = nrow(kw))
}

paths <- c(copies = plain, realistic = vocab)
# the reads timed first, with no corpus or tokens object in the session
rm(one)
reads <- lapply(paths, function(path) {
  invisible(gc())
  m <- bench::mark(read_toolbox = read(path), floor = floor_tokens(path), iterations = 3, check = FALSE,
                   filter_gc = FALSE, memory = FALSE)
  as.numeric(m$median)
})
one <- read(khaling)
rows <- list()
for (name in names(paths)) {
  path <- paths[[name]]
  t <- reads[[name]]
  x <- read(path)
  # every record aligns as the original's do
  stopifnot(identical(parse_log(x, problems = FALSE)$status, rep(parse_log(one, problems = FALSE)$status, copies)))
  tiers <- x$tiers[c("tx", "mb", "ge", "ps")]
  # (a version without the token store counts them in R)
  distinct <- sum(vapply(tiers, function(v) {
    if (exists("C__store_codes", asNamespace("corvane"))) length(.Call(corvane:::C__store_codes, v)$values) else length(unique(v[!is.na(v)]))
  }, 0L))
  it <- items(x)
  fa <- callr::r(first_answer, list(path, markers, it$queries[["token"]]), libpath = .libPaths())
  fp <- callr::r(first_answer, list(path, markers, it$queries[["phrase"]]), libpath = .libPaths())
  row <- data.frame(corpus = name, mb = round(file.size(path) / 2^20, 1), distinct_tier_entries = distinct,
                    read_s = round(t[1], 2), floor_s = round(t[2], 3), read_x_floor = round(t[1] / t[2], 1),
                    first_query_s = round(fa[["query"]], 3), first_phrase_s = round(fp[["query"]], 3),
                    peak_mb = round(fa[["peak"]]), peak_x_file = round(fa[["peak"]] / (file.size(path) / 2^20), 2),
                    r_alone_mb = round(fa[["base"]]))
  if (has_quanteda) {
    suppressPackageStartupMessages(loadNamespace("quanteda", lib.loc = libs))
    toks <- kwic_tokens(x)
    for (what in c("token", "phrase", "regex")) {
      ours <- function() concordance(query_corpus(x, it$queries[[what]]), window = 5)
      k <- ours()
      kw <- kwic_of(toks, it, what)
      # the same matches: record and first word within the record
      first_word <- match(seq_along(x$tiers$ref), x$tok.table$record[!duplicated(x$tok.table$tx) & !is.na(x$tok.table$tx)])
      got <- paste(k$record, k$from - first_word[k$record] + 1L)
      want <- paste(as.integer(sub("^text", "", kw$docname)), kw$from)
      stopifnot(setequal(got, want), length(got) == length(want))
      mk <- bench::mark(ours = ours(), kwic = kwic_of(toks, it, what), min_iterations = 5, check = FALSE, filter_gc = FALSE,
                        memory = FALSE)
      row[[paste0(what, "_matches")]] <- nrow(k)
      row[[paste0(what, "_ms")]] <- round(1000 * as.numeric(mk$median[1]), 2)
      row[[paste0(what, "_kwic_ms")]] <- round(1000 * as.numeric(mk$median[2]), 1)
      row[[paste0(what, "_x")]] <- round(as.numeric(mk$median[2]) / as.numeric(mk$median[1]), 1)
    }
    kf <- callr::r(kwic_first, list(path, markers, it, "token", kwic_tokens, kwic_of), libpath = libs)
    row$first_token_s <- round(fa[["query"]] + fa[["concordance"]], 3)
    row$kwic_first_s <- round(kf[["first"]], 3)
    row$first_x <- round(kf[["first"]] / (fa[["query"]] + fa[["concordance"]]), 1)
  }
  rows[[name]] <- row
  rm(x)
  if (exists("toks")) rm(toks)
  invisible(gc())
}
out <- do.call(rbind, lapply(rows, function(r) r[, intersect(names(rows[[1]]), names(r))]))
print(t(out), quote = FALSE)
cat("targets on the realistic corpus: read <= 6x the floor, first query <= 0.15 s, peak <= 3x the file;",
    "query + concordance >= 10x kwic() warm, the first >= 2x kwic()'s first\n")
unlink(work, recursive = TRUE)
