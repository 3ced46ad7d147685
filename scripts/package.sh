#!/usr/bin/env bash
# Sets up, builds in Release and writes the Debian package build-package/ledgerloom_<version>_<arch>.deb
# (or under $LEDGERLOOM_BUILD_DIR), its dependencies found from the libraries the programs link.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
build="${LEDGERLOOM_BUILD_DIR:-build-package}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLEDGERLOOM_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G DEB)
ls "$build"/ledgerloom_*.deb
