"""Idempotency-Key on the sends: two gateways on one etcd and a fake node that
records every call and can hold a send. One node call per key, the first
answer given again byte for byte, 409 while in flight, 422 for another
request, a gateway killed mid-send recovered without a second transaction,
and 503 with nothing sent while etcd is down."""
import hashlib
import http.client
import json
import os
import re
import threading
import time
import unittest
import urllib.request

from tests.functional import txdecode
from tests.functional.fakenode import FakeNode
from tests.functional.harness import Gateway, free_port
from tests.functional.servers import Etcd

SEND = "Vantrel.SendTransaction"
QUERY = "Vantrel.QueryTransaction"
TO_ADDRESS = "Vantrel.SendToAddress"
TTL = 2  # TaskLeaseTTL: how soon a killed gateway's sends count as ended
KEY = "Idempotency-Key"
JSON = {"Content-Type": "application/json"}


def can_run():
    return None if os.path.exists("/usr/bin/etcd") else "missing /usr/bin/etcd"


def tx_hash(params):
    """The hash the gateway stores for a signed transaction: SHA-256 of its unsigned encoding."""
    tx = txdecode.decode_hex_tx(params["data"])
    return "0x" + hashlib.sha256(tx["unsigned"]).hexdigest()


class Chain:
    """The fake node's memory: the hashes of the transactions it took, and a
    gate that holds sends while closed."""

    def __init__(self, node):
        self.node = node
        self.known = set()
        self.forget = False  # QueryTransaction knows nothing (the node lost its pool)
        self.open = threading.Event()
        self.open.set()
        node.set(SEND, respond=self._send)
        node.set(QUERY, respond=self._query)
        node.set(TO_ADDRESS, respond=self._to_address)

    def _hold(self):
        if not self.open.wait(20):
            return {"close": True}
        return None

    def _send(self, req):
        h = tx_hash(req.params)
        self.known.add(h)
        return self._hold() or {"result": h}

    def _to_address(self, req):
        return self._hold() or {"result": {"hash": "0xnodesigned"}}

    def _query(self, req):
        if not self.forget and req.params.get("hash") in self.known:
            return {"result": {"height": 1, "index": 0}}
        return {"error": "ErrTxNotExist"}


