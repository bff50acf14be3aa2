# The gloss audit: check_glosses() on fixtures with planted problems, a
# clean one, the fix-and-write round trip, against a literal unit-by-unit
# reference on generated corpora; abbreviations() and its paper lists;
# gloss_table(); the bad-input tables of the three.

audit_fixture <- function(name) test_path("fixtures", "audit", name)

# The audit's rows hold the unit table's columns of their units.
expect_unit_rows <- function(a, x, level = "mb") {
  tab <- as.data.frame(x, level = level)
  at <- match(a$unit, tab$unit)
  own <- c("tier", "value", "problem", "detail", "suggestion", "count")
  for (cl in names(tab)) {
    got <- if (cl %in% own) a[[paste0(cl, "_tier")]] else a[[cl]]
    expect_identical(got, tab[[cl]][at], label = cl)
  }
  expect_identical(setdiff(names(a), c(own, names(tab), paste0(own, "_tier"))), character())
}
read_audit <- function(name) suppressWarnings(read_toolbox(audit_fixture(name)))
audit_lexicon_fixture <- function() read_mdf(audit_fixture("lexicon.txt"))

# A corpus built in R: `words` is a list of records, each a list of words,
# each a list of morphemes c(morpheme, gloss) (gloss NA for none).
audit_corpus <- function(records) {
  n_rec <- length(records)
  words <- unlist(records, recursive = FALSE)
  n_w <- lengths(records)
  mb <- unlist(lapply(words, function(w) vapply(w, `[[`, "", 1L)), use.names = FALSE)
  ge <- unlist(lapply(words, function(w) vapply(w, function(m) m[2], "")), use.names = FALSE)
  per_word <- lengths(words)
  tx <- vapply(words, function(w) paste(gsub("[-=]", "", vapply(w, `[[`, "", 1L)), collapse = ""), "")
  W <- length(words)
  tiers <- list(ref = sprintf("g.%03d", seq_len(n_rec)), tx = tx, mb = mb, ge = ge, ft = rep(NA_character_, n_rec))
  tiers <- lapply(tiers, function(v) { Encoding(v) <- "UTF-8"; v })
  rec_w <- rep(seq_len(n_rec), n_w)
  tok <- list(record = rep(rec_w, per_word), tx = rep(seq_len(W), per_word), mb = seq_along(mb))
  corvane:::new_corpus(tiers, tok, toolbox_format(c("ref", "tx", "mb", "ge", "ft")),
                       corvane:::new_records(n_rec, status = "ok", alignment = "exact", skip_invisibles = 0L, use_bytes = 0L))
}

# Seeded corpora of a few hundred morphemes drawn from a small vocabulary:
# roots and affixes with glosses, some glossed otherwise, without joiners,
# with abbreviations of their own or none at all; and a lexicon of them.
random_audit_case <- function(seed) {
  set.seed(seed)
  roots <- c("nadu", "kelo", "sapa", "tolo", "buri", "ma", "aru", "ténu", "te\u0301nu")
  rgloss <- c("woman", "see", "fish", "know", "go", "NEG", "where", "child", "child")
  affixes <- c("-mi", "-ne", "=ka", "-lo", "ma-", "-ti")
  agloss <- c("-PST", "-3SG", "=FOC", "-CNTR", "NEG-", "-_npst")
  others <- c("-PRS", "PST", "-PST-", "mother", "ERG", "-_hs", "fish.PL", "3SG", "=TOP")
  records <- lapply(seq_len(sample(20:40, 1)), function(r) {
    lapply(seq_len(sample(1:5, 1)), function(w) {
      k <- sample(length(roots), 1)
      m <- list(c(roots[k], rgloss[k]))
      for (a in sample(length(affixes), sample(0:2, 1))) {
        if (startsWith(affixes[a], "ma")) m <- c(list(c(affixes[a], agloss[a])), m) else m <- c(m, list(c(affixes[a], agloss[a])))
      }
      lapply(m, function(p) {
        u <- runif(1)
        if (u < 0.08) p[2] <- sample(others, 1) else if (u < 0.12) p[2] <- NA_character_ else if (u < 0.16) p[2] <- gsub("[-=]", "", p[2])
        p
      })
    })
  })
  keep <- sample(length(roots), 6)
  lex <- data.frame(entry_id = paste0("e", seq_along(c(keep, 1:3))), form = c(roots[keep], affixes[1:3]),
                    homograph = NA_integer_, gloss = c(rgloss[keep], agloss[1:3]), pos = NA_character_, stringsAsFactors = FALSE)
  lex <- rbind(lex, data.frame(entry_id = "e99", form = roots[keep[1]], homograph = 2L, gloss = "other; thing",
                               pos = NA_character_, stringsAsFactors = FALSE))
  # every fifth corpus glossed without joiners, as FLEx keeps glosses
  if (seed %% 5 == 0) records <- lapply(records, lapply, lapply, function(p) { p[2] <- gsub("[-=]", "", p[2]); p })
  list(x = audit_corpus(records), lexicon = lex, declared = if (seed %% 2) c(CNTR = "contrastive") else NULL)
}

