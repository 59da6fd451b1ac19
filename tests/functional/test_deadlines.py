"""Deadlines and slots of the HTTP server: a head, a body, a drain, an idle
wait and a write each end the connection in their own time (an earlier
deadline is kept even while a later wait is pending), idle connections make
room at MaxConnections, one client address is capped, and the admin listener
stays answerable under idle sockets.

The deadline cases share one gateway with short limits (ReadHeaderTimeout 2,
IdleTimeout 6, WriteTimeout 3) and run side by side; each is timed from its
own starting point. Windows are generous: they tell 2 s from 6 s, not 2.0 from
2.3."""
import concurrent.futures
import os
import select
import socket
import time
import unittest

from tests.functional import harness, rawhttp

READ_HEADER = 2
IDLE = 6
WRITE = 3
NO_NODE = "jrpcAddr = http://127.0.0.1:9\n"
QUICK = b"GET /v1/block/getBlockHashByHeight HTTP/1.1\r\nHost: t\r\n\r\n"  # 400 without the node
PARTIAL = b"GET /v1/block/getBlockHashByHeight HTTP/1.1\r\nHo"
BIG = 32 << 20  # more than the loopback socket buffers hold, so the answer is written asynchronously
FILES = {"static/big.bin": os.urandom(1 << 20) * (BIG >> 20)}


def wait_closed(sock, limit):
    """The time (monotonic) at which the server closes `sock`, reading and dropping
    whatever comes; None when it is still open after `limit` seconds."""
    deadline = time.monotonic() + limit
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        sock.settimeout(left)
        try:
            if not sock.recv(65536):
                return time.monotonic()
        except (ConnectionResetError, BrokenPipeError):
            return time.monotonic()
        except socket.timeout:
            return None


def seconds_to_close(sock, limit):
    """How long from now until the server closes `sock`; None past `limit` seconds."""
    start = time.monotonic()
    end = wait_closed(sock, limit)
    return end and end - start


def closed_while_sending(sock, chunks, every, limit):
    """Sends `chunks` one by one, `every` seconds apart, until the server
    closes the connection; the time it did, or None."""
    deadline = time.monotonic() + limit
    for chunk in chunks:
        try:
            sock.sendall(chunk)
        except (ConnectionResetError, BrokenPipeError):
            return time.monotonic()
        end = time.monotonic() + every
        while time.monotonic() < end:
            # poll, not select: the suite's process may hold more than 1,024 descriptors.
            poller = select.poll()
            poller.register(sock, select.POLLIN)
            if poller.poll(max(0.0, end - time.monotonic()) * 1000):
                try:
                    if not sock.recv(65536):
                        return time.monotonic()
                except (ConnectionResetError, BrokenPipeError):
                    return time.monotonic()
        if time.monotonic() > deadline:
            return None
    return wait_closed(sock, max(0.0, deadline - time.monotonic()))


# Each case: what it does on a fresh connection, returning the seconds from its
# starting point to the server's close (None: still open at its limit).
def silent(port):
    with rawhttp.connect(port) as s:
        return seconds_to_close(s, 15)


def partial_head(port):
    with rawhttp.connect(port) as s:
        start = time.monotonic()
        s.sendall(PARTIAL)
        end = wait_closed(s, 15)
        return end and end - start


def dripping_head(port):
    with rawhttp.connect(port) as s:
        start = time.monotonic()
        s.sendall(b"GET /v1/block/getBlockHashByHeight HTTP/1.1\r\n")
        end = closed_while_sending(s, [b"X-Drip: %d\r\n" % i for i in range(100)], 0.3, 15)
        return end and end - start


def second_head(port):
    """A kept-alive connection idles 1 s after its answer, then starts a head
    that never ends: ReadHeaderTimeout from that head, not IdleTimeout."""
    with rawhttp.connect(port) as s:
        s.sendall(QUICK)
        rawhttp.Reader(s).response()
        time.sleep(1)
        start = time.monotonic()
        s.sendall(PARTIAL)
        end = wait_closed(s, 15)
        return end and end - start


def stalled_body(port):
    """8 MiB of a 32 MiB body, then nothing: the bytes sent earn no time."""
    with rawhttp.connect(port) as s:
        s.sendall(b"POST /v1/tx/sendTransaction HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n" % (32 << 20))
        s.sendall(b"x" * (8 << 20))
        return seconds_to_close(s, 15)


def slow_body(port):
    """2 KiB at 200 B/s: it would take 10 s, its size allows 2 s plus the grace of 2 s."""
    with rawhttp.connect(port) as s:
        s.sendall(b"POST /v1/tx/sendTransaction HTTP/1.1\r\nHost: t\r\nContent-Length: 2048\r\n\r\n")
        start = time.monotonic()
        end = closed_while_sending(s, [b"y" * 50] * 41, 0.25, 15)
        return end and end - start