@unittest.skipIf(can_run(), can_run())
class IdempotencyKeyTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.etcd = Etcd().__enter__()
        cls.node = FakeNode().start()
        cls.gateways = []
        try:
            cls.a = cls.gateway()
            cls.b = cls.gateway()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for gw in cls.gateways:
            gw.__exit__(None, None, None)
        cls.node.stop()
        cls.etcd.__exit__()

    @classmethod
    def gateway(cls, etcd_url=None, node_url=None, extra=""):
        admin = free_port()
        gw = Gateway(conf="CopyRequestBody = true\njrpcAddr = %s\nEtcdURL = %s\nTaskLeaseTTL = %d\n"
                          "AdminAddr = 127.0.0.1:%d\n%s" % (node_url or cls.node.url, etcd_url or cls.etcd.url, TTL,
                                                            admin, extra))
        gw.admin_port = admin
        gw.__enter__()
        cls.gateways.append(gw)
        return gw

    def setUp(self):
        self.node.clear()
        self.chain = Chain(self.node)
        self.key = "k-%s-%d" % (self.id().rsplit(".", 1)[-1], time.monotonic_ns())

    def tearDown(self):
        self.chain.open.set()

    # -- helpers

    def send_tx(self, gw, body=b"payload", key=None, execer="user.demo", timeout=30):
        headers = {} if key is None else {KEY: key}
        return gw.request("POST", "/v1/tx/sendTX?execerName=" + execer, body=body, headers=headers, timeout=timeout)

    def metric(self, gw, name):
        with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % gw.admin_port, timeout=10) as r:
            text = r.read().decode()
        m = re.search(r"^%s (\d+)$" % re.escape(name), text, re.M)
        return int(m.group(1)) if m else 0

    def problem(self, answer, status, detail=None):
        got_status, headers, body = answer
        self.assertEqual(got_status, status, body)
        self.assertEqual(headers.get("content-type"), "application/problem+json")
        doc = json.loads(body)
        self.assertEqual(doc["status"], status)
        self.assertEqual(doc["type"], "about:blank")
        if detail is not None:
            self.assertEqual(doc["detail"], detail)
        self.assertNotIn("idempotent-replayed", headers)

    def in_background(self, call):
        out = {}
        t = threading.Thread(target=lambda: out.setdefault("answer", call()), daemon=True)
        t.start()
        return t, out

    def assert_same_answer(self, first, again):
        self.assertEqual(first[0], again[0])
        self.assertEqual(first[1].get("content-type"), again[1].get("content-type"))
        self.assertEqual(first[2], again[2])
        self.assertNotIn("idempotent-replayed", first[1])
        self.assertEqual(again[1].get("idempotent-replayed"), "true")

    def kill(self, gw):
        gw.proc.kill()
        gw.proc.wait(10)

    # -- the cases

    def test_the_same_key_twice_and_on_another_gateway_sends_once(self):
        sends = [
            ("sendTX", lambda gw, key: self.send_tx(gw, key=key)),
            ("createOrg", lambda gw, key: gw.request("POST", "/v1/contract/invoke",
                                                     body=json.dumps({"orgId": "o1", "orgName": "First"}),
                                                     headers=dict(JSON, funcName="createOrg", **{KEY: key}))),
            ("contract transfer", lambda gw, key: gw.request(
                "POST", "/v1/contract/invoke", body=json.dumps({"from": "o1", "to": "o2", "credit": 5}),
                headers=dict(JSON, funcName="transfer", **{KEY: key}))),
            ("account transfer", lambda gw, key: gw.request(
                "POST", "/v1/account/transfer", body="fromAddr=1A&toAddr=1B&amount=1.5",
                headers={"Content-Type": "application/x-www-form-urlencoded", KEY: key})),
        ]
        for name, send in sends:
            with self.subTest(name):
                self.node.clear()
                self.chain = Chain(self.node)
                key = self.key + name.replace(" ", "-")
                replays = self.metric(self.b, "vgate_idempotent_replays_total")
                first = send(self.a, key)
                self.assertEqual(first[0], 200, first)
                again = send(self.a, key)
                elsewhere = send(self.b, key)
                self.assert_same_answer(first, again)
                self.assert_same_answer(first, elsewhere)
                calls = self.node.requests(SEND) + self.node.requests(TO_ADDRESS)
                self.assertEqual(len(calls), 1, calls)
                self.assertEqual(self.metric(self.b, "vgate_idempotent_replays_total"), replays + 1)

    def test_without_the_header_every_send_goes(self):
        answers = [self.send_tx(self.a) for _ in range(2)]
        self.assertEqual(len(self.node.requests(SEND)), 2)
        for status, headers, body in answers:
            self.assertEqual(status, 200)
            self.assertEqual(headers.get("content-type"), "application/json; charset=utf-8")
            self.assertNotIn("idempotent-replayed", headers)
        self.assertNotEqual(answers[0][2], answers[1][2])  # two transactions, two hashes

    def test_the_same_key_with_another_request_is_422(self):
        first = self.send_tx(self.a, body=b"one", key=self.key)
        self.assertEqual(first[0], 200)
        others = [
            ("another body", lambda gw: self.send_tx(gw, body=b"two", key=self.key)),
            ("another executor", lambda gw: self.send_tx(gw, body=b"one", key=self.key, execer="user.other")),
            ("another route", lambda gw: gw.request("POST", "/v1/contract/invoke",
                                                    body=json.dumps({"orgId": "o1", "orgName": "First"}),
                                                    headers=dict(JSON, funcName="createOrg", **{KEY: self.key}))),
        ]
        for name, call in others:
            with self.subTest(name):
                self.problem(call(self.b), 422)
        self.assertEqual(len(self.node.requests(SEND)), 1)
        self.assertGreaterEqual(self.metric(self.b, 'vgate_idempotent_conflicts_total{kind="other_request"}'), 3)

    def test_in_flight_is_409_then_the_answer_is_given_again(self):
        self.chain.open.clear()
        t, out = self.in_background(lambda: self.send_tx(self.a, key=self.key))
        self.node.wait_requests(1, SEND)
        for gw in (self.a, self.b):
            self.problem(self.send_tx(gw, key=self.key), 409, "a request with this Idempotency-Key is in flight")
        self.chain.open.set()
        t.join(20)
        first = out["answer"]
        self.assertEqual(first[0], 200)
        self.assert_same_answer(first, self.send_tx(self.b, key=self.key))
        self.assertEqual(len(self.node.requests(SEND)), 1)

    def test_a_gateway_killed_mid_send_is_recovered_without_a_second_transaction(self):
        for forgotten in (False, True):
            with self.subTest(node_knows_it=not forgotten):
                self.node.clear()
                self.chain = Chain(self.node)
                self.chain.forget = forgotten
                key = "%s-%s" % (self.key, forgotten)
                doomed = self.gateway()
                self.chain.open.clear()
                self.in_background(lambda: self.send_tx(doomed, key=key, timeout=5))
                [sent] = self.node.wait_requests(1, SEND)
                self.kill(doomed)
                self.chain.open.set()
                fresh = self.gateway()
                # In flight until the dead gateway's lease ends, then answered.
                deadline = time.monotonic() + 10 * TTL
                while True:
                    answer = self.send_tx(fresh, key=key)
                    if answer[0] != 409 or time.monotonic() > deadline:
                        break
                    self.problem(answer, 409, "a request with this Idempotency-Key is in flight")
                    time.sleep(0.2)
                want = tx_hash(sent.params)
                self.assertEqual(answer[0], 200, answer)
                self.assertEqual(json.loads(answer[2]), want)
                self.assertNotIn("idempotent-replayed", answer[1])
                self.assertEqual([r.params["hash"] for r in self.node.requests(QUERY)], [want])
                # Never signed anew: a node that forgot it gets the very same bytes again.
                sends = self.node.requests(SEND)
                self.assertEqual({tx_hash(r.params) for r in sends}, {want})
                self.assertEqual({r.params["data"] for r in sends}, {sent.params["data"]})
                self.assertEqual(len(sends), 2 if forgotten else 1)
                # Learned now: given again from the record.
                self.assert_same_answer(answer, self.send_tx(self.a, key=key))

    def test_a_node_signed_transfer_of_unknown_outcome_is_never_sent_again(self):
        doomed = self.gateway()
        self.chain.open.clear()
        form = "fromAddr=1A&toAddr=1B&amount=2"
        headers = {"Content-Type": "application/x-www-form-urlencoded", KEY: self.key}
        self.in_background(lambda: doomed.request("POST", "/v1/account/transfer", body=form, headers=headers,
                                                  timeout=5))
        self.node.wait_requests(1, TO_ADDRESS)
        self.kill(doomed)
        self.chain.open.set()
        refused = self.metric(self.a, 'vgate_idempotent_unknown_outcomes_total{then="refused"}')
        deadline = time.monotonic() + 10 * TTL
        while True:
            answer = self.a.request("POST", "/v1/account/transfer", body=form, headers=headers)
            doc = json.loads(answer[2])
            if doc.get("detail") != "a request with this Idempotency-Key is in flight" or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.problem(answer, 409, "outcome unknown; not sent again")
        self.problem(self.b.request("POST", "/v1/account/transfer", body=form, headers=headers), 409,
                     "outcome unknown; not sent again")
        self.assertEqual(len(self.node.requests(TO_ADDRESS)), 1)
        self.assertEqual(self.node.requests(QUERY), [])
        self.assertEqual(self.metric(self.a, 'vgate_idempotent_unknown_outcomes_total{then="refused"}'), refused + 1)

    def test_a_send_that_timed_out_is_settled_by_the_next_retry_at_once(self):
        impatient = self.gateway(extra="jrpcTimeout = 1\n")
        form = "fromAddr=1A&toAddr=1B&amount=3"
        headers = {"Content-Type": "application/x-www-form-urlencoded", KEY: self.key + "-transfer"}
        self.chain.open.clear()
        first_tx = self.send_tx(impatient, key=self.key)
        first_transfer = impatient.request("POST", "/v1/account/transfer", body=form, headers=headers)
        self.chain.open.set()
        for status, _, body in (first_tx, first_transfer):
            self.assertEqual(status, 200)
            self.assertIn(b"Operation timed out", body)  # the answer of today: the failure as one JSON string
        # The gateway lives, but the send is no longer in flight: no lease to wait for.
        [sent] = self.node.requests(SEND)
        again = self.send_tx(impatient, key=self.key)
        self.assertEqual((again[0], json.loads(again[2])), (200, tx_hash(sent.params)))
        self.assertEqual(len(self.node.requests(SEND)), 1)
        self.problem(impatient.request("POST", "/v1/account/transfer", body=form, headers=headers), 409,
                     "outcome unknown; not sent again")
        self.assertEqual(len(self.node.requests(TO_ADDRESS)), 1)

    def test_a_send_that_reached_no_node_leaves_the_key_free(self):
        port = free_port()
        gw = self.gateway(node_url="http://127.0.0.1:%d" % port)
        form = "fromAddr=1A&toAddr=1B&amount=4"
        headers = {"Content-Type": "application/x-www-form-urlencoded", KEY: self.key}
        status, _, body = gw.request("POST", "/v1/account/transfer", body=form, headers=headers)
        self.assertEqual(status, 200)
        self.assertIn(b"Couldn't connect to server", body)
        with FakeNode(port=port) as late:
            Chain(late)
            status, headers_got, body = gw.request("POST", "/v1/account/transfer", body=form, headers=headers)
            self.assertEqual((status, json.loads(body)), (200, {"hash": "0xnodesigned"}))
            self.assertNotIn("idempotent-replayed", headers_got)
            self.assertEqual(len(late.requests(TO_ADDRESS)), 1)

    def test_an_answer_past_the_cap_is_not_kept(self):
        huge = "E" * 20000  # over the 16 KiB an answer may take in its record
        self.node.set(TO_ADDRESS, error=huge)
        form = "fromAddr=1A&toAddr=1B&amount=5"
        headers = {"Content-Type": "application/x-www-form-urlencoded", KEY: self.key}
        status, _, body = self.a.request("POST", "/v1/account/transfer", body=form, headers=headers)
        self.assertEqual((status, json.loads(body)), (200, huge))
        # Kept as a send of unknown outcome: the node-signed transfer is not sent again.
        self.problem(self.b.request("POST", "/v1/account/transfer", body=form, headers=headers), 409,
                     "outcome unknown; not sent again")
        self.assertEqual(len(self.node.requests(TO_ADDRESS)), 1)

    def test_malformed_keys_are_400_and_send_nothing(self):
        cases = [
            ("empty", [""], True),
            ("a space inside", ["a b"], True),
            ("256 characters", ["k" * 256], True),
            ("not ASCII", ["caf\xe9"], True),
            ("two fields", ["one", "two"], True),
            # Not a field value at all: the HTTP layer refuses the head before any action.
            ("DEL", ["a\x7f"], False),
        ]
        for name, values, problem in cases:
            with self.subTest(name):
                conn = http.client.HTTPConnection("127.0.0.1", self.a.port, timeout=10)
                try:
                    conn.putrequest("POST", "/v1/tx/sendTX?execerName=user.demo")
                    for v in values:
                        conn.putheader(KEY, v)
                    conn.putheader("Content-Length", "1")
                    conn.endheaders(b"x")
                    resp = conn.getresponse()
                    answer = (resp.status, {k.lower(): v for k, v in resp.getheaders()}, resp.read())
                finally:
                    conn.close()
                if problem:
                    self.problem(answer, 400, "Idempotency-Key must be one field of 1 to 255 visible ASCII characters")
                else:
                    self.assertEqual(answer[0], 400)
        self.assertEqual(self.send_tx(self.a, key="k" * 255)[0], 200)  # the longest that is allowed
        self.assertEqual(len(self.node.requests()), 1)

    def test_etcd_down_is_503_and_nothing_is_sent(self):
        with Etcd() as store:
            gw = self.gateway(etcd_url=store.url)
            store.stop()
            for name, call in [
                ("sendTX", lambda: self.send_tx(gw, key=self.key)),
                ("account transfer", lambda: gw.request("POST", "/v1/account/transfer", body="fromAddr=1A&toAddr=1B&amount=1",
                                                        headers={"Content-Type": "application/x-www-form-urlencoded",
                                                                 KEY: self.key})),
            ]:
                with self.subTest(name):
                    self.problem(call(), 503)
            self.assertEqual(self.node.requests(), [])
            self.assertEqual(self.send_tx(gw)[0], 200)  # without a key etcd is not asked


if __name__ == "__main__":
    unittest.main()
