#!/usr/bin/env python3
"""A loopback HTTP server that parses each POSTed multipart body with Python's own e-mail
parser and answers with what it found, as JSON. Prints its port, then serves until killed.

    multipart_echo.py       one line "PORT", then requests
"""
import email.parser
import email.policy
import hashlib
import json
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        ctype = self.headers.get("Content-Type", "")
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body)
        parts = []
        for part in message.iter_parts() if message.is_multipart() else []:
            payload = part.get_payload(decode=True) or b""
            parts.append({
                "name": part.get_param("name", header="content-disposition"),
                "filename": part.get_filename(),
                "type": part.get_content_type(),
                "md5": hashlib.md5(payload).hexdigest(),
                "size": len(payload),
                "text": payload.decode("utf-8", "replace") if part.get_filename() is None else None,
            })
        reply = json.dumps({
            "contentType": ctype,
            "boundary": message.get_boundary(),
            "multipart": message.is_multipart(),
            "defects": [type(d).__name__ for d in message.defects],
            "parts": parts,
            "path": self.path,
        }).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


server = HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
