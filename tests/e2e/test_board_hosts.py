"""Two board hosts on one PostgreSQL behind pgbouncer, as a board that has
outgrown one machine runs: lighttpd + chat.cgi on 127.0.0.2 and nginx + two
chat.fcgi processes on 127.0.0.3 (board_hosts.py). The end-to-end table on
each host; a posting on one host first on the other's next page; 64 posters
over both hosts while readers page on both; and the faults: PostgreSQL and
pgbouncer restarted under load, either frozen (SIGSTOP) under load, pgbouncer
down, a wrong password, and PostgreSQL's disk full."""

import itertools
import os
import random
import subprocess
import tempfile
import threading
import time
import unittest

from balancer import Balancer
from board_hosts import HOSTS, LighttpdOnPostgres, NginxOnPostgres, OnSharedDatabase
from board_http import post_form, read_board, request
from database_servers import PooledPostgres
from load_checks import (check_postings, check_snapshot_pages, describe, error_message, is_whole_board_page,
                         is_whole_error_page, marker_of)
from test_web_servers import BoardThroughServer

POST_BUTTON = ("B1", "発言する")
OLDER_BUTTON = ("B3", "次の発言を読む")

DATABASE = PooledPostgres()
# The most a request may take while the database is gone or frozen: the
# board's bound (connect_timeout, and one second more for a statement's
# answer), and an allowance for a machine busy with the load itself.
REQUEST_BOUND_SECONDS = PooledPostgres.wait_seconds + 1 + 4


def setUpModule():
    DATABASE.start()
    OnSharedDatabase.database = DATABASE


def tearDownModule():
    DATABASE.stop()


# The end-to-end table, against each host.
for _host in HOSTS:
    _name = "Table" + _host.name.title().replace("-", "")
    globals()[_name] = type(_name, (BoardThroughServer, unittest.TestCase), {"server_class": _host})
del _host, _name


def get(host, older=None):
    if older is None:
        return request(host.port, "GET", host.script_path, host=host.address)
    return post_form(host.port, host.script_path, [("previous", str(older)), OLDER_BUTTON], host=host.address)


def post(host, text, name="n"):
    return post_form(host.port, host.script_path,
                     [("name", name), ("address", "p@example.jp"), ("kakikomi", text), POST_BUTTON],
                     host=host.address)


def start_hosts(test_class):
    """Starts one host of each of HOSTS, stopped when `test_class` is done."""
    hosts = []
    for host_class in HOSTS:
        host = host_class()
        host.start()
        test_class.addClassCleanup(host.stop)
        hosts.append(host)
    return hosts


class Load:
    """`posters` posters split over `hosts`, `postings_each` postings each,
    while `readers` readers on each host page from the newest page towards
    older ones until the posters are done. Every request is recorded with
    when it was sent, how long it took and what came back."""

    def __init__(self, hosts, posters, postings_each, readers, tag):
        self.hosts = hosts
        self.posters = posters
        self.postings_each = postings_each
        self.readers = readers
        self.tag = tag
        self.lock = threading.Lock()
        self.postings = []  # (marker, host name, sent at, seconds, reply)
        self.pages = []  # (reached by the older button, BoardPage, sent at)
        self.replies = []  # (kind, host name, sent at, seconds, reply) of every request

    def markers(self):
        return ["%s%02d-s%02d" % (self.tag, p, s) for p in range(self.posters) for s in range(self.postings_each)]

    def _timed(self, kind, host, send):
        sent_at = time.monotonic()
        reply = send()
        took = time.monotonic() - sent_at
        with self.lock:
            self.replies.append((kind, host.name, sent_at, took, reply))
        return sent_at, took, reply

    def _poster(self, number):
        host = self.hosts[number % len(self.hosts)]
        for sequence in range(self.postings_each):
            marker = "%s%02d-s%02d" % (self.tag, number, sequence)
            sent_at, took, reply = self._timed("posting", host, lambda: post(host, marker + " 負荷の書きこみ"))
            with self.lock:
                self.postings.append((marker, host.name, sent_at, took, reply))

    def _reader(self, host, done):
        older = None
        while not done.is_set():
            sent_at, _, reply = self._timed("page", host, lambda: get(host, older))
            if not is_whole_board_page(reply):
                older = None
                continue
            page = read_board(reply.text)
            with self.lock:
                self.pages.append((older is not None, page, sent_at))
            older = page.older

    def run(self, during=None):
        """Runs the load; `during`, when given, runs in this thread meanwhile."""
        done = threading.Event()
        posters = [threading.Thread(target=self._poster, args=(n,)) for n in range(self.posters)]
        readers = [threading.Thread(target=self._reader, args=(host, done))
                   for host in self.hosts for _ in range(self.readers)]
        for thread in readers + posters:
            thread.start()
        if during is not None:
            during()
        for thread in posters:
            thread.join(timeout=600)
        done.set()
        for thread in readers:
            thread.join(timeout=60)
        assert not any(t.is_alive() for t in posters + readers), "requests did not finish in time"

    def came_back(self):
        """The markers of postings whose whole board page came back, with
        the time it did."""
        return {m: sent + took for m, _, sent, took, reply in self.postings if is_whole_board_page(reply)}


