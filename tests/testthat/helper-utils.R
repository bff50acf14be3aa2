# Shared by the test-utils*.R files.

# A string of raw bytes (possibly invalid UTF-8), marked "bytes" so that R
# leaves them alone.
raw_string <- function(...) {
  s <- rawToChar(as.raw(c(...)))
  Encoding(s) <- "bytes"
  s
}

# The bytes of every string of a character vector, for comparisons that must
# not depend on encoding marks or validity.
bytes_of <- function(x) lapply(x, function(s) charToRaw(if (is.na(s)) "NA" else s))
