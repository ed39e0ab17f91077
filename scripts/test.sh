#!/usr/bin/env bash
# Installs what is missing, builds Workdeck with its tests and runs every test; then builds and
# tests one small module alone (WORKDECK_ONLY_MODULES), which keeps that build mode working.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

BUILD="${WORKDECK_BUILD_DIR:-build/test}"
ONLY_BUILD="${BUILD}-only"
ONLY_MODULE="${WORKDECK_ONLY_CHECK_MODULE:-flow_yard}"
JOBS="${WORKDECK_JOBS:-$(nproc)}"
# Many tests spend most of their time waiting on a virtual X server, a local server or a timer:
# twice as many tests as cores keep the cores busy (every test passes with every core busy).
TEST_JOBS="${WORKDECK_TEST_JOBS:-$((JOBS * 2))}"
# Both build folders share the compiler cache: paths under the source tree are hashed relative to it.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

# User and system CPU seconds of this shell's finished children so far. `times` must run in this
# shell itself (in a $(...) subshell it would count the subshell's children), so it writes to a file.
CPU_FILE="$(mktemp)"
children_cpu() {
  awk 'NR == 2 {
    n = split($0, f, " ");
    s = 0;
    for (i = 1; i <= n; i++) { split(f[i], p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
    printf "%.1f\n", s
  }' "$CPU_FILE"
}

# Lines of our own C++ (core, gui, tools, bench, fuzz), generated files not counted.
source_lines() {
  find core gui tools bench fuzz -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.in' \) \
    -not -path '*/build/*' -print0 2>/dev/null | xargs -0 cat | wc -l
}

start=$(date +%s)
times >"$CPU_FILE"
cpu0=$(children_cpu)
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWORKDECK_TESTS=ON \
  -DWORKDECK_ONLY_MODULES= >/dev/null
cmake --build "$BUILD" -j "$JOBS"
times >"$CPU_FILE"
cpu1=$(children_cpu)
rm -f "$CPU_FILE"
built=$(date +%s)
lines=$(source_lines)
cpu=$(awk -v a="$cpu0" -v b="$cpu1" 'BEGIN { printf "%.1f", b - a }')
echo "build took $((built - start)) s, ${cpu} s of CPU (user+sys) for ${lines} source lines:" \
  "$(awk -v c="$cpu" -v l="$lines" 'BEGIN { printf "%.1f", (l > 0 ? c * 1000 / l : 0) }') CPU s per 1k lines"

# Tests run with a private home so nothing touches the user's data folder.
# The tests run with a HOME of their own; the pinned tools install-deps.sh fetched stay where they are.
export WORKDECK_CACHE="${WORKDECK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/workdeck}"
export HOME_FOR_TESTS="$(mktemp -d)"
# A Rust toolchain installed with rustup keeps its choice of toolchain under the real home.
[ -d "$HOME/.rustup" ] && export RUSTUP_HOME="${RUSTUP_HOME:-$HOME/.rustup}"
[ -d "$HOME/.cargo" ] && export CARGO_HOME="${CARGO_HOME:-$HOME/.cargo}"
trap 'rm -rf "$HOME_FOR_TESTS"' EXIT

# One module alone: its library, panel and tests build and pass without the other modules.
set +e
(
  set -e
  cmake -S . -B "$ONLY_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWORKDECK_TESTS=ON \
    "-DWORKDECK_ONLY_MODULES=$ONLY_MODULE" >/dev/null
  cmake --build "$ONLY_BUILD" -j "$JOBS" >"$ONLY_BUILD/build.log" 2>&1 || { tail -60 "$ONLY_BUILD/build.log"; exit 1; }
  cd "$ONLY_BUILD"
  HOME="$HOME_FOR_TESTS" XDG_DATA_HOME= ctest -j "$TEST_JOBS" --timeout 900 --output-on-failure >"ctest-only.log" 2>&1 ||
    { cat ctest-only.log; exit 1; }
  grep -E '^[0-9]+% tests passed' ctest-only.log
)
only_rc=$?
set -e
echo "module-only check ($ONLY_MODULE) took $(( $(date +%s) - built )) s: $([ $only_rc -eq 0 ] && echo passed || echo FAILED)"

# ---- fuzz step: every fuzz program built with clang and the sanitizers (build/fuzz), run over
# its seeds in fuzz/corpus and on new inputs for a few seconds (scripts/fuzz.sh). A program that
# does not build, a failing seed or a crash fails the run.
fuzz_start=$(date +%s)
set +e
WORKDECK_FUZZ_BUILD_DIR="${WORKDECK_FUZZ_BUILD_DIR:-build/fuzz}" WORKDECK_JOBS="$JOBS" ./scripts/fuzz.sh
fuzz_rc=$?
set -e
echo "fuzz step took $(( $(date +%s) - fuzz_start )) s: $([ $fuzz_rc -eq 0 ] && echo passed || echo FAILED)"
# ---- end of the fuzz step

only_done=$(date +%s)

# ctest starts the tests that took longest last time first; a tree that has never run them takes
# those times from scripts/test_costs.txt (the slow tests of a 2-core run, in ctest's own format),
# so that a long test does not start last and run on alone.
costs="$BUILD/Testing/Temporary/CTestCostData.txt"
if [ ! -s "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  cp scripts/test_costs.txt "$costs"
fi
set +e
(cd "$BUILD" && HOME="$HOME_FOR_TESTS" XDG_DATA_HOME= ctest --output-on-failure -j "$TEST_JOBS" --timeout 900)
rc=$?
set -e
echo "tests took $(( $(date +%s) - only_done )) s"

# The full output of a failing test scrolls far up among thousands of lines; its failures are
# printed again here, last, where a reader of the run's end sees them.
if [ $rc -ne 0 ] && [ -f "$BUILD/Testing/Temporary/LastTest.log" ]; then
  echo "---- failures, from the output of each failed test:"
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $3; n = 0 }
    /: Failure$|^\[  FAILED  \]|Failed$|timed out|did not start|Timeout/ {
      n = 6
      if (name != shown) { print "[" name "]"; shown = name }
    }
    n > 0 { print "  " $0; n-- }
  ' "$BUILD/Testing/Temporary/LastTest.log" | head -120
fi

if [ $rc -ne 0 ]; then exit $rc; fi
if [ $fuzz_rc -ne 0 ]; then exit $fuzz_rc; fi
exit $only_rc
