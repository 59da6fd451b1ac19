"""Starts the built vgate in a temporary working directory with its own conf/app.conf.

    with Gateway(conf="RunMode = prod\nCopyRequestBody = true\n") as gw:
        status, headers, body = gw.request("GET", "/v1/block/getLastHeader")
        assert "something" in gw.output()

Everything started here is stopped by its process id.
"""
import http.client
import os
import random
import resource
import shutil
import socket
import subprocess
import tempfile
import time

BUILD_DIR = os.environ.get("VG_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def _tsan_build(build_dir):
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            return any(line.strip() == "VG_TSAN:BOOL=ON" for line in f)
    except OSError:
        return False


# A ThreadSanitizer build (scripts/test.sh --tsan) runs 5-15 times slower and
# keeps shadow memory several times the size of the process's own: waits for
# a start are longer there, and resident memory says nothing of the service's.
TSAN = _tsan_build(BUILD_DIR)
START_TIMEOUT = 60.0 if TSAN else 15.0

# An AddressSanitizer build (VG_SANITIZE) keeps freed memory in quarantine
# and pads every block, so large requests peak higher there as well.
def _asan_build(build_dir):
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            return any(line.strip() == "VG_SANITIZE:BOOL=ON" for line in f)
    except OSError:
        return False


ASAN = _asan_build(BUILD_DIR)

# What a bound on resident memory is multiplied by in those builds: the
# limits tests peaked at 1.7 times the normal build's bound under
# ThreadSanitizer; under AddressSanitizer an idle gateway alone holds about
# 190 MB (shadow memory, quarantine, per-thread caches), where the normal
# build holds 11 MB. The normal build checks the bound itself.
MEMORY_FACTOR = 3 if TSAN else 1.5 if ASAN else 1


def binary(name):
    return os.path.join(BUILD_DIR, name)


def _lowest_outgoing_port():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


_given_ports = set()


def raise_open_files(case, needed):
    """Raises this process's soft descriptor limit (the servers started from
    here inherit it) toward the hard one, up to 8,192, until `case` ends; skips
    `case` when that leaves fewer than `needed` descriptors."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = min(hard, 8192)
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
        case.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
    if want < needed:
        case.skipTest("descriptor limit %d is too low for %d descriptors" % (hard, needed))


def free_port(host="127.0.0.1"):
    """A port where nothing listens now, for a server started later.

    It is taken below the kernel's range of ports for outgoing connections,
    so no connection made meanwhile (vgate's own calls to a node that is not
    up yet, or any other client on the machine) can hold it when the server
    binds; a port of that range could even meet a connection to itself."""
    low = _lowest_outgoing_port()
    if low > 12000:
        rng = random.Random()
        for _ in range(200):
            port = rng.randrange(10000, low)
            if port in _given_ports:
                continue
            with socket.socket() as s:
                try:
                    s.bind((host, port))
                except OSError:
                    continue
            _given_ports.add(port)
            return port
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def wait_port(host, port, proc=None, timeout=None):
    deadline = time.monotonic() + (timeout or START_TIMEOUT)
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError("process exited with %s before listening" % proc.returncode)
        try:
            with socket.create_connection((host, port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError("nothing listens on %s:%d" % (host, port))


def terminate(proc, grace=5):
    """Asks a process to end (SIGTERM); kills it after `grace` seconds."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Gateway:
    """vgate in a temp working directory. `conf` is the text of conf/app.conf
    (None: no configuration file). HTTPPort (and HTTPAddr = 127.0.0.1) are put in
    front unless the text names them."""

    def __init__(self, conf="CopyRequestBody = true\n", env=None, files=None, port=None, wait=True, preexec=None):
        self.conf = conf
        self.preexec = preexec  # run in the child before vgate starts (limits)
        self.env = env or {}
        self.files = files or {}
        self.port = port or free_port()
        self.wait = wait
        self.proc = None
        self.dir = None
        self._out = None

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="vgate-")
        if self.conf is not None:
            os.makedirs(os.path.join(self.dir, "conf"), exist_ok=True)
            text = self.conf
            if "httpport" not in text.lower():
                text = "HTTPPort = %d\n" % self.port + text
            # Tests listen on loopback only.
            if "httpaddr" not in text.lower():
                text = "HTTPAddr = 127.0.0.1\n" + text
            with open(os.path.join(self.dir, "conf", "app.conf"), "w") as f:
                f.write(text)
        for rel, content in self.files.items():
            path = os.path.join(self.dir, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb" if isinstance(content, bytes) else "w") as f:
                f.write(content)
        env = dict(os.environ)
        env.pop("VGATE_RUNMODE", None)
        env.update(self.env)
        self._out = open(os.path.join(self.dir, "stdout.log"), "w+b")
        self.proc = subprocess.Popen([binary("vgate")], cwd=self.dir, env=env,
                                     stdout=self._out, stderr=subprocess.STDOUT, preexec_fn=self.preexec)
        if self.wait:
            wait_port("127.0.0.1", self.port, self.proc)
        return self

    def __exit__(self, *exc):
        self.stop()
        if self._out:
            self._out.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def stop(self):
        terminate(self.proc)

    def peak_rss_mb(self):
        """The process's peak resident memory so far (VmHWM), in MiB."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
        raise RuntimeError("no VmHWM in /proc/%d/status" % self.proc.pid)

    def output(self):
        """Everything vgate wrote to stdout and stderr so far."""
        if not self._out.closed:
            self._out.flush()
        with open(self._out.name, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def request(self, method, path, body=None, headers=None, timeout=30):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            data = resp.read()
            return resp.status, {k.lower(): v for k, v in resp.getheaders()}, data
        finally:
            conn.close()
