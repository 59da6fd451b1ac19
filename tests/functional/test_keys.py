"""API keys (ApiKeysFile): scopes, per-key limits, the file re-read, secrets
kept out of logs and metrics; RateLimitPerClient; vgate keyhash."""
import hashlib
import http.client
import json
import os
import signal
import subprocess
import time
import unittest

from tests.functional.fakenode import FakeNode
from tests.functional.harness import Gateway, binary, free_port

HEADER = "/v1/block/getLastHeader"
TRANSFER = "/v1/account/transfer"
FORM = {"Content-Type": "application/x-www-form-urlencoded"}
TRANSFER_BODY = "fromAddr=1CbEVT9RnM5oZhWMj4fxUrJX94VtRotzvs&toAddr=1CbEVT9RnM5oZhWMj4fxUrJX94VtRotzvs&amount=1"

TOKENS = {name: "tok-%s-5d1c9a7e3b" % name for name in ("reader", "ops", "slow", "neighbour", "added", "late")}
API_TOKEN = "tok-apitoken-77e0c2"


def digest(token):
    return hashlib.sha256(token.encode()).hexdigest()


def bearer(name):
    return {"Authorization": "Bearer " + TOKENS[name]}


def wait_for(check, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.05)
    return check()


class Client:
    """One keep-alive connection, so that calls of a burst come close together."""

    def __init__(self, port):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)

    def call(self, method, path, headers=None, body=None):
        self.conn.request(method, path, body=body, headers=headers or {})
        r = self.conn.getresponse()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()

    def close(self):
        self.conn.close()


class KeyGateway:
    """vgate on the fake node with a keys file of `lines` (conf/keys), access log on."""

    def __init__(self, lines, conf=""):
        self.admin_port = free_port()
        self.node = FakeNode().start()
        self.node.set("Vantrel.GetLastHeader", result={"height": 5})
        self.gw = Gateway(conf="jrpcAddr = %s\nCopyRequestBody = true\nAccessLogs = on\nApiKeysFile = conf/keys\n"
                               "AdminAddr = 127.0.0.1:%d\n%s" % (self.node.url, self.admin_port, conf),
                          files={"conf/keys": "".join(l + "\n" for l in lines)})

    def __enter__(self):
        try:
            self.gw.__enter__()
        except Exception:
            self.node.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.gw.__exit__()
        self.node.stop()

    def path(self):
        return os.path.join(self.gw.dir, "conf", "keys")

    def metrics(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.admin_port, timeout=10)
        try:
            conn.request("GET", "/metrics")
            return conn.getresponse().read().decode()
        finally:
            conn.close()


def problem(test, got, status):
    test.assertEqual(got[0], status)
    test.assertEqual(got[1].get("content-type"), "application/problem+json")
    doc = json.loads(got[2])
    test.assertEqual((doc["status"], doc["type"]), (status, "about:blank"))
    return doc


class ScopesAndLimitsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.kg = KeyGateway([
            "# name scopes sha256-of-token [rate] [burst]",
            "",
            "reader read %s" % digest(TOKENS["reader"]),
            "ops   read,wallet   %s" % digest(TOKENS["ops"]).upper(),
            "slow read %s rate=5/s burst=5" % digest(TOKENS["slow"]),
            "neighbour read %s rate=5/s burst=5" % digest(TOKENS["neighbour"]),
        ], conf="ApiToken = %s\n" % API_TOKEN).__enter__()
        cls.gw, cls.node = cls.kg.gw, cls.kg.node

    @classmethod
    def tearDownClass(cls):
        cls.kg.__exit__()

    def transfer(self, headers):
        self.node.clear()
        self.node.set("Vantrel.SendToAddress", result={"hash": "0xabc"})
        return self.gw.request("POST", TRANSFER, body=TRANSFER_BODY, headers=dict(FORM, **headers))

    def test_a_read_key_reads_blocks_and_nothing_else(self):
        status, _, body = self.gw.request("GET", HEADER, headers=bearer("reader"))
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["height"], 5)
        doc = problem(self, self.transfer(bearer("reader")), 403)
        self.assertIn('"wallet"', doc["detail"])
        self.assertEqual(self.node.requests(), [])
        for name, headers in [("wrong token", {"Authorization": "Bearer " + TOKENS["reader"] + "x"}),
                              ("no header", {}), ("a hash as the token", {"Authorization": "Bearer " + digest(
                                  TOKENS["reader"])}), ("Basic", {"Authorization": "Basic " + TOKENS["reader"]})]:
            with self.subTest(name):
                for method, path in [("GET", HEADER), ("POST", TRANSFER), ("GET", "/v1/no/such/route")]:
                    got = self.gw.request(method, path, headers=headers)
                    problem(self, got, 401)
                    self.assertEqual(got[1].get("www-authenticate"), "Bearer")
        self.assertEqual(self.node.requests(), [])

    def test_scopes_of_wider_keys(self):
        # ops holds wallet (its hash written in upper case); ApiToken is a key of scope "*".
        for headers in (bearer("ops"), {"Authorization": "Bearer " + API_TOKEN}):
            with self.subTest(headers=headers):
                status, _, _ = self.transfer(headers)
                self.assertEqual(status, 200)
                self.assertEqual(len(self.node.requests("Vantrel.SendToAddress")), 1)
        problem(self, self.gw.request("POST", "/v1/server/stopChain", headers=bearer("ops")), 403)
        self.assertEqual(self.gw.request("GET", "/v1/no/such/route", headers=bearer("ops"))[0], 404)

    def test_a_limited_key_gets_429_and_its_neighbour_does_not(self):
        slow, neighbour = Client(self.gw.port), Client(self.gw.port)
        try:
            got = [slow.call("GET", HEADER, bearer("slow")) for _ in range(6)]
            self.assertEqual([g[0] for g in got[:5]], [200] * 5)
            problem(self, got[5], 429)
            self.assertGreaterEqual(int(got[5][1]["retry-after"]), 1)
            self.assertEqual([neighbour.call("GET", HEADER, bearer("neighbour"))[0] for _ in range(5)], [200] * 5)
            # A key without a limit is never refused.
            self.assertEqual({slow.call("GET", HEADER, bearer("reader"))[0] for _ in range(20)}, {200})
        finally:
            slow.close()
            neighbour.close()
        metrics = self.kg.metrics()
        self.assertRegex(metrics, r'vgate_key_rate_limited_total\{key="slow"\} [1-9]')
        self.assertNotIn('vgate_key_rate_limited_total{key="neighbour"}', metrics)
        self.assertRegex(metrics, r'vgate_key_requests_total\{key="neighbour"\} [5-9]')

    def test_no_token_or_hash_in_the_log_or_metrics(self):
        self.gw.request("GET", HEADER, headers=bearer("reader"))
        self.transfer(bearer("reader"))
        self.gw.request("GET", HEADER, headers={"Authorization": "Bearer not-a-key"})
        self.assertTrue(wait_for(lambda: "key=reader" in self.gw.output()))
        seen = self.gw.output() + self.kg.metrics()
        for token in list(TOKENS.values()) + [API_TOKEN, "not-a-key"]:
            for secret in (token, digest(token), digest(token).upper()):
                self.assertNotIn(secret, seen)
        lines = [l for l in self.gw.output().splitlines() if "msg=access" in l and "path=" + HEADER in l]
        self.assertTrue(any(l.endswith("key=reader") for l in lines), lines)


