#!/usr/bin/env bash
# Configures and builds into build/ (warnings are errors).
#   build.sh        the program, its tests and benchmarks
#   build.sh run    the program alone
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths inside the checkout are hashed relative to it, so a clone in another folder (a second
# checkout, a CI run) is served from the same compiler cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
extra=(-DBRC_BUILD_TESTS=ON -DBRC_BUILD_BENCH=ON)
[ "${1:-}" = run ] && extra=(-DBRC_BUILD_TESTS=OFF -DBRC_BUILD_BENCH=OFF)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRC_WERROR=ON "${extra[@]}" >/dev/null
cmake --build build --parallel "$(nproc)"
