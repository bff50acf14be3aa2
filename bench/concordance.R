# Matches and their concordance, in one run:
#   - on the seeded generated corpus of 400,000 words (helpers/
#     generated-corpus.R): concordance() of every match of a two-word phrase
#     (the query included), against quanteda's kwic() of the same phrase on
#     the records' words as tokens (quanteda installed into a temporary
#     library, CORVANE_PEERS to reuse one); the matches checked equal;
#   - on 100 copies of the shared khaling-texts.txt read by read_toolbox()
#     (about 10^5 records): the first query (its tables built), later
#     queries, and the concordance of about 10^4 matches.
#   Rscript bench/concordance.R        (CORVANE_CORPORA: the shared corpora)
options(width = 200)
suppressPackageStartupMessages({
  library(corvane)
  library(bench)
})
here <- if (length(a <- grep("^--file=", commandArgs(FALSE), value = TRUE))) dirname(sub("^--file=", "", a[1])) else "bench"
source(file.path(here, "helpers", "generated-corpus.R"))
ms <- function(s) sprintf("%.2f ms", 1000 * s)

lib <- Sys.getenv("CORVANE_PEERS", file.path(tempdir(), "peers"))
dir.create(lib, showWarnings = FALSE)
.libPaths(c(lib, .libPaths()))
if (!requireNamespace("quanteda", lib.loc = lib, quietly = TRUE)) {
  try(utils::install.packages("quanteda", lib = lib, repos = "https://cloud.r-project.org", quiet = TRUE), silent = TRUE)
}

# ---- the generated corpus against kwic() -----------------------------------
x <- make_corpus(50000L, 20261222)
tx <- x$tiers$tx
word_rec <- x$tok.table$record[!duplicated(x$tok.table$tx)]
pw <- pattern_words(x)
q <- sprintf("@ref{CONTAINS [@tx{$tx == '%s'} @tx{$tx == '%s'}]}", pw[1], pw[2])
invisible(query_corpus(x, q))  # tables built
ours <- function() concordance(query_corpus(x, q), window = 5)
k <- ours()
cat(sprintf("generated corpus: %d records, %d words; phrase '%s %s': %d matches\n", length(x$tiers$ref), length(tx),
            pw[1], pw[2], nrow(k)))
if (requireNamespace("quanteda", lib.loc = lib, quietly = TRUE)) {
  toks <- quanteda::tokens(unname(split(tx, word_rec)), what = "fastestword")
  theirs <- function() quanteda::kwic(toks, quanteda::phrase(paste(pw, collapse = " ")), window = 5, case_insensitive = FALSE)
  kw <- theirs()
  # the same matches: record and first word within the record
  first_word <- match(seq_along(x$tiers$ref), word_rec)
  same <- identical(as.integer(sub("^text", "", kw$docname)), k$record) &&
    identical(as.integer(kw$from), k$from - first_word[k$record] + 1L)
  m <- bench::mark(concordance = ours(), kwic = theirs(), min_iterations = 10, check = FALSE, filter_gc = FALSE)
  cat(sprintf("concordance() with its query %s; kwic() %s: %.1fx (target >= 10); same matches: %s\n",
              ms(as.numeric(m$median[1])), ms(as.numeric(m$median[2])),
              as.numeric(m$median[2]) / as.numeric(m$median[1]), same))
} else {
  cat("quanteda could not be installed: kwic() not measured\n")
}

# ---- 100 copies of khaling-texts --------------------------------------------
corpora <- Sys.getenv("CORVANE_CORPORA", file.path("..", "shared", "corpora"))
kh <- file.path(corpora, "khaling-texts.txt")
if (file.exists(kh)) {
  big <- tempfile(fileext = ".txt")
  writeLines(rep(readLines(kh, encoding = "bytes"), 100), big, useBytes = TRUE)
  y <- suppressWarnings(suppressMessages(read_toolbox(big, latin1 = TRUE)))
  qk <- "@ref{CONTAINS [@tx @tx{$tx == 'jo'}]}"
  first <- system.time(h <- query_corpus(y, qk))[["elapsed"]]
  m <- bench::mark(later = query_corpus(y, qk), other = query_corpus(y, "@tx{$tx =~ '^m'}"),
                   concordance = concordance(h), min_iterations = 10, check = FALSE, filter_gc = FALSE)
  cat(sprintf("khaling x 100: %d records, %d words; first query (tables built) %.3f s (target <= 0.15); later %s and %s (target <= 20 ms); concordance of %d matches %s (target <= 50 ms)\n",
              length(y$tiers$ref), length(y$tiers$tx), first, ms(as.numeric(m$median[1])), ms(as.numeric(m$median[2])),
              nrow(h), ms(as.numeric(m$median[3]))))
} else {
  cat("the shared corpora are not there: the khaling rows skipped\n")
}
