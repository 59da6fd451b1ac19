"""Cross-site requests and the API token, against the fake node."""
import json
import time
import unittest

from tests.functional import rawhttp
from tests.functional.fakenode import FakeNode
from tests.functional.harness import Gateway

LOCK = "Vantrel.Lock"
SWAGGER = b"<html>swagger</html>\n"
FORM = {"Content-Type": "application/x-www-form-urlencoded"}


class AccessCase:
    CONF = ""

    @classmethod
    def setUpClass(cls):
        cls.node = FakeNode().start()
        try:
            cls.gw = Gateway(conf="jrpcAddr = %s\nCopyRequestBody = true\n%s" % (cls.node.url, cls.CONF),
                             files={"swagger/index.html": SWAGGER}).__enter__()
        except Exception:
            cls.node.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.gw.__exit__()
        cls.node.stop()

    def setUp(self):
        self.node.clear()
        self.node.set(LOCK, result={"isOK": True, "msg": ""})

    def own_origin(self):
        return "http://127.0.0.1:%d" % self.gw.port


class CrossSiteTest(AccessCase, unittest.TestCase):
    CONF = "AllowedOrigins = http://console.example.org, https://ops.example.org:8443\n"

    def test_wallet_lock_from_a_foreign_page(self):
        # What a plain HTML form on another site sends: refused, the node never called.
        for method, origin in [("POST", "http://evil.example"), ("POST", "null"),
                               ("POST", "http://127.0.0.1:%d" % (self.gw.port + 1)),
                               ("PUT", "http://evil.example"), ("DELETE", "http://evil.example")]:
            with self.subTest(method=method, origin=origin):
                self.node.clear()
                status, headers, body = self.gw.request(method, "/v1/wallet/lock", body="a=1",
                                                        headers=dict(FORM, Origin=origin))
                self.assertEqual((status, body), (403, b""))
                self.assertNotIn("content-type", headers)
                self.assertEqual(self.node.requests(), [])

    def test_own_listed_and_missing_origins_unchanged(self):
        plain = self.gw.request("POST", "/v1/wallet/lock", body="a=1", headers=FORM)
        self.assertEqual(plain[0], 200)
        self.assertEqual(len(self.node.requests(LOCK)), 1)
        for origin in (self.own_origin(), "HTTP://127.0.0.1:%d/" % self.gw.port,
                       "http://console.example.org", "https://ops.example.org:8443"):
            with self.subTest(origin=origin):
                self.node.clear()
                self.node.set(LOCK, result={"isOK": True, "msg": ""})
                got = self.gw.request("POST", "/v1/wallet/lock", body="a=1", headers=dict(FORM, Origin=origin))
                self.assertEqual((got[0], got[2]), (plain[0], plain[2]))
                self.assertEqual(len(self.node.requests(LOCK)), 1)

    def test_reads_and_the_api_page_unchanged(self):
        for headers in ({}, {"Origin": "http://evil.example"}):
            with self.subTest(headers=headers):
                status, _, body = self.gw.request("GET", "/swagger/index.html", headers=headers)
                self.assertEqual((status, body), (200, SWAGGER))


