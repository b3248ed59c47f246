#!/usr/bin/env bash
# The operator's procedures on a scratch board: backup and a restore into the
# live store that gives no id out twice, and a move by export and import
# compared with cmp. Then the operator's guides themselves (README.md and
# docs/DEPLOYMENT.md, POSTGRESQL.md, OPERATIONS.md, MIGRATING.md), every
# command block run as written, in order, on a scratch system of their own
# (tests/e2e/test_operator_guides.py): a guide command that fails fails the
# stage. (Each chat-admin subcommand has its own tests in tests/admin, run by
# 10-unit.sh.)
set -euo pipefail
source "$(dirname "$0")/../lib/build-dir.sh"
chat_use_build_dir
cmake --build "$CHAT_BUILD_DIR" -j2 --target chat_admin chat_cgi >/dev/null
admin="$CHAT_BUILD_DIR/chat-admin"
work="$(mktemp -d /tmp/chat-admin-procedures-XXXXXX)"
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() {  # check NAME COMMAND...: runs the command, counts the result
  local name="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
  fi
}

mkdir "$work/board" "$work/moved"
cp "$CHAT_BUILD_DIR/chat.cgi" "$work/board/"
"$admin" init "$work/board" >/dev/null
visitor=0
post() {  # post TEXT [DIR]: one posting through chat.cgi, on the board in DIR (default: board)
  local body="name=n&address=a&kakikomi=$1&B1=x"
  # Each posting from a visitor of its own, as the posting rules' interval
  # per address lets many visitors post at once.
  visitor=$((visitor + 1))
  (cd "$work/${2:-board}" && printf '%s' "$body" | env -i REQUEST_METHOD=POST SCRIPT_NAME=/chat.cgi \
    REMOTE_ADDR="198.18.0.$visitor" \
    CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body} ./chat.cgi >/dev/null)
}
for i in 1 2 3 4 5; do post "message+$i%82%A0%0D%0Aline"; done

# Backup, removal, restore into the live file.
"$admin" backup --dir "$work/board" "$work/backup.db" >/dev/null
before="$("$admin" export --dir "$work/board" 2>/dev/null | sed '$d')"
check "the board stored the five postings" test "$(printf '%s\n' "$before" | grep -c '"id":')" = 5
"$admin" delete --dir "$work/board" 2 4 >/dev/null
post "after+the+backup"
"$admin" restore --dir "$work/board" "$work/backup.db" >/dev/null
after="$("$admin" export --dir "$work/board" 2>/dev/null | sed '$d')"
check "restore brings back the backed-up messages exactly" test "$before" = "$after"
check "the restored store passes integrity_check" \
  test "$(sqlite3 "$work/board/chat.db" 'PRAGMA integrity_check')" = ok
post "after+the+restore"
check "a posting after the restore gets an id above the one given out before it" \
  test "$(sqlite3 "$work/board/chat.db" "SELECT id FROM CHAT WHERE kakikomi = 'after the restore'")" = 7
"$admin" restore --dir "$work/board" "$work/backup.db" >/dev/null

# A move: export, init, import, export again, cmp. The newest message is
# removed first: the moved store must not give its id out again.
"$admin" delete --dir "$work/board" 5 >/dev/null
"$admin" export --dir "$work/board" >"$work/chat.jsonl" 2>/dev/null
check "the export ends with the id counter" test "$(tail -n 1 "$work/chat.jsonl")" = '{"id_counter":7}'
"$admin" init "$work/moved" >/dev/null
"$admin" import --dir "$work/moved" "$work/chat.jsonl" >/dev/null
check "the moved store exports the same bytes" \
  bash -c "'$admin' export --dir '$work/moved' 2>/dev/null | cmp -s - '$work/chat.jsonl'"
cp "$CHAT_BUILD_DIR/chat.cgi" "$work/moved/"
post moved moved
check "a posting after the move gets an id above the removed newest one" \
  test "$(sqlite3 "$work/moved/chat.db" "SELECT id FROM CHAT WHERE kakikomi = 'moved'")" = 8

# The guides, on a scratch system: its own mounts (an overlay of this
# machine), processes and network, so that /srv, /etc, ports 80 and 5432 and
# the rest are its own and vanish with it.
if [ "$(id -u)" -ne 0 ]; then
  echo "the guides' walk needs root (namespaces, an overlay, chroot)" >&2
  failed=$((failed + 1))
else
  check "the operator's guides run as written" env -C "$chat_root/tests/e2e" \
    unshare --mount --net --pid --fork --kill-child python3 -m unittest -v test_operator_guides
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
