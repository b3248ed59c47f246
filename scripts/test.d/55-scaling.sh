#!/usr/bin/env bash
# Several board hosts on one PostgreSQL behind pgbouncer: the whole
# PostgreSQL suite through pgbouncer in transaction pooling mode; then two
# hosts (lighttpd + chat.cgi on 127.0.0.2, nginx + chat.fcgi on 127.0.0.3)
# on one database behind pgbouncer, with the end-to-end table on each, load
# over both, and the faults: restarts, freezes, pgbouncer down, a wrong
# password, the database's disk full (skipped where a tmpfs cannot be
# mounted); and HAProxy in front of both hosts while one host's store breaks
# under load and is mended.
set -euo pipefail
source "$(dirname "$0")/../lib/build-dir.sh"
"$chat_root/scripts/install-deps.sh" postgres-server scaling
chat_use_build_dir
chat_require_option CHAT_POSTGRESQL ON
chat_require_option CHAT_BUILD_TESTS ON
cmake --build "$CHAT_BUILD_DIR" -j2 --target postgres_tests chat_cgi chat_fcgi chat_admin >/dev/null
CHAT_TEST_POOLER=pgbouncer "$CHAT_BUILD_DIR/tests/postgres/postgres_tests"
cd "$chat_root/tests/e2e"
python3 -m unittest -v test_board_hosts
