# Shell helpers of the benchmark scripts (serve_load.sh, fastcgi_load.sh,
# postgres/run.sh, postgres/pooled.sh), sourced by them: a scratch directory
# and its cleanup, the users the servers run as, the private PostgreSQL of
# the tests, the web servers and the loads. A script calls start_work first;
# the loads expect $seconds (how long each runs).

bench_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# start_work NAME: $work, a scratch directory (readable by the servers'
# users), removed when the script ends (kept with BENCH_KEEP=1), after every
# process in ${pids[@]} and the private PostgreSQL are stopped; and the
# users the servers run as (web_servers_as).
start_work() {
  work="$(mktemp -d "/tmp/quarlix-$1.XXXXXX")"
  chmod 0755 "$work"
  mkdir -p "$work/run" "$work/temp"
  pids=()
  trap finish_work EXIT
  web_servers_as
}

finish_work() {
  stop_pids "${pids[@]}"
  stop_postgres
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"
}

# web_servers_as: run as root, the servers and the board run as www-data
# (${user_args[@]} for spawn-fcgi, $nginx_user and $lighttpd_user for the
# configurations, $web_user); otherwise as the user running the script.
web_servers_as() {
  web_user="$(id -un)" user_args=() nginx_user="" lighttpd_user=""
  if [ "$(id -u)" -eq 0 ]; then
    web_user=www-data
    user_args=(-u www-data -g www-data -U www-data -G www-data)
    nginx_user="user www-data www-data;"
    lighttpd_user='server.username = "www-data"
server.groupname = "www-data"'
  fi
}

# give_to_web_user PATH...: the servers' user owns them (as root).
give_to_web_user() {
  [ "$(id -u)" -ne 0 ] || chown -R www-data:www-data "$@"
}

