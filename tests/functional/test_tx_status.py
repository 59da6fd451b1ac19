"""getTxStatus and waitSeconds on the sends, against a fake node whose chain
the test grows: the answers, how soon a waiter hears of its transaction, what
waiting costs the node, and the bounds."""
import json
import threading
import time
import unittest

from tests.functional import harness, rawhttp
from tests.functional.fakenode import FakeChain, FakeNode, NodeGatewayCase

STATUS = "/v1/tx/getTxStatus?txHash="
TX = "0x" + "ab" * 32


def get_request(path):
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode()


class TestTxStatus(NodeGatewayCase, unittest.TestCase):
    CONF = "MaxTxWait = 30\n"   # the default ChainPollInterval: 1 s
    # Each test's chain goes on from the last one's height: the gateway's
    # follower may still follow it, and a chain that went back is a reset.
    height = 10

    def setUp(self):
        super().setUp()
        self.chain = FakeChain(self.node, height=TestTxStatus.height)
        self.addCleanup(self.end_chain)

    def end_chain(self):
        self.chain.stop()
        TestTxStatus.height = self.chain.height()

    def status(self, query):
        status, headers, body = self.call("GET", STATUS + query)
        return status, headers, json.loads(body) if body else None

    def test_included_and_not_found(self):
        at = self.chain.add(["0x01", TX.upper().replace("0X", "0x")])
        self.chain.add()
        self.chain.add()
        status, headers, got = self.status(TX)
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("content-type"), "application/json")
        self.assertEqual(got, {"txHash": TX, "state": "included", "height": at, "index": 1,
                               "blockTime": 1600000000 + at, "confirmations": 3, "ok": True, "receiptTy": 2})
        status, _, got = self.status("0x" + "cd" * 32)
        self.assertEqual(status, 200)
        self.assertEqual(got, {"txHash": "0x" + "cd" * 32, "state": "notFound"})

    def test_bad_inputs_are_problems(self):
        status, headers, body = self.call("GET", "/v1/tx/getTxStatus")
        self.assertEqual((status, body), (400, b""))  # a missing input, as on every route
        for query in ["xyz", TX + "&waitSeconds=-1", TX + "&waitSeconds=31", TX + "&waitSeconds=a",
                      TX + "&confirmations=0", TX + "&confirmations=x"]:
            with self.subTest(query=query):
                status, headers, body = self.call("GET", STATUS + query)
                self.assertEqual(status, 400)
                self.assertEqual(headers.get("content-type"), "application/problem+json")
                self.assertEqual(json.loads(body)["status"], 400)
        self.assertEqual(self.node.requests(), [])

    def test_wait_answers_soon_after_inclusion(self):
        self.chain.include_at(TX, 1.2)
        start = time.monotonic()
        status, _, got = self.status(TX + "&waitSeconds=20")
        answered = time.monotonic()
        self.assertEqual(status, 200)
        self.assertEqual(got["state"], "included")
        self.assertEqual(got["confirmations"], 1)
        self.assertLess(answered - self.chain.included[TX], 1.5)
        self.assertGreater(answered - start, 1.0)
        self.assertEqual(len(self.node.requests("Vantrel.QueryTransaction")), 1)

    def test_wait_for_confirmations(self):
        at = self.chain.add([TX])
        threading.Timer(0.5, self.chain.add).start()
        status, _, got = self.status(TX + "&waitSeconds=20&confirmations=2")
        self.assertEqual(status, 200)
        self.assertEqual((got["height"], got["confirmations"]), (at, 2))

    def test_never_included_is_not_found_after_the_wait(self):
        start = time.monotonic()
        status, _, got = self.status(TX + "&waitSeconds=2")
        took = time.monotonic() - start
        self.assertEqual(status, 200)
        self.assertEqual(got, {"txHash": TX, "state": "notFound"})
        self.assertGreaterEqual(took, 2.0)
        self.assertLess(took, 4.0)

    def test_many_waiters_on_one_hash_cost_one_poll_per_interval(self):
        n = 2000
        harness.raise_open_files(self, 2 * n + 200)
        socks = []
        try:
            for _ in range(n):
                s = rawhttp.connect(self.gw.port, timeout=30)
                socks.append(s)
                s.sendall(get_request(STATUS + TX + "&waitSeconds=25"))
            self.node.wait_requests(n, "Vantrel.QueryTransaction", timeout=30)
            polls_before = len(self.node.requests("Vantrel.GetLastHeader"))
            start = time.monotonic()
            time.sleep(2.5)
            self.chain.add([TX])
            answers = [rawhttp.Reader(s).response() for s in socks]
            took = time.monotonic() - start
        finally:
            for s in socks:
                s.close()
        for a in answers:
            self.assertEqual(a.status, 200)
            self.assertEqual(json.loads(a.body)["state"], "included")
        polls = len(self.node.requests("Vantrel.GetLastHeader")) - polls_before
        self.assertLessEqual(polls, took / 1.0 + 2)
        self.assertEqual(len(self.node.requests("Vantrel.QueryTransaction")), n)
        self.assertEqual(len(self.node.requests("Vantrel.GetBlockOverview")), 1)
        self.assertEqual(len(self.node.requests("Vantrel.GetBlocks")), 1)

    def test_sends_with_wait_carry_tx_state(self):
        cases = [
            ("POST", "/v1/tx/sendTX?execerName=user.t", b"payload", None),
            ("POST", "/v1/account/transfer", None, {"fromAddr": "a", "toAddr": "b", "amount": "1"}),
        ]
        for method, path, body, form in cases:
            for included in (True, False):
                with self.subTest(path=path, included=included):
                    self.node.set("Vantrel.SendTransaction", result=TX)
                    self.node.set("Vantrel.SendToAddress", result={"hash": TX})
                    if included:
                        threading.Timer(0.3, self.chain.add, args=([TX],)).start()
                    sep = "&" if "?" in path else "?"
                    status, headers, answer = self.call(method, path + sep + "waitSeconds=2", body=body, form=form)
                    plain_status, plain_headers, plain = self.call(method, path, body=body, form=form)
                    self.assertEqual(status, 200)
                    self.assertEqual(headers.get("tx-state"), "included" if included else "pending")
                    # The same bytes as without waitSeconds, which adds no header.
                    self.assertEqual((status, answer), (plain_status, plain))
                    self.assertNotIn("tx-state", plain_headers)
                    self.chain.stop()
                    self.chain = FakeChain(self.node, height=self.chain.height())  # TX out again

    def test_send_error_text_is_not_followed(self):
        self.node.set("Vantrel.SendTransaction", error="ErrTxExist")
        status, headers, answer = self.call("POST", "/v1/tx/sendTX?execerName=user.t&waitSeconds=5", body=b"x")
        self.assertEqual((status, answer), (200, b'"ErrTxExist"'))
        self.assertNotIn("tx-state", headers)
        self.assertEqual(self.node.requests("Vantrel.QueryTransaction"), [])


