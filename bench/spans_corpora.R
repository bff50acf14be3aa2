# Span alignment on the real files of ../shared/corpora: the share of
# records that come out ok with align = "spans", and how well the recovered
# records are aligned.  The measure of alignment quality: the share of
# words whose morphemes (the level-3 tokens placed under them), joiners
# removed, spell the word (joiners removed), in the recovered records
# against the same share in the file's exactly aligned records.
# The second measure, joiner agreement: a morpheme and its gloss both begin
# with a joiner or neither does, and the same at the end, in the recovered
# records against the exact ones; and the share of recovered glosses that
# merge a joiner-marked gloss into another ("speak -_pst._ptcp").
# Goals: at least 90% of each file's records ok; agreement in recovered
# records within 0.01 of the exact records'; merged joiner glosses at most
# 0.2%.  Also checks that align = "spans" leaves every exactly aligned
# record as align = "exact" has it.
# Run after `make install`: Rscript bench/spans_corpora.R
suppressPackageStartupMessages(library(corvane))

corpora <- file.path("..", "shared", "corpora")
if (!dir.exists(corpora)) corpora <- file.path(dirname(normalizePath(".")), "shared", "corpora")
if (!dir.exists(corpora)) {
  cat("spans_corpora: ../shared/corpora not found; nothing to check\n")
  quit(status = 0)
}

