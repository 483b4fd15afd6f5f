#!/usr/bin/python3
"""Opens a socket on the kernel's process-events connector and subscribes it, then runs the
rest of the command line with it on descriptor 7 and a handle on this PID namespace on
descriptor 8, as the service's socket unit hands it over.

The connector exists only in the initial network namespace, and the kernel takes
subscriptions only from its initial PID namespace, whose process IDs the reports carry: the
sandbox does both here, before it leaves them. When the connector cannot be opened, the
command runs without descriptors 7 and 8 (the service then relies on its scan alone)."""
import os
import socket
import struct
import sys

NETLINK_CONNECTOR = 11
CN_IDX_PROC = CN_VAL_PROC = 1
NLMSG_DONE = 3
LISTEN = 1
PROC_EVENT_EXEC = 2


def control(data, sequence):
    connector = struct.pack("=IIIIHH", CN_IDX_PROC, CN_VAL_PROC, sequence, 0, len(data), 0)
    return struct.pack("=IHHII", 16 + len(connector) + len(data), NLMSG_DONE, 0, sequence,
                       0) + connector + data


def main():
    command = sys.argv[1:]
    try:
        connector = socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, NETLINK_CONNECTOR)
        connector.bind((0, CN_IDX_PROC))
        # The plain form for every kernel, then program starts only where the kernel filters.
        connector.send(control(struct.pack("=I", LISTEN), 1))
        connector.send(control(struct.pack("=II", LISTEN, PROC_EVENT_EXEC), 2))
        os.dup2(connector.fileno(), 7, inheritable=True)
        connector.close()
        namespace = os.open("/proc/self/ns/pid", os.O_RDONLY)
        os.dup2(namespace, 8, inheritable=True)
        os.close(namespace)
    except OSError as error:
        print(f"process-events connector unavailable ({error}): the scan works alone",
              file=sys.stderr)
    os.execvp(command[0], command)


main()
