"""Block and peer endpoints against the fake node: the exact parameter each
sends, the 400 cases, and the answer (re-encoded or converted)."""
import json
import unittest

from tests.functional.fakenode import FakeNode, NodeGatewayCase
from tests.functional import harness

HEADER = {"version": 1, "parentHash": "0xp", "txHash": "0xt", "stateHash": "0xs",
          "height": 12, "blockTime": 1600000000, "txCount": 3, "hash": "0xh"}


def indented(obj):
    return json.dumps(obj, indent=4, ensure_ascii=False).encode()


class TestBlock(NodeGatewayCase, unittest.TestCase):

    def test_parameters_sent(self):
        cases = [
            ("/v1/block/getLastHeader", "Vantrel.GetLastHeader", "null"),
            ("/v1/block/getBlockHashByHeight?height=0", "Vantrel.GetBlockHash", "{}"),
            ("/v1/block/getBlockHashByHeight?height=-7", "Vantrel.GetBlockHash", '{"height":-7}'),
            ("/v1/block/getBlockHashByHeight?height=9223372036854775807", "Vantrel.GetBlockHash",
             '{"height":9223372036854775807}'),
            ("/v1/block/getBlockViewByHash?blockHash=0xAB%3Cc%3E", "Vantrel.GetBlockOverview",
             '{"hash":"0xAB\\u003cc\\u003e"}'),
            ("/v1/block/getBlockHeaders?startHeight=0&endHeight=5&detail=false", "Vantrel.GetHeaders",
             '{"end":5}'),
            ("/v1/block/getBlockHeaders?startHeight=3&endHeight=1&detail=T", "Vantrel.GetHeaders",
             '{"start":3,"end":1,"isDetail":true}'),
            ("/v1/block/getBlockList?startHeight=0&endHeight=5&detail=false", "Vantrel.GetBlocks",
             '{"start":0,"end":5,"isDetail":false}'),
            ("/v1/block/getBlockList?startHeight=1&endHeight=2&detail=1", "Vantrel.GetBlocks",
             '{"start":1,"end":2,"isDetail":true}'),
            ("/v1/block/getBlockList?startHeight=1&endHeight=2&detail=TRUE", "Vantrel.GetBlocks",
             '{"start":1,"end":2,"isDetail":true}'),
            ("/v1/peer/getPeers", "Vantrel.GetPeerInfo", "null"),
        ]
        for path, method, params in cases:
            with self.subTest(path=path):
                self.node.clear()
                status, _, _ = self.call("GET", path)
                self.assertEqual(status, 200)
                self.assertEqual(self.sent(method), params)
                req = self.node.requests(method)[0]
                self.assertEqual(req.header("Content-Type"), "application/json")

    def test_bad_requests_make_no_call(self):
        paths = [
            "/v1/block/getBlockHashByHeight",
            "/v1/block/getBlockHashByHeight?height=",
            "/v1/block/getBlockHashByHeight?height=abc",
            "/v1/block/getBlockHashByHeight?height=1.5",
            "/v1/block/getBlockHashByHeight?height=9223372036854775808",
            "/v1/block/getBlockViewByHash",
            "/v1/block/getBlockViewByHash?blockHash=",
            "/v1/block/getBlockHeaders?startHeight=0&endHeight=5",
            "/v1/block/getBlockHeaders?startHeight=0&endHeight=5&detail=yes",
            "/v1/block/getBlockHeaders?startHeight=x&endHeight=5&detail=true",
            "/v1/block/getBlockHeaders?endHeight=5&detail=true",
            "/v1/block/getBlockList?startHeight=0&detail=true",
            "/v1/block/getBlockList?startHeight=0&endHeight=5&detail=on",
        ]
        for path in paths:
            with self.subTest(path=path):
                status, headers, body = self.call("GET", path)
                self.assertEqual((status, body), (400, b""))
        self.assertEqual(self.node.requests(), [])

    def test_reencoded_answers(self):
        cases = [
            ("/v1/block/getLastHeader", "Vantrel.GetLastHeader", dict(HEADER, unknown="x"), HEADER),
            ("/v1/block/getLastHeader", "Vantrel.GetLastHeader", {"height": 3},
             {"version": 0, "parentHash": "", "txHash": "", "stateHash": "", "height": 3,
              "blockTime": 0, "txCount": 0, "hash": ""}),
            ("/v1/block/getBlockHashByHeight?height=1", "Vantrel.GetBlockHash", {"hash": "0x<&>"}, {"hash": "0x<&>"}),
            ("/v1/block/getBlockViewByHash?blockHash=h", "Vantrel.GetBlockOverview",
             {"head": HEADER, "txCount": 2, "txHashes": ["a", "b"]},
             {"head": HEADER, "txCount": 2, "txHashes": ["a", "b"]}),
            ("/v1/block/getBlockViewByHash?blockHash=h", "Vantrel.GetBlockOverview", {"txHashes": []},
             {"head": None, "txCount": 0, "txHashes": []}),
            ("/v1/block/getBlockHeaders?startHeight=1&endHeight=1&detail=0", "Vantrel.GetHeaders",
             {"items": [HEADER]}, {"items": [HEADER]}),
            ("/v1/peer/getPeers", "Vantrel.GetPeerInfo",
             {"peers": [{"addr": "1.2.3.4", "port": 13802, "name": "n", "mempoolSize": 1, "self": True,
                         "header": HEADER, "more": 1}]},
             {"peers": [{"addr": "1.2.3.4", "port": 13802, "name": "n", "mempoolSize": 1, "self": True,
                         "header": HEADER}]}),
            ("/v1/peer/getPeers", "Vantrel.GetPeerInfo", {}, {"peers": None}),
        ]
        for path, method, result, want in cases:
            with self.subTest(path=path, result=result):
                self.node.set(method, result=result)
                status, headers, body = self.call("GET", path)
                self.assertEqual(status, 200)
                self.assertNotIn("application/json", headers.get("content-type", ""))
                expected = indented(want).replace(b"<", b"\\u003c").replace(b">", b"\\u003e").replace(b"&", b"\\u0026")
                self.assertEqual(body, expected)

    def test_block_list_is_converted(self):
        self.node.set("Vantrel.GetBlocks", result={"items": [{
            "block": {"version": 1, "parentHash": "p", "txHash": "t", "stateHash": "s", "height": 5,
                      "blockTime": 9, "txs": [{"execer": "coins", "payload": {"Value": {"Transfer": {"amount": 150000000}}, "ty": 1},
                                              "rawPayload": "0x", "signature": {"ty": 1, "pubkey": "pk", "signature": "sg"},
                                              "fee": 100000, "expire": 0, "nonce": 4, "from": "F", "to": "T", "amount": 150000000}]},
            "recipts": [{"ty": 2, "tyName": "ExecOk", "logs": [
                {"ty": 2, "tyName": "LogFee", "log": {"prev": {"balance": 300000000, "addr": "F"},
                                                      "current": {"balance": 299900000, "addr": "F"}}, "rawLog": "0x01"}]},
                        {"ty": 2, "tyName": "ExecOk", "logs": [{"ty": 999, "log": {}}]}]}]})
        status, _, body = self.call("GET", "/v1/block/getBlockList?startHeight=5&endHeight=5&detail=true")
        self.assertEqual(status, 200)
        self.assertEqual(body, indented({"items": [{
            "block": {"version": 1, "parenthash": "p", "txhash": "t", "statehash": "s", "height": 5, "blocktime": 9,
                      "txs": [{"execer": "coins", "payload": {"Value": {"Transfer": {"amount": "1.5000"}}, "ty": 1},
                               "rawpayload": "0x", "signature": {"ty": 1, "pubkey": "pk", "signature": "sg"},
                               "fee": "0.0010", "expire": 0, "nonce": 4, "to": "T", "amount": "1.5000", "from": "F"}]},
            "receipts": [{"ty": 2, "tyname": "ExecOk", "logs": [
                {"ty": 2, "tyname": "LogFee", "log": {"prev": {"balance": "3.0000", "frozen": "0.0000", "addr": "F"},
                                                      "current": {"balance": "2.9990", "frozen": "0.0000", "addr": "F"}},
                 "rawlog": "0x01"}]}, None]}]}))
        self.assertIn("---The log with vlaue:999 is not decoded --------------------", self.gw.output())

    def test_large_block_list_is_whole(self):
        # About 5 MB of answer: sent in several pieces, received as one body.
        item = {"block": {"version": 1, "parentHash": "p" * 66, "txHash": "t", "stateHash": "s", "height": 5,
                          "blockTime": 9, "txs": [{"execer": "coins", "payload": {"Value": {"Transfer": {"amount": 150000000, "note": "pay"}}},
                                                   "fee": 100000, "nonce": 4, "from": "F", "to": "T", "amount": 150000000}] * 3},
                "recipts": [{"ty": 2, "tyName": "ExecOk", "logs": [
                    {"ty": 2, "tyName": "LogFee", "log": {"prev": {"balance": 300000000, "addr": "F"}}, "rawLog": "0x01"}]}]}
        want = {"block": {"version": 1, "parenthash": "p" * 66, "txhash": "t", "statehash": "s", "height": 5, "blocktime": 9,
                          "txs": [{"execer": "coins", "payload": {"Value": {"Transfer": {"amount": "1.5000", "note": "pay"}}},
                                   "rawpayload": "", "signature": None, "fee": "0.0010", "expire": 0, "nonce": 4, "to": "T",
                                   "amount": "1.5000", "from": "F"}] * 3},
                "receipts": [{"ty": 2, "tyname": "ExecOk", "logs": [
                    {"ty": 2, "tyname": "LogFee", "log": {"prev": {"balance": "3.0000", "frozen": "0.0000", "addr": "F"}},
                     "rawlog": "0x01"}]}]}
        self.node.set("Vantrel.GetBlocks", result={"items": [item] * 2500})
        status, headers, body = self.call("GET", "/v1/block/getBlockList?startHeight=1&endHeight=2500&detail=true")
        self.assertEqual(status, 200)
        self.assertGreater(len(body), 4 << 20)
        self.assertEqual(int(headers["content-length"]), len(body))
        self.assertEqual(body, indented({"items": [want] * 2500}))

    def test_empty_block_list(self):
        self.node.set("Vantrel.GetBlocks", result={"items": [{"block": {"height": 1}, "recipts": []}]})
        status, _, body = self.call("GET", "/v1/block/getBlockList?startHeight=1&endHeight=1&detail=false")
        self.assertEqual(body, indented({"items": [{"block": {
            "version": 0, "parenthash": "", "txhash": "", "statehash": "", "height": 1, "blocktime": 0, "txs": None},
            "receipts": None}]}))
        self.node.set("Vantrel.GetBlocks", result={})
        status, _, body = self.call("GET", "/v1/block/getBlockList?startHeight=1&endHeight=1&detail=false")
        self.assertEqual(body, indented({"items": None}))

    def test_node_errors_are_json_texts(self):
        cases = [
            (dict(error="ErrNotFound"), "ErrNotFound"),
            (dict(error=""), "unspecified error"),
            (dict(), "invalid error <nil>"),
            (dict(error={"code": 1}), 'invalid error {"code":1}'),
        ]
        for plan, message in cases:
            with self.subTest(plan=plan):
                self.node.set("Vantrel.GetLastHeader", **plan)
                status, headers, body = self.call("GET", "/v1/block/getLastHeader")
                self.assertEqual(status, 200)
                self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
                self.assertEqual(json.loads(body), message)
        self.assertIn("rpc.Call have err:ErrNotFound", self.gw.output())

    def test_http_500_answer_is_read_like_200(self):
        self.node.set("Vantrel.GetBlockHash", result={"hash": "0x5"}, status=500)
        status, _, body = self.call("GET", "/v1/block/getBlockHashByHeight?height=5")
        self.assertEqual((status, body), (200, b'{\n    "hash": "0x5"\n}'))


class TestNodeStopped(unittest.TestCase):
    def test_every_action_answers_a_json_text(self):
        node = FakeNode()
        url = node.url
        node.stop()  # nothing listens there any more
        with harness.Gateway(conf="jrpcAddr = %s\n" % url) as gw:
            for path in ["/v1/block/getLastHeader", "/v1/block/getBlockHashByHeight?height=1",
                         "/v1/block/getBlockViewByHash?blockHash=h",
                         "/v1/block/getBlockHeaders?startHeight=1&endHeight=2&detail=1",
                         "/v1/block/getBlockList?startHeight=1&endHeight=2&detail=1", "/v1/peer/getPeers"]:
                with self.subTest(path=path):
                    status, headers, body = gw.request("GET", path)
                    self.assertEqual(status, 200)
                    self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
                    message = json.loads(body)
                    self.assertIsInstance(message, str)
                    self.assertIn(url, message)


if __name__ == "__main__":
    unittest.main()
