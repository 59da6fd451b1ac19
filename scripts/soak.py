"""Soak: devnode and vgate under a mixed load for a while, black-box.

    /usr/bin/python3 scripts/soak.py SECONDS [--build DIR] [--connections N] [--warmup S]

Starts devnode and vgate (by process id, in a temp folder), opens N keep-alive
connections and sends, round robin per connection, reads (last header,
balance, accounts, a contract query), transfers, sendTX, contract calls, a
static file, a 400 and a 404. Every answer's status and shape is checked.
vgate's resident memory, open descriptors and threads are sampled every 5 s,
and devnode's resident memory beside them (shown, not judged).
The load runs --warmup seconds (20) before the SECONDS that are judged, so that
vgate's thread group has grown to what the load needs.

Fails (exit 1) on: vgate or devnode ending, any failed or wrong answer, more
descriptors at the end of the load than at the end of its first third (plus
a little slack for the node connection pool), descriptors not given back
within 45 s once the clients are gone, or resident memory at the end more than 5 % over what it
was after the first third.
"""
import argparse
import asyncio
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

HEX64 = re.compile(r"^0x[0-9a-f]{64}$")
STATIC_TEXT = b"soak static file\n" * 64
FD_SLACK = 16  # node connections the client pool may open or close meanwhile
# Idle kept-alive connections the service keeps to the node after the load:
# PoolConnections (256 by default) on each of its 2 I/O threads. Bounded, not a leak.
POOL_BOUND = 2 * 256
GIVE_BACK_S = 45  # vgate ends a thread it added (and its node connection) after 30 s idle


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, proc, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("process %d exited with %s before listening" % (proc.pid, proc.returncode))
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on 127.0.0.1:%d" % port)


def sample(pid):
    """(RSS in KiB, open descriptors, threads) of a live process."""
    rss = threads = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss, len(os.listdir("/proc/%d/fd" % pid)), threads


