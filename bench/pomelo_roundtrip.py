#!/usr/bin/env python3
"""Request -> response round trips per second against the real Pomelo server on loopback:
the shell's client (bench_PomeloRoundTrip) against a minimal Node client written from the wire
facts (bench/pomelo_node_client.js), one request in flight and 64 in flight, as a ratio.

    python3 bench/pomelo_roundtrip.py [--build build] [--reps 5] [--seconds 3]

Starts tests/pomelo_server/serve.js (scripts/bootstrap installs pomelo), alternates the two
clients --reps times and prints the medians with the machine's load.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def cpp_run(bench, port, seconds):
    env = dict(os.environ, POMELO_BENCH_PORT=str(port))
    out = subprocess.run([bench, "--benchmark_filter=BM_RoundTrip", "--benchmark_format=json",
                          "--benchmark_min_time=%g" % seconds], env=env, capture_output=True, text=True, check=True)
    rates = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("error_occurred"):
            raise RuntimeError(b.get("error_message"))
        rates[int(b["name"].split("/")[1])] = b["items_per_second"]  # BM_RoundTrip/<window>/<batch>
    return rates


def node_run(port, window, seconds):
    out = subprocess.run(["node", os.path.join(HERE, "pomelo_node_client.js"), str(port), str(window), str(seconds)],
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout)["perSecond"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=3)
    a = ap.parse_args()
    bench = os.path.join(a.build, "bench", "bench_PomeloRoundTrip")
    server = subprocess.Popen(["node", os.path.join(SOURCE, "tests", "pomelo_server", "serve.js"), "--dict",
                               "--log", os.devnull], stdout=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline()
        if not line.startswith("ready "):
            sys.exit("pomelo_roundtrip: the Pomelo server did not start (run scripts/bootstrap)")
        port = int(line.split()[1])
        windows = (1, 64)
        cpp = {w: [] for w in windows}
        node = {w: [] for w in windows}
        for rep in range(a.reps):
            for w, r in cpp_run(bench, port, a.seconds).items():
                cpp[w].append(r)
            for w in windows:
                node[w].append(node_run(port, w, a.seconds))
        print("load: " + open("/proc/loadavg").read().strip() + ", %d cores" % os.cpu_count())
        print("round trips per second, median of %d runs of %g s (min..max)" % (a.reps, a.seconds))
        for w in windows:
            c, n = statistics.median(cpp[w]), statistics.median(node[w])
            print("  %2d in flight: kestrel %8.0f (%.0f..%.0f)   node %8.0f (%.0f..%.0f)   ratio %.2f" %
                  (w, c, min(cpp[w]), max(cpp[w]), n, min(node[w]), max(node[w]), c / n))
    finally:
        server.terminate()
        server.wait(timeout=10)


if __name__ == "__main__":
    main()
