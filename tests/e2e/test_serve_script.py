"""scripts/serve.sh as a person runs it: the board comes up on the port asked
for, answers and stores postings as an unprivileged user, hands out nothing
of its store, and stops on Ctrl-C (SIGINT)."""

import os
import pwd
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from board_http import post_form, read_board, request
from web_servers import REPO_ROOT, free_loopback_port

START_SECONDS = 300  # a first run builds the program


class ServeScriptTest(unittest.TestCase):
    def setUp(self):
        self.data = tempfile.mkdtemp(prefix="chat-serve-")
        os.chmod(self.data, 0o755)  # the CGI's user must be able to enter it
        self.addCleanup(shutil.rmtree, self.data, True)
        self.port = free_loopback_port()
        self.process = subprocess.Popen(
            [os.path.join(REPO_ROOT, "scripts", "serve.sh"), "--port", str(self.port)],
            env=dict(os.environ, CHAT_DATA_DIR=self.data), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        self.addCleanup(self.kill_server)
        self.output = self.read_until_url()

    def kill_server(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=15)
        self.process.stdout.close()

    def read_until_url(self):
        """The script's output up to the line with the board's URL,
        once the server accepts requests; fails the test after START_SECONDS."""
        output = b""
        deadline = time.monotonic() + START_SECONDS
        while b"http://" not in output and time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 1)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 4096)
                if not chunk:
                    break
                output += chunk
        self.assertIn(b"http://", output, output.decode(errors="replace"))
        for _ in range(100):  # lighttpd starts right after the URL is printed
            try:
                request(self.port, "GET", "/")
                break
            except OSError:
                time.sleep(0.1)
        return output.decode(errors="replace")

    def test_serves_the_board_as_an_unprivileged_user_and_stops_on_ctrl_c(self):
        url = re.search(r"http://127\.0\.0\.1:(\d+)(/\S*)", self.output)
        self.assertEqual(int(url.group(1)), self.port)
        script = url.group(2)
        self.assertEqual(request(self.port, "GET", "/").headers.get("location"), script)

        reply = post_form(self.port, script, [("name", "山田"), ("address", "y@example.jp"),
                                              ("kakikomi", "こんにちは"), ("B1", "発言する")])
        self.assertEqual(reply.status, 200)
        self.assertEqual([(m.name, m.text) for m in read_board(reply.text).messages], [("山田", "こんにちは")])

        board = os.path.join(self.data, "www", "chat")
        owner = pwd.getpwuid(os.stat(os.path.join(board, "chat.db")).st_uid).pw_name
        if os.geteuid() == 0:
            self.assertNotEqual(owner, "root")
            self.assertEqual(pwd.getpwuid(os.stat(board).st_uid).pw_name, owner)
            # lighttpd (the script exec's it) gave up root for that user, and
            # so do the CGI processes it starts.
            with open("/proc/%d/status" % self.process.pid) as status:
                uids = re.search(r"^Uid:\s+(\d+)\s+(\d+)", status.read(), re.M)
            self.assertEqual({int(uids.group(1)), int(uids.group(2))}, {pwd.getpwnam(owner).pw_uid})
        for path in ("/chat/chat.db", "/chat/chat.db-wal", "/chat/chat.db-shm", "/chat/",
                     "/conf/lighttpd.conf", "/../conf/lighttpd.conf"):
            with self.subTest(path=path):
                self.assertIn(request(self.port, "GET", path).status, (403, 404))

        os.killpg(self.process.pid, signal.SIGINT)
        self.process.wait(timeout=15)
        with self.assertRaises(OSError):
            request(self.port, "GET", script)


if __name__ == "__main__":
    unittest.main()
