# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""A control group of each run's own, so that the kernel bounds what the
run holds (its memory: anonymous, shared and file-backed in memory, memfd,
System V shared memory and tmpfs alike; and its processes) for that run
alone, not for every process of its user.

Three ways to one, the first that the machine allows:

- the cgroup v2 file system, where this process may make groups with the
  memory and pids controllers (root);
- the cgroup v1 memory and pids hierarchies, where it may write them (root
  on a machine that mounts them);
- a scope of systemd's user manager (a learner's desktop), delegated to
  this process, so that it can move the run's processes into it.

Every command of a run enters its group through a few lines of the
system's shell (ENTER), which write its process into each of the group's
folders and then exec the command: a shell starts in a millisecond, and a
recording starts half a dozen commands.

    sh -c ENTER sh FOLDER... -- COMMAND...
"""

import os
import select
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.abspath(__file__)
PREFIX = "containerdemos-"
# Above the memory the driver watches, the kernel's own bound: a run that outgrows the driver's look
# between two of them is ended by the kernel, in its group alone.
KERNEL_MARGIN = 256 << 20

# The shell's lines that put their own process in each folder given before "--" and exec what follows:
# the folders and the command are the shell's arguments, never read as its code. A folder it cannot
# enter ends it with status 125 (the shell says which), before the command starts.
ENTER = 'while [ "$1" != -- ]; do echo $$ > "$1/cgroup.procs" || exit 125; shift; done; shift; exec "$@"'


def mounts():
    """The cgroup file systems of this process's mount namespace: (v2 mount point or None, {v1
    controller: its mount point})."""
    unified, legacy = None, {}
    try:
        with open("/proc/self/mountinfo", encoding="utf-8") as table:
            lines = table.read().splitlines()
    except OSError:
        return None, {}
    for line in lines:
        left, _, right = line.partition(" - ")
        fields, more = left.split(), right.split()
        if len(fields) < 5 or len(more) < 3:
            continue
        point = fields[4].replace("\\040", " ")
        if more[0] == "cgroup2" and unified is None:
            unified = point
        elif more[0] == "cgroup":
            for option in more[2].split(","):
                if option in ("memory", "pids"):
                    legacy.setdefault(option, point)
    return unified, legacy


def own_groups():
    """This process's own group in each hierarchy: {"": v2 path, "memory": v1 path, ...}."""
    found = {}
    with open("/proc/self/cgroup", encoding="utf-8") as table:
        for line in table.read().splitlines():
            _, controllers, path = line.split(":", 2)
            for controller in controllers.split(",") if controllers else [""]:
                found[controller] = path
    return found


def write(path, text):
    with open(path, "w", encoding="ascii") as out:
        out.write(text)


def read_numbers(path):
    """A flat-keyed file of the kernel (memory.stat, memory.events) as {key: number}."""
    try:
        with open(path, encoding="ascii") as table:
            return {key: int(value) for key, value in (line.split() for line in table if line.strip())}
    except (OSError, ValueError):
        return {}


class Group:
    """One run's control group: a folder in each hierarchy that bounds it (one in v2), made with its
    bounds, entered by every command of the run (prefix), watched (memory, processes), ended and
    removed (close)."""

    def __init__(self, folders, version, tasks, holder=None):
        self.folders, self.version, self.holder = list(folders), version, holder
        self.tasks = tasks  # the processes and threads it may hold

    def prefix(self):
        """The command prefix that runs a command inside the group."""
        return ["/bin/sh", "-c", ENTER, "sh", *self.folders, "--"]

    def memory(self):
        """The bytes the run holds in memory that the kernel will not give back by itself: anonymous and
        shared (memfd, System V, tmpfs), and swapped out."""
        stat = read_numbers(os.path.join(self.folders[0], "memory.stat"))
        if self.version == 2:
            return stat.get("anon", 0) + stat.get("shmem", 0) + stat.get("zswapped", 0)
        return stat.get("rss", 0) + stat.get("shmem", 0) + stat.get("swap", 0)

    def out_of_processes(self):
        """Whether the kernel refused the run a process or thread for the group's bound on them."""
        return read_numbers(os.path.join(self.folders[-1], "pids.events")).get("max", 0) > 0

    def out_of_memory(self):
        """Whether the kernel ended a process of the run for the group's memory bound."""
        if self.version == 2:
            return read_numbers(os.path.join(self.folders[0], "memory.events")).get("oom_kill", 0) > 0
        return read_numbers(os.path.join(self.folders[0], "memory.oom_control")).get("oom_kill", 0) > 0

    def processes(self):
        """The run's processes, by the group's own list."""
        found = set()
        for folder in self.folders:
            try:
                with open(os.path.join(folder, "cgroup.procs"), encoding="ascii") as procs:
                    found.update(int(pid) for pid in procs.read().split())
            except OSError:
                continue
        if self.holder is not None:
            found.discard(self.holder.pid)
        return sorted(found)

    def end(self):
        """Kills every process of the run and waits until none is left (a fork racing the kill is caught
        by the next look)."""
        kill = os.path.join(self.folders[0], "cgroup.kill")
        for _ in range(200):
            pids = self.processes()
            if not pids:
                return
            if self.version == 2 and os.path.exists(kill):
                try:
                    write(kill, "1")
                except OSError:
                    pass
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            time.sleep(0.01)

    def close(self):
        """Ends the run's processes and removes the group."""
        self.end()
        if self.holder is not None:
            self.holder.stdin.close()  # the scope's holder ends, and systemd removes the scope
            self.holder.wait()
            return
        for folder in self.folders:
            for _ in range(100):
                try:
                    os.rmdir(folder)
                    break
                except FileNotFoundError:
                    break
                except OSError:
                    time.sleep(0.01)  # its last process not yet gone from the kernel's count


