#!/usr/bin/env bash
# Installs the Debian packages that building, serving and testing the board
# need: the union of scripts/packages/*.list (one package per line, "#"
# starts a comment), or of the lists named as arguments (install-deps.sh
# build serve). Does nothing when all are present already.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lists=()
if [ $# -eq 0 ]; then
  lists=("$here"/packages/*.list)
else
  for name in "$@"; do lists+=("$here/packages/$name.list"); done
fi
mapfile -t wanted < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
