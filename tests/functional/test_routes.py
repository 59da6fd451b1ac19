"""The route table and dispatch as a client sees them, and the HTTP layer's
handling of keep-alive, pipelining and bad input."""
import gzip
import socket
import unittest

from tests.functional import harness, rawhttp

# Every route of the service: path and the methods that reach its action.
ROUTES = [
    ("/v1/account/getAccounts", {"GET"}),
    ("/v1/account/createAccount", {"POST"}),
    ("/v1/account/transfer", {"POST"}),
    ("/v1/account/setLabel", {"PUT"}),
    ("/v1/account/getBalance", {"GET"}),
    ("/v1/account/importKey", {"PUT"}),
    ("/v1/wallet/lock", {"POST"}),
    ("/v1/wallet/unLock", {"POST"}),
    ("/v1/wallet/mergeBalance", {"POST"}),
    ("/v1/wallet/walletStatus", {"GET"}),
    ("/v1/wallet/walletListTxs", {"GET"}),
    ("/v1/wallet/modifyPwd", {"PUT"}),
    ("/v1/peer/getPeers", {"GET"}),
    ("/v1/block/getLastHeader", {"GET"}),
    ("/v1/block/getBlockHashByHeight", {"GET"}),
    ("/v1/block/getBlockViewByHash", {"GET"}),
    ("/v1/block/getBlockHeaders", {"GET"}),
    ("/v1/block/getBlockList", {"GET"}),
    ("/v1/tx/queryTxByHash", {"GET"}),
    ("/v1/tx/queryTxByAddr", {"GET"}),
    ("/v1/tx/sendTX", {"POST"}),
    ("/v1/server/deployChain", {"POST"}),
    ("/v1/server/stopChain", {"POST"}),
    ("/v1/server/clearChain", {"POST"}),
    ("/v1/task/getTaskStatus", {"GET"}),
    ("/v1/contract/invoke", {"POST", "GET"}),
]

