# The gloss audit and the dictionary reader against the import of the same
# data: check_glosses() of a corpus of 10^6 morphemes against
# read_toolbox(path) of its file (target <= 1x), and read_mdf() in MB/s
# (target >= 50 MB/s), each in one bench::mark run.
# Inputs, seeded: a generated Toolbox text of 10^6 morphemes drawn from a
# realistic vocabulary (20,000 roots with glosses of their own, affixes
# glossed with Leipzig and other abbreviations, about 3% of the uses glossed
# otherwise, without a joiner or not at all; a lexicon of nine roots in ten)
# and khaling-texts.txt copied to
# 10^6 morphemes; a generated MDF dictionary of about 50 MB (170,000 entries
# of distinct forms, senses with glosses, definitions and examples of their
# own, subentries, variants) and khaling-dictionary.txt copied to as many
# bytes; the khaling dictionary is the lexicon of the khaling texts.
# Run after installing: Rscript bench/audit.R [morphemes] [MB]
suppressPackageStartupMessages({
  library(corvane)
  library(bench)
})

args <- commandArgs(trailingOnly = TRUE)
n_morphemes <- if (length(args)) as.numeric(args[1]) else 1e6
dict_mb <- if (length(args) >= 2L) as.numeric(args[2]) else 50
corpora <- Sys.getenv("CORVANE_CORPORA", file.path("..", "shared", "corpora"))
dir <- tempfile("bench-audit-")
dir.create(dir)

syllables <- function(n, k, seed) {
  set.seed(seed)
  on <- c("k", "t", "m", "n", "s", "r", "b", "d", "p", "l", "ch", "ng", "ts", "kh", "w", "j", "g", "h")
  nu <- c("a", "e", "i", "o", "u", "aa", "ei", "\u0259", "\u028c", "o\u0302", "\u025b")
  out <- character(n)
  len <- sample(k, n, TRUE)
  for (l in unique(len)) {
    at <- which(len == l)
    parts <- replicate(l, paste0(sample(on, length(at), TRUE), sample(nu, length(at), TRUE)))
    out[at] <- if (is.matrix(parts)) apply(parts, 1L, paste, collapse = "") else paste(parts, collapse = "")
  }
  out
}

words <- function(n, seed) {
  set.seed(seed)
  base <- c("go", "come", "eat", "see", "house", "water", "tree", "fire", "stone", "child", "mother", "father", "road",
            "rain", "sleep", "carry", "cut", "give", "take", "big", "small", "good", "bad", "run", "sit", "stand", "hand",
            "eye", "mouth", "field", "rice", "bird", "dog", "fish", "night", "day", "sun", "moon", "cold", "hot", "say",
            "know", "make", "put", "hold", "fall", "tie", "wash", "cook", "dig", "plant", "pull", "push", "throw", "hit")
  vapply(seq_len(n), function(i) paste(sample(base, sample(1:3, 1L)), collapse = "."), "")
}

