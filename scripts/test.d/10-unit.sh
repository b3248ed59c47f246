#!/usr/bin/env bash
# Release build, then every CTest test (unit tests and CGI-level tests).
# Builds in build-test/, or in the build that CHAT_BUILD_DIR names
# (scripts/lib/build-dir.sh).
set -euo pipefail
source "$(dirname "$0")/../lib/build-dir.sh"
chat_use_build_dir
chat_require_option CHAT_BUILD_TESTS ON
cmake --build "$CHAT_BUILD_DIR" -j2
ctest --test-dir "$CHAT_BUILD_DIR" --output-on-failure -j2
