#!/usr/bin/python3
"""Asks a name server directly, past the hosts file, for the A records of a name, as a client
with a resolver of its own does; prints the addresses sorted, one line, or nothing.

Usage: ask-dns.py NAME [SERVER]   (SERVER 127.0.0.1 by default, port 53)
"""
import random
import socket
import struct
import sys

name = sys.argv[1]
server = sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1"
ident = random.randrange(65536)
question = b"".join(bytes([len(label)]) + label.encode() for label in name.split(".")) + b"\0"
query = struct.pack("!HHHHHH", ident, 0x0100, 1, 0, 0, 0) + question + struct.pack("!HH", 1, 1)

with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as connection:
    connection.settimeout(2)
    connection.sendto(query, (server, 53))
    reply = connection.recv(4096)

answers = struct.unpack("!H", reply[6:8])[0]
offset = 12 + len(question) + 4
addresses = []
for _ in range(answers):
    # The owner name: a pointer (two bytes) or labels ending in a zero byte.
    while reply[offset] and reply[offset] < 0xC0:
        offset += reply[offset] + 1
    offset += 2 if reply[offset] >= 0xC0 else 1
    kind, _, _, length = struct.unpack("!HHIH", reply[offset:offset + 10])
    offset += 10
    if kind == 1 and length == 4:
        addresses.append(socket.inet_ntoa(reply[offset:offset + 4]))
    offset += length
print(" ".join(sorted(addresses)))
