"""Wallet endpoints against the fake node: parameters sent, number fallbacks,
scope check, 400 cases, answers, and passwords kept out of the output."""
import json
import unittest

from tests.functional.fakenode import NodeGatewayCase


class TestWallet(NodeGatewayCase, unittest.TestCase):

    def test_unlock_parameters(self):
        cases = [
            ({"pwd": "pw1", "scope": "ticket", "timeOut": "30"}, '{"passwd":"pw1","timeout":30,"walletOrTicket":true}'),
            ({"pwd": "pw1", "scope": "wallet"}, '{"passwd":"pw1"}'),
            ({"pwd": "pw1", "scope": "wallet", "timeOut": "abc"}, '{"passwd":"pw1"}'),
            ({"pwd": "pw1", "scope": "wallet", "timeOut": "-5"}, '{"passwd":"pw1","timeout":-5}'),
            ({"pwd": "pw1", "scope": "wallet", "timeOut": "99999999999999999999"},
             '{"passwd":"pw1","timeout":9223372036854775807}'),
            ({"pwd": "pw1", "scope": "wallet", "timeOut": "-99999999999999999999"},
             '{"passwd":"pw1","timeout":-9223372036854775808}'),
            ({"scope": "ticket"}, '{"walletOrTicket":true}'),
        ]
        for headers, params in cases:
            with self.subTest(headers=headers):
                self.node.clear()
                self.node.set("Vantrel.UnLock", result={"isOk": True, "msg": ""})
                status, _, body = self.call("POST", "/v1/wallet/unLock", headers=headers)
                self.assertEqual((status, body), (200, b'{\n    "isOK": true,\n    "msg": ""\n}'))
                self.assertEqual(self.sent("Vantrel.UnLock"), params)

    def test_unlock_wrong_scope(self):
        for headers in [{"pwd": "p", "scope": "Wallet"}, {"pwd": "p"}, {"pwd": "p", "scope": ""}]:
            with self.subTest(headers=headers):
                status, headers, body = self.call("POST", "/v1/wallet/unLock", headers=headers)
                self.assertEqual((status, body), (200, b""))
        self.assertEqual(self.node.requests(), [])
        self.assertIn("unlock scope code wrong: wallet or ticket\n", self.gw.output())

    def test_other_actions(self):
        cases = [
            ("POST", "/v1/wallet/lock", {}, "Vantrel.Lock", "null", {"isOK": False, "msg": "locked"},
             {"isOK": False, "msg": "locked"}),
            ("PUT", "/v1/wallet/modifyPwd", {"oldPwd": "a1", "newPwd": "b2"}, "Vantrel.SetPasswd",
             '{"oldPass":"a1","newPass":"b2"}', {"isOK": True}, {"isOK": True, "msg": ""}),
            ("POST", "/v1/wallet/mergeBalance", {"toAddr": "1T"}, "Vantrel.MergeBalance", '{"to":"1T"}',
             {"hashes": ["h1", "h2"]}, {"hashes": ["h1", "h2"]}),
            ("POST", "/v1/wallet/mergeBalance", {"toAddr": "1T"}, "Vantrel.MergeBalance", '{"to":"1T"}',
             {}, {"hashes": None}),
            ("GET", "/v1/wallet/walletStatus", {}, "Vantrel.GetWalletStatus", "null",
             {"isWalletLock": True, "isTicketLock": True, "x": 1},
             {"isWalletLock": True, "isAutoMining": False, "isHasSeed": False, "isTicketLock": True}),
        ]
        for verb, path, headers, method, params, result, want in cases:
            with self.subTest(path=path, result=result):
                self.node.clear()
                self.node.set(method, result=result)
                status, _, body = self.call(verb, path, headers=headers)
                self.assertEqual(status, 200)
                self.assertEqual(body, json.dumps(want, indent=4).encode())
                self.assertEqual(self.sent(method), params)

    def test_bad_requests_make_no_call(self):
        cases = [
            ("PUT", "/v1/wallet/modifyPwd", {"oldPwd": "a"}),
            ("PUT", "/v1/wallet/modifyPwd", {"newPwd": "a"}),
            ("PUT", "/v1/wallet/modifyPwd", {"oldPwd": "same", "newPwd": "same"}),
            ("POST", "/v1/wallet/mergeBalance", {}),
            ("POST", "/v1/wallet/mergeBalance", {"toAddr": ""}),
        ]
        for verb, path, headers in cases:
            with self.subTest(path=path, headers=headers):
                status, _, body = self.call(verb, path, headers=headers)
                self.assertEqual((status, body), (400, b""))
        self.assertEqual(self.node.requests(), [])

    def test_wallet_list_parameters(self):
        cases = [
            ("", '{"fromTx":"","count":0,"direction":0}'),
            ("?txHash=0xh&count=10&dir=1", '{"fromTx":"0xh","count":10,"direction":1}'),
            ("?count=ten&dir=-1", '{"fromTx":"","count":0,"direction":-1}'),
            ("?count=99999999999&dir=-99999999999", '{"fromTx":"","count":2147483647,"direction":-2147483648}'),
            ("?count=1.5&dir=", '{"fromTx":"","count":0,"direction":0}'),
        ]
        for query, params in cases:
            with self.subTest(query=query):
                self.node.clear()
                self.node.set("Vantrel.WalletTxList", result={})
                status, _, body = self.call("GET", "/v1/wallet/walletListTxs" + query)
                self.assertEqual((status, body), (200, b'{\n    "txDetails": null\n}'))
                self.assertEqual(self.sent("Vantrel.WalletTxList"), params)

    def test_wallet_list_is_converted(self):
        self.node.set("Vantrel.WalletTxList", result={"txDetails": [
            {"tx": {"execer": "coins", "payload": {"Value": {"Withdraw": {"amount": 200000000}}}, "fee": 1000000,
                    "from": "F", "to": "T"},
             "receipt": {"ty": 2, "tyName": "ExecOk", "logs": [{"ty": 2, "log": {}}, {"ty": 13, "log": {}}]},
             "height": 3, "index": 1, "blockTime": 7, "amount": 200000000, "fromAddr": "F", "txHash": "0xh",
             "actionName": "withdraw"}]})
        status, _, body = self.call("GET", "/v1/wallet/walletListTxs")
        self.assertEqual(body, json.dumps({"txDetails": [{
            "tx": {"execer": "coins", "payload": {"Value": {"Withdraw": {"amount": "2.0000"}}}, "rawpayload": "",
                   "signature": None, "fee": "0.0100", "expire": 0, "nonce": 0, "to": "T", "from": "F"},
            "receipt": None, "height": 3, "index": 1, "blocktime": 7, "amount": "2.0000", "fromaddr": "F",
            "txhash": "0xh", "actionname": "withdraw"}]}, indent=4).encode())

    def test_passwords_stay_out_of_the_output(self):
        self.node.set("Vantrel.UnLock", result={"isOK": True})
        self.node.set("Vantrel.SetPasswd", error="wrong password")
        self.call("POST", "/v1/wallet/unLock", headers={"pwd": "UNLOCKsecret1", "scope": "wallet"})
        status, _, body = self.call("PUT", "/v1/wallet/modifyPwd",
                                    headers={"oldPwd": "OLDsecret2", "newPwd": "NEWsecret3"})
        self.assertEqual(json.loads(body), "wrong password")
        self.assertEqual(json.loads(self.node.requests("Vantrel.SetPasswd")[0].body)["params"][0],
                         {"oldPass": "OLDsecret2", "newPass": "NEWsecret3"})
        out = self.gw.output()
        self.assertIn("Vantrel.SetPasswd", out)
        for secret in ["UNLOCKsecret1", "OLDsecret2", "NEWsecret3"]:
            self.assertNotIn(secret, out)


if __name__ == "__main__":
    unittest.main()
