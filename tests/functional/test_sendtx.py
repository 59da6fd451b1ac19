"""SendTx against the fake node: the signed transaction it sends, decoded and
checked field by field and signature, the 400 cases and node failures."""
import json
import unittest

from tests.functional.fakenode import NodeGatewayCase
from tests.functional import txdecode

SEND = "Vantrel.SendTransaction"


class TestSendTx(NodeGatewayCase, unittest.TestCase):

    def send(self, execer, body, result="0xhash"):
        self.node.set(SEND, result=result)
        path = "/v1/tx/sendTX" if execer is None else "/v1/tx/sendTX?execerName=" + execer
        return self.call("POST", path, body=body)

    def sent_txs(self):
        txs = []
        for req in self.node.requests(SEND):
            self.assertEqual(list(req.params.keys()), ["data"], req.body)
            txs.append(txdecode.decode_hex_tx(req.params["data"]))
        return txs

    def test_address_rule_of_the_checker(self):
        self.assertEqual(txdecode.address_of(b"\x02" + bytes(32)), "15wJjXvfQzo3SXqoWGbWZmNYND1Si4siqV")

    def test_signed_transaction_sent(self):
        bodies = [b"hello", b"\x00\x01\xff binary \r\n", b'{"json": [1, 2]}', b"x" * 99000]
        for body in bodies:
            with self.subTest(body=body[:20]):
                self.node.clear()
                status, headers, answer = self.send("user.test", body, result="0xabc<>")
                self.assertEqual(status, 200)
                self.assertEqual(headers.get("content-type"), "application/json; charset=utf-8")
                self.assertEqual(answer, b'"0xabc\\u003c\\u003e"')
                [tx] = self.sent_txs()
                self.assertEqual(tx["order"], sorted(tx["order"]))
                self.assertEqual(tx["execer"], b"user.test")
                self.assertEqual(tx["payload"], body)
                self.assertEqual(tx["fee"], 1000000)
                self.assertEqual(tx["expire"], 0)
                self.assertNotIn(5, tx["order"])
                self.assertTrue(0 <= tx["nonce"] <= 2 ** 63 - 1)
                sig = tx["signature"]
                self.assertEqual(sig["ty"], 1)
                self.assertEqual(len(sig["pubkey"]), 33)
                self.assertIn(sig["pubkey"][0], (2, 3))
                self.assertLessEqual(len(sig["signature"]), 72)
                self.assertEqual(tx["to"], txdecode.address_of(sig["pubkey"]))
                self.assertTrue(txdecode.sigverify(sig["pubkey"], sig["signature"], tx["unsigned"]))
                # the checker does say no: the same signature over other bytes
                self.assertFalse(txdecode.sigverify(sig["pubkey"], sig["signature"], tx["unsigned"] + b"\x00"))

    def test_two_sends_differ(self):
        for _ in range(2):
            status, _, _ = self.send("coins", b"same body")
            self.assertEqual(status, 200)
        a, b = self.sent_txs()
        self.assertEqual(a["payload"], b["payload"])
        self.assertNotEqual(a["to"], b["to"])
        self.assertNotEqual(a["signature"]["pubkey"], b["signature"]["pubkey"])
        self.assertNotEqual(a["signature"]["signature"], b["signature"]["signature"])
        self.assertNotEqual(a["nonce"], b["nonce"])

    def test_bad_requests_send_nothing(self):
        cases = [
            ("no execerName", None, b"body"),
            ("empty execerName", "", b"body"),
            ("empty body", "coins", b""),
            ("no body", "coins", None),
        ]
        for name, execer, body in cases:
            with self.subTest(name):
                self.node.clear()
                status, _, answer = self.send(execer, body)
                self.assertEqual(status, 400)
                self.assertEqual(answer, b"")
                self.assertEqual(self.node.requests(), [])

    def test_node_failures_answer_error_text(self):
        cases = [
            ("node error", {"error": "ErrTxFeeTooLow"}, "ErrTxFeeTooLow"),
            ("result not a text", {"result": {"hash": "0x1"}}, None),
        ]
        for name, reply, message in cases:
            with self.subTest(name):
                self.node.clear()
                self.node.set(SEND, **reply)
                status, headers, answer = self.call("POST", "/v1/tx/sendTX?execerName=coins", body=b"b")
                self.assertEqual(status, 200)
                self.assertEqual(headers.get("content-type"), "application/json; charset=utf-8")
                text = json.loads(answer)
                self.assertIsInstance(text, str)
                if message is not None:
                    self.assertEqual(text, message)
                    self.assertIn(message, self.gw.output())
                else:
                    self.assertNotEqual(text, "")
                self.assertEqual(len(self.node.requests(SEND)), 1)

    def test_payload_over_the_ledger_size_limit(self):
        # Refused as the node's failure would be, and the node is not called;
        # a payload that fits is sent as before.
        cases = [
            ("sendTX, one byte over", "/v1/tx/sendTX?execerName=user.x", b"p" * 100001, None),
            ("sendTX, far over", "/v1/tx/sendTX?execerName=coins", b"\x00" * (3 * 10 ** 6), None),
            ("sendTX, fits", "/v1/tx/sendTX?execerName=user.x", b"p" * 99000, "0xhash"),
            ("createOrg, long name", "/v1/contract/invoke",
             json.dumps({"orgId": "o", "orgName": "n" * 100001}).encode(), None),
            ("createOrg, fits", "/v1/contract/invoke",
             json.dumps({"orgId": "o", "orgName": "n" * 99000}).encode(), "0xhash"),
        ]
        for name, path, body, sent in cases:
            with self.subTest(name):
                self.node.clear()
                self.node.set(SEND, result="0xhash")
                before = self.gw.output()
                status, headers, answer = self.call("POST", path, body=body,
                                                    headers={"funcName": "createOrg",
                                                             "Content-Type": "application/octet-stream"})
                self.assertEqual(status, 200)
                self.assertEqual(headers.get("content-type"), "application/json; charset=utf-8")
                new = self.gw.output()[len(before):]
                if sent is None:
                    self.assertEqual(json.loads(answer), "ErrTxMsgSizeTooBig")
                    self.assertEqual(self.node.requests(), [])
                    # On standard error, as a failing send is.
                    self.assertIn("\nErrTxMsgSizeTooBig\n", "\n" + new)
                else:
                    self.assertEqual(json.loads(answer), sent)
                    self.assertEqual(len(self.node.requests(SEND)), 1)
                    self.assertNotIn("ErrTxMsgSizeTooBig", new)


if __name__ == "__main__":
    unittest.main()
