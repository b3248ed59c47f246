"""Times requests that each start a process, in interleaved rounds (one of
each kind per round, so that the machine's load falls on all alike), and
prints the median and 90th percentile in milliseconds with the ratios asked
for. Asserts nothing.

usage: pooled_measure.py RUNS CGI SOCKET_URL_PEER SOCKET_URL_PASSWORD CONNINFO_PEER CONNINFO_PASSWORD BASELINE
"""
import os
import statistics
import subprocess
import sys
import time

runs = int(sys.argv[1])
cgi, peer_url, password_url, peer_conninfo, password_conninfo, baseline = sys.argv[2:8]
body = b"name=bench&address=b%40x&kakikomi=%82%B1%82%F1%82%C9%82%BF%82%CD"
page = {"REQUEST_METHOD": "GET", "SCRIPT_NAME": "/chat.cgi"}
posting = {"REQUEST_METHOD": "POST", "SCRIPT_NAME": "/chat.cgi",
           "CONTENT_TYPE": "application/x-www-form-urlencoded", "CONTENT_LENGTH": str(len(body))}
password_file = {"PGPASSFILE": os.environ["PGPASSFILE"]}
ERROR_MARK = "内部エラー".encode("cp932")


def board(environment, data):
    def run():
        out = subprocess.run([cgi], env=environment, input=data, stdout=subprocess.PIPE, check=True).stdout
        if ERROR_MARK in out:
            sys.exit("error page: " + out.decode("cp932", "replace")[-400:])
    return run


def insert(conninfo):
    def run():
        subprocess.run([baseline, conninfo, "bench", "b@x", "こんにちは"], env=password_file, check=True)
    return run


def libpq_loaded_only():
    # The baseline program fails to connect to a socket that does not exist:
    # a process start and libpq's loading, nothing sent.
    subprocess.run([baseline, "host=/nonexistent dbname=chat", "a", "b", "c"], env=password_file,
                   stderr=subprocess.DEVNULL)


kinds = {
    "a process that loads libpq and sends nothing": libpq_loaded_only,
    "first page, SQLite": board(page, b""),
    "first page, pgbouncer socket, peer": board({**page, "CHAT_DATABASE_URL": peer_url}, b""),
    "first page, pgbouncer socket, SCRAM": board({**page, "CHAT_DATABASE_URL": password_url, **password_file}, b""),
    "posting, pgbouncer socket, peer": board({**posting, "CHAT_DATABASE_URL": peer_url}, body),
    "libpq insert, pgbouncer socket, peer": insert(peer_conninfo),
    "posting, pgbouncer socket, SCRAM": board({**posting, "CHAT_DATABASE_URL": password_url, **password_file}, body),
    "libpq insert, pgbouncer socket, SCRAM": insert(password_conninfo),
}
samples = {name: [] for name in kinds}
for _ in range(runs):
    for name, run in kinds.items():
        start = time.perf_counter()
        run()
        samples[name].append((time.perf_counter() - start) * 1000)

median = {name: statistics.median(values) for name, values in samples.items()}
print("| request (a new process each, 1000 messages, n=%d, rounds interleaved) | median ms | p90 ms |" % runs)
print("|---|---:|---:|")
for name, values in samples.items():
    values.sort()
    print("| %s | %.2f | %.2f |" % (name, median[name], values[int(runs * 0.9) - 1]))
print()
print("| ratio | median | target |")
print("|---|---:|---:|")
for label, over, under, target in (
        ("first page through pgbouncer (peer) / SQLite", "first page, pgbouncer socket, peer", "first page, SQLite", 2),
        ("first page through pgbouncer (SCRAM) / SQLite", "first page, pgbouncer socket, SCRAM", "first page, SQLite", 2),
        ("posting (peer) / libpq insert (peer)", "posting, pgbouncer socket, peer", "libpq insert, pgbouncer socket, peer", 1.5),
        ("posting (SCRAM) / libpq insert (SCRAM)", "posting, pgbouncer socket, SCRAM", "libpq insert, pgbouncer socket, SCRAM", 1.5)):
    print("| %s | **%.2f** | at most %s |" % (label, median[over] / median[under], target))
