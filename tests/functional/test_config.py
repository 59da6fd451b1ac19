"""conf/app.conf as the service reads it at start-up. The effective settings are
read from the start-up log line "settings"."""
import contextlib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from tests.functional import harness

DEFAULT_NODE = "http://127.0.0.1:8801"


def settings_of(output):
    """The key=value pairs of the start-up line msg=settings."""
    for line in output.splitlines():
        if "msg=settings" in line:
            return dict(re.findall(r'(\w+)=("(?:[^"\\]|\\.)*"|\S*)', line))
    return None


def wait_output(gw, pattern, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        out = gw.output()
        if re.search(pattern, out):
            return out
        if gw.proc.poll() is not None:
            return gw.output()
        time.sleep(0.02)
    return gw.output()


@contextlib.contextmanager
def port_8080_held():
    """Holds 127.0.0.1:8080 so that a vgate asked for port 8080 on all interfaces
    names it in its listening failure instead of opening it to the network.
    If something else holds the port already, that does the same."""
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", 8080))
        s.listen(1)
    except OSError:
        pass
    try:
        yield
    finally:
        s.close()


class Lookup(unittest.TestCase):
    def run_conf(self, text, env=None):
        with harness.Gateway(conf=text, env=env) as gw:
            s = settings_of(wait_output(gw, "msg=settings"))
            self.assertIsNotNone(s, gw.output())
            return s

    def test_service_keys(self):
        cases = [
            # (name, conf, env, key, expected)
            ("prod section wins in prod", "RunMode = prod\njrpcAddr = http://d:1\n[prod]\njrpcAddr = http://p:1\n",
             {}, "jrpcAddr", "http://p:1"),
            ("default section in dev", "RunMode = dev\njrpcAddr = http://d:1\n[prod]\njrpcAddr = http://p:1\n",
             {}, "jrpcAddr", "http://d:1"),
            ("run mode from the environment", "RunMode = dev\njrpcAddr = http://d:1\n[prod]\njrpcAddr = http://p:1\n",
             {"VGATE_RUNMODE": "prod"}, "jrpcAddr", "http://p:1"),
            ("key in capitals", "JRPCADDR = http://caps:1\n", {}, "jrpcAddr", "http://caps:1"),
            ("empty value keeps the default", "jrpcAddr =\n", {}, "jrpcAddr", DEFAULT_NODE),
            ("quoted value", 'jrpcAddr = "http://quoted:1"\n', {}, "jrpcAddr", "http://quoted:1"),
            ("env var set", "jrpcAddr = ${NODE_URL||http://fb:1}\n", {"NODE_URL": "http://env:1"},
             "jrpcAddr", "http://env:1"),
            ("env var unset", "jrpcAddr = ${NODE_URL||http://fb:1}\n", {}, "jrpcAddr", "http://fb:1"),
            ("env var empty", "jrpcAddr = ${NODE_URL||http://fb:1}\n", {"NODE_URL": ""}, "jrpcAddr", "http://fb:1"),
            ("comments", "# comment\n; EtcdURL = http://c:2\nEtcdURL = http://e:2 # kept\n", {}, "EtcdURL",
             '"http://e:2 # kept"'),
            ("archive", "LocalFilePath = /srv/x.tgz\n", {}, "LocalFilePath", "/srv/x.tgz"),
            ("node time-out", "jrpcTimeout = 7\n", {}, "jrpcTimeout", "7"),
            ("run mode", "RunMode = prod\n", {}, "runmode", "prod"),
            ("run mode read from [dev]", "RunMode = dev\n[dev]\nRunMode = prod\n", {}, "runmode", "prod"),
            ("no password in the log", "jrpcAddr = http://user:secret@node:1/x\n", {}, "jrpcAddr",
             "http://***@node:1/x"),
        ]
        for name, text, env, key, want in cases:
            with self.subTest(name):
                env = dict(env)
                env.setdefault("NODE_URL", None)
                if env["NODE_URL"] is None:
                    del env["NODE_URL"]
                    saved = os.environ.pop("NODE_URL", None)
                else:
                    saved = None
                try:
                    s = self.run_conf(text, env)
                finally:
                    if saved is not None:
                        os.environ["NODE_URL"] = saved
                self.assertEqual(s.get(key), want, s)

    def test_byte_order_mark(self):
        port = harness.free_port()
        text = "\ufeffHTTPPort = %d\nHTTPAddr = 127.0.0.1\nEtcdURL = http://bom:2\n" % port
        with harness.Gateway(conf=text, port=port) as gw:
            s = settings_of(wait_output(gw, "msg=settings"))
            self.assertEqual(s.get("EtcdURL"), "http://bom:2", gw.output())

    def test_include(self):
        files = {"conf/more.conf": "[prod]\njrpcAddr = http://included:1\n"}
        with harness.Gateway(conf="RunMode = prod\ninclude MORE.conf\n", files=files) as gw:
            s = settings_of(wait_output(gw, "msg=settings"))
            self.assertEqual(s.get("jrpcAddr"), "http://included:1", gw.output())


class Listening(unittest.TestCase):
    def test_http_port_only_in_prod_section_is_not_used(self):
        # The framework reads its settings from [dev] and the default section only.
        other = harness.free_port()
        text = "RunMode = prod\n[prod]\nHTTPPort = %d\n" % other
        with port_8080_held(), harness.Gateway(conf=text, port=False, wait=False) as gw:
            out = wait_output(gw, r":8080\b")
            self.assertRegex(out, r"listen tcp (127\.0\.0\.1)?:8080\b")
            self.assertNotIn(":%d" % other, out)

    def test_http_port_in_dev_section_is_used_in_prod(self):
        port = harness.free_port()
        text = "RunMode = prod\nHTTPPort = 1\n[dev]\nHTTPPort = %d\nHTTPAddr = 127.0.0.1\n" % port
        with harness.Gateway(conf=text, port=port) as gw:
            status, _, _ = gw.request("FOO", "/")
            self.assertEqual(status, 405)

    def test_port_in_use_ends_with_error(self):
        with harness.Gateway(conf="HTTPAddr = 127.0.0.1\n") as first:
            text = "HTTPAddr = 127.0.0.1\nHTTPPort = %d\n" % first.port
            with harness.Gateway(conf=text, wait=False) as second:
                second.proc.wait(10)
                self.assertNotEqual(second.proc.returncode, 0)
                self.assertIn("lvl=crit", second.output())
                self.assertIn(str(first.port), second.output())


class BadFile(unittest.TestCase):
    def test_bad_lines_stop_start_up(self):
        cases = [
            ("HTTPPort = 1\n  no equals here  \n", 'read the content error: "no equals here", should key = val'),
            ("[dev]\nx\n", 'read the content error: "x", should key = val'),
            ("include missing.conf\n", "missing.conf"),
            ("HTTPPort = eighty\n", "HTTPPort"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                with harness.Gateway(conf=text, wait=False) as gw:
                    gw.proc.wait(10)
                    self.assertNotEqual(gw.proc.returncode, 0)
                    self.assertIn(message, gw.output())


class Location(unittest.TestCase):
    def test_defaults_without_any_file(self):
        with port_8080_held(), harness.Gateway(conf=None, wait=False) as gw:
            out = wait_output(gw, r":8080\b")
            s = settings_of(out)
            self.assertEqual(s.get("runmode"), "dev")
            self.assertEqual(s.get("jrpcAddr"), DEFAULT_NODE)
            self.assertEqual(s.get("LocalFilePath"), "vantrel.tgz")
            self.assertEqual(s.get("EtcdURL"), "http://127.0.0.1:2379")
            self.assertEqual(s.get("jrpcTimeout"), "60")
            self.assertIn("listen tcp :8080", out)

    def test_file_next_to_the_executable(self):
        tmp = tempfile.mkdtemp(prefix="vgate-exe-")
        proc = None
        try:
            os.makedirs(os.path.join(tmp, "bin", "conf"))
            os.makedirs(os.path.join(tmp, "work"))
            exe = os.path.join(tmp, "bin", "vgate")
            shutil.copy(harness.binary("vgate"), exe)
            port = harness.free_port()
            with open(os.path.join(tmp, "bin", "conf", "app.conf"), "w") as f:
                f.write("HTTPAddr = 127.0.0.1\nHTTPPort = %d\njrpcAddr = http://beside:1\n" % port)
            with open(os.path.join(tmp, "out.log"), "w+b") as log:
                proc = subprocess.Popen([exe], cwd=os.path.join(tmp, "work"), stdout=log, stderr=subprocess.STDOUT)
                harness.wait_port("127.0.0.1", port, proc)
            with open(os.path.join(tmp, "out.log")) as f:
                s = settings_of(f.read())
            self.assertEqual(s.get("jrpcAddr"), "http://beside:1")
        finally:
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
