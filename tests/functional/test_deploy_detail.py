"""The detail record of deploy, stop and clear, against real sshd servers and a real etcd."""
import http.client
import json
import os
import re
import shutil
import time
import unittest

from tests.functional.harness import Gateway
from tests.functional.servers import RemoteCase, can_run, wait_for

DEPLOY = "/v1/server/deployChain"
STOP = "/v1/server/stopChain"
CLEAR = "/v1/server/clearChain"
DETAIL = "/v1/task/getTaskDetail?taskId="
ARCHIVE = "vant" + "rel.tgz"
RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


@unittest.skipIf(can_run(), can_run())
class DetailTest(RemoteCase):
    ssh_servers = 2

    def gateway(self, passes=10, wait=1, store=None):
        conf = ("CopyRequestBody = true\nEtcdURL = %s\nChainCheckWait = %d\nChainCheckPasses = %d\n"
                % ((store or self.store).url, wait, passes))
        return Gateway(conf=conf, files={"conf/known_hosts": self.kh, ARCHIVE: self.archive})

    def post(self, gw, path, servers):
        return gw.request("POST", path, body=json.dumps({"serverList": servers}),
                          headers={"Content-Type": "application/json"})

    def detail(self, gw, task_id):
        status, headers, body = gw.request("GET", DETAIL + task_id)
        if status != 200:
            return None
        self.assertEqual(headers["content-type"], "application/json")
        return json.loads(body)

    def settled(self, gw, task_id, timeout=20):
        """The record once its servers are no longer pending or running."""
        out = {}

        def done():
            d = self.detail(gw, task_id)
            out["d"] = d
            return d is not None and all(s["state"] not in ("pending", "running") for s in d["servers"])
        self.assertTrue(wait_for(done, timeout, 0.1), "never settled: %r" % out.get("d"))
        return out["d"]

    def check_times(self, d):
        for s in d["servers"]:
            for st in s["steps"]:
                self.assertRegex(st["started"], RFC3339, st)
                if st["status"] != "running":
                    self.assertRegex(st["ended"], RFC3339, st)
                    self.assertLessEqual(st["started"], st["ended"], st)

    def test_wrong_password_on_one_of_two_servers(self):
        d0, d1 = self.ssh.dir_of("dd-a-%d" % time.monotonic_ns()), self.ssh.dir_of("dd-b-%d" % time.monotonic_ns())
        servers = [self.ssh.server(0, d0), self.ssh.server(1, d1, password="wrong-password")]
        with self.gateway(passes=30) as gw:
            began = time.monotonic()
            status, _, out = self.post(gw, DEPLOY, servers)
            self.assertEqual(status, 200, out)
            task_id = json.loads(out)["result"]["TaskID"]
            d = self.settled(gw, task_id, timeout=10)
            self.assertLess(time.monotonic() - began, 10)
            good, bad = d["servers"]
            self.assertEqual((d["TaskID"], d["kind"], d["TaskStatus"]), (task_id, "deploy", "process"))
            self.assertEqual((good["hostIp"], good["port"]), (servers[0]["hostIp"], servers[0]["port"]))
            self.assertEqual((good["state"], good["reason"]), ("ok", ""))
            self.assertEqual([(s["step"], s["status"]) for s in good["steps"]],
                             [("connect", "ok"), ("mkdir", "ok"), ("copy", "ok"), ("start", "ok"), ("check", "ok")])
            self.assertEqual((bad["state"], bad["reason"]), ("failed", "authentication refused"))
            self.assertEqual([(s["step"], s["status"]) for s in bad["steps"]], [("connect", "failed")])
            # The error as the log has it.
            self.assertIn("unable to authenticate with password", bad["steps"][0]["error"])
            self.assertIn("start ssh connect err:" + bad["steps"][0]["error"], gw.output())
            self.assertEqual(d["recap"], {"ok": 1, "failed": 1, "unreachable": 0, "pending": 0})
            self.check_times(d)
            # The task record under its id is as it always was.
            self.assertEqual(self.store.get(task_id),
                             ('{"TaskID":"%s","TaskStatus":"process","TaskDescription":""}' % task_id).encode())

    def test_reasons_of_servers_that_cannot_be_reached(self):
        d0 = self.ssh.dir_of("dd-r-%d" % time.monotonic_ns())
        # A port nothing listens on, and a server whose key is not trusted.
        refused = self.ssh.server(0, d0, port=1)
        cases = [(refused, "unreachable", "connection refused"),
                 (self.ssh.server(1, d0), "failed", "unknown host key")]
        conf_kh = self.ssh.known_hosts([0])
        gw = Gateway(conf="CopyRequestBody = true\nEtcdURL = %s\n" % self.store.url,
                     files={"conf/known_hosts": conf_kh, ARCHIVE: self.archive})
        with gw:
            for server, state, reason in cases:
                status, headers, _ = self.post(gw, STOP, [server])
                self.assertEqual(status, 200)
                task_id = headers["location"].rsplit("=", 1)[1]
                d = self.settled(gw, task_id, timeout=10)
                self.assertEqual((d["kind"], d["TaskStatus"]), ("stop", "fail"))
                self.assertEqual((d["servers"][0]["state"], d["servers"][0]["reason"]), (state, reason))

    def test_stop_and_clear_have_records_behind_their_location(self):
        d0 = self.ssh.dir_of("dd-s-%d" % time.monotonic_ns())
        servers = [self.ssh.server(0, d0)]
        with self.gateway() as gw:
            # The stop signals only nodes working under the server's remoteDir
            # (made here for the login user, who deploys into it later).
            os.makedirs(d0)
            shutil.chown(d0, self.ssh.user, self.ssh.user)
            self.ssh.start_node(0, d0)
            for path, kind, step in ((STOP, "stop", "stop"), (CLEAR, "clear", "clear")):
                if kind == "clear":
                    # run.sh clear needs the archive's files in place.
                    status, _, out = self.post(gw, DEPLOY, servers)
                    self.assertEqual(status, 200)
                    deploy_id = json.loads(out)["result"]["TaskID"]
                    self.assertTrue(wait_for(lambda: json.loads(gw.request(
                        "GET", "/v1/task/getTaskStatus?taskId=" + deploy_id)[2]) == "success", 20, 0.1))
                status, headers, body = self.post(gw, path, servers)
                self.assertEqual(status, 200, body)
                m = re.fullmatch(r"/v1/task/getTaskDetail\?taskId=([0-9a-f]{32})", headers.get("location", ""))
                self.assertIsNotNone(m, headers)
                d = self.settled(gw, m.group(1))
                self.assertEqual((d["TaskID"], d["kind"], d["TaskStatus"]), (m.group(1), kind, "success"))
                self.assertEqual([(s["step"], s["status"]) for s in d["servers"][0]["steps"]], [(step, "ok")])
                self.assertEqual(d["servers"][0]["state"], "ok")
                self.assertRegex(d["ended"], RFC3339)
                self.check_times(d)
            # A stop of no server is settled at once.
            status, headers, _ = self.post(gw, STOP, [])
            d = self.settled(gw, headers["location"].rsplit("=", 1)[1])
            self.assertEqual((d["TaskStatus"], d["servers"], d["recap"]["pending"]), ("success", [], 0))

    def watch(self, gw, task_id, headers=None, query=""):
        """The stream's events as (id, event, data) until it closes."""
        conn = http.client.HTTPConnection("127.0.0.1", gw.port, timeout=30)
        try:
            conn.request("GET", "/v1/task/watchTask?taskId=" + task_id + query, headers=headers or {})
            resp = conn.getresponse()
            self.assertEqual(resp.status, 200)
            self.assertEqual(resp.getheader("content-type"), "text/event-stream")
            events, fields = [], {}
            for raw in resp:
                line = raw.decode().rstrip("\n")
                if line.startswith(":"):
                    continue
                if line == "":
                    if fields:
                        events.append((fields.get("id"), fields.get("event"), json.loads(fields["data"])))
                    fields = {}
                    continue
                name, _, value = line.partition(": ")
                fields[name] = value
            return events
        finally:
            conn.close()

    def test_stream_in_order_resumes_and_is_served_by_any_gateway(self):
        d0, d1 = self.ssh.dir_of("dd-w-%d" % time.monotonic_ns()), self.ssh.dir_of("dd-x-%d" % time.monotonic_ns())
        servers = [self.ssh.server(0, d0), self.ssh.server(1, d1, password="wrong-password")]
        with self.gateway(passes=2) as gw, self.gateway(passes=2) as other:
            status, _, out = self.post(gw, DEPLOY, servers)
            task_id = json.loads(out)["result"]["TaskID"]
            events = self.watch(gw, task_id)
            *steps, end = events
            self.assertEqual(end[1:], ("end", {"TaskStatus": "fail"}))
            self.assertEqual([int(e[0]) for e in steps], list(range(1, len(steps) + 1)))
            self.assertEqual([e[2]["seq"] for e in steps], list(range(1, len(steps) + 1)))
            for e in steps:
                self.assertEqual(sorted(e[2]), ["error", "hostIp", "port", "seq", "status", "step", "time"])
            good = [(e[2]["step"], e[2]["status"]) for e in steps if e[2]["hostIp"] == servers[0]["hostIp"]]
            self.assertEqual(good, [(st, s) for st in ("connect", "mkdir", "copy", "start", "check")
                                    for s in ("running", "ok")])
            bad = [e[2] for e in steps if e[2]["hostIp"] == servers[1]["hostIp"]]
            self.assertEqual([(e["step"], e["status"]) for e in bad], [("connect", "running"), ("connect", "failed")])
            self.assertIn("unable to authenticate", bad[1]["error"])
            # A reconnect gets only the later events; so does ?after=N.
            self.assertEqual(self.watch(gw, task_id, headers={"Last-Event-ID": "3"}), events[3:])
            self.assertEqual(self.watch(gw, task_id, query="&after=%d" % len(steps)), [end])
            # Another gateway on the same etcd serves the same stream.
            self.assertEqual(self.watch(other, task_id), events)
            for query, want in (("0" * 32, 404), (task_id + "&after=-1", 422), (task_id + "&after=x", 422)):
                status, headers, _ = other.request("GET", "/v1/task/watchTask?taskId=" + query)
                self.assertEqual((status, headers["content-type"]), (want, "application/problem+json"), query)

    def test_unknown_and_malformed_ids_get_a_problem(self):
        with self.gateway() as gw:
            self.assertEqual(gw.request("GET", DETAIL)[0], 400)
            for task_id in ("0" * 32, "not-an-id", "A" * 32, "%00"):
                status, headers, body = gw.request("GET", DETAIL + task_id)
                self.assertEqual(status, 404, task_id)
                self.assertEqual(headers["content-type"], "application/problem+json", task_id)
                problem = json.loads(body)
                self.assertEqual((problem["status"], problem["title"], problem["type"]),
                                 (404, "Not Found", "about:blank"), task_id)
                self.assertTrue(problem["detail"])
            # No key outside the record's prefix was read or made for them.
            self.assertIsNone(self.store.get("vgate-detail/" + "0" * 32))


if __name__ == "__main__":
    unittest.main()