class BoardHosts(unittest.TestCase):
    """Both hosts on the shared database, started once for these tests."""

    @classmethod
    def setUpClass(cls):
        cls.hosts = start_hosts(cls)

    def setUp(self):
        DATABASE.fresh_table()

    def stored_rows(self):
        return DATABASE.superuser_sql("SELECT id, kakikomi FROM chat ORDER BY id")

    def test_the_posting_interval_holds_across_hosts(self):
        lighttpd, nginx = self.hosts

        def post_from(host, source, text):
            return post_form(host.port, host.script_path, [("name", "n"), ("address", "p@example.jp"),
                                                           ("kakikomi", text), POST_BUTTON],
                             host=host.address, source=source)

        self.assertTrue(is_whole_board_page(post_from(lighttpd, "127.0.0.60", "first")))
        refused = post_from(nginx, "127.0.0.60", "second, at once, through the other host")
        self.assertIn("続けて投稿することはできません", refused.body.decode("cp932"))
        self.assertTrue(is_whole_error_page(refused) and refused.status == 429, describe(refused))
        self.assertTrue(is_whole_board_page(post_from(nginx, "127.0.0.61", "another visitor")))
        self.assertEqual([text for _, text in self.stored_rows()], ["first", "another visitor"])

    def assert_pages_on_every_host(self, within_seconds=15):
        """Every host serves the board again, by itself, within the time;
        gives the seconds it took."""
        started = time.monotonic()
        for host in self.hosts:
            while True:
                reply = get(host)
                if is_whole_board_page(reply):
                    break
                self.assertLess(time.monotonic() - started, within_seconds,
                                "%s does not serve again: %s" % (host.name, describe(reply)))
                time.sleep(0.2)
        return time.monotonic() - started

    def check_load(self, load, outage=None):
        """The promises after a load: no reply other than a whole board page
        or a whole error page, error pages only during `outage` (from, to)
        and none at all without one, no request longer than the bound, every
        posting whose page came back stored, none twice, every page one
        snapshot. Gives a summary line."""
        longest = max(took for _, _, _, took, _ in load.replies)
        errors = [(kind, name, sent, took, reply) for kind, name, sent, took, reply in load.replies
                  if not is_whole_board_page(reply)]
        for kind, name, sent, took, reply in errors:
            self.assertTrue(is_whole_error_page(reply), "%s on %s: %s" % (kind, name, describe(reply)))
            self.assertIsNotNone(outage, "%s on %s: %s" % (kind, name, describe(reply)))
            # The database out of reach: a balancer may try another host.
            self.assertEqual(reply.status, 503, describe(reply))
            self.assertEqual(reply.headers.get("retry-after"), "5")
            self.assertTrue(outage[0] <= sent + took and sent <= outage[1],
                            "an error page outside the outage: %s" % error_message(reply))
        self.assertLessEqual(longest, REQUEST_BOUND_SECONDS)
        rows = self.stored_rows()
        came_back = load.came_back()
        ids = check_postings(self, rows, load.markers(), load.postings_each,
                             must_store=None if outage is None else list(came_back))
        id_of = {marker_of(text): int(i) for i, text in rows}
        checked = check_snapshot_pages(self, load.pages, ids, {id_of[m]: t for m, t in came_back.items()})
        messages = sorted({error_message(reply) for _, _, _, _, reply in errors})
        return ("%d requests, %d postings stored (%d pages came back), %d pages checked, %d error pages, "
                "longest request %.2f s; error messages: %s"
                % (len(load.replies), len(rows), len(came_back), checked, len(errors), longest, messages))

    # -- the hosts share the messages ---------------------------------------
    def test_a_posting_on_one_host_stands_first_on_the_others_next_page(self):
        for number, (writer, reader) in enumerate([(self.hosts[0], self.hosts[1]), (self.hosts[1], self.hosts[0])]):
            text = "%s から %d" % (writer.name, number)
            self.assertTrue(is_whole_board_page(post(writer, text)))
            page = read_board(get(reader).text)
            self.assertEqual(page.messages[0].text, text)
            self.assertEqual(page.ids[0], number + 1)

    def test_load_over_both_hosts(self):
        load = Load(self.hosts, posters=64, postings_each=10, readers=2, tag="L")
        started = time.monotonic()
        load.run()
        summary = self.check_load(load)
        self.assertEqual(len(self.stored_rows()), 640)
        print("\nload, 64 posters x 10 over both hosts, 2 readers on each, %.1f s: %s"
              % (time.monotonic() - started, summary))

    # -- faults under load --------------------------------------------------
    def outage_under_load(self, what, break_, mend, seconds=3):
        """Breaks the database with `break_` a second into a load, mends it
        `seconds` later, and checks the promises; then the service must
        return by itself."""
        outage = [None, None]

        def during():
            time.sleep(1)
            outage[0] = time.monotonic()
            break_()
            time.sleep(seconds)
            mend()

        load = Load(self.hosts, posters=16, postings_each=10, readers=1, tag="F")
        load.run(during)
        recovered = self.assert_pages_on_every_host()
        outage[1] = time.monotonic()
        summary = self.check_load(load, outage=tuple(outage))
        for host in self.hosts:
            self.assertTrue(is_whole_board_page(post(host, "after the outage on " + host.name)))
        print("\n%s under load: %s; both hosts served again %.2f s after the check began"
              % (what, summary, recovered))

    def test_postgres_restarted_under_load(self):
        self.outage_under_load("PostgreSQL restarted (fast shutdown)", DATABASE.stop_server, DATABASE.start_server)

    def test_pgbouncer_restarted_under_load(self):
        self.outage_under_load("pgbouncer restarted", DATABASE.stop_pooler, DATABASE.start_pooler)

    def test_pgbouncer_frozen_under_load(self):
        self.outage_under_load("pgbouncer frozen (SIGSTOP)", lambda: DATABASE.freeze("pooler"),
                               lambda: DATABASE.thaw("pooler"), seconds=5)

    def test_postgres_frozen_under_load(self):
        self.outage_under_load("PostgreSQL frozen (SIGSTOP)", lambda: DATABASE.freeze("server"),
                               lambda: DATABASE.thaw("server"), seconds=5)

    # -- kept connections ---------------------------------------------------
    def test_chat_fcgi_replaces_a_connection_pgbouncer_ended(self):
        nginx = next(h for h in self.hosts if isinstance(h, NginxOnPostgres))
        for _ in range(6):  # both processes hold a connection
            self.assertTrue(is_whole_board_page(get(nginx)))
        DATABASE.stop_pooler()
        DATABASE.start_pooler()
        for number in range(6):
            reply = post(nginx, "after pgbouncer's restart %d" % number)
            self.assertTrue(is_whole_board_page(reply), describe(reply))
        self.assertEqual(len(self.stored_rows()), 6)

    def test_chat_fcgi_gives_up_a_frozen_connection_and_connects_again(self):
        nginx = next(h for h in self.hosts if isinstance(h, NginxOnPostgres))
        for _ in range(6):
            self.assertTrue(is_whole_board_page(get(nginx)))
        DATABASE.freeze("pooler")
        try:
            sent = time.monotonic()
            reply = get(nginx)
            took = time.monotonic() - sent
        finally:
            DATABASE.thaw("pooler")
        self.assertIn("PostgreSQL did not answer within %d s" % DATABASE.wait_seconds, error_message(reply))
        self.assertLessEqual(took, REQUEST_BOUND_SECONDS)
        for _ in range(6):
            reply = get(nginx)
            self.assertTrue(is_whole_board_page(reply), describe(reply))

    # -- what the error page says -------------------------------------------
    def test_pgbouncer_down_and_a_wrong_password_are_named_without_the_password(self):
        lighttpd = next(h for h in self.hosts if isinstance(h, LighttpdOnPostgres))
        DATABASE.stop_pooler()
        try:
            for host in self.hosts:
                reply = get(host)
                self.assertTrue(is_whole_error_page(reply), describe(reply))
                self.assertIn("port %d failed: Connection refused" % DATABASE.pooler_port, error_message(reply))
                self.assertNotIn(DATABASE.password.encode(), reply.body)
        finally:
            DATABASE.start_pooler()
        with open(DATABASE.password_file) as passwords:
            right = passwords.read()
        wrong = "wrong-" + DATABASE.password
        with open(DATABASE.password_file, "w") as passwords:
            passwords.write(right.replace(DATABASE.password, wrong))
        try:
            reply = post(lighttpd, "with a wrong password")
        finally:
            with open(DATABASE.password_file, "w") as passwords:
                passwords.write(right)
        self.assertTrue(is_whole_error_page(reply), describe(reply))
        self.assertIn("SASL authentication failed (SQLSTATE 08001)", error_message(reply))
        self.assertNotIn(DATABASE.password.encode(), reply.body)
        self.assertEqual(self.stored_rows(), [])
        self.assertTrue(is_whole_board_page(post(lighttpd, "with the right one")))


