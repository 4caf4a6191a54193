#!/usr/bin/env python3
"""End-to-end runs of the demo hall against nginx as the update server.

    e2e.py CASE --build BUILD_DIR        (CASE: one of the case_* names below, without "case_")

Each case stages the demo deployment (examples/demo/stage.py), serves it with nginx on a free
loopback port, runs the built `kestrel` on it and reads the host's log: the shell's own lines
and the demo's "demo: " markers. Exit code 0 = pass, 1 = fail, 77 = skipped (with the reason).
KESTREL_E2E_KEEP=1 keeps the workspaces and nginx's logs.
"""
import json
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from kestrel_e2e import (APP, SOURCE, Deployment, Run, check, demo_stage,  # noqa: E402
                         expect_demo_ran, main, md5_of, run_kestrel)
from nginx_fixture import dead_port  # noqa: E402


def installed(data, rel=""):
    return os.path.join(data, APP, rel)


def expect_installed(dep, data, log):
    for rel, md5, size in dep.listed:
        path = installed(data, rel)
        check(os.path.exists(path), "%s was not installed" % rel, log)
        check(md5_of(path) == md5, "%s installed with the wrong content" % rel, log)
    with open(installed(data, "md5.txt")) as f:
        check(f.read() == md5_of(installed(data, "files.txt")), '"md5.txt" is not the MD5 of "files.txt"', log)


# --- cases ----------------------------------------------------------------------------------

def case_fresh_then_current(tools, ws):
    """First run downloads every listed file and runs Main; the second run downloads nothing."""
    with Deployment(tools, ws) as dep:
        data = ws.sub("data")
        first = dep.run(data, "first")
        expect_demo_ran(first, runs=1)
        log = first.tail()
        check(first.has("0 尝试网络url:" + dep.base + "app/" + APP + ".txt?v="), "route line of the first route", log)
        check(first.has("---ping 通的url " + dep.base), "ping line of the chosen server", log)
        check(first.downloads() == [dep.app_url(p) for p, _, _ in dep.listed],
              "first run must download every listed file once, in list order: %s" % first.downloads(), log)
        check(sorted(dep.file_requests()) == sorted("/%s/%s/%s" % (demo_stage.PLATFORM_DIR, APP, p)
                                                     for p, _, _ in dep.listed),
              "nginx served %s" % dep.file_requests(), log)
        expect_installed(dep, data, log)
        check(os.path.exists(os.path.join(data, "svrurl_app.txt")), '"svrurl_app.txt" not stored', log)

        seen = len(dep.web.requests())
        second = dep.run(data, "second")
        expect_demo_ran(second, runs=2)
        check(second.downloads() == [], "second run downloaded %s" % second.downloads(), second.tail())
        check(dep.file_requests(seen) == [], "nginx served files on the second run: %s" % dep.file_requests(seen))


