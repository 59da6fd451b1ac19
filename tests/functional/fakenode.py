"""A scriptable fake ledger node for the functional tests (standard library only).

It serves JSON-RPC 2.0 over HTTP POST on 127.0.0.1 (a free port), records every
request and answers each method from a table that the test sets:

    node = FakeNode(); node.start()            # or: with FakeNode() as node:
    node.set("Vantrel.GetLastHeader", result={"height": 5})
    node.set("Vantrel.Lock", error="wallet is locked")
    node.set("Vantrel.GetBlocks", raw=b"not json", status=500)
    node.set("Vantrel.GetPeerInfo", delay=30)           # hangs (until stop())
    node.set("Vantrel.GetHeaders", close=True)          # closes mid-answer
    node.set("Vantrel.SendTransaction", respond=lambda req: {"result": "0xabc"})
    ... vgate with "jrpcAddr = %s" % node.url ...
    node.requests("Vantrel.GetLastHeader")  # [Request(headers, body, json, method, params)]
    node.stop()

Answer options of set() (the latest set() of a method wins; clear() forgets all):
  result=...   the `result` member (any JSON value; None gives null)
  error=...    the `error` member (any JSON value); with neither given, both are null
  raw=bytes    the whole body, sent as is instead of a JSON-RPC answer
  parts=[(bytes, n), ...]  the body as each chunk repeated n times (big answers
               without holding them in memory)
  status=int   HTTP status (default 200)
  delay=secs   wait before answering (cut short by stop())
  close=True   send the headers and half the body, then drop the connection
  respond=f    f(request) -> dict of the options above, computed per request
A method without an entry gets a JSON-RPC error text "method not found: <name>".
"""
import http.server
import json
import socket
import threading
import time

__all__ = ["FakeNode", "FakeChain", "Request"]


class Request:
    """One recorded request."""

    def __init__(self, path, headers, body):
        self.path = path
        self.headers = headers          # list of (name, value) as received
        self.body = body                # raw bytes
        try:
            self.json = json.loads(body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            self.json = None
        obj = self.json if isinstance(self.json, dict) else {}
        self.method = obj.get("method")
        params = obj.get("params")
        self.params = params[0] if isinstance(params, list) and len(params) == 1 else params

    def header(self, name):
        """First value of the header (name without letter case), or None."""
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def __repr__(self):
        return "Request(%r, %r)" % (self.method, self.body[:200])


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"   # keep-alive, as a real node

    def log_message(self, *args):   # quiet
        pass

    def setup(self):
        super().setup()
        self.server.node._open(self.connection)

    def finish(self):
        self.server.node._closed(self.connection)
        super().finish()

    def do_POST(self):
        node = self.server.node
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        req = Request(self.path, list(self.headers.items()), body)
        node._record(req)
        plan = node._plan_for(req)
        if plan.get("delay"):
            if node._stopping.wait(plan["delay"]):
                self.close_connection = True
                return
        status = plan.get("status", 200)
        if "parts" in plan:
            parts = plan["parts"]
            total = sum(len(chunk) * n for chunk, n in parts)
            self._head(status, total)
            try:
                for chunk, n in parts:
                    for _ in range(n):
                        self.wfile.write(chunk)
            except OSError:
                self.close_connection = True
            return
        if "raw" in plan:
            data = plan["raw"] if isinstance(plan["raw"], bytes) else str(plan["raw"]).encode()
        else:
            answer = {"id": 0, "result": plan.get("result"), "error": plan.get("error")}
            data = json.dumps(answer).encode()
        if plan.get("close"):
            self._head(status, len(data) + 100)
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        self._head(status, len(data))
        self.wfile.write(data)

    def _head(self, status, length):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(length))
        self.end_headers()


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 1024   # many gateway connections at once are not dropped in the backlog


