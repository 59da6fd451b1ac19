"""End to end: vgate against devnode, the simulated ledger node.

The README tour as a test (accounts, transfer, block list, lookups, a signed raw
transaction, the credit-blacklist contract), the wallet's lock and password, and
the node's own refusals asked for directly over JSON-RPC.
"""
import http.client
import json
import os
import re
import socket
import subprocess
import tempfile
import unittest
import urllib.parse

from tests.functional import harness, servers

HEX64 = re.compile(r"^0x[0-9a-f]{64}$")


def proto_fields(buf):
    """[(field number, start, end)] of the length-delimited fields of a proto3 message."""
    out, i = [], 0

    def varint():
        nonlocal i
        shift = value = 0
        while True:
            b = buf[i]
            i += 1
            value |= (b & 0x7F) << shift
            shift += 7
            if b < 0x80:
                return value

    while i < len(buf):
        tag = varint()
        if tag & 7 == 2:
            n = varint()
            out.append((tag >> 3, i, i + n))
            i += n
        elif tag & 7 == 0:
            varint()
        else:
            raise ValueError("unexpected wire type %d" % (tag & 7))
    return out


class DevNode:
    """devnode on a free loopback port; stopped by its process id."""

    def __init__(self, env=None, args=None):
        self.port = harness.free_port()
        self.env = env or {}
        self.args = list(args or [])
        self.proc = None
        self._log = None

    def __enter__(self):
        self._log = tempfile.TemporaryFile()
        env = dict(os.environ)
        env.pop("DEVNODE_WALLET_PASSWORD", None)
        env.update(self.env)
        self.proc = subprocess.Popen(
            [harness.binary("devnode"), "--host", "127.0.0.1", "--port", str(self.port)] + self.args,
            stdout=self._log, stderr=subprocess.STDOUT, env=env)
        harness.wait_port("127.0.0.1", self.port, self.proc)
        return self

    def __exit__(self, *exc):
        harness.terminate(self.proc)
        self._log.close()

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def post(self, body):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request("POST", "/", body=body, headers={"Content-Type": "application/json"})
            resp = conn.getresponse()
            return resp.status, resp.read()
        finally:
            conn.close()

    def rpc(self, method, param=None):
        """(result, error) of one JSON-RPC call."""
        body = json.dumps({"jsonrpc": "2.0", "method": method, "params": [param], "id": 0})
        status, data = self.post(body.encode())
        assert status == 200, (status, data)
        answer = json.loads(data)
        return answer.get("result"), answer.get("error")


class Stack:
    """devnode and vgate pointed at it; with `etcd`, an etcd of its own too (the keyed sends)."""

    def __init__(self, node_env=None, etcd=False):
        self.node = DevNode(node_env)
        self.etcd = servers.Etcd() if etcd else None
        self.gw = None

    def __enter__(self):
        self.node.__enter__()
        try:
            conf = "RunMode = dev\nCopyRequestBody = true\njrpcAddr = %s\n" % self.node.url
            if self.etcd:
                conf += "EtcdURL = %s\n" % self.etcd.__enter__().url
            self.gw = harness.Gateway(conf=conf)
            self.gw.__enter__()
        except Exception:
            self.node.__exit__(None, None, None)
            if self.etcd and self.etcd.proc:
                self.etcd.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        self.gw.__exit__(*exc)
        self.node.__exit__(*exc)
        if self.etcd:
            self.etcd.__exit__()


class E2E(unittest.TestCase):
    def call(self, gw, method, path, params=None, headers=None, form=None, body=None):
        """(status, decoded JSON or None) of one vgate request; skips while the action is not built."""
        if params:
            path += "?" + urllib.parse.urlencode(params)
        headers = dict(headers or {})
        if form is not None:
            body = urllib.parse.urlencode(form).encode()
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        status, _, data = gw.request(method, path, body=body, headers=headers)
        if status == 501:
            self.skipTest("%s %s is not built yet" % (method, path))
        try:
            return status, json.loads(data) if data else None
        except ValueError:
            self.fail("%s %s: not JSON: %r" % (method, path, data[:300]))

    def ok(self, gw, method, path, **kw):
        """The JSON object of a successful answer (a JSON text is the node's error)."""
        status, value = self.call(gw, method, path, **kw)
        self.assertEqual(status, 200, "%s %s" % (method, path))
        self.assertNotIsInstance(value, str, "%s %s answered the error %r" % (method, path, value))
        return value

    def text(self, gw, method, path, **kw):
        status, value = self.call(gw, method, path, **kw)
        self.assertEqual(status, 200, "%s %s" % (method, path))
        self.assertIsInstance(value, str, "%s %s" % (method, path))
        return value


