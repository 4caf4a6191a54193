#!/usr/bin/env python3
"""End-to-end runs of signed deployments and HTTPS routes against nginx.

    signed.py CASE --build BUILD_DIR        (CASE: one of the case_* names below, without "case_")

A signed deployment is the demo published with `kestrel-pack publish --sign`, and a package
whose deployment settings carry the publisher's "publicKey". Every case that tampers with what
the server holds checks that nothing of it was installed and no script ran. Exit code 0 = pass,
1 = fail, 77 = skipped (with the reason). KESTREL_E2E_KEEP=1 keeps the workspaces.
"""
import json
import re
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from kestrel_e2e import (APP, Deployment, check, demo_stage, expect_demo_ran, main, md5_of,  # noqa: E402
                         run_kestrel)
from nginx_fixture import dead_port  # noqa: E402

# A refused deployment ends in the retry dialog; nobody answers it here, so the host ends with
# exit code 3 after this many seconds.
DIALOG_SECONDS = "2"


def pack(tools, *args):
    r = subprocess.run([tools.pack] + list(args), capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def keygen(tools, ws, name):
    rc, out = pack(tools, "keygen", "-o", ws.sub("keys", name))
    check(rc == 0, "kestrel-pack keygen failed", out)
    with open(ws.sub("keys", name + ".pub")) as f:
        return ws.sub("keys", name + ".key"), f.read().strip()


class TestCa:
    """A certificate authority made with openssl for this test, and server certificates."""

    def __init__(self, ws, name="ca"):
        self.ws, self.dir = ws, ws.sub(name)
        os.makedirs(self.dir)
        self.cert, key = self._at("ca.pem"), self._at("ca.key")
        self._openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                      "-days", "1", "-subj", "/CN=Kestrel test CA " + name, "-keyout", key, "-out", self.cert)
        self.key = key

    def _at(self, name):
        return os.path.join(self.dir, name)

    def _openssl(self, *args):
        r = subprocess.run(["openssl"] + list(args), capture_output=True, text=True)
        check(r.returncode == 0, "openssl %s failed" % args[0], r.stdout + r.stderr)

    def issue(self, name, san):
        """(certificate, key) for the subject alternative name san, e.g. "IP:127.0.0.1"."""
        key, csr, cert, ext = (self._at(name + s) for s in (".key", ".csr", ".pem", ".ext"))
        with open(ext, "w") as f:
            f.write("subjectAltName=%s\n" % san)
        self._openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                      "-subj", "/CN=" + name, "-keyout", key, "-out", csr)
        self._openssl("x509", "-req", "-in", csr, "-CA", self.cert, "-CAkey", self.key, "-CAcreateserial",
                      "-days", "1", "-extfile", ext, "-out", cert)
        return cert, key


def set_package_settings(dep, public_key=None, ca=None):
    """The package's deployment settings: the publisher's key, a private CA, and the internet
    probe pinned to a dead loopback port (nothing leaves the machine)."""
    res = os.path.join(dep.package, "Resources")
    settings = {"internetProbeUrl": "http://127.0.0.1:%d/" % dead_port()}
    if public_key:
        settings["publicKey"] = public_key
    if ca:
        shutil.copyfile(ca, os.path.join(res, "ca.pem"))
        settings["caBundle"] = "ca"
    with open(os.path.join(res, "deployment.json"), "w") as f:
        json.dump(settings, f)


def run_refused(dep, data, label):
    return run_kestrel(dep.tools, dep.package, data, dep.ws.sub(label + ".log"), timeout=60,
                       extra=["--dialog-timeout", DIALOG_SECONDS])


def expect_nothing_ran(run, data, also=None):
    log = run.tail(60)
    check(run.rc == 3, "kestrel exited with %r, expected 3 (the retry dialog unanswered)" % (run.rc,), log)
    check(not run.has("demo: Main called"), "the hall's scripts ran", log)
    check(not os.path.exists(os.path.join(data, APP, "md5.txt")), "the update was recorded complete", log)
    if also:
        check(run.has(also), "no %r in the log" % also, log)


def expect_nothing_installed(dep, data, run):
    installed = [p for p, _, _ in dep.listed if os.path.exists(os.path.join(data, APP, p))]
    check(not installed, "installed from a refused list: %s" % installed, run.tail(60))
    check(not os.path.exists(os.path.join(data, APP, "files.txt")), "the refused list was stored", run.tail(60))


# --- cases ----------------------------------------------------------------------------------

def case_signed(tools, ws):
    """A signed deployment installs and runs; kestrel-pack verify accepts the tree."""
    secret, public = keygen(tools, ws, "publisher")
    with Deployment(tools, ws, sign=secret) as dep:
        set_package_settings(dep, public)
        rc, out = pack(tools, "verify", dep.www, "--key", ws.sub("keys", "publisher.pub"))
        check(rc == 0 and "all good" in out, "kestrel-pack verify refused the published tree", out)
        data = ws.sub("data")
        run = dep.run(data, "run")
        expect_demo_ran(run, runs=1)
        for rel, md5, _ in dep.listed:
            check(md5_of(os.path.join(data, APP, rel)) == md5, "%s installed wrongly" % rel, run.tail())
        for sig in ("app/%s.txt.sig?v=" % APP, "%s/files.txt.sig?v=" % APP):
            check(run.has("签名校验通过: " + dep.base) and run.matching("签名校验通过: .*" + re.escape(sig)),
                  "no verified signature %s in the log" % sig, run.tail())