class BehindABalancer(unittest.TestCase):
    """HAProxy in front of both hosts, as docs/SCALING.md recommends. Host A's
    store breaks while visitors page and post through the balancer (its
    CHAT_DATABASE_URL names a missing database: every request there fails with
    503), and is mended again."""

    @classmethod
    def setUpClass(cls):
        cls.hosts = start_hosts(cls)
        cls.balancer = Balancer(cls.hosts)
        cls.balancer.start()
        cls.addClassCleanup(cls.balancer.stop)

    def setUp(self):
        DATABASE.fresh_table()

    def visitors(self, stop, replies, posters=4, readers=2):
        """Threads that visit through the balancer until `stop` is set:
        posters posting one numbered message after another, readers paging
        from the first page to older ones (the board's own button, a POST)
        and back. Each reply goes to `replies` as (kind, marker, sent at,
        reply)."""
        lock = threading.Lock()

        def record(kind, marker, sent_at, reply):
            with lock:
                replies.append((kind, marker, sent_at, reply))

        def poster(number):
            for sequence in itertools.count():
                if stop.is_set():
                    return
                marker = "B%02d-s%03d" % (number, sequence)
                sent_at = time.monotonic()
                record("posting", marker, sent_at, post(self.balancer, marker + " 振り分けの書きこみ"))

        def reader():
            older = None
            while not stop.is_set():
                sent_at = time.monotonic()
                reply = get(self.balancer, older)
                record("page", None, sent_at, reply)
                older = read_board(reply.text).older if is_whole_board_page(reply) else None

        return [threading.Thread(target=poster, args=(n,)) for n in range(posters)] + \
               [threading.Thread(target=reader) for _ in range(readers)]

    def test_visitors_are_served_by_the_other_host_until_the_broken_one_is_mended(self):
        lighttpd = next(h for h in self.hosts if isinstance(h, LighttpdOnPostgres))
        stop = threading.Event()
        replies = []
        threads = self.visitors(stop, replies)
        for thread in threads:
            thread.start()
        try:
            time.sleep(1)
            broken_at = time.monotonic()
            lighttpd.broken = True
            lighttpd.reload()
            down_at = self.balancer.wait_for("host-a", "DOWN")
            # The host itself answers with the error page and 503.
            direct = get(lighttpd)
            time.sleep(2)
            lighttpd.broken = False
            lighttpd.reload()
            up_at = self.balancer.wait_for("host-a", "UP")
            given_when_up = self.balancer.servers()["host-a"][1]
            time.sleep(2)
        finally:
            lighttpd.broken = False
            stop.set()
            for thread in threads:
                thread.join(timeout=60)
        self.assertEqual(direct.status, 503, describe(direct))
        self.assertTrue(is_whole_error_page(direct), describe(direct))
        self.assertEqual(direct.headers.get("retry-after"), "5")
        # Every page came whole from a host that could serve it.
        pages = [reply for kind, _, _, reply in replies if kind == "page"]
        faults = [describe(reply) for reply in pages if not is_whole_board_page(reply)]
        self.assertEqual(faults, [])
        # A posting is never sent twice: one that reached host A in the moment
        # before the health check took it out got A's 503 page and was not
        # stored; every later one was served by host B.
        postings = [(marker, sent_at, reply) for kind, marker, sent_at, reply in replies if kind == "posting"]
        refused = [(marker, sent_at, reply) for marker, sent_at, reply in postings if not is_whole_board_page(reply)]
        for marker, sent_at, reply in refused:
            self.assertEqual(reply.status, 503, describe(reply))
            self.assertTrue(is_whole_error_page(reply), describe(reply))
            self.assertIn("(SQLSTATE 08001)", error_message(reply))
            self.assertLess(sent_at, down_at, "a posting refused after host A was taken out")
        served = [marker for marker, _, reply in postings if is_whole_board_page(reply)]
        stored = [marker_of(text) for _, text in DATABASE.superuser_sql("SELECT id, kakikomi FROM chat ORDER BY id")]
        self.assertEqual(len(stored), len(set(stored)), "a posting stored twice")
        self.assertEqual(sorted(stored), sorted(served))
        # Mended, host A takes its share again.
        self.assertGreater(self.balancer.servers()["host-a"][1], given_when_up)
        print("\nbalancer: %d pages, %d postings (%d refused before host A was taken out %.2f s after its store "
              "broke), host A back %.2f s after it was mended"
              % (len(pages), len(postings), len(refused), down_at - broken_at, up_at - down_at - 2))