# The audit as the help page states it, unit by unit, with plain loops:
# the reference the vectorised check_glosses() is checked against.
reference_audit <- function(x, lexicon = NULL, declared = NULL) {
  tab <- as.data.frame(x, level = "mb")
  jn <- c("-", "=")
  n <- nrow(tab)
  nfc <- function(s) ifelse(is.na(s), NA_character_, corvane:::nfc(s))
  chars <- function(s) if (is.na(s)) character() else strsplit(s, "")[[1]]
  shape <- function(s) {
    ch <- chars(s)
    i <- 1L
    lead <- ""
    while (i <= length(ch) && ch[i] %in% jn) { lead <- paste0(lead, ch[i]); i <- i + 1L }
    rest <- ch[seq_len(length(ch))[seq_len(length(ch)) >= i]]
    j <- length(rest)
    trail <- ""
    while (j >= 1L && rest[j] %in% jn) { trail <- paste0(rest[j], trail); j <- j - 1L }
    list(lead = lead, trail = trail, inner = sum(rest[seq_len(max(j, 0L))] %in% jn), core = paste(rest[seq_len(max(j, 0L))], collapse = ""))
  }
  core <- function(s) if (is.na(s)) NA_character_ else shape(s)$core
  blank <- function(s) is.na(s) || !grepl("[^ \t]", s)
  std <- utils::read.csv(system.file("extdata", "leipzig-abbreviations.csv", package = "corvane"), colClasses = "character")$abbreviation
  known <- c(setdiff(std, "N-"), toupper(names(declared)))
  unknown_abbr <- function(s) {
    if (is.na(s)) return(character())
    out <- character()
    for (p in regmatches(s, gregexpr("_?[\\p{L}\\p{M}\\p{N}]+", s, perl = TRUE))[[1]]) {
      marked <- startsWith(p, "_")
      b <- if (marked) substring(p, 2) else p
      if (!(marked || (grepl("\\p{Lu}", b, perl = TRUE) && !grepl("\\p{Ll}", b, perl = TRUE)) || grepl("^\\p{N}+$", b, perl = TRUE))) next
      for (q in regmatches(toupper(b), gregexpr("\\p{N}+|[^\\p{N}]+", toupper(b), perl = TRUE))[[1]]) {
        if (grepl("^\\p{N}+$", q, perl = TRUE) || q %in% known) next
        if (startsWith(q, "N") && nchar(q) > 1 && substring(q, 2) %in% known) next
        out <- c(out, q)
      }
    }
    unique(out)
  }
  form <- nfc(tab$mb)
  empty <- vapply(tab$mb, function(s) is.na(s) || !nzchar(core(s)) && shape(s)$inner == 0L, NA)
  glossed <- !vapply(tab$ge, blank, NA) & !empty
  bare <- vapply(nfc(tab$ge), core, "")
  # per form: the most frequent gloss (first met on a tie), as most often written
  stats <- list()
  for (f in unique(form[glossed])) {
    at <- which(glossed & form == f)
    counts <- table(factor(bare[at], levels = unique(bare[at])))
    top <- names(counts)[which.max(counts)]
    w <- table(factor(tab$ge[at][bare[at] == top], levels = unique(tab$ge[at][bare[at] == top])))
    stats[[f]] <- list(top = top, count = max(counts), total = length(at), written = names(w)[which.max(w)],
                       ambiguous = sum(counts >= 0.2 * length(at)) >= 2 || sum(counts == max(counts)) >= 2)
  }
  lex_glosses <- function(m) {
    if (is.null(lexicon)) return(NULL)
    f <- core(nfc(m))
    rows <- which(vapply(nfc(lexicon$form), core, "") == f)
    if (!length(rows)) return(NULL)
    g <- unlist(strsplit(lexicon$gloss[rows], ";", fixed = TRUE))
    g <- vapply(gsub("[ \t]+", ".", trimws(nfc(g))), core, "")
    unique(g[nzchar(g)])
  }
  rows <- list()
  add <- function(i, problem, tier, fix) {
    rows[[length(rows) + 1L]] <<- data.frame(unit = tab$unit[i], problem = problem, tier = tier,
                                             suggestion = if (is.na(fix)) NA_character_ else fix, stringsAsFactors = FALSE)
  }
  # joiners are compared only where some gloss has one at its start or end
  with_jn <- any(vapply(seq_len(n), function(i) !blank(tab$ge[i]) && (nzchar(shape(tab$ge[i])$lead) || nzchar(shape(tab$ge[i])$trail)), NA))
  first_amb <- character()
  for (i in seq_len(n)) {
    m <- tab$mb[i]
    g <- tab$ge[i]
    st <- stats[[form[i]]]
    settled <- !empty[i] && !is.null(st) && !st$ambiguous
    target <- g
    if (settled && (!glossed[i] || bare[i] != st$top)) target <- st$written
    lg <- if (!empty[i]) lex_glosses(m)
    found <- !is.null(lexicon) && !is.null(lg) || (!is.null(lexicon) && !empty[i] &&
                                                    core(nfc(m)) %in% vapply(nfc(lexicon$form), core, ""))
    accepts <- function(t) !is.na(t) && core(gsub("[ \t]+", ".", trimws(nfc(t)))) %in% lg
    if (found && length(lg) == 1L && !accepts(target)) target <- if (with_jn) paste0(shape(m)$lead, lg, shape(m)$trail) else lg
    if (with_jn && !is.na(target) && !is.na(m)) {
      sm <- shape(m)
      sg <- shape(target)
      if (sm$inner == sg$inner && (sm$lead != sg$lead || sm$trail != sg$trail) && nzchar(sg$core)) target <- paste0(sm$lead, sg$core, sm$trail)
    }
    changed <- !is.na(target) && (is.na(g) || target != g)
    if (glossed[i] && settled && bare[i] != st$top) {
      add(i, "inconsistent", "ge", if (changed && core(nfc(target)) == st$top) target else NA)
    }
    if (glossed[i] && !is.null(st) && st$ambiguous && !form[i] %in% first_amb) {
      first_amb <- c(first_amb, form[i])
      add(i, "ambiguous", "mb", NA)
    }
    for (a in unknown_abbr(g)) add(i, "abbreviation", "ge", if (changed && !length(unknown_abbr(target))) target else NA)
    if (with_jn && !blank(g) && !is.na(m)) {
      sm <- shape(m)
      sg <- shape(g)
      if (sm$lead != sg$lead || sm$trail != sg$trail || sm$inner != sg$inner) {
        st2 <- shape(target)
        add(i, "segmentation", "ge", if (changed && st2$lead == sm$lead && st2$trail == sm$trail && st2$inner == sm$inner) target else NA)
      }
    }
    if (blank(g) && !is.na(m)) {
      same_word <- which(tab$tx_unit == tab$tx_unit[i])
      if (any(!vapply(tab$ge[same_word], blank, NA))) add(i, "segmentation", "ge", target)
    }
    if (!is.null(lexicon) && !empty[i]) {
      if (!found) add(i, "lexicon", "mb", NA)
      else if (length(lg) && glossed[i] && !accepts(g)) add(i, "lexicon", "ge", if (changed && accepts(target)) target else NA)
    }
  }
  out <- do.call(rbind, c(rows, list(data.frame(unit = integer(), problem = character(), tier = character(),
                                                suggestion = character(), stringsAsFactors = FALSE))))
  out[order(match(out$problem, c("inconsistent", "ambiguous", "abbreviation", "segmentation", "lexicon")), out$unit), ]
}

