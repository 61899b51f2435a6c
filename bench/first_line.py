#!/usr/bin/env python3
"""Time from the start of a process to the first output line that begins
with a given text, over several runs.

Usage: first_line.py (--prefix TEXT | --exit) [--runs N] [--timeout S] -- COMMAND...

The clock starts just before the process is spawned and stops when the line
has been read from its standard output (with --exit: when the process has
ended), so the figure includes the spawn itself. After each run the process is waited for (it ends by itself), and
killed if it has not ended within the time-out. Prints one JSON object:
the median, minimum and maximum in milliseconds and every sample.
"""
import argparse
import json
import statistics
import subprocess
import sys
import time


def one_exit(command):
    started = time.perf_counter_ns()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    process.stdout.read()
    process.wait()
    return (time.perf_counter_ns() - started) / 1e6


def one_run(command, prefix, timeout):
    if prefix is None:
        return one_exit(command)
    started = time.perf_counter_ns()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    elapsed = None
    try:
        for raw in process.stdout:
            if raw.decode("latin-1").startswith(prefix):
                elapsed = (time.perf_counter_ns() - started) / 1e6
                break
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        pass
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    until = parser.add_mutually_exclusive_group(required=True)
    until.add_argument("--prefix")
    until.add_argument("--exit", action="store_true")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    samples = []
    for _ in range(options.runs):
        elapsed = one_run(command, options.prefix, options.timeout)
        if elapsed is None:
            print(json.dumps({"error": "no line beginning with %r" % options.prefix}))
            return 1
        samples.append(round(elapsed, 3))
    print(json.dumps({"median_ms": statistics.median(samples), "min_ms": min(samples),
                      "max_ms": max(samples), "samples_ms": samples}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
