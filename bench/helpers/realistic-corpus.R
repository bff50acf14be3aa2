# A corpus grown from one real file with a realistic vocabulary: `copies`
# copies of the file, in each the ASCII lower-case letters after every
# line's marker permuted by a permutation of its own.  Widths stay as they
# are (a letter for a letter), so every record aligns as in the original,
# but the copies share almost no tier strings: 150 copies of
# khaling-texts.txt (98 MB) hold about a million distinct ones, where plain
# copies hold a few thousand and hide R's string costs.  Seeded; written
# with the file's own bytes and line endings.  Used by bench/realistic.R.
realistic_corpus <- function(from, to, copies = 150L, seed = 20270104L) {
  set.seed(seed)
  bytes <- readBin(from, "raw", file.size(from))
  lines <- readLines(from, warn = FALSE)
  Encoding(lines) <- "bytes"
  # the marker of each line: leading blanks, a backslash and what follows up to a blank
  mlen <- attr(regexpr("^ *\\\\[^ \r]*", lines, useBytes = TRUE), "match.length")
  mlen[mlen < 0L] <- 0L
  starts <- c(1L, which(bytes == as.raw(10L)) + 1L)[seq_along(lines)]
  in_marker <- rep(FALSE, length(bytes))
  in_marker[sequence(mlen, from = starts)] <- TRUE
  code <- as.integer(bytes)
  letter <- which(!in_marker & code >= 0x61L & code <= 0x7aL)
  con <- file(to, open = "wb")
  on.exit(close(con))
  for (k in seq_len(copies)) {
    perm <- sample(0x61:0x7a)
    out <- bytes
    out[letter] <- as.raw(perm[code[letter] - 0x60L])
    writeBin(out, con)
  }
  invisible(to)
}