class DiskFull(unittest.TestCase):
    """PostgreSQL's data directory on a small tmpfs of its own (its
    write-ahead log elsewhere, as on a separate disk), filled up."""

    def setUp(self):
        self.mount = tempfile.mkdtemp(prefix="chat-pgdata-")
        self.addCleanup(os.rmdir, self.mount)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m,mode=0755", "tmpfs", self.mount],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("mounting a tmpfs is not allowed here (the test needs root): %s"
                          % mounted.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", "-l", self.mount], check=True)
        self.database = PooledPostgres(data_mount=self.mount)
        self.database.start()
        self.addCleanup(self.database.stop)
        self.host = type("LighttpdOnFullDisk", (LighttpdOnPostgres,), {"database": self.database})()
        self.host.start()
        self.addCleanup(self.host.stop)
        # Its postings are longer than the message-length rule allows.
        self.host.set_rules("message-length=off")

    def fill_up(self, room):
        """Fills the tmpfs with a ballast file until `room` bytes are left."""
        ballast = os.path.join(self.mount, "ballast")
        with open(ballast, "wb") as out:
            chunk = b"\0" * (1 << 20)
            try:
                while True:
                    out.write(chunk)
                    out.flush()
            except OSError:
                pass
        size = os.path.getsize(ballast)
        os.truncate(ballast, max(0, size - room))
        return ballast

    def test_postings_fail_whole_and_succeed_again_with_room(self):
        host = self.host
        earlier = ["earlier %d" % n for n in range(3)]
        for text in earlier:
            self.assertTrue(is_whole_board_page(post(host, text)))
        ballast = self.fill_up(room=256 << 10)
        # Texts that do not compress, so that each takes its room.
        generator = random.Random(7)
        sent, came_back, refused = {}, [], []
        for number in range(40):
            text = "full-%02d " % number + "".join(generator.choice("abcdefghijklmnopqrstuvwxyz0123456789")
                                                    for _ in range(30000))
            sent[text[:7]] = text
            reply = post(host, text)
            if is_whole_board_page(reply):
                came_back.append(text[:7])
            else:
                self.assertTrue(is_whole_error_page(reply), describe(reply))
                refused.append(error_message(reply))
                if len(refused) >= 3:
                    break
        self.assertTrue(refused, "the disk never filled up")
        for message in refused:
            self.assertIn("(SQLSTATE 53100)", message)  # disk_full
        # Nothing stored half: every row is a whole posting that was sent,
        # every posting whose page came back among them, and the earlier
        # messages as they were.
        rows = self.database.superuser_sql("SELECT kakikomi FROM chat ORDER BY id")
        texts = [row[0] for row in rows]
        self.assertEqual(texts[:3], earlier)
        for text in texts[3:]:
            self.assertEqual(text, sent.get(text[:7]), "a stored text is not one that was sent")
        self.assertEqual([t[:7] for t in texts[3:]], came_back)
        page = read_board(get(host).text)
        self.assertEqual(len(page.ids), min(10, len(texts)))
        # With room again, postings are stored.
        os.remove(ballast)
        self.assertTrue(is_whole_board_page(post(host, "with room again")))
        self.assertEqual(self.database.superuser_sql("SELECT kakikomi FROM chat ORDER BY id DESC LIMIT 1"),
                         [["with room again"]])
        print("\ndisk full: %d large postings stored before it, then error pages: %s"
              % (len(came_back), sorted(set(refused))))


if __name__ == "__main__":
    unittest.main()
