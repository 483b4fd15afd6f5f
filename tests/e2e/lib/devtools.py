"""A client of Chromium's DevTools protocol over its remote-debugging port, with the small part
of WebSocket (RFC 6455) it needs: one text message at a time, client frames masked, no
extensions. The standard library alone, so that the sandbox needs no module of its own."""
import base64
import json
import os
import socket
import struct
import time

from active_port import wait_for_port_file


class WebSocket:
    def __init__(self, host, port, path, timeout):
        self.connection = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n")
        self.connection.sendall(request.encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self.buffer += self._receive()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise ConnectionError(f"no WebSocket upgrade: {head[:80]!r}")

    def _receive(self):
        chunk = self.connection.recv(65536)
        if not chunk:
            raise ConnectionError("the browser closed the DevTools connection")
        return chunk

    def _take(self, count):
        while len(self.buffer) < count:
            self.buffer += self._receive()
        taken, self.buffer = self.buffer[:count], self.buffer[count:]
        return taken

    def send(self, text):
        payload = text.encode()
        length = len(payload)
        if length < 126:
            header = struct.pack("!BB", 0x81, 0x80 | length)
        elif length < 65536:
            header = struct.pack("!BBH", 0x81, 0x80 | 126, length)
        else:
            header = struct.pack("!BBQ", 0x81, 0x80 | 127, length)
        mask = os.urandom(4)
        masked = bytes(byte ^ mask[i % 4] for i, byte in enumerate(payload))
        self.connection.sendall(header + mask + masked)

    def receive(self):
        """The next whole text message; answers pings, joins fragments."""
        message = b""
        while True:
            first, second = self._take(2)
            length = second & 0x7F
            if length == 126:
                (length,) = struct.unpack("!H", self._take(2))
            elif length == 127:
                (length,) = struct.unpack("!Q", self._take(8))
            payload = self._take(length)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("the browser closed the DevTools connection")
            if opcode == 0x9:
                self.connection.sendall(struct.pack("!BB", 0x8A, 0x80 | length) + b"\0" * 4 +
                                        payload)
                continue
            message += payload
            if first & 0x80:
                return message.decode()

    def close(self):
        self.connection.close()


class DevTools:
    """The browser-wide endpoint, with page sessions attached to it (flat mode)."""

    def __init__(self, user_data_dir, wait_seconds=30.0):
        port, path = self._active_port(user_data_dir, wait_seconds)
        self.socket = WebSocket("127.0.0.1", port, path, timeout=15)
        self.next_id = 0

    @staticmethod
    def _active_port(user_data_dir, wait_seconds):
        # Chromium writes the port it picked for --remote-debugging-port=0 here once it listens.
        def parse(text):
            lines = text.split("\n")
            return (int(lines[0]), lines[1]) if len(lines) >= 2 and lines[1] else None

        return wait_for_port_file(os.path.join(user_data_dir, "DevToolsActivePort"), parse,
                                  "Chromium", wait_seconds)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.socket.send(json.dumps(message))
        while True:
            reply = json.loads(self.socket.receive())
            if reply.get("id") != self.next_id:
                continue  # an event
            if "error" in reply:
                raise RuntimeError(f"{method}: {reply['error']}")
            return reply["result"]

    def startup_complete(self):
        """Whether the browser counts its start as over: until then it holds back background
        work, reading changed policy files among it."""
        histograms = self.call("Browser.getHistograms",
                               {"query": "Startup.AfterStartupTaskCount"})["histograms"]
        return any(h["name"] == "Startup.AfterStartupTaskCount" for h in histograms)

    def open_page(self):
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})
        return target, session["sessionId"]

    def close_page(self, target):
        self.call("Target.closeTarget", {"targetId": target})

    def load(self, session, url, wait_seconds=8.0):
        """(error text or None, the page's text once it has loaded)."""
        self.call("Page.navigate", {"url": "about:blank"}, session)
        navigation = self.call("Page.navigate", {"url": url}, session)
        if navigation.get("errorText"):
            return navigation["errorText"], ""
        deadline = time.monotonic() + wait_seconds
        expression = ("[location.href, document.readyState, "
                      "document.body ? document.body.innerText : ''].join('\\n')")
        while True:
            value = self.call("Runtime.evaluate", {"expression": expression,
                                                   "returnByValue": True}, session)
            href, state, text = (value["result"].get("value", "") + "\n\n").split("\n", 2)
            if href != "about:blank" and state == "complete":
                return None, text
            if time.monotonic() > deadline:
                return f"not loaded within {wait_seconds}s ({state})", text
            time.sleep(0.05)
