"""Requests that cannot be carried out are refused at once: code 10001 with
the entry and the reason, no task stored, no server dialled."""
import time
import unittest

from tests.functional import test_deploy
from tests.functional.servers import HOSTS, RemoteCase, can_run, wait_for
from tests.functional.test_deploy import CLEAR, DEPLOY, STARTED, STOP, envelope


@unittest.skipIf(can_run(), can_run())
class RefusalTest(RemoteCase):
    ssh_servers = 3
    # The deployment helpers of test_deploy (the class itself stays out of
    # this module, or its tests would run twice).
    gateway, post, task_status, wait_status, fresh_dir = (
        getattr(test_deploy.DeployTest, n) for n in ("gateway", "post", "task_status", "wait_status", "fresh_dir"))

    def assert_refused(self, paths, servers, message):
        """Each path answers 10001 with `message` at once; no key is written and no server dialled."""
        logs = [self.ssh.log(i) for i in range(3)]
        keys = self.store.count()
        for path in paths:
            t0 = time.monotonic()
            answer = self.post(path, {"serverList": servers})
            took = time.monotonic() - t0
            self.assertEqual(answer, (200, envelope("10001", message)), path)
            self.assertLess(took, 2, "%s answered after %.1f s" % (path, took))
        time.sleep(0.3)  # a connection started late would show by now
        for i in range(3):
            self.assertNotIn("Connection from", self.ssh.log(i)[len(logs[i]):], "server %d was dialled" % i)
        self.assertEqual(self.store.count(), keys, "a task record was stored")
        self.assertIn("request refused: " + message, self.gw.output())

    def test_entries_that_cannot_be_deployed(self):
        self.gateway(extra="DeployAllowedHosts = %s, %s\n" % (HOSTS[0], HOSTS[1]))
        good = self.ssh.server(0, self.fresh_dir("good"))
        other = self.ssh.server(1, self.fresh_dir("other"))
        cases = [
            ("not allowed", self.ssh.server(2, self.fresh_dir("outside")),
             "serverList entry 1: host %s is not in DeployAllowedHosts" % HOSTS[2], (DEPLOY, STOP, CLEAR)),
            ("no hostIp", dict(other, hostIp=""), "serverList entry 1: hostIp is missing", (DEPLOY,)),
            ("no userName", dict(other, userName=""), "serverList entry 1: userName is missing", (DEPLOY,)),
            ("port 0", dict(other, port=0), "serverList entry 1: port is missing or 0", (DEPLOY,)),
            ("no port", {k: v for k, v in other.items() if k != "port"}, "serverList entry 1: port is missing or 0",
             (DEPLOY,)),
            ("empty remoteDir", dict(other, remoteDir=""), "serverList entry 1: remoteDir is empty", (DEPLOY,)),
        ]
        for name, bad, message, paths in cases:
            with self.subTest(name):
                self.assert_refused(paths, [good, bad], message)
        # The same list without the bad entry goes ahead.
        status, out = self.post(DEPLOY, {"serverList": [good, other]})
        self.assertEqual(status, 200)
        self.assertIn(b'"message": "The deployment task has started."', out)

    def test_unreadable_archive(self):
        missing = "/nonexistent-%d/node.tgz" % time.monotonic_ns()
        self.gateway(passes=1, wait=0, extra="LocalFilePath = %s\n" % missing)
        self.assert_refused((DEPLOY,), [self.ssh.server(0, self.fresh_dir("noarchive"))],
                            "LocalFilePath %s cannot be read: No such file or directory" % missing)
        # Nothing to copy: the empty list keeps its answer and its task.
        status, out = self.post(DEPLOY, "{}")
        self.assertEqual(status, 200)
        task_id = out.split(b'"TaskID": "')[1][:32].decode()
        self.assertEqual(out, (STARTED % task_id).encode())
        self.wait_status(task_id, "success", timeout=10)
        # A stop needs no archive.
        self.ssh.start_node(0)
        self.assertEqual(self.post(STOP, {"serverList": [self.ssh.server(0, self.ssh.node_dir)]}),
                         (200, envelope("10000", "0 machines stopped failing.")))
        self.assertTrue(wait_for(lambda: self.ssh.nodes_on(0) == 0, 5))


if __name__ == "__main__":
    unittest.main()
