#!/usr/bin/env bash
# make fuzz: builds the libFuzzer harnesses of fuzz/ (clang, with address
# and undefined-behaviour sanitizers; R embedded in each fuzzer) and runs
# each for FUZZ_SECONDS (default 30).  Seeds come from fuzz/corpus/<name>/,
# new corpus units go to the work directory, crash inputs to
# $FUZZ_WORK/artifacts.  Fails when any harness finds a crash.
#   FUZZ_SECONDS=600 make fuzz          longer runs by hand
#   FUZZ_TARGETS="parse match_nfa"      a subset
#   FUZZ_WORK=dir                       where objects, corpora and crashes go
#   FUZZ_PARALLEL=0|1                   one after the other, or all at once
#   FUZZ_MERGE=1                        instead of fuzzing, merge each seed folder
#                                       fuzz/corpus/<name> down to the units that
#                                       keep its edge coverage (libFuzzer -merge=1,
#                                       hit counts left out)
# A crash input reproduces with: $FUZZ_WORK/fuzz_<name> <crash file>
source "$(dirname "$0")/common.sh"
cd "$ROOT"
CXX=${FUZZ_CXX:-clang++}
SECONDS_EACH=${FUZZ_SECONDS:-30}
WORK=${FUZZ_WORK:-${TMPDIR:-/tmp}/corvane-fuzz}
TARGETS=${FUZZ_TARGETS:-"char_len parse read_toolbox read_lines match_nfa aligned utils read_flextext write_flextext read_csv query wav read_textgrid read_mdf write_eaf"}
RHOME=$("$R" RHOME)
mkdir -p "$WORK/obj" "$WORK/artifacts"
SAN="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CXXFLAGS="-std=c++17 -g -O1 $SAN -DR_NO_REMAP -DSTRICT_R_HEADERS -Isrc -Iinst/include -Ifuzz"
CXXFLAGS="$CXXFLAGS -I$RHOME/include -I/usr/share/R/include $(pkg-config --cflags libutf8proc 2>/dev/null || true) $(pkg-config --cflags libxml-2.0 2>/dev/null || echo -I/usr/include/libxml2)"
CXXFLAGS="$CXXFLAGS -DCORVANE_R_HOME=\"$RHOME\" -DCORVANE_ROOT=\"$ROOT\""
LIBS="-L$RHOME/lib -lR -Wl,-rpath,$RHOME/lib $(pkg-config --libs libutf8proc 2>/dev/null || echo -lutf8proc) $(pkg-config --libs libxml-2.0 2>/dev/null || echo -lxml2)"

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

pids=()
for t in $TARGETS; do
  $CXX $CXXFLAGS -fsanitize=fuzzer "fuzz/fuzz_$t.cpp" "${objs[@]}" $LIBS -o "$WORK/fuzz_$t" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || { echo "fuzz: a harness did not build"; exit 1; }; done

# One harness, for SECONDS_EACH; its exit status is that of the fuzzer.
run_one() {
  local t=$1
  local corpus="$WORK/corpus/$t"
  mkdir -p "$corpus"
  local extra=()
  [ -f "fuzz/$t.dict" ] && extra+=("-dict=fuzz/$t.dict")
  local seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds+=("fuzz/corpus/$t")
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:${ASAN_OPTIONS:-}" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$WORK/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=4096 -max_len=4096 \
      -detect_leaks=0 -print_final_stats=1 -artifact_prefix="$WORK/artifacts/$t-" \
      "${extra[@]}" "$corpus" "${seeds[@]}" >"$WORK/$t.log" 2>&1
}

if [ "${FUZZ_MERGE:-0}" = 1 ]; then
  for t in $TARGETS; do
    [ -d "fuzz/corpus/$t" ] || continue
    fresh="$WORK/merged/$t"
    rm -rf "$fresh"; mkdir -p "$fresh"
    ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}" "$WORK/fuzz_$t" -merge=1 -use_counters=0 -timeout=20 -rss_limit_mb=4096 \
      -max_len=4096 "$fresh" "fuzz/corpus/$t" >"$WORK/$t.merge.log" 2>&1 || { echo "fuzz: merging $t failed"; tail "$WORK/$t.merge.log"; exit 1; }
    before=$(ls "fuzz/corpus/$t" | wc -l)
    rm -f "fuzz/corpus/$t"/*
    cp "$fresh"/* "fuzz/corpus/$t"/
    echo "fuzz: $t seeds merged from $before to $(ls "fuzz/corpus/$t" | wc -l)"
  done
  exit 0
fi

# All harnesses at once when the machine has a core for each (FUZZ_PARALLEL
# 0 or 1 forces one way).
n_targets=$(echo $TARGETS | wc -w)
PARALLEL=${FUZZ_PARALLEL:-$([ "$(nproc)" -ge "$n_targets" ] && echo 1 || echo 0)}
echo "fuzz: ${SECONDS_EACH}s per harness: $TARGETS"
declare -A rc
if [ "$PARALLEL" = 1 ]; then
  declare -A fpid
  for t in $TARGETS; do run_one "$t" & fpid[$t]=$!; done
  for t in $TARGETS; do set +e; wait "${fpid[$t]}"; rc[$t]=$?; set -e; done
else
  for t in $TARGETS; do set +e; run_one "$t"; rc[$t]=$?; set -e; done
fi

status=0
summary=""
for t in $TARGETS; do
  log="$WORK/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  summary="$summary$(printf '%-14s %10s executions  exit %d' "$t" "${execs:-?}" "${rc[$t]}")\n"
  if [ "${rc[$t]}" -ne 0 ]; then
    status=1
    echo "fuzz: $t FOUND A CRASH (log: $log):"
    grep -E -A 25 'ERROR: |runtime error:|protect stack depth|deadly signal|Test unit written' "$log" | head -n 60
  fi
done
printf "fuzz summary:\n$summary"
[ "$status" -eq 0 ] && echo "fuzz: no crashes"
exit $status
