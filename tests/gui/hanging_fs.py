#!/usr/bin/python3
"""Starts a program with a folder that never answers, as a stalled network mount does.

    hanging_fs.py MOUNTPOINT -- PROGRAM [ARGS...]

Run it inside a private mount namespace (unshare -m --propagation private): it mounts a FUSE file
system at MOUNTPOINT that completes the kernel's handshake and then answers nothing, so every
lookup, open or listing below MOUNTPOINT waits. A server process keeps the mount; the script then
becomes PROGRAM (same process id). The mount ends with the namespace, when both are gone.
Needs root and /dev/fuse.
"""

import ctypes
import ctypes.util
import os
import signal
import struct
import sys

FUSE_INIT = 26
MS_NOSUID, MS_NODEV = 2, 4


def serve(fd):
    request = os.read(fd, 1 << 17)
    _length, opcode, unique = struct.unpack_from("<IIQ", request)
    if opcode == FUSE_INIT:
        # fuse_init_out: major, minor, max_readahead, flags, max_background, congestion_threshold,
        # max_write, time_gran, max_pages, map_alignment, flags2, unused[7]
        body = struct.pack("<IIIIHHIIHHI7I", 7, 31, 0, 0, 0, 0, 4096, 0, 0, 0, 0, *([0] * 7))
        os.write(fd, struct.pack("<IiQ", 16 + len(body), 0, unique) + body)
    # Requests are never read: they stay queued, and whoever waits on one can still be killed,
    # as with a network mount whose server went away.
    while True:
        signal.pause()


def main():
    args = sys.argv[1:]
    if len(args) < 3 or args[1] != "--":
        raise SystemExit(__doc__)
    mountpoint, program = args[0], args[2:]
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    fd = os.open("/dev/fuse", os.O_RDWR)
    options = "fd=%d,rootmode=40000,user_id=0,group_id=0,allow_other" % fd
    if libc.mount(b"hanging", mountpoint.encode(), b"fuse", MS_NOSUID | MS_NODEV, options.encode()) != 0:
        raise SystemExit("mount: " + os.strerror(ctypes.get_errno()))
    # The server is a grandchild, so the program never has to reap it.
    child = os.fork()
    if child == 0:
        if os.fork() == 0:
            serve(fd)
        os._exit(0)
    os.waitpid(child, 0)
    os.close(fd)
    os.execvp(program[0], program)


if __name__ == "__main__":
    main()
