#!/usr/bin/env bash
# Installs what is missing, builds, and starts Brivento Marcas.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRV_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target brivento
exec ./build/bin/brivento "$@"
