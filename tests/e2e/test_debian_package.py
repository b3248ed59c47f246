"""The Debian package as a user meets it: built from the tree with a site's own
settings (dpkg-buildpackage), checked by lintian, installed with apt-get,
enabled for Apache, then lighttpd, then nginx with chat.fcgi, each in its
stock configuration on port 80 and used with curl, upgraded, removed,
installed again and purged.

Runs as root on a machine where quarlix-chat is not installed. A stock
server found running (one its package started) is stopped first and started
again at the end; every server the test starts is stopped, every module and
snippet it enables is disabled again, the nginx site it edits is restored,
and the package is purged, on failure too. systemd does not run here: the
socket unit's work (a listening socket handed to chat.fcgi as its standard
input) is done as the installed unit files say."""

import glob
import grp
import http.client
import os
import pwd
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest

from board_http import Response, browser_form_body, new_visitor, read_board
from test_web_servers import OLDER_BUTTON, POST_BUTTON, STORE_PATHS
from web_servers import REPO_ROOT, SECURITY_HEADERS, free_loopback_port

PACKAGE = "quarlix-chat"
PROGRAM_DIR = "/usr/lib/quarlix-chat"
STORE_DIR = "/var/lib/quarlix-chat"
STORE = STORE_DIR + "/chat.db"
APACHE_SNIPPET = "/etc/apache2/conf-available/quarlix-chat.conf"
APACHE_ENABLED = "/etc/apache2/conf-enabled/quarlix-chat.conf"
LIGHTTPD_SNIPPET = "/etc/lighttpd/conf-available/50-quarlix-chat.conf"
LIGHTTPD_ENABLED = "/etc/lighttpd/conf-enabled/50-quarlix-chat.conf"
NGINX_SNIPPET = "/etc/nginx/snippets/quarlix-chat.conf"
NGINX_SITE = "/etc/nginx/sites-available/default"
NGINX_INCLUDE = "\tinclude snippets/quarlix-chat.conf;\n"
UNIT_DIR = "/lib/systemd/system"
SOCKET_UNIT = UNIT_DIR + "/quarlix-chat.socket"
SERVICE_UNIT = UNIT_DIR + "/quarlix-chat.service"
SERVER_USER = "www-data"

# A site's own deployment settings, given to the build as README.Debian says;
# a blank and Japanese in the name, a limit below the default.
SITE_SETTINGS = {
    "CHAT_WEBMASTER_ADDRESS": "webmaster@example.jp",
    "CHAT_GENERATOR_URL": "https://example.jp/chat/",
    "CHAT_AUTHOR_NAME": "山田 花子",
    "CHAT_AUTHOR_ADDRESS": "hanako@example.jp",
    "CHAT_MAX_REQUEST_BYTES": "32768",
}

# The lintian warnings the package keeps, each explained where it arises:
# chat-postgres.cgi and chat.fcgi are linked position-dependent on purpose
# (cmake/StaticLink.cmake), and bookworm's lintian does not know the
# Static-Built-Using field that dpkg documents (deb-control(5)).
EXPLAINED_WARNINGS = {
    "W: quarlix-chat: hardening-no-pie [usr/lib/quarlix-chat/chat-postgres.cgi]",
    "W: quarlix-chat: hardening-no-pie [usr/lib/quarlix-chat/chat.fcgi]",
    "W: quarlix-chat: unknown-field Static-Built-Using",
}

JAPANESE_NAME = "山田太郎"
JAPANESE_TEXT = "日本語の書き込みです。\r\n二行目もあります"


def run(*command, check=True, env=None, timeout=600):
    """Runs `command`; gives its standard output as text."""
    result = subprocess.run(command, capture_output=True, text=True, env=env, timeout=timeout)
    if check and result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(command), result.returncode, result.stdout,
                                                       result.stderr))
    return result.stdout


def apt_get(*arguments):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return run("apt-get", "-y", "-q", *arguments, env=env)