# A Toolbox text of about n morphemes: words of a root and 0 to 3 suffixes,
# roots drawn by a Zipf law, each block column-aligned.
audit_text <- function(n, seed = 20270104L) {
  roots <- unique(syllables(24000L, 1:3, seed))[1:20000]
  rgloss <- make.unique(words(length(roots), seed + 1L), sep = ".")
  suffixes <- c("-ne", "-ka", "-lo", "-si", "-ta", "-mu", "-ri", "-pe", "-wa", "-ki", "=lo", "-nʌ")
  sgloss <- c("-PST", "-LOC", "-TOP", "-PL", "-ERG", "-GEN", "-3SG", "-NEG", "-CNTR", "-1PL.INCL", "=FOC", "-_npst")
  set.seed(seed + 2L)
  types <- 60000L
  t_root <- sample(length(roots), types, TRUE, prob = 1 / seq_along(roots))
  t_n <- sample(0:3, types, TRUE, prob = c(0.35, 0.35, 0.2, 0.1))
  per_word <- 1 + mean(t_n)
  n_words <- ceiling(1.06 * n / per_word)
  w <- sample(types, n_words, TRUE, prob = 1 / seq_len(types)^0.9)
  mb <- vector("list", types)
  ge <- vector("list", types)
  for (i in seq_len(types)) {
    s <- sample(length(suffixes), t_n[i])
    mb[[i]] <- c(roots[t_root[i]], suffixes[s])
    ge[[i]] <- c(rgloss[t_root[i]], sgloss[s])
  }
  wm <- mb[w]
  wg <- ge[w]
  # noise: about 3% of the morphemes glossed otherwise, a joiner left out or
  # no gloss at all
  flat_g <- unlist(wg, use.names = FALSE)
  M <- length(flat_g)
  noise <- sample(M, round(0.03 * M))
  kind <- sample(3L, length(noise), TRUE)
  flat_g[noise[kind == 1L]] <- sample(rgloss, sum(kind == 1L), TRUE)
  flat_g[noise[kind == 2L]] <- sub("^[-=]", "", flat_g[noise[kind == 2L]])
  flat_g[noise[kind == 3L]] <- "***"
  wg <- split(flat_g, rep(seq_along(wm), lengths(wm)))
  blocks <- mapply(function(m, g) {
    width <- pmax(nchar(m), nchar(g)) + 1L
    pad <- function(x) paste0(x, strrep(" ", width - nchar(x)), collapse = "")
    c(paste0(sub("^[-=]", "", m), collapse = ""), pad(m), pad(g))
  }, wm, wg)
  per <- sample(5:11, ceiling(n_words / 8), TRUE)
  per <- per[cumsum(per) <= n_words]
  rec <- rep(seq_along(per), per)
  take <- seq_along(rec)
  lines <- function(i, marker) {
    # each record's words, the blocks padded to one width per word
    tx <- blocks[1, take]
    width <- pmax(nchar(tx) + 1L, nchar(blocks[2, take]), nchar(blocks[3, take]))
    v <- paste0(blocks[i, take], strrep(" ", width - nchar(blocks[i, take])))
    paste0("\\", marker, " ", vapply(split(v, rec), paste, "", collapse = ""))
  }
  ids <- sprintf("T%03d.%04d", (seq_along(per) - 1L) %/% 500L + 1L, seq_along(per))
  body <- rbind(paste("\\ref", ids), lines(1, "tx"), lines(2, "mb"), lines(3, "ge"), "\\ft a free translation", "")
  out <- c("\\_sh v3.0  400  Text", "", "\\id generated", "", body)
  # its lexicon: nine roots in ten and the affixes, in MDF
  keep <- sort(sample(length(roots), round(0.9 * length(roots))))
  lex <- c("\\_sh v3.0  400  MDF 4.0", "", paste0("\\lx ", c(roots[keep], suffixes), "\n\\ps ",
                                                 rep(c("n", "sfx"), c(length(keep), length(suffixes))), "\n\\ge ",
                                                 c(rgloss[keep], sgloss), "\n"))
  structure(out, lexicon = lex)
}

# An MDF dictionary of about `mb` megabytes of distinct entries.
audit_dictionary <- function(mb, seed = 20270105L) {
  n <- ceiling(mb * 1e6 / 330)
  forms <- unique(syllables(ceiling(n * 1.3), 2:4, seed))[seq_len(n)]
  gl <- words(n, seed + 1L)
  set.seed(seed + 2L)
  pos <- sample(c("n", "v", "vt", "vi", "adj", "adv", "pro", "num", "clf", "conj", "postp", "interj"), n, TRUE)
  sentence <- function(k, pool) vapply(seq_len(k), function(i) paste(sample(pool, sample(4:9, 1L), TRUE), collapse = " "), "")
  pool_v <- syllables(5000L, 1:3, seed + 3L)
  pool_e <- unlist(strsplit(words(3000L, seed + 4L), ".", fixed = TRUE))
  senses <- sample(1:3, n, TRUE, prob = c(0.6, 0.3, 0.1))
  S <- sum(senses)
  entry <- rep(seq_len(n), senses)
  k <- sequence(senses)
  sense_gloss <- ifelse(k == 1L, gl[entry], words(S, seed + 5L))
  blocks <- paste0("\\sn ", k, "\n\\ge ", sense_gloss, "\n\\gn ", toupper(substr(sense_gloss, 1, 4)), sense_gloss,
                   "\n\\de ", sentence(S, pool_e), "\n\\xv ", sentence(S, pool_v), "\n\\xe ", sentence(S, pool_e), "\n")
  body <- vapply(split(blocks, entry), paste, "", collapse = "")
  sub <- runif(n) < 0.1
  extra <- ifelse(sub, paste0("\\se ", forms, "-si\n\\ps vr\n\\ge ", gl, ".oneself\n"), "")
  va <- ifelse(runif(n) < 0.1, paste0("\\va ", forms, "a\n"), "")
  cf <- ifelse(runif(n) < 0.05, paste0("\\cf ", forms[sample(n, n, TRUE)], "\n"), "")
  hm <- ifelse(runif(n) < 0.03, "\\hm 2\n", "")
  dt <- sprintf("\\dt %02d/%s/20%02d\n", sample(28, n, TRUE), sample(month.abb, n, TRUE), sample(10:26, n, TRUE))
  c("\\_sh v3.0  400  MDF 4.0", "", paste0("\\lx ", forms, "\n", hm, va, "\\ps ", pos, "\n", body, cf, extra, dt))
}

