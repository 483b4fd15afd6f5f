#!/usr/bin/python3
"""Stands in for the journal in the sandbox: listens where sd_journal_send(3) writes
(/run/systemd/journal/socket, in the sandbox's own /run) and appends every entry it gets to
a file as one JSON object a line, with the fields the service sent.

Usage: journal.py SOCKET LOG_FILE. Runs until it is killed.
"""
import json
import os
import socket
import struct
import sys


def fields_of(datagram):
    """The native protocol: KEY=VALUE lines, or KEY, a line feed, a 64-bit little-endian length
    and that many bytes of value, then a line feed."""
    fields = {}
    at = 0
    while at < len(datagram):
        line_end = datagram.find(b"\n", at)
        if line_end < 0:
            line_end = len(datagram)
        line = datagram[at:line_end]
        if b"=" in line:
            key, value = line.split(b"=", 1)
            at = line_end + 1
        else:
            key = line
            (size,) = struct.unpack("<Q", datagram[line_end + 1 : line_end + 9])
            value = datagram[line_end + 9 : line_end + 9 + size]
            at = line_end + 9 + size + 1
        fields[key.decode("utf-8", "replace")] = value.decode("utf-8", "replace")
    return fields


def main():
    path, log = sys.argv[1], sys.argv[2]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind(path)
    os.chmod(path, 0o666)
    with open(log, "a", encoding="utf-8") as out:
        while True:
            datagram = listener.recv(1 << 20)
            out.write(json.dumps(fields_of(datagram), ensure_ascii=False) + "\n")
            out.flush()


if __name__ == "__main__":
    main()
