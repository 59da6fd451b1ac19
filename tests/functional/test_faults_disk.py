"""The archive on the local disk missing or unreadable when a deployment is
asked for: refused at once (code 10001, saying why), no task stored, no node
started, and the service goes on answering."""
import json
import os
import re
import unittest

from tests.functional.harness import Gateway
from tests.functional.servers import Etcd, SshServers, can_run

DEPLOY = "/v1/server/deployChain"


@unittest.skipIf(can_run(), can_run())
class ArchiveFaultTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.etcd = Etcd().__enter__()
        try:
            cls.ssh = SshServers(1).__enter__()
        except BaseException:
            cls.etcd.__exit__()
            raise
        cls.kh = cls.ssh.known_hosts()

    @classmethod
    def tearDownClass(cls):
        cls.ssh.__exit__()
        cls.etcd.__exit__()

    def cases(self):
        """(name, files for the working folder, LocalFilePath, the refusal's reason)"""
        out = [("missing", {}, "gone/archive.tgz", "cannot be read: No such file or directory"),
               ("a folder in its place", {"archive.tgz/inside": b"x"}, "archive.tgz", "is not a regular file")]
        if os.geteuid() != 0:  # root reads a file of mode 000 anyway
            out.append(("mode 000", {"archive.tgz": b"data"}, "archive.tgz", "cannot be read: Permission denied"))
        return out

    def test_archive_missing_or_unreadable(self):
        for name, files, local, reason in self.cases():
            with self.subTest(name):
                self.ssh.kill_nodes()
                conf = ("CopyRequestBody = true\nEtcdURL = %s\nChainCheckWait = 1\nChainCheckPasses = 2\n"
                        "LocalFilePath = %s\n" % (self.etcd.url, local))
                files = dict(files, **{"conf/known_hosts": self.kh})
                with Gateway(conf=conf, files=files) as gw:
                    if name == "mode 000":
                        os.chmod(os.path.join(gw.dir, local), 0)
                    remote = self.ssh.dir_of("disk-%s" % re.sub(r"\W", "", name))
                    keys = self.etcd.count()
                    status, _, out = gw.request("POST", DEPLOY, body=json.dumps(
                        {"serverList": [self.ssh.server(0, remote, seed="s", peer="p")]}),
                        headers={"Content-Type": "application/json"})
                    self.assertEqual((status, json.loads(out)), (200, {
                        "status_code": "10001", "message": "LocalFilePath %s %s" % (local, reason), "result": ""}))
                    self.assertEqual(self.etcd.count(), keys, "no task is stored")
                    self.assertFalse(os.path.exists(remote), "the server was not prepared")
                    self.assertEqual(self.ssh.nodes_on(0), 0)
                    self.assertIsNone(gw.proc.poll(), "vgate ended")
                    # and it still answers what it is asked next
                    status, _, body = gw.request("GET", "/v1/task/getTaskStatus?taskId=")
                    self.assertEqual((status, body), (400, b""))


if __name__ == "__main__":
    unittest.main()
