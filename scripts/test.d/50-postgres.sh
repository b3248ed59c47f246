#!/usr/bin/env bash
# The board on PostgreSQL: the end-to-end cases on both stores, the failures,
# chat-admin init, and concurrent postings while others page. The test
# program starts its own server (initdb in a temporary directory, a free
# loopback port) and stops it when it ends, however it ends.
set -euo pipefail
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target postgres_tests
build/tests/postgres/postgres_tests
