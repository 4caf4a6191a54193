#!/usr/bin/env python3
"""The kill -9 campaign: updates killed at random moments must recover exactly.

    campaign.py --build BUILD_DIR [--kills N] [--seed S] [--files F] [--fast]

The demo hall is published with a few hundred extra files (some of several MB) and served by a
throttling loopback server. Round after round, part of the files change on the server; kestrel
runs the update and is killed with SIGKILL at a seeded random moment of it; then a run to the
end must boot the hall (Main runs, exit code 0) and leave the data folder exactly as the list
says: every listed file with its listed MD5 (checked by md5sum), nothing else, no partial file.
N kills in all (5 in scripts/test, 50 for the long form). Runs in a loopback-only network
namespace like the end-to-end tests. Prints one line per round and a summary; exit code 0 when
every round recovered, 1 otherwise, 77 when skipped.

--fast stages the deployment with "fastUpdate": every download of a round runs at once, so the
whole round takes about a second and the kill falls within its first --window seconds (1 s
then, 4 s otherwise). The digest cache beside the app folder is kept across rounds: a kill may
land while it is being written, and the rerun must still end exact.
"""
import json
import argparse
import hashlib
import os
import random
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "e2e")
sys.path.insert(0, E2E)
from fault_server import FaultServer  # noqa: E402
from kestrel_e2e import (APP, SKIP, Failure, Skip, Tools, Workspace, check, demo_stage,  # noqa: E402
                         expect_demo_ran, file_list, loopback_only, run_kestrel)

RATE = 12 * 1024 * 1024   # bytes per second the server sends each body at
LARGE = 3 * 1024 * 1024   # the size of the few large files
EXTRA = "extra"           # the folder of the extra files below the app folder


def body(seed, size):
    rng = random.Random(seed)
    return rng.randbytes(size)


