#!/usr/bin/python3
"""Opens N keep-alive connections to HOST:PORT, sends one request on each and
reads its answer, then holds them all open for HOLD seconds (bounded).

    hold_connections.py PORT N HOLD_SECONDS [PATH]

Prints "ready" once every connection has had its answer."""
import socket
import sys
import time


def main():
    port, n, hold = int(sys.argv[1]), int(sys.argv[2]), min(float(sys.argv[3]), 120.0)
    path = sys.argv[4] if len(sys.argv) > 4 else "/v1/block/getBlockHashByHeight"
    req = ("GET %s HTTP/1.1\r\nHost: bench\r\n\r\n" % path).encode()
    socks = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(req)
        socks.append(s)
    for s in socks:
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                raise SystemExit("connection closed early")
            data += chunk
    print("ready", flush=True)
    time.sleep(hold)
    for s in socks:
        s.close()


if __name__ == "__main__":
    main()
