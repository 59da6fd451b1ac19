"""The README tour sent through Prism's validating proxy (prism proxy --errors)
in front of vgate and devnode: every request and every answer must agree with
swagger/openapi.json. Prism answers a disagreement itself, with the header
sl-violations (422 for a request, 500 for an answer)."""
import http.client
import json
import os
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from tests.functional import harness
from tests.functional.test_e2e_devnode import DevNode

PRISM = os.path.join(harness.ROOT, "tests", "openapi", "node_modules", ".bin", "prism")
DOC = os.path.join(harness.ROOT, "swagger", "openapi.json")


class Prism:
    """prism proxy DOC UPSTREAM --errors on a free loopback port; stopped by its process id."""

    def __init__(self, upstream):
        self.upstream = upstream
        self.port = harness.free_port()
        self.proc = None
        self._log = None

    def __enter__(self):
        self._log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([PRISM, "proxy", DOC, self.upstream, "--errors", "-h", "127.0.0.1",
                                      "-p", str(self.port)], stdout=self._log, stderr=subprocess.STDOUT)
        harness.wait_port("127.0.0.1", self.port, self.proc, timeout=90)
        return self

    def __exit__(self, *exc):
        harness.terminate(self.proc)
        self._log.close()

    def output(self):
        self._log.seek(0)
        return self._log.read().decode("utf-8", "replace")


class TourThroughPrism(unittest.TestCase):
    def setUp(self):
        self.violations = []

    def call(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.prism.port, timeout=30)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            res = conn.getresponse()
            data = res.read()
        finally:
            conn.close()
        found = res.getheader("sl-violations")
        if found:
            self.violations.append("%s %s -> %d: %s" % (method, path, res.status, found))
        return res.status, res.getheader("Content-Type"), data

    def json_of(self, method, path, body=None, headers=None):
        status, _, data = self.call(method, path, body, headers)
        self.assertEqual(status, 200, (method, path, data))
        return json.loads(data)

    def test_readme_tour_draws_no_violation(self):
        with DevNode() as node, \
                harness.Gateway(conf="CopyRequestBody = true\njrpcAddr = %s\n" % node.url) as gw, \
                Prism("http://127.0.0.1:%d" % gw.port) as prism:
            self.prism = prism
            form = {"Content-Type": "application/x-www-form-urlencoded"}
            body_json = {"Content-Type": "application/json"}
            label = "alice-%d" % time.monotonic_ns()

            genesis = self.json_of("GET", "/v1/account/getAccounts")["wallets"][0]["acc"]["addr"]
            alice = self.json_of("POST", "/v1/account/createAccount", headers={"label": label})["acc"]["addr"]
            tx = self.json_of("POST", "/v1/account/transfer", urllib.parse.urlencode(
                {"fromAddr": genesis, "toAddr": alice, "amount": "1.5"}), form)["hash"]
            self.call("GET", "/v1/account/getBalance?addr=%s&execer=coins" % alice)

            self.call("GET", "/v1/block/getLastHeader")
            self.call("GET", "/v1/block/getBlockList?startHeight=0&endHeight=1&detail=true")

            self.call("GET", "/v1/tx/queryTxByHash?txHash=%s&isRawHex=false" % tx)
            self.call("GET", "/v1/tx/queryTxByHash?txHash=%s&isRawHex=true" % tx)
            self.call("GET", "/v1/tx/queryTxByAddr?addr=%s" % alice)

            raw = self.json_of("POST", "/v1/tx/sendTX?execerName=user.demo", b"hello",
                               {"Content-Type": "application/octet-stream"})
            self.call("GET", "/v1/tx/queryTxByHash?txHash=%s&isRawHex=false" % raw)

            o1, o2 = "o1-%s" % label, "o2-%s" % label
            self.call("POST", "/v1/contract/invoke", json.dumps({"orgId": o1, "orgName": "First", "orgCredit": 100}),
                      dict(body_json, funcName="createOrg"))
            self.call("POST", "/v1/contract/invoke", json.dumps({"orgId": o2, "orgName": "Second"}),
                      dict(body_json, funcName="createOrg"))
            self.call("POST", "/v1/contract/invoke", json.dumps({"from": o1, "to": o2, "credit": 30}),
                      dict(body_json, funcName="transfer"))
            self.call("GET", "/v1/contract/invoke", headers={"funcName": "queryOrgById", "orgId": o2})
            # Refused by the node: the error text as one JSON string.
            refused = self.call("POST", "/v1/contract/invoke", json.dumps({"from": o2, "to": o1, "credit": 31}),
                                dict(body_json, funcName="transfer"))

            self.call("POST", "/v1/wallet/lock")
            locked = self.call("POST", "/v1/account/transfer", urllib.parse.urlencode(
                {"fromAddr": genesis, "toAddr": alice, "amount": "1"}), form)
            self.call("POST", "/v1/wallet/unLock", headers={"scope": "wallet"})
            self.call("GET", "/v1/wallet/walletStatus")
            prism_log = prism.output()

        self.assertEqual(self.violations, [], prism_log[-4000:])
        # The tour reached the answers it is about, not only Prism's own.
        self.assertEqual(refused[:2], (200, "application/json; charset=utf-8"))
        self.assertEqual(json.loads(refused[2]), "ErrInsufficientCredit")
        self.assertEqual(locked[:2], (200, "application/json; charset=utf-8"))


if __name__ == "__main__":
    unittest.main()
