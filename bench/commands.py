#!/usr/bin/env python3
"""Threads of the HTTP mode with one command waiting and with many sent at once.

Usage: commands.py --port P --pid PID --target PATH --many N [--settle S]

In order:
  1. sends one "GET PATH" (a command that waits out its time-out, say one
     for a MAC address that no socket has) and keeps its connection open;
  2. after --settle seconds, reads the server's thread count and resident
     size from /proc/PID;
  3. opens N more connections at once and sends the same request on each;
  4. after --settle seconds, reads the thread count and resident size again,
     while the commands wait or have been refused;
  5. reads every answer that has come (a refusal comes at once) and counts
     the status lines; the connections still waiting are closed.
Prints one JSON object.
"""
import argparse
import json
import socket
import time


def status_field(pid, field):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return None


def send(port, target):
    client = socket.create_connection(("127.0.0.1", port), timeout=30)
    client.sendall(("GET %s HTTP/1.0\r\n\r\n" % target).encode("latin-1"))
    return client


def status_of(client):
    """The status line that has come, or "" while the command still waits."""
    client.setblocking(False)
    try:
        received = client.recv(4096)
    except BlockingIOError:
        return ""
    return received.split(b"\r\n", 1)[0].decode("latin-1")


def figures(pid):
    return {"threads": status_field(pid, "Threads"), "rss_kib": status_field(pid, "VmRSS")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--target", required=True)
    parser.add_argument("--many", type=int, required=True)
    parser.add_argument("--settle", type=float, default=2.0)
    args = parser.parse_args()

    idle = figures(args.pid)
    first = send(args.port, args.target)
    time.sleep(args.settle)
    one = figures(args.pid)
    many = [send(args.port, args.target) for _ in range(args.many)]
    time.sleep(args.settle)
    all_sent = figures(args.pid)
    statuses = {}
    for client in [first] + many:
        line = status_of(client) or "waiting"
        statuses[line] = statuses.get(line, 0) + 1
        client.close()
    print(json.dumps({"idle": idle, "one": one, "many": all_sent, "sent": args.many + 1, "statuses": statuses}))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
