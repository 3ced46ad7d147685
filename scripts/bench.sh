#!/usr/bin/env bash
# Sets up, builds the tools and the benchmark programs in Release, and measures them against
# their floors.
#   scripts/bench.sh [tiny|S|M|L|XL|all] [run_bench.py options: --runs N --seed N --timeout S]
# "all" is S, M and L; XL (100,000 clients x 5,000,000 transactions, about 1 GB of inputs) runs
# only when asked for, after L so that it can be set against L's results.
# Build folder: build-release (or $LEDGERLOOM_BUILD_DIR). Data: /tmp/ledgerloom-bench (or
# $LEDGERLOOM_BENCH_DIR), generated once per size and seed and then reused.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${LEDGERLOOM_BUILD_DIR:-build-release}"
size="${1:-S}"
[ $# -gt 0 ] && shift
case "$size" in
  all) sizes=(S M L) ;;
  tiny | S | M | L | XL) sizes=("$size") ;;
  *) echo "usage: scripts/bench.sh [tiny|S|M|L|XL|all] [--runs N] [--seed N] [--timeout S]" >&2; exit 2 ;;
esac
scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target ziptally rowmask generate_inputs floors run_measured match_stages
exec /usr/bin/python3 bench/run_bench.py --build-dir "$build" "$@" "${sizes[@]}"
