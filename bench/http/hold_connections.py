#!/usr/bin/python3
"""Opens N keep-alive connections to HOST:PORT, sends one request on each and
reads its answer, then holds them all open for HOLD seconds (bounded).

    hold_connections.py PORT N HOLD_SECONDS [PATH] [--pending] [--tls]

Prints "ready" once every connection has had its answer. With --pending the
answers are not awaited: "ready" follows once every request is sent (the
calls then wait on the server, as node calls to a hung node do), and at the
end it prints how many connections had an answer during the hold, by status
("answered 0" when none had). With --tls the connections are HTTPS (the
server's certificate is not checked: loopback only)."""
import collections
import socket
import ssl
import sys
import time


def answered_statuses(socks):
    """Status codes of the answers that arrived, without waiting for more."""
    statuses = collections.Counter()
    for s in socks:
        s.setblocking(False)
        try:
            data = s.recv(4096)
        except BlockingIOError:
            continue
        except OSError:
            statuses["reset"] += 1
            continue
        parts = data.split(b" ", 2)
        statuses[parts[1].decode() if len(parts) > 1 else "closed"] += 1
    return statuses


def main():
    args = [a for a in sys.argv[1:] if a not in ("--pending", "--tls")]
    pending = "--pending" in sys.argv[1:]
    tls = None
    if "--tls" in sys.argv[1:]:
        tls = ssl.create_default_context()
        tls.check_hostname = False
        tls.verify_mode = ssl.CERT_NONE
    port, n, hold = int(args[0]), int(args[1]), min(float(args[2]), 120.0)
    path = args[3] if len(args) > 3 else "/v1/block/getBlockHashByHeight"
    req = ("GET %s HTTP/1.1\r\nHost: bench\r\n\r\n" % path).encode()
    socks = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        if tls:
            s = tls.wrap_socket(s)
        s.sendall(req)
        socks.append(s)
    if not pending:
        for s in socks:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = s.recv(4096)
                if not chunk:
                    raise SystemExit("connection closed early")
                data += chunk
    print("ready", flush=True)
    time.sleep(hold)
    if pending:
        statuses = answered_statuses(socks)
        print("answered %d" % sum(statuses.values()),
              " ".join("%s:%d" % kv for kv in sorted(statuses.items())), flush=True)
    for s in socks:
        s.close()


if __name__ == "__main__":
    main()
