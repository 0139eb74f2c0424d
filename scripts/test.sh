#!/usr/bin/env bash
# Sets up, builds and runs every test. Window tests run on a virtual X display.
set -euo pipefail
here="$(dirname "$0")"
"$here/setup.sh" test
"$here/build.sh"
cd "$here/../build"
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --output-on-failure --parallel "$(nproc)" --timeout 600
