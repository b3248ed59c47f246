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
# nothing. Usage: bench/postgres/pooled.sh [RUNS] [SECONDS] (default 200, 10).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
runs="${1:-200}" seconds="${2:-10}"
source "$root/bench/load_helpers.sh"
cd "$root"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target chat_cgi chat_fcgi chat_admin bench_baseline_pg_insert >/dev/null
for tool in pgbouncer nginx spawn-fcgi lighttpd wrk sqlite3; do
  command -v "$tool" >/dev/null || PATH="$PATH:/usr/sbin:/sbin"
  command -v "$tool" >/dev/null || { echo "pooled: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

bin="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)"
work="$(mktemp -d /tmp/chat-pooled-XXXXXX)"
chmod 0755 "$work"
mkdir -p "$work/sock" "$work/cgi" "$work/sq" "$work/pg" "$work/run" "$work/temp"
me="$(id -un)" as_server=() web_user="$me" user_args=() nginx_user="" lighttpd_user="" processes=2
if [ "$(id -u)" -eq 0 ]; then
  chown postgres: "$work" "$work/sock"
  as_server=(runuser -u postgres --)
  web_user=www-data
  user_args=(-u www-data -g www-data -U www-data -G www-data)
  nginx_user="user www-data www-data;"
  lighttpd_user='server.username = "www-data"
server.groupname = "www-data"'
fi
pids=()
cleanup() {
  stop_pids "${pids[@]}"
  "${as_server[@]}" "$bin/pg_ctl" -D "$work/data" -m fast -w stop >/dev/null 2>&1 || true
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# The database, with fsync on.
pg_port="$(free_port)"
"${as_server[@]}" "$bin/initdb" -D "$work/data" -U postgres -E UTF8 --locale=C --auth-local=trust \
  --auth-host=scram-sha-256 >"$work/initdb.log" 2>&1
"${as_server[@]}" "$bin/pg_ctl" -D "$work/data" -l "$work/server.log" -w \
  -o "-k $work/sock -h 127.0.0.1 -p $pg_port" start >/dev/null
psql_admin() { "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$work/sock" -p "$pg_port" -U postgres "$@"; }
password="bench-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
psql_admin -d postgres -c "CREATE ROLE chat LOGIN PASSWORD '$password'" -c "CREATE DATABASE chat OWNER chat"

# pgbouncer: on its Unix socket the board's own user is let in by the
# kernel's word (peer), or "chat" with the password; every server connection
# logs in as chat.
bouncer_port="$(free_port)"
# The peers' users are listed without a password: peer never asks for one.
printf '"chat" "%s"\n"%s" ""\n"%s" ""\n' "$password" "$me" "$web_user" >"$work/userlist.txt"
cat >"$work/hba.conf" <<CONF
local chat chat scram-sha-256
local chat all  peer
host  chat chat 127.0.0.1/32 scram-sha-256
CONF
cat >"$work/pgbouncer.ini" <<CONF
[databases]
chat = host=$work/sock port=$pg_port dbname=chat user=chat

[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $bouncer_port
unix_socket_dir = $work/sock
auth_type = hba
auth_hba_file = $work/hba.conf
auth_file = $work/userlist.txt
pool_mode = transaction
max_client_conn = 500
default_pool_size = 20
logfile = $work/pgbouncer.log
pidfile = $work/pgbouncer.pid
CONF
chmod 0600 "$work/userlist.txt"
[ "$(id -u)" -ne 0 ] || chown postgres: "$work/userlist.txt" "$work/pgbouncer.ini" "$work/hba.conf"
"${as_server[@]}" pgbouncer "$work/pgbouncer.ini" >/dev/null 2>&1 &
pids+=($!)
wait_port "$bouncer_port"
echo "*:$bouncer_port:chat:chat:$password" >"$work/pgpass"
chmod 0600 "$work/pgpass"
export PGPASSFILE="$work/pgpass"
socket="${work//\//%2F}%2Fsock"
peer_url() { echo "postgresql://$1@$socket:$bouncer_port/chat"; }
scram_url="postgresql://chat@$socket:$bouncer_port/chat"

# The same 1000 messages on SQLite and on PostgreSQL.
cp build/chat.cgi build/chat-postgres.cgi "$work/cgi/"
build/chat-admin init "$work/cgi" >/dev/null
CHAT_DATABASE_URL="$scram_url" build/chat-admin init >/dev/null
seed="INSERT INTO CHAT (Name, address, kakikomi, Time) SELECT 'n' || i, 'a' || i || '@x', 'text ' || i, '2026-12-12 09:05:01'"
sqlite3 "$work/cgi/chat.db" "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 1000) $seed FROM s"
psql_admin -d chat -c "$seed FROM generate_series(1, 1000) AS i"

echo "The board on PostgreSQL $("$bin/postgres" --version | awk '{print $3}') behind $(pgbouncer --version | head -1) (transaction pooling, Unix socket)"
echo "Load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "1. One process per request, $runs interleaved rounds"
echo
python3 "$root/bench/postgres/pooled_measure.py" "$runs" "$work/cgi/chat.cgi" "$(peer_url "$me")" "$scram_url" \
  "host=$work/sock port=$bouncer_port dbname=chat user=$me" "host=$work/sock port=$bouncer_port dbname=chat user=chat" \
  "$root/build/bench/bench_baseline_pg_insert"
echo
echo "Load after: $(cut -d' ' -f1-3 /proc/loadavg)"

# chat.fcgi on each store, 2 processes each, and lighttpd + chat.cgi on
# PostgreSQL; the store directories belong to the web server's user.
cp "$work/cgi/chat.db" "$work/sq/chat.db"
cp build/chat.fcgi "$work/sq/chat.fcgi"
cp build/chat.fcgi "$work/pg/chat.fcgi"
[ "$(id -u)" -ne 0 ] || chown -R www-data: "$work/sq" "$work/pg" "$work/cgi" "$work/run"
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
echo "| mean | $a_mean | $b_mean | time per page, PostgreSQL / SQLite: **$(ratio "$a_mean" "$b_mean")** (target: at most 1.3) |"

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
