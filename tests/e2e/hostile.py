#!/usr/bin/env python3
"""End-to-end runs of the host against hostile sizes: what a server or a damaged package holds
is far larger than anything the shell reads.

    hostile.py CASE --build BUILD_DIR        (CASE: one of the case_* names below, without "case_")

Each case builds its giant at test time without writing it: a sparse file for nginx to serve,
or a zip entry deflated as it is generated (a gigabyte of blanks is a megabyte compressed). The
host must refuse it with a reason in the log, stay small (peak resident memory under 60 MB,
from the kernel's own count for the process) and write under 1 MB of log. The figures are
printed for docs and notes. Exit code 0 = pass, 1 = fail, 77 = skipped.
"""
import os
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from kestrel_e2e import APP, Deployment, Run, check, demo_stage, main  # noqa: E402
from signed import keygen, set_package_settings  # noqa: E402

MAX_RSS_KB = 60 * 1024
MAX_LOG_BYTES = 1 << 20
DIALOG_SECONDS = "2"


def run_measured(tools, package, data, log_path, extra=("--dialog-timeout", DIALOG_SECONDS)):
    """Runs the host to its end; returns (Run, peak resident set in kB)."""
    cmd = [tools.kestrel, "--package", package, "--data", data, "--log-file", log_path] + list(extra)
    t0 = time.monotonic()
    with open(log_path + ".stderr", "wb") as err:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        try:
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            proc.returncode = 0  # reaped by wait4
    rc = os.waitstatus_to_exitcode(status)
    return Run(rc, log_path, time.monotonic() - t0), usage.ru_maxrss


def expect_refused(run, rss_kb, log_path, rc, reason, what):
    log_bytes = os.path.getsize(log_path) + os.path.getsize(log_path + ".stderr")
    print("e2e hostile %s: exit %s, peak RSS %d kB, log %d bytes, %.1f s" % (what, run.rc, rss_kb, log_bytes, run.seconds))
    check(run.rc == rc, "kestrel exited with %r, expected %d" % (run.rc, rc), run.tail(40))
    check(run.has(reason), "no %r in the log" % reason, run.tail(40))
    check(not run.has("demo: Main called"), "the hall's scripts ran", run.tail(40))
    check(rss_kb < MAX_RSS_KB, "peak RSS %d kB, more than %d kB" % (rss_kb, MAX_RSS_KB), run.tail(20))
    check(log_bytes < MAX_LOG_BYTES, "%d bytes of log" % log_bytes)


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def signed_deployment(tools, ws):
    secret, public = keygen(tools, ws, "publisher")
    dep = Deployment(tools, ws, sign=secret)
    return dep, public


def case_sig_400mb(tools, ws):
    """A 400 MB signature file is refused as it is announced."""
    dep, public = signed_deployment(tools, ws)
    with dep:
        set_package_settings(dep, public)
        sparse(dep.files_txt + ".sig", 400 << 20)
        log = ws.sub("run.log")
        run, rss = run_measured(tools, dep.package, ws.sub("data"), log)
        expect_refused(run, rss, log, 3, "The response is larger than 4096 bytes", "400 MB .sig")


def case_list_400mb(tools, ws):
    """A 400 MB file list is refused as it is announced."""
    dep, public = signed_deployment(tools, ws)
    with dep:
        set_package_settings(dep, public)
        sparse(dep.files_txt, 400 << 20)
        log = ws.sub("run.log")
        run, rss = run_measured(tools, dep.package, ws.sub("data"), log)
        expect_refused(run, rss, log, 3, "The response is larger than 8388608 bytes", "400 MB files.txt")
        check(not os.path.exists(os.path.join(ws.sub("data"), APP, "files.txt")), "the list was stored")


def zip_package(folder, out, giant):
    """The package folder as a zip, with the resource giant inflating to 1 GiB of blanks; every
    other resource as set_package_settings wrote it (its "internetProbeUrl" pinned to a dead
    loopback port)."""
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for root, _, files in os.walk(folder):
            for name in sorted(files):
                path = os.path.join(root, name)
                inner = os.path.relpath(path, folder).replace(os.sep, "/")
                if inner == giant:
                    continue
                z.write(path, inner)
        chunk = b" " * (1 << 20)
        with z.open(giant, "w", force_zip64=True) as f:
            f.write(b"{")
            for _ in range(1024):
                f.write(chunk)
            f.write(b"}")


def giant_resource(tools, ws, giant, rc, reason):
    dep, public = signed_deployment(tools, ws)
    with dep:
        set_package_settings(dep, public)
        package = ws.sub("package.zip")
        zip_package(dep.package, package, giant)
        check(os.path.getsize(package) < 16 << 20, "the zip is %d bytes" % os.path.getsize(package))
        log = ws.sub("run.log")
        run, rss = run_measured(tools, package, ws.sub("data"), log)
        expect_refused(run, rss, log, rc, reason, "1 GiB " + giant)
        check(not dep.web.requests() or rc == 3, "the host asked the server: %s" % dep.web.requests())


def case_config_1gib(tools, ws):
    """A package whose config.json inflates to 1 GiB: not read, the boot ends (exit code 2)."""
    giant_resource(tools, ws, "Resources/config.json", 2, "inflates to 1073741826 bytes")


def case_deployment_1gib(tools, ws):
    """A package whose deployment.json inflates to 1 GiB: not read, and the installation is
    damaged (its settings may have asked for signed lists): no list is taken unsigned."""
    giant_resource(tools, ws, "Resources/deployment.json", 3, "the installation is damaged")


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


if __name__ == "__main__":
    sys.exit(main(CASES, __doc__, prefix="hostile-"))
