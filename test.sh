#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit and integration tests through CTest,
# the browser tests, then the unit and integration tests once more under ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh test
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

if [ -f tests/browser/run.sh ]; then
  tests/browser/run.sh build
fi

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBRV_SANITIZE=ON -DBRV_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600
