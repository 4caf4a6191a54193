#!/usr/bin/env python3
"""End-to-end runs of signed deployments and HTTPS routes against nginx.

    signed.py CASE --build BUILD_DIR        (CASE: one of the case_* names below, without "case_")

A signed deployment is the demo published with `kestrel-pack publish --sign`, and a package
whose deployment settings carry the publisher's "publicKey". Every case that tampers with what
the server holds checks that nothing of it was installed and no script ran. Exit code 0 = pass,
1 = fail, 77 = skipped (with the reason). KESTREL_E2E_KEEP=1 keeps the workspaces.
"""
import hashlib
import json
import re
import os
import shutil
import subprocess
import sys
import time
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from kestrel_e2e import (APP, Deployment, check, demo_stage, expect_demo_ran, file_list, main,  # noqa: E402
                         md5_of, run_kestrel)
from nginx_fixture import Nginx, dead_port  # noqa: E402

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


def set_package_settings(dep, public_key=None, ca=None, public_keys=None):
    """The package's deployment settings: the publisher's key (or keys), a private CA, and the
    internet probe pinned to a dead loopback port (nothing leaves the machine)."""
    res = os.path.join(dep.package, "Resources")
    settings = {"internetProbeUrl": "http://127.0.0.1:%d/" % dead_port()}
    if public_key:
        settings["publicKey"] = public_key
    if public_keys:
        settings["publicKeys"] = public_keys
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
        # Each list passed for its own role and app; the plain-HTTP route is named once.
        for claim in ("(routes %s version " % APP, "(hall %s version " % APP, "(game demogame version "):
            check(run.has(claim), "no accepted %r in the log" % claim, run.tail())
        plain = [line for line in run.lines if "plain-HTTP routes (accepted: every list they serve is signed)" in line]
        check(len(plain) == 1 and dep.base in plain[0], "the plain-HTTP route was not named once: %s" % plain, run.tail())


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


# --- replays: genuine lists served where they do not belong --------------------------------

def field(b):
    return len(b).to_bytes(4, "big") + b


def signed_message(role, app, version, expires, list_bytes):
    """The signed message, built from the fields as docs/formats.md describes it."""
    fields = [b"kestrel list signature 1", role.encode(), app.encode(), str(version).encode(), expires.encode(),
              hashlib.sha256(list_bytes).digest()]
    return b"".join(field(f) for f in fields)


def openssl_signature(ws, secret_file, role, app, version, expires, list_bytes):
    """A signature file made with openssl alone from the secret seed and the fields."""
    import base64
    with open(secret_file) as f:
        seed = base64.b64decode(f.read().strip())
    der = bytes.fromhex("302e020100300506032b657004220420") + seed  # PKCS#8 of an Ed25519 seed
    key, msg, sig = ws.sub("ossl.key"), ws.sub("ossl.msg"), ws.sub("ossl.sig")
    with open(key, "wb") as f:
        f.write(der)
    with open(msg, "wb") as f:
        f.write(signed_message(role, app, version, expires, list_bytes))
    r = subprocess.run(["openssl", "pkeyutl", "-sign", "-keyform", "DER", "-inkey", key, "-rawin", "-in", msg,
                        "-out", sig], capture_output=True, text=True)
    check(r.returncode == 0, "openssl could not sign", r.stdout + r.stderr)
    pub = subprocess.run(["openssl", "pkey", "-inform", "DER", "-in", key, "-pubout", "-outform", "DER"],
                         capture_output=True).stdout[12:]
    key_id = hashlib.sha256(pub).hexdigest()[:16]
    with open(sig, "rb") as f:
        b64 = base64.b64encode(f.read()).decode()
    return ("kestrel-signature 1\nrole %s\napp %s\nversion %d\nexpires %s\ned25519 %s %s\n"
            % (role, app, version, expires, key_id, b64))


def publish_release(tools, dep, hall, *extra):
    """Publishes hall (a copy of the demo's) with the demo game into the served folder."""
    args = ["publish", hall, "-o", dep.www, "--force", "--game", os.path.join(demo_stage.DEMO, "game"),
            "--server", dep.base] + list(extra)
    rc, out = pack(tools, *args)
    check(rc == 0, "kestrel-pack publish failed", out)


