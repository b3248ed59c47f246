"""Real web servers for end-to-end tests: lighttpd, Apache httpd and nginx, each
started on a free loopback port with its own configuration in a temporary
directory, serving chat.cgi (as CGI, or through fcgiwrap) or chat.fcgi (as a
FastCGI responder) with a fresh chat.db beside it, and stopped again."""

import os
import pwd
import shutil
import signal
import socket
import sqlite3
import stat
import subprocess
import tempfile
import time

REPO_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD_DIR = os.environ.get("CHAT_BUILD_DIR", os.path.join(REPO_ROOT, "build"))
APACHE_MODULES = "/usr/lib/apache2/modules"
# The unprivileged user the CGI runs as when the tests run as root.
CGI_USER = "www-data"
SCRIPT_PATH = "/chat/chat.cgi"
FASTCGI_SCRIPT_PATH = "/chat/chat.fcgi"


def max_request_bytes():
    """The largest request body the built program reads, as the
    build was configured (CHAT_MAX_REQUEST_BYTES in the build's cache)."""
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith("CHAT_MAX_REQUEST_BYTES:"):
                return int(line.split("=", 1)[1])
    raise AssertionError("CHAT_MAX_REQUEST_BYTES is not in the build's cache")

# The README's lighttpd snippet, as a deployer would paste it.
LIGHTTPD_CHAT_BLOCK = r"""
$HTTP["url"] =~ "^/chat/" {
  cgi.assign = ( ".cgi" => "" )
  $HTTP["url"] !~ "^/chat/chat\.cgi$" { url.access-deny = ( "" ) }
}
"""

# lighttpd gives a CGI program its own standard error, which a daemon has
# nowhere: the file it gives them instead, where chat.cgi's line about a
# failure lands (docs/DEPLOYMENT.md).
LIGHTTPD_BREAKAGE_LOG_BLOCK = """\
server.breakagelog = "/var/log/lighttpd/breakage.log"
"""

# Security headers the web server adds to the board's responses (the program
# writes none of its own), as docs/DEPLOYMENT.md gives them for each server.
SECURITY_HEADERS = {
    "Content-Security-Policy": "default-src 'none'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'",
    "X-Content-Type-Options": "nosniff",
    "X-Frame-Options": "DENY",
    "Referrer-Policy": "same-origin",
}

LIGHTTPD_SECURITY_BLOCK = r"""
server.modules += ( "mod_setenv" )
$HTTP["url"] =~ "^/chat/" {
  setenv.add-response-header = (
    "Content-Security-Policy" => "default-src 'none'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'",
    "X-Content-Type-Options" => "nosniff",
    "X-Frame-Options" => "DENY",
    "Referrer-Policy" => "same-origin"
  )
}
"""

APACHE_SECURITY_BLOCK = """
<Directory {chat_dir}>
  Header always set Content-Security-Policy "default-src 'none'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'"
  Header always set X-Content-Type-Options "nosniff"
  Header always set X-Frame-Options "DENY"
  Header always set Referrer-Policy "same-origin"
</Directory>
"""

# The README's Apache snippet with /srv/chat replaced by the board's directory.
APACHE_CHAT_BLOCK = """
<IfModule reqtimeout_module>
  RequestReadTimeout header=10-20,MinRate=500 body=10,MinRate=500
</IfModule>
ScriptAlias /chat/chat.cgi {chat_dir}/chat.cgi
<Directory {chat_dir}>
  LimitRequestBody {max_request_bytes}
  Require all denied
  <Files "chat.cgi">
    Options +ExecCGI
    Require all granted
  </Files>
</Directory>
"""


# The deployment guide's blocks for the FastCGI deployments, as a deployer
# pastes them: the board in /srv/chat, sockets in /run/quarlix-chat. The tests
# run them with those two directories replaced by their own (deployed()).
SECURITY_HEADERS_NGINX = """\
  add_header Content-Security-Policy "default-src 'none'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'" always;
  add_header X-Content-Type-Options nosniff always;
  add_header X-Frame-Options DENY always;
  add_header Referrer-Policy same-origin always;
"""

NGINX_FASTCGI_BLOCK = """\
location /chat/ {
  deny all;
}
location = /chat/chat.fcgi {
  include /etc/nginx/fastcgi_params;
  fastcgi_pass unix:/run/quarlix-chat/chat.sock;
""" + SECURITY_HEADERS_NGINX + """\
}
"""

