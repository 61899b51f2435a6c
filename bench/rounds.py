#!/usr/bin/env python3
"""Summary of the help page rounds of bench/lab_figures, as one JSON object.

Usage: rounds.py WORK_DIR SECONDS

Reads WORK_DIR/rps-SECONDS-NAME and WORK_DIR/cpu-SECONDS-NAME (one line per
round, in the order of the rounds) for the servers "ours", "old", "nginx"
and "nginx_deferred". For each server: the median requests per second and
CPU time per request over its rounds, every round's figures, and its ratios
to nginx and to nginx_deferred (the keys ending in "_deferred"). A ratio is
the median of the ratios taken round by round, each against the reference's
figure of the same round, so that a change in the machine's speed between
rounds cancels out.
"""
import json
import statistics
import sys


def read(work, seconds, kind, name):
    with open("%s/%s-%s-%s" % (work, kind, seconds, name)) as lines:
        return [float(line) for line in lines if line.strip()]


def ratio(ours, theirs):
    return round(statistics.median(a / b for a, b in zip(ours, theirs)), 2)


def main():
    work, seconds = sys.argv[1], sys.argv[2]
    figures = {name: {"rps_rounds": read(work, seconds, "rps", name), "cpu_rounds": read(work, seconds, "cpu", name)}
               for name in ("ours", "old", "nginx", "nginx_deferred")}
    for name, server in figures.items():
        server["rps"] = round(statistics.median(server["rps_rounds"]))
        server["cpu_us"] = round(statistics.median(server["cpu_rounds"]), 1)
        for suffix, reference in (("", figures["nginx"]), ("_deferred", figures["nginx_deferred"])):
            server["rps_ratio" + suffix] = ratio(server["rps_rounds"], reference["rps_rounds"])
            server["cpu_ratio" + suffix] = ratio(server["cpu_rounds"], reference["cpu_rounds"])
    print(json.dumps(figures))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