audit_setup <- quote({
  fx_dir <- Sys.getenv("CORVANE_AUDIT_FIXTURES")
  if (!nzchar(fx_dir)) fx_dir <- file.path(Sys.getenv("CORVANE_ROOT", getwd()), "tests", "testthat", "fixtures", "audit")
  fx <- function(name) file.path(fx_dir, name)
  x <- suppressWarnings(read_toolbox(fx("planted.txt")))
  lex <- read_mdf(fx("lexicon.txt"))
})

cases_audit <- hardening_table("check_glosses", .setup = audit_setup,
  hcase("planted", nrow(check_glosses(x, lex)), value = 16L),
  sweep_call(quote(check_glosses(x, lex, c(CNTR = "contrastive"), c(morphemes = "mb"))), 1:4, "check_glosses()"),
  hcase("a lexicon without glosses", check_glosses(x, data.frame(form = "a", gloss = 1, homograph = NA)), error = "'lexicon'"),
  hcase("abbreviations unnamed", check_glosses(x, abbreviations = "contrastive"), error = "named by their abbreviations"),
  hcase("abbreviations named twice", check_glosses(x, abbreviations = c(PL = "a", pl = "b")), error = "twice"),
  hcase("abbreviations with a blank", check_glosses(x, abbreviations = c(`A B` = "a")), error = "not an abbreviation"),
  hcase("tiers unnamed", check_glosses(x, tiers = c("tx", "mb", "ge")), error = "named by their roles"),
  hcase("tiers of another role", check_glosses(x, tiers = c(translation = "ft")), error = "named by their roles"),
  hcase("a tier not there", check_glosses(x, tiers = c(glosses = "gl")), error = "not a tier of the corpus"),
  hcase("glosses per record", check_glosses(x, tiers = c(glosses = "ft")), error = "must be interlinear"),
  hcase("glosses on the words", check_glosses(x, tiers = c(glosses = "tx")), error = "another level"),
  hcase("words finer than morphemes", check_glosses(x, tiers = c(words = "ge")), error = "coarser level"),
  hcase("no words", nrow(check_glosses(x, tiers = c(words = NA))) > 0L, value = TRUE),
  hcase("a corpus without records", nrow(check_glosses(x[0])), value = 0L),
  hcase("a tampered corpus", check_glosses(structure(list(), class = "language.corpus")), error = "must be a corpus|no record table"),
  sweep_call(quote(abbreviations(x, c(CNTR = "contrastive"), "latex", c(glosses = "ge"))), 1:4, "abbreviations()"),
  hcase("abbreviations format", abbreviations(x, format = "html"), error = "'format' must be one of"),
  sweep_call(quote(gloss_table(x, c("mb", "ge"), "text")), 1:3, "gloss_table()"),
  hcase("gloss_table of two levels", gloss_table(x, c("tx", "ge")), error = "one level"),
  hcase("gloss_table of per-record tiers", gloss_table(x, "ft"), error = "interlinear tiers"),
  hcase("gloss_table per nothing", gloss_table(x, per = "zz"), error = "'per' must be"),
  hcase("gloss_table per speaker without speakers", gloss_table(x, per = "speaker"), error = "no speaker"),
  hcase("set_annotation of a unit twice with two values",
        { a <- check_glosses(x, lex); set_annotation(x, a[c(1, 1), ], "ge", c("-PST", "-PRS")) }, error = "twice, with the values")
)