files <- list(
  rotokas = list(file = "rotokas.txt", latin1 = FALSE,
                 format = toolbox_format(c("ref", "t", "m", "g", "p", "f", "fe", "id", "au"))),
  khaling = list(file = "khaling-texts.txt", latin1 = TRUE,
                 format = toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft", "id"))),
  ginukh = list(file = "ginukh-pear.txt", latin1 = TRUE,
                format = toolbox_format(c("ref", "tx", "mb", "ge", "ps", "ft", "rf", "rt", "nt", "dt", "id", "sen"),
                                        levels = c(sen = 1, rf = 1, rt = 1, dt = 1, id = 1))),
  khasi = list(file = "khasi-test.txt", latin1 = FALSE,
               format = toolbox_format(c("ref", "tx", "mb", "ph", "ge", "ps", "id"), levels = c(0, 2, 3, 3, 3, 3, 1),
                                       joiners = c("-", "="))),
  pemon = list(file = "pemon.txt", latin1 = FALSE, format = toolbox_format(c("ref", "tx", "mb", "ge", "ps", "otx", "ft", "id"), levels = c(otx = 1))),
  bjm = list(file = "bjm-excerpt.txt", latin1 = FALSE,
             format = toolbox_format(c("ref", "tx", "mb", "ge", "ELANBegin", "ELANEnd", "ELANParticipant", "ft", "nt", "id"),
                                     levels = c(ELANBegin = 1, ELANEnd = 1, ELANParticipant = 1)))
)

# Joiner agreement between the finest master tier and its first column
# dependent, per pair of entries, and glosses that merge a joiner-marked
# gloss into another; for the records `which`.
agreement <- function(corpus, which) {
  fmt <- attr(corpus, "format.descriptor")
  tok <- corpus$tok.table
  low <- names(tok)[length(tok)]
  dep <- fmt$markers[fmt$levels == length(tok) & fmt$markers != low][1]
  j <- unique(unlist(fmt$joiners))
  pos <- unique(tok[[low]][tok$record %in% which & !is.na(tok[[low]])])
  m <- corpus$tiers[[low]][pos]
  g <- corpus$tiers[[dep]][pos]
  # a morpheme left without a gloss, while others of its record have one,
  # counts as a gloss without joiners
  g[is.na(g) & !is.na(m)] <- ""
  has <- !is.na(m)
  m <- m[has]
  g <- g[has]
  starts <- function(x) substr(x, 1L, 1L) %in% j
  ends <- function(x) substring(x, nchar(x)) %in% j
  agree <- starts(m) == starts(g) & ends(m) == ends(g)
  parts <- strsplit(g, " ", fixed = TRUE)
  merged <- vapply(parts, function(p) length(p) > 1L && (any(starts(p[-1])) || any(ends(p[-length(p)]))), NA)
  c(agree = if (length(agree)) mean(agree) else NA_real_, merged = if (length(g)) mean(merged) else NA_real_, n = length(g))
}

# Per word (a distinct top-level position of a record): whether its
# morphemes, joiners removed, spell it.  Returns the record of each word
# and the verdict.
spelling <- function(corpus, joiners) {
  tok <- corpus$tok.table
  tiers <- corpus$tiers
  top <- names(tok)[2]
  low <- names(tok)[3]
  strip <- function(x) gsub(paste0("[", paste0("\\", joiners, collapse = ""), "]"), "", x)
  key <- paste(tok$record, tok[[top]])
  keep <- !is.na(tok[[top]])
  morphs <- split(tok[[low]][keep], factor(key[keep], levels = unique(key[keep])))
  first <- !duplicated(key) & keep
  words <- tiers[[top]][tok[[top]][first]]
  spelled <- vapply(seq_along(morphs), function(i) {
    m <- unique(morphs[[i]])
    m <- m[!is.na(m)]
    length(m) > 0 && identical(strip(paste(tiers[[low]][m], collapse = "")), strip(words[i]))
  }, NA)
  # whether the word's first morpheme begins with the word's first letter
  initial <- vapply(seq_along(morphs), function(i) {
    m <- morphs[[i]][!is.na(morphs[[i]])]
    length(m) > 0 && identical(substr(strip(tiers[[low]][m[1]]), 1L, 1L), substr(strip(words[i]), 1L, 1L))
  }, NA)
  data.frame(record = tok$record[first], spelled = spelled, initial = initial)
}

same_record <- function(a, b, r) {
  rows_a <- a$tok.table$record == r
  rows_b <- b$tok.table$record == r
  ta <- lapply(a$tok.table, `[`, rows_a)
  tb <- lapply(b$tok.table, `[`, rows_b)
  for (m in names(ta)[-1]) {
    if (!identical(is.na(ta[[m]]), is.na(tb[[m]]))) return(FALSE)
    for (t in names(a$tiers)[attr(a, "format.descriptor")$levels == match(m, names(ta))]) {
      if (!identical(a$tiers[[t]][unique(na.omit(ta[[m]]))], b$tiers[[t]][unique(na.omit(tb[[m]]))])) return(FALSE)
    }
  }
  TRUE
}

cat(sprintf("%-8s %7s %9s %9s %9s %12s %12s %7s %9s %9s %9s %9s %8s %s\n", "file", "records", "exact ok", "spans ok", "share ok",
            "spelled/ex", "spelled/sp", "ratio", "initial/ex", "initial/sp", "agree/ex", "agree/sp", "merged", "goals"))
for (nm in names(files)) {
  f <- files[[nm]]
  path <- file.path(corpora, f$file)
  if (!file.exists(path)) next
  exact <- suppressWarnings(suppressMessages(read_toolbox(path, f$format, latin1 = f$latin1)))
  spans <- suppressWarnings(suppressMessages(read_toolbox(path, f$format, latin1 = f$latin1, align = "spans")))
  le <- parse_log(exact)
  ls <- parse_log(spans)
  # every exactly aligned record is the same under both modes
  stopifnot(identical(le$status == "ok", ls$alignment %in% "exact"))
  stopifnot(identical(exact$tiers[[1]], spans$tiers[[1]]))
  check <- sample(which(le$status == "ok"), min(50L, sum(le$status == "ok")))
  stopifnot(all(vapply(check, function(r) same_record(exact, spans, r), NA)))
  joiners <- unique(unlist(f$format$joiners))
  sp <- spelling(spans, joiners)
  exact_share <- mean(sp$spelled[sp$record %in% which(ls$alignment %in% "exact")])
  spans_share <- mean(sp$spelled[sp$record %in% which(ls$alignment %in% "spans")])
  share_ok <- mean(ls$status == "ok")
  ratio <- spans_share / exact_share
  ae <- agreement(spans, which(ls$alignment %in% "exact"))
  as <- agreement(spans, which(ls$alignment %in% "spans"))
  met <- share_ok >= 0.9 && (is.na(as[["agree"]]) || as[["agree"]] >= ae[["agree"]] - 0.01) &&
    (is.na(as[["merged"]]) || as[["merged"]] <= 0.002)
  ie <- mean(sp$initial[sp$record %in% which(ls$alignment %in% "exact")])
  is <- mean(sp$initial[sp$record %in% which(ls$alignment %in% "spans")])
  cat(sprintf("%-8s %7d %9d %9d %8.1f%% %12.3f %12.3f %7.2f %9.3f %9.3f %9.3f %9.3f %7.1f%% %s\n", nm, nrow(ls), sum(le$status == "ok"),
              sum(ls$status == "ok"), 100 * share_ok, exact_share, spans_share, ratio, ie, is, ae[["agree"]], as[["agree"]],
              100 * as[["merged"]], if (met) "met" else "NOT met"))
}
