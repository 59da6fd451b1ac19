"""HTTPS on the listener: certificates made here with openssl, against the fake node."""
import hashlib
import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import warnings

from tests.functional.fakenode import FakeNode
from tests.functional.harness import Gateway, free_port

HEADER = {"height": 7, "hash": "0xab"}
LOCK = "Vantrel.Lock"


def make_pair(folder, name, cn="127.0.0.1"):
    """A self-signed P-256 certificate for 127.0.0.1 and its key: (cert path, key path)."""
    cert, key = os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-subj", "/CN=" + cn, "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    return cert, key


def client_context(cafile, cert=None, minimum=None, maximum=None):
    ctx = ssl.create_default_context(cafile=cafile)
    if cert:
        ctx.load_cert_chain(*cert)
    if minimum or maximum:
        warnings.filterwarnings("ignore", "ssl.TLSVersion", DeprecationWarning)
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")  # lets this client offer the old versions at all
        ctx.minimum_version = minimum or ssl.TLSVersion.MINIMUM_SUPPORTED
        ctx.maximum_version = maximum or ssl.TLSVersion.MAXIMUM_SUPPORTED
    return ctx


def peer_der(conn):
    return conn.sock.getpeercert(binary_form=True)


def der_of(cert_path):
    with open(cert_path) as f:
        return ssl.PEM_cert_to_DER_cert(f.read())


class TlsCase:
    EXTRA = ""
    FILES = {}

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vgate-tls-")
        cls.cert, cls.key = make_pair(cls.dir, "server")
        cls.node = FakeNode().start()
        conf = ("jrpcAddr = %s\nCopyRequestBody = true\nReadHeaderTimeout = 2\nTLSCertFile = %s\nTLSKeyFile = %s\n%s"
                % (cls.node.url, cls.cert, cls.key, cls.extra_conf()))
        try:
            cls.gw = Gateway(conf=conf, files=cls.FILES).__enter__()
        except Exception:
            cls.node.stop()
            shutil.rmtree(cls.dir, ignore_errors=True)
            raise

    @classmethod
    def extra_conf(cls):
        return cls.EXTRA

    @classmethod
    def tearDownClass(cls):
        cls.gw.__exit__()
        cls.node.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.node.clear()
        self.node.set("Vantrel.GetLastHeader", result=HEADER)
        self.node.set(LOCK, result={"isOK": True, "msg": ""})

    def connect(self, ctx=None, timeout=10):
        conn = http.client.HTTPSConnection("127.0.0.1", self.gw.port, timeout=timeout,
                                           context=ctx or client_context(self.cert))
        conn.connect()
        return conn

    def get(self, conn, path="/v1/block/getLastHeader", headers=None, method="GET", body=None):
        conn.request(method, path, body=body, headers=headers or {})
        resp = conn.getresponse()
        return resp.status, resp.read()


PAGE = bytes(range(256)) * 1200  # a static file of 300 KiB