OTHER_METHODS = ["GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "HEAD"]

# Nothing answers on these ports: ledger and etcd calls fail at once instead of waiting.
def _closed_port():
    return harness.free_port()


def conf(extra=""):
    return ("CopyRequestBody = true\njrpcAddr = http://127.0.0.1:%d\njrpcTimeout = 5\n"
            "EtcdURL = http://127.0.0.1:%d\n%s" % (_closed_port(), _closed_port(), extra))


class RouteTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gw = harness.Gateway(conf=conf()).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.gw.__exit__(None, None, None)

    def test_every_route_reached_by_its_methods(self):
        # The actions' own answers vary (400 for missing inputs, 200 error texts, ...);
        # reaching the action means the framework's 404 and 405 did not answer.
        for path, methods in ROUTES:
            for m in sorted(methods):
                with self.subTest(method=m, path=path):
                    status, headers, body = self.gw.request(m, path, body=b"" if m != "GET" else None)
                    self.assertNotIn(status, (404, 405), body[:200])

    def test_other_methods_are_not_found(self):
        for path, methods in ROUTES:
            for m in OTHER_METHODS:
                if m in methods:
                    continue
                with self.subTest(method=m, path=path):
                    status, headers, body = self.gw.request(m, path)
                    self.assertEqual(status, 404)
                    if m != "HEAD":
                        self.assertIn(b"Not Found", body)
                    self.assertTrue(headers.get("content-type", "").startswith("text/html"), headers)

    def test_dispatch_edges(self):
        cases = [
            # (method, path, status, body or None)
            ("POST", "/v1/tx/sendtx", 404, None),             # letter case
            ("POST", "/V1/tx/sendTX", 404, None),
            ("GET", "/v1/tx/sendTX", 404, None),              # method
            ("PUT", "/v1/contract/invoke", 404, None),
            ("HEAD", "/v1/peer/getPeers", 404, None),         # GET routes are not entered for HEAD
            ("POST", "/v1/block/getLastHeader", 404, None),   # 404, not 405
            ("FOO", "/v1/block/getLastHeader", 405, b"Method Not Allowed\n"),
            ("FOO", "/nowhere", 405, b"Method Not Allowed\n"),
            ("GET", "/v1/account", 404, None),                # a namespace without route
            ("GET", "/v1", 404, None),
            ("GET", "/", 404, None),
            ("POST", "/v1/tx/sendTX?_method=PUT", 405, b"Method Not Allowed\n"),
            ("POST", "/v1/wallet/lock?_method=DELETE", 405, b"Method Not Allowed\n"),
            ("POST", "/v1/nothing?_method=PUT", 404, None),
        ]
        for method, path, status, body in cases:
            with self.subTest(method=method, path=path):
                got_status, headers, got_body = self.gw.request(method, path, body=b"" if method == "POST" else None)
                self.assertEqual(got_status, status, got_body[:200])
                if body is not None:
                    self.assertEqual(got_body, body)
                    self.assertEqual(headers.get("content-type"), "text/plain; charset=utf-8")

    def test_method_override_in_form_body(self):
        status, _, body = self.gw.request("POST", "/v1/server/stopChain", body=b"_method=DELETE",
                                          headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual((status, body), (405, b"Method Not Allowed\n"))
        status, _, _ = self.gw.request("POST", "/v1/server/stopChain", body=b"_method=PATCH",
                                       headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertNotIn(status, (404, 405))

    def test_keep_alive_and_pipelining(self):
        get = b"GET /v1/account HTTP/1.1\r\nHost: x\r\n\r\n"
        foo = b"FOO /x HTTP/1.1\r\nHost: x\r\n\r\n"
        post = b"POST /v1/nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
        # Three requests in one write are answered in order on the same connection.
        got = rawhttp.exchange(self.gw.port, get + foo + post, count=3)
        self.assertEqual([r.status for r in got], [404, 405, 404])
        self.assertEqual(got[1].body, b"Method Not Allowed\n")
        # Keep-alive: requests one after another on one connection.
        with rawhttp.connect(self.gw.port) as s:
            r = rawhttp.Reader(s)
            for _ in range(3):
                s.sendall(foo)
                self.assertEqual(r.response().status, 405)
            s.sendall(b"FOO /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            self.assertEqual(r.response().status, 405)
            self.assertTrue(r.at_eof(), "Connection: close is honoured")
        # HTTP/1.0 without keep-alive closes after the answer.
        with rawhttp.connect(self.gw.port) as s:
            s.sendall(b"FOO /x HTTP/1.0\r\n\r\n")
            r = rawhttp.Reader(s)
            self.assertEqual(r.response().status, 405)
            self.assertTrue(r.at_eof())

    def test_head_answers_without_body(self):
        with rawhttp.connect(self.gw.port) as s:
            s.sendall(b"HEAD /v1/account HTTP/1.1\r\nHost: x\r\n\r\nFOO /x HTTP/1.1\r\nHost: x\r\n\r\n")
            r = rawhttp.Reader(s)
            head = r.response(head_request=True)
            self.assertEqual(head.status, 404)
            self.assertGreater(int(head.headers["content-length"]), 0)
            self.assertEqual(r.response().status, 405, "the next answer follows the head directly")


class BadInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gw = harness.Gateway(conf=conf("MaxMemory = 4096\n")).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.gw.__exit__(None, None, None)

    def assert_still_serving(self):
        status, _, _ = self.gw.request("FOO", "/x")
        self.assertEqual(status, 405)

    def test_malformed_requests_get_400_and_close(self):
        cases = [
            b"GARBAGE\r\n\r\n",
            b"GET /x HTTP/9.9\r\n\r\n",
            b"G@T /x HTTP/1.1\r\nHost: x\r\n\r\n",
            b"GET /x HTTP/1.1\r\nBad Header Line\r\n\r\n",
            b"POST /v1/tx/sendTX HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
            b"POST /v1/tx/sendTX HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        ]
        for data in cases:
            with self.subTest(data=data):
                with rawhttp.connect(self.gw.port) as s:
                    s.sendall(data)
                    r = rawhttp.Reader(s)
                    self.assertEqual(r.response().status, 400)
                    self.assertTrue(r.at_eof())
        self.assert_still_serving()

    def test_oversized_head(self):
        big = b"GET /x HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (70 * 1024) + b"\r\n\r\n"
        with rawhttp.connect(self.gw.port) as s:
            try:
                s.sendall(big)
            except (BrokenPipeError, ConnectionResetError):
                pass
            r = rawhttp.Reader(s)
            self.assertIn(r.response().status, (431, 400))
        self.assert_still_serving()

    def test_oversized_bodies_get_413(self):
        cases = [
            # The announced length alone is refused, before any body byte arrives.
            b"POST /v1/tx/sendTX HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n",
            b"POST /v1/tx/sendTX HTTP/1.1\r\nHost: x\r\nContent-Length: 4097\r\n\r\n" + b"a" * 4097,
            # A chunked body is stopped at the limit.
            b"POST /v1/tx/sendTX HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
            + b"800\r\n" + b"a" * 0x800 + b"\r\n" + b"800\r\n" + b"a" * 0x800 + b"\r\n"
            + b"800\r\n" + b"a" * 0x800 + b"\r\n0\r\n\r\n",
        ]
        for data in cases:
            with self.subTest(data=data[:90]):
                with rawhttp.connect(self.gw.port) as s:
                    s.sendall(data)
                    r = rawhttp.Reader(s)
                    self.assertEqual(r.response().status, 413)
                    self.assertTrue(r.at_eof())
        # A body at the limit is accepted.
        status, _, _ = self.gw.request("POST", "/v1/nothing", body=b"a" * 4096)
        self.assertEqual(status, 404)
        self.assert_still_serving()

    def test_gzip_bodies(self):
        status, _, _ = self.gw.request("POST", "/v1/nothing", body=b"not gzip", headers={"Content-Encoding": "gzip"})
        self.assertEqual(status, 400)
        bomb = gzip.compress(b"\0" * (1 << 20))
        status, _, _ = self.gw.request("POST", "/v1/nothing", body=bomb, headers={"Content-Encoding": "gzip"})
        self.assertEqual(status, 413)
        ok = gzip.compress(b"a=1")
        status, _, _ = self.gw.request("POST", "/v1/nothing", body=ok, headers={"Content-Encoding": "gzip"})
        self.assertEqual(status, 404)

    def test_broken_forms(self):
        cases = [
            (b"a=%zz", "application/x-www-form-urlencoded"),
            (b"garbage", "multipart/form-data; boundary=B"),
            (b"--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end", "multipart/form-data; boundary=B"),
        ]
        for body, ctype in cases:
            with self.subTest(body=body):
                status, _, _ = self.gw.request("POST", "/v1/tx/sendTX", body=body, headers={"Content-Type": ctype})
                self.assertEqual(status, 400)
        self.assert_still_serving()

    def test_expect_continue(self):
        with rawhttp.connect(self.gw.port) as s:
            s.sendall(b"POST /v1/nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n")
            r = rawhttp.Reader(s)
            self.assertEqual(r.response().status, 100)
            s.sendall(b"abc")
            self.assertEqual(r.response().status, 404)
        # Too large: refused at once, without 100 Continue.
        with rawhttp.connect(self.gw.port) as s:
            s.sendall(b"POST /v1/nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\nExpect: 100-continue\r\n\r\n")
            self.assertEqual(rawhttp.Reader(s).response().status, 413)

    def test_client_vanishing_mid_request(self):
        for data in [b"POST /v1/tx/sendTX HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc",
                     b"GET /v1/acc"]:
            s = rawhttp.connect(self.gw.port)
            s.sendall(data)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            s.close()
        self.assert_still_serving()


class Timeouts(unittest.TestCase):
    def test_server_timeout_closes_stalled_requests(self):
        with harness.Gateway(conf=conf("ServerTimeOut = 1\n")) as gw:
            for partial in [b"GET /v1/acc", b"POST /v1/tx/sendTX HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", b""]:
                with self.subTest(partial=partial):
                    with rawhttp.connect(gw.port) as s:
                        s.sendall(partial)
                        self.assertTrue(rawhttp.Reader(s).at_eof(timeout=5.0), "stalled connection not closed")
            status, _, _ = gw.request("FOO", "/x")
            self.assertEqual(status, 405)


if __name__ == "__main__":
    unittest.main()
