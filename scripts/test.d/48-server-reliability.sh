#!/usr/bin/env bash
# The reliability promises through real servers and long-lived chat.fcgi
# processes: 32 posters x 10 postings while 4 readers page, through nginx and
# two chat.fcgi processes (spawn-fcgi); chat.fcgi killed with SIGKILL in the
# middle of postings under lighttpd, whose mod_fastcgi starts it again; and
# chat.fcgi ending on SIGTERM.
set -euo pipefail
source "$(dirname "$0")/../lib/build-dir.sh"
chat_use_build_dir
cmake --build "$CHAT_BUILD_DIR" -j2 --target chat_fcgi chat_admin >/dev/null
cd "$chat_root/tests/e2e"
python3 -m unittest -v test_fastcgi_reliability
