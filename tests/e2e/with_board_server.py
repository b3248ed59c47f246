"""Runs a command while a web server serves the board, then stops the server.

Usage: with_board_server.py SERVER -- COMMAND [ARG...]
SERVER is one of the names in web_servers.py (lighttpd, apache-cgi,
apache-cgid, nginx-fcgiwrap, nginx-fastcgi, ...). The command gets
BOARD_URL (the program's URL) and BOARD_STORE (the path of chat.db) in its
environment. The exit status is the command's."""

import os
import signal
import subprocess
import sys

from web_servers import SERVERS


def main(argv):
    """Returns the command's exit status; the server is stopped on
    every way out, a failed command or a SIGTERM/SIGINT included."""
    if len(argv) < 3 or argv[1] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    by_name = {server.name: server for server in SERVERS}
    if argv[0] not in by_name:
        print("unknown server %r; one of %s" % (argv[0], ", ".join(by_name)), file=sys.stderr)
        return 2
    server = by_name[argv[0]]()

    def stop_on_signal(number, _frame):
        raise SystemExit(128 + number)

    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGINT, stop_on_signal)
    server.start()
    try:
        environment = dict(os.environ, BOARD_URL=server.board_url,
                           BOARD_STORE=server.store_path)
        return subprocess.run(argv[2:], env=environment).returncode
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
