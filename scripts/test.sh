#!/usr/bin/env bash
# Sets up, builds and runs every test. Ends with CTest's summary.
#
# Besides the main build (build/), it builds the C++ tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/), the C++ tests that run code on several threads with
# ThreadSanitizer (build-tsan/) and the fuzz targets with clang (build-fuzz/); the main build's
# ctest run then also runs those tests ("sanitized.*", "thread_sanitized.*") and each fuzz target
# for a few seconds ("fuzz_smoke.*"). LEDGERLOOM_RELIABILITY=0 leaves all three out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build="${LEDGERLOOM_BUILD_DIR:-build}"
sanitizer_build="${LEDGERLOOM_SANITIZER_BUILD_DIR:-build-asan}"
tsan_build="${LEDGERLOOM_TSAN_BUILD_DIR:-build-tsan}"
fuzz_build="${LEDGERLOOM_FUZZ_BUILD_DIR:-build-fuzz}"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

reliability=()
if [ "${LEDGERLOOM_RELIABILITY:-1}" != "0" ]; then
  cmake -S . -B "$sanitizer_build" -G Ninja -DLEDGERLOOM_SANITIZE=ON -DLEDGERLOOM_WERROR="$werror" \
    -DLEDGERLOOM_BUILD_BENCH=OFF >/dev/null
  cmake --build "$sanitizer_build" --target cxx_tests -j "$(nproc)"
  cmake -S . -B "$tsan_build" -G Ninja -DLEDGERLOOM_TSAN=ON -DLEDGERLOOM_WERROR="$werror" \
    -DLEDGERLOOM_BUILD_SHELL=OFF -DLEDGERLOOM_BUILD_BENCH=OFF >/dev/null
  cmake --build "$tsan_build" --target threaded_tests -j "$(nproc)"
  # Warnings are gcc's to enforce: clang's set differs, and the fuzz build must not fail on it.
  CC=clang CXX=clang++ cmake -S . -B "$fuzz_build" -G Ninja -DLEDGERLOOM_FUZZ=ON \
    -DLEDGERLOOM_BUILD_SHELL=OFF -DLEDGERLOOM_BUILD_BENCH=OFF >/dev/null
  cmake --build "$fuzz_build" --target fuzz_targets -j "$(nproc)"
  reliability=(-DLEDGERLOOM_SANITIZER_BUILD_DIR="$PWD/$sanitizer_build"
               -DLEDGERLOOM_TSAN_BUILD_DIR="$PWD/$tsan_build"
               -DLEDGERLOOM_FUZZ_BUILD_DIR="$PWD/$fuzz_build")
else
  reliability=(-DLEDGERLOOM_SANITIZER_BUILD_DIR= -DLEDGERLOOM_TSAN_BUILD_DIR= -DLEDGERLOOM_FUZZ_BUILD_DIR=)
fi

LEDGERLOOM_BUILD_DIR="$build" scripts/build.sh "${reliability[@]}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
