# write_eaf() beside read_eaf() on the shared ELAN file grown to about 50 MB
# (its annotations repeated with fresh ids and slots, the values of every
# copy but the first given a suffix of their own, so that the corpus holds
# about as many distinct strings as a real one of that size): the file
# written back unedited, with a tenth of its glosses edited, and as a new
# file (the corpus without what it keeps of the file), each against
# read_eaf() in the same run; and the memory each write takes above the
# corpus, against the file's size.
#   Rscript bench/eaf_writer.R            (CORVANE_CORPORA: the shared corpora)
suppressPackageStartupMessages(library(corvane))
here <- if (length(a <- grep("^--file=", commandArgs(FALSE), value = TRUE))) dirname(sub("^--file=", "", a[1])) else "bench"
source(file.path(here, "helpers", "common.R"))
source(file.path(here, "helpers", "grown-xml.R"))
corpora <- shared_corpora()
eaf <- file.path(corpora, "eaf", "kuke-chiste.eaf")
stopifnot(file.exists(eaf))
big <- grow_eaf(eaf, 50, suffixes = TRUE)
x <- read_eaf(big)
cat(sprintf("%.1f MB, %d records, %d distinct strings in the Gloss tier\n", mb(big), length(x), length(unique(x$tiers$Gloss))))
# a tenth of the glosses edited
g <- x$tiers$Gloss
set.seed(1)
at <- sample(which(!is.na(g)), round(0.1 * sum(!is.na(g))))
edited <- x
tiers <- unclass(edited)$tiers
tiers$Gloss[at] <- paste0(g[at], "-x")
edited$tiers <- tiers
fresh <- x
attr(fresh, "eaf.source") <- NULL
out <- tempfile(fileext = ".eaf")

m <- bench::mark(read_eaf = length(read_eaf(big)),
                 write_back = write_eaf(x, out, overwrite = TRUE),
                 write_edited = write_eaf(edited, out, overwrite = TRUE),
                 write_new_file = write_eaf(fresh, out, overwrite = TRUE),
                 iterations = 5, check = FALSE, memory = FALSE, filter_gc = FALSE)
t <- as.numeric(m$median)
stopifnot(identical(readBin(write_eaf(x, out, overwrite = TRUE), "raw", file.size(big)), readBin(big, "raw", file.size(big))))
stopifnot(identical(read_eaf(write_eaf(edited, out, overwrite = TRUE))$tiers$Gloss, edited$tiers$Gloss))

# The memory a write takes above the corpus, in a fresh process each: R's
# largest heap during the write less the heap before it (garbage the
# collector has not yet taken counts), and the same with a collection after
# each piece of XML written (what the write holds at once).
above <- function(what, forced = FALSE) {
  code <- sprintf(paste(
    "suppressPackageStartupMessages(library(corvane)); x <- read_eaf(%s)",
    "if (%s == 'edited') { t <- unclass(x)$tiers; set.seed(1); g <- t$Gloss; at <- sample(which(!is.na(g)), round(0.1 * sum(!is.na(g)))); t$Gloss[at] <- paste0(g[at], '-x'); x$tiers <- t }",
    "if (%s == 'new') attr(x, 'eaf.source') <- NULL",
    "if (%s) suppressMessages(trace(corvane:::xml_bytes, exit = quote(invisible(gc())), print = FALSE, where = asNamespace('corvane')))",
    "invisible(gc()); base <- sum(gc(reset = TRUE)[, 2]); write_eaf(x, tempfile(fileext = '.eaf')); cat(sum(gc()[, 6]) - base)", sep = "; "),
    deparse(big), deparse(what), deparse(what), deparse(forced))
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE)
  as.numeric(out[length(out)])
}
kinds <- c("unedited", "edited", "new")
mem <- vapply(kinds, above, 0)
held <- vapply(kinds, above, 0, forced = TRUE)
res <- data.frame(call = c("read_eaf", "write_eaf, unedited", "write_eaf, a tenth of the glosses edited", "write_eaf, a new file"),
                  seconds = round(t, 3), x_read = round(t / t[1], 2), mb_above_corpus = c(NA, round(mem, 1)),
                  x_file = c(NA, round(mem / mb(big), 2)), mb_held = c(NA, round(held, 1)), held_x_file = c(NA, round(held / mb(big), 2)))
print(res, row.names = FALSE)
