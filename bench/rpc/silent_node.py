#!/usr/bin/python3
"""A node that accepts connections and never answers: it reads nothing and
writes nothing, so every call made to it hangs. Loopback only, bounded in
connections and time.

    silent_node.py PORT MAX_CONNECTIONS SECONDS STATUS_FILE

Writes the number of connections accepted so far to STATUS_FILE (replaced
about every 0.2 s) and exits after SECONDS."""
import os
import select
import socket
import sys
import time


def main():
    port, limit, secs, status = int(sys.argv[1]), int(sys.argv[2]), min(float(sys.argv[3]), 600.0), sys.argv[4]
    lsock = socket.socket()
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(("127.0.0.1", port))
    lsock.listen(4096)
    held = []
    end = time.monotonic() + secs
    while time.monotonic() < end:
        if len(held) < limit:
            ready, _, _ = select.select([lsock], [], [], 0.2)
        else:  # full: later connections wait in the backlog
            ready = []
            time.sleep(0.2)
        while ready and len(held) < limit:
            lsock.setblocking(False)
            try:
                conn, _ = lsock.accept()
            except BlockingIOError:
                break
            held.append(conn)
        with open(status + ".tmp", "w") as f:
            f.write("%d\n" % len(held))
        os.replace(status + ".tmp", status)
    for conn in held:
        conn.close()


if __name__ == "__main__":
    main()
