#!/usr/bin/env python3
"""A slow-header flood against an HTTP server, and how a new client fares.

Usage: flood.py --port P --pid PID [PID...] --connections N [--requests 5]
                [--connect-timeout S] [--hold-timeout S]

In order:
  1. the reference: --requests plain "GET /" requests, one after the other,
     on the idle server, each timed from connect to the server's close;
  2. opens N connections to 127.0.0.1:P, all at once (non-blocking), and
     sends "GET / HTTP/1.1\\r\\n" and nothing more on each as it connects;
  3. right after the last connection is made (or has failed): --requests
     "GET /" requests by a new client, timed the same way;
  4. counts the connections the server has accepted (its open descriptors
     beyond those it had idle), then waits until the server has closed every
     flood connection (its read deadline);
  5. 3 s later, reads the server's resident size and thread count again.
Prints one JSON object. The server's figures come from /proc/PID, summed
over every PID given (a server of several processes).
"""
import argparse
import errno
import json
import os
import resource
import select
import socket
import time

REQUEST = b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"
SLOW_HEADER = b"GET / HTTP/1.1\r\n"


def status_field(pids, field):
    total = 0
    for pid in pids:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith(field + ":"):
                    total += int(line.split()[1])
    return total


def descriptors(pids):
    return sum(len(os.listdir("/proc/%d/fd" % pid)) for pid in pids)


def timed_get(port, timeout=30.0):
    """Milliseconds from connect to the server's close, and the status line."""
    started = time.perf_counter_ns()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as client:
        client.sendall(REQUEST)
        received = b""
        while True:
            chunk = client.recv(65536)
            if not chunk:
                break
            received += chunk
    elapsed = (time.perf_counter_ns() - started) / 1e6
    return round(elapsed, 3), received.split(b"\r\n", 1)[0].decode("latin-1")


def open_flood(port, count, timeout):
    """Opens `count` connections at once; returns (open sockets, failures)."""
    pending = {}
    failed = 0
    poller = select.epoll()
    for _ in range(count):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        result = sock.connect_ex(("127.0.0.1", port))
        if result not in (0, errno.EINPROGRESS):
            sock.close()
            failed += 1
            continue
        pending[sock.fileno()] = sock
        poller.register(sock.fileno(), select.EPOLLOUT)
    connected = []
    deadline = time.monotonic() + timeout
    while pending and time.monotonic() < deadline:
        for fd, _ in poller.poll(0.1):
            sock = pending.pop(fd)
            poller.unregister(fd)
            if sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                sock.close()
                failed += 1
                continue
            try:
                sock.send(SLOW_HEADER)
            except OSError:
                sock.close()
                failed += 1
                continue
            connected.append(sock)
    failed += len(pending)
    for sock in pending.values():
        sock.close()
    poller.close()
    return connected, failed


def wait_until_closed(sockets, timeout):
    """Waits until the server has closed every socket; returns how many it did."""
    poller = select.epoll()
    open_fds = {}
    for sock in sockets:
        poller.register(sock.fileno(), select.EPOLLIN | select.EPOLLRDHUP)
        open_fds[sock.fileno()] = sock
    closed = 0
    deadline = time.monotonic() + timeout
    while open_fds and time.monotonic() < deadline:
        for fd, _ in poller.poll(0.5):
            sock = open_fds.pop(fd)
            poller.unregister(fd)
            sock.close()
            closed += 1
    for sock in open_fds.values():
        sock.close()
    poller.close()
    return closed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--pid", type=int, nargs="+", required=True)
    parser.add_argument("--connections", type=int, required=True)
    parser.add_argument("--requests", type=int, default=5)
    parser.add_argument("--connect-timeout", type=float, default=30.0)
    parser.add_argument("--hold-timeout", type=float, default=60.0)
    options = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    idle = {"rss_kib": status_field(options.pid, "VmRSS"), "threads": status_field(options.pid, "Threads"),
            "descriptors": descriptors(options.pid)}
    reference = [timed_get(options.port) for _ in range(options.requests)]

    started = time.monotonic()
    flood, failed = open_flood(options.port, options.connections, options.connect_timeout)
    opened_s = round(time.monotonic() - started, 3)
    under_flood = [timed_get(options.port) for _ in range(options.requests)]
    # Accepted: what the server holds beyond its idle descriptors, once the
    # count stops growing (each flood connection is one descriptor there).
    accepted, last = 0, -1
    settle = time.monotonic() + 10
    while time.monotonic() < settle:
        accepted = descriptors(options.pid) - idle["descriptors"]
        if accepted == last or accepted >= len(flood):
            break
        last = accepted
        time.sleep(0.5)
    held = {"rss_kib": status_field(options.pid, "VmRSS"), "threads": status_field(options.pid, "Threads")}
    closed = wait_until_closed(flood, options.hold_timeout)
    time.sleep(3)
    after = {"rss_kib": status_field(options.pid, "VmRSS"), "threads": status_field(options.pid, "Threads"),
             "descriptors": descriptors(options.pid)}
    print(json.dumps({
        "attempted": options.connections, "connected": len(flood), "failed": failed, "opened_s": opened_s,
        "accepted": accepted, "closed_by_server": closed,
        "reference_ms": [r[0] for r in reference], "under_flood_ms": [r[0] for r in under_flood],
        "under_flood_status": [r[1] for r in under_flood],
        "idle": idle, "held": held, "after": after}))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