def curl_port(port, path):
    """A GET of `path` on 127.0.0.1:`port`."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request("GET", path)
        reply = connection.getresponse()
        return Response(reply.status, dict(reply.getheaders()), reply.read())
    finally:
        connection.close()


def installed():
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], capture_output=True, text=True)
    return status.returncode == 0 and "installed" in status.stdout.split()


STOCK_SERVERS = ("apache2", "lighttpd", "nginx")


def stock_server_running(init_script):
    """True when the server its init script started (by its own pid file)
    runs."""
    return subprocess.run(["service", init_script, "status"], capture_output=True).returncode == 0


def port_80_in_use():
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", 80)) == 0


def wait_for_port_80(listening):
    deadline = time.monotonic() + 20
    while port_80_in_use() != listening:
        if time.monotonic() > deadline:
            raise AssertionError("port 80 still %s" % ("closed" if listening else "in use"))
        time.sleep(0.1)


def curl(path="", body=None, source=None):
    """One request with curl, as a user sends it: a GET, or a POST of the
    url-encoded form `body`; from the loopback address `source` when
    given."""
    with tempfile.NamedTemporaryFile() as headers:
        command = ["curl", "-sS", "--path-as-is", "--max-time", "30", "-H", "Expect:", "-D", headers.name, "-o", "-"]
        if source is not None:
            command += ["--interface", source]
        if body is not None:
            command += ["-H", "Content-Type: application/x-www-form-urlencoded", "--data-binary", "@-"]
        reply = subprocess.run(command + ["http://127.0.0.1" + path], input=(body or "").encode("ascii"),
                               capture_output=True, check=True, timeout=60)
        with open(headers.name, encoding="latin-1") as written:
            lines = written.read().splitlines()
    status = int(lines[0].split()[1])
    fields = dict(line.split(":", 1) for line in lines[1:] if ":" in line)
    return Response(status, {k.strip().lower(): v.strip() for k, v in fields.items()}, reply.stdout)


def owner_and_mode(path):
    info = os.stat(path)
    return pwd.getpwuid(info.st_uid).pw_name, stat.S_IMODE(info.st_mode)


def unit_settings(path):
    """The settings of a systemd unit file: {key: [values]}, sections
    merged (the two units use distinct keys)."""
    settings = {}
    with open(path) as unit:
        for line in unit:
            line = line.strip()
            if line and not line.startswith(("#", ";", "[")):
                key, value = line.split("=", 1)
                settings.setdefault(key.strip(), []).append(value.strip())
    return settings


class SocketActivation:
    """What systemd does for quarlix-chat.socket and quarlix-chat.service, as
    their installed files say: the listening socket with its owner and mode,
    handed to ExecStart as standard input, run as User and Group with the
    unit's Environment."""

    def __init__(self):
        sock, service = unit_settings(SOCKET_UNIT), unit_settings(SERVICE_UNIT)
        assert sock["Accept"] == ["no"] and service["StandardInput"] == ["socket"], (sock, service)
        self.path = sock["ListenStream"][0]
        self.made_directory = not os.path.isdir(os.path.dirname(self.path))
        os.makedirs(os.path.dirname(self.path), mode=0o755, exist_ok=True)
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(self.path)
        os.chown(self.path, pwd.getpwnam(sock["SocketUser"][0]).pw_uid, grp.getgrnam(sock["SocketGroup"][0]).gr_gid)
        os.chmod(self.path, int(sock["SocketMode"][0], 8))
        listener.listen(128)
        environment = dict(value.split("=", 1) for value in service.get("Environment", []))
        self.process = subprocess.Popen(service["ExecStart"][0].split(), stdin=listener.fileno(),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        user=service["User"][0], group=service["Group"][0], extra_groups=[],
                                        env=environment, cwd="/")
        listener.close()

    def stop(self):
        """Stops chat.fcgi as systemd does, with SIGTERM; true when it ended
        within 10 s (else it is killed)."""
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
            ended = True
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            ended = False
        os.unlink(self.path)
        if self.made_directory:
            os.rmdir(os.path.dirname(self.path))
        return ended


