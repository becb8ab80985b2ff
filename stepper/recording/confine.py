# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Runs the recorded program, in place of itself, with its limits and with
the right to write files in its own folder alone: not in the recorder's work
folder above it (where gdb writes the steps, the result and the builds),
nor anywhere else. Reading is left as it was. The write rights are taken
with Landlock, where the kernel has it; without it the program runs with its
limits only.

    python3 stepper/recording/confine.py [--stack=BYTES] [--fsize=BYTES] [--write=FOLDER] -- COMMAND...

It replaces itself by COMMAND (one exec, as gdb's exec-wrapper must), so
gdb and the checked build see the program's own process.
"""

import ctypes
import os
import resource
import sys

# Landlock's system calls (the same numbers on every architecture) and constants, from <linux/landlock.h>.
CREATE_RULESET, ADD_RULE, RESTRICT_SELF = 444, 445, 446
CREATE_RULESET_VERSION = 1
RULE_PATH_BENEATH = 1
PR_SET_NO_NEW_PRIVS = 38
WRITE_FILE = 1 << 1
# Every right to change the file system of its first version: write, remove, make any kind of file.
CHANGES = WRITE_FILE | sum(1 << bit for bit in range(4, 13))
REFER, TRUNCATE = 1 << 13, 1 << 14  # of its versions 2 and 3
# Where a program may write beside its folder: the devices (/dev/null), as a file is written, no more.
DEVICES = "/dev"


class PathBeneath(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("allowed_access", ctypes.c_uint64), ("parent_fd", ctypes.c_int32)]


LIBC = ctypes.CDLL(None, use_errno=True)
LIBC.syscall.restype = ctypes.c_long


def landlock_version():
    """The version of Landlock the kernel has, or 0 where it has none (or it is turned off)."""
    return max(0, LIBC.syscall(CREATE_RULESET, None, ctypes.c_size_t(0), ctypes.c_uint32(CREATE_RULESET_VERSION)))


def confine_writes(folder):
    """Takes from this process, and every process it becomes or starts, the right to change any file
    but beneath FOLDER (and to write a device). Returns whether the kernel could."""
    version = landlock_version()
    if version < 1:
        return False
    handled = CHANGES | (REFER if version >= 2 else 0) | (TRUNCATE if version >= 3 else 0)
    attribute = ctypes.c_uint64(handled)  # the ruleset's first field alone: the rights it handles on files
    ruleset = LIBC.syscall(CREATE_RULESET, ctypes.byref(attribute), ctypes.c_size_t(8), ctypes.c_uint32(0))
    if ruleset < 0:
        return False
    try:
        for path, rights in ((folder, handled), (DEVICES, handled & (WRITE_FILE | TRUNCATE))):
            descriptor = os.open(path, os.O_PATH | os.O_CLOEXEC)
            try:
                rule = PathBeneath(rights, descriptor)
                if LIBC.syscall(ADD_RULE, ctypes.c_int(ruleset), ctypes.c_int(RULE_PATH_BENEATH), ctypes.byref(rule),
                                ctypes.c_uint32(0)) != 0:
                    raise OSError(ctypes.get_errno(), f"landlock_add_rule {path}")
            finally:
                os.close(descriptor)
        if LIBC.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 or \
                LIBC.syscall(RESTRICT_SELF, ctypes.c_int(ruleset), ctypes.c_uint32(0)) != 0:
            raise OSError(ctypes.get_errno(), "landlock_restrict_self")
    finally:
        os.close(ruleset)
    return True


def main(argv):
    if "--" not in argv or argv.index("--") == len(argv) - 1:
        sys.exit(__doc__)
    options, command = argv[:argv.index("--")], argv[argv.index("--") + 1:]
    limits = {"--stack": resource.RLIMIT_STACK, "--fsize": resource.RLIMIT_FSIZE}
    chosen = {}
    for option in options:
        name, _, value = option.partition("=")
        if name not in limits and name != "--write" or not value:
            sys.exit(f"confine.py: unknown option {option}\n{__doc__}")
        chosen[name] = value
    if "--write" in chosen:
        confine_writes(chosen["--write"])
    # The limits last, just before the program replaces this process: a stack of a few KiB is the
    # program's, not Python's.
    for name, limit in limits.items():
        if name in chosen:
            resource.setrlimit(limit, (int(chosen[name]), int(chosen[name])))
    os.execvp(command[0], command)


if __name__ == "__main__":
    main(sys.argv[1:])
