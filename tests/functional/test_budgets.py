"""Memory budgets of one request and of all of them: text inputs longer than the
node's formats allow are refused before they are copied, a 64 MiB field (plain,
gzip or chunked) costs the body and its form only, the bodies held by requests
in flight have a process-wide bound (503 past it), generic values read from the
node have a budget, and error texts quote at most 64 bytes of their input."""
import gzip
import http.client
import json
import threading
import time
import unittest
import urllib.parse

from tests.functional.fakenode import FakeNode, NodeGatewayCase
from tests.functional.harness import ASAN, TSAN, Gateway

MIB = 1 << 20
FORM = "application/x-www-form-urlencoded"
ADDR = "1PUZX3wVMmKr1sYy3PHEDTFPiCGavDRGE4"
# One request's peak resident memory (VmHWM), and eight at once: generous
# bounds of the behaviour (about 140 MiB and 420 MiB are seen in a release
# build, 330-420 MiB and 750 MiB with AddressSanitizer's quarantine), not
# performance figures. ThreadSanitizer's shadow memory makes these requests
# peak at 5-8 times the release build's (1,050 MiB and 2,270 MiB seen).
FACTOR = 8 if TSAN else 2 if ASAN else 1
ONE_MB = 300 * FACTOR
EIGHT_MB = 600 * FACTOR


def transfer_form(field, size):
    """A transfer form whose `field` fills it to `size` bytes."""
    start = ("fromAddr=%s&toAddr=%s&amount=1&%s=" % (ADDR, ADDR, field)).encode()
    return start + b"a" * (size - len(start))


def envelope(message):
    return ('{\n    "status_code": "10001",\n    "message": %s,\n    "result": ""\n}'
            % json.dumps(message)).encode()


class InputLengthTest(NodeGatewayCase, unittest.TestCase):
    """Inputs one byte over their bound get 400 with an empty body and never
    reach the node; at the bound they are forwarded."""

    def request(self, verb, path, where, name, value, base):
        headers, form, query = {}, None, ""
        fields = dict(base)
        fields[name] = value
        if where == "header":
            headers = fields
        elif where == "form":
            form = fields
        else:
            query = "?" + urllib.parse.urlencode(fields)
        return self.call(verb, path + query, headers=headers, form=form)

    def test_over_long_inputs(self):
        cases = [
            # verb, path, where, name, bound, other inputs, node method
            ("POST", "/v1/account/transfer", "form", "fromAddr", 64, {"toAddr": ADDR, "amount": "1"},
             "Vantrel.SendToAddress"),
            ("POST", "/v1/account/transfer", "form", "toAddr", 64, {"fromAddr": ADDR, "amount": "1"},
             "Vantrel.SendToAddress"),
            ("POST", "/v1/account/transfer", "form", "note", 100000,
             {"fromAddr": ADDR, "toAddr": ADDR, "amount": "1"}, "Vantrel.SendToAddress"),
            ("POST", "/v1/account/transfer", "form", "tokenSymbol", 64,
             {"fromAddr": ADDR, "toAddr": ADDR, "amount": "1"}, "Vantrel.SendToAddress"),
            ("GET", "/v1/account/getBalance", "query", "addr", 64, {"execer": "coins"}, "Vantrel.GetBalance"),
            ("POST", "/v1/account/createAccount", "header", "label", 1024, {}, "Vantrel.NewAccount"),
            ("PUT", "/v1/account/setLabel", "header", "label", 1024, {"addr": ADDR}, "Vantrel.SetLabl"),
            ("PUT", "/v1/account/setLabel", "header", "addr", 64, {"label": "L"}, "Vantrel.SetLabl"),
            ("PUT", "/v1/account/importKey", "header", "privateKey", 256, {"label": "L"}, "Vantrel.ImportPrivkey"),
            ("PUT", "/v1/account/importKey", "header", "label", 1024, {"privateKey": "0xk3y"},
             "Vantrel.ImportPrivkey"),
            ("POST", "/v1/wallet/mergeBalance", "header", "toAddr", 64, {}, "Vantrel.MergeBalance"),
            ("POST", "/v1/wallet/unLock", "header", "pwd", 1024, {"timeOut": "1", "scope": "wallet"},
             "Vantrel.UnLock"),
            ("GET", "/v1/tx/queryTxByAddr", "query", "addr", 64, {}, "Vantrel.GetTxByAddr"),
            ("GET", "/v1/tx/queryTxByHash", "query", "txHash", 130, {"isRawHex": "false"}, "Vantrel.QueryTransaction"),
            ("GET", "/v1/block/getBlockViewByHash", "query", "blockHash", 130, {}, "Vantrel.GetBlockOverview"),
            ("GET", "/v1/wallet/walletListTxs", "query", "txHash", 130, {}, "Vantrel.WalletTxList"),
        ]
        for verb, path, where, name, bound, base, method in cases:
            with self.subTest(path=path, name=name):
                self.node.clear()
                self.node.set(method, result={})
                status, _, body = self.request(verb, path, where, name, "a" * (bound + 1), base)
                self.assertEqual((status, body), (400, b""))
                self.assertEqual(self.node.requests(), [])
                # At the bound the input is the node's to judge.
                self.request(verb, path, where, name, "a" * bound, base)
                self.assertEqual(len(self.node.requests(method)), 1)

    def test_executor_name_of_a_transaction(self):
        self.node.set("Vantrel.SendTransaction", result="0xhash")
        headers = {"Content-Type": "application/octet-stream"}
        status, _, body = self.call("POST", "/v1/tx/sendTX?execerName=" + "e" * 101, body=b"p", headers=headers)
        self.assertEqual((status, body), (400, b""))
        self.assertEqual(self.node.requests(), [])
        status, _, body = self.call("POST", "/v1/tx/sendTX?execerName=" + "e" * 100, body=b"p", headers=headers)
        self.assertEqual((status, json.loads(body)), (200, "0xhash"))


