#!/usr/bin/env bash
# Sets up, builds, and runs the report tool on the bundled example data. The tool's own output,
# errors included, is shown as it is, and its exit status is this script's.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
build="${LEDGERLOOM_BUILD_DIR:-build}"
exec "$build/ziptally/ziptally" \
  --clients examples/clients.csv \
  --transactions examples/transactions.csv \
  --output example-output/report.xlsx
