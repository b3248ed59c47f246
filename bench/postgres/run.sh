#!/usr/bin/env bash
# Per-request cost of the board on PostgreSQL against SQLite: the median (and
# 90th percentile) of N first-page requests and N postings, each a fresh
# chat.cgi process, so each PostgreSQL request opens its own connection.
# Starts a private server (initdb in a temporary directory, a free loopback
# port, fsync on as in production) and stops it on exit. Prints figures;
# asserts nothing. Usage: bench/postgres/run.sh [N] (default 200).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
runs="${1:-200}"
cd "$root"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target chat_cgi chat_admin >/dev/null

bin="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)"
work="$(mktemp -d /tmp/chat-pgbench-XXXXXX)"
as_server=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres: "$work"
  as_server=(runuser -u postgres --)
fi
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    "${as_server[@]}" "$bin/pg_ctl" -D "$work/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
"${as_server[@]}" "$bin/initdb" -D "$work/data" -U postgres -E UTF8 --locale=C --auth-local=trust \
  --auth-host=scram-sha-256 >"$work/initdb.log" 2>&1
"${as_server[@]}" "$bin/pg_ctl" -D "$work/data" -l "$work/server.log" -w \
  -o "-k $work -h 127.0.0.1 -p $port" start >/dev/null
server_pid=started
psql_admin() { "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$work" -p "$port" -U postgres "$@"; }
password="bench-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
psql_admin -d postgres -c "CREATE ROLE chat LOGIN PASSWORD '$password'" -c "CREATE DATABASE chat OWNER chat"
echo "127.0.0.1:$port:chat:chat:$password" >"$work/pgpass"
chmod 0600 "$work/pgpass"

# Two boards with the same 1000 messages: one on SQLite, one on PostgreSQL.
mkdir -p "$work/sqlite"
cp build/chat.cgi "$work/sqlite/chat.cgi"
build/chat-admin init "$work/sqlite" >/dev/null
export PGPASSFILE="$work/pgpass"
url="postgresql://chat@127.0.0.1:$port/chat"
CHAT_DATABASE_URL="$url" build/chat-admin init >/dev/null
seed="INSERT INTO CHAT (Name, address, kakikomi, Time) SELECT 'n' || i, 'a' || i || '@x', 'text ' || i, '2026-12-12 09:05:01'"
sqlite3 "$work/sqlite/chat.db" "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 1000) $seed FROM s"
psql_admin -d chat -c "$seed FROM generate_series(1, 1000) AS i"

# The third store line: the same database over the local socket without a
# password, to show what TCP and SCRAM authentication add to each request.
python3 "$root/bench/postgres/measure.py" "$runs" "$work/sqlite/chat.cgi" "$url" \
  "postgresql://postgres@/chat?host=$work&port=$port"

# The statements one first page and one posting send, from the server's log.
psql_admin -d postgres -c "ALTER SYSTEM SET log_statement = 'all'" -c "ALTER SYSTEM SET log_connections = on" -c "SELECT pg_reload_conf()" >/dev/null
sleep 0.5
before="$(wc -l <"$work/server.log")"
env -i CHAT_DATABASE_URL="$url" PGPASSFILE="$work/pgpass" REQUEST_METHOD=GET SCRIPT_NAME=/chat.cgi \
  "$work/sqlite/chat.cgi" >/dev/null
echo "statements of a first page:"
tail -n +"$((before + 1))" "$work/server.log" | grep -oE '(statement|execute [^:]*): .*' | sed 's/^/  /'
before="$(wc -l <"$work/server.log")"
printf 'name=a&address=b&kakikomi=c' | env -i CHAT_DATABASE_URL="$url" PGPASSFILE="$work/pgpass" \
  REQUEST_METHOD=POST SCRIPT_NAME=/chat.cgi CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=27 \
  "$work/sqlite/chat.cgi" >/dev/null
echo "statements of a posting and its page, over $(tail -n +"$((before + 1))" "$work/server.log" |
  grep -c 'connection authorized') connection(s):"
tail -n +"$((before + 1))" "$work/server.log" | grep -oE '(statement|execute [^:]*): .*' | sed 's/^/  /'