def export_messages():
    """The store's messages as chat-admin of the package exports them: no
    --dir, so the package's own store."""
    return run("chat-admin", "export")


class DebianPackageTest(unittest.TestCase):
    """One package through its whole life, step by step in name order."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("installs a package: run as root")
        if installed():
            raise AssertionError("%s is installed on this machine; this test installs and purges it: "
                                 "purge it first" % PACKAGE)
        cls.were_running = [server for server in STOCK_SERVERS if stock_server_running(server)]
        cls.addClassCleanup(cls.start_again, list(cls.were_running))
        for server in cls.were_running:
            run("service", server, "stop")
        if port_80_in_use():
            raise AssertionError("something else listens on port 80; the stock servers need it")
        cls.started = []  # init scripts of the servers this test started
        cls.activation = None
        cls.apache_modules = set(os.listdir("/etc/apache2/mods-enabled"))
        with open(NGINX_SITE, "rb") as site:
            cls.nginx_site = site.read()
        cls.addClassCleanup(cls.restore_machine)
        cls.scratch = tempfile.mkdtemp(prefix="chat-deb-")
        cls.deb = cls.build_package()

    @classmethod
    def build_package(cls):
        """dpkg-buildpackage in a copy of the tree, so that its results (it
        writes them to the directory above) stay in the scratch directory."""
        source = os.path.join(cls.scratch, PACKAGE)
        os.makedirs(source)
        files = run("git", "-C", REPO_ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard")
        for name in filter(None, files.split("\0")):
            if os.path.lexists(os.path.join(REPO_ROOT, name)):  # deleted but not yet committed
                os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
                shutil.copy2(os.path.join(REPO_ROOT, name), os.path.join(source, name), follow_symlinks=False)
        env = dict(os.environ, DEB_BUILD_OPTIONS="parallel=2", **SITE_SETTINGS)
        started = time.monotonic()
        build = subprocess.run(["dpkg-buildpackage", "-us", "-uc", "-b"], cwd=source, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=1800)
        if build.returncode != 0:
            raise AssertionError("dpkg-buildpackage failed:\n" + build.stdout[-6000:])
        print("\npackage built in %.0f s" % (time.monotonic() - started), flush=True)
        debs = glob.glob(os.path.join(cls.scratch, PACKAGE + "_*.deb"))
        if len(debs) != 1:
            raise AssertionError("expected one package, found %s" % debs)
        return debs[0]

    @classmethod
    def restore_machine(cls):
        """Every step is tried, whatever an earlier one did."""
        failures = []

        def attempt(step, *arguments):
            try:
                step(*arguments)
            except Exception as failure:  # noqa: BLE001 -- reported below, after the other steps
                failures.append("%s%s: %r" % (getattr(step, "__name__", step), arguments, failure))

        for init_script in list(cls.started):
            attempt(run, "service", init_script, "stop")
        if cls.activation is not None:
            attempt(cls.activation.stop)
        attempt(cls.restore_nginx_site)
        if os.path.lexists(APACHE_ENABLED):
            attempt(run, "a2disconf", "-q", "quarlix-chat")
        if os.path.lexists(LIGHTTPD_ENABLED):
            attempt(run, "lighty-disable-mod", "quarlix-chat")
        for module in sorted(set(os.listdir("/etc/apache2/mods-enabled")) - cls.apache_modules):
            if module.endswith(".load"):
                attempt(run, "a2dismod", "-q", "-f", module[:-len(".load")])
        if installed():
            attempt(apt_get, "purge", PACKAGE)
        shutil.rmtree(cls.scratch, ignore_errors=True)
        if failures:
            raise AssertionError("restoring the machine: " + "; ".join(failures))

    @staticmethod
    def start_again(servers):
        for server in servers:
            run("service", server, "start")

    @classmethod
    def restore_nginx_site(cls):
        with open(NGINX_SITE, "rb") as site:
            if site.read() == cls.nginx_site:
                return
        with open(NGINX_SITE, "wb") as site:
            site.write(cls.nginx_site)

    # -- helpers -------------------------------------------------------------
    def start(self, init_script):
        run("service", init_script, "start")
        self.started.append(init_script)
        wait_for_port_80(True)

    def stop(self, init_script):
        run("service", init_script, "stop")
        self.started.remove(init_script)
        wait_for_port_80(False)

    def assert_board(self, reply):
        self.assertEqual(reply.status, 200, reply.body[:300])
        self.assertEqual(reply.headers.get("content-type"), "text/html; charset=Shift_JIS")
        for name, value in SECURITY_HEADERS.items():
            self.assertEqual(reply.headers.get(name.lower()), value, name)
        text = reply.text
        # The site's settings, built in.
        self.assertIn("<META NAME=GENERATOR Content=Fennark by https://example.jp/chat/>\r\n", text)
        self.assertIn("by <A HREF=mailto:hanako@example.jp>山田 花子</A></SMALL>\r\n", text)
        self.assertTrue(text.endswith("</BODY></HTML>\r\n"), text[-200:])
        return read_board(text)

    def post(self, script, name, address, text):
        # Each from a visitor of its own, as on a board with many visitors.
        return curl(script, browser_form_body([("name", name), ("address", address), ("kakikomi", text),
                                               POST_BUTTON]), source=new_visitor())

    def assert_store_private(self):
        self.assertEqual(owner_and_mode(STORE_DIR), (SERVER_USER, 0o750))
        self.assertEqual(owner_and_mode(STORE), (SERVER_USER, 0o640))
        for journal in (STORE + "-wal", STORE + "-shm"):
            if os.path.exists(journal):  # while a request has the store open
                self.assertEqual(owner_and_mode(journal), (SERVER_USER, 0o640))
        denied = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                 "head", "-c", "16", STORE], capture_output=True)
        self.assertNotEqual(denied.returncode, 0)
        self.assertNotIn(b"SQLite", denied.stdout)

    def use_the_board(self, server, script="/chat/chat.cgi"):
        """What a visitor does through `server`, which serves the board at
        `script` on port 80: the messages before, a Japanese posting, paging
        back to it, the store denied and private, the error page."""
        before = self.assert_board(curl(script)).ids
        newest = before[0] if before else 0
        # A Japanese message, then ten more: it moves to the second page.
        page = self.assert_board(self.post(script, JAPANESE_NAME, "taro@example.jp", JAPANESE_TEXT + " " + server))
        self.assertEqual(page.ids[0], newest + 1)
        japanese_id = newest + 1
        for n in range(10):
            self.assertEqual(self.post(script, "投稿者", "p@example.jp", "%s その%d" % (server, n)).status, 200)
        first = self.assert_board(curl(script))
        self.assertEqual(first.ids, list(range(newest + 11, newest + 1, -1)))
        self.assertEqual(first.older, japanese_id)
        second = self.assert_board(curl(script, browser_form_body(
            [("previous", str(first.older)), OLDER_BUTTON, ("next", str(first.newer))])))
        self.assertEqual(second.ids[0], japanese_id)
        shown = second.messages[0]
        self.assertEqual((shown.name, shown.address, shown.text),
                         (JAPANESE_NAME, "taro@example.jp", "日本語の書き込みです。\r<BR>二行目もあります " + server))
        self.assert_store_private()

        others = {"/chat/chat.cgi", "/chat/chat-postgres.cgi", "/chat/chat.fcgi"} - {script}
        for path in STORE_PATHS + ["/var/lib/quarlix-chat/chat.db"] + sorted(others):
            with self.subTest(server=server, path=path):
                reply = curl(path)
                self.assertIn(reply.status, (403, 404), reply.body[:200])
                self.assertNotIn(b"SQLite format 3", reply.body)

        # The error page names the site's webmaster: a paging value that
        # matches no message.
        failed = curl(script, browser_form_body([("previous", "999999"), OLDER_BUTTON, ("next", "1")]))
        self.assertIn("Error Number =  3021</PRE>", failed.text)
        self.assertIn('<A HREF="mailto:webmaster@example.jp">', failed.text)
        return japanese_id

    # -- the package's life ----------------------------------------------------
    def test_0_the_serve_command_leaves_the_package_its_store_directory(self):
        """A new user serves the board first (the README's first command, as
        root, stopped with Ctrl-C); installing the package afterwards
        (test_2) must still work: the serve script keeps its data elsewhere."""
        self.assertFalse(os.path.exists(STORE_DIR), "%s exists before the package is installed" % STORE_DIR)
        serve_data = "/var/local/quarlix-chat"  # the serve script's own, as root
        if not os.path.exists(serve_data):
            self.addCleanup(shutil.rmtree, serve_data, True)
        port = free_loopback_port()
        env = dict(os.environ)
        env.pop("CHAT_DATA_DIR", None)
        if os.path.isdir(os.path.join(REPO_ROOT, "build-test")):  # built by the stages before: no second build
            env["CHAT_BUILD_DIR"] = os.path.join(REPO_ROOT, "build-test")
        # Its output in a file: nobody reads it meanwhile, and lighttpd keeps it.
        output = tempfile.TemporaryFile()
        self.addCleanup(output.close)
        serving = subprocess.Popen([os.path.join(REPO_ROOT, "scripts", "serve.sh"), "--port", str(port)], env=env,
                                   stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        try:
            deadline = time.monotonic() + 600
            while time.monotonic() < deadline:
                try:
                    reply = curl_port(port, "/chat/chat.cgi")
                    break
                except OSError:
                    if serving.poll() is not None:
                        output.seek(0)
                        self.fail("serve.sh ended:\n" + output.read().decode(errors="replace")[-4000:])
                    time.sleep(0.5)
            else:
                self.fail("serve.sh did not answer within 600 s")
            self.assertEqual(reply.status, 200)
        finally:
            os.killpg(serving.pid, signal.SIGINT)
            serving.wait(timeout=60)
        self.assertFalse(os.path.exists(STORE_DIR), "serve.sh took %s" % STORE_DIR)

    def test_1_package_is_lintian_clean_and_holds_what_it_should(self):
        tags = run("lintian", "--pedantic", "-I", self.deb, check=False).splitlines()
        print("\n" + "\n".join(tags), flush=True)
        self.assertEqual([t for t in tags if t.startswith("E:")], [])
        self.assertLessEqual({t for t in tags if t.startswith("W:")}, EXPLAINED_WARNINGS)

        listing = run("dpkg-deb", "-c", self.deb).splitlines()
        contents = {line.split()[5].lstrip(".") for line in listing if not line.startswith("d")}
        for path in ("/usr/sbin/chat-admin", "/usr/share/man/man8/chat.cgi.8.gz",
                     "/usr/share/man/man8/chat-postgres.cgi.8.gz", "/usr/share/man/man8/chat.fcgi.8.gz",
                     "/usr/share/man/man8/chat-admin.8.gz", "/usr/share/doc/quarlix-chat/README.Debian.gz",
                     "/usr/share/doc/quarlix-chat/DEPLOYMENT.md.gz", APACHE_SNIPPET, LIGHTTPD_SNIPPET, NGINX_SNIPPET,
                     SOCKET_UNIT, SERVICE_UNIT):
            self.assertIn(path, contents)
        # The store is made by the maintainer scripts, never shipped; the
        # programs' directory holds the programs alone.
        self.assertEqual([p for p in contents if p.startswith("/var")], [])
        self.assertEqual(sorted(p for p in contents if p.startswith(PROGRAM_DIR + "/")),
                         [PROGRAM_DIR + "/chat-postgres.cgi", PROGRAM_DIR + "/chat.cgi", PROGRAM_DIR + "/chat.fcgi"])

    def test_2_install_makes_the_private_store_and_enables_nothing(self):
        apt_get("install", self.deb)
        self.assertTrue(installed())
        self.assert_store_private()
        self.assertEqual(export_messages(), '{"id_counter":0}\n')
        self.assertFalse(os.path.lexists(APACHE_ENABLED))
        self.assertFalse(os.path.lexists(LIGHTTPD_ENABLED))
        self.assertEqual(glob.glob("/etc/systemd/system/*.wants/quarlix-chat.*"), [])
        # systemd reads both units without a complaint.
        verified = subprocess.run(["systemd-analyze", "verify", "--man=no", SOCKET_UNIT, SERVICE_UNIT],
                                  capture_output=True, text=True)
        self.assertEqual((verified.returncode, verified.stdout + verified.stderr), (0, ""))
        # The Apache snippet bounds bodies at the program's own limit.
        with open(APACHE_SNIPPET) as snippet:
            self.assertIn("LimitRequestBody 32768\n", snippet.read())
        # The installed manual pages, every name through man's own search.
        environment = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MANPAGER="cat", PAGER="cat")
        for page, name in (("chat-admin", "chat-admin"), ("chat.cgi", "chat.cgi"), ("chat.cgi", "chat-postgres.cgi"),
                           ("chat.cgi", "chat.fcgi")):
            shown = subprocess.run(["man", "--warnings", "8", name], env=environment, capture_output=True,
                                   text=True)
            self.assertEqual((shown.returncode, shown.stderr), (0, ""), name)
            self.assertTrue(shown.stdout.startswith(page + "(8)"), shown.stdout[:100])
        self.assertIn("by default in /var/lib/quarlix-chat.", run("chat-admin", "--help"))

    def test_3_apache_serves_it_once_enabled(self):
        run("a2enmod", "-q", "cgi", "headers")
        run("a2enconf", "-q", "quarlix-chat")
        self.start("apache2")
        try:
            self.use_the_board("Apache")
            # Apache refuses a body above the program's limit itself.
            body = browser_form_body([("name", "n"), ("address", "a@example.jp"), ("kakikomi", "x" * 40000),
                                      POST_BUTTON])
            self.assertEqual(curl("/chat/chat.cgi", body).status, 413)
        finally:
            self.stop("apache2")
            run("a2disconf", "-q", "quarlix-chat")
        self.assertEqual(export_messages().count('"Name":"%s"' % JAPANESE_NAME), 1)

    def test_4_lighttpd_serves_the_same_store_once_enabled(self):
        messages_before = export_messages().count('"id":')
        self.assertEqual(messages_before, 11)  # those posted through Apache
        run("lighty-enable-mod", "quarlix-chat")
        self.start("lighttpd")
        try:
            self.use_the_board("lighttpd")
            # lighttpd hands the body to the program, which refuses it.
            body = browser_form_body([("name", "n"), ("address", "a@example.jp"), ("kakikomi", "x" * 40000),
                                      POST_BUTTON])
            refused = curl("/chat/chat.cgi", body)
            self.assertIn("more than the 32768 bytes this board reads Error Number =  413", refused.text)
        finally:
            self.stop("lighttpd")
            run("lighty-disable-mod", "quarlix-chat")
        self.assertEqual(export_messages().count('"id":'), 22)

    def test_5_nginx_serves_it_through_chat_fcgi_once_included(self):
        self.assertEqual(export_messages().count('"id":'), 22)
        with open(NGINX_SITE) as site:
            lines = site.readlines()
        server = lines.index("server {\n")  # the stock site's one server block
        with open(NGINX_SITE, "w") as site:
            site.writelines(lines[:server + 1] + [NGINX_INCLUDE] + lines[server + 1:])
        run("nginx", "-t")
        type(self).activation = SocketActivation()
        self.start("nginx")
        try:
            self.use_the_board("nginx", "/chat/chat.fcgi")
            self.assertIsNone(self.activation.process.poll())  # one process served every request
        finally:
            self.stop("nginx")
            # As systemctl stop does: SIGTERM ends the waiting chat.fcgi.
            ended = self.activation.stop()
            type(self).activation = None
            self.restore_nginx_site()
        self.assertTrue(ended, "chat.fcgi did not end within 10 s of SIGTERM")
        self.assertEqual(export_messages().count('"id":'), 33)

    def test_6_upgrade_keeps_every_message(self):
        before = export_messages()
        self.assertIn(JAPANESE_NAME, before)
        apt_get("install", "--reinstall", self.deb)
        self.assertEqual(export_messages(), before)
        self.assert_store_private()

    def test_7_remove_keeps_the_store_and_disables_apache_until_installed_again(self):
        before = export_messages()
        run("a2enconf", "-q", "quarlix-chat")
        run("lighty-enable-mod", "quarlix-chat")
        apt_get("remove", PACKAGE)
        self.assertFalse(os.path.exists(PROGRAM_DIR))
        self.assert_store_private()
        # The snippets are configuration files: kept. Apache's is disabled
        # (its program is gone); lighttpd's stays enabled and valid.
        self.assertTrue(os.path.exists(APACHE_SNIPPET) and os.path.exists(LIGHTTPD_SNIPPET))
        self.assertFalse(os.path.lexists(APACHE_ENABLED))
        self.assertTrue(os.path.exists(LIGHTTPD_ENABLED))
        run("lighttpd", "-tt", "-f", "/etc/lighttpd/lighttpd.conf")
        apt_get("install", self.deb)
        self.assertTrue(os.path.exists(APACHE_ENABLED))
        self.assertEqual(export_messages(), before)

    def test_9_install_never_takes_over_a_store_directory_it_did_not_make(self):
        os.makedirs(STORE_DIR)
        with open(os.path.join(STORE_DIR, "keep"), "w") as kept:
            kept.write("someone else's\n")
        try:
            env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
            result = subprocess.run(["apt-get", "-y", "-q", "install", self.deb], capture_output=True, text=True,
                                    env=env, timeout=600)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("quarlix-chat: %s exists and belongs to root, not to www-data" % STORE_DIR,
                          result.stdout + result.stderr)
            self.assertEqual(owner_and_mode(STORE_DIR)[0], "root")
            self.assertEqual(sorted(os.listdir(STORE_DIR)), ["keep"])
        finally:
            shutil.rmtree(STORE_DIR, ignore_errors=True)
            apt_get("purge", PACKAGE)
        self.assertFalse(installed())

    def test_8_purge_leaves_nothing_behind(self):
        apt_get("purge", PACKAGE)
        self.assertFalse(installed())
        for path in (STORE_DIR, PROGRAM_DIR, APACHE_SNIPPET, APACHE_ENABLED, LIGHTTPD_SNIPPET, LIGHTTPD_ENABLED,
                     NGINX_SNIPPET, SOCKET_UNIT, SERVICE_UNIT, "/usr/sbin/chat-admin", "/usr/share/doc/quarlix-chat"):
            self.assertFalse(os.path.lexists(path), path)
        left = run("find", "/etc", "/usr", "/var/lib", "-xdev", "-name", "*quarlix-chat*").split()
        self.assertEqual(left, [])
        # The servers' stock configurations still load.
        run("apache2ctl", "configtest")
        run("lighttpd", "-tt", "-f", "/etc/lighttpd/lighttpd.conf")
        run("nginx", "-t")


if __name__ == "__main__":
    unittest.main()
