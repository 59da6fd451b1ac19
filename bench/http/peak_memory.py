"""Peak resident memory (VmHWM) of vgate after one small request that expands.

    /usr/bin/python3 bench/http/peak_memory.py BUILD_DIR [REFERENCE_BUILD_DIR]

For each attack body, starts BUILD_DIR/vgate (and the reference build's, in
the same run) against the fake node, sends the body once and prints the
status, the peak resident memory after the answer and, with a reference, the
ratio of the two (an answer that takes over 60 s is given up, and the peak
read then). Bodies: 64 KiB of gzip holding 63 MiB of "a&a&..." as a
form (to a path without a route, and to stopChain), a few KiB of gzip
holding 3 million "{}" in a serverList, and a 60 MB sendTX payload.
"""
import gzip
import os
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, ROOT)

from tests.functional import harness  # noqa: E402
from tests.functional.fakenode import FakeNode  # noqa: E402

FORM = "application/x-www-form-urlencoded"
FIELDS = gzip.compress(b"a&" * (63 * 2 ** 19))
CASES = [
    ("form fields, no route", "/no/such/path", FIELDS, FORM, True),
    ("form fields, stopChain", "/v1/server/stopChain", FIELDS, FORM, True),
    ("3M {} serverList, stopChain", "/v1/server/stopChain",
     gzip.compress(b'{"serverList": [' + b",".join([b"{}"] * 3000000) + b"]}"), "application/json", True),
    ("60 MB sendTX payload", "/v1/tx/sendTX?execerName=user.x", b"p" * (60 * 10 ** 6),
     "application/octet-stream", False),
]


def peak(build, node, path, body, content_type, gzipped):
    harness.BUILD_DIR = build
    headers = {"Content-Type": content_type}
    if gzipped:
        headers["Content-Encoding"] = "gzip"
    with harness.Gateway(conf="jrpcAddr = %s\nCopyRequestBody = true\n" % node.url) as gw:
        try:
            status = gw.request("POST", path, body=body, headers=headers, timeout=60)[0]
        except OSError as e:
            status = "(%s)" % type(e).__name__
        return status, gw.peak_rss_mb()


def main():
    builds = [os.path.abspath(b) for b in sys.argv[1:3]] or [os.path.join(ROOT, "build")]
    with FakeNode() as node:
        node.set("Vantrel.SendTransaction", result="0xhash")
        for name, path, body, content_type, gzipped in CASES:
            got = [peak(b, node, path, body, content_type, gzipped) for b in builds]
            line = "%-30s status %s, %.1f MiB" % (name, got[0][0], got[0][1])
            if len(got) > 1:
                line += " | reference: status %s, %.1f MiB | ratio %.3f" % (got[1][0], got[1][1], got[0][1] / got[1][1])
            print(line, flush=True)


if __name__ == "__main__":
    main()
