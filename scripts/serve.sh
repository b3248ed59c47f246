#!/usr/bin/env bash
# Builds the board and serves it on 127.0.0.1, in the foreground: chat.cgi
# under lighttpd (the default), or chat.fcgi under nginx.
# Usage: scripts/serve.sh [--port N] [--server lighttpd|nginx]
#   (or CHAT_PORT=N; default 8080); Ctrl-C stops it.
#
# The program and chat.db live in a data directory outside the source tree
# (CHAT_DATA_DIR; default /var/local/quarlix-chat as root, else
# ~/.local/share/quarlix-chat). Messages are kept from one run to the next.
# Run as root, the program runs as the system user quarlix-chat (made when
# missing), which owns the board's directory; otherwise as the invoking user.
# The programs come from build/ (configured as a Release build when it does
# not exist yet; an existing one is built as it is configured), or from the
# build that CHAT_BUILD_DIR names.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
port="${CHAT_PORT:-8080}"
server=lighttpd
usage() { echo "usage: $0 [--port N] [--server lighttpd|nginx]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --port) [ $# -ge 2 ] || usage; port="$2"; shift 2 ;;
    --port=*) port="${1#--port=}"; shift ;;
    --server) [ $# -ge 2 ] || usage; server="$2"; shift 2 ;;
    --server=*) server="${1#--server=}"; shift ;;
    *) usage ;;
  esac
done
case "$server" in
  lighttpd | nginx) ;;
  *) echo "serve.sh: unknown server '$server' (lighttpd or nginx)" >&2; exit 2 ;;
esac
case "$port" in
  '' | *[!0-9]*) echo "serve.sh: port must be a number: '$port'" >&2; exit 2 ;;