class TestWaiterBound(unittest.TestCase):
    """MaxTxWaiters: the next waiter is refused, and a send is refused before it is sent."""

    def metrics(self, admin):
        import urllib.request
        with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % admin, timeout=10) as r:
            return r.read().decode()

    def test_past_the_cap_429(self):
        admin = harness.free_port()
        with FakeNode() as node:
            FakeChain(node, height=3)
            with harness.Gateway(conf="jrpcAddr = %s\nCopyRequestBody = true\nMaxTxWaiters = 2\n"
                                      "ChainPollInterval = 200\nAdminAddr = 127.0.0.1:%d\n" % (node.url, admin)) as gw:
                self.assertIn("\nvgate_tx_waiters 0\n", self.metrics(admin))
                socks = []
                try:
                    for _ in range(2):
                        s = rawhttp.connect(gw.port)
                        s.sendall(get_request(STATUS + TX + "&waitSeconds=3"))
                        socks.append(s)
                    node.wait_requests(2, "Vantrel.QueryTransaction")
                    text = self.metrics(admin)
                    self.assertIn("\nvgate_tx_waiters 2\n", text)
                    self.assertIn('\nvgate_chain_node_calls_total{method="Vantrel.QueryTransaction"} 2\n', text)
                    for method, path in [("GET", STATUS + TX), ("POST", "/v1/tx/sendTX?execerName=u&waitSeconds=1")]:
                        status, headers, body = gw.request(method, path, body=b"x" if method == "POST" else None)
                        self.assertEqual(status, 429)
                        self.assertEqual(headers.get("retry-after"), "1")
                        self.assertEqual(headers.get("content-type"), "application/problem+json")
                    self.assertEqual(node.requests("Vantrel.SendTransaction"), [])
                    for s in socks:
                        self.assertEqual(rawhttp.Reader(s).response().status, 200)
                finally:
                    for s in socks:
                        s.close()
                # Places given back: waiting works again, and nobody waits: no more polls.
                status, _, _ = gw.request("GET", STATUS + TX)
                self.assertEqual(status, 200)
                time.sleep(0.5)
                polls = len(node.requests("Vantrel.GetLastHeader"))
                time.sleep(0.6)
                self.assertEqual(len(node.requests("Vantrel.GetLastHeader")), polls)


if __name__ == "__main__":
    unittest.main()


class TestOnDevnode(unittest.TestCase):
    """The local stack: devnode keeps its transactions by hash, so status and waits work there."""

    def test_status_and_wait_on_devnode(self):
        from tests.functional.test_e2e_devnode import Stack
        with Stack() as st:
            gw = st.gw
            _, _, body = gw.request("GET", "/v1/account/getAccounts")
            genesis = json.loads(body)["wallets"][0]["acc"]["addr"]
            form = "fromAddr=%s&toAddr=%s&amount=1" % (genesis, genesis)
            status, headers, body = gw.request("POST", "/v1/account/transfer?waitSeconds=5", body=form,
                                               headers={"Content-Type": "application/x-www-form-urlencoded"})
            self.assertEqual(status, 200)
            self.assertEqual(headers.get("tx-state"), "included")
            tx = json.loads(body)["hash"]
            status, _, raw = gw.request("POST", "/v1/tx/sendTX?execerName=user.demo", body=b"hello")
            self.assertEqual(status, 200)
            time.sleep(1.2)  # nobody waits for a poll interval: the follower stops, and reads afresh
            status, _, body = gw.request("GET", STATUS + tx)
            self.assertEqual(status, 200)
            self.assertEqual(json.loads(body), {"txHash": tx.lower(), "state": "included", "height": 1, "index": 0,
                                                "blockTime": json.loads(body)["blockTime"], "confirmations": 2,
                                                "ok": True, "receiptTy": 2})
            status, _, body = gw.request("GET", STATUS + json.loads(raw) + "&waitSeconds=1")
            self.assertEqual(json.loads(body)["height"], 2)