NGINX_FCGIWRAP_BLOCK = """\
location /chat/ {
  deny all;
}
location = /chat/chat.cgi {
  # CHAT_MAX_REQUEST_BYTES: fcgiwrap answers 502 when chat.cgi refuses a
  # longer body unread, so nginx refuses it first (413).
  client_max_body_size 65536;
  include /etc/nginx/fastcgi_params;
  fastcgi_param SCRIPT_FILENAME /srv/chat/chat.cgi;
  fastcgi_pass unix:/run/quarlix-chat/fcgiwrap.sock;
""" + SECURITY_HEADERS_NGINX + """\
}
"""

LIGHTTPD_FASTCGI_BLOCK = r"""
$HTTP["url"] =~ "^/chat/" {
  $HTTP["url"] !~ "^/chat/chat\.fcgi$" { url.access-deny = ( "" ) }
}
fastcgi.server = ( "/chat/chat.fcgi" => ( (
  "socket" => "/run/quarlix-chat/chat.sock",
  "bin-path" => "/srv/chat/chat.fcgi",
  "max-procs" => 2,
  "check-local" => "disable",
) ) )
"""

APACHE_PROXY_FCGI_BLOCK = """
Alias /chat/chat.fcgi /srv/chat/chat.fcgi
<Directory /srv/chat>
  Require all denied
  <Files "chat.fcgi">
    SetHandler "proxy:unix:/run/quarlix-chat/chat.sock|fcgi://localhost/"
    Require all granted
  </Files>
</Directory>
"""

# What one client may hold and send, as docs/DEPLOYMENT.md ("Limits per
# client") and scripts/serve.sh give it: nginx's http-level lines, the lines
# atop the board's location, and lighttpd's.
NGINX_LIMITS_HTTP_BLOCK = """\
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
"""

NGINX_LIMITS_LOCATION_LINES = """\
  limit_conn chat_clients 8;
  limit_req zone=chat_pages burst=20 nodelay;
  limit_req zone=chat_postings burst=2 nodelay;
"""

LIGHTTPD_LIMITS_BLOCK = """\
server.max-fds = 16384
server.max-connections = 8192
server.max-read-idle = 10
server.max-write-idle = 30
server.max-keep-alive-idle = 5
"""


# The visitor's address behind a balancer or proxy (192.0.2.10 in the
# guide; the tests' own client address in the tests): REMOTE_ADDR is set from
# the X-Forwarded-For header of requests that come from it, and of no other.
EXAMPLE_PROXY = "192.0.2.10"

NGINX_REAL_IP_BLOCK = """\
set_real_ip_from 192.0.2.10;
real_ip_header X-Forwarded-For;
"""

LIGHTTPD_REAL_IP_BLOCK = """
server.modules += ( "mod_extforward" )
extforward.forwarder = ( "192.0.2.10" => "trust" )
extforward.headers = ( "X-Forwarded-For" )
"""

APACHE_REAL_IP_BLOCK = """
RemoteIPHeader X-Forwarded-For
RemoteIPInternalProxy 192.0.2.10
"""


def free_loopback_port(address="127.0.0.1"):
    """A TCP port on `address` (a loopback address) that was free
    a moment ago."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((address, 0))
        return probe.getsockname()[1]


def server_program(name):
    """The path of a server program; /usr/sbin is searched too,
    since it is not on every user's PATH."""
    found = shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
    if found is None:
        raise RuntimeError("%s is not installed (scripts/install-deps.sh installs it)" % name)
    return found


def running_as_root():
    return os.geteuid() == 0


def process_alive(pid):
    """True while `pid` names a process that has not ended (a
    zombie that nobody reaps counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as status:
            return status.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def program_processes(program):
    """The ids of running processes whose executable is `program`
    (all of them as root; otherwise those the caller may look at)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == program:
                    found.append(int(entry))
            except OSError:
                pass  # ended meanwhile, or not ours to look at
    return found


