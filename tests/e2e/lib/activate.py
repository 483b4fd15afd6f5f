#!/usr/bin/python3
"""Runs a command with the sockets that the service's socket units would hand it, the way
socket activation does: from descriptor 3 on, with LISTEN_FDS, LISTEN_FDNAMES and LISTEN_PID.

  activate.py [--client PATH] [--connector] -- COMMAND [ARGUMENTS...]

--client binds a fresh listening socket at PATH (mode 0666), as the client socket unit does.
--connector hands on descriptors 7 and 8 of lib/connector.py (the process-events socket and
the handle on its PID namespace) when they are open. Descriptors 7 and 8 are closed either way.
The command keeps this process ID, as LISTEN_PID requires."""
import os
import socket
import sys


def client_socket(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    os.chmod(path, 0o666)
    listener.listen(128)
    return listener.detach()


def main():
    arguments = sys.argv[1:]
    passed = []  # (descriptor, name)
    while arguments and arguments[0] != "--":
        option = arguments.pop(0)
        if option == "--client":
            passed.append((client_socket(arguments.pop(0)), "client"))
        elif option == "--connector":
            for descriptor, name in ((7, "connector"), (8, "connector-pidns")):
                try:
                    passed.append((os.dup(descriptor), name))
                except OSError:
                    passed = [entry for entry in passed if not entry[1].startswith("connector")]
                    break
        else:
            sys.exit(f"activate.py: unknown option {option}")
    command = arguments[1:]
    for descriptor in (7, 8):
        try:
            os.close(descriptor)
        except OSError:
            pass
    # Move every passed descriptor above the range first, then into place from 3 on.
    high = [os.dup2(descriptor, 100 + index) for index, (descriptor, _) in enumerate(passed)]
    for descriptor, _ in passed:
        os.close(descriptor)
    for index, descriptor in enumerate(high):
        os.dup2(descriptor, 3 + index, inheritable=True)
        os.close(descriptor)
    if passed:
        os.environ["LISTEN_FDS"] = str(len(passed))
        os.environ["LISTEN_FDNAMES"] = ":".join(name for _, name in passed)
        os.environ["LISTEN_PID"] = str(os.getpid())
    os.execvp(command[0], command)


main()
