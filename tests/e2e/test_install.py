"""cmake --install as a packager runs it (a DESTDIR, the prefix /usr), and the
installed programs at work: chat.cgi serves a store made by the installed
chat-admin, and hands a PostgreSQL store over to the chat-postgres.cgi
installed beside it; man shows the installed manual pages."""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest

from board_http import PAGE_ENCODING, browser_form_body, read_board
from web_servers import BUILD_DIR, REPO_ROOT

PREFIX = "/usr"
# Where the default layout puts things, under the prefix.
PROGRAM_DIR = "libexec/quarlix-chat"
ADMIN = "sbin/chat-admin"
DOC_DIR = "share/doc/quarlix-chat"
MAN_DIR = "share/man"


def cache_on(name):
    """True when the build's CMake cache sets `name` on."""
    return (cache_value(name) or "").upper() in ("ON", "1", "TRUE", "YES", "Y")


def cache_value(name):
    """The value of `name` in the build's CMake cache, or None."""
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.rstrip("\n").split("=", 1)[1]
    return None


def run_cgi(program, environment, body=b""):
    """Runs `program` as a web server runs a CGI program, with
    exactly these variables; gives its header lines and its body as text."""
    reply = subprocess.run([program], input=body, env=environment, capture_output=True, check=True, timeout=60)
    head, _, page = reply.stdout.partition(b"\r\n\r\n")
    return head.decode("ascii").split("\r\n"), page.decode(PAGE_ENCODING)


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="chat-install-")
        cls.destdir = os.path.join(cls.scratch, "dest")
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", PREFIX], check=True,
                       env=dict(os.environ, DESTDIR=cls.destdir), stdout=subprocess.DEVNULL)
        installed = os.path.join(cls.destdir, PREFIX.lstrip("/"))
        cls.programs = os.path.join(installed, PROGRAM_DIR)
        cls.admin = os.path.join(installed, ADMIN)
        cls.docs = os.path.join(installed, DOC_DIR)
        cls.man = os.path.join(installed, MAN_DIR)
        cls.postgres = cache_on("CHAT_POSTGRESQL")
        # Each page's names: a page of its own, then the further names
        # that refer to it.
        cls.man_pages = {}
        if cache_on("CHAT_MAN_PAGES"):
            cls.man_pages = {"chat-admin": ["chat-admin"],
                             "chat.cgi": ["chat.cgi", "chat.fcgi"] + (["chat-postgres.cgi"] if cls.postgres else [])}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_files_land_where_a_packager_expects(self):
        programs = ["chat.cgi", "chat.fcgi"] + (["chat-postgres.cgi"] if self.postgres else [])
        for program in [os.path.join(self.programs, p) for p in programs] + [self.admin]:
            self.assertTrue(os.access(program, os.X_OK), program)
        documents = ["README.md", "RELIABILITY.md"] + [
            os.path.basename(path) for path in glob.glob(os.path.join(REPO_ROOT, "docs", "*.md"))]
        self.assertEqual(sorted(os.listdir(self.docs)), sorted(documents))
        pages = {os.path.join(self.man, "man8", name + ".8") for names in self.man_pages.values() for name in names}
        # Nothing else anywhere.
        everything = set()
        for directory, _, files in os.walk(self.destdir):
            everything.update(os.path.join(directory, name) for name in files)
        self.assertEqual(everything, {os.path.join(self.programs, p) for p in programs} | {self.admin} |
                         {os.path.join(self.docs, d) for d in documents} | pages)

    def test_man_shows_every_name_of_each_page(self):
        if not self.man_pages:
            self.skipTest("built without the manual pages")
        environment = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MANPAGER="cat", PAGER="cat")
        for page, names in self.man_pages.items():
            for name in names:
                shown = subprocess.run(["man", "--warnings", "-M", self.man, "8", name], env=environment,
                                       capture_output=True, text=True, timeout=60)
                self.assertEqual((shown.returncode, shown.stderr), (0, ""), name)
                # The page's own header, and its NAME section naming this name.
                self.assertTrue(shown.stdout.startswith(page + "(8)"), shown.stdout[:200])
                name_section = shown.stdout.split("NAME", 1)[1].split("SYNOPSIS", 1)[0]
                self.assertIn(name, name_section)

    def test_installed_chat_cgi_serves_a_store_made_by_installed_chat_admin(self):
        store = os.path.join(self.scratch, "var")
        os.makedirs(store)
        subprocess.run([self.admin, "init", store], check=True, stdout=subprocess.DEVNULL)
        deployment = {"CHAT_DATABASE_URL": os.path.join(store, "chat.db")}
        body = browser_form_body([("name", "山田"), ("address", "yamada@example.jp"),
                                  ("kakikomi", "インストールした掲示板"), ("B1", "発言する")]).encode("ascii")
        cgi = os.path.join(self.programs, "chat.cgi")
        run_cgi(cgi, dict(deployment, REQUEST_METHOD="POST", SCRIPT_NAME="/chat.cgi",
                          CONTENT_TYPE="application/x-www-form-urlencoded", CONTENT_LENGTH=str(len(body))), body)
        head, page = run_cgi(cgi, dict(deployment, REQUEST_METHOD="GET", SCRIPT_NAME="/chat.cgi", QUERY_STRING=""))
        self.assertEqual(head, ["Status: 200 OK", "Content-type: text/html; charset=Shift_JIS"])
        board = read_board(page)
        self.assertEqual([(m.id, m.name, m.address, m.text) for m in board.messages],
                         [(1, "山田", "yamada@example.jp", "インストールした掲示板")])

    def test_installed_chat_cgi_hands_postgresql_to_the_program_beside_it(self):
        if not self.postgres:
            self.skipTest("built without the PostgreSQL store")
        # A socket directory that does not exist: only libpq, loaded by the
        # installed chat-postgres.cgi, names this socket in its message.
        _, page = run_cgi(os.path.join(self.programs, "chat.cgi"),
                          {"CHAT_DATABASE_URL": "postgresql://chat@/chat?host=/nonexistent-chat-socket",
                           "REQUEST_METHOD": "GET", "SCRIPT_NAME": "/chat.cgi", "QUERY_STRING": ""})
        self.assertIn('"/nonexistent-chat-socket/.s.PGSQL.5432" failed', page)



