"""An nginx serving one folder on a free loopback port, for end-to-end tests.

    with Nginx(root_dir) as web:
        url = web.base_url          # "http://127.0.0.1:PORT/"
        web.requests()              # request paths from the access log, in order

nginx runs in the foreground as the current user with its own temporary prefix and
configuration (no file outside the prefix is written), and is stopped on exit from the
block, also when the block raises.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

NGINX = os.environ.get("KESTREL_NGINX", "/usr/sbin/nginx")


def free_port():
    """A TCP port on 127.0.0.1 that was free a moment ago (the OS picks it)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def dead_port():
    """A loopback port on which nothing listens (connections are refused)."""
    return free_port()


class NginxError(RuntimeError):
    pass


class Nginx:
    START_TIMEOUT = 10.0

    def __init__(self, root_dir, binary=NGINX, tls=None):
        """tls: (certificate file, key file) to serve HTTPS instead of HTTP."""
        self.tls = tls
        self.root_dir = os.path.abspath(root_dir)
        self.binary = binary
        self.prefix = None
        self.proc = None
        self.port = None

    @property
    def base_url(self):
        return "%s://127.0.0.1:%d/" % ("https" if self.tls else "http", self.port)

    # --- lifecycle -----------------------------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        if not os.access(self.binary, os.X_OK):
            raise NginxError("nginx not found at %s (scripts/bootstrap installs nginx-light)" % self.binary)
        self.prefix = tempfile.mkdtemp(prefix="kestrel-nginx.")
        for d in ("logs", "tmp"):
            os.makedirs(os.path.join(self.prefix, d))
        # A port picked by the OS can be taken between the pick and nginx's bind: try again.
        last = ""
        for _ in range(5):
            self.port = free_port()
            self._write_conf()
            self.proc = subprocess.Popen(
                [self.binary, "-p", self.prefix + "/", "-c", "nginx.conf", "-e", "logs/error.log"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                start_new_session=True)
            if self._wait_listening():
                return
            last = self._stop_proc()
        self.stop()
        raise NginxError("nginx did not start: %s" % last.strip())

    def stop(self):
        if self.proc is not None:
            self._stop_proc()
        if self.prefix and os.environ.get("KESTREL_E2E_KEEP") != "1":
            shutil.rmtree(self.prefix, ignore_errors=True)
            self.prefix = None

    def _stop_proc(self):
        proc, self.proc = self.proc, None
        err = ""
        if proc.poll() is None:
            proc.send_signal(signal.SIGQUIT)  # graceful: finish the requests in flight
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait(timeout=5)
        try:
            err = proc.stderr.read().decode(errors="replace")
        except Exception:
            pass
        proc.stderr.close()
        log = os.path.join(self.prefix, "logs", "error.log")
        if os.path.exists(log):
            with open(log, errors="replace") as f:
                err += f.read()
        return err

    def _wait_listening(self):
        deadline = time.monotonic() + self.START_TIMEOUT
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    return True
            except OSError:
                time.sleep(0.05)
        return False

    # --- configuration -------------------------------------------------------------------

    def _compiled_modules(self):
        """The temp-path directives this build knows (nginx-light leaves some modules out)."""
        out = subprocess.run([self.binary, "-V"], capture_output=True, text=True).stderr
        return {m: ("--without-http_%s_module" % m) not in out for m in ("fastcgi", "uwsgi", "scgi")}

    def _write_conf(self):
        p = self.prefix
        temp = ["client_body_temp_path %s/tmp/body;" % p, "proxy_temp_path %s/tmp/proxy;" % p]
        for module, present in self._compiled_modules().items():
            if present:
                temp.append("%s_temp_path %s/tmp/%s;" % (module, p, module))
        # As root nginx would hand its worker to "nobody", who cannot read private temp folders.
        user = "user root root;" if os.geteuid() == 0 else ""
        conf = """
%(user)s
daemon off;
master_process off;
worker_processes 1;
pid %(p)s/nginx.pid;
error_log %(p)s/logs/error.log warn;
events { worker_connections 64; }
http {
    log_format kestrel '$request_method $request_uri $status $body_bytes_sent';
    access_log %(p)s/logs/access.log kestrel;
    %(temp)s
    types { text/plain txt json lua; application/octet-stream abpack; }
    default_type application/octet-stream;
    sendfile on;
    server {
        listen 127.0.0.1:%(port)d%(ssl)s;
        server_name localhost;
        root %(root)s;
        location / { try_files $uri =404; }
    }
}
""" % {"user": user, "p": p, "temp": "\n    ".join(temp), "port": self.port, "root": self.root_dir,
       "ssl": (" ssl;\n        ssl_certificate %s;\n        ssl_certificate_key %s" % self.tls) if self.tls else ""}
        with open(os.path.join(p, "nginx.conf"), "w") as f:
            f.write(conf)

    # --- inspection ----------------------------------------------------------------------

    def requests(self):
        """[(method, path without query, query, status)] from the access log, in order."""
        log = os.path.join(self.prefix, "logs", "access.log")
        if not os.path.exists(log):
            return []
        out = []
        with open(log, errors="replace") as f:
            for line in f:
                m = re.match(r"(\S+) (\S+) (\d+) ", line)
                if not m:
                    continue
                path, _, query = m.group(2).partition("?")
                out.append((m.group(1), path, query, int(m.group(3))))
        return out
