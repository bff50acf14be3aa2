# Shared by the hardening scripts: copies the package source into a scratch
# directory (so sanitizer objects never land in the working tree) and
# installs it into a private library.
#   stage_source DIR    copy of the package tree in DIR/pkg, objects removed
#   install_into LIB    R CMD INSTALL of the staged copy into LIB
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
R=${R:-R}
RSCRIPT=${RSCRIPT:-Rscript}

stage_source() {
  local dir=$1
  rm -rf "$dir/pkg"
  mkdir -p "$dir/pkg"
  (cd "$ROOT" && tar --exclude=.git --exclude='*.o' --exclude='*.so' --exclude='*.Rcheck' \
     --exclude='corvane_*.tar.gz' -cf - .) | (cd "$dir/pkg" && tar -xf -)
  rm -f "$dir/pkg/src/Makevars"
  # tests that use the shared corpora find them beside the source tree
  # (replacing a link an earlier run left, which may point at a tree that is gone)
  if [ -d "$ROOT/../shared" ]; then ln -sfn "$(cd "$ROOT/../shared" && pwd)" "$dir/shared"; fi
}

install_into() {
  local lib=$1 log=$2
  mkdir -p "$lib"
  if ! MAKEFLAGS=-j8 "$R" CMD INSTALL --no-test-load -l "$lib" "$STAGE/pkg" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "install into $lib failed (log: $log)"
    exit 1
  fi
}
