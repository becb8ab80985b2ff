# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Files written whole or not at all: each made beside its place under a
temporary name, then renamed into place, several together; and files that
another user may have written, opened to read without trusting their path.
"""

import errno
import os
import stat
import tempfile


def open_written(path, owner):
    """PATH opened to read (binary), where another user, OWNER (a user id), writes it: never through a
    symbolic link, never blocking on a FIFO, and only a regular file of OWNER's, else OSError (a
    FileNotFoundError where there is none)."""
    descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        info = os.fstat(descriptor)
        if not stat.S_ISREG(info.st_mode) or info.st_uid != owner:
            raise OSError(errno.EPERM, "not a regular file of the run's own", path)
        return os.fdopen(descriptor, "rb")
    except BaseException:
        os.close(descriptor)
        raise


def written_size(path):
    """The size of PATH, a file another user may write, without following a link; 0 where there is none."""
    try:
        info = os.lstat(path)
    except OSError:
        return 0
    return info.st_size if stat.S_ISREG(info.st_mode) else 0


def create_new(path):
    """Creates PATH, which must not be there yet (not even as a link), for this process alone to write:
    its open binary file."""
    return os.fdopen(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644), "wb")


def write_whole(path, text):
    """Writes TEXT to a temporary file beside PATH and returns that file's path, for os.replace."""
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    if os.path.islink(folder) or os.path.islink(path):
        # A link put where a run's files go would have them written wherever it points.
        raise OSError(errno.ELOOP, "the place to write it is a symbolic link, which is not followed", path)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".writing-")
    try:
        with os.fdopen(handle, "w", encoding="utf-8", newline="\n") as out:
            out.write(text)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)  # as an ordinary file, not mkstemp's private one
        return temporary
    except BaseException:
        os.unlink(temporary)
        raise


def write_together(files):
    """Writes each (path, text) of FILES: all made whole first, then all renamed into place."""
    made = []
    try:
        for path, text in files:
            made.append((write_whole(path, text), path))
    except BaseException:
        for temporary, _ in made:
            os.unlink(temporary)
        raise
    try:
        while made:
            temporary, path = made[0]
            os.replace(temporary, path)
            made.pop(0)
    finally:
        for temporary, _ in made:  # a rename refused: the files not yet in place leave nothing behind
            os.unlink(temporary)