test_that("the planted problems are each found, with the right suggestion and sentence", {
  x <- read_audit("planted.txt")
  lex <- audit_lexicon_fixture()
  a <- check_glosses(x, lexicon = lex)
  expect_s3_class(a, "corvane_gloss_audit")
  expect_identical(names(a)[1:9], c("record", "id", "unit", "tier", "value", "problem", "detail", "suggestion", "count"))
  got <- as.data.frame(unclass(a)[c("id", "tier", "value", "problem", "suggestion", "count")], stringsAsFactors = FALSE)
  want <- data.frame(
    id = paste0("planted.", c("09", "19", "12", "17", "18", "18", "10", "11", "05", "07", "09", "17", "17", "18", "18", "19")),
    tier = c("ge", "ge", "mb", "ge", "ge", "ge", "ge", "ge", "ge", "ge", "ge", "mb", "mb", "mb", "mb", "ge"),
    value = c("-PRS", "understand", "ma", "-CNTR", "-CNTR", "-_hs", "3SG", NA, "-LOC", "-LOC", "-PRS", "-lo", "-ti", "-lo",
              "-ru", "understand"),
    problem = rep(c("inconsistent", "ambiguous", "abbreviation", "segmentation", "lexicon"), c(2, 1, 3, 2, 8)),
    suggestion = c("-PST", "know", NA, NA, NA, NA, "-3SG", "-PST", "-ALL", "-ALL", "-PST", NA, NA, NA, NA, "know"),
    count = c(1L, 1L, 5L, 2L, 2L, 1L, 1L, 1L, 2L, 2L, 1L, 2L, 1L, 2L, 1L, 1L), stringsAsFactors = FALSE)
  expect_identical(got, want)
  expect_identical(a$detail[a$problem %in% c("inconsistent", "ambiguous")],
                   c("`-mi` is glossed `-PST` 9 times, `-PRS` here (1 of 10)",
                     "`tolo` is glossed `know` 6 times, `understand` here (1 of 7)",
                     "`ma` has 2 glosses in its 5 glossed uses: `NEG` (3), `mother` (2)"))
  expect_match(a$detail[a$value %in% "3SG"], "begins with `-`, its gloss does not", fixed = TRUE)
  expect_match(a$detail[is.na(a$value)], "has no gloss in the word `kelomi`", fixed = TRUE)
  expect_match(a$detail[a$value %in% "-LOC"][1], "none of its senses in the lexicon has (`-ALL`)", fixed = TRUE)
  # the rows are the unit table's: a record's line, the word of the morpheme
  tab <- as.data.frame(x, level = "mb")
  expect_identical(a$tx[1], tab$tx[tab$unit == a$unit[1]])
  expect_unit_rows(a, x)
  # declared abbreviations and no lexicon: those rows go
  b <- check_glosses(x, abbreviations = data.frame(abbreviation = c("CNTR", "hs"), meaning = c("contrastive", "hearsay")))
  expect_identical(unique(b$problem), c("inconsistent", "ambiguous", "segmentation"))
  out <- capture.output(print(a, n = 1))
  expect_identical(out[1], "<corvane_gloss_audit> 16 problems in 11 units (\\tx \\mb \\ge): inconsistent 2, ambiguous 1, abbreviation 3, segmentation 2, lexicon 8")
  expect_true(any(grepl("^  planted.09, unit [0-9]+, \\\\ge -PRS -> -PST: ", out)))
  expect_true("  ... 7 more" %in% out)
})

