#!/usr/bin/env bash
# make asan: builds corvane with the address and undefined-behaviour
# sanitizers (gcc, stock R) into a private library and runs the whole test
# suite with the sanitizer runtimes preloaded.  The bad-input children
# inherit the preload, so a report there fails its test as a crash.  Fails on
# any test failure and on any sanitizer report in the output.
#   ASAN_LIB   library to install into (default: $TMPDIR/corvane-asan/lib)
source "$(dirname "$0")/common.sh"
WORK=${ASAN_WORK:-${TMPDIR:-/tmp}/corvane-asan}
LIB=${ASAN_LIB:-$WORK/lib}
STAGE=$WORK
mkdir -p "$WORK"
export R_MAKEVARS_USER="$ROOT/tools/hardening/asan.mk"
stage_source "$WORK"
echo "asan: building into $LIB"
install_into "$LIB" "$WORK/install.log"
if ! grep -q -- "-fsanitize=address" "$WORK/install.log" || ! ldd "$LIB/corvane/libs/corvane.so" | grep -q libasan; then
  echo "asan: the build did not use the sanitizer flags"; exit 1
fi
preload="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
log="$WORK/tests.log"
echo "asan: running the test suite (log: $log)"
set +e
(cd "$STAGE/pkg" && \
  LD_PRELOAD="$preload" \
  ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=0:exitcode=23:print_summary=1" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=24" \
  R_LIBS="$LIB${R_LIBS:+:$R_LIBS}" "$RSCRIPT" "$ROOT/tools/run-tests.R") >"$log" 2>&1
rc=$?
set -e
tail -n 25 "$log"
if grep -E -q 'ERROR: AddressSanitizer|runtime error:|SUMMARY: (Address|UndefinedBehavior)Sanitizer' "$log"; then
  echo "asan: sanitizer report(s):"
  grep -E -n -A 30 'ERROR: AddressSanitizer|runtime error:' "$log" | head -n 120
  exit 1
fi
if [ "$rc" -ne 0 ]; then echo "asan: test suite failed (exit $rc)"; exit 1; fi
echo "asan: clean"
