"""HAProxy in front of the board hosts, as docs/SCALING.md gives it: a health
check that reads the board's first page, and a retry rule that asks another
host for a page but never sends a posting twice."""

import os
import shutil
import socket
import subprocess
import tempfile
import time

from web_servers import free_loopback_port, server_program

# The balancer's configuration as docs/SCALING.md gives it; the tests put
# their own addresses in place of the example ones.
HAPROXY_CONFIG = """\
defaults
  mode http
  timeout connect 2s
  timeout client 30s
  timeout server 10s
  timeout check 3s

frontend board
  bind :80
  default_backend board_hosts

backend board_hosts
  balance roundrobin
  # A host whose board cannot reach its store answers 503: out at the first
  # such answer to a visitor or to the check, until the check gets the first
  # page again.
  option httpchk GET /chat/chat.cgi
  http-check expect status 200
  default-server inter 500ms fall 2 rise 2 observe layer7 error-limit 1 on-error mark-down
  # A request a host could not serve (no connection, no answer, 503) is
  # asked of another host, unless it may store a posting: the board stores
  # one only from a request with a field named kakikomi.
  retries 2
  option redispatch 1
  retry-on conn-failure empty-response 503
  option http-buffer-request
  # Each host takes the visitor's address from X-Forwarded-For, as the
  # posting rules need (else every visitor is the balancer).
  option forwardfor
  acl may_post req.body,lower -m sub kakikomi
  acl may_post query,lower -m sub kakikomi
  http-request disable-l7-retry if may_post
  server host-a 192.0.2.11:80 check
  server host-b 192.0.2.12:80 check
"""
EXAMPLE_HOSTS = ("192.0.2.11:80", "192.0.2.12:80")


class Balancer:
    """HAProxy on 127.0.0.1 in front of `hosts` (two started board hosts that
    serve the board at `script_path`), with a stats socket for the tests."""

    name = "balancer"
    address = "127.0.0.1"
    script_path = "/chat/chat.cgi"

    def __init__(self, hosts):
        self.hosts = hosts
        self.work = None
        self.process = None
        self.port = None

    @property
    def stats_socket(self):
        return os.path.join(self.work, "stats.sock")

    def start(self):
        self.work = tempfile.mkdtemp(prefix="chat-balancer-")
        self.port = free_loopback_port()
        config = HAPROXY_CONFIG.replace("bind :80", "bind %s:%d" % (self.address, self.port))
        for example, host in zip(EXAMPLE_HOSTS, self.hosts):
            config = config.replace(example, "%s:%d" % (host.address, host.port))
        path = os.path.join(self.work, "haproxy.cfg")
        with open(path, "w") as out:
            out.write("global\n  stats socket %s level admin\n\n" % self.stats_socket + config)
        self.log = open(os.path.join(self.work, "haproxy.log"), "wb")
        self.process = subprocess.Popen([server_program("haproxy"), "-db", "-f", path], stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            try:
                socket.create_connection((self.address, self.port), timeout=1).close()
                if all(state == "UP" for state, _ in self.servers().values()):
                    return
            except OSError:
                pass
            time.sleep(0.1)
        text = self.log_text()
        self.stop()
        raise RuntimeError("haproxy did not come up with both hosts:\n" + text)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None
        if self.work is not None:
            self.log.close()
            shutil.rmtree(self.work, ignore_errors=True)
            self.work = None

    def servers(self):
        """Each host's state as the health check sees it ("UP", "DOWN", ...)
        and how many requests it was given: {"host-a": (state, count), ...}."""
        with socket.socket(socket.AF_UNIX) as stats:
            stats.connect(self.stats_socket)
            stats.sendall(b"show stat\n")
            text = b""
            while True:
                chunk = stats.recv(65536)
                if not chunk:
                    break
                text += chunk
        lines = text.decode().splitlines()
        columns = lines[0].lstrip("# ").split(",")
        rows = [dict(zip(columns, line.split(","))) for line in lines[1:] if line]
        return {row["svname"]: (row["status"].split(" ")[0], int(row["stot"] or 0))
                for row in rows if row["pxname"] == "board_hosts" and row["svname"].startswith("host-")}

    def wait_for(self, server, state, seconds=15):
        """Waits until `server` has `state`; gives the time it had it."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.servers()[server][0] == state:
                return time.monotonic()
            time.sleep(0.05)
        raise AssertionError("%s did not become %s: %s" % (server, state, self.servers()))

    def log_text(self):
        with open(os.path.join(self.work, "haproxy.log"), errors="replace") as log:
            return log.read()[-4000:]
