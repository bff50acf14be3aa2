# read_toolbox against strsplit(lines, " ", fixed = TRUE) on the same lines:
# time, R heap allocated during the call, and the cost of a corpus in which
# every record fails against one in which every record settles.
# Input: a seeded generated corpus of 100,000 records (record marker, text,
# morpheme, gloss and part-of-speech tiers, a free translation; some wrapped
# groups; some combining marks), plus the real files in ../shared/corpora
# when present.  With a git ref as second argument, also the span fallback
# against exact alignment, and the exact path of that ref's source against
# this tree's (both built the same way, as the test suite builds its native
# library), in one run.
# Run after `make install`: Rscript bench/read_toolbox.R [records] [base ref]
suppressPackageStartupMessages({
  library(corvane)
  library(bench)
})

args <- commandArgs(trailingOnly = TRUE)
n_records <- if (length(args)) as.integer(args[1]) else 100000L
base_ref <- if (length(args) >= 2L) args[2] else NA_character_

read_toolbox <- function(lines, fmt) .Call(corvane:::C_read_toolbox, lines, fmt, NULL, FALSE, FALSE)

fmt <- list(c("ref", "tx", "mb", "ge", "ps", "ft"), c(0L, 2L, 3L, 3L, 3L, 1L), c(0L, 0L, 0L, 2L, 2L, 1L), 3L,
            list(character(), character(), "-", "-", "-", character()))

source(file.path(local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(f[1]) else "bench"
}), "helpers", "toolbox-corpus.R"))

cat(sprintf("generating %d records ...\n", n_records))
ok_lines <- make_corpus(n_records)
bad_lines <- make_corpus(n_records, broken = TRUE)
mb <- sum(nchar(ok_lines, type = "bytes") + 1) / 2^20
cat(sprintf("corpus: %d lines, %.1f MB; cores: %d\n", length(ok_lines), mb, parallel::detectCores()))

# Results agree where they should: every record settles in the good corpus,
# none in the broken one, and the text tier holds exactly the words split by
# blanks.
res <- read_toolbox(ok_lines, fmt)
log_kinds <- table(sub("\n.*", "", res[[3]]))
print(log_kinds)
stopifnot(all(startsWith(res[[3]], "ok(")))
tx <- ok_lines[startsWith(ok_lines, "\\tx ")]
words <- unlist(strsplit(sub("^\\\\tx +", "", tx), " ", fixed = TRUE))
stopifnot(identical(res[[1]][[2]], words[nzchar(words)]))
bad <- read_toolbox(bad_lines, fmt)
stopifnot(all(startsWith(bad[[3]], "failure(")))
rm(res, bad, tx, words)
invisible(gc())

# A second shape: 2% of records failing, about a tenth aligned only under
# the second or third settings pair (those with combining marks).
mixed_lines <- make_corpus(n_records, seed = 5L, broken = 0.02)
m <- bench::mark(
  read_toolbox = read_toolbox(ok_lines, fmt),
  strsplit = strsplit(ok_lines, " ", fixed = TRUE),
  read_toolbox_all_failing = read_toolbox(bad_lines, fmt),
  read_toolbox_mixed = read_toolbox(mixed_lines, fmt),
  strsplit_mixed = strsplit(mixed_lines, " ", fixed = TRUE),
  iterations = 5, check = FALSE, filter_gc = FALSE, memory = TRUE
)
print(as.data.frame(table(sub("\n.*", "", read_toolbox(mixed_lines, fmt)[[3]]))))
print(m[, c("expression", "min", "median", "mem_alloc", "n_gc")])
t_rt <- as.numeric(m$median[1]); t_ss <- as.numeric(m$median[2]); t_bad <- as.numeric(m$median[3])
mem_rt <- as.numeric(m$mem_alloc[1]); mem_ss <- as.numeric(m$mem_alloc[2])
cat(sprintf("\nread_toolbox %.1f MB/s; time ratio to strsplit %.2f (target <= 1.0)\n", mb / t_rt, t_rt / t_ss))
cat(sprintf("memory ratio to strsplit %.2f (target <= 1.5): %.1f MB vs %.1f MB\n", mem_rt / mem_ss,
            mem_rt / 2^20, mem_ss / 2^20))
