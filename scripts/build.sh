#!/usr/bin/env bash
# Configures and builds into build/ (warnings are errors).
#   build.sh        the program, its tests and benchmarks
#   build.sh tests  the program and its tests (what scripts/test.sh runs)
#   build.sh run    the program alone
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh
extra=(-DBRC_BUILD_TESTS=ON -DBRC_BUILD_BENCH=ON)
[ "${1:-}" = tests ] && extra=(-DBRC_BUILD_TESTS=ON -DBRC_BUILD_BENCH=OFF)
[ "${1:-}" = run ] && extra=(-DBRC_BUILD_TESTS=OFF -DBRC_BUILD_BENCH=OFF)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRC_WERROR=ON "${extra[@]}" >/dev/null
cmake --build build --parallel "$(nproc)"
