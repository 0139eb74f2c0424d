#!/usr/bin/env bash
# Sets up, builds and runs every benchmark; each prints min and median of our side and of its
# reference, the ratio of medians and "MISSED" where a goal is missed, and writes its figures to
# build/bench-*.json. Arguments are passed to every benchmark (for example --runs 9). The summary
# at the end lists every missed goal and every benchmark that failed; the script exits 0.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/setup.sh" bench
"$here/build.sh"
log="$here/../build/bench.log"
: >"$log"
# The player benchmarks open windows: everything runs on one virtual display.
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  set -o pipefail
  log="$1"; shift
  for b in "$0"/../build/bench/bench_*; do
    [ -f "$b" ] && [ -x "$b" ] || continue
    echo "== $(basename "$b")" | tee -a "$log"
    status=0
    "$b" "$@" 2>&1 | tee -a "$log" || status=$?
    [ "$status" -eq 0 ] || echo "FAILED $(basename "$b") (exit $status)" | tee -a "$log"
  done
  exit 0' "$here" "$log" "$@" || true
echo
echo "== summary (full output in build/bench.log, figures in build/bench-*.json)"
if grep -E 'MISSED|^FAILED' "$log"; then
  :
else
  echo "every goal met"
fi
exit 0
