#!/usr/bin/env bash
# Installs what is missing, builds Workdeck with its tests and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

BUILD="${WORKDECK_BUILD_DIR:-build/test}"
JOBS="${WORKDECK_JOBS:-$(nproc)}"
start=$(date +%s)
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWORKDECK_TESTS=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"
built=$(date +%s)
echo "build took $((built - start)) s"

# Tests run with a private home so nothing touches the user's data folder.
export HOME_FOR_TESTS="$(mktemp -d)"
trap 'rm -rf "$HOME_FOR_TESTS"' EXIT
set +e
(cd "$BUILD" && HOME="$HOME_FOR_TESTS" XDG_DATA_HOME= ctest --output-on-failure -j "$JOBS" --timeout 900)
rc=$?
set -e
echo "tests took $(( $(date +%s) - built )) s"
exit $rc
