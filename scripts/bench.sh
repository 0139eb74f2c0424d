#!/usr/bin/env bash
# Sets up, builds and runs the benchmarks; each prints its ratio against the reference tool.
set -euo pipefail
here="$(dirname "$0")"
"$here/setup.sh"
"$here/build.sh"
for b in "$here"/../build/bench/bench_*; do
  [ -x "$b" ] && "$b" "$@"
done
