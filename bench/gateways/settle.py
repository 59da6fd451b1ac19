#!/usr/bin/env python3
"""Several gateways on a 3-member etcd cluster on loopback.

  bench/gateways/settle.py BUILD_DIR settle TTL TRIES
      Time from a gateway's SIGKILL to its task being settled, as seen by a
      second gateway's GET /v1/task/getTaskStatus (polled every 20 ms).
  bench/gateways/settle.py BUILD_DIR writes N
      Task records written per second through one gateway (deployChain of one
      silent server, one client, sequential), next to the same number of
      puts of the same record size by a loop of `etcdctl put` and by one
      client on etcd's JSON gateway (/v3/kv/put, kept-alive), in the same run.
"""
import http.client
import json
import os
import signal
import statistics
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, ROOT)
os.environ["VG_BUILD_DIR"] = os.path.abspath(sys.argv[1])

from tests.functional.servers import EtcdCluster, SilentTarget, wait_for  # noqa: E402
from tests.functional.test_gateways import Fleet  # noqa: E402


def settle(ttl, tries):
    import tests.functional.test_gateways as tg
    tg.TTL = ttl
    times = []
    with EtcdCluster() as cluster, SilentTarget() as silent:
        fleet = Fleet(cluster, silent)
        try:
            b = fleet.start()
            for _ in range(tries):
                a = fleet.start()
                task_id = fleet.deploy(a)
                time.sleep(1.2)  # B has seen the owner key
                t0 = time.monotonic()
                a.proc.send_signal(signal.SIGKILL)
                if not wait_for(lambda: Fleet.status(b, task_id) == "fail", ttl + 30, 0.02):
                    raise SystemExit("task %s never settled" % task_id)
                times.append(time.monotonic() - t0)
                a.proc.wait()
                fleet.gateways.remove(a)
                a.__exit__()
        finally:
            fleet.close()
    print("TaskLeaseTTL %d s, %d tries: median %.2f s, max %.2f s, min %.2f s (all: %s)"
          % (ttl, tries, statistics.median(times), max(times), min(times), " ".join("%.2f" % t for t in times)))


def writes(n):
    with EtcdCluster() as cluster, SilentTarget() as silent:
        fleet = Fleet(cluster, silent)
        try:
            gw = fleet.start()
            fleet.deploy(gw)  # warm: lease granted, connection made
            t0 = time.monotonic()
            ids = [fleet.deploy(gw) for _ in range(n)]
            gw_rate = n / (time.monotonic() - t0)
            assert all(cluster.kv(i) for i in ids[:: max(1, n // 10)])

            value = json.dumps({"TaskID": "f" * 32, "TaskStatus": "process", "TaskDescription": ""},
                               separators=(",", ":"))
            env = dict(os.environ, ETCDCTL_API="3")
            t0 = time.monotonic()
            for i in range(n):
                subprocess.run(["/usr/bin/etcdctl", "--endpoints", ",".join(cluster.urls), "put",
                                "%032x" % (0xe0000000 + i), value], env=env, check=True, stdout=subprocess.DEVNULL)
            ctl_rate = n / (time.monotonic() - t0)

            import base64
            host, port = cluster.urls[0][len("http://"):].split(":")
            conn = http.client.HTTPConnection(host, int(port), timeout=10)
            t0 = time.monotonic()
            for i in range(n):
                body = json.dumps({"key": base64.b64encode(b"%032x" % (0xd0000000 + i)).decode(),
                                   "value": base64.b64encode(value.encode()).decode()})
                conn.request("POST", "/v3/kv/put", body=body, headers={"Content-Type": "application/json"})
                r = conn.getresponse()
                r.read()
                assert r.status == 200
            raw_rate = n / (time.monotonic() - t0)
            conn.close()
        finally:
            fleet.close()
    print("%d writes: gateway deployChain %.0f/s; etcdctl put loop %.0f/s (gateway/etcdctl %.2f); "
          "one kept-alive client on /v3/kv/put %.0f/s (gateway/that %.2f)"
          % (n, gw_rate, ctl_rate, gw_rate / ctl_rate, raw_rate, gw_rate / raw_rate))


if __name__ == "__main__":
    if sys.argv[2] == "settle":
        settle(int(sys.argv[3]), int(sys.argv[4]))
    else:
        writes(int(sys.argv[3]))