class FileReloadTest(unittest.TestCase):
    def setUp(self):
        self.kg = KeyGateway(["reader read %s" % digest(TOKENS["reader"])]).__enter__()
        self.gw = self.kg.gw

    def tearDown(self):
        self.kg.__exit__()

    def write(self, lines):
        tmp = self.kg.path() + ".new"
        with open(tmp, "w") as f:
            f.write("".join(l + "\n" for l in lines))
        os.replace(tmp, self.kg.path())

    def status(self, name):
        return self.gw.request("GET", HEADER, headers=bearer(name))[0]

    def test_added_removed_and_refused_keys(self):
        self.assertEqual((self.status("reader"), self.status("added")), (200, 401))
        self.write(["reader read %s" % digest(TOKENS["reader"]), "added read %s" % digest(TOKENS["added"])])
        self.assertTrue(wait_for(lambda: self.status("added") == 200))
        self.write(["added read %s" % digest(TOKENS["added"])])
        self.assertTrue(wait_for(lambda: self.status("reader") == 401))
        self.assertEqual(self.status("added"), 200)
        # A bad third line: the whole file is refused, the keys in force stay.
        self.write(["# keys", "added read %s" % digest(TOKENS["added"]), "late read nothex",
                    "reader read %s" % digest(TOKENS["reader"])])
        self.assertTrue(wait_for(lambda: "ApiKeysFile refused" in self.gw.output()))
        refused = [l for l in self.gw.output().splitlines() if "ApiKeysFile refused" in l]
        self.assertIn("line=3", refused[-1])
        self.assertEqual((self.status("added"), self.status("reader")), (200, 401))

    def test_sighup_rereads_a_change_the_poll_cannot_see(self):
        # The same length, inode and modification time: only SIGHUP tells.
        path = self.kg.path()
        before = os.stat(path)
        with open(path, "r+") as f:
            f.write("reader read %s\n" % digest(TOKENS["late"]))  # a token of the same length
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
        time.sleep(1.2)  # past a poll of the file
        self.assertEqual(self.status("late"), 401)
        self.gw.proc.send_signal(signal.SIGHUP)
        self.assertTrue(wait_for(lambda: self.status("late") == 200))
        self.assertEqual(self.status("reader"), 401)
        self.assertIsNone(self.gw.proc.poll())


class StartTest(unittest.TestCase):
    def test_a_bad_file_stops_the_start_naming_its_line(self):
        for lines, want in [(["a read %s" % digest("x"), "a wallet %s" % digest("y")], "line 2"),
                            (["a reed %s" % digest("x")], "line 1")]:
            with self.subTest(lines=lines):
                gw = Gateway(conf="ApiKeysFile = conf/keys\n", files={"conf/keys": "\n".join(lines) + "\n"},
                             wait=False)
                with gw:
                    self.assertEqual(gw.proc.wait(timeout=10), 1)
                    self.assertIn(want, gw.output())
                    self.assertNotIn(digest("x"), gw.output())

    def test_keyhash_reads_the_token_from_stdin(self):
        for given in ("s3cret\n", "s3cret", "s3cret\r\n"):
            with self.subTest(given=given):
                out = subprocess.run([binary("vgate"), "keyhash"], input=given.encode(), capture_output=True,
                                     timeout=10)
                self.assertEqual((out.returncode, out.stdout.decode()), (0, digest("s3cret") + "\n"))
        out = subprocess.run([binary("vgate"), "keyhash"], input=b"", capture_output=True, timeout=10)
        self.assertEqual((out.returncode, out.stdout), (2, b""))


class RateLimitPerClientTest(unittest.TestCase):
    def test_a_client_past_its_rate_gets_429(self):
        node = FakeNode().start()
        try:
            node.set("Vantrel.GetLastHeader", result={"height": 5})
            with Gateway(conf="jrpcAddr = %s\nRateLimitPerClient = 4\n" % node.url) as gw:
                c = Client(gw.port)
                try:
                    got = [c.call("GET", HEADER) for _ in range(5)]
                finally:
                    c.close()
                self.assertEqual([g[0] for g in got[:4]], [200] * 4)
                problem(self, got[4], 429)
                self.assertGreaterEqual(int(got[4][1]["retry-after"]), 1)
                self.assertEqual(len(node.requests("Vantrel.GetLastHeader")), 4)
                self.assertTrue(wait_for(lambda: gw.request("GET", HEADER)[0] == 200, 3))
        finally:
            node.stop()


if __name__ == "__main__":
    unittest.main()