def write_extras(app_dir, files, rnd, rng):
    """Writes the extra files for round rnd: about a third of them change each round."""
    for i in range(files):
        if rnd > 0 and rng.random() > 0.33:
            continue
        size = LARGE + i if i % 100 == 7 else 512 + (i * 977) % 20000
        rel = os.path.join(EXTRA, "d%02d" % (i % 16), "f%03d.bin" % i)
        path = os.path.join(app_dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(body("%d/%d" % (i, rnd), size))


def write_list(app_dir, published):
    """files.txt: the published entries, then every extra file (path|md5|size)."""
    lines = [l for l in published if not l.startswith(EXTRA + "/")]
    for folder, _, names in sorted(os.walk(os.path.join(app_dir, EXTRA))):
        for n in sorted(names):
            path = os.path.join(folder, n)
            with open(path, "rb") as f:
                data = f.read()
            rel = os.path.relpath(path, app_dir)
            lines.append("%s|%s|%d" % (rel, hashlib.md5(data).hexdigest(), len(data)))
    with open(os.path.join(app_dir, "files.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def expect_exact(data, app_dir, log):
    """The data folder's app folder is exactly the list: md5sum-verified, nothing else."""
    root = os.path.join(data, APP)
    listed = file_list(os.path.join(app_dir, "files.txt"))
    sums = os.path.join(data, "..", "sums.txt")
    with open(sums, "w") as f:
        for rel, md5, _ in listed:
            f.write("%s  %s\n" % (md5, rel))
    r = subprocess.run(["md5sum", "--quiet", "-c", os.path.abspath(sums)], cwd=root, capture_output=True, text=True)
    check(r.returncode == 0, "md5sum -c found files that are not as listed:\n" + r.stdout + r.stderr, log)
    wanted = {rel for rel, _, _ in listed} | {"files.txt", "md5.txt"}
    found = set()
    for folder, _, names in os.walk(root):
        for n in names:
            found.add(os.path.relpath(os.path.join(folder, n), root))
    check(found == wanted, "stray or missing files: %s" % sorted(found ^ wanted)[:20], log)
    with open(os.path.join(root, "md5.txt")) as f, open(os.path.join(root, "files.txt"), "rb") as g:
        check(f.read() == hashlib.md5(g.read()).hexdigest(), '"md5.txt" is not the MD5 of "files.txt"', log)


def partials(data):
    return sum(1 for folder, _, names in os.walk(data) for n in names if n.endswith(".part"))


def killed_run(tools, package, data, log_path, rng, window):
    """Starts kestrel, kills it with SIGKILL at a random moment of its downloads. Returns
    (killed, seconds into the downloads)."""
    cmd = [tools.kestrel, "--package", package, "--data", data, "--log-file", log_path, "--dialog-timeout", "5"]
    with open(log_path + ".stderr", "wb") as err:
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        deadline = time.monotonic() + 60
        started = None
        while time.monotonic() < deadline and p.poll() is None:
            with open(log_path, errors="replace") if os.path.exists(log_path) else open(os.devnull) as f:
                if "update: " in f.read():
                    started = time.monotonic()
                    break
            time.sleep(0.01)
        if started is None:
            p.kill()
            p.wait()
            return False, 0.0
        at = rng.uniform(0.0, window)
        while p.poll() is None and time.monotonic() < started + at:
            time.sleep(0.005)
        if p.poll() is not None:
            return False, at
        p.send_signal(signal.SIGKILL)
        p.wait()
        return True, at


def campaign(tools, ws, kills, seed, files, fast, window):
    rng = random.Random(seed)
    out = ws.sub("stage")
    www = os.path.join(out, "www")
    os.makedirs(www, exist_ok=True)
    deployment = None
    if fast:
        deployment = ws.sub("deployment.json")
        with open(deployment, "w") as f:
            json.dump({"fastUpdate": True}, f)
    with FaultServer(www, rate=RATE) as server:
        _, package = demo_stage.stage(tools.pack, out, server.base_url, deployment=deployment)
        app_dir = os.path.join(www, demo_stage.PLATFORM_DIR, APP)
        with open(os.path.join(app_dir, "files.txt")) as f:
            published = [l for l in f.read().split("\n") if l]
        data = ws.sub("data")
        done = 0
        rnd = 0
        left_parts = 0
        while done < kills:
            write_extras(app_dir, files, rnd, rng)
            write_list(app_dir, published)
            label = "round%02d" % rnd
            killed, at = killed_run(tools, package, data, ws.sub(label + "-killed.log"), rng, window)
            parts = partials(data)
            if killed:
                done += 1
                left_parts += parts > 0
            final = run_kestrel(tools, package, data, ws.sub(label + "-rerun.log"), timeout=180,
                                extra=("--dialog-timeout", "5"))
            log = final.tail(60)
            expect_demo_ran(final)
            expect_exact(data, app_dir, log)
            check(partials(data) == 0, "a partial file is left", log)
            print("campaign: round %2d: %s at %.2f s of the downloads, %d partial file(s) left; rerun recovered "
                  "(%d downloads)" % (rnd, "killed" if killed else "ended before the kill", at, parts,
                                      len(final.downloads())), flush=True)
            rnd += 1
        print("campaign: %d/%d kills recovered exactly (%d rounds, seed %d, %d listed files, %d kills left a .part file%s)"
              % (done, kills, rnd, seed, len(file_list(os.path.join(app_dir, "files.txt"))), left_parts,
                 ", fast update" if fast else ""), flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--kills", type=int, default=5)
    ap.add_argument("--seed", type=int, default=18)
    ap.add_argument("--files", type=int, default=300)
    ap.add_argument("--fast", action="store_true", help='the deployment setting "fastUpdate"')
    ap.add_argument("--window", type=float, help="seconds after the first download within which the kill falls")
    a = ap.parse_args()
    window = a.window if a.window else (1.0 if a.fast else 4.0)
    try:
        inner = loopback_only()
    except Skip as e:
        print("campaign: SKIPPED: %s" % e)
        return SKIP
    if inner is not None:
        return inner

    def interrupted(signum, frame):
        raise Failure("interrupted by signal %d" % signum)
    signal.signal(signal.SIGTERM, interrupted)
    try:
        tools = Tools(a.build)
        with Workspace("campaign") as ws:
            campaign(tools, ws, a.kills, a.seed, a.files, a.fast, window)
    except Skip as e:
        print("campaign: SKIPPED: %s" % e)
        return SKIP
    except Failure as e:
        print("campaign: FAILED: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