def tampered(tools, ws, tamper, expect_log, listed_untouched=True):
    secret, public = keygen(tools, ws, "publisher")
    with Deployment(tools, ws, sign=secret) as dep:
        set_package_settings(dep, public)
        tamper(dep)
        rc, out = pack(tools, "verify", dep.www, "--key", ws.sub("keys", "publisher.pub"))
        check(rc != 0, "kestrel-pack verify accepted a tampered tree", out)
        data = ws.sub("data")
        run = run_refused(dep, data, "run")
        expect_nothing_ran(run, data, expect_log)
        if listed_untouched:
            expect_nothing_installed(dep, data, run)
        return dep, data, run


def files_txt(dep):
    return os.path.join(dep.www, demo_stage.PLATFORM_DIR, APP, "files.txt")


def case_signed_list_changed(tools, ws):
    """A file list changed after signing is refused."""
    def tamper(dep):
        with open(files_txt(dep), "a") as f:
            f.write("evil.lua|%s|4\n" % ("0" * 32))
    tampered(tools, ws, tamper, "changed after signing")


def case_signed_other_key(tools, ws):
    """A file list signed with another key is refused."""
    other, _ = keygen(tools, ws, "intruder")
    def tamper(dep):
        rc, out = pack(tools, "sign", files_txt(dep), "--key", other, "--role", "hall", "--app", APP)
        check(rc == 0, "kestrel-pack sign failed", out)
    tampered(tools, ws, tamper, "signed with another key")


def case_signed_missing(tools, ws):
    """A file list without its signature is refused."""
    tampered(tools, ws, lambda dep: os.remove(files_txt(dep) + ".sig"), "no signature at")


def case_signed_route_changed(tools, ws):
    """A route configuration changed after signing is refused: no route answers."""
    def tamper(dep):
        path = os.path.join(dep.www, "app", APP + ".txt")
        with open(path) as f:
            cfg = json.load(f)
        cfg["urls"].insert(0, "http://127.0.0.1:%d/" % dead_port())
        with open(path, "w") as f:
            json.dump(cfg, f)
    dep, data, run = tampered(tools, ws, tamper, "changed after signing")
    check(not run.has("---ping 通的url"), "a server of the refused configuration was used", run.tail(60))
    check(not os.path.exists(os.path.join(data, "svrurl_app.txt")), "the refused server list was stored")


def case_signed_file_changed(tools, ws):
    """A file changed after publishing is not installed although its list is genuine."""
    changed = {}
    def tamper(dep):
        rel = max(dep.listed, key=lambda e: e[2])[0]
        path = os.path.join(dep.www, demo_stage.PLATFORM_DIR, APP, rel)
        with open(path, "r+b") as f:
            f.seek(os.path.getsize(path) // 2)
            b = f.read(1)
            f.seek(-1, 1)
            f.write(bytes([b[0] ^ 0xFF]))
        changed["rel"], changed["md5"] = rel, md5_of(path)
    dep, data, run = tampered(tools, ws, tamper, "instead of the listed", listed_untouched=False)
    path = os.path.join(data, APP, changed["rel"])
    check(not os.path.exists(path) or md5_of(path) != changed["md5"],
          "the changed file %s was installed" % changed["rel"], run.tail(60))


def case_https(tools, ws):
    """HTTPS with the package's private CA: a signed deployment installs and runs."""
    ca = TestCa(ws)
    secret, public = keygen(tools, ws, "publisher")
    with Deployment(tools, ws, sign=secret, tls=ca.issue("server", "IP:127.0.0.1")) as dep:
        check(dep.base.startswith("https://"), "not an HTTPS deployment: " + dep.base)
        set_package_settings(dep, public, ca=ca.cert)
        run = dep.run(ws.sub("data"), "run")
        expect_demo_ran(run, runs=1)
        check(run.has("---ping 通的url " + dep.base), "the HTTPS server was not chosen", run.tail())


def case_https_refused(tools, ws):
    """A certificate for another name, or from a CA the package does not trust, is refused."""
    ca, unknown = TestCa(ws, "ca"), TestCa(ws, "unknown")
    for label, cert in (("misnamed", ca.issue("misnamed", "DNS:other.invalid")),
                        ("unknown-ca", unknown.issue("server", "IP:127.0.0.1"))):
        with Deployment(tools, ws, name=label, tls=cert) as dep:
            set_package_settings(dep, ca=ca.cert)
            data = ws.sub("data-" + label)
            run = run_refused(dep, data, label)
            expect_nothing_ran(run, data, "The server's certificate is not trusted")
            check(not dep.web.requests(), "%s: nginx answered a request: %s" % (label, dep.web.requests()))


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


if __name__ == "__main__":
    sys.exit(main(CASES, __doc__, prefix="signed-", require=("openssl",)))
