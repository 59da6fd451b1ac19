"""The node failing for real, as a process: killed in the middle of an answer,
restarted while vgate holds pooled connections to it, answering one byte per
second, answering a 500 HTML page, an empty 200 or garbage. Each time the
client gets the node error as a JSON text, vgate stays up, and once a good node
listens again on the same port the next request is answered correctly."""
import contextlib
import json
import os
import signal
import subprocess
import sys
import time
import unittest

from tests.functional import harness
from tests.functional.fakenode import FakeNode

FAULTNODE = os.path.join(os.path.dirname(__file__), "faultnode.py")
GOOD_HASH = b'{\n    "hash": "0xok"\n}'


@contextlib.contextmanager
def fault_node(port, mode):
    proc = subprocess.Popen([sys.executable, FAULTNODE, str(port), mode], stdout=subprocess.PIPE)
    try:
        if proc.stdout.readline().strip() != b"ready":
            raise RuntimeError("faultnode %s did not start" % mode)
        yield proc
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        proc.stdout.close()


@contextlib.contextmanager
def devnode(port):
    proc = subprocess.Popen([harness.binary("devnode"), "--host", "127.0.0.1", "--port", str(port)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        harness.wait_port("127.0.0.1", port, proc)
        yield proc
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()


class TestNodeFailsForReal(unittest.TestCase):
    def gateway(self, port):
        return harness.Gateway(conf="jrpcAddr = http://127.0.0.1:%d\njrpcTimeout = 3\n" % port)

    def assert_node_error(self, gw, path="/v1/block/getBlockHashByHeight?height=1"):
        status, headers, body = gw.request("GET", path)
        self.assertEqual(status, 200, body)
        self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
        message = json.loads(body)
        self.assertIsInstance(message, str)
        self.assertTrue(message)
        self.assertIsNone(gw.proc.poll(), "vgate ended")
        return message

    def assert_good_node_answers(self, gw, port):
        with FakeNode(port=port) as node:
            node.set("Vantrel.GetBlockHash", result={"hash": "0xok"})
            status, _, body = gw.request("GET", "/v1/block/getBlockHashByHeight?height=1")
            self.assertEqual((status, body), (200, GOOD_HASH))

    def test_bad_answers_from_a_node_process(self):
        for mode in ("die-mid-answer", "html500", "empty200", "garbage"):
            with self.subTest(mode):
                port = harness.free_port()
                with self.gateway(port) as gw:
                    with fault_node(port, mode):
                        self.assert_node_error(gw)
                        # a second call meets the same fault (or, once killed, no node)
                        self.assert_node_error(gw)
                    self.assert_good_node_answers(gw, port)

    def test_node_answering_one_byte_per_second(self):
        port = harness.free_port()
        with self.gateway(port) as gw:
            with fault_node(port, "drip"):
                start = time.monotonic()
                message = self.assert_node_error(gw)
                took = time.monotonic() - start
                self.assertIn("timed out", message)
                self.assertLess(took, 10, message)
                # what does not need the node is answered meanwhile
                status, _, body = gw.request("GET", "/v1/block/getBlockHashByHeight")
                self.assertEqual((status, body), (400, b""))
            self.assert_good_node_answers(gw, port)

    def test_node_restarted_while_connections_are_pooled(self):
        port = harness.free_port()
        with self.gateway(port) as gw:
            with devnode(port):
                for _ in range(5):
                    status, _, body = gw.request("GET", "/v1/block/getLastHeader")
                    self.assertEqual(status, 200, body)
                    self.assertEqual(json.loads(body)["height"], 0)
                # a block, so the restarted node (a new chain) is told apart
                accounts = json.loads(gw.request("GET", "/v1/account/getAccounts")[2])
                genesis = accounts["wallets"][0]["acc"]["addr"]
                other = json.loads(gw.request("POST", "/v1/account/createAccount", headers={"label": "b"})[2])
                status, _, body = gw.request(
                    "POST", "/v1/account/transfer",
                    body="fromAddr=%s&toAddr=%s&amount=1" % (genesis, other["acc"]["addr"]),
                    headers={"Content-Type": "application/x-www-form-urlencoded"})
                self.assertEqual(status, 200, body)
                self.assertEqual(json.loads(gw.request("GET", "/v1/block/getLastHeader")[2])["height"], 1)
            # killed: the pooled connections are dead
            self.assert_node_error(gw, "/v1/block/getLastHeader")
            with devnode(port):
                # the first request after the restart already finds the new node
                status, _, body = gw.request("GET", "/v1/block/getLastHeader")
                self.assertEqual(status, 200, body)
                self.assertEqual(json.loads(body)["height"], 0)


if __name__ == "__main__":
    unittest.main()