def hall_copy(ws, release):
    hall = ws.sub("hall-%s" % release)
    if os.path.exists(hall):
        shutil.rmtree(hall)
    shutil.copytree(os.path.join(demo_stage.DEMO, "hall"), hall)
    os.makedirs(os.path.join(hall, "files"), exist_ok=True)
    with open(os.path.join(hall, "files", "release.txt"), "w") as f:
        f.write("release %s\n" % release)
    return hall


def installed_as_listed(data, list_path):
    """Every entry of the list is installed with its listed MD5, and the stored list is it."""
    with open(list_path, "rb") as f:
        want = f.read()
    stored = os.path.join(data, APP, "files.txt")
    with open(stored, "rb") as f:
        if f.read() != want:
            return False
    return all(os.path.exists(os.path.join(data, APP, p)) and md5_of(os.path.join(data, APP, p)) == md5
               for p, md5, _ in file_list(list_path))


def expect_refused_kept(run, data, reason, list_path):
    log = run.tail(60)
    check(run.rc == 3, "kestrel exited with %r, expected 3 (the retry dialog unanswered)" % (run.rc,), log)
    check(run.matching("签名校验失败: .*" + re.escape(reason)), "no refusal %r in the log" % reason, log)
    check(not run.has("demo: Main called"), "the hall's scripts ran", log)
    check(installed_as_listed(data, list_path), "the installed release was changed", log)


def case_signed_rollback(tools, ws):
    """Release 2 installed; release 1's genuine signed list served again: refused, release 2 intact."""
    secret, public = keygen(tools, ws, "publisher")
    with Deployment(tools, ws, sign=secret) as dep:
        set_package_settings(dep, public)
        hall_list = dep.files_txt
        # Release 1 from a fresh folder (a version below the staged one is refused over it).
        shutil.rmtree(dep.www)
        publish_release(tools, dep, hall_copy(ws, 1), "--sign", secret, "--version", "1000")
        old = ws.sub("release-1")
        shutil.copytree(os.path.join(dep.www, demo_stage.PLATFORM_DIR, APP), old)
        publish_release(tools, dep, hall_copy(ws, 2), "--sign", secret)
        r2 = ws.sub("release-2-files.txt")
        shutil.copyfile(hall_list, r2)
        data = ws.sub("data")
        expect_demo_ran(dep.run(data, "r2"), runs=1)
        check(installed_as_listed(data, r2), "release 2 was not installed")
        version_store = os.path.join(data, APP, "files.txt.version")
        check(os.path.exists(version_store), "no version stored beside the installed list")
        # The attacker serves release 1 whole: its list, its signature, its files.
        shutil.rmtree(os.path.join(dep.www, demo_stage.PLATFORM_DIR, APP))
        shutil.copytree(old, os.path.join(dep.www, demo_stage.PLATFORM_DIR, APP))
        run = run_refused(dep, data, "r1")
        expect_refused_kept(run, data, "rollback: version 1000 is older than version ", r2)


def case_signed_expired(tools, ws):
    """A list past its expiry is refused; the signature is openssl's over the documented message."""
    secret, public = keygen(tools, ws, "publisher")
    with Deployment(tools, ws, sign=secret) as dep:
        set_package_settings(dep, public)
        with open(dep.files_txt, "rb") as f:
            list_bytes = f.read()
        version = int(time.time()) + 100
        # First the same list expiring next year, made by openssl: accepted.
        with open(dep.files_txt + ".sig", "w") as f:
            f.write(openssl_signature(ws, secret, "hall", APP, version, "2099-01-01T00:00:00Z", list_bytes))
        rc, out = pack(tools, "verify", dep.www, "--key", ws.sub("keys", "publisher.pub"))
        check(rc == 0 and "expires 2099-01-01T00:00:00Z" in out, "kestrel-pack verify refused openssl's signature", out)
        # Then one that ran out an hour ago (beyond the 5 minutes' clock skew).
        past = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - 3600))
        with open(dep.files_txt + ".sig", "w") as f:
            f.write(openssl_signature(ws, secret, "hall", APP, version + 1, past, list_bytes))
        data = ws.sub("data")
        run = run_refused(dep, data, "expired")
        expect_nothing_ran(run, data, "expired: version %d was signed for use until %s" % (version + 1, past))
        expect_nothing_installed(dep, data, run)


