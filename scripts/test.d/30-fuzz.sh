#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the preset fuzz: build-fuzz/) and
# runs each for a bounded time from the seed corpus in fuzz/corpus. Fails on
# any crash, leak, sanitizer report, time-out or broken page the targets
# detect. CHAT_FUZZ_SECONDS sets the time per target (default 60).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${CHAT_FUZZ_SECONDS:-60}"
# A build-fuzz/ made when fuzz/ was a project of its own cannot be
# reconfigured from the top directory; it holds nothing else.
if [ -f build-fuzz/CMakeCache.txt ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$PWD" build-fuzz/CMakeCache.txt; then
  echo "build-fuzz/ was configured from another source directory; making it afresh"
  rm -rf build-fuzz
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
status=0
for target in form_decoding whole_request fastcgi_sequence; do
  mkdir -p "$scratch/$target/corpus" "$scratch/$target/artifacts"
  dict=()
  [ -f "fuzz/$target.dict" ] && dict=("-dict=fuzz/$target.dict")
  # New inputs go to the scratch corpus; the seeds in the repository are
  # only read.
  if TMPDIR="$scratch/$target" "build-fuzz/fuzz/${target}_fuzzer" "$scratch/$target/corpus" "fuzz/corpus/$target" \
      "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -artifact_prefix="$scratch/$target/artifacts/" -print_final_stats=1 \
      >"$scratch/$target/log" 2>&1; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$target/log")"
    echo "fuzz $target: ${runs:-?} executions in ${seconds} s, no finding"
  else
    status=1
    echo "fuzz $target: FINDING"
    grep -v '^#' "$scratch/$target/log" | tail -60
    for artifact in "$scratch/$target/artifacts"/*; do
      [ -e "$artifact" ] || continue
      echo "input $(basename "$artifact") (base64):"
      base64 "$artifact" | head -40
    done
  fi
done
exit "$status"
