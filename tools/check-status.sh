#!/usr/bin/env bash
# Fails when R CMD check's log reports an ERROR or a WARNING (check itself
# exits 0 on warnings).
log=${1:?usage: check-status.sh path/to/00check.log}
[ -f "$log" ] || { echo "no check log at $log"; exit 1; }
status=$(grep '^Status:' "$log" | tail -n 1)
echo "R CMD check: ${status:-no Status line}"
case "$status" in
  *ERROR*|*WARNING*|"") exit 1 ;;
esac
