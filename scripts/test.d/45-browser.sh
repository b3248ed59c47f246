#!/usr/bin/env bash
# The board in a real browser: headless Chromium (Debian's) driven by
# playwright-core, against chat.cgi under lighttpd and chat.fcgi under nginx
# (spawn-fcgi), each on a free loopback port. Screenshots go to
# test-artifacts/ (the last server's remain).
set -euo pipefail
source "$(dirname "$0")/../lib/build-dir.sh"
chat_use_build_dir
cmake --build "$CHAT_BUILD_DIR" -j2 --target chat_cgi chat_fcgi chat_admin >/dev/null
cd "$chat_root/tests/e2e"
if ! command -v npm >/dev/null; then
  # Debian's nodejs comes without npm (a nodejs from elsewhere brings its own).
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm
fi
# playwright-core downloads no browser; the tests use /usr/bin/chromium.
timeout 600 npm ci --no-audit --no-fund --loglevel=error
# Each file starts from an empty board, in a server of its own.
for server in lighttpd nginx-fastcgi; do
  for file in browser/board.test.mjs browser/hostile_postings.test.mjs browser/cross_site.test.mjs; do
    echo "--- $file through $server"
    python3 with_board_server.py "$server" -- node --test --test-timeout=300000 "$file"
  done
done
