"""The posting rules through real servers: a robot posting as fast as it
can from one address stores one posting per interval, robots at many
addresses (distinct loopback source addresses) each get their own interval,
and the first page shows nothing more of them; a posting that a browser
says came from another site is refused; visitors at distinct addresses
post the paging example as before."""

import os
import subprocess
import threading
import time
import unittest

import web_servers
from board_http import post_form, read_board, request

CROSS_SITE_MARK = "ほかのサイトのページから送られた投稿は受け付けません"
INTERVAL_MARK = "続けて投稿することはできません"
DENIED_ADDRESS_MARK = "このIPアドレスからの投稿は"


def robot(server, source, seconds, label):
    """Posts as fast as it can from `source` for `seconds`; gives
    (postings sent, replies refused for the interval, the set of those
    replies' (status, Retry-After))."""
    sent = refused = 0
    answers = set()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        reply = post_form(server.port, server.script_path,
                          [("name", "robot"), ("address", "r@example.jp"), ("kakikomi", "%s %d" % (label, sent)),
                           ("B1", "x")], source=source)
        sent += 1
        if INTERVAL_MARK in reply.text:
            refused += 1
            answers.add((reply.status, reply.headers.get("retry-after")))
    return sent, refused, answers


class PostingRulesThroughServers:
    server_class = None

    def setUp(self):
        self.server = self.server_class()
        self.server.start()
        self.addCleanup(self.server.stop)

    def rules(self, *assignments):
        self.server.set_rules(*assignments)

    def robot_rows(self, label):
        return [row for row in self.server.store_rows("SELECT kakikomi FROM CHAT ORDER BY id")
                if row[0].startswith(label + " ")]

    def test_a_robot_stores_one_posting_per_interval_and_many_addresses_one_each(self):
        self.rules("interval=2")
        sent, refused, answers = robot(self.server, "127.0.0.10", 5.0, "alone")
        stored = self.robot_rows("alone")
        self.assertGreater(sent, 10)
        # At 0 s, then each time 2 s have passed: three in 5 s, and never
        # two within the interval.
        self.assertIn(len(stored), (2, 3, 4))
        self.assertEqual(refused, sent - len(stored))
        # Each refusal says "too many" and when to come back; the operator
        # finds it in the server's error log.
        self.assertTrue(answers and answers <= {(429, "1"), (429, "2")}, answers)
        self.assertTrue(self.server.wait_for_log(
            'failure=4290 source=program status=429 method="POST" script="%s" client="127.0.0.10"'
            % self.server.script_path), self.server.log_text())
        times = [row[0] for row in self.server.store_rows(
            "SELECT value FROM CHAT_RULES WHERE kind = 'posted' ORDER BY value")]
        self.assertTrue(all(b - a >= 2 for a, b in zip(times, times[1:])), times)

        self.rules("interval=60")
        results = {}
        threads = [threading.Thread(target=lambda n=n: results.__setitem__(n, robot(
            self.server, "127.0.0.%d" % (20 + n), 3.0, "many%d" % n))) for n in range(5)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for n in range(5):
            self.assertEqual(len(self.robot_rows("many%d" % n)), 1, results)
        page = read_board(request(self.server.port, "GET", self.server.script_path, source="127.0.0.99").text)
        robots = [m for m in page.messages if m.name == "robot"]
        self.assertEqual(len(robots), len(stored) + 5)

    def test_a_posting_a_browser_sent_from_another_site_is_refused(self):
        fields = [("name", "n"), ("address", "a@example.jp"), ("kakikomi", "from elsewhere"), ("B1", "x")]
        for headers in ({"Sec-Fetch-Site": "cross-site"}, {"Origin": "http://evil.example"}):
            reply = post_form(self.server.port, self.server.script_path, fields, source="127.0.0.30",
                              headers=headers)
            self.assertIn(CROSS_SITE_MARK, reply.text, headers)
            self.assertEqual(reply.status, 403, headers)
        self.assertTrue(self.server.wait_for_log(
            'failure=4030 source=program status=403 method="POST" script="%s" client="127.0.0.30"'
            % self.server.script_path), self.server.log_text())
        reply = post_form(self.server.port, self.server.script_path, fields, source="127.0.0.31",
                          headers={"Sec-Fetch-Site": "same-origin",
                                   "Origin": "http://127.0.0.1:%d" % self.server.port})
        self.assertNotIn(CROSS_SITE_MARK, reply.text)
        self.assertEqual(self.server.store_rows("SELECT kakikomi FROM CHAT"), [("from elsewhere",)])

    def test_visitors_at_their_own_addresses_post_the_paging_example_as_before(self):
        for n in range(1, 26):
            reply = post_form(self.server.port, self.server.script_path,
                              [("name", "投稿者%d" % n), ("address", "p%d@example.jp" % n),
                               ("kakikomi", "発言その%d" % n), ("B1", "x")], source="127.0.1.%d" % n)
            self.assertNotIn("内部エラー", reply.text)
        page = read_board(request(self.server.port, "GET", self.server.script_path).text)
        self.assertEqual(page.ids, list(range(25, 15, -1)))
        older = read_board(request(self.server.port, "GET", self.server.script_path + "?previous=%d&B3=x"
                                   % page.older).text)
        self.assertEqual(older.ids, list(range(15, 5, -1)))


class BehindAProxy:
    """The guide's lines that set REMOTE_ADDR from X-Forwarded-For, with the
    tests' client (127.0.0.1) as the trusted proxy: a denied address behind
    it is refused, the same header from anyone else counts for nothing."""

    server_class = None

    def setUp(self):
        self.server = self.server_class()
        self.server.start()
        self.addCleanup(self.server.stop)
        subprocess.run([os.path.join(web_servers.BUILD_DIR, "chat-admin"), "deny", "add", "address",
                        "203.0.113.0/24", "--dir", self.server.chat_dir], check=True, stdout=subprocess.DEVNULL)

    def test_the_visitor_behind_the_trusted_proxy_is_the_address_the_rules_see(self):
        def post(source, text):
            return post_form(self.server.port, self.server.script_path,
                             [("name", "n"), ("address", "a@example.jp"), ("kakikomi", text), ("B1", "x")],
                             source=source, headers={"X-Forwarded-For": "203.0.113.9"})

        self.assertIn(DENIED_ADDRESS_MARK, post("127.0.0.1", "through the proxy").text)
        self.assertNotIn(DENIED_ADDRESS_MARK, post("127.0.0.5", "not through the proxy").text)
        self.assertEqual(self.server.store_rows("SELECT kakikomi FROM CHAT"), [("not through the proxy",)])


def behind_the_proxy(block):
    return block.replace(web_servers.EXAMPLE_PROXY, "127.0.0.1")


class NginxRealIp(BehindAProxy, unittest.TestCase):
    server_class = type("NginxRealIpServer", (web_servers.NginxFastcgi,), {
        "chat_block_text": behind_the_proxy(web_servers.NGINX_REAL_IP_BLOCK) + web_servers.NGINX_FASTCGI_BLOCK})


class LighttpdExtforward(BehindAProxy, unittest.TestCase):
    server_class = type("LighttpdExtforwardServer", (web_servers.Lighttpd,), {
        "chat_block": lambda self: (behind_the_proxy(web_servers.LIGHTTPD_REAL_IP_BLOCK)
                                    + web_servers.LIGHTTPD_CHAT_BLOCK)})


class ApacheRemoteIp(BehindAProxy, unittest.TestCase):
    server_class = type("ApacheRemoteIpServer", (web_servers.ApacheCgid,), {
        "handler_modules": ("cgid", "remoteip"),
        "chat_block": lambda self: (behind_the_proxy(web_servers.APACHE_REAL_IP_BLOCK)
                                    + web_servers.ApacheCgid.chat_block(self))})


class NginxFastcgiRules(PostingRulesThroughServers, unittest.TestCase):
    server_class = web_servers.NginxFastcgi


class LighttpdCgiRules(PostingRulesThroughServers, unittest.TestCase):
    server_class = web_servers.Lighttpd


if __name__ == "__main__":
    unittest.main()
