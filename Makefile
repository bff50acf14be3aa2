# Everyday commands; `make help` lists them.
R ?= R
RSCRIPT ?= Rscript
PKG := corvane
VERSION := $(shell sed -n 's/^Version: //p' DESCRIPTION)

.PHONY: help deps install demo test check bench clean asan valgrind gctorture fuzz hardening

help:
	@echo "make demo     install what is missing and run the bundled example"
	@echo "make test     install what is missing and run the whole test suite"
	@echo "make install  build and install the package"
	@echo "make check    R CMD build + R CMD check (fails on ERROR or WARNING)"
	@echo "make bench    run the benchmarks in bench/"
	@echo "make asan     build with address/undefined-behaviour sanitizers, run the tests"
	@echo "make valgrind memcheck over the bad-input tables and the test suite"
	@echo "make gctorture  the bad-input tables with gctorture(TRUE) on every call"
	@echo "make fuzz     libFuzzer harnesses, FUZZ_SECONDS each (default 30)"

# System and R packages this project needs (Debian; needs root or sudo).
deps:
	@bash tools/deps.sh

install: deps
	$(R) CMD INSTALL --preclean .

demo: install
	$(RSCRIPT) tools/demo.R

test: install
	$(RSCRIPT) tools/run-tests.R

check: deps
	rm -rf $(PKG).Rcheck $(PKG)_$(VERSION).tar.gz
	$(R) CMD build .
	_R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --no-manual $(PKG)_$(VERSION).tar.gz
	@bash tools/check-status.sh $(PKG).Rcheck/00check.log

bench: install
	@for f in bench/*.R; do echo "== $$f"; $(RSCRIPT) $$f || exit 1; done

# Hardening: sanitizers, memcheck, gctorture and fuzzing (tools/hardening/).
asan: deps
	@bash tools/hardening/asan.sh

valgrind: install
	@bash tools/hardening/valgrind.sh

gctorture: install
	@bash tools/hardening/gctorture.sh

fuzz: deps
	@bash tools/hardening/fuzz.sh

hardening: asan valgrind gctorture fuzz

clean:
	./cleanup
	rm -rf $(PKG).Rcheck $(PKG)_*.tar.gz
