# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The processes of a run, found through /proc by their session: what they
hold in memory, and ending them all.
"""

import os
import signal
import time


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


def end_session(session):
    """Ends every process of SESSION: gdb, the program and whatever the program started."""
    for _ in range(3):
        pids = session_processes(session)
        if not pids:
            return
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.05)
