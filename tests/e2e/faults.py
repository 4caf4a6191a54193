#!/usr/bin/env python3
"""The fault matrix: the demo deployment served by a loopback server that misbehaves on one
file or on the file list, then served properly again.

    faults.py [fast_]FAULT_TARGET --build BUILD_DIR     (e.g. stall_file, fast_404_list; see FAULTS)

The first run meets the fault: it either completes all the same (a slow body, a body without
Content-Length) or ends, without a terminal, with exit code 3 after the retry dialog that the
player would see, having installed nothing that is not what the list says. The second run, with
the fault gone, must complete on the same data folder: the demo runs and the installed files
are exactly the listed ones. docs/behaviour.md has the table of what an operator sees.

The fast_ cases run the same matrix with the deployment setting "fastUpdate": every download of
the pass at once, against the digest cache; the outcome must be the same.
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from fault_server import FAULTS, FaultServer  # noqa: E402
from kestrel_e2e import (APP, check, demo_stage, expect_demo_ran, file_list, main,  # noqa: E402
                         md5_of, run_kestrel)

# Faults the update gets through by itself; every other one ends in the retry dialog.
SURVIVED = {"drip", "nolength"}
DIALOG_SECONDS = "2"


def expect_only_listed_bytes(data, listed, log):
    """Whatever the run installed under a listed name has the listed content; no partial file
    is left beside an installed one."""
    for rel, md5, _ in listed:
        path = os.path.join(data, APP, rel)
        if os.path.exists(path):
            check(md5_of(path) == md5, "%s installed with bytes the list does not name" % rel, log)


def expect_exact(data, listed, log):
    root = os.path.join(data, APP)
    for rel, md5, _ in listed:
        path = os.path.join(root, rel)
        check(os.path.exists(path) and md5_of(path) == md5, "%s is not installed as listed" % rel, log)
    wanted = {rel for rel, _, _ in listed} | {"files.txt", "md5.txt"}
    found = set()
    for folder, _, names in os.walk(root):
        for n in names:
            found.add(os.path.relpath(os.path.join(folder, n), root))
    check(found == wanted, "stray or missing files: %s" % sorted(found ^ wanted), log)
    with open(os.path.join(root, "md5.txt")) as f:
        check(f.read() == md5_of(os.path.join(root, "files.txt")), '"md5.txt" is not the MD5 of "files.txt"', log)


def fast_deployment(ws):
    """A deployment settings file that turns the fast update on."""
    path = ws.sub("deployment.json")
    with open(path, "w") as f:
        json.dump({"fastUpdate": True}, f)
    return path


def run_case(tools, ws, fault, target, fast=False):
    out = ws.sub("stage")
    www = os.path.join(out, "www")
    os.makedirs(www, exist_ok=True)
    with FaultServer(www) as server:
        _, package = demo_stage.stage(tools.pack, out, server.base_url, deployment=fast_deployment(ws) if fast else None)
        app_dir = "/%s/%s/" % (demo_stage.PLATFORM_DIR, APP)
        listed = file_list(os.path.join(www, app_dir.strip("/"), "files.txt"))
        victim = max(listed, key=lambda e: e[2])[0] if target == "file" else "files.txt"
        server.fault[app_dir + victim] = fault
        data = ws.sub("data")
        first = run_kestrel(tools, package, data, ws.sub("first.log"), timeout=120,
                            extra=("--dialog-timeout", DIALOG_SECONDS))
        log = first.tail(60)
        check(app_dir + victim in server.requests, "the run never asked for %s" % victim, log)
        if fault in SURVIVED:
            expect_demo_ran(first, runs=1)
        else:
            check(first.rc == 3, "expected exit code 3 after the unanswered retry dialog, got %r" % (first.rc,), log)
            check(first.has("dialog: "), "the dialog's question was not logged", log)
            check(first.has("kestrel: the dialog"), "the host's reason line is missing", log)
            check(not first.has("demo: Main called"), "Main ran on an incomplete update", log)
            check(not os.path.exists(os.path.join(data, APP, "md5.txt")), '"md5.txt" written for an incomplete update', log)
            if fault == "wrong" and target == "file":
                check(first.has("does not match its list entry: MD5 "), "the mismatch was not logged with both digests", log)
        expect_only_listed_bytes(data, listed, log)

        server.fault.clear()
        second = run_kestrel(tools, package, data, ws.sub("second.log"), timeout=120)
        expect_demo_ran(second)
        expect_exact(data, listed, second.tail(60))


CASES = {}
for _fault in FAULTS:
    for _target in ("file", "list"):
        for _fast in (False, True):
            CASES["%s%s_%s" % ("fast_" if _fast else "", _fault, _target)] = (
                lambda f, t, q: lambda tools, ws: run_case(tools, ws, f, t, q))(_fault, _target, _fast)

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__, prefix="fault_"))
