#!/usr/bin/env python3
"""The slow-client flood a board on the open internet meets, and what an
ordinary visitor sees meanwhile.

    bench/slow_client_flood.py URL [--clients N] [--seconds S] [--probes P]

N clients (default 1000) connect from 127.0.0.1 and each sends a posting's
request head claiming a body of 60,000 bytes, then trickles that body one
byte a second; a client that is dropped (closed, refused, answered) connects
again at once. After 5 s of that, a visitor from another address (127.0.0.2)
asks for the board page P times (default 20), one request at a time, each
given 5 s. Prints how many of the visitor's requests were answered with a
whole page and how long they took, and how often the flood's clients were
dropped. No figure is judged: the machine's load changes them."""

import argparse
import asyncio
import statistics
import sys
import time
import urllib.parse

PROBE_ADDRESS = "127.0.0.2"
FLOOD_ADDRESS = "127.0.0.1"
CLAIMED_BODY = 60000
PROBE_SECONDS = 5.0


class Counts:
    connects = 0
    drops = 0


async def slow_client(host, port, path, deadline, counts):
    head = ("POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: %d\r\n\r\n" % (path, host, port, CLAIMED_BODY)).encode()
    while time.monotonic() < deadline:
        writer = None
        try:
            reader, writer = await asyncio.open_connection(host, port, local_addr=(FLOOD_ADDRESS, 0))
            counts.connects += 1
            writer.write(head)
            await writer.drain()
            while time.monotonic() < deadline:
                writer.write(b"k")
                await writer.drain()
                # An answer (a refusal) or a close ends this connection.
                try:
                    data = await asyncio.wait_for(reader.read(1), 1.0)
                    if data is not None:
                        break
                except asyncio.TimeoutError:
                    pass
        except (OSError, asyncio.IncompleteReadError):
            await asyncio.sleep(0.01)
        finally:
            counts.drops += 1
            if writer is not None:
                writer.close()


async def probe(host, port, path):
    """One ordinary page request from another address: its seconds, or
    None when no whole answer came within PROBE_SECONDS."""
    started = time.monotonic()
    try:
        reader, writer = await asyncio.wait_for(
            asyncio.open_connection(host, port, local_addr=(PROBE_ADDRESS, 0)), PROBE_SECONDS)
        writer.write(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n" % (path, host, port)).encode())
        data = await asyncio.wait_for(reader.read(), PROBE_SECONDS - (time.monotonic() - started))
        writer.close()
    except (OSError, asyncio.TimeoutError):
        return None
    if not data.startswith(b"HTTP/1.1 200") or b"</BODY></HTML>" not in data:
        return None
    return time.monotonic() - started


async def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("url")
    parser.add_argument("--clients", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=0, help="how long the flood lasts (default: until the probes end)")
    parser.add_argument("--probes", type=int, default=20)
    options = parser.parse_args()
    url = urllib.parse.urlsplit(options.url)
    host, port, path = url.hostname, url.port or 80, url.path + ("?" + url.query if url.query else "")
    counts = Counts()
    deadline = time.monotonic() + 5 + options.probes * (PROBE_SECONDS + 0.5) + 5
    flood = [asyncio.create_task(slow_client(host, port, path, deadline, counts)) for _ in range(options.clients)]
    await asyncio.sleep(5)
    times = []
    for _ in range(options.probes):
        seconds = await probe(host, port, path)
        if seconds is not None:
            times.append(seconds)
        await asyncio.sleep(0.5)
    answered = len(times)
    for task in flood:
        task.cancel()
    await asyncio.gather(*flood, return_exceptions=True)
    median = "%.3f s" % statistics.median(times) if times else "-"
    print("flood %d clients: %d of %d pages answered to another address (median %s); flood connections %d"
          % (options.clients, answered, options.probes, median, counts.connects))


if __name__ == "__main__":
    asyncio.run(main())
