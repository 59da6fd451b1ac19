"""A Server-Sent Events reader over a raw socket, and a fake chain that a
FakeNode serves (the node methods the chain follower calls), for the event
stream tests."""
import socket
import threading
import time


class Stream:
    """One subscriber: GET `path` on 127.0.0.1:`port`, then events as they come."""

    def __init__(self, port, path, headers=None, rcvbuf=None, timeout=10):
        self.sock = socket.socket()
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(timeout)
        self.sock.connect(("127.0.0.1", port))
        head = "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % (path, port)
        for k, v in (headers or {}).items():
            head += "%s: %s\r\n" % (k, v)
        self.sock.sendall((head + "\r\n").encode())
        self.buf = b""
        self.status = None
        self.headers = {}
        self.closed = False

    def _more(self):
        try:
            data = self.sock.recv(65536)
        except (socket.timeout, ConnectionResetError):
            data = b""
        if not data:
            self.closed = True
        self.buf += data

    def head(self):
        while b"\r\n\r\n" not in self.buf and not self.closed:
            self._more()
        head, _, self.buf = self.buf.partition(b"\r\n\r\n")
        lines = head.decode().split("\r\n")
        self.status = int(lines[0].split()[1])
        self.headers = {k.lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:])}
        return self.status

    def event(self):
        """The next event as a dict (id, event, data), comments skipped; None at the end."""
        if self.status is None:
            self.head()
        while True:
            while b"\n\n" not in self.buf and not self.closed:
                self._more()
            if b"\n\n" not in self.buf:
                return None
            block, _, self.buf = self.buf.partition(b"\n\n")
            ev = {}
            for line in block.decode().split("\n"):
                if line.startswith(":"):
                    continue
                k, _, v = line.partition(": ")
                ev[k] = ev[k] + "\n" + v if k in ev else v
            if ev:
                return ev

    def events(self, n):
        out = []
        while len(out) < n:
            ev = self.event()
            if ev is None:
                break
            out.append(ev)
        return out

    def close(self):
        self.sock.close()


class FakeChain:
    """Headers at heights 0..tip, served through `node` (a FakeNode)."""

    def __init__(self, node, pad=0):
        self.node = node
        self.pad = pad  # characters added to each hash: large events
        self.lock = threading.Lock()
        self.tip = 0
        node.set("Vantrel.GetLastHeader", respond=lambda r: {"result": self.header(self.tip)})
        node.set("Vantrel.GetHeaders", respond=self._headers)
        node.set("Vantrel.GetBlockOverview", respond=self._overview)
        node.set("Vantrel.QueryTransaction", error="ErrTxNotExist")

    def hash(self, h):
        return "0x%064x" % (h + 1) + "f" * self.pad

    def header(self, h):
        return {"version": 0, "parentHash": self.hash(h - 1), "txHash": "0x%064x" % (h + 7),
                "stateHash": "0x%064x" % (h + 9), "height": h, "blockTime": 1600000000 + h, "txCount": 1,
                "hash": self.hash(h)}

    def add(self, n=1, every=0.0):
        for _ in range(n):
            with self.lock:
                self.tip += 1
            if every:
                time.sleep(every)

    def _headers(self, req):
        p = req.params or {}
        start, end = p.get("start", 0), p.get("end", 0)
        if start < 0 or end > self.tip or start > end:
            return {"error": "ErrInvalidParam"}
        return {"result": {"items": [self.header(h) for h in range(start, end + 1)]}}

    def _overview(self, req):
        want = (req.params or {}).get("hash")
        for h in range(self.tip, -1, -1):
            if self.hash(h) == want:
                return {"result": {"head": self.header(h), "txCount": 1, "txHashes": ["0x%064x" % (h + 1000)]}}
        return {"error": "ErrBlockNotFound"}
