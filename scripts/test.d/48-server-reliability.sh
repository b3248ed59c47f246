#!/usr/bin/env bash
# The reliability promises through real servers and long-lived chat.fcgi
# processes: 32 posters x 10 postings while 4 readers page, through nginx and
# two chat.fcgi processes (spawn-fcgi); and chat.fcgi killed with SIGKILL in
# the middle of postings under lighttpd, whose mod_fastcgi starts it again.
set -euo pipefail
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target chat_fcgi chat_admin >/dev/null
cd tests/e2e
python3 -m unittest -v test_fastcgi_reliability
