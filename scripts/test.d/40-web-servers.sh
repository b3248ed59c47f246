#!/usr/bin/env bash
# The board through real web servers, each started on a free loopback port and
# stopped by the tests: chat.cgi under lighttpd (mod_cgi), Apache with mod_cgi
# (prefork) and mod_cgid (event), and nginx + fcgiwrap; chat.fcgi under nginx
# (spawn-fcgi), lighttpd (mod_fastcgi, bin-path) and Apache (mod_proxy_fcgi).
# And scripts/serve.sh with both of its servers, stopped with Ctrl-C; and
# the deployment guide holding every configuration block as tested.
set -euo pipefail
source "$(dirname "$0")/../lib/build-dir.sh"
chat_use_build_dir
cmake --build "$CHAT_BUILD_DIR" -j2 --target chat_cgi chat_fcgi chat_admin >/dev/null
cd "$chat_root/tests/e2e"
python3 -m unittest -v test_web_servers test_serve_script test_deployment_guide test_posting_rules
