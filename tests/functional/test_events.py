"""The chain as Server-Sent Events: /v1/events/headers, blocks and tx, fed by
one chain follower per gateway (a fake chain on the fake node, or devnode)."""
import http.client
import json
import os
import selectors
import signal
import socket
import time
import unittest

from tests.functional import harness, rawhttp
from tests.functional.fakenode import FakeChain as TxChain
from tests.functional.fakenode import FakeNode
from tests.functional.sse import FakeChain, Stream

POLL_MS = 50
CONF = "ChainPollInterval = %d\n" % POLL_MS


def gateway(node, more=""):
    return harness.Gateway(conf="jrpcAddr = %s\n%s%s" % (node.url, CONF, more))


def wait_until(cond, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if cond():
            return True
        time.sleep(0.02)
    return False


class HeadersTest(unittest.TestCase):
    def setUp(self):
        self.node = FakeNode().start()
        self.addCleanup(self.node.stop)
        self.chain = FakeChain(self.node)

    def test_every_header_in_order_then_resume_after_the_fifth(self):
        with gateway(self.node) as gw:
            s = Stream(gw.port, "/v1/events/headers")
            self.assertEqual(s.head(), 200)
            self.assertEqual(s.headers["content-type"], "text/event-stream")
            self.assertEqual(s.headers["cache-control"], "no-cache")
            self.assertNotIn("content-length", s.headers)
            self.assertTrue(wait_until(lambda: self.node.requests("Vantrel.GetLastHeader")))
            time.sleep(2 * POLL_MS / 1000)  # the follower stands at height 0: the stream goes on from there
            self.chain.add(20, every=0.03)
            got = s.events(20)
            s.close()
            self.assertEqual([int(e["id"]) for e in got], list(range(1, 21)))
            self.assertEqual({e["event"] for e in got}, {"header"})
            self.assertEqual(json.loads(got[4]["data"]), self.chain.header(5))
            self.assertNotIn("\n", got[4]["data"])  # compact

            # Gone after the 5th; back with Last-Event-ID while blocks keep coming.
            self.chain.add(3)
            r = Stream(gw.port, "/v1/events/headers", headers={"Last-Event-ID": "5"})
            self.chain.add(5, every=0.03)
            again = r.events(23)
            r.close()
            self.assertEqual([int(e["id"]) for e in again], list(range(6, 29)))
            self.assertEqual(json.loads(again[0]["data"]), self.chain.header(6))

            # fromHeight is the first height sent.
            f = Stream(gw.port, "/v1/events/headers?fromHeight=27")
            self.assertEqual([int(e["id"]) for e in f.events(2)], [27, 28])
            f.close()

    def test_a_long_replay_is_a_reset(self):
        self.chain.add(50)
        with gateway(self.node, "MaxEventReplay = 10\n") as gw:
            s = Stream(gw.port, "/v1/events/headers", headers={"Last-Event-ID": "3"})
            first = s.event()
            self.assertEqual(first["event"], "reset")
            self.assertEqual(json.loads(first["data"]), {"height": 50})
            self.chain.add(1)
            nxt = s.event()
            self.assertEqual((nxt["event"], nxt["id"]), ("header", "51"))
            s.close()

    def test_a_thousand_subscribers_cost_the_node_one_poll_per_interval(self):
        harness.raise_open_files(self, 2200)
        with gateway(self.node, "MaxConnectionsPerClient = 5000\n") as gw:
            sel = selectors.DefaultSelector()
            socks = []
            for _ in range(1000):
                c = socket.create_connection(("127.0.0.1", gw.port))
                c.sendall(b"GET /v1/events/headers HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                c.setblocking(False)
                sel.register(c, selectors.EVENT_READ, [b""])
                socks.append(c)
            self.assertTrue(wait_until(lambda: gw.request("GET", "/v1/block/getLastHeader")[0] == 200))
            time.sleep(0.3)
            before = {m: len(self.node.requests(m)) for m in
                      ("Vantrel.GetLastHeader", "Vantrel.GetBlockOverview", "Vantrel.GetHeaders")}
            t0 = time.monotonic()
            self.chain.add(10, every=0.1)
            # every subscriber receives the ten headers
            def count(buf):
                return buf.count(b"event: header\n")
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and any(count(k.data[0]) < 10 for k in sel.get_map().values()):
                for key, _ in sel.select(0.2):
                    try:
                        key.data[0] += key.fileobj.recv(65536)
                    except BlockingIOError:
                        pass
            elapsed = time.monotonic() - t0
            counts = [count(k.data[0]) for k in sel.get_map().values()]
            for c in socks:
                c.close()
            self.assertEqual(counts, [10] * 1000)
            polls = len(self.node.requests("Vantrel.GetLastHeader")) - before["Vantrel.GetLastHeader"]
            reads = (len(self.node.requests("Vantrel.GetBlockOverview")) - before["Vantrel.GetBlockOverview"] +
                     len(self.node.requests("Vantrel.GetHeaders")) - before["Vantrel.GetHeaders"])
            self.assertLessEqual(polls, elapsed / (POLL_MS / 1000) + 2)
            self.assertLessEqual(reads, 2 * 10)

    def test_a_reader_that_never_reads_is_closed_while_others_receive(self):
        chain = self.chain
        chain.pad = 64 * 1024  # large headers fill the stalled socket fast
        admin = harness.free_port()
        # The queue holds what one poll brings (5 headers) with room to spare on a loaded machine;
        # the stalled socket overflows it all the same.
        with gateway(self.node, "EventQueue = 16\nAdminAddr = 127.0.0.1:%d\n" % admin) as gw:
            stalled = Stream(gw.port, "/v1/events/headers", rcvbuf=4096)
            reader = Stream(gw.port, "/v1/events/headers")
            self.assertEqual(reader.head(), 200)
            time.sleep(3 * POLL_MS / 1000)
            dropped = lambda: "vgate_event_subscribers_dropped_total{stream=\"headers\"} 1" in metrics(admin)
            added = 0
            while added < 200 and not dropped():
                chain.add(5, every=0.01)
                added += 5
                for _ in range(5):
                    self.assertEqual(reader.event()["event"], "header")
            self.assertTrue(dropped(), "the stalled subscriber is still served after %d headers" % added)
            chain.add(2)
            self.assertEqual([e["id"] for e in reader.events(2)], [str(added + 1), str(added + 2)])
            # The stalled one's socket ends (with lag when it still took it), once what it holds is read.
            events = []
            while True:
                ev = stalled.event()
                if ev is None:
                    break
                events.append(ev["event"])
            self.assertTrue(stalled.closed)
            self.assertLess(len(events), added)
            self.assertTrue(set(events) <= {"header", "lag"}, events)
            reader.close()
            stalled.close()

    def test_sigterm_ends_every_stream_with_shutdown(self):
        with gateway(self.node) as gw:
            streams = [Stream(gw.port, "/v1/events/headers") for _ in range(3)]
            for s in streams:
                self.assertEqual(s.head(), 200)
            os.kill(gw.proc.pid, signal.SIGTERM)
            for s in streams:
                last = None
                while True:
                    ev = s.event()
                    if ev is None:
                        break
                    last = ev
                self.assertEqual(last["event"], "shutdown")
                s.close()
            self.assertEqual(gw.proc.wait(10), 0)

    def test_two_gateways_serve_the_same_stream_from_one_node(self):
        with gateway(self.node) as a, gateway(self.node) as b:
            sa = Stream(a.port, "/v1/events/headers?fromHeight=1")
            sb = Stream(b.port, "/v1/events/headers?fromHeight=1")
            self.chain.add(6, every=0.05)
            ea, eb = sa.events(6), sb.events(6)
            self.assertEqual([e["id"] for e in ea], [str(h) for h in range(1, 7)])
            self.assertEqual(ea, eb)
            sa.close()
            sb.close()

    def test_cap_access_rules_and_bad_inputs(self):
        with gateway(self.node, "MaxSubscribers = 2\nApiToken = s3cret\n") as gw:
            auth = {"Authorization": "Bearer s3cret"}
            refused = Stream(gw.port, "/v1/events/headers")
            self.assertEqual(refused.head(), 401)
            refused.close()
            held = [Stream(gw.port, "/v1/events/headers", headers=auth) for _ in range(2)]
            for s in held:
                self.assertEqual(s.head(), 200)
            status, headers, body = gw.request("GET", "/v1/events/headers", headers=auth)
            self.assertEqual(status, 429)
            self.assertEqual(headers["content-type"], "application/problem+json")
            self.assertIn("retry-after", headers)
            self.assertEqual(json.loads(body)["status"], 429)
            for s in held:
                s.close()
            for path, hdrs in (("/v1/events/headers?fromHeight=x", {}), ("/v1/events/headers", {"Last-Event-ID": "a"}),
                               ("/v1/events/blocks?detail=maybe", {}), ("/v1/events/tx", {})):
                hdrs.update(auth)
                self.assertTrue(wait_until(lambda: gw.request("GET", path, headers=hdrs)[0] != 429), path)
                status, headers, _ = gw.request("GET", path, headers=hdrs)
                self.assertEqual((status, headers["content-type"]), (422, "application/problem+json"), path)


def metrics(port):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        conn.request("GET", "/metrics")
        resp = conn.getresponse()
        return resp.read().decode() if resp.status == 200 else ""
    finally:
        conn.close()


class NodeDownTest(unittest.TestCase):
    def test_a_stream_is_refused_while_the_node_does_not_answer(self):
        dead = "http://127.0.0.1:%d" % harness.free_port()
        with harness.Gateway(conf="jrpcAddr = %s\njrpcTimeout = 1\n%s" % (dead, CONF)) as gw:
            t0 = time.monotonic()
            status, headers, body = gw.request("GET", "/v1/events/headers", timeout=10)
            self.assertEqual((status, headers["content-type"]), (503, "application/problem+json"))
            self.assertIn("retry-after", headers)
            self.assertLess(time.monotonic() - t0, 5)


class DevnodeStreamsTest(unittest.TestCase):
    """Blocks and transaction streams against devnode, which makes a block every second."""

    @classmethod
    def setUpClass(cls):
        from tests.functional.test_e2e_devnode import DevNode
        cls.dn = DevNode(args=["--block-interval", "1"]).__enter__()
        try:
            cls.gw = gateway(cls.dn).__enter__()
        except Exception:
            cls.dn.__exit__(None, None, None)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.gw.__exit__(None, None, None)
        cls.dn.__exit__(None, None, None)

    def last_tx(self):
        head, _ = self.dn.rpc("Vantrel.GetLastHeader", {})
        overview, _ = self.dn.rpc("Vantrel.GetBlockOverview", {"hash": head["hash"]})
        return head["height"], overview["txHashes"][0]

    def test_tx_stream_ends_after_inclusion_and_k_confirmations(self):
        height, tx = self.last_tx()
        s = Stream(self.gw.port, "/v1/events/tx?txHash=%s&confirmations=3" % tx.upper().replace("0X", "0x"))
        self.assertEqual(s.head(), 200)
        events = []
        while True:
            ev = s.event()
            if ev is None:
                break
            events.append(ev)
        s.close()
        self.assertEqual([e["event"] for e in events], ["state", "state", "state", "end"], events)
        states = [json.loads(e["data"]) for e in events[:3]]
        self.assertEqual([st["confirmations"] for st in states], [1, 2, 3])
        for st in states:
            self.assertEqual((st["state"], st["height"], st["ok"]), ("included", height, True))
        self.assertEqual(json.loads(events[3]["data"]), {"state": "included"})

    def test_tx_stream_of_an_unknown_hash_ends_at_wait_seconds(self):
        t0 = time.monotonic()
        s = Stream(self.gw.port, "/v1/events/tx?txHash=0x%064x&waitSeconds=1" % 12345)
        events = s.events(5)
        s.close()
        self.assertEqual([(e["event"], json.loads(e["data"])) for e in events], [("end", {"state": "notFound"})])
        self.assertLess(time.monotonic() - t0, 4)

    def test_blocks_stream_items_are_those_of_get_block_list(self):
        for detail in ("true", "false"):
            s = Stream(self.gw.port, "/v1/events/blocks?detail=" + detail)
            ev = s.event()
            s.close()
            self.assertEqual(ev["event"], "block")
            h = int(ev["id"])
            status, _, body = self.gw.request(
                "GET", "/v1/block/getBlockList?startHeight=%d&endHeight=%d&detail=%s" % (h, h, detail))
            self.assertEqual(status, 200)
            self.assertEqual(json.loads(ev["data"]), json.loads(body)["items"][0], detail)


class TxStreamTest(unittest.TestCase):
    """The transaction stream on a fake chain that the test grows one block at a time."""

    TX = "0x" + "ab" * 32

    def setUp(self):
        self.node = FakeNode().start()
        self.addCleanup(self.node.stop)
        self.chain = TxChain(self.node, height=5)
        self.addCleanup(self.chain.stop)

    def test_confirmations_follow_the_heights_after_one_lookup(self):
        at = self.chain.add([self.TX])
        with gateway(self.node, "MaxTxWait = 30\n") as gw:
            s = Stream(gw.port, "/v1/events/tx?txHash=%s&confirmations=4" % self.TX)
            self.addCleanup(s.close)
            seen = []
            for n in range(1, 5):
                ev = s.event()
                self.assertEqual(ev["event"], "state", ev)
                st = json.loads(ev["data"])
                self.assertEqual((ev["id"], st["state"], st["height"], st["confirmations"]),
                                 (str(n), "included", at, n))
                seen.append(n)
                if n < 4:
                    self.chain.add()
            end = s.event()
            self.assertEqual((end["event"], json.loads(end["data"])), ("end", {"state": "included"}))
            self.assertIsNone(s.event())
            self.assertEqual(len(self.node.requests("Vantrel.QueryTransaction")), 1)

    def test_the_longest_wait_is_max_tx_wait(self):
        with gateway(self.node, "MaxTxWait = 1\n") as gw:
            for query in ("", "&waitSeconds=30"):
                with self.subTest(query=query):
                    t0 = time.monotonic()
                    s = Stream(gw.port, "/v1/events/tx?txHash=0x%064x%s" % (777, query))
                    events = s.events(2)
                    s.close()
                    self.assertEqual([(e["event"], json.loads(e["data"])) for e in events],
                                     [("end", {"state": "notFound"})])
                    self.assertLess(time.monotonic() - t0, 5)

    def test_head_of_a_stream_is_answered_as_every_get_route(self):
        # GET routes are not entered for HEAD: the head of a 404, no stream
        # begun, no waiter held, and the connection goes on.
        self.chain.add([self.TX])
        with gateway(self.node, "MaxTxWaiters = 1\n") as gw:
            for path in ("/v1/events/headers", "/v1/events/headers?fromHeight=0", "/v1/events/blocks?fromHeight=0",
                         "/v1/events/tx?txHash=%s&confirmations=50" % self.TX):
                with self.subTest(path=path), rawhttp.connect(gw.port) as sock:
                    sock.sendall(("HEAD %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode())
                    r = rawhttp.Reader(sock)
                    got = r.response(head_request=True)
                    self.assertEqual(got.status, 404)
                    self.assertNotIn("text/event-stream", got.headers.get("content-type", ""))
                    self.assertFalse(r.at_eof(0.3))  # neither closed nor followed by a body
                    self.assertEqual(r.buf, b"")
                    sock.settimeout(10)
                    sock.sendall(b"GET /v1/events/headers?fromHeight=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                    self.assertEqual(r.response().status, 422)
            self.assertEqual(self.node.requests("Vantrel.QueryTransaction"), [])
            status, _, body = gw.request("GET", "/v1/tx/getTxStatus?txHash=%s&waitSeconds=0" % self.TX)
            self.assertEqual(status, 200, body)
