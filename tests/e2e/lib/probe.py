#!/usr/bin/python3
"""Tries one TCP connection and prints what happened: connected, refused or timeout."""
import socket
import sys

host, port = sys.argv[1], int(sys.argv[2])
family = socket.AF_INET6 if ":" in host else socket.AF_INET
with socket.socket(family, socket.SOCK_STREAM) as connection:
    connection.settimeout(float(sys.argv[3]) if len(sys.argv) > 3 else 5.0)
    try:
        connection.connect((host, port))
        print("connected")
    except ConnectionRefusedError:
        print("refused")
    except (socket.timeout, TimeoutError):
        print("timeout")
    except OSError as error:
        print("error", error.errno)
