# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The sandbox that whatever touches a program's code runs in (its builds,
gdb with the recorder's gdb side, the checked build, the program): bubblewrap
with every namespace of its own (no network, no other process, no other
file of the machine), /usr read-only, the recorder read-only, a private
/tmp and the run's own folder writable, no capability, no environment but a
plain PATH, and a limit on processes. Started as root, a run drops to the
unprivileged user nobody first, since the kernel holds root to no such limit.
"""

import compileall
import os
import pwd
import resource
import shutil
import tempfile

from .processes import user_tasks

# The recorder's own files that gdb and the reaper read inside the sandbox: this package.
RECORDER = os.path.dirname(os.path.abspath(__file__))
# How many more processes a run may start than its user runs when it starts: a fork without end
# stops there. (The limit counts every process of the user, in any sandbox or none.)
PROCESSES = 128
# The private /tmp of a run (the compiler's temporary files): memory, so bounded.
TMP_BYTES = 512 << 20


def hand_over(folder, owner=None, readable=False):
    """Gives FOLDER and everything in it to OWNER, a (uid, gid), where given; where READABLE, lets all
    read it and none but its owner write. A symbolic link is left as it is, not followed."""
    for place, _, files in os.walk(folder):
        for path in [place] + [os.path.join(place, name) for name in files]:
            if os.path.islink(path):
                continue
            if owner is not None:
                os.chown(path, *owner)
            if readable:
                os.chmod(path, 0o755 if path == place else 0o644)


def available():
    """Whether bubblewrap is installed."""
    return shutil.which("bwrap") is not None


class Sandbox:
    """Makes the command prefix that runs a command of a recording in the sandbox (the recorder's
    launcher): one per run folder, which it binds writable."""

    def __init__(self, readable=()):
        self.readable = list(readable)  # more folders that every run reads (the precompiled headers)
        self.root = os.geteuid() == 0
        self.user = pwd.getpwnam("nobody") if self.root else None
        # The recorder as a folder of its own, that nobody can read wherever the repository stands,
        # with its bytecode: the gdb side of every run then starts without compiling it.
        self.copy = tempfile.mkdtemp(prefix="recorder-")
        self.recorder_copy = os.path.join(self.copy, "stepper")
        shutil.copytree(RECORDER, self.recorder_copy, ignore=shutil.ignore_patterns("__pycache__"))
        compileall.compile_dir(self.recorder_copy, quiet=1)
        hand_over(self.copy, readable=True)

    def close(self):
        shutil.rmtree(self.copy, ignore_errors=True)

    def process_limit(self):
        """The process limit of a run: PROCESSES more than its user (nobody, where the server is root's)
        runs now, never above the limit it has."""
        soft, _ = resource.getrlimit(resource.RLIMIT_NPROC)
        wanted = user_tasks(self.user.pw_uid if self.root else os.getuid()) + PROCESSES
        return wanted if soft == resource.RLIM_INFINITY else min(soft, wanted)

    def launcher(self, work):
        """The prefix of each command the recording runs in WORK, its folder: WORK handed to the
        unprivileged user where the studio runs as root."""
        if self.root:
            hand_over(work, (self.user.pw_uid, self.user.pw_gid))
        prefix = ["prlimit", f"--nproc={self.process_limit()}", "--"]
        if self.root:
            prefix = ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}", "--clear-groups",
                      "--inh-caps=-all"] + prefix
        return prefix + [
            "bwrap", "--unshare-all", "--unshare-user", "--disable-userns", "--cap-drop", "ALL",
            "--die-with-parent", "--new-session",
            "--ro-bind", "/usr", "/usr", "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64",
            "--symlink", "usr/bin", "/bin", "--symlink", "usr/sbin", "/sbin",
            "--ro-bind", "/etc/ld.so.cache", "/etc/ld.so.cache",
            "--proc", "/proc", "--dev", "/dev", "--size", str(TMP_BYTES), "--tmpfs", "/tmp",
            "--ro-bind", self.recorder_copy, RECORDER,
            *[argument for folder in self.readable for argument in ("--ro-bind", folder, folder)],
            "--bind", work, work,
            "--remount-ro", "/",
            "--clearenv", "--setenv", "PATH", "/usr/bin:/bin", "--setenv", "HOME", "/tmp",
            "--setenv", "LC_ALL", "C.UTF-8", "--setenv", "PYTHONDONTWRITEBYTECODE", "1", "--"]