def readme_tour(address):
    """The tour's commands from README.md (its indented block), aimed at `address`."""
    with open(os.path.join(harness.ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("\n## A tour"):]
    section = section[section.index("\n    "):]
    lines = []
    for line in section.split("\n")[1:]:
        if line and not line.startswith("    "):
            break
        lines.append(line[4:])
    return "\n".join(lines).replace("localhost:8080", address)


def run_bash(script):
    """bash running `script` as pasted, stopping at the first command that fails."""
    return subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script], capture_output=True, text=True,
                          timeout=120)


class TourTest(E2E):
    """The README tour, step by step, then the README's own commands twice on the same stack."""

    def test_tour(self):
        with Stack(etcd=os.path.exists("/usr/bin/etcd")) as st:
            gw = st.gw
            # Accounts: the genesis account holds the whole supply, part of it frozen.
            wallets = self.ok(gw, "GET", "/v1/account/getAccounts")["wallets"]
            self.assertEqual(len(wallets), 1, wallets)
            genesis = wallets[0]["acc"]["addr"]
            self.assertEqual(wallets[0]["label"], "genesis")
            self.assertEqual(wallets[0]["acc"]["balance"], "10000000.0000")
            self.assertEqual(wallets[0]["acc"]["frozen"], "3000.0000")

            alice = self.ok(gw, "POST", "/v1/account/createAccount", headers={"label": "alice"})
            self.assertEqual(alice["label"], "alice")
            self.assertEqual(alice["acc"]["balance"], "0.0000")
            alice = alice["acc"]["addr"]
            self.assertTrue(alice.startswith("1"), alice)
            # A label is the wallet's once.
            self.assertEqual(self.text(gw, "POST", "/v1/account/createAccount", headers={"label": "alice"}),
                             "ErrLabelHasUsed")

            # Transfer 1.5 coins; the fee is paid by the sender.
            tx_hash = self.ok(gw, "POST", "/v1/account/transfer",
                              form={"fromAddr": genesis, "toAddr": alice, "amount": "1.5", "note": "hi"})["hash"]
            self.assertRegex(tx_hash, HEX64)
            bal = self.ok(gw, "GET", "/v1/account/getBalance", params={"addr": alice, "execer": "coins"})
            self.assertEqual((bal["addr"], bal["balance"], bal["frozen"]), (alice, "1.5000", "0.0000"))
            bal = self.ok(gw, "GET", "/v1/account/getBalance", params={"addr": genesis, "execer": "coins"})
            self.assertEqual(bal["balance"], "9999998.4990")

            # The block list, converted: the transfer's amount, fee and typed logs as amount text.
            head = self.ok(gw, "GET", "/v1/block/getLastHeader")
            self.assertEqual(head["height"], 1)
            blocks = self.ok(gw, "GET", "/v1/block/getBlockList",
                             params={"startHeight": 0, "endHeight": 1, "detail": "true"})["items"]
            self.assertEqual([b["block"]["height"] for b in blocks], [0, 1])
            first = self.ok(gw, "GET", "/v1/block/getBlockHashByHeight", params={"height": 0})["hash"]
            self.assertEqual(blocks[1]["block"]["parenthash"], first)
            tx = blocks[1]["block"]["txs"][0]
            self.assertEqual((tx["execer"], tx["fee"], tx["amount"], tx["from"], tx["to"]),
                             ("coins", "0.0010", "1.5000", genesis, alice))
            self.assertEqual(tx["payload"]["Value"]["Transfer"]["amount"], "1.5000")
            genesis_tx = blocks[0]["block"]["txs"][0]
            self.assertEqual(genesis_tx["payload"]["Value"]["Genesis"]["amount"], "10000000.0000")
            logs = blocks[1]["receipts"][0]["logs"]
            self.assertEqual([(l["ty"], l["tyname"]) for l in logs],
                             [(2, "LogFee"), (3, "LogTransfer"), (3, "LogTransfer")])
            self.assertEqual((logs[0]["log"]["prev"]["balance"], logs[0]["log"]["current"]["balance"]),
                             ("10000000.0000", "9999999.9990"))
            self.assertEqual((logs[2]["log"]["prev"]["addr"], logs[2]["log"]["current"]["balance"]), (alice, "1.5000"))
            plain = self.ok(gw, "GET", "/v1/block/getBlockList",
                            params={"startHeight": 1, "endHeight": 1, "detail": "false"})["items"]
            self.assertIsNone(plain[0]["receipts"])
            headers = self.ok(gw, "GET", "/v1/block/getBlockHeaders",
                              params={"startHeight": 0, "endHeight": 1, "detail": "false"})["items"]
            self.assertEqual([h["hash"] for h in headers][1], head["hash"])
            view = self.ok(gw, "GET", "/v1/block/getBlockViewByHash", params={"blockHash": head["hash"]})
            self.assertEqual((view["txCount"], view["txHashes"]), (1, [tx_hash]))

            # The transaction by hash, converted and as raw hex; and by address.
            detail = self.ok(gw, "GET", "/v1/tx/queryTxByHash", params={"txHash": tx_hash, "isRawHex": "false"})
            self.assertEqual((detail["height"], detail["amount"], detail["fromaddr"], detail["actionname"]),
                             (1, "1.5000", genesis, "transfer"))
            self.assertEqual(detail["receipt"]["tyname"], "ExecOk")
            raw = self.text(gw, "GET", "/v1/tx/queryTxByHash", params={"txHash": tx_hash, "isRawHex": "true"})
            self.assertTrue(raw.startswith("0x0a05" + b"coins".hex()), raw[:40])
            infos = self.ok(gw, "GET", "/v1/tx/queryTxByAddr", params={"addr": alice})["txInfos"]
            self.assertEqual(infos, [{"hash": tx_hash, "height": 1, "index": 0}])
            wallet_txs = self.ok(gw, "GET", "/v1/wallet/walletListTxs", params={"count": 10, "dir": 0})["txDetails"]
            self.assertEqual([(t["txhash"], t["amount"]) for t in wallet_txs][0], (tx_hash, "1.5000"))

            # A raw payload, signed by vgate with a fresh key, accepted and found.
            sent = self.text(gw, "POST", "/v1/tx/sendTX", params={"execerName": "user.demo"}, body=b"hello devnode")
            self.assertRegex(sent, HEX64)
            found = self.ok(gw, "GET", "/v1/tx/queryTxByHash", params={"txHash": sent, "isRawHex": "false"})
            self.assertEqual((found["tx"]["execer"], found["tx"]["fee"], found["tx"]["signature"]["ty"]),
                             ("user.demo", "0.0100", 1))
            self.assertEqual(found["tx"]["payload"], "hello devnode")
            self.assertEqual(found["height"], 2)

            # The credit-blacklist contract: create two organisations, move credit, refuse an overdraft.
            def invoke(func, body):
                return self.text(gw, "POST", "/v1/contract/invoke", headers={"funcName": func},
                                 body=json.dumps(body).encode())

            def org(org_id):
                return self.ok(gw, "GET", "/v1/contract/invoke", headers={"funcName": "queryOrgById", "orgId": org_id})

            self.assertRegex(invoke("createOrg", {"orgId": "o1", "orgName": "First", "orgCredit": 100}), HEX64)
            self.assertRegex(invoke("createOrg", {"orgId": "o2", "orgName": "Second"}), HEX64)
            o1 = org("o1")
            self.assertEqual((o1["orgName"], o1["orgCredit"]), ("First", 100))
            self.assertRegex(o1["orgAddr"], r"^[0-9a-f]{32}$")
            self.assertRegex(invoke("transfer", {"from": "o1", "to": "o2", "credit": 30}), HEX64)
            self.assertEqual((org("o1")["orgCredit"], org("o2")["orgCredit"]), (70, 30))
            self.assertEqual(invoke("transfer", {"from": "o2", "to": "o1", "credit": 31}), "ErrInsufficientCredit")
            self.assertEqual((org("o1")["orgCredit"], org("o2")["orgCredit"]), (70, 30))
            self.assertEqual(invoke("createOrg", {"orgId": "o1", "orgName": "Again"}), "ErrOrgExists")
            status, missing = self.call(gw, "GET", "/v1/contract/invoke",
                                        headers={"funcName": "queryOrgById", "orgId": "nobody"})
            self.assertEqual((status, missing), (200, "ErrOrgNotFound"))

            # The README's own tour, pasted twice into bash on the same stack: fresh labels
            # each time, and every one-liner finds what it picks.
            tour = readme_tour("127.0.0.1:%d" % gw.port)
            seen = []
            for run in range(2):
                out = run_bash(tour + '\nprintf "picked %s %s %s\\n" "$ALICE" "$TX" "$RAW"\n')
                self.assertEqual((out.returncode, out.stderr), (0, ""), "run %d:\n%s" % (run, out.stdout[-3000:]))
                # Answers come without a newline: count them in the whole output.
                self.assertEqual(out.stdout.count('"ErrInsufficientCredit"'), 1, out.stdout[-3000:])
                self.assertEqual(out.stdout.count('"ErrWalletIsLocked"'), 1, out.stdout[-3000:])
                picked = re.search(r"picked (\S+) (\S+) (\S+)\n$", out.stdout)
                self.assertIsNotNone(picked, out.stdout[-300:])
                self.assertTrue(picked[1].startswith("1"), picked[0])
                self.assertRegex(picked[2], HEX64)
                self.assertRegex(picked[3], HEX64)
                seen.append(picked[1])
            self.assertNotEqual(seen[0], seen[1])

            # A one-liner whose answer is the node's error prints that error, not a Python
            # traceback, and fails: the README's account line, run twice with one label.
            head, _, rest = tour.partition("\nALICE=")
            alice_line = "ALICE=" + rest.split("\n", 1)[0]
            out = run_bash(head + "\n" + alice_line + "\n" + alice_line + "\n")
            self.assertEqual((out.returncode, out.stderr), (1, "ErrLabelHasUsed\n"), out.stdout)


