"""The board through real web servers: one set of cases, run against lighttpd
(mod_cgi), Apache with mod_cgi (prefork) and Apache with mod_cgid (event), nginx
with fcgiwrap and chat.cgi, and the FastCGI chat.fcgi under nginx (spawn-fcgi),
lighttpd (mod_fastcgi) and Apache (mod_proxy_fcgi)."""

import contextlib
import os
import pwd
import re
import sqlite3
import unittest

from board_http import browser_form_body, post_form, read_board, request
from web_servers import CGI_USER, SECURITY_HEADERS, SERVERS, max_request_bytes, program_processes

OLDER_BUTTON = ("B3", "次の発言を読む")
NEWER_BUTTON = ("B2", "前の発言を読む")
POST_BUTTON = ("B1", "発言する")


def error_page_lines(script_path, status):
    """The internal-error page, line by line; a str is matched exactly, a
    pattern must match the whole line."""
    return [
        "Status: " + status,
        "Content-type: text/html; charset=Shift_JIS",
        "",
        "<HTML><HEAD><TITLE>内部エラー</TITLE>",
        "<META HTTP-EQuiv=Content-Type Content=text/html; x-sjis>",
        re.compile(r"<META NAME=GENERATOR Content=Fennark by \S+>"),
        "</HEAD>",
        "<BODY bgcolor=#DDFFDD>",
        "<H1>%sのエラー</H1><hr>" % script_path,
        "次に示したような内部エラーが発生しました。",
        re.compile(r"<PRE>.* Error Number =  3021</PRE><hr>"),
        "上記エラーメッセージとエラーコードを記録して下さい。<br>",
        "エラー発生時にどのような操作を行ったのか記録して下さい。<br>",
        "フォームや検索ボックスにどのようなデーターを入力したのか記録して下さい。<br>",
        "以上の記録はエラー発生の解析と修正に役立ちます。<br>",
        "それからこのサーバーの管理者に連絡して下さい。<hr>",
        re.compile(r'<A HREF="mailto:(?P<webmaster>\S+)">'),
        re.compile(r"<ADDRESS>&lt;\S+&gt;</ADDRESS></A>"),
        "</BODY></HTML>",
        "",  # the last line ends with CR LF too
    ]


# Paths that must not give a byte of the store, nor anything else in the
# board's directory but the program.
STORE_PATHS = [
    "/chat/chat.db", "/chat/chat.db-wal", "/chat/chat.db-shm", "/chat/", "/chat/./chat.db",
    "/chat//chat.db", "/chat/chat%2Edb", "/chat/chat.cgi/../chat.db", "/chat/chat.fcgi/../chat.db",
    "/chat/chat.db?x=1",
]


