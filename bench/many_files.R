# Reading many files: read_toolbox(<n paths>) against the n imports of one
# file each (the imports alone), for n = 200, 400, 800 and 1,600 files of
# about 60 KB; and c() of n corpora against joining them two at a time
# (the way read_toolbox() used to join files).
# Input: a seeded generated Toolbox text (see helpers/toolbox-text.R) cut at
# record boundaries into files of about 60 KB; the 1,600 files reuse the
# pieces in turn.  Run after `make install`: Rscript bench/many_files.R [max files]
suppressPackageStartupMessages({
  library(corvane)
  library(bench)
})

args <- commandArgs(trailingOnly = TRUE)
max_files <- if (length(args)) as.integer(args[1]) else 1600L
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "helpers", "toolbox-text.R"))

lines <- unlist(strsplit(toolbox_text(4e5), "\n", fixed = TRUE), use.names = FALSE)
starts <- which(startsWith(lines, "\\ref ") | startsWith(lines, "\\id "))
# a record right after its text's \id line stays with it
starts <- starts[!startsWith(c("", "", lines)[starts], "\\id ") | startsWith(lines[starts], "\\id ")]
size <- cumsum(nchar(lines, type = "bytes") + 1L)
piece <- findInterval(size[starts], seq(0, size[length(size)], by = 60 * 1024))
cut <- starts[!duplicated(piece)][-1]
bounds <- cbind(c(3L, cut), c(cut - 1L, length(lines)))
dir <- file.path(tempdir(), "many-files")
dir.create(dir, showWarnings = FALSE)
paths <- file.path(dir, sprintf("text-%04d.txt", seq_len(max_files)))
for (i in seq_len(max_files)) {
  b <- bounds[(i - 1L) %% nrow(bounds) + 1L, ]
  writeLines(c("\\_sh v3.0  400  Text", "", lines[b[1]:b[2]]), paths[i], useBytes = TRUE)
}
cat(sprintf("%d pieces of %.0f KB on average; %d files, %.1f MB in all\n", nrow(bounds),
            mean(file.size(paths)) / 1024, max_files, sum(file.size(paths)) / 2^20))

fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft"))
sizes <- c(200L, 400L, 800L, 1600L)
sizes <- sizes[sizes <= max_files]
singles <- vapply(paths, function(p) system.time(read_toolbox(p, fmt))[["elapsed"]], 0)
rows <- list()
for (n in sizes) {
  gc()
  t <- bench::mark(read_toolbox(paths[seq_len(n)], fmt, progress = FALSE), iterations = 3L, check = FALSE,
                   filter_gc = FALSE, memory = FALSE)
  alone <- sum(singles[seq_len(n)])
  rows[[length(rows) + 1L]] <- data.frame(files = n, imports_alone_s = round(alone, 2),
                                          read_toolbox_s = round(as.numeric(t$median), 2),
                                          ratio = round(as.numeric(t$median) / alone, 2))
}
cat("\nread_toolbox(<n files>) against the n single imports:\n")
print(do.call(rbind, rows), row.names = FALSE)

# c() of n corpora in one step against joining them two at a time; the
# results are the same corpus.
parts <- lapply(paths[seq_len(min(800L, max_files))], read_toolbox, fmt)
stopifnot(identical(do.call(c, parts[1:50]), Reduce(combine_corpus, parts[1:50])))
rows <- list()
for (n in intersect(c(100L, 200L, 400L, 800L), seq_along(parts))) {
  gc()
  once <- bench::mark(do.call(c, parts[seq_len(n)]), iterations = 3L, check = FALSE, filter_gc = FALSE, memory = FALSE)
  pair <- if (n <= 400L) {
    bench::mark(Reduce(combine_corpus, parts[seq_len(n)]), iterations = 1L, check = FALSE, filter_gc = FALSE, memory = FALSE)
  }
  rows[[length(rows) + 1L]] <- data.frame(corpora = n, c_s = round(as.numeric(once$median), 3),
                                          two_at_a_time_s = if (is.null(pair)) NA else round(as.numeric(pair$median), 3))
}
cat("\nc() of n corpora against joining them two at a time:\n")
print(do.call(rbind, rows), row.names = FALSE)
