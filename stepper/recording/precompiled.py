# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Precompiled headers for the builds of a recording: the standard headers
a program includes first (its leading `#include <...>` lines, before any
other code), compiled once per set of headers and flags, and given to each
build of such a program with `-include`. They halve a build's time; a
program compiles the same with them as without (its own includes of the
same headers are then empty, by their include guards).

A header is built from the names alone, never from the program's code, in
the launcher the recordings run in (the sandbox), and is only read by the
builds after. A build never waits for one: until it is ready (or if it
could not be made), the build goes without.

The studio keeps its headers in a folder of its own while it runs; the
command line keeps them between its runs, in a cache folder (`cached`):
there a header built by one run is found by the next, built by one run at
a time (a lock per header), and used only while every file it was made of
(the library's headers, as the compiler named them) is as it was then.
"""

import contextlib
import fcntl
import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

from .checked import CHECKED_FLAGS
from .processes import Stoppable
from .driver import BUILD_FLAGS
from .files import open_written
from .job import OUT, RUN
from .sandbox import confinement

# A line of the program before its first other code: blank, a comment of its own, or an include of a
# standard header (a name as the library's are: no quote, no space, no way up).
BLANK_OR_COMMENT = re.compile(r"^\s*(//.*)?$")
INCLUDE = re.compile(r"^\s*#\s*include\s*<([A-Za-z0-9_+\-][A-Za-z0-9_+\-./]*)>\s*(//.*)?$")
HEADER = "std.h"
# The sets of headers kept (each is 30 to 45 megabytes): past them, a folder of this process's own
# builds no more, and a shared one makes room by removing the set least recently used.
MOST = 16
SECONDS = 120  # the longest a header's build may take
ROOM = 2 << 30  # the bytes left free where they are kept, below which none is built: runs need room too
MADE_OF = "made-of.json"  # beside a header: the files it was made of, each with its size and time of change
CACHE_VARIABLE = "DEMOS_HEADER_CACHE"  # the command line's cache folder; set empty, the command keeps none
LEFT_OVER = 3600  # seconds after which a header's unfinished or replaced folder in a cache is removed


def leading_includes(source_bytes):
    """The standard headers SOURCE_BYTES includes before any other code, in order, as a tuple: up to
    the first line that is not blank, a line comment or such an include (a block comment, a macro,
    a line continued, a name with `..` end the list)."""
    names = []
    for line in source_bytes.decode("utf-8", "replace").splitlines():
        if line.endswith("\\"):
            break
        include = INCLUDE.match(line)
        if include and ".." not in include.group(1).split("/"):
            names.append(include.group(1))
        elif not BLANK_OR_COMMENT.match(line):
            break
    return tuple(dict.fromkeys(names))


def cache_folder(environ):
    """The folder where the command line keeps its headers between runs, from ENVIRON: its
    DEMOS_HEADER_CACHE, else containerdemos/precompiled in the user's cache folder (XDG_CACHE_HOME,
    else ~/.cache); None where DEMOS_HEADER_CACHE is set empty or there is no home."""
    if CACHE_VARIABLE in environ:
        return environ[CACHE_VARIABLE] or None
    base = environ.get("XDG_CACHE_HOME", "")
    if not os.path.isabs(base):  # unset, or a relative path, which the convention says to ignore
        base = os.path.join(environ.get("HOME", ""), ".cache")
    return os.path.join(base, "containerdemos", "precompiled") if os.path.isabs(base) else None


def own_folder(path):
    """Whether PATH is a folder (not a link) of this process's user that no other user may write: a
    folder whose headers the builds may take in."""
    try:
        info = os.lstat(path)
    except OSError:
        return False
    return stat.S_ISDIR(info.st_mode) and info.st_uid == os.geteuid() and not info.st_mode & 0o022


def open_to_all(path):
    """Whether every user may reach PATH's folder and read it: each folder above it may be passed."""
    path = os.path.abspath(path)
    while True:
        try:
            mode = os.stat(path).st_mode
        except OSError:
            return False
        if not mode & 0o001:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


def made_of(rule):
    """The files a header's build read, from the compiler's dependency RULE (its -MD file): every
    path after the rule's target, in order."""
    words = rule.replace("\\\n", " ").split(":", 1)[-1].split()
    return list(dict.fromkeys(word for word in words if word != "\\"))


def unchanged(files):
    """Whether each of FILES ([path, size, time of change in ns]) is still as it was."""
    for path, size, changed in files:
        try:
            info = os.stat(path)
        except OSError:
            return False
        if info.st_size != size or info.st_mtime_ns != changed:
            return False
    return True