cat(sprintf("all-failing corpus / all-ok corpus %.2f (target <= 4.5)\n", t_bad / t_rt))
cat(sprintf("mixed shape: memory ratio to strsplit %.2f (target <= 1.2): %.1f MB vs %.1f MB\n",
            as.numeric(m$mem_alloc[4]) / as.numeric(m$mem_alloc[5]), as.numeric(m$mem_alloc[4]) / 2^20,
            as.numeric(m$mem_alloc[5]) / 2^20))

# The real files, when present.
corpora <- file.path("..", "shared", "corpora")
if (!dir.exists(corpora)) corpora <- file.path(dirname(normalizePath(".")), "shared", "corpora")
if (dir.exists(corpora)) {
  real <- list(
    "ginukh-pear.txt" = c("ft", "rf", "rt", "nt", "dt", "id", "sen"),
    "rotokas.txt" = c("f", "fe", "id", "au"),
    "bjm-excerpt.txt" = c("ELANBegin", "ELANEnd", "ELANParticipant", "ft", "nt", "id")
  )
  inter <- list("ginukh-pear.txt" = c("tx", "mb", "ge", "ps"), "rotokas.txt" = c("t", "m", "g", "p"),
                "bjm-excerpt.txt" = c("tx", "mb", "ge"))
  cat("\nreal files (read_toolbox vs strsplit, median of 20):\n")
  for (f in names(real)) {
    path <- file.path(corpora, f)
    if (!file.exists(path)) next
    lines <- readLines(path, encoding = "UTF-8", warn = FALSE)
    ni <- length(inter[[f]]); np <- length(real[[f]])
    rf <- list(c("ref", inter[[f]], real[[f]]), as.integer(c(0, 2, rep(3, ni - 1), rep(1, np))),
               as.integer(c(0, 0, 0, rep(2, ni - 2), rep(1, np))), 3L,
               c(list(character()), rep(list("-"), ni), rep(list(character()), np)))
    # strsplit warns on every line that is not valid UTF-8 (ginukh-pear has Latin-1 bytes)
    mm <- bench::mark(read_toolbox(lines, rf), suppressWarnings(strsplit(lines, " ", fixed = TRUE)), iterations = 20,
                      check = FALSE, filter_gc = FALSE)
    size <- sum(nchar(lines, type = "bytes") + 1) / 2^20
    cat(sprintf("  %-16s %6.2f MB  %7.1f MB/s  time ratio %.2f\n", f, size, size / as.numeric(mm$median[1]),
                as.numeric(mm$median[1]) / as.numeric(mm$median[2])))
  }
}

