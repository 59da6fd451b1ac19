"""Peak resident memory (VmHWM) of vgate for one large request, and for eight at once.

    /usr/bin/python3 bench/http/request_budgets.py BUILD_DIR [REFERENCE_BUILD_DIR] [CASE ...]

Each case starts a fresh BUILD_DIR/vgate (and the reference build's, in the
same run) against the fake node, sends its requests, and prints the statuses
and the process's VmHWM after the answers (MiB), with the ratio to the
reference. Cases (names to pick some):

  form      POST /v1/account/transfer, a form whose `note` is 64 MiB
  form-gz   the same, gzip-encoded (65 KB on the wire)
  chunked   the same, sent chunked
  userName  POST /v1/server/stopChain, a 64 MiB `userName`
  eight-gz  8 at once of the gzip form whose unknown field `pad` is 64 MiB,
            the node holding each call 3 s
  eight     the same, not encoded (64 MiB each on the wire)
  values    GET /v1/contract/invoke (queryOrgById), a node answer of 10 MiB of
            small values
  big       GET /v1/block/getLastHeader, a node answer of 250 MiB
"""
import gzip
import http.client
import json
import os
import sys
import threading

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, ROOT)

from tests.functional import harness  # noqa: E402
from tests.functional.fakenode import FakeNode  # noqa: E402

FORM = "application/x-www-form-urlencoded"
MIB = 1 << 20
HEAD = b"fromAddr=1PUZX3wVMmKr1sYy3PHEDTFPiCGavDRGE4&toAddr=1PUZX3wVMmKr1sYy3PHEDTFPiCGavDRGE4&amount=1&"


def form_body(field):
    start = HEAD + field + b"="
    return start + b"a" * (64 * MIB - len(start))


def post(port, path, body, headers, chunked=False, timeout=120):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        if chunked:
            pieces = (body[i:i + MIB] for i in range(0, len(body), MIB))
            conn.request("POST", path, body=pieces, headers=headers, encode_chunked=True)
        else:
            conn.request("POST" if body is not None else "GET", path, body=body, headers=headers)
        resp = conn.getresponse()
        data = resp.read()
        return resp.status, len(data)
    except OSError as e:
        return "(%s)" % type(e).__name__, 0
    finally:
        conn.close()


def plain(path, body, content_type, gzipped=False, chunked=False, copies=1, extra=None):
    def run(port):
        headers = {"Content-Type": content_type} if content_type else {}
        headers.update(extra or {})
        if gzipped:
            headers["Content-Encoding"] = "gzip"
        got = [None] * copies
        def one(i):
            got[i] = post(port, path, body, headers, chunked)
        threads = [threading.Thread(target=one, args=(i,)) for i in range(copies)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return sorted(set(str(g[0]) for g in got)), max(g[1] for g in got)
    return run


def node_answer(method, data):
    def setup(node):
        node.set(method, raw=data)
    return setup


def cases():
    form_note = form_body(b"note")
    form_pad = gzip.compress(form_body(b"pad"))
    user = (b'{"serverList":[{"userName":"' + b"u" * (64 * MIB - 100) +
            b'","passWord":"p","hostIp":"127.0.0.1","port":1,"remoteDir":"/tmp"}]}')
    values = json.dumps({"id": 0, "result": {"values": [1] * (5 * MIB)}, "error": None}).encode()
    big = json.dumps({"id": 0, "result": {"hash": "h" * (250 * MIB - 200), "height": 1}, "error": None}).encode()
    return [
        ("form", None, plain("/v1/account/transfer", form_note, FORM)),
        ("form-gz", None, plain("/v1/account/transfer", gzip.compress(form_note), FORM, gzipped=True)),
        ("chunked", None, plain("/v1/account/transfer", form_note, FORM, chunked=True)),
        ("userName", None, plain("/v1/server/stopChain", user, "application/json")),
        ("eight-gz", lambda node: node.set("Vantrel.SendToAddress", result={"hash": "0x1"}, delay=3),
         plain("/v1/account/transfer", form_pad, FORM, gzipped=True, copies=8)),
        ("eight", lambda node: node.set("Vantrel.SendToAddress", result={"hash": "0x1"}, delay=3),
         plain("/v1/account/transfer", form_body(b"pad"), FORM, copies=8)),
        ("values", node_answer("Vantrel.Query", values),
         plain("/v1/contract/invoke", None, None, extra={"funcName": "queryOrgById", "orgId": "o"})),
        ("big", node_answer("Vantrel.GetLastHeader", big), plain("/v1/block/getLastHeader", None, None)),
    ]


def measure(build, node, setup, run):
    harness.BUILD_DIR = build
    node.clear()
    if setup:
        setup(node)
    conf = "jrpcAddr = %s\nCopyRequestBody = true\n" % node.url
    with harness.Gateway(conf=conf, env={"VGATE_RUNMODE": "dev"}) as gw:
        statuses, size = run(gw.port)
        return "/".join(statuses), size, gw.peak_rss_mb()


def main():
    args = sys.argv[1:]
    builds = [os.path.abspath(a) for a in args if os.path.isdir(a)][:2] or [os.path.join(ROOT, "build")]
    names = [a for a in args if not os.path.isdir(a)]
    with FakeNode() as node:
        for name, setup, run in cases():
            if names and name not in names:
                continue
            got = [measure(b, node, setup, run) for b in builds]
            line = "%-9s status %s (%d B), %.1f MiB" % (name, got[0][0], got[0][1], got[0][2])
            if len(got) > 1:
                line += " | reference: status %s (%d B), %.1f MiB | ratio %.3f" % (
                    got[1][0], got[1][1], got[1][2], got[0][2] / got[1][2])
            print(line, flush=True)


if __name__ == "__main__":
    main()
