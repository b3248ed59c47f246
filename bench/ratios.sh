#!/usr/bin/env bash
# The three ratios that say what the board costs against the floor of its
# kind, each measured side by side in this one run:
#   1. chat.cgi over a pipe against a static C program writing as many bytes
#      in one write: the first page and a deep page, 1,000 and 1,000,000
#      messages (bench_requests floor);
#   2. chat.fcgi under nginx against bench_baseline_fcgi, a minimal libfcgi
#      responder writing the same page (wrk -c16, 2 processes each, the
#      first store (1,000 messages), rounds alternated);
#   3. chat.fcgi on PostgreSQL through pgbouncer (transaction pooling) against
#      chat.fcgi on SQLite, the same messages (time per first page).
# Given a BEFORE build (another build directory holding chat.cgi, chat.fcgi
# and chat-admin, e.g. of an older commit), its programs run in the same
# rounds, so that every before/after pair shares the machine's load.
#
# usage: bench/ratios.sh [BEFORE_BUILD]
# Environment: BENCH_BUILD (the build measured; default build/, made when
# missing), BENCH_RUNS (rounds of ratio 1; default 150), BENCH_SECONDS (each
# wrk load; default 5), BENCH_ROUNDS (alternated loads of ratios 2 and 3;
# default 3), BENCH_SIZES (the stores' sizes, 20 messages or more; default
# "1000 1000000"), BENCH_DATA (where the stores are kept and reused; default
# /tmp/quarlix-bench). Prints figures; asserts nothing.
set -euo pipefail
before="${1:-}"
runs="${BENCH_RUNS:-150}" seconds="${BENCH_SECONDS:-5}" rounds="${BENCH_ROUNDS:-3}"
sizes="${BENCH_SIZES:-1000 1000000}"
data="${BENCH_DATA:-/tmp/quarlix-bench}"
source "$(dirname "$0")/load_helpers.sh"
require nginx spawn-fcgi pgbouncer wrk curl sqlite3
use_build chat_cgi chat_fcgi chat_admin bench_requests bench_fill bench_baseline_page_static bench_baseline_fcgi
builds=("$build")
names=("this build")
if [ -n "$before" ]; then
  for program in chat.cgi chat.fcgi chat-admin; do
    [ -x "$before/$program" ] || { echo "ratios: $before/$program is not built" >&2; exit 1; }
  done
  builds+=("$(cd "$before" && pwd)")
  names+=("before")
fi
start_work ratios
processes=2

echo "The board's three ratios, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$bench_root" rev-parse --short HEAD)"
echo "Machine: $(nproc) cores, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for i in "${!builds[@]}"; do echo "${names[$i]}: ${builds[$i]}"; done

# --- 1. chat.cgi against the floor -----------------------------------------
stores=()
for n in $sizes; do
  mkdir -p "$data/n$n"
  "$build/bench/bench_fill" "$data/n$n/chat.db" "$n" >&2
  stores+=("$data/n$n/chat.db")
done
cgis=()
for b in "${builds[@]}"; do cgis+=("$b/chat.cgi"); done
echo
echo "1. chat.cgi over a pipe against the floor (a static C program writing as many bytes in one write), $runs rounds"
echo
"$build/bench/bench_requests" floor "$runs" "$build/bench/bench_baseline_page_static" \
  "$(IFS=,; echo "${cgis[*]}")" "${stores[@]}"
echo "Load after: $(cut -d' ' -f1-3 /proc/loadavg)"

# --- 2 and 3. chat.fcgi under nginx ----------------------------------------
# The first store's messages on SQLite (one copy per program) and PostgreSQL.
start_postgres --fsync --peer "$web_user"
socket="${PG_SOCKET_DIR//\//%2F}"
pg_url="postgresql://$web_user@$socket:$PG_POOLER_PORT/chat"
admin_url="postgresql://chat@$socket:$PG_POOLER_PORT/chat"
CHAT_DATABASE_URL="$admin_url" "$build/chat-admin" init >/dev/null
CHAT_DATABASE_URL="${stores[0]}" "$build/chat-admin" export >"$work/messages.jsonl"
CHAT_DATABASE_URL="$admin_url" "$build/chat-admin" import "$work/messages.jsonl" >/dev/null
locations=()
for i in "${!builds[@]}"; do
  for store in sq pg; do
    dir="$work/b$i-$store"
    mkdir -p "$dir"
    cp "${builds[$i]}/chat.fcgi" "$dir/chat.fcgi"
    [ "$store" = pg ] || cp "${stores[0]}" "$dir/chat.db"
    locations+=("/b$i/$store" "b$i-$store")
  done
