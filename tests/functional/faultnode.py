"""A ledger node that fails in one way, run as a process of its own so that it
can really die (standard library only):

    /usr/bin/python3 tests/functional/faultnode.py PORT MODE

MODE:
  die-mid-answer  sends the head and half of an answer, then kills itself (SIGKILL)
  drip            sends a good answer one byte per second
  html500         answers 500 with an HTML page
  empty200        answers 200 with an empty body
  garbage         answers 200 with bytes that are no JSON
It prints "ready" once it listens.
"""
import os
import signal
import socket
import sys
import time

GOOD = b'{"id":0,"result":{"hash":"0x' + b"ab" * 32 + b'"},"error":null}'


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return False
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return False
        body += chunk
    return True


def answer(conn, mode):
    if mode == "die-mid-answer":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(GOOD)
                     + GOOD[: len(GOOD) // 2])
        os.kill(os.getpid(), signal.SIGKILL)
    if mode == "drip":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(GOOD))
        for i in range(len(GOOD)):
            conn.sendall(GOOD[i:i + 1])
            time.sleep(1)
        return
    body, status = {
        "html500": (b"<html><body><h1>500 Internal Server Error</h1></body></html>", b"500 Internal Server Error"),
        "empty200": (b"", b"200 OK"),
        "garbage": (bytes(range(256)) * 4, b"200 OK"),
    }[mode]
    ctype = b"text/html" if mode == "html500" else b"application/json"
    conn.sendall(b"HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" % (status, ctype, len(body)) + body)


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", port))
    srv.listen(64)
    print("ready", flush=True)
    while True:
        conn, _ = srv.accept()
        with conn:
            try:
                while read_request(conn):
                    answer(conn, mode)
            except OSError:
                pass


if __name__ == "__main__":
    main()
