#!/usr/bin/env bash
# Sets up, builds and runs every benchmark; each prints min and median of our side and of its
# reference, the ratio of medians and "MISSED" where a goal is missed. Everything the benchmarks
# write, fixtures and figures (bench-*.json), goes under one output folder: build/bench-out, or the
# folder given as --out DIR. Other arguments are passed to every benchmark (for example --runs 9).
# What the benchmarks need is built first (the model packs); a benchmark that cannot run, or a
# part of one that is skipped, is a FAILED line. The summary at the end lists every missed goal
# and every failure; the script exits 0.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/.."
"$here/setup.sh" bench
"$here/build.sh"
out="$root/build/bench-out"
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  [ "${args[$i]}" = --out ] && [ $((i + 1)) -lt ${#args[@]} ] && out="${args[$((i + 1))]}"
done
mkdir -p "$out"
out="$(cd "$out" && pwd)"
log="$out/bench.log"
: >"$log"
echo "== output folder: $out" | tee -a "$log"
# The model packs the analysis, suggestions, people and model-pack benchmarks run; the tests build
# them on first need into the same folder.
echo "== model packs" | tee -a "$log"
if ! /usr/bin/python3 "$here/packs/build_packs.py" --out "$root/build/packs" >>"$log" 2>&1; then
  echo "FAILED model packs (see $log)" | tee -a "$log"
fi
# The player benchmarks open windows: everything runs on one virtual display.
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  set -o pipefail
  log="$1"; out="$2"; shift 2
  for b in "$0"/../build/bench/bench_*; do
    [ -f "$b" ] && [ -x "$b" ] || continue
    echo "== $(basename "$b")" | tee -a "$log"
    status=0
    "$b" --out "$out" "$@" 2>&1 | tee -a "$log" || status=$?
    [ "$status" -eq 0 ] || echo "FAILED $(basename "$b") (exit $status)" | tee -a "$log"
  done
  echo "== every benchmark ran" | tee -a "$log"
  exit 0' "$here" "$log" "$out" "$@" || true
# A run that was stopped part-way (a signal, the display gone) must not read as a clean run.
grep -q '^== every benchmark ran$' "$log" || echo "FAILED the benchmark run did not finish" | tee -a "$log"
echo
echo "== summary (full output in $log, figures in $out/bench-*.json)"
if grep -E 'MISSED|^FAILED' "$log"; then
  :
else
  echo "every goal met"
fi
exit 0
