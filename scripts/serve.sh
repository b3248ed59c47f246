#!/usr/bin/env bash
# Builds the board and serves it for real under lighttpd on 127.0.0.1.
# Usage: scripts/serve.sh [--port N]   (or CHAT_PORT=N); Ctrl-C stops it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
port="${CHAT_PORT:-8080}"
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port="$2"; shift 2 ;;
    --port=*) port="${1#--port=}"; shift ;;
    *) echo "usage: $0 [--port N]" >&2; exit 2 ;;
  esac
done
cd "$root"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCHAT_BUILD_TESTS=OFF >/dev/null
cmake --build build -j2 --target chat_cgi chat_admin >/dev/null
data="${CHAT_DATA_DIR:-$HOME/.local/share/quarlix-chat}"
mkdir -p "$data/chat" "$data/run"
install -m 0755 build/chat.cgi "$data/chat/chat.cgi"
build/chat-admin init "$data/chat" >/dev/null
cat > "$data/run/lighttpd.conf" <<CONF
server.document-root = "$data"
server.bind = "127.0.0.1"
server.port = $port
server.modules = ( "mod_access", "mod_cgi" )
server.errorlog = "$data/run/error.log"
mimetype.assign = ( ".html" => "text/html" )
\$HTTP["url"] =~ "^/chat/" {
  cgi.assign = ( ".cgi" => "" )
  \$HTTP["url"] !~ "^/chat/chat\\.cgi\$" { url.access-deny = ( "" ) }
}
url.access-deny = ( ".db", ".db-wal", ".db-shm" )
CONF
echo "Quarlix CHAT: http://127.0.0.1:$port/chat/chat.cgi   (data in $data; Ctrl-C stops)"
exec lighttpd -D -f "$data/run/lighttpd.conf"