def case_corrupted_file(tools, ws):
    """A file damaged on disk between two runs is downloaded again, and only that file."""
    with Deployment(tools, ws) as dep:
        data = ws.sub("data")
        expect_demo_ran(dep.run(data, "first"))
        rel = max(dep.listed, key=lambda e: e[2])[0]  # the largest file: a bundle
        path = installed(data, rel)
        with open(path, "r+b") as f:
            f.seek(os.path.getsize(path) // 2)
            b = f.read(1)
            f.seek(-1, 1)
            f.write(bytes([b[0] ^ 0xFF]))
        second = dep.run(data, "second")
        expect_demo_ran(second, runs=2)
        check(second.downloads() == [dep.app_url(rel)],
              "expected only %s downloaded again, got %s" % (rel, second.downloads()), second.tail())
        expect_installed(dep, data, second.tail())


def case_dead_first_route(tools, ws):
    """A built-in route list whose first route answers nothing still boots through the second."""
    dead = "http://127.0.0.1:%d/" % dead_port()
    with Deployment(tools, ws, routes=[dead, "LIVE"]) as dep:
        run = dep.run(ws.sub("data"), "run")
        expect_demo_ran(run, runs=1)
        log = run.tail(80)
        tried_dead = run.find("0 尝试网络url:" + dead + "app/" + APP + ".txt?v=")
        failed = run.find("GetTextFromWeb err:")
        tried_live = run.find("1 尝试网络url:" + dep.base + "app/" + APP + ".txt?v=")
        chosen = run.find("---ping 通的url " + dep.base)
        check(0 <= tried_dead < failed < tried_live < chosen,
              "route lines out of order or missing: dead %d, error %d, live %d, chosen %d"
              % (tried_dead, failed, tried_live, chosen), log)
        check(run.find("--WebUrl " + dep.base + demo_stage.PLATFORM_DIR + "/") > chosen, "WebUrl line", log)


# A scramble parameter set of the deployment's own, different from the compiled-in one.
SCRAMBLE = {
    "bundleScramble": {
        "key": "".join("%02x" % ((i * 37 + 11) % 256) for i in range(67)),
        "factors": [7, 13, 5, 11],
    },
}


def case_scrambled(tools, ws):
    """Bundles scrambled with the deployment's own parameter set boot the same."""
    settings = ws.sub("deployment.json")
    with open(settings, "w") as f:
        json.dump(SCRAMBLE, f)
    with Deployment(tools, ws, name="plain") as plain:
        plain_bytes = {p: md5 for p, md5, _ in plain.listed}
    with Deployment(tools, ws, name="scrambled", deployment=settings) as dep:
        changed = [p for p, md5, _ in dep.listed if p.endswith(".abpack") and plain_bytes.get(p) != md5]
        check(changed, "the deployment's set scrambled no bundle differently")
        data = ws.sub("data")
        run = dep.run(data, "run")
        expect_demo_ran(run, runs=1)
        expect_installed(dep, data, run.tail())


def case_scripts_demo(tools, ws):
    """scripts/demo (our own server) ends with exit code 0 and the final marker; run again on
    the same data directory it downloads nothing."""
    data = ws.sub("data")
    runs = []
    for label in ("first", "second"):
        cmd = [os.path.join(SOURCE, "scripts", "demo"), "--no-build", "--build-dir", tools.build,
               "--data", data, "--timeout", "120"]
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=180, stdin=subprocess.DEVNULL)
        out = r.stdout + r.stderr
        check(r.returncode == 0, "scripts/demo (%s run) exited with %d" % (label, r.returncode), out)
        logs = re.findall(r"^demo: log +(\S+)$", r.stdout, re.M)
        check(logs, "scripts/demo did not say where the log is", out)
        check(re.search(r"^demo: data +%s$" % re.escape(os.path.realpath(data)), r.stdout, re.M),
              "scripts/demo did not print the data directory", out)
        runs.append(Run(0, logs[0]))
    expect_demo_ran(runs[0], runs=1)
    check(runs[0].downloads(), "the first run downloaded nothing", runs[0].tail())
    expect_demo_ran(runs[1], runs=2)
    check(runs[1].downloads() == [], "the second run downloaded %s" % runs[1].downloads(), runs[1].tail())


def case_scripts_demo_busy_port(tools, ws):
    """scripts/demo --port N with another program listening on N: one clear line and a non-zero
    exit, before anything runs."""
    import socket
    other = socket.socket()
    other.bind(("127.0.0.1", 0))
    other.listen(1)
    port = other.getsockname()[1]
    try:
        cmd = [os.path.join(SOURCE, "scripts", "demo"), "--no-build", "--build-dir", tools.build,
               "--port", str(port), "--timeout", "60"]
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    finally:
        other.close()
    out = r.stdout + r.stderr
    check(r.returncode != 0, "scripts/demo on a busy port exited with 0", out)
    check("demo: port %d is already in use" % port in r.stderr, "scripts/demo did not say the port is busy", out)
    check("demo: exit code" not in r.stdout, "scripts/demo ran kestrel anyway", out)


def case_input_click(tools, ws):
    """kestrel --input presses the demo panel's button once it is up; the hall's click handler
    logs it and the demo still ends with 0."""
    script = ws.sub("input.txt")
    with open(script, "w") as f:
        f.write("# the demo panel's button, as soon as the panel is there\n"
                "0 wait @UIRoot/DemoPanel/btnStart 60\n"
                "+0.1 click @UIRoot/DemoPanel/btnStart\n")
    with Deployment(tools, ws) as dep:
        run = run_kestrel(tools, dep.package, ws.sub("data"), ws.sub("run.log"), extra=("--input", script))
        expect_demo_ran(run, runs=1)
        log = run.tail()
        clicked = run.find("demo: button btnStart clicked")
        check(clicked > run.find("demo: panel DemoPanel start"), "the button press was not logged after the panel started", log)
        check(len(run.matching(r"demo: button btnStart clicked")) == 1, "the press was logged more than once", log)


def expect_boot_failed(run, reason, log):
    """Exit code 2, the host's one-line reason after the shell's own error, Main never called."""
    check(run.rc == 2, "expected exit code 2, got %r" % (run.rc,), log)
    at = run.find("ERROR kestrel: " + reason)
    check(at >= 0, "no host reason line %r" % reason, log)
    check(any(l.startswith("ERROR ") for l in run.lines[:at]), "no error of the shell's own before the reason", log)
    check(not run.has("demo: Main called"), "Main ran", log)


def relist(dep):
    """Rewrites the served files.txt for the files as they now are (path|md5|size)."""
    app_dir = os.path.dirname(dep.files_txt)
    lines = []
    for rel, _, _ in dep.listed:
        path = os.path.join(app_dir, rel)
        lines.append("%s|%s|%d" % (rel, md5_of(path), os.path.getsize(path)))
    with open(dep.files_txt, "w") as f:
        f.write("\n".join(lines) + "\n")


