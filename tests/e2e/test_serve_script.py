"""scripts/serve.sh as a person runs it, with lighttpd and chat.cgi (the
default) and with nginx and chat.fcgi: the board comes up on the port asked
for, answers and stores postings as an unprivileged user, hands out nothing
of its store, and stops on Ctrl-C (SIGINT), leaving no process behind."""

import os
import pwd
import re
import select
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from board_http import post_form, read_board, request
from web_servers import REPO_ROOT, free_loopback_port, program_processes

START_SECONDS = 300  # a first run builds the program


def process_uids(pid):
    """The real and effective user ids of a process."""
    with open("/proc/%d/status" % pid) as status:
        uids = re.search(r"^Uid:\s+(\d+)\s+(\d+)", status.read(), re.M)
    return {int(uids.group(1)), int(uids.group(2))}


class ServeScriptTest(unittest.TestCase):
    server_args = []  # the default: lighttpd and chat.cgi
    program = "chat.cgi"

    def setUp(self):
        self.data = tempfile.mkdtemp(prefix="chat-serve-")
        os.chmod(self.data, 0o755)  # the CGI's user must be able to enter it
        self.addCleanup(shutil.rmtree, self.data, True)
        self.port = free_loopback_port()
        self.process = subprocess.Popen(
            [os.path.join(REPO_ROOT, "scripts", "serve.sh"), "--port", str(self.port)] + self.server_args,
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
        for _ in range(100):  # the server starts right after the URL is printed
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
        self.assertEqual(script, "/chat/" + self.program)
        self.assertEqual(request(self.port, "GET", "/").headers.get("location"), script)

        reply = post_form(self.port, script, [("name", "山田"), ("address", "y@example.jp"),
                                              ("kakikomi", "こんにちは"), ("B1", "発言する")])
        self.assertEqual(reply.status, 200)
        self.assertEqual([(m.name, m.text) for m in read_board(reply.text).messages], [("山田", "こんにちは")])

        board = os.path.join(self.data, "www", "chat")
        owner = pwd.getpwuid(os.stat(os.path.join(board, "chat.db")).st_uid).pw_name
        # The store holds every poster's mail address: no one but the
        # board's user and group may read it or list its directory.
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(board, "chat.db")).st_mode), 0o640)
        self.assertEqual(stat.S_IMODE(os.stat(board).st_mode), 0o750)
        if os.geteuid() == 0:
            self.assertNotEqual(owner, "root")
            self.assertEqual(pwd.getpwuid(os.stat(board).st_uid).pw_name, owner)
            self.assert_runs_as(pwd.getpwnam(owner).pw_uid, board)
        self.check_started_again(script, board)
        for path in ("/chat/chat.db", "/chat/chat.db-wal", "/chat/chat.db-shm", "/chat/",
                     "/conf/lighttpd.conf", "/../conf/lighttpd.conf", "/conf/nginx.conf", "/../conf/nginx.conf",
                     "/run/chat.sock", "/../run/chat.sock"):
            with self.subTest(path=path):
                # nginx refuses a path above the root as a bad request (400).
                self.assertIn(request(self.port, "GET", path).status, (400, 403, 404))

        os.killpg(self.process.pid, signal.SIGINT)
        self.process.wait(timeout=15)
        with self.assertRaises(OSError):
            request(self.port, "GET", script)
        deadline = time.monotonic() + 10
        while program_processes(os.path.join(board, self.program)) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(program_processes(os.path.join(board, self.program)), [])

    def check_started_again(self, script, board):
        """chat.cgi lives for one request: nothing to start again."""

    def assert_runs_as(self, uid, board):
        # lighttpd (the script exec's it) gave up root for that user, and so
        # do the CGI processes it starts.
        self.assertEqual(process_uids(self.process.pid), {uid})


class ServeScriptNginxTest(ServeScriptTest):
    server_args = ["--server", "nginx"]
    program = "chat.fcgi"

    def assert_runs_as(self, uid, board):
        # chat.fcgi is one long-lived process, started as that user.
        processes = program_processes(os.path.join(board, "chat.fcgi"))
        self.assertEqual(len(processes), 1)
        self.assertEqual(process_uids(processes[0]), {uid})

    def check_started_again(self, script, board):
        program = os.path.join(board, "chat.fcgi")
        (killed,) = program_processes(program)
        os.kill(killed, signal.SIGKILL)
        deadline = time.monotonic() + 15
        while program_processes(program) in ([], [killed]) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(len(program_processes(program)), 1, "chat.fcgi was not started again")
        self.assertNotEqual(program_processes(program), [killed])
        for _ in range(50):  # the new process may not accept yet
            reply = request(self.port, "GET", script)
            if reply.status == 200:
                break
            time.sleep(0.1)
        self.assertEqual([m.text for m in read_board(reply.text).messages], ["こんにちは"])


if __name__ == "__main__":
    unittest.main()
