"""Stopping the service: the first SIGTERM or SIGINT stops accepting, lets the
answers in flight finish within ShutdownTimeout and exits 0; a second signal
ends the process at once."""
import json
import signal
import socket
import threading
import time
import unittest

from tests.functional import harness
from tests.functional.fakenode import FakeNode


class TestStop(unittest.TestCase):
    def setUp(self):
        self.node = FakeNode().start()
        self.addCleanup(self.node.stop)

    def gateway(self, shutdown_timeout):
        gw = harness.Gateway(conf="jrpcAddr = %s\nShutdownTimeout = %d\n" % (self.node.url, shutdown_timeout))
        gw.__enter__()
        self.addCleanup(gw.__exit__, None, None, None)
        return gw

    def start_slow_call(self, gw, delay):
        self.node.clear()
        self.node.set("Vantrel.GetLastHeader", result={"height": 9}, delay=delay)
        results = []
        t = threading.Thread(target=lambda: results.append(gw.request("GET", "/v1/block/getLastHeader")))
        t.start()
        self.node.wait_requests(1, "Vantrel.GetLastHeader", timeout=10)
        return t, results

    def test_answers_in_flight_finish_and_the_exit_is_clean(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig):
                gw = self.gateway(shutdown_timeout=10)
                t, results = self.start_slow_call(gw, delay=1.5)
                start = time.monotonic()
                gw.proc.send_signal(sig)
                time.sleep(0.3)
                with self.assertRaises(OSError, msg="still accepting after the signal"):
                    socket.create_connection(("127.0.0.1", gw.port), timeout=1).close()
                t.join(10)
                self.assertEqual(len(results), 1)
                status, _, body = results[0]
                self.assertEqual(status, 200)
                self.assertEqual(json.loads(body)["height"], 9)
                self.assertEqual(gw.proc.wait(10), 0)
                self.assertLess(time.monotonic() - start, 5)

    def test_shutdown_timeout_bounds_the_wait(self):
        gw = self.gateway(shutdown_timeout=1)
        self.start_slow_call(gw, delay=30)
        start = time.monotonic()
        gw.proc.send_signal(signal.SIGTERM)
        self.assertEqual(gw.proc.wait(10), 0)
        self.assertLess(time.monotonic() - start, 4)

    def test_second_signal_ends_at_once(self):
        gw = self.gateway(shutdown_timeout=60)
        self.start_slow_call(gw, delay=30)
        gw.proc.send_signal(signal.SIGTERM)
        time.sleep(0.3)
        start = time.monotonic()
        gw.proc.send_signal(signal.SIGTERM)
        code = gw.proc.wait(10)
        self.assertLess(time.monotonic() - start, 2)
        self.assertNotEqual(code, 0)

    def test_hangup_without_files_to_read_again(self):
        # Without ApiKeysFile or TLS files, SIGHUP does what it did before
        # they were re-read on it: it ends the gateway, unless the gateway
        # was started with it ignored (nohup), where it stays ignored.
        for ignored in (False, True):
            with self.subTest(ignored_at_start=ignored):
                before = signal.signal(signal.SIGHUP, signal.SIG_IGN if ignored else signal.SIG_DFL)
                try:
                    gw = self.gateway(shutdown_timeout=10)
                finally:
                    signal.signal(signal.SIGHUP, before)
                gw.proc.send_signal(signal.SIGHUP)
                if ignored:
                    time.sleep(0.5)
                    self.assertIsNone(gw.proc.poll(), "ended by a SIGHUP it was started ignoring")
                    self.assertEqual(gw.request("GET", "/v1/block/getLastHeader")[0], 200)
                else:
                    self.assertEqual(gw.proc.wait(10), -signal.SIGHUP)


if __name__ == "__main__":
    unittest.main()