# ---- The whole call: read_toolbox(path, format) against the entry point on
# the same lines already read.  The file is read once as bytes, split and
# checked by the native line reader, and the record lines come from that
# pass.  Corpora: the generated one written to a file, and a real file
# concatenated to about 26 MB.  Memory: the peak of a child process reading
# a file of about 100 MB (R heap from gc() "max used", and the resident set
# high-water mark above the one after loading the package).
end_format <- toolbox_format(fmt[[1]], levels = fmt[[2]], types = fmt[[3]], joiners = setNames(fmt[[5]], fmt[[1]]))
# The lines as read_toolbox() prepares them for the entry point: stray
# bytes read as Latin-1, the lines a text-marker line takes out of the
# records blanked (continuation lines are joined by the importer).
prepared_lines <- function(path, format, latin1) {
  lines <- readLines(path, encoding = "UTF-8", warn = FALSE)
  if (latin1) lines[!validUTF8(lines)] <- corvane:::latin1_bytes(lines[!validUTF8(lines)])
  markers <- corvane:::reader_markers(format)
  scan <- .Call(corvane:::C__read_lines, lines, markers, NULL)
  text_lines <- which(scan$tier == length(format$markers) + 1L)
  out <- corvane:::lines_outside_records(lines, scan$records, text_lines, length(lines), "", format$text_marker)
  lines[out$blank] <- ""
  lines
}
# The entry point read_toolbox() calls, on lines: the buffer entry, with
# continuation lines joined.
entry_on_lines <- function(lines, format) .Call(corvane:::C__read_toolbox_buffer, lines, format, FALSE, FALSE, 2L, FALSE)
end_to_end <- function(path, format, latin1 = FALSE) {
  given <- suppressMessages(suppressWarnings(corvane::read_toolbox(path, format, latin1 = latin1)))
  # the lines the entry point gets: the file's lines as the call prepares them
  lines <- prepared_lines(path, format, latin1)
  stopifnot(identical(unname(entry_on_lines(lines, format)[[1]]), unname(unclass(given)$tiers)))
  mm <- bench::mark(
    entry_point = entry_on_lines(lines, format),
    read_toolbox = suppressMessages(suppressWarnings(corvane::read_toolbox(path, format, latin1 = latin1))),
    readLines = readLines(path, encoding = "UTF-8", warn = FALSE),
    iterations = 5, check = FALSE, filter_gc = FALSE, memory = TRUE)
  t <- as.numeric(mm$median)
  cat(sprintf("  %-28s %6.1f MB: entry point %6.0f ms, read_toolbox %6.0f ms (ratio %.2f, target <= 1.5), readLines %5.0f ms\n",
              basename(path), file.size(path) / 2^20, 1000 * t[1], 1000 * t[2], t[2] / t[1], 1000 * t[3]))
  invisible(mm)
}
peak_memory <- function(path, format, latin1 = FALSE) {
  child <- function(path, format, latin1, entry_only, prepared_lines, entry_on_lines) {
    suppressPackageStartupMessages(library(corvane))
    hwm <- function() as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", readLines("/proc/self/status"), value = TRUE))) * 1024
    if (entry_only) {
      # the entry point alone, on the lines already read and prepared
      lines <- prepared_lines(path, format, latin1)
    }
    g0 <- gc(reset = TRUE)
    base <- hwm()
    x <- if (entry_only) entry_on_lines(lines, format) else
      suppressMessages(suppressWarnings(corvane::read_toolbox(path, format, latin1 = latin1)))
    g <- gc()
    # the heap's high-water mark above what was in use before the call
    c(heap = (sum(g[, ncol(g)]) - sum(g0[, 2])) * 2^20, rss = hwm() - base)
  }
  size <- file.size(path)
  for (entry_only in c(FALSE, TRUE)) {
    r <- callr::r(child, list(path, format, latin1, entry_only, prepared_lines, entry_on_lines))
    cat(sprintf("  %-24s %6.1f MB, %-26s peak R heap above start %5.0f MB (%.2f x the file), resident %5.0f MB (%.2f x)\n",
                basename(path), size / 2^20, if (entry_only) "entry point on its lines:" else "read_toolbox(path):",
                r[["heap"]] / 2^20, r[["heap"]] / size, r[["rss"]] / 2^20, r[["rss"]] / size))
  }
}
cat("\nread_toolbox(path, format) end to end (median of 5):\n")
gen_path <- tempfile(fileext = ".txt")
writeLines(ok_lines, gen_path, useBytes = TRUE)
end_to_end(gen_path, end_format)
if (dir.exists(corpora) && file.exists(file.path(corpora, "khaling-texts.txt"))) {
  khaling <- readLines(file.path(corpora, "khaling-texts.txt"), warn = FALSE)
  big_path <- tempfile(fileext = ".txt")
  writeLines(rep(khaling, 40), big_path, useBytes = TRUE)
  kfmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft"))
  end_to_end(big_path, kfmt, latin1 = TRUE)
  unlink(big_path)
}
cat("\nmemory, one import in a fresh process (target for read_toolbox(path): <= 3 x the file):\n")
hundred <- tempfile(fileext = ".txt")
writeLines(rep(ok_lines, ceiling(100 * 2^20 / (mb * 2^20))), hundred, useBytes = TRUE)
peak_memory(hundred, end_format)
# a corpus of as many records, all distinct (as a real corpus's lines are;
# copies of one corpus share their line strings, which favours reading
# into strings)
distinct <- tempfile(fileext = ".txt")
writeLines(make_corpus(ceiling(100 * 2^20 / (mb * 2^20)) * n_records * 0.93, seed = 7L), distinct, useBytes = TRUE)
peak_memory(distinct, end_format)
unlink(distinct)
if (exists("khaling")) {
  khaling_100 <- tempfile(fileext = ".txt")
  writeLines(rep(khaling, 160), khaling_100, useBytes = TRUE)
  peak_memory(khaling_100, kfmt, latin1 = TRUE)
  unlink(khaling_100)
}
unlink(c(gen_path, hundred))

