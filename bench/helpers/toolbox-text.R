# Seeded generated Toolbox text for the benchmarks of unit tables and of
# reading many files: column-aligned ASCII tiers \ref \tx \mb \ge \ps \ft
# under \id lines.

# Words made of a stem and suffixes, each laid out as one column-aligned
# block per tier; records of 5 to 11 words; a text every 500 records.
toolbox_text <- function(n_morphemes, seed = 20261222L, per_text = 500L) {
  set.seed(seed)
  n_words <- 3000L
  syll <- function(k) paste0(sample(c("k", "t", "m", "n", "s", "r", "b", "d", "l", "ch"), k, TRUE),
                             sample(c("a", "e", "i", "o", "u"), k, TRUE), collapse = "")
  suffixes <- c("-ne", "-ka", "-lo", "-si", "-ta", "-mu")
  glosses <- c("-PST", "-LOC", "-TOP", "-PL", "-ERG", "-GEN")
  blocks <- t(vapply(seq_len(n_words), function(i) {
    k <- sample(0:2, 1L, prob = c(0.45, 0.4, 0.15))
    s <- sample(length(suffixes), k)
    mb <- c(syll(sample(1:3, 1L)), suffixes[s])
    ge <- c(paste(sample(letters, sample(2:6, 1L), TRUE), collapse = ""), glosses[s])
    ps <- c(sample(c("n", "v", "adj", "adv"), 1L), rep("sfx", k))
    w <- pmax(nchar(mb), nchar(ge), nchar(ps)) + 1L
    word <- paste0(sub("^-", "", mb), collapse = "")
    W <- max(nchar(word) + 1L, sum(w))
    pad <- function(x, w) paste0(x, strrep(" ", w - nchar(x)))
    c(pad(word, W), pad(paste0(pad(mb, w), collapse = ""), W), pad(paste0(pad(ge, w), collapse = ""), W),
      pad(paste0(pad(ps, w), collapse = ""), W), length(mb))
  }, character(5)))
  morphs <- as.integer(blocks[, 5])
  n_rec <- ceiling(n_morphemes / (8 * mean(morphs)))
  sizes <- sample(5:11, n_rec, TRUE)
  idx <- sample(n_words, sum(sizes), TRUE)
  rec <- rep(seq_len(n_rec), sizes)
  line <- function(tier, marker) paste0("\\", marker, " ", sub(" +$", "", vapply(split(blocks[idx, tier], rec), paste, "", collapse = "")))
  ids <- sprintf("T%03d.%04d", (seq_len(n_rec) - 1L) %/% per_text + 1L, (seq_len(n_rec) - 1L) %% per_text + 1L)
  body <- rbind(ifelse((seq_len(n_rec) - 1L) %% per_text == 0L,
                       sprintf("\\id T%03d\n\n\\ref %s", (seq_len(n_rec) - 1L) %/% per_text + 1L, ids),
                       paste("\\ref", ids)),
                line(1, "tx"), line(2, "mb"), line(3, "ge"), line(4, "ps"),
                sprintf("\\ft free translation of record %d", seq_len(n_rec)), "")
  c("\\_sh v3.0  400  Text", "", body)
}

toolbox_file <- function(n_morphemes, path, ...) {
  writeLines(toolbox_text(n_morphemes, ...), path, useBytes = TRUE)
}

