"""The private PostgreSQL server of the tests and the benchmarks, with
pgbouncer in front of it when asked: initdb in a temporary directory, the
server on a free loopback port, pgbouncer in transaction pooling mode on
another, the role "chat" with a password that libpq finds in a password
file, and its database "chat". Both can be restarted, stopped, frozen and
thawed by the tests.

Run as a program, it starts the server (and pgbouncer), writes where they
are to a file as shell assignments, serves until its standard input ends
(its starter has finished, or died), then stops both and removes the
directory: the PostgreSQL tests (tests/postgres) and the benchmarks
(bench/postgres) start it so.

  database_servers.py --env FILE [--no-pooler] [--fsync] [--peer USER]...
"""

import argparse
import csv
import io
import os
import pwd
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from web_servers import CGI_USER, free_loopback_port, process_alive, running_as_root, server_program

# The server's own user when the tests run as root (it refuses root).
SERVER_USER = "postgres"


def server_bin_directory():
    """The directory of the newest installed PostgreSQL server's
    programs (Debian keeps them per version)."""
    base = "/usr/lib/postgresql"
    versions = sorted((int(v) for v in os.listdir(base) if v.isdigit()), reverse=True) if os.path.isdir(base) else []
    for version in versions:
        directory = os.path.join(base, str(version), "bin")
        if os.path.exists(os.path.join(directory, "postgres")):
            return directory
    raise RuntimeError("no PostgreSQL server under /usr/lib/postgresql (scripts/install-deps.sh installs it)")


def pgbouncer_config(server_socket_dir, server_port, listen_port, socket_dir, auth_file, log, pid_file,
                     hba_file=None):
    """The pgbouncer.ini the tests run, as docs/SCALING.md gives it,
    on the given ports and paths; with `hba_file`, who may log in how is
    that file's to say (auth_type hba) instead of a SCRAM password for all,
    and every server connection logs in as "chat", whoever the client."""
    auth = ["auth_type = hba", "auth_hba_file = %s" % hba_file] if hba_file else ["auth_type = scram-sha-256"]
    server_user = " user=chat" if hba_file else ""
    return "\n".join([
        "[databases]",
        "chat = host=%s port=%d dbname=chat%s" % (server_socket_dir, server_port, server_user),
        "",
        "[pgbouncer]",
        "listen_addr = 127.0.0.1",
        "listen_port = %d" % listen_port,
        "unix_socket_dir = %s" % socket_dir] + auth + [
        "auth_file = %s" % auth_file,
        "pool_mode = transaction",
        "max_client_conn = 500",
        "default_pool_size = 20",
        "server_login_retry = 1",
        "query_wait_timeout = 4",
        "logfile = %s" % log,
        "pidfile = %s" % pid_file,
        ""])


