#!/usr/bin/env bash
# The board on PostgreSQL behind pgbouncer (transaction pooling, on its Unix
# socket), against the same board on SQLite and against minimal programs,
# every pair measured side by side in this one run:
#   1. one process per request (chat.cgi, handing over to chat-postgres.cgi):
#      the first page through pgbouncer against the same page on SQLite, and a
#      posting through pgbouncer against bench_baseline_pg_insert (a minimal
#      C program that connects through the same pgbouncer with libpq and
#      inserts the same row); pgbouncer authenticating by the peer's user
#      (no password) and by SCRAM (a password from PGPASSFILE);
#   2. chat.fcgi under nginx (2 processes each, spawn-fcgi): the first page
#      with the kept connection through pgbouncer against chat.fcgi on SQLite;
#   3. what one host and one database serve here: first pages and postings
#      per second through nginx + chat.fcgi and lighttpd + chat.cgi.
# PostgreSQL runs with fsync on, as in production. Prints figures; asserts
# nothing. Usage: bench/postgres/pooled.sh [RUNS] [SECONDS] (default 200, 10);
# BENCH_BUILD names the build measured (default build/, made when missing).
set -euo pipefail
runs="${1:-200}" seconds="${2:-10}"
source "$(dirname "$0")/../load_helpers.sh"
require pgbouncer nginx spawn-fcgi lighttpd wrk sqlite3 curl
use_build chat_cgi chat_fcgi chat_admin bench_requests bench_baseline_pg_insert
start_work pooled
mkdir -p "$work/cgi" "$work/sq" "$work/pg"
processes=2

# The private PostgreSQL of the tests with fsync on, and pgbouncer on its
# Unix socket, which lets this user and the web server's in by the kernel's
# word (peer) and "chat" with its password (SCRAM, from PGPASSFILE); every
# server connection logs in as chat.
me="$(id -un)"
start_postgres --fsync --peer "$me" --peer "$web_user"
socket="${PG_SOCKET_DIR//\//%2F}"
peer_url() { echo "postgresql://$1@$socket:$PG_POOLER_PORT/chat"; }
scram_url="postgresql://chat@$socket:$PG_POOLER_PORT/chat"

# The same 1000 messages on SQLite and on PostgreSQL.
cp "$build/chat.cgi" "$build/chat-postgres.cgi" "$work/cgi/"
"$build/chat-admin" init "$work/cgi" >/dev/null
CHAT_DATABASE_URL="$scram_url" "$build/chat-admin" init >/dev/null
seed_stores 1000 "$work/cgi/chat.db"

echo "The board on PostgreSQL $("$PG_BIN/postgres" --version | awk '{print $3}') behind $(pgbouncer --version | head -1) (transaction pooling, Unix socket)"
echo "Load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "1. One process per request, $runs interleaved rounds"
echo
"$build/bench/bench_requests" pooled "$runs" "$work/cgi/chat.cgi" "$build/bench/bench_baseline_pg_insert" \
  "$(peer_url "$me")" "$scram_url" "host=$PG_SOCKET_DIR port=$PG_POOLER_PORT dbname=chat user=$me" \
  "host=$PG_SOCKET_DIR port=$PG_POOLER_PORT dbname=chat user=chat"
echo
echo "Load after: $(cut -d' ' -f1-3 /proc/loadavg)"

# chat.fcgi on each store, 2 processes each, and lighttpd + chat.cgi on
# PostgreSQL; the store directories belong to the web server's user.
cp "$work/cgi/chat.db" "$work/sq/chat.db"
cp "$build/chat.fcgi" "$work/sq/chat.fcgi"
cp "$build/chat.fcgi" "$work/pg/chat.fcgi"
give_to_web_user "$work/sq" "$work/pg" "$work/cgi" "$work/run"
spawn sq "$work/sq" "$work/sq/chat.fcgi"
spawn pg "$work/pg" /usr/bin/env "CHAT_DATABASE_URL=$(peer_url "$web_user")" "$work/pg/chat.fcgi"
nginx_port="$(free_port)"
start_nginx "$nginx_port" /sq/chat.fcgi sq /pg/chat.fcgi pg
lighttpd_port="$(free_port)"
start_lighttpd "$lighttpd_port" "setenv.add-environment = ( \"CHAT_DATABASE_URL\" => \"$(peer_url "$web_user")\" )"
wait_port "$nginx_port"
wait_port "$lighttpd_port"
base="http://127.0.0.1:$nginx_port"
for url in "$base/sq/chat.fcgi" "$base/pg/chat.fcgi" "http://127.0.0.1:$lighttpd_port/chat.cgi"; do
  if curl -s "$url" | grep -q 'Error Number'; then
    echo "pooled: $url gives the error page:" >&2
    curl -s "$url" | iconv -f cp932 -t utf-8 | grep -A1 '<PRE>' >&2
    exit 1
  fi
done


echo
echo "2. First page through nginx + chat.fcgi (2 processes each), 16 connections, wrk for $seconds s, runs alternated"
echo "   (load before: $(cut -d' ' -f1-3 /proc/loadavg))"
echo
echo "| run | on SQLite, requests/s | on PostgreSQL through pgbouncer, requests/s | errors (SQLite / PostgreSQL) |"
echo "|---:|---:|---:|---|"
alternate "$base/sq/chat.fcgi" "$base/pg/chat.fcgi"
echo "| mean | $a_mean | $b_mean | time per page, PostgreSQL / SQLite: **$(ratio "$a_mean" "$b_mean")** |"

write_post_lua
stored() { psql_admin -d chat -Atc "SELECT count(*) FROM chat"; }
echo
echo "3. What one host and one database serve here (wrk for $seconds s; load before: $(cut -d' ' -f1-3 /proc/loadavg))"
echo
echo "| request | server | connections | requests/s | p50 | p99 | errors |"
echo "|---|---|---:|---:|---:|---:|---|"
for connections in 16 64; do
  read -r rps p50 p99 errors < <(load "$connections" "$base/pg/chat.fcgi")
  echo "| first page | nginx + chat.fcgi (2) | $connections | $rps | $p50 | $p99 | $errors |"
done
read -r rps p50 p99 errors < <(load 16 "http://127.0.0.1:$lighttpd_port/chat.cgi")
echo "| first page | lighttpd + chat.cgi | 16 | $rps | $p50 | $p99 | $errors |"
for connections in 1 16; do
  before="$(stored)"
  read -r rps p50 p99 errors < <(load "$connections" "$base/pg/chat.fcgi" -s "$work/post.lua")
  echo "| posting (and its page) | nginx + chat.fcgi (2) | $connections | $rps | $p50 | $p99 | $errors; $(( $(stored) - before )) stored |"
done
echo
echo "Load after: $(cut -d' ' -f1-3 /proc/loadavg)"
