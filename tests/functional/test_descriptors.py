"""Out of descriptors: idle connections past the process's limit make accept
fail; the service backs off, says so at most once a second, and serves again
as soon as descriptors free up."""
import os
import re
import resource
import socket
import time
import unittest

from tests.functional import harness

LIMIT = 256
# In a sanitizer build, UBSan's vptr check proves memory readable with a pipe(2)
# before it reads a vtable; with no descriptor free that fails, and a check is
# reported as "invalid vptr" (with "<memory cannot be printed>"). That report is
# the sanitizer's own, so this process goes on after UBSan reports (the build
# lets only the vptr check go on), and the test fails on any other report.
UBSAN_REPORT = re.compile(r"runtime error: (.*)")
NO_FD_VPTR = re.compile(r"(member access|member call|downcast) .*which does not point to an object of type")


class TestDescriptorLimit(unittest.TestCase):
    def test_backs_off_and_recovers(self):
        # vgate gets a hard limit of its own (it raises its soft limit to the hard
        # one); this process keeps its own.
        ubsan = os.environ.get("UBSAN_OPTIONS", "")
        gw = harness.Gateway(conf="jrpcAddr = http://127.0.0.1:9\n",
                             env={"UBSAN_OPTIONS": (ubsan + ":" if ubsan else "") + "halt_on_error=0"},
                             preexec=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (LIMIT, LIMIT)))
        gw.__enter__()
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
        out = gw.output()
        reports = UBSAN_REPORT.findall(out)
        self.assertEqual([r for r in reports if not NO_FD_VPTR.search(r)], [], out[-3000:])
        if reports:
            self.assertIn("invalid vptr", out)


if __name__ == "__main__":
    unittest.main()
