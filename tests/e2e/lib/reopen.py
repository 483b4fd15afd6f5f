#!/usr/bin/python3
"""Two connections from the same local port to ADDRESS PORT, one right after the other: the
first asks for FIRST_NAME and is reset by the server after its answer, the second asks for
SECOND_NAME. Prints what each got: "answer", "reset" or "nothing"."""
import socket
import sys

address, port, first, second = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]


def ask(local_port, name):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.settimeout(5)
    s.bind(("", local_port))
    try:
        s.connect((address, port))
        s.sendall(f"GET / HTTP/1.1\r\nHost: {name}\r\n\r\n".encode())
        answer = "answer" if s.recv(100) else "nothing"
        try:  # until the server's reset, so that the port is free again at once
            while s.recv(100):
                pass
        except ConnectionResetError:
            pass
        return answer, s.getsockname()[1]
    except ConnectionResetError:
        return "reset", s.getsockname()[1]
    except OSError:
        return "nothing", s.getsockname()[1]
    finally:
        s.close()


got, local = ask(0, first)
# The server resets the first connection as soon as it has answered.
again, _ = ask(local, second)
print(got, again)
