#!/usr/bin/env bash
# cmake --install into a DESTDIR with the prefix /usr: the programs, chat-admin,
# the documents and the manual pages land where a packager expects them and
# nothing else is installed; the installed chat.cgi serves a store made by the
# installed chat-admin and hands a PostgreSQL store to the chat-postgres.cgi
# beside it; man shows every name of the installed pages without a warning.
set -euo pipefail
source "$(dirname "$0")/../lib/build-dir.sh"
chat_use_build_dir
# Everything that cmake --install copies must have been built.
cmake --build "$CHAT_BUILD_DIR" -j2 >/dev/null
cd "$chat_root/tests/e2e"
python3 -m unittest -v test_install