class SpawnedFastcgi:
    """FastCGI processes started by spawn-fcgi: it binds the Unix socket,
    forks `children` copies of the command with the listening socket as
    descriptor 0 (as the CGI's user when run as root, which also owns the
    socket) and exits. They live in sessions of their own, so they are
    stopped by their process ids."""

    def __init__(self, command, socket_path, children, pid_file):
        self.command = command
        self.socket_path = socket_path
        self.children = children
        self.pid_file = pid_file
        self.pids = []

    def start(self):
        """On return every child is running and the socket
        accepts connections; raises RuntimeError otherwise (nothing left
        running)."""
        arguments = [server_program("spawn-fcgi"), "-s", self.socket_path, "-M", "0660",
                     "-F", str(self.children), "-P", self.pid_file]
        if running_as_root():
            arguments += ["-u", CGI_USER, "-g", CGI_USER, "-U", CGI_USER, "-G", CGI_USER]
        spawned = subprocess.run(arguments + ["--"] + self.command, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        if os.path.exists(self.pid_file):
            with open(self.pid_file) as pids:
                self.pids = [int(line) for line in pids.read().split()]
        if spawned.returncode != 0 or len(self.pids) != self.children:
            self.stop()
            raise RuntimeError("spawn-fcgi failed (%d): %s" % (spawned.returncode, spawned.stdout.decode(errors="replace")))
        time.sleep(0.2)  # a program that cannot serve ends at once
        if not all(process_alive(pid) for pid in self.pids):
            self.stop()
            raise RuntimeError("%s ended right after spawn-fcgi started it" % self.command[0])

    def stop(self):
        """Every child has ended on return (SIGTERM, and SIGKILL
        for what still runs 5 s later); harmless when called twice."""
        for pid in self.pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 5
        while any(process_alive(pid) for pid in self.pids) and time.monotonic() < deadline:
            time.sleep(0.05)
        for pid in self.pids:
            if process_alive(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.pids = []
        if os.path.exists(self.socket_path):
            os.remove(self.socket_path)


class BoardServer:
    """One web server serving the board at http://ADDRESS:PORT + script_path.

    The document root is WORK/www and the board lives in WORK/www/chat, so a
    server that served static files from there would hand out chat.db: the
    configuration's denial is what keeps it in."""

    name = "server"
    startup_seconds = 15
    program = "chat.cgi"  # what the build gives and the board's directory holds
    companions = ()  # more of the build's programs installed beside it
    address = "127.0.0.1"  # the loopback address the server listens on
    script_path = SCRIPT_PATH
    # True when the configuration bounds request bodies at the program's own
    # limit, so the server answers a longer one itself (413) and never starts
    # the program for it.
    bounds_request_bodies = False
    # The file in conf_dir where the server puts the line a failed request
    # writes to standard error.
    failure_log = "error.log"

    def __init__(self):
        self.work = None
        self.process = None
        self.port = None

    # -- paths -------------------------------------------------------------
    @property
    def doc_root(self):
        return os.path.join(self.work, "www")

    @property
    def chat_dir(self):
        return os.path.join(self.doc_root, "chat")

    @property
    def conf_dir(self):
        return os.path.join(self.work, "conf")

    @property
    def run_dir(self):
        """Sockets and process ids, writable by the CGI's user."""
        return os.path.join(self.work, "run")

    @property
    def store_path(self):
        return os.path.join(self.chat_dir, "chat.db")

    @property
    def base_url(self):
        return "http://%s:%d" % (self.address, self.port)

    @property
    def board_url(self):
        return self.base_url + self.script_path

    # -- life --------------------------------------------------------------
    def start(self):
        """Installs the board and starts the server (and the
        FastCGI processes it talks to); on return it accepts connections.
        Raises RuntimeError (with the error log) when the server does not come
        up; nothing is left running then."""
        self.work = tempfile.mkdtemp(prefix="chat-e2e-%s-" % self.name)
        os.chmod(self.work, 0o755)  # the CGI's user must reach www/chat
        os.makedirs(self.chat_dir)
        os.makedirs(self.conf_dir)
        os.makedirs(self.run_dir)
        if running_as_root():
            account = pwd.getpwnam(CGI_USER)
            os.chown(self.run_dir, account.pw_uid, account.pw_gid)
        for program in (self.program,) + tuple(self.companions):
            installed = os.path.join(self.chat_dir, program)
            shutil.copy2(os.path.join(BUILD_DIR, program), installed)
            os.chmod(installed, 0o755)
        self.fresh_store()
        last_error = None
        try:
            self._start_backend()
        except Exception:
            self.stop()
            raise
        for _ in range(3):  # another program may take the port between probe and bind
            self.port = free_loopback_port(self.address)
            self._write_config()
            with open(os.path.join(self.conf_dir, "stderr.log"), "wb") as stderr:
                self.process = subprocess.Popen(
                    self._command(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr,
                    start_new_session=True)
            if self._wait_until_listening():
                return
            last_error = self.log_text()
            self._stop_process()
        self.stop()
        raise RuntimeError("%s did not start:\n%s" % (self.name, last_error))

    def stop(self):
        """Stops the server (and its CGI children), the FastCGI
        processes it talks to, and removes the temporary directory; harmless
        when called twice."""
        self._stop_process()
        self._stop_backend()
        if self.work is not None:
            shutil.rmtree(self.work, ignore_errors=True)
            self.work = None

    def fresh_store(self):
        """Replaces chat.db with an empty store made by
        `chat-admin init`, owned (with its directory) by the CGI's user."""
        for suffix in ("", "-wal", "-shm", "-journal"):
            if os.path.exists(self.store_path + suffix):
                os.remove(self.store_path + suffix)
        subprocess.run([os.path.join(BUILD_DIR, "chat-admin"), "init", self.chat_dir],
                       check=True, stdout=subprocess.DEVNULL)
        if running_as_root():
            user = pwd.getpwnam(CGI_USER)
            for path in (self.chat_dir, self.store_path):
                os.chown(path, user.pw_uid, user.pw_gid)

    def set_rules(self, *assignments):
        """Sets posting rules of the board's store with chat-admin
        ("message-length=off", ...)."""
        subprocess.run([os.path.join(BUILD_DIR, "chat-admin"), "rules", *assignments, "--dir", self.chat_dir],
                       check=True, stdout=subprocess.DEVNULL)

    def store_rows(self, sql):
        """The rows `sql` reads from the board's store, as tuples."""
        with sqlite3.connect(self.store_path) as db:
            return [tuple(row) for row in db.execute(sql).fetchall()]

    def log_text(self):
        """The server's error log and standard error, for failure
        messages."""
        text = []
        for name in ("error.log", "breakage.log", "stderr.log"):
            path = os.path.join(self.conf_dir, name)
            if os.path.exists(path):
                with open(path, errors="replace") as log:
                    text.append("--- %s\n%s" % (name, log.read()[-4000:]))
        return "\n".join(text)

    def failure_log_lines(self):
        """Every line of the log where the server puts what the board writes
        to standard error."""
        path = os.path.join(self.conf_dir, self.failure_log)
        if not os.path.exists(path):
            return []
        with open(path, errors="replace") as log:
            return log.read().splitlines()

    def wait_for_log(self, text, seconds=10):
        """True once a line of that log holds `text` (a server may write it a
        moment after the answer)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if any(text in line for line in self.failure_log_lines()):
                return True
            time.sleep(0.1)
        return False

    def _wait_until_listening(self):
        deadline = time.monotonic() + self.startup_seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                with socket.create_connection((self.address, self.port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.1)
        return False

    def _stop_process(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(timeout=15)
        # Children that outlived the parent (a CGI still running) go too.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process = None

    def _start_backend(self):
        """Starts what the server passes requests to, when that is not the
        server's own child (spawn-fcgi's processes)."""

    def _stop_backend(self):
        pass

    def _write_config(self):
        raise NotImplementedError

    def _command(self):
        raise NotImplementedError


def deployed(block, server):
    """A guide's block with its example directories replaced by the
    server's own (/srv/chat by the board's, /run/quarlix-chat by the one for
    sockets) and the body limit by the build's."""
    block = block.replace("client_max_body_size 65536;", "client_max_body_size %d;" % max_request_bytes())
    return block.replace("/srv/chat", server.chat_dir).replace("/run/quarlix-chat", server.run_dir)


class Lighttpd(BoardServer):
    """lighttpd with mod_cgi: the CGI's standard input and output are pipes."""

    name = "lighttpd"
    modules = ("mod_access", "mod_cgi")
    failure_log = "breakage.log"

    @property
    def config_path(self):
        return os.path.join(self.conf_dir, "lighttpd.conf")

    def chat_block(self):
        return LIGHTTPD_CHAT_BLOCK

    def _write_config(self):
        user = ""
        if running_as_root():  # lighttpd would run the CGI as root otherwise
            user = 'server.username = "%s"\nserver.groupname = "%s"\n' % (CGI_USER, CGI_USER)
            # lighttpd opens its error log after giving up root.
            account = pwd.getpwnam(CGI_USER)
            os.chown(self.conf_dir, account.pw_uid, account.pw_gid)
        with open(self.config_path, "w") as conf:
            conf.write(
                'server.document-root = "%s"\n'
                'server.bind = "%s"\n'
                "server.port = %d\n"
                "server.modules = ( %s )\n"
                'server.errorlog = "%s"\n'
                "%s%s%s%s"
                % (self.doc_root, self.address, self.port, ", ".join('"%s"' % m for m in self.modules),
                   os.path.join(self.conf_dir, "error.log"), user,
                   LIGHTTPD_BREAKAGE_LOG_BLOCK.replace("/var/log/lighttpd", self.conf_dir), self.chat_block(),
                   LIGHTTPD_SECURITY_BLOCK))

    def _command(self):
        return [server_program("lighttpd"), "-D", "-f", self.config_path]

    def reload(self):
        """Writes the configuration afresh and has lighttpd take it up
        gracefully (SIGUSR1): it goes on listening, finishes the requests it
        has and serves new ones as the new configuration says."""
        self._write_config()
        self.process.send_signal(signal.SIGUSR1)


class ServesChatFcgi:
    """For servers of the long-lived chat.fcgi, at its own URL."""

    program = "chat.fcgi"
    script_path = FASTCGI_SCRIPT_PATH


class LighttpdFastcgi(ServesChatFcgi, Lighttpd):
    """lighttpd with mod_fastcgi starting chat.fcgi itself (bin-path), two
    processes, and starting a process again when one ends."""

    name = "lighttpd-fastcgi"
    modules = ("mod_access", "mod_fastcgi")
    failure_log = "error.log"

    def chat_block(self):
        return deployed(LIGHTTPD_FASTCGI_BLOCK, self)


class Apache(BoardServer):
    """Apache httpd with its own configuration file, run in the foreground."""

    mpm = None
    handler_modules = ()
    bounds_request_bodies = True

    @property
    def config_path(self):
        return os.path.join(self.conf_dir, "httpd.conf")

    def chat_block(self):
        return APACHE_CHAT_BLOCK.format(chat_dir=self.chat_dir, max_request_bytes=max_request_bytes())

    def _write_config(self):
        run_dir = os.path.join(self.conf_dir, "run")
        os.makedirs(run_dir, exist_ok=True)
        modules = ["mpm_%s" % self.mpm, "authz_core", "alias", "headers", "reqtimeout"] + list(self.handler_modules)
        lines = ["ServerRoot %s" % self.conf_dir,
                 "ServerName %s" % self.address,
                 "Listen %s:%d" % (self.address, self.port),
                 "PidFile %s" % os.path.join(run_dir, "httpd.pid"),
                 "DefaultRuntimeDir %s" % run_dir,
                 "ErrorLog %s" % os.path.join(self.conf_dir, "error.log"),
                 "LogLevel warn"]
        lines += ["LoadModule %s_module %s/mod_%s.so" % (m, APACHE_MODULES, m) for m in modules]
        if running_as_root():  # Apache refuses to run its children as root
            lines += ["User %s" % CGI_USER, "Group %s" % CGI_USER]
        if "cgid" in self.handler_modules:
            lines.append("ScriptSock %s" % os.path.join(run_dir, "cgid.sock"))
        if self.mpm == "prefork":
            lines += ["StartServers 2", "MinSpareServers 1", "MaxSpareServers 3"]
        else:
            lines += ["StartServers 1", "ServerLimit 2", "ThreadsPerChild 8", "MaxRequestWorkers 16",
                      "MinSpareThreads 1", "MaxSpareThreads 16"]
        lines += ["DocumentRoot %s" % self.doc_root,
                  "<Directory />\n  AllowOverride None\n  Require all denied\n</Directory>",
                  "<Directory %s>\n  Require all granted\n</Directory>" % self.doc_root,
                  self.chat_block(),
                  APACHE_SECURITY_BLOCK.format(chat_dir=self.chat_dir)]
        with open(self.config_path, "w") as conf:
            conf.write("\n".join(lines) + "\n")

    def _command(self):
        return [server_program("apache2"), "-f", self.config_path, "-DFOREGROUND"]


class ApacheCgi(Apache):
    """Apache with mod_cgi under the prefork MPM: pipes, like lighttpd."""

    name = "apache-cgi"
    mpm = "prefork"
    handler_modules = ("cgi",)


class ApacheCgid(Apache):
    """Apache with mod_cgid under the event MPM: the CGI daemon hands the
    program a Unix socket for standard input and output."""

    name = "apache-cgid"
    mpm = "event"
    handler_modules = ("cgid",)


class SpawnedBackend:
    """For servers that pass requests to FastCGI processes they do not start:
    spawn-fcgi starts `backend_children` of them on a Unix socket in the
    sockets' directory before the server, and they stop after it."""

    backend_children = 1
    backend_socket = "chat.sock"

    def backend_command(self):
        return [os.path.join(self.chat_dir, "chat.fcgi")]

    def _start_backend(self):
        self.backend = SpawnedFastcgi(self.backend_command(), os.path.join(self.run_dir, self.backend_socket),
                                      self.backend_children, os.path.join(self.run_dir, "backend.pid"))
        self.backend.start()

    def _stop_backend(self):
        backend = getattr(self, "backend", None)
        if backend is not None:
            backend.stop()

    @property
    def backend_pids(self):
        return list(self.backend.pids)


class Nginx(BoardServer):
    """nginx with its own configuration file, run in the foreground; it has
    no CGI of its own and passes the board's requests to a FastCGI socket."""

    chat_block_text = None

    @property
    def config_path(self):
        return os.path.join(self.conf_dir, "nginx.conf")

    def _write_config(self):
        temp = os.path.join(self.conf_dir, "temp")
        os.makedirs(temp, exist_ok=True)
        lines = ["worker_processes 2;",
                 "pid %s;" % os.path.join(self.conf_dir, "nginx.pid"),
                 "error_log %s warn;" % os.path.join(self.conf_dir, "error.log")]
        if running_as_root():  # the workers give up root for this user
            lines.append("user %s %s;" % (CGI_USER, CGI_USER))
        lines += ["events { worker_connections 512; }",
                  "http {",
                  "access_log off;"]
        lines += ["%s_temp_path %s;" % (kind, os.path.join(temp, kind))
                  for kind in ("client_body", "fastcgi", "proxy", "scgi", "uwsgi")]
        lines += ["server {",
                  "listen %s:%d;" % (self.address, self.port),
                  "server_name %s;" % self.address,
                  "root %s;" % self.doc_root,
                  deployed(self.chat_block_text, self),
                  "}",
                  "}"]
        with open(self.config_path, "w") as conf:
            conf.write("\n".join(lines) + "\n")

    def _command(self):
        return [server_program("nginx"), "-p", self.conf_dir, "-c", self.config_path, "-g", "daemon off;"]


class NginxFastcgi(ServesChatFcgi, SpawnedBackend, Nginx):
    """nginx + two chat.fcgi processes, started by spawn-fcgi on one Unix
    socket."""

    name = "nginx-fastcgi"
    backend_children = 2
    chat_block_text = NGINX_FASTCGI_BLOCK


class NginxFcgiwrap(SpawnedBackend, Nginx):
    """nginx + fcgiwrap + chat.cgi: fcgiwrap starts one chat.cgi per
    request, with pipes for its standard input and output."""

    name = "nginx-fcgiwrap"
    bounds_request_bodies = True
    backend_children = 4
    backend_socket = "fcgiwrap.sock"
    chat_block_text = NGINX_FCGIWRAP_BLOCK

    def backend_command(self):
        # Each fcgiwrap runs the board's program and nothing else, and passes
        # its standard error on to nginx's error log (-f).
        return [server_program("fcgiwrap"), "-f", "-p", os.path.join(self.chat_dir, "chat.cgi")]


class ApacheProxyFcgi(ServesChatFcgi, SpawnedBackend, Apache):
    """Apache with mod_proxy_fcgi under the event MPM, passing the board's
    requests to chat.fcgi started by spawn-fcgi on a Unix socket."""

    name = "apache-proxy-fcgi"
    # chat.fcgi reads and drops what it refuses: its own page answers.
    bounds_request_bodies = False
    backend_children = 2
    mpm = "event"
    handler_modules = ("proxy", "proxy_fcgi")

    def chat_block(self):
        return deployed(APACHE_PROXY_FCGI_BLOCK, self)


SERVERS = (Lighttpd, ApacheCgi, ApacheCgid, NginxFcgiwrap, NginxFastcgi, LighttpdFastcgi, ApacheProxyFcgi)
"""The servers the end-to-end table runs against, each as the deployment
guide gives it."""
