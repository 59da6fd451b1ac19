"""devnode's bounds: as many connections as a gateway's pool opens to it, and
a bounded number of kept blocks, the oldest pruned and the rest answered as
when they were made."""
import asyncio
import json
import subprocess
import unittest

from tests.functional import harness
from tests.functional.test_e2e_devnode import DevNode

CALLS = 600  # above the gateway's default pool: 256 node connections on each of 2 I/O threads
KEEP = 20


def height(data, *path):
    """The "height" under path in a JSON answer, or None for any other answer."""
    try:
        value = json.loads(data)
        for key in path:
            value = value[key]
        return value.get("height")
    except (ValueError, TypeError, KeyError, AttributeError):
        return None


async def read_answer(reader):
    """(status, body) of one HTTP/1.1 answer with a Content-Length."""
    status_line = await reader.readline()
    if not status_line:
        raise ConnectionError("closed before the answer")
    length = 0
    while True:
        line = await reader.readline()
        if line in (b"\r\n", b""):
            break
        name, _, value = line.decode("latin-1").partition(":")
        if name.strip().lower() == "content-length":
            length = int(value)
    return int(status_line.split()[1]), await reader.readexactly(length)


async def concurrent_calls(port, request, rounds=2, timeout=120):
    """Opens CALLS connections, then sends `request` on all of them at once,
    `rounds` times on the same kept-alive connections. [(status, body) or the
    exception] of every call."""
    conns = []
    try:
        for _ in range(CALLS):
            conns.append(await asyncio.open_connection("127.0.0.1", port))

        async def one(reader, writer):
            writer.write(request)
            await writer.drain()
            return await read_answer(reader)

        out = []
        for _ in range(rounds):
            out += await asyncio.wait_for(asyncio.gather(*(one(r, w) for r, w in conns), return_exceptions=True),
                                          timeout)
        return out
    finally:
        for _, w in conns:
            w.close()


class ManyConnectionsTest(unittest.TestCase):
    def setUp(self):
        # The gateway holds CALLS client sockets and up to 512 node connections.
        harness.raise_open_files(self, 3 * CALLS + 200)
        self.node = DevNode().__enter__()
        self.addCleanup(self.node.__exit__, None, None, None)

    def check(self, answers, good):
        failed = [a for a in answers if isinstance(a, BaseException) or not good(*a)]
        self.assertEqual(len(answers), 2 * CALLS)
        if failed:
            self.fail("%d of %d calls failed, the first: %r" % (len(failed), len(answers), failed[:3]))

    def test_node_keeps_every_connection(self):
        body = json.dumps({"method": "Vantrel.GetLastHeader", "params": [None], "id": 0}).encode()
        request = b"POST / HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s" % (
            len(body), body)
        answers = asyncio.run(concurrent_calls(self.node.port, request))
        self.check(answers, lambda status, data: status == 200 and height(data, "result") == 0)

    def test_concurrent_calls_through_the_gateway(self):
        with harness.Gateway(conf="CopyRequestBody = true\njrpcAddr = %s\n" % self.node.url) as gw:
            request = b"GET /v1/block/getLastHeader HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
            answers = asyncio.run(concurrent_calls(gw.port, request))
            self.check(answers, lambda status, data: status == 200 and height(data) == 0)


class KeptBlocksTest(unittest.TestCase):
    def test_oldest_blocks_are_pruned_and_kept_ones_answer_the_same(self):
        with DevNode(args=["--keep-blocks", str(KEEP)]) as node:
            genesis = node.rpc("Vantrel.GetAccounts")[0]["wallets"][0]["acc"]["addr"]
            alice = node.rpc("Vantrel.NewAccount", {"label": "alice"})[0]["acc"]["addr"]

            def query(h):
                body = json.dumps({"method": "Vantrel.QueryTransaction", "params": [{"hash": h}], "id": 0})
                return node.post(body.encode())

            hashes, first_answers = [], {}
            for i in range(3 * KEEP):
                result, error = node.rpc("Vantrel.SendToAddress", {"from": genesis, "to": alice, "amount": 1000 + i})
                self.assertIsNone(error, i)
                hashes.append(result["hash"])
                first_answers[result["hash"]] = query(result["hash"])
            tip = 3 * KEEP
            self.assertEqual(node.rpc("Vantrel.GetLastHeader")[0]["height"], tip)
            oldest = tip - KEEP + 1
            # KEEP blocks are kept, from `oldest` to the tip; below it nothing is found.
            items = node.rpc("Vantrel.GetHeaders", {"start": oldest, "end": tip, "isDetail": False})[0]["items"]
            self.assertEqual([h["height"] for h in items], list(range(oldest, tip + 1)))
            cases = [
                ("Vantrel.GetHeaders", {"start": oldest - 1, "end": tip, "isDetail": False}, "ErrBlockNotFound"),
                ("Vantrel.GetBlocks", {"start": 0, "end": 5, "isDetail": True}, "ErrBlockNotFound"),
                ("Vantrel.GetBlockHash", {"height": 0}, "ErrBlockNotFound"),
                ("Vantrel.GetBlockHash", {"height": oldest - 1}, "ErrBlockNotFound"),
                ("Vantrel.QueryTransaction", {"hash": hashes[0]}, "ErrTxNotExist"),
                ("Vantrel.GetHexTxByHash", {"hash": hashes[oldest - 2]}, "ErrTxNotExist"),
            ]
            for method, param, want in cases:
                with self.subTest(method=method, param=param):
                    self.assertEqual(node.rpc(method, param), (None, want))
            # Kept transactions answer to the byte as right after they were made.
            for h in hashes[oldest - 1:]:
                self.assertEqual(query(h), first_answers[h], h)
            # What pruning drops is history, not state: balances and new transfers go on.
            balance = node.rpc("Vantrel.GetBalance", {"addresses": [alice], "execer": "coins"})[0][0]["balance"]
            self.assertEqual(balance, sum(1000 + i for i in range(3 * KEEP)))
            self.assertIsNone(node.rpc("Vantrel.SendToAddress", {"from": genesis, "to": alice, "amount": 1})[1])
            listed = node.rpc("Vantrel.GetTxByAddr", {"addr": alice, "flag": 2, "count": 0})[0]["txInfos"]
            self.assertEqual([t["height"] for t in listed], list(range(tip + 1, oldest, -1)))

    def test_bad_flags_are_refused(self):
        for args in (["--keep-blocks", "0"], ["--keep-blocks"], ["--max-connections", "many"], ["--what", "1"]):
            with self.subTest(args=args):
                proc = subprocess.run([harness.binary("devnode"), "--port", "0"] + args, capture_output=True,
                                      timeout=10)
                self.assertEqual(proc.returncode, 2)
                self.assertIn(b"usage: devnode", proc.stderr)


if __name__ == "__main__":
    unittest.main()
