"""Real web servers for end-to-end tests: lighttpd and Apache httpd, each started
on a free loopback port with its own configuration in a temporary directory,
serving chat.cgi with a fresh chat.db beside it, and stopped again."""

import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time

REPO_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD_DIR = os.environ.get("CHAT_BUILD_DIR", os.path.join(REPO_ROOT, "build"))
APACHE_MODULES = "/usr/lib/apache2/modules"
# The unprivileged user the CGI runs as when the tests run as root.
CGI_USER = "www-data"
SCRIPT_PATH = "/chat/chat.cgi"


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


def free_loopback_port():
    """A TCP port on 127.0.0.1 that was free a moment ago."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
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


class BoardServer:
    """One web server serving the board at http://127.0.0.1:PORT/chat/chat.cgi.

    The document root is WORK/www and the board lives in WORK/www/chat, so a
    server that served static files from there would hand out chat.db: the
    configuration's denial is what keeps it in."""

    name = "server"
    startup_seconds = 15
    # True when the configuration bounds request bodies at the program's own
    # limit, so the server answers a longer one itself (413) and never starts
    # the program for it.
    bounds_request_bodies = False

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
    def store_path(self):
        return os.path.join(self.chat_dir, "chat.db")

    @property
    def base_url(self):
        return "http://127.0.0.1:%d" % self.port

    # -- life --------------------------------------------------------------
    def start(self):
        """Installs the board and starts the server; on return it
        accepts connections. Raises RuntimeError (with the error log) when the
        server does not come up; nothing is left running then."""
        self.work = tempfile.mkdtemp(prefix="chat-e2e-%s-" % self.name)
        os.chmod(self.work, 0o755)  # the CGI's user must reach www/chat
        os.makedirs(self.chat_dir)
        os.makedirs(self.conf_dir)
        shutil.copy2(os.path.join(BUILD_DIR, "chat.cgi"), os.path.join(self.chat_dir, "chat.cgi"))
        os.chmod(os.path.join(self.chat_dir, "chat.cgi"), 0o755)
        self.fresh_store()
        last_error = None
        for _ in range(3):  # another program may take the port between probe and bind
            self.port = free_loopback_port()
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
        """Stops the server (and its CGI children) and removes the
        temporary directory; harmless when called twice."""
        self._stop_process()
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

    def log_text(self):
        """The server's error log and standard error, for failure
        messages."""
        text = []
        for name in ("error.log", "stderr.log"):
            path = os.path.join(self.conf_dir, name)
            if os.path.exists(path):
                with open(path, errors="replace") as log:
                    text.append("--- %s\n%s" % (name, log.read()[-4000:]))
        return "\n".join(text)

    def _wait_until_listening(self):
        deadline = time.monotonic() + self.startup_seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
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

    def _write_config(self):
        raise NotImplementedError

    def _command(self):
        raise NotImplementedError


class Lighttpd(BoardServer):
    """lighttpd with mod_cgi: the CGI's standard input and output are pipes."""

    name = "lighttpd"

    @property
    def config_path(self):
        return os.path.join(self.conf_dir, "lighttpd.conf")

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
                'server.bind = "127.0.0.1"\n'
                "server.port = %d\n"
                'server.modules = ( "mod_access", "mod_cgi" )\n'
                'server.errorlog = "%s"\n'
                "%s%s%s"
                % (self.doc_root, self.port, os.path.join(self.conf_dir, "error.log"), user,
                   LIGHTTPD_CHAT_BLOCK, LIGHTTPD_SECURITY_BLOCK))

    def _command(self):
        return [server_program("lighttpd"), "-D", "-f", self.config_path]


class Apache(BoardServer):
    """Apache httpd with its own configuration file, run in the foreground."""

    mpm = None
    cgi_module = None
    bounds_request_bodies = True

    @property
    def config_path(self):
        return os.path.join(self.conf_dir, "httpd.conf")

    def _write_config(self):
        run_dir = os.path.join(self.conf_dir, "run")
        os.makedirs(run_dir, exist_ok=True)
        modules = ["mpm_%s" % self.mpm, "authz_core", "alias", "headers", self.cgi_module]
        lines = ["ServerRoot %s" % self.conf_dir,
                 "ServerName 127.0.0.1",
                 "Listen 127.0.0.1:%d" % self.port,
                 "PidFile %s" % os.path.join(run_dir, "httpd.pid"),
                 "DefaultRuntimeDir %s" % run_dir,
                 "ErrorLog %s" % os.path.join(self.conf_dir, "error.log"),
                 "LogLevel warn"]
        lines += ["LoadModule %s_module %s/mod_%s.so" % (m, APACHE_MODULES, m) for m in modules]
        if running_as_root():  # Apache refuses to run its children as root
            lines += ["User %s" % CGI_USER, "Group %s" % CGI_USER]
        if self.cgi_module == "cgid":
            lines.append("ScriptSock %s" % os.path.join(run_dir, "cgid.sock"))
        if self.mpm == "prefork":
            lines += ["StartServers 2", "MinSpareServers 1", "MaxSpareServers 3"]
        else:
            lines += ["StartServers 1", "ServerLimit 2", "ThreadsPerChild 8", "MaxRequestWorkers 16",
                      "MinSpareThreads 1", "MaxSpareThreads 16"]
        lines += ["DocumentRoot %s" % self.doc_root,
                  "<Directory />\n  AllowOverride None\n  Require all denied\n</Directory>",
                  "<Directory %s>\n  Require all granted\n</Directory>" % self.doc_root,
                  APACHE_CHAT_BLOCK.format(chat_dir=self.chat_dir, max_request_bytes=max_request_bytes()),
                  APACHE_SECURITY_BLOCK.format(chat_dir=self.chat_dir)]
        with open(self.config_path, "w") as conf:
            conf.write("\n".join(lines) + "\n")

    def _command(self):
        return [server_program("apache2"), "-f", self.config_path, "-DFOREGROUND"]


class ApacheCgi(Apache):
    """Apache with mod_cgi under the prefork MPM: pipes, like lighttpd."""

    name = "apache-cgi"
    mpm = "prefork"
    cgi_module = "cgi"


class ApacheCgid(Apache):
    """Apache with mod_cgid under the event MPM: the CGI daemon hands the
    program a Unix socket for standard input and output."""

    name = "apache-cgid"
    mpm = "event"
    cgi_module = "cgid"


SERVERS = (Lighttpd, ApacheCgi, ApacheCgid)
