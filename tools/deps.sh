#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for corvane, from tools/deps.txt:
#   tools/deps.sh [demo|doc|media|test|ci]   (default: test)
# Each group includes the ones before it.  Only what is missing is installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
group=${1:-test}
case "$group" in
  demo) groups="demo" ;;
  doc) groups="demo doc" ;;
  media) groups="demo doc media" ;;
  test) groups="demo doc media test" ;;
  ci) groups="demo doc media test ci" ;;
  *) echo "tools/deps.sh: unknown group '$group' (demo, doc, media, test or ci)" >&2; exit 2 ;;
esac
list=()
for g in $groups; do
  while read -r grp pkg _; do
    [ "$grp" = "$g" ] && list+=("$pkg")
  done < <(grep -v '^[[:space:]]*\(#\|$\)' "$here/deps.txt")
done
apt_list=(); cran_list=()
for p in "${list[@]}"; do
  case "$p" in cran:*) cran_list+=("${p#cran:}") ;; *) apt_list+=("$p") ;; esac
done
if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "Not a Debian system: install the equivalents of these Debian packages yourself:"
  echo "  ${apt_list[*]}"
  [ "${#cran_list[@]}" -gt 0 ] && echo "and from CRAN: ${cran_list[*]}"
  echo "continuing."
  exit 0
fi
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
pkg_ok() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
need_apt=()
for p in "${apt_list[@]}"; do pkg_ok "$p" || need_apt+=("$p"); done
if [ "${#need_apt[@]}" -gt 0 ]; then
  echo "Installing: ${need_apt[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need_apt[@]}"
fi
need_cran=()
for p in "${cran_list[@]}"; do
  Rscript -e "quit(status = !requireNamespace('$p', quietly = TRUE))" >/dev/null 2>&1 || need_cran+=("$p")
done
if [ "${#need_cran[@]}" -gt 0 ]; then
  # from the repositories R is configured with; where it has none, say what to set
  if ! Rscript -e "r <- getOption('repos'); quit(status = !length(r) || any(is.na(r) | r %in% c('', '@CRAN@')))" >/dev/null 2>&1; then
    echo "tools/deps.sh: R has no CRAN mirror set, so ${need_cran[*]} cannot be installed." >&2
    echo "  Choose one (R's chooseCRANmirror() lists them) and set it in ~/.Rprofile or R's Rprofile.site:" >&2
    echo "    options(repos = c(CRAN = \"<the mirror's address>\"))" >&2
    echo "  then run this again." >&2
    exit 1
  fi
  echo "Installing from CRAN: ${need_cran[*]}"
  pkgs=$(printf "'%s'," "${need_cran[@]}")
  $SUDO Rscript -e "lib <- .libPaths()[1]; install.packages(c(${pkgs%,}), lib = lib, Ncpus = 4L)" \
    -e "for (p in c(${pkgs%,})) if (!requireNamespace(p, quietly = TRUE)) stop('could not install ', p, ' from CRAN')"
fi

# What the tests look for, checked once the install is done: the programs
# (pdflatex and kpsewhich from texlive-latex-base, xelatex from
# texlive-xetex, fc-list from fontconfig, pandoc, prlimit from util-linux,
# mkfifo from coreutils, ffmpeg and ffprobe from ffmpeg; checkbashisms from
# devscripts and qpdf for make check) and the R packages (callr, cli, stringi, testthat, bench,
# withr from Debian, glossr from CRAN).
if [ "$group" = test ] || [ "$group" = ci ]; then
  missing=()
  for cmd in pdflatex kpsewhich xelatex fc-list pandoc prlimit mkfifo ffmpeg ffprobe checkbashisms qpdf; do
    command -v "$cmd" >/dev/null 2>&1 || missing+=("$cmd")
  done
  for p in jsonlite callr cli stringi testthat bench withr glossr; do
    Rscript -e "quit(status = !requireNamespace('$p', quietly = TRUE))" >/dev/null 2>&1 || missing+=("R package $p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "tools/deps.sh: still missing after the install: ${missing[*]} (see tools/deps.txt)" >&2
    exit 1
  fi
fi
