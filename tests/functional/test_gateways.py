"""Several gateways on one 3-member etcd cluster: a task whose gateway dies or
stops is settled once, an etcd member going down loses nothing, and odd task
ids or endpoint lists reach no key."""
import json
import os
import re
import signal
import threading
import time
import unittest
import urllib.parse

from tests.functional.harness import Gateway, wait_port
from tests.functional.servers import ClusterCase, EtcdCluster, SilentTarget, unused_address, wait_for

DEPLOY = "/v1/server/deployChain"
STATUS = "/v1/task/getTaskStatus"
ARCHIVE = "vant" + "rel.tgz"
OWNER = "vgate-owner/"
TTL = 3
SETTLED = 'msg="settled a task whose gateway is gone" module=models task=%s status=fail'


def record(task_id, status, description=""):
    return json.dumps({"TaskID": task_id, "TaskStatus": status, "TaskDescription": description},
                      separators=(",", ":"), ensure_ascii=False).encode()


def unknown(key):
    return 'etcd: no task record under the key "%s"' % key


def can_run():
    for tool in ("/usr/bin/etcd", "/usr/bin/etcdctl"):
        if not os.path.exists(tool):
            return "missing " + tool
    return None


class Fleet:
    """Gateways sharing one cluster; a deployment's only server is a silent
    target, so its copy never starts and its task stays "process"."""

    def __init__(self, cluster, silent):
        self.cluster = cluster
        self.silent = silent
        self.gateways = []

    def conf(self, etcd_url=None, extra=""):
        return ("CopyRequestBody = true\nEtcdURL = %s\nTaskLeaseTTL = %d\nChainCheckWait = 1\n"
                "ChainCheckPasses = 600\n%s" % (etcd_url or ",".join(self.cluster.urls), TTL, extra))

    def start(self, etcd_url=None, extra="", wait=True):
        gw = Gateway(conf=self.conf(etcd_url, extra), files={"conf/known_hosts": "", ARCHIVE: b"archive"},
                     wait=wait).__enter__()
        self.gateways.append(gw)
        return gw

    def close(self):
        for gw in self.gateways:
            gw.__exit__()
        self.gateways = []

    def target(self):
        return {"userName": "u", "passWord": "SECRET-pw", "hostIp": self.silent.host, "port": self.silent.port,
                "remoteDir": "/tmp/never", "seedURL": "", "peerURL": ""}

    def deploy(self, gw):
        status, _, out = gw.request("POST", DEPLOY, body=json.dumps({"serverList": [self.target()]}),
                                    headers={"Content-Type": "application/json"})
        m = re.search(rb'"TaskID": "([0-9a-f]{32})"', out)
        if status != 200 or not m or b'"TaskStatus": "process"' not in out:
            raise AssertionError("deployment not accepted: %d %r" % (status, out))
        return m.group(1).decode()

    @staticmethod
    def status(gw, task_id, timeout=30):
        status, _, body = gw.request("GET", STATUS + "?taskId=" + urllib.parse.quote(task_id, safe=""),
                                     timeout=timeout)
        if status != 200:
            raise AssertionError("status answer %d %r" % (status, body))
        return json.loads(body)


