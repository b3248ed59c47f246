"""Times chat.cgi requests, each a new process: first pages and postings, on
SQLite and on PostgreSQL. Prints median and 90th percentile in milliseconds."""
import os
import statistics
import subprocess
import sys
import time

runs, cgi, url, socket_url = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
base = {"REQUEST_METHOD": "GET", "SCRIPT_NAME": "/chat.cgi"}
body = b"name=bench&address=b%40x&kakikomi=%82%B1%82%F1%82%C9%82%BF%82%CD"
post = {"REQUEST_METHOD": "POST", "SCRIPT_NAME": "/chat.cgi",
        "CONTENT_TYPE": "application/x-www-form-urlencoded", "CONTENT_LENGTH": str(len(body))}
stores = {"SQLite": {},
          "PostgreSQL": {"CHAT_DATABASE_URL": url, "PGPASSFILE": os.environ["PGPASSFILE"]},
          "PG socket": {"CHAT_DATABASE_URL": socket_url}}


def timed(env, data):
    start = time.perf_counter()
    out = subprocess.run([cgi], env=env, input=data, stdout=subprocess.PIPE, check=True).stdout
    elapsed = (time.perf_counter() - start) * 1000
    if "内部エラー".encode("cp932") in out:
        sys.exit("error page: " + out.decode("cp932", "replace")[-400:])
    return elapsed


print(f"{'store':<11} {'request':<11} {'median ms':>10} {'p90 ms':>8}  (n={runs}, 1000 messages, new process each)")
for name, extra in stores.items():
    for label, env, data in (("first page", base, b""), ("posting", post, body)):
        samples = sorted(timed({**env, **extra}, data) for _ in range(runs))
        print(f"{name:<11} {label:<11} {statistics.median(samples):>10.2f} {samples[int(runs * 0.9) - 1]:>8.2f}")
