#!/usr/bin/env bash
# make valgrind: memcheck over every bad-input table (evaluated in one R
# process, so valgrind sees each entry-point call) and over the whole test
# suite; fails on any memcheck error (exit status 99) or failing case.
# Runs against the package installed in R_LIBS (make installs it first).
source "$(dirname "$0")/common.sh"
cd "$ROOT"
vg="valgrind --error-exitcode=99 --quiet --leak-check=no --track-origins=no"
vg="$vg --suppressions=$ROOT/tools/hardening/valgrind.supp"
log=${VALGRIND_LOG:-${TMPDIR:-/tmp}/corvane-valgrind.log}
: >"$log"
status=0
run() {
  local what=$1; shift
  echo "valgrind: $what"
  set +e
  CORVANE_ROOT="$ROOT" "$R" -d "$vg" --vanilla --slave "$@" 2>&1 | tee -a "$log" | tail -n 8
  local rc=${PIPESTATUS[0]}
  set -e
  if [ "$rc" -eq 99 ]; then echo "valgrind: memcheck errors in: $what"; status=1
  elif [ "$rc" -ne 0 ]; then echo "valgrind: $what failed (exit $rc)"; status=1; fi
}
run "bad-input tables, in process" -f tools/hardening/inprocess.R
run "test suite" -f tools/run-tests.R
if grep -q '^==[0-9]*== .*\(Invalid\|uninitialised\|Mismatched\|overlap\)' "$log"; then
  echo "valgrind: memcheck reports (log: $log):"
  grep -n -A 20 '^==[0-9]*== .*\(Invalid\|uninitialised\|Mismatched\|overlap\)' "$log" | head -n 120
  status=1
fi
[ "$status" -eq 0 ] && echo "valgrind: clean"
exit $status
