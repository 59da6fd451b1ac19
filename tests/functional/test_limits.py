"""Small requests that would expand into gigabytes: the process's peak resident
memory (VmHWM) stays under 300 MiB and nothing reaches the node."""
import gzip
import json
import unittest

from tests.functional.fakenode import FakeNode
from tests.functional.harness import MEMORY_FACTOR, Gateway

# (ThreadSanitizer's shadow memory is allowed for on top: see harness.py.)
PEAK_MB = 300 * MEMORY_FACTOR


def gz(data):
    return gzip.compress(data, 6)


# 63 MiB of "a&a&...": 32 million empty form fields; 64 KiB once compressed.
FIELDS = gz(b"a&" * (63 * 2 ** 19))
# Three million "{}" in a serverList: 9 MB, a few KiB compressed.
SERVERS = gz(b'{"serverList": [' + b",".join([b"{}"] * 3000000) + b"]}")


def envelope(message):
    return ('{\n    "status_code": "10001",\n    "message": %s,\n    "result": ""\n}'
            % json.dumps(message)).encode()


class AmplificationTest(unittest.TestCase):
    def setUp(self):
        self.node = FakeNode().start()
        self.addCleanup(self.node.stop)

    def gateway(self):
        gw = Gateway(conf="jrpcAddr = %s\nCopyRequestBody = true\n" % self.node.url).__enter__()
        self.addCleanup(gw.__exit__)
        return gw

    def post(self, gw, path, body, content_type, gzipped=True):
        headers = {"Content-Type": content_type}
        if gzipped:
            headers["Content-Encoding"] = "gzip"
        return gw.request("POST", path, body=body, headers=headers, timeout=120)

    def test_form_fields(self):
        # Whatever the route, a form past its field cap is refused (400 or 413
        # once the dispatcher tells the cap apart, 404 when no route is looked
        # up first) without building the fields.
        for path in ("/no/such/path", "/v1/wallet/lock", "/v1/server/stopChain"):
            with self.subTest(path=path):
                gw = self.gateway()
                status, _, _ = self.post(gw, path, FIELDS, "application/x-www-form-urlencoded")
                self.assertTrue(400 <= status < 500, status)
                self.assertLess(gw.peak_rss_mb(), PEAK_MB)
                self.assertEqual(self.node.requests(), [])

    def test_server_list_entries(self):
        cases = [
            ("/v1/server/stopChain", envelope("JSON body holds more than 8224 values")),
            ("/v1/server/clearChain", envelope("JSON body holds more than 8224 values")),
            ("/v1/server/deployChain", envelope("Request Parameter error")),
        ]
        for path, want in cases:
            with self.subTest(path=path):
                gw = self.gateway()
                status, _, body = self.post(gw, path, SERVERS, "application/json")
                self.assertEqual((status, body), (200, want))
                self.assertLess(gw.peak_rss_mb(), PEAK_MB)
                out = gw.output()
                self.assertIn("unmarshal have err:JSON body holds more than 8224 values", out)
                # Such a body is not printed either.
                self.assertNotIn("{},{}", out)

    def test_oversized_transaction_payload(self):
        # 60 MB for sendTX: refused as the ledger would, before any key is made.
        gw = self.gateway()
        self.node.set("Vantrel.SendTransaction", result="0xhash")
        status, headers, body = self.post(gw, "/v1/tx/sendTX?execerName=user.x", b"p" * (60 * 10 ** 6),
                                          "application/octet-stream", gzipped=False)
        self.assertEqual((status, json.loads(body)), (200, "ErrTxMsgSizeTooBig"))
        self.assertEqual(headers.get("content-type"), "application/json; charset=utf-8")
        self.assertLess(gw.peak_rss_mb(), PEAK_MB)
        self.assertEqual(self.node.requests(), [])


if __name__ == "__main__":
    unittest.main()