done
mkdir -p "$work/base"
cp "$build/bench/bench_baseline_fcgi" "$work/base/baseline.fcgi"
# The responder's bytes: the page chat.fcgi writes for /b0/sq (chat.cgi
# writes the same bytes).
(env -i REQUEST_METHOD=GET SCRIPT_NAME=/b0/sq CHAT_DATABASE_URL="${stores[0]}" "$build/chat.cgi" >"$work/base/page")
give_to_web_user "$work"
for i in "${!builds[@]}"; do
  spawn "b$i-sq" "$work/b$i-sq" "$work/b$i-sq/chat.fcgi"
  spawn "b$i-pg" "$work/b$i-pg" /usr/bin/env "CHAT_DATABASE_URL=$pg_url" "$work/b$i-pg/chat.fcgi"
done
spawn base "$work/base" "$work/base/baseline.fcgi" "$work/base/page"
port="$(free_port)"
start_nginx "$port" "${locations[@]}" /base base
wait_port "$port"
base="http://127.0.0.1:$port"

# Every program answers with the page (the responder with /b0/sq's bytes).
curl -s "$base/b0/sq" >"$work/expected"
for ((j = 0; j < ${#locations[@]}; j += 2)); do
  path="${locations[$j]}"
  curl -s "$base$path" >"$work/got"
  if [ ! -s "$work/got" ] || grep -q 'Error Number' "$work/got"; then
    echo "ratios: $path does not give the page:" >&2
    iconv -f cp932 -t utf-8 <"$work/got" | grep -A1 '<PRE>' >&2 || cat "$work/nginx-error.log" >&2
    exit 1
  fi
done
cmp -s "$work/expected" <(curl -s "$base/base") ||
  { echo "ratios: the responder's bytes differ from chat.fcgi's" >&2; exit 1; }

# rounds PATH...: $rounds alternated loads of 16 connections on each PATH;
# prints a row per round and leaves each PATH's mean in means[PATH].
declare -A means
rounds() {
  local round path rps errors row
  declare -A sums=()
  echo "| round |$(printf ' %s |' "$@")"
  echo "|---:|$(printf -- '---:|%.0s' "$@")"
  for round in $(seq 1 "$rounds"); do
    row="| $round |"
    for path in "$@"; do
      read -r rps _ _ errors < <(load 16 "$base$path")
      sums[$path]="${sums[$path]:-} $rps"
      row+=" $rps$([ "$errors" = none ] || echo " ($errors)") |"
    done
    echo "$row"
  done
  row="| mean |"
  for path in "$@"; do
    # shellcheck disable=SC2086 # the runs are separate words
    means[$path]="$(mean ${sums[$path]})"
    row+=" ${means[$path]} |"
  done
  echo "$row"
}

legend="/b0: this build$([ -z "$before" ] || echo ", /b1: before"); /base: the responder; sq: SQLite, pg: PostgreSQL"
echo
echo "2. chat.fcgi against the responder under nginx (first page, requests/s, wrk -c16 for $seconds s, $processes processes each)"
echo "   (load before: $(cut -d' ' -f1-3 /proc/loadavg))"
echo
paths=()
for i in "${!builds[@]}"; do paths+=("/b$i/sq"); done
rounds "${paths[@]}" /base
echo "$legend"

echo
echo "3. chat.fcgi on PostgreSQL $("$PG_BIN/postgres" --version | awk '{print $3}') through $(pgbouncer --version | head -1) (transaction pooling, Unix socket, fsync on) against SQLite"
echo "   (first page, requests/s, wrk -c16 for $seconds s, $processes processes each; load before: $(cut -d' ' -f1-3 /proc/loadavg))"
echo
paths=()
for i in "${!builds[@]}"; do paths+=("/b$i/sq" "/b$i/pg"); done
rounds "${paths[@]}"
echo "$legend"

echo
echo "Load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| ratio |$(printf ' %s |' "${names[@]}")"
echo "|---|$(printf -- '---:|%.0s' "${names[@]}")"
row="| chat.fcgi / responder, pages per second |"
for i in "${!builds[@]}"; do row+=" **$(ratio "${means[/b$i/sq]}" "${means[/base]}")** |"; done
echo "$row"
row="| time per page, PostgreSQL / SQLite (chat.fcgi) |"
for i in "${!builds[@]}"; do row+=" **$(ratio "${means[/b$i/sq]}" "${means[/b$i/pg]}")** |"; done
echo "$row"
if [ -n "$before" ]; then
  echo
  echo "| this build / before, pages per second | |"
  echo "|---|---:|"
  echo "| chat.fcgi on SQLite | **$(ratio "${means[/b0/sq]}" "${means[/b1/sq]}")** |"
  echo "| chat.fcgi on PostgreSQL through pgbouncer | **$(ratio "${means[/b0/pg]}" "${means[/b1/pg]}")** |"
fi
echo "(chat.cgi against the floor: the table of 1.)"
