"""Bad answers from the node: each gives a clear JSON text error, the service
keeps serving, memory comes back after a huge answer, and a hung node never
holds up requests that do not need it."""
import json
import os
import threading
import time
import unittest

from tests.functional import harness
from tests.functional.fakenode import NodeGatewayCase

MB = 1 << 20


def sanitized_build():
    """AddressSanitizer keeps freed memory in quarantine: RSS says nothing there."""
    try:
        with open(os.path.join(harness.BUILD_DIR, "CMakeCache.txt")) as f:
            return "VG_SANITIZE:BOOL=ON" in f.read()
    except OSError:
        return False


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


class TestNodeFaults(NodeGatewayCase, unittest.TestCase):
    CONF = "jrpcTimeout = 2\n"

    def assert_error_text(self, path, contains=""):
        status, headers, body = self.call("GET", path)
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
        message = json.loads(body)
        self.assertIsInstance(message, str)
        self.assertTrue(message)
        self.assertIn(contains, message)
        return message

    def assert_still_serving(self):
        self.node.set("Vantrel.GetBlockHash", result={"hash": "0xok"})
        status, _, body = self.call("GET", "/v1/block/getBlockHashByHeight?height=1")
        self.assertEqual((status, body), (200, b'{\n    "hash": "0xok"\n}'))

    def test_bad_answers(self):
        deep = b'{"result":{"hash":"h","junk":' + b"[" * 100000 + b"]" * 100000 + b"}}"
        cases = [
            ("not JSON", dict(raw=b"<html>bad gateway</html>", status=502), ""),
            ("empty body", dict(raw=b""), ""),
            ("truncated JSON", dict(raw=b'{"result":{"height":'), ""),
            ("array body", dict(raw=b"[1,2]"), ""),
            ("text where a number is expected", dict(result={"height": "12"}), ""),
            ("fraction in an integer", dict(result={"height": 1.5}), ""),
            ("exponent in an integer", dict(result={"height": 1e3}), ""),
            ("integer out of range", dict(raw=b'{"result":{"height":9223372036854775808}}'), ""),
            ("number beyond the double range", dict(raw=b'{"result":{"txCount":1,"height":1,"version":1e400}}'), ""),
            ("object for a text", dict(result={"hash": {"a": 1}}), ""),
            ("deep nesting", dict(raw=deep), ""),
            ("invalid UTF-8 is no failure but replaced", dict(raw=b'{"result":1,"error":"bad \xff byte"}'),
             "bad \ufffd byte"),
        ]
        for name, plan, contains in cases:
            with self.subTest(name):
                self.node.set("Vantrel.GetLastHeader", **plan)
                self.assert_error_text("/v1/block/getLastHeader", contains)
        # a 32-bit member beyond its range
        self.node.set("Vantrel.GetPeerInfo", raw=b'{"result":{"peers":[{"addr":"a","port":2147483648}]}}')
        self.assert_error_text("/v1/peer/getPeers")
        # a deep generic value (a transaction payload) is refused as well
        self.node.set("Vantrel.QueryTransaction",
                      raw=b'{"result":{"tx":{"payload":' + b"[" * 100000 + b"]" * 100000 + b"}}}")
        self.assert_error_text("/v1/tx/queryTxByHash?txHash=h&isRawHex=false")
        self.assert_still_serving()

    def test_connection_closed_mid_answer(self):
        self.node.set("Vantrel.GetPeerInfo", result={"peers": [{"addr": "x" * 1000}]}, close=True)
        self.assert_error_text("/v1/peer/getPeers", self.node.url)
        self.assert_still_serving()

    def test_node_that_never_answers(self):
        self.node.set("Vantrel.GetLastHeader", delay=60)
        start = time.monotonic()
        message = self.assert_error_text("/v1/block/getLastHeader", "timed out")
        self.assertLess(time.monotonic() - start, 6, message)
        self.assert_still_serving()

    def test_huge_answer_is_read_and_memory_comes_back(self):
        pid = self.gw.proc.pid
        self.assert_still_serving()
        before = rss_kib(pid)
        # 100 MB of an unknown member: read whole, decoded, dropped
        self.node.set("Vantrel.GetLastHeader",
                      parts=[(b'{"id":0,"error":null,"result":{"height":7,"junk":"', 1), (b"x" * MB, 100), (b'"}}', 1)])
        status, _, body = self.call("GET", "/v1/block/getLastHeader", timeout=60)
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["height"], 7)
        # 100 MB that is not JSON at all
        self.node.set("Vantrel.GetLastHeader", parts=[(b"z" * MB, 100)])
        self.assert_error_text("/v1/block/getLastHeader")
        self.assert_still_serving()
        after = rss_kib(pid)
        if sanitized_build():
            return
        self.assertLess(after - before, 48 * 1024, "RSS before %d KiB, after %d KiB" % (before, after))

    def test_hung_node_does_not_block_other_requests(self):
        self.node.set("Vantrel.GetLastHeader", delay=60)
        results = []

        def hang():
            results.append(self.call("GET", "/v1/block/getLastHeader")[0])

        threads = [threading.Thread(target=hang) for _ in range(10)]
        for t in threads:
            t.start()
        self.node.wait_requests(10, "Vantrel.GetLastHeader", timeout=10)
        status, _, body = self.call("GET", "/v1/block/getBlockHashByHeight")
        self.assertEqual((status, body), (400, b""))
        self.node.set("Vantrel.GetPeerInfo", result={"peers": []})
        status, _, body = self.call("GET", "/v1/peer/getPeers")
        self.assertEqual((status, body), (200, b'{\n    "peers": []\n}'))
        # both were answered while the ten were still waiting for the node
        self.assertEqual(results, [])
        for t in threads:
            t.join(15)
        self.assertEqual(results, [200] * 10)


if __name__ == "__main__":
    unittest.main()
