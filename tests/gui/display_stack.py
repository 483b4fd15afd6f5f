"""A headless desktop session for GUI tests: Xvfb, a private session bus and the
accessibility bus, each ended by its process ID."""

import os
import shutil
import signal
import subprocess
import tempfile
import time

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
NEEDED = ["Xvfb", "dbus-daemon", "import", BUS_LAUNCHER]


def missing_programs():
    """The programs of the stack that are not installed, and a missing pyatspi."""
    missing = [p for p in NEEDED if not shutil.which(p)]
    try:
        import gi

        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi  # noqa: F401
        import pyatspi  # noqa: F401
    except (ImportError, ValueError):
        missing.append("python3-pyatspi (gir1.2-atspi-2.0)")
    return missing


def _read_line(fd, deadline, what):
    """One line a helper writes to FD when it is ready."""
    data = b""
    while not data.endswith(b"\n"):
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what} did not start in time")
        chunk = os.read(fd, 256)
        if not chunk:
            raise RuntimeError(f"{what} ended before it was ready")
        data += chunk
    return data.decode().strip()


class DisplayStack:
    """Starts the stack in __enter__ and ends it in __exit__. `environment` is what a program
    needs to show its windows on it and to be seen on its accessibility bus."""

    def __init__(self, log, start_seconds=30):
        self.log = log  # an open file for the helpers' messages
        self.start_seconds = start_seconds
        self.processes = []
        self.runtime = tempfile.mkdtemp(prefix="kolvex-gui-runtime-")
        os.chmod(self.runtime, 0o700)
        self.environment = {}

    def _spawn(self, argv, ready_fd=None, **kwargs):
        process = subprocess.Popen(
            argv,
            stdin=subprocess.DEVNULL,
            stdout=self.log,
            stderr=self.log,
            pass_fds=(ready_fd,) if ready_fd is not None else (),
            **kwargs,
        )
        self.processes.append(process)
        return process

    def __enter__(self):
        deadline = time.monotonic() + self.start_seconds
        try:
            # Xvfb picks a free display and names it on the pipe: no guessing, no sleep.
            read_end, write_end = os.pipe()
            self._spawn(
                # No reset when the last client leaves: a client starting then would find
                # no server for a moment.
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp", "-noreset"],
                ready_fd=write_end,
            )
            os.close(write_end)
            display = ":" + _read_line(read_end, deadline, "Xvfb")
            os.close(read_end)

            read_end, write_end = os.pipe()
            self._spawn(
                ["dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=%d" % write_end],
                ready_fd=write_end,
            )
            os.close(write_end)
            bus = _read_line(read_end, deadline, "the session bus")
            os.close(read_end)

            self.environment = {
                "DISPLAY": display,
                "DBUS_SESSION_BUS_ADDRESS": bus,
                "XDG_RUNTIME_DIR": self.runtime,
                "GDK_BACKEND": "x11",
                "GTK_A11Y": "atspi",
                "GSETTINGS_BACKEND": "memory",
                "GSK_RENDERER": "cairo",
                "NO_AT_BRIDGE": "0",
                "LANG": "C.UTF-8",
            }
            # The accessibility bus; the registry is started on it when first asked for.
            self._spawn([BUS_LAUNCHER, "--launch-immediately"], env=self.child_environment())
            return self
        except BaseException:
            self.__exit__(None, None, None)
            raise

    def child_environment(self, extra=None):
        environment = dict(os.environ)
        environment.update(self.environment)
        environment.update(extra or {})
        return environment

    def screenshot(self, path):
        subprocess.run(
            ["import", "-window", "root", path],
            env=self.child_environment(),
            check=True,
            timeout=30,
        )

    def __exit__(self, *_):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes.clear()
        shutil.rmtree(self.runtime, ignore_errors=True)
