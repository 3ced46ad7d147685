#!/usr/bin/env bash
# Sets up, builds the tools and the benchmark programs in Release, and measures them against
# their floors.
#   scripts/bench.sh [tiny|S|M|L|all] [run_bench.py options: --runs N --seed N --timeout S]
# Build folder: build-release (or $LEDGERLOOM_BUILD_DIR). Data: /tmp/ledgerloom-bench (or
# $LEDGERLOOM_BENCH_DIR), generated once per size and seed and then reused.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${LEDGERLOOM_BUILD_DIR:-build-release}"
size="${1:-S}"
[ $# -gt 0 ] && shift
case "$size" in
  all) sizes=(S M L) ;;
  tiny | S | M | L) sizes=("$size") ;;
  *) echo "usage: scripts/bench.sh [tiny|S|M|L|all] [--runs N] [--seed N] [--timeout S]" >&2; exit 2 ;;
esac
scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target ziptally rowmask generate_inputs floors run_measured match_stages
exec /usr/bin/python3 bench/run_bench.py --build-dir "$build" "$@" "${sizes[@]}"
