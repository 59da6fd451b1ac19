"""Transaction lookups against the fake node: by hash (converted or raw hex)
and by address, with their parameters, 400 cases and answers."""
import json
import unittest

from tests.functional.fakenode import NodeGatewayCase

DETAIL = {
    "tx": {"execer": "coins", "payload": {"Value": {"Transfer": {"amount": 150000000, "note": "<n>"}}, "ty": 1},
           "rawPayload": "0x0a", "signature": {"ty": 1, "pubkey": "02pk", "signature": "30sg"},
           "fee": 1000000, "expire": 0, "nonce": 99, "from": "1F", "to": "1T", "amount": 150000000},
    "receipt": {"ty": 2, "tyName": "ExecOk", "logs": [
        {"ty": 6, "tyName": "LogExecTransfer", "rawLog": "0x02",
         "log": {"execaddr": "1E", "prev": {"balance": 100000000, "frozen": 0, "addr": "1F"},
                 "current": {"balance": 50000000, "frozen": 0, "addr": "1F"}}},
        {"ty": 1, "tyName": "LogErr", "log": "oops", "rawLog": "0x03"}]},
    "proofs": ["p"], "height": 10, "index": 2, "blockTime": 1600000000, "amount": 0,
    "fromAddr": "1F", "actionName": "transfer",
}
CONVERTED = {
    "tx": {"execer": "coins", "payload": {"Value": {"Transfer": {"amount": "1.5000", "note": "<n>"}}, "ty": 1},
           "rawpayload": "0x0a", "signature": {"ty": 1, "pubkey": "02pk", "signature": "30sg"},
           "fee": "0.0100", "expire": 0, "nonce": 99, "to": "1T", "amount": "1.5000", "from": "1F"},
    "receipt": {"ty": 2, "tyname": "ExecOk", "logs": [
        {"ty": 6, "tyname": "LogExecTransfer",
         "log": {"execAddr": "1E", "prev": {"balance": "1.0000", "frozen": "0.0000", "addr": "1F"},
                 "current": {"balance": "0.5000", "frozen": "0.0000", "addr": "1F"}}, "rawlog": "0x02"},
        {"ty": 1, "tyname": "LogErr", "log": "oops", "rawlog": "0x03"}]},
    "proofs": ["p"], "height": 10, "index": 2, "blocktime": 1600000000, "amount": "0.0000",
    "fromaddr": "1F", "actionname": "transfer",
}


def service_json(obj):
    text = json.dumps(obj, indent=4, ensure_ascii=False)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026").encode()


class TestTxLookup(NodeGatewayCase, unittest.TestCase):

    def test_query_by_hash_converted(self):
        self.node.set("Vantrel.QueryTransaction", result=DETAIL)
        for flag in ["false", "0", "f", "F", "FALSE", "False"]:
            with self.subTest(flag=flag):
                self.node.clear()
                self.node.set("Vantrel.QueryTransaction", result=DETAIL)
                status, _, body = self.call("GET", "/v1/tx/queryTxByHash?txHash=0xabc&isRawHex=" + flag)
                self.assertEqual((status, body), (200, service_json(CONVERTED)))
                self.assertEqual(self.sent("Vantrel.QueryTransaction"), '{"hash":"0xabc"}')

    def test_query_by_hash_undecoded_receipt_is_null(self):
        detail = dict(DETAIL, receipt={"ty": 2, "logs": [{"ty": 2, "log": {}}, {"ty": 500, "log": {}}]})
        self.node.set("Vantrel.QueryTransaction", result=detail)
        status, _, body = self.call("GET", "/v1/tx/queryTxByHash?txHash=0xabc&isRawHex=false")
        self.assertEqual(json.loads(body)["receipt"], None)
        self.assertIn("---The log with vlaue:500 is not decoded", self.gw.output())

    def test_query_by_hash_raw(self):
        for flag in ["true", "1", "t", "T", "TRUE", "True"]:
            with self.subTest(flag=flag):
                self.node.clear()
                self.node.set("Vantrel.GetHexTxByHash", result="0x0a05636f696e73")
                status, headers, body = self.call("GET", "/v1/tx/queryTxByHash?txHash=0xabc&isRawHex=" + flag)
                self.assertEqual((status, body), (200, b'"0x0a05636f696e73"'))
                self.assertEqual(self.sent("Vantrel.GetHexTxByHash"), '{"hash":"0xabc"}')
        self.node.set("Vantrel.GetHexTxByHash", result={"not": "text"})
        status, headers, body = self.call("GET", "/v1/tx/queryTxByHash?txHash=0xabc&isRawHex=1")
        self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
        self.assertIsInstance(json.loads(body), str)

    def test_query_by_hash_bad_requests(self):
        for query in ["txHash=0xabc", "txHash=0xabc&isRawHex=", "txHash=0xabc&isRawHex=yes",
                      "txHash=0xabc&isRawHex=tRue", "isRawHex=true", "txHash=&isRawHex=true"]:
            with self.subTest(query=query):
                status, _, body = self.call("GET", "/v1/tx/queryTxByHash?" + query)
                self.assertEqual((status, body), (400, b""))
        self.assertEqual(self.node.requests(), [])

    def test_query_by_addr(self):
        cases = [
            ("", "{}"),
            ("?addr=1A&flag=1&count=10&direction=1&height=5&index=2",
             '{"addr":"1A","flag":1,"count":10,"direction":1,"height":5,"index":2}'),
            ("?addr=1A&flag=x&count=99999999999&direction=-1&height=99999999999999999999&index=-1.5",
             '{"addr":"1A","count":2147483647,"direction":-1,"height":9223372036854775807}'),
            ("?height=-99999999999999999999&flag=-99999999999", '{"flag":-2147483648,"height":-9223372036854775808}'),
        ]
        for query, params in cases:
            with self.subTest(query=query):
                self.node.clear()
                self.node.set("Vantrel.GetTxByAddr", result={"txInfos": [{"hash": "h", "height": 1, "index": 0, "x": 1}]})
                status, _, body = self.call("GET", "/v1/tx/queryTxByAddr" + query)
                self.assertEqual((status, body), (200, service_json({"txInfos": [{"hash": "h", "height": 1, "index": 0}]})))
                self.assertEqual(self.sent("Vantrel.GetTxByAddr"), params)

    def test_node_error(self):
        self.node.set("Vantrel.GetTxByAddr", error="ErrTxNotExist")
        status, headers, body = self.call("GET", "/v1/tx/queryTxByAddr?addr=1A")
        self.assertEqual((status, json.loads(body)), (200, "ErrTxNotExist"))
        self.node.set("Vantrel.QueryTransaction", error="ErrTxNotExist")
        status, headers, body = self.call("GET", "/v1/tx/queryTxByHash?txHash=h&isRawHex=0")
        self.assertEqual((status, json.loads(body)), (200, "ErrTxNotExist"))


if __name__ == "__main__":
    unittest.main()
