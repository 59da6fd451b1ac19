#!/usr/bin/env python3
"""Latency that an Idempotency-Key adds to a send.

  taskset -c 6-7 /usr/bin/python3 bench/idempotency/keyed_send.py BUILD_DIR N ROUNDS

One client, kept-alive, against vgate, devnode and a single-member etcd (all on
loopback, all inheriting the CPUs given to taskset). Each round sends N POST
/v1/tx/sendTX without a key and N with a fresh key each, interleaved one by one
so that both see the same machine; it prints each kind's median and p99 in
microseconds and the ratio of the medians, keyed / plain. A keyed send adds
two etcd writes (the record's transaction and its settling; a lease grant per
window): the reference is the median of N puts of one client on etcd's JSON
gateway (/v3/kv/put, kept-alive) in the same round, and the added latency is
also given per two such puts.
"""
import base64
import json
import http.client
import os
import statistics
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, ROOT)
os.environ["VG_BUILD_DIR"] = os.path.abspath(sys.argv[1])

from tests.functional.harness import Gateway  # noqa: E402
from tests.functional.servers import Etcd  # noqa: E402
from tests.functional.test_e2e_devnode import DevNode  # noqa: E402


def timed(conn, headers):
    start = time.perf_counter_ns()
    conn.request("POST", "/v1/tx/sendTX?execerName=user.bench", body=b"payload", headers=headers)
    resp = conn.getresponse()
    body = resp.read()
    took = (time.perf_counter_ns() - start) / 1000.0
    if resp.status != 200 or not body.startswith(b'"0x'):
        raise SystemExit("bad answer: %d %r" % (resp.status, body[:200]))
    return took


def etcd_put(conn, i):
    body = json.dumps({"key": base64.b64encode(b"bench/%d" % i).decode(),
                       "value": base64.b64encode(b"x" * 300).decode()})
    start = time.perf_counter_ns()
    conn.request("POST", "/v3/kv/put", body=body, headers={"Content-Type": "application/json"})
    resp = conn.getresponse()
    resp.read()
    if resp.status != 200:
        raise SystemExit("etcd put: %d" % resp.status)
    return (time.perf_counter_ns() - start) / 1000.0


def main():
    n, rounds = int(sys.argv[2]), int(sys.argv[3])
    with Etcd() as etcd, DevNode() as node:
        conf = "RunMode = prod\nLogLevel = warn\nCopyRequestBody = true\njrpcAddr = %s\nEtcdURL = %s\n" % (node.url, etcd.url)
        with Gateway(conf=conf) as gw:
            conn = http.client.HTTPConnection("127.0.0.1", gw.port, timeout=30)
            store = http.client.HTTPConnection("127.0.0.1", etcd.port, timeout=30)
            for i in range(200):  # warm-up: connections to devnode and etcd, the first lease
                timed(conn, {"Idempotency-Key": "warm-%d" % i})
                timed(conn, {})
            for r in range(rounds):
                plain, keyed, puts = [], [], []
                for i in range(n):
                    plain.append(timed(conn, {}))
                    keyed.append(timed(conn, {"Idempotency-Key": "r%d-%d-%d" % (r, i, time.monotonic_ns())}))
                    puts.append(etcd_put(store, i))
                q = lambda xs: (statistics.median(xs), statistics.quantiles(xs, n=100)[98])
                (pm, p99), (km, k99) = q(plain), q(keyed)
                put = statistics.median(puts)
                print("round %d: plain median %.0f us p99 %.0f us; keyed median %.0f us p99 %.0f us; "
                      "added %.0f us; ratio %.2f; etcd put median %.0f us; added / two puts %.2f"
                      % (r + 1, pm, p99, km, k99, km - pm, km / pm, put, (km - pm) / (2 * put)))


if __name__ == "__main__":
    main()
