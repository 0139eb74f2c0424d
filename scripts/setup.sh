#!/usr/bin/env bash
# Installs the Debian 12 packages Brindlecast needs. Quick when all are there.
#   setup.sh run     what building and running the player needs
#   setup.sh test    that, and what the tests need
#   setup.sh bench   that, and the reference tools of the benchmarks
# Each list is a file under scripts/packages/<kind>/ (one or more names a line, # starts a comment).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
kind="${1:-test}"
case "$kind" in
  run) kinds=(run) ;;
  test) kinds=(run test) ;;
  bench) kinds=(run test bench) ;;
  *) echo "setup.sh: unknown kind '$kind' (run, test or bench)" >&2; exit 2 ;;
esac

packages=()
for k in "${kinds[@]}"; do
  for list in "$here/packages/$k"/*.txt; do
    [ -e "$list" ] || continue
    while read -r line; do
      line="${line%%#*}"
      for p in $line; do packages+=("$p"); done
    done <"$list"
  done
done

# "a|b" is satisfied by either package (one may provide the other); the first is installed.
missing=()
for p in "${packages[@]}"; do
  found=""
  for alt in ${p//|/ }; do
    dpkg-query -W -f='${Status}' "$alt" 2>/dev/null | grep -q "install ok installed" && found=1
  done
  [ -n "$found" ] || missing+=("${p%%|*}")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
