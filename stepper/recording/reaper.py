# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Runs a command as a child subreaper, so that nothing a recorded program
starts outlives its recording: every process the command starts, in any
session (a setsid() does not escape it), is adopted here when its parent
ends, and all of them are ended when the command ends or this process is
asked to end (SIGTERM, SIGHUP or SIGINT). It ends with the command's status,
or dies of the command's signal.

    python3 stepper/recording/reaper.py COMMAND...
"""

import os
import signal
import sys
import time

PR_SET_CHILD_SUBREAPER = 36  # prctl's option, from <linux/prctl.h>


def descendants(pid):
    """The processes below PID, from /proc's lists of each thread's children."""
    found, waiting = [], [pid]
    while waiting:
        parent = waiting.pop()
        try:
            threads = os.listdir(f"/proc/{parent}/task")
        except OSError:
            continue
        for thread in threads:
            try:
                with open(f"/proc/{parent}/task/{thread}/children", encoding="ascii") as children:
                    pids = [int(child) for child in children.read().split()]
            except (OSError, ValueError):
                continue
            found += pids
            waiting += pids
    return found


def reap():
    """Collects every child that has ended, so that none stays a zombie."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def kill(pids):
    """Kills each of PIDS at once; one that has ended already is passed over."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def end_all():
    """Ends every process below this one, those adopted since too, until none is left."""
    for _ in range(200):
        pids = descendants(os.getpid())
        if not pids:
            return
        kill(pids)
        reap()
        time.sleep(0.01)


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    # Imported where the command runs alone: the driver imports this module's functions, not its prctl.
    import ctypes  # pylint: disable=import-outside-toplevel

    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.stderr.write(f"reaper: prctl: {os.strerror(ctypes.get_errno())}\n")
        return 1

    def asked_to_end(number, _frame):
        end_all()
        os._exit(128 + number)

    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, asked_to_end)
    # Started as subprocess would start it (no file but the standard three, SIGPIPE and SIGXFSZ as the
    # system sets them, not as Python does), without importing it: a third of this script's start.
    os.closerange(3, os.sysconf("SC_OPEN_MAX"))
    child = os.posix_spawnp(argv[1], argv[1:], os.environ, setsigdef=(signal.SIGPIPE, signal.SIGXFSZ))
    status = os.waitstatus_to_exitcode(os.waitpid(child, 0)[1])  # a signal's as its negative
    end_all()
    if status < 0:
        # Dies of the command's own signal, so that whoever waits for it sees that signal.
        signal.signal(-status, signal.SIG_DFL)
        os.kill(os.getpid(), -status)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