class PooledPostgres:
    """PostgreSQL with pgbouncer in front (none with `pooler` false).
    `data_mount` is a directory on a file system of its own (a small tmpfs)
    to hold the data directory; the write-ahead log stays in the temporary
    directory, as a separate WAL disk would, so that a full data disk fails
    statements and not the server. The tests run the server with fsync off;
    a benchmark asks for it on (`fsync`), as in production. `peer_users`
    may log in to pgbouncer on its Unix socket as themselves, by the
    kernel's word (peer), beside "chat" with its password."""

    # The bound on every wait for the database that the board hosts' URIs
    # set (connect_timeout).
    wait_seconds = 2

    def __init__(self, data_mount=None, pooler=True, fsync=False, peer_users=()):
        self.work = None
        self.data_mount = data_mount
        self.pooled = pooler
        self.fsync = fsync
        self.peer_users = list(dict.fromkeys(peer_users))
        self.password = secrets.token_hex(12)
        self.port = None
        self.pooler_port = None
        self.server = None
        self.pooler = None

    # -- paths -------------------------------------------------------------
    def path(self, *names):
        return os.path.join(self.work, *names)

    @property
    def data_dir(self):
        return os.path.join(self.data_mount, "data") if self.data_mount else self.path("data")

    @property
    def socket_dir(self):
        return self.path("sock")

    @property
    def password_file(self):
        return self.path("pgpass")

    def url(self, via_socket=False, wait_seconds=None):
        """The board's CHAT_DATABASE_URL, leading through pgbouncer
        (TCP on 127.0.0.1 with the password from the password file, or its
        Unix socket), with connect_timeout set when `wait_seconds` is;
        without pgbouncer, to the server."""
        host = self.socket_dir.replace("/", "%2F") if via_socket else "127.0.0.1"
        url = "postgresql://chat@%s:%d/chat" % (host, self.board_port)
        return url + ("?connect_timeout=%d" % wait_seconds if wait_seconds else "")

    @property
    def board_port(self):
        """The port the board connects to: pgbouncer's, else the
        server's."""
        return self.pooler_port if self.pooled else self.port

    def client_environment(self, **url_options):
        """What a board host's environment needs for this database."""
        return {"CHAT_DATABASE_URL": self.url(**url_options), "PGPASSFILE": self.password_file}

    # -- life --------------------------------------------------------------
    def start(self, make_table=True):
        """Initdb, the server, the role and database "chat", the
        table made by chat-admin init (with `make_table`), and pgbouncer; on
        return both accept connections. Raises RuntimeError with the logs
        otherwise."""
        self.work = tempfile.mkdtemp(prefix="chat-pgpool-")
        os.chmod(self.work, 0o755)
        os.makedirs(self.socket_dir)
        self._give_to_server_user(self.work, self.socket_dir)
        if self.data_mount:
            self._give_to_server_user(self.data_mount)
        self._run_as_server_user([os.path.join(server_bin_directory(), "initdb"), "-D", self.data_dir,
                                  "--waldir", self.path("wal"), "-U", "postgres", "-E", "UTF8", "--locale=C",
                                  "--auth-local=trust", "--auth-host=scram-sha-256", "--no-sync"])
        # A few tries: another program may take the free port first.
        self._on_a_free_port("port", self.start_server)
        self.superuser_sql("CREATE ROLE chat LOGIN PASSWORD '%s'" % self.password, database="postgres")
        self.superuser_sql("CREATE DATABASE chat OWNER chat ENCODING 'UTF8'", database="postgres")
        if self.pooled:
            self._on_a_free_port("pooler_port", lambda: (self._configure_pooler(), self.start_pooler()))
        with open(self.password_file, "w") as passwords:
            # Any database: a test may name one that does not exist.
            passwords.write("*:%d:*:chat:%s\n" % (self.board_port, self.password))
        os.chmod(self.password_file, 0o600)
        if running_as_root():  # the board runs as the CGI's user and reads it
            account = pwd.getpwnam(CGI_USER)
            os.chown(self.password_file, account.pw_uid, account.pw_gid)
        if make_table:
            self.fresh_table()

    def _on_a_free_port(self, attribute, start, tries=3):
        for attempt in range(tries):
            setattr(self, attribute, free_loopback_port())
            try:
                start()
                return
            except RuntimeError:
                if attempt == tries - 1:
                    raise

    def _configure_pooler(self):
        with open(self.path("userlist.txt"), "w") as users:
            users.write('"chat" "%s"\n' % self.password)
            # Peers are listed without a password: peer never asks for one.
            for user in self.peer_users:
                users.write('"%s" ""\n' % user)
        os.chmod(self.path("userlist.txt"), 0o600)
        self._give_to_server_user(self.path("userlist.txt"))
        hba = None
        if self.peer_users:
            hba = self.path("pgbouncer_hba.conf")
            with open(hba, "w") as rules:
                rules.write("local chat chat scram-sha-256\nlocal chat all peer\nhost chat chat 127.0.0.1/32 scram-sha-256\n")
            self._give_to_server_user(hba)
        with open(self.path("pgbouncer.ini"), "w") as config:
            config.write(pgbouncer_config(self.socket_dir, self.port, self.pooler_port, self.socket_dir,
                                          self.path("userlist.txt"), self.path("pgbouncer.log"),
                                          self.path("pgbouncer.pid"), hba))

    def stop(self):
        """Stops pgbouncer and the server and removes the
        directory; harmless twice."""
        self.stop_pooler()
        self.stop_server()
        if self.work is not None:
            shutil.rmtree(self.work, ignore_errors=True)
            self.work = None
        if self.data_mount:
            shutil.rmtree(self.data_dir, ignore_errors=True)

    def start_server(self):
        """Starts the server on its port; returns when it accepts
        connections."""
        log = open(self.path("server.log"), "ab")
        self.server = subprocess.Popen(
            [os.path.join(server_bin_directory(), "postgres"), "-D", self.data_dir, "-k", self.socket_dir,
             "-h", "127.0.0.1", "-p", str(self.port), "-c", "max_connections=100",
             "-c", "fsync=%s" % ("on" if self.fsync else "off")],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True, **self._as_server_user())
        log.close()
        self._wait_for(lambda: self._accepts_sql(), self.server, "the PostgreSQL server", "server.log")

    def stop_server(self):
        """A fast shutdown (SIGINT), as `pg_ctl stop -m fast`
        does: open transactions are rolled back, connections ended."""
        self.server = self._stop(self.server, signal.SIGINT)

    def start_pooler(self):
        """Starts pgbouncer; returns when it accepts connections."""
        self.pooler = subprocess.Popen(
            [server_program("pgbouncer"), self.path("pgbouncer.ini")], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True, **self._as_server_user())
        self._wait_for(lambda: self._listens(self.pooler_port), self.pooler, "pgbouncer", "pgbouncer.log")

    def stop_pooler(self):
        """Stops pgbouncer at once (SIGTERM); its clients'
        connections end."""
        self.pooler = self._stop(self.pooler, signal.SIGTERM)

    def freeze(self, what):
        """Stops (SIGSTOP) "pooler" or "server" (the server with
        all its processes), as a network partition looks to the board."""
        for pid in self._pids(what):
            os.kill(pid, signal.SIGSTOP)

    def thaw(self, what):
        for pid in self._pids(what):
            os.kill(pid, signal.SIGCONT)

    def fresh_table(self):
        """The table dropped and made again by `chat-admin init`."""
        from web_servers import BUILD_DIR
        self.superuser_sql("DROP TABLE IF EXISTS chat, chat_rules, chat_recent")
        environment = dict(os.environ, **self.client_environment())
        subprocess.run([os.path.join(BUILD_DIR, "chat-admin"), "init"], env=environment, check=True,
                       stdout=subprocess.DEVNULL, **self._as_cgi_user())

    def set_rules(self, *assignments):
        """Sets posting rules of the board's database with chat-admin
        ("message-length=off", ...)."""
        from web_servers import BUILD_DIR
        environment = dict(os.environ, **self.client_environment())
        subprocess.run([os.path.join(BUILD_DIR, "chat-admin"), "rules", *assignments], env=environment,
                       check=True, stdout=subprocess.DEVNULL, **self._as_cgi_user())

    def superuser_sql(self, sql, database="chat"):
        """Runs `sql` with psql as the superuser over the server's
        own socket (not through pgbouncer); the rows of a SELECT as lists of
        texts (read as CSV, so that texts keep their line breaks), [] for
        any other statement. Raises CalledProcessError with psql's message."""
        selects = sql.lstrip().upper().startswith("SELECT")
        done = subprocess.run(
            ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", self.socket_dir, "-p", str(self.port),
             "-U", "postgres", "-d", database, "-c",
             "COPY (%s) TO STDOUT WITH (FORMAT csv)" % sql if selects else sql],
            stdin=subprocess.DEVNULL, capture_output=True, check=True, timeout=60)
        if not selects:
            return []
        return list(csv.reader(io.StringIO(done.stdout.decode("utf-8"), newline="")))

    def log_text(self):
        parts = []
        for name in ("server.log", "pgbouncer.log"):
            if self.work and os.path.exists(self.path(name)):
                with open(self.path(name), errors="replace") as log:
                    parts.append("--- %s\n%s" % (name, log.read()[-3000:]))
        return "\n".join(parts)

    # -- helpers -----------------------------------------------------------
    def _as_server_user(self):
        return {"user": SERVER_USER, "group": SERVER_USER} if running_as_root() else {}

    def _as_cgi_user(self):
        return {"user": CGI_USER, "group": CGI_USER} if running_as_root() else {}

    def _give_to_server_user(self, *paths):
        if running_as_root():
            account = pwd.getpwnam(SERVER_USER)
            for path in paths:
                os.chown(path, account.pw_uid, account.pw_gid)

    def _run_as_server_user(self, command):
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, **self._as_server_user())
        if done.returncode != 0:
            raise RuntimeError("%s failed:\n%s" % (command[0], (done.stdout + done.stderr).decode(errors="replace")))

    def _accepts_sql(self):
        try:
            self.superuser_sql("SELECT 1", database="postgres")
            return True
        except subprocess.CalledProcessError:
            return False

    @staticmethod
    def _listens(port):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            return False

    def _wait_for(self, ready, process, what, log):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if process.poll() is not None:
                break
            if ready():
                return
            time.sleep(0.1)
        raise RuntimeError("%s did not start:\n%s" % (what, self.log_text()))

    @staticmethod
    def _stop(process, stop_signal):
        if process is None:
            return None
        if process.poll() is None:
            os.kill(process.pid, stop_signal)
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(timeout=20)
        return None

    def _pids(self, what):
        if what == "pooler":
            return [self.pooler.pid]
        postmaster = self.server.pid
        children = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as stat:
                        if int(stat.read().rsplit(")", 1)[1].split()[1]) == postmaster:
                            children.append(int(entry))
                except (OSError, IndexError, ValueError):
                    pass
        return [postmaster] + [pid for pid in children if process_alive(pid)]


