#!/usr/bin/env bash
# Several board hosts on one PostgreSQL behind pgbouncer: the whole
# PostgreSQL suite through pgbouncer in transaction pooling mode; then two
# hosts (lighttpd + chat.cgi on 127.0.0.2, nginx + chat.fcgi on 127.0.0.3)
# on one database behind pgbouncer, with the end-to-end table on each, load
# over both, and the faults: restarts, freezes, pgbouncer down, a wrong
# password, the database's disk full (skipped where a tmpfs cannot be
# mounted).
set -euo pipefail
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target postgres_tests chat_cgi chat_fcgi chat_admin >/dev/null
CHAT_TEST_POOLER=pgbouncer build/tests/postgres/postgres_tests
cd tests/e2e
python3 -m unittest -v test_board_hosts
