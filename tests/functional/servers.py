"""Real servers for the deployment tests: etcd, and OpenSSH sshd on 127.0.0.2/3/4.

    with Etcd() as etcd, SshServers(3) as ssh:
        ssh.known_hosts()        # ssh-keyscan lines of the trusted servers
        ssh.server(0, "dir")     # one element of a server list for vgate
        ssh.archive()            # bytes of the test "vantrel.tgz"

Faults: etcd.stop() and etcd.start() (the same data directory and port);
ssh.kill(i) and ssh.restart(i); ssh.refuse_logins(i); ssh.sessions_paused(i).

Each sshd runs non-daemonised in its own PID namespace (unshare), so a
server's stop and check see only that server's processes. The login is a throwaway
user with a random password, removed at the end. Everything is stopped by its
process id. Needs root (useradd, unshare).
"""
import base64
import contextlib
import io
import json
import os
import secrets
import shlex
import shutil
import signal
import socket
import subprocess
import tarfile
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

from tests.functional.harness import free_port, wait_port

NODE_WORD = "vant" + "rel"  # the node's process name; kept out of our own command lines
HOSTS = ["127.0.0.2", "127.0.0.3", "127.0.0.4"]


def can_run():
    """Why the servers cannot run here, or None."""
    if os.geteuid() != 0:
        return "needs root (useradd, unshare)"
    for tool in ("/usr/sbin/sshd", "/usr/bin/etcd", "/usr/bin/ssh-keyscan", "/usr/bin/unshare", "/usr/sbin/useradd"):
        if not os.path.exists(tool):
            return "missing " + tool
    return None


def _stop(proc, timeout=5):
    if proc is None or proc.poll() is not None:
        return
    proc.kill()
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        pass


