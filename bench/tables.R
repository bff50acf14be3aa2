# Unit tables and the look at a corpus: as.data.frame(corpus, level = "mb")
# against the plain R indexing that builds the same columns from the tiers
# and the token table, the whole road from a file to the morpheme table
# against interlineaR's reader on the same file, and summary()/print() on a
# corpus of 150,000 records.
# Input: a seeded generated Toolbox file of about 10^6 morphemes in texts of
# 500 records (column-aligned ASCII tiers \ref \tx \mb \ge \ps \ft under
# \id lines).  interlineaR is installed into a temporary library for this
# run only (skipped when it cannot be installed).
# Run after `make install`: Rscript bench/tables.R [morphemes]
suppressPackageStartupMessages({
  library(corvane)
  library(bench)
})

args <- commandArgs(trailingOnly = TRUE)
n_morphemes <- if (length(args)) as.numeric(args[1]) else 1e6

here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "helpers", "toolbox-text.R"))

path <- file.path(tempdir(), "tables-bench.txt")
toolbox_file(n_morphemes, path)
fmt <- toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft"))
x <- read_toolbox(path, fmt)
s <- summary(x)
cat(sprintf("corpus: %d records (%d ok), %d words, %d morphemes, %d texts; %.1f MB\n", s$records, s$ok,
            s$tokens[["tx"]], s$tokens[["mb"]], sum(!is.na(s$texts$text)), file.size(path) / 2^20))

# The morpheme table by hand: the first token-table row of each morpheme,
# the record's id, text, file and line, the morpheme's tiers and its word.
plain_table <- function(x) {
  tok <- x$tok.table
  tiers <- x$tiers
  v <- tok$mb
  has <- which(!is.na(v))
  first <- has[!duplicated(v[has])]
  rec <- tok$record[first]
  u <- v[first]
  w <- tok$tx[first]
  where <- names(attr(x, "parse.log"))
  file <- sub(":[^:]*$", "", where)
  line <- as.integer(sub("^.*:", "", where))
  data.frame(record = rec, id = tiers$ref[rec], text = attr(x, "text")[rec], file = file[rec], line = line[rec],
             unit = u, mb = tiers$mb[u], ge = tiers$ge[u], ps = tiers$ps[u], tx_unit = w, tx = tiers$tx[w],
             stringsAsFactors = FALSE)
}
stopifnot(identical(as.data.frame(x, level = "mb"), plain_table(x)))

gc()
tab <- bench::mark(as.data.frame = as.data.frame(x, level = "mb"), plain_indexing = plain_table(x),
                   iterations = 10, check = FALSE, filter_gc = FALSE)
print(tab[, c("expression", "min", "median", "mem_alloc")])
cat(sprintf("as.data.frame(level = \"mb\") / plain indexing: %.2fx (median)\n\n",
            as.numeric(tab$median[1]) / as.numeric(tab$median[2])))

# The whole road from the file: read_toolbox() and the tables of all three
# levels, against interlineaR's reader, which returns texts, sentences,
# words and morphemes.
lib <- file.path(tempdir(), "interlineaR-lib")
dir.create(lib, showWarnings = FALSE)
have <- suppressWarnings(requireNamespace("interlineaR", lib.loc = lib, quietly = TRUE))
if (!have) {
  try(utils::install.packages("interlineaR", lib = lib, repos = c(CRAN = "https://cloud.r-project.org"), quiet = TRUE))
  have <- suppressWarnings(requireNamespace("interlineaR", lib.loc = lib, quietly = TRUE))
}
if (have) {
  gc()
  t_read <- system.time(y <- read_toolbox(path, fmt))[["elapsed"]]
  t_mb <- system.time(mb <- as.data.frame(y, level = "mb"))[["elapsed"]]
  t_rest <- system.time(rest <- list(as.data.frame(y, level = "record"), as.data.frame(y, level = "tx")))[["elapsed"]]
  gc()
  t_theirs <- system.time(b <- interlineaR::read.toolbox(path))[["elapsed"]]
  cat(sprintf("file to the morpheme table: corvane %.2f s (read_toolbox %.2f s, as.data.frame %.2f s; %d rows), interlineaR's read.toolbox %.2f s (%d morpheme rows): %.1fx faster\n",
              t_read + t_mb, t_read, t_mb, nrow(mb), t_theirs, nrow(b$morphemes), t_theirs / (t_read + t_mb)))
  cat(sprintf("with the record and word tables as well (its four tables against our three): corvane %.2f s, %.1fx faster\n",
              t_read + t_mb + t_rest, t_theirs / (t_read + t_mb + t_rest)))
  # glosses put under the morpheme they belong to
  if (all(c("mb", "ge") %in% names(b$morphemes))) {
    agree <- mean(paste(b$morphemes$mb, b$morphemes$ge) %in% paste(mb$mb, mb$ge))
    cat(sprintf("interlineaR morpheme rows whose (mb, ge) pair corvane also has: %.1f%%\n\n", 100 * agree))
  }
} else {
  cat("interlineaR could not be installed: the comparison with its reader is skipped\n\n")
}

# summary() and print() on 150,000 records: the counts over the parse log,
# then ten records; parse_log(), which takes every record's log text apart,
# for scale.
reps <- ceiling(150000 / length(x))
big <- do.call(c, rep(list(x), reps))[seq_len(150000)]
gc()
look <- bench::mark(summary = summary(big), print = utils::capture.output(print(big, n = 10)),
                    parse_log = parse_log(big), iterations = 5, check = FALSE, filter_gc = FALSE)
print(look[, c("expression", "min", "median", "mem_alloc")])
cat(sprintf("150,000 records: summary %.3f s, print of 10 records %.3f s (parse_log %.3f s)\n",
            as.numeric(look$median[1]), as.numeric(look$median[2]), as.numeric(look$median[3])))