# Span alignment: the fallback costs nothing where every record settles, and
# little where none does; the exact path of this tree against the base ref's.
if (!is.na(base_ref)) {
  root <- local({
    f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
    roots <- c(if (length(f)) file.path(dirname(f[1]), ".."), getwd())
    normalizePath(roots[file.exists(file.path(roots, "src", "import", "spans.cpp"))][1])
  })
  source(file.path(root, "tests", "testthat", "helper-native.R"))
  base_tree <- tempfile("corvane-base-")
  dir.create(base_tree)
  stopifnot(system2("sh", c("-c", shQuote(sprintf("git -C %s archive %s | tar -x -C %s", shQuote(root), base_ref,
                                                   shQuote(base_tree))))) == 0L)
  libs <- lapply(c(base = base_tree, this = root), function(tree) {
    built <- build_native_library(tree, jobs = 8L)
    if (is.null(built$path)) stop(paste(c("library did not build:", tail(built$log, 20)), collapse = "\n"))
    dyn.load(built$path)
  })
  base_exact <- getNativeSymbolInfo("read_toolbox", libs$base)
  this_exact <- getNativeSymbolInfo("read_toolbox", libs$this)
  this_spans <- getNativeSymbolInfo("_read_toolbox_spans", libs$this)
  run <- function(sym, lines) .Call(sym, lines, fmt, NULL, FALSE, FALSE)
  # the span entry's log says why it left records alone
  unrefused <- function(res) {
    attr(res[[3]], "spans.refused") <- NULL
    res
  }
  stopifnot(identical(unrefused(run(this_spans, ok_lines)), run(this_exact, ok_lines)),
            identical(run(base_exact, ok_lines), run(this_exact, ok_lines)),
            identical(run(base_exact, bad_lines), run(this_exact, bad_lines)))
  recovered <- mean(startsWith(unrefused(run(this_spans, bad_lines))[[3]], "ok(spans"))
  # Rounds of one run each, every round in a fresh random order, so that
  # no contender always follows the same one (the heap an expression leaves
  # behind weighs on the next).
  exprs <- alist(exact_base = run(base_exact, ok_lines), exact_this = run(this_exact, ok_lines),
                 spans = run(this_spans, ok_lines), failing_exact_base = run(base_exact, bad_lines),
                 failing_exact_this = run(this_exact, bad_lines), failing_spans = run(this_spans, bad_lines))
  set.seed(1)
  rounds <- sapply(seq_len(9), function(i) {
    order <- sample(names(exprs))
    invisible(gc())
    m <- bench::mark(exprs = exprs[order], iterations = 1, check = FALSE, filter_gc = FALSE, memory = FALSE)
    setNames(as.numeric(m$median), order)[names(exprs)]
  })
  med <- apply(rounds, 1, median)
  print(data.frame(expression = names(med), median_ms = round(1000 * med), min_ms = round(1000 * apply(rounds, 1, min))))
  cat(sprintf("\nspans (base %s): recovered %.1f%% of the all-failing corpus\n", base_ref, 100 * recovered))
  cat(sprintf("exact path, this tree / base: all-ok %.2f, all-failing %.2f (target <= 1.0)\n",
              med[["exact_this"]] / med[["exact_base"]], med[["failing_exact_this"]] / med[["failing_exact_base"]]))
  cat(sprintf("spans / exact on the all-ok corpus %.2f (target 1.0)\n", med[["spans"]] / med[["exact_this"]]))
  cat(sprintf("spans / exact on the all-failing corpus %.2f (target <= 1.5)\n",
              med[["failing_spans"]] / med[["failing_exact_this"]]))
}
