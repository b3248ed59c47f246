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
source "$(dirname "$0")/load_helpers.sh"
require lighttpd wrk python3 sqlite3
start_work serve

mkdir "$work/cgi"
cp "$cgi" "$work/cgi/chat.cgi"
cp "$build/bench/bench_baseline_page" "$work/cgi/baseline.cgi"
cp "$store/chat.db" "$work/cgi/chat.db"
[ -f "$store/chat.db-wal" ] && cp "$store/chat.db-wal" "$work/cgi/chat.db-wal"
give_to_web_user "$work"

# The baseline writes as many bytes as chat.cgi's first page.
bytes="$(cd "$work/cgi" && env -i REQUEST_METHOD=GET SCRIPT_NAME=/chat.cgi ./chat.cgi | wc -c)"
port="$(free_port)"
start_lighttpd "$port" "setenv.add-environment = ( \"BENCH_PAGE_BYTES\" => \"$bytes\" )"
wait_port "$port"

cat >"$work/mix.lua" <<LUA
-- 9 page views, then 1 posting, on every thread. The requests are made
-- in init, once wrk has set the Host header.
local page, post
local n = 0
init = function(args)
  page = wrk.format("GET", "/chat.cgi")
  post = wrk.format("POST", "/chat.cgi",
    { ["Content-Type"] = "application/x-www-form-urlencoded" }, "$(posting_body)")
end
request = function()
  n = n + 1
  if n % 10 == 0 then return post end
  return page
end
LUA

base="http://127.0.0.1:$port"
read -r chat_rps _ _ chat_errors < <(load 4 "$base/chat.cgi")
read -r floor_rps _ _ floor_errors < <(load 4 "$base/baseline.cgi")
read -r mix_rps _ _ mix_errors < <(load 8 "$base/chat.cgi" -s "$work/mix.lua")
read -r floor2_rps _ _ _ < <(load 8 "$base/baseline.cgi")

echo
echo "Under lighttpd $(lighttpd -v 2>/dev/null | head -1 | awk '{print $1}') with mod_cgi, wrk -t2 for ${seconds} s each, loopback"
echo
echo "| load | connections | chat.cgi requests/s | baseline requests/s | ratio | errors |"
echo "|---|---:|---:|---:|---:|---|"
echo "| first page ($bytes bytes) | 4 | $chat_rps | $floor_rps | $(ratio "$chat_rps" "$floor_rps") | $chat_errors / $floor_errors |"
echo "| 90% pages, 10% postings | 8 | $mix_rps | $floor2_rps | $(ratio "$mix_rps" "$floor2_rps") | $mix_errors |"
echo
echo "Postings stored during the mix: $(stored_postings "$work/cgi/chat.db"). The mix's baseline is the page baseline alone."
