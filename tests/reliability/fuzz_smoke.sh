#!/usr/bin/env bash
# Runs one fuzz target over its committed seeds, then mutates them for a few seconds. Fails on a
# crash, a broken property, a leak, a slow input or runaway memory, and keeps that input in the
# current folder.
#   fuzz_smoke.sh <fuzzer> <fuzz source folder> <seconds>
set -euo pipefail
fuzzer="$1"
fuzz_dir="$2"
seconds="$3"
target="$(basename "$fuzzer")"
[ -x "$fuzzer" ] || { echo "fuzz_smoke: no fuzz target at $fuzzer" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=60 -print_final_stats=1
         -artifact_prefix="$work/")
[ -f "$fuzz_dir/$target.dict" ] && options+=(-dict="$fuzz_dir/$target.dict")
seeds=()
[ -d "$fuzz_dir/corpus/$target" ] && seeds+=("$fuzz_dir/corpus/$target")

if ! "$fuzzer" "${options[@]}" "$work/corpus" "${seeds[@]}" >"$work/log" 2>&1; then
  tail -n 60 "$work/log"
  for input in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work"/slow-unit-*; do
    [ -e "$input" ] || continue
    cp "$input" "$PWD/$target-$(basename "$input")"
    echo "fuzz_smoke: the input is kept as $PWD/$target-$(basename "$input")"
  done
  exit 1
fi
grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$work/log"
