"""The operator's guides run as written: README.md, docs/DEPLOYMENT.md,
docs/POSTGRESQL.md, docs/OPERATIONS.md and docs/MIGRATING.md, each command
block ("sh") in order, as root in a shell of its own (bash -e: a command that
fails fails the walk), on a scratch system (scratch_system.py) that starts as
a copy of this machine with the project's files in /root/quarlix-chat.

What the guides say in words, the walk does as an operator would: the
lighttpd block of DEPLOYMENT.md goes into conf-enabled and lighttpd starts;
cron runs the jobs a guide put in /etc/cron.d, as the user each line names;
visitors post through the served board. Between the blocks it checks what
each promises: the store and its backups no more readable than the store,
a restore that never gives an id out twice (SQLite and PostgreSQL), a move
that fails when the program in front of the pipe fails.

Blocks not run are listed in NOT_RUN with the reason; each entry must name
exactly one block, so that the list follows the guides."""

import os
import pwd
import re
import sqlite3
import stat
import subprocess
import time
import unittest

import guide_blocks
from board_http import post_form, read_board, request
from database_servers import server_bin_directory
from web_servers import REPO_ROOT

SOURCE = "/root/quarlix-chat"
HOME = "/root"
GUIDES = (("README.md", SOURCE), ("docs/DEPLOYMENT.md", SOURCE), ("docs/POSTGRESQL.md", SOURCE),
          ("docs/OPERATIONS.md", HOME), ("docs/MIGRATING.md", HOME))
