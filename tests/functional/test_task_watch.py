"""watchTask as etcd's watch feeds it: records written straight into a real etcd (as another
gateway would write them) reach an open stream, and a deployment that another gateway settled
without an end mark (an orphan) still ends its stream."""
import http.client
import json
import time
import unittest

from tests.functional.harness import Gateway
from tests.functional.servers import Etcd

PREFIX = "vgate-detail/"


def event(seq, step, status):
    return json.dumps({"seq": seq, "time": "2027-01-03T14:05:39.120Z", "hostIp": "127.0.0.2", "port": 22,
                       "step": step, "status": status, "error": ""})


class TaskWatchTest(unittest.TestCase):
    def test_events_come_through_the_watch_and_a_settled_orphan_ends_the_stream(self):
        task_id = "%032x" % time.monotonic_ns()
        with Etcd() as etcd, Gateway(conf="CopyRequestBody = true\nEtcdURL = %s\n" % etcd.url) as gw:
            record = {"TaskID": task_id, "kind": "deploy", "TaskStatus": "process", "started": "", "ended": "",
                      "servers": [], "recap": {"ok": 0, "failed": 0, "unreachable": 0, "pending": 0}}
            etcd.put(PREFIX + task_id, json.dumps(record))
            etcd.put(PREFIX + task_id + "/e/0000000001", event(1, "connect", "running"))
            etcd.put(task_id, json.dumps({"TaskID": task_id, "TaskStatus": "process", "TaskDescription": ""}))
            conn = http.client.HTTPConnection("127.0.0.1", gw.port, timeout=20)
            try:
                conn.request("GET", "/v1/task/watchTask?taskId=" + task_id)
                resp = conn.getresponse()
                self.assertEqual(resp.status, 200)

                def next_event():
                    fields = {}
                    while True:
                        line = resp.readline().decode()
                        if line == "":
                            return None
                        line = line.rstrip("\n")
                        if line.startswith(":") or line.startswith("retry:"):
                            continue
                        if line == "":
                            if fields:
                                return fields.get("id"), fields.get("event"), json.loads(fields["data"])
                            continue
                        name, _, value = line.partition(": ")
                        fields[name] = value

                self.assertEqual(next_event()[:2], ("1", None))
                # Written after the stream opened: only the watch brings these.
                for seq, step in ((2, "connect"), (3, "mkdir")):
                    etcd.put(PREFIX + task_id + "/e/%010d" % seq, event(seq, step, "ok"))
                    got = next_event()
                    self.assertEqual((got[0], got[2]["seq"], got[2]["step"]), (str(seq), seq, step))
                # Another gateway settles the task as an orphan: no end mark is written.
                etcd.put(task_id, json.dumps({"TaskID": task_id, "TaskStatus": "fail", "TaskDescription": ""}))
                self.assertEqual(next_event(), (None, "end", {"TaskStatus": "fail"}))
                self.assertIsNone(next_event())
                self.assertIsNone(etcd.get(PREFIX + task_id + "/end"))
            finally:
                conn.close()


if __name__ == "__main__":
    unittest.main()
