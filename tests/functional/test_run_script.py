"""scripts/run.sh's stop: on Ctrl-C, vgate is stopped and waited for before etcd and devnode.

The local stack runs in a network namespace of its own (its ports are fixed),
from a copy of the script's files beside the built binaries, with setup.sh
left out. Ctrl-C is sent as a terminal sends it: SIGINT to the whole
foreground process group.
"""
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

from tests.functional import harness

CLONE_NEWNET = 0x40000000


def _exited(pid):
    """True once pid has ended (gone, or a zombie its parent has not reaped yet)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def _children(pid):
    """{command name: pid} of pid's child processes."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1 : stat.rindex(")")]
        if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
            found[name] = int(entry)
    return found


def _in_netns(pid, fn):
    """Runs fn in a thread that entered pid's network namespace; sockets it makes stay there."""
    out = {}

    def run():
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            with open(f"/proc/{pid}/ns/net") as ns:
                if libc.setns(ns.fileno(), CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), "setns")
            out["value"] = fn()
        except Exception as e:  # handed to the caller's thread
            out["error"] = e

    t = threading.Thread(target=run)
    t.start()
    t.join()
    if "error" in out:
        raise out["error"]
    return out["value"]


def _signals_as_in_a_terminal():
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGQUIT, signal.SIG_DFL)


def _hold_request(pid):
    """A connection in pid's namespace to vgate whose request body has only begun: it keeps
    vgate in its shutdown grace (ShutdownTimeout, 10 s) until it closes."""

    def hold():
        s = socket.create_connection(("127.0.0.1", 8080), timeout=5)
        s.sendall(b"POST /v1/account/transfer HTTP/1.1\r\nHost: localhost\r\n"
                  b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 100\r\n\r\nfromAddr=")
        return s

    held = _in_netns(pid, hold)
    time.sleep(0.3)  # the head has reached vgate
    return held


@unittest.skipUnless(os.geteuid() == 0, "a network namespace needs root")
@unittest.skipUnless(shutil.which("etcd") and shutil.which("unshare") and shutil.which("setsid"), "needs etcd, unshare, setsid")
class RunScriptStopTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vgate-runsh-")
        self.addCleanup(shutil.rmtree, self.root, True)
        for rel in ("scripts/run.sh", "scripts/loopback.sh", "packaging/vgate.service", "conf/app.conf"):
            os.makedirs(os.path.join(self.root, os.path.dirname(rel)), exist_ok=True)
            shutil.copy2(os.path.join(harness.ROOT, rel), os.path.join(self.root, rel))
        with open(os.path.join(self.root, "scripts/setup.sh"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(self.root, "scripts/setup.sh"), 0o755)
        os.symlink(os.path.abspath(harness.BUILD_DIR), os.path.join(self.root, "build"))

    def start_stack(self):
        self.log = open(os.path.join(self.root, "run.log"), "w+")
        self.addCleanup(self.log.close)
        # The script leads a process group of its own, as in a terminal, and
        # starts with Ctrl-C's signal at its default, as a terminal gives it:
        # a test run started in the background of a script (`... &`) has it
        # ignored, and a shell cannot trap a signal ignored when it started.
        proc = subprocess.Popen(
            ["unshare", "--net", "bash", "-c", "ip link set lo up && exec bash scripts/run.sh"],
            cwd=self.root, stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            start_new_session=True, preexec_fn=_signals_as_in_a_terminal)
        self.addCleanup(self.kill_all, proc)
        deadline = time.monotonic() + harness.START_TIMEOUT * 2
        while "Ctrl-C stops everything." not in self.output():
            if proc.poll() is not None or time.monotonic() > deadline:
                self.fail("the stack did not start:\n" + self.output())
            time.sleep(0.1)
        return proc

    def kill_all(self, proc):
        pids = list(_children(proc.pid).values())
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def output(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()

    def test_ctrl_c_stops_vgate_first_and_waits_for_it(self):
        proc = self.start_stack()
        pids = _children(proc.pid)
        for name in ("vgate", "etcd", "devnode"):
            self.assertIn(name, pids, f"{name} is not a child of run.sh: {pids}")

        held = _hold_request(proc.pid)
        self.addCleanup(held.close)

        ended = set()
        before_vgate = set()  # seen ended while vgate, looked at afterwards, still ran

        def watch():
            deadline = time.monotonic() + 60
            others = [name for name in pids if name != "vgate"]
            while len(ended) < len(pids) and time.monotonic() < deadline:
                gone = {name for name in others if _exited(pids[name])}
                if _exited(pids["vgate"]):
                    ended.add("vgate")
                else:
                    before_vgate.update(gone)
                ended.update(gone)
                time.sleep(0.005)

        watcher = threading.Thread(target=watch)
        watcher.start()
        os.killpg(proc.pid, signal.SIGINT)  # what the terminal does on Ctrl-C
        time.sleep(1.5)

        # vgate is still settling: etcd and devnode are up and etcd answers.
        self.assertEqual(ended, set(), "stopped while vgate was still running:\n" + self.output())
        health = _in_netns(proc.pid, lambda: urllib.request.urlopen("http://127.0.0.1:2379/health", timeout=5).read())
        self.assertIn(b'"health":"true"', health)

        held.close()
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.fail("run.sh did not end within 30 s of the connection closing:\n" + self.output())
        watcher.join()
        self.assertEqual(proc.returncode, 0, self.output())
        self.assertIn("stopped", self.output())
        self.assertEqual(ended, set(pids), "still running after run.sh ended")
        self.assertEqual(before_vgate, set(), "ended before vgate")

    def test_second_ctrl_c_ends_vgate_at_once_then_the_others(self):
        proc = self.start_stack()
        pids = _children(proc.pid)
        held = _hold_request(proc.pid)
        self.addCleanup(held.close)
        os.killpg(proc.pid, signal.SIGINT)
        time.sleep(0.5)
        self.assertFalse(_exited(pids["vgate"]), "vgate did not wait for the request in flight")
        os.killpg(proc.pid, signal.SIGINT)
        try:
            proc.wait(timeout=5)  # well within the 10 s grace that the first Ctrl-C left vgate
        except subprocess.TimeoutExpired:
            self.fail("a second Ctrl-C did not end the stack:\n" + self.output())
        self.assertEqual(proc.returncode, 0, self.output())
        self.assertEqual([name for name, pid in pids.items() if not _exited(pid)], [])


if __name__ == "__main__":
    unittest.main()
