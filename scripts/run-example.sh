#!/usr/bin/env bash
# Sets up, builds, and runs the report tool on the bundled example data. The tool's own output,
# errors included, is shown as it is, and its exit status is this script's.
# After a successful report, the de-identification tool writes de-identified copies of the same
# two inputs (example-output/deidentified/); a failure there is likewise shown and returned.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
scripts/build.sh
build="${LEDGERLOOM_BUILD_DIR:-build}"
"$build/ziptally/ziptally" \
  --clients examples/clients.csv \
  --transactions examples/transactions.csv \
  --output example-output/report.xlsx

# --- De-identified copies of the example inputs.
exec "$build/rowmask/rowmask" \
  --clients examples/clients.csv \
  --transactions examples/transactions.csv \
  --output-dir example-output/deidentified
