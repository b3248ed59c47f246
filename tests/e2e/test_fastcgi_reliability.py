"""The reliability promises through real servers and long-lived chat.fcgi
processes: postings at once through nginx and two chat.fcgi processes,
chat.fcgi killed with SIGKILL in the middle of postings under lighttpd, whose
mod_fastcgi starts it again, and chat.fcgi ending on the signal its
managers stop it with."""

import os
import random
import re
import signal
import sqlite3
import threading
import time
import unittest

from board_http import browser_form_body, post_form, read_board, request
from load_checks import check_pages, check_postings, describe, is_whole_board_page
from web_servers import LighttpdFastcgi, NginxFastcgi, process_alive, program_processes

POSTERS = 32
POSTINGS_EACH = 10
READERS = 4
OLDER_BUTTON = ("B3", "次の発言を読む")
POST_BUTTON = ("B1", "発言する")


def write_calls(pid):
    """The write system calls the process has made, or None when
    its counters cannot be read."""
    try:
        with open("/proc/%d/io" % pid) as counters:
            for line in counters:
                if line.startswith("syscw:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


class Failures:
    """Failures seen by worker threads, reported by the test's own thread."""

    def __init__(self):
        self.lock = threading.Lock()
        self.messages = []

    def add(self, message):
        with self.lock:
            self.messages.append(message)


class ConcurrentPostingsThroughNginx(unittest.TestCase):
    """32 posters post 10 times each while 4 readers page towards older
    messages, through nginx and two chat.fcgi processes on one socket."""

    def setUp(self):
        self.server = NginxFastcgi()
        self.server.start()
        self.addCleanup(self.server.stop)

    def test_every_posting_stored_once_and_every_page_one_snapshot(self):
        server = self.server
        failures = Failures()
        pages = []
        pages_lock = threading.Lock()
        posters_done = threading.Event()
        writes_before = {pid: write_calls(pid) for pid in server.backend_pids}

        def poster(number):
            for sequence in range(POSTINGS_EACH):
                marker = "p%02d-s%02d" % (number, sequence)
                reply = post_form(server.port, server.script_path,
                                  [("name", "poster%d" % number), ("address", "p@example.jp"),
                                   ("kakikomi", marker + " 同時の書きこみ"), POST_BUTTON])
                if not is_whole_board_page(reply):
                    failures.add("%s: %d %r" % (marker, reply.status, reply.body[-300:]))

        def reader():
            older = None
            while not posters_done.is_set():
                if older is None:
                    reply = request(server.port, "GET", server.script_path)
                else:
                    reply = post_form(server.port, server.script_path, [("previous", str(older)), OLDER_BUTTON])
                if not is_whole_board_page(reply):
                    failures.add("page after %s: %d %r" % (older, reply.status, reply.body[-300:]))
                    return
                page = read_board(reply.text)
                with pages_lock:
                    pages.append((older is not None, page))
                older = page.older  # from the oldest page, start over at the newest

        posters = [threading.Thread(target=poster, args=(n,)) for n in range(POSTERS)]
        readers = [threading.Thread(target=reader) for _ in range(READERS)]
        for thread in readers + posters:
            thread.start()
        for thread in posters:
            thread.join(timeout=300)
        posters_done.set()
        for thread in readers:
            thread.join(timeout=60)
        self.assertFalse(any(t.is_alive() for t in posters + readers), "requests did not finish in time")
        self.assertEqual(failures.messages, [], server.log_text())

        # Every posting exactly once, each poster's in rising ids; every
        # page one snapshot of them.
        rows = server.store_rows("SELECT id, kakikomi FROM CHAT ORDER BY id")
        ids = check_postings(self, rows, ["p%02d-s%02d" % (n, s) for n in range(POSTERS) for s in range(POSTINGS_EACH)],
                             POSTINGS_EACH)
        checked, older_pages = check_pages(self, pages, ids)
        self.assertGreater(checked, READERS)
        self.assertGreater(older_pages, 0)

        # Both processes served, and both are still the ones started.
        self.assertTrue(all(process_alive(pid) for pid in server.backend_pids))
        served = [pid for pid in server.backend_pids
                  if writes_before[pid] is not None and write_calls(pid) > writes_before[pid]]
        if all(writes_before[pid] is not None for pid in server.backend_pids):
            self.assertEqual(len(served), 2, "one chat.fcgi process served every request")
        print("\nconcurrency through nginx + 2 chat.fcgi: %d postings stored exactly once; %d pages read "
              "alongside (%d older pages), %d with messages checked; processes that served: %d"
              % (len(rows), len(pages), older_pages, checked, len(served)))


class StoppedByItsManager(unittest.TestCase):
    """spawn-fcgi's users, lighttpd at its own end and systemd stop FastCGI
    processes with SIGTERM: chat.fcgi ends on it, between requests."""

    def test_sigterm_ends_chat_fcgi(self):
        server = NginxFastcgi()
        server.start()
        self.addCleanup(server.stop)
        self.assertTrue(is_whole_board_page(request(server.port, "GET", server.script_path)))
        for pid in server.backend_pids:
            os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + 5
        while any(map(process_alive, server.backend_pids)) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertFalse(any(map(process_alive, server.backend_pids)), "chat.fcgi still runs 5 s after SIGTERM")


class KilledInTheMiddleOfPostings(unittest.TestCase):
    """Postings through lighttpd, four at a time, while its chat.fcgi
    processes are killed with SIGKILL, one at a random moment after both run
    again; mod_fastcgi starts them again."""

    KILLS = 20
    AT_ONCE = 4

    def setUp(self):
        self.server = LighttpdFastcgi()
        self.server.start()
        self.addCleanup(self.server.stop)
        self.program = os.path.join(self.server.chat_dir, self.server.program)

    @staticmethod
    def text_of(number):
        # Long enough that a kill can land while the posting is written.
        return "k%d:" % number + "途中で止められた書きこみ" * 300

    def wait_for_processes(self, count, seconds=30):
        """The running processes once there are `count` of them, or
        fewer after `seconds`."""
        deadline = time.monotonic() + seconds
        while len(program_processes(self.program)) < count and time.monotonic() < deadline:
            time.sleep(0.01)
        return program_processes(self.program)

    def test_every_posting_whose_page_came_back_is_stored_and_the_store_is_whole(self):
        server = self.server
        # Its texts are longer than the message-length rule allows.
        server.set_rules("message-length=off")
        self.assertEqual(len(self.wait_for_processes(2)), 2)
        seed = random.randrange(1 << 30)
        chance = random.Random(seed)
        body_bytes = len(browser_form_body([("name", "n0"), ("address", "k@example.jp"),
                                            ("kakikomi", self.text_of(10 ** 6)), POST_BUTTON]))
        self.assertLess(body_bytes, 65536)
        completed, refused = set(), {}
        lock = threading.Lock()
        sent = [0]
        kills_done = threading.Event()
        kills, missed, restarts = [], [], []

        def poster():
            while not kills_done.is_set():
                with lock:
                    number = sent[0]
                    sent[0] += 1
                try:
                    reply = post_form(server.port, server.script_path,
                                      [("name", "n%d" % number), ("address", "k@example.jp"),
                                       ("kakikomi", self.text_of(number)), POST_BUTTON])
                    whole, outcome = is_whole_board_page(reply), describe(reply)
                except OSError as error:  # the server gave up on the connection
                    whole, outcome = False, type(error).__name__
                with lock:
                    if whole:
                        completed.add(number)
                    else:
                        refused[number] = outcome

        def killer():
            try:
                while len(kills) < self.KILLS and len(missed) < 1000:
                    running = self.wait_for_processes(2)
                    if len(running) < 2:
                        return  # not started again: the test reports it
                    time.sleep(chance.uniform(0.01, 0.3))  # postings are under way by then
                    victim = chance.choice(running)
                    try:
                        os.kill(victim, signal.SIGKILL)
                    except ProcessLookupError:
                        missed.append(victim)  # it had ended meanwhile
                        continue
                    killed_at = time.monotonic()
                    kills.append(victim)
                    while victim in program_processes(self.program) and time.monotonic() - killed_at < 10:
                        time.sleep(0.002)
                    self.wait_for_processes(2)
                    restarts.append(time.monotonic() - killed_at)
            finally:
                kills_done.set()

        killing = threading.Thread(target=killer)
        posters = [threading.Thread(target=poster) for _ in range(self.AT_ONCE)]
        for thread in posters + [killing]:
            thread.start()
        for thread in [killing] + posters:
            thread.join(timeout=600)
        self.assertFalse(any(t.is_alive() for t in posters + [killing]), "seed %d: did not finish" % seed)
        self.assertEqual(len(kills), self.KILLS, "seed %d: mod_fastcgi did not start chat.fcgi again\n%s"
                         % (seed, server.log_text()))

        with sqlite3.connect(server.store_path) as db:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchall(), [("ok",)], "seed %d" % seed)
            rows = db.execute("SELECT Name, address, kakikomi, length(Time) FROM CHAT").fetchall()
        stored = set()
        for name, address, text, time_length in rows:
            number = int(name[1:])
            self.assertEqual((name, address, text, time_length),
                             ("n%d" % number, "k@example.jp", self.text_of(number), 19), "seed %d" % seed)
            self.assertNotIn(number, stored, "seed %d: stored twice" % seed)
            stored.add(number)
        self.assertEqual(completed - stored, set(), "seed %d: pages came back but postings were lost" % seed)
        self.assertGreater(len(completed), self.KILLS)
        # A kill costs the requests of the process killed, never an error
        # page from the board (the other process, or the one started again).
        self.assertEqual([v for v in refused.values() if "error page" in v], [], "seed %d" % seed)

        # Both processes run again, and they serve.
        self.assertEqual(len(self.wait_for_processes(2)), 2)
        after = post_form(server.port, server.script_path, [("name", "after"), ("address", "a@example.jp"),
                                                             ("kakikomi", "after the kills"), POST_BUTTON])
        self.assertTrue(is_whole_board_page(after), after.body[-300:])
        self.assertEqual(read_board(after.text).messages[0].text, "after the kills")
        print("\nkilled under lighttpd: %d SIGKILLs of chat.fcgi, each started again within %.2f s (median %.2f s); "
              "%d postings sent, %d pages came back (all stored), %d refused or cut off (%s; %d of those stored); "
              "integrity ok; seed %d"
              % (len(kills), max(restarts), sorted(restarts)[len(restarts) // 2], sent[0], len(completed),
                 len(refused), ", ".join(sorted({re.sub(r"after \d+ bytes", "", str(v)) for v in refused.values()})),
                 len(set(refused) & stored), seed))


if __name__ == "__main__":
    unittest.main()
