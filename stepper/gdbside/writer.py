# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The steps' file of a recording: each step packed (trace.Packer) and
written as one line, flushed often enough that a run the driver cuts keeps
the steps taken until then.

Where gdb may run on two cores or more, a process of its own, forked from
gdb before the program starts, packs and writes the steps on a core that gdb
and the program (held together on one: cores.py) leave free; gdb hands it
each step and goes on. A value that is the very object of the step before
at the same place (the reader's kept values) is handed as its place alone,
and the process puts its own copy of that value back there: the packer
then knows it again by its identity, as it would in gdb, and writes the
same bytes either way.
"""

import os
import pickle
import select
import signal
import struct
import time
import traceback

from ..trace import Packer, step_line

FLUSH_SECONDS = 0.05  # the longest the steps written stay in a buffer
HANDED_BYTES = 1 << 16  # the steps gdb holds back before it hands them over in one write
LENGTH = struct.Struct("<I")  # the length before each handed step
PR_SET_PDEATHSIG = 1  # prctl's option: the signal a process gets when its parent ends


def places(step):
    """Each value of STEP that the packer packs, with its place: (place, the dict that holds it, its
    key): the frames' arguments and locals, then the objects made with new."""
    for index, frame in enumerate(step["stack"]):
        for group in ("args", "locals"):
            holder = frame.get(group) or {}
            for name in holder:
                yield (index, frame.get("id"), group, name), holder, name
    for index, entry in enumerate(step.get("heap") or ()):
        yield ("heap", index, entry.get("address")), entry, "value"


def shared(step, last):
    """The places where STEP holds an object (a dict or a list) as it was at the step before, of which
    LAST gives each place's object; and each place's object now."""
    kept, now = [], {}
    for place, holder, key in places(step):
        value = holder[key]
        if isinstance(value, (dict, list)):
            now[place] = value
            if last.get(place) is value:
                kept.append(place)
    return kept, now


class StepsFile:
    """The steps packed and written to the file at PATH, by gdb itself, or by the process of its own
    (serve); PIDS, the processes it has working beside gdb: none."""

    pids = ()

    def __init__(self, path):
        self.file = open(path, "w", encoding="utf-8")  # pylint: disable=consider-using-with
        self.packer = Packer()  # each value is written once; again, by its number

    def write(self, step, packed=True):
        """Writes STEP, its values packed unless PACKED is false (a step with none: the end)."""
        self.file.write(step_line(self.packer.pack_step(step) if packed else step) + "\n")

    def flush(self):
        self.file.flush()

    def close(self):
        self.file.close()


class StepsProcess:
    """The steps handed to a process of their own, which packs and writes them to the file at PATH; its
    id is PID. Made before the program starts: the process holds nothing of it."""

    def __init__(self, path):
        # Closed on exec, as os.pipe makes them: the program, which gdb starts after, never holds
        # either, so what the process unpickles is gdb's alone.
        steps_read, self.pipe = os.pipe()
        done_read, done_write = os.pipe()
        gdb_pid = os.getpid()
        self.pid = os.fork()
        if self.pid == 0:
            status = 1
            try:
                os.close(self.pipe)
                os.close(done_read)
                alone(gdb_pid, (0, 1, 2, steps_read, done_write))
                serve(steps_read, path)
                os.write(done_write, b"\0")
                status = 0
            except BaseException:  # pylint: disable=broad-except
                # Into gdb's log, which the driver shows where the recording fails; written straight to
                # the file, not through gdb's own streams, of which this copy runs nothing.
                os.write(2, traceback.format_exc().encode("utf-8", "replace"))
            finally:
                os._exit(status)  # nothing of gdb's own ending runs in this copy of it
        os.close(steps_read)
        os.close(done_write)
        self.pids = (self.pid,)
        self.done = done_read
        self.handed, self.size = [], 0
        self.last = {}  # each place's value at the step handed before

    def write(self, step, packed=True):
        """Hands STEP over, its values packed unless PACKED is false; a value that is the very object of
        the step before at the same place is handed as its place alone."""
        kept = []
        if packed:
            kept, self.last = shared(step, self.last)
            if kept:
                step = thinned(step, set(kept))
        message = pickle.dumps((packed, step, kept), protocol=pickle.HIGHEST_PROTOCOL)
        self.handed += (LENGTH.pack(len(message)), message)
        self.size += LENGTH.size + len(message)
        if self.size >= HANDED_BYTES:
            self.flush()

    def flush(self):
        """Hands over the steps held back."""
        data = memoryview(b"".join(self.handed))
        self.handed, self.size = [], 0
        try:
            while data:
                data = data[os.write(self.pipe, data):]
        except OSError as error:
            gone(f"it could not be handed the steps ({error})")

    def close(self):
        """Hands over the last steps and waits for the process to have written them all. Where the
        process has ended or fails, so does gdb (gone)."""
        self.flush()
        os.close(self.pipe)
        said = b""
        while True:
            chunk = os.read(self.done, 16)
            if not chunk:
                break
            said += chunk
        os.close(self.done)
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass  # gdb waits for any process of its own that ends, and may have taken its status
        if said != b"\0":
            gone("it did not write every step")


def gone(why):
    """Ends gdb, and so the recording, where the process that writes the steps has failed or was ended:
    nothing it records could be kept. The driver then says the recording failed, with gdb's log, which
    holds WHY and the process's own error, if it had one."""
    os.write(2, f"The process that writes the steps has ended: {why}.\n".encode("utf-8", "replace"))
    os._exit(1)  # as start.py's end: the driver ends the program and whatever it started


def thinned(step, kept):
    """A copy of STEP with the value at each place of KEPT left out (None); STEP is left as it is."""
    step = dict(step, stack=[dict(frame, **{group: dict(frame[group]) for group in ("args", "locals")
                                            if group in frame}) for frame in step["stack"]])
    if "heap" in step:
        step["heap"] = [dict(entry) for entry in step["heap"]]
    for place, holder, key in places(step):
        if place in kept:
            holder[key] = None
    return step


def alone(gdb_pid, keep):
    """Makes this copy of gdb a process of its own: ended with gdb (by the kernel, even where gdb is
    killed), with the default action for each signal gdb handles, and none of gdb's files but KEEP."""
    import ctypes  # pylint: disable=import-outside-toplevel
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    if os.getppid() != gdb_pid:
        os._exit(1)  # gdb ended before the kernel was told
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGQUIT, signal.SIGHUP, signal.SIGCHLD, signal.SIGPIPE):
        signal.signal(number, signal.SIG_DFL)
    for name in os.listdir("/proc/self/fd"):
        if int(name) not in keep:
            try:
                os.close(int(name))
            except OSError:
                pass  # the folder's own, closed with its listing


