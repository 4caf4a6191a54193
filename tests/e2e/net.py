#!/usr/bin/env python3
"""End-to-end run of the game-server and light connections: a hall booted by the built `kestrel`
talks to the test's own peers (tests/e2e/net_peer.py).

    net.py CASE --build BUILD_DIR

The hall is the demo's, with the networking Main of tests/e2e/net_hall/Main.lua; it is
published and served by nginx as usual. The package carries a byte-map pair of its own in its
deployment settings (the peer speaks the same pair) and the peers' ports in its configuration.
Connection 1 speaks "jp1", connection 2 the mapped cipher; both send ByteBuffer payloads and read
the peer's answers from NetMsg events; the light peer answers Net3rdFacade's Request and Send.
Exit code 0 = pass, 1 = fail, 77 = skipped.
"""
import json
import os
import random
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from kestrel_e2e import SOURCE, Run, check, demo_stage, main, run_kestrel  # noqa: E402
from nginx_fixture import Nginx  # noqa: E402
import net_peer  # noqa: E402

MARKERS = [
    "net: Main called",
    "net: connection 1 connected",
    "net: connection 2 connected",
    "net: connection 1 answer 11/21: 1001 你好1! 3 255",
    "net: connection 2 answer 12/21: 2001 你好2! 6 255",
    "net: light connected",
    "net: light message type 1, 5 bytes",
    "net: light message type 7, 3 bytes",
    "net: done, quitting with 0",
]


def byte_maps(seed):
    send = list(range(256))
    random.Random(seed).shuffle(send)
    recv = [0] * 256
    for plain, coded in enumerate(send):
        recv[coded] = plain
    return send, recv


def case_hall_talks_to_peers(tools, ws):
    """The hall's connections to both peers, with a deployment's own byte maps."""
    send, recv = byte_maps(20261224)
    game = net_peer.Peer(net_peer.game_handler(send, recv))
    light = net_peer.Peer(net_peer.light_handler)
    hall = ws.sub("hall")
    demo = os.path.join(SOURCE, "examples", "demo")
    shutil.copytree(os.path.join(demo, "hall"), hall)
    if os.path.isdir(os.path.join(demo, "game")):  # the games the hall's publish.json names
        shutil.copytree(os.path.join(demo, "game"), ws.sub("game"))
    shutil.copyfile(os.path.join(HERE, "net_hall", "Main.lua"), os.path.join(hall, "lua", "BaseLogic", "Main.lua"))
    deployment = ws.sub("deployment.json")
    with open(deployment, "w") as f:
        json.dump({"sendByteMap": bytes(send).hex(), "recvByteMap": bytes(recv).hex()}, f)
    www = ws.sub("www")
    web = Nginx(www)
    web.start()
    try:
        base = web.base_url
        r = subprocess.run([tools.pack, "--deployment", deployment, "publish", hall, "-o", www, "--force",
                            "--server", base], capture_output=True, text=True)
        check(r.returncode == 0, "kestrel-pack publish failed: " + r.stdout + r.stderr)
        package = ws.sub("package")
        demo_stage.write_package(package, base, [base], deployment)
        cfg_path = os.path.join(package, "Resources", "config.json")
        with open(cfg_path) as f:
            cfg = json.load(f)
        cfg["netGamePort"] = str(game.port)
        cfg["netLightPort"] = str(light.port)
        with open(cfg_path, "w") as f:
            json.dump(cfg, f, indent=2)
        run = run_kestrel(tools, package, ws.sub("data"), ws.sub("run.log"), timeout=60)
    finally:
        web.stop()
        game.close()
        light.close()
    log = run.tail(60)
    check(not game.errors and not light.errors, "peer errors: %s %s" % (game.errors, light.errors), log)
    for marker in MARKERS:
        check(run.has(marker), "missing: %r" % marker, log)
    check(not [line for line in run.lines if "net: FAILED" in line], "the hall reported a failure", log)
    check(run.rc == 0, "kestrel ended with %r" % (run.rc,), log)


CASES = {"hall_talks_to_peers": case_hall_talks_to_peers}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__, prefix="net-", require=("nginx",)))
