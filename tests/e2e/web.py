#!/usr/bin/env python3
"""End-to-end run of web views on real Chromium: a hall booted by the built `kestrel` shows
pages in two web views (tests/e2e/web_hall/Main.lua).

    web.py CASE --build BUILD_DIR

The hall is the demo's with the web-view Main; it is published and served by nginx as usual.
One view's page sends three messages (plain, with escaped arguments holding "://", with an
empty value) that must reach the hall's callback in order, and a script the hall runs in it
changes the page and reads the change back. The other view, on an object of another name,
hangs on a script its server (this test's) never sends, while the frames go on; only the first
view locks the page cache, and destroying it unlocks. Exit code 0 = pass, 1 = fail,
77 = skipped (no browser that starts).
"""
import os
import shutil
import socket
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from kestrel_e2e import SOURCE, Skip, check, demo_stage, main, run_kestrel  # noqa: E402
from nginx_fixture import Nginx  # noqa: E402

MARKERS = [
    "web: Main called",
    "web: message plain []",
    "web: message withArgs [url=http://h.invalid/a?b=c name=a b n=1,2]",
    "web: message empty [v= w=1]",
    "web: script read back: changed by the hall",
    "web: frames went on while the lobby hung: true, lobby loaded false, failed false",
    "LockCacke view 非指定gameobject H5MainGame != Lobby",
    "web: H5MainGame locked the cache: true",
    "web: Lobby locked no cache: true",
    "KvWrap: cache unlocked by WebViewNativeListener_",
    "web: destroying the view unlocked the cache: true",
    "web: done, quitting with 0",
]


def browser():
    for name in ("chromium-headless-shell", "chromium"):
        path = shutil.which(name)
        if path and subprocess.run([path, "--version"], capture_output=True).returncode == 0:
            return path
    return None


class StallServer:
    """Accepts connections on loopback and never answers them."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.held = []
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(conn)

    def close(self):
        self.sock.close()
        for c in self.held:
            c.close()


def case_hall_shows_pages(tools, ws):
    """Messages, a script, a hanging page and the cache lock, from the hall's scripts."""
    if browser() is None:
        raise Skip("no chromium-headless-shell or chromium that starts (scripts/bootstrap installs it)")
    stall = StallServer()
    hall = ws.sub("hall")
    demo = os.path.join(SOURCE, "examples", "demo")
    shutil.copytree(os.path.join(demo, "hall"), hall)
    if os.path.isdir(os.path.join(demo, "game")):
        shutil.copytree(os.path.join(demo, "game"), ws.sub("game"))
    with open(os.path.join(HERE, "web_hall", "Main.lua"), encoding="utf-8") as f:
        script = f.read().replace("@STALL_URL@", "http://127.0.0.1:%d/" % stall.port)
    with open(os.path.join(hall, "lua", "BaseLogic", "Main.lua"), "w", encoding="utf-8") as f:
        f.write(script)
    www = ws.sub("www")
    web = Nginx(www)
    web.start()
    try:
        base = web.base_url
        r = subprocess.run([tools.pack, "publish", hall, "-o", www, "--force", "--server", base],
                           capture_output=True, text=True)
        check(r.returncode == 0, "kestrel-pack publish failed: " + r.stdout + r.stderr)
        package = ws.sub("package")
        demo_stage.write_package(package, base, [base])
        run = run_kestrel(tools, package, ws.sub("data"), ws.sub("run.log"), timeout=90)
    finally:
        web.stop()
        stall.close()
    log = run.tail(60)
    for marker in MARKERS:
        check(run.has(marker), "missing: %r" % marker, log)
    order = [line for line in run.lines if "web: message " in line]
    check(len(order) == 3, "the messages came %d times" % len(order), log)
    check(not [line for line in run.lines if "web: FAILED" in line], "the hall reported a failure", log)
    check(run.rc == 0, "kestrel ended with %r" % (run.rc,), log)


CASES = {"hall_shows_pages": case_hall_shows_pages}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__, prefix="web-", require=("nginx",)))
