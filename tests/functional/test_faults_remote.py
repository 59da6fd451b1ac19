"""etcd and sshd failing for real in the middle of a deployment: etcd stopped
and started again, the leader of a 3-member cluster killed, an sshd killed in
the middle of the archive's copy, an sshd refusing logins once the copy is
under way. Each time vgate stays up, the deployment task ends with its outcome
stored (never "process" for ever), what was stored before reads back the same,
and the next request is answered as usual."""
import json
import os
import re
import shutil
import time
import unittest

from tests.functional.harness import Gateway
from tests.functional.servers import HOSTS, EtcdCluster, RemoteCase, can_run, wait_for

DEPLOY = "/v1/server/deployChain"
STOP = "/v1/server/stopChain"
CLEAR = "/v1/server/clearChain"
STATUS = "/v1/task/getTaskStatus?taskId="
ARCHIVE = "vant" + "rel.tgz"
OWNER = "vgate-owner/"
UNSAVED = 'msg="task record not stored; written again once etcd answers" module=models task=%s status=%s err='
STORED_LATE = 'msg="stored a task record that etcd had missed" module=models task=%s status=%s'
SETTLED_ELSEWHERE = ('msg="task settled meanwhile by another gateway; its outcome is not stored" module=models '
                     'task=%s status=%s')
REFUSED = "start ssh connect err:ssh: handshake failed: unable to authenticate with password: "


def record(task_id, status, description=""):
    return json.dumps({"TaskID": task_id, "TaskStatus": status, "TaskDescription": description},
                      separators=(",", ":"), ensure_ascii=False).encode()


def envelope(code, message):
    return ('{\n    "status_code": "%s",\n    "message": %s,\n    "result": ""\n}'
            % (code, json.dumps(message))).encode()


