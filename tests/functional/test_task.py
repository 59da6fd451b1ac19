"""GetTaskStatus against a real etcd."""
import json
import os
import unittest
import urllib.parse

from tests.functional.harness import Gateway
from tests.functional.servers import Etcd, unused_address

STATUS = "/v1/task/getTaskStatus"


@unittest.skipUnless(os.path.exists("/usr/bin/etcd"), "etcd is not installed")
class TaskStatusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.etcd = Etcd().__enter__()
        try:
            cls.gw = Gateway(conf="CopyRequestBody = true\nEtcdURL = %s\n" % cls.etcd.url).__enter__()
        except BaseException:
            cls.etcd.__exit__()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.gw.__exit__()
        cls.etcd.__exit__()

    def get(self, query):
        status, headers, body = self.gw.request("GET", STATUS + query)
        return status, headers, body

    def test_missing_or_empty_id_is_a_bad_request(self):
        for query in ("", "?taskId=", "?taskid=abc", "?other=1"):
            with self.subTest(query=query):
                status, _, body = self.get(query)
                self.assertEqual((status, body), (400, b""))

    def test_stored_records(self):
        cases = [
            ("as written", b'{"TaskID":"k1","TaskStatus":"process","TaskDescription":""}', "process"),
            ("lower-case names", b'{"taskid":"k2","taskstatus":"success"}', "success"),
            ("upper-case names and extra members", b'{"TASKSTATUS":"fail","more":[1,2]}', "fail"),
            ("no status member", b'{"TaskID":"k4"}', ""),
        ]
        for i, (name, value, want) in enumerate(cases):
            with self.subTest(name):
                key = "task key %d/&?=%s" % (i, name)
                self.etcd.put(key, value)
                status, headers, body = self.get("?taskId=" + urllib.parse.quote(key))
                self.assertEqual(status, 200)
                self.assertEqual(headers.get("content-type"), "application/json; charset=utf-8")
                self.assertEqual(json.loads(body), want)

    def test_undecodable_value_answers_the_reader_message(self):
        for value in (b"not json", b'{"TaskStatus": 5}', b"[]"):
            with self.subTest(value=value):
                self.etcd.put("bad", value)
                status, _, body = self.get("?taskId=bad")
                self.assertEqual(status, 200)
                text = json.loads(body)
                self.assertIsInstance(text, str)
                self.assertTrue(text)
                self.assertNotIn(text, ("process", "success", "fail"))

    def test_unknown_id_answers_not_found_text(self):
        status, headers, body = self.get("?taskId=never-issued-0123")
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("content-type"), "application/json; charset=utf-8")
        self.assertEqual(json.loads(body), 'etcd: no task record under the key "never-issued-0123"')
        self.assertIn("getData err:", self.gw.output())


class TaskStatusWithoutEtcdTest(unittest.TestCase):
    def test_unreachable_etcd_answers_the_error_text(self):
        host, port = unused_address()
        with Gateway(conf="EtcdURL = http://%s:%d\n" % (host, port)) as gw:
            status, _, body = gw.request("GET", STATUS + "?taskId=abc")
            self.assertEqual(status, 200)
            text = json.loads(body)
            self.assertIsInstance(text, str)
            self.assertTrue(text.startswith("etcd: "), text)
            self.assertIn("getData err:", gw.output())


if __name__ == "__main__":
    unittest.main()
