#!/usr/bin/env bash
# make fuzz: builds the libFuzzer harnesses of fuzz/ (clang, with address
# and undefined-behaviour sanitizers; R embedded in each fuzzer) and runs
# each for FUZZ_SECONDS (default 30).  Seeds come from fuzz/corpus/<name>/,
# new corpus units go to the work directory, crash inputs to
# $FUZZ_WORK/artifacts.  Fails when any harness finds a crash.
#   FUZZ_SECONDS=600 make fuzz          longer runs by hand
#   FUZZ_TARGETS="parse match_nfa"      a subset
#   FUZZ_WORK=dir                       where objects, corpora and crashes go
source "$(dirname "$0")/common.sh"
cd "$ROOT"
CXX=${FUZZ_CXX:-clang++}
SECONDS_EACH=${FUZZ_SECONDS:-30}
WORK=${FUZZ_WORK:-${TMPDIR:-/tmp}/corvane-fuzz}
TARGETS=${FUZZ_TARGETS:-"char_len parse read_toolbox match_nfa aligned utils"}
RHOME=$("$R" RHOME)
mkdir -p "$WORK/obj" "$WORK/artifacts"
SAN="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CXXFLAGS="-std=c++17 -g -O1 $SAN -DR_NO_REMAP -DSTRICT_R_HEADERS -Isrc -Iinst/include -Ifuzz"
CXXFLAGS="$CXXFLAGS -I$RHOME/include -I/usr/share/R/include $(pkg-config --cflags libutf8proc 2>/dev/null || true)"
CXXFLAGS="$CXXFLAGS -DCORVANE_R_HOME=\"$RHOME\""
LIBS="-L$RHOME/lib -lR -Wl,-rpath,$RHOME/lib $(pkg-config --libs libutf8proc 2>/dev/null || echo -lutf8proc)"

echo "fuzz: building the library with $CXX"
objs=()
pids=()
for src in $(find src -name '*.cpp' ! -name init.cpp | sort); do
  obj="$WORK/obj/$(echo "${src%.cpp}" | tr / _).o"
  objs+=("$obj")
  $CXX $CXXFLAGS -fsanitize=fuzzer-no-link -c "$src" -o "$obj" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || { echo "fuzz: library build failed"; exit 1; }; done

status=0
summary=""
for t in $TARGETS; do
  bin="$WORK/fuzz_$t"
  $CXX $CXXFLAGS -fsanitize=fuzzer "fuzz/fuzz_$t.cpp" "${objs[@]}" $LIBS -o "$bin" || { echo "fuzz: $t did not build"; exit 1; }
  corpus="$WORK/corpus/$t"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds+=("fuzz/corpus/$t")
  dict=()
  [ -f "fuzz/$t.dict" ] && dict+=("-dict=fuzz/$t.dict")
  log="$WORK/$t.log"
  echo "fuzz: $t for ${SECONDS_EACH}s"
  set +e
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:${ASAN_OPTIONS:-}" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$bin" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=4096 -max_len=4096 \
      -detect_leaks=0 -print_final_stats=1 -artifact_prefix="$WORK/artifacts/$t-" \
      "${dict[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  summary="$summary$(printf '%-14s %10s executions  exit %d' "$t" "${execs:-?}" "$rc")\n"
  if [ "$rc" -ne 0 ]; then
    status=1
    echo "fuzz: $t FOUND A CRASH (log: $log):"
    grep -E -A 25 'ERROR: |runtime error:|protect stack depth|deadly signal|Test unit written' "$log" | head -n 60
  fi
done
printf "fuzz summary:\n$summary"
[ "$status" -eq 0 ] && echo "fuzz: no crashes"
exit $status
