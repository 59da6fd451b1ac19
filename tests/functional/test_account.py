"""Account endpoints against the fake node: parameters sent, 400 cases,
answers, the transfer amount arithmetic and secrets kept out of the output."""
import json
import unittest

from tests.functional.fakenode import NodeGatewayCase

WALLET_ACCOUNT = {"acc": {"currency": 0, "balance": 250000000, "frozen": 0, "addr": "1Addr"}, "label": "L"}
WALLET_RESULT = b'{\n    "acc": {\n        "balance": "2.5000",\n        "frozen": "0.0000",\n        "addr": "1Addr"\n    },\n    "label": "L"\n}'


class TestAccount(NodeGatewayCase, unittest.TestCase):

    def test_get_accounts(self):
        self.node.set("Vantrel.GetAccounts", result={"wallets": [
            {"acc": {"currency": 1, "balance": 100000000, "frozen": 1, "addr": "1A"}, "label": "a"},
            {"label": "b"}]})
        status, _, body = self.call("GET", "/v1/account/getAccounts")
        self.assertEqual(status, 200)
        self.assertEqual(self.sent("Vantrel.GetAccounts"), "null")
        self.assertEqual(json.loads(body), {"wallets": [
            {"acc": {"currency": 1, "balance": "1.0000", "frozen": "0.0000", "addr": "1A"}, "label": "a"},
            {"acc": {"balance": "0.0000", "frozen": "0.0000"}, "label": "b"}]})
        self.node.set("Vantrel.GetAccounts", result={"wallets": []})
        self.assertEqual(self.call("GET", "/v1/account/getAccounts")[2], b'{\n    "wallets": null\n}')

    def test_wallet_account_actions(self):
        cases = [
            ("POST", "/v1/account/createAccount", {"label": "L"}, "Vantrel.NewAccount", '{"label":"L"}'),
            ("PUT", "/v1/account/setLabel", {"label": "L", "addr": "1Addr"}, "Vantrel.SetLabl",
             '{"addr":"1Addr","label":"L"}'),
            ("PUT", "/v1/account/setLabel", {}, "Vantrel.SetLabl", "{}"),
            ("PUT", "/v1/account/importKey", {"privateKey": "0xk3y", "LABEL": "L"}, "Vantrel.ImportPrivkey",
             '{"privkey":"0xk3y","label":"L"}'),
        ]
        for verb, path, headers, method, params in cases:
            with self.subTest(path=path, headers=headers):
                self.node.clear()
                self.node.set(method, result=WALLET_ACCOUNT)
                status, _, body = self.call(verb, path, headers=headers)
                self.assertEqual((status, body), (200, WALLET_RESULT))
                self.assertEqual(self.sent(method), params)

    def test_bad_requests_make_no_call(self):
        cases = [
            ("POST", "/v1/account/createAccount", {}),
            ("POST", "/v1/account/createAccount", {"label": ""}),
            ("PUT", "/v1/account/importKey", {"privateKey": "k"}),
            ("PUT", "/v1/account/importKey", {"label": "L"}),
            ("GET", "/v1/account/getBalance?addr=1A", {}),
            ("GET", "/v1/account/getBalance?execer=coins", {}),
            ("GET", "/v1/account/getBalance?addr=&execer=coins", {}),
        ]
        for verb, path, headers in cases:
            with self.subTest(path=path, headers=headers):
                status, _, body = self.call(verb, path, headers=headers)
                self.assertEqual((status, body), (400, b""))
        self.assertEqual(self.node.requests(), [])

    def test_get_balance(self):
        self.node.set("Vantrel.GetBalance", result=[{"currency": 0, "balance": 1, "frozen": 0, "addr": "1A"},
                                                   {"balance": 5, "addr": "1B"}])
        status, _, body = self.call("GET", "/v1/account/getBalance?addr=1A&execer=coins")
        self.assertEqual(self.sent("Vantrel.GetBalance"), '{"addresses":["1A"],"execer":"coins"}')
        self.assertEqual((status, body),
                         (200, b'{\n    "balance": "0.0000",\n    "frozen": "0.0000",\n    "addr": "1A"\n}'))
        self.node.set("Vantrel.GetBalance", result=[])
        status, headers, body = self.call("GET", "/v1/account/getBalance?addr=1A&execer=none")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
        self.assertIsInstance(json.loads(body), str)
        self.assertIn("rpc.CallBack have err:", self.gw.output())

    def test_get_balance_unsupported_execer(self):
        for execer in ["Coins", "user.blacklist", "coins "]:
            with self.subTest(execer=execer):
                status, headers, body = self.call(
                    "GET", "/v1/account/getBalance?addr=1A&execer=" + execer.replace(" ", "%20"))
                self.assertEqual((status, body), (200, b""))
                self.assertNotIn("content-type", headers)
        self.assertEqual(self.node.requests(), [])
        self.assertIn("only none, coins, hashlock, retrieve, ticket, token, trade,blacklist supported\n",
                      self.gw.output())
        for execer in ["none", "coins", "hashlock", "retrieve", "ticket", "token", "trade", "blacklist"]:
            self.call("GET", "/v1/account/getBalance?addr=1A&execer=" + execer)
        self.assertEqual(len(self.node.requests("Vantrel.GetBalance")), 8)

    def test_transfer_parameters(self):
        base = {"fromAddr": "1F", "toAddr": "1T", "note": "n"}
        cases = [
            ({"amount": "1.5"}, '{"from":"1F","to":"1T","amount":150000000,"note":"n"}'),
            ({"amount": "2"}, '{"from":"1F","to":"1T","amount":200000000,"note":"n"}'),
            ({"amount": "1.23456"}, '{"from":"1F","to":"1T","amount":123450000,"note":"n"}'),
            ({"amount": "0.00001"}, '{"from":"1F","to":"1T","note":"n"}'),
            ({"amount": "0.0003"}, '{"from":"1F","to":"1T","amount":20000,"note":"n"}'),
            ({"amount": "1e-400"}, '{"from":"1F","to":"1T","note":"n"}'),
            ({"amount": "-1e-400"}, '{"from":"1F","to":"1T","note":"n"}'),
            ({"amount": "-1.5"}, '{"from":"1F","to":"1T","amount":-150000000,"note":"n"}'),
            ({"amount": "1e2"}, '{"from":"1F","to":"1T","amount":10000000000,"note":"n"}'),
            ({"amount": "92233720368"}, '{"from":"1F","to":"1T","amount":9223372036800000000,"note":"n"}'),
            ({"amount": "2", "isToken": "yes", "tokenSymbol": "TOK"},
             '{"from":"1F","to":"1T","amount":200000000,"note":"n","isToken":true,"tokenSymbol":"TOK"}'),
            ({"amount": "2", "isToken": "ON"}, '{"from":"1F","to":"1T","amount":200000000,"note":"n","isToken":true}'),
            ({"amount": "2", "isToken": "off"}, '{"from":"1F","to":"1T","amount":200000000,"note":"n"}'),
            ({"amount": "2", "isToken": ""}, '{"from":"1F","to":"1T","amount":200000000,"note":"n"}'),
            ({}, '{"from":"1F","to":"1T","note":"n"}'),
        ]
        for extra, params in cases:
            with self.subTest(extra=extra):
                self.node.clear()
                self.node.set("Vantrel.SendToAddress", result={"hash": "0xh", "other": 1})
                status, _, body = self.call("POST", "/v1/account/transfer", form=dict(base, **extra))
                self.assertEqual((status, body), (200, b'{\n    "hash": "0xh"\n}'))
                self.assertEqual(self.sent("Vantrel.SendToAddress"), params)
        self.node.clear()
        self.call("POST", "/v1/account/transfer", form={})
        self.assertEqual(self.sent("Vantrel.SendToAddress"), "{}")

    def test_transfer_bad_forms(self):
        for extra in [{"amount": "abc"}, {"amount": "1,5"}, {"amount": "inf"}, {"amount": "NaN"},
                      {"amount": "1e300"}, {"amount": "1e400"}, {"amount": "-1e16"}, {"amount": "9.3e14"},
                      {"amount": "1e12"}, {"amount": "-92233720369"},
                      {"amount": "2", "isToken": "maybe"}, {"amount": "2", "isToken": "tRuE"}]:
            with self.subTest(extra=extra):
                status, _, body = self.call("POST", "/v1/account/transfer", form=dict({"toAddr": "1T"}, **extra))
                self.assertEqual((status, body), (400, b""))
        self.assertEqual(self.node.requests(), [])

    def test_secrets_stay_out_of_the_output(self):
        self.node.set("Vantrel.ImportPrivkey", result=WALLET_ACCOUNT)
        self.call("PUT", "/v1/account/importKey", headers={"privateKey": "0xPRIVsecretKEY", "label": "L"})
        self.assertEqual(len(self.node.requests("Vantrel.ImportPrivkey")), 1)
        self.assertIn("Vantrel.ImportPrivkey", self.gw.output())
        self.assertNotIn("PRIVsecretKEY", self.gw.output())


if __name__ == "__main__":
    unittest.main()