class Etcd:
    """A single-member etcd on loopback with free ports and a temporary data directory."""

    def __init__(self):
        self.dir = None
        self.proc = None
        self.port = None

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="vg-etcd-")
        self.port, self._peer = free_port(), free_port()
        self._log = open(os.path.join(self.dir, "etcd.log"), "wb")
        self.start()
        return self

    def start(self):
        """Starts etcd on this store's data directory and ports (first start, or again after stop())."""
        client, peer_url = "http://127.0.0.1:%d" % self.port, "http://127.0.0.1:%d" % self._peer
        self.proc = subprocess.Popen(
            ["/usr/bin/etcd", "--name", "t", "--data-dir", os.path.join(self.dir, "data"),
             "--listen-client-urls", client, "--advertise-client-urls", client,
             "--listen-peer-urls", peer_url, "--initial-advertise-peer-urls", peer_url,
             "--initial-cluster", "t=" + peer_url, "--initial-cluster-state", "new", "--log-level", "warn"],
            stdout=self._log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while True:
            try:
                with urllib.request.urlopen(self.url + "/health", timeout=1) as r:
                    if b"true" in r.read():
                        break
            except (OSError, urllib.error.URLError):
                pass
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.__exit__()
                raise RuntimeError("etcd did not become healthy")
            time.sleep(0.05)

    def stop(self):
        """Kills etcd (SIGKILL); its data directory stays for start()."""
        _stop(self.proc)

    def __exit__(self, *exc):
        _stop(self.proc)
        self._log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def _call(self, path, body):
        req = urllib.request.Request(self.url + path, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read())

    @staticmethod
    def _b64(b):
        return base64.b64encode(b if isinstance(b, bytes) else b.encode()).decode()

    def get(self, key):
        """The bytes stored under key, or None."""
        kvs = self._call("/v3/kv/range", {"key": self._b64(key)}).get("kvs")
        return base64.b64decode(kvs[0].get("value", "")) if kvs else None

    def put(self, key, value):
        self._call("/v3/kv/put", {"key": self._b64(key), "value": self._b64(value)})

    def revision(self, key):
        """The revision of the last write of key, or None."""
        kvs = self._call("/v3/kv/range", {"key": self._b64(key)}).get("kvs")
        return int(kvs[0]["mod_revision"]) if kvs else None

    def count(self):
        """Number of keys in the store."""
        r = self._call("/v3/kv/range", {"key": self._b64(b"\0"), "range_end": self._b64(b"\0"), "count_only": True})
        return int(r.get("count", 0))


class SshServers:
    """`n` sshd processes (n <= 3) on 127.0.0.2... for one throwaway user."""

    def __init__(self, n=3):
        self.n = n
        self.dir = None
        self.user = "vgt" + secrets.token_hex(4)
        self.password = "pw-" + secrets.token_urlsafe(18)
        self.token = "t" + secrets.token_hex(6)  # marks this run's node processes
        self.home = None
        self.procs = []
        self.ports = []
        self.logs = []
        self._user_made = False

    # -- life cycle
    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def _start(self):
        self.dir = tempfile.mkdtemp(prefix="vg-sshd-")
        os.chmod(self.dir, 0o755)
        self.home = os.path.join(self.dir, "home")
        subprocess.run(["/usr/sbin/useradd", "-M", "-d", self.home, "-s", "/bin/bash", self.user], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._user_made = True
        os.makedirs(self.home)
        shutil.chown(self.home, self.user, self.user)
        # The password goes through standard input, never a command line.
        subprocess.run(["/usr/sbin/chpasswd"], input=("%s:%s\n" % (self.user, self.password)).encode(), check=True)
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        for i in range(self.n):
            d = os.path.join(self.dir, "s%d" % i)
            os.makedirs(d)
            key = os.path.join(d, "host_key")
            subprocess.run(["/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True,
                           stdout=subprocess.DEVNULL)
            os.chmod(key, 0o600)
            self.ports.append(free_port(HOSTS[i]))
            self.logs.append(open(os.path.join(d, "sshd.log"), "wb"))
            self.procs.append(None)
            self._write_config(i)
            self._launch(i)
        for i in range(self.n):
            wait_port(HOSTS[i], self.ports[i], self.procs[i])

    def _config_path(self, i):
        return os.path.join(self.dir, "s%d" % i, "sshd_config")

    def _write_config(self, i, allow_users=None):
        d = os.path.join(self.dir, "s%d" % i)
        with open(self._config_path(i), "w") as f:
            f.write("\n".join([
                "ListenAddress %s:%d" % (HOSTS[i], self.ports[i]), "HostKey " + os.path.join(d, "host_key"),
                "PidFile " + os.path.join(d, "sshd.pid"),
                "PasswordAuthentication yes", "KbdInteractiveAuthentication no", "PubkeyAuthentication no",
                "AuthorizedKeysFile none", "UsePAM no", "StrictModes no",
                "AllowUsers " + (allow_users or self.user),
                "Subsystem sftp internal-sftp", "LogLevel VERBOSE", "MaxStartups 100", "PrintMotd no", ""]))

    def _launch(self, i):
        self.procs[i] = subprocess.Popen(
            ["/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--kill-child=SIGKILL",
             "/usr/sbin/sshd", "-D", "-e", "-f", self._config_path(i)], stdout=self.logs[i], stderr=subprocess.STDOUT)

    def kill(self, i):
        """Kills server i with every process of its namespace (sessions and nodes), at once."""
        _stop(self.procs[i])

    def restart(self, i):
        """Starts server i again after kill(), on the same address, port and host key."""
        self._write_config(i)
        self._launch(i)
        wait_port(HOSTS[i], self.ports[i], self.procs[i])

    def refuse_logins(self, i, refuse=True):
        """Makes server i refuse (or again accept) every login of the test user: its
        configuration reloaded (SIGHUP), the sessions already open left as they are."""
        self._write_config(i, allow_users="nobody" if refuse else None)
        mark = len(self.log(i))
        os.kill(self._sshd_pid(i), signal.SIGHUP)
        # sshd runs itself again and listens anew with the new configuration.
        deadline = time.monotonic() + 10
        while "Server listening on %s port %d" % (HOSTS[i], self.ports[i]) not in self.log(i)[mark:]:
            if time.monotonic() > deadline:
                raise RuntimeError("sshd %d did not listen again after SIGHUP" % i)
            time.sleep(0.02)

    def __exit__(self, *exc):
        # Killing unshare kills its sshd (PID 1 of the namespace) and with it
        # every process of that namespace, the test nodes included.
        for p in self.procs:
            _stop(p)
        for log in self.logs:
            log.close()
        if self._user_made:
            subprocess.run(["/usr/sbin/userdel", "-f", self.user], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    # -- what the tests use
    def known_hosts(self, indexes=None):
        """known_hosts text (ssh-keyscan) for the servers `indexes` (all by default)."""
        lines = []
        for i in (range(self.n) if indexes is None else indexes):
            out = subprocess.run(["/usr/bin/ssh-keyscan", "-T", "5", "-p", str(self.ports[i]), HOSTS[i]],
                                 check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
            if not out.strip():
                raise RuntimeError("ssh-keyscan found no key on " + HOSTS[i])
            lines.append(out)
        return "".join(lines)

    def dir_of(self, name):
        return os.path.join(self.home, name)

    def server(self, i, remote_dir, seed="", peer="", password=None, host=None, port=None):
        """One element of a server list."""
        return {"userName": self.user, "passWord": self.password if password is None else password,
                "hostIp": host or HOSTS[i], "port": self.ports[i] if port is None else port,
                "remoteDir": remote_dir, "seedURL": seed, "peerURL": peer}

    def node_name(self):
        return "%s-node-%s" % (NODE_WORD, self.token)

    def archive(self, padding=0):
        """The test "vantrel.tgz": raft_conf.sh records its arguments (NUL-separated) in
        raft_args; run.sh start launches a detached process named after this run's
        token; run.sh clear removes every file of the archive and what it made.
        `padding` bytes of random data in pad.bin make a copy that takes a while."""
        raft = 'printf "%s\\0" "$@" > raft_args\n'
        run = "\n".join([
            'case "$1" in',
            "start)",
            "  setsid bash -c 'exec -a %s sleep 600' </dev/null >/dev/null 2>&1 &" % self.node_name(),
            "  echo started; exit 0 ;;",
            "clear)",
            "  rm -f raft_conf.sh raft_args node.txt pad.bin " + NODE_WORD + ".tgz run.sh; exit 0 ;;",
            "esac",
            "exit 2", ""])
        buf = io.BytesIO()
        members = [("raft_conf.sh", raft.encode()), ("run.sh", run.encode()), ("node.txt", b"payload " * 1000)]
        if padding:
            members.append(("pad.bin", os.urandom(padding)))
        with tarfile.open(fileobj=buf, mode="w:gz", compresslevel=0 if padding else 9) as tar:
            for name, data in members:
                info = tarfile.TarInfo(name)
                info.size = len(data)
                info.mode = 0o755
                tar.addfile(info, io.BytesIO(data))
        return buf.getvalue()

    def _sshd_pid(self, i):
        """The listening sshd of server i, as seen from here: the child of unshare."""
        pid = self.procs[i].pid
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return int(f.read().split()[0])

    def namespace_of(self, i):
        """The PID namespace of server i."""
        return os.readlink("/proc/%d/ns/pid" % self._sshd_pid(i))

    @contextlib.contextmanager
    def sessions_paused(self, i):
        """Every process of server i but its listener (the sessions: a copy under
        way, say) stopped with SIGSTOP for the block, and continued after it."""
        ns, listener = self.namespace_of(i), self._sshd_pid(i)
        paused = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == listener:
                continue
            try:
                if os.readlink("/proc/%s/ns/pid" % entry) == ns:
                    os.kill(int(entry), signal.SIGSTOP)
                    paused.append(int(entry))
            except OSError:
                continue
        try:
            yield paused
        finally:
            for pid in paused:
                try:
                    os.kill(pid, signal.SIGCONT)
                except ProcessLookupError:
                    pass

    def nodes(self):
        """Running test nodes of this run: a list of their PID namespaces."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    cmd = f.read()
                if self.node_name().encode() in cmd:
                    found.append(os.readlink("/proc/%s/ns/pid" % entry))
            except OSError:
                continue
        return found

    def kill_nodes(self):
        """Stops every test node of this run, by process id."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    if self.node_name().encode() in f.read():
                        os.kill(int(entry), signal.SIGKILL)
            except OSError:
                continue
        wait_for(lambda: not self.nodes(), 5, 0.02)

    def nodes_on(self, i):
        ns = self.namespace_of(i)
        return sum(1 for n in self.nodes() if n == ns)

    @property
    def node_dir(self):
        """Where start_node runs a node unless told otherwise (the login's home)."""
        return self.home

    def start_node(self, i, directory=None):
        """Starts a test node on server i over ssh (sshpass -e: the password stays out of ps),
        working in `directory` (node_dir by default): a stop or check finds it there."""
        kh = os.path.join(self.dir, "kh_%d" % i)
        with open(kh, "w") as f:
            f.write(self.known_hosts([i]))
        script = "cd %s || exit 1\nsetsid bash -c 'exec -a %s sleep 600' </dev/null >/dev/null 2>&1 &\n" % (
            shlex.quote(directory or self.node_dir), self.node_name())
        env = dict(os.environ, SSHPASS=self.password)
        subprocess.run(["/usr/bin/sshpass", "-e", "/usr/bin/ssh", "-o", "UserKnownHostsFile=" + kh,
                        "-o", "GlobalKnownHostsFile=/dev/null", "-o", "PubkeyAuthentication=no",
                        "-o", "BatchMode=no", "-p", str(self.ports[i]), "%s@%s" % (self.user, HOSTS[i]), "bash", "-s"],
                       input=script.encode(), env=env, check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while self.nodes_on(i) == 0:
            if time.monotonic() > deadline:
                raise RuntimeError("node did not start on server %d" % i)
            time.sleep(0.05)

    def start_foreign_node(self, i, directory, user="nobody"):
        """Starts a process named like this run's node on server i, working in
        `directory`, but owned by `user` and not started through ssh: entered
        into the server's PID namespace by nsenter. Its process id as seen from here."""
        before = set(self._node_pids())
        script = "cd %s && exec setsid -f bash -c 'exec -a %s sleep 600' </dev/null >/dev/null 2>&1" % (
            shlex.quote(directory), self.node_name())
        subprocess.run(["/usr/bin/nsenter", "-t", str(self._sshd_pid(i)), "-p", "-m", "--",
                        "/usr/bin/setpriv", "--reuid", user, "--regid", user if user != "nobody" else "nogroup",
                        "--clear-groups", "/bin/bash", "-c", script], check=True, timeout=10,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        found = wait_for(lambda: set(self._node_pids()) - before, 10, 0.02)
        if not found:
            raise RuntimeError("foreign node did not start on server %d" % i)
        return found.pop()

    def _node_pids(self):
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    if f.read().startswith(self.node_name().encode()):
                        pids.append(int(entry))
            except OSError:
                continue
        return pids

    def log(self, i):
        self.logs[i].flush()
        with open(self.logs[i].name, "rb") as f:
            return f.read().decode("utf-8", "replace")


class SilentTarget:
    """A TCP port that accepts connections and never says a word, as an SSH
    target whose banner never comes. Counts the connections it holds; release()
    closes them and stops listening, so later connections are refused."""

    def __init__(self, host="127.0.0.9"):
        self.host = host
        self.port = None
        self._sock = None
        self._lock = threading.Lock()
        self._held = []
        self._most = 0
        self._thread = None

    def __enter__(self):
        self._sock = socket.socket()
        self._sock.bind((self.host, 0))
        self._sock.listen(512)
        self._sock.settimeout(0.1)
        self.port = self._sock.getsockname()[1]
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()
        return self

    def _accept(self):
        while True:
            with self._lock:
                sock = self._sock
            if sock is None:
                return
            try:
                conn, _ = sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                self._held.append(conn)
                self._most = max(self._most, len(self._held))

    def held(self):
        with self._lock:
            return len(self._held)

    def most(self):
        with self._lock:
            return self._most

    def release(self):
        with self._lock:
            sock, self._sock = self._sock, None
            held, self._held = self._held, []
        if sock is not None:
            sock.close()
        for c in held:
            c.close()
        if self._thread is not None:
            self._thread.join(5)

    def __exit__(self, *exc):
        self.release()


def unused_address():
    """A loopback host and port where nothing listens (connections are refused at once)."""
    host = "127.0.0.9"
    return host, free_port(host)


def wait_for(pred, timeout, step=0.1):
    """Polls pred until it gives a true value (returned) or timeout seconds pass (None)."""
    deadline = time.monotonic() + timeout
    while True:
        v = pred()
        if v:
            return v
        if time.monotonic() > deadline:
            return None
        time.sleep(step)


class EtcdCluster:
    """A 3-member etcd cluster on loopback (distinct client and peer ports, one
    --initial-cluster), each member in its own temporary data directory.

        with EtcdCluster() as c:
            c.urls                      # client URLs of every member, in order
            c.kill(0)                   # SIGKILL one member
            c.ctl("get", key, "-w", "json")   # etcdctl against the members still up
    """

    def __init__(self, n=3):
        self.n = n
        self.dir = None
        self.procs = []
        self.ports = []
        self._logs = []

    @property
    def urls(self):
        return ["http://127.0.0.1:%d" % p for p in self.ports]

    def alive(self):
        return [u for u, p in zip(self.urls, self.procs) if p.poll() is None]

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="vg-etcds-")
        peers = [free_port() for _ in range(self.n)]
        self.ports = [free_port() for _ in range(self.n)]
        names = ["m%d" % i for i in range(self.n)]
        cluster = ",".join("%s=http://127.0.0.1:%d" % (names[i], peers[i]) for i in range(self.n))
        token = "vg-" + secrets.token_hex(4)
        try:
            for i in range(self.n):
                client, peer = self.urls[i], "http://127.0.0.1:%d" % peers[i]
                log = open(os.path.join(self.dir, "%s.log" % names[i]), "wb")
                self._logs.append(log)
                self.procs.append(subprocess.Popen(
                    ["/usr/bin/etcd", "--name", names[i], "--data-dir", os.path.join(self.dir, names[i]),
                     "--listen-client-urls", client, "--advertise-client-urls", client,
                     "--listen-peer-urls", peer, "--initial-advertise-peer-urls", peer,
                     "--initial-cluster", cluster, "--initial-cluster-token", token,
                     "--initial-cluster-state", "new", "--log-level", "warn"],
                    stdout=log, stderr=subprocess.STDOUT))
            for i in range(self.n):
                if not wait_for(lambda: self._healthy(i), 30, 0.05):
                    raise RuntimeError("etcd member %d did not become healthy" % i)
        except BaseException:
            self.__exit__()
            raise
        return self

    def _healthy(self, i):
        if self.procs[i].poll() is not None:
            raise RuntimeError("etcd member %d exited" % i)
        try:
            with urllib.request.urlopen(self.urls[i] + "/health", timeout=1) as r:
                return b"true" in r.read()
        except (OSError, urllib.error.URLError):
            return False

    def __exit__(self, *exc):
        for p in self.procs:
            _stop(p)
        for log in self._logs:
            log.close()
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def kill(self, i):
        self.procs[i].kill()
        self.procs[i].wait(5)

    def ctl(self, *args, check=True):
        """etcdctl (v3) against the members still up; its standard output as text."""
        env = dict(os.environ, ETCDCTL_API="3")
        r = subprocess.run(["/usr/bin/etcdctl", "--endpoints", ",".join(self.alive()), "--command-timeout=10s"]
                           + list(args), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        if check and r.returncode != 0:
            raise RuntimeError("etcdctl %s: %s" % (args[0], r.stderr.decode("utf-8", "replace")))
        return r.stdout.decode("utf-8", "replace")

    def kv(self, key):
        """etcd's view of one key: {"value", "version", "mod_revision", "create_revision", "lease"}, or None."""
        out = json.loads(self.ctl("get", key, "-w", "json"))
        kvs = out.get("kvs") or []
        if not kvs:
            return None
        kv = kvs[0]
        return {"value": base64.b64decode(kv.get("value", "")), "version": int(kv.get("version", 0)),
                "mod_revision": int(kv.get("mod_revision", 0)), "create_revision": int(kv.get("create_revision", 0)),
                "lease": int(kv.get("lease", 0))}

    def keys(self):
        """Every key in the store, as bytes."""
        out = json.loads(self.ctl("get", "", "--from-key", "-w", "json", "--keys-only"))
        return sorted(base64.b64decode(kv["key"]) for kv in out.get("kvs") or [])

    def leader(self):
        """Index of the member that leads now."""
        out = json.loads(self.ctl("endpoint", "status", "-w", "json"))
        for st in out:
            h = st["Status"]["header"]
            if h["member_id"] == st["Status"]["leader"]:
                return self.urls.index(st["Endpoint"])
        raise RuntimeError("no leader")


class RemoteCase(unittest.TestCase):
    """A class's etcd (`store`) and `ssh_servers` sshd servers, and at most one
    gateway per test (`gw`), whose output must never show a password."""
    ssh_servers = 1
    padding = 0  # random bytes in the archive, for a copy that takes a while

    @classmethod
    def make_store(cls):
        return Etcd()

    @classmethod
    def setUpClass(cls):
        with contextlib.ExitStack() as stack:
            cls.store = stack.enter_context(cls.make_store())
            cls.ssh = stack.enter_context(SshServers(cls.ssh_servers))
            cls.kh = cls.ssh.known_hosts()
            cls.archive = cls.ssh.archive(cls.padding)
            cls._servers = stack.pop_all()

    @classmethod
    def tearDownClass(cls):
        cls._servers.close()

    def setUp(self):
        self.ssh.kill_nodes()
        self.gw = None

    def tearDown(self):
        if self.gw is not None:
            out = self.gw.output()
            self.gw.__exit__()
            self.gw = None
            self.assertNotIn(self.ssh.password, out)
            self.assertNotIn("SECRET-", out)


class ClusterCase(unittest.TestCase):
    """A class's 3-member etcd cluster and a target that never answers."""

    @classmethod
    def setUpClass(cls):
        with contextlib.ExitStack() as stack:
            cls.cluster = stack.enter_context(EtcdCluster())
            cls.silent = stack.enter_context(SilentTarget())
            cls._servers = stack.pop_all()

    @classmethod
    def tearDownClass(cls):
        cls._servers.close()