class ApiTokenTest(AccessCase, unittest.TestCase):
    TOKEN = "tok-3f9a1c2e77d04b1b"
    CONF = "ApiToken = %s\n" % TOKEN

    def test_v1_needs_the_token(self):
        token = self.TOKEN
        cases = [
            ("no header", {}, 401),
            ("wrong token", {"Authorization": "Bearer tok-3f9a1c2e77d04b1c"}, 401),
            ("token as Basic", {"Authorization": "Basic " + token}, 401),
            ("right token", {"Authorization": "Bearer " + token}, 200),
            ("scheme in lower case", {"Authorization": "bearer " + token}, 200),
        ]
        for name, headers, want in cases:
            for path in ("/v1/wallet/lock", "/v1/Wallet/lock", "/%76%31/wallet/lock"):
                with self.subTest(name, path=path):
                    self.node.clear()
                    self.node.set(LOCK, result={"isOK": True, "msg": ""})
                    status, _, body = self.gw.request("POST", path, headers=headers)
                    if want == 401:
                        self.assertEqual((status, body), (401, b""))
                        self.assertEqual(self.node.requests(), [])
                    elif path == "/v1/wallet/lock":
                        self.assertEqual(status, 200)
                        self.assertEqual(len(self.node.requests(LOCK)), 1)
        self.assertNotIn(self.TOKEN, self.gw.output())

    def test_outside_v1_needs_no_token(self):
        status, _, body = self.gw.request("GET", "/swagger/index.html")
        self.assertEqual((status, body), (200, SWAGGER))

    def test_absolute_form_targets_cannot_hide_the_path(self):
        # A fragment made the access check read the path as "/" while the
        # router served /v1/...: such targets are refused whole, and an
        # absolute-form target is checked by the path it serves.
        self.node.set("Vantrel.GetAccounts", result={"wallets": []})
        refused = ["http://h#/v1/account/getAccounts", "https://h#/v1/account/getAccounts",
                   "http://h#x/v1/account/getAccounts", "/v1/account/getAccounts#x", "http://h?/v1/x", "http://h"]
        for target in refused:
            with self.subTest(target=target):
                self.node.clear()
                (r,) = rawhttp.exchange(self.gw.port, b"GET %s HTTP/1.1\r\nHost: h\r\n\r\n" % target.encode())
                self.assertEqual(r.status, 400)
                self.assertEqual(self.node.requests(), [])
        self.node.clear()
        (r,) = rawhttp.exchange(self.gw.port, b"POST http://x#/v1/wallet/lock HTTP/1.1\r\nHost: x\r\n"
                                              b"Content-Length: 0\r\n\r\n")
        self.assertEqual(r.status, 400)
        self.assertEqual(self.node.requests(), [])
        (r,) = rawhttp.exchange(self.gw.port, b"GET http://h/v1/account/getAccounts HTTP/1.1\r\nHost: h\r\n\r\n")
        self.assertEqual((r.status, r.body), (401, b""))
        self.assertEqual(self.node.requests(), [])
        (r,) = rawhttp.exchange(self.gw.port, b"GET http://h/v1/account/getAccounts HTTP/1.1\r\nHost: h\r\n"
                                              b"Authorization: Bearer %s\r\n\r\n" % self.TOKEN.encode())
        self.assertEqual(r.status, 200)
        self.assertEqual(len(self.node.requests("Vantrel.GetAccounts")), 1)


class AllowedHostsTest(AccessCase, unittest.TestCase):
    CONF = "AllowedHosts = localhost, gw.example.org\nAccessLogs = on\n"

    def send(self, host, method="GET", path="/v1/wallet/lock", extra=b""):
        head = b"%s %s HTTP/1.1\r\nHost: %s\r\nContent-Length: 0\r\n%s\r\n" % (
            method.encode(), path.encode(), host.encode(), extra)
        (r,) = rawhttp.exchange(self.gw.port, head)
        return r

    def test_a_rebound_name_is_refused_before_anything_else(self):
        port = self.gw.port
        for host, extra in [("attacker.example:%d" % port, b""),
                            ("attacker.example:%d" % port, b"Origin: http://attacker.example:%d\r\n" % port),
                            ("localhost.attacker.example", b""), ("127.1", b"")]:
            with self.subTest(host=host, extra=extra):
                self.node.clear()
                r = self.send(host, "POST", extra=extra)
                self.assertEqual(r.status, 421)
                self.assertEqual(r.headers.get("content-type"), "application/problem+json")
                problem = json.loads(r.body)
                self.assertEqual((problem["status"], problem["title"]), (421, "Misdirected Request"))
                self.assertEqual(self.node.requests(), [])
        # GETs too: reading the wallet's accounts needs no Origin at all.
        self.assertEqual(self.send("attacker.example", path="/v1/account/getAccounts").status, 421)

    def test_listed_names_and_ip_literals_are_served(self):
        port = self.gw.port
        for host, origin in [("localhost:%d" % port, "http://localhost:%d" % port),
                             ("GW.example.org", "http://gw.example.org"),
                             ("127.0.0.1:%d" % port, "http://127.0.0.1:%d" % port), ("[::1]:%d" % port, None)]:
            with self.subTest(host=host):
                self.node.clear()
                self.node.set(LOCK, result={"isOK": True, "msg": ""})
                extra = b"Origin: %s\r\n" % origin.encode() if origin else b""
                r = self.send(host, "POST", extra=extra)
                self.assertEqual(r.status, 200)
                self.assertEqual(len(self.node.requests(LOCK)), 1)

    def test_access_log_shows_the_served_path(self):
        self.node.set("Vantrel.GetAccounts", result={"wallets": []})
        (r,) = rawhttp.exchange(self.gw.port, b"GET http://localhost/v1/account/getAccounts?x=1 HTTP/1.1\r\n"
                                              b"Host: localhost\r\n\r\n")
        self.assertEqual(r.status, 200)
        deadline = time.monotonic() + 5
        while "path=/v1/account/getAccounts status=200" not in self.gw.output() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn(" method=GET path=/v1/account/getAccounts status=200 ", self.gw.output())


if __name__ == "__main__":
    unittest.main()