class BoardThroughServer:
    """The cases; `server_class` names the server they run against."""

    server_class = None

    @classmethod
    def setUpClass(cls):
        cls.server = cls.server_class()
        cls.server.start()
        cls.addClassCleanup(cls.server.stop)

    def setUp(self):
        self.server.fresh_store()

    # -- helpers -------------------------------------------------------------
    def get_board(self, query=""):
        reply = request(self.server.port, "GET", self.server.script_path + ("?" + query if query else ""),
                        host=self.server.address)
        self.assert_board_reply(reply)
        return reply

    def post(self, fields, source=None):
        return post_form(self.server.port, self.server.script_path, fields, host=self.server.address,
                         source=source)

    def assert_board_reply(self, reply):
        self.assertEqual(reply.status, 200, self.server.log_text())
        # The program's own charset reaches the browser unchanged, and the
        # server adds the security headers of the deployment guide.
        self.assertEqual(reply.headers.get("content-type"), "text/html; charset=Shift_JIS")
        for name, value in SECURITY_HEADERS.items():
            self.assertEqual(reply.headers.get(name.lower()), value, name)
        text = reply.text  # raises when the body is not code page 932
        self.assertTrue(text.startswith("<HTML><HEAD><TITLE>Quarlen Velmiro Ver 0.9</TITLE>\r\n"), text[:200])
        self.assertTrue(text.endswith("</BODY></HTML>\r\n"), text[-200:])
        self.assertEqual(reply.body.count(b"\n"), reply.body.count(b"\r\n"), "a line not ended by CR LF")

    def post_messages(self, count, first=1):
        """Posts `count` messages, each of its own, numbered from `first`."""
        for n in range(first, first + count):
            reply = self.post([("name", "投稿者%d" % n), ("address", "p%d@example.jp" % n),
                               ("kakikomi", "発言その%d" % n), POST_BUTTON])
            self.assertEqual(reply.status, 200)

    def page_after(self, page, button):
        """What a click on `button` of the page's navigation form brings: the
        browser sends the hidden fields and the clicked button, in form order."""
        fields = []
        if page.older is not None:
            fields.append(("previous", str(page.older)))
            if button == OLDER_BUTTON:
                fields.append(button)
        fields.append(("next", str(page.newer)))
        if button == NEWER_BUTTON:
            fields.append(button)
        reply = self.post(fields)
        self.assert_board_reply(reply)
        return read_board(reply.text)

    # -- cases ---------------------------------------------------------------
    def test_first_visit_shows_the_empty_board(self):
        text = self.get_board().text
        self.assertIn("<form ACTION=%s METHOD=POST>" % self.server.script_path, text)
        for label in ("名前", "メールアドレス", "value=発言する"):
            self.assertIn(label, text)
        page = read_board(text)
        self.assertEqual(page.messages, [])
        self.assertIsNone(page.newer)  # an empty board has no navigation form
        self.assertNotIn("Status:", text)

    def test_posting_from_the_browser_form_stands_first_as_typed(self):
        self.post_messages(1)
        typed = "漢字かなカナ ｶﾞｷﾞﾊﾟ ①～\r\n<b>x</b> 〜😀 100%"
        fields = [("name", "山田 太郎<i>"), ("address", "taro@example.jp"), ("kakikomi", typed), POST_BUTTON]
        body = browser_form_body(fields)
        self.assertIn("%8ER", body)  # 山 with its trail byte plain, as browsers send it
        self.assertIn("%26%2312316%3B", body)  # 〜 is outside code page 932
        reply = self.post(fields)
        self.assert_board_reply(reply)

        stored = "漢字かなカナ ガギパ ①～\r\n<b>x</b> &#12316;&#128512; 100%"
        rows = self.server.store_rows("SELECT Name, address, kakikomi FROM CHAT WHERE id = 2")
        self.assertEqual(rows, [("山田 太郎<i>", "taro@example.jp", stored)])

        shown = "漢字かなカナ ガギパ ①～\r<BR>&lt;b&gt;x&lt;/b&gt; &#12316;&#128512; 100%"
        for text in (reply.text, self.get_board().text):
            page = read_board(text)
            self.assertEqual(page.ids, [2, 1])
            first = page.messages[0]
            self.assertEqual((first.name, first.address, first.text), ("山田 太郎&lt;i&gt;", "taro@example.jp", shown))
            self.assertEqual(page.newer, 2)

    def test_paging_through_25_messages(self):
        self.post_messages(25)
        first = read_board(self.get_board().text)
        self.assertEqual((first.ids, first.older, first.newer), (list(range(25, 15, -1)), 15, 25))
        self.assertEqual(first.messages[0].text, "発言その25")
        second = self.page_after(first, OLDER_BUTTON)
        self.assertEqual((second.ids, second.older, second.newer), (list(range(15, 5, -1)), 5, 25))
        third = self.page_after(second, OLDER_BUTTON)
        self.assertEqual((third.ids, third.older, third.newer), ([5, 4, 3, 2, 1], None, 20))
        fourth = self.page_after(third, NEWER_BUTTON)
        self.assertEqual((fourth.ids, fourth.older, fourth.newer), (list(range(20, 10, -1)), 10, 25))
        self.assertEqual(fourth.messages[-1].text, "発言その11")

    def test_failed_request_gives_the_error_page_alone_its_status_and_a_log_line(self):
        self.post_messages(1)
        reply = self.post([("previous", "999"), OLDER_BUTTON, ("next", "1")], source="127.0.0.1")
        # The status passes the server unchanged; the page's own header lines
        # carry it, so the body is the error page alone: nothing of the board
        # page that had begun.
        self.assertEqual(reply.status, 404, reply.body[:300])
        lines = ("Status: 404 Not Found\r\nContent-type: text/html; charset=Shift_JIS\r\n\r\n"
                 + reply.text).split("\r\n")
        expected_lines = error_page_lines(self.server.script_path, "404 Not Found")
        self.assertEqual(len(lines), len(expected_lines), lines)
        for line, expected in zip(lines, expected_lines):
            if isinstance(expected, str):
                self.assertEqual(line, expected)
            else:
                self.assertRegex(line, "^" + expected.pattern + "$")
        # The operator finds the failure in the server's own error log.
        # (The program that served: chat-postgres.cgi for chat.cgi on PostgreSQL.)
        logged = (': failure=3021 source=program status=404 method="POST" script="%s" client="127.0.0.1" '
                  'description="Either BOF or EOF is True' % self.server.script_path)
        self.assertTrue(self.server.wait_for_log(logged), self.server.log_text())
        programs = [re.search(r"([\w.-]+)" + re.escape(logged), line).group(1)
                    for line in self.server.failure_log_lines() if logged in line]
        self.assertIn(programs[-1], (self.server.program,) + tuple(self.server.companions))
        # A request that succeeds writes nothing there.
        failures = lambda: [line for line in self.server.failure_log_lines() if " failure=" in line]
        before = failures()
        self.get_board()
        self.assertEqual(failures(), before)

    def test_store_is_never_served(self):
        self.post_messages(1)
        # An open connection keeps SQLite's -wal and -shm files beside chat.db
        # (a board on PostgreSQL has no file there, and must serve none).
        with contextlib.ExitStack() as held:
            if self.server.store_path is not None:
                db = held.enter_context(sqlite3.connect(self.server.store_path))
                self.assertEqual(db.execute("SELECT count(*) FROM CHAT").fetchone(), (1,))
                for suffix in ("", "-wal", "-shm"):
                    self.assertTrue(os.path.exists(self.server.store_path + suffix), suffix)
            for path in STORE_PATHS:
                with self.subTest(path=path):
                    reply = request(self.server.port, "GET", path, host=self.server.address)
                    self.assertIn(reply.status, (403, 404), reply.body[:200])
                    self.assertNotIn(b"SQLite format 3", reply.body)
                    self.assertNotIn(b"p1@example.jp", reply.body)
        # The store stays writable for the CGI afterwards.
        self.post_messages(1, first=2)
        self.assertEqual(read_board(self.get_board().text).ids, [2, 1])

    def test_long_lived_program_runs_unprivileged(self):
        if self.server.program != "chat.fcgi":
            self.skipTest("chat.cgi lives only for one request")
        self.get_board()
        program = os.path.join(self.server.chat_dir, self.server.program)
        users = {os.stat("/proc/%d" % pid).st_uid for pid in program_processes(program)}
        self.assertTrue(users, "no %s process is running" % program)
        self.assertEqual(users, {pwd.getpwnam(CGI_USER).pw_uid if os.geteuid() == 0 else os.geteuid()})

    def message_of_body_length(self, length):
        """Fields of a posting whose url-encoded body is exactly `length` bytes."""
        fields = lambda text: [("name", "n"), ("address", "a@example.jp"), ("kakikomi", text), POST_BUTTON]
        room = length - len(browser_form_body(fields("")))
        words = " ".join("word%05d" % n for n in range(room // 10 + 1))  # a space is sent as one "+"
        text = words[:room - 1] + "x"
        self.assertEqual(len(browser_form_body(fields(text))), length)
        return text, fields(text)

    def test_message_at_the_body_limit_arrives_whole(self):
        # A message that long is more than the message-length rule allows.
        self.server.set_rules("message-length=off")
        text, fields = self.message_of_body_length(max_request_bytes())
        reply = self.post(fields)
        self.assert_board_reply(reply)
        self.assertEqual(read_board(reply.text).messages[0].text, text)

    def test_body_above_the_limit_is_refused_and_nothing_stored(self):
        limit = max_request_bytes()
        _, fields = self.message_of_body_length(limit + 1)
        reply = self.post(fields)
        self.assertEqual(reply.status, 413, reply.body[:300])
        if self.server.bounds_request_bodies:
            self.assertEqual(read_board(self.get_board().text).ids, [])
            return
        self.assertIn("<PRE>Request body too large: CONTENT_LENGTH is more than the %d bytes this board reads "
                      "Error Number =  413</PRE><hr>" % limit, reply.text)
        self.assertNotIn("<form ACTION=", reply.text)  # refused before the board page began
        self.assertEqual(read_board(self.get_board().text).ids, [])


for _server in SERVERS:
    _name = "Test" + _server.name.title().replace("-", "")
    globals()[_name] = type(_name, (BoardThroughServer, unittest.TestCase), {"server_class": _server})
del _server, _name

if __name__ == "__main__":
    unittest.main()