class Groups:
    """Where this process makes its runs' groups (one of the three ways), or None from find()."""

    def __init__(self, version, parents, systemd=False):
        self.version, self.parents, self.systemd = version, parents, systemd
        self.owned = [] if systemd else list(parents)  # the folders made for this process's runs

    @classmethod
    def find(cls):
        """The first way to a group of a run's own that works here, or None."""
        for way in (cls.unified, cls.legacy, cls.user_manager):
            try:
                found = way()
            except (OSError, subprocess.SubprocessError):
                found = None
            if found is not None:
                return found
        return None

    @classmethod
    def unified(cls):
        point, _ = mounts()
        if point is None or os.geteuid() != 0:
            return None
        with open(os.path.join(point, "cgroup.controllers"), encoding="ascii") as controllers:
            if not {"memory", "pids"} <= set(controllers.read().split()):
                return None
        # At the hierarchy's root, which holds no process of its own, so its children may bound theirs.
        parent = os.path.join(point, PREFIX + os.urandom(6).hex())
        os.mkdir(parent)
        try:
            write(os.path.join(point, "cgroup.subtree_control"), "+memory +pids")
            write(os.path.join(parent, "cgroup.subtree_control"), "+memory +pids")
        except OSError:
            os.rmdir(parent)
            return None
        return cls(2, [parent])

    @classmethod
    def legacy(cls):
        _, points = mounts()
        if set(points) != {"memory", "pids"}:
            return None
        own = own_groups()
        parents = []
        try:
            for controller in ("memory", "pids"):
                parent = os.path.join(points[controller], own.get(controller, "/").lstrip("/"),
                                      PREFIX + os.urandom(6).hex())
                os.mkdir(parent)
                parents.append(parent)
        except OSError:
            for parent in parents:
                os.rmdir(parent)
            return None
        return cls(1, parents)

    @classmethod
    def user_manager(cls):
        point, _ = mounts()
        if point is None or os.geteuid() == 0 or shutil.which("systemd-run") is None:
            return None
        probe = subprocess.run(["systemd-run", "--user", "--scope", "--quiet", "--collect", "--", "true"],
                               capture_output=True, timeout=20, check=False)
        if probe.returncode != 0:
            return None
        found = cls(2, [point], systemd=True)
        # A scope bounds a run only where the user manager has the memory and pids controllers, and this
        # process may move one of its children into it (both below the user manager's delegated tree):
        # tried once.
        group = found.make(64 << 20, 16)
        try:
            bounded = all(os.path.exists(os.path.join(group.folders[0], name)) for name in ("memory.max", "pids.max"))
            joined = subprocess.run(group.prefix() + ["true"], capture_output=True, timeout=20, check=False)
            return found if bounded and joined.returncode == 0 else None
        finally:
            group.close()

    def make(self, memory_bytes, tasks):
        """A new group with its bounds: MEMORY_BYTES (the kernel's bound adds KERNEL_MARGIN) and TASKS
        processes and threads."""
        hard = memory_bytes + KERNEL_MARGIN
        if self.systemd:
            return self.scope(hard, tasks)
        name = f"run-{os.urandom(6).hex()}"
        folders = [os.path.join(parent, name) for parent in self.parents]
        made = []
        try:
            for folder in folders:
                os.mkdir(folder)
                made.append(folder)
            if self.version == 2:
                write(os.path.join(folders[0], "memory.max"), str(hard))
                if os.path.exists(os.path.join(folders[0], "memory.swap.max")):
                    write(os.path.join(folders[0], "memory.swap.max"), "0")
                write(os.path.join(folders[0], "pids.max"), str(tasks))
            else:
                write(os.path.join(folders[0], "memory.limit_in_bytes"), str(hard))
                swap = os.path.join(folders[0], "memory.memsw.limit_in_bytes")
                if os.path.exists(swap):
                    write(swap, str(hard))
                write(os.path.join(folders[1], "pids.max"), str(tasks))
        except OSError:
            for folder in made:
                os.rmdir(folder)
            raise
        return Group(folders, self.version, tasks)

    def scope(self, hard, tasks):
        """A scope of the user manager, delegated to this process: its holder (this file, --hold) says
        the scope's folder, and keeps it until its standard input closes."""
        holder = subprocess.Popen(["systemd-run", "--user", "--scope", "--quiet", "--collect", "-p", "Delegate=yes",
                                   "-p", f"MemoryMax={hard}", "-p", "MemorySwapMax=0", "-p", f"TasksMax={tasks}",
                                   "--", sys.executable, HERE, "--hold"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready, _, _ = select.select([holder.stdout], [], [], 20)
        path = holder.stdout.readline().strip() if ready else ""
        if not path.startswith("/"):
            holder.kill()
            holder.wait()
            raise OSError("systemd-run gave no scope")
        return Group([os.path.join(self.parents[0], path.lstrip("/"))], 2, tasks, holder)

    def close(self):
        """Removes the folders made for this process's runs (their runs' groups removed before)."""
        for parent in self.owned:
            try:
                os.rmdir(parent)
            except OSError:
                pass


def main(argv):
    if argv != ["--hold"]:
        sys.exit("usage: python3 stepper/recording/cgroups.py --hold")
    # A scope's holder: says its folder, then waits for the end of its standard input.
    print(own_groups()[""], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main(sys.argv[1:])