def write_environment(database, path):
    """Writes where `database` is to `path` as shell assignments, all
    at once (a reader never sees half of them)."""
    values = {
        "PG_WORK": database.work,
        "PG_BIN": server_bin_directory(),
        "PG_PORT": database.port,
        "PG_SOCKET_DIR": database.socket_dir,
        "PG_PASSWORD": database.password,
        "PGPASSFILE": database.password_file,
        "PG_POSTMASTER_PID": database.server.pid,
        "PG_BOARD_PORT": database.board_port,
    }
    if database.pooled:
        values.update(PG_POOLER_PORT=database.pooler_port, PG_POOLER_PID=database.pooler.pid)
    with open(path + ".part", "w") as out:
        for name, value in values.items():
            out.write("%s=%s\n" % (name, value))
    os.rename(path + ".part", path)


def main():
    parser = argparse.ArgumentParser(description="Serves a private PostgreSQL until standard input ends.")
    parser.add_argument("--env", required=True, help="where to write the server's places, as shell assignments")
    parser.add_argument("--no-pooler", action="store_true", help="no pgbouncer in front")
    parser.add_argument("--fsync", action="store_true", help="the server with fsync on, as in production")
    parser.add_argument("--peer", action="append", default=[], help="a user pgbouncer lets in by peer")
    arguments = parser.parse_args()
    database = PooledPostgres(pooler=not arguments.no_pooler, fsync=arguments.fsync, peer_users=arguments.peer)
    # A SIGTERM or SIGINT of the starter ends the serving as the end of input does.
    for stop_signal in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(stop_signal, lambda *_: sys.exit(1))
    try:
        database.start(make_table=False)
        write_environment(database, arguments.env)
        sys.stdin.read()
    finally:
        database.stop()


if __name__ == "__main__":
    main()