def case_signed_game_as_hall(tools, ws):
    """The game's genuine signed list served as the hall's: refused, the installed hall intact."""
    secret, public = keygen(tools, ws, "publisher")
    with Deployment(tools, ws, sign=secret) as dep:
        set_package_settings(dep, public)
        data = ws.sub("data")
        expect_demo_ran(dep.run(data, "hall"), runs=1)
        hall = ws.sub("hall-files.txt")
        shutil.copyfile(dep.files_txt, hall)
        game_dir = [d for d in os.listdir(os.path.join(dep.www, demo_stage.PLATFORM_DIR))
                    if d != APP and os.path.isdir(os.path.join(dep.www, demo_stage.PLATFORM_DIR, d))][0]
        game_list = os.path.join(dep.www, demo_stage.PLATFORM_DIR, game_dir, "files.txt")
        shutil.copyfile(game_list, dep.files_txt)
        shutil.copyfile(game_list + ".sig", dep.files_txt + ".sig")
        run = run_refused(dep, data, "game")
        expect_refused_kept(run, data, 'wrong list: signed as the file list of the game "%s", requested as '
                            "the hall's file list of \"%s\"" % (game_dir, APP), hall)


def case_signed_other_platform(tools, ws):
    """Another platform's signed route configuration served as this one's: refused, its
    servers never probed."""
    secret, public = keygen(tools, ws, "publisher")
    with Deployment(tools, ws, sign=secret) as dep:
        set_package_settings(dep, public)
        other_www = ws.sub("other-www")
        os.makedirs(os.path.join(other_www, demo_stage.PLATFORM_DIR))
        with open(os.path.join(other_www, demo_stage.PLATFORM_DIR, "ping.txt"), "w") as f:
            f.write("ping\n")
        other = Nginx(other_www)
        other.start()
        try:
            route = os.path.join(dep.www, "app", APP + ".txt")
            rc, out = pack(tools, "route", "-o", route, "--server", other.base_url)
            check(rc == 0, "kestrel-pack route failed", out)
            rc, out = pack(tools, "sign", route, "--key", secret, "--role", "routes", "--app", "otherplat",
                           "--version", str(int(time.time()) + 1000))
            check(rc == 0, "kestrel-pack sign failed", out)
            data = ws.sub("data")
            run = run_refused(dep, data, "run")
            expect_nothing_ran(run, data, 'wrong list: signed as the route configuration of "otherplat", requested '
                               'as the route configuration of "%s"' % APP)
            check(not other.requests(), "the other platform's server was asked: %s" % other.requests(), run.tail())
            check(not run.has("---ping 通的url"), "a server of the refused configuration was used", run.tail())
        finally:
            other.stop()


def case_signed_two_keys(tools, ws):
    """A package trusting two keys accepts lists signed by either, and by both; a list
    re-signed by a key it does not trust is refused."""
    secret_a, public_a = keygen(tools, ws, "old")
    secret_b, public_b = keygen(tools, ws, "new")
    intruder, _ = keygen(tools, ws, "intruder")
    with Deployment(tools, ws, sign=secret_a) as dep:
        set_package_settings(dep, public_keys=[public_a, public_b])
        hall = os.path.join(demo_stage.DEMO, "hall")
        for label, keys in (("a", [secret_a]), ("b", [secret_b]), ("both", [secret_a, secret_b])):
            signs = []
            for k in keys:
                signs += ["--sign", k]
            publish_release(tools, dep, hall, *signs)
            run = dep.run(ws.sub("data-" + label), label)
            expect_demo_ran(run, runs=1)
            check(run.has("签名校验通过: "), "%s: no verified signature in the log" % label, run.tail())
        rc, out = pack(tools, "sign", dep.files_txt, "--key", intruder, "--role", "hall", "--app", APP,
                       "--version", str(int(time.time()) + 1000))
        check(rc == 0, "kestrel-pack sign failed", out)
        data = ws.sub("data-intruder")
        run = run_refused(dep, data, "intruder")
        expect_nothing_ran(run, data, "signed with another key")


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


if __name__ == "__main__":
    sys.exit(main(CASES, __doc__, prefix="signed-", require=("openssl",)))
