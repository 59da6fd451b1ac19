"""Remote targets that stop answering, and an archive that changes while it is
copied. A black-holed target is a loopback proxy in front of a real sshd that
stops forwarding, either way, once ~1 MiB has gone to the server or once the
server's banner has come back: the connection stays open and no byte moves.
vgate fails such a step as "stalled" after RemoteStallTimeout, and meanwhile
stalled deployments keep no other request from its remote operations."""
import json
import os
import re
import shutil
import select
import socket
import threading
import time
import unittest

from tests.functional.harness import Gateway
from tests.functional.servers import HOSTS, RemoteCase, can_run, wait_for

DEPLOY = "/v1/server/deployChain"
STOP = "/v1/server/stopChain"
CLEAR = "/v1/server/clearChain"
STATUS = "/v1/task/getTaskStatus?taskId="
ARCHIVE = "vant" + "rel.tgz"
MIB = 1 << 20


def envelope(code, message):
    return ('{\n    "status_code": "%s",\n    "message": %s,\n    "result": ""\n}'
            % (code, json.dumps(message))).encode()


class BlackHole:
    """A loopback TCP proxy to `target` that forwards each connection until
    `limit` bytes went to the target (limit None: until the target's first
    line, its SSH banner, came back), then forwards nothing more and holds the
    connection open until close()."""

    def __init__(self, target, limit, host="127.0.0.11"):
        self.target, self.limit, self.host = target, limit, host
        self.port = None
        self._lock = threading.Lock()
        self._socks = []
        self._stalled = 0
        self._closed = False

    def __enter__(self):
        self._listener = socket.socket()
        self._listener.bind((self.host, 0))
        self._listener.listen(256)
        self.port = self._listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def stalled(self):
        """Connections that stopped forwarding so far."""
        with self._lock:
            return self._stalled

    def _accept(self):
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(self.target, timeout=5)
            except OSError:
                client.close()
                continue
            with self._lock:
                if self._closed:
                    client.close()
                    server.close()
                    return
                self._socks += [client, server]
            threading.Thread(target=self._pump, args=(client, server), daemon=True).start()

    def _pump(self, client, server):
        # poll, not select: the suite's process may hold more than 1,024
        # descriptors, which select cannot watch.
        poller = select.poll()
        by_fd = {client.fileno(): client, server.fileno(): server}
        for fd in by_fd:
            poller.register(fd, select.POLLIN)
        sent = 0
        banner = b""
        try:
            while True:
                readable = [by_fd[fd] for fd, _ in poller.poll(500)]
                with self._lock:
                    if self._closed:
                        return
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    if s is client:
                        cut = len(data) if self.limit is None else min(len(data), self.limit - sent)
                        server.sendall(data[:cut])
                        sent += cut
                        if self.limit is not None and sent >= self.limit:
                            return self._hold()
                    else:
                        if self.limit is None:
                            banner += data
                            if b"\n" in banner:
                                client.sendall(data[:len(data) - (len(banner) - banner.index(b"\n") - 1)])
                                return self._hold()
                        client.sendall(data)
        except OSError:
            return

    def _hold(self):
        # Nothing is read or written any more; the sockets stay open.
        with self._lock:
            self._stalled += 1

    def close(self):
        with self._lock:
            self._closed = True
            socks, self._socks = self._socks, []
        self._listener.close()
        for s in socks:
            s.close()

    def __exit__(self, *exc):
        self.close()