# use_build TARGET...: $build, the build whose programs a script measures:
# BENCH_BUILD as it is configured, else build/ (a Release build made when
# missing); the targets are built there.
use_build() {
  build="${BENCH_BUILD:-$bench_root/build}"
  if [ -z "${BENCH_BUILD:-}" ] && [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$bench_root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$build" -j2 --target "$@" >/dev/null
}

# require TOOL...: ends the script unless each is installed.
require() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || PATH="$PATH:/usr/sbin:/sbin"
    command -v "$tool" >/dev/null || { echo "$(basename "$0"): $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
  done
}

# start_postgres [ARGUMENTS]: the private PostgreSQL server of the tests
# (tests/e2e/database_servers.py, with pgbouncer before it unless
# --no-pooler; --fsync, --peer USER), serving until stop_postgres or the
# end of the script; its places become variables (PG_PORT, PG_SOCKET_DIR,
# PG_POOLER_PORT, PG_WORK, PG_BIN, and PGPASSFILE, exported).
start_postgres() {
  exec {postgres_input}> >(exec python3 "$bench_root/tests/e2e/database_servers.py" --env "$work/postgres.env" "$@")
  postgres_starter=$!
  for _ in $(seq 1 1200); do
    [ -f "$work/postgres.env" ] && break
    kill -0 "$postgres_starter" 2>/dev/null || break
    sleep 0.1
  done
  [ -f "$work/postgres.env" ] || { echo "$(basename "$0"): the PostgreSQL server did not start" >&2; exit 1; }
  # shellcheck disable=SC1091 # written by the starter
  . "$work/postgres.env"
  export PGPASSFILE
}

# stop_postgres: stops the private PostgreSQL server (its starter's input
# ends) and waits for it.
stop_postgres() {
  [ -n "${postgres_starter:-}" ] || return 0
  exec {postgres_input}>&-
  wait "$postgres_starter" 2>/dev/null || true
  postgres_starter=""
}

# psql_admin ARGS: psql as the superuser over the private server's socket.
psql_admin() { "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$PG_SOCKET_DIR" -p "$PG_PORT" -U postgres "$@"; }

# seed_stores N SQLITE_DB: the same N messages on SQLite (a store chat-admin
# made) and in the private PostgreSQL's table chat.
seed_stores() {
  local seed="INSERT INTO CHAT (Name, address, kakikomi, Time) SELECT 'n' || i, 'a' || i || '@x', 'text ' || i, '2026-12-12 09:05:01'"
  sqlite3 "$2" "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < $1) $seed FROM s"
  psql_admin -d chat -c "$seed FROM generate_series(1, $1) AS i"
}

# free_port: a TCP port on 127.0.0.1 that was free a moment ago.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# wait_port PORT: returns when something listens on PORT; ends the script
# after 10 s.
wait_port() {
  for _ in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "$(basename "$0"): nothing listens on port $1" >&2
  exit 1
}

# stop_pids PID...: SIGTERM to each, SIGKILL to what still runs 5 s later.
stop_pids() {
  [ $# -gt 0 ] || return 0
  for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null || true
  done
}

# load CONNECTIONS URL [WRK ARGS]: wrk for $seconds s; prints "requests/s
# p50 p99 errors".
load() {
  local connections="$1" url="$2" threads=2
  shift 2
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

# spawn NAME DIR PROGRAM [ARGS]: $processes copies of PROGRAM under
# spawn-fcgi on $work/run/NAME.sock, as ${user_args[@]} says; their ids
# join ${pids[@]}.
spawn() {
  local name="$1" dir="$2"
  shift 2
  spawn-fcgi -s "$work/run/$name.sock" -M 0660 -F "$processes" -P "$work/run/$name.pid" -d "$dir" \
    "${user_args[@]}" -- "$@" >/dev/null
  mapfile -t -O "${#pids[@]}" pids <"$work/run/$name.pid"
}

# start_nginx PORT [PATH SOCKET]...: nginx with one worker on 127.0.0.1:PORT
# (as $nginx_user says), passing each PATH to $work/run/SOCKET.sock; its id
# joins ${pids[@]}.
start_nginx() {
  local port="$1" locations=""
  shift
  while [ $# -ge 2 ]; do
    locations+="    location = $1 { include /etc/nginx/fastcgi_params; fastcgi_pass unix:$work/run/$2.sock; }
"
    shift 2
  done
  mkdir -p "$work/temp"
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
    listen 127.0.0.1:$port;
$locations  }
}
CONF
  nginx -p "$work" -c "$work/nginx.conf" -g "daemon off;" &
  pids+=($!)
}

# alternate URL_A URL_B: three loads of 16 connections on each, alternated;
# prints a table row for each run and sets a_mean and b_mean (requests/s).
alternate() {
  local a_runs=() b_runs=() run a_rps b_rps a_errors b_errors
  for run in 1 2 3; do
    read -r a_rps _ _ a_errors < <(load 16 "$1")
    read -r b_rps _ _ b_errors < <(load 16 "$2")
    a_runs+=("$a_rps") b_runs+=("$b_rps")
    echo "| $run | $a_rps | $b_rps | $a_errors / $b_errors |"
  done
  a_mean="$(mean "${a_runs[@]}")" b_mean="$(mean "${b_runs[@]}")"
}

# posting_body: what the board's form sends for a posting, code page 932,
# %-escaped.
posting_body() { python3 "$bench_root/bench/posting_body.py"; }

# stored_postings DB: how many of the load's postings the SQLite store DB
# holds.
stored_postings() { sqlite3 "$1" "SELECT count(*) FROM CHAT WHERE Name = '山田太郎'"; }

# write_post_lua: $work/post.lua, with which wrk posts what the board's form
# sends.
write_post_lua() {
  local body
  body="$(posting_body)"
  cat >"$work/post.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.body = "$body"
LUA
}

# start_lighttpd PORT [LINE]...: lighttpd with mod_cgi (and mod_setenv) on
# 127.0.0.1:PORT serving $work/cgi, as $lighttpd_user says, with the
# further configuration LINEs; its id joins ${pids[@]}.
start_lighttpd() {
  local port="$1"
  shift
  {
    echo "server.document-root = \"$work/cgi\""
    echo 'server.bind = "127.0.0.1"'
    echo "server.port = $port"
    echo 'server.modules = ( "mod_cgi", "mod_setenv" )'
    echo 'cgi.assign = ( ".cgi" => "" )'
    echo "server.errorlog = \"$work/run/lighttpd-error.log\""
    echo "$lighttpd_user"
    printf '%s\n' "$@"
  } >"$work/lighttpd.conf"
  lighttpd -D -f "$work/lighttpd.conf" &
  pids+=($!)
}