test_that("a clean corpus has nothing to report, and prints so", {
  a <- check_glosses(read_audit("clean.txt"), lexicon = audit_lexicon_fixture())
  expect_identical(nrow(a), 0L)
  expect_identical(capture.output(print(a)), "<corvane_gloss_audit> no problems found (\\tx \\mb \\ge)")
  expect_identical(nrow(check_glosses(read_toolbox(system.file("extdata", "demo-text.txt", package = "corvane"),
                                                   toolbox_format(types = c(mb = "force"))))), 0L)
})

test_that("the suggestions applied and written back leave nothing to report", {
  x <- read_audit("fixable.txt")
  lex <- audit_lexicon_fixture()
  a <- check_glosses(x, lexicon = lex)
  expect_true(all(!is.na(a$suggestion[a$problem != "ambiguous"])))
  # every suggestion at once, in the audit's order (several rows per unit)
  fix <- a[!is.na(a$suggestion), ]
  expect_true(anyDuplicated(fix$unit) > 0L)
  y <- set_annotation(x, fix, "ge", fix$suggestion)
  expect_identical(nrow(check_glosses(y, lexicon = lex)), 0L)
  out <- tempfile(fileext = ".txt")
  on.exit(unlink(out))
  write_toolbox(y, out)
  z <- suppressWarnings(read_toolbox(out))
  expect_identical(nrow(check_glosses(z, lexicon = lex)), 0L)
  expect_identical(as.data.frame(z, level = "mb")$ge, as.data.frame(y, level = "mb")$ge)
  # the records not fixed are written as they were read
  old <- readLines(audit_fixture("fixable.txt"))
  new <- readLines(out)
  starts <- parse_log(x)$line
  kept <- setdiff(seq_along(starts), unique(fix$record))
  lines_of <- function(l, r) l[seq(starts[r], if (r < length(starts)) starts[r + 1L] - 1L else length(old))]
  for (r in kept) expect_identical(lines_of(new, r), lines_of(old, r))
  expect_identical(sub("^(\\\\[a-z]+) .*", "\\1", new[starts]), rep("\\ref", length(starts)))
  # one fix at a time does the same
  w <- x
  for (i in which(!is.na(a$suggestion))) w <- set_annotation(w, a[i, ], a$tier[i], a$suggestion[i])
  expect_identical(corvane:::corpus_tiers(w)$ge, corvane:::corpus_tiers(y)$ge)
  # the planted corpus: what had no suggestion is what remains
  p <- read_audit("planted.txt")
  pa <- check_glosses(p, lexicon = lex)
  pf <- pa[!is.na(pa$suggestion), ]
  left <- check_glosses(set_annotation(p, pf, "ge", pf$suggestion), lexicon = lex)
  expect_identical(paste(left$problem, left$value), paste(pa$problem, pa$value)[is.na(pa$suggestion)])
})

