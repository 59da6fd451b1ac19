"""Mistakes told at start, and limits made to fit: a misspelt key, a
CopyRequestBody that leaves routes an empty body, and a descriptor limit
below what MaxConnections and the pools need together."""
import http.client
import http.server
import re
import resource
import socket
import threading
import unittest

from tests.functional import harness


class TestConfigurationWarnings(unittest.TestCase):
    def test_a_key_close_to_a_known_one_is_named_with_it(self):
        conf = "LogLevle = warn\nAcessLogs = on\n[dev]\nMaxConections = 5\nMyOwnNote = kept quiet\n"
        with harness.Gateway(conf=conf) as gw:
            out = gw.output()
        found = re.findall(r'lvl=warn msg="unknown configuration key" key=(\S+) section=(\S+) resembles=(\S+)', out)
        self.assertEqual(sorted(found), [("acesslogs", "default", "AccessLogs"), ("loglevle", "default", "LogLevel"),
                                         ("maxconections", "dev", "MaxConnections")], out[-2000:])

    def test_copy_request_body_off_names_the_routes_that_read_an_empty_body(self):
        for conf, warned in (("CopyRequestBody = false\n", True), ("", True), ("CopyRequestBody = true\n", False)):
            with self.subTest(conf=conf), harness.Gateway(conf=conf) as gw:
                out = gw.output()
                lines = [l for l in out.splitlines() if "CopyRequestBody is false" in l]
                self.assertEqual(len(lines), 1 if warned else 0, out[-2000:])
                if warned:
                    m = re.search(r'routes="([^"]*)"', lines[0])
                    routes = m.group(1).split(", ")
                    for route in ("POST /v1/tx/sendTX", "POST /v1/server/deployChain", "POST /v1/contract/invoke"):
                        self.assertIn(route, routes)
                    self.assertNotIn("GET /v1/block/getLastHeader", routes)


class _ClosingNode(http.server.BaseHTTPRequestHandler):
    """A node that closes every connection after its answer: each call needs a new descriptor."""
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        body = b'{"id":0,"result":"0xabc","error":null}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def log_message(self, *args):
        pass


class TestDescriptorLimitFits(unittest.TestCase):
    LIMIT = 1000

    def test_max_connections_is_lowered_and_node_calls_keep_working(self):
        node = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _ClosingNode)
        node.daemon_threads = True
        threading.Thread(target=node.serve_forever, daemon=True).start()
        self.addCleanup(node.server_close)
        self.addCleanup(node.shutdown)
        limit = self.LIMIT
        conf = "jrpcAddr = http://127.0.0.1:%d\nPoolConnections = 8\n" % node.server_address[1]
        gw = harness.Gateway(conf=conf,
                             preexec=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
        gw.__enter__()
        self.addCleanup(gw.__exit__, None, None, None)
        out = gw.output()
        m = re.search(r'lvl=warn msg="MaxConnections lowered to fit the descriptor limit" MaxConnections=(\d+) '
                      r'configured=10000 limit=%d reserved=(\d+)' % limit, out)
        self.assertIsNotNone(m, out[-2000:])
        # 8 per thread and destination, 2 threads, node and etcd, and the rest's 128.
        self.assertEqual((int(m.group(1)), int(m.group(2))), (limit - 160, 160))

        kept = http.client.HTTPConnection("127.0.0.1", gw.port, timeout=10)
        self.addCleanup(kept.close)
        path = "/v1/block/getBlockHashByHeight?height=1"

        def call():
            kept.request("GET", path)
            r = kept.getresponse()
            return r.status, r.read()

        first = call()
        self.assertEqual(first[0], 200)
        self.assertIn(b"unmarshal", first[1])  # the node's answer reached the conversion
        # More idle clients than the limit has descriptors: past MaxConnections they wait in the backlog.
        idle = []
        self.addCleanup(lambda: [s.close() for s in idle])
        for _ in range(limit + 100):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", gw.port))
            idle.append(s)
        for _ in range(20):
            self.assertEqual(call(), first)
        # etcd is not running here: only its lease fails to connect.
        refused = [l for l in gw.output().splitlines() if "Couldn't connect" in l and 'msg="task lease"' not in l]
        self.assertEqual(refused, [])


if __name__ == "__main__":
    unittest.main()
