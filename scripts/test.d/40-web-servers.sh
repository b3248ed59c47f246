#!/usr/bin/env bash
# The board through real web servers: lighttpd (mod_cgi), Apache with mod_cgi
# (prefork) and Apache with mod_cgid (event), each started on a free loopback
# port and stopped by the tests; and scripts/serve.sh, started and stopped with Ctrl-C.
set -euo pipefail
source "$(dirname "$0")/../lib/build-dir.sh"
chat_use_build_dir
cmake --build "$CHAT_BUILD_DIR" -j2 --target chat_cgi chat_admin >/dev/null
cd "$chat_root/tests/e2e"
python3 -m unittest -v test_web_servers test_serve_script