class Conn:
    """One keep-alive HTTP/1.1 connection."""

    def __init__(self, port):
        self.port = port
        self.reader = self.writer = None

    async def request(self, method, target, headers=None, body=b""):
        if self.writer is None:
            self.reader, self.writer = await asyncio.open_connection("127.0.0.1", self.port)
        head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n" % (method, target, len(body))
        for k, v in (headers or {}).items():
            head += "%s: %s\r\n" % (k, v)
        self.writer.write(head.encode() + b"\r\n" + body)
        await self.writer.drain()
        status_line = await self.reader.readline()
        if not status_line:
            raise ConnectionError("connection closed before the answer")
        status = int(status_line.split()[1])
        hdrs = {}
        while True:
            line = await self.reader.readline()
            if line in (b"\r\n", b"\n", b""):
                break
            k, _, v = line.decode("latin-1").partition(":")
            hdrs[k.strip().lower()] = v.strip()
        if hdrs.get("transfer-encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int((await self.reader.readline()).split(b";")[0], 16)
                chunk = await self.reader.readexactly(size + 2)
                if size == 0:
                    break
                data += chunk[:-2]
        else:
            data = await self.reader.readexactly(int(hdrs.get("content-length", "0")))
        if hdrs.get("connection", "").lower() == "close":
            await self.close()
        return status, hdrs, data

    async def close(self):
        if self.writer is not None:
            self.writer.close()
            try:
                await self.writer.wait_closed()
            except OSError:
                pass
        self.reader = self.writer = None


def is_json(data, kind):
    try:
        value = json.loads(data)
    except ValueError:
        return None
    return value if isinstance(value, kind) else None


class Load:
    def __init__(self, port, genesis, alice):
        self.port = port
        q = urllib.parse.urlencode
        transfer = q({"fromAddr": genesis, "toAddr": alice, "amount": "0.0001"}).encode()
        form = {"Content-Type": "application/x-www-form-urlencoded"}
        js = {"Content-Type": "application/json"}
        # (name, method, target, headers, body, check(status, data) -> bool)
        self.kinds = [
            ("lastHeader", "GET", "/v1/block/getLastHeader", None, b"",
             lambda s, d: s == 200 and isinstance((is_json(d, dict) or {}).get("height"), int)),
            ("balance", "GET", "/v1/account/getBalance?" + q({"addr": alice, "execer": "coins"}), None, b"",
             lambda s, d: s == 200 and (is_json(d, dict) or {}).get("addr") == alice),
            ("transfer", "POST", "/v1/account/transfer", form, transfer,
             lambda s, d: s == 200 and bool(HEX64.match(str((is_json(d, dict) or {}).get("hash"))))),
            ("accounts", "GET", "/v1/account/getAccounts", None, b"",
             lambda s, d: s == 200 and isinstance((is_json(d, dict) or {}).get("wallets"), list)),
            ("sendTX", "POST", "/v1/tx/sendTX?execerName=user.soak", {"Content-Type": "application/octet-stream"},
             b"soak payload", lambda s, d: s == 200 and bool(HEX64.match(is_json(d, str) or ""))),
            ("contract", "POST", "/v1/contract/invoke", dict(js, funcName="transfer"),
             json.dumps({"from": "soak1", "to": "soak2", "credit": 1}).encode(),
             lambda s, d: s == 200 and bool(HEX64.match(is_json(d, str) or ""))),
            ("contractQuery", "GET", "/v1/contract/invoke", {"funcName": "queryOrgById", "orgId": "soak2"}, b"",
             lambda s, d: s == 200 and (is_json(d, dict) or {}).get("orgName") == "Second"),
            ("static", "GET", "/static/soak.txt", None, b"", lambda s, d: s == 200 and d == STATIC_TEXT),
            ("400", "GET", "/v1/account/getBalance?execer=coins", None, b"", lambda s, d: s == 400 and d == b""),
            ("404", "GET", "/v1/no/such/route", None, b"", lambda s, d: s == 404),
        ]
        self.counts = {k[0]: 0 for k in self.kinds}
        self.errors = []  # (kind, what)
        self.wrong = []   # (kind, status, first bytes)
        self.stop = False

    async def worker(self, n):
        conn = Conn(self.port)
        i = n
        while not self.stop:
            name, method, target, headers, body, check = self.kinds[i % len(self.kinds)]
            i += 1
            try:
                status, _, data = await asyncio.wait_for(conn.request(method, target, headers, body), 60)
            except (OSError, ValueError, IndexError, asyncio.IncompleteReadError, asyncio.TimeoutError) as e:
                self.errors.append((name, repr(e)))
                await conn.close()
                continue
            self.counts[name] += 1
            if not check(status, data):
                self.wrong.append((name, status, data[:200]))
        await conn.close()


def call(port, method, target, headers=None, body=b""):
    async def once():
        c = Conn(port)
        try:
            return await c.request(method, target, headers, body)
        finally:
            await c.close()
    return asyncio.run(once())


def prepare(port):
    """The genesis account, a funded second account and two organisations with credit."""
    status, _, data = call(port, "GET", "/v1/account/getAccounts")
    genesis = json.loads(data)["wallets"][0]["acc"]["addr"]
    status, _, data = call(port, "POST", "/v1/account/createAccount", {"label": "soak"})
    alice = json.loads(data)["acc"]["addr"]
    js = {"Content-Type": "application/json"}
    for org, name, credit in (("soak1", "First", 10**15), ("soak2", "Second", 0)):
        status, _, data = call(port, "POST", "/v1/contract/invoke", dict(js, funcName="createOrg"),
                               json.dumps({"orgId": org, "orgName": name, "orgCredit": credit}).encode())
        if status != 200 or not HEX64.match(is_json(data, str) or ""):
            raise RuntimeError("createOrg %s: %d %r" % (org, status, data[:200]))
    return genesis, alice


async def run_load(load, seconds, connections, pid, node):
    samples = []  # (t, rss, fds, threads, requests so far, devnode's rss)
    tasks = [asyncio.create_task(load.worker(n)) for n in range(connections)]
    start = time.monotonic()
    died = None
    while True:
        elapsed = time.monotonic() - start
        try:
            samples.append((elapsed,) + sample(pid) + (sum(load.counts.values()), sample(node.pid)[0]))
        except FileNotFoundError:
            died = "vgate" if node.poll() is None else "devnode"
        if node.poll() is not None:
            died = "devnode"
        if died or elapsed >= seconds:
            break
        await asyncio.sleep(min(5.0, seconds - elapsed))
    load.stop = True
    await asyncio.gather(*tasks)
    return samples, died


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("seconds", type=float)
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--connections", type=int, default=256)
    ap.add_argument("--warmup", type=float, default=20)
    args = ap.parse_args()
    build = os.path.abspath(args.build)

    work = tempfile.mkdtemp(prefix="soak-")
    procs = []
    try:
        node_port, gw_port = free_port(), free_port()
        node_log = open(os.path.join(work, "devnode.log"), "wb")
        node = subprocess.Popen([os.path.join(build, "devnode"), "--host", "127.0.0.1", "--port", str(node_port)],
                                stdout=node_log, stderr=subprocess.STDOUT)
        procs.append(node)
        wait_port(node_port, node)
        os.makedirs(os.path.join(work, "conf"))
        os.makedirs(os.path.join(work, "static"))
        with open(os.path.join(work, "static", "soak.txt"), "wb") as f:
            f.write(STATIC_TEXT)
        with open(os.path.join(work, "conf", "app.conf"), "w") as f:
            f.write("HTTPAddr = 127.0.0.1\nHTTPPort = %d\nRunMode = prod\nCopyRequestBody = true\n"
                    "jrpcAddr = http://127.0.0.1:%d\n"
                    % (gw_port, node_port))
        gw_log = open(os.path.join(work, "vgate.log"), "wb")
        env = dict(os.environ)
        env.pop("VGATE_RUNMODE", None)
        gw = subprocess.Popen([os.path.join(build, "vgate")], cwd=work, env=env, stdout=gw_log,
                              stderr=subprocess.STDOUT)
        procs.append(gw)
        wait_port(gw_port, gw)

        genesis, alice = prepare(gw_port)
        base = sample(gw.pid)
        load = Load(gw_port, genesis, alice)
        t0 = time.monotonic()
        samples, died = asyncio.run(run_load(load, args.warmup + args.seconds, args.connections, gw.pid, node))
        took = time.monotonic() - t0

        # Once the clients are gone their descriptors must be given back.
        after = None
        for _ in range(GIVE_BACK_S * 5):
            if gw.poll() is not None:
                died = died or "vgate"
                break
            after = sample(gw.pid)
            if after[1] <= base[1] + FD_SLACK:
                break
            time.sleep(0.2)

        total = sum(load.counts.values())
        print("soak: %d connections, %.0f s (%.0f s of warm-up), %d requests (%.0f/s)"
              % (args.connections, took, args.warmup, total, total / took))
        print("  per kind: " + ", ".join("%s %d" % kv for kv in load.counts.items()))
        print("  errors %d, wrong answers %d" % (len(load.errors), len(load.wrong)))
        print("  %8s %10s %6s %8s %10s %14s" % ("t (s)", "RSS (KiB)", "fds", "threads", "requests", "devnode (KiB)"))
        print("  %8s %10d %6d %8d %10s %14s" % ("before", base[0], base[1], base[2], "-", "-"))
        for t, rss, fds, threads, n, node_rss in samples:
            print("  %8.0f %10d %6d %8d %10d %14d" % (t, rss, fds, threads, n, node_rss))
        if after:
            print("  %8s %10d %6d %8d %10s" % ("after", after[0], after[1], after[2], "-"))

        failures = []
        if died:
            failures.append("%s ended during the soak" % died)
        for name, what in load.errors[:10]:
            failures.append("%s failed: %s" % (name, what))
        for name, status, data in load.wrong[:10]:
            failures.append("%s answered %d %r" % (name, status, data))
        if load.errors or load.wrong:
            failures.append("%d errors and %d wrong answers in all" % (len(load.errors), len(load.wrong)))
        third = [s for s in samples if args.warmup <= s[0] <= args.warmup + args.seconds / 3]
        if samples and third and not died:
            warm, end = third[-1], samples[-1]
            print("  RSS after the first third %d KiB, at the end %d KiB (%+.1f %%)"
                  % (warm[1], end[1], 100.0 * (end[1] - warm[1]) / warm[1]))
            if end[1] > warm[1] * 1.05:
                failures.append("resident memory grew over 5 %% after the first third: %d -> %d KiB"
                                % (warm[1], end[1]))
            peak_fds = max(s[2] for s in third)
            if end[2] > peak_fds + FD_SLACK:
                failures.append("open descriptors grew: %d in the first third, %d at the end" % (peak_fds, end[2]))
        if after and after[1] > base[1] + POOL_BOUND + FD_SLACK:
            failures.append("descriptors not given back: %d before the load, %d after" % (base[1], after[1]))
        if failures:
            print("soak FAILED:\n  " + "\n  ".join(failures))
            print("logs in " + work)
            work = None  # kept for reading
            return 1
        print("soak passed")
        return 0
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
