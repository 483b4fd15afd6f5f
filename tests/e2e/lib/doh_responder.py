#!/usr/bin/python3
"""A DNS-over-HTTPS responder (RFC 8484, GET and POST of application/dns-message) that answers
from a table of its own, as a browser's own resolver would answer past the machine's hosts file.

  doh_responder.py ADDRESS PORT CERTIFICATE KEY TABLE LOG

TABLE has lines "NAME ADDRESS"; A and AAAA questions for a name are answered with its
addresses, other types with no answer, unknown names with NXDOMAIN. Every question is logged
to LOG as "NAME TYPE" (types by number), so that a test can see what the browser asked."""
import base64
import http.server
import ipaddress
import ssl
import struct
import sys

A, AAAA = 1, 28
NXDOMAIN = 3


def read_table(path):
    table = {}
    with open(path) as file:
        for line in file:
            if line.strip():
                name, address = line.split()
                table.setdefault(name.lower().rstrip("."), []).append(ipaddress.ip_address(address))
    return table


def parse_question(query):
    """(identifier, flags, name, type, the question's bytes)."""
    identifier, flags, count = struct.unpack("!HHH", query[:6])
    if count != 1:
        raise ValueError("one question expected")
    labels, offset = [], 12
    while query[offset]:
        length = query[offset]
        labels.append(query[offset + 1:offset + 1 + length].decode("ascii"))
        offset += 1 + length
    end = offset + 5
    qtype = struct.unpack("!H", query[offset + 1:offset + 3])[0]
    return identifier, flags, ".".join(labels).lower(), qtype, query[12:end]


def answer(query, table):
    identifier, flags, name, qtype, question = parse_question(query)
    addresses = table.get(name)
    records = []
    if addresses is not None and qtype in (A, AAAA):
        version = 4 if qtype == A else 6
        for address in addresses:
            if address.version == version:
                data = address.packed
                # The name by a pointer to the question's, class IN, time to live 1 s.
                records.append(struct.pack("!HHHIH", 0xC00C, qtype, 1, 1, len(data)) + data)
    rcode = NXDOMAIN if addresses is None else 0
    # A response, recursion desired copied, recursion available.
    response_flags = 0x8000 | (flags & 0x0100) | 0x0080 | rcode
    header = struct.pack("!HHHHHH", identifier, response_flags, 1, len(records), 0, 0)
    return name, qtype, header + question + b"".join(records)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if "?dns=" not in self.path:
            return self.send_error(400)
        encoded = self.path.split("?dns=", 1)[1].split("&")[0]
        self.respond(base64.urlsafe_b64decode(encoded + "=" * (-len(encoded) % 4)))

    def do_POST(self):
        self.respond(self.rfile.read(int(self.headers.get("Content-Length", 0))))

    def respond(self, query):
        try:
            name, qtype, body = answer(query, read_table(self.server.table))
        except (ValueError, IndexError, struct.error):
            return self.send_error(400)
        with open(self.server.log, "a") as log:
            log.write(f"{name} {qtype}\n")
        self.send_response(200)
        self.send_header("Content-Type", "application/dns-message")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "max-age=1")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *_):
        pass


def main():
    address, port, certificate, key, table, log = sys.argv[1:7]
    server = http.server.ThreadingHTTPServer((address, int(port)), Handler)
    server.table, server.log = table, log
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    context.set_alpn_protocols(["http/1.1"])
    # The handshake on first read, in the request's own thread: a stalled client holds no other.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    server.serve_forever()


if __name__ == "__main__":
    main()
