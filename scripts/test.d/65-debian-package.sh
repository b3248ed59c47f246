#!/usr/bin/env bash
# The Debian package as a user meets it (tests/e2e/test_debian_package.py):
# scripts/serve.sh first, as a new user runs it, then dpkg-buildpackage in a
# copy of the tree with a site's settings, lintian,
# apt-get install, the board through the stock Apache and then the stock
# lighttpd on port 80 with curl, reinstall, remove, purge, and an install
# that meets a store directory it did not make. Runs as root: it
# installs and purges the package, and stops every server it starts.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
if [ "$(id -u)" -ne 0 ]; then
  if sudo -n true 2>/dev/null; then
    exec sudo -n --preserve-env=PATH bash "$0" "$@"
  fi
  echo "65-debian-package.sh installs a package and starts servers on port 80: run it as root" >&2
  exit 1
fi
"$root/scripts/install-deps.sh" build admin packaging web
cd "$root/tests/e2e"
python3 -m unittest -v test_debian_package
