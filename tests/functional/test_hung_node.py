"""A node that does not answer: a thousand calls wait for it without a thread
each, and requests that do not need the node are answered meanwhile."""
import socket
import time
import unittest

from tests.functional import harness
from tests.functional.fakenode import FakeNode

WAITING = 1000


def threads_of(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    raise AssertionError("no Threads line")


class TestHungNode(unittest.TestCase):
    def setUp(self):
        harness.raise_open_files(self, 2 * WAITING + 200)
        self.node = FakeNode().start()
        self.addCleanup(self.node.stop)
        self.gw = harness.Gateway(conf="jrpcAddr = %s\nShutdownTimeout = 1\n" % self.node.url,
                                  files={"static/hello.txt": "hello\n"})
        self.gw.__enter__()
        self.addCleanup(self.gw.__exit__, None, None, None)

    def test_thousand_waiting_calls(self):
        pid = self.gw.proc.pid
        self.assertEqual(self.gw.request("GET", "/static/hello.txt")[0], 200)
        threads_at_start = threads_of(pid)
        self.node.set("Vantrel.GetLastHeader", result={"height": 1}, delay=60)
        socks = []
        self.addCleanup(lambda: [s.close() for s in socks])
        for _ in range(WAITING):
            s = socket.create_connection(("127.0.0.1", self.gw.port), timeout=10)
            s.sendall(b"GET /v1/block/getLastHeader HTTP/1.1\r\nHost: t\r\n\r\n")
            socks.append(s)
        # The node holds as many calls as the pool lets through; the rest queue in the service.
        self.node.wait_requests(64, "Vantrel.GetLastHeader", timeout=20)
        for path, want in [("/v1/block/getBlockHashByHeight", (400, b"")), ("/static/hello.txt", (200, b"hello\n"))]:
            took = []
            for _ in range(20):
                start = time.monotonic()
                status, _, body = self.gw.request("GET", path, timeout=5)
                took.append(time.monotonic() - start)
                self.assertEqual((status, body), want, path)
            self.assertLess(max(took), 2.0, "%s took %.3f s at worst during the hang" % (path, max(took)))
        self.assertEqual(threads_of(pid), threads_at_start, "threads were added for waiting calls")
        for s in socks[:5]:
            s.setblocking(False)
            with self.assertRaises(BlockingIOError, msg="a waiting call was answered"):
                s.recv(1)


if __name__ == "__main__":
    unittest.main()
