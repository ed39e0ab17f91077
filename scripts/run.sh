#!/usr/bin/env bash
# Installs what is missing, builds Workdeck and opens it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD="${WORKDECK_BUILD_DIR:-build/release}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWORKDECK_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target workdeck
exec "$BUILD/gui/workdeck" "$@"
