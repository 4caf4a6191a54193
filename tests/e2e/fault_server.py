"""A static update server on loopback that misbehaves on purpose, for the fault matrix and the
kill campaign: it serves a folder and answers chosen paths with a fault, and it can throttle
every body to a rate.

    with FaultServer(www) as server:
        server.fault["/Android/hall/lua_plat.abpack"] = "stall"
        ... server.base_url ...

Faults: "stall" (half the body, then nothing until the server stops), "reset" (the connection
closed without an answer), "404", "500", "short" (a Content-Length larger than the body sent),
"drip" (the body a little at a time, slowly but steadily), "unresolvable" (a redirect to a host
that has no address), "wrong" (the body with one byte changed; a
file list with its first digest changed), "nolength" (no Content-Length:
the body ends with the connection).
"""
import http.server
import os
import socket
import struct
import threading
import time
import urllib.parse

FAULTS = ("stall", "reset", "404", "500", "short", "drip", "unresolvable", "wrong", "nolength")


class FaultServer:
    def __init__(self, root, rate=None):
        self.root = os.path.abspath(root)
        self.fault = {}          # URL path -> fault name
        self.rate = rate         # bytes per second for every body (None: as fast as it goes)
        self.requests = []       # URL paths in the order they were asked for
        self._stop = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                server.requests.append(path)
                try:
                    server._serve(self, path)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.base_url = "http://127.0.0.1:%d/" % self.port
        self._thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def stop(self):
        self._stop.set()
        self.httpd.shutdown()
        self.httpd.server_close()

    def _send_body(self, h, body):
        if not self.rate:
            h.wfile.write(body)
            return
        step = max(1, int(self.rate / 50))
        for i in range(0, len(body), step):
            if self._stop.is_set():
                return
            h.wfile.write(body[i:i + step])
            h.wfile.flush()
            time.sleep(step / self.rate)

    def _serve(self, h, path):
        local = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
        if not local.startswith(self.root + os.sep) or not os.path.isfile(local):
            h.send_response(404)
            h.send_header("Content-Length", "0")
            h.end_headers()
            return
        with open(local, "rb") as f:
            body = f.read()
        fault = self.fault.get(path)
        if fault in ("404", "500"):
            h.send_response(int(fault))
            h.send_header("Content-Length", "0")
            h.end_headers()
            return
        if fault == "reset":
            h.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))  # RST
            h.close_connection = True
            h.connection.close()
            return
        if fault == "unresolvable":
            h.send_response(302)
            h.send_header("Location", "http://update.invalid/" + path.lstrip("/"))
            h.send_header("Content-Length", "0")
            h.end_headers()
            return
        if fault == "wrong" and path.endswith("files.txt"):
            # A list of other bytes that still parses: its first digest names another file.
            at = body.index(b"|") + 1
            body = body[:at] + (b"1" if body[at:at + 1] == b"0" else b"0") + body[at + 1:]
        elif fault == "wrong" and body:
            mid = len(body) // 2
            body = body[:mid] + bytes([body[mid] ^ 0x5A]) + body[mid + 1:]
        h.send_response(200)
        h.send_header("Content-Type", "application/octet-stream")
        if fault == "nolength":
            h.send_header("Connection", "close")
            h.close_connection = True
        else:
            extra = max(16, len(body) // 2) if fault == "short" else 0
            h.send_header("Content-Length", str(len(body) + extra))
        h.end_headers()
        if fault == "stall":
            h.wfile.write(body[:len(body) // 2])
            h.wfile.flush()
            self._stop.wait(120)
            return
        if fault == "short":
            h.wfile.write(body)
            h.wfile.flush()
            h.close_connection = True
            return
        if fault == "drip":
            step = max(1, len(body) // 40)
            for i in range(0, len(body), step):
                if self._stop.is_set():
                    return
                h.wfile.write(body[i:i + step])
                h.wfile.flush()
                time.sleep(0.02)
            return
        self._send_body(h, body)
