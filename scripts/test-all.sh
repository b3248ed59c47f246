#!/usr/bin/env bash
# Runs every test of the board: each stage in scripts/test.d, in name order.
# Installs what is missing first. Exits non-zero when any stage fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
failed=()
for stage in scripts/test.d/*.sh; do
  echo "=== $(basename "$stage")"
  if ! bash "$stage"; then
    failed+=("$(basename "$stage")")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED stages: ${failed[*]}"
  exit 1
fi
echo "All test stages passed."