class PrecompiledHeaders:
    """A folder of precompiled headers, one a set of headers and flags, built in the background by
    LAUNCHER (as a recording's: a list, or a function of the folder it works in). `flags` gives a
    build the flags that use one; `warm` builds them ahead, for the sources a learner will run.
    Without a FOLDER it makes one of its own, removed when it closes; a FOLDER given (`cached`'s) is
    shared with other processes, and kept."""

    def __init__(self, folder=None, launcher=None):
        self.folder = folder or tempfile.mkdtemp(prefix="precompiled-")
        self.owned = folder is None
        os.chmod(self.folder, 0o755)  # read by the builds, which may run as an unprivileged user
        self.launcher = launcher
        self.lock = threading.Lock()
        self.wanted = {}  # key -> "building", "ready", "failed" or "elsewhere" (another process builds it)
        self.builder = ThreadPoolExecutor(max_workers=1)
        self.compiler = Stoppable()  # the compiler building a header, which close ends
        if self.shared:
            self.tidy()

    @property
    def shared(self):
        """Whether the folder is shared with other processes (given, not made): kept, and locked."""
        return not self.owned

    @classmethod
    def cached(cls, environ, launcher=None, for_others=False):
        """The headers the command line keeps between its runs, in ENVIRON's cache folder
        (`cache_folder`), made if need be; None where there is none, where it is not a folder of this
        user's alone (a header there could change what a build makes), or, FOR_OTHERS (the builds run
        as another user: a sandbox started as root), where other users cannot reach it (a home
        folder closed to them)."""
        folder = cache_folder(environ)
        if folder is None:
            return None
        existing = folder
        while not os.path.exists(existing) and os.path.dirname(existing) != existing:
            existing = os.path.dirname(existing)
        if for_others and not open_to_all(existing):
            return None  # not made where it could not be used
        try:
            os.makedirs(folder, mode=0o755, exist_ok=True)
        except OSError:
            return None
        if not own_folder(folder) or (for_others and not open_to_all(folder)):
            return None
        return cls(folder, launcher)

    def close(self):
        """Stops the builds: those not started, and the one building; removes a folder it made."""
        self.compiler.end()
        self.builder.shutdown(wait=True, cancel_futures=True)
        if self.owned:
            shutil.rmtree(self.folder, ignore_errors=True)

    def finish(self):
        """Waits for the builds started (each bounded by SECONDS), so that a later run finds them, then
        closes (at once, where the wait is interrupted)."""
        try:
            self.builder.shutdown(wait=True)
        finally:
            self.close()

    def flags(self, source_bytes, flags):
        """The flags that give a build of SOURCE_BYTES with FLAGS its precompiled header: [] until it
        is ready (its build then started), for a program that includes no standard header first, or
        where it could not be made."""
        names = leading_includes(source_bytes)
        if not names:
            return []
        key = self.key(names, flags)
        with self.lock:
            state = self.wanted.get(key)
            if self.shared and state in (None, "elsewhere"):
                state = self.wanted[key] = self.found(key)
            # A set that could not be made (a header misspelled, or half typed) takes no room.
            if state is None and self.room():
                self.wanted[key] = "building"
                self.builder.submit(self.build, key, names, tuple(flags))
        return ["-include", os.path.join(self.folder, key, HEADER)] if state == "ready" else []

    def room(self):
        """Whether one more set may be built: fewer than MOST kept (in a shared folder, by any process,
        where the set least recently used is removed to make room: the cache of a user who has run the
        tests, or recorded many programs, would else keep the sets it made first for good, and build no
        new one)."""
        if not self.shared:
            return sum(wanted != "failed" for wanted in self.wanted.values()) < MOST
        try:
            on_disk = {name for name in os.listdir(self.folder) if len(name) == 32 and name.isalnum()}
        except OSError:
            return False
        if len(on_disk | {key for key, wanted in self.wanted.items() if wanted == "building"}) < MOST:
            return True
        # Not one this process uses or builds; one that another run is about to use is built without there.
        unused = on_disk - set(self.wanted)
        try:
            oldest = min(unused, key=lambda key: os.lstat(os.path.join(self.folder, key)).st_mtime_ns)
        except (OSError, ValueError):
            return False
        return self.put_aside(oldest)

    def put_aside(self, key):
        """Removes the set KEY from the shared folder, moved aside first so that no run finds it half
        removed: whether it is gone."""
        try:
            aside = tempfile.mkdtemp(prefix=key + ".old-", dir=self.folder)
            os.rename(os.path.join(self.folder, key), os.path.join(aside, key))
        except OSError:
            return False
        shutil.rmtree(aside, ignore_errors=True)
        return True

    def found(self, key):
        """A shared folder's header KEY as another run left it: "ready" where it is there and every file
        it was made of is unchanged; None where there is none (one that is out of date is put aside
        and removed, to be built again)."""
        entry = os.path.join(self.folder, key)
        try:
            with open(os.path.join(entry, MADE_OF), encoding="utf-8") as listed:
                files = json.load(listed)
        except FileNotFoundError:
            return None
        except (OSError, ValueError):
            files = None
        if isinstance(files, list) and all(isinstance(file, list) and len(file) == 3 for file in files) \
                and os.path.isfile(os.path.join(entry, HEADER + ".gch")) and unchanged(files):
            try:
                os.utime(entry)  # used now: the set least recently used is the one that makes room (room)
            except OSError:
                pass
            return "ready"
        return None if self.put_aside(key) else "failed"

    def tidy(self):
        """Removes from a shared folder what runs that ended left unfinished or put aside, an hour on."""
        try:
            names = os.listdir(self.folder)
        except OSError:
            return
        for name in names:
            path = os.path.join(self.folder, name)
            try:
                old = time.time() - os.lstat(path).st_mtime > LEFT_OVER
            except OSError:
                continue
            if old and (".part-" in name or ".old-" in name):
                shutil.rmtree(path, ignore_errors=True)

    def warm(self, sources, compile_flags=()):
        """Starts the builds of the headers that a recording of each of SOURCES (bytes) needs, with
        COMPILE_FLAGS as record's: of its build, then of its checked build."""
        for flags in ((*BUILD_FLAGS, *compile_flags), (*CHECKED_FLAGS, *compile_flags)):
            for source_bytes in sources:
                self.flags(source_bytes, flags)

    def wait(self):
        """Waits for the builds started so far."""
        self.builder.submit(lambda: None).result()

    @staticmethod
    def key(names, flags):
        """The folder name of the header of NAMES built with FLAGS."""
        return hashlib.sha256(json.dumps([list(flags), list(names)]).encode()).hexdigest()[:32]

    def build(self, key, names, flags):
        """Builds the header of NAMES with FLAGS into the folder KEY, whole or not at all; in a shared
        folder, only where no other process is building it."""
        with self.claimed(key) as claimed:
            state = (self.made(key, names, flags) and "ready" or "failed") if claimed else "elsewhere"
        with self.lock:
            self.wanted[key] = state

    def claimed(self, key):
        """A context whose value says whether this process may build KEY: in a shared folder, while it
        holds KEY's lock, which no other process then has."""
        if not self.shared:
            return contextlib.nullcontext(True)
        return holding(os.path.join(self.folder, key + ".lock"))

    def made(self, key, names, flags):
        """Builds the header of NAMES with FLAGS into the folder KEY: whether it is there after."""
        if self.shared and self.found(key) == "ready":
            return True  # made by another run while this one waited to build it
        disk = os.statvfs(self.folder)
        if disk.f_bavail * disk.f_frsize < ROOM:
            return False
        part = tempfile.mkdtemp(prefix=key + ".part-", dir=self.folder)
        header = os.path.join(part, HEADER)
        with open(header, "w", encoding="utf-8") as out:
            out.writelines(f"#include <{name}>\n" for name in names)
        ready = False
        try:
            with confinement(self.launcher, part) as confined:
                built = os.path.join(part, OUT, HEADER + ".gch")
                rule = os.path.join(part, OUT, "made-of.d")
                compiler = self.compiler.start(confined.prefix + ["g++", *flags, "-x", "c++-header", header, "-o",
                                                                  built, "-MD", "-MF", rule],
                                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL)
                if compiler is None:
                    return False  # closed
                try:
                    ready = compiler.wait(timeout=SECONDS) == 0
                except subprocess.TimeoutExpired:
                    compiler.kill()
                    compiler.wait()
                if ready:
                    # Copied out of what the build's user wrote into files of this process's own, that
                    # all may read and none but it write; with the files the header was made of.
                    with open_written(built, confined.owner) as made, \
                            open(header + ".gch", "xb") as kept:
                        shutil.copyfileobj(made, kept, 1 << 20)
                    with open_written(rule, confined.owner) as said:
                        files = [path for path in made_of(said.read(1 << 20).decode("utf-8", "replace"))
                                 if os.path.isabs(path) and not path.startswith(part + os.sep)]
                    with open(os.path.join(part, MADE_OF), "x", encoding="utf-8") as listed:
                        json.dump([[path, info.st_size, info.st_mtime_ns] for path, info in
                                   ((path, os.stat(path)) for path in files)], listed)
            for folder in (OUT, RUN):
                shutil.rmtree(os.path.join(part, folder))
            # Its own again, and no run's group's (a later run's user may be given the same id).
            os.chown(part, os.geteuid(), os.getegid())
            os.chmod(part, 0o755)
            if ready:
                os.rename(part, os.path.join(self.folder, key))
        except (OSError, subprocess.SubprocessError):
            ready = False
        if not ready:
            shutil.rmtree(part, ignore_errors=True)
        return ready


@contextlib.contextmanager
def holding(path):
    """Whether this process holds the lock file PATH (made if need be), for as long as the context
    lasts; False, at once, where another holds it."""
    try:
        descriptor = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
    except OSError:
        yield False
        return
    try:
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            yield False
            return
        yield True
    finally:
        os.close(descriptor)
