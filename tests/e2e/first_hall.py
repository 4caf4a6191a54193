#!/usr/bin/env python3
"""The hall of docs/first-hall.md, built from the page's own snippets.

    first_hall.py CASE --build BUILD_DIR        (CASE: first_hall, watch)

Every fenced block of the page whose info string names a file (```lua file=myhall/...```) is
written to that path in a workspace, and every block marked as a step (```sh step```) is run
there in the page's order, with the built kestrel and kestrel-pack first on PATH. The page's
server address (http://127.0.0.1:8080/) becomes the address of an nginx started on a free
loopback port, which serves what the page publishes into www/. Each kestrel step must end with
exit code 0, without script errors (the test runs it with --strict), with the page's log lines.
Exit code 0 = pass, 1 = fail, 77 = skipped. KESTREL_E2E_KEEP=1 keeps the workspace.
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from kestrel_e2e import SOURCE, Run, check, main  # noqa: E402
from nginx_fixture import Nginx  # noqa: E402

PAGE = os.path.join(SOURCE, "docs", "first-hall.md")
PAGE_BASE = "http://127.0.0.1:8080/"
PAGE_PORT = "8080"

# What the page says the log shows, in this order, on every boot.
MARKERS = [
    "myhall: Main, CurAppType 0",
    "myhall: bus 300: hello 42",
    "myhall: run ",
    "myhall: pb hall x3",
    "myhall: tick 1",
    "myhall: tick 3",
    "myhall: done",
    "kestrel: no script errors",
]
# ...and these somewhere (the panel loads in the background).
ANYWHERE = [
    "myhall: panel HelloPanel awake",
    "myhall: panel HelloPanel for id 1001, table HelloPanel",
]


def snippets(text):
    """(info, body) of every fenced block of the page."""
    return re.findall(r"^```([^\n]*)\n(.*?)^```$", text, flags=re.S | re.M)


def wrapper(folder, real, log_dir, kind):
    """A stand-in on PATH for kestrel or kestrel-pack: kestrel gets a log file, --strict and a
    bound on its run; kestrel-pack runs as it is."""
    path = os.path.join(folder, kind)
    with open(path, "w") as f:
        if kind == "kestrel":
            f.write('#!/bin/sh\nn=$(ls "%s" | wc -l)\n'
                    'exec "%s" "$@" --strict --run-for 120 --dialog-timeout 20 --log-file "%s/kestrel-$n.log"\n'
                    % (log_dir, real, log_dir))
        else:
            f.write('#!/bin/sh\nexec "%s" "$@"\n' % real)
    os.chmod(path, 0o755)


def case_first_hall(tools, ws):
    with open(PAGE, encoding="utf-8") as f:
        page = f.read()
    blocks = snippets(page)
    files = [(info, body) for info, body in blocks if "file=" in info]
    steps = [body for info, body in blocks if info.split()[:2] == ["sh", "step"]]
    check(len(files) >= 8 and len(steps) >= 4, "the page has fewer snippets than it should: %d files, %d steps"
          % (len(files), len(steps)))

    root = ws.sub("hall")
    os.makedirs(root, exist_ok=True)
    www = os.path.join(root, "www")
    os.makedirs(www, exist_ok=True)
    web = Nginx(www)
    web.start()
    try:
        base = web.base_url
        port = base.rstrip("/").rsplit(":", 1)[1]
        for info, body in files:
            rel = re.search(r"file=(\S+)", info).group(1)
            check(not os.path.isabs(rel) and ".." not in rel.split("/"), "a snippet writes outside the folder: " + rel)
            target = os.path.join(root, rel)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "w", encoding="utf-8") as f:
                f.write(body.replace(PAGE_BASE, base))

        bin_dir = ws.sub("bin")
        logs = ws.sub("logs")
        os.makedirs(bin_dir, exist_ok=True)
        os.makedirs(logs, exist_ok=True)
        wrapper(bin_dir, tools.kestrel, logs, "kestrel")
        wrapper(bin_dir, tools.pack, logs, "kestrel-pack")
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))

        for body in steps:
            command = body.replace(PAGE_BASE, base).replace("--port " + PAGE_PORT, "--port " + port)
            before = set(os.listdir(logs))
            r = subprocess.run(["sh", "-e", "-c", command], cwd=root, env=env, capture_output=True, text=True,
                               timeout=180)
            new_logs = sorted(set(os.listdir(logs)) - before)
            run = Run(r.returncode, os.path.join(logs, new_logs[0])) if new_logs else None
            detail = "\n--- stdout:\n%s\n--- stderr:\n%s%s" % (r.stdout[-3000:], r.stderr[-3000:],
                                                              ("\n--- log:\n" + run.tail(60)) if run else "")
            check(r.returncode == 0, "step failed (%d): %s%s" % (r.returncode, command.strip(), detail))
            if run is None:
                continue
            last = -1
            for marker in MARKERS:
                i = run.find(marker)
                check(i > last, "log line missing or out of order after %r: %r" % (command.strip(), marker), run.tail(60))
                last = i
            for marker in ANYWHERE:
                check(run.has(marker), "log line missing after %r: %r" % (command.strip(), marker), run.tail(60))
            if "--input" in command:
                check(run.has("myhall: btnHello clicked"), "the input file did not press the button", run.tail(60))
    finally:
        web.stop()


def wait_for(path, text, seconds, proc):
    """Waits until the log at path has a line containing text; False when the time runs out or
    the process ends first."""
    import time
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                if text in f.read():
                    return True
        if proc.poll() is not None:
            return False
        time.sleep(0.05)
    return False


def case_watch(tools, ws):
    """kestrel --watch runs a hall from its source folder; a changed script restarts it with the
    new code, and the log says which file changed."""
    import signal
    src = ws.sub("src")
    os.makedirs(os.path.join(src, "lua", "BaseLogic"), exist_ok=True)
    with open(os.path.join(src, "publish.json"), "w") as f:
        f.write('{"app": "watched", "ext": "_plat.abpack", "scramble": true, "ver": "1"}')
    main_lua = os.path.join(src, "lua", "BaseLogic", "Main.lua")

    def write_main(version):
        with open(main_lua, "w") as f:
            f.write('function Main() print("watched: version %d") end\n' % version)
        # Another moment for the file's time, however coarse the file system's clock.
        os.utime(main_lua, ns=(version * 10**9, version * 10**9))

    write_main(1)
    log = ws.sub("watch.log")
    proc = subprocess.Popen([tools.kestrel, "--watch", src, "--log-file", log, "--run-for", "120"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        check(wait_for(log, "watched: version 1", 60, proc), "the watched hall did not start", Run(0, log).tail())
        write_main(2)
        check(wait_for(log, "watch: lua/BaseLogic/Main.lua changed", 30, proc), "the change was not seen",
              Run(0, log).tail())
        check(wait_for(log, "watched: version 2", 60, proc), "the hall did not restart with the new script",
              Run(0, log).tail())
        proc.send_signal(signal.SIGTERM)
        rc = proc.wait(timeout=30)
        check(rc == 128 + signal.SIGTERM, "kestrel --watch ended with %s after SIGTERM" % rc, Run(0, log).tail())
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    sys.exit(main({"first_hall": case_first_hall, "watch": case_watch}, __doc__))