class ServeTest(TlsCase, unittest.TestCase):
    FILES = {"swagger/index.html": PAGE}
    @classmethod
    def extra_conf(cls):
        cls.admin_port = free_port()
        return "AdminAddr = 127.0.0.1:%d\nAdminTLSCertFile = %s\nAdminTLSKeyFile = %s\n" % (
            cls.admin_port, cls.cert, cls.key)

    def test_curl_with_the_self_signed_certificate(self):
        for port, path in [(self.gw.port, "/v1/block/getLastHeader"), (self.admin_port, "/healthz")]:
            with self.subTest(port=port):
                out = subprocess.run(["curl", "-sS", "--max-time", "10", "--cacert", self.cert, "-w", "\n%{http_code}",
                                      "https://127.0.0.1:%d%s" % (port, path)], capture_output=True, text=True)
                self.assertEqual(out.returncode, 0, out.stderr)
                body, code = out.stdout.rsplit("\n", 1)
                self.assertEqual(code, "200")
                if path.startswith("/v1"):
                    self.assertIn('"height": 7', body)
        # Without the certificate trusted, curl refuses the server.
        out = subprocess.run(["curl", "-sS", "--max-time", "10", "https://127.0.0.1:%d/v1/block/getLastHeader"
                              % self.gw.port], capture_output=True, text=True)
        self.assertEqual(out.returncode, 60, out.stderr)

    def test_versions_and_alpn(self):
        cases = [(ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1_1, None),
                 (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_2, "TLSv1.2"),
                 (ssl.TLSVersion.TLSv1_3, ssl.TLSVersion.TLSv1_3, "TLSv1.3")]
        for low, high, version in cases:
            with self.subTest(version=high):
                ctx = client_context(self.cert, minimum=low, maximum=high)
                ctx.set_alpn_protocols(["h2", "http/1.1"])
                if version is None:
                    with self.assertRaises(ssl.SSLError) as refused:
                        self.connect(ctx)
                    # The server's alert, not a client that would not offer the version.
                    self.assertIn("PROTOCOL_VERSION", str(refused.exception))
                    continue
                conn = self.connect(ctx)
                try:
                    self.assertEqual(conn.sock.version(), version)
                    self.assertEqual(conn.sock.selected_alpn_protocol(), "http/1.1")
                    self.assertEqual(self.get(conn)[0], 200)
                finally:
                    conn.close()

    def test_keep_alive_and_own_https_origin(self):
        conn = self.connect()
        try:
            for _ in range(3):
                self.assertEqual(self.get(conn)[0], 200)
            # A page served over https is the gateway's own origin; another scheme is not.
            own = "https://127.0.0.1:%d" % self.gw.port
            form = {"Content-Type": "application/x-www-form-urlencoded"}
            status, _ = self.get(conn, "/v1/wallet/lock", dict(form, Origin=own), "POST", "a=1")
            self.assertEqual(status, 200)
            status, _ = self.get(conn, "/v1/wallet/lock", dict(form, Origin="http://127.0.0.1:%d" % self.gw.port),
                                 "POST", "a=1")
            self.assertEqual(status, 403)
            self.assertEqual(len(self.node.requests(LOCK)), 1)
        finally:
            conn.close()

    def test_large_answers_file_and_head_on_one_connection(self):
        # Answers over a TLS record's size take the other write paths: a body in
        # parts, a file, a HEAD answer; each arrives whole and the connection goes on.
        item = {"block": {"version": 1, "parentHash": "p" * 66, "height": 5, "txs": [{"execer": "coins"}] * 3},
                "recipts": []}
        self.node.set("Vantrel.GetBlocks", result={"items": [item] * 3000})
        conn = self.connect()
        try:
            for _ in range(2):
                conn.request("GET", "/v1/block/getBlockList?startHeight=1&endHeight=3000&detail=true")
                resp = conn.getresponse()
                body = resp.read()
                self.assertEqual(resp.status, 200)
                self.assertGreater(len(body), 1 << 20)
                self.assertEqual(int(resp.getheader("Content-Length")), len(body))
                self.assertEqual(len(json.loads(body)["items"]), 3000)
                self.assertEqual(self.get(conn, "/swagger/index.html"), (200, PAGE))
                conn.request("HEAD", "/swagger/index.html")
                resp = conn.getresponse()
                self.assertEqual((resp.status, resp.read(), resp.getheader("Content-Length")), (200, b"", str(len(PAGE))))
                self.assertEqual(self.get(conn)[0], 200)
        finally:
            conn.close()

    def test_plain_http_and_silence_are_closed(self):
        # Plain HTTP on the TLS port: the connection ends, nothing is answered or forwarded.
        with socket.create_connection(("127.0.0.1", self.gw.port), timeout=10) as s:
            s.sendall(b"GET /v1/block/getLastHeader HTTP/1.1\r\nHost: x\r\n\r\n")
            got = b""
            try:
                while chunk := s.recv(4096):
                    got += chunk
            except ConnectionResetError:
                pass
            self.assertNotIn(b"HTTP/1.1", got)
        # A client that sends nothing is closed at ReadHeaderTimeout (2 s), handshake unfinished.
        with socket.create_connection(("127.0.0.1", self.gw.port), timeout=10) as s:
            start = time.monotonic()
            try:
                self.assertEqual(s.recv(16), b"")
            except ConnectionResetError:
                pass
            self.assertLess(time.monotonic() - start, 6)
        self.assertEqual(self.node.requests("Vantrel.GetLastHeader"), [])
        self.assertIsNone(self.gw.proc.poll())
        conn = self.connect()
        try:
            self.assertEqual(self.get(conn)[0], 200)
        finally:
            conn.close()

    def test_no_key_material_in_the_output(self):
        conn = self.connect()
        try:
            self.get(conn)
        finally:
            conn.close()
        out = self.gw.output()
        self.assertIn("https://127.0.0.1:%d" % self.gw.port, out)
        with open(self.key) as f:
            key_lines = [line.strip() for line in f if line.strip() and not line.startswith("-----")]
        self.assertTrue(key_lines)
        for line in key_lines:
            self.assertNotIn(line, out)
        self.assertNotIn("PRIVATE KEY", out)


