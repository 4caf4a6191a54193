#!/usr/bin/env python3
"""Stages the demo deployment for one update-server address.

    stage.py --pack build/apps/pack/kestrel-pack --out DIR --base http://127.0.0.1:PORT/
             [--route URL ...] [--deployment FILE.json] [--sign SECRET.key]

writes
    DIR/www/       the update-server root: the hall published from examples/demo/hall by
                   `kestrel-pack publish` (its files, "ping.txt" and the route configuration
                   listing --base as the server) with its small game examples/demo/game beside
                   it; serve it with `kestrel-pack serve` or any static web server
    DIR/package/   the built-in package: a copy of examples/demo/package whose route list
                   "urls" holds the --route addresses (default: --base alone) and whose
                   configuration's "url" is --base, and whose deployment settings are
                   the package's with --deployment's over them; the internet probe
                   "internetProbeUrl" is --base unless --deployment names one

Used by scripts/demo and by the end-to-end tests, so both run exactly the same deployment.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

DEMO = os.path.dirname(os.path.abspath(__file__))
PLATFORM_DIR = "Android"  # the shell's platform folder of server addresses


def app_name():
    """The hall's folder on the server: the package's "PlatName", lower-cased as the shell does."""
    with open(os.path.join(DEMO, "package", "Resources", "config.json")) as f:
        cfg = json.load(f)
    name = str(cfg.get("PlatName", "MyPlat")).strip()
    try:
        case_sense = int(str(cfg.get("caseSense", "0")).strip()) > 0
    except ValueError:
        case_sense = False
    return name if case_sense else name.lower()


def publish(pack, www, servers, deployment=None, sign=None):
    cmd = [pack] + (["--deployment", deployment] if deployment else [])
    cmd += ["publish", os.path.join(DEMO, "hall"), "-o", www, "--force", "--game", os.path.join(DEMO, "game")]
    if sign:
        cmd += ["--sign", sign]
    for s in servers:
        cmd += ["--server", s]
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("kestrel-pack publish failed (%d):\n%s%s" % (r.returncode, r.stdout, r.stderr))
    return r.stdout


def write_package(package, base, routes, deployment=None):
    if os.path.exists(package):
        shutil.rmtree(package)
    shutil.copytree(os.path.join(DEMO, "package"), package)
    res = os.path.join(package, "Resources")
    # "url" is the server the shell uses when it has no route list; keep it on the live one.
    with open(os.path.join(res, "config.json")) as f:
        cfg = json.load(f)
    cfg["url"] = base
    with open(os.path.join(res, "config.json"), "w") as f:
        json.dump(cfg, f, indent=2)
        f.write("\n")
    with open(os.path.join(res, "urls.txt"), "w") as f:
        f.write("\n".join(routes) + "\n")
    # The deployment settings: the package's own, then the given file's. The internet probe (asked
    # when no server answers) stays on the local server unless the given file names one, so a
    # demo or a test whose server died never reaches out of the machine.
    settings = {}
    own = os.path.join(res, "deployment.json")
    if os.path.exists(own):
        with open(own) as f:
            settings.update(json.load(f))
    given = {}
    if deployment:
        with open(deployment) as f:
            given = json.load(f)
    settings.update(given)
    if "internetProbeUrl" not in given:
        settings["internetProbeUrl"] = base
    with open(own, "w") as f:
        json.dump(settings, f, indent=2)
        f.write("\n")


def stage(pack, out, base, routes=None, deployment=None, sign=None):
    """Publishes (signed with the secret key file sign, when given) and writes the package;
    returns (www, package)."""
    www = os.path.join(out, "www")
    package = os.path.join(out, "package")
    os.makedirs(out, exist_ok=True)
    publish(pack, www, [base], deployment, sign)
    write_package(package, base, routes or [base], deployment)
    return www, package


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--pack", required=True, help="the kestrel-pack binary")
    ap.add_argument("--out", required=True, help="folder to write www/ and package/ into")
    ap.add_argument("--base", required=True, help="base address of the update server")
    ap.add_argument("--route", action="append", help="a route of the built-in list (repeatable; default: --base)")
    ap.add_argument("--deployment", help="deployment settings (JSON): scramble sets for publishing and the package")
    ap.add_argument("--sign", help="secret key file (kestrel-pack keygen): publish signed lists")
    ap.add_argument("--stay", action="store_true",
                    help='the hall stays open after its tour instead of quitting ("demoStay" in the package\'s config)')
    a = ap.parse_args(argv)
    if not a.base.endswith("/"):
        a.base += "/"
    try:
        www, package = stage(a.pack, os.path.abspath(a.out), a.base, a.route, a.deployment, a.sign)
    except RuntimeError as e:
        sys.exit("stage: %s" % e)
    if a.stay:
        cfg_path = os.path.join(package, "Resources", "config.json")
        with open(cfg_path) as f:
            cfg = json.load(f)
        cfg["demoStay"] = "1"
        with open(cfg_path, "w") as f:
            json.dump(cfg, f, indent=2)
            f.write("\n")
    print(www)
    print(package)


if __name__ == "__main__":
    main(sys.argv[1:])
