#!/usr/bin/env bash
# make gctorture: every bad-input table (which includes valid calls reaching
# every entry point and every syntax-tree constructor of the query parser),
# with each entry-point call under gctorture(TRUE), so that a value left
# unprotected is collected at once and the damage shows.  One process per
# table, GCTORTURE_JOBS at a time (default 8).  Runs against the package
# installed in R_LIBS.
source "$(dirname "$0")/common.sh"
cd "$ROOT"
JOBS=${GCTORTURE_JOBS:-8}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/corvane-gctorture.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export CORVANE_ROOT="$ROOT"
# one process per table name (a name may head tables in several files)
names=$("$RSCRIPT" tools/hardening/inprocess.R --list | awk '!seen[$0]++')
i=0
pids=()
logs=()
for name in $names; do
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do sleep 0.2; done
  log="$WORK/$i.log"
  # exact name: the names hold regex characters only as underscores
  "$RSCRIPT" tools/hardening/inprocess.R --gctorture "--filter=^${name}\$" >"$log" 2>&1 &
  pids+=($!)
  logs+=("$log")
  i=$((i + 1))
done
status=0
for k in "${!pids[@]}"; do
  if ! wait "${pids[$k]}"; then status=1; echo "gctorture: FAILED:"; cat "${logs[$k]}"; fi
done
grep -h 'cases (gctorture)' "${logs[@]}" || true
[ "$status" -eq 0 ] && echo "gctorture: clean"
exit $status
