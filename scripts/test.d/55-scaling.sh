#!/usr/bin/env bash
# Several board hosts on one PostgreSQL behind pgbouncer: the whole
# PostgreSQL suite through pgbouncer in transaction pooling mode.
set -euo pipefail
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target postgres_tests
CHAT_TEST_POOLER=pgbouncer build/tests/postgres/postgres_tests
