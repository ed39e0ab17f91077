#!/usr/bin/env bash
# Builds the fuzz programs (clang with libFuzzer, address and undefined-behaviour sanitizers) in a
# build folder of their own and runs each one: first over its seeds in fuzz/corpus/<name>/, every
# one of which must pass, then on new inputs for a few seconds. Fails when a program does not
# build, a seed fails, or a new input crashes, leaks, hangs or trips a sanitizer; the failing
# input is kept under <build>/artifacts/ and printed in base64 when small.
#   WORKDECK_FUZZ_BUILD_DIR  build folder (build/fuzz)
#   WORKDECK_FUZZ_SECONDS    seconds of new inputs per program (8; 0 runs the seeds only)
#   WORKDECK_JOBS            build jobs (all cores)
#   WORKDECK_FUZZ_RUNS       programs run at once (WORKDECK_JOBS)
#   scripts/fuzz.sh [name…]  only these programs (svg, curl, …: the folders of fuzz/corpus)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD="${WORKDECK_FUZZ_BUILD_DIR:-build/fuzz}"
SECONDS_EACH="${WORKDECK_FUZZ_SECONDS:-8}"
JOBS="${WORKDECK_JOBS:-$(nproc)}"
RUNS="${WORKDECK_FUZZ_RUNS:-$JOBS}"
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

start=$(date +%s)
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWORKDECK_FUZZ=ON \
  -DWORKDECK_TESTS=OFF -DWORKDECK_ONLY_MODULES= >/dev/null
if ! cmake --build "$BUILD" -j "$JOBS" --target workdeck_fuzzers >"$BUILD/fuzz-build.log" 2>&1; then
  grep -E -A12 'error|FAILED' "$BUILD/fuzz-build.log" | head -80
  echo "fuzz: the fuzz programs did not build"
  exit 1
fi
echo "fuzz: programs built in $(( $(date +%s) - start )) s"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do names+=("$(basename "$dir")"); done
fi

ARTIFACTS="$BUILD/artifacts"
mkdir -p "$ARTIFACTS"
FUZZ_HOME="$(mktemp -d)"
WORK="$(mktemp -d)"
trap 'rm -rf "$FUZZ_HOME" "$WORK"' EXIT
# Sanitizer findings end the program with a report; leaks count as findings. New inputs run with
# two frames of each allocation's stack instead of thirty (unwinding and storing them took a tenth
# of the SVG program's time); one or none would hide leaks altogether, as the leak check passes
# over allocations with no caller recorded. Seeds, and a new input that fails, run with whole stacks.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
NEW_INPUT_ASAN_OPTIONS="$ASAN_OPTIONS"
if [[ ":$ASAN_OPTIONS:" != *:malloc_context_size=* ]]; then NEW_INPUT_ASAN_OPTIONS+=":malloc_context_size=2"; fi
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# show_artifacts NAME PROGRAM: each failing input, its report with whole stacks, and its bytes.
show_artifacts() {
  for f in "$ARTIFACTS/$1"-*; do
    [ -f "$f" ] || continue
    echo "fuzz: $1 failing input $f ($(stat -c %s "$f") bytes)"
    if [ "$NEW_INPUT_ASAN_OPTIONS" != "$ASAN_OPTIONS" ]; then
      echo "fuzz: $1 run again on it with whole stacks:"
      HOME="$FUZZ_HOME" XDG_DATA_HOME= "$2" -timeout=30 -rss_limit_mb=2048 "$f" 2>&1 | grep -v '^INFO:' | tail -60 || true
    fi
    if [ "$(stat -c %s "$f")" -le 4096 ]; then base64 -w 0 "$f"; echo; fi
  done
}

# One program: its seeds, then new inputs. Prints what it found and leaves 0 or 1 in $WORK/<name>.rc.
run_one() {
  local name="$1"
  local prog="$BUILD/fuzz/${name}_fuzz"
  local seeds="fuzz/corpus/$name"
  echo 1 >"$WORK/$name.rc"
  if [ ! -x "$prog" ] || [ ! -d "$seeds" ]; then
    echo "fuzz: $name: no program $prog or no seeds $seeds"
    return
  fi
  rm -f "$ARTIFACTS/$name"-*
  local t0
  t0=$(date +%s)
  # A feature seen twice no longer counts as rare: by default every feature stays on libFuzzer's
  # list of rare ones until seen 255 times, and in a run of seconds that list grows to every
  # feature, each looked up in it after every input (a third of the time went there).
  local common=(-timeout=30 -rss_limit_mb=2048 -entropic_feature_frequency_threshold=1 -artifact_prefix="$ARTIFACTS/$name-")
  # Every seed, one run each.
  if ! HOME="$FUZZ_HOME" XDG_DATA_HOME= "$prog" "${common[@]}" "$seeds"/* >"$WORK/$name.log" 2>&1; then
    tail -60 "$WORK/$name.log"
    show_artifacts "$name" "$prog"
    echo "fuzz: $name: a seed failed"
    return
  fi
  # New inputs grown from the seeds; what they find stays out of the repository.
  if [ "$SECONDS_EACH" -gt 0 ]; then
    mkdir -p "$WORK/$name"
    if ! HOME="$FUZZ_HOME" XDG_DATA_HOME= ASAN_OPTIONS="$NEW_INPUT_ASAN_OPTIONS" "$prog" "${common[@]}" \
        -max_total_time="$SECONDS_EACH" -max_len=65536 -print_final_stats=1 "$WORK/$name" "$seeds" >"$WORK/$name.log" 2>&1; then
      tail -60 "$WORK/$name.log"
      show_artifacts "$name" "$prog"
      echo "fuzz: $name: a new input failed"
      return
    fi
  fi
  local runs
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$WORK/$name.log" | grep -Eo '[0-9]+$' || echo 0)
  echo "fuzz: $name passed: $(ls "$seeds" | wc -l) seeds, ${runs} new inputs in $(( $(date +%s) - t0 )) s"
  echo 0 >"$WORK/$name.rc"
}

# Each program runs on one core: RUNS of them at once, their reports printed in order.
running=0
for name in "${names[@]}"; do
  run_one "$name" >"$WORK/$name.out" 2>&1 &
  running=$((running + 1))
  if [ "$running" -ge "$RUNS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
failed=()
passed=0
for name in "${names[@]}"; do
  cat "$WORK/$name.out"
  if [ "$(cat "$WORK/$name.rc" 2>/dev/null)" = 0 ]; then
    passed=$((passed + 1))
  else
    failed+=("$name")
  fi
done

echo "fuzz took $(( $(date +%s) - start )) s"
echo "fuzz: ${passed} programs passed, ${#failed[@]} programs failed"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}"
  exit 1
fi
