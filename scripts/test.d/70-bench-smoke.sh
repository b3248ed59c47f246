#!/usr/bin/env bash
# Keeps the benchmark tools from rotting: builds them and runs the
# whole-process driver once, briefly, on a small store (it checks every page
# it measures), and the FastCGI loads under nginx for a second each (they
# check first that both FastCGI programs answer with the page's bytes).
# Prints figures; no time is judged.
set -euo pipefail
source "$(dirname "$0")/../lib/build-dir.sh"
chat_use_build_dir
chat_require_option CHAT_BUILD_BENCH ON
chat_require_option CHAT_SANITIZE OFF
build="$CHAT_BUILD_DIR"
cmake --build "$build" -j2 --target chat_cgi chat_admin bench_fill bench_baseline_page bench_baseline_page_static \
  bench_baseline_insert bench_rss_probe bench_requests bench_micro chat_fcgi bench_fcgi_memory \
  bench_baseline_fcgi >/dev/null
store="$(mktemp -d)"
trap 'rm -rf "$store"' EXIT
"$build/bench/bench_fill" "$store/chat.db" 100
cp "$build/chat.cgi" "$store/chat.cgi"
"$build/bench/bench_requests" 3 "$build/bench" "$store"
"$build/bench/bench_fcgi_memory" "$build/chat.fcgi" "$store" 200
"$chat_root/bench/fastcgi_load.sh" "$build" "$store" 1
"$build/bench/bench_micro" --benchmark_filter='BM_DecodeFieldText|BM_WriteLine' --benchmark_min_time=0.01