class ReloadTest(TlsCase, unittest.TestCase):
    def replace_pair(self, name, cn):
        """Writes a new pair over the served files (a new inode each, as an installer does)."""
        cert, key = make_pair(self.dir, name, cn)
        os.replace(key, self.key)
        os.replace(cert, self.cert)
        return der_of(self.cert)

    def wait_for_cert(self, der, trust, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            conn = self.connect(client_context(trust))
            try:
                if peer_der(conn) == der:
                    return conn
            except ssl.SSLError:
                pass
            conn.close()
            time.sleep(0.05)
        self.fail("the new certificate was not served within %s s" % timeout)

    def test_sighup_and_file_change_swap_the_certificate(self):
        first = der_of(self.cert)
        trust = os.path.join(self.dir, "trust.pem")
        shutil.copy(self.cert, trust)
        old = self.connect(client_context(trust))
        try:
            self.assertEqual(self.get(old)[0], 200)
            # Replaced, then SIGHUP: new connections get the new certificate.
            second = self.replace_pair("second", "second.test")
            with open(trust, "a") as f, open(self.cert) as c:
                f.write(c.read())
            self.gw.proc.send_signal(signal.SIGHUP)
            fresh = self.wait_for_cert(second, trust)
            self.assertEqual(self.get(fresh)[0], 200)
            fresh.close()
            # The connection made before keeps its handshake, and is served.
            self.assertEqual(peer_der(old), first)
            self.assertEqual(self.get(old)[0], 200)

            # A key that is not the certificate's: refused with a line, the pair in force stays.
            _, other_key = make_pair(self.dir, "other")
            os.replace(other_key, self.key)
            self.gw.proc.send_signal(signal.SIGHUP)
            deadline = time.monotonic() + 10
            while "TLS certificate refused" not in self.gw.output() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertIn("TLS certificate refused", self.gw.output())
            conn = self.connect(client_context(trust))
            self.assertEqual(peer_der(conn), second)
            self.assertEqual(self.get(conn)[0], 200)
            conn.close()

            # A good pair written without a signal is found by itself.
            third = self.replace_pair("third", "third.test")
            with open(trust, "a") as f, open(self.cert) as c:
                f.write(c.read())
            self.wait_for_cert(third, trust).close()
            self.assertEqual(self.get(old)[0], 200)
            self.assertIsNone(self.gw.proc.poll())
        finally:
            old.close()


class MutualTest(TlsCase, unittest.TestCase):
    TOKEN = "ops-token-0123456789"

    @classmethod
    def extra_conf(cls):
        cls.client = make_pair(cls.dir, "client", "dashboard")
        cls.operator = make_pair(cls.dir, "operator", "ops")  # trusted, but "ops" is a token's key
        cls.stranger = make_pair(cls.dir, "stranger", "stranger")
        trusted = os.path.join(cls.dir, "clients.pem")
        with open(trusted, "w") as out:
            for cert, _ in (cls.client, cls.operator):
                with open(cert) as f:
                    out.write(f.read())
        keys = os.path.join(cls.dir, "keys")
        with open(keys, "w") as f:
            f.write("dashboard read cert\nops * %s\n" % hashlib.sha256(cls.TOKEN.encode()).hexdigest())
        return "TLSClientCAFile = %s\nApiKeysFile = %s\n" % (trusted, keys)

    def refused(self, ctx):
        """True when the handshake (or, in TLS 1.3, the first read after it) is refused."""
        conn = http.client.HTTPSConnection("127.0.0.1", self.gw.port, timeout=10, context=ctx)
        try:
            self.get(conn)
        except (ssl.SSLError, ConnectionError, http.client.RemoteDisconnected):
            return True
        finally:
            conn.close()
        return False

    def test_client_certificate_required(self):
        for version in [ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3]:
            with self.subTest(version=version):
                def ctx(cert=None):
                    c = client_context(self.cert, cert)
                    c.minimum_version = c.maximum_version = version
                    return c
                self.assertTrue(self.refused(ctx()))
                self.assertTrue(self.refused(ctx(self.stranger)))
                conn = self.connect(ctx(self.client))
                try:
                    for _ in range(2):  # kept alive
                        self.assertEqual(self.get(conn)[0], 200)
                finally:
                    conn.close()
        self.assertEqual(len(self.node.requests("Vantrel.GetLastHeader")), 4)

    def test_certificate_name_stands_for_its_key(self):
        form = {"Content-Type": "application/x-www-form-urlencoded"}
        bearer = {"Authorization": "Bearer " + self.TOKEN}
        cases = [
            # client pair, path, method, headers, status
            (self.client, "/v1/block/getLastHeader", "GET", {}, 200),
            (self.client, "/v1/wallet/lock", "POST", form, 403),  # "dashboard" holds read only
            (self.client, "/v1/wallet/lock", "POST", dict(form, **bearer), 200),  # a token goes first
            (self.operator, "/v1/block/getLastHeader", "GET", {}, 401),  # "ops" is no cert key
            (self.operator, "/v1/wallet/lock", "POST", dict(form, **bearer), 200),
        ]
        for pair, path, method, headers, status in cases:
            with self.subTest(cn=pair[0], path=path, headers=sorted(headers)):
                conn = self.connect(client_context(self.cert, pair))
                try:
                    got, body = self.get(conn, path, headers, method, "a=1" if method == "POST" else None)
                    self.assertEqual(got, status, body)
                finally:
                    conn.close()
        self.assertEqual(len(self.node.requests(LOCK)), 2)
        self.assertNotIn(self.TOKEN, self.gw.output())


class StartTest(unittest.TestCase):
    def test_settings_that_cannot_serve_stop_the_start(self):
        folder = tempfile.mkdtemp(prefix="vgate-tls-")
        self.addCleanup(shutil.rmtree, folder, True)
        cert, key = make_pair(folder, "a")
        _, other_key = make_pair(folder, "b")
        garbage = os.path.join(folder, "garbage.pem")
        with open(garbage, "w") as f:
            f.write("not a certificate\n")
        cases = [
            ("TLSCertFile = %s\n" % cert, "TLSCertFile and TLSKeyFile go together"),
            ("TLSKeyFile = %s\n" % key, "TLSCertFile and TLSKeyFile go together"),
            ("TLSClientCAFile = %s\n" % cert, "TLSClientCAFile needs TLSCertFile"),
            ("AdminTLSCertFile = %s\n" % cert, "AdminTLSCertFile and AdminTLSKeyFile go together"),
            ("TLSCertFile = %s\nTLSKeyFile = %s\n" % (cert, other_key), "key values mismatch"),
            ("TLSCertFile = %s\nTLSKeyFile = %s\n" % (garbage, key), garbage),
            ("TLSCertFile = %s/missing.pem\nTLSKeyFile = %s\n" % (folder, key), "missing.pem"),
            ("TLSCertFile = %s\nTLSKeyFile = %s\nTLSClientCAFile = %s\n" % (cert, key, garbage), garbage),
        ]
        for conf, message in cases:
            with self.subTest(conf=conf):
                with Gateway(conf=conf, wait=False) as gw:
                    gw.proc.wait(10)
                    self.assertNotEqual(gw.proc.returncode, 0)
                    self.assertIn(message, gw.output())
                    self.assertNotIn("PRIVATE KEY", gw.output())


if __name__ == "__main__":
    unittest.main()
