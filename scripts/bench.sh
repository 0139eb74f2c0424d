#!/usr/bin/env bash
# Sets up, builds and runs the benchmarks; each prints its ratio against the reference tool.
set -euo pipefail
here="$(dirname "$0")"
"$here/setup.sh"

# Reference tools the benchmarks compare against; the program itself does not need them.
bench_tools=(ffmpegthumbnailer mpv)
missing=()
for p in "${bench_tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"$here/build.sh"
# The player benchmarks open windows: everything runs on one virtual display.
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  for b in "$0"/../build/bench/bench_*; do
    [ -x "$b" ] && "$b" "${@}"
  done' "$here" "$@"