class LargeRequestTest(unittest.TestCase):
    """One large request costs its body and what its parser builds, and an
    error text quotes 64 bytes of its input at most."""

    def setUp(self):
        self.node = FakeNode().start()
        self.addCleanup(self.node.stop)

    def gateway(self, extra=""):
        gw = Gateway(conf="jrpcAddr = %s\nCopyRequestBody = true\n%s" % (self.node.url, extra)).__enter__()
        self.addCleanup(gw.__exit__)
        return gw

    def test_a_64_mib_field(self):
        body = transfer_form("note", 64 * MIB)
        for how in ("plain", "gzip", "chunked"):
            with self.subTest(how=how):
                gw = self.gateway()
                conn = http.client.HTTPConnection("127.0.0.1", gw.port, timeout=120)
                self.addCleanup(conn.close)
                headers = {"Content-Type": FORM}
                if how == "gzip":
                    headers["Content-Encoding"] = "gzip"
                    conn.request("POST", "/v1/account/transfer", body=gzip.compress(body, 6), headers=headers)
                elif how == "chunked":
                    pieces = (body[i:i + MIB] for i in range(0, len(body), MIB))
                    conn.request("POST", "/v1/account/transfer", body=pieces, headers=headers, encode_chunked=True)
                else:
                    conn.request("POST", "/v1/account/transfer", body=body, headers=headers)
                resp = conn.getresponse()
                self.assertEqual((resp.status, resp.read()), (400, b""))
                self.assertLess(gw.peak_rss_mb(), ONE_MB)
                self.assertEqual(self.node.requests(), [])

    def test_long_server_list_texts(self):
        gw = self.gateway()
        cases = [
            ("userName", "u" * (64 * MIB - 200), "serverList entry 0: userName longer than 256 bytes"),
            ("hostIp", "h" * 256, "serverList entry 0: hostIp longer than 255 bytes"),
            ("remoteDir", "/" + "d" * 4096, "serverList entry 0: remoteDir longer than 4096 bytes"),
        ]
        for name, value, message in cases:
            with self.subTest(name=name):
                entry = {"userName": "u", "passWord": "p", "hostIp": "127.0.0.1", "port": 1, "remoteDir": "/tmp"}
                entry[name] = value
                body = json.dumps({"serverList": [entry]}).encode()
                status, _, answer = gw.request("POST", "/v1/server/stopChain", body=body,
                                               headers={"Content-Type": "application/json"}, timeout=120)
                self.assertEqual((status, answer), (200, envelope(message)))
                self.assertIn("unmarshal have err:" + message, gw.output())
        self.assertLess(gw.peak_rss_mb(), ONE_MB)
        # The body is still printed (passwords masked), and no more than its first MiB of it.
        lines = [l for l in gw.output().splitlines() if '"userName":"uuuu' in l]
        self.assertEqual(len(lines), 1)
        self.assertLess(len(lines[0]), 2 * MIB)
        self.assertIn('"passWord":"******"', gw.output())

    def test_error_texts_quote_64_bytes(self):
        gw = self.gateway()
        digits = "1" * (60 * MIB)
        body = ('{"serverList":[{"userName":"u","hostIp":"127.0.0.1","port":%s}]}' % digits).encode()
        status, _, answer = gw.request("POST", "/v1/server/stopChain", body=body,
                                       headers={"Content-Type": "application/json"}, timeout=120)
        message = "json: cannot unmarshal number %s into field serverList.port of type int64" % ("1" * 64)
        self.assertEqual((status, answer), (200, envelope(message)))
        out = gw.output()
        self.assertIn("unmarshal have err:" + message, out)
        self.assertLess(max(len(l) for l in out.splitlines()), 4096)
        # A form's bad escape and an unknown task id are cut alike.
        status, _, answer = gw.request("POST", "/v1/account/transfer", body="note=%zz" + "x" * 100000,
                                       headers={"Content-Type": FORM})
        self.assertEqual((status, answer), (400, ('Bad Request: invalid URL escape in "note=%%zz%s"\n'
                                                  % ("x" * 56)).encode()))
        status, _, answer = gw.request("GET", "/v1/task/getTaskStatus?taskId=" + "t" * 10000)
        self.assertEqual((status, json.loads(answer)), (200, 'etcd: no task record under the key "%s"' % ("t" * 64)))
        self.assertLess(max(len(l) for l in gw.output().splitlines()), 4096)


