"""10,000 subscribers of /v1/events/headers on one gateway, a new block every
second: node calls per new block, the delay from the node's new height to the
last subscriber's event, vgate's RSS and CPU per event delivered; and, as the
reference in the same run, what polling getLastHeader costs the node.

  /usr/bin/python3 bench/events/subscribers.py BUILD [SUBSCRIBERS] [SECONDS]

vgate runs on CPUs 12-13 (VGATE_CPUS), its default two I/O threads; the fake
node, this script and the readers on LOAD_CPUS (default 0-9). The node is the
functional tests' fake node with a fake chain (tests/functional/sse.py); the
"new height" of a block is the moment the node first answered a poll with it.
"""
import http.client
import multiprocessing
import os
import selectors
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
from bench.cpu_list import cpus  # noqa: E402
os.environ.setdefault("VG_BUILD_DIR", os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build"))
from tests.functional import harness  # noqa: E402
from tests.functional import fakenode  # noqa: E402
from tests.functional.fakenode import FakeNode  # noqa: E402
from tests.functional.sse import FakeChain  # noqa: E402

VGATE_CPUS = os.environ.get("VGATE_CPUS", "12-13")
LOAD_CPUS = os.environ.get("LOAD_CPUS", "0-9")
READERS = 4


# The fake node writes an answer's head and body in two sends: without
# TCP_NODELAY the body waits for the gateway's delayed ACK (about 40 ms), a
# delay of this node, not of the gateway's streams.
_setup = fakenode._Handler.setup


def _setup_nodelay(self):
    _setup(self)
    self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


fakenode._Handler.setup = _setup_nodelay


def reader(port, n, ready, results, stop_at):
    """Opens n subscriptions; notes, per height, when the last of them received it."""
    os.sched_setaffinity(0, cpus(LOAD_CPUS))
    sel = selectors.DefaultSelector()
    bufs = {}
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"GET /v1/events/headers HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)
        bufs[s] = b""
    ready.put(n)
    last = {}    # height -> the latest receipt time among these subscribers
    count = {}   # height -> subscribers that received it
    while time.monotonic() < stop_at:
        for key, _ in sel.select(0.2):
            s = key.fileobj
            try:
                data = s.recv(65536)
            except BlockingIOError:
                continue
            if not data:
                sel.unregister(s)
                continue
            now = time.monotonic()
            buf = bufs[s] + data
            if buf.startswith(b"HTTP/"):
                if b"\r\n\r\n" not in buf:
                    bufs[s] = buf
                    continue
                buf = buf.split(b"\r\n\r\n", 1)[1]
            while True:
                at = buf.find(b"\n\n")
                if at < 0:
                    break
                event, buf = buf[:at], buf[at + 2:]
                if event.startswith(b"id: "):
                    h = int(event[4:event.index(b"\n")])
                    last[h] = now
                    count[h] = count.get(h, 0) + 1
            bufs[s] = buf
    results.put((last, count))


def proc_cpu(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def proc_mem(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def main():
    build = os.environ["VG_BUILD_DIR"]
    subscribers = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    os.sched_setaffinity(0, cpus(LOAD_CPUS))
    node = FakeNode().start()
    chain = FakeChain(node)
    seen = {}  # height -> when the node first answered a poll with it

    def last_header(req):
        h = chain.tip
        now = time.monotonic()
        for k in range(h, -1, -1):  # heights that this answer is the first to show
            if k in seen:
                break
            seen[k] = now
        return {"result": chain.header(h)}
    node.set("Vantrel.GetLastHeader", respond=last_header)

    work = tempfile.mkdtemp(prefix="vgate-events-bench-")
    os.makedirs(os.path.join(work, "conf"))
    port = harness.free_port()
    with open(os.path.join(work, "conf", "app.conf"), "w") as f:
        f.write("HTTPAddr = 127.0.0.1\nHTTPPort = %d\njrpcAddr = %s\nRunMode = prod\nLogLevel = warn\n"
                "MaxConnections = 12000\nMaxConnectionsPerClient = 12000\n" % (port, node.url))
    vgate = subprocess.Popen(["taskset", "-c", VGATE_CPUS, os.path.join(build, "vgate")], cwd=work,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        harness.wait_port("127.0.0.1", port, vgate)
        rss_idle_gw = proc_mem(vgate.pid, "VmRSS")

        # The reference: polling getLastHeader costs one node call per poll.
        before = len(node.requests("Vantrel.GetLastHeader"))
        conn = http.client.HTTPConnection("127.0.0.1", port)
        polls = 2000
        for _ in range(polls):
            conn.request("GET", "/v1/block/getLastHeader")
            conn.getresponse().read()
        conn.close()
        per_poll = (len(node.requests("Vantrel.GetLastHeader")) - before) / polls

        ready, results = multiprocessing.Queue(), multiprocessing.Queue()
        stop_at = time.monotonic() + 60 + seconds + 5
        per = subscribers // READERS
        workers = [multiprocessing.Process(target=reader, args=(port, per, ready, results, stop_at))
                   for _ in range(READERS)]
        for w in workers:
            w.start()
        opened = sum(ready.get(timeout=120) for _ in workers)
        time.sleep(3)  # every stream's head written, the follower standing at the tip
        rss_subscribed = proc_mem(vgate.pid, "VmRSS")
        calls_before = {m: len(node.requests(m)) for m in
                        ("Vantrel.GetLastHeader", "Vantrel.GetBlockOverview", "Vantrel.GetHeaders")}
        cpu_before = proc_cpu(vgate.pid)
        first = chain.tip + 1
        t0 = time.monotonic()
        for i in range(seconds):
            while time.monotonic() < t0 + i:
                time.sleep(0.005)
            chain.add(1)
        time.sleep(2.5)  # the last block's poll and delivery
        cpu_used = proc_cpu(vgate.pid) - cpu_before
        rss_end = proc_mem(vgate.pid, "VmRSS")
        hwm = proc_mem(vgate.pid, "VmHWM")
        calls = {m: len(node.requests(m)) - calls_before[m] for m in calls_before}
        last_h = chain.tip
        stop_now = time.monotonic()
        merged_last, merged_count = {}, {}
        for w in workers:
            last, count = results.get(timeout=stop_at - stop_now + 30)
            for h, t in last.items():
                merged_last[h] = max(merged_last.get(h, 0), t)
                merged_count[h] = merged_count.get(h, 0) + count[h]
        for w in workers:
            w.join()
    finally:
        vgate.terminate()
        vgate.wait()
        node.stop()

    heights = list(range(first, last_h + 1))
    if os.environ.get("DEBUG"):
        print({h: (merged_count.get(h), round((merged_last.get(h, 0) - seen.get(h, 0)) * 1000, 1)) for h in heights})
    delays = sorted((merged_last[h] - seen[h]) * 1000 for h in heights if h in merged_last and h in seen)
    complete = sum(1 for h in heights if merged_count.get(h, 0) == opened)
    delivered = sum(merged_count.get(h, 0) for h in heights)
    p = lambda q: delays[min(len(delays) - 1, int(q * len(delays)))] if delays else float("nan")
    node_calls = sum(calls.values())
    print("subscribers %d (opened %d), blocks %d, every block to every subscriber: %d of %d" %
          (subscribers, opened, len(heights), complete, len(heights)))
    print("node calls in %d s: %s -> %.2f per new block (polls %.2f/s)" %
          (seconds, calls, node_calls / len(heights), calls["Vantrel.GetLastHeader"] / seconds))
    print("delay node's new height -> last subscriber's event, ms: median %.1f p99 %.1f max %.1f" %
          (p(0.5), p(0.99), delays[-1] if delays else float("nan")))
    print("vgate RSS MB: idle %.1f, subscribed %.1f, end %.1f, peak %.1f" %
          (rss_idle_gw, rss_subscribed, rss_end, hwm))
    print("vgate CPU %.2f s for %d events: %.2f us per event delivered" %
          (cpu_used, delivered, cpu_used * 1e6 / max(1, delivered)))
    print("reference: polling getLastHeader costs %.2f node calls per poll: %d subscribers polling every second "
          "= %d node calls/s, against %.2f/s for the streams (ratio %.0f)" %
          (per_poll, subscribers, per_poll * subscribers, node_calls / seconds,
           per_poll * subscribers / max(1e-9, node_calls / seconds)))


if __name__ == "__main__":
    main()