@unittest.skipIf(can_run(), can_run())
class StalledTargetTest(RemoteCase):
    """Server 0 sits behind the black hole; server 1 is a good one."""
    ssh_servers = 2
    padding = 4 * MIB  # every copy passes the black hole's 1 MiB

    def gateway(self, passes, stall=None, black_hole=None, wait=1):
        conf = "CopyRequestBody = true\nEtcdURL = %s\nChainCheckWait = %d\nChainCheckPasses = %d\n" % (
            self.store.url, wait, passes)
        if stall is not None:
            conf += "RemoteStallTimeout = %d\n" % stall
        kh = self.kh
        if black_hole is not None:
            # Server 0's key, trusted under the proxy's address.
            key = self.ssh.known_hosts([0]).splitlines()[0].split(" ", 1)[1]
            kh += "[%s]:%d %s\n" % (black_hole.host, black_hole.port, key)
        self.gw = Gateway(conf=conf, files={"conf/known_hosts": kh, ARCHIVE: self.archive}).__enter__()
        return self.gw

    def post(self, path, body, timeout=60):
        status, _, out = self.gw.request("POST", path, body=json.dumps(body),
                                         headers={"Content-Type": "application/json"}, timeout=timeout)
        return status, out

    def deploy(self, servers):
        status, out = self.post(DEPLOY, {"serverList": servers})
        m = re.search(rb'"TaskID": "([0-9a-f]{32})"', out)
        self.assertTrue(status == 200 and m, (status, out))
        return m.group(1).decode()

    def status(self, task_id):
        status, _, body = self.gw.request("GET", STATUS + task_id)
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def fresh_dir(self, name):
        return self.ssh.dir_of("%s-%d" % (name, time.monotonic_ns()))

    def behind(self, hole, remote_dir):
        return dict(self.ssh.server(0, remote_dir), hostIp=hole.host, port=hole.port)

    def test_stalled_deployments_leave_room_for_stops_and_deployments(self):
        # 8 deployments of 8 servers each, every copy stalled: as many copies
        # as the process runs at once, held for the whole test (a
        # RemoteStallTimeout of 600 s is longer, even where 64 handshakes and
        # copies through the black hole take minutes on a slow machine). The
        # checks of the 64 servers pass every 5 s: every second, their
        # handshakes alone would take the CPU of a two-core machine and starve
        # the copies.
        with BlackHole((HOSTS[0], self.ssh.ports[0]), MIB) as hole:
            self.gateway(passes=100, stall=600, black_hole=hole, wait=5)
            for _ in range(8):
                self.deploy([self.behind(hole, self.fresh_dir("hole")) for _ in range(8)])
            self.assertTrue(wait_for(lambda: hole.stalled() >= 64, 240, 0.2), "stalled: %d" % hole.stalled())

            self.ssh.start_node(1)
            t0 = time.monotonic()
            answer = self.post(STOP, {"serverList": [self.ssh.server(1, self.ssh.node_dir)]}, timeout=30)
            took = time.monotonic() - t0
            self.assertEqual(answer, (200, envelope("10000", "0 machines stopped failing.")))
            self.assertLess(took, 20, "the stop took %.1f s" % took)
            self.assertTrue(wait_for(lambda: self.ssh.nodes_on(1) == 0, 5))

            d = self.fresh_dir("good")
            task_id = self.deploy([self.ssh.server(1, d, seed="s", peer="p")])
            self.assertTrue(wait_for(lambda: self.ssh.nodes_on(1) == 1, 20), self.gw.output()[-3000:])
            with open(os.path.join(d, ARCHIVE), "rb") as f:
                self.assertTrue(f.read() == self.archive, "whole archive on the good server")
            self.assertTrue(wait_for(lambda: self.status(task_id) == "success", 20), self.status(task_id))
            self.assertGreaterEqual(hole.stalled(), 64)
            self.assertNotIn("stalled", self.gw.output(), "nothing reached the stall limit yet")
            self.assertIsNone(self.gw.proc.poll(), "vgate ended")

    def test_stuck_stops_hold_no_new_stop_back(self):
        # More stops than the request lane's 16 threads, each with its one
        # handshake stalled behind the black hole (for the 30 s allowed for
        # connecting): a new stop is answered long before any of them ends.
        stuck, lane = 20, 16
        with BlackHole((HOSTS[0], self.ssh.ports[0]), None) as hole:
            self.gateway(passes=1, stall=600, black_hole=hole)
            answers = []

            def stop_behind_the_hole():
                try:
                    answers.append(self.post(STOP, {"serverList": [self.behind(hole, "/unused")]}, timeout=120))
                except Exception:  # the gateway closes it at the end of the test
                    pass
            for _ in range(stuck):
                threading.Thread(target=stop_behind_the_hole, daemon=True).start()
            self.assertTrue(wait_for(lambda: hole.stalled() >= lane, 20, 0.1), "stalled: %d" % hole.stalled())

            self.ssh.start_node(1)
            t0 = time.monotonic()
            answer = self.post(STOP, {"serverList": [self.ssh.server(1, self.ssh.node_dir)]}, timeout=60)
            took = time.monotonic() - t0
            self.assertEqual(answer, (200, envelope("10000", "0 machines stopped failing.")))
            self.assertLess(took, 20, "the stop took %.1f s" % took)
            self.assertEqual(answers, [], "a stop behind the black hole ended first")
            self.assertTrue(wait_for(lambda: self.ssh.nodes_on(1) == 0, 5))
            # Every stuck one got going too, none waiting for another to end.
            self.assertTrue(wait_for(lambda: hole.stalled() >= stuck, 10, 0.1), "stalled: %d" % hole.stalled())
            self.assertIsNone(self.gw.proc.poll(), "vgate ended")

    def test_a_step_that_moves_no_byte_fails_as_stalled(self):
        stall = 3
        port_of = lambda hole: hole.port  # noqa: E731
        # (black hole's limit, the failing step's log line)
        cases = [
            (MIB, lambda hole, d: "copy to remote server, err:write %s/%s: sftp: stalled: no byte moved for %d s"
             % (d, ARCHIVE, stall)),
            (None, lambda hole, d: "start ssh connect err:ssh: dial %s:%d: stalled: no byte moved for %d s"
             % (hole.host, port_of(hole), stall)),
        ]
        for limit, line in cases:
            with self.subTest(limit=limit), BlackHole((HOSTS[0], self.ssh.ports[0]), limit) as hole:
                self.gateway(passes=2, stall=stall, black_hole=hole)
                d = self.fresh_dir("stall")
                task_id = self.deploy([self.behind(hole, d)])
                self.assertTrue(wait_for(lambda: hole.stalled() >= 1, 20), "no connection stalled")
                t0 = time.monotonic()
                want = line(hole, d)
                self.assertTrue(wait_for(lambda: want in self.gw.output(), stall + 15, 0.05),
                                self.gw.output()[-3000:])
                self.assertGreater(time.monotonic() - t0, stall - 1, "failed before the stall limit")
                self.assertTrue(wait_for(lambda: self.status(task_id) == "fail", 30), self.status(task_id))
                self.assertIsNone(self.gw.proc.poll(), "vgate ended")
                self.assertEqual(self.store.get(task_id),
                                 ('{"TaskID":"%s","TaskStatus":"fail","TaskDescription":""}' % task_id).encode())
                self.tearDown()

    def test_a_quiet_command_on_a_live_server_is_not_stalled(self):
        # A run script that prints nothing for longer than the limit: the
        # server answers the keepalives meanwhile, so the command runs to its end.
        self.gateway(passes=2, stall=2)
        d = self.fresh_dir("quiet")
        os.makedirs(d)
        with open(os.path.join(d, "run.sh"), "w") as f:
            f.write("sleep 5; echo quiet-done\n")
        for n in (d, os.path.join(d, "run.sh")):
            shutil.chown(n, self.ssh.user, self.ssh.user)
        self.assertEqual(self.post(CLEAR, {"serverList": [self.ssh.server(1, d)]}),
                         (200, envelope("10000", "Vantrel related files have been cleared.")))
        done = "remote exec cmd return info:quiet-done"
        self.assertTrue(wait_for(lambda: done in self.gw.output(), 20), self.gw.output()[-3000:])
        self.assertNotIn("stalled", self.gw.output())


