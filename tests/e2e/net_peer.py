"""The end-to-end run's network peers, written from the wire tables: a game-server peer (8-byte
header, "jp1" tag 39 30 or the byte-mapped tag 01 01 with substitution from byte 4 on) and a
light-protocol peer (2-byte big-endian length counting itself)."""
import socket
import struct
import threading


def recv_exact(c, n):
    out = b""
    while len(out) < n:
        chunk = c.recv(n - len(out))
        if not chunk:
            return None
        out += chunk
    return out


class Peer:
    def __init__(self, handler):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.handler = handler
        self.errors = []
        self.served = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(c,), daemon=True).start()

    def _serve(self, c):
        try:
            self.handler(c)
            self.served += 1
        except Exception as e:  # noqa: BLE001 - reported by the test
            self.errors.append(repr(e))
        finally:
            c.close()

    def close(self):
        self.sock.close()


def game_handler(send_map, recv_map):
    """Answers each packet: same main command, sub + 1, the payload's int + 1, text + "!",
    double * 2, byte unchanged."""
    def handle(c):
        while True:
            head = recv_exact(c, 8)
            if head is None:
                return
            size = struct.unpack_from("<H", head, 2)[0]
            body = recv_exact(c, size - 8) if size > 8 else b""
            jp1 = head[0:2] == b"\x39\x30"
            if not jp1 and head[0] not in (1, 5):
                raise ValueError("bad packet kind %d" % head[0])
            pkt = bytearray(head + body)
            if not jp1:
                for i in range(4, len(pkt)):
                    pkt[i] = recv_map[pkt[i]]
            main, sub = struct.unpack_from("<HH", pkt, 4)
            p = bytes(pkt[8:])
            value = struct.unpack_from("<i", p, 0)[0]
            count = struct.unpack_from("<H", p, 4)[0]
            text = p[6:6 + count].decode("utf-16-le")
            at = 6 + count
            number = struct.unpack_from(">d", p, at)[0]
            tail = p[at + 8]
            enc = (text + "!").encode("utf-16-le")
            answer = struct.pack("<iH", value + 1, len(enc)) + enc + struct.pack(">dB", number * 2, tail)
            out = bytearray((b"\x39\x30" if jp1 else b"\x01\x01") + struct.pack("<HHH", 8 + len(answer), main, sub + 1) +
                            answer)
            if not jp1:
                for i in range(4, len(out)):
                    out[i] = send_map[out[i]]
            c.sendall(bytes(out))
    return handle


def light_handler(c):
    """Answers type 1 (a text) with "re:" + the text, and any other type with the body reversed."""
    while True:
        head = recv_exact(c, 2)
        if head is None:
            return
        length = struct.unpack(">H", head)[0]
        body = recv_exact(c, length - 2) if length > 2 else b""
        kind, rest = body[0], body[1:]
        answer = bytes([kind]) + (b"re:" + rest if kind == 1 else rest[::-1])
        c.sendall(struct.pack(">H", len(answer) + 2) + answer)
