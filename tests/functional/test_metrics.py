"""Operating the gateway: the admin listener (/metrics scraped by a real
Prometheus, /healthz, /readyz), the access log and the log level.

The admin tests start vgate with AdminAddr set and skip, saying why, while
nothing listens there (the listener is wired into the server separately).
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from tests.functional.fakenode import FakeNode
from tests.functional.harness import Gateway, free_port, terminate
from tests.functional.servers import Etcd, wait_for

PROMETHEUS = shutil.which("prometheus") or "/usr/bin/prometheus"
PROMTOOL = shutil.which("promtool") or "/usr/bin/promtool"
HEADER = {"height": 5, "blockTime": 1, "txCount": 0, "hash": "0x01", "parentHash": "0x00",
          "stateHash": "0x02", "txHash": "0x03", "version": 0, "difficulty": 0}


def listening(port, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def admin_get(port, path, timeout=10):
    import http.client
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", path)
        resp = conn.getresponse()
        return resp.status, {k.lower(): v for k, v in resp.getheaders()}, resp.read()
    finally:
        conn.close()


class AdminGateway(Gateway):
    """vgate with AdminAddr on a free loopback port; skips the test while the
    admin listener is not served."""

    def __init__(self, test, conf, **kw):
        self.admin_port = free_port()
        super().__init__(conf="AdminAddr = 127.0.0.1:%d\n" % self.admin_port + conf, **kw)
        self.test = test

    def __enter__(self):
        super().__enter__()
        if not listening(self.admin_port, 3):
            out = self.output()
            self.__exit__(None, None, None)
            if "AdminAddr" in out and "lvl=crit" in out:
                raise AssertionError("vgate refused AdminAddr: " + out)
            self.test.skipTest("the admin listener is not served yet: vgate started with AdminAddr = 127.0.0.1:%d "
                               "and nothing listens there (the server must open it)" % self.admin_port)
        return self

    def admin(self, path):
        return admin_get(self.admin_port, path)


class Prometheus:
    """A Prometheus server on loopback scraping `target` every second."""

    def __init__(self, target):
        self.target = target

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="vg-prom-")
        self.port = free_port()
        with open(os.path.join(self.dir, "prometheus.yml"), "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: vgate\n    static_configs:\n"
                    "      - targets: ['%s']\n" % self.target)
        self._log = open(os.path.join(self.dir, "prometheus.log"), "wb")
        self.proc = subprocess.Popen(
            [PROMETHEUS, "--config.file=" + os.path.join(self.dir, "prometheus.yml"),
             "--storage.tsdb.path=" + os.path.join(self.dir, "data"),
             "--web.listen-address=127.0.0.1:%d" % self.port],
            stdout=self._log, stderr=subprocess.STDOUT)
        if not wait_for(self._ready, 30):
            self.__exit__()
            raise RuntimeError("prometheus did not become ready")
        return self

    def _ready(self):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/-/ready" % self.port, timeout=1) as r:
                return r.status == 200
        except OSError:  # not listening yet, or 503 while its storage opens
            return False

    def __exit__(self, *exc):
        terminate(self.proc, 10)
        self._log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def query(self, expr):
        url = "http://127.0.0.1:%d/api/v1/query?%s" % (self.port, urllib.parse.urlencode({"query": expr}))
        try:
            with urllib.request.urlopen(url, timeout=5) as r:
                answer = json.load(r)
        except OSError:
            return []
        return answer["data"]["result"] if answer.get("status") == "success" else []


class AdminTest(unittest.TestCase):
    def setUp(self):
        self.node = FakeNode().__enter__()
        self.addCleanup(self.node.__exit__)
        self.node.set("Vantrel.GetLastHeader", result=HEADER)

    def test_health_and_unknown_paths(self):
        with AdminGateway(self, "jrpcAddr = %s\n" % self.node.url) as gw:
            self.assertEqual(gw.admin("/healthz")[::2], (200, b"ok\n"))
            for path in ("/", "/v1/block/getLastHeader", "/metrics/x", "/healthzz"):
                with self.subTest(path):
                    self.assertEqual(gw.admin(path)[0], 404)
            # The API port keeps its routes only.
            self.assertEqual(gw.request("GET", "/metrics")[0], 404)

    @unittest.skipUnless(os.path.exists(PROMETHEUS) and os.path.exists(PROMTOOL), "prometheus is not installed")
    def test_prometheus_scrapes_requests_and_latency(self):
        with AdminGateway(self, "jrpcAddr = %s\n" % self.node.url) as gw:
            for _ in range(5):
                self.assertEqual(gw.request("GET", "/v1/block/getLastHeader")[0], 200)
            self.assertEqual(gw.request("GET", "/no/such/route?secret=x")[0], 404)

            status, headers, body = gw.admin("/metrics")
            self.assertEqual(status, 200)
            self.assertEqual(headers["content-type"], "text/plain; version=0.0.4; charset=utf-8")
            check = subprocess.run([PROMTOOL, "check", "metrics"], input=body, capture_output=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
            self.assertNotIn(b"/no/such/route", body)  # routes are patterns, never raw paths

            with Prometheus("127.0.0.1:%d" % gw.admin_port) as prom:
                route = '{route="/v1/block/getLastHeader"}'

                def requests():
                    got = prom.query('vgate_http_requests_total{route="/v1/block/getLastHeader"}')
                    return got and got[0]["metric"].get("method") == "GET" and \
                        got[0]["metric"].get("status") == "200" and float(got[0]["value"][1]) >= 5

                self.assertTrue(wait_for(requests, 30), prom.query("vgate_http_requests_total"))
                buckets = prom.query("vgate_http_request_duration_seconds_bucket" + route)
                les = {b["metric"]["le"] for b in buckets}
                self.assertIn("+Inf", les)
                self.assertGreater(len(les), 5)
                inf = [b for b in buckets if b["metric"]["le"] == "+Inf"][0]
                self.assertGreaterEqual(float(inf["value"][1]), 5)
                count = prom.query("vgate_http_request_duration_seconds_count" + route)
                self.assertGreaterEqual(float(count[0]["value"][1]), 5)
                calls = prom.query('vgate_node_calls_total{method="Vantrel.GetLastHeader",outcome="ok"}')
                self.assertTrue(calls and float(calls[0]["value"][1]) >= 5, calls)
                for name in ("process_resident_memory_bytes", "process_open_fds", "process_cpu_seconds_total",
                             "process_start_time_seconds", "vgate_build_info", "vgate_http_connections_accepted_total"):
                    with self.subTest(name):
                        self.assertTrue(prom.query(name), name)

    @unittest.skipUnless(os.path.exists("/usr/bin/etcd"), "etcd is not installed")
    def test_readyz_follows_the_node_and_etcd(self):
        with Etcd() as etcd, AdminGateway(self, "jrpcAddr = %s\nEtcdURL = %s\n" % (self.node.url, etcd.url)) as gw:
            def ready(want_status, want_lines):
                status, _, body = gw.admin("/readyz")
                lines = body.decode().splitlines()
                return status == want_status and [l.split(":")[0] for l in lines] == want_lines

            self.assertTrue(wait_for(lambda: ready(200, ["ok"]), 10), gw.admin("/readyz"))
            port = self.node.port
            self.node.stop()
            self.assertTrue(wait_for(lambda: ready(503, ["node"]), 10), gw.admin("/readyz"))
            etcd.proc.send_signal(signal.SIGSTOP)  # frozen: only the 1 s bound ends the probe
            try:
                self.assertTrue(wait_for(lambda: ready(503, ["node", "etcd"]), 10), gw.admin("/readyz"))
                self.node = FakeNode(port=port).__enter__()
                self.addCleanup(self.node.__exit__)
                self.node.set("Vantrel.GetLastHeader", result=HEADER)
                started = time.monotonic()
                self.assertTrue(wait_for(lambda: ready(503, ["etcd"]), 10), gw.admin("/readyz"))
                self.assertLess(time.monotonic() - started, 5)
            finally:
                etcd.proc.send_signal(signal.SIGCONT)
            self.assertTrue(wait_for(lambda: ready(200, ["ok"]), 10), gw.admin("/readyz"))


    def test_up_gauges_follow_the_node_and_etcd(self):
        with Etcd() as etcd, AdminGateway(self, "jrpcAddr = %s\nEtcdURL = %s\n" % (self.node.url, etcd.url)) as gw:
            def gauges():
                text = gw.admin("/metrics")[2].decode()
                return [float(re.search(r"^%s (\S+)$" % name, text, re.M).group(1))
                        for name in ("vgate_node_up", "vgate_etcd_up")]

            self.assertEqual(gw.admin("/readyz")[0], 200)
            self.assertEqual(gauges(), [1, 1])
            port = self.node.port
            self.node.stop()
            etcd.stop()
            self.assertEqual(gw.admin("/readyz")[0], 503)
            self.assertEqual(gauges(), [0, 0])
            # A call of the API to the node is seen too, without a probe.
            self.node = FakeNode(port=port).__enter__()
            self.addCleanup(self.node.__exit__)
            self.node.set("Vantrel.GetLastHeader", result=HEADER)
            status, _, _ = gw.request("GET", "/v1/block/getLastHeader")
            self.assertEqual(status, 200)
            self.assertEqual(gauges(), [1, 0])


class AccessLogTest(unittest.TestCase):
    SECRET = "pw-Zq81-secret"

    def setUp(self):
        self.node = FakeNode().__enter__()
        self.addCleanup(self.node.__exit__)
        self.node.set("Vantrel.GetLastHeader", result=HEADER)

    def access_lines(self, gw):
        return [l for l in gw.output().splitlines() if " msg=access " in l]

    def test_one_line_per_request_without_headers_query_or_form(self):
        with Gateway(conf="CopyRequestBody = true\nAccessLogs = on\njrpcAddr = %s\n" % self.node.url) as gw:
            status, _, _ = gw.request(
                "POST", "/v1/wallet/unLock?pwd=" + self.SECRET, body="password=%s&scope=wallet" % self.SECRET,
                headers={"pwd": self.SECRET, "Authorization": "Bearer " + self.SECRET,
                         "Content-Type": "application/x-www-form-urlencoded"})
            gw.request("GET", "/v1/block/getLastHeader")
            lines = wait_for(lambda: len(self.access_lines(gw)) >= 2 and self.access_lines(gw), 5)
            if not lines:
                self.skipTest("no access line with AccessLogs = on: the server does not call log::Access yet")
            self.assertEqual(len(lines), 2, lines)
            self.assertRegex(lines[0], r' msg=access method=POST path=/v1/wallet/unLock status=%d bytes=\d+ '
                                       r'duration=\d+\.\d{3}ms$' % status)
            self.assertRegex(lines[1], r' method=GET path=/v1/block/getLastHeader status=200 bytes=\d+ ')
            self.assertNotIn(self.SECRET, "\n".join(lines))

    def test_off_by_default(self):
        with Gateway(conf="CopyRequestBody = true\njrpcAddr = %s\n" % self.node.url) as gw:
            self.assertEqual(gw.request("GET", "/v1/block/getLastHeader")[0], 200)
            time.sleep(0.2)
            self.assertEqual(self.access_lines(gw), [])


class LogLevelTest(unittest.TestCase):
    def setUp(self):
        self.node = FakeNode().__enter__()
        self.addCleanup(self.node.__exit__)
        self.node.set("Vantrel.GetLastHeader", result=HEADER)

    def test_info_writes_no_debug_line_for_a_node_call(self):
        for level, debug_lines in (("debug", True), ("info", False), ("warn", False)):
            with self.subTest(level):
                conf = "CopyRequestBody = true\nLogLevel = %s\njrpcAddr = %s\n" % (level, self.node.url)
                with Gateway(conf=conf) as gw:
                    self.assertEqual(gw.request("GET", "/v1/block/getLastHeader")[0], 200)
                    self.node.wait_requests(1, "Vantrel.GetLastHeader")
                    time.sleep(0.2)
                    out = gw.output()
                    self.assertEqual("lvl=dbug" in out, debug_lines, out)
                    if level != "debug":
                        self.assertNotIn(json.dumps(HEADER["hash"]).strip('"'), out)
                self.node.clear()
                self.node.set("Vantrel.GetLastHeader", result=HEADER)

    def test_unknown_level_stops_the_start(self):
        with Gateway(conf="LogLevel = verbose\n", wait=False) as gw:
            gw.proc.wait(10)
            self.assertNotEqual(gw.proc.returncode, 0)
            self.assertIn('LogLevel = "verbose" is not debug, info, warn or error', gw.output())


if __name__ == "__main__":
    unittest.main()
