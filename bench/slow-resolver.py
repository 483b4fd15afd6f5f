#!/usr/bin/env python3
"""A slow DNS resolver for the address resolution benchmark.

Answers every UDP query after a fixed delay, without holding up the queries behind it: names
under "test." get A records from 192.0.2.0/24 and 198.51.100.0/24 and AAAA records from
2001:db8::/32 (documentation ranges), every other name NXDOMAIN. Meant to run only on loopback
inside the private network namespace that bench/resolver-bench.sh creates.
"""

import argparse
import asyncio
import ipaddress
import pathlib
import struct
import zlib

TYPE_A = 1
TYPE_AAAA = 28
CLASS_IN = 1


def parse_question(packet):
    """The query's ID, flags, question bytes, name and type, or None when it is not one."""
    if len(packet) < 12:
        return None
    ident, flags, qdcount = struct.unpack("!HHH", packet[:6])
    if flags & 0x8000 or qdcount != 1:
        return None
    labels, offset = [], 12
    while True:
        if offset >= len(packet):
            return None
        length = packet[offset]
        offset += 1
        if length == 0:
            break
        if length & 0xC0 or offset + length > len(packet):
            return None
        labels.append(packet[offset:offset + length].decode("ascii", "replace").lower())
        offset += length
    if offset + 4 > len(packet):
        return None
    qtype, qclass = struct.unpack("!HH", packet[offset:offset + 4])
    return ident, flags, packet[12:offset + 4], ".".join(labels), qtype, qclass


def records(name, qtype):
    """The answer data for a name under "test.", two records per type, stable per name."""
    seed = zlib.crc32(name.encode())
    if qtype == TYPE_A:
        return [bytes([192, 0, 2, seed % 254 + 1]), bytes([198, 51, 100, seed // 254 % 254 + 1])]
    if qtype == TYPE_AAAA:
        return [ipaddress.IPv6Address(f"2001:db8::{seed % 65535 + 1:x}").packed,
                ipaddress.IPv6Address(f"2001:db8:1::{seed // 65535 % 65535 + 1:x}").packed]
    return []


def answer(query):
    ident, flags, question, name, qtype, qclass = query
    known = name == "test" or name.endswith(".test")
    data = records(name, qtype) if known and qclass == CLASS_IN else []
    rcode = 0 if known else 3
    # Response, authoritative, recursion desired copied from the query, recursion available.
    reply_flags = 0x8000 | (flags & 0x7800) | 0x0400 | (flags & 0x0100) | 0x0080 | rcode
    reply = struct.pack("!HHHHHH", ident, reply_flags, 1, len(data), 0, 0) + question
    for rdata in data:
        # The owner name is a pointer to the question's name at offset 12.
        reply += struct.pack("!HHHIH", 0xC00C, qtype, CLASS_IN, 60, len(rdata)) + rdata
    return reply


class SlowResolver(asyncio.DatagramProtocol):
    def __init__(self, delay):
        self.delay = delay
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        query = parse_question(data)
        if query is not None:
            loop = asyncio.get_running_loop()
            loop.call_later(self.delay, self.transport.sendto, answer(query), addr)


async def serve(address, port, delay, ready):
    loop = asyncio.get_running_loop()
    await loop.create_datagram_endpoint(lambda: SlowResolver(delay), local_addr=(address, port))
    if ready:
        pathlib.Path(ready).touch()
    await asyncio.Event().wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=53)
    parser.add_argument("--delay-ms", type=float, default=50.0)
    parser.add_argument("--ready", help="file created once the resolver listens")
    args = parser.parse_args()
    asyncio.run(serve(args.address, args.port, args.delay_ms / 1000.0, args.ready))


if __name__ == "__main__":
    main()
