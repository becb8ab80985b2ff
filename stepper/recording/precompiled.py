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
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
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
MOST = 16  # the sets of headers kept; past them a build goes without (each is 30 to 45 megabytes)
SECONDS = 120  # the longest a header's build may take
ROOM = 2 << 30  # the bytes left free where they are kept, below which none is built: runs need room too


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


class PrecompiledHeaders:
    """A folder of precompiled headers, one a set of headers and flags, built in the background by
    LAUNCHER (as a recording's: a list, or a function of the folder it works in). `flags` gives a
    build the flags that use one; `warm` builds them ahead, for the sources a learner will run."""

    def __init__(self, folder=None, launcher=None):
        self.folder = folder or tempfile.mkdtemp(prefix="precompiled-")
        self.owned = folder is None
        os.chmod(self.folder, 0o755)  # read by the builds, which may run as an unprivileged user
        self.launcher = launcher
        self.lock = threading.Lock()
        self.wanted = {}  # key -> "building", "ready" or "failed"
        self.builder = ThreadPoolExecutor(max_workers=1)
        self.compiler = Stoppable()  # the compiler building a header, which close ends

    def close(self):
        """Stops the builds: those not started, and the one building; removes a folder it made."""
        self.compiler.end()
        self.builder.shutdown(wait=True, cancel_futures=True)
        if self.owned:
            shutil.rmtree(self.folder, ignore_errors=True)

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
            # A set that could not be made (a header misspelled, or half typed) takes no room.
            if state is None and sum(wanted != "failed" for wanted in self.wanted.values()) < MOST:
                self.wanted[key] = "building"
                self.builder.submit(self.build, key, names, tuple(flags))
        return ["-include", os.path.join(self.folder, key, HEADER)] if state == "ready" else []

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
        """Builds the header of NAMES with FLAGS into the folder KEY, whole or not at all."""
        disk = os.statvfs(self.folder)
        if disk.f_bavail * disk.f_frsize < ROOM:
            with self.lock:
                self.wanted[key] = "failed"
            return
        part = os.path.join(self.folder, key + ".part")
        shutil.rmtree(part, ignore_errors=True)
        os.mkdir(part)
        header = os.path.join(part, HEADER)
        with open(header, "w", encoding="utf-8") as out:
            out.writelines(f"#include <{name}>\n" for name in names)
        ready = False
        try:
            with confinement(self.launcher, part) as confined:
                built = os.path.join(part, OUT, HEADER + ".gch")
                compiler = self.compiler.start(confined.prefix + ["g++", *flags, "-x", "c++-header", header, "-o",
                                                                  built],
                                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL)
                if compiler is None:
                    return  # closed
                try:
                    ready = compiler.wait(timeout=SECONDS) == 0
                except subprocess.TimeoutExpired:
                    compiler.kill()
                    compiler.wait()
                if ready:
                    # Copied out of what the build's user wrote into a file of this process's own, that
                    # all may read and none but it write.
                    with open_written(built, confined.owner) as made, \
                            open(header + ".gch", "xb") as kept:
                        shutil.copyfileobj(made, kept, 1 << 20)
            for folder in (OUT, RUN):
                shutil.rmtree(os.path.join(part, folder))
            os.chmod(part, 0o755)
            os.rename(part, os.path.join(self.folder, key))
        except (OSError, subprocess.SubprocessError):
            ready = False
        if not ready:
            shutil.rmtree(part, ignore_errors=True)
        with self.lock:
            self.wanted[key] = "ready" if ready else "failed"
