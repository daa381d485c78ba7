#!/usr/bin/python3
"""`make run`'s check of its services: prints every TCP socket listening, and every UDP socket
bound, in the engine program PROGRAM that runs with the state folder STATE, one a line as
"tcp ADDRESS PORT" or "udp ADDRESS PORT". Prints nothing while no such engine runs. Another
program's socket on the same port is not the engine's, and is not printed.

usage: listening.py PROGRAM STATE"""

import os
import socket
import struct
import sys

# Socket states in /proc/net/{tcp,udp}: a listening TCP socket, a bound UDP socket.
STATES = {"tcp": "0A", "udp": "07"}


def engine_pids(program, state):
    program = os.path.realpath(program)
    wanted = b"NORVANE_STATE_DIR=" + os.fsencode(state)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath("/proc/%s/exe" % entry) != program:
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if wanted in f.read().split(b"\0"):
                    yield int(entry)
        except OSError:
            continue  # gone, or not ours to read


def socket_inodes(pid):
    inodes = set()
    folder = "/proc/%d/fd" % pid
    try:
        descriptors = os.listdir(folder)
    except OSError:
        return inodes
    for fd in descriptors:
        try:
            target = os.readlink(os.path.join(folder, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    return inodes


def bound(kind, inodes):
    with open("/proc/net/" + kind) as f:
        next(f)
        for line in f:
            fields = line.split()
            if len(fields) < 10 or fields[3] != STATES[kind] or fields[9] not in inodes:
                continue
            address, port = fields[1].split(":")
            yield "%s %s %d" % (kind, socket.inet_ntoa(struct.pack("<I", int(address, 16))),
                                int(port, 16))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("usage: ")[1])
    inodes = set()
    for pid in engine_pids(sys.argv[1], sys.argv[2]):
        inodes |= socket_inodes(pid)
    for kind in STATES:
        for line in bound(kind, inodes):
            print(line)


if __name__ == "__main__":
    main()
