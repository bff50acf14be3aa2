#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building and testing corvane.
set -euo pipefail
if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "Not a Debian system: install utf8proc (with its header), pkg-config and the R packages"
  echo "testthat, bench, stringi, callr, cli, knitr and rmarkdown, pandoc, pdflatex with gb4e, expex and"
  echo "linguex, and Chromium yourself; continuing."
  exit 0
fi
need_apt=()
pkg_ok() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# knitr, rmarkdown and pandoc build the vignette; pdflatex with gb4e, expex
# and linguex (texlive-humanities) and headless Chromium check the glossed
# examples in the tests.
for p in libutf8proc-dev pkg-config r-cran-testthat r-cran-bench r-cran-stringi r-cran-callr r-cran-cli \
         r-cran-knitr r-cran-rmarkdown pandoc texlive-latex-base texlive-humanities chromium; do
  pkg_ok "$p" || need_apt+=("$p")
done
if [ "${#need_apt[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${need_apt[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need_apt[@]}"
fi
