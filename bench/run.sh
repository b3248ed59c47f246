#!/usr/bin/env bash
# The whole benchmark in one command: a Release build, message stores of
# 100, 10,000 and 1,000,000 messages, whole-process requests against their
# baselines, lighttpd under wrk, chat.fcgi under nginx (bench/fastcgi_load.sh),
# and the micro benchmarks.
#
# usage: bench/run.sh [--quick] [--no-server] [--no-micro]
# Environment: BENCH_DATA (stores; default /tmp/quarlix-bench, reused
# between runs), BENCH_RUNS (interleaved runs per request; default 201),
# BENCH_SECONDS (each wrk load; default 10), BENCH_SIZES, BENCH_CGI (a
# chat.cgi to measure in place of the fresh build, for before/after figures),
# BENCH_CMAKE_ARGS (extra CMake settings, e.g. -DCHAT_POSTGRESQL=OFF; they
# get a build directory of their own).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
data="${BENCH_DATA:-/tmp/quarlix-bench}"
runs="${BENCH_RUNS:-201}"
seconds="${BENCH_SECONDS:-10}"
sizes="${BENCH_SIZES:-100 10000 1000000}"
server=1 micro=1
for arg in "$@"; do
  case "$arg" in
    --quick) runs="${BENCH_RUNS:-11}" seconds="${BENCH_SECONDS:-2}" sizes="${BENCH_SIZES:-100 10000}" ;;
    --no-server) server=0 ;;
    --no-micro) micro=0 ;;
    *) echo "usage: bench/run.sh [--quick] [--no-server] [--no-micro]" >&2; exit 2 ;;
  esac
done

extra="${BENCH_CMAKE_ARGS:-}"
build="$root/build-bench${extra:+-$(echo "$extra" | md5sum | cut -c1-8)}"
# shellcheck disable=SC2086 # the settings are separate words
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCHAT_BUILD_TESTS=OFF -DCHAT_BUILD_BENCH=ON $extra >/dev/null
cmake --build "$build" -j2 >/dev/null

echo "Quarlix CHAT benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$root" rev-parse --short HEAD)${extra:+, $extra}"
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(uname -r)"
echo "Load before: $(cut -d' ' -f1-3 /proc/loadavg)"
cgi="${BENCH_CGI:-$build/chat.cgi}"
echo "chat.cgi: $cgi, $(stat -c %s "$cgi") bytes, $(ldd "$cgi" 2>&1 | grep -c '=>' || true) shared libraries"

stores=()
for n in $sizes; do
  dir="$data/n$n"
  mkdir -p "$dir"
  "$build/bench/bench_fill" "$dir/chat.db" "$n" >&2
  cp "$cgi" "$dir/chat.cgi"
  stores+=("$dir")
done

"$build/bench/bench_requests" sqlite "$runs" "$build/bench" "${stores[@]}"
echo "Load after the requests: $(cut -d' ' -f1-3 /proc/loadavg)"

middle="$data/n$(echo "$sizes" | awk '{print $(NF > 1 ? 2 : 1)}')"
if [ "$server" = 1 ]; then
  # Without the postings that the requests above stored.
  "$build/bench/bench_fill" "$middle/chat.db" "${middle##*/n}" >&2
  "$root/bench/serve_load.sh" "$build" "$middle" "$seconds" "$cgi"
  echo "Load after the server loads: $(cut -d' ' -f1-3 /proc/loadavg)"
  "$root/bench/fastcgi_load.sh" "$build" "$middle" "$seconds" "$cgi"
fi
if [ "$micro" = 1 ]; then
  echo
  echo "Micro benchmarks (store: $middle/chat.db)"
  CHAT_DATABASE_URL="$middle/chat.db" "$build/bench/bench_micro" --benchmark_min_time=0.2 2>&1
fi
