"""GetTaskStatus against a real etcd."""
import json
import os
import unittest
import urllib.parse

from tests.functional.harness import Gateway
from tests.functional.servers import Etcd, unused_address

STATUS = "/v1/task/getTaskStatus"
BAD_ID = "0badbadbadbadbadbadbadbadbadbad0"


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
                key = "%032x" % (0xfeed0000 + i)
                self.etcd.put(key, value)
                status, headers, body = self.get("?taskId=" + urllib.parse.quote(key))
                self.assertEqual(status, 200)
                self.assertEqual(headers.get("content-type"), "application/json; charset=utf-8")
                self.assertEqual(json.loads(body), want)

    def test_undecodable_value_answers_the_reader_message(self):
        for value in (b"not json", b'{"TaskStatus": 5}', b"[]"):
            with self.subTest(value=value):
                self.etcd.put(BAD_ID, value)
                status, _, body = self.get("?taskId=" + BAD_ID)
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

    def test_only_issued_ids_are_looked_up(self):
        # Keys of other forms are never read, even when etcd holds them: the
        # answer and the log line are those of an id that was never issued.
        for key in ("other/secret", "OTHER", "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcdef0",
                    "../x", "\x00", "%032x\n" % 1):
            with self.subTest(key=key):
                self.etcd.put(key, b'{"TaskStatus":"leaked"}')
                before = self.gw.output()
                status, headers, body = self.get("?taskId=" + urllib.parse.quote(key))
                self.assertEqual(status, 200)
                self.assertEqual(headers.get("content-type"), "application/json; charset=utf-8")
                self.assertEqual(json.loads(body), 'etcd: no task record under the key "%s"' % key)
                self.assertIn("getData err:", self.gw.output()[len(before):])
        # The same bytes as the answer to an issued-form id that etcd does not hold.
        status, _, unknown = self.get("?taskId=" + "f" * 32)
        self.assertEqual(json.loads(unknown), 'etcd: no task record under the key "%s"' % ("f" * 32))


class TaskStatusWithoutEtcdTest(unittest.TestCase):
    def test_unreachable_etcd_answers_the_error_text(self):
        host, port = unused_address()
        with Gateway(conf="EtcdURL = http://%s:%d\n" % (host, port)) as gw:
            status, _, body = gw.request("GET", STATUS + "?taskId=" + "a" * 32)
            self.assertEqual(status, 200)
            text = json.loads(body)
            self.assertIsInstance(text, str)
            self.assertTrue(text.startswith("etcd: "), text)
            self.assertIn("getData err:", gw.output())

    def test_other_ids_never_reach_etcd(self):
        # No connection is tried: the answer is that of an unknown id, not a connection failure.
        host, port = unused_address()
        with Gateway(conf="EtcdURL = http://%s:%d\n" % (host, port)) as gw:
            status, _, body = gw.request("GET", STATUS + "?taskId=other/secret")
            self.assertEqual((status, json.loads(body)), (200, 'etcd: no task record under the key "other/secret"'))


if __name__ == "__main__":
    unittest.main()
