#!/usr/bin/env bash
# Loads chat.cgi under lighttpd (mod_cgi, loopback, a free port) with wrk and
# prints requests per second: the first page against the page baseline
# program under the same server, and a mix of 90% page views and 10%
# postings over several connections.
#
# usage: bench/serve_load.sh BUILDDIR STOREDIR SECONDS [CGI]
# STOREDIR's chat.db is copied; the copy takes the postings. CGI defaults to
# BUILDDIR/chat.cgi.
set -euo pipefail
build="$1" store="$2" seconds="$3" cgi="${4:-$1/chat.cgi}"
here="$(cd "$(dirname "$0")" && pwd)"
for tool in lighttpd wrk python3; do
  command -v "$tool" >/dev/null || { echo "serve_load: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

work="$(mktemp -d /tmp/quarlix-serve.XXXXXX)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/www"
cp "$cgi" "$work/www/chat.cgi"
cp "$build/bench/bench_baseline_page" "$work/www/baseline.cgi"
cp "$store/chat.db" "$work/www/chat.db"
[ -f "$store/chat.db-wal" ] && cp "$store/chat.db-wal" "$work/www/chat.db-wal"

# The baseline writes as many bytes as chat.cgi's first page.
bytes="$(cd "$work/www" && env -i REQUEST_METHOD=GET SCRIPT_NAME=/chat.cgi ./chat.cgi | wc -c)"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat >"$work/lighttpd.conf" <<CONF
server.document-root = "$work/www"
server.bind = "127.0.0.1"
server.port = $port
server.modules = ( "mod_cgi", "mod_setenv" )
cgi.assign = ( ".cgi" => "" )
setenv.add-environment = ( "BENCH_PAGE_BYTES" => "$bytes" )
server.errorlog = "$work/error.log"
CONF
lighttpd -D -f "$work/lighttpd.conf" &
server_pid=$!
for _ in $(seq 1 50); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.1
done

# A posting as the board's form sends it: code page 932, %-escaped.
body="$(python3 "$here/posting_body.py")"
cat >"$work/mix.lua" <<LUA
-- 9 page views, then 1 posting, on every thread. The requests are made
-- in init, once wrk has set the Host header.
local page, post
local n = 0
init = function(args)
  page = wrk.format("GET", "/chat.cgi")
  post = wrk.format("POST", "/chat.cgi",
    { ["Content-Type"] = "application/x-www-form-urlencoded" }, "$body")
end
request = function()
  n = n + 1
  if n % 10 == 0 then return post end
  return page
end
LUA

# Prints "requests/s errors" for one wrk run.
load() {
  local connections="$1" url="$2"
  shift 2
  wrk -t2 -c"$connections" -d"${seconds}s" "$@" "$url" >"$work/wrk.out" 2>&1
  local rps errors
  rps="$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.out")"
  errors="$(awk '/Non-2xx|Socket errors/ {printf "%s ", $0}' "$work/wrk.out")"
  echo "${rps:-0} ${errors:-none}"
}

base="http://127.0.0.1:$port"
read -r chat_rps chat_errors < <(load 4 "$base/chat.cgi")
read -r floor_rps floor_errors < <(load 4 "$base/baseline.cgi")
read -r mix_rps mix_errors < <(load 8 "$base/chat.cgi" -s "$work/mix.lua")
read -r floor2_rps _ < <(load 8 "$base/baseline.cgi")
posted="$(python3 -c "import sqlite3; print(sqlite3.connect('$work/www/chat.db').execute(\"select count(*) from CHAT where Name='山田太郎'\").fetchone()[0])")"

echo
echo "Under lighttpd $(lighttpd -v 2>/dev/null | head -1 | awk '{print $1}') with mod_cgi, wrk -t2 for ${seconds} s each, loopback"
echo
echo "| load | connections | chat.cgi requests/s | baseline requests/s | ratio | errors |"
echo "|---|---:|---:|---:|---:|---|"
printf '| first page (%s bytes) | 4 | %s | %s | %.2f | %s |\n' "$bytes" "$chat_rps" "$floor_rps" \
  "$(python3 -c "print($chat_rps / $floor_rps)")" "$chat_errors"
printf '| 90%% pages, 10%% postings | 8 | %s | %s | %.2f | %s |\n' "$mix_rps" "$floor2_rps" \
  "$(python3 -c "print($mix_rps / $floor2_rps)")" "$mix_errors"
echo
echo "Postings stored during the mix: $posted. The mix's baseline is the page baseline alone."
