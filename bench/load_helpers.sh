# Shell helpers of the load benchmarks (fastcgi_load.sh, postgres/pooled.sh),
# sourced by them. They expect $work (a scratch directory) and $seconds (how
# long each load runs).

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

# write_post_lua: $work/post.lua, with which wrk posts what the board's form
# sends (posting_body.py).
write_post_lua() {
  local body
  body="$(python3 "$(dirname "${BASH_SOURCE[0]}")/posting_body.py")"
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