def serve(pipe, path):
    """Reads the steps handed through the file descriptor PIPE until gdb closes it, and packs and writes
    each to the file at PATH, flushed at least every FLUSH_SECONDS."""
    last, out = {}, StepsFile(path)
    try:
        flushed, pending = time.monotonic(), bytearray()
        while True:
            ready, _, _ = select.select([pipe], [], [], FLUSH_SECONDS)
            if ready:
                chunk = os.read(pipe, 1 << 20)
                if not chunk:
                    break
                pending += chunk
                start = 0
                while len(pending) - start >= LENGTH.size:
                    (length,) = LENGTH.unpack_from(pending, start)
                    if len(pending) - start - LENGTH.size < length:
                        break
                    begin = start + LENGTH.size
                    packed, step, kept = pickle.loads(pending[begin:begin + length])
                    start = begin + length
                    if packed:
                        last = restored(step, kept, last)
                    out.write(step, packed)
                del pending[:start]
            now = time.monotonic()
            if now - flushed > FLUSH_SECONDS:
                out.flush()
                flushed = now
    finally:
        out.close()


def restored(step, kept, last):
    """Puts back into STEP the object LAST holds at each place of KEPT; returns each place's object now."""
    kept = set(kept)
    for place, holder, key in places(step):
        if place in kept:
            holder[key] = last[place]
    return shared(step, {})[1]