def size_of(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return -1


class RemoteFaultCase(RemoteCase):
    """A gateway per test on the class's etcd (`store`) and sshd servers."""

    def etcd_url(self):
        return self.store.url

    def gateway(self, passes, wait=1, extra=""):
        conf = ("CopyRequestBody = true\nEtcdURL = %s\nChainCheckWait = %d\nChainCheckPasses = %d\n%s"
                % (self.etcd_url(), wait, passes, extra))
        self.gw = Gateway(conf=conf, files={"conf/known_hosts": self.kh, ARCHIVE: self.archive}).__enter__()
        return self.gw

    def post(self, path, body):
        status, _, out = self.gw.request("POST", path, body=json.dumps(body),
                                         headers={"Content-Type": "application/json"})
        return status, out

    def deploy(self, servers):
        status, out = self.post(DEPLOY, {"serverList": servers})
        m = re.search(rb'"TaskID": "([0-9a-f]{32})"', out)
        self.assertTrue(status == 200 and m and b'"TaskStatus": "process"' in out, (status, out))
        return m.group(1).decode()

    def status(self, task_id):
        status, _, body = self.gw.request("GET", STATUS + task_id)
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def wait_status(self, task_id, want, timeout):
        got = wait_for(lambda: self.status(task_id) == want, timeout, 0.1)
        self.assertTrue(got, "task %s never answered %r (now %r)\n%s"
                        % (task_id, want, self.status(task_id), self.gw.output()[-3000:]))

    def fresh_dir(self, name):
        return self.ssh.dir_of("%s-%d" % (name, time.monotonic_ns()))

    def copy_under_way(self, remote_dir):
        """Waits until part of the archive, not all of it, is on the server."""
        path = os.path.join(remote_dir, ARCHIVE)
        got = wait_for(lambda: 0 < size_of(path) < len(self.archive), 30, 0.002)
        self.assertTrue(got, "no copy under way in %s (%d of %d bytes)" % (path, size_of(path), len(self.archive)))
        return path

    def raft_args(self, remote_dir):
        with open(os.path.join(remote_dir, "raft_args"), "rb") as f:
            return f.read().decode().split("\0")[:-1]


@unittest.skipIf(can_run(), can_run())
class EtcdStoppedTest(RemoteFaultCase):
    def test_etcd_stopped_during_a_deployment_then_started_again(self):
        # Stored before: read back byte for byte at the end.
        kept = {"%032x" % 0xfee1: record("%032x" % 0xfee1, "success"),
                "%032x" % 0xfee2: record("%032x" % 0xfee2, "fail", 'half "copied" \u00e9'),
                "other/key": b"\x00\xff binary"}
        for key, value in kept.items():
            self.store.put(key, value)
        self.gateway(passes=3)
        task_id = self.deploy([self.ssh.server(0, self.fresh_dir("etcd-stop"), seed="s", peer="p")])
        self.assertEqual(self.store.get(task_id), record(task_id, "process"))

        self.store.stop()
        try:
            # The node starts and a pass finds it while etcd is away, so that
            # outcome cannot be stored yet; it stays the outcome.
            unsaved = UNSAVED % (task_id, "success")
            self.assertTrue(wait_for(lambda: unsaved in self.gw.output(), 20), self.gw.output()[-3000:])
            # Meanwhile a status read gets etcd's error as a JSON text, a
            # deployment is refused before anything starts, and vgate lives.
            message = self.status(task_id)
            self.assertTrue(message.startswith("etcd: "), message)
            before = self.ssh.log(0)
            self.assertEqual(self.post(DEPLOY, {"serverList": [self.ssh.server(0, "/never")]}), (500, b""))
            self.assertNotIn("Connection from", self.ssh.log(0)[len(before):])
            self.assertIsNone(self.gw.proc.poll(), "vgate ended")
            time.sleep(2.5)  # the check's last passes (3 of 1 s) end while etcd is away
        finally:
            self.store.start()

        # Back on the same data: the outcome is stored, the owner key goes.
        stored = wait_for(lambda: self.store.get(task_id) == record(task_id, "success"), 10, 0.1)
        self.assertTrue(stored, "stored now: %r\n%s" % (self.store.get(task_id), self.gw.output()[-3000:]))
        self.assertEqual(self.status(task_id), "success")
        self.assertEqual(self.ssh.nodes_on(0), 1, "the node that the outcome says runs")
        self.assertIsNone(self.store.get(OWNER + task_id))
        self.assertIn(STORED_LATE % (task_id, "success"), self.gw.output())
        self.assertNotIn(UNSAVED % (task_id, "fail"), self.gw.output())
        for key, value in kept.items():
            self.assertEqual(self.store.get(key), value, key)
        # The next deployment runs to its end (no server: one pass).
        next_id = self.deploy([])
        self.wait_status(next_id, "success", 10)
        self.assertEqual(self.store.get(next_id), record(next_id, "success"))
        time.sleep(1.5)  # another look for unsaved records writes nothing more
        self.assertEqual(self.gw.output().count(STORED_LATE % (task_id, "success")), 1)
        self.assertEqual(self.store.get(task_id), record(task_id, "success"))

    def test_claim_before_the_first_lease_is_owned_and_settled_by_a_live_gateway(self):
        # A gateway that starts while etcd is away has no lease: a deployment
        # accepted as soon as etcd is back is stored with its owner key, so
        # when that gateway dies a live one settles the task.
        # The default lease of 10 s: a gateway without one asks again every 3.3 s,
        # and the deployment comes before that.
        ttl = 10
        live = Gateway(conf="EtcdURL = %s\nTaskLeaseTTL = %d\n" % (self.store.url, ttl)).__enter__()
        try:
            self.store.stop()
            try:
                self.gateway(passes=600, extra="TaskLeaseTTL = %d\n" % ttl)
            finally:
                self.store.start()
            # A target whose login fails: the task stays "process" meanwhile.
            task_id = self.deploy([self.ssh.server(0, self.fresh_dir("nolease"), password="SECRET-wrong")])
            self.assertIsNotNone(self.store.get(OWNER + task_id), "stored without its owner key")
            self.assertEqual(self.store.get(task_id), record(task_id, "process"))
            time.sleep(1.5)
            self.assertEqual(self.status(task_id), "process", "a running task is left alone")

            self.gw.proc.kill()
            self.gw.proc.wait(5)
            got = wait_for(lambda: self.store.get(task_id) == record(task_id, "fail"), ttl + 10, 0.1)
            self.assertTrue(got, "still %r\n%s" % (self.store.get(task_id), live.output()[-3000:]))
            self.assertIn('msg="settled a task whose gateway is gone" module=models task=%s status=fail' % task_id,
                          live.output())
        finally:
            live.__exit__()

    def test_ownerless_process_record_is_settled_by_a_live_gateway(self):
        # A "process" record without an owner key (left by a gateway that
        # stored it so) is settled once it has been ownerless for a lease's
        # time; records with an owner, or final ones, are left alone.
        ttl = 3
        self.gateway(passes=600, extra="TaskLeaseTTL = %d\n" % ttl)
        running = self.deploy([self.ssh.server(0, self.fresh_dir("owned"), password="SECRET-wrong")])
        time.sleep(1.5)  # the gateway's first scan, at start, is over
        orphan, done = "%032x" % 0xfee10, "%032x" % 0xfee11
        self.store.put(done, record(done, "success"))
        self.store.put(orphan, record(orphan, "process", "left"))
        t0 = time.monotonic()
        got = wait_for(lambda: self.store.get(orphan) == record(orphan, "fail", "left"), 3 * ttl + 5, 0.1)
        took = time.monotonic() - t0
        self.assertTrue(got, "still %r\n%s" % (self.store.get(orphan), self.gw.output()[-3000:]))
        self.assertGreaterEqual(took, ttl - 0.5, "settled before it was ownerless for a lease's time")
        self.assertIn('msg="settled a task whose gateway is gone" module=models task=%s status=fail' % orphan,
                      self.gw.output())
        self.assertEqual(self.store.get(done), record(done, "success"))
        self.assertEqual(self.status(running), "process")
        self.assertIsNotNone(self.store.get(OWNER + running))

    def test_outcome_never_overwrites_a_task_settled_meanwhile(self):
        # Another gateway settles the task while its check waits, as it does
        # when this one lost etcd for longer than its lease.
        self.gateway(passes=1, wait=2)
        task_id = self.deploy([])
        self.store.put(task_id, record(task_id, "fail"))
        revision = self.store.revision(task_id)
        settled = SETTLED_ELSEWHERE % (task_id, "success")
        self.assertTrue(wait_for(lambda: settled in self.gw.output(), 15), self.gw.output()[-3000:])
        self.assertEqual(self.store.get(task_id), record(task_id, "fail"))
        self.assertEqual(self.status(task_id), "fail")
        self.assertTrue(wait_for(lambda: self.store.get(OWNER + task_id) is None, 5), "owner key left")
        # The check's last word ("fail" after a refused outcome) is not written either.
        time.sleep(1)
        self.assertEqual(self.gw.output().count(settled), 1)
        self.assertEqual(self.store.revision(task_id), revision)
        # A task left alone still gets its outcome.
        next_id = self.deploy([])
        self.wait_status(next_id, "success", 10)
        self.assertEqual(self.store.get(next_id), record(next_id, "success"))

    def test_gateway_stopped_before_etcd_returns_leaves_its_task_to_the_next_one(self):
        # The outcome dies with the gateway; its lease, kept by etcd, runs out
        # after etcd is back, and the next gateway settles the task.
        ttl = 3
        first = self.gateway(passes=2, extra="TaskLeaseTTL = %d\n" % ttl)
        task_id = self.deploy([self.ssh.server(0, self.fresh_dir("etcd-gone"))])
        self.store.stop()
        try:
            # The check's outcome is kept unsaved: "success" when a pass found
            # the node, which no later pass turns into "fail".
            kept = lambda: any(UNSAVED % (task_id, s) in first.output() for s in ("success", "fail"))  # noqa: E731
            self.assertTrue(wait_for(kept, 20), first.output()[-3000:])
            first.proc.terminate()
            self.assertEqual(first.proc.wait(15), 0, first.output()[-3000:])
            self.assertIn('msg="settling a task at stop" module=models task=%s err="etcd: ' % task_id, first.output())
        finally:
            self.store.start()
        self.assertEqual(self.store.get(task_id), record(task_id, "process"))
        self.assertNotIn(self.ssh.password, first.output())
        self.gw = None
        first.__exit__()

        self.gateway(passes=2, extra="TaskLeaseTTL = %d\n" % ttl)
        self.wait_status(task_id, "fail", ttl + 10)
        self.assertEqual(self.store.get(task_id), record(task_id, "fail"))
        self.assertIsNone(self.store.get(OWNER + task_id))
        self.assertIn('msg="settled a task whose gateway is gone" module=models task=%s status=fail' % task_id,
                      self.gw.output())


@unittest.skipIf(can_run(), can_run())
class LeaderChangeTest(RemoteFaultCase):
    ssh_servers = 2

    @classmethod
    def make_store(cls):
        return EtcdCluster()

    def etcd_url(self):
        # The leader first: the gateway talks to it until it dies.
        lead = self.store.leader()
        return ",".join(self.store.urls[i] for i in [lead] + [i for i in range(3) if i != lead])

    def get(self, key):
        kv = self.store.kv(key)
        return kv and kv["value"]

    def test_leader_killed_while_deployments_run_to_their_end(self):
        self.gateway(passes=4)
        before = self.deploy([])
        self.wait_status(before, "success", 10)
        blocked = self.fresh_dir("blocked")
        os.makedirs(blocked)
        with open(os.path.join(blocked, "afile"), "w") as f:
            f.write("not a directory")
        shutil.chown(blocked, self.ssh.user, self.ssh.user)
        # (servers, outcome): one whose node starts, one whose directory cannot be made.
        cases = [([self.ssh.server(0, self.fresh_dir("lead"), seed="s", peer="p")], "success"),
                 ([self.ssh.server(1, os.path.join(blocked, "afile", "x"))], "fail")]
        ids = [self.deploy(servers) for servers, _ in cases]
        self.store.kill(self.store.leader())

        for task_id, (_, outcome) in zip(ids, cases):
            self.wait_status(task_id, outcome, 20)
            self.assertEqual(self.get(task_id), record(task_id, outcome))
            self.assertIsNone(self.store.kv(OWNER + task_id))
        self.assertEqual(self.get(before), record(before, "success"))
        self.assertEqual(self.ssh.nodes_on(0), 1)
        self.assertEqual(self.post(STOP, {"serverList": cases[0][0]}),
                         (200, envelope("10000", "0 machines stopped failing.")))


@unittest.skipIf(can_run(), can_run())
class SshdFaultTest(RemoteFaultCase):
    ssh_servers = 2
    padding = 48 << 20

    def test_sshd_killed_in_the_middle_of_the_copy(self):
        self.gateway(passes=4)
        d0, d1 = self.fresh_dir("killed"), self.fresh_dir("kept")
        servers = [self.ssh.server(0, d0, seed="s0", peer="p0"), self.ssh.server(1, d1, seed="s1", peer="p1")]
        task_id = self.deploy(servers)
        part = self.copy_under_way(d0)
        self.assertTrue(wait_for(lambda: os.path.isdir(d1), 10), "the second server's directory is made")
        try:
            with self.ssh.sessions_paused(0):
                self.assertLess(size_of(part), len(self.archive))
                self.ssh.kill(0)

            self.wait_status(task_id, "fail", 30)
            self.assertEqual(self.store.get(task_id), record(task_id, "fail"))
            self.assertIsNone(self.store.get(OWNER + task_id))
            # The other server is copied and started with both servers' lists, as always.
            self.assertTrue(wait_for(lambda: self.ssh.nodes_on(1) == 1, 20), "node on the second server")
            with open(os.path.join(d1, ARCHIVE), "rb") as f:
                self.assertTrue(f.read() == self.archive, "whole archive on the second server")
            self.assertEqual(self.raft_args(d1), ["2", "s0,s1", "p0,p1"])
            out = self.gw.output()
            self.assertIn("copy to remote server, err:write %s: sftp: " % part, out)
            self.assertEqual(out.count("remoteScp file sucessfully!:"), 1, "the other copy only")
            self.assertIn("start ssh connect err:ssh: dial %s:%d: " % (HOSTS[0], self.ssh.ports[0]), out)
            self.assertIsNone(self.gw.proc.poll(), "vgate ended")
            # The next request: the dead server counts as failing, the other is stopped.
            self.assertEqual(self.post(STOP, {"serverList": servers}),
                             (200, envelope("10000", "1 machines stopped failing.")))
            self.assertTrue(wait_for(lambda: self.ssh.nodes_on(1) == 0, 5))
        finally:
            if self.ssh.procs[0].poll() is not None:
                self.ssh.restart(0)
        # Up again on the same port and key: served as before.
        self.ssh.start_node(0, d0)
        self.assertEqual(self.post(STOP, {"serverList": servers[:1]}),
                         (200, envelope("10000", "0 machines stopped failing.")))

    def test_logins_refused_once_the_copy_is_under_way(self):
        self.gateway(passes=3)
        d = self.fresh_dir("refused")
        servers = [self.ssh.server(0, d, seed="s", peer="p")]
        task_id = self.deploy(servers)
        part = self.copy_under_way(d)
        refused_before = self.gw.output().count(REFUSED)
        try:
            with self.ssh.sessions_paused(0):
                self.assertLess(size_of(part), len(self.archive))
                self.ssh.refuse_logins(0)

            # The copy ends whole; the start and every check cannot log in.
            self.wait_status(task_id, "fail", 30)
            self.assertEqual(self.store.get(task_id), record(task_id, "fail"))
            self.assertIsNone(self.store.get(OWNER + task_id))
            with open(part, "rb") as f:
                self.assertTrue(f.read() == self.archive, "whole archive copied")
            out = self.gw.output()
            self.assertEqual(out.count("remoteScp file sucessfully!:"), 1)
            self.assertGreater(out.count(REFUSED), refused_before)
            self.assertFalse(os.path.exists(os.path.join(d, "raft_args")), "the start never ran")
            self.assertEqual(self.ssh.nodes_on(0), 0)

            # Following requests: a stop counts the server as failing; a clear is
            # answered as always and its refused login is written.
            self.assertEqual(self.post(STOP, {"serverList": servers}),
                             (200, envelope("10000", "1 machines stopped failing.")))
            refused = self.gw.output().count(REFUSED)
            self.assertEqual(self.post(CLEAR, {"serverList": servers}),
                             (200, envelope("10000", "Vantrel related files have been cleared.")))
            self.assertTrue(wait_for(lambda: self.gw.output().count(REFUSED) > refused, 10))
            self.assertIsNone(self.gw.proc.poll(), "vgate ended")
        finally:
            self.ssh.refuse_logins(0, False)
        # Logins accepted again: served as before.
        self.ssh.start_node(0, d)
        self.assertEqual(self.post(STOP, {"serverList": servers}),
                         (200, envelope("10000", "0 machines stopped failing.")))


if __name__ == "__main__":
    unittest.main()
