# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""gdb and the program it records kept on one core. They take turns: at
every stop the program waits for gdb, and gdb for the program at every
continue. On two cores each turn woke the other core, which cost a step
about half again (the 300-int sort's 97,353 steps in 116 s on two cores,
77 s on one). Held to the core gdb runs on, a turn is a switch on one core;
every half second they are let go on every core they may use for a moment,
so that the system can move them off a core that other work has taken,
and held again on the core gdb is then on.
"""

import os
import time

HOLD_SECONDS = 0.5  # how long the two stay on one core before they are let go
FREE_SECONDS = 0.02  # how long they are let go, for the system to place gdb anew


def current_core():
    """The core the calling thread last ran on (the 39th field of its stat)."""
    with open("/proc/thread-self/stat", encoding="ascii") as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[36])


def threads_of(pid):
    """The thread ids of the process PID; none where it is gone."""
    try:
        return [int(tid) for tid in os.listdir(f"/proc/{pid}/task")]
    except (OSError, ValueError):
        return []


class SharedCore:
    """Holds gdb's thread, and each thread of the program (whose process id PROGRAM gives, 0 for none
    yet), on one core. Where only one core may be used, or the system refuses a move (a set of cores
    changed under it), it does nothing more: the recording goes on as it would without it."""

    def __init__(self, program):
        self.program = program
        self.allowed = os.sched_getaffinity(0)
        self.held = False
        self.since = time.monotonic()

    def hold(self):
        """Holds gdb, and the program if it runs, on the core gdb is on now; a program started after
        inherits it."""
        if len(self.allowed) < 2:
            return
        try:
            core = current_core()
        except (OSError, ValueError, IndexError):
            self.stop()
            return
        self.set({core} & self.allowed or self.allowed)
        self.held, self.since = True, time.monotonic()

    def look(self, now):
        """At a step, at time NOW: lets the two go once they were held long enough, and holds them again
        once the system had its moment to place gdb."""
        if len(self.allowed) < 2:
            return
        if self.held and now - self.since > HOLD_SECONDS:
            self.set(self.allowed)
            self.held, self.since = False, now
        elif not self.held and now - self.since > FREE_SECONDS:
            self.hold()

    def stop(self):
        """Lets the two go on every core they may use, for good."""
        allowed, self.allowed = self.allowed, set()
        self.move(allowed)

    def set(self, cores):
        """Moves the two to CORES; where the system refuses, stops."""
        if not self.move(cores):
            self.stop()

    def move(self, cores):
        """Moves gdb's thread and the program's threads to CORES: whether the system let gdb's move."""
        try:
            os.sched_setaffinity(0, cores)
        except OSError:
            return False
        for tid in threads_of(self.program()):
            try:
                os.sched_setaffinity(tid, cores)
            except OSError:
                pass  # ended meanwhile, or not the recorder's to move
        return True