class DeploymentTextsTest(unittest.TestCase):
    """The four deployment texts, checked when configuring: a text that could
    change the page's markup is refused with a message naming its setting;
    one that only the generated header must take care of (quotes and
    backslashes in the author's name) gives a header that compiles to the
    text as typed."""

    def configure(self, setting, value):
        build = tempfile.mkdtemp(prefix="chat-settings-")
        self.addCleanup(shutil.rmtree, build, ignore_errors=True)
        result = subprocess.run(["cmake", "-S", REPO_ROOT, "-B", build, "-DCHAT_BUILD_TESTS=OFF",
                                 "-DCHAT_BUILD_BENCH=OFF", "-DCHAT_MAN_PAGES=OFF", "-DCHAT_POSTGRESQL=OFF",
                                 "-D%s=%s" % (setting, value)], capture_output=True, text=True, timeout=300)
        return build, result

    def test_texts_that_would_break_the_markup_are_refused(self):
        for setting, value in [("CHAT_AUTHOR_NAME", "Hanako <b>"), ("CHAT_WEBMASTER_ADDRESS", 'a"b@example.jp'),
                               ("CHAT_AUTHOR_ADDRESS", "a b@example.jp"), ("CHAT_GENERATOR_URL", "https://x/>"),
                               ("CHAT_AUTHOR_NAME", "two\nlines")]:
            with self.subTest(setting=setting, value=value):
                _, result = self.configure(setting, value)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(setting + " may not hold", result.stderr)

    def test_a_name_with_quotes_and_a_backslash_stays_as_typed(self):
        name = 'Hanako "Hana" \\ 山田'
        build, result = self.configure("CHAT_AUTHOR_NAME", name)
        self.assertEqual(result.returncode, 0, result.stderr)
        probe = os.path.join(build, "probe.cpp")
        with open(probe, "w", encoding="utf-8") as source:
            source.write('#include "settings/deployment_settings.h"\n'
                         'static_assert(sizeof(chat::settings::kAuthorName) / 2 == %d);\n'
                         'static_assert(chat::settings::kAuthorName[7] == u\'"\');\n' % (len(name) + 1))
        compiled = subprocess.run(["c++", "-std=c++20", "-fsyntax-only", "-I", os.path.join(build, "generated"),
                                   probe], capture_output=True, text=True)
        self.assertEqual(compiled.returncode, 0, compiled.stderr)

if __name__ == "__main__":
    unittest.main()
