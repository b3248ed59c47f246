#!/usr/bin/env bash
# Builds the board and serves it under lighttpd on 127.0.0.1, in the foreground.
# Usage: scripts/serve.sh [--port N]   (or CHAT_PORT=N; default 8080); Ctrl-C stops it.
#
# chat.cgi and chat.db live in a data directory outside the source tree
# (CHAT_DATA_DIR; default /var/lib/quarlix-chat as root, else
# ~/.local/share/quarlix-chat). Messages are kept from one run to the next.
# Run as root, the CGI runs as the system user quarlix-chat (made when
# missing), which owns the board's directory; otherwise as the invoking user.
# The programs come from build/ (configured as a Release build when it does
# not exist yet; an existing one is built as it is configured), or from the
# build that CHAT_BUILD_DIR names.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
port="${CHAT_PORT:-8080}"
while [ $# -gt 0 ]; do
  case "$1" in
    --port) [ $# -ge 2 ] || { echo "usage: $0 [--port N]" >&2; exit 2; }; port="$2"; shift 2 ;;
    --port=*) port="${1#--port=}"; shift ;;
    *) echo "usage: $0 [--port N]" >&2; exit 2 ;;
  esac
done
case "$port" in
  '' | *[!0-9]*) echo "serve.sh: port must be a number: '$port'" >&2; exit 2 ;;
esac
if [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  echo "serve.sh: port out of range: $port" >&2; exit 2
fi

as_root=false
[ "$(id -u)" -eq 0 ] && as_root=true
if $as_root; then
  data="${CHAT_DATA_DIR:-/var/lib/quarlix-chat}"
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
cmake --build "$build" -j2 --target chat_cgi chat_admin >/dev/null

# Layout: www/ is the document root and holds only chat/ (the program and
# its store); the server's configuration stays outside the document root.
board="$data/www/chat"
mkdir -p "$board" "$data/conf"
chmod 0755 "$data" "$data/www" "$data/conf"
install -m 0755 "$build/chat.cgi" "$board/chat.cgi"
"$build/chat-admin" init "$board" >/dev/null   # keeps an existing store as it is

account=""
if $as_root; then
  # lighttpd would otherwise run the CGI as root.
  account=quarlix-chat
  if ! id "$account" >/dev/null 2>&1; then
    useradd --system --user-group --home-dir /nonexistent --no-create-home \
      --shell /usr/sbin/nologin "$account"
  fi
  # SQLite writes chat.db and, beside it, chat.db-wal and chat.db-shm.
  chown -R "$account:$account" "$board"
  if ! runuser -u "$account" -- test -w "$board/chat.db" -a -w "$board" -a -x "$board/chat.cgi"; then
    echo "serve.sh: user $account cannot reach $board; choose a CHAT_DATA_DIR it can enter" >&2
    exit 1
  fi
fi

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
  # Only chat.cgi is ever answered from the board's directory: chat.db and
  # its journal files hold every poster's mail address.
  cat <<'CONF'
$HTTP["url"] =~ "^/chat/" {
  cgi.assign = ( ".cgi" => "" )
  $HTTP["url"] !~ "^/chat/chat\.cgi$" { url.access-deny = ( "" ) }
}
CONF
} >"$conf"

echo "Quarlix CHAT: http://127.0.0.1:$port/chat/chat.cgi"
echo "  data in $board${account:+ (CGI runs as $account)}; Ctrl-C stops"
exec lighttpd -D -f "$conf"
