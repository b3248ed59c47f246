#!/usr/bin/env bash
# Per-request cost of the board on PostgreSQL against SQLite: the median (and
# 90th percentile) of N first-page requests and N postings, each a fresh
# chat.cgi process (handing over to chat-postgres.cgi), so each PostgreSQL
# request opens its own connection: over TCP with a SCRAM password and over
# the server's Unix socket. Then the statements that one first page and one
# posting send, from the server's log. The private PostgreSQL of the tests,
# fsync on as in production, stopped on exit. Prints figures; asserts
# nothing.
#
# usage: bench/postgres/run.sh [N] (default 200). BENCH_BUILD names the build
# measured (default build/, made when missing).
set -euo pipefail
runs="${1:-200}"
source "$(dirname "$0")/../load_helpers.sh"
require sqlite3
use_build chat_cgi chat_admin bench_requests
start_work pgbench
start_postgres --no-pooler --fsync

# Two boards with the same 1000 messages: one on SQLite, one on PostgreSQL.
mkdir -p "$work/sqlite"
cp "$build/chat.cgi" "$build/chat-postgres.cgi" "$work/sqlite/"
"$build/chat-admin" init "$work/sqlite" >/dev/null
url="postgresql://chat@127.0.0.1:$PG_PORT/chat"
CHAT_DATABASE_URL="$url" "$build/chat-admin" init >/dev/null
seed_stores 1000 "$work/sqlite/chat.db"

echo "The board on PostgreSQL $("$PG_BIN/postgres" --version | awk '{print $3}'), 1000 messages; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
# The socket line: the same database without a password, to show what TCP
# and SCRAM authentication add to each request.
"$build/bench/bench_requests" postgres "$runs" "$work/sqlite/chat.cgi" "PostgreSQL, TCP, SCRAM" "$url" \
  "PostgreSQL, Unix socket" "postgresql://postgres@/chat?host=$PG_SOCKET_DIR&port=$PG_PORT"

# The statements one first page and one posting send, from the server's log.
psql_admin -d postgres -c "ALTER SYSTEM SET log_statement = 'all'" -c "ALTER SYSTEM SET log_connections = on" \
  -c "SELECT pg_reload_conf()" >/dev/null
sleep 0.5
log="$PG_WORK/server.log"
before="$(wc -l <"$log")"
env -i CHAT_DATABASE_URL="$url" PGPASSFILE="$PGPASSFILE" REQUEST_METHOD=GET SCRIPT_NAME=/chat.cgi \
  "$work/sqlite/chat.cgi" >/dev/null
echo
echo "statements of a first page:"
tail -n +"$((before + 1))" "$log" | grep -oE '(statement|execute [^:]*): .*' | sed 's/^/  /'
before="$(wc -l <"$log")"
printf 'name=a&address=b&kakikomi=c' | env -i CHAT_DATABASE_URL="$url" PGPASSFILE="$PGPASSFILE" \
  REQUEST_METHOD=POST SCRIPT_NAME=/chat.cgi CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=27 \
  "$work/sqlite/chat.cgi" >/dev/null
echo "statements of a posting and its page, over $(tail -n +"$((before + 1))" "$log" |
  grep -c 'connection authorized') connection(s):"
tail -n +"$((before + 1))" "$log" | grep -oE '(statement|execute [^:]*): .*' | sed 's/^/  /'