class InFlightBudgetTest(unittest.TestCase):
    """MaxBodiesInFlight bounds the bodies that requests hold at once."""

    def setUp(self):
        self.node = FakeNode().start()
        self.addCleanup(self.node.stop)
        self.node.set("Vantrel.SendToAddress", result={"hash": "0x1"}, delay=2)

    def gateway(self, extra=""):
        gw = Gateway(conf="jrpcAddr = %s\nCopyRequestBody = true\n%s" % (self.node.url, extra)).__enter__()
        self.addCleanup(gw.__exit__)
        return gw

    def send_all(self, gw, bodies, headers):
        got = [None] * len(bodies)

        def one(i):
            got[i] = gw.request("POST", "/v1/account/transfer", body=bodies[i], headers=headers, timeout=120)[0]
        threads = [threading.Thread(target=one, args=(i,)) for i in range(len(bodies))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return got

    def test_past_the_setting_503(self):
        gw = self.gateway("MaxBodiesInFlight = 1048576\n")
        held = transfer_form("pad", 700 * 1024)   # an unknown field: kept in the form while the node is called
        first = threading.Thread(target=gw.request, args=("POST", "/v1/account/transfer"),
                                 kwargs={"body": held, "headers": {"Content-Type": FORM}})
        first.start()
        self.node.wait_requests(1, "Vantrel.SendToAddress")
        status, _, body = gw.request("POST", "/v1/account/transfer", body=held, headers={"Content-Type": FORM})
        self.assertEqual((status, body), (503, b"Service Unavailable\n"))
        # Small bodies are not counted, and requests without one never wait.
        status, _, _ = gw.request("POST", "/v1/account/transfer", body=transfer_form("note", 1000),
                                  headers={"Content-Type": FORM})
        self.assertEqual(status, 200)
        first.join()
        # Once the first answer is out, its share is free again.
        status, _, _ = gw.request("POST", "/v1/account/transfer", body=held, headers={"Content-Type": FORM})
        self.assertEqual(status, 200)
        self.assertEqual(len(self.node.requests("Vantrel.SendToAddress")), 3)

    def test_eight_gzip_bombs_held_by_the_node(self):
        gw = self.gateway()
        body = gzip.compress(transfer_form("pad", 64 * MIB), 6)
        got = self.send_all(gw, [body] * 8, {"Content-Type": FORM, "Content-Encoding": "gzip"})
        self.assertEqual(set(got), {200, 503}, got)
        self.assertLess(gw.peak_rss_mb(), EIGHT_MB)


class NodeValueBudgetTest(NodeGatewayCase, unittest.TestCase):
    """A node answer of more generic values than their budget fails like a
    malformed answer, without building them; a smaller one is answered."""

    def test_generic_values(self):
        headers = {"funcName": "queryOrgById", "orgId": "o"}
        self.node.set("Vantrel.Query", raw=json.dumps({"id": 0, "result": {"v": [1] * (5 * MIB)}, "error": None}))
        status, _, body = self.call("GET", "/v1/contract/invoke", headers=headers, timeout=120)
        self.assertEqual((status, json.loads(body)), (200, "JSON value larger than its budget of 64 MiB"))
        self.assertIn("rpc.Call have err:JSON value larger than its budget of 64 MiB", self.gw.output())
        self.assertLess(self.gw.peak_rss_mb(), ONE_MB)
        self.node.set("Vantrel.Query", result={"v": [1] * 1000})
        status, _, body = self.call("GET", "/v1/contract/invoke", headers=headers)
        self.assertEqual((status, json.loads(body)), (200, {"v": [1] * 1000}))


if __name__ == "__main__":
    unittest.main()
