# Set up by fuzz_query.cpp in the fuzzer's embedded R: the package's R code
# sourced from the tree into an environment of its own, its native calls
# bound to the routines compiled into the fuzzer (with the sanitizers), its
# S3 methods registered, and a small corpus.  `root` is the source tree.
pkg <- new.env(parent = globalenv())
for (f in sort(list.files(file.path(root, "R"), pattern = "[.]R$", full.names = TRUE))) sys.source(f, pkg, keep.source = FALSE)
dll <- getLoadedDLLs()[["(embedding)"]]
for (r in names(getDLLRegisteredRoutines(dll)$.Call)) assign(paste0("C_", r), getNativeSymbolInfo(r, dll), envir = pkg)
ns_lines <- readLines(file.path(root, "NAMESPACE"))
for (m in regmatches(ns_lines, regexec("^S3method\\(\"?([^,\"]+)\"?,([^)]+)\\)$", ns_lines))) {
  if (length(m) == 3L) registerS3method(m[2], m[3], get(paste0(m[2], ".", m[3]), envir = pkg), envir = pkg)
}
corpus <- local({
  lines <- readLines(file.path(root, "inst", "extdata", "demo-text.txt"), encoding = "UTF-8")
  pkg$read_toolbox(lines, pkg$toolbox_format(types = c(mb = "force")))
})
pkg$corpus <- corpus

# "" when the query behaves, else what went wrong: an error without the
# package's classes is a fault, as is a hit outside the corpus.
fuzz_query <- local(function(q) {
  h <- tryCatch(query_corpus(corpus, q), error = function(e) e)
  if (inherits(h, "error")) {
    return(if (inherits(h, "corvane_error")) "" else paste("unclassed error:", conditionMessage(h)))
  }
  if (!inherits(h, "corvane_hits")) return("not hits")
  if (anyNA(h$record) || any(h$record < 1L | h$record > length(corpus$tiers[[1]]))) return("a hit outside the records")
  ""
}, envir = pkg)

# Conditions c1 and c2 on level `lv`, checked against set algebra (OR is the
# union, AND the intersection, NOT the complement among the level's units)
# and, for a comparison of the level's own master tier, against which().
fuzz_algebra <- local(function(lv, c1, c2) {
  units <- function(cond) {
    q <- if (is.null(cond)) paste0("@", lv) else sprintf("@%s{%s}", lv, cond)
    h <- tryCatch(query_corpus(corpus, q), error = function(e) e)
    if (inherits(h, "error")) {
      if (!inherits(h, "corvane_error")) stop("unclassed error: ", conditionMessage(h), " for ", q)
      return(NULL)
    }
    h$unit
  }
  out <- tryCatch({
    a <- units(c1)
    b <- units(c2)
    all <- units(NULL)
    if (is.null(a) || is.null(b) || is.null(all)) return("")
    same <- function(x, y, what) if (!identical(sort(unique(x)), sort(unique(y)))) stop(what, " differs") else ""
    same(units(sprintf("(%s) OR (%s)", c1, c2)), union(a, b), "OR")
    same(units(sprintf("(%s) AND (%s)", c1, c2)), intersect(a, b), "AND")
    same(units(sprintf("NOT (%s)", c1)), setdiff(all, a), "NOT")
    m <- regmatches(c1, regexec("^\\$([a-z]+) == '([a-z.-]*)'$", c1))[[1]]
    if (length(m) == 3L && identical(m[2], lv) && lv %in% names(corpus$tok.table)) {
      valid <- unique(corpus$tok.table[[lv]])
      same(a, intersect(which(corpus$tiers[[lv]] == m[3]), valid), "the comparison")
    }
    ""
  }, error = function(e) conditionMessage(e))
  if (nzchar(out)) paste0(out, ": @", lv, " {", c1, "} {", c2, "}") else ""
}, envir = pkg)
