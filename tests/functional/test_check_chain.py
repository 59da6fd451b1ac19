"""checkChain against real sshd servers: what each server would meet, with nothing changed on any."""
import json
import os
import shutil
import subprocess
import time
import unittest

from tests.functional.harness import Gateway
from tests.functional.servers import HOSTS, RemoteCase, SilentTarget, can_run

CHECK = "/v1/server/checkChain"
ARCHIVE = "vant" + "rel.tgz"


def tree(root):
    """Every path under root with its kind, size, mode and times: what a change would show in."""
    out = {}
    for base, dirs, files in os.walk(root):
        for name in [""] + dirs + files:
            p = os.path.join(base, name)
            st = os.lstat(p)
            out[p] = (st.st_mode, st.st_size, st.st_mtime_ns, st.st_ctime_ns, st.st_uid)
    return out


@unittest.skipIf(can_run(), can_run())
class CheckChainTest(RemoteCase):
    ssh_servers = 3

    def gateway(self, known_hosts, extra=""):
        conf = "CopyRequestBody = true\nEtcdURL = %s\nRemoteStallTimeout = 3\n%s" % (self.store.url, extra)
        self.gw = Gateway(conf=conf, files={"conf/known_hosts": known_hosts, ARCHIVE: self.archive}).__enter__()
        return self.gw

    def check(self, servers, timeout=40):
        status, headers, body = self.gw.request("POST", CHECK, body=json.dumps({"serverList": servers}),
                                                headers={"Content-Type": "application/json"}, timeout=timeout)
        self.assertEqual(status, 200, body)
        self.assertEqual(headers.get("content-type"), "application/json")
        return json.loads(body)["servers"]

    def owned_dir(self, name, files=()):
        d = self.ssh.dir_of("%s-%d" % (name, time.monotonic_ns()))
        os.makedirs(d)
        for f in files:
            with open(os.path.join(d, f), "w") as out:
                out.write("kept " + f)
        for base, dirs, names in os.walk(d):
            for n in [""] + dirs + names:
                shutil.chown(os.path.join(base, n), self.ssh.user, self.ssh.user)
        return d

    def test_unknown_key_wrong_password_and_good_server_in_one_call(self):
        # Server 0 is not in the trusted hosts file; server 1 gets a wrong password.
        self.gateway(self.ssh.known_hosts([1, 2]))
        dirs = [self.owned_dir("cc%d" % i, ["node.txt", ARCHIVE]) for i in range(3)]
        good_dir = os.path.join(dirs[2], "new", "deeper")  # made by a deployment, not by the check
        before = tree(self.ssh.home)
        keys = self.store.count()
        logs = [len(self.ssh.log(i)) for i in range(3)]
        servers = [self.ssh.server(0, dirs[0]), self.ssh.server(1, dirs[1], password="wrong-" + self.ssh.password),
                   self.ssh.server(2, good_dir)]
        began = time.monotonic()
        got = self.check(servers)
        self.assertLess(time.monotonic() - began, 20)
        self.assertEqual([(s["hostIp"], s["port"]) for s in got], [(HOSTS[i], self.ssh.ports[i]) for i in range(3)])
        flags = ["allowed", "reachable", "hostKey", "login", "remoteDirWritable", "fits", "running"]
        self.assertEqual([[s[f] for f in flags] for s in got], [
            [True, True, "unknown", False, False, False, False],
            [True, True, "trusted", False, False, False, False],
            [True, True, "trusted", True, True, True, False],
        ], got)
        self.assertIn("not in the trusted hosts file", got[0]["error"])
        self.assertIn("authentication refused", got[1]["error"])
        self.assertEqual(got[2]["error"], "")
        for s in got:
            self.assertEqual(s["archiveBytes"], len(self.archive))
        self.assertIsNone(got[0]["freeBytes"])
        self.assertIsNone(got[1]["freeBytes"])
        vfs = os.statvfs(dirs[2])
        self.assertAlmostEqual(got[2]["freeBytes"], vfs.f_bavail * vfs.f_frsize, delta=64 << 20)
        # Nothing made, copied or touched; no password to the untrusted host.
        self.assertEqual(tree(self.ssh.home), before)
        self.assertFalse(os.path.exists(os.path.join(dirs[2], "new")))
        self.assertNotIn("Accepted password", self.ssh.log(0)[logs[0]:])
        self.assertNotIn("password for", self.ssh.log(0)[logs[0]:])
        self.assertIn("Failed password", self.ssh.log(1)[logs[1]:])
        self.assertIn("Accepted password", self.ssh.log(2)[logs[2]:])
        self.assertEqual(self.ssh.nodes(), [])
        self.assertEqual(self.store.count(), keys, "no task record is made")

    def test_changed_key_and_a_folder_that_cannot_be_made(self):
        other = os.path.join(self.ssh.dir, "other_key")
        if not os.path.exists(other):
            subprocess.run(["/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", other], check=True,
                           stdout=subprocess.DEVNULL)
        with open(other + ".pub") as f:
            key = " ".join(f.read().split()[:2])
        forged = "[%s]:%d %s\n" % (HOSTS[0], self.ssh.ports[0], key)
        self.gateway(forged + self.ssh.known_hosts([1]))
        d = self.owned_dir("ccfile", ["afile"])
        before = tree(self.ssh.home)
        got = self.check([self.ssh.server(0, d), self.ssh.server(1, os.path.join(d, "afile", "below"))])
        self.assertEqual((got[0]["hostKey"], got[0]["login"]), ("changed", False), got[0])
        self.assertIn("differs", got[0]["error"])
        self.assertEqual((got[1]["login"], got[1]["remoteDirWritable"]), (True, False), got[1])
        self.assertIn("cannot be made or written", got[1]["error"])
        self.assertEqual(tree(self.ssh.home), before)

    def test_disallowed_host_is_never_dialled(self):
        with SilentTarget() as silent:
            self.gateway(self.ssh.known_hosts(), extra="DeployAllowedHosts = %s\n" % HOSTS[0])
            log2 = len(self.ssh.log(2))
            target = dict(self.ssh.server(0, "/unused"), hostIp=silent.host, port=silent.port)
            got = self.check([self.ssh.server(0, self.ssh.home), self.ssh.server(2, self.ssh.home), target])
            self.assertEqual([s["allowed"] for s in got], [True, False, False])
            self.assertEqual([s["reachable"] for s in got], [True, False, False])
            self.assertEqual([s["hostKey"] for s in got], ["trusted", "", ""])
            for s in got[1:]:
                self.assertIn("not in DeployAllowedHosts", s["error"])
            self.assertEqual(silent.most(), 0)
            self.assertNotIn("Connection from", self.ssh.log(2)[log2:])
            # The same silent target, once allowed, is dialled: the count above could see it.
            self.gw.__exit__()
            self.gateway(self.ssh.known_hosts(), extra="DeployAllowedHosts = %s\n" % silent.host)
            got = self.check([target])
            self.assertEqual((got[0]["allowed"], got[0]["reachable"], got[0]["login"]), (True, True, False), got)
            self.assertGreaterEqual(silent.most(), 1)

    def test_remote_dir_with_shell_metacharacters_is_only_a_path(self):
        self.gateway(self.ssh.known_hosts())
        marker = "CCPWN%d" % time.monotonic_ns()
        base = self.owned_dir("ccmeta")
        odd = ("/a b/$(touch %s1)/`touch %s2`;touch %s3 && touch %s4|tee %s5\n'\"*${HOME}/-n"
               % ((marker,) * 5))
        before = tree(self.ssh.home)
        got = self.check([self.ssh.server(2, base + odd), self.ssh.server(2, "$(touch %s6)" % marker)])
        for s in got:
            self.assertEqual((s["login"], s["remoteDirWritable"], s["error"]), (True, True, ""), s)
        self.assertEqual(tree(self.ssh.home), before)
        made = [os.path.join(r, n) for top in (self.ssh.dir, "/tmp") for r, ds, fs in os.walk(top)
                for n in ds + fs if marker in n]
        self.assertEqual(made, [], "a remoteDir was run as a command")

    def test_running_counts_only_the_users_node_in_the_folder(self):
        self.gateway(self.ssh.known_hosts())
        node_dir, other, foreign = self.owned_dir("ccnode"), self.owned_dir("ccother"), self.owned_dir("ccforeign")
        self.ssh.start_node(2, node_dir)
        self.ssh.start_node(2, self.ssh.home)  # above every folder checked: no node of theirs
        self.ssh.start_foreign_node(2, foreign)  # named as the node, of another user
        nodes = self.ssh.nodes_on(2)
        got = self.check([self.ssh.server(2, node_dir), self.ssh.server(2, os.path.join(node_dir, "sub")),
                          self.ssh.server(2, other), self.ssh.server(2, foreign)])
        self.assertEqual([s["running"] for s in got], [True, False, False, False], got)
        self.assertEqual([s["error"] for s in got], [""] * 4)
        self.assertEqual(self.ssh.nodes_on(2), nodes, "the check stopped nothing")

    def test_malformed_bodies_get_a_problem(self):
        self.gateway(self.ssh.known_hosts(), extra="MaxDeployServers = 2\n")
        three = [self.ssh.server(i, "/unused") for i in range(3)]
        for body in ("not JSON", '{"serverList": 5}', "[1]", json.dumps({"serverList": three})):
            with self.subTest(body=body[:40]):
                status, headers, out = self.gw.request("POST", CHECK, body=body)
                self.assertEqual(status, 400, out)
                self.assertEqual(headers.get("content-type"), "application/problem+json")
                problem = json.loads(out)
                self.assertEqual((problem["type"], problem["title"], problem["status"]),
                                 ("about:blank", "Bad Request", 400))
                self.assertTrue(problem["detail"], problem)
        self.assertIn("more than 2 servers", problem["detail"])
        # No body at all is a missing input, answered as on every route.
        status, headers, out = self.gw.request("POST", CHECK, body=b"")
        self.assertEqual((status, out, headers.get("content-type")), (400, b"", None))
        for body in ("{}", '{"serverList": []}', "null"):
            status, headers, out = self.gw.request("POST", CHECK, body=body)
            self.assertEqual((status, out), (200, b'{"servers":[]}'), body)


if __name__ == "__main__":
    unittest.main()
