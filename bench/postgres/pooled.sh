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
me="$(id -un)" as_server=() web_user="$me" spawn_user=() nginx_user="" lighttpd_user=""
if [ "$(id -u)" -eq 0 ]; then
  chown postgres: "$work" "$work/sock"
  as_server=(runuser -u postgres --)
  web_user=www-data
  spawn_user=(-u www-data -g www-data -U www-data -G www-data)
  nginx_user="user www-data www-data;"
  lighttpd_user='server.username = "www-data"
server.groupname = "www-data"'
fi
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  "${as_server[@]}" "$bin/pg_ctl" -D "$work/data" -m fast -w stop >/dev/null 2>&1 || true
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "pooled: nothing listens on port $1" >&2
  exit 1
}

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
spawn() {  # spawn NAME DIR COMMAND...: 2 processes on $work/run/NAME.sock
  local name="$1" dir="$2"
  shift 2
  spawn-fcgi -s "$work/run/$name.sock" -M 0660 -F 2 -P "$work/run/$name.pid" -d "$dir" "${spawn_user[@]}" -- "$@" >/dev/null
  mapfile -t -O "${#pids[@]}" pids <"$work/run/$name.pid"
}
spawn sq "$work/sq" "$work/sq/chat.fcgi"
spawn pg "$work/pg" /usr/bin/env "CHAT_DATABASE_URL=$(peer_url "$web_user")" "$work/pg/chat.fcgi"
nginx_port="$(free_port)"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/run/nginx.pid;
error_log $work/nginx-error.log warn;
$nginx_user
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/temp/body;
  fastcgi_temp_path $work/temp/fastcgi;
  proxy_temp_path $work/temp/proxy;
  scgi_temp_path $work/temp/scgi;
  uwsgi_temp_path $work/temp/uwsgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /sq/chat.fcgi { include /etc/nginx/fastcgi_params; fastcgi_pass unix:$work/run/sq.sock; }
    location = /pg/chat.fcgi { include /etc/nginx/fastcgi_params; fastcgi_pass unix:$work/run/pg.sock; }
  }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" -g "daemon off;" &
pids+=($!)
lighttpd_port="$(free_port)"
cat >"$work/lighttpd.conf" <<CONF
server.document-root = "$work/cgi"
server.bind = "127.0.0.1"
server.port = $lighttpd_port
server.modules = ( "mod_cgi", "mod_setenv" )
cgi.assign = ( ".cgi" => "" )
setenv.add-environment = ( "CHAT_DATABASE_URL" => "$(peer_url "$web_user")" )
server.errorlog = "$work/run/lighttpd-error.log"
$lighttpd_user
CONF
lighttpd -D -f "$work/lighttpd.conf" &
pids+=($!)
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

# load CONNECTIONS URL [WRK ARGS]: prints "requests/s p50 p99 errors".
load() {
  local connections="$1" url="$2"
  shift 2
  local threads=2
  [ "$connections" -ge 2 ] || threads=1
  wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency "$@" "$url" >"$work/wrk.out" 2>&1
  awk '
    /^Requests\/sec:/ { rps = $2 }
    /^ +50%/ { p50 = $2 }
    /^ +99%/ { p99 = $2 }
    /Non-2xx|Socket errors/ { sub(/^ +/, ""); errors = errors (errors ? "; " : "") $0 }
    END { printf "%s %s %s %s\n", rps ? rps : 0, p50, p99, errors ? errors : "none" }' "$work/wrk.out"
}
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }
mean() { python3 -c "import sys; v=[float(x) for x in sys.argv[1:]]; print('%.2f' % (sum(v) / len(v)))" "$@"; }

echo
echo "2. First page through nginx + chat.fcgi (2 processes each), 16 connections, wrk for $seconds s, runs alternated"
echo "   (load before: $(cut -d' ' -f1-3 /proc/loadavg))"
echo
echo "| run | on SQLite, requests/s | on PostgreSQL through pgbouncer, requests/s | errors (SQLite / PostgreSQL) |"
echo "|---:|---:|---:|---|"
sq_runs=() pg_runs=()
for run in 1 2 3; do
  read -r sq_rps _ _ sq_errors < <(load 16 "$base/sq/chat.fcgi")
  read -r pg_rps _ _ pg_errors < <(load 16 "$base/pg/chat.fcgi")
  sq_runs+=("$sq_rps") pg_runs+=("$pg_rps")
  echo "| $run | $sq_rps | $pg_rps | $sq_errors / $pg_errors |"
done
sq_mean="$(mean "${sq_runs[@]}")" pg_mean="$(mean "${pg_runs[@]}")"
echo "| mean | $sq_mean | $pg_mean | time per page, PostgreSQL / SQLite: **$(ratio "$sq_mean" "$pg_mean")** (target: at most 1.3) |"

body="$(python3 "$root/bench/posting_body.py")"
cat >"$work/post.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.body = "$body"
LUA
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
