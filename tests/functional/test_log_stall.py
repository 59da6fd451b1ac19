"""A log reader that stalls or goes away: vgate's standard output is a pipe
(as journald's stream socket is under the unit). A pipe nobody reads must not
stop the answers, a reader that closes must not kill the process (SIGPIPE),
lines past the queue are dropped, counted on /metrics and told by one line
once the reader is back, and a stop writes what is queued first."""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from tests.functional import harness

DEAD_NODE = "http://127.0.0.1:9"  # refused at once: every node call fails and logs
STALL_BYTES = 256 << 10  # well past the 64 KiB a pipe holds


class PipedGateway:
    """vgate whose standard output and error are a pipe that the test reads, or not."""

    def __init__(self, conf):
        self.port = harness.free_port()
        self.admin = harness.free_port()
        self.dir = tempfile.mkdtemp(prefix="vgate-pipe-")
        os.makedirs(os.path.join(self.dir, "conf"))
        with open(os.path.join(self.dir, "conf", "app.conf"), "w") as f:
            f.write("HTTPAddr = 127.0.0.1\nHTTPPort = %d\nAdminAddr = 127.0.0.1:%d\njrpcAddr = %s\njrpcTimeout = 2\n%s"
                    % (self.port, self.admin, DEAD_NODE, conf))
        env = dict(os.environ)
        env.pop("VGATE_RUNMODE", None)
        self.proc = subprocess.Popen([harness.binary("vgate")], cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        harness.wait_port("127.0.0.1", self.port, self.proc)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.proc.stdout and not self.proc.stdout.closed:
            self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def read_all(self):
        """Everything vgate wrote, until it closes its output (it must have been told to stop)."""
        return self.proc.stdout.read().decode("utf-8", "replace")


def requests_on_one_connection(port, count, path="/v1/block/getBlockHashByHeight?height=1", timeout=10):
    """`count` keep-alive requests, each answered before the next is sent; the statuses."""
    statuses = []
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        f = s.makefile("rb")
        req = ("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode()
        for _ in range(count):
            s.sendall(req)
            status = int(f.readline().split()[1])
            length = 0
            while True:
                line = f.readline()
                if line in (b"\r\n", b""):
                    break
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            f.read(length)
            statuses.append(status)
    return statuses


def pipelined(port, count, path="/v1/block/getBlockHashByHeight"):
    """`count` requests sent in one go on one connection, answers read to the last one."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        req = ("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode()
        last = ("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path).encode()
        sender = threading.Thread(target=lambda: s.sendall(req * (count - 1) + last))
        sender.start()
        answers = 0
        buf = b""
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            buf += chunk
            answers += buf.count(b"HTTP/1.1 ")
            buf = buf[buf.rfind(b"HTTP/1.1 ") + 1:] if b"HTTP/1.1 " in buf else buf[-16:]
        sender.join()
    return answers


def dropped_metric(admin_port):
    status, _, body = harness.http_get("127.0.0.1", admin_port, "/metrics") if hasattr(harness, "http_get") else \
        raw_get(admin_port, "/metrics")
    m = re.search(r"^vgate_log_lines_dropped_total (\d+)$", body, re.M)
    return int(m.group(1)) if m else None


def raw_get(port, path):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(("GET %s HTTP/1.0\r\nHost: x\r\n\r\n" % path).encode())
        data = b""
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split()[1]), head, body.decode()


class TestStalledLogReader(unittest.TestCase):
    def test_a_pipe_nobody_reads_does_not_stop_the_answers(self):
        # Node calls that fail (answered 200 with the error envelope) log
        # several lines each at the default level; the access log adds one.
        for access in ("off", "on"):
            with self.subTest(AccessLogs=access):
                gw = PipedGateway("AccessLogs = %s\n" % access)
                self.addCleanup(gw.close)
                statuses = requests_on_one_connection(gw.port, 1500)
                self.assertEqual(set(statuses), {200}, statuses[:5])
                # Past the pipe: and still answering, node calls and others.
                status, _, body = raw_get(gw.admin, "/metrics")
                self.assertEqual(status, 200)
                self.assertIn("vgate_log_lines_dropped_total", body)
                self.assertEqual(requests_on_one_connection(gw.port, 1, "/v1/block/getBlockHashByHeight"), [400])
                self.assertIsNone(gw.proc.poll())
                # The answers went on while what was logged was far past what the pipe holds.
                gw.proc.send_signal(signal.SIGTERM)
                out = gw.read_all()
                self.assertEqual(gw.proc.wait(10), 0)
                self.assertGreater(len(out), STALL_BYTES)
                gw.close()

    def test_lines_past_the_queue_are_counted_and_told_when_the_reader_is_back(self):
        gw = PipedGateway("AccessLogs = on\nLogLevel = error\n")
        self.addCleanup(gw.close)
        # One access line per answer, about 120 bytes: 60,000 are more than the queue holds.
        self.assertEqual(pipelined(gw.port, 60000), 60000)
        dropped = dropped_metric(gw.admin)
        self.assertIsNotNone(dropped)
        self.assertGreater(dropped, 0)
        reader = threading.Thread(target=lambda: setattr(self, "out", gw.read_all()))
        reader.start()
        # The reader is back: the queue drains, then the one line that tells the gap.
        time.sleep(1)
        gw.proc.send_signal(signal.SIGTERM)
        reader.join(30)
        self.assertEqual(gw.proc.wait(10), 0)
        reports = re.findall(r"^t=\S+ lvl=warn msg=\"log lines dropped\" dropped=(\d+)$", self.out, re.M)
        self.assertEqual(sum(map(int, reports)), dropped, reports)
        self.assertEqual(len(reports), 1, reports)
        access = re.findall(r"^t=\S+ lvl=info msg=access method=GET path=/v1/block/getBlockHashByHeight "
                            r"status=400 bytes=0 duration=\d+\.\d{3}ms$", self.out, re.M)
        self.assertEqual(len(access) + dropped, 60000)

    def test_a_stop_writes_the_queued_lines_first(self):
        gw = PipedGateway("AccessLogs = on\nLogLevel = error\n")
        self.addCleanup(gw.close)
        self.assertEqual(pipelined(gw.port, 3000), 3000)  # ~360 kB: queued, nothing dropped
        self.assertEqual(dropped_metric(gw.admin), 0)
        gw.proc.send_signal(signal.SIGTERM)
        time.sleep(0.5)  # the stop is under way while the reader still stalls
        out = gw.read_all()
        self.assertEqual(gw.proc.wait(10), 0)
        self.assertEqual(out.count(" msg=access method=GET "), 3000, out[-500:])

    def test_a_reader_that_goes_away_does_not_end_the_process(self):
        gw = PipedGateway("AccessLogs = on\n")
        self.addCleanup(gw.close)
        self.assertEqual(set(requests_on_one_connection(gw.port, 50)), {200})
        gw.proc.stdout.close()  # the only reader
        statuses = requests_on_one_connection(gw.port, 500)
        self.assertEqual(set(statuses), {200})
        self.assertIsNone(gw.proc.poll(), "vgate died: %s" % gw.proc.returncode)
        self.assertGreater(dropped_metric(gw.admin), 0)
        gw.proc.send_signal(signal.SIGTERM)
        self.assertEqual(gw.proc.wait(15), 0)  # not -13 (SIGPIPE)


if __name__ == "__main__":
    unittest.main()
