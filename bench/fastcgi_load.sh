#!/usr/bin/env bash
# The board as a long-lived FastCGI process under load (wrk, loopback, free
# ports), every pair of figures measured side by side in this one run:
#   1. first page through nginx: chat.fcgi against bench_baseline_fcgi (a
#      minimal libfcgi responder writing the same bytes, one write per line),
#      the same number of processes (spawn-fcgi -F), runs alternated;
#   2. the same page through nginx + chat.fcgi against lighttpd + chat.cgi
#      (mod_cgi), requests per second with p50 and p99 latency at 16 and 64
#      connections;
#   3. postings, one connection: through nginx + chat.fcgi against
#      bench_baseline_insert, run once per insert (the durable-insert
#      baseline) and keeping the store open for all of them.
#
# usage: bench/fastcgi_load.sh BUILDDIR STOREDIR SECONDS [CGI]
# BUILDDIR holds chat.fcgi, chat.cgi and bench/; STOREDIR's chat.db is
# copied. BENCH_FCGI_PROCESSES sets the processes of each FastCGI program
# (default 2).
set -euo pipefail
build="$1" store="$2" seconds="$3" cgi="${4:-$1/chat.cgi}"
processes="${BENCH_FCGI_PROCESSES:-2}"
source "$(dirname "$0")/load_helpers.sh"
require nginx spawn-fcgi lighttpd wrk python3 curl
for program in "$build/chat.fcgi" "$build/bench/bench_baseline_fcgi" "$build/bench/bench_baseline_insert"; do
  [ -x "$program" ] || { echo "fastcgi_load: $program is not built" >&2; exit 1; }
done

start_work fastcgi

# Each program gets its own copy of the store.
mkdir -p "$work/fcgi" "$work/cgi" "$work/base" "$work/post"
for dir in fcgi cgi post; do
  cp "$store/chat.db" "$work/$dir/chat.db"
  [ -f "$store/chat.db-wal" ] && cp "$store/chat.db-wal" "$work/$dir/chat.db-wal"
done
cp "$build/chat.fcgi" "$work/fcgi/chat.fcgi"
cp "$build/chat.fcgi" "$work/post/chat.fcgi"
# wrk posts one message again and again over one connection from one address:
# the posting rules' interval and duplicate rules would refuse all but the
# first (bench_requests measures postings with every rule at its default).
"$build/chat-admin" rules interval=off duplicate=off --dir "$work/post" >/dev/null
cp "$cgi" "$work/cgi/chat.cgi"
cp "$build/bench/bench_baseline_fcgi" "$work/base/baseline.fcgi"

# The baseline's bytes: what the board writes for the first page requested
# as /chat.fcgi (chat.cgi writes the same bytes as chat.fcgi).
cp "$cgi" "$work/fcgi/page.cgi"
(cd "$work/fcgi" && env -i REQUEST_METHOD=GET SCRIPT_NAME=/chat.fcgi ./page.cgi >"$work/base/page")
rm "$work/fcgi/page.cgi"

give_to_web_user "$work"
spawn chat "$work/fcgi" "$work/fcgi/chat.fcgi"
spawn base "$work/base" "$work/base/baseline.fcgi" "$work/base/page"
spawn post "$work/post" "$work/post/chat.fcgi"

nginx_port="$(free_port)"
start_nginx "$nginx_port" /chat.fcgi chat /baseline.fcgi base /post/chat.fcgi post
lighttpd_port="$(free_port)"
start_lighttpd "$lighttpd_port"
wait_port "$nginx_port"
wait_port "$lighttpd_port"

nginx_base="http://127.0.0.1:$nginx_port"
cgi_url="http://127.0.0.1:$lighttpd_port/chat.cgi"
# Both programs answer with the bytes of the page, header lines apart.
page_body_bytes=$(( $(wc -c <"$work/base/page") - $(awk 'BEGIN{RS="\r\n\r\n"} {print length($0) + 4; exit}' "$work/base/page") ))
for url in "$nginx_base/chat.fcgi" "$nginx_base/baseline.fcgi"; do
  got="$(curl -s -o "$work/check" -w '%{http_code} %{size_download}' "$url")"
  if [ "$got" != "200 $page_body_bytes" ] || grep -q 'Error Number' "$work/check"; then
    echo "fastcgi_load: $url answered '$got', expected '200 $page_body_bytes'" >&2
    cat "$work/nginx-error.log" >&2
    exit 1
  fi
