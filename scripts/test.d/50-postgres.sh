#!/usr/bin/env bash
# The board on PostgreSQL: the store-independent end-to-end cases and the
# concurrency test through chat.cgi and chat.fcgi (the unit stage runs them on
# SQLite), the two stores compared, the failures, chat-admin init and moves.
# The test program starts its own server (initdb in a temporary directory, a
# free loopback port) and stops it when it ends, however it ends.
set -euo pipefail
source "$(dirname "$0")/../lib/build-dir.sh"
"$chat_root/scripts/install-deps.sh" postgres-server
chat_use_build_dir
chat_require_option CHAT_POSTGRESQL ON
chat_require_option CHAT_BUILD_TESTS ON
cmake --build "$CHAT_BUILD_DIR" -j2 --target postgres_tests
"$CHAT_BUILD_DIR/tests/postgres/postgres_tests"
