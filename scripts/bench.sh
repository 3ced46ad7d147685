#!/usr/bin/env bash
# Sets up, builds the tools and the benchmark programs in Release, and measures them against
# their floors.
#   scripts/bench.sh [tiny|S|M|L|XL|C|all] [run_bench.py options: --runs N --seed N --timeout S
#                    --no-threads]
# "all" is S, M, L and C; XL (100,000 clients x 5,000,000 transactions, about 1 GB of inputs) runs
# only when asked for, after L so that it can be set against L's results. C is client-heavy:
# 400,000 clients with 200-character names. The .csv cases also run at 1, 2, 4 and all cores
# beside the peer, a columnar database installed from npm into bench/peer (never a dependency
# of the programs).
# Build folder: build-release (or $LEDGERLOOM_BUILD_DIR). Data: /tmp/ledgerloom-bench (or
# $LEDGERLOOM_BENCH_DIR), generated once per size and seed and then reused.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${LEDGERLOOM_BUILD_DIR:-build-release}"
size="${1:-S}"
[ $# -gt 0 ] && shift
case "$size" in
  all) sizes=(S M L C) ;;
  tiny | S | M | L | XL | C) sizes=("$size") ;;
  *) echo "usage: scripts/bench.sh [tiny|S|M|L|XL|C|all] [--runs N] [--seed N] [--timeout S] [--no-threads]" >&2; exit 2 ;;
esac
scripts/setup.sh
if [ ! -d bench/peer/node_modules ] || [ bench/peer/package-lock.json -nt bench/peer/node_modules/.package-lock.json ]; then
  echo "bench: npm ci in bench/peer"
  (cd bench/peer && npm ci --no-audit --no-fund --loglevel=error >/dev/null) ||
    echo "bench: the peer could not be installed; its cases are left out" >&2
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target ziptally rowmask generate_inputs floors run_measured match_stages
exec /usr/bin/python3 bench/run_bench.py --build-dir "$build" "$@" "${sizes[@]}"
