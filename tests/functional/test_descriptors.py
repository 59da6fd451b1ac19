"""Out of descriptors: idle connections past the process's limit make accept
fail; the service backs off, says so at most once a second, and serves again
as soon as descriptors free up."""
import resource
import socket
import time
import unittest

from tests.functional import harness

LIMIT = 256


class TestDescriptorLimit(unittest.TestCase):
    def test_backs_off_and_recovers(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        # vgate inherits the lower limit; this process keeps its own raised one afterwards.
        resource.setrlimit(resource.RLIMIT_NOFILE, (LIMIT, hard))
        try:
            gw = harness.Gateway(conf="jrpcAddr = http://127.0.0.1:9\n")
            gw.__enter__()
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        self.addCleanup(gw.__exit__, None, None, None)
        idle = []
        self.addCleanup(lambda: [s.close() for s in idle])
        for _ in range(LIMIT + 44):
            idle.append(socket.create_connection(("127.0.0.1", gw.port), timeout=5))
        time.sleep(3)
        failures = [l for l in gw.output().splitlines() if "accept failed" in l]
        self.assertGreater(len(failures), 0, "the limit was never reached")
        self.assertLessEqual(len(failures), 5, "more than about one line a second:\n" + "\n".join(failures))
        # Free descriptors: the service answers again.
        for s in idle[:100]:
            s.close()
        del idle[:100]
        deadline = time.monotonic() + 10
        while True:
            try:
                status, _, body = gw.request("GET", "/v1/block/getBlockHashByHeight", timeout=2)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.assertEqual((status, body), (400, b""))


if __name__ == "__main__":
    unittest.main()