test_that("set_annotation() takes the rows of a unit table in any order", {
  x <- read_audit("clean.txt")
  tab <- as.data.frame(x, level = "mb")
  rows <- tab[c(5, 2, 5, 9), ]
  y <- set_annotation(x, rows, "ge", c("E", "B", "E", "I"))
  want <- tab$ge
  want[c(2, 5, 9)] <- c("B", "E", "I")
  expect_identical(as.data.frame(y, level = "mb")$ge, want)
  expect_error(set_annotation(x, rows, "ge", c("E", "B", "F", "I")), "unit 5 twice, with the values 'E' and 'F'",
               class = "corvane_error_argument")
})

test_that("check_glosses() agrees with the unit-by-unit reference on generated corpora", {
  for (seed in 1:30) {
    case <- random_audit_case(seed)
    for (lexicon in list(NULL, case$lexicon)) {
      got <- check_glosses(case$x, lexicon = lexicon, abbreviations = case$declared)
      want <- reference_audit(case$x, lexicon, case$declared)
      expect_identical(paste(got$unit, got$problem, got$tier, got$suggestion), paste(want$unit, want$problem, want$tier, want$suggestion),
                       label = sprintf("seed %d, %s lexicon", seed, if (is.null(lexicon)) "no" else "a"))
    }
  }
})

test_that("glosses written without joiners throughout are not held to the morphemes' joiners", {
  x <- read_flextext(system.file("extdata", "demo-flex.flextext", package = "corvane"))
  lex <- suppressMessages(read_lift(system.file("extdata", "demo-flex.lift", package = "corvane")))
  a <- check_glosses(x, lex)
  expect_false("segmentation" %in% a$problem)
  # one gloss with a joiner: then the others are held to theirs
  y <- set_annotation(x, as.data.frame(x, level = "mb")[3, ], "ge", "-PST")
  b <- check_glosses(y)
  expect_identical(paste(b$problem[b$problem == "segmentation"], b$suggestion[b$problem == "segmentation"]), "segmentation -PST")
})

