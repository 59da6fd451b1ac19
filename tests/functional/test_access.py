"""Cross-site requests and the API token, against the fake node."""
import unittest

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


if __name__ == "__main__":
    unittest.main()
