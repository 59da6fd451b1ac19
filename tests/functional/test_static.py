"""Static folders: /static always, /swagger and listings only in run mode "dev"."""
import os
import unittest

from tests.functional import harness, rawhttp

PNG = bytes(range(256)) * 8  # any bytes, sent unchanged
BIG = os.urandom(600 * 1024)  # streamed from disk rather than read whole

FILES = {
    "static/app.js": "console.log(1);\n",
    "static/img/logo.png": PNG,
    "static/big.bin": BIG,
    "swagger/index.html": "<html>swagger</html>\n",
    "swagger/api.yaml": "openapi: 3.0.0\n",
    "conf/secret.txt": "do not serve\n",
}


def get(gw, path, method="GET"):
    """Raw GET so that the path goes out exactly as written (no normalisation)."""
    data = ("%s %s HTTP/1.1\r\nHost: x\r\n\r\n" % (method, path)).encode()
    with rawhttp.connect(gw.port) as s:
        s.sendall(data)
        return rawhttp.Reader(s).response(head_request=(method == "HEAD"))


class StaticFolders(unittest.TestCase):
    def run_cases(self, runmode, cases):
        with harness.Gateway(conf="RunMode = %s\n" % runmode, files=FILES) as gw:
            os.symlink(os.path.join(gw.dir, "conf", "secret.txt"), os.path.join(gw.dir, "static", "leak"))
            os.symlink(os.path.join(gw.dir, "conf"), os.path.join(gw.dir, "static", "confdir"))
            os.symlink(os.path.join(gw.dir, "static", "app.js"), os.path.join(gw.dir, "static", "alias.js"))
            for method, path, status, check in cases:
                with self.subTest(runmode=runmode, method=method, path=path):
                    r = get(gw, path, method)
                    self.assertEqual(r.status, status, r.body[:200])
                    if check:
                        check(self, r)

    def test_dev(self):
        def body(b):
            return lambda t, r: t.assertEqual(r.body, b)

        def location(loc):
            return lambda t, r: t.assertEqual(r.headers.get("location"), loc)

        def lists(*names):
            def check(t, r):
                for n in names:
                    t.assertIn(n.encode(), r.body)
            return check

        def head_of(size):
            def check(t, r):
                t.assertEqual(r.body, b"")
                t.assertEqual(int(r.headers["content-length"]), size)
            return check

        self.run_cases("dev", [
            ("GET", "/static/app.js", 200, body(b"console.log(1);\n")),
            ("GET", "/static/img/logo.png", 200, body(PNG)),
            ("GET", "/static/big.bin", 200, body(BIG)),
            ("HEAD", "/static/big.bin", 200, head_of(len(BIG))),
            ("HEAD", "/static/app.js", 200, head_of(16)),
            ("GET", "/static/alias.js", 200, body(b"console.log(1);\n")),
            ("GET", "/swagger/index.html", 200, body(b"<html>swagger</html>\n")),
            ("GET", "/swagger/api.yaml", 200, body(b"openapi: 3.0.0\n")),
            ("GET", "/static", 302, location("/static/")),
            ("GET", "/static/img", 302, location("/static/img/")),
            ("GET", "/swagger", 302, location("/swagger/")),
            ("GET", "/swagger?q=" + "x" * 20000, 302, location("/swagger/?q=" + "x" * 20000)),
            ("GET", "/static/", 200, lists("app.js", "img/", "big.bin")),
            ("GET", "/swagger/", 200, lists("index.html", "api.yaml")),
            ("GET", "/static/missing.js", 404, None),
            ("GET", "/static/../conf/secret.txt", 404, None),
            ("GET", "/static/%2e%2e/conf/secret.txt", 404, None),
            ("GET", "/static/img/..%2f..%2fconf/secret.txt", 404, None),
            ("GET", "/static/leak", 404, None),
            ("GET", "/static/confdir/secret.txt", 404, None),
            ("POST", "/static/app.js", 404, None),
        ])

    def test_prod(self):
        self.run_cases("prod", [
            ("GET", "/static/app.js", 200, lambda t, r: t.assertEqual(r.body, b"console.log(1);\n")),
            ("GET", "/static", 302, lambda t, r: t.assertEqual(r.headers.get("location"), "/static/")),
            ("GET", "/static/", 403, None),
            ("GET", "/static/img/", 403, None),
            ("GET", "/swagger/index.html", 404, None),
            ("GET", "/swagger/", 404, None),
            ("GET", "/static/nothing", 404, None),
        ])

    def test_run_mode_from_environment(self):
        with harness.Gateway(conf="RunMode = dev\n", files=FILES, env={"VGATE_RUNMODE": "prod"}) as gw:
            self.assertEqual(get(gw, "/swagger/index.html").status, 404)
            self.assertEqual(get(gw, "/static/").status, 403)


if __name__ == "__main__":
    unittest.main()