test_that("glosses are compared in NFC, forms by citation form and homograph number", {
  # two spellings of one morpheme and of one gloss
  x <- audit_corpus(list(list(list(c("te\u0301nu", "ch\u00edld")), list(c("t\u00e9nu", "ch\u00edld"))),
                         list(list(c("t\u00e9nu", "chi\u0301ld")), list(c("t\u00e9nu", "ch\u00edld"))),
                         list(list(c("t\u00e9nu", "chi\u0301ld")), list(c("t\u00e9nu", "chi\u0301ld")))))
  expect_identical(nrow(check_glosses(x)), 0L)
  lex <- data.frame(entry_id = "e1", form = "te\u0301nu", homograph = NA_integer_, gloss = "ch\u00edld", pos = "n")
  expect_identical(nrow(check_glosses(x, lex)), 0L)
  lex$gloss <- "child"
  got <- check_glosses(x, lex)
  expect_identical(got$problem, rep("lexicon", 6))
  expect_identical(got$suggestion, rep("child", 6))
  # cf and hn tiers: a key of their own
  lines <- c("\\ref 1", "\\tx ama   ama", "\\mb ama   ama", "\\ge water mother", "\\hn 1     2", "\\ref 2", "\\tx ama",
             "\\mb ama", "\\ge water", "\\hn 1", "\\ref 3", "\\tx ama", "\\mb ama", "\\ge water", "\\hn 1",
             "\\ref 4", "\\tx ama", "\\mb ama", "\\ge water", "\\hn 1", "\\ref 5", "\\tx ama", "\\mb ama", "\\ge water", "\\hn 1")
  h <- read_toolbox(lines, toolbox_format(c("ref", "tx", "mb", "ge", "hn"), levels = c(0, 2, 3, 3, 3)))
  expect_identical(nrow(check_glosses(h)), 0L)
  lexh <- data.frame(entry_id = c("a1", "a2"), form = "ama", homograph = 1:2, gloss = c("water", "mother"), pos = NA)
  expect_identical(nrow(check_glosses(h, lexh)), 0L)
  lexh$gloss[2] <- "aunt"
  got <- check_glosses(h, lexh)
  expect_identical(paste(got$problem, got$value, got$suggestion), "lexicon mother aunt")
})

test_that("the tiers come from the format's roles, else tx, mb and ge", {
  lines <- c("\\ref 1", "\\t nadu  kelomi    burine", "\\m nadu  kelo -mi  buri -ne", "\\g woman see  PST  go   -3SG")
  x <- read_toolbox(lines, toolbox_format(c("ref", "t", "m", "g")))
  expect_error(check_glosses(x), "the morphemes tier 'mb' is not a tier", class = "corvane_error_tier")
  a <- check_glosses(x, tiers = c(words = "t", morphemes = "m", glosses = "g"))
  expect_identical(paste(a$problem, a$tier, a$suggestion), "segmentation g -PST")
  f <- attr(x, "format.descriptor")
  f$roles <- c(words = "t", morphemes = "m", glosses = "g")
  attr(x, "format.descriptor") <- f
  b <- check_glosses(x)
  expect_identical(b$detail, a$detail)
  expect_identical(attr(b, "tiers"), c(words = "t", morphemes = "m", glosses = "g"))
  expect_identical(abbreviations(x)$abbreviation, c("3", "PST", "SG"))
  # a tier named like a column of the audit keeps its entries under another name
  v <- read_toolbox(sub("^\\\\g ", "\\\\value ", lines), toolbox_format(c("ref", "t", "m", "value"), levels = c(0, 2, 3, 3)))
  av <- check_glosses(v, tiers = c(words = "t", morphemes = "m", glosses = "value"))
  expect_unit_rows(av, v, "m")
  expect_identical(av$value, "PST")
  expect_identical(av$value_tier, "PST")
  expect_identical(av$suggestion, "-PST")
  expect_identical(as.data.frame(set_annotation(v, av, "value", av$suggestion), level = "m")$value,
                   c("woman", "see", "-PST", "go", "-3SG"))
})

test_that("abbreviations() lists the abbreviations with their meanings, and as a paper prints them", {
  x <- read_audit("planted.txt")
  a <- abbreviations(x, declared = c(CNTR = "contrastive", PST = "past & so on"))
  expect_identical(a$abbreviation, c("3", "CNTR", "HS", "LOC", "NEG", "NPST", "PRS", "PST", "SG"))
  # a declared meaning comes first, also after N-
  expect_identical(a$meaning, c("third person", "contrastive", NA, "locative", "negation, negative", "non-past & so on",
                                "present", "past & so on", "singular"))
  expect_identical(a$count, c(9L, 2L, 1L, 2L, 3L, 1L, 1L, 9L, 9L))
  expect_identical(a$standard, c(TRUE, FALSE, FALSE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE))
  expect_identical(a$declared, c(FALSE, TRUE, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE, FALSE))
  tex <- abbreviations(x, declared = c(CNTR = "contrastive", PST = "past & so on"), format = "latex")
  expect_identical(strsplit(tex, "\n")[[1]],
                   c("\\begin{tabular}{@{}ll@{}}", "3 & third person\\\\", "\\textsc{cntr} & contrastive\\\\", "\\textsc{hs} & \\\\",
                     "\\textsc{loc} & locative\\\\", "\\textsc{neg} & negation, negative\\\\",
                     "\\textsc{npst} & non-past \\& so on\\\\", "\\textsc{prs} & present\\\\",
                     "\\textsc{pst} & past \\& so on\\\\", "\\textsc{sg} & singular\\\\", "\\end{tabular}"))
  md <- abbreviations(x, declared = c(HS = "hearsay | reported"), format = "markdown")
  expect_identical(strsplit(md, "\n")[[1]][c(1, 2, 5)], c("| Abbreviation | Meaning |", "|---|---|", "| HS | hearsay \\| reported |"))
  # the list as data
  std <- read.csv(system.file("extdata", "leipzig-abbreviations.csv", package = "corvane"))
  expect_identical(nrow(std), 84L)
  expect_true(all(c("ERG", "PST", "NMLZ", "3", "N-") %in% std$abbreviation))
  expect_false(anyDuplicated(std$abbreviation) > 0L)
})

