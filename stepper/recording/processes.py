# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The processes of a run, found through /proc by their session: what they
hold in memory, and ending them all.
"""

import _thread
import contextlib
import os
import select
import threading
import signal
import subprocess
import sys
import time

from .reaper import descendants, kill

REAPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reaper.py")
CONFINE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "confine.py")


def session_processes(session):
    """The processes of the session SESSION (gdb's, which the program and whatever it starts are in)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="latin-1") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            if int(fields[3]) == session:  # the session id, the 6th field of stat
                found.append(int(entry))
        except (OSError, IndexError, ValueError):
            continue
    return found


def naming(folder):
    """The processes of this machine whose command line names FOLDER or a path in it."""
    inside = os.fsencode(folder).rstrip(b"/") + b"/"
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                arguments = cmdline.read().split(b"\0")
        except OSError:
            continue
        if any(argument == inside[:-1] or argument.startswith(inside) for argument in arguments):
            found.append(int(entry))
    return found


def end_naming(folder):
    """Ends every process whose command line names FOLDER (a run's work folder, which its sandbox
    binds): what is left of a run without a control group once its first process is gone, a sandbox's
    first process that outlived it among them (its pid namespace ends with it)."""
    end_found(lambda: [pid for pid in naming(folder) if pid != os.getpid()])


def user_tasks(uid):
    """How many processes and threads the user UID runs (by real user id), as the kernel counts them
    against a process limit."""
    total = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/status", encoding="latin-1") as status:
                fields = dict(line.split(":", 1) for line in status if ":" in line)
            if int(fields["Uid"].split()[0]) == uid:
                total += int(fields["Threads"])
        except (OSError, KeyError, IndexError, ValueError):
            continue
    return total


def resident_bytes(pids):
    """The resident memory of the processes PIDS, in bytes."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/statm", encoding="ascii") as statm:
                total += int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        except (OSError, IndexError, ValueError):
            continue
    return total


def end_found(find):
    """Kills the processes FIND gives, looking again (three times at most) for those a fork made
    meanwhile, until it gives none."""
    for _ in range(3):
        pids = find()
        if not pids:
            return
        kill(pids)
        time.sleep(0.05)


def end_session(session):
    """Ends every process of SESSION: gdb, the program and whatever the program started."""
    end_found(lambda: session_processes(session))


class Stoppable:
    """A command that another thread may end, before it starts or while it runs: once ended, it starts
    no more."""

    def __init__(self):
        self.lock = threading.Lock()
        self.process = None
        self.ended = False

    def start(self, command, **options):
        """Starts COMMAND with Popen's OPTIONS and returns its process; None where it was ended first."""
        with self.lock:
            if self.ended:
                return None
            self.process = subprocess.Popen(command, **options)
            return self.process

    def end(self):
        """Kills it if it runs, and keeps it from starting."""
        with self.lock:
            self.ended = True
            if self.process is not None and self.process.poll() is None:
                self.process.kill()


def confined(folder, limits, stack=True):
    """The prefix that runs the program in FOLDER with LIMITS (its stack too, where STACK) and the right
    to write files there alone (confine.py), on the driver's Python, as the reaper runs."""
    return [sys.executable, CONFINE, f"--write={folder}", f"--fsize={limits.file_bytes}"] + \
        ([f"--stack={limits.stack_bytes}"] if stack else []) + ["--"]


def reaped(launcher, command):
    """COMMAND, run by LAUNCHER, under the reaper (reaper.py): whatever it starts ends with it."""
    return list(launcher) + [sys.executable, REAPER] + list(command)


@contextlib.contextmanager
def ended_soon(process):
    """A function that waits at most SECONDS for PROCESS to end, and returns at once when it does (by
    a pidfd of it; where the kernel has none, it waits the SECONDS): a run's end is seen when it comes,
    not at the next look."""
    try:
        pidfd = os.pidfd_open(process.pid)
    except (AttributeError, OSError):
        yield time.sleep
        return
    try:
        yield lambda seconds: select.select([pidfd], [], [], seconds)
    finally:
        os.close(pidfd)


def stop(process):
    """Ends PROCESS, started under the reaper in a session of its own: asked first, so that the reaper
    ends every process it adopted, then whatever is left of its session killed."""
    if process.poll() is None:
        try:
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=5)
        except (OSError, subprocess.TimeoutExpired):
            pass
    end_session(process.pid)
    process.wait()


def run_processes(pid, sessions=True):
    """The processes of the run started as PID under the reaper: those below it, which the reaper
    adopts from any session, and, where SESSIONS (a search of all /proc), its session's."""
    return sorted(set(session_processes(pid) if sessions else [pid]) | set(descendants(pid)))


class MemoryGuard:
    """Bounds this process's own resident memory while it makes a page: a thread looks every tenth of
    a second and, past LIMIT bytes, interrupts the main thread once (a KeyboardInterrupt there), with
    .exceeded set to say why."""

    def __init__(self, limit):
        self.limit, self.exceeded = limit, False
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)

    def watch(self):
        while not self.done.wait(0.1):
            if resident_bytes([os.getpid()]) > self.limit:
                self.exceeded = True
                _thread.interrupt_main()
                return

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()
        return False
