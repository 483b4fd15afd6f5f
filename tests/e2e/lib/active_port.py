"""Waiting for the file in which a browser names the port it picked once it listens."""
import time


def wait_for_port_file(name, parse, browser, wait_seconds):
    """What `parse` makes of the file's text, once the file is there and `parse` finds it whole
    (anything but None); TimeoutError after `wait_seconds`."""
    deadline = time.monotonic() + wait_seconds
    while True:
        try:
            with open(name) as file:
                found = parse(file.read())
            if found is not None:
                return found
        except FileNotFoundError:
            pass
        if time.monotonic() > deadline:
            raise TimeoutError(f"{browser} wrote no {name} within {wait_seconds}s")
        time.sleep(0.1)
