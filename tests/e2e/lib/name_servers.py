#!/usr/bin/python3
"""The servers of the name-filter scenario, each in the foreground until killed.

  https ADDRESS PORT CERTIFICATE KEY DOCROOT   the website over TLS
  hostlog ADDRESS PORT LOG                     a server of the machine's own: answers every
                                               request and appends its Host header to LOG
  resetting ADDRESS PORT                       answers each request, then resets the connection
  proxy ADDRESS SOCKS_PORT HTTP_PORT NAME=ADDRESS...
                                               a SOCKS5 proxy (names resolved by the proxy) and an
                                               HTTP proxy (absolute targets and CONNECT), which
                                               know the given names and no others
"""
import http.server
import select
import socket
import socketserver
import ssl
import struct
import sys


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    allow_reuse_address = True
    daemon_threads = True
    request_queue_size = 64

    def __init__(self, address, port, handler):
        self.address_family = socket.AF_INET6 if ":" in address else socket.AF_INET
        super().__init__((address, port), handler)


class DualStack(Server):
    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


def https(address, port, certificate, key, docroot):
    handler = lambda *a, **k: http.server.SimpleHTTPRequestHandler(*a, directory=docroot, **k)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)

    # The handshake on the connection's own thread: a client whose hello never comes (the
    # filter reset it) must not hold up the others.
    class Tls(DualStack):
        request_queue_size = 64

        def finish_request(self, request, client_address):
            request.settimeout(10)
            try:
                request = context.wrap_socket(request, server_side=True)
            except (OSError, ssl.SSLError):
                return
            super().finish_request(request, client_address)

    Tls(address, int(port), handler).serve_forever()


def hostlog(address, port, log):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            with open(log, "a") as out:
                out.write((self.headers.get("Host") or "(none)") + "\n")
            body = b"a server of this machine\n"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    DualStack(address, int(port), Handler).serve_forever()


def resetting(address, port):
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            self.request.recv(4096)
            self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n")
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

    DualStack(address, int(port), Handler).serve_forever()


def relay(a, b):
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], 30)
        if not readable:
            return
        for s in readable:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


def proxy(address, socks_port, http_port, *names):
    known = dict(pair.split("=", 1) for pair in names)

    def connect(name, port):
        return socket.create_connection((known.get(name, name), port), timeout=5)

    class Socks(socketserver.BaseRequestHandler):
        def handle(self):
            c = self.request
            c.recv(262)  # version, methods: "no authentication" is always offered by curl
            c.sendall(b"\x05\x00")
            head = c.recv(4)
            if len(head) < 4 or head[1] != 1:
                return
            if head[3] == 3:
                name = c.recv(c.recv(1)[0]).decode()
            elif head[3] == 1:
                name = socket.inet_ntoa(c.recv(4))
            else:
                return
            port = struct.unpack("!H", c.recv(2))[0]
            try:
                upstream = connect(name, port)
            except OSError:
                c.sendall(b"\x05\x05\x00\x01" + bytes(6))
                return
            c.sendall(b"\x05\x00\x00\x01" + bytes(6))
            with upstream:
                relay(c, upstream)

    class Http(socketserver.StreamRequestHandler):
        def handle(self):
            line = self.rfile.readline(8192).decode("latin-1")
            headers = b""
            while True:
                header = self.rfile.readline(8192)
                headers += header
                if header in (b"\r\n", b"\n", b""):
                    break
            method, target, version = line.split()
            if method == "CONNECT":
                name, port = target.rsplit(":", 1)
                upstream = connect(name, int(port))
                self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            else:
                rest = target.split("://", 1)[1]
                host, _, path = rest.partition("/")
                name, _, port = host.partition(":")
                upstream = connect(name, int(port or 80))
                upstream.sendall(f"{method} /{path} {version}\r\n".encode() + headers)
            with upstream:
                relay(self.connection, upstream)

    import threading

    for handler, port in ((Socks, socks_port), (Http, http_port)):
        server = Server(address, int(port), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Event().wait()


if __name__ == "__main__":
    modes = {"https": https, "hostlog": hostlog, "resetting": resetting, "proxy": proxy}
    modes[sys.argv[1]](*sys.argv[2:])