@unittest.skipIf(can_run(), can_run())
class GatewayGoneTest(ClusterCase):
    def setUp(self):
        self.fleet = Fleet(self.cluster, self.silent)

    def tearDown(self):
        for gw in self.fleet.gateways:
            self.assertNotIn("SECRET-", gw.output())
        self.fleet.close()

    def start(self, **kw):
        return self.fleet.start(**kw)

    def test_task_of_a_gateway_that_dies_or_stops_is_settled_once(self):
        # (signal, limit in seconds from the signal to B answering "fail")
        for sig, limit in ((signal.SIGKILL, TTL + 5), (signal.SIGTERM, 5)):
            with self.subTest(signal=sig.name):
                a, b = self.start(), self.start()
                task_id = self.fleet.deploy(a)
                self.assertEqual(Fleet.status(b, task_id), "process")
                owner = self.cluster.kv(OWNER + task_id)
                self.assertIsNotNone(owner, "the deployment has an owner key")
                self.assertNotEqual(owner["lease"], 0, "the owner key is bound to a lease")
                self.assertEqual(self.cluster.kv(task_id)["value"], record(task_id, "process"))
                time.sleep(1.2)  # B has read the owner keys at least once since the claim
                self.assertEqual(Fleet.status(b, task_id), "process", "a live gateway's task is left alone")

                t0 = time.monotonic()
                a.proc.send_signal(sig)
                got = wait_for(lambda: Fleet.status(b, task_id) == "fail", limit + 2, 0.1)
                took = time.monotonic() - t0
                self.assertTrue(got, "B never answered fail")
                self.assertLessEqual(took, limit, "B answered fail after %.1f s" % took)
                if sig == signal.SIGTERM:
                    self.assertEqual(a.proc.wait(10), 0, a.output())
                else:
                    a.proc.wait(5)

                # Only the status changed, once; the owner key is gone.
                kv = self.cluster.kv(task_id)
                self.assertEqual(kv["value"], record(task_id, "fail"))
                self.assertEqual(kv["version"], 2, "one write after the claim")
                self.assertIsNone(self.cluster.kv(OWNER + task_id))
                time.sleep(1.2)  # another look by B changes nothing
                self.assertEqual(self.cluster.kv(task_id)["version"], 2)
                lines = sum(gw.output().count(SETTLED % task_id) for gw in (a, b))
                self.assertEqual(lines, 1, "one settling log line:\n%s\n%s" % (a.output(), b.output()))
                if sig == signal.SIGKILL:
                    self.assertIn(SETTLED % task_id, b.output())
                self.fleet.close()

    def test_racing_gateways_settle_each_orphan_once(self):
        # Orphans: "process" records with no owner key, there before any
        # gateway starts. The other records must not be touched.
        orphans = ["%032x" % (0xabc000 + i) for i in range(12)]
        descr = 'half "copied"\\ \u00e9'
        for i, key in enumerate(orphans):
            self.cluster.ctl("put", key, record(key, "process", descr if i == 0 else "").decode())
        finished = "%032x" % 0xabd000
        self.cluster.ctl("put", finished, record(finished, "success").decode())
        upper = ("%032x" % 0xabd001).upper().replace("0", "F")
        self.cluster.ctl("put", upper, record(upper, "process").decode())
        owned = "%032x" % 0xabd002  # held by a live lease of some other gateway
        lease = re.search(r"lease ([0-9a-f]+) granted", self.cluster.ctl("lease", "grant", "60")).group(1)
        self.cluster.ctl("put", owned, record(owned, "process").decode())
        self.cluster.ctl("put", "--lease=" + lease, OWNER + owned, "other")

        # Both start at once, then both scan.
        a, b = self.start(wait=False), self.start(wait=False)
        for gw in (a, b):
            wait_port("127.0.0.1", gw.port, gw.proc)
        for key in orphans:
            self.assertTrue(wait_for(lambda: Fleet.status(b, key) == "fail", 10, 0.1), key)
        time.sleep(2.5)  # both have made their first scan and at least one more look

        def check_once(key, description=""):
            kv = self.cluster.kv(key)
            self.assertEqual(kv["value"], record(key, "fail", description), key)
            self.assertEqual(kv["version"], 2, "%s written once after the orphan's put" % key)
            lines = a.output().count(SETTLED % key) + b.output().count(SETTLED % key)
            self.assertEqual(lines, 1, key)

        for i, key in enumerate(orphans):
            check_once(key, descr if i == 0 else "")
        for key in (finished, upper, owned):
            self.assertEqual(self.cluster.kv(key)["version"], 1, key)
        self.assertEqual(Fleet.status(a, owned), "process")

        # The other gateway's lease ends: its task is settled once, by A or B.
        self.cluster.ctl("lease", "revoke", lease)
        self.assertTrue(wait_for(lambda: Fleet.status(a, owned) == "fail", 5, 0.1))
        time.sleep(1.5)
        check_once(owned)


