#!/usr/bin/python3
"""N clients wait on N different transactions (getTxStatus with waitSeconds),
which a fake node includes over SPREAD seconds; then, as the reference in the
same run, the same N clients poll queryTxByHash once a second for REF seconds,
as clients do without a wait.

    VGATE_CPUS=10-11 LOAD_CPUS=12-13 bench/chain/wait_many.py BUILD [N [SPREAD [REF]]]

vgate runs on VGATE_CPUS, the fake node and the clients (this process) on
LOAD_CPUS. Prints the node calls by method, calls per new block, how long after
its inclusion each waiter had its answer, vgate's resident memory and threads,
and the node calls and vgate CPU per second of both ways."""
import json
import os
import selectors
import socket
import sys
import threading
import time


def proc_status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Sampler(threading.Thread):
    """The largest VmRSS (kB) and thread count of `pid` while it runs."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.rss, self.threads, self.done = pid, 0, 0, threading.Event()

    def run(self):
        while not self.done.wait(0.1):
            self.rss = max(self.rss, proc_status(self.pid, "VmRSS"))
            self.threads = max(self.threads, proc_status(self.pid, "Threads"))


def request(path):
    return ("GET %s HTTP/1.1\r\nHost: bench\r\n\r\n" % path).encode()


def read_answers(socks, timeout):
    """Reads one answer from each socket; returns {index: (time, status, body)}."""
    sel = selectors.DefaultSelector()
    bufs = {}
    for i, s in enumerate(socks):
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, i)
        bufs[i] = b""
    got = {}
    deadline = time.monotonic() + timeout
    while len(got) < len(socks) and time.monotonic() < deadline:
        for key, _ in sel.select(0.5):
            i = key.data
            chunk = key.fileobj.recv(65536)
            if not chunk:
                sel.unregister(key.fileobj)
                got[i] = (time.monotonic(), 0, b"")
                continue
            bufs[i] += chunk
            head, sep, body = bufs[i].partition(b"\r\n\r\n")
            if not sep:
                continue
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            if len(body) >= length:
                got[i] = (time.monotonic(), int(head.split(b" ")[1]), body[:length])
                bufs[i] = body[length:]
                sel.unregister(key.fileobj)
    sel.close()
    return got


def main():
    build = os.path.abspath(sys.argv[1])
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    spread = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
    ref_seconds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    os.environ["VG_BUILD_DIR"] = build
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    sys.path.insert(0, root)
    from tests.functional import harness
    from tests.functional.fakenode import FakeChain, FakeNode
    from bench.cpu_list import cpus

    vgate_cpus = cpus(os.environ.get("VGATE_CPUS", "10-11"))
    os.sched_setaffinity(0, cpus(os.environ.get("LOAD_CPUS", "12-13")))
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 4 * n + 1000)), hard))

    hashes = ["0x%064x" % (0xb0000000 + i) for i in range(n)]
    node = FakeNode().start()
    chain = FakeChain(node, height=100)
    conf = "jrpcAddr = %s\nLogLevel = warn\nMaxTxWait = %d\n" % (node.url, int(spread) + 30)
    with harness.Gateway(conf=conf, preexec=lambda: os.sched_setaffinity(0, vgate_cpus)) as gw:
        pid = gw.proc.pid
        time.sleep(0.5)
        threads_idle = proc_status(pid, "Threads")
        sampler = Sampler(pid)
        sampler.start()
        cpu0 = cpu_seconds(pid)
        start = time.monotonic()
        socks = []
        for h in hashes:
            s = socket.create_connection(("127.0.0.1", gw.port), timeout=30)
            s.sendall(request("/v1/tx/getTxStatus?txHash=%s&waitSeconds=%d" % (h, int(spread) + 20)))
            socks.append(s)
        node.wait_requests(n, "Vantrel.QueryTransaction", timeout=60)
        calls_at_start = len(node.requests())
        # Blocks of equal share every quarter second over the spread.
        blocks = int(spread * 4)
        per_block = (n + blocks - 1) // blocks

        def include():
            t0 = time.monotonic()
            for b in range(blocks):
                time.sleep(max(0.0, t0 + (b + 1) * spread / blocks - time.monotonic()))
                chain.add(hashes[b * per_block:(b + 1) * per_block])

        feeder = threading.Thread(target=include, daemon=True)
        feeder.start()
        answers = read_answers(socks, spread + 40)
        feeder.join()
        took = time.monotonic() - start
        cpu_wait = cpu_seconds(pid) - cpu0
        sampler.done.set()
        sampler.join()
        for s in socks:
            s.close()
        threads_after = proc_status(pid, "Threads")

        by = {}
        for r in node.requests():
            by[r.method] = by.get(r.method, 0) + 1
        late, bad = [], 0
        for i, h in enumerate(hashes):
            at, status, body = answers.get(i, (None, 0, b""))
            ok = status == 200 and json.loads(body or b"{}").get("state") == "included"
            if not ok or h not in chain.included:
                bad += 1
                continue
            late.append(at - chain.included[h])
        late.sort()
        new_blocks = chain.height() - 100
        block_calls = sum(by.get(m, 0) for m in ("Vantrel.GetBlockOverview", "Vantrel.GetBlocks", "Vantrel.GetHeaders"))
        wait_calls = len(node.requests())

        # The reference: the same clients polling queryTxByHash once a second.
        node.clear()
        chain = FakeChain(node, height=chain.height())
        for h in hashes:
            chain.add([h])
        socks = [socket.create_connection(("127.0.0.1", gw.port), timeout=30) for _ in hashes]
        cpu1 = cpu_seconds(pid)
        t1 = time.monotonic()
        polled = 0
        for second in range(ref_seconds):
            for s, h in zip(socks, hashes):
                s.setblocking(True)
                s.sendall(request("/v1/tx/queryTxByHash?txHash=%s&isRawHex=false" % h))
            got = read_answers(socks, 30)
            polled += sum(1 for v in got.values() if v[1] == 200)
            time.sleep(max(0.0, t1 + second + 1 - time.monotonic()))
        ref_took = time.monotonic() - t1
        cpu_ref = cpu_seconds(pid) - cpu1
        ref_calls = len(node.requests())
        for s in socks:
            s.close()
    node.stop()

    def pct(p):
        return late[min(len(late) - 1, int(p * len(late)))] if late else float("nan")

    print("waiters %d, answered included %d, not %d, over %.1f s" % (n, len(late), bad, took))
    print("node calls by method: %s" % ", ".join("%s %d" % (m.split(".")[1], c) for m, c in sorted(by.items())))
    print("lookups at start: %d (%.2f per waiter); calls before the first inclusion: %d"
          % (by.get("Vantrel.QueryTransaction", 0), by.get("Vantrel.QueryTransaction", 0) / n, calls_at_start))
    print("last-header polls: %d in %.1f s (%.2f per second)"
          % (by.get("Vantrel.GetLastHeader", 0), took, by.get("Vantrel.GetLastHeader", 0) / took))
    print("new blocks %d: overview+blocks+headers calls %d (%.2f per block)"
          % (new_blocks, block_calls, block_calls / max(1, new_blocks)))
    print("answer after inclusion: p50 %.3f s, p99 %.3f s, max %.3f s" % (pct(0.5), pct(0.99), late[-1] if late else -1))
    print("vgate RSS peak while waiting %.1f MB; threads idle %d, most while waiting %d, after %d"
          % (sampler.rss / 1024.0, threads_idle, sampler.threads, threads_after))
    print("waiting: node calls %.1f/s, vgate CPU %.3f s/s" % (wait_calls / took, cpu_wait / took))
    print("polling reference (%d answers): node calls %.1f/s, vgate CPU %.3f s/s"
          % (polled, ref_calls / ref_took, cpu_ref / ref_took))
    print("ratios waiting / polling: node calls %.4f, CPU %.3f"
          % ((wait_calls / took) / (ref_calls / ref_took), (cpu_wait / took) / (cpu_ref / ref_took)))


if __name__ == "__main__":
    main()
