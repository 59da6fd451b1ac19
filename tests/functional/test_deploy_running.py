"""What counts as a running node: a process of the login user, named as the
node, working in the server's remoteDir or below it. Nothing else makes a
deployment a success, and a stop signals nothing else."""
import io
import json
import os
import shutil
import tarfile
import time
import unittest

from tests.functional.servers import RemoteCase, can_run, wait_for
from tests.functional import test_deploy
from tests.functional.test_deploy import CLEAR, STOP, envelope


def idle_archive():
    """An archive whose run.sh start succeeds and starts nothing."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz") as tar:
        for name, data in (("raft_conf.sh", b"exit 0\n"), ("run.sh", b"echo started; exit 0\n")):
            info = tarfile.TarInfo(name)
            info.size, info.mode = len(data), 0o755
            tar.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


@unittest.skipIf(can_run(), can_run())
class RunningRuleTest(RemoteCase):
    ssh_servers = 1
    # The deployment helpers of test_deploy (the class itself stays out of
    # this module, or its tests would run twice).
    gateway, post, deploy, task_status, wait_status, fresh_dir = (
        getattr(test_deploy.DeployTest, n) for n in ("gateway", "post", "deploy", "task_status", "wait_status",
                                                     "fresh_dir"))

    def made_dir(self, name):
        d = self.fresh_dir(name)
        os.makedirs(d)
        shutil.chown(d, self.ssh.user, self.ssh.user)
        return d

    def test_foreign_named_processes_are_no_node(self):
        d = self.made_dir("foreign")
        other = self.made_dir("elsewhere")
        # Named as the node: one of another user in the deployment's directory,
        # one of the login user in another directory (the home above it, and a sibling).
        foreign = [self.ssh.start_foreign_node(0, d), self.ssh.start_foreign_node(0, d, user="root")]
        self.ssh.start_node(0, self.ssh.node_dir)
        self.ssh.start_node(0, other)
        own_elsewhere = [p for p in self.ssh._node_pids() if p not in foreign]
        self.assertEqual(len(own_elsewhere), 2)
        self.assertEqual(self.ssh.nodes_on(0), 4)

        self.gateway(passes=2, wait=1, archive=idle_archive())
        task_id = self.deploy([self.ssh.server(0, d)])
        self.wait_status(task_id, "fail", timeout=20)
        out = self.gw.output()
        self.assertIn("run.sh\\nstarted", out)
        self.assertNotIn("value========: true", out)
        self.assertEqual(out.count("value========: false"), 2)

        status, body = self.post(STOP, {"serverList": [self.ssh.server(0, d)]})
        self.assertEqual((status, body), (200, envelope("10000", "1 machines stopped failing.")))
        time.sleep(0.3)
        for pid in foreign + own_elsewhere:
            self.assertTrue(alive(pid), "process %d was signalled" % pid)

        # The same directory with a node of its own: that one counts, and the
        # stop ends it alone.
        self.gw.__exit__()
        self.gateway(passes=20, wait=1)
        task_id = self.deploy([self.ssh.server(0, d)])
        self.wait_status(task_id, "success")
        self.assertTrue(wait_for(lambda: self.ssh.nodes_on(0) == 5, 10))
        status, body = self.post(STOP, {"serverList": [self.ssh.server(0, d)]})
        self.assertEqual((status, body), (200, envelope("10000", "0 machines stopped failing.")))
        self.assertTrue(wait_for(lambda: self.ssh.nodes_on(0) == 4, 5), self.ssh.nodes_on(0))
        for pid in foreign + own_elsewhere:
            self.assertTrue(alive(pid), "process %d was signalled" % pid)

    def test_stop_and_check_take_the_directory_literally(self):
        marker = "PWNED%d" % time.monotonic_ns()
        d = self.fresh_dir("lit") + " it's \"q\" $(touch %s1) ; touch %s2 `touch %s3` -n\nx" % ((marker,) * 3)
        self.gateway(passes=20, wait=1)
        task_id = self.deploy([self.ssh.server(0, d)])
        self.wait_status(task_id, "success")
        prefix = d.split(" ")[0]  # a sibling whose name is the start of the directory's
        os.makedirs(prefix)
        shutil.chown(prefix, self.ssh.user, self.ssh.user)
        self.ssh.start_node(0, prefix)
        self.assertTrue(wait_for(lambda: self.ssh.nodes_on(0) == 2, 10))
        status, body = self.post(STOP, {"serverList": [self.ssh.server(0, d)]})
        self.assertEqual((status, body), (200, envelope("10000", "0 machines stopped failing.")))
        self.assertTrue(wait_for(lambda: self.ssh.nodes_on(0) == 1, 5), self.ssh.nodes_on(0))
        made = [os.path.join(r, n) for r, ds, fs in os.walk(self.ssh.home) for n in ds + fs if marker in n]
        self.assertEqual([m for m in made if not m.startswith(d)], [], "a request value was run as a command")

    def test_records_of_a_deployment_name_task_and_host(self):
        self.gateway(passes=5, wait=1)
        blocker = os.path.join(self.made_dir("blocked"), "afile")
        with open(blocker, "w") as f:
            f.write("not a directory")
        host = "host=%s:%d" % (self.ssh.server(0, "")["hostIp"], self.ssh.ports[0])
        for d, outcome, want in ((self.fresh_dir("logged"), "success", "copy vantrel.tgz to remote server finished!"),
                                 (os.path.join(blocker, "d"), "fail", "exec output err:Process exited with status 1")):
            with self.subTest(outcome):
                mark = len(self.gw.output())
                task_id = self.deploy([self.ssh.server(0, d)])
                self.wait_status(task_id, outcome, timeout=30)
                records = [l for l in self.gw.output()[mark:].splitlines() if " module=common" in l]
                self.assertTrue(any(want in l for l in records), records)
                for line in records:
                    self.assertIn(" task=%s" % task_id, line)
                    self.assertIn(" " + host, line)
                # The printed lines stay as they were.
                printed = "task: &{%s success }" % task_id if outcome == "success" else "\nvalue========: false\n"
                self.assertIn(printed, self.gw.output()[mark:])

    def test_records_of_stop_and_clear_name_their_detail_id_and_host(self):
        self.gateway()
        host = "host=%s:%d" % (self.ssh.server(0, "")["hostIp"], self.ssh.ports[0])
        # Nothing runs or is there to clear: both commands fail, and say so in the log.
        body = json.dumps({"serverList": [self.ssh.server(0, self.fresh_dir("nothing-here"))]})
        for path in (STOP, CLEAR):
            with self.subTest(path):
                mark = len(self.gw.output())
                status, headers, _ = self.gw.request("POST", path, body=body,
                                                     headers={"Content-Type": "application/json"})
                self.assertEqual(status, 200)
                task_id = headers["location"].rsplit("=", 1)[1]

                def settled():
                    got, _, record = self.gw.request("GET", "/v1/task/getTaskDetail?taskId=" + task_id)
                    return got == 200 and json.loads(record)["TaskStatus"] == "fail"
                self.assertTrue(wait_for(settled, 10))
                self.assertTrue(wait_for(lambda: "exec output err:" in self.gw.output()[mark:], 5))
                records = [l for l in self.gw.output()[mark:].splitlines() if " module=common" in l]
                self.assertTrue(any("exec output err:" in l for l in records), records)
                for line in records:
                    self.assertIn(" task=%s" % task_id, line)
                    self.assertIn(" " + host, line)


if __name__ == "__main__":
    unittest.main()
