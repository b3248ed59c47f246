#!/usr/bin/env bash
# Keeps the benchmark tools from rotting: builds them and runs each script
# briefly (no time is judged; they check the pages they measure): the
# whole-process driver 3 rounds on a small store, chat.fcgi's memory, the
# loads under lighttpd and nginx for a second each, the PostgreSQL
# measurements on the tests' private server, 3 rounds and 1 s loads, and the
# three ratios on stores of 100 and 200 messages.
set -euo pipefail
source "$(dirname "$0")/../lib/build-dir.sh"
"$chat_root/scripts/install-deps.sh" postgres-server scaling bench
chat_use_build_dir
chat_require_option CHAT_BUILD_BENCH ON
chat_require_option CHAT_SANITIZE OFF
chat_require_option CHAT_POSTGRESQL ON
build="$CHAT_BUILD_DIR"
cmake --build "$build" -j2 --target chat_cgi chat_admin bench_fill bench_baseline_page bench_baseline_page_static \
  bench_baseline_insert bench_rss_probe bench_requests bench_micro chat_fcgi bench_fcgi_memory \
  bench_baseline_fcgi >/dev/null
store="$(mktemp -d)"
trap 'rm -rf "$store"' EXIT
"$build/bench/bench_fill" "$store/chat.db" 100
cp "$build/chat.cgi" "$store/chat.cgi"
"$build/bench/bench_requests" sqlite 3 "$build/bench" "$store"
"$build/bench/bench_fcgi_memory" "$build/chat.fcgi" "$store" 200
"$chat_root/bench/serve_load.sh" "$build" "$store" 1
"$chat_root/bench/fastcgi_load.sh" "$build" "$store" 1
BENCH_BUILD="$build" "$chat_root/bench/postgres/run.sh" 3
BENCH_BUILD="$build" "$chat_root/bench/postgres/pooled.sh" 3 1
BENCH_BUILD="$build" BENCH_RUNS=3 BENCH_SECONDS=1 BENCH_ROUNDS=1 BENCH_SIZES="100 200" BENCH_DATA="$store/ratios" \
  "$chat_root/bench/ratios.sh"
"$build/bench/bench_micro" --benchmark_filter='BM_DecodeFieldText|BM_WriteLine' --benchmark_min_time=0.01