class FakeNode:
    def __init__(self, host="127.0.0.1", port=0):
        self._server = _Server((host, port), _Handler)
        self._server.node = self
        self._lock = threading.Lock()
        self._table = {}
        self._requests = []
        self._stopping = threading.Event()
        self._connections = set()       # kept-alive connections, cut when the node stops
        self._thread = None
        self.host, self.port = self._server.server_address[:2]
        self.url = "http://%s:%d" % (self.host, self.port)

    def start(self):
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        """Stops as a node process would: no new connections, and the kept-alive ones cut."""
        self._stopping.set()
        if self._thread:
            self._server.shutdown()
        self._server.server_close()
        with self._lock:
            connections = list(self._connections)
        for c in connections:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        if self._thread:
            self._thread.join(5)
            self._thread = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def set(self, method, **plan):
        """Sets how `method` is answered from now on (options in the module doc)."""
        with self._lock:
            self._table[method] = plan

    def clear(self):
        """Forgets the answer table and the recorded requests."""
        with self._lock:
            self._table.clear()
            self._requests.clear()

    def requests(self, method=None):
        """Recorded requests in arrival order, all or those of one method."""
        with self._lock:
            return [r for r in self._requests if method is None or r.method == method]

    def wait_requests(self, count, method=None, timeout=10.0):
        """Waits until at least `count` requests (of `method`) have arrived."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got = self.requests(method)
            if len(got) >= count:
                return got
            time.sleep(0.01)
        raise AssertionError("fake node: %d requests of %r expected, got %d"
                             % (count, method, len(self.requests(method))))

    def _open(self, connection):
        with self._lock:
            self._connections.add(connection)

    def _closed(self, connection):
        with self._lock:
            self._connections.discard(connection)

    def _record(self, req):
        with self._lock:
            self._requests.append(req)

    def _plan_for(self, req):
        with self._lock:
            plan = self._table.get(req.method)
        if plan is None:
            return {"error": "method not found: %s" % req.method}
        if "respond" in plan:
            extra = plan["respond"](req) or {}
            plan = {k: v for k, v in plan.items() if k != "respond"}
            plan.update(extra)
        return plan


class FakeChain:
    """A chain on a FakeNode: answers the last header, headers, block overviews,
    blocks and transaction lookups from blocks the test adds, each holding the
    transactions given (receipt ExecOk):

        chain = FakeChain(node, height=5)
        chain.add(["0xab"])              # a new block holding 0xab, now
        chain.include_at("0xcd", 1.5)    # a new block holding 0xcd, 1.5 s from now
        chain.included["0xcd"]           # when it was included (time.monotonic())
    """

    def __init__(self, node, height=0):
        self.node = node
        self._lock = threading.Lock()
        self._blocks = [[] for _ in range(height + 1)]
        self._timers = []
        self.included = {}
        self._where = {}    # lower-case hash -> (height, index)
        node.set("Vantrel.GetLastHeader", respond=lambda req: {"result": self._last()})
        node.set("Vantrel.GetHeaders", respond=self._headers)
        node.set("Vantrel.GetBlockOverview", respond=self._overview)
        node.set("Vantrel.GetBlocks", respond=self._get_blocks)
        node.set("Vantrel.QueryTransaction", respond=self._query)

    def add(self, txs=()):
        with self._lock:
            self._blocks.append(list(txs))
            now = time.monotonic()
            for i, t in enumerate(txs):
                self.included[t] = now
                self._where.setdefault(t.lower(), (len(self._blocks) - 1, i))
            return len(self._blocks) - 1

    def include_at(self, tx, delay):
        timer = threading.Timer(delay, self.add, args=([tx],))
        timer.daemon = True
        self._timers.append(timer)
        timer.start()

    def height(self):
        with self._lock:
            return len(self._blocks) - 1

    def stop(self):
        for t in self._timers:
            t.cancel()

    def _header(self, h):
        return {"version": 0, "parentHash": "0x00", "txHash": "0x00", "stateHash": "0x00", "height": h,
                "blockTime": 1600000000 + h, "txCount": len(self._blocks[h]), "hash": "0xb%d" % h}

    def _last(self):
        with self._lock:
            return self._header(len(self._blocks) - 1)

    def _param(self, req):
        return req.params if isinstance(req.params, dict) else {}

    def _headers(self, req):
        p = self._param(req)
        with self._lock:
            end = min(p.get("end", 0), len(self._blocks) - 1)
            return {"result": {"items": [self._header(h) for h in range(p.get("start", 0), end + 1)]}}

    def _overview(self, req):
        h = int(self._param(req).get("hash", "0xb0")[3:])
        with self._lock:
            return {"result": {"head": self._header(h), "txCount": len(self._blocks[h]),
                               "txHashes": list(self._blocks[h])}}

    def _get_blocks(self, req):
        p = self._param(req)
        items = []
        with self._lock:
            for h in range(p.get("start", 0), min(p.get("end", 0), len(self._blocks) - 1) + 1):
                txs = [{"execer": "none", "payload": None, "rawPayload": "0x", "signature": None, "fee": 0,
                        "expire": 0, "nonce": 0, "to": "x"} for _ in self._blocks[h]]
                receipts = [{"ty": 2, "tyName": "ExecOk", "logs": []} for _ in self._blocks[h]]
                block = dict(self._header(h), txs=txs)
                del block["txCount"], block["hash"]
                items.append({"block": block, "recipts": receipts if p.get("isDetail") else None})
        return {"result": {"items": items}}

    def _query(self, req):
        want = self._param(req).get("hash", "").lower()
        with self._lock:
            where = self._where.get(want)
        if where is None:
            return {"error": "ErrTxNotExist"}
        h, i = where
        return {"result": {"tx": None, "receipt": {"ty": 2, "tyName": "ExecOk", "logs": []},
                           "height": h, "index": i, "blockTime": 1600000000 + h}}


class NodeGatewayCase:
    """unittest mixin: one fake node and one vgate pointed at it per test class.

        class TestX(NodeGatewayCase, unittest.TestCase):
            CONF = "jrpcTimeout = 2\\n"      # extra app.conf lines (optional)
            def test_y(self):
                self.node.set("Vantrel.Lock", result={"isOK": True})
                status, headers, body = self.call("POST", "/v1/wallet/lock")

    The node's table and records are cleared before each test.
    """
    CONF = ""

    @classmethod
    def setUpClass(cls):
        from tests.functional import harness
        cls.node = FakeNode().start()
        try:
            cls.gw = harness.Gateway(conf="jrpcAddr = %s\nCopyRequestBody = true\n%s" % (cls.node.url, cls.CONF))
            cls.gw.__enter__()
        except Exception:
            cls.node.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.gw.__exit__(None, None, None)
        cls.node.stop()

    def setUp(self):
        self.node.clear()

    def call(self, method, path, body=None, headers=None, form=None, timeout=30):
        """One request to vgate; `form` (a dict) is sent URL-encoded."""
        if form is not None:
            import urllib.parse
            body = urllib.parse.urlencode(form)
            headers = dict(headers or {})
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        return self.gw.request(method, path, body=body, headers=headers, timeout=timeout)

    def sent(self, method):
        """The raw `params` element bytes of the only request of `method`."""
        reqs = self.node.requests(method)
        if len(reqs) != 1:
            raise AssertionError("%d requests of %s, 1 expected: %r" % (len(reqs), method, self.node.requests()))
        body = reqs[0].body.decode()
        prefix = '{"jsonrpc":"2.0","method":%s,"params":[' % json.dumps(method)
        if not body.startswith(prefix) or not body.endswith('],"id":0}'):
            raise AssertionError("request form: %r" % body)
        return body[len(prefix):-len('],"id":0}')]
