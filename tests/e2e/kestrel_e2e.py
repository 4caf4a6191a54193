"""Shared pieces of the end-to-end tests: the built tools, staging the demo deployment, running
the host and reading its log."""
import argparse
import hashlib
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "examples", "demo"))
import stage as demo_stage  # noqa: E402
from nginx_fixture import Nginx  # noqa: E402

APP = demo_stage.app_name()

SKIP = 77  # ctest SKIP_RETURN_CODE

# The demo's own markers that every successful run logs: these in this order...
DEMO_MARKERS = [
    "demo: Main called",
    "demo: facade hall, CurAppType 0",
    "demo: bus handler registered for 300",
    "demo: bus event 300 received: hello 42",
    "demo: cjson ok",
    "demo: lpeg ok",
    "demo: pb ok",
    "demo: pref demo_runs = ",
    "demo: coroutine started",
    "demo: coroutine tick 3",
    "demo: done, quitting with 0",
]
# ...and these somewhere between the first and the last (the panel's load is asynchronous).
DEMO_ASYNC_MARKERS = [
    "demo: panel DemoPanel awake",
    "demo: panel DemoPanel created for id 1001, script table DemoPanel",
    "demo: panel DemoPanel start",
    "demo: panel DemoPanel updated 30 frames",
]
FINAL_MARKER = DEMO_MARKERS[-1]


class Skip(Exception):
    pass


class Failure(AssertionError):
    pass


def check(cond, what, log=None):
    if not cond:
        raise Failure(what + (("\n--- log: " + log) if log else ""))


class Tools:
    def __init__(self, build):
        self.build = os.path.abspath(build)
        self.kestrel = os.path.join(self.build, "apps", "kestrel", "kestrel")
        self.pack = os.path.join(self.build, "apps", "pack", "kestrel-pack")
        for tool in (self.kestrel, self.pack):
            if not os.access(tool, os.X_OK):
                raise Skip("%s is not built" % tool)


class Run:
    """One finished run of the host."""

    def __init__(self, rc, log_path, seconds=0.0):
        self.rc = rc
        self.log_path = log_path
        self.seconds = seconds
        with open(log_path, errors="replace") if os.path.exists(log_path) else open(os.devnull) as f:
            self.lines = [line.rstrip("\n") for line in f]

    def messages(self):
        """The message part of every log line (the level word dropped)."""
        return [line.split(" ", 1)[1] if " " in line else line for line in self.lines]

    def find(self, text):
        """Index of the first line containing text, or -1."""
        for i, line in enumerate(self.lines):
            if text in line:
                return i
        return -1

    def has(self, text):
        return self.find(text) >= 0

    def matching(self, pattern):
        rx = re.compile(pattern)
        return [m for m in (rx.search(line) for line in self.lines) if m]

    def downloads(self):
        """URLs of the update's downloads ("update: " lines), without their query."""
        return [m.group(1).split("?")[0] for m in self.matching(r"update: (\S+)")]

    def tail(self, n=40):
        """The last n lines of the log and of kestrel's stderr, for a failure message."""
        text = "\n".join(self.lines[-n:])
        err_path = self.log_path + ".stderr"
        if os.path.exists(err_path):
            with open(err_path, errors="replace") as f:
                err = f.read().splitlines()[-n:]
            text += "\n--- stderr (%s, last %d lines):\n%s" % (err_path, n, "\n".join(err))
        return text


class Deployment:
    """The demo staged into a workspace and served by nginx."""

    def __init__(self, tools, ws, name="stage", routes=None, deployment=None, sign=None, tls=None):
        self.tools, self.ws = tools, ws
        self.out = ws.sub(name)
        self.www = os.path.join(self.out, "www")
        os.makedirs(self.www, exist_ok=True)
        self.web = Nginx(self.www, tls=tls)
        self.routes = routes
        self.deployment = deployment
        self.sign = sign

    def __enter__(self):
        self.web.start()
        self.base = self.web.base_url
        routes = [r if r != "LIVE" else self.base for r in (self.routes or ["LIVE"])]
        _, self.package = demo_stage.stage(self.tools.pack, self.out, self.base, routes, self.deployment,
                                           self.sign)
        self.files_txt = os.path.join(self.www, demo_stage.PLATFORM_DIR, APP, "files.txt")
        self.listed = file_list(self.files_txt)
        check(self.listed, "the published files.txt lists nothing")
        return self

    def __exit__(self, *exc):
        self.web.stop()
        return False

    def app_url(self, rel=""):
        return self.base + demo_stage.PLATFORM_DIR + "/" + APP + "/" + rel

    def run(self, data, label):
        return run_kestrel(self.tools, self.package, data, self.ws.sub(label + ".log"))

    def file_requests(self, since=0):
        """Paths of the listed files that nginx served after request number `since`."""
        prefix = "/" + demo_stage.PLATFORM_DIR + "/" + APP + "/"
        listed = {prefix + p for p, _, _ in self.listed}
        return [path for _, path, _, _ in self.web.requests()[since:] if path in listed]