done
if ! cmp -s "$work/check" <(curl -s "$nginx_base/chat.fcgi"); then
  echo "fastcgi_load: chat.fcgi and the baseline differ in their bytes" >&2
  exit 1
fi


echo
echo "FastCGI under load, $(nginx -v 2>&1 | sed 's/.*: //'), $(lighttpd -v 2>/dev/null | head -1 | awk '{print $1}'), wrk -t2 for ${seconds} s each, loopback"
echo "Load before the FastCGI loads: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "1. First page ($page_body_bytes bytes) through nginx, 16 connections, $processes processes each, runs alternated"
echo
echo "| run | chat.fcgi requests/s | baseline requests/s | errors (chat.fcgi / baseline) |"
echo "|---:|---:|---:|---|"
alternate "$nginx_base/chat.fcgi" "$nginx_base/baseline.fcgi"
echo "| mean | $a_mean | $b_mean | ratio **$(ratio "$a_mean" "$b_mean")** |"

echo
echo "2. The same page: nginx + chat.fcgi ($processes processes) against lighttpd + chat.cgi (mod_cgi)"
echo
echo "| connections | server | requests/s | p50 | p99 | errors |"
echo "|---:|---|---:|---:|---:|---|"
for connections in 16 64; do
  read -r fcgi_rps fcgi_p50 fcgi_p99 fcgi_errors < <(load "$connections" "$nginx_base/chat.fcgi")
  read -r cgi_rps cgi_p50 cgi_p99 cgi_errors < <(load "$connections" "$cgi_url")
  echo "| $connections | nginx + chat.fcgi | $fcgi_rps | $fcgi_p50 | $fcgi_p99 | $fcgi_errors |"
  echo "| $connections | lighttpd + chat.cgi | $cgi_rps | $cgi_p50 | $cgi_p99 | $cgi_errors |"
  echo "| $connections | ratio | **$(ratio "$fcgi_rps" "$cgi_rps")** | | | |"
done

# A posting as the board's form sends it: code page 932, %-escaped.
write_post_lua
insert_text="負荷試験からの書き込みです。
二行目です。"
cp "$store/chat.db" "$work/base/insert.db"
give_to_web_user "$work/base/insert.db"

echo
echo "3. Postings, one connection (one at a time), runs alternated. Per process: bench_baseline_insert run"
echo "   once per insert (open, insert, close, which checkpoints, as bench_requests runs it); in one process:"
echo "   bench_baseline_insert COUNT (the store kept open, no checkpoint)"
echo
echo "| run | through nginx + chat.fcgi postings/s | baseline inserts/s, per process | baseline inserts/s, in one process | errors |"
echo "|---:|---:|---:|---:|---|"
post_runs=() process_runs=() loop_runs=()
for run in 1 2 3; do
  before="$(stored_postings "$work/post/chat.db")"
  read -r post_rps _ _ post_errors < <(load 1 "$nginx_base/post/chat.fcgi" -t1 -s "$work/post.lua")
  done_now=$(( $(stored_postings "$work/post/chat.db") - before ))
  # As many inserts as the board stored in this run, so each takes about as long.
  started="$(date +%s.%N)"
  for _ in $(seq 1 "$done_now"); do
    "$build/bench/bench_baseline_insert" "$work/base/insert.db" 山田太郎 taro@example.jp "$insert_text"
  done
  process_rps="$(python3 -c "import sys; print('%.2f' % (int(sys.argv[1]) / (float(sys.argv[3]) - float(sys.argv[2]))))" \
    "$done_now" "$started" "$(date +%s.%N)")"
  loop_rps="$("$build/bench/bench_baseline_insert" "$work/base/insert.db" 山田太郎 taro@example.jp "$insert_text" \
    "$done_now" | awk '{print $2}')"
  post_runs+=("$post_rps") process_runs+=("$process_rps") loop_runs+=("$loop_rps")
  echo "| $run | $post_rps ($done_now stored) | $process_rps | $loop_rps | $post_errors |"
done
post_mean="$(mean "${post_runs[@]}")" process_mean="$(mean "${process_runs[@]}")" loop_mean="$(mean "${loop_runs[@]}")"
echo "| mean | $post_mean | $process_mean | $loop_mean | |"
echo "| ratio | | **$(ratio "$post_mean" "$process_mean")** | $(ratio "$post_mean" "$loop_mean") | |"
echo
echo "Load after the FastCGI loads: $(cut -d' ' -f1-3 /proc/loadavg)"
