#!/usr/bin/env bash
# Release build, then every CTest test (unit tests and CGI-level tests).
set -euo pipefail
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCHAT_BUILD_TESTS=ON >/dev/null
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2