def refused(head, status):
    """After the refusal the server stops sending at once and drains what the
    client sends; the client goes on sending a byte now and then, until a send
    fails: then the server has closed."""
    def run(port):
        with rawhttp.connect(port) as s:
            s.sendall(head)
            r = rawhttp.Reader(s).response()
            if r.status != status:
                raise AssertionError("answered %d, not %d" % (r.status, status))
            start = time.monotonic()
            while time.monotonic() - start < 15:
                try:
                    s.sendall(b"z")
                except (ConnectionResetError, BrokenPipeError):
                    return time.monotonic() - start
                time.sleep(0.1)
            return None
    return run


def read_answer_of(sock, size, pause=0.0):
    """Reads an answer's head and `size` bytes of body, without keeping them;
    `pause` seconds after each MiB."""
    got = b""
    while b"\r\n\r\n" not in got:
        data = sock.recv(65536)
        if not data:
            raise AssertionError("closed within the head")
        got += data
    left = size - len(got.split(b"\r\n\r\n", 1)[1])
    while left > 0:
        data = sock.recv(min(left, 1 << 20), socket.MSG_WAITALL if pause else 0)
        if not data:
            raise AssertionError("closed with %d bytes of the body unread" % left)
        left -= len(data)
        time.sleep(pause)


def idle_after_async_answer(port):
    """The answer is read slowly (1 MiB every 0.25 s: progress well within
    WriteTimeout, and longer in all than IdleTimeout), so that it is written
    asynchronously while earlier waits come due; the idle wait after it is
    IdleTimeout all the same, counted from the write's end (which comes
    before the last read by what the socket buffers hold)."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 256 << 10)  # less of the answer waits in buffers
        s.settimeout(10)
        s.connect(("127.0.0.1", port))
        s.sendall(b"GET /static/big.bin HTTP/1.1\r\nHost: t\r\n\r\n")
        read_answer_of(s, BIG, pause=0.25)
        return seconds_to_close(s, 20)


def idle_after_answer(port):
    with rawhttp.connect(port) as s:
        s.sendall(b"GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n")
        if rawhttp.Reader(s).response().body != b"ok\n":
            raise AssertionError("no /healthz answer")
        return seconds_to_close(s, 15)


def unread_answer(wait):
    """Reads nothing for `wait` seconds, then all that comes: the bytes of the
    answer that arrived before the server closed."""
    def run(port):
        with rawhttp.connect(port) as s:
            s.sendall(b"GET /static/big.bin HTTP/1.1\r\nHost: t\r\n\r\n")
            time.sleep(wait)
            got = 0
            s.settimeout(10)
            try:
                while got < BIG + 1000:
                    data = s.recv(1 << 20)
                    if not data:
                        break
                    got += len(data)
            except (ConnectionResetError, socket.timeout):
                pass
            return got
    return run


class Deadlines(unittest.TestCase):
    def test_each_wait_ends_in_its_own_time(self):
        bad_head = b"GET /v1/block/getBlockHashByHeight HTTP/1.1\r\nHost: t\r\nBad Header\r\n\r\n"
        big_head = b"GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + b"h" * (70 << 10) + b"\r\n\r\n"
        # name, case, window of seconds to the close (or of bytes read, for unread answers)
        cases = [
            ("silent connection: ReadHeaderTimeout from the accept", silent, (1.5, 4.5)),
            ("partial head", partial_head, (1.5, 4.5)),
            ("dripping head", dripping_head, (1.5, 4.5)),
            ("second request's partial head", second_head, (1.5, 4.0)),
            ("body stalled after 8 MiB", stalled_body, (1.5, 4.5)),
            ("slow body: its size at 1 KiB/s plus the grace", slow_body, (3.0, 5.5)),
            ("431 drained for about 2 s", refused(big_head, 431), (1.0, 4.0)),
            ("400 drained for about 2 s", refused(bad_head, 400), (1.0, 4.0)),
            ("idle after an asynchronous answer: IdleTimeout", idle_after_async_answer, (IDLE - 3.0, IDLE + 2.5)),
            ("answer read within WriteTimeout: whole", unread_answer(1.0), (BIG, BIG + 1000)),
            ("answer unread past WriteTimeout: cut", unread_answer(WRITE + 3.0), (1, BIG - 1)),
        ]
        conf = NO_NODE + "ReadHeaderTimeout = %d\nIdleTimeout = %d\nWriteTimeout = %d\n" % (READ_HEADER, IDLE, WRITE)
        with harness.Gateway(conf=conf, files=FILES) as gw:
            with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
                futures = [pool.submit(case, gw.port) for _, case, _ in cases]
                results = [f.exception() or f.result() for f in futures]
            for (name, _, (low, high)), got in zip(cases, results):
                with self.subTest(name):
                    self.assertNotIsInstance(got, BaseException)
                    self.assertIsNotNone(got, "still open")
                    self.assertTrue(low <= got <= high, "%s outside [%s, %s]" % (got, low, high))

    def test_admin_listener_keeps_the_configured_deadlines(self):
        # Its defaults (10 s, 120 s) fall outside every window: the admin
        # listener closes in the main listener's configured times.
        cases = [
            ("silent connection", silent, (1.5, 4.5)),
            ("partial head", partial_head, (1.5, 4.5)),
            ("second request's partial head", second_head, (1.5, 4.0)),
            ("idle after an answer: IdleTimeout", idle_after_answer, (IDLE - 1.5, IDLE + 2.5)),
        ]
        admin_port = harness.free_port()
        conf = NO_NODE + "AdminAddr = 127.0.0.1:%d\nReadHeaderTimeout = %d\nIdleTimeout = %d\n" % (
            admin_port, READ_HEADER, IDLE)
        with harness.Gateway(conf=conf) as gw:
            harness.wait_port("127.0.0.1", admin_port, gw.proc)
            with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
                futures = [pool.submit(case, admin_port) for _, case, _ in cases]
                results = [f.exception() or f.result() for f in futures]
            for (name, _, (low, high)), got in zip(cases, results):
                with self.subTest(name):
                    self.assertNotIsInstance(got, BaseException)
                    self.assertIsNotNone(got, "still open")
                    self.assertTrue(low <= got <= high, "%s outside [%s, %s]" % (got, low, high))

    def test_kept_alive_connection_waits_idle_timeout_for_its_next_head(self):
        with harness.Gateway(conf=NO_NODE + "ReadHeaderTimeout = 1\nIdleTimeout = 6\n") as gw:
            with rawhttp.connect(gw.port) as s:
                r = rawhttp.Reader(s)
                s.sendall(QUICK)
                self.assertEqual(r.response().status, 400)
                time.sleep(2.5)  # past ReadHeaderTimeout, within IdleTimeout
                s.sendall(QUICK)
                self.assertEqual(r.response().status, 400)


def close_all(socks):
    for s in socks:
        s.close()


def connect_from(port, source="127.0.0.1"):
    s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
    s.settimeout(10)
    return s


def ask(sock):
    """Sends a request and reads its answer's status; None when the server closed instead."""
    try:
        sock.sendall(QUICK)
        return rawhttp.Reader(sock).response().status
    except (EOFError, ConnectionResetError, BrokenPipeError):
        return None