def case_boot_corrupt_scripts(tools, ws):
    """A script bundle that is not a bundle (listed as it is, so it installs): the hall has no
    script to run, and the run ends at once with exit code 2."""
    with Deployment(tools, ws) as dep:
        lua = os.path.join(os.path.dirname(dep.files_txt), "lua_plat.abpack")
        with open(lua, "wb") as f:
            f.write(b"this is not a script bundle" * 40)
        relist(dep)
        run = dep.run(ws.sub("data"), "run")
        expect_boot_failed(run, "the hall has no script to run", run.tail())


def case_boot_unscrambled(tools, ws):
    """A deployment published without scrambling for a shell that unscrambles: the manifest does
    not open, and the run ends with exit code 2 instead of idling."""
    import json
    import shutil
    hall = ws.sub("hall")
    shutil.copytree(os.path.join(SOURCE, "examples", "demo", "hall"), hall)
    with open(os.path.join(hall, "publish.json")) as f:
        settings = json.load(f)
    settings["scramble"] = False
    with open(os.path.join(hall, "publish.json"), "w") as f:
        json.dump(settings, f)
    with Deployment(tools, ws) as dep:
        r = subprocess.run([tools.pack, "publish", hall, "-o", dep.www, "--force", "--server", dep.base],
                           capture_output=True, text=True)
        check(r.returncode == 0, "kestrel-pack publish failed", r.stdout + r.stderr)
        run = dep.run(ws.sub("data"), "run")
        expect_boot_failed(run, "the hall's resources cannot be loaded: its bundle manifest", run.tail())


def with_intro(dep, clip):
    """The package asks the start scene for an intro video: the clip copied into its assets/."""
    os.makedirs(os.path.join(dep.package, "assets"), exist_ok=True)
    shutil.copyfile(clip, os.path.join(dep.package, "assets", "intro.mp4"))
    # The staged package pins its internet probe to loopback (write_package); the intro keeps it.
    with open(os.path.join(dep.package, "Resources", "deployment.json")) as f:
        probe = json.load(f).get("internetProbeUrl", "")
    check(probe.startswith("http://127.0.0.1"), "the staged package does not pin its internet probe to loopback")
    config = os.path.join(dep.package, "Resources", "config.json")
    with open(config) as f:
        cfg = json.load(f)
    cfg.update({"intro_video": "assets/intro.mp4", "intro_video_time": 2, "intro_fade_time": 1})
    with open(config, "w") as f:
        json.dump(cfg, f)


def case_intro_video(tools, ws):
    """An intro clip (made here by ffmpeg) plays before the hall: the game managers wait for its
    end, then the hall loads and Main runs; an unreadable clip lets the start go on at once."""
    clip = ws.sub("intro.mp4")
    r = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=320x180:rate=25", "-f", "lavfi", "-i", "sine=frequency=440",
                        "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", clip],
                       capture_output=True, text=True)
    check(r.returncode == 0, "ffmpeg could not make the clip", r.stderr)
    with Deployment(tools, ws) as dep:
        with_intro(dep, clip)
        run = dep.run(ws.sub("data"), "intro")
        expect_demo_ran(run, runs=1)
        log = run.tail()
        ended = run.find("VideoManager: the intro video has ended")
        check(ended >= 0, "the intro video did not end", log)
        check(ended < run.find("Initialize OK!!!") < run.find("demo: Main called"), "the hall loaded before the clip ended", log)
        # 50 pictures in 2 s: each one shown or, on a loaded machine, dropped as late.
        # (The end is read on the game clock, a frame either side of 2 s.)
        shown = run.matching(r"VideoManager: the intro video has ended after \d+\.\d+ s \((\d+) pictures shown, (\d+) dropped")
        check(shown and int(shown[0].group(1)) > 0 and int(shown[0].group(1)) + int(shown[0].group(2)) >= 45,
              "the clip's pictures were not shown", log)
        check(not run.has("VideoManager: the intro video cannot"), "the clip was refused", log)

        with open(os.path.join(dep.package, "assets", "intro.mp4"), "wb") as f:
            f.write(b"not a video")
        run = dep.run(ws.sub("data2"), "broken")
        expect_demo_ran(run, runs=1)
        log = run.tail()
        refused = run.find("VideoManager: the intro video cannot be played")
        check(0 <= refused < run.find("demo: Main called"), "the unreadable clip was not reported before Main", log)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}

# Until every piece the demo needs has landed, the cases are skipped with this reason.
PENDING = None


if __name__ == "__main__":
    sys.exit(main(CASES, __doc__, pending=PENDING))
