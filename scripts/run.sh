#!/usr/bin/env bash
# Sets up, builds and starts Brindlecast. Arguments are handed to the program.
set -euo pipefail
here="$(dirname "$0")"
"$here/setup.sh" run
"$here/build.sh" run
exec "$here/../build/src/app/brindlecast" "$@"
