# read_flextext() and read_lift() on real FLEx exports made large: the
# 3.6 MB older-layout file, and a current .flextext whose texts are repeated
# to about 50 MB; a LIFT lexicon whose entries are repeated to about 20 MB.
# Throughput in MB/s, peak memory against the file size, and, side by side
# in the same run where they can read the file, interlineaR's read.emeld()
# and phonfieldwork's flextext_to_df() (installed into a temporary library).
#   Rscript bench/flextext.R            (CORVANE_CORPORA: the shared corpora)
suppressPackageStartupMessages(library(corvane))
here <- if (length(a <- grep("^--file=", commandArgs(FALSE), value = TRUE))) dirname(sub("^--file=", "", a[1])) else "bench"
source(file.path(here, "helpers", "common.R"))
source(file.path(here, "helpers", "grown-xml.R"))
corpora <- shared_corpora()
src_old <- file.path(corpora, "flextext", "vatlongos-emeld.xml")
src_new <- file.path(corpora, "flextext", "apalai.flextext")
src_lift <- file.path(corpora, "lift", "apalai.lift")
stopifnot(file.exists(src_old), file.exists(src_new), file.exists(src_lift))

big_new <- grow_xml(src_new, "interlinear-text", 50)
big_lift <- grow_xml(src_lift, "entry", 20)

have <- peer_library(c("interlineaR", "phonfieldwork"))

base_mb <- peak("NULL")  # R itself and the package, without reading anything
rows <- list()
for (f in c(old = src_old, new = big_new)) {
  size <- mb(f)
  m <- bench::mark(corvane = length(suppressWarnings(read_flextext(f))), iterations = 3, check = FALSE, memory = FALSE)
  t_c <- as.numeric(m$median)
  peers <- c(interlineaR = NA_real_, phonfieldwork = NA_real_)
  if (have("interlineaR")) {
    # it needs the vernacular language named
    vern <- if (f == src_old) "tvk" else "apy"
    t <- tryCatch(as.numeric(system.time(interlineaR::read.emeld(f, vernacular.languages = vern))["elapsed"]), error = function(e) NA_real_)
    peers["interlineaR"] <- t
  }
  if (have("phonfieldwork")) {
    t <- tryCatch(as.numeric(system.time(phonfieldwork::flextext_to_df(f))["elapsed"]), error = function(e) NA_real_)
    peers["phonfieldwork"] <- t
  }
  gc_mb <- peak(sprintf("suppressWarnings(read_flextext(%s))", deparse(f))) - base_mb
  rows[[length(rows) + 1L]] <- data.frame(file = basename(if (f == big_new) "apalai x grown" else f), mb = round(size, 1),
                                          seconds = round(t_c, 3), mb_per_s = round(size / t_c, 1),
                                          peak_x_file = round(gc_mb / size, 2),
                                          vs_interlineaR = round(peers[["interlineaR"]] / t_c, 1),
                                          vs_phonfieldwork = round(peers[["phonfieldwork"]] / t_c, 1))
}
m <- bench::mark(lift = nrow(suppressMessages(read_lift(big_lift))), iterations = 3, check = FALSE, memory = FALSE)
t_l <- as.numeric(m$median)
rows[[length(rows) + 1L]] <- data.frame(file = "apalai.lift x grown", mb = round(mb(big_lift), 1), seconds = round(t_l, 3),
                                        mb_per_s = round(mb(big_lift) / t_l, 1), peak_x_file = NA, vs_interlineaR = NA,
                                        vs_phonfieldwork = NA)
res <- do.call(rbind, rows)
print(res, row.names = FALSE)
cat("peers installed:", paste(c("interlineaR", "phonfieldwork")[c(have("interlineaR"), have("phonfieldwork"))], collapse = ", "), "\n")