@unittest.skipIf(can_run(), can_run())
class MemberDownTest(unittest.TestCase):
    def test_member_killed_while_tasks_are_written_and_read(self):
        # The member the gateway talks to first is the leader, and it is
        # killed in the middle: the gateway moves to the next member and the
        # cluster elects another leader, and no request fails.
        with EtcdCluster() as cluster, SilentTarget() as silent:
            fleet = Fleet(cluster, silent)
            try:
                lead = cluster.leader()
                order = [lead] + [i for i in range(3) if i != lead]
                gw = fleet.start(etcd_url=",".join(cluster.urls[i] for i in order))
                ids, errors = [], []
                done = threading.Event()

                def reader():
                    while not done.is_set():
                        for task_id in list(ids):
                            try:
                                got = Fleet.status(gw, task_id)
                                if got != "process":
                                    errors.append("read %s: %r" % (task_id, got))
                            except Exception as e:  # noqa: BLE001 - every failure is a finding
                                errors.append("read %s: %r" % (task_id, e))

                t = threading.Thread(target=reader)
                t.start()
                try:
                    for n in range(20):
                        if n == 6:
                            cluster.kill(lead)
                        try:
                            ids.append(fleet.deploy(gw))
                        except Exception as e:  # noqa: BLE001
                            errors.append("deploy %d: %r" % (n, e))
                        time.sleep(0.1)
                    time.sleep(0.5)
                finally:
                    done.set()
                    t.join(60)
                self.assertEqual(errors, [])
                self.assertEqual(len(set(ids)), 20)
                for task_id in ids:
                    self.assertEqual(cluster.kv(task_id)["value"], record(task_id, "process"), task_id)
                    self.assertEqual(Fleet.status(gw, task_id), "process")
                self.assertNotIn("SECRET-", gw.output())
            finally:
                fleet.close()


@unittest.skipIf(can_run(), can_run())
class OddValuesTest(ClusterCase):
    def test_task_ids_with_awkward_bytes_reach_no_key(self):
        fleet = Fleet(self.cluster, self.silent)
        try:
            gw = fleet.start()
            live = fleet.deploy(gw)
            self.cluster.ctl("put", "a/b", "leaked")
            before = self.cluster.keys()
            self.assertTrue(wait_for(lambda: (OWNER + live).encode() in self.cluster.keys(), 3))
            before = self.cluster.keys()
            ids = ["a/b", "/" + live, live + "/", "..", "../" + live, live + "\n", "\n" + live, '"' + live + '"',
                   "'", "%00", live + "\x00", "\x00", "vgate-owner", OWNER + live, OWNER, " " + live,
                   live.upper(), live[:31], live + "0", "*", "\\" + live[1:], "\r\n", live + "\t"]
            for key in ids:
                with self.subTest(key=key):
                    self.assertEqual(Fleet.status(gw, key), unknown(key))
            self.assertEqual(self.cluster.keys(), before, "no key was made or removed")
            self.assertEqual(Fleet.status(gw, live), "process")
        finally:
            fleet.close()

    def test_endpoint_list_with_spaces_and_dead_members(self):
        # A dead endpoint first (with credentials that must stay out of every
        # message), spaces around the commas, an empty entry.
        host, port = unused_address()
        dead = "http://user:SECRET-etcd@%s:%d" % (host, port)
        urls = self.cluster.urls
        for name, etcd_url in (("spaces", " %s , %s ,%s" % tuple(urls)),
                               ("dead first", "%s ,  %s,, %s" % (dead, urls[1], urls[2]))):
            with self.subTest(name):
                fleet = Fleet(self.cluster, self.silent)
                try:
                    gw = fleet.start(etcd_url=etcd_url)
                    task_id = fleet.deploy(gw)
                    self.assertEqual(Fleet.status(gw, task_id), "process", gw.output())
                    kv = self.cluster.kv(task_id)
                    self.assertEqual(kv["value"], record(task_id, "process"))
                    # Asked for at once after start: the owner key may come with the lease, just after.
                    self.assertTrue(wait_for(lambda: self.cluster.kv(OWNER + task_id), 3), "owner key")
                    self.assertNotIn("SECRET-", gw.output())
                finally:
                    fleet.close()


if __name__ == "__main__":
    unittest.main()