test_that("abbreviations are runs of capitals or marked runs; numbers and words pass", {
  cases <- c("3SG.PST" = "3 SG PST", "1_sg._poss" = "1 SG POSS", "Mary" = "", "fish.PL" = "PL", "I.said" = "I",
             "100" = "", "CL10" = "CL", "_npst" = "NPST", "a__b" = "B", "NOM" = "NOM", "x_" = "", "=FOC" = "FOC",
             "TV" = "TV", "3sg" = "")
  for (g in names(cases)) {
    p <- corvane:::gloss_abbreviations(g, c(`4` = "fourth person"))
    p <- p[p$known | !p$digits, ]
    expect_identical(paste(p$abbreviation, collapse = " "), cases[[g]], label = g)
  }
  expect_identical(corvane:::gloss_abbreviations("4.NPST", c(`4` = "fourth person"))$meaning, c("fourth person", "non-past"))
})

test_that("gloss_table() counts forms by gloss, per text or speaker", {
  x <- read_audit("planted.txt")
  t <- gloss_table(x)
  expect_identical(names(t), c("mb", "ge", "count"))
  expect_identical(sum(t$count), length(corvane:::corpus_tiers(x)$mb))
  mi <- t[t$mb == "-mi", ]
  expect_identical(paste(mi$ge, mi$count), c("-PST 9", "-PRS 1", "NA 1"))
  expect_false(is.unsorted(t$mb[!is.na(t$mb)]))
  p <- gloss_table(x, by = c("mb", "ge", "ps"), per = "id")
  expect_identical(names(p), c("id", "mb", "ge", "ps", "count"))
  expect_identical(p$id[1], "planted.01")
  expect_identical(sum(p$count), sum(t$count))
  e <- read_eaf(system.file("extdata", "demo-elan.eaf", package = "corvane"))
  by_speaker <- gloss_table(e, by = names(corvane:::corpus_tok(e))[3], per = "participant")
  expect_identical(names(by_speaker)[1], "participant")
  expect_setequal(by_speaker$participant, c("Ana", "Ben"))
  expect_true(sum(by_speaker$count) > 0L)
})

test_that("the gloss audit on the real khaling texts and dictionary", {
  skip_under_valgrind()
  x <- suppressMessages(suppressWarnings(read_toolbox(real_corpus("khaling-texts.txt"), latin1 = TRUE)))
  lex <- read_mdf(real_corpus("mdf", "khaling-dictionary.txt"))
  a <- check_glosses(x, lexicon = lex)
  by <- table(a$problem)
  expect_identical(names(by), c("abbreviation", "ambiguous", "inconsistent", "lexicon", "segmentation"))
  # the khaling glosses mark abbreviations with an underscore: _erg, _npst
  ab <- abbreviations(x)
  expect_true(all(c("ERG", "NPST", "SG") %in% ab$abbreviation[ab$standard]))
  expect_unit_rows(a, x)
  fix <- a[!is.na(a$suggestion), ]
  y <- set_annotation(x, fix, "ge", fix$suggestion)
  again <- check_glosses(y, lexicon = lex)
  expect_true(all(is.na(again$suggestion)))
})

test_that("bad input to the gloss audit gives errors, never a crash", {
  withr::local_envvar(CORVANE_AUDIT_FIXTURES = normalizePath(test_path("fixtures", "audit")))
  check_hardening_table(cases_audit)
})