def run_kestrel(tools, package, data, log_path, timeout=90, extra=()):
    """Runs the host on the package until it quits (bounded by timeout seconds of real time)."""
    # Real time, as on a device: under --fast the game clock races ahead of the network, and the
    # update's stall watch (0.1 s game-time checks) can take a slow download for a dead one.
    cmd = [tools.kestrel, "--package", package, "--data", data, "--log-file", log_path]
    cmd += list(extra)
    t0 = time.monotonic()
    # stderr is kept beside the log: a failed case prints the tails of both.
    with open(log_path + ".stderr", "wb") as err:
        try:
            rc = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=err, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            rc = "timeout after %ds" % timeout
    return Run(rc, log_path, time.monotonic() - t0)


def md5_of(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def file_list(path):
    """Entries of a "files.txt": [(relative path, md5, size)] in order."""
    out = []
    with open(path, "rb") as f:
        for raw in f.read().decode().split("\n"):
            fields = raw.split("|")
            if len(fields) > 2 and fields[0]:
                out.append((fields[0], fields[1].strip(), int(fields[2].strip())))
    return out


def expect_demo_ran(run, runs=None):
    """The shell's boot lines and the demo's markers are there, in order; exit code 0.
    runs: the value of the demo's run counter pref this run must show."""
    log = run.tail()
    check(run.rc == 0, "kestrel exited with %r, expected 0" % (run.rc,), log)
    last = run.find("Initialize OK!!!")
    check(last >= 0, 'no "Initialize OK!!!" in the log', log)
    for marker in DEMO_MARKERS:
        i = run.find(marker)
        check(i >= 0, "demo marker missing: %r" % marker, log)
        check(i > last, "demo marker out of order: %r" % marker, log)
        last = i
    first, final = run.find(DEMO_MARKERS[0]), run.find(FINAL_MARKER)
    for marker in DEMO_ASYNC_MARKERS:
        i = run.find(marker)
        check(first < i < final, "demo marker missing or outside Main's run: %r" % marker, log)
    failed = [line for line in run.lines if "demo: FAILED" in line]
    check(not failed, "demo steps failed: %s" % failed, log)
    if runs is not None:
        check(run.has("demo: pref demo_runs = %d" % runs), "expected demo_runs = %d" % runs, log)


class Workspace:
    """A temporary folder for one test (kept when KESTREL_E2E_KEEP=1)."""

    def __init__(self, name):
        self.path = tempfile.mkdtemp(prefix="kestrel-e2e-%s." % name)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, *rest):
        if exc_type is None and os.environ.get("KESTREL_E2E_KEEP") != "1":
            import shutil
            shutil.rmtree(self.path, ignore_errors=True)
        else:
            print("e2e: workspace kept at %s" % self.path)
        return False

    def sub(self, *parts):
        return os.path.join(self.path, *parts)


LOOPBACK_ENV = "KESTREL_LOOPBACK_ONLY"


def loopback_only():
    """Runs this script again inside a network namespace of its own that has nothing but
    loopback (unshare -n, as root), so that nothing a case starts can reach another machine.
    Returns None inside that namespace, otherwise the exit code of the run inside it; raises
    Skip when the namespace cannot be made."""
    import shutil
    if os.environ.get(LOOPBACK_ENV) == "1":
        return None
    for program in ("unshare", "ip"):
        if shutil.which(program) is None:
            raise Skip("%s is not installed: no loopback-only network namespace to run in" % program)
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        raise Skip("no loopback-only network namespace here (unshare -n: %s); these runs need root"
                   % (probe.stderr.strip() or "refused"))
    env = dict(os.environ)
    env[LOOPBACK_ENV] = "1"
    cmd = ["unshare", "-n", "--", "sh", "-c", 'ip link set lo up && exec "$@"', "sh", sys.executable] + sys.argv
    child = subprocess.Popen(cmd, env=env)

    def forward(signum, frame):
        child.send_signal(signum)
    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGINT, forward)
    return child.wait()


def main(cases, doc, prefix="", pending=None, require=()):
    """The command line of an e2e script: runs one case of cases ({name: fn(tools, ws)}) and
    returns the exit code (0 pass, 1 fail, 77 skipped). pending: a reason to skip every case;
    require: programs that must be on PATH."""
    from nginx_fixture import NginxError
    import shutil
    ap = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    ap.add_argument("case", choices=sorted(cases))
    ap.add_argument("--build", required=True)
    a = ap.parse_args()
    try:
        inner = loopback_only()
    except Skip as e:
        print("e2e %s: SKIPPED: %s" % (a.case, e))
        return SKIP
    if inner is not None:
        return inner
    # ctest's time-out sends SIGTERM: unwind so that nginx and the workspaces are cleaned up.
    def interrupted(signum, frame):
        raise Failure("interrupted by signal %d" % signum)
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGINT, interrupted)
    try:
        if pending and os.environ.get("KESTREL_E2E_FORCE") != "1":
            raise Skip(pending)
        for program in require:
            if shutil.which(program) is None:
                raise Skip("%s is not installed" % program)
        tools = Tools(a.build)
        with Workspace(prefix + a.case) as ws:
            cases[a.case](tools, ws)
    except Skip as e:
        print("e2e %s: SKIPPED: %s" % (a.case, e))
        return SKIP
    except (Failure, NginxError) as e:
        print("e2e %s: FAILED: %s" % (a.case, e))
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    print("e2e %s: passed" % a.case)
    return 0
