#!/usr/bin/env bash
# Runs every test of the board: each stage in scripts/test.d, in name order.
# Installs what is missing first. Exits non-zero when any stage fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
failed=()
passed=0
for stage in scripts/test.d/*.sh; do
  echo "=== $(basename "$stage")"
  started=$SECONDS
  if bash "$stage"; then
    passed=$((passed + 1))
    echo "=== $(basename "$stage") passed in $((SECONDS - started)) s"
  else
    failed+=("$(basename "$stage")")
    echo "=== $(basename "$stage") FAILED after $((SECONDS - started)) s"
  fi
done
[ ${#failed[@]} -eq 0 ] || echo "Failed stages: ${failed[*]}"
echo "stages: $passed passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
