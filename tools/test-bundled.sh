#!/usr/bin/env bash
# make test-bundled: builds corvane against its bundled utf8proc
# (src/utf8proc) with the system's left out (UTF8PROC=bundled, the system
# header hidden behind one that stops the compile), checks that
# the shared object does not link a utf8proc library and exports none of its
# symbols, and runs the test suite against it in a private library.  A
# second build against the system utf8proc (when there is one) is the
# reference that test-build.R compares every answer of the measure and of
# the NFC normaliser with.  Checks first that src/utf8proc holds the pinned
# release unchanged (tools/utf8proc.sha256).
#   BUNDLED_TESTS=regex   test files to run (default: all); test-build.R always runs
#   BUNDLED_WORK=dir      where the copy, the libraries and the logs go
#   REFERENCE_LIB=dir     a library that holds corvane built against the
#                         system utf8proc (default: built here)
source "$(dirname "$0")/hardening/common.sh"
WORK=${BUNDLED_WORK:-${TMPDIR:-/tmp}/corvane-bundled}
STAGE=$WORK
LIB=$WORK/lib-bundled
mkdir -p "$WORK"
export MAKEFLAGS=${MAKEFLAGS:--j4}

(cd "$ROOT" && if command -v sha256sum >/dev/null 2>&1; then sha256sum -c --quiet tools/utf8proc.sha256;
  else shasum -a 256 -c --quiet tools/utf8proc.sha256; fi) ||
  { echo "test-bundled: src/utf8proc is not the pinned utf8proc release (tools/utf8proc.sha256)"; exit 1; }

# install_with LIB LOG VALUE [MAKEVARS]: R CMD INSTALL of the staged copy
# with UTF8PROC=VALUE (and R_MAKEVARS_USER=MAKEVARS)
install_with() {
  rm -rf "$1"; mkdir -p "$1"
  R_MAKEVARS_USER=${4:-${R_MAKEVARS_USER:-}} \
    "$R" CMD INSTALL --preclean --no-test-load --configure-vars="UTF8PROC=$3" -l "$1" "$STAGE/pkg" >"$2" 2>&1
}

# The system's header hidden behind one that stops the compile: searched
# after the package's own -I folders (so the bundled header comes first)
# and before the system's.
mkdir -p "$WORK/hide"
printf '#error "the system utf8proc.h was included in a build with the bundled utf8proc"\n' >"$WORK/hide/utf8proc.h"
printf 'CPPFLAGS = -isystem %s\n' "$WORK/hide" >"$WORK/hide.mk"

stage_source "$WORK"
echo "test-bundled: building against the bundled utf8proc into $LIB"
if ! install_with "$LIB" "$WORK/install.log" bundled "$WORK/hide.mk"; then
  tail -n 40 "$WORK/install.log"; echo "test-bundled: the build failed (log: $WORK/install.log)"; exit 1
fi
grep -q "Using the bundled utf8proc" "$WORK/install.log" || { echo "test-bundled: configure did not take the bundled copy"; exit 1; }
grep -q -- "-isystem $WORK/hide" "$WORK/install.log" || { echo "test-bundled: the system's header was not hidden"; exit 1; }
# links_utf8proc SO: whether the shared object needs a utf8proc library
# (each tool's output taken whole: grep -q in a pipe fails it under pipefail)
links_utf8proc() {
  local deps
  case "$(uname -s)" in
    Darwin) deps=$(otool -L "$1") ;;
    *) deps=$(objdump -p "$1" | grep NEEDED || true) ;;
  esac
  case "$deps" in *utf8proc*) return 0 ;; *) return 1 ;; esac
}
so=$(ls "$LIB"/corvane/libs/corvane.* | head -n 1)
if links_utf8proc "$so"; then echo "test-bundled: $so links a utf8proc library"; exit 1; fi
case "$(uname -s)" in Darwin) exported=$(nm -gU "$so") ;; *) exported=$(nm -D --defined-only "$so") ;; esac
defined=$(nm "$so")
case "$exported" in *" utf8proc_"*|*" _utf8proc_"*) echo "test-bundled: $so exports utf8proc's symbols"; exit 1 ;; esac
case "$defined" in *utf8proc_get_property*) ;; *) echo "test-bundled: utf8proc is not compiled into $so"; exit 1 ;; esac

ref=${REFERENCE_LIB:-}
if [ -z "$ref" ]; then
  ref=$WORK/lib-system
  echo "test-bundled: building the reference against the system utf8proc into $ref"
  if ! install_with "$ref" "$WORK/install-system.log" system; then
    echo "test-bundled: no system utf8proc here: the answers are not compared"
    ref=""
  fi
fi

if [ -n "$ref" ]; then
  rso=$(ls "$ref"/corvane/libs/corvane.* 2>/dev/null | head -n 1)
  if [ -z "$rso" ] || ! links_utf8proc "$rso"; then
    echo "test-bundled: the reference in $ref is not a build against the system utf8proc"; exit 1
  fi
fi

filter=""
[ -n "${BUNDLED_TESTS:-}" ] && filter="build|$BUNDLED_TESTS"
log=$WORK/tests.log
echo "test-bundled: running the tests${filter:+ matching $filter} (log: $log)"
set +e
(cd "$STAGE/pkg" && R_LIBS="$LIB${R_LIBS:+:$R_LIBS}" CORVANE_UTF8PROC_REFERENCE="$ref" CORVANE_TEST_FILTER="$filter" \
  "$RSCRIPT" -e '
  filter <- Sys.getenv("CORVANE_TEST_FILTER")
  res <- testthat::test_local(".", filter = if (nzchar(filter)) filter, load_package = "installed",
                              stop_on_failure = TRUE, reporter = testthat::ProgressReporter$new(show_praise = FALSE))
  # with a reference, the comparison must have run
  df <- as.data.frame(res)
  cmp <- df[grepl("answers as one with the system", df$test), ]
  if (nzchar(Sys.getenv("CORVANE_UTF8PROC_REFERENCE")) && (nrow(cmp) != 1L || cmp$skipped || cmp$failed > 0L)) {
    message("test-bundled: the answers of the two builds were not compared")
    quit(status = 1)
  }') >"$log" 2>&1
rc=$?
set -e
tail -n 15 "$log"
if [ "$rc" -ne 0 ]; then echo "test-bundled: tests failed (exit $rc)"; exit 1; fi
echo "test-bundled: passed against the bundled utf8proc${ref:+, answers compared with $ref}"
