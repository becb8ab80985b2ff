# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The sandbox that whatever touches a program's code runs in (its builds,
gdb with the recorder's gdb side, the checked build, the program): bubblewrap
with every namespace of its own (no network, no other process, no other
file of the machine), /usr read-only, the recorder read-only, a private
/tmp, the run's work folder read-only but for the folder its tools write
(job.OUT) and the program's own folder (job.RUN, a bounded tmpfs of its
own), no capability, no environment but a plain PATH, a control group of
the run's own where the machine gives one (cgroups.py), and a limit on the
size of a file.

Started as root, a run drops to a user id of the sandbox's own, which no
account and no other process of the machine has (systemd's range for
users made for one service's run), so that nothing else on the machine can
reach what the run may write; the work folder stays root's, entered by
that id's group alone.
"""

import fcntl
import grp
import os
import pwd
import resource
import shutil
import tempfile

from .cgroups import Groups
from .job import folders, make_folders
from .processes import end_naming, user_tasks

# The recorder's own files that gdb and the reaper read inside the sandbox: this package.
RECORDER = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# How many more processes a run may start than its user runs when it starts, where no control group
# bounds the run: a fork without end stops there.
PROCESSES = 128
# The processes and threads of one run's control group: the builds, gdb, the checked build, the
# program and what it starts, together.
TASKS = 192
# The private /tmp of a run (the compiler's temporary files), and the program's own folder: memory,
# so bounded, and counted in the run's control group.
TMP_BYTES = 512 << 20
RUN_BYTES = 128 << 20
# The largest file any command of a run may write (a binary, the steps): past it the kernel stops it.
FILE_BYTES = 256 << 20
# The user ids a root's sandbox takes its own from: systemd keeps them for users made for one
# service's run, never an account's.
RUN_IDS = range(61184, 65520)
LOCKS = "/run/containerdemos-ids"


def available():
    """Whether bubblewrap is installed."""
    return shutil.which("bwrap") is not None


def make_readable(folder):
    """Lets every user read FOLDER, a tree of this process's own that no one else has written: folders
    0755, files 0644, a link left as it is."""
    for place, _, files in os.walk(folder):
        os.chmod(place, 0o755)
        for name in files:
            path = os.path.join(place, name)
            if not os.path.islink(path):
                os.chmod(path, 0o644, follow_symlinks=False)


def taken_ids():
    """The user and group ids that an account, a group or a running process has."""
    taken = {entry.pw_uid for entry in pwd.getpwall()} | {entry.gr_gid for entry in grp.getgrall()}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                taken.add(os.stat(f"/proc/{entry}").st_uid)
            except OSError:
                continue
    return taken


def own_id():
    """A user id (and group id, the same number) for this sandbox alone, held by a lock for its life:
    (id, the lock's open file)."""
    os.makedirs(LOCKS, mode=0o700, exist_ok=True)
    taken = taken_ids()
    for number in RUN_IDS:
        if number in taken:
            continue
        lock = os.open(os.path.join(LOCKS, str(number)), os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return number, lock
        except OSError:
            os.close(lock)
    raise OSError("no user id is free for the sandbox")


class Confined:
    """How the commands of one run are started: the command PREFIX, the run's control GROUP (None where
    the machine gives none), the user id OWNER that owns what the run writes, and the run's WORK folder
    (where its commands name it). Ending it ends every process of the group, or, without one, every
    process that names WORK; closing it ends them and removes the group."""

    def __init__(self, prefix, group=None, owner=None, work=None):
        self.prefix, self.group, self.work = list(prefix), group, work
        self.owner = os.getuid() if owner is None else owner

    def end(self):
        """Ends every process of the run; they may be started again (the group stays)."""
        if self.group is not None:
            self.group.end()
        elif self.work is not None:
            end_naming(self.work)

    def close(self):
        if self.group is None:
            self.end()
        else:
            self.group.close()  # its processes ended, and the group removed
            self.group = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def confinement(launcher, work):
    """The Confined of a run in WORK that LAUNCHER gives (a Sandbox's launcher, a function of the work
    folder that gives a prefix, a prefix, or nothing), WORK's OUT and RUN folders made first."""
    make_folders(work)
    made = launcher(work) if callable(launcher) else launcher
    return made if isinstance(made, Confined) else Confined(made or [])


class Sandbox:
    """Makes the Confined that runs the commands of a recording in the sandbox (the recorder's
    launcher): one per run folder, which it binds as the module says."""

    def __init__(self, readable=(), memory_bytes=768 << 20):
        self.readable = list(readable)  # more folders that every run reads (the precompiled headers)
        self.memory_bytes = memory_bytes  # what the run's group may hold (the recording's memory limit)
        self.root = os.geteuid() == 0
        self.lock = None
        if self.root:
            self.uid, self.lock = own_id()
        else:
            self.uid = os.getuid()
        self.gid = self.uid if self.root else os.getgid()
        self.groups = Groups.find()
        # The recorder as a folder of its own, that the run's user can read wherever the repository
        # stands, with its bytecode: the gdb side of every run then starts without compiling it.
        self.copy = tempfile.mkdtemp(prefix="recorder-")
        self.recorder_copy = os.path.join(self.copy, "stepper")
        shutil.copytree(RECORDER, self.recorder_copy, ignore=shutil.ignore_patterns("__pycache__"))
        # Imported here, where it is used: with what it brings in, it took a tenth of the package's import,
        # which every recording waits for before its builds start.
        import compileall  # pylint: disable=import-outside-toplevel

        compileall.compile_dir(self.recorder_copy, quiet=1)
        make_readable(self.copy)

    @property
    def bounded_per_run(self):
        """Whether each run's memory and processes are bounded by a control group of its own."""
        return self.groups is not None

    def close(self):
        shutil.rmtree(self.copy, ignore_errors=True)
        if self.groups is not None:
            self.groups.close()
        if self.lock is not None:
            os.close(self.lock)

    def process_limit(self):
        """The process limit of a run without a group: PROCESSES more than its user runs now, never
        above the limit it has."""
        soft, _ = resource.getrlimit(resource.RLIMIT_NPROC)
        wanted = user_tasks(self.uid) + PROCESSES
        return wanted if soft == resource.RLIM_INFINITY else min(soft, wanted)

    def launcher(self, work):
        """The Confined of the commands a recording runs in WORK, its folder, which this process made:
        WORK read-only to them, its OUT folder theirs to write, its RUN folder the program's (made by
        confinement, which calls it)."""
        out, run = folders(work)
        if self.root:
            # Made just now by root, empty: handed over before any of the run's commands starts.
            for folder in (out, run):
                os.chown(folder, self.uid, self.gid)
            os.chown(work, 0, self.gid)
            os.chmod(work, 0o750)
        group = self.groups.make(self.memory_bytes, TASKS) if self.groups is not None else None
        limits = [f"--fsize={FILE_BYTES}"] + ([] if group else [f"--nproc={self.process_limit()}"])
        prefix = ["prlimit", *limits, "--"]
        if self.root:
            prefix = ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups",
                      "--inh-caps=-all"] + prefix
        if group is not None:
            prefix = group.prefix() + prefix
        return Confined(prefix + [
            "bwrap", "--unshare-all", "--unshare-user", "--disable-userns", "--cap-drop", "ALL",
            "--die-with-parent", "--new-session",
            "--ro-bind", "/usr", "/usr", "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64",
            "--symlink", "usr/bin", "/bin", "--symlink", "usr/sbin", "/sbin",
            "--ro-bind", "/etc/ld.so.cache", "/etc/ld.so.cache", "--ro-bind-try", "/etc/fonts", "/etc/fonts",
            "--proc", "/proc", "--dev", "/dev", "--size", str(TMP_BYTES), "--tmpfs", "/tmp",
            "--ro-bind", self.recorder_copy, RECORDER,
            *[argument for folder in self.readable for argument in ("--ro-bind", folder, folder)],
            "--ro-bind", work, work, "--bind", out, out, "--size", str(RUN_BYTES), "--tmpfs", run,
            "--remount-ro", "/",
            "--clearenv", "--setenv", "PATH", "/usr/bin:/bin", "--setenv", "HOME", "/tmp",
            "--setenv", "LC_ALL", "C.UTF-8", "--setenv", "PYTHONDONTWRITEBYTECODE", "1", "--"],
            group, self.uid, work)