copies <- function(path, to, bytes = NULL, morphemes = NULL) {
  one <- readBin(path, "raw", file.size(path))
  k <- if (!is.null(bytes)) ceiling(bytes / length(one)) else {
    x <- suppressWarnings(suppressMessages(read_toolbox(path, latin1 = TRUE)))
    ceiling(morphemes / length(x$tiers$mb))
  }
  writeBin(rep(one, k), to)
  to
}

figures <- list()
row <- function(...) figures[[length(figures) + 1L]] <<- data.frame(...)

# ---- check_glosses() against read_toolbox() -----------------------------------
texts <- c(generated = file.path(dir, "generated.txt"))
text <- audit_text(n_morphemes)
writeLines(text, texts[["generated"]], useBytes = TRUE)
writeLines(attr(text, "lexicon"), file.path(dir, "generated-lexicon.txt"), useBytes = TRUE)
rm(text)
khaling <- file.path(corpora, "khaling-texts.txt")
dict <- file.path(corpora, "mdf", "khaling-dictionary.txt")
if (file.exists(khaling)) texts[["khaling copies"]] <- copies(khaling, file.path(dir, "khaling.txt"), morphemes = n_morphemes)
lexicons <- list(generated = read_mdf(file.path(dir, "generated-lexicon.txt")),
                 `khaling copies` = if (file.exists(dict)) read_mdf(dict))
for (name in names(texts)) {
  path <- texts[[name]]
  read <- function() suppressWarnings(suppressMessages(read_toolbox(path, latin1 = TRUE)))
  x <- read()
  lex <- lexicons[[name]]
  m <- bench::mark(read_toolbox = read(), check_glosses = check_glosses(x), with_lexicon = if (!is.null(lex)) check_glosses(x, lex),
                   iterations = 7L, check = FALSE, memory = FALSE, filter_gc = FALSE)
  t <- as.numeric(m$median)
  a <- check_glosses(x)
  row(bench = "check_glosses", input = name, mb = round(file.size(path) / 1e6, 1), morphemes = length(x$tiers$mb),
      distinct_glosses = length(unique(x$tiers$ge)), problems = nrow(a), read_s = round(t[1], 3), check_s = round(t[2], 3),
      ratio = round(t[2] / t[1], 2), lexicon_s = if (!is.null(lex)) round(t[3], 3) else NA,
      lexicon_ratio = if (!is.null(lex)) round(t[3] / t[1], 2) else NA)
  rm(x, a)
  gc()
}

# ---- read_mdf() ----------------------------------------------------------------
dicts <- c(generated = file.path(dir, "generated-dictionary.txt"))
writeLines(audit_dictionary(dict_mb), dicts[["generated"]], useBytes = TRUE)
if (file.exists(dict)) dicts[["khaling copies"]] <- copies(dict, file.path(dir, "dictionary.txt"), bytes = dict_mb * 1e6)
for (name in names(dicts)) {
  path <- dicts[[name]]
  # the first call of the process grows R's heap; bench::mark's median is of
  # the calls after it
  first <- system.time(read_mdf(path))[["elapsed"]]
  m <- bench::mark(read_mdf = read_mdf(path), iterations = 7L, check = FALSE, memory = FALSE, filter_gc = FALSE)
  lex <- read_mdf(path)
  t <- as.numeric(m$median)
  row(bench = "read_mdf", input = name, mb = round(file.size(path) / 1e6, 1), rows = nrow(lex), columns = ncol(lex),
      seconds = round(t, 3), mb_per_s = round(file.size(path) / 1e6 / t, 1), first_s = round(first, 3),
      first_mb_per_s = round(file.size(path) / 1e6 / first, 1))
}

cat(sprintf("%s, %d cores, R %s\n", format(Sys.time(), "%Y-%m-%d %H:%M"), parallel::detectCores(), getRversion()))
for (b in unique(vapply(figures, `[[`, "", "bench"))) {
  f <- do.call(rbind, Filter(function(d) d$bench == b, figures))
  print(f, row.names = FALSE)
}
unlink(dir, recursive = TRUE)
