#!/usr/bin/python3
"""Sends ADDRESS PORT one HTTP request whose Host header (NAME) comes after PAD bytes of other
headers, beyond the first segment on the wire: in one write (WRITES "one"; the kernel may hand
it to the filter as one large offloaded packet) or in two writes a moment apart ("two": two
packets whatever the offload), so that the name filter must put them together. Prints "answer",
"reset" or "nothing"."""
import socket
import sys
import time

address, port, name, pad = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
writes = sys.argv[5] if len(sys.argv) > 5 else "one"
request = (f"GET / HTTP/1.1\r\nX-Padding: {'a' * pad}\r\nHost: {name}\r\n\r\n").encode()
family = socket.AF_INET6 if ":" in address else socket.AF_INET
with socket.socket(family, socket.SOCK_STREAM) as s:
    s.settimeout(8)
    try:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.connect((address, port))
        if writes == "two":
            s.sendall(request[: pad // 2])
            time.sleep(0.05)
            s.sendall(request[pad // 2 :])
        else:
            s.sendall(request)
        print("answer" if s.recv(100) else "nothing")
    except ConnectionResetError:
        print("reset")
    except OSError:
        print("nothing")
