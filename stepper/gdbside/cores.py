# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""gdb and the program it records kept on one core. They take turns: at
every stop the program waits for gdb, and gdb for the program at every
continue. On two cores each turn woke the other core, which cost a step
about half again (the 300-int sort's 97,353 steps in 116 s on two cores,
77 s on one). Held to the core gdb runs on, a turn is a switch on one core;
every half second, where the two had less of the core than FAIR_SHARE of
that time (other work has taken part of it), they are let go on every core
they may use for a moment, so that the system can move them, and held again
on the core gdb is then on. Let go every half second whatever their share,
a run took about a fourteenth longer: each moment let go, the two ran on two
cores again.
"""

import os
import time

HOLD_SECONDS = 0.5  # how long the two stay on one core before they are let go
FREE_SECONDS = 0.02  # how long they are let go, for the system to place gdb anew
# The share of a core's time the two must have had, held, to stay held: alone on it they have all of it
# (0.93 to 1.02 in a run, the clock's ticks counting to a hundredth of a second).
FAIR_SHARE = 0.85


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


def cpu_seconds(pid):
    """The processor time of the calling thread (gdb's) and of the main thread of the process PID (0
    where it is gone), in seconds: the two that take turns. The program's other threads are other work
    on the core, as another process's is."""
    try:
        with open(f"/proc/{pid}/task/{pid}/stat", encoding="ascii") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        program = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # its utime and stime
    except (OSError, ValueError, IndexError):
        program = 0.0
    return time.thread_time() + program


class SharedCore:
    """Holds gdb's thread, and each thread of the program (whose process id PROGRAM gives, 0 for none
    yet), on one core. Where only one core may be used, or the system refuses a move (a set of cores
    changed under it), it does nothing more: the recording goes on as it would without it. USED gives
    the processor time the two have had (cpu_seconds, by default); ASIDE, the processes that work beside
    them (the steps' writer), kept off their core while it has others."""

    def __init__(self, program, used=None, aside=tuple):
        self.program = program
        self.used = used or (lambda: cpu_seconds(self.program()))
        self.aside = aside
        self.allowed = os.sched_getaffinity(0)
        self.cores = set(self.allowed)  # every core they may use, whatever happens to allowed
        self.held = False
        self.since = time.monotonic()
        self.used_since = 0.0  # the processor time they had had when last held, or last checked held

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
        self.held, self.since, self.used_since = True, time.monotonic(), self.used()

    def look(self, now):
        """At a step, at time NOW: lets the two go once they were held long enough with less than their
        fair share of the core, and holds them again once the system had its moment to place gdb."""
        if len(self.allowed) < 2:
            return
        if self.held and now - self.since > HOLD_SECONDS:
            used = self.used()
            if used - self.used_since >= FAIR_SHARE * (now - self.since):
                self.since, self.used_since = now, used  # the core is theirs: held on
                return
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
        """Moves gdb's thread and the program's threads to CORES, and the processes aside to the other
        cores, if any: whether the system let gdb's move."""
        try:
            os.sched_setaffinity(0, cores)
        except OSError:
            return False
        others = self.cores - set(cores) or cores
        for tid, where in [(tid, cores) for tid in threads_of(self.program())] + [(pid, others) for pid in self.aside()]:
            try:
                os.sched_setaffinity(tid, where)
            except OSError:
                pass  # ended meanwhile, or not the recorder's to move
        return True
