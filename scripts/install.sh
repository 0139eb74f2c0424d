#!/usr/bin/env bash
# Sets up, builds and installs Brindlecast for this user (~/.local by default, or the prefix
# given), with its launcher entry, so that "Open with Brindlecast" works in the file manager.
set -euo pipefail
here="$(dirname "$0")"
prefix="${1:-$HOME/.local}"
"$here/setup.sh" run
"$here/build.sh" run
cmake --install "$here/../build" --prefix "$prefix"
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$prefix/share/applications" || true
fi
echo "Installed $prefix/bin/brindlecast; make sure $prefix/bin is on your PATH."
