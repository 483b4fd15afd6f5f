"""A client of Firefox's Marionette protocol: messages are "LENGTH:JSON" over TCP, commands
[0, id, name, parameters] and replies [1, id, error, result]."""
import json
import os
import socket

from active_port import wait_for_port_file


# Firefox turns its default DNS over HTTPS off when this check says "disable_doh": the canary
# name resolves to nothing, or only to local addresses, through the system's resolver.
CANARY_SCRIPT = """
const done = arguments[arguments.length - 1];
const { globalCanary } = ChromeUtils.importESModule(
  "moz-src:///toolkit/components/doh/DoHHeuristics.sys.mjs");
globalCanary().then(done, error => done("error " + error));
"""


class Marionette:
    def __init__(self, profile, wait_seconds=60.0):
        port = self._active_port(profile, wait_seconds)
        self.connection = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.buffer = b""
        self.next_id = 0
        self._read()  # the greeting: application type and protocol level

    @staticmethod
    def _active_port(profile, wait_seconds):
        # With marionette.port 0 Firefox picks a free port and writes it here once it listens.
        def parse(text):
            return int(text.strip()) if text.strip() else None

        return wait_for_port_file(os.path.join(profile, "MarionetteActivePort"), parse,
                                  "Firefox", wait_seconds)

    def _read(self):
        while b":" not in self.buffer:
            self._receive()
        length, self.buffer = self.buffer.split(b":", 1)
        while len(self.buffer) < int(length):
            self._receive()
        message, self.buffer = self.buffer[:int(length)], self.buffer[int(length):]
        return json.loads(message)

    def _receive(self):
        chunk = self.connection.recv(65536)
        if not chunk:
            raise ConnectionError("Firefox closed the Marionette connection")
        self.buffer += chunk

    def call(self, name, parameters=None):
        """(error or None, result)."""
        self.next_id += 1
        body = json.dumps([0, self.next_id, name, parameters or {}]).encode()
        self.connection.sendall(str(len(body)).encode() + b":" + body)
        while True:
            kind, message_id, error, result = self._read()
            if kind == 1 and message_id == self.next_id:
                return error, result

    def start_session(self, page_load_seconds):
        error, _ = self.call("WebDriver:NewSession", {"pageLoadStrategy": "normal"})
        if error:
            raise RuntimeError(f"no Marionette session: {error}")
        self.call("WebDriver:SetTimeouts", {"pageLoad": int(page_load_seconds * 1000)})

    def load(self, url):
        """(error text or None, the page's text)."""
        error, _ = self.call("WebDriver:Navigate", {"url": url})
        if error:
            return error.get("message", str(error)), ""
        error, result = self.call("WebDriver:ExecuteScript", {
            "script": "return document.body ? document.body.innerText : ''", "args": []})
        if error:
            return error.get("message", str(error)), ""
        return None, result.get("value") or ""

    def canary_verdict(self):
        """What Firefox's own check of the canary name decides: "enable_doh" or "disable_doh".
        Runs in the browser's chrome context, which needs --remote-allow-system-access."""
        error, _ = self.call("Marionette:SetContext", {"value": "chrome"})
        if error:
            return f"error {error.get('message', error)}"
        error, result = self.call("WebDriver:ExecuteAsyncScript", {"script": CANARY_SCRIPT,
                                                                   "args": []})
        self.call("Marionette:SetContext", {"value": "content"})
        if error:
            return f"error {error.get('message', error)}"
        return result.get("value")

    def process_id(self):
        """The process ID that Firefox's main process gives of itself (chrome context)."""
        self.call("Marionette:SetContext", {"value": "chrome"})
        error, result = self.call("WebDriver:ExecuteScript", {
            "script": "return Services.appinfo.processID", "args": []})
        self.call("Marionette:SetContext", {"value": "content"})
        if error:
            return f"error {error.get('message', error)}"
        return result.get("value")

    def leave(self):
        """Ends the session and the connection, and leaves Firefox running for a later one."""
        try:
            self.call("WebDriver:DeleteSession")
        except (ConnectionError, OSError):
            pass
        self.connection.close()

    def quit(self):
        try:
            self.call("Marionette:Quit", {"flags": ["eForceQuit"]})
        except (ConnectionError, OSError):
            pass  # it may close the connection before it answers
        self.connection.close()
