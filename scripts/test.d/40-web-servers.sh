#!/usr/bin/env bash
# The board through real web servers: lighttpd (mod_cgi), Apache with mod_cgi
# (prefork) and Apache with mod_cgid (event), each started on a free loopback
# port and stopped by the tests; and scripts/serve.sh, started and stopped with Ctrl-C.
set -euo pipefail
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target chat_cgi chat_admin >/dev/null
cd tests/e2e
python3 -m unittest -v test_web_servers test_serve_script
