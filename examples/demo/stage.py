#!/usr/bin/env python3
"""Stages the demo deployment for one set of update-server addresses.

    stage.py --pack build/apps/pack/kestrel-pack --out DIR --base http://127.0.0.1:PORT/
             [--route URL ...] [--deployment FILE.json]

writes
    DIR/www/       the update-server root: the published hall, the route configuration and
                   "ping.txt"; serve it with `kestrel-pack serve` or any web server
    DIR/package/   the built-in package: config, the route list "urls" (the --route addresses,
                   or --base alone), the built-in loading layout, the deployment settings

Used by scripts/demo and by the end-to-end tests, so both run exactly the same deployment.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

DEMO = os.path.dirname(os.path.abspath(__file__))
# The server folder of each platform profile (the shell's platform suffix of server addresses).
PLATFORM_DIRS = {"android": "Android", "ios": "iOS", "desktop": "Android", "editor": "Android"}
PLATFORM_DIR = PLATFORM_DIRS["android"]


def load_config():
    with open(os.path.join(DEMO, "package", "Resources", "config.json")) as f:
        return json.load(f)


def app_name():
    """The hall's name on the server: the package's "PlatName", lower-cased like the shell does."""
    cfg = load_config()
    name = str(cfg.get("PlatName", "MyPlat")).strip()
    try:
        case_sense = int(str(cfg.get("caseSense", "0")).strip()) > 0
    except ValueError:
        case_sense = False
    return name if case_sense else name.lower()


def publish(pack, www, platform_dir, deployment=None):
    """Publishes the hall's sources into the server root through kestrel-pack."""
    cmd = [pack, "publish", "--src", os.path.join(DEMO, "hall"), "--out", www,
           "--app", app_name(), "--platform", platform_dir]
    if deployment:
        cmd += ["--deployment", deployment]
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit("stage: kestrel-pack publish failed (%d):\n%s%s" % (r.returncode, r.stdout, r.stderr))


def write_routes(www, servers, platform_dir):
    """The remote route configuration (app/<name>.txt) and the probe file."""
    with open(os.path.join(DEMO, "server", "routes.json")) as f:
        routes = json.load(f)
    routes["urls"] = list(servers)
    os.makedirs(os.path.join(www, "app"), exist_ok=True)
    with open(os.path.join(www, "app", app_name() + ".txt"), "w") as f:
        json.dump(routes, f, indent=2)
        f.write("\n")
    os.makedirs(os.path.join(www, platform_dir), exist_ok=True)
    shutil.copyfile(os.path.join(DEMO, "server", "ping.txt"), os.path.join(www, platform_dir, "ping.txt"))


def write_package(package, routes, deployment=None):
    """The built-in package: a copy of examples/demo/package with the route list filled in."""
    if os.path.exists(package):
        shutil.rmtree(package)
    shutil.copytree(os.path.join(DEMO, "package"), package)
    res = os.path.join(package, "Resources")
    with open(os.path.join(res, "urls.txt"), "w") as f:
        f.write("\n".join(routes) + "\n")
    if deployment:
        shutil.copyfile(deployment, os.path.join(res, "deployment.json"))


def stage(pack, out, base, routes=None, deployment=None, platform="android"):
    """Publishes and writes everything; returns (www, package)."""
    www = os.path.join(out, "www")
    package = os.path.join(out, "package")
    if os.path.exists(www):
        shutil.rmtree(www)
    os.makedirs(www)
    publish(pack, www, PLATFORM_DIRS[platform], deployment)
    write_routes(www, [base], PLATFORM_DIRS[platform])
    write_package(package, routes or [base], deployment)
    return www, package


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--pack", required=True, help="the kestrel-pack binary")
    ap.add_argument("--out", required=True, help="folder to write www/ and package/ into")
    ap.add_argument("--base", required=True, help="base address of the update server, ending in /")
    ap.add_argument("--route", action="append", help="a route of the built-in list (repeatable; default: --base)")
    ap.add_argument("--deployment", help="deployment settings (JSON) for scrambling and the package")
    ap.add_argument("--platform", default="android", choices=sorted(PLATFORM_DIRS), help="platform profile of the host")
    a = ap.parse_args(argv)
    if not a.base.endswith("/"):
        a.base += "/"
    www, package = stage(a.pack, os.path.abspath(a.out), a.base, a.route, a.deployment, a.platform)
    print(www)
    print(package)


if __name__ == "__main__":
    main(sys.argv[1:])
