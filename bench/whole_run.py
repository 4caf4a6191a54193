#!/usr/bin/env python3
"""Whole-run timing of the demo hall with every file current.

    python3 bench/whole_run.py --build build [--runs 10] [--fps 30]

Stages the demo behind nginx, installs it with one run, then starts `kestrel` again and again
in real time and measures process start -> the demo's "Main called" line in the log. The floor
is what the shell's designed waits cost on that path with nothing to download: the update
pass's 1 s pause plus its frame waits (one frame per hashed file, and the fixed single-frame
waits of the game manager, the route selection and the update pass). Also reports the peak
memory of the host running the demo hall to its end (/usr/bin/time -v).
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from kestrel_e2e import Deployment, Tools, Workspace, expect_demo_ran  # noqa: E402

MAIN_MARKER = "demo: Main called"
# Single-frame waits on the way to Main with every file current: the game manager before the
# update (1), the route selection after success (3), the update pass after clearing old files
# (1) and after writing "md5.txt" (1), and the update worker's removal (1).
FIXED_FRAMES = 7
UPDATE_PAUSE = 1.0


def time_to_main(tools, dep, data, log, fps, limit=60):
    if os.path.exists(log):
        os.remove(log)
    t0 = time.monotonic()
    proc = subprocess.Popen([tools.kestrel, "--package", dep.package, "--data", data, "--fps", str(fps),
                             "--log-file", log], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while time.monotonic() - t0 < limit:
            try:
                with open(log, errors="replace") as f:
                    m = re.search(MAIN_MARKER + r" at frame (\d+)", f.read())
                    if m:
                        return time.monotonic() - t0, int(m.group(1))
            except FileNotFoundError:
                pass
            if proc.poll() is not None:
                raise SystemExit("kestrel ended (%d) before Main; see %s" % (proc.returncode, log))
            time.sleep(0.002)
        raise SystemExit("no Main within %ds; see %s" % (limit, log))
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()


def peak_memory(tools, dep, data, log, fps):
    r = subprocess.run(["/usr/bin/time", "-v", tools.kestrel, "--package", dep.package, "--data", data,
                        "--fps", str(fps), "--log-file", log], capture_output=True, text=True, timeout=120)
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
    return r.returncode, int(m.group(1)) if m else None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--fps", type=int, default=30)
    a = ap.parse_args()
    tools = Tools(a.build)
    with Workspace("bench") as ws, Deployment(tools, ws) as dep:
        data = ws.sub("data")
        expect_demo_ran(dep.run(data, "install"))
        samples = [time_to_main(tools, dep, data, ws.sub("run.log"), a.fps) for _ in range(a.runs)]
        times = [t for t, _ in samples]
        frames = statistics.median(f for _, f in samples)
        floor = UPDATE_PAUSE + (len(dep.listed) + FIXED_FRAMES) / a.fps
        med = statistics.median(times)
        print("files listed: %d, fps %d" % (len(dep.listed), a.fps))
        print("start -> Main, every file current: median %.3f s, min %.3f s, max %.3f s (%d runs)"
              % (med, min(times), max(times), len(times)))
        print("floor of the designed waits: %.3f s (1 s pause + %d frames)" % (floor, len(dep.listed) + FIXED_FRAMES))
        print("ratio median / floor: %.2f" % (med / floor))
        print("frames to Main: median %d (the designed frame waits: %d; the rest are frames of bundle"
              " opens, asset loads and web requests)" % (frames, len(dep.listed) + FIXED_FRAMES))
        rc, kb = peak_memory(tools, dep, data, ws.sub("mem.log"), a.fps)
        print("peak memory, demo hall run to its end: %s kB (exit code %d)" % (kb, rc))


if __name__ == "__main__":
    main()
