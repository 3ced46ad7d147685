#!/usr/bin/env bash
# Configures and builds into build/ (or $LEDGERLOOM_BUILD_DIR). Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${LEDGERLOOM_BUILD_DIR:-build}"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B "$build" -G Ninja -DLEDGERLOOM_WERROR="$werror" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
