"""The credit-blacklist contract endpoint against the fake node: createOrg and
transfer send a signed transaction whose payload is a BlackAction (decoded
and checked here), queryOrgById calls Vantrel.Query, and every other
combination of method and funcName answers 200 with nothing."""
import datetime
import json
import re
import unittest

from tests.functional.fakenode import NodeGatewayCase
from tests.functional import txdecode

SEND = "Vantrel.SendTransaction"
QUERY = "Vantrel.Query"
PATH = "/v1/contract/invoke"
TIME = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$")
HEX32 = re.compile(r"^[0-9a-f]{32}$")


class TestContract(NodeGatewayCase, unittest.TestCase):

    def invoke(self, method, func, body=None, headers=None):
        h = dict(headers or {})
        if func is not None:
            h["funcName"] = func
        return self.call(method, PATH, body=body, headers=h)

    def sent_tx(self):
        [req] = self.node.requests(SEND)
        self.assertEqual(list(req.params.keys()), ["data"], req.body)
        tx = txdecode.decode_hex_tx(req.params["data"])
        # the ledger transaction of every contract action
        self.assertEqual(tx["order"], sorted(tx["order"]))
        self.assertEqual(tx["execer"], b"user.blacklist")
        self.assertEqual(tx["fee"], 1000000)
        self.assertNotIn(5, tx["order"])  # expire 0
        self.assertNotIn(6, tx["order"])  # no nonce
        sig = tx["signature"]
        self.assertEqual(sig["ty"], 1)
        self.assertEqual(tx["to"], txdecode.address_of(sig["pubkey"]))
        self.assertTrue(txdecode.sigverify(sig["pubkey"], sig["signature"], tx["unsigned"]))
        return tx

    def check_times(self, record, before, after):
        for key in ("createTime", "updateTime"):
            self.assertRegex(record[key], TIME)
            t = datetime.datetime.strptime(record[key], "%Y-%m-%d %H:%M:%S.%f")
            self.assertLessEqual(before.replace(microsecond=before.microsecond // 1000 * 1000), t)
            self.assertLessEqual(t, after)
        self.assertLessEqual(record["createTime"], record["updateTime"])

    def test_create_org(self):
        self.node.set(SEND, result="0xorg")
        body = {"orgId": "o1", "orgName": "n", "orgAddr": "mine", "createTime": "x", "orgCredit": 7, "docType": "d"}
        before = datetime.datetime.now()
        status, headers, answer = self.invoke("POST", "createOrg", json.dumps(body))
        after = datetime.datetime.now()
        self.assertEqual(status, 200)
        self.assertEqual(answer, b'"0xorg"')
        self.assertEqual(headers.get("content-type"), "application/json; charset=utf-8")
        tx = self.sent_tx()
        func, member, org, order = txdecode.decode_black_action(tx["payload"])
        self.assertEqual((func, member, order), ("createOrg", 3, [2, 3]))
        self.assertEqual((org["orgId"], org["orgName"], org["orgCredit"], org["docType"]), ("o1", "n", 7, "d"))
        self.assertRegex(org["orgAddr"], HEX32)
        self.check_times(org, before, after)

    def test_transfer(self):
        self.node.set(SEND, result="0xtr")
        before = datetime.datetime.now()
        status, _, answer = self.invoke("POST", "transfer",
                                        '{"FROM":"a","to":"b","credit":1,"txId":"mine","unknown":{"x":[1]}}')
        after = datetime.datetime.now()
        self.assertEqual((status, answer), (200, b'"0xtr"'))
        tx = self.sent_tx()
        func, member, tr, order = txdecode.decode_black_action(tx["payload"])
        self.assertEqual((func, member, order), ("transfer", 4, [2, 4]))
        self.assertEqual((tr["from"], tr["to"], tr["credit"]), ("a", "b", 1))
        self.assertRegex(tr["txId"], HEX32)
        self.check_times(tr, before, after)

    def test_two_identical_creates_differ(self):
        self.node.set(SEND, result="0x1")
        txs = []
        for _ in range(2):
            self.node.clear()
            self.node.set(SEND, result="0x1")
            status, _, _ = self.invoke("POST", "createOrg", '{"orgId":"o1","orgName":"n"}')
            self.assertEqual(status, 200)
            txs.append(self.sent_tx())
        a, b = txs
        self.assertNotEqual(a["to"], b["to"])
        self.assertNotEqual(a["signature"]["signature"], b["signature"]["signature"])
        org_a = txdecode.decode_black_action(a["payload"])[2]
        org_b = txdecode.decode_black_action(b["payload"])[2]
        self.assertNotEqual(org_a["orgAddr"], org_b["orgAddr"])

    def test_bad_requests_send_nothing(self):
        cases = [
            ("createOrg", '{"orgId":"o1"}'),
            ("createOrg", '{"orgName":"n"}'),
            ("createOrg", '{"orgId":"","orgName":"n"}'),
            ("createOrg", "{}"),
            ("transfer", '{"from":"a","to":"b","credit":0}'),
            ("transfer", '{"from":"a","to":"b","credit":-1}'),
            ("transfer", '{"from":"a","to":"b"}'),
            ("transfer", '{"to":"b","credit":1}'),
            ("transfer", '{"from":"a","credit":1}'),
        ]
        for func, body in cases:
            with self.subTest(func=func, body=body):
                self.node.clear()
                status, _, answer = self.invoke("POST", func, body)
                self.assertEqual((status, answer), (400, b""))
                self.assertEqual(self.node.requests(), [])

    def test_decoder_errors_answer_text_and_send_nothing(self):
        cases = [
            ("createOrg", "not json"),
            ("createOrg", ""),
            ("createOrg", '{"orgId":5,"orgName":"n"}'),
            ("createOrg", '{"orgId":"o1","orgName":"n","orgCredit":"7"}'),
            ("createOrg", '{"orgId":"o1","orgName":"n","orgCredit":1.5}'),
            ("createOrg", '["o1"]'),
            ("transfer", '{"from":"a","to":"b","credit":"5"}'),
            ("transfer", '{"from":"a","to":"b","credit":99999999999999999999}'),
            ("transfer", '{"from":"a","to":"b","credit":1} trailing'),
        ]
        for func, body in cases:
            with self.subTest(func=func, body=body):
                self.node.clear()
                status, headers, answer = self.invoke("POST", func, body)
                self.assertEqual(status, 200)
                self.assertEqual(headers.get("content-type"), "application/json; charset=utf-8")
                text = json.loads(answer)
                self.assertIsInstance(text, str)
                self.assertNotEqual(text, "")
                self.assertEqual(self.node.requests(), [])

    def test_query_org_by_id(self):
        cases = [
            ({"orgId": "o1"}, '{"execer":"user.blacklist","funcName":"queryOrgById","payload":{"orgId":"o1"}}'),
            ({}, '{"execer":"user.blacklist","funcName":"queryOrgById","payload":{}}'),
            ({"ORGID": "<&>"},
             '{"execer":"user.blacklist","funcName":"queryOrgById","payload":{"orgId":"\\u003c\\u0026\\u003e"}}'),
        ]
        for headers, params in cases:
            with self.subTest(headers=headers):
                self.node.clear()
                self.node.set(QUERY, result={"orgName": "n", "orgId": "o1", "list": [1, {}]})
                status, _, answer = self.invoke("GET", "queryOrgById", headers=headers)
                self.assertEqual(status, 200)
                self.assertEqual(self.sent(QUERY), params)
                self.assertEqual(answer, json.dumps({"list": [1, {}], "orgId": "o1", "orgName": "n"},
                                                     indent=4).encode())

    def test_node_failures(self):
        self.node.set(QUERY, error="org not found")
        status, headers, answer = self.invoke("GET", "queryOrgById", headers={"orgId": "x"})
        self.assertEqual((status, answer), (200, b'"org not found"'))
        self.node.set(SEND, error="ErrTxFeeTooLow")
        status, headers, answer = self.invoke("POST", "createOrg", '{"orgId":"o1","orgName":"n"}')
        self.assertEqual((status, answer), (200, b'"ErrTxFeeTooLow"'))
        self.assertEqual(headers.get("content-type"), "application/json; charset=utf-8")

    def test_other_combinations_answer_nothing(self):
        cases = [
            ("GET", "createOrg", None),
            ("GET", "transfer", None),
            ("POST", "queryOrgById", "{}"),
            ("POST", None, '{"orgId":"o1","orgName":"n"}'),
            ("GET", None, None),
            ("POST", "CreateOrg", '{"orgId":"o1","orgName":"n"}'),
            ("POST", "deleteOrg", '{"orgId":"o1","orgName":"n"}'),
        ]
        for method, func, body in cases:
            with self.subTest(method=method, func=func):
                self.node.clear()
                status, headers, answer = self.invoke(method, func, body)
                self.assertEqual((status, answer), (200, b""))
                self.assertEqual(self.node.requests(), [])

    def test_header_name_without_letter_case(self):
        self.node.set(SEND, result="0x2")
        status, _, answer = self.call("POST", PATH, body='{"orgId":"o1","orgName":"n"}',
                                      headers={"FUNCNAME": "createOrg"})
        self.assertEqual((status, answer), (200, b'"0x2"'))
        self.sent_tx()


if __name__ == "__main__":
    unittest.main()