@unittest.skipIf(can_run(), can_run())
class ArchiveChangedTest(RemoteCase):
    padding = 48 * MIB

    def test_archive_cut_during_the_copy_fails_the_deployment(self):
        gw = self.gw = Gateway(conf="CopyRequestBody = true\nEtcdURL = %s\nChainCheckWait = 1\nChainCheckPasses = 4\n"
                               % self.store.url, files={"conf/known_hosts": self.kh, ARCHIVE: self.archive}).__enter__()
        d = self.ssh.dir_of("cut-%d" % time.monotonic_ns())
        status, _, out = gw.request("POST", DEPLOY, body=json.dumps({"serverList": [self.ssh.server(0, d)]}),
                                    headers={"Content-Type": "application/json"})
        task_id = re.search(rb'"TaskID": "([0-9a-f]{32})"', out).group(1).decode()
        part = os.path.join(d, ARCHIVE)
        size = lambda: os.path.getsize(part) if os.path.exists(part) else -1  # noqa: E731
        self.assertTrue(wait_for(lambda: 0 < size() < len(self.archive), 30, 0.002), "no copy under way")
        with self.ssh.sessions_paused(0):
            self.assertLess(size(), len(self.archive))
            os.truncate(os.path.join(gw.dir, ARCHIVE), MIB)

        line = "copy to remote server, err:read %s: the file changed during the copy" % ARCHIVE
        self.assertTrue(wait_for(lambda: line in gw.output(), 20), gw.output()[-3000:])
        got = wait_for(lambda: gw.request("GET", STATUS + task_id)[2] == b'"fail"', 30, 0.2)
        self.assertTrue(got, gw.request("GET", STATUS + task_id))
        self.assertNotIn("remoteScp file sucessfully!:", gw.output())
        self.assertEqual(self.store.get(task_id),
                         ('{"TaskID":"%s","TaskStatus":"fail","TaskDescription":""}' % task_id).encode())


if __name__ == "__main__":
    unittest.main()