class WalletTest(E2E):
    def test_lock_unlock_password_and_funds(self):
        with Stack(node_env={"DEVNODE_WALLET_PASSWORD": "first secret"}) as st:
            gw = st.gw
            genesis = self.ok(gw, "GET", "/v1/account/getAccounts")["wallets"][0]["acc"]["addr"]
            bob = self.ok(gw, "POST", "/v1/account/createAccount", headers={"label": "bob"})["acc"]["addr"]
            send = {"fromAddr": genesis, "toAddr": bob, "amount": "2"}

            self.assertEqual(self.ok(gw, "POST", "/v1/wallet/lock"), {"isOK": True, "msg": ""})
            status = self.ok(gw, "GET", "/v1/wallet/walletStatus")
            self.assertEqual((status["isWalletLock"], status["isTicketLock"]), (True, True))
            self.assertEqual(self.text(gw, "POST", "/v1/account/transfer", form=send), "ErrWalletIsLocked")
            self.assertEqual(self.text(gw, "POST", "/v1/wallet/mergeBalance", headers={"toAddr": bob}),
                             "ErrWalletIsLocked")

            # (scope, password, expected answer, wallet locked after, ticket locked after)
            cases = [
                ("wallet", "wrong", "ErrInputPassword", True, True),
                ("ticket", "first secret", {"isOK": True, "msg": ""}, True, False),
                ("wallet", "first secret", {"isOK": True, "msg": ""}, False, False),
            ]
            for scope, pwd, want, wallet_locked, ticket_locked in cases:
                with self.subTest(scope=scope, pwd=pwd):
                    _, got = self.call(gw, "POST", "/v1/wallet/unLock", headers={"scope": scope, "pwd": pwd})
                    self.assertEqual(got, want)
                    status = self.ok(gw, "GET", "/v1/wallet/walletStatus")
                    self.assertEqual((status["isWalletLock"], status["isTicketLock"]), (wallet_locked, ticket_locked))
            self.assertRegex(self.ok(gw, "POST", "/v1/account/transfer", form=send)["hash"], HEX64)

            # Insufficient funds: bob has 2 coins and cannot send 5; unknown senders are refused.
            self.assertEqual(self.text(gw, "POST", "/v1/account/transfer",
                                       form={"fromAddr": bob, "toAddr": genesis, "amount": "5"}), "ErrNoBalance")
            self.assertEqual(self.text(gw, "POST", "/v1/account/transfer",
                                       form={"fromAddr": "1BadAddr", "toAddr": genesis, "amount": "1"}),
                             "ErrAccountNotExist")

            # The password: the old one must match; afterwards only the new one unlocks.
            self.assertEqual(self.text(gw, "PUT", "/v1/wallet/modifyPwd",
                                       headers={"oldPwd": "nope", "newPwd": "second secret"}), "ErrVerifyOldpasswdFail")
            self.assertEqual(self.ok(gw, "PUT", "/v1/wallet/modifyPwd",
                                     headers={"oldPwd": "first secret", "newPwd": "second secret"})["isOK"], True)
            self.ok(gw, "POST", "/v1/wallet/lock")
            _, got = self.call(gw, "POST", "/v1/wallet/unLock", headers={"scope": "wallet", "pwd": "first secret"})
            self.assertEqual(got, "ErrInputPassword")
            _, got = self.call(gw, "POST", "/v1/wallet/unLock", headers={"scope": "wallet", "pwd": "second secret"})
            self.assertEqual(got, {"isOK": True, "msg": ""})

            # Merge: bob's coins (less the fee) come back to the genesis account.
            hashes = self.ok(gw, "POST", "/v1/wallet/mergeBalance", headers={"toAddr": genesis})["hashes"]
            self.assertEqual(len(hashes), 1, hashes)
            bal = self.ok(gw, "GET", "/v1/account/getBalance", params={"addr": bob, "execer": "coins"})
            self.assertEqual(bal["balance"], "0.0000")

    def test_import_key_derives_the_address(self):
        # Private key 1: its compressed public key is the generator point.
        key = "0x" + "00" * 31 + "01"
        with Stack() as st:
            acc = self.ok(st.gw, "PUT", "/v1/account/importKey", headers={"privateKey": key, "label": "one"})
            self.assertEqual(acc["acc"]["addr"], "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH")
            self.assertEqual(self.text(st.gw, "PUT", "/v1/account/importKey",
                                       headers={"privateKey": key, "label": "two"}), "ErrPrivkeyExist")
            self.assertEqual(self.text(st.gw, "PUT", "/v1/account/importKey",
                                       headers={"privateKey": "0xzz", "label": "three"}), "ErrFromHex")
            relabelled = self.ok(st.gw, "PUT", "/v1/account/setLabel", headers={"addr": acc["acc"]["addr"], "label": "uno"})
            self.assertEqual(relabelled["label"], "uno")