class Slots(unittest.TestCase):
    def test_idle_connections_make_room_at_the_cap(self):
        # ReadHeaderTimeout and IdleTimeout are the defaults (10 s, 120 s): an
        # answer within 5 s is room made, not a connection timed out.
        for kind in ("kept-alive", "silent"):
            with self.subTest(kind), harness.Gateway(conf=NO_NODE + "MaxConnections = 4\n") as gw:
                held = []
                self.addCleanup(close_all, held)
                time.sleep(0.3)  # the start's probe of the port has ended
                for _ in range(4):
                    s = connect_from(gw.port)
                    held.append(s)
                    if kind == "kept-alive":
                        self.assertEqual(ask(s), 400)
                    time.sleep(0.1)
                start = time.monotonic()
                with connect_from(gw.port) as new:
                    new.settimeout(5)
                    self.assertEqual(ask(new), 400)
                self.assertLess(time.monotonic() - start, 5)
                # The longest-idle one made room; the others are still served.
                self.assertTrue(rawhttp.Reader(held[0]).at_eof(2))
                if kind == "kept-alive":
                    self.assertEqual([ask(s) for s in held[1:]], [400, 400, 400])

    def test_one_client_address_is_capped(self):
        with harness.Gateway(conf=NO_NODE + "MaxConnectionsPerClient = 3\n") as gw:
            time.sleep(0.3)  # the start's probe of the port has ended
            held = [connect_from(gw.port) for _ in range(3)]
            self.addCleanup(close_all, held)
            self.assertEqual([ask(s) for s in held], [400, 400, 400])
            with connect_from(gw.port) as over:
                self.assertIsNone(ask(over))
            with connect_from(gw.port, "127.0.0.2") as other:
                self.assertEqual(ask(other), 400)
            held.pop().close()
            deadline = time.monotonic() + 5
            while True:  # the closed one is counted out on its own thread, soon after
                with connect_from(gw.port) as again:
                    status = ask(again)
                if status == 400 or time.monotonic() > deadline:
                    break
                time.sleep(0.1)
            self.assertEqual(status, 400)

    def test_admin_listener_answers_under_idle_sockets(self):
        for kind in ("kept-alive", "silent"):
            admin_port = harness.free_port()
            conf = NO_NODE + "AdminAddr = 127.0.0.1:%d\n" % admin_port
            with self.subTest(kind), harness.Gateway(conf=conf) as gw:
                harness.wait_port("127.0.0.1", admin_port, gw.proc)
                held = []
                self.addCleanup(close_all, held)
                for _ in range(64):  # the admin listener's cap
                    s = connect_from(admin_port)
                    held.append(s)
                    if kind == "kept-alive":
                        s.sendall(b"GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n")
                        self.assertEqual(rawhttp.Reader(s).response().body, b"ok\n")
                start = time.monotonic()
                with connect_from(admin_port) as probe:
                    probe.settimeout(5)
                    probe.sendall(b"GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n")
                    r = rawhttp.Reader(probe).response()
                self.assertEqual((r.status, r.body), (200, b"ok\n"))
                self.assertLess(time.monotonic() - start, 5)


if __name__ == "__main__":
    unittest.main()
