# Everyday commands; `make help` lists them.
R ?= R
RSCRIPT ?= Rscript
PKG := corvane
VERSION := $(shell sed -n 's/^Version: //p' DESCRIPTION)

.PHONY: help deps deps-demo deps-doc install install-quick demo test test-bundled check check-windows bench clean asan valgrind gctorture fuzz hardening

help:
	@echo "make demo     install what is missing and run the bundled example"
	@echo "make test     install what is missing and run the whole test suite"
	@echo "make install  build the source package with its vignette and install it"
	@echo "make check    R CMD build + R CMD check --as-cran (fails on ERROR or WARNING)"
	@echo "make test-bundled  the test suite against the bundled utf8proc (temporary library)"
	@echo "make check-windows cross-compile and link corvane.dll with mingw-w64 (no R for Windows needed)"
	@echo "make bench    run the benchmarks in bench/"
	@echo "make asan     build with address/undefined-behaviour sanitizers, run the tests"
	@echo "make valgrind memcheck over the bad-input tables and the test suite"
	@echo "make gctorture  the bad-input tables with gctorture(TRUE) on every call"
	@echo "make fuzz     libFuzzer harnesses, FUZZ_SECONDS each (default 30)"

# System and R packages this project needs (Debian; needs root or sudo), from
# the one list in tools/deps.txt: the demo needs only what builds the package,
# make install adds what builds the vignette, the tests the rest.
deps:
	@bash tools/deps.sh test

deps-demo:
	@bash tools/deps.sh demo

deps-doc:
	@bash tools/deps.sh doc

# The package with its vignette: build the source package, install the tarball.
install: deps-doc
	rm -f $(PKG)_$(VERSION).tar.gz
	$(R) CMD build --no-manual .
	$(R) CMD INSTALL $(PKG)_$(VERSION).tar.gz
	rm -f $(PKG)_$(VERSION).tar.gz

# The package alone, from the source tree (no vignette).
install-quick: deps-demo
	$(R) CMD INSTALL --preclean .

demo: install-quick
	$(RSCRIPT) tools/demo.R

test: deps install-quick
	$(RSCRIPT) tools/run-tests.R

# The suite against the bundled utf8proc (src/utf8proc), built into a
# temporary library with the system's left out; its answers are compared with
# a build against the system's.  BUNDLED_TESTS=regex runs a subset.
test-bundled: deps
	@bash tools/test-bundled.sh

# The native sources compiled for Windows with Debian's mingw-w64
# (g++-mingw-w64-x86-64, not installed by make deps: it is large), and the
# DLL linked with src/corvane-win.def; see tools/check-windows.sh.
check-windows:
	@bash tools/check-windows.sh

# As CRAN checks a new package.  The PDF manual is made without the
# Inconsolata font where LaTeX lacks it (Debian: texlive-fonts-extra).
check: deps
	rm -rf $(PKG).Rcheck $(PKG)_$(VERSION).tar.gz
	$(R) CMD build .
	if kpsewhich inconsolata.sty >/dev/null 2>&1; then rd4pdf=$${R_RD4PDF:-times,inconsolata,hyper}; else rd4pdf=times,hyper; fi; \
	  R_RD4PDF=$$rd4pdf _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --as-cran $(PKG)_$(VERSION).tar.gz
	@bash tools/check-status.sh $(PKG).Rcheck/00check.log

bench: deps install-quick
	@for f in bench/*.R; do echo "== $$f"; $(RSCRIPT) $$f || exit 1; done

# Hardening: sanitizers, memcheck, gctorture and fuzzing (tools/hardening/).
asan: deps
	@bash tools/hardening/asan.sh

valgrind: deps install-quick
	@bash tools/hardening/valgrind.sh

gctorture: deps install-quick
	@bash tools/hardening/gctorture.sh

fuzz: deps
	@bash tools/hardening/fuzz.sh

hardening: asan valgrind gctorture fuzz

clean:
	./cleanup
	rm -rf $(PKG).Rcheck $(PKG)_*.tar.gz