esac
if [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  echo "serve.sh: port out of range: $port" >&2; exit 2
fi

as_root=false
[ "$(id -u)" -eq 0 ] && as_root=true
if $as_root; then
  data="${CHAT_DATA_DIR:-/var/local/quarlix-chat}"
else
  data="${CHAT_DATA_DIR:-$HOME/.local/share/quarlix-chat}"
fi
mkdir -p "$data"
data="$(cd "$data" && pwd -P)"
case "$data/" in
  "$root"/*) echo "serve.sh: the data directory must lie outside the source tree: $data" >&2; exit 2 ;;
esac

cd "$root"
# What building and serving need; no database server, browser or other web
# server.
scripts/install-deps.sh build admin serve
source scripts/lib/build-dir.sh
chat_use_build_dir "$root/build"
build="$CHAT_BUILD_DIR"
if [ "$server" = nginx ]; then
  program=chat.fcgi target=chat_fcgi
else
  program=chat.cgi target=chat_cgi
fi
cmake --build "$build" -j2 --target "$target" chat_admin >/dev/null

# Layout: www/ is the document root and holds only chat/ (the program and
# its store); the server's configuration and sockets stay outside it.
board="$data/www/chat"
mkdir -p "$board" "$data/conf" "$data/run"
chmod 0755 "$data" "$data/www" "$data/conf"
# chat.db holds every poster's mail address: only the board's user reads it,
# as the package keeps it (0640 in a 0750 directory); a store made by an
# earlier, more open version is narrowed too.
chmod 0750 "$board"
install -m 0755 "$build/$program" "$board/$program"
"$build/chat-admin" init "$board" >/dev/null   # keeps an existing store as it is
chmod 0640 "$board/chat.db"

account=""
if $as_root; then
  # lighttpd would otherwise run the CGI as root.
  account=quarlix-chat
  if ! id "$account" >/dev/null 2>&1; then
    useradd --system --user-group --home-dir /nonexistent --no-create-home \
      --shell /usr/sbin/nologin "$account"
  fi
  # SQLite writes chat.db and, beside it, chat.db-wal and chat.db-shm; the
  # FastCGI socket is made in run/.
  chown -R "$account:$account" "$board" "$data/run"
  if ! runuser -u "$account" -- test -w "$board/chat.db" -a -w "$board" -a -x "$board/$program"; then
    echo "serve.sh: user $account cannot reach $board; choose a CHAT_DATA_DIR it can enter" >&2
    exit 1
  fi
fi

url="http://127.0.0.1:$port/chat/$program"
if [ "$server" = lighttpd ]; then
  conf="$data/conf/lighttpd.conf"
  {
    echo "server.document-root = \"$data/www\""
    echo 'server.bind = "127.0.0.1"'
    echo "server.port = $port"
    echo 'server.modules = ( "mod_access", "mod_redirect", "mod_cgi" )'
    if [ -n "$account" ]; then
      echo "server.username = \"$account\""
      echo "server.groupname = \"$account\""
    fi
    echo 'url.redirect = ( "^/$" => "/chat/chat.cgi" )'
    # What one client may hold (docs/DEPLOYMENT.md, "Limits per client"):
    # lighttpd has no limit per address, so it keeps room for a flood's
    # connections beside the visitors' and drops idle ones soon.
    cat <<'CONF'
server.max-fds = 16384
server.max-connections = 8192
server.max-read-idle = 10
server.max-write-idle = 30
server.max-keep-alive-idle = 5
CONF
    # Only chat.cgi is ever answered from the board's directory: chat.db and
    # its journal files hold every poster's mail address.
    cat <<'CONF'
$HTTP["url"] =~ "^/chat/" {
  cgi.assign = ( ".cgi" => "" )
  $HTTP["url"] !~ "^/chat/chat\.cgi$" { url.access-deny = ( "" ) }
}
CONF
  } >"$conf"
  echo "Quarlix CHAT: $url"
  echo "  data in $board${account:+ (CGI runs as $account)}; Ctrl-C stops"
  exec lighttpd -D -f "$conf"
fi

# nginx + chat.fcgi: spawn-fcgi starts chat.fcgi on a Unix socket (the
# listening socket as its descriptor 0) and is started again whenever the
# process ends; nginx passes the board's requests to that socket.
socket="$data/run/chat.sock"
temp="$data/conf/nginx-temp"
mkdir -p "$temp"
conf="$data/conf/nginx.conf"
{
  echo "worker_processes 1;"
  echo "pid $data/conf/nginx.pid;"
  echo "error_log stderr warn;"
  [ -z "$account" ] || echo "user $account $account;"
  # Room for a flood's connections beside the visitors' (one worker, each
  # connection a descriptor or two).
  echo "worker_rlimit_nofile 8192;"
  echo "events { worker_connections 4096; }"
  echo "http {"
  echo "access_log off;"
  # What one client may hold and send (docs/DEPLOYMENT.md, "Limits per
  # client").
  cat <<'CONF'
limit_conn_zone $binary_remote_addr zone=chat_clients:1m;
limit_req_zone $binary_remote_addr zone=chat_pages:1m rate=5r/s;
map $request_method $chat_posting_client {
  POST $binary_remote_addr;
  default "";
}
limit_req_zone $chat_posting_client zone=chat_postings:1m rate=6r/m;
limit_conn_status 429;
limit_req_status 429;
# A flood is refused thousands of times a second: not a line in the log for each.
limit_conn_log_level info;
limit_req_log_level info;
client_header_timeout 10s;
client_body_timeout 10s;
send_timeout 10s;
keepalive_timeout 10s;
CONF
  for kind in client_body fastcgi proxy scgi uwsgi; do echo "${kind}_temp_path $temp/$kind;"; done
  echo "server {"
  echo "listen 127.0.0.1:$port;"
  echo "root $data/www;"
  echo "absolute_redirect off;"
  echo "location = / { return 302 /chat/chat.fcgi; }"
  # Nothing in the board's directory is served but chat.fcgi's answers.
  cat <<CONF
location /chat/ {
  deny all;
}
location = /chat/chat.fcgi {
  limit_conn chat_clients 8;
  limit_req zone=chat_pages burst=20 nodelay;
  limit_req zone=chat_postings burst=2 nodelay;
  include /etc/nginx/fastcgi_params;
  fastcgi_pass unix:$socket;
  add_header Content-Security-Policy "default-src 'none'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'" always;
  add_header X-Content-Type-Options nosniff always;
  add_header X-Frame-Options DENY always;
  add_header Referrer-Policy same-origin always;
}
CONF
  echo "}"
  echo "}"
} >"$conf"
PATH="$PATH:/usr/sbin:/sbin"
spawn_user=()
[ -z "$account" ] || spawn_user=(-u "$account" -g "$account" -U "$account" -G "$account")
stop_child() {  # SIGTERM, and SIGKILL when the process has not ended 5 s later
  kill "$child" 2>/dev/null || return 0
  for _ in $(seq 1 50); do
    kill -0 "$child" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$child" 2>/dev/null || true
}
(
  # A subshell of its own: it ends when serve.sh stops it (SIGTERM).
  trap 'stop_child; exit 0' TERM
  while :; do
    spawn-fcgi -n -s "$socket" -M 0660 "${spawn_user[@]}" -- "$board/chat.fcgi" &
    child=$!
    wait "$child" || true
    sleep 1
  done
) &
supervisor=$!
nginx -p "$data/conf" -c "$conf" -g "daemon off;" &
nginx_pid=$!
stop() {
  trap - INT TERM EXIT
  kill "$nginx_pid" "$supervisor" 2>/dev/null || true
  wait
  exit 0
}
trap stop INT TERM EXIT
echo "Quarlix CHAT: $url"
echo "  data in $board${account:+ (chat.fcgi runs as $account)}; Ctrl-C stops"
# Until Ctrl-C, or until nginx ends by itself.
wait "$nginx_pid" || true
