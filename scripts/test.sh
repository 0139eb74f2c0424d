#!/usr/bin/env bash
# Sets up, builds and runs every test. Window tests run on a virtual X display.
set -euo pipefail
here="$(dirname "$0")"
"$here/setup.sh" test
"$here/build.sh"
# The model packs their tests install, built once (npm, conversion, golden checks) and then kept.
/usr/bin/python3 "$here/packs/build_packs.py" --out "$here/../build/packs" ||
  echo "test.sh: the model packs could not be built; their tests say why"
cd "$here/../build"
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --output-on-failure --parallel "$(nproc)" --timeout 600
