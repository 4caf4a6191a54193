#!/usr/bin/env python3
"""End-to-end runs of the demo's small game against nginx.

    games.py CASE --build BUILD_DIR        (CASE: one of the case_* names below, without "case_")

The demo hall updates its game "demogame" with Util.UpdateRes (the game is published beside
the hall by kestrel-pack), starts it with Util.StartGame under the switch screen, which the
game ends with SwitchProgress code 3, exchanges P2G / G2P events with it and leaves it with
Util.QuitGame. Exit code 0 = pass, 1 = fail, 77 = skipped. KESTREL_E2E_KEEP=1 keeps the
workspaces.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from kestrel_e2e import Deployment, check, demo_stage, expect_demo_ran, file_list, main, md5_of  # noqa: E402

GAME = "demogame"

# The game round's markers, in the order they must appear.
GAME_MARKERS = [
    "demo: updating demogame",
    "demo: game update event 4 (begin) 1",
    "demo: game update event 4 (begin) 2",
    "demo: game update progress ",
    "demo: game update event 5 (finished) demogame",
    "demo: game update event 6 (end) 1",
    "demo: switch screen shown, starting demogame",
    "demo: game: Main called, CurAppType 1, start argument from the hall",
    "demo: game: switch screen done, sending code 3",
    "demo: G2P received: ready 1",
    "demo: game: P2G received: ping",
    "demo: G2P received: pong ping",
    "demo: game quit, the hall goes on",
    "demo: done, quitting with 0",
]


def expect_game_round(run):
    log = run.tail(60)
    last = -1
    for marker in GAME_MARKERS:
        i = run.find(marker)
        check(i >= 0, "game marker missing: %r" % marker, log)
        check(i > last, "game marker out of order: %r" % marker, log)
        last = i
    # The switch screen goes after the game's code 3, before the hall hears the game is ready.
    code3 = run.find("demo: game: switch screen done")
    closed = [i for i, line in enumerate(run.lines) if "-------LoadingUI-OnDestroy------" in line and i > code3]
    check(closed, "the switch screen was not removed after code 3", log)


def game_downloads(run):
    return [m.group(1).split("?")[0] for m in run.matching(r"BeginDownload:(\S+)")]


def case_game_round(tools, ws):
    """The hall updates, starts, talks to and leaves its game; a second run updates nothing."""
    with Deployment(tools, ws) as dep:
        game_dir = os.path.join(dep.www, demo_stage.PLATFORM_DIR, GAME)
        listed = file_list(os.path.join(game_dir, "files.txt"))
        check(listed, "the game was not published beside the hall")
        data = ws.sub("data")
        first = dep.run(data, "first")
        expect_demo_ran(first, runs=1)
        expect_game_round(first)
        game_url = dep.base + demo_stage.PLATFORM_DIR + "/" + GAME + "/"
        check(game_downloads(first) == [game_url + p for p, _, _ in listed],
              "the game update must download every listed file once: %s" % game_downloads(first), first.tail())
        for rel, md5, _ in listed:
            path = os.path.join(data, GAME, rel)
            check(os.path.exists(path) and md5_of(path) == md5, "game file %s not installed as listed" % rel)
        with open(os.path.join(data, GAME, "md5.txt")) as f:
            check(f.read() == md5_of(os.path.join(data, GAME, "files.txt")), 'the game\'s "md5.txt" is wrong')

        second = dep.run(data, "second")
        expect_demo_ran(second, runs=2)
        expect_game_round(second)
        check(game_downloads(second) == [], "the second run downloaded %s" % game_downloads(second), second.tail())


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


if __name__ == "__main__":
    sys.exit(main(CASES, __doc__, prefix="games-"))
