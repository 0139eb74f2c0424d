#!/usr/bin/env bash
# Sets up, builds and runs the benchmarks; each prints its ratio against the reference tool.
set -euo pipefail
here="$(dirname "$0")"
"$here/setup.sh" bench
"$here/build.sh"
# The player benchmarks open windows: everything runs on one virtual display.
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  for b in "$0"/../build/bench/bench_*; do
    [ -f "$b" ] && [ -x "$b" ] && "$b" "${@}"
  done' "$here" "$@"