class NodeRpcTest(unittest.TestCase):
    """devnode's own answers, asked for directly."""

    def test_refusals(self):
        with DevNode() as node:
            cases = [
                ("Vantrel.NoSuchMethod", None, "rpc: can't find method Vantrel.NoSuchMethod"),
                ("Vantrel.GetBlockHash", None, "ErrInvalidParam"),
                ("Vantrel.GetBlockHash", {"height": "one"}, "ErrInvalidParam"),
                ("Vantrel.GetBlockHash", {"height": 1.5}, "ErrInvalidParam"),
                ("Vantrel.GetBlockHash", {"height": 99}, "ErrBlockNotFound"),
                ("Vantrel.GetHeaders", {"start": 3, "end": 1}, "ErrStartBigThanEnd"),
                ("Vantrel.GetBlocks", {"start": 0, "end": 5000, "isDetail": False}, None),
                ("Vantrel.QueryTransaction", {"hash": "0x" + "ab" * 32}, "ErrTxNotExist"),
                ("Vantrel.GetHexTxByHash", {"hash": "0x" + "ab" * 32}, "ErrTxNotExist"),
                ("Vantrel.SendTransaction", {"data": "0xzz"}, "ErrDecode"),
                ("Vantrel.SendToAddress", {"from": "x", "to": "y", "amount": 1}, "ErrInvalidAddress"),
                ("Vantrel.GetBalance", {"addresses": ["not-an-address"], "execer": "coins"}, "ErrInvalidAddress"),
                ("Vantrel.Query", {"execer": "user.blacklist", "funcName": "queryOrgById", "payload": {"orgId": "x"}},
                 "ErrOrgNotFound"),
                ("Vantrel.Query", {"execer": "coins", "funcName": "queryOrgById", "payload": {}}, "ErrExecNotFound"),
            ]
            for method, param, want in cases:
                with self.subTest(method=method, param=param):
                    result, error = node.rpc(method, param)
                    self.assertEqual(error, want)
                    if want is not None:
                        self.assertIsNone(result)
            for body in [b"not json", b"[]", b'{"method": 5}']:
                with self.subTest(body=body):
                    status, data = node.post(body)
                    self.assertEqual((status, json.loads(data)["error"]), (200, "rpc: invalid request"))

    def test_http_limits(self):
        with DevNode() as node:
            # (request head and body, expected status line); an oversized body is
            # refused from its declared length alone.
            cases = [
                (b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", b"HTTP/1.1 405"),
                (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\n\r\n", b"HTTP/1.1 413"),
                (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\n\xff\xfe{", b"HTTP/1.1 200"),
            ]
            for request, want in cases:
                with self.subTest(request=request[:40]):
                    with socket.create_connection(("127.0.0.1", node.port), timeout=10) as sock:
                        sock.sendall(request)
                        self.assertEqual(sock.recv(12), want)
            # Still serving.
            self.assertEqual(node.rpc("Vantrel.GetLastHeader")[0]["height"], 0)

    def test_tampered_and_repeated_transactions_are_refused(self):
        with DevNode() as node:
            # A signed transaction of the node's own: a transfer from the genesis account.
            genesis = node.rpc("Vantrel.GetAccounts")[0]["wallets"][0]["acc"]["addr"]
            alice = node.rpc("Vantrel.NewAccount", {"label": "alice"})[0]["acc"]["addr"]
            sent, error = node.rpc("Vantrel.SendToAddress", {"from": genesis, "to": alice, "amount": 5, "note": "hello"})
            self.assertIsNone(error)
            sent = sent["hash"]
            raw, error = node.rpc("Vantrel.GetHexTxByHash", {"hash": sent})
            self.assertIsNone(error)
            # The same bytes again: a duplicate of a known hash.
            self.assertEqual(node.rpc("Vantrel.SendTransaction", {"data": raw}), (None, "ErrTxExist"))
            # One payload byte changed ("hello" to "jello"): the signature no longer verifies.
            tampered = raw.replace(b"hello".hex(), b"jello".hex(), 1)
            self.assertNotEqual(tampered, raw)
            self.assertEqual(node.rpc("Vantrel.SendTransaction", {"data": tampered}), (None, "ErrSign"))
            # A byte of the signature itself changed: refused too.
            body = bytearray.fromhex(raw[2:])
            sig_record = dict((f, (a, b)) for f, a, b in proto_fields(body))[3]
            inner = dict((f, (a, b)) for f, a, b in proto_fields(body[sig_record[0]:sig_record[1]]))
            _, end = inner[3]
            body[sig_record[0] + end - 2] ^= 0x01  # inside the DER value of s
            self.assertEqual(node.rpc("Vantrel.SendTransaction", {"data": "0x" + body.hex()}), (None, "ErrSign"))
            # The node kept only the one transaction.
            self.assertEqual(node.rpc("Vantrel.GetLastHeader")[0]["height"], 1)


if __name__ == "__main__":
    unittest.main()
