#!/usr/bin/env python3
"""One UDP round trip, the reference for the scan start-up figure.

  udp_echo.py serve --port P [--seconds S]
      echoes every datagram back to its sender, for at most S seconds.
  udp_echo.py ping --host H --port P [--runs N]
      sends N datagrams of 6 bytes (the size of a scan query) one after the
      other, each after the previous echo has come back, and prints one JSON
      object: the median, minimum and maximum round trip in milliseconds.
"""
import argparse
import json
import socket
import statistics
import sys
import time


def serve(options):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as server:
        server.bind(("0.0.0.0", options.port))
        deadline = time.monotonic() + options.seconds
        while time.monotonic() < deadline:
            server.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                data, sender = server.recvfrom(2048)
            except socket.timeout:
                continue
            server.sendto(data, sender)
    return 0


def ping(options):
    samples = []
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
        client.settimeout(2.0)
        for _ in range(options.runs):
            started = time.perf_counter_ns()
            client.sendto(b"hd\x00\x06ab", (options.host, options.port))
            client.recvfrom(2048)
            samples.append((time.perf_counter_ns() - started) / 1e6)
    print(json.dumps({"median_ms": round(statistics.median(samples), 3), "min_ms": round(min(samples), 3),
                      "max_ms": round(max(samples), 3)}))
    return 0


def main():
    parser = argparse.ArgumentParser()
    modes = parser.add_subparsers(dest="mode", required=True)
    serve_parser = modes.add_parser("serve")
    serve_parser.add_argument("--port", type=int, required=True)
    serve_parser.add_argument("--seconds", type=float, default=60.0)
    ping_parser = modes.add_parser("ping")
    ping_parser.add_argument("--host", required=True)
    ping_parser.add_argument("--port", type=int, required=True)
    ping_parser.add_argument("--runs", type=int, default=200)
    options = parser.parse_args()
    return serve(options) if options.mode == "serve" else ping(options)


if __name__ == "__main__":
    sys.exit(main())