ROOT_ENV = {"HOME": HOME, "USER": "root", "LOGNAME": "root", "SHELL": "/bin/bash", "LANG": "C.UTF-8",
            "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}
STORE = "/srv/chat/chat.db"
DATABASE_URL = "postgresql://chat@db.example:5432/chat"
PASSWORD = "the-password"  # the one POSTGRESQL.md's password file holds
# The stand-in for mdbtools' mdb-json (see NOT_RUN): the table CHAT of an
# old board, as tests/admin/fixtures/chat_mdb.jsonl holds it.
MDB_JSON = """#!/bin/sh
# Stand-in for mdb-json -T FORMAT FILE TABLE in the guides' walk.
[ "$1" = -T ] && shift 2
if [ ! -r "$1" ] || [ "$2" != CHAT ]; then echo "mdb-json: cannot read table $2 of $1" >&2; exit 1; fi
cat %s/tests/admin/fixtures/chat_mdb.jsonl
""" % SOURCE
FIXTURE_IDS = [1, 2, 4, 5, 7, 8, 9, 12, 13, 14, 20, 21, 30]

MDBTOOLS = ("mdbtools is an existing reader of Access files, which this project never installs or runs; "
            "a stand-in mdb-json gives the rows of tests/admin/fixtures/chat_mdb.jsonl")
NOT_RUN = {
    "scripts/serve.sh        #": "serves in the foreground until Ctrl-C (tests/e2e/test_serve_script.py runs it); "
                                 "test-all.sh is the suite this walk belongs to",
    "cmake --build build -j2\n": "builds the tests and benchmarks too (10-unit.sh builds that configuration); "
                                 "DEPLOYMENT.md's build step builds the deployed programs in the same build/",
    "dpkg-buildpackage -us -uc -b    #": "65-debian-package.sh builds and installs the package",
    "CHAT_AUTHOR_NAME='Hanako Yamada'": "65-debian-package.sh builds the package with a site's settings",
    "ctest --preset debug": "the developers' test loop (10-unit.sh)",
    "scripts/test.d/40-web-servers.sh": "the end-to-end test stages themselves",
    "apt-get install mdbtools": MDBTOOLS,
    "mdb-ver chat.mdb": "reads the Access file with mdbtools: " + MDBTOOLS,
    "mdb-count chat.mdb": "counts the Access file's rows with mdbtools: " + MDBTOOLS,
}


def cron_command(text):
    """The command of a crontab line's command field and its standard
    input, as cron reads them: "\\%" is a "%"; the first other "%" ends the
    command, the rest is its input, with each further "%" a new line."""
    command, typed, i = "", None, 0
    while i < len(text):
        if text.startswith("\\%", i):
            char, i = "%", i + 2
        elif text[i] == "%":
            i += 1
            if typed is None:
                typed = ""
                continue
            char = "\n"
        else:
            char, i = text[i], i + 1
        if typed is None:
            command += char
        else:
            typed += char
    return command, typed


class OperatorGuides(unittest.TestCase):
    def test_the_guides_run_as_written(self):
        from scratch_system import ScratchSystem
        self.system = ScratchSystem(hosts=("db.example",))
        self.copy_project()
        self.cron_files = set(os.listdir(self.system.path("/etc/cron.d")))
        hooks = self.hooks()
        used = set()
        for guide, cwd in GUIDES:
            for block in guide_blocks.command_blocks(os.path.join(REPO_ROOT, guide)):
                where = "%s:%d" % (guide, block.line)
                skipped = [snippet for snippet in NOT_RUN if block.holds(snippet)]
                self.assertLessEqual(len(skipped), 1, where)
                if skipped:
                    self.assertNotIn(skipped[0], used, "%s: NOT_RUN entry names two blocks" % where)
                    used.add(skipped[0])
                    print("-- %s not run: %s" % (where, NOT_RUN[skipped[0]]), flush=True)
                    continue
                matched = [snippet for snippet in hooks if block.holds(snippet)]
                self.assertLessEqual(len(matched), 1, where)
                self.assertFalse(set(matched) & self.hooks_run, "%s: a hook's text stands in two blocks" % where)
                hook = hooks[matched[0]] if matched else {}
                if "before" in hook:
                    hook["before"]()
                self.run_block(block, cwd, where, hook.get("input"))
                self.run_new_cron_jobs()
                if "after" in hook:
                    hook["after"]()
        self.assertEqual(set(NOT_RUN) - used, set(), "NOT_RUN entries that name no block")
        self.assertEqual(self.hooks_run, set(hooks), "hooks whose block was never met")
        self.check_every_store_file_private()

    # The walk's own steps.

    def hooks(self):
        """What the walk does around a block, keyed by a text only that
        block holds: "before" and "after" steps, and "input", what the
        operator types."""
        self.hooks_run = set()

        def noted(snippet, steps):
            def wrap(step):
                def run():
                    self.hooks_run.add(snippet)
                    step()
                return run
            return {key: wrap(value) if callable(value) else value for key, value in steps.items()}

        hooks = {
            "build/chat-admin /usr/local/sbin/chat-admin": {"after": self.serve_with_lighttpd},
            "/run/quarlix-chat/chat.sock -M 0660": {"after": self.check_chat_fcgi_listens},
            'curl -s -o /dev/null -w "%{http_code}': {"after": self.check_store_denied},
            "createuser --pwprompt": {"before": self.start_database_server,
                                      "input": "%s\n%s\n" % (PASSWORD, PASSWORD)},
            "pg_dump --format=custom": {"before": self.post_to_postgres_before_the_dump,
                                        "after": self.post_to_postgres_after_the_dump},
            "pg_restore --clean": {"after": self.check_postgres_restore},
            "/etc/cron.d/quarlix-chat": {"after": self.check_nightly_backup},
            "chat-admin restore": {"before": self.post_after_the_backup, "after": self.check_restore},
            "chat-admin import chat.jsonl": {"before": self.empty_postgres_store, "after": self.check_export_private},
            "sudo rm -f /srv/chat/chat.db": {"before": self.bring_chat_mdb, "after": self.check_new_store},
            "CHAT | sudo chat-admin import -": {"after": self.check_move_in_and_a_failing_mdb_json},
            '{"id_counter":1250}': {"before": self.start_again, "after": self.check_known_counter},
        }
        return {snippet: noted(snippet, steps) for snippet, steps in hooks.items()}

    def copy_project(self):
        """The project's files (as a clone has them: no build) in SOURCE."""
        listed = subprocess.run(["git", "-C", REPO_ROOT, "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard"], check=True, capture_output=True).stdout
        names = [n for n in listed.decode().split("\0") if n and os.path.lexists(os.path.join(REPO_ROOT, n))]
        archive = subprocess.run(["tar", "-C", REPO_ROOT, "--null", "-T", "-", "-cf", "-"],
                                 input="\0".join(names).encode(), check=True, capture_output=True).stdout
        os.makedirs(self.system.path(SOURCE))
        subprocess.run(["tar", "-C", self.system.path(SOURCE), "-xf", "-"], input=archive, check=True)

    def run_block(self, block, cwd, where, typed=None):
        print("-- %s:\n%s" % (where, block.text), flush=True)
        started = time.monotonic()
        done = self.system.run(["bash", "-e", "-c", block.text], cwd=cwd, env=ROOT_ENV, input=typed)
        print(done.stdout + done.stderr + "   (%.1f s, status %d)" % (time.monotonic() - started, done.returncode),
              flush=True)
        self.assertEqual(done.returncode, 0, "%s failed:\n%s%s" % (where, done.stdout, done.stderr))
        self.last_output = done.stdout
        return done

    def root(self, command, **options):
        """A command of the walk's own, as root in the scratch system."""
        done = self.system.run(["bash", "-e", "-c", command], cwd=HOME, env=ROOT_ENV, **options)
        self.assertEqual(done.returncode, 0, "%s:\n%s%s" % (command, done.stdout, done.stderr))
        return done.stdout

    def block_of(self, guide, snippet):
        blocks = [b for b in guide_blocks.read_blocks(os.path.join(REPO_ROOT, guide)) if b.holds(snippet)]
        self.assertEqual(len(blocks), 1, "%s: one block holding %r" % (guide, snippet))
        return blocks[0]

    def run_new_cron_jobs(self):
        """Runs, once, every job of a file a block put in /etc/cron.d, as
        cron runs it: as the user its line names, from that user's home,
        with cron's environment and the file's settings; each must
        succeed."""
        directory = self.system.path("/etc/cron.d")
        for name in sorted(set(os.listdir(directory)) - self.cron_files):
            self.cron_files.add(name)
            settings = {"SHELL": "/bin/sh", "PATH": "/usr/bin:/bin"}
            with open(os.path.join(directory, name), encoding="utf-8") as jobs:
                for line in jobs.read().splitlines():
                    if not line.strip() or line.lstrip().startswith("#"):
                        continue
                    setting = re.match(r"\s*([A-Za-z_]\w*)\s*=\s*(.*)$", line)
                    if setting:
                        settings[setting.group(1)] = setting.group(2).strip().strip("'\"")
                        continue
                    fields = line.split(None, 6)
                    self.assertEqual(len(fields), 7, "/etc/cron.d/%s: %s" % (name, line))
                    user, (command, typed) = fields[5], cron_command(fields[6])
                    home = pwd.getpwnam(user).pw_dir
                    env = dict(settings, HOME=home, LOGNAME=user, USER=user)
                    print("-- cron runs as %s: %s" % (user, command), flush=True)
                    done = self.system.run([settings["SHELL"], "-c", command], cwd=home, env=env, user=user,
                                           input=typed)
                    print(done.stdout + done.stderr, flush=True)
                    self.assertEqual(done.returncode, 0, "cron job of /etc/cron.d/%s failed:\n%s%s" %
                                     (name, done.stdout, done.stderr))

    # The board, served by lighttpd with DEPLOYMENT.md's block.

    def serve_with_lighttpd(self):
        store = os.stat(self.system.path(STORE))
        self.assertEqual((pwd.getpwuid(store.st_uid).pw_name, stat.S_IMODE(store.st_mode)), ("www-data", 0o640))
        block = self.block_of("docs/DEPLOYMENT.md", '"/chat/" => "/srv/chat/"')
        with open(self.system.path("/etc/lighttpd/conf-enabled/50-chat.conf"), "w", encoding="utf-8") as conf:
            conf.write(block.text)
        self.root("lighttpd -f /etc/lighttpd/lighttpd.conf")
        for _ in range(100):
            try:
                request(80, "GET", "/chat/chat.cgi")
                break
            except OSError:
                time.sleep(0.1)
        self.assertEqual([self.post("visitor %d" % i) for i in range(1, 4)], [1, 2, 3])

    def next_visitor(self):
        """A loopback address of its own for each posting: the visitors
        post at once, and the posting rules' interval holds per address."""
        self.visitors = getattr(self, "visitors", 0) + 1
        return "127.0.1.%d" % self.visitors

    def post(self, text):
        """Posts `text` through the served board, as a visitor of its own;
        the id it got."""
        reply = post_form(80, "/chat/chat.cgi", [("name", "来訪者"), ("address", "v@example.jp"),
                                                  ("kakikomi", text), ("B1", "発言する")],
                          source=self.next_visitor())
        self.assertEqual(reply.status, 200)
        ids = [m.id for m in read_board(reply.text).messages if m.text == text]
        self.assertEqual(len(ids), 1, reply.text)
        return ids[0]

    def check_store_denied(self):
        self.assertEqual(self.last_output.splitlines(),
                         ["403 /chat/" + name for name in ("chat.db", "chat.db-wal", "chat.db-shm", "")])

    def check_chat_fcgi_listens(self):
        self.assertTrue(stat.S_ISSOCK(os.stat(self.system.path("/run/quarlix-chat/chat.sock")).st_mode))

    # PostgreSQL: the database server of POSTGRESQL.md step 1, and the board
    # on it, run by the web server's user as a web server would.

    def start_database_server(self):
        binaries = server_bin_directory()
        data = "/var/lib/postgresql/guides-cluster"
        self.root("install -d -o postgres -g postgres -m 0700 %s && "
                  "install -d -o postgres -g postgres -m 2775 /var/run/postgresql" % data)
        for argv in ([binaries + "/initdb", "-D", data, "--no-locale", "--encoding=UTF8", "-U", "postgres",
                      "--auth-local=peer", "--auth-host=scram-sha-256"],
                     [binaries + "/pg_ctl", "-D", data, "-w", "-l", data + ".log", "-o",
                      "-c listen_addresses=127.0.0.1 -c port=5432 -c unix_socket_directories=/var/run/postgresql",
                      "start"]):
            done = self.system.run(argv, cwd="/", env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}, user="postgres")
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def post_to_postgres(self, text):
        """Posts `text` through chat.cgi on the PostgreSQL store, as the
        web server's user with the variables its configuration sets, from a
        visitor of its own; the id it got."""
        body = "name=pg&address=pg%40example.jp&kakikomi=" + text.replace(" ", "+") + "&B1=x"
        env = {"REQUEST_METHOD": "POST", "SCRIPT_NAME": "/chat/chat.cgi", "CONTENT_LENGTH": str(len(body)),
               "CONTENT_TYPE": "application/x-www-form-urlencoded", "CHAT_DATABASE_URL": DATABASE_URL,
               "PGPASSFILE": "/etc/chat/pgpass", "REMOTE_ADDR": self.next_visitor()}
        done = self.system.run(["/srv/chat/chat.cgi"], cwd="/srv/chat", env=env, user="www-data",
                               input=body.encode(), encoding=None)
        page = done.stdout.decode("cp932")
        self.assertTrue(page.startswith("Status: 200 OK\r\n"), page)
        ids = [m.id for m in read_board(page.split("\r\n\r\n", 1)[1]).messages if m.text == text]
        self.assertEqual(len(ids), 1, page)
        return ids[0]

    def postgres_rows(self):
        return self.root("sudo -u postgres psql -d chat -Atc 'SELECT id, kakikomi FROM chat ORDER BY id'").split()

    def post_to_postgres_before_the_dump(self):
        self.assertEqual([self.post_to_postgres("pg %d" % i) for i in (1, 2)], [1, 2])

    def post_to_postgres_after_the_dump(self):
        self.dumped_rows = self.postgres_rows()
        self.assertEqual([self.post_to_postgres("pg %d" % i) for i in (3, 4)], [3, 4])
        self.root("sudo CHAT_DATABASE_URL=%s PGPASSFILE=/etc/chat/pgpass chat-admin delete 4" % DATABASE_URL)
        dump = os.stat(self.system.path(SOURCE + "/chat.dump"))
        self.assertEqual(stat.S_IMODE(dump.st_mode) & 0o077, 0, "the dump is readable by others")

    def check_postgres_restore(self):
        self.assertEqual(self.postgres_rows(), self.dumped_rows)
        # 3 and 4 were given out before the restore, 4 then removed.
        self.assertEqual(self.post_to_postgres("pg after the restore"), 5)

    def empty_postgres_store(self):
        """The move goes into a new PostgreSQL store: the table the
        restore above filled is dropped, and the move's init makes it."""
        self.root("sudo -u postgres psql -d chat -qc 'DROP TABLE chat'")

    def check_export_private(self):
        mode = stat.S_IMODE(os.stat(self.system.path(HOME + "/chat.jsonl")).st_mode)
        self.assertEqual(mode & 0o077, 0, "chat.jsonl has mode %o" % mode)

    # SQLite backups and restore (OPERATIONS.md).

    def nightly_copy(self):
        return "/var/backups/chat/chat-%s.db" % time.strftime("%a")

    def check_nightly_backup(self):
        directory = os.stat(self.system.path("/var/backups/chat"))
        copy = os.stat(self.system.path(self.nightly_copy()))
        self.assertEqual(stat.S_IMODE(directory.st_mode), 0o700)
        self.assertEqual((pwd.getpwuid(copy.st_uid).pw_name, stat.S_IMODE(copy.st_mode)), ("www-data", 0o640))
        self.backed_up = self.rows(self.nightly_copy())
        self.assertEqual([row[3] for row in self.backed_up], ["visitor 1", "visitor 2", "visitor 3"])

    def rows(self, path):
        with sqlite3.connect("file:%s?mode=ro" % self.system.path(path), uri=True) as db:
            return db.execute("SELECT id, Name, address, kakikomi, Time FROM CHAT ORDER BY id").fetchall()

    def post_after_the_backup(self):
        self.assertEqual([self.post("after the backup %d" % i) for i in (1, 2)], [4, 5])
        self.root("sudo chat-admin delete 5")

    def check_restore(self):
        self.assertEqual(self.rows(STORE), self.backed_up)
        # Ids up to 5 were given out before the restore: never again.
        self.assertEqual(self.post("after the restore"), 6)

    # Moving in from chat.mdb (MIGRATING.md).

    def bring_chat_mdb(self):
        with open(self.system.path("/usr/local/bin/mdb-json"), "w", encoding="utf-8") as tool:
            tool.write(MDB_JSON)
        os.chmod(self.system.path("/usr/local/bin/mdb-json"), 0o755)
        with open(self.system.path(HOME + "/chat.mdb"), "wb") as mdb:
            mdb.write(b"the old board's Access file")

    def check_new_store(self):
        store = os.stat(self.system.path(STORE))
        self.assertEqual((pwd.getpwuid(store.st_uid).pw_name, stat.S_IMODE(store.st_mode)), ("www-data", 0o640))
        self.assertEqual(self.rows(STORE), [])

    def start_again(self):
        self.run_block(self.block_of("docs/MIGRATING.md", "sudo rm -f /srv/chat/chat.db"), HOME,
                       "MIGRATING.md, starting again")

    def check_move_in_and_a_failing_mdb_json(self):
        self.assertEqual([row[0] for row in self.rows(STORE)], FIXTURE_IDS)
        # chat.mdb missing: the pipeline fails and stores nothing, with the
        # guide's pipefail, and without it too, since import refuses an input
        # without a message.
        pipeline = self.block_of("docs/MIGRATING.md", "CHAT | sudo chat-admin import -").text
        os.rename(self.system.path(HOME + "/chat.mdb"), self.system.path(HOME + "/chat.mdb.away"))
        for text in (pipeline, pipeline.replace("set -o pipefail\n", "")):
            self.assertNotEqual(text.count("mdb-json"), 0)
            self.start_again()
            done = self.system.run(["bash", "-e", "-c", text], cwd=HOME, env=ROOT_ENV)
            print(done.stdout + done.stderr, flush=True)
            self.assertNotEqual(done.returncode, 0, text)
            self.assertIn("holds no message", done.stderr)
            self.assertEqual(self.rows(STORE), [])
        os.rename(self.system.path(HOME + "/chat.mdb.away"), self.system.path(HOME + "/chat.mdb"))

    def check_known_counter(self):
        self.assertEqual([row[0] for row in self.rows(STORE)], FIXTURE_IDS)
        self.assertEqual(self.post("after moving in"), 1251)

    def check_every_store_file_private(self):
        """Every file the walk left of the store or its copies: no more
        readable than the store (0640, the web server's user and group)."""
        for directory in ("/srv/chat", "/var/backups/chat"):
            for name in os.listdir(self.system.path(directory)):
                if not name.startswith("chat") or name.endswith((".cgi", ".fcgi")):
                    continue
                mode = stat.S_IMODE(os.stat(self.system.path(directory + "/" + name)).st_mode)
                self.assertEqual(mode & 0o137, 0, "%s/%s has mode %o" % (directory, name, mode))


if __name__ == "__main__":
    unittest.main()
