#!/usr/bin/env bash
# make gctorture: every bad-input table (which includes valid calls reaching
# every entry point and every syntax-tree constructor of the query parser),
# with each entry-point call under gctorture(TRUE), so that a value left
# unprotected is collected at once and the damage shows.  Runs against the
# package installed in R_LIBS.
source "$(dirname "$0")/common.sh"
cd "$ROOT"
CORVANE_ROOT="$ROOT" "$RSCRIPT" tools/hardening/inprocess.R --gctorture "$@"
echo "gctorture: clean"
