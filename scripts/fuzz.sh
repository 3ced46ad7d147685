#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ (clang) and runs each for a while, one after the
# other, at low priority.
#   scripts/fuzz.sh [seconds-per-target] [target...]
# Every target starts from its seeds in fuzz/corpus/<target>/ and from what earlier runs found in
# build-fuzz/fuzz-runs/<target>/corpus/; an input that crashes, hangs or runs out of memory is
# kept in build-fuzz/fuzz-runs/<target>/ and the script ends with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
build="${LEDGERLOOM_FUZZ_BUILD_DIR:-build-fuzz}"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DLEDGERLOOM_FUZZ=ON \
  -DLEDGERLOOM_BUILD_SHELL=OFF -DLEDGERLOOM_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_targets -j 2

if (($#)); then
  targets=("$@")
else
  targets=()
  for source in fuzz/*_fuzz.cc; do targets+=("$(basename "$source" .cc)"); done
fi

failed=()
printf '%-24s %8s %12s %10s  %s\n' target seconds executions corpus result
for target in "${targets[@]}"; do
  run="$build/fuzz-runs/$target"
  mkdir -p "$run/corpus"
  options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=60 -print_final_stats=1
           -artifact_prefix="$run/")
  [ -f "fuzz/$target.dict" ] && options+=(-dict="fuzz/$target.dict")
  seeds=()
  [ -d "fuzz/corpus/$target" ] && seeds+=("fuzz/corpus/$target")
  status=0
  nice -n 19 "$build/fuzz/$target" "${options[@]}" "$run/corpus" "${seeds[@]}" \
    >"$run/last.log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/last.log" | tail -1)
  corpus=$(find "$run/corpus" -type f | wc -l)
  if ((status == 0)); then
    result=ok
  else
    result="FAILED (see $run/last.log)"
    failed+=("$target")
  fi
  printf '%-24s %8s %12s %10s  %s\n' "$target" "$seconds" "${executions:-?}" "$corpus" "$result"
done
((${#failed[@]} == 0)) || { echo "fuzz: failures in ${failed[*]}" >&2; exit 1; }
