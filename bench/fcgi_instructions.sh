#!/usr/bin/env bash
# Instructions per first-page request (callgrind), figures that stay the same
# from run to run on a machine whose wall-clock times do not:
#   - chat.fcgi and bench_baseline_fcgi, each one process under callgrind
#     serving FEW and then MANY requests from bench_fcgi_pages (nginx's
#     parameters, a new connection each); the difference over MANY - FEW is
#     the cost of one request, the process's start and end left out;
#   - chat.cgi, one whole process for the same page.
#
# usage: bench/fcgi_instructions.sh BUILDDIR STOREDIR [FEW MANY] [CGI]
# BUILDDIR holds chat.fcgi, chat.cgi and bench/; STOREDIR's chat.db is
# copied. FEW and MANY default to 100 and 1100.
set -euo pipefail
build="$1" store="$2" few="${3:-100}" many="${4:-1100}" cgi="${5:-$1/chat.cgi}"
command -v valgrind >/dev/null || { echo "fcgi_instructions: valgrind is missing" >&2; exit 1; }
for program in "$build/chat.fcgi" "$cgi" "$build/bench/bench_baseline_fcgi" "$build/bench/bench_fcgi_pages"; do
  [ -x "$program" ] || { echo "fcgi_instructions: $program is not built" >&2; exit 1; }
done
work="$(mktemp -d /tmp/quarlix-instructions.XXXXXX)"
trap '[ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"' EXIT
cp "$store/chat.db" "$work/chat.db"
[ -f "$store/chat.db-wal" ] && cp "$store/chat.db-wal" "$work/chat.db-wal"
cp "$build/chat.fcgi" "$work/chat.fcgi"
cp "$cgi" "$work/chat.cgi"
cp "$build/bench/bench_baseline_fcgi" "$work/baseline.fcgi"
(cd "$work" && env -i REQUEST_METHOD=GET SCRIPT_NAME=/chat.fcgi ./chat.cgi >"$work/page")

# The instructions a callgrind output file counts in all.
total() { awk '/^(summary|totals):/ { print $2; exit }' "$1"; }

# served PROGRAM COUNT [ARGS]: the instructions of PROGRAM serving COUNT
# requests, started on a new listening socket as descriptor 0.
served() {
  local program="$1" count="$2"
  shift 2
  local out="$work/callgrind.$(basename "$program").$count"
  rm -f "$work/sock"
  python3 -c '
import os, socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(128)
os.dup2(s.fileno(), 0)
os.execvp(sys.argv[2], sys.argv[2:])' "$work/sock" \
    env -i valgrind -q --tool=callgrind --callgrind-out-file="$out" "$program" "$@" &
  local pid=$!
  for _ in $(seq 1 100); do [ -S "$work/sock" ] && break; sleep 0.05; done
  "$build/bench/bench_fcgi_pages" "$work/sock" "$count" >"$work/driver.out" ||
    { cat "$work/driver.out" >&2; kill "$pid"; exit 1; }
  kill -TERM "$pid"
  wait "$pid" || true
  total "$out"
}

per_request() {  # per_request PROGRAM [ARGS]
  local a b
  a="$(served "$1" "$few" "${@:2}")"
  b="$(served "$1" "$many" "${@:2}")"
  echo $(( (b - a) / (many - few) ))
}

fcgi="$(per_request "$work/chat.fcgi")"
base="$(per_request "$work/baseline.fcgi" "$work/page")"
(cd "$work" && env -i REQUEST_METHOD=GET SCRIPT_NAME=/chat.fcgi \
  valgrind -q --tool=callgrind --callgrind-out-file="$work/callgrind.cgi" ./chat.cgi >/dev/null)
cgi_total="$(total "$work/callgrind.cgi")"

echo "Instructions per first-page request (callgrind; $(( many - few )) requests between $few and $many served, $(wc -c <"$work/page") bytes)"
echo
echo "| program | instructions per request |"
echo "|---|---:|"
echo "| chat.fcgi | $fcgi |"
echo "| bench_baseline_fcgi | $base |"
echo "| ratio | $(python3 -c "import sys; print('%.2f' % (int(sys.argv[1]) / int(sys.argv[2])))" "$fcgi" "$base") |"
echo "| chat.cgi, the whole process | $cgi_total |"
