#!/usr/bin/env bash
# Sets up, builds and starts Brindlecast. Arguments are handed to the program.
set -euo pipefail
here="$(dirname "$0")"
"$here/setup.sh"
"$here/build.sh"
exec "$here/../build/src/app/brindlecast" "$@"
