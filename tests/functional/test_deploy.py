"""Deploy, stop and clear against real sshd servers and a real etcd."""
import json
import os
import re
import shutil
import subprocess
import threading
import time
import unittest

from tests.functional.harness import Gateway
from tests.functional.servers import HOSTS, RemoteCase, SilentTarget, can_run, unused_address, wait_for

DEPLOY = "/v1/server/deployChain"
STOP = "/v1/server/stopChain"
CLEAR = "/v1/server/clearChain"
ARCHIVE = "vant" + "rel.tgz"

STARTED = ('{\n    "status_code": "10000",\n    "message": "The deployment task has started.",\n'
           '    "result": {\n        "TaskID": "%s",\n        "TaskStatus": "process",\n'
           '        "TaskDescription": ""\n    }\n}')


def envelope(code, message):
    return ('{\n    "status_code": "%s",\n    "message": %s,\n    "result": ""\n}'
            % (code, json.dumps(message))).encode()


@unittest.skipIf(can_run(), can_run())
class DeployTest(RemoteCase):
    ssh_servers = 3

    def gateway(self, passes=5, wait=1, known_hosts=None, etcd_url=None, local_file=None, archive=None, extra=""):
        conf = ("CopyRequestBody = true\nEtcdURL = %s\nChainCheckWait = %d\nChainCheckPasses = %d\n%s"
                % (etcd_url or self.store.url, wait, passes, extra))
        if local_file:
            conf += "LocalFilePath = %s\n" % local_file
        files = {"conf/known_hosts": self.kh if known_hosts is None else known_hosts,
                 local_file or ARCHIVE: self.archive if archive is None else archive}
        self.gw = Gateway(conf=conf, files=files).__enter__()
        return self.gw

    def post(self, path, body, timeout=30):
        data = body if isinstance(body, (bytes, str)) else json.dumps(body)
        status, _, out = self.gw.request("POST", path, body=data, headers={"Content-Type": "application/json"},
                                         timeout=timeout)
        return status, out

    def deploy(self, servers):
        status, out = self.post(DEPLOY, {"serverList": servers})
        self.assertEqual(status, 200, out)
        m = re.search(rb'"TaskID": "([0-9a-f]{32})"', out)
        self.assertIsNotNone(m, out)
        task_id = m.group(1).decode()
        self.assertEqual(out, (STARTED % task_id).encode())
        return task_id

    def task_status(self, task_id):
        status, _, body = self.gw.request("GET", "/v1/task/getTaskStatus?taskId=" + task_id)
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def wait_status(self, task_id, want, timeout=60):
        got = wait_for(lambda: self.task_status(task_id) == want, timeout, 0.2)
        self.assertTrue(got, "task %s never reached %r (now %r)" % (task_id, want, self.task_status(task_id)))

    def stored(self, task_id):
        return self.store.get(task_id)

    def raft_args(self, remote_dir):
        with open(os.path.join(remote_dir, "raft_args"), "rb") as f:
            return f.read().decode().split("\0")[:-1]

    def fresh_dir(self, name):
        return self.ssh.dir_of("%s-%d" % (name, time.monotonic_ns()))

    # ------------------------------------------------------------------
    def test_empty_server_list_succeeds_after_one_pass(self):
        self.gateway(passes=3, wait=1)
        for body in ("{}", "null", '{"serverList": []}'):
            status, out = self.post(DEPLOY, body)
            self.assertEqual(status, 200, body)
            task_id = re.search(rb'"TaskID": "([0-9a-f]{32})"', out).group(1).decode()
            self.assertEqual(out, (STARTED % task_id).encode(), body)
            self.assertEqual(self.stored(task_id),
                             ('{"TaskID":"%s","TaskStatus":"process","TaskDescription":""}' % task_id).encode())
            self.wait_status(task_id, "success", timeout=10)
            self.assertEqual(self.stored(task_id),
                             ('{"TaskID":"%s","TaskStatus":"success","TaskDescription":""}' % task_id).encode())

    def test_deploy_two_servers_then_stop_and_clear(self):
        self.gateway(passes=20, wait=1)
        d0, d1 = self.fresh_dir("two/a"), self.fresh_dir("two/b")
        servers = [self.ssh.server(0, d0, seed="http://s0:1", peer="http://p0:2"),
                   self.ssh.server(1, d1, seed="", peer="http://p1:2")]
        task_id = self.deploy(servers)
        self.wait_status(task_id, "success")
        self.assertEqual(self.stored(task_id),
                         ('{"TaskID":"%s","TaskStatus":"success","TaskDescription":""}' % task_id).encode())
        for i, d in enumerate((d0, d1)):
            with open(os.path.join(d, ARCHIVE), "rb") as f:
                self.assertEqual(f.read(), self.archive, "copy on server %d" % i)
            # Position from 1; the empty seed is skipped; every server gets both lists.
            self.assertEqual(self.raft_args(d), [str(i + 1), "http://s0:1", "http://p0:2,http://p1:2"],
                             "server %d" % i)
            self.assertTrue(wait_for(lambda: self.ssh.nodes_on(i) == 1, 10), "node on server %d" % i)
        self.assertEqual(self.ssh.nodes_on(2), 0)
        out = self.gw.output()
        for line in ("remoteFileName: " + ARCHIVE, "remoteScp file sucessfully!:", "value========: true",
                     "putData sucess!", "task: &{%s success }" % task_id):
            self.assertIn(line, out)

        status, body = self.post(STOP, {"serverList": servers})
        self.assertEqual((status, body), (200, envelope("10000", "0 machines stopped failing.")))
        self.assertTrue(wait_for(lambda: not self.ssh.nodes(), 5), "nodes left: %s" % self.ssh.nodes())

        status, body = self.post(CLEAR, {"serverList": servers})
        self.assertEqual((status, body), (200, envelope("10000", "Vantrel related files have been cleared.")))
        for d in (d0, d1):
            gone = wait_for(lambda: not any(os.path.exists(os.path.join(d, n))
                                            for n in ("run.sh", "raft_conf.sh", "raft_args", ARCHIVE)), 15)
            self.assertTrue(gone, "files left in %s: %s" % (d, os.listdir(d)))

    def test_request_values_reach_the_server_as_literal_words(self):
        self.gateway(passes=20, wait=1)
        marker = "PWNED%d" % time.monotonic_ns()
        odd = " it's \"q\" $(touch %s1) ; touch %s2 `touch %s3` & x" % (marker, marker, marker)
        d = self.fresh_dir("lit") + odd
        seed = "a b 'c' $(touch %s4);d" % marker
        peer = "|touch %s5 \\ '\"" % marker
        task_id = self.deploy([self.ssh.server(2, d, seed=seed, peer=peer)])
        self.wait_status(task_id, "success")
        self.assertTrue(os.path.isdir(d), "directory made under its literal name")
        self.assertEqual(self.raft_args(d), ["1", seed, peer])
        made = [os.path.join(r, n) for r, ds, fs in os.walk(self.ssh.home) for n in ds + fs if marker in n]
        made = [m for m in made if not m.startswith(d)]
        self.assertEqual(made, [], "a request value was run as a command")
        self.assertEqual(sorted(n for n in os.listdir(d)),
                         sorted(["node.txt", "raft_args", "raft_conf.sh", "run.sh", ARCHIVE]))

    def test_line_breaks_and_leading_dashes_stay_literal(self):
        self.gateway(passes=20, wait=1)
        marker = "NL%d" % time.monotonic_ns()
        d = self.fresh_dir("nl") + "\nx; touch %s1" % marker
        seed = "-n\ntouch %s2" % marker
        peer = "--help\r\n-rf /"
        task_id = self.deploy([self.ssh.server(2, d, seed=seed, peer=peer)])
        self.wait_status(task_id, "success")
        self.assertTrue(os.path.isdir(d), "directory made under its literal name")
        self.assertEqual(self.raft_args(d), ["1", seed, peer])
        made = [os.path.join(r, n) for r, ds, fs in os.walk(self.ssh.home) for n in ds + fs if marker in n]
        self.assertEqual([m for m in made if not m.startswith(d)], [], "a request value was run as a command")

    def test_copy_name_and_path_rules(self):
        # (local path, archive bytes, remote dir suffix, task outcome, passes)
        cases = [
            ("dist/sub/" + ARCHIVE, None, "/", "success", 20),
            (ARCHIVE, b"", "//x/./", "fail", 2),
            # Copied under its own name; the start command finds only the old archive.
            ("dist/other.tgz", None, "/", "fail", 2),
        ]
        for local, data, suffix, outcome, passes in cases:
            with self.subTest(local=local, size=None if data is None else len(data)):
                self.ssh.kill_nodes()
                data = self.archive if data is None else data
                name = local.rsplit("/", 1)[-1]
                self.gateway(passes=passes, wait=1, local_file=local, archive=data)
                d = self.fresh_dir("copy")
                os.makedirs(os.path.join(d, "x"))
                for root, _, _ in os.walk(d):
                    shutil.chown(root, self.ssh.user, self.ssh.user)
                # An older, longer file of the same name is overwritten and cut.
                old = os.path.join(d, "x", ARCHIVE)
                garbage = b"\xff" * (len(self.archive) + 5000)
                with open(old, "wb") as f:
                    f.write(garbage)
                shutil.chown(old, self.ssh.user, self.ssh.user)
                remote = d + suffix + ("x/" if suffix == "/" else "")
                task_id = self.deploy([self.ssh.server(0, remote)])
                self.wait_status(task_id, outcome)
                with open(os.path.join(d, "x", name), "rb") as f:
                    self.assertEqual(f.read(), data)
                if name != ARCHIVE:
                    with open(old, "rb") as f:
                        self.assertEqual(f.read(), garbage)
                    self.assertEqual(self.ssh.nodes_on(0), 0)
                out = self.gw.output()
                self.assertIn("remoteFileName: " + name, out)
                self.assertIn("copy %s to remote server finished!" % name, out)
                self.tearDown()

    def test_directory_failure_on_second_of_three(self):
        self.gateway(passes=2, wait=1)
        base = self.fresh_dir("fail")
        os.makedirs(base)
        shutil.chown(base, self.ssh.user, self.ssh.user)
        blocker = os.path.join(base, "afile")
        with open(blocker, "w") as f:
            f.write("not a directory")
        d0, d1, d2 = os.path.join(base, "n0"), os.path.join(blocker, "n1"), os.path.join(base, "n2")
        servers = [self.ssh.server(0, d0, seed="s0", peer="p0"), self.ssh.server(1, d1, seed="s1", peer="p1"),
                   self.ssh.server(2, d2, seed="s2", peer="p2")]
        task_id = self.deploy(servers)
        self.wait_status(task_id, "fail")
        # Only the first server is copied and started, with the lists up to the failed server.
        self.assertTrue(wait_for(lambda: self.ssh.nodes_on(0) == 1, 20), "node on server 0")
        self.assertEqual(self.raft_args(d0), ["1", "s0,s1", "p0,p1"])
        self.assertFalse(os.path.exists(d2), "the third server was not prepared")
        self.assertEqual((self.ssh.nodes_on(1), self.ssh.nodes_on(2)), (0, 0))
        out = self.gw.output()
        self.assertIn("exec output err:Process exited with status 1", out)
        self.assertEqual(out.count("remoteScp file sucessfully!:"), 1)
        self.assertEqual(self.stored(task_id),
                         ('{"TaskID":"%s","TaskStatus":"fail","TaskDescription":""}' % task_id).encode())

    def test_stop_counts_failing_servers(self):
        self.gateway()
        (h1, p1), (h2, p2) = unused_address(), ("127.0.0.10", unused_address()[1])
        real = self.ssh.server(0, self.ssh.node_dir)
        cases = [
            ("two of three unreachable", [real, dict(real, hostIp=h1, port=p1), dict(real, hostIp=h2, port=p2)],
             True, 2),
            ("wrong password", [dict(real, passWord="SECRET-wrong")], True, 1),
            ("no node running", [real], False, 1),
            ("port out of range", [dict(real, port=70000)], True, 1),
            ("empty list", [], True, 0),
        ]
        for name, servers, with_node, failed in cases:
            with self.subTest(name):
                self.ssh.kill_nodes()
                if with_node:
                    self.ssh.start_node(0)
                status, body = self.post(STOP, {"serverList": servers})
                self.assertEqual((status, body), (200, envelope("10000", "%d machines stopped failing." % failed)))
                reached = any(s.get("hostIp") == HOSTS[0] and s.get("port") == real["port"]
                              and s["passWord"] == real["passWord"] for s in servers)
                if name == "no node running":
                    # kill without a process id: usage text on standard error only, status 123.
                    out = self.gw.output()
                    self.assertIn("remote exec cmd return info: \n", out)
                    self.assertIn("exec output err:Process exited with status 123", out)
                want = 0 if reached or not with_node else 1
                self.assertTrue(wait_for(lambda: self.ssh.nodes_on(0) == want, 5), "nodes on server 0")

    def test_failing_command_output_is_shown_before_its_error(self):
        # A run script that writes to its standard output and then fails.
        self.gateway()
        d = self.fresh_dir("clearfail")
        os.makedirs(d)
        marker = "clear-out-%d" % time.monotonic_ns()
        with open(os.path.join(d, "run.sh"), "w") as f:
            f.write("echo %s; echo on-stderr >&2; exit 3\n" % marker)
        for root, _, files in os.walk(d):
            for n in [root] + [os.path.join(root, x) for x in files]:
                shutil.chown(n, self.ssh.user, self.ssh.user)
        status, body = self.post(CLEAR, {"serverList": [self.ssh.server(0, d)]})
        self.assertEqual((status, body), (200, envelope("10000", "Vantrel related files have been cleared.")))
        err = "exec output err:Process exited with status 3"
        self.assertTrue(wait_for(lambda: err in self.gw.output(), 15), self.gw.output())
        out = self.gw.output()
        printed = out.find("remote exec cmd return info: %s\n\n" % marker)
        logged = out.find("remote exec cmd return info:%s" % marker)
        self.assertNotEqual(printed, -1, out)
        self.assertNotEqual(logged, -1, out)
        self.assertLess(max(printed, logged), out.find(err))
        self.assertNotIn("on-stderr", out)

    def test_untrusted_host_key_is_never_sent_a_password(self):
        # Server 2 missing from the trusted list, and server 1 listed with server 0's key.
        lines = self.ssh.known_hosts([0]).splitlines()
        key0 = lines[0].split(" ", 1)[1]
        wrong = "[%s]:%d %s\n" % (HOSTS[1], self.ssh.ports[1], key0)
        self.gateway(known_hosts="\n".join(lines) + "\n" + wrong)
        self.ssh.start_node(0)
        self.ssh.start_node(1)
        self.ssh.start_node(2)
        before = [self.ssh.log(i) for i in range(3)]
        servers = [self.ssh.server(i, self.ssh.node_dir) for i in range(3)]
        status, body = self.post(STOP, {"serverList": servers})
        self.assertEqual((status, body), (200, envelope("10000", "2 machines stopped failing.")))
        counts = wait_for(lambda: [self.ssh.nodes_on(i) for i in range(3)] == [0, 1, 1], 5)
        self.assertTrue(counts, "nodes per server: %s" % [self.ssh.nodes_on(i) for i in range(3)])
        for i in (1, 2):
            new = self.ssh.log(i)[len(before[i]):]
            self.assertIn("Connection from", new, "server %d was dialled" % i)
            for word in ("password", "Accepted", "Failed"):
                self.assertNotIn(word, new, "server %d saw an authentication attempt" % i)
        out = self.gw.output()
        self.assertIn("host key verification failed", out)

    def test_hashed_known_hosts_entries_are_trusted(self):
        path = os.path.join(self.ssh.dir, "hashed_known_hosts")
        with open(path, "w") as f:
            f.write(self.ssh.known_hosts([0]))
        subprocess.run(["/usr/bin/ssh-keygen", "-q", "-H", "-f", path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(path) as f:
            hashed = f.read()
        self.assertTrue(hashed.startswith("|1|"), hashed)
        self.gateway(known_hosts=hashed)
        self.ssh.start_node(0)
        status, body = self.post(STOP, {"serverList": [self.ssh.server(0, self.ssh.node_dir)]})
        self.assertEqual((status, body), (200, envelope("10000", "0 machines stopped failing.")))

    def test_malformed_bodies(self):
        self.gateway()
        bodies = ["", "not json", "[]", '"text"', '{"serverList": {}}',
                  '{"serverList": [{"port": "22"}]}', '{"serverList": [{"port": 22.5}]}',
                  '{"serverList": [{"hostIp": 7}]}', '{"serverList": [{"passWord": "SECRET-x", "port": "1"}]}']
        keys_before = self.store.count()
        for body in bodies:
            with self.subTest(body=body):
                status, out = self.post(DEPLOY, body)
                self.assertEqual((status, out), (200, envelope("10001", "Request Parameter error")))
                for path in (STOP, CLEAR):
                    status, out = self.post(path, body)
                    self.assertEqual(status, 200)
                    env = json.loads(out)
                    self.assertEqual(list(env), ["status_code", "message", "result"])
                    self.assertEqual((env["status_code"], env["result"]), ("10001", ""), path)
                    self.assertIsInstance(env["message"], str)
                    self.assertTrue(env["message"], path)
                    self.assertEqual(out, envelope("10001", env["message"]))
        self.assertEqual(self.store.count(), keys_before, "no task record is made")
        self.assertEqual(self.gw.output().count("unmarshal have err:"), 3 * len(bodies))

    def test_one_request_holds_only_its_share_of_remote_operations(self):
        # 64 silent targets in one stop, as many as the process runs at once:
        # that request holds 8 connections, and another stop goes through
        # while it waits.
        self.gateway()
        self.ssh.start_node(0)
        with SilentTarget() as silent:
            target = dict(self.ssh.server(0, "/unused"), hostIp=silent.host, port=silent.port)
            first = {}
            t = threading.Thread(target=lambda: first.update(answer=self.post(STOP, {"serverList": [target] * 64},
                                                                              timeout=300)))
            t.start()
            try:
                self.assertTrue(wait_for(lambda: silent.held() >= 8, 15), "held: %d" % silent.held())
                second = self.post(STOP, {"serverList": [self.ssh.server(0, self.ssh.node_dir)]})
                first_done = not t.is_alive()
                self.assertEqual(second, (200, envelope("10000", "0 machines stopped failing.")))
                self.assertFalse(first_done, "the second stop waited for the first one's targets")
                self.assertEqual(silent.most(), 8)
            finally:
                silent.release()
                t.join(120)
        self.assertEqual(first.get("answer"), (200, envelope("10000", "64 machines stopped failing.")))

    def test_targets_outside_the_allowed_hosts_are_never_dialled(self):
        self.gateway(extra="DeployAllowedHosts = %s, %s/32, other.example.org\n" % (HOSTS[0], HOSTS[1]))
        for i in range(3):
            self.ssh.start_node(i)
        before = [self.ssh.log(i) for i in range(3)]
        servers = [self.ssh.server(i, self.ssh.node_dir) for i in range(3)]
        # Refused as a whole, before any server is dialled.
        status, body = self.post(STOP, {"serverList": servers})
        self.assertEqual((status, body), (200, envelope(
            "10001", "serverList entry 2: host %s is not in DeployAllowedHosts" % HOSTS[2])))
        time.sleep(0.3)
        self.assertEqual([self.ssh.nodes_on(i) for i in range(3)], [1, 1, 1])
        for i in range(3):
            self.assertNotIn("Connection from", self.ssh.log(i)[len(before[i]):])
        # The allowed ones alone are stopped.
        status, body = self.post(STOP, {"serverList": servers[:2]})
        self.assertEqual((status, body), (200, envelope("10000", "0 machines stopped failing.")))
        self.assertTrue(wait_for(lambda: [self.ssh.nodes_on(i) for i in range(3)] == [0, 0, 1], 5),
                        [self.ssh.nodes_on(i) for i in range(3)])

    def test_host_that_is_neither_address_nor_name_is_never_dialled(self):
        self.gateway(passes=1, wait=0)
        self.ssh.start_node(0)
        before = self.ssh.log(0)
        # libssh would read a user name out of this one and dial server 0.
        sneaky = dict(self.ssh.server(0, "/unused"), hostIp="%s@%s" % (self.ssh.user, HOSTS[0]))
        status, body = self.post(STOP, {"serverList": [sneaky]})
        self.assertEqual((status, body), (200, envelope("10000", "1 machines stopped failing.")))
        self.assertNotIn("Connection from", self.ssh.log(0)[len(before):])
        self.assertEqual(self.ssh.nodes_on(0), 1)
        # A host that would forge a line where the failure is printed.
        forged = dict(self.ssh.server(0, self.fresh_dir("forged")), hostIp="x\nFORGED lvl=crit msg=pwned\ny")
        task_id = self.deploy([forged])
        self.wait_status(task_id, "fail", timeout=20)
        out = self.gw.output()
        self.assertIn("\nssh: dial: the host is not an IP address or a host name\n", out)
        self.assertFalse([line for line in out.splitlines() if line.startswith("FORGED")], out)

    def test_one_request_writes_a_bounded_number_of_lines(self):
        # A clear whose script writes 50,000 lines: at most DeployLinesPerRequest
        # (2,000) of them are written, then one warning.
        self.gateway()
        d = self.fresh_dir("chatty")
        os.makedirs(d)
        with open(os.path.join(d, "run.sh"), "w") as f:
            f.write("seq 1 50000\n")
        for n in (d, os.path.join(d, "run.sh")):
            shutil.chown(n, self.ssh.user, self.ssh.user)
        lines_before = self.gw.output().count("\n")
        status, body = self.post(CLEAR, {"serverList": [self.ssh.server(0, d)]})
        self.assertEqual((status, body), (200, envelope("10000", "Vantrel related files have been cleared.")))
        self.assertTrue(wait_for(lambda: "deployment output cut" in self.gw.output(), 20), self.gw.output()[-2000:])
        time.sleep(0.5)
        out = self.gw.output()
        written = out.count("\n") - lines_before
        self.assertLessEqual(written, 2000 + 2, "the request body line, 2,000 lines, the warning")
        # The output's line breaks are written escaped, and the progress line is
        # cut where the budget ends.
        progress = [l for l in out.splitlines() if l.startswith("remote exec cmd return info: ")]
        self.assertEqual(len(progress), 1, out[-2000:])
        self.assertTrue(progress[0].startswith("remote exec cmd return info: 1\\n2\\n3\\n"), progress[0][:200])
        self.assertNotIn("\\n2001\\n", progress[0])

    def test_server_list_longer_than_the_setting_is_refused(self):
        self.gateway(extra="MaxDeployServers = 2\n")
        self.ssh.start_node(0)
        self.ssh.start_node(1)
        before = [self.ssh.log(i) for i in range(3)]
        keys_before = self.store.count()
        three = [self.ssh.server(i, self.ssh.node_dir) for i in range(3)]
        self.assertEqual(self.post(DEPLOY, {"serverList": three}), (200, envelope("10001", "Request Parameter error")))
        for path in (STOP, CLEAR):
            self.assertEqual(self.post(path, {"serverList": three}),
                             (200, envelope("10001", "serverList holds more than 2 servers")), path)
        time.sleep(0.5)
        for i in range(3):
            self.assertNotIn("Connection from", self.ssh.log(i)[len(before[i]):], "server %d" % i)
        self.assertEqual(self.store.count(), keys_before, "no task record is made")
        self.assertEqual(self.gw.output().count("unmarshal have err:serverList holds more than 2 servers"), 3)
        # Up to the setting, as before.
        self.assertEqual(self.post(STOP, {"serverList": three[:2]}),
                         (200, envelope("10000", "0 machines stopped failing.")))

    def test_etcd_unreachable_answers_500_and_starts_nothing(self):
        host, port = unused_address()
        self.gateway(etcd_url="http://%s:%d" % (host, port))
        d = self.fresh_dir("noetcd")
        before = self.ssh.log(0)
        status, headers, body = self.gw.request("POST", DEPLOY, body=json.dumps(
            {"serverList": [self.ssh.server(0, d)]}))
        self.assertEqual((status, body), (500, b""))
        time.sleep(1.5)
        self.assertNotIn("Connection from", self.ssh.log(0)[len(before):])
        self.assertFalse(os.path.exists(d))
        self.assertIn("PutData have err:", self.gw.output())


if __name__ == "__main__":
    unittest.main()
