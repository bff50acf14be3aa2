#!/usr/bin/env bash
# make valgrind: memcheck over every bad-input table (evaluated in one R
# process per table, so valgrind sees each entry-point call) and over every
# test file of the suite (one R process per file); VALGRIND_JOBS processes
# at a time (default: the machine's cores less one, at least 1).  Fails on any memcheck error (valgrind's exit
# status 99) and on any failing case or test.  Runs against the package
# installed in R_LIBS (make installs it first).
#   VALGRIND_TESTS=REGEX   only the test files whose names match (default all)
source "$(dirname "$0")/common.sh"
cd "$ROOT"
cores=$(nproc 2>/dev/null || echo 2)
JOBS=${VALGRIND_JOBS:-$(( cores > 1 ? cores - 1 : 1 ))}
WORK=${VALGRIND_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/corvane-valgrind.XXXXXX")}
mkdir -p "$WORK"
vg="valgrind --error-exitcode=99 --quiet --leak-check=no --track-origins=no"
vg="$vg --suppressions=$ROOT/tools/hardening/valgrind.supp"
export CORVANE_ROOT="$ROOT"
# tests of whole real files that are mostly R code skip themselves
export CORVANE_VALGRIND=1

# one process per table name (a name may head tables in several files)
names=$("$RSCRIPT" tools/hardening/inprocess.R --list | awk '!seen[$0]++')
# The bad-input tables inside the test files run in child processes that
# valgrind does not follow: under CORVANE_VALGRIND they skip (they ran in
# process above).  Left out unless VALGRIND_ALL=1: test-gctorture.R, which
# holds the tests that call gctorture(TRUE) themselves (gctorture under
# valgrind takes hours; make gctorture covers the entry points).
files=""
for f in $(cd tests/testthat && ls test-*.R); do
  if [ "${VALGRIND_ALL:-0}" != 1 ] && [ "$f" = test-gctorture.R ]; then
    echo "valgrind: leaving out $f (runs gctorture itself)"; continue
  fi
  f=${f#test-}; f=${f%.R}
  echo "$f" | grep -E -q "${VALGRIND_TESTS:-.}" && files="$files $f"
done

pids=()
what=()
logs=()
i=0
launch() {
  local label=$1; shift
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do sleep 0.5; done
  local log="$WORK/$i.log"
  "$R" -d "$vg" --vanilla --slave "$@" >"$log" 2>&1 &
  pids+=($!)
  what+=("$label")
  logs+=("$log")
  i=$((i + 1))
}
t0=$SECONDS
# the test files first (the longest runs), the many short tables after
# them fill the cores as the files finish
for f in $files; do
  launch "tests $f" -e "testthat::test_local('.', filter = '^${f}\$', load_package = 'installed', stop_on_failure = TRUE, reporter = testthat::SummaryReporter\$new(show_praise = FALSE))"
done
for name in $names; do
  launch "table $name" -f tools/hardening/inprocess.R --args "--filter=^${name}\$"
done
errors='^==[0-9]+== (Invalid|Conditional jump|Use of uninitialised|Syscall param|Mismatched|Source and destination|Argument .* fishy)'
status=0
for k in "${!pids[@]}"; do
  set +e
  wait "${pids[$k]}"
  rc=$?
  set -e
  if [ "$rc" -eq 99 ] || grep -E -q "$errors" "${logs[$k]}"; then
    echo "valgrind: MEMCHECK ERRORS in ${what[$k]} (log ${logs[$k]}):"
    grep -E -A 25 "$errors" "${logs[$k]}" | head -n 80
    status=1
  elif [ "$rc" -ne 0 ]; then
    echo "valgrind: ${what[$k]} FAILED (exit $rc, log ${logs[$k]}):"
    tail -n 30 "${logs[$k]}"
    status=1
  else
    echo "valgrind: ${what[$k]}: clean"
  fi
done
echo "valgrind: ${#pids[@]} processes in $((SECONDS - t0))s"
[ "$status" -eq 0 ] && echo "valgrind: clean"
exit $status
